/*
 * Builds the page that sends an amount in satoshis to a typed or pasted address, and mirrors a
 * SendToAddressModel that the view owns. Edits and clicks go to the model, whose listener calls
 * render() to show loading, field errors and sending. The address flows both ways, while the
 * amount text flows from the field to the model and is rewritten only by rewriteAmount() when the
 * locale changes. A stack shows a spinner page until the model has loaded, then the form. The
 * model is opened on the first show, and its listener is removed in the destructor.
 */
#include "app/ui/pay/send_to_address_view.h"

#include <QtCore/QEvent>
#include <QtGui/QValidator>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/services/amounts.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/pay/pay_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace send_to_address_view_detail {

constexpr int kSendToAddressWidth = 560;

// Admits only the characters of a satoshi amount in the locale, matched
// with ICU as the amount rules define them.
class SatsValidator : public QValidator {
 public:
  SatsValidator(std::string locale, QObject* parent) : QValidator(parent), locale_(std::move(locale)) {}
  // There is no Intermediate answer: Invalid makes the line edit refuse the keystroke or paste and
  // keep its former text. Acceptable speaks only for the characters, so a text that passes may
  // still fail to parse as an amount.
  State validate(QString& input, int&) const override {
    return admitsSatsText(input.toStdString(), locale_) ? Acceptable : Invalid;
  }

 private:
  // Fixed for the validator's life, so a new locale needs a new validator; rewriteAmount() makes
  // the exchange.
  std::string locale_;
};

// The label starts hidden and so takes no room in the layout; render() fills it and shows it when
// the model reports an error for its field.
QLabel* fieldError(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  setTextLook(label, TextRole::bodySmall, std::nullopt, [](const Theme& th) { return qcolor(th.colors.error); });
  label->hide();
  return label;
}

}  // namespace send_to_address_view_detail

using namespace send_to_address_view_detail;

