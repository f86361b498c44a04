/*
 * Shows the user's payment key as a card with a heading, a stack of four pages, one for each state
 * of the model, and an error line. Clicks go to the model, the model notifies its listener, and
 * render() then writes the whole state into the widgets, so no click handler changes a widget
 * itself. Loading starts when the card is first shown. The file also supplies the sheet in which a
 * wallet is chosen, and a factory that joins ports, model and view.
 */
#include "app/ui/people/payment_key_card_view.h"

#include <QtCore/QEvent>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/services.h"
#include "app/ui/people/model/payment_key_card_ports.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/fitting_scroll_area.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace payment_key_card_view {

ThemeColour mutedOf() { return &DesktopTokens::mutedText; }

// The button has no text, so the tip serves as its accessible name as well. The card passes an
// empty tip and lets render() fill in both, so that they follow the language.
QToolButton* iconButton(const char* icon, const std::string& tip, const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(IconProvider::icon(icon));
  button->setIconSize(QSize(20, 20));
  button->setAutoRaise(true);
  button->setToolTip(fromUtf8(tip));
  button->setAccessibleName(fromUtf8(tip));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QLabel* mutedSmall(const QString& text, QWidget* parent) {
  QLabel* label = roleLabel(text, TextRole::bodySmall, parent, true);
  // The colour is given as a function of the theme, not as a fixed value, so it can be worked out
  // for whichever theme applies.
  setTextLook(label, TextRole::bodySmall, std::nullopt,
              [](const Theme& theme) { return qcolor(DesktopTokens::of(theme).mutedText); });
  return label;
}

}  // namespace payment_key_card_view

