// The coordinator's channel requests, the manager's answers, the failure
// report, the clean-up and the funding start of ChannelP2PAdapter.

#include <exception>
#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/log/errors.h"
#include "runtime/message_dispatch.h"
#include "wallet/actors/channel_p2p_adapter.h"
#include "wallet/actors/payment_channel_messages.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/core/channel_replies.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet::coordinator {

namespace channel_p2p_commands_detail {

// How long past its reply time-out a waiting request is kept: a manager
// ask started just before the facade gave up still finds its waiter.
constexpr Duration kAwaitedGrace = ChannelP2PAdapter::kManagerAsk;

// The refusal an answer of the manager carries, none when it accepts.
template <class Expected>
std::optional<std::string> channelAnswerRefusal(const runtime::MessagePtr& answer) {
  // Casts on a null answer yield null, so an empty answer falls through every branch to the last
  // line and reads "answered with nothing". The Expected type is tried first because it is the
  // only one whose success counts as acceptance.
  if (const auto* expected = dynamic_cast<const Expected*>(answer.get())) {
    if (expected->success) return std::nullopt;
    // The fallback text keeps the result non-empty: a refusal that came without an error must not
    // look like nullopt, which means accepted.
    return expected->error.value_or("refused");
  }
  // Only the failing case returns here. A successful ChannelCommandResult that is not the Expected
  // type drops to the last line and is reported as a refusal naming its class.
  if (const auto* result = dynamic_cast<const ChannelCommandResult*>(answer.get())) {
    if (!result->success) return result->error.value_or("refused");
  }
  if (const auto* failure = dynamic_cast<const FailureResponse*>(answer.get())) return failure->toString();
  return "answered with " + (answer ? runtime::messageClassName(*answer) : std::string("nothing"));
}

}  // namespace channel_p2p_commands_detail

using channel_p2p_commands_detail::channelAnswerRefusal;
using channel_p2p_commands_detail::kAwaitedGrace;

// ---- waiting requests ----

void ChannelP2PAdapter::awaiting(Request kind, const std::string& channelId, const std::string& requestId,
                                 Duration replyTimeout) {
  // The timer holds a weak pointer, so a waiting request does not keep the adapter alive, and an
  // expiry that fires after its end does nothing.
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  // With a reply time-out of 30 s the entry is dropped at 30 s plus kManagerAsk. The expiry only
  // removes the entry; it publishes no event.
  Timer expiry = Timer::oneShot(replyTimeout + kAwaitedGrace, [weak, kind, channelId, requestId] {
    if (auto self = weak.lock()) self->dropAwaited(kind, channelId, requestId);
  });
  // Entries are appended, so each list runs from the oldest request to the newest. answering()
  // relies on that order.
  awaited_[{kind, channelId}].push_back(AwaitedRequest{.requestId = requestId, .expiry = expiry});
}

// Takes the oldest waiter of this kind on this channel and returns its request id, or nullopt when
// nobody waits. Matching goes by order, not by id: with r1 and then r2 waiting to pay, the first
// call returns r1 and the second r2. Each call consumes an entry, so call it once per outcome.
std::optional<std::string> ChannelP2PAdapter::answering(Request kind, const std::string& channelId) {
  auto it = awaited_.find({kind, channelId});
  if (it == awaited_.end() || it->second.empty()) return std::nullopt;
  // The entry is moved out before the erase, which destroys the slot it sat in.
  AwaitedRequest oldest = std::move(it->second.front());
  it->second.erase(it->second.begin());
  // An emptied list goes together with its key, so the map does not collect keys of channels
  // nobody waits on.
  if (it->second.empty()) awaited_.erase(it);
  oldest.expiry.cancel();
  return oldest.requestId;
}

// Removes one waiter by its id wherever it stands in the list, unlike answering(), which takes the
// front. An entry that was answered in the meantime is simply not found.
void ChannelP2PAdapter::dropAwaited(Request kind, const std::string& channelId, const std::string& requestId) {
  auto it = awaited_.find({kind, channelId});
  if (it == awaited_.end()) return;
  auto& list = it->second;
  for (auto entry = list.begin(); entry != list.end(); ++entry) {
    if (entry->requestId == requestId) {
      entry->expiry.cancel();
      list.erase(entry);
      // Leaving the loop here matters: the erase has invalidated the iterator, so it must not be
      // advanced.
      break;
    }
  }
  if (list.empty()) awaited_.erase(it);
}

