/*
 * Rows are written through DbWalletStorage on an event loop, then the closed file is opened again
 * with plain SQLite and its schema is turned into the asked layout. The statement list of the
 * first layout is the one source: the later layout, the table names and the row dump are all
 * derived from it by matching the text of its statements. build() drives the rest: it fills the
 * file, reads its index names, runs one script of CREATE and DROP statements and compares the
 * result with the list. The raw helpers each open and close their own connection, so they share
 * nothing but the file, and build() calls them only after its Database is closed.
 */
#pragma once

// Builds a read-model database file in one of the layouts the wallet wrote
// before today's: the statements of each are kept here as the generator's
// own, so the file stays that layout whatever the schema descriptors become.
// For the tests and the benchmark of opening such a file.
//
// The rows are written by the storage of today (their tables and values did
// not change), then the layout's statements make whatever of it the file
// lacks, the indexes it never had are dropped, and the file's schema is
// checked to be exactly the layout's.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/hash.h"
#include "platform/db/database.h"
#include "platform/value/hex.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet::older_layout {

// The layouts an existing file may be in, oldest first.
enum class Layout {
  // Every index of the first layout.
  everyIndex,
  // BitcoinTransactionEntity "walletId" and "txid", BitcoinUtxoEntity
  // "walletId" and AddressEntity "address" answered by the longer indexes
  // they lead, and TransactionAddressEntity's "txid", "address", "direction"
  // and "walletIdAddress_address" gone.
  servedIndexes,
};

// Every value but everyIndex reads as "servedIndexes", so a layout added to the enum needs its own
// case here, or the error thrown by build() names the wrong one.
inline const char* nameOf(Layout layout) {
  return layout == Layout::everyIndex ? "everyIndex" : "servedIndexes";
}

