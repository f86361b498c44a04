/*
 * Drives the banner model with a guard and a question that the test answers by hand, on a virtual
 * event loop. A typical test sets the guard's state, starts a move, answers the question, lets the
 * loop run to the guard's call, answers that too and then looks at the flag, the band and the
 * snack queue. Both answers stay pending until given, so a test can remove the guard or destroy
 * the model in between.
 */
#include "app/ui/widgets/model/app_elsewhere_banner_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/l10n/catalogue.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace {

// Stands for the real guard: it reports whatever state was set, counts the moves asked for and
// leaves each one pending until answer() is called.
class ScriptedGuard final : public app::IdentityHolderGuard {
 public:
  std::optional<app::AppElsewhere> elsewhere() const override { return state; }
  Future<bool> moveHere() override {
    ++moves;
    held.emplace();
    return held->future();
  }
  void set(std::optional<app::AppElsewhere> value) {
    state = std::move(value);
    notifyListeners();
  }
  void answer(bool ok) {
    // The state is cleared before the move completes, so the code that resumes already finds the
    // band gone.
    if (ok) set(std::nullopt);
    // The completer is taken out of the member before it completes, so a move started by the
    // resumed code would get a fresh one. A move must be pending here, as the optional is
    // dereferenced unchecked.
    std::exchange(held, std::nullopt)->complete(ok);
  }
  std::optional<app::AppElsewhere> state;
  std::optional<Completer<bool>> held;
  int moves = 0;
};

class BannerTest : public ::testing::Test {
 public:
  BannerTest() { services.provide<app::IdentityHolderGuard>(guard); }
  std::unique_ptr<AppElsewhereBannerModel> make() {
    // Each question gets its own completer, which answerQuestion() later takes out and completes;
    // asking must have happened before that call.
    return std::make_unique<AppElsewhereBannerModel>(services, [this] {
      ++questions;
      question.emplace();
      return question->future();
    }, snacks->handle());
  }
  void answerQuestion(bool yes) { std::exchange(question, std::nullopt)->complete(yes); }
  l10n::Catalogue english() const { return *l10n::catalogueNamed("en"); }

  // Declared first and so destroyed last, after the other members of the fixture.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  Services services;
  std::shared_ptr<ScriptedGuard> guard = std::make_shared<ScriptedGuard>();
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::optional<Completer<bool>> question;
  int questions = 0;
};

TEST_F(BannerTest, TitlesByNameAndMove) {
  auto model = make();
  EXPECT_FALSE(model->shown());
  EXPECT_EQ(model->title(english()), "");
  struct Case {
    const char* app;
    bool moved;
    const char* title;
  };
  const Case cases[] = {
      {"tollamere", false, "This identity is in use in Tollamere"},
      {"tollamere", true, "This identity moved to Tollamere"},
      {"quillmoor-laptop", false, "This identity is in use in another app"},
      {"quillmoor-laptop", true, "This identity moved to another app"},
      {"", false, "This identity is in use in another app"},
      {"", true, "This identity moved to another app"},
  };
  for (const Case& c : cases) {
    // The model was made before any state was set; it follows because title() and shown() ask the
    // guard on each call.
    guard->set(app::AppElsewhere{c.app, c.moved});
    EXPECT_TRUE(model->shown()) << c.app;
    EXPECT_EQ(model->title(english()), c.title) << c.app << " moved=" << c.moved;
  }
  EXPECT_EQ(model->body(english()),
            "Offline payments with this identity are paused in Quillmoor while the other app uses it.");
  EXPECT_EQ(model->buttonLabel(english()), "Use it here");
}

TEST_F(BannerTest, ListenersHearTheGuard) {
  auto model = make();
  int changes = 0;
  model->addListener([&] { ++changes; });
  guard->set(app::AppElsewhere{"tollamere", false});
  EXPECT_EQ(changes, 1);
}

TEST_F(BannerTest, CancelCallsNothing) {
  guard->set(app::AppElsewhere{"tollamere", false});
  auto model = make();
  Future<void> move = model->moveHere(english());
  // No loop run is needed before this: moveHere() has already run up to its question when it
  // returns.
  answerQuestion(false);
  loop->runUntilComplete(move);
  EXPECT_EQ(guard->moves, 0);
  EXPECT_FALSE(model->moving());
  EXPECT_EQ(snacks->current(), nullptr);
}

TEST_F(BannerTest, SuccessLeavesNoMessage) {
  guard->set(app::AppElsewhere{"tollamere", true});
  auto model = make();
  Future<void> move = model->moveHere(english());
  answerQuestion(true);
  // Carries the coroutine past the question and into the guard's move, where it stops until
  // answer() is called.
  loop->runUntilIdle();
  EXPECT_TRUE(model->moving());
  EXPECT_EQ(guard->moves, 1);
  guard->answer(true);
  loop->runUntilComplete(move);
  EXPECT_FALSE(model->moving());
  EXPECT_FALSE(model->shown());
  EXPECT_EQ(snacks->current(), nullptr);
}

TEST_F(BannerTest, FailureShowsTheShortMessage) {
  guard->set(app::AppElsewhere{"other", false});
  auto model = make();
  Future<void> move = model->moveHere(english());
  answerQuestion(true);
  loop->runUntilIdle();
  guard->answer(false);
  loop->runUntilComplete(move);
  EXPECT_FALSE(model->moving());
  EXPECT_TRUE(model->shown());
  ASSERT_NE(snacks->current(), nullptr);
  EXPECT_EQ(snacks->current()->text,
            "The identity couldn't be moved here. Check your connection and try again.");
}

TEST_F(BannerTest, WithoutAGuardAConfirmedMoveDoesNothing) {
  guard->set(app::AppElsewhere{"tollamere", false});
  auto model = make();
  Future<void> move = model->moveHere(english());
  // Removed while the question is open, so the confirmed move finds no guard. The fixture's own
  // pointer keeps the object alive for the count below.
  services.remove<app::IdentityHolderGuard>();
  answerQuestion(true);
  loop->runUntilComplete(move);
  EXPECT_EQ(guard->moves, 0);
  EXPECT_FALSE(model->moving());
  EXPECT_EQ(snacks->current(), nullptr);
}

TEST_F(BannerTest, TheBandGoneWhileMovingDropsTheAnswer) {
  guard->set(app::AppElsewhere{"tollamere", false});
  auto model = make();
  Future<void> move = model->moveHere(english());
  answerQuestion(true);
  loop->runUntilIdle();
  // Destroys the model while its move waits on the guard. The failure that follows would leave a
  // message if the model lived; here the coroutine must end without one.
  model.reset();
  guard->answer(false);
  loop->runUntilComplete(move);
  EXPECT_EQ(snacks->current(), nullptr);
}

TEST(InertStandInsTest, NeverElsewhereAndNeverRunning) {
  auto loop = EventLoop::createVirtual();
  app::InertIdentityHolderGuard guard;
  EXPECT_EQ(guard.elsewhere(), std::nullopt);
  // The inert guard's move completes with false instead of staying pending, so a caller waiting on
  // it goes on.
  EXPECT_FALSE(loop->runUntilComplete(guard.moveHere()));
  EXPECT_FALSE(app::InertPeerNetworkState().networkRunning());
}

}  // namespace
}  // namespace qm::ui
