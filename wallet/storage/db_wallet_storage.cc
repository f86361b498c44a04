/*
 * Stores a wallet's read model as database rows and answers queries on them. Single writes hand
 * their work to write(), which runs it in a write scope and turns an exception into a failed
 * future; reads query the database directly. A store of a known key takes over the stored row's
 * id, so it updates that row. Coin writes also move a tally row per wallet in the same
 * transaction, from which coinRowsVersion and countSpentUTXOs answer without visiting coins.
 * Header writes share a BlockHeaderStore, whose index has to be told how each transaction ended.
 */
#include "wallet/storage/db_wallet_storage.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "platform/value/json.h"
#include "runtime/db_write_scope.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/ancestor_transaction_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/coin_sums.h"
#include "wallet/storage/header_hash_key.h"
#include "wallet/storage/merkle_proof_entity.h"
#include "wallet/storage/merkle_proof_rows.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/deferred_payment_entity.h"
#include "wallet/storage/invoice_entity.h"
#include "wallet/storage/payment_channel_entity.h"
#include "wallet/storage/pending_receive_entity.h"
#include "wallet/storage/transaction_address_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"
#include "wallet/storage/wallet_row_rules.h"
#include "wallet/storage/watch_only_split.h"

namespace qm::wallet {

namespace {

std::vector<BitcoinUtxo> coinsOf(std::vector<BitcoinUtxoEntity> rows) {
  return BitcoinUtxoEntity::toDomainAll(std::move(rows));
}

std::vector<AddressMetadata> addressesOf(const std::vector<AddressEntity>& rows) {
  std::vector<AddressMetadata> records;
  records.reserve(rows.size());
  for (const auto& row : rows) records.push_back(fromEntity(row));
  return records;
}

// Latest `createdAt` first; equal times by ascending row id, the order of
// first storage.
std::vector<BitcoinTransaction> transactionsNewestFirst(std::vector<BitcoinTransactionEntity> rows) {
  // std::sort does not keep equal elements in place, so the row id is needed to make the order
  // repeatable: rows 7 and 3 with one createdAt come out as 3, 7, after any row with a later time.
  std::sort(rows.begin(), rows.end(), [](const BitcoinTransactionEntity& a, const BitcoinTransactionEntity& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.id < b.id;
  });
  std::vector<BitcoinTransaction> result;
  result.reserve(rows.size());
  for (const auto& row : rows) result.push_back(row.toDomain());
  return result;
}

// The rows of one transaction's links: the joined key's index, then only the
// rows whose own wallet id and txid match (two pairs can join to one text).
db::Query junctionByTxid(const db::Collection<TransactionAddressEntity>& rows, const std::string& walletId,
                         const std::string& txid) {
  db::Query q = rows.where(TransactionAddressEntity::kIndexWalletIdTxid,
                           db::WhereClause::equalTo({TransactionAddressEntity::joinedKey(walletId, txid)}));
  // storeTransactionAddresses deletes through this same query, so without the two filters it could
  // remove the links of another pair whose joined text is equal.
  q.filter(db::Filter::equalTo("walletId", walletId)).filter(db::Filter::equalTo("txid", txid));
  return q;
}

// One query for the rows of any of the distinct txids.
db::Query anyOfTxids(const db::Collection<BitcoinTransactionEntity>& rows, const std::vector<std::string>& txids) {
  // The first txid opens the query and the rest are or-ed onto it, so the list must hold at least
  // one entry; both callers return early on an empty request.
  db::Query q = rows.where(BitcoinTransactionEntity::kIndexTxid, db::WhereClause::equalTo({txids[0]}));
  for (std::size_t i = 1; i < txids.size(); ++i) q.orWhere(db::WhereClause::equalTo({txids[i]}));
  return q;
}

// Keeps the first occurrence of each text in input order, so a, b, a gives a, b. The set serves
// just to recognise repeats, since its own order is unspecified.
std::vector<std::string> distinctOf(const std::vector<std::string>& texts) {
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (const auto& t : texts) {
    if (seen.insert(t).second) distinct.push_back(t);
  }
  return distinct;
}

std::vector<bsv::BlockHeader> headersOf(const std::vector<BlockHeaderEntity>& rows) {
  std::vector<bsv::BlockHeader> headers;
  headers.reserve(rows.size());
  for (const auto& row : rows) headers.push_back(row.toBlockHeader());
  return headers;
}

// A txid's rows in row order (ascending id).
std::vector<MerkleProofEntity> proofRowsOf(const db::Collection<MerkleProofEntity>& rows, const std::string& txid) {
  // The store and orphan plans name rows by their position in this list, so the proofs given to a
  // plan and the rows picked by its indexes must come from one and the same call.
  std::vector<MerkleProofEntity> found = rows.findAll(MerkleProofEntity::txidEqualTo(rows, txid));
  std::sort(found.begin(), found.end(),
            [](const MerkleProofEntity& a, const MerkleProofEntity& b) { return a.id < b.id; });
  return found;
}

// ---- the spent-coin tally ----

constexpr const char* kTallyWalletId = "walletId";
// How many of the wallet's coin rows are in status spent, as countSpentUTXOs reports it.
constexpr const char* kTallySpentCount = "spentCount";
// Goes up by one with each coin write and with a deletion of the wallet, and is not lowered here,
// which is what lets coinRowsVersion hand it out as a version.
constexpr const char* kTallyCoinWrites = "coinWrites";

// The wallet's spent coin rows, counted.
std::int64_t countSpentRows(db::Database& database, const std::string& walletId) {
  auto rows = bitcoinUtxoEntitys(database);
  return BitcoinUtxoEntity::walletIdStatusEqualTo(rows, walletId, std::string(enumName(UTXOStatus::spent))).count();
}

// Moves the wallet's tally after a coin write that took the row's status
// from `before` (none: a new row) to `after`; inside that write's
// transaction. A wallet without a tally row gets one, its spent count from
// the rows (which already hold the write).
void moveCoinTally(db::Database& database, const std::string& walletId, const std::optional<std::string>& before,
                   const std::string& after) {
  const db::CollectionSchema& schema = DbWalletStorage::coinTallySchema();
  // A database without the tally collection still takes coin writes; coinRowsVersion then has no
  // answer and countSpentUTXOs counts the rows.
  if (!database.hasCollection(schema.name())) return;
  const std::string spent(enumName(UTXOStatus::spent));
  // An empty optional never equals a string, so a new row counts as not spent before. From
  // available to spent the tally moves by 1 - 0 = +1, from spent to available by 0 - 1 = -1, and
  // from spent to spent by 0.
  const int wasSpent = before == spent ? 1 : 0;
  const int isSpent = after == spent ? 1 : 0;
  db::RowCollection tallies = database.collection(schema.name());
  std::optional<db::Row> tally = tallies.getByIndex(kTallyWalletId, {db::DbValue(walletId)});
  if (!tally) {
    // No difference is added to the fresh count: if the wallet had 4 spent rows and this write
    // stored a fifth, the count already gives 5, and adding isSpent would make it 6.
    db::Row fresh = tallies.newRow();
    fresh.set(kTallyWalletId, db::DbValue(walletId))
        .set(kTallySpentCount, db::DbValue(countSpentRows(database, walletId)))
        .set(kTallyCoinWrites, db::DbValue(std::int64_t{1}));
    tallies.put(fresh);
    return;
  }
  // The write count moves even when the spent count does not, because a change such as available
  // to reserved also alters what readers of the coin rows see.
  tally->set(kTallySpentCount, db::DbValue(tally->integer(kTallySpentCount) + isSpent - wasSpent))
      .set(kTallyCoinWrites, db::DbValue(tally->integer(kTallyCoinWrites) + 1));
  tallies.put(*tally);
}

std::vector<MerkleProof> proofsOf(const std::vector<MerkleProofEntity>& rows) {
  std::vector<MerkleProof> proofs;
  proofs.reserve(rows.size());
  for (const auto& row : rows) proofs.push_back(row.toMerkleProof());
  return proofs;
}

}  // namespace

// A value jsonEncode refuses with an ArgumentError is written as an empty map; any other exception
// passes through to the caller.
std::string DbWalletStorage::encodeJson(const Value& map) {
  try {
    return jsonEncode(map);
  } catch (const ArgumentError&) {
    return "{}";
  }
}

// Gives a map for any text that decodes or fails with a FormatError: empty text, unreadable JSON
// and JSON of another kind all end as an empty map. The text [1,2] decodes without error but is no
// map, so it falls through to the last line.
Value DbWalletStorage::decodeJson(std::string_view text) {
  if (text.empty()) return Value::emptyMap();
  try {
    Value decoded = decodeWalletMetadataJson(text);
    if (decoded.isMap()) return decoded;
  } catch (const FormatError&) {
  }
  return Value::emptyMap();
}

// Turns plain synchronous work into the future-returning body that the transaction runners take.
// An exception thrown by work is caught and returned as a failed future, so it reaches whoever
// awaits the write instead of escaping from the body. T is the result of work; void needs its own
// branch because there is no value to put into the future.
template <class T, class F>
Future<T> DbWalletStorage::write(F work, bool rebuildable) {
  // std::function takes copyable callables, so whatever a work lambda captures must be copyable
  // too. The wrapper is mutable because some work changes its own captures, as the lambda in
  // storeInvoice does with its row.
  std::function<Future<T>()> body = [work = std::move(work)]() mutable -> Future<T> {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        return makeReadyFuture();
      } else {
        return makeReadyFuture(work());
      }
    } catch (...) {
      return makeFailedFuture<T>(std::current_exception());
    }
  };
  // Rebuildable work goes to the database directly instead of through DbWriteScope. Within this
  // class writeHeaders is the one caller that asks for it, for rows that can be fetched again.
  if (rebuildable) return database_->writeTxnRebuildable(std::move(body));
  return runtime::DbWriteScope::run(database_, std::move(body));
}

