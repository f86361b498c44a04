// From a backup to a fresh device, end to end with the real wallet library
// on the regression-test network: a device with two funded wallets, a paid
// invoice, contacts, a received payment and a block list makes a backup; a
// fresh data folder with an empty keychain stages it, the start-up applies
// it, and a wallet library started over the restored database shows the same
// wallets, coins, transactions and balances, and pays again. The loopback
// transaction processor and the regtest chain stand in for the network.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/blocked_entry.h"
#include "app/models/contact.h"
#include "app/models/db_schemas.h"
#include "app/models/payment_received.h"
#include "app/services/backup_cipher.h"
#include "app/services/pending_restore.h"
#include "app/services/wallet_backup_service.h"
#include "app/services/wallet_restore_service.h"
#include "platform/host/preferences.h"
#include "platform/value/hex.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/store_headers_test_support.h"
#include "wallet/actors/vad_uzored_actor_system_test_support.h"
#include "wallet/core/wallet_aggregate_test_support.h"
#include "wallet/model/beef.h"
#include "wallet/storage/read_model_storage.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;
namespace coordinator = wallet::coordinator;
using qm::testing::ArcScriptedAnswer;
using qm::testing::RegtestChain;
using wallet::VadUzoredActorSystem;
using wallet::VadUzoredActorSystemTestPeer;

constexpr const char* kFreshIdentityPhrase =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
constexpr const char* kFreshWrongPhrase = "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong";
constexpr const char* kFreshPayeePhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::string kFreshIdentity(64, 'd');
const std::string kFreshPayer = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kFreshPayee = "bbbbbbbb-0000-4000-8000-000000000002";

class BackupToFreshDeviceTest : public wallet::testing::RootTest {
 protected:
  fs::path root() const { return fs::path(dir.path()); }

  VadUzoredActorSystem& start() {
    wallet::VadUzoredOptions options = rootOptions();
    options.arcConfig = wallet::ArcServiceConfig::custom(arc.baseUrl());
    VadUzoredActorSystem& system = newRoot();
    Future<void> starting = system.initialize(std::move(options));
    idle();
    listening.reset();
    published.clear();
    if (system.coordinatorEvents()) {
      listening.emplace(system.coordinatorEvents()->listen(
          [this](const coordinator::CoordinatorEventPtr& e) { published.push_back(e); }));
    }
    run(starting);
    return system;
  }

  template <class R>
  std::shared_ptr<const R> ask(VadUzoredActorSystem& system, coordinator::CoordinatorRequestPtr request) {
    Future<std::shared_ptr<const R>> asking = system.coordinator()->ask<R>(std::move(request), Duration::seconds(300));
    try {
      return run(asking);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "no reply: " << errorText(e);
      return nullptr;
    }
  }

  std::string createWallet(VadUzoredActorSystem& system, const std::string& walletId, const char* phrase) {
    auto created = ask<coordinator::WalletCreatedEvent>(
        system, std::make_shared<coordinator::CreateWalletCommand>(coordinator::CreateWalletCommandFields{
                    .walletId = walletId,
                    .walletName = "Wallet " + walletId.substr(0, 8),
                    .mnemonic = wallet::testing::secret(phrase),
                    .walletMetadata = ValueMap(Value::map({{"network", Value("regtest")}}).asMap())}));
    EXPECT_TRUE(created && created->success) << (created ? created->error.value_or("") : "");
    return created ? created->rootAddress : "";
  }

  void storeHeaders(VadUzoredActorSystem& system, std::int64_t from) {
    const std::vector<ValueMap> maps = wallet::testing::storeHeadersMapsOf(chain, from);
    auto stored = ask<coordinator::BlockHeadersStoredEvent>(
        system, std::make_shared<coordinator::StoreHeadersCommand>(
                    coordinator::StoreHeadersCommandFields{.headers = maps, .source = "app"}));
    ASSERT_TRUE(stored && stored->success) << (stored ? stored->error.value_or("") : "");
  }

