/*
 * Tests the create-wallet form, its wiring to the shell's routes and the backup reminder, with
 * real widgets in shown windows. The form tests build the view over a model that has no wallet
 * service, so they go as far as validation. The others push a page or the reminder onto the
 * navigator of `CreatePaneRig` and look at what its view shows. Widgets are found by object name,
 * by C++ type or by text, and steps that finish on the event loop are followed with `waitUntil` or
 * `runFor`. The words are fixed to English, so texts are compared literally.
 */
#include "app/ui/wallet/wallet_create_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/services/app_lock_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/wallet/backup_reminder_dialog.h"
#include "app/ui/wallet/model/wallet_create_model.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "app/ui/widgets/recovery_phrase_reveal.h"
#include "platform/host/preferences.h"
#include "platform/host/secure_storage.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace {

// The reveal has no meta-object of its own: found by its C++ type.
RecoveryPhraseReveal* revealIn(QWidget* root) {
  // `findChildren` goes down the whole tree, so the depth at which the dialog puts the reveal does
  // not matter. Null when there is none.
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (auto* reveal = dynamic_cast<RecoveryPhraseReveal*>(child)) return reveal;
  }
  return nullptr;
}


using testing::unnamedControls;
using testing::waitUntil;

l10n::Formats createViewFormats() {
  return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
}

// A pane over a plain root page, in a shown window.
struct CreatePaneRig {
  // The root page makes the navigator's depth 1 from the start, which is why the tests expect 2
  // with the reminder open and 1 after it.
  CreatePaneRig()
      : navigator(AnyRoute(Route<NoResult>{"root", widgetPage([](const PageContext&) { return new QWidget(); }),
                                           nullptr})) {
    window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new NavigatorView(navigator, window.get());
    layout->addWidget(view);
    window->resize(900, 760);
    window->show();
    QApplication::setActiveWindow(window.get());
    // Keyboard focus needs an active window. `EXPECT_TRUE` and not `ASSERT_TRUE`, because a fatal
    // assertion returns from its function and cannot be used in a constructor.
    EXPECT_TRUE(waitUntil([this] { return window->isActiveWindow(); }));
  }
  // Declared before the window and so destroyed after it: the view in the window refers to the
  // navigator.
  Navigator navigator;
  std::unique_ptr<QWidget> window;
  NavigatorView* view = nullptr;
};

// The model gets its words, the tour and perhaps an import function; the other dependencies stay
// empty, so a test can press Create with a name that is refused but not go on to make a wallet.
// `tour` and `life` are borrowed: declare them before the view, so that they outlive it.
std::unique_ptr<WalletCreateView> createViewWithoutFacade(GuidedTour& tour, Lifetime& life, bool withImport) {
  WalletCreateModel::Deps deps;
  deps.formats = createViewFormats;
  deps.tour = &tour;
  if (withImport) deps.openImportOptions = [](std::function<void()>) {};
  auto model = std::make_unique<WalletCreateModel>(app::WalletKind::agent, std::move(deps), life.ref());
  auto view = std::make_unique<WalletCreateView>(std::move(model), [] { return createViewFormats(); });
  view->resize(720, 900);
  view->show();
  return view;
}

TEST(WalletCreateViewTest, TheFormStartsFromTheInputAndValidatesOnSubmit) {
  GuidedTour tour;
  // Two marks, so that the move from the first to the second can be seen after the press.
  tour.start(TourStage::wallet, {TourMark::createWallet, TourMark::backupButton});
  Lifetime life;
  auto view = createViewWithoutFacade(tour, life, true);
  EXPECT_EQ(view->nameField()->text(), QStringLiteral("My Wallet"));
  EXPECT_TRUE(view->agentSegment()->isChecked());
  EXPECT_FALSE(view->everydaySegment()->isChecked());
  EXPECT_EQ(view->kindHint()->text(), QStringLiteral("For an AI agent on this computer, with spending limits."));
  EXPECT_EQ(view->bannerTitle()->text(), QStringLiteral("Creating on Testnet"));
  ASSERT_NE(view->importButton(), nullptr);
  // Compared with an empty list and not by size, so a failure prints the controls without a name.
  EXPECT_EQ(unnamedControls(view.get()), std::vector<std::string>{});

  QTest::mouseClick(view->everydaySegment(), Qt::LeftButton);
  EXPECT_EQ(view->model().kind(), app::WalletKind::everyday);
  EXPECT_EQ(view->kindHint()->text(), QStringLiteral("Pay and get paid. No limits."));

  // `setText` emits no `textEdited`: the model learns of the three spaces when the create button's
  // handler reads the field.
  view->nameField()->setText(QStringLiteral("   "));
  EXPECT_TRUE(view->nameError()->isHidden()) << "no validation while typing";
  QTest::mouseClick(view->createButton(), Qt::LeftButton);
  EXPECT_FALSE(view->nameError()->isHidden());
  EXPECT_EQ(view->nameError()->text(), QStringLiteral("Please enter a wallet name"));
  EXPECT_EQ(tour.current(), std::optional<TourMark>(TourMark::backupButton)) << "the press passed the mark";
  EXPECT_FALSE(view->showsBusy());
}

