#include "app/ui/people/profile_columns.h"

#include <QtWidgets/QBoxLayout>

namespace qm::ui {

ProfileColumns::ProfileColumns(QWidget *first, QWidget *second, SideBySideAt sideBySideAt)
    : sideBySideAt_(sideBySideAt) {
  layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(16);
  layout_->addWidget(first, 6, Qt::AlignTop);
  layout_->addWidget(second, 5, Qt::AlignTop);
}

bool ProfileColumns::sideBySide() const { return layout_->direction() == QBoxLayout::LeftToRight; }

void ProfileColumns::resizeEvent(QResizeEvent *event) {
  const auto direction = sideBySideAt_(width()) ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (layout_->direction() != direction) layout_->setDirection(direction);
  QWidget::resizeEvent(event);
}

}  // namespace qm::ui
