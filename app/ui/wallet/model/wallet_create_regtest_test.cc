// The create-wallet screen once through the whole stack: the wallet facade
// starts the real wallet worker, which runs the real wallet library on the
// regression-test network over a wallet database in a temporary documents
// folder. The screen makes its own phrase and wallet id, as the program
// does; the test then reads what a person would rely on: the wallet in the
// wallet list, its phrase in the keychain under its id, and no line of the
// screen's, the facade's or the worker's log holding the phrase.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/error_text.h"
#include "app/l10n/locale.h"
#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/keychain_storage_impl.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/ui/wallet/model/wallet_create_model.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "platform/crypto/random.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/secret.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "testing/reserved_port.h"

namespace qm::ui {
namespace {

// On a loopback port this test program holds closed: the worker's
// transaction processor is never reached, and nothing outside the machine
// is either.
std::string createClosedArc() {
  return qm::testing::programRefusedUrl() + "/v1";
}

// The worker's log lines, written on its thread.
struct WorkerLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

class WalletCreateRegtestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every level, so a detail line holding the phrase would be seen.
    Logger::root().setLevel(Level::ALL);
    run(databases.openWalletDB("regtest"));
    app::BitcoinWalletService::Options options;
    options.keychain = &keychain;
    options.documentsDirectory = documents.path();
    app::worker::WalletIsolateOptions workerOptions;
    workerOptions.logWrite = [log = workerLog](const std::string& line) { log->add(line); };
    options.launcher = app::walletWorkerLauncher(app::worker::WalletIsolateCoordinator::workerEntry(workerOptions));
    options.residentMemory = [] { return std::int64_t{0}; };
    facade = app::BitcoinWalletService::create(std::move(options));
    app::NodeConfig node;
    node.networkType = "regtest";
    node.enableP2P = false;
    node.regtestNodes = {};
    node.networkSettings = {app::NetworkSettings{.network = "regtest", .arcBaseUrl = createClosedArc()}};
    run(facade->initialize(nullptr, "regtest", node));
  }

  void TearDown() override {
    if (facade && facade->isInitialized()) run(facade->shutdown());
    run(databases.closeAll());
    Logger::root().setLevel(Level::INFO);
  }

  template <class T>
  T run(const Future<T>& future) {
    return loop->runUntilComplete(future);
  }

  // The screen as the program makes it, over the facade, with the program's
  // own id maker (the id noted in `walletId`); what it shows is kept below,
  // its errors as the person reads them.
  std::unique_ptr<WalletCreateModel> screen() {
    WalletCreateModel::Deps deps;
    std::shared_ptr<app::BitcoinWalletService> wallet = facade;
    deps.wallet = [wallet] { return wallet; };
    deps.newWalletId = [this] { return walletId = crypto::uuidV4(); };
    deps.showBackupReminder = [this](BackupReminderRequest request) {
      reminders.push_back(std::move(request));
      return makeReadyFuture();
    };
    deps.close = [this](bool answer) { closedWith = answer; };
    deps.showError = [this](const std::exception_ptr& error, const std::string& lead) {
      errors.push_back(l10n::errorSentence(testing::formatsOf("en").words(), error, lead));
    };
    deps.formats = [] { return testing::formatsOf("en"); };
    deps.tour = &tour;
    return std::make_unique<WalletCreateModel>(app::WalletKind::everyday, std::move(deps), life.ref());
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 9, 0));
  // The loop waits in real time for the worker's thread instead of moving
  // its clock past the 60-second wait.
  EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
  app::ConsoleCapture console;
  LogCapture logs;
  std::shared_ptr<WorkerLog> workerLog = std::make_shared<WorkerLog>();
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  app::DbService databases{app::DbService::Options{[this] { return makeReadyFuture(std::string(documents.path())); }}};
  std::shared_ptr<app::BitcoinWalletService> facade;
  GuidedTour tour;
  Lifetime life;
  std::string walletId;
  std::vector<BackupReminderRequest> reminders;
  std::vector<std::string> errors;
  std::optional<bool> closedWith;
};

