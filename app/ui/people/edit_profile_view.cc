/*
 * Builds the profile editor, a black form over an EditProfileModel, and shows it as a modal card.
 * Clicks and typing go to the model; its listener calls render(), which brings the pictures, the
 * buttons and the saving state up to date and leaves the three text fields alone. Texts that
 * depend on the language alone are set in writeTexts(), which runs before render() because the
 * placing of the banner's buttons measures their labels. The result goes back through the close
 * callback given to the model: it pops the page, and the coroutine awaiting the dialog returns
 * what was popped.
 */
#include "app/ui/people/edit_profile_view.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/services.h"
#include "app/ui/core/sheet_geometry.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/people/outside_image.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace edit_profile_view {

constexpr int kBannerHeight = 200;
constexpr int kAvatarRadius = 50;
// Width of the black band round the avatar. It has the colour of the dialog's card, so over the
// banner it looks like a gap cut out around the picture.
constexpr int kRing = 4;
const QColor kDarkGrey(0x21, 0x21, 0x21);
const QColor kFieldGrey(0x2A, 0x2A, 0x2A);
const QColor kAvatarGrey(0x61, 0x61, 0x61);

// The picture of `bytes`, or a null image (nothing given, or not decodable).
QImage pictureOf(const db::Bytes* bytes) { return bytes ? decodedOutsideImage(*bytes) : QImage(); }

// Centres the glyph in `area`. QRect::center() rounds down to whole pixels: in a 600 by 200 strip
// it is (299, 99), so a glyph of 64 starts at (267, 67).
void paintIcon(QPainter& p, const QRect& area, const char* name, int size, const QColor& colour) {
  const QPixmap glyph = IconProvider::icon(name, ThemeColour::fixed(colour)).pixmap(size, size);
  p.drawPixmap(area.center().x() - size / 2, area.center().y() - size / 2, glyph);
}

// A white label on 60 % black, rounded into a pill.
QPushButton* pillButton(const char* icon, QWidget* parent) {
  auto* button = new QPushButton(IconProvider::icon(icon, ThemeColour::fixed(Qt::white)), QString(), parent);
  setButtonKind(button, ButtonKind::filled);
  setButtonColour(button, ThemeColour::fixed(QColor(0, 0, 0, 153)), ThemeColour::fixed(Qt::white));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// A small grey round button in a black ring with a white icon of 18.
QToolButton* roundButton(const char* icon, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(IconProvider::icon(icon, ThemeColour::fixed(Qt::white)));
  button->setIconSize(QSize(18, 18));
  button->setFixedSize(34, 34);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  // The radius of 17 is half the fixed size of 34, which makes the square button a circle; change
  // the two together. The focus rule recolours the border because that ring is the button's one
  // sign of keyboard focus here.
  button->setStyleSheet(
      "QToolButton { background: #616161; border: 2px solid black; border-radius: 17px; }"
      "QToolButton:hover { background: #757575; }"
      "QToolButton:focus { border-color: white; }");
  return button;
}

// Holds the scrolled body to the viewport's width: when the vertical scroll
// bar comes (seen right to left), the scroll area can leave the body as
// wide as the viewport was without it, and the form's end margin goes past
// the card's edge. The form never scrolls sideways.
class BodyWidthKeeper final : public QObject {
 public:
  // The scroll area is the parent and so deletes the keeper; the creator need not hold the
  // pointer. The filter sits on the viewport, not on the scroll area, because the viewport is what
  // changes width when the scroll bar comes or goes.
  BodyWidthKeeper(QScrollArea* scroll, QWidget* body) : QObject(scroll), viewport_(scroll->viewport()), body_(body) {
    viewport_->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == viewport_ && event->type() == QEvent::Resize) body_->setMaximumWidth(viewport_->width());
    // Returning false lets the resize go on to the viewport; swallowing it would keep the scroll
    // area from laying itself out.
    return false;
  }

 private:
  QWidget* viewport_;
  QWidget* body_;
};

