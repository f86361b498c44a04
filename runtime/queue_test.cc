/*
 * Tests the queue from its texts, back-off delays and payload decoding up to full deliveries over
 * a database. The delivery tests enqueue a payload, run processNext with a handler, and then read
 * the stored record and the leases to see what was written. Seeded random generators make the
 * delays repeatable, and advance moves the clock past retry times and leases. The last tests put a
 * storage that fails on demand between the queue and the database, to check which error is
 * recorded and which one reaches the caller.
 */
#include "runtime/queue.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/async/future.h"
#include "platform/db/db_errors.h"
#include "runtime/db_write_scope.h"
#include "runtime/queue_db_storage.h"
#include "runtime/queue_test_support.h"

namespace qm::runtime {
namespace {

using testing::QueueDbTest;

// ---- Vocabulary and error texts ---------------------------------------------------

TEST(QueueVocabularyTest, StatusAndConflictNamesInOrder) {
  // The position in this list is compared with the enumerator's number, so moving an enumerator
  // fails the test even when its name still maps correctly in both directions.
  const std::vector<std::pair<EntryStatus, std::string>> statuses = {
      {EntryStatus::pending, "pending"},       {EntryStatus::processing, "processing"},
      {EntryStatus::completed, "completed"},   {EntryStatus::failed, "failed"},
      {EntryStatus::expired, "expired"},       {EntryStatus::deadLetter, "deadLetter"},
  };
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const auto& [status, name] = statuses[i];
    EXPECT_EQ(static_cast<std::size_t>(status), i);
    EXPECT_EQ(entryStatusName(status), name);
    EXPECT_EQ(toString(status), "EntryStatus." + name);
    EXPECT_EQ(entryStatusFromName(name), status);
  }
  // A name that matches no status, the empty one included, reads as pending instead of raising an
  // error.
  EXPECT_EQ(entryStatusFromName("DeadLetter"), EntryStatus::pending);  // names are case-sensitive
  EXPECT_EQ(entryStatusFromName(""), EntryStatus::pending);
  EXPECT_EQ(toString(StoreConflict::fail), "StoreConflict.fail");
  EXPECT_EQ(toString(StoreConflict::replace), "StoreConflict.replace");
  EXPECT_EQ(toString(StoreConflict::ignore), "StoreConflict.ignore");
}

TEST(QueueErrorsTest, TextForms) {
  EXPECT_EQ(PellaqException("boom").toString(), "PellaqException: boom");
  EXPECT_EQ(EntryNotFoundException("q", "e1").toString(),
            "EntryNotFoundException: Queue \"q\" holds no entry with id \"e1\". It may have been removed by a "
            "retention pass, or the id may be wrong.");
  DuplicateEntryException dup("q", "e1");
  EXPECT_EQ(dup.message(),
            "Queue \"q\" already holds an entry with id \"e1\". Pass StoreConflict.replace to overwrite it or "
            "StoreConflict.ignore to keep the existing entry.");
  // The short form drops the advice that message() gives, so the two are checked separately.
  EXPECT_EQ(dup.toString(), "DuplicateEntryException: queue \"q\" already holds an entry with id \"e1\"");
  EXPECT_EQ(dup.queueName(), "q");
  EXPECT_EQ(dup.entryId(), "e1");
  EXPECT_EQ(SchemaVersionException(3, 2, "Database instance: \"w\".").toString(),
            "SchemaVersionException: This storage is at schema version 3 and this version of Pellaq understands up "
            "to 2. It was written by a newer Pellaq; upgrade the package to open it. Database instance: \"w\".");
  EXPECT_EQ(PayloadCodecException::mismatch("q", "std::string", "ValueMap").toString(),
            "PayloadCodecException: Queue \"q\" holds a payload of type ValueMap where std::string was expected. "
            "Either the queue was written through a different element type, or it needs a QueueCodec to rebuild "
            "the payload.");
  EXPECT_EQ(PayloadCodecException::encoding("Value").toString(),
            "PayloadCodecException: Payloads of type Value cannot be stored as JSON. Give the queue a QueueCodec to "
            "convert them, or enqueue a type jsonEncode accepts.");
  // The family is catchable as its base.
  EXPECT_THROW(throw EntryNotFoundException("q", "e"), PellaqException);
}

// ---- Back-off ---------------------------------------------------------------------

TEST(ExponentialBackoffTest, DelaysLieInTheirJitteredRangePerAttempt) {
  // One attempt number with the bounds, both included, that its delays must stay within.
  struct Case {
    std::int64_t attempt;
    std::int64_t lowMs;   // 75 % of the capped value
    std::int64_t highMs;  // the capped value
  };
  // The capped value is 10 s times 2 to the power of the attempt, at most 300 s: attempt 1 gives
  // 20 s, attempt 4 gives 160 s, and attempt 5 would give 320 s but is held at 300 s, with 225 s
  // as its lower bound. Attempt -3 has the same range as attempt 0.
  const std::vector<Case> cases = {
      {-3, 7500, 10000},    {0, 7500, 10000},     {1, 15000, 20000},   {2, 30000, 40000},
      {3, 60000, 80000},    {4, 120000, 160000},  {5, 225000, 300000}, {9, 225000, 300000},
      {2000, 225000, 300000},  // 2^2000 overflows a double; the cap still holds
  };
  ExponentialBackoff backoff(Duration::seconds(10), Duration::seconds(300), 10, crypto::SeededRandom(42));
  for (const auto& c : cases) {
    std::set<std::int64_t> seen;
    // The narrowest range, 7500 to 10000, holds about 2500 whole milliseconds, so 200 draws leave
    // ample room for more than 100 different values. The fixed seed keeps the outcome the same
    // from run to run.
    for (int i = 0; i < 200; ++i) {
      Duration d = backoff.getRetryDelay(c.attempt);
      EXPECT_EQ(d.inMicroseconds() % 1000, 0) << "whole milliseconds";
      EXPECT_GE(d.inMilliseconds(), c.lowMs) << "attempt " << c.attempt;
      EXPECT_LE(d.inMilliseconds(), c.highMs) << "attempt " << c.attempt;
      seen.insert(d.inMilliseconds());
    }
    // Jitter spreads the delays over the range rather than repeating one.
    EXPECT_GT(seen.size(), 100u) << "attempt " << c.attempt;
    // The smallest and largest draws must reach the outer quarters of the range. For 7500 to 10000
    // that means one below 8125 and one above 9375.
    EXPECT_LT(*seen.begin(), c.lowMs + (c.highMs - c.lowMs) / 4) << "attempt " << c.attempt;
    EXPECT_GT(*seen.rbegin(), c.highMs - (c.highMs - c.lowMs) / 4) << "attempt " << c.attempt;
  }
}

TEST(ExponentialBackoffTest, SameSeedSameDelays) {
  ExponentialBackoff a(Duration::seconds(10), Duration::seconds(300), 10, crypto::SeededRandom(7));
  ExponentialBackoff b(Duration::seconds(10), Duration::seconds(300), 10, crypto::SeededRandom(7));
  // Each call draws from its generator, so the two sequences match only while both objects are
  // asked equally often and in the same order.
  for (int attempt = 1; attempt < 10; ++attempt) EXPECT_EQ(a.getRetryDelay(attempt), b.getRetryDelay(attempt));
  EXPECT_EQ(a.maxAttempts(), 10);
}

TEST(ExponentialBackoffTest, NoDelayWhenInitialOrMaximumIsBelowOneMillisecond) {
  struct Case {
    Duration initial;
    Duration max;
    bool zero;
  };
  // Either duration alone is enough to switch the delay off, and a negative one counts like zero.
  // The last row is the smallest pair that still gives a delay.
  const std::vector<Case> cases = {
      {Duration::microseconds(999), Duration::seconds(300), true},
      {Duration::seconds(10), Duration::microseconds(999), true},
      {Duration(), Duration::seconds(300), true},
      {Duration::seconds(-5), Duration::seconds(300), true},
      {Duration::seconds(10), Duration::seconds(-1), true},
      {Duration::milliseconds(1), Duration::milliseconds(1), false},
  };
  for (const auto& c : cases) {
    ExponentialBackoff backoff(c.initial, c.max, 10, crypto::SeededRandom(1));
    // Attempt 5 shows that the initial value is judged before it grows: 999 microseconds times 32
    // would be about 32 ms, yet the delay stays zero.
    for (std::int64_t attempt : {0, 1, 5}) {
      Duration d = backoff.getRetryDelay(attempt);
      if (c.zero) {
        EXPECT_EQ(d, Duration()) << c.initial.toString() << " " << c.max.toString();
      } else {
        // One millisecond capped, times [0.75, 1), rounds to one millisecond.
        EXPECT_EQ(d, Duration::milliseconds(1));
      }
    }
  }
}

// ---- Payload translation ----------------------------------------------------------

TEST(PayloadTranslatorTest, DecodeChecksThePayloadType) {
  PayloadTranslator<ValueMap> maps("q");
  Value map = Value::map({{"txid", "ab"}});
  EXPECT_EQ(Value(maps.decode(map)), map);
  // The error is caught by hand rather than with EXPECT_THROW because its text is checked as well.
  // FAIL covers the case where decode returns.
  try {
    maps.decode(Value("text"));
    FAIL() << "no error";
  } catch (const PayloadCodecException& e) {
    EXPECT_EQ(e.message(),
              "Queue \"q\" holds a payload of type std::string where ValueMap was expected. Either the queue was "
              "written through a different element type, or it needs a QueueCodec to rebuild the payload.");
  }
  EXPECT_EQ(PayloadTranslator<std::int64_t>("q").decode(Value(5)), 5);
  // Decoding does not convert: 5.0 is refused as an integer although it is whole, and a default
  // Value is refused as a bool. With Value itself as the payload type, that same default Value
  // passes.
  EXPECT_THROW(PayloadTranslator<std::int64_t>("q").decode(Value(5.0)), PayloadCodecException);
  EXPECT_THROW(PayloadTranslator<bool>("q").decode(Value()), PayloadCodecException);
  EXPECT_EQ(PayloadTranslator<Value>("q").decode(Value()), Value());
}

// ---- The queue over the database storage -------------------------------------------

class QueueTest : public QueueDbTest {
 protected:
  static constexpr const char* kName = "arc_broadcast_retry";

