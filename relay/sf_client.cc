/*
 * Runs the client's side of the mailbox traffic: sends go through the message sender, while a
 * read, claim or acknowledgement picks a server, opens a stream, runs one AccessHandler exchange
 * under a time-out, closes the stream and then reports the outcome. Start registers the push
 * handler, makes the presence tracker and may start the retrieval timer; stop ends the timer and
 * the tracker. A push travels from the host's handler through clientTakePush and readMailboxPush
 * to the notifications_ stream. Timer and push callbacks may run after the client is gone, so they
 * reach it only through a weak pointer to Shared.
 */
#include "relay/sf_client.h"

#include <algorithm>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/host.h"
#include "platform/value/json.h"
#include "relay/access_handler.h"
#include "relay/console_lines.h"

namespace qm::relay {

namespace {

Logger& clientLogger() { return Logger::get("SFClient"); }

// Takes a null stream because callers reach it even when opening the stream failed. A close that
// throws is only logged, so it can't replace the result or the exception the caller is about to
// hand on.
void clientCloseQuietly(const std::shared_ptr<p2p::Stream>& stream) {
  if (!stream) return;
  try {
    stream->close();
  } catch (const std::exception& e) {
    clientLogger().fine("Error closing stream: " + errorText(e));
  }
}

// For log lines only: a request still carries the absent folder as absent, not as the word
// "inbox".
std::string folderText(const std::optional<std::string>& folder) { return folder ? *folder : "inbox"; }

std::string optionalNumber(const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : "null"; }

}  // namespace

// The link from callbacks back to the client. Callbacks hold it weakly and must pass two tests:
// the lock succeeds, and the pointer is not null. The second is needed because a callback
// elsewhere may hold a strong reference that keeps this struct alive after the client has been
// destroyed.
struct SFClient::Shared {
  SFClient* client = nullptr;
};

SFClient::SFClient(SFClientConfig config, std::shared_ptr<const PayloadEncryptor> encryptor, p2p::Host& host,
                   p2p::GossipSub* pubsub)
    : config_(std::move(config)),
      encryptor_(std::move(encryptor)),
      host_(host),
      pubsub_(pubsub),
      shared_(std::make_shared<Shared>()) {
  // Checks the member, since the parameter has already been moved from. Throwing here means the
  // destructor never runs, which is harmless as no timer or handler has been set up yet.
  if (!config_.isValid()) throw ArgumentError("Invalid client configuration");
  shared_->client = this;
  // The selector must come first because the sender is given a reference to it. The member order
  // in the class matches: members are destroyed in reverse, so the sender goes before the selector
  // it refers to.
  selector_ = std::make_unique<ServerSelector>(host_);
  sender_ = std::make_unique<MessageSender>(host_, config_, *selector_);
  mailboxManager_ = std::make_unique<MailboxManager>(config_, host_);
}

SFClient::~SFClient() {
  // Cleared before anything else is torn down, so a callback that still gets a strong reference to
  // Shared sees null and leaves the half-destroyed members alone.
  shared_->client = nullptr;
  autoRetrieval_.cancel();
}

std::string SFClient::toString() const {
  return "SFClient(peer: " + shortPeer(host_.peerId()) + ", servers: " + std::to_string(config_.servers.size()) +
         ", autoRetrieval: " + (autoRetrieval_.isActive() ? "true" : "false") + ")";
}

Future<void> SFClient::start() {
  // A second start is a logged no-op; without this test it would replace the tracker and lose the
  // contacts it follows.
  if (started_) {
    clientLogger().warning("Client already started");
    co_return;
  }
  clientLogger().info("Starting S&F client");
  clientLogger().info("Peer ID: " + host_.peerId().toText());
  clientLogger().info("Preferred servers: " + std::to_string(config_.servers.size()));
  registerPrivateNotificationHandler();
  // A null pubsub_ is a supported set-up: the client starts all the same, and the presence methods
  // then warn, do nothing or return no value.
  if (pubsub_ != nullptr) {
    tracker_ = std::make_unique<PresenceTracker>(*pubsub_);
    consoleLine("[SFClient] ✅ DIAG: PresenceTracker created with PubSub (GossipSub)");
  } else {
    consoleLine("[SFClient] ⚠️ DIAG: PubSub is NULL — PresenceTracker NOT created");
  }
  if (config_.autoRetrieval) startAutoRetrieval();
  // Set last, so if an earlier step throws, such as the timer finding no event loop, the client
  // does not count as started and start can be called again.
  started_ = true;
}

Future<void> SFClient::stop() {
  // Makes stop harmless before start and when repeated.
  if (!started_) co_return;
  clientLogger().info("Stopping S&F client");
  stopAutoRetrieval();
  if (tracker_) {
    // The tracker is disposed while it still exists and then dropped, which puts the presence
    // methods back to their state before start. A later start makes a new tracker, and contacts
    // followed earlier have to be tracked again by the caller.
    tracker_->dispose();
    tracker_.reset();
  }
  started_ = false;
}

void SFClient::trackContactPresence(const p2p::PeerId& contact, const p2p::PeerId& server) {
  if (!tracker_) {
    clientLogger().warning("Presence tracking unavailable - PubSub not initialized");
    return;
  }
  tracker_->trackContact(contact, server);
}

void SFClient::untrackContactPresence(const p2p::PeerId& contact) {
  if (tracker_) tracker_->untrackContact(contact);
}

std::optional<PresenceStatus> SFClient::getContactPresence(const p2p::PeerId& contact) {
  if (!tracker_) return std::nullopt;
  return tracker_->getPresence(contact);
}

// Gives no stream before start, after stop or without pubsub_. A stream belongs to the tracker of
// its time, so a caller has to ask again after a restart.
std::optional<BroadcastStream<PresenceChange>> SFClient::contactPresenceChanges() const {
  if (!tracker_) return std::nullopt;
  return tracker_->contactPresenceChanges();
}

void SFClient::startAutoRetrieval() {
  // One timer at most: assigning a second over an active one would lose the handle needed to
  // cancel the first. This guard also covers a direct call after start has already begun
  // auto-retrieval.
  if (autoRetrieval_.isActive()) {
    clientLogger().warning("Auto-retrieval already started");
    return;
  }
  clientLogger().info("Starting auto-retrieval (interval: " + std::to_string(config_.retrievalInterval.inSeconds()) +
                      "s)");
  const std::weak_ptr<Shared> weak = shared_;
  // The timer runs on the calling thread's event loop, and currentOrThrow raises when there is
  // none. The lambda captures the weak pointer rather than this, so a late tick after destruction
  // does nothing.
  autoRetrieval_ = EventLoop::currentOrThrow().startPeriodicTimer(config_.retrievalInterval, [weak] {
    auto shared = weak.lock();
    if (!shared || shared->client == nullptr) return;
    Future<std::vector<SFMessage>> tick = shared->client->retrieveMessages();
    // The callback returns without waiting for the retrieval, so errors are picked up here. With
    // default options a time-out or a missing server gives an empty list, not an error; a refusal
    // by the server does arrive here as an error.
    tick.onComplete([](const Future<std::vector<SFMessage>>& f) {
      if (f.hasError()) clientLogger().warning("Error during auto-retrieval: " + errorText(f.error()));
    });
  });
}

void SFClient::stopAutoRetrieval() {
  if (!autoRetrieval_.isActive()) return;
  clientLogger().info("Stopping auto-retrieval");
  autoRetrieval_.cancel();
  autoRetrieval_ = Timer();
}

Future<SendResult> SFClient::sendMessage(std::optional<std::string> folderPath, crypto::Bytes payload, bool persistent,
                                         MessagePriority priority, p2p::PeerId recipientPeerId) {
  // Logged before the call, because folderPath and payload are moved from in it.
  clientLogger().fine("Sending message to " + shortPeer(recipientPeerId) + " (folder: " + folderText(folderPath) + ")");
  const SendResult result =
      co_await sender_->sendMessage(std::move(folderPath), std::move(payload), persistent, priority, recipientPeerId);
  clientLogger().info("Send result: " + result.toString());
  co_return result;
}

// Reads one mailbox from one server. Without throwOnFailure, a missing server, a time-out or a
// general error gives an empty list, which looks the same as an empty mailbox; callers who must
// tell them apart set the flag. A refusal by the server is raised whatever the flag says.
Future<std::vector<SFMessage>> SFClient::retrieveMessages(RetrieveOptions options) {
  const p2p::PeerId owner = options.targetPeerId.value_or(host_.peerId());
  Logger& log = clientLogger();
  log.info("📥 [SFClient] retrieveMessages called");
  log.info("📥 [SFClient] Target peer: " + owner.toText());
  log.info("📥 [SFClient] Folder: " + folderText(options.folderPath));
  log.info(std::string("📥 [SFClient] Own mailbox: ") + (owner == host_.peerId() ? "true" : "false"));
  log.info("📥 [SFClient] FromSeq: " + optionalNumber(options.fromSequence) +
           ", MaxMsgs: " + optionalNumber(options.maxMessages));
  log.info("📥 [SFClient] Selecting server...");
  // A server named by the caller is used as it stands, without asking the selector or checking it
  // against the configured list.
  std::optional<p2p::PeerId> server = options.fromServer;
  if (!server) server = co_await selector_->selectServer(config_.servers);
  if (!server) {
    log.warning("❌ [SFClient] No S&F server available for retrieval");
    if (options.throwOnFailure) throw RetrieveFailedException("No S&F server available");
    co_return std::vector<SFMessage>{};
  }
  log.info("✅ [SFClient] Server selected: " + server->toText());
  log.info("🌐 [SFClient] Opening stream to server (MAA protocol)...");
  std::shared_ptr<p2p::Stream> stream;
  std::optional<RetrieveMessagesResponse> response;
  // The handlers store the exception instead of throwing it, so that the stream is closed in one
  // place below before anything leaves the method.
  std::exception_ptr failure;
  try {
    std::vector<std::string> protocols{kAccessProtocol};
    stream = co_await host_.newStream(*server, std::move(protocols), config_.connectionTimeout);
    log.info("✅ [SFClient] Stream opened successfully");
    log.info("📤 [SFClient] Sending retrieve request to server...");
    Future<RetrieveMessagesResponse> exchange = AccessHandler::retrieveMessages(
        stream, owner, options.folderPath, options.fromSequence, options.maxMessages);
    // Opening and exchange have separate limits, so their times add up: with 5 s for the
    // connection and 10 s for the message, the two steps together may take about 15 s.
    response = co_await qm::timeout(std::move(exchange), config_.messageTimeout);
  } catch (const TimeoutError&) {
    log.warning("Retrieval timed out");
    if (options.throwOnFailure) failure = std::make_exception_ptr(RetrieveFailedException("Retrieval timed out"));
  } catch (const RetrieveRefusedException& e) {
    log.warning(std::string("Retrieve refused: ") + e.what());
    // Keeps the original exception and its type, so the caller can tell a refusal from the
    // RetrieveFailedException used for the other failures. The general handler must stay last, or
    // it would take this case too.
    failure = std::current_exception();
  } catch (const std::exception& e) {
    log.warning("Failed to retrieve messages: " + errorText(e));
    if (options.throwOnFailure) failure = std::make_exception_ptr(RetrieveFailedException(errorText(e)));
  }
  if (failure) {
    clientCloseQuietly(stream);
    std::rethrow_exception(failure);
  }
  if (!response) {
    // A failed read that is not to be thrown: nothing was retrieved, so
    // nothing is reported as retrieved and the connection is not protected.
    clientCloseQuietly(stream);
    co_return std::vector<SFMessage>{};
  }
  log.info("✅ [SFClient] Retrieved " + std::to_string(response->messages.size()) + " messages from " +
           folderText(options.folderPath));
  // Reached only after a complete answer, an empty one included, so a server that failed to answer
  // does not get its connection protected.
  host_.connectionManager().protect(*server, kServerProtectionTag);
  log.fine("Protected connection to S&F server " + shortPeer(*server));
  std::vector<SFMessage> out;
  out.reserve(response->messages.size());
  // Each message yields exactly one entry, opened or as received, so the result keeps the server's
  // order and count: three messages with the second unreadable still give three entries.
  for (std::size_t i = 0; i < response->messages.size(); ++i) {
    const SFMessage& m = response->messages[i];
    log.info("✅ [SFClient] Message " + std::to_string(i) + ": ID=" + m.messageId.substr(0, 8) +
             ", Folder=" + m.folderPath.value_or("null"));
    try {
      out.push_back(openIfEncrypted(m, *encryptor_));
    } catch (const std::exception& e) {
      // A payload that does not open stays sealed: the caller sees it by its
      // encrypted flag, and the other messages are not held back.
      log.warning("message " + m.messageId + " did not open, returning it sealed: " + errorText(e));
      out.push_back(m);
    }
  }
  clientCloseQuietly(stream);
  co_return out;
}

// Unlike a read with default options, a claim raises on failure. No value therefore has one
// meaning: the server answered and had no message to hand over.
Future<std::optional<SFMessage>> SFClient::claimMessage(std::string folderPath, p2p::PeerId owner) {
  const std::optional<p2p::PeerId> server = co_await selector_->selectServer(config_.servers);
  if (!server) throw RetrieveFailedException("No S&F server available");
  std::shared_ptr<p2p::Stream> stream;
  std::optional<RetrieveMessagesResponse> response;
  std::exception_ptr failure;
  try {
    std::vector<std::string> protocols{kAccessProtocol};
    stream = co_await host_.newStream(*server, std::move(protocols), config_.connectionTimeout);
    Future<RetrieveMessagesResponse> exchange = AccessHandler::claimMessage(stream, owner, folderPath);
    response = co_await qm::timeout(std::move(exchange), config_.messageTimeout);
  } catch (const RetrieveRefusedException&) {
    failure = std::current_exception();
  } catch (const TimeoutError&) {
    failure = std::make_exception_ptr(RetrieveFailedException("Claim timed out"));
  } catch (const std::exception& e) {
    failure = std::make_exception_ptr(RetrieveFailedException("Claim failed: " + errorText(e)));
  }
  // Closed on success and failure alike, before the stored exception is raised. The stream is null
  // here if it could not be opened.
  clientCloseQuietly(stream);
  if (failure) std::rethrow_exception(failure);
  // From here on response holds a value, since each handler above sets failure and that has just
  // been raised. Code added to the try block must keep this so, because the lines below
  // dereference it unchecked.
  host_.connectionManager().protect(*server, kServerProtectionTag);
  clientLogger().fine("Claimed " + std::to_string(response->messages.size()) + " message(s) from " + shortPeer(owner) +
                      "/" + folderPath);
  // At most one message is returned: the first, should the answer hold more.
  if (response->messages.empty()) co_return std::nullopt;
  co_return response->messages.front();
}

namespace {

// The pattern of the three acknowledged operations: a server, a stream, the
// exchange within the time-outs, and none with a warning on any failure.
template <class Ack>
Future<std::optional<Ack>> clientAcknowledged(p2p::Host& host, ServerSelector& selector, const SFClientConfig& config,
                                              std::function<Future<Ack>(std::shared_ptr<p2p::Stream>)> exchange,
                                              std::string timedOut, std::string failedPrefix) {
  // The host, selector and config are references to the client's members and must stay valid until
  // this coroutine ends. The exchange and the texts are taken by value, so the coroutine's own
  // frame keeps them across its suspensions.
  const std::optional<p2p::PeerId> server = co_await selector.selectServer(config.servers);
  if (!server) {
    clientLogger().warning("No S&F server available");
    co_return std::nullopt;
  }
  std::shared_ptr<p2p::Stream> stream;
  std::optional<Ack> ack;
  try {
    std::vector<std::string> protocols{kAccessProtocol};
    stream = co_await host.newStream(*server, std::move(protocols), config.connectionTimeout);
    Future<Ack> running = exchange(stream);
    ack = co_await qm::timeout(std::move(running), config.messageTimeout);
  } catch (const TimeoutError&) {
    // Covers a time-out while opening the stream as well as one during the exchange. In both cases
    // ack stays empty, and that is what the caller gets.
    clientLogger().warning(timedOut);
  } catch (const std::exception& e) {
    // The error text is appended directly, so the prefix must bring its own separator, as in
    // "Failed to expunge: ".
    clientLogger().warning(failedPrefix + errorText(e));
  }
  clientCloseQuietly(stream);
  co_return ack;
}

}  // namespace

Future<std::optional<MarkDeliveredAck>> SFClient::markMessagesDelivered(std::vector<std::string> messageIds,
                                                                        std::optional<std::string> folderPath) {
  clientLogger().info("Marking " + std::to_string(messageIds.size()) + " messages as delivered");
  std::function<Future<MarkDeliveredAck>(std::shared_ptr<p2p::Stream>)> exchange =
      [ids = std::move(messageIds), folderPath](std::shared_ptr<p2p::Stream> s) {
        return AccessHandler::markDelivered(std::move(s), ids, folderPath);
      };
  const std::optional<MarkDeliveredAck> ack = co_await clientAcknowledged<MarkDeliveredAck>(
      host_, *selector_, config_, std::move(exchange), "Mark delivered timed out", "Failed to mark messages delivered: ");
  // The count is the server's and may differ from the number asked for: with five ids of which it
  // updated three, the log reads 5 and then 3.
  if (ack) clientLogger().info("Marked " + std::to_string(ack->updatedCount) + " messages as delivered");
  co_return ack;
}

Future<std::optional<DeleteMessagesAck>> SFClient::deleteMessages(std::vector<std::string> messageIds) {
  clientLogger().info("Deleting " + std::to_string(messageIds.size()) + " messages immediately");
  std::function<Future<DeleteMessagesAck>(std::shared_ptr<p2p::Stream>)> exchange =
      [ids = std::move(messageIds)](std::shared_ptr<p2p::Stream> s) {
        return AccessHandler::deleteMessages(std::move(s), ids);
      };
  const std::optional<DeleteMessagesAck> ack = co_await clientAcknowledged<DeleteMessagesAck>(
      host_, *selector_, config_, std::move(exchange), "Delete timed out", "Failed to delete messages: ");
  if (ack) clientLogger().info("Deleted " + std::to_string(ack->deletedCount) + " messages");
  co_return ack;
}

Future<std::optional<ExpungeAck>> SFClient::expungeMessages(std::optional<std::string> folderPath) {
  // Without a folder the log says "all folders", whereas folderText would say "inbox"; the two
  // must not be swapped here.
  clientLogger().info("Expunging deleted messages from " + (folderPath ? *folderPath : std::string("all folders")));
  std::function<Future<ExpungeAck>(std::shared_ptr<p2p::Stream>)> exchange =
      [owner = host_.peerId(), folderPath](std::shared_ptr<p2p::Stream> s) {
        return AccessHandler::expunge(std::move(s), owner, folderPath);
      };
  const std::optional<ExpungeAck> ack = co_await clientAcknowledged<ExpungeAck>(
      host_, *selector_, config_, std::move(exchange), "Expunge timed out", "Failed to expunge: ");
  if (ack) clientLogger().info("Expunged " + std::to_string(ack->deletedCount) + " messages");
  co_return ack;
}

Future<MailboxNotification> readMailboxPush(std::shared_ptr<p2p::Stream> stream, p2p::PeerId own, Duration limit) {
  // Taken from the connection and not from the JSON, so a notification is attributed to the peer
  // that sent it whatever its body says.
  const p2p::PeerId from = stream->remotePeer();
  Future<crypto::Bytes> reading = StreamUtils::readLengthPrefixedFrame(stream);
  const crypto::Bytes body = co_await qm::timeout(std::move(reading), limit);
  co_return MailboxNotification::fromJson(
      jsonDecode(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())))
      .withServerPeerId(from.toText())
      .withOwnerIfMissing(own.toText());
}

