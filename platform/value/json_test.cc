#include "platform/value/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/log/errors.h"

namespace qm {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(JsonWrite, CompactTexts) {
  struct Case {
    Value value;
    const char* json;
  };
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(0), "0"},
      {Value(kMax), "9223372036854775807"},
      {Value(kMin), "-9223372036854775808"},
      {Value(1.0), "1.0"},
      {Value(-0.0), "-0.0"},
      {Value(0.1), "0.1"},
      {Value(1.5e300), "1.5e+300"},
      {Value(9007199254740993.0), "9.007199254740992e+15"},
      {Value(""), "\"\""},
      {Value::emptyList(), "[]"},
      {Value::emptyMap(), "{}"},
      {Value::list({1, "a", Value(), Value::list({})}), "[1,\"a\",null,[]]"},
      {Value::map({{"b", 1}, {"a", Value::map({{"z", 2}, {"y", 3}})}}), "{\"b\":1,\"a\":{\"z\":2,\"y\":3}}"},
      // Date-times as their ISO-8601 text.
      {Value(DateTime::utc(2024, 5, 1, 13, 45, 7, 123)), "\"2024-05-01T13:45:07.123Z\""},
      {Value(DateTime::local(2024, 5, 1, 13, 45, 7, 0, 5)), "\"2024-05-01T13:45:07.000005\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonEncode(c.value), c.json) << c.value;
}

TEST(JsonWrite, Escaping) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a/b", R"("a/b")"},  // the solidus is left alone
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"Grüße 水 𐅑", "\"Grüße 水 𐅑\""},  // non-ASCII as it is
      {"\u2028", "\"\u2028\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonEncode(Value(c.text)), c.json);
    EXPECT_EQ(jsonDecode(c.json), Value(c.text));
  }
  // Keys are escaped the same way.
  EXPECT_EQ(jsonEncode(Value::map({{"a\"\n", 1}})), R"({"a\"\n":1})");
}

// Texts at the edges of UTF-8 are written, or refused, exactly as the JSON
// library's own dump does: well-formed sequences at the limits of each
// length pass as they are, overlong forms, surrogates, code points above
// U+10FFFF, stray continuation bytes and cut sequences are refused.
TEST(JsonWrite, TextsAsTheLibraryWritesThem) {
  const std::string cases[] = {
      "\x7f",         "\xc2\x80",         "\xdf\xbf",         "\xe0\xa0\x80",     "\xed\x9f\xbf",
      "\xee\x80\x80",   "\xef\xbf\xbf",     "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "a\x1f\\\"b",
      "\xc0\x80",     "\xc1\xbf",         "\xe0\x9f\xbf",     "\xed\xa0\x80",     "\xf0\x8f\xbf\xbf",
      "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\x80",           "a\xbf",           "\xe2\x82",
      "\xf0\x9f\x98",   "\xe2\x28\xa1",     "\xc3\x28",         "\xff\xfe",
      // Runs of plain characters between escapes and longer sequences.
      "a run\"of\\plain\ttext ", "caf\xc3\xa9 au lait\x01 and more", "plain, then cut \xe2\x82",
  };
  for (const std::string& text : cases) {
    std::optional<std::string> library;
    try {
      library = nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
    }
    const Value inMap = Value::map({{"k", Value::list({1.5, text})}});
    if (library) {
      EXPECT_EQ(jsonEncode(Value(text)), *library) << Value(text);
      EXPECT_EQ(jsonEncode(inMap), "{\"k\":[1.5," + *library + "]}") << Value(text);
      EXPECT_EQ(jsonEncode(Value::map({{text, 1}})), "{" + *library + ":1}") << Value(text);
    } else {
      EXPECT_THROW(jsonEncode(Value(text)), ArgumentError) << Value(text);
      EXPECT_THROW(jsonEncode(inMap), ArgumentError) << Value(text);
      EXPECT_THROW(jsonEncode(Value::map({{text, 1}})), ArgumentError) << Value(text);
    }
  }
}

TEST(JsonWrite, Refusals) {
  const Value cases[] = {
      Value(Bytes{1, 2}),
      Value::map({{"payload", Value(Bytes{})}}),
      Value(std::numeric_limits<double>::quiet_NaN()),
      Value(INFINITY),
      Value::list({-INFINITY}),
      Value("\xff"),
      Value("a\xc3"),
      Value::map({{"\xc0\xaf", 1}}),
  };
  for (const auto& v : cases) EXPECT_THROW(jsonEncode(v), ArgumentError) << v;
}

TEST(JsonRead, IntegersAndDoublesStayApart) {
  struct Case {
    const char* json;
    Value value;
  };
  const Case cases[] = {
      {"1", Value(1)},
      {"1.0", Value(1.0)},
      {"-0", Value(0)},
      {"-0.0", Value(-0.0)},
      {"1e2", Value(100.0)},
      {"1E-2", Value(0.01)},
      {"9223372036854775807", Value(kMax)},
      {"-9223372036854775808", Value(kMin)},
      // Beyond 64 bits: doubles.
      {"9223372036854775808", Value(9223372036854775808.0)},
      {"18446744073709551615", Value(18446744073709551615.0)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"123456789012345678901234567890", Value(1.2345678901234568e29)},
      {"9007199254740993", Value(std::int64_t{9007199254740993})},  // exact, not via double
  };
  for (const auto& c : cases) {
    Value v = jsonDecode(c.json);
    EXPECT_EQ(v.kind(), c.value.kind()) << c.json;
    EXPECT_EQ(v, c.value) << c.json;
  }
  EXPECT_TRUE(std::signbit(jsonDecode("-0.0").asDouble()));
}

