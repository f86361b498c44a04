#include "app/services/wallet_query_service.h"

#include <chrono>
#include <exception>
#include <functional>

#include "app/models/app_error.h"
#include "app/models/db_service.h"
#include "app/services/transaction_detail_info.h"
#include "app/services/wallet_list_rule.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/block_header_entity.h"
#include "wallet/storage/deferred_payment_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {

using db::DbValue;

using wallet::BitcoinTransactionEntity;
using wallet::BitcoinUtxoEntity;

namespace {

constexpr char kQueryHodlockerPrefix[] = "hodlocker:";
constexpr auto kTipCacheLife = Duration::seconds(5);

// The two process-wide caches; the user-interface loop is their only user.
// Each holds what one database answered, and serves only that database
// while it is open: another one (the other network's, a restored one, a
// test's next) starts it anew, so no database is given another's tip or
// block times.
struct QueryTipCache {
  std::weak_ptr<db::Database> of;
  std::optional<std::int64_t> height;
  std::optional<DateTime> readAt;
};
QueryTipCache& queryTipCache() {
  static QueryTipCache cache;
  return cache;
}
struct QueryBlockTimeCache {
  std::weak_ptr<db::Database> of;
  std::map<std::int64_t, DateTime> times;
};
QueryBlockTimeCache& queryBlockTimeCacheOf() {
  static QueryBlockTimeCache cache;
  return cache;
}
// The block times cached for `database`, none yet when the cache held
// another's.
std::map<std::int64_t, DateTime>& queryBlockTimeCache(const std::shared_ptr<db::Database>& database) {
  QueryBlockTimeCache& cache = queryBlockTimeCacheOf();
  if (cache.of.lock() != database) cache = QueryBlockTimeCache{database, {}};
  return cache.times;
}
// The rule in force asked of one wallet: it throws the hold's failure while
// the lists are held, and answers whether the wallet is listed.
void queryRequireListed() {
  const std::shared_ptr<WalletListRule> rule = WalletListRule::inForce();
  if (!rule || !rule->held()) return;
  throw CodedException(rule->held()->detail, rule->held()->why);
}
bool queryListsWallet(const std::string& walletId) {
  queryRequireListed();
  const std::shared_ptr<WalletListRule> rule = WalletListRule::inForce();
  return !rule || !rule->leftOut(walletId);
}
bool queryKeysOnDevice(const std::string& walletId) {
  const std::shared_ptr<WalletListRule> rule = WalletListRule::inForce();
  return !rule || !rule->keysNotHere(walletId);
}

// The rows of the wallets left out go from a list of transactions; none is
// listed while the lists are held.
db::Query& queryLeavingOut(db::Query& query) {
  queryRequireListed();
  const std::shared_ptr<WalletListRule> rule = WalletListRule::inForce();
  std::vector<db::Filter> any;
  if (rule) {
    // The rule names few wallets: those whose deletion is under way.
    for (const std::string& walletId : rule->leftOutIds()) {
      any.push_back(db::Filter::equalTo("walletId", DbValue(walletId)));
    }
  }
  if (any.empty()) return query;
  query.filter(db::Filter::notOf(db::Filter::anyOf(std::move(any))));
  return query;
}

Logger& queryLog() { return Logger::get("WalletQueryService"); }

using QueryClock = std::chrono::steady_clock;

std::int64_t queryElapsedMs(QueryClock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(QueryClock::now() - since).count();
}

void queryTiming(const std::string& label, QueryClock::time_point since) {
  const std::int64_t ms = queryElapsedMs(since);
  const std::string message = label + " took " + std::to_string(ms) + "ms";
  if (ms < 100) {
    queryLog().fine(message);
  } else {
    queryLog().info(message);
  }
}

// An address column: "" and "[]" are empty; anything else must be a JSON
// list of texts.
std::vector<std::string> queryAddressList(const std::string& json) {
  std::vector<std::string> out;
  if (json.empty() || json == "[]") return out;
  Value decoded = jsonDecode(json);
  for (const Value& item : decoded.asList()) out.push_back(item.asText());
  return out;
}

BigInt queryAmountOrZero(const std::string& text) { return BigInt::tryParse(text).value_or(BigInt()); }

bool queryIsProjectionRow(const std::string& walletId) {
  return walletId == "wallet-projection" || walletId == "invoice-projection";
}

// The lock height that a time lock's plug-in metadata names: a map whose
// "pluginId" is "hodlocker", whose "lockHeight" is a number and whose
// "ownerAddress" is a text or absent; none for anything else, undecodable
// text included.
std::optional<std::int64_t> queryLockHeightOf(std::string_view metadata) {
  if (metadata.find("hodlocker") == std::string_view::npos) return std::nullopt;
  try {
    Value decoded = jsonDecode(metadata);
    if (!decoded.isMap()) return std::nullopt;
    const Value* plugin = decoded.get("pluginId");
    if (plugin == nullptr || !plugin->isText() || plugin->asText() != "hodlocker") return std::nullopt;
    const Value* height = decoded.get("lockHeight");
    if (height == nullptr || !height->isNumber()) return std::nullopt;
    const Value* owner = decoded.get("ownerAddress");
    if (owner != nullptr && !owner->isText()) return std::nullopt;
    return height->isInt() ? height->asInt() : static_cast<std::int64_t>(height->asNumber());
  } catch (...) {
    return std::nullopt;
  }
}

// The wallet row with the sums of its plain coins. Only the three columns the
// sums need are read from the coin rows: a wallet of many coins is listed
// without building a whole coin record for each.
WalletInfo queryWalletInfo(db::Database& database, const wallet::WalletMetadataEntity& row) {
  WalletInfo info{row.walletId,
                  row.name,
                  row.walletType,
                  row.network,
                  BigInt::parse(row.confirmedBalance),
                  BigInt::parse(row.unconfirmedBalance),
                  row.createdAt,
                  BigInt(),
                  BigInt()};
  info.keysOnDevice = queryKeysOnDevice(row.walletId);
  auto coins = wallet::bitcoinUtxoEntitys(database);
  BitcoinUtxoEntity::walletIdStatusEqualToAnyOf(coins, row.walletId, {"available", "pending", "reserved"})
      .forEachRow({"satoshis", "status", "pluginMetadataJson"}, [&info](const db::RowView& coin) {
        const std::string_view status = coin.text(1);
        if (!coin.isNull(2)) {
          const std::string metadata(coin.text(2));
          // A time-locked coin counts in neither sum, reserved or not.
          if (queryLockHeightOf(metadata)) return;
          if (status == "reserved") return;
          if (isPluginUtxo(metadata)) return;
        } else if (status == "reserved") {
          return;
        }
        if (status == "available") {
          info.availableSats += BigInt::parse(coin.text(0));
        } else {
          info.pendingSats += BigInt::parse(coin.text(0));
        }
      });
  return info;
}

Future<std::optional<std::int64_t>> queryChainTipHeight(std::shared_ptr<const WalletQueryService::Core> core) {
  QueryTipCache& cache = queryTipCache();
  const DateTime now = loopNow();
  if (cache.of.lock() == core->db && cache.readAt && now - *cache.readAt < kTipCacheLife) co_return cache.height;
  auto headers = wallet::blockHeaderEntitys(*core->db);
  std::vector<DbValue> heights = headers.where("height", db::WhereClause::any())
                                     .descending()
                                     .filter(db::Filter::equalTo("isOrphaned", DbValue(false)))
                                     .limit(1)
                                     .findProperty("height");
  std::optional<std::int64_t> height;
  if (!heights.empty() && !heights.front().isNull()) height = heights.front().asInt();
  cache = QueryTipCache{core->db, height, now};
  co_return height;
}

Future<std::map<std::int64_t, DateTime>> queryBlockTimes(std::shared_ptr<const WalletQueryService::Core> core,
                                                         std::set<std::int64_t> heights) {
  std::map<std::int64_t, DateTime> result;
  const std::map<std::int64_t, DateTime>& cache = queryBlockTimeCache(core->db);
  std::vector<std::int64_t> missing;
  for (std::int64_t height : heights) {
    auto it = cache.find(height);
    if (it != cache.end()) {
      result.emplace(height, it->second);
    } else {
      missing.push_back(height);
    }
  }
  if (missing.empty()) co_return result;
  const auto started = QueryClock::now();
  const std::size_t asked = missing.size();
  std::map<std::int64_t, std::int64_t> stamps = co_await core->blockTimes->timestamps(core->db, std::move(missing));
  // Taken again after the wait: a query of another database meanwhile may
  // have started the cache anew for that one.
  std::map<std::int64_t, DateTime>& keep = queryBlockTimeCache(core->db);
  for (const auto& [height, seconds] : stamps) {
    DateTime time = DateTime::fromMillisecondsSinceEpoch(seconds * 1000, true).toLocal();
    keep.insert_or_assign(height, time);
    result.insert_or_assign(height, time);
  }
  queryTiming("block times: " + std::to_string(stamps.size()) + "/" + std::to_string(asked) + " heights", started);
  co_return result;
}

std::set<std::pair<std::string, std::string>> queryReclaimedAmong(db::Database& database,
                                                                  const std::vector<BitcoinTransactionEntity>& rows) {
  std::map<std::string, std::set<std::string>> failedByWallet;
  for (const BitcoinTransactionEntity& row : rows) {
    if (row.status == "failed") failedByWallet[row.walletId].insert(row.txid);
  }
  std::set<std::pair<std::string, std::string>> reclaimed;
  if (failedByWallet.empty()) return reclaimed;
  auto payments = wallet::deferredPaymentEntitys(database);
  for (const auto& [walletId, txids] : failedByWallet) {
    std::vector<DbValue> taken =
        payments.where("walletId_state_createdAt", db::WhereClause::equalTo({DbValue(walletId), DbValue("reclaimed")}))
            .findProperty("txid");
    for (const DbValue& txid : taken) {
      if (!txid.isNull() && txids.contains(txid.asText())) reclaimed.emplace(walletId, txid.asText());
    }
  }
  return reclaimed;
}

Future<std::vector<TransactionInfo>> queryMaterialise(std::shared_ptr<const WalletQueryService::Core> core,
                                                      std::vector<BitcoinTransactionEntity> rows) {
  std::vector<TransactionInfo> out;
  if (rows.empty()) co_return out;
  const auto started = QueryClock::now();
  std::optional<std::int64_t> tip = co_await queryChainTipHeight(core);
  const std::int64_t tipMs = queryElapsedMs(started);
  std::set<std::int64_t> heights;
  for (const BitcoinTransactionEntity& row : rows) {
    if (row.blockHeight) heights.insert(*row.blockHeight);
  }
  std::map<std::int64_t, DateTime> times = co_await queryBlockTimes(core, std::move(heights));
  const std::set<std::pair<std::string, std::string>> reclaimed = queryReclaimedAmong(*core->db, rows);
  out.reserve(rows.size());
  for (const BitcoinTransactionEntity& row : rows) {
    TransactionInfo info;
    info.txid = row.txid;
    info.walletId = row.walletId;
    info.isIncoming = row.isIncoming;
    info.isOutgoing = row.isOutgoing;
    info.amount = BigInt::parse(row.netAmount).abs();
    info.confirmations = WalletQueryService::confirmationsFor(row.blockHeight, tip);
    info.status = reclaimed.contains({row.walletId, row.txid}) ? "reclaimed" : row.status;
    auto time = row.blockHeight ? times.find(*row.blockHeight) : times.end();
    info.time = time != times.end() ? time->second : row.createdAt;
    info.receivingAddresses = queryAddressList(row.receivingAddressesJson);
    info.sendingAddresses = queryAddressList(row.sendingAddressesJson);
    info.primaryCounterparty = row.primaryCounterparty;
    info.counterpartyMarker = row.counterpartyMarker;
    info.note = WalletQueryService::blankToNull(row.notes);
    info.totalOutput = queryAmountOrZero(row.totalOutput);
    info.fee = queryAmountOrZero(row.fee);
    out.push_back(std::move(info));
  }
  queryTiming("materialise " + std::to_string(rows.size()) + " rows (tip " + std::to_string(tipMs) + "ms)", started);
  co_return out;
}

// Runs a synchronous read as a pending result: its failure fails the future.
template <class F>
auto queryNow(F&& read) -> Future<decltype(read())> {
  using T = decltype(read());
  try {
    return makeReadyFuture<T>(read());
  } catch (...) {
    return makeFailedFuture<T>(std::current_exception());
  }
}

using QuerySelect = std::function<db::Query(const db::Collection<BitcoinTransactionEntity>&)>;

// Reads the transaction rows the selection picks and materialises them; a
// failure of either fails the result.
Future<std::vector<TransactionInfo>> queryRowsThen(std::shared_ptr<const WalletQueryService::Core> core,
                                                   QuerySelect select) {
  auto txs = wallet::bitcoinTransactionEntitys(*core->db);
  std::vector<BitcoinTransactionEntity> rows = txs.findAll(select(txs));
  co_return co_await queryMaterialise(core, std::move(rows));
}

}  // namespace

