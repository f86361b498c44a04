#include "app/ui/widgets/network_ring.h"

#include <QAccessible>
#include <QConicalGradient>
#include <QPainter>

#include <array>
#include <cmath>
#include <functional>
#include <vector>
#include <numbers>

#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/widgets/frame_driver.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {
namespace {

// Clockwise radians from 3 o'clock (y down) to Qt's counter-clockwise degrees.
double qtDegrees(double clockwiseRadians) { return -clockwiseRadians * 180.0 / std::numbers::pi; }

class RingLayer : public QWidget {
 public:
  RingLayer(const NetworkRingModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const RingFrame frame = model_.frame(width(), height());
    if (!frame.visible) return;
    const auto theme = themeOf(this);
    QPainter painter(this);
    paintRing(painter, frame, qcolor(theme->colors.primaryContainer), qcolor(theme->colors.onPrimaryContainer));
  }

 private:
  const NetworkRingModel& model_;
};

}  // namespace

namespace {

// Qt's raster engine hands a fill of many spans to its thread pool; a
// translucent ring stroked at 80 × 80 is such a fill, and waiting for the
// pool cost a frame a millisecond. The ring therefore paints the parts that
// stay the same from frame to frame once into pictures: the halo with the
// track, and the comet (arc and head) pointing at 3 o'clock, turned into
// place each frame. Only the four nodes, whose size pulses, are drawn anew.
struct RingPicture {
  std::vector<double> key;
  QImage image;
};

// A few pictures of each kind, so two rings of different sizes on screen at
// once do not repaint each other's.
class RingPictures {
 public:
  const QImage& get(std::vector<double> key, const std::function<void(QPainter&)>& paint, QSizeF area,
                    qreal pixelRatio) {
    for (const RingPicture& held : held_) {
      if (held.key == key) return held.image;
    }
    RingPicture& slot = held_[next_];
    next_ = (next_ + 1) % held_.size();
    slot.key = std::move(key);
    const QSize pixels(int(std::ceil(area.width() * pixelRatio)), int(std::ceil(area.height() * pixelRatio)));
    slot.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    slot.image.setDevicePixelRatio(pixelRatio);
    slot.image.fill(Qt::transparent);
    QPainter painter(&slot.image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    return slot.image;
  }

 private:
  std::array<RingPicture, 4> held_;
  std::size_t next_ = 0;
};

RingPictures& basePictures() {
  static RingPictures pictures;
  return pictures;
}

RingPictures& cometPictures() {
  static RingPictures pictures;
  return pictures;
}

void paintBase(QPainter& painter, const RingFrame& f, QColor container, QColor onContainer) {
  const QPointF c(f.centreX, f.centreY);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withOpacity(container, f.haloOpacity), f.haloWidth));
  painter.drawEllipse(c, f.r, f.r);
  painter.setPen(QPen(withOpacity(onContainer, f.trackOpacity), f.trackWidth));
  painter.drawEllipse(c, f.r, f.r);
}

// The comet with its head at `endAngle` (clockwise radians from 3 o'clock).
void paintComet(QPainter& painter, const RingFrame& f, const RingFrame::Comet& comet, QColor onContainer) {
  const QPointF c(f.centreX, f.centreY);
  // The gradient runs counter-clockwise from the head, opaque there and
  // transparent where the arc starts, 108 degrees back.
  QConicalGradient sweep(c, qtDegrees(comet.endAngle));
  sweep.setColorAt(0.0, withOpacity(onContainer, comet.opacity));
  sweep.setColorAt(NetworkRingModel::kArc / 2.0, withOpacity(onContainer, 0.0));
  sweep.setColorAt(1.0, withOpacity(onContainer, 0.0));
  QPen arcPen(QBrush(sweep), f.w);
  arcPen.setCapStyle(Qt::FlatCap);
  painter.setPen(arcPen);
  painter.setBrush(Qt::NoBrush);
  const QRectF box(c.x() - f.r, c.y() - f.r, 2 * f.r, 2 * f.r);
  painter.drawArc(box, int(std::lround(qtDegrees(comet.endAngle) * 16)),
                  int(std::lround(NetworkRingModel::kArc * 180.0 * 16)));
  painter.setPen(Qt::NoPen);
  painter.setBrush(withOpacity(onContainer, comet.opacity));
  painter.drawEllipse(QPointF(comet.headX, comet.headY), comet.headRadius, comet.headRadius);
}

}  // namespace