  std::shared_ptr<const coordinator::BEEFValidationResultEvent> validate(
      VadUzoredActorSystem& system, const std::string& walletId, const Bytes& beef,
      std::optional<std::string> invoiceId = std::nullopt) {
    return ask<coordinator::BEEFValidationResultEvent>(
        system, std::make_shared<coordinator::ValidateBEEFCommand>(coordinator::ValidateBEEFCommandFields{
                    .walletId = walletId, .beef = hexEncode(beef), .invoiceId = std::move(invoiceId)}));
  }

  struct Paid {
    std::string invoiceId;
    std::string txid;
    Bytes beef;
  };
  // The payee's invoice, paid by the payer; the payee takes the package.
  Paid payInvoice(VadUzoredActorSystem& system, std::int64_t amount) {
    auto invoice = ask<coordinator::InvoiceCreatedEvent>(
        system, std::make_shared<coordinator::CreateInvoiceCommand>(
                    coordinator::CreateInvoiceCommandFields{.walletId = kFreshPayee, .amount = BigInt(amount)}));
    EXPECT_TRUE(invoice && invoice->success) << (invoice ? invoice->error.value_or("") : "");
    if (!invoice) return {};
    auto ready = ask<coordinator::PaymentReadyEvent>(
        system, std::make_shared<coordinator::PayInvoiceCommand>(coordinator::PayInvoiceCommandFields{
                    .walletId = kFreshPayer,
                    .invoiceId = invoice->invoiceId,
                    .addresses = invoice->addresses,
                    .amount = BigInt(amount)}));
    EXPECT_TRUE(ready && ready->success) << (ready ? ready->error.value_or("") : "");
    if (!ready) return {};
    auto received = validate(system, kFreshPayee, ready->beef, invoice->invoiceId);
    EXPECT_TRUE(received && received->valid) << (received ? received->error.value_or("") : "");
    return Paid{invoice->invoiceId, ready->txid, ready->beef};
  }

  template <class E>
  std::vector<std::shared_ptr<const E>> publishedOf() const {
    std::vector<std::shared_ptr<const E>> out;
    for (const auto& e : published) {
      if (auto typed = std::dynamic_pointer_cast<const E>(e)) out.push_back(typed);
    }
    return out;
  }
  std::optional<std::string> lastBalance(const std::string& walletId) const {
    std::optional<std::string> last;
    for (const auto& b : publishedOf<coordinator::BalanceUpdatedEvent>()) {
      if (b->walletId == walletId) last = b->confirmedBalance.toString() + "/" + b->unconfirmedBalance.toString();
    }
    return last;
  }

