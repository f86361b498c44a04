/*
 * Draws one contact's page from a ContactDetailScreen and sends clicks back to it. render()
 * replaces the whole page, and each build method reads the model's present values, so no part is
 * updated in place. The model's listener, the language, the presence and block watches, and
 * palette or direction changes all lead to render(). Pointers to drawn parts therefore hold only
 * until the next redraw, while state that must outlast one, such as networkingOpen_, lives in the
 * view. The model is opened on the first show, not in the constructor.
 */
#include "app/ui/people/contact_detail_view.h"

#include <QtCore/QEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/services/blocks.h"
#include "app/services/presence_service.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/people/outside_image.h"
#include "app/ui/people/profile_columns.h"
#include "app/ui/people/profile_header_block.h"
#include "app/ui/people/profile_header_row.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/model/program_services.h"
#include "app/ui/widgets/peer_avatar.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace contact_detail_view {

// Sizes in pixels. The ring adds kRing on every side of the avatar: a radius of 42 and a ring of 4
// give a widget 2 * (42 + 4) = 92 wide and high.
constexpr int kBannerHeight = 140;
constexpr int kAvatarRadius = 42;
constexpr int kRing = 4;

// The header: banner over the row, the gradient from the secondary colour.
constexpr ProfileHeaderBlock::Look kHeaderLook{"contact-header", kBannerHeight, 16, 32, false, 0.3, 0.2};

// Gives the token's member pointer, not a colour read from one theme, so labels and the offline
// dot share one source for their muted tone.
ThemeColour tokenMuted() { return &DesktopTokens::mutedText; }

// Starts from the platform's own fixed-width font and changes only its size, so peer ids and keys
// keep even columns whatever fonts are installed.
QFont monoFont() {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(12);
  return f;
}

// The avatar in a ring of the panel colour.
class RingedAvatar : public QWidget {
 public:
  // Takes the avatar over as a Qt child, so it is deleted with the ring. The avatar is placed by
  // hand at (4, 4) with a side of 84 inside the fixed 92, which leaves the 4 pixel rim free on
  // each side; no layout is involved.
  explicit RingedAvatar(QWidget* avatar) : avatar_(avatar) {
    avatar_->setParent(this);
    setFixedSize(sizeHint());
    avatar_->setGeometry(kRing, kRing, 2 * kAvatarRadius, 2 * kAvatarRadius);
  }
  QSize sizeHint() const override { return QSize(2 * (kAvatarRadius + kRing), 2 * (kAvatarRadius + kRing)); }

 protected:
  // Fills the whole widget with a disc in the surface colour. Qt paints children after their
  // parent, so the avatar covers the middle and the disc shows around it. Without a theme nothing
  // is drawn, and only the avatar appears.
  void paintEvent(QPaintEvent*) override {
    auto theme = themeOf(this);
    if (!theme) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(DesktopTokens::of(*theme).surface));
    p.drawEllipse(rect());
  }

 private:
  // Owned through the Qt parent set in the constructor, so there is no delete here.
  QWidget* avatar_;
};

// The button has no parent yet; the caller must put it into a layout or a parent widget that takes
// it over.
QPushButton* iconButton(const QString& text, const char* icon, ButtonKind kind) {
  auto* b = new QPushButton(IconProvider::icon(icon), text);
  setButtonKind(b, kind);
  return b;
}

}  // namespace contact_detail_view


