#include "app/ui/style/text_sides.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include "app/ui/testing/directions.h"
#include "app/ui/testing/screen_checks.h"

namespace qm::ui {
namespace {

// A strip 200 wide that draws "Quill" at its alignment; a widget's painter
// runs in the application's direction, whatever the widget's.
class Strip final : public QWidget {
 public:
  explicit Strip(Qt::Alignment alignment) : alignment_(alignment) { resize(200, 30); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::black);
    painter.drawText(rect(), static_cast<int>(alignment_ | Qt::AlignVCenter) | Qt::TextSingleLine,
                     QStringLiteral("Quill"));
  }

 private:
  Qt::Alignment alignment_;
};

testing::InkSpan drawnAt(Qt::Alignment alignment, Qt::LayoutDirection widgetDirection = Qt::LeftToRight) {
  Strip strip(alignment);
  strip.setLayoutDirection(widgetDirection);
  const QImage image = strip.grab().toImage();
  return testing::inkSpan(image, image.rect(), 0);
}

TEST(TextSides, TheWidgetsSideWhateverTheApplicationsDirection) {
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    testing::ApplicationDirection application(c.application);
    const Qt::LayoutDirection widget = c.window;
    const testing::InkSpan leading = drawnAt(leadingSide(widget), widget);
    const testing::InkSpan trailing = drawnAt(trailingSide(widget), widget);
    ASSERT_TRUE(leading.found()) << c.name;
    ASSERT_TRUE(trailing.found()) << c.name;
    // The start of a left-to-right line is its left.
    const bool rtl = c.rightToLeft();
    EXPECT_EQ(leading.first < 100, !rtl) << c.name;
    EXPECT_EQ(trailing.first < 100, rtl) << c.name;
  }
}

// Why the sides are absolute: the painter turns a plain side by the
// application's direction.
TEST(TextSides, APlainSideIsTurnedByTheApplicationsDirection) {
  testing::ApplicationDirection application(Qt::RightToLeft);
  EXPECT_GT(drawnAt(Qt::AlignLeft, Qt::LeftToRight).first, 100);
  EXPECT_LT(drawnAt(leadingSide(Qt::LeftToRight), Qt::LeftToRight).first, 100);
  // A right-to-left widget's start given as a plain right lands at its end.
  EXPECT_LT(drawnAt(Qt::AlignRight, Qt::RightToLeft).first, 100);
}

TEST(TextSides, KeepsVerticalFlagsAndAbsoluteAlignments) {
  struct Case {
    const char* name;
    Qt::LayoutDirection direction;
    Qt::Alignment given;
    Qt::Alignment expected;
  };
  const Case cases[] = {
      {"leading, right to left", Qt::RightToLeft, Qt::AlignLeading | Qt::AlignTop, Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop},
      {"trailing, left to right", Qt::LeftToRight, Qt::AlignTrailing | Qt::AlignVCenter,
       Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter},
      {"no side is leading", Qt::RightToLeft, Qt::AlignBottom, Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignBottom},
      {"centred", Qt::RightToLeft, Qt::AlignHCenter, Qt::AlignHCenter | Qt::AlignAbsolute},
      {"absolute kept", Qt::RightToLeft, Qt::AlignLeft | Qt::AlignAbsolute, Qt::AlignLeft | Qt::AlignAbsolute},
  };
  for (const Case& c : cases) EXPECT_EQ(textSide(c.direction, c.given), c.expected) << c.name;
}

}  // namespace
}  // namespace qm::ui
