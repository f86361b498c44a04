/*
 * Exercises a wallet restore end to end against two in-memory devices. A test fills the source
 * device, has the backup service write a backup of it, opens that backup, and runs the restore
 * service against the target device, then compares the target's databases, keychain and
 * preferences with what was put in. The two devices and the virtual event loop are shared by the
 * helpers of the fixture, and the table-driven tests call reset() at the start of a case so that
 * no rows or secrets carry over. The order matters: both devices are set up first, the backup is
 * made next, and damage to an entry is done on the unpacked backup after it is opened. Wallets are
 * restored before identity data, since the report of the first step is handed to the second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/app_error.h"
#include "app/models/blocked_entry.h"
#include "app/models/console_line.h"
#include "app/models/contact.h"
#include "app/models/db_schemas.h"
#include "app/models/identity_profile_summary.h"
#include "app/models/offline_payment_send.h"
#include "app/models/payment_anchor.h"
#include "app/models/payment_received.h"
#include "app/models/recovery_entry.h"
#include "app/models/user_profile.h"
#include "app/models/viru_duz_send.h"
#include "app/services/restore_report.h"
#include "app/services/wallet_backup_service.h"
#include "app/services/stored_list_read.h"
#include "app/services/wallet_restore_service.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/json.h"
#include "runtime/journal_records.h"
#include "testing/tz_guard.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/ancestor_transaction_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/deferred_payment_entity.h"
#include "wallet/storage/invoice_entity.h"
#include "wallet/storage/merkle_proof_entity.h"
#include "wallet/storage/payment_channel_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

// Used both to create a backup and to open it, so the two calls must go on sharing this one
// constant.
const char* const kApplyPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// The same text serves as the identity passed to backup and restore, the tail of the identity
// database's name, the tail of the BRC-100 preference key and the public key of the profiles.
// Changing it in one of those places alone would make the restore look for data the tests never
// stored.
const std::string kApplyIdentity(64, 'c');

// Wallet ids of the form the application gives them.
const std::string kW1 = "11111111-1111-4111-8111-111111111111";
const std::string kW2 = "22222222-2222-4222-8222-222222222222";
const std::string kW3 = "33333333-3333-4333-8333-333333333333";
// No source device here is given a wallet with this id, so where it turns up on the target it came
// from the target's own setup or from a remapping, not from a backup.
const std::string kDeletedWallet = "99999999-9999-4999-8999-999999999999";

// The three phrases must differ from one another: the restore recognises a wallet by its key even
// under another id, so two wallets sharing words would be taken for the same one. Tests that want
// that effect store one phrase under two ids on purpose.
const char* const kWords1 =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* const kWords2 = "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong";
const char* const kWords3 = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

// One device's stores: its wallet, identity and configuration databases, its
// keychain and its preferences.
struct ApplyDevice {
  std::shared_ptr<db::Database> walletDb;
  std::shared_ptr<db::Database> identityDb;
  std::shared_ptr<db::Database> configDb;
  // Held by value while the services are given its address. A reset() assigns a fresh object into
  // this member, so the address handed out by targetOptions() stays the same while the contents
  // go.
  host::InMemorySecureStorage keychain;
  host::InMemoryPreferences preferences;

  // Instance names are unique on a thread, so each device prefixes its own.
  void open(const fs::path& folder, const std::string& prefix) {
    // The folder has to exist before a database is opened in it, and reset() has just removed it.
    fs::create_directories(folder);
    walletDb = db::Database::open({folder.string(), prefix + "ardentil_wallet_main", walletSchemas()});
    identityDb = db::Database::open({folder.string(), prefix + "identity_" + kApplyIdentity, identitySchemas()});
    configDb = db::Database::open({folder.string(), prefix + "ardentil_config", configSchemas()});
  }
  // Drops this device's references to its databases. It does nothing for pointers that are already
  // null, which is why the constructor can go through reset() before anything was opened.
  void close() {
    walletDb.reset();
    identityDb.reset();
    configDb.reset();
  }

  template <class T>
  std::vector<T> all(db::Collection<T> c) const {
    // Reads the collection with an unfiltered query. Several tests index the result by position or
    // compare it with an ordered list, so they depend on rows coming back in the order they were
    // put.
    return c.findAll(c.query());
  }
  // The list is not sorted, and its order is part of what is tested. When wallet Two is restored
  // in a second run after One and Three, the expected result is One, Three, Two.
  std::vector<std::string> walletIds() const {
    std::vector<std::string> ids;
    for (const auto& w : all(wallet::walletMetadataEntitys(*walletDb))) ids.push_back(w.walletId);
    return ids;
  }
  // Counts the rows carrying this wallet id in five collections: coins, transactions, addresses,
  // invoices and the wallet's own metadata. A wallet made by addWallet() alone counts 1, and one
  // that also went through addWalletRows() counts 5. Channels, deferred payments, proofs,
  // ancestors and journal events are left out, so tests that care about those check them
  // separately.
  std::int64_t rowsOf(const std::string& walletId) const {
    std::int64_t n = 0;
    // The comparison yields a bool, which adds 1 for a match and 0 otherwise.
    for (const auto& r : all(wallet::bitcoinUtxoEntitys(*walletDb))) n += r.walletId == walletId;
    for (const auto& r : all(wallet::bitcoinTransactionEntitys(*walletDb))) n += r.walletId == walletId;
    for (const auto& r : all(wallet::addressEntitys(*walletDb))) n += r.walletId == walletId;
    for (const auto& r : all(wallet::invoiceEntitys(*walletDb))) n += r.walletId == walletId;
    for (const auto& r : all(wallet::walletMetadataEntitys(*walletDb))) n += r.walletId == walletId;
    return n;
  }
  // Gives the distinct stream names, so a stream with several events appears once. Tests that must
  // tell which events a stream holds use streamHere() instead.
  std::set<std::string> streams() const {
    std::set<std::string> out;
    for (const auto& e : all(runtime::eventEnvelopes(*walletDb))) out.insert(e.persistenceId);
    return out;
  }
};

// Holds the two devices and the steps the tests share. run() is for a future expected to succeed
// and hands back its value, while settle() only waits, so the test can look at the error itself.
class WalletRestoreApplyTest : public ::testing::Test {
 protected:
  // The time zone is pinned and the clock is virtual, so stored times do not depend on the
  // machine. The start, 2025-03-07 03:35:01 UTC, is also the instant written as "at" in the ledger
  // entry of the identity data case.
  WalletRestoreApplyTest() : zone_("UTC0"), loop_(EventLoop::createVirtual(DateTime::utc(2025, 3, 7, 3, 35, 1))) {
    reset();
  }
  ~WalletRestoreApplyTest() override {
    source_.close();
    target_.close();
  }

  // Fresh stores on both devices.
  void reset() {
    // The databases are released before their folders are removed, and opened again last, once the
    // folders are gone. The "documents" and "tmp" folders are not touched, so a backup file from
    // an earlier case survives this call unless the test removes it.
    source_.close();
    target_.close();
    fs::remove_all(root() / "source");
    fs::remove_all(root() / "target");
    // Replacing the keychains and preferences matters as much as removing the files: a secret left
    // from the case before would make a wallet count as already here.
    source_.keychain = host::InMemorySecureStorage();
    target_.keychain = host::InMemorySecureStorage();
    source_.preferences = host::InMemoryPreferences();
    target_.preferences = host::InMemoryPreferences();
    source_.open(root() / "source", "source_");
    target_.open(root() / "target", "");
  }

  template <class T>
  T run(Future<T> f) {
    return loop_->runUntilComplete(f);
  }
  void run(Future<void> f) { loop_->runUntilComplete(f); }
  // Runs the loop until the future completes, success or failure.
  template <class T>
  void settle(const Future<T>& f) {
    // The future is captured by reference, which is sound because runUntil() returns before the
    // caller's future can go out of scope. Completion with an error also ends the wait, and
    // nothing is thrown from it here.
    loop_->runUntil([&f] { return f.isCompleted(); });
  }

  void setSecret(ApplyDevice& device, const std::string& key, const std::string& value) {
    run(device.keychain.setString(key, host::secretText(value)));
  }
  // Gives nullopt for an entry that is not stored, so a test can compare directly against
  // std::nullopt to say a key was not written. The read goes through the device's own keychain.
  std::optional<std::string> secret(ApplyDevice& device, const std::string& key) {
    auto value = run(device.keychain.getString(key));
    if (!value) return std::nullopt;
    return std::string(host::secretTextView(*value));
  }

  // A wallet row and its keychain entries ("mnemonic" words, ...).
  void addWallet(ApplyDevice& device, const std::string& id, const std::string& name,
                 std::vector<std::pair<std::string, std::string>> secrets, bool deleted = false) {
    wallet::WalletMetadataEntity row;
    row.walletId = id;
    row.name = name;
    row.walletType = "hd";
    row.network = "mainnet";
    row.isDeleted = deleted;
    row.createdAt = loopNow();
    row.lastAccessedAt = loopNow();
    row.metadataJson = "{}";
    row.confirmedBalance = "1000";
    row.unconfirmedBalance = "0";
    row.addressesJson = "[]";
    row.publicKeysJson = "[]";
    wallet::walletMetadataEntitys(*device.walletDb).put(row);
    // The entry name is built from the kind and the id: "mnemonic" for kW1 becomes
    // "wallet_mnemonic_11111111-1111-4111-8111-111111111111". With an empty list the wallet has a
    // row but no key, a state several tests need, since the restore treats a wallet without keys
    // differently.
    for (const auto& [kind, value] : secrets) setSecret(device, "wallet_" + kind + "_" + id, value);
  }

  void addEvent(ApplyDevice& device, const std::string& stream, const std::string& eventId) {
    runtime::EventEnvelope e;
    e.persistenceId = stream;
    // The sequence number is fixed at 1, so this suits the first event of a stream. A test that
    // needs a second event in the same stream builds it by hand with the next number.
    e.sequenceNumber = 1;
    e.setPayload(Bytes{1, 2, 3}, Bytes{});
    e.eventType = "test.event";
    e.timestamp = loopNow();
    e.eventId = eventId;
    runtime::eventEnvelopes(*device.walletDb).put(e);
  }

  // The source's wallet One with its rows, to restore beside a live wallet
  // Two here: the device is not emptied first.
  void oneToRestoreBesideTwo() {
    // Starts from clean devices, so callers need no reset() of their own. Two has a row and a key
    // on the target but none of the rows of addWalletRows(), and it is not in the source, so the
    // backup says nothing about it. Its presence is what keeps the target from counting as empty.
    reset();
    addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
    addWalletRows(source_, kW1);
    addWallet(target_, kW2, "Two", {{"mnemonic", kWords2}});
  }
  // The journal events of a wallet's stream here, by event id.
  std::vector<std::string> streamHere(const std::string& walletId) {
    std::vector<std::string> ids;
    for (const auto& e : target_.all(runtime::eventEnvelopes(*target_.walletDb))) {
      // Matches the wallet's own stream by its full name. Events of its invoices and channels live
      // in other streams and are not returned.
      if (e.persistenceId == "BitcoinWallet_" + walletId) ids.push_back(e.eventId);
    }
    return ids;
  }

  // The rows of a wallet: a coin, a transaction with its proof and
  // ancestor, an address, an invoice and a channel, the wallet's journal
  // stream with a snapshot, and the streams of the invoice and the channel.
  void addWalletRows(ApplyDevice& device, const std::string& id) {
    db::Database& d = *device.walletDb;
    // Makes a transaction id that differs by wallet but is the same for one wallet on both
    // devices: 56 times "a" plus the first 8 characters of the id, 64 in all for a UUID. For kW1
    // it ends in "11111111". The coin, transaction, proof and ancestor share it.
    const std::string txid = std::string(56, 'a') + id.substr(0, 8);
    wallet::BitcoinUtxoEntity coin;
    coin.walletId = id;
    coin.txid = txid;
    coin.utxoKey = txid + ":0";
    coin.satoshis = "1000";
    coin.status = "available";
    coin.isAvailable = true;
    coin.createdAt = loopNow();
    wallet::bitcoinUtxoEntitys(d).put(coin);
    wallet::BitcoinTransactionEntity tx;
    tx.walletId = id;
    tx.txid = txid;
    tx.totalInput = "0";
    tx.totalOutput = "1000";
    tx.fee = "0";
    tx.netAmount = "1000";
    tx.status = "confirmed";
    tx.createdAt = loopNow();
    wallet::bitcoinTransactionEntitys(d).put(tx);
    // A proof has no wallet id, only a transaction id, and neither has an ancestor. That is why
    // the tests count proofs over the whole database and not per wallet.
    wallet::MerkleProofEntity proof;
    proof.txid = txid;
    proof.merkleProofJson = "";
    proof.createdAt = loopNow();
    wallet::merkleProofEntitys(d).put(proof);
    wallet::AncestorTransactionEntity ancestor;
    ancestor.txid = txid;
    ancestor.rawHex = "00";
    ancestor.createdAt = loopNow();
    wallet::ancestorTransactionEntitys(d).put(ancestor);
    wallet::AddressEntity address;
    address.walletId = id;
    address.address = "1Addr" + id.substr(0, 8);
    address.scriptType = "p2pkh";
    address.purpose = "receive";
    address.balance = "0";
    address.createdAt = loopNow();
    wallet::addressEntitys(d).put(address);
    wallet::InvoiceEntity invoice;
    invoice.invoiceId = "inv-" + id;
    invoice.walletId = id;
    invoice.addressesJson = "[]";
    invoice.amount = "500";
    invoice.status = "paid";
    invoice.createdAt = loopNow();
    wallet::invoiceEntitys(d).put(invoice);
    // The channel gives the wallet a third journal stream. The tests expect that stream on the
    // target after a restore, but no channel row.
    wallet::PaymentChannelEntity channel;
    channel.channelId = "ch-" + id;
    channel.walletId = id;
    channel.createdAt = loopNow();
    wallet::paymentChannelEntitys(d).put(channel);
    // One event in each of three streams, with ids that name the wallet. Since the ids are built
    // from the wallet id, the same wallet set up on both devices has events with equal ids, and a
    // test has to add another event to tell the two journals apart.
    addEvent(device, "BitcoinWallet_" + id, "evt-w-" + id);
    addEvent(device, "Invoice_inv-" + id, "evt-i-" + id);
    addEvent(device, "PaymentChannel_ch-" + id, "evt-c-" + id);
    // One snapshot per call, on the wallet's own stream, so the number of snapshots on the target
    // tells how many wallets brought theirs along.
    runtime::SnapshotEnvelope snapshot;
    snapshot.persistenceId = "BitcoinWallet_" + id;
    snapshot.sequenceNumber = 1;
    snapshot.setPayload(Bytes{9}, Bytes{});
    snapshot.timestamp = loopNow();
    snapshot.stateType = "WalletState";
    runtime::snapshotEnvelopes(d).put(snapshot);
  }

  void addContact(ApplyDevice& device, const std::string& peerId, std::optional<std::string> ed25519 = {}) {
    Contact c;
    c.name = "Contact " + peerId;
    c.peerId = peerId;
    c.publicKeyEd25519 = std::move(ed25519);
    // The path is there to show that a restore carries it over as plain text; the test on contacts
    // compares it unchanged.
    c.profilePicturePath = "/etc/passwd";
    contacts(*device.identityDb).put(c);
  }

  // Builds an anchor without storing it. The retirement time is left unset even when the anchor is
  // not current, so a time found after the restore can only have been set by the restore.
  PaymentAnchor anchor(const std::string& key, const std::string& walletId, bool current) {
    PaymentAnchor a;
    a.anchorPublicKey = key;
    a.anchorContextHex = "c0ffee";
    a.identityPublicKey = kApplyIdentity;
    a.epoch = 1;
    a.walletId = walletId;
    a.networkType = "main";
    a.isCurrent = current;
    a.createdAt = loopNow();
    return a;
  }

  // The caller chooses the status because it decides whether the restored send counts as still to
  // be delivered: a "handedOff" one does not add to that count.
  OfflinePaymentSend offlineSend(const std::string& paymentId, const std::string& walletId, std::string status) {
    OfflinePaymentSend s;
    s.paymentId = paymentId;
    s.recipientPeerId = "12D3KooWPayee";
    s.walletId = walletId;
    s.networkType = "main";
    s.amountSats = 900;
    s.anchorPublicKey = "02" + std::string(64, 'a');
    s.address = "1Derived";
    s.derivationJson = "{}";
    s.status = std::move(status);
    s.createdAt = loopNow();
    s.updatedAt = loopNow();
    return s;
  }

  // The counterpart of offlineSend() for the other kind of send, stored in its own collection.
  // Here "delivered" is the status that adds nothing to the sends still to deliver.
  ViruDuzSend viruDuzSend(const std::string& paymentId, const std::string& walletId, std::string status) {
    ViruDuzSend s;
    s.paymentId = paymentId;
    s.recipientIdentityKey = "02" + std::string(64, '7');
    s.walletId = walletId;
    s.networkType = "main";
    s.amountSats = 2500;
    s.derivationPrefix = "cHJlZml4";
    s.derivationSuffix = "c3VmZml4";
    s.address = "1Derived";
    s.status = std::move(status);
    s.createdAt = loopNow();
    s.updatedAt = loopNow();
    return s;
  }

  WalletRestoreService::Options targetOptions() {
    WalletRestoreService::Options options;
    // The databases are reached through callbacks that look at the device when called, not when
    // the options are made. A test can therefore drop a database first and see the restore fail
    // with the text thrown here.
    options.walletDb = [this] {
      if (!target_.walletDb) throw StateError("Wallet database not initialized. Call openWalletDB() first.");
      return target_.walletDb;
    };
    options.identityDb = [this] {
      if (!target_.identityDb) throw StateError("Identity Db database not initialized. Call openIdentityDB() first.");
      return target_.identityDb;
    };
    options.configDb = [this] { return target_.configDb; };
    // The service gets bare pointers, so the device must outlive it. One test replaces this
    // pointer with a keychain of its own before building the service.
    options.keychain = &target_.keychain;
    options.preferences = &target_.preferences;
    options.temporaryFolder = root() / "tmp";
    return options;
  }

  // A backup of the source device, made by the backup service.
  std::string makeBackup(std::optional<std::string> network = std::string("main")) {
    // Reads the source device alone, so anything the target holds cannot leak into the backup.
    // Passing nullopt as the network leaves the network out of the manifest, which the restore
    // then accepts on any network.
    WalletBackupService::Options options;
    options.walletDb = [this] { return source_.walletDb; };
    options.identityDb = [this] { return source_.identityDb; };
    options.keychain = &source_.keychain;
    options.preferences = &source_.preferences;
    options.documentsFolder = root() / "documents";
    options.temporaryFolder = root() / "tmp";
    WalletBackupService service(options);
    return run(service.createBackup(host::secretText(kApplyPhrase), kApplyIdentity, std::move(network), {}));
  }

  OpenedBackup openBackup(const std::string& path) {
    // This service lives only for the call, so the opened backup must stand on its own afterwards.
    // Restores run on a service made later from the same options.
    WalletRestoreService service(targetOptions());
    return run(service.open(path, host::secretText(kApplyPhrase)));
  }

  // Runs both steps in their required order and passes the first report into the second. The
  // report returned covers both: the wallets of the first step and the contacts, payments and
  // sends of the second.
  RestoreReport restoreAll(const OpenedBackup& backup, const std::string& network = "main") {
    WalletRestoreService service(targetOptions());
    RestoreReport report = run(service.restoreWallets(backup, kApplyIdentity, network));
    return run(service.restoreIdentityData(backup, report));
  }

  // Replaces an unpacked entry of an opened backup.
  static void rewriteEntry(const OpenedBackup& backup, const std::string& name, const Value& json) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anything reads the entry. It works after the backup was opened because the restore reads the
    // unpacked entries from the folder when it runs.
    std::ofstream(backup.folder() / name, std::ios::trunc) << jsonEncode(json);
  }

  fs::path root() const { return fs::path(dir_.path()); }

  // Members are destroyed in reverse order, so the folder, declared first, goes last, after the
  // devices that keep databases in it.
  db::testing::TempDir dir_;
  qm::testing::TzGuard zone_;
  std::unique_ptr<EventLoop> loop_;
  ApplyDevice source_;
  ApplyDevice target_;
};

// Derives a peer id from a key of 32 equal bytes, so a test knows which key belongs to it. The id
// from fill 1 matches the key whose hex text is 01 repeated 32 times, and no other key used here.
std::string applyPeerIdOf(std::uint8_t fill) {
  const Bytes key(32, fill);
  return p2p::PeerId::fromEd25519PublicKey(key).toText();
}

TEST_F(WalletRestoreApplyTest, EdgeCasesOfARestore) {
  // The two setup functions fill the devices after a reset. The backup network goes into the
  // manifest, with nullopt for none, while the app network is what the restore is told it runs on.
  // The check sees the report of both restore steps and the opened backup.
  struct Case {
    const char* name;
    std::function<void()> source;
    std::function<void()> target;
    std::optional<std::string> backupNetwork;
    std::string appNetwork;
    std::function<void(const RestoreReport&, const OpenedBackup&)> check;
  };
  const Case cases[] = {
      {"an empty device is emptied, then receives every wallet of the backup",
       [this] {
         // Three kinds of wallet go in: one with its words, one with a private key alone, and one
         // that is marked deleted though its words are still stored. The first two are expected
         // back and the third is not, neither its rows nor its secret.
         addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
         addWallet(source_, kW2, "Two", {{"xpriv", "xprv-two"}});
         addWallet(source_, kW3, "Gone", {{"mnemonic", kWords3}}, /*deleted=*/true);
         addWalletRows(source_, kW1);
         addWalletRows(source_, kW2);
         addWalletRows(source_, kW3);
         run(source_.preferences.setString("brc100_identity_wallet_main_" + kApplyIdentity, kW2));
       },
       [this] {
         // The target's only wallet is marked deleted, so no live wallet stands in the way of
         // emptying the device. The leftover rows, and the checkpoint below, are expected to be
         // gone.
         addWallet(target_, kDeletedWallet, "Deleted here", {}, /*deleted=*/true);
         addWalletRows(target_, kDeletedWallet);
         // A checkpoint records progress over the journal that is being emptied, so it has to go
         // with that journal and not stay beside the restored events.
         runtime::ProjectionCheckpoint checkpoint = runtime::ProjectionCheckpoint::create("wallet-projection");
         runtime::projectionCheckpoints(*target_.walletDb).put(checkpoint);
       },
       "main", "main",
       [this](const RestoreReport& r, const OpenedBackup&) {
         EXPECT_EQ(r.wallets, (std::vector<std::string>{"One", "Two"}));
         EXPECT_TRUE(r.walletsAlreadyHere.empty());
         EXPECT_EQ(target_.walletIds(), (std::vector<std::string>{kW1, kW2}));
         EXPECT_EQ(target_.rowsOf(kDeletedWallet), 0);
         EXPECT_EQ(target_.rowsOf(kW3), 0);
         EXPECT_EQ(target_.rowsOf(kW1), 5);
         EXPECT_EQ(runtime::projectionCheckpoints(*target_.walletDb).count(), 0);
         EXPECT_EQ(target_.streams(), (std::set<std::string>{"BitcoinWallet_" + kW1, "Invoice_inv-" + kW1,
                                                             "PaymentChannel_ch-" + kW1, "BitcoinWallet_" + kW2,
                                                             "Invoice_inv-" + kW2, "PaymentChannel_ch-" + kW2}));
         // One for each of the two restored wallets. Neither the deleted wallet of the source nor
         // the one that was on the target leaves a snapshot behind.
         EXPECT_EQ(runtime::snapshotEnvelopes(*target_.walletDb).count(), 2);
         EXPECT_EQ(wallet::merkleProofEntitys(*target_.walletDb).count(), 3);
         // This covers two things at once: the target's old channel row was removed with the rest,
         // and the channels of the source are not written as rows, although their streams are in
         // the set above.
         EXPECT_EQ(wallet::paymentChannelEntitys(*target_.walletDb).count(), 0);
         EXPECT_EQ(secret(target_, "wallet_mnemonic_" + kW1), std::string(kWords1));
         EXPECT_EQ(secret(target_, "wallet_xpriv_" + kW2), std::string("xprv-two"));
         EXPECT_EQ(secret(target_, "wallet_mnemonic_" + kW3), std::nullopt);
         EXPECT_EQ(target_.preferences.getString("brc100_identity_wallet_main_" + kApplyIdentity), kW2);
       }},
      {"a wallet held here under another id with the same key: skipped, its anchors and sends remapped",
       [this] {
         // The source holds these words under kW1 and the target holds the same words under
         // another id. The restore goes by the key, so it writes no rows or events for kW1.
         addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
         addWalletRows(source_, kW1);
         PaymentAnchor a = anchor("02" + std::string(64, '1'), kW1, false);
         paymentAnchors(*source_.identityDb).put(a);
         OfflinePaymentSend o = offlineSend("o1", kW1, "handedOff");
         offlinePaymentSends(*source_.identityDb).put(o);
         ViruDuzSend v = viruDuzSend("v1", kW1, "delivered");
         viruDuzSends(*source_.identityDb).put(v);
       },
       [this] { addWallet(target_, kDeletedWallet, "Mine", {{"mnemonic", kWords1}}); },
       "main", "main",
       [this](const RestoreReport& r, const OpenedBackup&) {
         EXPECT_TRUE(r.wallets.empty());
         EXPECT_EQ(r.walletsAlreadyHere, std::vector<std::string>{"One"});
         EXPECT_EQ(target_.rowsOf(kW1), 0);
         EXPECT_TRUE(target_.streams().empty());
         // The anchor was stored for kW1, which does not exist on this device. It must point at
         // the wallet that holds the same key here, or it would name a wallet that cannot be
         // found; the two kinds of send below follow the same rule.
         EXPECT_EQ(target_.all(paymentAnchors(*target_.identityDb)).at(0).walletId, kDeletedWallet);
         EXPECT_EQ(target_.all(offlinePaymentSends(*target_.identityDb)).at(0).walletId, kDeletedWallet);
         EXPECT_EQ(target_.all(viruDuzSends(*target_.identityDb)).at(0).walletId, kDeletedWallet);
         EXPECT_EQ(r.sendsToDeliver, 0);
       }},
      {"a wallet with a new id and its public key alone gets its rows and no private key",
       [this] {
         // A public key is enough for the wallet to be in the backup and to count as restored. The
         // check then lists the keychain to show that this entry, and nothing else, was written.
         addWallet(source_, kW1, "Bare", {{"xpub", "xpub-of-one"}});
         addWalletRows(source_, kW1);
       },
       [] {}, "main", "main",
       [this](const RestoreReport& r, const OpenedBackup&) {
         EXPECT_EQ(r.wallets, std::vector<std::string>{"Bare"});
         EXPECT_EQ(target_.walletIds(), std::vector<std::string>{kW1});
         EXPECT_EQ(target_.rowsOf(kW1), 5);
         EXPECT_EQ(run(target_.keychain.listKeys("")), std::vector<std::string>{"wallet_xpub_" + kW1});
       }},
      {"a wallet none of whose keys is on the device is not in its backup, and nothing of it comes back",
       [this] {
         // The row exists but no key is stored with it, which is the one difference from the case
         // before. Here the wallet is left out altogether, rows and events included.
         addWallet(source_, kW1, "Bare", {});
         addWalletRows(source_, kW1);
       },
       [] {}, "main", "main",
       [this](const RestoreReport& r, const OpenedBackup&) {
         EXPECT_TRUE(r.wallets.empty());
         EXPECT_TRUE(target_.walletIds().empty());
         EXPECT_EQ(target_.rowsOf(kW1), 0);
         EXPECT_TRUE(run(target_.keychain.listKeys("")).empty());
       }},
      {"a manifest without a network restores on any network",
       [this] { addWallet(source_, kW1, "One", {{"mnemonic", kWords1}}); }, [] {}, std::nullopt, "regtest",
       [this](const RestoreReport& r, const OpenedBackup&) {
         // There is nothing to compare the app's network with, so the restore goes ahead on
         // "regtest" without an error.
         EXPECT_FALSE(r.error.has_value());
         EXPECT_EQ(r.wallets, std::vector<std::string>{"One"});
         EXPECT_EQ(target_.walletIds(), std::vector<std::string>{kW1});
       }},
      {"a backup of another network writes no wallet, but the identity data",
       [this] {
         addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
         addContact(source_, applyPeerIdOf(1));
       },
       [] {}, "main", "regtest",
       [this](const RestoreReport& r, const OpenedBackup&) {
         ASSERT_TRUE(r.error.has_value());
         EXPECT_EQ(r.error->code(), ErrorCode::backupOtherNetwork);
         // The arguments give the app's network as "test", while the detail text keeps the exact
         // name "regtest". Both forms are checked because they are built from the same input.
         EXPECT_EQ(r.error->args(), (ErrorArgs{{"backup", "main"}, {"app", "test"}}));
         EXPECT_EQ(r.error->detail(), std::string("The backup is from the main network; this app is on regtest."));
         EXPECT_TRUE(r.wallets.empty());
         EXPECT_TRUE(target_.walletIds().empty());
         EXPECT_TRUE(run(target_.keychain.listKeys("")).empty());
         // The refusal covers the wallets alone: the second step still runs with the failed report
         // and restores the one contact.
         EXPECT_EQ(r.contacts, 1);
       }},
      {"an anchor current in the backup comes back retired at the backup's time",
       [this] {
         // One anchor is current and one is not. After the restore neither is current, but only
         // the first has a retirement time, taken from the manifest; the second had none and gets
         // none.
         PaymentAnchor current = anchor("02" + std::string(64, '1'), kW1, true);
         paymentAnchors(*source_.identityDb).put(current);
         PaymentAnchor own = anchor("02" + std::string(64, '2'), kW1, false);
         paymentAnchors(*source_.identityDb).put(own);
       },
       [] {}, "main", "main",
       [this](const RestoreReport&, const OpenedBackup& backup) {
         const auto anchors = target_.all(paymentAnchors(*target_.identityDb));
         ASSERT_EQ(anchors.size(), 2u);
         EXPECT_FALSE(anchors[0].isCurrent);
         EXPECT_EQ(anchors[0].retiredAt, DateTime::parse(backup.manifest()["timestamp"].asText()));
         EXPECT_FALSE(anchors[1].isCurrent);
         EXPECT_EQ(anchors[1].retiredAt, std::nullopt);
       }},
      {"a designated BRC-100 wallet already stored stays designated",
       [this] {
         addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
         run(source_.preferences.setString("brc100_identity_wallet_main_" + kApplyIdentity, kW1));
       },
       [this] { run(target_.preferences.setString("brc100_identity_wallet_main_" + kApplyIdentity, kDeletedWallet)); },
       "main", "main",
       [this](const RestoreReport& r, const OpenedBackup&) {
         EXPECT_EQ(r.wallets, std::vector<std::string>{"One"});
         EXPECT_EQ(target_.preferences.getString("brc100_identity_wallet_main_" + kApplyIdentity), kDeletedWallet);
       }},
      {"a designation of a wallet that is already here is not copied",
       [this] {
         addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
         addWallet(source_, kW2, "Two", {{"mnemonic", kWords2}});
         run(source_.preferences.setString("brc100_identity_wallet_main_" + kApplyIdentity, kW2));
       },
       [this] { addWallet(target_, kW2, "Two", {{"mnemonic", kWords2}}); },
       "main", "main",
       [this](const RestoreReport& r, const OpenedBackup&) {
         EXPECT_EQ(r.wallets, std::vector<std::string>{"One"});
         // The source designates Two, but Two was on the target before the restore. A designation
         // comes over only with a wallet this restore brings, so the preference stays unset and
         // One is not chosen in its place.
         EXPECT_EQ(target_.preferences.getString("brc100_identity_wallet_main_" + kApplyIdentity), std::nullopt);
       }},
      {"a stored profile keeps its name and has its blanks filled",
       [this] {
         UserProfile p;
         p.publicKey = kApplyIdentity;
         p.displayName = "Theirs";
         p.bio = "A bio";
         p.avatarData = db::Bytes{1, 2, 3};
         p.avatarHash = "hash";
         p.avatarUrl = "bellwake://avatar";
         userProfiles(*source_.identityDb).put(p);
       },
       [this] {
         UserProfile p;
         p.publicKey = kApplyIdentity;
         p.displayName = "Mine";
         // An empty text counts as a blank like a missing value does, so this bio is replaced by
         // the one from the backup. The display name is filled in, so it is kept.
         p.bio = "";
         userProfiles(*target_.identityDb).put(p);
       },
       "main", "main",
       [this](const RestoreReport& r, const OpenedBackup&) {
         EXPECT_TRUE(r.profile);
         const auto profile = userProfileByPublicKey(*target_.identityDb, kApplyIdentity);
         ASSERT_TRUE(profile);
         EXPECT_EQ(profile->displayName, std::string("Mine"));
         EXPECT_EQ(profile->bio, std::string("A bio"));
         EXPECT_EQ(profile->avatarData, (db::Bytes{1, 2, 3}));
         EXPECT_EQ(profile->avatarHash, std::string("hash"));
         EXPECT_EQ(profile->avatarUrl, std::string("bellwake://avatar"));
         // The two profiles are merged into the stored row and not kept side by side.
         EXPECT_EQ(userProfiles(*target_.identityDb).count(), 1);
         // The merged profile also reaches the configuration database: its summary has the kept
         // name and the avatar that came from the backup.
         const auto summary = identityProfileSummaryByPublicKey(*target_.configDb, kApplyIdentity);
         ASSERT_TRUE(summary);
         EXPECT_EQ(summary->displayName, std::string("Mine"));
         EXPECT_EQ(summary->avatarData, (db::Bytes{1, 2, 3}));
       }},
      {"journal events of a restored wallet's invoices and channels, none of another wallet's",
       [this] {
         addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
         addWallet(source_, kW2, "Two", {{"mnemonic", kWords2}});
         addWalletRows(source_, kW1);
         addWalletRows(source_, kW2);
       },
       [this] { addWallet(target_, kW2, "Two", {{"mnemonic", kWords2}}); },
       "main", "main",
       [this](const RestoreReport& r, const OpenedBackup&) {
         EXPECT_EQ(r.wallets, std::vector<std::string>{"One"});
         EXPECT_EQ(r.walletsAlreadyHere, std::vector<std::string>{"Two"});
         EXPECT_EQ(target_.streams(), (std::set<std::string>{"BitcoinWallet_" + kW1, "Invoice_inv-" + kW1,
                                                             "PaymentChannel_ch-" + kW1}));
         // The proof of the wallet already here is shared data: it comes too.
         EXPECT_EQ(wallet::merkleProofEntitys(*target_.walletDb).count(), 2);
         // Just the metadata row that the setup gave it: of the backup's five rows for Two none is
         // written, because Two was already here.
         EXPECT_EQ(target_.rowsOf(kW2), 1);
       }},
      {"a backup of 450 contacts",
       [this] {
         for (int i = 0; i < 450; ++i) addContact(source_, "peer-" + std::to_string(i));
       },
       [] {}, "main", "main",
       [this](const RestoreReport& r, const OpenedBackup&) {
         EXPECT_EQ(r.contacts, 450);
         EXPECT_EQ(contacts(*target_.identityDb).count(), 450);
       }},
      {"a wallet here whose keys are not gets them",
       [this] {
         // The target has a row for this wallet but no key. The restore writes both secrets and
         // counts the wallet as restored, not as already here.
         addWallet(source_, kW1, "One", {{"mnemonic", kWords1}, {"passphrase", "pass"}});
         addWalletRows(source_, kW1);
       },
       [this] { addWallet(target_, kW1, "One", {}); },
       "main", "main",
       [this](const RestoreReport& r, const OpenedBackup&) {
         EXPECT_EQ(r.wallets, std::vector<std::string>{"One"});
         EXPECT_TRUE(r.walletsAlreadyHere.empty());
         EXPECT_EQ(secret(target_, "wallet_mnemonic_" + kW1), std::string(kWords1));
         EXPECT_EQ(secret(target_, "wallet_passphrase_" + kW1), std::string("pass"));
         // The row here is kept and the backup's coin, transaction, address and invoice are not
         // added, so the count stays at 1 and not 5.
         EXPECT_EQ(target_.rowsOf(kW1), 1);
       }},
      {"contacts keep an Ed25519 key only when their peer id names it, and pictures as text",
       [this] {
         // The first peer id is made from the key stored beside it. The second is made from fill 2
         // but carries a key of fill 3, and the third is no peer id at all. All three contacts
         // come back, and the last two lose the key.
         addContact(source_, applyPeerIdOf(1), crypto::toHex(Bytes(32, 1)));
         addContact(source_, applyPeerIdOf(2), crypto::toHex(Bytes(32, 3)));
         addContact(source_, "not-a-peer-id", crypto::toHex(Bytes(32, 4)));
       },
       [] {}, "main", "main",
       [this](const RestoreReport& r, const OpenedBackup&) {
         EXPECT_EQ(r.contacts, 3);
         const auto rows = target_.all(contacts(*target_.identityDb));
         ASSERT_EQ(rows.size(), 3u);
         EXPECT_EQ(rows[0].publicKeyEd25519, crypto::toHex(Bytes(32, 1)));
         EXPECT_EQ(rows[1].publicKeyEd25519, std::nullopt);
         EXPECT_EQ(rows[2].publicKeyEd25519, std::nullopt);
         EXPECT_EQ(rows[0].profilePicturePath, std::string("/etc/passwd"));
       }},
      {"identity data: payments, ledger, sends to deliver, an unsettled reclaim",
       [this] {
         PaymentReceived p = PaymentReceived::fromOfflinePayment(1500, "beef", std::string("lunch"), "pay-1",
                                                                 "12D3KooWSender", "ab", loopNow());
         paymentReceiveds(*source_.identityDb).put(p);
         RecoveryEntry entry;
         entry.key = "lock:t1";
         entry.kind = "lock";
         entry.json = "{\"v\":1,\"kind\":\"lock\",\"txid\":\"t1\",\"at\":\"2025-03-07T03:35:01.000Z\"}";
         entry.createdAt = loopNow();
         recoveryEntrys(*source_.identityDb).put(entry);
         // Three sends with the statuses built, reclaimed and broadcast go in and two are expected
         // as still to deliver. The reclaimed one also carries a flag that must survive the
         // restore.
         OfflinePaymentSend built = offlineSend("o1", kW1, "built");
         offlinePaymentSends(*source_.identityDb).put(built);
         OfflinePaymentSend reclaimed = offlineSend("o2", kW1, "reclaimed");
         reclaimed.reclaimUnsettled = true;
         offlinePaymentSends(*source_.identityDb).put(reclaimed);
         ViruDuzSend broadcast = viruDuzSend("v1", kW1, "broadcast");
         viruDuzSends(*source_.identityDb).put(broadcast);
       },
       [] {}, "main", "main",
       [this](const RestoreReport& r, const OpenedBackup&) {
         EXPECT_EQ(r.payments, 1);
         EXPECT_EQ(r.ledgerEntries, 1);
         EXPECT_EQ(r.sendsToDeliver, 2);
         const auto entries = target_.all(recoveryEntrys(*target_.identityDb));
         ASSERT_EQ(entries.size(), 1u);
         EXPECT_EQ(entries[0].kind, "lock");
         // The text comes back exactly as stored, and the creation time equals the "at" inside it.
         EXPECT_EQ(entries[0].json, "{\"v\":1,\"kind\":\"lock\",\"txid\":\"t1\",\"at\":\"2025-03-07T03:35:01.000Z\"}");
         EXPECT_EQ(entries[0].createdAt, DateTime::parse("2025-03-07T03:35:01.000Z"));
         const auto sends = target_.all(offlinePaymentSends(*target_.identityDb));
         ASSERT_EQ(sends.size(), 2u);
         EXPECT_TRUE(sends[1].reclaimUnsettled);
       }},
  };
  // The first restore is judged by the case's own check, then the same opened backup is restored a
  // second time to show that a repeat changes nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.source();
    c.target();
    const std::string path = makeBackup(c.backupNetwork);
    OpenedBackup backup = openBackup(path);
    WalletRestoreService service(targetOptions());
    RestoreReport report = run(service.restoreWallets(backup, kApplyIdentity, c.appNetwork));
    report = run(service.restoreIdentityData(backup, report));
    c.check(report, backup);

    // The same backup again adds nothing.
    RestoreReport again = run(service.restoreWallets(backup, kApplyIdentity, c.appNetwork));
    again = run(service.restoreIdentityData(backup, again));
    EXPECT_TRUE(again.wallets.empty());
    // On the second run the wallets with keys in the backup are now found here. That holds when
    // the app is on "main" or the manifest has no network, so a manifest without one on "regtest"
    // gives 1 for its one wallet. A "main" backup on "regtest" is turned away before wallets are
    // compared and gives 0.
    EXPECT_EQ(again.walletsAlreadyHere.size(), c.appNetwork == "main" || !c.backupNetwork
                                                   ? backup.walletsWithKeys().size()
                                                   : 0u);
    EXPECT_EQ(again.contacts, 0);
    EXPECT_EQ(again.payments, 0);
    EXPECT_EQ(again.ledgerEntries, 0);
    EXPECT_EQ(again.sendsToDeliver, 0);
    // The first run filled the blanks, so there is nothing left for the second to change, and the
    // report says so.
    EXPECT_FALSE(again.profile);
    run(backup.close());
    // The documents folder is not cleared by reset(), so the file is removed here before the next
    // case makes its backup.
    fs::remove(path);
  }
}

