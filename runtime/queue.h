#pragma once

// The durable retry queue.
//
// Each entry lives as a row of a storage (the object database, see
// queue_db_storage.h), is handed to one consumer at a time under a lease, is
// retried after an exponentially growing, jittered delay when its consumer
// fails, and is dead-lettered after too many failures. `Queue<T>` is
// generic over its payload type; payloads are stored as JSON text.
//
// The queue keeps no state of its own between calls: everything about an
// entry lives in storage, so interleaved calls on one event loop are safe.
// It holds shared references to its storage and retry policy, so an
// operation in flight keeps them alive. All times come from the event
// loop's clock (loopNow), so tests move them with a virtual clock.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/async/future.h"
#include "platform/crypto/random.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/value/value.h"
#include "runtime/queue_errors.h"

namespace qm::runtime {

// ---- Entry states -----------------------------------------------------------

// In this order; storage keeps the value's name.
enum class EntryStatus {
  pending,     // waiting; delivered once due
  processing,  // handed to a consumer under a lease
  completed,   // the consumer finished it; the row stays
  failed,      // part of the stored vocabulary; nothing here sets it
  expired,     // its expiresAt passed before delivery; never delivered again
  deadLetter,  // given up after too many failures or lost leases
};

// "pending", "processing", ... "deadLetter".
std::string_view entryStatusName(EntryStatus status);
// "EntryStatus." + the name.
std::string toString(EntryStatus status);
// The value of a stored name; a name that is none of the six reads as
// pending.
EntryStatus entryStatusFromName(std::string_view name);

// What storing an entry does when its queue already holds one with the same
// id.
enum class StoreConflict {
  fail,     // DuplicateEntryException
  replace,  // overwrite the stored entry
  ignore,   // keep the stored entry, write nothing
};

// "fail", "replace", "ignore".
std::string_view storeConflictName(StoreConflict conflict);
// "StoreConflict." + the name.
std::string toString(StoreConflict conflict);

// The current time of the running loop, local, as entries record it.
DateTime queueNow();

// ---- Entries ----------------------------------------------------------------

template <class T>
struct QueueEntry {
  std::string id;  // unique within its queue
  T payload{};
  DateTime createdAt;      // with priority, fixes the order of delivery
  DateTime lastUpdatedAt;  // the last change of the entry's row
  std::optional<DateTime> expiresAt;     // never delivered after it
  std::optional<DateTime> scheduledFor;  // not delivered before it
  std::int64_t attempts = 0;             // failed deliveries and lost leases
  std::int64_t priority = 0;             // smaller first
  EntryStatus status = EntryStatus::pending;
  std::optional<std::string> errorMessage;  // the text of the last failure
  std::optional<DateTime> nextRetryAt;      // not delivered before it (back-off)
  std::optional<std::string> lockId;        // the lease token while handed out

  bool isExpiredAt(const DateTime& now) const { return expiresAt && now.isAfter(*expiresAt); }
  // True when expiresAt is present and the loop's current time is after it.
  bool isExpired() const { return isExpiredAt(queueNow()); }
};

// An entry as storage sees it: its payload in JSON-compatible form.
using StoredEntry = QueueEntry<Value>;

// ---- Storage contract -------------------------------------------------------

// The optional parts of an outcome.
struct StatusDetails {
  std::optional<std::string> errorMessage;
  std::optional<DateTime> nextRetryAt;
  std::optional<std::int64_t> attempts;
};

// What the queue needs of its storage. Every operation names the queue, so
// one storage serves any number of queues.
class QueueStorage {
 public:
  virtual ~QueueStorage() = default;

  // Writes an entry (its payload already JSON-compatible).
  virtual Future<void> store(std::string queueName, StoredEntry entry, StoreConflict conflict) = 0;
  // Hands out the next due entry under a fresh lease (status processing,
  // lockId set), or none.
  virtual Future<std::optional<StoredEntry>> retrieve(std::string queueName) = 0;
  // Records an outcome. An update whose lockId no longer holds the entry's
  // lease does nothing.
  virtual Future<void> updateEntryStatus(std::string queueName, std::string entryId, EntryStatus status,
                                         std::optional<std::string> lockId, StatusDetails details) = 0;
  // The number of pending entries that have not expired.
  virtual Future<std::int64_t> count(std::string queueName) = 0;
};

// ---- Retry policy -----------------------------------------------------------

class RetryPolicy {
 public:
  virtual ~RetryPolicy() = default;
  // The delay before the next delivery after `attempt` failed attempts.
  virtual Duration getRetryDelay(std::int64_t attempt) = 0;
  // The failure that reaches this many attempts dead-letters the entry.
  virtual std::int64_t maxAttempts() const = 0;
};

// initial × 2^attempt, capped at the maximum, then scaled by a random factor
// in [0.75, 1) and rounded to whole milliseconds. An initial or maximum delay
// under one millisecond gives no delay at all.
class ExponentialBackoff : public RetryPolicy {
 public:
  ExponentialBackoff(Duration initialDelay, Duration maxDelay, std::int64_t maxAttempts,
                     crypto::SeededRandom random = crypto::SeededRandom::fromSecureSeed());

