/*
 * Checks the tour's steps, the geometry of its callout and the texts it shows. The placement,
 * outline and tail tests feed plain numbers to free functions, so their expected values can be
 * worked out by hand. The `TourCalloutModel` tests tie a model to a local tour and play the
 * widget's part: they report measures, visibility and time themselves, with a virtual loop for
 * delayed work. The text tests compare catalogue entries between languages.
 */
#include "app/ui/widgets/model/guided_tour.h"

#include <gtest/gtest.h>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/ui/widgets/model/general_text.h"
#include "app/ui/widgets/model/tour_callout_model.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace {

// Used as a span added to the loop's time and, in the test of the repeated rectangle, as a moment
// in itself.
Duration afterMs(std::int64_t n) { return Duration::milliseconds(n); }

// Counts a tour's notifications from its construction on. The listener holds this object's
// address, so it must not be copied or moved, nor destroyed while the tour can still notify.
struct Counted {
  explicit Counted(GuidedTour& tour) { tour.addListener([this] { ++calls; }); }
  int calls = 0;
};

TEST(GuidedTourTest, Passing) {
  struct Case {
    const char* name;
    std::vector<TourMark> marks;
    bool foldFirst;
    TourMark passed;
    std::optional<TourMark> current;
    bool hidden;
    int notified;
  };
  using M = TourMark;
  const Case cases[] = {
      {"a mark that is not current", {M::homeNoWallet, M::walletsCreate}, false, M::walletsCreate, M::homeNoWallet,
       false, 0},
      {"one followed by another, unfolding it", {M::homeNoWallet, M::walletsCreate}, true, M::homeNoWallet,
       M::walletsCreate, false, 1},
      {"the last one ends the tour", {M::backupButton}, false, M::backupButton, std::nullopt, false, 1},
      {"no tour at all", {}, false, M::createWallet, std::nullopt, false, 0},
  };
  for (const Case& c : cases) {
    GuidedTour tour;
    // An empty list stands for no tour here, because `start` would throw on it.
    if (!c.marks.empty()) tour.start(TourStage::wallet, c.marks);
    if (c.foldFirst) tour.setHidden(true);
    // Made after the start and the fold, whose own notifications would otherwise be in the count.
    Counted counted(tour);
    tour.passed(c.passed);
    EXPECT_EQ(tour.current(), c.current) << c.name;
    EXPECT_EQ(tour.hidden(), c.hidden) << c.name;
    EXPECT_EQ(counted.calls, c.notified) << c.name;
    if (!c.current) {
      EXPECT_TRUE(tour.marks().empty()) << c.name;
      EXPECT_EQ(tour.stage(), std::nullopt) << c.name;
    }
  }
}

