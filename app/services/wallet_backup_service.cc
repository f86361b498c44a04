/*
 * Builds sealed backup files from the identity and wallet databases plus the wallet secrets in the
 * keychain, and lists, dates, deletes and rotates those files. A backup waits for one process-wide
 * lock, then exports collections page by page as JSON into a private staging folder. Wallet
 * secrets are gathered in memory and join the staged files when the archive is built; the archive
 * is sealed with the phrase and renamed into the backups folder. Rotation follows that rename, so
 * a run that fails earlier removes no old backup. The staging folder is removed on success and on
 * failure alike, and two process-wide lists keep the names of wallets whose keys were missing.
 */
#include "app/services/wallet_backup_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include "app/models/blocked_entry.h"
#include "app/models/console_line.h"
#include "app/models/contact.h"
#include "app/models/offline_payment_send.h"
#include "app/models/payment_anchor.h"
#include "app/models/payment_received.h"
#include "app/models/recovery_entry.h"
#include "app/models/user_profile.h"
#include "app/models/viru_duz_send.h"
#include "app/services/anchor_contexts.h"
#include "app/services/backup_archive.h"
#include "app/services/backup_cipher.h"
#include "app/services/backup_rows.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/device_wallet_secrets.h"
#include "app/services/partial_file_copy.h"
#include "app/services/wallet_query_service.h"
#include "platform/async/async_mutex.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/host/preferences.h"
#include "platform/host/secure_storage.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "runtime/journal_records.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/invoice_entity.h"
#include "wallet/storage/merkle_proof_entity.h"
#include "wallet/storage/transaction_address_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {

namespace {

// ---- Process-wide state ----

// One backup at a time in the process, whichever service object starts it:
// two backups of one second would otherwise share a staging folder.
AsyncMutex& backupServiceMutex() {
  // Built on the first call and shared by every service object, which a member mutex would not be.
  static AsyncMutex mutex;
  return mutex;
}

// Names of wallets that went into the backup although hasKeys was false for them. Each run that
// gets through its wallet loop replaces the list.
std::vector<std::string>& backupServiceWalletsWithoutKeys() {
  static std::vector<std::string> names;
  return names;
}

// Names of wallets skipped because keysOnDevice found nothing for them; replaced together with the
// list above.
std::vector<std::string>& backupServiceWalletsLeftOutWithoutKeys() {
  static std::vector<std::string> names;
  return names;
}

// ---- Collections ----

// One collection as the export reads it: its row count, and pages of rows
// (their ids and JSON texts) in ascending id order, the first page from the
// lowest id, each further one from the ids above `after`.
struct BackupCollectionExport {
  // Serves as the staged file's name (with ".json") and, for the main collections, as the key of
  // its count in the manifest.
  std::string name;
  std::function<std::int64_t()> count;
  // An empty page means the end; backupWriteArray stops there.
  std::function<std::vector<std::pair<std::int64_t, std::string>>(std::optional<std::int64_t> after)> page;
};

template <class T, class ToJson>
BackupCollectionExport backupExportOf(std::string name, db::Collection<T> collection, ToJson toJson) {
  BackupCollectionExport out;
  out.name = std::move(name);
  // Both closures hold their own copy of the collection handle and run their query when called, so
  // they can outlive this function and see the rows as they are at that moment.
  out.count = [collection] { return collection.rows().count(); };
  out.page = [collection, toJson](std::optional<std::int64_t> after) {
    // Paging goes by id and not by offset: a row deleted between two pages shifts nothing, so no
    // later row is skipped or written twice.
    db::Query query = after ? collection.rows().where("id", db::WhereClause::greaterThan({}, db::DbValue(*after)))
                            : collection.rows().query();
    query.limit(WalletBackupService::kPageSize);
    std::vector<std::pair<std::int64_t, std::string>> rows;
    for (const db::Row& row : query.findAll()) {
      const T entity = collection.fromRow(row);
      // The id travels beside the text because the caller needs it as the next bound and should
      // not have to parse the JSON for it.
      rows.emplace_back(row.id(), jsonEncode(toJson(entity)));
    }
    return rows;
  };
  return out;
}

// JSON has no type for raw bytes, so the two pictures are added as base64 text. A missing or empty
// picture leaves the value as toJson gave it.
Value backupProfileJson(const UserProfile& profile) {
  Value json = profile.toJson();
  if (profile.avatarData && !profile.avatarData->empty()) json = json.with("avatarData", base64Encode(*profile.avatarData));
  if (profile.bannerData && !profile.bannerData->empty()) json = json.with("bannerData", base64Encode(*profile.bannerData));
  return json;
}

// The eighteen collections in export order (the order fixes the progress).
std::vector<BackupCollectionExport> backupCollections(db::Database& identity, db::Database& walletDb) {
  // The first four collections come from the identity database, the others from the wallet
  // database. The names are part of the backup's format, since they become file names and manifest
  // keys; changing one changes what a reader of the backup must look for.
  std::vector<BackupCollectionExport> out;
  out.push_back(backupExportOf("user_profiles", userProfiles(identity), backupProfileJson));
  out.push_back(backupExportOf("contacts", contacts(identity), [](const Contact& r) { return r.toBackup(); }));
  out.push_back(
      backupExportOf("payments_received", paymentReceiveds(identity), [](const PaymentReceived& r) { return r.toJson(); }));
  out.push_back(
      backupExportOf("blocked_entries", blockedEntrys(identity), [](const BlockedEntry& r) { return r.toBackup(); }));
  out.push_back(backupExportOf("merkle_proofs", wallet::merkleProofEntitys(walletDb),
                               [](const wallet::MerkleProofEntity& r) { return r.toJson(); }));
  out.push_back(backupExportOf("bitcoin_utxos", wallet::bitcoinUtxoEntitys(walletDb),
                               [](const wallet::BitcoinUtxoEntity& r) { return r.toJson(); }));
  out.push_back(backupExportOf("bitcoin_transactions", wallet::bitcoinTransactionEntitys(walletDb),
                               [](const wallet::BitcoinTransactionEntity& r) { return r.toJson(); }));
  // Every wallet row, deleted ones included (the form carries no mark).
  out.push_back(backupExportOf("wallet_metadata", wallet::walletMetadataEntitys(walletDb),
                               [](const wallet::WalletMetadataEntity& r) { return r.toJson(); }));
  out.push_back(backupExportOf("addresses", wallet::addressEntitys(walletDb),
                               [](const wallet::AddressEntity& r) { return r.toJson(); }));
  out.push_back(backupExportOf("transaction_addresses", wallet::transactionAddressEntitys(walletDb),
                               [](const wallet::TransactionAddressEntity& r) { return r.toJson(); }));
  out.push_back(backupExportOf("invoices", wallet::invoiceEntitys(walletDb),
                               [](const wallet::InvoiceEntity& r) { return r.toJson(); }));
  out.push_back(backupExportOf("ancestor_transactions", wallet::ancestorTransactionEntitys(walletDb),
                               WalletRows::ancestorToJson));
  out.push_back(backupExportOf("pending_receives", wallet::pendingReceiveEntitys(walletDb),
                               WalletRows::pendingReceiveToJson));
  out.push_back(backupExportOf("deferred_payments", wallet::deferredPaymentEntitys(walletDb),
                               WalletRows::deferredToJson));
  out.push_back(backupExportOf("payment_channels", wallet::paymentChannelEntitys(walletDb),
                               WalletRows::channelToJson));
  out.push_back(backupExportOf("event_envelopes", runtime::eventEnvelopes(walletDb),
                               [](const runtime::EventEnvelope& r) { return r.toJson(); }));
  out.push_back(backupExportOf("snapshot_envelopes", runtime::snapshotEnvelopes(walletDb),
                               [](const runtime::SnapshotEnvelope& r) { return r.toJson(); }));
  out.push_back(backupExportOf("projection_checkpoints", runtime::projectionCheckpoints(walletDb),
                               [](const runtime::ProjectionCheckpoint& r) { return r.toJson(); }));
  return out;
}

// Flattens an entry into one object: its key, then the fields of its stored JSON beside it. For
// key "a" and stored {"n":1} the row is {"key":"a","n":1}.
Value backupLedgerJson(const RecoveryEntry& entry) {
  ValueMapBuilder b;
  b.set("key", Value(entry.key));
  const Value stored = jsonDecode(entry.json);
  // A stored value such as [1] has no fields to merge. The throw passes through backupWriteArray
  // and ends the whole backup.
  if (!stored.isMap()) throw FormatError("recovery entry " + entry.key + " is not a JSON object");
  for (const auto& [key, value] : stored.asMap()) b.set(key, value);
  return std::move(b).buildValue();
}

// Writes one JSON array file a page at a time: "[", the rows separated by
// ",", "]". After each page `onPage` hears the rows written so far and the
// loop gets a turn. The file is closed on every way out. Gives the number of
// rows written.
Future<std::int64_t> backupWriteArray(BackupCollectionExport source, std::filesystem::path file,
                                      std::function<void(std::int64_t written)> onPage) {
  // The parameters are taken by value because this coroutine pauses between pages: callers pass
  // temporaries and wait in a later statement, when a reference to such a temporary would be dead.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throwFileSystemError("Cannot create", file, errno);
  out << '[';
  std::int64_t written = 0;
  std::optional<std::int64_t> after;
  // With pages of two rows and ids 4, 7 and 9, the bounds are none, 7 and 9: the pages hold 4 and
  // 7, then 9, then nothing, which ends the loop.
  while (true) {
    const auto page = source.page(after);
    if (page.empty()) break;
    for (const auto& [id, text] : page) {
      // Goes by the running total, not the place within the page, so the first row of a second
      // page gets its comma too.
      if (written > 0) out << ',';
      out << text;
      ++written;
    }
    after = page.back().first;
    // A stream that has failed stays failed, so one check per page catches an error in any of its
    // rows.
    if (!out) throwFileSystemError("Cannot write", file, errno);
    if (onPage) onPage(written);
    // Other work may change the table during this pause, so the number written can differ from a
    // count taken beforehand.
    Future<void> turn = delay(Duration());
    co_await turn;
  }
  out << ']';
  out.flush();
  // Buffered bytes may fail only when they are flushed, so the last check has to come after the
  // flush.
  if (!out) throwFileSystemError("Cannot write", file, errno);
  out.close();
  co_return written;
}

// Replaces any file of that name. The explicit flush and check matter because the destructor that
// closes the stream cannot report an error.
void backupWriteText(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throwFileSystemError("Cannot create", file, errno);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) throwFileSystemError("Cannot write", file, errno);
}