// The banner area and the avatar laid over its lower edge.
class Hero : public QWidget {
 public:
  explicit Hero(QWidget* parent) : QWidget(parent) {
    // 200 + 50 + 4 + 8 = 262: the ring is centred on the banner's lower edge and reaches down to
    // 254, which leaves 8 free below it. The avatar's round buttons hang a little lower than the
    // ring and need that room.
    setFixedHeight(kBannerHeight + kAvatarRadius + kRing + 8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // The `given` flags are kept apart from the images because a null image has two meanings: no
  // bytes at all, or bytes that could not be decoded. paintEvent() shows a different placeholder
  // for each.
  void setPictures(QImage banner, bool bannerGiven, bool bannerRemoved, QImage avatar, bool avatarGiven) {
    banner_ = std::move(banner);
    bannerGiven_ = bannerGiven;
    bannerRemoved_ = bannerRemoved;
    avatar_ = std::move(avatar);
    avatarGiven_ = avatarGiven;
    update();
  }
  // Stores the text without asking for a repaint; the caller has to call update() afterwards, as
  // writeTexts() does.
  void setNoBannerText(QString text) { noBanner_ = std::move(text); }
  // The avatar's square with its ring, shared by the painting and the placing of the buttons so
  // that they stay in line. The side is 2 * (50 + 4) = 108; in a hero 600 wide the square starts
  // at (246, 146), half of it over the banner and half below.
  QRect avatarRect() const {
    const int d = 2 * (kAvatarRadius + kRing);
    return QRect(width() / 2 - d / 2, kBannerHeight - d / 2, d, d);
  }
  // Lays out the buttons over the hero, which no layout manages. It stays empty until the view has
  // created them all, hence the test before each call.
  std::function<void()> placeChildren;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (placeChildren) placeChildren();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect strip(0, 0, width(), kBannerHeight);
    p.fillRect(strip, kDarkGrey);
    if (!banner_.isNull()) {
      // Fills the strip and crops what sticks out evenly on both sides. A 600 by 600 picture on a
      // 600 by 200 strip keeps its size, and the source rectangle starts at y = (600 - 200) / 2 =
      // 200, so the middle third shows.
      const QImage scaled = banner_.scaled(strip.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      p.drawImage(strip, scaled, QRect((scaled.width() - strip.width()) / 2, (scaled.height() - strip.height()) / 2,
                                       strip.width(), strip.height()));
    } else if (bannerRemoved_ && !bannerGiven_) {
      p.setPen(QColor(255, 255, 255, 120));
      p.drawText(strip, Qt::AlignCenter, noBanner_);
    } else {
      paintIcon(p, strip, "image", 64, QColor(255, 255, 255, 110));
    }
    const QRect ring = avatarRect();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(ring);
    const QRect face = ring.adjusted(kRing, kRing, -kRing, -kRing);
    p.setBrush(kAvatarGrey);
    p.drawEllipse(face);
    if (!avatar_.isNull()) {
      QPainterPath circle;
      circle.addEllipse(QRectF(face));
      // The clip must not outlast the picture, so it is set between save() and restore(). The same
      // centred crop is used as for the banner: a 300 by 200 picture becomes 150 by 100 for the
      // face of 100, and 25 columns are cut at each side.
      p.save();
      p.setClipPath(circle);
      const QImage scaled = avatar_.scaled(face.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      p.drawImage(face, scaled, QRect((scaled.width() - face.width()) / 2, (scaled.height() - face.height()) / 2,
                                      face.width(), face.height()));
      p.restore();
    } else {
      // A picture that is there but cannot be decoded gets the image icon, an absent one the
      // person icon, so the user can tell the two apart.
      paintIcon(p, face, avatarGiven_ ? "image" : "person", avatarGiven_ ? 40 : 56, Qt::white);
    }
  }

 private:
  QImage banner_;
  bool bannerGiven_ = false;
  bool bannerRemoved_ = false;
  QImage avatar_;
  bool avatarGiven_ = false;
  QString noBanner_;
};

QLabel* whiteLabel(const QString& text, TextRole role, QWidget* parent, int weight = 400) {
  QLabel* label = colouredLabel(text, role, ThemeColour::fixed(Qt::white), parent);
  QFont font = label->font();
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  return label;
}

// Bare declarations without a selector, so a widget given them directly also hands them to its
// children. That suits a line edit; the bio field wraps them in a selector of its own to keep them
// off its scroll bars.
const char* kFieldStyle =
    "background: #2A2A2A; color: white; border: none; border-radius: 8px; padding: 10px;"
    "selection-background-color: #555;";

}  // namespace edit_profile_view

EditProfileView::EditProfileView(std::unique_ptr<EditProfileModel> model, std::function<l10n::Formats()> formats,
                                 QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  using namespace edit_profile_view;
  setObjectName("editProfileDialog");
  // The dialog's card is black and rounded; the view paints no corners of
  // its own over it.
  setAutoFillBackground(false);
  // Child widgets inherit these roles, so the form stays dark with light text whatever theme the
  // application has. The other colours in this view are fixed for the same reason.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::Base, kFieldGrey);
  palette.setColor(QPalette::Text, Qt::white);
  palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 110));
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  // The scrolling body ends above the card's rounded lower corners.
  layout->setContentsMargins(0, 0, 0, SheetGeometry::kCornerRadius / 2);
  layout->setSpacing(0);