  // The base fixture is set up first because the storage is built over its db_. Storage, policy
  // and queue then follow in the order in which each needs the one before.
  void SetUp() override {
    QueueDbTest::SetUp();
    storage_ = std::make_shared<DbStorage>(db_);
    // The seed is repeated in AHandlerThatAlwaysFailsIsRetriedThenDeadLettered, which predicts the
    // delays by drawing the same sequence, so the two must change together.
    policy_ = std::make_shared<ExponentialBackoff>(Duration::seconds(10), Duration::seconds(300), 10,
                                                   crypto::SeededRandom(2024));
    queue_.emplace(kName, storage_, policy_);
  }

  // The order of the keys matters, since one test compares the stored JSON text character by
  // character.
  Value payload(const std::string& txid) const {
    return Value::map({{"txid", txid}, {"walletId", "w1"}, {"rawTxHex", "0100"}});
  }
  // Takes the id from the last row of records(), so it relies on that helper listing the newest
  // entry last.
  std::string enqueue(const std::string& txid) {
    run(queue_->enqueue(payload(txid).asMap()));
    auto rows = records();
    return rows.back().entryId;
  }

  std::shared_ptr<DbStorage> storage_;
  std::shared_ptr<ExponentialBackoff> policy_;
  // An optional, since the queue can be built only once SetUp has made its parts, and the restart
  // test has to drop it before reopening the database.
  std::optional<Queue<ValueMap>> queue_;
};

TEST_F(QueueTest, EnqueueStoresAPendingEntryWithAUuid) {
  std::string id = enqueue("t1");
  // A UUID in text form has 36 characters, and the one at index 14 is its version digit, which is
  // 4 for a random UUID.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  auto rec = requireRecord(kName, id);
  EXPECT_EQ(rec.status, EntryStatus::pending);
  EXPECT_EQ(rec.attempts, 0);
  EXPECT_EQ(rec.priority, 0);
  // Exact equality works only because the test clock has not moved since the enqueue.
  EXPECT_EQ(rec.createdAt, now());
  EXPECT_EQ(rec.lastUpdatedAt, now());
  EXPECT_FALSE(rec.expiresAt || rec.scheduledFor || rec.nextRetryAt || rec.errorMessage);
  // The payload is stored as JSON text in its key order.
  EXPECT_EQ(rec.data, R"({"txid":"t1","walletId":"w1","rawTxHex":"0100"})");
  EXPECT_EQ(run(queue_->length()), 1);
}

TEST_F(QueueTest, ProcessNextOnAnEmptyQueueCallsNoHandler) {
  int calls = 0;
  // The co_return makes this lambda a coroutine although it awaits nothing, which gives
  // processNext the Future it expects.
  bool handled = run(queue_->processNext([&calls](ValueMap) -> Future<void> {
    ++calls;
    co_return;
  }));
  EXPECT_FALSE(handled);
  EXPECT_EQ(calls, 0);
}

TEST_F(QueueTest, ASuccessfulHandlerCompletesTheEntryAndReleasesItsLease) {
  std::string id = enqueue("t1");
  auto seen = std::make_shared<std::vector<std::string>>();
  bool handled = run(queue_->processNext([seen](ValueMap p) -> Future<void> {
    seen->push_back(Value(p).requireText("txid"));
    co_return;
  }));
  EXPECT_TRUE(handled);
  EXPECT_EQ(*seen, std::vector<std::string>{"t1"});
  EXPECT_EQ(requireRecord(kName, id).status, EntryStatus::completed);
  EXPECT_TRUE(leases().empty());
  // A completed entry remains in the store, as the record read above shows, but it neither counts
  // towards the length nor is delivered again.
  EXPECT_EQ(run(queue_->length()), 0);
  EXPECT_FALSE(run(queue_->processNext([](ValueMap) -> Future<void> { co_return; })));
}

// A handler that always fails: nine retries after growing, jittered delays,
// then the tenth failure dead-letters the entry with that failure's text.
TEST_F(QueueTest, AHandlerThatAlwaysFailsIsRetriedThenDeadLettered) {
  std::string id = enqueue("t1");
  // The same seed as the queue's policy gives the delays it will draw.
  ExponentialBackoff expected(Duration::seconds(10), Duration::seconds(300), 10, crypto::SeededRandom(2024));
  // Bounds in seconds, with attempt 1 at index 0. There are nine pairs for ten failures because
  // the tenth sets no retry time.
  const std::vector<std::pair<std::int64_t, std::int64_t>> ranges = {
      {15, 20}, {30, 40}, {60, 80}, {120, 160}, {225, 300}, {225, 300}, {225, 300}, {225, 300}, {225, 300}};
  auto calls = std::make_shared<int>(0);
  auto failing = [calls](ValueMap) -> Future<void> {
    ++*calls;
    throw StateError("processor unreachable (try " + std::to_string(*calls) + ")");
    // Never reached, but without it the lambda would not be a coroutine, and the error would leave
    // the call itself instead of travelling in the returned Future.
    co_return;
  };
  for (std::int64_t attempt = 1; attempt <= 10; ++attempt) {
    // Read before the run because the retry time is measured from the moment of failure. The
    // handler takes no test time, so the two moments are the same.
    const DateTime failedAt = now();
    EXPECT_THROW(run(queue_->processNext(failing)), StateError) << "attempt " << attempt;
    auto rec = requireRecord(kName, id);
    EXPECT_EQ(rec.attempts, attempt);
    EXPECT_EQ(rec.errorMessage, "Bad state: processor unreachable (try " + std::to_string(attempt) + ")");
    EXPECT_TRUE(leases().empty());
    if (attempt == 10) {
      EXPECT_EQ(rec.status, EntryStatus::deadLetter);
      break;
    }
    EXPECT_EQ(rec.status, EntryStatus::pending);
    ASSERT_TRUE(rec.nextRetryAt);
    Duration wait = *rec.nextRetryAt - failedAt;
    // Draws exactly once per recorded failure, in step with the queue's own policy. One call more
    // or fewer would shift every later delay.
    EXPECT_EQ(wait, expected.getRetryDelay(attempt));
    EXPECT_GE(wait, Duration::seconds(ranges[attempt - 1].first)) << "attempt " << attempt;
    EXPECT_LE(wait, Duration::seconds(ranges[attempt - 1].second)) << "attempt " << attempt;
    // Not due a microsecond early; due at exactly the retry time.
    advance(wait - Duration(1));
    // Nothing may be handed out here. The total of 10 calls checked after the loop also proves
    // that these early runs never reached the handler.
    EXPECT_FALSE(run(queue_->processNext(failing)));
    EXPECT_EQ(run(queue_->length()), 1);  // waiting entries are counted
    advance(Duration(1));
  }
  EXPECT_EQ(*calls, 10);
  // An hour is well beyond the 300 s cap, so a retry that was still planned would be due by now.
  advance(Duration::hours(1));
  EXPECT_FALSE(run(queue_->processNext(failing)));
  EXPECT_EQ(run(queue_->length()), 0);
}

TEST_F(QueueTest, ACompletedEntryKeepsTheTextOfItsLastFailure) {
  std::string id = enqueue("t1");
  auto fail = [](ValueMap) -> Future<void> {
    throw ArgumentError("broadcast rejected");
    co_return;
  };
  EXPECT_THROW(run(queue_->processNext(fail)), ArgumentError);
  // The first retry waits 15 to 20 s, so 20 s makes the entry due whatever the jitter was.
  advance(Duration::seconds(20));
  EXPECT_TRUE(run(queue_->processNext([](ValueMap) -> Future<void> { co_return; })));
  auto rec = requireRecord(kName, id);
  EXPECT_EQ(rec.status, EntryStatus::completed);
  // What is stored is the error's printed form, hence the prefix in front of the thrown text. The
  // success neither clears it nor adds to the attempts.
  EXPECT_EQ(rec.errorMessage, "Invalid argument(s): broadcast rejected");
  EXPECT_EQ(rec.attempts, 1);
}

TEST_F(QueueTest, APayloadOfAnotherTypeFailsTheAttempt) {
  std::string id = enqueue("t1");
  // A second queue over the same name and storage, but with another element type, so it meets the
  // entry that was written as a map.
  Queue<std::string> texts(kName, storage_, policy_);
  int calls = 0;
  try {
    run(texts.processNext([&calls](std::string) -> Future<void> {
      ++calls;
      co_return;
    }));
    FAIL() << "no error";
  } catch (const PayloadCodecException& e) {
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(e.message().rfind("Queue \"arc_broadcast_retry\" holds a payload of type ValueMap where std::string", 0),
              0u);
  }
  EXPECT_EQ(calls, 0);
  // The handler never ran, yet the type mismatch is treated like a handler failure: the attempt is
  // counted and the entry goes back to pending.
  auto rec = requireRecord(kName, id);
  EXPECT_EQ(rec.status, EntryStatus::pending);
  EXPECT_EQ(rec.attempts, 1);
}

TEST_F(QueueTest, APayloadJsonCannotHoldIsRefusedAndNothingIsStored) {
  Queue<Value> values(kName, storage_, policy_);
  // One payload for each kind of refusal: raw bytes, a number that is NaN, and text that is not
  // UTF-8, since the bytes ff and fe never occur in it. Each bad value sits inside a map or list,
  // so the check has to reach into containers.
  const std::vector<Value> bad = {
      Value::map({{"raw", Value(Bytes{1, 2})}}),
      Value::map({{"fee", Value(std::nan(""))}}),
      Value::list({Value("ok"), Value(std::string("\xff\xfe"))}),
  };
  for (const auto& p : bad) {
    try {
      run(values.enqueue(p));
      FAIL() << "stored " << p.toString();
    } catch (const PayloadCodecException& e) {
      EXPECT_EQ(e.toString().rfind("PayloadCodecException: Payloads of type ", 0), 0u) << e.toString();
    }
  }
  // All three payloads are refused by enqueue itself, before anything is written, so no entry is
  // left behind for a later processNext to trip over.
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(db_->collection(kQueueCollection).count(), 0);
  EXPECT_EQ(run(values.length()), 0);
}

TEST_F(QueueTest, AHandlerOutlivingItsLeaseIsDeliveredAgain) {
  std::string id = enqueue("t1");
  auto deliveries = std::make_shared<int>(0);
  auto slow = [deliveries](ValueMap) -> Future<void> {
    ++*deliveries;
    // Waits one second longer than the lease, so the handler's outcome arrives when the entry is
    // no longer leased to it.
    auto pause = delay(DbStorage::kLeaseLength + Duration::seconds(1));
    co_await pause;
  };
  // The late completion is ignored: the entry stays processing.
  EXPECT_TRUE(run(queue_->processNext(slow)));
  // processNext still returned true because the handler finished without an error. Only the record
  // shows that its completion was not accepted.
  EXPECT_EQ(requireRecord(kName, id).status, EntryStatus::processing);
  // The next delivery reclaims it with one more attempt.
  EXPECT_TRUE(run(queue_->processNext([deliveries](ValueMap) -> Future<void> {
    ++*deliveries;
    co_return;
  })));
  auto rec = requireRecord(kName, id);
  EXPECT_EQ(*deliveries, 2);
  EXPECT_EQ(rec.status, EntryStatus::completed);
  // The single attempt comes from the lost lease. The successful second delivery adds none.
  EXPECT_EQ(rec.attempts, 1);
}

// Handler failures and lost leases count in one attempts field: after three
// failures and a lost lease, the next lost lease is the fifth delivery and
// dead-letters the entry. Outcomes reported after a lease ran out, a failure
// as much as a success, change nothing.
TEST_F(QueueTest, FailuresAndLostLeasesShareTheDeliveryCount) {
  std::string id = enqueue("t1");
  auto calls = std::make_shared<int>(0);
  auto failing = [calls](ValueMap) -> Future<void> {
    ++*calls;
    throw StateError("fail " + std::to_string(*calls));
    co_return;
  };
  // Each round moves the clock exactly to the retry time, so the entry is due again for the next
  // round and, after the last one, for the slow handler below.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_THROW(run(queue_->processNext(failing)), StateError);
    auto rec = requireRecord(kName, id);
    ASSERT_TRUE(rec.nextRetryAt);
    advance(*rec.nextRetryAt - now());
  }
  EXPECT_EQ(requireRecord(kName, id).attempts, 3);

