// The program's window on a real X server (Xvfb, with no window manager),
// where the offscreen platform hides what the server does itself: it
// applies a frame some time after the program asks for it, it shows the
// window at the frame it holds when the window is mapped, the window is
// moved and resized by others (a window manager, a drag) with the program
// told afterwards, and with no window manager nobody maximises a window.
// The tests read the server's own idea of the window through a connection
// of their own, and move, resize and press on it through that connection as
// another client (or the pointer) would.

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QShortcut>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "app/ui/testing/wait_until.h"
#include "host/program_window.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/preferences.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using ui::testing::waitUntil;

// A client of the X server apart from the program's own connection.
class OtherClient {
 public:
  OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~OtherClient() { xcb_disconnect(connection_); }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  bool connected() const { return xcb_connection_has_error(connection_) == 0; }

  // The window's frame as the server holds it, in the root window's
  // coordinates; nothing for a window the server does not know.
  std::optional<QRect> frame(WId window) const {
    const auto id = static_cast<xcb_window_t>(window);
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id), nullptr);
    if (geometry == nullptr) return std::nullopt;
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, id, geometry->root, 0, 0), nullptr);
    std::optional<QRect> result;
    if (origin != nullptr) result = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    free(origin);
    free(geometry);
    return result;
  }

  // Moves and resizes the window as a window manager carrying out a drag
  // would.
  void place(WId window, const QRect& frame) {
    const uint32_t values[] = {uint32_t(frame.x()), uint32_t(frame.y()), uint32_t(frame.width()),
                               uint32_t(frame.height())};
    xcb_configure_window(connection_, static_cast<xcb_window_t>(window),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(connection_);
  }

  // A window of this client's own over `frame`, mapped and given the
  // keyboard, as another program the person clicks in; none on failure.
  std::optional<xcb_window_t> cover(const QRect& frame) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t id = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, screen->root, int16_t(frame.x()), int16_t(frame.y()),
                      uint16_t(frame.width()), uint16_t(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(connection_, id);
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME);
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_),
                                                                   nullptr);
    const bool focused = focus != nullptr && focus->focus == id;
    free(focus);
    if (!focused) return std::nullopt;
    return id;
  }

  // Which of `windows` is the highest in the root window's stacking order
  // (with no window manager each top-level window is the root's child);
  // none when the server knows none of them.
  std::optional<xcb_window_t> highest(std::initializer_list<xcb_window_t> windows) const {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), nullptr);
    if (tree == nullptr) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    std::optional<xcb_window_t> found;
    // Bottom to top: the last one named is the highest.
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      for (xcb_window_t window : windows) {
        if (children[i] == window) found = window;
      }
    }
    free(tree);
    return found;
  }

  // The pointer moved to `to` (root coordinates), no button pressed.
  void movePointer(const QPoint& to) {
    pointer(XCB_MOTION_NOTIFY, 0, to);
    xcb_flush(connection_);
  }

  // The keys pressed together and let go, as the person's keyboard types
  // them (keysyms: Control_L is 0xffe3, a letter its lower-case code); false
  // when the keyboard has no key for one.
  bool pressKeys(std::initializer_list<xcb_keysym_t> keysyms) {
    std::vector<xcb_keycode_t> codes;
    for (xcb_keysym_t keysym : keysyms) {
      const std::optional<xcb_keycode_t> code = keycodeOf(keysym);
      if (!code) return false;
      codes.push_back(*code);
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    for (xcb_keycode_t code : codes) xcb_test_fake_input(connection_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
      xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, root, 0, 0, 0);
    }
    xcb_flush(connection_);
    return true;
  }

  // A drag with the left button from `from` to `to` (root coordinates), as
  // the person's pointer makes it.
  void drag(const QPoint& from, const QPoint& to) {
    pointer(XCB_MOTION_NOTIFY, 0, from);
    pointer(XCB_BUTTON_PRESS, 1, from);
    pointer(XCB_MOTION_NOTIFY, 0, (from + to) / 2);
    pointer(XCB_MOTION_NOTIFY, 0, to);
    pointer(XCB_BUTTON_RELEASE, 1, to);
    xcb_flush(connection_);
  }

 private:
  void pointer(uint8_t type, uint8_t button, const QPoint& at) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_test_fake_input(connection_, type, button, XCB_CURRENT_TIME, root, int16_t(at.x()), int16_t(at.y()), 0);
  }

  // The key that types `keysym` unshifted, from the server's keyboard map.
  std::optional<xcb_keycode_t> keycodeOf(xcb_keysym_t keysym) const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const uint8_t first = setup->min_keycode;
    const uint8_t count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr);
    if (mapping == nullptr) return std::nullopt;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    const int perKey = mapping->keysyms_per_keycode;
    std::optional<xcb_keycode_t> found;
    for (int key = 0; key < count && !found && perKey > 0; ++key) {
      if (symbols[key * perKey] == keysym) found = xcb_keycode_t(first + key);
    }
    free(mapping);
    return found;
  }

  xcb_connection_t* connection_;
};

