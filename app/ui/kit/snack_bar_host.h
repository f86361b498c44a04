#pragma once

// `SnackBarHost`: the window's short messages (a SnackQueue) at the bottom
// centre of the window, above everything else.
//
// It shows the current message's text as plain text on the colour of its
// tone (success green, warning orange, failure red, plain a dark neutral),
// its action button and a close button whose accessible name and tooltip the
// message gives; the layout mirrors in right-to-left layouts. It follows its
// parent's size and hides when nothing shows.

#include <memory>

#include <QtWidgets/QWidget>

#include "app/ui/core/snack_queue.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace qm::ui {

class SnackBarHost : public QWidget {
 public:
  static constexpr int kMinWidth = 288;
  static constexpr int kMaxWidth = 568;
  static constexpr int kMargin = 16;

  // Lives over `window` (a window's central widget) and shows `queue`.
  SnackBarHost(std::shared_ptr<SnackQueue> queue, QWidget* window);
  ~SnackBarHost() override;

  SnackQueue& queue() { return *queue_; }
  QLabel* textLabel() const { return text_; }
  QPushButton* actionButton() const { return action_; }
  QToolButton* closeButton() const { return close_; }
  // The background colour of a tone.
  static QColor toneColour(SnackTone tone);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();
  void place();

  std::shared_ptr<SnackQueue> queue_;
  std::uint64_t listener_ = 0;
  QLabel* text_;
  QPushButton* action_;
  QToolButton* close_;
  QColor background_;
};

}  // namespace qm::ui
