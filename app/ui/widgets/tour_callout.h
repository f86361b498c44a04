#pragma once

// `TourCallout`: wraps a control that carries a tour mark. While the mark is
// current and the control shows (on the top page of a visible pane), a
// pulsing ring surrounds the control and a callout card (or, folded, a bulb)
// sits beside it, all on the control's window and never over the control:
// the control stays fully usable. The overlay follows the control through an
// event filter on the control and its ancestors (moves, resizes, shows and
// hides), measuring after the next frame and again 350 ms later. The rules
// and the geometry are TourCalloutModel's and placeCallout's.
//
// The ring, the card and the bulb stand above everything on the window (the
// card and the bulb in the page's flow instead where the page gives them a
// room, `cardRoom`), so
// that a control inside a sheet (an OverlayHost) is marked in it. While a
// sheet opened over the control's page or window covers the control, they
// hide instead of standing over that sheet, and come back, placed afresh,
// once it goes: the ancestors tell when a child comes or goes (a sheet is
// made as a child of what it covers), and each sheet beside them when it
// shows, hides or is raised.
//
// The card (`Callout`): radius 16, primary-container fill, a primary edge at
// 55 %, a shadow, the stage's title, the mark's text, the progress dots
// (named "Step n of m" for accessibility), Hide and Skip, the emblem as a
// faint watermark in its end corner, and the tail towards the control.

#include <functional>

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <memory>

#include "app/l10n/formats.h"
#include "app/ui/widgets/model/tour_callout_model.h"

class QAbstractButton;
class QLabel;
class QPushButton;

namespace qm::ui {

class FrameDriver;

class TourCallout : public QWidget {
 public:
  // Wraps `child` (owned from now on). `outline` is the control's shape
  // (see buttonShape); `filled` draws the ring white, for a control filled
  // with the primary colour. The texts are in the language `formats` gives
  // for the one in use, and are written again when the language changes.
  TourCallout(TourMark mark, QWidget* child, TourOutline outline, bool filled,
              std::function<l10n::Formats()> formats, QWidget* parent = nullptr,
              GuidedTour& tour = GuidedTour::instance());
  ~TourCallout() override;

  // The outline to pass for a button: its style's shape, else a pill.
  static TourOutline buttonShape(const QAbstractButton* button);

  // The card and the bulb keep clear of `neighbour` too while it shows (a
  // line beside the control that the person should still read); they
  // follow it as it moves or changes size. Null: of the control only.
  void keepClearOf(QWidget* neighbour);

  // A place in the page's own flow for the card and the bulb, made on the
  // first call as a child of this wrapper's parent, for the caller to add
  // to its layout below the control (after any line under it the person
  // should still read). From then on the card stands there, under the
  // control with its tail towards it, instead of on the window: it covers
  // none of the page's lines at any size of the window, and scrolls with
  // the page. The place is as high as the card (or the bulb) it holds, and
  // has no height while the callout is off.
  QWidget* cardRoom();

  TourCalloutModel& model() { return *model_; }
  QWidget* child() const { return child_; }
  QWidget* ring() const { return ring_; }
  QWidget* card() const { return card_; }
  QToolButton* bulb() const { return bulb_; }
  QWidget* dots() const { return dots_; }
  QPushButton* hideButton() const { return hide_; }
  QPushButton* skipButton() const { return skip_; }

  // Measures the control now (the frames and the timer do it; tests too).
  void measure();
  // Moves the animations to `now` and places the overlay again.
  void setTime(Duration now);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void watchAncestors();
  void watchHosts();
  // Whether a shown sheet stands over the control.
  bool covered() const;
  void recheckSoon();
  void follow();
  void place();
  // place() for a card in its room.
  void placeInRoom();
  void render();

  std::unique_ptr<TourCalloutModel> model_;
  TourOutline outline_;
  bool filled_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  QWidget* child_;
  // On the window, which may go before this wrapper does.
  QPointer<QWidget> ring_;
  QPointer<QWidget> card_;
  QPointer<QToolButton> bulb_;
  QPointer<QWidget> clear_;
  QPointer<QWidget> room_;
  QLabel* title_;
  QLabel* text_;
  QWidget* dots_;
  QPushButton* hide_;
  QPushButton* skip_;
  FrameDriver* frames_;
  QList<QObject*> watched_;
  // The sheets opened beside the ancestors, which could cover the control,
  // and the children just added to them, until the recheck.
  QList<QPointer<QWidget>> hosts_;
  bool recheckPending_ = false;
};

}  // namespace qm::ui