// Texts are left empty while the widgets are built, because render() at the end fills them in. The
// listener is added just before that, when the widgets render() touches exist.
PaymentKeyCardView::PaymentKeyCardView(std::unique_ptr<PaymentKeyCardModel> model,
                                       std::function<l10n::Formats()> formats, QWidget* parent)
    : QFrame(parent), model_(std::move(model)), formats_(std::move(formats)) {
  using namespace payment_key_card_view;
  setObjectName("paymentKeyCard");
  markCard(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);
  auto* head = new QHBoxLayout();
  auto* icon = new QLabel(this);
  IconProvider::setPixmap(icon, "wallet", 22, &ColorScheme::primary);
  head->addWidget(icon);
  title_ = roleLabel(QString(), TextRole::titleMedium, this);
  setTextLook(title_, TextRole::titleMedium, 600);
  head->addWidget(title_, 1);
  column->addLayout(head);

  body_ = new QStackedWidget(this);
  // The four pages start without a parent. The stack takes ownership when they are added to it
  // further down.
  loading_ = new QWidget();
  auto* loadingRow = new QHBoxLayout(loading_);
  loadingRow->addWidget(new ProgressCircle(24, 3, loading_), 0, Qt::AlignCenter);
  notStarted_ = mutedSmall(QString(), nullptr);

  notSetUp_ = new QWidget();
  auto* introColumn = new QVBoxLayout(notSetUp_);
  introColumn->setContentsMargins(0, 0, 0, 0);
  intro_ = roleLabel(QString(), TextRole::bodyMedium, notSetUp_, true);
  introColumn->addWidget(intro_);
  auto* setUpRow = new QHBoxLayout();
  setUpRow->addStretch(1);
  setUp_ = new QPushButton(IconProvider::icon("add-card"), QString(), notSetUp_);
  setUp_->setObjectName("paymentKeySetUp");
  setButtonKind(setUp_, ButtonKind::filled);
  // A layout on the button itself puts the spinner inside it, at the leading edge, which is the
  // right one in a right-to-left language.
  auto* spinnerLayout = new QHBoxLayout(setUp_);
  spinnerLayout->setContentsMargins(12, 0, 0, 0);
  setUpSpinner_ = new ProgressCircle(16, 2, setUp_);
  spinnerLayout->addWidget(setUpSpinner_, 0, Qt::AlignLeading | Qt::AlignVCenter);
  spinnerLayout->addStretch(1);
  setUpSpinner_->hide();
  // The click only starts the work. Progress and errors come back through the listener.
  QObject::connect(setUp_, &QPushButton::clicked, this, [this] { model_->setUp(); });
  setUpRow->addWidget(setUp_);
  introColumn->addLayout(setUpRow);

  setUpPage_ = new QWidget();
  auto* keyColumn = new QVBoxLayout(setUpPage_);
  keyColumn->setContentsMargins(0, 0, 0, 0);
  keyColumn->setSpacing(6);
  key_ = new QLabel(setUpPage_);
  key_->setObjectName("paymentKeyText");
  // Keeps the label from guessing at rich text, so the key is shown character by character.
  key_->setTextFormat(Qt::PlainText);
  key_->setWordWrap(true);
  // The key reads from left to right in any language. Qt mirrors AlignLeft in a right-to-left
  // widget, so the direction has to be set for the alignment to stay on the left.
  key_->setLayoutDirection(Qt::LeftToRight);
  key_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  key_->setFont(mono);
  key_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  keyColumn->addWidget(key_);
  auto* heldRow = new QHBoxLayout();
  heldBy_ = roleLabel(QString(), TextRole::bodySmall, setUpPage_, true);
  heldBy_->setObjectName("paymentKeyHeldBy");
  heldRow->addWidget(heldBy_, 1);
  copy_ = iconButton("copy", std::string(), "paymentKeyCopy", setUpPage_);
  QObject::connect(copy_, &QToolButton::clicked, this, [this] { model_->copy(); });
  share_ = iconButton("share", std::string(), "paymentKeyShare", setUpPage_);
  QObject::connect(share_, &QToolButton::clicked, this, [this] { model_->share(); });
  qr_ = iconButton("qr-code", std::string(), "paymentKeyQr", setUpPage_);
  QObject::connect(qr_, &QToolButton::clicked, this, [this] { model_->showCode(); });
  heldRow->addWidget(copy_);
  heldRow->addWidget(share_);
  heldRow->addWidget(qr_);
  keyColumn->addLayout(heldRow);
  privacyNote_ = mutedSmall(QString(), setUpPage_);
  keyColumn->addWidget(privacyNote_);

  // Pages are chosen by pointer later on, so their order here carries no meaning.
  for (QWidget* page : {loading_, notStarted_, notSetUp_, setUpPage_}) body_->addWidget(page);
  column->addWidget(body_);
  error_ = roleLabel(QString(), TextRole::bodySmall, this, true);
  error_->setObjectName("paymentKeyError");
  setTextLook(error_, TextRole::bodySmall, std::nullopt, [](const Theme& theme) { return qcolor(theme.colors.error); });
  column->addWidget(error_);

  listener_ = model_->addListener([this] { render(); });
  // Shows the model's state as it is before loading, so the card is never seen with empty labels.
  render();
}

// The listener captures this. Members outlive this body, so the model is still there to be told,
// and taking the listener off first means that no notice sent while the model is destroyed can
// reach render().
PaymentKeyCardView::~PaymentKeyCardView() { model_->removeListener(listener_); }

void PaymentKeyCardView::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  if (loaded_) return;
  // Qt sends a show event each time the card reappears, but the model is loaded once. The flag is
  // set before the call, so a show event arriving during load() does not start a second one.
  loaded_ = true;
  model_->load();
}

void PaymentKeyCardView::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // render() asks formats_ for the words each time, so running it again is enough to change the
  // language.
  if (event->type() == QEvent::LanguageChange) render();
}

