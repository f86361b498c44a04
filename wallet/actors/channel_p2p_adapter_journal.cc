// ChannelP2PAdapter: the channels' journaled events become peer messages
// and coordinator events; payments the server has not acknowledged yet.

#include <utility>
#include <vector>

#include "platform/log/errors.h"
#include "runtime/message_dispatch.h"
#include "wallet/actors/channel_p2p_adapter.h"
#include "wallet/actors/payment_channel_messages.h"
#include "wallet/core/channel_events.h"

namespace qm::wallet::coordinator {

// Filters journaled channel events and runs one handler per event type, which updates the
// adapter's per-channel maps, sends the peer a message, publishes a coordinator event, or does
// several of these. handleEvent only queues the work; dispatchEvent later picks the handler. The
// request and acceptance handlers fill clientChannels_, serverChannels_ and peers_, which the
// later handlers look up, so those must run first or the records be restored. A positive payment
// waits in unconfirmed_ from onPaymentRecorded on; unconfirmedTooLong reports it late once, and
// settleUnconfirmed decides what is left when the channel closes.
void ChannelP2PAdapter::handleEvent(const runtime::EventPtr& event) {
  const auto* channelEvent = dynamic_cast<const ChannelEvent*>(event.get());
  if (channelEvent == nullptr) return;
  const std::string channelId = channelEvent->channelId();
  const std::string className = runtime::messageClassName(*event);
  logger_.fine("Handling channel event: " + className + " for " + channelId);
  // The work runs later and may outlive the adapter, so it holds only a weak pointer to it and
  // does nothing once the adapter is gone. The event pointer is captured by value, which keeps the
  // event alive until then.
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  auto work = [weak, event] {
    if (auto self = weak.lock()) self->dispatchEvent(event);
  };
  // The request and the acceptance create the channel's records, so they
  // need no restore first.
  if (dynamic_cast<const wallet::ChannelRequestedEvent*>(event.get()) ||
      dynamic_cast<const wallet::ChannelAcceptedEvent*>(event.get())) {
    runDetachedWork(channelId, sequenced(std::nullopt, std::move(work)));
    return;
  }
  // This list must match the branches of dispatchEvent, apart from the two types queued above. A
  // type with a branch there but no entry here is logged as unhandled and never reaches its
  // handler.
  const bool handled =
      dynamic_cast<const RefundClaimedEvent*>(event.get()) || dynamic_cast<const wallet::ChannelExpiredEvent*>(event.get()) ||
      dynamic_cast<const wallet::ChannelClosedEvent*>(event.get()) ||
      dynamic_cast<const ChannelClosingEvent*>(event.get()) || dynamic_cast<const PaymentAcknowledgedEvent*>(event.get()) ||
      dynamic_cast<const PaymentRecordedEvent*>(event.get()) || dynamic_cast<const wallet::ChannelOpenedEvent*>(event.get()) ||
      dynamic_cast<const FundingFailedEvent*>(event.get()) || dynamic_cast<const FundingSentEvent*>(event.get()) ||
      dynamic_cast<const RefundCountersignedEvent*>(event.get()) ||
      dynamic_cast<const wallet::ChannelRejectedEvent*>(event.get());
  if (!handled) {
    logger_.fine("Unhandled channel event type: " + className);
    return;
  }
  // Passing the channel id, where the branch above passes nullopt, asks for the channel's records
  // to be restored before the handler runs. After a restart the maps may hold nothing for this
  // channel, and most handlers would then return early or find no peer.
  runDetachedWork(channelId, sequenced(channelId, std::move(work)));
}

// Runs the first branch whose class matches and ignores an event that matches none. A claimed
// refund and an expired channel share onChannelEnded, since both need only the clean-up.
void ChannelP2PAdapter::dispatchEvent(const runtime::EventPtr& event) {
  const runtime::Event* e = event.get();
  if (const auto* requested = dynamic_cast<const wallet::ChannelRequestedEvent*>(e)) {
    onChannelRequested(*requested);
  } else if (const auto* accepted = dynamic_cast<const wallet::ChannelAcceptedEvent*>(e)) {
    onChannelAccepted(*accepted);
  } else if (const auto* rejected = dynamic_cast<const wallet::ChannelRejectedEvent*>(e)) {
    onChannelRejected(*rejected);
  } else if (const auto* countersigned = dynamic_cast<const RefundCountersignedEvent*>(e)) {
    onRefundCountersigned(*countersigned);
  } else if (const auto* sent = dynamic_cast<const FundingSentEvent*>(e)) {
    onFundingSent(*sent);
  } else if (const auto* failed = dynamic_cast<const FundingFailedEvent*>(e)) {
    onFundingFailed(*failed);
  } else if (const auto* opened = dynamic_cast<const wallet::ChannelOpenedEvent*>(e)) {
    onChannelOpened(*opened);
  } else if (const auto* recorded = dynamic_cast<const PaymentRecordedEvent*>(e)) {
    onPaymentRecorded(*recorded);
  } else if (const auto* acknowledged = dynamic_cast<const PaymentAcknowledgedEvent*>(e)) {
    onPaymentAcknowledged(*acknowledged);
  } else if (const auto* closingEvent = dynamic_cast<const ChannelClosingEvent*>(e)) {
    onChannelClosing(*closingEvent);
  } else if (const auto* closed = dynamic_cast<const wallet::ChannelClosedEvent*>(e)) {
    onChannelClosed(*closed);
  } else if (const auto* claimed = dynamic_cast<const RefundClaimedEvent*>(e)) {
    onChannelEnded(claimed->channelId());
  } else if (const auto* expired = dynamic_cast<const wallet::ChannelExpiredEvent*>(e)) {
    onChannelEnded(expired->channelId());
  }
}

// Records the client's side of the channel before sending the request, so the handlers of later
// events find it. The funding transaction fields stay unset here; onRefundCountersigned refuses to
// go on until a funding transaction id is present. A second request with the same channel id
// replaces both entries.
void ChannelP2PAdapter::onChannelRequested(const wallet::ChannelRequestedEvent& event) {
  const std::string channelId = event.channelId();
  clientChannels_[channelId] = ClientChannelInfo{.walletId = event.walletId,
                                                 .clientPubKey = event.clientPubKeyHex,
                                                 .clientAddress = event.clientAddressB58,
                                                 .clientDerivationIndex = event.derivationIndex,
                                                 .fundingAmountSats = event.fundingAmountSats.toInt64(),
                                                 .lockTimeUnix = event.lockTimeUnix};
  peers_[channelId] = PeerInfo{.clientPeerId = event.clientPeerId, .serverPeerId = event.serverPeerId};
  ValueMapBuilder payload;
  payload.set("channelId", Value(channelId));
  payload.set("clientPeerId", Value(ownPeerId_));
  payload.set("clientPubKey", Value(event.clientPubKeyHex));
  payload.set("clientAddress", Value(event.clientAddressB58));
  payload.set("fundingAmountSats", Value(event.fundingAmountSats.toInt64()));
  payload.set("lockTimeUnix", Value(event.lockTimeUnix));
  // An absent context is still sent under its key, as an empty Value. A reader such as
  // optionalText takes it as absent because it is not text.
  payload.set("context", event.context ? Value(*event.context) : Value());
  emitP2PMessage(event.serverPeerId, "channel_request", std::move(payload).build());
}

// Records the server's side and tells the client which key and address the server uses. It writes
// serverChannels_ but not peers_, so onPaymentAcknowledged and onChannelClosing, which look the
// client up in peers_, depend on an entry made by other means.
void ChannelP2PAdapter::onChannelAccepted(const wallet::ChannelAcceptedEvent& event) {
  const std::string channelId = event.channelId();
  serverChannels_[channelId] = ServerChannelInfo{.walletId = event.walletId,
                                                 .clientPeerId = event.clientPeerId,
                                                 .clientPubKey = event.clientPubKeyHex,
                                                 .clientAddress = event.clientAddressB58,
                                                 .serverPubKey = event.serverPubKeyHex,
                                                 .serverAddress = event.serverAddressB58,
                                                 .serverDerivationIndex = event.derivationIndex,
                                                 .fundingAmountSats = event.fundingAmountSats.toInt64(),
                                                 .lockTimeUnix = event.lockTimeUnix};
  ValueMapBuilder payload;
  payload.set("channelId", Value(channelId));
  payload.set("serverPubKey", Value(event.serverPubKeyHex));
  payload.set("serverAddress", Value(event.serverAddressB58));
  payload.set("derivationIndex", Value(event.derivationIndex));
  emitP2PMessage(event.clientPeerId, "channel_accept", std::move(payload).build());
}

// Tells the requesting client why, if a peer for it is known, and forgets the channel in either
// case. The peer id is copied out of the maps, and the message is sent before cleanupChannel runs.
void ChannelP2PAdapter::onChannelRejected(const wallet::ChannelRejectedEvent& event) {
  const std::string channelId = event.channelId();
  std::optional<std::string> peer;
  // A request that was never accepted may be known only here, so the pending requests are asked
  // first and peers_ is the fallback.
  if (const auto pending = pendingRequests_.find(channelId); pending != pendingRequests_.end()) {
    peer = pending->second.peerId;
  } else if (const auto info = peers_.find(channelId); info != peers_.end()) {
    peer = info->second.clientPeerId;
  }
  if (peer) {
    ValueMapBuilder payload;
    payload.set("channelId", Value(channelId));
    payload.set("reason", Value(event.reason));
    emitP2PMessage(*peer, "channel_reject", std::move(payload).build());
  }
  cleanupChannel(channelId);
}

// The same event occurs on both sides, and the map that holds the channel decides the role. The
// server passes its signature to the client; the client, whose refund is now complete, asks the
// manager to open the channel. serverChannels_ is checked first, so a channel found there never
// reaches the client's path.
void ChannelP2PAdapter::onRefundCountersigned(const wallet::RefundCountersignedEvent& event) {
  const std::string channelId = event.channelId();
  if (const auto server = serverChannels_.find(channelId); server != serverChannels_.end()) {
    ValueMapBuilder payload;
    payload.set("channelId", Value(channelId));
    payload.set("serverSignatureHex", Value(event.serverSignatureHex));
    emitP2PMessage(server->second.clientPeerId, "refund_signed", std::move(payload).build());
    return;
  }
  const auto client = clientChannels_.find(channelId);
  if (client == clientChannels_.end()) {
    logger_.warning("RefundCountersigned for unknown channel: " + channelId);
    return;
  }
  // Without a funding transaction id there is nothing to open, so the client stops here with a
  // warning. The output index and the hex are less strict: if unset, they go to the manager as 0
  // and as empty text.
  if (!client->second.fundingTxId) {
    logger_.warning("No funding tx info for client channel " + channelId);
    return;
  }
  // The client now holds a fully signed refund: the manager broadcasts the
  // funding.
  tellManager(std::make_shared<OpenChannelMessage>(
      OpenChannelMessageFields{.channelId = channelId,
                               .fundingTxId = *client->second.fundingTxId,
                               .fundingOutputIndex = client->second.fundingOutputIndex.value_or(0),
                               .fundingTxHex = client->second.fundingTxHex.value_or(""),
                               .fundingBeefHex = std::nullopt}));
}

// Only the client announces its funding, so a channel outside clientChannels_ or without a peer is
// passed over silently. sendOpen is used rather than a plain emitP2PMessage because the opening
// must be sent again until the server answers it.
void ChannelP2PAdapter::onFundingSent(const wallet::FundingSentEvent& event) {
  const std::string channelId = event.channelId();
  const auto peer = peers_.find(channelId);
  if (!clientChannels_.contains(channelId) || peer == peers_.end()) return;
  ValueMapBuilder payload;
  payload.set("channelId", Value(channelId));
  payload.set("fundingTxId", Value(event.fundingTxId));
  payload.set("fundingOutputIndex", Value(event.fundingOutputIndex));
  payload.set("fundingTxHex", Value(event.fundingTxHex));
  payload.set("fundingBeef", event.fundingBeefHex ? Value(*event.fundingBeefHex) : Value());
  sendOpen(channelId, peer->second.serverPeerId, std::move(payload).build());
}

// The pending opening is taken out of the outbox first, since resending it would announce a
// funding that can never be mined. rearm then sets the timer anew for whatever else the outbox
// holds. The error answers the waiting open request, if there is one, and the channel's records
// are not cleaned up here.
void ChannelP2PAdapter::onFundingFailed(const wallet::FundingFailedEvent& event) {
  const std::string channelId = event.channelId();
  if (auto outbox = outboxes_.find(channelId); outbox != outboxes_.end() && outbox->second.open) {
    outbox->second.open.reset();
    rearm(channelId, true);
  }
  publish(std::make_shared<ErrorEvent>(
      ErrorEventFields{.walletId = walletFor(channelId),
                       .source = kLoggerName,
                       .error = "Channel " + channelId + ": its funding " + event.fundingTxId + " can never be mined (" +
                                event.reason + "); the channel will not open",
                       .requestId = answering(Request::open, channelId)}));
}

// The server arms its settlement timer, so that the channel is closed before the lock time lets
// the client take its refund. The client instead marks its opening as answered, which ends the
// resends. Both then publish the opening, which carries a request id only where an open request
// was waiting.
void ChannelP2PAdapter::onChannelOpened(const wallet::ChannelOpenedEvent& event) {
  const std::string channelId = event.channelId();
  if (const auto server = serverChannels_.find(channelId); server != serverChannels_.end()) {
    settleBeforeLockTime(channelId, server->second.lockTimeUnix);
  }
  if (clientChannels_.contains(channelId)) openAnswered(channelId);
  // The funding amount is the sum of the two starting balances: 20'000 for the client and 0 for
  // the server give 20'000.
  publish(std::make_shared<coordinator::ChannelOpenedEvent>(
      answering(Request::open, channelId),
      ChannelOpenedEventFields{
          .walletId = walletFor(channelId),
          .channelId = channelId,
          .fundingTxId = event.fundingTxId,
          .fundingAmountSats = (event.initialClientBalanceSats + event.initialServerBalanceSats).toInt64()}));
}

// Sends the signed payment to the server and keeps it in up to three places: lastPayments_ for a
// later close, unconfirmed_ for the caller's answer, and the outbox for resending. Without a peer
// it returns before any of them is touched.
void ChannelP2PAdapter::onPaymentRecorded(const wallet::PaymentRecordedEvent& event) {
  const std::string channelId = event.channelId();
  const auto peer = peers_.find(channelId);
  if (peer == peers_.end()) {
    logger_.warning("No peer info for channel " + channelId);
    return;
  }
  const std::string serverPeer = peer->second.serverPeerId;
  const std::int64_t amount = event.amountSats.toInt64();
  ValueMapBuilder builder;
  builder.set("channelId", Value(channelId));
  builder.set("amountSats", Value(amount));
  builder.set("paymentTxHex", Value(event.paymentTxHex));
  builder.set("clientSignatureHex", Value(event.clientSignatureHex));
  builder.set("proposedSequence", Value(event.sequenceNumber));
  builder.set("proposedClientBalance", Value(event.newClientBalanceSats.toInt64()));
  builder.set("proposedServerBalance", Value(event.newServerBalanceSats.toInt64()));
  builder.set("purpose", event.purpose ? Value(*event.purpose) : Value());
  builder.set("invoiceId", event.invoiceId ? Value(*event.invoiceId) : Value());
  const ValueMap payload = std::move(builder).build();
  lastPayments_[channelId] = payload;
  // A payment of 0 sats moves no money, so nobody waits for its outcome. It is still sent, resent
  // and kept as the last payment, but gets no deadline and no pending event.
  if (amount > 0) {
    const std::int64_t sequence = event.sequenceNumber;
    const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
    // The callback captures the channel id and the sequence number rather than a reference to the
    // entry, because the entry may be settled and erased before the deadline. unconfirmedTooLong
    // looks it up again.
    Timer deadline = Timer::oneShot(confirmWithin(), [weak, channelId, sequence] {
      if (auto self = weak.lock()) self->unconfirmedTooLong(channelId, sequence);
    });
    // The waiting pay request moves into this entry, so whichever comes first, the deadline or the
    // settlement at the close, can answer exactly that request. The balances are totals after this
    // payment, which is what settleUnconfirmed compares.
    unconfirmed_[channelId][sequence] = Unconfirmed{.requestId = answering(Request::pay, channelId),
                                                    .amountSats = amount,
                                                    .clientBalanceSats = event.newClientBalanceSats.toInt64(),
                                                    .serverBalanceSats = event.newServerBalanceSats.toInt64(),
                                                    .timer = deadline,
                                                    .answered = false};
    publish(std::make_shared<ChannelPaymentPendingEvent>(ChannelPaymentPendingEventFields{.channelId = channelId}));
  }
  Outbox& outbox = outboxFor(channelId, serverPeer);
  // The newer payment replaces the one waiting, so only the latest is resent. That loses nothing,
  // because a payment states total balances: after 100 and then 200 sats, sequence 2 alone gives
  // the server 300.
  outbox.payment = payload;
  outbox.paymentSequence = event.sequenceNumber;
  emitP2PMessage(serverPeer, "payment_update", payload);
  rearm(channelId, true);
}

// Runs at the deadline of one payment. A missing channel or entry means the payment was settled in
// the meantime, and there is nothing to report.
void ChannelP2PAdapter::unconfirmedTooLong(const std::string& channelId, std::int64_t sequenceNumber) {
  auto channel = unconfirmed_.find(channelId);
  if (channel == unconfirmed_.end()) return;
  auto entry = channel->second.find(sequenceNumber);
  if (entry == channel->second.end() || entry->second.answered) return;
  // The entry stays in the map, since the payment may still be confirmed. The flag makes sure that
  // the request is answered only once: a later confirmation in settleUnconfirmed carries no
  // request id, and a later failure there is not reported again.
  entry->second.answered = true;
  publish(std::make_shared<ErrorEvent>(ErrorEventFields{
      .walletId = walletFor(channelId),
      .source = kLoggerName,
      .error = "Channel " + channelId + ": the server has not acknowledged the payment of " +
               std::to_string(entry->second.amountSats) + " sats within " +
               std::to_string(confirmWithin().inSeconds()) + " s. It is still sent, and goes with the close.",
      .requestId = entry->second.requestId}));
}

// The server acknowledges to the client if it has a peer entry; the coordinator event is published
// with or without that. It names no request, since the side recording this event was not the one
// that asked for the payment.
void ChannelP2PAdapter::onPaymentAcknowledged(const wallet::PaymentAcknowledgedEvent& event) {
  const std::string channelId = event.channelId();
  const auto peer = peers_.find(channelId);
  if (serverChannels_.contains(channelId) && peer != peers_.end()) {
    ValueMapBuilder payload;
    payload.set("channelId", Value(channelId));
    payload.set("sequenceNumber", Value(event.sequenceNumber));
    emitP2PMessage(peer->second.clientPeerId, "payment_ack", std::move(payload).build());
  }
  publish(std::make_shared<ChannelPaymentEvent>(
      std::nullopt, ChannelPaymentEventFields{.walletId = walletFor(channelId),
                                              .channelId = channelId,
                                              .amountSats = event.amountSats.toInt64(),
                                              .sequenceNumber = event.sequenceNumber,
                                              .newClientBalanceSats = event.newClientBalanceSats.toInt64(),
                                              .newServerBalanceSats = event.newServerBalanceSats.toInt64()}));
}

void ChannelP2PAdapter::onChannelClosing(const wallet::ChannelClosingEvent& event) {
  const std::string channelId = event.channelId();
  // Marked before the peer lookup, so the channel counts as closing even when there is no peer to
  // tell.
  closing_.insert(channelId);
  const auto peer = peers_.find(channelId);
  if (peer == peers_.end()) return;
  const std::string reason = event.reason.value_or("");
  // A close the client did not start is announced to the client once and is not put in the outbox,
  // so it is never resent from here.
  if (event.initiator != "client") {
    ValueMapBuilder payload;
    payload.set("channelId", Value(channelId));
    payload.set("reason", event.reason ? Value(*event.reason) : Value());
    emitP2PMessage(peer->second.clientPeerId, "channel_close", std::move(payload).build());
    return;
  }
  ValueMapBuilder builder;
  builder.set("channelId", Value(channelId));
  builder.set("reason", event.reason ? Value(*event.reason) : Value());
  // The close carries the last payment, so the server can settle on the newest balances even if
  // every payment_update was lost. With no payment recorded the key is left out altogether.
  if (const auto last = lastPayments_.find(channelId); last != lastPayments_.end()) {
    builder.set("payment", Value(last->second));
  }
  const ValueMap payload = std::move(builder).build();
  const std::string serverPeer = peer->second.serverPeerId;
  outboxFor(channelId, serverPeer).close = payload;
  emitP2PMessage(serverPeer, "channel_close", payload);
  rearm(channelId, true);
}

// The order matters. The wallet id is read while the records still exist, open payments are
// settled before the channel's closing event is published, and cleanupChannel comes after
// everything that needs the maps. A server also sends the client the settlement transaction first.
void ChannelP2PAdapter::onChannelClosed(const wallet::ChannelClosedEvent& event) {
  const std::string channelId = event.channelId();
  if (serverChannels_.contains(channelId)) {
    if (const std::optional<std::string> peer = counterpartyPeer(channelId)) {
      ValueMapBuilder payload;
      payload.set("channelId", Value(channelId));
      payload.set("settlementTxId", Value(event.settlementTxId));
      payload.set("settlementTxHex", event.settlementTxHex ? Value(*event.settlementTxHex) : Value());
      emitP2PMessage(*peer, "channel_closed", std::move(payload).build());
    }
  }
  const std::string walletId = walletFor(channelId);
  settleUnconfirmed(channelId, event.finalServerBalanceSats.toInt64());
  // The waiting close is taken before the clean-up.
  const std::optional<std::string> requestId = answering(Request::close, channelId);
  cleanupChannel(channelId);
  publish(std::make_shared<coordinator::ChannelClosedEvent>(
      requestId, ChannelClosedEventFields{.walletId = walletId, .channelId = channelId}));
}

// Decides each unacknowledged payment by the balance the settlement pays the server. Balances are
// running totals, so a payment is covered when the final balance reaches its own total. With
// totals of 100 and 300 and a final balance of 100, the first payment is confirmed and the second
// reported missing.
void ChannelP2PAdapter::settleUnconfirmed(const std::string& channelId, std::int64_t finalServerBalance) {
  auto channel = unconfirmed_.find(channelId);
  if (channel == unconfirmed_.end()) return;
  // The entries are moved out and erased before anything is published, so a deadline that still
  // fires finds nothing to report. The map is ordered by sequence number, so the events go out in
  // payment order.
  std::map<std::int64_t, Unconfirmed> entries = std::move(channel->second);
  unconfirmed_.erase(channel);
  const std::string walletId = walletFor(channelId);
  for (auto& [sequence, entry] : entries) {
    if (entry.timer) entry.timer->cancel();
    // The comparison includes equality: a settlement paying exactly this payment's total contains
    // it.
    if (finalServerBalance >= entry.serverBalanceSats) {
      publish(std::make_shared<ChannelPaymentEvent>(
          entry.answered ? std::nullopt : entry.requestId,
          ChannelPaymentEventFields{.walletId = walletId,
                                    .channelId = channelId,
                                    .amountSats = entry.amountSats,
                                    .sequenceNumber = sequence,
                                    .newClientBalanceSats = entry.clientBalanceSats,
                                    .newServerBalanceSats = entry.serverBalanceSats}));
    } else if (!entry.answered) {
      publish(std::make_shared<ErrorEvent>(ErrorEventFields{
          .walletId = walletId,
          .source = kLoggerName,
          .error = "Channel " + channelId + " closed without the payment of " + std::to_string(entry.amountSats) +
                   " sats: the settlement pays the server " + std::to_string(finalServerBalance) + " sats",
          .requestId = entry.requestId}));
    }
  }
}

// Past the lock time the peer has nothing left to do with the channel, so this sends no message
// and publishes no event itself; it logs and drops the records.
void ChannelP2PAdapter::onChannelEnded(const std::string& channelId) {
  logger_.info("Channel " + channelId + " ended past its lock time; nothing more is sent to its peer");
  cleanupChannel(channelId);
}

}  // namespace qm::wallet::coordinator
