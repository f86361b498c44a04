/*
 * Swaps an application page for a lock screen and back, and paints that screen. The gate listens
 * to the lock service, and follow() creates or removes the LockScreen to match its state. The
 * screen listens to its own model and rewrites all its texts in render(), while its first paint
 * tells the model that it may ask for authentication. Its widgets sit on an AppBackground, which
 * draws a recoloured picture from a small cache shared by all backgrounds. The gate keeps the
 * formats and the refusal callback itself, so that each new screen receives them.
 */
#include "app/ui/widgets/app_lock_gate.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <list>
#include <utility>

#include "app/services/app_lock_service.h"
#include "app/services/peer_network_state.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/branding.h"
#include "app/ui/widgets/model/background_recolour.h"
#include "app/ui/widgets/model/lock_screen_model.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

Emblem::Emblem(int size, ThemeColour colour, QWidget* parent) : QWidget(parent), colour_(std::move(colour)) {
  setFixedSize(size, size);
  // Clicks on the picture go through to the widget beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Emblem::setColour(ThemeColour colour) {
  colour_ = std::move(colour);
  update();
}

void Emblem::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  // Rendered in device pixels and then marked with the ratio, so it stays sharp. A size of 88 at a
  // ratio of 1.5 makes an image of 132 pixels, drawn 88 wide.
  QImage image = tintedBrandPicture(BrandPicture::emblem, (QSizeF(size()) * ratio).toSize(), colour());
  image.setDevicePixelRatio(ratio);
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), image);
}

// Takes over the content by becoming its parent. There is no layout, so resizeEvent() sizes the
// content, and the content's size hint does not reach the outside.
AppBackground::AppBackground(QWidget* content, double strength, QWidget* parent)
    : QWidget(parent), content_(content), strength_(strength) {
  setAutoFillBackground(false);
  if (content_) content_->setParent(this);
}

// The size is in device pixels, so the same window on a screen with another ratio gets its own
// entry.
QImage AppBackground::recoloured(QColor primary, QSize size) {
  // A few entries: one window, a theme change or two, a resize.
  struct Entry {
    QRgb primary;
    QSize size;
    QImage image;
  };
  // Most recently used first. The list is shared and has no lock, so this must be called from the
  // GUI thread alone.
  static std::list<Entry> cache;
  // The key leaves out the alpha, so two colours that differ only in alpha share one picture.
  const QRgb key = primary.rgb();
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->primary == key && it->size == size) {
      cache.splice(cache.begin(), cache, it);
      return cache.front().image;
    }
  }
  // Scaled to cover the whole area and aligned to the top centre.
  const QSizeF natural = brandPictureSize(BrandPicture::background);
  // The larger ratio covers both directions, and the excess is cut off. A picture of 400 by 800
  // for an area of 300 by 1000 gives ratios 0.75 and 1.25. It is drawn 500 by 1000 with its left
  // edge at -100.
  const qreal scale = std::max(size.width() / natural.width(), size.height() / natural.height());
  const QSizeF drawn = natural * scale;
  QImage picture(size, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, and white also lies behind any part of the picture that
  // is transparent.
  picture.fill(Qt::white);
  {
    // The painter lives in its own block so that it has finished before the pixels are changed
    // directly.
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBrandPicture(painter, BrandPicture::background,
                     QRectF(QPointF((size.width() - drawn.width()) / 2.0, 0), drawn));
  }
  // Width times height covers the whole buffer, because rows of 4-byte pixels need no padding in a
  // QImage. Another format could break this and the cast below.
  const std::size_t count = std::size_t(picture.width()) * std::size_t(picture.height());
  auto* pixels = reinterpret_cast<std::uint32_t*>(picture.bits());
  // Source and target are the same buffer, so the picture is recoloured in place.
  recolourPixels(pixels, pixels, count, key);
  cache.push_front(Entry{key, size, picture});
  // The fifth entry pushes out the one unused for longest, which bounds the memory held by large
  // pictures.
  if (cache.size() > 4) cache.pop_back();
  return picture;
}