TEST(WalletCreateViewTest, NoImportButtonWithoutAnImportSheet) {
  GuidedTour tour;
  Lifetime life;
  auto view = createViewWithoutFacade(tour, life, false);
  EXPECT_EQ(view->importButton(), nullptr);
}

// The import sheet is connected after the create page it offers: the page
// finds it when it opens, and its Import button opens it.
TEST(WalletCreateViewTest, ASheetConnectedAfterThePageStillGetsItsButton) {
  CreatePaneRig rig;
  Services services;
  ShellRoutes routes;
  // A slot that is still empty while `connectCreateWallet` runs. The closure reads it when a route
  // is asked for, and by then it is filled.
  auto sheet = std::make_shared<std::function<void(Navigator&, std::function<void()>)>>();
  connectCreateWallet(routes, WalletSetupParts{services, SnackHandle(), createViewFormats}, [sheet] { return *sheet; });
  int opened = 0;
  *sheet = [&opened](Navigator&, std::function<void()>) { ++opened; };
  ASSERT_TRUE(routes.createWallet);
  Future<std::optional<bool>> closed = rig.navigator.push(routes.createWallet());
  // No meta-object of its own: found by its C++ type.
  WalletCreateView* page = nullptr;
  QWidget* shown = rig.view->currentPage();
  ASSERT_NE(shown, nullptr);
  for (QWidget* child : shown->findChildren<QWidget*>()) {
    if (page == nullptr) page = dynamic_cast<WalletCreateView*>(child);
  }
  // `findChildren` leaves out its root, so the page's own widget is tried too.
  if (page == nullptr) page = dynamic_cast<WalletCreateView*>(shown);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->importButton(), nullptr);
  QTest::mouseClick(page->importButton(), Qt::LeftButton);
  EXPECT_EQ(opened, 1);
  rig.navigator.pop();
}

