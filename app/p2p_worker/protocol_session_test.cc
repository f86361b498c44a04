#include "app/p2p_worker/protocol_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app::p2p_worker {
namespace {

QM_ENUM(SampleState, initial, waiting, completed, failed)

// A session with two terminal states that counts its hooks.
class SampleSession final : public ProtocolSession<SampleState> {
 public:
  explicit SampleSession(bool disposeAtEnd = false)
      : ProtocolSession(SampleState::initial, p2p::PeerId::fromEd25519PublicKey(crypto::Bytes(32, 3)), "s-1"),
        disposeAtEnd_(disposeAtEnd) {}

  Future<std::optional<SessionResponse>> handleMessage(ValueMap) override {
    return makeReadyFuture(std::optional<SessionResponse>());
  }

  int timeouts = 0;
  std::vector<std::string> changes;

 protected:
  const TransitionTable<SampleState>& validTransitions() const override {
    static const TransitionTable<SampleState> table = {
        {SampleState::initial, {SampleState::waiting, SampleState::failed}},
        {SampleState::waiting, {SampleState::completed, SampleState::failed}},
    };
    return table;
  }
  void onStateChanged(SampleState previous, SampleState next) override {
    changes.push_back(wallet::enumText(previous) + ">" + wallet::enumText(next));
    if (disposeAtEnd_ && (next == SampleState::completed || next == SampleState::failed)) dispose();
  }
  void onTimeout() override { ++timeouts; }

 private:
  bool disposeAtEnd_;
};

TEST(ProtocolSession, TransitionsFollowTheTableAndATerminalStateRefusesEveryMove) {
  auto loop = EventLoop::createVirtual();
  ConsoleCapture console;
  SampleSession session;
  session.transitionTo(SampleState::waiting);
  session.transitionTo(SampleState::failed);
  struct Case {
    SampleState from;
    SampleState to;
  };
  const Case refused[] = {
      {SampleState::failed, SampleState::initial},
      {SampleState::failed, SampleState::waiting},
      {SampleState::failed, SampleState::completed},
      {SampleState::failed, SampleState::failed},
  };
  for (const Case& c : refused) {
    try {
      session.transitionTo(c.to);
      ADD_FAILURE() << wallet::enumText(c.to) << ": moved";
    } catch (const StateError& e) {
      EXPECT_EQ(e.toString(),
                "Bad state: Invalid transition: " + wallet::enumText(c.from) + " → " + wallet::enumText(c.to));
    }
    EXPECT_EQ(session.state(), SampleState::failed);
  }
  EXPECT_EQ(session.changes,
            (std::vector<std::string>{"SampleState.initial>SampleState.waiting", "SampleState.waiting>SampleState.failed"}));
  // Every attempt is printed, the refused ones too.
  ASSERT_EQ(console.lines().size(), 6u);
  EXPECT_EQ(console.lines()[0], "[s-1] State: SampleState.initial → SampleState.waiting");
  EXPECT_EQ(console.lines()[5], "[s-1] State: SampleState.failed → SampleState.failed");

  // A move the table does not list from a live state is refused too.
  SampleSession other;
  EXPECT_THROW(other.transitionTo(SampleState::completed), StateError);
  EXPECT_EQ(other.state(), SampleState::initial);
}

TEST(ProtocolSession, TheTimerFiresOnceAtSixtySecondsAndATransitionMovesIt) {
  auto loop = EventLoop::createVirtual();
  ConsoleCapture console;
  struct Case {
    const char* name;
    // A transition at this many milliseconds, or none (-1).
    int transitionAt;
    int firesAt;
  };
  const Case cases[] = {
      {"untouched", -1, 60'000},
      {"a transition at 59 seconds", 59'000, 119'000},
      {"a transition at once", 0, 60'000},
  };
  for (const Case& c : cases) {
    SampleSession session;
    const Duration start = loop->now();
    if (c.transitionAt >= 0) {
      loop->advance(Duration::milliseconds(c.transitionAt));
      session.transitionTo(SampleState::waiting);
    }
    loop->advance(start + Duration::milliseconds(c.firesAt - 1) - loop->now());
    EXPECT_EQ(session.timeouts, 0) << c.name;
    loop->advance(Duration::milliseconds(1));
    EXPECT_EQ(session.timeouts, 1) << c.name;
    loop->advance(Duration::minutes(10));
    EXPECT_EQ(session.timeouts, 1) << c.name << ": once";
    EXPECT_FALSE(session.isTimed()) << c.name;
  }
  const std::string expected = "[s-1] ⏰ Timeout in state SampleState.initial";
  EXPECT_EQ(console.lines()[0], expected);
}

TEST(ProtocolSession, CancellingAndDisposingStopTheTimer) {
  auto loop = EventLoop::createVirtual();
  ConsoleCapture console;
  {
    // Cancelled: untimed until the next transition, which times it again.
    SampleSession session;
    session.cancelTimeout();
    loop->advance(Duration::minutes(5));
    EXPECT_EQ(session.timeouts, 0);
    session.transitionTo(SampleState::waiting);
    EXPECT_TRUE(session.isTimed());
    loop->advance(Duration::seconds(60));
    EXPECT_EQ(session.timeouts, 1);
    EXPECT_EQ(session.state(), SampleState::waiting);
  }
  {
    // Disposed (twice): never timed again, whatever follows.
    SampleSession session;
    session.dispose();
    session.dispose();
    session.transitionTo(SampleState::waiting);
    EXPECT_FALSE(session.isTimed());
    loop->advance(Duration::minutes(5));
    EXPECT_EQ(session.timeouts, 0);
  }
  {
    // A class that disposes itself at its end leaves no timer behind.
    SampleSession session(true);
    session.transitionTo(SampleState::waiting);
    session.transitionTo(SampleState::completed);
    EXPECT_FALSE(session.isTimed());
    loop->advance(Duration::minutes(5));
    EXPECT_EQ(session.timeouts, 0);
  }
  {
    // A session gone before its time-out takes its timer with it.
    auto gone = std::make_unique<SampleSession>();
    gone.reset();
    loop->advance(Duration::minutes(5));
  }
  EXPECT_EQ(loop->activeTimers(), 0u);
}

}  // namespace
}  // namespace qm::app::p2p_worker
