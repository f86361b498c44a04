// The block explorer's host reaches the wallet worker in its start message,
// as the program gives it the build's: the wallet facade over the real
// wallet worker and library on the test network, started on a stand-in
// explorer (the loopback explorer, which alone knows the chain the test
// makes). An import that looks its history up at once, and one made offline
// and resumed when the network answers, find their payments there with
// every lookup answered: a lookup sent anywhere else would find no history
// or fail its transaction.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_state_test_support.h"
#include "app/services/real_worker_facade_test_support.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/logger.h"
#include "platform/worker/worker.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"

namespace qm::app {
namespace {

using qm::testing::ExplorerRequest;
using qm::testing::ExplorerRoute;
using qm::testing::RegtestChain;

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

  void start() {
    facade = testing::facadeOverRealWorker(keychain, documents.path(), explorer.baseUrl(), workerLines,
                                           [this](Worker& started) { runningWorker = &started; });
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
  // its proof.
  void expectFoundAtTheStandIn(const std::shared_ptr<const worker::WalletImportCompletedEvent>& end, std::uint32_t key,
                               const std::string& txid) {
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->success) << end->error.value_or("");
    EXPECT_EQ(end->transactionCount, 1);
    EXPECT_EQ(end->transactionsFailed, 0);
    const std::string address = RegtestChain::key(key).address.toString();
    EXPECT_FALSE(requestsNaming("/address/" + address + "/").empty()) << address;
    bool raw = false;
    bool proof = false;
    for (const ExplorerRequest& r : requestsNaming("/tx/" + txid + "/")) {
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
    EXPECT_TRUE(runUntil([&] { return future.isCompleted(); }));
    return future.get();
  }
  // Runs until `done` holds, the worker's thread answering in real time;
  // after each tenth of a second of that the worker's clock moves on by a
  // quarter of a second, so what waits on it (its explorer client's pacing
  // of requests) goes on. Gives up after a minute of real time.
  bool runUntil(const std::function<bool()>& done) {
    return testing::runUntilInRealTimeMovingWorker(*loop, runningWorker, done);
  }

  // The longest real time the loop waits for the worker before it looks at
  // what it runs until again.
  static constexpr Duration kQuiet = Duration::milliseconds(50);
  static constexpr std::uint32_t kAtOnce = 91;
  static constexpr std::uint32_t kResumed = 92;

  std::unique_ptr<EventLoop> loop = std::make_unique<EventLoop>(EventLoop::Options{
      .virtualClock = true, .virtualStart = DateTime::utc(2026, 3, 2, 9, 0), .externalWaitLimit = kQuiet});
  EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
  LogCapture logs;
  std::shared_ptr<testing::WorkerLines> workerLines = std::make_shared<testing::WorkerLines>();
  RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer{chain};
  std::vector<std::string> funding;
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  std::shared_ptr<FixedNetworkState> network = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
  std::shared_ptr<BitcoinWalletService> facade;
  // The running worker, kept by the facade's bridge.
  Worker* runningWorker = nullptr;
  std::vector<std::shared_ptr<const worker::WalletImportCompletedEvent>> completions;
  StreamSubscription<worker::WalletMessagePtr> heard;
};

TEST_F(WorkerExplorerHostTest, AnImportAndAResumeAskOnlyTheExplorerTheWorkerWasStartedWith) {
  start();

  // Offline: the wallet is made and owes its history; nothing of it is
  // asked (the network's own check asks the explorer its light question).
  const std::string resumed = facade->startWalletImport(20, {}, "Resumed", wifOf(kResumed), std::nullopt, true);
  ASSERT_TRUE(runUntil([&] { return completionsOf(resumed).size() == 1; }));
  EXPECT_TRUE(facade->historyOwed(resumed));
  for (const ExplorerRequest& r : explorer.requests()) EXPECT_EQ(r.route, ExplorerRoute::chainInfo) << r.target;

  // The network answers: the owed history is looked up at the stand-in.
  network->set(FixedNetworkState::answering());
  ASSERT_TRUE(runUntil([&] { return completionsOf(resumed).size() == 2 && !facade->isImportPending(resumed); }));
  expectFoundAtTheStandIn(completionsOf(resumed).back(), kResumed, funding[1]);

  // An import while the network answers looks its history up at once, there
  // too.
  const std::string atOnce = facade->startWalletImport(20, {}, "At once", wifOf(kAtOnce), std::nullopt, false);
  ASSERT_TRUE(runUntil([&] { return completionsOf(atOnce).size() == 1 && !facade->isImportPending(atOnce); }));
  expectFoundAtTheStandIn(completionsOf(atOnce).back(), kAtOnce, funding[0]);

  // Every lookup came below the test network's root of the host given.
  for (const ExplorerRequest& r : explorer.requests()) EXPECT_EQ(r.network, "test") << r.target;
}

// A failed lookup crosses from the worker to the facade as what the explorer
// did, and the screens' text follows: an answer 500 and rate limits to the
// worker's last retry are answers with an error; connections the explorer
// closed without answering, try after try, are an explorer not reached.
// Each case imports a key of its own (one address, one lookup), whose
// attempts take exactly its scripted answers.
TEST_F(WorkerExplorerHostTest, AFailedLookupReachesTheFacadeAsWhatTheExplorerDid) {
  network->set(FixedNetworkState::answering());
  start();
  const l10n::Catalogue en = l10n::lookupCatalogue(l10n::Locale::parse("en"));
  const l10n::AppLocalizations t(en);
  using qm::testing::ExplorerAnswer;
  const ExplorerAnswer limited = ExplorerAnswer::of(429, "Too Many Requests");
  const ExplorerAnswer dropped = ExplorerAnswer::dropped();
  struct Case {
    const char* name;
    std::uint32_t key;
    std::vector<ExplorerAnswer> answers;
    ErrorCode code;
    std::string text;
  };
  const Case cases[] = {
      {"an answer 500", 93, {ExplorerAnswer::of(500)}, ErrorCode::chainServiceAnsweredError,
       t.errorChainServiceAnsweredError()},
      {"429 to the last retry", 94, {limited, limited, limited, limited}, ErrorCode::chainServiceAnsweredError,
       t.errorChainServiceAnsweredError()},
      {"closed without an answer, try after try", 95, {dropped, dropped, dropped, dropped},
       ErrorCode::chainServiceUnreachable, t.errorChainServiceUnreachable()},
  };
  for (const Case& c : cases) {
    explorer.script(ExplorerRoute::history, c.answers);
    const std::size_t asked = explorer.count(ExplorerRoute::history);
    const std::string id = facade->startWalletImport(20, {}, c.name, wifOf(c.key), std::nullopt, false);
    ASSERT_TRUE(runUntil([&] { return !completionsOf(id).empty() && facade->importRetry(id).has_value(); }))
        << c.name;
    EXPECT_EQ(explorer.count(ExplorerRoute::history) - asked, c.answers.size())
        << c.name << ": the attempts took every scripted answer and no other";
    const auto end = completionsOf(id).back();
    EXPECT_FALSE(end->success) << c.name;
    EXPECT_EQ(end->errorCode, std::optional<ErrorCode>(c.code)) << c.name << ": " << end->error.value_or("");
    const std::optional<BitcoinWalletService::ImportRetryState> retry = facade->importRetry(id);
    ASSERT_TRUE(retry.has_value()) << c.name;
    ASSERT_TRUE(retry->lastErrorCode.has_value()) << c.name;
    EXPECT_EQ(l10n::codeText(en, *retry->lastErrorCode), c.text) << c.name;
  }
}

}  // namespace
}  // namespace qm::app
