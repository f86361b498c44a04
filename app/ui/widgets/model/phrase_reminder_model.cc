#include "app/ui/widgets/model/phrase_reminder_model.h"

#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/services/identity_account.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "platform/log/errors.h"

namespace qm::ui {

PhraseReminderModel::PhraseReminderModel(Deps deps)
    : deps_(std::move(deps)), tour_(deps_.tour != nullptr ? *deps_.tour : GuidedTour::instance()) {
  tourListener_ = tour_.addListener([this] { refresh(); });
  shown_ = read();
}

PhraseReminderModel::~PhraseReminderModel() {
  life_.end();
  tour_.removeListener(tourListener_);
}

bool PhraseReminderModel::read() const {
  std::shared_ptr<const app::IdentityAccount> identity = deps_.identity ? deps_.identity() : nullptr;
  // An identity without a phrase has nothing to write down.
  if (!identity || identity->seedWords().empty() || !deps_.writtenDownAt) return false;
  try {
    return !deps_.writtenDownAt(identity->publicKey()).has_value();
  } catch (...) {
    app::consoleLine("[PhraseReminder] written-down time not read: " + qm::errorText(std::current_exception()));
    return false;
  }
}

void PhraseReminderModel::refresh() {
  const bool now = read();
  if (now == shown_) return;
  shown_ = now;
  notifyListeners();
}

Future<void> PhraseReminderModel::showPhrase() {
  const LifeRef life = life_.ref();
  if (!deps_.showPhrase) co_return;
  try {
    Future<void> showing = deps_.showPhrase();
    co_await showing;
  } catch (...) {
    app::consoleLine("[PhraseReminder] the export did not open: " + qm::errorText(std::current_exception()));
  }
  if (life.alive()) refresh();
}

}  // namespace qm::ui