// Sums over all kinds and channels: two payments waiting on one channel and a close on another
// give 3.
std::size_t ChannelP2PAdapter::awaitedRequestCount() const {
  std::size_t n = 0;
  for (const auto& [key, list] : awaited_) n += list.size();
  return n;
}

// ---- asking the manager ----

template <class Expected>
Future<std::optional<std::string>> ChannelP2PAdapter::askManager(runtime::MessagePtr message) {
  // Held in the coroutine frame, this keeps the adapter alive across the suspension below, so
  // members can still be used after it.
  auto keepAlive = shared_from_this();
  // Declared outside the try block so that every path, thrown or answered, ends in the same
  // co_return. Callers get nullopt for acceptance or a text for refusal, and need no catch of
  // their own for a failed ask.
  std::optional<std::string> refusal;
  try {
    // Thrown only to be caught below, which turns a missing manager into an ordinary refusal text.
    if (!parts_.channelManager) throw StateError("No channel manager is running");
    Future<runtime::MessagePtr> asking = parts_.channelManager->ask(std::move(message), kManagerAsk);
    const runtime::MessagePtr answer = co_await asking;
    refusal = channelAnswerRefusal<Expected>(answer);
  } catch (const std::exception& e) {
    refusal = errorText(e);
  }
  co_return refusal;
}

// ---- failures, clean-up ----

void ChannelP2PAdapter::reportFailure(const std::string& channelId, const std::string& what,
                                      const std::optional<std::string>& error, std::optional<Request> answers,
                                      std::optional<std::int64_t> sequenceNumber, bool tellPeer) {
  const std::string text = "Channel " + channelId + ": " + what + " failed: " + error.value_or("unknown error");
  logger_.warning(text);
  // Without a kind no waiter is consumed and the event carries no request id. With a kind the
  // oldest waiter is used up, and the event is still published when there was none.
  std::optional<std::string> requestId;
  if (answers) requestId = answering(*answers, channelId);
  publish(std::make_shared<ErrorEvent>(
      ErrorEventFields{.walletId = walletFor(channelId), .source = kLoggerName, .error = text, .requestId = requestId}));
  // The peer learns which step failed, never why: the reason may name this
  // wallet's balance or internals.
  if (tellPeer) tellPeerChannelError(channelId, "Channel " + channelId + ": " + what + " failed", sequenceNumber);
}

// Sends a channel_error to the other side of the channel. The text goes out exactly as given, so
// callers must leave local reasons out of it, as reportFailure does.
void ChannelP2PAdapter::tellPeerChannelError(const std::string& channelId, const std::string& text,
                                             std::optional<std::int64_t> sequenceNumber) {
  const std::optional<std::string> peer = counterpartyPeer(channelId);
  // Without a known counterparty the message is dropped with a warning rather than raised as an
  // error, so the failure being reported is not replaced by a second one.
  if (!peer) {
    logger_.warning("Channel " + channelId + ": no counterparty to tell that it failed");
    return;
  }
  ValueMapBuilder payload;
  payload.set("channelId", Value(channelId));
  payload.set("error", Value(text));
  // Only a positive number is sent: 3 is included, while 0 or an absent number leaves the key out
  // of the payload.
  if (sequenceNumber && *sequenceNumber > 0) payload.set("sequenceNumber", Value(*sequenceNumber));
  emitP2PMessage(*peer, "channel_error", std::move(payload).build());
}

// Forgets what the adapter holds on a channel. Anything that still needs the peer or the client
// record must be done before this call, since later steps such as refundTransactionBuilt then find
// nothing and stop. The map erasures have no effect for an unknown id, so a channel with only some
// of these records can be cleaned up too.
void ChannelP2PAdapter::cleanupChannel(const std::string& channelId) {
  // The settlement timer is cancelled before its entry is erased, so it does not fire for a
  // channel whose records are gone.
  if (auto timer = settlementTimers_.find(channelId); timer != settlementTimers_.end()) {
    timer->second.cancel();
    settlementTimers_.erase(timer);
  }
  stopResending(channelId);
  lastPayments_.erase(channelId);
  peers_.erase(channelId);
  pendingRequests_.erase(channelId);
  clientChannels_.erase(channelId);
  serverChannels_.erase(channelId);
  closing_.erase(channelId);
  // No answer to an opening, a payment or a re-sent opening comes once the
  // channel's records are gone; closes, expiries and refund claims are
  // still answered after the end that cleaned up.
  for (Request kind : {Request::open, Request::pay, Request::resend}) {
    auto it = awaited_.find({kind, channelId});
    if (it == awaited_.end()) continue;
    // These waiters are dropped without an event. A caller that wants the requester told must use
    // reportFailure or answering() first, because afterwards the request id can no longer be
    // found.
    for (AwaitedRequest& entry : it->second) entry.expiry.cancel();
    awaited_.erase(it);
  }
}

