// The program's command line as a person types it on a terminal with no
// display: --help and --version answer with status 0, what the program does
// not understand is named with the hint to the usage and status 2, in the
// language the window would take (the profile's stored choice, else the
// environment's). None of them opens a window, makes a folder, or hands
// anything to a copy that is running (a listener on the link socket that
// the test holds sees no connection).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/temp_dir_for_test.h"
#include "testing/link_listener.h"

namespace qm {
namespace host {
// The program under test, defined by the build (qm_path_constants).
extern const char* const kProgram;
}  // namespace host

namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::string out;
  std::string err;
  // The exit status, or -1 when it ended otherwise (a signal) or not in time.
  int status = -1;
};

// Runs the program with `arguments` and the environment given (nothing else
// of the test's: no display, no Qt platform), reads both its outputs to the
// end and reaps it; a minute at most.
Outcome run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment) {
  std::vector<std::string> argvText = {host::kProgram};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envText;
  for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
  // The sanitizers' settings of the test command reach the program too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"}) {
    if (const char* value = std::getenv(name)) envText.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> argv;
  for (std::string& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  int out[2];
  int err[2];
  Outcome outcome;
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return outcome;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&outcome.out, &outcome.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(fds, 2, int(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, std::size_t(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) ::kill(child, SIGKILL);
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (open == 0 && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

const char* const kEnglishUsage =
    "Usage: quillmoor [options] [link]\n"
    "Opens your wallet, and in it a quillmoor: link given on the command line. If the program is already running, "
    "the link opens in its window.\n"
    "\n"
    "  --documents FOLDER        keep the wallets, the settings and every other file in FOLDER instead of the usual "
    "folders\n"
    "  --exit-after-first-frame  once the overview shows the wallets, print the milliseconds since the start and "
    "quit\n"
    "  -h, --help                show this help and quit\n"
    "  --version                 show the version and quit\n"
    "\n"
    "Qt's standard options, such as -platform, -style, -reverse, are passed on to Qt.\n";

TEST(QuillmoorCommandLine, AnswersOnATerminalWithoutADisplay) {
  db::testing::TempDir root;
  const fs::path home(root.path());
  const std::map<std::string, std::string> folders = {
      {"HOME", (home / "home").string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_DOCUMENTS_DIR", (home / "documents").string()},
      {"XDG_RUNTIME_DIR", (home / "runtime").string()},
  };
  // A copy running on these folders: its link socket.
  fs::create_directories(home / "runtime" / "quillmoor");
  qm::testing::LinkListener running(home / "runtime" / "quillmoor" / "links.socket");
  ASSERT_TRUE(running.listening());
  // A second profile whose stored language is Spanish.
  const fs::path spanish = home / "spanish";
  fs::create_directories(spanish / "application-support");
  std::ofstream(spanish / "application-support" / "preferences.json") << R"({"app_locale": "es"})";

  const std::string version = QM_TEST_APP_VERSION;
  const std::string hint = "Run quillmoor --help to see the options.\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* language;  // LANGUAGE, LANG and LC_ALL
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"help", {"--help"}, "C.UTF-8", 0, kEnglishUsage, ""},
      {"help, short", {"-h"}, "C.UTF-8", 0, kEnglishUsage, ""},
      {"help with a link", {"quillmoor://auth?c=help", "--help"}, "C.UTF-8", 0, kEnglishUsage, ""},
      {"version", {"--version"}, "C.UTF-8", 0, "quillmoor " + version + "\n", ""},
      {"version with a link", {"--version", "quillmoor://auth?c=version"}, "C.UTF-8", 0,
       "quillmoor " + version + "\n", ""},
      {"an unknown option", {"--frobnicate"}, "C.UTF-8", 2, "", "quillmoor: unknown option: --frobnicate\n" + hint},
      {"an unknown option before a link", {"-x", "quillmoor://auth?c=unknown"}, "C.UTF-8", 2, "",
       "quillmoor: unknown option: -x\n" + hint},
      {"a folder missing", {"--documents"}, "C.UTF-8", 2, "", "quillmoor: option --documents needs a value\n" + hint},
      {"the environment's language", {"--frobnicate"}, "ja_JP.UTF-8", 2, "",
       "quillmoor: 不明なオプション: --frobnicate\nオプションを確認するには quillmoor --help を実行してください。\n"},
      {"the profile's stored language", {"--documents", spanish.string(), "--frobnicate"}, "ja_JP.UTF-8", 2, "",
       "quillmoor: opción desconocida: --frobnicate\nEjecuta quillmoor --help para ver las opciones.\n"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> environment = folders;
    environment["LANGUAGE"] = std::string(c.language).substr(0, std::string(c.language).find('.'));
    environment["LANG"] = c.language;
    environment["LC_ALL"] = c.language;
    const Outcome outcome = run(c.arguments, environment);
    EXPECT_EQ(outcome.status, c.status) << c.name << "\n" << outcome.err;
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_FALSE(running.connected()) << c.name << ": something was handed to the running copy";
  }
  // The usage in the environment's language.
  std::map<std::string, std::string> japanese = folders;
  japanese["LANGUAGE"] = "ja_JP";
  japanese["LANG"] = japanese["LC_ALL"] = "ja_JP.UTF-8";
  const Outcome help = run({"--help"}, japanese);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("使い方: quillmoor [オプション] [リンク]\n")) << help.out;
  EXPECT_NE(help.out.find("  --documents <フォルダ>  "), std::string::npos) << help.out;
  // Nothing was made on the person's folders.
  EXPECT_FALSE(fs::exists(home / "data")) << "no application-support folder";
  EXPECT_FALSE(fs::exists(home / "documents")) << "no documents folder";
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "runtime" / "quillmoor"), fs::directory_iterator()), 1)
      << "only the running copy's socket";
}

}  // namespace
}  // namespace qm
