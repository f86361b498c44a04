#include "host/desktop_link_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/services/payment_link.h"
#include "platform/async/event_loop.h"
#include "testing/link_listener.h"
#include "testing/loop_mode.h"
#include "testing/removed_at_exit.h"

namespace qm::host {
// The checkout's .desktop file, defined by the build (qm_path_constants).
extern const char* const kDesktopFile;
}  // namespace qm::host

namespace qm::host::desktop_link_source_test {

namespace fs = std::filesystem;

// A private folder for one test's socket.
struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "qm-links-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    qm::testing::removeAtExit(path.string());
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
    qm::testing::forgetAtExit(path.string());
  }
  fs::path path;
};

class RecordingScreens : public app::DeepLinkScreens {
 public:
  bool hasScreen() const override { return true; }
  void openSignInConsent(std::string challenge) override { opened.push_back("sign-in " + challenge); }
  void openScannedCode(std::string text) override { opened.push_back("pay " + text); }
  void afterNextFrame(std::function<void()> call) override { call(); }
  std::vector<std::string> opened;
};

// Connects to `socket` as any local program could and writes `bytes`;
// blocking, before the loop runs (the kernel takes the connection and the
// bytes without an accept).
int rawClient(const fs::path& socket, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  if (!bytes.empty()) (void)::write(fd, bytes.data(), bytes.size());
  return fd;
}

std::string framed(const std::string& link, std::uint32_t length) {
  return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                     static_cast<char>(length)} +
         link;
}

TEST(DesktopLinkSource, TheLinkOnTheCommandLine) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"a flag only", {"--exit-after-first-frame"}, std::nullopt},
      {"the desktop's argument", {"quillmoor://auth?c=abc"}, "quillmoor://auth?c=abc"},
      {"after a flag", {"--documents", "/tmp/x", "quillmoor://pay?p=1"}, "quillmoor://pay?p=1"},
      {"the scheme in capitals", {"QUILLMOOR://pay"}, "QUILLMOOR://pay"},
      {"a web link is not the desktop's", {"https://quillmoor.net/pay"}, std::nullopt},
      {"a file", {"/home/me/quillmoor:notes"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deepLinkArgument(c.arguments), c.link) << c.name;
}

TEST(DesktopLinkSource, TheDesktopFileRegistersTheScheme) {
  std::ifstream file(kDesktopFile);
  std::stringstream text;
  text << file.rdbuf();
  const std::string entry = text.str();
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/quillmoor;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=quillmoor %u\n"), std::string::npos) << entry;
}

TEST(DesktopLinkSource, ASecondStartHandsItsLinkToTheRunningProgram) {
  for (auto mode : {qm::testing::LoopMode::polled, qm::testing::LoopMode::ioThread}) {
  SCOPED_TRACE(qm::testing::loopModeName(mode));
  auto loop = qm::testing::makeVirtualLoop(mode);
  app::ConsoleCapture console;
  Folder folder;
  const fs::path socket = linkSocketPath(folder.path);
  const std::string link = "quillmoor://auth?c=challenge-1";

  std::shared_ptr<DesktopLinkSource> first = loop->runUntilComplete(DesktopLinkSource::claim(socket, "quillmoor://pay"));
  ASSERT_TRUE(first);
  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto screens = std::make_shared<RecordingScreens>();
  auto router = std::make_shared<app::DeepLinkRouter>(first, screens);
  loop->runUntilComplete(router->initialize());

  // The second start finds the first, hands its link over and gets no source.
  std::shared_ptr<DesktopLinkSource> second = loop->runUntilComplete(DesktopLinkSource::claim(socket, link));
  EXPECT_FALSE(second);
  loop->runUntil([&] { return screens->opened.size() == 2; }, Duration::seconds(1));
  loop->advance(Duration::seconds(10));
  // The opening link first, then the forwarded one, each once.
  ASSERT_EQ(screens->opened.size(), 2u) << ::testing::PrintToString(screens->opened);
  EXPECT_EQ(screens->opened[0], "pay quillmoor://pay");
  EXPECT_EQ(screens->opened[1], "sign-in challenge-1");

  // Two more starts at once while it runs: both hand their links over.
  auto third = DesktopLinkSource::claim(socket, std::string("quillmoor://auth?c=3"));
  auto fourth = DesktopLinkSource::claim(socket, std::string("quillmoor://auth?c=4"));
  EXPECT_FALSE(loop->runUntilComplete(third));
  EXPECT_FALSE(loop->runUntilComplete(fourth));
  loop->runUntil([&] { return screens->opened.size() == 4; }, Duration::seconds(1));
  screens->opened.resize(2);

  // A start without a link is handed over as nothing.
  EXPECT_TRUE(loop->runUntilComplete(forwardLink(socket, std::nullopt)));
  loop->advance(Duration::seconds(10));
  EXPECT_EQ(screens->opened.size(), 2u);

  // Once closed, the socket is gone and nobody takes a link.
  first->close();
  loop->advance(Duration::seconds(1));
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_FALSE(loop->runUntilComplete(forwardLink(socket, link)));
  }
}

