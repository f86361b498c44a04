/*
 * Decides whether a coin of a wallet state can fund a payment, and explains why when none can.
 * isSpendable joins the status check with separate tests for plugin, watch-only, lone-unlock and
 * deferred coins. noneSelectableReason runs the same tests one after another over the available
 * and reserved coins, and words its answer from the test that removes the last of them. A
 * condition added to one needs its step in the other, or the reason stops matching the choice.
 */
#include "wallet/model/wallet_balances.h"

#include <vector>

#include "platform/bitcoin/chain_rules.h"
#include "wallet/model/output_ownership.h"

namespace qm::wallet {

namespace {

bsv::Network networkOf(const WalletState& state) { return bsv::NetworkName::toAddressNetwork(state.networkType()); }

AddressPredicate ownsIn(const WalletState& state) {
  // The state is captured by reference, so the predicate must not be kept beyond the state's life.
  return [&state](const std::string& address) { return state.addresses().containsKey(address); };
}

}  // namespace

bool WalletBalances::isPluginManaged(const BitcoinUtxo& utxo) {
  if (!utxo.pluginMetadata || !utxo.pluginMetadata->isMap()) return false;
  const Value* id = utxo.pluginMetadata->get("pluginId");
  // A null id counts as unmanaged, as does metadata that is not a map.
  return id != nullptr && !id->isNull();
}

bool WalletBalances::isWatchOnly(const WalletState& state, const BitcoinUtxo& utxo) {
  if (state.walletType() == WalletType::xpub) return true;
  if (state.watchAddresses().isEmpty()) return false;
  const auto watches = [&state](const std::string& address) { return state.watchAddresses().containsKey(address); };
  return isWatchOnlyOutput(utxo.address, ownsIn(state), watches, networkOf(state), utxo.scriptPubKey);
}

bool WalletBalances::cannotSpendAlone(const WalletState& state, const BitcoinUtxo& utxo) {
  return !unlocksAlone(ownsIn(state), networkOf(state), utxo.scriptPubKey);
}

bool WalletBalances::isDeferredHeld(const WalletState& state, const BitcoinUtxo& utxo) {
  // A key in this set counts whatever the coin's status, so an available coin can still be held.
  if (state.legacyDeferredHeldKeys().contains(utxo.key())) return true;
  return utxo.status == UTXOStatus::reserved && utxo.reservationReason == kDeferredSpendReason;
}

bool WalletBalances::isSpendable(const WalletState& state, const BitcoinUtxo& utxo) {
  return utxo.status == UTXOStatus::available && !isPluginManaged(utxo) && !isWatchOnly(state, utxo) &&
         !cannotSpendAlone(state, utxo) && !isDeferredHeld(state, utxo);
}

std::string WalletBalances::noneSelectableReason(const WalletState& state) {
  const std::string base = "No available UTXOs for funding";
  // Copies: the map hands a coin out for the length of the call only.
  std::vector<BitcoinUtxo> unspent;
  state.utxos().forEachWhere(
      [](const auto& stored) {
        return stored.status() == UTXOStatus::available || stored.status() == UTXOStatus::reserved;
      },
      [&unspent](const std::string&, const BitcoinUtxo& utxo) { unspent.push_back(utxo); });
  std::vector<const BitcoinUtxo*> coins;
  coins.reserve(unspent.size());
  // The pointers aim into unspent, which must not grow from here on.
  for (const BitcoinUtxo& coin : unspent) coins.push_back(&coin);
  if (coins.empty()) return base;

  // Keeps the coins that pass; true when none is left.
  const auto narrow = [&coins](auto&& keep) {
    std::vector<const BitcoinUtxo*> kept;
    for (const BitcoinUtxo* coin : coins) {
      if (keep(*coin)) kept.push_back(coin);
    }
    coins = std::move(kept);
    return coins.empty();
  };
  auto n = [&coins] { return std::to_string(coins.size()); };

  // Taken before narrowing, since coins is already empty when the message is built. It covers only
  // what earlier steps left: with two plugin-managed coins and one reserved for a payment, the
  // reserved step reports 1, not 3.
  std::string count = n();
  if (narrow([](const BitcoinUtxo& u) { return !isPluginManaged(u); })) {
    return base + ": the " + count +
           " unspent UTXO(s) are plugin-managed outputs (a token, a funding earmark) their plugin spends, not "
           "ordinary funds";
  }
  count = n();
  if (narrow([&state](const BitcoinUtxo& u) { return !isWatchOnly(state, u); })) {
    if (state.walletType() == WalletType::xpub) {
      return base + ": the wallet is watch-only (xpub) and holds no key for its " + count + " unspent UTXO(s)";
    }
    return base + ": the " + count + " unspent UTXO(s) are at watch addresses, watch-only funds the wallet holds no key for";
  }
  count = n();
  // Must come before the reserved step, which would also catch coins reserved with
  // kDeferredSpendReason and report them as a payment in flight.
  if (narrow([&state](const BitcoinUtxo& u) { return !isDeferredHeld(state, u); })) {
    return base + ": the " + count +
           " unspent UTXO(s) are inputs of a deferred payment, held until it settles or is reclaimed";
  }
  count = n();
  if (narrow([](const BitcoinUtxo& u) { return u.status != UTXOStatus::reserved; })) {
    return base + ": the " + count +
           " unspent UTXO(s) are reserved for a payment in flight, until it is recorded or the reservation expires";
  }
  count = n();
  if (narrow([&state](const BitcoinUtxo& u) { return !cannotSpendAlone(state, u); })) {
    return base + ": the " + count +
           " spendable UTXO(s) are outputs the wallet cannot unlock on its own, such as a multisig output another "
           "party must also sign or a P2PK output locked to a key the wallet does not hold";
  }
  // Reached when at least one coin passed all the tests above, so none of their reasons applies.
  return base;
}

}  // namespace qm::wallet