TEST(JsonRead, ValuesAndKeyOrder) {
  Value v = jsonDecode(" {\"z\": 1, \"a\": [true, false, null, \"s\", {}], \"m\": {\"y\": 2, \"b\": 3}}\n");
  EXPECT_EQ(v.asMap().keys(), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(v["m"].asMap().keys(), (std::vector<std::string>{"y", "b"}));
  EXPECT_EQ(v["a"], Value::list({true, false, Value(), "s", Value::emptyMap()}));
  // A repeated key keeps its first place and its last value.
  Value dup = jsonDecode(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(dup.asMap().keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dup["a"], Value(3));
  // Escapes, surrogate pairs included.
  EXPECT_EQ(jsonDecode(R"("\u00fc\ud800\udd51\/\"")"), Value("ü𐅑/\""));
  // A leading byte-order mark is skipped.
  EXPECT_EQ(jsonDecode("\xef\xbb\xbf[1]"), Value::list({1}));
  // A date-time text stays text.
  EXPECT_TRUE(jsonDecode("\"2024-05-01T13:45:07.123Z\"").isText());
}

TEST(JsonRead, RepeatedKeysRefusedOnRequest) {
  struct Case {
    std::string json;
    std::string key;     // the repeat as the error names it
    std::size_t offset;  // its opening quote
  };
  const Case cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"("a")", 13},
      {R"({"a":{"x":1, "y":2 , "x" :3}})", R"("x")", 21},
      {"{\"k\\\"q\":1,\n \"k\\\"q\" : 2}", R"("k\"q")", 12},
      {R"([{"s":"\"a\":"}, {"s":1, "s":2}])", R"("s")", 25},
  };
  for (const auto& c : cases) {
    try {
      jsonDecode(c.json, JsonRepeatedKeys::refuse);
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), "Invalid JSON: repeated key " + c.key) << c.json;
      EXPECT_EQ(e.offset(), c.offset) << c.json;
    }
  }
  // The same key in two objects is no repeat, and the default keeps the last value.
  Value ok = jsonDecode(R"({"a":{"k":1},"b":{"k":2}})", JsonRepeatedKeys::refuse);
  EXPECT_EQ(ok["b"]["k"], Value(2));
  EXPECT_EQ(jsonDecode(R"({"a":1,"a":2})")["a"], Value(2));
}

TEST(JsonRead, ErrorsWithOffsets) {
  struct Case {
    std::string json;
    std::size_t offset;
  };
  const Case cases[] = {
      {"", 0},
      {"   ", 3},
      {"[1,]", 3},
      {"{\"a\":1,}", 7},
      {"{\"a\" 1}", 5},
      {"{a:1}", 1},
      {"[1 2]", 3},
      {"1 x", 2},          // trailing garbage
      {"{} {}", 3},        //
      {"[1]]", 3},         //
      {"nul", 3},
      {"[\"abc", 5},       // unterminated string
      {"\"a\nb\"", 2},     // raw control character
      {"01", 1},           // leading zero
      {"1.", 2},
      {"+1", 0},
      {"NaN", 0},
      {"[1,2", 4},
      {"\"\\x\"", 2},
      {"\"\\ud800\"", 7},  // lone surrogate
      {"\"\xff\"", 1},     // not UTF-8
      {"// c\n1", 0},      // no comments
      {"1\xef\xbb\xbf", 1},  // a byte-order mark only at the start
      {"[\"\x01\"]", 2},
  };
  for (const auto& c : cases) {
    try {
      Value v = jsonDecode(c.json);
      ADD_FAILURE() << "accepted " << c.json << " as " << v;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.offset(), c.offset) << c.json << ": " << e.toString();
      EXPECT_EQ(e.message().rfind("Invalid JSON: ", 0), 0u) << e.message();
      // The message stays printable ASCII whatever the input held.
      for (char ch : e.message()) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << e.message();
    }
  }
}

TEST(JsonRoundTrip, NestingLimit) {
  auto arrays = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_NO_THROW(jsonDecode(arrays(kJsonMaxDepth)));
  try {
    // The object is one level: its array of kJsonMaxDepth levels is one too
    // many, found at its last "[" (brackets inside strings do not count).
    jsonDecode("{\"a\":\"[[[\",\"b\":" + arrays(kJsonMaxDepth) + "}");
    ADD_FAILURE();
  } catch (const FormatError& e) {
    EXPECT_EQ(e.offset(), 15u + kJsonMaxDepth - 1);
  }
  EXPECT_THROW(jsonDecode(std::string(100000, '[')), FormatError);
  // What can be written can be read, and no deeper is written.
  Value v = Value::emptyList();
  for (int i = 1; i < kJsonMaxDepth; ++i) v = Value::list({v});
  EXPECT_EQ(jsonDecode(jsonEncode(v)), v);
  EXPECT_THROW(jsonEncode(Value::map({{"k", v}})), ArgumentError);
}

