/*
 * Drives the database-backed event store through a test event loop and checks what it stores, what
 * it reads back and what its live streams deliver. The tests start futures and settle them with
 * `run`, or with `failure` when an error is due; `idle` lets pending work proceed, so that a later
 * check can show that nothing arrived. Rows in forms the store does not write itself are put
 * straight into the collections of the same database. Two numberings run side by side: sequence
 * numbers count within one stream, positions count rows over the whole journal. Many expected
 * values rest on a journal that starts empty, where the first row has position 1.
 */
#include "runtime/event_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/log/logger.h"
#include "platform/value/cbor.h"
#include "runtime/cbor_serializer.h"
#include "runtime/journal_test_support.h"

namespace qm::runtime::testing {
namespace {

// The store, database, registry, loop and temporary folder come from `JournalTest`. The helpers
// below wait for their futures through `run`, so each has its result when it returns.
class EventStoreTest : public JournalTest {
 protected:
  // Asks the store, not the file, so events held for a next append count too: with one row stored
  // and two events held it gives 3, while `rowCount` gives 1.
  std::int64_t highest(const std::string& persistenceId) {
    return run(store->getHighestSequenceNumber(persistenceId));
  }
  // Includes held events, as `highest` does. One row that cannot be decoded makes the whole read
  // fail instead of shortening the list.
  std::vector<std::string> notesOf(const std::string& persistenceId, std::int64_t after = 0) {
    std::vector<std::string> out;
    for (const auto& e : run(store->getEvents(persistenceId, after))) out.push_back(noteOf(e));
    return out;
  }

  // `rows` note events over two streams, alternating in batches of 100, so
  // the journal interleaves them; notes are "j0", "j1"... in journal order.
  void fill(DbEventStore& target, int rows) {
    // Counts over both streams, so in a journal that was empty the note "j" + n sits at position n
    // + 1.
    int written = 0;
    for (int batch = 0; written < rows; ++batch) {
      const std::string stream = batch % 2 == 0 ? "Test_a" : "Test_b";
      std::vector<EventPtr> events;
      // The second bound cuts the last batch short: with 1001 rows, ten batches of 100 are
      // followed by an eleventh holding only "j1000", which goes to Test_a.
      for (int i = 0; i < 100 && written < rows; ++i, ++written) {
        events.push_back(std::make_shared<NoteEvent>(stream, "j" + std::to_string(written)));
      }
      // Each stream grows only every other batch, so its version differs from the running count:
      // the third batch goes to Test_a at version 100 while `written` is already 300.
      const std::int64_t head = run(target.getHighestSequenceNumber(stream));
      run(target.persistEvents(stream, std::move(events), head));
    }
  }
};

// Drops the positions, so a test that cares about gaps or repeats checks them apart, with
// `positionsOf`.
std::vector<std::string> notesIn(const std::vector<SequencedEvent>& items) {
  std::vector<std::string> out;
  for (const auto& [event, position] : items) out.push_back(noteOf(event));
  return out;
}

// The range is half open and counts from 0: `journalNotes(700, 1000)` is "j700" to "j999", the
// notes at positions 701 to 1000.
std::vector<std::string> journalNotes(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back("j" + std::to_string(i));
  return out;
}

// ---- Appending ----

TEST_F(EventStoreTest, FirstAppendNeedsVersionZeroAndEachRowHoldsItsEnvelope) {
  // An actor reference is a metadata value that cannot go to disk; it stands between two plain
  // values here to show that only it is left out.
  auto ref = std::make_shared<FakeRef>("reply-to");
  auto first = std::make_shared<NoteEvent>(
      "a", "one", Bytes{},
      EventOptions{.metadata = {{"source", Value("ui")}, {"replyTo", ActorRefPtr(ref)}, {"n", Value(2)}}});
  run(store->persistEvents("Test_a", {first, std::make_shared<NoteEvent>("a", "two"), std::make_shared<PingEvent>("a")},
                           0));

  auto envelopes = eventEnvelopes(*database);
  // Reads the rows past the store, so the checks below see the stored columns and not what the
  // store makes of them.
  const auto rows = envelopes.findAll(EventEnvelope::anyId(envelopes));
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::int64_t> sequences;
  for (const auto& row : rows) sequences.push_back(row.sequenceNumber);
  EXPECT_EQ(sequences, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(rows[2].eventType, PingEvent::kType);

  const EventEnvelope& row = rows[0];
  EXPECT_EQ(row.persistenceId, "Test_a");
  EXPECT_EQ(row.eventType, NoteEvent::kType);
  EXPECT_EQ(row.eventId, first->eventId());
  EXPECT_EQ(row.timestamp, first->timestamp());
  EXPECT_EQ(row.schemaVersion, 1);
  // The bytes of a newly written row are in its payload; the two list columns are filled only in
  // legacy rows, which a later test builds by hand.
  EXPECT_TRUE(row.eventData.empty());
  EXPECT_TRUE(row.metadataData.empty());
  EXPECT_EQ(row.payload(), CborSerializer::serializeEvent(*first));
  // The reply-to reference lives in memory only.
  EXPECT_EQ(row.metadataPayload(),
            CborSerializer::serializeMetadata(Value::map({{"source", "ui"}, {"n", 2}}).asMap()));
  EXPECT_EQ(highest("Test_a"), 3);

  // The three events above took 1 to 3, so version 3 is right and these two get 4 and 5.
  run(store->persistEvents("Test_a", notes("a", 2, "more"), 3));
  EXPECT_EQ(highest("Test_a"), 5);
  EXPECT_EQ(notesOf("Test_a", 3), (std::vector<std::string>{"more0", "more1"}));

  // An empty batch checks nothing and writes nothing.
  run(store->persistEvents("Test_a", {}, 99));
  run(store->persistEvents("Test_new", {}, 7));
  // The versions 99 and 7 match neither stream's head (5 and 0), so a version check on the empty
  // batches would have failed the calls above.
  EXPECT_EQ(rowCount(), 5);
  EXPECT_EQ(highest("Test_new"), 0);
}

TEST_F(EventStoreTest, StaleExpectedVersionFailsNamingBothAndWritesNothing) {
  run(store->persistEvents("Test_a", notes("a", 5), 0));
  auto live = store->allEventsWithSequence(5);
  // The stream does nothing until it is read. This read and the `idle` after it bring it to its
  // live phase before the failing appends, so an event published by one of them would complete
  // `pending`.
  auto pending = nextOf(&live);
  idle();

  // One behind, one ahead, and the version of a new stream: the expected version must equal the
  // head, so being too high fails just like being too low.
  for (std::int64_t expected : {4, 6, 0}) {
    SCOPED_TRACE(expected);
    auto e = failure<ConcurrencyException>(store->persistEvents("Test_a", notes("a", 2, "late"), expected));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->toString(),
              "ConcurrencyException: Expected version " + std::to_string(expected) + ", but current version is 5");
  }
  EXPECT_EQ(rowCount(), 5);
  EXPECT_EQ(highest("Test_a"), 5);
  EXPECT_FALSE(pending.isCompleted());  // nothing was published

  run(store->persistEvents("Test_a", notes("a", 1, "fresh"), 5));
  auto item = run(pending);
  ASSERT_TRUE(item);
  EXPECT_EQ(noteOf(item->first), "fresh0");
  // Position 6 follows directly on the five stored rows: the three refused appends left no gap in
  // the row ids.
  EXPECT_EQ(item->second, 6);
}

TEST_F(EventStoreTest, ConcurrentAppendsTakeTurnsAndArePublishedInCommitOrder) {
  auto live = store->allEventsWithSequence(0);
  // Starts collecting before any append, so the order seen is the order of publication.
  auto received = take(&live, 4);

  // Both saw an empty stream; the second finds it moved on.
  auto first = store->persistEvents("Test_c", notes("c", 2, "x"), 0);
  // Issued before the first append is waited for, with the same expected version. It is checked
  // only when its own transaction runs, and by then the head is 2.
  auto second = store->persistEvents("Test_c", notes("c", 1, "y"), 0);
  // Appends to other streams in flight at the same time.
  auto other = store->persistEvents("Test_d", notes("d", 2, "d"), 0);
  run(first);
  auto e = failure<ConcurrencyException>(second);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "Expected version 0, but current version is 2");
  run(other);

