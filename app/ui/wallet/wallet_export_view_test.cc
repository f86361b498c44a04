/*
 * Drives the export page through a real navigator and window, with an in-memory key store, a
 * scripted authenticator and a fake clipboard standing behind it. The rig pushes the page with a
 * warning that is already answered, so those tests begin at what follows the answer; two tests put
 * up the real warning through exportWarningOn instead. Keys have to be stored before the page is
 * opened, because the page reads them once the warning is accepted. Results that arrive through
 * futures or the event loop are awaited with waitUntil, while direct effects of a click are
 * checked at once.
 */
#include "app/ui/wallet/wallet_export_view.h"

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/services/app_lock_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/navigator.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/model/secure_window.h"
#include "app/ui/widgets/widget_test_support.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace {

using testing::unnamedControls;
using testing::waitUntil;

// Members are initialised in the order they are declared, and some initialisers use earlier
// members: the lock takes the authenticator and the clipboard takes its backend. Keep each of
// those pairs in this order.
struct ExportViewRig {
  ExportViewRig()
      : navigator(AnyRoute(Route<NoResult>{"root", widgetPage([](const PageContext&) { return new QWidget(); }),
                                           nullptr})) {
    window = testing::themedPaneWindow(navigator, QSize(900, 900), &pane);
    QApplication::setActiveWindow(window.get());
    // The test that copies by keyboard sets focus on a label and sends it Ctrl+C, and focus needs
    // an active window. Activation may arrive later than the request, hence the wait. EXPECT is
    // used because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(waitUntil([this] { return window->isActiveWindow(); }));
  }

  // The export page pushed on the pane, the warning answered by `accept`.
  WalletExportView* open(bool accept) {
    // The builder must run inside push: open returns the page pointer that it sets, and callers
    // use that pointer straight away.
    Route<NoResult> route{"export-wallet",
                          [this, accept](const PageContext& context) -> std::unique_ptr<Page> {
                            WalletExportModel::Deps deps;
                            deps.keychain = &store;
                            deps.lock = lock;
                            deps.clipboard = clipboard;
                            deps.showWarning = [this, accept](ExportWarningTexts) {
                              ++warnings;
                              // The future is complete before the model sees it, so no dialog
                              // appears and the navigator's top stays the export page.
                              return makeReadyFuture(accept);
                            };
                            // The close callback runs after this builder has returned, so it keeps
                            // the navigator's address rather than the context reference.
                            Navigator* nav = &context.navigator;
                            deps.close = [nav] { nav->pop(); };
                            deps.formats = formats();
                            auto model = std::make_unique<WalletExportModel>("w1", "Savings", std::move(deps),
                                                                             context.life);
                            page = new WalletExportView(std::move(model), formats());
                            return std::make_unique<WidgetPage>(page);
                          },
                          nullptr};
    // Completes when the route is popped, which is how the tests notice that the page closed
    // itself.
    closed = navigator.push(route);
    return page;
  }

  // The language in use, as the application's locale gives it.
  std::function<l10n::Formats()> formats() const {
    // The closure shares the string instead of copying its text, so assigning to `*language`
    // changes what the next call returns. The page still has to be told through
    // announceLanguageChange before it asks again.
    return [language = language] {
      return l10n::Formats("en", l10n::Locale::parse(*language), *l10n::catalogueNamed(*language));
    };
  }

  std::shared_ptr<std::string> language = std::make_shared<std::string>("en");
  Navigator navigator;
  std::unique_ptr<QWidget> window;
  NavigatorView* pane = nullptr;
  host::InMemorySecureStorage store;
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator =
      std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  std::shared_ptr<app::AppLockService> lock =
      app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  std::shared_ptr<Clipboard> clipboard = std::make_shared<Clipboard>(backend);
  // Becomes null by itself if the view is deleted, so comparing it with an earlier raw pointer
  // shows whether the same view is still alive.
  QPointer<WalletExportView> page;
  Future<std::optional<NoResult>> closed;
  int warnings = 0;
};