// ---- Wallets ----

Future<void> DbWalletStorage::storeWallet(std::string walletId, std::string name, Value metadata,
                                          std::optional<std::string> network,
                                          std::optional<std::string> rootAddress) {
  // Refused metadata fails here, before any transaction is opened.
  Value normalized = WalletRowRules::normalizeMetadata(metadata);
  auto db = database_;
  Future<void> written = write<void>([db, walletId, name, normalized, network, rootAddress] {
    auto rows = walletMetadataEntitys(*db);
    // Looked up inside the write, so forStore works from the row as this transaction sees it and
    // not from a copy read earlier.
    std::optional<WalletMetadataEntity> found = rows.getByIndex(WalletMetadataEntity::kIndexWalletId, {walletId});
    WalletMetadataEntity row =
        WalletMetadataEntity::forStore(found, walletId, name, normalized, network, rootAddress, loopNow());
    rows.put(row);
  });
  co_await written;
}

Future<std::optional<Value>> DbWalletStorage::getWallet(std::string walletId) {
  auto found = walletMetadataEntitys(*database_).getByIndex(WalletMetadataEntity::kIndexWalletId, {walletId});
  // A row marked as deleted is answered like a missing one, in line with listWallets, which
  // filters such rows out.
  if (!found || found->isDeleted) co_return std::nullopt;
  const WalletMetadataEntity& row = *found;
  ValueMapBuilder map;
  // The same keys are set for every wallet: without a root address the key is present with a null
  // value, so a reader has to test the value and not the key. Both times go out as ISO 8601 text.
  map.set("walletId", row.walletId)
      .set("name", row.name)
      .set("walletType", row.walletType)
      .set("network", row.network)
      .set("rootAddress", row.rootAddress ? Value(*row.rootAddress) : Value())
      .set("derivationIndex", row.derivationIndex)
      .set("isCreated", row.isCreated)
      .set("createdAt", row.createdAt.toIso8601String())
      .set("lastAccessedAt", row.lastAccessedAt.toIso8601String())
      .set("confirmedBalance", row.confirmedBalance)
      .set("unconfirmedBalance", row.unconfirmedBalance)
      .set("metadata", decodeJson(row.metadataJson));
  co_return std::move(map).buildValue();
}

Future<std::vector<std::string>> DbWalletStorage::listWallets() {
  auto rows = walletMetadataEntitys(*database_);
  db::Query live = rows.query();
  live.filter(db::Filter::equalTo("isDeleted", false));
  std::vector<WalletMetadataEntity> found = rows.findAll(live);
  // Newest wallet first. Among equal times the higher row id comes first, the opposite of the tie
  // order in transactionsNewestFirst.
  std::sort(found.begin(), found.end(), [](const WalletMetadataEntity& a, const WalletMetadataEntity& b) {
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.id > b.id;
  });
  std::vector<std::string> ids;
  ids.reserve(found.size());
  for (auto& row : found) ids.push_back(std::move(row.walletId));
  co_return ids;
}

Future<void> DbWalletStorage::deleteWallet(std::string walletId) {
  auto db = database_;
  Future<void> deleted = write<void>([db, walletId] { removeWalletRows(*db, walletId); });
  co_await deleted;
}

// Opens no transaction of its own. It has to run inside a write, as deleteWallet does it, because
// a failure between two collections would otherwise leave the wallet partly removed.
void DbWalletStorage::removeWalletRows(db::Database& database, const std::string& walletId) {
  struct Owned {
    const db::CollectionSchema& schema;
    const char* index;
  };
  // Every per-wallet collection, through an index that leads with the
  // wallet id. Headers, proofs and ancestors are shared and stay.
  const Owned owned[] = {
      {WalletMetadataEntity::schema(), WalletMetadataEntity::kIndexWalletId},
      {AddressEntity::schema(), AddressEntity::kIndexWalletIdPurpose},
      {BitcoinUtxoEntity::schema(), "walletId"},
      {BitcoinTransactionEntity::schema(), BitcoinTransactionEntity::kIndexWalletId},
      {TransactionAddressEntity::schema(), TransactionAddressEntity::kIndexWalletId},
      {InvoiceEntity::schema(), InvoiceEntity::kIndexWalletId},
      {PaymentChannelEntity::schema(), PaymentChannelEntity::kIndexWalletId},
      {DeferredPaymentEntity::schema(), "walletId_txid"},
      {PendingReceiveEntity::schema(), "walletId_txid"},
  };
  for (const auto& o : owned) {
    // Just the leading wallet id of the index is given, so an index on wallet id and purpose
    // matches the rows of every purpose.
    database.collection(o.schema.name()).where(o.index, db::WhereClause::equalTo({walletId})).deleteAll();
  }
  // The tally stays, at no spent coin, and counts the deletion as a write:
  // a wallet made again never repeats a coin-rows version.
  if (database.hasCollection(coinTallySchema().name())) {
    db::RowCollection tallies = database.collection(coinTallySchema().name());
    // A wallet without a tally row gets none here; moveCoinTally makes one at its next coin write.
    if (std::optional<db::Row> tally = tallies.getByIndex(kTallyWalletId, {db::DbValue(walletId)})) {
      // A tally of 3 spent coins and 12 writes becomes 0 and 13, and the first coin of a wallet
      // made again under this id moves it to 14. Starting over at 1 would let a reader that
      // remembers an old version take changed rows for unchanged ones.
      tally->set(kTallySpentCount, db::DbValue(std::int64_t{0}))
          .set(kTallyCoinWrites, db::DbValue(tally->integer(kTallyCoinWrites) + 1));
      tallies.put(*tally);
    }
  }
}

// ---- Addresses ----

Future<void> DbWalletStorage::upsertAddress(std::string walletId, AddressMetadata address) {
  auto db = database_;
  Future<void> written = write<void>([db, walletId, address] {
    auto rows = addressEntitys(*db);
    auto found = rows.getByIndex(AddressEntity::kIndexAddressWalletId, {address.address, walletId});
    AddressEntity row = toEntity(address, walletId);
    // With the stored id the put updates that row instead of adding one. Nothing else is carried
    // over: every other column comes from the address passed in, so the caller must hand over the
    // complete record.
    if (found) row.id = found->id;
    rows.put(row);
  });
  co_await written;
}

Future<std::vector<std::string>> DbWalletStorage::getWalletAddresses(std::string walletId) {
  auto rows = addressEntitys(*database_);
  // Only the address column: a wallet's address count is taken from this
  // list after every new address, and whole rows would be read for nothing.
  std::vector<std::string> result;
  for (db::DbValue& address :
       rows.where(AddressEntity::kIndexWalletIdPurpose, db::WhereClause::equalTo({walletId})).findProperty("address")) {
    // A null column becomes an empty string and is not skipped, so the length of the list stays
    // the number of address rows.
    result.push_back(address.isNull() ? std::string() : address.asText());
  }
  co_return result;
}

Future<std::vector<AddressMetadata>> DbWalletStorage::getAddressesByPurpose(std::string walletId,
                                                                            std::string purpose) {
  auto rows = addressEntitys(*database_);
  // Both parts of the index are given, so a row matches only when its purpose is exactly this
  // text. sideCoinSums asks for "watch" here to learn which addresses are watch-only.
  co_return addressesOf(
      rows.findAll(rows.where(AddressEntity::kIndexWalletIdPurpose, db::WhereClause::equalTo({walletId, purpose}))));
}

Future<std::vector<AddressMetadata>> DbWalletStorage::getAddressesWithMetadata(std::string walletId,
                                                                               bool includeUnused) {
  auto rows = addressEntitys(*database_);
  db::Query q = rows.where(AddressEntity::kIndexWalletIdPurpose, db::WhereClause::equalTo({walletId}));
  // An address counts as used from a usageCount of 1 on; without includeUnused the rows at 0 are
  // left out.
  if (!includeUnused) q.filter(db::Filter::greaterThan("usageCount", std::int64_t{0}));
  q.sortBy("createdAt", true);
  co_return addressesOf(rows.findAll(q));
}