std::string plainCounterparty(std::string_view text) {
  if (text.starts_with(kQueryHodlockerPrefix)) return std::string(text.substr(sizeof(kQueryHodlockerPrefix) - 1));
  return std::string(text);
}

std::optional<std::string> TransactionInfo::counterpartyAddress() const {
  if (primaryCounterparty && !primaryCounterparty->empty()) return plainCounterparty(*primaryCounterparty);
  if (isIncoming && !sendingAddresses.empty()) return sendingAddresses.front();
  if (isOutgoing && !receivingAddresses.empty()) return receivingAddresses.front();
  return std::nullopt;
}

bool TransactionInfo::isToSelf() const { return isOutgoing && fee > BigInt() && amount == fee; }

bool isPluginUtxo(const std::optional<std::string>& metadata) {
  if (!metadata || metadata->empty()) return false;
  try {
    Value decoded = jsonDecode(*metadata);
    if (!decoded.isMap()) return false;
    const Value* plugin = decoded.get("pluginId");
    return plugin != nullptr && !plugin->isNull();
  } catch (...) {
    return false;
  }
}

std::optional<LockedCoin> LockedCoin::fromEntity(const wallet::BitcoinUtxoEntity& row) {
  if (!row.pluginMetadataJson) return std::nullopt;
  const std::optional<std::int64_t> lockHeight = queryLockHeightOf(*row.pluginMetadataJson);
  if (!lockHeight) return std::nullopt;
  try {
    return LockedCoin{row.txid + ":" + std::to_string(row.vout), BigInt::parse(row.satoshis), *lockHeight, row.status,
                      static_cast<std::int64_t>(row.scriptPubKey.size() / 2)};
  } catch (...) {
    return std::nullopt;
  }
}