  // The header.
  auto* header = new QHBoxLayout();
  setDirectionalMargins(header, this, 8, 8, 16, 8);
  close_ = new QToolButton(this);
  close_->setObjectName("editProfileClose");
  close_->setIcon(IconProvider::icon("close", ThemeColour::fixed(Qt::white)));
  close_->setIconSize(QSize(24, 24));
  close_->setAutoRaise(true);
  // Goes through the model and does not close the page directly, so that leaving the editor is
  // decided in one place.
  QObject::connect(close_, &QToolButton::clicked, this, [this] { model_->cancel(); });
  header->addWidget(close_);
  title_ = whiteLabel(QString(), TextRole::titleLarge, this, 700);
  QFont titleFont = title_->font();
  titleFont.setPixelSize(20);
  title_->setFont(titleFont);
  header->addWidget(title_, 1);
  save_ = new QPushButton(this);
  save_->setObjectName("editProfileSave");
  setButtonKind(save_, ButtonKind::filled);
  setButtonColour(save_, ThemeColour::fixed(Qt::white), ThemeColour::fixed(Qt::black));
  QFont saveFont = save_->font();
  saveFont.setBold(true);
  save_->setFont(saveFont);
  // While saving, render() empties the button's text and shows the spinner in its place; the
  // minimum width keeps the button from collapsing around it.
  save_->setMinimumWidth(80);
  auto* saveLayout = new QHBoxLayout(save_);
  saveLayout->setContentsMargins(0, 0, 0, 0);
  saveSpinner_ = new ProgressCircle(18, 2, save_);
  saveLayout->addWidget(saveSpinner_, 0, Qt::AlignCenter);
  saveSpinner_->hide();
  QObject::connect(save_, &QPushButton::clicked, this, [this] { model_->save(); });
  header->addWidget(save_);
  layout->addLayout(header);

