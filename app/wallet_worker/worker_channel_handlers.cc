// The worker's payment-channel work: the channel commands of the
// user-interface side told to the library, the channel messages relayed in
// both directions and observed, the per-channel tracks, the ordered queue of
// channel events, and accepting a request, settling and claiming a refund.

#include "app/wallet_worker/worker_payment_handlers.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/wallet_worker/channel_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/worker_channel_track.h"
#include "app/wallet_worker/worker_payment_inputs.h"
#include "platform/bitcoin/transaction.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/storage/payment_channel_entity.h"

namespace qm::app::worker {
namespace lib = wallet::coordinator;
namespace {

// One day, 24 * 60 * 60 = 86400 seconds. It applies only when the open command carries no duration
// of its own; a duration that is given passes through unchanged, with no range check here.
constexpr std::int64_t kDefaultChannelSeconds = 86400;
// The longest wait for the library's reply to a settlement or a refund claim. When it runs out,
// the awaited future fails, and the failure reaches the user-interface side as a WalletErrorEvent,
// like any other failure of those two handlers.
const Duration kChannelBroadcastTimeout = Duration::seconds(180);

// A payload text: none when absent or null; TypeError for another kind.
std::optional<std::string> channelPayloadText(const ValueMap& payload, std::string_view key) {
  // A missing key and an explicit null give the same result, so callers handle one "not there"
  // case. An empty text is still a text and is returned as such.
  const Value* v = payload.find(key);
  if (v == nullptr || v->isNull()) return std::nullopt;
  // Where this error surfaces depends on the caller. Thrown while a message is being observed, it
  // goes to whoever dispatched the message; thrown inside a queued step, it ends that step only,
  // and the queue goes on with the next one.
  if (!v->isText()) throw TypeError("channel payload \"" + std::string(key) + "\" must be text, got " +
                                    std::string(kindName(v->kind())));
  return v->asText();
}

// A payload whole number: `fallback` when absent or null; TypeError for
// another kind.
std::int64_t channelPayloadInt(const ValueMap& payload, std::string_view key, std::int64_t fallback) {
  // The fallback covers absence only, never a wrong kind: a missing amount with fallback 0 gives
  // 0, while an amount sent as the text "lots" throws.
  const Value* v = payload.find(key);
  if (v == nullptr || v->isNull()) return fallback;
  if (!v->isInt()) throw TypeError("channel payload \"" + std::string(key) + "\" must be a whole number, got " +
                                   std::string(kindName(v->kind())));
  return v->asInt();
}

}  // namespace

// ---- commands of the user-interface side ----

void PaymentHandlers::openChannel(WalletCoordinatorActor& actor, std::shared_ptr<const OpenChannelCommand> message) {
  // Holding a shared pointer keeps the actor alive for as long as the method, or a queued step
  // that copies the pointer, needs it. The actor must therefore already be owned by a shared_ptr,
  // or shared_from_this throws.
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  // No track is made here. The client's track appears later, when the library sends out its
  // channel_request and observeOutgoingChannelMessage sees it, because this command does not yet
  // have a channel id.
  self->library_->tell(std::make_shared<const lib::OpenChannelCommand>(lib::OpenChannelCommandFields{
      .walletId = message->walletId,
      .serverPeerId = message->serverPeerId,
      .fundingAmountSats = message->fundingAmountSats,
      .durationSeconds = message->durationSeconds.value_or(kDefaultChannelSeconds),
      .context = message->context,
  }));
}

// Tells the library to pay and does not wait. The outcome comes back as a ChannelPaymentEvent, and
// onChannelPayment then updates the balances and reports the payment.
void PaymentHandlers::makeChannelPayment(WalletCoordinatorActor& actor, std::shared_ptr<const MakeChannelPaymentCommand> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  // A payment spends from the channel's own wallet, whichever wallet is active.
  self->library_->tell(std::make_shared<const lib::ChannelPayCommand>(lib::ChannelPayCommandFields{
      .channelId = message->channelId,
      .walletId = channelWalletId(*self, message->channelId),
      .amountSats = message->amountSats,
      .description = message->description.value_or(""),
  }));
}

// Only passes the wish to close on. The track moves to "closing" when a channel_close message is
// observed, and to "closed" when the library reports ChannelClosedEvent, so no state is changed
// here.
void PaymentHandlers::closeChannel(WalletCoordinatorActor& actor, std::shared_ptr<const CloseChannelCommand> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  self->library_->tell(std::make_shared<const lib::CloseChannelCommand>(
      lib::CloseChannelCommandFields{.channelId = message->channelId, .reason = message->reason.value_or("")}));
}

// Reports to the library that a channel's end has been observed. The track is left as it is; it
// changes only through the events that the library sends back.
void PaymentHandlers::expireChannel(WalletCoordinatorActor& actor, std::shared_ptr<const ExpireChannelCommand> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  self->library_->tell(std::make_shared<const lib::ExpireChannelCommand>(lib::ExpireChannelCommandFields{
      .channelId = message->channelId,
      .observedBy = message->observedBy,
      .settlementOrRefundTxId = message->settlementOrRefundTxId.value_or(""),
  }));
}

// The request id is handed over as the channel id. The two are the same value throughout:
// onChannelRequest announces a request under its channelId, and pending requests are stored under
// that key.
void PaymentHandlers::rejectChannelRequest(WalletCoordinatorActor& actor, std::shared_ptr<const RejectChannelRequestCommand> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  // The request stays stored: it is dropped only when accepted.
  self->library_->tell(std::make_shared<const lib::RejectChannelCommand>(
      lib::RejectChannelCommandFields{.channelId = message->requestId, .reason = message->reason}));
}

// The library gets each message first, whatever its type; the observation afterwards picks out the
// few types that the user-interface side must hear about. A payload that the observation refuses
// with a TypeError has therefore already been passed to the library.
void PaymentHandlers::channelMessageReceived(WalletCoordinatorActor& actor, std::shared_ptr<const ChannelP2PMessageReceived> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  self->library_->tell(std::make_shared<const lib::P2PMessageReceived>(lib::P2PMessageReceivedFields{
      .senderPeerId = message->senderPeerId, .messageType = message->keys().messageType, .payload = message->payload}));
  observeIncomingChannelMessage(*self, *message);
}

// Looks the request up among those stored by onChannelLibraryEvent and builds the library's
// command from both sides: the wallet comes from the accepting message, while the client's keys,
// amount and lock time come from the stored request. The user-interface side thus cannot alter the
// terms that the peer asked for.
Future<void> PaymentHandlers::handleAcceptChannel(WalletCoordinatorActor& actor, std::shared_ptr<const AcceptChannelRequestCommand> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  self->ensureReady();
  const std::string requestId = message->requestId;
  auto found = self->channelTracking_->requests.find(requestId);
  // An id is missing here when it was never requested or when its request was already accepted, so
  // a second acceptance of one request ends in this error and is not told to the library again.
  if (found == self->channelTracking_->requests.end()) {
    self->log().info("[WalletCoordinator] ⚠️ No pending channel request for " + requestId);
    self->sendToMain(std::make_shared<ChannelErrorEvent>(ChannelErrorEventKeys{.channelId = requestId,
                                                                         .requestId = requestId,
                                                                         .errorCode = "request_not_found",
                                                                         .message = "No pending channel request found"}));
    co_return;
  }
  // The shared pointer is copied out of the map entry, so the request stays valid after the entry
  // is erased further down.
  const std::shared_ptr<const lib::ChannelRequestReceivedEvent> request = found->second;
  self->library_->tell(std::make_shared<const lib::AcceptChannelCommand>(lib::AcceptChannelCommandFields{
      .channelId = request->channelId,
      .walletId = message->walletId,
      .clientPeerId = request->clientPeerId,
      .clientPubKey = request->clientPubKey,
      .clientAddress = request->clientAddress,
      .fundingAmountSats = request->fundingAmountSats,
      .lockTimeUnix = request->lockTimeUnix,
  }));
  // Taken only once the library has it: an acceptance the library could not
  // take yet can be sent again.
  self->channelTracking_->requests.erase(requestId);
  self->log().info("[WalletCoordinator] 📤 Accept channel command sent");
}

// Sends the channel's latest stored payment transaction to the network through the library and
// waits for the reply. Failures inside the try block, from a missing database or row to a timeout,
// are turned into one WalletErrorEvent instead of leaving the handler.
Future<void> PaymentHandlers::handleBroadcastSettlement(WalletCoordinatorActor& actor,
                                                        std::shared_ptr<const BroadcastSettlementCommand> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  self->ensureReady();
  const std::string channelId = message->channelId;
  // The catch block only keeps the exception; logging and reporting happen after the try
  // statement. A null pointer there means that the broadcast succeeded.
  std::exception_ptr failure;
  try {
    if (!self->walletDatabase_) throw StateError("Wallet database not initialized");
    // The row is read afresh from the database, not from the track, because the handler needs the
    // wallet id and the transaction text that it takes from the row.
    const std::optional<wallet::PaymentChannelEntity> row = channelRow(*self, channelId);
    if (!row) throw StateError("Channel not found: " + channelId);
    // An absent text and an empty one are treated alike, and both stop the handler before the
    // library is asked.
    if (!row->latestPaymentTxHex || row->latestPaymentTxHex->empty()) {
      throw StateError("Channel " + channelId + " has no latestPaymentTxHex — nothing to settle");
    }
    // The settlement is charged to the channel's own wallet, whichever is active.
    auto request = std::make_shared<const lib::BroadcastTransactionCommand>(
        lib::BroadcastTransactionCommandFields{.walletId = row->walletId, .txHex = *row->latestPaymentTxHex});
    Future<std::shared_ptr<const lib::TransactionBroadcastEvent>> asking =
        self->library_->askFor<lib::TransactionBroadcastEvent>(request, kChannelBroadcastTimeout);
    // The handler is suspended here until the reply or the timeout arrives. Success is only
    // logged; no message of its own goes to the user-interface side from this method.
    const std::shared_ptr<const lib::TransactionBroadcastEvent> reply = co_await asking;
    self->log().info("[WalletCoordinator] 📡 Settlement of " + channelId + " broadcast (txid=" + reply->txid + ")");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    self->log().severe("[WalletCoordinator] ❌ Failed to dispatch settlement broadcast for " + channelId + ": " + text);
    self->sendToMain(std::make_shared<WalletErrorEvent>(
        WalletErrorKeys{.error = "Settlement broadcast failed for " + channelId + ": " + text}));
  }
}

// Follows the same pattern as the settlement, but the transaction comes with the command instead
// of from the database, so neither a stored row nor an open wallet database is looked for here.
Future<void> PaymentHandlers::handleBroadcastRefund(WalletCoordinatorActor& actor, std::shared_ptr<const BroadcastRefundCommand> message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  self->ensureReady();
  const std::string channelId = message->channelId;
  std::exception_ptr failure;
  try {
    // Only a check: a text that is no transaction never reaches the library.
    (void)bsv::Transaction::fromHex(message->refundTxHex);
    // Reached only when the text has been parsed without an exception. The parsed transaction is
    // thrown away and the original text is forwarded, so the library receives exactly what the
    // command held.
    auto request = std::make_shared<const lib::ClaimChannelRefundCommand>(
        lib::ClaimChannelRefundCommandFields{.channelId = channelId, .refundTxHex = message->refundTxHex});
    Future<std::shared_ptr<const lib::ChannelRefundClaimedEvent>> asking =
        self->library_->askFor<lib::ChannelRefundClaimedEvent>(request, kChannelBroadcastTimeout);
    const std::shared_ptr<const lib::ChannelRefundClaimedEvent> reply = co_await asking;
    self->log().info("[WalletCoordinator] 📡 Refund of " + channelId + " claimed (txid=" + reply->txid.value_or("") + ")");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    self->log().severe("[WalletCoordinator] ❌ Failed to dispatch refund broadcast for " + channelId + ": " + text);
    self->sendToMain(std::make_shared<WalletErrorEvent>(
        WalletErrorKeys{.error = "Refund broadcast failed for " + channelId + ": " + text}));
  }
}

// ---- the library's channel events ----

void WalletCoordinatorActor::onChannelLibraryEvent(const lib::CoordinatorEventPtr& event) {
  PaymentHandlers::onChannelLibraryEvent(*this, event);
}

// Sorts an event by its concrete type and queues the matching step. A null event or one of another
// type matches no branch and is ignored. Apart from storing a request, nothing is changed directly
// here: the tracks are touched only when the steps run, which keeps their changes in the order in
// which the events arrived.
void PaymentHandlers::onChannelLibraryEvent(WalletCoordinatorActor& actor, const lib::CoordinatorEventPtr& event) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (auto request = std::dynamic_pointer_cast<const lib::ChannelRequestReceivedEvent>(event)) {
    // Stored at once, so an acceptance that follows finds it before the
    // queued step has announced it.
    self->channelTracking_->requests[request->channelId] = request;
    // The lambda holds its own shared pointers to the actor and the event, so both outlive this
    // call until the step runs. The same holds for the other event branches. Capturing the event
    // by reference would leave it dangling.
    enqueueChannelEvent(*self, [self, request]() -> Future<void> {
      onChannelRequest(*self, *request);
      return makeReadyFuture();
    });
  } else if (auto opened = std::dynamic_pointer_cast<const lib::ChannelOpenedEvent>(event)) {
    enqueueChannelEvent(*self, [self, opened]() -> Future<void> {
      onChannelOpened(*self, *opened);
      return makeReadyFuture();
    });
  } else if (auto payment = std::dynamic_pointer_cast<const lib::ChannelPaymentEvent>(event)) {
    enqueueChannelEvent(*self, [self, payment]() -> Future<void> {
      onChannelPayment(*self, *payment);
      return makeReadyFuture();
    });
  } else if (auto closed = std::dynamic_pointer_cast<const lib::ChannelClosedEvent>(event)) {
    enqueueChannelEvent(*self, [self, closed]() -> Future<void> {
      onChannelClosed(*self, *closed);
      return makeReadyFuture();
    });
  } else if (auto outgoing = std::dynamic_pointer_cast<const lib::P2PMessageToSendEvent>(event)) {
    // Not queued as a whole: the observer reads the channel id now and queues its own step, which
    // still falls behind the events that came earlier.
    observeOutgoingChannelMessage(*self, *outgoing);
  }
}