// Waits for the write to finish, so a page opened afterwards finds the key. The names used by the
// tests end in "w1", the wallet id that open gives the model. A failed ASSERT leaves only this
// helper; the calling test goes on.
void putExportKey(host::InMemorySecureStorage& store, const std::string& key, const std::string& value) {
  Future<void> written = store.setString(key, host::secretText(value));
  ASSERT_TRUE(waitUntil([&] { return written.isCompleted(); }));
}

TEST(WalletExportViewTest, RevealShowsTheKeyAndHidingTakesItOff) {
  ExportViewRig rig;
  putExportKey(rig.store, "wallet_mnemonic_w1", "legal winner thank year wave sausage");
  putExportKey(rig.store, "wallet_wif_w1", "cWifKeyText");
  WalletExportView* view = rig.open(true);
  ASSERT_TRUE(waitUntil([&] { return view->currentPage() == view->keysPage(); }));
  EXPECT_EQ(rig.warnings, 1);
  EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Export: Savings"));
  ASSERT_EQ(view->segments().size(), 2u);
  EXPECT_EQ(view->segments()[0]->text(), QStringLiteral("Mnemonic"));
  EXPECT_TRUE(view->segments()[0]->isChecked());
  EXPECT_TRUE(view->revealArea()->isVisible());
  EXPECT_TRUE(view->keyText()->text().isEmpty());
  EXPECT_EQ(unnamedControls(view), std::vector<std::string>{});

  QTest::mouseClick(view->revealArea(), Qt::LeftButton);
  // Revealing goes through the device authenticator and so finishes later. The label is read
  // without a further wait, so it has to be filled by the time the model reports the key as
  // revealed.
  ASSERT_TRUE(waitUntil([&] { return view->model().revealed(); }));
  EXPECT_EQ(view->keyText()->text(), QStringLiteral("legal winner thank year wave sausage"));
  EXPECT_EQ(view->keyText()->textFormat(), Qt::PlainText);
  EXPECT_FALSE(view->revealArea()->isVisible());

  QTest::mouseClick(view->copyButton(), Qt::LeftButton);
  ASSERT_EQ(rig.backend->writes.size(), 1u);
  EXPECT_TRUE(rig.backend->writes[0].secret);
  // The keyboard's copy on the shown key goes out as a secret as well, not
  // straight to the desktop's clipboard.
  view->keyText()->setFocus();
  QTest::keyClick(view->keyText(), Qt::Key_C, Qt::ControlModifier);
  // The count includes the button's copy above: that was writes[0], and the keyboard's copy is
  // writes[1].
  ASSERT_EQ(rig.backend->writes.size(), 2u);
  EXPECT_EQ(rig.backend->writes[1].text, "legal winner thank year wave sausage");
  EXPECT_TRUE(rig.backend->writes[1].secret);
  EXPECT_EQ(view->keyText()->contextMenuPolicy(), Qt::CustomContextMenu) << "our menu, not Qt's own words";

  QTest::mouseClick(view->segments()[1], Qt::LeftButton);
  // No wait here: changing the kind has to hide the key within the click itself, before the event
  // loop runs again.
  EXPECT_FALSE(view->model().revealed());
  EXPECT_TRUE(view->keyText()->text().isEmpty()) << "another kind hides the key";
  QTest::mouseClick(view->revealArea(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view->model().revealed(); }));
  EXPECT_EQ(view->keyText()->text(), QStringLiteral("cWifKeyText"));
  QTest::mouseClick(view->hideButton(), Qt::LeftButton);
  EXPECT_TRUE(view->keyText()->text().isEmpty());
  // One prompt for each reveal, the mnemonic and then the WIF key: 2. Copying, changing the kind
  // and hiding ask for nothing.
  EXPECT_EQ(rig.authenticator->promptsShown(), 2u);
}