  const auto items = run(received);
  // Four positions without a gap: the refused append in the middle took none and published
  // nothing.
  EXPECT_EQ(positionsOf(items), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(notesIn(items), (std::vector<std::string>{"x0", "x1", "d0", "d1"}));
}

// ---- Events held for the next append ----

TEST_F(EventStoreTest, HeldEventsAreReadBackAtOnceAndWrittenInTheNextAppendsTransaction) {
  run(store->persistEvents("Test_a", notes("a", 1, "stored"), 0));
  // Starting after position 1 leaves out the stored event, so the three items awaited are the two
  // held events and the one that follows them.
  auto live = store->allEventsWithSequence(1);
  auto received = take(&live, 3);

  // Expected version 1 is the stored head, so the held events get sequence numbers 2 and 3
  // although they are not yet in the file.
  run(store->persistEventsWithNextAppend("Test_a", notes("a", 2, "held"), 1));
  idle();
  // The stream's writer sees them; the file and the live streams do not.
  EXPECT_EQ(rowCount(), 1);
  EXPECT_EQ(store->heldEventCount("Test_a"), 2u);
  EXPECT_EQ(highest("Test_a"), 3);
  EXPECT_EQ(notesOf("Test_a"), (std::vector<std::string>{"stored0", "held0", "held1"}));
  EXPECT_EQ(notesOf("Test_a", 2), (std::vector<std::string>{"held1"}));
  // This page crosses the border between file and memory: number 1 comes from the journal, number
  // 2 from the held events, and the limit of 2 leaves number 3 out.
  const EventPage page = run(store->getEventPage("Test_a", 0, 2));
  EXPECT_EQ(page.events.size(), 2u);
  EXPECT_EQ(page.lastSequenceNumber, 2);
  EXPECT_FALSE(received.isCompleted());
  // The version counts them.
  auto stale = failure<ConcurrencyException>(store->persistEvents("Test_a", notes("a", 1, "late"), 1));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->message(), "Expected version 1, but current version is 3");
  // The refused append had already taken the held events into its transaction, and they went with
  // it. The stream is back at version 1, which is why the next call holds the same notes again
  // with that version.
  EXPECT_EQ(store->heldEventCount("Test_a"), 0u);  // the failed transaction took them along
  EXPECT_EQ(rowCount(), 1);