Future<std::optional<AddressMetadata>> DbWalletStorage::getAddressMetadata(std::string walletId,
                                                                           std::string address) {
  // The index takes the address first and the wallet id second, the reverse of the parameters.
  // Both are strings, so swapping them would still compile and just find nothing.
  auto found = addressEntitys(*database_).getByIndex(AddressEntity::kIndexAddressWalletId, {address, walletId});
  if (!found) co_return std::nullopt;
  co_return fromEntity(*found);
}

Future<AddressPresence> DbWalletStorage::checkAddresses(std::string walletId, std::vector<std::string> addresses) {
  AddressPresence result;
  // Has to come before the query is built, which reads distinct[0].
  if (addresses.empty()) co_return result;
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (const auto& a : addresses) {
    if (seen.insert(a).second) distinct.push_back(a);
  }
  auto rows = addressEntitys(*database_);
  db::Query q = rows.where(AddressEntity::kIndexAddressWalletId, db::WhereClause::equalTo({distinct[0], walletId}));
  for (std::size_t i = 1; i < distinct.size(); ++i) q.orWhere(db::WhereClause::equalTo({distinct[i], walletId}));
  std::unordered_set<std::string> known;
  for (auto& row : rows.findAll(q)) known.insert(std::move(row.address));
  // Each distinct address gets one entry, in the order it was first asked for: a, b, a with b
  // alone stored gives a false, b true. The lookup is made before the text is moved into the
  // result, since afterwards it could no longer be relied on.
  for (auto& a : distinct) {
    bool has = known.count(a) > 0;
    result.emplace_back(std::move(a), has);
  }
  co_return result;
}

// ---- Coins ----

bool DbWalletStorage::insideOpenWrite() const { return database_->isOpen() && database_->inWriteScope(); }

// Runs body in one write scope and gives back its result. The row keeping is switched on by the
// wrapped body, so it takes effect inside the scope and before the first write that body makes.
Future<bool> DbWalletStorage::writeAsOne(std::function<Future<bool>()> body) {
  auto db = database_;
  std::function<Future<bool>()> keeping = [db, body = std::move(body)] {
    // The rows an event reads and writes again and again (its wallet row,
    // the address and coins it moves, the coin tally, its transactions) stay
    // in memory until the write transaction commits, and each reaches
    // SQLite once: a run of events in one transaction writes the wallet row
    // once, not once or twice per event.
    static const std::vector<std::string> kKept = {
        WalletMetadataEntity::schema().name(), AddressEntity::schema().name(),
        BitcoinUtxoEntity::schema().name(), BitcoinTransactionEntity::schema().name()};
    std::vector<std::string> kept;
    // The name list is static and so shared by all databases, while the collections a database has
    // can differ. Each call therefore keeps just the names its own database knows.
    for (const std::string& name : kKept) {
      if (db->hasCollection(name)) kept.push_back(name);
    }
    if (db->hasCollection(coinTallySchema().name())) kept.push_back(coinTallySchema().name());
    db->keepRowsUntilCommit(kept);
    return body();
  };
  return runtime::DbWriteScope::run(database_, std::move(keeping));
}

// Describes the collection of tally rows: two integers and the wallet id, which is also the index
// that moveCoinTally, coinRowsVersion and countSpentUTXOs look a tally up by. The schema is built
// on first use and lives to the end of the program, so references to it may be held.
const db::CollectionSchema& DbWalletStorage::coinTallySchema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "WalletCoinTally", {integer(kTallyCoinWrites), integer(kTallySpentCount), text(kTallyWalletId)},
      {db::IndexSchema{kTallyWalletId, {db::hashPart(kTallyWalletId)}, true}});
  return s;
}

Future<void> DbWalletStorage::upsertUTXO(std::string walletId, BitcoinUtxo utxo) {
  auto db = database_;
  Future<void> written = write<void>([db, walletId, utxo] {
    std::optional<std::string> before;
    // The row's former status comes back through before, which stays empty for a new row. The coin
    // and its tally change in one transaction, so a write that fails leaves neither ahead of the
    // other.
    const BitcoinUtxoEntity row = BitcoinUtxoEntity::write(bitcoinUtxoEntitys(*db), utxo, walletId, &before);
    moveCoinTally(*db, walletId, before, row.status);
  });
  co_await written;
}

Future<bool> DbWalletStorage::upsertUTXOAt(std::string walletId, BitcoinUtxo utxo, std::int64_t position) {
  auto db = database_;
  Future<bool> written = write<bool>([db, walletId, utxo, position] {
    std::optional<std::string> before;
    const std::optional<BitcoinUtxoEntity> row =
        BitcoinUtxoEntity::writeAt(bitcoinUtxoEntitys(*db), utxo, walletId, position, &before);
    // No row means that nothing was written for this position. The tally must then stand still as
    // well, or the version would change while the coins had not.
    if (row) moveCoinTally(*db, walletId, before, row->status);
    return row.has_value();
  });
  co_return co_await std::move(written);
}

Future<std::optional<BitcoinUtxo>> DbWalletStorage::getUTXO(std::string walletId, std::string txid,
                                                            std::int64_t vout) {
  auto rows = bitcoinUtxoEntitys(*database_);
  // A coin's key is its txid, a colon and the output number, as in "ab12:0". The lookup does not
  // look at the status, so it finds spent coins too, which getUTXOs leaves out.
  auto found = rows.findFirst(
      BitcoinUtxoEntity::utxoKeyWalletIdEqualTo(rows, txid + ":" + std::to_string(vout), walletId));
  if (!found) co_return std::nullopt;
  co_return found->toDomain();
}

namespace {

// The wallet's coins that are not spent, latest `createdAt` first. Each
// status that is not spent as an index equality: a filter on the status
// would visit every spent coin of the wallet's history on each read.
db::Query unspentCoins(const db::Collection<BitcoinUtxoEntity>& rows, const std::string& walletId) {
  // Taken from the enum and not written out, so a status added to it is read as unspent without a
  // change here. Voided coins are on the list: they count in no balance, but they are not spent.
  static const std::vector<std::string> kUnspent = [] {
    std::vector<std::string> names;
    for (const UTXOStatus status : enumValues<UTXOStatus>()) {
      if (status != UTXOStatus::spent) names.emplace_back(enumName(status));
    }
    return names;
  }();
  db::Query q = BitcoinUtxoEntity::walletIdStatusEqualToAnyOf(rows, walletId, kUnspent);
  q.sortBy("createdAt", true);
  return q;
}

}  // namespace

Future<std::vector<BitcoinUtxo>> DbWalletStorage::getUTXOs(std::string walletId) {
  auto rows = bitcoinUtxoEntitys(*database_);
  co_return coinsOf(rows.findAll(unspentCoins(rows, walletId)));
}

Future<std::vector<CoinOutpoint>> DbWalletStorage::getUnspentOutpoints(std::string walletId) {
  auto rows = bitcoinUtxoEntitys(*database_);
  std::vector<CoinOutpoint> outpoints;
  // The numbers used on the row follow the order of these names: 0 is txid, 1 vout, 2 status and 3
  // reservedByTxId. Adding or moving a name means changing the numbers with it.
  unspentCoins(rows, walletId).forEachRow({"txid", "vout", "status", "reservedByTxId"}, [&](const db::RowView& row) {
    CoinOutpoint coin{std::string(row.text(0)), row.integer(1),
                      enumByName(std::string(row.text(2)), UTXOStatus::pending), std::nullopt};
    if (!row.isNull(3)) coin.reservedByTxId = std::string(row.text(3));
    outpoints.push_back(std::move(coin));
  });
  co_return outpoints;
}

Future<std::shared_ptr<const CoinSums>> DbWalletStorage::sumUnspentCoins(std::string walletId) {
  auto rows = bitcoinUtxoEntitys(*database_);
  auto sums = std::make_shared<CoinSums>();
  // A plain coin is summed from the few columns the sums read; the others
  // (rare: a plug-in may be named, or the script is not one the address
  // decides) are read whole afterwards, as getUTXOs gives them.
  std::vector<std::string> whole;
  unspentCoins(rows, walletId)
      .forEachRow({"txid", "vout", "satoshis", "scriptPubKey", "address", "blockHeight", "status", "pluginMetadataJson"},
                  [&](const db::RowView& row) {
                    BitcoinUtxo coin;
                    coin.txid = std::string(row.text(0));
                    coin.vout = row.integer(1);
                    coin.scriptPubKey = std::string(row.text(3));
                    // A text search spares parsing the metadata of every coin. It can also hit a
                    // coin whose "pluginId" stands deeper in the JSON and names no plug-in, but
                    // such a coin is merely read whole, and add then decides through isPlainCoin.
                    // A false hit costs one more read and does not change the sums.
                    const bool mayNamePlugin =
                        !row.isNull(7) && row.text(7).find("\"pluginId\"") != std::string_view::npos;
                    if (mayNamePlugin || !sideFollowsAddress(coin.scriptPubKey)) {
                      // Just the key is noted, which is why txid and vout are set before this
                      // test. The whole row is read after the walk.
                      whole.push_back(coin.key());
                      return;
                    }
                    // From here on the coin is known to be plain. Its metadata is left unset,
                    // which isPlainCoin accepts, so add puts it into a group.
                    coin.satoshis = BigInt::parse(row.text(2));
                    // A missing address leaves the field at its default, and a missing height
                    // leaves the coin unmined, which selects the unmined slot in slotOf.
                    if (!row.isNull(4)) coin.address = std::string(row.text(4));
                    if (!row.isNull(5)) coin.blockHeight = row.integer(5);
                    coin.status = enumByName(std::string(row.text(6)), UTXOStatus::pending);
                    sums->add(coin);
                  });
  // These coins go through the same add as the plain ones, so voided and pending ones are handled
  // alike on both paths. A key that finds no row is passed over.
  for (const std::string& key : whole) {
    auto found = rows.findFirst(BitcoinUtxoEntity::utxoKeyWalletIdEqualTo(rows, key, walletId));
    if (found) sums->add(found->toDomain());
  }
  co_return sums;
}

