#pragma once

// `IdentityDetailScreen`: the state of the page that shows one of the user's
// own identities: its profile (the stored one for the active identity,
// refreshed from the relay's document store; the shared summary's name and
// pictures for the others), its directory listing, the switch to it, the
// profile editor's answer, and the two ways to get rid of it (deleting it
// from this device, destroying it everywhere) with their dialogs.
//
// "Active" is read anew at every question: the identity manager's current
// identity has this account's public key. The screen subscribes to nothing
// itself; the view redraws on the screen's notifications, the theme and the
// directory service.
//
// The services and the dialogs are reached through `Deps`, so the program
// hands over the real ones and the tests recording fakes. Every command
// checks the page's lifetime after each wait: a page that closed is left
// alone, and work already started ends without showing anything.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/identity_profile_summary.h"
#include "app/models/user_profile.h"
#include "app/services/identity_deletion_steps.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "platform/async/future.h"

namespace qm::app {
class ProfileSyncService;
class UserProfileService;
}  // namespace qm::app

namespace qm::ui {

// What the profile editor answers when it is saved; none when it was
// cancelled.
struct ProfileEdit {
  std::optional<app::UserProfile> profile;
  std::optional<db::Bytes> avatarData;
  std::optional<db::Bytes> bannerData;
  bool avatarRemoved = false;
  bool bannerRemoved = false;
};

// What the profile editor opens with.
struct ProfileEditInput {
  std::optional<app::UserProfile> profile;
  std::optional<db::Bytes> currentAvatar;
  std::optional<db::Bytes> currentBanner;
};

// A status pill's text and tone.
struct IdentityPill {
  std::string text;
  PillTone tone = PillTone::neutral;
};

// One item of the identity menu: "set_active" or "export".
struct IdentityMenuItem {
  std::string value;
  std::string text;
};

// The answer of the delete confirmation and of the destroy warning.
enum class RemovalAnswer { cancel, exportFirst, proceed };

// The destroy flow's typed confirmation: the word of the current language,
// compared exactly (same case, no trimming), with its prompt and the text
// under the field.
class DestroyConfirmation {
 public:
  explicit DestroyConfirmation(const l10n::Catalogue& words);
  // The texts and the word in the language of `words` (after a change of
  // language); what was typed stays.
  void write(const l10n::Catalogue& words);
  const std::string& word() const { return word_; }
  const std::string& title() const { return title_; }
  const std::string& prompt() const { return prompt_; }
  const std::string& cancel() const { return cancel_; }
  const std::string& destroy() const { return destroy_; }
  // The field's text changed.
  void setText(std::string text) { text_ = std::move(text); }
  const std::string& text() const { return text_; }
  // The Destroy button is enabled only on the exact word.
  bool canDestroy() const { return text_ == word_; }
  // The mismatch text while the field is not empty and differs from the
  // word; empty otherwise.
  std::string errorText() const { return !text_.empty() && text_ != word_ ? mismatch_ : std::string(); }

 private:
  std::string word_, title_, prompt_, mismatch_, cancel_, destroy_, text_;
};

// The destroy flow's progress dialog: the run starts on its first drawing,
// reports each step, and ends with a result (or with the incomplete view
// when it raised). Listeners hear every change.
class NukeProgress : public app::ListenableService, public std::enable_shared_from_this<NukeProgress> {
 public:
  static constexpr std::int64_t kSteps = 6;
  using Run = std::function<Future<app::NukeResult>(std::function<void(app::NukeStep)> onStep)>;

  // `dialogLife` ends when the dialog closes.
  NukeProgress(Run run, std::function<l10n::Formats()> formats, LifeRef dialogLife);

  // Starts the run the first time it is called; later calls do nothing.
  void startOnce();
  bool started() const { return started_; }
  bool finished() const { return result_.has_value(); }
  const std::optional<app::NukeStep>& step() const { return step_; }
  const std::optional<app::NukeResult>& result() const { return result_; }
  // Whether the run raised instead of answering.
  bool raised() const { return raised_; }

