/*
 * Builds the page of one identity from its model and builds it again whole: the constructor, the
 * model's listener, the directory's watcher and the change events all lead to render(), which
 * drops the old content widget and makes header, columns and danger zone anew. The parts ask
 * formats_ again while they are built, so each redraw speaks the language then in use. Clicks go
 * to the model as calls whose futures are dropped; what changes comes back as another redraw. The
 * payment key and website cards are the exception, moved from the old page into the new one. The
 * model is opened at the first show, not in the constructor.
 */
#include "app/ui/people/identity_detail_view.h"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QFontDatabase>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidgetAction>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/people/outside_image.h"
#include "app/ui/people/profile_columns.h"
#include "app/ui/people/profile_header_block.h"
#include "app/ui/people/profile_header_row.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace identity_detail_view {

constexpr int kBannerHeight = 150;
// The radius of the picture alone. The ring lies outside it, so the avatar is 2 × (44 + 4) = 96
// pixels wide and high.
constexpr int kAvatarRadius = 44;
constexpr int kRing = 4;

// The header: banner over the row, the gradient from the primary colour.
constexpr ProfileHeaderBlock::Look kHeaderLook{"identity-header", kBannerHeight, 20, 36, true, 0.35, 0.2};

// Names the token instead of a colour value, so the colour is looked up in the theme and not fixed
// here.
ThemeColour mutedOf() { return &DesktopTokens::mutedText; }

// The families are tried in order; the style hint asks Qt for a fixed-width font where none of
// them is installed. The size is in pixels, not points.
QFont monoFont(int size) {
  QFont f(QStringLiteral("Menlo"));
  f.setFamilies({QStringLiteral("Menlo"), QStringLiteral("Courier New"), QStringLiteral("monospace")});
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(size);
  return f;
}

// The avatar: a circle of radius 44 in a ring of the surface colour, the
// picture or the letter.
class IdentityAvatar : public QWidget {
 public:
  // A null `picture` is allowed and means that the letter is drawn.
  IdentityAvatar(QImage picture, QString letter) : picture_(std::move(picture)), letter_(std::move(letter)) {
    setObjectName("identity-avatar");
    setFixedSize(2 * (kAvatarRadius + kRing), 2 * (kAvatarRadius + kRing));
    // Reads the member, as the parameter of the constructor has been moved from by now. The letter
    // is the name even where a picture covers it.
    setAccessibleName(letter_);
  }
  bool showsPicture() const { return !picture_.isNull(); }

 protected:
  // The surface disc is painted first over the whole 96 pixels, then the picture or the letter's
  // disc, 88 wide, on top of it 4 pixels in. The ring is the part of the first disc left
  // uncovered, so the order matters. Without a theme nothing is painted.
  void paintEvent(QPaintEvent*) override {
    auto theme = themeOf(this);
    if (!theme) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(DesktopTokens::of(*theme).surface));
    p.drawEllipse(rect());
    const QRectF inner(kRing, kRing, 2 * kAvatarRadius, 2 * kAvatarRadius);
    QPainterPath circle;
    circle.addEllipse(inner);
    if (!picture_.isNull()) {
      p.setClipPath(circle);
      // Scaled until both sides cover the circle's square, keeping the proportions: a picture of
      // 200 × 100 becomes 176 × 88, so no part of the circle stays bare. The clip set above cuts
      // off the rest.
      const QImage scaled =
          picture_.scaled(inner.size().toSize(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      p.drawImage(inner.topLeft(), scaled);
      return;
    }
    p.fillPath(circle, qcolor(theme->colors.primaryContainer));
    QFont f = font();
    f.setPixelSize(30);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(qcolor(theme->colors.onPrimaryContainer));
    p.drawText(inner, Qt::AlignCenter, letter_);
  }

 private:
  QImage picture_;
  QString letter_;
};

// The danger actions: side by side while both fit at a readable width,
// else the second on a line of its own, 16 below.
class DangerRow : public QWidget {
 public:
  // At exactly 620 the spacing of 24 leaves (620 − 24) / 2 = 298 pixels for each action; at 619
  // they are stacked.
  static constexpr int kSideBySideFrom = 620;
  DangerRow(QWidget* first, QWidget* second) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(24);
    layout_->addWidget(first, 1, Qt::AlignTop);
    layout_->addWidget(second, 1, Qt::AlignTop);
  }

