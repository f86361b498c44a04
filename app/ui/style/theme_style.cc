/*
 * Paints and measures widgets from the theme that `themeOf` returns for each one, with Fusion
 * underneath for whatever is not handled. A widget's kind, read as a string by `kindOf`, selects
 * its look; plain push buttons fall back to their flat and default flags. A draw call resolves
 * theme and state into colours, then hands them to the small painting helpers, while a `break` out
 * of a switch passes the call on to the base style. The style keeps no theme of its own between
 * calls. Sizes and painting are worked out separately from the same theme values, so paddings,
 * weights and gaps must change in both.
 */
#include "app/ui/style/theme_style.h"

#include <algorithm>
#include <utility>

#include <QtCore/QMetaObject>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOption>

#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/style_parts.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/color.h"
#include "app/ui/theme/desktop_tokens.h"

namespace qm::ui {

namespace {

using detail::kindOf;

// The states' overlays of Material: the foreground over the fill.
constexpr double kHoverOverlay = 0.08;
// These factors multiply the alpha of a foreground colour. An opaque foreground gives a pressed
// overlay of alpha 0.10.
constexpr double kPressedOverlay = 0.10;
constexpr double kDisabledForeground = 0.38;
// Used for disabled borders as well as fills, on buttons and on line edits.
constexpr double kDisabledFill = 0.12;
// A floor, not a fixed height: `sizeFromContents` goes above it when the font and padding need
// more.
constexpr int kChipMinHeight = 28;
// The room a wrapped button label leaves at either side.
constexpr int kWrappedLabelInset = 12;

// The resolved values for one paint of a button. A border that was never set is an invalid QColor,
// whose alpha still reads 255, so it is `borderWidth` 0 that makes `paintSurface` draw none.
struct ButtonLook {
  QColor fill;  // transparent: none
  QColor foreground;
  QColor border;  // transparent: none
  qreal borderWidth = 0;
  qreal radius = 6;
  int weight = 500;
};

// An explicit kind wins over the button's own flags, and flat wins over default, so a flat default
// button is drawn as text. Anything else, a null widget's cast included, ends as outlined.
// Painting and `sizeFromContents` both ask here, which keeps a button's padding and its look on
// the same style.
ButtonKind buttonKindOf(const QWidget* widget) {
  const QString kind = kindOf(widget);
  if (kind == QLatin1String("button.elevated")) return ButtonKind::elevated;
  if (kind == QLatin1String("button.filled")) return ButtonKind::filled;
  if (kind == QLatin1String("button.text")) return ButtonKind::text;
  if (kind == QLatin1String("button.outlined")) return ButtonKind::outlined;
  const auto* push = qobject_cast<const QPushButton*>(widget);
  if (push != nullptr && push->isFlat()) return ButtonKind::text;
  if (push != nullptr && push->isDefault()) return ButtonKind::elevated;
  return ButtonKind::outlined;
}

// Picks the style for the kind and fills its gaps from the colour scheme. The result describes the
// enabled, resting button; `drawControl` then applies the button's own colours, danger and
// disabled in that order. `height` is needed only for the fallback radius.
ButtonLook buttonLook(ButtonKind kind, const Theme& theme, int height) {
  const ColorScheme& s = theme.colors;
  const ButtonStyle* style = &theme.outlinedButton;
  ButtonLook look;
  switch (kind) {
    case ButtonKind::elevated:
      style = &theme.elevatedButton;
      look.fill = qcolor(style->background.value_or(s.surfaceContainerLow));
      look.foreground = qcolor(style->foreground.value_or(s.primary));
      break;
    case ButtonKind::filled:
      style = &theme.filledButton;
      look.fill = qcolor(style->background.value_or(s.primary));
      look.foreground = qcolor(style->foreground.value_or(s.onPrimary));
      break;
    case ButtonKind::outlined:
      style = &theme.outlinedButton;
      look.fill = Qt::transparent;
      look.foreground = qcolor(style->foreground.value_or(s.primary));
      // A side given by the theme replaces both colour and width. Without one the border is the
      // scheme's outline, 1 wide.
      look.border = qcolor(style->side ? style->side->color : s.outline);
      look.borderWidth = style->side ? style->side->width : 1;
      break;
    case ButtonKind::text:
      style = &theme.textButton;
      look.fill = Qt::transparent;
      look.foreground = qcolor(style->foreground.value_or(s.primary));
      break;
  }
  // Half the height makes a pill when the theme names no radius: a button 36 high gets 18.
  look.radius = style->cornerRadius.value_or(height / 2.0);
  // The same chain of fallbacks stands in `sizeFromContents`. If they differ, the label is
  // measured in one weight and drawn in another, and may not fit.
  look.weight = style->labelWeight.value_or(style->textStyle ? style->textStyle->weight : 500);
  return look;
}

// Returns a reference into `theme`, so the caller must hold the theme for as long as it reads the
// style.
const ButtonStyle& buttonStyleOf(ButtonKind kind, const Theme& theme) {
  switch (kind) {
    case ButtonKind::elevated:
      return theme.elevatedButton;
    case ButtonKind::filled:
      return theme.filledButton;
    case ButtonKind::text:
      return theme.textButton;
    case ButtonKind::outlined:
      break;
  }
  return theme.outlinedButton;
}

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
  return c;
}

// A colour readable on `fill`: white on dark fills, near-black on light ones.
QColor readableOn(const QColor& fill) {
  // Weighs the channels as stored and ignores alpha. Grey 0x80 gives about 0.50 and takes white;
  // grey 0x90 gives about 0.56 and takes the near-black.
  const double luminance = 0.2126 * fill.redF() + 0.7152 * fill.greenF() + 0.0722 * fill.blueF();
  return luminance < 0.55 ? QColor(Qt::white) : QColor(0x1C, 0x1B, 0x1F);
}

// The sides whose corners stay square.
enum SquareSides { kNoSquareSide = 0, kSquareLeft = 1, kSquareRight = 2 };

// Builds an outline with rounded corners, then squares the sides asked for. The radius is cut to
// half the shorter edge, so 20 on a rectangle 100 by 28 becomes 14 and the ends are full half
// circles.
QPainterPath roundedPath(const QRectF& rect, qreal radius, int square = kNoSquareSide) {
  QPainterPath path;
  const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
  path.addRoundedRect(rect, r, r);
  if (square == kNoSquareSide || r <= 0) return path;
  QPainterPath corners;
  // A plain rectangle over half the width covers both rounded corners of that side. With both
  // flags set the two halves cover the whole rectangle.
  if (square & kSquareLeft) corners.addRect(QRectF(rect.left(), rect.top(), rect.width() / 2, rect.height()));
  if (square & kSquareRight) {
    corners.addRect(QRectF(rect.center().x(), rect.top(), rect.width() / 2, rect.height()));
  }
  // United into one outline rather than added as a second shape: `paintSurface` also strokes this
  // path, and separate shapes would show a line down the middle.
  return path.united(corners);
}

// The square sides of a joined button, from its join and the direction.
int squareSidesOf(const QWidget* widget, Qt::LayoutDirection direction) {
  // A null widget or one without the property gives an empty join, which leaves all the corners
  // round.
  const QString join = widget == nullptr ? QString() : widget->property(detail::kJoinProperty).toString();
  if (join.isEmpty()) return kNoSquareSide;
  if (join == QLatin1String("middle")) return kSquareLeft | kSquareRight;
  // From here any value other than "start" is treated as the end of the row.
  const bool roundedStart = join == QLatin1String("start");
  const bool rtl = direction == Qt::RightToLeft;
  // The start is the left in left-to-right text, the right otherwise.
  return roundedStart != rtl ? kSquareRight : kSquareLeft;
}

// Fill, state overlay and border of a rounded control.
void paintSurface(QPainter* p, const QRectF& rect, qreal radius, const QColor& fill, const QColor& overlay,
                  const QColor& border, qreal borderWidth, int square = kNoSquareSide) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  // A pen is centred on its path, so the path moves in by half the border's width. With a border 1
  // wide the path lies 0.5 inside and the stroke covers 0 to 1, staying within `rect`; the fill
  // then starts at 1.
  const QRectF inner = borderWidth > 0 ? rect.adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2,
                                                       -borderWidth / 2)
                                       : rect;
  const QPainterPath path = roundedPath(inner, radius, square);
  // The fill stops inside the border, so a translucent border shows the
  // window behind it, not the fill.
  const QPainterPath body =
      borderWidth > 0 ? roundedPath(rect.adjusted(borderWidth, borderWidth, -borderWidth, -borderWidth),
                                    std::max<qreal>(0, radius - borderWidth), square)
                      : path;
  if (fill.alpha() > 0) p->fillPath(body, fill);
  // Laid on after the fill and over the same body, so the overlay tints the fill but not the
  // border. With a transparent fill it tints what is behind the control.
  if (overlay.alpha() > 0) p->fillPath(body, overlay);
  if (borderWidth > 0 && border.alpha() > 0) {
    p->setPen(QPen(border, borderWidth));
    p->setBrush(Qt::NoBrush);
    p->drawPath(path);
  }
  p->restore();
}