// The window that takes a link another start hands over comes to the front
// before the link's screen opens, once for each such link; the opening link
// is the start's own and brings nothing forward.
TEST(DesktopLinkSource, AHandedOverLinkBringsTheWindowToTheFrontFirst) {
  auto loop = EventLoop::createVirtual();
  app::ConsoleCapture console;
  Folder folder;
  const fs::path socket = linkSocketPath(folder.path);
  std::shared_ptr<DesktopLinkSource> running =
      loop->runUntilComplete(DesktopLinkSource::claim(socket, std::string("quillmoor://pay")));
  ASSERT_TRUE(running);
  auto screens = std::make_shared<RecordingScreens>();
  auto links = std::make_shared<LinksToFront>(running, [&screens] { screens->opened.push_back("front"); });
  auto router = std::make_shared<app::DeepLinkRouter>(links, screens);
  loop->runUntilComplete(router->initialize());
  EXPECT_EQ(screens->opened, std::vector<std::string>{"pay quillmoor://pay"});
  for (const char* link : {"quillmoor://auth?c=one", "quillmoor://auth?c=two"}) {
    EXPECT_FALSE(loop->runUntilComplete(DesktopLinkSource::claim(socket, std::string(link))));
  }
  loop->runUntil([&] { return screens->opened.size() == 5; }, Duration::seconds(1));
  EXPECT_EQ(screens->opened,
            (std::vector<std::string>{"pay quillmoor://pay", "front", "sign-in one", "front", "sign-in two"}));
  running->close();
}

// A start whose link socket sits where another user may have made it (a
// runtime folder in the shared /tmp, as without XDG_RUNTIME_DIR) hands its
// link to nobody there: the folder must be private to this user, as the
// running program leaves its own.
TEST(DesktopLinkSource, ALinkGoesOnlyIntoAFolderPrivateToThisUser) {
  struct Case {
    const char* name;
    mode_t folderMode;
    bool handed;
  };
  const Case cases[] = {
      {"private to the user", 0700, true},
      {"open to anyone, as a folder another user made in /tmp", 0777, false},
      {"writable by its group", 0770, false},
      {"readable by others", 0755, false},
  };
  for (const Case& c : cases) {
    auto loop = EventLoop::createVirtual();
    app::ConsoleCapture console;
    Folder folder;
    const fs::path runtime = folder.path / "quillmoor-1000";
    fs::create_directory(runtime);
    ASSERT_EQ(::chmod(runtime.c_str(), c.folderMode), 0) << c.name;
    const fs::path socket = linkSocketPath(runtime);
    qm::testing::LinkListener listener(socket);
    ASSERT_TRUE(listener.listening()) << c.name;
    EXPECT_EQ(loop->runUntilComplete(forwardLink(socket, std::string("quillmoor://auth?c=secret"))), c.handed)
        << c.name;
    EXPECT_EQ(listener.connected(), c.handed) << c.name << ": a connection came";
    EXPECT_TRUE(console.lines().empty()) << c.name << ": " << ::testing::PrintToString(console.lines());
  }
}