// The one way into the ordered queue, shared by library events and observed messages. It returns
// without running the step. A step that throws is logged by the queue and does not stop the ones
// behind it, so a step must not rely on an earlier one having succeeded.
void PaymentHandlers::enqueueChannelEvent(WalletCoordinatorActor& actor, std::function<Future<void>()> step) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  self->channelTracking_->queue.enqueue(std::move(step));
}

void PaymentHandlers::observeIncomingChannelMessage(WalletCoordinatorActor& actor, const ChannelP2PMessageReceived& message) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  // Read before anything is queued, so a channel id of the wrong kind throws straight to the
  // dispatcher of this message. The reason and error texts are read inside the steps, where a
  // wrong kind fails only that step.
  const std::optional<std::string> channelId = channelPayloadText(message.payload, "channelId");
  // The message is only borrowed, and the steps run after this method has returned, so they need
  // their own copy of the payload.
  const ValueMap payload = message.payload;
  if (message.keys().messageType == "channel_reject") {
    // Erasing in a step, not at once, lets steps queued before it, such as the one that creates
    // the track, run first. The pending request is not touched, so it can still be accepted.
    // Without a channel id the rejection is still reported, only with no ids in it.
    enqueueChannelEvent(*self, [self, channelId, payload]() -> Future<void> {
      if (channelId) self->channelTracking_->tracks.erase(*channelId);
      self->sendToMain(std::make_shared<ChannelErrorEvent>(ChannelErrorEventKeys{
          .channelId = channelId,
          .requestId = channelId,
          .errorCode = "channel_rejected",
          .message = channelPayloadText(payload, "reason").value_or("Rejected by peer"),
      }));
      return makeReadyFuture();
    });
  } else if (message.keys().messageType == "channel_error") {
    // An error from the peer is reported but changes no state: the track stays, since this message
    // alone does not end the channel. The request id is left out, unlike in a rejection.
    enqueueChannelEvent(*self, [self, channelId, payload]() -> Future<void> {
      self->sendToMain(std::make_shared<ChannelErrorEvent>(ChannelErrorEventKeys{
          .channelId = channelId,
          .requestId = std::nullopt,
          .errorCode = "peer_error",
          .message = channelPayloadText(payload, "error").value_or("Unknown channel error"),
      }));
      return makeReadyFuture();
    });
  } else if (message.keys().messageType == "channel_close" && channelId) {
    enqueueChannelEvent(*self, [self, id = *channelId]() -> Future<void> {
      onChannelClosing(*self, id);
      return makeReadyFuture();
    });
  }
}

