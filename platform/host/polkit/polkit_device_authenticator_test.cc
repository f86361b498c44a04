// The polkit back end against a fake authority on a private bus of the
// test's own (testing/fake_polkit_authority.h), never the desktop's.

#include "platform/host/polkit/polkit_device_authenticator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/async/event_loop.h"
#include "testing/fake_polkit_authority.h"
#include "testing/private_dbus.h"

namespace qm::host {
namespace {

using ::qm::testing::FakePolkitAuthority;
using ::qm::testing::PolkitPolicyAction;
using Agent = FakePolkitAuthority::Agent;

class PolkitDeviceAuthenticatorTest : public ::testing::Test {
 public:
  // Starts an authority that knows just these actions, in place of any earlier one. An empty list
  // stands for a policy file that is not installed.
  void startAuthority(std::vector<PolkitPolicyAction> actions) {
    authority_ = std::make_unique<FakePolkitAuthority>(bus_.address(), std::move(actions));
  }
  // The authority with the program's own policy file.
  void startAuthority() {
    startAuthority(::qm::testing::readPolkitPolicyFile(::qm::testing::shippedPolkitPolicyFile()));
  }

  std::shared_ptr<PolkitDeviceAuthenticator> make() {
    return PolkitDeviceAuthenticator::create(PolkitOptions{bus_.address()});
  }

  // "true", "false" or the failure's text form, with "(unavailable) " before
  // a DeviceAuthenticationUnavailable.
  std::string outcome(const Future<bool>& future) {
    // The more specific type must be caught first, or the general handler would take it. Its text
    // form also begins with "DeviceAuthenticationError", so the prefix is what tells the two
    // apart.
    try {
      return loop_->runUntilComplete(future) ? "true" : "false";
    } catch (const DeviceAuthenticationUnavailable& e) {
      return "(unavailable) " + e.toString();
    } catch (const std::exception& e) {
      return errorText(e);
    }
  }
  std::optional<std::string> reason(PolkitDeviceAuthenticator& auth) {
    return loop_->runUntilComplete(auth.unavailableReason());
  }

  ::qm::testing::PrivateDbus bus_;
  // Declared after the bus and so destroyed before it: the authority is gone by the time its bus
  // goes down.
  std::unique_ptr<FakePolkitAuthority> authority_;
  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
};

// The action id is written out twice in the header, as `kActionId` and as the default of
// `PolkitOptions`. Both must match the policy file, or the authority would not know the action
// asked for.
TEST_F(PolkitDeviceAuthenticatorTest, TheShippedPolicyAsksForTheUsersOwnPasswordEveryTime) {
  const std::vector<PolkitPolicyAction> actions =
      ::qm::testing::readPolkitPolicyFile(::qm::testing::shippedPolkitPolicyFile());
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].id, PolkitDeviceAuthenticator::kActionId);
  EXPECT_EQ(actions[0].id, PolkitOptions{}.actionId);
  EXPECT_EQ(actions[0].allowAny, "auth_self");
  EXPECT_EQ(actions[0].allowInactive, "auth_self");
  EXPECT_EQ(actions[0].allowActive, "auth_self");
}

