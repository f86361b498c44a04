/*
 * Builds a scrolling sheet about a payee from a model: avatar and name, a marked row for each
 * fact, the identifiers with their copy buttons, the network and sometimes a refresh button. The
 * constructor sets up just the scroll area; render() makes what goes inside it and runs at the
 * start, at each notice from the model and at each change of language. Nothing is patched in
 * place, so the label and button pointers kept as members belong to the body made last. Clicks go
 * to the model, and a change it announces comes back through the listener as another render.
 */
#include "app/ui/pay/payee_details_sheet.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/pay/pay_link_view.h"
#include "app/ui/pay/pay_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace payee_details_sheet_detail {

// The leading mark of a fact row.
QWidget* markOf(FactMark mark, QWidget* parent) {
  // A busy fact leaves here with a spinner, so the switch below names busy just to cover the enum.
  // The other marks are icons in a 20 by 20 label, drawn in a colour role of the theme: caution,
  // for instance, gives "warning" in tertiary.
  if (mark == FactMark::busy) return new ProgressCircle(18, 2, parent);
  const char* icon = "check-circle";
  Color ColorScheme::*colour = &ColorScheme::primary;
  switch (mark) {
    case FactMark::good: icon = "check-circle"; colour = &ColorScheme::primary; break;
    case FactMark::caution: icon = "warning"; colour = &ColorScheme::tertiary; break;
    case FactMark::bad: icon = "shield-crossed"; colour = &ColorScheme::error; break;
    case FactMark::absent: icon = "remove-circle"; colour = &ColorScheme::onSurfaceVariant; break;
    case FactMark::busy: break;
  }
  auto* label = new QLabel(parent);
  label->setFixedSize(20, 20);
  IconProvider::setPixmap(label, icon, 20, colour);
  return label;
}

}  // namespace payee_details_sheet_detail

namespace pds = payee_details_sheet_detail;

PayeeDetailsSheet::PayeeDetailsSheet(std::unique_ptr<PayeeDetailsSheetModel> model,
                                     std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("payeeDetails");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroller_ = new QScrollArea(this);
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroller_);
  // The scroll area must exist by now, since render() fills it. The id returned here is what the
  // destructor hands back.
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
}

// The listener holds a bare this, so it is taken off while model_ is still alive: members are
// destroyed after this body has run.
PayeeDetailsSheet::~PayeeDetailsSheet() { model_->removeListener(listener_); }

std::vector<QString> PayeeDetailsSheet::factTexts() const {
  std::vector<QString> texts;
  for (const QLabel* label : factLabels_) texts.push_back(label->text());
  return texts;
}

