#pragma once

// For tests: a wallet list rule put in force for a test's scope, and the ways
// the rule keeps a wallet from being paid into, each with how to lift it and
// the reason WalletQueryService::whyNotPaidInto gives for it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/services/wallet_list_rule.h"

namespace qm::app::testing {

// A fresh rule in force from its making, taken out of force however the
// test leaves (another rule put in force since stays).
class RuleInForce {
 public:
  RuleInForce() : rule_(std::make_shared<WalletListRule>()) { WalletListRule::putInForce(rule_); }
  ~RuleInForce() { WalletListRule::takeOutOfForce(rule_.get()); }
  RuleInForce(const RuleInForce&) = delete;
  RuleInForce& operator=(const RuleInForce&) = delete;

  WalletListRule& operator*() const { return *rule_; }
  WalletListRule* operator->() const { return rule_.get(); }

 private:
  std::shared_ptr<WalletListRule> rule_;
};

// One way the rule keeps a wallet from being paid into.
struct NotPaidInto {
  const char* name;
  std::function<void(WalletListRule&)> apply;
  std::function<void(WalletListRule&)> lift;
  // WalletQueryService::whyNotPaidInto's answer while it applies.
  std::string why;
};

// None of the wallet's keys on this device; the wallet being deleted; the
// lists held (the hold's text "locked").
inline std::vector<NotPaidInto> waysNotPaidInto(const std::string& walletId) {
  return {
      {"none of its keys on this device", [walletId](WalletListRule& r) { r.setWithoutKeys({walletId}); },
       [](WalletListRule& r) { r.setWithoutKeys({}); }, "wallet " + walletId + " has none of its keys on this device"},
      {"being deleted", [walletId](WalletListRule& r) { r.leaveOut(walletId, false); },
       [walletId](WalletListRule& r) { r.stopLeavingOut(walletId); }, "wallet " + walletId + " is being deleted"},
      {"the lists held", [](WalletListRule& r) { r.hold(WalletListRule::Hold{ErrorCode::keychainLocked, "locked"}); },
       [](WalletListRule& r) { r.stopHolding(); }, "wallet " + walletId + " cannot be read now: locked"},
  };
}

}  // namespace qm::app::testing
