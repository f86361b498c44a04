#include "app/p2p_worker/p2p_isolate_messages.h"

#include "app/p2p_worker/bellwake_messages.h"
#include "app/p2p_worker/media_messages.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/p2p_worker/token_messages.h"
#include "app/p2p_worker/wallet_request_messages.h"

namespace qm::app::p2p_worker {
namespace {

const P2PMessageType kCatalogueTypes[] = {
    // life cycle
    p2pMessageTypeOf<InitializeP2PMessage>(),
    p2pMessageTypeOf<StartP2PMessage>(),
    p2pMessageTypeOf<StopP2PMessage>(),
    p2pMessageTypeOf<P2PStatusEvent>(),
    // host
    p2pMessageTypeOf<SendMessageCommand>(),
    p2pMessageTypeOf<SubscribeTopicCommand>(),
    p2pMessageTypeOf<PublishToTopicCommand>(),
    p2pMessageTypeOf<FindPeerCommand>(),
    p2pMessageTypeOf<GetStatsCommand>(),
    p2pMessageTypeOf<PingPeerCommand>(),
    p2pMessageTypeOf<ProtectPeerCommand>(),
    p2pMessageTypeOf<UnprotectPeerCommand>(),
    p2pMessageTypeOf<AddPeerAddressesCommand>(),
    p2pMessageTypeOf<MessageReceivedEvent>(),
    p2pMessageTypeOf<TopicMessageEvent>(),
    p2pMessageTypeOf<PeerDiscoveredEvent>(),
    p2pMessageTypeOf<StatsResponseEvent>(),
    p2pMessageTypeOf<PingPeerResultEvent>(),
    p2pMessageTypeOf<SendStreamPingCommand>(),
    p2pMessageTypeOf<StreamPongReceivedEvent>(),
    p2pMessageTypeOf<DHTFindProvidersCommand>(),
    p2pMessageTypeOf<DHTProvidersFoundEvent>(),
    // channel
    p2pMessageTypeOf<ChannelSendCommand>(),
    p2pMessageTypeOf<ChannelP2PMessageReceivedEvent>(),
    p2pMessageTypeOf<ChannelProtocolErrorEvent>(),
    // presence and connections
    p2pMessageTypeOf<PresenceTrackCommand>(),
    p2pMessageTypeOf<PresenceUntrackCommand>(),
    p2pMessageTypeOf<PresenceQueryCommand>(),
    p2pMessageTypeOf<PresenceQueryResponseEvent>(),
    p2pMessageTypeOf<PresenceChangeEvent>(),
    p2pMessageTypeOf<PeerConnectionsQueryCommand>(),
    p2pMessageTypeOf<PeerConnectionsResponseEvent>(),
};

}  // namespace

void registerP2PIsolateMessageTypes() {
  P2PMessageTable::registerAll(kCatalogueTypes);
  registerBellwakeMessageTypes();
  P2PMessageTable::registerAll(walletRequestMessageTypes());
  P2PMessageTable::registerAll(paymentMessageTypes());
  P2PMessageTable::registerAll(tokenMessageTypes());
  P2PMessageTable::registerAll(mediaMessageTypes());
}

}  // namespace qm::app::p2p_worker
