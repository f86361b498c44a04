/*
 * Runs one wallet as an event-sourced actor: a table hands a command to its handler, the resulting
 * events are journaled, and a second table folds them into the next immutable state. Reply targets
 * are kept by command id, so that answers leave once the outcome is known, from onCommandProcessed
 * or onCommandFailure. A new wallet's key material is stored before its creation event, and a
 * pending mark tells whether a failure must remove it again. Recovery folds events in one builder
 * and holds back address derivations, to write them together.
 */
#include "wallet/core/bitcoin_wallet_aggregate.h"

#include <utility>

#include "platform/bitcoin/script.h"
#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/message_dispatch.h"
#include "wallet/core/address_book.h"
#include "wallet/core/book_support.h"
#include "wallet/core/deferred_payments.h"
#include "wallet/core/lock_keys.h"
#include "wallet/core/outgoing_transactions.h"
#include "wallet/core/type42_book.h"
#include "wallet/core/utxo_ledger.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_lifecycle.h"
#include "wallet/core/wallet_queries.h"
#include "wallet/core/utxo_reservations.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/plugin_registry.h"
#include "wallet/model/wallet_balances.h"

namespace qm::wallet {

using runtime::Command;
using runtime::CommandPtr;
using runtime::EventPtr;
using runtime::Message;
using runtime::MessagePtr;
using runtime::MessageTable;
using runtime::UnknownMessage;
using Events = std::vector<EventPtr>;
using StatePtr = BitcoinWalletAggregate::StatePtr;

namespace {

// Moves the value out and erases its entry, so a second call with the same key gives nothing. That
// makes parked replies and pending key material one-shot: whoever takes them is the one who deals
// with them.
template <class T>
std::optional<T> take(std::map<std::string, T>& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  T value = std::move(it->second);
  map.erase(it);
  return value;
}

// Adapts an operation that computes its events at once to the table's asynchronous handler form.
// The operation runs before a future exists, so an error it throws leaves the handler call itself
// and not a failed future. The aggregate argument is unused: such operations see the state and the
// command alone.
template <class C, class F>
auto sync(F operation) {
  return [operation](BitcoinWalletAggregate&, const StatePtr& state, const C& command) {
    return makeReadyFuture(operation(*state, command));
  };
}

// Moves the version forward and leaves the other fields alone, where `touch` below goes through
// `stamp`. The cast relies on the apply table being given events and nothing else.
void versionOnly(WalletStateBuilder& b, const Message& event) {
  b.version = static_cast<const runtime::Event&>(event).version();
}

void touch(WalletStateBuilder& b, const Message& event) { stamp(b, static_cast<const runtime::Event&>(event)); }

// Joins the two parts with a colon: txid "ab" and output 1 give "ab:1". Replies built from events
// use this form.
std::string utxoKey(const std::string& txid, std::int64_t vout) { return txid + ":" + std::to_string(vout); }

// Applied at the end of a recovery to write the deferred derivation records;
// never journaled.
class DerivationRecordsDue final
    : public runtime::EventOf<DerivationRecordsDue, "wallet.internal.derivation_records_due", runtime::Event> {};

}  // namespace

// The dispatch and apply tables, written whole: every command and event
// class of the wallet, with the operation of its book.
struct BitcoinWalletAggregate::Dispatch {
  using CommandTable = MessageTable<Future<Events>(BitcoinWalletAggregate&, const StatePtr&)>;
  using ApplyTable = MessageTable<void(WalletStateBuilder&)>;

  // Built on the first call and then shared by the aggregates of the process, which is why the
  // aggregate is passed in as an argument and no handler may capture one. Operations that need
  // just state and command go through `sync`; the others are member functions. A new command class
  // needs an entry here, and one in failureReply if it has a failure reply class of its own.
  static const CommandTable& commands() {
    static const CommandTable table =
        CommandTable(UnknownMessage::commandType)
            .on<CreateWalletCommand>(&BitcoinWalletAggregate::handleCreateWallet)
            .on<DeleteWalletCommand>(sync<DeleteWalletCommand>(&WalletLifecycle::delete_))
            .on<UpdateWalletConfigurationCommand>(
                sync<UpdateWalletConfigurationCommand>(&WalletLifecycle::updateConfiguration))
            .on<GenerateAddressCommand>(&BitcoinWalletAggregate::handleGenerateAddress)
            .on<RegisterDiscoveredAddressCommand>(
                sync<RegisterDiscoveredAddressCommand>(&AddressBook::registerDiscoveredAddress))
            .on<AddWatchAddressCommand>(sync<AddWatchAddressCommand>(&AddressBook::addWatchAddress))
            .on<ReconcileWatchAddressesCommand>(
                sync<ReconcileWatchAddressesCommand>(&AddressBook::reconcileWatchAddresses))
            .on<AddLockKeyCommand>(&BitcoinWalletAggregate::handleAddLockKey)
            .on<IssueAnchorKeyCommand>(&BitcoinWalletAggregate::handleIssueAnchorKey)
            .on<SignWithAnchorKeyCommand>(&BitcoinWalletAggregate::handleSignWithAnchorKey)
            .on<DeriveType42DestinationCommand>(&BitcoinWalletAggregate::handleDeriveType42Destination)
            .on<RecordType42DestinationsCommand>(&BitcoinWalletAggregate::handleRecordType42Destinations)
            .on<RecordType42AddressesCommand>(&BitcoinWalletAggregate::handleRecordType42Addresses)
            .on<RecordDelegatedAddressesCommand>(&BitcoinWalletAggregate::handleRecordDelegatedAddresses)
            .on<LookupType42AddressesCommand>(&BitcoinWalletAggregate::handleLookupType42Addresses)
            .on<Brc100KeyOperationCommand>(&BitcoinWalletAggregate::handleBrc100KeyOperation)
            .on<ReceiveUTXOCommand>(
                sync<ReceiveUTXOCommand>(&UtxoLedger::receive))
            .on<MarkUTXOAvailableCommand>(
                sync<MarkUTXOAvailableCommand>(&UtxoLedger::markAvailable))
            .on<SpendUTXOCommand>(
                sync<SpendUTXOCommand>(&UtxoLedger::spend))
            .on<ReserveUTXOCommand>(sync<ReserveUTXOCommand>(&UtxoReservations::reserve))
            .on<ReleaseUTXOsCommand>(sync<ReleaseUTXOsCommand>(&UtxoReservations::releaseMany))
            .on<CleanupExpiredReservationsCommand>(
                sync<CleanupExpiredReservationsCommand>(&UtxoReservations::cleanupExpired))
            .on<RecordOutgoingTransactionCommand>(sync<RecordOutgoingTransactionCommand>(
                [](const WalletState& s, const RecordOutgoingTransactionCommand& c) {
                  return OutgoingTransactions::recordOutgoing(s, c);
                }))
            .on<RecordImportedTransactionCommand>(
                sync<RecordImportedTransactionCommand>(&OutgoingTransactions::recordImported))
            .on<BroadcastTransactionCommand>(
                sync<BroadcastTransactionCommand>(&OutgoingTransactions::broadcast))
            .on<UpdateTransactionStatusCommand>(
                sync<UpdateTransactionStatusCommand>(&OutgoingTransactions::updateStatus))
            .on<ConfirmTransactionCommand>(
                sync<ConfirmTransactionCommand>(&OutgoingTransactions::confirm))
            .on<RevertTransactionConfirmationCommand>(
                sync<RevertTransactionConfirmationCommand>(&OutgoingTransactions::revertConfirmation))
            .on<RecordTransactionAncestorsCommand>(
                sync<RecordTransactionAncestorsCommand>(&OutgoingTransactions::recordAncestors))
            .on<ApplyDeferredSpendCommand>(
                sync<ApplyDeferredSpendCommand>(&OutgoingTransactions::applyDeferredSpend))
            .on<RecordTransactionNetworkStatusCommand>(
                sync<RecordTransactionNetworkStatusCommand>(&DeferredPayments::recordNetworkStatus))
            .on<ReconcileDeferredSpendsCommand>(
                sync<ReconcileDeferredSpendsCommand>(&DeferredPayments::reconcile))
            .on<CancelDeferredSpendCommand>(
                sync<CancelDeferredSpendCommand>(&DeferredPayments::cancel))
            .on<ReclaimDeferredSpendCommand>(
                sync<ReclaimDeferredSpendCommand>(&DeferredPayments::reclaim))
            .on<VoidRejectedTransactionCommand>(
                sync<VoidRejectedTransactionCommand>(&DeferredPayments::voidRejected))
            .on<VoidUnsettledTransactionCommand>(
                sync<VoidUnsettledTransactionCommand>(&DeferredPayments::voidUnsettled))
            .on<SignTransactionCommand>(&BitcoinWalletAggregate::handleSignTransaction)
            .on<SignInputCommand>(&BitcoinWalletAggregate::handleSignInput)
            .on<SignMultisigTransactionCommand>(&BitcoinWalletAggregate::handleSignMultisigTransaction)
            .on<BuildFundingTransactionCommand>(&BitcoinWalletAggregate::handleBuildFundingTransaction);
    return table;
  }

