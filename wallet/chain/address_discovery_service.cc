/*
 * Walks the chains below an account key, asking the data source about one address after another.
 * Control passes from discoverAddresses to discover, which awaits scanAddressChain for each chain
 * in turn, which awaits lookUp for each index; the answer's used() decides whether the run of
 * unused addresses restarts. The scans share only the data source and the callbacks. A failed
 * lookup is thrown up through every await, so the results gathered until then are dropped, whereas
 * cancellation returns them. unminedSearchOf depends on lookUp asking for outputs only when the
 * history is empty.
 */
#include "wallet/chain/address_discovery_service.h"

#include <algorithm>
#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/log/logger.h"
#include "wallet/core/data_source_exception.h"
#include "wallet/model/bip32.h"

namespace qm::wallet {

namespace address_discovery_detail {

Logger& logger() { return Logger::get("AddressDiscoveryService"); }

using Progress = AddressDiscoveryService::Progress;
using Cancelled = std::function<bool()>;

// A DataSourceException passes unchanged; any other error is wrapped.
std::exception_ptr lookupFailed(const std::string& address, std::exception_ptr error) {
  // An exception_ptr reveals its type only by being rethrown, so `error` must not be null.
  // Returning the same pointer keeps the original exception and its details.
  try {
    std::rethrow_exception(error);
  } catch (const DataSourceException&) {
    return error;
  } catch (...) {
  }
  return std::make_exception_ptr(
      DataSourceException("Could not check the history of " + address, {.address = address, .cause = error}));
}

// The unmined payments among an address's outputs into `found`: every
// transaction behind an unmined output, spent onward or not, and those of
// them with no output left unspent.
void takeUnminedPayments(const std::vector<UtxoInfo>& outputs, DiscoveredAddress& found) {
  // Example: A has one output, spent, and B has one spent and one unspent. If this call yields
  // {B}, unminedTxids becomes {A, B} and spentOnwardTxids {A}.
  std::vector<std::string> unspent = unminedPaymentTxids(outputs);
  for (const UtxoInfo& output : outputs) {
    if (!output.unmined()) continue;
    // A payment with two outputs to the address shows up twice in `outputs`; its txid is kept
    // once, in order of first appearance.
    if (std::find(found.unminedTxids.begin(), found.unminedTxids.end(), output.txid) == found.unminedTxids.end()) {
      found.unminedTxids.push_back(output.txid);
    }
  }
  for (const std::string& txid : found.unminedTxids) {
    if (std::find(unspent.begin(), unspent.end(), txid) == unspent.end()) found.spentOnwardTxids.push_back(txid);
  }
}

Future<DiscoveredAddress> lookUp(std::shared_ptr<BlockchainDataSource> source, std::string address,
                                 std::int64_t index, AddressChain chain) {
  // `address` is copied, not moved, because the requests and the failure message below still need
  // it.
  DiscoveredAddress found{address, index, chain, 0, {}, {}, {}};
  std::exception_ptr failure;
  try {
    auto reading = source->getTransactionHistory(address);
    const std::vector<TransactionInfo> entries = co_await reading;
    // The count includes entries with an empty txid, which the loop below skips, so txids may be
    // shorter than transactionCount.
    found.transactionCount = static_cast<std::int64_t>(entries.size());
    for (const TransactionInfo& entry : entries) {
      if (!entry.txid.empty()) found.txids.push_back(entry.txid);
    }
    if (entries.empty()) {
      auto asking = source->getUtxos(address);
      const std::vector<UtxoInfo> outputs = co_await asking;
      takeUnminedPayments(outputs, found);
    }
  } catch (const std::exception& e) {
    logger().warning("      ❌ Error checking address " + address + ": " + errorText(e));
    // current_exception() has to be taken inside the handler; once the handler ends, it no longer
    // refers to this error.
    failure = lookupFailed(address, std::current_exception());
  }
  if (failure) std::rethrow_exception(failure);
  co_return found;
}

struct ChainScan {
  std::vector<DiscoveredAddress> used;
  std::vector<DiscoveredAddress> unused;
};

// Example with gapLimit 5 and only index 3 used: indexes 0 to 2 raise the gap to 3, index 3 resets
// it to 0, 4 to 8 raise it to 5, and the loop ends after nine addresses. A limit of zero or less
// checks nothing.
Future<ChainScan> scanAddressChain(std::shared_ptr<BlockchainDataSource> source, std::int64_t gapLimit,
                                   bsv::ExtendedPublicKey accountKey, bsv::Network network, AddressChain chain,
                                   Progress onProgress, Cancelled isCancelled) {
  const std::string chainName(enumName(chain));
  const std::int64_t chainIndex = addressChainNumber(chain);
  const bsv::ExtendedPublicKey chainKey = Bip32::derivePublicChild(accountKey, chainIndex);
  logger().info("   → Scanning " + chainName + " address chain...");
  ChainScan scan;
  std::int64_t index = 0;
  std::int64_t gap = 0;
  std::int64_t history = 0;
  while (gap < gapLimit) {
    // Asked before the key is derived, so a cancelled index costs no request. The break ends this
    // chain only; the next chain asks again, so the callback must keep answering true to stop the
    // whole discovery.
    if (isCancelled && isCancelled()) {
      logger().info("   ⏹ Address scan stopped early at index " + std::to_string(index) + " (cancelled)");
      break;
    }
    const bsv::ExtendedPublicKey child = Bip32::derivePublicChild(chainKey, index);
    const std::string address = bsv::Address::fromPublicKey(child.publicKey(), network, true).toString();
    // Logs the first three indexes and everything after the first used address, which keeps long
    // unused runs short in the log.
    if (index <= 2 || !scan.used.empty()) {
      logger().info("      Checking " + chainName + " address m/" + std::to_string(chainIndex) + "/" +
                    std::to_string(index) + ": " + address);
    }
    auto looking = lookUp(source, address, index, chain);
    DiscoveredAddress found = co_await looking;
    if (found.used()) {
      logger().info("      ✅ Found used address at index " + std::to_string(index) + " with " +
                    std::to_string(found.transactionCount) + " transaction(s)" +
                    unminedOnTheWayText(found.unminedTxids.size(), " and "));
      history += found.transactionCount;
      // `found` is moved from here, so the log line and the history sum must read it first.
      scan.used.push_back(std::move(found));
      gap = 0;
    } else {
      scan.unused.push_back(std::move(found));
      ++gap;
      if (index <= 2) {
        logger().info("      ⚪ Address unused, gap count: " + std::to_string(gap) + "/" + std::to_string(gapLimit));
      }
    }
    // Raised before the report, so that checking index 0 reports 1 as the next index.
    ++index;
    if (onProgress) onProgress(index, static_cast<std::int64_t>(scan.used.size()), history);
  }
  logger().fine("Finished scanning " + chainName + " chain: " + std::to_string(scan.used.size()) +
                " used addresses found");
  co_return scan;
}

Future<AddressDiscoveryResult> discover(std::shared_ptr<BlockchainDataSource> source, std::int64_t gapLimit,
                                        bsv::ExtendedPublicKey accountKey, std::string networkName,
                                        Progress onProgress, Cancelled isCancelled) {
  logger().info("🔍 Starting address discovery with gap limit " + std::to_string(gapLimit) +
                " on network: " + networkName);
  const bsv::Network network = bsv::NetworkName::toAddressNetwork(networkName);
  logger().info(std::string("   Network type resolved to: ") +
                (bsv::NetworkName::isMainnet(networkName) ? "MAINNET" : "TESTNET"));
  AddressDiscoveryResult result;
  for (AddressChain chain : {AddressChain::receive, AddressChain::change, AddressChain::delegated}) {
    logger().fine("Scanning " + std::string(enumName(chain)) + " addresses...");
    // Each chain gets its own copies of the callbacks. State that has to last across chains must
    // therefore be held by reference or pointer, not inside the callable.
    auto scanning = scanAddressChain(source, gapLimit, accountKey, network, chain, onProgress, isCancelled);
    ChainScan scan = co_await scanning;
    for (DiscoveredAddress& used : scan.used) {
      result.totalTransactions += used.transactionCount;
      result.addresses.push_back(std::move(used));
    }
    for (DiscoveredAddress& unused : scan.unused) result.unusedAddresses.push_back(std::move(unused));
  }
  logger().info("Discovery complete: " + std::to_string(result.addresses.size()) + " addresses, " +
                std::to_string(result.totalTransactions) + " transactions");
  co_return result;
}

}  // namespace address_discovery_detail

Future<DiscoveredAddress> lookUpAddress(std::shared_ptr<BlockchainDataSource> source, std::string address,
                                        std::int64_t index, AddressChain chain) {
  return address_discovery_detail::lookUp(std::move(source), std::move(address), index, chain);
}

UnminedSearchAddress unminedSearchOf(const DiscoveredAddress& found) {
  // lookUp asks the outputs of an address exactly when its history is empty.
  if (found.transactionCount > 0) return UnminedSearchAddress{.address = found.address};
  std::vector<std::string> toBringIn;
  for (const std::string& txid : found.unminedTxids) {
    if (std::find(found.spentOnwardTxids.begin(), found.spentOnwardTxids.end(), txid) == found.spentOnwardTxids.end()) {
      toBringIn.push_back(txid);
    }
  }
  // The list is set even when empty, which tells the search that the outputs were already asked;
  // the early return above leaves it unset.
  return UnminedSearchAddress{.address = found.address, .unminedTxids = std::move(toBringIn)};
}

AddressDiscoveryService::AddressDiscoveryService(std::shared_ptr<BlockchainDataSource> dataSource)
    : dataSource_(std::move(dataSource)) {}

// The discovery holds its own shared pointer to the data source and never uses `this`, so the
// service object may go away while it runs.
Future<AddressDiscoveryResult> AddressDiscoveryService::discoverAddresses(std::int64_t gapLimit,
                                                                          bsv::ExtendedPublicKey accountKey,
                                                                          std::string networkName, Progress onProgress,
                                                                          std::function<bool()> isCancelled) {
  return address_discovery_detail::discover(dataSource_, gapLimit, std::move(accountKey), std::move(networkName),
                                            std::move(onProgress), std::move(isCancelled));
}

}  // namespace qm::wallet
