/*
 * Builds the page for paying one contact and keeps its widgets in step with a SendPaymentModel
 * that the view owns. The constructor lays out the widgets once; afterwards control runs in a
 * circle: clicks and note edits call the model, the model notifies its listener, and render()
 * copies the model's state back into the widgets. A change of language takes a second path,
 * through the PayFixedTexts registrations, and ends in render() too. The model's open() waits for
 * the first show, and the destructor unregisters the listener before the model is destroyed.
 */
#include "app/ui/pay/send_payment_view.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/pay/pay_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace send_payment_view_detail {

// The status card's colours by tone: blue, orange, green, red, teal.
QColor toneColour(StatusTone tone) {
  // The values are 0xAARRGGBB with a full alpha byte, so each colour is opaque; render() thins a
  // copy for the card's fill. A tone outside the cases gives a default QColor, which Qt counts as
  // invalid.
  switch (tone) {
    case StatusTone::progress: return QColor::fromRgba(0xFF1E88E5);
    case StatusTone::working: return QColor::fromRgba(0xFFF57C00);
    case StatusTone::success: return QColor::fromRgba(0xFF43A047);
    case StatusTone::failure: return QColor::fromRgba(0xFFE53935);
    case StatusTone::mailbox: return QColor::fromRgba(0xFF00897B);
  }
  return {};
}

// Sets the height of the note box: with a line spacing of 17 pixels it becomes 17 * 3 + 16 = 67
// pixels high.
constexpr int kNoteLines = 3;
constexpr int kSendPaymentWidth = 560;

}  // namespace send_payment_view_detail

using namespace send_payment_view_detail;