  // A failure reported after the lease ran out is not recorded.
  auto slowFailure = [calls](ValueMap) -> Future<void> {
    ++*calls;
    auto pause = delay(DbStorage::kLeaseLength + Duration::seconds(1));
    co_await pause;
    throw StateError("too late");
  };
  EXPECT_THROW(run(queue_->processNext(slowFailure)), StateError);
  auto rec = requireRecord(kName, id);
  EXPECT_EQ(rec.status, EntryStatus::processing);
  // The handler has now run four times, but the count and the text are still those of the third
  // failure. The lost lease is not counted until the entry is reclaimed.
  EXPECT_EQ(rec.attempts, 3);
  EXPECT_EQ(rec.errorMessage, "Bad state: fail 3");

  // Reclaimed at once (its back-off cleared) with the lost lease counted; a
  // success reported too late is not recorded either.
  auto slowSuccess = [calls](ValueMap) -> Future<void> {
    ++*calls;
    auto pause = delay(DbStorage::kLeaseLength + Duration::seconds(1));
    co_await pause;
  };
  EXPECT_TRUE(run(queue_->processNext(slowSuccess)));
  rec = requireRecord(kName, id);
  EXPECT_EQ(rec.status, EntryStatus::processing);
  // Three failures plus the first lost lease. The second one, caused by slowSuccess, is added by
  // the next processNext.
  EXPECT_EQ(rec.attempts, 4);