  run(store->persistEventsWithNextAppend("Test_a", notes("a", 2, "held"), 1));
  // Holding checks the version at once, against stored and held events together (1 + 2 = 3). A
  // refusal at this point leaves the events already held in place, unlike the failed append above.
  auto wrong = failure<ConcurrencyException>(store->persistEventsWithNextAppend("Test_a", notes("a", 1), 1));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->message(), "Expected version 1, but current version is 3");
  EXPECT_EQ(store->heldEventCount("Test_a"), 2u);
  // Version 3 counts the two held events, so this event becomes number 4, behind them.
  run(store->persistEvents("Test_a", notes("a", 1, "next"), 3));
  // One append, one transaction: the held rows came in with it, in order.
  EXPECT_EQ(rowCount(), 4);
  EXPECT_EQ(store->heldEventCount("Test_a"), 0u);
  // `received` has waited since before the first hold. It completes only now, and holds nothing of
  // the batch that was dropped with the failed append.
  const auto items = run(received);
  EXPECT_EQ(notesIn(items), (std::vector<std::string>{"held0", "held1", "next0"}));
  EXPECT_EQ(positionsOf(items), (std::vector<std::int64_t>{2, 3, 4}));
  auto envelopes = eventEnvelopes(*database);
  std::vector<std::int64_t> sequences;
  for (const auto& row : envelopes.findAll(EventEnvelope::anyId(envelopes))) sequences.push_back(row.sequenceNumber);
  EXPECT_EQ(sequences, (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(EventStoreTest, HeldEventsThatNoAppendTakesAreWrittenAloneAfterTheWait) {
  // The wait of one second starts with this hold; the clock moves only through `advance`.
  run(store->persistEventsWithNextAppend("Test_a", notes("a", 2, "held"), 0));
  // Another stream's append leaves them held: only their own stream's
  // writer, which holds them in its state, answers for them.
  run(store->persistEvents("Test_b", notes("b", 1), 0));
  EXPECT_EQ(rowCount(), 1);
  loop->advance(DbEventStore::kHeldEventsWait - Duration::milliseconds(1));
  // At 999 ms the events are still held, so the millisecond that follows is what ends the wait.
  EXPECT_EQ(store->heldEventCount("Test_a"), 2u);
  loop->advance(Duration::milliseconds(1));
  idle();
  // The row of Test_b and the two held events, which were written with no append of their own
  // stream.
  EXPECT_EQ(rowCount(), 3);
  EXPECT_EQ(store->heldEventCount("Test_a"), 0u);
  EXPECT_EQ(highest("Test_a"), 2);
  // Once written alone, the held events are ordinary rows: the stream's version is 2 and the next
  // append goes on from there.
  run(store->persistEvents("Test_a", notes("a", 1, "next"), 2));
  EXPECT_EQ(notesOf("Test_a"), (std::vector<std::string>{"held0", "held1", "next0"}));

  // Events held late in a wait get the whole wait of their own.
  loop->advance(DbEventStore::kHeldEventsWait - Duration::milliseconds(10));
  run(store->persistEventsWithNextAppend("Test_a", notes("a", 1, "late"), 3));
  loop->advance(Duration::milliseconds(10));
  idle();
  // A wait counted from the last append would have ended here, after 990 + 10 ms. Only 10 ms of
  // this event's own second have passed.
  EXPECT_EQ(store->heldEventCount("Test_a"), 1u);
  loop->advance(DbEventStore::kHeldEventsWait);
  idle();
  EXPECT_EQ(store->heldEventCount("Test_a"), 0u);
  // The four rows from before, three in Test_a and one in Test_b, plus the late event.
  EXPECT_EQ(rowCount(), 5);
}

TEST_F(EventStoreTest, HeldEventsAreWrittenAtCloseAndLostOnlyWithEverythingAfterThem) {
  run(store->persistEvents("Test_a", notes("a", 1, "stored"), 0));
  run(store->persistEventsWithNextAppend("Test_a", notes("a", 1, "held"), 1));
  // The held event has had neither an append nor its full wait, so only `close` can have written
  // it.
  run(store->close());
  // Closing the store closed its database instance too, so a new one is opened on the same file
  // and the reads below show what reached the disk.
  database = openDatabase();
  auto reopened = std::make_shared<DbEventStore>(database, registry);
  EXPECT_EQ(run(reopened->getEvents("Test_a", 0)).size(), 2u);

  // A power cut before the next append: the held events are gone, and
  // nothing of the stream after them was ever written.
  run(reopened->persistEventsWithNextAppend("Test_a", notes("a", 2, "lost"), 2));
  // Closes the database under the store without closing the store, which would write the held
  // events. With its instance shut, the store has nowhere left to write them.
  database->close();
  reopened.reset();
  database = openDatabase();
  auto afterCut = std::make_shared<DbEventStore>(database, registry);
  const auto back = run(afterCut->getEvents("Test_a", 0));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(noteOf(back[1]), "held0");
  // The head is 2 again and not 4: the lost events leave no gap, and the stream's next append
  // starts at 3.
  EXPECT_EQ(run(afterCut->getHighestSequenceNumber("Test_a")), 2);
  run(afterCut->close());
}

TEST_F(EventStoreTest, BatchWithARepeatedEventIdStoresAndPublishesNothing) {
  run(store->persistEvents("Test_a", {std::make_shared<NoteEvent>("a", "taken", Bytes{}, EventOptions{.eventId = "evt_taken"})}, 0));
  // Starts after the one stored row, so `pending` can complete only through a new event.
  auto live = store->allEventsWithSequence(1);
  auto pending = nextOf(&live);
  idle();

  struct Case {
    const char* name;
    std::string secondId;
  };
  // The first clash is with a row of another stream, so event ids are unique over the whole
  // journal and not just per stream. The second lies within the batch itself. Both times the
  // second event is at fault, so the valid events on either side must stay out as well.
  for (const Case& c : {Case{"an id already in the journal", "evt_taken"}, Case{"the first event's id", "evt_b0"}}) {
    SCOPED_TRACE(c.name);
    std::vector<EventPtr> batch = {
        std::make_shared<NoteEvent>("b", "b0", Bytes{}, EventOptions{.eventId = "evt_b0"}),
        std::make_shared<NoteEvent>("b", "b1", Bytes{}, EventOptions{.eventId = c.secondId}),
        std::make_shared<NoteEvent>("b", "b2", Bytes{}, EventOptions{.eventId = "evt_b2"}),
    };
    auto e = failure<db::UniqueViolationError>(store->persistEvents("Test_b", batch, 0));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->index(), "eventId");
    EXPECT_EQ(rowCount(), 1);
    // The head is still 0, so the second case can use expected version 0 again.
    EXPECT_EQ(highest("Test_b"), 0);
  }
  EXPECT_FALSE(pending.isCompleted());

  // The stream was left as it was: the next append starts it at 1.
  run(store->persistEvents("Test_b", notes("b", 1, "ok"), 0));
  // The first item delivered is the valid append, so neither refused batch published anything
  // before it failed.
  auto item = run(pending);
  ASSERT_TRUE(item);
  EXPECT_EQ(noteOf(item->first), "ok0");
  EXPECT_EQ(notesOf("Test_b"), std::vector<std::string>{"ok0"});
}

// A note event whose CBOR payload plus CBOR metadata payload is exactly
// `total` bytes.
std::shared_ptr<NoteEvent> eventOfEncodedSize(std::int64_t total, const std::string& id,
                                              const EventMetadata& metadata = {}) {
  auto build = [&](std::size_t blobSize) {
    return std::make_shared<NoteEvent>("big", "x", Bytes(blobSize, 0xAB),
                                       EventOptions{.eventId = id, .metadata = metadata});
  };
  // The same sum that the store's limit applies to: the payload plus the metadata that can be
  // stored, without values such as actor references.
  auto encoded = [](const NoteEvent& e) {
    return static_cast<std::int64_t>(CborSerializer::serializeEvent(e).size() +
                                     CborSerializer::serializeMetadata(e.persistableMetadata()).size());
  };
  // A probe whose byte-string head is as long as the final one's.
  const std::int64_t probe = 100000;
  // All bytes but the blob's own. CBOR writes lengths from 65536 up to 4294967295 with a head of
  // five bytes, so the overhead is the same for the probe and for a blob of about 15 MiB. Were the
  // probe to encode to 100200 bytes, the overhead would be 200 and a total of 15728640 would need
  // a blob of 15728440 bytes.
  const std::int64_t overhead = encoded(*build(probe)) - probe;
  // `total` must be at least the overhead and large enough for a blob of 65536 bytes or more. A
  // smaller blob has a shorter head, and the sum would miss the total.
  auto event = build(static_cast<std::size_t>(total - overhead));
  // This check does not stop the helper: on a mismatch the test is marked failed and still gets
  // the event.
  EXPECT_EQ(encoded(*event), total);
  return event;
}

TEST_F(EventStoreTest, SizeLimitTakesExactlyFifteenMebibytesAndRefusesTheWholeBatchAboveIt) {
  // Written out as a number (15 * 1024 * 1024), so a change to the store's constant fails here and
  // does not silently move the expected limit along.
  constexpr std::int64_t kLimit = 15728640;
  ASSERT_EQ(DbEventStore::kMaxEventBytes, kLimit);

  auto exact = eventOfEncodedSize(kLimit, "evt_exact");
  // Together the two events are over the limit, and yet both are stored: the limit holds for each
  // event, not for the batch.
  run(store->persistEvents("Test_big", {std::make_shared<NoteEvent>("big", "small"), exact}, 0));
  EXPECT_EQ(highest("Test_big"), 2);
  auto back = run(store->getEvents("Test_big", 1));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<const NoteEvent>(back[0])->blob(), exact->blob());

  struct Case {
    const char* name;
    std::shared_ptr<NoteEvent> event;
    std::int64_t size;
  };
  // The metadata counts: this event's payload alone is within the limit.
  auto withMetadata = eventOfEncodedSize(kLimit + 1, "evt_meta", {{"origin", Value(std::string(40, 'm'))}});
  // Makes sure the case tests what it says: the total is one byte over the limit, and only the
  // metadata takes it there.
  ASSERT_LE(static_cast<std::int64_t>(CborSerializer::serializeEvent(*withMetadata).size()), kLimit);
  const Case cases[] = {{"one byte of payload more", eventOfEncodedSize(kLimit + 1, "evt_over"), kLimit + 1},
                        {"payload and metadata together", withMetadata, kLimit + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Events before and after the large one go with it.
    auto e = failure<EventTooLargeException>(store->persistEvents(
        "Test_big", {std::make_shared<NoteEvent>("big", "before"), c.event, std::make_shared<NoteEvent>("big", "after")},
        2));
    ASSERT_TRUE(e);
    // The text starts with "EventStoreException" although the type is `EventTooLargeException`,
    // because that class passes on only a message and the base class sets the name.
    EXPECT_EQ(e->toString(), "EventStoreException: test.note.added is " + std::to_string(c.size) +
                                 " bytes encoded; the journal takes at most 15728640");
    EXPECT_FALSE(e->cause().has_value());
    // Only "small" and the event of exactly the limit are there: "before" was within the limit and
    // was still not written.
    EXPECT_EQ(rowCount(), 2);
  }
}

// ---- Reading a stream ----

TEST_F(EventStoreTest, GetEventsAfterASequenceNumberAndTheHighestOfEachStream) {
  run(store->persistEvents("Test_a", notes("a", 3, "a"), 0));
  run(store->persistEvents("Test_b", notes("b", 2, "b"), 0));
  // Test_b's rows lie between the two batches of Test_a, so Test_a's numbers 4 and 5 are at
  // positions 6 and 7. A read that mixed up the two numberings would fail the cases below.
  run(store->persistEvents("Test_a", notes("a", 2, "a'"), 3));

  struct Case {
    std::string stream;
    std::int64_t after;
    std::vector<std::string> notes;
  };
  // The bound is exclusive: after 2 the first event is "a2", number 3. At the head (5) or beyond
  // it (9) the answer is an empty list, as for an unknown stream, and not an error.
  const Case cases[] = {
      {"Test_a", 0, {"a0", "a1", "a2", "a'0", "a'1"}},
      {"Test_a", 2, {"a2", "a'0", "a'1"}},
      {"Test_a", 5, {}},
      {"Test_a", 9, {}},
      {"Test_b", 0, {"b0", "b1"}},
      {"Test_none", 0, {}},
      // Stream ids are compared exactly.
      {"test_a", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream + " after " + std::to_string(c.after));
    EXPECT_EQ(notesOf(c.stream, c.after), c.notes);
  }
  EXPECT_EQ(highest("Test_a"), 5);
  EXPECT_EQ(highest("Test_b"), 2);
  EXPECT_EQ(highest("Test_none"), 0);
}

TEST_F(EventStoreTest, RowStoredUnderAnAliasOrAsALegacyListIsRead) {
  auto envelopes = eventEnvelopes(*database);
  NoteEvent aliased("a", "aliased", {}, {.eventId = "evt_alias"});
  EventEnvelope row;
  row.persistenceId = "Test_a";
  row.sequenceNumber = 1;
  // The type is stored under another name than `NoteEvent::kType`; the read must find the same
  // event class through the registry.
  row.eventType = "NoteEvent";
  row.eventId = aliased.eventId();
  row.setPayload(CborSerializer::serializeEvent(aliased), CborSerializer::serializeMetadata({}));
  envelopes.put(row);

  NoteEvent legacy("a", "legacy", {}, {.eventId = "evt_legacy"});
  EventEnvelope old;
  old.persistenceId = "Test_a";
  old.sequenceNumber = 2;
  old.eventType = NoteEvent::kType;
  old.eventId = legacy.eventId();
  // The older form: the encoded bytes go one by one into the list column, no payload is set, and
  // the metadata is left empty.
  for (std::uint8_t b : CborSerializer::serializeEvent(legacy)) old.eventData.push_back(b);
  envelopes.put(old);

  EXPECT_EQ(notesOf("Test_a"), (std::vector<std::string>{"aliased", "legacy"}));
  // A replay copies the columns of a whole page and rebuilds each event later, so both forms are
  // checked on that path as well.
  auto replay = store->allEventsWithSequence(0);
  auto items = run(take(&replay, 2));
  EXPECT_EQ(notesIn(items), (std::vector<std::string>{"aliased", "legacy"}));
}

TEST_F(EventStoreTest, UndecodableRowFailsGetEventsButIsSkippedByTheReplay) {
  run(store->persistEvents("Test_a", notes("a", 1, "before"), 0));
  // A row holding a CBOR array, as a faulty writer might have left it.
  EventEnvelope bad;
  bad.persistenceId = "Test_a";
  bad.sequenceNumber = 2;
  bad.eventType = NoteEvent::kType;
  bad.eventId = "evt_bad";
  bad.setPayload(CborValues::encode(Value::list({1, 2})), CborSerializer::serializeMetadata({}));
  eventEnvelopes(*database).put(bad);
  // Expected version 2 counts the bad row: the head comes from the rows' sequence numbers, and no
  // event has to be decoded for an append.
  run(store->persistEvents("Test_a", notes("a", 1, "after"), 2));

  // One bad row fails the whole read. A caller that rebuilds its state from a stream is told of
  // the failure and does not get a list with a hole in it.
  auto e = failure<EventStoreException>(store->getEvents("Test_a", 0));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "Failed to deserialize event evt_bad of type test.note.added");
  ASSERT_TRUE(e->cause());
  // `rfind` with position 0 tests for a prefix; the end of the text, after "got ", is left open.
  EXPECT_EQ(e->cause()->rfind("EventDeserializationException: Failed to deserialize event of type test.note.added "
                              "(caused by: Invalid argument(s): Expected CBOR map, got ",
                              0),
            0u)
      << *e->cause();
  // A read that starts behind the bad row never decodes it, so the rest of the stream stays
  // readable.
  EXPECT_EQ(notesOf("Test_a", 2), std::vector<std::string>{"after0"});

  // Must exist before the replay runs, or the warning would be logged without being captured.
  LogCapture capture;
  auto replay = store->allEventsWithSequence(0);
  const auto items = run(take(&replay, 2));
  // The gap at 2 shows the skipped row: later events keep their own positions, so a projection
  // that resumes from a stored position stays in step with the journal.
  EXPECT_EQ(positionsOf(items), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(notesIn(items), (std::vector<std::string>{"before0", "after0"}));
  std::vector<std::string> warnings;
  for (const auto& r : capture.records()) {
    if (r.loggerName == "ledgewain.EventStore" && r.level == Level::WARNING) warnings.push_back(r.message);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Error deserializing event evt_bad: EventDeserializationException: Failed to "
                              "deserialize event of type test.note.added",
                              0),
            0u)
      << warnings[0];
}

TEST_F(EventStoreTest, ReadFailuresNameTheStreamAndKeepTheCause) {
  // An instance opened without the journal collections.
  auto bare = openDatabase({}, "bare");
  // The store is built without complaint over an instance that lacks its collections; the failure
  // comes with the first read.
  auto broken = std::make_shared<DbEventStore>(bare, registry);

  // The parameter is generic because the calls below give futures of different result types.
  auto expectFailure = [&](const auto& future, const std::string& message) {
    SCOPED_TRACE(message);
    auto e = failure<EventStoreException>(future);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), message);
    ASSERT_TRUE(e->cause());
    EXPECT_NE(e->cause()->find("Missing TypeSchema"), std::string::npos) << *e->cause();
  };
  expectFailure(broken->getHighestSequenceNumber("Test_x"), "Failed to get highest sequence number for Test_x");
  expectFailure(broken->getEvents("Test_x", 0), "Failed to get events for Test_x");
  expectFailure(broken->loadSnapshot("Test_x"), "Failed to load snapshot for Test_x");
  // An append reads the head before it inserts, so its failure carries the message of that read.
  expectFailure(broken->persistEvents("Test_x", notes("x", 1), 0), "Failed to get highest sequence number for Test_x");

  // A replay that cannot read the journal delivers the error, then ends.
  auto replay = broken->allEventsWithSequence(0);
  // The stream hands over the database's own error, where the calls above wrap it in an
  // `EventStoreException`.
  EXPECT_TRUE(failure<db::MissingCollectionError>(nextOf(&replay)));
  // After the error the stream ends and does not stay open for live events, so a reader has to ask
  // for a new one.
  EXPECT_EQ(run(nextOf(&replay)), std::nullopt);
  run(broken->close());
}

