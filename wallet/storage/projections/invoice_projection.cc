/*
 * Feeds journaled events through one static table to handlers that turn them into writes on the
 * read-model storage. `handle` filters by base class, the table picks the handler by event class,
 * and the future it returns completes only after the storage work has. The creation handler reads
 * before it writes, so it relies on events arriving one at a time; the others pass the event's
 * values straight on.
 */
#include "wallet/storage/projections/invoice_projection.h"

#include <optional>
#include <utility>

#include "runtime/message_dispatch.h"

namespace qm::wallet {

// Keeps the table and the list of its classes together: both grow only through `on`, so what the
// projection asks for cannot drift from what it handles.
struct InvoiceProjection::Dispatch {
  runtime::MessageTable<Future<bool>(InvoiceProjection&)> table{runtime::UnknownMessage::ignored};
  // The classes of the table, in its order.
  std::vector<std::type_index> asked;

  // The handler is a template argument, so `applied<E, Handler>` is a plain function without
  // captured state.
  template <class E, Future<void> (InvoiceProjection::*Handler)(std::shared_ptr<const E>)>
  Dispatch& on() {
    table.on<E>(&applied<E, Handler>);
    asked.emplace_back(typeid(E));
    return *this;
  }

  // Adapts a handler's Future<void> to the table's bool. A failed handler throws at the co_await,
  // so true is never reached.
  template <class E, Future<void> (InvoiceProjection::*Handler)(std::shared_ptr<const E>)>
  static Future<bool> applied(InvoiceProjection& self, std::shared_ptr<const E> event) {
    Future<void> work = (self.*Handler)(std::move(event));
    co_await work;
    co_return true;
  }
};

const InvoiceProjection::Dispatch& InvoiceProjection::dispatch() {
  using P = InvoiceProjection;
  // Built once, on first use, and const afterwards. The projection is an argument of each
  // dispatch, so one table serves all instances.
  static const Dispatch table = [] {
    Dispatch d;
    d.on<InvoiceCreatedEvent, &P::handleInvoiceCreated>()
        .on<InvoiceStatusChangedEvent, &P::handleInvoiceStatusChanged>()
        .on<InvoicePaidEvent, &P::handleInvoicePaid>()
        .on<InvoiceExpiredEvent, &P::handleInvoiceExpired>()
        .on<InvoiceCancelledEvent, &P::handleInvoiceCancelled>()
        .on<WalletDeletedEvent, &P::handleWalletDeleted>();
    return d;
  }();
  return table;
}

InvoiceProjection::InvoiceProjection(std::shared_ptr<ReadModelStorage> storage) : storage_(std::move(storage)) {}

std::string InvoiceProjection::projectionId() const { return kProjectionId; }

std::vector<std::type_index> InvoiceProjection::interestedEventTypes() const { return dispatch().asked; }

Future<bool> InvoiceProjection::handle(runtime::EventPtr event) {
  // The deletion needs its own cast beside the invoice base class; a null event also ends here.
  if (!event || (dynamic_cast<const InvoiceEvent*>(event.get()) == nullptr &&
                 dynamic_cast<const WalletDeletedEvent*>(event.get()) == nullptr)) {
    return makeReadyFuture(false);
  }
  return dispatch().table.dispatch(*this, *event);
}

Future<std::int64_t> InvoiceProjection::getCheckpoint() { return makeReadyFuture(checkpoint_); }

Future<void> InvoiceProjection::handleInvoiceCreated(std::shared_ptr<const InvoiceCreatedEvent> event) {
  InvoiceReadModel invoice;
  invoice.invoiceId = event->invoiceId();
  invoice.walletId = event->walletId();
  invoice.addresses = event->addresses;
  invoice.amount = event->amount;
  invoice.outputs = event->outputs;
  invoice.description = event->description;
  invoice.status = InvoiceStatus::pending;
  invoice.createdAt = event->timestamp();
  invoice.expiresAt = event->expiresAt;
  invoice.metadata = event->invoiceMetadata.value_or(Value::emptyMap());

  Future<std::optional<InvoiceReadModel>> reading = storage_->getInvoice(invoice.invoiceId);
  // Nothing locks the row between this read and the store below; two creations of one id handled
  // concurrently could both find none.
  const std::optional<InvoiceReadModel> row = co_await reading;
  // A replay over a row that later events moved on.
  if (row) co_return;
  Future<void> storing = storage_->storeInvoice(std::move(invoice));
  co_await storing;
}

Future<void> InvoiceProjection::handleInvoiceStatusChanged(std::shared_ptr<const InvoiceStatusChangedEvent> event) {
  // Only the new status is used; the event's old one is not compared with the row.
  return storage_->updateInvoiceStatus(event->invoiceId(), event->newStatus);
}

Future<void> InvoiceProjection::handleInvoicePaid(std::shared_ptr<const InvoicePaidEvent> event) {
  InvoiceReadModel::Changes payment{
      .amountReceived = event->amountReceived, .paidAt = event->paidAt, .txid = event->txid};
  return storage_->updateInvoiceStatus(event->invoiceId(), InvoiceStatus::paid, std::move(payment));
}

Future<void> InvoiceProjection::handleInvoiceExpired(std::shared_ptr<const InvoiceExpiredEvent> event) {
  return storage_->updateInvoiceStatus(event->invoiceId(), InvoiceStatus::expired);
}

Future<void> InvoiceProjection::handleInvoiceCancelled(std::shared_ptr<const InvoiceCancelledEvent> event) {
  return storage_->updateInvoiceStatus(event->invoiceId(), InvoiceStatus::cancelled);
}

// The invoice rows go at this event's place in this projection's own order:
// were they left to the wallet projection, a replay of the invoice events
// before the deletion, made after a restart by this projection lagging
// behind, would bring them back.
Future<void> InvoiceProjection::handleWalletDeleted(std::shared_ptr<const WalletDeletedEvent> event) {
  return storage_->deleteInvoicesOfWallet(event->walletId());
}

}  // namespace qm::wallet
