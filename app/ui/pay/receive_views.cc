/*
 * Holds three views that show a code to be paid by: one's own code, a link asking for an amount,
 * and a wallet address. Each view owns a model and builds its widgets once in the constructor.
 * Later notices from the model and changes of language lead to render(), which copies the model's
 * state into those widgets. Clicks go to the model or to optional callbacks in actions_. CodeFit
 * works beside two of the views and sizes the code's square so that the controls below it stay on
 * screen.
 */
#include "app/ui/pay/receive_views.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTextEdit>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/services/amounts.h"
#include "app/services/payment_key_text.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/pay/code_card.h"
#include "app/ui/pay/pay_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

// Keeps what stands under a code card in view: the card's square gets the
// height the list leaves once everything else is laid out, down to the
// smallest side that still scans; only below that does the list scroll.
class CodeFit : public QObject {
 public:
  // Watches the viewport for changes of size and the body for changes in its layout. The body must
  // already be set on the scroll area, as scrollingColumn does; otherwise just the viewport is
  // watched. The scroll area is the parent and deletes this object.
  CodeFit(QScrollArea* scroll, CodeCard* card) : QObject(scroll), scroll_(scroll), card_(card) {
    scroll->viewport()->installEventFilter(this);
    if (QWidget* body = scroll->widget()) body->installEventFilter(this);
  }
  // Switched off, the card is freed from its limit here, and refit() returns without setting a new
  // one.
  void setActive(bool active) {
    active_ = active;
    if (!active_) card_->setSideLimit(std::nullopt);
    refit();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) refit();
    // The events are merely observed: passing them on lets the viewport and the body handle them
    // as usual.
    return QObject::eventFilter(watched, event);
  }

 private:
  // Gives the square what the viewport has left after all other content. If the content needs 700
  // with a square of 300, the rest takes 400, and a viewport of 600 leaves 200. If it needs 500,
  // the rest takes 200 and the limit rises to 400, so the square grows back as well.
  void refit() {
    QWidget* body = scroll_->widget();
    if (!active_ || !body || !body->layout() || refitting_) return;
    // Setting the limit can change the layout and bring another resize event in here while this
    // call is still running; the flag stops that from recursing.
    refitting_ = true;
    QLayout* layout = body->layout();
    const int width = scroll_->viewport()->width();
    // Wrapped labels get taller as the list gets narrower, so the height is asked for at the
    // present width where the layout supports it.
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalSizeHint().height();
    const int square = card_->square()->isVisible() ? card_->square()->height() : 0;
    // No lower bound is applied here: with 400 of other content in a viewport of 300 the value
    // passed is -100.
    card_->setSideLimit(scroll_->viewport()->height() - (needed - square));
    refitting_ = false;
  }

  QScrollArea* scroll_;
  CodeCard* card_;
  bool active_ = false;
  bool refitting_ = false;
};

namespace receive_views_detail {

QLabel* mutedHint(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPixelSize(12);
  label->setFont(font);
  setTextColour(label, &ColorScheme::onSurfaceVariant);
  return label;
}

QPushButton* outlined(QWidget* parent) {
  auto* button = new QPushButton(parent);
  setButtonKind(button, ButtonKind::outlined);
  return button;
}

// The page's content in a scrolling list.
QVBoxLayout* scrollingColumn(QWidget* page, const QString& name) {
  // The scroll area becomes a direct child of page, and the views find it again by searching the
  // direct children for a QScrollArea. Widgets added to the returned column move into the scrolled
  // body, whatever parent they were created with.
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(page);
  scroll->setWidgetResizable(true);
  scroll->setAccessibleName(name);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The code's square follows the list's width, and the width the scroll
  // bar leaves decides whether the list needs one: a bar shown only when
  // needed could make the list grow and shrink into and out of needing it
  // without end. It is always there.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 12, 20, 20);
  column->setSpacing(14);
  scroll->setWidget(body);
  outer->addWidget(scroll);
  return column;
}

}  // namespace receive_views_detail

LiveRegionLabel::LiveRegionLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