  // The fifth delivery's lease ran out too: dead letter, no further delivery.
  EXPECT_FALSE(run(queue_->processNext(failing)));
  // Three failing, one slowFailure and one slowSuccess call. The last processNext only closed the
  // entry and did not call the handler.
  EXPECT_EQ(*calls, 5);
  rec = requireRecord(kName, id);
  // The policy allows 10 attempts, and a plain fifth failure would be retried. A lost lease that
  // brings the count to 5 ends in dead letter all the same.
  EXPECT_EQ(rec.status, EntryStatus::deadLetter);
  EXPECT_EQ(rec.attempts, 5);
  EXPECT_EQ(rec.errorMessage, "Lease expired without acknowledgement after 5 deliveries");
  EXPECT_EQ(run(queue_->length()), 0);
}

TEST_F(QueueTest, AnEnqueueInsideAFailedWriteScopeLeavesNothing) {
  // The scope's body captures by value, so it holds its own share of a queue object rather than a
  // reference into the fixture.
  auto queue = std::make_shared<Queue<ValueMap>>(*queue_);
  auto p = payload("t1").asMap();
  auto scope = DbWriteScope::run(db_, [queue, p]() -> Future<void> {
    auto enqueued = queue->enqueue(p);
    co_await enqueued;
    // Thrown once the enqueue has finished, so the empty store below shows that the scope took
    // back a completed write and not merely that the enqueue failed.
    throw StateError("caller failed after the enqueue");
  });
  EXPECT_THROW(run(scope), StateError);
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(db_->collection(kQueueCollection).count(), 0);
  EXPECT_EQ(run(queue_->length()), 0);
  // The queue goes on working afterwards.
  enqueue("t2");
  EXPECT_EQ(run(queue_->length()), 1);
}

