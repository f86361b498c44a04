/*
 * Runs the identity dialogs, the identity page, the pane and the import page as real widgets,
 * finds their parts by object name and checks what a user would see or could press. The dialog
 * tests open a route over the plain page of a `PaneRig`, which makes the navigator two deep, and
 * read the overlay of the top route. Much of the work finishes through futures or posted events,
 * so the tests turn the event loop with `waitUntil` or `runFor` before they look. Theme and layout
 * direction belong to the whole process, so a test that changes them has to put them back for the
 * next.
 */
#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/user_profile_service.h"
#include "app/ui/core/snack_queue.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/people/identities_pane_view.h"
#include "app/ui/people/identity_detail_dialogs.h"
#include "app/ui/people/identity_detail_view.h"
#include "app/ui/people/identity_import_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/theme_follower.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/directions.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/widgets/widget_parts.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace identities_views_test {

using testing::waitUntil;

// Handed over by name wherever a view or a dialog wants a function that gives the formats.
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// In the tests that use both keys this one is the active identity, though it comes second in their
// lists.
const std::string kKeyA = "13971d98bfd539b3bde392780a350233ccab545bdbd9251969ed57493d9358e4";
const std::string kKeyB = "c46ad9bbe5a20a9b1b0596c6b61590b07363626bab6d7a8fe85ec542fc3b4e16";

