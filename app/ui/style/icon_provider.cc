/*
 * Turns icon names into QIcons, pixmaps and label pictures by drawing glyphs of the icon font.
 * Names are looked up in one static table, and an unknown name gives an empty result, not an
 * error. The routes share the same tinting and drawing helpers but differ in when they choose
 * theme and reading direction: an icon does so at each paint, a pixmap once when it is made, and a
 * label's picture whenever its stored draw function runs. Before drawing, the interface fonts are
 * registered, since the glyphs come from one of those files.
 */
#include "app/ui/style/icon_provider.h"

#include <algorithm>
#include <functional>
#include <string>

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QIconEngine>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/theme/theme.h"

namespace qm::ui {

namespace {

// The views point at string literals, so names handed out from the table stay valid for the whole
// run. Turning belongs to the name, not to the glyph: "south-west" and "arrow-south-west" share
// 0xF1E5, but just the second is mirrored.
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
    {"north-east", "north_east", 0xF1E1, false},
    {"south-west", "south_west", 0xF1E5, false},
    {"tag", "tag", 0xE9EF, false},
    {"person", "person", 0xE7FD, false},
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
    {"remove", "remove", 0xE15B, false},
    {"wifi-off", "wifi_off", 0xE648, false},
    {"error-outline", "error_outline", 0xE001, false},
    {"lock-clock", "lock_clock", 0xEF57, false},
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
    {"more-horizontal", "more_horiz", 0xE5D3, false},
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
    {"swap-vertical", "swap_vert", 0xE8D5, false},
    {"exclamation", "priority_high", 0xE645, false},
    {"sidebar", "view_sidebar", 0xF114, false},
    {"dashboard", "dashboard", 0xE871, false},
    {"receipt", "receipt_long", 0xEF6E, false},
    {"people", "people", 0xE7FB, false},
    {"badge", "badge", 0xEA67, false},
    {"history", "history", 0xE889, false},
    {"settings", "settings", 0xE8B8, false},
    {"palette", "palette", 0xE40A, false},
    {"translate", "translate", 0xE8E2, false},
    {"bell", "notifications_none", 0xE7F5, false},
    {"hub", "hub", 0xE9F4, false},
    {"inboxes", "all_inbox", 0xE97F, false},
    {"mailbox", "markunread_mailbox", 0xE89B, false},
    {"server", "dns", 0xE875, false},
    {"flag", "outlined_flag", 0xE16E, false},
    {"cloud-upload", "cloud_upload", 0xE2C3, false},
    {"restore", "restore", 0xE8B3, false},
    {"backup", "backup", 0xE864, false},
    {"save", "save_alt", 0xE171, false},
    {"folder-open", "folder_open", 0xE2C8, false},
    {"update", "system_update_alt", 0xE8D7, false},
    {"gavel", "gavel", 0xE90E, false},
    {"list", "format_list_bulleted", 0xE241, false},
    {"code", "code", 0xE86F, false},
    {"science", "science", 0xEA4B, false},
    {"arrow-south-west", "south_west", 0xF1E5, true},
    {"arrow-north-east", "north_east", 0xF1E1, true},
    {"star-outline", "star_border", 0xE83A, false},
    {"star", "star", 0xE838, false},
    {"category", "category", 0xE574, false},
    {"qr-code", "qr_code", 0xEF6B, false},
    {"ring-chart", "donut_large", 0xE917, false},
    {"branching-arrow", "call_split", 0xE0B6, false},
    {"globe-search", "travel_explore", 0xE2DB, false},
    {"delete-forever", "delete_forever", 0xE92B, false},
    {"person-outline", "person_outline", 0xE7FF, false},
    {"hash", "tag", 0xE9EF, false},
    {"paste", "content_paste", 0xE14F, false},
    {"stop", "stop", 0xE047, false},
    {"search-off", "search_off", 0xEA76, false},
    {"sync-problem", "sync_problem", 0xE629, false},
    {"account-tree", "account_tree", 0xE97A, false},
    {"notes", "notes", 0xE26C, false},
    {"bolt", "bolt", 0xEA0B, false},
    {"link-off", "link_off", 0xE16F, false},
    {"alt-route", "alt_route", 0xF184, false},
    {"help", "help", 0xE887, false},
    {"sync", "sync", 0xE627, false},
    {"check-circle-outline", "check_circle_outline", 0xE92D, false},
    {"shield-crossed", "gpp_bad", 0xF012, false},
    {"remove-circle", "remove_circle_outline", 0xE15D, false},
    {"camera", "photo_camera", 0xE412, false},
    {"image", "image", 0xE3F4, false},
    {"share", "share", 0xE80D, false},
    {"add-card", "add_card", 0xEB86, false},
    {"globe", "public", 0xE80B, false},
    {"edit-note", "edit_note", 0xE745, false},
    {"check", "check", 0xE5CA, false},
};

// Compares exactly, case included, and returns the first match, so a second row with the same name
// would not be reached. The result points into the static table, or is null for an unknown name;
// callers must test it.
const IconEntry* entryOf(std::string_view name) {
  for (const IconEntry& entry : kIcons) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The tint of a state from a theme: onSurfaceVariant, primary when active
// or selected, onSurface at 38 % when disabled; `colour`, when given, for
// every state (at 38 % when disabled).
QColor tintOf(const Theme& theme, QIcon::Mode mode, const ThemeColour& colour) {
  // Tested before the given colour is returned, so that a custom colour fades too when disabled.
  if (mode == QIcon::Disabled) {
    QColor tint = colour ? colour.of(theme) : qcolor(theme.colors.onSurface);
    // Replaces the colour's alpha and does not multiply it: a half-transparent colour also ends at
    // 0.38.
    tint.setAlphaF(0.38f);
    return tint;
  }
  if (colour) return colour.of(theme);
  if (mode == QIcon::Active || mode == QIcon::Selected) return qcolor(theme.colors.primary);
  return qcolor(theme.colors.onSurfaceVariant);
}

void drawGlyph(QPainter* painter, const QRect& rect, char32_t codePoint, const QColor& tint) {
  QFont font(QString::fromUtf8(kIconFontFamily));
  // The glyph fits the shorter side: a 24 by 16 rect gets a 16 pixel glyph, centred. The minimum
  // of 1 covers an empty rect, as Qt rejects a pixel size of zero.
  font.setPixelSize(std::max(1, std::min(rect.width(), rect.height())));
  // Keeps Qt from taking a missing glyph out of another font, which could show an unrelated sign
  // for a private-use code point.
  font.setStyleStrategy(QFont::NoFontMerging);
  // The painter may belong to a widget in the middle of its own painting, so its font, pen and
  // hints are put back afterwards.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::TextAntialiasing);
  painter->setFont(font);
  painter->setPen(tint);
  // The length is given because a single code point has no terminating zero.
  painter->drawText(rect, Qt::AlignCenter, QString::fromUcs4(&codePoint, 1));
  painter->restore();
}

// Draws the glyph in `rect`; mirrored, it is drawn once and its picture
// turned around, so it is exactly the left-to-right icon reversed, edges
// included.
void drawIcon(QPainter* painter, const QRect& rect, const IconEntry& entry, const QColor& tint, bool mirrored) {
  if (!mirrored) {
    drawGlyph(painter, rect, entry.codePoint, tint);
    return;
  }
  // The intermediate picture is made in device pixels so that it stays sharp: a 16 by 16 rect at
  // ratio 2 uses a 32 by 32 image, drawn back into the same 16 by 16 rect.
  const qreal scale = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
  QImage glyph(rect.size() * scale, QImage::Format_ARGB32_Premultiplied);
  // With the ratio set, the inner painter works in logical units, so the rect's own size covers
  // the whole image.
  glyph.setDevicePixelRatio(scale);
  glyph.fill(Qt::transparent);
  {
    // Lives in its own block so that painting has ended before the image is read and flipped.
    QPainter inner(&glyph);
    drawGlyph(&inner, QRect(QPoint(0, 0), rect.size()), entry.codePoint, tint);
  }
  painter->drawImage(rect, glyph.mirrored(true, false));
}

// Draws one glyph of the icon font, tinted per state from the theme of the
// widget painted on (else the application's), mirrored in right-to-left
// layouts when the glyph points along the reading direction.
class GlyphIconEngine final : public QIconEngine {
 public:
  // Keeps its own copies of entry and colour, so the engine does not depend on the caller's
  // objects.
  GlyphIconEngine(const IconEntry& entry, ThemeColour colour) : entry_(entry), colour_(std::move(colour)) {}

  // Theme and direction are looked up at each paint and not stored, so an icon follows a change at
  // the next repaint. The on/off state is ignored: a checked and an unchecked icon look the same.
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    // Gives null when the device is a pixmap or an image; the application's theme and direction
    // then apply.
    const auto* target = dynamic_cast<const QWidget*>(painter->device());
    const auto theme = target != nullptr ? themeOf(target) : applicationTheme();
    const Qt::LayoutDirection direction =
        target != nullptr ? target->layoutDirection() : QGuiApplication::layoutDirection();
    drawIcon(painter, rect, entry_, tintOf(*theme, mode, colour_), entry_.directional && direction == Qt::RightToLeft);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  // Paints through `paint` onto a pixmap, which is no widget, so the result carries the
  // application's theme and direction even if a widget with its own theme shows it later.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    QPixmap pixmap(size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }

  // A glyph can be drawn at whatever size is asked for, so there is no nearest available size to
  // report.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  // The caller owns the new engine, as Qt expects of a clone.
  QIconEngine* clone() const override { return new GlyphIconEngine(entry_, colour_); }
  QString key() const override { return QStringLiteral("qm.glyph"); }
  QString iconName() override { return QString::fromUtf8(entry_.name.data(), static_cast<qsizetype>(entry_.name.size())); }

 private:
  IconEntry entry_;
  ThemeColour colour_;
};

}  // namespace

QIcon IconProvider::icon(std::string_view name) {
  const IconEntry* entry = entryOf(name);
  if (entry == nullptr) return {};
  // Must come before the glyph is drawn, or the icon font may not be there. Repeated calls cost
  // little, as files already tried are not read again.
  registerInterfaceFonts();
  // QIcon takes ownership of the engine. The null colour means that the tint follows the icon's
  // mode.
  return QIcon(new GlyphIconEngine(*entry, nullptr));
}

namespace {

// Draws a snapshot: theme, direction and pixel ratio are taken from `context`, or from the
// application and a ratio of 1 without one, and later changes do not reach the returned picture.
QPixmap pictureOf(std::string_view name, int size, const QWidget* context, QIcon::Mode mode,
                  const ThemeColour& colour) {
  const IconEntry* entry = entryOf(name);
  if (entry == nullptr) return {};
  registerInterfaceFonts();
  const qreal scale = context != nullptr ? context->devicePixelRatioF() : 1.0;
  // `size` is in logical pixels: 16 at ratio 2 makes a 32 by 32 pixmap that still occupies 16 by
  // 16 on screen.
  QPixmap picture(QSize(size, size) * scale);
  picture.setDevicePixelRatio(scale);
  picture.fill(Qt::transparent);
  const auto theme = context != nullptr ? themeOf(context) : applicationTheme();
  const Qt::LayoutDirection direction =
      context != nullptr ? context->layoutDirection() : QGuiApplication::layoutDirection();
  QPainter painter(&picture);
  drawIcon(&painter, QRect(0, 0, size, size), *entry, tintOf(*theme, mode, colour),
           entry->directional && direction == Qt::RightToLeft);
  return picture;
}

}  // namespace

QPixmap IconProvider::pixmap(std::string_view name, int size, const QWidget* context, QIcon::Mode mode) {
  return pictureOf(name, size, context, mode, nullptr);
}

QPixmap IconProvider::pixmap(std::string_view name, int size, const QWidget* context, const ThemeColour& colour) {
  // The mode is fixed to normal, so a coloured pixmap is not faded; a disabled look needs the
  // overload that takes a mode.
  return pictureOf(name, size, context, QIcon::Normal, colour);
}

QIcon IconProvider::icon(std::string_view name, const ThemeColour& colour) {
  const IconEntry* entry = entryOf(name);
  if (entry == nullptr) return {};
  registerInterfaceFonts();
  return QIcon(new GlyphIconEngine(*entry, colour));
}

namespace {

// Draws a label's icon again when the label's direction changes (an arrow
// points along the reading direction): a label made before its window ran
// right to left, or a change of language.
class DirectionFollower final : public QObject {
 public:
  // The class has no Q_OBJECT macro, so findChild cannot tell it from other QObjects by type and
  // this name does the telling. No other direct child of such a label may use it.
  static constexpr const char* kName = "qmIconDirection";

