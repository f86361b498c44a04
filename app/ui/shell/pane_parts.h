#pragma once

// Small pieces the shell's panes draw with: a one-line text cut with an
// ellipsis at either end of its alignment, the panes' fonts and colours
// read from the theme in effect, and a column grid shared by a table's
// header and its rows.

#include <optional>
#include <vector>

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include "app/ui/style/theme_colour.h"
#include "app/ui/theme/theme.h"

class QHBoxLayout;
class QVariantAnimation;

namespace qm::ui {

// The colours a pane's text takes.
enum class PaneInk { muted, onSurface, error, incoming };

// Incoming amounts are green in every theme.
inline constexpr QRgb kIncomingGreen = 0xFF5BD07A;

// The colour of `ink`, looked up in the theme in effect where it is drawn.
ThemeColour paneInk(PaneInk ink);
// The font of a text role of the theme in effect, with a weight and a size
// of its own when given.
QFont paneFont(const QWidget* widget, TextRole role, std::optional<int> weight = std::nullopt,
               std::optional<double> pixelSize = std::nullopt);
// The monospaced face for amounts, heights and hashes (its digits share one
// advance, so figures line up).
QFont paneMono(double pixelSize, int weight = 400);

// One line of plain text in a font and a colour of the theme, cut with an
// ellipsis when too narrow (at its end, or in its middle for an identifier
// whose both ends tell it apart); aligned to the start or the end of the
// reading direction.
class PaneLine : public QWidget {
 public:
  PaneLine(const QString& text, const QFont& font, ThemeColour colour, QWidget* parent = nullptr,
           Qt::Alignment alignment = Qt::AlignLeading);
  void setText(const QString& text);
  void setElideMode(Qt::TextElideMode mode);
  const QString& text() const { return text_; }
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  ThemeColour colour_;
  Qt::Alignment alignment_;
  Qt::TextElideMode elide_ = Qt::ElideRight;
};

// Plain text wrapped to its width. With `maxLines` above 0, at most that
// many lines, the last cut with an ellipsis when the text needs more, and
// the room of all of them kept, so the panels around it stand as high
// whatever the language's line breaks; with `kAllLines`, every line the
// text needs. Its height for a width is that of the lines as laid out,
// fallback faces of other scripts included (an Urdu or a Thai line stands
// taller than a Latin one of the same font), and layouts give it that
// height for the width they give it.
class PaneLines : public QWidget {
 public:
  static constexpr int kAllLines = 0;
  PaneLines(const QString& text, const QFont& font, ThemeColour colour, int maxLines, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  // With kAllLines, the room of at least `lines` kept: a text that changes
  // as it is followed (a sync's detail) does not make its panel jump, and
  // still takes a further line where its words need one.
  void setLeastLines(int lines);
  // The lines shown at the present width, the last with its ellipsis when
  // cut.
  QStringList shownLines() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Line {
    QString text;
    int top = 0;
    int height = 0;
  };
  // The lines at `width`, each with its place and height, the last one
  // elided when cut.
  std::vector<Line> linesAt(int width) const;
  int heightOf(const std::vector<Line>& lines) const;

  QString text_;
  ThemeColour colour_;
  int maxLines_;
  int leastLines_ = 1;
};

// Lays `cells` out in one row, sharing the width by `weights`, with
// `sidePadding` at both ends.
QHBoxLayout* gridRow(QWidget* owner, const std::vector<QWidget*>& cells, const std::vector<int>& weights,
                     int sidePadding);

// A hairline of the desktop border colour, one pixel high.
class Hairline : public QWidget {
 public:
  explicit Hairline(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A bar 4 high with round ends across its width: its track the primary
// colour at 15 %, its value in the primary colour; without a value a
// segment runs along it endlessly (still where motion is reduced).
class ThinBar : public QWidget {
 public:
  explicit ThinBar(std::optional<double> value, QWidget* parent = nullptr);
  std::optional<double> value() const { return value_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::optional<double> value_;
  QVariantAnimation* run_ = nullptr;
  double phase_ = 0;
};

// A turning progress circle in the primary colour.
class PaneSpinner : public QWidget {
 public:
  explicit PaneSpinner(int size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QVariantAnimation* turn_;
  double angle_ = 0;
};

}  // namespace qm::ui
