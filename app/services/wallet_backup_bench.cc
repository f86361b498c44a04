// A backup of an identity whose wallet holds 100,000 transactions, each with
// its coin, its address link and its journal event, beside the raw costs
// underneath it:
//   - BackupCreate: WalletBackupService::createBackup, the whole file;
//   - BackupReadRows: the same collections read through platform/db;
//   - BackupDeflate: the same entries deflated into a zip with libzip at the
//     backup's level;
//   - BackupSealGcm: the archive encrypted with AES-256-GCM;
//   - BackupSealFile: BackupCipher::seal, the same with the key derivation.
// The ratio is BackupCreate over the sum of the three raw steps; each raw
// step's share is its time over BackupCreate's.
//
// Opening and restoring the same backup, beside their raw costs:
//   - RestoreOpen: WalletRestoreService::open (unseal, unpack, validate) and
//     close;
//   - RestoreUnsealGcm: the archive decrypted with AES-256-GCM;
//   - RestoreUnsealFile: BackupCipher::open, the same with the key derivation;
//   - RestoreInflate: every entry inflated with libzip into memory;
//   - RestoreWallets: WalletRestoreService::restoreWallets of the opened
//     backup into a fresh wallet database and an empty keychain, each
//     wallet's rows in one write transaction;
//   - RestorePutAll200: the rows of the four large collections written into
//     a fresh wallet database with put-all, 200 rows per write transaction;
//   - RestorePutAll200OneTxn: the same put-alls of 200 rows, all in one
//     write transaction, as the restore writes a wallet.
// The restore's ratio is RestoreWallets over RestorePutAll200.
//
// Files go to /dev/shm when it exists (QM_DB_BENCH_DIR overrides), so the
// figures show the cost of the code rather than of the disk's fsync.
// QM_BACKUP_BENCH_DIVISOR divides the number of transactions (e.g. to run
// under callgrind).

#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/models/db_schemas.h"
#include "app/services/wallet_restore_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "runtime/journal_records.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/transaction_address_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"
#include "app/services/backup_archive.h"
#include "app/services/backup_cipher.h"
#include "app/services/wallet_backup_service.h"
#include "platform/crypto/cipher.h"
#include "platform/crypto/random.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

// The one phrase of this benchmark: it seals and opens the backups and is also stored as the
// wallet's mnemonic.
const char* const kBackupBenchPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::string kBackupBenchIdentityKey(64, 'e');
// The rows, the keychain entry and the journal's persistence id are all built from this id, which
// ties them to the same wallet.
const std::string kBackupBenchWallet = "6f1c2d3e-0000-4000-8000-000000000001";
// Rows of each kind per write transaction while filling, and also the smallest number of
// transactions a run can have.
constexpr int kBackupBenchBatch = 1000;

int backupBenchTransactions() {
  const char* divisor = std::getenv("QM_BACKUP_BENCH_DIVISOR");
  // atoi gives 0 for text that is no number, and the max turns that and negative values into 1, so
  // the division below never divides by zero.
  const int d = divisor ? std::max(1, std::atoi(divisor)) : 1;
  // The result never falls below one batch: a divisor of 10 gives 10,000 transactions, while 1000
  // would give 100 and is raised to 1000.
  return std::max(kBackupBenchBatch, 100000 / d);
}

std::string backupBenchTxid(int i) {
  // Adding 1000000000 keeps the number at ten digits, so each txid is 54 letters and ten digits,
  // 64 characters that are all valid hex. For i = 7 it ends in 1000000007.
  std::string hex = std::to_string(1000000000 + i);
  return std::string(64 - hex.size(), 'a') + hex;
}

// There are 5000 different addresses, so transaction 5000 shares the address of transaction 0, and
// a full run has 20 transactions on each. The nine-digit number keeps all addresses the same
// length.
std::string backupBenchAddress(int i) { return "1Bench" + std::to_string(100000000 + i % 5000) + "AddressXXXXXXXXX"; }

