#pragma once

// The rig of the peer-to-peer bridge and coordinator service tests: a
// virtual user-interface loop, the worker entry on real worker threads with
// a scripted root actor (or the real one over an in-memory network), fakes
// of the identity, the settings, the inbox and the wallet request handlers,
// and a look inside the service for what only its own code reaches.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/console_line.h"
#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/services/p2p_bridge_actor.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/settle_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/worker/worker.h"
#include "runtime/actor.h"
#include "runtime/actor_ref.h"
#include "runtime/actor_system.h"

namespace qm::app::p2p_service {

// The service's own parts, for the tests.
class TollamereP2PCoordinatorTestPeer {
 public:
  static Future<P2PMessagePtr> waitForMessage(TollamereP2PCoordinator& c, std::string type,
                                              std::function<bool(const P2PMessagePtr&)> matches, Duration timeout) {
    return c.waitForMessage(std::move(type), std::move(matches), timeout);
  }
  static std::shared_ptr<Completer<P2PMessagePtr>> registerEventCompleter(TollamereP2PCoordinator& c,
                                                                         const std::string& id) {
    return c.registerEventCompleter(id);
  }
  static std::size_t pendingAnswers(const TollamereP2PCoordinator& c) { return c.eventCompleters_.size(); }
  static runtime::ActorRefPtr listener(const TollamereP2PCoordinator& c) { return c.listener_; }
  static runtime::ActorRefPtr bridge(const TollamereP2PCoordinator& c) { return c.bridge_; }
  static bool hasActorSystem(const TollamereP2PCoordinator& c) { return c.actorSystem_ != nullptr; }
  static int restartCount(const TollamereP2PCoordinator& c) { return c.restartCount_; }
};

namespace testing {

using p2p_worker::P2PIsolateMessage;
using p2p_worker::P2PStatusEvent;
using p2p_worker::P2PStatusKeys;

// ---- the scripted root ----

struct P2PRootScript {
  bool answerInitialize = true;
  bool answerStart = true;
  bool answerStop = true;
  // The start is refused with the worker's two reports of this failure
  // (its start's, then its dispatch's).
  std::optional<std::string> startFailure = std::nullopt;
  // The start's expunge of delivered relay mail is answered with this
  // count; none leaves it unanswered.
  std::optional<std::int64_t> expunged = 0;
  std::string peerId = "12D3KooWScriptedPeer";
  // A FindPeer command is answered with this many PeerDiscovered messages
  // carrying its id, after this long on the worker's clock.
  int findPeerAnswers = 1;
  Duration findPeerDelay{};
  // A timer on the worker's clock keeps the worker alive after its port
  // closes, until it is killed.
  bool keepAlive = false;
};

// Reports every message it is told as a status "seen" with "<type> <id>"
// and answers the life cycle as scripted. A PingPeer command for the peer
// "exit" ends the worker; one for "throw" raises an error no one catches.
class ScriptedP2PRoot final : public runtime::Actor {
 public:
  ScriptedP2PRoot(p2p_worker::SendToMain send, P2PRootScript script) : send_(std::move(send)), script_(std::move(script)) {}

  Future<void> preStart() override {
    if (script_.keepAlive) keepAlive_ = EventLoop::currentOrThrow().startTimer(Duration::hours(1), [] {});
    return makeReadyFuture();
  }

  Future<void> onMessage(runtime::MessagePtr message) override {
    auto m = std::dynamic_pointer_cast<const P2PIsolateMessage>(message);
    if (!m) co_return;
    send_(status("seen", std::string(m->messageType()) + " " + m->messageId()));
    if (auto init = std::dynamic_pointer_cast<const p2p_worker::InitializeP2PMessage>(m)) {
      const ValueMap written = init->toJson();
      ValueMapBuilder keys;
      keys.set("diagnostics", Value(init->diagnosticsConfig.has_value()));
      keys.set("seedLength", Value(static_cast<std::int64_t>(init->identitySeed.size())));
      for (const char* key : {"bootstrapPeers", "relayServers", "bellwakeConfig"}) keys.set(key, *written.find(key));
      send_(status("init-keys", init->userId, std::move(keys).build()));
      if (script_.answerInitialize) {
        send_(status("initialized", "P2P system initialized successfully",
                     Value::map({{"userId", init->userId}, {"peerId", script_.peerId}}).asMap()));
      }
    } else if (m->messageType() == p2p_worker::StartP2PMessage::kType) {
      if (script_.startFailure) {
        send_(status("error", "Start failed: " + *script_.startFailure));
        send_(status("error", "Error handling StartP2PMessage: " + *script_.startFailure));
      } else if (script_.answerStart) {
        send_(status("started", "P2P services started", Value::map({{"addresses", Value::list({"/memory/7"})}}).asMap()));
      }
    } else if (m->messageType() == p2p_worker::StopP2PMessage::kType) {
      if (script_.answerStop) send_(status("stopped", "P2P services stopped"));
    } else if (m->messageType() == p2p_worker::BellwakeExpungeCommand::kType) {
      if (script_.expunged) {
        send_(std::make_shared<const p2p_worker::BellwakeExpungeResponse>(
            p2p_worker::BellwakeExpungeResponseKeys{.success = true, .deletedCount = *script_.expunged},
            m->messageId()));
      }
    } else if (m->messageType() == p2p_worker::GetStatsCommand::kType) {
      send_(status("stats", "P2P statistics"));
    } else if (auto find = std::dynamic_pointer_cast<const p2p_worker::FindPeerCommand>(m)) {
      if (find->peerId == "exit") {
        Worker::endCurrentForTesting("");
        co_return;
      }
      if (script_.findPeerDelay > Duration()) co_await delay(script_.findPeerDelay);
      for (int i = 0; i < script_.findPeerAnswers; ++i) {
        send_(std::make_shared<const p2p_worker::PeerDiscoveredEvent>(
            p2p_worker::PeerDiscoveredKeys{.peerId = "answer-" + std::to_string(i + 1)}, m->messageId()));
      }
    } else if (auto ping = std::dynamic_pointer_cast<const p2p_worker::PingPeerCommand>(m)) {
      if (ping->peerId == "exit") Worker::endCurrentForTesting("");
      if (ping->peerId == "throw") EventLoop::currentOrThrow().post([] { throw StateError("boom"); });
    }
  }