TEST_F(PolkitDeviceAuthenticatorTest, AnswersWhatTheAgentAnswers) {
  struct Case {
    const char* name;
    Agent agent;
    std::string outcome;
    // The support check afterwards.
    std::optional<std::string> reasonAfter;
  };
  const Case cases[] = {
      {"authorised", Agent::authenticates, "true", std::nullopt},
      {"refused: not authorised", Agent::fails, "false", std::nullopt},
      {"dismissed", Agent::dismisses, "false", std::nullopt},
      {"no agent", Agent::absent, "(unavailable) DeviceAuthenticationError: No polkit authentication agent answered",
       "No polkit authentication agent answered"},
  };
  startAuthority();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    authority_->setAgent(c.agent);
    // A new authenticator for each case, because a remembered "no agent" finding would otherwise
    // carry over into the next one.
    auto auth = make();
    // The authority lives through all cases and its record of checks keeps growing, so each case
    // looks only at what it added. The first three cases add four checks each (reason, prompt,
    // reason, available) and the last adds two, so `before` is 0, 4, 8 and 12, and the record ends
    // at 14.
    const std::size_t before = authority_->checks().size();
    EXPECT_EQ(reason(*auth), std::nullopt) << "a prompt can be shown";
    EXPECT_EQ(outcome(auth->authenticate("Confirm this payment")), c.outcome);
    EXPECT_EQ(reason(*auth), c.reasonAfter);
    EXPECT_EQ(outcome(auth->available()), c.reasonAfter ? "false" : "true");

    // What reached the authority: this process as a unix-process subject, the
    // program's action, no details; the first check without interaction,
    // the prompt with it.
    const std::vector<FakePolkitAuthority::Check> checks = authority_->checks();
    // Stops the test before `checks[before + 1]` could be read out of range.
    ASSERT_GE(checks.size(), before + 2);
    for (std::size_t i = before; i < checks.size(); ++i) {
      const FakePolkitAuthority::Check& check = checks[i];
      EXPECT_EQ(check.subjectKind, "unix-process");
      EXPECT_EQ(check.pid, static_cast<std::uint32_t>(getpid()));
      EXPECT_EQ(check.uid, static_cast<std::int32_t>(getuid()));
      ASSERT_TRUE(check.startTime);
      // 0 is what the authenticator sends when it cannot read its start time, so any other value
      // shows that the /proc line was parsed.
      EXPECT_NE(*check.startTime, 0u);
      EXPECT_EQ(check.actionId, "org.quillmoor.confirm");
      EXPECT_TRUE(check.details.empty());
      EXPECT_EQ(check.cancellationId, "");
    }
    EXPECT_FALSE(checks[before].interactive());
    EXPECT_TRUE(checks[before + 1].interactive());
    // After "no agent" the support check answers without asking the bus.
    EXPECT_EQ(checks.size(), before + (c.reasonAfter ? 2 : 4));
  }
}

TEST_F(PolkitDeviceAuthenticatorTest, IsUnavailableWhereNothingCanPrompt) {
  struct Case {
    const char* name;
    // Null where the case needs no authority at all.
    std::function<void(PolkitDeviceAuthenticatorTest&)> arrange;
    std::optional<std::string> address;  // none: the private bus
    std::string reasonStart;
    std::string outcomeStart;
  };
  // The process id in the name keeps test runs side by side from meeting at one path.
  const std::string missingSocket =
      "unix:path=" + (std::filesystem::temp_directory_path() / ("qm_no_such_bus_" + std::to_string(getpid()))).string();
  const Case cases[] = {
      {"no authority on the bus", nullptr, std::nullopt, "No polkit authority answers on the bus: ",
       "(unavailable) DeviceAuthenticationError: No polkit authority answers on the bus: "},
      {"no bus at the address", nullptr, missingSocket,
       "The bus cannot be reached: ", "(unavailable) DeviceAuthenticationError: The bus cannot be reached: "},
      {"the policy file is not installed", [](PolkitDeviceAuthenticatorTest& t) { t.startAuthority({}); }, std::nullopt,
       "The polkit authority refused the check: Action org.quillmoor.confirm is not registered",
       "(unavailable) DeviceAuthenticationError: The polkit authority refused the check: Action org.quillmoor.confirm "
       "is not registered"},
      {"the desktop's policy refuses the action",
       [](PolkitDeviceAuthenticatorTest& t) {
         // An outright refusal is the one case where the two calls differ in kind: the support
         // check gives a reason, while the prompt answers a plain false.
         t.startAuthority({{"org.quillmoor.confirm", "no", "no", "no"}});
       },
       std::nullopt, "The desktop's polkit policy refuses org.quillmoor.confirm", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the authority of the previous case, so the cases without an `arrange` step find none
    // on the bus.
    authority_.reset();
    if (c.arrange) c.arrange(*this);
    auto auth = PolkitDeviceAuthenticator::create(PolkitOptions{c.address.value_or(bus_.address())});
    const std::optional<std::string> why = reason(*auth);
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->starts_with(c.reasonStart)) << *why;
    EXPECT_EQ(outcome(auth->available()), "false");
    const std::string answered = outcome(auth->authenticate("Unlock Quillmoor"));
    // Only the start is compared, as some of these messages end in the bus library's own text.
    EXPECT_TRUE(answered.starts_with(c.outcomeStart)) << answered;
  }
}