 protected:
  // The direction is compared first, so the layout is touched only when the width crosses the
  // limit and not at every pixel of a drag. Spacing changes together with it, since 24 belongs to
  // the row and 16 to the stack.
  void resizeEvent(QResizeEvent* event) override {
    const bool wide = width() >= kSideBySideFrom;
    const auto direction = wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (layout_->direction() != direction) {
      layout_->setDirection(direction);
      layout_->setSpacing(wide ? 24 : 16);
    }
    QWidget::resizeEvent(event);
  }

 private:
  QBoxLayout* layout_;
};

// A catalogue text as a button's label: "&" is shown, not taken as the
// keyboard shortcut's mark.
QString buttonLabel(const QString& text) {
  // `text` is const, so a copy is changed: "A & B" becomes "A && B", which Qt draws with a single
  // "&".
  QString escaped = text;
  return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Takes the text unescaped, as buttonLabel() doubles its "&" here; a caller that had escaped it
// already would show two. The button has no parent until a layout takes it.
QPushButton* iconButton(const QString& text, const char* icon, ButtonKind kind) {
  auto* b = new QPushButton(IconProvider::icon(icon), buttonLabel(text));
  b->setIconSize(QSize(15, 15));
  setButtonKind(b, kind);
  return b;
}

DesktopPanel* panel(const std::string& title, QWidget* body, const char* name) {
  DesktopPanel::Options options;
  options.title = fromUtf8(title);
  options.padding = QMargins(18, 16, 18, 16);
  auto* p = new DesktopPanel(options, body);
  p->setObjectName(name);
  return p;
}

// Keeps a menu that opens from `anchor` inside the anchor's window: it
// opens under the anchor with its trailing edge at the anchor's (the ⋮
// button stands at the trailing end of the header), shifted back in where
// it would pass a side of the window, and above the anchor where there is
// no room under it.
class MenuInWindow final : public QObject {
 public:
  // A child of the menu it watches, so `new` without keeping the pointer is enough: it goes when
  // the menu goes.
  MenuInWindow(QMenu* menu, QWidget* anchor) : QObject(menu), menu_(menu), anchor_(anchor) {
    menu->installEventFilter(this);
  }

  // Acts on the menu's own Show event, which Qt sends just before the menu becomes visible. By
  // then aboutToShow has run fillMenu(), so the size hint measures the items about to be seen. It
  // returns false on each path because the menu still has to handle the event itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != menu_ || event->type() != QEvent::Show || anchor_ == nullptr) return false;
    const QWidget* window = anchor_->window();
    // Everything is reckoned in global coordinates, as a menu is a window of its own and move()
    // places it on the screen.
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect button(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    const QSize size = menu_->sizeHint().boundedTo(area.size());
    const bool rtl = anchor_->layoutDirection() == Qt::RightToLeft;
    // QRect::right() is the last pixel inside, hence the + 1. A button from 900 to 939 has its
    // edge at 940, so a menu 200 wide starts at 740. In a right-to-left layout the trailing edge
    // is the left one and the menu starts there.
    int x = rtl ? button.left() : button.right() + 1 - size.width();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. In a window from 0 to 999 a menu 200 wide may start at 800 at the furthest.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    int y = button.bottom() + 1;
    // With the window ending at 700 and a button from 640 to 680, a menu 100 high would reach 780,
    // so it opens at 640 − 100 = 540. The top of the window is the limit there.
    if (y + size.height() > area.bottom() + 1) y = std::max(area.top(), button.top() - size.height());
    menu_->resize(size);
    menu_->move(x, y);
    return false;
  }

 private:
  // A plain pointer will do, since the menu is this object's parent; the button is not, so it is
  // held weakly and tested before use.
  QMenu* menu_;
  QPointer<QWidget> anchor_;
};

}  // namespace identity_detail_view

