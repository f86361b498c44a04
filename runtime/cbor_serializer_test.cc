#include "runtime/cbor_serializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/async/event_loop.h"
#include "platform/value/cbor.h"
#include "runtime/event_test_support.h"
#include "testing/cpu_time.h"

namespace qm::runtime {
namespace {

using testing::NoteEvent;
using testing::PingEvent;

class CborSerializerTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<EventRegistry> registry = testing::testRegistry();
};

template <class E, class F>
E expectThrows(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no " << typeid(E).name() << " thrown";
  throw std::runtime_error("missing error");
}

TEST_F(CborSerializerTest, EventRoundTripKeepsFieldsAndMapOrder) {
  NoteEvent original("w1", "hello", Bytes{1, 2, 3}, {.metadata = {{"source", Value("test")}}, .version = 2});
  const Bytes bytes = CborSerializer::serializeEvent(original);
  EXPECT_EQ(CborValues::decodeMap(bytes).keys(), original.toMap().keys());

  auto back = std::dynamic_pointer_cast<const NoteEvent>(CborSerializer::deserializeEvent(bytes, NoteEvent::kType, *registry));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->eventId(), original.eventId());
  EXPECT_EQ(back->timestamp(), original.timestamp());
  EXPECT_EQ(back->version(), 2);
  EXPECT_EQ(back->note(), "hello");
  EXPECT_EQ(back->blob(), (Bytes{1, 2, 3}));
  EXPECT_EQ(Value(back->toMap()), Value(original.toMap()));
}

TEST_F(CborSerializerTest, StoredAliasIsAcceptedEitherWay) {
  NoteEvent e("w1", "n");
  const Bytes aliased = CborValues::encodeMap(Value(e.toMap()).with("type", "NoteEvent").asMap());
  EXPECT_NE(CborSerializer::deserializeEvent(aliased, NoteEvent::kType, *registry), nullptr);
  // The journal row may name the alias while the bytes hold the canonical name.
  EXPECT_NE(CborSerializer::deserializeEvent(CborSerializer::serializeEvent(e), "NoteEvent", *registry), nullptr);
}

TEST_F(CborSerializerTest, TypeMismatchHasNoCause) {
  const Bytes ping = CborSerializer::serializeEvent(PingEvent("p"));
  auto e = expectThrows<EventDeserializationException>(
      [&] { CborSerializer::deserializeEvent(ping, NoteEvent::kType, *registry); });
  EXPECT_EQ(e.toString(), "EventDeserializationException: Event type mismatch: expected test.note.added, got test.ping");
  EXPECT_FALSE(e.cause().has_value());

  const Bytes noType = CborValues::encodeMap(Value(PingEvent("p").toMap()).without("type").asMap());
  auto missing = expectThrows<EventDeserializationException>(
      [&] { CborSerializer::deserializeEvent(noType, PingEvent::kType, *registry); });
  EXPECT_EQ(missing.message(), "Event type mismatch: expected test.ping, got null");
}

TEST_F(CborSerializerTest, FailuresAreWrappedWithTheirCause) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string type;
    std::string causePrefix;
  };
  const NoteEvent note("w1", "n");
  const Case cases[] = {
      {"array instead of map", CborValues::encode(Value::list({1, 2})), NoteEvent::kType,
       "Invalid argument(s): Expected CBOR map, got "},
      {"truncated bytes", Bytes{0xA1, 0x61}, NoteEvent::kType, "FormatException: "},
      {"type not registered", CborValues::encodeMap(Value(note.toMap()).with("type", "test.gone").asMap()),
       "test.gone", "Invalid argument(s): Event type test.gone not registered"},
      {"factory fails", CborValues::encodeMap(Value(note.toMap()).without("note").asMap()), NoteEvent::kType,
       "expected text for \"note\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = expectThrows<EventDeserializationException>(
        [&] { CborSerializer::deserializeEvent(c.bytes, c.type, *registry); });
    EXPECT_EQ(e.message(), "Failed to deserialize event of type " + c.type);
    ASSERT_TRUE(e.cause().has_value());
    EXPECT_EQ(e.cause()->rfind(c.causePrefix, 0), 0u) << *e.cause();
  }
}

