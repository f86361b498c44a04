#include "app/ui/widgets/tour_callout.h"

#include <gtest/gtest.h>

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
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/widget_test_support.h"

namespace qm::ui {
namespace tour_callout_test {

// A guide's callout as the pages place it: its stage and its mark.
struct Place {
  const char* name;
  TourStage stage;
  TourMark mark;
};

l10n::Formats formatsOf(const std::string& language) {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}

}  // namespace tour_callout_test

namespace {

using qm::ui::testing::waitUntil;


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
  stack->resize(800, 600);
  window.show();
  EXPECT_FALSE(callout->card()->isVisible()) << "no tour runs";

  tour.start(TourStage::wallet, {TourMark::createWallet, TourMark::backupButton});
  ASSERT_TRUE(waitUntil([&] { return callout->card()->isVisible(); }));
  EXPECT_TRUE(callout->ring()->isVisible());
  EXPECT_EQ(callout->dots()->accessibleName(), "Step 1 of 2");
  const QRect ring = callout->ring()->geometry();
  const QPoint at = button->mapTo(&window, QPoint(0, 0));
  EXPECT_EQ(ring.topLeft(), at - QPoint(7, 7));
  EXPECT_GT(callout->card()->y(), at.y() + button->height()) << "room below: the card goes below";
  EXPECT_TRUE(button->isEnabled());

  callout->hideButton()->click();
  EXPECT_FALSE(callout->card()->isVisible());
  EXPECT_TRUE(callout->bulb()->isVisible());
  callout->bulb()->click();
  EXPECT_TRUE(callout->card()->isVisible());

  stack->setCurrentWidget(cover);
  EXPECT_FALSE(callout->ring()->isVisible());
  EXPECT_FALSE(callout->card()->isVisible());
  stack->setCurrentWidget(page);
  ASSERT_TRUE(waitUntil([&] { return callout->card()->isVisible(); }));
  EXPECT_LT(callout->model().enterValue(), 1.0) << "measured anew, entering again";

  callout->skipButton()->click();
  EXPECT_FALSE(callout->card()->isVisible());
  EXPECT_EQ(tour.current(), std::nullopt);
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
    std::string language = "en";
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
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
    EXPECT_FALSE(probe.englishShown().empty());
    for (const char* next : {"ar", "ja"}) {
      language = next;
      announceLanguageChange(&window);
      const l10n::Catalogue words = *l10n::catalogueNamed(next);
      for (const std::string& left : probe.leftInEnglish(&window, words)) ADD_FAILURE() << next << ": " << left;
      const l10n::AppLocalizations texts(words);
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
  if (theme->outlinedButton.cornerRadius) {
    EXPECT_EQ(shape, TourOutline::rounded(*theme->outlinedButton.cornerRadius));
  } else {
    EXPECT_EQ(shape, TourOutline::stadium());
  }
  EXPECT_EQ(TourCallout::buttonShape(nullptr), TourOutline::stadium());
}

}  // namespace
}  // namespace qm::ui