TEST(WalletExportViewTest, ARefusedWarningClosesThePageWithoutReading) {
  ExportViewRig rig;
  putExportKey(rig.store, "wallet_mnemonic_w1", "legal winner");
  // Taken after the key is stored, so the write is already counted and any later rise would come
  // from the page.
  const std::size_t before = rig.store.operationCount();
  // The count is shared by the whole process, so the test compares with a starting value instead
  // of assuming zero.
  const int held = SecureWindow::count();
  rig.open(false);
  EXPECT_EQ(SecureWindow::count(), held + 1);
  ASSERT_TRUE(waitUntil([&] { return rig.closed.isCompleted(); }));
  EXPECT_EQ(rig.store.operationCount(), before);
  // Waited for separately, since the page may be destroyed some time after its route has
  // completed.
  ASSERT_TRUE(waitUntil([&] { return SecureWindow::count() == held; }));
}

// Nothing is stored, so an accepted warning leads to the page without keys, whose title leaves out
// the wallet's name.
TEST(WalletExportViewTest, NoKeysPageGoesBack) {
  ExportViewRig rig;
  WalletExportView* view = rig.open(true);
  ASSERT_TRUE(waitUntil([&] { return view->currentPage() == view->noKeysPage(); }));
  EXPECT_EQ(view->titleLabel()->text(), QStringLiteral("Export Wallet Keys"));
  EXPECT_EQ(unnamedControls(view), std::vector<std::string>{});
  auto* back = view->findChild<QPushButton*>("exportGoBack");
  ASSERT_NE(back, nullptr);
  back->click();
  ASSERT_TRUE(waitUntil([&] { return rig.closed.isCompleted(); }));
}

TEST(WalletExportViewTest, TheWarningIsNotDismissedByAClickOutside) {
  ExportViewRig rig;
  ExportWarningTexts texts{"Security Warning", "You are about to view", {"one", "two"}, "paper", "Cancel",
                           "I Understand", nullptr};
  Future<bool> answer = exportWarningOn(rig.navigator)(texts);
  OverlayHost* overlay = rig.pane->overlayOf(rig.navigator.top().id());
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(unnamedControls(overlay), std::vector<std::string>{});
  // A point 2 pixels from the overlay's corner lies outside the centred card, so the click lands
  // on the surrounding area.
  QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(overlay, &escape);
  // Gives a dismissal time to come through; without this, the check below could pass merely
  // because the answer had not arrived yet.
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(answer.isCompleted());
  // The lead stays bold and the advice on paper slanted once the card took
  // the window's theme.
  for (QLabel* label : overlay->findChildren<QLabel*>()) {
    if (label->text() == QStringLiteral("You are about to view")) {
      EXPECT_TRUE(label->font().bold());
    }
    if (label->text() == QStringLiteral("paper")) {
      EXPECT_TRUE(label->font().italic());
    }
  }
  overlay->findChild<QPushButton*>("exportWarningContinue")->click();
  ASSERT_TRUE(waitUntil([&] { return answer.isCompleted(); }));
  EXPECT_TRUE(answer.get());
}