void PaymentHandlers::observeOutgoingChannelMessage(WalletCoordinatorActor& actor, const lib::P2PMessageToSendEvent& event) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  const std::optional<std::string> channelId = channelPayloadText(event.payload, "channelId");
  // Without an id there is no track to create or change, so the message is left alone.
  if (!channelId) return;
  if (event.messageType == "channel_request") {
    // Peer, payload and id are copied because the event is only borrowed. The amount is read
    // inside the step: if it has the wrong kind, the right side of the assignment throws before
    // tracks[id] is evaluated, so no empty entry is left in the map.
    enqueueChannelEvent(*self, [self, id = *channelId, peer = event.peerId,
                         payload = event.payload]() -> Future<void> {
      // At the start the whole funding belongs to the client: a request for 8000 satoshis gives
      // balances of 8000 and 0. An existing track under the same id is replaced.
      self->channelTracking_->tracks[id] = std::make_shared<detail::ChannelTrack>(detail::ChannelTrack{
          .role = "client",
          .counterpartyPeerId = peer,
          .context = channelPayloadText(payload, "context"),
          .state = "initiating",
          .clientBalanceSats = channelPayloadInt(payload, "fundingAmountSats", 0),
          .serverBalanceSats = 0,
      });
      return makeReadyFuture();
    });
  } else if (event.messageType == "channel_close") {
    enqueueChannelEvent(*self, [self, id = *channelId]() -> Future<void> {
      onChannelClosing(*self, id);
      return makeReadyFuture();
    });
  }
}

