/*
 * Runs AppLockService on a virtual event loop, with in-memory preferences and a scripted
 * authenticator, and checks who is prompted, with which reason, and what the caller is told. The
 * fixture loads a service over its current authenticator; a test starts an action, runs the loop
 * until idle and then reads the finished future. Prompts, console lines, the unavailable reason,
 * the lock and the authenticating mark are compared afterwards. Where a test sets an assist, a
 * second scripted object records the offers and explanations that the service makes. Scripts must
 * be in place before the action starts, since nothing moves until the loop runs.
 */
#include "app/services/app_lock_service.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_locale.h"
#include "app/models/console_line.h"
#include "platform/async/event_loop.h"
#include "platform/host/device_authenticator.h"
#include "platform/host/preferences.h"
#include "platform/host/secure_storage.h"
#include "platform/host/wallet_password_authenticator.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::app {
namespace {

using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;

// The shared scripted authenticator, whose support check can also throw
// before it returns a future.
class AppLockTestAuthenticator final : public qm::testing::ScriptedDeviceAuthenticator {
 public:
  // Tested before anything else in available(), so while it is set it hides whatever setAvailable
  // or failSupportCheck scripted. The exception leaves the call itself and no future exists, which
  // is a different path for the service than a future that fails.
  bool throwOnSupportCheck = false;
  Future<bool> available() override {
    if (throwOnSupportCheck) throw host::DeviceAuthenticationError("no session bus");
    return ScriptedDeviceAuthenticator::available();
  }
};

// How the support check answers.
enum class Support { available, unavailable, failsLater, throwsAtOnce };

// Sets availability and the throw flag on every call, so one authenticator can be taken through
// several cases. Both failing kinds also set availability to true, so a refusal there comes from
// the failure and not from a plain "no".
void scriptSupport(AppLockTestAuthenticator& authenticator, Support support) {
  authenticator.setAvailable(support != Support::unavailable);
  if (support == Support::failsLater) authenticator.failSupportCheck("the bus broke");
  authenticator.throwOnSupportCheck = support == Support::throwsAtOnce;
}

// Both unlock actions end in the same unlock() call. They differ in the state the test must
// prepare: act() does not lock, so the caller has to call lock() first for unlockWhenLocked.
enum class Action { confirm, confirmSend, unlockWhenLocked, unlockWhenUnlocked };
// A refusal is a future that completes with false; a failure is a future that completes with an
// exception.
enum class Outcome { granted, refused, fails };

class AppLockServiceTest : public ::testing::Test {
 public:
  // Uses the authenticator the fixture holds at the time of the call, so a test that replaces it
  // must do so before calling this. The threshold is written and the write run to its end before
  // load reads the preferences; nullopt leaves the key absent, which makes every send ask.
  std::shared_ptr<AppLockService> service(std::optional<std::int64_t> threshold) {
    auto preferences = std::make_shared<host::InMemoryPreferences>();
    if (threshold) loop->runUntilComplete(preferences->setInt(std::string(AppLockService::kConfirmSendAboveKey), *threshold));
    return AppLockService::load(preferences, authenticator);
  }

  // A service over the authenticator with `assist` (locked first for an
  // unlock), and `action` on it with the loop run until idle.
  struct Assisted {
    // Handed back with the future so the test can still look at the lock's state once the action
    // is over.
    std::shared_ptr<AppLockService> lock;
    Future<bool> acting;
  };
  // The assist is set before the action starts, so it is there when the support check fails. The
  // amount 5 only matters for a send, and with no threshold stored even that small send needs a
  // prompt.
  Assisted actAssisted(std::shared_ptr<AppLockAssist> assist, Action action) {
    auto lock = service(std::nullopt);
    lock->setAssist(assist);
    if (action == Action::unlockWhenLocked) lock->lock();
    Future<bool> acting = act(*lock, action, 5);
    loop->runUntilIdle();
    return Assisted{std::move(lock), std::move(acting)};
  }

  // Only starts the action; the caller has to run the loop before reading the future. The amount
  // is used by confirmSend alone.
  static Future<bool> act(AppLockService& lock, Action action, std::int64_t amount) {
    switch (action) {
      case Action::confirm: return lock.confirm("Show the recovery phrase");
      case Action::confirmSend: return lock.confirmSend(amount);
      case Action::unlockWhenLocked:
      case Action::unlockWhenUnlocked: return lock.unlock();
    }
    // Each enumerator returns inside the switch, so this line is there only for a value outside
    // the enum.
    return makeReadyFuture(false);
  }