// The first layout of the read model's own collections: every table and
// index statement, as SQLite keeps them.
inline const std::vector<std::string>& everyIndexStatements() {
  // build() compares these texts with sqlite_master as whole strings, so one changed space, quote
  // or column position makes the comparison fail. Each table stands before its indexes because
  // build() runs the list from top to bottom, and an index cannot be made on a table that is not
  // there yet.
  static const std::vector<std::string> kStatements = {
      R"sql(CREATE TABLE "MerkleProofEntity" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "blockHash" TEXT, "blockHeight" INTEGER, "createdAt" INTEGER, "merkleProofJson" TEXT, "position" INTEGER, "status" TEXT, "statusChangedAt" INTEGER, "txid" TEXT))sql",
      R"sql(CREATE INDEX "MerkleProofEntity.txid" ON "MerkleProofEntity" ("txid"))sql",
      R"sql(CREATE INDEX "MerkleProofEntity.blockHash" ON "MerkleProofEntity" ("blockHash"))sql",
      R"sql(CREATE INDEX "MerkleProofEntity.status_blockHeight" ON "MerkleProofEntity" ("status", "blockHeight"))sql",
      R"sql(CREATE TABLE "AncestorTransactionEntity" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "createdAt" INTEGER, "rawHex" TEXT, "txid" TEXT))sql",
      R"sql(CREATE UNIQUE INDEX "AncestorTransactionEntity.txid" ON "AncestorTransactionEntity" ("txid"))sql",
      R"sql(CREATE TABLE "PendingReceiveEntity" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "beefHex" TEXT, "createdAt" INTEGER, "fromCounterparty" TEXT, "invoiceId" TEXT, "memo" TEXT, "neededHeight" INTEGER, "resolution" TEXT, "resolvedAt" INTEGER, "txid" TEXT, "updatedAt" INTEGER, "waiting" INTEGER, "walletId" TEXT))sql",
      R"sql(CREATE UNIQUE INDEX "PendingReceiveEntity.walletId_txid" ON "PendingReceiveEntity" ("walletId", "txid"))sql",
      R"sql(CREATE INDEX "PendingReceiveEntity.waiting_neededHeight" ON "PendingReceiveEntity" ("waiting", "neededHeight"))sql",
      R"sql(CREATE TABLE "DeferredPaymentEntity" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "amount" TEXT, "competingTxids" BLOB, "createdAt" INTEGER, "deadline" INTEGER, "eventPosition" INTEGER, "fee" TEXT, "heldInputsJson" TEXT, "inferred" INTEGER, "invoiceId" TEXT, "lastCheckedAt" INTEGER, "lastNetworkStatus" TEXT, "lastNetworkStatusSource" TEXT, "purpose" TEXT, "recipientAddresses" BLOB, "resolutionReason" TEXT, "resolvedAt" INTEGER, "state" TEXT, "txid" TEXT, "updatedAt" INTEGER, "walletId" TEXT))sql",
      R"sql(CREATE UNIQUE INDEX "DeferredPaymentEntity.walletId_txid" ON "DeferredPaymentEntity" ("walletId", "txid"))sql",
      R"sql(CREATE INDEX "DeferredPaymentEntity.walletId_state_createdAt" ON "DeferredPaymentEntity" ("walletId", "state", "createdAt"))sql",
      R"sql(CREATE TABLE "BitcoinUtxoEntity" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "address" TEXT, "blockHeight" INTEGER, "category" TEXT, "confirmations" INTEGER, "createdAt" INTEGER, "derivationIndex" INTEGER, "eventPosition" INTEGER, "isAvailable" INTEGER, "pluginMetadataJson" TEXT, "reservationExpiresAt" INTEGER, "reservationPriority" INTEGER, "reservationReason" TEXT, "reservedByTxId" TEXT, "satoshis" TEXT, "scriptPubKey" TEXT, "scriptType" TEXT, "spentAt" INTEGER, "spentInTxId" TEXT, "status" TEXT, "statusBeforeReservation" TEXT, "txid" TEXT, "updatedAt" INTEGER, "utxoKey" TEXT, "vout" INTEGER, "walletId" TEXT))sql",
      R"sql(CREATE INDEX "BitcoinUtxoEntity.walletId" ON "BitcoinUtxoEntity" ("walletId"))sql",
      R"sql(CREATE INDEX "BitcoinUtxoEntity.walletId_status" ON "BitcoinUtxoEntity" ("walletId", "status"))sql",
      R"sql(CREATE INDEX "BitcoinUtxoEntity.walletId_txid" ON "BitcoinUtxoEntity" ("walletId", "txid"))sql",
      R"sql(CREATE INDEX "BitcoinUtxoEntity.txid" ON "BitcoinUtxoEntity" ("txid"))sql",
      R"sql(CREATE UNIQUE INDEX "BitcoinUtxoEntity.utxoKey_walletId" ON "BitcoinUtxoEntity" ("utxoKey", "walletId"))sql",
      R"sql(CREATE INDEX "BitcoinUtxoEntity.status" ON "BitcoinUtxoEntity" ("status"))sql",
      R"sql(CREATE TABLE "BitcoinTransactionEntity" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "blockHash" TEXT, "blockHeight" INTEGER, "broadcastAt" INTEGER, "confirmations" INTEGER, "confirmedAt" INTEGER, "counterparty" TEXT, "counterpartyMarker" TEXT, "createdAt" INTEGER, "eventPosition" INTEGER, "fee" TEXT, "isIncoming" INTEGER, "isOutgoing" INTEGER, "lockTime" INTEGER, "netAmount" TEXT, "notes" TEXT, "primaryCounterparty" TEXT, "rawHex" TEXT, "receivingAddressesJson" TEXT, "sendingAddressesJson" TEXT, "status" TEXT, "totalInput" TEXT, "totalOutput" TEXT, "txid" TEXT, "updatedAt" INTEGER, "version" INTEGER, "walletId" TEXT))sql",
      R"sql(CREATE INDEX "BitcoinTransactionEntity.walletId" ON "BitcoinTransactionEntity" ("walletId"))sql",
      R"sql(CREATE INDEX "BitcoinTransactionEntity.walletId_createdAt" ON "BitcoinTransactionEntity" ("walletId", "createdAt"))sql",
      R"sql(CREATE INDEX "BitcoinTransactionEntity.txid" ON "BitcoinTransactionEntity" ("txid"))sql",
      R"sql(CREATE UNIQUE INDEX "BitcoinTransactionEntity.txid_walletId" ON "BitcoinTransactionEntity" ("txid", "walletId"))sql",
      R"sql(CREATE INDEX "BitcoinTransactionEntity.status_walletId" ON "BitcoinTransactionEntity" ("status", "walletId"))sql",
      R"sql(CREATE INDEX "BitcoinTransactionEntity.status_blockHeight" ON "BitcoinTransactionEntity" ("status", "blockHeight"))sql",
      R"sql(CREATE INDEX "BitcoinTransactionEntity.status_updatedAt" ON "BitcoinTransactionEntity" ("status", "updatedAt"))sql",
      R"sql(CREATE INDEX "BitcoinTransactionEntity.createdAt" ON "BitcoinTransactionEntity" ("createdAt"))sql",
      R"sql(CREATE INDEX "BitcoinTransactionEntity.primaryCounterparty" ON "BitcoinTransactionEntity" ("primaryCounterparty"))sql",
      R"sql(CREATE TABLE "WalletMetadataEntity" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "addressesJson" TEXT, "aggregateVersion" INTEGER, "confirmedBalance" TEXT, "createdAt" INTEGER, "derivationIndex" INTEGER, "isCreated" INTEGER, "isDeleted" INTEGER, "lastAccessedAt" INTEGER, "metadataJson" TEXT, "name" TEXT, "network" TEXT, "publicKeysJson" TEXT, "rootAddress" TEXT, "unconfirmedBalance" TEXT, "walletId" TEXT, "walletType" TEXT))sql",
      R"sql(CREATE UNIQUE INDEX "WalletMetadataEntity.walletId" ON "WalletMetadataEntity" ("walletId"))sql",
      R"sql(CREATE TABLE "AddressEntity" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "address" TEXT, "balance" TEXT, "chain" INTEGER, "createdAt" INTEGER, "derivationIndex" INTEGER, "derivationPath" TEXT, "firstUsedAt" INTEGER, "isChange" INTEGER, "isWatched" INTEGER, "label" TEXT, "lastUsedAt" INTEGER, "purpose" TEXT, "scriptType" TEXT, "type42AnchorContext" TEXT, "type42AnchorPublicKey" TEXT, "type42InvoiceNumber" TEXT, "type42SenderPublicKey" TEXT, "usageCount" INTEGER, "walletId" TEXT))sql",
      R"sql(CREATE INDEX "AddressEntity.walletId_purpose" ON "AddressEntity" ("walletId", "purpose"))sql",
      R"sql(CREATE INDEX "AddressEntity.address" ON "AddressEntity" ("address"))sql",
      R"sql(CREATE UNIQUE INDEX "AddressEntity.address_walletId" ON "AddressEntity" ("address", "walletId"))sql",
      R"sql(CREATE INDEX "AddressEntity.derivationIndex" ON "AddressEntity" ("derivationIndex"))sql",
      R"sql(CREATE TABLE "TransactionAddressEntity" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "address" TEXT, "amount" TEXT, "createdAt" INTEGER, "direction" TEXT, "txid" TEXT, "vin" INTEGER, "vout" INTEGER, "walletId" TEXT, "walletIdAddress" TEXT, "walletIdTxid" TEXT))sql",
      R"sql(CREATE INDEX "TransactionAddressEntity.walletId" ON "TransactionAddressEntity" ("walletId"))sql",
      R"sql(CREATE INDEX "TransactionAddressEntity.txid" ON "TransactionAddressEntity" ("txid"))sql",
      R"sql(CREATE INDEX "TransactionAddressEntity.address" ON "TransactionAddressEntity" ("address"))sql",
      R"sql(CREATE INDEX "TransactionAddressEntity.direction" ON "TransactionAddressEntity" ("direction"))sql",
      R"sql(CREATE INDEX "TransactionAddressEntity.walletIdAddress_address" ON "TransactionAddressEntity" ("walletIdAddress", "address"))sql",
      R"sql(CREATE INDEX "TransactionAddressEntity.walletIdTxid_txid" ON "TransactionAddressEntity" ("walletIdTxid", "txid"))sql",
      R"sql(CREATE TABLE "InvoiceEntity" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "addressesJson" TEXT, "amount" TEXT, "amountReceived" TEXT, "createdAt" INTEGER, "description" TEXT, "expiresAt" INTEGER, "invoiceId" TEXT, "metadataJson" TEXT, "outputsJson" TEXT, "paidAt" INTEGER, "paymentTxid" TEXT, "status" TEXT, "walletId" TEXT))sql",
      R"sql(CREATE UNIQUE INDEX "InvoiceEntity.invoiceId" ON "InvoiceEntity" ("invoiceId"))sql",
      R"sql(CREATE INDEX "InvoiceEntity.walletId" ON "InvoiceEntity" ("walletId"))sql",
      R"sql(CREATE INDEX "InvoiceEntity.status" ON "InvoiceEntity" ("status"))sql",
      R"sql(CREATE INDEX "InvoiceEntity.createdAt" ON "InvoiceEntity" ("createdAt"))sql",
      R"sql(CREATE TABLE "PaymentChannelEntity" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "channelId" TEXT, "clientAddressB58" TEXT, "clientBalanceSats" TEXT, "clientPeerId" TEXT, "clientPubKeyHex" TEXT, "closedAt" INTEGER, "context" TEXT, "createdAt" INTEGER, "errorMessage" TEXT, "fundingAmountSats" TEXT, "fundingAncestorTxids" BLOB, "fundingOutputIndex" INTEGER, "fundingTxHex" TEXT, "fundingTxId" TEXT, "hasFundingMerkleProof" INTEGER, "latestPaymentTxHex" TEXT, "latestPaymentTxId" TEXT, "latestSequenceNumber" INTEGER, "lockTimeUnix" INTEGER, "refundClientSigHex" TEXT, "refundServerSigHex" TEXT, "refundTxHex" TEXT, "role" TEXT, "serverAddressB58" TEXT, "serverBalanceSats" TEXT, "serverPeerId" TEXT, "serverPubKeyHex" TEXT, "settlementTxId" TEXT, "state" TEXT, "walletId" TEXT))sql",
      R"sql(CREATE UNIQUE INDEX "PaymentChannelEntity.channelId" ON "PaymentChannelEntity" ("channelId"))sql",
      R"sql(CREATE INDEX "PaymentChannelEntity.walletId" ON "PaymentChannelEntity" ("walletId"))sql",
      R"sql(CREATE INDEX "PaymentChannelEntity.clientPeerId" ON "PaymentChannelEntity" ("clientPeerId"))sql",
      R"sql(CREATE INDEX "PaymentChannelEntity.serverPeerId" ON "PaymentChannelEntity" ("serverPeerId"))sql",
      R"sql(CREATE INDEX "PaymentChannelEntity.state" ON "PaymentChannelEntity" ("state"))sql",
      R"sql(CREATE TABLE "WalletCoinTally" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "coinWrites" INTEGER, "spentCount" INTEGER, "walletId" TEXT))sql",
      R"sql(CREATE UNIQUE INDEX "WalletCoinTally.walletId" ON "WalletCoinTally" ("walletId"))sql"};
  return kStatements;
}

