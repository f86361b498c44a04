/*
 * Builds the cannot-pay page, the pay-a-key page, the scanner and the sign-in consent out of
 * widgets, with the panel they share. The last three work alike: the constructor makes the widgets
 * once and adds a listener to the model, signal handlers pass input to the model, and render()
 * copies the model's state back into the widgets. Their first show event opens the model, and
 * their destructors take the listener off. The cannot-pay page has no model and takes its words
 * from a function. Fixed texts are registered with a PayFixedTexts, whose follow() comes after the
 * registrations so that a change of language rewrites them in place.
 */
#include "app/ui/pay/code_views.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegularExpressionValidator>
#include <QtGui/QShortcut>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/pay/pay_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace code_views_detail {

// The cap on the column's width in pixels. A body 900 wide leaves 868 inside its margins of 16, so
// the column takes 560 with about 154 free on either side; a narrower body gives the column what
// it has.
constexpr int kCodePageWidth = 560;

// The colour is named by a pointer to a member of the colour scheme, so one helper serves them
// all. A widget without a theme gets the fallback, which lets it paint before a theme is applied.
QColor themeColour(const QWidget& widget, Color ColorScheme::*member, QColor fallback = QColor(Qt::gray)) {
  const auto theme = themeOf(&widget);
  return theme ? qcolor(theme->colors.*member) : fallback;
}

// Keeps the choice of colour, not the colour itself: the lookup happens when the panel calls the
// function with itself as the widget.
TintedPanel::Fill fillOf(Color ColorScheme::*member) {
  return [member](const QWidget& w) { return themeColour(w, member, QColor(Qt::lightGray)); };
}

ThemeColour inkOf(Color ColorScheme::*member) {
  return [member](const Theme& th) { return qcolor(th.colors.*member); };
}

// Labels whose text follows the language are made with an empty string here and get their words
// through PayFixedTexts. Wrapping is on by default; short labels that share a row with a wrapping
// text turn it off again.
QLabel* textLabel(const QString& text, TextRole role, QWidget* parent, ThemeColour ink = nullptr,
                  std::optional<int> weight = std::nullopt) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  setPlainText(*label, text);
  setTextLook(label, role, weight, std::move(ink));
  return label;
}

// A scrolling column, centred and at most kCodePageWidth wide.
QVBoxLayout* scrollingColumn(QWidget* page, QVBoxLayout* outer, const QString& name) {
  auto* scroller = new QScrollArea(page);
  scroller->setFrameShape(QFrame::NoFrame);
  // Lets the body follow the width of the scroll area. Without it the body would keep its own
  // size, and the texts would not wrap to the page.
  scroller->setWidgetResizable(true);
  scroller->setAccessibleName(name);
  auto* body = new QWidget();
  auto* centre = new QHBoxLayout(body);
  centre->setContentsMargins(16, 16, 16, 16);
  auto* inner = new QWidget(body);
  inner->setMaximumWidth(kCodePageWidth);
  // Aligned to the top, so a short page keeps its height and isn't stretched to fill the view.
  centre->addWidget(inner, 1, Qt::AlignTop);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  scroller->setWidget(body);
  outer->addWidget(scroller, 1);
  // The caller gets the layout and reaches the widget it lies on through parentWidget(); that
  // widget is the parent for what is put in the column.
  return column;
}

// The button shows an icon without text, so the tip doubles as its accessible name. Callers that
// pass an empty tip have to set both later, and again at a change of language.
QToolButton* fieldButton(const char* icon, const QString& tip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(IconProvider::icon(icon));
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setAutoRaise(true);
  return button;
}

// The dark picture area of the scanner, with the clear window of 250 by 250
// in its centre.
class ScanPicture : public QWidget {
 public:
  // At the least height of 320 the clear window of 250 still has 35 pixels above and below it.
  explicit ScanPicture(QWidget* parent) : QWidget(parent) { setMinimumHeight(320); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(24, 24, 28));
    QPainterPath all;
    all.addRect(rect());
    QPainterPath window;
    // Centred on the widget's present size: in a picture 900 by 700 the window starts at 325, 225.
    const QRectF square(width() / 2.0 - 125, height() / 2.0 - 125, 250, 250);
    window.addRoundedRect(square, 12, 12);
    // Taking the window out of the full area leaves a ring, and just that ring gets the
    // half-transparent black. Filling the whole area would dim the window as well.
    p.fillPath(all.subtracted(window), QColor(0, 0, 0, 128));
    p.setPen(QPen(QColor(255, 255, 255, 160), 2));
    p.drawRoundedRect(square, 12, 12);
  }
};

// Paints the short handle at the top of the sign-in sheet. The mark is 32 by 4 and starts 6 pixels
// down in a strip 16 high, which leaves 6 below it too.
class GrabBar : public QWidget {
 public:
  explicit GrabBar(QWidget* parent) : QWidget(parent) { setFixedHeight(16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(themeColour(*this, &ColorScheme::outlineVariant, QColor(Qt::gray)));
    p.drawRoundedRect(QRectF(width() / 2.0 - 16, 6, 32, 4), 2, 2);
  }
};

}  // namespace code_views_detail

namespace cv = code_views_detail;

// The panel keeps the fill as a function of the widget, not as a colour, so the caller decides
// where the colour comes from.
TintedPanel::TintedPanel(Fill fill, int radius, QWidget* parent)
    : QFrame(parent), fill_(std::move(fill)), radius_(radius) {}

void TintedPanel::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The colour is asked for at each paint, so after a change of theme the next repaint shows the
  // new one without the panel being told.
  p.setBrush(fill_(*this));
  p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  QFrame::paintEvent(event);
}

// --- Cannot pay -------------------------------------------------------------

