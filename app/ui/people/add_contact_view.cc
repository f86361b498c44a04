/*
 * Builds the page that adds a contact, with a directory search on one tab and a peer id form on
 * the other, and keeps it in step with an AddContactScreen model. Typing and clicks go to the
 * model; its listener calls render(), which brings the tab, the directory results and the form up
 * to date. Input fields live as long as the page, while the results and the lookup card are thrown
 * away and built again on each render. Fixed words are registered with fixed_, which writes them
 * in the language in use, and a change of language also renders the page again.
 */
#include "app/ui/people/add_contact_view.h"

#include <QtCore/QPropertyAnimation>
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/services/blocks.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/people/outside_image.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace add_contact_view {


ThemeColour muted() { return &DesktopTokens::mutedText; }

// A round badge: an image, else a letter on a tint of the primary colour.
class Badge : public QWidget {
 public:
  // The widget is a square of twice the radius, so a radius of 24 gives 48 by 48 pixels. Without
  // an image the letter is drawn.
  Badge(int radius, QString letter, QImage image = QImage())
      : radius_(radius), letter_(std::move(letter)), image_(std::move(image)) {
    setFixedSize(2 * radius, 2 * radius);
  }
  const QString& letter() const { return letter_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    auto theme = themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    if (!image_.isNull()) {
      // The clip cuts the picture to the circle; the early return keeps the tint and the letter
      // from being painted over it.
      p.setClipPath(circle);
      p.drawImage(rect(), image_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
      return;
    }
    // Blue stands in when no theme is found for the widget, so the badge can still be painted.
    const QColor primary = theme ? qcolor(theme->colors.primary) : QColor(Qt::blue);
    p.fillPath(circle, withOpacity(primary, 0.18));
    QFont f = font();
    // Four fifths of the radius in whole pixels: a radius of 24 gives 19, a radius of 40 gives 32.
    f.setPixelSize(radius_ * 4 / 5);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(primary);
    p.drawText(rect(), Qt::AlignCenter, letter_);
  }

 private:
  int radius_;
  QString letter_;
  QImage image_;
};

QFont monoFont() {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(12);
  return f;
}

}  // namespace add_contact_view

AddContactView::AddContactView(std::unique_ptr<AddContactScreen> model, Services& services,
                               std::function<l10n::Formats()> formats, PresenceIndicatorFactory presence,
                               QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      services_(services),
      formats_(std::move(formats)),
      fixed_(formats_),
      presence_(std::move(presence)) {
  setObjectName("add-contact");
  using T = const l10n::AppLocalizations&;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 16, 24, 16);
  column->setSpacing(12);
  auto* title = roleLabel(QString(), TextRole::titleLarge, nullptr);
  title->setObjectName("add-contact-title");
  fixed_.label(title, [](T t) { return t.addContactTitle(); });
  column->addWidget(title);
  tabs_ = new QTabBar();
  tabs_->setObjectName("add-contact-tabs");
  tabs_->setExpanding(false);
  tabs_->setDrawBase(true);
  tabs_->addTab(IconProvider::icon("people"), QString());
  tabs_->addTab(IconProvider::icon("key"), QString());
  fixed_.add([this](T t) {
    tabs_->setTabText(0, fromUtf8(t.addContactTabDirectory()));
    tabs_->setTabText(1, fromUtf8(t.addContactTabPeerId()));
  });
  column->addWidget(tabs_);
  // The pages go in the same order as the tabs above, directory at 0 and peer id at 1, because the
  // model's one tab number selects both.
  stack_ = new QStackedWidget();
  stack_->addWidget(buildDirectoryTab());
  stack_->addWidget(buildPeerIdTab());
  column->addWidget(stack_, 1);
  // Connected after the tabs are added, since QTabBar reports a change of current tab when it gets
  // its first one, and that is no choice of the user's for the model to hear.
  QObject::connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { model_->setTab(index); });
  listener_ = model_->addListener([this] { render(); });
  fixed_.follow(this, [this] { render(); });
  blocksWatch_ = services_.watch<app::Blocks>([this] { model_->blocksChanged(); });
  // The listener reports changes, so the state the model starts with has to be drawn once here.
  render();
}