// Only sends the request; nothing is returned and no waiter is registered here. The outcome is
// handled in handleChannelCloseAnswered, which looks for a waiter that handleCloseChannel may have
// added.
void ChannelP2PAdapter::closeChannel(const std::string& channelId, const std::string& reason) {
  tellManager(std::make_shared<CloseChannelMessage>(CloseChannelMessageFields{.channelId = channelId, .reason = reason}));
}

// Gives a future that nobody awaits an observer, so that its error reaches the log. It does not
// answer any waiting request: work that owes a reply has to report its own failure before it ends.
void ChannelP2PAdapter::runDetachedWork(const std::string& channelId, Future<void> work) {
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  work.onComplete([weak, channelId](const Future<void>& done) {
    if (!done.hasError()) return;
    // The completion may come after the adapter is gone; the error is then dropped, as there is no
    // logger left to use.
    auto self = weak.lock();
    if (!self) return;
    const std::string text = errorText(done.error());
    self->logger_.warning("Channel " + channelId + " work failed: " + text, text);
  });
}

// ---- the coordinator's requests ----

void ChannelP2PAdapter::handleOpenChannel(std::shared_ptr<const OpenChannelCommand> request) {
  // The queued step starts openChannel and hands its future to runDetachedWork instead of awaiting
  // it, so the step does not last until the manager answers. The queue's future and the work's
  // future are therefore watched separately. Both are logged under an empty channel id because the
  // id is first created inside openChannel.
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  Future<void> queued = sequenced(std::nullopt, [weak, request] {
    if (auto self = weak.lock()) self->runDetachedWork("", self->openChannel(request));
  });
  runDetachedWork("", std::move(queued));
}

Future<void> ChannelP2PAdapter::openChannel(std::shared_ptr<const OpenChannelCommand> request) {
  auto keepAlive = shared_from_this();
  const std::string channelId = bsv::uniqueId("ch");
  // This wallet is the client here, so its own side stays empty and only the server's peer id is
  // filled in. refundTransactionBuilt later sends to that serverPeerId.
  peers_[channelId] = PeerInfo{.clientPeerId = "", .serverPeerId = request->serverPeerId};
  // The waiter is registered before the manager is asked, so that a refusal finds the request id
  // to answer.
  awaiting(Request::open, channelId, request->requestId, request->replyTimeout());
  auto message = std::make_shared<InitiateChannelMessage>(
      InitiateChannelMessageFields{.channelId = channelId,
                                   .walletId = request->walletId,
                                   .serverPeerId = request->serverPeerId,
                                   .fundingAmountSats = BigInt(request->fundingAmountSats),
                                   .durationSeconds = request->durationSeconds,
                                   .context = request->context});
  Future<std::optional<std::string>> asking = askManager<ChannelInitiatedResponse>(std::move(message));
  const std::optional<std::string> refusal = co_await asking;
  // Acceptance only means that the manager took the request, so the waiter stays in place for the
  // later steps. A failed funding, refund or opening then answers it through Request::open.
  if (refusal) reportFailure(channelId, "requesting the channel", refusal, Request::open);
}

void ChannelP2PAdapter::handleAcceptRequest(std::shared_ptr<const AcceptChannelCommand> request) {
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  // As with opening, the step only starts the work and does not wait for the manager's answer.
  Future<void> queued = sequenced(std::nullopt, [weak, request] {
    if (auto self = weak.lock()) self->runDetachedWork(request->channelId, self->acceptRequest(request));
  });
  runDetachedWork(request->channelId, std::move(queued));
}

