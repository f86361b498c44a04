// Restoring the wallets and the identity's own data of an opened backup into
// this device's stores (WalletRestoreService::restoreWallets and
// restoreIdentityData).
//
// Both merge: a backup row whose key the device already holds is left out,
// and a wallet the device already has (wallets_here.h: by its rows or by its
// journal) is skipped whole, its journal, snapshots and rows kept, so
// restoring the same backup again adds nothing. Rows are written in slices
// of 200 per put-all:
//   - a wallet's journal events, snapshots and read-model rows are written
//     in one write transaction, so a wallet is on the device whole or not at
//     all: one whose row fails (or a process killed in the middle) leaves
//     nothing of it, and the next restore of the mended backup restores it;
//     each entry of those rows is decoded once for all the wallets, not once
//     per wallet, and each wallet's transaction writes its own records;
//   - a wallet's secrets are written to the keychain before any of its rows,
//     so a wallet never shows up on the device without its keys; they are
//     taken back when its rows fail; a wallet whose row is here but whose
//     keys are not gets them from the next restore;
//   - a wallet whose deletion is under way (or done) is not on the device,
//     whatever rows it left: the person's restore is the later word, so its
//     journal stream and rows here give way to the backup's in the
//     wallet's transaction, which brings it back as a live wallet, and its
//     owed deletion ends once its rows are written;
//   - a backup's wallet id becomes part of keychain entry names, so only ids
//     of the form this application gives its wallets (a UUID) are taken;
//     any other wallet is refused whole before anything is written;
//   - rows that wallets share (proofs, ancestors) and the identity's data
//     are written slice by slice, each slice its own transaction.

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/app_error.h"
#include "app/models/blocked_entry.h"
#include "app/models/console_line.h"
#include "app/models/contact.h"
#include "app/models/identity_profile_summary.h"
#include "app/models/offline_payment_send.h"
#include "app/models/payment_anchor.h"
#include "app/models/payment_received.h"
#include "app/models/recovery_entry.h"
#include "app/models/user_profile.h"
#include "app/models/viru_duz_send.h"
#include "app/services/backup_rows.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/device_wallet_secrets.h"
#include "app/services/owed_wallet_deletion.h"
#include "app/services/restore_report.h"
#include "app/services/secure_storage_service.h"
#include "app/services/stored_list_read.h"
#include "app/services/user_profile_service.h"
#include "app/services/wallet_recovery.h"
#include "app/services/wallet_restore_service.h"
#include "app/services/wallets_here.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/bytes.h"
#include "platform/db/database.h"
#include "platform/host/preferences.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "runtime/journal_records.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/ancestor_transaction_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/deferred_payment_entity.h"
#include "wallet/storage/invoice_entity.h"
#include "wallet/storage/merkle_proof_entity.h"
#include "wallet/storage/payment_channel_entity.h"
#include "wallet/storage/pending_receive_entity.h"
#include "wallet/storage/transaction_address_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {

namespace {

constexpr std::size_t kRestoreSliceRows = 200;

// ---- Wallet ids and keys ----

// True for the form the application gives wallet ids: 36 characters, hex
// digits in groups of 8, 4, 4, 4 and 12 joined by hyphens.
bool restoreIsWalletId(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// The wallet key of a secrets map on a network: the text of the key an
// import takes from it (the extended private key, stored or made from the
// phrase, else the WIF key), or none. Two wallets with equal keys are the
// same wallet.
std::optional<crypto::SecretBytes> restoreWalletKey(const DeviceWalletSecrets::Map& secrets,
                                                    std::string_view network) {
  std::optional<WalletImportKey> key = WalletRecovery::importKey(secrets, network);
  if (!key) return std::nullopt;
  if (key->xpriv) return std::move(key->xpriv);
  return std::move(key->wif);
}

bool restoreHoldsKey(const std::vector<crypto::SecretBytes>& keys, const crypto::SecretBytes& key) {
  return std::any_of(keys.begin(), keys.end(), [&key](const crypto::SecretBytes& k) { return k == key; });
}

// What of a wallet the device holds, in the caller's write transaction: its
// own journal stream with its snapshots, and its read-model rows. A wallet
// deleted here keeps its stream (the deletion its last event), which would
// make the backup's wallet a deleted one again.
void restoreClearWallet(db::Database& d, const std::string& walletId) {
  const std::string stream = walletStreamOf(walletId);
  runtime::EventEnvelope::persistenceIdEqualToAnySequenceNumber(runtime::eventEnvelopes(d), stream).deleteAll();
  runtime::SnapshotEnvelope::persistenceIdEqualTo(runtime::snapshotEnvelopes(d), stream).deleteAll();
  wallet::DbWalletStorage::removeWalletRows(d, walletId);
}

// The deletions under way as the record holds them; fails, naming why, only
// when the keychain does not read it (any wallet could be one being
// deleted). What reads but not whole keeps out only what it names.
Future<OwedDeletionsRecord> restoreOwedDeletions(host::SecureStorage& store) {
  SecureStorageService keychain(store);
  Future<OwedDeletionsRecord> reading = readOwedWalletDeletions(keychain, Logger::get("WalletRestoreService"));
  OwedDeletionsRecord read = co_await reading;
  if (read.failure) {
    throw CodedException("The wallet deletions under way could not be read: " + *read.failure,
                         owedDeletionsReadCode(read.locked));
  }
  co_return read;
}

// Ends the deletions under way of the wallets restored: they are the
// person's again. `owed` is the record as the restore read it before it
// wrote anything (nothing else writes it while the restore runs at the
// start): a second read that failed now would report the wallets written as
// not restored, and leave their deletions for the next start to carry out.
// What of the record does not read is written back as it was stored.
Future<void> restoreEndDeletions(host::SecureStorage& store, OwedDeletionsRecord owed,
                                 std::set<std::string> restored) {
  SecureStorageService keychain(store);
  std::vector<std::string> ended;
  std::erase_if(owed.entries, [&](const OwedWalletDeletion& e) {
    if (e.removes == OwedRemoval::notKnown || restored.count(e.walletId) == 0) return false;
    ended.push_back(e.walletId);
    return true;
  });
  if (ended.empty()) co_return;
  for (const std::string& id : ended) consoleLine("  The deletion under way of wallet " + id + " ends: it is restored");
  Future<void> stored =
      storeOwedWalletDeletions(keychain, std::move(owed.entries), std::move(owed.unread), std::move(owed.notAList));
  co_await stored;
}

// ---- Entries of the backup ----

// The rows of an entry: none when it is missing; TypeError unless it is a
// JSON list of objects.
std::vector<Value> restoreRows(const OpenedBackup& backup, const std::string& entry) {
  const std::optional<Value> json = backup.readEntry(entry);
  if (!json) return {};
  if (!json->isList()) throw TypeError("The backup entry " + entry + " is not a list");
  std::vector<Value> rows;
  rows.reserve(json->asList().size());
  for (const Value& row : json->asList()) {
    if (!row.isMap()) throw TypeError("The backup entry " + entry + " holds a row that is not an object");
    rows.push_back(row);
  }
  return rows;
}

std::optional<std::string> restoreText(const Value& row, std::string_view key) {
  const Value* value = row.get(key);
  if (value == nullptr || !value->isText()) return std::nullopt;
  return value->asText();
}

// The texts of one property of every row of a collection.
template <class T>
std::set<std::string> restoreStoredTexts(const db::Collection<T>& collection, const std::string& property) {
  std::set<std::string> out;
  for (const db::DbValue& value : collection.query().findProperty(property)) {
    if (value.kind() == db::DbValue::Kind::Text) out.insert(value.asText());
  }
  return out;
}

// Writes the records with the collection's put-all in one write
// transaction.
template <class T>
Future<void> restorePutAll(std::shared_ptr<db::Database> database, db::Collection<T> collection,
                           std::vector<T> records) {
  auto batch = std::make_shared<std::vector<T>>(std::move(records));
  std::function<Future<void>()> body = [collection, batch]() {
    collection.putAll(*batch, db::BatchScope::transaction);
    return makeReadyFuture();
  };
  Future<void> written = database->writeTxn(std::move(body));
  co_await written;
}

// A row of the backup that could not be restored: where it lies ("row 4 of
// bitcoin_utxos.json", rows counted from 1) and the failure.
class RestoreRowError : public Error {
 public:
  RestoreRowError(std::string row, std::string reason) : row_(std::move(row)), reason_(std::move(reason)) {}
  const std::string& row() const { return row_; }
  const std::string& reason() const { return reason_; }
  std::string toString() const override { return row_ + ": " + reason_; }

 private:
  std::string row_;
  std::string reason_;
};

// Copies the rows of an entry that the predicate keeps, in slices of 200
// rows in file order, each slice turned into records and written with one
// put-all; inside a write transaction the slices join it, outside each is
// a transaction of its own. Gives the number of rows kept. A row that is no
// object or does not read, and a put-all that fails, end it with a
// RestoreRowError naming the row (or the rows of the put-all).
template <class T>
Future<std::int64_t> restoreCopy(OpenedBackup backup, std::string name, std::shared_ptr<db::Database> database,
                                 db::Collection<T> collection, std::function<T(const Value&)> fromJson,
                                 std::function<bool(const Value&)> keep) {
  const std::string entry = name + ".json";
  // Each kept row with its place in the entry, for a failure to name it.
  std::vector<std::pair<std::size_t, Value>> kept;
  {
    const std::optional<Value> json = backup.readEntry(entry);
    if (json) {
      if (!json->isList()) throw TypeError("The backup entry " + entry + " is not a list");
      const ValueList& rows = json->asList();
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].isMap()) {
          throw RestoreRowError("row " + std::to_string(i + 1) + " of " + entry, "the row is not an object");
        }
        if (keep(rows[i])) kept.emplace_back(i, rows[i]);
      }
    }
  }
  for (std::size_t at = 0; at < kept.size(); at += kRestoreSliceRows) {
    const std::size_t end = std::min(kept.size(), at + kRestoreSliceRows);
    std::vector<T> records;
    records.reserve(end - at);
    for (std::size_t i = at; i < end; ++i) {
      try {
        records.push_back(fromJson(kept[i].second));
      } catch (const std::exception& e) {
        throw RestoreRowError("row " + std::to_string(kept[i].first + 1) + " of " + entry, errorText(e));
      }
    }
    Future<void> written = restorePutAll(database, collection, std::move(records));
    try {
      co_await written;
    } catch (const std::exception& e) {
      throw RestoreRowError("rows " + std::to_string(kept[at].first + 1) + " to " +
                                std::to_string(kept[end - 1].first + 1) + " of " + entry,
                            errorText(e));
    }
  }
  consoleLine("  Restored " + std::to_string(kept.size()) + " " + name);
  co_return static_cast<std::int64_t>(kept.size());
}

// ---- A wallet's rows ----

// The wallets a row of the backup belongs to among those being restored
// (usually one), or nullptr for a row to leave out.
using RestoreOwners = std::function<const std::vector<std::string>*(const Value&)>;

// One entry of the rows that belong to a wallet ("bitcoin_utxos.json"),
// decoded once and made into records for each wallet being restored, then
// written wallet by wallet: the entry's rows are read once however many
// wallets the backup holds.
class RestoreWalletEntry {
 public:
  virtual ~RestoreWalletEntry() = default;
  // Writes the wallet's records in slices of 200 rows, each with one
  // put-all, inside the caller's write transaction (which a failure must
  // end rolled back), then passes on the failure of the first of its rows
  // that did not read. A put-all that fails ends it with a RestoreRowError
  // naming its rows; an entry that is no list, or holds a row that is no
  // object, fails every wallet. A wallet's records are written once.
  virtual void write(const std::string& walletId) = 0;
};

