/*
 * Drives the get-paid dialogs and the wallet choosers as live widgets, checking size, focus, ways
 * of closing, stacking, reading direction and a change of language. Every test opens its dialogs
 * over a fresh `WindowRig`, and the frame tests pass in a `RecordingPage`, whose stored navigator
 * leads to the frame's `ReceiveDialogScope`. Input goes straight to a widget with `sendEvent`;
 * `processEvents` or `waitUntil` must then run before results are read, because layout, closing
 * and completion may come later through the event loop.
 */
#include "app/ui/pay/get_paid_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/model/get_paid_frame.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace get_paid_dialog_test {

using testing::waitUntil;

// Both events go to the widget that had focus before the press, so the release of a Tab still
// reaches the old widget; the next call looks the focus up again. Without a focused widget the
// assertion fails and leaves this helper, but the calling test runs on.
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QKeyEvent down(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(target, &up);
}

// `at` is in `target`'s own coordinates. The events are delivered to `target` itself with no
// search for a child under the point, so the caller has to pick the widget that should react.
void clickAt(QWidget* target, QPoint at) {
  const QPointF local(at);
  const QPointF global(target->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  // The button state is the one after the event: the press lists the left button as held, the
  // release lists none.
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// A window with a button of its own under the dialogs.
struct WindowRig {
  // Leaves the focus on `outside`, so a test sees focus really move into a dialog and would notice
  // it coming back. The window must be active first, as `QApplication::focusWidget` reports a
  // widget of the active window. The check is an EXPECT because a fatal assertion can't be used in
  // a constructor.
  explicit WindowRig(QSize size) {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    outside = new QPushButton(window.get());
    outside->setAccessibleName("outside");
    layout->addWidget(outside);
    window->resize(size);
    window->show();
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(waitUntil([this] { return window->isActiveWindow(); }));
    outside->setFocus();
  }
  std::unique_ptr<QWidget> window;
  // Owned by `window` as its child, so it is valid just as long as the window is.
  QPushButton* outside = nullptr;
};

// A recording first page: two buttons, and the scope it was given.
struct RecordingPage {
  // The factory captures `this`: the record must stay where it is and outlive the factory's use. A
  // second build would overwrite the pointers to the first page's widgets.
  PageFactory factory() {
    return widgetPage([this](const PageContext& context) {
      // Kept so that a test can call the scope from outside the page. `GetPaidFrame` owns its
      // navigator, so use this only while the dialog is open.
      navigator = &context.navigator;
      auto* page = new QWidget();
      auto* layout = new QVBoxLayout(page);
      first = new QPushButton("first", page);
      first->setAccessibleName("first");
      second = new QPushButton("second", page);
      second->setAccessibleName("second");
      layout->addWidget(first);
      layout->addWidget(second);
      ++built;
      return page;
    });
  }
  Navigator* navigator = nullptr;
  QPushButton* first = nullptr;
  QPushButton* second = nullptr;
  // Counts the factory's runs, which shows up a page built twice.
  int built = 0;
};

// Looks at the window's direct children only. Hidden overlays are passed over, since a closed one
// may stay a child until it is deleted.
std::vector<OverlayHost*> dialogsOver(QWidget* window) {
  std::vector<OverlayHost*> found;
  for (QObject* child : window->children()) {
    if (auto* host = dynamic_cast<OverlayHost*>(child); host != nullptr && !host->isHidden()) found.push_back(host);
  }
  return found;
}

TEST(GetPaidDialog, CardSizeFollowsTheWindow) {
  struct Case {
    const char* name;
    QSize window;
    QSize card;
  };
  // The height is 85 % of the window's, up to 820: 600 gives 510, 800 gives 680, and 1,200 would
  // give 1,020 and is held at 820. The 300 wide window has no room for 440, and the card comes
  // down to its least width, 280.
  const Case cases[] = {
      {"600 high", {1200, 600}, {440, 510}},
      {"1,200 high", {1200, 1200}, {440, 820}},
      {"narrow", {300, 800}, {280, 680}},
  };
  for (const Case& c : cases) {
    WindowRig rig(c.window);
    RecordingPage page;
    OverlayHost* host = nullptr;
    bool closed = false;
    Future<void> shown = showGetPaidFrame(rig.window.get(), "Get paid", "Close", page.factory(),
                                          [&host](OverlayHost* h) { host = h; });
    // Takes the completion through a callback, where the other tests poll `isCompleted`.
    shown.onComplete([&closed](const Future<void>&) { closed = true; });
    // No events have run yet, so this also requires the overlay to be handed over before
    // `showGetPaidFrame` returns.
    ASSERT_NE(host, nullptr) << c.name;
    // Lets pending layout and resize events through before the card is measured.
    QApplication::processEvents();
    EXPECT_EQ(host->card()->size(), c.card) << c.name;
    EXPECT_EQ(page.built, 1) << c.name;
    ASSERT_NE(page.navigator, nullptr);
    EXPECT_NE(ReceiveDialogScope::maybeOf(*page.navigator), nullptr) << c.name;
    EXPECT_TRUE(closeTopDialog(rig.window.get())) << c.name;
    QApplication::processEvents();
    EXPECT_TRUE(dialogsOver(rig.window.get()).empty()) << c.name;
    EXPECT_TRUE(waitUntil([&closed] { return closed; })) << c.name;
    EXPECT_TRUE(closed) << c.name;
  }
}

TEST(GetPaidDialog, FocusStaysInsideAndEscapeTheShadingAndTheCrossCloseIt) {
  enum class Closer { escape, shading, cross, scope };
  for (Closer closer : {Closer::escape, Closer::shading, Closer::cross, Closer::scope}) {
    WindowRig rig(QSize(1200, 800));
    RecordingPage page;
    OverlayHost* host = nullptr;
    Future<void> shown = showGetPaidFrame(rig.window.get(), "Get paid into Daily", "Close", page.factory(),
                                          [&host](OverlayHost* h) { host = h; });
    ASSERT_NE(host, nullptr);
    // Focus may enter the card a little later than the dialog appears. Until it does, the keys
    // below would go to the window's button.
    ASSERT_TRUE(waitUntil([&] { return host->card()->isAncestorOf(QApplication::focusWidget()); }));
    ASSERT_TRUE(host->card()->isAncestorOf(QApplication::focusWidget()));
    // Tab goes round inside the card, never to the window's button.
    for (int i = 0; i < 8; ++i) {
      // The page has two buttons and the header one, so eight steps are enough to run past the end
      // of the tab order, where focus would escape if it were not held.
      pressKey(Qt::Key_Tab);
      EXPECT_NE(QApplication::focusWidget(), rig.outside) << "tab " << i;
      EXPECT_TRUE(host->card()->isAncestorOf(QApplication::focusWidget())) << "tab " << i;
    }
    EXPECT_TRUE(testing::unnamedControls(host).empty());
    auto* frame = dynamic_cast<GetPaidFrame*>(host->content());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->closeButton()->toolTip(), "Close");
    switch (closer) {
      case Closer::escape:
        pressKey(Qt::Key_Escape);
        break;
      case Closer::shading:
        // The card is 440 by 680 in this 1200 by 800 window, so a point 5 pixels from the corner
        // lies on the shading. The click goes to the overlay itself, not to the card.
        clickAt(host, QPoint(5, 5));
        break;
      case Closer::cross:
        frame->closeButton()->click();
        break;
      case Closer::scope:
        ReceiveDialogScope::maybeOf(*page.navigator)->close();
        break;
    }
    QApplication::processEvents();
    EXPECT_TRUE(waitUntil([&shown] { return shown.isCompleted(); })) << static_cast<int>(closer);
    EXPECT_TRUE(shown.isCompleted()) << static_cast<int>(closer);
    EXPECT_TRUE(dialogsOver(rig.window.get()).empty()) << static_cast<int>(closer);
  }
}

TEST(GetPaidDialog, TheScopeClosesTheDialogOpenedAboveTheFrameOnly) {
  WindowRig rig(QSize(1200, 800));
  RecordingPage below;
  RecordingPage above;
  Future<void> frame = showGetPaidFrame(rig.window.get(), "Get paid", "Close", below.factory());
  Future<void> address = showGetPaidFrame(rig.window.get(), "Address", "Close", above.factory());
  ASSERT_EQ(dialogsOver(rig.window.get()).size(), 2u);
  // The scope comes from the lower page, yet the address dialog must close: what counts is which
  // dialog is on top, not which page asks.
  ReceiveDialogScope::maybeOf(*below.navigator)->close();
  QApplication::processEvents();
  EXPECT_TRUE(waitUntil([&address] { return address.isCompleted(); }));
  EXPECT_TRUE(address.isCompleted());
  EXPECT_FALSE(frame.isCompleted());
  ASSERT_EQ(dialogsOver(rig.window.get()).size(), 1u);
  // The same call again, now with nothing above the frame, closes the frame itself.
  ReceiveDialogScope::maybeOf(*below.navigator)->close();
  EXPECT_TRUE(waitUntil([&frame] { return frame.isCompleted(); }));
  EXPECT_TRUE(frame.isCompleted());
}

TEST(WalletChooser, ChosenByKeyboardFromTheCheckedRow) {
  WindowRig rig(QSize(1200, 800));
  RecordingPage page;
  OverlayHost* dialog = nullptr;
  Future<void> shown = showGetPaidFrame(rig.window.get(), "Get paid", "Close", page.factory(),
                                        [&dialog](OverlayHost* h) { dialog = h; });
  ASSERT_NE(dialog, nullptr);
  QApplication::processEvents();
  // The checked row is the middle one, so focus starting there can't be mistaken for focus on the
  // first row, and Tab still has a row to move to. The second name holds a right-to-left override
  // character.
  std::vector<WalletChooserRow> rows = {
      {"w1", "Daily", "Active wallet", false},
      {"w2", "Savings \u202Eevil", "1,000 sats", true},
      {"w3", "Travel", "0 sats", false},
  };
  std::vector<std::string> picked;
  // A `QPointer` turns null if the chooser is deleted on closing, so the later check can accept
  // either a deleted or a hidden sheet.
  QPointer<OverlayHost> sheet = showWalletChooser(dialog->content(), "Get paid into", rows,
                                         [&picked](const WalletChooserRow& row) { picked.push_back(row.walletId); });
  QApplication::processEvents();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->options().placement, OverlayOptions::Placement::Bottom);
  EXPECT_TRUE(testing::unnamedControls(sheet).empty());
  // Focus starts on the wallet the code names; Tab moves to the next row.
  auto* checked = sheet->findChild<QPushButton*>("wallet-choice-w2");
  ASSERT_NE(checked, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), checked);
  EXPECT_TRUE(checked->isChecked());
  pressKey(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "wallet-choice-w3");
  // A push button clicks when Space is released, so the pick needs both events that `pressKey`
  // sends.
  pressKey(Qt::Key_Space);
  QApplication::processEvents();
  EXPECT_EQ(picked, std::vector<std::string>{"w3"});
  EXPECT_TRUE(!sheet || sheet->isHidden());
  // Escape on a second chooser picks nothing; the dialog stays.
  QPointer<OverlayHost> again = showWalletChooser(dialog->content(), "Get paid into", rows,
                                         [&picked](const WalletChooserRow& row) { picked.push_back(row.walletId); });
  QApplication::processEvents();
  // The Escape must be used up by the sheet: the count of picks stays at one from the first
  // chooser, and the dialog below stays open.
  pressKey(Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(!again || again->isHidden());
  EXPECT_EQ(picked.size(), 1u);
  EXPECT_FALSE(shown.isCompleted());
  EXPECT_EQ(dialogsOver(rig.window.get()).size(), 1u);
  closeTopDialog(rig.window.get());
  EXPECT_TRUE(waitUntil([&shown] { return shown.isCompleted(); }));
}