void AppBackground::paintEvent(QPaintEvent*) {
  const auto theme = themeOf(this);
  QPainter painter(this);
  // Filled at full opacity first, as the picture is blended over it. The lock screen relies on
  // this to hide what lies behind.
  painter.fillRect(rect(), qcolor(theme->windowBackground));
  if (width() <= 0 || height() <= 0) return;
  const qreal ratio = devicePixelRatioF();
  QImage image = recoloured(qcolor(theme->colors.primary), (QSizeF(size()) * ratio).toSize());
  // QImage copies on write, so the ratio changes this image and not the cached one.
  image.setDevicePixelRatio(ratio);
  painter.setOpacity(backgroundOpacity(strength_, theme->isDark()));
  painter.drawImage(QPointF(0, 0), image);
}

void AppBackground::resizeEvent(QResizeEvent*) {
  if (content_) content_->setGeometry(rect());
}

namespace {

// The theme's hint colour: white or black at 60 %, by brightness.
QColor hintColour(const Theme& theme) { return theme.isDark() ? QColor(255, 255, 255, 153) : QColor(0, 0, 0, 153); }


}  // namespace

LockScreen::LockScreen(std::shared_ptr<app::AppLockService> lock, std::shared_ptr<NetworkStateSource> network,
                       l10n::Formats formats, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<LockScreenModel>(std::move(lock), std::move(network))),
      formats_(std::move(formats)) {
  setObjectName("lockScreen");
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(24, 16, 24, 28);
  layout->setSpacing(0);
  // This stretch and the one after the status row share the free height, which centres the emblem
  // and texts and keeps the error line and button at the bottom.
  layout->addStretch(1);
  emblem_ = new Emblem(LockScreenModel::kEmblemSize, &ColorScheme::primary, column);
  layout->addWidget(emblem_, 0, Qt::AlignHCenter);
  layout->addSpacing(16);
  title_ = new QLabel(column);
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  setTextLook(title_, TextRole::headlineSmall, 700);
  layout->addWidget(title_);
  layout->addSpacing(8);
  auto* row = new QWidget(column);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(6);
  dot_ = new StatusDot(row);
  rowLayout->addWidget(dot_, 0, Qt::AlignVCenter);
  status_ = new QLabel(row);
  status_->setObjectName("lockStatus");
  setTextLook(status_, TextRole::bodySmall, std::nullopt, [](const Theme& theme) { return hintColour(theme); });
  rowLayout->addWidget(status_);
  layout->addWidget(row, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  error_ = new QLabel(column);
  error_->setObjectName("lockError");
  error_->setWordWrap(true);
  error_->setAlignment(Qt::AlignCenter);
  setTextLook(error_, TextRole::bodySmall, std::nullopt,
              [](const Theme& theme) { return qcolor(theme.colors.error); });
  layout->addWidget(error_);
  layout->addSpacing(12);
  button_ = new QPushButton(column);
  button_->setObjectName("unlockButton");
  button_->setMinimumHeight(LockScreenModel::kButtonHeight);
  button_->setMaximumHeight(LockScreenModel::kButtonHeight);
  button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setButtonKind(button_, ButtonKind::filled);
  layout->addWidget(button_);
  connect(button_, &QPushButton::clicked, this, [this] {
    Future<void> attempt = model_->unlock();
    (void)attempt;
  });

  // The column was made without a parent and is owned from here on by the background.
  auto* background = new AppBackground(column, LockScreenModel::kBackgroundStrength, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(background);
  // Promises Qt that every pixel is painted, so nothing is erased beforehand. It holds because the
  // background fills the whole screen; margins in the outer layout would break it.
  setAttribute(Qt::WA_OpaquePaintEvent);

  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
}

// Removed while the model still exists, as the listener captures this.
LockScreen::~LockScreen() { model_->removeListener(listener_); }

QColor LockScreen::dotColour() const { return static_cast<StatusDot*>(dot_)->colour(); }

void LockScreen::render() {
  const l10n::Catalogue& l10n = formats_.words();
  setPlainText(*title_, fromUtf8(model_->title(l10n)));
  const NetworkTone tone = model_->statusTone();
  static_cast<StatusDot*>(dot_)->setColour(networkToneColour(tone, hintColour));
  setPlainText(*status_, fromUtf8(model_->statusText(l10n)));
  const auto error = model_->errorText(l10n);
  // Hidden, the line takes no room in the layout; its text is emptied too, so an old message does
  // not stay in the label.
  error_->setVisible(error.has_value());
  setPlainText(*error_, error ? fromUtf8(*error) : QString());
  button_->setText(fromUtf8(model_->buttonLabel(l10n)));
  button_->setIcon(IconProvider::icon("lock-open", &ColorScheme::onPrimary));
  button_->setEnabled(model_->buttonEnabled());
}

// render() reads the stored formats, so a new language shows only once it has been passed in here.
void LockScreen::setFormats(l10n::Formats formats) {
  formats_ = std::move(formats);
  render();
}

void LockScreen::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (painted_) return;
  // Set once per screen, so later repaints ask nothing. The timer is tied to this, so it does not
  // fire if the screen is deleted first.
  painted_ = true;
  // Asked once the first frame is on the screen, not while it is drawn.
  QTimer::singleShot(0, this, [this] { model_->firstFrameShown(); });
}

void LockScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // render() changes only child widgets. Setting this widget's own palette or style there would
  // send the event back here without end.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) render();
}