TEST(WalletExportViewTest, AnOpenWarningIsWrittenAgainInANewLanguage) {
  ExportViewRig rig;
  // Separate from the rig's own language: no export page is opened here, and the model built below
  // reads this string.
  auto language = std::make_shared<std::string>("en");
  WalletExportModel::Deps deps;
  deps.keychain = &rig.store;
  deps.lock = rig.lock;
  deps.showWarning = exportWarningOn(rig.navigator);
  deps.formats = [language] {
    return l10n::Formats("en", l10n::Locale::parse(*language), *l10n::catalogueNamed(*language));
  };
  Lifetime life;
  WalletExportModel model("w1", "Savings", std::move(deps), life.ref());
  Future<void> warned = model.showWarningDialog();
  OverlayHost* overlay = rig.pane->overlayOf(rig.navigator.top().id());
  ASSERT_NE(overlay, nullptr);
  const testing::LanguageProbe probe(overlay);
  // The probe must be made while English is showing. If it had found no words, the loop below
  // would have nothing to compare and would pass whatever the overlay showed.
  EXPECT_FALSE(probe.englishShown().empty());
  for (const char* next : {"ar", "ja"}) {
    *language = next;
    announceLanguageChange(rig.window.get());
    // The same overlay object must survive, which tells rewriting in place from closing and asking
    // again.
    ASSERT_EQ(rig.pane->overlayOf(rig.navigator.top().id()), overlay) << next << ": the warning stays open";
    for (const std::string& left : probe.leftInEnglish(overlay, *l10n::catalogueNamed(next))) {
      ADD_FAILURE() << next << ": " << left;
    }
    const l10n::AppLocalizations words(*l10n::catalogueNamed(next));
    EXPECT_EQ(overlay->options().accessibleName.toStdString(), words.walletExportWarningTitle()) << next;
    EXPECT_EQ(overlay->findChild<QPushButton*>("exportWarningContinue")->text().toStdString(),
              words.walletExportWarningContinue())
        << next;
  }
  // Two changes of language must not count as an answer; only the button completes the future.
  EXPECT_FALSE(warned.isCompleted());
  overlay->findChild<QPushButton*>("exportWarningContinue")->click();
  ASSERT_TRUE(waitUntil([&] { return warned.isCompleted(); }));
}

TEST(WalletExportViewTest, TheOpenPageIsWrittenAgainInANewLanguageKeepingTheKindChosenAndTheKeyShown) {
  ExportViewRig rig;
  putExportKey(rig.store, "wallet_mnemonic_w1", "legal winner thank year wave sausage");
  putExportKey(rig.store, "wallet_wif_w1", "cWifKeyText");
  WalletExportView* view = rig.open(true);
  ASSERT_TRUE(waitUntil([&] { return view->currentPage() == view->keysPage(); }));
  // The first segment is the one checked at the start, so the second is chosen here: a rebuild
  // that fell back to the default would then show up.
  QTest::mouseClick(view->segments()[1], Qt::LeftButton);
  QTest::mouseClick(view->revealArea(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view->model().revealed(); }));
  // The reveal area is hidden now: its words are checked on the way back.
  const testing::LanguageProbe probe(view);
  EXPECT_FALSE(probe.englishShown().empty());
  for (const char* next : {"ar", "ja"}) {
    *rig.language = next;
    announceLanguageChange(rig.window.get());
    // Lets events posted by the change be handled before the widgets are read.
    QApplication::processEvents();
    ASSERT_EQ(rig.page, view) << next << ": the page stays";
    for (const std::string& left : probe.leftInEnglish(view, *l10n::catalogueNamed(next))) {
      ADD_FAILURE() << next << ": " << left;
    }
    const l10n::AppLocalizations words(*l10n::catalogueNamed(next));
    EXPECT_EQ(view->copyButton()->text().toStdString(), words.walletExportCopy()) << next;
    EXPECT_EQ(view->segments()[0]->text().toStdString(), view->model().segmentLabel(view->model().kinds()[0])) << next;
    // The check above compares the view with its own model and would also hold if both had stayed
    // in English; this one shows that the word did change.
    EXPECT_NE(view->segments()[0]->text(), QStringLiteral("Mnemonic")) << next;
    EXPECT_TRUE(view->segments()[1]->isChecked()) << next << ": the kind chosen stays";
    EXPECT_EQ(view->keyText()->text(), QStringLiteral("cWifKeyText")) << next << ": the key stays shown";
  }
  QTest::mouseClick(view->hideButton(), Qt::LeftButton);
  // The loop ended on "ja", so that is the language expected of the reveal area now that hiding
  // the key has brought it back.
  EXPECT_EQ(view->revealArea()->accessibleName().toStdString(),
            l10n::AppLocalizations(*l10n::catalogueNamed("ja")).walletExportTapToReveal());
  for (const std::string& left : probe.leftInEnglish(view, *l10n::catalogueNamed("ja"))) ADD_FAILURE() << left;
}

}  // namespace
}  // namespace qm::ui