CannotPayView::CannotPayView(std::function<CannotPayTexts()> textsNow, std::function<l10n::Formats()> formats,
                             CannotPayActions actions, QWidget* parent)
    : QWidget(parent) {
  setObjectName("cannotPay");
  // This first reading decides the page's shape: whether it warns, whether it shows a code and
  // which buttons it has. A later change of language rewrites the words but adds and removes no
  // widgets.
  const CannotPayTexts texts = textsNow();
  // The page holds no input: on a change of language its texts are written
  // again from the same page's texts in the new language; the code read
  // stays as it came.
  const PayFixedTexts said(formats);
  // The localizations passed in go unused: textsNow() makes the whole set in the language in use,
  // and the writers below each pick their one field out of it.
  auto now = [textsNow](const l10n::AppLocalizations&) { return textsNow(); };
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new PayPageBar(formats(), fromUtf8(texts.appBarTitle), actions.back, this);
  bar->watchBackKeys(this);
  outer->addWidget(bar);
  QVBoxLayout* column = cv::scrollingColumn(this, outer, fromUtf8(texts.appBarTitle));
  followPayPageBar(said, formats, bar, this, [now](const l10n::AppLocalizations& t) { return now(t).appBarTitle; });
  // Selects a background and the text colour that belongs on it, errorContainer with
  // onErrorContainer, or surfaceContainerHigh with onSurface. Changing one side alone can leave
  // the text unreadable in some theme.
  const bool warning = texts.warning;
  auto* panel = new TintedPanel(
      cv::fillOf(warning ? &ColorScheme::errorContainer : &ColorScheme::surfaceContainerHigh), 16, column->parentWidget());
  panel->setObjectName("cannotPayPanel");
  auto* inner = new QVBoxLayout(panel);
  inner->setContentsMargins(20, 20, 20, 20);
  inner->setSpacing(10);
  const ThemeColour ink = cv::inkOf(warning ? &ColorScheme::onErrorContainer : &ColorScheme::onSurface);
  auto* label = cv::textLabel(QString(), TextRole::labelMedium, panel,
                              [warning](const Theme& th) {
                                return withOpacity(qcolor(warning ? th.colors.onErrorContainer : th.colors.onSurface), 0.7);
                              });
  said.label(label, [now](const l10n::AppLocalizations& t) { return now(t).label; });
  inner->addWidget(label);
  if (texts.code) {
    code_ = new QLabel(panel);
    code_->setObjectName("cannotPayCode");
    code_->setWordWrap(true);
    code_->setFont(fixedWidthFont());
    // Lets the user select and copy the code, with the keyboard as well as the mouse.
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The code was read from outside and isn't the app's own wording, so it goes through
    // setOutsideText and is not registered with the texts that follow the language.
    setOutsideText(*code_, fromUtf8(*texts.code));
    setTextColour(code_, warning ? &ColorScheme::onErrorContainer : &ColorScheme::onSurface);
    inner->addWidget(code_);
  }
  title_ = cv::textLabel(QString(), TextRole::titleLarge, panel, ink, 700);
  said.label(title_, [now](const l10n::AppLocalizations& t) { return now(t).title; });
  inner->addWidget(title_);
  QLabel* body = cv::textLabel(QString(), TextRole::bodyMedium, panel, ink);
  said.label(body, [now](const l10n::AppLocalizations& t) { return now(t).body; });
  inner->addWidget(body);
  // An empty text is the sign that this page doesn't offer the action, so the button isn't made at
  // all. The two buttons below follow the same rule.
  if (!texts.showMyCode.empty()) {
    auto* show = new QPushButton(panel);
    show->setObjectName("showMyCode");
    setButtonKind(show, ButtonKind::outlined);
    said.button(show, [now](const l10n::AppLocalizations& t) { return now(t).showMyCode; });
    // The action is copied into the handler and tested before the call, so a button whose action
    // was left empty does nothing when pressed.
    QObject::connect(show, &QPushButton::clicked, show, [run = actions.showMyCode] { if (run) run(); });
    inner->addWidget(show);
  }
  if (!texts.payAddressAnyway.empty()) {
    auto* anyway = new QPushButton(panel);
    anyway->setObjectName("payAddressAnyway");
    setButtonKind(anyway, ButtonKind::text);
    said.button(anyway, [now](const l10n::AppLocalizations& t) { return now(t).payAddressAnyway; });
    QObject::connect(anyway, &QPushButton::clicked, anyway, [run = actions.payAddressAnyway] { if (run) run(); });
    inner->addWidget(anyway);
  }
  if (!texts.payKeyAnyway.empty()) {
    auto* anyway = new QPushButton(panel);
    anyway->setObjectName("payKeyAnyway");
    setButtonKind(anyway, ButtonKind::text);
    said.button(anyway, [now](const l10n::AppLocalizations& t) { return now(t).payKeyAnyway; });
    setButtonColour(anyway, &ColorScheme::onErrorContainer, &ColorScheme::onErrorContainer);
    QObject::connect(anyway, &QPushButton::clicked, anyway, [run = actions.payKeyAnyway] { if (run) run(); });
    inner->addWidget(anyway, 0, Qt::AlignLeading);
  }
  column->addWidget(panel);
  column->addStretch(1);
  // Comes last, after the writers are registered. The null stands where the other views pass
  // render(); this page has no state to draw again.
  said.follow(this, nullptr);
}

// --- Pay a payment key -------------------------------------------------------