// Looks only at the database, never at the tracks. No result can mean either that no wallet
// database is open or that no row matches; handleBroadcastSettlement checks for the database first
// so that it can tell the two apart.
std::optional<wallet::PaymentChannelEntity> PaymentHandlers::channelRow(WalletCoordinatorActor& actor, const std::string& channelId) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (!self->walletDatabase_) return std::nullopt;
  const db::Collection<wallet::PaymentChannelEntity> rows = wallet::paymentChannelEntitys(*self->walletDatabase_);
  db::Query query = rows.query();
  query.filter(db::Filter::equalTo("channelId", db::DbValue(channelId)));
  return rows.findFirst(query);
}

// Gives the wallet that a payment is charged to: the one named in the channel's row, or the active
// wallet when there is no row or no database.
std::string PaymentHandlers::channelWalletId(WalletCoordinatorActor& actor, const std::string& channelId) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  // Without a stored channel the library refuses the payment itself.
  if (std::optional<wallet::PaymentChannelEntity> row = channelRow(*self, channelId)) return row->walletId;
  return self->activeWalletId_;
}

// Finds the track in memory, or else rebuilds it from the stored row and keeps it. Callers get the
// shared object itself, so a change they make to its state or balances is what the next step sees.
// The result is null when neither source knows the channel, and every caller must check for that.
std::shared_ptr<detail::ChannelTrack> PaymentHandlers::trackFor(WalletCoordinatorActor& actor, const std::string& channelId) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  if (auto it = self->channelTracking_->tracks.find(channelId); it != self->channelTracking_->tracks.end()) return it->second;
  if (!self->walletDatabase_) return nullptr;
  const db::Collection<wallet::PaymentChannelEntity> rows = wallet::paymentChannelEntitys(*self->walletDatabase_);
  const std::optional<wallet::PaymentChannelEntity> row =
      rows.getByIndex(wallet::PaymentChannelEntity::kIndexChannelId, {db::DbValue(channelId)});
  if (!row) return nullptr;
  auto track = std::make_shared<detail::ChannelTrack>(detail::ChannelTrack::fromRow(*row));
  // Without this, each call would build a new track from the row, and changes such as "closing"
  // would be lost between steps; a repeated closing would then be reported twice.
  self->channelTracking_->tracks[channelId] = track;
  return track;
}