// The middle of the columns where `button` draws anything but its
// background inside its padding (a theme may frame it), as a share of its
// width.
double inkCentre(QPushButton* button) {
  const QImage image = button->grab().toImage();
  constexpr int kInside = 4;
  // One pixel stands for the whole background, so the measure needs a button filled with a single
  // plain colour.
  const QRgb background = image.pixel(kInside, kInside);
  // Starting values for "no ink yet": `last` stays at -1 when every pixel matches, and the
  // function then returns -1, which callers must check for.
  int first = image.width();
  int last = -1;
  for (int x = kInside; x < image.width() - kInside; ++x) {
    for (int y = kInside; y < image.height() - kInside; ++y) {
      if (image.pixel(x, y) != background) {
        first = std::min(first, x);
        // Columns are visited from left to right, so the latest inked one is the rightmost; one
        // differing pixel settles a column.
        last = x;
        break;
      }
    }
  }
  if (last < 0) return -1;
  // Ink from column 10 to 50 of a 400 wide image gives 30 / 400 = 0.075, near the left end; 350 to
  // 390 gives 0.925. As a share, the result doesn't depend on the screen's pixel ratio.
  return (first + last) / 2.0 / image.width();
}

TEST(WalletChooser, ARowsTextStandsAtTheStartOfTheReadingDirection) {
  WindowRig rig(QSize(1200, 800));
  // The focus goes to the chosen row (its frame would be ink at both ends):
  // the other one is measured.
  const std::vector<WalletChooserRow> rows = {{"w1", "Daily", "2,500 sats", false},
                                              {"w2", "Savings", "1,000 sats", true}};
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft, Qt::LeftToRight}) {
    // Set on every pass, because the pass before ended with the direction turned round.
    rig.window->setLayoutDirection(direction);
    QPointer<OverlayHost> sheet = showWalletChooser(rig.window.get(), "Get paid into", rows, nullptr);
    QApplication::processEvents();
    ASSERT_NE(sheet, nullptr);
    auto* row = sheet->findChild<QPushButton*>("wallet-choice-w1");
    ASSERT_NE(row, nullptr);
    const double centre = inkCentre(row);
    ASSERT_GE(centre, 0) << "the row draws its text";
    // The chosen row's mark stands before its text, at the same side.
    auto* chosen = sheet->findChild<QPushButton*>("wallet-choice-w2");
    ASSERT_NE(chosen, nullptr);
    auto* mark = chosen->findChild<QLabel*>("wallet-choice-mark");
    ASSERT_NE(mark, nullptr);
    const bool markAtRight = mark->geometry().center().x() > chosen->width() / 2;
    if (direction == Qt::RightToLeft) {
      EXPECT_GT(centre, 0.75) << "at the right";
      EXPECT_TRUE(markAtRight);
    } else {
      EXPECT_LT(centre, 0.25) << "at the left";
      EXPECT_FALSE(markAtRight);
    }
    // And again when the direction changes while it is open.
    rig.window->setLayoutDirection(direction == Qt::RightToLeft ? Qt::LeftToRight : Qt::RightToLeft);
    QApplication::processEvents();
    // Measures the same button as before, so the open chooser has to turn its rows in place rather
    // than build new ones.
    const double turned = inkCentre(row);
    if (direction == Qt::RightToLeft) {
      EXPECT_LT(turned, 0.25) << "turned to the left";
    } else {
      EXPECT_GT(turned, 0.75) << "turned to the right";
    }
    // Deleted at once, so the next pass starts with no earlier chooser over the window.
    delete sheet.data();
  }
}

