#pragma once

// `StartupScreen`: what the window shows while start-up opens the storage
// and starts the services, under the fixed welcome theme: the turning
// emblem (72), the application's name, an endless progress bar (140 × 3,
// radius 2, primary on the high surface-container colour) and the current
// step's line, cross-fading over 200 ms to each new step; under it, while
// the start waits on this device's secure storage for longer than a moment
// (StartupController::waitingForKeychain), a line that says so and that the
// desktop may ask to unlock its keyring.
//
// `TurningEmblem`: the ring picture turned by `TurningEmblemModel`'s
// rotation under the letters, which never turn; still while motion is
// reduced.

#include <QWidget>

#include <memory>

#include "app/l10n/formats.h"
#include "app/services/startup/startup_step.h"
#include "app/ui/widgets/model/startup_animations.h"

class QLabel;

namespace qm::app {
class StartupController;
}

namespace qm::ui {

class FrameDriver;

class TurningEmblem : public QWidget {
 public:
  explicit TurningEmblem(int size, QWidget* parent = nullptr);
  ~TurningEmblem() override;

  void setReduceMotion(bool reduce);
  void setTime(Duration now);
  const TurningEmblemModel& model() const { return *model_; }
  bool framesRunning() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<TurningEmblemModel> model_;
  FrameDriver* frames_;
};

class StartupScreen : public QWidget {
 public:
  static constexpr int kEmblemSize = 72;
  // The widest the line of the wait on the secure storage runs before it
  // wraps.
  static constexpr int kWaitLineWidth = 420;

  StartupScreen(l10n::Formats formats, app::StartupStep step, QWidget* parent = nullptr);
  ~StartupScreen() override;

  // Follows the controller's step until the screen goes (the controller
  // must outlive it).
  void follow(app::StartupController& controller);

  void setStep(app::StartupStep step);
  // Shows or hides the line of the wait on the secure storage.
  void setWaitingForKeychain(bool waiting);
  void setReduceMotion(bool reduce);
  // Moves every animation to `now`.
  void setTime(Duration now);

  const StepLine& line() const { return line_; }
  TurningEmblem* emblem() const { return emblem_; }
  QLabel* stepLabel() const { return entering_; }
  QLabel* leavingLabel() const { return leaving_; }
  QLabel* keychainWaitLabel() const { return keychainWait_; }

 private:
  void renderLine();

  l10n::Formats formats_;
  StepLine line_;
  TurningEmblem* emblem_;
  QWidget* bar_;
  QLabel* entering_;
  QLabel* leaving_;
  QLabel* keychainWait_;
  FrameDriver* frames_;
  app::StartupController* controller_ = nullptr;
  std::uint64_t controllerListener_ = 0;
};

}  // namespace qm::ui