// ---- The wallets file, in wiped memory ----

// A growing text whose every buffer is wiped when it is left behind: the
// wallets file holds secret keys and must not leave copies in freed memory.
class BackupSecretText {
 public:
  // The text must not point into this object's own buffer: reserve may replace that buffer before
  // the copy is made.
  void append(std::string_view text) {
    reserve(size_ + text.size());
    std::memcpy(buffer_.data() + size_, text.data(), text.size());
    size_ += text.size();
  }
  void append(crypto::ByteView bytes) {
    append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // A JSON string: quotes, with '"', '\' and control characters escaped.
  void appendJsonString(std::string_view text) {
    append("\"");
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"') {
        append("\\\"");
      } else if (c == '\\') {
        append("\\\\");
      } else if (u < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 15]};
        append(std::string_view(escaped, sizeof escaped));
      } else {
        append(std::string_view(&c, 1));
      }
    }
    append("\"");
  }
  // Cuts the result to the used length, since the buffer is usually longer than the text. The
  // object keeps its own text.
  crypto::SecretBytes take() const { return crypto::SecretBytes(buffer_.view().first(size_)); }

 private:
  void reserve(std::size_t needed) {
    // Growth at least doubles, so many small appends cause few moves. From an empty buffer, 1 byte
    // gives max(1, 256) = 256; needing 257 then gives max(257, 768) = 768.
    if (needed <= buffer_.size()) return;
    crypto::SecretBytes bigger(std::max(needed, buffer_.size() * 2 + 256));
    if (size_ > 0) std::memcpy(bigger.data(), buffer_.data(), size_);
    buffer_ = std::move(bigger);
  }

  // Its size is the capacity; size_ says how much of it is text and does not exceed it.
  crypto::SecretBytes buffer_;
  std::size_t size_ = 0;
};

// Borrows the bytes without copying them, so the value must outlive the view.
std::string_view backupSecretView(const crypto::SecretBytes& value) {
  return std::string_view(reinterpret_cast<const char*>(value.data()), value.size());
}

