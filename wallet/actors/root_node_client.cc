/*
 * Brings up the wallet's peer-to-peer link, keeps it supplied with peers and tears it down again.
 * The public methods are thin wrappers that pass the shared State to free coroutines, and those do
 * the work. A start publishes a manager and a bridge in State, runs a dial pass, then arms a
 * periodic tick that reuses the same dial pass once the peer count reaches zero. The manager
 * pointer in State doubles as the mark of the current run: code resuming after a wait compares it
 * with the manager it began with. A failed start goes through the same teardown as an explicit
 * disconnect.
 */
#include "wallet/actors/root_node_client.h"

#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "node/msg_registration.h"
#include "node/peer_manager.h"
#include "platform/async/stop_steps.h"
#include "platform/async/timer.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/header_sync_messages.h"
#include "wallet/chain/network_params.h"
#include "wallet/chain/olvane_node_bridge.h"
#include "wallet/chain/peer_addresses.h"
#include "wallet/chain/vad_uzored_peer_handler.h"

namespace qm::wallet {

struct RootNodeClient::State {
  RootNodeClientOptions options;
  // Set and cleared together with the run; a pointer that differs from the one a coroutine started
  // with tells it that its run is over.
  std::shared_ptr<node::PeerManagerI> peerManager;
  std::shared_ptr<OlvaneNodeBridge> nodeBridge;
  // Ticks hold it weakly, so a stale tick cancels its own timer, never a
  // newer one.
  std::shared_ptr<Timer> upkeepTimer;
  // Raised by a tick before its dial pass and lowered when that pass ends, so a tick firing
  // meanwhile returns at once.
  bool redialling = false;
};

namespace {

Logger& nodeClientLog() { return Logger::get("VadUzoredActorSystem"); }

std::string nodeClientJoin(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// "host:port" of a listed peer: the node client's own peers name it; any
// other peer is read from its text form "Peer(host:port, ...)".
std::string nodeClientEndpointOf(const std::shared_ptr<node::PeerI>& peer) {
  if (auto own = std::dynamic_pointer_cast<node::Peer>(peer)) return own->id();
  const std::string text = peer->toString();
  // For "Peer(host:8333, ...)" the prefix is 5 characters and the comma sits at index 14, so 9
  // characters are cut out: "host:8333". The result has to match PeerAddress::endpoint() in form,
  // because runDialPass compares the two as strings.
  const std::string open = "Peer(";
  if (text.rfind(open, 0) == 0) {
    const auto end = text.find(',', open.size());
    return text.substr(open.size(), end == std::string::npos ? std::string::npos : end - open.size());
  }
  return text;
}

node::BitcoinNetwork nodeClientNetworkOf(const std::string& networkName) {
  if (bsv::NetworkName::isMainnet(networkName)) return node::BitcoinNetwork::mainnet;
  if (bsv::NetworkName::isRegtest(networkName)) return node::BitcoinNetwork::regtest;
  // Any name that is neither mainnet nor regtest ends up here, unknown names included.
  return node::BitcoinNetwork::testnet;
}

// The peers that finished dialling meet here, one at a time on the loop.
struct DialSettle {
  Completer<bool> firstPeer;
  std::int64_t open = 0;

  // Must run once per started dial. With three dials that fail, succeed and fail, open goes 2, 1,
  // 0: the second call completes firstPeer with true and the third returns early. With three
  // failures it is the third call, at open 0, that completes it with false.
  void finished(bool connected) {
    --open;
    if (firstPeer.isCompleted()) return;
    if (connected) {
      firstPeer.complete(true);
    } else if (open == 0) {
      firstPeer.complete(false);
    }
  }
};

Future<DialPassOutcome> runDialPass(std::shared_ptr<RootNodeClient::State> s,
                                    std::shared_ptr<node::PeerManagerI> manager, std::vector<std::string> entries,
                                    node::PeerConfig settings, std::shared_ptr<node::PeerHandlerI> handler) {
  Logger& log = nodeClientLog();
  auto resolver = s->options.resolver ? s->options.resolver : net::systemResolver();
  Future<PeerAddresses> resolving = PeerAddresses::resolve(std::move(entries), resolver);
  PeerAddresses resolved = co_await resolving;
  // Shared rather than local because the dial callbacks go on adding reasons after this coroutine
  // has returned its outcome.
  auto failures = std::make_shared<std::map<std::string, std::string>>(resolved.failures);
  for (const auto& [entry, reason] : resolved.failures) log.warning("P2P peer " + entry + ": " + reason);

  // Endpoints the manager already lists are skipped, so a repeated pass does not dial a peer that
  // is still held.
  std::set<std::string> held;
  for (const auto& peer : manager->getPeers()) held.insert(nodeClientEndpointOf(peer));
  std::vector<PeerAddress> toDial;
  for (const auto& address : resolved.addresses) {
    if (!held.contains(address.endpoint())) toDial.push_back(address);
  }

  auto settle = std::make_shared<DialSettle>();
  // The full count is in place before the first dial starts; otherwise an early failure could
  // bring it to zero and report false while other addresses were still waiting to be dialled.
  settle->open = static_cast<std::int64_t>(toDial.size());
  DialPassOutcome outcome;
  outcome.addresses = static_cast<std::int64_t>(toDial.size());
  outcome.failures = failures;
  outcome.firstPeer = settle->firstPeer.future();
  // Without a dial nobody would call finished(), and a caller awaiting firstPeer would wait
  // forever.
  if (toDial.empty()) {
    settle->firstPeer.complete(false);
    co_return outcome;
  }
  // A pending dial does not keep the client's state alive, but its callback does hold the manager,
  // so a late peer can be taken off even when the state is gone.
  std::weak_ptr<RootNodeClient::State> weak = s;
  for (const auto& address : toDial) {
    Future<std::shared_ptr<node::PeerI>> dial;
    try {
      dial = manager->addPeerByAddress(address.host, address.port, handler, settings);
    } catch (...) {
      // A synchronous throw becomes a failed future, so this address still passes through the
      // callback below and is counted, and the loop goes on to the next one.
      dial = makeFailedFuture<std::shared_ptr<node::PeerI>>(std::current_exception());
    }
    dial.onComplete([weak, manager, address, failures, settle](const Future<std::shared_ptr<node::PeerI>>& done) {
      const bool connected = !done.hasError();
      if (!connected) {
        const std::string error = errorText(done.error());
        (*failures)[address.label()] = error;
        nodeClientLog().warning("P2P peer " + address.label() + ": " + error);
      }
      // A disconnect while this dial ran: the old manager must not keep a
      // peer nobody uses any more.
      auto st = weak.lock();
      if (!st || st->peerManager != manager) unawaited(manager->removePeer(address.endpoint()));
      // Reports true even if the manager has been replaced meanwhile, which is why callers compare
      // the manager again after awaiting firstPeer.
      settle->finished(connected);
    });
  }
  co_return outcome;
}

// The timer and both pointers are taken out of State before the first wait. Whoever looks at State
// during the shutdown already sees a stopped client, and a second call finds nulls and runs two
// steps that complete immediately.
Future<void> runDisconnect(std::shared_ptr<RootNodeClient::State> s) {
  if (s->upkeepTimer) s->upkeepTimer->cancel();
  s->upkeepTimer = nullptr;
  auto bridge = std::exchange(s->nodeBridge, nullptr);
  auto manager = std::exchange(s->peerManager, nullptr);
  // The peers go even when the bridge's stop failed.
  std::vector<StopStep> steps;
  steps.push_back({"OlvaneNode bridge", [bridge] { return bridge ? bridge->shutdown() : makeReadyFuture(); }});
  steps.push_back({"PeerManager", [manager] { return manager ? manager->shutdown() : makeReadyFuture(); }});
  StopStepFailed failed = [](const std::string& step, const std::exception_ptr& error) {
    nodeClientLog().warning(step + " shutdown failed: " + errorText(error));
  };
  Future<std::exception_ptr> stopping = runStopSteps(std::move(steps), failed);
  co_await stopping;
}

// What a tick needs to repeat the first dial pass. It is fixed when the timer starts and shared
// read-only by its ticks.
struct UpkeepPlan {
  std::shared_ptr<node::PeerManagerI> manager;
  std::vector<std::string> entries;
  node::PeerConfig settings;
  std::shared_ptr<node::PeerHandlerI> handler;
  runtime::ActorRefPtr headerSyncActor;
};

Future<void> runUpkeepTick(std::shared_ptr<RootNodeClient::State> s, std::weak_ptr<Timer> timer,
                           std::shared_ptr<const UpkeepPlan> plan) {
  // The tick belongs to an earlier run or its manager was shut down, so it cancels the timer it
  // came from and not the one now in State.
  if (s->peerManager != plan->manager || plan->manager->isShutdown()) {
    if (auto t = timer.lock()) t->cancel();
    co_return;
  }
  if (s->redialling || plan->manager->peerCount() > 0) co_return;
  s->redialling = true;
  Logger& log = nodeClientLog();
  log.info("No P2P peers left; dialling " + nodeClientJoin(plan->entries, ", ") + " again");
  try {
    // The entries are resolved afresh in each pass, so changed host addresses are picked up.
    Future<DialPassOutcome> dialling = runDialPass(s, plan->manager, plan->entries, plan->settings, plan->handler);
    DialPassOutcome pass = co_await dialling;
    const bool connected = co_await pass.firstPeer;
    // The wait for the first peer may have spanned a disconnect or a new start; in that case this
    // pass must not trigger a sync. Only the sync request is repeated, as the actor was told the
    // bridge and the manager when the run started.
    if (connected && s->peerManager == plan->manager) {
      log.info("P2P peers reconnected; resuming header sync");
      if (plan->headerSyncActor) plan->headerSyncActor->tell(std::make_shared<InitiateHeaderSyncMessage>());
    }
  } catch (...) {
    // The tick's future is not awaited by anyone, so an error ends here as a log line and a later
    // tick tries again.
    log.warning("P2P redial failed: " + errorText(std::current_exception()));
  }
  s->redialling = false;
}

void startUpkeep(const std::shared_ptr<RootNodeClient::State>& s, std::shared_ptr<const UpkeepPlan> plan) {
  if (s->upkeepTimer) s->upkeepTimer->cancel();
  s->redialling = false;
  // The Timer object exists before it is filled so that its own callback can carry a handle to it.
  // That handle is weak, since a strong one would make the timer own itself through its callback.
  auto timer = std::make_shared<Timer>();
  std::weak_ptr<RootNodeClient::State> weakState = s;
  std::weak_ptr<Timer> weakTimer = timer;
  *timer = Timer::periodic(RootNodeClient::kPeerUpkeepInterval, [weakState, weakTimer, plan] {
    auto st = weakState.lock();
    if (!st) return;
    Future<void> tick = runUpkeepTick(st, weakTimer, plan);
    unawaited(tick);
  });
  s->upkeepTimer = std::move(timer);
}

Future<void> runInitializeP2P(std::shared_ptr<RootNodeClient::State> s, std::string networkName,
                              std::optional<std::vector<std::string>> nodeAddresses, std::int64_t startHeight,
                              runtime::ActorRefPtr headerSyncActor, BlockHeaderChain* headerChain) {
  Logger& log = nodeClientLog();
  std::exception_ptr failure;
  try {
    node::messages::initializeMessages();
    const node::BitcoinNetwork network = nodeClientNetworkOf(networkName);
    // An unsigned of 32 bits prints as at most 8 hex digits, so 16 bytes leave room for the
    // terminator.
    char magic[16];
    std::snprintf(magic, sizeof magic, "%x", static_cast<unsigned>(node::networkMagic(network)));
    log.info("P2P network: " + networkName + " \u2192 " + std::string(node::networkName(network)) + " (magic: 0x" +
             magic + ")");

    std::shared_ptr<node::PeerManagerI> manager =
        s->options.makePeerManager
            ? s->options.makePeerManager(network)
            : std::make_shared<node::PeerManager>(Logger::get("VadUzored-OlvaneNode"), network, s->options.connection);
    // Published before the first wait, like the bridge below, so that a disconnect arriving during
    // start-up, or the failure path at the end, finds them and shuts them down.
    s->peerManager = manager;
    auto bridge = std::make_shared<OlvaneNodeBridge>(headerSyncActor, manager);
    s->nodeBridge = bridge;
    Future<void> bridgeUp = bridge->initialize();
    co_await bridgeUp;
    auto handler = std::make_shared<VadUzoredPeerHandler>(bridge, *headerChain, headerSyncActor);

    // Only an absent list falls back to the seeds. An empty one is used as it is, which leaves no
    // entries to dial and ends in the error below.
    const std::vector<std::string> entries =
        nodeAddresses ? *nodeAddresses : NetworkParams::forNetwork(networkName).dnsSeeds();
    const node::PeerConfig settings = RootNodeClient::peerSettings(startHeight);
    Future<DialPassOutcome> dialling = runDialPass(s, manager, entries, settings, handler);
    DialPassOutcome pass = co_await dialling;
    bool connected = false;
    if (pass.addresses > 0) connected = co_await pass.firstPeer;
    if (connected) {
      // A disconnect while the first peer was dialled leaves nothing to wire:
      // handing the header-sync actor a manager that was shut down would
      // only make it ask dead peers.
      if (s->peerManager != manager) throw StateError("P2P initialization failed: disconnected while dialling");
      auto plan = std::make_shared<UpkeepPlan>(UpkeepPlan{manager, entries, settings, handler, headerSyncActor});
      startUpkeep(s, std::move(plan));
      if (headerSyncActor) {
        // The bridge and the manager are sent ahead of the sync request, which relies on both.
        headerSyncActor->tell(std::make_shared<SetOlvaneNodeBridgeMessage>(bridge));
        headerSyncActor->tell(std::make_shared<SetPeerManagerMessage>(manager));
        headerSyncActor->tell(std::make_shared<InitiateHeaderSyncMessage>());
      }
      co_return;
    }
    // By the time firstPeer yields false, the last dial has stored its reason, so the map is
    // complete. If one of two entries fails to resolve and the other gives three addresses that
    // all refuse, the text says 3 address(es) from 2 peer(s) and lists both kinds of failure.
    std::vector<std::string> reasons;
    for (const auto& [entry, reason] : *pass.failures) reasons.push_back(entry + ": " + reason);
    throw StateError("P2P initialization failed: Could not connect to any of " + std::to_string(pass.addresses) +
                     " address(es) from " + std::to_string(entries.size()) +
                     " peer(s). VadUzored will fall back to API-only mode. Failures: " +
                     nodeClientJoin(reasons, "; "));
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the exception is kept, the teardown
    // is awaited outside, and the original error is then rethrown.
    failure = std::current_exception();
  }
  co_await runDisconnect(s);
  std::rethrow_exception(failure);
}

}  // namespace

RootNodeClient::RootNodeClient(RootNodeClientOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

// Stops the ticks only. The bridge and the manager are shut down by disconnectFromOlvaneNode,
// whose future has to be awaited.
RootNodeClient::~RootNodeClient() {
  if (state_->upkeepTimer) state_->upkeepTimer->cancel();
}

node::PeerConfig RootNodeClient::peerSettings(std::int64_t startHeight) {
  node::PeerConfig config;
  config.handshakeTimeout = Duration::seconds(10);
  config.pingInterval = Duration::seconds(120);
  config.pongTimeout = Duration::seconds(30);
  config.maxUnhealthyScore = 10;
  config.protocolVersion = 70016;
  config.userAgent = "/VadUzored-BSV:1.0/";
  config.relay = true;
  config.startHeight = startHeight;
  return config;
}

Future<void> RootNodeClient::initializeP2P(std::string networkName,
                                           std::optional<std::vector<std::string>> nodeAddresses,
                                           std::int64_t startHeight, runtime::ActorRefPtr headerSyncActor,
                                           BlockHeaderChain& headerChain) {
  // The coroutine receives the shared State and not this object, so a start in progress does not
  // depend on the client's lifetime. The header chain travels as a plain pointer and is not kept
  // alive.
  return runInitializeP2P(state_, std::move(networkName), std::move(nodeAddresses), startHeight,
                          std::move(headerSyncActor), &headerChain);
}

Future<void> RootNodeClient::disconnectFromOlvaneNode() { return runDisconnect(state_); }

std::shared_ptr<node::PeerManagerI> RootNodeClient::peerManager() const { return state_->peerManager; }

std::shared_ptr<OlvaneNodeBridge> RootNodeClient::nodeBridge() const { return state_->nodeBridge; }

// A non-null timer is not enough: a tick that finds its manager shut down cancels the timer but
// leaves the pointer in State.
bool RootNodeClient::upkeepRunning() const { return state_->upkeepTimer && state_->upkeepTimer->isActive(); }

Future<DialPassOutcome> RootNodeClient::dialPeers(std::shared_ptr<node::PeerManagerI> manager,
                                                  std::vector<std::string> entries, node::PeerConfig settings,
                                                  std::shared_ptr<node::PeerHandlerI> handler) {
  return runDialPass(state_, std::move(manager), std::move(entries), std::move(settings), std::move(handler));
}

void RootNodeClient::startPeerUpkeep(std::shared_ptr<node::PeerManagerI> manager, std::vector<std::string> entries,
                                     node::PeerConfig settings, std::shared_ptr<node::PeerHandlerI> handler,
                                     runtime::ActorRefPtr headerSyncActor) {
  // Bundles the arguments into one immutable plan; a timer that is already running is cancelled
  // and replaced.
  startUpkeep(state_, std::make_shared<UpkeepPlan>(UpkeepPlan{std::move(manager), std::move(entries),
                                                              std::move(settings), std::move(handler),
                                                              std::move(headerSyncActor)}));
}

}  // namespace qm::wallet