// The scroll area has to exist before the first render(), which reads its scroll bar and puts the
// page into it. That first page is drawn from a model not yet opened, and without a blocked card,
// because setBlockedCard() can only come later. The listener and watches call render() on this
// view, so they must not outlive it.
ContactDetailView::ContactDetailView(std::unique_ptr<ContactDetailScreen> model, Services& services,
                                     std::function<l10n::Formats()> formats, PeerLinkViewFactory linkView,
                                     QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      services_(services),
      formats_(std::move(formats)),
      linkView_(std::move(linkView)) {
  setObjectName("contact-detail");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setAccessibleName(outsideText(model_->name()));
  layout->addWidget(scroll_);
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  presenceWatch_ = watchPresenceIn(services_, [this] { render(); });
  blocksWatch_ = services_.watch<app::Blocks>([this] { render(); });
  render();
}

// The listener captures this view, so it is taken off before any member goes. Members are then
// destroyed in reverse order of declaration, which keeps the model alive until both service
// watches are gone.
ContactDetailView::~ContactDetailView() { model_->removeListener(listener_); }

// A widget gets a show event each time it is shown again, for example after a tab switch; started_
// makes the model open only the first time.
void ContactDetailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  // The result is not awaited here; what opening changes in the model reaches the page through the
  // listener.
  ignore(model_->open());
}

// Rebuilds the page when the colours or the reading direction change. render() sets palettes on
// the content and the viewport, not on this widget, so the redraw does not bring the same palette
// event back here in a loop.
void ContactDetailView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LayoutDirectionChange) render();
}

// An unchanged value returns early and spares a full rebuild. The state is kept in the view
// because the toggle button itself is replaced on every redraw.
void ContactDetailView::setNetworkingOpen(bool open) {
  if (open == networkingOpen_) return;
  networkingOpen_ = open;
  render();
}

// Redraws at once, so a contact that is already blocked gets its card now rather than at the next
// model change. An empty factory removes the card.
void ContactDetailView::setBlockedCard(BlockedCardFactory card) {
  blockedCard_ = std::move(card);
  render();
}

// The cast gives null both for no page and for a page that is not a WidgetPage, so the two cases
// need no separate test.
QWidget* ContactDetailView::blockedCard() const {
  auto* card = dynamic_cast<WidgetPage*>(blockedCardPage_.get());
  return card != nullptr ? card->widget() : nullptr;
}

// The static cast holds because render() is the one place that sets panels_, and it always stores
// a ProfileColumns. Code that puts another widget there must change this too.
bool ContactDetailView::panelsSideBySide() const {
  auto* row = static_cast<ProfileColumns*>(panels_);
  return row != nullptr && row->sideBySide();
}

// Builds a fresh page, swaps it into the scroll area, then fills it from top to bottom. Everything
// the accessors return is replaced on the way, so a caller must fetch the parts again after a
// change.
void ContactDetailView::render() {
  // Read before the swap, because setting a new widget sends the scroll bar back to the top.
  const int scrolled = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
  auto* content = new QWidget();
  content->setObjectName("contact-detail-content");
  content->setAutoFillBackground(true);
  setThemedPalette(content, {{QPalette::Window, &DesktopTokens::background}});
  // Below a short page the viewport shows: the same colour.
  scroll_->viewport()->setAutoFillBackground(true);
  setThemedPalette(scroll_->viewport(), {{QPalette::Window, &DesktopTokens::background}});
  auto* outer = new QHBoxLayout(content);
  outer->setContentsMargins(24, 24, 24, 24);
  auto* column = new QWidget();
  column->setMaximumWidth(ContactDetailScreen::kMaxContentWidth);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  // The column takes the width up to its maximum; the rest stays at the end.
  outer->addWidget(column, 1);
  outer->addStretch(0);
  content_ = content;
  // The old page goes later: a click on one of its buttons may be what
  // redraws it.
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  // The scroll area takes ownership of the content here. Its layout is already installed, which
  // QScrollArea needs in order to show the widget; the parts added below join that layout
  // afterwards.
  scroll_->setWidget(content);
  layout->addWidget(buildHeader());
  // The old card goes with the old page.
  blockedCardPage_.reset();
  // Two conditions must hold: a factory was given and the contact is blocked now. Unblocking leads
  // to a redraw that ends with blockedCardPage_ null.
  if (blockedCard_ && model_->blocked()) {
    blockedCardPage_ = blockedCard_(model_->contact().peerId, model_->name());
    // A page of another kind, or one without a widget, is still kept in blockedCardPage_ but adds
    // nothing to the layout.
    if (auto* card = dynamic_cast<WidgetPage*>(blockedCardPage_.get()); card != nullptr && card->widget() != nullptr) {
      layout->addWidget(card->widget());
    }
  }
  // C++ does not fix which of the two panel builders runs first. That is harmless as long as
  // neither writes a member the other reads, which is true of both now.
  panels_ = new ProfileColumns(buildContactPanel(), buildKeysPanel(), &ContactDetailScreen::panelsSideBySide);
  layout->addWidget(panels_);
  layout->addWidget(buildNetworkingCard());
  // Takes the spare height of a short page, so the cards stay at the top instead of being spread
  // apart.
  layout->addStretch(1);
  if (scroll_->verticalScrollBar()) scroll_->verticalScrollBar()->setValue(scrolled);
}

