/*
 * Shows an amount input with a unit switch and keeps it in step with an AmountFieldModel, which
 * holds the value. A keystroke first passes the validator, which asks the model to filter it;
 * edited() then stores the accepted text and calls render(). The setters, the unit switch and
 * palette or style changes end in render() too, which copies the model's state into the child
 * widgets. The rendering_ flag stops those writes from leading back into the model.
 */
#include "app/ui/widgets/amount_field.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QValidator>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

constexpr int kChipIconSize = 16;

// QLineEdit counts its cursor in UTF-16 units, while the model keeps its own character positions.
// This converts on the way in; utf16Position() converts back in validate() and render().
EditingValue valueOf(const QString& text, int cursor) {
  return EditingValue::caretAt(text.toStdString(), characterPosition(text, cursor));
}

// At most `lines` lines of the label's text, as its tallest.
void limitLines(QLabel* label, int lines) {
  // With a line spacing of 16 and 2 lines, the limit is 34.
  label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines + 2);
}

}  // namespace

// Applies the unit's formatter to each edit: the text may be rewritten and
// the caret moved, or the edit refused.
class AmountField::Validator final : public QValidator {
 public:
  Validator(const AmountFieldModel& model, QObject* parent) : QValidator(parent), model_(model) {}

  State validate(QString& input, int& pos) const override {
    const EditingValue proposed = valueOf(input, pos);
    // Also met when render() writes the model's text into the edit: setText() runs the validator
    // too, and that text must pass unfiltered.
    if (proposed.text == model_.text()) return Acceptable;
    const EditingValue result = model_.filter(proposed);
    // A result equal to the current value means the formatter refused the edit, and QLineEdit then
    // goes back to the earlier text.
    if (result == model_.value() ) return Invalid;
    // QLineEdit takes over the rewritten text and caret through these two references. The model is
    // not changed here; edited() does that afterwards.
    input = fromUtf8(result.text);
    pos = utf16Position(input, result.selectionEnd);
    return Acceptable;
  }

 private:
  const AmountFieldModel& model_;
};

AmountField::AmountField(l10n::Formats formats, AmountFieldModel::OnChanged onChanged, QWidget* parent)
    : QWidget(parent), model_(std::move(formats), std::move(onChanged)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  label_ = colouredLabel(QString(), TextRole::bodyMedium, &ColorScheme::onSurfaceVariant, this);
  layout->addWidget(label_);

  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  edit_ = new QLineEdit(this);
  edit_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  validator_ = new Validator(model_, this);
  edit_->setValidator(validator_);
  row->addWidget(edit_, 1);
  chip_ = new QToolButton(this);
  chip_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  chip_->setIcon(IconProvider::icon("swap-vertical"));
  chip_->setIconSize(QSize(kChipIconSize, kChipIconSize));
  chip_->setAutoRaise(true);
  QFont chipFont = chip_->font();
  chipFont.setWeight(QFont::DemiBold);
  chip_->setFont(chipFont);
  row->addWidget(chip_);
  layout->addLayout(row);

  info_ = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::onSurfaceVariant, this, true);
  limitLines(info_, AmountFieldModel::kInfoMaxLines);
  layout->addWidget(info_);
  error_ = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::error, this, true);
  limitLines(error_, AmountFieldModel::kErrorMaxLines);
  layout->addWidget(error_);

  // textEdited is sent for the user's edits and not for setText(), so text written by render()
  // does not come back as a change.
  connect(edit_, &QLineEdit::textEdited, this, [this] { edited(); });
  connect(chip_, &QToolButton::clicked, this, [this] { switchUnit(); });
  render();
}

AmountField::~AmountField() = default;

// Like the other setters, this changes the model first, because render() reads its texts from
// there.
void AmountField::setBalance(std::optional<BigInt> balance) {
  model_.setBalance(std::move(balance));
  render();
}

void AmountField::setOnTheWay(std::optional<BigInt> onTheWay) {
  model_.setOnTheWay(std::move(onTheWay));
  render();
}

void AmountField::setBalanceKnown(bool known) {
  model_.setBalanceKnown(known);
  render();
}

void AmountField::setLabel(std::optional<std::string> label) {
  model_.setLabel(std::move(label));
  render();
}

void AmountField::edited() {
  if (rendering_) return;
  model_.changed(valueOf(edit_->text(), edit_->cursorPosition()));
  render();
}

void AmountField::setFormats(l10n::Formats formats) {
  model_.setFormats(std::move(formats));
  render();
}

void AmountField::switchUnit() {
  model_.switchUnit();
  render();
}

void AmountField::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) render();
}

void AmountField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  // Set on the first show even without autofocus, so showing the field again later does not take
  // the focus from another widget.
  shown_ = true;
  // Waits for the next turn of the event loop, after the show event is handled. With edit_ as the
  // context, the call is dropped if the edit is destroyed first.
  if (autofocus_) QTimer::singleShot(0, edit_, [edit = edit_] { edit->setFocus(Qt::OtherFocusReason); });
}

void AmountField::render() {
  if (rendering_) return;
  // No return may sit between setting and clearing this flag, or later edits and renders would be
  // ignored.
  rendering_ = true;
  const Theme& theme = *themeOf(this);
  const QFont small = fontFor(theme.text[TextRole::bodySmall], theme);
  info_->setFont(small);
  error_->setFont(small);
  label_->setFont(fontFor(theme.text[TextRole::bodyMedium], theme));
  const QString label = fromUtf8(model_.label());
  setPlainText(*label_, label);
  edit_->setAccessibleName(label);
  edit_->setPlaceholderText(fromUtf8(model_.hint()));
  const QString text = fromUtf8(model_.text());
  // setText() moves the caret to the end and clears the undo history, so it is skipped when the
  // text already matches. When the model did rewrite the text, the caret is placed where the model
  // says.
  if (edit_->text() != text) {
    edit_->setText(text);
    edit_->setCursorPosition(utf16Position(text, model_.value().selectionEnd));
  }
  chip_->setText(fromUtf8(model_.unitLabel()));
  chip_->setToolTip(fromUtf8(model_.switchTooltip()));
  chip_->setAccessibleName(fromUtf8(model_.switchTooltip()));
  const std::string info = model_.informationLine();
  setPlainText(*info_, fromUtf8(info));
  // Hidden rather than left empty, so the line takes no space in the layout.
  info_->setVisible(!info.empty());
  const std::optional<std::string> problem = model_.errorLine();
  setPlainText(*error_, problem ? fromUtf8(*problem) : QString());
  error_->setVisible(problem.has_value());
  setFieldError(edit_, problem.has_value());
  rendering_ = false;
}

}  // namespace qm::ui
