// What the lock screen and the app-elsewhere banner read: the running
// identity's holder follows the app guard of the current peer sessions from
// guard to guard (real guards over a relay in memory), and the peer-to-peer
// state is the coordinator service's.

#include "app/services/startup/running_states.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/services/peer_sessions/app_guard.h"
#include "app/services/peer_sessions/app_record.h"
#include "app/services/peer_sessions/memory_relay_for_test.h"
#include "app/services/startup/later_services.h"
#include "app/services/startup/startup_controller.h"
#include "platform/async/event_loop.h"

namespace qm::app {
namespace running_states_test {

using peer_sessions::AppGuard;
using peer_sessions::AppRecord;
using peer_sessions::PeerSessionFolders;
using peer_sessions::test::MemoryRelay;

// One identity with a relay of its own, so alice's record can't be seen by bob's guard. A `holder`
// puts a record naming that application in the mailbox beforehand; `nullopt` leaves the mailbox
// uncreated.
struct Identity {
  std::string peerId;
  std::shared_ptr<MemoryRelay> relay = std::make_shared<MemoryRelay>();
  std::shared_ptr<AppGuard> guard;

  Identity(std::string id, std::optional<std::string> holder) : peerId(std::move(id)) {
    if (holder) {
      auto& box = relay->mailboxes[{peerId, "signal/v2/app"}];
      box.type = "public";
      box.messages.push_back(peer_sessions::MailboxMessage{
          AppRecord{*holder, DateTime::fromMillisecondsSinceEpoch(1700000000000, true)}.encode(), peerId,
          std::nullopt});
    }
    guard = std::make_shared<AppGuard>(peerId, relay->peers(), relay->own(peerId), PeerSessionFolders("test"));
  }
};

TEST(RunningStates, TheHolderFollowsTheRunningIdentitysGuardFromSwitchToSwitch) {
  auto loop = EventLoop::createVirtual();
  ConsoleCapture console;
  // The slot is static and outlives a test, so a guard left by an earlier one would upset the
  // first row.
  StartupController::appGuard.clear();
  std::shared_ptr<IdentityHolderGuard> holder = runningIdentityGuard();
  int heard = 0;
  holder->addListener([&heard] { ++heard; });
  Identity alice("12D3KooWalice", "tollamere");
  Identity bob("12D3KooWbob", std::nullopt);

  struct Step {
    const char* name;
    std::function<void()> act;
    std::optional<std::string> elsewhere;
    // A running total since the start of the test, not the count for this step.
    int heardAfter;
  };
  // The rows build on each other and must stay in order. For example, the last row reads
  // `elsewhere` without a new check: alice's guard object still has the answer from the third row,
  // and the switch itself raises the total from 3 to 4.
  const Step steps[] = {
      {"no peer sessions: this app counts as the holder", [] {}, std::nullopt, 0},
      {"alice's guard runs, not yet checked", [&] { StartupController::appGuard.set(alice.guard); }, std::nullopt, 1},
      {"its check finds Tollamere holding alice",
       [&] { EXPECT_EQ(loop->runUntilComplete(alice.guard->check()), peer_sessions::AppStanding::elsewhere); },
       "tollamere", 2},
      {"the switch to bob: his new guard, nobody else", [&] { StartupController::appGuard.set(bob.guard); },
       std::nullopt, 3},
      {"the replaced guard is no longer heard", [&] { loop->runUntilComplete(alice.guard->check()); }, std::nullopt,
       3},
      {"setting the same guard again tells nothing new", [&] { StartupController::appGuard.set(bob.guard); },
       std::nullopt, 3},
      {"back to alice: Tollamere still holds her", [&] { StartupController::appGuard.set(alice.guard); }, "tollamere",
       4},
  };
  for (const Step& s : steps) {
    s.act();
    const std::optional<AppElsewhere> now = holder->elsewhere();
    // Presence is compared first, so a mismatch is reported under the step's name and neither
    // empty optional is dereferenced.
    EXPECT_EQ(now.has_value(), s.elsewhere.has_value()) << s.name;
    if (now && s.elsewhere) {
      EXPECT_EQ(now->app, *s.elsewhere) << s.name;
    }
    EXPECT_EQ(heard, s.heardAfter) << s.name;
  }

  // "Use it here" moves the running identity: alice's record is written and
  // the band goes.
  EXPECT_TRUE(loop->runUntilComplete(holder->moveHere()));
  EXPECT_FALSE(holder->elsewhere().has_value());
  // The table ended at 4 and the move must be heard at least once; how many more notifications it
  // makes is left open.
  EXPECT_GE(heard, 5);
  const auto* box = alice.relay->find(alice.peerId, "signal/v2/app");
  ASSERT_NE(box, nullptr);
  ASSERT_FALSE(box->messages.empty());
  // The record seeded for alice named "tollamere", so "quillmoor" in the last message shows that
  // the move reached the relay and did not only change the guard's own state.
  EXPECT_EQ(AppRecord::decode(box->messages.back().payload)->app, "quillmoor");

  // The peer sessions go (shutdown): nothing to move.
  StartupController::appGuard.clear();
  EXPECT_FALSE(holder->elsewhere().has_value());
  EXPECT_FALSE(loop->runUntilComplete(holder->moveHere()));
  // A follower that is gone hears nothing more.
  const int before = heard;
  // This is the only owner, so the follower is destroyed here and drops its watch. The set and
  // clear that follow would each raise the total if the watch were still in place.
  holder.reset();
  StartupController::appGuard.set(bob.guard);
  StartupController::appGuard.clear();
  EXPECT_EQ(heard, before);
}

}  // namespace running_states_test
}  // namespace qm::app