// Gives a number that changes with each coin write of the wallet, so a reader can keep its sums
// while the number stays the same. There is none without the tally collection, or before the
// wallet's first tallied write; a reader then has nothing to compare and must read the rows.
Future<std::optional<std::int64_t>> DbWalletStorage::coinRowsVersion(std::string walletId) {
  const db::CollectionSchema& schema = coinTallySchema();
  if (!database_->hasCollection(schema.name())) co_return std::nullopt;
  std::optional<db::Row> tally =
      database_->collection(schema.name()).getByIndex(kTallyWalletId, {db::DbValue(walletId)});
  if (!tally) co_return std::nullopt;
  co_return tally->integer(kTallyCoinWrites);
}

Future<std::vector<BitcoinUtxo>> DbWalletStorage::getUTXOsByTxid(std::string walletId, std::string txid) {
  auto rows = bitcoinUtxoEntitys(*database_);
  db::Query q = BitcoinUtxoEntity::walletIdTxidEqualTo(rows, walletId, txid);
  // The index has already narrowed the rows to one transaction of the wallet, so dropping the
  // spent ones by a filter visits few rows, unlike in unspentCoins, which has the whole wallet
  // before it.
  q.filter(db::Filter::notOf(db::Filter::equalTo("status", std::string(enumName(UTXOStatus::spent)))));
  q.sortBy("createdAt", true);
  co_return coinsOf(rows.findAll(q));
}

Future<std::vector<BitcoinUtxo>> DbWalletStorage::getPaymentUTXOs(std::string walletId) {
  auto rows = bitcoinUtxoEntitys(*database_);
  std::vector<BitcoinUtxo> result;
  for (auto& coin :
       coinsOf(rows.findAll(BitcoinUtxoEntity::walletIdStatusEqualTo(rows, walletId, std::string(enumName(UTXOStatus::available)))))) {
    // The query has already limited the rows to status available, so pending and reserved coins do
    // not get this far. The plug-in test needs the converted coin and cannot be part of the query.
    if (!carriesPlugin(coin)) result.push_back(std::move(coin));
  }
  co_return result;
}

Future<std::int64_t> DbWalletStorage::countSpentUTXOs(std::string walletId) {
  const db::CollectionSchema& schema = coinTallySchema();
  // With a tally the answer takes one row. Without one the spent rows are counted each time and
  // the result is not saved, since a tally row is made by a coin write and not by a read.
  if (database_->hasCollection(schema.name())) {
    std::optional<db::Row> tally =
        database_->collection(schema.name()).getByIndex(kTallyWalletId, {db::DbValue(walletId)});
    if (tally) co_return tally->integer(kTallySpentCount);
  }
  co_return countSpentRows(*database_, walletId);
}

// ---- Transactions ----

Future<void> DbWalletStorage::storeTransactionRow(std::string walletId, BitcoinTransaction transaction,
                                                  bool reverting) {
  auto db = database_;
  Future<void> written = write<void>([db, walletId, transaction, reverting] {
    auto rows = bitcoinTransactionEntitys(*db);
    // The local variable db does not hide the namespace db in these closures: a name in front of
    // :: is looked up among namespaces, types and templates alone.
    auto found = rows.findFirst(
        rows.where(BitcoinTransactionEntity::kIndexTxidWalletId, db::WhereClause::equalTo({transaction.txid, walletId})));
    // The reverting flag is the sole difference between storeTransaction and
    // storeRevertedTransaction; it is passed on so that forStore can treat the stored row
    // differently in the two cases.
    BitcoinTransactionEntity row = BitcoinTransactionEntity::forStore(found, transaction, walletId, reverting);
    rows.put(row);
  });
  co_await written;
}

Future<void> DbWalletStorage::storeTransaction(std::string walletId, BitcoinTransaction transaction) {
  return storeTransactionRow(std::move(walletId), std::move(transaction), false);
}

Future<void> DbWalletStorage::storeRevertedTransaction(std::string walletId, BitcoinTransaction transaction) {
  return storeTransactionRow(std::move(walletId), std::move(transaction), true);
}

Future<bool> DbWalletStorage::storeTransactionAt(std::string walletId, BitcoinTransaction transaction,
                                                 std::int64_t position) {
  auto db = database_;
  Future<bool> written = write<bool>([db, walletId, transaction, position] {
    auto rows = bitcoinTransactionEntitys(*db);
    auto found = rows.findFirst(
        rows.where(BitcoinTransactionEntity::kIndexTxidWalletId, db::WhereClause::equalTo({transaction.txid, walletId})));
    // Written for a later event already.
    if (found && found->eventPosition && *found->eventPosition > position) return false;
    // An equal position gets through, so handling the same event again writes the row again: with
    // 8 stored, a call at 8 writes and a call at 7 returns false. storeDeferredPaymentAt differs
    // here, as it turns the equal position away too.
    BitcoinTransactionEntity row = BitcoinTransactionEntity::forStore(found, transaction, walletId);
    // Set after forStore, so that the row carries the position of this event whatever was stored
    // before; the next call is compared with it.
    row.eventPosition = position;
    rows.put(row);
    return true;
  });
  co_return co_await written;
}

Future<std::optional<BitcoinTransaction>> DbWalletStorage::getTransaction(std::string txid,
                                                                          std::optional<std::string> walletId) {
  auto rows = bitcoinTransactionEntitys(*database_);
  // Without a wallet: the txid index walks equal keys in row id order, so the
  // first row is the one stored first.
  db::Query q = walletId ? rows.where(BitcoinTransactionEntity::kIndexTxidWalletId,
                                      db::WhereClause::equalTo({txid, *walletId}))
                         : rows.where(BitcoinTransactionEntity::kIndexTxid, db::WhereClause::equalTo({txid}));
  auto found = rows.findFirst(q);
  if (!found) co_return std::nullopt;
  co_return found->toDomain();
}

Future<std::map<std::string, BitcoinTransaction>> DbWalletStorage::getTransactionsBatch(
    std::vector<std::string> txids) {
  std::map<std::string, BitcoinTransaction> result;
  if (txids.empty()) co_return result;
  auto rows = bitcoinTransactionEntitys(*database_);
  // Several wallets can hold a row for one txid, and findAll promises no order here. Comparing ids
  // keeps the row stored first: ids 9, 4, 6 for one txid leave 4.
  std::map<std::string, BitcoinTransactionEntity> first;
  for (auto& row : rows.findAll(anyOfTxids(rows, distinctOf(txids)))) {
    auto it = first.find(row.txid);
    if (it == first.end()) {
      // The key is copied out before the row is moved into the map, so it does not depend on what
      // the moved row still holds.
      std::string txid = row.txid;
      first.emplace(std::move(txid), std::move(row));
    } else if (row.id < it->second.id) {
      it->second = std::move(row);
    }
  }
  // A txid without a row simply has no entry in the result; the caller has to check for it.
  for (const auto& [txid, row] : first) result.emplace(txid, row.toDomain());
  co_return result;
}

Future<std::vector<BitcoinTransaction>> DbWalletStorage::getTransactionsByTxids(std::vector<std::string> txids) {
  if (txids.empty()) co_return std::vector<BitcoinTransaction>{};
  auto rows = bitcoinTransactionEntitys(*database_);
  // Gives the rows of every wallet that holds one of the txids, so a txid can appear more than
  // once, whereas getTransactionsBatch keeps one row for each.
  co_return transactionsNewestFirst(rows.findAll(anyOfTxids(rows, distinctOf(txids))));
}

Future<std::vector<BitcoinTransaction>> DbWalletStorage::getTransactionsByStatus(TransactionStatus status) {
  auto rows = bitcoinTransactionEntitys(*database_);
  co_return transactionsNewestFirst(rows.findAll(rows.where(
      BitcoinTransactionEntity::kIndexStatusWalletId, db::WhereClause::equalTo({std::string(enumName(status))}))));
}