Future<void> ChannelP2PAdapter::acceptRequest(std::shared_ptr<const AcceptChannelCommand> request) {
  auto keepAlive = shared_from_this();
  const std::string channelId = request->channelId;
  // The command's own fields serve as a fallback for when no request from the peer is stored under
  // this channel. The command gives no context, so it is empty in that case.
  PendingRequest pending{.peerId = request->clientPeerId,
                         .clientPubKey = request->clientPubKey,
                         .clientAddress = request->clientAddress,
                         .fundingAmountSats = request->fundingAmountSats,
                         .lockTimeUnix = request->lockTimeUnix,
                         .context = std::nullopt};
  // A stored request replaces the fallback as a whole, not field by field. If the command names
  // 5000 sats and the stored request 10000, the manager is asked for 10000. The entry is taken
  // out, so a second accept of the same channel would run on the command's fields.
  if (auto it = pendingRequests_.find(channelId); it != pendingRequests_.end()) {
    pending = std::move(it->second);
    pendingRequests_.erase(it);
  }
  // The mirror image of openChannel: this wallet is the server, so only the client's peer id is
  // known.
  peers_[channelId] = PeerInfo{.clientPeerId = pending.peerId, .serverPeerId = ""};
  auto message = std::make_shared<AcceptChannelMessage>(
      AcceptChannelMessageFields{.channelId = channelId,
                                 .walletId = request->walletId,
                                 .clientPeerId = pending.peerId,
                                 .clientPubKey = pending.clientPubKey,
                                 .clientAddress = pending.clientAddress,
                                 .fundingAmountSats = BigInt(pending.fundingAmountSats),
                                 .lockTimeUnix = pending.lockTimeUnix,
                                 .context = pending.context,
                                 .serverPeerId = std::nullopt});
  Future<std::optional<std::string>> asking = askManager<ChannelAcceptedResponse>(std::move(message));
  const std::optional<std::string> refusal = co_await asking;
  // Both outcomes go out as one event, with success being the absence of a refusal. The request id
  // comes straight from the command held by this coroutine, so accepting needs no entry in
  // awaited_.
  publish(std::make_shared<coordinator::ChannelAcceptedEvent>(
      request->requestId,
      ChannelAcceptedEventFields{.walletId = request->walletId, .success = !refusal, .error = refusal}));
}

void ChannelP2PAdapter::handleRejectRequest(std::shared_ptr<const RejectChannelCommand> request) {
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  Future<void> queued = sequenced(std::nullopt, [weak, request] {
    if (auto self = weak.lock()) self->rejectRequest(*request);
  });
  runDetachedWork(request->channelId, std::move(queued));
}

// Tells the peer only when its request is still pending, but cleans up and publishes the event in
// either case, so rejecting an unknown channel is still answered.
void ChannelP2PAdapter::rejectRequest(const RejectChannelCommand& request) {
  if (auto it = pendingRequests_.find(request.channelId); it != pendingRequests_.end()) {
    // Copied, because the erase on the next line destroys the string it comes from.
    const std::string peer = it->second.peerId;
    pendingRequests_.erase(it);
    ValueMapBuilder payload;
    payload.set("channelId", Value(request.channelId));
    payload.set("reason", Value(request.reason));
    emitP2PMessage(peer, "channel_reject", std::move(payload).build());
  }
  cleanupChannel(request.channelId);
  publish(std::make_shared<coordinator::ChannelRejectedEvent>(request.requestId, ChannelRejectedEventFields{}));
}

void ChannelP2PAdapter::handleMakePayment(std::shared_ptr<const ChannelPayCommand> request) {
  // The payment is started directly and does not pass through sequenced, unlike opening and
  // accepting.
  runDetachedWork(request->channelId, makePayment(request));
}

Future<void> ChannelP2PAdapter::makePayment(std::shared_ptr<const ChannelPayCommand> request) {
  auto keepAlive = shared_from_this();
  const std::string channelId = request->channelId;
  // Registered before the ask, since the refusal path below takes the request id back out of this
  // list.
  awaiting(Request::pay, channelId, request->requestId, request->replyTimeout());
  auto message = std::make_shared<RecordPaymentMessage>(
      RecordPaymentMessageFields{.channelId = channelId,
                                 .walletId = request->walletId,
                                 .amountSats = BigInt(request->amountSats),
                                 .description = request->description});
  Future<std::optional<std::string>> asking = askManager<PaymentRecordedResponse>(std::move(message));
  const std::optional<std::string> refusal = co_await asking;
  // An accepted payment leaves its waiter in place; this method publishes nothing for it.
  if (!refusal) co_return;
  const std::string text = "Channel " + channelId + ": the payment was refused: " + *refusal;
  logger_.warning(text);
  // The wallet id comes from the command rather than from walletFor, so it does not depend on the
  // channel having a record here. The peer is not told of this refusal.
  publish(std::make_shared<ErrorEvent>(ErrorEventFields{.walletId = request->walletId,
                                                        .source = kLoggerName,
                                                        .error = text,
                                                        .requestId = answering(Request::pay, channelId)}));
}

