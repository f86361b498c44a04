#pragma once

// `IconProvider`: the application's icons by what they mean ("copy",
// "warning", "chevron-right"), drawn from the Material icon font at any size
// and tinted from the theme for each state: onSurfaceVariant normally,
// primary when active or selected, onSurface at 38 % when disabled. Icons
// that point along the reading direction (arrows, chevrons, back, forward,
// send) are drawn mirrored in right-to-left layouts.
//
// New screens add the names they need to the one table in icon_provider.cc.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QtGui/QIcon>
#include <QtGui/QPixmap>

class QWidget;

namespace qm::ui {

class IconProvider {
 public:
  // The icon of `name`; a null icon for a name the table does not hold.
  static QIcon icon(std::string_view name);
  // The icon in one colour for every state (a status colour).
  static QIcon icon(std::string_view name, const QColor& colour);
  // A picture of the icon for `context` (a label's pixmap): tinted from the
  // context's theme and turned around when its layout runs right to left.
  // A null pixmap for a name the table does not hold.
  static QPixmap pixmap(std::string_view name, int size, const QWidget* context, QIcon::Mode mode = QIcon::Normal);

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
