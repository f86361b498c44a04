/*
 * Runs the life of invoices as one actor: creation, lookup, payment and expiry. A creation
 * collects addresses one by one from the wallet manager, splits the amount over them, has a
 * per-invoice aggregate record the invoice and then answers the asker. Slow work started outside a
 * handler returns as a message to the actor itself, so pending_ is changed in message handlers.
 * Aggregates are kept by invoice id and brought back from the journal when a payment or expiry
 * needs one. Lookups use the read model, so creation and payment wait for the projection before
 * they report success.
 */
#include "wallet/actors/invoice_coordinator_actor.h"

#include <exception>
#include <utility>

#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "runtime/message_dispatch.h"
#include "runtime/projection.h"
#include "wallet/core/invoice_aggregate.h"
#include "wallet/core/invoice_check_messages.h"
#include "wallet/core/invoice_commands.h"
#include "wallet/core/invoice_events.h"
#include "wallet/core/invoice_status_message.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/benford.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

// A creation waiting for its addresses.
struct InvoiceCoordinatorActor::PendingInvoiceRequest {
  // Chosen before any address is asked for; it is the key in pending_ and later names the
  // aggregate.
  std::string invoiceId;
  std::string walletId;
  BigInt amount;
  std::optional<std::string> description;
  // The length goes into the aggregate's command, while expiresAt, worked out once when the
  // request arrived, goes into the replies.
  Duration expiresIn;
  DateTime expiresAt;
  // Held here because the answer goes out while a later message is being handled, when the
  // context's sender is no longer the asker. Null means nobody is told.
  runtime::ActorRefPtr replyTo;
  ValueMap customMetadata;
  std::int64_t addressCount = 1;
  // In the order issued; finishInvoice pairs entry i with part i of the amount.
  std::vector<IssuedAddress> issuedAddresses;
  // The command id of the address request in flight.
  std::optional<std::string> inFlight;

  // Reduces the issued addresses to their text and keeps their order. A failed creation uses it
  // too, so the result may be empty or shorter than addressCount.
  std::vector<std::string> collectedAddresses() const {
    std::vector<std::string> out;
    out.reserve(issuedAddresses.size());
    for (const IssuedAddress& issued : issuedAddresses) out.push_back(issued.address);
    return out;
  }
};

// The outcome of one address request, handled as a message in turn.
class InvoiceCoordinatorActor::AddressRequestOutcome final
    : public runtime::MessageOf<InvoiceCoordinatorActor::AddressRequestOutcome> {
 public:
  AddressRequestOutcome(std::string invoiceId, std::string commandId, runtime::MessagePtr answer,
                        std::optional<std::string> error)
      : invoiceId(std::move(invoiceId)),
        commandId(std::move(commandId)),
        answer(std::move(answer)),
        error(std::move(error)) {}
  std::string invoiceId;
  // Compared with the request's inFlight id, so an outcome that no longer belongs to the current
  // step is dropped.
  std::string commandId;
  // Null when error is set, since the ask then ended in an exception.
  runtime::MessagePtr answer;
  std::optional<std::string> error;
};

// The expired invoices one sweep found, in the order listed.
class InvoiceCoordinatorActor::ExpireInvoices final : public runtime::MessageOf<InvoiceCoordinatorActor::ExpireInvoices> {
 public:
  explicit ExpireInvoices(std::vector<std::string> invoiceIds) : invoiceIds(std::move(invoiceIds)) {}
  // Ids alone are carried: each invoice is loaded again through its aggregate when the message is
  // handled, so the rows read by the sweep are not relied on.
  std::vector<std::string> invoiceIds;
};

namespace invoice_coordinator_actor_detail {

// A refused creation: its text form is the aggregate's refusal.
class InvoiceNotCreated : public std::exception {
 public:
  explicit InvoiceNotCreated(std::string reason) : reason_(std::move(reason)) {}
  // The pointer stays valid only as long as the exception object, so textOf copies it into a
  // string.
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string reason_;
};

// Hands a refusal on word for word, so the asker reads the aggregate's own sentence; any other
// exception gets its text from errorText.
std::string textOf(const std::exception& e) {
  if (const auto* refused = dynamic_cast<const InvoiceNotCreated*>(&e)) return refused->what();
  return errorText(e);
}

// Completes with the first InvoiceStatusMessage it receives; ignores the rest.
class InvoiceReplyReceiver final : public runtime::Actor {
 public:
  explicit InvoiceReplyReceiver(std::shared_ptr<Completer<std::shared_ptr<const InvoiceStatusMessage>>> done)
      : done_(std::move(done)) {}
  Future<void> onMessage(runtime::MessagePtr message) override {
    // Needed because the receiver stays alive until commandAggregate stops it, and more messages
    // may arrive before then.
    if (done_->isCompleted()) return makeReadyFuture();
    // A message of another type leaves the completer open, so the waiting side goes on until a
    // status arrives or its time runs out.
    if (auto status = std::dynamic_pointer_cast<const InvoiceStatusMessage>(message)) done_->complete(std::move(status));
    return makeReadyFuture();
  }