WalletQueryService::WalletQueryService(std::shared_ptr<db::Database> walletDb,
                                       std::shared_ptr<BlockTimeLookup> blockTimes)
    : core_(std::make_shared<const Core>(
          Core{std::move(walletDb),
               blockTimes ? std::move(blockTimes) : std::make_shared<DatabaseBlockTimeLookup>()})) {}

WalletQueryService WalletQueryService::open(const DbService& databases, std::shared_ptr<BlockTimeLookup> blockTimes) {
  return WalletQueryService(databases.walletDb(), std::move(blockTimes));
}

std::optional<std::string> WalletQueryService::blankToNull(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::size_t first = text->find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  const std::size_t last = text->find_last_not_of(" \t\r\n\f\v");
  return text->substr(first, last - first + 1);
}

void WalletQueryService::clearCaches() {
  queryTipCache() = QueryTipCache{};
  queryBlockTimeCacheOf() = QueryBlockTimeCache{};
}

bool WalletQueryService::leftOut(const std::string& walletId) {
  const std::shared_ptr<WalletListRule> rule = WalletListRule::inForce();
  return rule && rule->leftOut(walletId);
}

bool WalletQueryService::leftOutForLaterBuild(const std::string& walletId) {
  const std::shared_ptr<WalletListRule> rule = WalletListRule::inForce();
  return rule && rule->leftOutForLaterBuild(walletId);
}