template <class T>
class RestoreWalletEntryOf final : public RestoreWalletEntry {
 public:
  RestoreWalletEntryOf(const OpenedBackup& backup, std::string name, db::Collection<T> collection,
                       T (*fromJson)(const Value&), const RestoreOwners& ownersOf)
      : name_(std::move(name)), entry_(name_ + ".json"), collection_(std::move(collection)) {
    std::optional<Value> json;
    try {
      json = backup.readEntry(entry_);
      if (json && !json->isList()) throw TypeError("The backup entry " + entry_ + " is not a list");
    } catch (...) {
      failure_ = std::current_exception();
      return;
    }
    if (!json) return;
    const ValueList& rows = json->asList();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].isMap()) {
        failure_ = std::make_exception_ptr(RestoreRowError(rowName(i), "the row is not an object"));
        of_.clear();
        return;
      }
      const std::vector<std::string>* owners = ownersOf(rows[i]);
      if (owners == nullptr) continue;
      for (const std::string& owner : *owners) {
        Rows& mine = of_[owner];
        if (mine.failure) continue;
        try {
          mine.records.push_back(fromJson(rows[i]));
          mine.at.push_back(i);
        } catch (const std::exception& e) {
          mine.failure = std::make_exception_ptr(RestoreRowError(rowName(i), errorText(e)));
        }
      }
    }
  }

  void write(const std::string& walletId) override {
    if (failure_) std::rethrow_exception(failure_);
    Rows mine;
    if (const auto found = of_.find(walletId); found != of_.end()) {
      mine = std::move(found->second);
      of_.erase(found);
    }
    for (std::size_t from = 0; from < mine.records.size(); from += kRestoreSliceRows) {
      const std::size_t to = std::min(mine.records.size(), from + kRestoreSliceRows);
      std::vector<T> slice(std::make_move_iterator(mine.records.begin() + static_cast<std::ptrdiff_t>(from)),
                           std::make_move_iterator(mine.records.begin() + static_cast<std::ptrdiff_t>(to)));
      try {
        collection_.putAll(slice, db::BatchScope::transaction);
      } catch (const std::exception& e) {
        throw RestoreRowError("rows " + std::to_string(mine.at[from] + 1) + " to " +
                                  std::to_string(mine.at[to - 1] + 1) + " of " + entry_,
                              errorText(e));
      }
    }
    if (mine.failure) std::rethrow_exception(mine.failure);
    consoleLine("  Restored " + std::to_string(mine.records.size()) + " " + name_);
  }

 private:
  // A wallet's records in file order, the place of each in the entry, and
  // the failure of its first row that did not read (the records stop there).
  struct Rows {
    std::vector<T> records;
    std::vector<std::size_t> at;
    std::exception_ptr failure;
  };

  std::string rowName(std::size_t i) const { return "row " + std::to_string(i + 1) + " of " + entry_; }

  std::string name_;
  std::string entry_;
  db::Collection<T> collection_;
  std::map<std::string, Rows> of_;
  std::exception_ptr failure_;
};

template <class T>
std::unique_ptr<RestoreWalletEntry> restoreWalletEntry(const OpenedBackup& backup, std::string name,
                                                       db::Collection<T> collection, T (*fromJson)(const Value&),
                                                       const RestoreOwners& ownersOf) {
  return std::make_unique<RestoreWalletEntryOf<T>>(backup, std::move(name), std::move(collection), fromJson,
                                                   ownersOf);
}

// The entries of the wallets' rows in the order each wallet's transaction
// writes them: journal events not journaled yet (7), snapshots of streams
// without one here (8), then the read-model rows (9). `streamOwners` maps a
// journal stream to the wallets it belongs to, `walletOwners` a wallet id
// being restored to itself; `eventIds` and `snapshotStreams` are what the
// journal held before.
std::vector<std::unique_ptr<RestoreWalletEntry>> restoreWalletEntries(
    const OpenedBackup& backup, db::Database& d, const std::map<std::string, std::vector<std::string>>& streamOwners,
    const std::map<std::string, std::vector<std::string>>& walletOwners, const std::set<std::string>& eventIds,
    const std::set<std::string>& snapshotStreams) {
  const auto ownersBy = [](const std::map<std::string, std::vector<std::string>>& owners, const Value& row,
                           std::string_view key) -> const std::vector<std::string>* {
    const Value* id = row.get(key);
    if (id == nullptr || !id->isText()) return nullptr;
    const auto found = owners.find(id->asText());
    return found == owners.end() ? nullptr : &found->second;
  };
  const RestoreOwners newEvents = [&](const Value& row) -> const std::vector<std::string>* {
    const Value* id = row.get("eventId");
    if (id != nullptr && id->isText() && eventIds.count(id->asText()) != 0) return nullptr;
    return ownersBy(streamOwners, row, "persistenceId");
  };
  const RestoreOwners newSnapshots = [&](const Value& row) -> const std::vector<std::string>* {
    if (snapshotStreams.count(restoreText(row, "persistenceId").value_or("")) != 0) return nullptr;
    return ownersBy(streamOwners, row, "persistenceId");
  };
  const RestoreOwners ofWallet = [&](const Value& row) { return ownersBy(walletOwners, row, "walletId"); };

  std::vector<std::unique_ptr<RestoreWalletEntry>> out;
  out.push_back(restoreWalletEntry(backup, "event_envelopes", runtime::eventEnvelopes(d),
                                   &runtime::EventEnvelope::fromJson, newEvents));
  out.push_back(restoreWalletEntry(backup, "snapshot_envelopes", runtime::snapshotEnvelopes(d),
                                   &runtime::SnapshotEnvelope::fromJson, newSnapshots));
  out.push_back(restoreWalletEntry(backup, "wallet_metadata", wallet::walletMetadataEntitys(d),
                                   &wallet::WalletMetadataEntity::fromJson, ofWallet));
  out.push_back(
      restoreWalletEntry(backup, "addresses", wallet::addressEntitys(d), &wallet::AddressEntity::fromJson, ofWallet));
  out.push_back(restoreWalletEntry(backup, "bitcoin_transactions", wallet::bitcoinTransactionEntitys(d),
                                   &wallet::BitcoinTransactionEntity::fromJson, ofWallet));
  out.push_back(restoreWalletEntry(backup, "bitcoin_utxos", wallet::bitcoinUtxoEntitys(d),
                                   &wallet::BitcoinUtxoEntity::fromJson, ofWallet));
  out.push_back(restoreWalletEntry(backup, "transaction_addresses", wallet::transactionAddressEntitys(d),
                                   &wallet::TransactionAddressEntity::fromJson, ofWallet));
  out.push_back(
      restoreWalletEntry(backup, "invoices", wallet::invoiceEntitys(d), &wallet::InvoiceEntity::fromJson, ofWallet));
  out.push_back(restoreWalletEntry(backup, "pending_receives", wallet::pendingReceiveEntitys(d),
                                   &WalletRows::pendingReceiveFromJson, ofWallet));
  out.push_back(restoreWalletEntry(backup, "deferred_payments", wallet::deferredPaymentEntitys(d),
                                   &WalletRows::deferredFromJson, ofWallet));
  return out;
}

