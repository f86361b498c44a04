// The program itself, as a person starts it: the quillmoor binary under Qt's
// offscreen platform, on temporary XDG folders with no Secret Service
// reachable (so the keychain is the sealed file), an identity already in that
// keychain and a stored regression-test configuration whose node list points
// at a loopback Bitcoin node. It prints the start-up lines to the last one;
// a second start hands its link to it and ends; on SIGTERM it shuts down in
// order and exits with status 0; no line holds the recovery phrase.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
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

namespace qm {
namespace host {
// The program under test, defined by the build (qm_path_constants).
extern const char* const kProgram;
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

TEST(QuillmoorProgram, StartsOverTheSealedKeychainAndStopsOnSigtermWithStatusZero) {
  // A build that does not offer the regression-test network opens "main"
  // instead, whose node list is the public seeds: never started here.
  if (app::NetworkPolicy::build().availableNetworks().count("regtest") == 0) {
    GTEST_SKIP() << "the program is built without the regression-test network (QM_OFFERED_NETWORKS)";
  }
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir root;
  const std::map<std::string, std::string> env = {
      {"HOME", root.path()},
      {"XDG_DATA_HOME", root.path() + "/data"},
      {"XDG_CONFIG_HOME", root.path() + "/config"},
      {"XDG_DOCUMENTS_DIR", root.path() + "/documents"},
      {"XDG_RUNTIME_DIR", root.path() + "/runtime"},
  };
  std::filesystem::create_directories(root.path() + "/runtime");
  std::filesystem::permissions(root.path() + "/runtime", std::filesystem::perms::owner_all);
  auto lookup = [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  std::unique_ptr<testing::FakeBitcoinNode> node = testing::FakeBitcoinNode::start(node::BitcoinNetwork::regtest);

  // The keychain the program will find: the sealed file, with an identity.
  const host::Folders folders = host::Folders::open({}, lookup);
  std::string identityKey;
  {
    host::DesktopSecureStorageOptions options;
    options.probe = [] { return makeReadyFuture(std::optional<std::string>("no Secret Service in this test")); };
    EventLoop::ExternalWork hold = loop->beginExternalWork();
    host::DesktopSecureStorage opened = loop->runUntilComplete(host::openDesktopSecureStorage(folders, options, lookup));
    ASSERT_EQ(opened.kind, host::DesktopSecureStorageKind::sealedFile);
    app::SecureStorageService service(*opened.storage);
    app::IdentityAccountManager identities(service);
    auto made = loop->runUntilComplete(
        identities.createIdentityAccount(crypto::SecretBytes(crypto::textBytes(kPhrase)), true));
    identityKey = made->publicKey();
  }
  // The stored configuration: regression-test network, the loopback node.
  {
    app::DbService databases(
        app::DbService::Options{[dir = folders.documents().string()] { return makeReadyFuture(dir); }});
    EventLoop::ExternalWork hold = loop->beginExternalWork();
    std::shared_ptr<db::Database> config = loop->runUntilComplete(databases.openConfigDB());
    app::NodeConfig record;
    record.networkType = "regtest";
    record.regtestNodes = {node->host() + ":" + std::to_string(node->port())};
    record.networkSettings = {app::NetworkSettings{.network = "regtest", .arcBaseUrl = "http://127.0.0.1:9/v1"}};
    app::nodeConfigs(*config).put(record);
    // The peer-to-peer side: no bootstrap peers, no circuit relays, and a
    // relay server on a loopback port where nothing listens.
    app::P2PSettings p2p;
    p2p.bootstrapPeers = {};
    p2p.relayServers = {};
    p2p.enableDHT = false;
    p2p.enableAutoNAT = false;
    p2p.bellwakeServerPeerIds = {
        p2p::PeerId::fromEd25519PublicKey(hexDecode("13971d98bfd539b3bde392780a350233ccab545bdbd9251969ed57493d9358e4"))
            .toText()};
    p2p.bellwakeServerAddresses = {"/ip4/127.0.0.1/tcp/9"};
    p2p.bellwakeServerPriorities = {100};
    app::p2PSettings(*config).put(p2p);
    loop->runUntilComplete(databases.closeAll());
  }

  // The program.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execl(host::kProgram, host::kProgram, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  auto output = std::make_shared<ChildOutput>();
  // Waits for the child's output while the loop (and the loopback node on
  // it) runs; a loop that cannot wait any longer ends the wait.
  auto waitFor = [&](const std::function<bool()>& done) {
    EventLoop::ExternalWork hold = loop->beginExternalWork();
    try {
      loop->runUntil(done, Duration::minutes(2));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "waiting for the program: " << e.what() << "\n" << output->text;
    }
  };
  // Each chunk wakes the loop, which then looks at the output again.
  std::thread reader([fd = out[0], output, handle = loop->handle()] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      {
        std::lock_guard lock(output->mutex);
        output->text.append(buffer, static_cast<std::size_t>(n));
      }
      handle.post([] {});
    }
    output->closed = true;
    handle.post([] {});
    ::close(fd);
  });