 private:
  std::shared_ptr<Completer<std::shared_ptr<const InvoiceStatusMessage>>> done_;
};

// The error text of a failure reply from the wallet side.
std::string failureTextOf(const runtime::Message& message) {
  // The first match wins. The two wallet failures give their bare error field, another
  // ActorResponse gives its whole text form, and anything else is reduced to its class name so
  // that the text still says what came back.
  if (const auto* failed = dynamic_cast<const WalletManagerFailure*>(&message)) return failed->error;
  if (const auto* failed = dynamic_cast<const WalletCommandFailed*>(&message)) return failed->error;
  if (const auto* response = dynamic_cast<const ActorResponse*>(&message)) return response->toString();
  return runtime::messageClassName(message);
}

// A null receiver drops the message, which lets the payment handler answer without testing for a
// missing sender each time.
void tellIfAny(const runtime::ActorRefPtr& to, runtime::MessagePtr message, const runtime::ActorRefPtr& from) {
  if (to) to->tell(std::move(message), from);
}

// Serves a missing invoice and a failed read alike; the error text tells them apart. The zero
// amount and the pending status are fillers, so a reader must look at success first.
InvoiceDetailsFields notFoundDetails(const std::string& invoiceId, std::string error) {
  return InvoiceDetailsFields{.invoiceId = invoiceId,
                              .amount = BigInt(0),
                              .status = InvoiceStatus::pending,
                              .success = false,
                              .error = std::move(error)};
}

}  // namespace invoice_coordinator_actor_detail

using invoice_coordinator_actor_detail::failureTextOf;
using invoice_coordinator_actor_detail::InvoiceNotCreated;
using invoice_coordinator_actor_detail::InvoiceReplyReceiver;
using invoice_coordinator_actor_detail::notFoundDetails;
using invoice_coordinator_actor_detail::tellIfAny;

struct InvoiceCoordinatorActor::Handlers {
  using Table = runtime::MessageTable<Future<void>(InvoiceCoordinatorActor&)>;
  static const Table& table() {
    // Built on the first call and shared by all coordinators, which works because the entries are
    // member functions applied to the actor passed to dispatch. Messages without an entry are
    // ignored, including status replies that aggregates send to this actor.
    static const Table t = Table(runtime::UnknownMessage::ignored)
                               .on<CreateInvoiceMessage>(&InvoiceCoordinatorActor::handleCreateInvoice)
                               .on<CheckInvoiceMessage>(&InvoiceCoordinatorActor::handleCheckInvoice)
                               .on<MarkInvoicePaidMessage>(&InvoiceCoordinatorActor::handleMarkInvoicePaid)
                               .on<AddressRequestOutcome>(&InvoiceCoordinatorActor::handleAddressRequestOutcome)
                               .on<ExpireInvoices>(&InvoiceCoordinatorActor::expireInvoices);
    return t;
  }
};

InvoiceCoordinatorActor::InvoiceCoordinatorActor(InvoiceCoordinatorDependencies dependencies)
    : deps_(std::move(dependencies)), logger_(Logger::get(kLoggerName)) {
  // These two are required from the start. The wallet manager and the projection are tested where
  // they are used: without the first a creation fails, without the second the projection wait
  // returns a reason at once.
  if (!deps_.eventStore) throw ArgumentError("eventStore", "The invoice coordinator needs the journal", std::nullopt);
  if (!deps_.readModel) throw ArgumentError("readModel", "The invoice coordinator needs the read model", std::nullopt);
}

InvoiceCoordinatorActor::~InvoiceCoordinatorActor() {
  // Covers an actor destroyed without postStop; after postStop the pointer is already null.
  if (expirationTimer_) expirationTimer_->cancel();
}

Future<void> InvoiceCoordinatorActor::preStart() {
  // The actor owns the timer and the timer owns this callback. A strong pointer in the callback
  // would close that ring and keep the actor alive for good.
  const std::weak_ptr<InvoiceCoordinatorActor> weak = weak_from_this();
  expirationTimer_ = Timer::periodic(kExpirySweepInterval, [weak] {
    if (auto self = weak.lock()) self->checkExpiredInvoices();
  });
  return makeReadyFuture();
}

Future<void> InvoiceCoordinatorActor::postStop() {
  if (expirationTimer_) {
    expirationTimer_->cancel();
    expirationTimer_.reset();
  }
  std::map<std::string, runtime::ActorRefPtr> aggregates;
  // The map is emptied before the first stop, so code that runs during the stops finds no
  // aggregate that is going away.
  aggregates.swap(aggregates_);
  // The stops are started but not awaited, so postStop may complete before the aggregates have
  // ended.
  for (const auto& [invoiceId, aggregate] : aggregates) unawaited(context().system().stop(aggregate));
  return makeReadyFuture();
}

// Ids come out in ascending order, as the map is sorted by key. An aggregate that has ended but
// was not yet replaced is still listed.
std::vector<std::string> InvoiceCoordinatorActor::aggregateIds() const {
  std::vector<std::string> ids;
  for (const auto& [invoiceId, aggregate] : aggregates_) ids.push_back(invoiceId);
  return ids;
}

