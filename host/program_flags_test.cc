#include "host/program_flags.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/db/temp_dir_for_test.h"
#include "testing/reserved_port.h"

namespace qm::host {
namespace {

TEST(ProgramFlagsTest, AsATable) {
  using Answer = ProgramFlags::Answer;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Stays nullopt when the option is absent and also when its value is missing or empty; those
    // last two differ from absence only in the answer.
    std::optional<std::filesystem::path> documents;
    bool exitAfterFirstFrame;
    Answer answer;
    // The argument as typed, including anything after "=", for an unknown option: "-platform=xcb"
    // comes back whole. For a missing value it is the option that lacked one, and for the other
    // answers it is empty.
    std::string offending;
    // Still collected after the answer is settled: {"-x", "quillmoor:pay"} is refused for "-x",
    // yet keeps "quillmoor:pay" here.
    std::vector<std::string> operands;
  };
  // An option's value must be consumed together with its option. In the Qt row, "quillmoor:x"
  // follows -qwindowtitle and so is a title; if the parser skipped only the option, it would turn
  // up among the operands as a link. That row also mixes one and two dashes, and -stylesheet takes
  // its value after "=", which -platform may not.
  const Case cases[] = {
      {"none", {}, std::nullopt, false, Answer::start, "", {}},
      {"both", {"--documents", "/tmp/profile", "--exit-after-first-frame"}, "/tmp/profile", true, Answer::start, "", {}},
      {"a link", {"quillmoor://auth?c=1"}, std::nullopt, false, Answer::start, "", {"quillmoor://auth?c=1"}},
      {"a folder named like a link is no link",
       {"--documents", "/tmp/quillmoor:x", "quillmoor:pay"},
       "/tmp/quillmoor:x",
       false,
       Answer::start,
       "",
       {"quillmoor:pay"}},
      {"Qt's own options and their values are left to Qt",
       {"-platform", "offscreen", "--style", "Fusion", "-stylesheet=a.qss", "-reverse", "--nograb", "-qwindowtitle",
        "quillmoor:x", "--exit-after-first-frame"},
       std::nullopt,
       true,
       Answer::start,
       "",
       {}},
      {"a lone dash is an operand", {"-"}, std::nullopt, false, Answer::start, "", {"-"}},
      {"after -- every argument is an operand",
       {"--", "--help", "-x"},
       std::nullopt,
       false,
       Answer::start,
       "",
       {"--help", "-x"}},
      {"help", {"--help"}, std::nullopt, false, Answer::help, "", {}},
      {"help, short", {"-h"}, std::nullopt, false, Answer::help, "", {}},
      {"help with a profile",
       {"--documents", "/tmp/profile", "--help", "quillmoor:pay"},
       "/tmp/profile",
       false,
       Answer::help,
       "",
       {"quillmoor:pay"}},
      {"version", {"--version"}, std::nullopt, false, Answer::version, "", {}},
      {"an unknown long option", {"--frobnicate"}, std::nullopt, false, Answer::unknownOption, "--frobnicate", {}},
      {"an unknown short option", {"-x", "quillmoor:pay"}, std::nullopt, false, Answer::unknownOption, "-x",
       {"quillmoor:pay"}},
      {"a value after = where Qt takes none", {"-platform=xcb"}, std::nullopt, false, Answer::unknownOption,
       "-platform=xcb", {}},
      {"ours take no value after =", {"--documents=/tmp/p"}, std::nullopt, false, Answer::unknownOption,
       "--documents=/tmp/p", {}},
      {"the first answer wins: help", {"--help", "--frob"}, std::nullopt, false, Answer::help, "", {}},
      {"the first answer wins: unknown", {"--frob", "--help", "--version"}, std::nullopt, false,
       Answer::unknownOption, "--frob", {}},
      {"a folder missing", {"--documents"}, std::nullopt, false, Answer::missingValue, "--documents", {}},
      {"an empty folder", {"--documents", ""}, std::nullopt, false, Answer::missingValue, "--documents", {}},
      {"a Qt value missing", {"-style"}, std::nullopt, false, Answer::missingValue, "-style", {}},
  };
  // EXPECT rather than ASSERT, so one run reports every field that differs in every row, with the
  // row's name to find it by.
  for (const auto& c : cases) {
    const ProgramFlags flags = parseProgramFlags(c.arguments);
    EXPECT_EQ(flags.documents, c.documents) << c.name;
    EXPECT_EQ(flags.exitAfterFirstFrame, c.exitAfterFirstFrame) << c.name;
    EXPECT_EQ(flags.answer, c.answer) << c.name;
    EXPECT_EQ(flags.offending, c.offending) << c.name;
    EXPECT_EQ(flags.operands, c.operands) << c.name;
    // Help and version also keep the program from a plain start, but they do not count as
    // failures.
    EXPECT_EQ(flags.failed(), c.answer == Answer::unknownOption || c.answer == Answer::missingValue) << c.name;
  }
  // One option moves three folders: the other two are derived as subfolders of the documents
  // folder, so a profile given this way stays in one place.
  const Folders::Overrides overrides = parseProgramFlags({"--documents", "/tmp/profile"}).folderOverrides();
  EXPECT_EQ(overrides.documents, std::filesystem::path("/tmp/profile"));
  EXPECT_EQ(overrides.applicationSupport, std::filesystem::path("/tmp/profile/application-support"));
  EXPECT_EQ(overrides.temporary, std::filesystem::path("/tmp/profile/temporary"));
  // Without the option nothing is overridden; an empty path here instead of no value would read as
  // a chosen folder.
  EXPECT_FALSE(parseProgramFlags({}).folderOverrides().documents.has_value());
}

// The map is moved into the returned function, which therefore owns its data and can outlive the
// caller's argument. A name not in the map gives nullopt, while a name set to "" gives an empty
// string; the "empty names" row depends on that difference.
EnvironmentLookup programFlagsLookup(std::map<std::string, std::string> environment) {
  return [environment = std::move(environment)](const std::string& name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
}

// Whether a window can show, over platforms whose displays answer or not:
// the platforms named are tried in order, as Qt tries them, and one counts
// only when its display answers.
TEST(ProgramFlagsTest, AWindowCanShowWhereQtHasADisplayThatAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::set<std::string> answering;
    bool shows;
  };
  // Used where the outcome must come from the naming alone: with both answering, a false result
  // cannot be blamed on a dead display.
  const std::set<std::string> both = {"xcb", "wayland"};
  const Case cases[] = {
      {"nothing named", {}, {}, both, false},
      {"an X display that answers", {}, {{"DISPLAY", ":0"}}, both, true},
      {"an X display that does not answer", {}, {{"DISPLAY", ":0"}}, {"wayland"}, false},
      {"a Wayland display that answers", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, both, true},
      {"a Wayland display that does not answer", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, {"xcb"}, false},
      {"an X display that does not answer beside a Wayland one that does", {},
       {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, {"wayland"}, true},
      {"the display option without DISPLAY", {"-display", ":1"}, {}, both, true},
      {"empty names", {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, both, false},
      {"the offscreen platform over a display", {}, {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":0"}}, both, false},
      {"the minimal platform with options", {}, {{"QT_QPA_PLATFORM", "minimal:enable_fonts"}}, both, false},
      {"a named platform whose display answers", {}, {{"QT_QPA_PLATFORM", "xcb"}}, both, true},
      {"a named platform whose display does not answer", {}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":0"}}, {},
       false},
      {"a list with one that shows", {}, {{"QT_QPA_PLATFORM", "offscreen;xcb"}}, both, true},
      {"a list whose first does not answer and whose second does", {}, {{"QT_QPA_PLATFORM", "xcb;wayland"}},
       {"wayland"}, true},
      {"a list where none answers", {}, {{"QT_QPA_PLATFORM", "xcb;wayland"}}, {}, false},
      {"the command line over the environment", {"-platform", "offscreen"}, {{"QT_QPA_PLATFORM", "xcb"}}, both,
       false},
      {"the command line's platform", {"--platform", "xcb"}, {}, both, true},
      {"the command line's platform that does not answer", {"--platform", "xcb"}, {{"QT_QPA_PLATFORM", "wayland"}},
       {"wayland"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // Records the platforms it is asked about as well as answering. For "offscreen;xcb" it should
    // be asked about xcb alone, and that answer makes the result true.
    auto answers = [&](std::string_view platform) {
      asked.emplace_back(platform);
      return c.answering.count(std::string(platform)) != 0;
    };
    EXPECT_EQ(windowCanShow(parseProgramFlags(c.arguments), programFlagsLookup(c.environment), answers), c.shows)
        << c.name;
    // Platforms that draw nowhere must be ruled out before any display is asked.
    // "minimal:enable_fonts" has to lose its options first, or it would not be recognised as
    // minimal.
    for (const std::string& platform : asked) {
      EXPECT_TRUE(platform != "offscreen" && platform != "minimal") << c.name << ": asked " << platform;
    }
  }
}

// A local listener at a path of the test's own, and the path once it is
// gone.
class ProgramFlagsSocket {
 public:
  // Does not throw when a step fails; the caller must check bound() before relying on the
  // listener.
  explicit ProgramFlagsSocket(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte short of the array, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // The order matters: bind creates the socket's file, and listen lets clients connect without
    // any accept call here.
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(fd_, 4) == 0;
  }
  ~ProgramFlagsSocket() { close(); }
  // The constructor's outcome, not the present state: it remains true after close().
  bool bound() const { return bound_; }
  // Nothing listens any more; the socket's file stays.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Lets the destructor run after an explicit close() without closing the same number again,
    // which by then could belong to another descriptor.
    fd_ = -1;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

// The displays asked for real: an X display on a loopback port this test
// holds closed, none named, and Wayland sockets of the test's own, with a
// listener and without.
TEST(ProgramFlagsTest, ADisplayAnswersOnlyWhereSomethingAcceptsTheConnection) {
  const qm::testing::ReservedPort closed(qm::testing::ReservedPort::Use::refused);
  // An X display on TCP listens at port 6000 plus its number.
  ASSERT_GT(closed.port(), 6000) << "the system gave a port below the X displays' range";
  const std::string closedDisplay = "127.0.0.1:" + std::to_string(closed.port() - 6000);
  // Declared before the sockets, so it is destroyed after them.
  db::testing::TempDir dir;
  const std::filesystem::path runtime = dir.path();
  ProgramFlagsSocket listening(runtime / "wayland-7");
  ASSERT_TRUE(listening.bound());
  // Leaves a socket file with no listener, where a connection is refused. That differs from
  // "wayland-9", which has no file at all; both must count as no answer.
  ProgramFlagsSocket gone(runtime / "wayland-8");
  ASSERT_TRUE(gone.bound());
  gone.close();
  struct Case {
    const char* name;
    // Given to displayAnswers directly, so QT_QPA_PLATFORM plays no part in these rows.
    const char* platform;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    bool answers;
  };
  // A full path in WAYLAND_DISPLAY needs no XDG_RUNTIME_DIR, while a bare name is looked up inside
  // that folder. The "vnc" row expects true because a platform with no check of its own is taken
  // to answer.
  const Case cases[] = {
      {"an X display where nothing listens", "xcb", {}, {{"DISPLAY", closedDisplay}}, false},
      {"the display option where nothing listens", "xcb", {"-display", closedDisplay}, {}, false},
      {"no X display named", "xcb", {}, {}, false},
      {"a Wayland socket with a listener, by name", "wayland", {},
       {{"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", runtime.string()}}, true},
      {"a Wayland socket with a listener, by path", "wayland-egl", {},
       {{"WAYLAND_DISPLAY", (runtime / "wayland-7").string()}}, true},
      {"a Wayland socket nothing listens at", "wayland", {},
       {{"WAYLAND_DISPLAY", "wayland-8"}, {"XDG_RUNTIME_DIR", runtime.string()}}, false},
      {"no Wayland socket of that name", "wayland", {},
       {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime.string()}}, false},
      {"the first Wayland socket, with no runtime folder", "wayland", {}, {}, false},
      {"a platform that is not asked", "vnc", {}, {}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayAnswers(c.platform, parseProgramFlags(c.arguments), programFlagsLookup(c.environment)),
              c.answers)
        << c.name;
  }
  // xcb named, its display nowhere: no window can show.
  EXPECT_FALSE(windowCanShow(parseProgramFlags({}),
                             programFlagsLookup({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", closedDisplay}})));
}

// An X display whose listener accepts the connection and never answers the
// handshake (a stuck server, or something else on its port) is no display:
// the answer comes within the limit given, not when the listener lets go.
TEST(ProgramFlagsTest, AnXDisplayThatAcceptsAndStaysSilentDoesNotAnswer) {
  const qm::testing::ReservedPort reserved(qm::testing::ReservedPort::Use::forListener);
  ASSERT_GT(reserved.port(), 6000) << "the system gave a port below the X displays' range";
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const int on = 1;
  // Has to be set before bind to have an effect on it.
  ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(reserved.port());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  // The kernel accepts the connection into the queue; nothing reads it.
  ASSERT_EQ(::listen(listener, 4), 0);
  const std::string silent = "127.0.0.1:" + std::to_string(reserved.port() - 6000);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
  };
  const Case cases[] = {
      {"DISPLAY", {}, {{"DISPLAY", silent}}},
      {"the display option", {"-display", silent}, {}},
  };
  for (const Case& c : cases) {
    // Nothing will ever reply, so the 200 ms limit is what ends the call; without it the test
    // would hang rather than fail.
    EXPECT_FALSE(displayAnswers("xcb", parseProgramFlags(c.arguments), programFlagsLookup(c.environment),
                                std::chrono::milliseconds(200)))
        << c.name;
  }
  ::close(listener);
}

// Checks bounds only, since the exact age varies from run to run. A negative value would put the
// start in the future, and a count taken from a wrong origin, such as the boot of a machine up for
// days, would exceed the hour.
TEST(ProgramFlagsTest, TheProcessStartedAMomentAgo) {
  const std::chrono::milliseconds since = sinceProcessStart();
  EXPECT_GE(since.count(), 0);
  // A test program is not an hour old.
  EXPECT_LT(since, std::chrono::hours(1));
}

}  // namespace
}  // namespace qm::host