// Creates the track before announcing the request, so later events find the role "server" and the
// peer in it. Accepting removes the stored request but not this track.
void PaymentHandlers::onChannelRequest(WalletCoordinatorActor& actor, const lib::ChannelRequestReceivedEvent& request) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  self->channelTracking_->tracks[request.channelId] = std::make_shared<detail::ChannelTrack>(detail::ChannelTrack{
      .role = "server",
      .counterpartyPeerId = request.clientPeerId,
      .context = request.context,
      .state = "initiating",
      .clientBalanceSats = request.fundingAmountSats,
      .serverBalanceSats = 0,
  });
  self->sendToMain(std::make_shared<IncomingChannelRequestEvent>(IncomingChannelRequestEventKeys{
      .requestId = request.channelId,
      .clientPeerId = request.clientPeerId,
      .fundingAmountSats = request.fundingAmountSats,
      .lockTime = channelLockTimeText(request.lockTimeUnix),
      .context = request.context,
  }));
}

// Sends two messages in a fixed order, the opening and then the state change. Both need the role
// or peer from the track, so for an unknown channel neither is sent and only a warning is logged.
void PaymentHandlers::onChannelOpened(WalletCoordinatorActor& actor, const lib::ChannelOpenedEvent& event) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  std::shared_ptr<detail::ChannelTrack> track = trackFor(*self, event.channelId);
  if (!track) {
    self->log().warning("[WalletCoordinator] ⚠️ Opened channel " + event.channelId + " is untracked");
    return;
  }
  // Must be a copy, not a reference: the next line overwrites the state, and the message has to
  // carry both values, for example "initiating" and "open".
  const std::string previous = track->state;
  track->state = "open";
  self->sendToMain(std::make_shared<ChannelOpenedEvent>(ChannelOpenedEventKeys{
      .channelId = event.channelId,
      .fundingTxId = event.fundingTxId,
      .fundingAmountSats = event.fundingAmountSats,
      .counterpartyPeerId = track->counterpartyPeerId.value_or(""),
      .role = track->role,
      .context = track->context,
  }));
  sendChannelState(*self, event.channelId, *track, previous, event.fundingTxId);
}

