#pragma once

// `BitcoinWalletAggregate`: the event-sourced aggregate of one wallet, on the
// runtime's aggregate root with the command failure containment. Its journal
// stream is "BitcoinWallet_" + wallet id; its state a WalletState.
//
// The road of one command:
//   onMessage: the sender is kept as the command's reply target; a second
//     CreateWalletCommand for a created wallet is answered "Wallet <id>
//     already exists" and goes no further;
//   containment -> persistent actor -> handleCommand (one book operation per
//     command class) -> append -> applyEvent per event
//   onCommandProcessed: the parked reply, then the replies the events and
//     the command call for;
//   onCommandFailure (runs twice per failure): the parked reply dropped, the
//     key material of a creation that never reached the journal removed, one
//     failure reply per command;
//   onMessage ends: the reply target and the failure mark are forgotten.
// A command told without a sender is processed and never answered; an
// aggregate outside an actor system tells nothing.
//
// Key material of a creation is written before the append; the command's
// pending entry is dropped the moment its events are appended, so that a
// later failure (applying the event, the processed hook) never deletes the
// secrets of a wallet the journal holds. An append can fail after it
// committed (the acknowledgement is what was lost): after a failed append
// of a creation the journal is read back, and the entry is dropped when the
// creation's events are there, or when the journal cannot be read to tell
// (secrets left behind can be removed by hand; deleted ones are gone). Only
// a creation whose events are known not to be in the journal has its key
// material removed.
//
// A command class outside the dispatch table answers "Unknown command type:
// <class>"; an event class outside the apply table "Unknown event type:
// <class>".

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "runtime/actor_message.h"
#include "runtime/command.h"
#include "runtime/event.h"
#include "runtime/event_store.h"
#include "wallet/core/address_book.h"
#include "wallet/core/command_failure_containment.h"
#include "wallet/core/wallet_key_book.h"
#include "wallet/model/wallet_state.h"

namespace qm {
class Logger;
}

namespace qm::wallet {

class WalletOwnershipQuery;
class WalletSpendableUtxosQuery;

class BitcoinWalletAggregate : public CommandFailureContainment<WalletState> {
 public:
  static constexpr const char* kAggregateType = "BitcoinWallet";

  BitcoinWalletAggregate(std::string walletId, std::shared_ptr<runtime::EventStore> eventStore,
                         std::shared_ptr<WalletKeyBook> keys);

  // The actor name its owner spawns it under: "wallet-" + wallet id.
  static std::string actorName(const std::string& walletId) { return "wallet-" + walletId; }

  Future<void> onMessage(runtime::MessagePtr message) override;
  Future<void> persistEvents(std::vector<runtime::EventPtr> events) override;

  // Plugin metadata naming the plugin that claims a received coin's script:
  // the metadata unchanged when it names a plugin already, when the script
  // is empty, P2PKH or a standard template's, or when no plugin claims it
  // (or it cannot be parsed: logged at fine level); otherwise a copy with
  // "pluginId" set.
  static std::optional<Value> pluginMetadataNamingPlugin(const std::string& scriptHex,
                                                         const std::optional<Value>& metadata);
  // The same naming applied to every coin of a restored state.
  static void namePluginsOfRestoredUtxos(WalletStateBuilder& builder);

  using StatePtr = runtime::AggregateRoot<WalletState>::StatePtr;

 protected:
  StatePtr createInitialState() override;
  Future<std::vector<runtime::EventPtr>> handleCommand(StatePtr state, runtime::CommandPtr command) override;
  StatePtr applyEvent(const StatePtr& state, const runtime::EventPtr& event) override;
  // Folds a recovery's events into one builder and builds the state once;
  // the outcome is applyEvent's per event (see the definition).
  void replayEvents(const std::vector<runtime::EventPtr>& events) override;
  Future<StatePtr> restoreStateFromMap(ValueMap map, std::int64_t sequenceNumber) override;
  Future<void> onSnapshotRestorationFailure(std::int64_t sequenceNumber, std::exception_ptr error) override;
  void onEventApplicationFailure(const runtime::EventPtr& event, std::exception_ptr error) override;
  Future<void> onCommandProcessed(runtime::CommandPtr command, std::vector<runtime::EventPtr> events) override;
  Future<void> onCommandFailure(runtime::CommandPtr command, std::exception_ptr error) override;
  Future<void> queryHandler(runtime::MessagePtr message) override;
  Future<void> onRecoveryComplete() override;
  // Has the key book wipe what it derived for this wallet, then stops as
  // the base does.
  Future<void> postStop() override;

  // Keeps `reply` back until the command's events are journaled (told by
  // onCommandProcessed, dropped by onCommandFailure); nothing is kept for a
  // command without a reply target.
  void parkReply(const runtime::Command& command, runtime::MessagePtr reply);