IdentityDetailView::IdentityDetailView(std::unique_ptr<IdentityDetailScreen> model,
                                       std::function<l10n::Formats()> formats, IdentityPieces pieces,
                                       std::function<std::function<void()>(std::function<void()>)> watchDirectory,
                                       QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)), pieces_(std::move(pieces)) {
  setObjectName("identity-detail");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  // The content takes the viewport's width, and with the horizontal bar off below nothing scrolls
  // sideways. The columns and the danger actions rely on this: they rearrange themselves by the
  // width they are given.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(scroll_);
  listener_ = model_->addListener([this] { render(); });
  // An empty `watchDirectory` leaves unwatchDirectory_ empty too, which the destructor tests for.
  if (watchDirectory) unwatchDirectory_ = watchDirectory([this] { render(); });
  render();
}

// Both callbacks hold `this`, so they are withdrawn before the page is gone. The model is still
// alive here, as members are destroyed after this body.
IdentityDetailView::~IdentityDetailView() {
  model_->removeListener(listener_);
  if (unwatchDirectory_) unwatchDirectory_();
}

// Runs again whenever the page is hidden and shown, but the model is opened once. The flag is set
// before open(), so a show event arriving during that call would not open it a second time.
void IdentityDetailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  ignore(model_->open());
}

void IdentityDetailView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The theme manager's changes reach the page as a new palette; a change of
  // language writes the page again in place.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LayoutDirectionChange ||
      event->type() == QEvent::LanguageChange) {
    // No endless loop arises, because render() sets palettes on the content and the viewport and
    // not on this widget; a palette set on the page itself would come back here as a
    // PaletteChange.
    render();
  }
}

// False as well while the page is loading: columns_ is null then, and dynamic_cast of null gives
// null.
bool IdentityDetailView::columnsSideBySide() const {
  auto* columns = dynamic_cast<ProfileColumns*>(columns_);
  return columns != nullptr && columns->sideBySide();
}

// Replaces the whole content and keeps the place the user had scrolled to. The position is read
// before the old content is taken out and put back at the very end; the loading page, which
// returns early, does not restore it.
void IdentityDetailView::render() {
  const int scrolled = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
  auto* content = new QWidget();
  content->setObjectName("identity-detail-content");
  content->setAutoFillBackground(true);
  setThemedPalette(content, {{QPalette::Window, &DesktopTokens::background}});
  scroll_->viewport()->setAutoFillBackground(true);
  setThemedPalette(scroll_->viewport(), {{QPalette::Window, &DesktopTokens::background}});
  // Both point into the page about to go. They are cleared before anything is built because the
  // loading branch makes no replacements, and the accessors must not give out widgets of the old
  // page.
  columns_ = nullptr;
  menu_ = nullptr;
  scroll_->setAccessibleName(outsideText(model_->name()));
  // The old page goes later: a click on one of its buttons may be what
  // redraws it.
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  // The old content has to be taken out before this call: setWidget() deletes at once a widget
  // that is still set, and with it the button whose click may be running and the cards not yet
  // moved over.
  scroll_->setWidget(content);
  if (model_->loading()) {
    auto* centre = new QVBoxLayout(content);
    centre->addStretch(1);
    auto* spinner = new ProgressCircle(32, 3);
    spinner->setObjectName("identity-loading");
    centre->addWidget(spinner, 0, Qt::AlignCenter);
    centre->addStretch(1);
    return;
  }
  auto* outer = new QHBoxLayout(content);
  outer->setContentsMargins(24, 20, 24, 32);
  auto* column = new QWidget();
  column->setMaximumWidth(IdentityDetailScreen::kMaxContentWidth);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  outer->addWidget(column, 1, Qt::AlignTop);
  outer->addStretch(0);
  layout->addWidget(buildHeader());
  layout->addSpacing(20);
  // C++ leaves open which of the two columns is built first; neither reads anything the other
  // makes. The model's function decides from the width whether they stand side by side.
  auto* columns = new ProfileColumns(buildLeftColumn(), buildRightColumn(), &IdentityDetailScreen::columnsSideBySide);
  columns->setObjectName("identity-columns");
  columns_ = columns;
  layout->addWidget(columns_);
  layout->addSpacing(16);
  layout->addWidget(buildDangerZone());
  layout->addStretch(1);
  if (scroll_->verticalScrollBar()) scroll_->verticalScrollBar()->setValue(scrolled);
}