Future<void> InvoiceCoordinatorActor::onMessage(runtime::MessagePtr message) {
  if (!message) co_return;
  // Keeps the actor alive while this coroutine is suspended; the other member coroutines that
  // touch members after a wait do the same.
  auto keepAlive = shared_from_this();
  // Read before the first wait, so an error reply goes to the sender of this message whatever the
  // context holds later.
  const runtime::ActorRefPtr sender = context().sender();
  std::optional<std::string> failure;
  try {
    Future<void> handling = Handlers::table().dispatch(*this, *message);
    co_await handling;
  } catch (const std::exception& e) {
    // A standard exception ends here as a log line and an error reply instead of leaving the
    // handler. Handlers that answer their own failures catch them earlier, so the sender does not
    // get two replies.
    failure = invoice_coordinator_actor_detail::textOf(e);
  }
  if (!failure) co_return;
  logger_.warning("Failed to handle " + runtime::messageClassName(*message) + ": " + *failure, *failure);
  if (sender) sendErrorResponse(*message, sender, *failure);
}

void InvoiceCoordinatorActor::sendErrorResponse(const runtime::Message& message, const runtime::ActorRefPtr& sender,
                                                const std::string& error) {
  const runtime::ActorRefPtr self = context().self();
  // Three message types have a reply form that can carry an error. For the actor's own messages,
  // such as an address outcome or an expiry list, the log line is the whole report.
  if (const auto* create = dynamic_cast<const CreateInvoiceMessage*>(&message)) {
    // The invoice id is empty because the message gives none and this method cannot know one that
    // a handler may have chosen.
    sender->tell(std::make_shared<InvoiceCreatedMessage>(InvoiceCreatedMessageFields{
                     .invoiceId = "",
                     .walletId = create->walletId,
                     .amount = create->amount,
                     .description = create->description,
                     .createdAt = runtime::actorNow(),
                     .success = false,
                     .error = error}),
                 self);
  } else if (const auto* check = dynamic_cast<const CheckInvoiceMessage*>(&message)) {
    sender->tell(std::make_shared<InvoiceDetailsResponse>(notFoundDetails(check->invoiceId, error)), self);
  } else if (const auto* mark = dynamic_cast<const MarkInvoicePaidMessage*>(&message)) {
    sender->tell(std::make_shared<InvoiceStatusMessage>(InvoiceStatusFields{
                     .invoiceId = mark->invoiceId, .status = InvoiceStatus::pending, .message = error, .success = false}),
                 self);
  }
}

// ---- creation ----

Future<void> InvoiceCoordinatorActor::handleCreateInvoice(std::shared_ptr<const CreateInvoiceMessage> message) {
  // Starts a creation and returns once the first address has been asked for. The success reply
  // comes much later, from finishInvoice, after every address has arrived and the aggregate has
  // accepted the invoice.
  const runtime::ActorRefPtr sender = context().sender();
  std::optional<std::string> failure;
  try {
    auto request = std::make_shared<PendingInvoiceRequest>();
    request->invoiceId = crypto::uuidV4();
    request->walletId = message->walletId;
    request->amount = message->amount;
    request->description = message->description;
    request->expiresIn = message->expiresIn;
    // Counted from the arrival of the request, so time spent waiting for addresses uses up part of
    // the invoice's life. With an expiresIn of 10 minutes and 20 seconds of address work, 9
    // minutes 40 seconds remain.
    request->expiresAt = runtime::actorNow().add(message->expiresIn);
    request->replyTo = sender;
    request->addressCount = message->addressCount;
    // Stored before the address is asked for, because the outcome is matched by looking up this
    // id.
    pending_[request->invoiceId] = request;
    try {
      requestAddress(*request, "invoice-" + request->invoiceId);
    } catch (...) {
      // Without this the entry would stay in pending_ with no outcome on its way to remove it.
      pending_.erase(request->invoiceId);
      throw;
    }
  } catch (const std::exception& e) {
    // Kept here rather than rethrown, so the reply below is the single answer and onMessage sees a
    // handler that succeeded.
    failure = errorText(e);
  }
  if (failure && sender) {
    sender->tell(std::make_shared<InvoiceCreatedMessage>(InvoiceCreatedMessageFields{
                     .invoiceId = "",
                     .walletId = message->walletId,
                     .amount = message->amount,
                     .description = message->description,
                     .createdAt = runtime::actorNow(),
                     .success = false,
                     .error = *failure}),
                 context().self());
  }
  return makeReadyFuture();
}

// Asks for one address and returns at once; the actor goes on with other messages while
// awaitAddress waits. Throws StateError without a wallet manager, before the request is touched.
void InvoiceCoordinatorActor::requestAddress(PendingInvoiceRequest& request, std::string label) {
  if (!deps_.walletManager) throw StateError("The invoice coordinator has no wallet manager");
  runtime::Metadata metadata;
  metadata["invoiceId"] = Value(request.invoiceId);
  metadata["purpose"] = Value(std::string("invoice"));
  auto command = std::make_shared<const GenerateAddressCommand>(
      request.walletId, GenerateAddressFields{.label = std::move(label)},
      GenerateAddressOptions{.metadata = std::move(metadata)});
  // Set before the ask starts, so the outcome finds the id it is compared with.
  request.inFlight = command->commandId();
  auto message = std::make_shared<WalletCommandMessage>(request.walletId, command);
  unawaited(awaitAddress(context().self(), deps_.walletManager, request.invoiceId, command->commandId(),
                         std::move(message)));
}

