// A start of the program on a real X server (Xvfb, with no window manager)
// whose profile another process holds (the test holds its lock, as a
// running Quillmoor does), or whose profile no start can lock (a link where
// its lock file belongs): it says why on standard error, shows one small
// window titled "Quillmoor" with the same words and nothing else, and once
// that window is closed (as a window manager's close button asks) it ends
// with status 1, having made nothing in the profile but what was there. It
// runs in a network namespace of its own, so that a start that went further
// than it should reaches nothing outside; where the machine makes none,
// the test skips and says why.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/testing/wait_until.h"
#include "host/program_flags.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/home_lock.h"

namespace qm {
namespace host {
// The program under test, defined by the build (qm_path_constants).
extern const char* const kProgram;
}  // namespace host

namespace {

namespace fs = std::filesystem;
using ui::testing::waitUntil;

// The top-level windows the server maps, seen from a connection of the
// test's own, and a close request sent to one as a window manager sends it.
class MappedWindows {
 public:
  MappedWindows() : connection_(xcb_connect(nullptr, nullptr)) {
    if (!connected()) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
  }
  ~MappedWindows() { xcb_disconnect(connection_); }
  MappedWindows(const MappedWindows&) = delete;
  MappedWindows& operator=(const MappedWindows&) = delete;

  bool connected() const { return xcb_connection_has_error(connection_) == 0; }

  // Reads the events that have arrived; the windows mapped so far.
  const std::vector<xcb_window_t>& read() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (!map->override_redirect && map->event == root_) mapped_.push_back(map->window);
      }
      free(event);
    }
    return mapped_;
  }

  // The window's title (_NET_WM_NAME, UTF-8).
  std::string title(xcb_window_t window) {
    const xcb_atom_t name = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, name, utf8, 0, 256), nullptr);
    std::string text;
    if (reply != nullptr) {
      text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                  static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      free(reply);
    }
    return text;
  }

  // Asks the window to close, as a window manager's close button does
  // (WM_DELETE_WINDOW).
  void askToClose(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return found;
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  std::vector<xcb_window_t> mapped_;
};

// The command that gives the program a network namespace of its own: a
// user namespace too unless the test runs as root.
std::vector<std::string> isolation() { return {"unshare", ::geteuid() == 0 ? "-n" : "-rn"}; }

// Why this machine makes no network namespace, or none when it makes one.
std::optional<std::string> namespaceRefusal() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    const std::vector<std::string> command = isolation();
    ::execlp(command[0].c_str(), command[0].c_str(), command[1].c_str(), "true", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "unshare could not be started";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "unshare (util-linux) is not installed";
  return "unshare refused";
}

// Skips the test, saying why, where the machine makes no network namespace.
#define QM_SKIP_WITHOUT_A_NAMESPACE()                                                          \
  if (const std::optional<std::string> refused = namespaceRefusal()) {                         \
    GTEST_SKIP() << "no network namespace can be made here (" << *refused                      \
                 << "), and the program must reach nothing outside, so it is not started";     \
  }

// A profile folder in a folder of the test's own, held as a running
// Quillmoor holds it.
struct HeldProfile {
  db::testing::TempDir root;
  fs::path profile = fs::path(root.path()) / "profile";
  std::optional<host::HomeLock> held = host::HomeLock::take({profile, profile / "application-support"});
};

// Every entry below `root` with its content (files) or kind.
std::map<std::string, std::string> entriesBelow(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string facts = std::to_string(static_cast<int>(entry.symlink_status().type()));
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      facts += ": " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    out[fs::relative(entry.path(), root).string()] = facts;
  }
  return out;
}