// Besides returning the header, sets headerRow_, refresh_, more_ and menu_ to the new widgets, so
// the accessors follow the page on screen. The formats are asked for anew on each build, which is
// how a change of language reaches the texts.
QWidget* ContactDetailView::buildHeader() {
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations texts(formats.words());
  const ContactDetailScreen& m = *model_;
  auto* avatar = new contact_detail_view::RingedAvatar(
      new PeerAvatar(services_, formats.words(), m.contact().peerId, contact_detail_view::kAvatarRadius, m.name()));

  auto* details = new QWidget();
  auto* detailsColumn = new QVBoxLayout(details);
  detailsColumn->setContentsMargins(0, 0, 0, 0);
  detailsColumn->setSpacing(4);
  auto* name = new ElidedLabel();
  name->setObjectName("contact-name");
  name->setText(outsideText(m.name()));
  setTextLook(name, TextRole::headlineSmall, 600);
  detailsColumn->addWidget(name);
  auto* presence = new QHBoxLayout();
  presence->setSpacing(6);
  // Online has one set colour for every theme; otherwise the dot takes the same muted tone as the
  // presence text beside it.
  auto* dot = new StatusDot(
      m.online() ? ThemeColour::fixed(QColor::fromRgba(0xFF4CC46A)) : contact_detail_view::tokenMuted(), nullptr);
  dot->setFixedSize(8, 8);
  presence->addWidget(dot);
  presence->addWidget(
      colouredLabel(fromUtf8(m.presenceText()), TextRole::bodySmall, contact_detail_view::tokenMuted(), nullptr));
  auto* peer = new QLabel();
  peer->setObjectName("contact-short-peer-id");
  setOutsideText(*peer, fromUtf8(m.shortPeerIdText()));
  peer->setFont(contact_detail_view::monoFont());
  presence->addWidget(peer);
  presence->addStretch(1);
  detailsColumn->addLayout(presence);

  refresh_ = contact_detail_view::iconButton(fromUtf8(texts.contactRefreshProfile()), "refresh", ButtonKind::outlined);
  refresh_->setObjectName("contact-refresh-profile");
  QObject::connect(refresh_, &QPushButton::clicked, this, [this] { ignore(model_->refreshProfile()); });

  more_ = new QToolButton();
  more_->setObjectName("contact-more");
  more_->setIcon(IconProvider::icon("more"));
  more_->setToolTip(fromUtf8(texts.contactMore()));
  more_->setAccessibleName(fromUtf8(texts.contactMore()));
  // The menu is a child of its button, so it goes with the old page and menus do not pile up over
  // redraws.
  menu_ = new QMenu(more_);
  menu_->setObjectName("contact-more-menu");
  QAction* copy = menu_->addAction(fromUtf8(texts.contactCopyPeerId()));
  // The data is a key that stays the same in every language, so an action can be found without its
  // translated label.
  copy->setData("copy");
  QObject::connect(copy, &QAction::triggered, this, [this] { model_->copyPeerId(); });
  // An empty label leaves the entry out. With no report label but a block label, the menu reads:
  // copy, block, separator, delete.
  if (const std::string label = m.reportLabel(); !label.empty()) {
    QAction* report = menu_->addAction(outsideText(label));
    report->setData("report");
    QObject::connect(report, &QAction::triggered, this, [this] { model_->report(); });
  }
  if (const std::string label = m.blockLabel(); !label.empty()) {
    QAction* block = menu_->addAction(outsideText(label));
    block->setData("block");
    QObject::connect(block, &QAction::triggered, this, [this] { model_->toggleBlock(); });
  }
  // Copy always stands above the separator and delete always below it, so it never ends up at an
  // edge of the menu, even when both optional entries are missing.
  menu_->addSeparator();
  QAction* remove = menu_->addAction(fromUtf8(m.deleteLabel()));
  remove->setData("delete");
  QObject::connect(remove, &QAction::triggered, this, [this] { ignore(model_->deleteContact()); });
  popUpOnClick(more_, menu_);

  headerRow_ = new ProfileHeaderRow(avatar, details, {refresh_, more_});
  QImage banner;
  // Without banner bytes the image stays null, and the header block is built all the same.
  if (const auto bytes = m.bannerBytes()) banner = decodedOutsideImage(*bytes);
  return new ProfileHeaderBlock(contact_detail_view::kHeaderLook, banner, headerRow_);
}

