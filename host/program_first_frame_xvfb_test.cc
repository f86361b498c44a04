// The program itself on a real X server (Xvfb, with no window manager),
// watched from a connection of the test's own: the size at which the
// server first maps the program's window is the size it first shows to the
// person, and no later change of the frame follows until start-up has given
// the window its least size (the last step of making it the main window).
// A first run takes the main window's working size centred on the screen; a
// run after one that saved a frame, that frame. The program runs as a person
// starts it, on folders of its own, without a session bus (the keychain is
// the sealed file), in a network namespace of its own so that it reaches
// nothing outside; where the machine makes none (user namespaces
// forbidden, or no unshare), the test skips and says why.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QtCore/QRect>

#include "app/ui/testing/wait_until.h"
#include "platform/db/temp_dir_for_test.h"

namespace qm {
namespace host {
// The program under test, defined by the build (qm_path_constants).
extern const char* const kProgram;
}  // namespace host

namespace {

namespace fs = std::filesystem;
using ui::testing::waitUntil;

// What the server tells of the top-level windows: their frames as they
// change, which was mapped first, and its frame at that moment.
class TopLevelWatch {
 public:
  TopLevelWatch() : connection_(xcb_connect(nullptr, nullptr)) {
    if (!connected()) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
  }
  ~TopLevelWatch() { xcb_disconnect(connection_); }
  TopLevelWatch(const TopLevelWatch&) = delete;
  TopLevelWatch& operator=(const TopLevelWatch&) = delete;

  bool connected() const { return xcb_connection_has_error(connection_) == 0; }

  // Reads the events that have arrived.
  void read() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
          auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
          if (created->parent == root_ && !created->override_redirect) {
            frames_[created->window] = QRect(created->x, created->y, created->width, created->height);
          }
          break;
        }
        case XCB_CONFIGURE_NOTIFY: {
          auto* configured = reinterpret_cast<xcb_configure_notify_event_t*>(event);
          auto known = frames_.find(configured->window);
          if (known == frames_.end()) break;
          known->second = QRect(configured->x, configured->y, configured->width, configured->height);
          if (mapped_ && *mapped_ == configured->window) later_.push_back(known->second);
          break;
        }
        case XCB_MAP_NOTIFY: {
          auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
          auto known = frames_.find(map->window);
          if (mapped_ || known == frames_.end()) break;
          mapped_ = map->window;
          mappedAt_ = known->second;
          break;
        }
        default: break;
      }
      free(event);
    }
  }

  std::optional<xcb_window_t> mapped() const { return mapped_; }
  // The first mapped window's frame when it was mapped.
  QRect mappedAt() const { return mappedAt_; }
  // Its frames after that, one per change the server made.
  const std::vector<QRect>& later() const { return later_; }

  // The least size the window asks of the server (its size hints), or none.
  std::optional<QSize> leastSize(xcb_window_t window) const {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18),
        nullptr);
    if (reply == nullptr) return std::nullopt;
    std::optional<QSize> least;
    // The hints as ICCCM lays them out: flags, four unused, then the least
    // width and height; bit 4 of the flags says they are given.
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 7 * 4) {
      const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      if ((values[0] & (1u << 4)) != 0) least = QSize(int(values[5]), int(values[6]));
    }
    free(reply);
    return least;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  std::map<xcb_window_t, QRect> frames_;
  std::optional<xcb_window_t> mapped_;
  QRect mappedAt_;
  std::vector<QRect> later_;
};

std::string fileText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The command that gives the program a network namespace of its own: a
// user namespace too unless the test runs as root.
std::vector<std::string> isolation() {
  return {"unshare", ::geteuid() == 0 ? "-n" : "-rn"};
}

// Why this machine makes no network namespace (unshare's own words, such as
// "unshare failed: Operation not permitted" where user namespaces are
// forbidden), or none when it makes one. The program must reach nothing
// outside, so it is not started without one.
std::optional<std::string> namespaceRefusal() {
  std::vector<std::string> arguments = isolation();
  arguments.push_back("true");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return "no pipe to read unshare's answer";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe[1], 1);
    ::dup2(pipe[1], 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "unshare could not be started";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && said.empty()) return "unshare (util-linux) is not installed";
  return said.empty() ? "unshare refused" : said;
}

