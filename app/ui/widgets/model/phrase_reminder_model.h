#pragma once

// `PhraseReminderModel`: the band under the toolbar that reminds a person
// to write down the identity phrase. A backup opens only with the phrase of
// the identity that made it, so while the active identity holds a phrase
// that was never marked written down (no time in the phrase-saved store) the
// band shows, on every pane; its button opens the identity export, where the
// phrase is revealed behind the app lock and marked written down. The band
// goes once a time is stored.
//
// It reads the store again whenever the guided tour tells its listeners of a
// change (the export does so after the phrase was marked written down, an
// identity switch does too) and after the export it opened closes. A store
// that cannot be read shows no band: it is logged, and the back-up page
// still leads to the export before a backup is made.
//
// Listeners hear each change of whether it shows. Use on the user-interface
// loop's thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/services/peer_network_state.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"

namespace qm::app {
class IdentityAccount;
}

namespace qm::ui {

class GuidedTour;

class PhraseReminderModel : public app::StateListeners {
 public:
  struct Deps {
    // The active identity, read at each use; null: none.
    std::function<std::shared_ptr<const app::IdentityAccount>()> identity;
    // When the identity of a public key was marked written down; throws as
    // the store does.
    std::function<std::optional<DateTime>(const std::string& identityKey)> writtenDownAt;
    // Opens the identity export of the active identity; completes when it
    // closes.
    std::function<Future<void>()> showPhrase;
    // The process's tour when null.
    GuidedTour* tour = nullptr;
  };

  explicit PhraseReminderModel(Deps deps);
  ~PhraseReminderModel();
  PhraseReminderModel(const PhraseReminderModel&) = delete;
  PhraseReminderModel& operator=(const PhraseReminderModel&) = delete;

  bool shown() const { return shown_; }
  // Reads the store again; listeners hear it when the answer changed.
  void refresh();
  // The band's button: the export, then the store read again.
  Future<void> showPhrase();

 private:
  bool read() const;

  Deps deps_;
  GuidedTour& tour_;
  std::uint64_t tourListener_ = 0;
  bool shown_ = false;
  Lifetime life_;
};

}  // namespace qm::ui