// Whether a mouse button was released over a window (or while it held the
// pointer).
class ReleaseSeen final : public QObject {
 public:
  explicit ReleaseSeen(QWidget& window) : window_(&window) { QCoreApplication::instance()->installEventFilter(this); }
  ~ReleaseSeen() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool seen() const { return seen_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::MouseButtonRelease && widget != nullptr && widget->window() == window_) seen_ = true;
    return false;
  }

 private:
  QWidget* window_;
  bool seen_ = false;
};

// How many times a window was hidden.
class Hides final : public QObject {
 public:
  explicit Hides(QWidget& window) : window_(&window) { window.installEventFilter(this); }
  ~Hides() override { window_->removeEventFilter(this); }
  int count() const { return count_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide) ++count_;
    return false;
  }

 private:
  QWidget* window_;
  int count_ = 0;
};

// The keys of Ctrl+N as the keyboard types them (keysyms) and how many
// times that shortcut reached a window.
constexpr xcb_keysym_t kControl = 0xffe3;
constexpr xcb_keysym_t kN = 'n';
class CtrlNPresses {
 public:
  explicit CtrlNPresses(QWidget& window) : shortcut_(QKeySequence(Qt::CTRL | Qt::Key_N), &window) {
    QObject::connect(&shortcut_, &QShortcut::activated, [this] { ++count_; });
  }
  int count() const { return count_; }

 private:
  QShortcut shortcut_;
  int count_ = 0;
};

Value sizeMap(double width, double height) {
  ValueMapBuilder builder;
  builder.set("width", Value(width)).set("height", Value(height));
  return std::move(builder).buildValue();
}

// The saved settings of one run of the program, read from their file.
std::shared_ptr<host::Preferences> openStore(const fs::path& file) {
  Future<std::shared_ptr<host::JsonFilePreferences>> opening = host::JsonFilePreferences::open(file);
  if (!waitUntil([&] { return opening.isCompleted(); })) return nullptr;
  return opening.get();
}

// Whether every write made to `store` so far is done: it writes one change
// at a time in order, so they are once a later write is.
bool writesDone(host::Preferences& store) {
  Future<void> later = store.setString("test.later", "1");
  return waitUntil([&] { return later.isCompleted(); }) && !later.hasError();
}

// The main window's frame as it stands in the settings file.
std::optional<std::string> frameInFile(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const host::PreferenceMap values = host::JsonFilePreferences::decode(text.str());
  auto found = values.find(ui::kMainWindowFrameKey);
  if (found == values.end() || !std::holds_alternative<std::string>(found->second)) return std::nullopt;
  return std::get<std::string>(found->second);
}

// One run of the program's window over the settings in `file`. Its end
// leaves no write of the settings in flight, as the program's own end does.
struct ProgramRun {
  explicit ProgramRun(const fs::path& file)
      : store(openStore(file)),
        program(std::make_unique<ProgramWindow>(window, [store = store] { return store; })) {}
  ~ProgramRun() {
    program.reset();
    if (store) {
      EXPECT_TRUE(writesDone(*store));
    }
  }
  std::shared_ptr<host::Preferences> store;
  QWidget window;
  std::unique_ptr<ProgramWindow> program;
};

// The window's frame at its first exposure, as the program and the server
// hold it then: what the person first sees.
class FirstExposure final : public QObject {
 public:
  FirstExposure(QWidget& window, const OtherClient& server) : window_(window), server_(server) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~FirstExposure() override { QCoreApplication::instance()->removeEventFilter(this); }
  std::optional<QRect> program;
  std::optional<QRect> server;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && !program && watched == window_.windowHandle() &&
        window_.windowHandle()->isExposed()) {
      program = window_.geometry();
      server = server_.frame(window_.winId());
    }
    return false;
  }

 private:
  QWidget& window_;
  const OtherClient& server_;
};

class ProgramWindowXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on an X server only";
    ASSERT_TRUE(server_.connected());
  }

  // Shows the run's window at its main frame and waits until the server has
  // mapped it; the frame of its first exposure in `first`.
  void show(ProgramRun& run, std::optional<QRect>* first = nullptr) {
    FirstExposure exposure(run.window, server_);
    run.program->showMainFrame();
    ASSERT_TRUE(waitUntil([&] {
      return run.window.windowHandle() != nullptr && run.window.windowHandle()->isExposed() && exposure.server;
    }));
    EXPECT_EQ(exposure.program, exposure.server) << "the program and the server agree on the first frame";
    if (first != nullptr) *first = exposure.server;
  }

  // Waits until the server and the program agree that the window has `frame`.
  ::testing::AssertionResult settlesAt(const QWidget& window, const QRect& frame) {
    const bool settled =
        waitUntil([&] { return window.geometry() == frame && server_.frame(window.winId()) == frame; });
    if (settled) return ::testing::AssertionSuccess();
    const std::optional<QRect> held = server_.frame(window.winId());
    QRect shown = held.value_or(QRect());
    return ::testing::AssertionFailure()
           << "the program holds " << window.geometry().x() << "," << window.geometry().y() << " "
           << window.geometry().width() << "x" << window.geometry().height() << ", the server " << shown.x() << ","
           << shown.y() << " " << shown.width() << "x" << shown.height();
  }

  OtherClient server_;
  db::testing::TempDir folder_;
  fs::path file_ = fs::path(folder_.path()) / "preferences.json";
};

// The screen is 1440 by 900 and, with no window manager, all of it is
// available: the working size is 1280 by 720, centred at (80, 90).
const QRect kWorkingFrame(80, 90, 1280, 720);

TEST_F(ProgramWindowXvfbTest, AFirstRunShowsAtTheWorkingSizeCentredFromItsFirstFrame) {
  ProgramRun run(file_);
  ASSERT_NE(run.store, nullptr);
  Hides hides(run.window);
  std::optional<QRect> first;
  ASSERT_NO_FATAL_FAILURE(show(run, &first));
  EXPECT_EQ(first, kWorkingFrame);
  EXPECT_TRUE(settlesAt(run.window, kWorkingFrame));
  EXPECT_FALSE(run.window.windowHandle()->flags().testFlag(Qt::FramelessWindowHint));
  // Start-up over, the root asks for the main frame: the window has it.
  ASSERT_EQ(run.program->invoke("growToMainFrame", sizeMap(1100, 700)), ui::ChannelAnswer::success);
  EXPECT_TRUE(settlesAt(run.window, kWorkingFrame));
  EXPECT_EQ(hides.count(), 0) << "shown all along";
}

// With no window manager nobody gives a new window the keyboard: the window
// takes it itself when it is first shown, so its shortcuts work before the
// person clicks anywhere, with the pointer away from it, and still after
// start-up has asked for the main frame.
TEST_F(ProgramWindowXvfbTest, TheFirstShowGivesTheWindowTheKeyboard) {
  server_.movePointer(QPoint(5, 5));  // off the window, which opens centred
  ProgramRun run(file_);
  ASSERT_NE(run.store, nullptr);
  CtrlNPresses pressed(run.window);
  ASSERT_NO_FATAL_FAILURE(show(run));
  EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &run.window; }))
      << "the shown window is not the active one";
  ASSERT_TRUE(server_.pressKeys({kControl, kN})) << "no keys for Ctrl+N";
  ASSERT_TRUE(waitUntil([&] { return pressed.count() == 1; })) << "Ctrl+N did not reach the window";

  ASSERT_EQ(run.program->invoke("growToMainFrame", sizeMap(1100, 700)), ui::ChannelAnswer::success);
  ASSERT_TRUE(settlesAt(run.window, kWorkingFrame));
  EXPECT_EQ(QApplication::activeWindow(), &run.window) << "the main window lost the keyboard";
  ASSERT_TRUE(server_.pressKeys({kControl, kN}));
  EXPECT_TRUE(waitUntil([&] { return pressed.count() == 2; })) << "Ctrl+N did not reach the main window";
}

// A link another start hands over finds the window behind another
// program's, which has the keyboard: brought to the front it is the highest
// window and the keys reach it.
TEST_F(ProgramWindowXvfbTest, BroughtToTheFrontTheWindowIsOverTheOthersWithTheKeyboard) {
  ProgramRun run(file_);
  ASSERT_NE(run.store, nullptr);
  CtrlNPresses pressed(run.window);
  ASSERT_NO_FATAL_FAILURE(show(run));
  ASSERT_TRUE(settlesAt(run.window, kWorkingFrame));
  const auto self = static_cast<xcb_window_t>(run.window.winId());
  const std::optional<xcb_window_t> other = server_.cover(kWorkingFrame);
  ASSERT_TRUE(other) << "the other window did not take the keyboard";
  ASSERT_TRUE(waitUntil([&] { return server_.highest({self, *other}) == other; }));
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == nullptr; })) << "the window kept the keyboard";

  run.program->bringToFront();
  EXPECT_TRUE(waitUntil([&] { return server_.highest({self, *other}) == self; })) << "the window stayed behind";
  EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &run.window; })) << "not the active window";
  ASSERT_TRUE(server_.pressKeys({kControl, kN}));
  EXPECT_TRUE(waitUntil([&] { return pressed.count() == 1; })) << "Ctrl+N did not reach the window";
}