// The table and index statements of `layout`, as SQLite keeps them.
inline const std::vector<std::string>& statements(Layout layout = Layout::everyIndex) {
  // The two layouts have the same tables and differ only in indexes, so the later one is not
  // written out again but filtered from the first.
  if (layout == Layout::everyIndex) return everyIndexStatements();
  // The lambda runs once, on the first call for this layout; later calls return the same vector,
  // so the reference stays valid until the program ends.
  static const std::vector<std::string> kServed = [] {
    // Full index names, spelled as in everyIndexStatements(). A name that matches no statement
    // there removes nothing and raises no error here.
    const std::vector<std::string> gone = {
        "BitcoinTransactionEntity.walletId", "BitcoinTransactionEntity.txid", "BitcoinUtxoEntity.walletId",
        "AddressEntity.address",            "TransactionAddressEntity.txid", "TransactionAddressEntity.address",
        "TransactionAddressEntity.direction", "TransactionAddressEntity.walletIdAddress_address"};
    std::vector<std::string> kept;
    for (const std::string& s : everyIndexStatements()) {
      const bool dropped = std::any_of(gone.begin(), gone.end(), [&](const std::string& name) {
        // The closing quote and ON are part of the match, so a name that begins another one does
        // not take it along: "BitcoinUtxoEntity.walletId" removes its own index but keeps
        // "BitcoinUtxoEntity.walletId_status". Starting at INDEX lets the same test fit plain and
        // UNIQUE indexes.
        return s.find("INDEX \"" + name + "\" ON") != std::string::npos;
      });
      if (!dropped) kept.push_back(s);
    }
    return kept;
  }();
  return kServed;
}

