/*
 * Brings a worker's peer-to-peer services up and down by spawning child actors and asking them,
 * one request at a time, to create, start and stop their parts. A message enters through
 * onMessage, goes through route to a handle method, and the outcome leaves as a status event
 * through report. Initialise must complete before start, and start before stop; the flags
 * initialized_ and started_ keep that order. The host that the network actor creates is shared
 * with the DHT, publish-subscribe and relay actors and with the protocols. Peers' streams reach
 * the protocols straight from the host, and wallet answers reach them through a registered router,
 * so neither waits for this actor's mailbox.
 */
#include "app/p2p_worker/p2p_coordinator_actor.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/models/error_classifier.h"
#include "app/p2p_worker/bellwake_actor.h"
#include "app/p2p_worker/channel_protocol.h"
#include "app/p2p_worker/dht_actor.h"
#include "app/p2p_worker/document_fetch_actor.h"
#include "app/p2p_worker/message_actor.h"
#include "app/p2p_worker/ping_protocol.h"
#include "app/p2p_worker/network_actor.h"
#include "app/p2p_worker/payment_protocol.h"
#include "app/p2p_worker/token_stamp_protocol.h"
#include "app/p2p_worker/token_transfer_protocol.h"
#include "app/p2p_worker/wallet_request_messages.h"
#include "app/p2p_worker/worker_messages.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "platform/p2p/host.h"
#include "platform/p2p/key_pair.h"
#include "runtime/actor_system.h"
#include "runtime/message_dispatch.h"

