/*
 * Checks wallet commands against the current state, turns them into events, and writes those
 * events into a state builder. The command side takes the state as const and throws before it
 * makes an event, so a refused command changes nothing. The apply side decides from the event's
 * own fields and refuses nothing itself, which lets recorded events be replayed. Before created(),
 * a caller runs requireNotCreated() and requireHostCreationMetadata(), because created() makes
 * neither check.
 */
#include "wallet/core/wallet_lifecycle.h"

#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "runtime/actor_message.h"
#include "wallet/core/address_book.h"
#include "wallet/core/book_support.h"
#include "wallet/core/wallet_metadata_keys.h"

namespace qm::wallet {

namespace {

// Shared by delete_() and alreadyDeletedText(), so the thrown text and the compared text cannot
// drift apart.
std::string alreadyDeletedMessage(const std::string& walletId) { return "Wallet " + walletId + " is already deleted"; }

// The version is one past the state's, so a state at version 1 yields an event at 2. Two events
// made from one state would get the same version.
runtime::EventOptions nextEvent(const WalletState& state) {
  return runtime::EventOptions{.timestamp = runtime::actorNow(), .version = static_cast<int>(state.version() + 1)};
}

}  // namespace

void WalletLifecycle::requireNotCreated(const WalletState& state, const CreateWalletCommand& command) {
  if (state.isCreated()) throw StateError("Wallet " + command.walletId() + " already exists");
}

// The final true lets "network" through; created() then replaces its value.
void WalletLifecycle::requireHostCreationMetadata(const CreateWalletCommand& command) {
  WalletMetadataKeys::requireHostMetadata(command.walletMetadata, "walletMetadata", true);
}

runtime::EventPtr WalletLifecycle::created(const WalletState& state, const CreateWalletCommand& command,
                                           const WalletRoot& root) {
  ValueMapBuilder metadata;
  // Metadata that is absent or not a map is skipped, and the event then carries "network" alone.
  if (command.walletMetadata && command.walletMetadata->isMap()) {
    for (const auto& [key, value] : command.walletMetadata->asMap()) metadata.set(key, value);
  }
  // Set after the copy so that the root's name wins: a host value "testnet" with a "mainnet" root
  // is recorded as "mainnet".
  metadata.set("network", Value(root.networkName));
  return std::make_shared<WalletCreatedEvent>(command.walletId(),
                                              WalletCreatedFields{.walletName = command.walletName,
                                                                  .rootAddress = root.rootAddress,
                                                                  .walletType = root.walletType,
                                                                  .walletMetadata = std::move(metadata).buildValue()},
                                              nextEvent(state));
}

std::vector<runtime::EventPtr> WalletLifecycle::delete_(const WalletState& state, const DeleteWalletCommand& command) {
  if (!state.isCreated()) {
    throw StateError("Cannot delete wallet " + command.walletId() + ": wallet does not exist");
  }
  // A deleted wallet still counts as created, so it passes the first check and is caught here.
  if (state.isDeleted()) throw StateError(alreadyDeletedMessage(command.walletId()));
  return {std::make_shared<WalletDeletedEvent>(command.walletId(), WalletDeletedFields{.reason = command.reason},
                                               nextEvent(state))};
}

std::string WalletLifecycle::alreadyDeletedText(const std::string& walletId) {
  return StateError(alreadyDeletedMessage(walletId)).toString();
}

std::vector<runtime::EventPtr> WalletLifecycle::updateConfiguration(const WalletState& state,
                                                                    const UpdateWalletConfigurationCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot update configuration of non-existent wallet");
  WalletMetadataKeys::requireHostMetadata(command.newMetadata, "newMetadata", false);
  runtime::EventOptions options = nextEvent(state);
  options.eventId = crypto::uuidV4();
  // An empty newName becomes nullopt, which the apply side reads as "keep the name"; this command
  // cannot blank a name.
  return {std::make_shared<WalletConfigurationUpdatedEvent>(
      command.walletId(),
      WalletConfigurationUpdatedFields{
          .newName = command.newName.empty() ? std::nullopt : std::optional<std::string>(command.newName),
          .newMetadata = command.newMetadata},
      std::move(options))};
}

void WalletLifecycle::applyWalletCreated(WalletStateBuilder& b, const WalletCreatedEvent& e) {
  b.isCreated = true;
  b.name = e.walletName;
  b.rootAddress = e.rootAddress;
  b.walletType = e.walletType;
  // The view points into the event's metadata, which outlives this call. A missing or non-text
  // entry leaves it unset, and canonical() settles that case.
  std::optional<std::string_view> network;
  if (e.walletMetadata) {
    const Value* text = e.walletMetadata->asMap().find("network");
    if (text != nullptr && text->isText()) network = text->asText();
  }
  b.networkType = bsv::NetworkName::canonical(network);
  b.timestamp = e.timestamp();
  // Index 0 belongs to the root address recorded below.
  b.nextDerivationIndex = 1;
  // This replaces the whole metadata map, so it must run before the root's derivation is recorded
  // there, or that record would be lost.
  b.metadata = e.walletMetadata ? frozenRecord(WalletMetadataKeys::hostEntries(*e.walletMetadata, true)) : FrozenMap();
  AddressBook::normaliseDerivationRecords(b);
  if (!e.rootAddress.empty()) {
    b.addresses = b.addresses.put(e.rootAddress, std::nullopt);
    AddressBook::recordAddressDerivation(b, e.rootAddress, 0, AddressChain::receive);
  }
  stamp(b, e);
}

void WalletLifecycle::applyWalletDeleted(WalletStateBuilder& b, const WalletDeletedEvent& e) {
  b.isDeleted = true;
  stamp(b, e);
}

void WalletLifecycle::applyWalletConfigurationUpdated(WalletStateBuilder& b, const WalletConfigurationUpdatedEvent& e) {
  if (e.newName) b.name = *e.newName;
  if (e.newMetadata) {
    // Reserved keys, "network" included, are dropped here too, because a replayed event has not
    // passed updateConfiguration()'s check.
    const FrozenMap host = frozenRecord(WalletMetadataKeys::hostEntries(*e.newMetadata, false));
    b.metadata = b.metadata.putAll(host);
  }
  stamp(b, e);
}

}  // namespace qm::wallet