SendToAddressView::SendToAddressView(std::unique_ptr<SendToAddressModel> model,
                                     std::function<l10n::Formats()> formats, std::function<void()> back,
                                     QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("sendToAddress");
  // The fixed texts follow a change of language; the address typed stays,
  // the amount is written again in the new language's digits.
  const PayFixedTexts said(formats_);
  using T = const l10n::AppLocalizations&;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new PayPageBar(formats_(), QString(), std::move(back), this);
  bar->watchBackKeys(this);
  outer->addWidget(bar);
  // The order of the pages matters: the spinner page is index 0 and the scroller with the form
  // index 1, and both render() and showsForm() use these numbers.
  stack_ = new QStackedWidget(this);
  stack_->addWidget(spinnerPage(stack_));
  auto* scroller = new QScrollArea(stack_);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  form_ = new QWidget();
  auto* centre = new QHBoxLayout(form_);
  centre->setContentsMargins(16, 16, 16, 16);
  auto* inner = new QWidget(form_);
  inner->setMaximumWidth(kSendToAddressWidth);
  centre->addWidget(inner, 1, Qt::AlignTop);
  auto* layout = new QVBoxLayout(inner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  QLabel* intro =
      colouredLabel(QString(), TextRole::bodySmall, &DesktopTokens::mutedText, inner, true);
  said.label(intro, [](T t) { return t.sendAddressIntro(); });
  layout->addWidget(intro);
  layout->addSpacing(8);

  QLabel* addressLabel = formLabel(QString(), inner);
  layout->addWidget(addressLabel);
  auto* addressLine = new QHBoxLayout();
  address_ = new QLineEdit(inner);
  address_->setObjectName("addressField");
  said.field(addressLabel, address_, [](T t) { return t.sendAddressLabel(); });
  address_->setFont(fixedWidthFont());
  address_->setLayoutDirection(Qt::LeftToRight);
  // Set before textChanged is connected, so the model's own address is not sent back to it as an
  // edit.
  address_->setText(fromUtf8(model_->address()));
  addressLabel->setBuddy(address_);
  QObject::connect(address_, &QLineEdit::textChanged, this,
                   [this](const QString& text) { model_->setAddress(text.toStdString()); });
  addressLine->addWidget(address_, 1);
  paste_ = new QToolButton(inner);
  paste_->setObjectName("pasteAddress");
  paste_->setIcon(IconProvider::icon("paste"));
  paste_->setAutoRaise(true);
  // The button has only an icon, so the same words serve as its tooltip and as the name a screen
  // reader speaks.
  said.add([this](T t) {
    paste_->setToolTip(fromUtf8(t.pasteTooltip()));
    paste_->setAccessibleName(fromUtf8(t.pasteTooltip()));
  });
  // The field is not touched here. If the paste changes the model's address, render() sees that it
  // differs from the text and writes it in.
  QObject::connect(paste_, &QToolButton::clicked, this, [this] { unawaited(model_->paste()); });
  addressLine->addWidget(paste_);
  layout->addLayout(addressLine);
  addressError_ = fieldError(inner, "addressError");
  layout->addWidget(addressError_);
  layout->addSpacing(8);

  QLabel* amountLabel = formLabel(QString(), inner);
  layout->addWidget(amountLabel);
  auto* amountLine = new QHBoxLayout();
  amount_ = new QLineEdit(inner);
  amount_->setObjectName("amountField");
  // This only suggests a keypad to on-screen keyboards; the validator is what keeps other
  // characters out.
  amount_->setInputMethodHints(Qt::ImhDigitsOnly);
  amountLabel->setBuddy(amount_);
  // textChanged also fires for setText(), so an amount rewritten in new digits reaches the model
  // without a separate call.
  QObject::connect(amount_, &QLineEdit::textChanged, this,
                   [this](const QString& text) { model_->setAmountText(text.toStdString()); });
  amountLine->addWidget(amount_, 1);
  auto* unit = new QLabel(inner);
  setTextRole(unit, TextRole::bodyLarge);
  said.field(amountLabel, amount_, [](T t) { return t.sendAddressAmount(); });
  // Registered after amount_ exists, because rewriteAmount() reads and changes that field.
  said.add([this, unit](T t) {
    setPlainText(*unit, fromUtf8(t.unitSats()));
    rewriteAmount();
  });
  amountLine->addWidget(unit);
  layout->addLayout(amountLine);
  hint_ = new QLabel(inner);
  hint_->setObjectName("amountHint");
  hint_->setWordWrap(true);
  setTextLook(hint_, TextRole::bodySmall, std::nullopt,
              [](const Theme& th) { return qcolor(DesktopTokens::of(th).mutedText); });
  layout->addWidget(hint_);
  amountError_ = fieldError(inner, "amountError");
  layout->addWidget(amountError_);

  error_ = new PayErrorBox(inner);
  layout->addWidget(error_);
  auto* buttonRow = new QHBoxLayout();
  buttonRow->addStretch(1);
  send_ = new QPushButton(IconProvider::icon("arrow-north-east"), QString(), inner);
  send_->setObjectName("sendAddressButton");
  said.button(send_, [](T t) { return t.sendAddressSend(); });
  setButtonKind(send_, ButtonKind::filled);
  QObject::connect(send_, &QPushButton::clicked, this, [this] { unawaited(model_->send()); });
  buttonRow->addWidget(send_);
  spinner_ = new ProgressCircle(18, 2, send_);
  spinner_->hide();
  // The spinner is in no layout, so the view watches the button and moves the spinner whenever the
  // button's size or direction changes.
  send_->installEventFilter(this);
  layout->addLayout(buttonRow);
  layout->addStretch(1);
  scroller->setWidget(form_);
  stack_->addWidget(scroller);
  outer->addWidget(stack_, 1);
  followPayPageBar(said, formats_, bar, stack_, [](T t) { return t.sendAddressTitle(); });
  setTabOrder(address_, paste_);
  setTabOrder(paste_, amount_);
  setTabOrder(amount_, send_);

  listener_ = model_->addListener([this] { render(); });
  said.follow(this, [this] { render(); });
  render();
}

// Moves the amount field to the current locale: its validator, its placeholder and, where
// possible, its text. The order counts, since the old text can be read only with the old locale.
// For example, 2500 typed under one locale is parsed to the number 2500, and that number is then
// written out under the next.
void SendToAddressView::rewriteAmount() {
  const l10n::Formats formats = formats_();
  const std::string locale = formats.formattingLocale();
  // Nothing to do for an unchanged locale; the text and validator stay untouched.
  if (locale == amountLocale_) return;
  const std::string typed = amount_->text().toStdString();
  // An amount that reads as one is written again in the new digits; a text
  // that does not (half typed) is left as it is.
  std::optional<std::int64_t> sats;
  // An empty amountLocale_ means no locale has been applied yet, so there is none to read the text
  // by.
  if (!amountLocale_.empty() && !typed.empty()) {
    sats = app::Amounts::parse(typed, app::AmountUnit::sats, amountLocale_);
  }
  amountLocale_ = locale;
  // QLineEdit neither owns nor deletes its validator. The new one is a child of the field and
  // would otherwise pile up with each change of language, so the old one is deleted, but only
  // after the exchange, so the field never points to a freed object. On the first run before may
  // be null, which delete accepts.
  const QValidator* before = amount_->validator();
  amount_->setValidator(new SatsValidator(locale, amount_));
  delete before;
  amount_->setPlaceholderText(fromUtf8(formats.integer(0)));
  // Comes after the new validator, so the rewritten text is judged by the new locale's rules.
  if (sats) amount_->setText(fromUtf8(app::Amounts::fieldText(*sats, app::AmountUnit::sats, locale)));
}

// The listener holds this, and model_ is still alive while the body runs, so the removal belongs
// here.
SendToAddressView::~SendToAddressView() { model_->removeListener(listener_); }

bool SendToAddressView::showsForm() const { return stack_->currentIndex() == 1; }

// Later shows, such as a return to the page, do not open the model again.
void SendToAddressView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  unawaited(model_->open());
}

