#pragma once

// `WalletQueryService`: the screens' read-only road to the wallet read model
// of the current network: the wallets with their balances, a wallet's coins
// and time-locked coins, pages of transactions of one wallet or of all, the
// payments exchanged with one peer, the chain tip and the detail of one
// transaction. It reads the open wallet database on the user-interface loop
// and never writes; the wallet worker's projections write the rows.
//
// An instance holds only the database (and the block-time lookup), so
// callers make one whenever they need it. Two caches outlive instances and
// are shared by the whole process: the chain-tip height, reused for 5
// seconds of the loop's clock, and block times by height, kept while the
// database is open (a stored block's time never changes). Each serves only
// the database it was read from: a query of another database starts it
// anew. Heights without a stored header are not cached and are asked again
// next time.
//
// Values that do not parse (a balance or amount that is not decimal text, an
// address list that is not a JSON list of texts) and database errors reach
// the caller; a missing wallet or tip is none. Timings are logged through
// the "WalletQueryService" logger, at FINE under 100 ms and at INFO from 100.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/error_code.h"
#include "app/services/block_time_lookup.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"

namespace qm::db {
class Database;
}
namespace qm::wallet {
struct BitcoinTransactionEntity;
struct BitcoinUtxoEntity;
}  // namespace qm::wallet

namespace qm::app {

class DbService;

// One wallet with its balances, as the wallet list shows it.
struct WalletInfo {
  std::string walletId;
  std::string name;
  std::string walletType;
  std::string network;
  BigInt confirmedSats;
  BigInt unconfirmedSats;
  DateTime createdAt;
  // Plain coins (neither time-locked nor managed by a plug-in): available,
  // and pending; reserved coins count in neither.
  BigInt availableSats;
  BigInt pendingSats;
  // False when none of its keys is on this device (WalletListRule): it is
  // listed so, and can be deleted, but never pays nor is paid into.
  bool keysOnDevice = true;

  BigInt totalBalance() const { return confirmedSats + unconfirmedSats; }
  bool operator==(const WalletInfo&) const = default;
};

// The listed wallets that can pay and be paid into here (`keysOnDevice`),
// in their order: what every choice of a wallet to pay from or into, every
// total of what can be spent and every list of wallets a peer may pay
// offers.
std::vector<WalletInfo> walletsThatPay(std::vector<WalletInfo> wallets);
// The names of the listed wallets none of whose keys is on this device, in
// their order: what a place that leaves them out names when it says why.
std::vector<std::string> namesWithoutKeysHere(const std::vector<WalletInfo>& wallets);

// What the wallets pane says beside the list (WalletListRule): that some of
// the record of the deletions under way does not read and was kept as it
// was, the names of the wallets held for a removal a later build named, and
// of those held because a text of the record that does not read names them.
struct WalletListNotes {
  bool recordUnread = false;
  std::vector<std::string> heldForLaterBuild;
  std::vector<std::string> heldByUnreadRecord;
  bool operator==(const WalletListNotes&) const = default;
};

// The text without a leading "hodlocker:", else unchanged.
std::string plainCounterparty(std::string_view text);

// One transaction row as the lists show it. Other services build changed
// copies (the same transaction with another note) by its fields.
struct TransactionInfo {
  std::string txid;
  std::string walletId;
  bool isIncoming = false;
  bool isOutgoing = false;
  // The absolute value of the stored net amount.
  BigInt amount;
  std::int64_t confirmations = 0;
  // The stored status, or "reclaimed" for a failed payment that its payer
  // took back.
  std::string status;
  // The block's time when mined and known, else the row's creation time.
  DateTime time;
  std::vector<std::string> receivingAddresses;
  std::vector<std::string> sendingAddresses;
  std::optional<std::string> primaryCounterparty;
  // A peer id, or "self:" and a wallet id for a move between own wallets.
  std::optional<std::string> counterpartyMarker;
  std::optional<std::string> note;
  BigInt totalOutput = BigInt();
  BigInt fee = BigInt();

