// The identity page and the identities pane over the real services of the
// identities: the identity manager over an in-memory keychain with two and
// three identities, the database service over a temporary folder, the
// directory and the identity switch over a scripted coordinator, the
// profile summaries of the configuration database, and a deletion service
// made for each run. The dialogs, the device authentication, the snack bars
// and the next frame are recording fakes; the peer-to-peer side is a
// scripted coordinator (the remote clean-up is covered by the deletion
// service's own tests).

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/db_provider.h"
#include "app/models/db_service_test_support.h"
#include "app/services/directory_service.h"
#include "app/services/identity_account_manager.h"
#include "app/services/identity_switch_service.h"
#include "app/services/pending_restore.h"
#include "app/services/people_coordinator_test_support.h"
#include "app/services/secure_storage_service.h"
#include "app/services/startup/nuke_identity_service.h"
#include "app/services/user_profile_service.h"
#include "app/ui/people/model/identities_pane_model.h"
#include "app/ui/people/model/identity_detail_screen.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::ui {
namespace identities_pane_routes_test {

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// Position matters: load() stores the first count entries in this order, so kPhrases[i] becomes
// keys[i], and the shown column of the test tables indexes the same order. With three phrases
// here, load() takes a count from 1 to 3.
const char* const kPhrases[] = {
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
    "legal winner thank year wave sausage worth useful legal winner thank yellow",
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
};
// The phrase a deletion generates when no identity would be left.
const char* const kFreshPhrase = "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong";

// The callbacks built below capture this, so a Rig has to stay where it was made and outlive the
// screen and pane that use it. The tests declare the Rig before the screen, so the screen is
// destroyed first.
struct Rig : public app::testing::DbServiceRig {
  // Precondition: count is at least 1, because keys[0] becomes the active identity. This runs
  // before any screen or pane is built: it fills keys, sets config and opens the databases that
  // the later calls work on.
  void load(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string entry = std::string(R"({"seed_words":")") + kPhrases[i] + "\"}";
      // The public key is derived from the phrase instead of being written out, so the entry name
      // and its seed words belong together when loadAllIdentities reads the keychain.
      const std::string key = run(app::IdentityAccountManager::derivePublicKey(host::secretText(kPhrases[i])));
      run(store.setString("identity_" + key, host::secretText(entry)));
      keys.push_back(key);
    }
    run(identities.loadAllIdentities());
    run(identities.setCurrentIdentity(keys[0]));
    config = run(service.openConfigDB());
    run(service.openWalletDB("test"));
    // Counts down so that the active identity's database is opened last: with count 3 the order is
    // keys[2], keys[1], keys[0]. The test comes before the decrement, so the unsigned index is not
    // used after it wraps at zero.
    for (std::size_t i = count; i-- > 0;) run(service.openIdentityDB(keys[i]));
    run(databases.initialize());
    run(directory.initialize(keys[0]));
    // The coordinator asks for the active key at the time of use, so it sees a switch made after
    // loading.
    people->activeIdentity = [this] { return active(); };
  }

  // Gives a plain string even with no current identity, so tests can compare it directly without
  // unwrapping an optional.
  std::string active() const {
    return identities.currentIdentity() ? identities.currentIdentity()->publicKey() : std::string("none");
  }
  std::vector<std::string> loadedKeys() const {
    std::vector<std::string> out;
    for (const auto& account : identities.identities()) out.push_back(account->publicKey());
    return out;
  }

  // A coroutine, hence the parameters by value: they live in its frame across the co_await, where
  // a reference to a caller's temporary could dangle. The frame also holds the deletion service
  // until the result is there.
  Future<app::NukeResult> nuke(std::string key, bool remote, std::function<void(app::NukeStep)> onStep) {
    app::NukeIdentityService::Options o;
    o.keychain = &storage;
    o.identities = &identities;
    o.databases = &service;
    o.preferences = &preferences;
    o.pendingRestore = &pending;
    // Null until load() has opened the configuration database, so load() has to come first.
    o.configDb = config;
    o.documents = dir();
    o.leaveDirectory = [this] { return directory.leaveDirectory(); };
    o.switchToIdentity = [this](std::string k) { return switcher.switchToIdentity(std::move(k)); };
    // This phrase is not in kPhrases, so the identity made from it has a different key from the
    // deleted one, which the destroy test checks for the only identity.
    o.generatePhrase = [] { return makeReadyFuture(host::secretText(kFreshPhrase)); };
    o.onStep = std::move(onStep);
    auto deletion = std::make_shared<app::NukeIdentityService>(std::move(o));
    app::NukeResult result = co_await deletion->nukeIdentity(std::move(key), remote);
    co_return result;
  }