// A layout's statements with IF NOT EXISTS, to run over a file that
// may already hold some of them.
inline std::string ifMissing(const std::string& statement) {
  // At most one head fits a statement, since a unique index has UNIQUE where a plain one has
  // INDEX; the order of the three does not matter.
  for (const char* head : {"CREATE TABLE ", "CREATE UNIQUE INDEX ", "CREATE INDEX "}) {
    const std::string h(head);
    // rfind with position 0 can match only at the start of the text, so this is a starts-with
    // test.
    if (statement.rfind(h, 0) != 0) continue;
    // CREATE INDEX "A" ON ... becomes CREATE INDEX IF NOT EXISTS "A" ON .... SQLite leaves IF NOT
    // EXISTS out of the text it keeps, so what is made this way still equals the plain statement
    // when build() compares them.
    return h + "IF NOT EXISTS " + statement.substr(h.size());
  }
  throw std::logic_error("not a CREATE statement: " + statement);
}

// Runs `sql` on the file at `path` with SQLite alone; each row's columns as
// texts (SQL NULL as "<null>", blobs in hex).
inline std::vector<std::vector<std::string>> rawRows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a wrong path is an error here, instead of a new empty database that
  // would seem to have no rows.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it must be closed; closing a
    // null one does nothing.
    sqlite3_close_v2(db);
    throw std::runtime_error("cannot open " + path);
  }
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* st = nullptr;
  // Only the first statement of `sql` is compiled, so a caller passes one query per call.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before the connection is closed.
    // After a failed prepare `st` is null and there is nothing to finalize.
    std::string error = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    throw std::runtime_error(error + " in " + sql);
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      // The type is asked before the value is read, because sqlite3_column_text may convert the
      // value and the type is undefined after that.
      switch (sqlite3_column_type(st, i)) {
        // A marker of its own keeps NULL apart from an empty text, which comes out as "".
        case SQLITE_NULL: row.emplace_back("<null>"); break;
        case SQLITE_BLOB: {
          // The pointer is fetched before the size, the order SQLite advises. A blob of the bytes
          // 1 and 2 gives "x0102"; an empty blob has a null pointer and size 0, which makes an
          // empty range and gives just "x".
          const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
          row.push_back("x" + hexEncode(std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(st, i))));
          break;
        }
        // Integers and reals are turned into text by SQLite, so the number 42 and the text '42'
        // give the same string here.
        default: row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  return rows;
}

