#pragma once

// The faces the application draws with, from Debian's font packages
// (scripts/bootstrap installs them): Inter for text, Noto Sans Arabic, Thai
// and Devanagari as the themes' fallbacks, Noto Nastaliq Urdu for Urdu,
// Noto Sans CJK for Chinese, Japanese and Korean, Noto Color Emoji for the
// signs in texts, DejaVu Sans Mono as the monospaced face, and the Material
// icon font.
//
// `registerApplicationFonts` adds exactly those files to Qt's font database,
// so what the program draws with does not depend on whatever else fontconfig
// finds; families are then always named with their fallbacks. Reading them
// all (the CJK collections most) takes some 50 ms, so the program first adds
// only the faces its windows draw with and those of its language's script
// (`registerInterfaceFonts`), and the rest once its first frame is up.
//
// Qt 6.4 cannot switch on OpenType's tabular figures, and Inter's digits are
// proportional: `drawTabularText` sets each digit on one fixed advance (the
// widest digit's), so columns of amounts line up.

#include <string>
#include <string_view>
#include <vector>

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QFont>

class QPainter;
class QPointF;
class QRectF;
class QFontMetricsF;

namespace qm::ui {

struct TextStyle;
struct Theme;

inline constexpr const char* kIconFontFamily = "Material Icons";
inline constexpr const char* kMonospaceFamily = "DejaVu Sans Mono";
inline constexpr const char* kDefaultFamily = "Inter";

// Registers the application's font files; returns the paths that could not
// be read (none when the packages are installed). Each file is read once,
// whichever of these adds it.
QStringList registerApplicationFonts();
// Registers the faces every window draws with (Inter, the monospaced face,
// the icon font) and those of `language`'s own script (Arabic for "ar" and
// "ur", Urdu's, Thai, Devanagari, the CJK collections for "ja", "zh" and
// "ko"); returns those of them that could not be read.
QStringList registerInterfaceFonts(std::string_view language = {});

// The installed family of a theme's family name ("NotoSansArabic" is "Noto
// Sans Arabic"; the empty name is the application's default, Inter).
QString installedFamily(std::string_view themeFamily);

// The family list for a theme's text: its family, its fallbacks, the Urdu,
// CJK and emoji faces.
QStringList familiesFor(std::string_view family, const std::vector<std::string>& fallbacks);

// The font of a text style (pixel size, weight, letter spacing, family with
// fallbacks; the theme's family when the style names none).
QFont fontFor(const TextStyle& style, const Theme& theme);

// The monospaced face for keys and ids ("Menlo", then "Courier New", then
// "monospace" are the desktop's monospace face here) at a pixel size.
QFont monospaceFont(int pixelSize);

// The width of `text` with every digit on the widest digit's advance.
qreal tabularTextWidth(const QFontMetricsF& metrics, const QString& text);
// Where a line of text `width` wide starts in `rect` when it is aligned by
// `alignment` (horizontal and vertical Qt::Alignment flags): x at its left
// end, y on its baseline in the font `metrics` measure.
QPointF alignedTextOrigin(const QFontMetricsF& metrics, const QRectF& rect, int alignment, qreal width);

// Draws `text` in `rect` with every digit on the widest digit's advance,
// aligned by `alignment` (horizontal and vertical Qt::Alignment flags), in
// the painter's font and pen.
void drawTabularText(QPainter& painter, const QRectF& rect, int alignment, const QString& text);

}  // namespace qm::ui
