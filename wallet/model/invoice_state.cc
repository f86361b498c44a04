/*
 * Builds changed copies of invoice values and answers questions about their age and amount. Each
 * copy starts from the whole source object and then overwrites the chosen fields, so the source
 * stays as it was. The current time comes from the event loop, so a virtual loop decides both the
 * creation time and the expiry.
 */
#include "wallet/model/invoice_state.h"

#include "platform/async/event_loop.h"

namespace qm::wallet {

InvoiceState InvoiceState::empty(std::string invoiceId) {
  InvoiceState s;
  s.invoiceId = std::move(invoiceId);
  s.createdAt = loopNow();
  // Copied, not read from the loop again, so a new state has two equal times.
  s.lastModified = s.createdAt;
  return s;
}

InvoiceState InvoiceState::copyWith(DateTime newLastModified, InvoiceStatus newStatus, std::int64_t newVersion,
                                    const Changes& c) const {
  InvoiceState s = *this;
  s.lastModified = newLastModified;
  s.status = newStatus;
  s.version = newVersion;
  if (c.addresses) s.addresses = *c.addresses;
  if (c.amount) s.amount = *c.amount;
  if (c.createdAt) s.createdAt = *c.createdAt;
  if (c.isCreated) s.isCreated = *c.isCreated;
  if (c.metadata) s.metadata = *c.metadata;
  if (c.walletId) s.walletId = *c.walletId;
  // The fields from here on can also be cleared, so a plain presence test would not do: orKeep
  // takes this object's own value as the fallback, and its answer is assigned either way.
  s.amountReceived = c.amountReceived.orKeep(amountReceived);
  s.description = c.description.orKeep(description);
  s.expiresAt = c.expiresAt.orKeep(expiresAt);
  s.outputs = c.outputs.orKeep(outputs);
  s.paidAt = c.paidAt.orKeep(paidAt);
  s.paymentTxid = c.paymentTxid.orKeep(paymentTxid);
  return s;
}

InvoiceState InvoiceState::copyWith(DateTime newLastModified, InvoiceStatus newStatus,
                                    std::int64_t newVersion) const {
  return copyWith(newLastModified, newStatus, newVersion, Changes{});
}

bool InvoiceState::isExpired() const { return expiresAt && loopNow().isAfter(*expiresAt); }

BigInt InvoiceReadModel::totalAmount() const {
  if (!outputs) return amount;
  BigInt total;
  // Each pointer is dereferenced untested, so the list must hold no null entry.
  for (const auto& spec : *outputs) total += spec->amount();
  return total;
}

InvoiceReadModel InvoiceReadModel::copyWith(InvoiceStatus newStatus, const Changes& c) const {
  InvoiceReadModel r = *this;
  r.status = newStatus;
  // A row's received amount, payment time and txid can be set or replaced this way, but not
  // cleared.
  if (c.amountReceived) r.amountReceived = c.amountReceived;
  if (c.paidAt) r.paidAt = c.paidAt;
  if (c.txid) r.txid = c.txid;
  return r;
}

InvoiceReadModel InvoiceReadModel::copyWith(InvoiceStatus newStatus) const { return copyWith(newStatus, Changes{}); }

}  // namespace qm::wallet