// The pen is 2 wide and the path 1 inside, so the ring covers the outer 2 pixels of `rect` and is
// not clipped at the widget's edge. It is painted after the surface, over its border.
void paintFocusRing(QPainter* p, const QRectF& rect, qreal radius, const QColor& colour) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(QPen(colour, 2));
  p->setBrush(Qt::NoBrush);
  p->drawPath(roundedPath(rect.adjusted(1, 1, -1, -1), radius));
  p->restore();
}

// Pressed is tested before hovered because a button held under the mouse has both states, and the
// overlays must not add up. A disabled control gets none, even with the mouse over it. Taking the
// colour from the foreground lightens a dark fill with light text and darkens a light one with
// dark text.
QColor stateOverlay(const QStyleOption* option, const QColor& foreground) {
  if (!(option->state & QStyle::State_Enabled)) return Qt::transparent;
  if (option->state & QStyle::State_Sunken) return withAlpha(foreground, kPressedOverlay);
  if (option->state & QStyle::State_MouseOver) return withAlpha(foreground, kHoverOverlay);
  return Qt::transparent;
}

// Both flags are needed: focus alone also comes from a mouse click, which should not bring up the
// ring.
bool keyboardFocus(const QStyleOption* option) {
  return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

// A button's label: icon then text, centred, in the look's colour and weight.
void paintButtonLabel(QPainter* p, const QStyleOptionButton* option, const QColor& colour, int weight,
                      const QRect& area) {
  p->save();
  QFont font = p->font();
  // The same clamp as in `sizeFromContents`, so a weight outside 100 to 900 is measured and drawn
  // alike.
  font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  p->setFont(font);
  p->setPen(colour);
  const QFontMetrics metrics(font);
  const int textWidth = metrics.horizontalAdvance(option->text);
  const bool hasIcon = !option->icon.isNull();
  const int iconSize = hasIcon ? option->iconSize.width() : 0;
  // The gap exists only between two things; a button with just an icon or just a text has none and
  // stays centred. `sizeFromContents` adds the same 8.
  const int gap = hasIcon && !option->text.isEmpty() ? 8 : 0;
  const int total = iconSize + gap + textWidth;
  // A label wider than its button (a longer translation) wraps onto a
  // second line where the button is tall enough for two, rather than being
  // cut at both ends.
  const QRect room = area.adjusted(kWrappedLabelInset, 0, -kWrappedLabelInset, 0);
  // A button 100 wide has room for 76, so a text of 90 wraps if two lines fit: with a line spacing
  // of 17, from a height of 34 up. A label with an icon stays on one line, since the positions
  // below assume a single row.
  if (!hasIcon && total > room.width() && metrics.lineSpacing() * 2 <= area.height()) {
    p->drawText(room, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, option->text);
    p->restore();
    return;
  }
  // Icon, gap and text are centred as one block. An icon of 18, a gap of 8 and a text of 60 make
  // 86; in an area 120 wide starting at 0, the icon starts at 17 and the text at 43.
  int x = area.left() + (area.width() - total) / 2;
  if (hasIcon) {
    const QIcon::Mode mode = (option->state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled;
    const QRect iconRect(x, area.top() + (area.height() - iconSize) / 2, iconSize, iconSize);
    option->icon.paint(p, iconRect, Qt::AlignCenter, mode, QIcon::Off);
    x += iconSize + gap;
  }
  // The rectangle is the text's own width plus one pixel of slack for rounding, so the centring
  // comes from `x` and not from the alignment flag.
  p->drawText(QRect(x, area.top(), textWidth + 1, area.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic,
              option->text);
  p->restore();
}

// `border` stays invalid for a chip without one, and the caller takes the border's width from
// that. `radius` has no default and must be set by whoever makes a look.
struct ChipLook {
  QColor fill, foreground, border;
  qreal radius;
};

// Disabled is decided before selected, so a chip that is both looks disabled. The border appears
// only on an enabled, unselected chip whose theme gives no background, where nothing else would
// mark its edge.
ChipLook chipLook(const Theme& theme, const QStyleOption* option) {
  const ChipTheme& c = theme.chip;
  const ColorScheme& s = theme.colors;
  ChipLook look;
  look.radius = c.radius.value_or(8);
  const bool enabled = option->state & QStyle::State_Enabled;
  const bool selected = option->state & QStyle::State_On;
  if (!enabled) {
    look.fill = qcolor(c.disabled.value_or(s.onSurface.withOpacity(kDisabledFill)));
    look.foreground = withAlpha(qcolor(s.onSurface), kDisabledForeground);
  } else if (selected) {
    look.fill = qcolor(c.selected.value_or(s.secondaryContainer));
    // `onSecondaryContainer` is paired with the scheme's own container colour. A selected colour
    // from the chip theme has no such partner, so its text is chosen by luminance.
    look.foreground = c.selected ? readableOn(look.fill) : qcolor(s.onSecondaryContainer);
  } else {
    look.fill = c.background ? qcolor(*c.background) : QColor(Qt::transparent);
    look.foreground = qcolor(c.labelColor.value_or(s.onSurfaceVariant));
    if (!c.background) look.border = qcolor(s.outlineVariant);
  }
  return look;
}

// A scroll bar's handle over its track: onSurface at these opacities,
// composited, so every fill is opaque.
constexpr double kHandleRest = 0.22;
// The steps rise from rest to pressed, so the handle moves further from the track with each. Black
// over a white track gives a grey of about 199 at 0.22, 168 at 0.34 and 138 at 0.46.
constexpr double kHandleHover = 0.34;
constexpr double kHandlePressed = 0.46;
constexpr double kArrowInk = 0.62;
// Space between the handle and the bar's long edges.
constexpr int kHandleInset = 3;

// The lower colour's alpha is forced to full, which makes the result opaque whatever the upper
// one's is. `paintHandle` depends on that, because its parts overlap.
QColor opaqueOver(const QColor& top, const QColor& below) {
  const Color blended = alphaBlend(Color(top.rgba()), Color(below.rgba()).withAlpha(0xFF));
  return qcolor(blended);
}

// A pill along the bar: its two round ends drawn smoothed, the straight part
// between them as a plain rectangle. Qt's raster engine hands a smoothed fill
// of more than about a hundred device rows to its thread pool and waits for
// it; on a busy machine that wait, not the drawing, made a scroll step late.
// Plain opaque rectangles are filled in place.
void paintHandle(QPainter* p, const QRect& handle, Qt::Orientation orientation, const QColor& colour) {
  const bool vertical = orientation == Qt::Vertical;
  const int across = vertical ? handle.width() : handle.height();
  const int along = vertical ? handle.height() : handle.width();
  // The insets taken off by the caller can leave nothing of a very small handle.
  if (across <= 0 || along <= 0) return;
  p->save();
  p->setPen(Qt::NoPen);
  p->setBrush(colour);
  // Up to twice as long as it is thick, the pill is short enough to be drawn smoothed in one
  // piece.
  if (along <= 2 * across) {
    p->setRenderHint(QPainter::Antialiasing, true);
    p->drawRoundedRect(QRectF(handle), across / 2.0, across / 2.0);
    p->restore();
    return;
  }
  const QRect first(handle.topLeft(), QSize(across, across));
  // QRect's `bottom()` and `right()` are the last pixel inside, hence the + 1. A handle 8 by 40
  // from the top at 0 has its bottom at 39, so the last cap starts at 32 and ends with the handle.
  const QRect last = vertical ? QRect(handle.left(), handle.bottom() + 1 - across, across, across)
                              : QRect(handle.right() + 1 - across, handle.top(), across, across);
  // Runs from the middle of one cap to the middle of the other: for 8 by 40 it starts at 4 and is
  // 32 long. An odd thickness rounds down, so 7 starts at 3 with length 34 and overlaps the caps
  // instead of leaving a seam.
  const QRect middle = vertical ? QRect(handle.left(), handle.top() + across / 2, across, along - 2 * (across / 2))
                                : QRect(handle.left() + across / 2, handle.top(), along - 2 * (across / 2), across);
  // Must come before smoothing is switched on, or the long rectangle would be a smoothed fill too.
  // The caps then go over its ends, which shows no darker bands because the colour is opaque.
  p->fillRect(middle, colour);
  p->setRenderHint(QPainter::Antialiasing, true);
  p->drawEllipse(QRectF(first));
  p->drawEllipse(QRectF(last));
  p->restore();
}

}  // namespace

// QProxyStyle takes ownership of the Fusion style it is given.
ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// Prepares a widget for the states the drawing code reads, then applies the widget's own settings
// and runs its followers. Both can run twice for one polish, so they have to bear being repeated.
void ThemeStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  if (qobject_cast<QAbstractButton*>(widget) != nullptr || qobject_cast<QLineEdit*>(widget) != nullptr) {
    // With this attribute Qt repaints the widget when the mouse enters or leaves. Without it the
    // hover overlay could appear late or stay behind.
    widget->setAttribute(Qt::WA_Hover, true);
  }
  if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
    // Without tracking, moves arrive only while a mouse button is held, and the row under the
    // pointer would not be followed.
    view->setMouseTracking(true);
    view->viewport()->setAttribute(Qt::WA_Hover, true);
  }
  detail::applyOwnSettings(widget);
  detail::runOwnFollowers(widget);
  // Under a style sheet, Qt puts back the palette the widget had at its
  // last polish once this returns: what it takes from its theme is set
  // again after.
  if (widget->style() != this) {
    // Queued, so it runs after `polish` has returned to the event loop. The widget is the call's
    // context object: if it is destroyed first, Qt drops the call and the captured pointer is not
    // used.
    QMetaObject::invokeMethod(
        widget,
        [widget] {
          detail::applyOwnSettings(widget);
          detail::runOwnFollowers(widget);
        },
        Qt::QueuedConnection);
  }
}