// Works from its arguments alone and touches no member, which lets it outlive the actor. They are
// taken by value because a coroutine keeps its own copies while it is suspended, whereas
// references could dangle.
Future<void> InvoiceCoordinatorActor::awaitAddress(runtime::ActorRefPtr self, runtime::ActorRefPtr walletManager,
                                                   std::string invoiceId, std::string commandId,
                                                   runtime::MessagePtr message) {
  runtime::MessagePtr answer;
  std::optional<std::string> error;
  try {
    Future<runtime::MessagePtr> asking = walletManager->ask(std::move(message), kAddressTimeout);
    answer = co_await asking;
  } catch (const TimeoutError&) {
    // A timeout gets its own text with the limit in milliseconds; every other standard exception
    // keeps its own reason behind a common prefix.
    error = "Address generation timed out after " + std::to_string(kAddressTimeout.inMilliseconds()) + " ms";
  } catch (const std::exception& e) {
    error = "Address generation failed: " + errorText(e);
  }
  try {
    // Both results go back as a message, so pending_ is changed by a handler in its turn and not
    // from this coroutine.
    self->tell(std::make_shared<AddressRequestOutcome>(invoiceId, commandId, std::move(answer), std::move(error)),
               self);
  } catch (const std::exception& e) {
    // Nobody awaits this coroutine, so a failed tell is dealt with here. It is logged at a low
    // level, as an outcome has no use once its coordinator is gone.
    Logger::get(kLoggerName).fine("Coordinator gone; dropping address outcome for " + invoiceId + ": " + errorText(e));
  }
}

Future<void> InvoiceCoordinatorActor::handleAddressRequestOutcome(std::shared_ptr<const AddressRequestOutcome> outcome) {
  auto it = pending_.find(outcome->invoiceId);
  // An empty inFlight equals no id, so a repeated outcome is dropped as well as one for an invoice
  // that has already failed or moved on to finishing.
  if (it == pending_.end() || it->second->inFlight != outcome->commandId) {
    logger_.fine("Address outcome for invoice " + outcome->invoiceId + " answers no pending request");
    co_return;
  }
  it->second->inFlight.reset();
  if (outcome->error) {
    failPendingInvoice(outcome->invoiceId, *outcome->error);
    co_return;
  }
  // Tested after error, whose outcome has no answer. A null answer without an error passes both
  // casts and ends in the last branch as an unexpected reply.
  if (auto generated = std::dynamic_pointer_cast<const AddressGeneratedResponse>(outcome->answer)) {
    Future<void> handling = handleAddressGenerated(outcome->invoiceId, std::move(generated));
    co_await handling;
  } else if (outcome->answer && dynamic_cast<const FailureResponse*>(outcome->answer.get()) != nullptr) {
    failPendingInvoice(outcome->invoiceId, failureTextOf(*outcome->answer));
  } else {
    failPendingInvoice(outcome->invoiceId,
                       "Address generation failed: unexpected reply " + runtime::payloadTypeName(outcome->answer.get()));
  }
}

Future<void> InvoiceCoordinatorActor::handleAddressGenerated(std::string invoiceId,
                                                             std::shared_ptr<const AddressGeneratedResponse> answer) {
  auto it = pending_.find(invoiceId);
  if (it == pending_.end()) co_return;
  // A copy of the pointer, so the request outlives its removal from pending_ below.
  std::shared_ptr<PendingInvoiceRequest> request = it->second;
  // Both conditions must hold: a reply marked as successful but with an empty address also fails
  // the creation.
  if (!answer->success || answer->address.empty()) {
    failPendingInvoice(invoiceId, "Address generation failed: " + answer->error.value_or("unknown error"));
    co_return;
  }
  // Chain and index are kept beside the address because the success reply returns them to the
  // asker.
  request->issuedAddresses.push_back(
      IssuedAddress{.address = answer->address, .chain = answer->chain, .index = answer->derivationIndex});
  const auto collected = static_cast<std::int64_t>(request->issuedAddresses.size());
  // Addresses are fetched strictly one after another. With addressCount 3 the labels are
  // "invoice-<id>", then "invoice-<id>-1" with one collected, then "invoice-<id>-2" with two; the
  // third answer makes 3 < 3 false and the invoice is finished. A count of 1 or less finishes
  // after the first address.
  if (collected < request->addressCount) {
    requestAddress(*request, "invoice-" + invoiceId + "-" + std::to_string(collected));
    co_return;
  }
  // From here finishInvoice alone answers the asker: with the entry gone, no late outcome or
  // failure can reply for this invoice as well.
  pending_.erase(it);
  Future<void> finishing = finishInvoice(std::move(request));
  co_await finishing;
}