AppLockGate::AppLockGate(std::shared_ptr<app::AppLockService> lock, std::shared_ptr<NetworkStateSource> network,
                         QWidget* page, l10n::Formats formats, QWidget* parent)
    : QWidget(parent),
      lock_(std::move(lock)),
      network_(std::move(network)),
      formats_(std::move(formats)),
      page_(page ? page : new QWidget()) {
  page_->setParent(this);
  if (lock_) listener_ = lock_->addListener([this] { follow(); });
  // The service may be locked already, and no notification would come for that. A null service
  // counts as unlocked for good.
  follow();
}

AppLockGate::~AppLockGate() {
  if (lock_) lock_->removeListener(listener_);
}

// Compares the wanted state with the screen that exists, so a repeated notification changes
// nothing: it neither builds a second screen nor asks again.
void AppLockGate::follow() {
  const bool locked = lock_ && lock_->locked();
  if (locked && !screen_) {
    // Hidden, the page keeps its state but takes no input and leaves the
    // accessibility tree.
    page_->hide();
    screen_ = new LockScreen(lock_, network_, formats_, this);
    // Handed over before the screen is shown, so it is in place before the first frame leads to an
    // attempt.
    screen_->model().onRefused = onRefused_;
    // No resize of the gate need follow, so the size is set by hand. A child added to a visible
    // parent also stays hidden until show().
    screen_->setGeometry(rect());
    screen_->show();
    screen_->raise();
  } else if (!locked && screen_) {
    // The unlock may have begun in this screen's own button, whose code can still be running, so
    // deletion waits for the event loop. Hiding it at once uncovers the page, and the null pointer
    // keeps the setters and resizeEvent() away from it.
    screen_->deleteLater();
    screen_->hide();
    screen_ = nullptr;
    page_->show();
  }
}

void AppLockGate::resizeEvent(QResizeEvent*) {
  // The page is resized even while hidden, so it already fits when the lock opens.
  page_->setGeometry(rect());
  if (screen_) screen_->setGeometry(rect());
}

void AppLockGate::setOnRefused(std::function<void()> onRefused) {
  onRefused_ = std::move(onRefused);
  // A screen already open gets the callback now; later ones take the stored copy in follow().
  if (screen_) screen_->model().onRefused = onRefused_;
}

void AppLockGate::setFormats(l10n::Formats formats) {
  formats_ = std::move(formats);
  if (screen_) screen_->setFormats(formats_);
}

}  // namespace qm::ui
