#pragma once

// What the views of one identity's own screens (the profile editor, the
// payment key card, exporting the recovery phrase, the website link) are
// made from: the registry they read the long-lived services from when they
// open, the window's snack bars, the desktop's clipboard, share and file
// ports, the preferences store, and the entries other screens provide. An
// entry left empty leaves out what it would open.

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/formats.h"
#include "app/services/payee_domain.h"
#include "app/ui/core/snack_queue.h"

namespace qm::host {
class Preferences;
}

namespace qm::ui {

class Clipboard;
class FilePanels;
class Services;
class ShareSheet;

struct IdentityViewDeps {
  Services& services;
  SnackHandle snacks = {};
  std::function<l10n::Formats()> formats = {};
  std::shared_ptr<Clipboard> clipboard = {};
  // The share port; null: sharing copies through `clipboard`.
  std::shared_ptr<ShareSheet> shareSheet = {};
  std::shared_ptr<FilePanels> filePanels = {};
  std::shared_ptr<host::Preferences> preferences = {};
  // Shows the BRC-100 payment code of a wallet (id, name); empty: no QR
  // button.
  std::function<void(const std::string& walletId, const std::string& name)> showBrc100Code = {};
  // The pay screens' text of a payee-domain problem (problem, domain,
  // network word).
  std::function<std::string(app::DomainProblem, const std::string& domain, const std::string& network)>
      domainProblemText = {};
  // After a refused reveal of the phrase: offers a wallet password when
  // nothing on this computer can prompt.
  std::function<void(bool nothingCanPrompt)> onRevealRefused = {};
};

}  // namespace qm::ui
