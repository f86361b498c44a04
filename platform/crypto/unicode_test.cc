#include "platform/crypto/unicode.h"

#include <gtest/gtest.h>

#include "platform/log/errors.h"

namespace qm::crypto {
namespace {

TEST(UnicodeTest, Nfkd) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "cafe\xCC\x81"},                 // é splits into e + combining acute
      {"\xEF\xAC\x81", "fi"},                           // the ﬁ ligature (compatibility)
      {"\xE3\x80\x80", " "},                            // ideographic space
      {"\xE2\x84\xAB", "A\xCC\x8A"},                    // Ångström sign
      {"\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"},     // Hangul syllable to jamo
  };
  for (const Case& c : cases) EXPECT_EQ(nfkd(c.input), c.expected) << c.input;
}

TEST(UnicodeTest, InvalidUtf8IsRefusedNotReplaced) {
  for (const char* bad : {"\xC3", "a\xFF" "b", "\xED\xA0\x80", "\xC0\xAF"}) {
    EXPECT_THROW(nfkd(bad), FormatError) << bad;
  }
}

}  // namespace
}  // namespace qm::crypto