  // Members are destroyed in reverse order, so the loop outlives the authenticator declared after
  // it.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  // Table tests put a new one here for each case, so recorded reasons and prompt counts start from
  // nothing.
  std::shared_ptr<AppLockTestAuthenticator> authenticator = std::make_shared<AppLockTestAuthenticator>();
};

// Checks that a refusal, a cancel, a platform error or a missing or broken support check all end
// in false and never in a granted action. One row differs: an unexpected exception from the prompt
// is passed on to the caller.
TEST_F(AppLockServiceTest, EveryGuardedActionFailsClosed) {
  // Must equal the text that act() passes to confirm. The payment and unlock texts below are not
  // passed in by the test; they are the service's own when load is given no texts.
  const std::string recovery = "Show the recovery phrase";
  const std::string payment = "Confirm this payment";
  const std::string unlock = "Unlock Quillmoor";
  const std::string notSetUp(AppLockService::kNotSetUp);
  // Rows are filled by position, so the order of the fields counts: a row that expects a console
  // line but no unavailable reason has to write std::nullopt before the line. An empty prompts
  // list means that the person was never asked.
  struct Case {
    const char* name;
    Action action;
    Support support;
    Answer answer;
    std::optional<std::int64_t> threshold;
    std::int64_t amount;
    Outcome expected;
    std::vector<std::string> prompts;
    // The reason left readable; none when authentication was available or
    // not asked about.
    std::optional<std::string> unavailable = std::nullopt;
    // A console line that must be printed, or none for no line at all.
    std::optional<std::string> line = std::nullopt;
  };
  // The scripted answer is chosen to give a wrong path away. Rows refused for lack of support
  // script a passing prompt, so skipping the check would show as granted; rows granted without
  // asking script a refusal, so a needless prompt would show as refused. The threshold is
  // inclusive: 10000 of 10000 goes through silently, 10001 of 10000 asks.
  const Case cases[] = {
      {"confirm, passed", Action::confirm, Support::available, Answer::passes, {}, 0, Outcome::granted, {recovery}},
      {"confirm, refused", Action::confirm, Support::available, Answer::refuses, {}, 0, Outcome::refused, {recovery}},
      {"confirm, cancelled", Action::confirm, Support::available, Answer::cancels, {}, 0, Outcome::refused,
       {recovery}},
      {"confirm, platform error", Action::confirm, Support::available, Answer::platformError, {}, 0,
       Outcome::refused, {recovery}, std::nullopt, "[AppLock] authenticate: no agent answered"},
      {"confirm, another failure reaches the caller", Action::confirm, Support::available, Answer::otherFailure, {},
       0, Outcome::fails, {recovery}},
      {"confirm, unavailable", Action::confirm, Support::unavailable, Answer::passes, {}, 0, Outcome::refused, {},
       notSetUp, "[AppLock] refused without a prompt: " + notSetUp},
      {"confirm, support check fails", Action::confirm, Support::failsLater, Answer::passes, {}, 0,
       Outcome::refused, {}, "support check failed: DeviceAuthenticationError: the bus broke",
       "[AppLock] refused without a prompt: support check failed: DeviceAuthenticationError: the bus broke"},
      {"confirm, support check throws", Action::confirm, Support::throwsAtOnce, Answer::passes, {}, 0,
       Outcome::refused, {}, "support check failed: DeviceAuthenticationError: no session bus",
       "[AppLock] refused without a prompt: support check failed: DeviceAuthenticationError: no session bus"},
      // Without a threshold every send is confirmed.
      {"send, no threshold, passed", Action::confirmSend, Support::available, Answer::passes, {}, 1,
       Outcome::granted, {payment}},
      {"send, no threshold, refused", Action::confirmSend, Support::available, Answer::refuses, {}, 1,
       Outcome::refused, {payment}},
      {"send, no threshold, unavailable", Action::confirmSend, Support::unavailable, Answer::passes, {}, 1,
       Outcome::refused, {}, notSetUp, "[AppLock] refused without a prompt: " + notSetUp},
      {"send, no threshold, support check fails", Action::confirmSend, Support::failsLater, Answer::passes, {}, 1,
       Outcome::refused, {}, "support check failed: DeviceAuthenticationError: the bus broke",
       "[AppLock] refused without a prompt: support check failed: DeviceAuthenticationError: the bus broke"},
      {"send, no threshold, platform error", Action::confirmSend, Support::available, Answer::platformError, {}, 1,
       Outcome::refused, {payment}, std::nullopt, "[AppLock] authenticate: no agent answered"},
      // A stored threshold: up to it no prompt, above it a prompt.
      {"send 10000 of 10000", Action::confirmSend, Support::available, Answer::refuses, 10000, 10000,
       Outcome::granted, {}},
      {"send 10000 of 10000, unavailable", Action::confirmSend, Support::unavailable, Answer::refuses, 10000, 10000,
       Outcome::granted, {}},
      {"send 10001 of 10000, passed", Action::confirmSend, Support::available, Answer::passes, 10000, 10001,
       Outcome::granted, {payment}},
      {"send 10001 of 10000, cancelled", Action::confirmSend, Support::available, Answer::cancels, 10000, 10001,
       Outcome::refused, {payment}},
      {"send 10001 of 10000, unavailable", Action::confirmSend, Support::unavailable, Answer::passes, 10000, 10001,
       Outcome::refused, {}, notSetUp, "[AppLock] refused without a prompt: " + notSetUp},
      {"send 10001 of 10000, support check throws", Action::confirmSend, Support::throwsAtOnce, Answer::passes,
       10000, 10001, Outcome::refused, {}, "support check failed: DeviceAuthenticationError: no session bus",
       "[AppLock] refused without a prompt: support check failed: DeviceAuthenticationError: no session bus"},
      // Unlocking.
      {"unlock while unlocked", Action::unlockWhenUnlocked, Support::unavailable, Answer::refuses, {}, 0,
       Outcome::granted, {}},
      {"unlock, passed", Action::unlockWhenLocked, Support::available, Answer::passes, {}, 0, Outcome::granted,
       {unlock}},
      {"unlock, refused", Action::unlockWhenLocked, Support::available, Answer::refuses, {}, 0, Outcome::refused,
       {unlock}},
      {"unlock, cancelled", Action::unlockWhenLocked, Support::available, Answer::cancels, {}, 0, Outcome::refused,
       {unlock}},
      {"unlock, platform error", Action::unlockWhenLocked, Support::available, Answer::platformError, {}, 0,
       Outcome::refused, {unlock}, std::nullopt, "[AppLock] authenticate: no agent answered"},
      {"unlock, unavailable", Action::unlockWhenLocked, Support::unavailable, Answer::passes, {}, 0,
       Outcome::refused, {}, notSetUp, "[AppLock] refused without a prompt: " + notSetUp},
      {"unlock, support check fails", Action::unlockWhenLocked, Support::failsLater, Answer::passes, {}, 0,
       Outcome::refused, {}, "support check failed: DeviceAuthenticationError: the bus broke",
       "[AppLock] refused without a prompt: support check failed: DeviceAuthenticationError: the bus broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced before service() is called, because the service keeps the authenticator it was
    // loaded with.
    authenticator = std::make_shared<AppLockTestAuthenticator>();
    scriptSupport(*authenticator, c.support);
    authenticator->answer(c.answer, "no agent answered");
    auto lock = service(c.threshold);
    const bool startLocked = c.action == Action::unlockWhenLocked;
    if (startLocked) lock->lock();
    int heard = 0;
    // Added after lock(), so the announcement of locking is not counted and heard shows only what
    // the action itself caused.
    lock->addListener([&heard] { ++heard; });
    ConsoleCapture console;

    Future<bool> acting = act(*lock, c.action, c.amount);
    loop->runUntilIdle();
    // The loop is idle, so a future still open here would stay open; stopping the test keeps get()
    // from being called on it.
    ASSERT_TRUE(acting.isCompleted());
    if (c.expected == Outcome::fails) {
      // The only row that expects this scripts otherFailure without an exception of its own, and
      // that surfaces as a StateError.
      EXPECT_THROW(acting.get(), StateError);
    } else {
      EXPECT_EQ(acting.get(), c.expected == Outcome::granted);
    }
    // Compares the whole list, so it catches a wrong text, a missing prompt and an extra prompt
    // alike.
    EXPECT_EQ(authenticator->reasons(), c.prompts);
    EXPECT_EQ(lock->unavailableReason(), c.unavailable);
    EXPECT_FALSE(lock->authenticating()) << "the mark is cleared in every case";
    if (c.line) {
      EXPECT_EQ(console.lines(), std::vector<std::string>{*c.line});
    } else {
      // GoogleTest evaluates the streamed message only when the check fails, so front() is not
      // reached on an empty list.
      EXPECT_TRUE(console.lines().empty()) << console.lines().front();
    }
    // Only a passed unlock leaves the lock, and tells the listeners.
    const bool unlocked = startLocked && c.expected == Outcome::granted;
    // A refused unlock has startLocked true and unlocked false, so the lock stays and heard is 0.
    // A passed one gives unlocked true: the lock is open and heard is 1. For confirm and send
    // startLocked is false, so both checks expect no change.
    EXPECT_EQ(lock->locked(), startLocked && !unlocked);
    EXPECT_EQ(heard, unlocked ? 1 : 0);
  }
}

// A window's assist whose offer is answered by the test.
class ScriptedAssist final : public AppLockAssist {
 public:
  // What the offer does: sets a way up (the authenticator becomes
  // available) or is declined; none keeps it open until `finish`.
  std::optional<bool> setsUp = true;
  // Has to be the same object the service uses, and has to be set before an offer is accepted,
  // since offerSetUp calls it without a null check. Through it an accepted offer changes what the
  // service's next support check finds.
  std::shared_ptr<AppLockTestAuthenticator> authenticator;
  std::vector<std::string> offers;
  int lockOuts = 0;
  // Holds a value only after an offer was made with setsUp empty. Completing it is what ends that
  // offer.
  std::optional<Completer<bool>> open;
  // Runs inside an accepted offer, after the authenticator became available and before the service
  // gets its answer, so it can change what the repeated prompt will meet.
  std::function<void()> onSetUp;

  // Records the reason before deciding anything, so offers also counts those that are declined or
  // left open.
  Future<bool> offerSetUp(std::string reason) override {
    offers.push_back(std::move(reason));
    if (!setsUp) {
      open.emplace();
      return open->future();
    }
    if (*setsUp) {
      authenticator->setAvailable(true);
      if (onSetUp) onSetUp();
    }
    // The empty case has returned above, so setsUp holds a value here. The future is already
    // complete, and the service can go on without further help from the test.
    return makeReadyFuture(*setsUp);
  }
  void explainLockOut() override { ++lockOuts; }
  void explainKeychainLocked(std::string reason) override { lockedReasons.push_back(std::move(reason)); }
  void explainKeychainUnreadable(std::string reason) override { unreadableReasons.push_back(std::move(reason)); }
  // Kept apart from the unreadable reasons, so a test can tell which of the two explanations was
  // given.
  std::vector<std::string> lockedReasons;
  std::vector<std::string> unreadableReasons;
};

// Follows the way from a failed support check to the assist's offer. When the offer is accepted
// the support check runs again and the prompt opens with the same reason; when it is declined the
// action ends in false.
TEST_F(AppLockServiceTest, NothingToPromptWithOffersAPasswordAndTheActionGoesOn) {
  const std::string notSetUp(AppLockService::kNotSetUp);
  struct Case {
    const char* name;
    Action action;
    Support support;
    bool setsUp;
    Answer answer;
    Outcome expected;
    std::vector<std::string> lines;
  };
  // The common start of the line printed before an offer; the reason for lacking a way to prompt
  // follows it.
  const std::string offering = "[AppLock] offering a wallet password: ";
  const Case cases[] = {
      {"confirm: set up, then passed", Action::confirm, Support::unavailable, true, Answer::passes,
       Outcome::granted, {offering + notSetUp}},
      {"confirm: set up, then a wrong answer", Action::confirm, Support::unavailable, true, Answer::refuses,
       Outcome::refused, {offering + notSetUp}},
      {"confirm: the offer declined", Action::confirm, Support::unavailable, false, Answer::passes,
       Outcome::refused, {offering + notSetUp, "[AppLock] refused without a prompt: " + notSetUp}},
      {"send: set up, then passed", Action::confirmSend, Support::unavailable, true, Answer::passes,
       Outcome::granted, {offering + notSetUp}},
      {"unlock: set up, then passed", Action::unlockWhenLocked, Support::unavailable, true, Answer::passes,
       Outcome::granted, {offering + notSetUp}},
      {"a failed support check offers too", Action::confirm, Support::throwsAtOnce, true, Answer::passes,
       Outcome::refused,
       {offering + "support check failed: DeviceAuthenticationError: no session bus",
        "[AppLock] refused without a prompt: support check failed: DeviceAuthenticationError: no session bus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    authenticator = std::make_shared<AppLockTestAuthenticator>();
    scriptSupport(*authenticator, c.support);
    authenticator->answer(c.answer);
    auto assist = std::make_shared<ScriptedAssist>();
    assist->authenticator = authenticator;
    // Sets the answer to every offer in this case; it is never empty here, so no offer stays open
    // and the action can finish in one run of the loop.
    assist->setsUp = c.setsUp;
    ConsoleCapture console;
    auto [lock, acting] = actAssisted(assist, c.action);
    ASSERT_TRUE(acting.isCompleted());
    EXPECT_EQ(acting.get(), c.expected == Outcome::granted);
    ASSERT_EQ(assist->offers.size(), 1u) << "the person is always shown why";
    // A support check that keeps failing stays refused after the offer: the
    // way set up is asked about again, never assumed.
    const bool prompted = c.setsUp && c.support != Support::throwsAtOnce;
    // In the throwing row the offer is accepted and setAvailable(true) is called, but
    // throwOnSupportCheck stays set, so the second check throws as well and no prompt opens. In
    // the declined row the prompt is never reached.
    EXPECT_EQ(authenticator->promptsShown(), prompted ? 1u : 0u);
    if (prompted) {
      EXPECT_EQ(authenticator->reasons().front(), assist->offers.front()) << "the same action asks";
    }
    // The order counts: the offer is printed first, the refusal without a prompt after it. A wrong
    // answer at the prompt adds no line, because that person was asked.
    EXPECT_EQ(console.lines(), c.lines);
    EXPECT_FALSE(lock->authenticating());
  }
}

// Here the support check passes and it is the prompt that reports there is no way to ask. The
// service then makes the offer and, once it is accepted, prompts again, which is why the same
// reason is recorded twice.
TEST_F(AppLockServiceTest, AWayThatCannotPromptAfterAllOffersAPasswordOnce) {
  // The check found the desktop's authority, whose prompt found no agent.
  authenticator->answer(Answer::otherFailure, "",
                        std::make_exception_ptr(host::DeviceAuthenticationUnavailable("no agent answered")));
  auto assist = std::make_shared<ScriptedAssist>();
  assist->authenticator = authenticator;
  // The passing answer is set during the offer and not earlier, since setting it before would
  // replace the failure that the first prompt has to meet.
  assist->onSetUp = [this] { authenticator->answer(Answer::passes); };
  auto lock = service(std::nullopt);
  lock->setAssist(assist);
  ConsoleCapture console;
  EXPECT_TRUE(loop->runUntilComplete(lock->confirm("Delete this identity")));
  EXPECT_EQ(assist->offers, std::vector<std::string>{"Delete this identity"});
  EXPECT_EQ(authenticator->reasons(), (std::vector<std::string>{"Delete this identity", "Delete this identity"}));
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"[AppLock] authenticate: no agent answered",
                                                       "[AppLock] offering a wallet password: cannot prompt: no agent answered"}));

  // Declined: refused, and no second offer.
  authenticator->answer(Answer::otherFailure, "",
                        std::make_exception_ptr(host::DeviceAuthenticationUnavailable("no agent answered")));
  // A declined offer does not run onSetUp, so nothing switches the answer to passing. The expected
  // 2 counts the accepted offer from the first half and this one.
  assist->setsUp = false;
  EXPECT_FALSE(loop->runUntilComplete(lock->confirm("Make a backup")));
  EXPECT_EQ(assist->offers.size(), 2u);
  EXPECT_FALSE(lock->authenticating());
}

// The authenticating mark covers the offer as well as the prompt. While the offer waits for an
// answer, another action is refused at once and causes no second offer.
TEST_F(AppLockServiceTest, AnOpenOfferCountsAsAPrompt) {
  authenticator->setAvailable(false);
  auto assist = std::make_shared<ScriptedAssist>();
  assist->authenticator = authenticator;
  // Leaves the offer open, so the first confirm is still waiting when the second one is made.
  assist->setsUp = std::nullopt;
  auto lock = service(std::nullopt);
  lock->setAssist(assist);
  Future<bool> first = lock->confirm("Make a backup");
  loop->runUntilIdle();
  EXPECT_TRUE(lock->authenticating());
  Future<bool> second = lock->confirm("Delete this identity");
  loop->runUntilIdle();
  ASSERT_TRUE(second.isCompleted());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(assist->offers.size(), 1u);
  // Declined: the first is refused and the mark is gone.
  assist->open->complete(false);
  // Lets the waiting confirm go on from the declined offer, return false and clear its mark.
  loop->runUntilIdle();
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(lock->authenticating());
}

// Crosses two kinds of keychain failure with the places where they can appear, the support check
// and the prompt. In every pair the action is refused, exactly one explanation reaches the assist
// with the action's reason, and no password is offered.
TEST_F(AppLockServiceTest, AKeychainThatIsLockedOrCouldNotBeReadIsSaidAndNothingIsOffered) {
  // The console line is compared whole, the unavailable reason only by its start. The member
  // pointer names the list that should have grown, so one loop body serves both kinds of failure.
  struct Failure {
    const char* name;
    std::exception_ptr thrown;
    const char* line;
    const char* reason;
    std::vector<std::string> ScriptedAssist::*explained;
  };
  const Failure failures[] = {
      {"locked",
       std::make_exception_ptr(
           host::SecureStorageLocked("Failed to read quillmoor_wallet_password: the keychain is locked")),
       "[AppLock] refused: the keychain is locked", "the keychain is locked: ", &ScriptedAssist::lockedReasons},
      {"could not be read",
       std::make_exception_ptr(host::SecureStorageUnreadable(
           "Failed to read quillmoor_wallet_password: the keychain could not be read", "no bus")),
       "[AppLock] refused: the keychain could not be read", "the keychain could not be read: ",
       &ScriptedAssist::unreadableReasons},
  };
  struct Case {
    const char* name;
    Action action;
    // Decides how many prompts are expected: a failure at the check means 0, one met in the prompt
    // means 1, since the prompt had been asked for by then.
    bool atCheck;  // else the check passes and the prompt meets the failure
  };
  const Case cases[] = {
      {"confirm, at the check", Action::confirm, true},
      {"send, at the check", Action::confirmSend, true},
      {"unlock, at the check", Action::unlockWhenLocked, true},
      {"confirm, at the prompt", Action::confirm, false},
      {"unlock, at the prompt", Action::unlockWhenLocked, false},
  };
  for (const Failure& f : failures) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.name);
      authenticator = std::make_shared<AppLockTestAuthenticator>();
      if (c.atCheck) {
        authenticator->failSupportCheck(f.thrown);
      } else {
        // The support check is left at its default, which finds a way, so the action gets as far
        // as the prompt before it fails.
        authenticator->answer(Answer::otherFailure, "", f.thrown);
      }
      auto assist = std::make_shared<ScriptedAssist>();
      assist->authenticator = authenticator;
      ConsoleCapture console;
      auto [lock, acting] = actAssisted(assist, c.action);
      ASSERT_TRUE(acting.isCompleted());
      EXPECT_FALSE(acting.get());
      EXPECT_TRUE(assist->offers.empty()) << "a password that cannot be read is not offered again";
      // The member access in f.explained binds first, and its result then picks the list out of
      // this case's assist.
      const std::vector<std::string>& explained = (*assist).*f.explained;
      ASSERT_EQ(explained.size(), 1u);
      // With one entry in the expected list, a sum of 1 proves that the other list is empty.
      EXPECT_EQ(assist->lockedReasons.size() + assist->unreadableReasons.size(), 1u);
      EXPECT_EQ(explained.front(), c.action == Action::unlockWhenLocked ? "Unlock Quillmoor"
                                   : c.action == Action::confirm        ? "Show the recovery phrase"
                                                                        : "Confirm this payment");
      EXPECT_EQ(authenticator->promptsShown(), c.atCheck ? 0u : 1u);
      EXPECT_EQ(console.lines(), std::vector<std::string>{f.line});
      ASSERT_TRUE(lock->unavailableReason().has_value());
      // With a start position of 0, rfind can match only at the very beginning, so this is a
      // prefix test. The detail after the prefix is free to differ.
      EXPECT_EQ(lock->unavailableReason()->rfind(f.reason, 0), 0u) << *lock->unavailableReason();
      // A failed unlock leaves the lock closed; the other actions ran without locking and must not
      // have locked anything.
      EXPECT_EQ(lock->locked(), c.action == Action::unlockWhenLocked);
      EXPECT_FALSE(lock->authenticating());
    }
  }
}

