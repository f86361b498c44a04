#include "app/l10n/graphemes.h"

#include <gtest/gtest.h>

namespace qm::l10n {
namespace {

struct GraphemeCase {
  const char* what;
  std::string_view text;
  std::string_view first;
  std::string_view letter;
};

TEST(Graphemes, FirstCharacterIsWhole) {
  const GraphemeCase cases[] = {
      {"empty", "", "", "?"},
      {"white space only", " \t", " ", "?"},
      {"plain letter", "Alice", "A", "A"},
      {"leading space", "  bob", " ", "b"},
      // U+1F1F3 U+1F1FF: the flag of New Zealand, two regional indicators.
      {"flag", "\xF0\x9F\x87\xB3\xF0\x9F\x87\xBF Kiwi", "\xF0\x9F\x87\xB3\xF0\x9F\x87\xBF",
       "\xF0\x9F\x87\xB3\xF0\x9F\x87\xBF"},
      // e + U+0301 COMBINING ACUTE ACCENT.
      {"combining mark", "e\xCC\x81lodie", "e\xCC\x81", "e\xCC\x81"},
      // U+1F469 U+200D U+1F4BB: woman technologist, joined by ZWJ.
      {"joined emoji", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB dev", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
      // U+1F44B U+1F3FD: waving hand with a skin-tone modifier.
      {"emoji modifier", "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD", "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD",
       "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD"},
      {"arabic", "\xD8\xB3\xD8\xA7\xD8\xB1\xD8\xA9", "\xD8\xB3", "\xD8\xB3"},
      {"invalid utf-8", "\xFF" "abc", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(firstGrapheme(c.text), c.first);
    EXPECT_EQ(avatarLetter(c.text), c.letter);
  }
}

}  // namespace
}  // namespace qm::l10n