namespace qm::app::p2p_worker {
namespace {

// Loggers live for the whole process: looked up once, not on every line.
Logger& coordinatorLog() {
  static Logger& log = Logger::get("P2PCoordinator");
  return log;
}
void coordinatorInfo(const std::string& line) { coordinatorLog().info("[P2PCoordinator] " + line); }
void coordinatorWarning(const std::string& line) { coordinatorLog().warning("[P2PCoordinator] " + line); }
// A failure line, then the stack where it was met as a line of its own;
// no stack for the network not answering (an offline machine), which is
// expected and says all in its line.
void coordinatorFailure(const std::string& line) {
  // The classifier reads the finished line, not the exception, so a caller has to put the error's
  // text into the line for the unreachable case to be recognised and the stack left out.
  coordinatorInfo(line);
  if (app::ErrorClassifier::classify(line) != app::ErrorCode::chainServiceUnreachable) {
    coordinatorLog().info(currentStackTrace());
  }
}

// A failed step of the life cycle: "Exception: " + its text.
[[noreturn]] void failStep(std::string text) { throw NamedError("Exception", std::move(text)); }

// The error text of a refusing answer, "Unknown error" for an answer of
// another class.
template <class R>
std::string refusal(const std::shared_ptr<const R>& answer) {
  // A null pointer is what askFor gives for an answer of another class. An answer of the right
  // class that carries no error text ends in the same words.
  if (!answer) return "Unknown error";
  return answer->error.value_or("Unknown error");
}

// Null counts as not succeeded, so once this returned true the caller may dereference the answer
// without a test of its own.
template <class R>
bool succeeded(const std::shared_ptr<const R>& answer) {
  return answer && answer->success;
}

Future<runtime::MessagePtr> askOf(const runtime::ActorRefPtr& actor, runtime::MessagePtr message, Duration timeout) {
  return actor->ask(std::move(message), timeout);
}

// Asks `actor` (when there is one) to stop, at most the stop's limit,
// logging `stopping` before and `stopped` once it answered.
Future<void> askToStop(runtime::ActorRefPtr actor, runtime::MessagePtr command, std::string stopping,
                       std::string stopped) {
  // A service that was not configured has no actor, and its stop then ends at once without a line
  // in the log. With publish-subscribe disabled, messageActor_ is null and that step does nothing.
  if (!actor) co_return;
  coordinatorInfo(stopping);
  Future<runtime::MessagePtr> asked = askOf(actor, std::move(command), P2PCoordinatorActor::kStopTimeout);
  // An error from the ask leaves this coroutine here, so the `stopped` line is written only when
  // an answer came. The error goes on to whoever runs the stop step.
  co_await asked;
  coordinatorInfo(stopped);
}

// Sends the message and narrows the answer to R. An answer of another class becomes null instead
// of an exception, which succeeded and refusal both take; a failure of the ask itself is thrown on
// to the caller.
template <class R>
Future<std::shared_ptr<const R>> askFor(runtime::ActorRefPtr actor, runtime::MessagePtr message, Duration timeout) {
  const runtime::MessagePtr answer = co_await askOf(actor, std::move(message), timeout);
  co_return std::dynamic_pointer_cast<const R>(answer);
}

// A protocol that passes a stream's failure on (the ping protocol does) has
// the stream reset here, as a host does when a handler fails, instead of
// the failure reaching the loop as an uncaught error.
Future<void> serveStream(std::shared_ptr<ProtocolHandler> handler, std::shared_ptr<p2p::Stream> stream) {
  // Nobody awaits this coroutine, so it must hold what it uses: handler and stream are parameters
  // by value and live in its frame until the protocol is done with the stream. A reference
  // parameter could dangle after the first suspension.
  bool failed = false;
  try {
    co_await handler->handleStream(stream);
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) stream->reset();
}

}  // namespace

// Only the two callbacks to the worker are mandatory. Each factory that was handed in is kept as
// it is, and an empty one gets a default that makes the real actor or protocol, so later code
// calls the factories without testing them.
P2PCoordinatorActor::P2PCoordinatorActor(P2PCoordinatorParts parts) : parts_(std::move(parts)) {
  auto require = [](bool present, const char* name) {
    if (!present) throw ArgumentError("parts", std::string("has no ") + name, std::nullopt);
  };
  require(static_cast<bool>(parts_.sendToMain), "sendToMain");
  require(static_cast<bool>(parts_.registerWalletResponseHandler), "registerWalletResponseHandler");
  if (!parts_.dhtActor) {
    parts_.dhtActor = [](SendToMain send) -> std::shared_ptr<runtime::Actor> {
      return std::make_shared<DHTActor>(std::move(send));
    };
  }
  if (!parts_.messageActor) {
    parts_.messageActor = [](SendToMain send) -> std::shared_ptr<runtime::Actor> {
      return std::make_shared<MessageActor>(std::move(send));
    };
  }
  if (!parts_.documentFetchActor) {
    parts_.documentFetchActor = [](SendToMain send,
                                   std::shared_ptr<relay::SFClient> client) -> std::shared_ptr<runtime::Actor> {
      return std::make_shared<DocumentFetchActor>(std::move(send), std::move(client));
    };
  }
  if (!parts_.pingProtocol) {
    parts_.pingProtocol = [](const ProtocolContext&) -> std::shared_ptr<ProtocolHandler> {
      return std::make_shared<PingProtocol>();
    };
  }
  if (!parts_.channelProtocol) {
    parts_.channelProtocol = [](const ProtocolContext& context) -> std::shared_ptr<ProtocolHandler> {
      return std::make_shared<ChannelProtocol>(context.sendToMain);
    };
  }
  // Until the owner can approve a peer, every peer's token exchanges are
  // refused: either would make this wallet spend for a stranger.
  if (!parts_.tokenTransferProtocol) {
    parts_.tokenTransferProtocol = [](const ProtocolContext& context) -> std::shared_ptr<ProtocolHandler> {
      return TokenTransferProtocol::create(context.sendToMain, refuseEveryTokenPeer());
    };
  }
  if (!parts_.tokenStampProtocol) {
    parts_.tokenStampProtocol = [](const ProtocolContext& context) -> std::shared_ptr<ProtocolHandler> {
      return TokenStampProtocol::create(context.sendToMain, context.host, refuseEveryTokenPeer());
    };
  }
  if (!parts_.networkActor) {
    parts_.networkActor = [](SendToMain send, runtime::ActorRefPtr dht) -> std::shared_ptr<runtime::Actor> {
      return std::make_shared<NetworkActor>(std::move(send), std::move(dht));
    };
  }
  if (!parts_.bellwakeActor) {
    // This factory takes no arguments, unlike the other actor factories, so the default has to
    // copy sendToMain now. The others receive it at the moment they are called.
    parts_.bellwakeActor = [send = parts_.sendToMain]() -> std::shared_ptr<runtime::Actor> {
      return std::make_shared<BellwakeActor>(send);
    };
  }
  if (!parts_.paymentProtocol) {
    parts_.paymentProtocol = [](const ProtocolContext& context) -> std::shared_ptr<ProtocolHandler> {
      return PaymentProtocol::create(context.sendToMain);
    };
  }
}

// Nothing is spawned here. The child actors need the seed and the configuration, which come with
// the initialise message.
Future<void> P2PCoordinatorActor::preStart() {
  coordinatorInfo("Coordinator actor started in P2P isolate (router/supervisor)");
  return makeReadyFuture();
}

Future<void> P2PCoordinatorActor::postStop() {
  // The host may outlive this actor by a little while the worker ends: no
  // peer's stream reaches a protocol of a coordinator that is gone.
  removeProtocolHandlers();
  coordinatorInfo("🛑 Coordinator actor stopped");
  return makeReadyFuture();
}

// Takes the handlers off the host but leaves protocolHandlers_ filled. It runs both as the first
// stop step and from postStop, and before a host exists it does nothing. The strings are asked of
// each protocol again, so they must be the ones startSteps installed it under.
void P2PCoordinatorActor::removeProtocolHandlers() {
  if (!host_) return;
  for (const auto& [id, handler] : protocolHandlers_) {
    for (const std::string& protocol : handler->protocolStrings()) host_->removeHandler(protocol);
  }
}

Future<void> P2PCoordinatorActor::onMessage(runtime::MessagePtr message) {
  if (!message) co_return;
  coordinatorInfo("📨 Received message in isolate: " + message->typeName());
  // The outermost catch for commands: a handler that throws ends as a log line and an error
  // status, and the exception goes no further. Handlers can therefore throw to refuse a command,
  // as handleStart does when nothing is initialised.
  std::string failure;
  try {
    co_await route(message);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure.empty()) {
    coordinatorFailure("❌ Error handling message: " + failure);
    report(p2p_status::kError, "Error handling " + message->typeName() + ": " + failure);
  }
}

void P2PCoordinatorActor::report(std::string_view status, std::string message, std::optional<ValueMap> data) {
  parts_.sendToMain(std::make_shared<P2PStatusEvent>(
      P2PStatusKeys{.status = std::string(status), .message = std::move(message), .data = std::move(data)}));
}

// ---- initialise ----

Future<void> P2PCoordinatorActor::handleInitialize(std::shared_ptr<const InitializeP2PMessage> message) {
  // A repeated initialise is only logged. The main side gets no second initialised status for it,
  // and the settings in the repeated message are not applied.
  if (initialized_) {
    coordinatorInfo("⚠️  Already initialized");
    co_return;
  }
  // The exception is kept as a pointer so that it can be thrown again with its own type after the
  // catch block. A failed step thus sends two error statuses, first "Initialization failed: …"
  // from here, then "Error handling …" from onMessage.
  std::exception_ptr failed;
  try {
    co_await initializeSteps(message);
  } catch (const std::exception& e) {
    coordinatorFailure("❌ Initialization failed: " + errorText(e));
    report(p2p_status::kError, "Initialization failed: " + errorText(e));
    failed = std::current_exception();
  }
  // On to onMessage, which reports it a second time.
  if (failed) std::rethrow_exception(failed);
}

// The order follows what each step needs: the network actor is made with the DHT actor's
// reference, the DHT and publish-subscribe are created on the host, and the relay client takes
// both the host and publish-subscribe. Each request is awaited before the next is sent, and a
// refusal throws, so no later step runs with a missing part.
Future<void> P2PCoordinatorActor::initializeSteps(std::shared_ptr<const InitializeP2PMessage> message) {
  coordinatorInfo("🚀 Initializing P2P system...");
  // Set before any step can fail, so statistics show the user id even when initialisation did not
  // complete.
  userId_ = message->userId;

  coordinatorInfo("🔑 Generating keypair from seed...");
  // One key pair serves both the host and publish-subscribe, so the two act under the same
  // identity. It is shared as const because several actors hold it.
  const auto keyPair = std::make_shared<const p2p::KeyPair>(p2p::KeyPair::fromSeed(message->identitySeed.view()));
  runtime::LocalActorSystem& system = context().system();

  coordinatorInfo("🎭 Spawning DHTActor...");
  {
    // The factories handed to the actor system capture copies of what they need and not this
    // actor, so calling one does not depend on the coordinator's lifetime.
    auto factory = [make = parts_.dhtActor, send = parts_.sendToMain] { return make(send); };
    dhtActor_ = co_await system.spawn("dht-actor", factory);
  }

  coordinatorInfo("🎭 Spawning NetworkActor...");
  {
    // dhtActor_ is copied at this point, which is why the DHT actor has to be spawned first. In
    // the other order the network actor would be made with a null reference.
    auto factory = [make = parts_.networkActor, send = parts_.sendToMain, dht = dhtActor_] { return make(send, dht); };
    networkActor_ = co_await system.spawn("network-actor", factory);
  }

  coordinatorInfo("🏗️  Requesting NetworkActor to create Host...");
  const P2PConfiguration& config = message->config;
  std::string peerId;
  {
    auto command = std::make_shared<internal::CreateHostCommand>(keyPair, message->relayServers, config.connectionTimeout,
                                                                 config.enableRelay, config.enableHolePunching,
                                                                 config.enableAutoNAT);
    const auto created = co_await askFor<internal::HostCreatedResponse>(networkActor_, command, kCreateTimeout);
    if (!succeeded(created)) failStep("Failed to create Host: " + refusal(created));
    // Kept beyond this step: startRelay passes the host on, startSteps installs the stream
    // handlers on it, and removeProtocolHandlers takes them off again.
    host_ = created->host;
    peerId = created->peerId;
    coordinatorInfo("✅ Host created with peer ID: " + peerId);
  }

  // The DHT actor exists even when the DHT is disabled, so its pointer does not tell whether there
  // is a DHT to start. dhtCreated_ does, and startSteps looks at that flag.
  if (config.enableDHT) {
    coordinatorInfo("🌐 Requesting DHTActor to create DHT...");
    auto command = std::make_shared<internal::CreateDHTCommand>(host_, message->bootstrapPeers);
    const auto created = co_await askFor<internal::DHTCreatedResponse>(dhtActor_, command, kCreateTimeout);
    if (!succeeded(created)) failStep("Failed to create DHT: " + refusal(created));
    dhtCreated_ = true;
    coordinatorInfo("✅ DHT created");
  }

  // Here the actor itself is spawned only when enabled. A null messageActor_ is how startRelay,
  // startSteps and stopSteps know that there is no publish-subscribe.
  if (config.enablePubSub) {
    coordinatorInfo("🎭 Spawning MessageActor...");
    {
      auto factory = [make = parts_.messageActor, send = parts_.sendToMain] { return make(send); };
      messageActor_ = co_await system.spawn("message-actor", factory);
    }
    coordinatorInfo("💬 Requesting MessageActor to create PubSub...");
    auto command = std::make_shared<internal::CreatePubSubCommand>(host_, keyPair);
    const auto created = co_await askFor<internal::PubSubCreatedResponse>(messageActor_, command, kCreateTimeout);
    if (!succeeded(created)) failStep("Failed to create PubSub: " + refusal(created));
    coordinatorInfo("✅ PubSub created");
  }

  // A relay configuration with an empty server list counts as none: neither the relay actor nor
  // the document pool is spawned.
  if (message->bellwakeConfig && !message->bellwakeConfig->servers.empty()) co_await startRelay(message);

  // Set only after the last step, since handleStart relies on this flag alone to know that host_
  // and networkActor_ exist.
  initialized_ = true;
  ValueMapBuilder data;
  data.set("userId", Value(message->userId));
  data.set("peerId", Value(peerId));
  report(p2p_status::kInitialized, "P2P system initialized successfully", std::move(data).build());
  coordinatorInfo("✅ Initialization complete");
}

// The relay client and the document pool. A refusal ends this step without
// failing initialisation; a time-out or an error fails it.
Future<void> P2PCoordinatorActor::startRelay(std::shared_ptr<const InitializeP2PMessage> message) {
  // A reference into the message, valid across the awaits below because this coroutine holds the
  // message by its own shared pointer. The caller must have checked that bellwakeConfig is
  // present; it is not tested here.
  const BellwakeConfig& relay = *message->bellwakeConfig;
  runtime::LocalActorSystem& system = context().system();

  coordinatorInfo("🎭 Spawning BellwakeActor...");
  {
    auto factory = [make = parts_.bellwakeActor] { return make(); };
    bellwakeActor_ = co_await system.spawn("bellwake-actor", factory);
  }

  // Stays null when publish-subscribe is disabled or when the actor's answer is of another class.
  // The relay client is then created without it, and initialisation goes on.
  std::shared_ptr<p2p::GossipSub> pubSub;
  if (messageActor_) {
    coordinatorInfo("📮 Getting PubSub for Bellwake...");
    const runtime::MessagePtr answer =
        co_await askOf(messageActor_, std::make_shared<internal::GetPubSubCommand>(), kHandOutTimeout);
    if (const auto got = std::dynamic_pointer_cast<const internal::GetPubSubResponse>(answer)) {
      pubSub = got->pubSub;
      coordinatorInfo(std::string("✅ PubSub retrieved for Bellwake: ") + (pubSub ? "PubSub" : "NULL"));
    } else {
      coordinatorWarning("⚠️ GetPubSub unexpected response type: " + runtime::payloadTypeName(answer.get()));
    }
  }
  if (!pubSub) coordinatorWarning("⚠️ PubSub is null - presence tracking will be disabled");

  coordinatorInfo("📬 Creating Bellwake client...");
  {
    auto command = std::make_shared<internal::CreateBellwakeClientCommand>(
        host_, pubSub, relay.servers, relay.connectionTimeout, relay.messageTimeout, relay.retrievalInterval,
        relay.enableAutoRetrieval, message->identitySeed);
    const auto created = co_await askFor<internal::BellwakeClientCreatedResponse>(bellwakeActor_, command, kCreateTimeout);
    if (!succeeded(created)) {
      coordinatorInfo("⚠️  Bellwake client creation failed: " + refusal(created));
      // Leaving here skips the document pool, which needs the relay's client, but control returns
      // normally to initializeSteps, and the system is still reported as initialised.
      co_return;
    }
    coordinatorInfo("✅ Bellwake client created");
  }

  coordinatorInfo("🚀 Starting Bellwake client...");
  {
    auto command = std::make_shared<internal::StartBellwakeClientCommand>();
    const auto started = co_await askFor<internal::BellwakeClientStartedResponse>(bellwakeActor_, command, kStartTimeout);
    if (!succeeded(started)) {
      coordinatorInfo("⚠️  Bellwake client failed to start: " + refusal(started));
      co_return;
    }
    coordinatorInfo("✅ Bellwake client started");
  }

  std::shared_ptr<relay::SFClient> client;
  {
    auto command = std::make_shared<internal::GetSFClientCommand>();
    const auto got = co_await askFor<internal::GetSFClientResponse>(bellwakeActor_, command, kHandOutTimeout);
    // Two cases end alike: an answer of another class, which is null, and a proper answer that
    // says it has no client to give.
    if (!got || !got->available) {
      coordinatorWarning("⚠️  Could not get SFClient for document fetch pool");
      co_return;
    }
    client = got->client;
  }

  coordinatorInfo("🏊 Spawning document fetch pool (4 workers)...");
  {
    // The client is captured once, so the workers made by this factory share it and do not open
    // clients of their own.
    auto factory = [make = parts_.documentFetchActor, send = parts_.sendToMain, client] { return make(send, client); };
    documentFetchPool_ =
        co_await system.spawn("document-fetch-pool", factory, runtime::Pool{kDocumentFetchWorkers});
  }
  coordinatorInfo("✅ Document fetch pool spawned");
}

// ---- start ----

Future<void> P2PCoordinatorActor::handleStart(std::shared_ptr<const StartP2PMessage>) {
  // Thrown outside the try block below, so only onMessage reports it: one error status, where a
  // failing start step sends two.
  if (!initialized_) throw StateError("Cannot start - not initialized");
  // A start is possible again after a successful stop, because handleStop clears this flag and
  // leaves initialized_ set.
  if (started_) {
    coordinatorInfo("⚠️  Already started");
    co_return;
  }
  std::exception_ptr failed;
  try {
    co_await startSteps();
  } catch (const std::exception& e) {
    coordinatorFailure("❌ Start failed: " + errorText(e));
    report(p2p_status::kError, "Start failed: " + errorText(e));
    failed = std::current_exception();
  }
  if (failed) std::rethrow_exception(failed);
}

// Starts the host first and the services built on it after it, and installs the stream handlers
// last. Any refusal throws before the handlers are made, so peers are not served by a start that
// failed half-way, and started_ stays false.
Future<void> P2PCoordinatorActor::startSteps() {
  coordinatorInfo("🚀 Starting all P2P services...");
  coordinatorInfo("📡 Starting NetworkActor...");
  std::vector<std::string> addresses;
  {
    auto command = std::make_shared<internal::StartHostCommand>();
    const auto started = co_await askFor<internal::HostStartedResponse>(networkActor_, command, kStartTimeout);
    if (!succeeded(started)) failStep("Failed to start Host: " + refusal(started));
    addresses = started->addresses;
    coordinatorInfo("✅ Host started with " + std::to_string(addresses.size()) + " addresses");
  }

  if (dhtCreated_) {
    coordinatorInfo("🌐 Starting DHTActor...");
    auto command = std::make_shared<internal::StartDHTCommand>();
    // The DHT has a time limit of its own, because its start also covers the bootstrap.
    const auto started = co_await askFor<internal::DHTStartedResponse>(dhtActor_, command, kStartDhtTimeout);
    if (!succeeded(started)) failStep("Failed to start DHT: " + refusal(started));
    coordinatorInfo("✅ DHT started and bootstrapped");
  }

  if (messageActor_) {
    coordinatorInfo("💬 Starting MessageActor...");
    auto command = std::make_shared<internal::StartPubSubCommand>();
    const auto started = co_await askFor<internal::PubSubStartedResponse>(messageActor_, command, kStartTimeout);
    if (!succeeded(started)) failStep("Failed to start PubSub: " + refusal(started));
    coordinatorInfo("✅ PubSub started");
  }

  coordinatorInfo("📋 Registering protocol handlers...");
  // The token stamp protocol opens its later streams on the host it is
  // made with.
  const ProtocolContext protocolContext{parts_.sendToMain, host_};
  // Each start calls the factories again, so a restart puts new protocols in the fields. Ping
  // alone is kept in no field: no wallet answer is routed to it, and statistics find it by its id
  // in protocolHandlers_.
  std::shared_ptr<ProtocolHandler> ping = parts_.pingProtocol(protocolContext);
  paymentProtocol_ = parts_.paymentProtocol(protocolContext);
  channelProtocol_ = parts_.channelProtocol(protocolContext);
  tokenTransferProtocol_ = parts_.tokenTransferProtocol(protocolContext);
  tokenStampProtocol_ = parts_.tokenStampProtocol(protocolContext);

  // The router holds the protocols it hands answers to, not this actor: the
  // worker entry may call it at any time.
  parts_.registerWalletResponseHandler(
      [targets = WalletAnswerTargets{paymentProtocol_, tokenTransferProtocol_, tokenStampProtocol_}](
          P2PMessagePtr answer) { routeWalletAnswer(targets, answer); });

  // Registered after the wallet router was handed over and before the host knows any handler, so a
  // protocol that asks the wallet while serving its first stream already has a way to get the
  // answer.
  registerProtocolHandler(std::move(ping));
  registerProtocolHandler(paymentProtocol_);
  registerProtocolHandler(channelProtocol_);
  registerProtocolHandler(tokenTransferProtocol_);
  registerProtocolHandler(tokenStampProtocol_);

  // A protocol may speak under several strings; each is installed on the host with the same
  // protocol object, so its streams share one state whatever string the peer chose.
  for (const auto& [id, handler] : protocolHandlers_) {
    for (const std::string& protocol : handler->protocolStrings()) {
      // Called by the host outside this actor's mailbox, so peers are served
      // while a long command holds the coordinator.
      host_->setHandler(protocol, [handler = handler](std::shared_ptr<p2p::Stream> stream) {
        // This callback owns a share of its protocol and does not touch the coordinator, as the
        // host may call it at any time between the actor's own steps.
        coordinatorInfo("📥 Incoming " + handler->protocolName() + " stream from " + stream->remotePeer().toText());
        // The callback returns without waiting for the stream to be served, so a slow peer does
        // not hold up the host. serveStream catches the protocol's exceptions, because there is no
        // caller left here to receive them.
        unawaited(serveStream(handler, std::move(stream)));
      });
      coordinatorInfo("  Registered " + protocol);
    }
  }

  coordinatorInfo("✅ Protocol handlers registered");
  started_ = true;
  ValueList addressList;
  for (const std::string& a : addresses) addressList.emplace_back(a);
  ValueMapBuilder data;
  data.set("addresses", Value(std::move(addressList)));
  report(p2p_status::kStarted, "P2P services started", std::move(data).build());
  coordinatorInfo("✅ All services started successfully");
}

void P2PCoordinatorActor::registerProtocolHandler(std::shared_ptr<ProtocolHandler> handler) {
  // A factory that makes no protocol leaves its id unserved.
  if (!handler) return;
  // The list holds at most one entry per id. A second protocol with the same id takes the place of
  // the first, so a restart replaces the protocols of the earlier start and the list does not grow
  // with each one.
  const int id = handler->protocolId();
  coordinatorInfo("  " + handler->protocolName() + " (ID: " + std::to_string(id) + ")");
  for (auto& entry : protocolHandlers_) {
    if (entry.first == id) {
      entry.second = std::move(handler);
      return;
    }
  }
  protocolHandlers_.emplace_back(id, std::move(handler));
}

// Chooses the receiver by the answer's class, using only its arguments, so it can run without the
// coordinator. An import answer goes to both token protocols, transfer first. A class not named
// here goes to the payment protocol, so a new answer meant for a token protocol needs its own
// case.
void P2PCoordinatorActor::routeWalletAnswer(const WalletAnswerTargets& targets, const P2PMessagePtr& answer) {
  // A protocol that does not exist, or takes no wallet answers, drops it.
  auto handOver = [&answer](const std::shared_ptr<ProtocolHandler>& protocol) {
    if (auto* handler = dynamic_cast<WalletAnswerHandler*>(protocol.get())) handler->handleWalletResponse(answer);
  };
  const P2PIsolateMessage* message = answer.get();
  if (dynamic_cast<const WalletBuildStampTxResponse*>(message) != nullptr ||
      dynamic_cast<const WalletValidateStampRequestResponse*>(message) != nullptr) {
    handOver(targets.tokenStamp);
  } else if (dynamic_cast<const WalletBuildWitnessTxResponse*>(message) != nullptr ||
             dynamic_cast<const WalletBuildTokenTransferResponse*>(message) != nullptr ||
             dynamic_cast<const WalletProvisionWitnessFundingResponse*>(message) != nullptr ||
             dynamic_cast<const WalletGetReceiveAddressResponse*>(message) != nullptr) {
    handOver(targets.tokenTransfer);
  } else if (dynamic_cast<const WalletImportTokenBeefResponse*>(message) != nullptr) {
    handOver(targets.tokenTransfer);
    handOver(targets.tokenStamp);
  } else {
    handOver(targets.payment);
  }
}

// ---- stop ----

Future<void> P2PCoordinatorActor::handleStop(std::shared_ptr<const StopP2PMessage>) {
  // Stopping what is not running is logged and sends no status, so the main side must not wait for
  // a stopped status in that case.
  if (!started_) {
    coordinatorInfo("⚠️  Not started");
    co_return;
  }
  coordinatorInfo("🛑 Stopping all P2P services...");
  std::vector<StopStep> steps = stopSteps();
  StopStepFailed failed = [](const std::string&, const std::exception_ptr& error) {
    coordinatorFailure("❌ Stop failed: " + errorText(error));
  };
  Future<std::exception_ptr> stopping = runStopSteps(std::move(steps), failed);
  // Null means that no step failed. A failure was already logged by the callback above, so below
  // it is only reported.
  const std::exception_ptr failure = co_await stopping;
  if (failure) {
    // Still started: a later stop runs every step again.
    report(p2p_status::kError, "Stop failed: " + errorText(failure));
    co_return;
  }
  // The host, the child actors and initialized_ are kept, so a later start uses them again without
  // a new initialise.
  started_ = false;
  report(p2p_status::kStopped, "P2P services stopped");
  coordinatorInfo("✅ All services stopped");
}

// Lists the steps in the reverse of the start: handlers, publish-subscribe, DHT, and the host last
// because the others were created on it. Nothing runs while the list is built. The steps capture
// this actor and read its fields when they run, so the coordinator must outlive the run;
// handleStop awaits it.
std::vector<StopStep> P2PCoordinatorActor::stopSteps() {
  std::vector<StopStep> steps;
  // First of all no peer's stream is taken any more: a stopped side takes no
  // payment, and a payer sees it unreachable (its stream is refused). The
  // protocols and their sessions stay; a start installs the handlers again.
  steps.push_back({"protocol handlers", [this] {
                     removeProtocolHandlers();
                     return makeReadyFuture();
                   }});
  // The answers are waited for, not examined.
  steps.push_back({"publish-subscribe", [this] {
                     return askToStop(messageActor_, std::make_shared<internal::StopPubSubCommand>(),
                                      "💬 Stopping MessageActor...", "✅ PubSub stopped");
                   }});
  steps.push_back({"DHT", [this] {
                     return askToStop(dhtActor_, std::make_shared<internal::StopDHTCommand>(),
                                      "🌐 Stopping DHTActor...", "✅ DHT stopped");
                   }});
  steps.push_back({"host", [this] {
                     return askToStop(networkActor_, std::make_shared<internal::StopHostCommand>(),
                                      "📡 Stopping NetworkActor...", "✅ Host stopped");
                   }});
  return steps;
}

// ---- statistics ----

ValueMap P2PCoordinatorActor::statistics() const {
  // Ping is looked up by its id because no field holds it. The value is false until a start has
  // registered it, and stays true after a stop, since the list is not emptied.
  bool ping = false;
  for (const auto& entry : protocolHandlers_) ping = ping || entry.first == kPingProtocol.id;
  ValueMapBuilder actors;
  // These tell whether an actor was spawned, not whether its service runs. After initialising with
  // both the DHT and publish-subscribe disabled, network and dht are true and message is false.
  actors.set("network", Value(networkActor_ != nullptr));
  actors.set("dht", Value(dhtActor_ != nullptr));
  actors.set("message", Value(messageActor_ != nullptr));
  ValueMapBuilder protocols;
  protocols.set("ping", Value(ping));
  protocols.set("payment", Value(paymentProtocol_ != nullptr));
  ValueMapBuilder stats;
  stats.set("initialized", Value(initialized_));
  stats.set("started", Value(started_));
  // A null value until the first initialise message has been taken up.
  stats.set("userId", userId_ ? Value(*userId_) : Value());
  stats.set("actors", std::move(actors).buildValue());
  stats.set("protocols", std::move(protocols).buildValue());
  return std::move(stats).build();
}

Future<void> P2PCoordinatorActor::handleGetStats(std::shared_ptr<const GetStatsCommand>) {
  // An error is reported here and not thrown on, so a failed request sends a single error status.
  try {
    report(p2p_status::kStats, "P2P statistics", statistics());
  } catch (const std::exception& e) {
    coordinatorInfo("❌ Get stats failed: " + errorText(e));
    report(p2p_status::kError, "Get stats failed: " + errorText(e));
  }
  co_return;
}

}  // namespace qm::app::p2p_worker
