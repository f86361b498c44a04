#include "host/program_window.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include "app/ui/core/motion_policy.h"
#include "app/ui/style/motion.h"
#include "app/ui/testing/wait_until.h"
#include "platform/host/preferences.h"

namespace qm {
namespace {

Value sizeMap(double width, double height) {
  ValueMapBuilder builder;
  builder.set("width", Value(width)).set("height", Value(height));
  return std::move(builder).buildValue();
}

TEST(ProgramWindowTest, StartsAsTheStartupWindow) {
  QWidget window;
  ProgramWindow program(window, [] { return std::shared_ptr<host::Preferences>(); });
  EXPECT_EQ(window.size(), QSize(480, 250));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "not resizable";
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0x0A, 0x0E, 0x1A));
}

TEST(ProgramWindowTest, GrowsAndTheSavedFrameComesBack) {
  auto store = std::make_shared<host::InMemoryPreferences>();
  QRect moved;
  {
    QWidget window;
    ProgramWindow program(window, [store] { return std::static_pointer_cast<host::Preferences>(store); });
    window.show();
    EXPECT_EQ(program.invoke("growToMainFrame", sizeMap(800, 600)), ui::ChannelAnswer::success);
    ASSERT_TRUE(ui::testing::waitUntil([&] { return !program.growing(); }));
    EXPECT_EQ(window.size(), QSize(800, 600));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    window.setGeometry(40, 50, 700, 500);  // within the offscreen screen
    moved = window.geometry();
    window.close();  // saved at close
    EXPECT_TRUE(store->getString("QuillmoorMainWindow").has_value());
  }
  QWidget again;
  ProgramWindow program(again, [store] { return std::static_pointer_cast<host::Preferences>(store); });
  again.show();
  EXPECT_EQ(program.invoke("growToMainFrame", sizeMap(1280, 720)), ui::ChannelAnswer::success);
  ASSERT_TRUE(ui::testing::waitUntil([&] { return !program.growing(); }));
  EXPECT_EQ(again.geometry(), moved) << "the saved frame wins whatever the request";
}

// Sets the application's motion policy for the life of the guard.
class MotionGuard {
 public:
  explicit MotionGuard(bool reduced) {
    auto policy = std::make_shared<ui::MotionPolicy>();
    policy->setEnvironmentAsks(reduced);
    ui::setApplicationMotionPolicy(policy);
  }
  ~MotionGuard() { ui::setApplicationMotionPolicy(nullptr); }
};

TEST(ProgramWindowTest, GrowsWithAnAnimationOrAtOnceUnderReducedMotion) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    MotionGuard motion(reduced);
    QWidget window;
    ProgramWindow program(window, [] { return std::shared_ptr<host::Preferences>(); });
    window.show();
    const QRect startup = window.geometry();
    // Narrower than the offscreen screen (800 wide): a frame as wide as the
    // screen would be pushed by the platform's emulated frame margins.
    ASSERT_EQ(program.invoke("growToMainFrame", sizeMap(700, 500)), ui::ChannelAnswer::success);
    QRect target(0, 0, 700, 500);
    target.moveCenter(startup.center());
    if (reduced) {
      EXPECT_FALSE(program.growing());
      EXPECT_EQ(window.size(), target.size()) << "the end frame at once";
      continue;
    }
    EXPECT_TRUE(program.growing());
    EXPECT_EQ(window.geometry(), startup) << "the animation starts from the start-up frame";
    ASSERT_TRUE(ui::testing::waitUntil([&] { return window.width() > startup.width(); }));
    ASSERT_TRUE(ui::testing::waitUntil([&] { return !program.growing(); }));
    EXPECT_EQ(window.size(), target.size());
    EXPECT_EQ(window.geometry().center(), target.center());
  }
}

TEST(ProgramWindowTest, ClosingWhileGrowingSavesTheFrameGrownTo) {
  MotionGuard motion(false);
  auto store = std::make_shared<host::InMemoryPreferences>();
  QWidget window;
  ProgramWindow program(window, [store] { return std::static_pointer_cast<host::Preferences>(store); });
  window.show();
  const QRect startup = window.geometry();
  ASSERT_EQ(program.invoke("growToMainFrame", sizeMap(700, 500)), ui::ChannelAnswer::success);
  ASSERT_TRUE(program.growing());
  window.close();
  QRect target(0, 0, 700, 500);
  target.moveCenter(startup.center());
  const std::optional<std::string> saved = store->getString("QuillmoorMainWindow");
  ASSERT_TRUE(saved.has_value());
  const std::optional<ui::SavedFrame> frame = ui::parseSavedFrame(*saved);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->frame.width, 700);
  EXPECT_EQ(frame->frame.height, 500);
  EXPECT_EQ(frame->frame.x, target.x());
  EXPECT_EQ(frame->frame.y, target.y());
}

TEST(ProgramWindowTest, ClosingBeforeTheGrowLeavesTheSavedFrame) {
  auto store = std::make_shared<host::InMemoryPreferences>();
  Future<void> seeding = store->setString("QuillmoorMainWindow", "10,20,1000,700,0");
  ignore(seeding);
  QWidget window;
  ProgramWindow program(window, [store] { return std::static_pointer_cast<host::Preferences>(store); });
  window.show();
  window.close();
  EXPECT_EQ(store->getString("QuillmoorMainWindow"), std::optional<std::string>("10,20,1000,700,0"));
}

TEST(ProgramWindowTest, CallsItDoesNotImplementChangeNothing) {
  auto window = std::make_unique<QWidget>();
  ProgramWindow program(*window, [] { return std::shared_ptr<host::Preferences>(); });
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(program.invoke("growToMainFrame", Value()), ui::ChannelAnswer::notImplemented);
  EXPECT_EQ(program.invoke("growToMainFrame", sizeMap(nan, 600)), ui::ChannelAnswer::notImplemented);
  EXPECT_EQ(program.invoke("GrowToMainFrame", sizeMap(800, 600)), ui::ChannelAnswer::notImplemented);
  EXPECT_EQ(window->size(), QSize(480, 250));
  EXPECT_FALSE(program.grown());
  window.reset();  // the window is gone
  EXPECT_EQ(program.invoke("growToMainFrame", sizeMap(800, 600)), ui::ChannelAnswer::notImplemented);
}

}  // namespace
}  // namespace qm
