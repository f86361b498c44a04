/*
 * Runs the queue's work on payloads already in JSON form: storing a new entry, delivering the next
 * due one, and recording how the delivery ended. A delivery goes from retrieve through the handler
 * to a completed update; an exception on that path goes through recordFailure, which picks another
 * try or the dead letter. The lockId returned by retrieve travels with the entry into the update
 * that ends the delivery. Enum names, back-off arithmetic and the translation of JSON-encoding
 * errors support these steps.
 */
#include "runtime/queue.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/async/event_loop.h"

namespace qm::runtime {

namespace {
// Indexed by the enum's numeric value, so the order must match EntryStatus: deadLetter is 5 and
// finds the sixth name. Rows keep these texts, so a renamed status would no longer be recognised
// in rows already stored.
constexpr std::array<std::string_view, 6> kStatusNames = {"pending", "processing", "completed",
                                                          "failed",  "expired",    "deadLetter"};
constexpr std::array<std::string_view, 3> kConflictNames = {"fail", "replace", "ignore"};
}  // namespace

std::string_view entryStatusName(EntryStatus status) { return kStatusNames.at(static_cast<std::size_t>(status)); }

std::string toString(EntryStatus status) { return "EntryStatus." + std::string(entryStatusName(status)); }

EntryStatus entryStatusFromName(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == name) return static_cast<EntryStatus>(i);
  }
  return EntryStatus::pending;
}

std::string_view storeConflictName(StoreConflict conflict) {
  return kConflictNames.at(static_cast<std::size_t>(conflict));
}

std::string toString(StoreConflict conflict) { return "StoreConflict." + std::string(storeConflictName(conflict)); }

DateTime queueNow() { return loopNow().toLocal(); }

// ---- ExponentialBackoff -------------------------------------------------------

ExponentialBackoff::ExponentialBackoff(Duration initialDelay, Duration maxDelay, std::int64_t maxAttempts,
                                       crypto::SeededRandom random)
    : initialDelay_(initialDelay), maxDelay_(maxDelay), maxAttempts_(maxAttempts), random_(std::move(random)) {}

Duration ExponentialBackoff::getRetryDelay(std::int64_t attempt) {
  const std::int64_t initialMs = initialDelay_.inMilliseconds();
  const std::int64_t maxMs = maxDelay_.inMilliseconds();
  if (initialMs <= 0 || maxMs <= 0) return Duration();
  // A negative attempt counts as 0, so the delay before jitter is never below the smaller of the
  // initial and maximum delays.
  const double k = static_cast<double>(std::max<std::int64_t>(attempt, 0));
  // 2^k overflows to infinity for large k; the cap still holds.
  const double nominal = static_cast<double>(initialMs) * std::pow(2.0, k);
  const double capped = std::min(nominal, static_cast<double>(maxMs));
  // With 1000 ms initial and 60000 ms maximum, attempt 3 gives 8000 ms, and a draw of 0.5 scales
  // it by 0.875 to 7000 ms. Attempt 10 is capped at 60000 ms first, so jitter still spreads
  // entries that have reached the cap.
  const double jittered = capped * (0.75 + 0.25 * random_.nextDouble());
  return Duration::milliseconds(static_cast<std::int64_t>(std::llround(jittered)));
}

// ---- Payloads -----------------------------------------------------------------

std::string_view payloadTypeNameOf(const Value& value) {
  switch (value.kind()) {
    case ValueKind::null: return "null";
    case ValueKind::boolean: return QueuePayload<bool>::typeName;
    case ValueKind::integer: return QueuePayload<std::int64_t>::typeName;
    case ValueKind::floating: return QueuePayload<double>::typeName;
    case ValueKind::text: return QueuePayload<std::string>::typeName;
    // Bytes, dates and null have no QueuePayload specialisation, hence the literal names.
    case ValueKind::bytes: return "Bytes";
    case ValueKind::dateTime: return "DateTime";
    case ValueKind::list: return QueuePayload<ValueList>::typeName;
    case ValueKind::map: return QueuePayload<ValueMap>::typeName;
  }
  return "Value";
}

namespace detail {

Future<void> guardJsonWrite(std::string_view payloadType, std::function<Future<void>()> write) {
  // Copied because the view's characters belong to the caller, while the name is needed after the
  // write has suspended.
  std::string type(payloadType);
  bool unencodable = false;
  try {
    auto written = write();
    co_await written;
  } catch (const UnencodablePayloadError&) {
    unencodable = true;
  }
  if (unencodable) throw PayloadCodecException::encoding(type);
}

// ---- Queue operations -----------------------------------------------------------

Future<void> enqueueEntry(std::string queueName, std::shared_ptr<QueueStorage> storage, Value payload,
                          std::string_view payloadType) {
  StoredEntry entry;
  entry.id = crypto::uuidV4();
  entry.payload = std::move(payload);
  entry.createdAt = queueNow();
  entry.lastUpdatedAt = entry.createdAt;
  entry.status = EntryStatus::pending;
  // Captures by value, so the write owns its entry and keeps the storage alive after this function
  // returns.
  auto write = [storage, queueName, entry]() {
    return storage->store(queueName, entry, StoreConflict::fail);
  };
  return guardJsonWrite(payloadType, std::move(write));
}

Future<bool> processNextEntry(std::string queueName, std::shared_ptr<QueueStorage> storage,
                              std::shared_ptr<RetryPolicy> policy, std::function<Future<void>(Value)> handle) {
  auto next = storage->retrieve(queueName);
  std::optional<StoredEntry> entry = co_await next;
  if (!entry) co_return false;

  // Kept outside the handler because co_await is not allowed inside a catch block, and recording
  // the failure must be awaited.
  std::exception_ptr failure;
  try {
    auto handled = handle(entry->payload);
    co_await handled;
    StatusDetails none;
    // Inside the try on purpose of the outcome: if this update throws, the delivery counts as
    // failed although the handler finished, so a handler may see the same payload again.
    auto completed = storage->updateEntryStatus(queueName, entry->id, EntryStatus::completed, entry->lockId, none);
    co_await completed;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return true;

  // Recorded before it is passed on; an error while recording replaces it.
  auto recorded = recordFailure(queueName, storage, policy, *entry, errorText(failure));
  co_await recorded;
  std::rethrow_exception(failure);
}

Future<void> recordFailure(std::string queueName, std::shared_ptr<QueueStorage> storage,
                           std::shared_ptr<RetryPolicy> policy, StoredEntry entry, std::string errorMessage) {
  const std::int64_t attempts = entry.attempts + 1;
  StatusDetails details;
  details.errorMessage = std::move(errorMessage);
  details.attempts = attempts;
  EntryStatus status = EntryStatus::deadLetter;
  // With maxAttempts 3, the first and second failures go back to pending and the third is
  // dead-lettered. A limit of 1 or less allows no retry. The dead-letter path leaves nextRetryAt
  // unset.
  if (attempts < policy->maxAttempts()) {
    status = EntryStatus::pending;
    details.nextRetryAt = queueNow() + policy->getRetryDelay(attempts);
  }
  auto update = storage->updateEntryStatus(queueName, entry.id, status, entry.lockId, details);
  co_await update;
}

}  // namespace detail

}  // namespace qm::runtime
