// The relay actor's dispatch, the creation and start of its client, the
// watch over the server connections, the server notifications and the stop.

#include "app/p2p_worker/bellwake_actor.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "app/p2p_worker/bellwake_actor_log.h"
#include "platform/log/errors.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/peer_id.h"
#include "relay/payload_encryptor.h"
#include "runtime/actor_message.h"
#include "runtime/actor_ref.h"
#include "runtime/message_dispatch.h"

namespace qm::app::p2p_worker {

namespace blog = bellwake_log;

namespace {

// The text of whatever escaped: an error's own text form.
std::string bellwakeEscaped(const std::exception_ptr& error) { return errorText(error); }

// Connects `host` to one configured server at its configured address
// (refreshed in the peer store for an hour first).
Future<void> bellwakeDialServer(std::shared_ptr<p2p::Host> host,
                                std::vector<std::pair<std::string, p2p::Multiaddr>> addresses, Duration timeout,
                                std::string server) {
  // Throws on a text that is no peer ID, before the host is touched. The parameters are taken by
  // value so that the coroutine's frame owns them while the dial is pending.
  const p2p::PeerId peer = p2p::PeerId::fromText(server);
  for (const auto& [id, address] : addresses) {
    if (id == server) host->peerStore().addAddress(peer, address, BellwakeActor::kServerAddressLifetime);
  }
  co_await host->dial(peer, timeout);
}

}  // namespace

// Drops a leading owner from a mailbox path, leaving the folder as this actor's commands name it.
// The first segment counts as an owner when it is our own ID or begins like a libp2p peer ID:
// "12D3KooWabc/team/inbox" gives "team/inbox". "team/inbox" comes back unchanged, and so do a path
// without a slash and one that begins with a slash.
std::string notificationFolder(const std::string& mailboxPath, const std::string& ownPeerId) {
  const std::size_t slash = mailboxPath.find('/');
  if (slash == std::string::npos || slash == 0) return mailboxPath;
  const std::string first = mailboxPath.substr(0, slash);
  if (first == ownPeerId || first.starts_with("12D3KooW") || first.starts_with("Qm")) {
    return mailboxPath.substr(slash + 1);
  }
  return mailboxPath;
}

// Gossipsub matches topics by their exact text, so owner and folder go in as they are: owner "P"
// and folder "inbox" give "/bellwake/mailbox/P/inbox".
std::string sharedFolderTopic(const std::string& ownerPeerId, const std::string& folderPath) {
  return "/bellwake/mailbox/" + ownerPeerId + "/" + folderPath;
}

BellwakeActor::BellwakeActor(SendToMain sendToMain, BellwakeActorSettings settings)
    : sendToMain_(std::move(sendToMain)), clientFactory_(std::move(settings.clientFactory)) {
  // Looks at the member, since the parameter has already been moved from. A missing factory is no
  // error and gets the standard one.
  if (!sendToMain_) throw ArgumentError("sendToMain", "is required", std::nullopt);
  if (!clientFactory_) clientFactory_ = makeSFRelayClient;
}

BellwakeActor::~BellwakeActor() = default;

// Nothing is built here: the host, the keys and the servers arrive later with the create command.
Future<void> BellwakeActor::preStart() {
  blog::info("Actor started");
  return makeReadyFuture();
}

void BellwakeActor::reportStatus(std::string_view status, std::string message) const {
  send(std::make_shared<BellwakeStatusEvent>(
      BellwakeStatusKeys{.status = std::string(status), .message = std::move(message)}));
}

// Throws until createClient has stored the host, so a caller that may run earlier has to be ready
// for the StateError.
std::string BellwakeActor::ownPeerId() const {
  if (!host_) throw StateError("No host for the relay client");
  return host_->peerId().toText();
}

std::vector<std::string> BellwakeActor::announcedFolders() const {
  std::vector<std::string> out;
  for (const auto& [folder, watch] : announceWatches_) out.push_back(folder);
  return out;
}

// ---- dispatch ----

Future<void> BellwakeActor::onMessage(runtime::MessagePtr message) {
  using Table = runtime::MessageTable<Future<void>(BellwakeActor&)>;
  // Built once, on the first message, and shared by the actors of this class. That works because
  // the entries are member functions that get the actor at dispatch and hold no state of their
  // own.
  static const Table table =
      Table(runtime::UnknownMessage::ignored)
          .on<internal::CreateBellwakeClientCommand>(&BellwakeActor::handleCreateClient)
          .on<internal::StartBellwakeClientCommand>(&BellwakeActor::handleStartClient)
          .on<internal::GetSFClientCommand>(&BellwakeActor::handleGetClient)
          .on<BellwakeSendMessageCommand>(&BellwakeActor::handleSendMessage)
          .on<BellwakeRetrieveMessagesCommand>(&BellwakeActor::handleRetrieveMessages)
          .on<BellwakeMarkDeliveredCommand>(&BellwakeActor::handleMarkDelivered)
          .on<BellwakeDeleteMessagesCommand>(&BellwakeActor::handleDeleteMessages)
          .on<BellwakeExpungeCommand>(&BellwakeActor::handleExpunge)
          .on<BellwakeClaimMessageCommand>(&BellwakeActor::handleClaimMessage)
          .on<BellwakeCreateMailboxCommand>(&BellwakeActor::handleCreateMailbox)
          .on<BellwakeDeleteMailboxCommand>(&BellwakeActor::handleDeleteMailbox)
          .on<BellwakeListMailboxesCommand>(&BellwakeActor::handleListMailboxes)
          .on<BellwakeGetMailboxInfoCommand>(&BellwakeActor::handleGetMailboxInfo)
          .on<BellwakeUpdateMailboxConfigCommand>(&BellwakeActor::handleUpdateMailboxConfig)
          .on<BellwakeGrantAccessCommand>(&BellwakeActor::handleGrantAccess)
          .on<BellwakeRevokeAccessCommand>(&BellwakeActor::handleRevokeAccess)
          .on<BellwakeListAccessCommand>(&BellwakeActor::handleListAccess)
          .on<BellwakeGetDocumentCommand>(&BellwakeActor::handleGetDocument)
          .on<BellwakePutDocumentCommand>(&BellwakeActor::handlePutDocument)
          .on<BellwakeHeadDocumentCommand>(&BellwakeActor::handleHeadDocument)
          .on<BellwakeDeleteDocumentCommand>(&BellwakeActor::handleDeleteDocument)
          .on<BellwakeSetDocumentVisibilityCommand>(&BellwakeActor::handleSetDocumentVisibility)
          .on<BellwakeDeleteOwnDocumentsCommand>(&BellwakeActor::handleDeleteOwnDocuments)
          .on<DirectoryJoinCommand>(&BellwakeActor::handleDirectoryJoin)
          .on<DirectoryLeaveCommand>(&BellwakeActor::handleDirectoryLeave)
          .on<DirectoryBrowseCommand>(&BellwakeActor::handleDirectoryBrowse)
          .on<BellwakeCreateFeedCommand>(&BellwakeActor::handleCreateFeed)
          .on<BellwakeAppendFeedEntryCommand>(&BellwakeActor::handleAppendFeedEntry)
          .on<BellwakeGetFeedEntriesCommand>(&BellwakeActor::handleGetFeedEntries)
          .on<BellwakeBatchGetFeedEntriesCommand>(&BellwakeActor::handleBatchGetFeedEntries)
          .on<PresenceTrackCommand>(&BellwakeActor::handlePresenceTrack)
          .on<PresenceUntrackCommand>(&BellwakeActor::handlePresenceUntrack)
          .on<PresenceQueryCommand>(&BellwakeActor::handlePresenceQuery)
          .otherwise([](BellwakeActor&, const runtime::Message& m) {
            // By its type alone: a message's fields may hold a seed or a
            // payload.
            blog::info("❌ Unknown message type: " + m.typeName());
            return makeReadyFuture();
          });
  if (!message) co_return;
  blog::info("📨 ========== BELLWAKE MESSAGE ==========");
  blog::info("📨 Message type: " + message->typeName());
  const auto* envelope = dynamic_cast<const runtime::LocalMessage*>(message.get());
  blog::info(std::string("📨 Is LocalMessage: ") + (envelope != nullptr ? "true" : "false"));
  // A message may arrive bare or wrapped in a LocalMessage. From here on only the payload counts,
  // and it can be null when the envelope is empty, which is why it is checked again before the
  // dispatch.
  const runtime::MessagePtr payload = envelope != nullptr ? envelope->payload() : message;
  blog::info("📨 Payload type: " + runtime::payloadTypeName(payload.get()));
  if (payload && table.handles(*payload)) blog::info("✅ Matched " + payload->typeName());
  blog::info("📨 ========================================");
  if (!payload) co_return;
  std::exception_ptr escaped;
  try {
    co_await table.dispatch(*this, *payload);
  } catch (...) {
    // The error is carried out of the handler and dealt with afterwards, as elsewhere here,
    // because C++ allows no co_await inside a catch block.
    escaped = std::current_exception();
  }
  if (escaped) {
    const std::string text = bellwakeEscaped(escaped);
    blog::failure("❌ Error: " + text);
    // An error that escapes a command ends as a status event and a log line. This future still
    // completes normally, so one failed command does not surface as a failure of the actor.
    reportStatus(bellwake_status::kError, text);
  }
}

// ---- creation ----

Future<void> BellwakeActor::handleCreateClient(std::shared_ptr<const internal::CreateBellwakeClientCommand> command) {
  const runtime::ActorRefPtr sender = context().sender();
  std::exception_ptr failed;
  try {
    createClient(*command);
    // The requester gets its answer before the status event goes out. An error from createClient
    // skips both lines and is answered below with its text.
    if (sender) sender->tell(std::make_shared<internal::BellwakeClientCreatedResponse>(true));
    reportStatus(bellwake_status::kInitialized,
                 "Bellwake client created with " + std::to_string(command->servers.size()) + " server(s)");
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    // What the earlier steps did stays; only the flag says the client is
    // not there.
    isInitialized_ = false;
    const std::string text = bellwakeEscaped(failed);
    blog::failure("❌ Failed to create client: " + text);
    if (sender) sender->tell(std::make_shared<internal::BellwakeClientCreatedResponse>(false, text));
    reportStatus(bellwake_status::kError, "Failed to create Bellwake client: " + text);
  }
  co_return;
}

// Runs without suspending, in an order that matters. The peer IDs are parsed first, so a malformed
// one throws before the peer store is touched. The addresses are parsed one by one as they are
// added: if the second of two is malformed, the first server is already stored and protected when
// the error leaves. The flag is set once the client and its addresses are in place.
void BellwakeActor::createClient(const internal::CreateBellwakeClientCommand& command) {
  blog::info("Creating Bellwake client with " + std::to_string(command.servers.size()) + " server(s)...");
  if (!command.host) throw StateError("No host for the relay client");

  relay::SFClientConfig config;
  // Runs parallel to command.servers, as `addresses` does below: the same index means the same
  // server in all three, so none of the loops may skip an entry.
  std::vector<p2p::PeerId> peers;
  for (const BellwakeServerInfo& server : command.servers) {
    peers.push_back(p2p::PeerId::fromText(server.peerId));
    config.servers.push_back(relay::SFServerPreference{peers.back(), server.priority, kServerWeight});
  }
  config.autoRetrieval = command.autoRetrieval;
  config.retrievalInterval = command.retrievalInterval;
  config.maxRetries = kSubmissionRetries;
  config.connectionTimeout = command.connectionTimeout;
  config.messageTimeout = command.messageTimeout;
  config.retryBaseDelay = kSubmissionFirstDelay;
  config.retryMaxDelay = kSubmissionLargestDelay;

  std::vector<p2p::Multiaddr> addresses;
  for (std::size_t i = 0; i < command.servers.size(); ++i) {
    const BellwakeServerInfo& server = command.servers[i];
    addresses.push_back(p2p::Multiaddr::fromText(server.address));
    command.host->peerStore().addAddress(peers[i], addresses.back(), kServerAddressLifetime);
    blog::info("Added server " + server.peerId + "... to peerstore");
    // Protected peers are spared when the connection manager trims connections, so the relay
    // servers stay connected when there are many peers.
    command.host->connectionManager().protect(peers[i], kServerProtectionTag);
    blog::info("Protected Bellwake server connection: " + server.peerId.substr(0, 20) + "...");
  }

  // The X25519 key is derived from the identity's Ed25519 seed, so the command needs to bring no
  // second secret for payload encryption.
  auto encryptor = std::make_shared<const relay::PayloadEncryptor>(
      relay::ed25519SeedToX25519(command.identitySeed.view()));
  // The client is stored before the steps that may still throw. After a failure client_ can
  // therefore be set while isInitialized_ is false, and the start checks both.
  client_ = clientFactory_(config, std::move(encryptor), command.host, command.pubSub);

  for (std::size_t i = 0; i < command.servers.size(); ++i) {
    client_->registerServerAddress(peers[i], addresses[i]);
    const std::string& id = command.servers[i].peerId;
    // The list outlives a single create command. A known server gets its new address in place, a
    // new one is appended, so a repeated create leaves no duplicates: [A→a1] followed by A at a2
    // and B at b1 becomes [A→a2, B→b1].
    bool replaced = false;
    for (auto& entry : serverAddresses_) {
      if (entry.first == id) {
        entry.second = addresses[i];
        replaced = true;
      }
    }
    if (!replaced) serverAddresses_.emplace_back(id, addresses[i]);
  }

  // From here ownPeerId can answer and watchServerConnections has a host to watch.
  host_ = command.host;
  connectionTimeout_ = command.connectionTimeout;
  isInitialized_ = true;
  blog::info("✅ Bellwake client created");

  client_->registerPrivateNotificationHandler();
  blog::info("✅ Private mailbox notification handler registered");

  // The listeners hold the actor weakly, since the actor itself owns the subscription and a strong
  // pointer would keep both alive. Locking covers an actor that is gone, `stopped_` one that is
  // stopping but still referenced.
  const std::weak_ptr<BellwakeActor> weak = weak_from_this();
  notificationListener_ = client_->notifications().listen(
      [weak](const relay::MailboxNotification& notification) {
        if (auto self = weak.lock(); self && !self->stopped_) self->handleNotification(notification);
      },
      [weak](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        const std::string text = bellwakeEscaped(error);
        blog::warningWithStack("❌ Notification stream error: " + text);
        self->reportStatus(bellwake_status::kError, "Notification stream error: " + text);
      });
  blog::info("✅ Notification listener registered");
}

// ---- start ----

Future<void> BellwakeActor::handleStartClient(std::shared_ptr<const internal::StartBellwakeClientCommand>) {
  // Copied before the first co_await, so the answer goes to whoever sent this command even after
  // the wait.
  const runtime::ActorRefPtr sender = context().sender();
  if (!isInitialized_ || !client_) {
    blog::info("⚠️  Cannot start: client not initialized");
    if (sender) sender->tell(std::make_shared<internal::BellwakeClientStartedResponse>(false, "Client not initialized"));
    co_return;
  }
  blog::info("Starting Bellwake client...");
  std::exception_ptr failed;
  try {
    Future<void> starting = client_->start();
    co_await std::move(starting);
    // Comes after start() has finished, the point from which the presence stream is expected to be
    // there.
    forwardPresenceChanges();
    // Lets postStop know that the client has to be stopped. It is set after start() succeeded, so
    // a client that did not start is not asked to stop.
    isStarted_ = true;
    watchServerConnections();
    blog::info("✅ Bellwake client started");
    if (sender) sender->tell(std::make_shared<internal::BellwakeClientStartedResponse>(true));
    reportStatus(bellwake_status::kStarted, "Bellwake client started and listening for messages");
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    isStarted_ = false;
    const std::string text = bellwakeEscaped(failed);
    blog::failure("❌ Failed to start client: " + text);
    if (sender) sender->tell(std::make_shared<internal::BellwakeClientStartedResponse>(false, text));
    reportStatus(bellwake_status::kError, "Failed to start Bellwake client: " + text);
  }
}

void BellwakeActor::forwardPresenceChanges() {
  // No stream is not a failure: a warning is logged, the start goes on and reports success, and no
  // presence events are forwarded.
  std::optional<BroadcastStream<relay::PresenceChange>> changes = client_->contactPresenceChanges();
  if (!changes) {
    blog::warning("⚠️ contactPresenceChanges is null after start() - PubSub may not have been passed");
    return;
  }
  const std::weak_ptr<BellwakeActor> weak = weak_from_this();
  // Turns the relay's change into an event for the main side, with the state as its name. Dropped
  // once the actor is stopping, even if the stream still delivers.
  presenceListener_ = changes->listen([weak](const relay::PresenceChange& change) {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    const std::string state = relay::presenceStateName(change.state);
    blog::info("👤 Presence change: " + change.peerId.substr(0, 12) + "... → " + state);
    self->send(std::make_shared<PresenceChangeEvent>(
        PresenceStateKeys{.contactPeerId = change.peerId, .state = state, .ttlSeconds = change.ttlSeconds}));
  });
  blog::info("✅ Presence change listener registered");
}

Future<void> BellwakeActor::handleGetClient(std::shared_ptr<const internal::GetSFClientCommand>) {
  // Answers without a client too, with a null pointer and false. True means that a client exists,
  // not that it was started.
  if (const runtime::ActorRefPtr& sender = context().sender()) {
    sender->tell(
        std::make_shared<internal::GetSFClientResponse>(client_ ? client_->sfClient() : nullptr, client_ != nullptr));
  }
  return makeReadyFuture();
}

// ---- server connections ----

void BellwakeActor::watchServerConnections() {
  // Needs a host and at least one server. An existing `reconnect_` means a repeated start, which
  // must not add a second watcher beside the first.
  if (!host_ || serverAddresses_.empty() || reconnect_) return;
  std::set<std::string> servers;
  for (const auto& entry : serverAddresses_) servers.insert(entry.first);
  const std::weak_ptr<BellwakeActor> weak = weak_from_this();
  const std::shared_ptr<p2p::Host> host = host_;
  // Captures copies of the address list and the timeout, so a redial works with the values from
  // this moment and does not depend on the actor being alive.
  BellwakeReconnect::Dial dial = [host, addresses = serverAddresses_, timeout = connectionTimeout_](
                                     const std::string& server) {
    return bellwakeDialServer(host, addresses, timeout, server);
  };
  BellwakeReconnect::IsConnected isConnected = [host](const std::string& server) {
    // A text that is no peer ID reads as not connected instead of throwing. For a valid one,
    // whatever state differs from notConnected counts as connected.
    const std::optional<p2p::PeerId> peer = p2p::PeerId::tryFromText(server);
    return peer && host->connectedness(*peer) != p2p::Connectedness::notConnected;
  };
  BellwakeReconnect::ReadAgain readAgain = [weak](const std::string& server) {
    if (auto self = weak.lock(); self && !self->stopped_) self->readAgain(server);
  };
  reconnect_ = BellwakeReconnect::create(std::move(servers), std::move(dial), std::move(isConnected),
                                         std::move(readAgain));
  // The host's connections are this worker's share of the network's
  // state (its peer count): an outage closes them all, and the first that
  // opens again (the relay client's retry, a peer dialling in) is the
  // network answering, which redials the servers given up meanwhile.
  const auto answers = [](const p2p::Host& h) {
    const std::vector<p2p::ConnectionInfo> connections = h.connections();
    // The host may still list a connection that is already closed, so the size of the list says
    // too little. One closed and one open entry give true; an empty list gives false.
    return std::any_of(connections.begin(), connections.end(), [](const p2p::ConnectionInfo& c) { return !c.closed; });
  };
  // States the starting point before listening, so that the first event is judged against the
  // connections already open.
  reconnect_->networkChanged(answers(*host_));
  connectionWatcher_ = host_->connectionEvents().listen([weak, answers](const p2p::ConnectionEvent& event) {
    auto self = weak.lock();
    if (!self || !self->reconnect_ || !self->host_) return;
    // The lost server is reported before the overall state. When its connection was the last one,
    // the redial logic learns first which server went and then that the network no longer answers.
    if (event.kind == p2p::ConnectionEvent::Kind::closed) self->reconnect_->connectionClosed(event.peer.toText());
    self->reconnect_->networkChanged(answers(*self->host_));
  });
  blog::info("✅ Watching " + std::to_string(serverAddresses_.size()) + " Bellwake server connection(s)");
}

void BellwakeActor::readAgain(const std::string& server) {
  // Loops over a copy, so the iteration stays valid if starting a read changes `readFolders_`.
  const std::vector<std::optional<std::string>> folders = readFolders_;
  for (const std::optional<std::string>& folder : folders) {
    blog::info("🔁 Reading " + blog::folderText(folder) + " once after the redial");
    // Asks just the server that was redialled. A folder of none is passed on as none, the way it
    // was first read.
    startRetrieve(std::make_shared<BellwakeRetrieveMessagesCommand>(
        BellwakeRetrieveMessagesKeys{.folderPath = folder, .fromServerPeerId = server}));
  }
}

// ---- server notifications ----

void BellwakeActor::handleNotification(const relay::MailboxNotification& notification) {
  blog::info("📬 Notification: " + relay::mailboxTypeName(notification.mailboxType) + " - " + notification.mailboxPath);
  blog::info("📬 Server peer ID: " + blog::orText(notification.serverPeerId, "none (gossipsub)"));
  // Left to run on its own so that the notification stream is not held up by the read. The shared
  // pointer keeps the actor alive until the read has ended, and the coroutine takes its own copy
  // of the notification, as the reference may end with this callback.
  unawaited(readNotified(shared_from_this(), notification));
}

// Nobody awaits this, so an error has to be caught and logged here or it would go unreported. That
// includes the StateError of ownPeerId, which is why the folder is worked out inside the try.
Future<void> BellwakeActor::readNotified(std::shared_ptr<BellwakeActor> self, relay::MailboxNotification notification) {
  std::exception_ptr failed;
  try {
    const std::string folder = notificationFolder(notification.mailboxPath, self->ownPeerId());
    // Reads from the server that sent the notice. One that came over gossipsub names no server,
    // and the command then carries none.
    auto command = std::make_shared<const BellwakeRetrieveMessagesCommand>(
        BellwakeRetrieveMessagesKeys{.folderPath = folder, .fromServerPeerId = notification.serverPeerId});
    co_await self->retrieve(std::move(command), 0);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) blog::warningWithStack("❌ Error processing notification: " + bellwakeEscaped(failed));
}

// ---- stop ----

Future<void> BellwakeActor::postStop() {
  blog::info("Stopping...");
  // Set before anything else: the stream callbacks check it, so events that arrive while the
  // client is still stopping below are dropped.
  stopped_ = true;
  for (auto& [folder, watch] : announceWatches_) {
    try {
      watch->cancel();
    } catch (const std::exception&) {
      // A subscription that fails to end is left to the service.
    }
  }
  announceWatches_.clear();
  pendingAnnouncedReads_.clear();
  // Redialling ends before the client is stopped, so connections that close during the stop do not
  // bring a server back.
  if (reconnect_) reconnect_->stop();
  if (connectionWatcher_ && host_) {
    connectionWatcher_->cancel();
    connectionWatcher_.reset();
  }
  notificationListener_.cancel();
  presenceListener_.cancel();
  // Last, because it is the one step that suspends: by then the watches, the listeners and the
  // redialling have ended. A client that was created but not started is skipped.
  if (client_ && isStarted_) {
    std::exception_ptr failed;
    try {
      Future<void> stopping = client_->stop();
      co_await std::move(stopping);
      blog::info("✅ Client stopped");
    } catch (...) {
      failed = std::current_exception();
    }
    // Logged and not passed on, so the actor's stop completes even when the client's does not.
    if (failed) blog::info("⚠️  Error stopping client: " + bellwakeEscaped(failed));
  }
}

}  // namespace qm::app::p2p_worker
