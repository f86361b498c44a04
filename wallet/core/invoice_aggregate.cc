/*
 * Decides an invoice's commands, folds its events into states, reads its snapshots back and
 * answers the senders. The deciding and applying functions take a state and return something new
 * without changing it, so they run without an actor; the class at the end plugs them into the
 * hooks of the containment. A decision returns one event, whose version is one above the state's,
 * and applying that event copies the version into the next state. The hooks share the noted
 * senders: onMessage fills them in, and the hooks for a processed and a failed command look them
 * up while onMessage is still awaiting the containment.
 */
#include "wallet/core/invoice_aggregate.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/value/freeze.h"
#include "runtime/message_dispatch.h"
#include "wallet/core/invoice_commands.h"
#include "wallet/core/invoice_events.h"
#include "wallet/core/invoice_status_message.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet {

namespace {

using Events = std::vector<runtime::EventPtr>;

// ---- deciding commands ----

// The invoice's next event is stamped now with the next version.
runtime::EventOptions nextEventOptions(const InvoiceState& s, DateTime now) {
  // The state's version is that of the last event applied, so on a fresh invoice the creation gets
  // 1 and the payment after it gets 2.
  return runtime::EventOptions{.timestamp = now, .version = static_cast<int>(s.version + 1)};
}

// Throws at the first fault and returns nothing, so a normal return means the whole list passed.
// The index in the message counts from 0. A specification of a class not named below is held to
// the amount check alone.
void validateOutputs(const std::vector<OutputSpecPtr>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const InvoiceOutputSpec& spec = *outputs[i];
    const std::string at = "Output " + std::to_string(i) + ": ";
    const auto* opReturn = dynamic_cast<const OPReturnOutputSpec*>(&spec);
    // This runs before the checks of each kind, so an output with amount 0 and an empty address is
    // reported for its amount. An OP_RETURN output carries data, not a payment, and may have
    // amount 0.
    if (opReturn == nullptr && spec.amount() <= BigInt(0)) throw ArgumentError(at + "amount must be positive");
    if (const auto* hodl = dynamic_cast<const HodlockerOutputSpec*>(&spec)) {
      // In a Bitcoin lock time, values from 500000000 up are read as Unix timestamps, so 499999999
      // is the last one that means a block height.
      if (hodl->lockHeight() < 1 || hodl->lockHeight() > 499999999) {
        throw ArgumentError(at + "a HODLocker lock height must be a block height (1 to 499999999), not " +
                            std::to_string(hodl->lockHeight()));
      }
    } else if (opReturn != nullptr) {
      if (!opReturn->isValid()) {
        throw ArgumentError(at + "Invalid OP_RETURN configuration - must have non-empty data within 99000 bytes");
      }
    } else if (const auto* p2ms = dynamic_cast<const P2MSOutputSpec*>(&spec)) {
      // The message gives the threshold and the key count even when a key is at fault: a 1-of-2
      // with the key "02zz" is refused with "threshold: 1, totalKeys: 2", numbers that look right
      // by themselves.
      if (!p2ms->isValid()) {
        throw ArgumentError(at + "Invalid P2MS configuration - threshold: " + std::to_string(p2ms->threshold()) +
                            ", totalKeys: " + std::to_string(p2ms->totalKeys()));
      }
      // Keys are hex text here, two characters a byte: a compressed key of 33 bytes has 66, an
      // uncompressed one of 65 bytes has 130.
      for (std::size_t k = 0; k < p2ms->publicKeys().size(); ++k) {
        const std::size_t length = p2ms->publicKeys()[k].size();
        if (length != 66 && length != 130) {
          throw ArgumentError(at + "Public key " + std::to_string(k) + " has invalid length " +
                              std::to_string(length) + " (expected 66 for compressed or 130 for uncompressed)");
        }
      }
    } else if (const auto* p2pkh = dynamic_cast<const P2PKHOutputSpec*>(&spec)) {
      if (p2pkh->address().empty()) throw ArgumentError(at + "P2PKH address cannot be empty");
    } else if (const auto* plugin = dynamic_cast<const PluginOutputSpec*>(&spec)) {
      if (plugin->pluginId().empty()) throw ArgumentError(at + "Plugin ID cannot be empty");
      if (plugin->pluginScriptType().empty()) throw ArgumentError(at + "Plugin script type cannot be empty");
    }
  }
}