  // The scrolling body.
  auto* scroll = new QScrollArea(this);
  scroll_ = scroll;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->viewport()->setAutoFillBackground(false);
  // Created without a parent; scroll->setWidget() below takes ownership of it and of everything
  // built inside it.
  auto* body = new QWidget();
  body->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 24);
  column->setSpacing(12);
  auto* hero = new Hero(body);
  banner_ = hero;
  banner_->setObjectName("editProfileBanner");
  removeBanner_ = pillButton("delete", hero);
  removeBanner_->setObjectName("editProfileRemoveBanner");
  QObject::connect(removeBanner_, &QPushButton::clicked, this, [this] { model_->removeBanner(); });
  pickBanner_ = pillButton("camera", hero);
  pickBanner_->setObjectName("editProfilePickBanner");
  QObject::connect(pickBanner_, &QPushButton::clicked, this, [this] { model_->pickBanner(); });
  avatar_ = new QWidget(hero);
  avatar_->setObjectName("editProfileAvatar");
  // This widget lies over the painted avatar to carry its accessible name and draws nothing
  // itself, so the mouse passes through it. The round buttons are created after it and therefore
  // stack above it.
  avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
  removeAvatar_ = roundButton("delete", hero);
  removeAvatar_->setObjectName("editProfileRemovePhoto");
  QObject::connect(removeAvatar_, &QToolButton::clicked, this, [this] { model_->removeAvatar(); });
  pickAvatar_ = roundButton("camera", hero);
  pickAvatar_->setObjectName("editProfilePickPhoto");
  QObject::connect(pickAvatar_, &QToolButton::clicked, this, [this] { model_->pickAvatar(); });
  // Assigned once the four buttons and the avatar widget exist, since it uses them all. It runs on
  // each resize of the hero and at the end of each render(), where a label or a button's
  // visibility may have changed without a resize.
  hero->placeChildren = [this, hero] {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The banner's pills at its top end corner, 16 in.
    int x = rtl ? 16 : hero->width() - 16;
    for (QPushButton* pill : {pickBanner_, removeBanner_}) {
      if (pill == removeBanner_ && !model_->hasBanner()) continue;
      const QSize size = pill->sizeHint();
      // `x` is the free edge, and in left-to-right layouts a pill's width is taken off before it
      // is placed. With a hero 600 wide, a first pill of 120 goes to 584 - 120 = 464 and the next
      // one ends at 456. Right to left, the first starts at 16 and the next at 16 + 120 + 8 = 144.
      x = rtl ? x : x - size.width();
      pill->setGeometry(x, 16, size.width(), size.height());
      x = rtl ? x + size.width() + 8 : x - 8;
    }
    const QRect ring = hero->avatarRect();
    avatar_->setGeometry(ring);
    // The avatar's buttons at its bottom end corner.
    int bx = rtl ? ring.left() - 6 : ring.right() - 28;
    for (QToolButton* round : {pickAvatar_, removeAvatar_}) {
      if (round == removeAvatar_ && !model_->hasAvatar()) continue;
      round->move(bx, ring.bottom() - 30);
      bx = rtl ? bx + 38 : bx - 38;
    }
  };
  column->addWidget(hero);

  auto* form = new QVBoxLayout();
  form->setContentsMargins(16, 0, 16, 0);
  form->setSpacing(6);
  // Adds the label to the form as it creates it, so each call has to come just before its field is
  // added. The top margin of 10 sets the groups further apart than a label from its own field.
  auto fieldLabel = [&] {
    QLabel* label = whiteLabel(QString(), TextRole::labelLarge, body, 600);
    label->setContentsMargins(0, 10, 0, 0);
    form->addWidget(label);
    return label;
  };
  nameLabel_ = fieldLabel();
  name_ = new QLineEdit(body);
  name_->setObjectName("editProfileName");
  name_->setStyleSheet(kFieldStyle);
  // Filled before the signal is connected, so that putting in the model's own value is not
  // reported back as an edit. The bio and location fields follow the same order.
  name_->setText(fromUtf8(model_->name()));
  nameLabel_->setBuddy(name_);
  QObject::connect(name_, &QLineEdit::textChanged, this,
                   [this](const QString& text) { model_->setName(text.toStdString()); });
  form->addWidget(name_);
  bioLabel_ = fieldLabel();
  bio_ = new QPlainTextEdit(body);
  bio_->setObjectName("editProfileBio");
  bio_->setStyleSheet(QString("QPlainTextEdit { %1 }").arg(kFieldStyle));
  bio_->setPlainText(fromUtf8(model_->bio()));
  // Tab moves on to the location field and is not typed into the text, which keeps the tab order
  // set below usable from the keyboard.
  bio_->setTabChangesFocus(true);
  // Up to four lines before it scrolls.
  bio_->setFixedHeight(QFontMetrics(bio_->font()).lineSpacing() * 4 + 28);
  bioLabel_->setBuddy(bio_);
  // This signal carries no text, unlike a line edit's, so the whole text is read again at each
  // change.
  QObject::connect(bio_, &QPlainTextEdit::textChanged, this,
                   [this] { model_->setBio(bio_->toPlainText().toStdString()); });
  form->addWidget(bio_);
  locationLabel_ = fieldLabel();
  location_ = new QLineEdit(body);
  location_->setObjectName("editProfileLocation");
  location_->setStyleSheet(kFieldStyle);
  location_->setText(fromUtf8(model_->location()));
  locationLabel_->setBuddy(location_);
  QObject::connect(location_, &QLineEdit::textChanged, this,
                   [this](const QString& text) { model_->setLocation(text.toStdString()); });
  form->addWidget(location_);
  column->addLayout(form);
  column->addStretch(1);
  scroll->setWidget(body);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  new BodyWidthKeeper(scroll, body);
  layout->addWidget(scroll, 1);
  // Has to follow scroll->setWidget(): Qt refuses a tab order between widgets of different
  // windows, and until then the body is a window of its own. The order matches the eye's path:
  // header, banner, avatar, fields.
  setTabOrder(close_, save_);
  setTabOrder(save_, pickBanner_);
  setTabOrder(pickBanner_, removeBanner_);
  setTabOrder(removeBanner_, pickAvatar_);
  setTabOrder(pickAvatar_, removeAvatar_);
  setTabOrder(removeAvatar_, name_);
  setTabOrder(name_, bio_);
  setTabOrder(bio_, location_);

  listener_ = model_->addListener([this] { render(); });
  // The fields keep what was typed; only the editor's own texts change.
  followLanguage(this, [this] {
    writeTexts();
    render();
  });
  // writeTexts() comes first because render() ends by placing the pills from their size hints, and
  // the remove pill gets its text there. The language callback above keeps the same order.
  writeTexts();
  render();
}

