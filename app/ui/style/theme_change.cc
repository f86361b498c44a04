/*
 * Lays a snapshot of the window over it as a child widget, applies the change beneath, and lets an
 * animation lower the snapshot's opacity from 1 to 0. No pointer to the overlay is stored: run()
 * and fadeOf() find it among the window's children by object name. The overlay owns its animation
 * and removes itself when that finishes.
 */
#include "app/ui/style/theme_change.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

namespace qm::ui {

namespace {

// The picture of the window before the change, painted at a falling opacity
// above everything else; it takes no input.
class FadingPicture final : public QWidget {
 public:
  FadingPicture(QWidget* window, QPixmap picture) : QWidget(window), picture_(std::move(picture)) {
    setObjectName(QString::fromUtf8(ThemeChange::kOverlayName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window->rect());
    fade_ = new QVariantAnimation(this);
    fade_->setObjectName(QStringLiteral("fade"));
    fade_->setDuration(ThemeChange::kDurationMs);
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    QObject::connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      opacity_ = v.toDouble();
      update();
    });
    QObject::connect(fade_, &QVariantAnimation::finished, this, [this] {
      // Deletion waits for the event loop; hiding first makes pictureOf() skip this overlay from
      // now on.
      hide();
      deleteLater();
    });
    raise();
    show();
  }

  QVariantAnimation* fade() const { return fade_; }
  void start() { fade_->start(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    painter.drawPixmap(0, 0, picture_);
  }

 private:
  QPixmap picture_;
  QVariantAnimation* fade_ = nullptr;
  double opacity_ = 1.0;
};

FadingPicture* pictureOf(QWidget* window) {
  for (QObject* child : window->children()) {
    // The name is checked before the casts, since children() also holds objects that are not
    // widgets, such as layouts.
    if (child->objectName() == QLatin1String(ThemeChange::kOverlayName) && !static_cast<QWidget*>(child)->isHidden()) {
      return static_cast<FadingPicture*>(child);
    }
  }
  return nullptr;
}

}  // namespace

void ThemeChange::run(QWidget* window, const std::function<void()>& apply, bool reduceMotion) {
  if (reduceMotion || window == nullptr || !window->isVisible()) {
    apply();
    return;
  }
  FadingPicture* earlier = pictureOf(window);
  // Hidden before the grab, or the old half-faded picture would be captured in the new one.
  if (earlier != nullptr) earlier->hide();
  QPixmap picture = window->grab();
  if (earlier != nullptr) earlier->deleteLater();
  auto* overlay = new FadingPicture(window, std::move(picture));
  apply();
  // Children that apply() adds would be stacked above the overlay, so it is raised again.
  overlay->raise();
  overlay->start();
}

QVariantAnimation* ThemeChange::fadeOf(QWidget* window) {
  FadingPicture* picture = pictureOf(window);
  return picture == nullptr ? nullptr : picture->fade();
}

}  // namespace qm::ui