// The listener is removed before dispose(), so that nothing the model may report while it shuts
// down reaches render() on a view that is going away.
AddContactView::~AddContactView() {
  model_->removeListener(listener_);
  model_->dispose();
}

void AddContactView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget is shown again each time it returns from being hidden; the flag lets the service be
  // started on the first showing and no later one.
  if (started_) return;
  started_ = true;
  ignore(model_->initializeService());
}

QWidget* AddContactView::buildDirectoryTab() {
  using T = const l10n::AppLocalizations&;
  auto* tab = new QWidget();
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(8);
  search_ = new QLineEdit();
  search_->setObjectName("add-contact-search");
  search_->addAction(IconProvider::icon("search"), QLineEdit::LeadingPosition);
  search_->setClearButtonEnabled(true);
  // Every edit goes straight to the model, the clear button's included, as that also changes the
  // text.
  QObject::connect(search_, &QLineEdit::textChanged, this,
                   [this](const QString& text) { model_->onSearchChanged(text.toStdString()); });
  auto* searchRow = new QHBoxLayout();
  searchRow->addWidget(search_, 1);
  spinner_ = new ProgressCircle(16, 2);
  spinner_->setVisible(false);
  searchRow->addWidget(spinner_);
  column->addLayout(searchRow);
  // Left empty here; renderDirectory() puts a new body in it on each render. The search field
  // stays outside, so a render does not take the field or its cursor away while someone types.
  directoryScroll_ = new QScrollArea();
  directoryScroll_->setWidgetResizable(true);
  directoryScroll_->setFrameShape(QFrame::NoFrame);
  fixed_.add([this](T t) {
    search_->setPlaceholderText(fromUtf8(t.addContactSearchHint()));
    search_->setAccessibleName(fromUtf8(t.addContactSearchHint()));
    directoryScroll_->setAccessibleName(fromUtf8(t.addContactTabDirectory()));
  });
  column->addWidget(directoryScroll_, 1);
  return tab;
}