// A value nested `depth` lists below the top level of the event's map.
Value nested(int depth) {
  Value v;
  for (int i = 0; i < depth; ++i) v = Value::list({v});
  return v;
}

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
  auto e = expectThrows<EventSerializationException>([&] { CborSerializer::serializeEvent(DeepEvent(nested(51))); });
  EXPECT_EQ(e.toString(),
            "EventSerializationException: Failed to serialize event DeepEvent (caused by: Bad state: CBOR "
            "serialization exceeded maximum depth of 50. Possible circular reference.)");

  EXPECT_NO_THROW(CborSerializer::serializeMetadata(Value::map({{"m", nested(50)}}).asMap()));
  auto m = expectThrows<MetadataSerializationException>(
      [&] { CborSerializer::serializeMetadata(Value::map({{"m", nested(51)}}).asMap()); });
  EXPECT_EQ(m.message(), "Failed to serialize metadata");
  EXPECT_EQ(m.toString().rfind("MetadataSerializationException: Failed to serialize metadata (caused by: Bad state:", 0), 0u);
}

TEST_F(CborSerializerTest, MetadataBytes) {
  EXPECT_EQ(CborSerializer::serializeMetadata(ValueMap()), Bytes{0xA0});
  EXPECT_EQ(CborSerializer::serializeMetadata(Value::map({{"a", 1}}).asMap()), (Bytes{0xA1, 0x61, 'a', 0x01}));
}

TEST_F(CborSerializerTest, StateDecoding) {
  const Value map = Value::map({{"balance", "100"}, {"n", 3}});
  EXPECT_EQ(CborSerializer::deserializeState(CborValues::encode(map), "WalletState"), map);
  // A state stored as text holding JSON comes back parsed; other text as it is.
  EXPECT_EQ(CborSerializer::deserializeState(CborValues::encode(Value("{\"balance\":\"100\",\"n\":3}")), "S"), map);
  EXPECT_EQ(CborSerializer::deserializeState(CborValues::encode(Value("not json")), "S"), Value("not json"));
  EXPECT_EQ(CborSerializer::deserializeState(CborValues::encode(Value::list({1})), "S"), Value::list({1}));

  auto e = expectThrows<StateDeserializationException>(
      [&] { CborSerializer::deserializeState(Bytes{0xFF}, "WalletState"); });
  EXPECT_EQ(e.message(), "Failed to deserialize state of type WalletState");
  EXPECT_TRUE(e.cause().has_value());
}

TEST_F(CborSerializerTest, KeysNestedInKeysFailFastWithTheirFormatError) {
  // 57 bytes: a1 x 28, 60, f6 x 28. Each key is a map whose text form doubles
  // the one below it; the decoder refuses it long before that gets costly.
  Bytes hostile(28, 0xA1);
  hostile.push_back(0x60);
  hostile.insert(hostile.end(), 28, 0xF6);
  ASSERT_EQ(hostile.size(), 57u);
  const auto best = qm::testing::fastestCpuTimeOf(20, [&] {
    auto e = expectThrows<EventDeserializationException>(
        [&] { CborSerializer::deserializeEvent(hostile, NoteEvent::kType, *registry); });
    auto s = expectThrows<StateDeserializationException>([&] { CborSerializer::deserializeState(hostile, "S"); });
    EXPECT_EQ(e.message(), "Failed to deserialize event of type " + std::string(NoteEvent::kType));
    ASSERT_TRUE(e.cause().has_value());
    EXPECT_EQ(e.cause()->rfind("FormatException: Invalid CBOR: map key of ", 0), 0u) << *e.cause();
    EXPECT_EQ(s.message(), "Failed to deserialize state of type S");
    ASSERT_TRUE(s.cause().has_value());
    EXPECT_EQ(s.cause()->rfind("FormatException: Invalid CBOR: map key of ", 0), 0u) << *s.cause();
  });
  EXPECT_LT(best, std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace qm::runtime
