// The peer-to-peer worker's entry on a real worker thread: the port comes
// first, early maps wait for the root actor, bad maps are answered once and
// the worker goes on, "Shutdown" is acted on before decoding, wallet answers
// go to the registered handler, and the log lines take the worker's form.

#include "app/p2p_worker/p2p_isolate_coordinator.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/worker/ports.h"
#include "platform/worker/worker.h"
#include "runtime/actor.h"

namespace qm::app::p2p_worker {
namespace {

// A wallet answer of the payment family, as the tests send it; registered
// on the worker only when the build has no class of that type yet.
struct TestWalletAnswerKeys {
  std::string correlationId;
  bool success = false;
};
class TestPayInvoiceAnswer final : public CatalogueMessage<TestPayInvoiceAnswer, TestWalletAnswerKeys> {
 public:
  static constexpr std::string_view kType = "WalletPayInvoiceResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::flag("success", &Keys::success));
  }
};

void registerTestWalletAnswer() {
  if (P2PMessageTable::isRegistered(TestPayInvoiceAnswer::kType)) return;
  static const P2PMessageType entries[] = {p2pMessageTypeOf<TestPayInvoiceAnswer>()};
  P2PMessageTable::registerAll(entries);
}

struct RootScript {
  // How long (on the worker's clock) the root takes to start.
  Duration startDelay{};
  // The root fails to start.
  bool failToStart = false;
};

// A stand-in root: reports every message it is told as a status "seen"
// with "<type> <id>"; on "StartP2P" it registers a wallet answer handler
// that reports "routed" with the answer's type.
class ScriptedRoot final : public runtime::Actor {
 public:
  ScriptedRoot(SendToMain send, RegisterWalletResponseHandler registerHandler, RootScript script)
      : send_(std::move(send)), register_(std::move(registerHandler)), script_(script) {}

  Future<void> preStart() override {
    if (script_.startDelay > Duration()) co_await delay(script_.startDelay);
    if (script_.failToStart) throw StateError("the root cannot start");
  }

  Future<void> onMessage(runtime::MessagePtr message) override {
    auto m = std::dynamic_pointer_cast<const P2PIsolateMessage>(message);
    if (!m) return makeReadyFuture();
    send_(status("seen", std::string(m->messageType()) + " " + m->messageId()));
    if (m->messageType() == StartP2PMessage::kType) {
      SendToMain send = send_;
      register_([send](P2PMessagePtr answer) { send(status("routed", std::string(answer->messageType()))); });
    }
    return makeReadyFuture();
  }

  Future<void> postStop() override {
    send_(status("root-stopped", ""));
    return makeReadyFuture();
  }

 private:
  static P2PMessagePtr status(std::string status, std::string message) {
    return std::make_shared<P2PStatusEvent>(P2PStatusKeys{.status = std::move(status), .message = std::move(message)});
  }
  SendToMain send_;
  RegisterWalletResponseHandler register_;
  RootScript script_;
};

// The user-interface side of one worker.
struct EntryRig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 4, 5, 6, 7, 123));
  ReceivePort fromWorker;
  ReceivePort errors;
  ReceivePort exits;
  std::shared_ptr<testing::WorkerLog> log = std::make_shared<testing::WorkerLog>();
  std::vector<Value> errorReports;
  int exitCount = 0;
  std::optional<Worker> worker;
  SendPort toWorker;
  bool portCameFirst = false;
  // Every value the worker sent after its port.
  std::vector<Value> received;

  explicit EntryRig(RootScript script = {}) : EntryRig(scriptedOptions(script)) {}

  explicit EntryRig(P2PIsolateOptions options) {
    registerP2PIsolateMessageTypes();
    errors.listen([this](PortMessage m) { errorReports.push_back(m.value()); });
    exits.listen([this](PortMessage) { ++exitCount; });
    if (!options.logWrite) options.logWrite = log->writer();
    WorkerOptions workerOptions;
    workerOptions.name = "P2PIsolate";
    workerOptions.onError = errors.sendPort();
    workerOptions.onExit = exits.sendPort();
    worker.emplace(Worker::spawn(P2PIsolateCoordinator::workerEntry(options), fromWorker.sendPort(), workerOptions));
    PortMessage first = loop->runUntilComplete(fromWorker.next());
    portCameFirst = first.isSendPort();
    if (portCameFirst) toWorker = first.sendPort();
    fromWorker.listen([this](PortMessage m) {
      if (m.isValue()) received.push_back(m.value());
    });
  }

  ~EntryRig() {
    if (worker && worker->isRunning()) {
      worker->kill();
      loop->runUntil([this] { return exitCount > 0; });
    }
  }

  static P2PIsolateOptions scriptedOptions(RootScript script) {
    P2PIsolateOptions options;
    options.makeCoordinator = [script](SendToMain send, RegisterWalletResponseHandler registerHandler) {
      registerTestWalletAnswer();
      return std::make_shared<ScriptedRoot>(std::move(send), std::move(registerHandler), script);
    };
    return options;
  }

  void send(Value value) { toWorker.send(PortMessage(std::move(value))); }
  void send(const P2PIsolateMessage& message) { send(Value(message.toJson())); }
  void settle() { loop->runUntilComplete(worker->idle()); }

  // Every status the worker has sent so far, as "<status>: <message>".
  std::vector<std::string> statuses() {
    settle();
    loop->runUntilIdle();
    std::vector<std::string> out;
    for (const Value& map : received) {
      if (!map.isMap() || map.asMap().find("status") == nullptr) continue;
      const Value* message = map.asMap().find("message");
      out.push_back(map.asMap().find("status")->asText() + ": " +
                    (message != nullptr && message->isText() ? message->asText() : std::string()));
    }
    return out;
  }

  std::vector<std::string> entryLines() { return log->messagesOf(P2PIsolateCoordinator::kLoggerName); }
};

