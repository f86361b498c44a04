#include "app/models/payment_request_ref.h"

#include <gtest/gtest.h>

#include <optional>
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

}  // namespace
}  // namespace qm::app