// The model is a member and still exists here. Taking the listener off first means that nothing
// the model does while it is destroyed can call render() on a view already half gone.
EditProfileView::~EditProfileView() { model_->removeListener(listener_); }

// Asks formats_() anew at each call, so the words are those of the current language. Texts that
// also depend on the model's state, such as add or change, belong in render(), since this does not
// run when the model changes.
void EditProfileView::writeTexts() {
  using namespace edit_profile_view;
  const l10n::AppLocalizations t(formats_().words());
  close_->setToolTip(fromUtf8(t.commonClose()));
  close_->setAccessibleName(fromUtf8(t.commonClose()));
  title_->setText(fromUtf8(t.profileEditTitle()));
  scroll_->setAccessibleName(fromUtf8(t.profileEditTitle()));
  static_cast<Hero*>(banner_)->setNoBannerText(fromUtf8(t.profileNoBanner()));
  banner_->update();
  removeBanner_->setText(fromUtf8(t.profileRemoveBanner()));
  removeAvatar_->setToolTip(fromUtf8(t.profileRemovePhoto()));
  removeAvatar_->setAccessibleName(fromUtf8(t.profileRemovePhoto()));
  nameLabel_->setText(fromUtf8(t.profileName()));
  name_->setPlaceholderText(fromUtf8(t.profileNameHint()));
  name_->setAccessibleName(fromUtf8(t.profileName()));
  bioLabel_->setText(fromUtf8(t.profileBio()));
  bio_->setPlaceholderText(fromUtf8(t.profileBioHint()));
  bio_->setAccessibleName(fromUtf8(t.profileBio()));
  locationLabel_->setText(fromUtf8(t.profileLocation()));
  location_->setPlaceholderText(fromUtf8(t.profileLocationHint()));
  location_->setAccessibleName(fromUtf8(t.profileLocation()));
  // The dialog framing the editor, where it is named after it.
  if (OverlayHost* host = OverlayHost::around(this); host != nullptr && !host->card()->accessibleName().isEmpty()) {
    host->rename(QString(), title_->text());
  }
}