// One identity with one wallet of many transactions, in databases on
// /dev/shm, and a virtual loop to run the services on.
class BackupBenchIdentity {
 public:
  // The first call creates and fills the databases, which is slow. Each benchmark reaches it
  // before its timed loop, directly or through one of the cached helpers, so the filling is not
  // measured.
  static BackupBenchIdentity& shared() {
    static BackupBenchIdentity identity;
    return identity;
  }

  int transactions() const { return transactions_; }
  EventLoop& loop() { return *loop_; }
  // Given to the archive builder as its folder, so that no file from disk joins the entries passed
  // in memory.
  const fs::path& emptyFolder() const { return empty_; }
  fs::path root() const { return dir_.path(); }

  WalletBackupService backupService() {
    WalletBackupService::Options options;
    // The lambdas capture this object, so a service made here must not outlive it. The shared
    // instance lives until the program ends.
    options.walletDb = [this] { return walletDb_; };
    options.identityDb = [this] { return identityDb_; };
    options.keychain = &keychain_;
    options.preferences = &preferences_;
    options.documentsFolder = root() / "documents";
    options.temporaryFolder = root() / "tmp";
    return WalletBackupService(std::move(options));
  }

  WalletRestoreService restoreService() {
    WalletRestoreService::Options options;
    options.walletDb = [this] { return walletDb_; };
    options.identityDb = [this] { return identityDb_; };
    options.keychain = &keychain_;
    options.preferences = &preferences_;
    options.temporaryFolder = root() / "tmp";
    return WalletRestoreService(std::move(options));
  }

  crypto::SecretBytes phrase() const { return crypto::SecretBytes(crypto::textBytes(kBackupBenchPhrase)); }

  std::string createBackup() {
    Future<std::string> made = backupService().createBackup(phrase(), kBackupBenchIdentityKey, std::string("main"), {});
    // Drives the loop until the backup is done, so the callers can use it as a plain blocking
    // call. The file at the returned path is theirs to move or delete.
    return loop_->runUntilComplete(made);
  }

  // One backup file kept for the benchmarks that read one.
  const std::string& backupFile() {
    // Made on the first call and kept. That call costs a whole backup, so a benchmark has to ask
    // for the file before its timed loop.
    if (backupFile_.empty()) {
      const std::string made = createBackup();
      backupFile_ = (root() / "kept.olvanebackup").string();
      // The file is moved to a name of its own, apart from those that BackupCreate makes and
      // deletes.
      fs::rename(made, backupFile_);
    }
    return backupFile_;
  }

  static Bytes fileBytes(const std::string& path) {
    // A file that does not open gives empty bytes here and no error.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
  }

  crypto::SecretBytes unseal(const Bytes& sealed) {
    Future<crypto::SecretBytes> opened = BackupCipher::open(sealed, phrase());
    return loop_->runUntilComplete(opened);
  }

  Bytes seal(const crypto::SecretBytes& archive) {
    // The time passed in is that of the virtual loop, not of the machine's clock.
    Future<Bytes> sealing = BackupCipher::seal(archive.view(), phrase(), loopNow());
    return loop_->runUntilComplete(sealing);
  }

  // The opened backup has a folder of unpacked files, so each call needs a matching close().
  OpenedBackup open(const std::string& path) {
    Future<OpenedBackup> opening = restoreService().open(path, phrase());
    return loop_->runUntilComplete(opening);
  }

  void close(OpenedBackup& backup) {
    Future<void> closing = backup.close();
    loop_->runUntilComplete(closing);
  }

