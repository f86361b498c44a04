// The block explorer's host reaches the wallet worker in its start message,
// as the program gives it the build's: the wallet facade over the real
// wallet worker and library on the test network, started on a stand-in
// explorer (a name only the test's resolver knows, answered by the loopback
// explorer). An import that looks its history up at once, and one made
// offline and resumed when the network answers, find their coins at the
// stand-in; the worker's HTTP clients look no other name up.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_state_test_support.h"
#include "app/services/real_worker_facade_test_support.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/logger.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"

namespace qm::app {
namespace {

using qm::testing::ExplorerRequest;
using qm::testing::ExplorerRoute;
using qm::testing::RegtestChain;

constexpr const char* kStandInName = "explorer.stand-in.test";
// Where the transaction processor and the header service are (a closed
// loopback port), which the worker may also open.
constexpr const char* kClosedAddress = "127.0.0.1";

class WorkerExplorerHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chain.mineBlocks(3);
    for (std::uint32_t key : {kAtOnce, kResumed}) {
      const bsv::Transaction paid = chain.spend({chain.coinbaseCoin(static_cast<std::int64_t>(funding.size()) + 1)},
                                                RegtestChain::key(1),
                                                {bsv::TxOutput{25000, RegtestChain::key(key).lockingScript()}});
      funding.push_back(paid.txid());
    }
    chain.mine();
  }
  void TearDown() override {
    heard.cancel();
    if (facade && facade->isInitialized()) run(facade->shutdown());
  }

  // The stand-in's host: its name at the loopback explorer's port.
  std::string standInHost() const {
    const std::string loopback = explorer.baseUrl();
    return "http://" + std::string(kStandInName) + loopback.substr(loopback.rfind(':'));
  }

  void start() {
    facade = testing::facadeOverRealWorker(keychain, documents.path(), standInHost(), workerLines, resolver);
    facade->setNetworkState(network);
    heard = facade->eventStream().listen([this](const worker::WalletMessagePtr& m) {
      if (auto c = std::dynamic_pointer_cast<const worker::WalletImportCompletedEvent>(m)) completions.push_back(c);
    });
    run(facade->initialize(nullptr, "test", testing::closedTestNetwork()));
  }

  std::vector<std::shared_ptr<const worker::WalletImportCompletedEvent>> completionsOf(const std::string& id) const {
    std::vector<std::shared_ptr<const worker::WalletImportCompletedEvent>> out;
    for (const auto& c : completions) {
      if (c->walletId == id) out.push_back(c);
    }
    return out;
  }

  // The explorer's requests whose path names `part`.
  std::vector<ExplorerRequest> requestsNaming(const std::string& part) const {
    std::vector<ExplorerRequest> out;
    for (const ExplorerRequest& r : explorer.requests()) {
      if (r.path.find(part) != std::string::npos) out.push_back(r);
    }
    return out;
  }

  // The wallet of `key` found its one payment with every lookup answered at
  // the stand-in: its history (of its address), the payment's raw form and
  // its proof, each below the test network's root.
  void expectFoundAtTheStandIn(const std::shared_ptr<const worker::WalletImportCompletedEvent>& end, std::uint32_t key,
                               const std::string& txid) {
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->success) << end->error.value_or("");
    EXPECT_EQ(end->transactionCount, 1);
    EXPECT_EQ(end->transactionsFailed, 0);
    const std::string address = RegtestChain::key(key).address.toString();
    const std::vector<ExplorerRequest> history = requestsNaming("/address/" + address + "/");
    const std::vector<ExplorerRequest> payment = requestsNaming("/tx/" + txid + "/");
    EXPECT_FALSE(history.empty()) << address;
    bool raw = false;
    bool proof = false;
    for (const ExplorerRequest& r : payment) {
      raw = raw || r.route == ExplorerRoute::rawTx;
      proof = proof || r.route == ExplorerRoute::proof;
    }
    EXPECT_TRUE(raw) << txid;
    EXPECT_TRUE(proof) << txid;
  }

  static crypto::SecretBytes wifOf(std::uint32_t key) {
    return host::secretText(bsv::toWif(RegtestChain::key(key).privateKey, bsv::Network::testnet, true));
  }

  template <class T>
  T run(const Future<T>& future) {
    return loop->runUntilComplete(future);
  }
  bool runUntil(const std::function<bool()>& done) { return testing::runUntilInRealTime(*loop, done); }

  static constexpr std::uint32_t kAtOnce = 91;
  static constexpr std::uint32_t kResumed = 92;

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 9, 0));
  EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
  LogCapture logs;
  std::shared_ptr<testing::WorkerLines> workerLines = std::make_shared<testing::WorkerLines>();
  RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer{chain};
  std::vector<std::string> funding;
  std::shared_ptr<testing::RecordingResolver> resolver =
      std::make_shared<testing::RecordingResolver>(std::map<std::string, std::string>{{kStandInName, "127.0.0.1"}});
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  std::shared_ptr<FixedNetworkState> network = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
  std::shared_ptr<BitcoinWalletService> facade;
  std::vector<std::shared_ptr<const worker::WalletImportCompletedEvent>> completions;
  StreamSubscription<worker::WalletMessagePtr> heard;
};

TEST_F(WorkerExplorerHostTest, AnImportAndAResumeAskOnlyTheExplorerTheWorkerWasStartedWith) {
  start();

  // Offline: the wallet is made and owes its history; nothing is asked.
  const std::string resumed = facade->startWalletImport(20, {}, "Resumed", wifOf(kResumed), std::nullopt, true);
  ASSERT_TRUE(runUntil([&] { return completionsOf(resumed).size() == 1; }));
  EXPECT_TRUE(facade->historyOwed(resumed));
  EXPECT_TRUE(explorer.requests().empty());

  // The network answers: the owed history is looked up at the stand-in.
  network->set(FixedNetworkState::answering());
  ASSERT_TRUE(runUntil([&] { return completionsOf(resumed).size() == 2 && !facade->isImportPending(resumed); }));
  expectFoundAtTheStandIn(completionsOf(resumed).back(), kResumed, funding[1]);

  // An import while the network answers looks its history up at once, there
  // too.
  const std::string atOnce = facade->startWalletImport(20, {}, "At once", wifOf(kAtOnce), std::nullopt, false);
  ASSERT_TRUE(runUntil([&] { return completionsOf(atOnce).size() == 1 && !facade->isImportPending(atOnce); }));
  expectFoundAtTheStandIn(completionsOf(atOnce).back(), kAtOnce, funding[0]);

  // Every lookup was of the test network's root at the stand-in, and the
  // worker looked no other name up than the stand-in's (and the closed
  // loopback address of the services it was given).
  for (const ExplorerRequest& r : explorer.requests()) EXPECT_EQ(r.network, "test") << r.target;
  const std::set<std::string> asked = resolver->asked();
  EXPECT_TRUE(asked.contains(kStandInName));
  for (const std::string& name : asked) {
    EXPECT_TRUE(name == kStandInName || name == kClosedAddress) << "the worker looked up " << name;
  }
}

}  // namespace
}  // namespace qm::app
