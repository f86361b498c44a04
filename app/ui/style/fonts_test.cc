/*
 * Checks that the font files load under the family names the code asks for, that theme names and
 * styles become the expected fonts, and that digits line up when measured and when drawn. The
 * tests use the real installed faces, so they need the font packages and a running
 * QGuiApplication. The drawing check renders into an image and compares pixel columns.
 */
#include "app/ui/style/fonts.h"

#include <gtest/gtest.h>

#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include "app/ui/theme/theme.h"

namespace qm::ui {
namespace {

TEST(Fonts, TheFacesAreRegistered) {
  // The second call runs just on failure; it lists the unread paths from the stored flags without
  // opening the files again.
  EXPECT_TRUE(registerApplicationFonts().isEmpty()) << registerApplicationFonts().join(", ").toStdString();
  const QStringList families = QFontDatabase::families();
  for (const char* family : {"Inter", "Noto Sans Arabic", "Noto Sans Thai", "Noto Sans Devanagari",
                             "Noto Nastaliq Urdu", "Noto Sans CJK SC", "Noto Color Emoji", "DejaVu Sans Mono",
                             "Material Icons"}) {
    EXPECT_TRUE(families.contains(QString::fromUtf8(family))) << family;
  }
}

TEST(Fonts, ThemeFamiliesAndFallbacks) {
  EXPECT_EQ(installedFamily(""), QStringLiteral("Inter"));
  EXPECT_EQ(installedFamily("NotoSansArabic"), QStringLiteral("Noto Sans Arabic"));
  EXPECT_EQ(installedFamily("NotoSansThai"), QStringLiteral("Noto Sans Thai"));
  EXPECT_EQ(installedFamily("NotoSansDevanagari"), QStringLiteral("Noto Sans Devanagari"));
  EXPECT_EQ(installedFamily("Inter"), QStringLiteral("Inter"));
  const QStringList families = familiesFor("", defaultFontFallbacks());
  EXPECT_EQ(families.mid(0, 4), (QStringList{"Inter", "Noto Sans Arabic", "Noto Sans Thai", "Noto Sans Devanagari"}));
  EXPECT_TRUE(families.contains(QStringLiteral("Noto Color Emoji")));

  TextStyle style;
  style.size = 13;
  style.weight = 600;
  Theme theme;
  theme.fontFallbacks = defaultFontFallbacks();
  const QFont font = fontFor(style, theme);
  EXPECT_EQ(font.pixelSize(), 13);
  EXPECT_EQ(font.weight(), QFont::DemiBold);
  // QFontInfo names the face Qt matched, whereas the QFont would merely repeat the family
  // requested.
  EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Inter"));
  EXPECT_EQ(QFontInfo(monospaceFont(12)).family(), QStringLiteral("DejaVu Sans Mono"));
}

TEST(Fonts, TabularDigitsShareOneAdvance) {
  // Lets this test run alone; after an earlier registration it reads nothing.
  registerApplicationFonts();
  QFont font(QStringLiteral("Inter"));
  font.setPixelSize(20);
  const QFontMetricsF metrics(font);
  // Inter's own digits are proportional...
  ASSERT_NE(metrics.horizontalAdvance(QStringLiteral("1111")), metrics.horizontalAdvance(QStringLiteral("8888")));
  // ...set on one advance they are not.
  EXPECT_EQ(tabularTextWidth(metrics, QStringLiteral("1111")), tabularTextWidth(metrics, QStringLiteral("8888")));
  // The two texts differ in their digits alone, so the runs between them add the same width.
  EXPECT_EQ(tabularTextWidth(metrics, QStringLiteral("1.5 BSV")), tabularTextWidth(metrics, QStringLiteral("8.0 BSV")));
  EXPECT_EQ(tabularTextWidth(metrics, QStringLiteral("BSV")), metrics.horizontalAdvance(QStringLiteral("BSV")));

  // Drawn right-aligned, the last digit of "11" and of "88" end in the same
  // column.
  auto rightmostInk = [&](const QString& text) {
    QImage image(200, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    drawTabularText(painter, QRectF(0, 0, 150, 40), Qt::AlignRight | Qt::AlignVCenter, text);
    // Finishes painting before the pixels are read.
    painter.end();
    int rightmost = -1;
    for (int x = 0; x < image.width(); ++x) {
      for (int y = 0; y < image.height(); ++y) {
        // Columns are visited from left to right, so the last one stored is the rightmost. The
        // threshold leaves out faint antialiased edges.
        if (qGray(image.pixel(x, y)) < 128) rightmost = x;
      }
    }
    return rightmost;
  };
  const int columnOf10 = rightmostInk(QStringLiteral("10"));
  const int columnOf80 = rightmostInk(QStringLiteral("80"));
  // A blank image would give -1 for both texts, which the comparison below would accept; this line
  // rules that out.
  EXPECT_GT(columnOf10, 100);
  EXPECT_EQ(columnOf10, columnOf80);
}

}  // namespace
}  // namespace qm::ui
