#include "app/ui/widgets/inline_name_editor.h"

#include <algorithm>

#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QCursor>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolTip>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/motion.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

using Model = InlineNameEditorModel;

constexpr int kFieldPadding = 20;
constexpr int kUnderline = 2;

}  // namespace

void InlineNameEditor::setFormats(const l10n::Formats& formats) {
  tooltipText_ = fromUtf8(l10n::AppLocalizations(formats.words()).nameEditorRename());
  display_->setAccessibleName(tooltipText_);
  field_->setAccessibleName(tooltipText_);
}

InlineNameEditor::InlineNameEditor(const l10n::Formats& formats, std::string currentName, int maxLength,
                                   InlineNameEditorModel::Rename rename, InlineNameEditorModel::OnError onError,
                                   QWidget* parent)
    : QWidget(parent), model_(std::move(currentName), maxLength, std::move(rename), std::move(onError)) {
  tooltipText_ = fromUtf8(l10n::AppLocalizations(formats.words()).nameEditorRename());
  setAttribute(Qt::WA_Hover);
  auto* layout = new QHBoxLayout(this);
  // Room under the field for its underline.
  layout->setContentsMargins(0, 0, 0, kUnderline);
  layout->setSpacing(0);

  display_ = new QWidget(this);
  auto* row = new QHBoxLayout(display_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(Model::kGap);
  name_ = new ElidedLabel(display_);
  row->addWidget(name_, 0);
  pencil_ = new QLabel(display_);
  pencil_->setFixedSize(Model::kPencilSize, Model::kPencilSize);
  pencilEffect_ = new QGraphicsOpacityEffect(pencil_);
  pencilEffect_->setOpacity(0);
  pencil_->setGraphicsEffect(pencilEffect_);
  row->addWidget(pencil_);
  spinner_ = new ProgressCircle(Model::kSpinnerSize, Model::kSpinnerLineWidth, display_);
  row->addWidget(spinner_);
  row->addStretch(1);
  layout->addWidget(display_);
  display_->setAccessibleName(tooltipText_);

  fade_ = new QPropertyAnimation(pencilEffect_, "opacity", this);
  fade_->setDuration(Model::kPencilFadeMs);

  field_ = new QLineEdit(this);
  field_->setMaxLength(maxLength);
  field_->setFrame(false);
  field_->setAccessibleName(tooltipText_);
  field_->installEventFilter(this);
  layout->addWidget(field_);
  layout->addStretch(1);
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.setFieldText(text.toStdString());
    fitField(text);
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] { model_.submit(); });

  tooltip_ = new QTimer(this);
  tooltip_->setSingleShot(true);
  tooltip_->setInterval(Model::kTooltipDelayMs);
  connect(tooltip_, &QTimer::timeout, this, [this] {
    if (underMouse() && !model_.editing()) QToolTip::showText(QCursor::pos(), tooltipText_, this);
  });

  model_.onChange = [this] { render(); };
  render();
}

InlineNameEditor::~InlineNameEditor() { model_.onChange = nullptr; }

void InlineNameEditor::edit() {
  if (!model_.edit()) return;
  // Sized for the name before it is set, so the field never scrolls the
  // name it starts with.
  const QString name = fromUtf8(model_.fieldText());
  fitField(name);
  field_->setText(name);
  // All of it selected, the caret at its start: the start of the name stays
  // in view in either reading direction.
  field_->setSelection(static_cast<int>(name.size()), -static_cast<int>(name.size()));
  // Focus after the field has been laid out and shown.
  QTimer::singleShot(0, field_, [field = field_] { field->setFocus(Qt::OtherFocusReason); });
}

void InlineNameEditor::setNameFont(const QFont& font) {
  name_->setFont(font);
  field_->setFont(font);
  fitField(field_->text());
}

double InlineNameEditor::pencilOpacity() const { return pencilEffect_->opacity(); }

void InlineNameEditor::fitField(const QString& text) {
  const int wanted = textWidth(field_->font(), text) + kFieldPadding;
  field_->setFixedWidth(std::max(Model::kMinFieldWidth, wanted));
  // Marks above letters (an Arabic madda) reach above the font's ascent.
  field_->setMinimumHeight(field_->fontMetrics().lineSpacing() + kFieldPadding / 2);
}

void InlineNameEditor::render() {
  const bool editing = model_.editing();
  display_->setVisible(!editing);
  field_->setVisible(editing);
  name_->setText(fromUtf8(model_.shownName()));
  setTextColour(name_, ThemeColour(&ColorScheme::onSurface).atOpacity(model_.nameOpacity()));
  IconProvider::setPixmap(pencil_, "edit", Model::kPencilSize, &ColorScheme::onSurfaceVariant);
  pencil_->setVisible(!model_.showsSpinner());
  spinner_->setVisible(model_.showsSpinner());
  setCursor(model_.textCursor() ? Qt::IBeamCursor : Qt::ArrowCursor);
  const double target = model_.pencilTarget();
  if (pencilEffect_->opacity() != target) {
    fade_->stop();
    if (motionReduced() || !isVisible()) {
      pencilEffect_->setOpacity(target);
    } else {
      fade_->setStartValue(pencilEffect_->opacity());
      fade_->setEndValue(target);
      fade_->start();
    }
  }
  if (wasEditing_ && !editing && field_->hasFocus()) field_->clearFocus();
  wasEditing_ = editing;
  update();
}

bool InlineNameEditor::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
      model_.setHovered(true);
      tooltip_->start();
      break;
    case QEvent::HoverMove:
      // The tooltip waits for the pointer to rest.
      if (!QToolTip::isVisible()) tooltip_->start();
      break;
    case QEvent::HoverLeave:
      model_.setHovered(false);
      tooltip_->stop();
      break;
    case QEvent::ToolTip:
      // Shown by tooltip_ after its own delay, not Qt's.
      return true;
    default:
      break;
  }
  return QWidget::event(event);
}

bool InlineNameEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      model_.cancel();
      return true;
    }
    if (event->type() == QEvent::FocusOut) model_.focusLost();
  }
  return QWidget::eventFilter(watched, event);
}

void InlineNameEditor::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (!model_.editing()) edit();
}

}  // namespace qm::ui

namespace qm::ui {

void InlineNameEditor::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!model_.editing()) return;
  // The field's underline, in the primary colour whether focused or not.
  QPainter painter(this);
  const QRect field = field_->geometry();
  painter.fillRect(QRect(field.left(), field.bottom() + 1, field.width(), kUnderline),
                   qcolor(themeOf(this)->colors.primary));
}

}  // namespace qm::ui