// Reads the model afresh and decodes both images again at each redraw. Where the model has no
// bytes the image stays null, and the avatar shows its letter.
QWidget* IdentityDetailView::buildHeader() {
  const l10n::AppLocalizations texts(formats_().words());
  const IdentityDetailScreen& m = *model_;
  QImage picture;
  if (const auto& bytes = m.avatarBytes()) picture = decodedOutsideImage(*bytes);
  auto* avatar = new identity_detail_view::IdentityAvatar(picture, outsideText(m.avatarLetter()));

  auto* details = new QWidget();
  auto* detailsColumn = new QVBoxLayout(details);
  detailsColumn->setContentsMargins(0, 0, 0, 0);
  detailsColumn->setSpacing(4);
  auto* nameRow = new QHBoxLayout();
  nameRow->setSpacing(10);
  auto* name = new ElidedLabel();
  name->setObjectName("identity-name");
  name->setText(outsideText(m.name()));
  setTextLook(name, TextRole::headlineSmall, 600);
  nameRow->addWidget(name, 0);
  if (m.active()) nameRow->addWidget(new StatusPill(fromUtf8(texts.badgeActive()), PillTone::good));
  // The name and the pill take no stretch, so the pill stands right behind the name and this takes
  // the remaining width.
  nameRow->addStretch(1);
  detailsColumn->addLayout(nameRow);
  auto* peer = new QLabel();
  peer->setObjectName("identity-short-peer-id");
  setOutsideText(*peer, fromUtf8(m.shortPeerIdText()));
  peer->setFont(identity_detail_view::monoFont(12));
  setTextColour(peer, identity_detail_view::mutedOf());
  detailsColumn->addWidget(peer);

  std::vector<QWidget*> actions;
  if (m.showsEdit()) {
    auto* edit =
        identity_detail_view::iconButton(fromUtf8(texts.identityDetailEditProfile()), "edit", ButtonKind::filled);
    edit->setObjectName("identity-edit-profile");
    QObject::connect(edit, &QPushButton::clicked, this, [this] { ignore(model_->openEditProfileDialog()); });
    actions.push_back(edit);
  }
  auto* more = new QToolButton();
  more->setObjectName("identity-more");
  more->setIcon(IconProvider::icon("more", identity_detail_view::mutedOf()));
  more->setToolTip(fromUtf8(texts.contactMore()));
  more->setAccessibleName(fromUtf8(texts.contactMore()));
  more->setStyleSheet("QToolButton { padding: 8px; }");
  menu_ = new QMenu(more);
  menu_->setObjectName("identity-menu");
  // The items are built each time the menu opens.
  QObject::connect(menu_, &QMenu::aboutToShow, this, [this] { fillMenu(); });
  // Filled once now too, so that identityMenu() has its items before the menu is first opened.
  fillMenu();
  popUpOnClick(more, menu_);
  new identity_detail_view::MenuInWindow(menu_, more);
  actions.push_back(more);

  auto* row = new ProfileHeaderRow(avatar, details, actions);
  row->setContentsMargins(0, 0, 0, 0);
  QImage banner;
  if (const auto& bytes = m.bannerBytes()) banner = decodedOutsideImage(*bytes);
  return new ProfileHeaderBlock(identity_detail_view::kHeaderLook, banner, row);
}

