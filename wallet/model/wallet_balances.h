#pragma once

// `WalletBalances`: which of a wallet's coins a payment may spend, which the
// wallet only watches, which it cannot unlock by itself and which a deferred
// payment holds, and the sentence that explains why no coin can fund a
// payment. Pure functions of a state and a coin; they never throw.
//
// A coin is plugin-managed when its plugin metadata holds a "pluginId" that
// is not null: its plugin spends it, never an ordinary payment.

#include <string>

#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class WalletBalances {
 public:
  WalletBalances() = delete;

  // The reservation reason of a coin held by a deferred payment.
  static constexpr const char* kDeferredSpendReason = "deferred-spend";

  static bool isPluginManaged(const BitcoinUtxo& utxo);
  // True for every coin of an xpub wallet; false in a wallet that watches no
  // address; otherwise whether the output only pays what the wallet watches.
  static bool isWatchOnly(const WalletState& state, const BitcoinUtxo& utxo);
  // Whether the wallet's own keys do not suffice to unlock the coin.
  static bool cannotSpendAlone(const WalletState& state, const BitcoinUtxo& utxo);
  // Held by a deferred payment: among the legacy held keys, or reserved for
  // "deferred-spend".
  static bool isDeferredHeld(const WalletState& state, const BitcoinUtxo& utxo);
  // Available, not plugin-managed, not watch-only, unlockable alone and not
  // deferred-held.
  static bool isSpendable(const WalletState& state, const BitcoinUtxo& utxo);
  // "No available UTXOs for funding", followed, when a step of the selection
  // leaves no coin, by the reason of the first such step.
  static std::string noneSelectableReason(const WalletState& state);
};

}  // namespace qm::wallet