// Speaks up just when the text differs, so a view may call this at each render without repeating
// itself to a screen reader. The text and the accessible name are set before the two events go
// out, because a reader asks for them on receiving the event.
void LiveRegionLabel::setLiveText(const QString& value) {
  if (value == text()) return;
  setText(value);
  setAccessibleName(value);
  ++announcements_;
  QAccessibleEvent named(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&named);
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

MyCodeView::MyCodeView(std::unique_ptr<MyCodeModel> model, std::function<l10n::Formats()> formats, Actions actions, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), actions_(std::move(actions)) {
  using namespace receive_views_detail;
  // The fixed texts follow a change of language; the wallet and the
  // audience chosen are the model's and stay.
  setObjectName("myCodePage");
  const FixedTexts said(formats_);
  using T = const l10n::AppLocalizations&;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  outer->addWidget(stack_);
  // The order of adding matters: render() picks the pages by index, 0 for this spinner and 1 for
  // the content.
  stack_->addWidget(spinnerPage(stack_));
  auto* page = new QWidget(stack_);
  QVBoxLayout* column = scrollingColumn(page, QString());
  said.add([page](T t) {
    if (auto* scroll = page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) {
      scroll->setAccessibleName(fromUtf8(t.myCodeScanToPay(l10n::networkText(t, std::nullopt))));
    }
  });
  card_ = new CodeCard(page);
  column->addWidget(card_);
  // Found by the scroll area's place as a direct child of page. It already has its body, which
  // CodeFit needs for its second event filter.
  fit_ = new CodeFit(page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly), card_);
  auto* buttons = new QHBoxLayout;
  first_ = outlined(page);
  share_ = outlined(page);
  buttons->addWidget(first_, 1);
  buttons->addWidget(share_, 1);
  column->addLayout(buttons);
  // Selectable and broken anywhere: a key has no spaces to wrap at.
  keyText_ = new QTextEdit(page);
  keyText_->setReadOnly(true);
  keyText_->setFrameShape(QFrame::NoFrame);
  keyText_->setFont(fixedWidthFont(13));
  keyText_->setWordWrapMode(QTextOption::WrapAnywhere);
  keyText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  keyText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  keyText_->setFixedHeight(52);
  keyText_->viewport()->setAutoFillBackground(false);
  said.add([this](T t) { keyText_->setAccessibleName(fromUtf8(t.myCodeShareKey())); });
  column->addWidget(keyText_);
  auto* who = new QLabel(page);
  said.label(who, [](T t) { return t.myCodeWhoScans(); });
  who->setAlignment(Qt::AlignCenter);
  column->addWidget(who);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  quillmoor_ = outlined(page);
  brc100_ = outlined(page);
  said.button(quillmoor_, [](T t) { return t.myCodeAudienceQuillmoor(); });
  said.button(brc100_, [](T t) { return t.myCodeAudienceBrc100(); });
  // Exclusive, so clicking the chosen part again leaves it chosen.
  auto* group = new QButtonGroup(page);
  group->setExclusive(true);
  // With no spacing between them and joined ends, the two buttons read as one control.
  setButtonJoin(quillmoor_, ButtonJoin::start);
  setButtonJoin(brc100_, ButtonJoin::end);
  for (QPushButton* part : {quillmoor_, brc100_}) {
    part->setCheckable(true);
    group->addButton(part);
    segments->addWidget(part, 1);
  }
  column->addLayout(segments);
  hint_ = mutedHint(page);
  secondHint_ = mutedHint(page);
  column->addWidget(hint_);
  column->addWidget(secondHint_);
  address_ = new QPushButton(page);
  address_->setFlat(true);
  address_->setObjectName("my-code-address");
  address_->setIcon(IconProvider::icon("hash"));
  setButtonKind(address_, ButtonKind::text);
  said.button(address_, [](T t) { return t.myCodeAddressButton(); });
  column->addWidget(address_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  stack_->addWidget(page);
  // Connected to clicked, which setChecked() does not send. Were it toggled, the checks set by
  // render() would go back to the model as if a person had chosen.
  QObject::connect(quillmoor_, &QPushButton::clicked, this, [this] { model_->setAudience(CodeAudience::quillmoor); });
  QObject::connect(brc100_, &QPushButton::clicked, this, [this] { model_->setAudience(CodeAudience::brc100); });
  // One button with two jobs, decided at the click by the audience: asking for an amount, or
  // copying the payment key if there is one. render() gives it the matching label.
  QObject::connect(first_, &QPushButton::clicked, this, [this] {
    if (!model_->data()) return;
    if (model_->audience() == CodeAudience::quillmoor) {
      if (actions_.askAmount) actions_.askAmount(*model_->data());
    } else if (actions_.copyKey && model_->data()->paymentKey) {
      actions_.copyKey(*model_->data()->paymentKey);
    }
  });
  QObject::connect(share_, &QPushButton::clicked, this, [this] {
    // The code is asked for at the click, so what is shared is the model's present code and not
    // the one last drawn.
    if (auto code = model_->code(); code && actions_.share) actions_.share(*code);
  });
  QObject::connect(address_, &QPushButton::clicked, this, [this] {
    if (actions_.openAddressCode) actions_.openAddressCode(model_->addressWalletId());
  });
  // The listener is in place before open(), so a notice sent while opening is not missed. The
  // render() in between shows the spinner as long as the model has no data.
  listener_ = model_->addListener([this] { render(); });
  said.follow(this, [this] { render(); });
  render();
  model_->open();
}

// The listener goes first, so that nothing dispose() might announce reaches a view that is being
// destroyed.
MyCodeView::~MyCodeView() {
  model_->removeListener(listener_);
  model_->dispose();
}

// The choice of layout is kept in layout_ because later renders, started by the model or the
// language, need it again.
void MyCodeView::setAvailableHeight(int height, bool insideDialog) {
  layout_ = CodeLayoutChoice::forHeight(insideDialog, height);
  render();
}

void MyCodeView::render() {
  // Until there is data just the spinner page is switched in. The content page keeps its last
  // state, unseen.
  if (!model_->data()) {
    stack_->setCurrentIndex(0);
    return;
  }
  stack_->setCurrentIndex(1);
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations t(formats.words());
  const CodeCardTexts texts = model_->card(formats);
  CodeCard::Content content;
  content.name = texts.name;
  content.avatar = model_->data()->avatar;
  content.subtitle = texts.subtitle;
  content.code = texts.code;
  content.message = texts.message;
  content.codeName = texts.codeName;
  content.fill = layout_.fill;
  card_->setContent(content);
  // Filled, the card gives way to what stands under it.
  fit_->setActive(layout_.fill);
  // The plain chips are new at each render, while the wallet chip is made once and handed over
  // again with a new label. Leaving it out of the list gives it up to the card, so the pointer
  // must be cleared then and a later render makes another.
  std::vector<QWidget*> chips;
  for (const auto& chip : texts.chips) chips.push_back(new CodeChip(outsideText(chip)));
  if (texts.walletChip) {
    if (walletChip_ == nullptr) {
      walletChip_ = new CodeActionChip(QString(), QString(), [this] {
        if (!actions_.chooseWallet) return;
        // The chooser answers through this callback, perhaps much later. The choice goes to the
        // model, and the chip's label follows with the render after it.
        actions_.chooseWallet([this](std::string id, std::optional<std::string> name) {
          model_->choose(std::move(id), std::move(name));
        });
      });
    }
    walletChip_->setLabel(outsideText(*texts.walletChip), fromUtf8(texts.walletChipTip));
    chips.push_back(walletChip_);
  } else {
    // The card lets it go.
    walletChip_ = nullptr;
  }
  card_->setChips(std::move(chips));
  const bool quillmoor = model_->audience() == CodeAudience::quillmoor;
  // The same value that the card draws decides whether the buttons work, so they cannot be pressed
  // beside a card showing a message in place of a code.
  const bool hasCode = texts.code.has_value();
  first_->setText(fromUtf8(quillmoor ? t.myCodeAskAmount() : t.commonCopy()));
  share_->setText(fromUtf8(quillmoor ? t.myCodeShareLink() : t.myCodeShareKey()));
  first_->setEnabled(hasCode);
  share_->setEnabled(hasCode);
  keyText_->setVisible(!quillmoor && hasCode);
  if (!quillmoor && hasCode) {
    keyText_->setPlainText(fromUtf8(*texts.code));
    // Alignment belongs to the paragraph, so it is set after the text that creates the paragraph.
    keyText_->setAlignment(Qt::AlignCenter);
  }
  // In an exclusive group the checked button cannot be unchecked directly. On a change to brc100_
  // the first call therefore does nothing, and the second checks brc100_ and so releases
  // quillmoor_. The loop below reads the checks and has to follow both calls.
  quillmoor_->setChecked(quillmoor);
  brc100_->setChecked(!quillmoor);
  // The chosen part is filled, the other outlined (no check mark).
  for (QPushButton* part : {quillmoor_, brc100_}) setButtonKind(part, part->isChecked() ? ButtonKind::filled : ButtonKind::outlined);
  setPlainText(*hint_, fromUtf8(model_->hint(formats)));
  const auto second = model_->secondHint(formats);
  // The second hint is hidden when there is none, so it takes no height from the code above.
  secondHint_->setVisible(second.has_value());
  if (second) setPlainText(*secondHint_, fromUtf8(*second));
}

AskAmountView::AskAmountView(std::unique_ptr<AskAmountModel> model, std::function<l10n::Formats()> formats, Actions actions,
                             QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), actions_(std::move(actions)) {
  using namespace receive_views_detail;
  // The fixed texts follow a change of language; the amount (written again
  // in the new language's digits) and the note typed stay.
  setObjectName("askAmountPage");
  const FixedTexts said(formats_);
  using T = const l10n::AppLocalizations&;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* bar = new PayPageBar(formats_(), QString(), [this] {
    if (actions_.back) actions_.back();
  }, this);
  outer->addWidget(bar);
  auto* page = new QWidget(this);
  outer->addWidget(page, 1);
  QVBoxLayout* column = scrollingColumn(page, QString());
  followPayPageBar(said, formats_, bar, page, [](T t) { return t.myCodeAskAmount(); });
  // An empty layout that keeps the amount field's place above the note. The field is made by
  // rebuildField(), perhaps more than once, and adding it to the page's column then would put it
  // at the bottom.
  fieldSlot_ = new QVBoxLayout;
  column->addLayout(fieldSlot_);
  note_ = new QLineEdit(page);
  said.add([this](T t) {
    note_->setPlaceholderText(fromUtf8(t.myCodeAskNote()));
    note_->setAccessibleName(fromUtf8(t.myCodeAskNote()));
  });
  note_->setMaxLength(static_cast<int>(AskAmountModel::kMaxNote));
  column->addWidget(note_);
  card_ = new CodeCard(page);
  column->addWidget(card_);
  auto* buttons = new QHBoxLayout;
  clear_ = outlined(page);
  said.button(clear_, [](T t) { return t.myCodeClearAmount(); });
  share_ = new QPushButton(page);
  said.button(share_, [](T t) { return t.myCodeShareLink(); });
  setButtonKind(share_, ButtonKind::filled);
  buttons->addWidget(clear_, 1);
  buttons->addWidget(share_, 1);
  column->addLayout(buttons);
  column->addStretch(1);
  // textEdited reports typing alone and not setText(), so writing the model's note back in
  // render() does not return to the model as an edit.
  QObject::connect(note_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setNote(text.toStdString()); });
  QObject::connect(clear_, &QPushButton::clicked, this, [this] { model_->clear(); });
  QObject::connect(share_, &QPushButton::clicked, this, [this] {
    // Signing may end after the view has been closed. The guarded pointer turns null then, and the
    // callback tests it before touching anything else.
    QPointer<AskAmountView> self(this);
    Future<std::string> signing = model_->signedForShare();
    signing.onComplete([self](const Future<std::string>& done) {
      // A failed signing shares nothing.
      if (!self || done.hasError() || !self->actions_.share) return;
      self->actions_.share(done.get());
    });
  });
  listener_ = model_->addListener([this] { render(); });
  said.follow(this, [this] {
    // The field holds its own formats, so it is told of the new language itself; render() does not
    // reach into it.
    if (amount_) amount_->setFormats(formats_());
    render();
  });
  render();
}

