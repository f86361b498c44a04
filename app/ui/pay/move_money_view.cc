/*
 * Builds the page once and afterwards only rewrites it: the constructor makes the widgets, and
 * render() copies the model's state into them after a model change or a change of language. Input
 * runs the other way, from the combo boxes, the swap button, the note or the bottom button
 * straight into a model call, and the model's notification brings render() back. The first show
 * opens the model, not the constructor, so a page that is made but not yet shown has started no
 * work. While render() writes the widgets, rendering_ keeps the combo boxes from reporting a
 * choice.
 */
#include "app/ui/pay/move_money_view.h"

#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyleOptionComboBox>
#include <QtWidgets/QStylePainter>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/combo_items.h"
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

namespace move_money_view_detail {

// Caps both the form column and the bottom button, so that the two keep the same greatest width.
constexpr int kMoveMoneyWidth = 560;

// A wallet choice whose closed box ends its text in an ellipsis where it is
// wider than the box (a wallet's line says what is on its way to it too),
// rather than cutting it off mid-letter; the list shows each line whole.
class WalletChoiceBox final : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  // The text is shortened in the local style option only, so currentText() still gives the whole
  // line, which fill() uses for the tool tip. The width comes from the style's edit field
  // rectangle and not from the widget, because the frame and the arrow take up part of the box.
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
  }
};

// The width hint rests on a minimum of 8 characters instead of the longest entry, so a long wallet
// line cannot push its column wider; the expanding policy then lets the box fill what the column
// has. Lines in the open list are elided at the right as well where they are wider than the list.
QComboBox* walletChoice(QWidget* parent, const char* name) {
  auto* box = new WalletChoiceBox(parent);
  box->setObjectName(name);
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box->setMinimumContentsLength(8);
  box->view()->setTextElideMode(Qt::ElideRight);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return box;
}

}  // namespace move_money_view_detail

using namespace move_money_view_detail;