TEST_F(PolkitDeviceAuthenticatorTest, ADesktopPolicyThatAllowsOutrightNeedsNoAgent) {
  startAuthority({{"org.quillmoor.confirm", "yes", "yes", "yes"}});
  // With no agent to ask, a true below can only come from the policy itself.
  authority_->setAgent(Agent::absent);
  auto auth = make();
  EXPECT_EQ(outcome(auth->available()), "true");
  EXPECT_EQ(outcome(auth->authenticate("Make a backup")), "true");
}

TEST_F(PolkitDeviceAuthenticatorTest, TheLoopRunsOnWhileThePromptIsOpen) {
  startAuthority();
  authority_->setAgent(Agent::holds);
  auto auth = make();
  Future<bool> pending = auth->authenticate("Show the recovery phrase");
  // The loop has not run yet: the prompt must reach the authority from the worker alone. Waiting
  // here also makes sure that the dialog is open before the checks below.
  ASSERT_TRUE(authority_->waitForChecks(1));

  bool ran = false;
  loop_->post([&ran] { ran = true; });
  // Returns although the prompt is open, since the blocked call sits on the worker and leaves no
  // task on this loop.
  loop_->runUntilIdle();
  EXPECT_TRUE(ran) << "the loop kept running";
  EXPECT_FALSE(pending.isCompleted());
  // Fails on the `prompting_` flag before a worker is started, which the count of one check at the
  // end confirms.
  EXPECT_EQ(outcome(auth->authenticate("Show the recovery phrase")), "DeviceAuthenticationError: already prompting");

  authority_->release(Agent::authenticates);
  EXPECT_EQ(outcome(pending), "true");
  EXPECT_EQ(authority_->checks().size(), 1u) << "the refused second prompt asked nothing";
}

TEST_F(PolkitDeviceAuthenticatorTest, APromptOutlivesItsOwner) {
  startAuthority();
  authority_->setAgent(Agent::holds);
  auto auth = make();
  Future<bool> pending = auth->authenticate("Delete this identity");
  ASSERT_TRUE(authority_->waitForChecks(1));
  // Drops the test's only reference while the call is in flight. The coroutine holds its own,
  // which it needs because it still writes to `noAgent_` when the answer comes.
  auth.reset();
  authority_->release(Agent::dismisses);
  EXPECT_EQ(outcome(pending), "false");
}

TEST_F(PolkitDeviceAuthenticatorTest, AnAuthorityLeavingWhileAskingIsAFailureNotAnAnswer) {
  startAuthority();
  authority_->setAgent(Agent::holds);
  auto auth = make();
  Future<bool> pending = auth->authenticate("Confirm this payment");
  ASSERT_TRUE(authority_->waitForChecks(1));
  // Leaves the bus with the call unanswered. The caller then gets an error that is not among those
  // meaning "nobody answers", so the outcome is a failure and neither false nor "(unavailable)".
  authority_.reset();
  const std::string answered = outcome(pending);
  EXPECT_TRUE(answered.starts_with("DeviceAuthenticationError: The polkit authority failed (caused by: ")) << answered;
}

TEST_F(PolkitDeviceAuthenticatorTest, AnAgentFoundAgainEndsTheNoAgentFinding) {
  startAuthority();
  authority_->setAgent(Agent::absent);
  auto auth = make();
  // Records the finding in `noAgent_`, from which the support check on the next line answers
  // without the bus.
  EXPECT_TRUE(outcome(auth->authenticate("Unlock Quillmoor")).starts_with("(unavailable) "));
  EXPECT_EQ(outcome(auth->available()), "false");

  // An agent has started since: a prompt asked for directly still asks.
  authority_->setAgent(Agent::authenticates);
  // `authenticate` does not consult the finding, and the answer it gets clears it. Were it to
  // trust the finding, an agent started later would never be noticed.
  EXPECT_EQ(outcome(auth->authenticate("Unlock Quillmoor")), "true");
  EXPECT_EQ(outcome(auth->available()), "true");
}

}  // namespace
}  // namespace qm::host
