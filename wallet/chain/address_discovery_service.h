#pragma once

// `AddressDiscoveryService`: finds the used addresses of an account key. It
// derives the addresses of the receive, change and delegated chains (m/c/i
// below the account key, P2PKH of the compressed key) and looks each up
// (lookUpAddress: its confirmed history, and without one its payments on
// their way), one address at a time, until a run of `gapLimit` unused
// addresses ends the chain. A chain without use therefore costs 2 ×
// `gapLimit` requests, and one whose last used address has index k is read
// up to k + gapLimit.
//
// A failed lookup ends the whole discovery with a DataSourceException (the
// data source's own passes unchanged; any other error becomes "Could not
// check the history of <address>" with it as cause). Cancellation is no
// failure: the result holds what was found before it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/hd_keys.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/chain/unmined_payment_finder.h"
#include "wallet/core/discovered_address.h"

namespace qm::wallet {

struct AddressDiscoveryResult {
  // Every used address, chain by chain in index order.
  std::vector<DiscoveredAddress> addresses;
  // The sum of the used addresses' history lengths (a transaction touching
  // two addresses counts twice).
  std::int64_t totalTransactions = 0;
  // Every checked address without history, chain by chain in index order.
  std::vector<DiscoveredAddress> unusedAddresses;
};

// Looks one address up: its confirmed history and, when it has none, the
// unmined payments on their way to it (its outputs not yet in a block, as
// the explorer's unspent outputs list them, those an unmined transaction
// already spends among them). An address with a confirmed history is used
// already, so its outputs are not asked: a payment still on its way to it is
// found by a later scan, once mined. A failed lookup throws a
// DataSourceException: the data source's own unchanged, any other error as
// "Could not check the history of <address>" with it as cause.
Future<DiscoveredAddress> lookUpAddress(std::shared_ptr<BlockchainDataSource> source, std::string address,
                                        std::int64_t index, AddressChain chain);

// `found` (an answer of lookUpAddress) as an address for the unmined payment
// search: with the txids its lookup read when it asked the outputs, so that
// they are not asked twice, less those spent onward (no coin of them is
// left to bring in); to be asked when it did not.
UnminedSearchAddress unminedSearchOf(const DiscoveredAddress& found);

class AddressDiscoveryService {
 public:
  explicit AddressDiscoveryService(std::shared_ptr<BlockchainDataSource> dataSource);

  // After every checked address: the next index of the chain being
  // scanned, and the used addresses and their history entries found on it
  // so far.
  using Progress = std::function<void(std::int64_t nextIndex, std::int64_t used, std::int64_t history)>;

  // Scans the three chains of `accountKey` on the network's address forms.
  // `onProgress` gets each checked address's report; `isCancelled` is asked
  // before every address. Empty functions are not called.
  Future<AddressDiscoveryResult> discoverAddresses(std::int64_t gapLimit, bsv::ExtendedPublicKey accountKey,
                                                   std::string networkName, Progress onProgress,
                                                   std::function<bool()> isCancelled);

 private:
  std::shared_ptr<BlockchainDataSource> dataSource_;
};

}  // namespace qm::wallet
