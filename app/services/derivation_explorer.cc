/*
 * Tries one derivation path on a key: it derives the path's account key, runs address discovery
 * from its public key and adds up the addresses and transactions found. A standard exception while
 * deriving, or any failure while scanning, comes back in the result's `error` and is not thrown,
 * so a caller has to look there before trusting the counts.
 */
#include "app/services/derivation_explorer.h"

#include <utility>

#include "app/models/error_classifier.h"
#include "app/services/import_key_derivation.h"
#include "platform/log/errors.h"
#include "wallet/chain/address_discovery_service.h"

namespace qm::app {

std::vector<DerivationPathCandidate> DerivationPathCandidate::knownCandidates() {
  // Below "m" the steps are purpose, coin type and account, all hardened. The last entry differs
  // from the second only in its account, 1 in place of 0.
  return {{KnownPath::master, "m"},
          {KnownPath::bip44Bsv, "m/44'/236'/0'"},
          {KnownPath::bip44Btc, "m/44'/0'/0'"},
          {KnownPath::bip44Bch, "m/44'/145'/0'"},
          {KnownPath::bip44BsvAccount1, "m/44'/236'/1'"}};
}

bsv::ExtendedPrivateKey DerivationExplorer::rootFor(const bsv::ExtendedPrivateKey& key, std::string_view path) {
  return ImportKeyDerivation::walk(key, path);
}

Future<DerivationPathScan> DerivationExplorer::scan(
    DerivationPathCandidate candidate, std::shared_ptr<wallet::BlockchainDataSource> explorer,
    std::int64_t gapLimit, ExplorableKey key, std::string network,
    std::function<void(std::int64_t nextIndex, std::int64_t used)> onProgress, std::function<bool()> isStopped) {
  DerivationPathScan result;
  result.candidate = candidate;
  // The requested limit replaces this only after the discovery has finished and been counted.
  result.gapLimit = kFailedScanGapLimit;
  std::optional<bsv::ExtendedPrivateKey> root;
  try {
    root = rootFor(key.key, candidate.path);
    result.accountXpriv = ImportKeyDerivation::xprivText(*root);
    result.firstAddress = ImportKeyDerivation::firstReceiveAddress(result.accountXpriv, network);
    // Compares the serialised keys, so a path counts as current when it leads to exactly the
    // wallet's key.
    result.isCurrent = result.accountXpriv == key.walletKey;
  } catch (const std::exception& e) {
    // A fresh result, so that an account key or address filled in before the throw is not returned
    // with the error.
    DerivationPathScan failed;
    failed.candidate = candidate;
    failed.gapLimit = kFailedScanGapLimit;
    failed.error = AppError(ErrorCode::derivationPathInvalid, {},
                            "Cannot derive " + candidate.path + ": " + errorText(e));
    co_return failed;
  }

  std::exception_ptr failure;
  try {
    wallet::AddressDiscoveryService discovery(explorer);
    wallet::AddressDiscoveryService::Progress progress;
    if (onProgress) {
      // The discovery reports a third number, which is dropped here. Without `onProgress` the
      // callback stays empty.
      progress = [onProgress](std::int64_t nextIndex, std::int64_t used, std::int64_t) { onProgress(nextIndex, used); };
    }
    auto found = co_await discovery.discoverAddresses(gapLimit, root->publicKey(), network, std::move(progress),
                                                      std::move(isStopped));
    std::int64_t onTheWay = 0;
    for (const auto& address : found.addresses) {
      // Summed over the addresses: a total of 3 and two addresses with one unmined transaction
      // each give 5.
      onTheWay += static_cast<std::int64_t>(address.unminedTxids.size());
      switch (address.chain) {
        case wallet::AddressChain::receive:
          ++result.usedReceive;
          break;
        case wallet::AddressChain::change:
          ++result.usedChange;
          break;
        case wallet::AddressChain::delegated:
          ++result.usedDelegated;
          break;
      }
    }
    // A payment on its way is one of the path's transactions to the person
    // choosing it.
    result.transactions = found.totalTransactions + onTheWay;
    result.gapLimit = gapLimit;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Clears counts a failure may have left half done. The account key, first address and
    // `isCurrent` stay, since the derivation itself succeeded.
    result.usedReceive = result.usedChange = result.usedDelegated = result.transactions = 0;
    result.gapLimit = kFailedScanGapLimit;
    // The code of what failed (the explorer not reached, too slow, or
    // answering with an error) is read from the failure itself: the text
    // it leaves behind cannot tell a slow explorer from one not reached.
    result.error = AppError(ErrorClassifier::codeOf(failure), {}, "Scan failed: " + errorText(failure));
  }
  co_return result;
}

}  // namespace qm::app