  // The primary counterparty without "hodlocker:" when it is not empty;
  // else the first sending address of an incoming transaction, or the first
  // receiving address of an outgoing one; else none.
  std::optional<std::string> counterpartyAddress() const;
  // Outgoing, a fee above 0, and only the fee left the wallet.
  bool isToSelf() const;
  bool operator==(const TransactionInfo&) const = default;
};

// Where a row stands in the activity list (newest first by creation time,
// then by row): its creation time as stored and its row number.
struct ActivityPosition {
  DateTime createdAt;
  std::int64_t row = 0;
  bool operator==(const ActivityPosition&) const = default;
};

// A page of the activity list and where its last row stands (none when the
// page is empty), to read the next page after it.
struct ActivityPage {
  std::vector<TransactionInfo> rows;
  std::optional<ActivityPosition> last;
};

// One time-locked coin of a wallet.
struct LockedCoin {
  // "<txid>:<vout>".
  std::string key;
  BigInt sats;
  std::int64_t lockHeight = 0;
  std::string status;
  // The locking script's length in bytes.
  std::int64_t scriptBytes = 0;

  bool isMined() const { return status == "available"; }
  // An unlock is under way.
  bool isUnlocking() const { return status == "reserved"; }
  // Mined, and the chain has reached the lock height.
  bool unlockableAt(std::int64_t height) const { return isMined() && height >= lockHeight; }
  // A fee is given and unlocking would cost the whole coin.
  bool tooSmallAt(const std::optional<BigInt>& fee) const { return fee && sats <= *fee; }

  // The coin as a time lock: its plug-in metadata names the "hodlocker"
  // plug-in with a numeric "lockHeight" and a text or absent
  // "ownerAddress"; none for anything else, undecodable metadata included.
  static std::optional<LockedCoin> fromEntity(const wallet::BitcoinUtxoEntity& row);
  bool operator==(const LockedCoin&) const = default;
};

// One spendable coin for the coin screens.
struct CoinRecord {
  std::int64_t confirmations = 0;
  std::string key;
  DateTime receivedAt;
  std::int64_t sats = 0;
  bool operator==(const CoinRecord&) const = default;
};

// The best stored header not marked orphaned.
struct ChainTipRecord {
  std::string hash;
  std::int64_t height = 0;
  // Every stored header row, orphaned ones included.
  std::int64_t stored = 0;
  // The header's timestamp as a local time.
  DateTime time;
  bool operator==(const ChainTipRecord&) const = default;
};

struct TransactionDetailInfo;

// True when the metadata text decodes as a map with a non-null "pluginId";
// false for none, an empty text, "{}" and anything that does not decode.
bool isPluginUtxo(const std::optional<std::string>& metadata);

class WalletQueryService {
 public:
  // Over an open wallet database; without a lookup, block times are read
  // from that database on the calling loop.
  explicit WalletQueryService(std::shared_ptr<db::Database> walletDb,
                              std::shared_ptr<BlockTimeLookup> blockTimes = nullptr);
  // Over the wallet database the service holds; fails as DbService::walletDb
  // does when none is open.
  static WalletQueryService open(const DbService& databases, std::shared_ptr<BlockTimeLookup> blockTimes = nullptr);

  // Every read below follows the wallet list rule in force
  // (wallet_list_rule.h): while it holds the lists, each fails with a
  // CodedException of the hold's code and its detail; a wallet it leaves out
  // is in no list, and a read of it alone answers as for a wallet that is
  // not there (none, or nothing). `keysOnDevice` is false for a wallet the
  // rule finds without a key here.

  // Live wallets (not deleted nor left out, with an id and a name, not the
  // projections' own rows), newest first.
  Future<std::vector<WalletInfo>> getAllWallets();
  // The ids of those of them that can pay and be paid into here
  // (walletsThatPay), in the same order: the wallets that may issue and
  // publish payment anchors, or be asked whether they issued one.
  Future<std::vector<std::string>> idsOfWalletsThatPay();
  // The first row with the id, deleted or not; none when there is none or
  // the wallet is left out.
  Future<std::optional<WalletInfo>> getWallet(std::string walletId);
  // What the wallets pane says beside the list; the names are those of this
  // database's rows (a wallet of another network is not named). Fails as
  // the lists do while they are held.
  Future<WalletListNotes> listNotes();