Future<std::vector<BitcoinTransaction>> DbWalletStorage::getTransactionsByStatusSince(TransactionStatus status,
                                                                                      DateTime since,
                                                                                      std::int64_t limit) {
  std::vector<BitcoinTransaction> result;
  // A limit of zero or less is answered with an empty list before any query is built.
  if (limit <= 0) co_return result;
  auto rows = bitcoinTransactionEntitys(*database_);
  // Walked from the latest update down; equal times come in descending row
  // id order, the later stored first.
  db::Query q = rows.where(BitcoinTransactionEntity::kIndexStatusUpdatedAt,
                           db::WhereClause::greaterThan({std::string(enumName(status))}, since, true));
  // The limit counts from the newest end. With rows updated at 10, 20 and 30, a since of 5 and a
  // limit of 2, the result is 30 and then 20; walked upwards, the same limit would give 10 and 20.
  q.descending().limit(limit);
  for (const auto& row : rows.findAll(q)) result.push_back(row.toDomain());
  co_return result;
}

Future<std::vector<BitcoinTransaction>> DbWalletStorage::getTransactionHistory(std::string walletId) {
  auto rows = bitcoinTransactionEntitys(*database_);
  // The result is sorted once more although the index holds createdAt, because
  // transactionsNewestFirst also fixes the order of rows with equal times.
  co_return transactionsNewestFirst(rows.findAll(
      rows.where(BitcoinTransactionEntity::kIndexWalletIdCreatedAt, db::WhereClause::equalTo({walletId}))));
}

Future<void> DbWalletStorage::visitConfirmedRawTransactions(std::string walletId,
                                                            std::function<void(const ConfirmedRawTransaction&)> visit) {
  auto rows = bitcoinTransactionEntitys(*database_);
  // The wallet's index walked from its newest end needs no sort of the rows,
  // but gives rows of one time in descending row id order: each such run is
  // handed on reversed, in getTransactionHistory's order (ascending row id).
  db::Query q = rows.where(BitcoinTransactionEntity::kIndexWalletIdCreatedAt, db::WhereClause::equalTo({walletId}));
  q.descending().filter(db::Filter::equalTo("status", std::string(enumName(TransactionStatus::confirmed))));
  std::vector<ConfirmedRawTransaction> sameTime;
  std::optional<db::DbValue> time;
  // Hands on the buffered run from its back and empties it. Rows arriving as (time 9, id 7), (time
  // 9, id 5), (time 8, id 6) are visited as 5, 7, 6: the change of time at the third row releases
  // the first two. Since the runs are released during the walk, visit is called while the query is
  // still being read.
  const auto handOn = [&] {
    for (auto it = sameTime.rbegin(); it != sameTime.rend(); ++it) visit(*it);
    sameTime.clear();
  };
  q.forEachRow({"txid", "blockHeight", "rawHex", "createdAt"}, [&](const db::RowView& row) {
    db::DbValue created = row.value(3);
    if (time && *time != created) handOn();
    time = std::move(created);
    // Tested after the time has been noted, so a row without raw hex still closes the run before
    // it, although it is not visited itself.
    if (row.isNull(2) || row.text(2).empty()) return;
    ConfirmedRawTransaction found{std::string(row.text(0)), std::nullopt, std::string(row.text(2))};
    if (!row.isNull(1)) found.blockHeight = row.integer(1);
    sameTime.push_back(std::move(found));
  });
  // The last run is followed by no row with another time that would release it; without this call
  // the oldest transactions would not be visited.
  handOn();
  co_return;
}

Future<std::vector<BitcoinTransaction>> DbWalletStorage::getConfirmedTransactionsFromHeight(std::int64_t height,
                                                                                            bool /*flag*/) {
  auto rows = bitcoinTransactionEntitys(*database_);
  const std::string confirmed(enumName(TransactionStatus::confirmed));
  db::Query q = rows.where(BitcoinTransactionEntity::kIndexStatusBlockHeight,
                           db::WhereClause::greaterThan({confirmed}, height, true));
  // A range on the height does not match a null height, so confirmed rows without one are added by
  // a condition of their own. They are returned whatever height is asked for.
  q.orWhere(db::WhereClause::isNull({confirmed}));
  co_return transactionsNewestFirst(rows.findAll(q));
}

// ---- Transaction-address links ----

Future<void> DbWalletStorage::storeTransactionAddresses(std::string walletId, std::string txid,
                                                        std::vector<TransactionAddressLink> links) {
  auto db = database_;
  Future<void> written = write<void>([db, walletId, txid, links] {
    auto rows = transactionAddressEntitys(*db);
    // Counted first: a DELETE opens every index of the table even when it
    // finds nothing, and a transaction seen for the first time has no links.
    const db::Query stored = junctionByTxid(rows, walletId, txid);
    if (stored.count() > 0) stored.deleteAll();
    // Stands after the delete on purpose: storing an empty list clears the links of the
    // transaction.
    if (links.empty()) return;
    // One time is taken for the whole set, so that links stored together carry the same time.
    DateTime now = loopNow();
    std::vector<TransactionAddressEntity> fresh;
    fresh.reserve(links.size());
    for (const auto& link : links) fresh.push_back(TransactionAddressEntity::fromLink(walletId, txid, link, now));
    rows.putAll(fresh);
  });
  co_await written;
}

Future<TransactionAddresses> DbWalletStorage::getTransactionAddresses(std::string walletId, std::string txid) {
  auto rows = transactionAddressEntitys(*database_);
  TransactionAddresses result;
  for (const auto& row : rows.findAll(junctionByTxid(rows, walletId, txid))) {
    if (row.direction == "output") result.outputs.push_back(row.toLink());
  }
  co_return result;
}

// ---- Pending receives ----

Future<void> DbWalletStorage::storePendingReceive(PendingReceive receive) {
  auto db = database_;
  Future<void> written = write<void>([db, receive] {
    auto rows = pendingReceiveEntitys(*db);
    auto found = PendingReceiveEntity::getByWalletIdTxid(rows, receive.walletId, receive.txid);
    std::optional<PendingReceive> existing;
    if (found) existing = found->toDomain();
    // The stored receive is merged with the new one and not just overwritten, so it has to be read
    // inside this write. The id is set afterwards because the row is built new from the merged
    // receive.
    PendingReceiveEntity row = PendingReceiveEntity::fromDomain(mergedReceive(existing, receive));
    if (found) row.id = found->id;
    rows.put(row);
  });
  co_await written;
}

Future<std::vector<PendingReceive>> DbWalletStorage::getPendingReceivesUpToHeight(
    std::int64_t height, std::optional<PendingReceiveCursor> cursor, std::int64_t limit) {
  std::vector<PendingReceive> result;
  // A page has at most 64 rows: a limit of 500 becomes 64, and -3 becomes 0, which returns without
  // a query. A caller asking for more than 64 must not take a shorter page for the end of the
  // list.
  const std::int64_t n = std::clamp<std::int64_t>(limit, 0, 64);
  if (n == 0) co_return result;
  auto rows = pendingReceiveEntitys(*database_);
  std::optional<PendingReceiveEntity::Cursor> after;
  // The cursor holds the txid next to the time, since several receives can share one createdAt and
  // the time alone would not say where the last page stopped.
  if (cursor) after = PendingReceiveEntity::Cursor{cursor->createdAt, cursor->txid};
  db::Query q = PendingReceiveEntity::waitingUpToHeight(rows, height, after);
  q.limit(n);
  for (const auto& row : rows.findAll(q)) result.push_back(row.toDomain());
  co_return result;
}

Future<bool> DbWalletStorage::resolvePendingReceive(std::string walletId, std::string txid, std::string resolution) {
  auto db = database_;
  Future<bool> resolved = write<bool>([db, walletId, txid, resolution] {
    auto rows = pendingReceiveEntitys(*db);
    auto found = PendingReceiveEntity::getByWalletIdTxid(rows, walletId, txid);
    // The first resolution stands. A receive that is missing or no longer waiting gives false, and
    // its row keeps the resolution and times it has.
    if (!found || !found->waiting) return false;
    DateTime now = loopNow();
    found->resolvedAt = now;
    found->updatedAt = now;
    found->resolution = resolution;
    // Clearing waiting is what makes a second call for the same receive return false.
    found->waiting = false;
    rows.put(*found);
    return true;
  });
  co_return co_await resolved;
}

// ---- Deferred payments ----

Future<void> DbWalletStorage::storeDeferredPayment(DeferredPayment payment) {
  auto db = database_;
  Future<void> written = write<void>([db, payment] {
    auto rows = deferredPaymentEntitys(*db);
    DeferredPaymentEntity row = DeferredPaymentEntity::fromDomain(payment);
    if (auto found = DeferredPaymentEntity::getByWalletIdTxid(rows, payment.walletId, payment.txid)) {
      row.id = found->id;
      // This store has no event position of its own, so the stored one must be carried over. With
      // an empty position in its place, storeDeferredPaymentAt would let an older event overwrite
      // the row.
      row.eventPosition = found->eventPosition;
    }
    rows.put(row);
  });
  co_await written;
}

