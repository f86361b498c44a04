#pragma once

// `CoinLocks`: locking an amount of a wallet until a block height and
// unlocking it again, through the wallet facade.
//
// Every new lock is also written to the identity's recovery ledger with the
// locking transaction's package, so that a wallet rebuilt from its keys after
// a restore can import the lock again. The ledger write comes after the lock
// and never undoes it: when the package cannot be fetched or the entry cannot
// be written, the lock stands and the console shows "[CoinLocks] lock <txid>
// is not in the recovery ledger: <error>".
//
// The fee of unlocking depends only on the locking script's length, so quotes
// are kept for 600 seconds of the loop's clock in one cache shared by every
// instance of the process. The cache has no lock: two overlapping calls may
// both ask for one length, and the later answer stays.
//
// Everything runs on the user-interface loop.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/duration.h"

namespace qm::db {
class Database;
}
namespace qm::app::worker {
class CoinsLockedEvent;
class CoinsUnlockedEvent;
}  // namespace qm::app::worker

namespace qm::app {

class BitcoinWalletService;

class CoinLocks {
 public:
  // How long a quoted unlock fee is used again.
  static constexpr Duration kFeeCacheLife = Duration::seconds(600);
  // The time between two blocks that a waiting time counts with.
  static constexpr Duration kBlockInterval = Duration::seconds(600);

  // Over the wallet facade and the open identity database (the ledger's).
  CoinLocks(std::shared_ptr<BitcoinWalletService> wallet, std::shared_ptr<db::Database> identityDb);

  // The worker's answer to the lock, successful or not (the caller reads it
  // through refusalOf, worker_answer.h). A lock answered with a transaction id and an
  // owner address gets its ledger entry before the answer is returned. Fails
  // with the facade's failure (WalletServiceFailure "The wallet did not
  // answer the lock" after 360 seconds); then nothing is written.
  Future<std::shared_ptr<const worker::CoinsLockedEvent>> lock(std::string walletId, std::int64_t lockHeight,
                                                               std::int64_t sats);
  // The facade's unlock, and nothing more.
  Future<std::shared_ptr<const worker::CoinsUnlockedEvent>> unlock(std::string walletId, std::string coinKey);
  // Length in bytes to fee in satoshis, for the distinct lengths asked, one
  // after another. A length the worker gave no fee for (or did not answer
  // within 60 seconds) is left out and not cached; other failures reach the
  // caller.
  Future<std::map<std::int64_t, std::int64_t>> unlockFees(std::vector<std::int64_t> lockingScriptLengths);

  // 600 seconds per block still to come: (lockHeight - tipHeight) blocks
  // while the tip is below the lock height, else zero.
  static Duration timeUntil(std::int64_t lockHeight, std::int64_t tipHeight);

  // Forgets every cached fee (tests start from nothing).
  static void clearFeeCache();

 private:
  std::shared_ptr<BitcoinWalletService> wallet_;
  std::shared_ptr<db::Database> identityDb_;
};

}  // namespace qm::app
