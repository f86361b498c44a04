/*
 * Checks the freeze helpers on one shared nested map: conversion to a FrozenMap and back, the null
 * and optional forms, and the exact text of kind errors. Where a helper should hand back its
 * argument, the tests ask for identical() rather than equality, so an equal but rebuilt container
 * would fail.
 */
#include "platform/value/freeze.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/log/errors.h"

namespace qm {
namespace {

// The keys are deliberately out of alphabetical order, so a conversion that sorted them would be
// caught.
const Value kNested = Value::map({{"b", 1},
                                  {"a", Value::map({{"x", Value::list({Value::map({{"y", 2}})})}})},
                                  {"c", Bytes{7}}});

std::vector<std::string> keysOf(const FrozenMap& m) {
  std::vector<std::string> out(m.keys().begin(), m.keys().end());
  return out;
}

TEST(FreezeTest, FreezeMapMakesAPersistentMapInTheMapsOrder) {
  FrozenMap frozen = freezeMap(kNested);
  EXPECT_EQ(keysOf(frozen), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(frozen["b"], Value(1));
  // Nested values are already immutable: shared, not copied.
  EXPECT_TRUE(frozen.find("a")->identical(kNested["a"]));
  EXPECT_TRUE(freezeMap(frozen).identical(frozen));
  EXPECT_TRUE(freezeDeep(frozen).identical(frozen));
  EXPECT_TRUE(freezeDeep(kNested).identical(kNested));
  EXPECT_TRUE(freezeMap(Value::emptyMap()).isEmpty());
}

TEST(FreezeTest, PlainCopiesComeBackEqualAndOrdered) {
  // The order goes from b, a, c to b, a, c, d after put, then to a, c, d after without.
  FrozenMap frozen = freezeMap(kNested).put("d", "new").without("b");
  Value plain = unmodifiableDeepCopy(frozen);
  EXPECT_EQ(plain.asMap().keys(), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(plain, frozenPlainMap(frozen));
  EXPECT_EQ(unmodifiableDeepCopy(freezeMap(kNested)), kNested);
  EXPECT_TRUE(frozenPlainMap(kNested).identical(kNested));
  // A value that is not a map passes through, as this overload makes no kind check.
  EXPECT_TRUE(unmodifiableDeepCopy(Value(5)) == Value(5));
}

TEST(FreezeTest, NullableFormsAndKindChecks) {
  EXPECT_TRUE(frozenPlainMapOrNull(Value()).isNull());
  EXPECT_EQ(frozenPlainMapOrNull(kNested), kNested);
  EXPECT_EQ(frozenPlainMapOrNull(std::optional<Value>()), std::nullopt);
  EXPECT_EQ(frozenPlainMapOrNull(std::optional<Value>(kNested)), kNested);
  EXPECT_TRUE(frozenListOrNull(Value()).isNull());
  EXPECT_EQ(frozenListOrNull(Value::list({1})), Value::list({1}));
  EXPECT_EQ(frozenListOrNull(std::optional<std::vector<int>>({1, 2})), (std::vector<int>{1, 2}));

  // An empty map counts as a map, so both elements pass.
  Value maps = Value::list({Value::map({{"a", 1}}), Value::emptyMap()});
  EXPECT_EQ(frozenMapList(maps), maps);

  struct Case {
    const char* what;
    std::function<void()> call;
    std::string error;
  };
  // The last case puts a valid map first, so index 1 shows that counting starts at zero and that
  // the scan goes past good elements.
  const Case cases[] = {
      {"freezeMap of null", [] { freezeMap(Value()); }, "expected map, got null"},
      {"freezeMap of a list", [] { freezeMap(Value::emptyList()); }, "expected map, got list"},
      {"frozenPlainMap of text", [] { frozenPlainMap(Value("x")); }, "expected map, got text"},
      {"frozenListOrNull of a map", [] { frozenListOrNull(Value::emptyMap()); }, "expected list, got map"},
      {"frozenMapList with an int", [] { frozenMapList(Value::list({Value::emptyMap(), 3})); },
       "expected map at index 1, got int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const TypeError& e) {
      EXPECT_EQ(e.toString(), c.error);
    }
  }
}

}  // namespace
}  // namespace qm
