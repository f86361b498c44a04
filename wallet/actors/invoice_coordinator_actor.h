#pragma once

// `InvoiceCoordinatorActor` ("invoice-coordinator"): keeps the wallet's
// invoices. Each invoice is an `InvoiceAggregate` with an actor of its own
// ("invoice-aggregate-<invoiceId>", journal stream "Invoice_<invoiceId>");
// the invoice projection keeps the read model.
//
// - Creation (`CreateInvoiceMessage`): the wallet is asked for receiving
//   addresses one after another, never two at once (labels
//   "invoice-<id>", "invoice-<id>-1", ...; at least one address whatever the
//   count asked), each ask limited to 60 seconds and running outside the
//   mailbox; its outcome comes back as a message matched by the command id,
//   so a late or superseded outcome is dropped. The amount is then split
//   evenly over the addresses (the remainder to the last), the invoice is
//   created in its aggregate, and the sender is answered with an
//   `InvoiceCreatedMessage` once the projection applied the creation or its
//   wait ended (10 seconds inside the projection, asked with 12). A
//   failure answers with the addresses collected so far; they stay issued.
//   A refused creation stops and forgets the new aggregate.
// - `CheckInvoiceMessage`: answered from the read model.
// - `MarkInvoicePaidMessage`: the invoice's aggregate (recovered from its
//   journal when needed) records the payment; the answer is its
//   `InvoiceStatusMessage` once the projection applied it. When the
//   projection lags the answer still says paid, with a message saying the
//   read model has not applied it yet. An invoice without a journal is
//   answered "Failed to load invoice: Bad state: Invoice <id> not found".
// - Every 300 seconds (the first 300 seconds after start) the pending
//   invoices whose expiry time has passed are told to expire; a sweep never
//   overlaps another, and a tick during one does nothing.
//
// A handler never throws back: an escaping error is logged and answered in
// the failure form of the message's reply when there is a sender. Aggregate
// commands are answered through short-lived reply receivers
// ("invoice-reply-<n>-<micros>", 30 seconds). Everything runs on the
// worker's one event loop.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "runtime/actor.h"
#include "runtime/actor_ref.h"
#include "runtime/event_store.h"
#include "wallet/actors/invoice_coordinator_messages.h"

namespace qm {
class Logger;
}

namespace qm::wallet {

class ReadModelStorage;
class CheckInvoiceMessage;
class InvoiceStatusMessage;
class InvoiceCommand;
class AddressGeneratedResponse;
class CreateInvoiceCommand;
struct InvoiceReadModel;

struct InvoiceCoordinatorDependencies {
  std::shared_ptr<runtime::EventStore> eventStore;
  // "projection-invoice-projection".
  runtime::ActorRefPtr invoiceProjection;
  std::shared_ptr<ReadModelStorage> readModel;
  // "wallet-manager".
  runtime::ActorRefPtr walletManager;
};

class InvoiceCoordinatorActor : public runtime::Actor, public std::enable_shared_from_this<InvoiceCoordinatorActor> {
 public:
  static constexpr const char* kActorName = "invoice-coordinator";
  static constexpr const char* kLoggerName = "InvoiceCoordinatorActor";
  static constexpr Duration kAddressTimeout = Duration::seconds(60);
  static constexpr Duration kAggregateReplyTimeout = Duration::seconds(30);
  static constexpr Duration kProjectionWait = Duration::seconds(10);
  static constexpr Duration kProjectionAsk = Duration::seconds(12);
  static constexpr Duration kRetirementWait = Duration::seconds(30);
  static constexpr Duration kExpirySweepInterval = Duration::seconds(300);

  explicit InvoiceCoordinatorActor(InvoiceCoordinatorDependencies dependencies);
  ~InvoiceCoordinatorActor() override;

  // Starts the expiry sweep.
  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  // Cancels the sweep, stops every aggregate of the table (without waiting)
  // and empties it. Pending creations are not answered.
  Future<void> postStop() override;

  // What a tick of the sweep does: nothing while a sweep is in progress;
  // otherwise lists the expired pending invoices and hands them to the
  // mailbox (also when there are none). Never throws.
  void checkExpiredInvoices();
  // True from a sweep's start until its expiries were told (for inspection).
  bool sweepInProgress() const { return sweeping_; }
  // The invoice ids with an aggregate in the table, in id order (for
  // inspection).
  std::vector<std::string> aggregateIds() const;

 private:
  struct PendingInvoiceRequest;
  class AddressRequestOutcome;
  class ExpireInvoices;
  struct Handlers;
  friend struct Handlers;

  Future<void> handleCreateInvoice(std::shared_ptr<const CreateInvoiceMessage> message);
  Future<void> handleCheckInvoice(std::shared_ptr<const CheckInvoiceMessage> message);
  Future<void> handleMarkInvoicePaid(std::shared_ptr<const MarkInvoicePaidMessage> message);
  Future<void> handleAddressRequestOutcome(std::shared_ptr<const AddressRequestOutcome> outcome);
  Future<void> expireInvoices(std::shared_ptr<const ExpireInvoices> message);

  void requestAddress(PendingInvoiceRequest& request, std::string label);
  static Future<void> awaitAddress(runtime::ActorRefPtr self, runtime::ActorRefPtr walletManager,
                                   std::string invoiceId, std::string commandId, runtime::MessagePtr message);
  Future<void> handleAddressGenerated(std::string invoiceId, std::shared_ptr<const AddressGeneratedResponse> answer);
  Future<void> finishInvoice(std::shared_ptr<PendingInvoiceRequest> request);
  void failPendingInvoice(const std::string& invoiceId, const std::string& error);
  void answerCreationFailure(const PendingInvoiceRequest& request, const std::string& error);

  // None when the invoice was created, else why not.
  Future<std::optional<std::string>> createInAggregate(std::shared_ptr<const CreateInvoiceCommand> command);
  // The aggregate's answer, or none when it was silent for 30 seconds.
  Future<std::shared_ptr<const InvoiceStatusMessage>> commandAggregate(runtime::ActorRefPtr aggregate,
                                                                       std::shared_ptr<const InvoiceCommand> command);
  // The invoice's live aggregate, recovered from its journal when needed.
  // StateError "Invoice <invoiceId> not found" for an empty journal.
  Future<runtime::ActorRefPtr> invoiceAggregate(std::string invoiceId);
  Future<runtime::ActorRefPtr> spawnAggregate(const std::string& invoiceId);
  // The projection's wait for the first applied event that `matches`: none
  // once applied, else the reason it ended without it.
  Future<std::optional<std::string>> awaitProjection(std::function<bool(const runtime::EventPtr&)> matches);

  void sendErrorResponse(const runtime::Message& message, const runtime::ActorRefPtr& sender,
                         const std::string& error);
  Future<void> listExpiredInvoices(runtime::ActorRefPtr self);

  InvoiceCoordinatorDependencies deps_;
  Logger& logger_;
  std::map<std::string, runtime::ActorRefPtr> aggregates_;
  std::map<std::string, std::shared_ptr<PendingInvoiceRequest>> pending_;
  std::optional<Timer> expirationTimer_;
  bool sweeping_ = false;
  std::int64_t replyCounter_ = 0;
};

}  // namespace qm::wallet