// Imports an identity collection: none when the entry is missing; slices of
// 200 elements in file order, each made into records, those that `exists`
// holds for dropped, the rest written in one write transaction. Gives the
// number written.
template <class T>
Future<std::int64_t> restoreImportCollection(OpenedBackup backup, std::string name,
                                             std::shared_ptr<db::Database> database, db::Collection<T> collection,
                                             std::function<T(const Value&)> fromJson,
                                             std::function<bool(const T&)> exists) {
  const std::optional<Value> json = backup.readEntry(name + ".json");
  if (!json) co_return 0;
  if (!json->isList()) throw TypeError("The backup entry " + name + ".json is not a list");
  const ValueList& elements = json->asList();
  std::int64_t written = 0;
  for (std::size_t at = 0; at < elements.size(); at += kRestoreSliceRows) {
    const std::size_t end = std::min(elements.size(), at + kRestoreSliceRows);
    std::vector<T> records;
    for (std::size_t i = at; i < end; ++i) {
      T record = fromJson(elements[i]);
      if (!exists(record)) records.push_back(std::move(record));
    }
    if (records.empty()) continue;
    const auto count = static_cast<std::int64_t>(records.size());
    Future<void> put = restorePutAll(database, collection, std::move(records));
    co_await put;
    written += count;
  }
  consoleLine("  Restored " + std::to_string(written) + " " + name);
  co_return written;
}

// ---- Identity data ----

// A contact of the backup, keeping its Ed25519 key only when it is the key
// that its peer id carries: a contact's key comes from outside and must not
// vouch for another peer.
Contact restoreContactFromBackup(const Value& json) {
  Contact contact = Contact::fromBackup(json);
  if (!contact.publicKeyEd25519) return contact;
  bool matches = false;
  try {
    const crypto::Bytes32 carried = p2p::ed25519PublicKeyOfPeerId(contact.peerId);
    const crypto::Bytes given = crypto::fromHex(*contact.publicKeyEd25519);
    matches = given.size() == carried.size() && std::equal(given.begin(), given.end(), carried.begin());
  } catch (const std::exception&) {
    matches = false;
  }
  if (!matches) {
    consoleLine("  Dropped the Ed25519 key of contact " + contact.peerId + ": it is not the key its peer id names");
    contact.publicKeyEd25519.reset();
  }
  return contact;
}

bool restoreBlank(const std::optional<std::string>& value) { return !value || value->empty(); }
bool restoreBlank(const std::optional<db::Bytes>& value) { return !value || value->empty(); }

std::optional<db::Bytes> restorePicture(const Value& row, std::string_view key) {
  const Value* value = row.get(key);
  if (value == nullptr || !value->isText()) return std::nullopt;
  return base64Decode(value->asText());
}

// The profiles of the backup: a key not stored is written as it stands; a
// stored profile only has its blank fields filled. Gives whether a row was
// written.
Future<bool> restoreProfiles(OpenedBackup backup, std::shared_ptr<db::Database> identityDb,
                             std::function<std::shared_ptr<db::Database>()> configDb) {
  bool wrote = false;
  for (const Value& row : restoreRows(backup, "user_profiles.json")) {
    UserProfile incoming = UserProfile::fromJson(row);
    incoming.avatarData = restorePicture(row, "avatarData");
    incoming.bannerData = restorePicture(row, "bannerData");
    std::optional<UserProfile> stored = userProfileByPublicKey(*identityDb, incoming.publicKey);
    UserProfile profile;
    if (!stored) {
      profile = std::move(incoming);
    } else {
      profile = *stored;
      bool taken = false;
      const auto fill = [&taken](std::optional<std::string>& mine, const std::optional<std::string>& theirs) {
        if (restoreBlank(mine) && !restoreBlank(theirs)) {
          mine = theirs;
          taken = true;
        }
      };
      fill(profile.displayName, incoming.displayName);
      fill(profile.bio, incoming.bio);
      fill(profile.location, incoming.location);
      if (restoreBlank(profile.avatarData) && !restoreBlank(incoming.avatarData)) {
        profile.avatarData = incoming.avatarData;
        profile.avatarHash = incoming.avatarHash;
        if (!profile.avatarUrl) profile.avatarUrl = incoming.avatarUrl;
        taken = true;
      }
      if (restoreBlank(profile.bannerData) && !restoreBlank(incoming.bannerData)) {
        profile.bannerData = incoming.bannerData;
        profile.bannerHash = incoming.bannerHash;
        if (!profile.bannerUrl) profile.bannerUrl = incoming.bannerUrl;
        taken = true;
      }
      if (!taken) continue;
    }
    auto written = std::make_shared<UserProfile>(std::move(profile));
    std::function<Future<void>()> write = [identityDb, written]() {
      userProfiles(*identityDb).put(*written);
      return makeReadyFuture();
    };
    Future<void> put = identityDb->writeTxn(std::move(write));
    co_await put;
    wrote = true;
    UserProfileService profiles([identityDb] { return identityDb; }, configDb);
    Future<void> summary = profiles.ensureSharedSummary(*written);
    co_await summary;
  }
  co_return wrote;
}