void ChannelP2PAdapter::handleCloseChannel(std::shared_ptr<const CloseChannelCommand> request) {
  // The waiter has to be in the list before the manager is told, so that even a quick answer finds
  // it.
  awaiting(Request::close, request->channelId, request->requestId, request->replyTimeout());
  closeChannel(request->channelId, request->reason);
}

void ChannelP2PAdapter::handleExpireChannel(std::shared_ptr<const ExpireChannelCommand> request) {
  // The answer is handled in handleChannelExpiryAnswered, which takes this waiter. cleanupChannel
  // leaves expiry waiters alone, so the reply survives a clean-up in between.
  awaiting(Request::expire, request->channelId, request->requestId, request->replyTimeout());
  tellManager(std::make_shared<ExpireChannelMessage>(
      ExpireChannelMessageFields{.channelId = request->channelId,
                                 .observedBy = request->observedBy,
                                 .settlementOrRefundTxId = request->settlementOrRefundTxId}));
}

void ChannelP2PAdapter::handleClaimRefund(std::shared_ptr<const ClaimChannelRefundCommand> request) {
  // Taken again by handleChannelRefundClaimed. Like closes and expiries, it outlasts
  // cleanupChannel and goes by its own expiry when no answer comes.
  awaiting(Request::refund, request->channelId, request->requestId, request->replyTimeout());
  tellManager(std::make_shared<ClaimRefundMessage>(
      ClaimRefundMessageFields{.channelId = request->channelId, .refundTxHex = request->refundTxHex}));
}

// ---- the funding ----

Future<void> ChannelP2PAdapter::buildFunding(std::string walletId, std::string channelId, ClientChannelInfo client,
                                             std::string serverPubKey) {
  // The parameters are taken by value because the coroutine suspends while asking for the rate;
  // references to a caller's records could be gone by the time it resumes.
  auto keepAlive = shared_from_this();
  // Kept outside the try block so that the failure reply is built after the catch, in one place.
  std::optional<std::string> failure;
  try {
    if (!parts_.arcActor) throw StateError("ARC gave no rate");
    Future<runtime::MessagePtr> asking = parts_.arcActor->ask(std::make_shared<GetFeeRateMessage>(), kFeeRateAsk);
    const runtime::MessagePtr answer = co_await asking;
    const auto* quote = dynamic_cast<const FeeRateQuote*>(answer.get());
    // Three cases count as no rate: an answer of another type or none at all, a quote marked
    // unsuccessful, and a successful quote without a rate. After this check the rate can be
    // dereferenced below.
    if (quote == nullptr || !quote->success || !quote->rate) {
      throw StateError(quote != nullptr ? quote->error.value_or("ARC gave no rate") : "ARC gave no rate");
    }
    // The adapter may have been disposed of during the wait. keepAlive keeps the object in memory
    // but does not keep it active, so the flag is read again before anything is sent.
    if (disposed_) co_return;
    if (!parts_.walletManager) throw StateError("No wallet manager is running");
    // The channel id doubles as the correlation id, both here and in the failure reply below.
    auto command = std::make_shared<BuildFundingTransactionCommand>(
        walletId, BuildFundingTransactionFields{.correlationId = channelId,
                                                .channelId = channelId,
                                                .clientPubKey = client.clientPubKey,
                                                .serverPubKey = serverPubKey,
                                                .fundingAmountSats = client.fundingAmountSats,
                                                .changeAddress = client.clientAddress,
                                                .feeRate = *quote->rate});
    // The wallet manager is told, not asked: this coroutine ends without the funding, and the
    // answer is directed to replyAddress_.
    parts_.walletManager->tell(std::make_shared<WalletCommandMessage>(walletId, std::move(command)), replyAddress_);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure || disposed_) co_return;
  // A failure here is turned into the same reply that an unsuccessful build would give.
  // handleFundingTransactionBuilt then answers the open request and tells the peer, so there is no
  // second error path. With no ARC actor, for instance, the error reads "ARC's policy fee rate
  // could not be read (ARC gave no rate); no funding was built".
  FundingTransactionBuiltReplyFields fields;
  fields.walletId = walletId;
  fields.correlationId = channelId;
  fields.channelId = channelId;
  fields.fundingOutputIndex = -1;
  fields.success = false;
  fields.error = "ARC's policy fee rate could not be read (" + *failure + "); no funding was built";
  handleFundingTransactionBuilt(std::make_shared<FundingTransactionBuiltResponse>(std::move(fields)));
}