// clear() deletes the actions the menu owns, and a QWidgetAction deletes its default widget, so
// refilling leaves no old buttons behind. The items reflect the model at the moment of opening.
void IdentityDetailView::fillMenu() {
  if (!menu_) return;
  menu_->clear();
  // The clicks capture this pointer and not menu_: a redraw may have set menu_ to the next page's
  // menu, while a click must close the one it was made in.
  QMenu* menu = menu_;
  for (const IdentityMenuItem& item : model_->identityMenuItems()) {
    const char* icon = item.value == "set_active" ? "check-circle-outline" : "download";
    auto* button = new QPushButton(IconProvider::icon(icon), identity_detail_view::buttonLabel(fromUtf8(item.text)));
    button->setObjectName(QString::fromStdString("identity-menu-" + item.value));
    setButtonKind(button, ButtonKind::text);
    button->setMinimumHeight(48);
    button->setIconSize(QSize(20, 20));
    // Copied, because `item` is gone when the click comes.
    const std::string value = item.value;
    QObject::connect(button, &QPushButton::clicked, this, [this, menu, value] {
      // A click on a widget embedded in a menu does not close the menu by itself. It is closed
      // before the model is called, so the popup no longer holds the input if a dialog follows.
      menu->close();
      ignore(model_->onIdentityMenu(value));
    });
    QWidget* shown = button;
    if (item.value == "export" && pieces_.exportCallout) shown = pieces_.exportCallout(button);
    auto* action = new QWidgetAction(menu_);
    action->setDefaultWidget(shown);
    // The button draws the item; value and text are set on the action as well, so that code
    // walking the menu's actions can tell them apart.
    action->setData(QString::fromStdString(item.value));
    action->setText(fromUtf8(item.text));
    menu_->addAction(action);
  }
}

// `label` and `value` are UTF-8. The button calls `copy`, which goes to the model and does not
// read the label, whose text may be cut.
QWidget* IdentityDetailView::copyableFact(const std::string& label, const std::string& value,
                                          std::function<void()> copy) {
  const l10n::AppLocalizations texts(formats_().words());
  auto* fact = new QWidget();
  auto* column = new QVBoxLayout(fact);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(colouredLabel(fromUtf8(label), TextRole::bodySmall, identity_detail_view::mutedOf(), nullptr));
  auto* row = new QHBoxLayout();
  // One line cut with an ellipsis when narrow: a key has no place to wrap,
  // and the copy button beside it gives the whole value.
  auto* shown = new ElidedLabel();
  shown->setText(outsideText(value));
  shown->setFont(identity_detail_view::monoFont(12));
  shown->setToolTip(fromUtf8(value));
  shown->setAccessibleName(fromUtf8(label));
  row->addWidget(shown, 1);
  auto* button = new QToolButton();
  button->setIcon(IconProvider::icon("copy"));
  button->setIconSize(QSize(15, 15));
  button->setToolTip(fromUtf8(texts.commonCopy()));
  // The page has two such buttons, so the label is added to tell them apart where the icon is not
  // seen.
  button->setAccessibleName(fromUtf8(texts.commonCopy()) + " " + fromUtf8(label));
  QObject::connect(button, &QToolButton::clicked, this, [copy] { copy(); });
  row->addWidget(button, 0, Qt::AlignTop);
  column->addLayout(row);
  return fact;
}