// Runs statements on the file with SQLite alone, in one transaction.
inline void rawExec(const std::string& path, const std::vector<std::string>& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    throw std::runtime_error("cannot open " + path);
  }
  // The BEGIN and COMMIT make the list all or nothing: {"A", "B"} becomes BEGIN;A;B;COMMIT;. The
  // statements are passed without a semicolon of their own, and none may begin or end a
  // transaction. An empty list just commits nothing.
  std::string script = "BEGIN;";
  for (const auto& s : sql) script += s + ";";
  script += "COMMIT;";
  char* error = nullptr;
  // sqlite3_exec stops at the first statement that fails, so COMMIT is not reached, and closing
  // the connection rolls the open transaction back. The file then keeps the schema it had.
  const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
  // Copied because the buffer is freed on the next line; sqlite3_free accepts null. The throw
  // waits until both the buffer and the connection are released.
  std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) throw std::runtime_error(message);
}

// The file's table and index statements.
inline std::vector<std::string> schemaOf(const std::string& path) {
  std::vector<std::string> out;
  // Indexes that SQLite makes by itself have no statement, so the NULL test leaves them out.
  // Ordering by name makes the list independent of the order of creation. It covers the whole
  // file, with the sqlite_sequence table that AUTOINCREMENT brings; ownSchemaOf() does not return
  // that one.
  for (auto& row : rawRows(path, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name")) {
    out.push_back(std::move(row[0]));
  }
  return out;
}

// The read model's own tables (the file holds the journal's and the
// header store's too).
inline std::vector<std::string> ownTables() {
  std::vector<std::string> out;
  // The opening quote belongs to the head, so the name is what follows up to the next quote:
  // CREATE TABLE "InvoiceEntity" (... gives InvoiceEntity. Index statements fail the test and are
  // skipped. The first layout's list serves both layouts, as their tables are the same.
  const std::string head = "CREATE TABLE \"";
  for (const std::string& s : everyIndexStatements()) {
    if (s.rfind(head, 0) == 0) out.push_back(s.substr(head.size(), s.find('"', head.size()) - head.size()));
  }
  return out;
}

// The file's statements of the read model's own tables and their indexes,
// and the names of those indexes (not SQLite's automatic ones).
inline std::vector<std::string> ownSchemaOf(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& table : ownTables()) {
    // For an index, tbl_name is the table it is on, so one query finds a table and its indexes
    // together. The names come from the fixed list and hold no quote, so they can be put straight
    // into the SQL literal. A table the file lacks adds no rows and no error.
    for (auto& row : rawRows(path, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND tbl_name='" + table +
                                       "' ORDER BY name")) {
      out.push_back(std::move(row[0]));
    }
  }
  return out;
}
// Walks the tables as ownSchemaOf() does, but keeps only rows of type index. The test on sql
// matters to build(), which drops indexes by these names: SQLite refuses to drop one it made
// itself for a constraint.
inline std::vector<std::string> ownIndexNamesOf(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& table : ownTables()) {
    for (auto& row : rawRows(path, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL AND "
                                   "tbl_name='" + table + "' ORDER BY name")) {
      out.push_back(std::move(row[0]));
    }
  }
  return out;
}