  // Real services sit behind the data and switching callbacks, while questions to the user are
  // answered at once. Each recorded answer leaves a word in dialogs, so a test can tell which
  // question was asked and how often.
  IdentityDetailScreen::Deps detailDeps() {
    IdentityDetailScreen::Deps d;
    d.activeKey = [this]() -> std::optional<std::string> {
      if (!identities.currentIdentity()) return std::nullopt;
      return identities.currentIdentity()->publicKey();
    };
    d.identityCount = [this] { return identities.identities().size(); };
    IdentityDetailScreen::useProfiles(d, profiles);
    // The peer side counts as not started, the condition under which the destroy test expects a
    // line about the peer network among the problems.
    d.p2pStarted = [] { return false; };
    d.listed = [this] { return directory.listed(); };
    d.joinDirectory = [this](std::string name, std::optional<std::string> bio) {
      return directory.joinDirectory(app::identity_services::DisplayName(std::move(name)),
                                     app::identity_services::Bio(std::move(bio)));
    };
    d.leaveDirectory = [this] { return directory.leaveDirectory(); };
    d.switchToIdentity = [this](std::string key) { return switcher.switchToIdentity(std::move(key)); };
    d.confirmSwitch = [] { return makeReadyFuture(std::optional<bool>(true)); };
    d.refuseOnlyIdentity = [this] {
      dialogs.push_back("refusal");
      return makeReadyFuture();
    };
    // Answers proceed, so a run goes on to the device check. That is why the refused
    // authentication case still lists "delete" among its dialogs although nothing is removed.
    d.confirmDelete = [this] {
      dialogs.push_back("delete");
      return makeReadyFuture(std::optional<RemovalAnswer>(RemovalAnswer::proceed));
    };
    d.warnDestroy = [this](bool only) {
      dialogs.push_back(only ? "destroy-only" : "destroy");
      return makeReadyFuture(std::optional<RemovalAnswer>(RemovalAnswer::proceed));
    };
    // Types the requested word and lets the confirmation judge it, so the answer comes from its
    // own rule and not from a fixed true. Nothing is recorded here, which leaves one dialog entry
    // for a destroy run.
    d.confirmDestroy = [](std::shared_ptr<DestroyConfirmation> confirmation) {
      confirmation->setText(confirmation->word());
      return makeReadyFuture(std::optional<bool>(confirmation->canDestroy()));
    };
    d.showProgress = [this](std::shared_ptr<NukeProgress> shown, LifeRef) {
      // Kept in the rig so the test can read the counter, the remaining count and the problems
      // after the dialog's future has completed.
      progress = shown;
      // Done is pressed once the result is there.
      auto done = std::make_shared<Completer<void>>();
      // Shared because press is copied into the listener and also called directly below. Both
      // copies must see the same flag, or done could be completed twice.
      auto pressed = std::make_shared<bool>(false);
      NukeProgress* run = shown.get();  // the listener must not keep its own progress alive
      const auto press = [run, done, pressed] {
        if (*pressed || !run->finished()) return;
        *pressed = true;
        done->complete();
      };
      // The listener goes on before the start, so a change reported during startOnce is not
      // missed. The direct call afterwards covers a run that is already finished by then; if the
      // listener has pressed Done already, the flag turns that call into a no-op.
      shown->addListener(press);
      shown->startOnce();
      press();
      return done->future();
    };
    d.confirmDevice = [this](std::string) { return makeReadyFuture(devicePasses); };
    d.nuke = [this](std::string key, bool remote, std::function<void(app::NukeStep)> onStep) {
      return nuke(std::move(key), remote, std::move(onStep));
    };
    d.copyToClipboard = [](const std::string&) {};
    // Counts the close for the test and reports it to the observer, the route by which the pane
    // learns that its detail page is gone.
    d.closePage = [this] {
      ++closes;
      observer.rootPageClosed();
    };
    d.popToFirst = [this] { ++popsToFirst; };
    // Holds the task back until runFrames(), so a test decides when the next frame happens.
    d.afterNextFrame = [this](std::function<void()> task) { frames.push_back(std::move(task)); };
    d.snacks = queue->handle();
    d.showError = [this](const SnackHandle&, const std::exception_ptr& e, const std::string& lead) {
      errors.push_back(lead + " / " + qm::errorText(e));
    };
    d.formats = english;
    return d;
  }

  // Uses the same snack queue and frame list as detailDeps(), so one runFrames() serves the page
  // and the pane, and snackTexts() sees the messages of both in one sequence.
  IdentitiesPaneModel::Deps paneDeps() {
    IdentitiesPaneModel::Deps d;
    d.identityKeys = [this] { return loadedKeys(); };
    d.activeKey = [this]() -> std::optional<std::string> {
      if (!identities.currentIdentity()) return std::nullopt;
      return identities.currentIdentity()->publicKey();
    };
    d.getAllIdentitySummaries = [this] { return profiles->getAllIdentitySummaries(); };
    d.afterNextFrame = [this](std::function<void()> task) { frames.push_back(std::move(task)); };
    d.snacks = queue->handle();
    d.formats = english;
    return d;
  }

