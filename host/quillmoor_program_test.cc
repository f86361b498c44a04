// The program itself, as a person starts it: the quillmoor binary under Qt's
// offscreen platform, on temporary XDG folders with no Secret Service
// reachable (so the keychain is the sealed file), an identity already in that
// keychain and a stored regression-test configuration whose node list points
// at a loopback Bitcoin node. It prints the start-up lines to the last one;
// a second start hands its link to it and ends; on SIGTERM it shuts down in
// order and exits with status 0; no line holds the recovery phrase. A second
// start on the same profile from another runtime folder (a terminal without
// XDG_RUNTIME_DIR) says the profile is in use, ends with status 1 and writes
// nothing, while the first runs on; a program killed outright leaves its
// profile to the next start.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/models/p2p_settings.h"
#include "app/services/identity_account_manager.h"
#include "app/services/network_policy.h"
#include "app/services/secure_storage_service.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/folders.h"
#include "platform/host/secret_service/desktop_secure_storage.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/hex.h"
#include "testing/fake_bitcoin_node.h"
#include "testing/link_listener.h"
#include "testing/reserved_port.h"

namespace qm {
namespace host {
// The program under test, and the library that stands for a file system
// without locks when preloaded into it, defined by the build
// (qm_path_constants).
extern const char* const kProgram;
extern const char* const kFlockRefused;
}  // namespace host

namespace {

const char* const kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// The child's standard output, read on a thread of its own.
struct ChildOutput {
  std::mutex mutex;
  std::string text;
  std::atomic<bool> closed{false};

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) break;
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  bool has(const std::string& line) {
    for (const std::string& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }
};

// The program's environment: the test's own, these variables set (none:
// unset) and Qt's offscreen platform, with no display and no session bus.
using ProgramEnvironment = std::map<std::string, std::optional<std::string>>;

// One start of the program, its standard output and error read into one
// text on a thread of its own; each chunk wakes `wake`'s loop. A program
// still running when this goes is killed and reaped.
class ProgramRun {
 public:
  ProgramRun(const ProgramEnvironment& environment, const std::vector<std::string>& arguments, LoopHandle wake)
      : output(std::make_shared<ChildOutput>()) {
    std::vector<std::string> argvText = {host::kProgram};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);
    // Made before the fork: the child only executes.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::size_t equals = text.find('=');
      if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) variables.erase(name);
    // Offscreen, unless the test names a platform.
    variables["QT_QPA_PLATFORM"] = "offscreen";
    for (const auto& [name, value] : environment) {
      if (value) {
        variables[name] = *value;
      } else {
        variables.erase(name);
      }
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
      ::close(out[0]);
      return;
    }
    reader_ = std::thread([fd = out[0], output = output, wake] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        {
          std::lock_guard lock(output->mutex);
          output->text.append(buffer, static_cast<std::size_t>(n));
        }
        wake.post([] {});
      }
      output->closed = true;
      wake.post([] {});
      ::close(fd);
    });
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun() {
    if (pid > 0 && !reaped_) {
      ::kill(pid, SIGKILL);
      reap();
    }
    if (reader_.joinable()) reader_.join();
  }

  bool started() const { return pid > 0; }
  // Waits for the program to end (after its output closed) and gives its
  // wait status.
  int reap() {
    int status = -1;
    if (pid > 0 && !reaped_ && ::waitpid(pid, &status, 0) == pid) {
      reaped_ = true;
      status_ = status;
    }
    if (reader_.joinable()) reader_.join();
    return status_;
  }
  // Stops the program with SIGSTOP and returns once every thread of it has
  // stopped (true), or once it has ended (false). The signal alone is only
  // queued: a program not yet stopped can still write for a moment after
  // the kill returns.
  bool holdStill() {
    if (pid <= 0 || reaped_ || ::kill(pid, SIGSTOP) != 0) return false;
    int status = 0;
    pid_t got = -1;
    do {
      got = ::waitpid(pid, &status, WUNTRACED);
    } while (got < 0 && errno == EINTR);
    if (got != pid) return false;
    if (WIFSTOPPED(status)) return true;
    reaped_ = true;
    status_ = status;
    return false;
  }
  // Whether it still runs (not ended, not yet reaped).
  bool running() {
    if (pid <= 0 || reaped_) return false;
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == 0) return true;
    if (ended == pid) {
      reaped_ = true;
      status_ = status;
    }
    return false;
  }

  pid_t pid = -1;
  std::shared_ptr<ChildOutput> output;

 private:
  std::thread reader_;
  bool reaped_ = false;
  int status_ = -1;
};

