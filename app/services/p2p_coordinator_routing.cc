// The coordinator service's side of what the worker sends: the routing
// step every incoming message passes, the pending answers, the waits for a
// message, and the service's own events.

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "app/models/console_line.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/services/network_folders.h"
#include "app/services/p2p_coordinator_service.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"
#include "runtime/actor_ref.h"

namespace qm::app::p2p_service {

using p2p_worker::P2PStatusEvent;
namespace p2p_status = p2p_worker::p2p_status;

namespace {

// The tests compare whole console lines with this prefix included, so changing the prefix or a
// text logged through here means changing their expectations too.
void routingLine(const std::string& text) { consoleLine("[P2PCoordinator] " + text); }

// The answers that complete the pending answer registered under their id.
constexpr std::string_view kAnswerTypes[] = {
    // relay mailboxes
    "BellwakeMailboxCreated", "BellwakeMailboxDeleted", "BellwakeMailboxInfo", "BellwakeMailboxList",
    "BellwakeMailboxConfigUpdated", "BellwakeClaimMessageResult", "BellwakeAccessGranted", "BellwakeAccessRevoked",
    "BellwakeAccessList", "BellwakeMarkDeliveredResponse", "BellwakeExpungeResponse",
    // relay documents
    "BellwakeDocumentResponse", "BellwakeDocumentMetadata", "BellwakeDocumentPutResponse", "BellwakeDocumentDeleted",
    "BellwakeOwnDocumentsDeleted", "BellwakeDocumentVisibility",
    // feeds
    "BellwakeFeedCreated", "BellwakeFeedEntryAppended", "BellwakeFeedEntriesResponse",
    "BellwakeBatchFeedEntriesResponse",
    // directory, presence, connections
    "DirectoryJoinResponse", "DirectoryLeaveResponse", "DirectoryBrowseResponse", "PresenceQueryResponse",
    "PeerConnectionsResponse"};

// One row of the table below. Both views point at string literals, so the rows own nothing and can
// be constants.
struct WalletRequestRoute {
  std::string_view type;
  std::string_view line;
};
// The worker's wallet requests and the line each is announced with.
constexpr WalletRequestRoute kWalletRequests[] = {
    {"WalletCreateInvoiceCommand", "💼 Wallet command: Create Invoice"},
    {"WalletPayInvoiceCommand", "💼 Wallet command: Pay Invoice"},
    {"WalletValidateBEEFCommand", "💼 Wallet command: Validate BEEF"},
    {"WalletGetReceiveAddressCommand", "🪙 Wallet command: Get Receive Address"},
    {"WalletProvisionWitnessFundingCommand", "🪙 Wallet command: Provision Witness Funding"},
    {"WalletBuildTokenTransferCommand", "🪙 Wallet command: Build Token Transfer"},
    {"WalletImportTokenBeefCommand", "🪙 Wallet command: Import Token BEEF"},
    {"WalletBuildWitnessTxCommand", "🪙 Wallet command: Build Witness TX"},
    {"WalletValidateStampRequestCommand", "🪙 Wallet command: Validate Stamp Request"},
    {"WalletBuildStampTxCommand", "🪙 Wallet command: Build Stamp TX"},
};

// Token events: logged with their session, already on the stream for
// their listeners.
constexpr std::string_view kTokenEvents[] = {"TokenTransferReceivedEvent", "TokenTransferCompletedEvent",
                                             "TokenTransferFailedEvent",   "TokenStampReceivedEvent",
                                             "TokenStampCompletedEvent",   "TokenStampFailedEvent"};

// Linear search for an exact, case-sensitive match. N is deduced from the array, so a type added
// to a table needs no size kept in step.
template <std::size_t N>
bool listed(const std::string_view (&types)[N], std::string_view type) {
  for (std::string_view t : types) {
    if (t == type) return true;
  }
  return false;
}

// The fallback replaces only a value that is not text. An empty text is returned as it is, so a
// caller that wants to replace that too must test for it, as the token events do with their
// session.
std::string textOr(const Value& value, std::string fallback = "") {
  return value.isText() ? value.asText() : std::move(fallback);
}

// The folders of the session layer's pre-key mail, in every network's form.
bool isPreKeyFolder(std::string_view folder) {
  // Whole paths are compared, not prefixes: "signal/v2/app/regtest" is a variant of
  // "signal/v2/app" and matches, while "signal/v2/apps" does not and goes to the inbox as ordinary
  // mail.
  for (std::string_view base : {"signal/prekeys", "signal/v2/bundle", "signal/v2/app"}) {
    for (const std::string& variant : NetworkFolders::allOf(base)) {
      if (variant == folder) return true;
    }
  }
  return false;
}

// The payload as bytes: the map form carries it as base64 text.
Value payloadOf(const Value& written) {
  if (!written.isText()) return written;
  try {
    // For example "aGk=" becomes the two bytes 'h' and 'i'.
    return Value(Bytes(base64Decode(written.asText())));
  } catch (const std::exception&) {
    // Text that does not decode is passed on unchanged, so the event still carries what arrived
    // instead of the routing ending in an exception.
    return written;
  }
}

}  // namespace

// ---- events ----

void TollamereP2PCoordinator::emitEvent(P2PCoordinatorEventPtr event) {
  // Once the event stream is closed an event is neither sent nor logged.
  if (events_.isClosed()) return;
  // Taken before the move below, which leaves the pointer null.
  const std::string text = event->toString();
  events_.add(std::move(event));
  routingLine("🔔 Event: " + text);
}

// ---- pending answers ----

std::shared_ptr<Completer<P2PMessagePtr>> TollamereP2PCoordinator::registerEventCompleter(const std::string& messageId) {
  // Only an entry still waiting blocks the id. A completed one left in the map is simply replaced
  // below.
  if (auto it = eventCompleters_.find(messageId); it != eventCompleters_.end() && !it->second.completer->isCompleted()) {
    throw StateError("An answer to message " + messageId + " is already awaited");
  }
  auto completer = std::make_shared<Completer<P2PMessagePtr>>();
  // The false marks a pending answer, which a message with this id may complete; waitForMessage
  // stores true.
  eventCompleters_[messageId] = PendingAnswer{completer, false};
  return completer;
}

// Ends the pending answer of this id, if there is one. A second answer with the same id, or one
// nobody asked for, finds no entry and changes nothing.
void TollamereP2PCoordinator::completeEventCompleter(const std::string& messageId, const P2PMessagePtr& message) {
  auto it = eventCompleters_.find(messageId);
  // A wait shares the map but is keyed by a time in milliseconds, which a message id could happen
  // to equal. Such an entry must end only by its own predicate or its timeout, so it is left alone
  // here.
  if (it == eventCompleters_.end() || it->second.wait) return;
  // Copied out first, because the erase destroys the map's own pointer. With the entry gone before
  // the completion, the id is free again by the time the waiting code continues.
  std::shared_ptr<Completer<P2PMessagePtr>> completer = it->second.completer;
  eventCompleters_.erase(it);
  if (!completer->isCompleted()) completer->complete(message);
}

// ---- waiting ----

Future<P2PMessagePtr> TollamereP2PCoordinator::waitForMessage(std::string typeName,
                                                            std::function<bool(const P2PMessagePtr&)> matches,
                                                            Duration timeout) {
  // Holds the service across the suspension below, since the caller may drop its own reference
  // while the wait is pending.
  auto self = shared_from_this();
  routingLine("⏰ Waiting for event of type " + typeName + " with timeout " + std::to_string(timeout.inSeconds()) +
              "s...");
  // Keyed by the time in milliseconds, made unique among the waits pending.
  const std::string base = std::to_string(loopNow().millisecondsSinceEpoch());
  std::string key = base;
  // With "1000" taken, the next wait in that millisecond gets "1000.1" and the one after it
  // "1000.2".
  for (int n = 1; eventCompleters_.count(key) != 0; ++n) key = base + "." + std::to_string(n);
  auto completer = std::make_shared<Completer<P2PMessagePtr>>();
  eventCompleters_[key] = PendingAnswer{completer, true};
  // The closure is copied into the stream's callback. A weak reference there keeps the callback
  // from becoming one more owner of the service.
  std::weak_ptr<TollamereP2PCoordinator> weak = self;
  auto forget = [weak, key, completer] {
    auto coordinator = weak.lock();
    if (!coordinator) return;
    auto it = coordinator->eventCompleters_.find(key);
    // The key alone is not enough: after this wait has ended, a later one may have been given the
    // same key. Comparing the completer makes sure that only this wait's own entry is erased.
    if (it != coordinator->eventCompleters_.end() && it->second.completer == completer) {
      coordinator->eventCompleters_.erase(it);
    }
  };
  // The callback has to cancel its own subscription, which exists only once listen has returned.
  // So an empty shared slot is made first, captured by the callback and filled by the assignment.
  auto subscription = std::make_shared<std::optional<StreamSubscription<P2PMessagePtr>>>();
  *subscription = messages_->stream().listen([completer, matches, subscription, forget, typeName](const P2PMessagePtr& m) {
    // After the first match, further messages are ignored without asking the predicate again.
    // Completing a second time would be an error.
    if (completer->isCompleted() || !matches(m)) return;
    routingLine("🎯 Matched expected event: " + typeName);
    completer->complete(m);
    forget();
    // Last: this may release the callback itself.
    if (*subscription) (*subscription)->cancel();
  });
  // The failure is kept and rethrown later, so that the cleanup after the try block runs the same
  // way for a match and for a timeout.
  std::exception_ptr failure;
  P2PMessagePtr found;
  try {
    // The timeout ends only this wrapped future. The completer, its map entry and the listener
    // stay as they are until the cleanup below removes them.
    Future<P2PMessagePtr> bounded = qm::timeout(completer->future(), timeout);
    found = co_await bounded;
  } catch (...) {
    failure = std::current_exception();
  }
  // After a match the callback has already cancelled and this repeats it; after a timeout it is
  // the first cancel.
  if (*subscription) (*subscription)->cancel();
  // The slot and the callback refer to each other through the shared pointer. Emptying the slot
  // breaks that cycle, which could otherwise keep both alive.
  subscription->reset();
  forget();
  if (failure) {
    routingLine("⏱️  Timeout waiting for event: " + errorText(failure));
    std::rethrow_exception(failure);
  }
  routingLine("✅ Successfully received expected event");
  co_return found;
}

Future<std::shared_ptr<const P2PStatusEvent>> TollamereP2PCoordinator::waitForStatus(std::string_view status,
                                                                                    Duration timeout) {
  auto self = shared_from_this();
  // The predicate outlives this call's argument, so it captures an owned string instead of the
  // view.
  const std::string wanted(status);
  std::function<bool(const P2PMessagePtr&)> matches = [wanted](const P2PMessagePtr& m) {
    const auto* event = dynamic_cast<const P2PStatusEvent*>(m.get());
    return event != nullptr && event->status == wanted;
  };
  Future<P2PMessagePtr> waiting = waitForMessage("P2PStatusEvent", std::move(matches), timeout);
  const P2PMessagePtr found = co_await waiting;
  // The static cast holds because the predicate accepts nothing but a non-null P2PStatusEvent.
  co_return std::static_pointer_cast<const P2PStatusEvent>(found);
}

// ---- routing ----

void TollamereP2PCoordinator::handleP2PIsolateEvent(const P2PMessagePtr& message) {
  // The branches below are tried in order and the first that fits ends the routing. Types with a
  // class known here are told apart by dynamic_cast, the others by their type text.
  if (!message) return;
  routingLine("🎯 Handling event: " + message->typeName());
  const std::string_view type = message->messageType();
  if (listed(kAnswerTypes, type)) {
    // Returns whether or not anyone awaited the answer, so an answer type never reaches the later
    // branches.
    completeEventCompleter(message->messageId(), message);
    return;
  }
  if (const auto* status = dynamic_cast<const P2PStatusEvent*>(message.get())) {
    handleStatus(*status);
    return;
  }
  if (type == "BellwakeStatus") {
    handleRelayStatus(message);
    return;
  }
  if (type == "BellwakeMessageReceived") {
    // Started and not awaited: the inbox may take its time while further messages are routed. The
    // coroutine takes the message by value and so keeps it alive for itself.
    Future<void> routed = routeRelayMessage(message);
    (void)routed;
    return;
  }
  if (const auto* received = dynamic_cast<const p2p_worker::MessageReceivedEvent*>(message.get())) {
    ValueMapBuilder data;
    data.set("from", Value(received->senderPeerId));
    data.set("topic", Value(received->topic));
    data.set("payload", Value(received->payload));
    // Peer messages and relay mail both travel as events of type connected. A listener tells them
    // apart by the text, here "Message received".
    emitEvent(std::make_shared<const P2PCoordinatorEvent>(P2PCoordinatorEventType::connected, "Message received",
                                                          std::move(data).build()));
    return;
  }
  for (const WalletRequestRoute& route : kWalletRequests) {
    if (route.type != type) continue;
    routingLine(std::string(route.line));
    // Not waited for: several requests may be under way at once.
    std::weak_ptr<TollamereP2PCoordinator> weak = shared_from_this();
    // The answer may come long after this call. The weak reference lets it lapse if the service is
    // gone by then.
    options_.walletRequests->handleWalletRequest(message, [weak](P2PMessagePtr response) {
      if (auto coordinator = weak.lock()) coordinator->sendWalletResponse(std::move(response));
    });
    return;
  }
  if (type == "PaymentNetworkNoticeCommand") {
    options_.walletRequests->sendPaymentNetworkNotice(message);
    return;
  }
  if (listed(kTokenEvents, type)) {
    std::string session = textOr(message->valueOf("sessionId"));
    // Reached when the session id is not text or is empty; the token id then stands in for it in
    // the log.
    if (session.empty()) session = textOr(message->valueOf("tokenId"));
    routingLine("🪙 " + std::string(type) + ": " + session);
    return;
  }
  if (const auto* discovered = dynamic_cast<const p2p_worker::PeerDiscoveredEvent*>(message.get())) {
    routingLine("🔍 Peer discovered: " + discovered->peerId);
    return;
  }
  if (const auto* topic = dynamic_cast<const p2p_worker::TopicMessageEvent*>(message.get())) {
    routingLine("📢 Topic message on " + topic->topic);
    return;
  }
  if (const auto* presence = dynamic_cast<const p2p_worker::PresenceChangeEvent*>(message.get())) {
    // "12D3KooWContactPeer" is shown as "12D3KooWCont...". A shorter id is shown whole, still
    // followed by the dots.
    routingLine("👤 Presence change: " + presence->contactPeerId.substr(0, 12) + "... → " + presence->state);
    return;
  }
  // Anything else is for the other listeners of the stream.
}

void TollamereP2PCoordinator::handleStatus(const P2PStatusEvent& status) {
  routingLine("📊 Isolate status: " + status.status + " - " + status.message.value_or("null"));
  if (status.status == p2p_status::kIsolateExited) {
    routingLine("💥 P2P isolate exited unexpectedly");
    // The dead worker's state is dropped and the error recorded before anyone is told, so a
    // listener that reads the service during the event or the notification sees the new state. The
    // restart begins last.
    forgetWorker();
    lastError_ = AppError(ErrorCode::p2pFailed, {}, "P2P isolate crashed");
    emitEvent(P2PCoordinatorEvent::error("P2P isolate crashed"));
    notifyListeners();
    Future<void> restarting = autoRestart();
    (void)restarting;
    return;
  }
  if (status.status == p2p_status::kReachability) {
    const Value* verdict = status.data ? status.data->find("reachability") : nullptr;
    // A report without data, or with a verdict that is not text, keeps the last known value and
    // notifies nobody.
    if (verdict != nullptr && verdict->isText()) {
      reachability_ = verdict->asText();
      notifyListeners();
    }
    return;
  }
  if (status.status == p2p_status::kPeers) {
    const Value* peers = status.data ? status.data->find("peers") : nullptr;
    if (peers != nullptr && peers->isInt()) {
      // A negative count is kept as 0. The template argument is spelled out because the literal 0
      // is an int and would not deduce to the same type.
      connectedPeers_ = std::max<std::int64_t>(0, peers->asInt());
      notifyListeners();
    }
    return;
  }
  if (status.status == p2p_status::kIsolateError) {
    routingLine("⚠️ Uncaught error in the P2P isolate (it keeps running): " + status.message.value_or("null"));
    return;
  }
  if (status.status == p2p_status::kError) {
    // A failed start is recorded by the start itself, as "Failed to start
    // P2P: " and the worker's text; its reports only tell of it.
    if (!startFailureOf(status)) lastError_ = AppError(ErrorCode::p2pFailed, {}, status.message);
    // Sent for a failed start too. When the worker gave no text the event says "Unknown error",
    // while the recorded error has no detail.
    emitEvent(P2PCoordinatorEvent::error(status.message.value_or("Unknown error")));
    notifyListeners();
  }
}

void TollamereP2PCoordinator::handleRelayStatus(const P2PMessagePtr& message) {
  const std::string status = textOr(message->valueOf("status"), "null");
  const Value written = message->valueOf("message");
  const std::string text = textOr(written, "null");
  routingLine("📬 Bellwake status: " + status + " - " + text);
  // Only these end a request; "retrieved" and the like leave it waiting.
  if (status == "sent" || status == "error") completeEventCompleter(message->messageId(), message);
  // The request has been completed by now. An error text "boom" is recorded as "Bellwake: boom";
  // listeners are notified, but no coordinator event is sent.
  if (status == "error") {
    lastError_ = AppError(ErrorCode::p2pFailed, {}, "Bellwake: " + text);
    notifyListeners();
  }
}

Future<void> TollamereP2PCoordinator::routeRelayMessage(P2PMessagePtr message) {
  auto self = shared_from_this();
  const std::string sender = textOr(message->valueOf("senderPeerId"));
  const std::string relayId = textOr(message->valueOf("bellwakeMessageId"));
  const Value folder = message->valueOf("folderPath");
  routingLine("📬 Bellwake message received from " + sender);
  // A copy of the pointer, so that setting another inbox during the co_await below cannot destroy
  // the one at work.
  const std::shared_ptr<P2PInbox> inbox = inbox_;
  // Tested before the inbox, so pre-key mail is skipped and logged as such even when no inbox is
  // set.
  if (folder.isText() && isPreKeyFolder(folder.asText())) {
    routingLine("📋 Prekey bundle detected (folder: " + folder.asText() + "), skipping inbox routing");
  } else if (!inbox) {
    routingLine("⚠️ Inbox service not available; message left in stream for direct listeners");
  } else {
    std::exception_ptr failure;
    try {
      Future<bool> processed = inbox->processIncomingMessage(message);
      const bool stored = co_await processed;
      routingLine(stored ? "📥 Message routed to inbox: " + relayId : "⏭️ Duplicate message filtered by inbox: " + relayId);
    } catch (...) {
      // An inbox failure is only logged. Letting it escape would lose the event below and end in a
      // future nobody awaits.
      failure = std::current_exception();
    }
    if (failure) routingLine("❌ Error routing message to inbox: " + errorText(failure));
  }
  // Every branch above arrives here, so listeners get one event per mail, whether it was stored, a
  // duplicate, skipped or failed, and only after the inbox has finished.
  ValueMapBuilder data;
  data.set("messageId", Value(relayId));
  data.set("from", Value(sender));
  data.set("payload", payloadOf(message->valueOf("payload")));
  data.set("folderPath", folder);
  data.set("priority", message->valueOf("priority"));
  emitEvent(std::make_shared<const P2PCoordinatorEvent>(P2PCoordinatorEventType::connected, "Bellwake message received",
                                                        std::move(data).build()));
}

void TollamereP2PCoordinator::sendWalletResponse(P2PMessagePtr response) {
  // Without a bridge the answer has nowhere to go.
  if (!bridge_ || !response) return;
  bridge_->tell(std::move(response));
}

}  // namespace qm::app::p2p_service