TEST(P2PIsolateEntry, ThePortComesFirstAndAnEarlyMapWaitsForTheRoot) {
  EntryRig rig(RootScript{.startDelay = Duration::seconds(3)});
  ASSERT_TRUE(rig.portCameFirst);
  const StartP2PMessage first({}, "1_1");
  const StopP2PMessage second({}, "1_2");
  rig.send(first);
  rig.send(second);
  EXPECT_EQ(rig.statuses(), std::vector<std::string>{});
  rig.loop->runUntilComplete(rig.worker->advance(Duration::seconds(3)));
  EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"seen: StartP2P 1_1", "seen: StopP2P 1_2"}));
  EXPECT_TRUE(rig.log->has("P2PIsolateCoordinator", "[P2P Isolate] 🚀 Starting P2P isolate..."));
  EXPECT_TRUE(rig.log->has("P2PIsolateCoordinator", "[P2P Isolate] ✅ P2P isolate ready and listening"));
}

TEST(P2PIsolateEntry, AFailedInitialisationSendsThePortThenOneErrorAndReadsNothing) {
  EntryRig rig(RootScript{.failToStart = true});
  ASSERT_TRUE(rig.portCameFirst);
  rig.send(StartP2PMessage({}, "1_1"));
  EXPECT_EQ(rig.statuses(), std::vector<std::string>{"error: Bad state: the root cannot start"});
  EXPECT_TRUE(rig.worker->isRunning());
  bool stackLine = false;
  for (const std::string& text : rig.log->snapshot()) {
    if (text.find("[P2P Isolate] ❌ Initialization failed: Bad state: the root cannot start") == std::string::npos) continue;
    EXPECT_NE(text.find("\n[P2PIsolate]  STACK: "), std::string::npos) << text;
    stackLine = true;
  }
  EXPECT_TRUE(stackLine);
}

TEST(P2PIsolateEntry, WithoutPartsTheRootIsTheWorkersOwn) {
  EntryRig rig(P2PIsolateOptions{});
  ASSERT_TRUE(rig.portCameFirst);
  // Every part has its default: the root is made and nothing is refused.
  EXPECT_TRUE(rig.statuses().empty());
  EXPECT_TRUE(rig.worker->isRunning());
}

TEST(P2PIsolateEntry, BadValuesAreAnsweredAsTheyShouldAndTheWorkerGoesOn) {
  struct Case {
    const char* name;
    Value value;
    // The statuses it gives; empty: none.
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {"a list", Value::list({Value("type"), Value("StartP2P")}), {}},
      {"a text", Value("StartP2P"), {}},
      {"an unknown type", Value::map({{"type", "Nope"}, {"messageId", "1_1"}}),
       {"error: Invalid argument(s): Unknown message type: Nope"}},
      {"a type that is not text", Value::map({{"type", 7}, {"messageId", "1_1"}}),
       {"error: type must be String, got int"}},
      {"no type", Value::map({{"messageId", "1_1"}}), {"error: type must be String, got null"}},
      {"a bad key", Value::map({{"type", "StartP2P"}}), {"error: messageId must be String, got null"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryRig rig;
    rig.send(c.value);
    rig.send(GetStatsCommand({}, "2_2"));
    std::vector<std::string> expected = c.statuses;
    expected.push_back("seen: GetStats 2_2");
    EXPECT_EQ(rig.statuses(), expected);
    EXPECT_TRUE(rig.errorReports.empty());
  }
}

TEST(P2PIsolateEntry, NonMapsAreLoggedAsNonJson) {
  EntryRig rig;
  rig.send(Value::list({}));
  rig.send(Value("text"));
  rig.settle();
  int warnings = 0;
  for (const auto& m : rig.entryLines()) warnings += m == "[P2P Isolate] ⚠️  Received non-JSON message" ? 1 : 0;
  EXPECT_EQ(warnings, 2);
}

TEST(P2PIsolateEntry, ShutdownStopsTheActorsWithoutDecodingAndASecondIsNeverRead) {
  EntryRig rig;
  rig.send(GetStatsCommand({}, "1_1"));
  rig.send(Value::map({{"type", "Shutdown"}}));
  rig.send(Value::map({{"type", "Shutdown"}}));
  rig.send(GetStatsCommand({}, "1_2"));
  rig.loop->runUntil([&] { return rig.exitCount > 0; });
  EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"seen: GetStats 1_1", "root-stopped: "}));
  int shutdowns = 0;
  for (const auto& m : rig.entryLines()) shutdowns += m == "[P2P Isolate] 🛑 Shutting down..." ? 1 : 0;
  EXPECT_EQ(shutdowns, 1);
  EXPECT_TRUE(rig.log->has("P2PIsolateCoordinator", "[P2P Isolate] ✅ Shutdown complete"));
  // With its port closed and nothing else open, the worker ended by itself.
  EXPECT_EQ(rig.exitCount, 1);
}