PayPaymentKeyView::PayPaymentKeyView(std::unique_ptr<PayPaymentKeyModel> model,
                                     std::function<l10n::Formats()> formats, std::function<void()> back,
                                     QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), back_(std::move(back)) {
  setObjectName("payPaymentKey");
  // The fixed texts follow a change of language; what was typed (the key,
  // the amount, the note) stays.
  const PayFixedTexts said(formats_);
  using T = const l10n::AppLocalizations&;
  const l10n::AppLocalizations t(formats_().words());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new PayPageBar(formats_(), fromUtf8(t.payKeyTitle()), back_, this);
  bar->watchBackKeys(this);
  outer->addWidget(bar);
  QVBoxLayout* column = cv::scrollingColumn(this, outer, fromUtf8(t.payKeyTitle()));
  followPayPageBar(said, formats_, bar, this, [](T t) { return t.payKeyTitle(); });
  QWidget* host = column->parentWidget();

  // The key card.
  keyCard_ = new TintedPanel(cv::fillOf(&ColorScheme::surfaceContainerHigh), 12, host);
  // The card and the key form below take the same place in the column. Both are built here, and
  // render() shows one of them at a time.
  keyCard_->setObjectName("payKeyCard");
  auto* cardRow = new QHBoxLayout(keyCard_);
  cardRow->setContentsMargins(14, 12, 14, 12);
  cardRow->setSpacing(12);
  auto* badge = new QVBoxLayout();
  badge->setSpacing(4);
  auto* hash = new QLabel("#", keyCard_);
  hash->setAlignment(Qt::AlignCenter);
  hash->setFixedSize(40, 40);
  setTextLook(hash, TextRole::titleLarge, 700, cv::inkOf(&ColorScheme::onPrimaryContainer));
  // A radius of 20 on the fixed square of 40 makes a full circle; the two numbers have to change
  // together.
  setThemedStyleSheet(hash, QString("background:%1;border-radius:20px;"), {&ColorScheme::primaryContainer});
  badge->addWidget(hash, 0, Qt::AlignHCenter);
  band_ = new QLabel(keyCard_);
  band_->setObjectName("payKeyBand");
  band_->setAlignment(Qt::AlignCenter);
  setTextLook(band_, TextRole::labelSmall, 700, cv::inkOf(&ColorScheme::onPrimary));
  badge->addWidget(band_, 0, Qt::AlignHCenter);
  cardRow->addLayout(badge);
  auto* cardText = new QVBoxLayout();
  QLabel* cardTitle = cv::textLabel(QString(), TextRole::titleSmall, keyCard_);
  said.label(cardTitle, [](T t) { return t.payKeyCardTitle(); });
  cardText->addWidget(cardTitle);
  shortKey_ = new QLabel(keyCard_);
  shortKey_->setFont(fixedWidthFont());
  cardText->addWidget(shortKey_);
  cardRow->addLayout(cardText, 1);
  change_ = new QPushButton(keyCard_);
  said.button(change_, [](T t) { return t.payKeyChange(); });
  setButtonKind(change_, ButtonKind::text);
  QObject::connect(change_, &QPushButton::clicked, this, [this] { model_->change(); });
  cardRow->addWidget(change_);
  column->addWidget(keyCard_);

  // The key field with its paste and scan buttons.
  keyForm_ = new QWidget(host);
  auto* formColumn = new QVBoxLayout(keyForm_);
  formColumn->setContentsMargins(0, 0, 0, 0);
  QLabel* intro = cv::textLabel(QString(), TextRole::bodyMedium, keyForm_);
  said.label(intro, [](T t) { return t.payKeyIntro(); });
  formColumn->addWidget(intro);
  QLabel* keyLabel = formLabel(QString(), keyForm_);
  said.label(keyLabel, [](T t) { return t.payKeyLabel(); });
  formColumn->addWidget(keyLabel);
  auto* fieldRow = new QHBoxLayout();
  key_ = new QPlainTextEdit(keyForm_);
  key_->setObjectName("payKeyField");
  said.add([this](T t) { key_->setAccessibleName(fromUtf8(t.payKeyLabel())); });
  key_->setFont(fixedWidthFont());
  // A text edit takes Tab as a character by default, which would put a tab in the key and hold the
  // keyboard focus in the field.
  key_->setTabChangesFocus(true);
  // Room for two lines and 16 pixels for the frame and margins: a line spacing of 17 gives a
  // height of 50.
  key_->setFixedHeight(QFontMetrics(key_->font()).lineSpacing() * 2 + 16);
  fieldRow->addWidget(key_, 1);
  paste_ = cv::fieldButton("paste", QString(), keyForm_);
  scan_ = cv::fieldButton("qr-code", QString(), keyForm_);
  scan_->setObjectName("payKeyScan");
  // These buttons were made with empty tips, so their tooltips and accessible names are both
  // written here.
  said.add([this](T t) {
    paste_->setToolTip(fromUtf8(t.pasteTooltip()));
    paste_->setAccessibleName(fromUtf8(t.pasteTooltip()));
    scan_->setToolTip(fromUtf8(t.sendAddressScan()));
    scan_->setAccessibleName(fromUtf8(t.sendAddressScan()));
  });
  fieldRow->addWidget(paste_);
  fieldRow->addWidget(scan_);
  formColumn->addLayout(fieldRow);
  keyError_ = cv::textLabel(QString(), TextRole::bodySmall, keyForm_, cv::inkOf(&ColorScheme::error));
  formColumn->addWidget(keyError_);
  QObject::connect(key_, &QPlainTextEdit::textChanged, this, [this] {
    const std::string text = key_->toPlainText().toStdString();
    // Ends the circle between field and model. When render() writes the model's text into the
    // field, this handler runs again, finds both equal and sends nothing back.
    if (text != model_->keyText()) model_->setKeyText(text);
  });
  // The returned value is dropped on purpose: what the paste brought shows when the model calls
  // its listener. The scan button below does the same.
  QObject::connect(paste_, &QToolButton::clicked, this, [this] { (void)model_->paste(); });
  QObject::connect(scan_, &QToolButton::clicked, this, [this] { (void)model_->scan(); });
  column->addWidget(keyForm_);

  // Refusal and caution.
  refusal_ = new TintedPanel(cv::fillOf(&ColorScheme::errorContainer), 12, host);
  refusal_->setObjectName("payKeyRefusal");
  auto* refusalColumn = new QVBoxLayout(refusal_);
  refusalColumn->setContentsMargins(14, 12, 14, 12);
  QLabel* refusalTitle =
      cv::textLabel(QString(), TextRole::titleSmall, refusal_, cv::inkOf(&ColorScheme::onErrorContainer), 700);
  said.label(refusalTitle, [](T t) { return t.payKeyProbablyMainnet(); });
  refusalColumn->addWidget(refusalTitle);
  QLabel* refusalBody = cv::textLabel(QString(), TextRole::bodyMedium, refusal_, cv::inkOf(&ColorScheme::onErrorContainer));
  said.label(refusalBody, [](T t) { return t.paymentKeyBareRefusal(); });
  refusalColumn->addWidget(refusalBody);
  // Lies inside the refusal panel, so it can be seen and pressed just while the model refuses the
  // key and render() shows the panel.
  payAnyway_ = new QPushButton(refusal_);
  said.button(payAnyway_, [](T t) { return t.payKeyPayAnyway(); });
  setButtonKind(payAnyway_, ButtonKind::text);
  setButtonColour(payAnyway_, &ColorScheme::onErrorContainer, &ColorScheme::onErrorContainer);
  QObject::connect(payAnyway_, &QPushButton::clicked, this, [this] { model_->payAnyway(); });
  refusalColumn->addWidget(payAnyway_, 0, Qt::AlignLeading);
  column->addWidget(refusal_);
  caution_ = new TintedPanel(cv::fillOf(&ColorScheme::primaryContainer), 12, host);
  caution_->setObjectName("payKeyCaution");
  auto* cautionColumn = new QVBoxLayout(caution_);
  cautionColumn->setContentsMargins(14, 12, 14, 12);
  cautionText_ = cv::textLabel(QString(), TextRole::bodyMedium, caution_, cv::inkOf(&ColorScheme::onPrimaryContainer));
  cautionColumn->addWidget(cautionText_);
  column->addWidget(caution_);

  // Amount, note, the From and How card.
  amount_ = new AmountField(formats_(), [this](std::optional<std::int64_t> sats) { model_->setAmount(sats); }, host);
  // An unknown balance is passed as none. Whether the balance is known is told to the field
  // separately, in render().
  amount_->setBalance(model_->balance() ? std::optional<BigInt>(*model_->balance()) : std::nullopt);
  said.add([this](T) { amount_->setFormats(formats_()); });
  column->addWidget(amount_);
  QLabel* noteLabel = formLabel(QString(), host);
  column->addWidget(noteLabel);
  note_ = new QLineEdit(host);
  note_->setObjectName("payKeyNote");
  said.add([this, noteLabel](T t) {
    noteLabel->setText(fromUtf8(t.payKeyNote()));
    note_->setAccessibleName(fromUtf8(t.payKeyNote()));
  });
  // The note goes one way, from the field to the model. render() doesn't write it back, so unlike
  // the key it needs no comparison to stop a loop.
  QObject::connect(note_, &QLineEdit::textChanged, this, [this](const QString& text) { model_->setNote(text.toStdString()); });
  column->addWidget(note_);
  QLabel* noteHelper = cv::textLabel(QString(), TextRole::bodySmall, host, cv::inkOf(&ColorScheme::onSurfaceVariant));
  said.label(noteHelper, [](T t) { return t.payKeyNoteHelper(); });
  column->addWidget(noteHelper);
  auto* card = new TintedPanel(cv::fillOf(&ColorScheme::surfaceContainerHigh), 12, host);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(14, 12, 14, 12);
  auto* fromRow = new QHBoxLayout();
  // The card's labels carry the surface's text colour: left to inherit one,
  // they came out white on this card in the light themes.
  auto* fromLabel = cv::textLabel(QString(), TextRole::labelLarge, card, cv::inkOf(&ColorScheme::onSurface));
  said.label(fromLabel, [](T t) { return t.moveFrom(); });
  fromLabel->setObjectName("payKeyFromLabel");
  // Unwrapped, the label keeps the width of its text, and the wallet's text beside it takes the
  // rest of the row and wraps there.
  fromLabel->setWordWrap(false);
  fromRow->addWidget(fromLabel, 0, Qt::AlignTop);
  from_ = new QLabel(card);
  from_->setWordWrap(true);
  // Trailing rather than right, so that the text sits at the far end of the row in right-to-left
  // languages too.
  from_->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
  fromRow->addWidget(from_, 1);
  rows->addLayout(fromRow);
  auto* howRow = new QHBoxLayout();
  auto* howLabel = cv::textLabel(QString(), TextRole::labelLarge, card, cv::inkOf(&ColorScheme::onSurface));
  said.label(howLabel, [](T t) { return t.moveHow(); });
  howLabel->setObjectName("payKeyHowLabel");
  howLabel->setWordWrap(false);
  howRow->addWidget(howLabel, 0, Qt::AlignTop);
  QLabel* how = cv::textLabel(QString(), TextRole::bodySmall, card);
  said.label(how, [](T t) { return t.payKeyHow(); });
  howRow->addWidget(how, 1);
  auto* viruDuz = cv::textLabel(QString(), TextRole::labelMedium, card, cv::inkOf(&ColorScheme::primary));
  said.label(viruDuz, [](T t) { return t.payKeyViruDuz(); });
  viruDuz->setWordWrap(false);
  howRow->addWidget(viruDuz, 0, Qt::AlignTop);
  rows->addLayout(howRow);
  column->addWidget(card);

  error_ = new PayErrorBox(host);
  column->addWidget(error_);
  status_ = new TintedPanel(cv::fillOf(&ColorScheme::surfaceContainerHigh), 12, host);
  status_->setObjectName("payKeyStatus");
  auto* statusRow = new QHBoxLayout(status_);
  statusRow->setContentsMargins(14, 12, 14, 12);
  statusIcon_ = new QLabel(status_);
  statusIcon_->setFixedSize(24, 24);
  statusRow->addWidget(statusIcon_, 0, Qt::AlignTop);
  auto* statusTexts = new QVBoxLayout();
  statusText_ = cv::textLabel(QString(), TextRole::bodyMedium, status_);
  statusTexts->addWidget(statusText_);
  statusTx_ = new QLabel(status_);
  statusTx_->setFont(fixedWidthFont());
  statusTexts->addWidget(statusTx_);
  statusRow->addLayout(statusTexts, 1);
  column->addWidget(status_);
  pay_ = new QPushButton(host);
  pay_->setObjectName("payKeyPay");
  pay_->setMinimumHeight(44);
  // One button has two jobs. Once the model is done it leaves the page, otherwise it starts the
  // payment; render() changes its text and look to match, so the two must keep testing the same
  // done().
  QObject::connect(pay_, &QPushButton::clicked, this, [this] {
    if (model_->done()) {
      if (back_) back_();
      return;
    }
    (void)model_->pay();
  });
  column->addWidget(pay_);
  column->addStretch(1);
  // Puts in the key the page was opened with. The change handler is already connected, but it
  // finds the text equal to the model's and leaves the model alone.
  key_->setPlainText(fromUtf8(model_->keyText()));
  listener_ = model_->addListener([this] { render(); });
  // The caution, the status and the pay button's text come from the model through render() and
  // aren't registered as fixed texts, so a change of language has to run render() as well.
  said.follow(this, [this] { render(); });
  // Sets the visibility of the card, the form and the panels before the first show; until then
  // they would all stand in the column together.
  render();
}

