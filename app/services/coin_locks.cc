#include "app/services/coin_locks.h"

#include <exception>
#include <optional>
#include <set>
#include <utility>

#include "app/models/console_line.h"
#include "app/models/recovery_ledger.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

struct CoinLocksQuote {
  DateTime at;
  std::int64_t fee = 0;
};

// Process-wide: every CoinLocks of the user-interface loop shares it.
std::map<std::int64_t, CoinLocksQuote>& coinLocksFeeCache() {
  static std::map<std::int64_t, CoinLocksQuote> cache;
  return cache;
}

}  // namespace

CoinLocks::CoinLocks(std::shared_ptr<BitcoinWalletService> wallet, std::shared_ptr<db::Database> identityDb)
    : wallet_(std::move(wallet)), identityDb_(std::move(identityDb)) {}

Future<std::shared_ptr<const worker::CoinsLockedEvent>> CoinLocks::lock(std::string walletId, std::int64_t lockHeight,
                                                                        std::int64_t sats) {
  std::shared_ptr<BitcoinWalletService> wallet = wallet_;
  std::shared_ptr<db::Database> identityDb = identityDb_;
  Future<std::shared_ptr<const worker::CoinsLockedEvent>> locking = wallet->lockCoins(walletId, lockHeight, sats);
  std::shared_ptr<const worker::CoinsLockedEvent> event = co_await locking;
  if (!event->transactionId || !event->ownerAddress) co_return event;

  const std::string txid = *event->transactionId;
  std::exception_ptr failure;
  try {
    Future<std::string> fetching = wallet->transactionBeef(walletId, txid);
    std::string beef = co_await fetching;
    if (!identityDb) throw StateError("the identity database is not open");
    Future<void> writing = RecoveryLedger::putLock(identityDb, std::move(beef), event->lockHeight, wallet->network(),
                                                   *event->ownerAddress, event->sats, txid, loopNow());
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) consoleLine("[CoinLocks] lock " + txid + " is not in the recovery ledger: " + errorText(failure));
  co_return event;
}

Future<std::shared_ptr<const worker::CoinsUnlockedEvent>> CoinLocks::unlock(std::string walletId, std::string coinKey) {
  return wallet_->unlockCoins(std::move(walletId), std::move(coinKey));
}

Future<std::map<std::int64_t, std::int64_t>> CoinLocks::unlockFees(std::vector<std::int64_t> lockingScriptLengths) {
  std::shared_ptr<BitcoinWalletService> wallet = wallet_;
  // One stamp for every quote of this call.
  const DateTime startedAt = loopNow();
  std::map<std::int64_t, std::int64_t> fees;
  std::set<std::int64_t> asked;
  for (std::int64_t length : lockingScriptLengths) {
    if (!asked.insert(length).second) continue;
    auto& cache = coinLocksFeeCache();
    if (auto it = cache.find(length); it != cache.end() && loopNow() - it->second.at < kFeeCacheLife) {
      fees[length] = it->second.fee;
      continue;
    }
    Future<std::optional<std::int64_t>> quoting = wallet->quoteUnlockFee(length);
    const std::optional<std::int64_t> fee = co_await quoting;
    if (!fee) continue;
    coinLocksFeeCache().insert_or_assign(length, CoinLocksQuote{startedAt, *fee});
    fees[length] = *fee;
  }
  co_return fees;
}

Duration CoinLocks::timeUntil(std::int64_t lockHeight, std::int64_t tipHeight) {
  if (tipHeight >= lockHeight) return Duration(0);
  return Duration(kBlockInterval.inMicroseconds() * (lockHeight - tipHeight));
}

void CoinLocks::clearFeeCache() { coinLocksFeeCache().clear(); }

}  // namespace qm::app
