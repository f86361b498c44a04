/*
 * Maps the steps, problems and results of an identity deletion to catalogue sentences through
 * three switches of the same shape. In each, one enumerator breaks out and its sentence is
 * returned after the switch, so every path ends in a text. Subjects and counts are handed on to
 * the sentences that have a place for them.
 */
#include "app/l10n/texts/identity_text.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"

namespace qm::l10n {

std::string nukeStepText(const Catalogue& catalogue, app::NukeStep step) {
  const AppLocalizations l10n(catalogue);
  // Without a default label, a compiler that warns about unhandled enumerators can point out a new
  // step here.
  switch (step) {
    case app::NukeStep::remoteCleanup: return l10n.nukeStepRemoteCleanup();
    case app::NukeStep::switchingAway: return l10n.nukeStepSwitchingAway();
    case app::NukeStep::removingKeys: return l10n.nukeStepRemovingKeys();
    case app::NukeStep::deletingDatabase: return l10n.nukeStepDeletingDatabase();
    case app::NukeStep::removingProfile: return l10n.nukeStepRemovingProfile();
    case app::NukeStep::auditing: break;
  }
  // Also reached by a value outside the named steps.
  return l10n.nukeStepAuditing();
}

std::string nukeProblemText(const Catalogue& catalogue, const app::NukeProblem& problem) {
  const AppLocalizations l10n(catalogue);
  using K = app::NukeProblemKind;
  // Documents and the two orphaned kinds use the subject; for the other kinds it is ignored.
  switch (problem.kind) {
    case K::listDocuments: return l10n.nukeProblemListDocuments();
    case K::deleteDocuments:
      // The documents' paths, joined with ", ", as one left-to-right run.
      return l10n.nukeProblemDeleteDocuments(filePathArgument(problem.subject));
    case K::deleteMailboxes: return l10n.nukeProblemDeleteMailboxes();
    case K::leaveDirectory: return l10n.nukeProblemLeaveDirectory();
    case K::p2pNotRunning: return l10n.nukeProblemP2pNotRunning();
    case K::remoteCleanup: return l10n.nukeProblemRemoteCleanup();
    case K::switchAway: return l10n.nukeProblemSwitchAway();
    case K::keys: return l10n.nukeProblemKeys();
    case K::database: return l10n.nukeProblemDatabase();
    case K::legacyDatabase: return l10n.nukeProblemLegacyDatabase();
    case K::profileSummary: return l10n.nukeProblemProfileSummary();
    case K::settings: return l10n.nukeProblemSettings();
    // The subject goes in as it stands, without the path treatment that the documents get.
    case K::orphanedIdentity: return l10n.nukeProblemOrphanedIdentity(problem.subject);
    case K::orphanedSignalKey: return l10n.nukeProblemOrphanedSignalKey(problem.subject);
    case K::audit: break;
  }
  return l10n.nukeProblemAudit();
}

std::string nukeDoneText(const Catalogue& catalogue, const app::NukeDoneStep& done) {
  const AppLocalizations l10n(catalogue);
  using D = app::NukeDone;
  // The count is read for documents, mailboxes, keys and settings; for the other kinds its value
  // has no effect.
  switch (done.kind) {
    case D::documents: return l10n.nukeDoneDocuments(done.count);
    case D::mailboxes: return l10n.nukeDoneMailboxes(done.count);
    case D::leftDirectory: return l10n.nukeDoneLeftDirectory();
    case D::switched: return l10n.nukeDoneSwitched();
    case D::keys: return l10n.nukeDoneKeys(done.count);
    case D::database: return l10n.nukeDoneDatabase();
    case D::legacyDatabase: return l10n.nukeDoneLegacyDatabase();
    case D::profileSummary: return l10n.nukeDoneProfileSummary();
    case D::settings: return l10n.nukeDoneSettings(done.count);
    case D::audited: break;
  }
  return l10n.nukeDoneAudited();
}

}  // namespace qm::l10n