// Called ahead of requirePending, so that a command for an invoice never created is told that it
// does not exist, not what its status is.
void requireCreated(const InvoiceState& s) {
  if (!s.isCreated) throw StateError("Invoice " + s.invoiceId + " does not exist");
}

// This check is what makes paid, expired and cancelled final: both commands that follow creation
// go through it before they look at anything else of the invoice.
void requirePending(const InvoiceState& s) {
  if (s.status != InvoiceStatus::pending) {
    throw StateError("Invoice " + s.invoiceId + " is not pending (current status: " + enumText(s.status) + ")");
  }
}

Events createInvoice(const InvoiceState& s, const CreateInvoiceCommand& c) {
  // Asked of isCreated, not of the status, so an invoice that was paid or has expired cannot be
  // created again either.
  if (s.isCreated) throw StateError("Invoice " + s.invoiceId + " already exists");
  // With outputs present, the command's own addresses and amount are not checked and go into the
  // event as the command holds them: amount 0 with one output of 100 is accepted.
  if (!c.outputs.empty()) {
    validateOutputs(c.outputs);
  } else {
    if (c.addresses.empty()) throw ArgumentError("Invoice must have at least one address");
    if (c.amount <= BigInt(0)) throw ArgumentError("Invoice amount must be positive");
  }
  // The clock is read once, so the expiry lies exactly expiresIn after the event's timestamp:
  // created at 12:30 for 30 minutes, it expires at 13:00.
  const DateTime now = loopNow();
  return {std::make_shared<const InvoiceCreatedEvent>(
      c.invoiceId(), c.walletId,
      InvoiceCreatedFields{.addresses = c.addresses,
                           .amount = c.amount,
                           .outputs = c.outputs,
                           .description = c.description,
                           .expiresAt = now.add(c.expiresIn),
                           .invoiceMetadata = c.metadata},
      nextEventOptions(s, now))};
}

// The addresses a payment may name: the invoice's own and the label of each
// of its multisig outputs.
bool paidToInvoice(const InvoiceState& s, const std::vector<std::string>& paidTo) {
  std::vector<std::string> accepted = s.addresses;
  if (s.outputs) {
    for (const auto& spec : *s.outputs) {
      if (const auto* p2ms = dynamic_cast<const P2MSOutputSpec*>(spec.get())) {
        // Matching is by exact text, so a 2-of-3 output accepts "p2ms:2-of-3" and not
        // "p2ms:2-of-2".
        accepted.push_back("p2ms:" + std::to_string(p2ms->threshold()) + "-of-" + std::to_string(p2ms->totalKeys()));
      }
    }
  }
  // One match is enough, and foreign addresses beside it do no harm, since a transaction may pay
  // others too. An empty list matches nothing and the payment is refused.
  return std::any_of(paidTo.begin(), paidTo.end(), [&](const std::string& address) {
    return std::find(accepted.begin(), accepted.end(), address) != accepted.end();
  });
}

// The checks run from the invoice's state to the payment's data, and the first that fails names
// the refusal: a short payment to a foreign address is reported for its amount.
Events markInvoicePaid(const InvoiceState& s, const MarkInvoicePaidCommand& c) {
  requireCreated(s);
  requirePending(s);
  // An overdue invoice stays pending until an expiry event is applied, so the status check alone
  // would let a late payment through. The command's paidAt plays no part in this.
  if (s.isExpired()) throw StateError("Invoice " + s.invoiceId + " has expired");
  // Paying more is accepted, and the event records the full sum received: 5000 for an invoice of
  // 1000 stays 5000.
  if (c.amountReceived < s.amount) {
    throw ArgumentError("Payment amount " + c.amountReceived.toString() + " is less than invoice amount " +
                        s.amount.toString());
  }
  if (!paidToInvoice(s, c.addressesPaidTo)) throw ArgumentError("Payment was not made to any of the invoice addresses");
  return {std::make_shared<const InvoicePaidEvent>(
      s.invoiceId, s.walletId,
      InvoicePaidFields{.txid = c.txid,
                        .amountReceived = c.amountReceived,
                        .addressesPaidTo = c.addressesPaidTo,
                        .paidAt = c.paidAt},
      nextEventOptions(s, loopNow()))};
}