// ---- the manager's answers ----

void ChannelP2PAdapter::handleFundingTransactionBuilt(std::shared_ptr<const FundingTransactionBuiltResponse> answer) {
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  // The answer is captured by shared pointer so that it outlives this call, and the channel's
  // records are looked up only when the step runs, not when the answer arrives.
  Future<void> queued = sequenced(answer->channelId, [weak, answer] {
    if (auto self = weak.lock()) self->fundingTransactionBuilt(*answer);
  });
  runDetachedWork(answer->channelId, std::move(queued));
}

void ChannelP2PAdapter::fundingTransactionBuilt(const FundingTransactionBuiltResponse& answer) {
  const std::string& channelId = answer.channelId;
  auto client = clientChannels_.find(channelId);
  // Happens when the channel was cleaned up while the funding was being built. No refund is then
  // requested and nothing is published.
  if (client == clientChannels_.end()) {
    logger_.warning("No client info for channel " + channelId);
    return;
  }
  if (!answer.success) {
    reportFailure(channelId, "building the funding transaction", answer.error, Request::open, std::nullopt, true);
    return;
  }
  // Stored before the refund is requested, because the refund's answer does not supply these
  // values: refundTransactionBuilt reads them from this record to fill its message to the server.
  client->second.fundingTxId = answer.fundingTxId;
  client->second.fundingTxHex = answer.fundingTxHex;
  client->second.fundingOutputIndex = answer.fundingOutputIndex;
  const ClientChannelInfo& info = client->second;
  tellManager(std::make_shared<BuildRefundTransactionMessage>(
      BuildRefundTransactionMessageFields{.channelId = channelId,
                                          .walletId = info.walletId,
                                          .fundingTxId = answer.fundingTxId,
                                          .fundingOutputIndex = answer.fundingOutputIndex,
                                          .fundingAmountSats = BigInt(info.fundingAmountSats),
                                          .clientPubKey = info.clientPubKey,
                                          .clientAddress = info.clientAddress,
                                          .serverPubKey = info.serverPubKey.value_or(""),
                                          .lockTimeUnix = info.lockTimeUnix,
                                          .fundingTxHex = answer.fundingTxHex,
                                          .totalInputSats = answer.totalInputSats}));
}

void ChannelP2PAdapter::handleRefundTransactionBuilt(std::shared_ptr<const RefundTransactionBuiltResponse> answer) {
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  Future<void> queued = sequenced(answer->channelId, [weak, answer] {
    if (auto self = weak.lock()) self->refundTransactionBuilt(*answer);
  });
  runDetachedWork(answer->channelId, std::move(queued));
}

void ChannelP2PAdapter::refundTransactionBuilt(const RefundTransactionBuiltResponse& answer) {
  const std::string& channelId = answer.channelId;
  const auto client = clientChannels_.find(channelId);
  const auto peer = peers_.find(channelId);
  // Both records are needed: the client's for the funding details and the peers' for the address
  // to send to. A clean-up in the meantime removes both, and the step ends with a warning.
  if (client == clientChannels_.end() || peer == peers_.end()) {
    logger_.warning("No client info or peers for channel " + channelId);
    return;
  }
  if (!answer.success) {
    reportFailure(channelId, "building the refund transaction", answer.error, Request::open, std::nullopt, true);
    return;
  }
  // The server gets the refund to sign together with the funding details saved by
  // fundingTransactionBuilt.
  ValueMapBuilder payload;
  payload.set("channelId", Value(channelId));
  payload.set("refundTxHex", Value(answer.refundTxHex));
  payload.set("fundingTxId", Value(client->second.fundingTxId.value_or("")));
  payload.set("fundingOutputIndex", Value(client->second.fundingOutputIndex.value_or(0)));
  payload.set("fundingTxHex", Value(client->second.fundingTxHex.value_or("")));
  emitP2PMessage(peer->second.serverPeerId, "refund_sign_request", std::move(payload).build());
}

