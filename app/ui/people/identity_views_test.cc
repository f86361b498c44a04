/*
 * Drives the identity screens as live widgets and checks what a user would meet: button states,
 * margins in both reading directions, where the focus is, when the phrase is in its label, and how
 * high the sheets are. Most tests build a `PaneRig`, a shown navigator window with fake clipboard
 * and file ports, open a screen over it and find its widgets by object name. Opening is
 * asynchronous, so they poll for a visible widget before touching it and keep the returned future
 * in a local. The object names are therefore part of what the views must keep: after a rename the
 * look-up gives null and the test fails.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/app_lock_service.h"
#include "app/services/identity_account.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/people/edit_profile_view.h"
#include "app/ui/people/export_identity_view.h"
#include "app/ui/people/model/export_identity_model.h"
#include "app/ui/people/payment_key_card_view.h"
#include "app/ui/people/website_link_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace identity_views_test {

using testing::unnamedControls;
using testing::waitUntil;

// Handed to the views as a function, not as a value, because they ask for the formats through a
// `std::function`. The looked-up catalogue is dereferenced at once, so the name has to be one that
// exists.
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// An empty page for the bottom of the stack, so that whatever a test opens stands above something.
class RootPage final : public Page {};

// The window and services a screen needs to open. `deps()` hands out a reference to `services`,
// and the screens run on `navigator`, so a rig has to outlive what is opened on it. Tests get this
// by declaring the rig before the futures.
struct PaneRig {
  PaneRig()
      : navigator(AnyRoute(
            Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<RootPage>(); }, nullptr})),
        view(navigator) {
    view.resize(900, 800);
    view.show();
    // `QApplication::focusWidget()` reports a widget only in the active window, so the focus
    // checks depend on this.
    view.activateWindow();
  }
  // Each call gives a new struct over the same fakes, so what a screen writes can be read back
  // from the rig. The entries not set here stay empty.
  IdentityViewDeps deps() {
    IdentityViewDeps d{services};
    d.snacks = queue->handle();
    d.formats = english;
    d.clipboard = clipboard;
    d.filePanels = panels;
    d.preferences = preferences;
    return d;
  }
  // Declared first and so destroyed last, after the view and the navigator whose pages may still
  // refer to it.
  Services services;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  // Kept beside the `Clipboard` that wraps it, so a test can read the recorded writes and whether
  // each was marked secret.
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  std::shared_ptr<Clipboard> clipboard = std::make_shared<Clipboard>(backend);
  std::shared_ptr<FakeFilePanels> panels = std::make_shared<FakeFilePanels>();
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  // Has to stand before `view`, which is constructed from it; in reverse order the view then goes
  // first.
  Navigator navigator;
  NavigatorView view;
};

// Walks up the parents from `widget`. `root` counts as inside itself, and a null `widget` gives
// false.
bool inside(QWidget* widget, QWidget* root) {
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (w == root) return true;
  }
  return false;
}

// Save shows its spinner and is disabled while the result is handed back,
// and the editor's controls are all named.
TEST(IdentityViews, EditorSaveDisabledWhileSaving) {
  // Declared before the view so that it is still there when the view and its model are destroyed.
  Lifetime life;
  std::vector<bool> enabledWhileSaving;
  // The close callback is needed to build the model, before the view exists, so it reaches the
  // view through this pointer, filled in right after construction.
  EditProfileView* seen = nullptr;
  EditProfileModel::Deps deps;
  deps.formats = english;
  deps.close = [&](std::optional<EditProfileResult> result) {
    // A failed ASSERT leaves only this lambda, not the test. The list then stays empty and the
    // comparison after the click fails as well.
    ASSERT_TRUE(result);
    // Read inside the callback because this is the moment of handing back; by the time `click()`
    // returns, the button is enabled again.
    enabledWhileSaving.push_back(seen->saveButton()->isEnabled());
  };
  app::UserProfile profile;
  profile.publicKey = "ab";
  profile.displayName = "Ada";
  EditProfileView view(std::make_unique<EditProfileModel>(profile, std::nullopt, std::nullopt, deps, life.ref()),
                       english);
  seen = &view;
  view.resize(520, 700);
  view.show();
  QApplication::processEvents();
  EXPECT_EQ(view.nameField()->text(), "Ada");
  EXPECT_TRUE(view.saveButton()->isEnabled());
  view.saveButton()->click();
  // Exactly one `false` means the callback ran once, during `click()` itself, with the button
  // disabled. No events are processed in between, so a late callback would leave the list empty
  // and fail here.
  EXPECT_EQ(enabledWhileSaving, std::vector<bool>{false});
  EXPECT_TRUE(view.saveButton()->isEnabled()) << "enabled again once the result is handed back";
  EXPECT_EQ(view.saveButton()->text(), "Save");
  // Compared with an empty list, not just tested for emptiness, so that a failure prints the names
  // of the controls at fault.
  EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{});
}

// The child of `root` named `name`, once it shows; null if it never does.
template <class W>
W* shownChild(QWidget& root, const char* name) {
  // Looked up afresh on each poll, since the child may not exist yet or may exist before it is
  // shown.
  W* found = nullptr;
  const bool shown = waitUntil([&] {
    found = root.findChild<W*>(name);
    return found != nullptr && found->isVisible();
  });
  // A child that was found but stayed hidden also gives null, so callers need only the one check.
  return shown ? found : nullptr;
}

// Where `inner` stands inside `outer`: its gaps to `outer`'s left and
// right edges.
std::pair<int, int> sideGaps(const QWidget* inner, const QWidget* outer) {
  // `mapTo` needs `outer` to be an ancestor of `inner`.
  const QRect at(inner->mapTo(outer, QPoint(0, 0)), inner->size());
  // `QRect::right()` is the last column inside the rectangle, hence the 1. A widget 100 wide at x
  // 16 in an outer of 132 has `right()` 115, so the gaps are 16 and 132 - 116 = 16.
  return {at.left(), outer->width() - (at.right() + 1)};
}

// Mirrored, the editor and the export keep their margins side for side: a
// header's control stands as far from its edge as in English, and the
// editor's fields as far from the scroll bar's side as from the other one.
TEST(IdentityViews, MirroredHeadersAndFormKeepTheirMargins) {
  app::UserProfile profile;
  profile.publicKey = "ab";
  profile.displayName = "Ada";
  // Filled in the left-to-right pass and compared in the other, so left-to-right has to come first
  // in the loop.
  std::pair<int, int> closeLtr;
  std::pair<int, int> saveLtr;
  for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    const bool mirrored = direction == Qt::RightToLeft;
    SCOPED_TRACE(mirrored ? "right to left" : "left to right");
    // The editor as a pane opens it, in a window where the form just
    // scrolls (the body was once left as wide as the viewport without the
    // scroll bar).
    PaneRig rig;
    applyWindowTheme(&rig.view, desktopTheme(*lightTheme()));
    // Set before the editor opens, so it is laid out in this direction from the start. The export
    // further down is instead turned while open.
    rig.view.setLayoutDirection(direction);
    rig.view.resize(900, 820);
    IdentityViewDeps deps = rig.deps();
    if (mirrored) {
      deps.formats = [] { return l10n::Formats("ar", l10n::Locale::parse("ar"), *l10n::catalogueNamed("ar")); };
    }
    Future<std::optional<EditProfileResult>> shown =
        showEditProfileDialog(std::move(deps), rig.navigator, profile, std::nullopt, std::nullopt);
    EditProfileView* editor = nullptr;
    QScrollArea* scroll = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // (The view has no meta-object of its own: found by its name.)
      editor = dynamic_cast<EditProfileView*>(rig.view.findChild<QWidget*>("editProfileDialog"));
      scroll = editor != nullptr ? editor->findChild<QScrollArea*>() : nullptr;
      // The scroll bar must be showing, or the margins would be measured without the width it
      // takes, which is the case this test is about.
      return scroll != nullptr && editor->nameField()->isVisible() && scroll->verticalScrollBar()->isVisible();
    })) << "the form scrolls";
    auto* close = editor->findChild<QToolButton*>("editProfileClose");
    ASSERT_NE(close, nullptr);
    // Once the sheet has come in.
    EXPECT_TRUE(waitUntil([&] {
      // Measured against the viewport, which leaves out the scroll bar. A body laid out wider than
      // the viewport would push one gap away from 16 while the other could still be right, so both
      // are checked.
      const auto field = sideGaps(editor->nameField(), scroll->viewport());
      return field.first == 16 && field.second == 16;
    })) << "the field's margins: " << sideGaps(editor->nameField(), scroll->viewport()).first << " and "
        << sideGaps(editor->nameField(), scroll->viewport()).second;
    const auto closeNow = sideGaps(close, editor);
    const auto saveNow = sideGaps(editor->saveButton(), editor);
    if (!mirrored) {
      closeLtr = closeNow;
      saveLtr = saveNow;
      continue;
    }
    // The pairs are {left, right}, so mirroring swaps the sides. If the close button stands at
    // {12, 480} in English, its right gap, `second`, has to be 12 here.
    EXPECT_EQ(closeNow.second, closeLtr.first) << "the close button's margin";
    EXPECT_EQ(saveNow.first, saveLtr.second) << "Save's margin";
  }

  PaneRig rig;
  // `fromPhrase` gives a future. The test body is no coroutine, so the loop is run until the
  // account is ready.
  auto identity = std::make_shared<const app::IdentityAccount>(testing::uiLoop().runUntilComplete(
      app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(
          "legal winner thank year wave sausage worth useful legal winner thank yellow")))));
  Future<void> shown = openExportIdentity(rig.deps(), rig.navigator, identity);
  QWidget* bar = shownChild<QWidget>(rig.view, "exportIdentityTitleBar");
  ASSERT_NE(bar, nullptr);
  auto* exportClose = rig.view.findChild<QToolButton*>("exportIdentityClose");
  ASSERT_NE(exportClose, nullptr);
  QLabel* title = nullptr;
  // The bar may hold labels without text, so the title is taken as the last one that has some.
  for (QLabel* label : bar->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) title = label;
  }
  ASSERT_NE(title, nullptr);
  // Taken before the direction is turned. The same widgets are measured again afterwards, once the
  // events have been processed and the layout has been redone.
  const auto titleLtr = sideGaps(title, bar);
  const auto exportCloseLtr = sideGaps(exportClose, bar);
  rig.view.setLayoutDirection(Qt::RightToLeft);
  QApplication::processEvents();
  EXPECT_EQ(sideGaps(title, bar).second, titleLtr.first) << "the title's margin";
  EXPECT_EQ(sideGaps(exportClose, bar).first, exportCloseLtr.second) << "the close button's margin";
  rig.view.setLayoutDirection(Qt::LeftToRight);
}

// The warning takes the focus first; once accepted, the focus is inside the
// export dialog; a click on Cancel closes both.
TEST(IdentityViews, ExportDialogFocus) {
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "cancelled");
    PaneRig rig;
    auto identity = std::make_shared<const app::IdentityAccount>(testing::uiLoop().runUntilComplete(
        app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(
            "legal winner thank year wave sausage worth useful legal winner thank yellow")))));
    bool closed = false;
    // The coroutine takes all it needs as parameters, not captures. Captures would live in the
    // lambda object, a temporary gone at the end of this statement, while parameters live in the
    // coroutine's frame. `navigator` and `out` point to locals declared earlier, which outlive it.
    Future<void> shown = [](IdentityViewDeps deps, Navigator& navigator,
                            std::shared_ptr<const app::IdentityAccount> who, bool* out) -> Future<void> {
      Future<void> open = openExportIdentity(std::move(deps), navigator, std::move(who));
      co_await open;
      *out = true;
    }(rig.deps(), rig.navigator, identity, &closed);
    QPushButton* understand = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      understand = rig.view.findChild<QPushButton*>("exportIdentityWarningUnderstand");
      return understand != nullptr && understand->isVisible();
    }));
    // The button's direct parent stands for the warning, or the button itself if it were a window
    // of its own. Focus elsewhere in the rig's window therefore does not pass.
    QWidget* warning = understand->window() == understand ? understand : understand->parentWidget();
    EXPECT_TRUE(waitUntil([&] {
      QWidget* focus = QApplication::focusWidget();
      return focus != nullptr && inside(focus, warning);
    })) << "the warning holds the focus";
    EXPECT_EQ(unnamedControls(&rig.view), std::vector<std::string>{});
    if (!accept) {
      rig.view.findChild<QPushButton*>("exportIdentityWarningCancel")->click();
      // `closed` is set only after the future of `openExportIdentity` has finished, so this shows
      // that the whole flow ended, not just the warning.
      ASSERT_TRUE(waitUntil([&] { return closed; })) << "Cancel closes the export dialog";
      EXPECT_EQ(rig.view.findChild<QWidget*>("exportIdentityScreen"), nullptr);
      continue;
    }
    understand->click();
    QWidget* screen = nullptr;
    // Waits for the reveal button as well as the screen, so that the focus and the names are
    // checked on a page that is already showing its controls.
    ASSERT_TRUE(waitUntil([&] {
      screen = rig.view.findChild<QWidget*>("exportIdentityScreen");
      auto* reveal = rig.view.findChild<QPushButton*>("exportIdentityReveal");
      return screen != nullptr && reveal != nullptr && reveal->isVisible();
    }));
    EXPECT_TRUE(waitUntil([&] {
      QWidget* focus = QApplication::focusWidget();
      return focus != nullptr && inside(focus, screen);
    })) << "the focus is inside the export dialog, not "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    EXPECT_EQ(unnamedControls(screen), std::vector<std::string>{});
    EXPECT_EQ(rig.view.findChild<QLabel*>("exportIdentityWords")->text(), "") << "no words while hidden";
    // Closed and waited for, so that the coroutine has finished before the rig it refers to is
    // destroyed.
    rig.view.findChild<QToolButton*>("exportIdentityClose")->click();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
  }
}

// Through the view over the registry's app lock service: the words are in
// the label only while revealed, gone once hidden; a copy from the button
// goes to the clipboard as a secret.
TEST(IdentityViews, ExportWordsOnlyWhileRevealed) {
  PaneRig rig;
  auto authenticator = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  // Has to be in the registry before the export opens, since the screens read their services from
  // it at that point. The scripted authenticator answers in place of the system's prompt and
  // records the reasons it was given.
  rig.services.provide<app::AppLockService>(app::AppLockService::load(rig.preferences, authenticator));
  const char* phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  auto identity = std::make_shared<const app::IdentityAccount>(testing::uiLoop().runUntilComplete(
      app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(phrase)))));
  Future<void> shown = openExportIdentity(rig.deps(), rig.navigator, identity);
  QPushButton* understand = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    understand = rig.view.findChild<QPushButton*>("exportIdentityWarningUnderstand");
    return understand != nullptr && understand->isVisible();
  }));
  understand->click();
  QPushButton* reveal = shownChild<QPushButton>(rig.view, "exportIdentityReveal");
  ASSERT_NE(reveal, nullptr);
  auto* words = rig.view.findChild<QLabel*>("exportIdentityWords");
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words->text(), "");
  reveal->click();
  // The reveal goes through the authenticator, so the words may come some turns of the loop after
  // the click.
  ASSERT_TRUE(waitUntil([&] { return words->text() == phrase; }));
  // One entry means that one reveal asked exactly once, with this reason.
  EXPECT_EQ(authenticator->reasons(), std::vector<std::string>{"Show your identity phrase"});
  rig.view.findChild<QPushButton*>("exportIdentityCopy")->click();
  // Not waited for: the write has to be there when `click()` returns. The ASSERT also guards
  // `back()`, which must not be called on an empty list.
  ASSERT_FALSE(rig.backend->writes.empty());
  EXPECT_TRUE(rig.backend->writes.back().secret);
  rig.view.findChild<QPushButton*>("exportIdentityHide")->click();
  // Checked with no events processed after the click, so the label has to be emptied during it,
  // not on a later turn.
  EXPECT_EQ(words->text(), "") << "hidden: the label holds no words";
  EXPECT_TRUE(reveal->isVisible());
  rig.view.findChild<QToolButton*>("exportIdentityClose")->click();
  ASSERT_TRUE(waitUntil([&] { return shown.isCompleted(); }));
}

// The card before set-up, the wallet choice dialog with the newest suitable
// wallet chosen, and the website page's invalid-domain line, all named.
TEST(IdentityViews, CardChoiceAndWebsiteLint) {
  PaneRig rig;
  Lifetime life;
  PaymentKeyCardModel::Deps deps;
  // A service that exists together with no current identity is what brings the card to its set-up
  // button. The future is ready from the start, so nothing has to be scripted for it.
  deps.serviceExists = [] { return true; };
  deps.current = [] { return makeReadyFuture(std::optional<app::Brc100Identity>()); };
  deps.formats = english;
  PaymentKeyCardView card(std::make_unique<PaymentKeyCardModel>(deps, life.ref()), english);
  card.resize(480, 220);
  card.show();
  ASSERT_TRUE(waitUntil([&] { return card.setUpButton()->isVisible(); }));
  EXPECT_EQ(unnamedControls(&card), std::vector<std::string>{});

  WalletChoice choice;
  choice.title = "Which wallet holds the key?";
  choice.rows = {{"w-new", "Spending", "1,500 sats"}, {"w-old", "Savings", "0 sats"}};
  choice.cancel = "Cancel";
  choice.confirm = "Set up";
  // The outer optional tells whether the dialog has answered at all, the inner one is its own
  // result, which can be empty. One level could not tell an open dialog from one closed without a
  // choice.
  std::optional<std::optional<std::size_t>> answer;
  Future<void> asked = [](Navigator& navigator, WalletChoice c,
                          std::optional<std::optional<std::size_t>>* out) -> Future<void> {
    auto dialog = walletChoiceDialogOn(navigator);
    Future<std::optional<std::size_t>> shown = dialog(std::move(c));
    *out = co_await shown;
  }(rig.navigator, choice, &answer);
  QRadioButton* first = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    first = rig.view.findChild<QRadioButton*>("walletChoice-w-new");
    return first != nullptr && first->isVisible();
  }));
  EXPECT_TRUE(first->isChecked()) << "the newest suitable wallet is chosen";
  EXPECT_EQ(unnamedControls(&rig.view), std::vector<std::string>{});
  // Picks the row that is not chosen at the start, so the answer has to come from the click.
  // `w-old` is the second of the two rows, hence index 1 below.
  rig.view.findChild<QRadioButton*>("walletChoice-w-old")->click();
  rig.view.findChild<QPushButton*>("walletChoiceConfirm")->click();
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::optional<std::size_t>(1));

  // The website page in the language in use: written again, what was
  // typed kept, on a change of it.
  std::string language = "en";
  // Holds `language` by reference, so the copies given to the model and the view all see a later
  // assignment. The variable is declared before the page and outlives it.
  auto formats = [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  WebsiteLinkScreenModel::Deps site;
  site.formats = formats;
  WebsiteLinkScreenView page(std::make_unique<WebsiteLinkScreenModel>(site, life.ref()), formats);
  page.resize(700, 800);
  page.show();
  QApplication::processEvents();
  page.domainField()->setFocus();
  // With its scheme in front, this text is not accepted as a domain: the error line shows and the
  // steps stay hidden.
  page.domainField()->insert("https://shop.example");
  QApplication::processEvents();
  EXPECT_TRUE(page.domainError()->isVisible());
  EXPECT_FALSE(page.steps()->isVisible());
  EXPECT_EQ(unnamedControls(&page), std::vector<std::string>{});
  language = "ja";
  // The assignment alone tells the page nothing; this announcement is what makes it write its
  // texts again.
  announceLanguageChange(&page);
  // The expected texts are read from the catalogue, so a changed translation does not break the
  // test.
  const l10n::AppLocalizations japanese(formats().words());
  EXPECT_EQ(page.domainField()->accessibleName().toStdString(), japanese.websiteDomainLabel());
  EXPECT_EQ(page.domainField()->placeholderText().toStdString(), japanese.websiteDomainHint());
  EXPECT_EQ(page.domainField()->text(), "https://shop.example");
  // The label is compared with what the model says now, so an error line left in the old language
  // would differ.
  EXPECT_EQ(page.domainError()->text().toStdString(), page.model().domainError());
}

// With room in the window, the wallet choice and the identity export
// warning are as high as what they hold at its width: nothing scrolls, and
// the last line ends where the scroll area does, with no empty band under
// it, in Latin, Arabic and Japanese lines alike.
TEST(IdentityViews, TheWalletChoiceAndTheExportWarningEndUnderTheirLastLine) {
  for (const char* language : {"en", "ar", "ja"}) {
    SCOPED_TRACE(language);
    const l10n::Formats formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
    // One sheet under test: how to open it, the name of its scroll area, and how to find its
    // lowest widget, which is asked for only once the sheet is up.
    struct Sheet {
      const char* name;
      std::function<Future<void>(Navigator&)> open;
      const char* scroll;
      std::function<QWidget*(QWidget*)> last;
    };
    const Sheet sheets[] = {
        {"the wallet choice",
         [](Navigator& navigator) -> Future<void> {
           WalletChoice choice;
           choice.title = "Which wallet holds the key?";
           choice.body = "The key's payments arrive in this wallet.";
           choice.rows = {{"w-new", "Spending", "1,500 sats"}, {"w-old", "Savings", "0 sats"}};
           choice.cancel = "Cancel";
           choice.confirm = "Set up";
           // The dialog's function lives while its sheet does.
           auto dialog = walletChoiceDialogOn(navigator);
           Future<std::optional<std::size_t>> shown = dialog(std::move(choice));
           co_await shown;
         },
         "walletChoiceList",
         [](QWidget* view) -> QWidget* { return view->findChild<QRadioButton*>("walletChoice-w-old"); }},
        {"the identity export warning",
         [formats](Navigator& navigator) -> Future<void> {
           // This coroutine does read a capture, `formats`, after it starts. That holds because
           // the lambda is kept in `sheets`, which outlives each `shown`.
           auto dialog = identityExportWarningOn(navigator);
           Future<std::optional<bool>> shown = dialog(identityExportWarning(formats));
           co_await shown;
         },
         "exportIdentityWarningBody",
         [](QWidget* view) -> QWidget* {
           auto* scroll = view->findChild<QScrollArea*>("exportIdentityWarningBody");
           QLabel* last = nullptr;
           // The lowest label is found by its bottom edge, so the order in which the labels were
           // made does not matter.
           for (QLabel* label : scroll->widget()->findChildren<QLabel*>()) {
             if (last == nullptr || label->geometry().bottom() > last->geometry().bottom()) last = label;
           }
           return last;
         }},
    };
    for (const Sheet& sheet : sheets) {
      SCOPED_TRACE(sheet.name);
      PaneRig rig;
      Future<void> shown = sheet.open(rig.navigator);
      QScrollArea* scroll = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        scroll = rig.view.findChild<QScrollArea*>(sheet.scroll);
        return scroll != nullptr && scroll->isVisible();
      }));
      // Visible does not yet mean settled: the loop runs a little longer so that pending layout
      // work is done before anything is measured.
      testing::runFor(std::chrono::milliseconds(20));
      QWidget* last = sheet.last(&rig.view);
      ASSERT_NE(last, nullptr);
      // A maximum of 0 means the content fits, so the sheet is not too low. The next check covers
      // the other side, a sheet too high.
      EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
      // The y just under the last widget, in the viewport's coordinates. With a viewport 300 high
      // and a widget 32 high at y 268 this is 300, leaving 0. A viewport of 310 would leave a band
      // of 10 and fail.
      const int lastEnd = last->mapTo(scroll->viewport(), QPoint(0, last->height())).y();
      EXPECT_LE(scroll->viewport()->height() - lastEnd, 0)
          << "the sheet's body ends " << scroll->viewport()->height() - lastEnd << " px under its last line";
      // Closes the sheet without an answer. The coroutine then has to finish while the rig still
      // stands.
      rig.navigator.pop();
      ASSERT_TRUE(waitUntil([&] { return shown.isCompleted(); }));
    }
  }
}

}  // namespace identity_views_test
}  // namespace qm::ui