// What only root can make: a socket file of another user in a private
// folder, and a listener of another user behind a socket file of this
// user's (the file can be swapped between its check and the connection).
// Neither gets the link.
TEST(DesktopLinkSource, ALinkGoesOnlyToASocketAndAListenerOfThisUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a socket or a listener of another user";
  constexpr uid_t kOther = 65534;
  auto loop = EventLoop::createVirtual();
  app::ConsoleCapture console;
  {
    Folder folder;
    const fs::path socket = linkSocketPath(folder.path);
    qm::testing::LinkListener listener(socket);
    ASSERT_TRUE(listener.listening());
    ASSERT_EQ(::lchown(socket.c_str(), kOther, kOther), 0);
    EXPECT_FALSE(loop->runUntilComplete(forwardLink(socket, std::string("quillmoor://auth?c=secret"))));
    EXPECT_FALSE(listener.connected()) << "a socket file of another user";
  }
  {
    Folder folder;
    const fs::path socket = linkSocketPath(folder.path);
    int ready[2];
    int result[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Bound as this user, so the file is this user's; listening as the
      // other, whose credentials the kernel gives a connection.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          ::setgid(kOther) != 0 || ::setuid(kOther) != 0 || ::listen(fd, 8) != 0) {
        ::_exit(1);
      }
      (void)::write(ready[1], "r", 1);
      // What the connection brought, once it closed ("none": no connection
      // within 5 seconds).
      pollfd waiting{fd, POLLIN, 0};
      std::string said = "none";
      if (::poll(&waiting, 1, 5000) == 1) {
        const int connection = ::accept(fd, nullptr, nullptr);
        std::size_t bytes = 0;
        char buffer[256];
        ssize_t n = 0;
        while (connection >= 0 && (n = ::read(connection, buffer, sizeof buffer)) > 0) bytes += std::size_t(n);
        said = std::to_string(bytes) + " bytes";
      }
      (void)::write(result[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(result[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's listener did not start";
    EXPECT_FALSE(loop->runUntilComplete(forwardLink(socket, std::string("quillmoor://auth?c=secret"))));
    std::string said;
    char buffer[64];
    ssize_t n = 0;
    while ((n = ::read(result[0], buffer, sizeof buffer)) > 0) said.append(buffer, std::size_t(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(result[0]);
    EXPECT_TRUE(said == "0 bytes" || said == "none") << "the other user's listener got " << said;
  }
  EXPECT_TRUE(console.lines().empty()) << ::testing::PrintToString(console.lines());
}

TEST(DesktopLinkSource, HostileConnectionsAreDroppedAndNothingIsActedOn) {
  struct Case {
    const char* name;
    std::string bytes;
    bool closeAfterWriting;
    std::optional<std::string> delivered;  // as handed to the router
    std::string line;                       // the one line it leaves
  };
  const std::string nul = std::string("quillmoor://auth?c=a") + '\0' + "b";
  const Case cases[] = {
      {"a length over 4,096", framed("x", 4097), true, std::nullopt, "⚠️ Deep link dropped (over 4096 bytes)"},
      {"4,096 bytes are taken", framed(std::string(4096, 'q'), 4096), true, std::string(4096, 'q'), ""},
      {"bytes cut short", framed("quillmoor://pay", 40), true, std::nullopt, "⚠️ Deep link dropped (cut short)"},
      {"a silent connection", "", false, std::nullopt, "⚠️ Deep link dropped (no link within 5 seconds)"},
      {"a NUL is text for the router", framed(nul, static_cast<std::uint32_t>(nul.size())), true, nul, ""},
  };
  for (auto mode : {qm::testing::LoopMode::polled, qm::testing::LoopMode::ioThread})
  for (const auto& c : cases) {
    SCOPED_TRACE(qm::testing::loopModeName(mode));
    auto loop = qm::testing::makeVirtualLoop(mode);
    app::ConsoleCapture console;
    Folder folder;
    const fs::path socket = linkSocketPath(folder.path);
    std::shared_ptr<DesktopLinkSource> source = loop->runUntilComplete(DesktopLinkSource::claim(socket, std::nullopt));
    ASSERT_TRUE(source) << c.name;
    std::vector<std::string> links;
    source->listen([&links](std::string link) { links.push_back(std::move(link)); });
    const int fd = rawClient(socket, c.bytes);
    ASSERT_GE(fd, 0) << c.name;
    if (c.closeAfterWriting) ::close(fd);
    loop->runUntil([&] { return !links.empty() || !console.lines().empty(); }, Duration::seconds(6));
    loop->advance(Duration::seconds(6));
    if (!c.closeAfterWriting) ::close(fd);
    EXPECT_EQ(links.empty() ? std::nullopt : std::optional<std::string>(links.front()), c.delivered) << c.name;
    EXPECT_LE(links.size(), 1u) << c.name;
    if (c.line.empty()) {
      EXPECT_TRUE(console.lines().empty()) << c.name << ": " << ::testing::PrintToString(console.lines());
    } else {
      EXPECT_EQ(console.lines(), std::vector<std::string>{c.line}) << c.name;
    }
    source->close();
  }
  // The router drops the NUL link with its own line: nothing is opened.
  auto loop = EventLoop::createVirtual();
  app::ConsoleCapture console;
  Folder folder;
  const fs::path socket = linkSocketPath(folder.path);
  std::shared_ptr<DesktopLinkSource> source = loop->runUntilComplete(DesktopLinkSource::claim(socket, std::nullopt));
  auto screens = std::make_shared<RecordingScreens>();
  auto router = std::make_shared<app::DeepLinkRouter>(source, screens);
  loop->runUntilComplete(router->initialize());
  for (const std::string& hostile : {nul, std::string("quillmoor://auth?c=a\nb"), std::string("javascript:alert(1)"),
                                     std::string("quillmoor://auth?c=\xff"), std::string(5000, 'q')}) {
    ::close(rawClient(socket, framed(hostile, static_cast<std::uint32_t>(hostile.size()))));
  }
  loop->advance(Duration::seconds(6));
  EXPECT_TRUE(screens->opened.empty()) << ::testing::PrintToString(screens->opened);
  EXPECT_EQ(console.lines().size(), 5u) << ::testing::PrintToString(console.lines());
  source->close();
}

TEST(DesktopLinkSource, LinksBeforeTheListenerWaitAndAStaleSocketIsReplaced) {
  auto loop = EventLoop::createVirtual();
  app::ConsoleCapture console;
  Folder folder;
  const fs::path socket = linkSocketPath(folder.path);
  // A socket file left by an ended run: nobody listens, so it is replaced.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  std::shared_ptr<DesktopLinkSource> source = loop->runUntilComplete(DesktopLinkSource::claim(socket, std::nullopt));
  ASSERT_TRUE(source);
  for (const char* link : {"quillmoor://pay?one", "quillmoor://pay?two"}) {
    EXPECT_TRUE(loop->runUntilComplete(forwardLink(socket, std::string(link))));
    loop->advance(Duration::milliseconds(10));
  }
  std::vector<std::string> links;
  source->listen([&links](std::string link) { links.push_back(std::move(link)); });
  EXPECT_EQ(links, (std::vector<std::string>{"quillmoor://pay?one", "quillmoor://pay?two"}));
  source->close();

  // Two programs started at once with nobody listening: one listens, the
  // other hands its link to it.
  {
    auto a = DesktopLinkSource::claim(socket, std::string("quillmoor://pay?a"));
    auto b = DesktopLinkSource::claim(socket, std::string("quillmoor://pay?b"));
    std::shared_ptr<DesktopLinkSource> first = loop->runUntilComplete(a);
    std::shared_ptr<DesktopLinkSource> second = loop->runUntilComplete(b);
    ASSERT_TRUE(first || second);
    EXPECT_FALSE(first && second);
    std::shared_ptr<DesktopLinkSource> running = first ? first : second;
    std::vector<std::string> got;
    running->listen([&got](std::string link) { got.push_back(std::move(link)); });
    loop->runUntil([&] { return !got.empty(); }, Duration::seconds(1));
    EXPECT_EQ(got, std::vector<std::string>{first ? "quillmoor://pay?b" : "quillmoor://pay?a"});
    running->close();
  }

  // A file that is no socket is never removed.
  const fs::path other = folder.path / "plain";
  std::ofstream(other) << "keep";
  EXPECT_THROW(loop->runUntilComplete(DesktopLinkSource::claim(other, std::nullopt)), StateError);
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace qm::host::desktop_link_source_test