// A profile the program opens ready to run, in a temporary home: the
// sealed keychain with an identity, and the stored configuration of the
// regression-test network with its node list on a loopback Bitcoin node
// and a peer-to-peer side that reaches nothing outside.
class QuillmoorProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // A build that does not offer the regression-test network opens "main"
    // instead, whose node list is the public seeds: never started here.
    if (app::NetworkPolicy::build().availableNetworks().count("regtest") == 0) {
      GTEST_SKIP() << "the program is built without the regression-test network (QM_OFFERED_NETWORKS)";
    }
    loop_ = EventLoop::createVirtual();
    env_ = {
        {"HOME", root_.path()},
        {"XDG_DATA_HOME", root_.path() + "/data"},
        {"XDG_CONFIG_HOME", root_.path() + "/config"},
        {"XDG_DOCUMENTS_DIR", root_.path() + "/documents"},
        {"XDG_RUNTIME_DIR", root_.path() + "/runtime"},
    };
    std::filesystem::create_directories(root_.path() + "/runtime");
    std::filesystem::permissions(root_.path() + "/runtime", std::filesystem::perms::owner_all);
    auto lookup = [env = env_](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    node_ = testing::FakeBitcoinNode::start(node::BitcoinNetwork::regtest);

    // The keychain the program will find: the sealed file, with an identity.
    const host::Folders folders = host::Folders::open({}, lookup);
    {
      host::DesktopSecureStorageOptions options;
      options.probe = [] { return makeReadyFuture(std::optional<std::string>("no Secret Service in this test")); };
      EventLoop::ExternalWork hold = loop_->beginExternalWork();
      host::DesktopSecureStorage opened =
          loop_->runUntilComplete(host::openDesktopSecureStorage(folders, options, lookup));
      ASSERT_EQ(opened.kind, host::DesktopSecureStorageKind::sealedFile);
      app::SecureStorageService service(*opened.storage);
      app::IdentityAccountManager identities(service);
      auto made = loop_->runUntilComplete(
          identities.createIdentityAccount(crypto::SecretBytes(crypto::textBytes(kPhrase)), true));
      identityKey_ = made->publicKey();
    }
    // The stored configuration: regression-test network, the loopback node.
    {
      app::DbService databases(
          app::DbService::Options{[dir = folders.documents().string()] { return makeReadyFuture(dir); }});
      EventLoop::ExternalWork hold = loop_->beginExternalWork();
      std::shared_ptr<db::Database> config = loop_->runUntilComplete(databases.openConfigDB());
      app::NodeConfig record;
      record.networkType = "regtest";
      record.regtestNodes = {node_->host() + ":" + std::to_string(node_->port())};
      record.networkSettings = {app::NetworkSettings{
          .network = "regtest",
          .arcBaseUrl = qm::testing::programRefusedUrl() + "/v1"}};
      app::nodeConfigs(*config).put(record);
      // The peer-to-peer side: no bootstrap peers, no circuit relays, and a
      // relay server on a loopback port this test program holds closed.
      app::P2PSettings p2p;
      p2p.bootstrapPeers = {};
      p2p.relayServers = {};
      p2p.enableDHT = false;
      p2p.enableAutoNAT = false;
      p2p.bellwakeServerPeerIds = {p2p::PeerId::fromEd25519PublicKey(
                                       hexDecode("13971d98bfd539b3bde392780a350233ccab545bdbd9251969ed57493d9358e4"))
                                       .toText()};
      p2p.bellwakeServerAddresses = {"/ip4/127.0.0.1/tcp/" + std::to_string(qm::testing::programRefusedPort())};
      p2p.bellwakeServerPriorities = {100};
      app::p2PSettings(*config).put(p2p);
      loop_->runUntilComplete(databases.closeAll());
    }
  }

  // The profile's environment, `changes` over it.
  ProgramEnvironment environment(const ProgramEnvironment& changes = {}) const {
    ProgramEnvironment out(env_.begin(), env_.end());
    for (const auto& [name, value] : changes) out[name] = value;
    return out;
  }
  std::unique_ptr<ProgramRun> start(const ProgramEnvironment& environment,
                                    const std::vector<std::string>& arguments = {}) {
    auto run = std::make_unique<ProgramRun>(environment, arguments, loop_->handle());
    EXPECT_TRUE(run->started()) << "the program could not be started";
    return run;
  }
  // Waits for `done` while the loop (and the loopback node on it) runs; a
  // loop that cannot wait any longer ends the wait. The program is a real
  // process whose every line wakes the loop, so its virtual clock never
  // bounds the wait: the bound is real time, generous for a sanitized
  // program on a loaded machine, and its failure shows the program's last
  // lines.
  void waitFor(const std::function<bool()>& done, const std::shared_ptr<ChildOutput>& output) {
    constexpr auto kBound = std::chrono::minutes(3);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    bool late = false;
    EventLoop::ExternalWork hold = loop_->beginExternalWork();
    try {
      loop_->runUntil(
          [&] {
            if (done()) return true;
            late = std::chrono::steady_clock::now() > deadline;
            return late;
          },
          Duration::minutes(2));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "waiting for the program: " << e.what() << "\n" << lastLines(*output);
    }
    if (late) ADD_FAILURE() << "waited 3 minutes for the program, which still printed\n" << lastLines(*output);
  }
  // The end of what the program printed (it logs as it runs: a whole
  // output can be megabytes).
  static std::string lastLines(ChildOutput& output) {
    std::lock_guard lock(output.mutex);
    constexpr std::size_t kTail = 16 * 1024;
    if (output.text.size() <= kTail) return output.text;
    return "…\n" + output.text.substr(output.text.size() - kTail);
  }
  // Waits until the program has printed the last of its start-up lines (or
  // says the peer-to-peer side did not start, or has ended).
  void waitUntilStarted(ProgramRun& run) {
    waitFor(
        [&] {
          return run.output->has(kReady) || run.output->has("⚠️  Peer sessions skipped: P2P system not started") ||
                 run.output->closed.load();
        },
        run.output);
  }
  // Asks the program to stop with SIGTERM and expects the ordinary
  // shutdown's end: status 0, every database closed.
  void stopInOrder(ProgramRun& run) {
    ::kill(run.pid, SIGTERM);
    waitFor([&] { return run.output->closed.load(); }, run.output);
    const int status = run.reap();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.output->text;
    EXPECT_TRUE(run.output->has("DbService: All Db instances closed")) << run.output->text;
  }

  static constexpr const char* kReady = "✅ ViruDuz ready";

  db::testing::TempDir root_;
  std::unique_ptr<EventLoop> loop_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<testing::FakeBitcoinNode> node_;
  std::string identityKey_;
};

