#include "app/ui/wallet/import_form_parts.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetrics>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>

#include <algorithm>

#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

constexpr int kMaxShownLines = 3;

QToolButton* fieldButton(const char* icon, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(IconProvider::icon(icon));
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

void wipeQString(QString& text) {
  text.fill(QChar(u' '));
  text.clear();
}

}  // namespace

void ImportBannerSlot::place(ImportBannerFactory factory, std::string networkName, std::function<std::string()> detail,
                             QWidget* column) {
  factory_ = std::move(factory);
  networkName_ = std::move(networkName);
  detail_ = std::move(detail);
  column_ = column;
  if (!factory_) return;
  shown_ = detail_();
  card_ = factory_(networkName_, *shown_);
  if (card_ == nullptr) return;
  card_->setParent(column_);
  static_cast<QBoxLayout*>(column_->layout())->addWidget(card_);
}

void ImportBannerSlot::refresh() {
  if (card_ == nullptr) return;
  std::string detail = detail_();
  if (detail == shown_) return;
  QWidget* card = factory_(networkName_, detail);
  if (card == nullptr) return;
  shown_ = std::move(detail);
  auto* layout = static_cast<QBoxLayout*>(column_->layout());
  card->setParent(column_);
  layout->insertWidget(layout->indexOf(card_), card);
  delete card_;
  card_ = card;
}

SecretTextField::SecretTextField(Labels labels, bool multiLine, QWidget* parent)
    : QWidget(parent), labels_(std::move(labels)), multiLine_(multiLine) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  line_ = new QLineEdit(this);
  line_->setEchoMode(QLineEdit::Password);
  // Keys and phrases must not land in an input method's history.
  line_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  row->addWidget(line_, 1);
  if (multiLine_) {
    plain_ = new QPlainTextEdit(this);
    plain_->setTabChangesFocus(true);
    plain_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    plain_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    plain_->hide();
    row->addWidget(plain_, 1);
    QObject::connect(plain_, &QPlainTextEdit::textChanged, this, [this] {
      fitPlain();
      if (setting_) return;
      const QString text = plain_->toPlainText();
      setting_ = true;
      line_->setText(text);
      setting_ = false;
      if (onEdited) onEdited(text);
    });
  }
  QObject::connect(line_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (setting_) return;
    if (plain_ != nullptr) {
      setting_ = true;
      plain_->setPlainText(text);
      setting_ = false;
    }
    if (onEdited) onEdited(text);
  });
  eye_ = fieldButton("eye", this);
  row->addWidget(eye_, 0, Qt::AlignTop);
  QObject::connect(eye_, &QToolButton::clicked, this, [this] {
    if (onEye) onEye();
  });
  if (!labels_.paste.isEmpty()) {
    paste_ = fieldButton("paste", this);
    row->addWidget(paste_, 0, Qt::AlignTop);
    QObject::connect(paste_, &QToolButton::clicked, this, [this] {
      if (onPaste) onPaste();
    });
  }
  writeLabels();
  fitPlain();
}

void SecretTextField::setLabels(Labels labels) {
  labels_ = std::move(labels);
  writeLabels();
}

void SecretTextField::writeLabels() {
  line_->setPlaceholderText(labels_.hint);
  line_->setAccessibleName(labels_.accessibleName);
  if (plain_ != nullptr) {
    plain_->setPlaceholderText(labels_.hint);
    plain_->setAccessibleName(labels_.accessibleName);
  }
  eye_->setAccessibleName(shown_ ? labels_.hide : labels_.show);
  eye_->setToolTip(eye_->accessibleName());
  if (paste_ != nullptr) {
    paste_->setAccessibleName(labels_.paste);
    paste_->setToolTip(labels_.paste);
  }
}

QString SecretTextField::text() const { return line_->text(); }

void SecretTextField::setText(const QString& text) {
  if (text == line_->text()) return;
  setting_ = true;
  line_->setText(text);
  if (plain_ != nullptr) plain_->setPlainText(text);
  setting_ = false;
}

void SecretTextField::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  eye_->setIcon(IconProvider::icon(shown ? "eye-crossed-out" : "eye"));
  writeLabels();
  if (plain_ == nullptr) {
    line_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    return;
  }
  const bool hadFocus = line_->hasFocus() || plain_->hasFocus();
  line_->setVisible(!shown);
  plain_->setVisible(shown);
  if (hadFocus) (shown ? static_cast<QWidget*>(plain_) : line_)->setFocus();
  fitPlain();
}

void SecretTextField::setError(bool error) {
  setFieldError(line_, error);
  if (plain_ != nullptr) setFieldError(plain_, error);
}

