/*
 * Checks the bytes, values and error texts that CborSerializer produces. Serialized events are
 * compared with what CborValues::encodeMap gives for the same map, where mapFormBuiltWhole builds
 * that map independently of the entry-by-entry writer. The alias, mismatch and failure tests loop
 * over readers(), so both overloads of deserializeEvent face the same expectations. expectThrows
 * hands the caught error back, which lets a test compare message and cause separately. DeepEvent
 * and DataEvent carry own data chosen by the test, for nesting depth and for edge values.
 */
#include "runtime/cbor_serializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/value/cbor.h"
#include "runtime/event_test_support.h"
#include "runtime/message_family.h"
#include "runtime/persistent_actor_test_util.h"
#include "testing/allocation_count.h"

namespace qm::runtime {
namespace {

using testing::NoteEvent;
using testing::PingEvent;

// GoogleTest builds a new fixture for each test, so no test sees another's loop. Members are
// initialized in the order declared: the loop exists before the registry is asked for and is
// destroyed after the fixture's hold on it is gone.
class CborSerializerTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<EventRegistry> registry = testing::testRegistry();
};

// The two ways to rebuild an event: through the registry, and with the
// factory of the expected type looked up beforehand, as the journal's
// readers do. Both must give the same events and the same failures.
using Reader = std::function<EventPtr(std::span<const std::uint8_t>, std::string_view, const EventRegistry&)>;
// Built on the first call and shared afterwards. The name of each pair goes into SCOPED_TRACE, so
// a failure tells which of the two ways broke.
const std::vector<std::pair<const char*, Reader>>& readers() {
  static const std::vector<std::pair<const char*, Reader>> all{
      {"through the registry",
       [](std::span<const std::uint8_t> bytes, std::string_view type, const EventRegistry& registry) {
         return CborSerializer::deserializeEvent(bytes, type, registry);
       }},
      {"with the factory looked up",
       [](std::span<const std::uint8_t> bytes, std::string_view type, const EventRegistry& registry) {
         // The factory is looked up by the requested type, not by the stored one, which is what
         // the overload expects of its caller.
         return CborSerializer::deserializeEvent(bytes, type, registry, registry.factoryFor(type));
       }},
  };
  return all;
}

// Runs f and returns a copy of the E it throws. An exception of another type is not caught here
// and fails the test on its way out.
template <class E, class F>
E expectThrows(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  // ADD_FAILURE records the failure but lets the code go on, and there is no E to return. The
  // throw ends the test instead; it stands outside the try, so the handler above cannot catch it
  // whatever E is.
  ADD_FAILURE() << "no " << typeid(E).name() << " thrown";
  throw std::runtime_error("missing error");
}

TEST_F(CborSerializerTest, EventRoundTripKeepsFieldsAndMapOrder) {
  NoteEvent original("w1", "hello", Bytes{1, 2, 3}, {.metadata = {{"source", Value("test")}}, .version = 2});
  const Bytes bytes = CborSerializer::serializeEvent(original);
  // Comparing the key lists checks the order of the entries as well as their names.
  EXPECT_EQ(CborValues::decodeMap(bytes).keys(), original.toMap().keys());

  // The cast gives null if the registry built an event of another class; the ASSERT then stops the
  // test before back is dereferenced.
  auto back = std::dynamic_pointer_cast<const NoteEvent>(CborSerializer::deserializeEvent(bytes, NoteEvent::kType, *registry));
  ASSERT_NE(back, nullptr);
  // Id and timestamp must come from the stored map; an event that made new ones while being
  // rebuilt would fail here.
  EXPECT_EQ(back->eventId(), original.eventId());
  EXPECT_EQ(back->timestamp(), original.timestamp());
  EXPECT_EQ(back->version(), 2);
  EXPECT_EQ(back->note(), "hello");
  EXPECT_EQ(back->blob(), (Bytes{1, 2, 3}));
  EXPECT_EQ(Value(back->toMap()), Value(original.toMap()));
}

TEST_F(CborSerializerTest, StoredAliasIsAcceptedEitherWay) {
  NoteEvent e("w1", "n");
  // Replaces the canonical name in the map by the alias, as if the event had been stored under it.
  const Bytes aliased = CborValues::encodeMap(Value(e.toMap()).with("type", "NoteEvent").asMap());
  for (const auto& [name, read] : readers()) {
    SCOPED_TRACE(name);
    // The stored text differs from the expected one, so even the reader with a factory has to
    // compare the resolved names and go through the registry.
    EXPECT_NE(read(aliased, NoteEvent::kType, *registry), nullptr);
    // The journal row may name the alias while the bytes hold the canonical name.
    EXPECT_NE(read(CborSerializer::serializeEvent(e), "NoteEvent", *registry), nullptr);
  }
}

TEST_F(CborSerializerTest, TypeMismatchHasNoCause) {
  const Bytes ping = CborSerializer::serializeEvent(PingEvent("p"));
  // The map is complete but for its type, so the missing type alone decides the result.
  const Bytes noType = CborValues::encodeMap(Value(PingEvent("p").toMap()).without("type").asMap());
  for (const auto& [name, read] : readers()) {
    SCOPED_TRACE(name);
    // The bytes are a valid event of another type. They decode without trouble and are refused
    // because the two names resolve differently.
    auto e = expectThrows<EventDeserializationException>([&] { read(ping, NoteEvent::kType, *registry); });
    EXPECT_EQ(e.toString(),
              "EventDeserializationException: Event type mismatch: expected test.note.added, got test.ping");
    // The mismatch is raised by the reader itself and passed on unwrapped, so it has no underlying
    // error to report.
    EXPECT_FALSE(e.cause().has_value());

    // An absent type is reported as "null", the same word a stored null would give.
    auto missing = expectThrows<EventDeserializationException>([&] { read(noType, PingEvent::kType, *registry); });
    EXPECT_EQ(missing.message(), "Event type mismatch: expected test.ping, got null");
  }
}

TEST_F(CborSerializerTest, FailuresAreWrappedWithTheirCause) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Serves both as the type asked for and as the name expected in the message.
    std::string type;
    // Just the beginning of the cause is compared, which leaves the rest of the wording free.
    std::string causePrefix;
  };
  const NoteEvent note("w1", "n");
  // The cases fail at successive stages. The first two fail while decoding: the array is no map,
  // and A1 61 announces one pair whose one-byte key never comes. In the third, stored and expected
  // type are the same text, so the type check passes and the registry lookup fails. In the last,
  // the type is known but the factory misses its "note".
  const Case cases[] = {
      {"array instead of map", CborValues::encode(Value::list({1, 2})), NoteEvent::kType,
       "Invalid argument(s): Expected CBOR map, got "},
      {"truncated bytes", Bytes{0xA1, 0x61}, NoteEvent::kType, "FormatException: "},
      {"type not registered", CborValues::encodeMap(Value(note.toMap()).with("type", "test.gone").asMap()),
       "test.gone", "Invalid argument(s): Event type test.gone not registered"},
      {"factory fails", CborValues::encodeMap(Value(note.toMap()).without("note").asMap()), NoteEvent::kType,
       "expected text for \"note\""},
  };
  for (const auto& [name, read] : readers()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.name);
      auto e = expectThrows<EventDeserializationException>([&] { read(c.bytes, c.type, *registry); });
      EXPECT_EQ(e.message(), "Failed to deserialize event of type " + c.type);
      ASSERT_TRUE(e.cause().has_value());
      // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
      // "starts with".
      EXPECT_EQ(e.cause()->rfind(c.causePrefix, 0), 0u) << *e.cause();
    }
  }
}