  // Reading empties the queue: each text is copied before its snack bar is dismissed, and the loop
  // ends when none is current. A second call straight after returns an empty list.
  std::vector<std::string> snackTexts() {
    std::vector<std::string> out;
    while (queue->current()) {
      out.push_back(queue->current()->text);
      queue->dismiss();
    }
    return out;
  }
  void runFrames() {
    // The tasks are moved out first because a running task may queue another one, and growing the
    // vector during the loop would invalidate its iterators. Such a late task waits for the next
    // call.
    auto due = std::move(frames);
    frames.clear();
    for (auto& task : due) task();
    loop().runUntilIdle();
  }

  // Declaration order is construction order, and later members take references to earlier ones:
  // storage needs store, identities needs storage, and switcher needs identities, databases,
  // directory and people. Moving a member above what it uses would hand over an object that is not
  // built yet.
  LogCapture quiet;
  host::InMemorySecureStorage store;
  app::SecureStorageService storage{store};
  app::IdentityAccountManager identities{storage};
  host::InMemoryPreferences preferences;
  app::DbProvider databases{service};
  std::shared_ptr<db::Database> config;
  std::shared_ptr<app::identity_services::testing::ScriptedCoordinator> people =
      std::make_shared<app::identity_services::testing::ScriptedCoordinator>();
  app::identity_services::DirectoryService directory{people, preferences};
  // The last two callables finish at once, the second with an empty profile, so a switch in these
  // tests waits on neither.
  app::identity_services::IdentitySwitchService switcher{
      identities,
      databases,
      directory,
      people,
      [] { return makeReadyFuture(); },
      [](std::string) { return makeReadyFuture(std::optional<app::UserProfile>()); }};
  app::PendingRestore pending{app::PendingRestore::Options{dir() + "/support", &preferences, {}}};
  std::shared_ptr<app::UserProfileService> profiles = std::make_shared<app::UserProfileService>(service);
  std::vector<std::string> keys;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  Lifetime life;
  // Empty in tests that build only a detail screen, which is why the observer checks it before
  // passing a close on. Declared after life, it is destroyed before the lifetime it was given.
  std::unique_ptr<IdentitiesPaneModel> pane;
  RootPopObserver observer{[this] {
    if (pane) pane->detailClosed();
  }};
  std::vector<std::function<void()>> frames;
  std::vector<std::string> dialogs, errors;
  std::shared_ptr<NukeProgress> progress;
  bool devicePasses = true;
  int closes = 0, popsToFirst = 0;
};