  // The loopback node answers on this loop while the program starts.
  const std::string last = "✅ ViruDuz ready";
  waitFor([&] {
    return output->has(last) || output->has("⚠️  Peer sessions skipped: P2P system not started") ||
           output->closed.load();
  });
  const std::vector<std::string> expectedInOrder = {
      "[Startup] Using existing identity for isolate seed.",
      "✅ Config database opened",
      "✅ Wallet database opened for network: regtest",
      "✅ Identity database opened for " + identityKey.substr(0, 8) + "...",
      "✅ S&F Inbox Service initialized",
      "✅ Notification Service initialized",
      "💰 Initializing Bitcoin wallet infrastructure...",
      "✅ Bitcoin wallet infrastructure ready (booting in background)",
      "🔗 Initializing P2P networking...",
      "✅ P2P system ready (running in isolate)",
      "✅ Presence tracking started",
      "✅ P2P coordinator connected to wallet service",
      "💸 Initializing P2P SPV payment service...",
      last,
  };
  {
    const std::vector<std::string> lines = output->lines();
    std::size_t at = 0;
    for (const std::string& line : lines) {
      if (at < expectedInOrder.size() && line == expectedInOrder[at]) ++at;
    }
    EXPECT_EQ(at, expectedInOrder.size()) << "missing: " << (at < expectedInOrder.size() ? expectedInOrder[at] : "")
                                          << "\n" << output->text;
  }

  // A second start with a link: it hands the link to the running program
  // over the link socket and ends with status 0; the running one routes it.
  {
    int secondOut[2];
    ASSERT_EQ(::pipe2(secondOut, O_CLOEXEC), 0);
    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
      ::dup2(secondOut[1], 1);
      ::dup2(secondOut[1], 2);
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::unsetenv("DISPLAY");
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::execl(host::kProgram, host::kProgram, "quillmoor://auth?c=handed-over", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(secondOut[1]);
    auto secondOutput = std::make_shared<ChildOutput>();
    std::thread secondReader([fd = secondOut[0], secondOutput, handle = loop->handle()] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(secondOutput->mutex);
        secondOutput->text.append(buffer, static_cast<std::size_t>(n));
      }
      secondOutput->closed = true;
      handle.post([] {});
      ::close(fd);
    });
    const std::string routed = "🔗 Deep link received: quillmoor://auth?c=handed-over";
    waitFor([&] { return (secondOutput->closed.load() && output->has(routed)) || output->closed.load(); });
    int secondStatus = -1;
    ASSERT_EQ(::waitpid(second, &secondStatus, 0), second);
    secondReader.join();
    EXPECT_TRUE(WIFEXITED(secondStatus)) << secondStatus;
    EXPECT_EQ(WEXITSTATUS(secondStatus), 0) << secondOutput->text;
    EXPECT_TRUE(output->has(routed)) << output->text;
    // The second start opened nothing of its own.
    EXPECT_EQ(secondOutput->text.find("✅ Config database opened"), std::string::npos) << secondOutput->text;
  }

  // The wallet worker boots in the background: the last start-up line does
  // not wait for it to reach the node, so the stop waits until it has (or
  // until the program has ended).
  waitFor([&] { return node->connectionsAccepted() >= 1 || output->closed.load(); });
  ::kill(child, SIGTERM);
  waitFor([&] { return output->closed.load(); });
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  reader.join();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output->text;
  EXPECT_TRUE(output->has("DbService: All Db instances closed")) << output->text;
  EXPECT_EQ(output->text.find("legal winner"), std::string::npos) << "no line holds the phrase";
  // The wallet worker reached the loopback node.
  EXPECT_GE(node->connectionsAccepted(), 1u);
}

}  // namespace
}  // namespace qm
