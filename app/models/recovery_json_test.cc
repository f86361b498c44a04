/*
 * Holds the fast JSON paths to the general codec: jsonEncode and jsonDecode supply the expected
 * result for each row, so no expected bytes are written out here. Three tables cover values that
 * encode, values that are refused, and texts that decode or fail. The helpers turn a thrown error
 * into a string, so that failures can be compared like results.
 */
#include "app/models/recovery_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

// Wraps the integer 1 in exactly `levels` containers: three levels of lists give [[[1]]]. The
// depth cases rely on that count to sit on the limit or one past it.
Value recoveryJsonNested(int levels, bool lists) {
  Value v = 1;
  for (int i = 0; i < levels; ++i) v = lists ? Value::list({v}) : Value::map({{"k", v}});
  return v;
}

// Starts at 0, so the string holds a NUL; appending single characters keeps it, where a C string
// would end there. DEL is added because it lies just outside the escaped range. The space after
// \x7f also ends the hex escape, which would otherwise take in the e of "end".
std::string recoveryJsonControls() {
  std::string s;
  for (int c = 0; c < 0x20; ++c) s += static_cast<char>(c);
  return s + "\x7f end";
}

// Gives the message of the ArgumentError, or an empty string when the write succeeds. Other
// exceptions pass through and fail the test.
std::string recoveryJsonError(const std::function<std::string()>& write) {
  try {
    write();
  } catch (const ArgumentError& e) {
    return e.what();
  }
  return "";
}

TEST(RecoveryJsonTest, WritesTheBytesOfTheGeneralEncoder) {
  struct Case {
    const char* name;
    Value value;
  };
  // Rows with doubles reach jsonEncode through the fallback; the others stay in the direct writer.
  // The control characters serve as key and as value because both go through the same string
  // routine, and the deepest row puts its innermost list at depth kJsonMaxDepth - 1, the last one
  // allowed.
  const Case cases[] = {
      {"null", Value()},
      {"booleans", Value::list({true, false})},
      {"integers", Value::list({0, -1, 42, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max()})},
      {"empty text, list and map", Value::list({"", Value::emptyList(), Value::emptyMap()})},
      {"quotes and backslashes", Value::map({{"a\"b\\c", "say \"hi\" \\ /path/"}})},
      {"every control character and DEL", Value::map({{recoveryJsonControls(), recoveryJsonControls()}})},
      {"non-ASCII", Value::map({{"naïve", "é 中文 \xF0\x9F\x98\x80 \xE2\x80\xA8 \xEF\xBB\xBF"}})},
      {"date-time", Value::map({{"at", DateTime::utc(2024, 2, 29, 23, 59, 58)}})},
      {"doubles go to the general encoder", Value::map({{"x", 0.1}, {"y", 1.0}, {"z", 1e300}})},
      {"key order kept", Value::map({{"v", 1}, {"kind", "recv"}, {"a", "z"}, {"paymentId", "p"}})},
      {"a ledger envelope",
       Value::map({{"v", 1},
                   {"kind", "recv"},
                   {"paymentId", "6f1c2d3e"},
                   {"sats", 1500},
                   {"derivations", Value::list({Value::map({{"derivationPrefix", "cHJl"}, {"derivationSuffix", "c3Vm"}}),
                                                Value::map({{"anchorContext", nullptr}})})},
                   {"from", Value::map({{"identityKey", "02ab"}})},
                   {"description", "Rent\tMärz \"2\"\n"}})},
      {"nesting at the limit", recoveryJsonNested(kJsonMaxDepth, true)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recoveryJsonText(c.value), jsonEncode(c.value)) << c.name;
  }
}

