/*
 * Runs the page of one identity and the dialogs for removing it. Loading takes the shared summary
 * for an inactive identity and the stored profile for the active one, where a relay refresh
 * follows and saves what it fetched before the page changes. An edit is saved first, then
 * published, then read back through the same loading path. Both removals go through one question
 * loop; destroying then hands its run to a progress object that keeps itself alive until the run
 * ends. The coroutines copy the page's lifetime reference before waiting and test it before they
 * show a result.
 */
#include "app/ui/people/model/identity_detail_screen.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/identity_text.h"
#include "app/models/peer_id_short.h"
#include "app/models/console_line.h"
#include "app/services/profile_sync_service.h"
#include "app/services/user_profile_service.h"
#include "app/ui/people/model/identities_pane_model.h"
#include "app/ui/widgets/model/avatar_face.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"

namespace qm::ui {

namespace identity_detail_screen {

SnackMessage toned(std::string text, SnackTone tone, Duration duration) {
  SnackMessage message;
  message.text = std::move(text);
  message.tone = tone;
  message.duration = duration;
  return message;
}

// Accepts exactly 64 hex digits in either case, the text form of a 32-byte key. Anything else is
// refused here, before the decoder sees it.
bool isHexKey(const std::string& key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Returns an empty text both for a malformed key and for one the conversion rejects. The page's
// constructor calls this while it initialises its members, so an exception let through here would
// keep the page from being built at all.
std::string peerIdOfKey(const std::string& key) {
  if (!isHexKey(key)) return {};
  try {
    const crypto::Bytes bytes = crypto::fromHex(key);
    return p2p::PeerId::fromEd25519PublicKey(bytes).toText();
  } catch (const std::exception&) {
    return {};
  }
}

// Lets a started command run on without waiting for it.
template <class T>
void letRun(Future<T> started) {
  (void)started;
}

}  // namespace identity_detail_screen

using identity_detail_screen::letRun;
using identity_detail_screen::toned;

// ---- DestroyConfirmation ----

DestroyConfirmation::DestroyConfirmation(const l10n::Catalogue& words) { write(words); }

// The word is read first because the prompt and the mismatch text are built around it. Reading it
// later would leave those two with the word of the previous language, or with none on the first
// call. The typed text is not touched, so it is compared with the new word from here on.
void DestroyConfirmation::write(const l10n::Catalogue& words) {
  const l10n::AppLocalizations texts(words);
  word_ = texts.identityDestroyConfirmWord();
  title_ = texts.identityDestroyConfirmTitle();
  prompt_ = texts.identityDestroyConfirmPrompt(word_);
  mismatch_ = texts.identityDestroyConfirmMismatch(word_);
  cancel_ = texts.commonCancel();
  destroy_ = texts.identityDestroyButton();
}

// ---- NukeProgress ----

NukeProgress::NukeProgress(Run run, std::function<l10n::Formats()> formats, LifeRef dialogLife)
    : run_(std::move(run)), formats_(std::move(formats)), dialogLife_(std::move(dialogLife)) {}

// The flag is set before the run begins, so a drawing that happens while the run is under way
// cannot start a second one. The object must be owned by a shared_ptr by now, since the run takes
// shared_from_this.
void NukeProgress::startOnce() {
  if (started_) return;
  started_ = true;
  letRun(runOnce());
}

// Waits for the run and turns its end into a result, whether it answered or raised. Console lines
// are written before the dialog's lifetime is tested, so problems are still logged when the dialog
// has closed; the fields and listeners are left alone in that case.
Future<void> NukeProgress::runOnce() {
  // Held while the run lasts, even when the dialog goes first.
  const std::shared_ptr<NukeProgress> self = shared_from_this();
  const LifeRef life = dialogLife_;
  // The callback holds a plain pointer to this object and tests the dialog's lifetime first, so a
  // step reported after the dialog closed changes nothing.
  std::function<void(app::NukeStep)> onStep = [this, life](app::NukeStep step) {
    if (!life.alive()) return;
    step_ = step;
    notifyListeners();
  };
  app::NukeResult result;
  std::exception_ptr failure;
  try {
    Future<app::NukeResult> running = run_(std::move(onStep));
    result = co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string error = qm::errorText(failure);
    app::consoleLine("[IdentityDetail] destroy warnings: " + error);
    if (!life.alive()) co_return;
    const l10n::Formats f = formats_();
    // A raised run still gets a result, marked incomplete, so that finished() turns true and the
    // title leaves its running form. The flag tells the other texts that this result was made up
    // here: its remaining count means nothing, and the one line to show is the stored sentence.
    // That sentence keeps the language in use when the run failed.
    raised_ = true;
    raisedLine_ = l10n::errorSentence(f.words(), failure, l10n::AppLocalizations(f.words()).identityDeleteFailed());
    app::NukeResult incomplete;
    incomplete.complete = false;
    result_ = std::move(incomplete);
    notifyListeners();
    co_return;
  }
  if (!result.problems.empty()) {
    // Joins the problems with a comma between them and none at the ends: two problems "a" and "b"
    // are logged as [a, b].
    std::string joined;
    for (const auto& problem : result.problems) {
      if (!joined.empty()) joined += ", ";
      joined += problem.text();
    }
    app::consoleLine("[IdentityDetail] destroy warnings: [" + joined + "]");
  }
  if (!life.alive()) co_return;
  result_ = std::move(result);
  notifyListeners();
}

std::string NukeProgress::title() const {
  const l10n::AppLocalizations texts(formats_().words());
  if (!result_) return texts.nukeTitleRunning();
  return result_->complete ? texts.nukeTitleDone() : texts.nukeTitleIncomplete();
}

std::string NukeProgress::stepText() const {
  const l10n::Formats f = formats_();
  if (!step_) return l10n::AppLocalizations(f.words()).nukeStepStarting();
  return l10n::nukeStepText(f.words(), *step_);
}

// The step's numeric value counts from zero and the shown counter from one: value 0 gives 1 of 6,
// value 5 gives 6 of 6. Before the first report the text is empty.
std::string NukeProgress::counterText() const {
  if (!step_) return {};
  return l10n::AppLocalizations(formats_().words()).nukeStepOf(static_cast<std::int64_t>(*step_) + 1, kSteps);
}

// Empty for a raised run as well, since the count in its result was never reported by the
// deletion.
std::string NukeProgress::remainText() const {
  if (!result_ || raised_) return {};
  return l10n::AppLocalizations(formats_().words()).nukeIdentitiesRemain(result_->identitiesRemaining);
}

std::vector<std::string> NukeProgress::doneLines() const {
  std::vector<std::string> lines;
  if (!result_) return lines;
  const l10n::Formats f = formats_();
  for (const auto& done : result_->done) lines.push_back(l10n::nukeDoneText(f.words(), done));
  return lines;
}

std::string NukeProgress::warningsTitle() const {
  return l10n::AppLocalizations(formats_().words()).nukeWarningsTitle();
}

// After a raised run the list holds just the stored sentence; otherwise it has one line for each
// reported problem, in the order of the report.
std::vector<std::string> NukeProgress::problemLines() const {
  std::vector<std::string> lines;
  if (!result_) return lines;
  if (raised_) {
    lines.push_back(raisedLine_);
    return lines;
  }
  const l10n::Formats f = formats_();
  for (const auto& problem : result_->problems) lines.push_back(l10n::nukeProblemText(f.words(), problem));
  return lines;
}

std::string NukeProgress::doneButton() const { return l10n::AppLocalizations(formats_().words()).commonDone(); }

// ---- IdentityDetailScreen ----

IdentityDetailScreen::IdentityDetailScreen(std::string publicKey, Deps deps, LifeRef life)
    : publicKey_(std::move(publicKey)),
      peerId_(identity_detail_screen::peerIdOfKey(publicKey_)),
      deps_(std::move(deps)),
      life_(std::move(life)) {}

// Each function keeps its own shared reference to the service, so the service lives at least as
// long as any copy of these functions.
void IdentityDetailScreen::useProfiles(Deps& deps, std::shared_ptr<app::UserProfileService> profiles) {
  deps.getUserProfile = [profiles](std::string key) { return profiles->getUserProfile(std::move(key)); };
  deps.getIdentitySummary = [profiles](std::string key) { return profiles->getIdentitySummary(std::move(key)); };
  deps.ensureSharedSummary = [profiles](app::UserProfile p) { return profiles->ensureSharedSummary(std::move(p)); };
  deps.saveUserProfile = [profiles](app::UserProfile p) { return profiles->saveUserProfile(std::move(p)); };
}

Future<void> IdentityDetailScreen::open() { co_await loadUserProfile(); }

// False when there is no way to ask or no active identity. The keys are compared character by
// character, so both must use the same letter case.
bool IdentityDetailScreen::active() const {
  const std::optional<std::string> key = deps_.activeKey ? deps_.activeKey() : std::nullopt;
  return key && *key == publicKey_;
}

void IdentityDetailScreen::showToned(std::string text, SnackTone tone, Duration duration) {
  deps_.snacks.show(toned(std::move(text), tone, duration));
}

// Without a frame hook the task is posted to the loop of the current thread, so it still runs
// after the caller has returned and not inside the call.
void IdentityDetailScreen::later(std::function<void()> task) {
  if (deps_.afterNextFrame) {
    deps_.afterNextFrame(std::move(task));
    return;
  }
  EventLoop::current()->post(std::move(task));
}

std::string IdentityDetailScreen::shortPeerIdText() const { return app::shortPeerId(peerId_); }

// An empty display name counts as none. The next choice is the name the identities list would use,
// which needs the manager's key order; only when that gives nothing is the general unnamed text
// used.
std::string IdentityDetailScreen::name() const {
  if (profile_ && profile_->displayName && !profile_->displayName->empty()) return *profile_->displayName;
  const l10n::AppLocalizations texts(formats().words());
  if (deps_.identityKeys) {
    const std::optional<std::string> active = deps_.activeKey ? deps_.activeKey() : std::nullopt;
    if (std::optional<std::string> listed = identityFallbackName(texts, deps_.identityKeys(), active, publicKey_)) {
      return *listed;
    }
  }
  return texts.identityDetailUnnamed();
}

std::string IdentityDetailScreen::avatarLetter() const { return avatarInitial(name()); }

std::optional<std::string> IdentityDetailScreen::bio() const {
  if (!profile_ || !profile_->bio || profile_->bio->empty()) return std::nullopt;
  return profile_->bio;
}

bool IdentityDetailScreen::directoryListed() const { return deps_.listed && deps_.listed(); }

IdentityPill IdentityDetailScreen::statusPill() const {
  const l10n::AppLocalizations texts(formats().words());
  if (active()) return {texts.badgeActive(), PillTone::good};
  return {texts.identityDetailNotActive(), PillTone::neutral};
}

void IdentityDetailScreen::copyPeerId() {
  deps_.copyToClipboard(peerId_);
  showToned(l10n::AppLocalizations(formats().words()).identityDetailPeerIdCopied(), SnackTone::Plain);
}

void IdentityDetailScreen::copyPublicKey() {
  deps_.copyToClipboard(publicKey_);
  showToned(l10n::AppLocalizations(formats().words()).identityDetailPublicKeyCopied(), SnackTone::Plain);
}

// Shows what is held on this device, then lets the relay refresh run on for the active identity.
// Failures caught here are logged and shown, and the loading flag is cleared on that path too, so
// that the page does not stay in its loading state.
Future<void> IdentityDetailScreen::loadUserProfile() {
  const LifeRef life = life_;
  if (life.alive()) {
    loading_ = true;
    notifyListeners();
  }
  std::exception_ptr failure;
  try {
    // An inactive identity is shown from its summary alone. The profile built here carries just
    // the key and the name, so the page has no bio for it, and a missing summary clears both
    // pictures. No relay refresh is started on this branch.
    if (!active()) {
      Future<std::optional<app::IdentityProfileSummary>> reading = deps_.getIdentitySummary(publicKey_);
      const std::optional<app::IdentityProfileSummary> summary = co_await reading;
      if (!life.alive()) co_return;
      app::UserProfile shown;
      shown.publicKey = publicKey_;
      shown.displayName = summary ? summary->displayName : std::nullopt;
      profile_ = std::move(shown);
      avatarBytes_ = summary ? summary->avatarData : std::nullopt;
      bannerBytes_ = summary ? summary->bannerData : std::nullopt;
      loading_ = false;
      notifyListeners();
      co_return;
    }
    Future<std::optional<app::UserProfile>> reading = deps_.getUserProfile(publicKey_);
    const std::optional<app::UserProfile> stored = co_await reading;
    if (!life.alive()) co_return;
    if (stored) {
      profile_ = stored;
      // A picture is replaced only when the stored profile has one; otherwise the bytes already
      // shown stay. Code that removes a picture must therefore clear the shown bytes itself, as
      // saveEdited and refreshFrom do.
      if (stored->avatarData) avatarBytes_ = stored->avatarData;
      if (stored->bannerData) bannerBytes_ = stored->bannerData;
      loading_ = false;
      notifyListeners();
      letRun(deps_.ensureSharedSummary(*stored));
    } else {
      loading_ = false;
      notifyListeners();
    }
    // Started even when nothing is stored, so a profile that exists only on the relay can still be
    // fetched. Listeners have already been told of the stored state, so the page need not wait for
    // the network.
    letRun(refreshProfileFromBellwake());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    app::consoleLine("Error loading user profile: " + qm::errorText(failure));
    if (!life.alive()) co_return;
    deps_.showError(deps_.snacks, failure, l10n::AppLocalizations(formats().words()).failedLoadProfile());
    loading_ = false;
    notifyListeners();
  }
}

// Does nothing, and says nothing, unless the page is open, a sync service exists, the peer-to-peer
// side is started with a known peer id, and this identity is the active one. A failure past that
// point is logged and shown for two seconds, and the profile already on the page remains.
Future<void> IdentityDetailScreen::refreshProfileFromBellwake() {
  const LifeRef life = life_;
  if (!life.alive() || !deps_.profileSync || !deps_.p2pStarted || !deps_.p2pStarted()) co_return;
  const std::optional<std::string> own = deps_.ownPeerId ? deps_.ownPeerId() : std::nullopt;
  if (!own || !active()) co_return;
  std::exception_ptr failure;
  try {
    Future<void> refreshing = refreshFrom(*own);
    co_await refreshing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    app::consoleLine("[IdentityDetailScreen] Failed to sync from Bellwake: " + qm::errorText(failure));
    if (!life.alive()) co_return;
    showToned(l10n::AppLocalizations(formats().words()).identityDetailSyncFailed(), SnackTone::Plain,
              Duration::seconds(2));
  }
}

// Merges the relay's profile with the pictures held here, saves the merged copy, and then updates
// the page. Exceptions are left to refreshProfileFromBellwake, which reports them.
Future<void> IdentityDetailScreen::refreshFrom(std::string peerId) {
  const LifeRef life = life_;
  if (profile_ && profile_->avatarData && !avatarBytes_) {
    avatarBytes_ = profile_->avatarData;
    if (profile_->bannerData) bannerBytes_ = profile_->bannerData;
    notifyListeners();
  }
  // The local reference keeps the sync service alive across the waits below, whatever happens to
  // the page's own reference.
  const std::shared_ptr<app::ProfileSyncService> sync = deps_.profileSync;
  Future<app::ProfileFetchResult> fetching = sync->fetchProfileFromBellwake(peerId);
  const app::ProfileFetchResult fetched = co_await fetching;
  if (fetched.status == app::ProfileFetchStatus::notModified) {
    app::consoleLine("[IdentityDetailScreen] Profile not modified (304)");
    co_return;
  }
  if (fetched.status != app::ProfileFetchStatus::fresh || !fetched.profile) co_return;
  const app::UserProfile& remote = *fetched.profile;
  const std::optional<std::string> heldAvatarHash = profile_ ? profile_->avatarHash : std::nullopt;
  const std::optional<std::string> heldBannerHash = profile_ ? profile_->bannerHash : std::nullopt;
  // A profile without a picture address means the picture was removed. That differs from a fetch
  // that brings no bytes, so the two cases are kept apart down to the end: nothing is fetched for
  // a removed picture.
  const bool avatarRemoved = !remote.avatarUrl.has_value();
  const bool bannerRemoved = !remote.bannerUrl.has_value();
  std::optional<db::Bytes> newAvatar, newBanner;
  if (!avatarRemoved) {
    Future<std::optional<crypto::Bytes>> avatar = sync->fetchAvatarIfChanged(peerId, heldAvatarHash, remote.avatarHash);
    newAvatar = co_await avatar;
  }
  if (!bannerRemoved) {
    Future<std::optional<crypto::Bytes>> banner = sync->fetchBannerIfChanged(peerId, heldBannerHash, remote.bannerHash);
    newBanner = co_await banner;
  }
  if (!life.alive()) co_return;
  const std::optional<db::Bytes> heldAvatar = profile_ ? profile_->avatarData : std::nullopt;
  const std::optional<db::Bytes> heldBanner = profile_ ? profile_->bannerData : std::nullopt;
  app::UserProfile copy = remote;
  // Removed gives none, fetched bytes win, and otherwise the held bytes are kept. For example, if
  // the avatar has an address but its fetch returns nothing, and the banner has no address, the
  // saved copy has the old avatar and no banner.
  copy.avatarData = avatarRemoved ? std::nullopt : (newAvatar ? newAvatar : heldAvatar);
  copy.bannerData = bannerRemoved ? std::nullopt : (newBanner ? newBanner : heldBanner);
  copy.avatarHash = remote.avatarHash;
  copy.bannerHash = remote.bannerHash;
  // The profile already held passes its id on to the merged copy; with none held, the id that came
  // with the remote profile is used.
  if (profile_) copy.id = profile_->id;
  // Saving comes before the page's fields change. If it raises, the page goes on showing the
  // earlier profile and pictures.
  Future<void> saving = deps_.saveUserProfile(copy);
  co_await saving;
  if (!life.alive()) co_return;
  profile_ = copy;
  if (avatarRemoved) {
    avatarBytes_.reset();
  } else if (newAvatar) {
    avatarBytes_ = newAvatar;
  }
  if (bannerRemoved) {
    bannerBytes_.reset();
  } else if (newBanner) {
    bannerBytes_ = newBanner;
  }
  notifyListeners();
  app::consoleLine("[IdentityDetailScreen] Profile updated from Bellwake");
}

Future<void> IdentityDetailScreen::openEditProfileDialog() {
  const LifeRef life = life_;
  // The editor gets copies of the profile and the shown pictures, so its work does not change the
  // page until an answer comes back. An answer without a profile is treated like a cancelled
  // editor.
  ProfileEditInput input{profile_, avatarBytes_, bannerBytes_};
  if (!deps_.editProfile) co_return;
  Future<std::optional<ProfileEdit>> editing = deps_.editProfile(std::move(input));
  std::optional<ProfileEdit> answer = co_await editing;
  if (!answer || !life.alive()) co_return;
  if (!answer->profile) co_return;
  Future<void> saving = saveEdited(std::move(*answer));
  co_await saving;
}

// Saves, publishes, reloads and confirms, in that order. A failed save ends the command with an
// error, before anything is published. The texts are read before the first wait, so the messages
// keep the language in which the command began.
Future<void> IdentityDetailScreen::saveEdited(ProfileEdit answer) {
  const LifeRef life = life_;
  const l10n::AppLocalizations texts(formats().words());
  const std::string savedText = texts.identityProfileUpdated();
  const std::string syncedText = texts.identityProfileSynced();
  const std::string failedLead = texts.failedSaveProfile();
  // A new picture outweighs the removal mark: when the editor reports the old avatar removed and
  // also supplies new bytes, this is false and the change is handled as a replacement.
  const bool avatarRemoved = answer.avatarRemoved && !answer.avatarData;
  const bool bannerRemoved = answer.bannerRemoved && !answer.bannerData;
  app::UserProfile profile = std::move(*answer.profile);
  std::exception_ptr failure;
  try {
    if (profile.publicKey.empty()) profile.publicKey = publicKey_;
    if (avatarRemoved) {
      profile.avatarData.reset();
      profile.avatarHash.reset();
      // The shown bytes are cleared here because the reload at the end leaves them alone when the
      // stored profile has no avatar; without this the removed picture would stay on the page.
      avatarBytes_.reset();
      notifyListeners();
    }
    if (bannerRemoved) {
      profile.bannerData.reset();
      profile.bannerHash.reset();
      bannerBytes_.reset();
      notifyListeners();
    }
    Future<void> saving = deps_.saveUserProfile(profile);
    co_await saving;
    if (deps_.tourChanged) deps_.tourChanged();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (life.alive()) deps_.showError(deps_.snacks, failure, failedLead);
    co_return;
  }
  // Publishing: its failure is only logged, the save still counts.
  std::exception_ptr publishing;
  try {
    if (active() && deps_.profileSync && deps_.p2pStarted && deps_.p2pStarted()) {
      Future<void> syncing = deps_.profileSync->syncProfileToBellwake(profile, answer.avatarData, answer.bannerData,
                                                                      avatarRemoved, bannerRemoved);
      co_await syncing;
      if (life.alive()) showToned(syncedText, SnackTone::Plain);
      // A listed identity joins again with the saved name and bio; an identity without a name is
      // left out. The answer is not looked at, and an exception is logged together with the
      // publishing failures.
      if (directoryListed() && profile.displayName && !profile.displayName->empty()) {
        Future<bool> joining = deps_.joinDirectory(*profile.displayName, profile.bio);
        co_await joining;
      }
    }
  } catch (...) {
    publishing = std::current_exception();
  }
  if (publishing) app::consoleLine("Failed to sync profile to Bellwake: " + qm::errorText(publishing));
  try {
    // Reads the saved profile back, so the page shows what was stored and not the editor's answer.
    // While the identity is active this also starts another relay refresh.
    Future<void> reloading = loadUserProfile();
    co_await reloading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  if (failure) {
    deps_.showError(deps_.snacks, failure, failedLead);
    co_return;
  }
  showToned(savedText, SnackTone::Plain);
}

// Joining uses the display name, or the anonymous text when the name is missing or empty, together
// with the bio if there is one. Success shows no message; a refusal shows the text for the
// direction that was tried.
Future<void> IdentityDetailScreen::toggleDirectoryListing(bool on) {
  const LifeRef life = life_;
  const l10n::AppLocalizations texts(formats().words());
  bool ok = false;
  if (on) {
    const bool named = profile_ && profile_->displayName && !profile_->displayName->empty();
    const std::string displayName = named ? *profile_->displayName : texts.identityDirectoryAnonymous();
    const std::optional<std::string> bioText = profile_ ? profile_->bio : std::nullopt;
    Future<bool> joining = deps_.joinDirectory(displayName, bioText);
    ok = co_await joining;
  } else {
    Future<bool> leaving = deps_.leaveDirectory();
    ok = co_await leaving;
  }
  if (ok || !life.alive()) co_return;
  showToned(on ? texts.identityDirectoryJoinFailed() : texts.identityDirectoryLeaveFailed(), SnackTone::Plain);
}

std::vector<IdentityMenuItem> IdentityDetailScreen::identityMenuItems() const {
  const l10n::AppLocalizations texts(formats().words());
  std::vector<IdentityMenuItem> items;
  if (!active()) items.push_back({"set_active", texts.identityMenuSetActive()});
  if (offersExport()) items.push_back({"export", texts.identityMenuExport()});
  return items;
}

// The export is started and left to run, so this command ends at once, while a switch is waited
// for. Values that match neither item are ignored.
Future<void> IdentityDetailScreen::onIdentityMenu(std::string value) {
  if (value == "export" && offersExport()) {
    if (deps_.tourExportPassed) deps_.tourExportPassed();
    letRun(deps_.exportIdentity());
    co_return;
  }
  if (value == "set_active") {
    Future<void> switching = switchHere();
    co_await switching;
  }
}

// Goes on only after an explicit yes: Cancel and a dialog closed in another way both end here,
// since neither equals true.
Future<void> IdentityDetailScreen::switchHere() {
  const LifeRef life = life_;
  Future<std::optional<bool>> asking = deps_.confirmSwitch();
  const std::optional<bool> answer = co_await asking;
  if (answer != true || !life.alive()) co_return;
  const l10n::AppLocalizations texts(formats().words());
  const std::string switched = texts.identitySwitched();
  const std::string failedText = texts.identitySwitchFailed();
  showToned(texts.identitySwitching(), SnackTone::Warning, Duration::seconds(1));
  // Starts as false so that a switch that raises follows the same path as one that was refused,
  // with the cause written to the console.
  bool ok = false;
  std::exception_ptr failure;
  try {
    Future<bool> running = deps_.switchToIdentity(publicKey_);
    ok = co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) app::consoleLine("[IdentityDetailScreen] switch failed: " + qm::errorText(failure));
  if (!life.alive()) co_return;
  if (ok) {
    showToned(switched, SnackTone::Success, Duration::seconds(2));
    deps_.popToFirst();
    co_return;
  }
  // A switch that raised is shown as a refusal: the orange "switching" text
  // must not be the last word.
  showToned(failedText, SnackTone::Failure, Duration::seconds(2));
}

// Repeats the question until it is settled and returns true only for "proceed" on a page that is
// still open. Choosing to export first waits for the export and then asks again: exportFirst
// followed by proceed shows the dialog twice, exports once and returns true. Where no export is
// offered, that answer just repeats the question.
Future<bool> IdentityDetailScreen::runRemovalAnswerLoop(bool destroying, bool onlyIdentity) {
  const LifeRef life = life_;
  while (true) {
    Future<std::optional<RemovalAnswer>> asking = destroying ? deps_.warnDestroy(onlyIdentity) : deps_.confirmDelete();
    const std::optional<RemovalAnswer> answer = co_await asking;
    if (!life.alive() || !answer || *answer == RemovalAnswer::cancel) co_return false;
    if (*answer == RemovalAnswer::proceed) co_return true;
    if (!offersExport()) continue;
    Future<void> exporting = deps_.exportIdentity();
    co_await exporting;
    if (!life.alive()) co_return false;
  }
}

Future<void> IdentityDetailScreen::deleteIdentity() {
  const LifeRef life = life_;
  // The last identity cannot be deleted this way: a count of 1 leads to the refusal, while a count
  // of 2 goes on to the confirmation. The destroy flow has no such limit and passes the fact on to
  // its warning.
  if (deps_.identityCount() <= 1) {
    Future<void> refusing = deps_.refuseOnlyIdentity();
    co_await refusing;
    co_return;
  }
  Future<bool> confirming = runRemovalAnswerLoop(false, false);
  if (!co_await confirming) co_return;
  const l10n::AppLocalizations texts(formats().words());
  const std::string deletedText = texts.identityDeleted();
  const std::string failedText = texts.identityDeleteFailed();
  // Device authentication comes after the question is settled, so a cancelled deletion never asks
  // for it. If it fails, the command ends without a message.
  Future<bool> authenticating = deps_.confirmDevice(texts.lockReasonDeleteIdentity());
  const bool passed = co_await authenticating;
  if (!passed || !life.alive()) co_return;
  // Read before the deletion, because afterwards the question would be answered from the new state
  // of the identity manager. The value decides which page to return to.
  const bool wasActive = active();
  bool complete = false;
  std::exception_ptr failure;
  try {
    // False keeps the deletion to this device, and the null callback means that no steps are
    // reported, since this flow has no progress dialog.
    Future<app::NukeResult> running = deps_.nuke(publicKey_, false, nullptr);
    const app::NukeResult result = co_await running;
    complete = result.complete;
    if (!complete) {
      std::string joined;
      for (const auto& problem : result.problems) {
        if (!joined.empty()) joined += ", ";
        joined += problem.text();
      }
      app::consoleLine("[IdentityDetail] delete warnings: [" + joined + "]");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) app::consoleLine("[IdentityDetail] delete warnings: " + qm::errorText(failure));
  if (!life.alive()) co_return;
  // Covers an incomplete deletion and one that raised, as the flag stays false in both. The page
  // remains open then.
  if (!complete) {
    showToned(failedText, SnackTone::Failure, Duration::seconds(2));
    co_return;
  }
  showToned(deletedText, SnackTone::Success, Duration::seconds(2));
  // Deleting the active identity returns the stack to its first page; deleting another one closes
  // just this page.
  if (wasActive) {
    deps_.popToFirst();
  } else {
    deps_.closePage();
  }
}

// Asks the warning, then the typed word, then shows the progress dialog. The page waits for the
// dialog to close, not for the run itself, and reads no result from it.
Future<void> IdentityDetailScreen::nukeIdentity() {
  const LifeRef life = life_;
  const bool onlyIdentity = deps_.identityCount() <= 1;
  Future<bool> warning = runRemovalAnswerLoop(true, onlyIdentity);
  if (!co_await warning) co_return;
  auto confirmation = std::make_shared<DestroyConfirmation>(formats().words());
  Future<std::optional<bool>> typed = deps_.confirmDestroy(confirmation);
  const std::optional<bool> yes = co_await typed;
  if (yes != true || !life.alive()) co_return;
  // The run belongs to its dialog: it starts on the dialog's first drawing
  // and updates only that dialog.
  auto dialog = std::make_shared<Lifetime>();
  // The deletion function and the key are copied into the run, which therefore does not touch the
  // page and can finish after the page is gone.
  auto nuke = deps_.nuke;
  const std::string key = publicKey_;
  NukeProgress::Run run = [nuke, key](std::function<void(app::NukeStep)> onStep) {
    return nuke(key, true, std::move(onStep));
  };
  auto progress = std::make_shared<NukeProgress>(std::move(run), deps_.formats, dialog->ref());
  Future<void> showing = deps_.showProgress(progress, dialog->ref());
  co_await showing;
  // Ends the dialog's lifetime. A run still under way keeps its progress object and goes on, but
  // its later steps and its result no longer reach any listener.
  dialog.reset();
  if (!life.alive()) co_return;
  // Returning to the first page is put off until after the next frame, and the page may close in
  // between, so its lifetime is tested again inside the task.
  later([this, life] {
    if (life.alive()) deps_.popToFirst();
  });
}

}  // namespace qm::ui