QWidget* AddContactView::buildPeerIdTab() {
  using T = const l10n::AppLocalizations&;
  // The form scrolls because a profile or failure card can make it taller than the window.
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  fixed_.add([scroll](T t) { scroll->setAccessibleName(fromUtf8(t.addContactTabPeerId())); });
  auto* form = new QWidget();
  form->setObjectName("add-contact-form");
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 12, 0, 12);
  column->setSpacing(12);

  auto* peerLabel = roleLabel(QString(), TextRole::labelLarge, nullptr);
  fixed_.label(peerLabel, [](T t) { return t.addContactPeerIdLabel(); });
  setTextLook(peerLabel, TextRole::labelLarge, 600, [](const Theme& t) { return qcolor(t.colors.onSurface); });
  column->addWidget(peerLabel);
  auto* peerRow = new QHBoxLayout();
  peerId_ = new QLineEdit();
  peerId_->setObjectName("add-contact-peer-id");
  // textChanged also fires when code sets the text, so a text written by renderPeerId() comes back
  // to the model through here. It is then the text the model already holds.
  QObject::connect(peerId_, &QLineEdit::textChanged, this,
                   [this](const QString& text) { model_->setPeerIdText(text.toStdString()); });
  peerRow->addWidget(peerId_, 1);
  scan_ = new QToolButton();
  scan_->setObjectName("add-contact-scan");
  scan_->setIcon(IconProvider::icon("qr-code"));
  scan_->setIconSize(QSize(32, 32));
  fixed_.add([this](T t) {
    peerId_->setPlaceholderText(fromUtf8(t.addContactPeerIdHint()));
    peerId_->setAccessibleName(fromUtf8(t.addContactPeerIdLabel()));
    scan_->setToolTip(fromUtf8(t.addContactScanQr()));
    scan_->setAccessibleName(fromUtf8(t.addContactScanQr()));
  });
  QObject::connect(scan_, &QToolButton::clicked, this, [this] { model_->scanQr(); });
  peerRow->addWidget(scan_);
  column->addLayout(peerRow);

  // Its text is the model's, written when the page renders.
  lookup_ = new QPushButton(IconProvider::icon("search"), QString());
  lookup_->setObjectName("add-contact-lookup");
  setButtonKind(lookup_, ButtonKind::outlined);
  QObject::connect(lookup_, &QPushButton::clicked, this, [this] { ignore(model_->lookupProfile()); });
  column->addWidget(lookup_);

  // An empty slot between Lookup and the name, where renderPeerId() puts the card for the last
  // lookup. Having its own layout keeps the card in this place however often it is replaced.
  cards_ = new QVBoxLayout();
  column->addLayout(cards_);

  // This label and the name field below are shown when a lookup has failed and hidden otherwise;
  // renderPeerId() switches them.
  nameIntro_ = roleLabel(QString(), TextRole::labelLarge, nullptr);
  fixed_.label(nameIntro_, [](T t) { return t.addContactNameLabel(); });
  setTextLook(nameIntro_, TextRole::labelLarge, 600, [](const Theme& t) { return qcolor(t.colors.onSurface); });
  column->addWidget(nameIntro_);
  name_ = new QLineEdit();
  name_->setObjectName("add-contact-name");
  fixed_.add([this](T t) {
    name_->setPlaceholderText(fromUtf8(t.addContactNameHint()));
    name_->setAccessibleName(fromUtf8(t.addContactNameLabel()));
  });
  QObject::connect(name_, &QLineEdit::textChanged, this,
                   [this](const QString& text) { model_->setDisplayNameText(text.toStdString()); });
  column->addWidget(name_);

  add_ = new QPushButton(IconProvider::icon("person-add"), QString());
  add_->setObjectName("add-contact-add");
  fixed_.button(add_, [](T t) { return t.addContactButton(); });
  setButtonKind(add_, ButtonKind::filled);
  QObject::connect(add_, &QPushButton::clicked, this, [this] { ignore(model_->saveContact()); });
  column->addWidget(add_);
  column->addStretch(1);
  // The form's own order: the field, the scanner, Lookup, the name, Add.
  QWidget::setTabOrder(peerId_, scan_);
  QWidget::setTabOrder(scan_, lookup_);
  QWidget::setTabOrder(lookup_, name_);
  QWidget::setTabOrder(name_, add_);
  scroll->setWidget(form);
  return scroll;
}

