// The dispatch entries of the channel, invoice, payment, held-payment, coin,
// key, token and archive messages, and how each runs.

#include "app/wallet_worker/worker_payment_handlers.h"

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/channel_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/worker_channel_track.h"

namespace qm::app::worker {

// Enters each message type with its handler in the actor's dispatch table. Handlers passed to
// `inlined` return void, while those passed to `awaited` or `detached` return a `Future<void>`. A
// message type without an entry here is not routed to `PaymentHandlers` by this function.
void WalletCoordinatorActor::registerPaymentHandlers() {
  // Created before the channel entries, so the tracking state exists by the time a channel handler
  // can be dispatched. Another call would replace it with a new object.
  channelTracking_ = std::make_shared<ChannelTracking>(log());
  using H = PaymentHandlers;

  inlined<OpenChannelCommand>(&H::openChannel, Check::ensureReady);
  inlined<MakeChannelPaymentCommand>(&H::makeChannelPayment, Check::ensureReady);
  inlined<CloseChannelCommand>(&H::closeChannel, Check::ensureReady);
  inlined<ExpireChannelCommand>(&H::expireChannel, Check::ensureReady);
  inlined<RejectChannelRequestCommand>(&H::rejectChannelRequest, Check::ensureReady);
  inlined<ChannelP2PMessageReceived>(&H::channelMessageReceived, Check::ensureReady);
  // Unlike the six channel entries above, these three pass no `Check::ensureReady`.
  awaited<AcceptChannelRequestCommand>(&H::handleAcceptChannel);
  awaited<BroadcastSettlementCommand>(&H::handleBroadcastSettlement);
  awaited<BroadcastRefundCommand>(&H::handleBroadcastRefund);

  awaited<CreateInvoiceCommand>(&H::createInvoice);
  awaited<PayInvoiceCommand>(&H::payInvoice);
  awaited<ValidateBEEFCommand>(&H::validateBeef);
  awaited<TransactionBeefQuery>(&H::transactionBeef);
  inlined<SettleBEEFCommand>(&H::settleBeef);
  inlined<ExportTransactionQuery>(&H::exportTransaction);

  inlined<CheckDeferredPaymentStatusCommand>(&H::checkDeferredPaymentStatus);
  inlined<CancelDeferredPaymentCommand>(&H::cancelDeferredPayment);
  inlined<ReclaimDeferredPaymentCommand>(&H::reclaimDeferredPayment);
  inlined<BroadcastDeferredPaymentCommand>(&H::broadcastDeferredPayment);
  // `quoteUnlockFee` goes in without the readiness check that `unlockCoins` and `lockCoins` ask
  // for. Handlers for `detached` and `awaited` have the same signature, so the choice of
  // registration call is what sets them apart.
  detached<QuoteUnlockFeeQuery>(&H::quoteUnlockFee);
  detached<UnlockCoinsCommand>(&H::unlockCoins, Check::ensureReady);
  detached<LockCoinsCommand>(&H::lockCoins, Check::ensureReady);
  awaited<ReleaseUTXOsCommand>(&H::releaseUtxos);
  awaited<SplitUTXOsToBenfordCommand>(&H::splitToBenford);
  inlined<DeriveType42DestinationCommand>(&H::deriveType42Destination);
  inlined<RecordType42DestinationsCommand>(&H::recordType42Destinations);
  awaited<RecordType42AddressesCommand>(&H::recordType42Addresses);
  inlined<IssueAnchorKeyCommand>(&H::issueAnchorKey);
  inlined<SignWithAnchorKeyCommand>(&H::signWithAnchorKey);
  inlined<Brc100KeyOperationCommand>(&H::brc100KeyOperation);
  awaited<ListTokenOutputsQuery>(&H::listTokens);
  awaited<TimestampArchiveCommand>(&H::timestampArchive);
}

// Both halves must hold: the flag alone does not show that there is a library object to call.
bool PaymentHandlers::isServing(Actor& actor) { return actor.initialized_ && actor.library_ != nullptr; }

}  // namespace qm::app::worker