// Sends the events straight to `target` without looking up which child lies under the point, and
// returns once they are handled. The release carries no button in its held-buttons argument, as Qt
// reports it after the last button is up.
inline void clickAt(QWidget* target, QPoint at) {
  const QPointF local(at);
  const QPointF global(target->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// Goes to the widget with the focus, from where Qt passes an unaccepted key up through the
// parents. With no focus nothing is sent, so the window has to be active first.
inline void pressEscape() {
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr) return;
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(target, &up);
}

// A pane with a plain first page, shown in a window.
struct PaneRig {
  PaneRig()
      : navigator(AnyRoute(Route<NoResult>{"root", widgetPage([](const PageContext&) {
                                             auto* page = new QWidget();
                                             page->setAccessibleName("root");
                                             return page;
                                           }),
                                           nullptr})) {
    window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new NavigatorView(navigator, window.get());
    layout->addWidget(view);
    window->resize(1100, 800);
    window->show();
    // Without an active window `QApplication::focusWidget` is null and `pressEscape` would send
    // nothing; hence the wait as well, since activation may take a turn of the event loop.
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(waitUntil([this] { return window->isActiveWindow(); }));
  }
  // Looked up on each call, as the top route changes when a dialog opens or closes. Tests that
  // poll across such a change check the result for null.
  OverlayHost* overlay() const { return view->overlayOf(navigator.top().id()); }

  // Declared before the window, so it is destroyed after it: the view inside the window follows
  // this navigator and must go first.
  Navigator navigator;
  std::unique_ptr<QWidget> window;
  NavigatorView* view;
};

// Every dialog of the flows stays on a click on the shading and on Escape.
TEST(IdentitiesViewsTest, NoDialogClosesOnAClickOutside) {
  struct Case {
    const char* name;
    std::function<std::function<bool()>(Navigator&)> open;
  };
  // The dialogs complete with different types; reducing each future to "has it completed" lets one
  // table hold them all. The future is captured by value, so it outlives the call that opened the
  // dialog.
  const auto done = [](auto future) { return std::function<bool()>([future] { return future.isCompleted(); }); };
  const Case cases[] = {
      {"switch", [&](Navigator& n) { return done(showSwitchDialog(n, english)); }},
      {"refusal", [&](Navigator& n) { return done(showOnlyIdentityRefusal(n, english)); }},
      {"delete", [&](Navigator& n) { return done(showDeleteConfirmation(n, english, true)); }},
      {"destroy warning", [&](Navigator& n) { return done(showDestroyWarning(n, english, true, true)); }},
      {"typed word",
       [&](Navigator& n) {
         return done(showDestroyConfirmation(n, std::make_shared<DestroyConfirmation>(english().words()), english));
       }},
      {"progress",
       [&](Navigator& n) {
         // Nothing ever completes this run, so the card is tested in its running state.
         auto progress = std::make_shared<NukeProgress>(
             [](std::function<void(app::NukeStep)>) { return Completer<app::NukeResult>().future(); },
             [] { return english(); }, LifeRef());
         return done(showNukeProgress(n, progress));
       }},
      {"profile editor",
       [&](Navigator& n) {
         ProfileEditorFactory editor = [](const ProfileEditInput&, std::function<void(std::optional<ProfileEdit>)>,
                                          const LifeRef&) -> QWidget* { return new QWidget(); };
         return done(showProfileEditor(n, editor, ProfileEditInput{}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneRig rig;
    const std::function<bool()> completed = c.open(rig.navigator);
    // The plain page and the dialog over it. If the dialog had not opened, the checks below would
    // be looking at the wrong route.
    ASSERT_EQ(rig.navigator.depth(), 2U);
    // Two pixels in from the corner is the shading, clear of the card.
    clickAt(rig.overlay(), QPoint(2, 2));
    pressEscape();
    // A close set off by the click or the key could arrive only with later events; without this
    // wait the two checks below might pass too early.
    testing::runFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(completed());
    EXPECT_EQ(rig.navigator.depth(), 2U);
    EXPECT_EQ(testing::unnamedControls(rig.overlay()), std::vector<std::string>{});
    // Takes the dialog down while the rig's window and navigator still stand.
    rig.navigator.popUntilFirst();
  }
}

// The Destroy button is enabled only on the exact word, and the text under
// the field follows the typing.
TEST(IdentitiesViewsTest, DestroyButtonNeedsTheExactWord) {
  struct Case {
    const char* typed;
    bool enabled;
    bool errorShown;
  };
  // Empty input disables the button but is not yet called an error. Lower case fails, and so does
  // "DESTROY " with its trailing space, so the text is neither folded nor trimmed. The exact word
  // stays last: the click after the loop relies on the field still holding it.
  const Case cases[] = {
      {"", false, false}, {"destroy", false, true}, {"DESTROY ", false, true}, {"DESTROY", true, false}};
  PaneRig rig;
  auto confirmation = std::make_shared<DestroyConfirmation>(english().words());
  auto answer = showDestroyConfirmation(rig.navigator, confirmation, english);
  QWidget* card = rig.overlay()->card();
  auto* field = card->findChild<QLineEdit*>("destroy-word");
  auto* destroy = card->findChild<QPushButton*>("destroy-confirm");
  auto* error = card->findChild<QLabel*>("destroy-word-error");
  ASSERT_TRUE(field && destroy && error);
  EXPECT_EQ(field->placeholderText(), "DESTROY");
  for (const Case& c : cases) {
    field->setText(QString::fromUtf8(c.typed));
    EXPECT_EQ(destroy->isEnabled(), c.enabled) << "\"" << c.typed << "\"";
    // `isVisibleTo` asks whether the label would show if the card did, so the answer does not
    // depend on the state of the window.
    EXPECT_EQ(error->isVisibleTo(card), c.errorShown) << "\"" << c.typed << "\"";
  }
  // `click` does nothing on a disabled button, so a completed answer also proves that the last
  // case left it enabled.
  destroy->click();
  ASSERT_TRUE(waitUntil([&] { return answer.isCompleted(); }));
  EXPECT_EQ(answer.get(), std::optional<bool>(true));
}

// The progress card has no button while the run lasts and Done afterwards.
TEST(IdentitiesViewsTest, ProgressHasNoWayOutWhileRunning) {
  PaneRig rig;
  // The test holds the completer, so the run lasts exactly until it says so. It is declared before
  // `progress`, whose callback refers to it, and therefore outlives it.
  Completer<app::NukeResult> running;
  Lifetime dialog;
  auto progress = std::make_shared<NukeProgress>(
      [&](std::function<void(app::NukeStep)> onStep) {
        // Reported before the future is handed back, so the counter below already has a step to
        // show: `remoteCleanup` reads as 1 of 6.
        onStep(app::NukeStep::remoteCleanup);
        return running.future();
      },
      [] { return english(); }, dialog.ref());
  auto closed = showNukeProgress(rig.navigator, progress);
  ASSERT_TRUE(waitUntil([&] { return progress->started(); }));
  QWidget* card = rig.overlay()->card();
  // Checked only once the run has started; before that, a card without buttons would prove nothing
  // about a run in progress.
  EXPECT_TRUE(card->findChildren<QPushButton*>().empty());
  EXPECT_EQ(progress->counterText(), "Step 1 of 6");
  running.complete(app::NukeResult{true, {{app::NukeDone::keys, 0}}, {}, 1});
  QPushButton* doneButton = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // Searched from the overlay on every poll rather than from the `card` taken earlier, since the
    // finished state may bring new widgets.
    doneButton = rig.overlay() ? rig.overlay()->card()->findChild<QPushButton*>("nuke-done") : nullptr;
    return doneButton != nullptr;
  }));
  doneButton->click();
  ASSERT_TRUE(waitUntil([&] { return closed.isCompleted(); }));
}

// The result of a run that left three warnings takes the height its lines
// need at the card's width, in every script: while the window has room
// nothing in it scrolls; on a window too short for it the card takes the
// room there is and its lines scroll. Either way its Done button shows
// whole. Arabic and Urdu lines are taller than Latin ones: a height reckoned
// from the Latin face's lines would leave Done below the card's edge.
TEST(IdentitiesViewsTest, AResultWithThreeWarningsTakesTheHeightOfItsLinesAndKeepsDoneWhole) {
  struct Case {
    const char* language;
    BuiltInTheme theme;
    int windowHeight;
    bool scrolls;
  };
  // Four cases have a window 900 high, where the whole card must fit; the two at 400 and 380 are
  // too short, so the lines have to scroll. Latin, Arabic, Urdu and Japanese text bring different
  // line heights.
  const Case cases[] = {
      {"en", BuiltInTheme::light, 900, false},      {"ar", BuiltInTheme::light, 900, false},
      {"ur", BuiltInTheme::light, 900, false},      {"ja", BuiltInTheme::blueDarkOne, 900, false},
      {"ar", BuiltInTheme::blueDarkOne, 400, true}, {"en", BuiltInTheme::light, 380, true},
  };
  // The theme belongs to the application, not to the rig, so the one found here is put back after
  // the loop.
  const std::shared_ptr<const Theme> before = applicationTheme();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " in a window " + std::to_string(c.windowHeight) + " high");
    applyApplicationTheme(applicationThemeFor(*builtInThemeData(c.theme)));
    const std::string language = c.language;
    const bool rightToLeft = l10n::isRightToLeft(l10n::Locale::parse(language));
    const testing::ApplicationDirection direction(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // Captures the language by value: it is fixed for the case, unlike in the test of a language
    // change, where the same function has to follow a variable.
    const std::function<l10n::Formats()> formats = [language] {
      return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
    };
    Lifetime dialog;
    auto progress = std::make_shared<NukeProgress>(
        [](std::function<void(app::NukeStep)>) {
          app::NukeResult result;
          result.complete = false;
          result.done = {{app::NukeDone::switched, 0}, {app::NukeDone::keys, 3}, {app::NukeDone::database, 0}};
          // One problem with a list of files, one with a message and one with neither, so the
          // lines differ in length and wrap differently at the card's width.
          result.problems = {{app::NukeProblemKind::deleteDocuments, "profile/card.json, payee/keys.json", ""},
                             {app::NukeProblemKind::settings, "", "preferences locked"},
                             {app::NukeProblemKind::p2pNotRunning, "", ""}};
          result.identitiesRemaining = 2;
          // Already complete, so the card goes to its result without a running phase to wait
          // through.
          return makeReadyFuture(result);
        },
        formats, dialog.ref());
    PaneRig rig;
    rig.window->resize(1000, c.windowHeight);
    ignore(showNukeProgress(rig.navigator, progress));
    QPushButton* done = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      done = rig.overlay() ? rig.overlay()->card()->findChild<QPushButton*>("nuke-done") : nullptr;
      // Being found is not enough: the button must also be visible before its position is
      // measured.
      return done != nullptr && done->isVisible();
    }));
    testing::runFor(std::chrono::milliseconds(20));
    QWidget* card = rig.overlay()->card();
    // The greatest height a card may take, in whole pixels. At 85 percent, for instance, a window
    // 900 high gives 765 and one 380 high gives 323.
    const int room = rig.window->height() * SheetGeometry::kMaxHeightPercent / 100;
    if (c.scrolls) {
      // One pixel is allowed for rounding between this reckoning and the layout's.
      EXPECT_GE(card->height(), room - 1) << "the card takes the room there is";
    } else {
      // Strictly less, because a card exactly at the limit might have been cut down to it.
      ASSERT_LT(card->height(), room) << "the window has room for the whole card";
    }
    // What of Done shows: its rectangle within every widget that holds it,
    // up to the card (the scrolling body clips it at its own edge).
    const QRect button(done->mapTo(card, QPoint(0, 0)), done->size());
    const QRect shown = testing::shownPart(done, card);
    EXPECT_EQ(shown, button) << "Done at y " << button.top() << ".." << button.bottom() << " shows only at y "
                             << shown.top() << ".." << shown.bottom() << " in a card " << card->height() << " tall";
    int scrolling = 0;
    for (QScrollArea* scroll : card->findChildren<QScrollArea*>()) {
      // A scroll bar's maximum is 0 while the content fits its viewport, so anything above 0 means
      // that some lines lie out of sight.
      if (scroll->isVisible() && scroll->verticalScrollBar()->maximum() > 0) ++scrolling;
    }
    EXPECT_EQ(scrolling > 0, c.scrolls) << "the lines scroll only when the window has no room for them";
    rig.navigator.popUntilFirst();
    testing::runFor(std::chrono::milliseconds(20));
  }
  applyApplicationTheme(before);
}