// Too many wrong passwords come out of the prompt as an exception, yet the caller gets a plain
// false. The assist is told once and makes no offer.
TEST_F(AppLockServiceTest, ALockOutIsExplainedThroughTheAssist) {
  authenticator->answer(Answer::otherFailure, "",
                        std::make_exception_ptr(host::WalletPasswordLockedOut(Duration::seconds(30))));
  auto assist = std::make_shared<ScriptedAssist>();
  assist->authenticator = authenticator;
  auto lock = service(std::nullopt);
  lock->setAssist(assist);
  ConsoleCapture console;
  EXPECT_FALSE(loop->runUntilComplete(lock->confirm("Make a backup")));
  EXPECT_EQ(assist->lockOuts, 1);
  EXPECT_TRUE(assist->offers.empty());
  ASSERT_EQ(console.lines().size(), 1u);
  // Checks only the start of the line, so the waiting time can be worded freely after it.
  EXPECT_EQ(console.lines().front().rfind("[AppLock] authenticate: Too many wrong passwords", 0), 0u)
      << console.lines().front();
}

// The same failure as with an assist, but none is set: there is no offer and no second prompt,
// just false and a readable reason. Only the authenticate line is printed, since a prompt was in
// fact asked for.
TEST_F(AppLockServiceTest, APromptThatCannotOpenCountsAsNotSetUp) {
  // The support check found a way, which was gone when the prompt was asked.
  authenticator->answer(Answer::otherFailure, "",
                        std::make_exception_ptr(host::DeviceAuthenticationUnavailable("no agent answered")));
  auto lock = service(std::nullopt);
  ConsoleCapture console;
  Future<bool> confirming = lock->confirm("Delete this identity");
  loop->runUntilIdle();
  EXPECT_FALSE(confirming.get());
  EXPECT_EQ(lock->unavailableReason(), "cannot prompt: no agent answered");
  EXPECT_EQ(console.lines(), std::vector<std::string>{"[AppLock] authenticate: no agent answered"});
  EXPECT_FALSE(lock->authenticating());

  // A later check that finds a way clears the reason.
  authenticator->answer(Answer::passes);
  // Uses the same service on purpose, because only there is an old reason left to be cleared.
  Future<bool> again = lock->confirm("Delete this identity");
  loop->runUntilIdle();
  EXPECT_TRUE(again.get());
  EXPECT_EQ(lock->unavailableReason(), std::nullopt);
}