TEST(JsonRoundTrip, ValuesComeBack) {
  Value v = Value::map({{"int", kMin},
                        {"double", 0.1},
                        {"whole", 2.0},
                        {"text", "Grüße\t\"x\"\u0001"},
                        {"list", Value::list({1, 1.0, Value(), false})},
                        {"map", Value::map({{"z", 1}, {"a", 2}})}});
  std::string text = jsonEncode(v);
  Value back = jsonDecode(text);
  EXPECT_EQ(back, v);
  EXPECT_EQ(back.asMap().keys(), v.asMap().keys());
  EXPECT_TRUE(back["whole"].isDouble());
  EXPECT_TRUE(back["list"].at(0).isInt());
  EXPECT_EQ(jsonEncode(back), text);
}

TEST(JsonHostile, RandomAndTruncatedInput) {
  std::mt19937 rng(7);
  const char pieces[] = "[]{}\":,0123456789.eE+-tfnrul\\ \n\xc3\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 40, ' ');
    for (auto& c : text) c = pieces[rng() % (sizeof pieces - 1)];
    try {
      jsonDecode(text);
    } catch (const FormatError& e) {
      EXPECT_LE(*e.offset(), text.size());
    }
  }
  std::string valid = jsonEncode(Value::map(
      {{"a", Value::list({1, 2.5, "x\ny", Value::map({{"b", Value()}})})}, {"c", "Grüße"}, {"d", true}}));
  for (std::size_t n = 0; n < valid.size(); ++n) {
    EXPECT_THROW(jsonDecode(valid.substr(0, n)), FormatError) << n;
  }
}

TEST(JsonRead, HugeNumbersReadAsNullOnlyWhenAsked) {
  struct Case {
    const char* text;
    const char* asNull;  // jsonEncode of the value read with asNull
  };
  const Case cases[] = {
      {"1e999", "null"},
      {"-1e999", "null"},
      {R"({"id":1e999,"a":[2E+400,3]})", R"({"id":null,"a":[null,3]})"},
      {R"({"s":"1e999"})", R"({"s":"1e999"})"},
      {"1e308", "1e+308"},
      {"[12345678901234567890]", "[1.2345678901234567e+19]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonEncode(jsonDecode(c.text, JsonRepeatedKeys::keepLast, JsonHugeNumbers::asNull)), c.asNull) << c.text;
  }
  // The default stays as it was.
  EXPECT_THROW(jsonDecode("1e999"), FormatError);
  EXPECT_THROW(jsonDecode("1e999", JsonRepeatedKeys::keepLast, JsonHugeNumbers::refuse), FormatError);
  EXPECT_THROW(jsonDecode("[1e999,", JsonRepeatedKeys::keepLast, JsonHugeNumbers::asNull), FormatError);
}

TEST(JsonRead, HugeNumbersReadAsInfinitiesApartFromTheNullsBesideThem) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    // The value at each path, in order: a key or a list position.
    std::vector<std::pair<std::vector<std::string>, Value>> at;
  };
  const Case cases[] = {
      {"1e400", {{{}, Value(inf)}}},
      {"-1e400", {{{}, Value(-inf)}}},
      {R"({"a":null,"b":1e400,"c":null,"d":-2E+999,"e":"null 1e999"})",
       {{{"a"}, Value()}, {{"b"}, Value(inf)}, {{"c"}, Value()}, {{"d"}, Value(-inf)}, {{"e"}, Value("null 1e999")}}},
      {R"([null,[null,1e400],null,1e308])",
       {{{"0"}, Value()}, {{"1", "0"}, Value()}, {{"1", "1"}, Value(inf)}, {{"2"}, Value()}, {{"3"}, Value(1e308)}}},
      {R"({"s":"\"null\"","n":1e999})", {{{"s"}, Value("\"null\"")}, {{"n"}, Value(inf)}}},
  };
  for (const Case& c : cases) {
    const Value read = jsonDecode(c.text, JsonRepeatedKeys::keepLast, JsonHugeNumbers::asInfinity);
    for (const auto& [path, expected] : c.at) {
      const Value* v = &read;
      for (const std::string& step : path) {
        v = v->isList() ? &v->asList().at(std::stoul(step)) : v->get(step);
        ASSERT_NE(v, nullptr) << c.text;
      }
      EXPECT_EQ(*v, expected) << c.text;
    }
  }
  EXPECT_THROW(jsonEncode(jsonDecode("1e999", JsonRepeatedKeys::keepLast, JsonHugeNumbers::asInfinity)), ArgumentError);
  EXPECT_THROW(jsonDecode("[1e999,", JsonRepeatedKeys::keepLast, JsonHugeNumbers::asInfinity), FormatError);
}

}  // namespace
}  // namespace qm