// Every row of every collection of the layouts, table by table in id
// order: what a file holds, to compare before and after it is opened.
inline std::vector<std::vector<std::string>> everyRow(const std::string& path) {
  std::vector<std::vector<std::string>> out;
  // The default layout is enough, because only the CREATE TABLE statements are used and both
  // layouts have the same ones.
  for (const std::string& s : statements()) {
    const std::string head = "CREATE TABLE \"";
    if (s.rfind(head, 0) != 0) continue;
    const std::string table = s.substr(head.size(), s.find('"', head.size()) - head.size());
    // Unlike the schema queries, this reads the table itself, so a file that lacks one of the
    // tables makes rawRows() throw. The order by id keeps two dumps comparable line by line.
    for (auto& row : rawRows(path, "SELECT * FROM \"" + table + "\" ORDER BY id")) {
      // The table's name goes in front, so equal values in two tables do not look like the same
      // row. An empty table leaves no trace in the result.
      row.insert(row.begin(), table);
      out.push_back(std::move(row));
    }
  }
  return out;
}

// What build() reports: `transactions` is the number asked for, while `rows` is counted in the
// finished file over all tables of the layouts, so it also takes in addresses, coins, links,
// proofs and the wallet's own rows.
struct Counts {
  std::int64_t transactions = 0;
  std::int64_t rows = 0;
};