// A value nested `depth` lists below the top level of the event's map.
Value nested(int depth) {
  // Starts as null and is wrapped once per turn: nested(0) is null, nested(2) is [[null]].
  Value v;
  for (int i = 0; i < depth; ++i) v = Value::list({v});
  return v;
}

// Carries the given value under the single own key "deep", so the test decides how deep the
// event's map nests.
class DeepEvent : public SerializableEvent {
 public:
  explicit DeepEvent(Value deep) : SerializableEvent("d", "Test"), deep_(std::move(deep)) {}
  std::string typeName() const override { return "test.deep"; }
  ValueMap getEventData() const override { return Value::map({{"deep", deep_}}).asMap(); }

 private:
  Value deep_;
};

TEST_F(CborSerializerTest, DepthLimitIsWrappedByEachSerializer) {
  // The map's values sit at level 0, so fifty lists put the null at level 50.
  EXPECT_NO_THROW(CborSerializer::serializeEvent(DeepEvent(nested(50))));
  // One list more puts the null at level 51, past the limit of 50. The message names the class,
  // DeepEvent, and not the type name "test.deep".
  auto e = expectThrows<EventSerializationException>([&] { CborSerializer::serializeEvent(DeepEvent(nested(51))); });
  EXPECT_EQ(e.toString(),
            "EventSerializationException: Failed to serialize event DeepEvent (caused by: Bad state: CBOR "
            "serialization exceeded maximum depth of 50. Possible circular reference.)");

  // A metadata value also starts at level 0, so the same two depths mark the border here.
  EXPECT_NO_THROW(CborSerializer::serializeMetadata(Value::map({{"m", nested(50)}}).asMap()));
  auto m = expectThrows<MetadataSerializationException>(
      [&] { CborSerializer::serializeMetadata(Value::map({{"m", nested(51)}}).asMap()); });
  EXPECT_EQ(m.message(), "Failed to serialize metadata");
  EXPECT_EQ(m.toString().rfind("MetadataSerializationException: Failed to serialize metadata (caused by: Bad state:", 0), 0u);
}

