#pragma once

// The dialogs of the identity page, each a modal card over the page's pane
// that a click outside and Escape do not close: the switch question, the
// refusal to delete the only identity, the delete confirmation, the destroy
// warning, the typed confirmation, the destroy progress (no way out while
// the run lasts), and the profile editor's frame.

#include <functional>
#include <memory>
#include <optional>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/people/model/identity_detail_screen.h"

class QWidget;

namespace qm::ui {

// Each is written in the language `formats` gives, and again, where it
// stands, when the language changes.
//
// True for "Switch Identity", false for Cancel.
Future<std::optional<bool>> showSwitchDialog(Navigator& navigator, std::function<l10n::Formats()> formats);
Future<void> showOnlyIdentityRefusal(Navigator& navigator, std::function<l10n::Formats()> formats);
// `offerExport`: whether "Export Mnemonic First" shows.
Future<std::optional<RemovalAnswer>> showDeleteConfirmation(Navigator& navigator,
                                                            std::function<l10n::Formats()> formats,
                                                            bool offerExport);
Future<std::optional<RemovalAnswer>> showDestroyWarning(Navigator& navigator, std::function<l10n::Formats()> formats,
                                                        bool onlyIdentity, bool offerExport);
// True for Destroy (enabled only on the exact word). What was typed stays
// through a change of language, matched against the new language's word.
Future<std::optional<bool>> showDestroyConfirmation(Navigator& navigator,
                                                    std::shared_ptr<DestroyConfirmation> confirmation,
                                                    std::function<l10n::Formats()> formats);
// Completes when Done closed it; the run starts when the card is first
// shown.
Future<void> showNukeProgress(Navigator& navigator, std::shared_ptr<NukeProgress> progress);

// The profile editor's frame: 560 wide, 85 % of the pane's height up to 760,
// black behind the editor; a click outside or Escape does not close it, so
// no edit is lost to a stray click. `editor` makes the editor and is given
// the function that closes the frame with the editor's answer (none:
// cancelled) and the frame's life.
using ProfileEditorFactory = std::function<QWidget*(
    const ProfileEditInput&, std::function<void(std::optional<ProfileEdit>)> done, const LifeRef& life)>;
Future<std::optional<ProfileEdit>> showProfileEditor(Navigator& navigator, ProfileEditorFactory editor,
                                                     ProfileEditInput input);

}  // namespace qm::ui
