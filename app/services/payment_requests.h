#pragma once

// `PaymentRequests`: the store of payment requests over the configuration
// database, and `PaymentRequestMatcher`, the pure step that credits the
// wallet's incoming transactions to the requests whose reference their note
// marks ("ref " and the reference). Matching is how the payee learns that
// a request was paid, without any server.
//
// Invariants: a transaction is credited to a request at most once; the
// credits and the request's new state are written together in one write
// transaction; the process-wide `changes` counter grows by one after each
// write that succeeded, never after a failed one. A refresh holds the
// database's write transaction from its load to its write, so two refreshes
// at once run one after the other and the second sees the first's credits.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/payment_request.h"
#include "app/services/change_counter.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"

namespace qm::db {
class Database;
template <class T>
class Collection;
}  // namespace qm::db

namespace qm::app {

struct TransactionInfo;

// A listenable count of the writes of every request store of the process.
class PaymentRequestChanges final : public ChangeCounter {};

class PaymentRequestMatcher {
 public:
  PaymentRequestMatcher() = delete;
  // Credits the incoming, not yet credited transactions (oldest first) to
  // the request their note marks, and expires the open requests whose
  // expiry lies before `now`. Changes `requests` in place; answers the
  // changed ones (pointers into `requests`) in the order they first
  // changed. A credit of an amount beyond 64 bits adds the largest one.
  static std::vector<PaymentRequest*> apply(std::vector<PaymentRequest>& requests,
                                            const std::vector<TransactionInfo>& transactions, DateTime now);
};

class PaymentRequests {
 public:
  // How far before the oldest request a transaction may be and still have
  // its stored note looked up.
  static constexpr Duration kNoteLookBack = Duration::seconds(60);

  using Clock = std::function<DateTime()>;
  using NoteFor = std::function<Future<std::optional<std::string>>(const std::string& txid)>;

  // Over the open configuration database; `clock` is the loop's local time
  // when none.
  explicit PaymentRequests(std::shared_ptr<db::Database> database, Clock clock = nullptr);
  virtual ~PaymentRequests() = default;

  // The process-wide counter of request writes.
  static PaymentRequestChanges& changes();

  // A reference no stored request uses.
  Future<std::string> newRef();
  // Inserts or updates the request in one write transaction.
  Future<PaymentRequest> save(PaymentRequest request);
  // An open request becomes "cancelled" now and is saved; any other is
  // answered unchanged and nothing is written.
  Future<PaymentRequest> cancel(PaymentRequest request);
  Future<std::optional<PaymentRequest>> byRef(std::string ref);
  Future<std::optional<PaymentRequest>> byClientRequestId(std::string walletId, std::string clientRequestId);
  // Newest createdAt first.
  Future<std::vector<PaymentRequest>> all();
  Future<std::vector<PaymentRequest>> ofWallet(std::string walletId);
  // Matches the transactions against the stored requests and writes the
  // changed ones. A transaction without a mark of its own, not credited
  // yet and no older than the oldest request less kNoteLookBack, is
  // matched by the note `noteFor` gives for it, when it gives one. Writes
  // nothing and counts nothing when nothing changed.
  Future<void> refresh(std::vector<TransactionInfo> transactions, NoteFor noteFor);

 protected:
  // What a write changes: the whole request, or only what matching changes
  // (its credits, status and time of payment) of a stored one.
  enum class WriteKind { whole, matched };
  // Writes one request inside the open write transaction.
  virtual void writeRequest(const db::Collection<PaymentRequest>& collection, PaymentRequest& request,
                            WriteKind kind);

 private:
  static Future<void> refreshInTransaction(PaymentRequests* self, std::shared_ptr<db::Database> database,
                                           std::shared_ptr<std::vector<TransactionInfo>> transactions,
                                           NoteFor noteFor, std::shared_ptr<bool> wrote);
  DateTime now() const { return clock_ ? clock_() : loopNowLocalTime(); }
  static DateTime loopNowLocalTime();

  std::shared_ptr<db::Database> database_;
  Clock clock_;
};

}  // namespace qm::app
