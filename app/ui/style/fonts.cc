/*
 * Loads a fixed table of font files into Qt's application fonts, builds fonts and family lists
 * from theme data, and lays out text whose ASCII digits share one advance. Both registering
 * functions run through one helper and one static record with flags for each table row, so they
 * may be called in any order and repeatedly. The record is not locked, so registration belongs on
 * one thread. The measuring and drawing functions cut a text at the same digits, so the width used
 * for alignment is the width that is drawn.
 */
#include "app/ui/style/fonts.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include <QtCore/QFile>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>

#include "app/ui/theme/theme.h"

namespace qm::ui {

namespace {

// The font files, by their Debian package's paths, with the scripts they
// are for.
enum class FaceGroup { interface, arabic, thai, devanagari, urdu, cjk, emoji };

struct FontFile {
  const char* path;
  FaceGroup group;
};

constexpr FontFile kFontFiles[] = {
    // fonts-inter
    {"/usr/share/fonts/opentype/inter/Inter-Regular.otf", FaceGroup::interface},
    {"/usr/share/fonts/opentype/inter/Inter-Italic.otf", FaceGroup::interface},
    {"/usr/share/fonts/opentype/inter/Inter-Medium.otf", FaceGroup::interface},
    {"/usr/share/fonts/opentype/inter/Inter-SemiBold.otf", FaceGroup::interface},
    {"/usr/share/fonts/opentype/inter/Inter-Bold.otf", FaceGroup::interface},
    // fonts-noto-core
    {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf", FaceGroup::arabic},
    {"/usr/share/fonts/truetype/noto/NotoSansArabic-Bold.ttf", FaceGroup::arabic},
    {"/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf", FaceGroup::thai},
    {"/usr/share/fonts/truetype/noto/NotoSansThai-Bold.ttf", FaceGroup::thai},
    {"/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf", FaceGroup::devanagari},
    {"/usr/share/fonts/truetype/noto/NotoSansDevanagari-Bold.ttf", FaceGroup::devanagari},
    {"/usr/share/fonts/truetype/noto/NotoNastaliqUrdu-Regular.ttf", FaceGroup::urdu},
    {"/usr/share/fonts/truetype/noto/NotoNastaliqUrdu-Bold.ttf", FaceGroup::urdu},
    // fonts-noto-cjk
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", FaceGroup::cjk},
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", FaceGroup::cjk},
    // fonts-noto-color-emoji
    {"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", FaceGroup::emoji},
    // fonts-dejavu-core
    {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", FaceGroup::interface},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", FaceGroup::interface},
    // fonts-material-design-icons-iconfont
    {"/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf", FaceGroup::interface},
};

// Sizes the flag arrays below, so a row added to the table gets its own flags with no other edit.
constexpr std::size_t kFontFileCount = sizeof(kFontFiles) / sizeof(kFontFiles[0]);

// Whether each file was added (or failed to be), so each is read once.
struct Registered {
  // Set before the attempt and not reset, so a file that failed is not tried again; `read` keeps
  // the outcome for later calls.
  std::array<bool, kFontFileCount> tried{};
  std::array<bool, kFontFileCount> read{};
};

Registered& registered() {
  static Registered state;
  return state;
}

// Adds the files of the groups `wanted` accepts; the paths among them that
// could not be read.
template <typename Wanted>
QStringList registerFiles(Wanted wanted) {
  Registered& state = registered();
  QStringList unread;
  for (std::size_t i = 0; i < kFontFileCount; ++i) {
    // A skipped row stays untried, so a later call with a wider filter still loads it: after a
    // start in "th", registering everything reads just the Arabic, Devanagari, Urdu, CJK and emoji
    // rows.
    if (!wanted(kFontFiles[i].group)) continue;
    const QString file = QString::fromUtf8(kFontFiles[i].path);
    if (!state.tried[i]) {
      state.tried[i] = true;
      // A missing file stops at the first test and does not reach Qt. Qt returns -1 for a font it
      // cannot load and ids from 0 otherwise, hence `>= 0`.
      state.read[i] = QFile::exists(file) && QFontDatabase::addApplicationFont(file) >= 0;
    }
    // Stands outside the `tried` check so that a file which failed in an earlier call is reported
    // again.
    if (!state.read[i]) unread.push_back(file);
  }
  return unread;
}

// The script faces a language's own texts are drawn in.
bool ownScript(FaceGroup group, std::string_view language) {
  // Codes are compared whole, so "zh" selects the CJK files but "zh-CN" would not. There is no
  // default case, which lets a compiler warn when a new group is left out.
  switch (group) {
    case FaceGroup::arabic: return language == "ar" || language == "ur";
    case FaceGroup::urdu: return language == "ur";
    case FaceGroup::thai: return language == "th";
    case FaceGroup::devanagari: return language == "hi";
    case FaceGroup::cjk: return language == "ja" || language == "zh" || language == "ko";
    case FaceGroup::interface:
    case FaceGroup::emoji: return false;
  }
  return false;
}

// After a theme's own families: Urdu's face, the CJK faces (Simplified
// Chinese first; Japanese and Korean share most of their glyphs), emoji.
const QStringList& trailingFamilies() {
  // Order decides: Qt looks for a glyph in the families from first to last, so a Han character
  // found in all three CJK faces takes the SC shape unless the theme named another face earlier.
  static const QStringList families = {"Noto Nastaliq Urdu", "Noto Sans CJK SC", "Noto Sans CJK JP",
                                       "Noto Sans CJK KR", "Noto Color Emoji"};
  return families;
}

}  // namespace

QStringList registerInterfaceFonts(std::string_view language) {
  return registerFiles(
      [language](FaceGroup group) { return group == FaceGroup::interface || ownScript(group, language); });
}

QStringList registerApplicationFonts() {
  return registerFiles([](FaceGroup) { return true; });
}

QString installedFamily(std::string_view themeFamily) {
  if (themeFamily.empty()) return QString::fromUtf8(kDefaultFamily);
  if (themeFamily == "NotoSansArabic") return QStringLiteral("Noto Sans Arabic");
  if (themeFamily == "NotoSansThai") return QStringLiteral("Noto Sans Thai");
  if (themeFamily == "NotoSansDevanagari") return QStringLiteral("Noto Sans Devanagari");
  // Other names pass through unchanged. The length is given because a string_view need not end in
  // a null character.
  return QString::fromUtf8(themeFamily.data(), static_cast<qsizetype>(themeFamily.size()));
}

QStringList familiesFor(std::string_view family, const std::vector<std::string>& fallbacks) {
  QStringList families = {installedFamily(family)};
  for (const std::string& fallback : fallbacks) families.push_back(installedFamily(fallback));
  for (const QString& trailing : trailingFamilies()) {
    // A trailing face the theme already lists keeps its earlier, stronger place. Repeats within
    // the theme's own fallbacks are not removed.
    if (!families.contains(trailing)) families.push_back(trailing);
  }
  return families;
}

QFont fontFor(const TextStyle& style, const Theme& theme) {
  QFont font;
  // Family and fallbacks are chosen separately: a style that names just a family still gets the
  // theme's fallbacks.
  const std::string& family = style.family.empty() ? theme.fontFamily : style.family;
  font.setFamilies(familiesFor(family, style.fallbacks.empty() ? theme.fontFallbacks : style.fallbacks));
  // Rounds to the nearest pixel, so 12.5 becomes 13 and 12.4 becomes 12. The lower bound of 1 is
  // there because Qt rejects pixel sizes of zero or less.
  font.setPixelSize(std::max(1, static_cast<int>(style.size + 0.5)));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(style.weight, 100, 900)));
  font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
  return font;
}