std::optional<ErrorCode> WalletQueryService::listsHeld() {
  const std::shared_ptr<WalletListRule> rule = WalletListRule::inForce();
  if (!rule || !rule->held()) return std::nullopt;
  return rule->held()->why;
}

bool WalletQueryService::listsWallet(const std::string& walletId) { return queryListsWallet(walletId); }

bool WalletQueryService::paysAndReceives(const std::string& walletId) {
  return queryListsWallet(walletId) && queryKeysOnDevice(walletId);
}

std::optional<std::string> WalletQueryService::whyNotPaidInto(const std::string& walletId) {
  try {
    if (paysAndReceives(walletId)) return std::nullopt;
  } catch (...) {
    // The lists are held: any wallet may be one being deleted.
    return "wallet " + walletId + " cannot be read now: " + errorText(std::current_exception());
  }
  return leftOut(walletId) ? "wallet " + walletId + " is being deleted"
                           : "wallet " + walletId + " has none of its keys on this device";
}

std::vector<WalletInfo> walletsThatPay(std::vector<WalletInfo> wallets) {
  std::erase_if(wallets, [](const WalletInfo& wallet) { return !wallet.keysOnDevice; });
  return wallets;
}

std::vector<std::string> namesWithoutKeysHere(const std::vector<WalletInfo>& wallets) {
  std::vector<std::string> names;
  for (const WalletInfo& wallet : wallets) {
    if (!wallet.keysOnDevice) names.push_back(wallet.name);
  }
  return names;
}

