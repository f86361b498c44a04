/*
 * These tests put a `TourCallout` on real windows, run a tour and check what shows and where. Each
 * test that runs a tour has its own `GuidedTour`, passed to the callout by reference and declared
 * before the window, so the window and the callout in it are destroyed first. The overlay is
 * placed only after a frame has been measured, so checks that something appears or lands wait with
 * `waitUntil`, while checks that something hides mostly run at once. Positions are compared in
 * window coordinates, because the ring is a child of the window and not of the page.
 */
#include "app/ui/widgets/tour_callout.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/widget_test_support.h"

namespace qm::ui {
namespace tour_callout_test {

// A guide's callout as the pages place it: its stage and its mark.
struct Place {
  // Given to SCOPED_TRACE, so that a failed check names the place it failed at.
  const char* name;
  TourStage stage;
  TourMark mark;
};

// `language` must name an existing catalogue: the result of `catalogueNamed` is dereferenced
// without a check.
l10n::Formats formatsOf(const std::string& language) {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}

}  // namespace tour_callout_test

namespace {

using qm::ui::testing::waitUntil;


// Walks one callout through its states in order: off without a tour, card, bulb, card again, off
// under another page of the stack, back, and ended by Skip. Each step starts from the state the
// step before it left.
TEST(TourCalloutViewTest, OnWhileCurrentAndShownOffUnderACoveringPage) {
  GuidedTour tour;
  QWidget window;
  auto* stack = new QStackedWidget(&window);
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  auto* button = new QPushButton("Create Wallet");
  auto* callout = new TourCallout(TourMark::createWallet, button, TourOutline::rounded(8), false, [] { return qm::ui::testing::englishFormats(); }, page,
                                  tour);
  layout->addWidget(callout);
  layout->addStretch(1);
  stack->addWidget(page);
  auto* cover = new QWidget();
  stack->addWidget(cover);
  window.resize(800, 600);
  // The stack is in no layout, so it is sized by hand to fill the window.
  stack->resize(800, 600);
  window.show();
  EXPECT_FALSE(callout->card()->isVisible()) << "no tour runs";

  // The callout's mark comes first of two, which makes it the current one and gives "Step 1 of 2"
  // below.
  tour.start(TourStage::wallet, {TourMark::createWallet, TourMark::backupButton});
  ASSERT_TRUE(waitUntil([&] { return callout->card()->isVisible(); }));
  EXPECT_TRUE(callout->ring()->isVisible());
  EXPECT_EQ(callout->dots()->accessibleName(), "Step 1 of 2");
  const QRect ring = callout->ring()->geometry();
  // The ring's geometry is relative to the window and the button's to its wrapper, so the button's
  // corner is mapped before the two are compared.
  const QPoint at = button->mapTo(&window, QPoint(0, 0));
  // The ring starts 7 px outside the control on both axes: a button at (20, 30) needs a ring at
  // (13, 23).
  EXPECT_EQ(ring.topLeft(), at - QPoint(7, 7));
  EXPECT_GT(callout->card()->y(), at.y() + button->height()) << "room below: the card goes below";
  EXPECT_TRUE(button->isEnabled());

  // No events are processed between the click and the checks, so folding to the bulb has to happen
  // within the click itself; the same goes for unfolding.
  callout->hideButton()->click();
  EXPECT_FALSE(callout->card()->isVisible());
  EXPECT_TRUE(callout->bulb()->isVisible());
  callout->bulb()->click();
  EXPECT_TRUE(callout->card()->isVisible());

  // The stack hides the old page during this call, and the overlay, which is not a child of that
  // page, has to follow without waiting for a frame.
  stack->setCurrentWidget(cover);
  EXPECT_FALSE(callout->ring()->isVisible());
  EXPECT_FALSE(callout->card()->isVisible());
  stack->setCurrentWidget(page);
  ASSERT_TRUE(waitUntil([&] { return callout->card()->isVisible(); }));
  // A value below 1 means that the entry animation is still running. The check has to follow the
  // wait closely, before the animation reaches its end.
  EXPECT_LT(callout->model().enterValue(), 1.0) << "measured anew, entering again";

  callout->skipButton()->click();
  EXPECT_FALSE(callout->card()->isVisible());
  // Skip ends the whole tour, though `backupButton` was still to come; it does not move on to the
  // next mark.
  EXPECT_EQ(tour.current(), std::nullopt);
}

// Given a room in its page, the card stands there under the control (the
// room as high as the card, then as the bulb once hidden, then nothing once
// the tour ends), so the line laid out after the room moves down below it
// instead of being covered, even where the window leaves more room above.
TEST(TourCalloutViewTest, ACardInItsRoomCoversNoLineOfThePage) {
  GuidedTour tour;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel("A line above the button"));
  // The stretch pushes the button to the bottom, so the free space is above it. A card placed on
  // the window would have reason to go there.
  layout->addStretch(1);
  auto* button = new QPushButton("Back up now");
  auto* callout = new TourCallout(TourMark::backupButton, button, TourOutline::rounded(8), true,
                                  [] { return qm::ui::testing::englishFormats(); }, &window, tour);
  layout->addWidget(callout);
  // The room goes between the control and the line after it. Its place in this layout is what
  // makes that line move down when the room grows.
  layout->addWidget(callout->cardRoom());
  auto* after = new QLabel("A line after the room");
  layout->addWidget(after);
  window.resize(500, 400);
  window.show();
  EXPECT_EQ(callout->cardRoom()->height(), 0) << "no tour runs";