// The listener and the first render() come last because render() writes through the widget
// pointers, which are null until the widgets are made here. `amount` gets its new parent when it
// is put into the form's layout.
MoveMoneyView::MoveMoneyView(std::unique_ptr<MoveMoneyModel> model, std::function<l10n::Formats()> formats,
                             AmountField* amount, std::function<void()> back, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), amount_(amount) {
  setObjectName("moveMoney");
  // The fixed texts follow a change of language; the wallets chosen and the
  // note stay, the amount is written again in the new language's digits.
  const PayFixedTexts said(formats_);
  using T = const l10n::AppLocalizations&;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new PayPageBar(formats_(), QString(), std::move(back), this);
  bar->watchBackKeys(this);
  outer->addWidget(bar);
  stack_ = new QStackedWidget(this);
  // The order of the addWidget calls on the stack fixes the page numbers that render() selects and
  // page() returns: this one is 0, the second-wallet message 1, the form 2.
  stack_->addWidget(spinnerPage(stack_));
  auto* lonely = new QWidget(stack_);
  auto* lonelyLayout = new QVBoxLayout(lonely);
  lonelyLayout->addStretch(1);
  QLabel* needs = roleLabel(QString(), TextRole::bodyLarge, lonely, true);
  needs->setObjectName("moveNeedsSecondWallet");
  needs_ = needs;
  needs->setAlignment(Qt::AlignCenter);
  lonelyLayout->addWidget(needs);
  lonelyLayout->addStretch(1);
  stack_->addWidget(lonely);

  auto* page = new QWidget(stack_);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  auto* scroller = new QScrollArea(page);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  auto* form = new QWidget();
  auto* centre = new QHBoxLayout(form);
  centre->setContentsMargins(16, 16, 16, 16);
  auto* inner = new QWidget(form);
  inner->setMaximumWidth(kMoveMoneyWidth);
  // Only a vertical alignment is given, so Qt centres the capped column across a wider page. At
  // 720 wide, the margins leave 688 and the column takes 560, with 64 free on either side.
  centre->addWidget(inner, 1, Qt::AlignTop);
  auto* layout = new QVBoxLayout(inner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  QLabel* intro =
      colouredLabel(QString(), TextRole::bodySmall, &DesktopTokens::mutedText, inner, true);
  said.label(intro, [](T t) { return t.moveIntro(); });
  layout->addWidget(intro);
  leftOut_ = colouredLabel(QString(), TextRole::bodySmall, &DesktopTokens::mutedText, inner, true);
  leftOut_->setObjectName("moveLeftOutNoKeys");
  layout->addWidget(leftOut_);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  auto* fromColumn = new QVBoxLayout();
  QLabel* fromLabel = formLabel(QString(), inner);
  fromColumn->addWidget(fromLabel);
  from_ = walletChoice(inner, "moveFrom");
  said.field(fromLabel, from_, [](T t) { return t.moveFrom(); });
  fromColumn->addWidget(from_);
  row->addLayout(fromColumn, 1);
  swap_ = new QToolButton(inner);
  swap_->setObjectName("moveSwap");
  swap_->setIcon(IconProvider::icon("swap"));
  swap_->setAutoRaise(true);
  said.add([this](T t) {
    swap_->setToolTip(fromUtf8(t.moveSwap()));
    swap_->setAccessibleName(fromUtf8(t.moveSwap()));
  });
  QObject::connect(swap_, &QToolButton::clicked, this, [this] { model_->swap(); });
  row->addWidget(swap_, 0, Qt::AlignBottom);
  auto* toColumn = new QVBoxLayout();
  QLabel* toLabel = formLabel(QString(), inner);
  toColumn->addWidget(toLabel);
  to_ = walletChoice(inner, "moveTo");
  said.field(toLabel, to_, [](T t) { return t.moveTo(); });
  toColumn->addWidget(to_);
  row->addLayout(toColumn, 1);
  layout->addLayout(row);
  // The signal activated comes from a pick by the user and not from an index set in code, so
  // refilling the box is not taken for a choice; rendering_ guards against the same thing. The
  // item's data is the wallet id that fill() stored, its text is only for reading.
  QObject::connect(from_, &QComboBox::activated, this, [this](int index) {
    if (!rendering_) model_->chooseSource(from_->itemData(index).toString().toStdString());
  });
  QObject::connect(to_, &QComboBox::activated, this, [this](int index) {
    if (!rendering_) model_->chooseTarget(to_->itemData(index).toString().toStdString());
  });

  QFont big = amount_->lineEdit()->font();
  big.setBold(true);
  big.setPixelSize(22);
  amount_->lineEdit()->setFont(big);
  said.add([this](T) { amount_->setFormats(formats_()); });
  layout->addWidget(amount_);
  QLabel* noteLabel = formLabel(QString(), inner);
  layout->addWidget(noteLabel);
  note_ = new QLineEdit(inner);
  note_->setObjectName("moveNote");
  said.field(noteLabel, note_, [](T t) { return t.moveNote(); });
  noteLabel->setBuddy(note_);
  // This runs one way: render() does not write the note's text, so a model change cannot move the
  // cursor or replace what is being typed.
  QObject::connect(note_, &QLineEdit::textChanged, this,
                   [this](const QString& text) { model_->setNote(text.toStdString()); });
  layout->addWidget(note_);

  auto* card = new QFrame(inner);
  card->setObjectName("moveHowCard");
  markCard(card);
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(14, 12, 14, 12);
  QLabel* howTitle = roleLabel(QString(), TextRole::titleSmall, card);
  said.label(howTitle, [](T t) { return t.moveHow(); });
  cardColumn->addWidget(howTitle);
  how_ = new QLabel(card);
  how_->setObjectName("moveHowText");
  how_->setWordWrap(true);
  setTextRole(how_, TextRole::bodyMedium);
  cardColumn->addWidget(how_);
  layout->addWidget(card);
  error_ = new PayErrorBox(inner);
  layout->addWidget(error_);
  layout->addStretch(1);
  scroller->setWidget(form);
  pageLayout->addWidget(scroller, 1);
  move_ = new QPushButton(page);
  move_->setObjectName("moveButton");
  setButtonKind(move_, ButtonKind::filled);
  move_->setMinimumHeight(44);
  // Nothing waits for the result here; progress and failure come back through render() as moving()
  // and errorText().
  QObject::connect(move_, &QPushButton::clicked, this, [this] { unawaited(model_->moveMoney()); });
  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(16, 8, 16, 16);
  move_->setMaximumWidth(kMoveMoneyWidth);
  bottom->addWidget(move_);
  pageLayout->addLayout(bottom);
  // A child of the button outside any layout, so render() has to place it by hand.
  spinner_ = new ProgressCircle(20, 2, move_);
  spinner_->hide();
  stack_->addWidget(page);
  outer->addWidget(stack_, 1);
  followPayPageBar(said, formats_, bar, page, [](T t) { return t.moveTitle(); });
  // Each call puts the second widget right after the first, so the chain has to be written in the
  // order in which Tab should walk it.
  setTabOrder(from_, swap_);
  setTabOrder(swap_, to_);
  setTabOrder(to_, amount_->lineEdit());
  setTabOrder(amount_->lineEdit(), note_);
  setTabOrder(note_, move_);

  listener_ = model_->addListener([this] { render(); });
  said.follow(this, [this] { render(); });
  render();
}

// The callback captures this page, so it is taken off while model_ still exists; members are
// destroyed only after this body.
MoveMoneyView::~MoveMoneyView() { model_->removeListener(listener_); }

int MoveMoneyView::page() const { return stack_->currentIndex(); }

// A page can be hidden and shown again; started_ keeps the later shows from opening the model a
// second time.
void MoveMoneyView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  unawaited(model_->open());
}