void ChannelP2PAdapter::handleRefundSignatureRecorded(std::shared_ptr<const RefundSignatureRecordedResponse> answer) {
  // A recorded signature needs nothing further from this handler; only a failure is queued, where
  // it answers the open request and tells the peer.
  if (answer->success) return;
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  Future<void> queued = sequenced(answer->channelId, [weak, answer] {
    if (auto self = weak.lock()) {
      self->reportFailure(answer->channelId, "recording the server refund signature", answer->error, Request::open,
                          std::nullopt, true);
    }
  });
  runDetachedWork(answer->channelId, std::move(queued));
}

void ChannelP2PAdapter::handleChannelOpenedResponse(std::shared_ptr<const ChannelOpenedResponse> answer) {
  // A success without a funding transaction id has nothing to announce. The check also makes the
  // dereference of fundingTxId in the queued step valid, since failures return before reaching it.
  if (answer->success && !answer->fundingTxId) return;
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  Future<void> queued = sequenced(answer->channelId, [weak, answer] {
    auto self = weak.lock();
    if (!self) return;
    const std::string& channelId = answer->channelId;
    if (!answer->success) {
      self->reportFailure(channelId, "opening the channel", answer->error, Request::open, std::nullopt, true);
      return;
    }
    // Only the server side announces the opening. The check runs inside the step, so a channel
    // cleaned up before its turn sends nothing.
    if (!self->serverChannels_.contains(channelId)) return;
    const std::optional<std::string> peer = self->counterpartyPeer(channelId);
    if (!peer) return;
    ValueMapBuilder payload;
    payload.set("channelId", Value(channelId));
    payload.set("fundingTxId", Value(*answer->fundingTxId));
    payload.set("fundingOutputIndex", Value(answer->fundingOutputIndex.value_or(0)));
    self->emitP2PMessage(*peer, "channel_opened", std::move(payload).build());
  });
  runDetachedWork(answer->channelId, std::move(queued));
}

void ChannelP2PAdapter::handleServerOpenRecorded(std::shared_ptr<const ServerOpenRecordedResponse> answer) {
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  Future<void> queued = sequenced(answer->channelId, [weak, answer] {
    auto self = weak.lock();
    if (!self) return;
    const std::string& channelId = answer->channelId;
    if (answer->success) {
      // The opening is settled on this side, so the message still held in the outbox for it can be
      // let go.
      self->openAnswered(channelId);
      return;
    }
    const std::string error = answer->error.value_or("unknown error");
    self->logger_.warning("Channel " + channelId + ": opening on the server's word failed: " + error);
    // Published directly instead of through reportFailure: the text says that the server did open
    // the channel, and no channel_error is sent to it. The oldest open request is still answered.
    self->publish(std::make_shared<ErrorEvent>(ErrorEventFields{
        .walletId = self->walletFor(channelId),
        .source = kLoggerName,
        .error = "Channel " + channelId + ": the server opened it, and opening it here failed: " + error,
        .requestId = self->answering(Request::open, channelId)}));
  });
  runDetachedWork(answer->channelId, std::move(queued));
}

void ChannelP2PAdapter::openAnswered(const std::string& channelId) {
  auto outbox = outboxes_.find(channelId);
  // Returns when there is no outbox or no opening held in it, so a repeated answer does not rearm
  // the channel a second time.
  if (outbox == outboxes_.end() || !outbox->second.open) return;
  // Cleared before rearm is called, so that rearm works on an outbox that no longer holds the
  // opening.
  outbox->second.open.reset();
  rearm(channelId, true);
}

void ChannelP2PAdapter::handleChannelOpenResent(std::shared_ptr<const ChannelOpenResentResponse> answer) {
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  Future<void> queued = sequenced(answer->channelId, [weak, answer] {
    if (auto self = weak.lock()) self->resendChannelOpen(*answer);
  });
  runDetachedWork(answer->channelId, std::move(queued));
}

