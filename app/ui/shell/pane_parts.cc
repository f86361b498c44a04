#include "app/ui/shell/pane_parts.h"

#include <cmath>

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QStyle>

#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/theme/desktop_tokens.h"

namespace qm::ui {

QColor paneInk(const QWidget* widget, PaneInk ink) {
  const auto theme = themeOf(widget);
  switch (ink) {
    case PaneInk::muted: return qcolor(DesktopTokens::of(*theme).mutedText);
    case PaneInk::onSurface: return qcolor(theme->colors.onSurface);
    case PaneInk::error: return qcolor(theme->colors.error);
    case PaneInk::incoming: return QColor::fromRgba(kIncomingGreen);
  }
  return qcolor(theme->colors.onSurface);
}

QFont paneFont(const QWidget* widget, TextRole role, std::optional<int> weight, std::optional<double> pixelSize) {
  const auto theme = themeOf(widget);
  TextStyle style = theme->text[role];
  if (weight) style.weight = *weight;
  if (pixelSize) style.size = *pixelSize;
  return fontFor(style, *theme);
}

QFont paneMono(double pixelSize, int weight) {
  QFont font = monospaceFont(static_cast<int>(std::lround(pixelSize)));
  font.setPixelSize(static_cast<int>(std::lround(pixelSize)));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

PaneLine::PaneLine(const QString& text, const QFont& font, const QColor& colour, QWidget* parent,
                   Qt::Alignment alignment)
    : QWidget(parent), text_(text), colour_(colour), alignment_(alignment) {
  setFont(font);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PaneLine::setText(const QString& text) {
  text_ = text;
  updateGeometry();
  update();
}

QString PaneLine::shownText() const {
  return fontMetrics().elidedText(text_, Qt::ElideRight, width());
}

QSize PaneLine::sizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(text_) + 2, fontMetrics().height());
}

QSize PaneLine::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

void PaneLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(colour_);
  painter.drawText(rect(),
                   static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment_)) | Qt::AlignVCenter |
                       Qt::TextSingleLine,
                   shownText());
}

QHBoxLayout* gridRow(QWidget* owner, const std::vector<QWidget*>& cells, const std::vector<int>& weights,
                     int sidePadding) {
  auto* row = new QHBoxLayout(owner);
  row->setContentsMargins(sidePadding, 0, sidePadding, 0);
  row->setSpacing(8);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i]->setSizePolicy(QSizePolicy::Ignored, cells[i]->sizePolicy().verticalPolicy());
    row->addWidget(cells[i], i < weights.size() ? weights[i] : 1);
  }
  return row;
}

Hairline::Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void Hairline::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), qcolor(DesktopTokens::of(*themeOf(this)).border));
}

}  // namespace qm::ui