// ---- Files of the backups folder ----

bool backupEndsWith(std::string_view text, std::string_view suffix) {
  // The length test comes first because the unsigned subtraction would wrap around for a text
  // shorter than the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

DateTime backupModifiedAt(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throwFileSystemError("Cannot read", path, errno);
  // Seconds and nanoseconds are joined as microseconds: 5 s and 1500000 ns give 5000000 + 1500 =
  // 5001500.
  return DateTime::fromMicrosecondsSinceEpoch(
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000, false);
}

void backupMakePrivateFolder(const std::filesystem::path& folder) {
  // Unlike create_directories, mkdir fails if the folder exists, so success means a new folder,
  // open to its owner alone from the start. The parent must already exist.
  if (::mkdir(folder.c_str(), 0700) != 0) throwFileSystemError("Cannot create", folder, errno);
}

// Writes the bytes under a temporary name beside `path`, flushes them to the
// disk and renames the file into place, so that the backups folder never
// holds a half-written backup.
void backupWriteDurably(const std::filesystem::path& path, crypto::ByteView bytes) {
  const std::filesystem::path partial = path.string() + ".part";
  // O_EXCL makes a leftover partial file of the same name an error instead of something to write
  // over, and mode 0600 keeps other users out.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throwFileSystemError("Cannot create", partial, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // One write may take fewer bytes than offered: if 6 of 10 are taken, the next call starts at
    // offset 6 and offers 4. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink may overwrite errno before the message is made.
      const int error = errno;
      ::close(fd);
      ::unlink(partial.c_str());
      throwFileSystemError("Cannot write", partial, error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(partial.c_str());
    throwFileSystemError("Cannot write", partial, error);
  }
  // Must follow the fsync: renamed earlier, the final name could point at contents that a power
  // loss wiped out. The partial file lies in the same folder, so the rename stays within one file
  // system.
  if (::rename(partial.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(partial.c_str());
    throwFileSystemError("Cannot write", path, error);
  }
  // Flushes the folder too, so that the new name itself survives a power loss. This is best
  // effort: the file is already in place, and a failure here is not reported.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

// ---- BackupInfo ----

BackupRelativeTime BackupInfo::relativeTime(DateTime now) const {
  // Counts full spans of 24 hours. An age of 30 hours gives 1 and yesterdayAt; 6 days and 23 hours
  // give 6 and daysAgo; 7 days give date.
  const std::int64_t days = (now - timestamp).inMicroseconds() / (Duration::hours(24).inMicroseconds());
  if (days == 0) return {BackupDayText::todayAt, 0};
  if (days == 1) return {BackupDayText::yesterdayAt, 1};
  if (days > 6) return {BackupDayText::date, days};
  return {BackupDayText::daysAgo, days};
}

// ---- WalletBackupService ----

WalletBackupService::WalletBackupService(Options options) : options_(std::move(options)) {}

// Hands out a copy, so a later backup does not change what the caller holds. Empty until a run has
// filled the list.
std::vector<std::string> WalletBackupService::lastWalletsWithoutKeys() { return backupServiceWalletsWithoutKeys(); }

std::vector<std::string> WalletBackupService::lastWalletsLeftOutWithoutKeys() {
  return backupServiceWalletsLeftOutWithoutKeys();
}

std::string WalletBackupService::savedOffDeviceKey(std::string_view identityKey) {
  return std::string(kSavedOffDevicePrefix) + std::string(identityKey);
}

std::optional<DateTime> WalletBackupService::savedOffDeviceAt(const host::Preferences& preferences,
                                                              std::string_view identityKey) {
  const auto text = preferences.getString(savedOffDeviceKey(identityKey));
  // Nothing stored gives no time, and markSavedOffDevice then stores whatever time it is given.
  if (!text) return std::nullopt;
  return DateTime::tryParse(*text);
}

Future<void> WalletBackupService::markSavedOffDevice(host::Preferences& preferences, std::string identityKey,
                                                     DateTime time) {
  const auto stored = savedOffDeviceAt(preferences, identityKey);
  // The stored time moves only forward: an equal or earlier time is dropped, so marking an older
  // backup late cannot hide a newer one.
  if (stored && !time.isAfter(*stored)) co_return;
  Future<void> saved = preferences.setString(savedOffDeviceKey(identityKey), time.toIso8601String());
  co_await saved;
}

// Gives local time as, for example, 2024-03-05_07-08-09. timestampFromName looks for exactly this
// shape, so the two must change together.
std::string WalletBackupService::timestampText(const DateTime& localTime) {
  const DateTime t = localTime.toLocal();
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d_%02d-%02d-%02d", static_cast<long long>(t.year()), t.month(),
                t.day(), t.hour(), t.minute(), t.second());
  return text;
}

std::optional<DateTime> WalletBackupService::timestampFromName(std::string_view fileName) {
  // "dddd-dd-dd_dd-dd-dd": 'd' a digit, other characters as they stand.
  static constexpr std::string_view kShape = "dddd-dd-dd_dd-dd-dd";
  const auto matchesAt = [&fileName](std::size_t at) {
    for (std::size_t i = 0; i < kShape.size(); ++i) {
      const char c = fileName[at + i];
      if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
    }
    return true;
  };
  // Tries each position and takes the first match, so a prefix before the stamp or a "_2" after it
  // does no harm. Adding on the left side of the test keeps a name shorter than the shape from
  // wrapping around.
  for (std::size_t at = 0; at + kShape.size() <= fileName.size(); ++at) {
    if (!matchesAt(at)) continue;
    // Reads a run of digits counted from the match. The offsets 0, 5, 8, 11, 14 and 17 are where
    // the six fields of the shape begin; "03" at 5 gives 0 * 10 + 3 = 3.
    const auto number = [&fileName, at](std::size_t from, std::size_t length) {
      int value = 0;
      for (std::size_t i = 0; i < length; ++i) value = value * 10 + (fileName[at + from + i] - '0');
      return value;
    };
    // The shape checks digits, not ranges, so a month of 13 gets this far. If the date is refused,
    // the search ends and listBackups falls back on the file's modification time.
    try {
      return DateTime::local(number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2));
    } catch (const std::exception& e) {
      consoleLine("Failed to parse timestamp from filename: " + errorText(e));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::filesystem::path WalletBackupService::getBackupDirectory() const {
  const std::filesystem::path folder = options_.documentsFolder / "backups";
  // Access is narrowed to the owner when the folder is created here; a folder that already exists
  // keeps its permissions.
  if (!std::filesystem::exists(folder)) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  }
  return folder;
}

std::vector<BackupInfo> WalletBackupService::listBackups() const {
  std::vector<BackupInfo> out;
  for (const auto& item : std::filesystem::directory_iterator(getBackupDirectory())) {
    if (!item.is_regular_file()) continue;
    const std::string name = item.path().filename().string();
    // Files with either ending count as backups, here and in rotate. Other files in the folder are
    // neither listed nor rotated away.
    if (!backupEndsWith(name, kSealedSuffix) && !backupEndsWith(name, kZipSuffix)) continue;
    BackupInfo info;
    info.path = item.path().string();
    info.size = static_cast<std::int64_t>(item.file_size());
    // The time in the name comes first because copying or restoring a file can change its
    // modification time.
    info.timestamp = timestampFromName(name).value_or(backupModifiedAt(item.path()));
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) {
    // Newest first, which rotate relies on. The path settles equal times, so the order does not
    // depend on how the directory is read.
    if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
    return a.path > b.path;
  });
  return out;
}

void WalletBackupService::deleteBackup(const std::string& path) const {
  const std::filesystem::path file(path);
  std::error_code error;
  // With the error code, a missing path or a folder is quietly passed over instead of throwing.
  if (!std::filesystem::is_regular_file(file, error)) return;
  std::filesystem::remove(file);
  consoleLine("✅ Deleted backup: " + file.filename().string());
}

void WalletBackupService::rotate() const {
  std::vector<BackupInfo> backups = listBackups();
  // Also guards the unsigned subtraction below. With seven backups and five kept, the surplus is
  // 2, and entries 0 and 1 of the reversed list go.
  if (backups.size() <= kKeptBackups) return;
  // Oldest first; the newest five stay.
  std::reverse(backups.begin(), backups.end());
  const std::size_t surplus = backups.size() - kKeptBackups;
  for (std::size_t i = 0; i < surplus; ++i) {
    const std::filesystem::path file(backups[i].path);
    // The file may have gone since the listing was made.
    if (!std::filesystem::exists(file)) continue;
    std::filesystem::remove(file);
    consoleLine("  Deleted old backup: " + file.filename().string());
  }
}

Future<std::string> WalletBackupService::createBackup(crypto::SecretBytes phrase, std::string identityKey,
                                                      std::optional<std::string> network,
                                                      ProgressCallback onProgress) {
  // Copied before the first wait; no member is read after that, so the run does not depend on the
  // service object while it queues for the lock.
  Options options = options_;
  AsyncMutex& mutex = backupServiceMutex();
  // Held until this coroutine ends, so choosing the name, rotating and clearing the staging folder
  // all happen under the lock.
  AsyncMutex::Guard guard = co_await mutex.lock();
  Future<std::string> run = runBackup(options, std::move(phrase), std::move(identityKey), std::move(network),
                                      std::move(onProgress));
  std::string path;
  try {
    path = co_await run;
  } catch (const std::exception& e) {
    consoleLine("❌ Backup failed: " + errorText(e));
    throw;
  }
  co_return path;
}

Future<std::string> WalletBackupService::runBackup(Options options, crypto::SecretBytes phrase,
                                                   std::string identityKey, std::optional<std::string> network,
                                                   ProgressCallback onProgress) {
  const WalletBackupService self(options);
  // By value: a coroutine's lambdas must not hold references to its
  // parameters, which g++ 12 may take from the caller's stack.
  const std::function<void(BackupStep, double)> report = [progress = onProgress](BackupStep step, double fraction) {
    if (progress) progress(step, fraction);
  };
  report(BackupStep::starting, 0.0);
  const DateTime now = loopNow().toLocal();

  // The name: the time stamp, made unique against the backups already here.
  const std::filesystem::path backups = self.getBackupDirectory();
  const std::string stamped = std::string(kFilePrefix) + timestampText(now);
  std::string baseName = stamped;
  // A second backup within the same second gets "_2", a third "_3". The lock keeps another run in
  // this process from taking the name between this check and the final rename.
  for (int n = 2; std::filesystem::exists(backups / (baseName + std::string(kSealedSuffix))); ++n) {
    baseName = stamped + "_" + std::to_string(n);
  }
  const std::filesystem::path target = backups / (baseName + std::string(kSealedSuffix));
  const std::filesystem::path staging = options.temporaryFolder / ("backup_" + baseName);

  std::exception_ptr failure;
  try {
    // An interrupted run may have left a folder of this name, on which the mkdir below would fail.
    std::filesystem::remove_all(staging);
    std::filesystem::create_directories(options.temporaryFolder);
    backupMakePrivateFolder(staging);

    // Both pointers are held through the whole export, because rows are read again after every
    // pause.
    const std::shared_ptr<db::Database> walletDb = options.walletDb();
    const std::shared_ptr<db::Database> identityDb = options.identityDb();

    // The collections.
    const std::vector<BackupCollectionExport> collections = backupCollections(*identityDb, *walletDb);
    ValueMapBuilder counts;
    const double total = static_cast<double>(collections.size());
    for (std::size_t i = 0; i < collections.size(); ++i) {
      const BackupCollectionExport& collection = collections[i];
      // Each collection gets an equal slice of the progress, whatever its size. For index 9 of 18
      // the slice starts at 0.05 + 0.85 * 9 / 18 = 0.475 and ends near 0.522.
      const double start = 0.05 + 0.85 * static_cast<double>(i) / total;
      const double end = 0.05 + 0.85 * static_cast<double>(i + 1) / total;
      const std::int64_t count = collection.count();
      report(BackupStep::exporting, start);
      std::function<void(std::int64_t)> onPage = [report, start, end, count](std::int64_t written) {
        // Rows added after the count was taken could push the share past 1: 250 written of 200
        // counted is held at 1.0 instead of 1.25.
        const double share = count > 0 ? std::min(1.0, static_cast<double>(written) / static_cast<double>(count)) : 1.0;
        report(BackupStep::exporting, start + (end - start) * share);
      };
      const std::filesystem::path file = staging / (collection.name + ".json");
      std::int64_t written = 0;
      // An empty collection still gets its file, so each collection named in the manifest has one.
      if (count == 0) {
        backupWriteText(file, "[]");
      } else {
        Future<std::int64_t> exported = backupWriteArray(collection, file, onPage);
        written = co_await exported;
      }
      consoleLine("  Exported " + std::to_string(written) + " " + collection.name);
      // Records the rows really written, not the count taken before the export.
      counts.set(collection.name, Value(written));
    }

    // The recovery folder.
    report(BackupStep::addingKeys, 0.88);
    const std::filesystem::path recovery = staging / "recovery";
    backupMakePrivateFolder(recovery);

    Future<std::int64_t> ledgerWritten = backupWriteArray(
        backupExportOf("ledger", recoveryEntrys(*identityDb), backupLedgerJson), recovery / "ledger.json", {});
    const std::int64_t ledgerCount = co_await ledgerWritten;

    // The JSON is put together by hand because jsonEncode returns its text in ordinary memory,
    // which would hold the keys unwiped.
    BackupSecretText wallets;
    wallets.append("[");
    std::int64_t walletCount = 0;
    std::vector<std::string> withoutKeys;
    std::vector<std::string> leftOutWithoutKeys;
    for (const db::Row& row : wallet::walletMetadataEntitys(*walletDb).rows().query().findAll()) {
      const wallet::WalletMetadataEntity entity = wallet::walletMetadataEntitys(*walletDb).fromRow(row);
      // A wallet being deleted is listed nowhere, and its keys are going:
      // the backup does not bring it back. While the lists are held any
      // wallet may be one being deleted, and the backup fails as they do.
      if (entity.isDeleted || !WalletQueryService::listsWallet(entity.walletId)) continue;
      Future<DeviceWalletSecrets::Map> read = DeviceWalletSecrets::read(*options.keychain, entity.walletId);
      const DeviceWalletSecrets::Map secrets = co_await read;
      // Nor one none of whose keys is here (a deletion that went part way):
      // a restore would bring back a wallet that can neither pay nor be paid.
      if (!DeviceWalletSecrets::keysOnDevice(secrets)) {
        leftOutWithoutKeys.push_back(entity.name);
        continue;
      }
      // This wallet has something on the device but not what hasKeys asks for. It is still
      // written, with the secrets there are, and its name is reported.
      if (!DeviceWalletSecrets::hasKeys(secrets)) withoutKeys.push_back(entity.name);
      // Goes by wallets written, not rows read; a skipped row would otherwise leave a stray comma.
      if (walletCount > 0) wallets.append(",");
      wallets.append("{\"walletId\":");
      wallets.appendJsonString(entity.walletId);
      wallets.append(",\"name\":");
      wallets.appendJsonString(entity.name);
      wallets.append(",\"walletType\":");
      wallets.appendJsonString(entity.walletType);
      wallets.append(",\"network\":");
      wallets.appendJsonString(entity.network);
      wallets.append(",\"secrets\":{");
      bool first = true;
      for (const auto& [name, value] : secrets) {
        if (!first) wallets.append(",");
        first = false;
        wallets.appendJsonString(name);
        wallets.append(":");
        wallets.appendJsonString(backupSecretView(value));
      }
      wallets.append("}}");
      ++walletCount;
    }
    wallets.append("]");
    // Set once the loop is through: a keychain read that throws leaves the lists of the earlier
    // run, while a failure in a later step leaves these new ones.
    backupServiceWalletsWithoutKeys() = withoutKeys;
    backupServiceWalletsLeftOutWithoutKeys() = leftOutWithoutKeys;
    if (!withoutKeys.empty()) {
      std::string names;
      for (const auto& name : withoutKeys) names += (names.empty() ? "" : ", ") + name;
      consoleLine("⚠️ Backup has no key for: " + names);
    }
    if (!leftOutWithoutKeys.empty()) {
      consoleLine("⚠️ Backup leaves out " + std::to_string(leftOutWithoutKeys.size()) +
                  " wallet(s) none of whose keys is on this device");
    }

    ValueMapBuilder brc100;
    // A backup without a network has null here and in the manifest.
    brc100.set("network", network ? Value(*network) : Value());
    const auto designated = options.preferences->getString(
        Brc100IdentityService::prefsKeyFor(network.value_or(""), identityKey));
    // Null when no wallet is stored in the preferences for this identity and network.
    brc100.set("walletId", designated ? Value(*designated) : Value());
    brc100.set("anchorContext", Value(AnchorContexts::brc100Hex(identityKey, network.value_or(""))));
    backupWriteText(recovery / "brc100.json", jsonEncode(std::move(brc100).buildValue()));

    Future<std::int64_t> anchorsWritten =
        backupWriteArray(backupExportOf("anchors", paymentAnchors(*identityDb), PaymentRows::anchorToJson),
                         recovery / "anchors.json", {});
    const std::int64_t anchorCount = co_await anchorsWritten;
    // Like the ledger and the anchors, these exports pass no page callback, so they move no
    // progress; their counts go under "recovery" in the manifest, not under "collections".
    Future<std::int64_t> offlineWritten = backupWriteArray(
        backupExportOf("offline_sends", offlinePaymentSends(*identityDb), PaymentRows::offlineSendToJson),
        recovery / "offline_sends.json", {});
    const std::int64_t offlineCount = co_await offlineWritten;
    Future<std::int64_t> viruDuzWritten = backupWriteArray(
        backupExportOf("viruduz_sends", viruDuzSends(*identityDb), PaymentRows::viruDuzSendToJson),
        recovery / "viruduz_sends.json", {});
    const std::int64_t viruDuzCount = co_await viruDuzWritten;

    // The manifest.
    report(BackupStep::manifest, 0.9);
    ValueMapBuilder recoveryCounts;
    // The recovery part has a version number of its own, apart from the manifest's version text.
    recoveryCounts.set("version", Value(1));
    recoveryCounts.set("entries", Value(ledgerCount));
    recoveryCounts.set("wallets", Value(walletCount));
    recoveryCounts.set("anchors", Value(anchorCount));
    recoveryCounts.set("offlineSends", Value(offlineCount));
    recoveryCounts.set("viruDuzSends", Value(viruDuzCount));
    ValueMapBuilder manifest;
    manifest.set("version", Value("2.0.0"));
    manifest.set("timestamp", Value(now.toIso8601String()));
    manifest.set("app", Value("Quillmoor"));
    manifest.set("platform", Value("macos"));
    manifest.set("network", network ? Value(*network) : Value());
    manifest.set("collections", std::move(counts).buildValue());
    manifest.set("recovery", std::move(recoveryCounts).buildValue());
    backupWriteText(staging / "manifest.json", jsonEncode(std::move(manifest).buildValue()));

    // The archive, with the wallets entry from memory only.
    report(BackupStep::compressing, 0.92);
    std::vector<BackupArchive::MemoryEntry> memoryEntries;
    // The entry's path places it beside the staged recovery files, though it is not written to the
    // staging folder.
    memoryEntries.push_back({"recovery/wallets.json", wallets.take()});
    // Reads the staging folder as it stands, so the manifest and every export must be complete by
    // now.
    const crypto::SecretBytes archive = BackupArchive::build(staging, memoryEntries);
    // Drops this copy of the secrets before the wait for sealing.
    memoryEntries.clear();

    report(BackupStep::locking, 0.95);
    // The archive and the phrase live in this coroutine's frame, which keeps them valid while
    // sealing is awaited. The time is the same one used in the file name and the manifest.
    Future<Bytes> sealing = BackupCipher::seal(archive.view(), phrase, now);
    const Bytes sealed = co_await sealing;

    backupWriteDurably(target, sealed);

    report(BackupStep::cleaningUp, 0.98);
    // Runs once the new file is in place, so the new backup is counted among those kept.
    self.rotate();

    report(BackupStep::done, 1.0);
    consoleLine("✅ Backup created: " + target.string());
  } catch (...) {
    // Kept instead of rethrown at once, so that both outcomes pass through the removal of the
    // staging folder.
    failure = std::current_exception();
  }
  std::error_code ignored;
  // With the error code, a failed removal neither hides the first failure nor turns a finished
  // backup into a failed one.
  std::filesystem::remove_all(staging, ignored);
  if (failure) std::rethrow_exception(failure);
  co_return target.string();
}

}  // namespace qm::app