// Lists the model's facts with a copy button each, then the payment key while it is pending, the
// bio and the time of the last fetch. It stores no member; the returned panel is the only result.
QWidget* ContactDetailView::buildContactPanel() {
  const l10n::AppLocalizations texts(formats_().words());
  const ContactDetailScreen& m = *model_;
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  const ThemeColour muted = contact_detail_view::tokenMuted();
  for (const ContactFact& fact : m.facts()) {
    column->addWidget(colouredLabel(fromUtf8(fact.label), TextRole::labelSmall, muted, nullptr));
    auto* row = new QHBoxLayout();
    // One line cut with an ellipsis when narrow: a key has no place to
    // wrap, and the copy button beside it gives the whole value.
    auto* value = new ElidedLabel();
    value->setText(outsideText(fact.value));
    value->setFont(contact_detail_view::monoFont());
    value->setToolTip(fromUtf8(fact.value));
    value->setAccessibleName(fromUtf8(fact.label));
    row->addWidget(value, 1);
    auto* copy = new QToolButton();
    copy->setIcon(IconProvider::icon("copy"));
    copy->setToolTip(fromUtf8(texts.commonCopy()));
    // The copy buttons share one icon and tooltip, so the fact's label is added here to tell them
    // apart for a screen reader.
    copy->setAccessibleName(fromUtf8(texts.commonCopy()) + " " + fromUtf8(fact.label));
    // The fact is captured by copy: the loop's reference ends with the list facts() returned, long
    // before a click can come.
    QObject::connect(copy, &QToolButton::clicked, this, [this, fact] { model_->copyFact(fact); });
    row->addWidget(copy, 0, Qt::AlignTop);
    column->addLayout(row);
  }
  // While there is no payment key, a heading and the pending text take its place, without a copy
  // button because there is nothing to copy yet.
  if (!m.paymentKey()) {
    column->addWidget(colouredLabel(fromUtf8(texts.contactPaymentKey()), TextRole::labelSmall, muted, nullptr));
    column->addWidget(colouredLabel(fromUtf8(m.paymentKeyPendingText()), TextRole::bodySmall, muted, nullptr));
  }
  column->addWidget(colouredLabel(fromUtf8(texts.contactBio()), TextRole::labelSmall, muted, nullptr));
  // The bio's heading is drawn in either case. The text has no copy button, so it can be selected
  // with the mouse instead.
  if (const auto bio = m.bioText()) {
    auto* label = roleLabel(outsideText(*bio), TextRole::bodyMedium, nullptr, true);
    label->setObjectName("contact-bio");
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(label);
  } else {
    column->addWidget(colouredLabel(fromUtf8(texts.contactNoBio()), TextRole::bodyMedium, muted, nullptr));
  }
  if (const std::string fetched = m.profileFetchedText(); !fetched.empty()) {
    column->addWidget(colouredLabel(fromUtf8(fetched), TextRole::bodySmall, muted, nullptr));
  }
  DesktopPanel::Options options;
  options.title = fromUtf8(texts.contactPanel());
  options.padding = QMargins(16, 12, 16, 16);
  auto* panel = new DesktopPanel(options, body);
  panel->setObjectName("contact-panel");
  return panel;
}