Future<bool> DbWalletStorage::storeDeferredPaymentAt(DeferredPayment payment, std::int64_t position) {
  auto db = database_;
  Future<bool> written = write<bool>([db, payment, position] {
    auto rows = deferredPaymentEntitys(*db);
    DeferredPaymentEntity row = DeferredPaymentEntity::fromDomain(payment);
    if (auto found = DeferredPaymentEntity::getByWalletIdTxid(rows, payment.walletId, payment.txid)) {
      // Written for this event or a later one already.
      if (found->eventPosition && *found->eventPosition >= position) return false;
      // Reached when the stored row has no position or a lower one. With 8 stored, calls at 7 and
      // 8 return false and a call at 9 writes, so an event handled twice leaves the row as it was.
      row.id = found->id;
    }
    row.eventPosition = position;
    rows.put(row);
    return true;
  });
  co_return co_await written;
}

Future<std::optional<DeferredPayment>> DbWalletStorage::getDeferredPayment(std::string walletId, std::string txid) {
  auto found = DeferredPaymentEntity::getByWalletIdTxid(deferredPaymentEntitys(*database_), walletId, txid);
  if (!found) co_return std::nullopt;
  co_return found->toDomain();
}

Future<DeferredPaymentPage> DbWalletStorage::listDeferredPayments(std::string walletId, DeferredPaymentQuery query) {
  const std::int64_t n = query.effectiveLimit();
  const auto position = query.cursorPosition();  // an unreadable cursor fails before any query
  auto rows = deferredPaymentEntitys(*database_);
  // Without a cursor the range runs from the epoch to the year 9999, which stands for no bound at
  // either end; a cursor then replaces one of the two.
  DateTime from = DateTime::fromMicrosecondsSinceEpoch(0, true);
  DateTime to = DateTime::utc(9999, 1, 1);
  // After a cursor the range starts (or, newest first, ends) at its time and
  // a filter drops what lies at or before it, so the n + 1 rows per state are
  // all candidates for this page.
  std::optional<db::Filter> afterCursor;
  if (position) {
    DateTime at = DateTime::fromMicrosecondsSinceEpoch(position->first, true);
    (query.oldestFirst ? from : to) = at;
    // Newest first after a cursor at time 100 and txid "m", the filter lets through rows before
    // 100, and of the rows at exactly 100 those whose txid is below "m". Oldest first, both
    // comparisons turn round.
    afterCursor = db::Filter::anyOf(
        {query.oldestFirst ? db::Filter::greaterThan("createdAt", at) : db::Filter::lessThan("createdAt", at),
         db::Filter::allOf({db::Filter::equalTo("createdAt", at),
                            query.oldestFirst ? db::Filter::greaterThan("txid", position->second)
                                              : db::Filter::lessThan("txid", position->second)})});
  }
  auto narrowed = [&](db::Query q) {
    // A payment without a deadline is not due at any time, so null deadlines are excluded
    // explicitly before the comparison.
    if (query.dueAt) {
      q.filter(db::Filter::isNotNull("deadline")).filter(db::Filter::lessThan("deadline", *query.dueAt, true));
    }
    if (afterCursor) q.filter(*afterCursor);
    return q;
  };
  std::vector<DeferredPaymentEntity> fetched;
  // The tie query below returns rows that the page already holds; the ids let each row in once.
  std::unordered_set<std::int64_t> ids;
  for (DeferredPaymentState state : query.states) {
    const std::string name(enumName(state));
    db::Query q = narrowed(DeferredPaymentEntity::walletIdStateEqualToCreatedAtBetween(rows, walletId, name, from, to));
    // One row more than the page needs is asked for. If fewer come back, the state has no further
    // rows in the range and the tie query can be left out.
    q.descending(!query.oldestFirst).limit(n + 1);
    std::vector<DeferredPaymentEntity> page = rows.findAll(q);
    if (static_cast<std::int64_t>(page.size()) == n + 1) {
      // The rows that tie on the last time fetched may sort before it by
      // txid; take them all.
      DateTime last = page.back().createdAt;
      for (auto& tie : rows.findAll(
               narrowed(DeferredPaymentEntity::walletIdStateEqualToCreatedAtBetween(rows, walletId, name, last, last)))) {
        page.push_back(std::move(tie));
      }
    }
    for (auto& row : page) {
      if (ids.insert(row.id).second) fetched.push_back(std::move(row));
    }
  }
  std::vector<DeferredPayment> kept;
  for (const auto& row : fetched) {
    DeferredPayment p = row.toDomain();
    // State and due date are tested again on the converted payment, so its own values and its
    // isDue rule have the last word over the columns the query compared.
    if (!query.states.count(p.state)) continue;
    if (query.dueAt && !p.isDue(*query.dueAt)) continue;
    kept.push_back(std::move(p));
  }
  // The rows were fetched state by state and the ties were appended at the end, so they are in no
  // common order yet. They have to be sorted by the query's own comparison before page() cuts the
  // page.
  std::sort(kept.begin(), kept.end(),
            [&](const DeferredPayment& a, const DeferredPayment& b) { return query.compare(a, b) < 0; });
  co_return query.page(kept);
}

// ---- Invoices ----

Future<void> DbWalletStorage::storeInvoice(InvoiceReadModel invoice) {
  // Built before the transaction: an invoice the row cannot carry fails here.
  InvoiceEntity row = InvoiceEntity::fromDomain(invoice);
  auto db = database_;
  // Mutable because the closure sets the id on its own copy of the row; the copy built above stays
  // as it is.
  Future<void> written = write<void>([db, row]() mutable {
    auto rows = invoiceEntitys(*db);
    if (auto found = rows.getByIndex(InvoiceEntity::kIndexInvoiceId, {row.invoiceId})) row.id = found->id;
    rows.put(row);
  });
  co_await written;
}

Future<std::optional<InvoiceReadModel>> DbWalletStorage::getInvoice(std::string invoiceId) {
  auto found = invoiceEntitys(*database_).getByIndex(InvoiceEntity::kIndexInvoiceId, {invoiceId});
  if (!found) co_return std::nullopt;
  co_return found->toDomain();
}

Future<std::vector<InvoiceReadModel>> DbWalletStorage::listInvoices(InvoiceStatus status,
                                                                    std::optional<std::string> walletId) {
  auto rows = invoiceEntitys(*database_);
  const std::string name(enumName(status));
  // With a wallet id the wallet's index picks the rows and the status is filtered; without one the
  // status index is enough and invoices of all wallets are returned. Both ways apply the status.
  db::Query q = walletId ? rows.where(InvoiceEntity::kIndexWalletId, db::WhereClause::equalTo({*walletId}))
                         : rows.where(InvoiceEntity::kIndexStatus, db::WhereClause::equalTo({name}));
  if (walletId) q.filter(db::Filter::equalTo("status", name));
  q.sortBy("createdAt", true);
  std::vector<InvoiceReadModel> result;
  for (const auto& row : rows.findAll(q)) result.push_back(row.toDomain());
  co_return result;
}

Future<void> DbWalletStorage::updateInvoiceStatus(std::string invoiceId, InvoiceStatus status,
                                                  InvoiceReadModel::Changes changes) {
  auto db = database_;
  Future<void> written = write<void>([db, invoiceId, status, changes] {
    auto rows = invoiceEntitys(*db);
    auto found = rows.getByIndex(InvoiceEntity::kIndexInvoiceId, {invoiceId});
    // An unknown invoice id is no error: the write completes without storing anything, and the
    // caller is not told.
    if (!found) return;
    found->status = std::string(enumName(status));
    // An unset field means no change, so a status update without payment details keeps the stored
    // ones. It also means that these fields cannot be cleared through this method.
    if (changes.txid) found->paymentTxid = changes.txid;
    if (changes.amountReceived) found->amountReceived = changes.amountReceived->toString();
    if (changes.paidAt) found->paidAt = changes.paidAt;
    rows.put(*found);
  });
  co_await written;
}

Future<void> DbWalletStorage::deleteInvoicesOfWallet(std::string walletId) {
  auto db = database_;
  Future<void> deleted = write<void>([db, walletId] {
    db->collection(InvoiceEntity::schema().name())
        .where(InvoiceEntity::kIndexWalletId, db::WhereClause::equalTo({walletId}))
        .deleteAll();
  });
  co_await deleted;
}

// ---- Payment channels ----

Future<void> DbWalletStorage::storePaymentChannel(PaymentChannel channel) {
  auto db = database_;
  Future<void> written = write<void>([db, channel] {
    auto rows = paymentChannelEntitys(*db);
    PaymentChannelEntity row = PaymentChannelEntity::fromPaymentChannel(channel);
    // Everything but the id comes from the channel passed in, so the stored state, including one
    // set by updatePaymentChannelState, is replaced as well.
    if (auto found = rows.getByIndex(PaymentChannelEntity::kIndexChannelId, {channel.channelId()})) row.id = found->id;
    rows.put(row);
  });
  co_await written;
}

Future<std::optional<PaymentChannel>> DbWalletStorage::getPaymentChannel(std::string channelId) {
  auto found = paymentChannelEntitys(*database_).getByIndex(PaymentChannelEntity::kIndexChannelId, {channelId});
  if (!found) co_return std::nullopt;
  co_return found->toPaymentChannel();
}