void AddContactView::showTab(int index) {
  // render() calls this on every change of the model, so an unchanged tab must return here or the
  // slide would start again with each key typed.
  if (stack_->currentIndex() == index) return;
  stack_->setCurrentIndex(index);
  QWidget* page = stack_->currentWidget();
  // The page has already been switched, so returning here merely skips the movement: for the
  // directory tab, with reduced motion, or while the view is hidden.
  if (index != AddContactScreen::kPeerIdTab || motionReduced() || !isVisible()) return;
  // A short slide in from the end of the reading direction.
  const int from = layoutDirection() == Qt::RightToLeft ? -stack_->width() / 6 : stack_->width() / 6;
  // The page is both target and parent, so the animation cannot outlive it; once finished, it
  // deletes itself.
  auto* slide = new QPropertyAnimation(page, "pos", page);
  slide->setDuration(180);
  slide->setStartValue(QPoint(from, 0));
  slide->setEndValue(QPoint(0, 0));
  slide->setEasingCurve(QEasingCurve::OutCubic);
  slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void AddContactView::render() {
  // Covers a tab changed by the model. The comparison ends the round trip: a click on a tab sets
  // the model, the model renders, and by then both numbers agree.
  if (tabs_->currentIndex() != model_->tab()) tabs_->setCurrentIndex(model_->tab());
  showTab(model_->tab());
  renderDirectory();
  renderPeerId();
}

// Builds one result row as a button with its own layout, so the row as a whole selects the entry.
// The caller takes the tile into a layout, which gives it its parent.
QWidget* AddContactView::entryTile(const app::p2p_service::DirectoryEntryInfo& entry) {
  const l10n::AppLocalizations texts(formats_().words());
  auto* tile = new QPushButton();
  tile->setObjectName(QString::fromStdString("directory-entry-" + entry.peerId));
  setButtonKind(tile, ButtonKind::text);
  tile->setAccessibleName(outsideText(entry.displayName));
  // The badge is 48 pixels high and the margins add 6 above and below, 60 in all, so 64 leaves the
  // row room for it.
  tile->setMinimumHeight(64);
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(12);
  // The box has no layout, so the dot can overlap the badge. The dot is given its parent after the
  // badge and therefore lies on top of it.
  auto* badgeBox = new QWidget();
  badgeBox->setFixedSize(48, 48);
  auto* badge = new add_contact_view::Badge(24, fromUtf8(AddContactScreen::entryInitial(entry.displayName)));
  badge->setParent(badgeBox);
  // An empty factory is allowed and leaves the badge without a dot.
  if (presence_) {
    QWidget* dot = presence_(entry.peerId, 12);
    dot->setParent(badgeBox);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The 12 pixel dot sits in a bottom corner of the 48 pixel box: 48 - 12 = 36 for y, and x is
    // 36 at the right or 0 at the left in a right-to-left layout.
    dot->setGeometry(rtl ? 0 : 36, 36, 12, 12);
  }
  row->addWidget(badgeBox);
  auto* words = new QVBoxLayout();
  words->setSpacing(2);
  auto* name = new ElidedLabel();
  name->setText(outsideText(entry.displayName));
  setTextLook(name, TextRole::titleSmall, std::nullopt);
  words->addWidget(name);
  auto* subtitle = new ElidedLabel();
  subtitle->setText(outsideText(AddContactScreen::entrySubtitle(entry)));
  // A subtitle that is a peer id gets the fixed-width font; other subtitles get the small muted
  // text look.
  if (AddContactScreen::entrySubtitleIsPeerId(entry)) {
    subtitle->setFont(add_contact_view::monoFont());
  } else {
    setTextLook(subtitle, TextRole::bodySmall, std::nullopt,
                [](const Theme& t) { return qcolor(DesktopTokens::of(t).mutedText); });
  }
  words->addWidget(subtitle);
  row->addLayout(words, 1);
  auto* addIcon = new QLabel();
  IconProvider::setPixmap(addIcon, "person-add", 20);
  row->addWidget(addIcon);
  const std::string reportLabel = model_->reportLabel(entry);
  const std::string blockLabel = model_->blockLabel(entry);
  // An empty label means that the model does not offer the action. With both empty, the row has no
  // menu button at all.
  if (!reportLabel.empty() || !blockLabel.empty()) {
    auto* more = new QToolButton();
    more->setObjectName(QString::fromStdString("directory-more-button-" + entry.peerId));
    more->setIcon(IconProvider::icon("more"));
    const QString tip = outsideText(texts.directoryResultMore(entry.displayName));
    more->setToolTip(tip);
    more->setAccessibleName(tip);
    auto* menu = new QMenu(more);
    menu->setObjectName(QString::fromStdString("directory-more-" + entry.peerId));
    if (!reportLabel.empty()) {
      QAction* a = menu->addAction(outsideText(reportLabel));
      // The data names the action independently of its label, which changes with the language.
      a->setData("report");
      // The entry is captured by value: the reference passed in belongs to the caller, and the
      // action may be chosen long after this function has returned.
      QObject::connect(a, &QAction::triggered, this, [this, entry] { model_->reportEntry(entry); });
    }
    if (!blockLabel.empty()) {
      QAction* a = menu->addAction(outsideText(blockLabel));
      a->setData("block");
      QObject::connect(a, &QAction::triggered, this, [this, entry] { model_->blockEntry(entry); });
    }
    popUpOnClick(more, menu);
    row->addWidget(more);
  }
  // The menu button is a child with its own clicks, so opening the menu does not select the entry.
  QObject::connect(tile, &QPushButton::clicked, this, [this, entry] { ignore(model_->selectDirectoryEntry(entry)); });
  return tile;
}

// Builds a whole new body for the model's present state and swaps it in at the end, so no row has
// to be matched with an older one.
void AddContactView::renderDirectory() {
  const l10n::AppLocalizations texts(formats_().words());
  spinner_->setVisible(model_->searching());
  auto* body = new QWidget();
  body->setObjectName("add-contact-directory-body");
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  const ThemeColour mutedColour = add_contact_view::muted();
  // One part of the spare height goes above and two below, which sets the block higher than the
  // middle: of 300 spare pixels, 100 are above it.
  const auto emptyState = [&](const char* icon, const std::string& title, const std::string& subtitle) {
    column->addStretch(1);
    auto* picture = new QLabel();
    IconProvider::setPixmap(picture, icon, 64, mutedColour);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    column->addWidget(roleLabel(fromUtf8(title), TextRole::titleMedium, nullptr, true, Qt::AlignCenter));
    column->addWidget(colouredLabel(fromUtf8(subtitle), TextRole::bodyMedium, mutedColour, nullptr, true,
                                    Qt::AlignCenter));
    column->addStretch(2);
  };
  switch (model_->directoryView()) {
    case DirectoryView::notSearched:
      emptyState("people", texts.addContactSearchTitle(), texts.addContactSearchSubtitle());
      break;
    case DirectoryView::nothingFound:
      emptyState("search-off", texts.addContactNoUsers(), texts.addContactNoUsersHint());
      break;
    case DirectoryView::results: {
      // An empty count line means there is nothing to say, and the label is left out rather than
      // shown blank.
      if (const std::string count = model_->countLine(); !count.empty()) {
        auto* line = colouredLabel(fromUtf8(count), TextRole::bodySmall, mutedColour, nullptr);
        line->setObjectName("add-contact-count");
        column->addWidget(line);
      }
      for (const auto* entry : model_->shownResults()) column->addWidget(entryTile(*entry));
      if (model_->hasMoreRow()) {
        // While a search runs, a spinner takes the button's place, so more results cannot be asked
        // for twice from this row.
        if (model_->searching()) {
          column->addWidget(new ProgressCircle(20, 2), 0, Qt::AlignHCenter);
        } else {
          auto* more = new QPushButton(fromUtf8(texts.addContactLoadMore()));
          more->setObjectName("add-contact-load-more");
          setButtonKind(more, ButtonKind::text);
          QObject::connect(more, &QPushButton::clicked, this, [this] { ignore(model_->loadMoreResults()); });
          column->addWidget(more, 0, Qt::AlignHCenter);
        }
      }
      column->addStretch(1);
      break;
    }
  }
  // takeWidget() hands the old body back, which makes this code responsible for deleting it.
  // Deletion is put off because a render may have been started by a button inside that body, such
  // as the one that loads more; deleting it at once would destroy the button during its own click.
  if (QWidget* old = directoryScroll_->takeWidget()) old->deleteLater();
  directoryScroll_->setWidget(body);
  directoryBody_ = body;
}

void AddContactView::renderPeerId() {
  const l10n::AppLocalizations texts(formats_().words());
  const AddContactScreen& m = *model_;
  // Written only when the texts differ, since setText() moves the cursor to the end. Someone
  // typing in the middle of the id causes a render with equal texts, and the cursor stays where it
  // was.
  if (peerId_->text().toStdString() != m.peerIdText()) peerId_->setText(QString::fromStdString(m.peerIdText()));
  if (name_->text().toStdString() != m.displayNameText()) name_->setText(QString::fromStdString(m.displayNameText()));
  lookup_->setEnabled(!m.lookingUp());
  lookup_->setText(fromUtf8(m.lookingUp() ? texts.addContactLookingUp() : texts.addContactLookup()));
  add_->setEnabled(m.canAdd());
  // The old card is dropped on every render, whatever the lookup's state. The pointer is cleared
  // at once, so that a state without a card leaves nothing behind for the last line to add again.
  if (card_) card_->deleteLater();
  card_ = nullptr;
  const bool failed = m.lookupView() == LookupView::failed;
  nameIntro_->setVisible(failed);
  name_->setVisible(failed);
  auto theme = themeOf(this);
  if (m.lookupView() == LookupView::found) {
    auto* card = new QFrame();
    card->setObjectName("add-contact-profile-card");
    card->setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    QImage avatar;
    // Without avatar bytes the image stays null, and the badge falls back to the initial.
    if (m.avatarBytes()) avatar = decodedOutsideImage(*m.avatarBytes());
    column->addWidget(new add_contact_view::Badge(40, fromUtf8(m.foundInitial()), avatar), 0, Qt::AlignHCenter);
    auto* name = roleLabel(outsideText(m.foundName()), TextRole::titleMedium, nullptr, false, Qt::AlignCenter);
    setTextLook(name, TextRole::titleMedium, 700);
    column->addWidget(name);
    // The bio is optional and may also be present but empty; either way no label is made, so the
    // card has no gap.
    if (m.foundProfile()->bio && !m.foundProfile()->bio->empty()) {
      auto* bio = roleLabel(outsideText(*m.foundProfile()->bio), TextRole::bodyMedium, nullptr, true, Qt::AlignCenter);
      // Room for three lines and 2 pixels more: with a line spacing of 16 that is 50 pixels, so a
      // long bio cannot push the rest of the form far down.
      bio->setMaximumHeight(bio->fontMetrics().lineSpacing() * 3 + 2);
      column->addWidget(bio);
    }
    auto* found = new QHBoxLayout();
    found->addStretch(1);
    // A fixed, fully opaque green, which stays the same in each theme, unlike the error colour
    // below that comes from the colour scheme.
    const ThemeColour green = ThemeColour::fixed(QColor::fromRgba(0xFF2E9E4F));
    auto* check = new QLabel();
    IconProvider::setPixmap(check, "check-circle", 18, green);
    found->addWidget(check);
    found->addWidget(colouredLabel(fromUtf8(texts.addContactProfileFound()), TextRole::labelLarge, green, nullptr));
    found->addStretch(1);
    column->addLayout(found);
    card_ = card;
  } else if (failed) {
    const ThemeColour error = &ColorScheme::error;
    auto* card = new QFrame();
    card->setObjectName("add-contact-failed-card");
    // A plain frame leaves its background unpainted; this makes it fill with the Window colour,
    // set next to the error colour at a tenth of its strength.
    card->setAutoFillBackground(true);
    setThemedPalette(card, {{QPalette::Window, error.atOpacity(0.10)}});
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    auto* head = new QHBoxLayout();
    auto* icon = new QLabel();
    IconProvider::setPixmap(icon, "error-outline", 20, error);
    head->addWidget(icon);
    auto* title = colouredLabel(fromUtf8(texts.addContactLookupFailed()), TextRole::titleSmall, error, nullptr);
    head->addWidget(title, 1);
    column->addLayout(head);
    // The reason is shown if the model has one; the title and the request for a name appear
    // without it too.
    if (m.lookupError()) {
      column->addWidget(roleLabel(outsideText(*m.lookupError()), TextRole::bodyMedium, nullptr, true));
    }
    auto* divider = new QFrame();
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    column->addWidget(roleLabel(fromUtf8(texts.addContactManualName()), TextRole::bodyMedium, nullptr, true));
    card_ = card;
  }
  // While there is neither a found profile nor a failure, no card was made and the slot stays
  // empty.
  if (card_) cards_->addWidget(card_);
}

}  // namespace qm::ui
