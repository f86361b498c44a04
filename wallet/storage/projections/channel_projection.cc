/*
 * Keeps one stored row per payment channel up to date from the events of that channel. An event
 * enters through handle, which looks up its class in a table shared by all projections of this
 * class; the handler then creates a row, or reads the stored one, copies it with changes and
 * stores it whole. Because of this read and write back, the events of a channel must be applied
 * one after another and in their order. Apart from the request and the acceptance, an event for a
 * channel without a row creates none. Deleting a wallet removes its channel rows.
 */
#include "wallet/storage/projections/channel_projection.h"

#include <utility>

#include "platform/log/logger.h"
#include "runtime/message_dispatch.h"

namespace qm::wallet {

namespace {

Logger& channelLog() { return Logger::get("ChannelProjection"); }

}  // namespace

// ---- dispatch ----

struct ChannelProjection::Dispatch {
  // A message class without an entry is ignored and does not raise an error, so a new channel
  // event has no effect on the rows until it is added to the table.
  runtime::MessageTable<Future<bool>(ChannelProjection&)> table{runtime::UnknownMessage::ignored};
  // The classes the projection asks for, in table order.
  std::vector<std::type_index> asked;

  // Registers the handler and the subscription in one step, so a class in the asked list cannot
  // lack a handler.
  template <class E, class F>
  Dispatch& asks(F handler) {
    table.on<E>(std::move(handler));
    asked.emplace_back(typeid(E));
    return *this;
  }
  // Handled when handed in directly, but never asked for.
  template <class E, class F>
  Dispatch& notAsked(F handler) {
    table.on<E>(std::move(handler));
    return *this;
  }
};

namespace {

// Turns a member handler that returns no value into a table entry that answers true once the work
// is done. The answer comes after the await, so an exception from the storage reaches the caller
// and no true is reported. The projection is held by reference and must outlive the returned
// future.
template <class E, Future<void> (ChannelProjection::*Handler)(std::shared_ptr<const E>)>
Future<bool> applied(ChannelProjection& self, std::shared_ptr<const E> event) {
  Future<void> work = (self.*Handler)(std::move(event));
  co_await work;
  co_return true;
}

// The same answer for handlers that take single values and not the whole event.
Future<bool> appliedFuture(Future<void> work) {
  co_await work;
  co_return true;
}

}  // namespace

const ChannelProjection::Dispatch& ChannelProjection::dispatch() {
  using P = ChannelProjection;
  // Built once, on first use. The entries hold no projection; the one to work on is passed in with
  // each dispatch, so several projections can share the table.
  static const Dispatch table = [] {
    Dispatch d;
    d.asks<ChannelRequestedEvent>(&applied<ChannelRequestedEvent, &P::handleChannelRequested>)
        .asks<ChannelAcceptedEvent>(&applied<ChannelAcceptedEvent, &P::handleChannelAccepted>)
        .asks<ChannelRejectedEvent>(&applied<ChannelRejectedEvent, &P::handleChannelRejected>)
        .asks<ServerAcceptanceRecordedEvent>(
            &applied<ServerAcceptanceRecordedEvent, &P::handleServerAcceptanceRecorded>)
        .asks<RefundBuiltEvent>(&applied<RefundBuiltEvent, &P::handleRefundBuilt>)
        .asks<RefundCountersignedEvent>(&applied<RefundCountersignedEvent, &P::handleRefundCountersigned>)
        .asks<FundingBroadcastStartedEvent>([](P& self, const FundingBroadcastStartedEvent& e) {
          // The event is only borrowed here, so the handler takes the channel id by value and can
          // keep using it after this function has returned.
          return appliedFuture(self.handleFundingBroadcastStarted(e.channelId()));
        })
        .asks<FundingBroadcastFailedEvent>(
            &applied<FundingBroadcastFailedEvent, &P::handleFundingBroadcastFailed>)
        // The wallet's own journal records the funding; the row has nothing
        // to add.
        .asks<FundingRecordedInWalletEvent>(
            [](P&, const FundingRecordedInWalletEvent&) { return makeReadyFuture(true); })
        .asks<FundingSentEvent>([](P& self, const FundingSentEvent& e) {
          // A sent funding has the same effect as a started broadcast: the state is funding and an
          // earlier error goes. After a failed attempt left its message in the row, this removes
          // it.
          return appliedFuture(self.handleFundingBroadcastStarted(e.channelId()));
        })
        .asks<FundingFailedEvent>(&applied<FundingFailedEvent, &P::handleFundingFailed>)
        .asks<ChannelOpenedEvent>(&applied<ChannelOpenedEvent, &P::handleChannelOpened>)
        .asks<PaymentRecordedEvent>(&applied<PaymentRecordedEvent, &P::handlePaymentRecorded>)
        .asks<PaymentAcknowledgedEvent>(&applied<PaymentAcknowledgedEvent, &P::handlePaymentAcknowledged>)
        .asks<ChannelClosingEvent>(&applied<ChannelClosingEvent, &P::handleChannelClosing>)
        .asks<ChannelClosedEvent>(&applied<ChannelClosedEvent, &P::handleChannelClosed>)
        .asks<RefundClaimedEvent>([](P& self, const RefundClaimedEvent& e) {
          // A claimed refund and an expired channel end in the same way, so both use one handler;
          // only the field holding the transaction id differs.
          return appliedFuture(self.handleRefundClaimed(e.channelId(), e.refundTxId, e.timestamp()));
        })
        .asks<ChannelExpiredEvent>([](P& self, const ChannelExpiredEvent& e) {
          return appliedFuture(self.handleRefundClaimed(e.channelId(), e.settlementOrRefundTxId, e.timestamp()));
        })
        .asks<WalletDeletedEvent>(&applied<WalletDeletedEvent, &P::handleWalletDeleted>)
        .notAsked<PaymentCountersignedEvent>(
            &applied<PaymentCountersignedEvent, &P::handlePaymentCountersigned>)
        .notAsked<ReturnLegRecordedInWalletEvent>(
            [](P&, const ReturnLegRecordedInWalletEvent&) { return makeReadyFuture(true); });
    return d;
  }();
  return table;
}

ChannelProjection::ChannelProjection(std::shared_ptr<ReadModelStorage> storage) : storage_(std::move(storage)) {}

std::string ChannelProjection::projectionId() const { return kProjectionId; }

// Leaves out the classes registered with notAsked, which handle still applies when they are passed
// in.
std::vector<std::type_index> ChannelProjection::interestedEventTypes() const { return dispatch().asked; }

Future<bool> ChannelProjection::handle(runtime::EventPtr event) {
  // Wallet deletion is tested separately because it is not a channel event. Any other event, and a
  // null one, is answered with false before the table is reached, and no row is touched.
  if (!event || (dynamic_cast<const ChannelEvent*>(event.get()) == nullptr &&
                 dynamic_cast<const WalletDeletedEvent*>(event.get()) == nullptr)) {
    return makeReadyFuture(false);
  }
  return dispatch().table.dispatch(*this, *event);
}

Future<std::int64_t> ChannelProjection::getCheckpoint() { return makeReadyFuture(checkpoint_); }

// ---- rows created ----

Future<void> ChannelProjection::handleChannelRequested(std::shared_ptr<const ChannelRequestedEvent> event) {
  // A fresh row whatever was stored: the request starts the client's channel.
  PaymentChannel channel(PaymentChannel::Fields{.channelId = event->channelId(),
                                                .walletId = event->walletId,
                                                .role = PaymentChannelRole::client,
                                                .clientPeerId = event->clientPeerId,
                                                .serverPeerId = event->serverPeerId,
                                                .clientPubKeyHex = event->clientPubKeyHex,
                                                .clientAddressB58 = event->clientAddressB58,
                                                .fundingAmountSats = event->fundingAmountSats,
                                                .lockTimeUnix = event->lockTimeUnix,
                                                .state = PaymentChannelState::opening,
                                                .clientBalanceSats = event->fundingAmountSats,
                                                .serverBalanceSats = BigInt(0),
                                                .context = event->context,
                                                .createdAt = event->timestamp()});
  // Nothing is paid yet, so the client holds the whole funding: for 100000 sats the row starts
  // with 100000 for the client and 0 for the server.
  Future<void> storing = storage_->storePaymentChannel(std::move(channel));
  co_await storing;
}

// Whether a row exists decides which side this is. The client stored one when it made the request,
// the server normally has none yet. A server that applies the same acceptance again finds its row
// and takes the first branch, which keeps the role, the balances and the creation time.
Future<void> ChannelProjection::handleChannelAccepted(std::shared_ptr<const ChannelAcceptedEvent> event) {
  Future<std::optional<PaymentChannel>> reading = storage_->getPaymentChannel(event->channelId());
  const std::optional<PaymentChannel> row = co_await reading;
  if (row) {
    // The client's own row: the server's key and payout address arrive.
    Future<void> storing = storage_->storePaymentChannel(row->copyWith({.serverAddressB58 = event->serverAddressB58,
                                                                        .serverPubKeyHex = event->serverPubKeyHex,
                                                                        .state = PaymentChannelState::opening}));
    co_await storing;
    co_return;
  }
  // The server's side of a new channel.
  PaymentChannel channel(PaymentChannel::Fields{.channelId = event->channelId(),
                                                .walletId = event->walletId,
                                                .role = PaymentChannelRole::server,
                                                .clientPeerId = event->clientPeerId,
                                                .serverPeerId = event->serverPeerId.value_or(""),
                                                .clientPubKeyHex = event->clientPubKeyHex,
                                                .serverPubKeyHex = event->serverPubKeyHex,
                                                .clientAddressB58 = event->clientAddressB58,
                                                .serverAddressB58 = event->serverAddressB58,
                                                .fundingAmountSats = event->fundingAmountSats,
                                                .lockTimeUnix = event->lockTimeUnix,
                                                .state = PaymentChannelState::opening,
                                                .clientBalanceSats = event->fundingAmountSats,
                                                .serverBalanceSats = BigInt(0),
                                                .context = event->context,
                                                .createdAt = event->timestamp()});
  Future<void> storing = storage_->storePaymentChannel(std::move(channel));
  co_await storing;
}

// ---- rows updated ----

Future<void> ChannelProjection::update(std::string channelId, PaymentChannel::Changes changes) {
  // Both parameters are taken by value on purpose: the handlers below return this future at once
  // and release their event, while the work may still be waiting for the storage. Changes must not
  // refer to the event.
  Future<std::optional<PaymentChannel>> reading = storage_->getPaymentChannel(channelId);
  const std::optional<PaymentChannel> row = co_await reading;
  // A missing row is no error: the event counts as applied and nothing is stored.
  if (!row) co_return;
  // A field left out of the changes keeps its stored value. An absent error message therefore
  // cannot remove an old one, which is why clearErrorMessage exists. Designated initializers must
  // follow the order in which the fields are declared, so a new field has to go in at its place.
  Future<void> storing = storage_->storePaymentChannel(row->copyWith(changes));
  co_await storing;
}

// Ends the channel as closed with the reason as its error message; neither a closing time nor a
// settlement id is written.
Future<void> ChannelProjection::handleChannelRejected(std::shared_ptr<const ChannelRejectedEvent> event) {
  return update(event->channelId(), {.errorMessage = event->reason, .state = PaymentChannelState::closed});
}

// Writes the same key and address as an acceptance does for an existing row, but leaves the state
// alone.
Future<void> ChannelProjection::handleServerAcceptanceRecorded(
    std::shared_ptr<const ServerAcceptanceRecordedEvent> event) {
  return update(event->channelId(),
                {.serverAddressB58 = event->serverAddressB58, .serverPubKeyHex = event->serverPubKeyHex});
}

// Stores the funding transaction and the refund with the client's signature only. The state does
// not change, since the server has not signed yet.
Future<void> ChannelProjection::handleRefundBuilt(std::shared_ptr<const RefundBuiltEvent> event) {
  return update(event->channelId(), {.fundingOutputIndex = event->fundingOutputIndex,
                                     .fundingTxHex = event->fundingTxHex,
                                     .fundingTxId = event->fundingTxId,
                                     .refundClientSigHex = event->clientSignatureHex,
                                     .refundTxHex = event->refundTxHex});
}

Future<void> ChannelProjection::handleRefundCountersigned(std::shared_ptr<const RefundCountersignedEvent> event) {
  // The client journals the fully signed refund, the server only the refund
  // it signed; without either the row keeps its refund.
  std::optional<std::string> refund = event->signedRefundTxHex ? event->signedRefundTxHex : event->refundTxHex;
  // The client's signature is not among the changes, so the one stored when the refund was built
  // stays beside the server's.
  return update(event->channelId(), {.fundingOutputIndex = event->fundingOutputIndex,
                                     .fundingTxHex = event->fundingTxHex,
                                     .fundingTxId = event->fundingTxId,
                                     .refundServerSigHex = event->serverSignatureHex,
                                     .refundTxHex = std::move(refund),
                                     .state = PaymentChannelState::opening});
}

// Also clears the message of an earlier failed attempt, so a row in funding shows an error only
// while the latest attempt has failed.
Future<void> ChannelProjection::handleFundingBroadcastStarted(std::string channelId) {
  return update(std::move(channelId), {.state = PaymentChannelState::funding, .clearErrorMessage = true});
}

// A failed broadcast is not final: the state stays funding, and a later start or send removes the
// message.
Future<void> ChannelProjection::handleFundingBroadcastFailed(std::shared_ptr<const FundingBroadcastFailedEvent> event) {
  return update(event->channelId(), {.errorMessage = "Funding broadcast failed: " + event->error,
                                     .state = PaymentChannelState::funding});
}

// In contrast to a failed broadcast this is final, so the state becomes failed.
Future<void> ChannelProjection::handleFundingFailed(std::shared_ptr<const FundingFailedEvent> event) {
  return update(event->channelId(), {.errorMessage = "The funding can never be mined: " + event->reason,
                                     .state = PaymentChannelState::failed});
}

// Writes the funding details again together with the ancestor ids and the opening balances, so the
// row is complete even if it lacked them before.
Future<void> ChannelProjection::handleChannelOpened(std::shared_ptr<const ChannelOpenedEvent> event) {
  return update(event->channelId(), {.clientBalanceSats = event->initialClientBalanceSats,
                                     .fundingAncestorTxids = event->fundingAncestorTxids,
                                     .fundingOutputIndex = event->fundingOutputIndex,
                                     .fundingTxHex = event->fundingTxHex,
                                     .fundingTxId = event->fundingTxId,
                                     .serverBalanceSats = event->initialServerBalanceSats,
                                     .state = PaymentChannelState::open,
                                     .clearErrorMessage = true});
}

// The balances are the new totals from the event, not differences, so applying the event twice
// gives the same row. With 100000 funded and 10000 paid, both runs write 90000 and 10000.
Future<void> ChannelProjection::handlePaymentRecorded(std::shared_ptr<const PaymentRecordedEvent> event) {
  return update(event->channelId(), {.clientBalanceSats = event->newClientBalanceSats,
                                     .latestPaymentTxHex = event->paymentTxHex,
                                     .latestPaymentTxId = event->paymentTxId,
                                     .latestSequenceNumber = event->sequenceNumber,
                                     .serverBalanceSats = event->newServerBalanceSats});
}

// Replaces the payment transaction with the fully signed one and writes the totals again. The
// payment's id is not part of the event's changes, so the id stored by the recorded payment stays.
Future<void> ChannelProjection::handlePaymentAcknowledged(std::shared_ptr<const PaymentAcknowledgedEvent> event) {
  return update(event->channelId(), {.clientBalanceSats = event->newClientBalanceSats,
                                     .latestPaymentTxHex = event->fullySignedPaymentTxHex,
                                     .latestSequenceNumber = event->sequenceNumber,
                                     .serverBalanceSats = event->newServerBalanceSats});
}

// Swaps in the fully signed transaction and nothing else; balances and sequence number stay as the
// recorded payment left them.
Future<void> ChannelProjection::handlePaymentCountersigned(std::shared_ptr<const PaymentCountersignedEvent> event) {
  return update(event->channelId(), {.latestPaymentTxHex = event->fullySignedPaymentTxHex});
}

Future<void> ChannelProjection::handleChannelClosing(std::shared_ptr<const ChannelClosingEvent> event) {
  // The state alone, by name; a channel without a row stays without one.
  Future<void> setting = storage_->updatePaymentChannelState(event->channelId(), "closing");
  co_await setting;
}

// Does not go through update, because the settlement id to store depends on the one already in the
// row.
Future<void> ChannelProjection::handleChannelClosed(std::shared_ptr<const ChannelClosedEvent> event) {
  Future<std::optional<PaymentChannel>> reading = storage_->getPaymentChannel(event->channelId());
  const std::optional<PaymentChannel> row = co_await reading;
  if (!row) co_return;
  Future<void> storing = storage_->storePaymentChannel(
      row->copyWith({.clientBalanceSats = event->finalClientBalanceSats,
                     .closedAt = event->timestamp(),
                     .serverBalanceSats = event->finalServerBalanceSats,
                     .settlementTxId = firstClosingTxId(*row, event->settlementTxId),
                     .state = PaymentChannelState::closed}));
  co_await storing;
}

// Takes its values by copy, since it goes on after the table entry that borrowed the event has
// returned. The balances stay as last recorded; only the time, the closing id and the state
// change.
Future<void> ChannelProjection::handleRefundClaimed(std::string channelId, std::optional<std::string> txid,
                                                    DateTime time) {
  Future<std::optional<PaymentChannel>> reading = storage_->getPaymentChannel(channelId);
  const std::optional<PaymentChannel> row = co_await reading;
  if (!row) co_return;
  Future<void> storing = storage_->storePaymentChannel(row->copyWith(
      {.closedAt = time, .settlementTxId = firstClosingTxId(*row, txid), .state = PaymentChannelState::expired}));
  co_await storing;
}

// The first closing id wins. With aa stored, a later bb is logged and dropped, and a later event
// without an id leaves aa; with none stored, bb is taken. When neither has one the result is empty
// and the row stays without.
std::optional<std::string> ChannelProjection::firstClosingTxId(const PaymentChannel& row,
                                                               const std::optional<std::string>& txid) {
  const std::optional<std::string>& kept = row.settlementTxId();
  if (!kept) return txid;
  // A repeat of the same id is normal when events are replayed, so it passes without a warning.
  if (!txid || *txid == *kept) return kept;
  channelLog().warning("Channel " + row.channelId() + " is already closed by " + *kept +
                       "; keeping it and not recording the conflicting " + *txid +
                       ". Only one spend of the funding output can be mined.");
  return kept;
}

// The channel rows go at this event's place in this projection's own order,
// so that a replay of earlier channel events after a restart, by this
// projection lagging behind the wallet projection, cannot bring them back.
Future<void> ChannelProjection::handleWalletDeleted(std::shared_ptr<const WalletDeletedEvent> event) {
  return storage_->deletePaymentChannelsOfWallet(event->walletId());
}

}  // namespace qm::wallet