// Holds the first prompt open and starts a second action. The second must finish with false while
// the first still waits, and answering the first must clear the mark so that a third action can
// prompt.
TEST_F(AppLockServiceTest, OnePromptAtATime) {
  struct Case {
    const char* name;
    Action first;
    Action second;
    // Both asked in one turn of the loop, so both pass the support check
    // before either prompt opens; else the second comes once the first
    // prompt is open.
    bool together;
  };
  const Case cases[] = {
      {"confirm, then confirm", Action::confirm, Action::confirm, false},
      {"send, then send", Action::confirmSend, Action::confirmSend, false},
      {"unlock, then confirm", Action::unlockWhenLocked, Action::confirm, false},
      {"confirm, then unlock", Action::confirm, Action::unlockWhenLocked, false},
      {"two confirms at once", Action::confirm, Action::confirm, true},
      {"a send and an unlock at once", Action::confirmSend, Action::unlockWhenLocked, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    authenticator = std::make_shared<AppLockTestAuthenticator>();
    // Keeps each prompt open until release(), which gives the test time to act in between.
    authenticator->answer(Answer::held);
    auto lock = service(std::nullopt);
    // Locked in every row, so that an unlock really needs a prompt; an unlock while unlocked is
    // granted without one. Confirm and send work the same while locked.
    lock->lock();

    Future<bool> first = act(*lock, c.first, 5);
    if (!c.together) {
      loop->runUntilIdle();
      ASSERT_EQ(authenticator->openPrompts(), 1u);
      EXPECT_TRUE(lock->authenticating());
    }

    // When both are asked together the loop has not run since the first call. A check made only at
    // the start of an action could then let both through, so the mark also has to hold after the
    // support check.
    Future<bool> second = act(*lock, c.second, 5);
    loop->runUntilIdle();
    ASSERT_EQ(authenticator->openPrompts(), 1u);
    EXPECT_TRUE(lock->authenticating());
    ASSERT_TRUE(second.isCompleted()) << "refused at once, not queued";
    EXPECT_FALSE(second.get());
    EXPECT_EQ(authenticator->promptsShown(), 1u) << "no second prompt";
    // Refusing the second action must not end the first one, whose prompt is still on screen.
    EXPECT_FALSE(first.isCompleted());

    authenticator->release(true);
    loop->runUntilIdle();
    ASSERT_TRUE(first.isCompleted());
    EXPECT_TRUE(first.get());
    EXPECT_FALSE(lock->authenticating());

    // The mark is gone: the next call prompts again.
    authenticator->answer(Answer::passes);
    // A new reason, so the last recorded entry shows that this call opened a prompt of its own.
    Future<bool> third = lock->confirm("Make a backup");
    loop->runUntilIdle();
    EXPECT_TRUE(third.get());
    EXPECT_EQ(authenticator->reasons().back(), "Make a backup");
  }
}

// Only a stored integer counts as a threshold. The text "2500" and the double 2500.0 are not
// converted; they are treated as absent, so a doubtful value leads to more prompts and not to
// fewer.
TEST_F(AppLockServiceTest, ThresholdThatIsNotAWholeNumberConfirmsEverySend) {
  struct Case {
    const char* name;
    std::optional<host::PreferenceValue> stored;
    bool failRead;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false, std::nullopt},
      {"a whole number", std::int64_t{2500}, false, 2500},
      {"a text", std::string("2500"), false, std::nullopt},
      {"a double", 2500.0, false, std::nullopt},
      {"an unreadable store", std::int64_t{2500}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::PreferenceMap values;
    if (c.stored) values.emplace(std::string(AppLockService::kConfirmSendAboveKey), *c.stored);
    auto preferences = std::make_shared<host::InMemoryPreferences>(values);
    if (c.failRead) preferences->failReadsOf("");
    ConsoleCapture console;
    auto lock = AppLockService::load(preferences, authenticator);
    EXPECT_EQ(lock->confirmSendAboveSats(), c.expected);
    // A failed read is the one case that prints something. A missing value or one of the wrong
    // type is passed over in silence.
    EXPECT_EQ(console.lines().empty(), !c.failRead);
    // All rows share one authenticator here, so the prompts of a single row are counted as a
    // difference.
    const std::size_t before = authenticator->promptsShown();
    Future<bool> sending = lock->confirmSend(100);
    loop->runUntilIdle();
    EXPECT_TRUE(sending.get());
    // A send of 100 under the threshold 2500 needs no prompt, so the difference is 0. With no
    // usable threshold it asks once and passes by the default answer, which is why the send is
    // granted in every row.
    EXPECT_EQ(authenticator->promptsShown() - before, c.expected ? 0u : 1u);
  }
}

// An empty store gives a disabled lock that starts open and relocks after 60 seconds. Stored
// values replace these, as the 300 seconds show.
TEST_F(AppLockServiceTest, KeepsTheOtherPreferences) {
  auto lock = service(std::nullopt);
  EXPECT_FALSE(lock->enabled());
  EXPECT_EQ(lock->relockAfter(), Duration::seconds(60));
  EXPECT_FALSE(lock->locked());

  auto preferences = std::make_shared<host::InMemoryPreferences>(host::PreferenceMap{
      {std::string(AppLockService::kEnabledKey), true},
      {std::string(AppLockService::kRelockSecondsKey), std::int64_t{300}},
  });
  auto configured = AppLockService::load(preferences, authenticator);
  EXPECT_TRUE(configured->enabled());
  EXPECT_EQ(configured->relockAfter(), Duration::seconds(300));
}

// Texts given to load replace the built-in reasons for sends and unlocks. A reason for confirm
// would come from its caller, so the interface has none.
TEST_F(AppLockServiceTest, ReasonTextsComeFromTheTexts) {
  class Texts final : public AppLockTexts {
   public:
    std::string lockReasonPayment() const override { return "Confirmer ce paiement"; }
    std::string lockReasonUnlock() const override { return "Déverrouiller Quillmoor"; }
  };
  auto lock = AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator,
                                   std::make_shared<Texts>());
  lock->lock();
  Future<bool> sending = lock->confirmSend(1);
  Future<bool> unlocking;
  // The send has to be finished before the unlock starts. Otherwise its mark would still be set
  // and the unlock would be refused without a prompt.
  loop->runUntilIdle();
  unlocking = lock->unlock();
  loop->runUntilIdle();
  EXPECT_TRUE(sending.get());
  EXPECT_TRUE(unlocking.get());
  EXPECT_EQ(authenticator->reasons(), (std::vector<std::string>{"Confirmer ce paiement", "Déverrouiller Quillmoor"}));
}