// Repeats safely, as it sets each widget from the model and keeps nothing from the previous run.
// It must only read the model: a change made here could notify the listener and call render()
// again.
void PaymentKeyCardView::render() {
  const l10n::AppLocalizations t(formats_().words());
  setPlainText(*title_, fromUtf8(t.paymentKeyCardTitle()));
  setPlainText(*static_cast<QLabel*>(notStarted_), fromUtf8(t.paymentKeyNotStarted()));
  setPlainText(*intro_, fromUtf8(t.paymentKeyIntro()));
  setUp_->setText(fromUtf8(t.paymentKeySetUp()));
  setPlainText(*privacyNote_, fromUtf8(t.paymentKeyPrivacyNote()));
  const std::pair<QToolButton*, std::string> tips[] = {
      {copy_, t.commonCopy()}, {share_, t.paymentKeyShare()}, {qr_, t.paymentKeyShowQr()}};
  for (const auto& [button, tip] : tips) {
    button->setToolTip(fromUtf8(tip));
    button->setAccessibleName(fromUtf8(tip));
  }
  switch (model_->body()) {
    case PaymentKeyCardModel::Body::loading: body_->setCurrentWidget(loading_); break;
    case PaymentKeyCardModel::Body::notStarted: body_->setCurrentWidget(notStarted_); break;
    case PaymentKeyCardModel::Body::notSetUp: body_->setCurrentWidget(notSetUp_); break;
    case PaymentKeyCardModel::Body::setUp: body_->setCurrentWidget(setUpPage_); break;
  }
  // The stack is as high as the page it shows.
  for (int i = 0; i < body_->count(); ++i) {
    QWidget* page = body_->widget(i);
    // A stacked layout asks for the height of its tallest page, but counts an Ignored one as zero.
    // With pages 30 and 120 high, showing the first gives 30 instead of 120. This has to follow
    // the switch above, which decides the current page.
    page->setSizePolicy(QSizePolicy::Preferred, page == body_->currentWidget() ? QSizePolicy::Preferred
                                                                                : QSizePolicy::Ignored);
  }
  body_->adjustSize();
  // While set-up runs the button is disabled, so a second click cannot start it again, and its
  // icon gives way to the spinner.
  const bool busy = model_->settingUp();
  setUp_->setEnabled(!busy);
  setUp_->setIcon(busy ? QIcon() : IconProvider::icon("add-card"));
  setUpSpinner_->setVisible(busy);
  setPlainText(*key_, fromUtf8(model_->sharedKey()));
  // Without a name of its own, a label is announced by its text, which here would be a long run of
  // characters with no hint of what they are.
  key_->setAccessibleName(fromUtf8(t.paymentKeyCardTitle()));
  // Goes through the outside-text helper, as the wallet names in the sheet below do, unlike the
  // catalogue texts above.
  setOutsideText(*heldBy_, fromUtf8(model_->heldByText()));
  // The code can be shown only when the model has an identity. Copy and share do not depend on it.
  qr_->setVisible(model_->identity().has_value());
  const std::optional<std::string>& error = model_->error();
  error_->setVisible(error.has_value());
  // The text is cleared along with hiding the label, so an old error does not linger in it.
  setPlainText(*error_, error ? fromUtf8(*error) : QString());
}