// The program started on `profile` (under `root`) in English, on the
// test's X server or on `display`, its output in `log`.
pid_t startOnProfile(const fs::path& root, const fs::path& profile, const fs::path& log,
                     const std::optional<std::string>& display = std::nullopt) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name == "DBUS_SESSION_BUS_ADDRESS" || name == "QT_QPA_PLATFORM" || name == "LANGUAGE" || name == "LC_ALL" ||
        name == "HOME" || name == "XDG_RUNTIME_DIR" || (display && name == "DISPLAY")) {
      continue;
    }
    environment.push_back(text);
  }
  if (display) environment.push_back("DISPLAY=" + *display);
  environment.push_back("HOME=" + (root / "home").string());
  environment.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-bus");
  environment.push_back("QT_QPA_PLATFORM=xcb");
  environment.push_back("LANGUAGE=en");
  environment.push_back("LC_ALL=en_US.UTF-8");
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  std::vector<std::string> arguments = isolation();
  arguments.push_back(host::kProgram);
  arguments.push_back("--documents");
  arguments.push_back(profile.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  return pid;
}

// A started program: whether it ended (its wait status then), what it
// wrote; killed and reaped at the end of the test if it is still running.
struct StartedProgram {
  pid_t pid;
  fs::path log;
  std::optional<int> status;
  bool ended() {
    int got = 0;
    if (!status && ::waitpid(pid, &got, WNOHANG) == pid) status = got;
    return status.has_value();
  }
  std::string output() const {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  ~StartedProgram() {
    if (pid <= 0 || ended()) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// Starts the program on `profile` (under `root`) on the test's X server in
// English, and expects what a refused start does: `line` on its output, one
// window titled "Quillmoor" and nothing else, and once that window is asked
// to close, status 1 with nothing made or changed in the profile.
void expectOneDialogThenStatusOne(const fs::path& root, const fs::path& profile, const std::string& line) {
  const std::map<std::string, std::string> before = entriesBelow(profile);
  MappedWindows server;
  ASSERT_TRUE(server.connected());
  StartedProgram program{startOnProfile(root, profile, root / "program.log"), root / "program.log", {}};
  ASSERT_GT(program.pid, 0);
  auto ended = [&program] { return program.ended(); };
  auto output = [&program] { return program.output(); };
  std::optional<int>& status = program.status;

  ASSERT_TRUE(waitUntil([&] { return !server.read().empty() || ended(); }))
      << "no window showed\n" << output();
  ASSERT_FALSE(ended()) << "it ended without waiting for its window\n" << output();
  EXPECT_NE(output().find(line), std::string::npos) << output();
  const std::vector<xcb_window_t> shown = server.read();
  ASSERT_EQ(shown.size(), 1u) << "one window, the dialog";
  EXPECT_TRUE(waitUntil([&] { return server.title(shown.front()) == "Quillmoor"; }))
      << "titled " << server.title(shown.front());

  server.askToClose(shown.front());
  ASSERT_TRUE(waitUntil([&] { return ended(); })) << "it did not end once its window closed\n" << output();
  EXPECT_TRUE(WIFEXITED(*status)) << *status << "\n" << output();
  EXPECT_EQ(WEXITSTATUS(*status), 1) << output();
  server.read();
  EXPECT_EQ(server.read().size(), 1u) << "no other window showed";
  EXPECT_EQ(entriesBelow(profile), before) << "nothing was made or changed in the profile";
}

TEST(ProgramHomeInUseXvfbTest, AStartOnAHeldProfileSaysSoInADialogAndEndsWithStatusOneOnceItCloses) {
  QM_SKIP_WITHOUT_A_NAMESPACE();
  const HeldProfile home;
  ASSERT_TRUE(home.held.has_value());
  expectOneDialogThenStatusOne(home.root.path(), home.profile,
                               "quillmoor: Another Quillmoor is already running with these wallets and settings. Use "
                               "that one, or quit it before you start Quillmoor again.");
}

// A symbolic link where the profile's lock file belongs: no start could
// lock it, so the start says which folder and why, in a dialog too, rather
// than a start-up error offering a restart that would meet the same link.
TEST(ProgramHomeInUseXvfbTest, AProfileThatCannotBeLockedSaysWhichFolderAndWhyInADialog) {
  QM_SKIP_WITHOUT_A_NAMESPACE();
  db::testing::TempDir root;
  const fs::path profile = fs::path(root.path()) / "profile";
  fs::create_directories(profile);
  fs::permissions(profile, fs::perms::owner_all);
  fs::create_symlink(fs::path(root.path()) / "elsewhere", profile / std::string(host::HomeLock::kFileName));
  expectOneDialogThenStatusOne(root.path(), profile,
                               "quillmoor: Quillmoor cannot lock the folder " + profile.string() +
                                   ": a symbolic link is where its lock file belongs. Nothing was changed. To use "
                                   "another folder, start Quillmoor with --documents FOLDER.");
  EXPECT_FALSE(fs::exists(fs::path(root.path()) / "elsewhere")) << "nothing was made through the link";
}

// An X display that accepts connections and never answers them (as a stuck
// server does): a display number of its own, claimed as an X server claims
// one (its lock file in /tmp, which Xvfb's own starts pass by), with a
// listener at its socket in /tmp/.X11-unix that nothing reads. The
// program's network namespace reaches a socket in the file system, as it
// reaches the test's Xvfb.
class SilentXDisplay {
 public:
  SilentXDisplay() {
    ::mkdir("/tmp/.X11-unix", 01777);
    for (int number = 450; number < 550 && display_.empty(); ++number) {
      const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      const int claimed = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
      if (claimed < 0) continue;
      char pid[16];
      const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
      [[maybe_unused]] const ssize_t written = ::write(claimed, pid, static_cast<std::size_t>(length));
      ::close(claimed);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd, 8) == 0) {
        fd_ = fd;
        lock_ = lock;
        socket_ = socket;
        display_ = ":" + std::to_string(number);
        break;
      }
      if (fd >= 0) ::close(fd);
      ::unlink(lock.c_str());
    }
  }
  ~SilentXDisplay() {
    if (fd_ >= 0) ::close(fd_);
    if (!socket_.empty()) ::unlink(socket_.c_str());
    if (!lock_.empty()) ::unlink(lock_.c_str());
  }
  SilentXDisplay(const SilentXDisplay&) = delete;
  SilentXDisplay& operator=(const SilentXDisplay&) = delete;

  // ":N", or empty when no number could be claimed.
  const std::string& display() const { return display_; }

 private:
  int fd_ = -1;
  std::string lock_;
  std::string socket_;
  std::string display_;
};

// The display the tests run on answers; one that accepts and stays silent
// does not, and a start that is refused there says why on its output and
// ends with status 1 within the wait for the display's answer, showing
// nothing anywhere.
TEST(ProgramHomeInUseXvfbTest, ARefusedStartWhoseDisplayNeverAnswersEndsWithStatusOne) {
  EXPECT_TRUE(host::displayAnswers("xcb", host::ProgramFlags{})) << "the test's own Xvfb";
  const SilentXDisplay silent;
  ASSERT_FALSE(silent.display().empty()) << "no X display number could be claimed";
  EXPECT_FALSE(host::displayAnswers("xcb", host::parseProgramFlags({"-display", silent.display()}),
                                    host::processEnvironment, std::chrono::milliseconds(200)));
  QM_SKIP_WITHOUT_A_NAMESPACE();
  const HeldProfile home;
  ASSERT_TRUE(home.held.has_value());
  MappedWindows server;
  ASSERT_TRUE(server.connected());
  const fs::path log = fs::path(home.root.path()) / "program.log";
  StartedProgram program{startOnProfile(home.root.path(), home.profile, log, silent.display()), log, {}};
  ASSERT_GT(program.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return program.ended(); })) << "it waited for the silent display\n" << program.output();
  EXPECT_TRUE(WIFEXITED(*program.status)) << *program.status << "\n" << program.output();
  EXPECT_EQ(WEXITSTATUS(*program.status), 1) << program.output();
  EXPECT_NE(program.output().find("quillmoor: Another Quillmoor is already running with these wallets and settings."),
            std::string::npos)
      << program.output();
  EXPECT_TRUE(server.read().empty()) << "a window showed on the test's display";
}

}  // namespace
}  // namespace qm
