/*
 * Builds events, commands and registries directly and checks what they report about themselves.
 * Most event checks follow one path: an event is constructed, turned into a map with toMap, and
 * then either inspected key by key or rebuilt through fromMap or a registry and compared with the
 * original. Metadata is tested both as a list of entries and as a view of a stored map, since the
 * two must answer alike. The fixture's event loop has to exist before an event is built without a
 * timestamp, because the default time comes from it.
 */
#include "runtime/event.h"

#include <gtest/gtest.h>

#include <any>
#include <thread>
#include <vector>

#include "platform/async/event_loop.h"
#include "runtime/command.h"
#include "runtime/event_registry.h"
#include "runtime/event_test_support.h"
#include "runtime/message_family.h"

namespace qm::runtime {
namespace {

using testing::FakeRef;
using testing::NoteEvent;
using testing::PingEvent;

class EventTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so every test starts again at noon UTC.
  // The clock is virtual, which is why default timestamps can be compared exactly rather than
  // within a tolerance.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12));
};

std::vector<std::string> keysOf(const ValueMap& m) { return m.keys(); }

TEST_F(EventTest, DefaultsComeFromTheLoopAndANewId) {
  NoteEvent a("w1", "x");
  NoteEvent b("w1", "x");
  // rfind with position 0 can match only at the start, so this is a prefix test: 0 on a match,
  // npos otherwise.
  EXPECT_EQ(a.eventId().rfind("evt_", 0), 0u);
  // Four characters for "evt_" and 36 for a UUID in text form, 32 hex digits plus 4 hyphens.
  EXPECT_EQ(a.eventId().size(), 4u + 36u);
  EXPECT_NE(a.eventId(), b.eventId());
  EXPECT_EQ(a.version(), 1);
  // The expected value is UTC and the event's is not, so this equality is about the instant. The
  // zone flag needs the separate check that follows.
  EXPECT_EQ(a.timestamp(), DateTime::utc(2024, 5, 1, 12));
  EXPECT_FALSE(a.timestamp().isUtc());  // journaled without a zone suffix
  EXPECT_TRUE(a.metadata().empty());
}

TEST_F(EventTest, EqualityIsByIdAlone) {
  // a and b differ in aggregate, note and version and share just the id, while c repeats a's
  // aggregate and note under another id. Comparing any of those other fields would therefore turn
  // a result around.
  NoteEvent a("w1", "one", {}, {.eventId = "evt_same", .version = 1});
  NoteEvent b("w2", "two", {}, {.eventId = "evt_same", .version = 7});
  NoteEvent c("w1", "one", {}, {.eventId = "evt_other"});
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
}

TEST_F(EventTest, MapFormKeysInOrderWithEventDataReplacingInPlace) {
  // An event whose own data repeats an envelope key ("version") and adds one.
  class Shadowing final : public EventOf<Shadowing, "test.shadow"> {
   public:
    // Version 3 is what the envelope would write. The event data then sets "extra" before
    // "version", yet in the result "version" keeps its third place with the new text, and "extra",
    // being new, goes to the end.
    Shadowing() : EventOf("agg", "Test", EventOptions{.eventId = "evt_1", .version = 3}) {}
    ValueMap eventData() const {
      ValueMapBuilder b;
      b.set("extra", 1);
      b.set("version", "from data");
      return std::move(b).build();
    }
  };
  const ValueMap m = Shadowing().toMap();
  EXPECT_EQ(keysOf(m), (std::vector<std::string>{"eventId", "timestamp", "version", "metadata", "type",
                                                 "aggregateId", "aggregateType", "extra"}));
  EXPECT_EQ(*m.find("version"), Value("from data"));
  EXPECT_EQ(*m.find("type"), Value("test.shadow"));
  EXPECT_EQ(*m.find("aggregateType"), Value("Test"));
  // The time is written as local ISO text, so the expected value is converted the same way and the
  // test holds in any time zone.
  EXPECT_EQ(*m.find("timestamp"), Value(DateTime::utc(2024, 5, 1, 12).toLocal().toIso8601String()));

  // Without aggregate data the form stops after "aggregateType".
  EXPECT_EQ(keysOf(PingEvent("p").toMap()), (std::vector<std::string>{"eventId", "timestamp", "version", "metadata",
                                                                        "type", "aggregateId", "aggregateType"}));
}

TEST_F(EventTest, ActorReferencesStayInMemoryButAreNeverWritten) {
  auto ref = std::make_shared<FakeRef>("actor-1");
  // The reference sits between two plain values, so leaving it out must also keep "b" before "a"
  // rather than sort or regroup them.
  EventMetadata meta{{"b", Value(2)}, {"replyTo", ActorRefPtr(ref)}, {"a", Value("x")}};
  NoteEvent e("w1", "n", {}, {.metadata = meta});

  EXPECT_EQ(e.metadata().size(), 3u);
  EXPECT_EQ(e.metadata().findRef("replyTo"), ref);
  EXPECT_TRUE(isTransientMetadataValue(*e.metadata().find("replyTo")));
  EXPECT_FALSE(isTransientMetadataValue(*e.metadata().find("a")));

  const ValueMap written = e.persistableMetadata();
  EXPECT_EQ(keysOf(written), (std::vector<std::string>{"b", "a"}));
  // The map form has to apply the same filter as persistableMetadata, otherwise a live reference
  // would reach whatever encodes the map.
  const ValueMap asMap = e.toMap();
  const Value* inMap = asMap.find("metadata");
  ASSERT_NE(inMap, nullptr);
  EXPECT_EQ(inMap->asMap().keys(), (std::vector<std::string>{"b", "a"}));

  // Without references the metadata comes out whole and in order.
  NoteEvent plain("w1", "n", {}, {.metadata = {{"z", Value(1)}, {"y", Value(2)}}});
  EXPECT_EQ(keysOf(plain.persistableMetadata()), (std::vector<std::string>{"z", "y"}));
}

// Metadata read from a stored map (every replayed event's) makes its list of
// entries only when asked: it must answer as metadata built entry by entry,
// in copies and after a change too.
TEST_F(EventTest, MetadataReadFromAMapAnswersAsAnyOther) {
  const ValueMap stored = Value::map({{"b", Value(2)}, {"a", Value("x")}}).asMap();
  const EventMetadata built{{"b", Value(2)}, {"a", Value("x")}};
  // A failed ASSERT inside this lambda returns from the lambda alone, and the test carries on with
  // its next line. The size is asserted before the loop because the loop indexes both lists.
  const auto expectSame = [&](const EventMetadata& m) {
    EXPECT_EQ(m.size(), 2u);
    EXPECT_FALSE(m.empty());
    ASSERT_EQ(m.entries().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(m.entries()[i].first, built.entries()[i].first);
      EXPECT_EQ(std::get<Value>(m.entries()[i].second), std::get<Value>(built.entries()[i].second));
    }
    ASSERT_NE(m.find("a"), nullptr);
    EXPECT_EQ(std::get<Value>(*m.find("a")), Value("x"));
    ASSERT_NE(m.findValue("b"), nullptr);
    EXPECT_EQ(*m.findValue("b"), Value(2));
    EXPECT_EQ(m.find("c"), nullptr);
    EXPECT_EQ(m.findValue("c"), nullptr);
    // The key exists but holds a plain value, and findRef answers null for that just as for a
    // missing key.
    EXPECT_EQ(m.findRef("a"), nullptr);
  };

  const EventMetadata fromMap(stored);
  ASSERT_NE(fromMap.sourceMap(), nullptr);
  EXPECT_TRUE(fromMap.sourceMap()->identical(stored));
  // Both sides are pointers, so this compares addresses: the value found must be the map's own,
  // not an equal copy.
  EXPECT_EQ(fromMap.findValue("a"), stored.find("a"));  // answered from the map itself
  expectSame(fromMap);
  // fromMap has already been asked for its entries here, so this copies metadata whose list
  // exists. The move below covers the other state, where nobody has asked yet.
  expectSame(EventMetadata(fromMap));
  EventMetadata moved(stored);
  expectSame(EventMetadata(std::move(moved)));
  EXPECT_TRUE(EventMetadata(ValueMap()).empty());

  // A change makes it ordinary metadata and leaves copies and the map alone.
  auto ref = std::make_shared<FakeRef>("actor-1");
  EventMetadata changed(fromMap);
  // Setting "a" replaces its value in place and "replyTo" is appended, giving b, a, replyTo: three
  // entries, of which two can be written.
  changed.set("a", Value("y")).set("replyTo", ActorRefPtr(ref));
  // Once changed, the entries no longer match the stored map, so the map must not be offered as
  // their source.
  EXPECT_EQ(changed.sourceMap(), nullptr);
  EXPECT_EQ(changed.size(), 3u);
  EXPECT_EQ(*changed.findValue("a"), Value("y"));
  EXPECT_EQ(changed.findRef("replyTo"), ref);
  EXPECT_EQ(keysOf(persistableMetadataOf(changed)), (std::vector<std::string>{"b", "a"}));
  expectSame(fromMap);
  EXPECT_EQ(*stored.find("a"), Value("x"));
  EventMetadata assigned;
  assigned = changed;
  EXPECT_EQ(assigned.size(), 3u);
  // Assigning map-backed metadata over ordinary metadata must discard the three old entries, or
  // the size would stay 3.
  assigned = fromMap;
  expectSame(assigned);

  // Threads sharing one event may ask for the list together.
  const EventMetadata shared(stored);
  std::vector<std::thread> readers;
  std::vector<const std::vector<EventMetadata::Entry>*> seen(4);
  // The vector has its four slots before any thread starts and each thread writes its own, so no
  // lock is needed. The index is captured by value because the loop goes on changing it.
  for (std::size_t i = 0; i < seen.size(); ++i) readers.emplace_back([&, i] { seen[i] = &shared.entries(); });
  for (auto& t : readers) t.join();
  // Equal addresses mean that all readers got one list. A reader given a list that another thread
  // then replaced would hold a dangling reference.
  for (const auto* list : seen) EXPECT_EQ(list, &shared.entries());
  expectSame(shared);
}

TEST_F(EventTest, TextForm) {
  // The last argument is milliseconds, so 6 prints as .006, and a local time prints without a zone
  // suffix.
  NoteEvent e("w1", "n", {}, {.eventId = "evt_7", .timestamp = DateTime::local(2024, 1, 2, 3, 4, 5, 6), .version = 2});
  EXPECT_EQ(e.toString(), "NoteEvent(id: evt_7, timestamp: 2024-01-02T03:04:05.006, version: 2)");
}

TEST_F(EventTest, OptionsFromMapReadTheEnvelopeKeys) {
  NoteEvent e("w1", "n", {}, {.eventId = "evt_9", .metadata = {{"k", Value("v")}}, .version = 4});
  auto back = NoteEvent::fromMap(e.toMap());
  EXPECT_EQ(back->eventId(), "evt_9");
  // The timestamp travels as text without a zone, so it must be read back as local time, or it
  // would shift by the machine's offset.
  EXPECT_EQ(back->timestamp(), e.timestamp());
  EXPECT_EQ(back->version(), 4);
  EXPECT_EQ(back->persistableMetadata().keys(), std::vector<std::string>{"k"});
  EXPECT_EQ(back->aggregateId(), "w1");
  EXPECT_EQ(back->note(), "n");

  EXPECT_THROW(EventOptions::fromMap(Value::map({{"timestamp", "yesterday"}}).asMap()), FormatError);
  // The text "1" is not converted to a number: a wrong type is a TypeError, while text that cannot
  // be parsed as a time is a FormatError.
  EXPECT_THROW(EventOptions::fromMap(Value::map({{"version", "1"}}).asMap()), TypeError);
}

// ---- Commands ----

class PayCommand final : public CommandOf<PayCommand> {
 public:
  explicit PayCommand(CommandOptions options = {}) : CommandOf(std::move(options)) {}
};

TEST_F(EventTest, CommandIdsEqualityAndCorrelation) {
  auto a = std::make_shared<PayCommand>(CommandOptions{.commandId = "cmd_1"});
  auto b = std::make_shared<PayCommand>(CommandOptions{.commandId = "cmd_1"});
  auto fresh = std::make_shared<PayCommand>();
  EXPECT_TRUE(*a == *b);
  // Equal commands must hash alike, or hashed containers would treat them as different.
  EXPECT_EQ(a->hashCode(), b->hashCode());
  EXPECT_FALSE(*a == *fresh);
  EXPECT_EQ(fresh->commandId().rfind("cmd_", 0), 0u);
  EXPECT_EQ(fresh->commandId().size(), 4u + 36u);
  // No correlation id was given, so the command's own id stands in for it.
  EXPECT_EQ(a->correlationId(), "cmd_1");
  EXPECT_EQ(a->payload().get(), a.get());
  EXPECT_EQ(a->sender(), nullptr);
  EXPECT_EQ(a->toString(), "PayCommand(id: cmd_1, timestamp: " + a->timestamp().toIso8601String() + ")");
}

TEST_F(EventTest, CommandReplyToComesOnlyFromAReference) {
  auto ref = std::make_shared<FakeRef>("asker");
  struct Case {
    const char* name;
    std::any value;
    bool expectRef;
  };
  const Case cases[] = {
      {"ActorRefPtr", ActorRefPtr(ref), true},
      {"text", std::string("asker"), false},
      {"null ref", ActorRefPtr(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PayCommand cmd(CommandOptions{.metadata = {{"replyTo", c.value}, {"other", 1}}});
    EXPECT_EQ(cmd.replyTo(), c.expectRef ? ActorRefPtr(ref) : nullptr);
    // An unusable "replyTo" is ignored when asked for but stays in the metadata, so the count is 2
    // in all three cases.
    EXPECT_EQ(cmd.metadata()->size(), 2u);
  }
  PayCommand none;
  EXPECT_EQ(none.replyTo(), nullptr);
}

// ---- Registry ----

TEST_F(EventTest, RegistryResolvesAliasesToTheCanonicalFactory) {
  auto registry = testing::testRegistry();
  EXPECT_EQ(registry->resolve("NoteEvent"), NoteEvent::kType);
  EXPECT_EQ(registry->resolve(NoteEvent::kType), NoteEvent::kType);
  // An unknown name resolves to itself, so resolve cannot tell whether a type is registered.
  // factoryFor can, by returning null.
  EXPECT_EQ(registry->resolve("unknown"), "unknown");
  EXPECT_EQ(registry->schemaVersion(NoteEvent::kType), 1);
  // The factory a reader looks up once: the same for the name and its alias.
  ASSERT_NE(registry->factoryFor(NoteEvent::kType), nullptr);
  EXPECT_EQ(registry->factoryFor("NoteEvent"), registry->factoryFor(NoteEvent::kType));
  EXPECT_EQ(registry->factoryFor("unknown"), nullptr);

  NoteEvent original("w1", "hello", {}, {.eventId = "evt_a"});
  const ValueMap aliased = Value(original.toMap()).with("type", "NoteEvent").asMap();
  EventPtr rebuilt = registry->fromMap(aliased);
  auto note = std::dynamic_pointer_cast<const NoteEvent>(rebuilt);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->eventId(), "evt_a");
  EXPECT_EQ(note->note(), "hello");
  EXPECT_EQ(note->typeName(), NoteEvent::kType);  // the canonical name, not the alias
}

TEST_F(EventTest, RegistryFailures) {
  auto registry = testing::testRegistry();
  // A valid map to start from: each case below alters one key in a copy, so the error can come
  // from that key alone.
  const ValueMap base = NoteEvent("w1", "n").toMap();
  auto textOf = [&](const ValueMap& m) {
    try {
      registry->fromMap(m);
    } catch (const Error& e) {
      return e.toString();
    }
    // Marks a map that was accepted. It matches none of the expected messages, so a missing error
    // fails the comparison.
    return std::string("no error");
  };
  EXPECT_EQ(textOf(Value(base).without("type").asMap()), "Invalid argument(s): Event type not found in map");
  EXPECT_EQ(textOf(Value(base).with("type", Value()).asMap()), "Invalid argument(s): Event type not found in map");
  EXPECT_EQ(textOf(Value(base).with("type", "test.nope").asMap()),
            "Invalid argument(s): Event type test.nope not registered");
  // A type that is present but not text is a TypeError, unlike a missing or null one, which counts
  // as not found.
  EXPECT_THROW(registry->fromMap(Value(base).with("type", 5).asMap()), TypeError);
  // A factory's own error passes unchanged.
  EXPECT_THROW(registry->fromMap(Value(base).without("note").asMap()), TypeError);
}

TEST_F(EventTest, RegistriesAreIndependentAndReRegistrationReplaces) {
  EventRegistry a;
  EventRegistry b;
  // The factories ignore the map and return a fixed aggregate id, which later shows which of them
  // ran.
  a.registerType<PingEvent>("x", [](const ValueMap&) { return std::make_shared<PingEvent>("first"); }, {"X", "x"});
  EXPECT_TRUE(a.isRegistered("X"));
  EXPECT_FALSE(b.isRegistered("X"));
  EXPECT_EQ(a.resolve("x"), "x");  // an alias equal to the name is not recorded

  // No aliases are passed this time, yet "X" from the first registration still leads to "x" and so
  // reaches the new factory, giving "second".
  a.registerType<PingEvent>("x", [](const ValueMap&) { return std::make_shared<PingEvent>("second"); });
  auto e = std::dynamic_pointer_cast<const PingEvent>(a.fromMap(Value::map({{"type", "X"}}).asMap()));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->aggregateId(), "second");
}

}  // namespace
}  // namespace qm::runtime
