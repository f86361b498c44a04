#pragma once

// `RestoreSummaryScreen`: what a first-run restore from a phrase brought
// back, shown once before the application opens, in the welcome theme. A
// thin view of `restoreSummaryOf` (app/ui/welcome/model): the outcome's mark
// on a circle of its colour at 18 %, the title and lead, the card of rows,
// the notice, the network's line, and the open button fixed under the
// scrolling column. It holds no state of its own; `onOpen` runs on every
// press. Given the services, the network's line follows the offline state
// (networkOffline) while the screen is shown.

#include <functional>
#include <optional>

#include <QtWidgets/QWidget>

#include "app/services/restore_report.h"
#include "app/services/startup/startup_step.h"
#include "app/ui/core/services.h"
#include "app/ui/welcome/welcome_pieces.h"

class QLabel;

namespace qm::ui {

class StatusDot;

class RestoreSummaryScreen : public QWidget {
 public:
  // `services` (null: none) must outlive the screen.
  RestoreSummaryScreen(const app::FirstRunChoice& choice, std::optional<app::RestoreReport> report,
                       std::function<void()> onOpen, WelcomeWords words = {}, Services* services = nullptr,
                       QWidget* parent = nullptr);

 private:
  // Writes the network's line for the state now.
  void showNetwork();

  WelcomeWords words_;
  Services* services_ = nullptr;
  QLabel* networkLine_ = nullptr;
  StatusDot* networkDot_ = nullptr;
  ServiceWatch networkWatch_;
};

}  // namespace qm::ui