// Time passing changes no state by itself; an invoice becomes expired when this command is sent
// and its event applied.
Events expireInvoice(const InvoiceState& s, const ExpireInvoiceCommand&) {
  requireCreated(s);
  requirePending(s);
  // Checked before isExpired, so that an invoice without an expiry is told so instead of "has not
  // yet expired", which would suggest trying again later.
  if (!s.expiresAt) throw StateError("Invoice " + s.invoiceId + " does not have an expiration date");
  if (!s.isExpired()) throw StateError("Invoice " + s.invoiceId + " has not yet expired");
  return {std::make_shared<const InvoiceExpiredEvent>(s.invoiceId, s.walletId, InvoiceExpiredFields{},
                                                      nextEventOptions(s, loopNow()))};
}

// ---- applying events ----

using InvoiceStatePtr = std::shared_ptr<const InvoiceState>;

// Builds the next state from the old one with the event's own timestamp and version, not the
// clock's or a count, so replaying the journal gives the same state as the first time. Fields not
// named in `changes` keep their values.
InvoiceStatePtr next(const InvoiceState& s, const InvoiceEvent& e, InvoiceStatus status,
              const InvoiceState::Changes& changes = {}) {
  return std::make_shared<const InvoiceState>(s.copyWith(e.timestamp(), status, e.version(), changes));
}

// The creation time is the event's timestamp, which keeps it stable across replays. An event
// without metadata gives an empty map, so readers of the state need no null check for it.
InvoiceStatePtr created(const InvoiceState& s, const InvoiceCreatedEvent& e) {
  return next(s, e, InvoiceStatus::pending,
              {.addresses = e.addresses,
               .amount = e.amount,
               .createdAt = e.timestamp(),
               .isCreated = true,
               .metadata = e.invoiceMetadata ? freezeMap(*e.invoiceMetadata) : FrozenMap(),
               .walletId = e.walletId(),
               .description = e.description,
               .expiresAt = e.expiresAt,
               .outputs = e.outputs});
}

// The event's paidAt, the time of the payment, is kept apart from its timestamp, which becomes the
// state's last change.
InvoiceStatePtr paid(const InvoiceState& s, const InvoicePaidEvent& e) {
  return next(s, e, InvoiceStatus::paid,
              {.amountReceived = e.amountReceived, .paidAt = e.paidAt, .paymentTxid = e.txid});
}

InvoiceStatePtr invoiceExpired(const InvoiceState& s, const InvoiceExpiredEvent& e) { return next(s, e, InvoiceStatus::expired); }

InvoiceStatePtr cancelled(const InvoiceState& s, const InvoiceCancelledEvent& e) {
  return next(s, e, InvoiceStatus::cancelled);
}

// The new status is taken as the event gives it, without comparing oldStatus to the state, so even
// a cancelled invoice can become paid this way.
InvoiceStatePtr statusChanged(const InvoiceState& s, const InvoiceStatusChangedEvent& e) {
  return next(s, e, e.newStatus);
}

// ---- replies ----

// The answer to one journaled event, or null for an event that gets none.
std::shared_ptr<InvoiceStatusMessage> replyTo(const runtime::Event& event) {
  const auto* e = dynamic_cast<const InvoiceEvent*>(&event);
  if (e == nullptr) return nullptr;
  // The reply is built from the event alone, so its status is the one that event leads to.
  InvoiceStatusFields f{.invoiceId = e->invoiceId()};
  if (dynamic_cast<const InvoiceCreatedEvent*>(e) != nullptr) {
    f.status = InvoiceStatus::pending;
    f.message = "Invoice created";
  } else if (const auto* p = dynamic_cast<const InvoicePaidEvent*>(e)) {
    f.status = InvoiceStatus::paid;
    f.paidAt = p->paidAt;
    f.txid = p->txid;
    f.message = "Invoice marked as paid";
  } else if (dynamic_cast<const InvoiceCancelledEvent*>(e) != nullptr) {
    f.status = InvoiceStatus::cancelled;
    f.message = "Invoice cancelled";
  } else if (dynamic_cast<const InvoiceExpiredEvent*>(e) != nullptr) {
    f.status = InvoiceStatus::expired;
    f.message = "Invoice expired";
  } else {
    // A status-changed event ends here: it is applied to the state but has no answer.
    return nullptr;
  }
  return std::make_shared<InvoiceStatusMessage>(std::move(f));
}

// ---- snapshots ----

std::vector<std::string> requireTexts(const Value& map, std::string_view key) {
  // Stops at the first item that is not text and names its kind in the error. An empty list is
  // accepted and gives an empty vector.
  std::vector<std::string> out;
  for (const Value& item : map.requireList(key)) {
    if (!item.isText()) {
      throw TypeError("expected a list of text for \"" + std::string(key) + "\", got a list holding " +
                      std::string(item.kindName()));
    }
    out.push_back(item.asText());
  }
  return out;
}

}  // namespace