SendPaymentView::SendPaymentView(std::unique_ptr<SendPaymentModel> model, std::function<l10n::Formats()> formats,
                                 AmountField* amount, std::function<void()> back, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), amount_(amount) {
  setObjectName("sendPayment");
  // The fixed texts follow a change of language; the route chosen and the
  // note stay, the amount is written again in the new language's digits.
  const PayFixedTexts said(formats_);
  using T = const l10n::AppLocalizations&;
  const auto theme = themeOf(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  bar_ = new PayPageBar(formats_(), QString(), std::move(back), this);
  bar_->watchBackKeys(this);
  outer->addWidget(bar_);
  auto* scroller = new QScrollArea();
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  auto* form = new QWidget();
  auto* centre = new QHBoxLayout(form);
  centre->setContentsMargins(16, 16, 16, 16);
  auto* inner = new QWidget(form);
  inner->setMaximumWidth(kSendPaymentWidth);
  centre->addWidget(inner);
  auto* layout = new QVBoxLayout(inner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);

  // The payee card.
  auto* payee = new QFrame(inner);
  payee->setObjectName("payeeCard");
  markCard(payee);
  auto* payeeLine = new QHBoxLayout(payee);
  payeeLine->setContentsMargins(14, 12, 14, 12);
  payeeLine->setSpacing(12);
  auto* letter = new QLabel(payee);
  letter->setFixedSize(44, 44);
  letter->setAlignment(Qt::AlignCenter);
  setPlainText(*letter, withoutBidiControls(fromUtf8(model_->initial())));
  // The radius of 22 is half the fixed side of 44, which turns the square label into a circle;
  // change the two together.
  setThemedStyleSheet(letter, QStringLiteral("border-radius: 22px; background: %1; color: %2; font-weight: 600;"),
                      {&ColorScheme::primaryContainer, &ColorScheme::onPrimaryContainer});
  payeeLine->addWidget(letter, 0, Qt::AlignVCenter);
  auto* names = new QVBoxLayout();
  names->setSpacing(2);
  auto* name = new QLabel(payee);
  name->setObjectName("payeeName");
  setOutsideText(*name, fromUtf8(model_->contact().name));
  setTextRole(name, TextRole::titleMedium);
  names->addWidget(name);
  auto* peer = new ElidedLabel(payee);
  peer->setObjectName("payeePeerId");
  peer->setText(withoutBidiControls(fromUtf8(model_->contact().peerId)));
  // An identifier reads left to right in any language, so a right-to-left layout must not turn it.
  peer->setLayoutDirection(Qt::LeftToRight);
  peer->setFont(fixedWidthFont(12));
  names->addWidget(peer);
  payeeLine->addLayout(names, 1);
  layout->addWidget(payee);

  // The route choice: two checkable buttons that touch.
  route_ = new QWidget(inner);
  route_->setObjectName("routeChoice");
  auto* routeColumn = new QVBoxLayout(route_);
  routeColumn->setContentsMargins(0, 0, 0, 0);
  routeColumn->setSpacing(6);
  QLabel* routeTitle = formLabel(QString(), route_);
  said.label(routeTitle, [](T t) { return t.sendRouteTitle(); });
  routeColumn->addWidget(routeTitle);
  auto* pair = new QHBoxLayout();
  pair->setSpacing(0);
  direct_ = new QPushButton(IconProvider::icon("bolt"), QString(), route_);
  direct_->setObjectName("routeDirect");
  said.button(direct_, [](T t) { return t.sendRouteQuillmoor(); });
  viruDuz_ = new QPushButton(IconProvider::icon("key"), QString(), route_);
  viruDuz_->setObjectName("routeViruDuz");
  said.button(viruDuz_, [](T t) { return t.sendRouteViruDuz(); });
  auto* group = new QButtonGroup(route_);
  // Checking one button unchecks the other, and a click on the checked one cannot clear it.
  // render() relies on this: it only checks the chosen button and never unchecks its partner.
  group->setExclusive(true);
  for (QPushButton* button : {direct_, viruDuz_}) {
    button->setCheckable(true);
    markChip(button);
    group->addButton(button);
    pair->addWidget(button, 1);
  }
  setButtonJoin(direct_, ButtonJoin::start);
  setButtonJoin(viruDuz_, ButtonJoin::end);
  direct_->setChecked(true);
  // clicked is not emitted by setChecked(), so the check mark that render() sets does not come
  // back here as a new choice.
  QObject::connect(direct_, &QPushButton::clicked, this, [this] { model_->chooseViruDuz(false); });
  QObject::connect(viruDuz_, &QPushButton::clicked, this, [this] { model_->chooseViruDuz(true); });
  routeColumn->addLayout(pair);
  routeHint_ = new QLabel(route_);
  routeHint_->setObjectName("routeHint");
  routeHint_->setWordWrap(true);
  setTextLook(routeHint_, TextRole::bodySmall, std::nullopt,
              [](const Theme& th) { return qcolor(th.colors.onSurfaceVariant); });
  routeColumn->addWidget(routeHint_);
  layout->addWidget(route_);

  said.add([this](T) { amount_->setFormats(formats_()); });
  // The layout makes the field a child of the form, which takes over its ownership. Child widgets
  // are deleted by the QWidget base after the members, so the field outlives model_, which may ask
  // it whether the amount is valid.
  layout->addWidget(amount_);

  QLabel* noteLabel = formLabel(QString(), inner);
  layout->addWidget(noteLabel);
  note_ = new QPlainTextEdit(inner);
  note_->setObjectName("sendNote");
  said.field(noteLabel, note_, [](T t) { return t.sendDescription(); });
  // Without this, Tab would type a tab character and the keyboard could not move on from the note
  // to the send button.
  note_->setTabChangesFocus(true);
  note_->setFixedHeight(note_->fontMetrics().lineSpacing() * kNoteLines + 16);
  // The note flows one way, from the field to the model. render() does not write it back, so the
  // cursor stays put while typing.
  QObject::connect(note_, &QPlainTextEdit::textChanged, this,
                   [this] { model_->setNote(note_->toPlainText().toStdString()); });
  layout->addWidget(note_);

  error_ = new PayErrorBox(inner);
  layout->addWidget(error_);

  status_ = new QFrame(inner);
  status_->setObjectName("sendStatusCard");
  auto* statusColumn = new QVBoxLayout(status_);
  statusColumn->setContentsMargins(14, 10, 14, 10);
  statusColumn->setSpacing(6);
  auto* statusLine = new QHBoxLayout();
  statusLine->setSpacing(10);
  statusIcon_ = new QLabel(status_);
  statusIcon_->setFixedSize(22, 22);
  statusLine->addWidget(statusIcon_, 0, Qt::AlignVCenter);
  statusText_ = new QLabel(status_);
  statusText_->setObjectName("sendStatusText");
  statusText_->setWordWrap(true);
  setTextRole(statusText_, TextRole::bodyMedium);
  statusLine->addWidget(statusText_, 1);
  statusColumn->addLayout(statusLine);
  statusProgress_ = new QProgressBar(status_);
  // An equal minimum and maximum of 0 puts the bar into Qt's busy mode, which shows activity
  // without a percentage.
  statusProgress_->setRange(0, 0);
  statusProgress_->setTextVisible(false);
  statusProgress_->setFixedHeight(3);
  statusColumn->addWidget(statusProgress_);
  statusTx_ = new QLabel(status_);
  statusTx_->setObjectName("sendStatusTx");
  statusTx_->setFont(fixedWidthFont(12));
  statusTx_->setLayoutDirection(Qt::LeftToRight);
  statusTx_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  statusColumn->addWidget(statusTx_);
  layout->addWidget(status_);

  send_ = new QPushButton(inner);
  send_->setObjectName("sendButton");
  setButtonKind(send_, ButtonKind::filled);
  send_->setMinimumHeight(44);
  // The handler does not wait for the result; progress and failure reach the page through the
  // model's listener and render().
  QObject::connect(send_, &QPushButton::clicked, this, [this] { unawaited(model_->send()); });
  layout->addWidget(send_);
  // The spinner is a child of the button and sits in no layout, so render() has to position it by
  // hand.
  spinner_ = new ProgressCircle(20, 2, send_);
  spinner_->hide();
  layout->addStretch(1);
  centre->setAlignment(inner, Qt::AlignHCenter | Qt::AlignTop);
  scroller->setWidget(form);
  outer->addWidget(scroller, 1);
  followPayPageBar(said, formats_, bar_, this, [](T t) { return t.sendTitle(); });

  // Done once the form is in the scroller, because setTabOrder() needs both widgets in the same
  // window and the amount field came from the caller. Its inner line edit is named, since that is
  // what takes the typing.
  setTabOrder(direct_, viruDuz_);
  setTabOrder(viruDuz_, amount_->lineEdit());
  setTabOrder(amount_->lineEdit(), note_);
  setTabOrder(note_, send_);

  // Registered last, since render() dereferences nearly every widget pointer set above. The
  // returned number is kept for the destructor, and the direct call gives the page its first state
  // without waiting for a notice.
  listener_ = model_->addListener([this] { render(); });
  said.follow(this, [this] { render(); });
  render();
}

// The listener captures this, so it must go while the view still exists. The destructor body runs
// before the members are destroyed, so model_ is still valid here.
SendPaymentView::~SendPaymentView() { model_->removeListener(listener_); }

// Qt sends a show event each time the page reappears, but the model is opened only on the first.
// The flag is set before open() is called, so a show arriving during that call does not open it
// twice.
void SendPaymentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  unawaited(model_->open());
}