// The listener holds a plain pointer to this view. It is taken off in the destructor's body, where
// model_ still exists, as members are destroyed after it.
PayPaymentKeyView::~PayPaymentKeyView() { model_->removeListener(listener_); }

void PayPaymentKeyView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it becomes visible again, for example when a page over it
  // closes. The flag keeps open() to the first one.
  if (started_) return;
  started_ = true;
  (void)model_->open();
}

// Writes the model's present state into the widgets in full, with no record of what changed, so it
// can run at any time and as often as needed: at the end of the constructor, at each call from the
// model and after a change of language.
void PayPaymentKeyView::render() {
  const bool done = model_->done();
  const bool card = model_->showsKeyCard();
  keyCard_->setVisible(card);
  keyForm_->setVisible(!card);
  // Compared first because setPlainText puts the cursor back at the start and clears the undo
  // history. Without the test, typing in the middle of the key would be disturbed whenever the
  // model calls.
  if (key_->toPlainText().toStdString() != model_->keyText()) key_->setPlainText(fromUtf8(model_->keyText()));
  if (card) {
    std::optional<app::ParsedPaymentKey> key = keyOfText(model_->keyText());
    // A text that doesn't read as a payment key leaves the line empty instead of showing a key
    // that isn't there.
    setOutsideText(*shortKey_, fromUtf8(key ? shortKey(key->key) : std::string()));
    std::optional<std::string> band = model_->band();
    band_->setVisible(band.has_value());
    if (band) {
      // Uses the model's text for the band and falls back on the band's own value: "mainnet"
      // without a text shows as MAINNET.
      band_->setText(fromUtf8(model_->bandText().value_or(*band)).toUpper());
      // Compared on the band's value, not on the text shown, so the colour doesn't depend on the
      // language. Mainnet gets a fixed green, other bands the theme's primary colour.
      const bool main = *band == "mainnet";
      setThemedStyleSheet(band_, QString("background:%1;border-radius:4px;padding:1px 6px;"),
                          {main ? ThemeColour::fixed(QColor(46, 125, 50)) : ThemeColour(&ColorScheme::primary)});
    }
  }
  change_->setVisible(model_->offersChange());
  // Read-only rather than disabled once done, so the key can still be selected and copied.
  key_->setReadOnly(done);
  paste_->setEnabled(!done);
  scan_->setEnabled(!done);
  keyError_->setVisible(model_->keyError().has_value());
  setPlainText(*keyError_, fromUtf8(model_->keyError().value_or("")));
  refusal_->setVisible(model_->refused());
  payAnyway_->setEnabled(!done);
  caution_->setVisible(model_->cautioned());
  setPlainText(*cautionText_, fromUtf8(model_->cautionText()));
  amount_->setEnabled(!done);
  // None is passed on when nothing is on the way, which takes back an amount set by an earlier
  // call.
  amount_->setOnTheWay(model_->onTheWay() ? std::optional<BigInt>(*model_->onTheWay()) : std::nullopt);
  amount_->setBalanceKnown(model_->balanceKnown());
  note_->setEnabled(!done);
  // A sentence whose wallet name the model isolated.
  setSentenceText(*from_, fromUtf8(model_->fromText()));
  error_->setMessage(model_->errorText());
  const std::optional<std::string> status = model_->statusText();
  // Without a status the panel is hidden and its labels keep their old text. They are written
  // again before the panel is next painted, in the same pass that shows it.
  status_->setVisible(status.has_value());
  if (status) {
    setPlainText(*statusText_, fromUtf8(*status));
    // The tick stands for delivered alone; a status of another kind shows the sync mark.
    const bool delivered = model_->status() == KeySendStatus::delivered;
    IconProvider::setPixmap(statusIcon_, delivered ? "check-circle" : "sync", 24, &ColorScheme::primary);
    const std::optional<std::string> tx = model_->txLine();
    statusTx_->setVisible(tx.has_value());
    setOutsideText(*statusTx_, fromUtf8(tx.value_or("")));
  }
  pay_->setText(fromUtf8(model_->payButtonText()));
  setButtonKind(pay_, done ? ButtonKind::outlined : ButtonKind::filled);
  // Enabled when done whatever payEnabled() says, because by then the button leads back. Without
  // that test the user could be left with a dead button on a finished payment.
  pay_->setEnabled(done || model_->payEnabled());
}