namespace {

Future<void> clientTakePush(std::weak_ptr<SFClient::Shared> weak, std::shared_ptr<p2p::Stream> stream,
                            std::function<void(MailboxNotification)> deliver, p2p::PeerId own, Duration limit) {
  const p2p::PeerId from = stream->remotePeer();
  try {
    Future<MailboxNotification> reading = readMailboxPush(stream, std::move(own), limit);
    const MailboxNotification notification = co_await std::move(reading);
    clientLogger().info("📬 Private notification from " + shortPeer(from) + ": " + notification.mailboxPath);
    // The client may have been destroyed during the read, so the link is tested again after the
    // wait and not only when the stream came in.
    auto shared = weak.lock();
    if (shared && shared->client != nullptr) deliver(notification);
  } catch (const std::exception& e) {
    clientLogger().warning("Error handling private notification: " + errorText(e));
  }
  // Outside the first try block, so the stream is closed after a failed or timed-out read too.
  // Errors are caught here because nobody awaits this task.
  try {
    stream->close();
  } catch (const std::exception& e) {
    clientLogger().warning("Error handling private notification: " + errorText(e));
  }
}

}  // namespace

void SFClient::registerPrivateNotificationHandler() {
  const std::weak_ptr<Shared> weak = shared_;
  host_.setHandler(kMailboxNotifyProtocol, [weak](std::shared_ptr<p2p::Stream> stream) {
    auto shared = weak.lock();
    if (!shared || shared->client == nullptr) {
      // With no client left there is nothing to read the push for, so the stream is aborted, not
      // closed in the normal way.
      stream->reset();
      return;
    }
    SFClient& client = *shared->client;
    const auto& servers = client.config_.servers;
    // Compares the connection's peer id with the configured ones before a byte of the push is
    // read. With no servers configured, nobody matches.
    const bool configured = std::any_of(servers.begin(), servers.end(), [&](const SFServerPreference& p) {
      return p.serverId == stream->remotePeer();
    });
    if (!configured) {
      // Only the servers this client uses may tell it about its mailboxes.
      stream->close();
      return;
    }
    std::function<void(MailboxNotification)> deliver = [weak](MailboxNotification n) {
      auto s = weak.lock();
      if (s && s->client != nullptr) s->client->notifications_.add(std::move(n));
    };
    // The handler returns at once and the read goes on by itself. The peer id and the time limit
    // are handed over now, so the task needs nothing from the client while it waits.
    unawaited(clientTakePush(weak, std::move(stream), std::move(deliver), client.host_.peerId(),
                             client.config_.messageTimeout));
  });
  clientLogger().info("📡 Registered private notification handler");
}

}  // namespace qm::relay
