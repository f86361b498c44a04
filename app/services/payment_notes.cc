/*
 * Finds the note to show with a transaction by asking one source after another and stopping at the
 * first that gives text. The row's own note needs no database; the identity database is asked next
 * and the wallet database last. Both database steps catch standard exceptions, so a failure in the
 * identity database moves the search on to the wallet instead of reaching the caller.
 */
#include "app/services/payment_notes.h"

#include "app/models/offline_payment_send.h"
#include "app/models/payment_received.h"
#include "app/models/text_trim.h"
#include "app/models/viru_duz_send.h"
#include "app/services/identity_databases.h"
#include "platform/db/database.h"
#include "wallet/storage/invoice_entity.h"

namespace qm::app {
namespace {

// Trims before testing for emptiness, so "   " counts as no note and "  rent " comes back as
// "rent".
std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trimmedText(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The first stored note of the identity database's payments of `txid`.
std::optional<std::string> identityNote(db::Database& database, const std::string& txid) {
  auto sends = offlinePaymentSends(database);
  // A record with a blank note does not end the search: the next record of the txid is tried, then
  // the next collection.
  for (const auto& send : sends.findAll(OfflinePaymentSend::txidEqualTo(sends.query(), txid))) {
    if (auto note = nonBlank(send.description)) return note;
  }
  auto keySends = viruDuzSends(database);
  for (const auto& send : keySends.findAll(ViruDuzSend::txidEqualTo(keySends.query(), txid))) {
    if (auto note = nonBlank(send.description)) return note;
  }
  auto received = paymentReceiveds(database);
  for (const auto& payment : received.findAll(PaymentReceived::txidEqualTo(received.query(), txid))) {
    if (auto note = nonBlank(payment.description)) return note;
  }
  return std::nullopt;
}

std::optional<std::string> invoiceNote(db::Database& database, const std::string& txid) {
  auto invoices = wallet::invoiceEntitys(database);
  db::Query query = invoices.query();
  query.filter(db::Filter::equalTo("paymentTxid", txid));
  for (const auto& invoice : invoices.findAll(query)) {
    if (auto note = nonBlank(invoice.description)) return note;
  }
  return std::nullopt;
}

}  // namespace

Future<std::optional<std::string>> PaymentNotes::forTransaction(std::string txid, std::optional<std::string> rowNote) {
  if (auto note = nonBlank(rowNote)) co_return note;
  // Copies kept in the coroutine's own frame: after the wait below nothing reads the members, so
  // the look-up does not need this object to be still there.
  std::shared_ptr<IdentityDatabases> identity = identity_;
  std::function<std::shared_ptr<db::Database>()> walletDb = walletDb_;
  if (identity) {
    try {
      Future<std::shared_ptr<db::Database>> opening = identity->openDB();
      std::shared_ptr<db::Database> database = co_await opening;
      if (database && database->isOpen()) {
        if (auto note = identityNote(*database, txid)) co_return note;
      }
    } catch (const std::exception&) {
      // A database that is not open, or a failed read, gives no note.
    }
  }
  try {
    // An empty `walletDb` function must not be called, since calling one throws; it counts as no
    // database.
    std::shared_ptr<db::Database> database = walletDb ? walletDb() : nullptr;
    if (database && database->isOpen()) co_return invoiceNote(*database, txid);
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

}  // namespace qm::app
