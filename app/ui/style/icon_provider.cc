#include "app/ui/style/icon_provider.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QIconEngine>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"

namespace qm::ui {

namespace {

struct IconEntry {
  std::string_view name;          // ours, by meaning
  std::string_view materialName;  // the font's
  char32_t codePoint;
  bool directional;  // mirrored right to left
};

// Code points of the Material icon font (fonts-material-design-icons-iconfont
// 6.7.0); the tests compare them with the font's own table.
constexpr IconEntry kIcons[] = {
    {"copy", "content_copy", 0xE14D, false},
    {"download", "download", 0xF090, false},
    {"refresh", "refresh", 0xE5D5, false},
    {"open-in-new", "open_in_new", 0xE89E, false},
    {"warning", "warning", 0xE002, false},
    {"search", "search", 0xE8B6, false},
    {"key", "key", 0xE73C, false},
    {"clock", "schedule", 0xE8B5, false},
    {"info", "info", 0xE88E, false},
    {"error", "error", 0xE000, false},
    {"agent", "smart_toy", 0xF06C, false},
    {"explore", "explore", 0xE87A, false},
    {"wallet", "account_balance_wallet", 0xE850, false},
    {"swap", "swap_horiz", 0xE8D4, false},
    {"shield", "shield", 0xE9E0, false},
    {"document", "description", 0xE873, false},
    {"close", "close", 0xE5CD, false},
    {"hourglass", "hourglass_empty", 0xE88B, false},
    {"add", "add", 0xE145, false},
    {"person-add", "person_add", 0xE7FE, false},
    {"lock", "lock", 0xE897, false},
    {"lock-open", "lock_open", 0xE898, false},
    {"delete", "delete", 0xE872, false},
    {"check-circle", "check_circle", 0xE86C, false},
    {"block", "block", 0xE14B, false},
    {"unread-mail", "mark_email_unread", 0xF18A, false},
    {"eye", "visibility", 0xE8F4, false},
    {"eye-crossed-out", "visibility_off", 0xE8F5, false},
    {"edit", "edit", 0xE3C9, false},
    {"verified", "verified", 0xEF76, false},
    {"send", "send", 0xE163, true},
    {"devices", "devices", 0xE1B1, false},
    {"light-bulb", "lightbulb", 0xE0F0, false},
    {"outbox", "outbox", 0xEF5F, false},
    {"more", "more_vert", 0xE5D4, false},
    {"arrow-back", "arrow_back", 0xE5C4, true},
    {"arrow-forward", "arrow_forward", 0xE5C8, true},
    {"arrow-up", "arrow_upward", 0xE5D8, false},
    {"arrow-down", "arrow_downward", 0xE5DB, false},
    {"chevron-left", "chevron_left", 0xE5CB, true},
    {"chevron-right", "chevron_right", 0xE5CC, true},
    {"chevron-up", "expand_less", 0xE5CE, false},
    {"chevron-down", "expand_more", 0xE5CF, false},
    {"back", "arrow_back", 0xE5C4, true},
    {"forward", "arrow_forward", 0xE5C8, true},
};

const IconEntry* entryOf(std::string_view name) {
  for (const IconEntry& entry : kIcons) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Draws one glyph of the icon font, tinted per state, mirrored for
// right-to-left layouts when the glyph points along the reading direction.
class GlyphIconEngine final : public QIconEngine {
 public:
  GlyphIconEngine(const IconEntry& entry, std::optional<QColor> colour) : entry_(entry), colour_(colour) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    // Painting straight onto a widget: that widget's theme (a window may
    // keep one of its own).
    const auto* target = dynamic_cast<const QWidget*>(painter->device());
    const auto theme = target != nullptr ? themeOf(target) : applicationTheme();
    QColor tint = colour_.value_or(qcolor(theme->colors.onSurfaceVariant));
    if (!colour_ && (mode == QIcon::Active || mode == QIcon::Selected)) tint = qcolor(theme->colors.primary);
    if (mode == QIcon::Disabled) {
      tint = colour_.value_or(qcolor(theme->colors.onSurface));
      tint.setAlphaF(0.38f);
    }
    if (entry_.directional && QGuiApplication::layoutDirection() == Qt::RightToLeft) {
      // Drawn once, then its picture mirrored: exactly the left-to-right
      // icon turned around, edges included.
      const qreal scale = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
      QImage glyph(rect.size() * scale, QImage::Format_ARGB32_Premultiplied);
      glyph.setDevicePixelRatio(scale);
      glyph.fill(Qt::transparent);
      {
        QPainter inner(&glyph);
        drawGlyph(&inner, QRect(QPoint(0, 0), rect.size()), tint);
      }
      painter->drawImage(rect, glyph.mirrored(true, false));
      return;
    }
    drawGlyph(painter, rect, tint);
  }

  void drawGlyph(QPainter* painter, const QRect& rect, const QColor& tint) const {
    QFont font(QString::fromUtf8(kIconFontFamily));
    font.setPixelSize(std::max(1, std::min(rect.width(), rect.height())));
    font.setStyleStrategy(QFont::NoFontMerging);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setFont(font);
    painter->setPen(tint);
    const char32_t cp = entry_.codePoint;
    painter->drawText(rect, Qt::AlignCenter, QString::fromUcs4(&cp, 1));
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    QPixmap pixmap(size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QIconEngine* clone() const override { return new GlyphIconEngine(entry_, colour_); }
  QString key() const override { return QStringLiteral("qm.glyph"); }
  QString iconName() override { return QString::fromUtf8(entry_.name.data(), static_cast<qsizetype>(entry_.name.size())); }

 private:
  IconEntry entry_;
  std::optional<QColor> colour_;
};

}  // namespace

QIcon IconProvider::icon(std::string_view name) {
  const IconEntry* entry = entryOf(name);
  if (entry == nullptr) return {};
  registerApplicationFonts();
  return QIcon(new GlyphIconEngine(*entry, std::nullopt));
}

QIcon IconProvider::icon(std::string_view name, const QColor& colour) {
  const IconEntry* entry = entryOf(name);
  if (entry == nullptr) return {};
  registerApplicationFonts();
  return QIcon(new GlyphIconEngine(*entry, colour));
}

std::optional<char32_t> IconProvider::codePoint(std::string_view name) {
  const IconEntry* entry = entryOf(name);
  if (entry == nullptr) return std::nullopt;
  return entry->codePoint;
}

std::string_view IconProvider::materialName(std::string_view name) {
  const IconEntry* entry = entryOf(name);
  return entry == nullptr ? std::string_view() : entry->materialName;
}

bool IconProvider::mirrorsInRightToLeft(std::string_view name) {
  const IconEntry* entry = entryOf(name);
  return entry != nullptr && entry->directional;
}

std::vector<std::string_view> IconProvider::names() {
  std::vector<std::string_view> out;
  for (const IconEntry& entry : kIcons) out.push_back(entry.name);
  return out;
}

}  // namespace qm::ui