// Builds a complete new body and swaps it in with the last line. The members that point into the
// old body are emptied first, as their widgets go with it. The words are fetched anew each time,
// so a change of language needs no path of its own.
void PayeeDetailsSheet::render() {
  // A new body each time: the scroll area deletes the old one.
  body_ = new QWidget();
  column_ = new QVBoxLayout(body_);
  column_->setContentsMargins(20, 4, 20, 20);
  column_->setSpacing(8);
  factLabels_.clear();
  copies_.clear();
  refresh_ = nullptr;
  const l10n::Catalogue words = formats_().words();
  const l10n::AppLocalizations t(words);
  const PayeeFacts& facts = model_->facts();
  setAccessibleName(fromUtf8(t.payeeSheetTitle()));
  scroller_->setAccessibleName(fromUtf8(t.payeeSheetTitle()));
  if (OverlayHost* host = OverlayHost::around(this)) host->rename(QString(), fromUtf8(t.payeeSheetTitle()));

  auto* avatar = new PayeeAvatar(44, body_);
  avatar->setObjectName("payee-details-avatar");
  avatar->setFocusPolicy(Qt::NoFocus);
  avatar->setAccessibleName(outsideText(facts.name));
  avatar->setFace(facts.picture, fromUtf8(payeeLetter(facts.name)));
  column_->addWidget(avatar, 0, Qt::AlignHCenter);
  auto* name = roleLabel(QString(), TextRole::titleLarge, body_, true);
  // The name is not the app's own wording, so the label is created empty and filled through
  // setOutsideText.
  setOutsideText(*name, fromUtf8(facts.name));
  setTextLook(name, TextRole::titleLarge, 700);
  name->setAlignment(Qt::AlignCenter);
  column_->addWidget(name);
  auto* title = roleLabel(fromUtf8(t.payeeSheetTitle()), TextRole::bodySmall, body_, true);
  title->setAlignment(Qt::AlignCenter);
  column_->addWidget(title);

  // The refreshing flag goes in beside the facts, so the rows can differ while a refresh runs even
  // though the facts are the same. The labels are collected in row order, which is the order
  // factTexts() gives back.
  for (const FactRow& fact : payeeFactRows(words, facts, model_->refreshing())) {
    auto* row = new QWidget(body_);
    row->setObjectName(QString::fromStdString("payee-fact-" + fact.key));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(12);
    line->addWidget(pds::markOf(fact.mark, row), 0, Qt::AlignTop);
    auto* text = roleLabel(QString(), TextRole::bodyMedium, row, true);
    setPlainText(*text, fromUtf8(fact.text));
    line->addWidget(text, 1);
    factLabels_.push_back(text);
    column_->addWidget(row);
  }

  auto* divider = new QFrame(body_);
  divider->setFrameShape(QFrame::HLine);
  column_->addWidget(divider);

  for (const IdentifierRow& id : payeeIdentifierRows(words, facts)) {
    column_->addWidget(colouredLabel(fromUtf8(id.label), TextRole::labelSmall,
                                     &ColorScheme::onSurfaceVariant, body_));
    auto* row = new QHBoxLayout();
    // Selectable, and broken anywhere: a key has no spaces to wrap at.
    auto* value = new QPlainTextEdit(body_);
    value->setObjectName("payee-identifier");
    value->setReadOnly(true);
    value->setFrameShape(QFrame::NoFrame);
    value->setFont(fixedWidthFont(12));
    value->setWordWrapMode(QTextOption::WrapAnywhere);
    value->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    value->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control instead of being kept by the text field.
    value->setTabChangesFocus(true);
    value->viewport()->setAutoFillBackground(false);
    value->setStyleSheet("QPlainTextEdit { background: transparent; }");
    value->setPlainText(fromUtf8(id.value));
    // Room for two lines of the fixed-width font plus 8 pixels: a line spacing of 15 gives 38.
    value->setFixedHeight(QFontMetrics(value->font()).lineSpacing() * 2 + 8);
    value->setAccessibleName(fromUtf8(id.label));
    row->addWidget(value, 1);
    auto* copy = new QToolButton(body_);
    copy->setObjectName("payee-copy");
    copy->setIcon(IconProvider::icon("copy"));
    copy->setAutoRaise(true);
    copy->setToolTip(fromUtf8(t.commonCopy()));
    copy->setAccessibleName(fromUtf8(t.commonCopy() + " " + id.label));
    // The button gets its own copy of the value: id refers into a list that is gone once the loop
    // ends, long before a click. The words passed along are asked for at the click.
    const std::string text = id.value;
    QObject::connect(copy, &QToolButton::clicked, this, [this, text] { model_->copy(text, formats_().words()); });
    row->addWidget(copy, 0, Qt::AlignTop);
    copies_.push_back(copy);
    column_->addLayout(row);
  }
  auto* networkRow = new QHBoxLayout();
  networkRow->addWidget(colouredLabel(fromUtf8(t.payeeFactNetwork()), TextRole::labelSmall,
                                      &ColorScheme::onSurfaceVariant, body_));
  networkRow->addStretch(1);
  // The link's network by its name, as the link wrote it: isolated, as in
  // the page's header.
  QLabel* network = roleLabel(QString(), TextRole::bodyMedium, body_);
  setOutsideText(*network, fromUtf8(l10n::networkText(words, facts.network)));
  networkRow->addWidget(network);
  column_->addLayout(networkRow);

  // Without the offer refresh_ stays null from the reset above, so a caller of refreshButton() has
  // to check for that.
  if (model_->offersRefresh()) {
    refresh_ = new QPushButton(fromUtf8(t.payeeRefresh()), body_);
    refresh_->setObjectName("payee-refresh");
    setButtonKind(refresh_, ButtonKind::outlined);
    refresh_->setEnabled(model_->refreshEnabled());
    if (model_->refreshEnabled()) {
      refresh_->setIcon(IconProvider::icon("refresh"));
    } else {
      // The spinner stands where the icon was while the profile is read.
      auto* inside = new QHBoxLayout(refresh_);
      inside->setContentsMargins(12, 0, 12, 0);
      inside->addWidget(new ProgressCircle(16, 2, refresh_), 0, Qt::AlignVCenter | Qt::AlignLeading);
      inside->addStretch(1);
    }
    // The click does not wait for the result; the sheet changes when the model calls the listener.
    QObject::connect(refresh_, &QPushButton::clicked, this, [this] { unawaited(model_->refresh()); });
    column_->addWidget(refresh_);
  }
  column_->addStretch(1);
  // Comes last because a scroll area needs the widget's layout in place when the widget is handed
  // over. From here on the scroll area owns the body.
  scroller_->setWidget(body_);
}

}  // namespace qm::ui
