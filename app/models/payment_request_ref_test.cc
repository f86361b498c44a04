#include "app/models/payment_request_ref.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace qm::app {
namespace {

TEST(PaymentRequestRef, InNoteFindsTheFirstWholeWordMark) {
  struct Case {
    const char* name;
    std::optional<std::string> note;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no note", std::nullopt, std::nullopt},
      {"an empty note", "", std::nullopt},
      {"the mark alone", "ref 7K3M9QXZ", "7K3M9QXZ"},
      {"after a memo", "Lunch · ref 7K3M9QXZ", "7K3M9QXZ"},
      {"any case, returned upper", "REF 7k3m9qxz", "7K3M9QXZ"},
      {"the first of two", "ref AAAAAAAA and ref BBBBBBBB", "AAAAAAAA"},
      {"a letter outside the alphabet", "ref 7K3M9QXI", std::nullopt},
      {"seven characters", "ref 7K3M9QX", std::nullopt},
      {"nine characters", "ref 7K3M9QXZ1", std::nullopt},
      {"inside a word", "xref 7K3M9QXZ", std::nullopt},
      {"an underscore before", "_ref 7K3M9QXZ", std::nullopt},
      {"two blanks", "ref  7K3M9QXZ", std::nullopt},
      {"a later whole mark after a broken one", "ref 7K3M9QXZZ, ref 0123ABCD", "0123ABCD"},
      {"followed by punctuation", "(ref 7K3M9QXZ).", "7K3M9QXZ"},
      {"after a non-ASCII character", "é" "ref 7K3M9QXZ", "7K3M9QXZ"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> note =
        c.note ? std::optional<std::string_view>(*c.note) : std::optional<std::string_view>();
    EXPECT_EQ(PaymentRequestRef::inNote(note), c.expected) << c.name;
  }
}

// The text of `count` code points: "é" (two bytes each) then ASCII.
std::string codePoints(std::size_t accented, std::size_t plain) {
  std::string out;
  for (std::size_t i = 0; i < accented; ++i) out += "\u00E9";
  out += std::string(plain, 'a');
  return out;
}

std::size_t countCodePoints(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(PaymentRequestRef, ParseTrimsUpperCasesAndRefusesOtherTexts) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt},
      {"lower case with blanks", "  7k3m9qxz \t", "7K3M9QXZ"},
      {"canonical", "0123ABCD", "0123ABCD"},
      {"with an I", "7K3M9QXI", std::nullopt},
      {"with an L", "7K3M9QXL", std::nullopt},
      {"with an O", "7K3M9QXO", std::nullopt},
      {"with a U", "7K3M9QXU", std::nullopt},
      {"seven characters", "7K3M9QX", std::nullopt},
      {"nine characters", "7K3M9QXZ1", std::nullopt},
      {"a blank inside", "7K3M 9QX", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> text =
        c.text ? std::optional<std::string_view>(*c.text) : std::optional<std::string_view>();
    EXPECT_EQ(PaymentRequestRef::parse(text), c.expected) << c.name;
  }
}

TEST(PaymentRequestRef, AddToJoinsTheMarkWithinTheLimit) {
  const std::string dot = " \u00B7 ";
  const std::string long300 = codePoints(100, 200);
  const std::string edge = codePoints(5, 258) + "   " + codePoints(0, 35);  // blanks at the cut
  struct Case {
    const char* name;
    std::optional<std::string> note;
    std::string expected;
  };
  const Case cases[] = {
      {"none", std::nullopt, "ref 7K3M9QXZ"},
      {"empty", "", "ref 7K3M9QXZ"},
      {"blanks only", "   ", "ref 7K3M9QXZ"},
      {"a memo, trimmed", "  Lunch  ", "Lunch" + dot + "ref 7K3M9QXZ"},
      {"the same mark already there", " Lunch \u00B7 Ref 7k3m9qxz ", "Lunch \u00B7 Ref 7k3m9qxz"},
      {"another mark there", "Lunch \u00B7 ref 0123ABCD", "Lunch \u00B7 ref 0123ABCD" + dot + "ref 7K3M9QXZ"},
      {"300 code points", long300, codePoints(100, 165) + dot + "ref 7K3M9QXZ"},
      {"cut inside blanks", edge, codePoints(5, 258) + dot + "ref 7K3M9QXZ"},
      {"exactly 265 code points", codePoints(0, 265), codePoints(0, 265) + dot + "ref 7K3M9QXZ"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> note =
        c.note ? std::optional<std::string_view>(*c.note) : std::optional<std::string_view>();
    const std::string out = PaymentRequestRef::addTo(note, "7K3M9QXZ");
    EXPECT_EQ(out, c.expected) << c.name;
    EXPECT_LE(countCodePoints(out), 280u) << c.name;
  }
}

TEST(PaymentRequestRef, DrawGivesEightAlphabetCharacters) {
  std::set<std::string> drawn;
  for (int i = 0; i < 64; ++i) {
    const std::string ref = PaymentRequestRef::draw();
    EXPECT_EQ(PaymentRequestRef::parse(ref), ref);
    drawn.insert(ref);
  }
  // 64 draws out of 32^8 references: a repeat means the source is not random.
  EXPECT_EQ(drawn.size(), 64u);
}

}  // namespace
}  // namespace qm::app