QWidget* IdentityDetailView::buildLeftColumn() {
  const l10n::AppLocalizations texts(formats_().words());
  const IdentityDetailScreen& m = *model_;
  const ThemeColour muted = identity_detail_view::mutedOf();
  auto* left = new QWidget();
  auto* column = new QVBoxLayout(left);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  auto* facts = new QWidget();
  auto* factsColumn = new QVBoxLayout(facts);
  factsColumn->setContentsMargins(0, 0, 0, 0);
  factsColumn->setSpacing(12);
  auto* peerFact = copyableFact(texts.identityDetailPeerId(), m.peerId(), [this] { model_->copyPeerId(); });
  peerFact->setObjectName("identity-fact-peer-id");
  factsColumn->addWidget(peerFact);
  auto* keyFact = copyableFact(texts.identityDetailPublicKey(), m.publicKey(), [this] { model_->copyPublicKey(); });
  keyFact->setObjectName("identity-fact-public-key");
  factsColumn->addWidget(keyFact);
  auto* status = new QHBoxLayout();
  status->setSpacing(12);
  status->addWidget(colouredLabel(fromUtf8(texts.identityDetailStatus()), TextRole::bodySmall, muted, nullptr));
  const IdentityPill pill = m.statusPill();
  auto* pillWidget = new StatusPill(fromUtf8(pill.text), pill.tone);
  pillWidget->setObjectName("identity-status-pill");
  status->addWidget(pillWidget);
  status->addStretch(1);
  factsColumn->addLayout(status);
  column->addWidget(identity_detail_view::panel(texts.identityDetailPanel(), facts, "identity-facts-panel"));

  auto* profile = new QWidget();
  auto* profileColumn = new QVBoxLayout(profile);
  profileColumn->setContentsMargins(0, 0, 0, 0);
  profileColumn->setSpacing(4);
  profileColumn->addWidget(colouredLabel(fromUtf8(texts.identityDetailBio()), TextRole::bodySmall, muted, nullptr));
  if (const auto bio = m.bio()) {
    auto* label = roleLabel(outsideText(*bio), TextRole::bodyMedium, nullptr, true);
    label->setObjectName("identity-bio");
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    profileColumn->addWidget(label);
  } else {
    auto* none = colouredLabel(fromUtf8(texts.identityDetailNoBio()), TextRole::bodyMedium, muted, nullptr);
    none->setObjectName("identity-no-bio");
    profileColumn->addWidget(none);
  }
  if (m.showsDirectoryRow()) {
    profileColumn->addSpacing(10);
    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    setThemedPalette(divider, {{QPalette::WindowText, &DesktopTokens::border}});
    profileColumn->addWidget(divider);
    profileColumn->addSpacing(2);
    auto* row = new QHBoxLayout();
    auto* words = new QVBoxLayout();
    words->setSpacing(2);
    words->addWidget(roleLabel(fromUtf8(texts.identityDetailListed()), TextRole::bodyMedium, nullptr));
    // Read once, so that the line of text and the switch agree within one redraw.
    const bool listed = m.directoryListed();
    words->addWidget(
        colouredLabel(fromUtf8(listed ? texts.identityDirectoryListedOn() : texts.identityDetailListedOff()),
                      TextRole::bodySmall, muted, nullptr, true));
    row->addLayout(words, 1);
    auto* toggle = new QCheckBox();
    toggle->setObjectName("identity-directory-switch");
    toggle->setAccessibleName(fromUtf8(texts.identityDetailListed()));
    toggle->setChecked(listed);
    // Connected to clicked, not toggled: setChecked() emits toggled but not clicked, so putting
    // the switch back does not call this again. From off, a click arrives with `on` true and the
    // box already ticked; it is unticked and the model is asked for true. The directory's
    // announcement then brings a redraw, whose new switch reads directoryListed().
    QObject::connect(toggle, &QCheckBox::clicked, this, [this, toggle](bool on) {
      // The switch follows the service: it moves only when the service
      // announces the change.
      toggle->setChecked(!on);
      ignore(model_->toggleDirectoryListing(on));
    });
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    profileColumn->addLayout(row);
  }
  column->addWidget(identity_detail_view::panel(texts.identityDetailProfilePanel(), profile, "identity-profile-panel"));
  return left;
}

