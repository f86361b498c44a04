/*
 * Turns journaled channel events into channel state, one small pure function per event class.
 * applyChannelEvent looks up the event's class in a table, which calls the matching function
 * through the shared adapter; that function lists the fields to change and hands them to next,
 * which makes the copy. No function here checks the current status or refuses an event, and times
 * come from the event rather than a clock, so applying the same journal again gives the same
 * state. Rules about which step may follow which therefore cannot be enforced here.
 */
#include "wallet/core/channel_event_application.h"

#include "runtime/message_dispatch.h"
#include "wallet/core/channel_events.h"

namespace qm::wallet {

namespace {

using Changes = ChannelState::Changes;

// Each event function returns through here, so none can leave out the event's time and version.
// Fields not named in the changes keep their value. Designated initializers for Changes must
// follow the order in which its members are declared, or the code does not compile.
ChannelState next(const ChannelState& s, const ChannelEvent& e, const Changes& changes) {
  return s.copyWith(e.timestamp(), e.version(), changes);
}

// The journaled value when there is one, else the event's.
template <class T>
std::optional<T> keptOr(const std::optional<T>& journaled, const std::optional<T>& fromEvent) {
  // Only presence counts, not the value: a journaled derivationIndex of 0 wins over an event's 7,
  // because an optional holding 0 is still set.
  return journaled ? journaled : fromEvent;
}

// Starts the client's record. The whole funding amount belongs to the client at first: a request
// for 50000 satoshis gives a client balance of 50000 and a server balance of 0.
ChannelState requested(const ChannelState& s, const ChannelRequestedEvent& e) {
  return next(s, e,
              {.walletId = e.walletId,
               .status = ChannelStatus::pending,
               .role = ChannelRole::client,
               .clientPeerId = e.clientPeerId,
               .serverPeerId = e.serverPeerId,
               .clientPubKeyHex = e.clientPubKeyHex,
               .clientAddressB58 = e.clientAddressB58,
               .derivationIndex = e.derivationIndex,
               .fundingAmountSats = e.fundingAmountSats,
               .lockTimeUnix = e.lockTimeUnix,
               .clientBalanceSats = e.fundingAmountSats,
               .serverBalanceSats = BigInt(0),
               .context = e.context,
               .counterpartyMarker = e.counterpartyMarker,
               .createdAt = e.timestamp()});
}

// Serves both a fresh record and one that already holds a request. On a fresh one the role becomes
// server and the identity fields come from the event; after a request the role stays client and
// the fields already set stand. The status and the server's key and address are taken from the
// event either way.
ChannelState accepted(const ChannelState& s, const ChannelAcceptedEvent& e) {
  Changes c{.walletId = keptOr(s.walletId, std::optional(e.walletId)),
            .status = ChannelStatus::accepted,
            .role = keptOr(s.role, std::optional(ChannelRole::server)),
            .clientPeerId = keptOr(s.clientPeerId, std::optional(e.clientPeerId)),
            .serverPubKeyHex = e.serverPubKeyHex,
            .clientAddressB58 = keptOr(s.clientAddressB58, std::optional(e.clientAddressB58)),
            .serverAddressB58 = e.serverAddressB58,
            .derivationIndex = keptOr(s.derivationIndex, std::optional(e.derivationIndex)),
            .lockTimeUnix = keptOr(s.lockTimeUnix, std::optional(e.lockTimeUnix)),
            .context = keptOr(s.context, e.context),
            .counterpartyMarker = keptOr(s.counterpartyMarker, e.counterpartyMarker)};
  c.clientPubKeyHex = keptOr(s.clientPubKeyHex, std::optional(e.clientPubKeyHex));
  // The amount agreed first stands: a later acceptance never rewrites it.
  if (s.fundingAmountSats.isZero()) c.fundingAmountSats = e.fundingAmountSats;
  // Zero stands for not yet set, as these amounts are tested with isZero and not for presence.
  // From a fresh state an event of 50000 sets both amount and balance to 50000; a second one of
  // 60000 then changes neither.
  if (s.clientBalanceSats.isZero()) c.clientBalanceSats = e.fundingAmountSats;
  return next(s, e, c);
}

// Keeps only the status; the reason stays in the journaled event and is not copied to the state.
ChannelState rejected(const ChannelState& s, const ChannelRejectedEvent& e) {
  return next(s, e, {.status = ChannelStatus::rejected});
}

// The client's counterpart to accepted: its own fields were set by the request, so only the
// server's key and address are added.
ChannelState serverAcceptanceRecorded(const ChannelState& s, const ServerAcceptanceRecordedEvent& e) {
  return next(s, e,
              {.status = ChannelStatus::accepted,
               .serverPubKeyHex = e.serverPubKeyHex,
               .serverAddressB58 = e.serverAddressB58});
}

// Leaves the status alone, since the refund has only the client's signature at this point;
// refundCountersigned moves the status on.
ChannelState refundBuilt(const ChannelState& s, const RefundBuiltEvent& e) {
  return next(s, e,
              {.fundingTxId = e.fundingTxId,
               .fundingTxHex = e.fundingTxHex,
               .fundingOutputIndex = e.fundingOutputIndex,
               .fundingInputSats = e.fundingInputSats,
               .refundTxHex = e.refundTxHex,
               .refundClientSigHex = e.clientSignatureHex});
}

// Handles two shapes of one event. The client's brings the fully signed refund and may omit the
// refund and funding, while the server's brings those and may omit the signed refund. Each text
// missing from the event falls back to the one in the state, so neither shape erases what is
// known.
ChannelState refundCountersigned(const ChannelState& s, const RefundCountersignedEvent& e) {
  Changes c{.status = ChannelStatus::refundSigned,
            .refundTxHex = e.refundTxHex ? e.refundTxHex : s.refundTxHex,
            .refundServerSigHex = e.serverSignatureHex,
            .signedRefundTxHex = e.signedRefundTxHex ? e.signedRefundTxHex : s.signedRefundTxHex};
  // The funding id decides for the whole group: without it the id, output index and transaction
  // all stay as they were, so an index is never taken from an event that names no funding
  // transaction.
  if (e.fundingTxId) {
    c.fundingTxId = e.fundingTxId;
    c.fundingOutputIndex = e.fundingOutputIndex;
    c.fundingTxHex = e.fundingTxHex ? e.fundingTxHex : s.fundingTxHex;
  }
  return next(s, e, c);
}

// The attempt number is copied from the event and not counted up here, so applying the event twice
// cannot inflate it.
ChannelState broadcastStarted(const ChannelState& s, const FundingBroadcastStartedEvent& e) {
  return next(s, e,
              {.fundingBroadcastAttempts = e.attempt,
               .fundingBroadcastInFlight = true,
               .fundingBroadcastError = std::nullopt});
}

// The wallet flag is only ever raised: if the funding was recorded earlier, a later failure
// carrying walletRecorded false leaves it true.
ChannelState broadcastFailed(const ChannelState& s, const FundingBroadcastFailedEvent& e) {
  return next(s, e,
              {.fundingBroadcastInFlight = false,
               .fundingBroadcastError = e.error,
               .fundingRecordedInWallet = s.fundingRecordedInWallet || e.walletRecorded});
}

ChannelState fundingRecorded(const ChannelState& s, const FundingRecordedInWalletEvent& e) {
  return next(s, e, {.fundingRecordedInWallet = true});
}

// Ends the running broadcast but does not open the channel; the status changes only when the
// opened event arrives. A BEEF already held survives an event that brings none.
ChannelState fundingSent(const ChannelState& s, const FundingSentEvent& e) {
  return next(s, e,
              {.fundingBeefHex = e.fundingBeefHex ? e.fundingBeefHex : s.fundingBeefHex,
               .fundingBroadcastInFlight = false,
               .fundingBroadcastError = std::nullopt,
               .fundingSent = true});
}

// Sets a flag beside the status, which itself stays unchanged, so code that looks at the status
// alone will not notice the failure.
ChannelState fundingFailed(const ChannelState& s, const FundingFailedEvent& e) {
  return next(s, e, {.fundingFailed = true});
}

// Opening also ends a broadcast still marked as in flight. On the client it implies that the
// wallet holds the funding, even if no separate event said so; on the server the flag keeps its
// value.
ChannelState opened(const ChannelState& s, const ChannelOpenedEvent& e) {
  return next(s, e,
              {.status = ChannelStatus::open,
               .fundingTxId = e.fundingTxId,
               .fundingTxHex = e.fundingTxHex,
               .fundingOutputIndex = e.fundingOutputIndex,
               .fundingAncestorTxids = e.fundingAncestorTxids,
               .fundingBeefHex = e.fundingBeefHex,
               .fundingBroadcastInFlight = false,
               .fundingRecordedInWallet = s.role == ChannelRole::client ? true : s.fundingRecordedInWallet,
               .clientBalanceSats = e.initialClientBalanceSats,
               .serverBalanceSats = e.initialServerBalanceSats});
}

// Balances are new totals, not differences, and amountSats is not applied. With 1000 on the
// client's side and 0 on the server's, a payment of 300 arrives as 700 and 300, and both are
// copied as they are.
ChannelState paymentRecorded(const ChannelState& s, const PaymentRecordedEvent& e) {
  return next(s, e,
              {.clientBalanceSats = e.newClientBalanceSats,
               .serverBalanceSats = e.newServerBalanceSats,
               .latestSequenceNumber = e.sequenceNumber,
               .latestPaymentTxHex = e.paymentTxHex,
               .latestPaymentTxId = e.paymentTxId,
               .latestClientSignatureHex = e.clientSignatureHex});
}

ChannelState paymentAcknowledged(const ChannelState& s, const PaymentAcknowledgedEvent& e) {
  return next(s, e,
              {.clientBalanceSats = e.newClientBalanceSats,
               .serverBalanceSats = e.newServerBalanceSats,
               .latestSequenceNumber = e.sequenceNumber,
               .latestPaymentTxHex = e.fullySignedPaymentTxHex});
}

// Swaps in the fully signed transaction together with its own id. Balances and sequence number are
// not touched; they come from the recorded payment.
ChannelState paymentCountersigned(const ChannelState& s, const PaymentCountersignedEvent& e) {
  return next(s, e, {.latestPaymentTxHex = e.fullySignedPaymentTxHex, .latestPaymentTxId = e.fullySignedPaymentTxId});
}

ChannelState returnLegRecorded(const ChannelState& s, const ReturnLegRecordedInWalletEvent& e) {
  return next(s, e, {.returnLegRecordedInWallet = true});
}

// The balances, reason and initiator in the event are not copied; the state keeps the balances it
// had.
ChannelState closing(const ChannelState& s, const ChannelClosingEvent& e) {
  return next(s, e, {.status = ChannelStatus::closing});
}

// The final balances replace those of the last payment, and closedAt is the event's own time.
ChannelState closed(const ChannelState& s, const ChannelClosedEvent& e) {
  return next(s, e,
              {.status = ChannelStatus::closed,
               .clientBalanceSats = e.finalClientBalanceSats,
               .serverBalanceSats = e.finalServerBalanceSats,
               .closedAt = e.timestamp()});
}

ChannelState expired(const ChannelState& s, const ChannelExpiredEvent& e) {
  return next(s, e, {.status = ChannelStatus::expired, .closedAt = e.timestamp()});
}

// Shares the expired status with a plain expiry; refundClaimedTxId is what tells the two apart. A
// repeated claim keeps the first transaction id but moves closedAt to the later event's time.
ChannelState refundClaimed(const ChannelState& s, const RefundClaimedEvent& e) {
  return next(s, e,
              {.status = ChannelStatus::expired,
               .refundClaimedTxId = keptOr(s.refundClaimedTxId, std::optional(e.refundTxId)),
               .closedAt = e.timestamp()});
}

// Wraps an event function so that its result is a shared immutable state. Fn is a template
// argument, so each instantiation is a plain function whose address can go into the table with
// nothing captured.
template <auto Fn, class E>
std::shared_ptr<const ChannelState> shared(const ChannelState& s, const E& e) {
  return std::make_shared<const ChannelState>(Fn(s, e));
}

}  // namespace

std::shared_ptr<const ChannelState> applyChannelEvent(const ChannelState& state, const runtime::Event& event) {
  using runtime::MessageTable;
  using runtime::UnknownMessage;
  // Built once, on the first call, and reused; C++ makes that initialization thread-safe. A new
  // event class needs its own row here, or dispatch reports it as unknown, and a line in
  // registerChannelEventTypes to be read back from storage.
  static const auto table = MessageTable<std::shared_ptr<const ChannelState>(const ChannelState&)>(UnknownMessage::eventType)
                                .expecting<ChannelEvent>()
                                .on<ChannelRequestedEvent>(&shared<&requested, ChannelRequestedEvent>)
                                .on<ChannelAcceptedEvent>(&shared<&accepted, ChannelAcceptedEvent>)
                                .on<ChannelRejectedEvent>(&shared<&rejected, ChannelRejectedEvent>)
                                .on<ServerAcceptanceRecordedEvent>(&shared<&serverAcceptanceRecorded, ServerAcceptanceRecordedEvent>)
                                .on<RefundBuiltEvent>(&shared<&refundBuilt, RefundBuiltEvent>)
                                .on<RefundCountersignedEvent>(&shared<&refundCountersigned, RefundCountersignedEvent>)
                                .on<FundingBroadcastStartedEvent>(&shared<&broadcastStarted, FundingBroadcastStartedEvent>)
                                .on<FundingBroadcastFailedEvent>(&shared<&broadcastFailed, FundingBroadcastFailedEvent>)
                                .on<FundingRecordedInWalletEvent>(&shared<&fundingRecorded, FundingRecordedInWalletEvent>)
                                .on<FundingSentEvent>(&shared<&fundingSent, FundingSentEvent>)
                                .on<FundingFailedEvent>(&shared<&fundingFailed, FundingFailedEvent>)
                                .on<ChannelOpenedEvent>(&shared<&opened, ChannelOpenedEvent>)
                                .on<PaymentRecordedEvent>(&shared<&paymentRecorded, PaymentRecordedEvent>)
                                .on<PaymentAcknowledgedEvent>(&shared<&paymentAcknowledged, PaymentAcknowledgedEvent>)
                                .on<PaymentCountersignedEvent>(&shared<&paymentCountersigned, PaymentCountersignedEvent>)
                                .on<ReturnLegRecordedInWalletEvent>(&shared<&returnLegRecorded, ReturnLegRecordedInWalletEvent>)
                                .on<ChannelClosingEvent>(&shared<&closing, ChannelClosingEvent>)
                                .on<ChannelClosedEvent>(&shared<&closed, ChannelClosedEvent>)
                                .on<ChannelExpiredEvent>(&shared<&expired, ChannelExpiredEvent>)
                                .on<RefundClaimedEvent>(&shared<&refundClaimed, RefundClaimedEvent>);
  return table.dispatch(state, event);
}

}  // namespace qm::wallet