// --- QR scanner --------------------------------------------------------------

QrScannerView::QrScannerView(std::unique_ptr<QrScannerModel> model, std::function<l10n::Formats()> formats,
                             std::function<void()> back, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("qrScanner");
  // The model writes in the language in use: on a change the fixed texts
  // are read from it again, the camera going on.
  const PayFixedTexts said(formats_);
  using T = const l10n::AppLocalizations&;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new PayPageBar(formats_(), fromUtf8(model_->title()), std::move(back), this);
  // The title comes from the model, so the bar is written again from it together with the new
  // formats when the language changes.
  said.add([this, bar](T) { bar->write(formats_(), fromUtf8(model_->title())); });
  bar->watchBackKeys(this);
  outer->addWidget(bar);
  picture_ = new cv::ScanPicture(this);
  picture_->setObjectName("qrScannerPicture");
  auto* overlay = new QVBoxLayout(picture_);
  // The stretch that follows pushes the texts to the bottom of the picture, and the larger lower
  // margin keeps them 80 pixels off its edge.
  overlay->setContentsMargins(24, 24, 24, 80);
  overlay->addStretch(1);
  noCamera_ = new QLabel(picture_);
  noCamera_->setObjectName("qrScannerNoCamera");
  noCamera_->setWordWrap(true);
  noCamera_->setAlignment(Qt::AlignCenter);
  said.label(noCamera_, [this](T) { return model_->noCameraText(); });
  // White in every theme, because the picture under the text is painted dark whatever the theme
  // is. The other texts laid over the picture have fixed light colours for the same reason.
  setTextLook(noCamera_, TextRole::bodyLarge, std::nullopt, [](const Theme&) { return QColor(Qt::white); });
  overlay->addWidget(noCamera_);
  file_ = new QPushButton(picture_);
  said.button(file_, [this](T) { return model_->fromFileText(); });
  file_->setObjectName("qrScannerFromFile");
  setButtonKind(file_, ButtonKind::filled);
  tintFileIcon();
  QObject::connect(file_, &QPushButton::clicked, this, [this] { (void)model_->fromFile(); });
  overlay->addWidget(file_, 0, Qt::AlignHCenter);
  auto* paste = new QLabel(picture_);
  said.label(paste, [this](T) { return model_->pasteHint(); });
  paste->setAlignment(Qt::AlignCenter);
  setTextLook(paste, TextRole::bodyMedium, std::nullopt, [](const Theme&) { return QColor(220, 220, 220); });
  overlay->addWidget(paste);
  message_ = new QLabel(picture_);
  message_->setObjectName("qrScannerMessage");
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  setTextLook(message_, TextRole::bodyMedium, 700, [](const Theme&) { return QColor(255, 180, 171); });
  overlay->addWidget(message_);
  auto* instruction = new QLabel(picture_);
  instruction->setAlignment(Qt::AlignCenter);
  said.label(instruction, [this](T) { return model_->instruction(); });
  setTextLook(instruction, TextRole::titleMedium, std::nullopt, [](const Theme&) { return QColor(Qt::white); });
  overlay->addWidget(instruction);
  outer->addWidget(picture_, 1);
  // A shortcut works for its whole window by default, so paste is heard wherever the focus stands
  // on this page, although none of its widgets takes text.
  auto* shortcut = new QShortcut(QKeySequence::Paste, this);
  QObject::connect(shortcut, &QShortcut::activated, this, [this] { (void)model_->paste(); });
  listener_ = model_->addListener([this] { render(); });
  said.follow(this, [this] { render(); });
  render();
}