// Elements drawn here return from their case. Those that break reach the base style at the end, so
// a case that has painted must not break, or Fusion would paint over it.
void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* p,
                               const QWidget* widget) const {
  switch (element) {
    case PE_PanelLineEdit: {
      // Fields without a frame (inside spin boxes and combo boxes) are
      // Fusion's.
      const auto* panel = qstyleoption_cast<const QStyleOptionFrame*>(option);
      if (qobject_cast<const QLineEdit*>(widget) == nullptr || panel == nullptr || panel->lineWidth == 0) break;
      const auto theme = themeOf(widget);
      const InputDecorationTheme& d = theme->inputDecoration;
      const ColorScheme& s = theme->colors;
      const bool enabled = option->state & State_Enabled;
      const bool focused = option->state & State_HasFocus;
      const bool error = widget->property(detail::kFieldErrorProperty).toBool();
      const OutlineBorder enabledBorder = d.enabledBorder.value_or(OutlineBorder{BorderSide{s.outline, 1}, 8});
      const OutlineBorder focusedBorder = d.focusedBorder.value_or(OutlineBorder{BorderSide{s.primary, 2}, 8});
      // Focus chooses the whole border, radius and width included; error and then disabled replace
      // only its colour. With the default borders, a focused field in error is outlined 2 wide in
      // the error colour, and a disabled one is faint even when it has an error.
      OutlineBorder border = focused ? focusedBorder : enabledBorder;
      QColor borderColour = qcolor(border.side.color);
      if (error) borderColour = qcolor(s.error);
      if (!enabled) borderColour = withAlpha(qcolor(s.onSurface), kDisabledFill);
      const QColor fill = d.fillColor ? qcolor(*d.fillColor) : QColor(Qt::transparent);
      paintSurface(p, option->rect, border.radius, fill, Qt::transparent, borderColour, border.side.width);
      return;
    }
    case PE_FrameLineEdit:
      // The panel case above has already drawn the border, so a line edit's separate frame is
      // swallowed here.
      if (qobject_cast<const QLineEdit*>(widget) != nullptr) return;
      break;
    case PE_FrameFocusRect: {
      const auto theme = themeOf(widget);
      paintFocusRing(p, option->rect, 6, qcolor(theme->colors.primary));
      return;
    }
    case PE_PanelItemViewItem: {
      const auto theme = themeOf(widget);
      const DesktopTokens tokens = DesktopTokens::of(*theme);
      QColor fill = Qt::transparent;
      // Selection is tested first, so a selected row under the mouse keeps the selection colour.
      // Only the background is painted here; the text comes from `CE_ItemViewItem`.
      if (option->state & State_Selected) {
        fill = qcolor(tokens.selection);
      } else if (option->state & State_MouseOver) {
        fill = qcolor(tokens.hover);
      }
      if (fill.alpha() > 0) p->fillRect(option->rect, fill);
      return;
    }
    case PE_IndicatorCheckBox: {
      // Fusion fills the box with the base colour, which in the dark themes
      // is the window's own: the box vanished and only a tick showed. The
      // box is outlined instead, and filled when ticked.
      const auto theme = themeOf(widget);
      const ColorScheme& s = theme->colors;
      const bool enabled = option->state & State_Enabled;
      // A partly checked box counts as on: it is filled like a ticked one and carries a dash
      // instead of the tick.
      const bool on = option->state & (State_On | State_NoChange);
      // The inset of 1.5 leaves space for the outline, whose pen of 2 reaches 1 beyond the box.
      // The filled form grows by the same 1, so both end 0.5 inside the option's rectangle and the
      // box keeps its size when toggled. In 16 pixels the box is 13 and both forms are 15 across.
      const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
      const QColor ink = enabled ? qcolor(on ? s.primary : s.onSurfaceVariant)
                                 : withAlpha(qcolor(s.onSurface), kDisabledForeground);
      p->save();
      p->setRenderHint(QPainter::Antialiasing, true);
      if (on) {
        p->setPen(Qt::NoPen);
        p->setBrush(ink);
        p->drawRoundedRect(box.adjusted(-1, -1, 1, 1), 2.5, 2.5);
        QPen mark(enabled ? qcolor(s.onPrimary) : qcolor(s.surface), 2.0);
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        p->setPen(mark);
        p->setBrush(Qt::NoBrush);
        const qreal w = box.width();
        const qreal h = box.height();
        if (option->state & State_NoChange) {
          p->drawLine(QPointF(box.left() + w * 0.22, box.center().y()), QPointF(box.right() - w * 0.22, box.center().y()));
        } else {
          // Fractions of the box, so the tick scales with the indicator. In a box of 13 it runs
          // from (2.6, 6.8) down to (5.5, 9.6) and up to (10.4, 3.6).
          const QPointF points[] = {{box.left() + w * 0.2, box.top() + h * 0.52},
                                    {box.left() + w * 0.42, box.top() + h * 0.74},
                                    {box.left() + w * 0.8, box.top() + h * 0.28}};
          p->drawPolyline(points, 3);
        }
      } else {
        p->setPen(QPen(ink, 2.0));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(box, 2, 2);
      }
      p->restore();
      return;
    }
    case PE_PanelTipLabel: {
      const auto theme = themeOf(widget);
      paintSurface(p, option->rect, 4, qcolor(theme->colors.inverseSurface), Qt::transparent, Qt::transparent, 0);
      return;
    }
    default:
      break;
  }
  QProxyStyle::drawPrimitive(element, option, p, widget);
}