QWidget* IdentityDetailView::buildRightColumn() {
  const l10n::AppLocalizations texts(formats_().words());
  auto* right = new QWidget();
  auto* column = new QVBoxLayout(right);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  if (model_->active()) {
    // The factory runs only while no card exists; otherwise the card is still a child of the old
    // page, and addWidget() moves it here before the deferred deletion of that page. A redraw that
    // does not place the cards, as for an inactive identity, lets them go with the old page; the
    // QPointer turns null and the next active redraw makes new ones.
    if (pieces_.paymentKeyCard && !paymentKeyCard_) paymentKeyCard_ = pieces_.paymentKeyCard();
    if (paymentKeyCard_) column->addWidget(paymentKeyCard_);
    if (pieces_.websiteLinkCard && !websiteLinkCard_) websiteLinkCard_ = pieces_.websiteLinkCard();
    if (websiteLinkCard_) column->addWidget(websiteLinkCard_);
  } else {
    auto* text = colouredLabel(fromUtf8(texts.identityDetailPaymentKeyInactive()), TextRole::bodySmall,
                               identity_detail_view::mutedOf(), nullptr, true);
    column->addWidget(
        identity_detail_view::panel(texts.identityDetailPaymentKeyPanel(), text, "identity-payment-key-inactive"));
  }
  column->addStretch(1);
  return right;
}

QWidget* IdentityDetailView::dangerAction(const std::string& title, const std::string& detail, QPushButton* button) {
  auto* action = new QWidget();
  action->setMaximumWidth(480);
  auto* column = new QVBoxLayout(action);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* heading = roleLabel(fromUtf8(title), TextRole::bodyMedium, nullptr, true);
  setTextLook(heading, TextRole::bodyMedium, 600);
  column->addWidget(heading);
  column->addSpacing(2);
  column->addWidget(
      colouredLabel(fromUtf8(detail), TextRole::bodySmall, identity_detail_view::mutedOf(), nullptr, true));
  column->addSpacing(10);
  // The alignment leaves the button at its own width; without it the column would stretch it up to
  // 480.
  column->addWidget(button, 0, Qt::AlignLeading);
  return action;
}

QWidget* IdentityDetailView::buildDangerZone() {
  const l10n::AppLocalizations texts(formats_().words());
  auto* remove =
      identity_detail_view::iconButton(fromUtf8(texts.identityDetailDeleteButton()), "delete", ButtonKind::outlined);
  remove->setObjectName("identity-delete");
  const ThemeColour error = &ColorScheme::error;
  // The error colour goes to text, icon and border separately; the icon made by iconButton() is
  // replaced for this. All of them name the theme's colour and hold no fixed value.
  setTextColour(remove, error);
  remove->setIcon(IconProvider::icon("delete", error));
  setThemedStyleSheet(remove,
                      QStringLiteral("QPushButton { border: 1px solid %1; color: %1; border-radius: 8px; padding: 7px 16px; }"),
                      {error});
  // No question is asked here, nor for destroying below: both buttons hand straight over to the
  // model.
  QObject::connect(remove, &QPushButton::clicked, this, [this] { ignore(model_->deleteIdentity()); });
  auto* destroy =
      identity_detail_view::iconButton(fromUtf8(texts.identityDetailDestroyButton()), "warning", ButtonKind::filled);
  destroy->setIcon(IconProvider::icon("warning", ThemeColour::fixed(Qt::white)));
  destroy->setObjectName("identity-destroy");
  // Fixed colours, the same in each theme, unlike the delete button's. The value is read as alpha,
  // red, green, blue, so the leading FF makes it opaque.
  setButtonColour(destroy, ThemeColour::fixed(QColor::fromRgba(0xFFC62828)), ThemeColour::fixed(Qt::white));
  QObject::connect(destroy, &QPushButton::clicked, this, [this] { ignore(model_->nukeIdentity()); });
  auto* body = new identity_detail_view::DangerRow(
      dangerAction(texts.identityDetailDeleteTitle(), texts.identityDetailDeleteDetail(), remove),
      dangerAction(texts.identityDetailDestroyTitle(), texts.identityDetailDestroyDetail(), destroy));
  return identity_detail_view::panel(texts.identityDetailDangerZone(), body, "identity-danger-zone");
}

}  // namespace qm::ui
