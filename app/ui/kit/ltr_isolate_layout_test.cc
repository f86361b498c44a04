// Qt's text layout keeps a fragment isolated left to right (U+2066 ...
// U+2069, as Formats::ltr writes it) whole inside a right-to-left sentence:
// the fragment is one left-to-right run whose characters stand left to
// right in their order, and the sentence around it still reads right to
// left.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <QtGui/QFont>
#include <QtGui/QGlyphRun>
#include <QtGui/QTextLayout>

#include "app/l10n/formats.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/testing/directions.h"

namespace qm::ui {
namespace {

TEST(LtrIsolateLayout, AnIsolatedAmountIsOneLeftToRightRunInsideArabic) {
  const std::string amount = "1,234.5678 BSV";
  const std::string before = "\u0623\u0631\u0633\u0644\u062A ";  // "أرسلت "
  const std::string after = " \u0627\u0644\u064A\u0648\u0645";   // " اليوم"
  const QString sentence = fromUtf8(before + l10n::ltrIsolate(true, amount) + after);
  const std::unique_ptr<QTextLayout> layout = testing::rightToLeftLine(sentence, QFont());
  const QTextLine line = layout->lineAt(0);
  ASSERT_TRUE(line.isValid());

  const int start = sentence.indexOf(QChar(0x2066)) + 1;
  const int end = sentence.indexOf(QChar(0x2069));
  ASSERT_EQ(end - start, static_cast<int>(amount.size()));
  // Left to right: each cursor inside the fragment stands right of the one
  // before. (The cursor at the fragment's first edge is a run boundary,
  // which Qt places on the right-to-left side, so the walk starts after it.)
  for (int i = start + 2; i < end; ++i) {
    EXPECT_GT(line.cursorToX(i), line.cursorToX(i - 1)) << "character " << i - start;
  }
  // The Arabic words around it still run right to left: the first word
  // stands right of the amount, the last one left of it.
  EXPECT_GT(line.cursorToX(0), line.cursorToX(end - 1));
  EXPECT_LT(line.cursorToX(sentence.size() - 1), line.cursorToX(start + 1));
}

// Where the characters of `part` stand in `line` (the first occurrence of
// `part` in `text`): the smallest and the largest x of the cursors inside
// it, its edges left out (they are run boundaries).
std::pair<qreal, qreal> spanOf(const QTextLine& line, const QString& text, const QString& part) {
  const int start = text.indexOf(part);
  EXPECT_GE(start, 0) << part.toStdString() << " is not in the text";
  qreal least = 1e9;
  qreal most = -1e9;
  for (int i = start + 1; i < start + part.size(); ++i) {
    least = std::min(least, line.cursorToX(i));
    most = std::max(most, line.cursorToX(i));
  }
  return {least, most};
}

// A file's path with Arabic folder names keeps its folders in their order,
// from left to right, inside an English sentence and inside an Arabic one;
// the bare isolate (without the marks after each "/") would let the two
// Arabic folders trade places, which is why the marks are there.
TEST(LtrIsolateLayout, AFilePathWithArabicFoldersKeepsItsOrder) {
  const std::string documents = "\u0645\u0633\u062a\u0646\u062f\u0627\u062a";  // "مستندات"
  const std::string copies = "\u0646\u0633\u062e\u0020\u0623\u062e\u0631\u0649";  // "نسخ أخرى"
  const std::string path = "/home/me/" + documents + "/" + copies + "/calls.csv";
  struct Case {
    const char* name;
    Qt::LayoutDirection direction;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"in English", Qt::LeftToRight, "Saved 3 calls to ", ""},
      {"in English, at the end of the sentence", Qt::LeftToRight, "Saved to ", "."},
      {"in Arabic", Qt::RightToLeft, "\u062d\u064f\u0641\u0638 \u0641\u064a ", "."},
  };
  for (const Case& c : cases) {
    for (const bool marked : {true, false}) {
      const std::string argument = marked ? l10n::filePathArgument(path) : l10n::ltrIsolate(true, path);
      const QString sentence = fromUtf8(c.before + argument + c.after);
      const std::unique_ptr<QTextLayout> layout = testing::lineIn(c.direction, sentence, QFont());
      const QTextLine line = layout->lineAt(0);
      ASSERT_TRUE(line.isValid()) << c.name;
      const auto [homeLeft, homeRight] = spanOf(line, sentence, QStringLiteral("home"));
      const auto [documentsLeft, documentsRight] = spanOf(line, sentence, fromUtf8(documents));
      const auto [copiesLeft, copiesRight] = spanOf(line, sentence, fromUtf8(copies));
      const auto [fileLeft, fileRight] = spanOf(line, sentence, QStringLiteral("calls.csv"));
      if (marked) {
        EXPECT_LT(homeRight, documentsLeft) << c.name;
        EXPECT_LT(documentsRight, copiesLeft) << c.name << ": the first folder stands left of the second";
        EXPECT_LT(copiesRight, fileLeft) << c.name;
      } else {
        EXPECT_GT(documentsLeft, copiesRight) << c.name << ": without the marks the folders trade places";
      }
    }
  }
}

// An account path written with the language's word between brackets reads
// word first, then its steps, left to right inside an Arabic sentence once
// derivationPathsInText has written it; isolated whole but with the word
// left bare, the steps would jump to the word's other side.
TEST(LtrIsolateLayout, ABracketedArabicWordKeepsItsStepsAfterIt) {
  const std::string word = "\u0627\u0644\u0645\u0633\u0627\u0631";  // "المسار"
  const std::string before = "\u062a\u064f\u0634\u062a\u0642 \u0639\u0646\u062f ";
  for (const bool wordIsolated : {true, false}) {
    const std::string path = wordIsolated ? l10n::derivationPathsInText(true, "<" + word + ">/0/i")
                                          : l10n::ltrIsolate(true, "<" + word + ">/0/i");
    const QString sentence = fromUtf8(before + path);
    const std::unique_ptr<QTextLayout> layout = testing::rightToLeftLine(sentence, QFont());
    const QTextLine line = layout->lineAt(0);
    ASSERT_TRUE(line.isValid());
    const auto [wordLeft, wordRight] = spanOf(line, sentence, fromUtf8(word));
    const qreal zero = line.cursorToX(sentence.indexOf(QChar('0')));
    const qreal i = line.cursorToX(sentence.indexOf(QChar('i')));
    if (wordIsolated) {
      EXPECT_GT(zero, wordRight) << "the first step stands right of the word";
      EXPECT_GT(i, zero) << "and the last one right of it";
    } else {
      EXPECT_LT(zero, wordLeft) << "a bare word carries the steps to its left";
    }
  }
}

// A peer's short name reads "…3QUjW1" inside an Arabic line, the ellipsis
// at the tail's head (its left), whether the line keeps the tail's span or
// shows the text as outside text, without its controls, isolated whole;
// alone or inside a sentence. Written before the tail, even inside its span,
// the ellipsis shows between the word and the tail once the span is gone.
TEST(LtrIsolateLayout, AnIdsTailKeepsItsEllipsisAtItsHead) {
  const std::string word = "\u0627\u0644\u0646\u0638\u064a\u0631 ";  // "النظير "
  const std::string tail = "3QUjW1";
  const std::string before = "\u0645\u0639 ";  // "مع "
  const std::string after = " \u0628\u0639\u062f";  // " بعد"
  struct Case {
    const char* name;
    std::string argument;
    // Whether the ellipsis shows at the tail's head with the span's
    // controls, and without them.
    bool atItsHead;
    bool atItsHeadWithoutControls;
  };
  const Case cases[] = {
      {"as idTailArgument writes it", l10n::idTailArgument(true, tail), true, true},
      {"the ellipsis before the span", "\u2026" + l10n::ltrIsolate(true, tail), false, false},
      {"the ellipsis inside the span", l10n::ltrIsolate(true, "\u2026" + tail), true, false},
  };
  for (const Case& c : cases) {
    const std::string name = word + c.argument;
    struct Shown {
      const char* how;
      QString text;
    };
    const Shown shown[] = {
        {"alone", fromUtf8(name)},
        {"as outside text", outsideText(name)},
        {"in a sentence", fromUtf8(before + l10n::outsideIsolate(name) + after)},
        {"in a sentence shown as outside text", outsideText(before + l10n::outsideIsolate(name) + after)},
    };
    for (const Shown& s : shown) {
      SCOPED_TRACE(std::string(c.name) + ", " + s.how);
      const std::unique_ptr<QTextLayout> layout = testing::rightToLeftLine(s.text, QFont());
      const QTextLine line = layout->lineAt(0);
      ASSERT_TRUE(line.isValid());
      const int at = s.text.indexOf(QChar(0x2026));
      const int from = s.text.indexOf(fromUtf8(tail));
      ASSERT_GE(at, 0);
      ASSERT_GE(from, 0);
      // Where the glyphs stand (a cursor at a run's edge is no place).
      const auto drawn = [&layout](int start, int length) {
        QRectF box;
        for (const QGlyphRun& run : layout->glyphRuns(start, length)) box = box.united(run.boundingRect());
        return box;
      };
      const qreal ellipsis = drawn(at, 1).center().x();
      const QRectF tailBox = drawn(from, static_cast<int>(tail.size()));
      const qreal tailLeft = tailBox.left();
      const qreal tailRight = tailBox.right();
      const bool withoutControls = !s.text.contains(QChar(0x2066));
      if (withoutControls ? c.atItsHeadWithoutControls : c.atItsHead) {
        EXPECT_LT(ellipsis, tailLeft) << "the ellipsis stands left of the tail";
      } else {
        EXPECT_GT(ellipsis, tailRight) << "the ellipsis stands right of the tail, between it and the word";
      }
    }
  }
}

}  // namespace
}  // namespace qm::ui