// Every file, folder, link and socket below `root` with what would show a
// write: a file's content and modification time, a folder's modification
// time (a file made and removed again moves it), a link's target.
std::map<std::string, std::string> everythingBelow(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    std::ostringstream facts;
    facts << "mode " << std::oct << info.st_mode << std::dec << ", modified " << info.st_mtim.tv_sec << "."
          << info.st_mtim.tv_nsec;
    if (S_ISREG(info.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      facts << ", " << info.st_size << " bytes: " << std::string(std::istreambuf_iterator<char>(in), {});
    } else if (S_ISLNK(info.st_mode)) {
      facts << ", to " << fs::read_symlink(path).string();
    }
    out[fs::relative(path, root).string()] = facts.str();
  }
  return out;
}

TEST_F(QuillmoorProgram, StartsOverTheSealedKeychainAndStopsOnSigtermWithStatusZero) {
  std::unique_ptr<ProgramRun> program = start(environment());
  ASSERT_TRUE(program->started());
  const std::shared_ptr<ChildOutput> output = program->output;

  // The loopback node answers on this loop while the program starts.
  waitUntilStarted(*program);
  const std::vector<std::string> expectedInOrder = {
      "[Startup] Using existing identity for isolate seed.",
      "✅ Config database opened",
      "✅ Wallet database opened for network: regtest",
      "✅ Identity database opened for " + identityKey_.substr(0, 8) + "...",
      "✅ S&F Inbox Service initialized",
      "✅ Notification Service initialized",
      "💰 Initializing Bitcoin wallet infrastructure...",
      "✅ Bitcoin wallet infrastructure ready (booting in background)",
      "🔗 Initializing P2P networking...",
      "✅ P2P system ready (running in isolate)",
      "✅ Presence tracking started",
      "✅ P2P coordinator connected to wallet service",
      "💸 Initializing P2P SPV payment service...",
      kReady,
  };
  {
    const std::vector<std::string> lines = output->lines();
    std::size_t at = 0;
    for (const std::string& line : lines) {
      if (at < expectedInOrder.size() && line == expectedInOrder[at]) ++at;
    }
    EXPECT_EQ(at, expectedInOrder.size()) << "missing: " << (at < expectedInOrder.size() ? expectedInOrder[at] : "")
                                          << "\n" << lastLines(*output);
  }

  // A second start with a link: it hands the link to the running program
  // over the link socket and ends with status 0; the running one routes it.
  {
    std::unique_ptr<ProgramRun> second = start(environment(), {"quillmoor://auth?c=handed-over"});
    ASSERT_TRUE(second->started());
    const std::string routed = "🔗 Deep link received: quillmoor://auth?c=handed-over";
    waitFor([&] { return (second->output->closed.load() && output->has(routed)) || output->closed.load(); },
            output);
    const int secondStatus = second->reap();
    EXPECT_TRUE(WIFEXITED(secondStatus)) << secondStatus;
    EXPECT_EQ(WEXITSTATUS(secondStatus), 0) << second->output->text;
    EXPECT_TRUE(output->has(routed)) << lastLines(*output);
    // It says why it ends without a window.
    EXPECT_TRUE(second->output->has("Quillmoor already runs with this profile: this start handed it its link and ends "
                                    "without a window of its own"))
        << second->output->text;
    // The second start opened nothing of its own.
    EXPECT_EQ(second->output->text.find("✅ Config database opened"), std::string::npos) << second->output->text;
  }

  // The wallet worker boots in the background: the last start-up line does
  // not wait for it to reach the node, so the stop waits until it has (or
  // until the program has ended).
  waitFor([&] { return node_->connectionsAccepted() >= 1 || output->closed.load(); }, output);
  stopInOrder(*program);
  EXPECT_EQ(output->text.find("legal winner"), std::string::npos) << "no line holds the phrase";
  // The wallet worker reached the loopback node.
  EXPECT_GE(node_->connectionsAccepted(), 1u);
}

