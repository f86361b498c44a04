#include "app/ui/widgets/tour_callout.h"

#include <gtest/gtest.h>

#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/widget_test_support.h"

namespace qm::ui {
namespace {

using qm::ui::testing::waitUntil;


TEST(TourCalloutViewTest, OnWhileCurrentAndShownOffUnderACoveringPage) {
  GuidedTour tour;
  QWidget window;
  auto* stack = new QStackedWidget(&window);
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  auto* button = new QPushButton("Create Wallet");
  auto* callout = new TourCallout(TourMark::createWallet, button, TourOutline::rounded(8), false, qm::ui::testing::englishFormats(), page,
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