bool WalletQueryService::heldListCode(ErrorCode code) {
  return code == ErrorCode::keychainLocked || code == ErrorCode::keychainUnreadable;
}

std::int64_t WalletQueryService::confirmationsFor(std::optional<std::int64_t> height,
                                                  std::optional<std::int64_t> tip) {
  if (!height || !tip || *tip < *height) return 0;
  return *tip - *height + 1;
}

Future<std::vector<WalletInfo>> WalletQueryService::getAllWallets() {
  return queryNow([core = core_] {
    queryRequireListed();
    auto wallets = wallet::walletMetadataEntitys(*core->db);
    std::vector<WalletInfo> out;
    for (const auto& row : wallets.findAll(wallets.query().sortBy("createdAt", true))) {
      if (row.isDeleted || queryIsProjectionRow(row.walletId) || row.walletId.empty() || row.name.empty() ||
          !queryListsWallet(row.walletId)) {
        continue;
      }
      out.push_back(queryWalletInfo(*core->db, row));
    }
    return out;
  });
}

Future<std::vector<std::string>> WalletQueryService::idsOfWalletsThatPay() {
  Future<std::vector<WalletInfo>> listing = getAllWallets();
  const std::vector<WalletInfo> wallets = walletsThatPay(co_await listing);
  std::vector<std::string> ids;
  ids.reserve(wallets.size());
  for (const WalletInfo& wallet : wallets) ids.push_back(wallet.walletId);
  co_return ids;
}

Future<std::optional<WalletInfo>> WalletQueryService::getWallet(std::string walletId) {
  return queryNow([core = core_, walletId = std::move(walletId)] {
    if (!queryListsWallet(walletId)) return std::optional<WalletInfo>();
    auto wallets = wallet::walletMetadataEntitys(*core->db);
    std::optional<wallet::WalletMetadataEntity> row = wallets.findFirst(
        wallets.where(wallet::WalletMetadataEntity::kIndexWalletId, db::WhereClause::equalTo({DbValue(walletId)})));
    if (!row) return std::optional<WalletInfo>();
    return std::optional<WalletInfo>(queryWalletInfo(*core->db, *row));
  });
}

Future<WalletListNotes> WalletQueryService::listNotes() {
  return queryNow([core = core_] {
    queryRequireListed();
    WalletListNotes notes;
    const std::shared_ptr<WalletListRule> rule = WalletListRule::inForce();
    if (!rule) return notes;
    notes.recordUnread = rule->recordUnread();
    auto wallets = wallet::walletMetadataEntitys(*core->db);
    // The names of those the database lists.
    const auto namesOf = [&wallets](const std::vector<std::string>& walletIds) {
      std::vector<std::string> names;
      for (const std::string& walletId : walletIds) {
        std::optional<wallet::WalletMetadataEntity> row = wallets.findFirst(wallets.where(
            wallet::WalletMetadataEntity::kIndexWalletId, db::WhereClause::equalTo({DbValue(walletId)})));
        if (!row || row->isDeleted || row->name.empty()) continue;
        names.push_back(row->name);
      }
      return names;
    };
    notes.heldForLaterBuild = namesOf(rule->heldForLaterBuild());
    notes.heldByUnreadRecord = namesOf(rule->heldByUnreadRecord());
    return notes;
  });
}

Future<std::vector<TransactionInfo>> WalletQueryService::getRecentTransactions(std::string walletId,
                                                                              std::int64_t limit) {
  return queryRowsThen(core_, [walletId = std::move(walletId), limit](const auto& txs) {
    db::Query query =
        txs.where(BitcoinTransactionEntity::kIndexWalletIdCreatedAt, db::WhereClause::equalTo({DbValue(walletId)}));
    query.descending().limit(limit);
    return queryLeavingOut(query);
  });
}

