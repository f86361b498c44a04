#include "app/ui/widgets/network_ring.h"

#include <QAccessible>
#include <QConicalGradient>
#include <QPainter>

#include <cmath>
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

void paintRing(QPainter& painter, const RingFrame& f, QColor container, QColor onContainer) {
  if (!f.visible) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF c(f.centreX, f.centreY);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withOpacity(container, f.haloOpacity), f.haloWidth));
  painter.drawEllipse(c, f.r, f.r);
  painter.setPen(QPen(withOpacity(onContainer, f.trackOpacity), f.trackWidth));
  painter.drawEllipse(c, f.r, f.r);
  if (f.comet) {
    // The gradient runs counter-clockwise from the head, opaque there and
    // transparent where the arc starts, 108 degrees back.
    QConicalGradient sweep(c, qtDegrees(f.comet->endAngle));
    sweep.setColorAt(0.0, withOpacity(onContainer, f.comet->opacity));
    sweep.setColorAt(NetworkRingModel::kArc / 2.0, withOpacity(onContainer, 0.0));
    sweep.setColorAt(1.0, withOpacity(onContainer, 0.0));
    QPen arcPen(QBrush(sweep), f.w);
    arcPen.setCapStyle(Qt::FlatCap);
    painter.setPen(arcPen);
    const QRectF box(c.x() - f.r, c.y() - f.r, 2 * f.r, 2 * f.r);
    painter.drawArc(box, int(std::lround(qtDegrees(f.comet->endAngle) * 16)),
                    int(std::lround(NetworkRingModel::kArc * 180.0 * 16)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(onContainer, f.comet->opacity));
    painter.drawEllipse(QPointF(f.comet->headX, f.comet->headY), f.comet->headRadius, f.comet->headRadius);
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