// ---- Events written entry by entry ----

// The map form as events built it before they wrote it entry by entry: the
// envelope keys, the aggregate's, then the own data merged in (a key already
// there keeps its place and takes the data's value).
ValueMap mapFormBuiltWhole(const Event& e) {
  ValueMapBuilder m;
  m.set("eventId", e.eventId());
  m.set("timestamp", e.timestamp().toIso8601String());
  m.set("version", e.version());
  m.set("metadata", Value(e.persistableMetadata()));
  m.set("type", e.typeName());
  // An event that is not an AggregateEvent has no such entries, and its map is two shorter.
  if (const auto* a = dynamic_cast<const AggregateEvent*>(&e)) {
    m.set("aggregateId", a->aggregateId());
    m.set("aggregateType", a->aggregateType());
  }
  if (const auto* s = dynamic_cast<const SerializableEvent*>(&e)) {
    // Own data has to come last for its values to win. With version 3 in the envelope and "from
    // data" in the own data, "version" stays the third key and holds "from data".
    for (const auto& [key, value] : s->getEventData()) m.set(key, value);
  }
  return std::move(m).build();
}

// An event carrying any own data: the edge values below.
class DataEvent final : public EventOf<DataEvent, "test.data"> {
 public:
  // The aggregate id has a non-ASCII letter, so its length in bytes (6) differs from its length in
  // characters (5) in each DataEvent.
  DataEvent(ValueMap data, EventOptions options)
      : EventOf("agg-ü", "Test", std::move(options)), data_(std::move(data)) {}
  ValueMap eventData() const { return data_; }

 private:
  ValueMap data_;
};

