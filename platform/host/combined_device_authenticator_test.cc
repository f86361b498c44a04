/*
 * Runs the combined authenticator over two scripted ways and checks which of them prompts, what
 * comes back and which failure is reported. A table pairs one script for each way with the
 * expected results of both calls and the number of prompts shown. Two further tests cover a prompt
 * that outlives the combination and the refusal of null ways.
 */
#include "platform/host/combined_device_authenticator.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/async/event_loop.h"
#include "platform/host/secure_storage.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::host {
namespace {

using ::qm::testing::ScriptedDeviceAuthenticator;
using Answer = ScriptedDeviceAuthenticator::Answer;
using Script = std::function<void(ScriptedDeviceAuthenticator&)>;

// Changes nothing: an unscripted double can prompt and answers true, as the table's first row
// expects.
const Script passes = [](ScriptedDeviceAuthenticator&) {};
const Script refuses = [](ScriptedDeviceAuthenticator& a) { a.answer(Answer::refuses); };
const Script cancels = [](ScriptedDeviceAuthenticator& a) { a.answer(Answer::cancels); };
const Script platformError = [](ScriptedDeviceAuthenticator& a) { a.answer(Answer::platformError, "the bus broke"); };
const Script unavailable = [](ScriptedDeviceAuthenticator& a) { a.setAvailable(false); };
const Script checkFails = [](ScriptedDeviceAuthenticator& a) { a.failSupportCheck("no answer to the check"); };
// The wallet password's check, its keychain locked.
const Script keychainLocked = [](ScriptedDeviceAuthenticator& a) {
  // Passed as a typed exception rather than as text, because the combination ranks failures by
  // what kind they are, and a keychain read failure displaces one kept earlier.
  a.failSupportCheck(std::make_exception_ptr(SecureStorageLocked("Failed to read p: the keychain is locked")));
};
// Says it can prompt, then finds it cannot (an authority with no agent).
const Script noAgent = [](ScriptedDeviceAuthenticator& a) {
  // The support check still succeeds here, so this way is asked to prompt and only then fails.
  // That reaches the catch in authenticate, which moves on to the next way.
  a.answer(Answer::otherFailure, "",
           std::make_exception_ptr(DeviceAuthenticationUnavailable("no authentication agent answered")));
};

// Folds an answer or an exception into one string, so a table row can expect "true", "false" or an
// exact error text in the same column.
template <class T>
std::string outcome(EventLoop& loop, const Future<T>& future) {
  try {
    return loop.runUntilComplete(future) ? "true" : "false";
  } catch (const std::exception& e) {
    return errorText(e);
  }
}

// Each row runs available and then authenticate on the same pair of doubles. The prompt counts are
// read after both calls, so they would also reveal a prompt opened by the availability question.
TEST(CombinedDeviceAuthenticatorTest, PrefersTheFirstWayAndFallsBackOnlyWhenItCannotPrompt) {
  struct Case {
    const char* name;
    Script preferred;
    Script fallback;
    std::string available;
    std::string outcome;
    // Counts requests that reached the way, including one that failed: with no agent on the
    // preferred way and a passing fallback, both counts are 1. A way whose support check says no
    // or fails stays at 0.
    std::size_t preferredPrompts;
    std::size_t fallbackPrompts;
  };
  // The two expected texts can differ for one cause. With a failed preferred check and an
  // unavailable fallback, available rethrows the check's own error, while authenticate wraps it as
  // the cause of a new one. A locked keychain is the exception: both calls pass it on unwrapped,
  // even when another check failed first.
  const Case cases[] = {
      {"preferred passes", passes, passes, "true", "true", 1, 0},
      {"preferred refuses: no second prompt", refuses, passes, "true", "false", 1, 0},
      {"preferred dismissed: no second prompt", cancels, passes, "true", "false", 1, 0},
      {"preferred fails while prompting: passed on", platformError, passes, "true",
       "DeviceAuthenticationError: the bus broke", 1, 0},
      {"preferred unavailable: the fallback", unavailable, passes, "true", "true", 0, 1},
      {"preferred unavailable, the fallback refuses", unavailable, refuses, "true", "false", 0, 1},
      {"preferred's check fails: the fallback", checkFails, passes, "true", "true", 0, 1},
      {"preferred finds no agent: the fallback", noAgent, passes, "true", "true", 1, 1},
      {"preferred finds no agent, no fallback", noAgent, unavailable, "true",
       "DeviceAuthenticationError: No way to authenticate can prompt (caused by: DeviceAuthenticationError: no "
       "authentication agent answered)",
       1, 0},
      {"neither can prompt", unavailable, unavailable, "false",
       "DeviceAuthenticationError: No way to authenticate is set up", 0, 0},
      {"the preferred check fails, no fallback", checkFails, unavailable,
       "DeviceAuthenticationError: no answer to the check",
       "DeviceAuthenticationError: No way to authenticate can prompt (caused by: DeviceAuthenticationError: no "
       "answer to the check)",
       0, 0},
      {"both checks fail: the first failure", checkFails,
       [](ScriptedDeviceAuthenticator& a) { a.failSupportCheck("the store is locked"); },
       "DeviceAuthenticationError: no answer to the check",
       "DeviceAuthenticationError: No way to authenticate can prompt (caused by: DeviceAuthenticationError: no "
       "answer to the check)",
       0, 0},
      {"the fallback's keychain is locked: said as it is, before another check's failure", checkFails,
       keychainLocked, "SecureStorageException: Failed to read p: the keychain is locked (caused by: null)",
       "SecureStorageException: Failed to read p: the keychain is locked (caused by: null)", 0, 0},
      {"the fallback's keychain is locked, the preferred way cannot prompt", unavailable, keychainLocked,
       "SecureStorageException: Failed to read p: the keychain is locked (caused by: null)",
       "SecureStorageException: Failed to read p: the keychain is locked (caused by: null)", 0, 0},
      {"the fallback's keychain is locked, the preferred way prompts", passes, keychainLocked, "true", "true", 1, 0},
  };
  // The loop and both doubles are new for each row, so counts and recorded reasons start empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loop = EventLoop::createVirtual();
    auto preferred = std::make_shared<ScriptedDeviceAuthenticator>();
    auto fallback = std::make_shared<ScriptedDeviceAuthenticator>();
    c.preferred(*preferred);
    c.fallback(*fallback);
    CombinedDeviceAuthenticator combined(preferred, fallback);
    EXPECT_EQ(outcome(*loop, combined.available()), c.available);
    EXPECT_EQ(outcome(*loop, combined.authenticate("Confirm this payment")), c.outcome);
    EXPECT_EQ(preferred->promptsShown(), c.preferredPrompts);
    EXPECT_EQ(fallback->promptsShown(), c.fallbackPrompts);
    // The reason must reach whichever way prompted unchanged; a way that was not asked has none to
    // compare.
    for (const auto* way : {preferred.get(), fallback.get()}) {
      for (const std::string& reason : way->reasons()) EXPECT_EQ(reason, "Confirm this payment");
    }
  }
}

