#pragma once

// `InvoiceAggregate`: the event-sourced record of one invoice the wallet
// issued. Its journal stream is "Invoice_<invoiceId>".
//
// The road of a command: its sender is noted under the command id (only when
// the aggregate runs as an actor and the command came with a sender), the
// containment (command_failure_containment.h) hands it to the aggregate
// root, decideInvoiceCommand checks it against the state, the event is
// journaled and applied (applyInvoiceEvent), and the sender is told one
// InvoiceStatusMessage per event, or, for a refusal, one with success false,
// the current status and "Command failed: <error>". The noted sender is
// forgotten once the command has been handled, answered or not. A command
// without a sender is processed and never answered.
//
// Life of an invoice: pending once created, then paid or expired; both are
// final for the commands. Cancelled, and any status a status-changed event
// sets, come only from events already in the journal.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/async/future.h"
#include "runtime/actor_ref.h"
#include "runtime/event_store.h"
#include "wallet/core/command_failure_containment.h"
#include "wallet/model/invoice_state.h"

namespace qm::wallet {

// The events (always one) that decide an invoice command on `state`, made
// now on the loop's clock with version state.version + 1. Throws the
// refusal: StateError for what the invoice's state forbids, ArgumentError
// for what is wrong with the command's own data, ArgumentError "Unknown
// command type: <class>" for any other command.
//
// Creation checks every output specification in order and stops at the
// first fault, "Output <index>: ...": a positive amount (OP_RETURN outputs
// excepted), a HODLocker lock height that is a block height (1 to
// 499999999), OP_RETURN data of 1 to 99000 bytes, a P2MS threshold of 1 to
// the key count with at most 16 keys that all parse (then each key 66 or
// 130 hex characters), a P2PKH address, a plug-in id and script type. An
// invoice without outputs needs an address and a positive amount instead.
// A payment must cover the amount and name one of the invoice's addresses,
// or the label "p2ms:<threshold>-of-<key count>" of one of its P2MS outputs.
std::vector<runtime::EventPtr> decideInvoiceCommand(const InvoiceState& state, const runtime::Command& command);

// The state after one invoice event (version and last change from the
// event). ArgumentError "Expected InvoiceEvent, got <class>" for an event of
// another family, "Unknown event type: <class>" for an invoice event of no
// known class.
std::shared_ptr<const InvoiceState> applyInvoiceEvent(const InvoiceState& state, const runtime::Event& event);

// The state a snapshot map describes, for the invoice `invoiceId`. StateError
// "Snapshot at <sequence> belongs to invoice <its id>, not <invoiceId>" for
// another invoice's; TypeError for a required key missing or of another
// kind; FormatError for an amount or time that does not parse; ArgumentError
// "Unknown invoice status: <name>" for a status that names none.
InvoiceState invoiceStateFromSnapshot(const Value& snapshot, const std::string& invoiceId,
                                      std::int64_t sequenceNumber);

class InvoiceAggregate : public CommandFailureContainment<InvoiceState> {
 public:
  static constexpr const char* kAggregateType = "Invoice";

  InvoiceAggregate(std::string invoiceId, std::shared_ptr<runtime::EventStore> eventStore);

  // Notes a command's sender, hands the message to the containment and
  // forgets the sender again, whatever the outcome.
  Future<void> onMessage(runtime::MessagePtr message) override;

 protected:
  StatePtr createInitialState() override;
  Future<std::vector<runtime::EventPtr>> handleCommand(StatePtr state, runtime::CommandPtr command) override;
  StatePtr applyEvent(const StatePtr& state, const runtime::EventPtr& event) override;
  Future<StatePtr> restoreStateFromMap(ValueMap map, std::int64_t sequenceNumber) override;
  // Fails the recovery: an aggregate never recovers from the events after
  // an unreadable snapshot alone.
  Future<void> onSnapshotRestorationFailure(std::int64_t sequenceNumber, std::exception_ptr error) override;
  Future<void> onCommandProcessed(runtime::CommandPtr command, std::vector<runtime::EventPtr> events) override;
  Future<void> onCommandFailure(runtime::CommandPtr command, std::exception_ptr error) override;

 private:
  // The sender of each command in progress, by command id.
  std::unordered_map<std::string, runtime::ActorRefPtr> replyTargets_;
};

}  // namespace qm::wallet