// Push buttons, some frames, menu items and view items are handled here. For the last two the
// option is copied and adjusted and the base style still does the drawing; it is const and belongs
// to the caller.
void ThemeStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* p,
                             const QWidget* widget) const {
  switch (element) {
    case CE_PushButton: {
      const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
      if (button == nullptr) break;
      const auto theme = themeOf(widget);
      const ColorScheme& s = theme->colors;
      const QString kind = kindOf(widget);
      const QRectF rect = option->rect;
      const bool enabled = option->state & State_Enabled;
      // Chips and expansion tiles are push buttons as well, so they are settled before
      // `buttonKindOf`, which does not know these kinds and would go by the button's flags.
      if (kind == QLatin1String("chip")) {
        const ChipLook look = chipLook(*theme, option);
        // An unset border is an invalid colour, which becomes width 0 here, and the fill then
        // reaches the chip's edge.
        paintSurface(p, rect, look.radius, look.fill, stateOverlay(option, look.foreground), look.border,
                     look.border.isValid() ? 1 : 0, squareSidesOf(widget, option->direction));
        if (keyboardFocus(option)) paintFocusRing(p, rect, look.radius, qcolor(s.primary));
        paintButtonLabel(p, button, look.foreground, theme->chip.labelWeight.value_or(500), option->rect);
        return;
      }
      if (kind == QLatin1String("expansionTile")) {
        const QColor text = qcolor(theme->expansionTile.textColor.value_or(s.onSurface));
        paintSurface(p, rect, 0, Qt::transparent, stateOverlay(option, text), Qt::transparent, 0);
        // A rule along the top edge, drawn only while the tile is open and the theme keeps its
        // borders.
        if (!theme->expansionTile.borderless && (option->state & State_On)) {
          p->fillRect(QRectF(rect.left(), rect.top(), rect.width(), 1), qcolor(s.outlineVariant));
        }
        p->save();
        p->setPen(text);
        // The title at the start, the chevron at the end, by the button's
        // direction.
        const QRect textRect = visualRect(option->direction, option->rect, option->rect.adjusted(16, 0, -40, 0));
        p->drawText(textRect, Qt::AlignVCenter | leadingSide(option->direction), button->text);
        QFont icons(QString::fromUtf8(kIconFontFamily));
        icons.setPixelSize(20);
        p->setFont(icons);
        p->setPen(qcolor(theme->expansionTile.iconColor.value_or(s.onSurfaceVariant)));
        const QChar chevron = (option->state & State_On) ? QChar(0xE5CE) : QChar(0xE5CF);
        // The chevron ends 12 from the edge and its font is 20 pixels, so it needs 32 of the 40
        // the title leaves free. In a tile 300 wide the title spans 16 to 260 left to right, and
        // `visualRect` mirrors that to 40 to 284 right to left.
        p->drawText(visualRect(option->direction, option->rect, option->rect.adjusted(0, 0, -12, 0)),
                    Qt::AlignVCenter | trailingSide(option->direction), QString(chevron));
        p->restore();
        return;
      }
      const ButtonKind buttonKind = buttonKindOf(widget);
      ButtonLook look = buttonLook(buttonKind, *theme, option->rect.height());
      // A colour set on the button itself replaces the theme's. On a kind with a fill it becomes
      // the fill, and the label's colour is read from a second property with no fallback, so the
      // two must be set together. On a kind without a fill it colours the label, and the border
      // where there is one.
      if (const QVariant own = widget != nullptr ? widget->property(detail::kButtonColourProperty) : QVariant();
          own.isValid()) {
        const QColor colour = own.value<QColor>();
        if (look.fill.alpha() > 0) {
          look.fill = colour;
          look.foreground = widget->property(detail::kButtonOnColourProperty).value<QColor>();
        } else {
          look.foreground = colour;
          if (look.borderWidth > 0) look.border = colour;
        }
      }
      // Comes after the button's own colour and so overrides it, but for the filled kind only.
      if (buttonKind == ButtonKind::filled && widget != nullptr && widget->property(detail::kDangerProperty).toBool()) {
        look.fill = qcolor(s.error);
        look.foreground = qcolor(s.onError);
      }
      // Comes last, so a disabled button loses its own and its danger colours too. The tests on
      // fill and border width keep a text button from gaining a background or an outline when
      // disabled.
      if (!enabled) {
        look.foreground = withAlpha(qcolor(s.onSurface), kDisabledForeground);
        if (look.fill.alpha() > 0) look.fill = withAlpha(qcolor(s.onSurface), kDisabledFill);
        if (look.borderWidth > 0) look.border = withAlpha(qcolor(s.onSurface), kDisabledFill);
      }
      // The overlay is made from the final foreground, so this has to follow all the adjustments
      // above. The label is painted after the surface and the ring, on top of both.
      paintSurface(p, rect, look.radius, look.fill, stateOverlay(option, look.foreground), look.border,
                   look.borderWidth, squareSidesOf(widget, option->direction));
      if (keyboardFocus(option)) paintFocusRing(p, rect, look.radius, qcolor(s.primary));
      paintButtonLabel(p, button, look.foreground, look.weight, option->rect);
      return;
    }
    case CE_ShapedFrame: {
      const QString kind = kindOf(widget);
      // May be null here: cards and dialogs need only the option's rectangle, and the line case
      // tests it.
      const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
      if (kind == QLatin1String("card")) {
        const auto theme = themeOf(widget);
        const CardTheme& c = theme->card;
        const CardShape shape = c.shape.value_or(CardShape{12, std::nullopt});
        const QColor border = shape.border ? qcolor(shape.border->color) : QColor(Qt::transparent);
        paintSurface(p, option->rect, shape.radius, qcolor(c.color.value_or(theme->colors.surfaceContainerLow)),
                     Qt::transparent, border, shape.border ? shape.border->width : 0);
        return;
      }
      if (kind == QLatin1String("dialog")) {
        const auto theme = themeOf(widget);
        const DialogTheme& d = theme->dialog;
        paintSurface(p, option->rect, d.radius.value_or(28),
                     qcolor(d.background.value_or(theme->colors.surfaceContainerHigh)), Qt::transparent,
                     qcolor(DesktopTokens::of(*theme).border), 1);
        return;
      }
      if (frame != nullptr && (frame->frameShape == QFrame::HLine || frame->frameShape == QFrame::VLine)) {
        const auto theme = themeOf(widget);
        const QColor colour = qcolor(theme->divider.color.value_or(theme->colors.outlineVariant));
        // Cut to whole pixels, so 1.5 draws as 1. The line starts at the middle row or column and
        // grows downwards or to the right.
        const int thickness = static_cast<int>(theme->divider.thickness.value_or(1));
        const QRect r = option->rect;
        if (frame->frameShape == QFrame::HLine) {
          p->fillRect(QRect(r.left(), r.center().y(), r.width(), thickness), colour);
        } else {
          p->fillRect(QRect(r.center().x(), r.top(), thickness, r.height()), colour);
        }
        return;
      }
      break;
    }
    case CE_MenuItem: {
      const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
      // The tab separates the label from its key sequence. A failed cast is folded into -1, so
      // past the next test `item` is known not to be null.
      const qsizetype tab = item != nullptr ? item->text.indexOf(QLatin1Char('\t')) : -1;
      if (tab < 0 || option->direction != Qt::RightToLeft) break;
      // A key sequence reads left to right in every language: kept as one
      // isolated run, "Ctrl+[" does not turn into "]+Ctrl" in a right-to-left
      // menu.
      QStyleOptionMenuItem copy(*item);
      // U+2066 and U+2069 open and close a left-to-right isolate. The tab stays outside, so the
      // base style still finds it and places the shortcut in its own column: in "Open\tCtrl+O" the
      // first five characters are kept and only "Ctrl+O" is wrapped.
      copy.text = item->text.left(tab + 1) + QChar(0x2066) + item->text.mid(tab + 1) + QChar(0x2069);
      QProxyStyle::drawControl(element, &copy, p, widget);
      return;
    }
    case CE_ItemViewItem: {
      const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
      if (item == nullptr) break;
      // Selected rows keep their text colour: the selection fill is a tint.
      QStyleOptionViewItem copy(*item);
      // Reads the text colour of the palette's current group and sets it as the highlighted one
      // for all groups, so active and inactive windows agree.
      copy.palette.setColor(QPalette::HighlightedText, copy.palette.color(QPalette::Text));
      QProxyStyle::drawControl(element, &copy, p, widget);
      return;
    }
    default:
      break;
  }
  QProxyStyle::drawControl(element, option, p, widget);
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* p,
                                    const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control == CC_Slider && bar != nullptr && (bar->subControls & SC_SliderTickmarks)) {
    // Fusion draws the tick marks with whatever pen drawing the groove left
    // behind, and that depends on whether the groove came from the pixmap
    // cache: the marks would change colour from one paint to the next (and
    // after a change of theme). Drawn on their own, they take its outline.
    QStyleOptionSlider rest = *bar;
    // Two passes of the base style, the first with everything but the marks and the second with
    // the marks alone. Both work on copies, as only the set of parts may differ.
    rest.subControls &= ~SC_SliderTickmarks;
    QProxyStyle::drawComplexControl(control, &rest, p, widget);
    QStyleOptionSlider ticks = *bar;
    ticks.subControls = SC_SliderTickmarks;
    QProxyStyle::drawComplexControl(control, &ticks, p, widget);
    return;
  }
  if (control != CC_ScrollBar || bar == nullptr) {
    QProxyStyle::drawComplexControl(control, option, p, widget);
    return;
  }
  // Fusion's layout (and so its hit areas), drawn flat: the track in the
  // base colour, the handle a pill, the arrows in a muted ink.
  const auto theme = themeOf(widget);
  const QColor onSurface = qcolor(theme->colors.onSurface);
  // The base colour may be translucent, so it is flattened over the window's. Handle and arrows
  // are blended against this same value and so match what is really behind them.
  const QColor track = opaqueOver(bar->palette.color(QPalette::Base), bar->palette.color(QPalette::Window));
  const bool enabled = bar->state & State_Enabled;
  const bool sunken = bar->state & State_Sunken;
  const bool hovered = bar->state & State_MouseOver;
  p->fillRect(bar->rect, track);
  // Each end button is paired with the arrow for its direction, so one loop body serves both ends
  // and both orientations.
  for (const auto& [part, arrow] : {std::pair{SC_ScrollBarSubLine, bar->orientation == Qt::Vertical ? PE_IndicatorArrowUp
                                                                                                      : PE_IndicatorArrowLeft},
                                    std::pair{SC_ScrollBarAddLine, bar->orientation == Qt::Vertical ? PE_IndicatorArrowDown
                                                                                                      : PE_IndicatorArrowRight}}) {
    if (!(bar->subControls & part)) continue;
    // The rectangle comes from the same layout that Fusion uses for hit testing, so the arrow is
    // drawn where a click on it counts.
    const QRect area = subControlRect(CC_ScrollBar, bar, part, widget);
    if (area.isEmpty()) continue;
    // `State_Sunken` belongs to the whole bar; `activeSubControls` tells which part is held. Both
    // are needed, or pressing the handle would shade the arrows too.
    if (enabled && sunken && (bar->activeSubControls & part)) {
      p->fillRect(area, opaqueOver(withAlpha(onSurface, kHandleRest), track));
    }
    QStyleOption ink(*bar);
    ink.rect = area;
    // The press is already shown by the fill above, so the arrow itself is passed on in its
    // resting state.
    ink.state = bar->state & ~(State_Sunken | State_MouseOver);
    const QColor arrowColour = opaqueOver(withAlpha(onSurface, enabled ? kArrowInk : kDisabledForeground), track);
    // Set in both roles, so the arrow has this colour whichever of the two its drawing reads.
    ink.palette.setColor(QPalette::WindowText, arrowColour);
    ink.palette.setColor(QPalette::ButtonText, arrowColour);
    // Right to left, Fusion's rectangles are already where they show; the
    // arrows point as they are named.
    QStyle::PrimitiveElement element = arrow;
    if (bar->orientation == Qt::Horizontal && bar->direction == Qt::RightToLeft) {
      // The line-back button is paired with the left arrow, but right to left its rectangle is at
      // the right end, where it must point right.
      element = arrow == PE_IndicatorArrowLeft ? PE_IndicatorArrowRight : PE_IndicatorArrowLeft;
    }
    // Goes through `proxy()`, so a style wrapped around this one can still replace the arrow.
    proxy()->drawPrimitive(element, &ink, p, widget);
  }
  // A disabled bar, or one with nothing to scroll, shows its track and arrows but no handle.
  if (!enabled || !(bar->subControls & SC_ScrollBarSlider) || bar->minimum == bar->maximum) return;
  QRect handle = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
  // Takes 3 off each long side and 1 off each end: a bar 14 wide gets a handle 8 wide.
  handle = bar->orientation == Qt::Vertical ? handle.adjusted(kHandleInset, 1, -kHandleInset, -1)
                                            : handle.adjusted(1, kHandleInset, -1, -kHandleInset);
  double opacity = kHandleRest;
  // A held handle stays at the pressed shade even if the mouse leaves it, and pressing an arrow
  // leaves the handle at rest.
  if (sunken && (bar->activeSubControls & SC_ScrollBarSlider)) {
    opacity = kHandlePressed;
  } else if (hovered && (bar->activeSubControls & SC_ScrollBarSlider)) {
    opacity = kHandleHover;
  }
  paintHandle(p, handle, bar->orientation, opaqueOver(withAlpha(onSurface, opacity), track));
}