// Turns a complete request into an invoice and sends the one reply, success or failure. The
// request is no longer in pending_, so this coroutine's pointer is what keeps it alive.
Future<void> InvoiceCoordinatorActor::finishInvoice(std::shared_ptr<PendingInvoiceRequest> request) {
  auto keepAlive = shared_from_this();
  std::optional<std::string> failure;
  try {
    const std::vector<std::string> addresses = request->collectedAddresses();
    // Needs one part per address, since the loop below reads parts[i] beside addresses[i].
    const std::vector<BigInt> parts = evenSplit(request->amount, static_cast<std::int64_t>(addresses.size()));
    std::vector<OutputSpecPtr> outputs;
    outputs.reserve(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      outputs.push_back(std::make_shared<const P2PKHOutputSpec>(addresses[i], parts[i]));
    }
    auto command = std::make_shared<const CreateInvoiceCommand>(
        request->invoiceId, CreateInvoiceFields{.walletId = request->walletId,
                                                .addresses = addresses,
                                                .amount = request->amount,
                                                .outputs = outputs,
                                                .description = request->description,
                                                .expiresIn = request->expiresIn,
                                                .metadata = Value(request->customMetadata)});
    Future<std::optional<std::string>> creating = createInAggregate(command);
    const std::optional<std::string> refusal = co_await creating;
    // Thrown so that a refusal takes the same way out as any other failure, through textOf, which
    // keeps its wording.
    if (refusal) throw InvoiceNotCreated(*refusal);
    // Without an asker the invoice is still created; just the reply is left out.
    if (request->replyTo) {
      request->replyTo->tell(std::make_shared<InvoiceCreatedMessage>(InvoiceCreatedMessageFields{
                                 .invoiceId = request->invoiceId,
                                 .walletId = request->walletId,
                                 .addresses = addresses,
                                 .amount = request->amount,
                                 .outputs = outputs,
                                 .issuedAddresses = request->issuedAddresses,
                                 .description = request->description,
                                 .createdAt = runtime::actorNow(),
                                 .expiresAt = request->expiresAt,
                                 .success = true,
                                 .customMetadata = request->customMetadata}),
                             context().self());
    }
  } catch (const std::exception& e) {
    failure = invoice_coordinator_actor_detail::textOf(e);
  }
  // Reached after a refusal or an exception in any step above. The collected addresses go back
  // with the error.
  if (failure) answerCreationFailure(*request, *failure);
}

void InvoiceCoordinatorActor::failPendingInvoice(const std::string& invoiceId, const std::string& error) {
  auto it = pending_.find(invoiceId);
  if (it == pending_.end()) return;
  // Erasing the entry may drop the last other reference, so the request is held here until its
  // reply is sent.
  std::shared_ptr<PendingInvoiceRequest> request = it->second;
  // Removal before the reply makes a second failure for the same invoice do nothing, which keeps
  // it to one answer.
  pending_.erase(it);
  logger_.warning("Invoice " + invoiceId + " failed: " + error);
  answerCreationFailure(*request, error);
}

// Unlike a creation that fails before its first address request goes out, this reply names the
// invoice id and lists the addresses issued so far. If the third of three requests fails, it lists
// two.
void InvoiceCoordinatorActor::answerCreationFailure(const PendingInvoiceRequest& request, const std::string& error) {
  if (!request.replyTo) return;
  request.replyTo->tell(std::make_shared<InvoiceCreatedMessage>(InvoiceCreatedMessageFields{
                            .invoiceId = request.invoiceId,
                            .walletId = request.walletId,
                            .addresses = request.collectedAddresses(),
                            .amount = request.amount,
                            .description = request.description,
                            .createdAt = runtime::actorNow(),
                            .expiresAt = request.expiresAt,
                            .success = false,
                            .error = error}),
                        context().self());
}

// ---- the aggregates ----

Future<runtime::ActorRefPtr> InvoiceCoordinatorActor::spawnAggregate(const std::string& invoiceId) {
  // The factory captures copies of the id and the store and not the coordinator, so it holds no
  // tie to this actor's lifetime. Entering the new aggregate in aggregates_ is left to the caller.
  auto eventStore = deps_.eventStore;
  runtime::ActorFactory factory = [invoiceId, eventStore] {
    return std::make_shared<InvoiceAggregate>(invoiceId, eventStore);
  };
  Future<std::shared_ptr<runtime::LocalActorRef>> spawning =
      context().system().spawn("invoice-aggregate-" + invoiceId, std::move(factory));
  std::shared_ptr<runtime::LocalActorRef> ref = co_await spawning;
  co_return ref;
}

Future<std::optional<std::string>> InvoiceCoordinatorActor::awaitProjection(
    std::function<bool(const runtime::EventPtr&)> matches) {
  // An empty result means the event was applied; otherwise the result is the reason it is not
  // known to be. Standard exceptions become such a reason, so a caller may drop the future without
  // losing an error.
  if (!deps_.invoiceProjection) co_return std::string("no invoice projection");
  std::optional<std::string> reason;
  try {
    // Two limits apply: kProjectionWait travels with the request for the projection to keep, and
    // kProjectionAsk bounds the wait for its answer on this side.
    auto request = std::make_shared<runtime::AwaitEventApplied>(std::move(matches), kProjectionWait);
    Future<runtime::MessagePtr> asking = deps_.invoiceProjection->ask(std::move(request), kProjectionAsk);
    const runtime::MessagePtr answer = co_await asking;
    // Any answer that is not AwaitFailed counts as applied.
    if (const auto* failed = dynamic_cast<const runtime::AwaitFailed*>(answer.get())) reason = failed->reason();
  } catch (const std::exception& e) {
    reason = errorText(e);
  }
  co_return reason;
}