// Safe to repeat: it derives everything shown from the model and keeps no state of its own. It
// does not write to the text fields, so a notification in the middle of typing leaves the cursor
// and selection where they are.
void EditProfileView::render() {
  using namespace edit_profile_view;
  const l10n::AppLocalizations t(formats_().words());
  auto* hero = static_cast<Hero*>(banner_);
  const db::Bytes* bannerBytes = model_->bannerShown();
  const db::Bytes* avatarBytes = model_->avatarShown();
  // The byte pointers are borrowed from the model and used just within this call; the hero keeps
  // the decoded images. Both pictures are decoded again on each render.
  hero->setPictures(pictureOf(bannerBytes), bannerBytes != nullptr, model_->bannerRemoved(), pictureOf(avatarBytes),
                    avatarBytes != nullptr);
  const bool hasBanner = model_->hasBanner();
  removeBanner_->setVisible(hasBanner);
  pickBanner_->setText(fromUtf8(hasBanner ? t.profileChangeBanner() : t.profileAddBanner()));
  const bool hasAvatar = model_->hasAvatar();
  removeAvatar_->setVisible(hasAvatar);
  const QString pickText = fromUtf8(hasAvatar ? t.profileChangePhoto() : t.profileAddPhoto());
  pickAvatar_->setToolTip(pickText);
  pickAvatar_->setAccessibleName(pickText);
  avatar_->setAccessibleName(fromUtf8(t.profileChangePhoto()));
  const bool saving = model_->saving();
  // Disabled while saving, so a second click cannot start another save.
  save_->setEnabled(!saving);
  saveSpinner_->setVisible(saving);
  save_->setText(saving ? QString() : fromUtf8(t.commonSave()));
  // Last, because it measures the labels written above. The hero's size is fixed by its own rules,
  // so a longer label or a button that appears would not bring a resize event to do this.
  if (hero->placeChildren) hero->placeChildren();
}

EditProfileView* makeEditProfileView(IdentityViewDeps deps, std::optional<app::UserProfile> profile,
                                     std::optional<db::Bytes> currentAvatar, std::optional<db::Bytes> currentBanner,
                                     std::function<void(std::optional<EditProfileResult>)> close, const LifeRef& life) {
  Services* registry = &deps.services;
  std::function<l10n::Formats()> formats = deps.formats;
  // The model's error callback needs the view, but the view is built from the finished model. The
  // shared holder breaks the circle: the callback copies it now and it is filled once the view
  // exists. As a QPointer it turns null when the view is deleted, so a late error does not meet a
  // dangling pointer.
  auto holder = std::make_shared<QPointer<QWidget>>();
  EditProfileModel::Deps modelDeps;
  modelDeps.files = deps.filePanels;
  modelDeps.close = std::move(close);
  modelDeps.snacks = deps.snacks;
  modelDeps.showError = [holder, registry, formats](const SnackHandle& to, const std::exception_ptr& error,
                                                    const std::string& lead) {
    to.show(errorSnackBar(holder->data(), *registry, formats, error, lead));
  };
  modelDeps.formats = formats;
  auto model = std::make_unique<EditProfileModel>(std::move(profile), std::move(currentAvatar),
                                                  std::move(currentBanner), std::move(modelDeps), life);
  auto* view = new EditProfileView(std::move(model), formats);
  *holder = view;
  return view;
}

Future<std::optional<EditProfileResult>> showEditProfileDialog(IdentityViewDeps deps, Navigator& navigator,
                                                               std::optional<app::UserProfile> profile,
                                                               std::optional<db::Bytes> currentAvatar,
                                                               std::optional<db::Bytes> currentBanner) {
  // Captures copies of the profile and pictures and hands on further copies, so the builder stays
  // valid after this function's arguments are used and each run starts from the same data.
  SheetBuilder builder = [=](const PageContext& context) -> QWidget* {
    Navigator* nav = &context.navigator;
    auto close = [nav, life = context.life](std::optional<EditProfileResult> result) {
      // The page may be gone by the time the model closes, for example after a save that took a
      // while. The check comes before `nav` is touched; without it a late result could pop some
      // other page.
      if (!life.alive()) return;
      if (result) {
        nav->pop(std::move(*result));
      } else {
        nav->pop();
      }
    };
    return makeEditProfileView(deps, profile, currentAvatar, currentBanner, std::move(close), context.life);
  };
  OverlayOptions options;
  // Edits are not dropped by a stray click beside the dialog.
  options.dismissible = false;
  options.background = ThemeColour::fixed(Qt::black);
  // Read once, in the language at the time of opening. Later language changes reach the name
  // through writeTexts(), which renames a card that already has one.
  options.accessibleName = fromUtf8(l10n::AppLocalizations(deps.formats().words()).profileEditTitle());
  Future<std::optional<EditProfileResult>> shown =
      showModalCard<EditProfileResult>(std::move(builder), navigator, std::move(options));
  // Suspends here until the dialog is gone; an empty optional means it was left without a result
  // to apply.
  std::optional<EditProfileResult> result = co_await shown;
  co_return result;
}

}  // namespace qm::ui