  Duration getRetryDelay(std::int64_t attempt) override;
  std::int64_t maxAttempts() const override { return maxAttempts_; }
  Duration initialDelay() const { return initialDelay_; }
  Duration maxDelay() const { return maxDelay_; }

 private:
  Duration initialDelay_;
  Duration maxDelay_;
  std::int64_t maxAttempts_;
  crypto::SeededRandom random_;
};

// ---- Payload types ----------------------------------------------------------

// How a payload type maps to the JSON-compatible form storage writes:
// `typeName`, `toJson` (the payload as a Value) and `fromJson` (the payload,
// or none when the value read back is of another type). Defined for Value
// (any JSON), ValueMap, ValueList, std::string, std::int64_t, double and
// bool.
template <class T>
struct QueuePayload;

template <>
struct QueuePayload<Value> {
  static constexpr std::string_view typeName = "Value";
  static Value toJson(const Value& p) { return p; }
  static std::optional<Value> fromJson(const Value& v) { return v; }
};
template <>
struct QueuePayload<ValueMap> {
  static constexpr std::string_view typeName = "ValueMap";
  static Value toJson(const ValueMap& p) { return Value(p); }
  static std::optional<ValueMap> fromJson(const Value& v) {
    if (!v.isMap()) return std::nullopt;
    return v.asMap();
  }
};
template <>
struct QueuePayload<ValueList> {
  static constexpr std::string_view typeName = "ValueList";
  static Value toJson(const ValueList& p) { return Value(p); }
  static std::optional<ValueList> fromJson(const Value& v) {
    if (!v.isList()) return std::nullopt;
    return v.asList();
  }
};
template <>
struct QueuePayload<std::string> {
  static constexpr std::string_view typeName = "std::string";
  static Value toJson(const std::string& p) { return Value(p); }
  static std::optional<std::string> fromJson(const Value& v) {
    if (!v.isText()) return std::nullopt;
    return v.asText();
  }
};
template <>
struct QueuePayload<std::int64_t> {
  static constexpr std::string_view typeName = "std::int64_t";
  static Value toJson(std::int64_t p) { return Value(p); }
  static std::optional<std::int64_t> fromJson(const Value& v) {
    if (!v.isInt()) return std::nullopt;
    return v.asInt();
  }
};
template <>
struct QueuePayload<double> {
  static constexpr std::string_view typeName = "double";
  static Value toJson(double p) { return Value(p); }
  static std::optional<double> fromJson(const Value& v) {
    if (!v.isDouble()) return std::nullopt;
    return v.asDouble();
  }
};
template <>
struct QueuePayload<bool> {
  static constexpr std::string_view typeName = "bool";
  static Value toJson(bool p) { return Value(p); }
  static std::optional<bool> fromJson(const Value& v) {
    if (!v.isBool()) return std::nullopt;
    return v.asBool();
  }
};

// The payload type name of a value read back, in the spelling of the types
// above ("ValueMap", "std::string", ..., "null").
std::string_view payloadTypeNameOf(const Value& value);

namespace detail {
// Awaits `write`; a JSON-encoding failure (UnencodablePayloadError) becomes
// PayloadCodecException::encoding(payloadType), anything else passes.
Future<void> guardJsonWrite(std::string_view payloadType, std::function<Future<void>()> write);
}  // namespace detail

// Converts a queue's payloads to the form storage writes and checks them on
// the way back. There is no codec: encoding keeps the payload as it is.
template <class T>
class PayloadTranslator {
 public:
  explicit PayloadTranslator(std::string queueName) : queueName_(std::move(queueName)) {}

  const std::string& queueName() const { return queueName_; }
  static constexpr std::string_view payloadTypeName() { return QueuePayload<T>::typeName; }

