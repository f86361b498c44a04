#include "app/ui/kit/locale_listener.h"

#include <gtest/gtest.h>

#include <QtCore/QLocale>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

namespace qm::ui {
namespace {

TEST(QtLocaleListenerTest, QtFollowsTheLocaleInUse) {
  std::vector<std::string> device = {"en-GB", "ar-EG"};
  l10n::AppLocale appLocale(nullptr, [&device] { return device; });
  {
    QtLocaleListener listener(appLocale);
    // At once: English, as before any resolution.
    EXPECT_EQ(QLocale().name().toStdString(), "en_US");
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
    // The device's English: completed with its country.
    appLocale.resolveCurrent();
    EXPECT_EQ(QLocale().name().toStdString(), "en_GB");
    struct Case {
      const char* tag;
      QLocale::Language language;
      Qt::LayoutDirection direction;
    };
    const Case cases[] = {
        {"ar", QLocale::Arabic, Qt::RightToLeft},     {"pt-BR", QLocale::Portuguese, Qt::LeftToRight},
        {"ur", QLocale::Urdu, Qt::RightToLeft},       {"ar-XB", QLocale::Arabic, Qt::RightToLeft},
        {"en-XA", QLocale::English, Qt::LeftToRight}, {"th", QLocale::Thai, Qt::LeftToRight},
        {"xh", QLocale::Xhosa, Qt::LeftToRight},
    };
    for (const Case& c : cases) {
      appLocale.resolve({l10n::Locale::parse(c.tag)}, {l10n::Locale::parse(c.tag)});
      EXPECT_EQ(QLocale().language(), c.language) << c.tag;
      EXPECT_EQ(QApplication::layoutDirection(), c.direction) << c.tag;
    }
    appLocale.resolve({l10n::Locale::parse("ar")}, l10n::AppLocale::supported());
    EXPECT_EQ(QLocale().name().toStdString(), "ar_EG");
  }
  // Once the listener is gone, Qt keeps what it was last given.
  appLocale.resolve({l10n::Locale::parse("en")}, l10n::AppLocale::supported());
  EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
  QApplication::setLayoutDirection(Qt::LeftToRight);
  QLocale::setDefault(QLocale::c());
}

// Qt's own texts follow the language: the menu that a text field opens on a
// right click reads in Arabic and in Japanese after each change, back and
// forth, and in Qt's English for a language Qt has no translation for.
TEST(QtLocaleListenerTest, TheToolkitsOwnTextsFollowTheLanguage) {
  l10n::AppLocale appLocale(nullptr, [] { return std::vector<std::string>{"en"}; });
  QtLocaleListener listener(appLocale);
  QLineEdit field;
  field.setText(QStringLiteral("text"));
  // The menu's items without their shortcuts (after a tab).
  auto items = [&field] {
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    std::vector<std::string> texts;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) texts.push_back(action->text().section(QChar('\t'), 0, 0).toStdString());
    }
    return texts;
  };
  struct Case {
    const char* tag;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"ar", {"&تراجع", "أ&عد", "&قصّ", "ا&نسخ", "أل&صق", "احذف", "حدّد الكلّ"}},
      {"ja", {"元に戻す(&U)", "やり直す(&R)", "切り取り(&T)", "コピー(&C)", "貼り付け(&P)", "削除", "すべてを選択"}},
      {"ar", {"&تراجع", "أ&عد", "&قصّ", "ا&نسخ", "أل&صق", "احذف", "حدّد الكلّ"}},
      {"pt-BR", {"&Desfazer", "&Refazer", "Recor&tar", "&Copiar", "C&olar", "Excluir", "Selecionar tudo"}},
      {"th", {"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"}},
      {"zh", {"撤消(&U)", "重做(&R)", "剪切(&T)", "复制(&C)", "粘贴(&P)", "删除", "全选"}},
      {"en", {"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"}},
  };
  for (const Case& c : cases) {
    appLocale.resolve({l10n::Locale::parse(c.tag)}, l10n::AppLocale::supported());
    EXPECT_EQ(items(), c.items) << c.tag;
  }
  struct Named {
    const char* tag;
    const char* catalogue;
  };
  const Named named[] = {{"pt-BR", "qtbase_pt_BR"}, {"zh", "qtbase_zh_CN"}, {"ar-XB", "qtbase_ar"},
                         {"xh", ""},               {"ur", ""},             {"en", ""}};
  for (const Named& n : named) {
    EXPECT_EQ(QtLocaleListener::toolkitCatalogue(l10n::Locale::parse(n.tag)), n.catalogue) << n.tag;
  }
  QApplication::setLayoutDirection(Qt::LeftToRight);
  QLocale::setDefault(QLocale::c());
}

// A change reaches every view of the window and of the dialogs it owns, each
// once; a window of another owner hears nothing.
TEST(AnnounceLanguageChangeTest, ReachesTheWindowItsChildrenAndItsDialogs) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* inner = new QLabel(QStringLiteral("inner"));
  column->addWidget(inner);
  auto* dialog = new QDialog(&window);
  auto* onDialog = new QLabel(QStringLiteral("on the dialog"), dialog);
  QWidget stranger;
  window.show();
  dialog->show();
  stranger.show();
  int innerCalls = 0;
  int dialogCalls = 0;
  int strangerCalls = 0;
  followLanguage(inner, [&] { ++innerCalls; });
  followLanguage(onDialog, [&] { ++dialogCalls; });
  followLanguage(&stranger, [&] { ++strangerCalls; });
  announceLanguageChange(inner);
  EXPECT_EQ(innerCalls, 1);
  EXPECT_EQ(dialogCalls, 1);
  EXPECT_EQ(strangerCalls, 0);
  // A follower goes with its view.
  delete inner;
  announceLanguageChange(&window);
  EXPECT_EQ(dialogCalls, 2);
}

}  // namespace
}  // namespace qm::ui