TEST_F(WalletCreateRegtestTest, TheCreatedWalletIsListedAndItsPhraseIsOnlyInTheKeychain) {
  std::unique_ptr<WalletCreateModel> model = screen();
  model->setNameText("  Savings ");
  run(model->createWallet());

  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(reminders.size(), 1u);
  EXPECT_FALSE(reminders[0].stillSettingUp) << "the worker answered within the wait";
  EXPECT_EQ(closedWith, std::optional<bool>(true));
  const std::string phrase(host::secretTextView(reminders[0].phrase));
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= phrase.size();) {
    const std::size_t space = std::min(phrase.find(' ', at), phrase.size());
    words.push_back(phrase.substr(at, space - at));
    at = space + 1;
  }
  ASSERT_EQ(words.size(), 12u) << "a 12-word phrase";

  // The wallet list as the screens read it from the wallet database: the
  // worker writes its read model on its own thread, so each miss lets the
  // worker answer one more query before reading again.
  std::optional<app::WalletInfo> listed;
  for (int attempt = 0; attempt < 20 && !listed; ++attempt) {
    app::WalletQueryService queries(databases.walletDb());
    for (const app::WalletInfo& w : run(queries.getAllWallets())) {
      if (w.walletId == walletId) listed = w;
    }
    if (listed) break;
    auto query =
        std::make_shared<const app::worker::GetWalletBalanceQuery>(app::worker::GetWalletBalanceKeys{walletId});
    const std::string id = query->messageId();
    run(facade->request<app::worker::QueryResponseEvent>(
        query, [id](const app::worker::QueryResponseEvent& e) { return e.queryId == id; }));
  }
  ASSERT_TRUE(listed) << "the created wallet is in the wallet list";
  EXPECT_EQ(listed->name, "Savings") << "sent trimmed";
  EXPECT_EQ(walletId.size(), 36u);

  // Its phrase, under its own id.
  app::KeychainStorageImpl keys = app::KeychainStorageImpl::withDefaults(keychain);
  const std::optional<crypto::SecretBytes> stored = run(keys.getMnemonic(listed->walletId));
  ASSERT_TRUE(stored) << "the phrase is in the keychain under " << listed->walletId;
  EXPECT_EQ(host::secretTextView(*stored), phrase);

  // No line holds the phrase, nor a run of its words.
  const std::string threeWords = words[3] + " " + words[4] + " " + words[5];
  std::vector<std::string> lines = console.lines();
  for (const std::string& line : logs.lines()) lines.push_back(line);
  for (const std::string& line : workerLog->copy()) lines.push_back(line);
  EXPECT_FALSE(workerLog->copy().empty()) << "the worker's own lines are read too";
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(phrase), std::string::npos) << line;
    EXPECT_EQ(line.find(threeWords), std::string::npos) << line;
  }
  bool sawCreated = false;
  for (const std::string& line : console.lines()) {
    if (line == "[CreateWalletScreen] \u2705 Wallet created successfully") sawCreated = true;
  }
  EXPECT_TRUE(sawCreated);
}

TEST_F(WalletCreateRegtestTest, AKeyWriteTheKeychainRefusesMakesNoWalletAndShowsNoPhrase) {
  // As the desktop's Secret Service answers once its collection was deleted
  // while the program ran: every write refused, reads going on.
  keychain.failOn("", host::InMemorySecureStorage::kSet,
                  "Object does not exist at path \u201c/org/freedesktop/secrets/collection/login\u201d");
  std::unique_ptr<WalletCreateModel> model = screen();
  model->setNameText("After");
  run(model->createWallet());

  // The person is told what failed, in the catalogue's words, and gets the
  // form back; no step of a wallet that was not made follows.
  EXPECT_EQ(errors, std::vector<std::string>{
                        "The wallet could not be created. This device's secure storage refused the request."});
  EXPECT_TRUE(reminders.empty()) << "no phrase of a wallet that is not there";
  EXPECT_EQ(closedWith, std::nullopt);
  EXPECT_FALSE(model->busy());
  EXPECT_EQ(model->nameText(), "After");
  bool sawCreated = false;
  bool sawFailure = false;
  for (const std::string& line : console.lines()) {
    sawCreated = sawCreated || line == "[CreateWalletScreen] \u2705 Wallet created successfully";
    sawFailure = sawFailure || (line.rfind("[CreateWalletScreen] \u274c Error creating wallet: ", 0) == 0 &&
                                line.find("Object does not exist at path") != std::string::npos);
  }
  EXPECT_FALSE(sawCreated);
  EXPECT_TRUE(sawFailure) << "the refusal's own text stays in the log";

  // Nothing of it is listed, and no key of it was kept.
  app::WalletQueryService queries(databases.walletDb());
  for (const app::WalletInfo& w : run(queries.getAllWallets())) EXPECT_NE(w.walletId, walletId);
  const std::vector<std::string> names = run(keychain.listKeys(""));
  for (const std::string& name : names) EXPECT_EQ(name.find(walletId), std::string::npos) << name;
}

}  // namespace
}  // namespace qm::ui