AskAmountView::~AskAmountView() { model_->removeListener(listener_); }

// Replaces the amount field with an empty one. The old one is left to the event loop to delete, so
// a rebuild reached from its own callback does not destroy it in mid-call. The generation is noted
// so that the next render leaves the new field alone.
void AskAmountView::rebuildField() {
  if (amount_) amount_->deleteLater();
  amount_ = new AmountField(formats_(), [this](std::optional<std::int64_t> sats) { model_->onAmountChanged(sats); }, this);
  amount_->setAutofocus(true);
  fieldSlot_->addWidget(amount_);
  fieldGeneration_ = model_->fieldGeneration();
}

void AskAmountView::render() {
  // The model asks for a fresh field by changing its generation number. While the number is the
  // same the field stays, and with it what is being typed.
  if (fieldGeneration_ != model_->fieldGeneration()) {
    rebuildField();
    note_->clear();
  }
  // Written just when it differs: setText() moves the cursor to the end, which would disturb
  // someone typing in the middle of the note.
  if (note_->text() != fromUtf8(model_->note())) note_->setText(fromUtf8(model_->note()));
  const l10n::Formats formats = formats_();
  CodeCard::Content content;
  const MyCodeData& data = model_->data();
  content.name = data.nameIn(formats.words());
  content.avatar = data.avatar;
  content.subtitle = model_->subtitle(formats);
  content.code = model_->codeText();
  content.message = model_->missing(formats);
  content.codeName = l10n::AppLocalizations(formats.words()).myCodeQrLabel(content.name);
  if (model_->amount()) content.header = app::Amounts::format(formats, *model_->amount());
  card_->setContent(content);
  std::vector<QWidget*> chips;
  if (model_->amount()) {
    // The label is kept from render to render because it compares a new status with its last text.
    // A new label each time would announce the same status again and again.
    if (!status_) {
      status_ = new LiveRegionLabel;
      status_->setObjectName("ask-status");
    }
    const bool paid = model_->paid().has_value();
    setThemedStyleSheet(status_, QStringLiteral("color: %1;"),
                        {paid ? ThemeColour(&ColorScheme::primary) : ThemeColour::fixed(QColor(0x33, 0x33, 0x33))});
    // The leading sign is part of the text compared, so the change from waiting to paid is
    // announced even if the words were alike.
    status_->setLiveText((paid ? QString::fromUtf8("\u2714 ") : QString::fromUtf8("\u25CC ")) +
                         fromUtf8(model_->statusText(formats)));
    chips.push_back(status_);
  } else {
    // The line goes with the amount (the card deletes it).
    status_ = nullptr;
  }
  card_->setChips(std::move(chips));
  // The link can be absent while an amount is entered, so the button follows the link and not the
  // amount.
  share_->setEnabled(model_->amountLink().has_value());
}

