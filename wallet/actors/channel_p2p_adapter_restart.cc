// ChannelP2PAdapter: outboxes and their resending, the settlement timer,
// restoring channels from their journal, resuming them after a restart, and
// disposal.

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/log/errors.h"
#include "runtime/actor_message.h"
#include "wallet/actors/channel_p2p_adapter.h"
#include "wallet/actors/payment_channel_messages.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/channel_replies.h"

namespace qm::wallet::coordinator {

// Keeps unanswered peer messages in one outbox per channel and sends them again at growing
// intervals until the outbox is emptied or removed. After a restart, journaledState asks the
// channel manager for a channel, adopt fills the in-memory tables from the answer, and resume
// reads those tables to decide what goes again, so adoption must come first. Replayed events reach
// that path through a short timer and then a chain that runs one resumption after another. The
// paths share disposed_: once dispose has set it, no outbox or settlement timer is armed and no
// resumption starts. Timer callbacks hold weak pointers to the adapter, while the coroutines hold
// a shared one.
Duration ChannelP2PAdapter::resendAfter() const {
  return parts_.timing ? parts_.timing->resendAfter : Duration::seconds(2);
}
Duration ChannelP2PAdapter::resendAtMost() const {
  return parts_.timing ? parts_.timing->resendAtMost : Duration::seconds(30);
}
Duration ChannelP2PAdapter::confirmWithin() const {
  return parts_.timing ? parts_.timing->confirmWithin : Duration::seconds(20);
}

// ---- outboxes ----

ChannelP2PAdapter::Outbox& ChannelP2PAdapter::outboxFor(const std::string& channelId, const std::string& peerId) {
  // An existing outbox is returned as it is: its peerId stays the one it was created with, even if
  // the caller passes another.
  auto it = outboxes_.find(channelId);
  if (it == outboxes_.end()) {
    Outbox fresh;
    fresh.peerId = peerId;
    fresh.interval = resendAfter();
    it = outboxes_.emplace(channelId, std::move(fresh)).first;
  }
  return it->second;
}

void ChannelP2PAdapter::sendOpen(const std::string& channelId, const std::string& peerId, ValueMap payload) {
  // The outbox takes a copy because the payload itself is moved into the message on the next line.
  // The entry must exist before rearm runs, which would otherwise find nothing to time.
  outboxFor(channelId, peerId).open = payload;
  emitP2PMessage(peerId, "channel_open", std::move(payload));
  rearm(channelId, true);
}

// Replaces the channel's resend timer, or drops the outbox when nothing in it is left to send.
// With reset the waiting time starts again at resendAfter; without it the timer uses the interval
// already stored, which is how resend applies its doubling.
void ChannelP2PAdapter::rearm(const std::string& channelId, bool reset) {
  auto it = outboxes_.find(channelId);
  if (it == outboxes_.end()) return;
  Outbox& outbox = it->second;
  if (outbox.timer) {
    outbox.timer->cancel();
    outbox.timer.reset();
  }
  if (reset) {
    outbox.interval = resendAfter();
    outbox.waitingForPeer = false;
  }
  // An outbox with no open, payment or close is erased, so an entry in the table means that
  // something is still unanswered. The reference taken above is dead after the erase, hence the
  // immediate return.
  if (!outbox.open && !outbox.payment && !outbox.close) {
    outboxes_.erase(it);
    return;
  }
  if (disposed_) return;
  // The timer holds a weak pointer, so a pending resend does not keep the adapter alive; if the
  // adapter is gone when it fires, nothing happens.
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  outbox.timer = Timer::oneShot(outbox.interval, [weak, channelId] {
    if (auto self = weak.lock()) self->resend(channelId);
  });
}

// Runs when an outbox timer fires: sends again what is pending, then arms the next round with a
// longer interval. An open can go out in the same round as a close or a payment, and it goes
// first.
void ChannelP2PAdapter::resend(const std::string& channelId) {
  auto it = outboxes_.find(channelId);
  if (it == outboxes_.end() || disposed_) return;
  // The open is withdrawn once the settlement margin has begun, and the wallet is told why. A
  // payment or close in the same outbox is still sent below; if there is none, rearm finds the
  // outbox empty and erases it.
  if (it->second.open && tooLateToOpen(channelId)) {
    it->second.open.reset();
    publish(std::make_shared<ErrorEvent>(ErrorEventFields{
        .walletId = walletFor(channelId),
        .source = kLoggerName,
        .error = "Channel " + channelId +
                 ": the server has not opened it, and its settlement margin has begun. channel_open is sent no "
                 "more; the refund returns the funding after the lock time."}));
  }
  // Copies: what is sent below must not depend on the table staying put.
  const Outbox pending = it->second;
  if (pending.open) {
    logger_.fine("Channel " + channelId + ": resending channel_open");
    emitP2PMessage(pending.peerId, "channel_open", *pending.open);
  }
  if (pending.close) {
    // The close carries the payment, so the payment is not sent beside it.
    logger_.fine("Channel " + channelId + ": resending channel_close");
    emitP2PMessage(pending.peerId, "channel_close", *pending.close);
  } else if (pending.payment) {
    logger_.fine("Channel " + channelId + ": resending payment_update " + std::to_string(pending.paymentSequence));
    emitP2PMessage(pending.peerId, "payment_update", *pending.payment);
  }
  // The entry is looked up again because sending may have changed the table; if the outbox has
  // gone meanwhile, there is nothing left to time.
  it = outboxes_.find(channelId);
  if (it == outboxes_.end()) return;
  // Doubles the interval up to the cap. With the fallback figures of 2 s and 30 s the waits are 2,
  // 4, 8, 16, 30 and then 30 s again, since 32 is cut to 30.
  it->second.interval = std::min(Duration::microseconds(it->second.interval.inMicroseconds() * 2), resendAtMost());
  rearm(channelId);
}

// Drops everything pending for the channel at once, open, payment and close alike. The timer is
// cancelled first so that it does not fire for an erased outbox.
void ChannelP2PAdapter::stopResending(const std::string& channelId) {
  auto it = outboxes_.find(channelId);
  if (it == outboxes_.end()) return;
  if (it->second.timer) it->second.timer->cancel();
  outboxes_.erase(it);
}

// Tells whether the settlement margin before the lock time has begun. Without timing, without a
// client record or with a lock time of 0, which adopt stores when the journal has none, the answer
// is no and resending goes on.
bool ChannelP2PAdapter::tooLateToOpen(const std::string& channelId) const {
  if (!parts_.timing) return false;
  const auto client = clientChannels_.find(channelId);
  if (client == clientChannels_.end() || client->second.lockTimeUnix == 0) return false;
  const std::int64_t micros = runtime::actorNow().microsecondsSinceEpoch();
  // Rounds down to whole seconds before the epoch too, where plain division would round towards
  // zero: -1,500,000 microseconds gives -(2,499,999 / 1,000,000 + 0) = -2, not -1.
  const std::int64_t nowSeconds = micros >= 0 ? micros / 1'000'000 : -((-micros + 999'999) / 1'000'000);
  // The first second of the margin already counts as too late: with a lock time of 10,000 and a
  // margin of 600 s, 9,399 is still in time and 9,400 is not.
  return nowSeconds >= client->second.lockTimeUnix - parts_.timing->settlementMargin.inSeconds();
}

// ---- the settlement timer ----

void ChannelP2PAdapter::settleBeforeLockTime(const std::string& channelId, std::int64_t lockTimeUnix, bool now) {
  // Without timing there is no margin to count back from, so no settlement close is scheduled at
  // all.
  if (!parts_.timing || disposed_) return;
  // A channel has at most one settlement timer. The earlier one is cancelled before its
  // replacement is stored, or both could close the channel.
  if (auto armed = settlementTimers_.find(channelId); armed != settlementTimers_.end()) {
    armed->second.cancel();
    settlementTimers_.erase(armed);
  }
  // The lock time is in seconds and is turned into milliseconds here. For a lock time of 10,000 s
  // and a margin of 600 s the moment is 9,400 s: at 9,000 s the delay is 400 s, at 9,500 s it
  // stays 0 and the close is due at once.
  const DateTime moment = DateTime::fromMillisecondsSinceEpoch(lockTimeUnix * 1000) - parts_.timing->settlementMargin;
  Duration delay = Duration::seconds(0);
  if (!now) {
    const Duration left = moment - runtime::actorNow();
    if (left.inMicroseconds() > 0) delay = left;
  }
  const std::string reason =
      "settling " + std::to_string(parts_.timing->settlementMargin.inSeconds()) + " s before the lock time";
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  settlementTimers_[channelId] = Timer::oneShot(delay, [weak, channelId, reason] {
    auto self = weak.lock();
    if (!self) return;
    // The fired timer removes its own entry, so that settlementTimers_ lists only closes still to
    // come; resume relies on this when it checks whether one is armed.
    self->settlementTimers_.erase(channelId);
    if (self->disposed_) return;
    // A close that throws is logged here instead of escaping from the timer callback. Nothing in
    // this callback arms another attempt.
    try {
      self->closeChannel(channelId, reason);
    } catch (const std::exception& e) {
      self->logger_.warning("Channel " + channelId + ": the settlement close could not be sent: " + errorText(e));
    }
  });
}

// ---- restore ----

Future<void> ChannelP2PAdapter::restore(std::string channelId) {
  // The coroutine may be suspended while the manager answers; this shared pointer keeps the
  // adapter alive until it finishes. The id is taken by value for the same reason.
  auto keepAlive = shared_from_this();
  Future<StatePtr> reading = journaledState(channelId);
  const StatePtr state = co_await reading;
  if (state) adopt(*state);
}

// Reads a channel's state from the manager. A missing manager, a failed ask, an answer of another
// type and an unsuccessful answer all end in a null state, so callers test the pointer and need
// not catch those failures.
Future<ChannelP2PAdapter::StatePtr> ChannelP2PAdapter::journaledState(std::string channelId) {
  auto keepAlive = shared_from_this();
  runtime::MessagePtr answer;
  std::optional<std::string> failure;
  try {
    // Thrown inside the try so that a missing manager takes the same path as a failed ask: one
    // warning and a null state.
    if (!parts_.channelManager) throw StateError("No channel manager is running");
    Future<runtime::MessagePtr> asking = parts_.channelManager->ask(
        std::make_shared<ChannelDetailsQueryMessage>(ChannelDetailsQueryMessageFields{.channelId = channelId}),
        kJournalAsk);
    answer = co_await asking;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    logger_.warning("Cannot restore channel " + channelId + ": " + *failure, *failure);
    co_return nullptr;
  }
  auto state = std::dynamic_pointer_cast<const FullChannelStateResponse>(answer);
  if (state && state->success) co_return state;
  logger_.fine("No journaled channel " + channelId + " to restore");
  co_return nullptr;
}

// Fills the tables for one role from the journaled state, replacing what they held for that
// channel. The journal's single derivation index belongs to this side's own key, so it goes to the
// client field for a client and to the server field for a server.
void ChannelP2PAdapter::adopt(const FullChannelStateResponse& state) {
  const std::string& channelId = state.channelId;
  if (state.role == "client") {
    clientChannels_[channelId] = ClientChannelInfo{.walletId = state.walletId,
                                                   .clientPubKey = state.clientPubKeyHex.value_or(""),
                                                   .clientAddress = state.clientAddressB58.value_or(""),
                                                   .clientDerivationIndex = state.derivationIndex.value_or(0),
                                                   .serverPubKey = state.serverPubKeyHex,
                                                   .serverAddress = state.serverAddressB58,
                                                   .serverDerivationIndex = std::nullopt,
                                                   .fundingAmountSats = state.fundingAmountSats.toInt64(),
                                                   .lockTimeUnix = state.lockTimeUnix.value_or(0),
                                                   .fundingTxId = state.fundingTxId,
                                                   .fundingTxHex = state.fundingTxHex,
                                                   .fundingOutputIndex = state.fundingOutputIndex};
    // The last payment is rebuilt only when it is complete: a sequence above 0, the transaction
    // and the client's signature. resume attaches this map to a repeated close; the amount is set
    // to 0, while sequence and balances come from the state.
    if (state.latestSequenceNumber > 0 && state.latestPaymentTxHex && state.latestClientSignatureHex) {
      ValueMapBuilder payment;
      payment.set("channelId", Value(channelId));
      payment.set("amountSats", Value(0));
      payment.set("paymentTxHex", Value(*state.latestPaymentTxHex));
      payment.set("clientSignatureHex", Value(*state.latestClientSignatureHex));
      payment.set("proposedSequence", Value(state.latestSequenceNumber));
      payment.set("proposedClientBalance", Value(state.clientBalanceSats.toInt64()));
      payment.set("proposedServerBalance", Value(state.serverBalanceSats.toInt64()));
      lastPayments_[channelId] = std::move(payment).build();
    }
    // A client channel without a journaled server peer gets no peers_ entry, and resume then
    // returns before sending a close that would have no destination.
    if (state.serverPeerId) {
      peers_[channelId] = PeerInfo{.clientPeerId = state.clientPeerId.value_or(""), .serverPeerId = *state.serverPeerId};
    }
  } else if (state.role == "server") {
    serverChannels_[channelId] = ServerChannelInfo{.walletId = state.walletId,
                                                   .clientPeerId = state.clientPeerId.value_or(""),
                                                   .clientPubKey = state.clientPubKeyHex.value_or(""),
                                                   .clientAddress = state.clientAddressB58.value_or(""),
                                                   .serverPubKey = state.serverPubKeyHex.value_or(""),
                                                   .serverAddress = state.serverAddressB58.value_or(""),
                                                   .serverDerivationIndex = state.derivationIndex.value_or(0),
                                                   .fundingAmountSats = state.fundingAmountSats.toInt64(),
                                                   .lockTimeUnix = state.lockTimeUnix.value_or(0)};
    peers_[channelId] = PeerInfo{.clientPeerId = state.clientPeerId.value_or(""),
                                 .serverPeerId = state.serverPeerId.value_or("")};
  }
  if (state.status == "closing") closing_.insert(channelId);
}

// ---- resuming after a restart ----

void ChannelP2PAdapter::resumeAfterRestart(const std::string& channelId) {
  // A channel is resumed once per adapter: the id is noted before the work is queued, so a second
  // call made while the first still waits is dropped as well.
  if (disposed_ || resumed_.contains(channelId)) return;
  resumed_.insert(channelId);
  ++queueCount_;
  // Each run receives the previous tail and becomes the new one, so queued work runs one after
  // another. The count raised above is lowered at the end of runResumption.
  queueTail_ = runResumption(queueTail_, channelId);
}

Future<void> ChannelP2PAdapter::runResumption(Future<void> previous, std::string channelId) {
  auto keepAlive = shared_from_this();
  try {
    // Waits for the work ahead and ignores how it ended, so one failed job does not hold up the
    // channels behind it.
    co_await previous;
  } catch (...) {
  }
  std::optional<std::string> failure;
  try {
    if (!disposed_) {
      Future<StatePtr> reading = journaledState(channelId);
      const StatePtr state = co_await reading;
      // Checked again because dispose may have run while the manager was being asked; tables
      // filled after that would undo its clearing.
      if (state && !disposed_) {
        // A channel already in memory is left alone, as its record may be newer than the journaled
        // one.
        if (!knows(channelId)) adopt(*state);
        resume(*state);
      }
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) logger_.warning("Channel " + channelId + " could not be resumed: " + *failure, *failure);
  --queueCount_;
}

// Chooses what a restarted channel needs: a closing client sends its close again, a client with
// funding sent but not failed repeats its open, and an open server channel gets its settlement
// timer back. Other states need nothing here.
void ChannelP2PAdapter::resume(const FullChannelStateResponse& state) {
  const std::string& channelId = state.channelId;
  if (state.role == "client" && state.status == "closing") {
    const auto peer = peers_.find(channelId);
    if (peer == peers_.end()) return;
    // A close already in the outbox is being resent by its own timer, so a second one is not
    // started.
    if (const auto outbox = outboxes_.find(channelId); outbox != outboxes_.end() && outbox->second.close) return;
    logger_.info("Channel " + channelId + " was closing when the app stopped: its close goes again");
    ValueMapBuilder builder;
    builder.set("channelId", Value(channelId));
    builder.set("reason", Value("closing"));
    if (const auto last = lastPayments_.find(channelId); last != lastPayments_.end()) {
      builder.set("payment", Value(last->second));
    }
    const ValueMap payload = std::move(builder).build();
    const std::string serverPeer = peer->second.serverPeerId;
    outboxFor(channelId, serverPeer).close = payload;
    emitP2PMessage(serverPeer, "channel_close", payload);
    rearm(channelId, true);
  } else if (state.role == "client" && state.status == "refundSigned" && state.fundingSent && !state.fundingFailed) {
    if (const auto outbox = outboxes_.find(channelId); outbox != outboxes_.end() && outbox->second.open) return;
    logger_.info("Channel " + channelId +
                 " was waiting for channel_opened when the app stopped: channel_open goes again");
    // The open is not built here, since its funding data comes from the manager; resendChannelOpen
    // makes the payload from the answer.
    tellManager(std::make_shared<ResendChannelOpenMessage>(ResendChannelOpenMessageFields{.channelId = channelId}));
  } else if (state.role == "server" && state.status == "open" && state.lockTimeUnix &&
             !settlementTimers_.contains(channelId)) {
    settleBeforeLockTime(channelId, *state.lockTimeUnix);
  }
}

// Sends channel_open again from the manager's answer, or reports why not. Either way one event is
// published; success means that the message went out and sits in the outbox, not that the server
// has received it.
void ChannelP2PAdapter::resendChannelOpen(const ChannelOpenResentResponse& answer) {
  const std::string& channelId = answer.channelId;
  const std::string walletId = answer.walletId.value_or(walletFor(channelId));
  std::optional<std::string> refusal;
  std::optional<std::string> peer;
  if (!answer.success) {
    refusal = answer.error.value_or("unknown error");
  } else {
    peer = counterpartyPeer(channelId);
    if (!peer) refusal = "no counterparty peer is known for this channel, so there is nowhere to send it";
  }
  if (refusal) {
    logger_.warning("Channel " + channelId + ": channel_open was not re-sent: " + *refusal);
    publish(std::make_shared<ChannelOpenResentEvent>(
        answering(Request::resend, channelId),
        ChannelOpenResentEventFields{.walletId = walletId, .success = false, .error = refusal}));
    return;
  }
  ValueMapBuilder payload;
  payload.set("channelId", Value(channelId));
  payload.set("fundingTxId", Value(answer.fundingTxId.value_or("")));
  payload.set("fundingOutputIndex", Value(answer.fundingOutputIndex.value_or(0)));
  payload.set("fundingTxHex", Value(answer.fundingTxHex.value_or("")));
  payload.set("fundingBeef", answer.fundingBeef ? Value(*answer.fundingBeef) : Value());
  sendOpen(channelId, *peer, std::move(payload).build());
  publish(std::make_shared<ChannelOpenResentEvent>(
      answering(Request::resend, channelId), ChannelOpenResentEventFields{.walletId = walletId, .success = true}));
}

// Watches replayed events to find channels that may need resuming. An ending event only marks the
// channel; any other one starts a timer, and later events neither restart nor extend it.
void ChannelP2PAdapter::handleReplayed(const runtime::EventPtr& event) {
  const auto* channelEvent = dynamic_cast<const ChannelEvent*>(event.get());
  if (channelEvent == nullptr || disposed_) return;
  const std::string channelId = channelEvent->channelId();
  if (dynamic_cast<const RefundClaimedEvent*>(event.get()) || dynamic_cast<const wallet::ChannelExpiredEvent*>(event.get()) ||
      dynamic_cast<const wallet::ChannelClosedEvent*>(event.get()) ||
      dynamic_cast<const wallet::ChannelRejectedEvent*>(event.get())) {
    ended_.insert(channelId);
    return;
  }
  if (resumed_.contains(channelId) || replayTimers_.contains(channelId)) return;
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  // The wait gives a later ending event time to arrive. If a channel's first event comes at 0 s
  // and its close at 1 s, a 2 s timer finds the id in ended_ and resumes nothing.
  replayTimers_[channelId] = Timer::oneShot(resendAfter(), [weak, channelId] {
    auto self = weak.lock();
    if (!self) return;
    self->replayTimers_.erase(channelId);
    if (!self->ended_.contains(channelId)) self->resumeAfterRestart(channelId);
  });
}

// ---- disposal ----

void ChannelP2PAdapter::dispose() {
  // Timers are cancelled before their tables are cleared. The awaited requests lose only their
  // expiry timers here; their entries stay in the table.
  for (auto& [channelId, timer] : settlementTimers_) timer.cancel();
  settlementTimers_.clear();
  for (auto& [channelId, outbox] : outboxes_) {
    if (outbox.timer) outbox.timer->cancel();
  }
  outboxes_.clear();
  for (auto& [channelId, entries] : unconfirmed_) {
    for (auto& [sequence, entry] : entries) {
      if (entry.timer) entry.timer->cancel();
    }
  }
  unconfirmed_.clear();
  for (auto& [channelId, timer] : replayTimers_) timer.cancel();
  replayTimers_.clear();
  for (auto& [key, list] : awaited_) {
    for (AwaitedRequest& entry : list) entry.expiry.cancel();
  }
  // From here on the checks of disposed_ stop work that is already queued or suspended, such as a
  // resumption waiting for the manager's answer.
  disposed_ = true;
  // The handle is reset after cancelling, so a second call of dispose finds it empty and does not
  // cancel twice.
  if (liveSubscription_) {
    liveSubscription_->cancel();
    liveSubscription_.reset();
  }
  if (replayedSubscription_) {
    replayedSubscription_->cancel();
    replayedSubscription_.reset();
  }
}

}  // namespace qm::wallet::coordinator