  // The appliers change a builder and return nothing; the caller builds the state. They run for
  // new events and again on replay, so an applier must give the same result from the same state
  // and event. A new event class needs an entry here even when it changes nothing, as the empty
  // handler for status updates shows.
  static const ApplyTable& events() {
    static const ApplyTable table =
        ApplyTable(UnknownMessage::eventType)
            .expecting<WalletEvent>()
            .on<WalletCreatedEvent>(&WalletLifecycle::applyWalletCreated)
            .on<WalletDeletedEvent>(&WalletLifecycle::applyWalletDeleted)
            .on<WalletConfigurationUpdatedEvent>(&WalletLifecycle::applyWalletConfigurationUpdated)
            .on<AddressGeneratedEvent>([](WalletStateBuilder& b, const AddressGeneratedEvent& e) {
              AddressBook::applyAddressGenerated(b, e);
            })
            .on<AddressDiscoveredEvent>([](WalletStateBuilder& b, const AddressDiscoveredEvent& e) {
              AddressBook::applyAddressDiscovered(b, e);
            })
            .on<AddressLabelUpdatedEvent>(&AddressBook::applyAddressLabelUpdated)
            .on<WatchAddressAddedEvent>(&AddressBook::applyWatchAddressAdded)
            .on<LockKeyAddedEvent>(&LockKeys::applyLockKeyAdded)
            .on<Type42AddressRecordedEvent>(&Type42Book::applyAddressRecorded)
            .on<AnchorKeyIssuedEvent>(&Type42Book::applyAnchorKeyIssued)
            .on<Type42DestinationDerivedEvent>(&Type42Book::applyDestinationDerived)
            .on<UTXOReceivedEvent>(&UtxoLedger::applyReceived)
            .on<UTXOMarkedAvailableEvent>(&UtxoLedger::applyMarkedAvailable)
            .on<UTXOSpentEvent>(&UtxoLedger::applySpent)
            .on<UTXOConfirmationUpdatedEvent>(&UtxoLedger::applyConfirmationUpdated)
            .on<UTXOReservedEvent>(&UtxoReservations::applyReserved)
            .on<UTXOReleasedEvent>(&UtxoReservations::applyReleased)
            .on<UTXOReservationRenewedEvent>(&UtxoReservations::applyRenewed)
            .on<TransactionRecordedEvent>(&OutgoingTransactions::applyRecorded)
            .on<TransactionImportedEvent>(&OutgoingTransactions::applyImported)
            .on<TransactionConfirmedEvent>(&OutgoingTransactions::applyConfirmed)
            .on<TransactionConfirmationRevertedEvent>(&OutgoingTransactions::applyConfirmationReverted)
            .on<TransactionAncestorsRecordedEvent>(&OutgoingTransactions::applyAncestorsRecorded)
            .on<TransactionSpendDeferredEvent>(&DeferredPayments::applySpendDeferred)
            .on<TransactionNetworkStatusCheckedEvent>(&DeferredPayments::applyNetworkStatusChecked)
            .on<DeferredTransactionFailedEvent>(&DeferredPayments::applyFailed)
            .on<DeferredTransactionCancelledEvent>(&DeferredPayments::applyCancelled)
            .on<DeferredSpendReclaimedEvent>(&DeferredPayments::applyReclaimed)
            .on<DeferredSpendCompletedEvent>(&DeferredPayments::applyCompleted)
            .on<TransactionVoidedEvent>(&DeferredPayments::applyVoided)
            .on<RejectedTransactionVoidedEvent>(&DeferredPayments::applyRejectedVoided)
            .on<TransactionSignedEvent>(versionOnly)
            .on<TransactionBroadcastEvent>(versionOnly)
            // TransactionStatusUpdatedEvent leaves the state as it is; applyEvent
            // returns it before building.
            .on<TransactionStatusUpdatedEvent>([](WalletStateBuilder&, const Message&) {})
            .on<UTXOSplitInitiatedEvent>(touch)
            .on<UTXOSplitCompletedEvent>(touch)
            .on<AllUTXOsSplitCompletedEvent>(touch)
            .on<UTXOReservationPlacedEvent>(touch)
            .on<UTXOReservationReleasedEvent>(touch)
            .on<UTXOReservationExpiredEvent>(touch);
    return table;
  }

