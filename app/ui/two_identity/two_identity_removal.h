#pragma once

// The identity page's removal flows and the import page over an identity's
// registry in the harness, as app/ui/root/identities_pane_routes.cc fills
// them (a Qt file a model test cannot link): the deletion runs the real
// NukeIdentityService over that identity's keychain, identity manager,
// databases, preferences and peer-to-peer coordinator, with the directory's
// leave and the identity switch of the registry. The dialogs are recording
// stand-ins answering as the test scripts them. Tests only.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/crypto_utils.h"
#include "app/services/identity_account_manager.h"
#include "app/services/secure_storage_service.h"
#include "app/services/startup/nuke_identity_service.h"
#include "app/services/startup/startup_controller.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/people/model/identity_import_screen.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_people.h"

namespace qm::ui::testing {

// The removal flows' dialogs as the user answers them.
struct RemovalDialogs {
  // The answers of the delete confirmation and the destroy warning, in
  // order; Cancel once they run out.
  std::deque<RemovalAnswer> answers;
  // What the user types into the typed confirmation.
  std::string typed;
  // Every dialog shown, in order ("only", "delete", "destroy",
  // "destroy-only", "typed", "progress").
  std::vector<std::string> shown;
  // The progress dialog and its counter's texts as they changed.
  std::shared_ptr<NukeProgress> progress;
  std::vector<std::string> counters;
  // Pressing the progress dialog's Done closes it.
  std::optional<Completer<void>> progressOpen;
  int closes = 0;
  int popsToFirst = 0;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();

  // Done on the progress dialog (only once it has a result).
  void pressDone();
  // The snack bars shown since the last call, with their tones.
  std::vector<std::pair<std::string, SnackTone>> takeSnacks();
};

namespace removal_ports_detail {
Future<app::NukeResult> runNuke(Services* registry, app::StartupController* controller,
                                app::DbService* databases, std::string key, bool remote,
                                std::function<void(app::NukeStep)> onStep);
}  // namespace removal_ports_detail

// The identity page's ports with its removal flows (the export item left
// out: "Export Mnemonic First" is not offered).
IdentityDetailScreen::Deps identityRemovalPorts(HarnessParty& party, ShownErrors& errors,
                                                RemovalDialogs& dialogs);

// The import page's ports as the identities pane fills them (no clipboard).
ImportIdentityMnemonicScreen::Deps importPagePorts(Services& services, ShownErrors& errors,
                                                   std::vector<bool>& closes);

}  // namespace qm::ui::testing