 private:
  struct Dispatch;

  Logger& log() const;
  bool isInActorSystem() const { return hasContext(); }
  runtime::ActorRefPtr replyTo(const runtime::Command& command) const;
  bool answeredAsDuplicateCreation(const std::shared_ptr<const CreateWalletCommand>& command);
  // Whether the journal holds every event of `eventIds` after `before`; null
  // when the journal cannot be read.
  Future<std::optional<bool>> journalHolds(std::int64_t before, std::vector<std::string> eventIds);

  Future<std::vector<runtime::EventPtr>> handleCreateWallet(StatePtr state,
                                                             std::shared_ptr<const CreateWalletCommand> command);
  runtime::MessagePtr failureReply(const runtime::Command& command, const std::string& error) const;
  void answerSpendableUtxos(const WalletSpendableUtxosQuery& query, const runtime::ActorRefPtr& sender) const;
  void answerOwnership(const WalletOwnershipQuery& query, const runtime::ActorRefPtr& sender) const;

  // Key commands.
  // Each runs one operation of the key book. The inline ones park their
  // reply until the events are journaled; the immediate ones journal
  // nothing and answer at once.
  using KeyEvents = std::vector<runtime::EventPtr>;
  Future<KeyEvents> handleGenerateAddress(StatePtr state, std::shared_ptr<const GenerateAddressCommand> command);
  Future<KeyEvents> handleAddLockKey(StatePtr state, std::shared_ptr<const AddLockKeyCommand> command);
  Future<KeyEvents> handleIssueAnchorKey(StatePtr state, std::shared_ptr<const IssueAnchorKeyCommand> command);
  Future<KeyEvents> handleSignWithAnchorKey(StatePtr state, std::shared_ptr<const SignWithAnchorKeyCommand> command);
  Future<KeyEvents> handleDeriveType42Destination(StatePtr state,
                                                  std::shared_ptr<const DeriveType42DestinationCommand> command);
  Future<KeyEvents> handleRecordType42Destinations(StatePtr state,
                                                   std::shared_ptr<const RecordType42DestinationsCommand> command);
  Future<KeyEvents> handleRecordType42Addresses(StatePtr state,
                                                std::shared_ptr<const RecordType42AddressesCommand> command);
  Future<KeyEvents> handleRecordDelegatedAddresses(StatePtr state,
                                                   std::shared_ptr<const RecordDelegatedAddressesCommand> command);
  Future<KeyEvents> handleLookupType42Addresses(StatePtr state,
                                                std::shared_ptr<const LookupType42AddressesCommand> command);
  Future<KeyEvents> handleBrc100KeyOperation(StatePtr state, std::shared_ptr<const Brc100KeyOperationCommand> command);

  // Signing, funding and reservations.
  // The signing and funding handlers answer their own failures when the
  // command has a sender (and then count as processed); without one they
  // throw. The signer is made on first use, over the key book.
  using SigningEvents = std::vector<runtime::EventPtr>;
  class WalletTransactionSigner& signer();
  Future<SigningEvents> handleSignTransaction(StatePtr state, std::shared_ptr<const SignTransactionCommand> command);
  Future<SigningEvents> handleSignInput(StatePtr state, std::shared_ptr<const SignInputCommand> command);
  Future<SigningEvents> handleSignMultisigTransaction(StatePtr state,
                                                      std::shared_ptr<const SignMultisigTransactionCommand> command);
  Future<SigningEvents> handleBuildFundingTransaction(StatePtr state,
                                                      std::shared_ptr<const BuildFundingTransactionCommand> command);
  class ChannelFunding& channelFunding();
  std::shared_ptr<class WalletTransactionSigner> signer_;
  std::shared_ptr<class ChannelFunding> channelFunding_;

  std::shared_ptr<WalletKeyBook> keys_;
  std::map<std::string, runtime::ActorRefPtr> replyTargets_;
  std::set<std::string> failureAnswered_;
  std::map<std::string, runtime::MessagePtr> parkedReplies_;
  std::map<std::string, std::string> pendingKeyMaterial_;  // command id -> wallet id
  std::optional<std::string> currentCommandId_;
  // Derivations of the address events replayed since the records were last
  // written; written before any other event is applied and when recovery
  // ends.
  std::vector<AddressBook::Derivation> deferredDerivations_;
  // During recovery, an address event applied with its derivation deferred;
  // false (nothing applied) for any other event or outside recovery.
  bool applyAddressEventOfReplay(WalletStateBuilder& b, const runtime::Event& event);
  // Writes the deferred derivations into the builder and forgets them.
  void writeDeferredDerivations(WalletStateBuilder& b);
};

}  // namespace qm::wallet
