#pragma once

// `IconProvider`: the application's icons by what they mean ("copy",
// "warning", "chevron-right"), drawn from the Material icon font at any size
// and tinted from the theme for each state: onSurfaceVariant normally,
// primary when active or selected, onSurface at 38 % when disabled. Icons
// that point along the reading direction (arrows, chevrons, back, forward,
// send) are drawn mirrored in right-to-left layouts.
//
// Every tint is looked up in the theme when the icon is drawn, so icons
// follow a change of theme; a picture made from one once (a label's pixmap)
// does not, which is what `setPixmap` is for.
//
// New screens add the names they need to the one table in icon_provider.cc.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QtGui/QIcon>
#include <QtGui/QPixmap>

#include "app/ui/style/theme_colour.h"

class QLabel;
class QWidget;

namespace qm::ui {

class IconProvider {
 public:
  // The icon of `name`; a null icon for a name the table does not hold.
  static QIcon icon(std::string_view name);
  // The icon in one colour for every state (a status colour), looked up
  // when it is drawn in the theme of the widget drawn on, else (a picture
  // asked of the icon) in the application's.
  static QIcon icon(std::string_view name, const ThemeColour& colour);
  // A picture of the icon for `context` (a label's pixmap): tinted from the
  // context's theme (in `colour` when one is given) and turned around when
  // its layout runs right to left. A null pixmap for a name the table does
  // not hold.
  static QPixmap pixmap(std::string_view name, int size, const QWidget* context, QIcon::Mode mode = QIcon::Normal);
  static QPixmap pixmap(std::string_view name, int size, const QWidget* context, const ThemeColour& colour);

  // `label` shows the icon of `name` at `size`, in `colour` (the theme's
  // tint when none), drawn again from the label's theme after every change
  // of it, and (one that points along the line) of the label's direction. A
  // later call replaces the icon.
  static void setPixmap(QLabel* label, std::string_view name, int size, const ThemeColour& colour = nullptr);

  // The font's code point of `name`, or none.
  static std::optional<char32_t> codePoint(std::string_view name);
  // The Material name of the glyph behind `name` ("content_copy"), or empty.
  static std::string_view materialName(std::string_view name);
  // Whether `name` is mirrored in right-to-left layouts.
  static bool mirrorsInRightToLeft(std::string_view name);
  // Every name of the table, in its order.
  static std::vector<std::string_view> names();
};

}  // namespace qm::ui
