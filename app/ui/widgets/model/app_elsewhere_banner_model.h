#pragma once

// `AppElsewhereBannerModel`: the band that says another application holds
// this identity's offline payments, and takes the identity back.
//
// It shows while the identity holder guard (read from the registry at each
// use) reports `elsewhere`; its title names the sibling app Tollamere for
// the name "tollamere" and speaks of another app for any other name, the
// empty one included, and says "moved" when this app held the identity
// earlier in this run. `moveHere` asks the user first (a dismissed question
// counts as no), then, when a guard is still there and the band still
// shows, moves the identity here; a refused move leaves a short message,
// a successful one nothing (the band goes as the guard clears its state).
//
// Listeners hear each change of the guard's state and of moving. Use on the
// user-interface loop's thread.

#include <functional>
#include <optional>
#include <string>

#include "app/l10n/catalogue.h"
#include "app/services/peer_network_state.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"

namespace qm::ui {

class AppElsewhereBannerModel : public app::StateListeners {
 public:
  // Asks whether to use the identity here: true for yes, false for no or
  // dismissed.
  using Confirm = std::function<Future<bool>()>;

  // `services` must outlive the model.
  AppElsewhereBannerModel(Services& services, Confirm confirm, SnackHandle snacks);
  ~AppElsewhereBannerModel();
  AppElsewhereBannerModel(const AppElsewhereBannerModel&) = delete;
  AppElsewhereBannerModel& operator=(const AppElsewhereBannerModel&) = delete;

  // Listens to the guard now in the registry (again after it changed).
  void rewatch();

  std::optional<app::AppElsewhere> elsewhere() const;
  bool shown() const { return elsewhere().has_value(); }
  bool moving() const { return moving_; }

  // The title, or an empty text while not shown.
  std::string title(const l10n::Catalogue& l10n) const;
  std::string body(const l10n::Catalogue& l10n) const;
  std::string buttonLabel(const l10n::Catalogue& l10n) const;

  // The "Use it here" button; a failure's message is read from `l10n`.
  // Completes when the move (if any) is handled.
  Future<void> moveHere(l10n::Catalogue l10n);

 private:
  Services& services_;
  Confirm confirm_;
  SnackHandle snacks_;
  ServiceWatch watch_;
  bool moving_ = false;
  Lifetime life_;
};

}  // namespace qm::ui