// Backup wallet id to device wallet id, for the backup's wallets that this
// device holds under another id with the same wallet key on the backup's
// network.
Future<std::map<std::string, std::string>> restoreWalletsHereUnderOtherIds(OpenedBackup backup,
                                                                           WalletRestoreService::Options options) {
  std::map<std::string, std::string> out;
  const std::optional<std::string> network = backup.network();
  if (!network) co_return out;
  const std::shared_ptr<db::Database> walletDb = options.walletDb();
  std::vector<std::pair<crypto::SecretBytes, std::string>> deviceKeys;
  const std::vector<std::string> here = walletsHere(*walletDb);
  for (const std::string& walletId : here) {
    Future<DeviceWalletSecrets::Map> reading = DeviceWalletSecrets::read(*options.keychain, walletId);
    const DeviceWalletSecrets::Map secrets = co_await reading;
    auto key = restoreWalletKey(secrets, *network);
    if (!key) continue;
    // A later wallet with the same key replaces an earlier one.
    auto same = std::find_if(deviceKeys.begin(), deviceKeys.end(), [&key](const auto& e) { return e.first == *key; });
    if (same != deviceKeys.end()) {
      same->second = walletId;
    } else {
      deviceKeys.emplace_back(std::move(*key), walletId);
    }
  }
  for (const auto& wallet : backup.walletsWithKeys()) {
    const auto key = restoreWalletKey(wallet.secrets, *network);
    if (!key) continue;
    for (const auto& [deviceKey, deviceId] : deviceKeys) {
      if (deviceKey == *key && deviceId != wallet.walletId) out[wallet.walletId] = deviceId;
    }
  }
  co_return out;
}

bool restoreToDeliver(const std::string& status) { return status == "built" || status == "broadcast"; }

// Payment anchors, offline sends and peer-to-peer sends of the backup's
// recovery folder, with the wallets this device holds under other ids
// mapped to those ids, written in one write transaction.
Future<void> restorePaymentRows(OpenedBackup backup, WalletRestoreService::Options options,
                                std::shared_ptr<db::Database> identityDb, RestoreReport* report) {
  const std::vector<Value> anchorRows = restoreRows(backup, "recovery/anchors.json");
  const std::vector<Value> offlineRows = restoreRows(backup, "recovery/offline_sends.json");
  const std::vector<Value> viruDuzRows = restoreRows(backup, "recovery/viruduz_sends.json");
  if (anchorRows.empty() && offlineRows.empty() && viruDuzRows.empty()) co_return;

  Future<std::map<std::string, std::string>> mapping = restoreWalletsHereUnderOtherIds(backup, options);
  const std::map<std::string, std::string> walletIds = co_await mapping;
  const auto mapped = [&walletIds](const std::string& id) {
    const auto found = walletIds.find(id);
    return found == walletIds.end() ? id : found->second;
  };

  std::set<std::string> anchorKeys;
  for (const auto& anchor : paymentAnchors(*identityDb).findAll(paymentAnchors(*identityDb).query())) {
    anchorKeys.insert(anchor.anchorPublicKey + "/" + anchor.networkType);
  }
  const std::optional<DateTime> backupTime = [&backup]() -> std::optional<DateTime> {
    const Value* stamp = backup.manifest().get("timestamp");
    if (stamp == nullptr || !stamp->isText()) return std::nullopt;
    return DateTime::tryParse(stamp->asText());
  }();
  std::vector<PaymentAnchor> anchors;
  for (const Value& row : anchorRows) {
    const std::string key = restoreText(row, "anchorPublicKey").value_or("") + "/" +
                            restoreText(row, "networkType").value_or("");
    if (anchorKeys.count(key) != 0) continue;
    PaymentAnchor anchor = PaymentRows::anchorFromJson(row);
    anchor.walletId = mapped(anchor.walletId);
    if (!anchor.retiredAt && anchor.isCurrent) anchor.retiredAt = backupTime;
    anchor.isCurrent = false;
    anchorKeys.insert(key);
    anchors.push_back(std::move(anchor));
  }

  std::set<std::string> offlineIds = restoreStoredTexts(offlinePaymentSends(*identityDb), "paymentId");
  std::vector<OfflinePaymentSend> offline;
  for (const Value& row : offlineRows) {
    if (offlineIds.count(restoreText(row, "paymentId").value_or("")) != 0) continue;
    OfflinePaymentSend send = PaymentRows::offlineSendFromJson(row);
    send.walletId = mapped(send.walletId);
    offlineIds.insert(send.paymentId);
    offline.push_back(std::move(send));
  }

  std::set<std::string> viruDuzIds = restoreStoredTexts(viruDuzSends(*identityDb), "paymentId");
  std::vector<ViruDuzSend> viruDuz;
  for (const Value& row : viruDuzRows) {
    if (viruDuzIds.count(restoreText(row, "paymentId").value_or("")) != 0) continue;
    ViruDuzSend send = PaymentRows::viruDuzSendFromJson(row);
    send.walletId = mapped(send.walletId);
    viruDuzIds.insert(send.paymentId);
    viruDuz.push_back(std::move(send));
  }

  std::int64_t toDeliver = 0;
  for (const auto& send : offline) toDeliver += restoreToDeliver(send.status) ? 1 : 0;
  for (const auto& send : viruDuz) toDeliver += restoreToDeliver(send.status) ? 1 : 0;

  auto batch = std::make_shared<std::tuple<std::vector<PaymentAnchor>, std::vector<OfflinePaymentSend>,
                                           std::vector<ViruDuzSend>>>(std::move(anchors), std::move(offline),
                                                                      std::move(viruDuz));
  std::function<Future<void>()> write = [identityDb, batch]() {
    if (!std::get<0>(*batch).empty()) paymentAnchors(*identityDb).putAll(std::get<0>(*batch));
    if (!std::get<1>(*batch).empty()) offlinePaymentSends(*identityDb).putAll(std::get<1>(*batch));
    if (!std::get<2>(*batch).empty()) viruDuzSends(*identityDb).putAll(std::get<2>(*batch));
    return makeReadyFuture();
  };
  Future<void> written = identityDb->writeTxn(std::move(write));
  co_await written;
  report->sendsToDeliver = toDeliver;
}

// ---- The two operations ----

// The journal events, snapshots and read-model rows of one wallet of the
// backup, in one write transaction: all of them, or none when one fails
// (the failure passed on).
Future<void> restoreWalletRows(std::shared_ptr<db::Database> walletDb, std::string walletId,
                               std::shared_ptr<std::vector<std::unique_ptr<RestoreWalletEntry>>> entries) {
  std::function<Future<void>()> body = [walletDb, walletId, entries]() {
    restoreClearWallet(*walletDb, walletId);
    for (const auto& entry : *entries) entry->write(walletId);
    return makeReadyFuture();
  };
  Future<void> written = walletDb->writeTxn(std::move(body));
  co_await written;
}