TEST(RecoveryJsonTest, RefusesWhatTheGeneralEncoderRefusesWithItsError) {
  struct Case {
    const char* name;
    Value value;
  };
  // The first row fails only after "a" has been written, so it also shows that partial output does
  // not leak. \xC3 opens a two-byte character that \x28 does not continue, and \xED\xA0\x80 would
  // be the surrogate U+D800.
  const Case cases[] = {
      {"text that is not UTF-8", Value::map({{"a", "ok"}, {"b", std::string("bad \xC3\x28")}})},
      {"a surrogate", Value::list({std::string("\xED\xA0\x80")})},
      {"a key that is not UTF-8", Value::map({{std::string("\xFF"), 1}})},
      {"bytes", Value::map({{"beef", Value::bytes(Bytes{1, 2})}})},
      {"NaN", Value::list({std::nan("")})},
      {"lists too deep", recoveryJsonNested(kJsonMaxDepth + 1, true)},
      {"maps too deep", recoveryJsonNested(kJsonMaxDepth + 1, false)},
  };
  for (const auto& c : cases) {
    std::string expected = recoveryJsonError([&] { return jsonEncode(c.value); });
    // Without this, two writes that both succeed would give two empty strings and compare equal.
    ASSERT_FALSE(expected.empty()) << c.name;
    EXPECT_EQ(recoveryJsonError([&] { return recoveryJsonText(c.value); }), expected) << c.name;
  }
}

// The value, or the error's text and offset.
std::string recoveryJsonOutcome(const std::function<Value()>& read) {
  try {
    // The value is compared through its encoding, which also shows key order and number form. The
    // "value" and "error" prefixes keep a result from matching a failure, and the offset makes the
    // place of the failure part of the comparison.
    return "value " + jsonEncode(read());
  } catch (const FormatError& e) {
    return "error " + std::string(e.what()) + " at " + (e.offset() ? std::to_string(*e.offset()) : "none");
  }
}

TEST(RecoveryJsonTest, ReadsAsTheGeneralDecoderReadsAndFailsWhereItFails) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Mixes texts that the reader finishes with texts it hands over, some of them midway. In the
  // integer limits row the 18-digit numbers fit its own range, while the 19-digit ones send the
  // whole text to jsonDecode although they fit 64 bits.
  const Case cases[] = {
      {"derivations list",
       R"([{"anchorPublicKey":"02ab","anchorContext":null,"senderPublicKey":"03cd","invoiceNumber":"2-x-1"}])"},
      {"blanks everywhere", " \t\r\n[ { \"a\" : [ 1 , -2 , true , false , null ] , \"b\" : { } } , [ ] ] \n"},
      {"repeated key keeps its first place", R"({"a":1,"b":2,"a":3})"},
      {"integer limits", "[-0,0,999999999999999999,-999999999999999999,9223372036854775807,-9223372036854775808]"},
      {"beyond 64 bits", "[9223372036854775808,18446744073709551616,-9223372036854775809]"},
      {"fractions and exponents", "[1.0,0.5,-1e3,1E+2,2e-1]"},
      {"escapes", R"(["a\"b","\\","\/","\u00e9","\ud83d\ude00","\n\t\b\f\r"])"},
      {"non-ASCII", "[\"é\",\"中\"]"},
      {"byte-order mark", "\xEF\xBB\xBF[1]"},
      {"scalar at the top", "\"text\""},
      {"empty text", ""},
      {"only blanks", "  "},
      {"truncated list", "[1,2"},
      {"truncated object", R"({"a":1)"},
      {"trailing comma in list", "[1,]"},
      {"trailing comma in object", R"({"a":1,})"},
      {"missing colon", R"({"a" 1})"},
      {"unquoted key", "{a:1}"},
      {"leading zero", "[01]"},
      {"bare minus", "[-]"},
      {"plus sign", "[+1]"},
      {"misspelt literal", "[tru]"},
      {"literal run on", "[truex]"},
      {"text after the value", "[1] x"},
      {"two values", "[1][2]"},
      {"raw control character in a string", "[\"a\x01b\"]"},
      {"raw tab in a string", "[\"a\tb\"]"},
      {"unterminated string", "[\"abc"},
      {"lone surrogate escape", R"(["\ud800"])"},
      {"bad escape", R"(["\x41"])"},
      {"invalid UTF-8", "[\"\xC3\x28\"]"},
      {"single quotes", "['a']"},
      {"nesting at the limit", std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']')},
      {"nesting too deep", std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']')},
  };
  for (const auto& c : cases) {
    // Both sides run on the same text, so a row needs no word on whether it should decode or fail.
    EXPECT_EQ(recoveryJsonOutcome([&] { return recoveryJsonValue(c.text); }),
              recoveryJsonOutcome([&] { return jsonDecode(c.text); }))
        << c.name;
  }
}

}  // namespace
}  // namespace qm::app