// Shows one of three bodies, as the model decides: a progress circle, a message, or the rows of a
// key bundle. The action in the panel's title is chosen apart from the body, by whether the model
// gives it a label.
QWidget* ContactDetailView::buildKeysPanel() {
  const l10n::AppLocalizations texts(formats_().words());
  const ContactDetailScreen& m = *model_;
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  const ThemeColour muted = contact_detail_view::tokenMuted();
  switch (m.preKeysBody()) {
    // The alignment keeps the circle at its own size at the reading edge, where the column would
    // otherwise give it the full width.
    case PreKeysBody::loading: column->addWidget(new ProgressCircle(24, 3), 0, Qt::AlignLeading); break;
    case PreKeysBody::message:
      column->addWidget(colouredLabel(fromUtf8(m.preKeysMessage()), TextRole::bodySmall, muted, nullptr, true));
      break;
    case PreKeysBody::bundle: {
      // keyFact: the label in a column 150 wide, the value in the rest.
      const auto keyFact = [&](const std::string& label, QWidget* value) {
        auto* row = new QHBoxLayout();
        auto* l = colouredLabel(fromUtf8(label), TextRole::labelSmall, muted, nullptr, true);
        // One fixed width makes the values of all three rows start at the same place, however long
        // the translated labels are.
        l->setFixedWidth(150);
        row->addWidget(l);
        row->addWidget(value, 1, Qt::AlignLeading | Qt::AlignVCenter);
        column->addLayout(row);
      };
      keyFact(texts.contactPrekeysStatus(),
              new StatusPill(fromUtf8(texts.contactPrekeysVerifiedPill()), PillTone::good));
      auto* key = new QLabel(fromUtf8(m.bundleIdentityKeyText()));
      key->setFont(contact_detail_view::monoFont());
      keyFact(texts.contactPrekeysIdentityKey(), key);
      keyFact(texts.contactPrekeysSigned(), new QLabel(fromUtf8(m.bundleSignedPreKeyText())));
      break;
    }
  }
  DesktopPanel::Options options;
  options.title = fromUtf8(texts.contactPrekeysPanel());
  options.padding = QMargins(16, 12, 16, 16);
  // An empty label means no button. A click only starts the load; the new body comes with the
  // redraw that the model's change brings.
  if (const std::string action = m.preKeysActionLabel(); !action.empty()) {
    options.actionLabel = fromUtf8(action);
    options.onAction = [this] { ignore(model_->loadPreKeys()); };
  }
  auto* panel = new DesktopPanel(options, body);
  panel->setObjectName("contact-keys-panel");
  return panel;
}

