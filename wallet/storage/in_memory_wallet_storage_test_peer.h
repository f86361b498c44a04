/*
 * Forwards lock requests to the store and audits its transaction indexes. The audit works in two
 * directions: it first walks the rows and looks each one up in every index, then counts the
 * entries of each index and compares the totals with the rows. The lookups find missing or
 * misplaced entries, and the totals find leftover ones that no row accounts for. It only reads the
 * store and collects faults as it goes, so one call can report several.
 */
#pragma once

// Reaches the in-memory store's private parts for its tests: the locks, and
// a check of the transaction indexes against the rows.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "wallet/storage/in_memory_wallet_storage.h"

namespace qm::wallet {

class InMemoryWalletStorageTestPeer {
 public:
  // Both arguments are moved on to the store, so the caller need not keep them, but whatever op
  // captures by reference must live until the returned future completes.
  template <class T>
  static Future<T> withLock(InMemoryWalletStorage& s, std::string walletId, std::function<Future<T>()> op) {
    return s.withLock<T>(std::move(walletId), std::move(op));
  }
  template <class T>
  static Future<T> withGlobalLock(InMemoryWalletStorage& s, std::function<Future<T>()> op) {
    return s.withGlobalLock<T>(std::move(op));
  }

  // Every broken invariant of the transaction indexes, as text; empty when
  // they all hold.
  static std::vector<std::string> transactionIndexFaults(const InMemoryWalletStorage& s) {
    using Pair = InMemoryWalletStorage::Pair;
    std::vector<std::string> faults;
    // Shortens the txid to its first 8 characters, so two that share them look alike in the
    // report.
    auto name = [](const Pair& p) { return p.first + "/" + p.second.substr(0, 8); };
    std::size_t rows = 0, confirmed = 0;
    for (const auto& [walletId, map] : s.transactionsByWallet_) {
      for (const auto& [txid, row] : map.entries()) {
        ++rows;
        Pair pair{walletId, txid};
        auto order = s.storeOrder_.find(pair);
        if (order == s.storeOrder_.end()) faults.push_back(name(pair) + " has no store order");
        auto wallets = s.walletsByTxid_.find(txid);
        if (wallets == s.walletsByTxid_.end() ||
            std::count(wallets->second.begin(), wallets->second.end(), walletId) != 1) {
          faults.push_back(name(pair) + " is not listed once under its txid");
        }
        auto byStatus = s.byUpdate_.find(row.status);
        // The key is computed afresh from the row, so a row that changed without its entry being
        // moved is reported.
        auto key = s.updateKey(pair, row);
        if (byStatus == s.byUpdate_.end() || !byStatus->second.count(key) || byStatus->second.at(key) != pair) {
          faults.push_back(name(pair) + " is not under its status and update key");
        }
        if (row.status == TransactionStatus::confirmed) {
          ++confirmed;
          // A confirmed row with a height belongs in the set for that height, one without in the
          // separate set.
          bool held = row.blockHeight ? s.confirmedByHeight_.count(*row.blockHeight) &&
                                            s.confirmedByHeight_.at(*row.blockHeight).count(pair)
                                      : s.confirmedWithoutHeight_.count(pair) > 0;
          if (!held) faults.push_back(name(pair) + " is missing from the height index");
        }
      }
    }
    // Example: a row changes status but its old entry stays. The row check passes, yet there are 2
    // update entries for 1 row.
    std::size_t updateEntries = 0;
    for (const auto& [status, keys] : s.byUpdate_) {
      // Removing the last entry must also remove its map; the height sets follow the same rule.
      if (keys.empty()) faults.push_back("an empty update map stays");
      updateEntries += keys.size();
    }
    std::size_t heightEntries = s.confirmedWithoutHeight_.size();
    for (const auto& [height, pairs] : s.confirmedByHeight_) {
      if (pairs.empty()) faults.push_back("an empty height set stays at " + std::to_string(height));
      heightEntries += pairs.size();
    }
    std::size_t listed = 0;
    for (const auto& [txid, wallets] : s.walletsByTxid_) listed += wallets.size();
    if (updateEntries != rows) faults.push_back("update entries " + std::to_string(updateEntries) + " for " + std::to_string(rows) + " rows");
    if (heightEntries != confirmed) faults.push_back("height entries " + std::to_string(heightEntries) + " for " + std::to_string(confirmed) + " confirmed rows");
    if (s.storeOrder_.size() != rows) faults.push_back("store orders " + std::to_string(s.storeOrder_.size()) + " for " + std::to_string(rows) + " rows");
    if (listed != rows) faults.push_back("txid listings " + std::to_string(listed) + " for " + std::to_string(rows) + " rows");
    return faults;
  }
};

}  // namespace qm::wallet
