// The wallet worker's entry on a real worker thread: the port comes first,
// an early start message waits for the coordinator actor, undecodable maps
// are answered by a status "error" and the worker goes on, and a shutdown
// waits 20 seconds of the worker's clock for the actor's confirmation,
// whose status still reaches the user-interface side.

#include "app/wallet_worker/wallet_isolate_coordinator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "app/wallet_worker/wallet_message_registry.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "platform/worker/ports.h"
#include "platform/worker/worker.h"
#include "runtime/actor.h"

namespace qm::app::worker {
namespace {

// A stand-in for the worker's coordinator actor: reports every message it
// is told as a status "seen" naming the type and id, confirms a shutdown
// only when told to, and may take a while (on the worker's clock) to start.
class IsolateTestCoordinator final : public runtime::Actor {
 public:
  IsolateTestCoordinator(SendToMain send, bool confirmShutdown, Duration startDelay)
      : send_(std::move(send)), confirmShutdown_(confirmShutdown), startDelay_(startDelay) {}

  Future<void> preStart() override {
    if (startDelay_ > Duration()) co_await delay(startDelay_);
  }

  Future<void> onMessage(runtime::MessagePtr message) override {
    auto m = std::dynamic_pointer_cast<const WalletIsolateMessageBase>(message);
    if (!m) co_return;
    send_(status("seen", std::string(m->messageType()) + " " + m->messageId()));
    if (m->messageType() == ShutdownWalletCommand::kType && confirmShutdown_) {
      send_(status("shutdown", "Wallet shut down"));
    }
  }

  Future<void> postStop() override {
    send_(status("stopped", ""));
    return makeReadyFuture();
  }

 private:
  static std::shared_ptr<const WalletStatusEvent> status(std::string status, std::string message) {
    return std::make_shared<WalletStatusEvent>(WalletStatusKeys{.status = std::move(status), .message = std::move(message)});
  }
  SendToMain send_;
  bool confirmShutdown_;
  Duration startDelay_;
};

// Log lines written on the worker's thread, read on the test's.
struct IsolateTestLog {
  std::mutex mutex;
  std::vector<std::string> lines;

  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
  // The messages after "WalletIsolateCoordinator: " of the entry's lines.
  std::vector<std::string> entryMessages() {
    std::vector<std::string> out;
    const std::string marker = "[WalletIsolate] WalletIsolateCoordinator: ";
    for (const auto& line : snapshot()) {
      auto at = line.find(marker);
      if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
    }
    return out;
  }
  bool has(const std::string& message) {
    auto all = entryMessages();
    return std::find(all.begin(), all.end(), message) != all.end();
  }
};

// The user-interface side of one wallet worker.
struct IsolateTestRig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  ReceivePort fromWorker;
  ReceivePort errors;
  ReceivePort exits;
  std::shared_ptr<IsolateTestLog> log = std::make_shared<IsolateTestLog>();
  std::vector<std::string> workerErrors;
  int exitCount = 0;
  std::optional<Worker> worker;
  SendPort toWorker;
  bool portCameFirst = false;

  explicit IsolateTestRig(bool confirmShutdown = true, Duration startDelay = Duration(),
                          std::function<void(const std::string&)> onStopStep = nullptr) {
    errors.listen([this](PortMessage m) { workerErrors.push_back(m.value().at(0).asText()); });
    exits.listen([this](PortMessage) { ++exitCount; });
    WalletIsolateOptions options;
    options.makeCoordinator = [confirmShutdown, startDelay](SendToMain send) {
      return std::make_shared<IsolateTestCoordinator>(std::move(send), confirmShutdown, startDelay);
    };
    auto sink = log;
    options.logWrite = [sink](const std::string& text) {
      std::lock_guard lock(sink->mutex);
      sink->lines.push_back(text);
    };
    options.onStopStep = std::move(onStopStep);
    WorkerOptions workerOptions;
    workerOptions.name = "wallet";
    workerOptions.onError = errors.sendPort();
    workerOptions.onExit = exits.sendPort();
    worker.emplace(
        Worker::spawn(WalletIsolateCoordinator::workerEntry(options), fromWorker.sendPort(), workerOptions));
    PortMessage first = loop->runUntilComplete(fromWorker.next());
    portCameFirst = first.isSendPort();
    if (portCameFirst) toWorker = first.sendPort();
  }