  // Every entry of the backup's archive, in memory.
  std::vector<BackupArchive::MemoryEntry> archiveEntries(const std::string& path) {
    OpenedBackup backup = open(path);
    std::vector<BackupArchive::MemoryEntry> out;
    for (const auto& item : fs::recursive_directory_iterator(backup.folder())) {
      if (!item.is_regular_file()) continue;
      std::ifstream in(item.path(), std::ios::binary);
      const Bytes content((std::istreambuf_iterator<char>(in)), {});
      // The name is the path relative to the backup's folder, with forward slashes, as entries are
      // named inside a zip.
      out.push_back({item.path().lexically_relative(backup.folder()).generic_string(), crypto::SecretBytes(content)});
    }
    // The recovery wallets are asked for separately, as the walk over the folder only collects
    // files. Without this step the rebuilt archive would lack that entry.
    if (auto wallets = backup.recoveryWallets()) {
      out.push_back({std::string(OpenedBackup::kRecoveryWalletsEntry), std::move(*wallets)});
    }
    // Closing comes last, because both the folder and the recovery wallets are read from the open
    // backup.
    close(backup);
    return out;
  }

  // The rows the backup exports, read through the database layer.
  std::int64_t readAllRows() {
    std::int64_t rows = 0;
    // findAll loads the rows in full although only their number is used; a plain count would leave
    // out the reading that is to be measured.
    for (const auto& [db, name] : exportedCollections()) rows += static_cast<std::int64_t>(db->collection(name).query().findAll().size());
    return rows;
  }

 private:
  // The order matters: the folders must exist before the databases open in them, and fill() needs
  // the loop and the wallet database. The loop starts at a fixed time, so the stored timestamps do
  // not depend on the day of the run.
  BackupBenchIdentity()
      : dir_(db::testing::benchmarkTempDir()),
        loop_(EventLoop::createVirtual(DateTime::utc(2025, 3, 7, 3, 35, 1))),
        transactions_(backupBenchTransactions()) {
    empty_ = root() / "empty";
    fs::create_directories(empty_);
    fs::create_directories(root() / "db");
    walletDb_ = db::Database::open({(root() / "db").string(), "ardentil_wallet_main", walletSchemas()});
    identityDb_ =
        db::Database::open({(root() / "db").string(), "identity_" + kBackupBenchIdentityKey, identitySchemas()});
    fill();
  }

  std::vector<std::pair<std::shared_ptr<db::Database>, std::string>> exportedCollections() const {
    std::vector<std::pair<std::shared_ptr<db::Database>, std::string>> out;
    // Takes every schema of both databases, so a collection added to either list is read here
    // without further change.
    for (const auto& schema : identitySchemas()) out.emplace_back(identityDb_, schema.name());
    for (const auto& schema : walletSchemas()) out.emplace_back(walletDb_, schema.name());
    return out;
  }