// A wallet whose deletion is under way, or done, is not on this device: the
// restore brings it back live (its journal stream and rows here give way to
// the backup's, so no deletion of it is left in the journal) and ends its
// deletion; one whose removal this build does not know is left as it is,
// and so is one a single entry written outside a list names, in the record
// or in a text kept aside from it. What of the record names no wallet keeps
// nothing out: the restore brings back the rest, and the record stays byte
// for byte (what does not read of it is written back as it was stored).
TEST_F(WalletRestoreApplyTest, AWalletWhoseDeletionIsUnderWayComesBackLiveAndItsDeletionEnds) {
  const auto deletedHere = [this] {
    // What a deletion leaves: the stream with its deletion as its last event.
    addEvent(target_, "BitcoinWallet_" + kW1, "evt-w-" + kW1);
    // Built by hand because it has to follow the first event as sequence number 2. The first event
    // has the same id as the backup's, so the later check sees the backup's stream by the absence
    // of this one.
    runtime::EventEnvelope deletion;
    deletion.persistenceId = "BitcoinWallet_" + kW1;
    deletion.sequenceNumber = 2;
    deletion.setPayload(Bytes{4}, Bytes{});
    deletion.eventType = "wallet.deleted";
    deletion.timestamp = loopNow();
    deletion.eventId = "evt-deleted-" + kW1;
    runtime::eventEnvelopes(*target_.walletDb).put(deletion);
  };
  const auto rowHere = [this] {
    // The name differs from the backup's "One" so that the test can tell afterwards which metadata
    // row is stored. No key is added, as a deletion under way may have removed it already.
    addWallet(target_, kW1, "One here", {});
    addWalletRows(target_, kW1);
  };
  // A bare object without brackets, so the cases can put it in a list alone or beside another
  // item.
  const std::string owedWallet = R"({"walletId":")" + kW1 + R"(","removes":"wallet","workerAnswered":false})";
  const std::string answered = R"([{"walletId":")" + kW1 + R"(","removes":"wallet","workerAnswered":true}])";
  // The value of "removes" is one this build does not recognise. The restore must not take such an
  // entry for a finished or cancelled deletion, so the wallet is left out and the record keeps it.
  const std::string notKnown = R"([{"walletId":")" + kW1 + R"(","removes":"later"}])";
  // The object names the wallet but stands outside a list, so it is not read as an ordinary
  // deletion. It still keeps the wallet out.
  const std::string outsideAList = R"({"walletId":")" + kW1 + R"("})";
  // Kept as it was stored: what no encoder of this build writes.
  const std::string noWallet = R"({"walletId": 7.0, "at":"\u00e9"})";
  struct Case {
    const char* name;
    std::function<void()> target;
    std::string record;
    // A text kept aside from the record earlier.
    std::optional<std::string> keptAside;
    // The wallet is restored (else left as it is), and the record after.
    bool restored;
    std::string recordAfter;
  };
  // The first three differ in how far the deletion got: rows still here, the deletion recorded as
  // an event, and the record already empty. The rest vary the record itself, pairing texts that
  // name no wallet, which hold nothing back, with texts that do.
  const Case cases[] = {
      {"the deletion is stored, the worker has not answered: its row is here", rowHere, "[" + owedWallet + "]",
       std::nullopt, true, "[]"},
      {"the worker answered, a key stayed: its stream holds the deletion", deletedHere, answered, std::nullopt, true,
       "[]"},
      {"the deletion ended: nothing but its stream is left", deletedHere, "[]", std::nullopt, true, "[]"},
      {"a removal this version does not know", [] {}, notKnown, std::nullopt, false, notKnown},
      {"a damaged text", [] {}, "garbage{", std::nullopt, true, "garbage{"},
      {"an item whose wallet id does not read", [] {}, "[" + noWallet + "]", std::nullopt, true, "[" + noWallet + "]"},
      {"its deletion beside an item whose wallet id does not read", rowHere, "[" + owedWallet + "," + noWallet + "]",
       std::nullopt, true, "[" + noWallet + "]"},
      {"a single entry outside a list names it", rowHere, outsideAList, std::nullopt, false, outsideAList},
      {"a text kept aside names it", rowHere, "[]", outsideAList, false, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oneToRestoreBesideTwo();
    c.target();
    // Stored after the target's setup and on the target alone. The source has no record, so the
    // backup cannot influence this part.
    setSecret(target_, "pending_wallet_deletions", c.record);
    if (c.keptAside) setSecret(target_, keptAsideName("pending_wallet_deletions", 1), *c.keptAside);
    const std::string path = makeBackup();
    const OpenedBackup backup = openBackup(path);
    // Opened whole: the file goes, and the rotation of the next case's
    // backup finds no older one.
    fs::remove(path);
    WalletRestoreService service(targetOptions());
    Future<RestoreReport> restoring = service.restoreWallets(backup, kApplyIdentity, "main");
    settle(restoring);
    // Checked before the error below, so a failed restore still shows what became of the record.
    // The kept-aside text on the next line must be unchanged in every case, and absent where none
    // was stored.
    EXPECT_EQ(secret(target_, "pending_wallet_deletions"), c.recordAfter);
    EXPECT_EQ(secret(target_, keptAsideName("pending_wallet_deletions", 1)), c.keptAside);
    ASSERT_FALSE(restoring.hasError()) << errorText(restoring.error());
    const RestoreReport report = restoring.get();
    EXPECT_TRUE(report.walletsAlreadyHere.empty()) << "said to be here";
    // A wallet left as it is appears neither among the restored nor among those already here, and
    // its key is not written. The checks after this block concern the restored cases alone.
    if (!c.restored) {
      EXPECT_TRUE(report.wallets.empty());
      EXPECT_EQ(secret(target_, "wallet_mnemonic_" + kW1), std::nullopt);
      continue;
    }
    EXPECT_EQ(report.wallets, std::vector<std::string>{"One"});
    EXPECT_EQ(secret(target_, "wallet_mnemonic_" + kW1), std::string(kWords1));
    EXPECT_EQ(streamHere(kW1), std::vector<std::string>{"evt-w-" + kW1}) << "the stream is not the backup's";
    EXPECT_EQ(target_.rowsOf(kW1), 5) << "the rows are not the backup's";
    std::vector<std::string> names;
    for (const auto& w : target_.all(wallet::walletMetadataEntitys(*target_.walletDb))) {
      if (w.walletId == kW1) names.push_back(w.name);
    }
    // One row, with the backup's name: the "One here" row was replaced and not kept beside it.
    EXPECT_EQ(names, std::vector<std::string>{"One"});
  }
}

// Only a record the keychain does not read fails a restore, before anything
// of a wallet is written, with the keychain's code.
TEST_F(WalletRestoreApplyTest, ARecordTheKeychainDoesNotReadFailsTheRestoreBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    bool locked;
    ErrorCode code;
  };
  // Two ways for a read to fail, each with its own code. A locked entry and one whose read fails
  // with an error must not be reported as the same thing.
  const Case cases[] = {
      {"locked", true, ErrorCode::keychainLocked},
      {"unreadable", false, ErrorCode::keychainUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oneToRestoreBesideTwo();
    // The record itself is an empty list, so it names no wallet that could hold the restore back.
    // The failure can then come from the read alone.
    setSecret(target_, "pending_wallet_deletions", "[]");
    if (c.locked) {
      target_.keychain.setEntryLocked("pending_wallet_deletions", true);
    } else {
      target_.keychain.failOn("pending_wallet_deletions", host::InMemorySecureStorage::kGet, "no bus");
    }
    const OpenedBackup backup = openBackup(makeBackup());
    WalletRestoreService service(targetOptions());
    Future<RestoreReport> restoring = service.restoreWallets(backup, kApplyIdentity, "main");
    settle(restoring);
    // Lifted only once the restore has completed, so the restore met the fault, and before the
    // keychain is read again for the checks.
    target_.keychain.clearAllFaults();
    target_.keychain.setEntryLocked("pending_wallet_deletions", false);
    ASSERT_TRUE(restoring.hasError());
    EXPECT_EQ(AppError::of(restoring.error()).code(), c.code);
    EXPECT_EQ(secret(target_, "wallet_mnemonic_" + kW1), std::nullopt);
    EXPECT_EQ(target_.rowsOf(kW1), 0);
  }
}

// A wallet whose journal stream is here, not ended by a deletion and not
// being deleted, is on this device even when its read-model rows are not
// (a read model behind the journal is rebuilt from it): its stream, whose
// events may be newer than the backup's, is kept, and at most its keys are
// written.
TEST_F(WalletRestoreApplyTest, AWalletHereByItsJournalAloneKeepsItsStream) {
  struct Case {
    const char* name;
    bool keysHere;
    bool alreadyHere;
  };
  // The wallet's journal is here in both cases and the key decides the outcome. With the key the
  // wallet is reported as already here; without it the key is taken from the backup. In neither
  // case is the stream replaced.
  const Case cases[] = {
      {"its keys are here", true, true},
      {"its keys are not", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oneToRestoreBesideTwo();
    // The id differs from the "evt-w-" event of the backup, so the check can tell which journal
    // survived. No metadata row is added: the target knows this wallet by its stream alone.
    addEvent(target_, "BitcoinWallet_" + kW1, "evt-newer-" + kW1);
    if (c.keysHere) setSecret(target_, "wallet_mnemonic_" + kW1, kWords1);
    const OpenedBackup backup = openBackup(makeBackup());
    WalletRestoreService service(targetOptions());
    Future<RestoreReport> restoring = service.restoreWallets(backup, kApplyIdentity, "main");
    settle(restoring);
    ASSERT_FALSE(restoring.hasError()) << errorText(restoring.error());
    const RestoreReport report = restoring.get();
    EXPECT_EQ(streamHere(kW1), std::vector<std::string>{"evt-newer-" + kW1}) << "the journal here was replaced";
    EXPECT_EQ(report.walletsAlreadyHere.size(), c.alreadyHere ? 1u : 0u);
    EXPECT_EQ(secret(target_, "wallet_mnemonic_" + kW1), std::string(kWords1));
    // Zero and not 5: the backup's rows describe the backup's journal, so they are not put beside
    // a different one, even when the keys are written.
    EXPECT_EQ(target_.rowsOf(kW1), 0) << "rows written beside a stream that was not the backup's";
  }
}

// A wallet the restore calls here keeps its journal, snapshots and rows
// however it is here, and the restore removes only what it replaces: a
// device whose only wallet is here by its journal alone, or is left as it
// is for a later build, is not emptied for the backup's new wallet, and a
// wallet here by its journal is found by its key under another id.
TEST_F(WalletRestoreApplyTest, AWalletCalledHereKeepsItsJournalSnapshotsAndRowsBesideAWalletRestored) {
  const std::string notKnown = R"([{"walletId":")" + kW1 + R"(","removes":"later"}])";
  // A wallet known to the journal alone (a read model behind it): its
  // stream, a snapshot of it and the stream of one of its invoices, with its
  // keys.
  const auto byJournal = [this](const std::string& id, const char* words) {
    // The invoice has a stream but no invoice row, so nothing in the read model ties it to the
    // wallet. It has to survive all the same.
    addEvent(target_, "BitcoinWallet_" + id, "evt-newer-" + id);
    addEvent(target_, "Invoice_inv-newer-" + id, "evt-newer-i-" + id);
    runtime::SnapshotEnvelope snapshot;
    snapshot.persistenceId = "BitcoinWallet_" + id;
    snapshot.sequenceNumber = 1;
    snapshot.setPayload(Bytes{7}, Bytes{});
    snapshot.timestamp = loopNow();
    snapshot.stateType = "WalletState";
    runtime::snapshotEnvelopes(*target_.walletDb).put(snapshot);
    setSecret(target_, "wallet_mnemonic_" + id, words);
  };
  struct Case {
    const char* name;
    std::function<void()> target;
    // The text stored as the record of deletions under way. An empty list leaves the journal and
    // the keys to decide; the last case uses an entry this build does not know.
    std::string record;
    std::vector<std::string> restored;
    std::vector<std::string> alreadyHere;
    std::string restoredId;
    // The wallet kept as it was: the events of its stream, the stream of
    // its invoice, and its rows.
    std::string kept;
    std::vector<std::string> keptEvents;
    std::string keptInvoiceStream;
    std::int64_t keptRows;
    // The wallet the backup's anchor of Three names once restored.
    std::string anchorWallet;
  };
  // In the first and last case One is the target's only wallet and must keep the device from being
  // emptied, while Three is restored beside it. In the second, Two holds the words of the backup's
  // Three, so Three counts as already here, One is restored, and the anchor for Three is moved to
  // kW2.
  const Case cases[] = {
      {"One here by its journal and keys alone, the device's only wallet", [&] { byJournal(kW1, kWords1); }, "[]",
       {"Three"}, {"One"}, kW3, kW1, {"evt-newer-" + kW1}, "Invoice_inv-newer-" + kW1, 0, kW3},
      {"Two here by its journal alone, with the key of the backup's Three", [&] { byJournal(kW2, kWords3); }, "[]",
       {"One"}, {"Three"}, kW1, kW2, {"evt-newer-" + kW2}, "Invoice_inv-newer-" + kW2, 0, kW2},
      {"One left as it is for a later build, the device's only wallet",
       [&] {
         addWallet(target_, kW1, "One here", {});
         addWalletRows(target_, kW1);
       },
       notKnown, {"Three"}, {}, kW3, kW1, {"evt-w-" + kW1}, "Invoice_inv-" + kW1, 5, kW3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
    addWalletRows(source_, kW1);
    addWallet(source_, kW3, "Three", {{"mnemonic", kWords3}});
    addWalletRows(source_, kW3);
    // The anchor always names Three in the backup. It stays at kW3 where Three is restored and
    // becomes kW2 where Three's key is found under Two.
    PaymentAnchor a = anchor("02" + std::string(64, '3'), kW3, false);
    paymentAnchors(*source_.identityDb).put(a);
    c.target();
    setSecret(target_, "pending_wallet_deletions", c.record);
    const std::string path = makeBackup();
    OpenedBackup backup = openBackup(path);
    const RestoreReport report = restoreAll(backup);
    EXPECT_EQ(report.wallets, c.restored);
    EXPECT_EQ(report.walletsAlreadyHere, c.alreadyHere);
    EXPECT_EQ(target_.rowsOf(c.restoredId), 5) << "the wallet restored";
    EXPECT_EQ(streamHere(c.kept), c.keptEvents) << "the journal of the wallet here";
    EXPECT_EQ(target_.streams().count(c.keptInvoiceStream), 1u) << "the stream of its invoice";
    // The snapshot is looked up by the kept wallet's stream, since the restored wallet brings one
    // of its own.
    EXPECT_EQ(runtime::SnapshotEnvelope::persistenceIdEqualTo(runtime::snapshotEnvelopes(*target_.walletDb),
                                                              "BitcoinWallet_" + c.kept)
                  .count(),
              1)
        << "its snapshot";
    // Zero where the wallet was known by its journal, so no rows were added to it, and 5 where it
    // had a row and the four from addWalletRows().
    EXPECT_EQ(target_.rowsOf(c.kept), c.keptRows) << "its rows";
    const auto anchors = target_.all(paymentAnchors(*target_.identityDb));
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors.at(0).walletId, c.anchorWallet);
    run(backup.close());
    fs::remove(path);
  }
}

// A keychain whose reads of one entry fail after the first: a restore that
// read the record of the deletions under way again once it had written the
// wallet would fail there.
class LaterReadsFail final : public host::SecureStorage {
 public:
  // Keeps a reference to the wrapped storage, which must outlive this object.
  LaterReadsFail(host::SecureStorage& inner, std::string key) : inner_(inner), key_(std::move(key)) {}
  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override {
    // The count rises only for the watched key, because the second half is not evaluated for
    // others. On the first read the counter is 0, so the test is false and the read goes through;
    // on the second it is 1 and the read fails. The failure is returned as a failed future, not
    // thrown.
    if (key == key_ && reads_++ > 0) {
      return makeFailedFuture<std::optional<crypto::SecretBytes>>(
          std::make_exception_ptr(StateError("the keychain did not answer")));
    }
    return inner_.getString(std::move(key));
  }
  Future<void> setString(std::string key, crypto::SecretBytes value) override {
    return inner_.setString(std::move(key), std::move(value));
  }
  Future<void> delete_(std::string key) override { return inner_.delete_(std::move(key)); }
  Future<std::vector<std::string>> listKeys(std::string prefix) override { return inner_.listKeys(std::move(prefix)); }

 private:
  host::SecureStorage& inner_;
  std::string key_;
  int reads_ = 0;
};

// The record is read once, before anything is written: the deletion of the
// wallet restored ends from that read, so a keychain that fails a later
// read neither fails a restore already written nor leaves the deletion for
// the next start to carry out.
TEST_F(WalletRestoreApplyTest, TheDeletionsUnderWayAreReadOnceAndEndedFromThatRead) {
  oneToRestoreBesideTwo();
  addWallet(target_, kW1, "One here", {});
  addWalletRows(target_, kW1);
  // Two deletions are owed, one for the wallet being restored and one for a wallet the backup does
  // not know. The first entry must go and the second must stay exactly as written.
  setSecret(target_, "pending_wallet_deletions",
            R"([{"walletId":")" + kW1 + R"(","removes":"wallet","workerAnswered":false},)" +
                R"({"walletId":")" + kDeletedWallet + R"(","removes":"wallet","workerAnswered":false}])");
  const OpenedBackup backup = openBackup(makeBackup());
  // Wrapped after the setup, so storing the record does not pass through it and the first counted
  // read is one made by the restore.
  LaterReadsFail keychain(target_.keychain, "pending_wallet_deletions");
  WalletRestoreService::Options options = targetOptions();
  options.keychain = &keychain;
  WalletRestoreService service(options);
  Future<RestoreReport> restoring = service.restoreWallets(backup, kApplyIdentity, "main");
  settle(restoring);
  ASSERT_FALSE(restoring.hasError()) << errorText(restoring.error());
  EXPECT_EQ(restoring.get().wallets, std::vector<std::string>{"One"});
  // Read from the target's own keychain and not through the wrapper, which would fail this read.
  EXPECT_EQ(secret(target_, "pending_wallet_deletions"),
            R"([{"walletId":")" + kDeletedWallet + R"(","removes":"wallet","workerAnswered":false}])")
      << "the restored wallet's deletion is still owed, or another's was lost";
}

TEST_F(WalletRestoreApplyTest, RowsAreWrittenInSlicesOf200EachInItsOwnTransaction) {
  // An identity row (a contact) that does not read fails its whole slice
  // and ends the restore; the slices before it stay. Where it lies shows
  // where slices begin. A wallet's rows are one transaction: a coin that
  // does not read, wherever it lies, leaves the wallet out whole and the
  // restore goes on.
  struct Case {
    const char* name;
    // Chooses between 450 coins of one wallet and 450 contacts. The bad row is a zero-based index
    // into the entry, and the last field is how many rows should be stored at the end.
    bool coins;
    std::optional<int> badRow;
    std::int64_t written;
  };
  // With slices of 200 the 450 rows fall into 0 to 199, 200 to 399 and 400 to 449. A bad contact
  // at 200 or at 399 loses the second slice and leaves 200, and one at 400 or 449 loses the third
  // and leaves 400. A bad coin leaves 0 wherever it lies.
  const Case cases[] = {
      {"450 good contacts", false, std::nullopt, 450},
      {"contacts: the first row of the second slice", false, 200, 200},
      {"contacts: the last row of the second slice", false, 399, 200},
      {"contacts: the first row of the third slice", false, 400, 400},
      {"contacts: the last row", false, 449, 400},
      {"450 good coins", true, std::nullopt, 450},
      {"coins: the first row of the second slice", true, 200, 0},
      {"coins: the first row of the third slice", true, 400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const std::string entry = c.coins ? "bitcoin_utxos" : "contacts";
    if (c.coins) {
      // The wallet gets no rows from addWalletRows(), so the entry holds these 450 coins and
      // nothing else, and the count at the end needs no correction.
      addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
      for (int i = 0; i < 450; ++i) {
        wallet::BitcoinUtxoEntity coin;
        coin.walletId = kW1;
        coin.txid = std::string(64, 'b');
        coin.vout = i;
        coin.utxoKey = coin.txid + ":" + std::to_string(i);
        coin.satoshis = "1000";
        coin.status = "available";
        coin.createdAt = loopNow();
        wallet::bitcoinUtxoEntitys(*source_.walletDb).put(coin);
      }
    } else {
      for (int i = 0; i < 450; ++i) addContact(source_, "peer-" + std::to_string(i));
    }
    const std::string path = makeBackup();
    OpenedBackup backup = openBackup(path);
    if (c.badRow) {
      ValueList rows = backup.readEntry(entry + ".json")->asList();
      Value& bad = rows[static_cast<std::size_t>(*c.badRow)];
      // Gives the field a value of the wrong type: text where a number belongs, or a number where
      // text belongs. The rest of the row stays as it was.
      bad = c.coins ? bad.with("vout", Value("not a number")) : bad.with("peerId", Value(5));
      rewriteEntry(backup, entry + ".json", Value(rows));
    }
    WalletRestoreService service(targetOptions());
    // Has to exist before the restore starts, or the lines it prints would not be captured.
    ConsoleCapture console;
    Future<RestoreReport> restoring =
        c.coins ? service.restoreWallets(backup, kApplyIdentity, "main") : service.restoreIdentityData(backup);
    settle(restoring);
    // For a wallet's row the future succeeds and the failure is found in the report. For a contact
    // the future itself fails, as the next branch expects.
    if (c.badRow && c.coins) {
      ASSERT_FALSE(restoring.hasError()) << errorText(restoring.error());
      ASSERT_EQ(restoring.get().walletsFailed.size(), 1u);
      // Rows are named from 1, so the bad index 200 is reported as "row 201 of
      // bitcoin_utxos.json".
      EXPECT_EQ(restoring.get().walletsFailed[0].row, "row " + std::to_string(*c.badRow + 1) + " of bitcoin_utxos.json");
      EXPECT_TRUE(target_.walletIds().empty());
    } else if (c.badRow) {
      EXPECT_TRUE(restoring.hasError());
    } else {
      ASSERT_FALSE(restoring.hasError()) << errorText(restoring.error());
      if (!c.coins) {
        EXPECT_EQ(restoring.get().contacts, 450);
      }
      EXPECT_NE(std::find(console.lines().begin(), console.lines().end(), "  Restored 450 " + entry),
                console.lines().end());
    }
    const std::int64_t stored = c.coins ? wallet::bitcoinUtxoEntitys(*target_.walletDb).count()
                                        : contacts(*target_.identityDb).count();
    EXPECT_EQ(stored, c.written);
    run(backup.close());
    fs::remove(path);
  }
}

TEST_F(WalletRestoreApplyTest, AKeychainFailureLeavesNoWalletWithoutKeysAndTheNextRestoreFinishes) {
  addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
  addWallet(source_, kW2, "Two", {{"mnemonic", kWords2}});
  addWallet(source_, kW3, "Three", {{"mnemonic", kWords3}});
  for (const auto& id : {kW1, kW2, kW3}) addWalletRows(source_, id);
  const std::string path = makeBackup();
  OpenedBackup backup = openBackup(path);
  WalletRestoreService service(targetOptions());

  // Set after the backup was made and for the middle wallet's key alone, so the restore fails
  // partway through storing the keys.
  target_.keychain.failOn("wallet_mnemonic_" + kW2, host::InMemorySecureStorage::kSet);
  Future<RestoreReport> failing = service.restoreWallets(backup, kApplyIdentity, "main");
  settle(failing);
  EXPECT_TRUE(failing.hasError());
  // If rows were written wallet by wallet along with the keys, One would already be in the
  // database here. The two checks below show that it is not, nor is its journal.
  EXPECT_EQ(target_.rowsOf(kW2), 0);
  // No wallet row came before the keys of every wallet were stored.
  EXPECT_TRUE(target_.walletIds().empty());
  EXPECT_TRUE(target_.streams().empty());

  target_.keychain.clearAllFaults();
  // The same service and the same opened backup are used again, so the failed attempt must leave
  // neither of them unusable. All three wallets count as restored, none as already here.
  const RestoreReport report = run(service.restoreWallets(backup, kApplyIdentity, "main"));
  EXPECT_EQ(report.wallets, (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(secret(target_, "wallet_mnemonic_" + kW2), std::string(kWords2));
  EXPECT_EQ(target_.walletIds(), (std::vector<std::string>{kW1, kW2, kW3}));
  EXPECT_EQ(target_.rowsOf(kW2), 5);
  run(backup.close());
}

TEST_F(WalletRestoreApplyTest, AWalletWithARowThatFailsIsLeftOutWholeAndTheMendedBackupRestoresIt) {
  // Three wallets; the second has 450 coins besides its other rows, so a
  // bad coin lies past its first slice, with its journal, snapshot, wallet
  // row, address and transaction already written in the same transaction.
  struct Case {
    const char* name;
    std::string entry;
    std::string field;
    Value bad;
    // Which of the second wallet's rows of the entry breaks.
    std::size_t nth;
  };
  // The cases break a row in different entries, so the failure strikes at different stages of
  // writing the wallet. The outcome must be the same each time: Two is left out whole and the
  // other wallets are restored.
  const Case cases[] = {
      {"a coin in the middle of the wallet's rows", "bitcoin_utxos", "vout", Value("x"), 250},
      {"the first journal event of the wallet", "event_envelopes", "sequenceNumber", Value("x"), 0},
      {"the wallet's own row", "wallet_metadata", "derivationIndex", Value("x"), 0},
      {"the last of the wallet's rows", "deferred_payments", "amount", Value(5), 0},
  };
  // Finds a wallet's rows in an entry of either sort, by the wallet id or, for journal events, by
  // the name of the stream. A row may lack one or both fields, so the pointers are tested before
  // they are used. The result holds positions in the whole entry, which is what the report's row
  // number is based on.
  const auto rowsOfWallet = [](const ValueList& rows, const std::string& stream, const std::string& walletId) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Value* id = rows[i].get("walletId");
      const Value* persistenceId = rows[i].get("persistenceId");
      if ((id != nullptr && id->isText() && id->asText() == walletId) ||
          (persistenceId != nullptr && persistenceId->isText() && persistenceId->asText() == stream)) {
        at.push_back(i);
      }
    }
    return at;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
    addWallet(source_, kW2, "Two", {{"mnemonic", kWords2}});
    addWallet(source_, kW3, "Three", {{"mnemonic", kWords3}});
    for (const auto& id : {kW1, kW2, kW3}) addWalletRows(source_, id);
    for (int i = 0; i < 450; ++i) {
      wallet::BitcoinUtxoEntity coin;
      coin.walletId = kW2;
      coin.txid = std::string(64, 'b');
      coin.vout = i;
      coin.utxoKey = coin.txid + ":" + std::to_string(i);
      coin.satoshis = "1000";
      coin.status = "available";
      coin.createdAt = loopNow();
      wallet::bitcoinUtxoEntitys(*source_.walletDb).put(coin);
    }
    // Without these the entry broken by the last case would have no row to break. The transaction
    // id is 60 characters plus the first 4 of the wallet id, 64 in all, so it differs by wallet.
    for (const auto& id : {kW1, kW2, kW3}) {
      wallet::DeferredPaymentEntity deferred;
      deferred.walletId = id;
      deferred.txid = std::string(60, 'd') + id.substr(0, 4);
      deferred.amount = "700";
      deferred.fee = "0";
      deferred.heldInputsJson = "[]";
      deferred.state = "outstanding";
      deferred.createdAt = loopNow();
      deferred.updatedAt = loopNow();
      wallet::deferredPaymentEntitys(*source_.walletDb).put(deferred);
    }
    // Designates the wallet that is going to fail. The preference must stay unset after the first
    // run and arrive with Two in the second.
    run(source_.preferences.setString("brc100_identity_wallet_main_" + kApplyIdentity, kW2));
    const std::string path = makeBackup();
    OpenedBackup backup = openBackup(path);

    const std::string entry = c.entry + ".json";
    // Kept untouched so that the same entry can be put back later; the damage is done to a copy.
    const ValueList good = backup.readEntry(entry)->asList();
    const std::vector<std::size_t> ofTwo = rowsOfWallet(good, "BitcoinWallet_" + kW2, kW2);
    ASSERT_GT(ofTwo.size(), c.nth);
    // Turns a place among Two's rows into a place in the whole entry. If the coins keep the order
    // they were put in, Two's are at 1, 3, 4 and so on, so the one at 250 is position 252 and is
    // reported as row 253.
    const std::size_t bad = ofTwo[c.nth];
    ValueList broken = good;
    broken[bad] = broken[bad].with(c.field, c.bad);
    rewriteEntry(backup, entry, Value(broken));

    WalletRestoreService service(targetOptions());
    ConsoleCapture console;
    // Uses run() and not settle(), because a wallet that cannot be read does not fail the future.
    // The report carries both the failed wallet and an error.
    const RestoreReport report = run(service.restoreWallets(backup, kApplyIdentity, "main"));
    EXPECT_EQ(report.wallets, (std::vector<std::string>{"One", "Three"}));
    ASSERT_EQ(report.walletsFailed.size(), 1u);
    const std::string row = "row " + std::to_string(bad + 1) + " of " + entry;
    EXPECT_EQ(report.walletsFailed[0].name, "Two");
    EXPECT_EQ(report.walletsFailed[0].walletId, kW2);
    EXPECT_EQ(report.walletsFailed[0].row, row);
    EXPECT_NE(report.walletsFailed[0].reason.find(c.field), std::string::npos) << report.walletsFailed[0].reason;
    ASSERT_TRUE(report.error.has_value());
    EXPECT_EQ(report.error->code(), ErrorCode::backupDamaged);
    // A search for the text that may start only at position 0, so this checks that the detail
    // begins with it. The reason follows the row and is checked on its own above.
    EXPECT_EQ(report.error->detail().value_or("").rfind("The wallet Two was not restored: " + row + ": ", 0), 0u)
        << report.error->detail().value_or("");
    EXPECT_NE(std::find(console.lines().begin(), console.lines().end(),
                        "  Wallet Two not restored: " + row + ": " + report.walletsFailed[0].reason),
              console.lines().end());
    // Nothing of the second wallet, the others whole.
    EXPECT_EQ(target_.walletIds(), (std::vector<std::string>{kW1, kW3}));
    EXPECT_EQ(target_.rowsOf(kW2), 0);
    EXPECT_EQ(target_.rowsOf(kW1), source_.rowsOf(kW1));
    EXPECT_EQ(target_.rowsOf(kW3), source_.rowsOf(kW3));
    EXPECT_EQ(target_.streams(), (std::set<std::string>{"BitcoinWallet_" + kW1, "Invoice_inv-" + kW1,
                                                        "PaymentChannel_ch-" + kW1, "BitcoinWallet_" + kW3,
                                                        "Invoice_inv-" + kW3, "PaymentChannel_ch-" + kW3}));
    EXPECT_EQ(runtime::snapshotEnvelopes(*target_.walletDb).count(), 2);
    EXPECT_EQ(wallet::deferredPaymentEntitys(*target_.walletDb).count(), 2);
    // The keys are stored before the rows, so Two's were already written when its row failed. They
    // must be taken back, or a later restore would find keys of a wallet that has no rows.
    for (const auto& key : run(target_.keychain.listKeys(""))) EXPECT_EQ(key.find(kW2), std::string::npos) << key;
    EXPECT_EQ(target_.preferences.getString("brc100_identity_wallet_main_" + kApplyIdentity), std::nullopt);

    // The mended backup restores it whole, and only it.
    rewriteEntry(backup, entry, Value(good));
    // One and Three are now found here and Two is the only one written. That also shows that the
    // first run left nothing of Two that would make it count as present.
    const RestoreReport again = run(service.restoreWallets(backup, kApplyIdentity, "main"));
    EXPECT_EQ(again.wallets, std::vector<std::string>{"Two"});
    EXPECT_EQ(again.walletsAlreadyHere, (std::vector<std::string>{"One", "Three"}));
    EXPECT_TRUE(again.walletsFailed.empty());
    EXPECT_FALSE(again.error.has_value());
    EXPECT_EQ(target_.walletIds(), (std::vector<std::string>{kW1, kW3, kW2}));
    // Two has 455 counted rows, its five and the 450 extra coins. Comparing with the source avoids
    // repeating that number.
    EXPECT_EQ(target_.rowsOf(kW2), source_.rowsOf(kW2));
    EXPECT_EQ(target_.rowsOf(kW1), source_.rowsOf(kW1));
    // Three wallets with three streams each: the wallet's own, its invoice's and its channel's.
    EXPECT_EQ(target_.streams().size(), 9u);
    EXPECT_EQ(runtime::snapshotEnvelopes(*target_.walletDb).count(), 3);
    // The set above would hide an event stored twice, so the events themselves are counted too.
    EXPECT_EQ(runtime::eventEnvelopes(*target_.walletDb).count(), runtime::eventEnvelopes(*source_.walletDb).count());
    EXPECT_EQ(wallet::deferredPaymentEntitys(*target_.walletDb).count(), 3);
    EXPECT_EQ(secret(target_, "wallet_mnemonic_" + kW2), std::string(kWords2));
    EXPECT_EQ(target_.preferences.getString("brc100_identity_wallet_main_" + kApplyIdentity), kW2);
    run(backup.close());
    fs::remove(path);
  }
}

TEST_F(WalletRestoreApplyTest, AWalletEntryThatDoesNotReadFailsEveryWalletItHoldsRowsFor) {
  // The wallets' rows of an entry are read once for all of them: a row that
  // is no object, or an entry that is no list, names no wallet, so none is
  // restored (nothing of either written, their keys taken back), and the
  // mended backup restores both.
  struct Case {
    const char* name;
    // Takes the good rows and returns what is to be written in their place, which need not be a
    // list.
    std::function<Value(const ValueList&)> damage;
    std::string row;
    std::string reason;
  };
  // The first case replaces index 1, reported as row 2. The second has no row to name, so the row
  // text is empty and the reason names the entry instead.
  const Case cases[] = {
      {"a row that is no object",
       [](const ValueList& good) {
         ValueList rows = good;
         rows[1] = Value(7);
         return Value(rows);
       },
       "row 2 of bitcoin_utxos.json", "the row is not an object"},
      {"an entry that is no list", [](const ValueList&) { return Value::map({{"rows", Value(2)}}); }, "",
       "The backup entry bitcoin_utxos.json is not a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
    addWallet(source_, kW2, "Two", {{"mnemonic", kWords2}});
    for (const auto& id : {kW1, kW2}) addWalletRows(source_, id);
    const std::string path = makeBackup();
    OpenedBackup backup = openBackup(path);
    const ValueList good = backup.readEntry("bitcoin_utxos.json")->asList();
    // One coin for each wallet, which also makes sure that the second row exists before it is
    // replaced.
    ASSERT_EQ(good.size(), 2u);
    rewriteEntry(backup, "bitcoin_utxos.json", c.damage(good));

    WalletRestoreService service(targetOptions());
    const RestoreReport report = run(service.restoreWallets(backup, kApplyIdentity, "main"));
    EXPECT_TRUE(report.wallets.empty());
    // Both wallets fail with the same row and reason. The row that was replaced no longer says
    // whose it was, so neither wallet can be taken as complete.
    EXPECT_EQ(report.walletsFailed,
              (std::vector<RestoreWalletFailure>{{"One", kW1, c.row, c.reason}, {"Two", kW2, c.row, c.reason}}));
    ASSERT_TRUE(report.error.has_value());
    EXPECT_EQ(report.error->code(), ErrorCode::backupDamaged);
    EXPECT_TRUE(target_.walletIds().empty());
    EXPECT_TRUE(target_.streams().empty());
    EXPECT_EQ(runtime::snapshotEnvelopes(*target_.walletDb).count(), 0);
    EXPECT_TRUE(run(target_.keychain.listKeys("")).empty());

    rewriteEntry(backup, "bitcoin_utxos.json", Value(good));
    const RestoreReport again = run(service.restoreWallets(backup, kApplyIdentity, "main"));
    EXPECT_EQ(again.wallets, (std::vector<std::string>{"One", "Two"}));
    EXPECT_TRUE(again.walletsFailed.empty());
    EXPECT_EQ(target_.rowsOf(kW1), source_.rowsOf(kW1));
    EXPECT_EQ(target_.rowsOf(kW2), source_.rowsOf(kW2));
    // The source has these two wallets and no more, so its whole set of streams should match the
    // target's.
    EXPECT_EQ(target_.streams(), source_.streams());
    run(backup.close());
    fs::remove(path);
  }
}

TEST_F(WalletRestoreApplyTest, AWalletWhoseIdIsNoWalletIdIsRefusedWithNothingWritten) {
  // The id does not have the form the application gives to wallets. Everything else about this
  // wallet is ordinary, with a key and a full set of rows, so the id is the reason it is refused.
  addWallet(source_, "../x", "Climber", {{"mnemonic", kWords2}});
  addWalletRows(source_, "../x");
  addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
  const std::string path = makeBackup();
  OpenedBackup backup = openBackup(path);
  const RestoreReport report = restoreAll(backup);
  EXPECT_EQ(report.walletsRefused, std::vector<std::string>{"Climber"});
  EXPECT_EQ(report.wallets, std::vector<std::string>{"One"});
  EXPECT_EQ(target_.walletIds(), std::vector<std::string>{kW1});
  EXPECT_EQ(target_.rowsOf("../x"), 0);
  // Looks for the id anywhere in the entry names, so a key of any kind stored for the refused
  // wallet would be found.
  for (const auto& key : run(target_.keychain.listKeys(""))) EXPECT_EQ(key.find("../x"), std::string::npos) << key;
  run(backup.close());
}

TEST_F(WalletRestoreApplyTest, AMalformedBlockListObjectIsSkippedAndTheRestRestored) {
  for (const char* target : {"peer-a", "peer-b"}) {
    BlockedEntry entry;
    entry.kind = BlockedKind::person;
    entry.target = target;
    // The key joins kind and target, as in "person:peer-a", and it is what the restored entries
    // are compared by.
    entry.key = BlockedEntry::keyOf(entry.kind, entry.target);
    entry.at = loopNow();
    blockedEntrys(*source_.identityDb).put(entry);
  }
  const std::string path = makeBackup();
  OpenedBackup backup = openBackup(path);
  ValueList rows = backup.readEntry("blocked_entries.json")->asList();
  // One bad object goes between the two good ones and another at the end. The entry after the
  // first bad one must still arrive, which shows that skipping does not end the reading.
  rows.insert(rows.begin() + 1, Value::map({{"kind", Value("person")}, {"target", Value("")}}));
  rows.push_back(Value::map({{"kind", Value("nobody")}, {"target", Value("peer-c")}}));
  rewriteEntry(backup, "blocked_entries.json", Value(rows));
  ConsoleCapture console;
  restoreAll(backup);
  std::vector<std::string> keys;
  for (const auto& e : target_.all(blockedEntrys(*target_.identityDb))) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"person:peer-a", "person:peer-b"}));
  // Counts the captured lines that begin with this text, one for each of the two skipped objects.
  EXPECT_EQ(std::count_if(console.lines().begin(), console.lines().end(),
                          [](const std::string& l) { return l.rfind("  Skipped block-list entry", 0) == 0; }),
            2);
  run(backup.close());
}

TEST_F(WalletRestoreApplyTest, ADatabaseNotOpenFailsBeforeAnyWrite) {
  addWallet(source_, kW1, "One", {{"mnemonic", kWords1}});
  addContact(source_, "peer-1");
  const std::string path = makeBackup();
  OpenedBackup backup = openBackup(path);
  // Dropped after the backup was made and before the service runs, so the callbacks in
  // targetOptions() find no database and throw.
  target_.walletDb.reset();
  target_.identityDb.reset();
  WalletRestoreService service(targetOptions());
  // Both restores are started before either is waited for. What the callbacks throw has to arrive
  // through the futures, since an exception leaving these calls would end the test here.
  Future<RestoreReport> wallets = service.restoreWallets(backup, kApplyIdentity, "main");
  Future<RestoreReport> identity = service.restoreIdentityData(backup);
  settle(wallets);
  settle(identity);
  ASSERT_TRUE(wallets.hasError());
  ASSERT_TRUE(identity.hasError());
  EXPECT_NE(errorText(wallets.error()).find("Wallet database not initialized"), std::string::npos);
  EXPECT_NE(errorText(identity.error()).find("Identity Db database not initialized"), std::string::npos);
  // Keys are stored before rows, so an empty keychain shows that the missing database was noticed
  // before the first write of a wallet.
  EXPECT_TRUE(run(target_.keychain.listKeys("")).empty());
  run(backup.close());
}

}  // namespace
}  // namespace qm::app