  // `draw` from now on; none: the label's icon no longer turns, and what
  // drew an earlier one is dropped.
  static void follow(QLabel* label, std::function<void()> draw) {
    // Reuses the label's follower, so setting icons repeatedly does not pile up event filters that
    // would each redraw.
    auto* follower = label->findChild<DirectionFollower*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly);
    if (follower == nullptr) {
      if (!draw) return;
      follower = new DirectionFollower(label);
    }
    // An empty function leaves the follower in place but idle, ready for a later icon that turns.
    follower->draw_ = std::move(draw);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt sends this event after the direction has changed, so the redraw already reads the new one
    // from the label.
    if (watched == parent() && event->type() == QEvent::LayoutDirectionChange && draw_) draw_();
    // Lets the label handle the event itself as well.
    return false;
  }

 private:
  // The label is the parent, so the follower is deleted with it and the label pointer held by the
  // draw function is not used after that.
  explicit DirectionFollower(QLabel* label) : QObject(label) {
    setObjectName(QString::fromLatin1(kName));
    label->installEventFilter(this);
  }

  std::function<void()> draw_;
};

}  // namespace

void IconProvider::setPixmap(QLabel* label, std::string_view name, int size, const ThemeColour& colour) {
  // The function is kept and run later, so the name is copied into a string: the caller's view may
  // be gone by then. The label is held as a plain pointer, and passing it as context gives the
  // picture its theme, direction and pixel ratio.
  auto draw = [label, name = std::string(name), size, colour] {
    label->setPixmap(pictureOf(name, size, label, QIcon::Normal, colour));
  };
  followTheme(label, "icon", draw);
  // Passing null for an icon that does not turn matters when a label is reused: after "arrow-back"
  // and then "copy", a direction change would otherwise bring the arrow back.
  DirectionFollower::follow(label, mirrorsInRightToLeft(name) ? std::function<void()>(draw) : nullptr);
}

std::optional<char32_t> IconProvider::codePoint(std::string_view name) {
  const IconEntry* entry = entryOf(name);
  if (entry == nullptr) return std::nullopt;
  return entry->codePoint;
}

std::string_view IconProvider::materialName(std::string_view name) {
  const IconEntry* entry = entryOf(name);
  // An unknown name gives an empty view, where codePoint gives nullopt.
  return entry == nullptr ? std::string_view() : entry->materialName;
}

bool IconProvider::mirrorsInRightToLeft(std::string_view name) {
  const IconEntry* entry = entryOf(name);
  return entry != nullptr && entry->directional;
}

// Lists the names in table order, including those that share a glyph, such as "tag" and "hash".
// The vector is the caller's; the views in it point at the table's literals.
std::vector<std::string_view> IconProvider::names() {
  std::vector<std::string_view> out;
  for (const IconEntry& entry : kIcons) out.push_back(entry.name);
  return out;
}

}  // namespace qm::ui