// The icon sits on the button's filled colour: drawn in the button's own
// text colour, as the provider's usual tint (the surface's muted text) is
// lost on the light themes' fill.
void QrScannerView::tintFileIcon() {
  file_->setIcon(IconProvider::icon("qr-code", &ColorScheme::onPrimary));
}

void QrScannerView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Draws the icon again in the new theme's colour. The null test covers a palette change that
  // reaches the view before the constructor has made the button.
  if (event->type() == QEvent::PaletteChange && file_ != nullptr) tintFileIcon();
}

QrScannerView::~QrScannerView() {
  // Taken off before release(), so a call the model makes while it lets go can't reach render() on
  // a view that is being destroyed.
  model_->removeListener(listener_);
  model_->release();
}

void QrScannerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Opens the model once for the life of the view; showing the page again later doesn't open it a
  // second time.
  if (started_) return;
  started_ = true;
  (void)model_->open();
}

void QrScannerView::render() {
  // Just the visibility is set here. The words for a missing camera are a fixed text, registered
  // in the constructor, while the message about an image below changes with the model and is
  // written at each pass.
  noCamera_->setVisible(!model_->hasCamera());
  message_->setVisible(model_->imageMessage().has_value());
  setPlainText(*message_, fromUtf8(model_->imageMessage().value_or("")));
}

// --- Sign-in consent ---------------------------------------------------------