// The reason is looked up when an action asks, not when the service is loaded, so a change of
// language reaches the next prompt of the same service.
TEST_F(AppLockServiceTest, CatalogueReasonsFollowTheLanguage) {
  // The texts keep a reference to this object, so it must outlive the service; being declared
  // first, it is destroyed last. The Spanish preference has no effect until resolveCurrent() is
  // called.
  l10n::AppLocale locale(nullptr, [] { return std::vector<std::string>{"es-ES"}; });
  auto lock = AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator,
                                   catalogueAppLockTexts(locale));
  Future<bool> english = lock->confirmSend(1);
  loop->runUntilIdle();
  locale.resolveCurrent();
  Future<bool> spanish = lock->confirmSend(1);
  loop->runUntilIdle();
  lock->lock();
  Future<bool> unlocking = lock->unlock();
  loop->runUntilIdle();
  EXPECT_TRUE(english.get());
  EXPECT_TRUE(spanish.get());
  EXPECT_TRUE(unlocking.get());
  EXPECT_EQ(authenticator->reasons(),
            (std::vector<std::string>{"Confirm this payment", "Confirmar este pago", "Desbloquear Quillmoor"}));
}

// A back request is consumed exactly while the lock is closed, and listeners hear only of real
// changes of state.
TEST_F(AppLockServiceTest, BackRequestsAndListeners) {
  auto lock = service(std::nullopt);
  EXPECT_FALSE(lock->didPopRoute()) << "not handled while unlocked";
  int heard = 0;
  const std::uint64_t id = lock->addListener([&heard] { ++heard; });
  lock->lock();
  // The second call finds the lock closed already, so heard stays at 1.
  lock->lock();
  EXPECT_EQ(heard, 1) << "only a change is announced";
  EXPECT_TRUE(lock->didPopRoute()) << "consumed while locked";

  lock->removeListener(id);
  Future<bool> unlocking = lock->unlock();
  loop->runUntilIdle();
  EXPECT_TRUE(unlocking.get());
  // The unlock did change the state, but the listener had been removed before it.
  EXPECT_EQ(heard, 1);
  EXPECT_FALSE(lock->didPopRoute());

  // Added anew so that the silence checked below comes from dispose() and not from having no
  // listener.
  lock->addListener([&heard] { ++heard; });
  lock->dispose();
  lock->lock();
  EXPECT_EQ(heard, 1) << "disposed: nobody is told";
}

// available() turns every kind of support failure into false and never lets it reach the caller,
// while the reason stays readable on the service.
TEST_F(AppLockServiceTest, AvailableAnswersWithoutFailing) {
  struct Case {
    Support support;
    bool expected;
  };
  const Case cases[] = {{Support::available, true},
                        {Support::unavailable, false},
                        {Support::failsLater, false},
                        {Support::throwsAtOnce, false}};
  // Loaded once for all rows. The rows change the authenticator in place, since a new object in
  // the fixture would not reach this service.
  auto lock = service(std::nullopt);
  for (const Case& c : cases) {
    scriptSupport(*authenticator, c.support);
    Future<bool> asking = lock->available();
    loop->runUntilIdle();
    EXPECT_EQ(asking.get(), c.expected) << static_cast<int>(c.support);
    // A reason exists exactly when the answer is false. The first row expects none and each later
    // row must leave one.
    EXPECT_EQ(lock->unavailableReason().has_value(), !c.expected) << static_cast<int>(c.support);
  }
}

}  // namespace
}  // namespace qm::app
