/*
 * Lines up a separate button with the first line of a wrapped label and passes clicks on the label
 * to that button. Resizes and changes of language, font or direction lead to alignMark, which
 * measures the line and then sets the button's height and the label's top margin.
 */
#include "app/ui/widgets/choice_text.h"

#include <algorithm>
#include <cmath>

#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>

namespace qm::ui {

ChoiceText::ChoiceText(QAbstractButton* button, QWidget* parent) : QLabel(parent), button_(button) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setBuddy(button);
}

void ChoiceText::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  alignMark();
}

void ChoiceText::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // The text is written again on a change of language before this label
  // hears of it.
  const QEvent::Type type = event->type();
  if (type == QEvent::LanguageChange || type == QEvent::FontChange || type == QEvent::LayoutDirectionChange) {
    alignMark();
  }
}

void ChoiceText::alignMark() {
  QTextLayout layout(text(), font());
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (!line.isValid()) {
    layout.endLayout();
    return;
  }
  line.setLineWidth(std::max(1, contentsRect().width()));
  layout.endLayout();
  const int lineHeight = static_cast<int>(std::ceil(line.height()));
  const int mark = button_->sizeHint().height();
  const int height = std::max(lineHeight, mark);
  // Set only on a difference, since a new fixed height asks for another layout, which can resize
  // this label and lead back here.
  if (button_->minimumHeight() != height || button_->maximumHeight() != height) button_->setFixedHeight(height);
  // A mark taller than the line: the text moves down to the mark's middle.
  const int top = (height - lineHeight) / 2;
  // A line of 16 beside a mark of 20 gives height 20 and top 2; a line of 24 gives height 24 and
  // top 0.
  if (contentsMargins().top() != top) setContentsMargins(0, top, 0, 0);
}

void ChoiceText::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && button_->isEnabled()) {
    button_->setFocus(Qt::MouseFocusReason);
    button_->click();
  }
}

}  // namespace qm::ui
