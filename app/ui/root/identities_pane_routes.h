#pragma once

// The "profile" pane of the shell: the identities pane over the services of
// the registry as they stand when a page opens (the identity manager, the
// user profiles and profile sync, the directory, the identity switch, the
// app lock and the peer-to-peer coordinator), with the identity page as the
// first page of its right-hand stack, the add-identity sheet and the phrase
// import page, and identity deletion through a NukeIdentityService made for
// each run.

#include <functional>
#include <memory>

#include "app/l10n/formats.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/people/identity_detail_view.h"
#include "app/ui/people/identity_view_deps.h"
#include "app/ui/shell/model/shell_routes.h"

namespace qm::app {
class StartupController;
}

namespace qm::ui {

class Clipboard;
class Services;

struct IdentitiesPaneParts {
  Services& services;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  std::shared_ptr<Clipboard> clipboard;
  // The keychain, preferences, folders and staged restore of this run.
  app::StartupController* controller = nullptr;
  // The profile editor, the payment key and website cards and the export
  // screen, as far as the program has them.
  IdentityPieces pieces;
  // When given, the pieces of each identity page, made over the page's own
  // navigator and life (in place of `pieces`).
  std::function<IdentityPieces(const PageContext&)> piecesOf = {};
};

// The program's profile editor, payment key card, website link card and
// export screen over `deps`, for a page shown in `context`: each card lives
// as long as its widget, the editor as long as its dialog; the export screen
// opens for the identity of the key it is given, found in the registry's
// identity manager.
IdentityPieces identityPiecesOver(IdentityViewDeps deps, const PageContext& context);

ShellRoutes::PaneRoot identitiesPaneRoot(IdentitiesPaneParts parts);

// The export screen of the active identity over `over`, as the identity
// menu's export opens it (the guided tour's export mark is passed); for the
// reminder band and the back-up page, which lead to the phrase. Completes
// when it closes; at once when no identity is active.
Future<void> exportActiveIdentity(IdentityViewDeps deps, Navigator& over);

}  // namespace qm::ui
