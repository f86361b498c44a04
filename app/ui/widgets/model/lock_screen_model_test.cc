/*
 * Tests the lock screen's model over the app lock service and a scripted authenticator, and beside
 * it the secure window's counter and the recolouring of the background picture. The fixture locks
 * the service before each of its tests; a test then chooses the authenticator's answer and runs
 * the virtual loop until it is idle. A held answer keeps the prompt open until release, so a test
 * can look at the model in the middle of an attempt or destroy it there.
 */
#include "app/ui/widgets/model/lock_screen_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/l10n/catalogue.h"
#include "app/services/app_lock_service.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/model/network_state_test_support.h"
#include "app/ui/widgets/model/background_recolour.h"
#include "app/ui/widgets/model/secure_window.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace {

using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;

// A peer network that runs with a relay connected.
NetworkStateFacts answering() {
  NetworkStateFacts facts;
  facts.running = true;
  facts.peers = 1;
  return facts;
}

class LockScreenModelTest : public ::testing::Test {
 public:
  LockScreenModelTest() {
    // The member initializers have run by now, so the authenticator exists although it is declared
    // further down.
    lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
    lock->lock();
  }
  l10n::Catalogue english() const { return *l10n::catalogueNamed("en"); }

  // Declared first, so the loop outlives the service, the authenticator and the network.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator =
      std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  std::shared_ptr<app::AppLockService> lock;
  std::shared_ptr<FixedNetworkState> network = std::make_shared<FixedNetworkState>(answering());
};

TEST_F(LockScreenModelTest, AsksOnceAfterTheFirstFrame) {
  LockScreenModel model(lock, network);
  loop->runUntilIdle();
  EXPECT_EQ(authenticator->promptsShown(), 0u) << "nothing is asked before the first frame";
  authenticator->answer(Answer::held);
  model.firstFrameShown();
  // The repeated call finds askedOnce_ set, which is why one prompt is expected below.
  model.firstFrameShown();
  loop->runUntilIdle();
  EXPECT_EQ(authenticator->promptsShown(), 1u);
  EXPECT_TRUE(model.busy());
  EXPECT_FALSE(model.buttonEnabled());
  // The button while busy asks nothing more.
  loop->runUntilComplete(model.unlock());
  // The call above completed although the prompt is still held: a busy model returns at once
  // instead of waiting for the running attempt.
  EXPECT_EQ(authenticator->promptsShown(), 1u);
  authenticator->release(true);
  loop->runUntilIdle();
  EXPECT_FALSE(model.busy());
  EXPECT_FALSE(model.failed());
  EXPECT_FALSE(lock->locked());
}

TEST_F(LockScreenModelTest, ARefusalStaysUntilTheNextAnswer) {
  LockScreenModel model(lock, network);
  int refusals = 0;
  model.onRefused = [&refusals] { ++refusals; };
  authenticator->answer(Answer::refuses);
  model.firstFrameShown();
  loop->runUntilIdle();
  EXPECT_TRUE(model.failed());
  EXPECT_EQ(refusals, 1) << "the window hears of the refusal";
  EXPECT_TRUE(model.buttonEnabled());
  EXPECT_EQ(model.errorText(english()), "Not unlocked. Try again.");
  EXPECT_TRUE(lock->locked());

  // Held, so that the model can be seen between the start of the second attempt and its answer,
  // when busy and the old failure are both set.
  authenticator->answer(Answer::held);
  Future<void> again = model.unlock();
  loop->runUntilIdle();
  EXPECT_TRUE(model.busy());
  EXPECT_TRUE(model.failed()) << "a new attempt keeps the message until its answer";
  authenticator->release(true);
  loop->runUntilComplete(again);
  EXPECT_FALSE(model.failed());
  EXPECT_EQ(model.errorText(english()), std::nullopt);
  EXPECT_FALSE(lock->locked());
  EXPECT_EQ(refusals, 1) << "a passed attempt is no refusal";
}

TEST_F(LockScreenModelTest, FailuresOfThePlatformReadAsRefusals) {
  for (Answer answer : {Answer::cancels, Answer::platformError}) {
    lock->lock();
    // A new model for each answer, since firstFrameShown asks only once in a model's life.
    LockScreenModel model(lock, network);
    authenticator->answer(answer);
    model.firstFrameShown();
    loop->runUntilIdle();
    EXPECT_TRUE(model.failed());
    EXPECT_TRUE(lock->locked());
  }
}

TEST_F(LockScreenModelTest, AnAnswerAfterTheScreenWentIsDropped) {
  auto model = std::make_unique<LockScreenModel>(lock, network);
  authenticator->answer(Answer::held);
  model->firstFrameShown();
  loop->runUntilIdle();
  model.reset();
  authenticator->release(true);
  loop->runUntilIdle();
  // The service unlocks all the same: the attempt holds its own reference to it, and only the
  // model's update is dropped.
  EXPECT_FALSE(lock->locked());
}