  void fill() {
    // The wallet's mnemonic goes into the keychain under a name that ends in the wallet's id, so
    // the two must stay in step.
    Future<void> stored =
        keychain_.setString("wallet_mnemonic_" + kBackupBenchWallet, crypto::SecretBytes(crypto::textBytes(kBackupBenchPhrase)));
    loop_->runUntilComplete(stored);

    wallet::WalletMetadataEntity wallet;
    wallet.walletId = kBackupBenchWallet;
    wallet.name = "Everyday";
    wallet.walletType = "hd";
    wallet.network = "mainnet";
    wallet.isCreated = true;
    wallet.createdAt = loopNow();
    wallet.lastAccessedAt = loopNow();
    // The JSON columns hold empty but valid JSON, and the balances are decimal text rather than
    // numbers.
    wallet.metadataJson = "{}";
    wallet.confirmedBalance = "0";
    wallet.unconfirmedBalance = "0";
    wallet.addressesJson = "[]";
    wallet.publicKeysJson = "[]";
    wallet::walletMetadataEntitys(*walletDb_).put(wallet);

    const DateTime start = DateTime::utc(2020, 1, 1);
    // Writes in batches: a full run of 100,000 makes 100 write transactions, and only one batch of
    // rows is held in memory at a time.
    for (int from = 0; from < transactions_; from += kBackupBenchBatch) {
      // Cuts the last batch short when the number of transactions is no multiple of the batch
      // size.
      const int to = std::min(transactions_, from + kBackupBenchBatch);
      std::vector<wallet::BitcoinTransactionEntity> txs;
      std::vector<wallet::BitcoinUtxoEntity> coins;
      std::vector<wallet::TransactionAddressEntity> links;
      std::vector<runtime::EventEnvelope> events;
      for (int i = from; i < to; ++i) {
        // Each row lies 600,000,000 microseconds, or ten minutes, after the one before, so row 144
        // falls exactly one day after the start. The multiplication must be done in 64 bits: from
        // i = 4 on the product no longer fits a 32-bit int.
        const DateTime at = DateTime::fromMicrosecondsSinceEpoch(start.microsecondsSinceEpoch() + std::int64_t{i} * 600000000);
        const std::string txid = backupBenchTxid(i);
        const std::string address = backupBenchAddress(i);
        const std::string amount = std::to_string(1000 + i);

        wallet::BitcoinTransactionEntity tx;
        tx.walletId = kBackupBenchWallet;
        tx.txid = txid;
        // 450 hex characters stand for 225 bytes. One repeated character deflates far better than
        // real transaction data, which matters when reading the sizes that BackupDeflate reports.
        tx.rawHex = std::string(450, 'f');
        // Ten transactions share a block: i = 25 gives height 600002. The coin below uses the same
        // formula, so the two agree.
        tx.blockHeight = 600000 + i / 10;
        tx.blockHash = std::string(64, '0');
        tx.confirmations = 6;
        tx.totalInput = "0";
        tx.totalOutput = amount;
        tx.fee = "0";
        tx.netAmount = amount;
        tx.isIncoming = true;
        tx.status = "confirmed";
        tx.createdAt = at;
        tx.updatedAt = at;
        tx.confirmedAt = at;
        tx.receivingAddressesJson = "[\"" + address + "\"]";
        txs.push_back(std::move(tx));

        wallet::BitcoinUtxoEntity coin;
        coin.walletId = kBackupBenchWallet;
        coin.txid = txid;
        coin.vout = 0;
        // Joins the txid and the output number, so it has to change together with `vout` above.
        coin.utxoKey = txid + ":0";
        coin.satoshis = amount;
        // The hex form of a P2PKH locking script, with 40 filler characters in place of the
        // 20-byte key hash.
        coin.scriptPubKey = "76a914" + std::string(40, 'c') + "88ac";
        coin.address = address;
        coin.blockHeight = 600000 + i / 10;
        coin.confirmations = 6;
        // Even rows are available and odd ones spent. The flag below uses the same test, so it
        // cannot contradict the status.
        coin.status = i % 2 == 0 ? "available" : "spent";
        coin.isAvailable = i % 2 == 0;
        coin.createdAt = at;
        coin.updatedAt = at;
        coin.scriptType = "p2pkh";
        coin.category = "funding";
        // The same modulus as in backupBenchAddress, so one address goes with one derivation index
        // throughout.
        coin.derivationIndex = i % 5000;
        coins.push_back(std::move(coin));

        wallet::TransactionAddressEntity link;
        link.walletId = kBackupBenchWallet;
        link.txid = txid;
        link.address = address;
        link.direction = "output";
        link.amount = amount;
        link.vout = 0;
        link.createdAt = at;
        // The combined columns repeat the wallet id together with the address or the txid, so they
        // must be built from the same values as the single columns.
        link.walletIdAddress = kBackupBenchWallet + "_" + address;
        link.walletIdTxid = kBackupBenchWallet + "_" + txid;
        links.push_back(std::move(link));

        runtime::EventEnvelope event;
        event.persistenceId = "BitcoinWallet_" + kBackupBenchWallet;
        // Numbers start at 1 and run on across the batches, because `i` counts over the whole fill
        // and not within a batch.
        event.sequenceNumber = i + 1;
        // The payload's fill byte changes with each event and starts over after 256 of them, so
        // neighbouring events differ.
        event.setPayload(Bytes(220, static_cast<std::uint8_t>(i)), Bytes(40, 0x5A));
        event.eventType = "TransactionReceived";
        event.timestamp = at;
        // Adding 1000000 keeps the number at seven digits for every possible i, so the ids are
        // distinct and of equal length.
        event.eventId = "evt_" + std::to_string(1000000 + i) + "-4f1c-9a7e-0123456789ab";
        events.push_back(std::move(event));
      }
      // One transaction for all four collections, so a transaction is stored together with its
      // coin, link and event. The call is synchronous, which lets the lambda use the batch's
      // vectors by reference.
      walletDb_->writeTxnSync([&] {
        wallet::bitcoinTransactionEntitys(*walletDb_).putAll(txs);
        wallet::bitcoinUtxoEntitys(*walletDb_).putAll(coins);
        wallet::transactionAddressEntitys(*walletDb_).putAll(links);
        runtime::eventEnvelopes(*walletDb_).putAll(events);
      });
    }
  }

