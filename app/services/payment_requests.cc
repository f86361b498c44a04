/*
 * Stores payment requests and credits incoming transactions to them by the reference in a
 * transaction's note. `refresh` loads the requests inside a write transaction, fills in missing
 * notes through `noteFor`, lets `PaymentRequestMatcher::apply` change the requests in memory and
 * writes back the changed ones. `save` and `cancel` write a whole request. A counter shared by all
 * instances is raised after a write, so that others can tell that the requests changed.
 */
#include "app/services/payment_requests.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "app/models/payment_request_ref.h"
#include "app/services/wallet_query_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"

namespace qm::app {

namespace {

std::vector<PaymentRequest> loadAll(db::Database& database) {
  auto requests = paymentRequests(database);
  db::Query query = requests.query();
  return requests.findAll(PaymentRequest::sortByCreatedAtDesc(query));
}

// Size of the amount without its sign, so -500 counts as 500. An amount beyond 64 bits becomes the
// largest value instead of wrapping round.
std::int64_t satsOf(const BigInt& amount) {
  const BigInt absolute = amount < BigInt(0) ? BigInt(0) - amount : amount;
  return absolute.fitsInt64() ? absolute.toInt64() : std::numeric_limits<std::int64_t>::max();
}

// Needs `b` to be zero or more, which `satsOf` ensures; a negative `b` would overflow the
// subtraction. With `a` 5 below the limit and `b` 10, the result is the limit.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  if (a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

// A row holding only what matching changes (the properties writeRequest
// names), converted as the entity type converts them; the other values stay
// unset, since only the named ones are written. Converting the whole request
// for each of hundreds of changed rows was a fifth of a refresh.
db::Row matchedRow(const db::Collection<PaymentRequest>& collection, const PaymentRequest& request) {
  db::Row row = collection.rows().newRow();
  row.setId(request.id);
  row.set("paidAt", request.paidAt ? db::DbValue(*request.paidAt) : db::DbValue())
      .set("paidSats", request.paidSats)
      .set("paidTxids", request.paidTxids)
      .set("paidWalletIds", request.paidWalletIds)
      .set("status", request.status);
  return row;
}

}  // namespace

// Changes the requests in place and returns pointers to the changed ones: first those credited, in
// order of payment, then those that only expired. The pointers lead into `requests`, which must
// not grow or be destroyed while they are used.
std::vector<PaymentRequest*> PaymentRequestMatcher::apply(std::vector<PaymentRequest>& requests,
                                                          const std::vector<TransactionInfo>& transactions,
                                                          DateTime now) {
  std::unordered_set<std::string> credited;
  std::unordered_map<std::string, PaymentRequest*> byRef;
  byRef.reserve(requests.size());
  for (PaymentRequest& request : requests) {
    // Gathered over all requests, so a transaction already credited to one is not credited again,
    // to that one or to another.
    credited.insert(request.paidTxids.begin(), request.paidTxids.end());
    // If two requests share a reference, `emplace` keeps the first in the list and the later one
    // gets no credit.
    byRef.emplace(request.ref, &request);
  }
  // Only a transaction whose note marks one of the requests' references can
  // credit anything: the others are left out before the sort, which keeps the
  // order of the rest.
  struct Candidate {
    const TransactionInfo* tx;
    PaymentRequest* request;
  };
  std::vector<Candidate> candidates;
  for (const TransactionInfo& tx : transactions) {
    if (!tx.isIncoming) continue;
    const std::optional<std::string> ref = PaymentRequestRef::inNote(tx.note);
    if (!ref) continue;
    const auto found = byRef.find(*ref);
    if (found == byRef.end() || credited.contains(tx.txid)) continue;
    candidates.push_back({&tx, found->second});
  }
  // Same times keep their given order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.tx->time < b.tx->time; });

  std::vector<PaymentRequest*> changed;
  std::unordered_set<PaymentRequest*> seen;
  // A request may be credited several times and then expire in the same pass; it is still listed,
  // and so written, only once.
  auto markChanged = [&](PaymentRequest* request) {
    if (seen.insert(request).second) changed.push_back(request);
  };
  for (const auto& [tx, request] : candidates) {
    // A list may name one transaction twice; it is credited once.
    if (!credited.insert(tx->txid).second) continue;
    request->paidTxids.push_back(tx->txid);
    request->paidWalletIds.push_back(tx->walletId);
    request->paidSats = saturatingAdd(request->paidSats, satsOf(tx->amount));
    // Asked for 1000 and paid 400, then 700, a request becomes paid at the second payment, with
    // 1100 in total and that payment's time. Later payments still add to the sum but leave
    // `paidAt` alone. Without an amount the first payment is enough. An expired or cancelled
    // request can become paid here too.
    if (request->requestStatus() != PaymentRequestStatus::paid &&
        (!request->amountSats || request->paidSats >= *request->amountSats)) {
      request->status = "paid";
      request->paidAt = tx->time;
    }
    markChanged(request);
  }
  // Runs after the crediting, so a request paid in this pass is no longer open and cannot expire,
  // even when its time is over.
  for (PaymentRequest& request : requests) {
    if (request.requestStatus() == PaymentRequestStatus::open && request.expiresAt < now) {
      request.status = "expired";
      markChanged(&request);
    }
  }
  return changed;
}

PaymentRequests::PaymentRequests(std::shared_ptr<db::Database> database, Clock clock)
    : database_(std::move(database)), clock_(std::move(clock)) {}

// One counter for the whole process: a write through one instance is seen by those watching
// through another.
PaymentRequestChanges& PaymentRequests::changes() {
  static PaymentRequestChanges counter;
  return counter;
}

DateTime PaymentRequests::loopNowLocalTime() { return loopNow().toLocal(); }

void PaymentRequests::writeRequest(const db::Collection<PaymentRequest>& collection, PaymentRequest& request,
                                   WriteKind kind) {
  // The properties matching changes. Writing only these leaves the stored
  // row's other columns and their indexes alone: a refresh changes hundreds
  // of rows, and rewriting every index of each was most of its time.
  static const std::vector<std::string> kMatched{"paidAt", "paidSats", "paidTxids", "paidWalletIds", "status"};
  // The short write needs a row that already exists. A request without an id yet, or an update
  // that reports false, falls through to the full `put`.
  if (kind == WriteKind::matched && request.id != db::kAutoIncrement &&
      collection.rows().updateProperties(matchedRow(collection, request), kMatched)) {
    return;
  }
  collection.put(request);
}

// Draws again for as long as a stored request already has the reference, since matching finds a
// request by its reference alone.
Future<std::string> PaymentRequests::newRef() {
  for (;;) {
    std::string ref = PaymentRequestRef::draw();
    Future<std::optional<PaymentRequest>> taken = byRef(ref);
    if (!(co_await taken)) co_return ref;
  }
}

Future<PaymentRequest> PaymentRequests::save(PaymentRequest request) {
  std::shared_ptr<db::Database> database = database_;
  // Shared with the function below, so the value returned after the write is the very object that
  // was handed to `put`, with anything the write set in it.
  auto stored = std::make_shared<PaymentRequest>(std::move(request));
  PaymentRequests* self = this;
  Future<void> writing = database->writeTxn([self, database, stored]() -> Future<void> {
    self->writeRequest(paymentRequests(*database), *stored, WriteKind::whole);
    return makeReadyFuture();
  });
  co_await writing;
  // Comes after the wait, so the counter does not move before the write has ended, nor when it
  // throws.
  changes().bump();
  co_return *stored;
}

Future<PaymentRequest> PaymentRequests::cancel(PaymentRequest request) {
  // A paid, expired or already cancelled request comes back unchanged, with no write and no count.
  if (request.requestStatus() != PaymentRequestStatus::open) co_return request;
  request.status = "cancelled";
  request.cancelledAt = now();
  Future<PaymentRequest> saving = save(std::move(request));
  co_return co_await saving;
}

Future<std::optional<PaymentRequest>> PaymentRequests::byRef(std::string ref) {
  return makeReadyFuture(paymentRequests(*database_).findFirst(PaymentRequest::whereRefEqualTo(*database_, ref)));
}

Future<std::optional<PaymentRequest>> PaymentRequests::byClientRequestId(std::string walletId,
                                                                        std::string clientRequestId) {
  return makeReadyFuture(PaymentRequest::findByClientRequestId(*database_, clientRequestId, walletId));
}

Future<std::vector<PaymentRequest>> PaymentRequests::all() { return makeReadyFuture(loadAll(*database_)); }

Future<std::vector<PaymentRequest>> PaymentRequests::ofWallet(std::string walletId) {
  auto requests = paymentRequests(*database_);
  db::Query query = PaymentRequest::whereWalletIdEqualTo(*database_, walletId);
  return makeReadyFuture(requests.findAll(PaymentRequest::sortByCreatedAtDesc(query)));
}

Future<void> PaymentRequests::refresh(std::vector<TransactionInfo> transactions, NoteFor noteFor) {
  std::shared_ptr<db::Database> database = database_;
  auto rows = std::make_shared<std::vector<TransactionInfo>>(std::move(transactions));
  // Shared with the coroutine below, which sets it after its last write; a refresh that changes
  // nothing then leaves the counter alone.
  auto wrote = std::make_shared<bool>(false);
  PaymentRequests* self = this;
  // This function is not a coroutine itself: it hands its captures by value to
  // `refreshInTransaction`, whose frame keeps them alive across the waits. `self` is a plain
  // pointer, so this object must live until the transaction is over.
  Future<void> running = database->writeTxn([self, database, rows, noteFor, wrote]() -> Future<void> {
    return refreshInTransaction(self, database, rows, noteFor, wrote);
  });
  co_await running;
  if (*wrote) changes().bump();
}

Future<void> PaymentRequests::refreshInTransaction(PaymentRequests* self, std::shared_ptr<db::Database> database,
                                                   std::shared_ptr<std::vector<TransactionInfo>> transactions,
                                                   NoteFor noteFor, std::shared_ptr<bool> wrote) {
  std::vector<PaymentRequest> requests = loadAll(*database);
  // Ends early when nothing can be matched, and protects `requests.front()` below, which needs at
  // least one element.
  if (requests.empty()) co_return;
  std::unordered_set<std::string> credited;
  credited.reserve(requests.size());
  DateTime oldest = requests.front().createdAt;
  for (const PaymentRequest& request : requests) {
    credited.insert(request.paidTxids.begin(), request.paidTxids.end());
    if (request.createdAt < oldest) oldest = request.createdAt;
  }
  // Bounds the note look-ups: a transaction from before the oldest request, less the look-back, is
  // not looked up. One whose own note already has a reference is still matched, whatever its age.
  const DateTime lookFrom = oldest.subtract(kNoteLookBack);
  if (noteFor) {
    for (TransactionInfo& tx : *transactions) {
      // Each test here saves a look-up that could not help: outgoing money is never credited, a
      // credited transaction is finished, and a note with a reference is already enough.
      if (!tx.isIncoming || credited.contains(tx.txid) || PaymentRequestRef::inNote(tx.note)) continue;
      if (tx.time < lookFrom) continue;
      Future<std::optional<std::string>> looking = noteFor(tx.txid);
      // A note the look-up already has is taken at once: thousands of
      // transactions may be looked up, and a wait for each one that is ready
      // was a round through the loop per transaction.
      std::optional<std::string> note;
      if (looking.isCompleted()) {
        note = looking.get();
      } else {
        note = co_await looking;
      }
      // Changes only this refresh's list, from which the matcher reads the notes. When the look-up
      // finds none, the transaction keeps the note it had.
      if (note) tx.note = std::move(note);
    }
  }
  std::vector<PaymentRequest*> changed = PaymentRequestMatcher::apply(requests, *transactions, self->now());
  if (changed.empty()) co_return;
  const auto collection = paymentRequests(*database);
  // `changed` points into `requests`, which this frame holds until the last row is written.
  for (PaymentRequest* request : changed) self->writeRequest(collection, *request, WriteKind::matched);
  *wrote = true;
}

}  // namespace qm::app
