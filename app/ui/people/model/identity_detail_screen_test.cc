/*
 * These tests drive the identity detail page and its destroy dialogs through a fixture that
 * answers the page's dependencies from plain fields and records what the page asked for. A test
 * sets the answer fields, opens a page on the key of `me`, calls one page action, lets the event
 * loop run dry, then compares the recorded calls, the queued messages and the stored profile. Many
 * tests loop over a table of cases within one fixture, so each loop resets the recordings and
 * answers its cases depend on. Profiles, published documents and captured log lines carry over
 * from one case to the next.
 */
#include "app/ui/people/model/identity_detail_screen.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/error_text.h"
#include "app/models/console_line.h"
#include "app/services/profile_documents_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace identity_detail_screen_test {

using app::NukeDone;
using app::NukeProblemKind;
using app::NukeResult;
using app::NukeStep;

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }
inline crypto::Bytes bytesOf(const std::string& text) { return crypto::Bytes(text.begin(), text.end()); }

// The real databases, user profiles and profile sync over the fake relay
// document store; the identity manager's answers, the directory, the
// switch, the deletion, the dialogs, the clipboard and the snack bars are
// recording fakes.
class IdentityDetailTest : public app::testing::ProfileRig {
 protected:
  // By default the page's own identity is the active one and owns the fake store. Tests that need
  // an inactive identity set activeKey to other.key before they open the page.
  IdentityDetailTest() {
    store->own = me.id;
    activeKey = me.key;
  }

  // The lambdas capture the fixture and read its fields when they are called, so a test may change
  // an answer after the page is open. The sync service and the snack handle are taken here, at the
  // moment of the call: a test that replaces `queue` must do so before it opens the page, or the
  // messages go to the old queue.
  IdentityDetailScreen::Deps deps() {
    IdentityDetailScreen::Deps d;
    d.activeKey = [this] { return activeKey; };
    d.identityCount = [this] { return identityCount; };
    IdentityDetailScreen::useProfiles(d, profiles);
    d.profileSync = sync;
    d.p2pStarted = [this] { return p2pStarted; };
    d.ownPeerId = [this]() -> std::optional<std::string> { return me.id; };
    d.listed = [this] { return listed; };
    d.joinDirectory = [this](std::string name, std::optional<std::string> bio) {
      joins.push_back(name + "|" + bio.value_or("<none>"));
      if (directoryAnswer) listed = true;
      return makeReadyFuture(directoryAnswer);
    };
    d.leaveDirectory = [this] {
      ++leaves;
      if (directoryAnswer) listed = false;
      return makeReadyFuture(directoryAnswer);
    };
    // The key is recorded before the outcome is chosen, so a failing switch still counts as
    // attempted. The error arrives inside the future, not as an exception thrown by the call
    // itself.
    d.switchToIdentity = [this](std::string key) -> Future<bool> {
      switchedTo.push_back(key);
      if (switchThrows) return makeFailedFuture<bool>(std::make_exception_ptr(StateError("worker gone")));
      return makeReadyFuture(switchAnswer);
    };
    d.confirmSwitch = [this] {
      ++switchDialogs;
      return makeReadyFuture(switchDialogAnswer);
    };
    d.editProfile = [this](ProfileEditInput input) {
      editInputs.push_back(std::move(input));
      return makeReadyFuture(editAnswer);
    };
    d.exportIdentity = [this] {
      ++exports;
      return makeReadyFuture();
    };
    d.refuseOnlyIdentity = [this] {
      dialogs.push_back("refusal");
      return makeReadyFuture();
    };
    d.confirmDelete = [this] {
      dialogs.push_back("delete");
      return makeReadyFuture(nextAnswer());
    };
    d.warnDestroy = [this](bool only) {
      dialogs.push_back(only ? "destroy-only" : "destroy");
      return makeReadyFuture(nextAnswer());
    };
    // Plays the user: it types the fixture's text and presses the button, which answers whatever
    // the confirmation allows. With "destroy" typed, canDestroy() is false and the flow gets
    // false.
    d.confirmDestroy = [this](std::shared_ptr<DestroyConfirmation> confirmation) {
      dialogs.push_back("typed");
      confirmation->setText(typed);
      return makeReadyFuture(std::optional<bool>(confirmation->canDestroy()));
    };
    // `progress` must be stored before startOnce(), because the fake run below reads its counter
    // text while reporting steps. The returned future stays open until a test completes
    // progressClosed, which stands for the user pressing Done.
    d.showProgress = [this](std::shared_ptr<NukeProgress> shown, LifeRef) {
      dialogs.push_back("progress");
      progress = shown;
      shown->startOnce();
      return progressClosed.future();
    };
    d.confirmDevice = [this](std::string reason) {
      reasons.push_back(reason);
      return makeReadyFuture(devicePasses);
    };
    // Records the key with "|remote" or "|local", then reports the prepared steps one after
    // another before it answers. After each step the counter text is sampled, which is how a test
    // sees the intermediate states although the whole run happens within one call.
    d.nuke = [this](std::string key, bool remote, std::function<void(NukeStep)> onStep) -> Future<NukeResult> {
      nukes.push_back(key + (remote ? "|remote" : "|local"));
      if (onStep) {
        for (NukeStep s : stepsToReport) {
          onStep(s);
          counters.push_back(progress ? progress->counterText() : "");
        }
      }
      if (nukeThrows) return makeFailedFuture<NukeResult>(std::make_exception_ptr(StateError("keychain locked")));
      return makeReadyFuture(nukeResult);
    };
    d.tourExportPassed = [this] { ++tourPasses; };
    d.tourChanged = [this] { ++tourChanges; };
    d.copyToClipboard = [this](const std::string& text) { clipboard.push_back(text); };
    d.closePage = [this] { ++closes; };
    d.popToFirst = [this] { ++popsToFirst; };
    d.afterNextFrame = [this](std::function<void()> task) { frames.push_back(std::move(task)); };
    d.snacks = queue->handle();
    d.showError = [this](const SnackHandle&, const std::exception_ptr& error, const std::string& lead) {
      errorSnacks.push_back(lead + " / " + qm::errorText(error));
    };
    d.formats = [] { return english(); };
    return d;
  }