  tour.start(TourStage::backup, {TourMark::backupButton});
  ASSERT_TRUE(waitUntil([&] { return callout->card()->isVisible(); }));
  // A second wait, since the card can be visible before the layout has given the room its new
  // height.
  ASSERT_TRUE(waitUntil([&] { return callout->cardRoom()->height() == callout->card()->height(); }));
  EXPECT_EQ(callout->card()->parentWidget(), callout->cardRoom());
  // The card's own geometry is relative to the room, so the widgets are mapped to the window
  // before their rectangles are compared.
  const auto onWindow = [&](const QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
  QCoreApplication::processEvents();
  // `QRect::bottom()` is the last row inside the rectangle: a button at 100 with height 30 gives
  // 129, so a card starting right below it at 130 passes.
  EXPECT_GE(onWindow(callout->card()).top(), onWindow(button).bottom()) << "under the control";
  EXPECT_FALSE(onWindow(callout->card()).intersects(onWindow(after)));
  EXPECT_TRUE(waitUntil([&] {
    return callout->ring()->geometry().topLeft() == button->mapTo(&window, QPoint(0, 0)) - QPoint(7, 7);
  })) << "the ring follows the button the grown room moved";

  // Folding swaps the card for the bulb in the same room, which has to shrink to the bulb's
  // height.
  callout->hideButton()->click();
  ASSERT_TRUE(waitUntil([&] { return callout->cardRoom()->height() == callout->bulb()->height(); }));
  EXPECT_TRUE(callout->bulb()->isVisible());
  // Unfolds the card again first, because Skip sits on the card.
  callout->bulb()->click();
  callout->skipButton()->click();
  ASSERT_TRUE(waitUntil([&] { return callout->cardRoom()->height() == 0; }));
}

// Whether the ring, the card or the bulb of `callout` shows.
bool anyPartShows(const TourCallout* callout) {
  // `isVisible()` stays true for a widget that is merely drawn over, so this tells whether the
  // parts were really hidden and not just covered by a sheet.
  return callout->ring()->isVisible() || callout->card()->isVisible() || callout->bulb()->isVisible();
}

// A sheet's content: a line of text, as a sheet holds.
QWidget* sheetContent(const char* text) {
  // Made without a parent; each caller hands it straight to an `OverlayHost`.
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->addWidget(new QLabel(QString::fromUtf8(text)));
  return content;
}

// A sheet opened over the page of a marked control, or over its window (as
// the password prompt is), hides the ring, the card and the bulb while it
// shows: they would stand over the sheet and point at what takes no click.
// Once it goes, they come back where the control stands then.
TEST(TourCalloutViewTest, HidesUnderASheetOverItsPageOrWindowAndComesBackOnceItGoes) {
  // Which ancestor of the control the sheet is made a child of. The page lies in the pane and the
  // pane in the window, so the callout has to notice new children at each of these levels.
  enum class Over { page, pane, window };
  enum class Goes { hidden, deleted };
  struct Case {
    const char* name;
    Over over;
    // The sheet is hidden right after it is made, to check that its mere existence does not hide
    // the callout.
    bool madeHidden;
    // The tour is folded before the sheet opens, so the bulb takes the card's part throughout the
    // case.
    bool folded;
    Goes goes;
  };
  const Case cases[] = {
      {"a sheet over the page, hidden again", Over::page, false, false, Goes::hidden},
      {"a sheet over the window, deleted", Over::window, false, false, Goes::deleted},
      {"a sheet made hidden over the pane, shown later", Over::pane, true, false, Goes::hidden},
      {"the folded bulb under a sheet over the window", Over::window, false, true, Goes::hidden},
      {"the folded bulb under a sheet over the page, deleted", Over::page, false, true, Goes::deleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuidedTour tour;
    QWidget window;
    auto* windowColumn = new QVBoxLayout(&window);
    windowColumn->setContentsMargins(0, 0, 0, 0);
    auto* pane = new QWidget();
    windowColumn->addWidget(pane);
    auto* paneColumn = new QVBoxLayout(pane);
    paneColumn->setContentsMargins(0, 0, 0, 0);
    auto* page = new QWidget();
    paneColumn->addWidget(page);
    auto* layout = new QVBoxLayout(page);
    auto* button = new QPushButton("Back up now");
    auto* callout = new TourCallout(TourMark::backupButton, button, TourOutline::rounded(8), true,
                                    [] { return qm::ui::testing::englishFormats(); }, page, tour);
    layout->addWidget(callout);
    layout->addStretch(1);
    window.resize(800, 600);
    window.show();
    tour.start(TourStage::backup, {TourMark::backupButton});
    if (c.folded) tour.setHidden(true);
    QWidget* const shown = c.folded ? static_cast<QWidget*>(callout->bulb()) : callout->card();
    // The ring is expected in both forms; only the card and the bulb take turns.
    ASSERT_TRUE(waitUntil([&] { return shown->isVisible() && callout->ring()->isVisible(); }));

    QWidget* covered = c.over == Over::page ? page : c.over == Over::pane ? pane : &window;
    // The QPointer turns null when the sheet is deleted, so the `delete` at the end of the loop
    // does nothing in the `Goes::deleted` cases.
    QPointer<OverlayHost> host = new OverlayHost(covered, sheetContent("You said you wrote it down"), {});
    if (c.madeHidden) {
      host->hide();
      QCoreApplication::processEvents();
      EXPECT_TRUE(shown->isVisible()) << "a sheet made but not shown covers nothing";
    }
    host->show();
    host->raise();
    // Checked before any event is processed: a hide left to a later recheck would let the parts
    // stand over the sheet for a moment.
    EXPECT_FALSE(anyPartShows(callout)) << "hidden as the sheet shows";
    // Lets queued rechecks and measurements run, none of which may bring the parts back while the
    // sheet shows.
    QCoreApplication::processEvents();
    EXPECT_FALSE(anyPartShows(callout)) << "and while it shows";
    EXPECT_EQ(tour.current(), TourMark::backupButton) << "the tour waits under the sheet";

    // The page moves the control while the sheet covers it.
    layout->setContentsMargins(40, 120, 40, 0);
    // The new margins move the control when the layout runs. The callout must not show itself in
    // answer to that move.
    QCoreApplication::processEvents();
    EXPECT_FALSE(anyPartShows(callout));

    if (c.goes == Goes::hidden) {
      host->hide();
    } else {
      delete host.data();
    }
    ASSERT_TRUE(waitUntil([&] { return shown->isVisible() && callout->ring()->isVisible(); }));
    // The form that was not showing stays hidden, so the sheet has not changed whether the tour is
    // folded.
    EXPECT_FALSE((c.folded ? callout->card() : static_cast<QWidget*>(callout->bulb()))->isVisible());
    // Taken after the margins changed, so a ring put back at its old place fails the next check.
    const QPoint at = button->mapTo(&window, QPoint(0, 0));
    ASSERT_TRUE(waitUntil([&] { return callout->ring()->geometry().topLeft() == at - QPoint(7, 7); }))
        << "the ring at " << callout->ring()->x() << "," << callout->ring()->y() << ", the control at " << at.x()
        << "," << at.y();
    EXPECT_LT(callout->model().enterValue(), 1.0) << "entering again";
    delete host.data();
  }
}

// A mark on a control inside a sheet shows in that sheet, above it, also
// when an older sheet lies under it or the sheet is raised again; a sheet
// opened over that one (the password prompt) hides it until it goes.
TEST(TourCalloutViewTest, AMarkInsideASheetShowsInItUntilAnotherSheetCoversIt) {
  GuidedTour tour;
  QWidget window;
  auto* page = new QWidget(&window);
  page->setGeometry(0, 0, 800, 600);
  window.resize(800, 600);
  window.show();
  // Made before the sheet that holds the mark, so it lies under that one. It covers the window
  // too, yet must not count as covering the control.
  auto* older = new OverlayHost(&window, sheetContent("An older sheet"), {});
  older->show();

  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->addWidget(new QLabel("Recovery Phrase (Mnemonic)"));
  auto* reveal = new QPushButton("Tap to Reveal Mnemonic");
  auto* callout = new TourCallout(TourMark::revealPhrase, reveal, TourOutline::rounded(12), false,
                                  [] { return qm::ui::testing::englishFormats(); }, content, tour);
  column->addWidget(callout);
  // The tour starts while `content` has no parent and is in no shown window. The callout has to
  // find its window once the sheet takes the content in.
  tour.start(TourStage::identity, {TourMark::revealPhrase, TourMark::phraseWrittenDown});
  auto* sheet = new OverlayHost(&window, content, {});
  sheet->show();
  sheet->raise();
  ASSERT_TRUE(waitUntil([&] { return callout->card()->isVisible() && callout->ring()->isVisible(); }));
  const QPoint at = reveal->mapTo(&window, QPoint(0, 0));
  ASSERT_TRUE(waitUntil([&] { return callout->ring()->geometry().topLeft() == at - QPoint(7, 7); }));

  // Later siblings are drawn above earlier ones.
  const auto stackedAbove = [&](const QWidget* upper, const QWidget* lower) {
    const QObjectList& order = window.children();
    // `indexOf` gives -1 for a widget that is not a direct child of the window, so a ring or card
    // with another parent fails here too.
    return order.indexOf(upper) > order.indexOf(lower);
  };
  // Raising makes the sheet the window's last child, above the ring and the card, which then have
  // to be raised over it again.
  sheet->raise();
  QCoreApplication::processEvents();
  EXPECT_TRUE(callout->card()->isVisible());
  for (const QWidget* part : {callout->ring(), callout->card()}) {
    EXPECT_TRUE(stackedAbove(part, sheet)) << "drawn in the sheet, not under it: " << part->objectName().toStdString();
  }

  QPointer<OverlayHost> prompt = new OverlayHost(&window, sheetContent("Enter the wallet password"), {});
  prompt->show();
  prompt->raise();
  EXPECT_FALSE(anyPartShows(callout)) << "under the prompt";
  QCoreApplication::processEvents();
  EXPECT_FALSE(anyPartShows(callout));
  delete prompt.data();
  ASSERT_TRUE(waitUntil([&] { return callout->card()->isVisible() && callout->ring()->isVisible(); }));
  // Coming back must also restore the stacking; a part shown again below the sheet would be
  // visible to Qt but hidden from the person.
  EXPECT_TRUE(stackedAbove(callout->ring(), sheet));
  EXPECT_TRUE(stackedAbove(callout->card(), sheet));
}

// Every page's callout takes the language in use: a change of language
// while the card shows writes its title, text, progress and buttons again,
// and the bulb's tip, with no English left.
TEST(TourCalloutViewTest, EveryPlacesCalloutFollowsAChangeOfLanguage) {
  using tour_callout_test::Place;
  const std::vector<Place> places = {
      {"the create-wallet button", TourStage::wallet, TourMark::createWallet},
      {"the backup button", TourStage::backup, TourMark::backupButton},
      {"the identity menu's export entry", TourStage::identity, TourMark::exportPhrase},
      {"the export's reveal", TourStage::identity, TourMark::revealPhrase},
      {"the export's written-down button", TourStage::identity, TourMark::phraseWrittenDown},
  };
  std::size_t checked = 0;
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    GuidedTour tour;
    // The callout's lambda captures this by reference, so assigning it changes what the next call
    // for the formats returns.
    std::string language = "en";
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // A star instead of words, as the text and the accessible name, so that the English found in
    // the window is the callout's own.
    auto* button = new QPushButton(QStringLiteral("\u2605"));
    button->setAccessibleName(QStringLiteral("\u2605"));
    auto* callout = new TourCallout(place.mark, button, TourOutline::rounded(8), false,
                                    [&language] { return tour_callout_test::formatsOf(language); }, nullptr, tour);
    layout->addWidget(callout);
    layout->addStretch(1);
    window.resize(800, 600);
    window.show();
    tour.start(place.stage, {place.mark, TourMark::settingsTab});
    ASSERT_TRUE(waitUntil([&] { return callout->card()->isVisible(); }));
    const qm::ui::testing::LanguageProbe probe(&window);
    // Guards the loop below: with no English found at the start, nothing could be left over and
    // the check would pass without testing anything.
    EXPECT_FALSE(probe.englishShown().empty());
    // Japanese follows Arabic without a return to English, so the second round also covers a
    // change between two other languages.
    for (const char* next : {"ar", "ja"}) {
      language = next;
      announceLanguageChange(&window);
      const l10n::Catalogue words = *l10n::catalogueNamed(next);
      for (const std::string& left : probe.leftInEnglish(&window, words)) ADD_FAILURE() << next << ": " << left;
      const l10n::AppLocalizations texts(words);
      // Compared with the catalogue's own words as well, since a text stuck in Arabic during the
      // Japanese round is not English.
      EXPECT_EQ(callout->hideButton()->text().toStdString(), texts.tourHide()) << next;
      EXPECT_EQ(callout->skipButton()->text().toStdString(), texts.tourSkip()) << next;
      EXPECT_EQ(callout->bulb()->toolTip().toStdString(), texts.tourShowTip()) << next;
      EXPECT_EQ(callout->dots()->accessibleName().toStdString(), callout->model().progressLabel(words)) << next;
    }
    ++checked;
  }
  EXPECT_EQ(checked, places.size());
}

TEST(TourCalloutViewTest, AButtonsShapeIsItsKindsCornersOrAPill) {
  QPushButton plain("Back up now");
  const TourOutline shape = TourCallout::buttonShape(&plain);
  const auto theme = themeOf(&plain);
  // The radius is optional in the theme, so the expected shape depends on it: its corners if it is
  // set, the pill otherwise.
  if (theme->outlinedButton.cornerRadius) {
    EXPECT_EQ(shape, TourOutline::rounded(*theme->outlinedButton.cornerRadius));
  } else {
    EXPECT_EQ(shape, TourOutline::stadium());
  }
  EXPECT_EQ(TourCallout::buttonShape(nullptr), TourOutline::stadium());
}

}  // namespace
}  // namespace qm::ui