// Push buttons are measured from their text, icon and theme padding, not from the contents size
// passed in, which serves only when the option is not a button's. The other types start from
// Fusion's answer.
QSize ThemeStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const {
  if (type == CT_PushButton) {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    const auto theme = themeOf(widget);
    const QString kind = kindOf(widget);
    QFont font = widget != nullptr ? widget->font() : QFont();
    int weight = 500;
    EdgePadding padding{16, 8};
    int minHeight = 36;
    int minWidth = 64;
    if (kind == QLatin1String("chip")) {
      weight = theme->chip.labelWeight.value_or(500);
      padding = theme->chip.padding.value_or(EdgePadding{8, 4});
      // Changes the local copy, not the theme. The default 8 becomes 12 on each side, so a chip is
      // 24 wider than its label.
      padding.horizontal += 4;  // the label's own inset
      minHeight = kChipMinHeight;
      minWidth = 0;
    } else if (kind == QLatin1String("expansionTile")) {
      // Twice 28 is 56, the 16 before the title plus the 40 kept for the chevron in `drawControl`.
      // Change these together.
      padding = EdgePadding{28, 10};
      minHeight = 40;
    } else {
      const ButtonStyle& style = buttonStyleOf(buttonKindOf(widget), *theme);
      weight = style.labelWeight.value_or(style.textStyle ? style.textStyle->weight : 500);
      padding = style.padding.value_or(EdgePadding{16, 8});
      minHeight = static_cast<int>(style.minimumHeight.value_or(36));
      minWidth = static_cast<int>(style.minimumWidth.value_or(64));
    }
    // Measured in the weight the label is painted in, since a bolder text is wider.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    const QFontMetrics metrics(font);
    int width = button != nullptr ? metrics.horizontalAdvance(button->text) : size.width();
    if (button != nullptr && !button->icon.isNull()) width += button->iconSize.width() + (button->text.isEmpty() ? 0 : 8);
    width += static_cast<int>(2 * padding.horizontal);
    // With the default padding of 16 by 8, a label 50 wide in a font 16 high gives 82 by 36. A
    // label 20 wide comes to 52 and is raised to the minimum of 64. A chip with padding 4 in that
    // font is 16 + 8 + 4 = 28 high, just its minimum.
    const int height = std::max(minHeight, metrics.height() + static_cast<int>(2 * padding.vertical) + 4);
    return {std::max(width, minWidth), height};
  }
  if (type == CT_LineEdit && qobject_cast<const QLineEdit*>(widget) != nullptr) {
    const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
    // Only the height has a floor; the width stays Fusion's.
    return {base.width(), std::max(base.height(), 30)};
  }
  return QProxyStyle::sizeFromContents(type, option, size, widget);
}