// Spawns the aggregate, sends it the creation and waits for the read model. An empty result means
// the invoice exists; otherwise the result is the text of the refusal. Exceptions pass through to
// finishInvoice.
Future<std::optional<std::string>> InvoiceCoordinatorActor::createInAggregate(
    std::shared_ptr<const CreateInvoiceCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string invoiceId = command->invoiceId();
  Future<runtime::ActorRefPtr> spawning = spawnAggregate(invoiceId);
  const runtime::ActorRefPtr aggregate = co_await spawning;
  aggregates_[invoiceId] = aggregate;
  // Registered before the command goes out, so the creation cannot be
  // applied unseen.
  std::function<bool(const runtime::EventPtr&)> created = [invoiceId](const runtime::EventPtr& event) {
    // The id is compared as well as the type, because creations of other invoices pass through the
    // same projection.
    const auto* e = dynamic_cast<const InvoiceCreatedEvent*>(event.get());
    return e != nullptr && e->invoiceId() == invoiceId;
  };
  Future<std::optional<std::string>> applied = awaitProjection(std::move(created));
  Future<std::shared_ptr<const InvoiceStatusMessage>> commanding = commandAggregate(aggregate, command);
  const std::shared_ptr<const InvoiceStatusMessage> answer = co_await commanding;
  // The exact text decides: an answer with any other message counts as a refusal, so this string
  // and the aggregate's reply must change together.
  if (answer && answer->message == "Invoice created") {
    const std::optional<std::string> lag = co_await applied;
    // A slow projection does not undo the creation. The lag is logged and success is reported,
    // though a lookup right afterwards may not find the invoice yet.
    if (lag) logger_.warning("InvoiceProjection apply timeout for " + invoiceId + ": " + *lag);
    co_return std::nullopt;
  }
  // The projection's wait ends by itself; its outcome no longer matters.
  auto entry = aggregates_.find(invoiceId);
  // Other work may have replaced the entry during the waits, so it is removed only while it still
  // points to this aggregate.
  if (entry != aggregates_.end() && entry->second == aggregate) aggregates_.erase(entry);
  // An aggregate already retiring is left to finish that way, without waiting; one that is merely
  // alive is stopped and awaited. One that has ended needs neither.
  if (InvoiceAggregate::isRetiring(aggregate)) {
    unawaited(InvoiceAggregate::retire(aggregate));
  } else if (aggregate->isAlive()) {
    Future<void> stopping = context().system().stop(aggregate);
    co_await stopping;
  }
  if (answer) co_return answer->message;
  // A null answer means the reply time ran out, so the asker gets a text made here.
  co_return "The invoice aggregate did not answer the creation of " + invoiceId;
}