// Started from a terminal without XDG_RUNTIME_DIR, a second start has a
// link socket of its own where nobody listens: the profile's lock is what
// stops it. The first is held still (SIGSTOP) while the second runs, so
// that whatever changes in the home is the second's doing.
TEST_F(QuillmoorProgram, ASecondStartFromAnotherRuntimeFolderSaysTheProfileIsInUseAndWritesNothing) {
  std::unique_ptr<ProgramRun> first = start(environment());
  ASSERT_TRUE(first->started());
  waitUntilStarted(*first);
  ASSERT_TRUE(first->running()) << lastLines(*first->output);

  const std::string elsewhere = root_.path() + "/terminal-tmp";
  std::filesystem::create_directories(elsewhere);
  ASSERT_TRUE(first->holdStill()) << lastLines(*first->output);
  const std::map<std::string, std::string> before = everythingBelow(root_.path());
  std::unique_ptr<ProgramRun> second =
      start(environment({{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", elsewhere}, {"LANGUAGE", "en"},
                         {"LC_ALL", "en_US.UTF-8"}}),
            {"quillmoor://auth?c=from-elsewhere"});
  ASSERT_TRUE(second->started());
  waitFor([&] { return second->output->closed.load(); }, second->output);
  const int status = second->reap();
  const std::map<std::string, std::string> after = everythingBelow(root_.path());
  ASSERT_EQ(::kill(first->pid, SIGCONT), 0);

  EXPECT_TRUE(WIFEXITED(status)) << status << "\n" << second->output->text;
  EXPECT_EQ(WEXITSTATUS(status), 1) << second->output->text;
  EXPECT_TRUE(second->output->has("quillmoor: Another Quillmoor is already running with these wallets and settings. "
                                  "Use that one, or quit it before you start Quillmoor again."))
      << second->output->text;
  EXPECT_EQ(second->output->text.find("✅"), std::string::npos) << "it opened nothing:\n" << second->output->text;
  // Nothing of the home changed, and nothing was made in it.
  for (const auto& [path, facts] : before) {
    auto found = after.find(path);
    if (found == after.end()) {
      ADD_FAILURE() << "gone: " << path;
    } else if (found->second != facts) {
      ADD_FAILURE() << "changed: " << path;
    }
  }
  for (const auto& [path, facts] : after) {
    if (before.count(path) == 0) ADD_FAILURE() << "made: " << path;
  }

  // The first runs on; the second's link never reached it.
  EXPECT_TRUE(first->running()) << first->output->text;
  EXPECT_FALSE(first->output->has("🔗 Deep link received: quillmoor://auth?c=from-elsewhere")) << first->output->text;
  stopInOrder(*first);
}

// Without XDG_RUNTIME_DIR a start's runtime folder is quillmoor-<uid> in the
// shared temporary folder, where another user may have made it first and
// listen for links. A second start that finds such a folder there (open to
// every user, as one made by someone else to be reached) hands its link to
// nobody: it says the profile is in use and ends with status 1.
TEST_F(QuillmoorProgram, ASecondStartHandsNoLinkToARuntimeFolderOthersCouldHaveMade) {
  std::unique_ptr<ProgramRun> first = start(environment());
  ASSERT_TRUE(first->started());
  waitUntilStarted(*first);
  ASSERT_TRUE(first->running()) << lastLines(*first->output);

  const std::filesystem::path shared = root_.path() + "/shared-tmp";
  const std::filesystem::path planted = shared / ("quillmoor-" + std::to_string(::geteuid()));
  std::filesystem::create_directories(planted);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
  qm::testing::LinkListener listener(planted / "links.socket");
  ASSERT_TRUE(listener.listening());
  std::unique_ptr<ProgramRun> second = start(
      environment({{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", shared.string()}, {"LANGUAGE", "en"},
                   {"LC_ALL", "en_US.UTF-8"}}),
      {"quillmoor://auth?c=for-this-user-only"});
  ASSERT_TRUE(second->started());
  waitFor([&] { return second->output->closed.load(); }, second->output);
  const int status = second->reap();
  EXPECT_TRUE(WIFEXITED(status)) << status << "\n" << second->output->text;
  EXPECT_EQ(WEXITSTATUS(status), 1) << second->output->text;
  EXPECT_TRUE(second->output->has("quillmoor: Another Quillmoor is already running with these wallets and settings. "
                                  "Use that one, or quit it before you start Quillmoor again."))
      << second->output->text;
  EXPECT_FALSE(listener.connected()) << "the start connected to the folder's listener";
  EXPECT_TRUE(first->running()) << first->output->text;
  stopInOrder(*first);
}

// A folder of the profile that no start can lock: a symbolic link where its
// lock file belongs, or a file system that offers no locks (the library
// preloaded into the program answers every lock so). The start says which
// folder and why, in the person's language, ends with status 1 and changes
// nothing; it never goes on to the window's start-up error.
TEST_F(QuillmoorProgram, AProfileFolderThatCannotBeLockedIsNamedAndNothingIsChanged) {
  const std::filesystem::path documents = root_.path() + "/documents/Quillmoor";
  const std::filesystem::path support = root_.path() + "/data/quillmoor";
  const std::filesystem::path documentsLock = documents / ".quillmoor.lock";
  const std::filesystem::path supportLock = support / ".quillmoor.lock";
  // What an earlier run leaves: an empty lock file in each folder.
  auto ranBefore = [&] {
    for (const auto& file : {documentsLock, supportLock}) {
      std::filesystem::remove(file);
      std::ofstream(file).close();
      ::chmod(file.c_str(), 0600);
    }
  };
  auto linkInPlace = [&] {
    ranBefore();
    std::filesystem::remove(documentsLock);
    std::filesystem::create_symlink(root_.path() + "/someone-elses-file", documentsLock);
  };
  // A profile folder that others may read, as a copy or an unpacked backup
  // leaves one: the take makes it private, and gives its mode back when it
  // ends refused.
  auto openToOthers = [&] {
    ranBefore();
    std::filesystem::permissions(documents, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
  };
  // A home where Quillmoor never ran: the take makes the folders and their
  // lock files, and takes them away again when it ends refused.
  auto neverUsed = [&] {
    std::filesystem::remove_all(root_.path() + "/documents");
    std::filesystem::remove_all(root_.path() + "/data");
  };
  // Qt's X platform named, its display on a loopback port this test holds
  // closed: no dialog can show, and the start ends as a terminal's does.
  const qm::testing::ReservedPort noDisplay(qm::testing::ReservedPort::Use::refused);
  ASSERT_GT(noDisplay.port(), 6000) << "the system gave a port below the X displays' range";
  const ProgramEnvironment xcbWithoutDisplay = {
      {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "127.0.0.1:" + std::to_string(noDisplay.port() - 6000)}};
  std::string asanOptions = "verify_asan_link_order=0";
  if (const char* given = std::getenv("ASAN_OPTIONS")) asanOptions = std::string(given) + ":" + asanOptions;
  const ProgramEnvironment withoutLocks = {{"LD_PRELOAD", std::string(host::kFlockRefused)},
                                           {"ASAN_OPTIONS", asanOptions}};
  const std::string linkLine = "quillmoor: Quillmoor cannot lock the folder " + documents.string() +
                               ": a symbolic link is where its lock file belongs. Nothing was changed. To use another "
                               "folder, start Quillmoor with --documents FOLDER.";
  const std::string noLocksLine = "quillmoor: Quillmoor cannot lock the folder " + documents.string() +
                                  ": its file system does not offer file locks. Nothing was changed. To use another "
                                  "folder, start Quillmoor with --documents FOLDER.";
  struct Case {
    const char* name;
    std::function<void()> plant;
    ProgramEnvironment changes;
    const char* language;
    std::string line;
  };
  const Case cases[] = {
      {"a link where the lock file belongs", linkInPlace, {}, "en", linkLine},
      {"a link where the lock file belongs, in Japanese", linkInPlace, {}, "ja",
       "quillmoor: Quillmoorはフォルダ " + documents.string() +
           " をロックできません。ロックファイルがあるべき場所にシンボリックリンクがあります。何も変更されていません。"
           "別のフォルダを使うには、--documents <フォルダ> を付けてQuillmoorを起動してください。"},
      {"a file system without locks", ranBefore, withoutLocks, "en", noLocksLine},
      {"a file system without locks, the folder open to others", openToOthers, withoutLocks, "en", noLocksLine},
      {"a link where the lock file belongs, Qt's X platform named and no display answering", linkInPlace,
       xcbWithoutDisplay, "en", linkLine},
      // Last: the folders are gone after it.
      {"a file system without locks, in a home where Quillmoor never ran", neverUsed, withoutLocks, "en",
       noLocksLine},
  };
  for (const Case& c : cases) {
    c.plant();
    const std::map<std::string, std::string> before = everythingBelow(root_.path());
    ProgramEnvironment changes = c.changes;
    changes["LANGUAGE"] = c.language;
    changes["LC_ALL"] = std::string(c.language) + (std::string(c.language) == "ja" ? "_JP" : "_US") + ".UTF-8";
    std::unique_ptr<ProgramRun> run = start(environment(changes), {"quillmoor://auth?c=never-opened"});
    ASSERT_TRUE(run->started()) << c.name;
    waitFor([&] { return run->output->closed.load(); }, run->output);
    // A start that went on to its window would never end by itself.
    if (!run->output->closed.load()) {
      ADD_FAILURE() << c.name << ": still running\n" << lastLines(*run->output);
      ::kill(run->pid, SIGKILL);
    }
    const int status = run->reap();
    const std::map<std::string, std::string> after = everythingBelow(root_.path());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << ": " << status << "\n"
                                                               << run->output->text;
    EXPECT_TRUE(run->output->has(c.line)) << c.name << ":\n" << run->output->text;
    // Nothing opened, no error's own text, no abort of Qt's for want of a
    // display.
    for (const char* never : {"✅", "FileSystemException", "Qt platform plugin"}) {
      EXPECT_EQ(run->output->text.find(never), std::string::npos) << c.name << ": " << never << "\n"
                                                                  << run->output->text;
    }
    for (const auto& [path, facts] : before) {
      auto found = after.find(path);
      if (found == after.end()) {
        ADD_FAILURE() << c.name << ": gone " << path;
      } else if (found->second != facts) {
        ADD_FAILURE() << c.name << ": changed " << path;
      }
    }
    for (const auto& [path, facts] : after) {
      if (before.count(path) == 0) ADD_FAILURE() << c.name << ": made " << path;
    }
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/someone-elses-file")) << c.name;
  }
}

// A link socket that cannot be claimed (a file that is no socket in its
// place) costs only the links of later starts: the program says so and runs
// on, holding its profile, and a later start there is refused as any other.
TEST_F(QuillmoorProgram, AClaimOfTheLinkSocketThatFailsIsSaidAndKeepsTheProfileHeld) {
  const std::filesystem::path temporary = root_.path() + "/runtime/quillmoor";
  std::filesystem::create_directories(temporary);
  std::filesystem::permissions(temporary, std::filesystem::perms::owner_all);
  std::ofstream(temporary / "links.socket") << "not a socket";
  std::unique_ptr<ProgramRun> first = start(environment());
  ASSERT_TRUE(first->started());
  waitUntilStarted(*first);
  EXPECT_TRUE(first->running()) << first->output->text;
  EXPECT_TRUE(first->output->has("⚠️ Links from other starts cannot arrive: Bad state: Not a socket of this user: " +
                                 (temporary / "links.socket").string()))
      << first->output->text;

  std::unique_ptr<ProgramRun> second =
      start(environment({{"LANGUAGE", "en"}, {"LC_ALL", "en_US.UTF-8"}}), {"quillmoor://auth?c=later"});
  ASSERT_TRUE(second->started());
  waitFor([&] { return second->output->closed.load(); }, second->output);
  const int status = second->reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << second->output->text;
  EXPECT_NE(second->output->text.find("quillmoor: Another Quillmoor is already running"), std::string::npos)
      << second->output->text;
  EXPECT_TRUE(first->running()) << first->output->text;
  stopInOrder(*first);
}

// SIGTERM while the start has no root yet: the sealed store's file is a pipe
// that nobody writes, so the keychain never opens. The start ends there with
// status 0, as a quit asked for, and a line says who asked.
TEST_F(QuillmoorProgram, ASignalBeforeTheStartHasItsRootEndsItWithALineThatSaysWhoAsked) {
  // A link socket that cannot be claimed: the start says so, before it
  // opens the keychain and once its signals are heard.
  const std::filesystem::path temporary = root_.path() + "/runtime/quillmoor";
  std::filesystem::create_directories(temporary);
  std::filesystem::permissions(temporary, std::filesystem::perms::owner_all);
  std::ofstream(temporary / "links.socket") << "not a socket";
  const std::filesystem::path sealed = root_.path() + "/data/quillmoor/secure_storage.sealed";
  ASSERT_TRUE(std::filesystem::is_regular_file(sealed)) << sealed;
  std::filesystem::remove(sealed);
  ASSERT_EQ(::mkfifo(sealed.c_str(), 0600), 0) << std::strerror(errno);
  std::unique_ptr<ProgramRun> run = start(environment());
  ASSERT_TRUE(run->started());
  const std::string claimed = "⚠️ Links from other starts cannot arrive: Bad state: Not a socket of this user: " +
                              (temporary / "links.socket").string();
  waitFor([&] { return run->output->has(claimed) || run->output->closed.load(); }, run->output);
  ASSERT_TRUE(run->running()) << run->output->text;
  ASSERT_EQ(::kill(run->pid, SIGTERM), 0);
  waitFor([&] { return run->output->closed.load(); }, run->output);
  const int status = run->reap();
  EXPECT_TRUE(WIFEXITED(status)) << status << "\n" << run->output->text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << run->output->text;
  EXPECT_TRUE(run->output->has("Quit asked by SIGTERM before the start had finished: the start ends"))
      << run->output->text;
  EXPECT_EQ(run->output->text.find("✅ Config database opened"), std::string::npos) << run->output->text;
}

// The profile's lock goes with its holder however the holder ends: after
// SIGKILL, the next start runs as the first did and stops in order.
TEST_F(QuillmoorProgram, AProgramKilledOutrightLeavesItsProfileToTheNextStart) {
  {
    std::unique_ptr<ProgramRun> first = start(environment());
    ASSERT_TRUE(first->started());
    waitUntilStarted(*first);
    ASSERT_TRUE(first->running()) << lastLines(*first->output);
    ASSERT_EQ(::kill(first->pid, SIGKILL), 0);
    const int status = first->reap();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  std::unique_ptr<ProgramRun> next = start(environment());
  ASSERT_TRUE(next->started());
  waitUntilStarted(*next);
  EXPECT_TRUE(next->running()) << next->output->text;
  EXPECT_TRUE(next->output->has("✅ Config database opened")) << next->output->text;
  EXPECT_EQ(next->output->text.find("Another Quillmoor is already running"), std::string::npos) << next->output->text;
  stopInOrder(*next);
}

}  // namespace
}  // namespace qm