void SendPaymentView::render() {
  SendPaymentModel& m = *model_;
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations t(formats.words());
  route_->setVisible(m.showsRouteChoice());
  // A locked route disables both buttons; the second also needs viruDuzAvailable(). Unlocked but
  // unavailable, for example, leaves direct_ usable and the other greyed out.
  direct_->setEnabled(!m.routeLocked());
  viruDuz_->setEnabled(!m.routeLocked() && m.viruDuzAvailable());
  (m.viruDuzChosen() ? viruDuz_ : direct_)->setChecked(true);
  setPlainText(*routeHint_, fromUtf8(m.routeHint()));
  amount_->setBalance(m.balance());
  amount_->setOnTheWay(m.onTheWay());
  amount_->setBalanceKnown(m.balanceKnown());
  error_->setMessage(m.errorText());
  status_->setVisible(m.status().has_value());
  // Without a status the card is merely hidden and keeps its old contents; they are rewritten
  // before a later status shows.
  if (m.status()) {
    const StatusLook look = statusLook(formats.words(), *m.status());
    const QColor colour = toneColour(look.tone);
    // A copy is thinned to 12% opacity for the background, while colour stays opaque for the
    // border and icon. Both are written as HexArgb because the plain colour name would drop the
    // alpha.
    QColor fill = colour;
    fill.setAlphaF(0.12);
    // The selector must match the object name set in the constructor. It is tied to that name
    // because QLabel derives from QFrame, so a bare QFrame rule would also draw borders round the
    // labels inside the card.
    status_->setStyleSheet(QStringLiteral("QFrame#sendStatusCard { background: %1; border: 1px solid %2; "
                                          "border-radius: 12px; }")
                               .arg(fill.name(QColor::HexArgb), colour.name(QColor::HexArgb)));
    IconProvider::setPixmap(statusIcon_, look.icon, 22, ThemeColour::fixed(colour));
    setPlainText(*statusText_, fromUtf8(look.text));
    statusProgress_->setVisible(look.running);
    const std::optional<std::string> tx = m.transactionLine();
    setPlainText(*statusTx_, fromUtf8(tx.value_or("")));
    statusTx_->setVisible(tx.has_value());
  }
  send_->setEnabled(m.canSend());
  // The words give way to the spinner while sending; the accessible name below keeps them for
  // screen readers.
  send_->setText(m.sending() ? QString() : fromUtf8(t.sendButton()));
  send_->setAccessibleName(fromUtf8(t.sendButton()));
  spinner_->setVisible(m.sending());
  if (m.sending()) {
    // Centres the spinner: in a button of 200 by 44, a spinner 20 pixels square goes to x = (200 -
    // 20) / 2 = 90 and y = (44 - 20) / 2 = 12.
    spinner_->move((send_->width() - spinner_->width()) / 2, (send_->height() - spinner_->height()) / 2);
    spinner_->raise();
  }
}

}  // namespace qm::ui