// Takes both balances as the library states them and does no arithmetic of its own. The role then
// decides the message: a server has received the payment, and otherwise it is reported as sent.
void PaymentHandlers::onChannelPayment(WalletCoordinatorActor& actor, const lib::ChannelPaymentEvent& event) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  std::shared_ptr<detail::ChannelTrack> track = trackFor(*self, event.channelId);
  if (track) {
    track->clientBalanceSats = event.newClientBalanceSats;
    track->serverBalanceSats = event.newServerBalanceSats;
  }
  if (track && track->role == "server") {
    self->sendToMain(std::make_shared<ChannelPaymentReceivedEvent>(ChannelPaymentReceivedEventKeys{
        .channelId = event.channelId,
        .amountSats = event.amountSats,
        .newServerBalanceSats = event.newServerBalanceSats,
        .sequenceNumber = event.sequenceNumber,
    }));
    return;
  }
  // Without a track the role is unknown. The payment is still reported, as sent, so that it does
  // not vanish silently.
  if (!track) {
    self->log().warning("[WalletCoordinator] ⚠️ Payment on untracked channel " + event.channelId + "; reporting as sent");
  }
  self->sendToMain(std::make_shared<ChannelPaymentSentEvent>(ChannelPaymentSentEventKeys{
      .channelId = event.channelId,
      .amountSats = event.amountSats,
      .newClientBalanceSats = event.newClientBalanceSats,
      .sequenceNumber = event.sequenceNumber,
  }));
}

// Both an incoming and an outgoing channel_close lead here, and one closing can bring several of
// them. The check on the state lets only the first through; an unknown channel is skipped.
void PaymentHandlers::onChannelClosing(WalletCoordinatorActor& actor, const std::string& channelId) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  std::shared_ptr<detail::ChannelTrack> track = trackFor(*self, channelId);
  if (!track || track->state == "closing") return;
  const std::string previous = track->state;
  track->state = "closing";
  sendChannelState(*self, channelId, *track, previous, std::nullopt);
}

// The track is fetched first and erased next; the local shared pointer keeps it alive for the
// final message. Erasing after the fetch also removes an entry that trackFor has just cached from
// the row.
void PaymentHandlers::onChannelClosed(WalletCoordinatorActor& actor, const lib::ChannelClosedEvent& event) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  std::shared_ptr<detail::ChannelTrack> track = trackFor(*self, event.channelId);
  self->channelTracking_->tracks.erase(event.channelId);
  if (track) {
    const std::string previous = track->state;
    track->state = "closed";
    sendChannelState(*self, event.channelId, *track, previous, std::nullopt);
    return;
  }
  // Even an unknown channel is reported as closed. With no track to draw on, the previous state,
  // balances and peer keep the defaults of the message.
  self->sendToMain(std::make_shared<ChannelStateChangedEvent>(
      ChannelStateChangedEventKeys{.channelId = event.channelId, .state = "closed"}));
}

// Expects the track to hold the new state already, which is why the old one comes as a separate
// argument. The funding transaction id is passed only on opening; closing steps pass none.
void PaymentHandlers::sendChannelState(WalletCoordinatorActor& actor, const std::string& channelId, const detail::ChannelTrack& track,
                                              const std::string& previousState,
                                              const std::optional<std::string>& fundingTxId) {
  const std::shared_ptr<WalletCoordinatorActor> self = actor.shared_from_this();
  self->sendToMain(std::make_shared<ChannelStateChangedEvent>(ChannelStateChangedEventKeys{
      .channelId = channelId,
      .state = track.state,
      .previousState = previousState,
      .clientBalanceSats = track.clientBalanceSats,
      .serverBalanceSats = track.serverBalanceSats,
      .fundingTxId = fundingTxId,
      .counterpartyPeerId = track.counterpartyPeerId,
  }));
}

}  // namespace qm::app::worker