  std::string title() const;
  // While running: the step's text, and the counter once a step is known
  // (else empty).
  std::string stepText() const;
  std::string counterText() const;
  // With a result: whether the green check shows (else the warning sign).
  bool succeeded() const { return result_ && result_->complete; }
  std::string remainText() const;
  std::vector<std::string> doneLines() const;
  std::string warningsTitle() const;
  std::vector<std::string> problemLines() const;
  std::string doneButton() const;

 private:
  Future<void> runOnce();

  Run run_;
  std::function<l10n::Formats()> formats_;
  LifeRef dialogLife_;
  bool started_ = false;
  bool raised_ = false;
  std::string raisedLine_;
  std::optional<app::NukeStep> step_;
  std::optional<app::NukeResult> result_;
};

class IdentityDetailScreen : public app::ListenableService {
 public:
  // The two columns stand side by side from this width.
  static constexpr int kSideBySideWidth = 760;
  static constexpr int kMaxContentWidth = 1100;

  struct Deps {
    // The active identity's public key, or none.
    std::function<std::optional<std::string>()> activeKey;
    // How many identities the manager holds.
    std::function<std::size_t()> identityCount;
    // The stored profiles and the shared summaries (see useProfiles).
    std::function<Future<std::optional<app::UserProfile>>(std::string publicKey)> getUserProfile;
    std::function<Future<std::optional<app::IdentityProfileSummary>>(std::string publicKey)> getIdentitySummary;
    std::function<Future<void>(app::UserProfile profile)> ensureSharedSummary;
    std::function<Future<void>(app::UserProfile profile)> saveUserProfile;
    // Null when there is none: the relay refresh and publishing are skipped.
    std::shared_ptr<app::ProfileSyncService> profileSync;
    // Whether the peer-to-peer side is started, and its own peer id.
    std::function<bool()> p2pStarted;
    std::function<std::optional<std::string>()> ownPeerId;
    // The directory: whether the identity is listed, joining and leaving.
    std::function<bool()> listed;
    std::function<Future<bool>(std::string displayName, std::optional<std::string> bio)> joinDirectory;
    std::function<Future<bool>()> leaveDirectory;
    std::function<Future<bool>(std::string publicKey)> switchToIdentity;
    // The switch dialog: true for "Switch Identity", false for Cancel, none
    // when it closed otherwise.
    std::function<Future<std::optional<bool>>()> confirmSwitch;
    // The profile editor in its dialog; empty while the program has none
    // (no Edit profile button then).
    std::function<Future<std::optional<ProfileEdit>>(ProfileEditInput)> editProfile;
    // Opens the export screen of the identity and completes when it closes;
    // empty while the program has none (no export item or button then).
    std::function<Future<void>()> exportIdentity;
    // The delete flow's dialogs: the refusal for the only identity, and the
    // confirmation.
    std::function<Future<void>()> refuseOnlyIdentity;
    std::function<Future<std::optional<RemovalAnswer>>()> confirmDelete;
    // The destroy flow's dialogs: the warning (knowing whether this is the
    // only identity), the typed confirmation (true: Destroy), and the
    // progress dialog, which completes when it closes.
    std::function<Future<std::optional<RemovalAnswer>>(bool onlyIdentity)> warnDestroy;
    std::function<Future<std::optional<bool>>(std::shared_ptr<DestroyConfirmation>)> confirmDestroy;
    std::function<Future<void>(std::shared_ptr<NukeProgress>, LifeRef dialogLife)> showProgress;
    // Device authentication for the reason's text.
    std::function<Future<bool>(std::string reason)> confirmDevice;
    // One deletion of the identity of that key (remote: what it published
    // too), reporting its steps.
    std::function<Future<app::NukeResult>(std::string key, bool remote, std::function<void(app::NukeStep)> onStep)>
        nuke;
    // The guided tour: the export mark passed, and a change announced.
    std::function<void()> tourExportPassed;
    std::function<void()> tourChanged;
    std::function<void(const std::string& text)> copyToClipboard;
    // Closes this page with true (the pane learns of it), and returns the
    // stack that holds it to its first page.
    std::function<void()> closePage;
    std::function<void()> popToFirst;
    // Runs the task just after the next frame; a later task of the loop when
    // empty.
    std::function<void(std::function<void()>)> afterNextFrame;
    SnackHandle snacks;
    std::function<void(const SnackHandle&, const std::exception_ptr&, const std::string& lead)> showError;
    std::function<l10n::Formats()> formats;
    // Every identity's public key in the manager's order: while no profile
    // names this identity, the page names it as the identities list does
    // ("Identity 2"), so the two agree. Empty: "Unnamed identity".
    std::function<std::vector<std::string>()> identityKeys;
  };