// The status row names the network's state as every place does: "Still
// online" in green only while something outside answers, the state's own
// word otherwise, and it follows each change.
TEST_F(LockScreenModelTest, TheStatusRowFollowsTheNetwork) {
  LockScreenModel model(lock, network);
  int changes = 0;
  model.addListener([&] { ++changes; });
  EXPECT_TRUE(model.online());
  EXPECT_EQ(model.statusText(english()), "Still online");
  EXPECT_EQ(model.statusTone(), NetworkTone::green);
  struct Case {
    const char* name;
    bool running;
    std::int64_t peers;
    bool offline;
    std::string text;
  };
  // Nothing connected is not yet offline: with no peers the offline fact makes the difference
  // between the first two cases, and one connected peer brings back online.
  const Case cases[] = {
      {"running with nothing connected", true, 0, false, "Running · no peer connected"},
      {"nothing answers", true, 0, true, "Offline"},
      {"a relay connected again", true, 1, false, "Still online"},
  };
  int expectedChanges = 0;
  for (const Case& c : cases) {
    NetworkStateFacts facts;
    facts.running = c.running;
    facts.peers = c.peers;
    facts.sync.offline = c.offline;
    network->set(facts);
    // Exactly one notification for each set, so a screen neither misses a change nor redraws
    // twice.
    EXPECT_EQ(changes, ++expectedChanges) << c.name;
    EXPECT_EQ(model.statusText(english()), c.text) << c.name;
    EXPECT_EQ(model.statusTone(), c.peers > 0 ? NetworkTone::green : NetworkTone::muted) << c.name;
  }
  EXPECT_EQ(model.title(english()), "Quillmoor is locked");
  EXPECT_EQ(model.buttonLabel(english()), "Unlock");

  // A null source is allowed and gives the default facts, hence "Starting…".
  LockScreenModel unknown(lock, nullptr);
  EXPECT_FALSE(unknown.online());
  EXPECT_EQ(unknown.statusText(english()), "Starting…");
}

// The step runs when the count leaves zero and when it returns there. Traced: release at 0 runs
// none, 0 to 1 runs the first, 1 to 2 and 2 to 1 run none, 1 to 0 runs the second.
TEST(SecureWindowTest, ThePlatformStepRunsAtTheEdgesOnly) {
  auto loop = EventLoop::createVirtual();
  int steps = 0;
  SecureWindow::setPlatformStep([&] {
    ++steps;
    return makeReadyFuture();
  });
  loop->runUntilComplete(SecureWindow::release());
  EXPECT_EQ(SecureWindow::count(), 0) << "a release without a holder does nothing";
  EXPECT_EQ(steps, 0);
  loop->runUntilComplete(SecureWindow::acquire());
  loop->runUntilComplete(SecureWindow::acquire());
  EXPECT_EQ(steps, 1);
  loop->runUntilComplete(SecureWindow::release());
  EXPECT_EQ(SecureWindow::count(), 1);
  EXPECT_EQ(steps, 1) << "two acquires and one release run no second step";
  loop->runUntilComplete(SecureWindow::release());
  EXPECT_EQ(SecureWindow::count(), 0);
  EXPECT_EQ(steps, 2);
  // The step is static and captures the local steps by reference, so it must be cleared before
  // this test returns.
  SecureWindow::setPlatformStep(nullptr);
}

// Alpha falls in a straight line from 255 at luminance 141 to 0 at 240. Grey 190 gives (240 - 190)
// / 99 * 255 = 128.8, rounded to 129; pure green's 149 matches a luminance of about 182.
TEST(BackgroundRecolourTest, TheMatrixRampsBetweenLuminance141And240) {
  struct Case {
    const char* name;
    std::uint8_t r, g, b;
    std::uint8_t alpha;
  };
  const Case cases[] = {
      {"black", 0, 0, 0, 255},
      {"grey 141 turns opaque", 141, 141, 141, 255},
      {"grey 190 is half way", 190, 190, 190, 129},
      {"grey 240 turns transparent", 240, 240, 240, 0},
      {"white", 255, 255, 255, 0},
      {"pure green weighs most", 0, 255, 0, 149},
  };
  const std::uint32_t primary = 0xFF1E88E5;
  for (const Case& c : cases) {
    EXPECT_EQ(recolouredAlpha(c.r, c.g, c.b), c.alpha) << c.name;
    // The source pixel is half transparent (0x80), yet the expected alpha is c.alpha alone, so the
    // source's own alpha must have no influence.
    const std::uint32_t source = 0x80000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b;
    std::uint32_t target = 0;
    recolourPixels(&source, &target, 1, primary);
    // The colour is not multiplied by alpha: black becomes 0xFF1E88E5 and white 0x001E88E5.
    EXPECT_EQ(target, (std::uint32_t(c.alpha) << 24) | 0x1E88E5u) << c.name << ": the primary colour, the new alpha";
  }
}

// The flag is false for the light theme, which raises the strength by 1.3: 0.14 becomes 0.182, and
// 0.9 would become 1.17 but is capped at 1.0.
TEST(BackgroundRecolourTest, StrengthIsHigherInALightTheme) {
  EXPECT_DOUBLE_EQ(backgroundOpacity(LockScreenModel::kBackgroundStrength, true), 0.14);
  EXPECT_NEAR(backgroundOpacity(LockScreenModel::kBackgroundStrength, false), 0.182, 1e-12);
  EXPECT_DOUBLE_EQ(backgroundOpacity(0.9, false), 1.0);
}

}  // namespace
}  // namespace qm::ui
