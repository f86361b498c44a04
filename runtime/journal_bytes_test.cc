// The bytes the journal writes, pinned: existing journals must replay
// unchanged whatever the store's internals become. The expected values were
// captured from the journal as it was first written and must never be
// regenerated from the code under test.
//
// Also the failures of a batch: whatever fails, nothing of it is written and
// the error's text stays what callers and logs have always seen.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/hash.h"
#include "platform/db/connection.h"
#include "platform/value/hex.h"
#include "runtime/cbor_serializer.h"
#include "runtime/journal_test_support.h"
#include "testing/tz_guard.h"

namespace qm::runtime::testing {
namespace {

using qm::testing::TzGuard;

// POSIX reverses the sign, so this zone is 5:30 ahead of UTC without daylight saving: kT0, 12:30
// UTC, is written as 18:00 in kGolden.
constexpr const char* kZone = "IST-5:30";
// 2024-05-01T12:30:00.123456Z
constexpr std::int64_t kT0 = 1714566600123456;

// false makes the time local, which changes the encoded text: local times carry no trailing Z, and
// they follow the process's zone, hence the TzGuard in each test.
DateTime localAt(std::int64_t us) { return DateTime::fromMicrosecondsSinceEpoch(us, false); }

// The fixed events of these tests: every id, time and value given.
std::vector<EventPtr> fixedEvents() {
  // This reference is put into the first event's metadata but is absent from its expected bytes,
  // where the map has just two entries, source and n: persisting drops it without an error.
  auto ref = std::make_shared<FakeRef>("reply-to");
  // Each event brings other encodings. An empty blob leaves out its key (8 keys, a8, in the first;
  // 9, a9, in the second). Whole seconds are written as .000, microseconds with six digits. The
  // 300-byte blob needs a two-byte length, 59012c. The smallest int64 is a subtraction because
  // 9223372036854775808 does not fit the type. kGolden matches these events by position.
  return {
      std::make_shared<NoteEvent>("w1", "hello", Bytes{},
                                  EventOptions{.eventId = "evt_00000000-0000-4000-8000-000000000001",
                                               .metadata = {{"source", Value("ui")},
                                                            {"replyTo", ActorRefPtr(ref)},
                                                            {"n", Value(2)}},
                                               .timestamp = localAt(kT0),
                                               .version = 2}),
      std::make_shared<NoteEvent>("w1", "ünïcødé ✓ 日本", Bytes{0, 1, 2, 255},
                                  EventOptions{.eventId = "evt_00000000-0000-4000-8000-000000000002",
                                               .timestamp = localAt(kT0 - 123456)}),
      std::make_shared<PingEvent>("w2", EventOptions{.eventId = "evt_00000000-0000-4000-8000-000000000003",
                                                     .timestamp = localAt(kT0 + 90 * 1000000)}),
      std::make_shared<NoteEvent>(
          "w2", "", Bytes(300, 0x5a),
          EventOptions{.eventId = "evt_00000000-0000-4000-8000-000000000004",
                       .metadata = {{"trace", Value::map({{"hops", Value::list({1, "two", 2.5, true, Value()})},
                                                          {"empty", Value::emptyMap()},
                                                          {"none", Value::emptyList()}})},
                                    {"big", Value(std::int64_t{-9223372036854775807 - 1})},
                                    {"max", Value(std::int64_t{9223372036854775807})},
                                    {"at", Value(DateTime::utc(2023, 12, 31, 23, 59, 59, 999))},
                                    {"raw", Value(Bytes{0xde, 0xad})}},
                       .timestamp = DateTime::fromMicrosecondsSinceEpoch(kT0 + 1000, true),
                       .version = 7}),
  };
}

struct Golden {
  const char* event;
  // The metadata map alone, stored in a column of its own. The same bytes also stand inside event,
  // after its metadata key, so a change in metadata encoding alters both strings.
  const char* metadata;
};

// CBOR of each fixed event and of its persistable metadata, as written since
// the journal's first version.
const Golden kGolden[] = {
    {"a8676576656e74496478286576745f30303030303030302d303030302d343030302d383030302d303030303030303030"
      "3030316974696d657374616d70781a323032342d30352d30315431383a30303a30302e3132333435366776657273696f"
      "6e02686d65746164617461a266736f75726365627569616e0264747970656f746573742e6e6f74652e61646465646b61"
      "676772656761746549646277316d616767726567617465547970656454657374646e6f74656568656c6c6f",
     "a266736f75726365627569616e02"},
    {"a9676576656e74496478286576745f30303030303030302d303030302d343030302d383030302d303030303030303030"
      "3030326974696d657374616d7077323032342d30352d30315431383a30303a30302e3030306776657273696f6e01686d"
      "65746164617461a064747970656f746573742e6e6f74652e61646465646b61676772656761746549646277316d616767"
      "726567617465547970656454657374646e6f746576c3bc6ec3af63c3b864c3a920e29c9320e697a5e69cac64626c6f62"
      "44000102ff",
     "a0"},
    {"a7676576656e74496478286576745f30303030303030302d303030302d343030302d383030302d303030303030303030"
      "3030336974696d657374616d70781a323032342d30352d30315431383a30313a33302e3132333435366776657273696f"
      "6e01686d65746164617461a0647479706569746573742e70696e676b61676772656761746549646277326d6167677265"
      "67617465547970656454657374",
     "a0"},
    {"a9676576656e74496478286576745f30303030303030302d303030302d343030302d383030302d303030303030303030"
      "3030346974696d657374616d70781b323032342d30352d30315431323a33303a30302e3132343435365a677665727369"
      "6f6e07686d65746164617461a5657472616365a364686f707385016374776ff94100f5f665656d707479a0646e6f6e65"
      "80636269673b7fffffffffffffff636d61781b7fffffffffffffff626174c07818323032332d31322d33315432333a35"
      "393a35392e3939395a6372617742dead64747970656f746573742e6e6f74652e61646465646b61676772656761746549"
      "646277326d616767726567617465547970656454657374646e6f74656064626c6f6259012c5a5a5a5a5a5a5a5a5a5a5a"
      "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"
      "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"
      "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"
      "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"
      "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"
      "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"
      "5a",
     "a5657472616365a364686f707385016374776ff94100f5f665656d707479a0646e6f6e6580636269673b7fffffffffff"
      "ffff636d61781b7fffffffffffffff626174c07818323032332d31322d33315432333a35393a35392e3939395a637261"
      "7742dead"},
};

TEST(JournalBytes, EncodedPayloadsOfFixedEventsKeepTheirBytes) {
  // Set before the events are built and kept until they are serialized, so the local times come
  // out as 18:00 whatever zone the machine is in.
  TzGuard zone(kZone);
  const auto events = fixedEvents();
  // ASSERT, because the loop indexes kGolden by event number and a fifth event without an entry
  // would read past its end.
  ASSERT_EQ(std::size(kGolden), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i) + " " + events[i]->typeName());
    EXPECT_EQ(hexEncode(CborSerializer::serializeEvent(*events[i])), kGolden[i].event);
    EXPECT_EQ(hexEncode(CborSerializer::serializeMetadata(events[i]->persistableMetadata())), kGolden[i].metadata);
  }
}