std::vector<runtime::EventPtr> decideInvoiceCommand(const InvoiceState& state, const runtime::Command& command) {
  using runtime::MessageTable;
  using runtime::UnknownMessage;
  // Built once, on the first call, and shared by all invoices; that works because the handlers
  // keep nothing and get the state with each dispatch. A new command class needs its own line
  // here, or it is refused as unknown.
  static const auto table = MessageTable<Events(const InvoiceState&)>(UnknownMessage::commandType)
                                .on<CreateInvoiceCommand>(&createInvoice)
                                .on<MarkInvoicePaidCommand>(&markInvoicePaid)
                                .on<ExpireInvoiceCommand>(&expireInvoice);
  return table.dispatch(state, command);
}

std::shared_ptr<const InvoiceState> applyInvoiceEvent(const InvoiceState& state, const runtime::Event& event) {
  using runtime::MessageTable;
  using runtime::UnknownMessage;
  // `expecting` separates two errors: an event outside the invoice family is refused as such, and
  // an invoice event without a handler below as an unknown type.
  static const auto table = MessageTable<InvoiceStatePtr(const InvoiceState&)>(UnknownMessage::eventType)
                                .expecting<InvoiceEvent>()
                                .on<InvoiceCreatedEvent>(&created)
                                .on<InvoicePaidEvent>(&paid)
                                .on<InvoiceExpiredEvent>(&invoiceExpired)
                                .on<InvoiceCancelledEvent>(&cancelled)
                                .on<InvoiceStatusChangedEvent>(&statusChanged);
  return table.dispatch(state, event);
}

InvoiceState invoiceStateFromSnapshot(const Value& snapshot, const std::string& invoiceId,
                                      std::int64_t sequenceNumber) {
  // Looked up without requiring it, so that a snapshot with no id gets the error below, saying
  // "null", rather than one about a missing key. It comes before the other fields, so another
  // invoice's snapshot is never half read.
  const Value* id = snapshot.get("invoiceId");
  if (id == nullptr || !id->isText() || id->asText() != invoiceId) {
    throw StateError("Snapshot at " + std::to_string(sequenceNumber) + " belongs to invoice " +
                     (id == nullptr ? std::string("null") : textOf(*id)) + ", not " + invoiceId);
  }
  InvoiceState s;
  s.invoiceId = invoiceId;
  s.isCreated = snapshot.requireBool("isCreated");
  s.walletId = snapshot.requireText("walletId");
  s.addresses = requireTexts(snapshot, "addresses");
  s.amount = requireAmount(snapshot, "amount");
  // Without the key, `outputs` stays unset, which differs from an empty list.
  if (const ValueList* outputs = snapshot.optionalList("outputs")) {
    s.outputs = outputSpecsFromValue(Value(*outputs));
  }
  s.description = snapshot.optionalText("description");
  const std::string& status = snapshot.requireText("status");
  const auto named = enumByName<InvoiceStatus>(status);
  if (!named) throw ArgumentError("Unknown invoice status: " + status);
  s.status = *named;
  s.createdAt = requireTime(snapshot, "createdAt");
  s.expiresAt = optionalTime(snapshot, "expiresAt");
  s.paidAt = optionalTime(snapshot, "paidAt");
  s.paymentTxid = snapshot.optionalText("paymentTxid");
  s.amountReceived = optionalAmount(snapshot, "amountReceived");
  const Value* metadata = snapshot.optionalMap("metadata");
  s.metadata = metadata != nullptr ? freezeMap(*metadata) : FrozenMap();
  s.version = snapshot.requireInt("version");
  // A snapshot without this time takes the present one, so restoring it twice can give two
  // different values.
  s.lastModified = optionalTime(snapshot, "lastModified").value_or(loopNow());
  return s;
}

InvoiceAggregate::InvoiceAggregate(std::string invoiceId, std::shared_ptr<runtime::EventStore> eventStore)
    : CommandFailureContainment(std::move(invoiceId), kAggregateType, std::move(eventStore)) {}

