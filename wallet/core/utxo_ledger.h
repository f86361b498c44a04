#pragma once

// `UtxoLedger`: the wallet aggregate's book of coins. It decides which
// received outputs become coins of the wallet (an output the wallet could not
// unlock alone, or that pays a key it neither holds nor watches, is refused),
// when a coin may be spent and by whom, and when a pending coin becomes
// spendable; and it applies the coin events to the state.
//
// The book holds no data. Command operations take the state and return the
// events to journal (none: nothing is journaled), each with the command's
// wallet id, the current time and the state's version + 1; refusals throw
// StateError (ArgumentError for a non-positive amount) before anything is
// journaled. Application never refuses: an event about an unknown coin
// changes only what each operation says.

#include <optional>
#include <string>
#include <vector>

#include "runtime/event.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class MarkUTXOAvailableCommand;
class ReceiveUTXOCommand;
class SpendUTXOCommand;
class UTXOConfirmationUpdatedEvent;
class UTXOMarkedAvailableEvent;
class UTXOReceivedEvent;
class UTXOSpentEvent;

class UtxoLedger {
 public:
  using Events = std::vector<runtime::EventPtr>;

  UtxoLedger() = delete;

  // One UTXOReceivedEvent, or nothing (logged at INFO) for a coin the wallet
  // holds already. Refusals: a wallet not created, an amount below 1, a bare
  // multisig the wallet cannot spend alone, a P2PK or HODLocker output to a
  // key the wallet neither holds nor watches.
  static Events receive(const WalletState& state, const ReceiveUTXOCommand& command);
  // One UTXOSpentEvent; nothing when the same transaction spent it already.
  // Refusals: a wallet not created, an unknown coin, a double spend, and a
  // spend the coin's status or holder does not allow unless it is proven by
  // a block height.
  static Events spend(const WalletState& state, const SpendUTXOCommand& command);
  // One UTXOMarkedAvailableEvent for a pending or voided coin, or a reserved
  // one that was pending before; nothing for any other coin.
  static Events markAvailable(const WalletState& state, const MarkUTXOAvailableCommand& command);

  // Whether the transaction `txid` may spend the coin: an available coin, a
  // coin reserved by nobody or by txid; a coin reserved by another or pending
  // only when the outgoing record of txid spends it.
  static bool spendableBy(const WalletState& state, const BitcoinUtxo& coin, const std::string& txid);
  // The spendable coins (WalletBalances::isSpendable), in the coin map's order.
  static std::vector<BitcoinUtxo> available(const WalletState& state);

  // The ownership checks of `receive`; each passes or throws StateError.
  static void rejectMultisigNotSpendableAlone(const WalletState& state, const std::string& scriptHex,
                                              const std::string& key);
  static void rejectP2pkNotOurs(const WalletState& state, const std::string& scriptHex, const std::string& key);
  // The lock of an own HODLocker output, or none for another script.
  static std::optional<HodlockerLock> requireHodlockerOurs(const WalletState& state, const std::string& scriptHex,
                                                           const std::string& key);

  static void applyReceived(WalletStateBuilder& b, const UTXOReceivedEvent& e);
  static void applySpent(WalletStateBuilder& b, const UTXOSpentEvent& e);
  static void applyMarkedAvailable(WalletStateBuilder& b, const UTXOMarkedAvailableEvent& e);
  static void applyConfirmationUpdated(WalletStateBuilder& b, const UTXOConfirmationUpdatedEvent& e);
};

}  // namespace qm::wallet