  // Declared first and therefore destroyed last, so that the databases are released before the
  // folder they lie in.
  db::testing::TempDir dir_;
  std::unique_ptr<EventLoop> loop_;
  int transactions_;
  fs::path empty_;
  std::shared_ptr<db::Database> walletDb_;
  std::shared_ptr<db::Database> identityDb_;
  host::InMemorySecureStorage keychain_;
  host::InMemoryPreferences preferences_;
  // Empty until backupFile() has made the kept backup.
  std::string backupFile_;
};

// The entries of the archive as the service stages them, read back once.
const std::vector<BackupArchive::MemoryEntry>& backupBenchEntries() {
  // Opening and reading the backup happens once, on the first call, and later calls return the
  // same entries. The caller must therefore make that call outside its timed loop.
  static const std::vector<BackupArchive::MemoryEntry> entries = [] {
    BackupBenchIdentity& identity = BackupBenchIdentity::shared();
    return identity.archiveEntries(identity.backupFile());
  }();
  return entries;
}

// The unsealed archive, shared by the benchmarks that seal, unseal and inflate it, so that they
// all work on the same bytes.
const crypto::SecretBytes& backupBenchArchive() {
  static const crypto::SecretBytes archive = [] {
    BackupBenchIdentity& identity = BackupBenchIdentity::shared();
    return identity.unseal(BackupBenchIdentity::fileBytes(identity.backupFile()));
  }();
  return archive;
}