// Builds the head in every case and the link and tests only while the card is open. Opening or
// closing it is a redraw of the whole page, so no widgets are hidden or shown here.
QWidget* ContactDetailView::buildNetworkingCard() {
  const l10n::AppLocalizations texts(formats_().words());
  const ContactDetailScreen& m = *model_;
  const ThemeColour muted = contact_detail_view::tokenMuted();
  auto* card = new QFrame();
  card->setObjectName("contact-networking");
  card->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(10);

  // The expandable card's head: icon, title, subtitle and chevron.
  auto* head = new QPushButton();
  head->setObjectName("contact-networking-toggle");
  setButtonKind(head, ButtonKind::text);
  head->setAccessibleName(fromUtf8(texts.contactAdvancedNetworking()));
  head->setCheckable(true);
  // Taken from the view's field, since this is a new button that knows nothing of earlier clicks.
  head->setChecked(networkingOpen_);
  auto* headRow = new QHBoxLayout(head);
  headRow->setContentsMargins(4, 4, 4, 4);
  auto* icon = new QLabel();
  IconProvider::setPixmap(icon, "hub", 24, &ColorScheme::primary);
  headRow->addWidget(icon);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  titles->addWidget(roleLabel(fromUtf8(texts.contactAdvancedNetworking()), TextRole::titleSmall, nullptr));
  titles->addWidget(
      colouredLabel(fromUtf8(texts.contactAdvancedNetworkingHint()), TextRole::bodySmall, muted, nullptr));
  headRow->addLayout(titles, 1);
  auto* chevron = new QLabel();
  IconProvider::setPixmap(chevron, networkingOpen_ ? "chevron-up" : "chevron-down", 20);
  headRow->addWidget(chevron);
  // QPushButton works out its size from its own text and icon, both empty here, and not from the
  // layout inside it. Without a minimum height the two lines of text would not fit.
  head->setMinimumHeight(56);
  QObject::connect(head, &QPushButton::clicked, this, [this] { setNetworkingOpen(!networkingOpen_); });
  column->addWidget(head);
  // Cleared before the early return: while the card is closed, the accessors give null rather than
  // buttons of the page being deleted.
  check_ = nullptr;
  ping_ = nullptr;
  if (!networkingOpen_) return card;

  auto* linkLabel = roleLabel(fromUtf8(texts.contactLink()), TextRole::labelLarge, nullptr);
  setTextLook(linkLabel, TextRole::labelLarge, 600, [](const Theme& t) { return qcolor(t.colors.onSurface); });
  column->addWidget(linkLabel);
  // Calling an empty std::function throws, so the factory is tested first; without one only the
  // heading stands. Each redraw while the card is open makes a new link view.
  if (linkView_) column->addWidget(linkView_(m.contact().peerId, ContactDetailScreen::kLinkInterval));
  auto* divider = new QFrame();
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);

  // check: title, hint, a pill under them and a button at the end.
  const auto check = [&](const std::string& title, const std::string& hint, const CheckPill& pill,
                         const std::string& button, const char* iconName, bool busy) {
    auto* row = new QHBoxLayout();
    auto* words = new QVBoxLayout();
    words->setSpacing(4);
    words->addWidget(roleLabel(fromUtf8(title), TextRole::titleSmall, nullptr));
    words->addWidget(colouredLabel(fromUtf8(hint), TextRole::bodySmall, muted, nullptr, true));
    words->addWidget(new StatusPill(fromUtf8(pill.text), pill.tone), 0, Qt::AlignLeading);
    row->addLayout(words, 1);
    auto* b = contact_detail_view::iconButton(fromUtf8(button), iconName, ButtonKind::outlined);
    // The spinner takes the icon's place. It is a child of the button outside any layout, so it is
    // placed by hand: 16 pixels wide at x = 8, it covers 8 to 24.
    if (busy) {
      b->setIcon(QIcon());
      auto* spinner = new ProgressCircle(16, 2, b);
      spinner->move(8, 8);
    }
    // Disabled while its test runs, so a second click cannot start another. The redraw after the
    // test enables the button and brings its icon back.
    b->setEnabled(!busy);
    row->addWidget(b, 0, Qt::AlignVCenter);
    column->addLayout(row);
    return b;
  };
  check_ = check(texts.contactReachability(), texts.contactReachabilityHint(), m.reachabilityPill(),
                 texts.contactCheck(), "refresh", m.checking());
  check_->setObjectName("contact-check");
  QObject::connect(check_, &QPushButton::clicked, this, [this] { ignore(model_->connectionCheck()); });
  // Uses its own busy flag, so a running reachability check does not by itself disable the ping
  // button, nor the other way round.
  ping_ = check(texts.contactStream(), texts.contactStreamHint(), m.streamPill(), texts.contactPing(), "swap",
                m.streamChecking());
  ping_->setObjectName("contact-ping");
  QObject::connect(ping_, &QPushButton::clicked, this, [this] { ignore(model_->streamConnectionCheck()); });
  return card;
}

}  // namespace qm::ui
