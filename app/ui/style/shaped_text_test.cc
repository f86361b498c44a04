#include "app/ui/style/shaped_text.h"

#include <gtest/gtest.h>

#include <string>

#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include "app/ui/style/fonts.h"
#include "app/ui/theme/theme.h"

namespace qm::ui {
namespace {

QString isolated(const QString& text) { return QChar(0x2068) + text + QChar(0x2069); }

QFont textFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setFamilies(familiesFor("", defaultFontFallbacks()));
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

// Paints one text the way `draw` does on a white image, in black.
template <typename Draw>
QImage painted(QSize size, Qt::LayoutDirection direction, Draw draw) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setLayoutDirection(direction);
  painter.setPen(Qt::black);
  draw(painter);
  return image;
}

TEST(ShapedTextCache, DrawsWhatThePainterDraws) {
  registerApplicationFonts();
  struct Case {
    const char* name;
    QFont font;
    QString text;
    QSize size;
    int alignment;
    Qt::LayoutDirection direction;
    int elideWidth;  // negative: none
  };
  const QString english = isolated(QStringLiteral("Everyday savings"));
  const QString arabic = isolated(QString::fromUtf8("محفظة التوفير اليومية"));
  const QString japanese = isolated(QString::fromUtf8("日常の財布"));
  const int leadingLeft = Qt::AlignLeft | Qt::AlignVCenter;
  const int right = Qt::AlignRight | Qt::AlignVCenter;
  const Case cases[] = {
      {"left to right, at the start", textFont(13), english, {200, 33}, leadingLeft, Qt::LeftToRight, 200},
      {"left to right, at the end", textFont(13), english, {200, 33}, right, Qt::LeftToRight, 200},
      {"elided to a narrow cell", textFont(13), english, {60, 33}, leadingLeft, Qt::LeftToRight, 60},
      {"centred, no elision", textFont(10, QFont::DemiBold), QStringLiteral("E"), {20, 20}, Qt::AlignCenter,
       Qt::LeftToRight, -1},
      {"a pill's text, elided one over", textFont(11, QFont::DemiBold), QStringLiteral("Broadcasting"), {50, 20},
       Qt::AlignCenter, Qt::LeftToRight, 51},
      {"Arabic in a right-to-left painter", textFont(13), arabic, {200, 33}, right, Qt::RightToLeft, 200},
      {"Arabic elided, right to left", textFont(13), arabic, {70, 33}, leadingLeft, Qt::RightToLeft, 70},
      {"Arabic in a left-to-right painter", textFont(13), arabic, {200, 33}, leadingLeft, Qt::LeftToRight, 200},
      {"Japanese", textFont(12), japanese, {120, 33}, leadingLeft, Qt::LeftToRight, 120},
      {"overhanging its cell, clipped", textFont(13), english, {30, 33}, leadingLeft, Qt::LeftToRight, -1},
      {"at the top and the bottom", textFont(12), english, {200, 40}, Qt::AlignLeft | Qt::AlignBottom,
       Qt::LeftToRight, 200},
  };
  for (const Case& c : cases) {
    ShapedTextCache cache;
    const QImage direct = painted(c.size, c.direction, [&](QPainter& p) {
      p.setFont(c.font);
      const QString shown =
          c.elideWidth < 0 ? c.text : QFontMetricsF(c.font, p.device()).elidedText(c.text, Qt::ElideRight, c.elideWidth);
      p.drawText(QRect(QPoint(0, 0), c.size), c.alignment | Qt::TextSingleLine, shown);
    });
    ASSERT_NE(direct, painted(c.size, c.direction, [](QPainter&) {})) << c.name << ": nothing drawn";
    // Twice: laid out, then from the cache.
    for (int round = 0; round < 2; ++round) {
      const QImage cached = painted(c.size, c.direction, [&](QPainter& p) {
        cache.drawLine(p, c.font, QRect(QPoint(0, 0), c.size), c.alignment, c.text, c.elideWidth);
      });
      EXPECT_EQ(cached, direct) << c.name << ", round " << round;
    }
    EXPECT_EQ(cache.size(), 1u) << c.name;
  }
}

TEST(ShapedTextCache, TabularTextAndAdvancesAsDrawnDirectly) {
  registerApplicationFonts();
  struct Case {
    const char* name;
    QFont font;
    QString text;
    int alignment;
  };
  const Case cases[] = {
      {"a signed amount in the monospaced face", monospaceFont(12), QString::fromUtf8("\u2066+1,234,567\u2069"),
       Qt::AlignRight | Qt::AlignVCenter},
      {"proportional digits set on one advance", textFont(14), QString::fromUtf8("\u22121,118 sats"),
       Qt::AlignLeft | Qt::AlignVCenter},
      {"centred", textFont(13), QStringLiteral("0.1000"), Qt::AlignHCenter | Qt::AlignVCenter},
  };
  for (const Case& c : cases) {
    ShapedTextCache cache;
    const QRectF rect(0, 0, 160, 34);
    const QImage direct = painted(QSize(160, 34), Qt::LeftToRight, [&](QPainter& p) {
      p.setFont(c.font);
      drawTabularText(p, rect, c.alignment, c.text);
    });
    ASSERT_NE(direct, painted(QSize(160, 34), Qt::LeftToRight, [](QPainter&) {})) << c.name << ": nothing drawn";
    for (int round = 0; round < 2; ++round) {
      const QImage cached = painted(QSize(160, 34), Qt::LeftToRight,
                                    [&](QPainter& p) { cache.drawTabular(p, c.font, rect, c.alignment, c.text); });
      EXPECT_EQ(cached, direct) << c.name << ", round " << round;
    }
    QImage device(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&device);
    p.setFont(c.font);
    EXPECT_EQ(cache.deviceAdvance(p, c.font, c.text), QFontMetricsF(c.font, &device).horizontalAdvance(c.text))
        << c.name;
  }
}

TEST(ShapedTextCache, KeepsTheLastTwoFillingsOnly) {
  registerApplicationFonts();
  ShapedTextCache cache(4);
  QImage image(100, 34, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  for (int i = 0; i < 50; ++i) {
    cache.drawLine(p, textFont(13), QRect(0, 0, 100, 34), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(i), 100);
    EXPECT_LE(cache.size(), 8u) << i;
  }
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace qm::ui