TEST_F(QueueTest, AnEnqueueInsideASucceedingWriteScopeCommitsWithIt) {
  auto queue = std::make_shared<Queue<ValueMap>>(*queue_);
  auto p = payload("t1").asMap();
  auto db = db_;
  auto scope = DbWriteScope::run(db_, [queue, p, db]() -> Future<std::int64_t> {
    EXPECT_TRUE(DbWriteScope::isActive(db));
    auto enqueued = queue->enqueue(p);
    co_await enqueued;
    auto length = queue->length();  // reads inside the scope see its writes
    co_return co_await length;
  });
  // The 1 was read inside the scope, before it ended. The record count on the next line checks
  // that the entry is still there afterwards.
  EXPECT_EQ(run(scope), 1);
  EXPECT_EQ(records().size(), 1u);
}

// A restart loses neither waiting entries nor one that was being handled
// when the program stopped: that one comes back once its lease has run out.
TEST_F(QueueTest, EntriesSurviveClosingAndReopeningTheDatabase) {
  std::string inFlight = enqueue("t1");
  // Makes t1 the older of the two entries. The assertion on leased->id confirms that it is the one
  // handed out.
  advance(Duration::seconds(1));
  std::string waiting = enqueue("t2");
  auto leased = run(storage_->retrieve(kName));  // handed out, never answered
  ASSERT_TRUE(leased);
  ASSERT_EQ(leased->id, inFlight);
  // The queue was given a share of the storage, so both are dropped before the database is
  // reopened. The new storage is then built over the reopened db_.
  queue_.reset();
  storage_.reset();
  reopen();
  auto storage = std::make_shared<DbStorage>(db_);
  Queue<ValueMap> queue(kName, storage, policy_);
  // Only t2 is counted, because t1 is marked as being processed and its lease is still running.
  EXPECT_EQ(run(queue.length()), 1);
  auto txids = std::make_shared<std::vector<std::string>>();
  auto handler = [txids](ValueMap p) -> Future<void> {
    txids->push_back(Value(p).requireText("txid"));
    co_return;
  };
  EXPECT_TRUE(run(queue.processNext(handler)));
  EXPECT_FALSE(run(queue.processNext(handler)));  // t1's lease still runs
  advance(DbStorage::kLeaseLength + Duration::seconds(1));
  EXPECT_TRUE(run(queue.processNext(handler)));
  // t2 comes first although it is younger, since t1 could not be handed out until its lease had
  // run out.
  EXPECT_EQ(*txids, (std::vector<std::string>{"t2", "t1"}));
  EXPECT_EQ(requireRecord(kName, waiting).status, EntryStatus::completed);
  auto rec = requireRecord(kName, inFlight);
  EXPECT_EQ(rec.status, EntryStatus::completed);
  // The delivery cut off by the restart counts as one lost lease, and completing the entry adds
  // nothing.
  EXPECT_EQ(rec.attempts, 1);
}