void paintRing(QPainter& painter, const RingFrame& f, QColor container, QColor onContainer) {
  if (!f.visible) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF area(2 * f.centreX, 2 * f.centreY);
  const QRectF areaRect(QPointF(0, 0), area);
  const qreal pixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const double colours[] = {double(container.rgba()), double(onContainer.rgba())};

  std::vector<double> baseKey{area.width(), area.height(), pixelRatio, colours[0], colours[1], f.r,
                              f.haloWidth, f.haloOpacity, f.trackWidth, f.trackOpacity};
  const QImage& base = basePictures().get(
      std::move(baseKey), [&](QPainter& p) { paintBase(p, f, container, onContainer); }, area, pixelRatio);
  painter.drawImage(areaRect, base);

  if (f.comet) {
    // The picture points at 3 o'clock and is turned clockwise into place.
    RingFrame::Comet atThree = *f.comet;
    atThree.endAngle = 0.0;
    atThree.startAngle = -NetworkRingModel::kArc * std::numbers::pi;
    atThree.headX = f.centreX + f.r;
    atThree.headY = f.centreY;
    std::vector<double> cometKey{area.width(), area.height(), pixelRatio, colours[1], f.r, f.w, atThree.headRadius,
                                 atThree.opacity};
    const QImage& comet = cometPictures().get(
        std::move(cometKey), [&](QPainter& p) { paintComet(p, f, atThree, onContainer); }, area, pixelRatio);
    painter.save();
    painter.translate(f.centreX, f.centreY);
    painter.rotate(f.comet->endAngle * 180.0 / std::numbers::pi);
    painter.translate(-f.centreX, -f.centreY);
    painter.drawImage(areaRect, comet);
    painter.restore();
  }

  for (const RingFrame::Node& node : f.nodes) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(container, node.discOpacity));
    painter.drawEllipse(QPointF(node.x, node.y), node.discRadius, node.discRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(onContainer, node.outlineOpacity), node.outlineWidth));
    painter.drawEllipse(QPointF(node.x, node.y), node.outlineRadius, node.outlineRadius);
  }
  painter.restore();
}

NetworkRing::NetworkRing(bool active, QWidget* child, QString label, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<NetworkRingModel>(active, motionReduced(), label.toStdString(), FrameDriver::now())),
      label_(std::move(label)),
      child_(child) {
  if (child_) child_->setParent(this);
  layer_ = new RingLayer(*model_, this);
  frames_ = new FrameDriver(this, [this](Duration now) {
    setTime(now);
    return model_->animating();
  });
  if (model_->animating()) frames_->kick();
  updateAccessibility(false);
}

NetworkRing::~NetworkRing() = default;

void NetworkRing::setActive(bool active) {
  const bool was = model_->active();
  model_->setActive(active, FrameDriver::now());
  if (model_->animating()) frames_->kick();
  updateAccessibility(active && !was);
  layer_->update();
}

void NetworkRing::setReduceMotion(bool reduce) {
  model_->setReduceMotion(reduce, FrameDriver::now());
  if (model_->animating()) frames_->kick();
  layer_->update();
}

void NetworkRing::setTime(Duration now) {
  model_->setTime(now);
  layer_->update();
}

void NetworkRing::setLabel(QString label) {
  label_ = std::move(label);
  updateAccessibility(false);
}

bool NetworkRing::framesRunning() const { return frames_->active(); }

void NetworkRing::updateAccessibility(bool announce) {
  // Qt 6.4 has no live-region announcement: the label becomes the ring's
  // name while active, and turning active sends a name change.
  setAccessibleName(model_->active() ? label_ : QString());
  if (announce) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

void NetworkRing::resizeEvent(QResizeEvent*) {
  if (child_) child_->setGeometry(rect());
  layer_->setGeometry(rect());
  layer_->raise();
}

QSize NetworkRing::sizeHint() const { return child_ ? child_->sizeHint() : QSize(80, 80); }

}  // namespace qm::ui