// Destroys the combination while its prompt is open and expects the answer to arrive all the same.
// This holds because the coroutine carries its own copies of the two pointers and does not go back
// to the object's members.
TEST(CombinedDeviceAuthenticatorTest, AnOpenPromptAnswersAfterTheCombinationIsGone) {
  auto loop = EventLoop::createVirtual();
  auto preferred = std::make_shared<ScriptedDeviceAuthenticator>();
  auto fallback = std::make_shared<ScriptedDeviceAuthenticator>();
  preferred->setAvailable(false);
  // Keeps the prompt open until release is called below, which leaves time to destroy the
  // combination in between.
  fallback->answer(Answer::held);
  auto combined = std::make_unique<CombinedDeviceAuthenticator>(preferred, fallback);
  Future<bool> pending = combined->authenticate("Unlock Quillmoor");
  // Lets the coroutine get past both support checks to the fallback's prompt; the assertion below
  // confirms it is waiting there before the object goes away.
  loop->runUntilIdle();
  ASSERT_EQ(fallback->openPrompts(), 1u);
  combined.reset();
  fallback->release(true);
  EXPECT_TRUE(loop->runUntilComplete(pending));
}

// Null is tried in each position with a valid way in the other, so a constructor that checked just
// one of its arguments would fail here.
TEST(CombinedDeviceAuthenticatorTest, NeedsBothWays) {
  auto way = std::make_shared<ScriptedDeviceAuthenticator>();
  EXPECT_THROW(CombinedDeviceAuthenticator(nullptr, way), ArgumentError);
  EXPECT_THROW(CombinedDeviceAuthenticator(way, nullptr), ArgumentError);
}

}  // namespace
}  // namespace qm::host