// Takes back the keychain entries of the secret names written for a wallet
// that was then not restored. A failure is logged, not passed on: the rest
// of the restore goes on, and the next restore writes the same entries.
Future<void> restoreRemoveKeys(host::SecureStorage& keychain, std::string walletId, std::vector<std::string> names) {
  for (const std::string& name : names) {
    const std::string entry = DeviceWalletSecrets::entryFor(name, walletId);
    if (entry.empty()) continue;
    std::exception_ptr failure;
    try {
      Future<void> removed = keychain.delete_(entry);
      co_await removed;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) consoleLine("  Could not remove the key " + name + " of wallet " + walletId + ": " + errorText(failure));
  }
}


// The network check, then the wallets this device lacks: their secrets
// first, then their journal streams, snapshots and rows.
Future<RestoreReport> restoreWalletsInto(OpenedBackup backup, WalletRestoreService::Options options,
                                         std::string identity, std::string network, RestoreChoice choice) {
  RestoreReport report;
  const std::shared_ptr<db::Database> walletDb = options.walletDb();

  // 1. Network.
  if (const std::optional<std::string> backupNetwork = backup.network(); backupNetwork && *backupNetwork != network) {
    const auto side = [](std::string_view name) { return bsv::NetworkName::isMainnet(name) ? "main" : "test"; };
    report.error = AppError(ErrorCode::backupOtherNetwork, {{"backup", side(*backupNetwork)}, {"app", side(network)}},
                            "The backup is from the " + *backupNetwork + " network; this app is on " + network + ".");
    co_return report;
  }

  // 2. The wallets here (walletsHere: by their rows or by their journal),
  // their ids and wallet keys; a wallet whose deletion is under way is not
  // one of them (a backup without wallets needs no word of them).
  std::vector<BackupWalletKeys> backupWallets = backup.walletsWithKeys();
  OwedDeletionsRecord owed;
  if (!backupWallets.empty()) {
    Future<OwedDeletionsRecord> readingOwed = restoreOwedDeletions(*options.keychain);
    owed = co_await readingOwed;
  }
  // Left as they are: a removal this build does not know, and a single
  // entry written outside a list.
  std::set<std::string> deletionNotKnown = owed.namedOutsideList();
  std::set<std::string> beingDeleted = deletionNotKnown;
  for (const OwedWalletDeletion& entry : owed.entries) {
    if (entry.removes == OwedRemoval::importedPhrase) continue;
    beingDeleted.insert(entry.walletId);
    if (entry.removes == OwedRemoval::notKnown) deletionNotKnown.insert(entry.walletId);
  }
  std::vector<std::string> here = walletsHere(*walletDb);
  std::erase_if(here, [&beingDeleted](const std::string& id) { return beingDeleted.count(id) != 0; });
  std::set<std::string> idsHere;
  std::set<std::string> idsWithKeyHere;
  std::vector<crypto::SecretBytes> keysHere;
  for (const std::string& walletId : here) {
    idsHere.insert(walletId);
    Future<DeviceWalletSecrets::Map> reading = DeviceWalletSecrets::read(*options.keychain, walletId);
    const DeviceWalletSecrets::Map secrets = co_await reading;
    if (auto key = restoreWalletKey(secrets, network)) {
      idsWithKeyHere.insert(walletId);
      keysHere.push_back(std::move(*key));
    }
  }

  // 3. The backup's wallets: refused, already here, here without keys, or
  // to restore (R).
  std::set<std::string> toRestore;
  std::set<std::string> needKeys;
  for (const auto& wallet : backupWallets) {
    if (!restoreIsWalletId(wallet.walletId)) {
      consoleLine("  Refused wallet " + wallet.name + ": its id is not a wallet id");
      report.walletsRefused.push_back(wallet.name);
      continue;
    }
    if (deletionNotKnown.count(wallet.walletId) != 0) {
      // Left as it is for the build that stored it.
      consoleLine("  Wallet " + wallet.name + " not restored: a deletion of it that this version does not know is under way");
      continue;
    }
    const std::optional<crypto::SecretBytes> key = restoreWalletKey(wallet.secrets, network);
    if (idsHere.count(wallet.walletId) != 0) {
      // Its journal, snapshots and rows here are kept: at most its keys are
      // written.
      if (idsWithKeyHere.count(wallet.walletId) == 0 && key) {
        needKeys.insert(wallet.walletId);
      } else {
        report.walletsAlreadyHere.push_back(wallet.name);
      }
    } else if (key && restoreHoldsKey(keysHere, *key)) {
      report.walletsAlreadyHere.push_back(wallet.name);
    } else if (choice.named && choice.named->count(wallet.walletId) == 0) {
      // Here when the restore was chosen: deleted since, and the deletion
      // stands.
      consoleLine("  Wallet " + wallet.name + " not restored: it was not missing when the restore was chosen");
    } else if (choice.namesNotKept && beingDeleted.count(wallet.walletId) != 0) {
      // Its deletion may have come after the choice.
      consoleLine("  Wallet " + wallet.name +
                  " not restored: its deletion under way may be later than the choice of the restore");
    } else {
      // Never here, deleted, or being deleted: its stream here, if any, gives
      // way to the backup's (restoreClearWallet).
      toRestore.insert(wallet.walletId);
    }
  }

  // 4.
  if (toRestore.empty() && needKeys.empty()) co_return report;

  // Everything that fails the whole restore comes before any wallet is
  // written, keys included: the next restore of the mended backup then
  // finds every wallet still to restore.
  auto walletEntries = std::make_shared<std::vector<std::unique_ptr<RestoreWalletEntry>>>();
  if (!toRestore.empty()) {
    // 5. A device with no wallet here starts from an empty wallet database,
    // but not while a wallet is left as it is for a later build: a wallet
    // here, or one so left, keeps its journal, snapshots and rows.
    if (here.empty() && deletionNotKnown.empty()) {
      std::function<Future<void>()> empty = [walletDb]() {
        db::Database& d = *walletDb;
        wallet::merkleProofEntitys(d).clear();
        wallet::ancestorTransactionEntitys(d).clear();
        wallet::pendingReceiveEntitys(d).clear();
        wallet::deferredPaymentEntitys(d).clear();
        wallet::paymentChannelEntitys(d).clear();
        wallet::bitcoinUtxoEntitys(d).clear();
        wallet::bitcoinTransactionEntitys(d).clear();
        wallet::walletMetadataEntitys(d).clear();
        wallet::addressEntitys(d).clear();
        wallet::transactionAddressEntitys(d).clear();
        wallet::invoiceEntitys(d).clear();
        runtime::eventEnvelopes(d).clear();
        runtime::snapshotEnvelopes(d).clear();
        runtime::projectionCheckpoints(d).clear();
        return makeReadyFuture();
      };
      Future<void> emptied = walletDb->writeTxn(std::move(empty));
      co_await emptied;
    }

    // 10. Rows that wallets share, those of txids not held here, each slice
    // in its own transaction.
    const auto proofs = wallet::merkleProofEntitys(*walletDb);
    auto proofTxids = std::make_shared<const std::set<std::string>>(restoreStoredTexts(proofs, "txid"));
    Future<std::int64_t> shared = restoreCopy<wallet::MerkleProofEntity>(
        backup, "merkle_proofs", walletDb, proofs, wallet::MerkleProofEntity::fromJson,
        [proofTxids](const Value& row) { return proofTxids->count(restoreText(row, "txid").value_or("")) == 0; });
    co_await shared;
    const auto ancestors = wallet::ancestorTransactionEntitys(*walletDb);
    auto ancestorTxids = std::make_shared<const std::set<std::string>>(restoreStoredTexts(ancestors, "txid"));
    shared = restoreCopy<wallet::AncestorTransactionEntity>(
        backup, "ancestor_transactions", walletDb, ancestors, WalletRows::ancestorFromJson,
        [ancestorTxids](const Value& row) {
          return ancestorTxids->count(restoreText(row, "txid").value_or("")) == 0;
        });
    co_await shared;

    // 6. The journal streams of each wallet: its own, its invoices' and its
    // channels'. A stream two wallets claim goes with each.
    std::map<std::string, std::vector<std::string>> walletOwners;
    std::map<std::string, std::vector<std::string>> streamOwners;
    const auto claim = [&streamOwners](const std::string& stream, const std::string& walletId) {
      std::vector<std::string>& owners = streamOwners[stream];
      if (std::find(owners.begin(), owners.end(), walletId) == owners.end()) owners.push_back(walletId);
    };
    for (const auto& id : toRestore) {
      walletOwners[id] = {id};
      claim(walletStreamOf(id), id);
    }
    const auto restoredOwner = [&toRestore](const Value& row) -> std::optional<std::string> {
      auto id = restoreText(row, "walletId");
      if (!id || toRestore.count(*id) == 0) return std::nullopt;
      return id;
    };
    for (const Value& row : restoreRows(backup, "invoices.json")) {
      if (const auto owner = restoredOwner(row)) claim("Invoice_" + restoreText(row, "invoiceId").value_or(""), *owner);
    }
    for (const Value& row : restoreRows(backup, "payment_channels.json")) {
      if (const auto owner = restoredOwner(row)) {
        claim("PaymentChannel_" + restoreText(row, "channelId").value_or(""), *owner);
      }
    }
    // 7 to 9. What the journal holds, read once, and the wallets' rows of
    // the backup, decoded once for all of them. The streams of the wallets
    // restored give way to the backup's (restoreClearWallet).
    const auto events = runtime::eventEnvelopes(*walletDb);
    std::set<std::string> eventIds = restoreStoredTexts(events, "eventId");
    std::set<std::string> snapshotStreams = restoreStoredTexts(runtime::snapshotEnvelopes(*walletDb), "persistenceId");
    for (const auto& id : toRestore) {
      const std::string stream = walletStreamOf(id);
      for (const db::DbValue& value :
           runtime::EventEnvelope::persistenceIdEqualToAnySequenceNumber(events, stream).findProperty("eventId")) {
        if (value.kind() == db::DbValue::Kind::Text) eventIds.erase(value.asText());
      }
      snapshotStreams.erase(stream);
    }
    *walletEntries = restoreWalletEntries(backup, *walletDb, streamOwners, walletOwners, eventIds, snapshotStreams);
  }

  // Keys before rows: a wallet's rows are written only once its keys are
  // stored, so a failed keychain write leaves no wallet behind without keys.
  // The names written are kept to take them back from a wallet whose rows
  // fail.
  std::map<std::string, std::vector<std::string>> keysWritten;
  for (auto& wallet : backupWallets) {
    const bool restoring = toRestore.count(wallet.walletId) != 0;
    if (!restoring && needKeys.count(wallet.walletId) == 0) continue;
    if (wallet.secrets.empty()) continue;
    std::vector<std::string> names;
    for (const auto& secret : wallet.secrets) names.push_back(secret.first);
    Future<void> written = DeviceWalletSecrets::write(*options.keychain, wallet.walletId, std::move(wallet.secrets));
    co_await written;
    keysWritten.emplace(wallet.walletId, std::move(names));
  }

  std::set<std::string> failed;
  if (!toRestore.empty()) {
    // 7 to 9, one wallet at a time, in backup order: its journal events,
    // snapshots and read-model rows in one write transaction. A wallet one
    // of whose rows fails is left out whole, keys included, and the others
    // are still restored.
    for (const auto& wallet : backupWallets) {
      if (toRestore.count(wallet.walletId) == 0) continue;
      Future<void> restoring = restoreWalletRows(walletDb, wallet.walletId, walletEntries);
      std::optional<RestoreWalletFailure> failure;
      try {
        co_await restoring;
      } catch (const RestoreRowError& e) {
        failure = RestoreWalletFailure{wallet.name, wallet.walletId, e.row(), e.reason()};
      } catch (const std::exception& e) {
        failure = RestoreWalletFailure{wallet.name, wallet.walletId, "", errorText(e)};
      }
      if (!failure) continue;
      failed.insert(wallet.walletId);
      const std::string where = failure->row.empty() ? failure->reason : failure->row + ": " + failure->reason;
      consoleLine("  Wallet " + wallet.name + " not restored: " + where);
      if (!report.error) {
        report.error = AppError(ErrorCode::backupDamaged, {}, "The wallet " + wallet.name + " was not restored: " + where);
      }
      report.walletsFailed.push_back(std::move(*failure));
      if (const auto keys = keysWritten.find(wallet.walletId); keys != keysWritten.end()) {
        Future<void> removed = restoreRemoveKeys(*options.keychain, wallet.walletId, keys->second);
        co_await removed;
        keysWritten.erase(keys);
      }
    }
  }

  // 11. The wallets now here with their keys; the deletions under way of
  // those restored end.
  std::set<std::string> restored;
  for (const auto& wallet : backupWallets) {
    if (keysWritten.count(wallet.walletId) != 0) report.wallets.push_back(wallet.name);
    if (toRestore.count(wallet.walletId) != 0 && failed.count(wallet.walletId) == 0) restored.insert(wallet.walletId);
  }
  if (!restored.empty()) {
    Future<void> ending = restoreEndDeletions(*options.keychain, std::move(owed), std::move(restored));
    co_await ending;
  }

  // 12. The BRC-100 designation, unless one is stored.
  if (const std::optional<std::string> designated = backup.brc100WalletId();
      designated && toRestore.count(*designated) != 0 && failed.count(*designated) == 0) {
    const std::string key = Brc100IdentityService::prefsKeyFor(network, identity);
    if (!options.preferences->getString(key)) {
      Future<void> stored = options.preferences->setString(key, *designated);
      co_await stored;
    }
  }
  co_return report;
}