AuthConsentView::AuthConsentView(std::unique_ptr<AuthConsentModel> model, std::function<l10n::Formats()> formats,
                                 std::function<void(bool)> close, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("authConsent");
  // The model writes in the language in use: on a change the fixed texts
  // are read from it again; the code typed stays, the site's name and
  // domain stay as they came.
  const PayFixedTexts said(formats_);
  using T = const l10n::AppLocalizations&;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Holds three pages, added in the order consent, busy, success. render() selects them by the
  // numbers 0, 1 and 2, so a page added or moved here has to be matched there.
  stack_ = new QStackedWidget(this);
  outer->addWidget(stack_);
  const app::AuthChallenge& challenge = model_->challenge();

  // Consent.
  auto* consent = new QWidget(stack_);
  auto* column = new QVBoxLayout(consent);
  column->setContentsMargins(20, 0, 20, 20);
  column->setSpacing(12);
  column->addWidget(new cv::GrabBar(consent));
  auto* header = new QHBoxLayout();
  QLabel* title = cv::textLabel(QString(), TextRole::titleLarge, consent, nullptr, 700);
  said.label(title, [this](T) { return model_->title(); });
  header->addWidget(title, 1);
  auto* closeButton = cv::fieldButton("close", QString(), consent);
  said.add([closeButton](T t) {
    closeButton->setToolTip(fromUtf8(t.commonClose()));
    closeButton->setAccessibleName(fromUtf8(t.commonClose()));
  });
  closeButton->setObjectName("authConsentClose");
  // Reports false, a sheet closed without signing in; the button on the success page reports true.
  QObject::connect(closeButton, &QToolButton::clicked, this, [close] { close(false); });
  header->addWidget(closeButton);
  column->addLayout(header);
  auto* site = new TintedPanel(cv::fillOf(&ColorScheme::surfaceContainerHigh), 12, consent);
  auto* siteRow = new QHBoxLayout(site);
  siteRow->setContentsMargins(14, 12, 14, 12);
  auto* globe = new QLabel(site);
  IconProvider::setPixmap(globe, "globe-search", 28, &ColorScheme::primary);
  siteRow->addWidget(globe);
  auto* siteTexts = new QVBoxLayout();
  auto* name = new QLabel(site);
  // The name is the site's own claim from the challenge, so it is written as outside text, here
  // and on the two other pages.
  setOutsideText(*name, fromUtf8(challenge.name()));
  setTextLook(name, TextRole::titleMedium, 700);
  siteTexts->addWidget(name);
  auto* domain = new QLabel(site);
  setOutsideText(*domain, fromUtf8(challenge.domain()));
  setTextLook(domain, TextRole::bodySmall, std::nullopt, cv::inkOf(&ColorScheme::onSurfaceVariant));
  siteTexts->addWidget(domain);
  siteRow->addLayout(siteTexts, 1);
  column->addWidget(site);
  auto* wants = cv::textLabel(QString(), TextRole::bodyMedium, consent);
  said.label(wants, [this](T) { return model_->wants(); });
  wants->setAlignment(Qt::AlignCenter);
  column->addWidget(wants);
  // Decided once, when the view is built. If the model has no such line later, the writer puts an
  // empty text in the label.
  if (model_->placeLine()) {
    auto* line = new QLabel(consent);
    line->setWordWrap(true);
    said.add([this, line](T) { setOutsideText(*line, fromUtf8(model_->placeLine().value_or(""))); });
    setTextLook(line, TextRole::bodySmall, std::nullopt, cv::inkOf(&ColorScheme::onSurfaceVariant));
    column->addWidget(line);
  }
  // The field is made just for a challenge that asks for a code. Otherwise code_ stays null, which
  // is why showEvent() and render() test it before use.
  if (model_->needsCode()) {
    auto* box = new QFrame(consent);
    box->setObjectName("authConsentCodeBox");
    // The rule names the box by its object name. A rule without a selector would pass the border
    // on to the heading, the field and the warning inside.
    setThemedStyleSheet(box, QString("#authConsentCodeBox{border:1px solid %1;border-radius:12px;}"),
                        {&ColorScheme::primary});
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(14, 12, 14, 12);
    QLabel* heading = cv::textLabel(QString(), TextRole::titleSmall, box);
    boxColumn->addWidget(heading);
    code_ = new QLineEdit(box);
    code_->setObjectName("sign-in-code");
    said.add([this, heading](T) {
      setPlainText(*heading, fromUtf8(model_->codeHeading()));
      code_->setAccessibleName(fromUtf8(model_->codeHeading()));
    });
    code_->setAlignment(Qt::AlignCenter);
    // Takes up to six digits: "123456" goes in, a seventh digit or a letter is refused. An empty
    // field matches as well, so the user can clear it.
    code_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), code_));
    QFont big = fixedWidthFont(28);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    code_->setFont(big);
    // Keeps the digits running left to right in right-to-left languages, as a code is read in that
    // order.
    code_->setLayoutDirection(Qt::LeftToRight);
    // textEdited comes from the user's typing and not from setText, so writing the model's code
    // back, here or in render(), doesn't call this handler again.
    QObject::connect(code_, &QLineEdit::textEdited, this, [this](const QString& text) {
      // The model decides whether the field gives up the focus, by the answer of editCode().
      if (model_->editCode(text.toStdString())) code_->clearFocus();
      // The model's version of the code wins: where it kept something other than what was typed,
      // the field is corrected to match.
      if (code_->text().toStdString() != model_->code()) code_->setText(fromUtf8(model_->code()));
    });
    // Enter is passed on when the validator accepts the text, and it accepts a short one too. With
    // "12" in the field the model still gets submit() and has to judge the length itself.
    QObject::connect(code_, &QLineEdit::returnPressed, this, [this] { (void)model_->submit(); });
    boxColumn->addWidget(code_);
    QLabel* warning = cv::textLabel(QString(), TextRole::bodySmall, box, cv::inkOf(&ColorScheme::onSurfaceVariant));
    said.label(warning, [this](T) { return model_->codeWarning(); });
    boxColumn->addWidget(warning);
    column->addWidget(box);
  }
  auto* keyBox = new TintedPanel(cv::fillOf(&ColorScheme::surfaceContainerHigh), 12, consent);
  auto* keyRow = new QHBoxLayout(keyBox);
  keyRow->setContentsMargins(14, 12, 14, 12);
  auto* keyIcon = new QLabel(keyBox);
  IconProvider::setPixmap(keyIcon, "key", 22, &ColorScheme::onSurfaceVariant);
  keyRow->addWidget(keyIcon, 0, Qt::AlignTop);
  auto* keyTexts = new QVBoxLayout();
  QLabel* siteKeyText = cv::textLabel(QString(), TextRole::bodySmall, keyBox);
  said.label(siteKeyText, [this](T) { return model_->siteKeyText(); });
  keyTexts->addWidget(siteKeyText);
  siteKey_ = new QLabel(keyBox);
  siteKey_->setFont(fixedWidthFont(12));
  keyTexts->addWidget(siteKey_);
  keyRow->addLayout(keyTexts, 1);
  column->addWidget(keyBox);
  error_ = cv::textLabel(QString(), TextRole::bodyMedium, consent, cv::inkOf(&ColorScheme::error));
  error_->setObjectName("authConsentError");
  column->addWidget(error_);
  approve_ = new QPushButton(consent);
  said.button(approve_, [this](T) { return model_->approveText(); });
  approve_->setObjectName("authConsentApprove");
  approve_->setMinimumHeight(44);
  setButtonKind(approve_, ButtonKind::filled);
  QObject::connect(approve_, &QPushButton::clicked, this, [this] { (void)model_->authenticate(); });
  column->addWidget(approve_);
  column->addStretch(1);
  stack_->addWidget(consent);

  // Busy.
  auto* busy = new QWidget(stack_);
  auto* busyColumn = new QVBoxLayout(busy);
  busyColumn->addStretch(1);
  busyColumn->addWidget(new ProgressCircle(32, 3, busy), 0, Qt::AlignHCenter);
  auto* busyText = cv::textLabel(QString(), TextRole::titleMedium, busy);
  said.label(busyText, [this](T) { return model_->busyText(); });
  busyText->setAlignment(Qt::AlignCenter);
  busyColumn->addWidget(busyText);
  auto* busySite = new QLabel(busy);
  busySite->setAlignment(Qt::AlignCenter);
  setOutsideText(*busySite, fromUtf8(challenge.name()));
  busyColumn->addWidget(busySite);
  busyColumn->addStretch(1);
  stack_->addWidget(busy);

  // Success.
  auto* done = new QWidget(stack_);
  auto* doneColumn = new QVBoxLayout(done);
  doneColumn->setContentsMargins(20, 20, 20, 20);
  doneColumn->addStretch(1);
  auto* check = new QLabel(done);
  // The green tick is a fixed colour and so is its pale disc below. Neither follows the theme, so
  // they keep their contrast against each other.
  IconProvider::setPixmap(check, "check-circle", 56, ThemeColour::fixed(QColor(46, 125, 50)));
  check->setAlignment(Qt::AlignCenter);
  // With the radius of 44 set below, the square of 88 becomes a circle, and the icon of 56 has 16
  // pixels around it.
  check->setFixedSize(88, 88);
  check->setStyleSheet("background:#e3f4e4;border-radius:44px;");
  doneColumn->addWidget(check, 0, Qt::AlignHCenter);
  auto* doneTitle = cv::textLabel(QString(), TextRole::titleLarge, done, nullptr, 700);
  said.label(doneTitle, [this](T) { return model_->doneTitle(); });
  doneTitle->setAlignment(Qt::AlignCenter);
  doneColumn->addWidget(doneTitle);
  auto* doneSite = new QLabel(done);
  doneSite->setAlignment(Qt::AlignCenter);
  setOutsideText(*doneSite, fromUtf8(challenge.name()));
  doneColumn->addWidget(doneSite);
  doneColumn->addStretch(1);
  auto* doneButton = new QPushButton(done);
  said.button(doneButton, [this](T) { return model_->doneButton(); });
  doneButton->setObjectName("authConsentDone");
  doneButton->setMinimumHeight(44);
  setButtonKind(doneButton, ButtonKind::filled);
  QObject::connect(doneButton, &QPushButton::clicked, this, [close] { close(true); });
  doneColumn->addWidget(doneButton);
  stack_->addWidget(done);

  listener_ = model_->addListener([this] { render(); });
  said.follow(this, [this] { render(); });
  render();
}

