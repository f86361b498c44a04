/*
 * Lists the contacts of a ContactPickerModel as clickable rows under a page bar and a search
 * field. The constructor builds the lasting widgets and subscribes to the model. Typed text goes
 * to the model as a query, and the model's notices come back through render(), as does a change of
 * language. render() discards the rows it made before, builds new ones from the filtered contacts
 * and picks one of three stacked pages. Loading starts with the first showing, not with
 * construction.
 */
#include "app/ui/pay/contact_picker_view.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>

#include "app/l10n/app_localizations.h"
#include "app/models/peer_id_short.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/pay/pay_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/peer_avatar.h"
#include "app/ui/widgets/presence_indicator.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace contact_picker_view_detail {

constexpr int kAvatarRadius = 24;
constexpr int kPresenceSize = 12;
// The sum of a row's parts before its texts: margin 12, avatar 48, spacing 12. Dividers thus start
// where the names start, and a change to any of these sizes has to be made here too.
constexpr int kDividerIndent = 72;

// One contact: the avatar with its presence dot on the bottom end corner,
// the shown name over the short peer id; the whole row is one button.
class ContactRow : public QPushButton {
 public:
  ContactRow(const app::Contact& contact, Services& services, const l10n::Catalogue& words, QWidget* parent)
      : QPushButton(parent) {
    setObjectName("contactRow");
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    const std::string name = l10n::contactShownName(words, contact);
    // Bidi controls only steer how text is drawn, so they are taken out of the name given to
    // assistive tools.
    setAccessibleName(withoutBidiControls(fromUtf8(name)));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 8, 12, 8);
    line->setSpacing(12);
    auto* holder = new QWidget(this);
    holder->setFixedSize(2 * kAvatarRadius, 2 * kAvatarRadius);
    auto* avatar = new PeerAvatar(services, words, contact.peerId, kAvatarRadius, name, holder);
    avatar->setGeometry(0, 0, 2 * kAvatarRadius, 2 * kAvatarRadius);
    // Made after the avatar in the same parent, so it is painted on top of it.
    presence_ = new PresenceIndicator(services, contact.peerId, kPresenceSize, holder);
    // With an avatar of 48 and a dot of 12 the offset is 36, which puts the dot's edges on the
    // holder's edges. The holder has no layout to mirror it, so right to left the x is set to 0 by
    // hand.
    const int corner = 2 * kAvatarRadius - kPresenceSize;
    presence_->move(holder->layoutDirection() == Qt::RightToLeft ? 0 : corner, corner);
    line->addWidget(holder, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = new QLabel(this);
    title->setObjectName("contactName");
    setOutsideText(*title, fromUtf8(name));
    setTextLook(title, TextRole::bodyLarge, 600);
    texts->addWidget(title);
    auto* peer = new QLabel(this);
    peer->setObjectName("contactPeerId");
    setPlainText(*peer, withoutBidiControls(fromUtf8(app::shortPeerId(contact.peerId))));
    peer->setFont(fixedWidthFont(12));
    setTextColour(peer, ThemeColour(&ColorScheme::onSurface).atOpacity(0.5));
    texts->addWidget(peer);
    line->addLayout(texts, 1);
    // The whole row has to act as one button, so the mouse passes through what lies on it.
    // findChildren searches at all depths but finds only labels that exist already, so this stays
    // after the last one is made.
    for (QLabel* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A push button takes its size hint from its own text and icon, not from a layout inside it.
    // The 16 matches the layout's margins of 8 above and below, giving 64 in all.
    setMinimumHeight(2 * kAvatarRadius + 16);
  }
  PresenceIndicator* presence() const { return presence_; }

 private:
  PresenceIndicator* presence_;
};

// The rule sits in a holder, so that render() can insert and delete the line and its indent as one
// widget.
QWidget* divider(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* line = new QHBoxLayout(holder);
  // Indented from the start side.
  if (parent->layoutDirection() == Qt::RightToLeft) {
    line->setContentsMargins(0, 0, kDividerIndent, 0);
  } else {
    line->setContentsMargins(kDividerIndent, 0, 0, 0);
  }
  auto* rule = new QFrame(holder);
  rule->setFrameShape(QFrame::HLine);
  rule->setFixedHeight(1);
  setThemedStyleSheet(rule, QStringLiteral("background: %1; border: none;"), {&ColorScheme::outlineVariant});
  line->addWidget(rule);
  return holder;
}

}  // namespace contact_picker_view_detail

using namespace contact_picker_view_detail;