// The new vault's tour: its three stages in order, each mark passed as its
// control is used; the identity stage is passed over when the phrase was
// marked written down already by the time its turn comes.
TEST(GuidedTourTest, TheNewVaultTourRunsItsThreeStagesInOrder) {
  using M = TourMark;
  struct Case {
    const char* name;
    bool writtenDownBefore;
    std::vector<std::pair<std::optional<TourStage>, std::optional<M>>> after;  // after each pass below
  };
  // Both cases play the same five passes. In the second, passing createWallet leads straight to
  // the back-up stage, so the next three marks are not current and change nothing; backupButton
  // then ends the tour.
  const std::vector<M> passes = {M::createWallet, M::exportPhrase, M::revealPhrase, M::phraseWrittenDown,
                                 M::backupButton};
  const Case cases[] = {
      {"the phrase not yet written down", false,
       {{TourStage::identity, M::exportPhrase},
        {TourStage::identity, M::revealPhrase},
        {TourStage::identity, M::phraseWrittenDown},
        {TourStage::backup, M::backupButton},
        {std::nullopt, std::nullopt}}},
      {"the phrase written down before the wallet was made", true,
       {{TourStage::backup, M::backupButton},
        {TourStage::backup, M::backupButton},
        {TourStage::backup, M::backupButton},
        {TourStage::backup, M::backupButton},
        {std::nullopt, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuidedTour tour;
    // Captured by reference below, so it has to outlive the last question the tour asks through
    // it.
    bool writtenDown = c.writtenDownBefore;
    tour.start(newVaultTour([&writtenDown] { return writtenDown; }));
    EXPECT_EQ(tour.stage(), TourStage::wallet);
    EXPECT_EQ(tour.current(), M::createWallet);
    // Folded once, before the first pass: in both cases that pass enters a new stage, which must
    // unfold the callout.
    tour.setHidden(true);
    for (std::size_t i = 0; i < passes.size(); ++i) {
      SCOPED_TRACE(static_cast<int>(passes[i]));
      tour.passed(passes[i]);
      EXPECT_EQ(tour.stage(), c.after[i].first);
      EXPECT_EQ(tour.current(), c.after[i].second);
      EXPECT_FALSE(tour.hidden()) << "each new mark unfolded";
    }
    EXPECT_TRUE(tour.marks().empty());
  }
  // Every stage done already: no tour at all.
  GuidedTour none;
  std::vector<TourLeg> legs;
  legs.push_back({TourStage::identity, {M::revealPhrase}, [] { return true; }});
  // `enterLeg` drops the single leg and finds none left, so `start` ends in `stop`.
  none.start(std::move(legs));
  EXPECT_EQ(none.current(), std::nullopt);
}

TEST(GuidedTourTest, SetHiddenWithTheValueItHasTellsNobody) {
  GuidedTour tour;
  Counted counted(tour);
  tour.setHidden(false);
  EXPECT_EQ(counted.calls, 0);
  tour.setHidden(true);
  tour.setHidden(true);
  EXPECT_EQ(counted.calls, 1);
  // `notify` makes no comparison as `setHidden` does, so it counts although nothing changed.
  tour.notify();
  EXPECT_EQ(counted.calls, 2);
  EXPECT_EQ(&GuidedTour::instance(), &GuidedTour::instance());
  // Holds as long as no test in this process starts a tour on the shared instance; the tests here
  // use local ones.
  EXPECT_EQ(GuidedTour::instance().current(), std::nullopt) << "nothing starts a tour";
}

TEST(CalloutPlacementTest, Table) {
  struct Case {
    const char* name;
    TourRect control;
    double width, height;
    double cardWidth;
    bool below;
    double cardLeft;
    double tailX;
    double edgeY;
  };
  // First row: the card is centred on the control, 400 + 60 - 150 = 310, with its edge 15 below
  // it, 100 + 40 + 15 = 155. Third row: 160 is free below and 200 above, so above wins, at 200 -
  // 15 = 185. At the left edge the centred -130 is raised to the margin 16, and the tail, which
  // would be at 4, to 24. At the right edge the limits are 1200 - 16 - 300 = 884 and 300 - 24 =
  // 276.
  const Case cases[] = {
      {"middle of a tall window: below", {400, 100, 120, 40}, 1000, 800, 300, true, 310, 150, 155},
      {"near the bottom: above, tail on the bottom edge", {400, 700, 120, 40}, 1000, 800, 300, false, 310, 150, 685},
      {"little room either way: the larger side", {400, 200, 120, 40}, 1000, 400, 300, false, 310, 150, 185},
      {"at the left edge of a wide window", {0, 100, 40, 40}, 1200, 800, 300, true, 16, 24, 155},
      {"at the right edge", {1180, 100, 20, 20}, 1200, 800, 300, true, 884, 276, 135},
      {"narrower than 332", {100, 100, 60, 30}, 300, 800, 268, true, 16, 114, 145},
  };
  for (const Case& c : cases) {
    const CalloutPlacement p = placeCallout(c.control, c.width, c.height);
    // The last row's card takes what two margins of 16 leave: 300 - 32 = 268.
    EXPECT_DOUBLE_EQ(p.cardWidth, c.cardWidth) << c.name;
    EXPECT_EQ(p.below, c.below) << c.name;
    EXPECT_DOUBLE_EQ(p.cardLeft, c.cardLeft) << c.name;
    EXPECT_DOUBLE_EQ(p.tailX, c.tailX) << c.name;
    EXPECT_DOUBLE_EQ(p.cardEdgeY, c.edgeY) << c.name;
    // The ring lies 7 outside the control on each side, hence 14 more in width and height.
    EXPECT_EQ(p.ring, (TourRect{c.control.x - 7, c.control.y - 7, c.control.width + 14, c.control.height + 14}))
        << c.name;
  }
}

TEST(CalloutPlacementTest, InsetsAndTheBulb) {
  // 170 below counts from above the system's bottom area.
  const TourRect control{100, 500, 100, 40};
  // The control ends at 540, so 191 is left below; an inset of 1 cuts that to 190 and the card
  // goes above, where 500 is free.
  EXPECT_TRUE(placeCallout(control, 800, 731).below);
  EXPECT_FALSE(placeCallout(control, 800, 731, 0, 1).below);
  const CalloutPlacement below = placeCallout(control, 800, 900);
  // The bulb is centred on the control, 150 - 18 = 132. Below, its top is at 540 + 15 = 555;
  // above, its bottom is 15 from the control, so its top is at 500 - 15 - 36 = 449.
  EXPECT_EQ(below.bulb, (TourRect{132, 555, 36, 36}));
  const CalloutPlacement above = placeCallout(control, 800, 600);
  EXPECT_EQ(above.bulb, (TourRect{132, 449, 36, 36}));
}

// A line kept clear of (the back-up page's line under its button): the card
// and the bulb go beyond it, the sides' room counts from it, and the ring
// and the tail still mark the control.
TEST(CalloutPlacementTest, KeepsClearOfALineUnderTheControl) {
  const TourRect control{300, 300, 200, 52};
  struct Case {
    const char* name;
    std::optional<TourRect> line;
    double height;
    bool below;
    double edgeY;
    double bulbTop;
  };
  const Case cases[] = {
      {"no line: 15 under the control", std::nullopt, 900, true, 367, 367},
      {"a line under it: 15 under the line", TourRect{100, 364, 600, 18}, 900, true, 397, 397},
      {"room below counts from the line: above", TourRect{100, 364, 600, 18}, 560, false, 285, 249},
      {"without the line the same window has room below", std::nullopt, 560, true, 367, 367},
      {"a box inside the control changes nothing", TourRect{400, 320, 10, 10}, 900, true, 367, 367},
  };
  for (const Case& c : cases) {
    const CalloutPlacement p = placeCallout(control, 1000, c.height, 0, 0, c.line);
    EXPECT_EQ(p.below, c.below) << c.name;
    EXPECT_DOUBLE_EQ(p.cardEdgeY, c.edgeY) << c.name;
    EXPECT_DOUBLE_EQ(p.bulb.y, c.bulbTop) << c.name;
    EXPECT_DOUBLE_EQ(p.cardLeft, 250) << c.name << ": centred on the control";
    EXPECT_DOUBLE_EQ(p.tailX, 150) << c.name;
    EXPECT_EQ(p.ring, (TourRect{293, 293, 214, 66})) << c.name;
  }
}

TEST(GrownTest, Outlines) {
  // Growing adds the ring's distance of 7 to a corner radius, so the ring's corners run parallel
  // to the control's.
  EXPECT_EQ(grown(TourOutline::rounded(8)), TourOutline::rounded(15));
  EXPECT_EQ(grown(TourOutline::stadium()), TourOutline::stadium());
  EXPECT_EQ(grown(TourOutline{TourOutline::Kind::circle, {}}).kind, TourOutline::Kind::circle);
  EXPECT_EQ(grown(TourOutline{}), TourOutline::rounded(19));
  EXPECT_EQ(grown(TourOutline{TourOutline::Kind::other, {}}), TourOutline::rounded(19));
  const TourOutline mixed{TourOutline::Kind::roundedRect, {0, 4, 8, 12}};
  // Each corner grows by itself, and a square one becomes round: 0 gives 7.
  EXPECT_EQ(grown(mixed).radii, (std::array<double, 4>{7, 11, 15, 19}));
}

TEST(TailTest, PointsTowardsTheControl) {
  // Pointing up, the tip is at y 0 and the edge line ends at 8. The triangle goes on to 9.5, so it
  // reaches 1.5 past that line; its base spans 8 to each side of x 50.
  const TailGeometry up = tailGeometry(50, true);
  EXPECT_EQ(up.triangle[0], (std::array<double, 2>{50, 0}));
  EXPECT_EQ(up.triangle[1], (std::array<double, 2>{42, 9.5}));
  EXPECT_EQ(up.triangle[2], (std::array<double, 2>{58, 9.5}));
  EXPECT_EQ(up.edge[0], (std::array<double, 2>{42, 8}));
  EXPECT_EQ(up.edge[2], (std::array<double, 2>{58, 8}));
  // Pointing down is the mirror image: the edge line ends at 0, the tip is at 8 and the triangle
  // reaches back to -1.5.
  const TailGeometry down = tailGeometry(50, false);
  EXPECT_EQ(down.triangle[0], (std::array<double, 2>{50, 8}));
  EXPECT_EQ(down.triangle[1], (std::array<double, 2>{42, -1.5}));
  EXPECT_EQ(down.edge[0], (std::array<double, 2>{42, 0}));
  EXPECT_EQ(down.edge[1], (std::array<double, 2>{50, 8}));
}

TEST(TourCalloutModelTest, OnMeasuredEnteringAndCoveredPages) {
  auto loop = EventLoop::createVirtual();
  GuidedTour tour;
  TourCalloutModel callout(tour, TourMark::createWallet);
  int measures = 0;
  callout.onMeasureRequested = [&] { ++measures; };
  EXPECT_FALSE(callout.on());

  // The model's own mark is second, so it stays off until the first is passed.
  tour.start(TourStage::wallet, {TourMark::walletsCreate, TourMark::createWallet});
  EXPECT_FALSE(callout.on());
  tour.passed(TourMark::walletsCreate);
  EXPECT_TRUE(callout.on());
  EXPECT_EQ(measures, 1) << "measured after the next frame";
  EXPECT_FALSE(callout.showing()) << "nothing shows before a measure";
  // The time given with this first measure is where the entrance and the pulse begin.
  callout.measured(TourRect{10, 10, 100, 40}, loop->now());
  EXPECT_TRUE(callout.showing());
  EXPECT_DOUBLE_EQ(callout.enterValue(), 0.0);
  // 90 ms is half of an entrance of 180 ms and a tenth of the pulse's 900 ms, hence the 0.1 in the
  // ring's opacity.
  callout.setTime(loop->now() + afterMs(90));
  EXPECT_NEAR(callout.enterValue(), 0.5, 1e-9);
  EXPECT_NEAR(callout.cardScale(), 0.92 + 0.08 * curves::easeOutCubic.transform(0.5), 1e-12);
  EXPECT_NEAR(callout.ringOpacity(), 0.45 + 0.55 * 0.1, 1e-9) << "the pulse, 900 ms each way";
  // Lets the loop's delayed request run; `setTime` above moved the animation without moving the
  // loop.
  loop->advance(afterMs(350));
  EXPECT_EQ(measures, 2) << "and again 350 ms later";

  // Another page covers the control: nothing shows.
  callout.setVisible(false, loop->now());
  EXPECT_FALSE(callout.on());
  EXPECT_FALSE(callout.showing());
  EXPECT_DOUBLE_EQ(callout.enterValue(), 0.0);
  // Uncovered: on again, measured anew, entering again.
  callout.setVisible(true, loop->now());
  EXPECT_TRUE(callout.on());
  // The request comes at once with `setVisible`. The rectangle from before no longer counts, so
  // nothing shows until `measured` is called again.
  EXPECT_EQ(measures, 3);
  EXPECT_FALSE(callout.showing());
  callout.measured(TourRect{10, 10, 100, 40}, loop->now());
  EXPECT_TRUE(callout.showing());
  EXPECT_TRUE(callout.animating());

  // The wide dot, 16 against 6, belongs to the current mark, here the second of two.
  EXPECT_EQ(callout.dotWidths(), (std::vector<double>{6, 16}));
  const auto en = *l10n::catalogueNamed("en");
  EXPECT_EQ(callout.progressLabel(en), "Step 2 of 2");
  EXPECT_EQ(callout.title(en), "Create a wallet");

  callout.hide();
  EXPECT_TRUE(callout.folded());
  callout.skip();
  EXPECT_FALSE(callout.on());
  EXPECT_FALSE(callout.showing());
}

TEST(TourCalloutModelTest, OffUnderASheetAndEnteringAnewOnceItGoes) {
  struct Case {
    const char* name;
    bool current;
    bool visible;
    bool covered;
    bool on;
  };
  // The model is on when its mark is current, its page is shown and nothing lies over it; the rows
  // after the first each break at least one of the three.
  const Case cases[] = {
      {"current, shown, nothing over it", true, true, false, true},
      {"current, shown, a sheet over it", true, true, true, false},
      {"current, on a page not shown", true, false, false, false},
      {"current, not shown and covered", true, false, true, false},
      {"another mark current, uncovered", false, true, false, false},
  };
  for (const Case& c : cases) {
    auto loop = EventLoop::createVirtual();
    GuidedTour tour;
    TourCalloutModel callout(tour, TourMark::backupButton);
    // Both marks are in the tour either way; their order decides which is current.
    tour.start(TourStage::backup, c.current ? std::vector<TourMark>{TourMark::backupButton, TourMark::settingsTab}
                                            : std::vector<TourMark>{TourMark::settingsTab, TourMark::backupButton});
    callout.setCovered(c.covered, loop->now());
    callout.setVisible(c.visible, loop->now());
    EXPECT_EQ(callout.on(), c.on) << c.name;
    // Reported in every case, because a measure must have no effect while the model is off.
    callout.measured(TourRect{20, 30, 120, 40}, loop->now());
    EXPECT_EQ(callout.showing(), c.on) << c.name;
  }

  // A sheet opens over the callout as it shows, and goes again.
  auto loop = EventLoop::createVirtual();
  GuidedTour tour;
  TourCalloutModel callout(tour, TourMark::backupButton);
  int measures = 0;
  callout.onMeasureRequested = [&] { ++measures; };
  // Shows without a call to `setVisible` or `setCovered`: a new model counts as shown and
  // uncovered.
  tour.start(TourStage::backup, {TourMark::backupButton});
  callout.measured(TourRect{20, 30, 120, 40}, loop->now());
  callout.setTime(loop->now() + afterMs(180));
  ASSERT_TRUE(callout.showing());
  ASSERT_DOUBLE_EQ(callout.enterValue(), 1.0);
  // The loop is not advanced in this part, so the delayed second request stays out of the count
  // and the next increase comes from uncovering.
  const int before = measures;
  callout.setCovered(true, loop->now());
  EXPECT_FALSE(callout.on());
  EXPECT_FALSE(callout.showing());
  EXPECT_FALSE(callout.animating()) << "no pulse under the sheet";
  callout.measured(TourRect{20, 30, 120, 40}, loop->now());
  EXPECT_FALSE(callout.showing()) << "a measure under the sheet shows nothing";
  callout.setCovered(false, loop->now() + afterMs(500));
  EXPECT_TRUE(callout.on());
  EXPECT_EQ(measures, before + 1) << "placed afresh";
  EXPECT_FALSE(callout.showing()) << "not where it stood before the sheet";
  callout.measured(TourRect{20, 90, 120, 40}, loop->now() + afterMs(500));
  EXPECT_TRUE(callout.showing());
  EXPECT_EQ(callout.rect(), (TourRect{20, 90, 120, 40}));
  EXPECT_DOUBLE_EQ(callout.enterValue(), 0.0) << "entering again";
}

TEST(TourCalloutModelTest, TheSameRectangleTwiceDoesNotEnterAgain) {
  auto loop = EventLoop::createVirtual();
  GuidedTour tour;
  TourCalloutModel callout(tour, TourMark::homeNoWallet);
  tour.start(TourStage::wallet, {TourMark::homeNoWallet});
  callout.measured(TourRect{0, 0, 50, 50}, afterMs(0));
  callout.setTime(afterMs(180));
  // 180 ms completes the entrance. Neither the equal rectangle nor the one shifted by 5 may
  // restart it, which would set the value back to 0.
  callout.measured(TourRect{0, 0, 50, 50}, afterMs(180));
  callout.measured(TourRect{5, 0, 50, 50}, afterMs(180));
  EXPECT_DOUBLE_EQ(callout.enterValue(), 1.0) << "a move follows the control without a new entrance";
  EXPECT_EQ(callout.rect(), (TourRect{5, 0, 50, 50}));
}

TEST(GeneralTextTest, EveryMarkInEnglishAndKorean) {
  struct Case {
    TourMark mark;
    const char* en;
  };
  using M = TourMark;
  // One row for each of the 13 entries in `kAllTourMarks`; the count after the loop makes a mark
  // added to that list fail here until it gets its row.
  const Case cases[] = {
      {M::homeNoWallet, "Click here to make your first wallet."},
      {M::walletsCreate, "Click Create Wallet."},
      {M::createWallet, "Give the wallet a name, then click Create Wallet. Write down the phrase it shows you."},
      {M::homeAvatar, "Click your picture to open your identity."},
      {M::identityKeys, "Open Identity & keys."},
      {M::editProfile, "Click Edit Profile. Add your name and a picture, then save."},
      {M::identityMenu, "Your recovery phrase opens your backups. Open this menu to find it."},
      {M::exportPhrase, "Click Export Mnemonic."},
      {M::revealPhrase, "Make sure no one can see your screen, then click here to show the phrase."},
      {M::phraseWrittenDown,
       "Write the words on paper, in order. Keep the paper apart from your backups. Then click here."},
      {M::settingsTab, "Open Settings."},
      {M::settingsBackup, "Click Back up."},
      {M::backupButton,
       "Click Back up now. Then save the file off this computer: your cloud drive, a USB stick, or an email to "
       "yourself."},
  };
  const auto en = *l10n::catalogueNamed("en");
  const auto ko = *l10n::catalogueNamed("ko");
  std::size_t checked = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(l10n::tourMarkText(en, c.mark), c.en) << int(c.mark);
    const std::string korean = l10n::tourMarkText(ko, c.mark);
    // For Korean it is enough that a text exists and differs from the English one, so its wording
    // can change without touching the table.
    EXPECT_FALSE(korean.empty()) << int(c.mark);
    EXPECT_NE(korean, c.en) << int(c.mark) << ": Korean has its own text";
    ++checked;
  }
  EXPECT_EQ(checked, std::size(kAllTourMarks)) << "every mark has a row";
  EXPECT_EQ(l10n::tourStepTitle(en, TourStage::wallet), "Create a wallet");
  EXPECT_EQ(l10n::tourStepTitle(en, TourStage::identity), "Set up your identity");
  EXPECT_EQ(l10n::tourStepTitle(en, TourStage::backup), "Save a backup");
}

TEST(GeneralTextTest, TheAliasEntriesReadAsTheEntriesTheyName) {
  for (const char* name : {"en", "ko", "ja", "ar"}) {
    const l10n::AppLocalizations l10n(*l10n::catalogueNamed(name));
    // The expected text is an entry filled with the menu item's own label, so a renamed item must
    // change the tour's text with it.
    EXPECT_EQ(l10n::tourMarkText(l10n, TourMark::exportPhrase), l10n.tourSettingsBackup(l10n.identityMenuExport()))
        << name;
    // Korean takes the back-up entry's wording for this mark, the other three languages that of
    // the settings-tab entry. The `std::string` makes `==` compare characters instead of pointers.
    const std::string keys = std::string(name) == "ko" ? l10n.tourSettingsBackup(l10n.identitySheetIdentityKeys())
                                                       : l10n.tourSettingsTab(l10n.identitySheetIdentityKeys());
    EXPECT_EQ(l10n::tourMarkText(l10n, TourMark::identityKeys), keys) << name;
  }
  const l10n::AppLocalizations ko(*l10n::catalogueNamed("ko"));
  EXPECT_EQ(l10n::tourMarkText(ko, TourMark::walletsCreate), "\u2018" + ko.walletsCreate() + "\u2019 \uBC84\uD2BC\uC744 \uD074\uB9AD\uD558\uC138\uC694.");
  // The create-wallet screen's button reads as the stage's title in Korean.
  EXPECT_EQ(ko.createWalletButton(), ko.tourStepWallet());
  const l10n::AppLocalizations en(*l10n::catalogueNamed("en"));
  EXPECT_EQ(en.createWalletButton(), en.walletsCreate());
}

}  // namespace
}  // namespace qm::ui
