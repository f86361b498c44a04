#include "app/ui/style/icon_provider.h"

#include <gtest/gtest.h>

#include <map>

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRawFont>
#include <QtWidgets/QLabel>

#include "app/ui/style/fonts.h"

namespace qm::ui {
namespace {

constexpr const char* kIconFont = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
// The font package's own list of glyph names and code points.
constexpr const char* kCodePoints = "/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss";

std::map<std::string, char32_t> packageCodePoints() {
  QFile file(QString::fromUtf8(kCodePoints));
  if (!file.open(QIODevice::ReadOnly)) return {};
  std::map<std::string, char32_t> out;
  const QRegularExpression line(QStringLiteral("\"([a-z0-9_]+)\":\\s*([0-9a-f]+),"));
  auto it = line.globalMatch(QString::fromUtf8(file.readAll()));
  while (it.hasNext()) {
    const auto match = it.next();
    out[match.captured(1).toStdString()] = static_cast<char32_t>(match.captured(2).toUInt(nullptr, 16));
  }
  return out;
}

TEST(IconProvider, EveryNameIsAGlyphOfTheFont) {
  const QRawFont font(QString::fromUtf8(kIconFont), 24);
  ASSERT_TRUE(font.isValid()) << "fonts-material-design-icons-iconfont is not installed";
  const auto listed = packageCodePoints();
  ASSERT_FALSE(listed.empty());
  std::size_t checked = 0;
  for (std::string_view name : IconProvider::names()) {
    const std::string key(name);
    const auto cp = IconProvider::codePoint(name);
    ASSERT_TRUE(cp.has_value()) << key;
    EXPECT_TRUE(font.supportsCharacter(static_cast<uint>(*cp))) << key;
    const std::string material(IconProvider::materialName(name));
    ASSERT_EQ(listed.count(material), 1u) << key << " as " << material;
    EXPECT_EQ(listed.at(material), *cp) << key << " as " << material;
    EXPECT_FALSE(IconProvider::icon(name).isNull()) << key;
    ++checked;
  }
  EXPECT_EQ(checked, IconProvider::names().size());
  EXPECT_TRUE(IconProvider::icon("no-such-icon").isNull());
  EXPECT_FALSE(IconProvider::codePoint("no-such-icon").has_value());
}

QImage drawn(std::string_view name, Qt::LayoutDirection direction) {
  QGuiApplication::setLayoutDirection(direction);
  QImage image(48, 48, QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    IconProvider::icon(name, ThemeColour::fixed(Qt::black)).paint(&painter, image.rect());
  }
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  return image;
}

// The left half of an image, and the right half turned around.
QImage leftHalf(const QImage& image) { return image.copy(0, 0, image.width() / 2, image.height()); }
QImage rightHalfMirrored(const QImage& image) {
  return image.copy(image.width() / 2, 0, image.width() / 2, image.height()).mirrored(true, false);
}

TEST(IconProvider, ArrowsMirrorInRightToLeftLayouts) {
  registerApplicationFonts();
  EXPECT_TRUE(IconProvider::mirrorsInRightToLeft("arrow-forward"));
  EXPECT_TRUE(IconProvider::mirrorsInRightToLeft("send"));
  EXPECT_FALSE(IconProvider::mirrorsInRightToLeft("arrow-up"));
  EXPECT_FALSE(IconProvider::mirrorsInRightToLeft("copy"));

  for (std::string_view name : {"arrow-forward", "chevron-right", "send"}) {
    const QImage ltr = drawn(name, Qt::LeftToRight);
    const QImage rtl = drawn(name, Qt::RightToLeft);
    // The arrow is not symmetric, so its halves differ...
    EXPECT_NE(leftHalf(ltr), rightHalfMirrored(ltr)) << name;
    // ...and in Arabic each half is the other half of the left-to-right
    // icon, turned around.
    EXPECT_EQ(leftHalf(rtl), rightHalfMirrored(ltr)) << name;
    EXPECT_EQ(rightHalfMirrored(rtl), leftHalf(ltr)) << name;
  }

  // Icons that do not point along the line stay as they are.
  EXPECT_EQ(drawn("arrow-up", Qt::RightToLeft), drawn("arrow-up", Qt::LeftToRight));
}

// A label's arrow turns when the label's reading direction changes after
// it was made (put in a right-to-left window, a change of language).
TEST(IconProvider, ALabelsArrowTurnsWithItsReadingDirection) {
  registerApplicationFonts();
  QLabel label;
  IconProvider::setPixmap(&label, "chevron-right", 24);
  const QImage ltr = label.pixmap().toImage();
  label.setLayoutDirection(Qt::RightToLeft);
  const QImage rtl = label.pixmap().toImage();
  EXPECT_EQ(leftHalf(rtl), rightHalfMirrored(ltr));
  EXPECT_EQ(rightHalfMirrored(rtl), leftHalf(ltr));
  label.setLayoutDirection(Qt::LeftToRight);
  EXPECT_EQ(label.pixmap().toImage(), ltr);
}

// An icon that does not turn, set after one that does, stays as it is set
// when the direction changes: the arrow before it is not drawn again.
TEST(IconProvider, ALabelsLaterIconStaysThroughAChangeOfDirection) {
  registerApplicationFonts();
  QLabel label;
  IconProvider::setPixmap(&label, "chevron-right", 24);
  ASSERT_FALSE(IconProvider::mirrorsInRightToLeft("check-circle"));
  IconProvider::setPixmap(&label, "check-circle", 24);
  const QImage check = label.pixmap().toImage();
  label.setLayoutDirection(Qt::RightToLeft);
  EXPECT_EQ(label.pixmap().toImage(), check);
}

TEST(IconProvider, TintsPerState) {
  registerApplicationFonts();
  QImage normal(32, 32, QImage::Format_ARGB32);
  QImage disabled(32, 32, QImage::Format_ARGB32);
  const QIcon icon = IconProvider::icon("lock");
  for (auto [image, mode] : {std::pair{&normal, QIcon::Normal}, std::pair{&disabled, QIcon::Disabled}}) {
    image->fill(Qt::transparent);
    QPainter painter(image);
    icon.paint(&painter, image->rect(), Qt::AlignCenter, mode);
  }
  int strongest = 0;
  int strongestDisabled = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      strongest = std::max(strongest, qAlpha(normal.pixel(x, y)));
      strongestDisabled = std::max(strongestDisabled, qAlpha(disabled.pixel(x, y)));
    }
  }
  EXPECT_EQ(strongest, 255);
  EXPECT_LE(strongestDisabled, 100) << "disabled icons are drawn at 38 %";
  EXPECT_GT(strongestDisabled, 0);
}

}  // namespace
}  // namespace qm::ui