// Metrics the base style uses in its own layout, changed where this style's painting needs other
// numbers.
int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_ButtonShiftHorizontal:
    // A pressed button is shown by its overlay alone, so its contents do not shift.
    case PM_ButtonShiftVertical:
      return 0;
    case PM_DefaultFrameWidth:
      // As wide as the default focused border, so the text stays clear of it when focus thickens
      // the outline from 1 to 2.
      if (qobject_cast<const QLineEdit*>(widget) != nullptr) return 2;
      break;
    case PM_FocusFrameHMargin:
      // Item views inset their texts by this (plus one).
      if (qobject_cast<const QAbstractItemView*>(widget) != nullptr) return 9;
      break;
    default:
      break;
  }
  return QProxyStyle::pixelMetric(metric, option, widget);
}

int ThemeStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
  switch (hint) {
    case SH_ToolTip_WakeUpDelay:
      // Asked for each widget, so the delay follows that widget's theme, with 700 ms when it gives
      // none.
      return themeOf(widget)->tooltip.waitMilliseconds.value_or(700);
    case SH_ToolTipLabel_Opacity:
      // Fully opaque, so the tip shows the plain `inverseSurface` colour painted in
      // `drawPrimitive`.
      return 255;
    default:
      break;
  }
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace qm::ui