Future<std::vector<TransactionInfo>> WalletQueryService::getAllTransactions(std::string walletId) {
  return queryRowsThen(core_, [walletId = std::move(walletId)](const auto& txs) {
    db::Query query =
        txs.where(BitcoinTransactionEntity::kIndexWalletIdCreatedAt, db::WhereClause::equalTo({DbValue(walletId)}));
    query.descending();
    return queryLeavingOut(query);
  });
}

namespace {

// Newest first along the index, with the optional direction and pending
// filters, then the page.
db::Query queryPage(db::Query query, std::optional<bool> isIncoming, bool pendingOnly,
                    std::optional<std::int64_t> limit, std::int64_t offset) {
  query.descending();
  queryLeavingOut(query);
  if (isIncoming) query.filter(db::Filter::equalTo("isIncoming", DbValue(*isIncoming)));
  if (pendingOnly) query.filter(db::Filter::isNull("blockHeight"));
  query.offset(offset);
  if (limit) query.limit(*limit);
  return query;
}

}  // namespace

Future<std::vector<TransactionInfo>> WalletQueryService::getTransactionsPage(std::string walletId,
                                                                            std::optional<bool> isIncoming,
                                                                            std::int64_t limit, std::int64_t offset,
                                                                            bool pendingOnly) {
  return queryRowsThen(core_, [=, walletId = std::move(walletId)](const auto& txs) {
    return queryPage(
        txs.where(BitcoinTransactionEntity::kIndexWalletIdCreatedAt, db::WhereClause::equalTo({DbValue(walletId)})),
        isIncoming, pendingOnly, limit, offset);
  });
}

Future<std::vector<TransactionInfo>> WalletQueryService::getActivityPage(std::int64_t limit, std::int64_t offset,
                                                                        std::optional<bool> isIncoming,
                                                                        bool pendingOnly) {
  return queryRowsThen(core_, [=](const auto& txs) {
    return queryPage(txs.where(BitcoinTransactionEntity::kIndexCreatedAt, db::WhereClause::any()), isIncoming,
                     pendingOnly, limit, offset);
  });
}

Future<ActivityPage> WalletQueryService::getActivityPageAfter(std::int64_t limit, std::optional<ActivityPosition> after,
                                                              std::optional<bool> isIncoming, bool pendingOnly) {
  // The instance may go while the page is materialised.
  const std::shared_ptr<const Core> core = core_;
  auto txs = wallet::bitcoinTransactionEntitys(*core->db);
  std::int64_t skip = 0;
  std::optional<db::Query> query;
  if (after) {
    // Rows at the position's creation time and up to its row (the list
    // orders rows of one time by row, highest first) are behind the page;
    // one time rarely holds more than a row, so counting them is a look-up.
    db::Query same = queryPage(txs.where(BitcoinTransactionEntity::kIndexCreatedAt,
                                         db::WhereClause::equalTo({DbValue(after->createdAt)})),
                               isIncoming, pendingOnly, std::nullopt, 0);
    same.forEachRow({}, [&](const db::RowView& row) {
      if (row.id() >= after->row) ++skip;
    });
    query = txs.where(BitcoinTransactionEntity::kIndexCreatedAt,
                      db::WhereClause::lessThan({}, DbValue(after->createdAt), true));
  } else {
    query = txs.where(BitcoinTransactionEntity::kIndexCreatedAt, db::WhereClause::any());
  }
  std::vector<BitcoinTransactionEntity> rows = txs.findAll(queryPage(*query, isIncoming, pendingOnly, limit, skip));
  ActivityPage page;
  if (!rows.empty()) page.last = ActivityPosition{rows.back().createdAt, rows.back().id};
  Future<std::vector<TransactionInfo>> materialising = queryMaterialise(core, std::move(rows));
  page.rows = co_await materialising;
  co_return page;
}

Future<std::vector<TransactionInfo>> WalletQueryService::paymentsWithPeer(std::string peerId, std::int64_t limit) {
  return queryRowsThen(core_, [peerId = std::move(peerId), limit](const auto& txs) {
    db::Query query = txs.where(BitcoinTransactionEntity::kIndexCreatedAt, db::WhereClause::any());
    query.descending().filter(db::Filter::equalTo("counterpartyMarker", DbValue(peerId))).limit(limit);
    return queryLeavingOut(query);
  });
}

