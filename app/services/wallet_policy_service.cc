#include "app/services/wallet_policy_service.h"

#include <utility>

#include "app/models/db_service.h"
#include "platform/async/event_loop.h"
#include "platform/async/listener_list.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

struct PolicyChangesState {
  std::uint64_t changes = 0;
  ListenerList listeners;
};

PolicyChangesState& policyChangesState() {
  static PolicyChangesState state;
  return state;
}

}  // namespace

WalletPolicyService::WalletPolicyService(std::shared_ptr<db::Database> configDb) : db_(std::move(configDb)) {
  if (!db_) throw ArgumentError("configDb", "must be an open configuration database", std::nullopt);
}

WalletPolicyService WalletPolicyService::fromDbService(const DbService& dbService) {
  return WalletPolicyService(dbService.configDb());
}

Future<std::optional<WalletPolicy>> WalletPolicyService::policyFor(std::string walletId) const {
  auto db = db_;
  co_return walletPolicys(*db).findFirst(WalletPolicy::whereWalletIdEqualTo(*db, walletId));
}

Future<WalletKind> WalletPolicyService::kindOf(std::string walletId) const {
  auto policy = co_await policyFor(std::move(walletId));
  co_return policy ? policy->walletKind() : WalletKind::everyday;
}

Future<ReceiveSplit> WalletPolicyService::receiveSplitOf(std::string walletId) const {
  auto policy = co_await policyFor(std::move(walletId));
  co_return policy ? policy->receiveSplitSetting() : ReceiveSplit::automatic;
}

Future<std::vector<std::string>> WalletPolicyService::walletsOfKind() const {
  auto db = db_;
  auto policies = walletPolicys(*db);
  auto query = policies.query();
  query.filter(WalletPolicy::kindEqualTo(std::string(wallet::enumName(WalletKind::agent))));
  std::vector<std::string> ids;
  for (const auto& policy : policies.findAll(query)) ids.push_back(policy.walletId);
  co_return ids;
}

Future<WalletPolicy> WalletPolicyService::changeField(std::string walletId,
                                                      std::function<void(WalletPolicy&)> change) const {
  auto existing = co_await policyFor(walletId);
  WalletPolicy policy;
  if (existing) {
    policy = std::move(*existing);
  } else {
    policy.walletId = walletId;
  }
  change(policy);
  co_return co_await save(std::move(policy));
}

Future<WalletPolicy> WalletPolicyService::setKind(std::string walletId, WalletKind kind) const {
  std::function<void(WalletPolicy&)> change = [kind](WalletPolicy& p) { p.kind = std::string(wallet::enumName(kind)); };
  return changeField(std::move(walletId), std::move(change));
}

Future<WalletPolicy> WalletPolicyService::setReceiveSplit(std::string walletId, ReceiveSplit split) const {
  std::function<void(WalletPolicy&)> change = [split](WalletPolicy& p) {
    p.receiveSplit = std::string(wallet::enumName(split));
  };
  return changeField(std::move(walletId), std::move(change));
}

Future<WalletPolicy> WalletPolicyService::save(WalletPolicy policy) const {
  auto db = db_;
  policy.updatedAt = loopNow().toLocal();
  auto stored = std::make_shared<WalletPolicy>(std::move(policy));
  auto write = [db, stored]() -> Future<void> {
    walletPolicys(*db).put(*stored);
    co_return;
  };
  co_await db->writeTxn(std::move(write));
  raiseChanges();
  co_return *stored;
}

Future<void> WalletPolicyService::forget(std::string walletId) const {
  auto db = db_;
  auto write = [db, walletId]() -> Future<void> {
    WalletPolicy::whereWalletIdEqualTo(*db, walletId).deleteAll();
    co_return;
  };
  co_await db->writeTxn(std::move(write));
  raiseChanges();
}

std::uint64_t WalletPolicyService::changes() { return policyChangesState().changes; }

std::uint64_t WalletPolicyService::addChangesListener(std::function<void()> listener) {
  return policyChangesState().listeners.add(std::move(listener));
}

void WalletPolicyService::removeChangesListener(std::uint64_t id) { policyChangesState().listeners.remove(id); }

void WalletPolicyService::raiseChanges() {
  auto& state = policyChangesState();
  ++state.changes;
  state.listeners.notify();
}

}  // namespace qm::app