AddressCodeView::AddressCodeView(std::unique_ptr<AddressCodeModel> model, std::function<l10n::Formats()> formats, Actions actions,
                                 QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), actions_(std::move(actions)) {
  using namespace receive_views_detail;
  // The fixed texts follow a change of language; the wallet chosen and the
  // address shown stay.
  const FixedTexts said(formats_);
  using T = const l10n::AppLocalizations&;
  QVBoxLayout* column = scrollingColumn(this, QString());
  said.add([this](T t) {
    if (auto* scroll = findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) {
      scroll->setAccessibleName(fromUtf8(t.addressCodeTitle()));
    }
  });
  card_ = new CodeCard(this);
  column->addWidget(card_);
  // The address, its buttons and the hint stay in view: the code gives way
  // down to the side that still scans.
  fit_ = new CodeFit(findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly), card_);
  // Active from the start and never switched off in this view, unlike MyCodeView, where the chosen
  // layout decides.
  fit_->setActive(true);
  address_ = new QLabel(this);
  address_->setObjectName("address-text");
  QFont mono = fixedWidthFont(14);
  mono.setWeight(QFont::DemiBold);
  address_->setFont(mono);
  address_->setAlignment(Qt::AlignCenter);
  address_->setWordWrap(true);
  // An address has no spaces to wrap at, and its full width would otherwise become the least width
  // of the page. Ignored lets the label take the width the column has.
  address_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(address_);
  auto* buttons = new QHBoxLayout;
  copy_ = new QPushButton(this);
  said.button(copy_, [](T t) { return t.addressCodeCopy(); });
  setButtonKind(copy_, ButtonKind::filled);
  new_ = outlined(this);
  said.button(new_, [](T t) { return t.addressCodeNew(); });
  buttons->addWidget(copy_, 1);
  buttons->addWidget(new_, 1);
  column->addLayout(buttons);
  hint_ = mutedHint(this);
  column->addWidget(hint_);
  column->addStretch(1);
  QObject::connect(copy_, &QPushButton::clicked, this, [this] {
    // The address can go away between drawing the button and the click, so it is looked up again
    // before it is copied.
    if (!model_->address()) return;
    QGuiApplication::clipboard()->setText(fromUtf8(*model_->address()));
    if (actions_.snack) actions_.snack(l10n::AppLocalizations(formats_().words()).addressCodeCopied());
  });
  QObject::connect(new_, &QPushButton::clicked, this, [this] { model_->fresh(); });
  // As in MyCodeView, listening and a first render() come before start(), so that the view is
  // ready for the model's first notice.
  listener_ = model_->addListener([this] { render(); });
  said.follow(this, [this] { render(); });
  render();
  model_->start();
}

