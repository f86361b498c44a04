#pragma once

// `RestoreSummaryScreen`: what a first-run restore from a phrase brought
// back, shown once before the application opens, in the welcome theme. A
// thin view of `restoreSummaryOf` (app/ui/welcome/model): the outcome's mark
// on a circle of its colour at 18 %, the title and lead, the card of rows,
// the notice, the catching-up line, and the open button fixed under the
// scrolling column. It holds no state; `onOpen` runs on every press.

#include <functional>
#include <optional>

#include <QtWidgets/QWidget>

#include "app/services/restore_report.h"
#include "app/services/startup/startup_step.h"
#include "app/ui/welcome/welcome_pieces.h"

namespace qm::ui {

class RestoreSummaryScreen : public QWidget {
 public:
  RestoreSummaryScreen(const app::FirstRunChoice& choice, std::optional<app::RestoreReport> report,
                       std::function<void()> onOpen, WelcomeWords words = {}, QWidget* parent = nullptr);
};

}  // namespace qm::ui