// A step of the shutdown that fails leaves none of the later ones out: the
// root still stops, the port still closes and the worker ends by itself,
// with the failure logged and no "Shutdown complete".
TEST(P2PIsolateEntry, AShutdownStepThatFailsStillLetsTheRootStopThePortCloseAndTheWorkerEnd) {
  const std::vector<std::string> allSteps = {"coordinator actor", "actor system", "receive port"};
  for (const std::string failing : {"coordinator actor", "actor system"}) {
    SCOPED_TRACE(failing);
    // Written on the worker's thread, read on the test's.
    struct Begun {
      std::mutex mutex;
      std::vector<std::string> steps;
    };
    auto begun = std::make_shared<Begun>();
    P2PIsolateOptions options = EntryRig::scriptedOptions({});
    options.onStopStep = [begun, failing](const std::string& step) {
      std::lock_guard lock(begun->mutex);
      begun->steps.push_back(step);
      if (step == failing) throw StateError("injected fault in " + step);
    };
    EntryRig rig(options);
    ASSERT_TRUE(rig.portCameFirst);
    rig.send(Value::map({{"type", "Shutdown"}}));
    rig.loop->runUntil([&] { return rig.exitCount > 0; });
    EXPECT_EQ(rig.exitCount, 1) << "with its port closed the worker ended by itself";
    {
      std::lock_guard lock(begun->mutex);
      EXPECT_EQ(begun->steps, allSteps) << "every step runs";
    }
    EXPECT_EQ(rig.statuses(), std::vector<std::string>{"root-stopped: "});
    EXPECT_TRUE(rig.log->has("P2PIsolateCoordinator",
                             "[P2P Isolate] ⚠️  Shutdown error: Bad state: injected fault in " + failing));
    EXPECT_FALSE(rig.log->has("P2PIsolateCoordinator", "[P2P Isolate] ✅ Shutdown complete"));
  }
}

TEST(P2PIsolateEntry, WalletAnswersReachTheRootUntilAHandlerIsRegistered) {
  EntryRig rig;
  const Value answer =
      Value::map({{"type", "WalletPayInvoiceResponse"}, {"messageId", "7_1"}, {"correlationId", "c1"}, {"success", true}});
  rig.send(answer);
  rig.send(StartP2PMessage({}, "7_2"));
  rig.send(answer);
  EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"seen: WalletPayInvoiceResponse 7_1", "seen: StartP2P 7_2",
                                                      "routed: WalletPayInvoiceResponse"}));
  EXPECT_TRUE(rig.log->has("P2PIsolateCoordinator", "[P2P Isolate] Wallet response handler registered"));
  EXPECT_TRUE(rig.log->has("P2PIsolateCoordinator", "[P2P Isolate] Routing wallet response directly to protocol handler"));
}

TEST(P2PIsolateEntry, OnlyTheWalletAnswersOfThePaymentAndTransferFamiliesAreShortCut) {
  struct Case {
    const char* type;
    bool shortCut;
  };
  const Case cases[] = {
      {"WalletCreateInvoiceResponse", true},       {"WalletPayInvoiceResponse", true},
      {"WalletValidateBEEFResponse", true},        {"WalletGetReceiveAddressResponse", true},
      {"WalletProvisionWitnessFundingResponse", true}, {"WalletBuildTokenTransferResponse", true},
      {"WalletImportTokenBeefResponse", true},     {"WalletBuildWitnessTxResponse", true},
      {"PaymentNetworkResult", true},              {"WalletValidateStampRequestResponse", false},
      {"WalletBuildStampTxResponse", false},       {"P2PStatus", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(P2PIsolateCoordinator::isWalletResponseType(c.type), c.shortCut) << c.type;
  }
}

TEST(P2PIsolateEntry, TheRealRootAnswersThroughTheEntry) {
  auto network = p2p::InMemoryNetwork::create();
  auto log = std::make_shared<testing::WorkerLog>();
  EntryRig rig(testing::hostRoutingOptions(network, log->writer()));
  rig.log = log;
  rig.send(GetStatsCommand({}, "3_1"));
  const auto statuses = rig.statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], "stats: P2P statistics");
  // The root's own lines are printed in the worker's form too.
  bool rootLine = false;
  for (const auto& text : log->snapshot()) rootLine = rootLine || text.find(" [P2PIsolate] P2PCoordinator: ") != std::string::npos;
  EXPECT_TRUE(rootLine);
}

}  // namespace
}  // namespace qm::app::p2p_worker
