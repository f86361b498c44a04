// Long-lived workers and their ports: values cross whole and in order, errors
// reach the error port without ending the worker, a kill ends it before its
// next event, the exit port fires once after the thread is gone, and an
// owner on a virtual clock waits for the worker's answers.

#include "platform/worker/worker.h"

#include <gtest/gtest.h>


#include <atomic>
#include <semaphore>
#include <string>
#include <thread>
#include <map>
#include <optional>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/worker/ports.h"
#include "testing/thread_count.h"

namespace qm {
namespace {

// The usual worker of these tests: sends its own port back first, then
// answers every message. "boom" throws, "stop" closes the port (the worker
// then ends), "crash" ends the worker as a fault would, anything else comes
// back as it is.
void echoEntry(SendPort owner) {
  auto port = std::make_shared<ReceivePort>();
  owner.send(port->sendPort());
  port->listen([owner, port](PortMessage message) {
    if (message.isValue() && message.value().isText()) {
      const std::string& text = message.value().asText();
      if (text == "boom") throw FormatError("bad frame");
      if (text == "stop") {
        port->close();
        return;
      }
      if (text == "crash") {
        Worker::endCurrentForTesting("the worker fell over");
        return;
      }
    }
    owner.send(std::move(message));
  });
}

// An owner's side of one worker: the port the worker answers on and its
// error and exit ports, with what arrived on each.
struct WorkerTestRig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  ReceivePort answers;
  ReceivePort errors;
  ReceivePort exits;
  std::vector<Value> errorReports;
  int exitCount = 0;

  WorkerTestRig() {
    errors.listen([this](PortMessage m) { errorReports.push_back(m.value()); });
    exits.listen([this](PortMessage m) {
      EXPECT_TRUE(m.value().isNull());
      ++exitCount;
    });
  }

  Worker spawn(Worker::Entry entry) {
    WorkerOptions options;
    options.name = "echo";
    options.onError = errors.sendPort();
    options.onExit = exits.sendPort();
    return Worker::spawn(std::move(entry), answers.sendPort(), options);
  }

  // The worker's own port: always the first thing it sends.
  SendPort portOf() {
    PortMessage first = loop->runUntilComplete(answers.next());
    EXPECT_TRUE(first.isSendPort());
    return first.sendPort();
  }

  Value nextValue() { return loop->runUntilComplete(answers.next()).value(); }
};

TEST(WorkerTest, ValuesWithBytesBigMapsAndListsComeBackWhole) {
  WorkerTestRig rig;
  Worker worker = rig.spawn(echoEntry);
  SendPort to = rig.portOf();

  ValueMapBuilder big;
  for (int i = 0; i < 20000; ++i) big.set("key" + std::to_string(i), Value(i));
  Bytes raw(4096);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7);
  const Value sent = Value::map({
      {"bytes", Value(raw)},
      {"big", std::move(big).buildValue()},
      {"list", Value::list({Value(1), Value(2.5), Value("three"), Value(), Value::list({Value(true)})})},
      {"when", Value(DateTime::fromMicrosecondsSinceEpoch(1767225600123456, true))},
  });
  ASSERT_TRUE(to.send(sent));
  const Value back = rig.nextValue();
  EXPECT_EQ(back, sent);
  EXPECT_EQ(back["big"].size(), 20000u);
  EXPECT_EQ(back["big"]["key19999"], Value(19999));
  EXPECT_EQ(back["bytes"].asBytes(), raw);

  // Key material goes and comes back in its wiping holder.
  const std::string phrase = "abandon ability able";
  crypto::SecretBytes secret(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(phrase.data()), phrase.size()));
  ASSERT_TRUE(to.send(secret));
  PortMessage secretBack = rig.loop->runUntilComplete(rig.answers.next());
  ASSERT_TRUE(secretBack.isSecret());
  EXPECT_EQ(secretBack.secret(), secret);

  worker.kill();
  rig.loop->runUntil([&] { return rig.exitCount == 1; });
}

