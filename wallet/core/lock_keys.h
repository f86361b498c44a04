#pragma once

// The wallet state's record of lock keys: "lock_keys", a map from lock-key
// address to true. A lock key is a single private key outside the HD tree
// that controls coins at its address; the key itself lives only in the
// secure store (WalletKeys.addLockKey / lockKey), and only its address
// enters the journal and the state.

#include <set>
#include <string>

#include "platform/value/freeze.h"
#include "wallet/core/wallet_events.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class LockKeys {
 public:
  LockKeys() = delete;

  static constexpr const char* kLabel = "Lock key";

  // The text keys of "lock_keys"; empty when the record is absent or no map.
  static std::set<std::string> lockKeyAddresses(const FrozenMap& metadata);
  // The address joins the wallet's addresses as "Lock key" and "lock_keys"
  // (started afresh when it holds no map). Leaves the builder's version and
  // last-modified time as they were.
  static void applyLockKeyAdded(WalletStateBuilder& builder, const LockKeyAddedEvent& event);
};

}  // namespace qm::wallet