 private:
  static P2PMessagePtr status(std::string status, std::string message, std::optional<ValueMap> data = std::nullopt) {
    return std::make_shared<P2PStatusEvent>(
        P2PStatusKeys{.status = std::move(status), .message = std::move(message), .data = std::move(data)});
  }
  p2p_worker::SendToMain send_;
  P2PRootScript script_;
  Timer keepAlive_;
};

// The worker entry with a scripted root; `prepare`, when given, runs on the
// worker's loop before the root is made (a test registers a type there).
inline Worker::Entry scriptedP2PEntry(P2PRootScript script, std::shared_ptr<p2p_worker::testing::WorkerLog> log,
                                      std::function<void()> prepare = nullptr) {
  p2p_worker::P2PIsolateOptions options;
  options.makeCoordinator = [script, prepare](p2p_worker::SendToMain send, p2p_worker::RegisterWalletResponseHandler) {
    if (prepare) prepare();
    return std::make_shared<ScriptedP2PRoot>(std::move(send), script);
  };
  if (log) options.logWrite = log->writer();
  return p2p_worker::P2PIsolateCoordinator::workerEntry(std::move(options));
}

// A worker that never sends its port and ends itself after `life` on its
// own clock.
inline Worker::Entry silentEntry(Duration life) {
  return [life](SendPort) {
    auto port = std::make_shared<ReceivePort>();
    port->listen([port](PortMessage) {});
    EventLoop::currentOrThrow().startTimer(life, [] { Worker::endCurrentForTesting(""); });
  };
}

// ---- fakes ----

class FakeP2PIdentity final : public P2PIdentitySource {
 public:
  std::optional<std::string> publicKey = std::string(64, 'a');
  std::optional<crypto::SecretBytes> seed = crypto::SecretBytes(crypto::Bytes(32, 0x11));
  // The seed's derivation fails with this error.
  std::optional<std::string> seedFailure;

  std::optional<std::string> activePublicKey() const override { return publicKey; }
  Future<std::optional<crypto::SecretBytes>> activeIdentitySeed() override {
    if (seedFailure) return makeFailedFuture<std::optional<crypto::SecretBytes>>(std::make_exception_ptr(StateError(*seedFailure)));
    return makeReadyFuture(seed);
  }
};

class FakeP2PSettings final : public P2PSettingsSource {
 public:
  std::optional<std::vector<std::string>> bootstrap = std::vector<std::string>{};
  std::optional<std::vector<std::string>> relays = std::vector<std::string>{};
  BellwakeConfig bellwake;
  // Replaces the address on the left by the one on the right; an address
  // mapped to none does not resolve; others stay as they are.
  std::map<std::string, std::optional<std::string>> resolutions;
  std::vector<std::string> resolved;

  std::optional<std::vector<std::string>> bootstrapPeers() const override { return bootstrap; }
  std::optional<std::vector<std::string>> relayServers() const override { return relays; }
  P2PConfiguration buildP2PConfiguration() const override { return P2PConfiguration{}; }
  BellwakeConfig buildBellwakeConfig() const override { return bellwake; }
  Future<std::optional<std::string>> resolveMultiaddr(std::string multiaddr) override {
    resolved.push_back(multiaddr);
    if (auto it = resolutions.find(multiaddr); it != resolutions.end()) return makeReadyFuture(it->second);
    return makeReadyFuture(std::optional<std::string>(std::move(multiaddr)));
  }
};

class FakeP2PInbox final : public P2PInbox {
 public:
  std::vector<std::string> received;  // relay message ids
  bool duplicate = false;
  std::optional<std::string> failure;