// Deleting from this device with three identities: an inactive one closes
// its page and the pane returns to the active one with a fresh stack; the
// active one leaves the stack at its first page with another identity
// active; refused authentication deletes nothing; the only identity is
// refused.
TEST(IdentitiesOverRealServices, DeleteFromThisDevice) {
  // remaining is the number of identities after the run; closes and pops tell the two endings
  // apart, since an inactive identity's page closes while the active one's stack goes back to its
  // first page.
  struct Case {
    const char* name;
    std::size_t identities;
    std::size_t shown;  // index into the loaded keys
    bool device;
    std::size_t remaining;
    int closes;
    int pops;
    std::vector<std::string> dialogs;
    std::vector<std::string> snacks;
  };
  const Case cases[] = {
      {"an inactive identity of three", 3, 1, true, 2, 1, 0, {"delete"}, {"Identity deleted"}},
      {"the active identity of three", 3, 0, true, 2, 0, 1, {"delete"}, {"Identity deleted"}},
      {"the inactive one of two", 2, 1, true, 1, 1, 0, {"delete"}, {"Identity deleted"}},
      {"authentication refused", 3, 2, false, 3, 0, 0, {"delete"}, {}},
      {"the only identity", 1, 0, true, 1, 0, 0, {"refusal"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.load(c.identities);
    r.devicePasses = c.device;
    // Both keys are copied before the deletion, because active() may give a different answer
    // afterwards.
    const std::string wasActive = r.active();
    const std::string shown = r.keys[c.shown];
    r.pane = std::make_unique<IdentitiesPaneModel>(r.paneDeps(), r.life.ref());
    r.run(r.pane->open());
    r.pane->select(shown);
    // Read after select(), so a change made by the selection itself is not counted. For an
    // inactive identity the deletion must then raise it by exactly one.
    const std::int64_t generation = r.pane->detailGeneration();
    IdentityDetailScreen screen(shown, r.detailDeps(), r.life.ref());
    r.run(screen.open());
    r.run(screen.deleteIdentity());
    // Work put off to the next frame runs here, so the checks below see the settled state of page
    // and pane.
    r.runFrames();
    EXPECT_EQ(r.dialogs, c.dialogs);
    EXPECT_EQ(r.identities.identities().size(), c.remaining);
    EXPECT_EQ(r.snackTexts(), c.snacks);
    EXPECT_EQ(r.closes, c.closes);
    EXPECT_EQ(r.popsToFirst, c.pops);
    // Derived from the table: 3 identities with 2 remaining means deleted, while 3 with 3 means
    // that the authentication was refused.
    const bool deleted = c.remaining < c.identities;
    EXPECT_EQ(r.identities.hasIdentityWithPublicKey(shown), !deleted);
    // Index 0 is the identity load() made active, so a nonzero index means an inactive one was
    // deleted.
    if (deleted && c.shown != 0) {
      EXPECT_EQ(r.active(), wasActive) << "the active identity stays";
      EXPECT_EQ(r.pane->selectedKey(), std::optional<std::string>(wasActive)) << "the pane shows the active one";
      EXPECT_EQ(r.pane->detailGeneration(), generation + 1) << "with a fresh stack";
    }
    if (deleted && c.shown == 0) {
      EXPECT_NE(r.active(), shown) << "another identity is active";
      EXPECT_EQ(r.pane->detailGeneration(), generation) << "the first page stays: nothing closed";
    }
    if (deleted) {
      const auto rows = r.pane->rows();
      for (const auto& row : rows) EXPECT_NE(row.key, shown);
    }
  }
}

// Destroying over the real services: the only identity leaves a new one
// behind; with the peer-to-peer side down the local part still runs and the
// problem is listed; the counter reaches 6 of 6.
TEST(IdentitiesOverRealServices, DestroyLeavesTheRightIdentities) {
  struct Case {
    const char* name;
    std::size_t identities;
    std::size_t shown;
    std::vector<std::string> dialogs;
    const char* remain;
  };
  // Destroying the only identity still ends with one, since a new one replaces it: 1 - 1 + 1 = 1.
  // Destroying one of three leaves 3 - 1 = 2 with no replacement.
  const Case cases[] = {
      {"the only identity", 1, 0, {"destroy-only"}, "1 identity remains"},
      {"an inactive one of three", 3, 2, {"destroy"}, "2 identities remain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.load(c.identities);
    const std::string shown = r.keys[c.shown];
    IdentityDetailScreen screen(shown, r.detailDeps(), r.life.ref());
    r.run(screen.open());
    r.run(screen.nukeIdentity());
    r.runFrames();
    EXPECT_EQ(r.dialogs, c.dialogs);
    // ASSERT and not EXPECT, because the lines below dereference progress; a null pointer ends the
    // test here.
    ASSERT_TRUE(r.progress);
    ASSERT_TRUE(r.progress->finished());
    EXPECT_EQ(r.progress->counterText(), "Step 6 of 6");
    EXPECT_EQ(r.progress->remainText(), c.remain);
    EXPECT_FALSE(r.identities.hasIdentityWithPublicKey(shown));
    const std::vector<std::string> problems = r.progress->problemLines();
    EXPECT_NE(std::find(problems.begin(), problems.end(),
                        "The peer network is not running, so nothing published was deleted"),
              problems.end());
    EXPECT_EQ(r.popsToFirst, 1) << "Done returns the stack to its first page";
    // The count alone would look as if nothing had happened, so the active key is compared with
    // the destroyed one as well.
    if (c.identities == 1) {
      EXPECT_EQ(r.identities.identities().size(), 1U);
      EXPECT_NE(r.active(), shown) << "a fresh identity is active";
    }
  }
}

// Switching through the page over the real switch: the other identity
// becomes active and the stack returns to its first page.
TEST(IdentitiesOverRealServices, SwitchMakesTheIdentityActive) {
  Rig r;
  r.load(2);
  IdentityDetailScreen screen(r.keys[1], r.detailDeps(), r.life.ref());
  r.run(screen.open());
  r.run(screen.onIdentityMenu("set_active"));
  EXPECT_EQ(r.active(), r.keys[1]);
  EXPECT_EQ(r.popsToFirst, 1);
  // The list is compared in order: the notice that the switch has begun comes before the one that
  // it is done.
  EXPECT_EQ(r.snackTexts(), (std::vector<std::string>{"Switching identity...", "Switched to new identity"}));
  // Looks at the latest entry, so work recorded earlier under the first identity does not affect
  // the check.
  EXPECT_EQ(r.people->ranAs.back(), r.keys[1]);
}

}  // namespace identities_pane_routes_test
}  // namespace qm::ui