  // Hands out one answer per dialog, from the front. An empty queue gives no value, the same as a
  // dialog closed without a choice, so a flow that asks more often than planned ends instead of
  // looping.
  std::optional<RemovalAnswer> nextAnswer() {
    if (answers.empty()) return std::nullopt;
    const auto a = answers.front();
    answers.pop_front();
    return a;
  }

  // The page is tied to `life`, which lasts as long as the fixture. After open() finishes,
  // settle() also runs whatever work the page left on the loop, so expectations see the final
  // state.
  std::unique_ptr<IdentityDetailScreen> opened(const std::string& key) {
    auto screen = std::make_unique<IdentityDetailScreen>(key, deps(), life.ref());
    run(screen->open());
    settle();
    return screen;
  }

  void settle() { rig.loop().runUntilIdle(); }

  // Every message queued since the last call, in order (taken off the queue).
  std::vector<SnackMessage> drained() {
    // The queue exposes one current message at a time, so each must be dismissed before the next
    // can be read.
    while (queue->current()) {
      shown.push_back(*queue->current());
      queue->dismiss();
    }
    std::vector<SnackMessage> out = std::move(shown);
    // A moved-from vector has no guaranteed contents, so it is cleared before the next call
    // collects into it.
    shown.clear();
    return out;
  }
  std::vector<std::string> snackTexts() {
    std::vector<std::string> texts;
    for (const auto& m : drained()) texts.push_back(m.text);
    return texts;
  }
  // Matches a part of any line captured since the fixture was built; nothing here empties the
  // capture between cases.
  bool logged(const std::string& part) const {
    for (const auto& line : console.lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Stores a profile for `me` whose bio and location differ from what the relay tests publish, so
  // a test can tell which source won. The avatar hash comes from the sync service's own function,
  // because the refresh compares it with the published hash.
  void storeOwnProfile(std::optional<std::string> name, std::optional<db::Bytes> avatar = std::nullopt) {
    app::UserProfile p;
    p.publicKey = me.key;
    p.displayName = std::move(name);
    p.bio = "local bio";
    p.location = "Here";
    p.avatarData = avatar;
    if (avatar) p.avatarHash = app::ProfileSyncService::computeHash(*avatar);
    run(profiles->saveUserProfile(p));
  }

  app::testing::ProfilePeer me = app::testing::profilePeer(5);
  app::testing::ProfilePeer other = app::testing::profilePeer(6);
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::vector<SnackMessage> shown;
  Lifetime life;
  app::ConsoleCapture console;
  std::optional<std::string> activeKey;
  std::size_t identityCount = 2;
  bool p2pStarted = true;
  bool listed = false;
  bool directoryAnswer = true;
  bool switchAnswer = true;
  bool switchThrows = false;
  std::optional<bool> switchDialogAnswer = true;
  std::optional<ProfileEdit> editAnswer;
  std::deque<RemovalAnswer> answers;
  std::string typed = "DESTROY";
  bool devicePasses = true;
  bool nukeThrows = false;
  std::vector<NukeStep> stepsToReport;
  // In order: whether the run completed, the finished parts, the problems, and how many identities
  // remain.
  NukeResult nukeResult{true, {}, {}, 1};
  // A completer can be completed once, so a test that runs the destroy flow again assigns a new
  // one first.
  Completer<void> progressClosed;
  std::shared_ptr<NukeProgress> progress;
  // Tasks the page postponed to the next frame. They run only when a test calls them, which makes
  // the delay visible.
  std::vector<std::function<void()>> frames;
  std::vector<std::string> joins, switchedTo, dialogs, reasons, nukes, clipboard, errorSnacks, counters;
  std::vector<ProfileEditInput> editInputs;
  int leaves = 0, switchDialogs = 0, exports = 0, tourPasses = 0, tourChanges = 0, closes = 0, popsToFirst = 0;
};

// What the page shows for an active and an inactive identity, with and
// without a name, and where its columns go.
TEST_F(IdentityDetailTest, ShowsTheActiveAndInactiveIdentities) {
  struct Case {
    const char* name;
    bool active;
    std::optional<std::string> storedName;
    const char* shownName;
    const char* letter;
    const char* pill;
    std::vector<std::string> menu;
  };
  // An empty stored name is treated like a missing one: both show the placeholder, and the avatar
  // letter is then taken from the placeholder, hence "U". Only the inactive identity offers
  // "set_active".
  const Case cases[] = {
      {"active, named", true, "Ada", "Ada", "A", "Active", {"export"}},
      {"active, empty name", true, "", "Unnamed identity", "U", "Active", {"export"}},
      {"inactive", false, std::nullopt, "Unnamed identity", "U", "Not active", {"set_active", "export"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    activeKey = c.active ? me.key : other.key;
    if (c.active) storeOwnProfile(c.storedName);
    auto screen = opened(me.key);
    EXPECT_FALSE(screen->loading());
    EXPECT_EQ(screen->name(), c.shownName);
    EXPECT_EQ(screen->avatarLetter(), c.letter);
    EXPECT_EQ(screen->statusPill().text, c.pill);
    EXPECT_EQ(screen->statusPill().tone, c.active ? PillTone::good : PillTone::neutral);
    EXPECT_EQ(screen->showsEdit(), c.active);
    EXPECT_EQ(screen->showsDirectoryRow(), c.active);
    std::vector<std::string> menu;
    for (const auto& item : screen->identityMenuItems()) menu.push_back(item.value);
    EXPECT_EQ(menu, c.menu);
    EXPECT_EQ(screen->peerId(), me.id);
    // The short form keeps the first 10 and the last 6 characters of the peer ID with an ellipsis
    // between them.
    EXPECT_EQ(screen->shortPeerIdText(), me.id.substr(0, 10) + "…" + me.id.substr(me.id.size() - 6));
  }
  // The limit is inclusive: 759 still stacks the columns, 760 puts them side by side.
  EXPECT_FALSE(IdentityDetailScreen::columnsSideBySide(759));
  EXPECT_TRUE(IdentityDetailScreen::columnsSideBySide(760));
}

// An identity that is not active shows only its summary's name and
// pictures, no bio, and asks the relay nothing.
TEST_F(IdentityDetailTest, InactiveIdentityShowsItsSummaryOnly) {
  activeKey = other.key;
  app::IdentityProfileSummary summary;
  summary.publicKey = me.key;
  summary.displayName = "Bea";
  summary.avatarData = bytesOf("A1");
  // The summary is written straight to the configuration database, as `me` has no stored user
  // profile in this test. The name and picture below can therefore only come from the summary.
  rig.service.configDb()->writeTxnSync([&] { app::identityProfileSummarys(*rig.service.configDb()).put(summary); });
  auto screen = opened(me.key);
  EXPECT_EQ(screen->name(), "Bea");
  EXPECT_EQ(screen->avatarBytes(), std::optional<db::Bytes>(bytesOf("A1")));
  EXPECT_FALSE(screen->bio().has_value()) << "shown as \"No bio yet\"";
  EXPECT_TRUE(store->gets.empty());
}

// The relay refresh of the active identity's profile.
TEST_F(IdentityDetailTest, RefreshesTheOwnProfileFromTheRelay) {
  const db::Bytes local = bytesOf("LOCAL");
  const db::Bytes remote = bytesOf("REMOTE");
  struct Case {
    const char* name;
    bool avatarUrl;
    bool sameHash;
    std::optional<db::Bytes> avatarShown;
    bool avatarFetched;
  };
  const Case cases[] = {
      {"no avatar URL removes the local one", false, false, std::nullopt, false},
      {"an equal hash keeps the bytes without a download", true, true, local, false},
      {"a new hash downloads", true, false, remote, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store and the local profile survive from the previous case, so the request list is
    // emptied and the old name and avatar are written again.
    store->gets.clear();
    storeOwnProfile("Old name", local);
    // The published avatar bytes are REMOTE in every case; only the announced hash varies. In the
    // equal-hash case the document carries the hash of LOCAL, so a needless download would show up
    // as REMOTE bytes on the page as well as an extra request.
    const std::string hash = app::ProfileSyncService::computeHash(c.sameHash ? local : remote);
    store->publishProfile(
        me.id, app::testing::profileDocument(me.key, "New name", hash, std::nullopt, c.avatarUrl, false), "\"p\"");
    store->publish(me.id, "avatar", remote, "\"a\"");
    // Every case publishes its profile under the same ETag. Forgetting the remembered one keeps a
    // later case from being taken for an unchanged document.
    sync->clearEtag(me.id, "profile");
    auto screen = opened(me.key);
    EXPECT_EQ(screen->avatarBytes(), c.avatarShown);
    const auto paths = store->getPaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "avatar"), c.avatarFetched ? 1 : 0);
    // The fetched profile overrides the local name, bio and location.
    ASSERT_TRUE(screen->profile().has_value());
    EXPECT_EQ(screen->name(), "New name");
    EXPECT_EQ(screen->bio(), std::optional<std::string>("bio"));
    // The local profile had the location "Here" and the published one has none. A missing field
    // overrides too; the two profiles are not merged.
    EXPECT_FALSE(screen->profile()->location.has_value());
    const auto stored = run(profiles->getUserProfile(me.key));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->displayName, std::optional<std::string>("New name"));
    // The database must agree with the page, including the removed avatar, or the old picture
    // would return the next time the page opens.
    EXPECT_EQ(stored->avatarData, c.avatarShown);
    EXPECT_TRUE(logged("[IdentityDetailScreen] Profile updated from Bellwake"));
  }
}

// The switch: the dialog's answer, then the service's.
TEST_F(IdentityDetailTest, SwitchesToTheIdentity) {
  struct Case {
    const char* name;
    std::optional<bool> dialog;
    bool answer;
    bool throws;
    std::vector<std::string> snacks;
    int popped;
  };
  // A refusal and a raised error look the same to the user. Neither leaves the page, so the user
  // can try again.
  const Case cases[] = {
      {"cancelled", false, true, false, {}, 0},
      {"closed without an answer", std::nullopt, true, false, {}, 0},
      {"switched", true, true, false, {"Switching identity...", "Switched to new identity"}, 1},
      {"refused", true, false, false, {"Switching identity...", "Failed to set active identity"}, 0},
      {"raised", true, false, true, {"Switching identity...", "Failed to set active identity"}, 0},
  };
  activeKey = other.key;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new queue has to exist before opened() builds the dependencies, since the page keeps the
    // handle it gets there.
    queue = SnackQueue::create();
    popsToFirst = 0;
    switchedTo.clear();
    switchDialogAnswer = c.dialog;
    switchAnswer = c.answer;
    switchThrows = c.throws;
    auto screen = opened(me.key);
    run(screen->onIdentityMenu("set_active"));
    const std::vector<SnackMessage> messages = drained();
    std::vector<std::string> texts;
    for (const auto& m : messages) texts.push_back(m.text);
    EXPECT_EQ(texts, c.snacks);
    EXPECT_EQ(popsToFirst, c.popped);
    // Comparing the optional with true is false for both an empty value and a stored false, so
    // only an explicit yes may reach the switch service.
    EXPECT_EQ(switchedTo.size(), c.dialog == true ? 1U : 0U);
    if (messages.size() == 2) {
      EXPECT_EQ(messages[0].tone, SnackTone::Warning);
      EXPECT_EQ(messages[1].tone, c.answer ? SnackTone::Success : SnackTone::Failure);
    }
  }
}

// The export item passes the tour mark and opens the export screen.
TEST_F(IdentityDetailTest, ExportMenuItemOpensTheExportScreen) {
  auto screen = opened(me.key);
  run(screen->onIdentityMenu("export"));
  EXPECT_EQ(exports, 1);
  EXPECT_EQ(tourPasses, 1);
}

// The directory switch: joining without a profile as "Anonymous", and a
// refusal keeping the switch where it was.
TEST_F(IdentityDetailTest, JoinsAndLeavesTheDirectory) {
  auto screen = opened(me.key);
  ASSERT_FALSE(screen->profile().has_value());
  run(screen->toggleDirectoryListing(true));
  EXPECT_EQ(joins, (std::vector<std::string>{"Anonymous|<none>"}));
  EXPECT_TRUE(screen->directoryListed());
  // From here the directory refuses, and the fake leaves `listed` as the join set it.
  directoryAnswer = false;
  run(screen->toggleDirectoryListing(false));
  EXPECT_TRUE(screen->directoryListed()) << "a refusal keeps the switch";
  // The whole queue is compared, so this also shows that the successful join before it queued no
  // message.
  EXPECT_EQ(snackTexts(), (std::vector<std::string>{"Failed to leave directory"}));
}

// The profile editor's answer: a removed avatar clears it at once and
// deletes the published one; a publishing failure is only logged; a save
// failure shows the save lead.
TEST_F(IdentityDetailTest, SavesTheEditedProfile) {
  storeOwnProfile("Ada", bytesOf("PIC"));
  store->silent = true;  // the relay answers nothing: the refresh stops
  auto screen = opened(me.key);
  // The relay answers again from here on, because saving has to publish the profile and delete the
  // avatar.
  store->silent = false;
  ASSERT_TRUE(screen->avatarBytes().has_value());
  app::UserProfile edited = *screen->profile();
  edited.displayName = "Ada L.";
  // The editor's answer may lack the key. The lookup under me.key further down succeeds only if
  // the page fills it in before saving.
  edited.publicKey.clear();
  // The first flag asks for the avatar to be removed; the two empty values mean that no new
  // picture was chosen.
  editAnswer = ProfileEdit{edited, std::nullopt, std::nullopt, true, false};
  run(screen->openEditProfileDialog());
  settle();
  ASSERT_EQ(editInputs.size(), 1U);
  EXPECT_EQ(editInputs[0].currentAvatar, std::optional<db::Bytes>(bytesOf("PIC")));
  EXPECT_FALSE(screen->avatarBytes().has_value());
  EXPECT_EQ(store->deletes, (std::vector<std::string>{"avatar"}));
  const auto stored = run(profiles->getUserProfile(me.key));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->displayName, std::optional<std::string>("Ada L."));
  EXPECT_FALSE(stored->avatarData.has_value());
  EXPECT_EQ(tourChanges, 1);
  const auto texts = snackTexts();
  // The sync message only has to be present, while the success message has to be the last one.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Profile synced to Bellwake"), texts.end());
  EXPECT_EQ(texts.back(), "Profile updated successfully");

