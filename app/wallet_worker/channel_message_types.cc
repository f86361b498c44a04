/*
 * Collects the type descriptor of each payment-channel message, which messageTypeOf derives from
 * the message class, and hands the whole array to the worker's message registry. A message class
 * that has no entry in the array isn't registered by this call.
 */
#include "app/wallet_worker/channel_message_types.h"

#include "app/wallet_worker/channel_messages.h"
#include "app/wallet_worker/wallet_message_registry.h"

namespace qm::app::worker {
namespace {

// The family in its registration order.
const WalletMessageType kChannelCatalogueTypes[] = {
    messageTypeOf<OpenChannelCommand>(),
    messageTypeOf<MakeChannelPaymentCommand>(),
    messageTypeOf<CloseChannelCommand>(),
    messageTypeOf<ExpireChannelCommand>(),
    messageTypeOf<BroadcastRefundCommand>(),
    messageTypeOf<BroadcastSettlementCommand>(),
    messageTypeOf<AcceptChannelRequestCommand>(),
    messageTypeOf<RejectChannelRequestCommand>(),
    messageTypeOf<ChannelP2PMessageReceived>(),
    messageTypeOf<SendChannelP2PMessage>(),
    messageTypeOf<ChannelStateChangedEvent>(),
    messageTypeOf<ChannelOpenedEvent>(),
    messageTypeOf<ChannelPaymentSentEvent>(),
    messageTypeOf<ChannelPaymentReceivedEvent>(),
    messageTypeOf<ChannelSettlementRecordedEvent>(),
    messageTypeOf<IncomingChannelRequestEvent>(),
    messageTypeOf<ChannelErrorEvent>(),
};

}  // namespace

// The array is passed as a whole, so a new message type needs an entry above and no change here.
void registerChannelMessageTypes() { WalletMessageRegistry::registerAll(kChannelCatalogueTypes); }

}  // namespace qm::app::worker