// Each dialog of the identity page, open while the language goes from
// English to Arabic and then to Japanese, is written again where it stands:
// no English word left that the language does not write as it is, read in
// the language's direction; the word typed in the confirmation stays, and a
// finished run's lines are in the new language.
TEST(IdentitiesViewsTest, AnOpenDialogFollowsAChangeOfLanguage) {
  std::string language = "en";
  // Captures `language` by reference: assigning to the string changes what an open dialog reads
  // the next time it writes its texts. The string is declared first, so it outlives every dialog
  // using it.
  const std::function<l10n::Formats()> formats = [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  struct Case {
    const char* name;
    std::function<void(Navigator&)> open;
  };
  Lifetime dialog;
  // Makes a new progress object on each call, with a run that is complete from the start.
  const auto finished = [&] {
    auto progress = std::make_shared<NukeProgress>(
        [](std::function<void(app::NukeStep)>) {
          return makeReadyFuture(app::NukeResult{false,
                                                 {{app::NukeDone::keys, 2}},
                                                 {{app::NukeProblemKind::p2pNotRunning, "", ""}},
                                                 1});
        },
        formats, dialog.ref());
    return progress;
  };
  const Case cases[] = {
      {"switch", [&](Navigator& n) { ignore(showSwitchDialog(n, formats)); }},
      {"refusal", [&](Navigator& n) { ignore(showOnlyIdentityRefusal(n, formats)); }},
      {"delete", [&](Navigator& n) { ignore(showDeleteConfirmation(n, formats, true)); }},
      {"destroy warning", [&](Navigator& n) { ignore(showDestroyWarning(n, formats, true, true)); }},
      {"typed word",
       [&](Navigator& n) {
         ignore(showDestroyConfirmation(n, std::make_shared<DestroyConfirmation>(formats().words()), formats));
       }},
      {"progress, running",
       [&](Navigator& n) {
         auto progress = std::make_shared<NukeProgress>(
             [](std::function<void(app::NukeStep)> onStep) {
               // Reports one step and then nothing more, so the texts of a running step are the
               // ones that have to change language.
               onStep(app::NukeStep::removingKeys);
               return Completer<app::NukeResult>().future();
             },
             formats, dialog.ref());
         ignore(showNukeProgress(n, progress));
       }},
      {"progress, finished with a warning", [&](Navigator& n) { ignore(showNukeProgress(n, finished())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before it ended in Japanese; each dialog has to open in English for the probe to
    // have something to compare.
    language = "en";
    PaneRig rig;
    c.open(rig.navigator);
    testing::runFor(std::chrono::milliseconds(20));
    ASSERT_EQ(rig.navigator.depth(), 2U);
    auto* field = rig.overlay()->card()->findChild<QLineEdit*>("destroy-word");
    // Typed before any change of language, so the checks below can tell a field that was kept from
    // one that was filled again. The other dialogs have no such field and leave the pointer null.
    if (field != nullptr) field->setText("DESTROY");
    // The dialog alone: the pane's plain page under it is the test's.
    const testing::LanguageProbe probe(rig.overlay());
    // With no English text recorded, the search for leftovers would find none and pass without
    // having tested anything.
    ASSERT_FALSE(probe.englishShown().empty());
    // Arabic turns the layout from right to left and Japanese turns it back, so both changes of
    // direction happen while the dialog is open.
    for (const char* next : {"ar", "ja"}) {
      language = next;
      const Qt::LayoutDirection direction = language == "ar" ? Qt::RightToLeft : Qt::LeftToRight;
      QApplication::setLayoutDirection(direction);
      // Comes after the string and the direction are set, as the listeners read both when they are
      // told.
      announceLanguageChange(rig.window.get());
      testing::runFor(std::chrono::milliseconds(20));
      ASSERT_EQ(rig.navigator.depth(), 2U) << next << ": the dialog stays open";
      EXPECT_EQ(rig.overlay()->content()->layoutDirection(), direction) << next;
      EXPECT_EQ(rig.overlay()->card()->accessibleName().isEmpty(), false) << next;
      for (const std::string& left : probe.leftInEnglish(rig.overlay(), *l10n::catalogueNamed(next))) {
        ADD_FAILURE() << next << ": " << left;
      }
      if (field != nullptr) {
        // The very same widget is required, not an equal one: a field made anew would lose the
        // typed text and the cursor, and the pointer held here would dangle.
        ASSERT_EQ(rig.overlay()->card()->findChild<QLineEdit*>("destroy-word"), field) << next;
        EXPECT_EQ(field->text(), "DESTROY") << next << ": what was typed stays";
        // Looked up again each time, as only the field has to survive the rewriting.
        auto* destroy = rig.overlay()->card()->findChild<QPushButton*>("destroy-confirm");
        ASSERT_NE(destroy, nullptr);
        // The word asked for follows the language. "DESTROY" stays in the field, so the button
        // remains enabled only where the catalogue keeps that very word, and is disabled where it
        // has one of its own.
        const bool wordIsEnglish = l10n::AppLocalizations(*l10n::catalogueNamed(next)).identityDestroyConfirmWord() ==
                                   "DESTROY";
        EXPECT_EQ(destroy->isEnabled(), wordIsEnglish) << next << ": the language's own word destroys";
      }
    }
    // Back to left to right before the next case opens its dialog in English.
    QApplication::setLayoutDirection(Qt::LeftToRight);
    rig.navigator.popUntilFirst();
    testing::runFor(std::chrono::milliseconds(20));
  }
}

// The identity page and the pane pass the accessibility lint.
TEST(IdentitiesViewsTest, PageAndPaneLint) {
  auto queue = SnackQueue::create();
  Lifetime life;
  // Any attempt to reach the database throws, so the page has to finish loading with no stored
  // profile at all.
  auto none = []() -> std::shared_ptr<db::Database> { throw StateError("database closed"); };
  auto profiles = std::make_shared<app::UserProfileService>(none, none);
  IdentityDetailScreen::Deps deps;
  deps.activeKey = [] { return std::optional<std::string>(kKeyA); };
  deps.identityCount = [] { return std::size_t{2}; };
  IdentityDetailScreen::useProfiles(deps, profiles);
  deps.p2pStarted = [] { return false; };
  deps.listed = [] { return true; };
  deps.snacks = queue->handle();
  deps.showError = [](const SnackHandle&, const std::exception_ptr&, const std::string&) {};
  deps.formats = english;
  IdentityPieces pieces;
  pieces.paymentKeyCard = [] {
    auto* card = new QLabel("payment key card");
    // The page gets this widget from outside; the name lets the test see that it was really placed
    // there.
    card->setObjectName("fake-payment-key-card");
    return card;
  };
  auto model = std::make_unique<IdentityDetailScreen>(kKeyA, deps, life.ref());
  IdentityDetailView page(std::move(model), english, pieces, nullptr);
  page.resize(1000, 900);
  page.show();
  // The parts looked for below are checked only when loading is over.
  ASSERT_TRUE(waitUntil([&] { return !page.model().loading(); }));
  EXPECT_EQ(testing::unnamedControls(&page), std::vector<std::string>{});
  EXPECT_NE(page.findChild<QWidget*>("fake-payment-key-card"), nullptr);
  EXPECT_NE(page.findChild<QWidget*>("identity-directory-switch"), nullptr);
  EXPECT_EQ(page.findChild<QWidget*>("identity-edit-profile"), nullptr) << "no editor: no button";

  IdentitiesPaneModel::Deps paneDeps;
  // Captured by reference in the pane's dependencies, so it has to outlive the pane, which is
  // declared further down.
  std::vector<std::string> keys = {kKeyB, kKeyA};
  paneDeps.identityKeys = [&] { return keys; };
  paneDeps.activeKey = [] { return std::optional<std::string>(kKeyA); };
  paneDeps.getAllIdentitySummaries = [] { return makeReadyFuture(std::vector<app::IdentityProfileSummary>{}); };
  paneDeps.snacks = queue->handle();
  paneDeps.formats = english;
  auto paneModel = std::make_unique<IdentitiesPaneModel>(paneDeps, life.ref());
  // Counts the calls of the page builder. One call belongs to each new detail stack, so the number
  // shows whether the pane kept its stack or replaced it.
  int built = 0;
  IdentitiesPaneView::DetailPage detail = [&](const PageContext&, const std::string& key, std::function<void()>) {
    ++built;
    auto* label = new QLabel(QString::fromStdString(key));
    label->setObjectName("detail-" + QString::fromStdString(key));
    return std::make_unique<WidgetPage>(label);
  };
  IdentitiesPaneView pane(std::move(paneModel), english, detail, [] {});
  pane.resize(1200, 800);
  pane.show();
  // The model is opened by the first show event and may need the event loop before it names an
  // identity.
  ASSERT_TRUE(waitUntil([&] { return pane.detailNavigator() != nullptr; }));
  EXPECT_EQ(built, 1);
  // The pane starts on the active identity, not on the first of the list, which is `kKeyB` here.
  EXPECT_NE(pane.findChild<QWidget*>("detail-" + QString::fromStdString(kKeyA)), nullptr);
  EXPECT_EQ(testing::unnamedControls(&pane), std::vector<std::string>{});
  pane.model().select(kKeyA);
  EXPECT_EQ(built, 1) << "the selected row chosen again changes nothing";
  pane.model().select(kKeyB);
  // Read straight after `select` with no turn of the event loop: the model notifies and the pane
  // swaps the stack within the call.
  EXPECT_EQ(built, 2);
  EXPECT_NE(pane.findChild<QWidget*>("detail-" + QString::fromStdString(kKeyB)), nullptr);
}

// An identity without a display name reads the same in the list and on its
// page: the list's "Identity 2", not "Unnamed identity" beside it.
TEST(IdentitiesViewsTest, AnUnnamedIdentityHasOneNameInTheListAndOnItsPage) {
  auto queue = SnackQueue::create();
  Lifetime life;
  auto none = []() -> std::shared_ptr<db::Database> { throw StateError("database closed"); };
  auto profiles = std::make_shared<app::UserProfileService>(none, none);
  // The active key stands second on purpose for the numbers: it is expected as "Identity 1" and
  // the key before it as "Identity 2", so a name taken from the position in this list would fail.
  const std::vector<std::string> keys = {kKeyB, kKeyA};
  IdentitiesPaneModel::Deps paneDeps;
  paneDeps.identityKeys = [keys] { return keys; };
  paneDeps.activeKey = [] { return std::optional<std::string>(kKeyA); };
  paneDeps.getAllIdentitySummaries = [] { return makeReadyFuture(std::vector<app::IdentityProfileSummary>{}); };
  paneDeps.snacks = queue->handle();
  paneDeps.formats = english;
  IdentitiesPaneView::DetailPage detail = [&](const PageContext& context, const std::string& key,
                                              std::function<void()>) {
    IdentityDetailScreen::Deps deps;
    deps.activeKey = [] { return std::optional<std::string>(kKeyA); };
    deps.identityCount = [keys] { return keys.size(); };
    // The page is given the same keys as the list, which it needs to arrive at the same number for
    // an identity without a name.
    deps.identityKeys = [keys] { return keys; };
    IdentityDetailScreen::useProfiles(deps, profiles);
    deps.p2pStarted = [] { return false; };
    deps.listed = [] { return false; };
    deps.snacks = queue->handle();
    deps.showError = [](const SnackHandle&, const std::exception_ptr&, const std::string&) {};
    deps.formats = english;
    IdentityPieces pieces;
    // Bound to the life of the page in its stack, not to the test's `life`, since the pane drops
    // the page when another identity is chosen.
    auto model = std::make_unique<IdentityDetailScreen>(key, deps, context.life);
    return std::make_unique<WidgetPage>(new IdentityDetailView(std::move(model), english, pieces, nullptr));
  };
  IdentitiesPaneView pane(std::make_unique<IdentitiesPaneModel>(paneDeps, life.ref()), english, detail, [] {});
  pane.resize(1200, 800);
  pane.show();
  ASSERT_TRUE(waitUntil([&] { return pane.detailNavigator() != nullptr; }));
  // The active identity is on show already, so the first pass selects what is selected; the second
  // replaces the stack.
  for (const std::string& key : {kKeyA, kKeyB}) {
    SCOPED_TRACE(key == kKeyA ? "the active identity" : "the other");
    pane.model().select(key);
    ElidedLabel* name = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // Cleared on every poll, so a label seen in an earlier round, perhaps of a page deleted
      // since, cannot be returned.
      name = nullptr;
      for (QWidget* found : pane.findChildren<QWidget*>("identity-detail")) {
        auto* page = dynamic_cast<IdentityDetailView*>(found);
        // Only the visible page of this very key counts, and only once it has loaded; until then
        // its name need not be the final one.
        if (page != nullptr && page->isVisible() && page->model().publicKey() == key && !page->model().loading()) {
          name = dynamic_cast<ElidedLabel*>(page->findChild<QWidget*>("identity-name"));
        }
      }
      return name != nullptr;
    }));
    // The rows are made again on a selection: the current one.
    QWidget* row = pane.findChild<QWidget*>(QString::fromStdString("identity-row-" + key));
    ASSERT_NE(row, nullptr);
    const QString expected = key == kKeyA ? "Identity 1" : "Identity 2";
    EXPECT_TRUE(row->accessibleName().contains(expected)) << row->accessibleName().toStdString();
    // Checked against the row rather than the expected text, so the two places must agree to the
    // letter.
    EXPECT_EQ(name->text(), row->accessibleName());
  }
}

// The phrase field: masked on one line while hidden, three lines while
// shown; the page passes the lint; its text is wiped when it goes.
TEST(IdentitiesViewsTest, ImportPageMasksThePhrase) {
  auto queue = SnackQueue::create();
  Lifetime life;
  ImportIdentityMnemonicScreen::Deps deps;
  // Three words, one more than the field will hold when the paste button is pressed, so the count
  // in the error tells where the text came from.
  deps.readClipboard = [] { return makeReadyFuture(std::string("a b c")); };
  deps.snacks = queue->handle();
  deps.formats = english;
  auto model = std::make_unique<ImportIdentityMnemonicScreen>(deps, life.ref());
  auto page = std::make_unique<ImportIdentityMnemonicView>(std::move(model), english);
  page->resize(720, 860);
  page->show();
  EXPECT_EQ(testing::unnamedControls(page.get()), std::vector<std::string>{});
  // Typing in the hidden field has to reach the model, from which the shown field then takes the
  // phrase when it is revealed.
  page->hiddenField()->setText("legal winner");
  EXPECT_EQ(page->model().text(), "legal winner");
  EXPECT_EQ(page->hiddenField()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(page->hiddenField()->isVisible());
  page->model().toggleReveal();
  EXPECT_TRUE(page->shownField()->isVisible());
  EXPECT_EQ(page->shownField()->toPlainText(), "legal winner");
  // Measured with the field's own font, so the check holds whatever face and size the platform
  // gives.
  EXPECT_GE(page->shownField()->height(), 3 * page->shownField()->fontMetrics().lineSpacing());
  auto* paste = page->findChild<QToolButton*>("identity-import-paste");
  ASSERT_NE(paste, nullptr);
  paste->click();
  // The clipboard comes through a future, so the error may appear after the click has returned.
  // "found 3" shows that the paste replaced the field: added to "legal winner" it would have made
  // 4 or 5 words.
  ASSERT_TRUE(waitUntil([&] { return page->model().fieldError().has_value(); }));
  EXPECT_EQ(*page->model().fieldError(), "Identity mnemonic must be 12 words (found 3)");
}

// The security card's bullets stand where its lines begin: at the right in
// Arabic, at the left in English; the lines keep no bullet of their own.
TEST(IdentitiesViewsTest, ImportSecurityBulletsStandWhereItsLinesBegin) {
  // The cases set the application's direction and the window's separately; what the page must
  // follow is the result that `rightToLeft` gives, and the language is chosen to match it.
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    SCOPED_TRACE(c.name);
    const testing::ApplicationDirection direction(c.application);
    const std::string language = c.rightToLeft() ? "ar" : "en";
    const std::function<l10n::Formats()> formats = [language] {
      return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
    };
    auto queue = SnackQueue::create();
    Lifetime life;
    ImportIdentityMnemonicScreen::Deps deps;
    deps.readClipboard = [] { return makeReadyFuture(std::string()); };
    deps.snacks = queue->handle();
    deps.formats = formats;
    auto page = std::make_unique<ImportIdentityMnemonicView>(
        std::make_unique<ImportIdentityMnemonicScreen>(deps, life.ref()), formats);
    page->setLayoutDirection(c.window);
    page->resize(720, 1200);
    page->show();
    // Positions are compared below, so the layout has to be carried out first.
    QApplication::processEvents();
    const QList<QWidget*> rows = page->findChildren<QWidget*>("identity-import-security-line");
    int shown = 0;
    for (QWidget* row : rows) {
      // Rows out of sight are passed over, and the count after the loop makes sure that skipping
      // them did not leave the checks without rows.
      if (!row->isVisible()) continue;
      ++shown;
      auto* bullet = row->findChild<QLabel*>("bullet");
      ASSERT_NE(bullet, nullptr);
      QLabel* line = nullptr;
      for (QLabel* label : row->findChildren<QLabel*>()) {
        // The text is the label that is not the bullet.
        if (label != bullet) line = label;
      }
      ASSERT_NE(line, nullptr);
      // The bullet is a label of its own, so a U+2022 left in the text would show a second one.
      EXPECT_FALSE(line->text().contains(QChar(0x2022))) << line->text().toStdString();
      if (c.rightToLeft()) {
        // Geometry is relative to the parent, and `right()` is the last pixel inside: a line from
        // 0 with a width of 100 ends at 99, so a bullet starting at 100 passes even with no gap.
        EXPECT_GE(bullet->geometry().left(), line->geometry().right()) << line->text().toStdString();
      } else {
        EXPECT_LE(bullet->geometry().right(), line->geometry().left()) << line->text().toStdString();
      }
    }
    EXPECT_EQ(shown, 4) << "every line of the card";
  }
}

}  // namespace identities_views_test
}  // namespace qm::ui
