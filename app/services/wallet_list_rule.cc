/*
 * Keeps one weak reference per thread to the rule in force and answers from plain sets of wallet
 * ids. The two held lists are worked out from forLaterBuild_ and namedByUnreadRecord_ when read,
 * so those sets may be filled in either order. Nothing here locks.
 */
#include "app/services/wallet_list_rule.h"

#include <algorithm>
#include <utility>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/device_wallet_secrets.h"
#include "platform/host/secure_storage.h"

namespace qm::app {

namespace {

// Each loop runs on a thread of its own; the rule of one never serves
// another's lists.
std::weak_ptr<WalletListRule>& ruleInForce() {
  thread_local std::weak_ptr<WalletListRule> rule;
  return rule;
}

}  // namespace

// Gives null once the rule's last owner is gone, even without takeOutOfForce.
std::shared_ptr<WalletListRule> WalletListRule::inForce() { return ruleInForce().lock(); }

// The coroutine keeps `wallets` alive itself, but holds `keychain` by reference: it must outlive
// the returned future.
Future<std::set<std::string>> WalletListRule::findWithoutKeys(std::shared_ptr<WalletDirectory> wallets,
                                                              host::SecureStorage& keychain) {
  Future<std::vector<std::string>> listing = wallets->allWalletIdsNewestFirst();
  const std::vector<std::string> walletIds = co_await listing;
  // Names are listed after the ids, so keys stored between the two listings still count.
  Future<std::vector<std::string>> naming = keychain.listKeys("");
  const std::vector<std::string> names = co_await naming;
  const std::set<std::string> held(names.begin(), names.end());
  std::set<std::string> without;
  for (const std::string& walletId : walletIds) {
    const std::vector<std::string> entries = DeviceWalletSecrets::keyEntries(walletId);
    // One entry present is enough: with entries a and b and only b held, the wallet is not
    // reported.
    if (std::none_of(entries.begin(), entries.end(), [&](const std::string& e) { return held.count(e) != 0; })) {
      without.insert(walletId);
    }
  }
  co_return without;
}

void WalletListRule::putInForce(std::shared_ptr<WalletListRule> rule) { ruleInForce() = std::move(rule); }

void WalletListRule::takeOutOfForce(const WalletListRule* rule) {
  if (ruleInForce().lock().get() == rule) ruleInForce().reset();
}

void WalletListRule::leaveOut(const std::string& walletId, bool forLaterBuild) {
  leftOut_.insert(walletId);
  // The latest call decides, which keeps forLaterBuild_ a subset of leftOut_.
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

std::vector<std::string> WalletListRule::heldForLaterBuild() const {
  std::vector<std::string> out;
  for (const std::string& walletId : forLaterBuild_) {
    // With forLaterBuild_ {a, b} and namedByUnreadRecord_ {b, c}, this gives a, heldByUnreadRecord
    // gives b, and c appears in neither.
    if (namedByUnreadRecord_.count(walletId) == 0) out.push_back(walletId);
  }
  return out;
}

std::vector<std::string> WalletListRule::heldByUnreadRecord() const {
  std::vector<std::string> out;
  for (const std::string& walletId : forLaterBuild_) {
    if (namedByUnreadRecord_.count(walletId) != 0) out.push_back(walletId);
  }
  return out;
}

bool WalletListRule::setWithoutKeys(std::set<std::string> walletIds) {
  if (walletIds == withoutKeys_) return false;
  withoutKeys_ = std::move(walletIds);
  return true;
}

}  // namespace qm::app