void BackupCreate(benchmark::State& state) {
  BackupBenchIdentity& identity = BackupBenchIdentity::shared();
  for (auto _ : state) {
    const std::string path = identity.createBackup();
    // Deleting the file is kept out of the measured time, yet it must happen in every round, or
    // the backups would pile up in the folder.
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.counters["transactions"] = static_cast<double>(identity.transactions());
}
// The count is fixed, because one round is long and the library would otherwise choose the number
// of rounds itself.
BENCHMARK(BackupCreate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BackupReadRows(benchmark::State& state) {
  BackupBenchIdentity& identity = BackupBenchIdentity::shared();
  std::int64_t rows = 0;
  // Assigned and not added up, so the counter shows the rows of one pass.
  for (auto _ : state) rows = identity.readAllRows();
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BackupReadRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BackupDeflate(benchmark::State& state) {
  const std::vector<BackupArchive::MemoryEntry>& entries = backupBenchEntries();
  std::size_t in = 0;
  // The size before deflating is summed outside the loop. Together with the size after it, this
  // gives the compression reached.
  for (const auto& entry : entries) in += entry.content.size();
  std::size_t out = 0;
  for (auto _ : state) {
    // Every entry from memory: the files' reading is not the deflating.
    const crypto::SecretBytes archive = BackupArchive::build(BackupBenchIdentity::shared().emptyFolder(), entries);
    out = archive.size();
  }
  // Divided by 1e6, so these are megabytes of a million bytes each.
  state.counters["inMB"] = static_cast<double>(in) / 1e6;
  state.counters["outMB"] = static_cast<double>(out) / 1e6;
}
BENCHMARK(BackupDeflate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BackupSealGcm(benchmark::State& state) {
  const crypto::SecretBytes& archive = backupBenchArchive();
  // Key and nonce are made before the loop, so the random generator is not part of the figure.
  const Bytes key = crypto::secureRandomBytes(32);
  const Bytes nonce = crypto::secureRandomBytes(12);
  for (auto _ : state) {
    const Bytes sealed = crypto::aes256GcmEncrypt(key, nonce, archive.view(), nonce);
    // Without this the compiler could see that the result is unused and drop work that is to be
    // measured.
    benchmark::DoNotOptimize(sealed.data());
  }
  state.counters["archiveMB"] = static_cast<double>(archive.size()) / 1e6;
}
BENCHMARK(BackupSealGcm)->Unit(benchmark::kMillisecond)->Iterations(5);

void BackupSealFile(benchmark::State& state) {
  BackupBenchIdentity& identity = BackupBenchIdentity::shared();
  const crypto::SecretBytes& archive = backupBenchArchive();
  for (auto _ : state) {
    // Key derivation runs again in every round, as each call starts from the phrase; the time
    // above BackupSealGcm is mostly that.
    const Bytes sealed = identity.seal(archive);
    benchmark::DoNotOptimize(sealed.data());
  }
}
BENCHMARK(BackupSealFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- opening and restoring ----

void RestoreOpen(benchmark::State& state) {
  BackupBenchIdentity& identity = BackupBenchIdentity::shared();
  // Taken before the loop, because this call may have to create the backup first.
  const std::string& file = identity.backupFile();
  for (auto _ : state) {
    OpenedBackup backup = identity.open(file);
    // Closing is timed too, and it keeps the unpacked files of one round from lasting into the
    // next.
    identity.close(backup);
  }
}
BENCHMARK(RestoreOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

void RestoreUnsealGcm(benchmark::State& state) {
  const crypto::SecretBytes& archive = backupBenchArchive();
  const Bytes key = crypto::secureRandomBytes(32);
  const Bytes nonce = crypto::secureRandomBytes(12);
  // Sealed once before the loop, so that only decryption is timed. GCM checks a tag over
  // everything it was given, so the decryption must get the same key, nonce and last argument, or
  // it fails.
  const Bytes sealed = crypto::aes256GcmEncrypt(key, nonce, archive.view(), nonce);
  for (auto _ : state) {
    Bytes opened = crypto::aes256GcmDecrypt(key, nonce, sealed, nonce);
    benchmark::DoNotOptimize(opened.data());
  }
}
BENCHMARK(RestoreUnsealGcm)->Unit(benchmark::kMillisecond)->Iterations(5);

void RestoreUnsealFile(benchmark::State& state) {
  BackupBenchIdentity& identity = BackupBenchIdentity::shared();
  // The file is read into memory up front, so the loop measures the unsealing without the disk.
  const Bytes sealed = BackupBenchIdentity::fileBytes(identity.backupFile());
  for (auto _ : state) {
    const crypto::SecretBytes archive = identity.unseal(sealed);
    benchmark::DoNotOptimize(archive.data());
  }
}
BENCHMARK(RestoreUnsealFile)->Unit(benchmark::kMillisecond)->Iterations(5);

void RestoreInflate(benchmark::State& state) {
  const crypto::SecretBytes& archive = backupBenchArchive();
  std::uint64_t inflated = 0;
  for (auto _ : state) {
    // Set back in every round, so the counter shows the bytes of one pass rather than of all
    // three.
    inflated = 0;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. The archive keeps owning its bytes and has to
    // stay alive while the zip is open.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (zip == nullptr) {
      // After SkipWithError the loop has to be left by hand, hence the break; the library does not
      // stop it.
      state.SkipWithError("the archive does not open");
      break;
    }
    // Chunks of the size the restore reads, each dropped once read: the
    // inflating alone.
    std::vector<std::uint8_t> chunk(64 * 1024);
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
      // zip_fread gives the number of bytes read and 0 at the end of the entry, which ends the
      // loop. An entry of 150,000 bytes takes three reads at most 65,536 bytes long.
      for (zip_int64_t n; (n = zip_fread(file, chunk.data(), chunk.size())) > 0;) {
        inflated += static_cast<std::uint64_t>(n);
        benchmark::DoNotOptimize(chunk.data());
      }
      zip_fclose(file);
    }
    // Closes the archive without writing anything back and releases the source with it. Nothing
    // was changed, so nothing is lost.
    zip_discard(zip);
    zip_error_fini(&error);
  }
  state.counters["inflatedMB"] = static_cast<double>(inflated) / 1e6;
}
BENCHMARK(RestoreInflate)->Unit(benchmark::kMillisecond)->Iterations(3);

// The rows of the four large collections, rebuilt from the backup once.
struct RestoreBenchRows {
  std::vector<wallet::BitcoinTransactionEntity> transactions;
  std::vector<wallet::BitcoinUtxoEntity> coins;
  std::vector<wallet::TransactionAddressEntity> links;
  std::vector<runtime::EventEnvelope> events;
};

const RestoreBenchRows& restoreBenchRows() {
  static const RestoreBenchRows rows = [] {
    // Unsealing, JSON parsing and building the rows all happen in this one-time step, so the
    // put-all benchmarks measure the writing alone.
    RestoreBenchRows out;
    BackupBenchIdentity& identity = BackupBenchIdentity::shared();
    OpenedBackup backup = identity.open(identity.backupFile());
    const Value transactionRows = *backup.readEntry("bitcoin_transactions.json");
    // Rebuilt with fromJson from the backup's own entries, so what is written later is what the
    // backup holds and not the rows fill() made.
    for (const Value& row : transactionRows.asList()) {
      out.transactions.push_back(wallet::BitcoinTransactionEntity::fromJson(row));
    }
    const Value coinRows = *backup.readEntry("bitcoin_utxos.json");
    for (const Value& row : coinRows.asList()) {
      out.coins.push_back(wallet::BitcoinUtxoEntity::fromJson(row));
    }
    const Value linkRows = *backup.readEntry("transaction_addresses.json");
    for (const Value& row : linkRows.asList()) {
      out.links.push_back(wallet::TransactionAddressEntity::fromJson(row));
    }
    const Value eventRows = *backup.readEntry("event_envelopes.json");
    for (const Value& row : eventRows.asList()) {
      out.events.push_back(runtime::EventEnvelope::fromJson(row));
    }
    // The rows are complete objects by now, so the backup can be closed before they are returned.
    identity.close(backup);
    return out;
  }();
  return rows;
}

// Each slice in a write transaction of its own, or joining the caller's.
template <class T>
void restoreBenchPutSlices(db::Database& database, const db::Collection<T>& collection, const std::vector<T>& rows) {
  // Steps of 200 rows: 450 rows give slices of 200, 200 and 50, and 100,000 rows give 500. An
  // empty vector opens no transaction at all.
  for (std::size_t from = 0; from < rows.size(); from += 200) {
    // The min keeps the last slice inside the vector. The rows are copied into the slice, and that
    // copying is part of the measured time.
    std::vector<T> slice(rows.begin() + static_cast<std::ptrdiff_t>(from),
                         rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), from + 200)));
    database.writeTxnSync([&] { collection.putAll(slice); });
  }
}

// The two benchmarks share this body and differ only in who opens the write transaction, so their
// difference shows the cost of many commits against one.
void restoreBenchPutAll(benchmark::State& state, bool oneTransaction) {
  const RestoreBenchRows& rows = restoreBenchRows();
  BackupBenchIdentity& identity = BackupBenchIdentity::shared();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // `round` is raised here, so folder fresh_0 goes with a database name ending in 1. That does
    // no harm, as both only have to be new in every round.
    const fs::path folder = identity.root() / ("fresh_" + std::to_string(round++));
    fs::create_directories(folder);
    // Another instance name: one name is open once per thread.
    std::shared_ptr<db::Database> fresh =
        db::Database::open({folder.string(), "ardentil_wallet_fresh_" + std::to_string(round), walletSchemas()});
    state.ResumeTiming();
    // Holds the writes once, so that both variants store the same rows in the same order.
    const auto putAll = [&rows, &fresh] {
      restoreBenchPutSlices(*fresh, wallet::bitcoinTransactionEntitys(*fresh), rows.transactions);
      restoreBenchPutSlices(*fresh, wallet::bitcoinUtxoEntitys(*fresh), rows.coins);
      restoreBenchPutSlices(*fresh, wallet::transactionAddressEntitys(*fresh), rows.links);
      restoreBenchPutSlices(*fresh, runtime::eventEnvelopes(*fresh), rows.events);
    };
    if (oneTransaction) {
      // The slices' own transactions join this one, so everything is committed once at the end.
      fresh->writeTxnSync(putAll);
    } else {
      putAll();
    }
    state.PauseTiming();
    // The database is let go before its folder is deleted, and both steps are left out of the
    // timing.
    fresh.reset();
    fs::remove_all(folder);
    // The clock must run again before the round ends, since the next one begins by pausing it.
    state.ResumeTiming();
  }
  state.counters["rows"] =
      static_cast<double>(rows.transactions.size() + rows.coins.size() + rows.links.size() + rows.events.size());
}