  ~IsolateTestRig() {
    if (worker && worker->isRunning()) {
      worker->kill();
      loop->runUntil([this] { return exitCount > 0; });
    }
  }

  // The next map from the worker.
  Value nextMap() { return loop->runUntilComplete(fromWorker.next()).value(); }
  void settle() { loop->runUntilComplete(worker->idle()); }
};

GenerateAddressCommand isolateTestRequest() { return GenerateAddressCommand({.walletId = "w1"}, "req-1"); }

TEST(WalletIsolateCoordinatorTest, ThePortComesFirstAndAnEarlyStartMessageIsHandledOnceTheActorRuns) {
  // The actor takes a second of the worker's clock to start, so the start
  // message arrives while nobody listens yet.
  IsolateTestRig rig(true, Duration::seconds(1));
  ASSERT_TRUE(rig.portCameFirst) << "the worker's first value is its port";
  InitializeWalletMessage init({.dbDirectory = "/tmp/w", .dbInstanceName = "wallet", .networkType = "regtest"}, "init-1");
  ASSERT_TRUE(rig.toWorker.send(Value(init.toJson())));
  rig.settle();
  Future<PortMessage> answer = rig.fromWorker.next();
  EXPECT_FALSE(answer.isCompleted());
  EXPECT_FALSE(rig.log->has("[Wallet Isolate] ✅ Wallet isolate ready and listening"));

  rig.loop->runUntilComplete(rig.worker->advance(Duration::seconds(1)));
  ASSERT_TRUE(answer.isCompleted());
  const Value seen = rig.loop->runUntilComplete(answer).value();
  EXPECT_EQ(seen["type"], Value("WalletStatus"));
  EXPECT_EQ(seen["status"], Value("seen"));
  EXPECT_EQ(seen["message"], Value("InitializeWallet init-1"));

  const std::vector<std::string> expected = {
      "[Wallet Isolate] 🚀 Starting wallet isolate...",
      "[Wallet Isolate] 🔧 Initializing actor system...",
      "[Wallet Isolate] 🎭 Spawning coordinator actor...",
      "[Wallet Isolate] ✅ Wallet isolate ready and listening",
  };
  EXPECT_EQ(rig.log->entryMessages(), expected);
  // The worker's line form: ISO time, the worker's tag, the logger's name.
  const std::string first = rig.log->snapshot().at(0);
  EXPECT_EQ(first.substr(0, 11), "2024-01-01T") << first;
  EXPECT_NE(first.find(" [WalletIsolate] WalletIsolateCoordinator: [Wallet Isolate] 🚀"), std::string::npos) << first;
}

TEST(WalletIsolateCoordinatorTest, MapsThatCannotBeHandledAreReportedAndTheWorkerGoesOn) {
  // The registry's own text forms of the failures, as the worker sends them.
  auto loop = EventLoop::createVirtual();
  registerTollamereV2MessageTypes();
  auto failureOf = [](const ValueMap& map) {
    try {
      WalletMessageRegistry::fromJson(map);
    } catch (...) {
      return errorText(std::current_exception());
    }
    return std::string("decoded");
  };
  const Value missingKey = Value::map({{"type", Value("GenerateAddress")}, {"messageId", Value("m")}});

  enum class Outcome { statusError, logOnly, workerError };
  struct Case {
    const char* name;
    Value sent;
    Outcome outcome;
    std::string expected;  // the status message, log line or error text
  };
  const Case cases[] = {
      {"no type", Value::map({{"messageId", Value("m")}}), Outcome::statusError,
       failureOf(Value::map({{"messageId", Value("m")}}).asMap())},
      {"null type", Value::map({{"type", Value()}}), Outcome::statusError, failureOf(Value::map({{"type", Value()}}).asMap())},
      {"unknown type", Value::map({{"type", Value("Bogus")}}), Outcome::statusError,
       "Invalid argument(s): Unknown message type: Bogus. Register it with WalletMessageRegistry.register()"},
      {"a required key missing", missingKey, Outcome::statusError, failureOf(missingKey.asMap())},
      {"a list", Value::list({Value("type"), Value("Shutdown")}), Outcome::logOnly,
       "[Wallet Isolate] ⚠️  Received non-JSON message"},
      {"a text", Value("Shutdown"), Outcome::logOnly, "[Wallet Isolate] ⚠️  Received non-JSON message"},
      {"a type that is not text", Value::map({{"type", Value(5)}}), Outcome::workerError, "type must be String, got int"},
  };
  EXPECT_EQ(cases[0].expected, "Invalid argument(s): Message JSON missing \"type\" field");

  IsolateTestRig rig;
  ASSERT_TRUE(rig.portCameFirst);
  for (const auto& c : cases) {
    const std::size_t errorsBefore = rig.workerErrors.size();
    ASSERT_TRUE(rig.toWorker.send(c.sent)) << c.name;
    // A good request behind it shows the worker went on, and that nothing
    // else was sent in between.
    ASSERT_TRUE(rig.toWorker.send(Value(isolateTestRequest().toJson()))) << c.name;
    if (c.outcome == Outcome::statusError) {
      const Value status = rig.nextMap();
      EXPECT_EQ(status["type"], Value("WalletStatus")) << c.name;
      EXPECT_EQ(status["status"], Value("error")) << c.name;
      EXPECT_EQ(status["message"], Value(c.expected)) << c.name;
      EXPECT_TRUE(rig.log->has("[Wallet Isolate] ❌ Error processing message: " + c.expected)) << c.name;
    }
    const Value seen = rig.nextMap();
    EXPECT_EQ(seen["message"], Value("GenerateAddress req-1")) << c.name;
    if (c.outcome == Outcome::logOnly) {
      EXPECT_TRUE(rig.log->has(c.expected)) << c.name;
    }
    if (c.outcome == Outcome::workerError) {
      ASSERT_EQ(rig.workerErrors.size(), errorsBefore + 1) << c.name;
      EXPECT_NE(rig.workerErrors.back().find(c.expected), std::string::npos) << c.name << ": " << rig.workerErrors.back();
    } else {
      EXPECT_EQ(rig.workerErrors.size(), errorsBefore) << c.name;
    }
  }
  EXPECT_TRUE(rig.worker->isRunning());
}

TEST(WalletIsolateCoordinatorTest, AShutdownTheActorNeverConfirmsEndsTheWorkerAfterTwentySeconds) {
  IsolateTestRig rig(/*confirmShutdown=*/false);
  ASSERT_TRUE(rig.portCameFirst);
  ASSERT_TRUE(rig.toWorker.send(Value::map({{"type", Value("Shutdown")}})));
  const Value seen = rig.nextMap();
  EXPECT_EQ(seen["message"].asText().rfind("ShutdownWallet ", 0), 0u) << seen;
  rig.settle();
  EXPECT_TRUE(rig.log->has("[Wallet Isolate] 🛑 Shutting down..."));

  // Maps still reach the actor while the shutdown waits.
  ASSERT_TRUE(rig.toWorker.send(Value(isolateTestRequest().toJson())));
  EXPECT_EQ(rig.nextMap()["message"], Value("GenerateAddress req-1"));

  rig.loop->runUntilComplete(rig.worker->advance(Duration::seconds(19)));
  EXPECT_FALSE(rig.log->has("[Wallet Isolate] ⚠️  Coordinator did not confirm shutdown in time"));
  EXPECT_TRUE(rig.worker->isRunning());

  rig.loop->runUntilComplete(rig.worker->advance(Duration::seconds(1)));
  rig.loop->runUntil([&] { return rig.exitCount > 0; });
  EXPECT_EQ(rig.nextMap()["status"], Value("stopped")) << "the actor was stopped";
  const std::vector<std::string> tail = {
      "[Wallet Isolate] 🛑 Shutting down...",
      "[Wallet Isolate] ⚠️  Coordinator did not confirm shutdown in time",
      "[Wallet Isolate] ✅ Shutdown complete",
  };
  auto messages = rig.log->entryMessages();
  ASSERT_GE(messages.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(messages.end() - 3, messages.end()), tail);
  EXPECT_EQ(rig.exitCount, 1) << "with its port closed the worker ends";
  EXPECT_FALSE(rig.toWorker.send(Value(isolateTestRequest().toJson())));
}

TEST(WalletIsolateCoordinatorTest, TheActorsShutdownStatusEndsTheWaitAndStillReachesTheUserInterfaceSide) {
  IsolateTestRig rig(/*confirmShutdown=*/true);
  ASSERT_TRUE(rig.portCameFirst);
  ASSERT_TRUE(rig.toWorker.send(Value::map({{"type", Value("Shutdown")}})));
  // No time passes: the confirmation ends the wait at once.
  rig.loop->runUntil([&] { return rig.exitCount > 0; });
  std::vector<std::string> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back(rig.nextMap()["status"].asText());
  EXPECT_EQ(statuses, (std::vector<std::string>{"seen", "shutdown", "stopped"}));
  EXPECT_TRUE(rig.log->has("[Wallet Isolate] ✅ Shutdown complete"));
  EXPECT_FALSE(rig.log->has("[Wallet Isolate] ⚠️  Coordinator did not confirm shutdown in time"));
  EXPECT_EQ(rig.exitCount, 1);
}

// The steps the shutdown began, written on the worker's thread and read on
// the test's; the step named `failing` fails as it begins.
struct IsolateStopSteps {
  std::mutex mutex;
  std::vector<std::string> begun;
  std::string failing;

