#pragma once

// `WalletRecovery`: bringing back the money of rebuilt wallets that their
// keys and the chain alone cannot find, from the identity's recovery ledger.
//
// `replayLedger` walks the ledger and hands each item to the wallet that
// owns it, through the wallet facade:
//   - received payments (to keys derived from a payment anchor) are
//     validated again from their stored package by the wallet whose anchor
//     key they were paid to (the first such wallet in wallet-row order);
//     a payment the owner already holds is passed over without a request;
//   - the spends that later transactions of that wallet made from them are
//     repaired by exporting and importing those transactions again,
//     confirmed ones first (lowest height first), unconfirmed ones last;
//   - the derivations of offline payments made are recorded as Type-42
//     destinations in every wallet with an extended key, so a wallet can take
//     those payments back;
//   - the lock transactions of the facade's network are imported again by
//     the wallet owning the lock's address.
// Requests go one at a time, each awaited before the next. The failure of
// one request is logged at FINE ("[Recovery] ...") and counted; the replay
// goes on. An entry that is not a JSON object, received derivations that
// are not a list of maps, or a lock entry without a "txid" or
// "ownerAddress" text fail the whole replay (what was done stays done);
// so does a database that is not open, with the database service's text.
//
// Only wallets with an extended private key (stored, or made from their
// phrase) take part in the payments and payer keys; a WIF-only wallet has
// no anchor keys.
//
// `importKey` gives a wallet's key from its stored secrets; key material
// stays in crypto::SecretBytes and is never logged.
//
// Everything runs on the user-interface loop. The replay reads the wallet
// database directly while the worker writes it and changes wallets only
// through the worker; nothing prevents two replays at once.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/services/device_wallet_secrets.h"
#include "platform/async/future.h"
#include "platform/crypto/secret.h"

namespace qm::db {
class Database;
}
namespace qm::host {
class SecureStorage;
}
namespace qm::bsv {
class ExtendedPrivateKey;
}

namespace qm::app {

class BitcoinWalletService;
class DbService;

// The counts of one replay; all 0 at the start.
struct RecoveryReport {
  // Received payments the owning wallet accepted again.
  std::int64_t paymentsRecovered = 0;
  // Received-payment entries without owner or stored package, or refused.
  std::int64_t paymentsNotTaken = 0;
  // Outputs of payments accepted again that are marked spent after the
  // repair and were not before.
  std::int64_t spendsRepaired = 0;
  // Offline payments made that the wallets report as taken back.
  std::int64_t paymentsTakenBack = 0;
  // Lock transactions imported again.
  std::int64_t locksRecovered = 0;
  // Lock entries whose owner was not found or whose import failed.
  std::int64_t locksNotTaken = 0;

  // "RecoveryReport(paymentsRecovered: n, ...)", every count in this order.
  std::string toString() const;
  bool operator==(const RecoveryReport&) const = default;
};

// A wallet's key as an import takes it: exactly one of the two is set.
struct WalletImportKey {
  std::optional<crypto::SecretBytes> wif;
  std::optional<crypto::SecretBytes> xpriv;
};

class WalletRecovery {
 public:
  // Over the facade, the keychain holding the wallets' secrets and the
  // database service (its wallet and identity databases are read when the
  // replay needs them). The keychain and the service must outlive every
  // replay.
  WalletRecovery(std::shared_ptr<BitcoinWalletService> wallet, host::SecureStorage& secrets,
                 const DbService& databases);

  // Replays the ledger for the wallets of `network` (the facade's network
  // name) and answers the counts.
  Future<RecoveryReport> replayLedger(std::string network);

  // The stored "xpriv"; else the master key (account path "m") of the
  // "mnemonic" with the "passphrase" (empty when absent) on the network;
  // else the "wif"; else none.
  static std::optional<WalletImportKey> importKey(const DeviceWalletSecrets::Map& secrets, std::string_view network);

  // The fixed texts of the requests, shared with tests.
  static constexpr std::string_view kPayerKeysPrefix = "payer-keys-";

 private:
  struct Shared;

  // The ids of the wallet rows not marked deleted, in row order.
  static std::vector<std::string> liveWallets(db::Database& walletDb);
  // Whether the wallet has a coin row of the transaction, spent or not.
  static bool holds(db::Database& walletDb, const std::string& walletId, const std::string& txid);
  // Re-imports the wallet's later transactions that spend outputs of
  // `txids`; answers how many of those outputs became marked spent.
  static Future<std::int64_t> repairSpends(std::shared_ptr<Shared> shared, std::string walletId,
                                           std::set<std::string> txids);
  // Records the offline sends' derivations in each wallet; answers how many
  // payments the wallets report as taken back.
  static Future<std::int64_t> restorePayerKeys(std::shared_ptr<Shared> shared, std::vector<std::string> walletIds);
  // Imports the lock transactions of the network again; answers the report
  // with the lock counts added.
  static Future<RecoveryReport> restoreLocks(std::shared_ptr<Shared> shared, std::string network,
                                             RecoveryReport report);

  std::shared_ptr<Shared> shared_;
};

}  // namespace qm::app
