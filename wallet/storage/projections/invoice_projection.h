#pragma once

// `InvoiceProjection`: turns the journaled events of the invoice aggregate
// into invoice rows of the read model (`InvoiceReadModel` records). A
// runtime::ProjectionActor runs it, one event at a time in journal order.
//
// "invoice.created" writes the row only when there is none: a replayed
// creation never turns a paid, expired or cancelled invoice back into a
// pending one. Every other event sets the status it names on the row that
// exists (the payment also its txid, amount and time) and keeps what it
// does not name; an invoice without a row stays without one. No transition
// is checked. "wallet.deleted" removes the wallet's invoice rows, here in
// this projection's own journal order. Storage failures end `handle` with an
// error.

#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/async/future.h"
#include "runtime/projection.h"
#include "wallet/core/invoice_events.h"
#include "wallet/core/wallet_events.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

class InvoiceProjection : public runtime::Projection {
 public:
  static constexpr const char* kProjectionId = "invoice-projection";

  explicit InvoiceProjection(std::shared_ptr<ReadModelStorage> storage);

  // "invoice-projection".
  std::string projectionId() const override;
  // The five invoice event classes and the wallet's deletion, in the order
  // of the dispatch table.
  std::vector<std::type_index> interestedEventTypes() const override;
  // True for the five invoice events and the wallet's deletion (after
  // awaiting the handler, whether or not a row was there); false for every
  // other event. A storage failure
  // fails the future.
  Future<bool> handle(runtime::EventPtr event) override;
  // Always 0: the runtime keeps the real position in its checkpoint row, and
  // without one the read model is rebuilt from the first event.
  Future<std::int64_t> getCheckpoint() override;

 private:
  struct Dispatch;
  static const Dispatch& dispatch();

  Future<void> handleInvoiceCreated(std::shared_ptr<const InvoiceCreatedEvent> event);
  Future<void> handleInvoiceStatusChanged(std::shared_ptr<const InvoiceStatusChangedEvent> event);
  Future<void> handleInvoicePaid(std::shared_ptr<const InvoicePaidEvent> event);
  Future<void> handleInvoiceExpired(std::shared_ptr<const InvoiceExpiredEvent> event);
  Future<void> handleInvoiceCancelled(std::shared_ptr<const InvoiceCancelledEvent> event);
  Future<void> handleWalletDeleted(std::shared_ptr<const WalletDeletedEvent> event);

  std::shared_ptr<ReadModelStorage> storage_;
  std::int64_t checkpoint_ = 0;
};

}  // namespace qm::wallet
