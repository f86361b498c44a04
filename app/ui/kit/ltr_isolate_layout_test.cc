// Qt's text layout keeps a fragment isolated left to right (U+2066 ...
// U+2069, as Formats::ltr writes it) whole inside a right-to-left sentence:
// the fragment is one left-to-right run whose characters stand left to
// right in their order, and the sentence around it still reads right to
// left.

#include <gtest/gtest.h>

#include <memory>

#include <QtGui/QFont>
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

}  // namespace
}  // namespace qm::ui