// The bytes an event is journaled with are those of its map form built whole
// and encoded, for every event of the runtime's tests and for own data of
// every kind, size and nesting the codec distinguishes.
TEST_F(CborSerializerTest, EventsWrittenEntryByEntryKeepTheBytesOfTheirWholeMapForm) {
  auto ref = std::make_shared<testing::FakeRef>("reply-to");
  // The metadata mixes a plain text with a live actor reference, so the events sharing these
  // options also go through the step that makes metadata persistable.
  const EventOptions fixed{.eventId = "evt_fixed",
                           .metadata = {{"source", Value("ui")}, {"replyTo", ActorRefPtr(ref)}},
                           .timestamp = DateTime::utc(2024, 5, 1, 12, 30, 0, 123, 456).toLocal(),
                           .version = 3};
  // The keys k0, k1 and so on clash with no envelope key, so n own keys add exactly n entries. The
  // envelope has five and the aggregate two: 248 own keys make 255 entries, 249 make 256.
  auto many = [](int n) {
    ValueMapBuilder b;
    for (int i = 0; i < n; ++i) b.set("k" + std::to_string(i), i);
    return std::move(b).build();
  };
  auto items = [](int n) {
    ValueList l;
    for (int i = 0; i < n; ++i) l.push_back(Value(i));
    return Value::list(std::move(l));
  };
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const ValueMap fromStore = Value::map({{"commandId", "cmd_1"}, {"hops", Value::list({1, "two"})}}).asMap();

  struct Case {
    std::string name;
    EventPtr event;
  };
  // Where own data repeats envelope keys, three of its four keys are already there, so the seven
  // envelope and aggregate entries grow to eight, not eleven. The integers sit on both sides of
  // the points where CBOR needs a longer encoding, such as 23 and 24, or 255 and 256.
  const std::vector<Case> cases = {
      {"note", std::make_shared<NoteEvent>("w1", "hello", Bytes{}, fixed)},
      {"note with a blob", std::make_shared<NoteEvent>("w1", "ünïcødé ✓ 日本 🙂", Bytes{0, 1, 255}, fixed)},
      {"ping", std::make_shared<PingEvent>("w2", fixed)},
      {"ping with new options", std::make_shared<PingEvent>("w2")},
      {"counter added", std::make_shared<testing::Added>("c1", kMin, fixed)},
      {"counter noted", std::make_shared<testing::Noted>("c1", "", fixed)},
      {"deep", std::make_shared<DeepEvent>(nested(50))},
      {"no own data", std::make_shared<DataEvent>(ValueMap(), fixed)},
      {"own data repeating envelope keys",
       std::make_shared<DataEvent>(
           Value::map({{"extra", 1}, {"version", "from data"}, {"metadata", Value::emptyList()}, {"aggregateId", 7}})
               .asMap(),
           fixed)},
      {"maps empty and nested",
       std::make_shared<DataEvent>(
           Value::map({{"empty", Value::emptyMap()},
                       {"nested", Value::map({{"a", Value::map({{"b", Value::map({{"c", Value()}})}})}})},
                       {"", "empty key"}})
               .asMap(),
           fixed)},
      {"lists", std::make_shared<DataEvent>(Value::map({{"empty", Value::emptyList()},
                                                        {"mixed", Value::list({1, "x", 1.5, false, Value()})},
                                                        {"511", items(511)},
                                                        {"512", items(512)}})
                                                .asMap(),
                                            fixed)},
      {"bytes", std::make_shared<DataEvent>(
                    Value::map({{"none", Bytes{}}, {"some", Bytes{0xde, 0xad, 0xbe, 0xef}}, {"long", Bytes(300, 7)}})
                        .asMap(),
                    fixed)},
      {"dates", std::make_shared<DataEvent>(Value::map({{"utc", DateTime::utc(1969, 12, 31, 23, 59, 59, 999, 1)},
                                                        {"local", DateTime::local(2024, 3, 10, 2, 30)},
                                                        {"far", DateTime::utc(10000, 1, 1)}})
                                                .asMap(),
                                            fixed)},
      {"integers", std::make_shared<DataEvent>(
                       Value::map({{"0", 0},           {"23", 23},        {"24", 24},
                                   {"255", 255},       {"256", 256},      {"65536", 65536},
                                   {"2^32", std::int64_t{1} << 32}, {"-1", -1}, {"-25", -25},
                                   {"min", kMin},      {"max", kMax}})
                           .asMap(),
                       fixed)},
      {"doubles", std::make_shared<DataEvent>(
                      Value::map({{"half", 1.5}, {"single", 3.0e38}, {"double", 0.1},
                                  {"nan", std::numeric_limits<double>::quiet_NaN()},
                                  {"inf", -std::numeric_limits<double>::infinity()}, {"negative zero", -0.0}})
                          .asMap(),
                      fixed)},
      {"non-ASCII text", std::make_shared<DataEvent>(
                             Value::map({{"ключ", "значение"}, {"emoji", "🙂🚀"}, {"nul", std::string("a\0b", 3)}})
                                 .asMap(),
                             fixed)},
      {"248 own keys: 255 entries, a definite map", std::make_shared<DataEvent>(many(248), fixed)},
      {"249 own keys: 256 entries, an indefinite map", std::make_shared<DataEvent>(many(249), fixed)},
      {"metadata read from a stored map",
       std::make_shared<DataEvent>(ValueMap(), EventOptions{.eventId = "evt_m", .metadata = EventMetadata(fromStore)})},
      {"stored metadata changed after",
       std::make_shared<DataEvent>(
           ValueMap(),
           EventOptions{.eventId = "evt_m2", .metadata = EventMetadata(fromStore).set("replyTo", ActorRefPtr(ref))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ValueMap whole = mapFormBuiltWhole(*c.event);
    const Bytes bytes = CborSerializer::serializeEvent(*c.event);
    // The bytes show that the writer matches the codec; the next two checks hold toMap() to the
    // same order and content, so the two forms of an event cannot drift apart.
    EXPECT_EQ(bytes, CborValues::encodeMap(whole));
    EXPECT_EQ(c.event->toMap().keys(), whole.keys());
    EXPECT_EQ(Value(c.event->toMap()), Value(whole));
  }
  // The metadata read from a stored map is that very map, in its order.
  auto named = [&](const std::string& name) {
    // Finds an event by the exact name of its case. An unknown name gives a null pointer, which
    // the two checks below would dereference, so a renamed case must be renamed there too.
    for (const auto& c : cases) {
      if (c.name == name) return c.event;
    }
    return EventPtr();
  };
  EXPECT_TRUE(named("metadata read from a stored map")->persistableMetadata().identical(fromStore));
  // "replyTo" holds a live reference and is left out of the persistable form, which leaves the
  // keys "commandId" and "hops" in their stored order.
  EXPECT_EQ(named("stored metadata changed after")->persistableMetadata().keys(), fromStore.keys());

  // Failures carry what encoding the whole map fails with.
  struct Failing {
    std::string name;
    EventPtr event;
  };
  // The byte FF never occurs in UTF-8, and C3 opens a two-byte sequence that is not completed. One
  // stands in a value and one in a key, since keys and values are written by separate calls.
  const Failing failing[] = {
      {"text that is not UTF-8", std::make_shared<DataEvent>(Value::map({{"bad", "\xff\xfe"}}).asMap(), fixed)},
      {"a key that is not UTF-8", std::make_shared<DataEvent>(Value::map({{"\xc3", 1}}).asMap(), fixed)},
      {"nested too deep", std::make_shared<DeepEvent>(nested(51))},
  };
  for (const auto& f : failing) {
    SCOPED_TRACE(f.name);
    std::string expected;
    // The expected cause is taken from encoding the whole map rather than spelled out, so the test
    // follows the codec's wording. If that encoding succeeds, the failure is recorded and the text
    // stays empty.
    try {
      CborValues::encodeMap(mapFormBuiltWhole(*f.event));
      ADD_FAILURE() << "the whole map encoded";
    } catch (const std::exception& e) {
      expected = errorText(e);
    }
    auto e = expectThrows<EventSerializationException>([&] { CborSerializer::serializeEvent(*f.event); });
    // typeid on a reference to a polymorphic object gives its dynamic type, so the expected
    // message names DataEvent or DeepEvent rather than Event.
    const Event& event = *f.event;
    EXPECT_EQ(e.message(), "Failed to serialize event " + typeNameOf(typeid(event)));
    EXPECT_EQ(e.cause(), expected);
  }
}

TEST_F(CborSerializerTest, MetadataBytes) {
  // A0 is a map of no pairs. In the next line A1 is a map of one pair, 61 a text of one byte, then
  // the letter itself and the integer 1.
  EXPECT_EQ(CborSerializer::serializeMetadata(ValueMap()), Bytes{0xA0});
  EXPECT_EQ(CborSerializer::serializeMetadata(Value::map({{"a", 1}}).asMap()), (Bytes{0xA1, 0x61, 'a', 0x01}));
}

TEST_F(CborSerializerTest, StateDecoding) {
  const Value map = Value::map({{"balance", "100"}, {"n", 3}});
  EXPECT_EQ(CborSerializer::deserializeState(CborValues::encode(map), "WalletState"), map);
  // A state stored as text holding JSON comes back parsed; other text as it is.
  EXPECT_EQ(CborSerializer::deserializeState(CborValues::encode(Value("{\"balance\":\"100\",\"n\":3}")), "S"), map);
  // Failing to parse as JSON is no error for a state; the decoded text is the result.
  EXPECT_EQ(CborSerializer::deserializeState(CborValues::encode(Value("not json")), "S"), Value("not json"));
  EXPECT_EQ(CborSerializer::deserializeState(CborValues::encode(Value::list({1})), "S"), Value::list({1}));

  // FF is CBOR's break code, which means nothing outside an indefinite item. The error therefore
  // comes from decoding the bytes, before any attempt at JSON.
  auto e = expectThrows<StateDeserializationException>(
      [&] { CborSerializer::deserializeState(Bytes{0xFF}, "WalletState"); });
  EXPECT_EQ(e.message(), "Failed to deserialize state of type WalletState");
  EXPECT_TRUE(e.cause().has_value());
}

TEST_F(CborSerializerTest, KeysNestedInKeysFailFastWithTheirFormatError) {
  // 57 bytes: a1 x 28, 60, f6 x 28. Each key is a map whose text form doubles
  // the one below it (268 MB at the top); the decoder refuses it long before
  // that gets costly, so both readers together ask for a few kilobytes. The
  // time this takes is the codec benchmark's.
  Bytes hostile(28, 0xA1);
  // The empty text is the innermost key. The 28 nulls after it are the values of the 28 maps,
  // innermost first.
  hostile.push_back(0x60);
  hostile.insert(hostile.end(), 28, 0xF6);
  ASSERT_EQ(hostile.size(), 57u);
  // Declared outside the counted block, as they are compared after counting has stopped. If a call
  // throws nothing, its message stays empty and the comparison below fails.
  std::optional<std::string> eventCause;
  std::optional<std::string> stateCause;
  std::string eventMessage;
  std::string stateMessage;
  std::size_t allocated = 0;
  {
    // Counts over both calls together, so the limit at the end applies to their sum.
    qm::testing::AllocationCount count;
    try {
      CborSerializer::deserializeEvent(hostile, NoteEvent::kType, *registry);
    } catch (const EventDeserializationException& e) {
      eventMessage = e.message();
      eventCause = e.cause();
    }
    try {
      CborSerializer::deserializeState(hostile, "S");
    } catch (const StateDeserializationException& e) {
      stateMessage = e.message();
      stateCause = e.cause();
    }
    // Stopped before the comparisons, so that what the test framework allocates for them is not
    // counted.
    allocated = count.stop();
  }
  EXPECT_EQ(eventMessage, "Failed to deserialize event of type " + std::string(NoteEvent::kType));
  ASSERT_TRUE(eventCause.has_value());
  // The compared part ends before the text that follows "map key of ", so the test does not fix
  // it.
  EXPECT_EQ(eventCause->rfind("FormatException: Invalid CBOR: map key of ", 0), 0u) << *eventCause;
  EXPECT_EQ(stateMessage, "Failed to deserialize state of type S");
  ASSERT_TRUE(stateCause.has_value());
  EXPECT_EQ(stateCause->rfind("FormatException: Invalid CBOR: map key of ", 0), 0u) << *stateCause;
  // 64 KiB leaves ample room above the few kilobytes expected, yet is far below what building the
  // doubled key texts would take.
  EXPECT_LT(allocated, 64u * 1024u);
}

}  // namespace
}  // namespace qm::runtime
