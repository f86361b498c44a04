#pragma once

// `WalletPolicyService`: reads and writes the owner's policy of each wallet
// (`WalletPolicy`, one row per wallet in the configuration database) and
// tells listeners when any policy changed. It holds nothing but the open
// database: callers make one whenever they need it.
//
// `changes` is one counter for the whole process, raised by one after every
// save and every removal whose write transaction committed; a write that
// fails reaches the caller and leaves the counter as it was, so a listener
// never re-reads for a change that did not happen. It lives on the
// user-interface loop, like every operation here.
//
// Two callers that change different fields of one policy at once each read,
// change and save the whole record: the later save wins.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/wallet_policy.h"
#include "platform/async/future.h"

namespace qm::db {
class Database;
}

namespace qm::app {

class DbService;

class WalletPolicyService {
 public:
  // Over an open configuration database. ArgumentError for a null database.
  explicit WalletPolicyService(std::shared_ptr<db::Database> configDb);
  // Over the service's configuration database; its "not initialized" error
  // when none is open.
  static WalletPolicyService fromDbService(const DbService& dbService);

  // The wallet's policy, or none.
  Future<std::optional<WalletPolicy>> policyFor(std::string walletId) const;
  // `everyday` without a policy.
  Future<WalletKind> kindOf(std::string walletId) const;
  // `automatic` without a policy.
  Future<ReceiveSplit> receiveSplitOf(std::string walletId) const;
  // The wallet ids of every policy whose stored kind is "agent".
  Future<std::vector<std::string>> walletsOfKind() const;

  // Changes one field of the wallet's policy (a new one with the defaults
  // when it has none) and saves it; returns the saved policy.
  Future<WalletPolicy> setKind(std::string walletId, WalletKind kind) const;
  Future<WalletPolicy> setReceiveSplit(std::string walletId, ReceiveSplit split) const;
  // Stamps `updatedAt` with now, stores the policy in one write transaction
  // (replacing the wallet's row) and raises `changes`; returns it with its
  // row id. A failed write (an empty wallet id among them) raises nothing.
  Future<WalletPolicy> save(WalletPolicy policy) const;
  // Deletes every policy row of the wallet in one write transaction and
  // raises `changes`, also when there was none.
  Future<void> forget(std::string walletId) const;

  // The process-wide change counter, 0 at start.
  static std::uint64_t changes();
  // Listeners run after each raise of `changes`; the id removes one.
  static std::uint64_t addChangesListener(std::function<void()> listener);
  static void removeChangesListener(std::uint64_t id);

 private:
  static void raiseChanges();
  Future<WalletPolicy> changeField(std::string walletId, std::function<void(WalletPolicy&)> change) const;

  std::shared_ptr<db::Database> db_;
};

}  // namespace qm::app