// The rows of the journal as SQLite holds them: each column's storage class
// and value (the event payload by its length: its bytes are pinned apart),
// then the automatic-id counter.
std::vector<std::string> rowDump(db::Database& database) {
  std::vector<std::string> out;
  database.writeTxnSync([&] {
    // hex() gives an empty text for an empty blob and for NULL alike; typeof() tells them apart. A
    // NULL joined directly with || would make the whole line NULL.
    db::Statement::Use st(database.writeConnection().prepare(
        "SELECT id || '|' || typeof(eventBytes) || '|' || length(eventBytes) || '|' || typeof(eventData) || '|' || "
        "hex(eventData) || '|' || typeof(eventId) || '|' || eventId || '|' || typeof(eventType) || '|' || eventType "
        "|| '|' || typeof(metadataBytes) || '|' || hex(metadataBytes) || '|' || typeof(metadataData) || '|' || "
        "hex(metadataData) || '|' || typeof(persistenceId) || '|' || persistenceId || '|' || typeof(schemaVersion) "
        "|| '|' || schemaVersion || '|' || typeof(sequenceNumber) || '|' || sequenceNumber || '|' || "
        "typeof(timestamp) || '|' || timestamp FROM EventEnvelope ORDER BY id"));
    while (st->step()) out.push_back(st->column(0, db::PropertyType::Text).asText());
    // Holds the highest id given out per AUTOINCREMENT table, once it has had an insert. With it
    // in the dump, ids used up by a failed batch would show.
    db::Statement::Use seq(
        database.writeConnection().prepare("SELECT name || '=' || seq FROM sqlite_sequence ORDER BY name"));
    while (seq->step()) out.push_back(seq->column(0, db::PropertyType::Text).asText());
  });
  return out;
}