  // The reply to one journaled event of a command, or null.
  static MessagePtr eventReply(const Message& event) {
    using Table = MessageTable<MessagePtr()>;
    // Event classes without an entry give null, and onCommandProcessed then sends nothing for
    // them. An entry added here answers that event under other commands too, apart from the two
    // that onCommandProcessed filters, so check which commands can journal the event before adding
    // one.
    static const Table table =
        Table(UnknownMessage::ignored)
            .on<DeferredSpendReclaimedEvent>([](const DeferredSpendReclaimedEvent& e) -> MessagePtr {
              return std::make_shared<DeferredSpendReclaimedResponse>(DeferredSpendReclaimedReplyFields{
                  .walletId = e.walletId(), .txid = e.txid, .reclaimTxid = e.reclaimTxid, .success = true,
                  .reclaimedUtxoKeys = e.reclaimedUtxoKeys});
            })
            .on<DeferredTransactionCancelledEvent>([](const DeferredTransactionCancelledEvent& e) -> MessagePtr {
              std::vector<std::string> keys;
              // The keys come from the event and not from the command, so the reply names what was
              // journaled as released.
              for (const auto& input : e.releasedInputs) keys.push_back(input.utxoKey);
              return std::make_shared<DeferredSpendCancelledResponse>(DeferredSpendCancelledReplyFields{
                  .walletId = e.walletId(), .txid = e.txid, .success = true, .releasedUtxoKeys = std::move(keys)});
            })
            .on<UTXOReservedEvent>([](const UTXOReservedEvent& e) -> MessagePtr {
              return std::make_shared<UTXOReservedResponse>(UTXOReservedReplyFields{
                  .walletId = e.walletId(), .utxoKey = utxoKey(e.txid, e.vout), .reservedByTxId = e.reservedByTxId,
                  .success = true});
            })
            .on<UTXOReceivedEvent>([](const UTXOReceivedEvent& e) -> MessagePtr {
              return std::make_shared<UTXOReceivedResponse>(
                  UTXOReceivedReplyFields{.walletId = e.walletId(), .txid = e.txid, .vout = e.vout, .success = true});
            })
            .on<AddressGeneratedEvent>([](const AddressGeneratedEvent& e) -> MessagePtr {
              // An event that carries no chain is answered as a receive address. The event's
              // metadata goes into the reply too, in its persistable form.
              return std::make_shared<AddressGeneratedResponse>(
                  AddressGeneratedReplyFields{.walletId = e.walletId(),
                                              .address = e.address,
                                              .derivationIndex = e.derivationIndex,
                                              .chain = e.chain.value_or(AddressChain::receive),
                                              .success = true,
                                              .publicKeyHex = e.publicKeyHex},
                  runtime::persistableMetadataOf(e.metadata()));
            })
            .on<TransactionImportedEvent>([](const TransactionImportedEvent& e) -> MessagePtr {
              return std::make_shared<TransactionRecordedResponse>(
                  TransactionRecordedReplyFields{.walletId = e.walletId(), .txid = e.txid, .success = true});
            })
            .on<WalletCreatedEvent>([](const WalletCreatedEvent& e) -> MessagePtr {
              return std::make_shared<WalletCreatedResponse>(
                  WalletCreatedReplyFields{.walletId = e.walletId(), .rootAddress = e.rootAddress, .success = true});
            });
    return table.dispatch(event);
  }

  // The reply a command itself calls for once its events are journaled, or
  // null.
  static MessagePtr commandReply(const Message& command, const Events& events) {
    using Table = MessageTable<MessagePtr(const Events&)>;
    // For replies that need a field of the command, or that are due even when no event was
    // journaled. Command classes without an entry give null and are answered through their events
    // alone.
    static const Table table =
        Table(UnknownMessage::ignored)
            .on<RecordOutgoingTransactionCommand>([](const Events& events, const RecordOutgoingTransactionCommand& c) -> MessagePtr {
              std::optional<BigInt> amount;
              // The amount is taken from the first recorded event, and the loop stops there. With
              // no such event the reply still reports success, with no amount.
              for (const auto& event : events) {
                if (const auto* recorded = dynamic_cast<const TransactionRecordedEvent*>(event.get())) {
                  try {
                    amount = BigInt::parse(recorded->paymentAmount);
                  } catch (...) {
                    // The events are already journaled at this point, so an amount that cannot be
                    // read must not turn the command into a failure: the reply goes out without
                    // it.
                    amount = std::nullopt;
                  }
                  break;
                }
              }
              return std::make_shared<TransactionRecordedResponse>(TransactionRecordedReplyFields{
                  .walletId = c.walletId(), .txid = c.txid, .paymentAmount = amount, .success = true});
            })
            .on<DeleteWalletCommand>([](const Events&, const DeleteWalletCommand& c) -> MessagePtr {
              return std::make_shared<WalletDeletedResponse>(WalletDeletedReplyFields{.walletId = c.walletId()});
            })
            .on<ReleaseUTXOsCommand>([](const Events& events, const ReleaseUTXOsCommand& c) -> MessagePtr {
              std::vector<std::string> keys;
              // Lists what was actually released: if three UTXOs were asked for and two release
              // events were journaled, the reply holds two keys. With no events the list is empty
              // and the reply is still sent.
              for (const auto& event : events) {
                if (const auto* released = dynamic_cast<const UTXOReleasedEvent*>(event.get())) {
                  keys.push_back(utxoKey(released->txid, released->vout));
                }
              }
              return std::make_shared<UTXOsReleasedResponse>(
                  UTXOsReleasedReplyFields{.walletId = c.walletId(), .releasedUtxoKeys = std::move(keys)},
                  c.reservedByTxId);
            })
            .on<RecordTransactionAncestorsCommand>([](const Events& events, const RecordTransactionAncestorsCommand& c) -> MessagePtr {
              // No events means that there was nothing new to write; the sender learns this from
              // `journaled` being false and still gets a reply.
              return std::make_shared<TransactionAncestorsRecordedResponse>(TransactionAncestorsRecordedReplyFields{
                  .walletId = c.walletId(), .txid = c.txid, .journaled = !events.empty()});
            })
            .on<AddWatchAddressCommand>([](const Events& events, const AddWatchAddressCommand& c) -> MessagePtr {
              // Success with `journaled` false is the answer for an address the wallet already
              // owns or watches, since addWatchAddress returns no events for it.
              return std::make_shared<WatchAddressAddedResponse>(
                  WatchAddressAddedReplyFields{.walletId = c.walletId(), .success = true, .journaled = !events.empty()},
                  c.address);
            });
    return table.dispatch(events, command);
  }