  Value encode(const T& payload) const { return QueuePayload<T>::toJson(payload); }

  // The value as the payload type; PayloadCodecException::mismatch when it
  // is of another type.
  T decode(const Value& value) const {
    auto payload = QueuePayload<T>::fromJson(value);
    if (!payload) throw PayloadCodecException::mismatch(queueName_, payloadTypeName(), payloadTypeNameOf(value));
    return std::move(*payload);
  }

  // Runs an asynchronous write, turning a JSON-encoding failure into
  // PayloadCodecException::encoding.
  Future<void> guardWrite(std::function<Future<void>()> write) const {
    return detail::guardJsonWrite(payloadTypeName(), std::move(write));
  }

 private:
  std::string queueName_;
};

// ---- The queue --------------------------------------------------------------

namespace detail {
// The queue's work on JSON-compatible payloads; Queue<T> adds the payload
// translation.
Future<void> enqueueEntry(std::string queueName, std::shared_ptr<QueueStorage> storage, Value payload,
                          std::string_view payloadType);
Future<bool> processNextEntry(std::string queueName, std::shared_ptr<QueueStorage> storage,
                              std::shared_ptr<RetryPolicy> policy, std::function<Future<void>(Value)> handle);
// Reschedules the entry after a failure, or dead-letters it once the policy's
// attempts are used up.
Future<void> recordFailure(std::string queueName, std::shared_ptr<QueueStorage> storage,
                           std::shared_ptr<RetryPolicy> policy, StoredEntry entry, std::string errorMessage);
}  // namespace detail

template <class T>
class Queue {
 public:
  using Handler = std::function<Future<void>(T)>;

  // A queue whose translator carries its own name.
  Queue(std::string name, std::shared_ptr<QueueStorage> storage, std::shared_ptr<RetryPolicy> policy)
      : Queue(name, std::move(storage), std::move(policy), PayloadTranslator<T>(name)) {}
  // ArgumentError when a part is missing or the translator names another
  // queue.
  Queue(std::string name, std::shared_ptr<QueueStorage> storage, std::shared_ptr<RetryPolicy> policy,
        PayloadTranslator<T> translator)
      : name_(std::move(name)),
        storage_(std::move(storage)),
        policy_(std::move(policy)),
        translator_(std::move(translator)) {
    if (!storage_) throw ArgumentError("storage", "must not be null", std::nullopt);
    if (!policy_) throw ArgumentError("policy", "must not be null", std::nullopt);
    if (translator_.queueName() != name_) {
      throw ArgumentError("translator", "belongs to another queue than " + name_, translator_.queueName());
    }
  }

  const std::string& name() const { return name_; }
  const std::shared_ptr<QueueStorage>& storage() const { return storage_; }
  const std::shared_ptr<RetryPolicy>& policy() const { return policy_; }
  const PayloadTranslator<T>& translator() const { return translator_; }

  // Stores a new pending entry with a random UUID v4 as its id. Fails with
  // PayloadCodecException when the payload cannot be written as JSON (and
  // stores nothing), or with whatever the storage reports.
  Future<void> enqueue(T payload) {
    return detail::enqueueEntry(name_, storage_, translator_.encode(payload), translator_.payloadTypeName());
  }

  // Hands the next due entry to `handler`. True when an entry was handled
  // and marked completed, false when none was due. When the handler (or
  // marking the entry completed) fails, the failure is recorded (retry or
  // dead letter) and the handler's own error is passed on; should recording
  // fail, that error is passed on instead.
  Future<bool> processNext(Handler handler) {
    auto translator = translator_;
    auto handle = [translator, handler](Value json) { return decodeAndHandle(translator, handler, std::move(json)); };
    return detail::processNextEntry(name_, storage_, policy_, std::move(handle));
  }

  // The number of pending, unexpired entries (those waiting for a retry or a
  // scheduled time included).
  Future<std::int64_t> length() { return storage_->count(name_); }

 private:
  static Future<void> decodeAndHandle(PayloadTranslator<T> translator, Handler handler, Value json) {
    T payload = translator.decode(json);
    auto handled = handler(std::move(payload));
    co_await handled;
  }

  std::string name_;
  std::shared_ptr<QueueStorage> storage_;
  std::shared_ptr<RetryPolicy> policy_;
  PayloadTranslator<T> translator_;
};

}  // namespace qm::runtime