TEST(WalletChooser, AnOpenChooserIsWrittenAgainInANewLanguageKeepingItsChoice) {
  WindowRig rig(QSize(1200, 800));
  // Shared with the writer below, which the chooser keeps: changing this string changes what the
  // next call writes.
  auto language = std::make_shared<std::string>("en");
  std::vector<app::WalletInfo> wallets(2);
  wallets[0].walletId = "w1";
  wallets[0].name = "Daily";
  wallets[0].availableSats = BigInt(2500);
  wallets[1].walletId = "w2";
  wallets[1].name = "Savings";
  wallets[1].availableSats = BigInt(150'000'000);
  // As the get-paid pages write it: the title and the rows in the language
  // now in use.
  // And the line that names a listed wallet left out, none of whose keys is
  // here.
  WalletChooserWriter write = [language, wallets] {
    // Built anew on each call from the language of that moment; formats made once outside would
    // keep writing English.
    const l10n::Formats now("en", l10n::Locale::parse(*language), *l10n::catalogueNamed(*language));
    // When there is no text about left-out wallets the line becomes empty, which the chooser takes
    // as no line at all.
    return WalletChooserTexts{QString::fromStdString(l10n::AppLocalizations(now.words()).myCodeGetPaidInto()),
                              walletChoices(wallets, "w2", "w1", now),
                              QString::fromStdString(leftOutNoKeysText(now.words(), {"Second"}).value_or(""))};
  };
  const WalletChooserTexts english = write();
  QPointer<OverlayHost> sheet =
      showWalletChooser(rig.window.get(), english.title, english.rows, nullptr, write, english.leftOut);
  QApplication::processEvents();
  ASSERT_NE(sheet, nullptr);
  auto* leftOut = sheet->findChild<QLabel*>("walletChooserLeftOut");
  ASSERT_NE(leftOut, nullptr);
  EXPECT_TRUE(leftOut->isVisible());
  EXPECT_EQ(withoutBidiControls(leftOut->text()).toStdString(),
            "Not offered here, as none of their keys is on this device: Second.");
  const testing::LanguageProbe probe(sheet);
  // The probe must be taken while English is showing. If it had found nothing, the comparisons in
  // the loop would pass without testing anything.
  EXPECT_FALSE(probe.englishShown().empty());
  for (const char* next : {"ar", "ja"}) {
    *language = next;
    // The language string is set before the announcement, since the writer reads it when the
    // chooser asks for its texts again.
    announceLanguageChange(rig.window.get());
    QApplication::processEvents();
    ASSERT_NE(sheet, nullptr) << next << ": the chooser stays open";
    for (const std::string& left : probe.leftInEnglish(sheet, *l10n::catalogueNamed(next))) {
      ADD_FAILURE() << next << ": " << left;
    }
    const WalletChooserTexts now = write();
    EXPECT_EQ(sheet->options().accessibleName, now.title) << next;
    // The label found before the first change is read again, so it must be rewritten, not
    // replaced. `endsWith` leaves room for anything the label puts before the text, such as a
    // direction mark.
    EXPECT_TRUE(leftOut->text().endsWith(now.leftOut)) << next;
    for (const WalletChooserRow& row : now.rows) {
      auto* button = sheet->findChild<QPushButton*>(QString::fromStdString("wallet-choice-" + row.walletId));
      ASSERT_NE(button, nullptr) << next;
      EXPECT_TRUE(button->accessibleName().endsWith(QString::fromStdString(row.detail))) << next << " " << row.walletId;
      auto* shownDetail = button->findChild<QLabel*>("wallet-choice-detail");
      ASSERT_NE(shownDetail, nullptr);
      EXPECT_TRUE(shownDetail->text().endsWith(QString::fromStdString(row.detail))) << next << " " << row.walletId;
      EXPECT_EQ(button->isChecked(), row.walletId == "w2") << next << ": the chosen row stays";
    }
  }
}