TEST_F(QueueTest, ConstructionNeedsItsPartsAndAMatchingTranslator) {
  EXPECT_THROW(Queue<ValueMap>(kName, nullptr, policy_), ArgumentError);
  EXPECT_THROW(Queue<ValueMap>(kName, storage_, nullptr), ArgumentError);
  // The translator puts its own queue name into its error texts, so one made for another queue
  // would blame the wrong queue.
  EXPECT_THROW(Queue<ValueMap>(kName, storage_, policy_, PayloadTranslator<ValueMap>("other")), ArgumentError);
  Queue<ValueMap> ok(kName, storage_, policy_, PayloadTranslator<ValueMap>(kName));
  EXPECT_EQ(ok.translator().queueName(), kName);
}

// ---- The queue over a storage that fails on demand ---------------------------------

// Wraps a real storage; fails chosen status updates.
class FlakyStorage : public QueueStorage {
 public:
  // Shares ownership of the wrapped storage, so a test can still inspect the real records while
  // the queue talks to the wrapper.
  explicit FlakyStorage(std::shared_ptr<QueueStorage> inner) : inner_(std::move(inner)) {}

  Future<void> store(std::string q, StoredEntry e, StoreConflict c) override {
    return inner_->store(std::move(q), std::move(e), c);
  }
  Future<std::optional<StoredEntry>> retrieve(std::string q) override { return inner_->retrieve(std::move(q)); }
  // Notes each requested status first, including those it then refuses. A refused update never
  // reaches the inner storage, so the entry keeps its former state, and the error arrives through
  // the returned Future as it would from an asynchronous write.
  Future<void> updateEntryStatus(std::string q, std::string id, EntryStatus status, std::optional<std::string> lockId,
                                 StatusDetails details) override {
    updates.push_back(status);
    if (failCompleted && status == EntryStatus::completed) {
      return makeFailedFuture<void>(std::make_exception_ptr(db::DatabaseError("disk full")));
    }
    // Covers every status except completed, so a handler's success can still be stored while its
    // failure cannot.
    if (failRecording && status != EntryStatus::completed) {
      return makeFailedFuture<void>(std::make_exception_ptr(db::DatabaseError("cannot record")));
    }
    return inner_->updateEntryStatus(std::move(q), std::move(id), status, std::move(lockId), std::move(details));
  }
  Future<std::int64_t> count(std::string q) override { return inner_->count(std::move(q)); }

