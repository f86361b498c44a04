#include "app/ui/style/shaped_text.h"

#include <algorithm>
#include <utility>

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtGui/QTextOption>
#include <QtWidgets/QStyle>

#include "app/ui/style/fonts.h"

namespace qm::ui {

namespace {

// One line as QPainter lays a text out: in the painter's direction, trailing
// spaces counted, never wrapped.
struct Laid {
  qreal advance = 0;
  qreal naturalWidth = 0;
  qreal ascent = 0;
  qreal descent = 0;
};

QTextOption lineOption(Qt::LayoutDirection direction) {
  QTextOption option;
  option.setTextDirection(direction);
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  option.setWrapMode(QTextOption::ManualWrap);
  return option;
}

Laid layOut(const QString& text, const QFont& font, Qt::LayoutDirection direction) {
  QTextLayout layout(text, font);
  layout.setTextOption(lineOption(direction));
  layout.beginLayout();
  QTextLine line = layout.createLine();
  Laid laid;
  if (line.isValid()) {
    line.setLineWidth(0x01000000);
    laid = Laid{line.horizontalAdvance(), line.naturalTextWidth(), line.ascent(), line.descent()};
  }
  layout.endLayout();
  return laid;
}

QStaticText staticText(const QString& text, Qt::LayoutDirection direction, QPainter& painter) {
  QStaticText shaped(text);
  shaped.setTextFormat(Qt::PlainText);
  shaped.setTextOption(lineOption(direction));
  shaped.prepare(painter.transform(), painter.font());
  return shaped;
}

bool isPlainDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

int dpiOf(const QPainter& painter) { return painter.device() != nullptr ? painter.device()->logicalDpiY() : 0; }

}  // namespace

const ShapedTextCache::Entry& ShapedTextCache::entry(const Key& key, QPainter& painter) {
  if (auto found = current_.constFind(key); found != current_.constEnd()) return found.value();
  if (current_.size() >= static_cast<qsizetype>(limit_)) {
    previous_ = std::move(current_);
    current_ = {};
  }
  if (auto kept = previous_.find(key); kept != previous_.end()) {
    Entry moved = std::move(kept.value());
    previous_.erase(kept);
    return current_.insert(key, std::move(moved)).value();
  }
  Entry made = key.kind == Kind::tabular ? makeTabular(key, painter) : makeLine(key, painter);
  return current_.insert(key, std::move(made)).value();
}

ShapedTextCache::Entry ShapedTextCache::makeLine(const Key& key, QPainter& painter) const {
  const QFont& font = painter.font();
  const Qt::LayoutDirection direction = painter.layoutDirection();
  QString shown = key.text;
  if (key.width >= 0) shown = QFontMetricsF(font, painter.device()).elidedText(key.text, Qt::ElideRight, key.width);
  Entry made;
  if (shown.isEmpty()) return made;
  const Laid laid = layOut(shown, font, direction);
  // The piece's offset holds the advance (for the end alignment) and the
  // natural width (for the clip); `size` the width and line height.
  made.pieces.push_back(Piece{staticText(shown, direction, painter), QPointF(laid.advance, laid.naturalWidth)});
  made.size = QSizeF(laid.naturalWidth, laid.ascent + laid.descent);
  return made;
}

ShapedTextCache::Entry ShapedTextCache::makeTabular(const Key& key, QPainter& painter) const {
  // The pieces drawTabularText draws one by one: runs of other characters,
  // and each digit centred on the widest digit's advance.
  const QFont& font = painter.font();
  const Qt::LayoutDirection direction = painter.layoutDirection();
  const QFontMetricsF metrics(font);
  qreal digit = 0;
  for (char16_t d = u'0'; d <= u'9'; ++d) digit = std::max(digit, metrics.horizontalAdvance(QChar(d)));
  Entry made;
  qreal x = 0;
  QString run;
  auto piece = [&](const QString& text, qreal at) {
    const Laid laid = layOut(text, font, direction);
    // Drawn with its baseline on the text's: the piece's top is its own
    // ascent above it.
    made.pieces.push_back(Piece{staticText(text, direction, painter), QPointF(at, -laid.ascent)});
  };
  auto flush = [&] {
    if (run.isEmpty()) return;
    piece(run, x);
    x += metrics.horizontalAdvance(run);
    run.clear();
  };
  for (QChar c : key.text) {
    if (!isPlainDigit(c)) {
      run += c;
      continue;
    }
    flush();
    piece(QString(c), x + (digit - metrics.horizontalAdvance(c)) / 2);
    x += digit;
  }
  flush();
  made.size = QSizeF(tabularTextWidth(metrics, key.text), metrics.height());
  return made;
}

void ShapedTextCache::drawLine(QPainter& painter, const QFont& font, const QRect& rect, int alignment,
                               const QString& text, int elideWidth) {
  if (text.isEmpty()) return;
  painter.setFont(font);
  const Key key{Kind::line, text, painter.font(), elideWidth, static_cast<int>(painter.layoutDirection()),
                dpiOf(painter)};
  const Entry& shaped = entry(key, painter);
  if (shaped.pieces.empty()) return;
  const Piece& line = shaped.pieces.front();
  // Placed as QPainter::drawText(QRect, …) places one line.
  const Qt::Alignment flags = QStyle::visualAlignment(painter.layoutDirection(), Qt::Alignment(alignment));
  const qreal advance = line.at.x();
  const qreal height = shaped.size.height();
  qreal yoff = 0;
  if (flags & Qt::AlignBottom) {
    yoff = rect.height() - height;
  } else if (flags & Qt::AlignVCenter) {
    yoff = (rect.height() - height) / 2;
  }
  qreal xoff = 0;
  if (flags & Qt::AlignRight) {
    xoff = rect.width() - advance;
  } else if (flags & Qt::AlignHCenter) {
    xoff = (rect.width() - advance) / 2;
  }
  const QPointF at(rect.x() + xoff, rect.y() + yoff);
  const QRectF bounds(rect.x() + ((flags & Qt::AlignRight)     ? rect.width() - line.at.y()
                                  : (flags & Qt::AlignHCenter) ? (rect.width() - line.at.y()) / 2
                                                               : 0),
                      at.y(), line.at.y(), height);
  const bool clip = !QRectF(rect).contains(bounds);
  if (clip) {
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
  }
  painter.drawStaticText(at, line.text);
  if (clip) painter.restore();
}

void ShapedTextCache::drawTabular(QPainter& painter, const QFont& font, const QRectF& rect, int alignment,
                                  const QString& text) {
  if (text.isEmpty()) return;
  painter.setFont(font);
  const Key key{Kind::tabular, text, painter.font(), -1, static_cast<int>(painter.layoutDirection()), dpiOf(painter)};
  const Entry& shaped = entry(key, painter);
  // Placed as drawTabularText places it.
  const QFontMetricsF metrics(painter.font());
  const QPointF origin = alignedTextOrigin(metrics, rect, alignment, shaped.size.width());
  for (const Piece& piece : shaped.pieces) painter.drawStaticText(origin + piece.at, piece.text);
}

qreal ShapedTextCache::deviceAdvance(QPainter& painter, const QFont& font, const QString& text) {
  painter.setFont(font);
  const Key key{Kind::advance, text, painter.font(), -1, 0, dpiOf(painter)};
  if (auto found = current_.constFind(key); found != current_.constEnd()) return found->size.width();
  if (auto kept = previous_.constFind(key); kept != previous_.constEnd()) return kept->size.width();
  if (current_.size() >= static_cast<qsizetype>(limit_)) {
    previous_ = std::move(current_);
    current_ = {};
  }
  Entry made;
  made.size = QSizeF(QFontMetricsF(painter.fontMetrics()).horizontalAdvance(text), 0);
  return current_.insert(key, std::move(made))->size.width();
}

void ShapedTextCache::clear() {
  current_.clear();
  previous_.clear();
}

}  // namespace qm::ui