Future<std::vector<CoinRecord>> WalletQueryService::getCoins(std::string walletId) {
  return queryNow([core = core_, walletId = std::move(walletId)] {
    auto coins = wallet::bitcoinUtxoEntitys(*core->db);
    std::vector<CoinRecord> out;
    if (!queryListsWallet(walletId)) return out;
    for (const BitcoinUtxoEntity& coin :
         coins.findAll(BitcoinUtxoEntity::walletIdStatusEqualTo(coins, walletId, "available"))) {
      if (isPluginUtxo(coin.pluginMetadataJson)) continue;
      out.push_back(CoinRecord{coin.confirmations, coin.txid + ":" + std::to_string(coin.vout), coin.createdAt,
                               BigInt::parse(coin.satoshis).toInt64()});
    }
    return out;
  });
}

Future<std::vector<LockedCoin>> WalletQueryService::getLockedCoins(std::string walletId) {
  return queryNow([core = core_, walletId = std::move(walletId)] {
    auto coins = wallet::bitcoinUtxoEntitys(*core->db);
    std::vector<LockedCoin> out;
    if (!queryListsWallet(walletId)) return out;
    for (const BitcoinUtxoEntity& coin :
         coins.findAll(BitcoinUtxoEntity::walletIdStatusEqualToAnyOf(coins, walletId, {"available", "pending", "reserved"})
                           .filter(db::Filter::isNotNull("pluginMetadataJson")))) {
      if (std::optional<LockedCoin> locked = LockedCoin::fromEntity(coin)) out.push_back(std::move(*locked));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const LockedCoin& a, const LockedCoin& b) { return a.lockHeight < b.lockHeight; });
    return out;
  });
}

Future<std::map<std::string, BigInt>> WalletQueryService::receivedAt(std::string walletId,
                                                                    std::vector<std::string> addresses) {
  return queryNow([core = core_, walletId = std::move(walletId), addresses = std::move(addresses)] {
    std::map<std::string, BigInt> out;
    if (!queryListsWallet(walletId)) return out;
    if (addresses.empty()) return out;
    std::vector<db::Filter> anyAddress;
    for (const std::string& address : addresses) anyAddress.push_back(db::Filter::equalTo("address", DbValue(address)));
    auto coins = wallet::bitcoinUtxoEntitys(*core->db);
    for (const BitcoinUtxoEntity& coin : coins.findAll(
             BitcoinUtxoEntity::walletIdEqualTo(coins, walletId).filter(db::Filter::anyOf(std::move(anyAddress))))) {
      if (!coin.address) continue;
      out[*coin.address] += BigInt::parse(coin.satoshis);
    }
    return out;
  });
}

Future<std::optional<DateTime>> WalletQueryService::heldSince(std::string walletId, std::string txid) {
  return queryNow([core = core_, walletId = std::move(walletId), txid = std::move(txid)] {
    if (!queryListsWallet(walletId)) return std::optional<DateTime>();
    auto payments = wallet::deferredPaymentEntitys(*core->db);
    std::optional<wallet::DeferredPaymentEntity> row =
        payments.getByIndex("walletId_txid", {DbValue(walletId), DbValue(txid)});
    if (row && row->state == "outstanding") return std::optional<DateTime>(row->createdAt);
    return std::optional<DateTime>();
  });
}

Future<std::optional<std::int64_t>> WalletQueryService::chainTipHeight() { return queryChainTipHeight(core_); }

Future<std::optional<ChainTipRecord>> WalletQueryService::chainTip() {
  return queryNow([core = core_] {
    auto headers = wallet::blockHeaderEntitys(*core->db);
    std::optional<wallet::BlockHeaderEntity> best =
        headers.findFirst(headers.where("height", db::WhereClause::any())
                              .descending()
                              .filter(db::Filter::equalTo("isOrphaned", DbValue(false))));
    if (!best) return std::optional<ChainTipRecord>();
    return std::optional<ChainTipRecord>(
        ChainTipRecord{best->hash, best->height, headers.count(),
                       DateTime::fromMillisecondsSinceEpoch(best->timestamp * 1000, true).toLocal()});
  });
}

Future<std::map<std::int64_t, DateTime>> WalletQueryService::blockTimes(std::set<std::int64_t> heights) {
  return queryBlockTimes(core_, std::move(heights));
}

std::set<std::pair<std::string, std::string>> WalletQueryService::reclaimedAmong(
    const std::vector<BitcoinTransactionEntity>& rows) const {
  return queryReclaimedAmong(*core_->db, rows);
}

}  // namespace qm::app