  Future<bool> processIncomingMessage(P2PMessagePtr relayMessage) override {
    const Value id = relayMessage->valueOf("bellwakeMessageId");
    received.push_back(id.isText() ? id.asText() : std::string());
    if (failure) return makeFailedFuture<bool>(std::make_exception_ptr(StateError(*failure)));
    return makeReadyFuture(!duplicate);
  }
};

class RecordingWalletRequests final : public P2PWalletRequests {
 public:
  std::vector<std::string> requests;
  std::vector<std::string> notices;
  void handleWalletRequest(P2PMessagePtr request, P2PWalletAnswer) override {
    requests.emplace_back(request->messageType());
  }
  void sendPaymentNetworkNotice(P2PMessagePtr notice) override { notices.emplace_back(notice->messageType()); }
};

// ---- running the loop ----

using qm::app::testing::settleUntil;

inline void settleFor(EventLoop& loop, Duration span) {
  settleUntil(loop, [] { return false; }, span);
}

// ---- the coordinator rig ----

struct CoordinatorRigConfig {
  P2PRootScript script{};
  std::shared_ptr<P2PWalletRequests> walletRequests{};
  std::function<void()> prepareWorker{};
  // In place of the entry with the scripted root.
  Worker::Entry entry{};
  // Made once the rig's loop exists, in place of the fake settings.
  std::function<std::shared_ptr<P2PSettingsSource>()> settingsSource{};
};

struct CoordinatorRig {
  using Config = CoordinatorRigConfig;

  explicit CoordinatorRig(Config config = {}) : loop(EventLoop::createVirtual(DateTime::utc(2026, 5, 6, 7, 8, 9, 0))) {
    TollamereP2PCoordinator::Options options;
    options.identity = identity;
    options.settings = config.settingsSource ? config.settingsSource() : settings;
    options.walletRequests = config.walletRequests;
    Worker::Entry entry = config.entry ? config.entry : scriptedP2PEntry(config.script, workerLog, config.prepareWorker);
    options.launcher = p2pWorkerLauncher(std::move(entry),
                                         [this](Worker& w) {
                                           worker = &w;
                                           ++workersStarted;
                                         });
    coordinator = TollamereP2PCoordinator::create(std::move(options));
    eventsSub = coordinator->events().listen([this](const P2PCoordinatorEventPtr& e) {
      events.push_back(e);
      eventTimes.push_back(loopNow());
    });
    messagesSub = coordinator->p2pMessages().listen([this](const P2PMessagePtr& m) { messages.push_back(m); });
    listenerId = coordinator->addListener([this] { ++notifications; });
  }

  ~CoordinatorRig() {
    coordinator->dispose();
    settleFor(*loop, Duration::seconds(10));
    eventsSub.cancel();
    messagesSub.cancel();
    coordinator.reset();
    settleFor(*loop, Duration::seconds(1));
  }

  // Runs the operation to its end; its error, or none.
  std::optional<std::string> run(Future<void> operation, Duration limit = Duration::seconds(600)) {
    settleUntil(*loop, [&] { return operation.isCompleted(); }, limit);
    if (!operation.isCompleted()) return std::string("not completed");
    if (operation.hasError()) return errorText(operation.error());
    return std::nullopt;
  }
  void up() {
    ASSERT_EQ(run(coordinator->initialize()), std::nullopt);
    ASSERT_EQ(run(coordinator->start()), std::nullopt);
  }

  // The statuses the worker sent, "<status>: <message>", in order.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& m : messages) {
      if (const auto* s = dynamic_cast<const P2PStatusEvent*>(m.get())) out.push_back(s->status + ": " + s->message.value_or(""));
    }
    return out;
  }
  // The types the scripted roots saw, in order.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto& m : messages) {
      const auto* s = dynamic_cast<const P2PStatusEvent*>(m.get());
      if (s == nullptr || s->status != "seen" || !s->message) continue;
      out.push_back(s->message->substr(0, s->message->find(' ')));
    }
    return out;
  }
  std::size_t countSeen(const std::string& type) const {
    const auto all = seen();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), type));
  }
  // The events' text forms, in order.
  std::vector<std::string> eventTexts() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e->toString());
    return out;
  }
  bool consoleHas(const std::string& line) const {
    const auto& lines = console.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::size_t consoleCount(const std::string& line) const {
    const auto& lines = console.lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  std::optional<std::string> lastErrorDetail() const {
    if (!coordinator->lastError()) return std::nullopt;
    return coordinator->lastError()->detail().value_or("<no detail>");
  }

  ConsoleCapture console;
  LogCapture logs;
  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<p2p_worker::testing::WorkerLog> workerLog = std::make_shared<p2p_worker::testing::WorkerLog>();
  std::shared_ptr<FakeP2PIdentity> identity = std::make_shared<FakeP2PIdentity>();
  std::shared_ptr<FakeP2PSettings> settings = std::make_shared<FakeP2PSettings>();
  Worker* worker = nullptr;
  int workersStarted = 0;
  std::shared_ptr<TollamereP2PCoordinator> coordinator;
  std::vector<P2PCoordinatorEventPtr> events;
  std::vector<DateTime> eventTimes;
  std::vector<P2PMessagePtr> messages;
  StreamSubscription<P2PCoordinatorEventPtr> eventsSub;
  StreamSubscription<P2PMessagePtr> messagesSub;
  std::uint64_t listenerId = 0;
  int notifications = 0;
};

}  // namespace testing
}  // namespace qm::app::p2p_service