  std::function<void(const std::string&)> hook(const std::shared_ptr<IsolateStopSteps>& self) {
    return [self](const std::string& step) {
      std::lock_guard lock(self->mutex);
      self->begun.push_back(step);
      if (step == self->failing) throw StateError("injected fault in " + step);
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return begun;
  }
};

// A step of the shutdown that fails leaves none of the later ones out: the
// actor still stops, the port still closes and the worker ends, with the
// failure logged and no "Shutdown complete".
TEST(WalletIsolateCoordinatorTest, AShutdownStepThatFailsStillLetsTheActorStopThePortCloseAndTheWorkerEnd) {
  const std::vector<std::string> allSteps = {"coordinator confirmation", "coordinator actor", "actor system",
                                             "receive port"};
  struct Case {
    std::string failing;
    // What the stand-in actor sent after the shutdown began.
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {"coordinator confirmation", {"stopped"}},
      {"coordinator actor", {"seen", "shutdown", "stopped"}},
      {"actor system", {"seen", "shutdown", "stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    auto steps = std::make_shared<IsolateStopSteps>();
    steps->failing = c.failing;
    IsolateTestRig rig(/*confirmShutdown=*/true, Duration(), steps->hook(steps));
    ASSERT_TRUE(rig.portCameFirst);
    ASSERT_TRUE(rig.toWorker.send(Value::map({{"type", Value("Shutdown")}})));
    rig.loop->runUntil([&] { return rig.exitCount > 0; });
    EXPECT_EQ(rig.exitCount, 1) << "with its port closed the worker ends";
    EXPECT_EQ(steps->snapshot(), allSteps) << "every step runs";
    std::vector<std::string> statuses;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) statuses.push_back(rig.nextMap()["status"].asText());
    EXPECT_EQ(statuses, c.statuses) << "the actor was stopped";
    EXPECT_TRUE(rig.log->has("[Wallet Isolate] ⚠️  Shutdown error: Bad state: injected fault in " + c.failing));
    EXPECT_FALSE(rig.log->has("[Wallet Isolate] ✅ Shutdown complete"));
    EXPECT_FALSE(rig.toWorker.send(Value(isolateTestRequest().toJson()))) << "the port is closed";
  }
}

}  // namespace
}  // namespace qm::app::worker
