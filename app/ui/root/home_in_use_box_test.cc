#include "app/ui/root/home_in_use_box.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"

namespace qm::ui {
namespace {

l10n::Catalogue catalogueOf(const char* locale) { return *l10n::catalogueNamed(locale); }

// `text` without its word joiners (U+2060), which only keep a line whole.
std::string withoutJoiners(std::string text) {
  for (std::size_t at = text.find("\u2060"); at != std::string::npos; at = text.find("\u2060", at)) {
    text.erase(at, 3);
  }
  return text;
}

// The dialog of a folder that cannot be locked: the catalogue's sentence for
// the reason as plain text, the folder and the option in it whatever the
// direction, the option never broken across lines, titled with the
// product's name, in the language's direction.
TEST(HomeLockRefusedBoxTest, NamesTheFolderAndTheReasonInTheLanguagesDirection) {
  const std::string folder = "/home/ana/Documents/Quillmoor";
  struct Case {
    const char* locale;
    host::HomeLockRefused::Reason reason;
    Qt::LayoutDirection direction;
  };
  const Case cases[] = {
      {"en", host::HomeLockRefused::Reason::linkInPlace, Qt::LeftToRight},
      {"en", host::HomeLockRefused::Reason::locksNotOffered, Qt::LeftToRight},
      {"ar", host::HomeLockRefused::Reason::linkInPlace, Qt::RightToLeft},
      {"ja", host::HomeLockRefused::Reason::locksNotOffered, Qt::LeftToRight},
  };
  for (const Case& c : cases) {
    const l10n::AppLocalizations t(catalogueOf(c.locale));
    std::unique_ptr<QMessageBox> box(makeHomeLockRefusedBox(catalogueOf(c.locale), c.reason, folder));
    const std::string text = box->text().toStdString();
    // The sentence with its arguments as the dialog writes them.
    const std::string option =
        l10n::ltrIsolate(c.direction == Qt::RightToLeft, "--documents") + "\u00a0" + t.commandLineFolder();
    const std::string expected = c.reason == host::HomeLockRefused::Reason::linkInPlace
                                     ? t.commandLineHomeLockLink(l10n::filePathArgument(folder), option)
                                     : t.commandLineHomeLockUnsupported(l10n::filePathArgument(folder), option);
    EXPECT_EQ(withoutJoiners(text), expected) << c.locale;
    EXPECT_NE(text, t.commandLineHomeInUse()) << c.locale;
    EXPECT_EQ(box->textFormat(), Qt::PlainText) << c.locale;
    EXPECT_EQ(box->windowTitle().toStdString(), t.appTitle()) << c.locale;
    EXPECT_EQ(box->layoutDirection(), c.direction) << c.locale;
    EXPECT_EQ(box->objectName(), QStringLiteral("homeLockRefusedBox")) << c.locale;
    ASSERT_EQ(box->buttons().size(), 1) << c.locale;
    EXPECT_EQ(box->buttons().front()->text().toStdString(), t.commonOk()) << c.locale;
  }
  // The two reasons say different things.
  std::unique_ptr<QMessageBox> link(
      makeHomeLockRefusedBox(catalogueOf("en"), host::HomeLockRefused::Reason::linkInPlace, folder));
  std::unique_ptr<QMessageBox> locks(
      makeHomeLockRefusedBox(catalogueOf("en"), host::HomeLockRefused::Reason::locksNotOffered, folder));
  EXPECT_NE(link->text(), locks->text());
}

// Where the text of `layout` between logical positions `at` and `at + 1`
// is drawn, and on which line.
struct Drawn {
  int line = -1;
  qreal x = 0;
};
Drawn drawnAt(const QTextLayout& layout, int at) {
  const QTextLine line = layout.lineForTextPosition(at + 1);
  return Drawn{line.lineNumber(), line.cursorToX(at + 1)};
}

// The dialog's sentence laid out as its label lays it out, at widths from
// one line down to a narrow dialog: in every language the folder's path
// and the option read left to right, the option's word for the folder is
// read right after it in the sentence's direction (after the option, never
// before it from the right), and the option never leaves its word for
// another line.
TEST(HomeLockRefusedBoxTest, TheFolderAndTheOptionReadInOrderAtEveryWidth) {
  const std::string folder = "/home/ana/Documents/Quillmoor";
  for (const char* locale : {"ar", "ur", "en", "ja"}) {
    const l10n::Catalogue catalogue = catalogueOf(locale);
    const bool rightToLeft = l10n::isRightToLeft(catalogue);
    std::unique_ptr<QMessageBox> box(
        makeHomeLockRefusedBox(catalogue, host::HomeLockRefused::Reason::linkInPlace, folder));
    const QString text = box->text();
    const int dashes = text.indexOf(QLatin1Char('-'));
    const int documents = text.indexOf(QStringLiteral("documents"));
    // The word after the option's no-break space: its start and its end.
    const int folderWord = text.indexOf(QChar(0x00a0), documents) + 1;
    const int wordEnd = text.indexOf(QLatin1Char('>'), documents) > 0 ? text.indexOf(QLatin1Char('>'), documents)
                                                                      : folderWord + 3;
    const int home = text.indexOf(QStringLiteral("home"));
    const int quillmoor = text.indexOf(QStringLiteral("Quillmoor"), home);
    ASSERT_TRUE(dashes >= 0 && documents > dashes && folderWord > documents && home >= 0 && quillmoor > home) << locale;
    for (int width = 1600; width >= 240; width -= 8) {
      QTextDocument document;
      document.setDefaultFont(box->font());
      QTextOption option;
      option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
      option.setWrapMode(QTextOption::WordWrap);
      document.setDefaultTextOption(option);
      document.setPlainText(text);
      document.setTextWidth(width);
      (void)document.size();
      const QTextLayout& layout = *document.firstBlock().layout();
      const std::string at = std::string(locale) + " at " + std::to_string(width) + " px";
      const Drawn dash = drawnAt(layout, dashes), name = drawnAt(layout, documents + 1),
                  after = drawnAt(layout, folderWord), last = drawnAt(layout, wordEnd - 1);
      ASSERT_EQ(dash.line, name.line) << at;
      ASSERT_EQ(name.line, after.line) << at << ": the option without its word";
      ASSERT_EQ(after.line, last.line) << at << ": the word broken";
      EXPECT_LT(dash.x, name.x) << at << ": the option reads backwards";
      if (rightToLeft) {
        EXPECT_LT(after.x, dash.x) << at << ": the word for the folder is read before the option";
      } else {
        EXPECT_GT(after.x, name.x) << at << ": the word for the folder is read before the option";
      }
      const Drawn start = drawnAt(layout, home), end = drawnAt(layout, quillmoor + 1);
      if (start.line == end.line) EXPECT_LT(start.x, end.x) << at << ": the folder's path reads backwards";
    }
  }
}

}  // namespace
}  // namespace qm::ui
