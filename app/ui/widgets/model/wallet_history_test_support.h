#pragma once

// For tests and scenes of the places that show a wallet's balance: what is
// known of each wallet's history, set by hand, each change told as the
// wallet facade tells it (the wallet's id on a broadcast stream, delivered
// on the loop). A wallet not named is checked.

#include <map>
#include <optional>
#include <string>

#include "app/ui/widgets/model/wallet_history.h"
#include "app/ui/widgets/model/wallet_history_follow.h"
#include "platform/async/broadcast.h"
#include "platform/log/datetime.h"

namespace qm::ui::testing {

class ScriptedHistories {
 public:
  // The state of each wallet named, read at each call.
  WalletHistoryReader reader() {
    return [this](const std::string& walletId) {
      auto it = states_.find(walletId);
      return it == states_.end() ? WalletHistoryState() : it->second;
    };
  }
  WalletHistoryChanges changes() {
    return [this]() -> std::optional<BroadcastStream<std::string>> { return told_.stream(); };
  }

  // Sets the state without telling anyone (as before a screen opens).
  void put(const std::string& walletId, WalletHistoryState state) { states_[walletId] = std::move(state); }
  // Sets the state and tells the change.
  void set(const std::string& walletId, WalletHistoryState state) {
    put(walletId, std::move(state));
    told_.add(walletId);
  }
  // Owed under an answering network, waiting out a failed lookup's back-off
  // until `nextTryAt`.
  static WalletHistoryState backingOff(DateTime nextTryAt) {
    WalletHistoryState state(WalletHistory::owed);
    state.nextTryAt = nextTryAt;
    return state;
  }

 private:
  std::map<std::string, WalletHistoryState> states_;
  StreamController<std::string> told_;
};

}  // namespace qm::ui::testing