// The returned function asks for one wallet and gives its index in choice.rows, or nothing when
// the sheet is cancelled. It keeps a plain pointer to the navigator, which must outlive it.
std::function<Future<std::optional<std::size_t>>(WalletChoice)> walletChoiceDialogOn(Navigator& navigator) {
  Navigator* pane = &navigator;
  return [pane](WalletChoice choice) -> Future<std::optional<std::size_t>> {
    // The builder has its own copy of the choice, so it does not depend on the coroutine's
    // parameter.
    SheetBuilder builder = [choice](const PageContext& context) -> QWidget* {
      auto* content = new QWidget();
      auto* column = new QVBoxLayout(content);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(4);
      // As high as its rows at the width they have, so the sheet ends under
      // the last one; in a low window it gives way down to about one row
      // and scrolls.
      FittingScrollArea::Options fit;
      fit.minimumHeight = 60;
      auto* scroll = new FittingScrollArea(fit, content);
      scroll->setObjectName("walletChoiceList");
      scroll->setAccessibleName(fromUtf8(choice.title));
      auto* rows = new QWidget();
      auto* rowColumn = new QVBoxLayout(rows);
      rowColumn->setContentsMargins(0, 0, 0, 0);
      auto* group = new QButtonGroup(content);
      // Shared by the radio buttons and the confirm button, whose handlers run long after this
      // builder has returned. It starts at the preselected row, so confirming without a click
      // returns that row; choice.selected must therefore be an index into rows.
      auto selected = std::make_shared<std::size_t>(choice.selected);
      for (std::size_t i = 0; i < choice.rows.size(); ++i) {
        const WalletChoiceRow& row = choice.rows[i];
        auto* radio = new QRadioButton(outsideText(row.name) + "\n" + fromUtf8(row.balance), rows);
        radio->setObjectName(QString::fromStdString("walletChoice-" + row.walletId));
        // The visible text holds name and balance on two lines. A screen reader gets them apart,
        // as name and description.
        radio->setAccessibleName(outsideText(row.name));
        radio->setAccessibleDescription(fromUtf8(row.balance));
        // Set before the handler is connected, which loses nothing because selected already holds
        // this index.
        radio->setChecked(i == choice.selected);
        group->addButton(radio, static_cast<int>(i));
        QObject::connect(radio, &QRadioButton::toggled, radio, [selected, i](bool on) {
          // A change sends two signals, one for the row switched off and one for the row switched
          // on. Going from row 0 to row 2, the first is ignored and the second stores 2, in
          // whichever order they come.
          if (on) *selected = i;
        });
        rowColumn->addWidget(radio);
      }
      rowColumn->addStretch(1);
      scroll->setWidget(rows);
      column->addWidget(scroll);
      QLabel* body = roleLabel(fromUtf8(choice.body), TextRole::bodySmall, content, true);
      column->addWidget(body);
      auto* card = new DialogCard("", fromUtf8(choice.title), content);
      // The handlers keep the navigator's address and not the context, which is a reference meant
      // for this call.
      Navigator* nav = &context.navigator;
      QPushButton* cancel = card->addButton(fromUtf8(choice.cancel));
      cancel->setObjectName("walletChoiceCancel");
      setButtonKind(cancel, ButtonKind::text);
      // Closes the sheet without a value, so the caller gets no index.
      QObject::connect(cancel, &QPushButton::clicked, card, [nav] { nav->pop(); });
      QPushButton* confirm = card->addButton(fromUtf8(choice.confirm));
      confirm->setObjectName("walletChoiceConfirm");
      setButtonKind(confirm, ButtonKind::filled);
      // The index is read at the click, so it is the row last chosen and not the one selected when
      // the sheet was built.
      QObject::connect(confirm, &QPushButton::clicked, card, [nav, selected] { nav->pop(*selected); });
      return card;
    };
    Future<std::optional<std::size_t>> shown =
        showAdaptiveSheet<std::size_t>(std::move(builder), *pane, std::nullopt, QString(), fromUtf8(choice.title));
    std::optional<std::size_t> answer = co_await shown;
    co_return answer;
  };
}

// With a parent given, Qt's parent owns the card, and the card owns its model. The navigator is
// kept by the wallet dialog and must outlive the card.
PaymentKeyCardView* makePaymentKeyCard(IdentityViewDeps deps, Navigator& navigator, const LifeRef& life,
                                       QWidget* parent) {
  // Copied, not moved, because the ports below need deps.formats too.
  std::function<l10n::Formats()> formats = deps.formats;
  auto model =
      std::make_unique<PaymentKeyCardModel>(paymentKeyCardPorts(deps.services, deps.clipboard, deps.shareSheet,
                                                                  walletChoiceDialogOn(navigator), deps.showBrc100Code,
                                                                  deps.snacks, deps.formats),
                                              life);
  return new PaymentKeyCardView(std::move(model), std::move(formats), parent);
}

}  // namespace qm::ui