// ---- Snapshots ----

TEST_F(EventStoreTest, SnapshotLookup) {
  auto snapshots = snapshotEnvelopes(*database);
  auto put = [&](const std::string& stream, std::int64_t sequence, const Bytes& payload, bool legacy = false) {
    SnapshotEnvelope row;
    row.persistenceId = stream;
    row.sequenceNumber = sequence;
    row.stateType = "CounterState";
    row.sizeBytes = static_cast<std::int64_t>(payload.size());
    // Legacy rows keep the bytes in the list column, as the old event rows do.
    if (legacy) {
      for (std::uint8_t b : payload) row.snapshotData.push_back(b);
    } else {
      row.setPayload(payload, CborSerializer::serializeMetadata({}));
    }
    snapshots.put(row);
  };
  const Value five = Value::map({{"total", 5}});
  put("Test_two", 5, CborValues::encode(five));
  // The second row has the higher sequence number, and still the lookup answers with 5. So the
  // order of insertion decides, not the sequence number.
  put("Test_two", 9, CborValues::encode(Value::map({{"total", 9}})));
  // The state is stored as a CBOR text holding JSON, and it must come back as the same map as a
  // state stored directly.
  put("Test_json", 3, CborValues::encode(Value("{\"total\":5}")));
  put("Test_legacy", 4, CborValues::encode(five), true);
  // A lone 0xFF is CBOR's break code, which cannot start a value, so decoding this payload fails.
  put("Test_bad", 1, Bytes{0xFF});

  struct Case {
    std::string stream;
    std::optional<std::int64_t> sequence;
  };
  const Case cases[] = {
      {"Test_two", 5},  // the row inserted first
      {"Test_json", 3},
      {"Test_legacy", 4},
      {"Test_none", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    auto snapshot = run(store->loadSnapshot(c.stream));
    ASSERT_EQ(snapshot.has_value(), c.sequence.has_value());
    if (!snapshot) continue;
    EXPECT_EQ(snapshot->sequenceNumber, *c.sequence);
    EXPECT_EQ(snapshot->state, five);
  }

  auto e = failure<EventStoreException>(store->loadSnapshot("Test_bad"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "Failed to load snapshot for Test_bad");
  ASSERT_TRUE(e->cause());
  // The type named in the cause is the one stored in the row's `stateType`.
  EXPECT_EQ(e->cause()->rfind("StateDeserializationException: Failed to deserialize state of type CounterState", 0),
            0u);
}

// ---- Replay then live ----

TEST_F(EventStoreTest, ReplayReadsPagesInPositionOrderThenContinuesLive) {
  using Page = PageCountingStore::Page;
  struct Case {
    int rows;
    std::vector<Page> pages;
  };
  // Each entry is the position read after, the limit and the rows found. With 1000 rows the second
  // page is full, so a third read is needed to learn that nothing follows. With 1001 the third
  // page has one row, and a page that is not full ends the replay without a fourth read.
  const Case cases[] = {
      {1000, {{0, 500, 500}, {500, 500, 500}, {1000, 500, 0}}},
      {1001, {{0, 500, 500}, {500, 500, 500}, {1000, 500, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    // Each case has a database of its own, so its positions start at 1.
    auto db = openDatabase(journalSchemas(), "paged" + std::to_string(c.rows));
    auto paged = std::make_shared<PageCountingStore>(db, registry);
    fill(*paged, c.rows);

    auto stream = paged->allEventsWithSequence(0);
    idle();
    EXPECT_TRUE(paged->pages.empty());  // nothing is read before the stream is

    // The next page is read only once every event of the previous one was
    // taken.
    auto items = run(take(&stream, 500));
    // Taking exactly one page's worth of events leaves the second page unread, so a slow reader
    // has no more than one page of rows waiting in memory.
    EXPECT_EQ(paged->pages.size(), 1u);
    auto rest = run(take(&stream, static_cast<std::size_t>(c.rows - 500)));
    items.insert(items.end(), rest.begin(), rest.end());
    EXPECT_EQ(positionsOf(items), range(0, c.rows));
    EXPECT_EQ(notesIn(items), journalNotes(0, c.rows));

    // This read goes beyond the last stored row and takes the stream over to its live phase; with
    // 1000 rows it also causes the empty third page.
    auto pending = nextOf(&stream);
    idle();
    EXPECT_FALSE(pending.isCompleted());
    EXPECT_EQ(paged->pages, c.pages);

    // Live from here on, without reading the journal again.
    run(paged->persistEvents("Test_z", notes("z", 2, "live"), 0));
    auto live = run(pending);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->second, c.rows + 1);
    EXPECT_EQ(noteOf(live->first), "live0");
    // The second live event was committed while only one read was waiting, so it was kept for this
    // one.
    auto next = run(nextOf(&stream));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->second, c.rows + 2);
    EXPECT_EQ(paged->pages, c.pages);
    run(paged->close());
  }
}

TEST_F(EventStoreTest, ReplayStartsAfterTheGivenPosition) {
  fill(*store, 1000);
  auto stream = store->allEventsWithSequence(700);
  const auto items = run(take(&stream, 300));
  // `range(700, 1000)` stands for the positions 701 to 1000, since the given position itself is
  // left out.
  EXPECT_EQ(positionsOf(items), range(700, 1000));
  EXPECT_EQ(notesIn(items), journalNotes(700, 1000));
  ASSERT_FALSE(store->pages.empty());
  // The first page already starts at 700: the earlier rows are not read and then thrown away.
  EXPECT_EQ(store->pages[0].afterId, 700);

  // Past the head: only what comes next.
  auto beyond = store->allEventsWithSequence(5000);
  auto pending = nextOf(&beyond);
  idle();
  EXPECT_FALSE(pending.isCompleted());
}

TEST_F(EventStoreTest, EventAppendedMidReplayArrivesExactlyOnceAfterTheReplayedOnes) {
  struct Case {
    const char* name;
    int rows;
    int readBefore;  // events taken before the append
  };
  const Case cases[] = {
      // The replay later reads it from the journal and finds it buffered too.
      {"early in the replay", 1000, 10},
      // The replay has read its last page: only the live buffer holds it.
      {"after the last page was read", 1001, 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = openDatabase(journalSchemas(), "mid" + std::to_string(c.rows));
    auto journal = std::make_shared<PageCountingStore>(db, registry);
    fill(*journal, c.rows);

    auto stream = journal->allEventsWithSequence(0);
    auto items = run(take(&stream, static_cast<std::size_t>(c.readBefore)));
    // The event gets position rows + 1. In the first case only the page up to 500 has been read,
    // so the event will turn up in the third page as well as among the live ones.
    run(journal->persistEvents("Test_m", notes("m", 1, "mid"), 0));
    // What is left including the new event: 991 in the first case, just that event in the second.
    auto rest = run(take(&stream, static_cast<std::size_t>(c.rows + 1 - c.readBefore)));
    items.insert(items.end(), rest.begin(), rest.end());

    EXPECT_EQ(positionsOf(items), range(0, c.rows + 1));
    EXPECT_EQ(noteOf(items.back().first), "mid0");
    // A second copy from the live buffer would complete this read; it has to wait until the next
    // append.
    auto pending = nextOf(&stream);
    idle();
    EXPECT_FALSE(pending.isCompleted()) << "delivered twice";

    run(journal->persistEvents("Test_m", notes("m", 1, "later"), 1));
    auto later = run(pending);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->second, c.rows + 2);
    run(journal->close());
  }
}

TEST_F(EventStoreTest, CloseEndsEveryOpenStreamAndTheDatabase) {
  // 600 rows are more than one page, so the first stream below is left with 499 events of its page
  // and a second page unread.
  fill(*store, 600);
  auto midReplay = store->allEventsWithSequence(0);
  ASSERT_EQ(run(take(&midReplay, 1)).size(), 1u);
  // Starts at the head, so this stream has nothing to replay and is waiting for a live event when
  // the store closes.
  auto live = store->allEventsWithSequence(600);
  auto waiting = nextOf(&live);
  auto unread = store->allEventsWithSequence(0);
  idle();
  ASSERT_FALSE(waiting.isCompleted());

  run(store->close());
  EXPECT_TRUE(store->isClosed());
  EXPECT_FALSE(database->isOpen());
  EXPECT_EQ(run(waiting), std::nullopt);
  // Not even the rest of the page already read.
  EXPECT_EQ(run(nextOf(&midReplay)), std::nullopt);
  EXPECT_EQ(run(nextOf(&unread)), std::nullopt);
  // A stream opened after the close ends at its first read, without an error and without touching
  // the closed database.
  auto opened = store->allEventsWithSequence(0);
  EXPECT_EQ(run(nextOf(&opened)), std::nullopt);

  auto append = store->persistEvents("Test_a", notes("a", 1), 0);
  idle();
  // An append must fail where a stream merely ends: its caller has to learn that the events were
  // not stored.
  EXPECT_TRUE(append.hasError());
  run(store->close());  // closing twice does nothing
}

// ---- Restart ----

TEST_F(EventStoreTest, JournalWrittenThenReopenedReadsBackEveryEventEqual) {
  // Keeps the events in the order of their appends over all streams, which is also the order the
  // replay at the end must give.
  std::vector<std::pair<std::string, EventPtr>> written;
  auto append = [&](const std::string& stream, std::vector<EventPtr> events) {
    const std::int64_t head = highest(stream);
    // Has to run before the list is moved into the store. The pointers are shared, so `written`
    // keeps the very events that were appended.
    for (const auto& e : events) written.emplace_back(stream, e);
    run(store->persistEvents(stream, std::move(events), head));
  };
  auto ref = std::make_shared<FakeRef>("reply-to");
  // Values that a lossy round trip would change: the bytes 0 and 255, a nested map with a mixed
  // list, a timestamp with microseconds, a version of its own, and a reference that is not stored.
  append("Test_a", {std::make_shared<NoteEvent>(
                        "a", "first", Bytes{0, 1, 2, 255},
                        EventOptions{.metadata = {{"replyTo", ActorRefPtr(ref)},
                                                  {"trace", Value::map({{"hops", Value::list({1, "two"})}})}},
                                     .timestamp = DateTime::fromMicrosecondsSinceEpoch(1714566600123456, false),
                                     .version = 2}),
                    std::make_shared<PingEvent>("a")});
  append("Test_b", notes("b", 3, "b"));
  loop->advance(Duration::seconds(90));
  append("Test_a", {std::make_shared<NoteEvent>("a", "ünïcødé ✓")});
  append("Test_c", {std::make_shared<PingEvent>("c", EventOptions{.metadata = {{"n", Value(-1)}}})});

  run(store->close());
  ASSERT_FALSE(database->isOpen());

  // Another connection to the same file, as after a restart.
  database = openDatabase();
  auto reopened = std::make_shared<DbEventStore>(database, registry);
  // Comparing encoded bytes also catches a changed key order, which comparing the values need not
  // show.
  auto bytesOf = [](const EventPtr& e) { return CborSerializer::serializeEvent(*e); };

  for (const std::string stream : {"Test_a", "Test_b", "Test_c"}) {
    SCOPED_TRACE(stream);
    std::vector<EventPtr> expected;
    for (const auto& [s, e] : written) {
      if (s == stream) expected.push_back(e);
    }
    const auto back = run(reopened->getEvents(stream, 0));
    ASSERT_EQ(back.size(), expected.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i]->typeName(), expected[i]->typeName());
      EXPECT_EQ(back[i]->eventId(), expected[i]->eventId());
      EXPECT_EQ(back[i]->timestamp(), expected[i]->timestamp());
      // Only storable metadata is compared: "replyTo" is still in the written event but cannot be
      // in the one read back.
      EXPECT_EQ(back[i]->persistableMetadata().keys(), expected[i]->persistableMetadata().keys());
      EXPECT_EQ(Value(back[i]->toMap()), Value(expected[i]->toMap()));
      EXPECT_EQ(bytesOf(back[i]), bytesOf(expected[i]));  // same keys, order and values
    }
    EXPECT_EQ(run(reopened->getHighestSequenceNumber(stream)), static_cast<std::int64_t>(expected.size()));
  }

  auto all = reopened->allEventsWithSequence(0);
  const auto items = run(take(&all, written.size()));
  ASSERT_EQ(items.size(), written.size());
  // Goes through the journal across stream borders, so the order between streams is checked too
  // and not only the order within each one.
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(bytesOf(items[i].first), bytesOf(written[i].second));
  run(reopened->close());
}

TEST_F(EventStoreTest, CreateOpensAnInstanceOfItsOwnInTheFolder) {
  // Two levels below the temporary folder, so that `create` has to make the parent as well.
  const std::string folder = dir.path() + "/work/data";
  auto own = run(DbEventStore::create(registry, folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(own->database()->path(), folder + "/ledgewain.sqlite");
  auto names = own->database()->collectionNames();
  // The order in which the names come is not part of the check, so they are sorted first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"EventEnvelope", "ProjectionCheckpoint", "SnapshotEnvelope"}));
  run(own->persistEvents("Test_a", notes("a", 2), 0));
  EXPECT_EQ(run(own->getEvents("Test_a", 0)).size(), 2u);
  run(own->close());
  EXPECT_FALSE(own->database()->isOpen());

  // A folder that cannot be made fails the call.
  const std::string file = dir.path() + "/plain-file";
  // The unnamed stream is closed at the end of this statement, so the file is there before
  // `create` runs. A path that leads through a plain file cannot be made into a folder.
  std::ofstream(file) << "x";
  auto failed = DbEventStore::create(registry, file + "/data");
  idle();
  // The failure arrives through the future and is not thrown by the call to `create`.
  EXPECT_TRUE(failed.hasError());
}

}  // namespace
}  // namespace qm::runtime::testing