  // Fills the four profile operations of `deps` from the service.
  static void useProfiles(Deps& deps, std::shared_ptr<app::UserProfileService> profiles);

  // `publicKey`: the account's 64 hex digits.
  IdentityDetailScreen(std::string publicKey, Deps deps, LifeRef life);

  // Loads the profile; for the active identity the relay refresh then runs
  // on without being waited for.
  Future<void> open();

  // ---- State ----
  const std::string& publicKey() const { return publicKey_; }
  const std::optional<app::UserProfile>& profile() const { return profile_; }
  bool loading() const { return loading_; }
  const std::optional<db::Bytes>& avatarBytes() const { return avatarBytes_; }
  const std::optional<db::Bytes>& bannerBytes() const { return bannerBytes_; }

  // ---- Commands ----
  Future<void> loadUserProfile();
  Future<void> refreshProfileFromBellwake();
  Future<void> openEditProfileDialog();
  Future<void> toggleDirectoryListing(bool on);
  std::vector<IdentityMenuItem> identityMenuItems() const;
  Future<void> onIdentityMenu(std::string value);
  Future<void> deleteIdentity();
  Future<void> nukeIdentity();
  void copyPeerId();
  void copyPublicKey();
  void scheduleRedraw() { notifyListeners(); }

  // ---- What the page shows ----
  bool active() const;
  // The libp2p peer id of the account's key (empty when the key is not 64
  // hex digits).
  const std::string& peerId() const { return peerId_; }
  // The first 10 characters, "…" and the last 8.
  std::string shortPeerIdText() const;
  // The display name when not empty, else the list's name for the identity,
  // else "Unnamed identity".
  std::string name() const;
  std::string avatarLetter() const;
  // The bio, or none when there is none or it is empty ("No bio yet").
  std::optional<std::string> bio() const;
  bool showsEdit() const { return active() && deps_.editProfile != nullptr; }
  // Whether the export item and the "Export Mnemonic First" buttons show.
  bool offersExport() const { return deps_.exportIdentity != nullptr; }
  bool showsDirectoryRow() const { return active(); }
  bool directoryListed() const;
  IdentityPill statusPill() const;
  static bool columnsSideBySide(int width) { return width >= kSideBySideWidth; }

 private:
  Future<void> refreshFrom(std::string peerId);
  Future<void> saveEdited(ProfileEdit answer);
  Future<void> switchHere();
  Future<bool> runRemovalAnswerLoop(bool destroying, bool onlyIdentity);
  void showToned(std::string text, SnackTone tone, Duration duration = SnackMessage::kUsualDuration);
  void later(std::function<void()> task);
  l10n::Formats formats() const { return deps_.formats(); }

  std::string publicKey_;
  std::string peerId_;
  Deps deps_;
  LifeRef life_;
  std::optional<app::UserProfile> profile_;
  bool loading_ = true;
  std::optional<db::Bytes> avatarBytes_;
  std::optional<db::Bytes> bannerBytes_;
};

}  // namespace qm::ui