  // Publishing fails (the relay stores nothing): only logged.
  queue = SnackQueue::create();
  auto second = opened(me.key);
  // Uploads now fail with a server error, but the local save still works, so the user sees success
  // and no error message.
  store->putStatus = 500;
  editAnswer = ProfileEdit{*second->profile(), std::nullopt, std::nullopt, false, false};
  run(second->openEditProfileDialog());
  settle();
  EXPECT_TRUE(logged("Failed to sync profile to Bellwake: "));
  EXPECT_EQ(snackTexts().back(), "Profile updated successfully");
  EXPECT_TRUE(errorSnacks.empty());

  // The identity database is closed: the save fails.
  run(rig.service.closeAll());
  editAnswer = ProfileEdit{*second->profile(), std::nullopt, std::nullopt, false, false};
  run(second->openEditProfileDialog());
  settle();
  ASSERT_EQ(errorSnacks.size(), 1U);
  // rfind with position 0 tests for a prefix: the lead must come first, and the text of the error
  // behind it is left open.
  EXPECT_EQ(errorSnacks[0].rfind("The profile could not be saved.", 0), 0U) << errorSnacks[0];
}

// Deleting from this device.
TEST_F(IdentityDetailTest, DeletesTheIdentityFromThisDevice) {
  using A = RemovalAnswer;
  struct Case {
    const char* name;
    std::size_t count;
    bool active;
    std::deque<RemovalAnswer> answers;
    bool device;
    bool complete;
    bool throws;
    std::vector<std::string> dialogs;
    int exports;
    bool nuked;
    std::vector<std::string> snacks;
    int closes;
    int pops;
  };
  // Each row gives the identity count, whether the identity is active, the dialog answers, the
  // device check, the run's outcome, and then what must be recorded. Asking for an export brings
  // the same dialog back, so two exports and a cancel make three "delete" entries.
  const Case cases[] = {
      {"the only identity is refused", 1, true, {}, true, true, false, {"refusal"}, 0, false, {}, 0, 0},
      {"cancel", 2, false, {A::cancel}, true, true, false, {"delete"}, 0, false, {}, 0, 0},
      {"export twice, then cancel",
       2,
       false,
       {A::exportFirst, A::exportFirst, A::cancel},
       true,
       true,
       false,
       {"delete", "delete", "delete"},
       2,
       false,
       {},
       0,
       0},
      {"authentication refused", 2, false, {A::proceed}, false, true, false, {"delete"}, 0, false, {}, 0, 0},
      {"an inactive identity closes its page",
       2,
       false,
       {A::proceed},
       true,
       true,
       false,
       {"delete"},
       0,
       true,
       {"Identity deleted"},
       1,
       0},
      {"the active identity returns to the first page",
       2,
       true,
       {A::proceed},
       true,
       true,
       false,
       {"delete"},
       0,
       true,
       {"Identity deleted"},
       0,
       1},
      {"a failed run",
       2,
       false,
       {A::proceed},
       true,
       false,
       false,
       {"delete"},
       0,
       true,
       {"Failed to delete identity"},
       0,
       0},
      {"a run that raises",
       2,
       false,
       {A::proceed},
       true,
       false,
       true,
       {"delete"},
       0,
       true,
       {"Failed to delete identity"},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    queue = SnackQueue::create();
    dialogs.clear();
    nukes.clear();
    reasons.clear();
    exports = closes = popsToFirst = 0;
    identityCount = c.count;
    activeKey = c.active ? me.key : other.key;
    // The page uses up this copy; the row's own list stays whole for the check on the last answer
    // below.
    answers = c.answers;
    devicePasses = c.device;
    nukeResult = NukeResult{c.complete, {}, {}, 1};
    // An incomplete result carries a reason, which the page is expected to write to the log rather
    // than show.
    if (!c.complete) nukeResult.problems.push_back({NukeProblemKind::keys, "", "locked"});
    nukeThrows = c.throws;
    auto screen = opened(me.key);
    run(screen->deleteIdentity());
    EXPECT_EQ(dialogs, c.dialogs);
    EXPECT_EQ(exports, c.exports);
    EXPECT_EQ(nukes, c.nuked ? std::vector<std::string>{me.key + "|local"} : std::vector<std::string>{});
    // The device check is asked only after the user chose to proceed. The count is tested first
    // because the only-identity row has no answers, and back() on an empty deque is undefined. The
    // refused-authentication row still records a reason, but no run.
    EXPECT_EQ(reasons.empty(), c.count <= 1 || c.answers.back() != A::proceed);
    if (!reasons.empty()) {
      EXPECT_EQ(reasons[0], "Delete this identity");
    }
    EXPECT_EQ(snackTexts(), c.snacks);
    EXPECT_EQ(closes, c.closes);
    EXPECT_EQ(popsToFirst, c.pops);
    if (c.nuked && !c.complete) {
      EXPECT_TRUE(logged("[IdentityDetail] delete warnings: "));
    }
  }
  // Only the showProgress fake sets `progress`, so a null pointer after all rows means that dialog
  // was never opened.
  EXPECT_TRUE(progress == nullptr) << "a delete shows no progress";
}

// The typed word: the one catalogue entry, compared exactly, in the prompt
// and the mismatch text, not empty in any language.
TEST_F(IdentityDetailTest, TypedConfirmationNeedsTheExactWord) {
  struct Case {
    const char* typed;
    bool enabled;
    const char* error;
  };
  // An empty field blocks the button but shows no error, since the user has not typed anything
  // wrong yet. Case and trailing spaces count: "DESTROY " is refused.
  const Case cases[] = {
      {"DESTROY", true, ""},
      {"destroy", false, "Type DESTROY exactly"},
      {"DESTROY ", false, "Type DESTROY exactly"},
      {"", false, ""},
  };
  // One confirmation serves all rows, so each setText() must replace the earlier verdict
  // completely: the mismatch error has to vanish again for the empty text.
  DestroyConfirmation confirmation(english().words());
  EXPECT_EQ(confirmation.prompt(), "Type DESTROY to confirm:");
  for (const Case& c : cases) {
    confirmation.setText(c.typed);
    EXPECT_EQ(confirmation.canDestroy(), c.enabled) << "\"" << c.typed << "\"";
    EXPECT_EQ(confirmation.errorText(), c.error) << "\"" << c.typed << "\"";
  }
  for (std::string_view locale : l10n::catalogueLocaleNames()) {
    const DestroyConfirmation other(*l10n::catalogueNamed(locale));
    EXPECT_FALSE(other.word().empty()) << locale;
    EXPECT_NE(other.prompt().find(other.word()), std::string::npos) << locale;
    DestroyConfirmation typedIn(*l10n::catalogueNamed(locale));
    // Adding a letter to the word gives a mismatch in every language without knowing the
    // translation, and the error must then name the right word.
    typedIn.setText(other.word() + "x");
    EXPECT_NE(typedIn.errorText().find(other.word()), std::string::npos) << locale;
    typedIn.setText(other.word());
    EXPECT_TRUE(typedIn.canDestroy()) << locale;
  }
}

// Destroying: the warning loop, the typed word, the progress step by step,
// the result, and Done returning the stack to its first page.
TEST_F(IdentityDetailTest, DestroysTheIdentityWithProgress) {
  using A = RemovalAnswer;
  struct Case {
    const char* name;
    std::size_t count;
    std::deque<RemovalAnswer> answers;
    const char* typed;
    std::vector<std::string> dialogs;
    bool runs;
  };
  // The only identity may be destroyed, unlike a plain delete, but gets its own warning. A
  // mistyped word stops the flow after the "typed" dialog, before any progress is shown or any run
  // begins.
  const Case cases[] = {
      {"the only identity is warned", 1, {A::proceed}, "DESTROY", {"destroy-only", "typed", "progress"}, true},
      {"export twice, then continue",
       2,
       {A::exportFirst, A::exportFirst, A::proceed},
       "DESTROY",
       {"destroy", "destroy", "destroy", "typed", "progress"},
       true},
      {"warning cancelled", 2, {A::cancel}, "DESTROY", {"destroy"}, false},
      {"lower-case word", 2, {A::proceed}, "destroy", {"destroy", "typed"}, false},
      {"trailing space", 2, {A::proceed}, "DESTROY ", {"destroy", "typed"}, false},
      {"empty field", 2, {A::proceed}, "", {"destroy", "typed"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.clear();
    nukes.clear();
    identityCount = c.count;
    answers = c.answers;
    typed = c.typed;
    progress.reset();
    progressClosed = Completer<void>();
    auto screen = opened(me.key);
    // The flow is started but not awaited, because it stays pending while the progress dialog is
    // open. settle() takes it as far as it can go, and run() finishes it once progressClosed is
    // completed.
    Future<void> flow = screen->nukeIdentity();
    settle();
    EXPECT_EQ(dialogs, c.dialogs);
    EXPECT_EQ(nukes.size(), c.runs ? 1U : 0U);
    if (c.runs) {
      EXPECT_EQ(nukes[0], me.key + "|remote");
      progressClosed.complete();
    }
    run(std::move(flow));
  }

  // The progress itself: the counter, the finished parts, the warnings.
  dialogs.clear();
  answers = {A::proceed};
  typed = "DESTROY";
  progress.reset();
  progressClosed = Completer<void>();
  counters.clear();
  frames.clear();
  popsToFirst = 0;
  stepsToReport = {NukeStep::remoteCleanup,    NukeStep::switchingAway,   NukeStep::removingKeys,
                   NukeStep::deletingDatabase, NukeStep::removingProfile, NukeStep::auditing};
  // A completed run may still carry problems: the progress must report success and list the
  // warning as well. The final 2 is the count behind "2 identities remain".
  nukeResult = NukeResult{true, {{NukeDone::switched, 0}, {NukeDone::keys, 0}}, {}, 2};
  nukeResult.problems.push_back({NukeProblemKind::p2pNotRunning, "", ""});
  auto screen = opened(me.key);
  Future<void> flow = screen->nukeIdentity();
  settle();
  ASSERT_TRUE(progress);
  EXPECT_EQ(counters, (std::vector<std::string>{"Step 1 of 6", "Step 2 of 6", "Step 3 of 6", "Step 4 of 6",
                                                "Step 5 of 6", "Step 6 of 6"}));
  // The run is finished while its dialog is still open; the page must not leave until the user
  // presses Done.
  EXPECT_TRUE(progress->finished());
  EXPECT_EQ(progress->title(), "Destruction complete");
  EXPECT_TRUE(progress->succeeded());
  EXPECT_EQ(progress->remainText(), "2 identities remain");
  EXPECT_EQ(progress->doneLines(),
            (std::vector<std::string>{"Switched to another identity", "Deleted the identity key"}));
  EXPECT_EQ(progress->problemLines(),
            (std::vector<std::string>{"The peer network is not running, so nothing published was deleted"}));
  EXPECT_TRUE(logged("[IdentityDetail] destroy warnings: "));
  EXPECT_EQ(popsToFirst, 0);
  progressClosed.complete();  // Done
  run(std::move(flow));
  EXPECT_EQ(popsToFirst, 0) << "after the next frame, not at once";
  ASSERT_EQ(frames.size(), 1U);
  // Running the held task stands for the next frame, and only then does the page return to the
  // first one.
  frames[0]();
  EXPECT_EQ(popsToFirst, 1);
}

// Before the first step, the progress reads "Starting…" without a counter;
// a run that raises ends in the incomplete view with the error and Done.
TEST_F(IdentityDetailTest, ProgressOfARunThatRaises) {
  Lifetime dialog;
  // The test holds the result back, so the state before any step can be observed. The runner also
  // ignores its step callback, which keeps the counter empty.
  Completer<NukeResult> running;
  auto progress = std::make_shared<NukeProgress>([&](std::function<void(NukeStep)>) { return running.future(); },
                                                 [] { return english(); }, dialog.ref());
  EXPECT_EQ(progress->title(), "Destroying identity…");
  progress->startOnce();
  progress->startOnce();
  EXPECT_EQ(progress->stepText(), "Starting…");
  EXPECT_EQ(progress->counterText(), "");
  const std::exception_ptr error = std::make_exception_ptr(StateError("keychain locked"));
  running.completeError(error);
  rig.loop().runUntilIdle();
  ASSERT_TRUE(progress->finished());
  EXPECT_TRUE(progress->raised());
  EXPECT_FALSE(progress->succeeded());
  EXPECT_EQ(progress->title(), "Destruction incomplete");
  ASSERT_EQ(progress->problemLines().size(), 1U);
  // The expected text is built with the same helper and fallback sentence, so the check follows
  // the catalogue instead of fixing the wording here.
  EXPECT_EQ(progress->problemLines()[0], l10n::errorSentence(english().words(), error, "Failed to delete identity"));
  EXPECT_EQ(progress->warningsTitle(), "Warnings:");
  EXPECT_EQ(progress->doneButton(), "Done");
}

// A page that closed while the profile loaded is left alone.
TEST_F(IdentityDetailTest, ClosedPageIgnoresLateAnswers) {
  storeOwnProfile("Ada");
  // A separate lifetime lets this page end while the fixture, its databases and its loop go on
  // working.
  Lifetime shortLived;
  auto screen = std::make_unique<IdentityDetailScreen>(me.key, deps(), shortLived.ref());
  Future<void> loading = screen->open();
  // The lifetime must end after open() has started and before the loop runs, so that the profile
  // arrives at a page that is already gone.
  shortLived.end();
  run(std::move(loading));
  settle();
  // The page still reads as loading because the late answer may not write to it at all, not even
  // to clear that flag.
  EXPECT_TRUE(screen->loading());
  EXPECT_FALSE(screen->profile().has_value());
  EXPECT_TRUE(snackTexts().empty());
}

}  // namespace identity_detail_screen_test
}  // namespace qm::ui
