#include "app/ui/wallet/held_payment_panel_view.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/ui/core/navigator.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

ConfirmReclaim reclaimDialogOn(Navigator& navigator) {
  Navigator* pane = &navigator;
  return [pane](ReclaimConfirmation question) -> Future<bool> {
    SheetBuilder builder = [question](const PageContext& context) -> QWidget* {
      auto* body = roleLabel(fromUtf8(question.body), TextRole::bodyMedium, nullptr, true);
      auto* card = new DialogCard("", fromUtf8(question.title), body);
      Navigator* nav = &context.navigator;
      QPushButton* no = card->addButton(fromUtf8(question.cancel));
      QObject::connect(no, &QPushButton::clicked, card, [nav] { nav->pop(false); });
      QPushButton* yes = card->addButton(fromUtf8(question.confirm));
      setButtonKind(yes, ButtonKind::filled);
      QObject::connect(yes, &QPushButton::clicked, card, [nav] { nav->pop(true); });
      if (question.again) followQuestionTexts(card, body, no, yes, question.again);
      return card;
    };
    Future<std::optional<bool>> shown =
        showAdaptiveSheet<bool>(std::move(builder), *pane, std::nullopt, QString(), fromUtf8(question.title));
    std::optional<bool> answer = co_await shown;
    co_return answer.value_or(false);
  };
}

HeldPaymentPanelView::HeldPaymentPanelView(std::unique_ptr<HeldPaymentPanelModel> model, Frame frame,
                                           QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* head = new QHBoxLayout();
  head->setSpacing(8);
  icon_ = new QLabel();
  head->addWidget(icon_);
  title_ = roleLabel(QString(), TextRole::titleSmall, nullptr);
  setTextWeight(title_, QFont::Bold);
  head->addWidget(title_, 1);
  column->addLayout(head);
  body_ = roleLabel(QString(), TextRole::bodyMedium, nullptr, true);
  column->addWidget(body_);
  error_ = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::error, this, true);
  column->addWidget(error_);
  button_ = new QPushButton();
  setButtonKind(button_, ButtonKind::filled);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(button_);
  column->addLayout(buttons);
  connect(button_, &QPushButton::clicked, this, [this] { model_->reclaim(); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame ? frame(content) : content);
  applyColours();
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
  model_->load();
}

HeldPaymentPanelView::~HeldPaymentPanelView() { model_->removeListener(listener_); }

void HeldPaymentPanelView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyColours();
}

void HeldPaymentPanelView::applyColours() {
  IconProvider::setPixmap(icon_, "hourglass", 20, &ColorScheme::tertiary);
  setTextColour(error_, &ColorScheme::error);
}

void HeldPaymentPanelView::render() {
  const bool shown = model_->state() != HeldPanelState::hidden;
  setVisible(shown);
  if (!shown) return;
  setPlainText(*title_, fromUtf8(model_->title()));
  setPlainText(*body_, fromUtf8(model_->body()));
  error_->setVisible(model_->errorText().has_value());
  setPlainText(*error_, fromUtf8(model_->errorText().value_or("")));
  button_->setVisible(model_->showsButton());
  button_->setText(fromUtf8(model_->buttonText()));
  button_->setEnabled(model_->buttonEnabled());
}

}  // namespace qm::ui