// Gives a plain tell a reply that can be awaited: a short-lived actor is the sender, the first
// status it receives completes the future, and it is then stopped. Returns null when no status
// arrives within kAggregateReplyTimeout; other exceptions are rethrown after the receiver is
// stopped.
Future<std::shared_ptr<const InvoiceStatusMessage>> InvoiceCoordinatorActor::commandAggregate(
    runtime::ActorRefPtr aggregate, std::shared_ptr<const InvoiceCommand> command) {
  auto keepAlive = shared_from_this();
  const std::int64_t n = replyCounter_++;
  auto done = std::make_shared<Completer<std::shared_ptr<const InvoiceStatusMessage>>>();
  // The counter separates commands sent in the same microsecond, and the time separates this
  // coordinator's names from those of an earlier one whose counter also began low.
  const std::string name =
      "invoice-reply-" + std::to_string(n) + "-" + std::to_string(runtime::actorNow().microsecondsSinceEpoch());
  runtime::LocalActorSystem& system = context().system();
  runtime::ActorFactory factory = [done] { return std::make_shared<InvoiceReplyReceiver>(done); };
  Future<std::shared_ptr<runtime::LocalActorRef>> spawning = system.spawn(name, std::move(factory));
  const std::shared_ptr<runtime::LocalActorRef> receiver = co_await spawning;
  std::shared_ptr<const InvoiceStatusMessage> answer;
  // The exception is stored because stopping the receiver needs co_await, which C++ does not allow
  // inside a catch block.
  std::exception_ptr failure;
  try {
    aggregate->tell(std::move(command), receiver);
    Future<std::shared_ptr<const InvoiceStatusMessage>> waiting = timeout(done->future(), kAggregateReplyTimeout);
    answer = co_await waiting;
  } catch (const TimeoutError&) {
    // Callers read null as "did not answer" and word their own reply.
    answer = nullptr;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // Runs after success, timeout and failure alike, so no receiver is left behind. An error while
    // stopping is swallowed, as it must not replace the answer or the stored failure.
    Future<void> stopping = system.stop(receiver);
    co_await stopping;
  } catch (...) {
  }
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

// Finds the live aggregate of an invoice or brings one back from the journal. Throws StateError
// when the journal holds no events for the id.
Future<runtime::ActorRefPtr> InvoiceCoordinatorActor::invoiceAggregate(std::string invoiceId) {
  auto keepAlive = shared_from_this();
  auto it = aggregates_.find(invoiceId);
  if (it != aggregates_.end()) {
    const runtime::ActorRefPtr known = it->second;
    // A retiring aggregate is not reused even while it is alive, because it is about to end and a
    // command sent to it might go unanswered.
    if (known->isAlive() && !InvoiceAggregate::isRetiring(known)) co_return known;
    // Removed before the waits below, so other work does not pick up the aggregate that is ending.
    aggregates_.erase(it);
    if (known->isAlive()) {
      bool retired = false;
      try {
        // The replacement gets the same actor name and the same journal stream, so the old
        // aggregate has to be gone first. It has kRetirementWait to retire by itself.
        Future<void> retiring = timeout(InvoiceAggregate::retire(known), kRetirementWait);
        co_await retiring;
        retired = true;
      } catch (const TimeoutError&) {
      }
      // Stops it by force if the wait timed out, or if retirement completed but the actor is still
      // alive.
      if (!retired || known->isAlive()) {
        Future<void> stopping = context().system().stop(known);
        co_await stopping;
      }
    }
  }
  // The journal is asked before spawning, so an unknown id does not leave an aggregate without
  // events in the map. A head of 0 or less means nothing was recorded; a head of 1 is enough to go
  // on.
  Future<std::int64_t> reading = deps_.eventStore->getHighestSequenceNumber("Invoice_" + invoiceId);
  const std::int64_t head = co_await reading;
  if (head <= 0) throw StateError("Invoice " + invoiceId + " not found");
  Future<runtime::ActorRefPtr> spawning = spawnAggregate(invoiceId);
  runtime::ActorRefPtr aggregate = co_await spawning;
  aggregates_[invoiceId] = aggregate;
  co_return aggregate;
}

// ---- questions and payments ----

Future<void> InvoiceCoordinatorActor::handleCheckInvoice(std::shared_ptr<const CheckInvoiceMessage> message) {
  // Answers from the read model alone, without waking an aggregate, so the reply shows what the
  // projection has applied so far.
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr sender = context().sender();
  const runtime::ActorRefPtr self = context().self();
  std::optional<InvoiceReadModel> row;
  std::optional<std::string> failure;
  try {
    Future<std::optional<InvoiceReadModel>> reading = deps_.readModel->getInvoice(message->invoiceId);
    row = co_await reading;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // Without a sender the row has no reader, and a failed read is dropped silently.
  if (!sender) co_return;
  // A failed read and a missing row get the same kind of reply; only the first carries the store's
  // error, the second says "Invoice not found".
  if (failure || !row) {
    sender->tell(std::make_shared<InvoiceDetailsResponse>(
                     notFoundDetails(message->invoiceId, failure.value_or("Invoice not found"))),
                 self);
    co_return;
  }
  sender->tell(std::make_shared<InvoiceDetailsResponse>(InvoiceDetailsFields{.invoiceId = row->invoiceId,
                                                                             .walletId = row->walletId,
                                                                             .addresses = row->addresses,
                                                                             .amount = row->amount,
                                                                             .outputs = row->outputs,
                                                                             .description = row->description,
                                                                             .status = row->status,
                                                                             .expiresAt = row->expiresAt,
                                                                             .paymentTxid = row->txid,
                                                                             .success = true}),
               self);
}

// Loads the aggregate, sends it the payment and reports once the read model shows it. Each way the
// payment can end has its own reply: not loaded, paid and applied, paid but not yet applied,
// refused, or no answer.
Future<void> InvoiceCoordinatorActor::handleMarkInvoicePaid(std::shared_ptr<const MarkInvoicePaidMessage> message) {
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr sender = context().sender();
  const runtime::ActorRefPtr self = context().self();
  const std::string invoiceId = message->invoiceId;
  runtime::ActorRefPtr aggregate;
  std::optional<std::string> loadFailure;
  try {
    Future<runtime::ActorRefPtr> finding = invoiceAggregate(invoiceId);
    aggregate = co_await finding;
  } catch (const std::exception& e) {
    // Caught here rather than in onMessage, so the reply says that loading failed and not the
    // payment itself.
    loadFailure = errorText(e);
  }
  if (loadFailure) {
    tellIfAny(sender,
              std::make_shared<InvoiceStatusMessage>(InvoiceStatusFields{.invoiceId = invoiceId,
                                                                         .status = InvoiceStatus::pending,
                                                                         .message = "Failed to load invoice: " + *loadFailure,
                                                                         .success = false}),
              self);
    co_return;
  }
  auto command = std::make_shared<const MarkInvoicePaidCommand>(
      invoiceId, MarkInvoicePaidFields{.txid = message->txid,
                                       .amountReceived = message->invoicePaidAmount,
                                       .addressesPaidTo = message->addresses,
                                       .paidAt = message->paidAt});
  std::function<bool(const runtime::EventPtr&)> paid = [invoiceId](const runtime::EventPtr& event) {
    const auto* e = dynamic_cast<const InvoicePaidEvent*>(event.get());
    // Any payment event of this invoice satisfies the wait; the transaction id is not compared.
    return e != nullptr && e->invoiceId() == invoiceId;
  };
  // Started before the command is sent; the other way round, the payment could be applied before
  // anyone watches for it.
  Future<std::optional<std::string>> applied = awaitProjection(std::move(paid));
  Future<std::shared_ptr<const InvoiceStatusMessage>> commanding = commandAggregate(aggregate, command);
  const std::shared_ptr<const InvoiceStatusMessage> answer = co_await commanding;
  // All three conditions are needed: a refusal or another status brings no payment event to wait
  // for, so it is passed on below without delay.
  if (answer && answer->success && answer->status == InvoiceStatus::paid) {
    const std::optional<std::string> lag = co_await applied;
    if (!lag) {
      // The aggregate's own answer is forwarded unchanged, and a lookup made after it sees the
      // payment.
      tellIfAny(sender, answer, self);
      co_return;
    }
    // The payment stands although the read model is behind, so the status stays paid and the
    // message warns that a lookup may still show the old state.
    logger_.warning("InvoiceProjection apply timeout for " + invoiceId + ": " + *lag);
    tellIfAny(sender,
              std::make_shared<InvoiceStatusMessage>(InvoiceStatusFields{
                  .invoiceId = invoiceId,
                  .status = InvoiceStatus::paid,
                  .paidAt = answer->paidAt,
                  .txid = answer->txid,
                  .message = "Invoice marked as paid; the read model has not applied it yet: " + *lag}),
              self);
    co_return;
  }
  // A refusal goes to the sender in the aggregate's words. The projection wait is left to end by
  // itself.
  if (answer) {
    tellIfAny(sender, answer, self);
    co_return;
  }
  // Reached when the reply time ran out. Pending here means that no answer came, not that the
  // aggregate turned the payment down.
  tellIfAny(sender,
            std::make_shared<InvoiceStatusMessage>(InvoiceStatusFields{
                .invoiceId = invoiceId,
                .status = InvoiceStatus::pending,
                .message = "The invoice aggregate did not answer the payment of " + invoiceId,
                .success = false}),
            self);
}

// ---- the expiry sweep ----

void InvoiceCoordinatorActor::checkExpiredInvoices() {
  // One sweep runs at a time: a tick that comes while an earlier sweep is still listing or
  // expiring is skipped, and the next tick tries again.
  if (sweeping_ || !hasContext()) return;
  sweeping_ = true;
  // The actor's own reference is taken now and passed on, so the coroutine need not ask the
  // context for it after its wait.
  unawaited(listExpiredInvoices(context().self()));
}

Future<void> InvoiceCoordinatorActor::listExpiredInvoices(runtime::ActorRefPtr self) {
  auto keepAlive = shared_from_this();
  std::optional<std::string> failure;
  std::vector<std::string> expired;
  try {
    Future<std::vector<InvoiceReadModel>> listing = deps_.readModel->listInvoices(InvoiceStatus::pending);
    const std::vector<InvoiceReadModel> rows = co_await listing;
    // Read once, so all rows of a sweep are measured against the same moment.
    const DateTime now = runtime::actorNow();
    for (const InvoiceReadModel& row : rows) {
      // The comparison is strict: an invoice that expires at 12:00:00 is left alone by a sweep at
      // exactly 12:00:00 and taken by the next one. A row without an expiry time is not expired.
      if (row.expiresAt && *row.expiresAt < now) expired.push_back(row.invoiceId);
    }
    // Sent even when the list is empty, because the handler of this message is what clears
    // sweeping_ after a successful listing.
    self->tell(std::make_shared<ExpireInvoices>(std::move(expired)), self);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    logger_.warning("Failed to check expired invoices: " + *failure, *failure);
    // Cleared here on failure only, as no message is then on its way to do it. Left set, it would
    // block every later sweep.
    sweeping_ = false;
  }
}

// Second half of a sweep, run as a message so that it uses aggregates_ in the actor's turn.
// Invoices are taken one after another, and each may wait for an old aggregate to retire.
Future<void> InvoiceCoordinatorActor::expireInvoices(std::shared_ptr<const ExpireInvoices> message) {
  auto keepAlive = shared_from_this();
  const runtime::ActorRefPtr self = context().self();
  std::optional<std::string> failure;
  try {
    for (const std::string& invoiceId : message->invoiceIds) {
      runtime::ActorRefPtr aggregate;
      // The inner try keeps one invoice that cannot be loaded from ending the sweep for those
      // after it.
      try {
        Future<runtime::ActorRefPtr> finding = invoiceAggregate(invoiceId);
        aggregate = co_await finding;
      } catch (const std::exception&) {
        continue;  // gone from the journal: nothing to expire
      }
      // Sent without waiting for the outcome. A status reply would come to this actor, whose table
      // has no entry for it, and be ignored.
      aggregate->tell(std::make_shared<ExpireInvoiceCommand>(invoiceId), self);
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) logger_.warning("Failed to expire invoices: " + *failure, *failure);
  // Reached after success and after a caught failure, so the next tick can start a new sweep.
  sweeping_ = false;
}

}  // namespace qm::wallet