TEST(WorkerTest, MessagesArriveInTheOrderTheyWereSent) {
  WorkerTestRig rig;
  Worker worker = rig.spawn(echoEntry);
  SendPort to = rig.portOf();
  // Senders on two threads besides the owner's: each thread's sends keep
  // their order on the way in and on the way back.
  constexpr int kEach = 500;
  for (int i = 0; i < kEach; ++i) to.send(Value::list({Value("owner"), Value(i)}));
  std::thread other([to]() {
    for (int i = 0; i < kEach; ++i) to.send(Value::list({Value("other"), Value(i)}));
  });
  other.join();
  // The other thread's sends are not the owner's: one more from the owner,
  // queued behind them, makes the owner's virtual clock wait for them all.
  to.send(Value::list({Value("owner"), Value(kEach)}));
  std::map<std::string, int> nextOf;
  for (int n = 0; n < 2 * kEach + 1; ++n) {
    const Value v = rig.nextValue();
    const std::string& from = v.at(0).asText();
    EXPECT_EQ(v.at(1).asInt(), nextOf[from]) << "from " << from;
    nextOf[from] = static_cast<int>(v.at(1).asInt()) + 1;
  }
  EXPECT_EQ(nextOf["owner"], kEach + 1);
  EXPECT_EQ(nextOf["other"], kEach);
  worker.kill();
  rig.loop->runUntil([&] { return rig.exitCount == 1; });
}

TEST(WorkerTest, AnUncaughtErrorReachesTheErrorPortAndTheWorkerGoesOn) {
  WorkerTestRig rig;
  Worker worker = rig.spawn(echoEntry);
  SendPort to = rig.portOf();
  to.send(Value("boom"));
  to.send(Value("still there?"));
  EXPECT_EQ(rig.nextValue(), Value("still there?"));
  ASSERT_EQ(rig.errorReports.size(), 1u);
  EXPECT_EQ(rig.errorReports[0].at(0), Value("FormatException: bad frame"));
  EXPECT_TRUE(rig.errorReports[0].at(1).isText());
  EXPECT_TRUE(worker.isRunning());
  worker.kill();
  rig.loop->runUntil([&] { return rig.exitCount == 1; });
}

TEST(WorkerTest, AKillEndsTheWorkerBeforeItsNextEventAndTheExitPortFiresOnce) {
  const qm::testing::ThreadWatch threads;
  WorkerTestRig rig;
  auto gate = std::make_shared<std::binary_semaphore>(0);
  // The worker blocks inside its first message until the test has queued
  // more messages and killed it: none of those may be handled.
  Worker worker = rig.spawn([gate](SendPort owner) {
    auto port = std::make_shared<ReceivePort>();
    owner.send(port->sendPort());
    port->listen([owner, port, gate](PortMessage message) {
      if (message.value() == Value("hold")) {
        owner.send(Value("holding"));
        gate->acquire();
        return;
      }
      owner.send(std::move(message));
    });
  });
  SendPort to = rig.portOf();
  to.send(Value("hold"));
  EXPECT_EQ(rig.nextValue(), Value("holding"));
  to.send(Value("after the kill 1"));
  to.send(Value("after the kill 2"));
  worker.kill();
  worker.kill();
  gate->release();
  rig.loop->runUntil([&] { return rig.exitCount > 0; });
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.exitCount, 1);
  EXPECT_FALSE(worker.isRunning());
  EXPECT_FALSE(to.isOpen());
  EXPECT_FALSE(to.send(Value("too late")));
  // Nothing the worker was given after the kill came back.
  Future<PortMessage> stray = rig.answers.next();
  rig.loop->runUntilIdle();
  EXPECT_FALSE(stray.isCompleted());
  EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{});
}

TEST(WorkerTest, AWorkerEndsOnItsOwnOrUnexpectedlyAndLeavesNoThread) {
  struct Case {
    const char* name;
    const char* lastWord;
    std::size_t errors;
  };
  const Case cases[] = {
      {"its last port closed", "stop", 0},
      {"an unexpected end", "crash", 1},
  };
  for (const auto& c : cases) {
    const qm::testing::ThreadWatch threads;
    WorkerTestRig rig;
    Worker worker = rig.spawn(echoEntry);
    SendPort to = rig.portOf();
    to.send(Value(c.lastWord));
    rig.loop->runUntil([&] { return rig.exitCount > 0; });
    rig.loop->runUntilIdle();
    EXPECT_EQ(rig.exitCount, 1) << c.name;
    EXPECT_FALSE(worker.isRunning()) << c.name;
    ASSERT_EQ(rig.errorReports.size(), c.errors) << c.name;
    if (c.errors > 0) {
      EXPECT_EQ(rig.errorReports[0].at(0), Value("Bad state: the worker fell over")) << c.name;
    }
    EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{}) << c.name;
  }
}