ContactPickerView::ContactPickerView(std::unique_ptr<ContactPickerModel> model, Services& services,
                                     std::function<l10n::Formats()> formats,
                                     std::function<void(const app::Contact&)> chosen,
                                     std::function<void()> back, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), services_(services), formats_(std::move(formats)),
      chosen_(std::move(chosen)) {
  setObjectName("contactPicker");
  using T = const l10n::AppLocalizations&;
  // The fixed texts follow a change of language; what was typed stays.
  const PayFixedTexts said(formats_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The title starts empty; followPayPageBar below supplies it.
  auto* bar = new PayPageBar(formats_(), QString(), std::move(back), this);
  bar->watchBackKeys(this);
  outer->addWidget(bar);
  search_ = new QLineEdit(this);
  search_->setObjectName("contactSearch");
  said.add([this](T t) {
    search_->setPlaceholderText(fromUtf8(t.contactsSearchHint()));
    search_->setAccessibleName(fromUtf8(t.contactsSearchHint()));
  });
  search_->addAction(IconProvider::icon("search"), QLineEdit::LeadingPosition);
  // The view does no filtering itself: it passes on the text and draws again when the model gives
  // notice.
  QObject::connect(search_, &QLineEdit::textChanged, this,
                   [this](const QString& text) { model_->setQuery(text.toStdString()); });
  auto* searchRow = new QHBoxLayout();
  searchRow->setContentsMargins(16, 8, 16, 8);
  searchRow->addWidget(search_);
  outer->addLayout(searchRow);
  stack_ = new QStackedWidget(this);
  // The order of the addWidget calls on the stack sets the page numbers that render() and page()
  // use.
  stack_->addWidget(spinnerPage(stack_));
  empty_ = new QLabel(stack_);
  empty_->setObjectName("contactPickerEmpty");
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  setTextLook(empty_, TextRole::bodyLarge, std::nullopt,
              [](const Theme& th) { return withOpacity(qcolor(th.colors.onSurface), 0.5); });
  stack_->addWidget(empty_);
  auto* scroller = new QScrollArea(stack_);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  said.add([scroller](T t) { scroller->setAccessibleName(fromUtf8(t.contactPickerTitle())); });
  list_ = new QWidget();
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(0);
  // Stays the last item: rows go in before it, and it takes up the spare height so that a short
  // list keeps to the top.
  listLayout_->addStretch(1);
  scroller->setWidget(list_);
  stack_->addWidget(scroller);
  outer->addWidget(stack_, 1);
  followPayPageBar(said, formats_, bar, this, [](T t) { return t.contactPickerTitle(); });
  listener_ = model_->addListener([this] { render(); });
  // Rows and the empty text are not among the fixed texts, so a new language needs a full
  // render().
  said.follow(this, [this] { render(); });
  render();
}

// The callback holds a bare pointer to this view, so it is removed while the view is still whole.
ContactPickerView::~ContactPickerView() { model_->removeListener(listener_); }

int ContactPickerView::page() const { return stack_->currentIndex(); }

void ContactPickerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  search_->setFocus(Qt::OtherFocusReason);
  // A page can be shown many times: the search field takes the focus each time, but the contacts
  // are loaded once.
  if (started_) return;
  started_ = true;
  unawaited(model_->load());
}

void ContactPickerView::render() {
  ContactPickerModel& m = *model_;
  // deleteLater lets a row that is still handling its own click finish. Until the event loop
  // deletes them, the old widgets stay in the layout, and the new ones go in ahead of them from
  // place 0.
  for (QWidget* widget : shown_) widget->deleteLater();
  shown_.clear();
  rows_.clear();
  if (m.loading()) {
    stack_->setCurrentIndex(0);
    return;
  }
  if (m.filtered().empty()) {
    setPlainText(*empty_, fromUtf8(m.emptyText()));
    stack_->setCurrentIndex(1);
    return;
  }
  // Counts places in the layout, not contacts: three contacts take 0, 2 and 4, with dividers at 1
  // and 3.
  int at = 0;
  for (const app::Contact& contact : m.filtered()) {
    if (at > 0) {
      QWidget* rule = divider(list_);
      listLayout_->insertWidget(at++, rule);
      shown_.push_back(rule);
    }
    auto* row = new ContactRow(contact, services_, formats_().words(), list_);
    // A copy, because the model's filtered list may have changed by the time the row is clicked.
    const app::Contact picked = contact;
    QObject::connect(row, &QPushButton::clicked, this, [this, picked] {
      if (chosen_) chosen_(picked);
    });
    listLayout_->insertWidget(at++, row);
    shown_.push_back(row);
    rows_.push_back(row);
  }
  stack_->setCurrentIndex(2);
}

}  // namespace qm::ui