Future<std::vector<PaymentChannel>> DbWalletStorage::getPaymentChannelsForWallet(std::string walletId) {
  auto rows = paymentChannelEntitys(*database_);
  std::vector<PaymentChannelEntity> found = rows.findAll(
      rows.where(PaymentChannelEntity::kIndexWalletId, db::WhereClause::equalTo({walletId})));
  // Row ids keep their value when a channel is stored again, so this is the order in which the
  // channels were first stored.
  std::sort(found.begin(), found.end(),
            [](const PaymentChannelEntity& a, const PaymentChannelEntity& b) { return a.id < b.id; });
  std::vector<PaymentChannel> result;
  for (const auto& row : found) result.push_back(row.toPaymentChannel());
  co_return result;
}

Future<void> DbWalletStorage::updatePaymentChannelState(std::string channelId, std::string stateName) {
  auto db = database_;
  Future<void> written = write<void>([db, channelId, stateName] {
    auto rows = paymentChannelEntitys(*db);
    auto found = rows.getByIndex(PaymentChannelEntity::kIndexChannelId, {channelId});
    // As with invoices, an unknown channel id leaves the write without effect and raises no error.
    if (!found) return;
    found->state = stateName;
    rows.put(*found);
  });
  co_await written;
}

Future<void> DbWalletStorage::deletePaymentChannelsOfWallet(std::string walletId) {
  auto db = database_;
  Future<void> deleted = write<void>([db, walletId] {
    db->collection(PaymentChannelEntity::schema().name())
        .where(PaymentChannelEntity::kIndexWalletId, db::WhereClause::equalTo({walletId}))
        .deleteAll();
  });
  co_await deleted;
}

// ---- Block headers ----

DbWalletStorage::DbWalletStorage(std::shared_ptr<db::Database> database)
    : database_(std::move(database)), headers_(std::make_shared<BlockHeaderStore>(*database_)) {
  // The layout is prepared here only if the collection exists and no write transaction is open.
  // When it is passed over, nothing is lost, because writeHeaders calls ensureLayout again inside
  // its write and before touching any header.
  if (database_->hasCollection(BlockHeaderEntity::schema().name()) && !database_->writeTransactionOpen()) {
    headers_->ensureLayout();
  }
}

Future<void> DbWalletStorage::storeBlockHeader(bsv::BlockHeader header, std::int64_t height) {
  return storeBlockHeadersBulk({HeaderAtHeight{header, height}});
}

// The common path of the header writes: marks the given hashes as orphaned, stores the given
// headers in the same transaction, and then tells the index how that ended. The operation name has
// one effect, which is to make a reorganization run its additional hook.
Future<void> DbWalletStorage::writeHeaders(std::vector<std::string> orphanedHashes,
                                           std::vector<HeaderAtHeight> headers, const char* operation) {
  auto store = headers_;
  WriteHook hook = writeHook_;
  // Read before the write starts, because inside it the answer would be true for this write as
  // well, and a write of its own could no longer be told from one that joined a larger one.
  const bool joined = database_->inWriteScope();
  // Rows committed since the last write enter the index outside the
  // transaction, so the write itself reads only what is new to it.
  if (!joined) store->catchUp();
  // Taken once, so that all headers of one call are stored with the same time.
  const DateTime now = loopNow();
  const bool reorganizing = std::string_view(operation) == "reorganizeHeaders";
  // Header rows commit without waiting for the disk. Peers hand every header
  // out again, and a power cut can take only the last commits of this file:
  // its WAL keeps commits in order and a synced commit (an event, a proof, a
  // coin) takes all before it to the disk, so nothing written after a lost
  // header survives it and nothing durable names a header that was lost.
  // The chain starts again from the highest header that reached the disk
  // and asks its peers for the rest. Joined to a larger transaction, the
  // write keeps that one's sync.
  Future<void> written = write<void>(
      [store, hook, now, reorganizing, orphaned = std::move(orphanedHashes), headers = std::move(headers)] {
        store->ensureLayout();
        for (const auto& text : orphaned) {
          // A text that gives no hash is passed over, and the remaining ones are still marked.
          if (std::optional<bsv::Hash> hash = storedHashOf(text)) store->markOrphaned(*hash);
        }
        // Runs between the two halves of a reorganization, when the old headers are marked and the
        // new branch is not stored yet. An exception from the hook becomes a failed write through
        // write().
        if (reorganizing && hook) hook("reorganizeHeaders");
        // Comes after the marking. In the other order a hash standing in both lists would end up
        // marked as orphaned although it belongs to the new branch.
        if (!headers.empty()) store->store(headers, now);
        // Marking a single header gives no headers and is no reorganization, so it runs no hook. A
        // reorganization runs both hooks even when its branch is empty.
        if (hook && (reorganizing || !headers.empty())) hook("storeBlockHeadersBulk");
      },
      /*rebuildable=*/true);
  try {
    co_await written;
  } catch (...) {
    // The index must learn that this transaction did not commit before the exception goes on,
    // since the caller may use the storage again at once.
    store->writeFailed();
    throw;
  }
  // Joined to a larger transaction, the rows are not committed yet: the
  // index reads them once they are.
  if (joined) {
    // Nothing has failed here, but for the index the case is the same: it must not count on rows
    // that the outer transaction can still take back. The catchUp of a later write that is not
    // joined brings them in.
    store->writeFailed();
  } else {
    store->committed();
  }
}

Future<void> DbWalletStorage::storeBlockHeadersBulk(std::vector<HeaderAtHeight> headers) {
  // An empty list returns before a transaction is opened, and no hook runs.
  if (headers.empty()) co_return;
  Future<void> written = writeHeaders({}, std::move(headers), "storeBlockHeadersBulk");
  co_await written;
}

Future<void> DbWalletStorage::markHeaderAsOrphaned(std::string hash) {
  Future<void> written = writeHeaders({std::move(hash)}, {}, "markHeaderAsOrphaned");
  co_await written;
}

Future<void> DbWalletStorage::reorganizeHeaders(std::vector<std::string> orphanedHashes,
                                                std::vector<HeaderAtHeight> branch) {
  Future<void> written = writeHeaders(std::move(orphanedHashes), std::move(branch), "reorganizeHeaders");
  co_await written;
}

Future<std::optional<bsv::BlockHeader>> DbWalletStorage::getBlockHeaderByHash(std::string hash) {
  std::optional<bsv::Hash> key = storedHashOf(hash);
  if (!key) co_return std::nullopt;
  std::optional<BlockHeaderStore::Row> found = headers_->find(*key);
  // An orphaned header is answered as if it were unknown, although its row is still stored.
  // getHeightByBlockHash applies the same rule, so a hash has either both a header and a height or
  // neither.
  if (!found || found->isOrphaned) co_return std::nullopt;
  co_return found->header;
}

Future<std::optional<bsv::BlockHeader>> DbWalletStorage::getBlockHeaderByHeight(std::int64_t height) {
  auto rows = blockHeaderEntitys(*database_);
  auto found = rows.findFirst(BlockHeaderEntity::heightEqualTo(rows, height));
  if (!found) co_return std::nullopt;
  co_return found->toBlockHeader();
}

Future<std::optional<std::int64_t>> DbWalletStorage::getHeightByBlockHash(std::string hash) {
  std::optional<bsv::Hash> key = storedHashOf(hash);
  if (!key) co_return std::nullopt;
  std::optional<BlockHeaderStore::Row> found = headers_->find(*key);
  if (!found || found->isOrphaned) co_return std::nullopt;
  co_return found->height;
}

Future<std::vector<bsv::BlockHeader>> DbWalletStorage::getBlockHeaderRange(std::int64_t from, std::int64_t to) {
  // A reversed range is empty and not an error; equal ends ask for a single height.
  if (from > to) co_return std::vector<bsv::BlockHeader>{};
  auto rows = blockHeaderEntitys(*database_);
  co_return headersOf(rows.findAll(BlockHeaderEntity::heightBetween(rows, from, to)));
}

Future<std::vector<bsv::BlockHeader>> DbWalletStorage::getRecentHeaders(std::int64_t count) {
  if (count < 1) co_return std::vector<bsv::BlockHeader>{};
  auto rows = blockHeaderEntitys(*database_);
  // The bound lies below zero so that height 0 is included. The walk goes downwards, so the limit
  // keeps the highest headers and the result starts with the highest.
  db::Query q = BlockHeaderEntity::heightGreaterThanDescending(rows, -1);
  q.limit(count);
  co_return headersOf(rows.findAll(q));
}

Future<std::optional<bsv::BlockHeader>> DbWalletStorage::getChainTip() {
  auto tip = BlockHeaderEntity::chainTip(blockHeaderEntitys(*database_));
  if (!tip) co_return std::nullopt;
  co_return tip->toBlockHeader();
}

Future<std::int64_t> DbWalletStorage::getBestHeight() {
  auto tip = BlockHeaderEntity::chainTip(blockHeaderEntitys(*database_));
  // Zero stands both for no header at all and for a tip at height 0; getChainTip tells the two
  // apart.
  co_return tip ? tip->height : 0;
}

