#pragma once

// `NetworkRing`: a ring of network activity around a child view (the payee's
// picture while its profile is read). It fades in and spins while active,
// fades out when not, and draws nothing and costs nothing when faded out;
// frames are asked for only while an animation runs. With motion reduced it
// shows its halo, track and four half-swollen nodes, still. While active the
// label is the ring's accessible name, announced as a name change when it
// turns active.
//
// `paintRing` draws one frame of `NetworkRingModel`: the halo and the node
// discs in primaryContainer, the track, the comet (a sweep gradient along
// its arc) and the node outlines in onPrimaryContainer.

#include <QWidget>

#include <memory>

#include "app/ui/widgets/model/startup_animations.h"

class QPainter;

namespace qm::ui {

class FrameDriver;

void paintRing(QPainter& painter, const RingFrame& frame, QColor container, QColor onContainer);

class NetworkRing : public QWidget {
 public:
  // Carries `child` (owned from now on; may be null).
  NetworkRing(bool active, QWidget* child, QString label, QWidget* parent = nullptr);
  ~NetworkRing() override;

  void setActive(bool active);
  // The label named while active, written again (in another language).
  void setLabel(QString label);
  // The platform's request changed.
  void setReduceMotion(bool reduce);
  // Moves the animations to `now` and repaints (the frames do this; tests
  // set the time directly).
  void setTime(Duration now);

  const NetworkRingModel& model() const { return *model_; }
  bool framesRunning() const;
  QWidget* child() const { return child_; }
  QWidget* ringLayer() const { return layer_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  QSize sizeHint() const override;

 private:
  void updateAccessibility(bool announce);

  std::unique_ptr<NetworkRingModel> model_;
  QString label_;
  QWidget* child_;
  QWidget* layer_;
  FrameDriver* frames_;
};

}  // namespace qm::ui