  // The failure reply of a command: its own reply class with success false,
  // or WalletCommandFailed.
  static MessagePtr failureReply(const Message& command, const std::string& walletId, const std::string& error) {
    using Table = MessageTable<MessagePtr(const std::string&, const std::string&)>;
    // Each entry echoes the fields that let the sender match the failure to its request, such as a
    // txid or an input index. Entries that need nothing from the command take it as a plain
    // Message.
    static const Table table =
        Table(UnknownMessage::ignored)
            .on<ReclaimDeferredSpendCommand>([](const std::string& w, const std::string& e, const ReclaimDeferredSpendCommand& c) -> MessagePtr {
              return std::make_shared<DeferredSpendReclaimedResponse>(DeferredSpendReclaimedReplyFields{
                  .walletId = w, .txid = c.txid, .reclaimTxid = c.reclaimTxid, .success = false, .error = e});
            })
            .on<CancelDeferredSpendCommand>([](const std::string& w, const std::string& e, const CancelDeferredSpendCommand& c) -> MessagePtr {
              return std::make_shared<DeferredSpendCancelledResponse>(
                  DeferredSpendCancelledReplyFields{.walletId = w, .txid = c.txid, .success = false, .error = e});
            })
            .on<BuildFundingTransactionCommand>([](const std::string& w, const std::string& e, const BuildFundingTransactionCommand& c) -> MessagePtr {
              return std::make_shared<FundingTransactionBuiltResponse>(FundingTransactionBuiltReplyFields{
                  .walletId = w, .correlationId = c.correlationId, .channelId = c.channelId, .success = false, .error = e});
            })
            .on<SignInputCommand>([](const std::string& w, const std::string& e, const SignInputCommand& c) -> MessagePtr {
              return std::make_shared<InputSignedResponse>(InputSignedReplyFields{
                  .walletId = w, .commandId = c.commandId(), .inputIndex = c.inputIndex, .success = false, .error = e});
            })
            .on<SignMultisigTransactionCommand>([](const std::string& w, const std::string& e, const SignMultisigTransactionCommand& c) -> MessagePtr {
              return std::make_shared<MultisigTransactionSignedResponse>(MultisigTransactionSignedReplyFields{
                  .walletId = w, .originalTransactionId = c.originalTransactionId, .success = false, .error = e});
            })
            .on<SignTransactionCommand>([](const std::string& w, const std::string& e, const SignTransactionCommand& c) -> MessagePtr {
              return std::make_shared<TransactionSignedResponse>(
                  TransactionSignedReplyFields{.walletId = w, .txid = c.txid, .success = false, .error = e});
            })
            .on<ReserveUTXOCommand>([](const std::string& w, const std::string& e, const ReserveUTXOCommand& c) -> MessagePtr {
              return std::make_shared<UTXOReservedResponse>(UTXOReservedReplyFields{
                  .walletId = w, .utxoKey = c.utxoKey, .reservedByTxId = c.reservedByTxId, .success = false, .error = e});
            })
            .on<AddLockKeyCommand>([](const std::string& w, const std::string& e, const Message&) -> MessagePtr {
              return std::make_shared<LockKeyAddedResponse>(LockKeyAddedReplyFields{.walletId = w, .error = e});
            })
            .on<AddWatchAddressCommand>([](const std::string& w, const std::string& e, const AddWatchAddressCommand& c) -> MessagePtr {
              return std::make_shared<WatchAddressAddedResponse>(WatchAddressAddedReplyFields{.walletId = w, .error = e},
                                                                 c.address);
            })
            .on<LookupType42AddressesCommand>([](const std::string& w, const std::string& e, const Message&) -> MessagePtr {
              return std::make_shared<Type42AddressesResponse>(Type42AddressesReplyFields{.walletId = w, .error = e});
            })
            .on<Brc100KeyOperationCommand>([](const std::string& w, const std::string& e, const Message&) -> MessagePtr {
              return std::make_shared<Brc100KeyOperationResponse>(Brc100KeyOperationReplyFields{.walletId = w, .error = e});
            })
            .on<SignWithAnchorKeyCommand>([](const std::string& w, const std::string& e, const Message&) -> MessagePtr {
              return std::make_shared<AnchorKeyResponse>(AnchorKeyReplyFields{.walletId = w, .error = e});
            })
            .on<IssueAnchorKeyCommand>([](const std::string& w, const std::string& e, const Message&) -> MessagePtr {
              return std::make_shared<AnchorKeyResponse>(AnchorKeyReplyFields{.walletId = w, .error = e});
            })
            .on<DeriveType42DestinationCommand>([](const std::string& w, const std::string& e, const Message&) -> MessagePtr {
              return std::make_shared<Type42DestinationDerivedResponse>(
                  Type42DestinationDerivedReplyFields{.walletId = w, .error = e});
            })
            .on<RecordType42DestinationsCommand>([](const std::string& w, const std::string& e, const Message&) -> MessagePtr {
              return std::make_shared<Type42DestinationsRecordedResponse>(
                  Type42DestinationsRecordedReplyFields{.walletId = w, .error = e});
            })
            .on<RecordType42AddressesCommand>([](const std::string& w, const std::string& e, const Message&) -> MessagePtr {
              return std::make_shared<Type42AddressesRecordedResponse>(AddressesRecordedReplyFields{.walletId = w, .error = e});
            })
            .on<RecordDelegatedAddressesCommand>([](const std::string& w, const std::string& e, const Message&) -> MessagePtr {
              return std::make_shared<DelegatedAddressesRecordedResponse>(
                  AddressesRecordedReplyFields{.walletId = w, .error = e});
            })
            .on<GenerateAddressCommand>([](const std::string& w, const std::string& e, const GenerateAddressCommand& c) -> MessagePtr {
              // The correlation id is set only when the command was given one, so that a reply
              // does not carry an id the sender never chose. The chain in this failure reply is
              // fixed to receive.
              ValueMapBuilder extra;
              if (auto correlation = c.givenCorrelationId()) extra.set("correlationId", Value(*correlation));
              return std::make_shared<AddressGeneratedResponse>(
                  AddressGeneratedReplyFields{.walletId = w, .chain = AddressChain::receive, .success = false, .error = e},
                  std::move(extra).build());
            })
            .on<CreateWalletCommand>([](const std::string& w, const std::string& e, const Message&) -> MessagePtr {
              return std::make_shared<WalletCreatedResponse>(WalletCreatedReplyFields{.walletId = w, .error = e});
            })
            .otherwise([](const std::string& w, const std::string& e, const Message& c) -> MessagePtr {
              // The fallback for commands without a reply class of their own. It names the
              // command's class, so that the sender can tell which request failed.
              return std::make_shared<WalletCommandFailed>(
                  WalletCommandFailedReplyFields{.walletId = w, .request = runtime::messageClassName(c), .error = e});
            });
    return table.dispatch(walletId, error, command);
  }
};

BitcoinWalletAggregate::BitcoinWalletAggregate(std::string walletId, std::shared_ptr<runtime::EventStore> eventStore,
                                               std::shared_ptr<WalletKeyBook> keys)
    : CommandFailureContainment(std::move(walletId), kAggregateType, std::move(eventStore)), keys_(std::move(keys)) {}

Logger& BitcoinWalletAggregate::log() const { return Logger::get("BitcoinWalletAggregate"); }

// Null means that there is nobody to answer: the aggregate runs outside an actor system, or
// onMessage saw no sender for this command. Callers must test for it before sending.
runtime::ActorRefPtr BitcoinWalletAggregate::replyTo(const Command& command) const {
  if (!isInActorSystem()) return nullptr;
  auto it = replyTargets_.find(command.commandId());
  return it == replyTargets_.end() ? nullptr : it->second;
}

// Holds back an answer that a handler has ready before its events are journaled.
// onCommandProcessed sends it afterwards and onCommandFailure drops it, so a sender does not see a
// result whose events were not written. Without a target nothing is stored. A second reply for the
// same command replaces the first.
void BitcoinWalletAggregate::parkReply(const Command& command, MessagePtr reply) {
  if (replyTo(command)) parkedReplies_[command.commandId()] = std::move(reply);
}

// Wraps the base handling of a message with the bookkeeping of reply targets. Targets are entered
// before the command runs, because its handler and the hooks look them up by command id, and are
// removed after it ends, whichever way it ends.
Future<void> BitcoinWalletAggregate::onMessage(MessagePtr message) {
  auto command = std::dynamic_pointer_cast<const Command>(message);
  if (command && isInActorSystem()) {
    if (const runtime::ActorRefPtr& sender = context().sender()) replyTargets_[command->commandId()] = sender;
  }
  // The error is kept and thrown again at the end, so that the clean-up in between runs for
  // success and failure alike.
  std::exception_ptr failure;
  try {
    auto creation = std::dynamic_pointer_cast<const CreateWalletCommand>(message);
    // A creation already answered as a duplicate ends here: the base never sees it, so no handler
    // runs and no key material is touched.
    if (!creation || !answeredAsDuplicateCreation(creation)) co_await CommandFailureContainment::onMessage(message);
  } catch (...) {
    failure = std::current_exception();
  }
  if (command) {
    // Without these two erasures the maps would grow with the commands handled, and a later
    // command reusing an id would find its failure marked as answered already.
    replyTargets_.erase(command->commandId());
    failureAnswered_.erase(command->commandId());
  }
  if (failure) std::rethrow_exception(failure);
}

// True means that the command is finished and must not be processed. It is true for a created
// wallet even when there is nobody to tell. The reply carries the existing root address together
// with success false, so the sender can learn the address without a second request.
bool BitcoinWalletAggregate::answeredAsDuplicateCreation(const std::shared_ptr<const CreateWalletCommand>& command) {
  StatePtr state;
  try {
    state = currentState();
  } catch (...) {
    log().warning("Failed to check duplicate CreateWalletCommand: " + errorText(std::current_exception()));
    // When the state cannot be read, the command takes the normal way, where handleCreateWallet
    // checks again with requireNotCreated.
    return false;
  }
  if (!state->isCreated()) return false;
  if (auto target = replyTo(*command)) {
    target->tell(std::make_shared<WalletCreatedResponse>(
        WalletCreatedReplyFields{.walletId = command->walletId(),
                                 .rootAddress = state->rootAddress().value_or(""),
                                 .success = false,
                                 .error = "Wallet " + command->walletId() + " already exists"}));
  }
  return true;
}

StatePtr BitcoinWalletAggregate::createInitialState() {
  return std::make_shared<const WalletState>(WalletState::empty(aggregateId()));
}

Future<Events> BitcoinWalletAggregate::handleCommand(StatePtr state, CommandPtr command) {
  // persistEvents is given events but no command, so the id is left here for it. This relies on
  // commands being handled one at a time up to their append.
  currentCommandId_ = command->commandId();
  return Dispatch::commands().dispatch(*this, state, *command);
}

// Both checks come first, so a refused creation derives and stores nothing. The root is computed
// next, then the key material is written, and the creation event is returned last. In this order a
// journaled wallet has its keys in storage; the opposite order could leave a wallet in the journal
// that cannot sign.
Future<Events> BitcoinWalletAggregate::handleCreateWallet(StatePtr state,
                                                          std::shared_ptr<const CreateWalletCommand> command) {
  WalletLifecycle::requireNotCreated(*state, *command);
  WalletLifecycle::requireHostCreationMetadata(*command);
  WalletRoot root = co_await keys_->walletRoot(command);
  // Marked before the write starts, not after it: a write that fails halfway may have left some
  // entries, and onCommandFailure removes them only when it finds this mark.
  pendingKeyMaterial_[command->commandId()] = command->walletId();
  std::exception_ptr failure;
  try {
    co_await keys_->storeKeyMaterial(command);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Logged here because this is the place that knows the storage write was at fault; the error
    // then goes on unchanged and ends the command as a failure.
    log().severe("Wallet " + command->walletId() + ": secure storage write failed; wallet not created: " +
                 errorText(failure));
    std::rethrow_exception(failure);
  }
  co_return Events{WalletLifecycle::created(*state, *command, root)};
}

// Passes the append on to the base and, for a creation, settles who owns the stored key material
// afterwards. A failed append does not prove that nothing was written, and removing the keys of a
// wallet that is in the journal would lose them. The mark therefore stays only when the journal is
// known not to hold the creation.
Future<void> BitcoinWalletAggregate::persistEvents(std::vector<EventPtr> events) {
  // The position before the append. If sequenceNumber() has moved when the append returns or
  // throws, the events were counted as written; journalHolds also uses it as the starting point
  // for reading back.
  const std::int64_t before = sequenceNumber();
  // Copied before the awaits below, so that the rest of the method works with one id whatever
  // happens to the field meanwhile.
  const std::optional<std::string> commandId = currentCommandId_;
  // A creation's event ids, to look for in the journal if the append fails.
  std::vector<std::string> eventIds;
  if (commandId && pendingKeyMaterial_.contains(*commandId)) {
    // Must be done now, since the events are moved into the append and are no longer at hand after
    // it. For commands other than a creation in progress the list stays empty, and the check of
    // the journal is skipped.
    for (const auto& event : events) eventIds.push_back(event->eventId());
  }
  // C++ allows no co_await inside a catch block, so the error is stored and the journal is read
  // after the block has ended.
  std::exception_ptr failure;
  try {
    co_await CommandFailureContainment::persistEvents(std::move(events));
  } catch (...) {
    failure = std::current_exception();
  }
  // Once the journal holds the events, the key material belongs to a
  // journaled wallet, whatever fails after the append.
  if (sequenceNumber() != before && commandId) pendingKeyMaterial_.erase(*commandId);
  // Example: the position is 0 and the append throws. If the creation event is found in the
  // journal, or the journal cannot be read, the mark is erased and the keys stay. If the journal
  // can be read and lacks the event, no branch below applies, the mark stays, and onCommandFailure
  // removes the keys.
  if (failure && !eventIds.empty() && pendingKeyMaterial_.contains(*commandId)) {
    const std::string walletId = pendingKeyMaterial_.at(*commandId);
    const std::optional<bool> held = co_await journalHolds(before, std::move(eventIds));
    if (!held) {
      // Not knowing counts as possibly journaled: left-over key material can be removed later, but
      // deleted keys of an existing wallet cannot be brought back.
      pendingKeyMaterial_.erase(*commandId);
      log().severe("Wallet " + walletId +
                   ": the journal append failed and the journal cannot be read back to tell whether the creation "
                   "is journaled; keeping its key material (remove it by hand if the wallet does not come back): " +
                   errorText(failure));
    } else if (*held) {
      pendingKeyMaterial_.erase(*commandId);
      log().warning("Wallet " + walletId +
                    ": the journal append failed after it committed; the creation is journaled, keeping its key "
                    "material: " + errorText(failure));
    }
  }
  // The error is passed on even when the creation turned out to be journaled. The command still
  // ends as failed for the sender, but its key material is kept.
  if (failure) std::rethrow_exception(failure);
}

// Three answers: true when the journal holds all the ids, false when it can be read and at least
// one is missing, and nothing when reading fails. Callers must not treat nothing as false. With an
// empty list of ids the answer would be true, which is why persistEvents asks only with a list
// that is not empty.
Future<std::optional<bool>> BitcoinWalletAggregate::journalHolds(std::int64_t before,
                                                                 std::vector<std::string> eventIds) {
  std::vector<EventPtr> stored;
  std::exception_ptr failure;
  try {
    // The head first: when it has not moved, nothing was written.
    if (co_await eventStore().getHighestSequenceNumber(persistenceId()) > before) {
      // A moved head alone proves little, because events of another writer may have moved it; the
      // stored events are fetched so that their ids can be compared.
      stored = co_await eventStore().getEvents(persistenceId(), before);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached with an error from either read. It is logged here and turned into the empty answer, so
  // this failure does not replace the append's own error.
  if (failure) {
    log().warning("Wallet " + aggregateId() + ": cannot read the journal back after a failed append: " +
                  errorText(failure));
    co_return std::nullopt;
  }
  // If the head has not moved, `stored` is empty, so the first id looked up is missing and the
  // answer is false.
  std::set<std::string> present;
  for (const auto& event : stored) present.insert(event->eventId());
  for (const auto& id : eventIds) {
    if (!present.contains(id)) co_return false;
  }
  co_return true;
}

namespace {

// What building a state does to fields left without a modification time.
void settle(WalletStateBuilder& b) {
  // Fills the time only where none is set, so a time taken from an event stays. The replay loop
  // calls this wherever applyEvent would have built a state.
  if (!b.lastModified) b.lastModified = loopNow();
}

// Events that change no field of the state.
bool leavesStateAsItIs(const runtime::Event& event) {
  // DerivationRecordsDue has no entry in the apply table, so callers must make this check before
  // they dispatch.
  return dynamic_cast<const DerivationRecordsDue*>(&event) != nullptr ||
         dynamic_cast<const TransactionStatusUpdatedEvent*>(&event) != nullptr;
}

}  // namespace

// Handles the two address events while the journal is replayed, putting their derivations on the
// deferred list. False means that the event was not handled and must go through the apply table,
// which writes the derivation records at once; that is the case for other events and for anything
// outside recovery.
bool BitcoinWalletAggregate::applyAddressEventOfReplay(WalletStateBuilder& b, const runtime::Event& event) {
  if (!isRecovering()) return false;
  if (const auto* generated = dynamic_cast<const AddressGeneratedEvent*>(&event)) {
    AddressBook::applyAddressGenerated(b, *generated, &deferredDerivations_);
    return true;
  }
  if (const auto* discovered = dynamic_cast<const AddressDiscoveredEvent*>(&event)) {
    AddressBook::applyAddressDiscovered(b, *discovered, &deferredDerivations_);
    return true;
  }
  return false;
}

// Must run before the state is next used by something that may need the derivation records. The
// list is emptied after the write, so the same derivations are not recorded twice.
void BitcoinWalletAggregate::writeDeferredDerivations(WalletStateBuilder& b) {
  AddressBook::recordAddressDerivations(b, deferredDerivations_);
  deferredDerivations_.clear();
}

// Builds the state after one event. An address event during recovery leaves its derivation on the
// deferred list; for another event, the list is written into the state first. The state passed in
// is never changed: a new one is built from a copy.
StatePtr BitcoinWalletAggregate::applyEvent(const StatePtr& state, const EventPtr& event) {
  if (isRecovering() && (dynamic_cast<const AddressGeneratedEvent*>(event.get()) != nullptr ||
                         dynamic_cast<const AddressDiscoveredEvent*>(event.get()) != nullptr)) {
    WalletStateBuilder builder = state->toBuilder();
    applyAddressEventOfReplay(builder, *event);
    return std::make_shared<const WalletState>(std::move(builder).build());
  }
  StatePtr current = state;
  // The event may depend on the chain or index of an address, so the records must be complete
  // before its applier runs. Live commands normally find the list empty here, because
  // onRecoveryComplete has written it.
  if (!deferredDerivations_.empty()) {
    WalletStateBuilder builder = state->toBuilder();
    writeDeferredDerivations(builder);
    current = std::make_shared<const WalletState>(std::move(builder).build());
  }
  // Returns `current` and not `state`: for DerivationRecordsDue, the records written just above
  // are the whole effect and would otherwise be lost.
  if (leavesStateAsItIs(*event)) return current;
  WalletStateBuilder builder = current->toBuilder();
  Dispatch::events().dispatch(builder, *event);
  auto next = std::make_shared<const WalletState>(std::move(builder).build());
  // Gets `current` as the earlier state, so the difference between the two is the event's own and
  // does not include the deferred records.
  DeferredPayments::stateApplied(*current, *next, *event);
  return next;
}

// Folds a batch of events into one state. The state is replaced once, after the whole batch has
// been applied; if an event fails, the batch is started over one state at a time. Derivations
// still deferred at the end stay on the list, for the next batch or for onRecoveryComplete.
void BitcoinWalletAggregate::replayEvents(const std::vector<EventPtr>& events) {
  if (events.empty()) return;
  // One builder for the whole replay: a state per event would copy the
  // state's fields and allocate a state for each of them. Each step below
  // is applyEvent's, with a build wherever applyEvent builds a state.
  const StatePtr start = state() ? state() : createInitialState();
  // The loop appends to the list and may clear it, so a copy is needed to start over from the same
  // point.
  const std::vector<AddressBook::Derivation> deferredBefore = deferredDerivations_;
  // Stays empty when something throws, which is how the code after the block tells the two
  // outcomes apart.
  std::optional<WalletState> folded;
  try {
    WalletStateBuilder builder = start->toBuilder();
    for (const auto& event : events) {
      // Example: two address events followed by a received UTXO. The first two put their
      // derivations on the list; at the third, both are written in one go before it is applied. A
      // run of a thousand address events thus rewrites the records once, not a thousand times.
      if (!applyAddressEventOfReplay(builder, *event)) {
        if (!deferredDerivations_.empty()) {
          writeDeferredDerivations(builder);
          // applyEvent builds a state right after writing the records, so the time must be filled
          // in here too, before the event itself is applied.
          settle(builder);
        }
        // Skips the settling below as well, because applyEvent returns without a further build for
        // these events.
        if (leavesStateAsItIs(*event)) continue;
        Dispatch::events().dispatch(builder, *event);
      }
      settle(builder);
    }
    folded.emplace(std::move(builder).build());
  } catch (...) {
    // Replayed again below, one state per event.
  }
  if (folded) {
    replaceState(std::make_shared<const WalletState>(std::move(*folded)));
    return;
  }
  // An event failed: one state per event from the start again, so that the
  // state left behind, the failure hook and the error passed on are those of
  // a replay by eventHandler alone.
  deferredDerivations_ = deferredBefore;
  replaceState(start);
  // Goes through the normal way of applying an event. The events before the failing one take
  // effect, and the failure surfaces at the event that caused it.
  for (const auto& event : events) eventHandler(event);
}

// A journal that ends in address events leaves derivations on the list with no later event to
// write them. The internal event sends them through applyEvent, before the base hook runs, so
// whatever follows recovery finds complete records.
Future<void> BitcoinWalletAggregate::onRecoveryComplete() {
  if (!deferredDerivations_.empty()) eventHandler(std::make_shared<DerivationRecordsDue>());
  return CommandFailureContainment::onRecoveryComplete();
}

// Turns a stored snapshot back into a state and brings it up to the form the rest of the code
// expects: typed derivation records, plugin names on UTXOs, and balances. The balances come last
// because they must be computed from the UTXOs as they are after the naming. The sequence number
// serves the error text alone.
Future<StatePtr> BitcoinWalletAggregate::restoreStateFromMap(ValueMap map, std::int64_t sequenceNumber) {
  const WalletState restored = WalletState::fromMap(Value(std::move(map)));
  if (restored.walletId() != aggregateId()) {
    // A snapshot of another wallet is refused outright; the events of this journal applied on top
    // of it would mix two wallets.
    throw StateError("Snapshot at " + std::to_string(sequenceNumber) + " belongs to wallet " + restored.walletId() +
                     ", not " + aggregateId());
  }
  WalletStateBuilder builder = restored.toBuilder();
  AddressBook::typeRestoredDerivationRecords(builder);
  namePluginsOfRestoredUtxos(builder);
  builder.recomputeBalances();
  co_return std::make_shared<const WalletState>(std::move(builder).build());
}

// Answers with a failed future, so recovery does not go on without the snapshot. If the snapshot
// stood at 100, replaying from 101 on an empty state would give a wallet without the coins and
// addresses of the first hundred events, with nothing to show that they were missing.
Future<void> BitcoinWalletAggregate::onSnapshotRestorationFailure(std::int64_t sequenceNumber,
                                                                   std::exception_ptr error) {
  const std::string at = "Wallet " + aggregateId() + ": snapshot at " + std::to_string(sequenceNumber);
  log().severe(at + " cannot be restored: " + errorText(error));
  return makeFailedFuture<void>(std::make_exception_ptr(StateError(
      at + " cannot be restored (refusing to recover from the events after it alone): " + errorText(error))));
}

// Names the wallet and the event class in the log; the state is not touched here.
void BitcoinWalletAggregate::onEventApplicationFailure(const EventPtr& event, std::exception_ptr error) {
  log().warning("Wallet " + aggregateId() + ": " + runtime::messageClassName(*event) +
                " could not be applied: " + errorText(error));
}

Future<void> BitcoinWalletAggregate::postStop() {
  // Secrets derived for this wallet must not stay in the key book once the actor has stopped. The
  // key book is optional at this point, hence the check.
  if (keys_) keys_->forgetDerivedSecrets(aggregateId());
  return CommandFailureContainment::postStop();
}

// Sends the answers of a command whose events are journaled. The order is fixed: the base hook,
// then a parked reply, then the replies to single events, then the command's own reply. A command
// can produce more than one of these, so adding an entry to a reply table may give its sender a
// second message.
Future<void> BitcoinWalletAggregate::onCommandProcessed(CommandPtr command, std::vector<EventPtr> events) {
  // A deleted wallet signs nothing again: what the book derived for it goes
  // as soon as the deletion is journaled.
  for (const auto& event : events) {
    if (keys_ && dynamic_cast<const WalletDeletedEvent*>(event.get()) != nullptr) {
      keys_->forgetDerivedSecrets(aggregateId());
    }
  }
  co_await CommandFailureContainment::onCommandProcessed(command, events);
  // Taken before the target is looked up, so the entry is gone even if there is nobody left to
  // tell.
  const std::optional<MessagePtr> parked = take(parkedReplies_, command->commandId());
  if (runtime::ActorRefPtr target = replyTo(*command)) {
    if (parked) target->tell(*parked);
    const bool reclaim = dynamic_cast<const ReclaimDeferredSpendCommand*>(command.get()) != nullptr;
    // The answer to this command carries the payment amount and comes from commandReply. Its
    // events are not answered one by one; otherwise a journaled event with an entry in the table,
    // such as a UTXO reservation, would reach the sender as an extra reply.
    const bool outgoing = dynamic_cast<const RecordOutgoingTransactionCommand*>(command.get()) != nullptr;
    if (!outgoing) {
      for (const auto& event : events) {
        // A reclaim can journal several kinds of events, and the sender expects the reclaim reply
        // alone, so the others are passed over.
        if (reclaim && dynamic_cast<const DeferredSpendReclaimedEvent*>(event.get()) == nullptr) continue;
        if (MessagePtr reply = Dispatch::eventReply(*event)) target->tell(reply);
      }
    }
    // Example: a release of two UTXOs journals two UTXOReleasedEvents, which have no entry among
    // the event replies, and the sender gets the one UTXOsReleasedResponse from here.
    if (MessagePtr reply = Dispatch::commandReply(*command, events)) target->tell(reply);
  }
  // The creation has succeeded, so its key material must stay; a mark left behind would let a
  // later failure under the same id delete it.
  if (dynamic_cast<const CreateWalletCommand*>(command.get()) != nullptr) {
    pendingKeyMaterial_.erase(command->commandId());
  }
}

// Undoes what a failed command left behind, then answers its sender once. The clean-up comes
// before the reply, so a sender that tries the creation again at once does not have its new key
// material removed by the clean-up of the old attempt.
Future<void> BitcoinWalletAggregate::onCommandFailure(CommandPtr command, std::exception_ptr error) {
  co_await CommandFailureContainment::onCommandFailure(command, error);
  // Built on the assumption that the events would be journaled, so it must not be sent now.
  parkedReplies_.erase(command->commandId());
  // A mark that is still here means that storing was at least started and that the journal is
  // known not to hold the creation; persistEvents has erased it in the other cases. Commands that
  // are not creations never have one.
  if (std::optional<std::string> walletId = take(pendingKeyMaterial_, command->commandId())) {
    log().warning("Wallet " + *walletId + ": creation failed after key material was stored; removing it again: " +
                  errorText(error));
    try {
      co_await keys_->removeKeyMaterial(*walletId);
    } catch (...) {
      // The key book reports what it could not delete; the hook never fails.
    }
  }
  runtime::ActorRefPtr target = replyTo(*command);
  // insert reports false when the id is already in the set, so a second call for the same command
  // sends nothing. onMessage removes the id when the command is over.
  if (!target || !failureAnswered_.insert(command->commandId()).second) co_return;
  const auto* walletCommand = dynamic_cast<const WalletCommand*>(command.get());
  // A command outside the wallet family has no wallet id of its own; the aggregate's id stands in,
  // so the reply still names a wallet.
  const std::string walletId = walletCommand != nullptr ? walletCommand->walletId() : aggregateId();
  target->tell(Dispatch::failureReply(*command, walletId, errorText(error)));
}

// Answers the two wallet queries straight from the current state, without journaling anything.
// Both need someone to answer, so without a sender they go to the base handler like any other
// message.
Future<void> BitcoinWalletAggregate::queryHandler(MessagePtr message) {
  // Fetched once at the start and handed to the answering methods, which can rely on it not being
  // null.
  const runtime::ActorRefPtr sender = isInActorSystem() ? context().sender() : nullptr;
  if (sender) {
    if (const auto* spendable = dynamic_cast<const WalletSpendableUtxosQuery*>(message.get())) {
      answerSpendableUtxos(*spendable, sender);
      co_return;
    }
    if (const auto* ownership = dynamic_cast<const WalletOwnershipQuery*>(message.get())) {
      answerOwnership(*ownership, sender);
      co_return;
    }
  }
  co_await CommandFailureContainment::queryHandler(std::move(message));
}

namespace {

// The state of a wallet that exists, or null.
const WalletState* existing(const StatePtr& state) {
  // A wallet never created and a deleted one look the same to callers. The pointer refers into the
  // shared state and is valid only as long as something holds that state.
  return state && state->isCreated() && !state->isDeleted() ? state.get() : nullptr;
}

// Metadata that is absent or not a map counts as naming no plugin. Only the presence of the key
// matters here, not its value.
bool hasPluginId(const BitcoinUtxo& utxo) {
  return utxo.pluginMetadata && utxo.pluginMetadata->isMap() && utxo.pluginMetadata->asMap().contains("pluginId");
}

}  // namespace

// Sorts the UTXOs of the current state into those that can be spent and those that are merely
// watched. A missing or deleted wallet still gets a reply, with walletFound false and an error
// text, so the asker is not left waiting.
void BitcoinWalletAggregate::answerSpendableUtxos(const WalletSpendableUtxosQuery& query,
                                                  const runtime::ActorRefPtr& sender) const {
  const WalletState* state = existing(this->state());
  if (state == nullptr) {
    sender->tell(std::make_shared<WalletSpendableUtxosResponse>(WalletSpendableUtxosReplyFields{
        .walletId = query.walletId, .walletFound = false, .error = "Wallet " + query.walletId + " does not exist"}));
    return;
  }
  WalletSpendableUtxosReplyFields answer{.walletId = query.walletId, .walletFound = true, .walletType = state->walletType()};
  state->utxos().forEach([&](const std::string&, const BitcoinUtxo& utxo) {
    if (WalletBalances::isSpendable(*state, utxo)) answer.spendable.push_back(utxo);
    // A UTXO that names a plugin is left out of the watched list even when its address is watched,
    // and so is one that is not in status available.
    if (utxo.status == UTXOStatus::available && !hasPluginId(utxo) && WalletBalances::isWatchOnly(*state, utxo)) {
      answer.watchOnly.push_back(utxo);
    }
  });
  sender->tell(std::make_shared<WalletSpendableUtxosResponse>(std::move(answer)));
}

// Filters the addresses and outpoints asked about down to those the wallet knows, keeping their
// order. A repeated entry in the query is repeated in the reply, and an unknown one is simply left
// out.
void BitcoinWalletAggregate::answerOwnership(const WalletOwnershipQuery& query,
                                             const runtime::ActorRefPtr& sender) const {
  const WalletState* state = existing(this->state());
  if (state == nullptr) {
    sender->tell(std::make_shared<WalletOwnershipResponse>(WalletOwnershipReplyFields{
        .walletId = query.walletId, .walletFound = false, .error = "Wallet " + query.walletId + " does not exist"}));
    return;
  }
  WalletOwnershipReplyFields answer{.walletId = query.walletId, .walletFound = true};
  std::optional<std::set<std::string>> coinAddresses;  // collected once, when first needed
  for (const auto& address : query.addresses) {
    // Watched addresses count as owned here, although the wallet may hold no key for them.
    bool owned = state->addresses().containsKey(address) || state->watchAddresses().containsKey(address);
    if (!owned) {
      // Going through the UTXOs is the expensive part, so it is put off until an address is in
      // neither map and then done once for the whole query. A query with fifty unknown addresses
      // walks the UTXOs once, not fifty times.
      if (!coinAddresses) {
        coinAddresses.emplace();
        // The status is not looked at, so the address of a spent UTXO still in the state counts as
        // well.
        state->utxos().forEach([&](const std::string&, const BitcoinUtxo& utxo) { coinAddresses->insert(utxo.address); });
      }
      owned = coinAddresses->count(address) != 0;
    }
    if (owned) answer.ownedAddresses.push_back(address);
  }
  for (const auto& outpoint : query.outpoints) {
    // The outpoint must be written exactly like the keys of the UTXO map. Reserved coins and
    // others not yet spent are reported; spent and unknown ones are not.
    const BitcoinUtxo* coin = state->utxos().find(outpoint);
    if (coin != nullptr && coin->status != UTXOStatus::spent) answer.unspentOutpoints.push_back(outpoint);
  }
  sender->tell(std::make_shared<WalletOwnershipResponse>(std::move(answer)));
}

// Returns the metadata with a "pluginId" added when a registered plugin claims the script, and
// otherwise the metadata as it came. A name that is already there is kept without looking at the
// script, so calling this again on its own result changes nothing.
std::optional<Value> BitcoinWalletAggregate::pluginMetadataNamingPlugin(const std::string& scriptHex,
                                                                        const std::optional<Value>& metadata) {
  if (metadata && metadata->isMap() && metadata->asMap().contains("pluginId")) return metadata;
  if (scriptHex.empty()) return metadata;
  // A shortcut for the most common script, pay to public key hash, which needs no parsing: 6 hex
  // digits of opening, 40 of hash and 4 of ending make 50, so the ending starts at 46. The
  // comparison is for lower-case hex; other spellings take the longer way below.
  if (scriptHex.size() == 50 && scriptHex.rfind("76a914", 0) == 0 && scriptHex.compare(46, 4, "88ac") == 0) {
    return metadata;
  }
  try {
    const bsv::Script script = bsv::Script::fromHex(scriptHex);
    // Plugins are asked about non-standard scripts only, so a plugin cannot claim one of the
    // standard kinds.
    if (bsv::classify(script) != bsv::ScriptKind::nonStandard) return metadata;
    auto claimed = PluginRegistry::instance().identifyScript(script);
    if (!claimed) return metadata;
    ValueMapBuilder named;
    // Existing entries are copied first and the name is set after them. Metadata that is not a map
    // cannot be extended, so the result then holds the name alone.
    if (metadata && metadata->isMap()) {
      for (const auto& [key, value] : metadata->asMap()) named.set(key, value);
    }
    named.set("pluginId", Value(claimed->first));
    return std::move(named).buildValue();
  } catch (...) {
    // Covers hex that does not parse as well as a plugin that throws. A UTXO without a plugin name
    // is still a valid one, so the error goes to the log at a low level and the caller sees no
    // failure.
    Logger::get("BitcoinWalletAggregate")
        .fine("Could not identify the script of a received UTXO: " + errorText(std::current_exception()));
    return metadata;
  }
}

// Gives UTXOs from a snapshot the plugin name that their script calls for. It depends on the
// plugins registered at the time of the restore: a script that no plugin claims keeps its metadata
// as stored.
void BitcoinWalletAggregate::namePluginsOfRestoredUtxos(WalletStateBuilder& builder) {
  // Changes are collected first and written after the walk, so the map is not modified while
  // forEach is going through it.
  std::vector<std::pair<std::string, BitcoinUtxo>> renamed;
  builder.utxos.forEach([&](const std::string& key, const BitcoinUtxo& utxo) {
    std::optional<Value> named = pluginMetadataNamingPlugin(utxo.scriptPubKey, utxo.pluginMetadata);
    // The first test settles the case where just one side has a value; after it, `named` being set
    // means that the stored metadata is set too, so reading it is valid. UTXOs whose metadata
    // comes back identical are not rewritten.
    const bool changed = named.has_value() != utxo.pluginMetadata.has_value() ||
                         (named && !(named->identical(*utxo.pluginMetadata)));
    if (changed) renamed.emplace_back(key, utxo.copyWith(BitcoinUtxo::Changes{.pluginMetadata = named}));
  });
  for (auto& [key, utxo] : renamed) builder.putUtxo(key, std::move(utxo));
}

}  // namespace qm::wallet
