#pragma once

// `ShapedTextCache`: texts laid out once and drawn from their glyphs after,
// for views that paint the same short texts frame after frame (a long list
// scrolling). Laying a text out (itemising, shaping, measuring, eliding) is
// most of what painting a row of a table costs; drawn from the cache, a row
// that stays on screen costs only its glyphs.
//
// Each call draws exactly what the named QPainter call draws (the same
// elision, alignment, clip and glyph positions); only the layout is kept.
// Entries are keyed by text, font, width and direction; the cache holds the
// entries used since it last filled up and those of the filling before, so
// it keeps what a screenful of rows needs and forgets the rest.
//
// Use on the Qt thread.

#include <cstddef>
#include <vector>

#include <QtCore/QHash>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QStaticText>

class QPainter;

namespace qm::ui {

class ShapedTextCache {
 public:
  explicit ShapedTextCache(std::size_t limit = 512) : limit_(limit) {}

  // As painter.drawText(rect, alignment | Qt::TextSingleLine,
  // QFontMetrics(font).elidedText(text, Qt::ElideRight, elideWidth)) in the
  // painter's pen; no elision when elideWidth is negative.
  void drawLine(QPainter& painter, const QFont& font, const QRect& rect, int alignment, const QString& text,
                int elideWidth);
  // As drawTabularText(painter, rect, alignment, text) in `font`.
  void drawTabular(QPainter& painter, const QFont& font, const QRectF& rect, int alignment, const QString& text);
  // The advance of `text` in `font` as measured on the painter's device
  // (QFontMetricsF(font, painter.device()).horizontalAdvance).
  qreal deviceAdvance(QPainter& painter, const QFont& font, const QString& text);

  void clear();
  std::size_t size() const { return static_cast<std::size_t>(current_.size() + previous_.size()); }

 private:
  enum class Kind { line, tabular, advance };
  struct Key {
    Kind kind;
    QString text;
    QFont font;
    int width;
    int direction;
    // The device's resolution, for what is measured on it.
    int dpi;
    friend bool operator==(const Key& a, const Key& b) {
      return a.kind == b.kind && a.width == b.width && a.direction == b.direction && a.dpi == b.dpi &&
             a.text == b.text && a.font == b.font;
    }
  };
  friend size_t qHash(const Key& key, size_t seed) noexcept {
    return qHashMulti(seed, static_cast<int>(key.kind), key.text, key.font, key.width, key.direction, key.dpi);
  }
  struct Piece {
    QStaticText text;
    QPointF at;  // from the rectangle's alignment point
  };
  struct Entry {
    std::vector<Piece> pieces;
    QSizeF size;  // the whole text's width and line height
  };

  const Entry& entry(const Key& key, QPainter& painter);
  Entry makeLine(const Key& key, QPainter& painter) const;
  Entry makeTabular(const Key& key, QPainter& painter) const;

  std::size_t limit_;
  QHash<Key, Entry> current_;
  QHash<Key, Entry> previous_;
};

}  // namespace qm::ui
