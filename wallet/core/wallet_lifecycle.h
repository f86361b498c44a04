#pragma once

// `WalletLifecycle`: the book of a wallet's own existence. A wallet is not
// created, then created, then possibly deleted, with no way back; a deleted
// wallet keeps its name, metadata and coins. This book makes the events that
// create, delete and reconfigure a wallet and applies them to the state; it
// keeps no state of its own.

#include <optional>
#include <string>
#include <vector>

#include "runtime/event.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

// What the key book computes from a creation's key material.
struct WalletRoot {
  std::string networkName;  // canonical
  std::string rootAddress;
  WalletType walletType = WalletType::hd;
  std::optional<std::string> xpub = std::nullopt;  // for a wallet with an extended key
};

class WalletLifecycle {
 public:
  WalletLifecycle() = delete;

  // StateError "Wallet <id> already exists" for a created state.
  static void requireNotCreated(const WalletState& state, const CreateWalletCommand& command);
  // The command's host metadata may name no reserved key but "network"
  // (ArgumentError under the name "walletMetadata").
  static void requireHostCreationMetadata(const CreateWalletCommand& command);
  // The WalletCreatedEvent: the command's name, the root's address and kind,
  // the host metadata with "network" set to the root's network name.
  static runtime::EventPtr created(const WalletState& state, const CreateWalletCommand& command,
                                   const WalletRoot& root);
  // One WalletDeletedEvent. StateError "Cannot delete wallet <id>: wallet
  // does not exist" or "Wallet <id> is already deleted".
  static std::vector<runtime::EventPtr> delete_(const WalletState& state, const DeleteWalletCommand& command);
  // The text of delete_'s refusal of a wallet whose deletion is journaled
  // already, as the aggregate's failure answer carries it ("Bad state:
  // Wallet <id> is already deleted").
  static std::string alreadyDeletedText(const std::string& walletId);
  // One WalletConfigurationUpdatedEvent with a bare UUID v4 as id. StateError
  // "Cannot update configuration of non-existent wallet"; the new metadata
  // may name no reserved key ("newMetadata", "network" included).
  static std::vector<runtime::EventPtr> updateConfiguration(const WalletState& state,
                                                            const UpdateWalletConfigurationCommand& command);

  // Event application; each also takes the event's version and timestamp.
  static void applyWalletCreated(WalletStateBuilder& b, const WalletCreatedEvent& e);
  static void applyWalletDeleted(WalletStateBuilder& b, const WalletDeletedEvent& e);
  static void applyWalletConfigurationUpdated(WalletStateBuilder& b, const WalletConfigurationUpdatedEvent& e);
};

}  // namespace qm::wallet