QFont monospaceFont(int pixelSize) {
  QFont font;
  font.setFamilies({QString::fromUtf8(kMonospaceFamily)});
  // The hint matters when the named family is not found; Qt then looks for another monospaced
  // face.
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(pixelSize);
  return font;
}

namespace {

// Depends on the face, size and weight behind `metrics`, so it is measured anew for each text,
// once before the loop over its characters.
qreal digitAdvance(const QFontMetricsF& metrics) {
  qreal widest = 0;
  for (char16_t d = u'0'; d <= u'9'; ++d) widest = std::max(widest, metrics.horizontalAdvance(QChar(d)));
  return widest;
}

// Other scripts' digits do not count and stay in their run. Neither half of a surrogate pair can
// match, so cutting at digits does not split a character.
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

qreal tabularTextWidth(const QFontMetricsF& metrics, const QString& text) {
  const qreal digit = digitAdvance(metrics);
  qreal width = 0;
  QString run;
  for (QChar c : text) {
    if (isAsciiDigit(c)) {
      // The text between digits is measured as a whole, so its kerning and shaping count. With a
      // digit advance of 12, "1.5 BSV" is 12, the width of ".", 12, and the width of " BSV".
      if (!run.isEmpty()) width += metrics.horizontalAdvance(run);
      run.clear();
      width += digit;
    } else {
      run += c;
    }
  }
  if (!run.isEmpty()) width += metrics.horizontalAdvance(run);
  return width;
}

QPointF alignedTextOrigin(const QFontMetricsF& metrics, const QRectF& rect, int alignment, qreal width) {
  // Left and top apply when no other flag is set. Nothing is clamped: a right-aligned text wider
  // than `rect` starts to the left of it.
  qreal x = rect.left();
  if (alignment & Qt::AlignRight) {
    x = rect.right() - width;
  } else if (alignment & Qt::AlignHCenter) {
    x = rect.left() + (rect.width() - width) / 2;
  }
  qreal baseline = rect.top() + metrics.ascent();
  if (alignment & Qt::AlignBottom) {
    baseline = rect.bottom() - metrics.descent();
  } else if (alignment & Qt::AlignVCenter) {
    // Centres the line's height, then goes down to the baseline: in a rect 40 high, with ascent 15
    // and descent 5, that is (40 - 20) / 2 + 15 = 25 below the top.
    baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
  }
  return {x, baseline};
}

void drawTabularText(QPainter& painter, const QRectF& rect, int alignment, const QString& text) {
  const QFontMetricsF metrics(painter.font());
  const qreal digit = digitAdvance(metrics);
  const QPointF origin = alignedTextOrigin(metrics, rect, alignment, tabularTextWidth(metrics, text));
  qreal x = origin.x();
  const qreal baseline = origin.y();
  QString run;
  // Draws the pending run and moves x by the same advance that tabularTextWidth counted for it;
  // the two must stay in step or aligned text shifts.
  auto flush = [&] {
    if (run.isEmpty()) return;
    painter.drawText(QPointF(x, baseline), run);
    x += metrics.horizontalAdvance(run);
    run.clear();
  };
  for (QChar c : text) {
    if (!isAsciiDigit(c)) {
      run += c;
      continue;
    }
    flush();
    const qreal own = metrics.horizontalAdvance(c);
    // Centres a narrow digit in its cell: with a cell of 12 and a digit of 8 it starts 2 further
    // right, while x still moves on by 12.
    painter.drawText(QPointF(x + (digit - own) / 2, baseline), QString(c));
    x += digit;
  }
  // Text after the last digit is still pending here.
  flush();
}

}  // namespace qm::ui