// Goes through one showing in order: blocked, attempts to dismiss, reveal, copy, confirm. Each
// part starts from the state the one before it left, so they cannot change places.
TEST(WalletCreateViewTest, TheReminderWaitsForTheRevealAndIgnoresClicksOutside) {
  CreatePaneRig rig;
  auto authenticator = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  auto lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  // The text has twelve words, the count expected of the labels below, and its first word is the
  // one copied. The request is passed without a move, because the second showing uses it again.
  BackupReminderRequest request{
      "Savings",
      host::secretText("abandon ability able about above absent absorb abstract absurd abuse access accident"),
      true};
  auto backend = std::make_shared<FakeClipboardBackend>();
  Future<void> closed =
      showBackupReminderOn(rig.navigator, request, lock, createViewFormats, std::make_shared<Clipboard>(backend));
  OverlayHost* overlay = rig.view->overlayOf(rig.navigator.top().id());
  ASSERT_NE(overlay, nullptr);
  auto* confirm = overlay->findChild<QPushButton*>("backupReminderConfirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_FALSE(confirm->isEnabled());
  EXPECT_EQ(overlay->content()->findChild<QWidget*>("backupReminder")->width(), kBackupReminderWidth);
  EXPECT_EQ(unnamedControls(overlay), std::vector<std::string>{});

  QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(overlay, &escape);
  // Nothing is meant to happen, so there is no condition to wait for; 20 ms of the event loop give
  // a wrong close time to show itself.
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(closed.isCompleted());
  EXPECT_EQ(rig.navigator.depth(), 2u);

  auto* reveal = revealIn(overlay);
  ASSERT_NE(reveal, nullptr);
  QTest::mouseClick(reveal->hiddenArea(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return confirm->isEnabled(); }));
  // Comparing the whole list also checks that the user was asked once.
  EXPECT_EQ(authenticator->reasons(), std::vector<std::string>{"Show the recovery phrase"});
  // Every one of the twelve words fits on the card: none is cut off below
  // the panel the hidden area left. The card takes its new size over a few
  // turns of the event loop, however slowly a loaded machine runs them.
  const QList<QLabel*> words = reveal->wordLabels();
  ASSERT_EQ(words.size(), 12);
  QWidget* card = overlay->card();
  // `mapTo` turns the word's corner into coordinates of the card and of the words area, and its
  // rectangle must lie inside both. The visible region is checked as well, since a rectangle can
  // fit and the word still be hidden.
  const auto shownWhole = [&](QLabel* word) {
    return card->rect().contains(QRect(word->mapTo(card, QPoint(0, 0)), word->size())) &&
           reveal->wordsArea()->rect().contains(QRect(word->mapTo(reveal->wordsArea(), QPoint(0, 0)), word->size())) &&
           !word->visibleRegion().isEmpty();
  };
  ASSERT_TRUE(waitUntil([&] { return std::all_of(words.begin(), words.end(), shownWhole); }));
  for (QLabel* word : words) {
    const QRect onCard(word->mapTo(card, QPoint(0, 0)), word->size());
    EXPECT_TRUE(card->rect().contains(onCard)) << word->text().toStdString();
    const QRect inArea(word->mapTo(reveal->wordsArea(), QPoint(0, 0)), word->size());
    EXPECT_TRUE(reveal->wordsArea()->rect().contains(inArea)) << word->text().toStdString();
    EXPECT_FALSE(word->visibleRegion().isEmpty()) << word->text().toStdString();
  }
  // A word copied with the keyboard goes through the clipboard port as a
  // secret.
  words[0]->setFocus();
  QTest::keyClick(words[0], Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(backend->writes.size(), 1u);
  EXPECT_EQ(backend->writes[0].text, "abandon");
  EXPECT_TRUE(backend->writes[0].secret);
  // And the card is no taller than its lines: the warning sits right under
  // the panel, not after a stretch of empty room.
  QLabel* anyone = nullptr;
  for (QLabel* label : overlay->findChildren<QLabel*>()) {
    if (label->text().startsWith(QStringLiteral("\u26a0\ufe0f Anyone"))) anyone = label;
  }
  ASSERT_NE(anyone, nullptr);
  // Both edges are in the card's coordinates, so they can be subtracted. A panel ending at 300 and
  // a warning starting at 312 give 12, which passes; a start at 320 gives 20, which fails.
  const int panelBottom = reveal->mapTo(card, QPoint(0, reveal->height())).y();
  const int warningTop = anyone->mapTo(card, QPoint(0, 0)).y();
  EXPECT_LE(warningTop - panelBottom, 16) << "panel ends at " << panelBottom << ", warning starts at " << warningTop;
  confirm->click();
  ASSERT_TRUE(waitUntil([&] { return closed.isCompleted(); }));
  EXPECT_EQ(rig.navigator.depth(), 1u);

  // A second showing starts unrevealed again.
  Future<void> again = showBackupReminderOn(rig.navigator, request, lock, createViewFormats);
  OverlayHost* second = rig.view->overlayOf(rig.navigator.top().id());
  ASSERT_NE(second, nullptr);
  // `lock` is the one that already let the first reveal through; that does not carry over to a new
  // dialog.
  EXPECT_FALSE(second->findChild<QPushButton*>("backupReminderConfirm")->isEnabled());
  rig.navigator.pop();
}

TEST(WalletCreateViewTest, ARefusedRevealKeepsTheButtonDisabled) {
  CreatePaneRig rig;
  auto authenticator = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  authenticator->setAvailable(false);
  auto lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  BackupReminderRequest request{"Savings", host::secretText("abandon ability able"), false};
  Future<void> closed = showBackupReminderOn(rig.navigator, request, lock, createViewFormats);
  OverlayHost* overlay = rig.view->overlayOf(rig.navigator.top().id());
  auto* reveal = revealIn(overlay);
  QTest::mouseClick(reveal->hiddenArea(), Qt::LeftButton);
  testing::runFor(std::chrono::milliseconds(50));
  auto* confirm = overlay->findChild<QPushButton*>("backupReminderConfirm");
  EXPECT_FALSE(confirm->isEnabled());
  // `click` on a disabled button does nothing in Qt, so the reminder stays open.
  confirm->click();
  testing::runFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(closed.isCompleted());
  rig.navigator.pop();
}

}  // namespace
}  // namespace qm::ui
