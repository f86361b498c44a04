#pragma once

// `DbService`: the one object of the process that names, opens, reuses,
// switches, deletes and closes the application's database instances, all on
// the user-interface loop:
//   - the configuration database "ardentil_config", opened once;
//   - the wallet database of a network, "ardentil_wallet_" + the network
//     ("main", "test" or "regtest"); opening another network's closes the
//     held one first. The wallet worker opens the same files on its own loop
//     under the same name (db_constants::walletDbInstanceName);
//   - the identity database of an identity, "identity_" + the identity's
//     whole public key (64 lower-case hex digits), replaced on every switch;
//     a fresh open runs the identity backfill (the recovery ledger's);
//   - the database "ardentil_db" of earlier versions, only ever deleted.
// Every instance lives directly in the documents directory, asked for once.
// An instance of the wanted name that is already open on this thread is
// adopted as it stands: no line, no backfill.
//
// Names are checked before anything is closed, opened or deleted: an
// identity key or network outside the forms above fails with ArgumentError
// and touches no file. What the service does shows as plain console lines
// (console_line.h).
//
// The operations are not serialised against each other: callers run opens,
// switches, deletions and closes of one kind one at a time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/identity_backfill.h"
#include "platform/async/future.h"
#include "platform/db/schema.h"

namespace qm::db {
class Database;
}

namespace qm::app {

namespace db_constants {
inline constexpr std::string_view kConfigDbName = "ardentil_config";
inline constexpr std::string_view kWalletDbPrefix = "ardentil_wallet_";
inline constexpr std::string_view kIdentityDbPrefix = "identity_";
inline constexpr std::string_view kLegacyDbName = "ardentil_db";

// "ardentil_wallet_" + the network. The network must be one that the node
// configuration yields, "main", "test" or "regtest", exactly; anything else
// throws ArgumentError.
std::string walletDbInstanceName(std::string_view network);

// The extension that ends the data file of every instance: an instance's
// data file is its name plus this, directly in the documents directory.
std::string_view dataFileExtension();
}  // namespace db_constants

class DbService {
 public:
  struct Options {
    // The application documents directory; asked on first need and kept.
    // Without one, an operation that needs the directory fails with
    // StateError and touches no file.
    std::function<Future<std::string>()> documentsDirectory;
    // Run on every identity database opened afresh.
    IdentityBackfill identityBackfill = defaultIdentityBackfill();
  };

  explicit DbService(Options options);
  DbService(const DbService&) = delete;

  // The process's one service, on the user-interface loop. Start-up gives it
  // the documents directory before the first open or deletion.
  static DbService& instance();
  // Replaces the documents directory's source; the directory kept from the
  // one before is forgotten, so the next open asks the new one. Instances
  // held stay open where they are (closeAll first to leave them).
  void setDocumentsDirectory(std::function<Future<std::string>()> source) {
    options_.documentsDirectory = std::move(source);
    directory_.reset();
  }
  DbService& operator=(const DbService&) = delete;

  // The held configuration instance, else the one of that name open on this
  // thread, else a newly opened one. Open errors reach the caller.
  Future<std::shared_ptr<db::Database>> openConfigDB();
  // The held wallet instance of that network, else (after closing a held one
  // of another network) the adopted or newly opened one. ArgumentError for a
  // network other than "main", "test" or "regtest", before anything else.
  Future<std::shared_ptr<db::Database>> openWalletDB(std::string network);
  // The held identity instance of that key (no backfill), else (after
  // closing a held one of another key) the adopted one (no backfill) or a
  // newly opened one, on which the backfill runs; a failing backfill is
  // logged and the instance still returned. ArgumentError for a key that is
  // not 64 lower-case hex digits, before anything else.
  Future<std::shared_ptr<db::Database>> openIdentityDB(std::string identityKey);
  // As openIdentityDB, with the switching line when another identity's
  // database is held.
  Future<std::shared_ptr<db::Database>> switchIdentityDB(std::string identityKey);
  // The held identity instance; opens nothing. Fails with "Identity Db
  // database not initialized. Call openIdentityDB() first." when none.
  Future<std::shared_ptr<db::Database>> openDB();

  // The held instances. Each fails with its "... not initialized. Call
  // open...() first." error (text form "Exception: ...") when none is held.
  std::shared_ptr<db::Database> configDb() const;
  std::shared_ptr<db::Database> walletDb() const;
  std::shared_ptr<db::Database> identityDb() const;
  // The instance names held with the wallet and identity instances, or none.
  const std::optional<std::string>& walletDbName() const { return walletName_; }
  const std::optional<std::string>& identityDbName() const { return identityName_; }

  // New lists on every call (db_schemas.h).
  static std::vector<db::CollectionSchema> configSchemas();
  static std::vector<db::CollectionSchema> walletSchemas();
  static std::vector<db::CollectionSchema> identitySchemas();
  // Adds to a wallet database, where they are missing, the indexes the
  // activity list pages along when it is filtered: by direction, and over
  // the transactions without a block height. They are internal to this
  // file (the rows are unchanged) and cost one index entry per write; the
  // wallet instance gets them when it is opened. A failure is logged and
  // leaves the list reading the slower way.
  static void addActivityIndexes(db::Database& wallet);

  // Deletes the data, shared-memory and write-ahead-log files of
  // "ardentil_db" that exist, in that order, a line for each. File-system
  // errors reach the caller; files deleted before stay deleted.
  Future<void> deleteLegacyDB();
  // The same for an identity's database. StateError "Cannot delete the
  // currently open identity DB. Switch identity first." when it is held
  // (nothing deleted); ArgumentError for a malformed key.
  Future<void> deleteIdentityDB(std::string identityKey);
  // Closes the held identity, wallet and configuration instances in that
  // order and forgets them. The first failing close ends it with its error.
  Future<void> closeAll();

  void setIdentityBackfill(IdentityBackfill backfill) { options_.identityBackfill = std::move(backfill); }

 private:
  // "identity_" + the key; ArgumentError unless 64 lower-case hex digits.
  static std::string identityDbName(std::string_view identityKey);
  Future<std::string> ensureDirectory();
  Future<std::shared_ptr<db::Database>> openIdentityNamed(std::string name);
  Future<void> deleteFilesOf(std::string name, std::string linePrefix);

  Options options_;
  std::shared_ptr<db::Database> config_;
  std::shared_ptr<db::Database> wallet_;
  std::optional<std::string> walletName_;
  std::shared_ptr<db::Database> identity_;
  std::optional<std::string> identityName_;
  std::optional<std::string> directory_;
};

}  // namespace qm::app