// The window's background is no handle: a drag across it moves nothing
// (the window manager's title bar moves the window).
TEST_F(ProgramWindowXvfbTest, APressOnTheWindowDoesNotMoveIt) {
  ProgramRun run(file_);
  ASSERT_NE(run.store, nullptr);
  ASSERT_NO_FATAL_FAILURE(show(run));
  ASSERT_TRUE(settlesAt(run.window, kWorkingFrame));
  ReleaseSeen release(run.window);
  server_.drag(QPoint(600, 400), QPoint(500, 300));
  ASSERT_TRUE(waitUntil([&] { return release.seen(); }));
  EXPECT_TRUE(settlesAt(run.window, kWorkingFrame));
}

TEST_F(ProgramWindowXvfbTest, MoveResizeQuitAndTheFrameIsTheFirstFrameOfTheNextStart) {
  const QRect moved(60, 40, 1000, 640);
  {
    ProgramRun run(file_);
    ASSERT_NE(run.store, nullptr);
    ASSERT_NO_FATAL_FAILURE(show(run));
    ASSERT_TRUE(settlesAt(run.window, kWorkingFrame));
    server_.place(run.window.winId(), moved);
    ASSERT_TRUE(settlesAt(run.window, moved));
    run.window.close();  // the person quits
    ASSERT_TRUE(waitUntil([&] { return run.store->getString(ui::kMainWindowFrameKey) == "60,40,1000,640,0"; }))
        << "saved at close";
  }
  ASSERT_EQ(frameInFile(file_), "60,40,1000,640,0");

  ProgramRun again(file_);
  ASSERT_NE(again.store, nullptr);
  std::optional<QRect> first;
  ASSERT_NO_FATAL_FAILURE(show(again, &first));
  EXPECT_EQ(first, moved) << "the saved frame from the first frame on";
  EXPECT_TRUE(settlesAt(again.window, moved));
  ASSERT_EQ(again.program->invoke("growToMainFrame", sizeMap(1280, 720)), ui::ChannelAnswer::success);
  EXPECT_TRUE(settlesAt(again.window, moved)) << "the saved frame wins whatever the request";
}

// A start that ends before its window shows (another copy runs and takes
// its link) leaves the saved frame as it was.
TEST_F(ProgramWindowXvfbTest, QuittingBeforeTheWindowShowsLeavesTheSavedFrame) {
  const QRect saved(100, 90, 1050, 680);
  {
    ProgramRun run(file_);
    ASSERT_NE(run.store, nullptr);
    Future<void> seeding = run.store->setString(std::string(ui::kMainWindowFrameKey), "100,90,1050,680,0");
    ASSERT_TRUE(waitUntil([&] { return seeding.isCompleted(); }));
    ASSERT_FALSE(seeding.hasError());
    run.window.close();
    ASSERT_TRUE(writesDone(*run.store));
    EXPECT_EQ(run.store->getString(ui::kMainWindowFrameKey), "100,90,1050,680,0");
  }
  EXPECT_EQ(frameInFile(file_), "100,90,1050,680,0");

  ProgramRun again(file_);
  ASSERT_NE(again.store, nullptr);
  std::optional<QRect> first;
  ASSERT_NO_FATAL_FAILURE(show(again, &first));
  EXPECT_EQ(first, saved);
  EXPECT_TRUE(settlesAt(again.window, saved));
}

TEST_F(ProgramWindowXvfbTest, AMaximisedWindowComesBackMaximisedOverTheFrameItReturnsTo) {
  {
    ProgramRun run(file_);
    ASSERT_NE(run.store, nullptr);
    ASSERT_NO_FATAL_FAILURE(show(run));
    ASSERT_TRUE(settlesAt(run.window, kWorkingFrame));
    run.window.showMaximized();
    // Saved once the change has settled, before any close.
    ASSERT_TRUE(waitUntil([&] { return run.store->getString(ui::kMainWindowFrameKey) == "80,90,1280,720,1"; }));
    run.window.close();
  }
  ProgramRun again(file_);
  ASSERT_NE(again.store, nullptr);
  ASSERT_NO_FATAL_FAILURE(show(again));
  EXPECT_TRUE(again.window.isMaximized()) << "maximised from its first show";
  EXPECT_EQ(again.window.normalGeometry(), kWorkingFrame);
  // Maximising is the window manager's to carry out; with none, the server
  // keeps the window at the frame it returns to.
  EXPECT_TRUE(settlesAt(again.window, kWorkingFrame));
  ASSERT_EQ(again.program->invoke("growToMainFrame", sizeMap(1280, 720)), ui::ChannelAnswer::success);
  EXPECT_TRUE(again.window.isMaximized());
}

}  // namespace
}  // namespace qm