void ChannelP2PAdapter::handlePaymentAcknowledged(std::shared_ptr<const PaymentAcknowledgedResponse> answer) {
  // A first-time success is not acted on here. What goes on is a failure, or a success marked as a
  // repeat, for which the acknowledgement is sent to the peer again.
  if (answer->success && !answer->repeat) return;
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  Future<void> queued = sequenced(answer->channelId, [weak, answer] {
    auto self = weak.lock();
    if (!self) return;
    const std::string& channelId = answer->channelId;
    if (!answer->success) {
      // No request kind is passed, so no local waiter is consumed. The sequence number goes along
      // instead: for a failed payment 7 the peer's channel_error carries 7.
      self->reportFailure(channelId, "acknowledging the payment", answer->error, std::nullopt, answer->sequenceNumber,
                          true);
      return;
    }
    const std::optional<std::string> peer = self->counterpartyPeer(channelId);
    if (!peer) return;
    ValueMapBuilder payload;
    payload.set("channelId", Value(channelId));
    payload.set("sequenceNumber", Value(answer->sequenceNumber));
    self->emitP2PMessage(*peer, "payment_ack", std::move(payload).build());
  });
  runDetachedWork(answer->channelId, std::move(queued));
}

void ChannelP2PAdapter::handleChannelCloseAnswered(std::shared_ptr<const ChannelClosedResponse> answer) {
  // A failure is reported at once, outside the channel's sequence, and the peer is not told, as
  // tellPeer is not passed.
  if (!answer->success) {
    reportFailure(answer->channelId, "closing the channel", answer->error, Request::close);
    return;
  }
  // A close that has just been carried out is not answered here, and its waiter stays. Only a
  // channel that was closed already is answered from this handler.
  if (!answer->alreadyClosed) return;
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  Future<void> queued = sequenced(answer->channelId, [weak, answer] {
    if (auto self = weak.lock()) self->closeAnsweredAlreadyClosed(*answer);
  });
  runDetachedWork(answer->channelId, std::move(queued));
}

void ChannelP2PAdapter::closeAnsweredAlreadyClosed(const ChannelClosedResponse& answer) {
  const std::string& channelId = answer.channelId;
  const std::optional<std::string> peer = counterpartyPeer(channelId);
  // Only the server side passes the settlement on, and only with a known peer and a non-empty
  // transaction. The optional is tested before it is dereferenced. When a condition fails, the
  // local request below is still answered.
  if (serverChannels_.contains(channelId) && peer && answer.settlementTxHex && !answer.settlementTxHex->empty()) {
    ValueMapBuilder payload;
    payload.set("channelId", Value(channelId));
    payload.set("settlementTxId", Value(answer.settlementTxId.value_or("")));
    payload.set("settlementTxHex", Value(*answer.settlementTxHex));
    emitP2PMessage(*peer, "channel_closed", std::move(payload).build());
  }
  // The event is published only when someone waits for a close. answering() removes that waiter,
  // so a second answer publishes nothing unless another close request is waiting.
  if (std::optional<std::string> requestId = answering(Request::close, channelId)) {
    publish(std::make_shared<coordinator::ChannelClosedEvent>(
        requestId, ChannelClosedEventFields{.walletId = walletFor(channelId), .channelId = channelId}));
  }
}

void ChannelP2PAdapter::handleChannelExpiryAnswered(std::shared_ptr<const ChannelExpiredResponse> answer) {
  const std::string& channelId = answer->channelId;
  if (!answer->success) {
    logger_.warning("Channel " + channelId + ": recording the expiry failed: " + answer->error.value_or("unknown error"));
  }
  // Success and failure share this event, so a failed expiry raises no separate ErrorEvent. Unlike
  // the close above, it is published even when nobody waits; the request id is then empty.
  publish(std::make_shared<coordinator::ChannelExpiredEvent>(
      answering(Request::expire, channelId),
      ChannelExpiredEventFields{.walletId = walletFor(channelId), .success = answer->success, .error = answer->error}));
}

void ChannelP2PAdapter::handleChannelRefundClaimed(std::shared_ptr<const ChannelRefundClaimedResponse> answer) {
  const std::string& channelId = answer->channelId;
  if (!answer->success) {
    logger_.warning("Channel " + channelId + ": claiming the refund failed: " + answer->error.value_or("unknown error"));
  }
  // Follows the same pattern as the expiry: one event for either outcome, published with or
  // without a waiter, and carrying the refund's transaction id as the manager gave it.
  publish(std::make_shared<ChannelRefundClaimedEvent>(
      answering(Request::refund, channelId),
      ChannelRefundClaimedEventFields{.walletId = walletFor(channelId),
                                      .txid = answer->refundTxId,
                                      .success = answer->success,
                                      .error = answer->error}));
}

}  // namespace qm::wallet::coordinator