// Writes a wallet of `transactions` transactions (each with its coin, an
// address link and, for every other one, a proof; an address per ten) into a
// new file `name` in `directory` and leaves it in `layout` (or, with `older`
// false, in today's).
inline Counts build(const std::string& directory, const std::string& name, std::int64_t transactions,
                    bool older = true, Layout layout = Layout::everyIndex) {
  // Declared outside the block below, so the storage and the database are destroyed before the
  // loop they ran on.
  auto loop = EventLoop::createVirtual();
  {
    auto db = db::Database::open({.directory = directory, .name = name, .schemas = VadUzoredSchemas::allSchemas()});
    auto storage = std::make_shared<DbWalletStorage>(db);
    const DateTime start = DateTime::utc(2025, 3, 1);
    // Hashes the three low bytes of i and a fixed 7, so the same i gives the same txid on every
    // run: i = 258 hashes the bytes 2, 1, 0, 7. Indexes stay distinct below 2^24, as higher bits
    // are not used.
    auto txidOf = [](std::int64_t i) {
      return hexEncode(crypto::sha256(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                                                static_cast<std::uint8_t>(i >> 16), 7}));
    };
    auto addressOf = [](std::int64_t i) {
      // A key of i + 1 (never 0).
      crypto::Bytes32 scalar{};
      // The scalar is big-endian, so the number fills the last three bytes: i = 0 gives 0, 0, 1
      // and i = 255 gives 0, 1, 0. A zero scalar would not be a valid key, hence the shift by one.
      scalar[29] = static_cast<std::uint8_t>((i + 1) >> 16);
      scalar[30] = static_cast<std::uint8_t>((i + 1) >> 8);
      scalar[31] = static_cast<std::uint8_t>(i + 1);
      return bsv::Address::fromPublicKey(crypto::PublicKey::fromScalar(scalar), bsv::Network::mainnet).toString();
    };
    // The wallet comes first, since all later writes go under "w1". Its address is the one the
    // first batch stores with derivation index 0.
    loop->runUntilComplete(storage->storeWallet("w1", "Older", Value::map({{"network", "mainnet"}}), "mainnet",
                                                addressOf(0)));
    // The added one keeps the count above zero, so the remainder taken with it below is defined: 0
    // or 9 transactions give 1 address, 10 give 2 and 25 give 3.
    const std::int64_t addresses = transactions / 10 + 1;
    std::vector<std::string> addressTexts;
    // Each address is derived from its key once here and then reused by index, since about ten
    // transactions share one.
    for (std::int64_t a = 0; a < addresses; ++a) addressTexts.push_back(addressOf(a));
    constexpr std::int64_t kBatch = 1000;
    // Runs to the larger count so that a wallet of 0 transactions still gets its single address.
    // With 2500 transactions and 251 addresses the batches start at 0, 1000 and 2000, and all
    // addresses fall in the first.
    for (std::int64_t from = 0; from < std::max<std::int64_t>(transactions, addresses); from += kBatch) {
      // The captures live in the function object and not in the coroutine's frame, so that object
      // has to last until the body has finished. The locals captured by reference last because the
      // loop below runs the body to its end within this iteration.
      std::function<Future<void>()> body = [&, from]() -> Future<void> {
        // Addresses go before the transactions of the same batch. A transaction i uses address i %
        // addresses, which is never above i, so its address is already written by this batch or an
        // earlier one.
        for (std::int64_t a = from; a < std::min(from + kBatch, addresses); ++a) {
          AddressMetadata address{.address = addressTexts[static_cast<std::size_t>(a)], .derivationIndex = a,
                                  .createdAt = start + Duration::seconds(a)};
          Future<void> writing = storage->upsertAddress("w1", address);
          co_await writing;
        }
        for (std::int64_t i = from; i < std::min(from + kBatch, transactions); ++i) {
          const std::string txid = txidOf(i);
          // Spreads the transactions over the addresses in turn: with 25 transactions and 3
          // addresses, transaction 4 gets address 1.
          const std::string& address = addressTexts[static_cast<std::size_t>(i % addresses)];
          // One minute apart, so creation times are distinct and rise with i; transaction 60 is
          // one hour after the start.
          const DateTime at = start + Duration::seconds(60 * i);
          BitcoinTransaction tx;
          tx.walletId = "w1";
          tx.txid = txid;
          tx.rawHex = "0100000000" + txid.substr(0, 16);
          // Parity decides everything about confirmation, and the coin and the proof below repeat
          // the same test, so they must change together. Transaction 4 is confirmed at height
          // 800004 with one confirmation and a proof; transaction 5 is pending, with no height, 0
          // confirmations and no proof.
          tx.status = i % 2 == 0 ? TransactionStatus::confirmed : TransactionStatus::pending;
          if (i % 2 == 0) tx.blockHeight = 800000 + i;
          tx.totalOutput = BigInt(1000 + i);
          tx.netAmount = BigInt(1000 + i);
          tx.receivingAddresses = {address};
          tx.createdAt = at;
          tx.updatedAt = at;
          Future<void> storing = storage->storeTransaction("w1", tx);
          co_await storing;
          // The coin is output 0 of the transaction and has its whole amount, 1000 + i. The script
          // carries the first 40 hex digits (20 bytes) of the txid, so it differs from coin to
          // coin. Every seventh coin is spent whatever its confirmation: coin 7 is spent while its
          // transaction is pending.
          Future<void> coin = storage->upsertUTXO(
              "w1", BitcoinUtxo::create({.txid = txid, .vout = 0, .satoshis = BigInt(1000 + i),
                                         .scriptPubKey = "76a914" + txid.substr(0, 40) + "88ac", .address = address,
                                         .blockHeight = i % 2 == 0 ? std::optional<std::int64_t>(800000 + i) : std::nullopt,
                                         .confirmations = i % 2 == 0 ? 1 : 0,
                                         .status = i % 7 == 0 ? UTXOStatus::spent : UTXOStatus::available,
                                         .createdAt = at}));
          co_await coin;
          // Amount and output number repeat those of the coin, so link, coin and transaction tell
          // the same story.
          Future<void> linking = storage->storeTransactionAddresses(
              "w1", txid, {TransactionAddressLink{.address = address, .direction = "output", .amount = BigInt(1000 + i), .vout = 0}});
          co_await linking;
          if (i % 2 == 0) {
            // The block hash comes from txidOf() at i + 1000000, which no transaction's own index
            // reaches while there are at most a million of them. The height is the one given to
            // the transaction and its coin.
            Future<void> proving = storage->storeMerkleProof(
                txid, MerkleProof(txidOf(i + 1000000), 800000 + i, {"fde803" + txid}, 0, MerkleProofStatus::verified,
                                  txid, at));
            co_await proving;
          }
        }
      };
      // A batch is run to its end before the next one is made, so batches do not overlap and each
      // has its own write transaction.
      loop->runUntilComplete(db->writeTxn(std::move(body)));
    }
    // Closed before the raw helpers open the same file with connections of their own to change its
    // schema.
    db->close();
  }
  const std::string path = db::Database::dataFilePath(directory, name);
  // With `older` false the schema is left alone and `layout` has no effect; only the rows are
  // counted.
  if (!older) return {transactions, static_cast<std::int64_t>(everyRow(path).size())};
  const std::vector<std::string>& wanted = statements(layout);
  std::vector<std::string> change;
  // IF NOT EXISTS goes by name only: a table or index that exists with another definition is left
  // as it is, and the comparison at the end is what notices it.
  for (const std::string& s : wanted) change.push_back(ifMissing(s));
  // Indexes of today's layout over the layout's tables that it never had.
  for (const std::string& index : ownIndexNamesOf(path)) {
    const bool known = std::any_of(wanted.begin(), wanted.end(), [&](const std::string& s) {
      return s.find("INDEX \"" + index + "\" ON") != std::string::npos;
    });
    // No IF EXISTS is needed, as the name was just read from this file.
    if (!known) change.push_back("DROP INDEX \"" + index + "\"");
  }
  rawExec(path, change);
  std::vector<std::string> schema = ownSchemaOf(path);
  std::vector<std::string> expected = wanted;
  // ownSchemaOf() goes table by table and then by name, while the list is in order of creation;
  // sorting both leaves only the content to differ.
  std::sort(schema.begin(), schema.end());
  std::sort(expected.begin(), expected.end());
  // Exact equality catches a missing, an extra or a differently worded statement. Tables outside
  // ownTables() are not looked at.
  if (schema != expected) throw std::logic_error(std::string("the file is not in the layout ") + nameOf(layout));
  return {transactions, static_cast<std::int64_t>(everyRow(path).size())};
}

}  // namespace qm::wallet::older_layout