void SecretTextField::setReadOnly(bool readOnly) {
  line_->setReadOnly(readOnly);
  if (plain_ != nullptr) plain_->setReadOnly(readOnly);
}

void SecretTextField::clear() {
  QString text = line_->text();
  wipeQString(text);
  setting_ = true;
  line_->setText(QString(line_->text().size(), QChar(u' ')));
  line_->clear();
  if (plain_ != nullptr) {
    plain_->setPlainText(QString(plain_->toPlainText().size(), QChar(u' ')));
    plain_->clear();
  }
  setting_ = false;
}

void SecretTextField::fitPlain() {
  if (plain_ == nullptr) return;
  // One to three lines of the text as it wraps.
  const QFontMetrics metrics(plain_->font());
  int lines = 0;
  for (QTextBlock block = plain_->document()->begin(); block.isValid(); block = block.next()) {
    lines += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
  }
  lines = std::clamp(lines, 1, kMaxShownLines);
  const int frame = plain_->frameWidth() * 2 + static_cast<int>(plain_->document()->documentMargin() * 2);
  plain_->setFixedHeight(lines * metrics.lineSpacing() + frame);
}

FormField::FormField(const QString& label, QWidget* field, const QString& help, QWidget* parent)
    : QWidget(parent), field_(field) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  if (!label.isEmpty()) {
    label_ = colouredLabel(label, TextRole::labelLarge, &ColorScheme::onSurfaceVariant, this, true);
    column->addWidget(label_);
  }
  field->setParent(this);
  column->addWidget(field);
  if (!help.isEmpty()) {
    help_ = colouredLabel(help, TextRole::bodySmall, &ColorScheme::onSurfaceVariant, this, true);
    column->addWidget(help_);
  }
  error_ = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::error, this, true);
  error_->hide();
  column->addWidget(error_);
}

void FormField::setTexts(const QString& label, const QString& help) {
  if (label_ != nullptr) setPlainText(*label_, label);
  if (help_ != nullptr) setPlainText(*help_, help);
}

void FormField::setError(const std::optional<std::string>& error) {
  setPlainText(*error_, error ? fromUtf8(*error) : QString());
  error_->setVisible(error.has_value());
  if (auto* secret = dynamic_cast<SecretTextField*>(field_)) {
    secret->setError(error.has_value());
  } else {
    setFieldError(field_, error.has_value());
  }
}

QWidget* infoCard(const std::string& heading, const std::string& body, QWidget* parent) {
  auto* card = new QFrame(parent);
  markCard(card);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(12);
  auto* icon = new QLabel(card);
  IconProvider::setPixmap(icon, "shield", 22);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(6);
  QLabel* title = roleLabel(fromUtf8(heading), TextRole::titleSmall, card, true);
  title->setObjectName(QString::fromLatin1(kInfoCardHeading));
  column->addWidget(title);
  QLabel* text = roleLabel(fromUtf8(body), TextRole::bodySmall, card, true);
  text->setObjectName(QString::fromLatin1(kInfoCardBody));
  column->addWidget(text);
  row->addLayout(column, 1);
  return card;
}

PreviewCard::PreviewCard(QWidget* parent) : QWidget(parent) {
  auto* frame = new QFrame(this);
  markCard(frame);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);
  auto* icon = new QLabel(frame);
  IconProvider::setPixmap(icon, "check-circle", 22, historyGreen());
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(4);
  heading_ = colouredLabel(QString(), TextRole::labelLarge, &ColorScheme::onSurface, frame, true);
  address_ = new QLabel(frame);
  address_->setTextFormat(Qt::PlainText);
  address_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  address_->setWordWrap(true);
  note_ = colouredLabel(QString(), TextRole::bodySmall, ThemeColour(&ColorScheme::onSurface).atOpacity(0.7), frame,
                        true);
  column->addWidget(heading_);
  column->addWidget(address_);
  column->addWidget(note_);
  row->addLayout(column, 1);
}

void PreviewCard::present(const std::string& heading, const std::string& address, const std::string& note) {
  setPlainText(*heading_, fromUtf8(heading));
  // No isolating marks: a selected address must copy as it is.
  setPlainText(*address_, fromUtf8(address));
  address_->setAccessibleName(fromUtf8(address));
  setPlainText(*note_, fromUtf8(note));
  note_->setVisible(!note.empty());
}

ThemeColour historyGreen() {
  return [](const Theme& theme) {
    const bool dark = qcolor(theme.colors.surface).lightness() < 128;
    return dark ? QColor(0x81, 0xC7, 0x84) : QColor(0x1B, 0x5E, 0x20);
  };
}

}  // namespace qm::ui