  // Newest first, at most `limit`.
  Future<std::vector<TransactionInfo>> getRecentTransactions(std::string walletId, std::int64_t limit);
  Future<std::vector<TransactionInfo>> getAllTransactions(std::string walletId);
  // One page of the wallet's transactions, newest first: incoming only
  // (true), outgoing only (false) or both; `pendingOnly` keeps those without
  // a block height.
  Future<std::vector<TransactionInfo>> getTransactionsPage(std::string walletId, std::optional<bool> isIncoming,
                                                           std::int64_t limit, std::int64_t offset,
                                                           bool pendingOnly = false);
  // The same over all wallets together.
  Future<std::vector<TransactionInfo>> getActivityPage(std::int64_t limit, std::int64_t offset,
                                                       std::optional<bool> isIncoming = std::nullopt,
                                                       bool pendingOnly = false);
  // The same, the page starting strictly after the row at `after` (from the
  // newest when none) instead of after skipping rows: the page costs the
  // same at the end of the list as at its start, and rows written while the
  // list is read neither repeat a row nor push one past the page.
  Future<ActivityPage> getActivityPageAfter(std::int64_t limit, std::optional<ActivityPosition> after,
                                            std::optional<bool> isIncoming = std::nullopt, bool pendingOnly = false);
  // Transactions whose counterparty marker is the peer id, newest first.
  Future<std::vector<TransactionInfo>> paymentsWithPeer(std::string peerId, std::int64_t limit = 200);

  // The wallet's available plain coins, in database order.
  Future<std::vector<CoinRecord>> getCoins(std::string walletId);
  // The wallet's time-locked coins (available, pending or reserved), lowest
  // lock height first.
  Future<std::vector<LockedCoin>> getLockedCoins(std::string walletId);
  // Per address, the satoshis of all the wallet's coins there, whatever
  // their status; addresses without coins are left out.
  Future<std::map<std::string, BigInt>> receivedAt(std::string walletId, std::vector<std::string> addresses);
  // When the outgoing payment started to be held, while it is outstanding.
  Future<std::optional<DateTime>> heldSince(std::string walletId, std::string txid);

  // The height of the best stored header not marked orphaned (cached for 5
  // seconds across instances), or none.
  Future<std::optional<std::int64_t>> chainTipHeight();
  // The best header, read afresh, or none.
  Future<std::optional<ChainTipRecord>> chainTip();

  // Everything the detail view shows of the wallet's transaction, or none
  // when the wallet has no row for it. A raw transaction that does not parse
  // or totals that are not decimal text fail the query.
  Future<std::optional<TransactionDetailInfo>> getTransactionDetail(std::string txid, std::string walletId);

  // 0 when either is unknown or the tip is below the height; else
  // tip - height + 1.
  static std::int64_t confirmationsFor(std::optional<std::int64_t> height, std::optional<std::int64_t> tip);
  // Block times (local) of those heights that have a stored header.
  Future<std::map<std::int64_t, DateTime>> blockTimes(std::set<std::int64_t> heights);
  // The (wallet id, txid) pairs among the rows that are failed payments
  // their payer took back (a "reclaimed" held payment of the same wallet).
  std::set<std::pair<std::string, std::string>> reclaimedAmong(
      const std::vector<wallet::BitcoinTransactionEntity>& rows) const;

  // The text trimmed; none when it is none or blank.
  static std::optional<std::string> blankToNull(const std::optional<std::string>& text);

  // Forgets both process-wide caches (tests start from nothing).
  static void clearCaches();

  // The wallet list rule in force, asked for one wallet: left out (a
  // deletion names it), left out for a removal a later build named (a
  // restore leaves it as it is).
  static bool leftOut(const std::string& walletId);
  static bool leftOutForLaterBuild(const std::string& walletId);
  // The code the lists fail with now, or none while they list.
  static std::optional<ErrorCode> listsHeld();
  // Whether the rule in force lists the wallet: false when it leaves it out;
  // the hold's CodedException while the lists are held.
  static bool listsWallet(const std::string& walletId);
  // Whether the rule in force lets the wallet pay and be paid into here:
  // listed, with its keys on this device (WalletInfo::keysOnDevice, for a
  // place that holds only the id); the hold's CodedException while the
  // lists are held. Without a rule in force every wallet does.
  static bool paysAndReceives(const std::string& walletId);
  // Why the rule in force keeps the wallet from being paid into now, for a
  // log line and a kept payment's row: "wallet <id> is being deleted", "…
  // has none of its keys on this device", or "… cannot be read now: " and
  // the hold's text; none when it can be paid into. Never throws.
  static std::optional<std::string> whyNotPaidInto(const std::string& walletId);
  // Whether a list's failure of `code` is one of a hold (keychainLocked,
  // keychainUnreadable), which lists no wallet, rather than a read that
  // failed for some other cause.
  static bool heldListCode(ErrorCode code);

  // What the operations share; a running query keeps it alive, so an
  // instance may go before the queries it started end.
  struct Core {
    std::shared_ptr<db::Database> db;
    std::shared_ptr<BlockTimeLookup> blockTimes;
  };

 private:
  std::shared_ptr<const Core> core_;
};

}  // namespace qm::app