// The listener captures this view, so it has to be off before the members are destroyed, the model
// among them.
AddressCodeView::~AddressCodeView() { model_->removeListener(listener_); }

void AddressCodeView::render() {
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations t(formats.words());
  CodeCard::Content content;
  content.name = model_->cardName(formats);
  content.subtitle = model_->subtitle(formats);
  content.code = model_->address();
  content.message = model_->cardMessage(formats);
  content.codeName = t.myCodeQrLabel(content.name);
  card_->setContent(content);
  std::vector<QWidget*> chips;
  // The chip appears only if the model has a label for it. Whether a wallet may be chosen is a
  // separate matter: it greys the chip out, and the click tests it again.
  if (auto label = model_->chipLabel(formats)) {
    if (walletChip_ == nullptr) {
      walletChip_ = new CodeActionChip(QString(), QString(), [this] {
        if (!actions_.chooseWallet || !model_->canChoose()) return;
        actions_.chooseWallet([this](app::WalletInfo w) { model_->choose(std::move(w)); });
      });
    }
    walletChip_->setLabel(outsideText(*label), fromUtf8(t.myCodeChooseWallet()));
    walletChip_->setEnabled(model_->canChoose());
    chips.push_back(walletChip_);
  } else {
    // The card lets it go.
    walletChip_ = nullptr;
  }
  // Added last on each render, whether or not there is a wallet chip before it.
  chips.push_back(new CodeChip(fromUtf8(t.addressCodeUseOnce())));
  card_->setChips(std::move(chips));
  // Hidden without an address, so an earlier one still standing in the label is not seen.
  address_->setVisible(model_->address().has_value());
  if (model_->address()) address_->setText(fromUtf8(*model_->address()));
  copy_->setEnabled(model_->canCopy());
  new_->setEnabled(model_->canRenew());
  setPlainText(*hint_, outsideText(model_->hint(formats)));
  // Comes after the buttons have been enabled or disabled, because the choice of where the
  // keyboard goes depends on that.
  giveFirstFocus();
}