// At full size this makes 2000 write transactions, 500 for each of the four collections.
void RestorePutAll200(benchmark::State& state) { restoreBenchPutAll(state, false); }
BENCHMARK(RestorePutAll200)->Unit(benchmark::kMillisecond)->Iterations(3);

void RestorePutAll200OneTxn(benchmark::State& state) { restoreBenchPutAll(state, true); }
BENCHMARK(RestorePutAll200OneTxn)->Unit(benchmark::kMillisecond)->Iterations(3);

void RestoreWallets(benchmark::State& state) {
  BackupBenchIdentity& identity = BackupBenchIdentity::shared();
  const std::string& file = identity.backupFile();
  int round = 0;
  std::int64_t restored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = identity.root() / ("restored_" + std::to_string(round++));
    fs::create_directories(folder);
    // Another instance name: one name is open once per thread.
    std::shared_ptr<db::Database> fresh =
        db::Database::open({folder.string(), "ardentil_wallet_fresh_" + std::to_string(round), walletSchemas()});
    // A new keychain and new preferences in each round, so that nothing from the round before is
    // already there when the wallets are restored.
    host::InMemorySecureStorage keychain;
    host::InMemoryPreferences preferences;
    WalletRestoreService::Options options;
    options.walletDb = [fresh] { return fresh; };
    options.keychain = &keychain;
    options.preferences = &preferences;
    options.temporaryFolder = identity.root() / "tmp";
    WalletRestoreService service(std::move(options));
    // Opened while the clock is paused, because RestoreOpen measures that part by itself.
    OpenedBackup backup = identity.open(file);
    state.ResumeTiming();
    Future<RestoreReport> restoring = service.restoreWallets(backup, kBackupBenchIdentityKey, "main");
    // The restore is asynchronous, and its work is only sure to be finished once the loop has run
    // it to the end. This call must therefore stay inside the timed stretch.
    identity.loop().runUntilComplete(restoring);
    state.PauseTiming();
    // Counted in the new database itself, so the counter shows what was really written; it can be
    // compared with the one BackupCreate reports.
    restored = wallet::bitcoinTransactionEntitys(*fresh).rows().count();
    identity.close(backup);
    fresh.reset();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.counters["transactions"] = static_cast<double>(restored);
}
BENCHMARK(RestoreWallets)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qm::app
