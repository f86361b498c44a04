#pragma once

// The rig of the tests that run the real wallet worker end to end: the wallet
// facade starts the real worker, which runs the real wallet library on the
// regression-test network over a wallet database in a temporary documents
// folder, with the loopback transaction processor as its ARC service and a
// regtest chain for blocks, headers and proofs. The test plays the
// user-interface side on a virtual loop that waits in real time for the
// worker's thread.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/secret.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/logger.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/worker/worker.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "testing/regtest_worker_headers.h"
#include "wallet/model/beef.h"

namespace qm::app::testing {

class RegtestWalletRig {
 public:
  // Four blocks mined, the wallet database open, the facade started on
  // regtest with the loopback processor. Its keys are kept in `keychain`, or
  // in `keychainInstead` (which must outlive the rig) when given.
  explicit RegtestWalletRig(host::SecureStorage* keychainInstead = nullptr)
      : keys_(keychainInstead != nullptr ? keychainInstead : &keychain) {
    chain.mineBlocks(4);
    run(databases.openWalletDB("regtest"));
    startFacade();
  }

  ~RegtestWalletRig() {
    if (facade && facade->isInitialized()) run(facade->shutdown());
    run(databases.closeAll());
  }

  RegtestWalletRig(const RegtestWalletRig&) = delete;
  RegtestWalletRig& operator=(const RegtestWalletRig&) = delete;

  // The program started again over the same documents and keys: a new
  // facade and a new worker, which knows only what they hold.
  void restartFacade() {
    if (facade && facade->isInitialized()) run(facade->shutdown());
    facade.reset();
    workerThread = nullptr;
    startFacade();
  }

  void startFacade() {
    BitcoinWalletService::Options options;
    options.keychain = keys_;
    options.documentsDirectory = documents.path();
    worker::WalletIsolateOptions workerOptions;
    workerOptions.logWrite = [](const std::string&) {};
    options.launcher = walletWorkerLauncher(worker::WalletIsolateCoordinator::workerEntry(workerOptions),
                                            [this](Worker& started) { workerThread = &started; });
    options.residentMemory = [] { return std::int64_t{0}; };
    facade = BitcoinWalletService::create(std::move(options));
    NodeConfig node;
    node.networkType = "regtest";
    node.enableP2P = false;
    node.regtestNodes = {};
    node.networkSettings = {NetworkSettings{.network = "regtest", .arcBaseUrl = arc.baseUrl()}};
    run(facade->initialize(nullptr, "regtest", node));
  }

  template <class T>
  T run(const Future<T>& future) {
    return loop->runUntilComplete(future);
  }

  // Hands the chain's headers from `from` to the tip to the worker.
  void storeHeaders(std::int64_t from) {
    auto storing = std::make_shared<const worker::StoreBlockHeadersCommand>(
        worker::StoreBlockHeadersKeys{.headers = qm::testing::regtestWorkerHeaders(chain, from), .source = "app"});
    auto stored = run(facade->request<worker::BlockHeadersStoredEvent>(
        storing, [](const worker::BlockHeadersStoredEvent&) { return true; }));
    ASSERT_TRUE(stored->success) << stored->error.value_or("");
    ASSERT_EQ(stored->endHeight, chain.tipHeight());
  }

  // A wallet of its own phrase; its root address (empty on failure).
  std::string createWallet(const std::string& walletId, const std::string& name, const char* phrase) {
    auto creating = std::make_shared<const worker::CreateWalletCommand>(worker::CreateWalletKeys{
        .walletId = walletId, .walletName = name, .mnemonic = crypto::SecretBytes(crypto::textBytes(phrase))});
    auto created = run(facade->request<worker::WalletCreatedEvent>(
        creating, [walletId](const worker::WalletCreatedEvent& e) { return e.walletId == walletId; }));
    EXPECT_TRUE(created->success) << created->error.value_or("");
    return created->success ? created->rootAddress : std::string();
  }

  // Pays `sats` of the chain's first coinbase to `address` in a mined block,
  // hands the headers to the worker and the package to the wallet; the
  // funding transaction.
  bsv::Transaction fund(const std::string& walletId, const std::string& address, std::int64_t sats) {
    const bsv::Transaction funding =
        chain.spend({chain.coinbaseCoin(1)}, qm::testing::RegtestChain::key(1),
                    {bsv::TxOutput{static_cast<std::uint64_t>(sats), bsv::Address::fromString(address).lockingScript()}});
    chain.mine();
    storeHeaders(0);
    auto validating = std::make_shared<const worker::ValidateBEEFCommand>(worker::ValidateBEEFCommandKeys{
        .walletId = walletId, .beefBytesBase64 = base64Encode(chain.beef(funding).serialize())});
    const std::string txid = funding.txid();
    auto funded = run(facade->request<worker::BEEFValidationResultEvent>(
        validating, [txid](const worker::BEEFValidationResultEvent& e) { return e.txid == txid; }));
    EXPECT_TRUE(funded->valid) << funded->error.value_or("");
    return funding;
  }

  // Has the transaction processor report the mined transaction with its
  // proof, gives the worker the new headers, and moves the worker's clock on
  // (it polls the processor on its own clock) until the wallet announces the
  // confirmation.
  void confirm(const std::string& txid, std::int64_t headersFrom) {
    ASSERT_TRUE(chain.minedHeight(txid).has_value()) << txid;
    arc.script(txid, {qm::testing::ArcScriptedAnswer::mined(chain, txid)});
    ASSERT_NO_FATAL_FAILURE(storeHeaders(headersFrom));
    std::optional<std::int64_t> confirmedAt;
    StreamSubscription<worker::WalletMessagePtr> heard =
        facade->eventStream().listen([&confirmedAt, txid](const worker::WalletMessagePtr& m) {
          auto confirmed = std::dynamic_pointer_cast<const worker::TransactionConfirmedEvent>(m);
          if (confirmed && confirmed->txid == txid) confirmedAt = confirmed->blockHeight;
        });
    ASSERT_NE(workerThread, nullptr);
    for (int step = 0; step < 40 && !confirmedAt; ++step) run(workerThread->advance(Duration::seconds(30)));
    EXPECT_EQ(confirmedAt, chain.minedHeight(txid)) << "the confirmation of " << txid;
  }

  // The transaction as the wallet keeps it (the subject of its package).
  bsv::Transaction walletTransaction(const std::string& walletId, const std::string& txid) {
    const std::string beefHex = run(facade->transactionBeef(walletId, txid));
    const wallet::BEEF package = wallet::BEEF::parse(hexDecode(beefHex));
    return bsv::Transaction::parse(package.transactions.back());
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 6, 1, 10, 0));
  // The test's loop waits in real time for the worker thread instead of
  // moving its clock past it.
  EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
  LogCapture quiet;
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  DbService databases{DbService::Options{[this] { return makeReadyFuture(std::string(documents.path())); }}};
  qm::testing::FakeArcServer arc;
  qm::testing::RegtestChain chain;
  std::shared_ptr<BitcoinWalletService> facade;
  // The running wallet worker, whose virtual clock the test moves.
  Worker* workerThread = nullptr;

 private:
  host::SecureStorage* keys_;
};

}  // namespace qm::app::testing
