#include "app/services/wallet_list_rule.h"

#include <utility>

namespace qm::app {

namespace {

// Each loop runs on a thread of its own; the rule of one never serves
// another's lists.
std::weak_ptr<WalletListRule>& ruleInForce() {
  thread_local std::weak_ptr<WalletListRule> rule;
  return rule;
}

}  // namespace

std::shared_ptr<WalletListRule> WalletListRule::inForce() { return ruleInForce().lock(); }

void WalletListRule::putInForce(std::shared_ptr<WalletListRule> rule) { ruleInForce() = std::move(rule); }

void WalletListRule::takeOutOfForce(const WalletListRule* rule) {
  if (ruleInForce().lock().get() == rule) ruleInForce().reset();
}

void WalletListRule::leaveOut(const std::string& walletId, bool forLaterBuild) {
  leftOut_.insert(walletId);
  if (forLaterBuild) {
    forLaterBuild_.insert(walletId);
  } else {
    forLaterBuild_.erase(walletId);
  }
}

void WalletListRule::stopLeavingOut(const std::string& walletId) {
  leftOut_.erase(walletId);
  forLaterBuild_.erase(walletId);
}

bool WalletListRule::setWithoutKeys(std::set<std::string> walletIds) {
  if (walletIds == withoutKeys_) return false;
  withoutKeys_ = std::move(walletIds);
  return true;
}

}  // namespace qm::app