AuthConsentView::~AuthConsentView() { model_->removeListener(listener_); }

void AuthConsentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  if (code_) {
    code_->setFocus();
    // Again once the showing is done: the sheet around the view moves focus
    // to its first control when it shows, after this.
    QPointer<QLineEdit> field(code_);
    QTimer::singleShot(0, code_, [field] {
      // The call is tied to the field, so it is dropped when the field is destroyed first. The
      // visibility test covers a view that was hidden, or moved on to another page, before the
      // timer ran.
      if (field && field->isVisible()) field->setFocus(Qt::OtherFocusReason);
    });
  }
  (void)model_->open();
}

void AuthConsentView::render() {
  switch (model_->state()) {
    case AuthConsentState::consent:
    // An error keeps the consent page up, with its message above the approve button and the typed
    // code still in the field, so the user can try again from there.
    case AuthConsentState::error:
      stack_->setCurrentIndex(0);
      break;
    case AuthConsentState::processing:
      stack_->setCurrentIndex(1);
      break;
    case AuthConsentState::success:
      stack_->setCurrentIndex(2);
      break;
  }
  // Written when it differs and not otherwise, because setText moves the cursor to the end and
  // would disturb typing in the middle of the code.
  if (code_ && code_->text().toStdString() != model_->code()) code_->setText(fromUtf8(model_->code()));
  setOutsideText(*siteKey_, fromUtf8(model_->siteKeyLine()));
  // The label is hidden while there is no error, so the layout keeps no gap for it, and its text
  // is emptied in the same pass so an old message can't come back.
  error_->setVisible(model_->errorText().has_value());
  setPlainText(*error_, fromUtf8(model_->errorText().value_or("")));
  approve_->setEnabled(model_->approveEnabled());
}

}  // namespace qm::ui