// The program started on the folders below `root`, its output in a file
// there; stopped with SIGTERM (and, when that does not end it, SIGKILL) at
// the end of the test.
class ProgramRun {
 public:
  explicit ProgramRun(const fs::path& root) : log_(root / "program.log") {
    const std::map<std::string, std::string> folders = {
        {"HOME", (root / "home").string()},           {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()}, {"XDG_DOCUMENTS_DIR", (root / "documents").string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()}, {"XDG_CACHE_HOME", (root / "cache").string()},
    };
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (folders.count(name) != 0 || name == "DBUS_SESSION_BUS_ADDRESS" || name == "QT_QPA_PLATFORM") continue;
      environment.push_back(text);
    }
    for (const auto& [name, value] : folders) environment.push_back(name + "=" + value);
    // No session bus: no Secret Service answers, so the keychain is the
    // sealed file in the profile.
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-bus");
    environment.push_back("QT_QPA_PLATFORM=xcb");
    // A network namespace of its own, where only loopback exists (and is
    // down): the X server is reached through its socket file.
    std::vector<std::string> arguments = isolation();
    for (std::string argument : {std::string(host::kProgram), std::string("--documents"), (root / "profile").string()}) {
      arguments.push_back(std::move(argument));
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out);
  }
  ~ProgramRun() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!waitUntil([&] { return ended(); })) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether the program has ended (it is then reaped).
  bool ended() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = status;
    return true;
  }
  std::string output() const { return fileText(log_); }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

TEST(ProgramFirstFrameXvfbTest, TheFirstFrameShownHasTheFrameTheWindowKeeps) {
  if (const std::optional<std::string> refused = namespaceRefusal()) {
    GTEST_SKIP() << "no network namespace can be made here (" << isolation()[0] << " " << isolation()[1] << ": "
                 << *refused << "), and the program must reach nothing outside, so it is not started";
  }
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    QRect frame;
  };
  const Case cases[] = {
      // The screen is 1440 by 900, all of it available with no window
      // manager: the working size is 1280 by 720 (0.9 and 0.8 of it, within
      // 960 to 1280 and 600 to 820), centred.
      {"a first run", std::nullopt, QRect(80, 90, 1280, 720)},
      {"a run after one that saved its frame", "100,90,1050,680,0", QRect(100, 90, 1050, 680)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::testing::TempDir root;
    if (c.saved) {
      const fs::path support = fs::path(root.path()) / "profile" / "application-support";
      fs::create_directories(support);
      std::ofstream(support / "preferences.json") << R"({"QuillmoorMainWindow": ")" << *c.saved << R"("})";
    }
    TopLevelWatch server;
    ASSERT_TRUE(server.connected());
    ProgramRun program(root.path());
    ASSERT_TRUE(program.started());
    const bool mapped = waitUntil([&] {
      server.read();
      return server.mapped().has_value() || program.ended();
    });
    ASSERT_TRUE(mapped && server.mapped()) << "the window never showed\n" << program.output();
    const xcb_window_t window = *server.mapped();
    const QRect first = server.mappedAt();
    EXPECT_EQ(first, c.frame) << "first shown at " << first.x() << "," << first.y() << " " << first.width() << "x"
                              << first.height();
    // The window is the main window once it asks for its least size.
    const bool configured = waitUntil([&] {
      server.read();
      return server.leastSize(window) == QSize(960, 600) || program.ended();
    });
    ASSERT_TRUE(configured && !program.ended()) << "the window never became the main window\n" << program.output();
    server.read();
    for (const QRect& later : server.later()) {
      EXPECT_EQ(later, first) << "then " << later.x() << "," << later.y() << " " << later.width() << "x"
                              << later.height();
    }
  }
}

}  // namespace
}  // namespace qm
