// From a backup to a fresh device, end to end with the real wallet library
// on the regression-test network: a device with two funded wallets, a paid
// invoice, a time-locked coin, contacts, a received payment and a block list
// makes a backup; a
// fresh data folder with an empty keychain stages it, the start-up applies
// it, and a wallet library started over the restored database shows the same
// wallets, coins, transactions and balances, and pays again. A second test
// runs the same loop as the start-up does, through the wallet facade and the
// real wallet worker, with the recovery ledger replayed after the restore.
// The loopback transaction processor and the regtest chain stand in for the
// network.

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
#include "app/models/db_service.h"
#include "app/models/node_config.h"
#include "app/models/offline_payment_send.h"
#include "app/models/recovery_entry.h"
#include "app/models/recovery_ledger.h"
#include "app/services/anchor_contexts.h"
#include "app/services/backup_cipher.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/import_key_derivation.h"
#include "app/services/pending_restore.h"
#include "app/services/wallet_backup_service.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_recovery.h"
#include "app/services/wallet_restore_service.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/host/preferences.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "testing/regtest_worker_headers.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/store_headers_test_support.h"
#include "wallet/actors/vad_uzored_actor_system_test_support.h"
#include "wallet/core/anchor_keys.h"
#include "wallet/core/wallet_aggregate_test_support.h"
#include "wallet/model/beef.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/type42_derivation.h"
#include "wallet/model/type42_keys.h"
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

  // The first device's two wallets, funded by one mined transaction: 60,000
  // satoshis to the payer, 50,000 to the payee, and `payerExtra` in a second
  // coin of the payer when not zero.
  void fundTwoWallets(VadUzoredActorSystem& first, std::uint64_t payerExtra) {
    const std::string payerAddress = createWallet(first, kFreshPayer, wallet::testing::kRootPayerPhrase);
    const std::string payeeAddress = createWallet(first, kFreshPayee, kFreshPayeePhrase);
    ASSERT_FALSE(payerAddress.empty());
    ASSERT_FALSE(payeeAddress.empty());
    std::vector<bsv::TxOutput> outputs{
        bsv::TxOutput{60000, bsv::Address::fromString(payerAddress).lockingScript()},
        bsv::TxOutput{50000, bsv::Address::fromString(payeeAddress).lockingScript()}};
    if (payerExtra != 0) {
      outputs.push_back(bsv::TxOutput{payerExtra, bsv::Address::fromString(payerAddress).lockingScript()});
    }
    const bsv::Transaction funding = chain.spend({chain.coinbaseCoin(1)}, RegtestChain::key(1), std::move(outputs));
    chain.mine();
    storeHeaders(first, 0);
    for (const auto& walletId : {kFreshPayer, kFreshPayee}) {
      auto funded = validate(first, walletId, chain.beef(funding).serialize());
      ASSERT_TRUE(funded && funded->valid) << (funded ? funded->error.value_or("") : "");
    }
    settle();
  }

  // A backup made over the first device's wallet database and keychain and
  // the given identity database; answers its path.
  std::string backUpFirstDevice(const std::shared_ptr<db::Database>& firstIdentity) {
    auto firstWallet = openWalletDatabase();
    host::InMemoryPreferences firstPreferences;
    WalletBackupService::Options backupOptions;
    backupOptions.walletDb = [firstWallet] { return firstWallet; };
    backupOptions.identityDb = [firstIdentity] { return firstIdentity; };
    backupOptions.keychain = keys.get();
    backupOptions.preferences = &firstPreferences;
    backupOptions.documentsFolder = root() / "first" / "documents";
    backupOptions.temporaryFolder = root() / "tmp";
    std::string path = run(WalletBackupService(backupOptions)
                               .createBackup(wallet::testing::secret(kFreshIdentityPhrase), kFreshIdentity,
                                             std::string("regtest"), {}));
    firstWallet->close();
    return path;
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
      std::optional<std::string> invoiceId = std::nullopt, std::vector<wallet::Type42Derivation> derivations = {}) {
    return ask<coordinator::BEEFValidationResultEvent>(
        system, std::make_shared<coordinator::ValidateBEEFCommand>(
                    coordinator::ValidateBEEFCommandFields{.walletId = walletId,
                                                           .beef = hexEncode(beef),
                                                           .invoiceId = std::move(invoiceId),
                                                           .type42Derivations = std::move(derivations)}));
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

  // The wallet's time-locked coins once it has locked `sats` until
  // `lockHeight` and the chain has mined the lock: the lock's transaction.
  bsv::Transaction lockCoins(VadUzoredActorSystem& system, const std::string& walletId, std::int64_t sats,
                             std::int64_t lockHeight) {
    auto locked = ask<coordinator::CoinsLockedEvent>(
        system, std::make_shared<coordinator::LockCoinsCommand>(coordinator::LockCoinsCommandFields{
                    .walletId = walletId, .sats = BigInt(sats), .lockHeight = lockHeight}));
    EXPECT_TRUE(locked && locked->success && locked->txid) << (locked ? locked->error.value_or("") : "");
    if (!locked || !locked->txid) return {};
    auto exported = ask<coordinator::TransactionExportedEvent>(
        system, std::make_shared<coordinator::ExportTransactionQuery>(coordinator::ExportTransactionQueryFields{
                    .walletId = walletId, .txid = *locked->txid, .requireProof = false}));
    EXPECT_TRUE(exported && exported->success && exported->beef);
    if (!exported || !exported->beef) return {};
    return bsv::Transaction::parse(wallet::BEEF::parse(*exported->beef).transactions.back());
  }

  // The satoshis of a wallet's time-locked coins, as its balance counts them.
  BigInt lockedBalance(VadUzoredActorSystem& system, const std::string& walletId) {
    std::shared_ptr<wallet::ReadModelStorage> model = VadUzoredActorSystemTestPeer(system).readModel();
    return wallet::HodlockerLock::lockedSatoshis(run(model->getUTXOs(walletId)));
  }

  // A wallet's coins (a time-locked one with its height) and transactions
  // as the read model holds them.
  std::vector<std::string> walletState(VadUzoredActorSystem& system, const std::string& walletId) {
    std::shared_ptr<wallet::ReadModelStorage> model = VadUzoredActorSystemTestPeer(system).readModel();
    std::vector<std::string> lines;
    for (const wallet::BitcoinUtxo& coin : run(model->getUTXOs(walletId))) {
      std::string line = "coin " + coin.txid + ":" + std::to_string(coin.vout) + " " + coin.satoshis.toString() + " " +
                         std::string(enumName(coin.status));
      if (wallet::HodlockerLock::isLockedCoin(coin)) line += " locked until " + (*coin.pluginMetadata)["lockHeight"].toString();
      lines.push_back(std::move(line));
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
    for (const auto& p : offlinePaymentSends(identity).findAll(offlinePaymentSends(identity).query())) {
      out.push_back("sent " + p.paymentId + " " + p.txid.value_or("-") + " " + p.status);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A payment from someone outside to the payee's key derived (by the type-42
  // rule) from its anchor key of `context`, mined: what an offline or an
  // identity-key payment leaves on the chain, with the derivation the payee
  // is told.
  struct AnchoredPayment {
    bsv::Transaction tx;
    wallet::Type42Derivation derivation;
  };
  AnchoredPayment payToAnchor(const Bytes& context, const std::string& invoiceNumber, std::int64_t coinbaseHeight,
                              std::int64_t sats) {
    const crypto::SecretBytes xpriv = ImportKeyDerivation::xprivForMnemonic(
        wallet::testing::secret(kFreshPayeePhrase), "regtest", crypto::SecretBytes(), "m");
    const bsv::ExtendedPrivateKey root = bsv::ExtendedPrivateKey::fromString(std::string(host::secretTextView(xpriv)));
    const bsv::PublicKey anchor = root.derivePath(wallet::AnchorKeys::path(context)).privateKey().publicKey();
    const qm::testing::RegtestKey sender = RegtestChain::key(8);
    const bsv::PublicKey child = wallet::Type42::deriveChildPublic(anchor, sender.privateKey, invoiceNumber);
    bsv::Transaction tx = chain.spend(
        {chain.coinbaseCoin(coinbaseHeight)}, RegtestChain::key(1),
        {bsv::TxOutput{static_cast<std::uint64_t>(sats),
                       bsv::Address::fromPublicKey(child, bsv::Network::testnet).lockingScript()}});
    return AnchoredPayment{std::move(tx),
                           wallet::Type42Derivation(anchor.toHex(), invoiceNumber, sender.publicKey.toHex(), context)};
  }
  // The received-payment row of such a payment, its package and derivations
  // kept as the payment services keep them.
  PaymentReceived receivedRow(const AnchoredPayment& payment, const std::string& paymentId, std::int64_t sats,
                              std::string_view source) {
    PaymentReceived row = PaymentReceived::fromOfflinePayment(
        sats, hexEncode(chain.beef(payment.tx).serialize()), std::nullopt, paymentId,
        source == PaymentReceived::kSourceViruDuz ? RegtestChain::key(8).publicKey.toHex() : "12D3KooWFriendOne",
        payment.tx.txid(), loopNow());
    row.source = std::string(source);
    row.derivationsJson = jsonEncode(Value::list({payment.derivation.toMap()}));
    row.networkType = "regtest";
    return row;
  }

  // What the wallet screens show of a wallet database: each wallet with its
  // balances (confirmed, unconfirmed, available, pending), its locked coins
  // and their sum, transactions and spendable coins.
  std::vector<std::string> walletScreens(std::shared_ptr<db::Database> walletDb) {
    WalletQueryService queries(std::move(walletDb));
    std::vector<std::string> lines;
    for (const WalletInfo& w : run(queries.getAllWallets())) {
      lines.push_back("wallet " + w.walletId + " " + w.name + " confirmed " + w.confirmedSats.toString() +
                      " unconfirmed " + w.unconfirmedSats.toString() + " available " + w.availableSats.toString() +
                      " pending " + w.pendingSats.toString());
      BigInt locked;
      for (const LockedCoin& c : run(queries.getLockedCoins(w.walletId))) {
        lines.push_back("locked " + w.walletId + " " + c.key + " " + c.sats.toString() + " " + c.status + " until " +
                        std::to_string(c.lockHeight));
        locked += c.sats;
      }
      lines.push_back("locked balance " + w.walletId + " " + locked.toString());
      for (const TransactionInfo& t : run(queries.getAllTransactions(w.walletId))) {
        lines.push_back("tx " + w.walletId + " " + t.txid + " " + t.amount.toString() + " " + t.status +
                        " confirmations " + std::to_string(t.confirmations));
      }
      for (const CoinRecord& c : run(queries.getCoins(w.walletId))) {
        lines.push_back("coin " + w.walletId + " " + c.key + " " + std::to_string(c.sats) + " confirmations " +
                        std::to_string(c.confirmations));
      }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The chain's headers from `from` to the tip, as the user-interface side
  // hands them to the wallet worker.
  std::vector<worker::BlockHeaderData> workerHeaders(std::int64_t from) const {
    return qm::testing::regtestWorkerHeaders(chain, from);
  }

  qm::testing::FakeArcServer arc;
  RegtestChain chain;
  std::vector<coordinator::CoordinatorEventPtr> published;
  std::optional<StreamSubscription<coordinator::CoordinatorEventPtr>> listening;
  std::string backupPath;
};

TEST_F(BackupToFreshDeviceTest, AFreshDeviceStartsWithTheSameWalletsAndPaysAgain) {
  LogCapture quiet;
  chain.mineBlocks(4);

  // 1. The first device: two wallets, both funded, an invoice of one paid
  // by the other, and 5,000 satoshis of the payee locked until twenty blocks
  // on, both mined.
  VadUzoredActorSystem& first = start();
  ASSERT_NO_FATAL_FAILURE(fundTwoWallets(first, 0));
  const Paid paid = payInvoice(first, 30000);
  ASSERT_FALSE(paid.txid.empty());
  const wallet::BEEF package = wallet::BEEF::parse(paid.beef);
  chain.submit(bsv::Transaction::parse(package.transactions.back()));
  const std::int64_t lockHeight = chain.tipHeight() + 20;
  const bsv::Transaction lockTx = lockCoins(first, kFreshPayee, 5000, lockHeight);
  ASSERT_FALSE(lockTx.inputs.empty());
  chain.submit(lockTx);
  chain.mine();
  ASSERT_TRUE(chain.minedHeight(paid.txid).has_value());
  ASSERT_TRUE(chain.minedHeight(lockTx.txid()).has_value());
  arc.script(paid.txid, {ArcScriptedAnswer::mined(chain, paid.txid)});
  arc.script(lockTx.txid(), {ArcScriptedAnswer::mined(chain, lockTx.txid())});
  storeHeaders(first, *chain.minedHeight(paid.txid));
  for (int i = 0; i < 6; ++i) advance(Duration::seconds(30));
  settle();
  const std::vector<std::string> payerBefore = walletState(first, kFreshPayer);
  const std::vector<std::string> payeeBefore = walletState(first, kFreshPayee);
  const std::optional<std::string> payerBalance = lastBalance(kFreshPayer);
  const std::optional<std::string> payeeBalance = lastBalance(kFreshPayee);
  ASSERT_TRUE(payerBalance && payeeBalance);
  // Both wallets hold the funding and the invoice's payment, the payee also
  // its lock, whose coin is mined and counted as locked.
  const auto transactions = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("tx ", 0) == 0; });
  };
  EXPECT_EQ(transactions(payerBefore), 2);
  EXPECT_EQ(transactions(payeeBefore), 3);
  std::uint32_t lockVout = 0;
  while (lockVout < lockTx.outputs.size() && !wallet::HodlockerLock::parse(lockTx.outputs[lockVout].lockingScript)) {
    ++lockVout;
  }
  const std::string lockedLine = "coin " + lockTx.txid() + ":" + std::to_string(lockVout) +
                                 " 5000 available locked until " + std::to_string(lockHeight);
  EXPECT_NE(std::find(payeeBefore.begin(), payeeBefore.end(), lockedLine), payeeBefore.end())
      << ::testing::PrintToString(payeeBefore);
  EXPECT_EQ(lockedBalance(first, kFreshPayee), BigInt(5000));
  EXPECT_EQ(lockedBalance(first, kFreshPayer), BigInt(0));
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
  const std::string backupPath = backUpFirstDevice(firstIdentity);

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
  // The time-locked coin came back locked, with its height.
  EXPECT_EQ(lockedBalance(second, kFreshPayee), BigInt(5000));
  EXPECT_EQ(lockedBalance(second, kFreshPayer), BigInt(0));

  // The keys came back: a restored wallet pays again, once the fresh device
  // has the block headers (a backup carries none; a start downloads them).
  storeHeaders(second, 0);
  const Paid again = payInvoice(second, 20000);
  EXPECT_FALSE(again.txid.empty());
}

// The same loop as the start-up runs it: the staged backup applied before the
// wallet facade starts the real wallet worker over the restored folder and
// keychain, then the recovery ledger replayed once through the facade. An
// offline payment the first device's wallet had taken is held already; an
// identity-key payment its wallet took only after the backup was made comes
// back by the replay, and the payer records its offline send's destination
// again (so it could take that payment back). Afterwards the wallet screens
// (a time-locked coin and the locked balance among them), contacts, payments
// and block list equal the first device's, and a restored wallet pays again.
TEST_F(BackupToFreshDeviceTest, TheLedgerReplayAfterTheStagedRestoreBringsBackWhatTheBackupMissed) {
  LogCapture quiet;
  chain.mineBlocks(6);

  // 1. The first device: two funded wallets, an invoice paid and mined.
  VadUzoredActorSystem& first = start();
  // The payer gets two coins: one for the invoice, one for an offline send.
  ASSERT_NO_FATAL_FAILURE(fundTwoWallets(first, 20000));
  const Paid paid = payInvoice(first, 30000);
  ASSERT_FALSE(paid.txid.empty());
  chain.submit(bsv::Transaction::parse(wallet::BEEF::parse(paid.beef).transactions.back()));

  // An offline payment the payer makes to a friend's anchor key: the
  // destination derived from the payer's next payer key, then paid.
  auto destination = ask<coordinator::Type42DestinationEvent>(
      first, std::make_shared<coordinator::DeriveType42DestinationCommand>(
                 "derive-send-1", coordinator::DeriveType42DestinationCommandFields{
                                      .walletId = kFreshPayer,
                                      .anchorPublicKey = RegtestChain::key(9).publicKey.toHex(),
                                      .invoiceNumber = "2-3241645161d8-send 1"}));
  ASSERT_TRUE(destination && destination->success && destination->destination)
      << (destination ? destination->error.value_or("") : "");
  auto sent = ask<coordinator::PaymentReadyEvent>(
      first, std::make_shared<coordinator::PayInvoiceCommand>(
                 coordinator::PayInvoiceCommandFields{.walletId = kFreshPayer,
                                                      .invoiceId = "offline-send-1",
                                                      .addresses = {destination->destination->address()},
                                                      .amount = BigInt(4000)}));
  ASSERT_TRUE(sent && sent->success) << (sent ? sent->error.value_or("") : "");
  chain.submit(bsv::Transaction::parse(wallet::BEEF::parse(sent->beef).transactions.back()));

  // Two payments to keys derived from the payee's anchor keys, mined with
  // the invoice's payment: one offline (its anchor of an offline
  // invitation), one to the identity's key (its anchor of the identity).
  const AnchoredPayment offline = payToAnchor(Bytes{0x0f, 0xf1, 0x1e}, "2-3241645161d8-offline 1", 2, 7000);
  const AnchoredPayment byIdentity = payToAnchor(hexDecode(AnchorContexts::brc100Hex(kFreshIdentity, "regtest")),
                                                 "2-3241645161d8-identity 1", 3, 9000);
  chain.submit(offline.tx);
  chain.submit(byIdentity.tx);
  // And 6,000 satoshis of the payee locked until twenty blocks on.
  const bsv::Transaction lockTx = lockCoins(first, kFreshPayee, 6000, chain.tipHeight() + 20);
  ASSERT_FALSE(lockTx.inputs.empty());
  chain.submit(lockTx);
  const std::int64_t paidHeight = chain.tipHeight() + 1;
  chain.mine();
  ASSERT_EQ(chain.minedHeight(paid.txid), std::optional<std::int64_t>(paidHeight));
  ASSERT_EQ(chain.minedHeight(byIdentity.tx.txid()), std::optional<std::int64_t>(paidHeight));
  ASSERT_EQ(chain.minedHeight(sent->txid), std::optional<std::int64_t>(paidHeight));
  ASSERT_EQ(chain.minedHeight(lockTx.txid()), std::optional<std::int64_t>(paidHeight));
  arc.script(paid.txid, {ArcScriptedAnswer::mined(chain, paid.txid)});
  arc.script(sent->txid, {ArcScriptedAnswer::mined(chain, sent->txid)});
  arc.script(lockTx.txid(), {ArcScriptedAnswer::mined(chain, lockTx.txid())});
  storeHeaders(first, paidHeight);
  for (int i = 0; i < 6; ++i) advance(Duration::seconds(30));
  settle();
  auto tookOffline = validate(first, kFreshPayee, chain.beef(offline.tx).serialize(), std::nullopt, {offline.derivation});
  ASSERT_TRUE(tookOffline && tookOffline->valid) << (tookOffline ? tookOffline->error.value_or("") : "");
  settle();
  run(first.shutdown());

  // The identity's data: a contact, a block-list entry, and both received
  // payments with their recovery-ledger entries, as the payment services
  // store them on arrival.
  fs::create_directories(root() / "first");
  auto firstIdentity = db::Database::open({(root() / "first").string(), "first_identity", identitySchemas()});
  Contact friendOne;
  friendOne.name = "Friend One";
  friendOne.peerId = "12D3KooWFriendOne";
  contacts(*firstIdentity).put(friendOne);
  BlockedEntry blocked;
  blocked.kind = BlockedKind::person;
  blocked.target = "12D3KooWPest";
  blocked.key = BlockedEntry::keyOf(blocked.kind, blocked.target);
  blocked.at = loopNow();
  blockedEntrys(*firstIdentity).put(blocked);
  for (PaymentReceived row :
       {receivedRow(offline, "pay-offline", 7000, PaymentReceived::kSourceOffline),
        receivedRow(byIdentity, "pay-identity", 9000, PaymentReceived::kSourceViruDuz)}) {
    paymentReceiveds(*firstIdentity).put(row);
    run(RecoveryLedger::putReceived(firstIdentity, row));
  }
  OfflinePaymentSend offlineSend;
  offlineSend.paymentId = "send-1";
  offlineSend.recipientPeerId = "12D3KooWFriendTwo";
  offlineSend.walletId = kFreshPayer;
  offlineSend.networkType = "regtest";
  offlineSend.amountSats = 4000;
  offlineSend.anchorPublicKey = destination->destination->derivation().anchorPublicKey();
  offlineSend.address = destination->destination->address();
  offlineSend.derivationJson = jsonEncode(destination->destination->toMap());
  offlineSend.txid = sent->txid;
  offlineSend.status = std::string(OfflinePaymentSend::kStatusConfirmed);
  offlineSend.createdAt = loopNow();
  offlineSend.updatedAt = loopNow();
  offlinePaymentSends(*firstIdentity).put(offlineSend);
  run(RecoveryLedger::putOfflineSend(firstIdentity, offlineSend));
  ASSERT_EQ(recoveryEntrys(*firstIdentity).count(), 3);

  // 2. The backup, made before the payee's wallet has taken the identity-key
  // payment.
  backupPath = backUpFirstDevice(firstIdentity);

  // Then the first device's wallet takes it; this is the state to reach.
  VadUzoredActorSystem& firstAgain = start();
  auto tookIdentity =
      validate(firstAgain, kFreshPayee, chain.beef(byIdentity.tx).serialize(), std::nullopt, {byIdentity.derivation});
  ASSERT_TRUE(tookIdentity && tookIdentity->valid) << (tookIdentity ? tookIdentity->error.value_or("") : "");
  settle();
  run(firstAgain.shutdown());
  std::vector<std::string> firstScreens;
  {
    auto firstWallet = openWalletDatabase();
    firstScreens = walletScreens(firstWallet);
    firstWallet->close();
  }
  const auto linesOf = [](const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  // Funding, the invoice's payment, the two anchored payments and the lock,
  // whose coin is the payee's locked balance.
  ASSERT_EQ(linesOf(firstScreens, "tx " + kFreshPayee), 5) << ::testing::PrintToString(firstScreens);
  ASSERT_EQ(linesOf(firstScreens, "locked balance " + kFreshPayee + " 6000"), 1) << ::testing::PrintToString(firstScreens);
  ASSERT_EQ(linesOf(firstScreens, "locked balance " + kFreshPayer + " 0"), 1) << ::testing::PrintToString(firstScreens);
  // Funding, the invoice's payment and the offline send.
  ASSERT_EQ(linesOf(firstScreens, "tx " + kFreshPayer), 3) << ::testing::PrintToString(firstScreens);

  // 3. A fresh device: its own documents folder, the databases the start-up
  // opens, an empty keychain; the backup staged and applied before the
  // wallet worker starts.
  keys = std::make_shared<wallet::InMemorySecureStorage>();
  const fs::path documents = root() / "fresh-documents";
  fs::create_directories(documents);
  DbService databases(DbService::Options{[documents] { return makeReadyFuture(documents.string()); }});
  run(databases.openConfigDB());
  run(databases.openWalletDB("regtest"));
  run(databases.openIdentityDB(kFreshIdentity));
  host::InMemoryPreferences freshPreferences;
  WalletRestoreService::Options restoreOptions;
  restoreOptions.walletDb = [&databases] { return databases.walletDb(); };
  restoreOptions.identityDb = [&databases] { return databases.identityDb(); };
  restoreOptions.configDb = [&databases] { return databases.configDb(); };
  restoreOptions.keychain = keys.get();
  restoreOptions.preferences = &freshPreferences;
  restoreOptions.temporaryFolder = root() / "tmp";
  PendingRestore pending(PendingRestore::Options{root() / "fresh-support", &freshPreferences, restoreOptions});
  run(pending.stage(backupPath, kFreshIdentity));
  const std::optional<RestoreReport> report =
      run(pending.applyIfAny(wallet::testing::secret(kFreshIdentityPhrase), kFreshIdentity, "regtest"));
  ASSERT_TRUE(report.has_value());
  ASSERT_FALSE(report->error) << report->error->toString();
  EXPECT_EQ(report->wallets.size(), 2u);
  EXPECT_EQ(report->payments, 2);
  EXPECT_EQ(report->ledgerEntries, 3);

  // 4. The wallet facade starts the real wallet worker over the restored
  // folder and keychain, on the regression-test network, without node peers,
  // with the loopback transaction processor. The test's loop waits in real
  // time for the worker thread instead of moving its clock past it.
  EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
  BitcoinWalletService::Options facadeOptions;
  facadeOptions.keychain = keys.get();
  facadeOptions.documentsDirectory = documents.string();
  worker::WalletIsolateOptions workerOptions;
  workerOptions.logWrite = [](const std::string&) {};
  facadeOptions.launcher = walletWorkerLauncher(worker::WalletIsolateCoordinator::workerEntry(workerOptions));
  facadeOptions.residentMemory = [] { return std::int64_t{0}; };
  std::shared_ptr<BitcoinWalletService> facade = BitcoinWalletService::create(std::move(facadeOptions));
  // A failed assertion below still ends the worker thread before the loop goes.
  struct FacadeStop {
    EventLoop& loop;
    std::shared_ptr<BitcoinWalletService> facade;
    ~FacadeStop() {
      if (facade->isInitialized()) loop.runUntilComplete(facade->shutdown());
    }
  } stopAtTheEnd{*loop, facade};
  NodeConfig node;
  node.networkType = "regtest";
  node.enableP2P = false;
  node.regtestNodes = {};
  node.networkSettings = {NetworkSettings{.network = "regtest", .arcBaseUrl = arc.baseUrl()}};
  run(facade->initialize(nullptr, "regtest", node));

  // The start-up's header download, here handed over from the chain.
  auto storing = std::make_shared<const worker::StoreBlockHeadersCommand>(
      worker::StoreBlockHeadersKeys{.headers = workerHeaders(0), .source = "app"});
  auto stored = run(facade->request<worker::BlockHeadersStoredEvent>(
      storing, [](const worker::BlockHeadersStoredEvent&) { return true; }));
  ASSERT_TRUE(stored->success) << stored->error.value_or("");

  // 5. The replay, once: the identity-key payment is validated again by the
  // payee, whose anchor key it was paid to; the offline one is held already;
  // the payer records its offline send's destination again.
  WalletRecovery recovery(facade, *keys, databases);
  const RecoveryReport replayed = run(recovery.replayLedger("regtest"));
  EXPECT_EQ(replayed, (RecoveryReport{.paymentsRecovered = 1, .paymentsTakenBack = 1})) << replayed.toString();

  // The restored device shows what the first one shows.
  EXPECT_EQ(walletScreens(databases.walletDb()), firstScreens);
  EXPECT_EQ(identityRows(*databases.identityDb()), identityRows(*firstIdentity));

  // A restored wallet pays a new invoice of the other.
  auto invoice = run(facade->createInvoice(BigInt(20000), kFreshPayee));
  ASSERT_TRUE(invoice->success) << invoice->error.value_or("");
  auto paying = std::make_shared<const worker::PayInvoiceCommand>(worker::PayInvoiceCommandKeys{
      .walletId = kFreshPayer, .invoiceId = invoice->invoiceId, .addresses = invoice->addresses, .amount = BigInt(20000)});
  const std::string invoiceId = invoice->invoiceId;
  auto built = run(facade->request<worker::BEEFCreatedEvent>(
      paying, [invoiceId](const worker::BEEFCreatedEvent& e) { return e.invoiceId == invoiceId; }));
  ASSERT_TRUE(built->success) << built->error.value_or("");
  auto taking = std::make_shared<const worker::ValidateBEEFCommand>(worker::ValidateBEEFCommandKeys{
      .walletId = kFreshPayee, .beefBytesBase64 = built->beefBytesBase64, .invoiceId = invoiceId});
  const std::string newTxid = built->txid;
  auto taken = run(facade->request<worker::BEEFValidationResultEvent>(
      taking, [newTxid](const worker::BEEFValidationResultEvent& e) { return e.txid == newTxid; }));
  EXPECT_TRUE(taken->valid) << taken->error.value_or("");

  run(facade->shutdown());
  EXPECT_FALSE(facade->isInitialized());
  run(databases.closeAll());
}

}  // namespace
}  // namespace qm::app
