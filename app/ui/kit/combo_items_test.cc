#include "app/ui/kit/combo_items.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>

#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

// A box that adjusts to its contents is as wide as its texts are now: its
// entries written again in shorter words (another language) narrow it, and
// an entry the person has open keeps its place.
TEST(ComboItems, ABoxNarrowsToShorterTexts) {
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* box = new QComboBox(&window);
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  row->addWidget(box);
  auto* beside = new QLabel(QStringLiteral("beside"), &window);
  beside->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(beside, 1);
  // Written before the box is first laid out, as a screen writes them.
  setComboItems(*box, {{QStringLiteral("Everyday \u00b7 Not checked yet at all"), QStringLiteral("w1")},
                       {QStringLiteral("Savings"), QStringLiteral("w2")}},
                1);
  window.resize(900, 60);
  window.show();
  ASSERT_TRUE(waitUntil([&] { return box->width() == box->sizeHint().width(); }));
  const int wide = box->width();
  setComboItems(*box, {{QStringLiteral("Everyday"), QStringLiteral("w1")}, {QStringLiteral("Savings"), QStringLiteral("w2")}},
                1);
  EXPECT_EQ(box->currentIndex(), 1);
  EXPECT_EQ(box->itemText(0), QStringLiteral("Everyday"));
  // Once the window has delivered the layout the change asks for.
  testing::deliverPostedWork();
  EXPECT_LT(box->width(), wide);
  EXPECT_EQ(box->width(), box->sizeHint().width());
}

}  // namespace
}  // namespace qm::ui