  // Both switches start off, and the wrapper then passes each call straight through.
  bool failCompleted = false;
  bool failRecording = false;
  std::vector<EntryStatus> updates;

 private:
  std::shared_ptr<QueueStorage> inner_;
};

TEST_F(QueueTest, FailingToMarkCompletedIsRecordedLikeAHandlerFailure) {
  std::string id = enqueue("t1");
  auto flaky = std::make_shared<FlakyStorage>(storage_);
  // Only the completed update fails. The pending update that follows gets through to the real
  // storage, which is why the record below carries the error and a retry time.
  flaky->failCompleted = true;
  Queue<ValueMap> queue(kName, flaky, policy_);
  try {
    run(queue.processNext([](ValueMap) -> Future<void> { co_return; }));
    FAIL() << "no error";
  } catch (const db::DatabaseError& e) {
    // The caller receives the storage's error, the same one that was recorded as the reason for
    // the retry.
    EXPECT_EQ(e.toString(), "DatabaseError: disk full");
  }
  auto rec = requireRecord(kName, id);
  EXPECT_EQ(rec.status, EntryStatus::pending);
  EXPECT_EQ(rec.attempts, 1);
  EXPECT_EQ(rec.errorMessage, "DatabaseError: disk full");
  EXPECT_TRUE(rec.nextRetryAt);
}

TEST_F(QueueTest, AnErrorWhileRecordingAFailureIsPassedOnInstead) {
  enqueue("t1");
  auto flaky = std::make_shared<FlakyStorage>(storage_);
  // The handler's StateError leads to a pending update, which fails in turn. The caller then sees
  // the storage's error in place of the handler's.
  flaky->failRecording = true;
  Queue<ValueMap> queue(kName, flaky, policy_);
  try {
    run(queue.processNext([](ValueMap) -> Future<void> {
      throw StateError("handler");
      co_return;
    }));
    FAIL() << "no error";
  } catch (const db::DatabaseError& e) {
    EXPECT_EQ(e.message(), "cannot record");
  }
  // Exactly one update was asked for: the queue does not try again after the storage refuses it.
  EXPECT_EQ(flaky->updates, std::vector<EntryStatus>{EntryStatus::pending});
}

}  // namespace
}  // namespace qm::runtime