TEST(GetPaidDialog, TheShellsGetPaidEntryOpensTheDialogOverTheWindow) {
  WindowRig rig(QSize(1200, 800));
  Services services;
  auto snacks = SnackQueue::create();
  ShellRoutes routes;
  ASSERT_FALSE(routes.getPaidCode);
  // A button inside the window, not the window itself: the dialog must still become a child of the
  // whole window, where `dialogsOver` looks for it.
  QWidget* over = rig.outside;
  connectReceiveScreens(
      routes,
      ReceiveParts{PayPageParts{services, snacks->handle(),
                                [] { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); },
                                nullptr},
                   nullptr},
      [over] { return over; });
  ASSERT_TRUE(routes.getPaidCode);
  struct Case {
    const char* name;
    std::string walletName;
    QString title;
  };
  // The name stands between U+2068 and U+2069, which isolate its direction so that it can't
  // reorder the words around it. An empty name counts as none and gives the plain title.
  const Case cases[] = {
      {"a wallet", "Daily", QStringLiteral("Get paid into \u2068Daily\u2069")},
      {"no name", "", "Get paid"},
  };
  for (const Case& c : cases) {
    routes.getPaidCode("w1", c.walletName);
    QApplication::processEvents();
    const std::vector<OverlayHost*> open = dialogsOver(rig.window.get());
    ASSERT_EQ(open.size(), 1u) << c.name;
    auto* frame = dynamic_cast<GetPaidFrame*>(open.front()->content());
    ASSERT_NE(frame, nullptr) << c.name;
    // The accessible name is compared because the visible title may be cut with an ellipsis.
    EXPECT_EQ(frame->title()->accessibleName(), c.title) << c.name;
    EXPECT_EQ(frame->navigator().depth(), 1u) << c.name;
    EXPECT_TRUE(testing::unnamedControls(open.front()).empty()) << c.name;
    // Closed before the next case, which expects to find exactly one dialog.
    frame->closeButton()->click();
    QApplication::processEvents();
    EXPECT_TRUE(dialogsOver(rig.window.get()).empty()) << c.name;
  }
}

}  // namespace get_paid_dialog_test
}  // namespace qm::ui
