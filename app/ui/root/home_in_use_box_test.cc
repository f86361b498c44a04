#include "app/ui/root/home_in_use_box.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"

namespace qm::ui {
namespace {

l10n::Catalogue catalogueOf(const char* locale) { return *l10n::catalogueNamed(locale); }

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
    const std::string option = l10n::ltrIsolate(c.direction == Qt::RightToLeft,
                                                "-\u2060-\u2060documents\u00a0" + t.commandLineFolder());
    const std::string expected = c.reason == host::HomeLockRefused::Reason::linkInPlace
                                     ? t.commandLineHomeLockLink(l10n::filePathArgument(folder), option)
                                     : t.commandLineHomeLockUnsupported(l10n::filePathArgument(folder), option);
    EXPECT_EQ(text, expected) << c.locale;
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

}  // namespace
}  // namespace qm::ui