// Sets up the reply before the containment runs, because the hooks that answer are called within
// the await below.
Future<void> InvoiceAggregate::onMessage(runtime::MessagePtr message) {
  std::optional<std::string> noted;
  if (const auto* command = dynamic_cast<const runtime::Command*>(message.get()); command != nullptr && hasContext()) {
    if (runtime::ActorRefPtr sender = context().sender()) {
      // The id is copied because `message`, and with it `command`, is moved away below, while the
      // entry still has to be erased by that id.
      noted = command->commandId();
      replyTargets_[*noted] = std::move(sender);
    }
  }
  // The failure is held back until the entry is erased, then thrown on; otherwise a failing
  // command would leave its sender in the map.
  std::exception_ptr failure;
  try {
    co_await CommandFailureContainment::onMessage(std::move(message));
  } catch (...) {
    failure = std::current_exception();
  }
  // Finds nothing if onCommandFailure has already taken the entry out, which is harmless.
  if (noted) replyTargets_.erase(*noted);
  if (failure) std::rethrow_exception(failure);
}

InvoiceAggregate::StatePtr InvoiceAggregate::createInitialState() {
  return std::make_shared<const InvoiceState>(InvoiceState::empty(aggregateId()));
}

// The decision is made at once, without waiting. A refusal thrown by it is turned into a failed
// future, so the caller meets it in the same place as any other asynchronous failure.
Future<std::vector<runtime::EventPtr>> InvoiceAggregate::handleCommand(StatePtr state, runtime::CommandPtr command) {
  try {
    return makeReadyFuture(decideInvoiceCommand(*state, *command));
  } catch (...) {
    return makeFailedFuture<std::vector<runtime::EventPtr>>(std::current_exception());
  }
}

InvoiceAggregate::StatePtr InvoiceAggregate::applyEvent(const StatePtr& state, const runtime::EventPtr& event) {
  return applyInvoiceEvent(*state, *event);
}

// An error in the map comes back as a failed future, like a refused command. The aggregate's own
// id is passed along for the check that the snapshot belongs to it.
Future<InvoiceAggregate::StatePtr> InvoiceAggregate::restoreStateFromMap(ValueMap map, std::int64_t sequenceNumber) {
  try {
    const Value snapshot(std::move(map));
    return makeReadyFuture(
        StatePtr(std::make_shared<const InvoiceState>(invoiceStateFromSnapshot(snapshot, aggregateId(), sequenceNumber))));
  } catch (...) {
    return makeFailedFuture<StatePtr>(std::current_exception());
  }
}

// Events after a snapshot hold just the later changes. With a snapshot at 4 lost, events from 5 on
// would be applied to an invoice that was never created, without wallet, amount or addresses. The
// cause is appended to the error, so one message tells both.
Future<void> InvoiceAggregate::onSnapshotRestorationFailure(std::int64_t sequenceNumber, std::exception_ptr error) {
  return makeFailedFuture<void>(std::make_exception_ptr(
      StateError("Invoice " + aggregateId() + ": snapshot at " + std::to_string(sequenceNumber) +
                 " cannot be restored (refusing to recover from the events after it alone): " + errorText(error))));
}

Future<void> InvoiceAggregate::onCommandProcessed(runtime::CommandPtr command, std::vector<runtime::EventPtr> events) {
  auto target = replyTargets_.find(command->commandId());
  // The entry is left in the map, since onMessage erases it afterwards. No entry means that the
  // command came without a sender.
  if (target != replyTargets_.end()) {
    for (const auto& event : events) {
      if (auto reply = replyTo(*event)) target->second->tell(std::move(reply));
    }
  }
  return makeReadyFuture();
}

Future<void> InvoiceAggregate::onCommandFailure(runtime::CommandPtr command, std::exception_ptr error) {
  // The containment does its own failure handling first, and if that throws, no reply is sent.
  // Both arguments are passed as copies because they are needed again below.
  co_await CommandFailureContainment::onCommandFailure(command, error);
  // Takes the entry out of the map, so the sender is owned here and cannot be answered a second
  // time for this command.
  auto target = replyTargets_.extract(command->commandId());
  if (!target) co_return;
  // Null for a command of another family, which carries no invoice id; the reply then names the
  // aggregate's own invoice.
  const auto* invoiceCommand = dynamic_cast<const InvoiceCommand*>(command.get());
  const std::string text = errorText(error);
  target.mapped()->tell(std::make_shared<InvoiceStatusMessage>(InvoiceStatusFields{
      .invoiceId = invoiceCommand != nullptr ? invoiceCommand->invoiceId() : aggregateId(),
      .status = state() ? state()->status : InvoiceStatus::pending,
      .message = "Command failed: " + text,
      .success = false,
      .error = text}));
}

}  // namespace qm::wallet
