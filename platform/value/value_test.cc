#include "platform/value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include "platform/log/errors.h"

namespace qm {
namespace {

const DateTime kInstant = DateTime::fromMicrosecondsSinceEpoch(1714571107123456, true);

static_assert(!std::is_constructible_v<Value, int*>, "pointers must not become bool");
static_assert(std::is_nothrow_move_constructible_v<Value>);

TEST(ValueTest, KindsAndKindNames) {
  struct Case {
    Value value;
    ValueKind kind;
    std::string_view name;
  };
  const Case cases[] = {
      {Value(), ValueKind::null, "null"},
      {Value(nullptr), ValueKind::null, "null"},
      {Value(static_cast<const char*>(nullptr)), ValueKind::null, "null"},
      {Value(true), ValueKind::boolean, "bool"},
      {Value(0), ValueKind::integer, "int"},
      {Value(std::int64_t{-5}), ValueKind::integer, "int"},
      {Value(std::uint32_t{7}), ValueKind::integer, "int"},
      {Value(0.5), ValueKind::floating, "double"},
      {Value(1.0f), ValueKind::floating, "double"},
      {Value("x"), ValueKind::text, "text"},
      {Value(std::string("x")), ValueKind::text, "text"},
      {Value(std::string_view("x")), ValueKind::text, "text"},
      {Value(Bytes{1, 2}), ValueKind::bytes, "bytes"},
      {Value(kInstant), ValueKind::dateTime, "datetime"},
      {Value::list({1, "a"}), ValueKind::list, "list"},
      {Value::emptyList(), ValueKind::list, "list"},
      {Value::map({{"a", 1}}), ValueKind::map, "map"},
      {Value::emptyMap(), ValueKind::map, "map"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.kind(), c.kind) << c.value;
    EXPECT_EQ(c.value.kindName(), c.name) << c.value;
  }
}

TEST(ValueTest, UnsignedAboveInt64MaxIsRejected) {
  EXPECT_EQ(Value(std::uint64_t{std::numeric_limits<std::int64_t>::max()}).asInt(),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_THROW((void)Value(std::numeric_limits<std::uint64_t>::max()), RangeError);
}

TEST(ValueTest, Equality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Value a;
    Value b;
    bool equal;
  };
  const Case cases[] = {
      {Value(), Value(nullptr), true},
      {Value(1), Value(std::int64_t{1}), true},
      {Value(1), Value(1.0), false},  // int and double stay distinct
      {Value(0.0), Value(-0.0), true},
      {Value(nan), Value(nan), true},  // equality stays reflexive
      {Value(nan), Value(0.0), false},
      {Value(true), Value(1), false},
      {Value("ab"), Value(std::string("ab")), true},
      {Value("ab"), Value(Bytes{'a', 'b'}), false},
      {Value(Bytes{1, 2}), Value(Bytes{1, 2}), true},
      {Value(Bytes{1, 2}), Value::list({1, 2}), false},  // bytes are not a list of numbers
      {Value(kInstant), Value(kInstant.toLocal()), true},  // by instant
      {Value(kInstant), Value(kInstant.add(Duration(1))), false},
      {Value::list({1, 2}), Value::list({1, 2}), true},
      {Value::list({1, 2}), Value::list({2, 1}), false},
      {Value::list({1}), Value::list({1, 1}), false},
      {Value::map({{"a", 1}, {"b", 2}}), Value::map({{"b", 2}, {"a", 1}}), true},  // order-free
      {Value::map({{"a", 1}}), Value::map({{"a", 1}, {"b", 2}}), false},
      {Value::map({{"a", 1}}), Value::map({{"a", 1.0}}), false},
      {Value::map({{"a", Value()}}), Value::emptyMap(), false},  // a null entry is an entry
      {Value::map({{"n", Value::list({Value::map({{"x", Bytes{9}}})})}}),
       Value::map({{"n", Value::list({Value::map({{"x", Bytes{9}}})})}}), true},
      {Value::emptyMap(), Value::emptyList(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(c.b == c.a, c.equal) << c.b << " vs " << c.a;
    if (c.equal) {
      EXPECT_EQ(c.a.hashCode(), c.b.hashCode()) << c.a;
    }
  }
}

TEST(ValueTest, CopiesShareAndIdentityIsConstantTime) {
  Value text("hello");
  Value list = Value::list({1, 2});
  Value map = Value::map({{"a", 1}});
  EXPECT_TRUE(Value(text).identical(text));
  EXPECT_TRUE(Value(list).identical(list));
  EXPECT_TRUE(Value(map).identical(map));
  EXPECT_EQ(&Value(list).asList(), &list.asList());
  EXPECT_FALSE(Value("hello").identical(text));  // equal, made separately
  EXPECT_TRUE(Value(3).identical(Value(3)));
}

// Accessors name the kind they expect; a wrong kind is a TypeError that says
// what was expected and what was found.
TEST(ValueTest, AccessorsThrowTypeErrorsNamingBothKinds) {
  using Access = std::function<void(const Value&)>;
  struct Case {
    const char* what;
    Value value;
    Access access;
    std::string error;  // empty: no error
  };
  const Value map = Value::map({{"walletId", 42},
                                {"name", "main"},
                                {"gap", Value()},
                                {"rate", 0.5},
                                {"count", 3},
                                {"raw", Bytes{1}},
                                {"items", Value::list({1})},
                                {"inner", Value::map({{"x", 1}})},
                                {"at", kInstant},
                                {"flag", false}});
  const Case cases[] = {
      {"asText of int", Value(1), [](const Value& v) { v.asText(); }, "expected text, got int"},
      {"asInt of double", Value(1.0), [](const Value& v) { v.asInt(); }, "expected int, got double"},
      {"asDouble of int", Value(1), [](const Value& v) { v.asDouble(); }, "expected double, got int"},
      {"asNumber of int", Value(1), [](const Value& v) { EXPECT_EQ(v.asNumber(), 1.0); }, ""},
      {"asNumber of text", Value("1"), [](const Value& v) { v.asNumber(); }, "expected number, got text"},
      {"asBool of null", Value(), [](const Value& v) { v.asBool(); }, "expected bool, got null"},
      {"asBytes of list", Value::list({1}), [](const Value& v) { v.asBytes(); }, "expected bytes, got list"},
      {"asList of bytes", Value(Bytes{1}), [](const Value& v) { v.asList(); }, "expected list, got bytes"},
      {"asMap of list", Value::emptyList(), [](const Value& v) { v.asMap(); }, "expected map, got list"},
      {"asDateTime of text", Value("2024-01-01"), [](const Value& v) { v.asDateTime(); },
       "expected datetime, got text"},
      {"size of int", Value(1), [](const Value& v) { v.size(); }, "expected list or map, got int"},
      {"key on a list", Value::emptyList(), [](const Value& v) { v.get("a"); }, "expected map, got list"},
      {"requireText of int", map, [](const Value& v) { v.requireText("walletId"); },
       "expected text for \"walletId\", got int"},
      {"requireText absent", map, [](const Value& v) { v.requireText("missing"); },
       "expected text for \"missing\", got nothing (key absent)"},
      {"requireText of null", map, [](const Value& v) { v.requireText("gap"); },
       "expected text for \"gap\", got null"},
      {"requireInt of double", map, [](const Value& v) { v.requireInt("rate"); },
       "expected int for \"rate\", got double"},
      {"requireNumber of text", map, [](const Value& v) { v.requireNumber("name"); },
       "expected number for \"name\", got text"},
      {"requireMap of list", map, [](const Value& v) { v.requireMap("items"); },
       "expected map for \"items\", got list"},
      {"requireList of map", map, [](const Value& v) { v.requireList("inner"); },
       "expected list for \"inner\", got map"},
      {"requireBytes of text", map, [](const Value& v) { v.requireBytes("name"); },
       "expected bytes for \"name\", got text"},
      {"requireDateTime of int", map, [](const Value& v) { v.requireDateTime("count"); },
       "expected datetime for \"count\", got int"},
      {"requireBool of int", map, [](const Value& v) { v.requireBool("count"); },
       "expected bool for \"count\", got int"},
      {"optionalInt of text", map, [](const Value& v) { v.optionalInt("name"); },
       "expected int for \"name\", got text"},
      {"optionalMap of int", map, [](const Value& v) { v.optionalMap("count"); },
       "expected map for \"count\", got int"},
      {"optionalText on a non-map", Value(1), [](const Value& v) { v.optionalText("a"); },
       "expected map, got int"},
      {"reads of the right kinds", map,
       [](const Value& v) {
         EXPECT_EQ(v.requireInt("walletId"), 42);
         EXPECT_EQ(v.requireText("name"), "main");
         EXPECT_EQ(v.requireDouble("rate"), 0.5);
         EXPECT_EQ(v.requireNumber("count"), 3.0);
         EXPECT_EQ(v.requireBytes("raw"), Bytes{1});
         EXPECT_EQ(v.requireList("items").size(), 1u);
         EXPECT_EQ(v.requireMap("inner").requireInt("x"), 1);
         EXPECT_EQ(v.requireDateTime("at"), kInstant);
         EXPECT_FALSE(v.requireBool("flag"));
       },
       ""},
      {"optional reads: absent and null are none", map,
       [](const Value& v) {
         EXPECT_EQ(v.optionalText("gap"), std::nullopt);
         EXPECT_EQ(v.optionalText("missing"), std::nullopt);
         EXPECT_EQ(v.optionalInt("count"), 3);
         EXPECT_EQ(v.optionalNumber("rate"), 0.5);
         EXPECT_EQ(v.optionalBool("flag"), false);
         EXPECT_EQ(v.optionalDateTime("at"), kInstant);
         EXPECT_EQ(v.optionalList("gap"), nullptr);
         EXPECT_EQ(v.optionalBytes("missing"), nullptr);
         ASSERT_NE(v.optionalMap("inner"), nullptr);
         EXPECT_TRUE(v["missing"].isNull());
         EXPECT_EQ(v["count"], Value(3));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error.empty()) {
      c.access(c.value);
      continue;
    }
    try {
      c.access(c.value);
      ADD_FAILURE() << "no error";
    } catch (const TypeError& e) {
      EXPECT_EQ(e.toString(), c.error);
      EXPECT_STREQ(e.what(), c.error.c_str());
    }
  }
}

TEST(ValueTest, ListIndexOutOfRange) {
  Value list = Value::list({"a"});
  EXPECT_EQ(list.at(0), Value("a"));
  EXPECT_THROW(list.at(1), RangeError);
  EXPECT_THROW(Value(1).at(0), TypeError);
}

TEST(ValueTest, MapsKeepInsertionOrder) {
  Value m = Value::map({{"z", 1}, {"a", 2}, {"z", 3}});  // a later duplicate keeps the first place
  EXPECT_EQ(m.asMap().keys(), (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(m["z"], Value(3));

  Value replaced = m.with("z", 4);
  Value added = m.with("b", 5);
  EXPECT_EQ(replaced.asMap().keys(), (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(added.asMap().keys(), (std::vector<std::string>{"z", "a", "b"}));
  EXPECT_EQ(m["z"], Value(3));  // unchanged
  EXPECT_FALSE(m.containsKey("b"));

  EXPECT_EQ(m.without("z").asMap().keys(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(m.without("nothing").identical(m));
  EXPECT_THROW(Value(1).with("a", 1), TypeError);

  // Small maps are built straight into their representation, larger ones
  // through a builder; both keep the first place of a duplicate, and an
  // empty list gives the empty map.
  EXPECT_EQ(Value::map({}), Value::emptyMap());
  Value large = Value::map({{"k1", 1}, {"k2", 2}, {"k3", 3}, {"k4", 4}, {"k5", 5}, {"k6", 6}, {"k7", 7},
                            {"k8", 8}, {"k9", 9}, {"k10", 10}, {"k11", 11}, {"k12", 12}, {"k13", 13}, {"k1", 0}});
  EXPECT_EQ(large.size(), 13u);
  EXPECT_EQ(large.asMap().begin()->first, "k1");
  EXPECT_EQ(large["k1"], Value(0));
  EXPECT_EQ(large["k13"], Value(13));
}

TEST(ValueTest, BuildersAreEmptyAfterBuildingOrBeingMovedFrom) {
  ValueMapBuilder b;
  b.set("a", 1);
  ValueMapBuilder moved = std::move(b);
  b.set("b", 2);
  EXPECT_EQ(std::move(b).buildValue(), Value::map({{"b", 2}}));
  EXPECT_EQ(std::move(moved).buildValue(), Value::map({{"a", 1}}));
  EXPECT_EQ(moved.size(), 0u);
  EXPECT_EQ(std::move(moved).buildValue(), Value::emptyMap());
}

// Larger maps switch to a hash index; lookups, replacement and removal must
// agree with the order across that switch.
TEST(ValueTest, LargeMapsFindEveryKeyAcrossTheIndexThreshold) {
  for (int n : {1, 12, 13, 40, 300}) {
    SCOPED_TRACE(n);
    ValueMapBuilder b;
    b.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) b.set("key" + std::to_string(i), i);
    b.set("key0", -1);  // replacement keeps the position
    EXPECT_EQ(b.size(), static_cast<std::size_t>(n));
    Value m = std::move(b).buildValue();
    ASSERT_EQ(m.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(m.requireInt("key0"), -1);
    for (int i = 1; i < n; ++i) ASSERT_EQ(m.requireInt("key" + std::to_string(i)), i);
    EXPECT_EQ(m.get("key" + std::to_string(n)), nullptr);
    EXPECT_EQ(m.asMap().begin()->first, "key0");

    ValueMapBuilder shrink(m.asMap());
    for (int i = 0; i < n; i += 2) shrink.remove("key" + std::to_string(i));
    Value odd = std::move(shrink).buildValue();
    std::vector<std::string> keys;
    for (int i = 1; i < n; i += 2) keys.push_back("key" + std::to_string(i));
    EXPECT_EQ(odd.asMap().keys(), keys);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(odd.containsKey("key" + std::to_string(i)), i % 2 == 1) << i;
    }
    EXPECT_EQ(m.size(), static_cast<std::size_t>(n));  // the source is untouched
  }
}

// A builder made from a map that nothing else holds takes its entries over;
// from a shared map it copies, and the other holder sees no change.
TEST(ValueTest, ABuilderTakesOverTheEntriesOfAMapNothingElseHolds) {
  for (int n : {3, 40}) {
    SCOPED_TRACE(n);
    ValueMapBuilder b;
    for (int i = 0; i < n; ++i) b.set("key" + std::to_string(i), i);
    ValueMap sole = std::move(b).build();
    const ValueMap::Entry* storage = sole.begin();
    ValueMapBuilder taking(std::move(sole));
    EXPECT_TRUE(sole.empty());
    ValueMap same = std::move(taking).build();
    EXPECT_EQ(same.begin(), storage);  // the very entries, not a copy
    ValueMapBuilder growing(std::move(same));
    growing.set("key" + std::to_string(n), n);
    growing.set("key0", -1);
    ValueMap grown = std::move(growing).build();
    ASSERT_EQ(grown.size(), static_cast<std::size_t>(n + 1));
    EXPECT_EQ(*grown.find("key0"), Value(-1));
    for (int i = 1; i <= n; ++i) ASSERT_EQ(*grown.find("key" + std::to_string(i)), Value(i));

    ValueMap kept = grown;
    ValueMapBuilder copying(std::move(grown));
    copying.set("key0", -2);
    copying.set("extra", 1);
    ValueMap changed = std::move(copying).build();
    EXPECT_NE(changed.begin(), kept.begin());
    EXPECT_EQ(*kept.find("key0"), Value(-1));
    EXPECT_EQ(kept.find("extra"), nullptr);
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(n + 1));
    EXPECT_EQ(*changed.find("key0"), Value(-2));
    EXPECT_EQ(changed.size(), static_cast<std::size_t>(n + 2));
  }
}

TEST(ValueTest, DebugText) {
  struct Case {
    Value value;
    std::string text;
  };
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(-42), "-42"},
      {Value(1.5), "1.5"},
      {Value(2.0), "2.0"},
      {Value(1e300), "1e+300"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {Value(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {Value("a\"b\\\n\x01"), "\"a\\\"b\\\\\\n\\u0001\""},
      {Value("caf\xc3\xa9"), "\"caf\xc3\xa9\""},
      {Value(Bytes{0x0a, 0xff}), "<bytes 0aff>"},
      {Value(kInstant), "2024-05-01T13:45:07.123456Z"},
      {Value::list({1, "x", Value()}), "[1, \"x\", null]"},
      {Value::map({{"b", 1}, {"a", Value::list({})}}), "{\"b\": 1, \"a\": []}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.toString(), c.text);
  std::ostringstream os;
  os << Value::map({{"k", 1}});
  EXPECT_EQ(os.str(), "{\"k\": 1}");
}

}  // namespace
}  // namespace qm
