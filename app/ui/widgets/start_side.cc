#include "app/ui/widgets/start_side.h"

#include <QtCore/QEvent>
#include <QtWidgets/QLabel>

#include "app/ui/style/text_sides.h"

namespace qm::ui {

namespace {

// Owned by the label it watches.
class StartSide final : public QObject {
 public:
  explicit StartSide(QLabel* label) : QObject(label), label_(label) {
    label->installEventFilter(this);
    place();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == label_ && event->type() == QEvent::LayoutDirectionChange) place();
    return false;
  }

 private:
  void place() {
    label_->setAlignment(leadingSide(label_->layoutDirection()) | (label_->alignment() & Qt::AlignVertical_Mask));
  }

  QLabel* label_;
};

}  // namespace

void keepAtStart(QLabel* label) {
  if (label != nullptr) new StartSide(label);
}

}  // namespace qm::ui