// An address may be ready before the view is on screen. giveFirstFocus() does nothing then, as its
// host is not visible, so it is tried again here. The queued call is dropped if the view is
// destroyed first.
void AddressCodeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // After the dialog has put the keyboard on its close button.
  QMetaObject::invokeMethod(this, [this] { giveFirstFocus(); }, Qt::QueuedConnection);
}

// Moves the keyboard at most once in the life of the view. It is called after each render and each
// showing, and returns without using up its one chance until the model is done and the host is
// visible.
void AddressCodeView::giveFirstFocus() {
  // Once the first making has ended: an address shown, or why none is.
  if (firstFocusGiven_ || model_->busy() || !model_->walletId() || (!model_->address() && !model_->message())) return;
  OverlayHost* host = OverlayHost::around(this);
  if (host == nullptr || !host->isVisible()) return;
  // Set before looking at the focus: even if the keyboard is left where it is, later renders will
  // not move it.
  firstFocusGiven_ = true;
  // The dialog opened with the keyboard on its close button, as the page's
  // buttons wait for the first address. Left there, Return would close the
  // dialog and the next Return, on the button that opened it, open it again
  // with one more use-once address; so once the address is shown the
  // keyboard goes to copying it (or, when it could not be made, to trying
  // again), unless the person moved it into the page meanwhile.
  QWidget* focused = QApplication::focusWidget();
  // True if nothing has the focus, or if it is in the host but not on a control of this view, such
  // as the dialog's close button. Focus on one of this view's controls, or outside the host, is
  // left alone.
  const bool whereOpened = focused == nullptr || (host->isAncestorOf(focused) && !isAncestorOf(focused));
  if (!whereOpened) return;
  // A disabled button cannot take the focus, so each is tested first; if neither is enabled the
  // focus stays where it is.
  if (copy_->isEnabled()) {
    copy_->setFocus(Qt::OtherFocusReason);
  } else if (new_->isEnabled()) {
    new_->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace qm::ui