TEST(WorkerTest, AnOwnerOnAVirtualClockWaitsForTheWorkersAnswerBeforeMovingTime) {
  WorkerTestRig rig;
  // The answer takes real time to compute; the owner's one-second virtual
  // time-out must still lose to it, every time.
  Worker worker = rig.spawn([](SendPort owner) {
    auto port = std::make_shared<ReceivePort>();
    owner.send(port->sendPort());
    port->listen([owner, port](PortMessage message) {
      crypto::Bytes32 h{};
      for (int i = 0; i < 20000; ++i) h = crypto::sha256(crypto::ByteView(h));
      owner.send(Value::list({message.value(), Value(static_cast<std::int64_t>(h[0]))}));
    });
  });
  SendPort to = rig.portOf();
  for (int round = 0; round < 5; ++round) {
    to.send(Value(round));
    Future<PortMessage> answer = timeout(rig.answers.next(), Duration::seconds(1));
    const PortMessage got = rig.loop->runUntilComplete(answer);
    EXPECT_EQ(got.value().at(0), Value(round));
  }
  worker.kill();
  rig.loop->runUntil([&] { return rig.exitCount == 1; });
}

TEST(WorkerTest, TheWorkersVirtualClockMovesOnlyWhenTheOwnerAdvancesIt) {
  WorkerTestRig rig;
  // On "arm" the worker starts a 20-second timer and reports when it fires.
  Worker worker = rig.spawn([](SendPort owner) {
    auto port = std::make_shared<ReceivePort>();
    owner.send(port->sendPort());
    port->listen([owner, port](PortMessage) {
      EventLoop::currentOrThrow().startTimer(Duration::seconds(20), [owner]() { owner.send(Value("fired")); });
      owner.send(Value("armed"));
    });
  });
  SendPort to = rig.portOf();
  to.send(Value("arm"));
  EXPECT_EQ(rig.nextValue(), Value("armed"));
  Future<PortMessage> fired = rig.answers.next();
  rig.loop->runUntilComplete(worker.advance(Duration::seconds(19)));
  EXPECT_FALSE(fired.isCompleted());
  rig.loop->runUntilComplete(worker.advance(Duration::seconds(1)));
  ASSERT_TRUE(fired.isCompleted()) << "the message sent by the timer arrives before advance completes";
  EXPECT_EQ(rig.loop->runUntilComplete(fired).value(), Value("fired"));
  worker.kill();
  rig.loop->runUntil([&] { return rig.exitCount == 1; });
}

// A worker that waits on a timer while outside work of its own is under way
// (a request in flight) is not waiting on its clock: only once that work
// ends does the owner hear that moving the worker's clock is what it needs.
// Until it hears, the question alone keeps the owner's loop waiting for the
// answer, also when nothing the owner gave the worker is left in hand (the
// work ended at another thread's word, which the owner does not count).
TEST(WorkerTest, TheOwnerHearsWhenTheWorkerWaitsOnItsClockAloneAndNotBefore) {
  struct Case {
    const char* name;
    bool releasedByAnotherThread;
  };
  const Case cases[] = {{"the owner ends the outside work", false}, {"another thread ends it", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerTestRig rig;
    // "hold": outside work begins and a 20-second timer is armed; "release":
    // the outside work ends; anything else comes back.
    Worker worker = rig.spawn([](SendPort owner) {
      auto port = std::make_shared<ReceivePort>();
      auto work = std::make_shared<std::optional<EventLoop::ExternalWork>>();
      owner.send(port->sendPort());
      port->listen([owner, port, work](PortMessage message) {
        const std::string text = message.value().asText();
        if (text == "hold") {
          work->emplace(EventLoop::currentOrThrow().beginExternalWork());
          EventLoop::currentOrThrow().startTimer(Duration::seconds(20), [] {});
        } else if (text == "release") {
          work->reset();
        }
        owner.send(message.value());
      });
    });
    SendPort to = rig.portOf();
    to.send(Value("hold"));
    EXPECT_EQ(rig.nextValue(), Value("hold"));
    Future<void> bound = worker.waitsOnItsClock();
    // The worker takes the question before this message, and would have
    // answered before it answers the message.
    to.send(Value("ping"));
    EXPECT_EQ(rig.nextValue(), Value("ping"));
    EXPECT_FALSE(bound.isCompleted()) << "outside work is still under way";
    if (c.releasedByAnotherThread) {
      // Joined when the wait is over, however it ends.
      std::jthread other([to]() { to.send(Value("release")); });
      rig.loop->runUntilComplete(bound);
      EXPECT_EQ(rig.nextValue(), Value("release"));
    } else {
      to.send(Value("release"));
      EXPECT_EQ(rig.nextValue(), Value("release"));
      rig.loop->runUntilComplete(bound);
    }
    // A question asked of a worker that has ended is answered at once.
    worker.kill();
    rig.loop->runUntil([&] { return rig.exitCount == 1; });
    rig.loop->runUntilComplete(worker.waitsOnItsClock());
  }
}

}  // namespace
}  // namespace qm