// ---- Merkle proofs ----

Future<void> DbWalletStorage::storeMerkleProof(std::string txid, MerkleProof proof) {
  auto db = database_;
  WriteHook hook = writeHook_;
  Future<void> written = write<void>([db, txid, proof, hook] {
    auto rows = merkleProofEntitys(*db);
    std::vector<MerkleProofEntity> stored = proofRowsOf(rows, txid);
    // Runs parallel to stored, entry for entry, so an index from the plan can be used on both
    // lists.
    std::vector<MerkleProof> proofs = proofsOf(stored);
    MerkleProofStorePlan plan = planMerkleProofStore(proofs, txid, proof);
    // The orphanings and the new row go in one put, in one transaction: a
    // proof is never stored without the orphaning its plan asks for.
    std::vector<MerkleProofEntity> changed;
    for (std::size_t i : plan.orphanIndexes) {
      // A copy of the stored row brings its id along, so putAll updates that row instead of adding
      // one.
      MerkleProofEntity row = stored[i];
      row.setFrom(proofs[i].copyWith({.statusChangedAt = plan.orphanedAt}));
      changed.push_back(std::move(row));
    }
    // With a replace index the planned proof goes into the existing row under its old id; without
    // one it becomes a new row, which the ascending id order then places after the earlier proofs
    // of the txid.
    if (plan.replaceIndex) {
      MerkleProofEntity row = stored[*plan.replaceIndex];
      row.setFrom(plan.row);
      changed.push_back(std::move(row));
    } else {
      changed.push_back(MerkleProofEntity::fromMerkleProof(plan.row));
    }
    rows.putAll(changed);
    // Runs after the rows are put but still inside the write, so an exception from the hook makes
    // the whole store fail.
    if (hook) hook("storeMerkleProof");
  });
  co_await written;
}

Future<bool> DbWalletStorage::markMerkleProofOrphaned(std::string txid, std::optional<std::string> blockHash,
                                                      std::vector<std::string> path, std::optional<DateTime> at) {
  auto db = database_;
  Future<bool> changed = write<bool>([db, txid, blockHash, path, at] {
    auto rows = merkleProofEntitys(*db);
    std::vector<MerkleProofEntity> stored = proofRowsOf(rows, txid);
    // Planned from the rows as this transaction sees them. Without a given time the current loop
    // time is used, and the optional block hash and the path are passed on for the plan to choose
    // the row.
    auto plan = planMerkleProofOrphan(proofsOf(stored), at.value_or(loopNow()), blockHash, path);
    // No plan means that no stored proof is to be changed: nothing is written and the caller gets
    // false.
    if (!plan) return false;
    MerkleProofEntity row = stored[plan->index];
    row.setFrom(plan->row);
    rows.put(row);
    return true;
  });
  co_return co_await changed;
}

Future<std::optional<MerkleProof>> DbWalletStorage::getMerkleProof(std::string txid) {
  auto rows = merkleProofEntitys(*database_);
  // All rows of the txid are read and the current one is chosen from them, so a txid can have a
  // history and still no current proof.
  co_return currentMerkleProof(proofsOf(proofRowsOf(rows, txid)));
}

Future<std::vector<MerkleProof>> DbWalletStorage::getMerkleProofHistory(std::string txid) {
  auto rows = merkleProofEntitys(*database_);
  co_return proofsOf(proofRowsOf(rows, txid));
}

Future<std::map<std::string, MerkleProof>> DbWalletStorage::getMerkleProofsBatch(std::vector<std::string> txids) {
  std::map<std::string, MerkleProof> result;
  if (txids.empty()) co_return result;
  auto rows = merkleProofEntitys(*database_);
  std::vector<MerkleProofEntity> found = rows.findAll(MerkleProofEntity::txidEqualToAny(rows, distinctOf(txids)));
  std::sort(found.begin(), found.end(),
            [](const MerkleProofEntity& a, const MerkleProofEntity& b) { return a.id < b.id; });
  // In row order a later current row replaces an earlier one.
  for (const auto& row : found) {
    MerkleProof proof = row.toMerkleProof();
    // With current rows 3 and 8 and a row 5 that is not current, row 8 remains. A txid without a
    // current row gets no entry, which is why the test stands before the insert.
    if (isCurrentProof(proof)) result.insert_or_assign(row.txid, std::move(proof));
  }
  co_return result;
}

// Serves the status queries with and without a height range. The two bounds go together: to is
// read whenever from is set, so a caller must give both or neither, as the two callers do.
std::vector<MerkleProof> DbWalletStorage::proofRowsOfStatus(MerkleProofStatus status, std::optional<std::int64_t> from,
                                                            std::optional<std::int64_t> to) const {
  auto rows = merkleProofEntitys(*database_);
  const std::string name(enumName(status));
  std::vector<MerkleProofEntity> found =
      rows.findAll(from ? MerkleProofEntity::statusEqualToBlockHeightBetween(rows, name, *from, *to)
                        : MerkleProofEntity::statusEqualToAnyBlockHeight(rows, name));
  // Rows restored without a status read as pendingHeader under the block
  // hash "pending" and as verified otherwise.
  if (status == MerkleProofStatus::pendingHeader || status == MerkleProofStatus::verified) {
    // Searches the same index with a null status in front, keeping to the height range if there is
    // one. These rows carry no status text, so the query above cannot have found them and no row
    // is added twice.
    db::Query legacy = from ? rows.where("status_blockHeight", db::WhereClause::between({db::DbValue()}, *from, *to))
                            : MerkleProofEntity::statusIsNullAnyBlockHeight(rows);
    db::Filter pending = db::Filter::equalTo("blockHash", "pending");
    // Splits the rows without a status between the two statuses by their block hash, so each is
    // returned under one of them. For the other statuses this block is skipped.
    legacy.filter(status == MerkleProofStatus::pendingHeader ? pending : db::Filter::notOf(pending));
    for (auto& row : rows.findAll(legacy)) found.push_back(std::move(row));
  }
  // The second query's rows were appended behind the first's, so the joined list has to be sorted
  // to be in row order again.
  std::sort(found.begin(), found.end(),
            [](const MerkleProofEntity& a, const MerkleProofEntity& b) { return a.id < b.id; });
  return proofsOf(found);
}

Future<std::vector<MerkleProof>> DbWalletStorage::getMerkleProofsByStatus(MerkleProofStatus status) {
  co_return proofRowsOfStatus(status, std::nullopt, std::nullopt);
}

Future<std::vector<MerkleProof>> DbWalletStorage::getMerkleProofsByStatusBetweenHeights(MerkleProofStatus status,
                                                                                       std::int64_t from,
                                                                                       std::int64_t to) {
  // A reversed range gives an empty list; equal bounds ask for one height.
  if (to < from) co_return std::vector<MerkleProof>{};
  co_return proofRowsOfStatus(status, from, to);
}

Future<std::vector<MerkleProof>> DbWalletStorage::getMerkleProofsByStatusChangedSince(MerkleProofStatus status,
                                                                                     DateTime since) {
  auto rows = merkleProofEntitys(*database_);
  db::Query q = MerkleProofEntity::statusEqualToAnyBlockHeight(rows, std::string(enumName(status)));
  q.filter(db::Filter::greaterThan("statusChangedAt", since, true));
  std::vector<MerkleProofEntity> found = rows.findAll(q);
  std::sort(found.begin(), found.end(),
            [](const MerkleProofEntity& a, const MerkleProofEntity& b) { return a.id < b.id; });
  co_return proofsOf(found);
}

Future<std::vector<MerkleProof>> DbWalletStorage::getMerkleProofsForBlock(std::string blockHash) {
  auto rows = merkleProofEntitys(*database_);
  std::vector<MerkleProof> result;
  for (const auto& proof : proofsOf(rows.findAll(MerkleProofEntity::blockHashEqualTo(rows, blockHash)))) {
    // Rows that name the block but are no longer current are left out, so the result can be
    // shorter than the number of proof rows stored for it.
    if (isCurrentProof(proof)) result.push_back(proof);
  }
  co_return result;
}

// ---- Ancestors ----

Future<void> DbWalletStorage::storeAncestorTransaction(std::string txid, std::string rawHex) {
  auto db = database_;
  Future<void> written = write<void>(
      [db, txid, rawHex] { AncestorTransactionEntity::putIfAbsent(ancestorTransactionEntitys(*db), txid, rawHex); });
  co_await written;
}

Future<std::map<std::string, std::string>> DbWalletStorage::getAncestorTransactionsBatch(
    std::vector<std::string> txids) {
  // Answered before the query is built from the list. Below it, distinctOf folds repeated txids,
  // so each is asked for once.
  if (txids.empty()) co_return std::map<std::string, std::string>{};
  co_return AncestorTransactionEntity::rawHexByTxid(ancestorTransactionEntitys(*database_), distinctOf(txids));
}

}  // namespace qm::wallet
