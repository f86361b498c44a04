/*
 * Sets a label's horizontal alignment from its layout direction, at once and again on each
 * direction change, through an event filter that the label owns.
 */
#include "app/ui/widgets/start_side.h"

#include <QtCore/QEvent>
#include <QtWidgets/QLabel>

#include "app/ui/style/text_sides.h"

namespace qm::ui {

namespace {

// Owned by the label it watches.
class KeptSide final : public QObject {
 public:
  KeptSide(QLabel* label, bool end) : QObject(label), label_(label), end_(end) {
    label->installEventFilter(this);
    place();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == label_ && event->type() == QEvent::LayoutDirectionChange) place();
    // Never consumes the event, so the label still handles the change itself.
    return false;
  }

 private:
  void place() {
    const Qt::LayoutDirection direction = label_->layoutDirection();
    const Qt::Alignment side = end_ ? trailingSide(direction) : leadingSide(direction);
    // Only the horizontal part is replaced; the vertical bits are read back from the label.
    label_->setAlignment(side | (label_->alignment() & Qt::AlignVertical_Mask));
  }

  QLabel* label_;
  bool end_;
};

}  // namespace

void keepAtStart(QLabel* label) {
  if (label != nullptr) new KeptSide(label, false);
}

void keepAtEnd(QLabel* label) {
  if (label != nullptr) new KeptSide(label, true);
}

}  // namespace qm::ui