  // A wallet's coins and transactions as the read model holds them.
  std::vector<std::string> walletState(VadUzoredActorSystem& system, const std::string& walletId) {
    std::shared_ptr<wallet::ReadModelStorage> model = VadUzoredActorSystemTestPeer(system).readModel();
    std::vector<std::string> lines;
    for (const wallet::BitcoinUtxo& coin : run(model->getUTXOs(walletId))) {
      lines.push_back("coin " + coin.txid + ":" + std::to_string(coin.vout) + " " + coin.satoshis.toString() + " " +
                      std::string(enumName(coin.status)));
    }
    for (const wallet::BitcoinTransaction& tx : run(model->getTransactionHistory(walletId))) {
      lines.push_back("tx " + tx.txid + " " + std::string(enumName(tx.status)) + " " +
                      (tx.blockHeight ? std::to_string(*tx.blockHeight) : "-"));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  static std::vector<std::string> identityRows(db::Database& identity) {
    std::vector<std::string> out;
    for (const auto& c : contacts(identity).findAll(contacts(identity).query())) out.push_back("contact " + c.peerId);
    for (const auto& b : blockedEntrys(identity).findAll(blockedEntrys(identity).query())) {
      out.push_back("blocked " + b.key);
    }
    for (const auto& p : paymentReceiveds(identity).findAll(paymentReceiveds(identity).query())) {
      out.push_back("received " + p.paymentId + " " + p.txid);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  qm::testing::FakeArcServer arc;
  RegtestChain chain;
  std::vector<coordinator::CoordinatorEventPtr> published;
  std::optional<StreamSubscription<coordinator::CoordinatorEventPtr>> listening;
};

TEST_F(BackupToFreshDeviceTest, AFreshDeviceStartsWithTheSameWalletsAndPaysAgain) {
  LogCapture quiet;
  chain.mineBlocks(4);

  // 1. The first device: two wallets, both funded, and an invoice of one
  // paid by the other and mined.
  VadUzoredActorSystem& first = start();
  const std::string payerAddress = createWallet(first, kFreshPayer, wallet::testing::kRootPayerPhrase);
  const std::string payeeAddress = createWallet(first, kFreshPayee, kFreshPayeePhrase);
  ASSERT_FALSE(payerAddress.empty());
  ASSERT_FALSE(payeeAddress.empty());
  const bsv::Transaction funding =
      chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1),
                  {bsv::TxOutput{60000, bsv::Address::fromString(payerAddress).lockingScript()},
                   bsv::TxOutput{50000, bsv::Address::fromString(payeeAddress).lockingScript()}});
  chain.mine();
  storeHeaders(first, 0);
  for (const auto& walletId : {kFreshPayer, kFreshPayee}) {
    auto funded = validate(first, walletId, chain.beef(funding).serialize());
    ASSERT_TRUE(funded && funded->valid) << (funded ? funded->error.value_or("") : "");
  }
  settle();
  const Paid paid = payInvoice(first, 30000);
  ASSERT_FALSE(paid.txid.empty());
  const wallet::BEEF package = wallet::BEEF::parse(paid.beef);
  chain.submit(bsv::Transaction::parse(package.transactions.back()));
  chain.mine();
  ASSERT_TRUE(chain.minedHeight(paid.txid).has_value());
  arc.script(paid.txid, {ArcScriptedAnswer::mined(chain, paid.txid)});
  storeHeaders(first, *chain.minedHeight(paid.txid));
  for (int i = 0; i < 6; ++i) advance(Duration::seconds(30));
  settle();
  const std::vector<std::string> payerBefore = walletState(first, kFreshPayer);
  const std::vector<std::string> payeeBefore = walletState(first, kFreshPayee);
  const std::optional<std::string> payerBalance = lastBalance(kFreshPayer);
  const std::optional<std::string> payeeBalance = lastBalance(kFreshPayee);
  ASSERT_TRUE(payerBalance && payeeBalance);
  // Both wallets hold the funding and the invoice's payment.
  const auto transactions = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("tx ", 0) == 0; });
  };
  EXPECT_EQ(transactions(payerBefore), 2);
  EXPECT_EQ(transactions(payeeBefore), 2);
  run(first.shutdown());

  // The first device's identity data.
  fs::create_directories(root() / "first");
  auto firstIdentity = db::Database::open({(root() / "first").string(), "first_identity", identitySchemas()});
  for (const char* peer : {"12D3KooWFriendOne", "12D3KooWFriendTwo"}) {
    Contact c;
    c.name = peer;
    c.peerId = peer;
    contacts(*firstIdentity).put(c);
  }
  BlockedEntry blocked;
  blocked.kind = BlockedKind::person;
  blocked.target = "12D3KooWPest";
  blocked.key = BlockedEntry::keyOf(blocked.kind, blocked.target);
  blocked.at = loopNow();
  blockedEntrys(*firstIdentity).put(blocked);
  PaymentReceived received = PaymentReceived::fromOfflinePayment(1500, "beef", std::string("lunch"), "pay-1",
                                                                 "12D3KooWFriendOne", paid.txid, loopNow());
  paymentReceiveds(*firstIdentity).put(received);

  // 2. The backup, made over the first device's stores.
  auto firstWallet = openWalletDatabase();
  host::InMemoryPreferences firstPreferences;
  WalletBackupService::Options backupOptions;
  backupOptions.walletDb = [firstWallet] { return firstWallet; };
  backupOptions.identityDb = [firstIdentity] { return firstIdentity; };
  backupOptions.keychain = keys.get();
  backupOptions.preferences = &firstPreferences;
  backupOptions.documentsFolder = root() / "first" / "documents";
  backupOptions.temporaryFolder = root() / "tmp";
  const std::string backupPath = run(WalletBackupService(backupOptions)
                                         .createBackup(wallet::testing::secret(kFreshIdentityPhrase), kFreshIdentity,
                                                       std::string("regtest"), {}));
  firstWallet->close();

  // 3. A fresh device: a new data folder and an empty keychain.
  walletDbName = "fresh_wallet";
  keys = std::make_shared<wallet::InMemorySecureStorage>();
  auto freshWallet = openWalletDatabase();
  fs::create_directories(root() / "fresh");
  auto freshIdentity = db::Database::open({(root() / "fresh").string(), "fresh_identity", identitySchemas()});
  auto freshConfig = db::Database::open({(root() / "fresh").string(), "fresh_config", configSchemas()});
  host::InMemoryPreferences freshPreferences;
  WalletRestoreService::Options restoreOptions;
  restoreOptions.walletDb = [freshWallet] { return freshWallet; };
  restoreOptions.identityDb = [freshIdentity] { return freshIdentity; };
  restoreOptions.configDb = [freshConfig] { return freshConfig; };
  restoreOptions.keychain = keys.get();
  restoreOptions.preferences = &freshPreferences;
  restoreOptions.temporaryFolder = root() / "tmp";

  // The backup opened with a wrong phrase is refused and writes nothing.
  {
    Future<OpenedBackup> opening =
        WalletRestoreService(restoreOptions).open(backupPath, wallet::testing::secret(kFreshWrongPhrase));
    loop->runUntil([&opening] { return opening.isCompleted(); });
    ASSERT_TRUE(opening.hasError());
    EXPECT_THROW(std::rethrow_exception(opening.error()), BackupLockedException);
    EXPECT_EQ(wallet::walletMetadataEntitys(*freshWallet).count(), 0);
    EXPECT_TRUE(run(keys->listKeys("")).empty());
    for (const auto& item : fs::directory_iterator(root() / "tmp")) {
      EXPECT_NE(item.path().filename().string().rfind("restore_", 0), 0u) << item.path();
    }
  }

  // Staged, then applied by the start-up before the wallet library starts.
  PendingRestore pending(PendingRestore::Options{root() / "fresh" / "support", &freshPreferences, restoreOptions});
  run(pending.stage(backupPath, kFreshIdentity));
  const std::optional<RestoreReport> report =
      run(pending.applyIfAny(wallet::testing::secret(kFreshIdentityPhrase), kFreshIdentity, "regtest"));
  ASSERT_TRUE(report.has_value());
  EXPECT_FALSE(report->error) << report->error->toString();
  EXPECT_EQ(report->wallets.size(), 2u);
  EXPECT_EQ(report->contacts, 2);
  EXPECT_EQ(report->payments, 1);
  EXPECT_FALSE(pending.isStaged());
  EXPECT_EQ(identityRows(*freshIdentity), identityRows(*firstIdentity));

  // 4. The wallet library over the restored database and keychain.
  VadUzoredActorSystem& second = start();
  settle();
  EXPECT_EQ(walletState(second, kFreshPayer), payerBefore);
  EXPECT_EQ(walletState(second, kFreshPayee), payeeBefore);
  EXPECT_EQ(lastBalance(kFreshPayer), payerBalance);
  EXPECT_EQ(lastBalance(kFreshPayee), payeeBalance);

  // The keys came back: a restored wallet pays again, once the fresh device
  // has the block headers (a backup carries none; a start downloads them).
  storeHeaders(second, 0);
  const Paid again = payInvoice(second, 20000);
  EXPECT_FALSE(again.txid.empty());
}

}  // namespace
}  // namespace qm::app