// The event payloads of the journal, in id order.
std::vector<std::string> payloadHex(db::Database& database) {
  // SQLite's hex() writes uppercase digits while kGolden is lowercase, so the comparison goes
  // through upper().
  std::vector<std::string> out;
  database.writeTxnSync([&] {
    db::Statement::Use st(database.writeConnection().prepare("SELECT hex(eventBytes) FROM EventEnvelope ORDER BY id"));
    while (st->step()) out.push_back(st->column(0, db::PropertyType::Text).asText());
  });
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A file that cannot be opened gives empty Bytes, not an error; the hash comparison then fails.
Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives both tests the same ten rows. Ids, sequence numbers and times follow from the order of the
// steps and clock advances below, so changing either changes the expected file.
class JournalFileTest : public JournalTest {
 protected:
  // Appends the fixed events and a few more over three streams in four
  // batches, on the virtual clock.
  void writeFixedJournal() {
    const auto fixed = fixedEvents();
    // The last argument is the sequence number the stream ends at before the append, 0 for a new
    // one.
    run(store->persistEvents("Test_w1", {fixed[0], fixed[1]}, 0));
    // Has no effect on fixed[2] and fixed[3], which bring their timestamps; it moves the start for
    // the events created below.
    loop->advance(Duration::seconds(5));
    run(store->persistEvents("Test_w2", {fixed[2], fixed[3]}, 0));
    std::vector<EventPtr> more;
    for (int i = 0; i < 5; ++i) {
      loop->advance(Duration::milliseconds(250));
      // Without a timestamp the event takes the virtual clock's time at construction, not at the
      // append: from 12:30:05.250 UTC for the first to 12:30:06.250 for the fifth.
      more.push_back(std::make_shared<NoteEvent>(
          "w1", "more" + std::to_string(i), Bytes{},
          EventOptions{.eventId = "evt_10000000-0000-4000-8000-00000000000" + std::to_string(i)}));
    }
    // Test_w1 ends at 2, so these become 3 to 7 in it, while their row ids run from 5 to 9 across
    // all streams.
    run(store->persistEvents("Test_w1", more, 2));
    run(store->persistEvents("Test_w3", {std::make_shared<PingEvent>(
                                            "w3", EventOptions{.eventId = "evt_20000000-0000-4000-8000-000000000000"})},
                             0));
  }
};

// The file's SHA-256 after the fixed journal was written and the database
// closed (its write-ahead log folded back into it), and its rows.
constexpr const char* kJournalFileSha256 = "90b5af4fc50dd9deffc446f406ff6ad7b0e28014c6888952e63febb6ed75d0b6";
// In rowDump's column order. Row 1 reads: id 1, a 187-byte payload, an empty eventData blob, event
// id and type, metadata in hex, an empty metadataData blob, stream, schemaVersion 1,
// sequenceNumber 1, microseconds since the epoch. schemaVersion is 1 even for the events built
// with version 2 and 7, so it is not the event's version.
const char* const kJournalRows[] = {
    "1|blob|187|blob||text|evt_00000000-0000-4000-8000-000000000001|text|test.note.added|blob|A266736F757"
    "26365627569616E02|blob||text|Test_w1|integer|1|integer|1|integer|1714566600123456",
    "2|blob|197|blob||text|evt_00000000-0000-4000-8000-000000000002|text|test.note.added|blob|A0|blob||te"
    "xt|Test_w1|integer|1|integer|2|integer|1714566600000000",
    "3|blob|157|blob||text|evt_00000000-0000-4000-8000-000000000003|text|test.ping|blob|A0|blob||text|Tes"
    "t_w2|integer|1|integer|1|integer|1714566690123456",
    "4|blob|577|blob||text|evt_00000000-0000-4000-8000-000000000004|text|test.note.added|blob|A5657472616"
    "365A364686F707385016374776FF94100F5F665656D707479A0646E6F6E6580636269673B7FFFFFFFFFFFFFFF636D61781B7"
    "FFFFFFFFFFFFFFF626174C07818323032332D31322D33315432333A35393A35392E3939395A6372617742DEAD|blob||text"
    "|Test_w2|integer|1|integer|2|integer|1714566600124456",
    "5|blob|170|blob||text|evt_10000000-0000-4000-8000-000000000000|text|test.note.added|blob|A0|blob||te"
    "xt|Test_w1|integer|1|integer|3|integer|1714566605250000",
    "6|blob|170|blob||text|evt_10000000-0000-4000-8000-000000000001|text|test.note.added|blob|A0|blob||te"
    "xt|Test_w1|integer|1|integer|4|integer|1714566605500000",
    "7|blob|170|blob||text|evt_10000000-0000-4000-8000-000000000002|text|test.note.added|blob|A0|blob||te"
    "xt|Test_w1|integer|1|integer|5|integer|1714566605750000",
    "8|blob|170|blob||text|evt_10000000-0000-4000-8000-000000000003|text|test.note.added|blob|A0|blob||te"
    "xt|Test_w1|integer|1|integer|6|integer|1714566606000000",
    "9|blob|170|blob||text|evt_10000000-0000-4000-8000-000000000004|text|test.note.added|blob|A0|blob||te"
    "xt|Test_w1|integer|1|integer|7|integer|1714566606250000",
    "10|blob|153|blob||text|evt_20000000-0000-4000-8000-000000000000|text|test.ping|blob|A0|blob||text|Te"
    "st_w3|integer|1|integer|1|integer|1714566606250000",
    "EventEnvelope=10",
};

TEST_F(JournalFileTest, WholeJournalFileOfFixedEventsKeepsItsBytes) {
  TzGuard zone(kZone);
  writeFixedJournal();
  EXPECT_EQ(rowDump(*database), std::vector<std::string>(std::begin(kJournalRows), std::end(kJournalRows)));
  const std::vector<std::string> payloads = payloadHex(*database);
  ASSERT_EQ(payloads.size(), 10u);
  // The fixed events were appended first, so payloads 0 to 3 line up with kGolden.
  for (std::size_t i = 0; i < std::size(kGolden); ++i) EXPECT_EQ(payloads[i], upper(kGolden[i].event)) << i;
  const std::string path = database->path();
  run(store->close());
  // While a write-ahead log is left, the main file may lack the latest pages. SQLite folds the log
  // in and deletes it when the last connection closes.
  ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
  // Covers what the rows don't show: schema SQL, page layout and the header, where SQLite records
  // its library version, so the hash can change with the library while the rows stay equal.
  EXPECT_EQ(hexEncode(crypto::sha256(fileBytes(path))), kJournalFileSha256);
}

// ---- Failed batches ----

TEST_F(JournalFileTest, FailedBatchWritesNothingAndKeepsItsText) {
  TzGuard zone(kZone);
  writeFixedJournal();
  const std::vector<std::string> before = rowDump(*database);
  constexpr std::int64_t kRows = 10;  // rows of the fixed journal
  // Starts after row 10, so nothing is due yet and the first item can come only from an append
  // made below.
  auto live = store->allEventsWithSequence(kRows);
  auto pending = nextOf(&live);
  idle();

  // A write that SQLite itself refuses in the middle of the batch.
  database->writeTxnSync([&] {
    // RAISE(ABORT) undoes only its own INSERT and leaves the transaction open, so the rows before
    // it vanish only if the store rolls back. Other ids pass the trigger, which stays for the rest
    // of the test.
    database->writeConnection().exec(
        "CREATE TRIGGER injected_failure BEFORE INSERT ON EventEnvelope WHEN NEW.eventId = 'evt_fail' "
        "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END");
  });

  auto note = [](const std::string& id, Bytes blob = {}) -> EventPtr {
    return std::make_shared<NoteEvent>("w1", "n", std::move(blob), EventOptions{.eventId = id});
  };
  // The blob alone fills the limit; the fields around it push the encoded event over.
  const Bytes tooLarge(DbEventStore::kMaxEventBytes, 0x01);
  struct Case {
    const char* name;
    std::vector<EventPtr> batch;
    std::string text;
  };
  // A good event precedes the bad one in each batch, so a store without a rollback could leave a
  // row behind. 1811 is SQLite's extended code for a constraint raised by a trigger.
  const Case cases[] = {
      {"an event id already in the journal, in the middle",
       {note("evt_new1"), note("evt_00000000-0000-4000-8000-000000000002"), note("evt_new3")},
       "DatabaseError: Unique index violated: index eventId of collection EventEnvelope"},
      {"an event id repeated inside the batch",
       {note("evt_new1"), note("evt_new2"), note("evt_new1")},
       "DatabaseError: Unique index violated: index eventId of collection EventEnvelope"},
      {"an event above the size limit, in the middle",
       {note("evt_new1"), note("evt_new2", tooLarge), note("evt_new3")},
       "EventStoreException: test.note.added is 15728784 bytes encoded; the journal takes at most 15728640"},
      {"a write failure in the middle",
       {note("evt_new1"), note("evt_fail"), note("evt_new3")},
       "DatabaseError: injected write failure (SQLite code 1811) in: INSERT INTO \"EventEnvelope\" "
       "(\"eventBytes\",\"eventData\",\"eventId\",\"eventType\",\"metadataBytes\",\"metadataData\","
       "\"persistenceId\",\"schemaVersion\",\"sequenceNumber\",\"timestamp\") VALUES (?,?,?,?,?,?,?,?,?,?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Test_w1 holds 2 + 5 events, so 7 is right and the batch fails for its own reason, not for
    // its sequence number.
    auto f = store->persistEvents("Test_w1", c.batch, 7);
    idle();
    ASSERT_TRUE(f.isCompleted() && f.hasError());
    try {
      std::rethrow_exception(f.error());
    } catch (const std::exception& e) {
      EXPECT_EQ(errorText(e), c.text);
    }
    EXPECT_EQ(rowDump(*database), before);
    // Still 7, so the next case can append with the same number.
    EXPECT_EQ(run(store->getHighestSequenceNumber("Test_w1")), 7);
    // No event of a batch that was undone reaches the live subscriber.
    EXPECT_FALSE(pending.isCompleted());
  }

  // The journal goes on as if the failures never happened.
  run(store->persistEvents("Test_w1", {note("evt_new1")}, 7));
  // evt_new1 stood in each failed batch, so its acceptance shows that nothing of it stayed in the
  // eventId index.
  auto item = run(pending);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->first->eventId(), "evt_new1");
  // Id 11 follows 10 directly: the failed batches used up no ids.
  EXPECT_EQ(item->second, kRows + 1);
}

}  // namespace
}  // namespace qm::runtime::testing