Future<RestoreReport> restoreIdentityDataInto(OpenedBackup backup, WalletRestoreService::Options options,
                                              RestoreReport report) {
  const std::shared_ptr<db::Database> identityDb = options.identityDb();

  // 1. Profiles.
  Future<bool> profiles = restoreProfiles(backup, identityDb, options.configDb);
  if (co_await profiles) report.profile = true;

  // 2. Contacts whose peer id is not stored.
  const auto contactRows = contacts(*identityDb);
  const std::set<std::string> peerIds = restoreStoredTexts(contactRows, "peerId");
  Future<std::int64_t> imported = restoreImportCollection<Contact>(
      backup, "contacts", identityDb, contactRows, restoreContactFromBackup,
      [peerIds](const Contact& c) { return peerIds.count(c.peerId) != 0; });
  report.contacts = co_await imported;

  // 3. Received payments whose payment id is not stored.
  const auto receivedRows = paymentReceiveds(*identityDb);
  const std::set<std::string> paymentIds = restoreStoredTexts(receivedRows, "paymentId");
  imported = restoreImportCollection<PaymentReceived>(
      backup, "payments_received", identityDb, receivedRows, PaymentReceived::fromJson,
      [paymentIds](const PaymentReceived& p) { return paymentIds.count(p.paymentId) != 0; });
  report.payments = co_await imported;

  // 4. The block list, each object on its own: one that does not describe an
  // entry is skipped and the rest still restored.
  if (const std::optional<Value> blocked = backup.readEntry("blocked_entries.json")) {
    if (!blocked->isList()) throw TypeError("The backup entry blocked_entries.json is not a list");
    std::set<std::string> keys = restoreStoredTexts(blockedEntrys(*identityDb), "key");
    std::vector<BlockedEntry> entries;
    std::size_t position = 0;
    for (const Value& object : blocked->asList()) {
      std::optional<BlockedEntry> entry = BlockedEntry::fromBackup(object);
      if (!entry) {
        consoleLine("  Skipped block-list entry " + std::to_string(position) + ": it describes no entry");
      } else if (keys.insert(entry->key).second) {
        entries.push_back(std::move(*entry));
      }
      ++position;
    }
    if (!entries.empty()) {
      Future<void> written = restorePutAll(identityDb, blockedEntrys(*identityDb), std::move(entries));
      co_await written;
    }
  }

  // 5. Recovery-ledger entries whose key is not stored.
  if (const std::optional<Value> ledger = backup.readEntry("recovery/ledger.json")) {
    if (!ledger->isList()) throw TypeError("The backup entry recovery/ledger.json is not a list");
    std::set<std::string> keys = restoreStoredTexts(recoveryEntrys(*identityDb), "key");
    std::vector<RecoveryEntry> entries;
    for (const Value& row : ledger->asList()) {
      const std::string& key = row.requireText("key");
      if (keys.count(key) != 0) continue;
      RecoveryEntry entry;
      entry.key = key;
      entry.kind = row.requireText("kind");
      entry.createdAt = DateTime::parse(row.requireText("at"));
      entry.json = jsonEncode(row.without("key"));
      keys.insert(key);
      entries.push_back(std::move(entry));
    }
    const auto count = static_cast<std::int64_t>(entries.size());
    if (!entries.empty()) {
      Future<void> written = restorePutAll(identityDb, recoveryEntrys(*identityDb), std::move(entries));
      co_await written;
    }
    report.ledgerEntries = count;
  }

  // 6. Payment anchors and the rows of payments sent.
  Future<void> paymentRows = restorePaymentRows(backup, options, identityDb, &report);
  co_await paymentRows;
  co_return report;
}

}  // namespace

Future<RestoreReport> WalletRestoreService::restoreWallets(OpenedBackup backup, std::string identity,
                                                           std::string network, RestoreChoice choice) {
  // The options are copied before the first wait: a restore outlives a
  // service object its caller drops.
  Options options = options_;
  Future<RestoreReport> restoring = restoreWalletsInto(std::move(backup), std::move(options), std::move(identity),
                                                       std::move(network), std::move(choice));
  RestoreReport report = co_await restoring;
  co_return report;
}

Future<RestoreReport> WalletRestoreService::restoreIdentityData(OpenedBackup backup,
                                                                std::optional<RestoreReport> into) {
  Options options = options_;
  Future<RestoreReport> restoring =
      restoreIdentityDataInto(std::move(backup), std::move(options), into ? std::move(*into) : RestoreReport());
  RestoreReport report = co_await restoring;
  co_return report;
}

}  // namespace qm::app
