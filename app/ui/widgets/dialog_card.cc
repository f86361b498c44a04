#include "app/ui/widgets/dialog_card.h"

#include <algorithm>

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"

namespace qm::ui {

DialogCard::DialogCard(std::string_view icon, const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 4, 24, 16);
  column->setSpacing(16);
  if (!icon.empty()) {
    auto* picture = new QLabel(this);
    IconProvider::setPixmap(picture, icon, 24, &ColorScheme::secondary);
    column->addWidget(picture, 0, Qt::AlignHCenter);
  }
  title_ = new QLabel(this);
  setPlainText(*title_, title);
  title_->setWordWrap(true);
  title_->setAlignment(icon.empty() ? Qt::AlignLeading : Qt::AlignHCenter);
  setTextRole(title_, TextRole::headlineSmall);
  column->addWidget(title_);
  if (content) column->addWidget(content, 1);
  buttons_ = new QBoxLayout(QBoxLayout::LeftToRight);
  buttons_->setSpacing(8);
  buttons_->addStretch(1);
  column->addLayout(buttons_);
}

void DialogCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeButtons(contentsRect().width() - layout()->contentsMargins().left() - layout()->contentsMargins().right());
}

void DialogCard::placeButtons(int width) {
  int wanted = 0;
  int count = 0;
  for (int i = 0; i < buttons_->count(); ++i) {
    if (QWidget* button = buttons_->itemAt(i)->widget(); button != nullptr && !button->isHidden()) {
      wanted += button->sizeHint().width();
      ++count;
    }
  }
  wanted += std::max(0, count - 1) * buttons_->spacing();
  const QBoxLayout::Direction direction = wanted > width ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  if (buttons_->direction() != direction) buttons_->setDirection(direction);
}

void DialogCard::setTitle(const QString& title) {
  setPlainText(*title_, title);
  if (OverlayHost* host = OverlayHost::around(this)) host->rename(QString(), title);
}

QPushButton* DialogCard::addButton(const QString& label) {
  auto* button = new QPushButton(label, this);
  setButtonKind(button, ButtonKind::text);
  buttons_->addWidget(button);
  return button;
}

void followDialogTexts(DialogCard* card, QLabel* body, QPushButton* first, QPushButton* second,
                       std::function<DialogCardTexts()> texts, bool outside) {
  followLanguage(card, [card, body, first, second, texts = std::move(texts), outside] {
    const DialogCardTexts now = texts();
    card->setTitle(QString::fromStdString(now.title));
    if (outside) {
      setOutsideText(*body, QString::fromStdString(now.body));
    } else {
      body->setText(QString::fromStdString(now.body));
    }
    first->setText(QString::fromStdString(now.first));
    second->setText(QString::fromStdString(now.second));
  });
}

}  // namespace qm::ui