void MoveMoneyView::fill(QComboBox* box, const std::vector<WalletChoiceEntry>& entries,
                         const std::optional<std::string>& selected) {
  // Written in place while the wallets stay the same, so that a change of
  // a balance leaves an open list open.
  std::vector<ComboItem> items;
  // The entry is compared before it is pushed, so items.size() is the index it will get: with the
  // second of three wallets selected, one item is in the list and current becomes 1. It stays
  // empty if nothing is selected or the id is not among the entries.
  std::optional<int> current;
  for (const WalletChoiceEntry& entry : entries) {
    if (selected && entry.walletId == *selected) current = static_cast<int>(items.size());
    // A line whose wallet name the model isolated.
    items.push_back({fromUtf8(entry.text), fromUtf8(entry.walletId)});
  }
  setComboItems(*box, items, current);
  // The whole line where the closed box ends it early.
  box->setToolTip(box->currentText());
}

void MoveMoneyView::render() {
  MoveMoneyModel& m = *model_;
  rendering_ = true;
  // needsSecondWallet() is asked only once the wallets are loaded, so its message cannot show in
  // place of the spinner.
  stack_->setCurrentIndex(!m.loaded() ? 0 : m.needsSecondWallet() ? 1 : 2);
  // Wallet names, isolated, reach these sentences.
  setSentenceText(*needs_, fromUtf8(m.needsSecondWalletText()));
  const std::optional<std::string> leftOut = m.leftOutText();
  setSentenceText(*leftOut_, fromUtf8(leftOut.value_or("")));
  leftOut_->setVisible(leftOut.has_value());
  fill(from_, m.sourceEntries(), m.sourceId());
  fill(to_, m.targetEntries(), m.targetId());
  from_->setEnabled(!m.moving());
  to_->setEnabled(!m.moving());
  swap_->setEnabled(m.canSwap());
  const app::WalletInfo* source = m.source();
  // Without a source wallet both figures are empty, which is not the same as a balance of zero.
  amount_->setBalance(source ? std::optional<BigInt>(source->availableSats) : std::nullopt);
  amount_->setOnTheWay(source ? std::optional<BigInt>(source->pendingSats) : std::nullopt);
  amount_->setBalanceKnown(m.sourceBalanceKnown());
  amount_->setEnabled(!m.moving());
  note_->setEnabled(!m.moving());
  setPlainText(*how_, fromUtf8(m.howText()));
  error_->setMessage(m.errorText());
  move_->setEnabled(m.canMove());
  // The text makes room for the spinner in the middle of the button; the accessible name keeps it,
  // so a screen reader can still name the button during a move.
  move_->setText(m.moving() ? QString() : fromUtf8(m.buttonText()));
  move_->setAccessibleName(fromUtf8(m.buttonText()));
  spinner_->setVisible(m.moving());
  if (m.moving()) {
    // Half the spare room on each axis: a spinner 20 wide in a button 560 wide starts at 270.
    spinner_->move((move_->width() - spinner_->width()) / 2, (move_->height() - spinner_->height()) / 2);
    spinner_->raise();
  }
  rendering_ = false;
}

}  // namespace qm::ui