void SendToAddressView::render() {
  SendToAddressModel& m = *model_;
  stack_->setCurrentIndex(m.loaded() ? 1 : 0);
  // Written only when it differs. setText() moves the cursor to the end, so writing an equal text
  // back would disturb anyone typing in the middle of the address, and each edit that notifies the
  // listener comes through here.
  if (address_->text().toStdString() != m.address()) address_->setText(fromUtf8(m.address()));
  address_->setEnabled(!m.sending());
  paste_->setEnabled(!m.sending());
  amount_->setEnabled(!m.sending());
  setPlainText(*hint_, fromUtf8(m.availableHint()));
  setPlainText(*addressError_, fromUtf8(m.addressError().value_or("")));
  addressError_->setVisible(m.addressError().has_value());
  setFieldError(address_, m.addressError().has_value());
  setPlainText(*amountError_, fromUtf8(m.amountError().value_or("")));
  amountError_->setVisible(m.amountError().has_value());
  setFieldError(amount_, m.amountError().has_value());
  error_->setMessage(m.errorText());
  send_->setEnabled(!m.sending());
  const auto theme = themeOf(this);
  if (m.sending()) {
    // A transparent icon of the same size keeps the button's words from shifting while the spinner
    // stands in the icon's place.
    QPixmap blank(send_->iconSize());
    blank.fill(Qt::transparent);
    send_->setIcon(QIcon(blank));
    placeSpinner();
    spinner_->raise();
  } else if (theme) {
    send_->setIcon(IconProvider::icon("arrow-north-east", &ColorScheme::onPrimary));
  }
  spinner_->setVisible(m.sending());
}

// Finds where the button draws its icon, taking icon, a gap of 4 and words as one centred group.
// With a width of 160, an icon of 16 and words of 90, x = (160 - 16 - 4 - 90) / 2 = 25. Right to
// left the icon is on the other side, so x becomes 160 - 25 - 16 = 119.
void SendToAddressView::placeSpinner() {
  const QSize icon = send_->iconSize();
  const int label = send_->fontMetrics().horizontalAdvance(send_->text());
  int x = (send_->width() - icon.width() - 4 - label) / 2;
  if (send_->layoutDirection() == Qt::RightToLeft) x = send_->width() - x - icon.width();
  spinner_->move(x, (send_->height() - spinner_->height()) / 2);
}

// Qt has already applied the new size when it sends Resize, so placeSpinner() reads current
// values. The event is then passed to the base class rather than swallowed, so the button still
// handles it.
bool SendToAddressView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == send_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange)) {
    placeSpinner();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace qm::ui
