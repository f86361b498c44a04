#pragma once

// `DerivationExplorer`: scans one candidate account path below a wallet's
// key for address history through the block explorer, so that the user
// sees under which path an imported phrase really holds coins. A candidate
// path is always taken relative to the explored key: for an account-level
// key "m" is that key itself.
//
// A scan never fails: a path that cannot be derived, and any failure of the
// address discovery, become the scan's `error` (an AppError) with zero
// counts and the gap limit 20. The keys stay out of every error text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_error.h"
#include "platform/async/future.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/crypto/secret.h"
#include "wallet/model/enum.h"

namespace qm::wallet {
class BlockchainDataSource;
}

namespace qm::app {

QM_ENUM(KnownPath, master, bip44Bsv, bip44Btc, bip44Bch, bip44BsvAccount1)

struct DerivationPathCandidate {
  // None for a path the user typed.
  std::optional<KnownPath> known;
  std::string path;

  // The known candidates, in the order offered for a master key.
  static std::vector<DerivationPathCandidate> knownCandidates();
  bool operator==(const DerivationPathCandidate&) const = default;
};

// The key whose paths are explored.
struct ExplorableKey {
  bsv::ExtendedPrivateKey key;
  // A master key (depth 0).
  bool isMaster = false;
  // The wallet's own extended private key text: the scan of the path that
  // gives it is the wallet's current one.
  crypto::SecretBytes walletKey;
  std::optional<crypto::SecretBytes> mnemonic;
  std::optional<crypto::SecretBytes> passphrase;

  int depth() const { return key.depth(); }
};

struct DerivationPathScan {
  DerivationPathCandidate candidate;
  // The extended private key at the path; empty when it could not be derived.
  crypto::SecretBytes accountXpriv;
  // The address at m/0/0 below it; empty when it could not be derived.
  std::string firstAddress;
  std::int64_t usedReceive = 0;
  std::int64_t usedChange = 0;
  std::int64_t usedDelegated = 0;
  std::int64_t transactions = 0;
  std::int64_t gapLimit = 20;
  bool isCurrent = false;
  std::optional<AppError> error;

  bool hasHistory() const { return usedReceive + usedChange + usedDelegated > 0; }
};

class DerivationExplorer {
 public:
  DerivationExplorer() = delete;

  static constexpr std::int64_t kFailedScanGapLimit = 20;

  // The key at the path below `key`; the key itself for "m" or an empty path.
  static bsv::ExtendedPrivateKey rootFor(const bsv::ExtendedPrivateKey& key, std::string_view path);

  // Derives the candidate's key, then runs the gap-limit address discovery
  // over its public key through `explorer` and counts the used addresses of
  // each chain. `onProgress` gets the discovery's next index and used count
  // after every address; `isStopped` goes to the discovery as it is.
  static Future<DerivationPathScan> scan(DerivationPathCandidate candidate,
                                         std::shared_ptr<wallet::BlockchainDataSource> explorer,
                                         std::int64_t gapLimit, ExplorableKey key, std::string network,
                                         std::function<void(std::int64_t nextIndex, std::int64_t used)> onProgress,
                                         std::function<bool()> isStopped);
};

}  // namespace qm::app
