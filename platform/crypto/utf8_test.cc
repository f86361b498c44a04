#include "platform/crypto/utf8.h"

#include <gtest/gtest.h>

#include "platform/log/errors.h"

namespace qm::crypto {
namespace {

TEST(Utf8Test, StrictTextGivesItsCodePointsAndEveryBrokenFormIsRefusedAtItsOffset) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::u32string> codePoints;
    std::optional<std::size_t> fault;
  };
  const Case cases[] = {
      {"empty", "", U"", std::nullopt},
      {"ascii", "ab", U"ab", std::nullopt},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00E9\u20AC\U0001F600", std::nullopt},
      {"the highest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF", std::nullopt},
      {"a lone continuation byte", "a\x80", std::nullopt, 1},
      {"a sequence cut short", "ab\xE2\x82", std::nullopt, 2},
      {"an overlong slash", "\xC0\xAF", std::nullopt, 0},
      {"an overlong three-byte form", "\xE0\x80\xAF", std::nullopt, 0},
      {"a surrogate", "x\xED\xA0\x80", std::nullopt, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, 0},
      {"a byte never used", "\xFF", std::nullopt, 0},
      {"a continuation replaced by ASCII", "\xC3(", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8CodePoints(c.text), c.codePoints) << c.name;
    EXPECT_EQ(firstUtf8Fault(c.text), c.fault) << c.name;
    if (c.fault) {
      try {
        requireUtf8(c.text);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const FormatError& e) {
        EXPECT_EQ(e.offset(), c.fault) << c.name;
      }
    } else {
      EXPECT_NO_THROW(requireUtf8(c.text)) << c.name;
    }
  }
}

}  // namespace
}  // namespace qm::crypto
