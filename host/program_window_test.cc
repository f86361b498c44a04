#include "host/program_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include "app/ui/core/motion_policy.h"
#include "app/ui/style/motion.h"
#include "app/ui/testing/wait_until.h"
#include "platform/host/preferences.h"

namespace qm {
namespace {

using ui::testing::waitUntil;

Value sizeMap(double width, double height) {
  ValueMapBuilder builder;
  builder.set("width", Value(width)).set("height", Value(height));
  return std::move(builder).buildValue();
}

std::shared_ptr<host::InMemoryPreferences> storeWithFrame(const std::string& frame) {
  auto store = std::make_shared<host::InMemoryPreferences>();
  Future<void> seeding = store->setString("QuillmoorMainWindow", frame);
  ignore(seeding);
  return store;
}

std::function<std::shared_ptr<host::Preferences>()> giving(std::shared_ptr<host::InMemoryPreferences> store) {
  return [store] { return std::static_pointer_cast<host::Preferences>(store); };
}

// The window's size at each of its paints, and every size it was given
// once shown.
class Frames final : public QObject {
 public:
  explicit Frames(QWidget& window) : window_(window) { window.installEventFilter(this); }
  ~Frames() override { window_.removeEventFilter(this); }
  std::vector<QSize> painted;
  std::vector<QSize> resizedWhileShown;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted.push_back(window_.size());
    if (event->type() == QEvent::Resize && window_.isVisible()) resizedWhileShown.push_back(window_.size());
    return false;
  }

 private:
  QWidget& window_;
};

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

TEST(ProgramWindowTest, WaitsHiddenForItsMainFrame) {
  QWidget window;
  ProgramWindow program(window, [] { return std::shared_ptr<host::Preferences>(); });
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(program.shown());
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint)) << "decorated from the first frame";
  EXPECT_NE(window.minimumSize(), window.maximumSize()) << "resizable from the first frame";
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0x0A, 0x0E, 0x1A));
}

// The first frame painted is the frame the window keeps, with motion or
// without: nothing grows after the first show.
TEST(ProgramWindowTest, TheFirstPaintHasTheMainFrame) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    MotionGuard motion(reduced);
    auto store = storeWithFrame("40,50,700,500,0");  // within the offscreen screen
    QWidget window;
    Frames frames(window);
    ProgramWindow program(window, giving(store));
    program.showMainFrame();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(program.shown());
    ASSERT_TRUE(waitUntil([&] { return !frames.painted.empty(); }));
    EXPECT_EQ(frames.painted.front(), QSize(700, 500));
    EXPECT_EQ(window.geometry(), QRect(40, 50, 700, 500));
    // The root asks for its working size once start-up is over.
    EXPECT_EQ(program.invoke("growToMainFrame", sizeMap(1280, 720)), ui::ChannelAnswer::success);
    ui::testing::runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(window.geometry(), QRect(40, 50, 700, 500)) << "the frame it first showed at stays";
    for (const QSize& size : frames.resizedWhileShown) EXPECT_EQ(size, QSize(700, 500));
    for (const QSize& size : frames.painted) EXPECT_EQ(size, QSize(700, 500));
  }
}

TEST(ProgramWindowTest, ShowsOnce) {
  auto store = storeWithFrame("40,50,700,500,0");
  QWidget window;
  ProgramWindow program(window, giving(store));
  program.showMainFrame();
  window.setGeometry(60, 70, 640, 480);  // the person moves it
  Future<void> other = store->setString("QuillmoorMainWindow", "10,10,500,400,0");
  ignore(other);
  program.showMainFrame();
  EXPECT_EQ(program.invoke("growToMainFrame", sizeMap(700, 500)), ui::ChannelAnswer::success);
  EXPECT_EQ(window.geometry(), QRect(60, 70, 640, 480));
}

// A link handed over while the program runs brings its window before the
// person, whatever became of it: behind another window, minimised (from a
// normal or a maximised frame) or hidden; it comes back in the state it had
// and is the active window. Before its first show nothing happens: the
// window shows at its main frame, in front, when the start gets there.
TEST(ProgramWindowTest, BroughtToTheFrontItIsShownRaisedAndActive) {
  struct Case {
    const char* name;
    std::function<void(QWidget&)> away;
    bool maximised;
  };
  const Case cases[] = {
      {"behind another window", [](QWidget&) {}, false},
      {"minimised", [](QWidget& w) { w.setWindowState(Qt::WindowMinimized); }, false},
      {"minimised from maximised", [](QWidget& w) { w.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized); },
       true},
      {"hidden", [](QWidget& w) { w.hide(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = storeWithFrame("40,50,700,500,0");
    QWidget window;
    ProgramWindow program(window, giving(store));
    program.showMainFrame();
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
    QWidget other;
    other.setGeometry(60, 70, 500, 400);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); }));
    c.away(window);
    program.bringToFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(window.isMaximized(), c.maximised);
    EXPECT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
  }
  QWidget window;
  ProgramWindow program(window, [] { return std::shared_ptr<host::Preferences>(); });
  program.bringToFront();
  EXPECT_FALSE(window.isVisible()) << "not shown before its main frame";
  EXPECT_FALSE(program.shown());
}

TEST(ProgramWindowTest, TheFrameIsSavedAndComesBackAtTheNextFirstShow) {
  auto store = std::make_shared<host::InMemoryPreferences>();
  QRect moved;
  {
    QWidget window;
    ProgramWindow program(window, giving(store));
    // A window the channel reaches before any show takes the asked size,
    // centred on the screen.
    EXPECT_EQ(program.invoke("growToMainFrame", sizeMap(700, 500)), ui::ChannelAnswer::success);
    EXPECT_TRUE(window.isVisible());
    QRect centred(0, 0, 700, 500);
    centred.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    EXPECT_EQ(window.size(), QSize(700, 500));
    EXPECT_LE((window.geometry().center() - centred.center()).manhattanLength(), 1);
    window.setGeometry(40, 50, 700, 500);
    // Saved once the change has settled, before any close.
    EXPECT_TRUE(waitUntil([&] { return store->getString("QuillmoorMainWindow") == "40,50,700,500,0"; }));
    moved = QRect(30, 20, 720, 540);
    window.setGeometry(moved);
    window.close();  // saved at close at once
    EXPECT_EQ(store->getString("QuillmoorMainWindow"), std::optional<std::string>("30,20,720,540,0"));
  }
  QWidget again;
  ProgramWindow program(again, giving(store));
  program.showMainFrame();
  EXPECT_EQ(again.geometry(), moved);
}

TEST(ProgramWindowTest, ClosingBeforeTheFirstShowLeavesTheSavedFrame) {
  auto store = storeWithFrame("10,20,1000,700,0");
  QWidget window;
  ProgramWindow program(window, giving(store));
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
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(program.shown());
  window.reset();  // the window is gone
  EXPECT_EQ(program.invoke("growToMainFrame", sizeMap(800, 600)), ui::ChannelAnswer::notImplemented);
}

}  // namespace
}  // namespace qm
