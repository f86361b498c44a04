/*
 * Receives the counterparty's peer messages for payment channels, checks who sent them and turns
 * them into channel-manager messages and coordinator events. A message passes through
 * handleP2PMessage, then sequenced, which runs it at once or queues it behind a journal restore,
 * then fromCounterparty, and last dispatchP2PMessage, which picks the handler by type. The
 * handlers share in-memory maps keyed by channel id: the client and server records, the known
 * peers, the pending requests, the outboxes and the unconfirmed payments. A handler that throws
 * fails the returned future when its work ran at once, while queued work only logs the failure.
 * attach has to come before any work whose events or manager answers matter.
 */
#include "wallet/actors/channel_p2p_adapter.h"

#include <exception>
#include <utility>
#include <vector>

#include "platform/log/errors.h"
#include "wallet/actors/channel_p2p_adapter_detail.h"
#include "wallet/actors/payment_channel_messages.h"
#include "wallet/core/channel_events.h"

namespace qm::wallet::coordinator {

using channel_p2p_adapter_detail::optionalInt;
using channel_p2p_adapter_detail::optionalText;
using channel_p2p_adapter_detail::requiredInt;
using channel_p2p_adapter_detail::requiredText;

// queueTail_ starts as a finished future, so the first queued work has a predecessor to await like
// every later one. Either stream may be absent, and then its subscription stays empty.
ChannelP2PAdapter::ChannelP2PAdapter(ChannelP2PAdapterParts parts)
    : parts_(std::move(parts)), logger_(Logger::get(kLoggerName)), queueTail_(makeReadyFuture()) {
  // The subscriptions end in dispose or with the adapter, so `this` stays
  // valid for every delivery.
  if (parts_.channelEvents) {
    liveSubscription_.emplace(parts_.channelEvents->listen([this](const runtime::EventPtr& e) { handleEvent(e); }));
  }
  if (parts_.replayedChannelEvents) {
    replayedSubscription_.emplace(
        parts_.replayedChannelEvents->listen([this](const runtime::EventPtr& e) { handleReplayed(e); }));
  }
}

// runQueued holds a shared reference to the adapter, so destruction cannot happen while queued
// work is still suspended.
ChannelP2PAdapter::~ChannelP2PAdapter() { dispose(); }

// Until this runs, publish drops its events silently and tellManager passes a null reply address.
void ChannelP2PAdapter::attach(runtime::ActorRefPtr coordinator, std::function<void(CoordinatorEventPtr)> publish) {
  replyAddress_ = std::move(coordinator);
  publish_ = std::move(publish);
}

bool ChannelP2PAdapter::handles(const std::string&) const { return true; }

void ChannelP2PAdapter::publish(CoordinatorEventPtr event) {
  if (publish_) publish_(std::move(event));
}

// An outgoing peer message leaves as a coordinator event. Nothing is sent from here, so without a
// publisher the message is lost.
void ChannelP2PAdapter::emitP2PMessage(const std::string& peerId, const std::string& messageType, ValueMap payload) {
  publish(std::make_shared<P2PMessageToSendEvent>(
      P2PMessageToSendEventFields{.peerId = peerId, .messageType = messageType, .payload = std::move(payload)}));
}

// Throws StateError when there is no manager, which makes the calling handler fail. Handlers that
// change records after this call therefore leave them untouched on that failure. Pass false for
// `withReplyAddress` when the adapter does not handle the answer.
void ChannelP2PAdapter::tellManager(runtime::MessagePtr message, bool withReplyAddress) {
  if (!parts_.channelManager) throw StateError("No channel manager is running");
  parts_.channelManager->tell(std::move(message), withReplyAddress ? replyAddress_ : nullptr);
}

// A pending request or a peers_ entry alone does not make a channel known. Only a client or server
// record does, and that decides whether sequenced may skip the restore.
bool ChannelP2PAdapter::knows(const std::string& channelId) const {
  return clientChannels_.contains(channelId) || serverChannels_.contains(channelId);
}

// Gives the one peer whose messages are believed for this channel, or nothing if none is on
// record. The role decides which sources count: a served channel looks for its client's id in
// three places, an own client channel only for the server's id in peers_, and a channel with
// neither record only at its pending request.
std::optional<std::string> ChannelP2PAdapter::counterpartyPeer(const std::string& channelId) const {
  std::vector<std::string> candidates;
  const auto peer = peers_.find(channelId);
  const auto pending = pendingRequests_.find(channelId);
  if (const auto server = serverChannels_.find(channelId); server != serverChannels_.end()) {
    candidates.push_back(server->second.clientPeerId);
    if (peer != peers_.end()) candidates.push_back(peer->second.clientPeerId);
    if (pending != pendingRequests_.end()) candidates.push_back(pending->second.peerId);
  } else if (clientChannels_.contains(channelId)) {
    if (peer != peers_.end()) candidates.push_back(peer->second.serverPeerId);
  } else if (pending != pendingRequests_.end()) {
    candidates.push_back(pending->second.peerId);
  }
  // Empty ids count as missing, because a PeerInfo can have just one side filled in:
  // handleChannelAccept stores an empty clientPeerId. The first non-empty candidate wins, so the
  // server record takes precedence over peers_ and the pending request.
  for (const std::string& candidate : candidates) {
    if (!candidate.empty()) return candidate;
  }
  return std::nullopt;
}

// The client record is looked at before the server record. An unknown channel gets the fallback
// wallet, which is an empty string until setFallbackWallet is called.
std::string ChannelP2PAdapter::walletFor(const std::string& channelId) const {
  if (const auto client = clientChannels_.find(channelId); client != clientChannels_.end()) {
    return client->second.walletId;
  }
  if (const auto server = serverChannels_.find(channelId); server != serverChannels_.end()) {
    return server->second.walletId;
  }
  return fallbackWalletId_;
}

std::size_t ChannelP2PAdapter::unconfirmedPayments(const std::string& channelId) const {
  const auto it = unconfirmed_.find(channelId);
  return it == unconfirmed_.end() ? 0 : it->second.size();
}

// ---- receiving ----

Future<void> ChannelP2PAdapter::handleP2PMessage(std::string senderPeerId, std::string messageType, ValueMap payload) {
  logger_.fine("Received P2P message: " + messageType + " from " + senderPeerId);
  // Any message shows that its sender is reachable, so the held-back outboxes restart here, before
  // the message is queued or its claim to a channel is checked.
  handlePeerReachable(senderPeerId);
  const Value* id = payload.find("channelId");
  std::optional<std::string> key;
  // A channel_request gets no key, so it never causes a journal restore; it still waits its turn
  // when the queue is busy. An id that is missing or not text also leaves the key empty, and
  // fromCounterparty deals with that case.
  if (id != nullptr && id->isText() && messageType != "channel_request") key = id->asText();
  const std::weak_ptr<ChannelP2PAdapter> weak = weak_from_this();
  // The work owns copies of the sender, type and payload because it may run long after this call
  // returns. The channel id is looked up again in the copied payload, since `id` points into the
  // caller's one. The counterparty check also belongs inside the work: for an unknown channel the
  // records it compares with exist only after the restore.
  return sequenced(std::move(key), [weak, senderPeerId, messageType, payload] {
    auto self = weak.lock();
    if (!self) return;
    if (self->fromCounterparty(senderPeerId, messageType, payload.find("channelId"))) {
      self->dispatchP2PMessage(senderPeerId, messageType, payload);
    }
  });
}

void ChannelP2PAdapter::handlePeerReachable(const std::string& peerId) {
  // The ids are collected first and each outbox is looked up again afterwards, so no iterator into
  // outboxes_ is held across resend.
  std::vector<std::string> waiting;
  for (const auto& [channelId, outbox] : outboxes_) {
    if (outbox.waitingForPeer && outbox.peerId == peerId) waiting.push_back(channelId);
  }
  for (const std::string& channelId : waiting) {
    auto it = outboxes_.find(channelId);
    if (it == outboxes_.end()) continue;
    it->second.waitingForPeer = false;
    // The wait starts again from the shortest interval, so a peer that was away for long is not
    // left with the delay its silence had built up.
    it->second.interval = resendAfter();
    logger_.info("Channel " + channelId + ": " + peerId + " is back; resending");
    resend(channelId);
  }
}

// ---- ordering ----

Future<void> ChannelP2PAdapter::sequenced(std::optional<std::string> channelId, Work work) {
  // Work may run at once only if nothing is queued, otherwise it would overtake earlier work. For
  // example, message A for an unknown channel makes the count 1 and waits for its restore; message
  // B for a known channel arriving meanwhile sees 1, is queued too and runs after A.
  if (queueCount_ == 0 && (!channelId || knows(*channelId))) {
    try {
      work();
    } catch (...) {
      return makeFailedFuture<void>(std::current_exception());
    }
    return makeReadyFuture();
  }
  ++queueCount_;
  queueTail_ = runQueued(queueTail_, std::move(channelId), std::move(work));
  // The caller gets a finished future although the work is still waiting, so a later failure shows
  // up only in the log.
  return makeReadyFuture();
}

// One link of the queue: it waits for the previous link, restores the channel if needed, runs the
// work and lowers the count. The arguments are taken by value because the coroutine outlives the
// call that started it.
Future<void> ChannelP2PAdapter::runQueued(Future<void> previous, std::optional<std::string> channelId, Work work) {
  auto keepAlive = shared_from_this();
  try {
    co_await previous;
  } catch (...) {
  }
  std::optional<std::string> failure;
  try {
    if (!disposed_) {
      // Asked only now, not when the work was queued, because an earlier link may have restored or
      // created the channel in the meantime. If the restore finds nothing the work still runs, and
      // the handlers have to cope with an unknown channel.
      if (channelId && !knows(*channelId)) {
        Future<void> restoring = restore(*channelId);
        co_await restoring;
      }
      // dispose may have been called while the restore was suspended, so the flag is checked a
      // second time.
      if (!disposed_) work();
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) logger_.warning("Channel " + channelId.value_or("") + " work failed: " + *failure, *failure);
  // Lowered after the work has ended, so anything arriving during the restore still sees a busy
  // queue and lines up.
  --queueCount_;
}

// ---- the counterparty check ----

bool ChannelP2PAdapter::fromCounterparty(const std::string& sender, const std::string& type, const Value* id) {
  // Without a usable channel id there is no counterparty to compare with. Only channel_error may
  // come that way, since it can report a failure that belongs to no channel.
  if (id == nullptr || !id->isText()) return type == "channel_error";
  const std::string& channelId = id->asText();
  // A request for a channel id that is new here is accepted from any peer, as this is how a
  // counterparty first becomes known. Once a request is pending, a further one with the same id
  // must come from the same peer.
  if (type == "channel_request" && !clientChannels_.contains(channelId) && !serverChannels_.contains(channelId) &&
      !peers_.contains(channelId) && !pendingRequests_.contains(channelId)) {
    return true;
  }
  std::optional<std::string> expected;
  const bool clientSends = type == "refund_sign_request" || type == "channel_open" || type == "payment_update";
  const bool serverSends = type == "channel_accept" || type == "channel_reject" || type == "refund_signed" ||
                           type == "channel_opened" || type == "payment_ack";
  // A message type that belongs to this side's own role is refused whoever sends it. For example,
  // payment_ack is what a server sends, so on a channel served here it is refused even from the
  // channel's client.
  if ((clientChannels_.contains(channelId) && clientSends) || (serverChannels_.contains(channelId) && serverSends)) {
    expected = std::nullopt;
  } else {
    expected = counterpartyPeer(channelId);
  }
  if (expected && *expected == sender) return true;
  const std::string why =
      expected ? "its counterparty is " + *expected : "this side has no counterparty on record who sends it";
  logger_.warning("Refused " + type + " for channel " + channelId + " from " + sender + ": " + why);
  return false;
}

// ---- dispatch ----

void ChannelP2PAdapter::dispatchP2PMessage(const std::string& sender, const std::string& type,
                                           const ValueMap& payload) {
  // Only the request and the acceptance are given the sender, because their handlers put that peer
  // id on record. The other handlers rely on the check already made by fromCounterparty.
  if (type == "channel_request") {
    handleChannelRequest(sender, payload);
  } else if (type == "channel_accept") {
    handleChannelAccept(sender, payload);
  } else if (type == "channel_reject") {
    handleChannelReject(payload);
  } else if (type == "refund_sign_request") {
    handleRefundSignRequest(payload);
  } else if (type == "refund_signed") {
    handleRefundSigned(payload);
  } else if (type == "channel_open") {
    handleChannelOpen(payload);
  } else if (type == "channel_opened") {
    handleChannelOpenedByServer(payload);
  } else if (type == "payment_update") {
    handlePaymentUpdate(payload);
  } else if (type == "payment_ack") {
    handlePaymentAck(payload);
  } else if (type == "channel_close") {
    handleChannelClose(payload);
  } else if (type == "channel_closed") {
    handleChannelClosed(payload);
  } else if (type == "channel_error") {
    handleChannelError(payload);
  } else {
    logger_.warning("Unknown P2P message type: " + type);
  }
}

void ChannelP2PAdapter::handleChannelRequest(const std::string& sender, const ValueMap& payload) {
  const std::string channelId = requiredText(payload, "channelId");
  // The complete request is read before any map is touched, so a missing or mistyped key throws
  // without leaving a half-recorded request.
  PendingRequest request{.peerId = sender,
                         .clientPubKey = requiredText(payload, "clientPubKey"),
                         .clientAddress = requiredText(payload, "clientAddress"),
                         .fundingAmountSats = requiredInt(payload, "fundingAmountSats"),
                         .lockTimeUnix = requiredInt(payload, "lockTimeUnix"),
                         .context = optionalText(payload, "context")};
  // The transport may deliver a request twice. Announcing the repeat would ask
  // the user again about a request already shown, or about a channel already
  // taken up, whose acceptance could then only fail.
  if (clientChannels_.contains(channelId) || serverChannels_.contains(channelId) || peers_.contains(channelId)) {
    logger_.fine("Channel " + channelId + ": channel_request from " + sender +
                 " dropped; the channel is already taken up");
    return;
  }
  // Only an identical repeat is dropped. If the same peer sends the id again with other terms, say
  // 6000 sats instead of 5000, the comparison fails, the pending entry is replaced and the request
  // is announced again, so an answer applies to the latest terms.
  if (const auto pending = pendingRequests_.find(channelId);
      pending != pendingRequests_.end() && pending->second == request) {
    logger_.fine("Channel " + channelId + ": channel_request from " + sender +
                 " dropped; the same request is already waiting for an answer");
    return;
  }
  pendingRequests_[channelId] = request;
  publish(std::make_shared<ChannelRequestReceivedEvent>(
      ChannelRequestReceivedEventFields{.channelId = channelId,
                                        .clientPeerId = sender,
                                        .clientPubKey = request.clientPubKey,
                                        .clientAddress = request.clientAddress,
                                        .fundingAmountSats = request.fundingAmountSats,
                                        .lockTimeUnix = request.lockTimeUnix,
                                        .context = request.context}));
}

void ChannelP2PAdapter::handleChannelAccept(const std::string& sender, const ValueMap& payload) {
  const std::string channelId = requiredText(payload, "channelId");
  const std::string serverPubKey = requiredText(payload, "serverPubKey");
  const std::string serverAddress = requiredText(payload, "serverAddress");
  const std::int64_t derivationIndex = requiredInt(payload, "derivationIndex");
  auto client = clientChannels_.find(channelId);
  if (client == clientChannels_.end()) {
    logger_.warning("Received channel_accept for unknown channel: " + channelId);
    return;
  }
  if (client->second.serverPubKey) {
    // A repeat (the transport delivered it twice, or it came late): the
    // acceptance is recorded and the funding under way, and a second build
    // would find the wallet's coins reserved by the first and fail the
    // opening.
    logger_.fine("Channel " + channelId + ": channel_accept repeated; the acceptance is already recorded");
    return;
  }
  // The sender already passed the counterparty check, so this keeps the server's id on record for
  // the messages that follow.
  peers_[channelId] = PeerInfo{.clientPeerId = "", .serverPeerId = sender};
  // The manager is told before the client record changes. If this throws, serverPubKey is still
  // unset and a repeated channel_accept is processed instead of being dropped as already recorded.
  tellManager(std::make_shared<RecordServerAcceptanceMessage>(RecordServerAcceptanceMessageFields{
                  .channelId = channelId, .serverPubKey = serverPubKey, .serverAddress = serverAddress}),
              false);
  // The copy is taken before the server's values go in, so buildFunding receives the record as it
  // was and the server's key as a separate argument. It also keeps the funding work independent of
  // later changes to the map entry.
  const ClientChannelInfo before = client->second;
  client->second.serverPubKey = serverPubKey;
  client->second.serverAddress = serverAddress;
  client->second.serverDerivationIndex = derivationIndex;
  runDetachedWork(channelId, buildFunding(before.walletId, channelId, before, serverPubKey));
}

void ChannelP2PAdapter::handleChannelReject(const ValueMap& payload) {
  const std::string channelId = requiredText(payload, "channelId");
  const std::string reason = optionalText(payload, "reason").value_or("Rejected by peer");
  // The waiting opening is taken before the clean-up drops its channel's waits.
  const std::optional<std::string> requestId = answering(Request::open, channelId);
  cleanupChannel(channelId);
  publish(std::make_shared<ErrorEvent>(ErrorEventFields{.source = kLoggerName,
                                                        .error = "Channel " + channelId + " rejected: " + reason,
                                                        .requestId = requestId}));
}

void ChannelP2PAdapter::handleRefundSignRequest(const ValueMap& payload) {
  const std::string channelId = requiredText(payload, "channelId");
  SignRefundTransactionMessageFields fields{.channelId = channelId,
                                            .walletId = std::nullopt,
                                            .refundTxHex = requiredText(payload, "refundTxHex"),
                                            .fundingTxId = requiredText(payload, "fundingTxId"),
                                            .fundingOutputIndex = requiredInt(payload, "fundingOutputIndex"),
                                            .fundingTxHex = requiredText(payload, "fundingTxHex")};
  // The wallet comes from this side's own server record, never from the payload, and is filled in
  // only once the channel proves to be served here.
  const auto server = serverChannels_.find(channelId);
  if (server == serverChannels_.end()) {
    logger_.warning("Received refund_sign_request for unknown channel: " + channelId);
    return;
  }
  fields.walletId = server->second.walletId;
  tellManager(std::make_shared<SignRefundTransactionMessage>(std::move(fields)), false);
}

void ChannelP2PAdapter::handleRefundSigned(const ValueMap& payload) {
  tellManager(std::make_shared<RecordRefundSignatureMessage>(RecordRefundSignatureMessageFields{
      .channelId = requiredText(payload, "channelId"), .serverSignatureHex = requiredText(payload, "serverSignatureHex")}));
}

void ChannelP2PAdapter::handleChannelOpen(const ValueMap& payload) {
  tellManager(std::make_shared<OpenChannelMessage>(
      OpenChannelMessageFields{.channelId = requiredText(payload, "channelId"),
                               .fundingTxId = requiredText(payload, "fundingTxId"),
                               .fundingOutputIndex = requiredInt(payload, "fundingOutputIndex"),
                               .fundingTxHex = requiredText(payload, "fundingTxHex"),
                               .fundingBeefHex = optionalText(payload, "fundingBeef")}));
}

void ChannelP2PAdapter::handleChannelOpenedByServer(const ValueMap& payload) {
  tellManager(std::make_shared<RecordServerOpenedMessage>(
      RecordServerOpenedMessageFields{.channelId = requiredText(payload, "channelId"),
                                      .fundingTxId = requiredText(payload, "fundingTxId"),
                                      .fundingOutputIndex = requiredInt(payload, "fundingOutputIndex")}));
}

void ChannelP2PAdapter::handlePaymentUpdate(const ValueMap& payload) {
  const std::string channelId = requiredText(payload, "channelId");
  const std::int64_t amount = requiredInt(payload, "amountSats");
  const std::int64_t serverBalance = requiredInt(payload, "proposedServerBalance");
  // walletFor names the wallet that is to acknowledge the payment, which is the fallback wallet if
  // the channel has no record.
  tellManager(std::make_shared<AcknowledgePaymentMessage>(
      AcknowledgePaymentMessageFields{.channelId = channelId,
                                      .walletId = walletFor(channelId),
                                      .amountSats = BigInt(amount),
                                      .paymentTxHex = requiredText(payload, "paymentTxHex"),
                                      .clientSignatureHex = requiredText(payload, "clientSignatureHex"),
                                      .proposedSequence = requiredInt(payload, "proposedSequence"),
                                      .proposedClientBalance = BigInt(requiredInt(payload, "proposedClientBalance")),
                                      .proposedServerBalance = BigInt(serverBalance),
                                      .closing = amount == 0 && serverBalance == 0}));
}

void ChannelP2PAdapter::handlePaymentAck(const ValueMap& payload) {
  const std::string channelId = requiredText(payload, "channelId");
  const std::int64_t sequence = requiredInt(payload, "sequenceNumber");
  logger_.fine("Payment acknowledged for channel " + channelId + ", sequence " + std::to_string(sequence));
  // An acknowledgement covers its own sequence number and all lower ones. With payment 7 in the
  // outbox, an acknowledgement of 7 or 9 ends its resending; one of 6 leaves it there, because 7
  // is still unanswered. An open or close message in the same outbox is not touched.
  if (auto outbox = outboxes_.find(channelId);
      outbox != outboxes_.end() && outbox->second.payment && outbox->second.paymentSequence <= sequence) {
    outbox->second.payment.reset();
    outbox->second.paymentSequence = 0;
    rearm(channelId, true);
  }
  confirmUpTo(channelId, sequence);
}

void ChannelP2PAdapter::handleChannelClose(const ValueMap& payload) {
  const std::string channelId = requiredText(payload, "channelId");
  const Value* reasonValue = payload.find("reason");
  // The reason is checked before the nested payment is forwarded, so a message with a mistyped
  // reason is refused as a whole and not half carried out.
  if (reasonValue != nullptr && !reasonValue->isNull() && !reasonValue->isText()) {
    throw ArgumentError("the message needs \"reason\" as text");
  }
  const Value* payment = payload.find("payment");
  // The last payment is handed to the manager before the close. It is taken only on a channel
  // served here, and a payment that is not a map is ignored. If the map lacks a required key,
  // handlePaymentUpdate throws and the close is not passed on either.
  if (serverChannels_.contains(channelId) && payment != nullptr && payment->isMap()) {
    // The payment counts only for the channel the close names, whatever id
    // the nested map carries.
    ValueMapBuilder copy(payment->asMap());
    copy.set("channelId", Value(channelId));
    handlePaymentUpdate(std::move(copy).build());
  }
  tellManager(std::make_shared<CloseChannelMessage>(
      CloseChannelMessageFields{.channelId = channelId, .reason = optionalText(payload, "reason").value_or("")}));
}

void ChannelP2PAdapter::handleChannelClosed(const ValueMap& payload) {
  const std::string channelId = requiredText(payload, "channelId");
  // The peer has answered, so resending ends even when the message brings no settlement to record.
  stopResending(channelId);
  const std::optional<std::string> settlement = optionalText(payload, "settlementTxHex");
  if (settlement && !settlement->empty()) {
    tellManager(std::make_shared<RecordSettlementMessage>(
        RecordSettlementMessageFields{.channelId = channelId, .settlementTxHex = *settlement}));
  } else {
    logger_.warning("channel_closed for " + channelId +
                    " carries no settlement: nothing is recorded and the channel is not closed on this side");
  }
}

void ChannelP2PAdapter::handleChannelError(const ValueMap& payload) {
  const Value* idValue = payload.find("channelId");
  const Value* errorValue = payload.find("error");
  // A missing or null field is acceptable in an error report, but one of another type makes the
  // whole message fail.
  if (idValue != nullptr && !idValue->isNull() && !idValue->isText()) {
    throw ArgumentError("the message needs \"channelId\" as text");
  }
  if (errorValue != nullptr && !errorValue->isNull() && !errorValue->isText()) {
    throw ArgumentError("the message needs \"error\" as text");
  }
  const std::optional<std::string> channelId = optionalText(payload, "channelId");
  const std::string error = optionalText(payload, "error").value_or("Unknown channel error");
  const std::optional<std::int64_t> sequence = optionalInt(payload, "sequenceNumber");
  // An error with a sequence number may be the refusal of one payment. If refusedPayment finds
  // that payment, it has dealt with the report and no general error follows.
  if (channelId && sequence && refusedPayment(*channelId, *sequence, error)) return;
  ErrorEventFields fields{.source = kLoggerName};
  if (channelId) {
    fields.error = "Channel error (" + *channelId + "): " + error;
    // A channel error also answers a waiting opening of that channel, so the request that asked
    // for it fails now and does not run into its time-out.
    fields.requestId = answering(Request::open, *channelId);
  } else {
    fields.error = "Channel error: " + error;
  }
  publish(std::make_shared<ErrorEvent>(std::move(fields)));
}

// Returns true when the error belongs to a payment still listed as unconfirmed, which tells
// handleChannelError to publish nothing more. Dropping the payment from the outbox does not count
// by itself: with no unconfirmed entry the result is false and the general error is published.
bool ChannelP2PAdapter::refusedPayment(const std::string& channelId, std::int64_t sequenceNumber,
                                       const std::string& error) {
  if (auto outbox = outboxes_.find(channelId);
      outbox != outboxes_.end() && outbox->second.payment && outbox->second.paymentSequence == sequenceNumber) {
    outbox->second.payment.reset();
    outbox->second.paymentSequence = 0;
    rearm(channelId);
  }
  auto channel = unconfirmed_.find(channelId);
  if (channel == unconfirmed_.end()) return false;
  auto entry = channel->second.find(sequenceNumber);
  if (entry == channel->second.end()) return false;
  // The entry is moved out first because erasing it invalidates the reference, while its timer,
  // amount and request id are still needed below.
  Unconfirmed taken = std::move(entry->second);
  channel->second.erase(entry);
  if (channel->second.empty()) unconfirmed_.erase(channel);
  if (taken.timer) taken.timer->cancel();
  // The request behind this payment has already had its answer, so a second error is not
  // published. The refusal still counts as handled.
  if (taken.answered) return true;
  publish(std::make_shared<ErrorEvent>(
      ErrorEventFields{.walletId = walletFor(channelId),
                       .source = kLoggerName,
                       .error = "Channel " + channelId + ": the server refused the payment of " +
                                std::to_string(taken.amountSats) + " sats: " + error,
                       .requestId = taken.requestId}));
  return true;
}

// Confirms every waiting payment up to and including the given number and publishes one event for
// each. With 5, 6 and 8 waiting, a call with 6 confirms 5 and 6 and leaves 8.
void ChannelP2PAdapter::confirmUpTo(const std::string& channelId, std::int64_t sequenceNumber) {
  auto channel = unconfirmed_.find(channelId);
  if (channel == unconfirmed_.end()) return;
  const std::string walletId = walletFor(channelId);
  std::vector<std::pair<std::int64_t, Unconfirmed>> confirmed;
  // The map is ordered by sequence number, so the loop can stop at the first higher one, and the
  // events go out in ascending order.
  for (auto it = channel->second.begin(); it != channel->second.end() && it->first <= sequenceNumber;) {
    confirmed.emplace_back(it->first, std::move(it->second));
    it = channel->second.erase(it);
  }
  if (channel->second.empty()) unconfirmed_.erase(channel);
  // Events are published only after the entries have left the map, so a publisher that calls back
  // into the adapter finds these payments already settled and no iterator is at risk.
  for (auto& [sequence, entry] : confirmed) {
    if (entry.timer) entry.timer->cancel();
    publish(std::make_shared<ChannelPaymentEvent>(
        entry.answered ? std::nullopt : entry.requestId,
        ChannelPaymentEventFields{.walletId = walletId,
                                  .channelId = channelId,
                                  .amountSats = entry.amountSats,
                                  .sequenceNumber = sequence,
                                  .newClientBalanceSats = entry.clientBalanceSats,
                                  .newServerBalanceSats = entry.serverBalanceSats}));
  }
}

}  // namespace qm::wallet::coordinator
