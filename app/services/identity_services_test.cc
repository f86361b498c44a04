// The directory, presence and identity-switch services together, over real
// identity databases in a temporary folder, the in-memory keychain and
// preferences, a scripted coordinator and the virtual clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/models/db_provider.h"
#include "app/models/db_service_test_support.h"
#include "app/services/contact_service.h"
#include "app/services/directory_service.h"
#include "app/services/identity_account_manager.h"
#include "app/services/identity_switch_service.h"
#include "app/services/people_coordinator_test_support.h"
#include "app/services/presence_service.h"
#include "app/services/secure_storage_service.h"
#include "platform/db/database.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app::identity_services {
namespace {

// Three twelve-word BIP-39 test phrases. They must differ, because the rig expects three separate
// identities after loading them from the keychain.
const char* const kPeoplePhraseA =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* const kPeoplePhraseB = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const char* const kPeoplePhraseC = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

const std::string kPeer1 = "12D3KooWPeerOne111111111111111111111111111111";
const std::string kPeer2 = "12D3KooWPeerTwo222222222222222222222222222222";
const std::string kPeer3 = "12D3KooWPeerThree33333333333333333333333333333";
const std::string kRelay = "12D3KooWRelayServer";

// Each scenario builds its own rig, so databases, keychain, preferences and counters start afresh.
// The constructor leaves identity A current with its database open and its directory flag read,
// while B and C are stored and ready to be switched to.
class PeopleRig : public app::testing::DbServiceRig {
 public:
  PeopleRig() {
    // Asked at the moment of the call, so the coordinator sees the identity current then and not
    // the one at construction. The lambda holds this, so it must not be called once the rig is
    // gone.
    coordinator->activeIdentity = [this] { return current(); };
    // Written straight to the keychain under their public keys and loaded
    // once: each identity's key derivation is the slow part of this rig.
    static const std::string derivedC = run(IdentityAccountManager::derivePublicKey(host::secretText(kPeoplePhraseC)));
    // Two public keys are written out. The third is copied from the function-local static above,
    // which runs its derivation once per process, through the first rig built, and not again for
    // later rows.
    keyA = "13971d98bfd539b3bde392780a350233ccab545bdbd9251969ed57493d9358e4";
    keyB = "c46ad9bbe5a20a9b1b0596c6b61590b07363626bab6d7a8fe85ec542fc3b4e16";
    keyC = derivedC;
    const std::pair<const char*, std::string> entries[] = {
        {kPeoplePhraseA, keyA}, {kPeoplePhraseB, keyB}, {kPeoplePhraseC, keyC}};
    for (const auto& [phrase, key] : entries) {
      // Builds the JSON text by joining strings, for example {"seed_words":"legal winner ..."}.
      // That works without escaping because the phrases hold only letters and spaces.
      const std::string entry = std::string(R"({"seed_words":")") + phrase + "\"}";
      run(store.setString("identity_" + key, host::secretText(entry)));
    }
    // Has to come after the keychain writes, as the manager finds the identities there. The count
    // below is an EXPECT because the fatal ASSERT macros cannot be used in a constructor.
    run(identities.loadAllIdentities());
    EXPECT_EQ(identities.identities().size(), 3u);
    run(identities.setCurrentIdentity(keyA));
    run(service.openConfigDB());
    run(service.openWalletDB("test"));
    run(service.openIdentityDB(keyA));
    run(databases.initialize());
    run(directory.initialize(keyA));
    // Registered after the first initialize, so both counters are still 0 when a scenario starts
    // and count only what the scenario itself causes.
    presence.addListener([this] { ++presenceNotified; });
    directory.addListener([this] { ++directoryNotified; });
    // Drops what the setup logged. Several rows compare the whole console, or its first and last
    // line, and would fail on leftovers.
    console.clear();
  }

  // Reads the manager's view in memory. With no active identity it gives "none", which cannot be
  // mistaken for one of the keys.
  std::string current() const {
    return identities.currentIdentity() ? identities.currentIdentity()->publicKey() : std::string("none");
  }
  // Reads the stored entry instead of the manager's memory. The tests check it beside current()
  // because a switch that updated just one of the two would otherwise go unnoticed. An absent
  // entry gives nullopt.
  std::optional<std::string> activeEntry() {
    std::optional<crypto::SecretBytes> value = run(store.getString("active_identity_pubkey"));
    if (!value) return std::nullopt;
    return std::string(host::secretTextView(*value));
  }
  void addContact(const std::string& peerId) {
    Contact c;
    // Skips the 8 characters "12D3KooW" and takes the next 4, so all three peers are named "nPeer"
    // and only the peer id tells them apart. An id shorter than 8 characters would make substr
    // throw.
    c.name = "n" + peerId.substr(8, 4);
    c.peerId = peerId;
    run(contacts->saveContact(c));
  }
  bool consoleHas(const std::string& line) const {
    for (const auto& l : console.lines()) {
      // The whole line must match, prefix included; a part of a line does not count.
      if (l == line) return true;
    }
    return false;
  }
  // A folder where the identity's database file would go: opening it fails.
  std::string blockDatabaseOf(const std::string& key) {
    const std::string path =
        dir() + "/" + std::string(db_constants::kIdentityDbPrefix) + key + std::string(db_constants::dataFileExtension());
    // create_directory does not fail when the directory is already there, so this may be called a
    // second time just to get the path. The failure table relies on that to remove the folder
    // again.
    std::filesystem::create_directory(path);
    return path;
  }

  LogCapture quiet;
  // Members are built in the order written and destroyed in reverse. The store comes before the
  // storage service, that before the account manager, and all of them before the switcher, since
  // each holds on to an earlier one.
  host::InMemorySecureStorage store;
  SecureStorageService storage{store};
  IdentityAccountManager identities{storage};
  host::InMemoryPreferences preferences;
  DbProvider databases{service};
  std::shared_ptr<testing::ScriptedCoordinator> coordinator = std::make_shared<testing::ScriptedCoordinator>();
  std::shared_ptr<ContactService> contacts = std::make_shared<ContactService>(service);
  DirectoryService directory{coordinator, preferences};
  PresenceService presence{coordinator, contacts};
  std::vector<std::string> peerSessionsAs;
  // The number, counted from 1, of the peer-session start that is to fail; 0 means none, as the
  // number compared with it below is at least 1.
  int failPeerSessionsAt = 0;
  std::map<std::string, UserProfile> profiles;
  IdentitySwitchService switcher{identities, databases, directory, coordinator,
                                 [this]() -> Future<void> {
                                   // With failPeerSessionsAt 1 and an empty list, 0 + 1 == 1, so
                                   // this start fails. A failed start is not recorded, so the list
                                   // stays empty and the next start would match again; resetting
                                   // the field to 0 lets the roll-back's start succeed.
                                   if (static_cast<int>(peerSessionsAs.size()) + 1 == failPeerSessionsAt) {
                                     failPeerSessionsAt = 0;
                                     return makeFailedFuture<void>(
                                         std::make_exception_ptr(StateError("Peer sessions failed: injected")));
                                   }
                                   // Notes who was current when the sessions started, which shows
                                   // whether the identity had already been changed by then.
                                   peerSessionsAs.push_back(current());
                                   return makeReadyFuture();
                                 },
                                 [this](std::string key) -> Future<std::optional<UserProfile>> {
                                   const auto found = profiles.find(key);
                                   // A missing profile is an ordinary answer, an empty optional,
                                   // and not a failed future.
                                   if (found == profiles.end()) return makeReadyFuture(std::optional<UserProfile>());
                                   return makeReadyFuture(std::optional<UserProfile>(found->second));
                                 }};
  std::string keyA, keyB, keyC;
  int presenceNotified = 0;
  int directoryNotified = 0;
};

// The edge cases of the directory, presence and identity services, one
// scenario per row.
TEST(IdentityServices, EdgeCaseTable) {
  struct Case {
    const char* name;
    std::function<void(PeopleRig&)> check;
  };
  const Case cases[] = {
      {"the preference key for 66, 5 and no characters",
       [](PeopleRig& r) {
         // A key longer than 8 characters is cut to its first 8: "02" and 64 times "e" gives
         // "02eeeeee". The five characters of "abcde" are kept whole, and no key at all gives
         // "default".
         const std::string key66 = "02" + std::string(64, 'e');
         EXPECT_EQ(DirectoryService::prefKeyForIdentity(key66), "directory_listed_02eeeeee");
         EXPECT_EQ(DirectoryService::prefKeyForIdentity(std::string("abcde")), "directory_listed_abcde");
         EXPECT_EQ(DirectoryService::prefKeyForIdentity(std::nullopt), "directory_listed_default");
         r.run(r.preferences.setBool("directory_listed_abcde", true));
         r.run(r.directory.initialize("abcde"));
         EXPECT_TRUE(r.directory.listed());
         // An empty key is treated as no key, so the flag stored for "abcde" must not carry over.
         r.run(r.directory.initialize(""));
         EXPECT_EQ(r.directory.identityKey(), std::nullopt);
         EXPECT_FALSE(r.directory.listed());  // absent means false
         // One notification for each of the two initialize calls above; the constructor's call
         // came before the listener was added.
         EXPECT_EQ(r.directoryNotified, 2);
       }},
      {"isOnline is true for \"online\" only",
       [](PeopleRig& r) {
         r.run(r.presence.startTracking(kRelay));
         r.coordinator->presence.add({kPeer1, "probablyOnline"});
         r.coordinator->presence.add({kPeer2, "online"});
         // Stream events are delivered by the loop, so without this run the states would not have
         // arrived yet.
         r.loop().runUntilIdle();
         EXPECT_FALSE(r.presence.isOnline(kPeer1));
         EXPECT_TRUE(r.presence.isOnline(kPeer2));
         EXPECT_FALSE(r.presence.isOnline(kPeer3));
         EXPECT_EQ(r.presence.stateOf(kPeer1), "probablyOnline");
         // The log shortens the peer id to 12 characters, "12D3KooW" and "Peer", which makes the
         // three test peers look alike there.
         EXPECT_TRUE(r.consoleHas("[PresenceService] 📡 Received presence: 12D3KooWPeer... → online"));
       }},
      {"trackContact before tracking sends nothing and logs; after it, through the relay server",
       [](PeopleRig& r) {
         r.presence.trackContact(kPeer1);
         EXPECT_TRUE(r.coordinator->tracked.empty());
         // Compares the entire console, so a second line would fail the row as well.
         EXPECT_EQ(r.console.lines(), std::vector<std::string>{"[PresenceService] Cannot track - not started yet"});
         r.run(r.presence.startTracking(kRelay));
         r.presence.trackContact(kPeer1);
         EXPECT_EQ(r.coordinator->tracked, (std::vector<std::pair<std::string, std::string>>{{kPeer1, kRelay}}));
       }},
      {"no contacts, no poll",
       [](PeopleRig& r) {
         r.run(r.presence.startTracking(kRelay));
         // Checks that no timer was even set, which is stronger than seeing no query after the
         // minute below.
         EXPECT_EQ(r.loop().activeTimers(), 0u);
         r.loop().advance(Duration::seconds(60));
         EXPECT_TRUE(r.coordinator->queried.empty());
         EXPECT_EQ(r.console.lines(), std::vector<std::string>{"[PresenceService] Started tracking 0 contacts"});
       }},
      {"every contact is followed and polled once, 15 seconds after the start",
       [](PeopleRig& r) {
         r.addContact(kPeer1);
         r.addContact(kPeer2);
         r.coordinator->queryAnswers = {{kPeer1, "online"}, {kPeer2, "offline"}};
         r.run(r.presence.startTracking(kRelay));
         EXPECT_EQ(r.coordinator->tracked,
                   (std::vector<std::pair<std::string, std::string>>{{kPeer1, kRelay}, {kPeer2, kRelay}}));
         // Stops one microsecond short of the delay and then adds it, which pins the poll to the
         // exact moment and not merely to some time before it.
         r.loop().advance(PresenceService::kInitialPollDelay - Duration::microseconds(1));
         EXPECT_TRUE(r.coordinator->queried.empty());
         r.loop().advance(Duration::microseconds(1));
         EXPECT_EQ(r.coordinator->queried, (std::vector<std::string>{kPeer1, kPeer2}));
         EXPECT_TRUE(r.presence.isOnline(kPeer1));
         EXPECT_EQ(r.presence.stateOf(kPeer2), "offline");
         // One notification for each peer: "offline" counts as a change too, since kPeer2 had no
         // state before.
         EXPECT_EQ(r.presenceNotified, 2);
         EXPECT_TRUE(r.consoleHas("[PresenceService] Running initial presence poll for 2 contacts..."));
         r.loop().advance(Duration::seconds(600));
         EXPECT_EQ(r.coordinator->queried.size(), 2u);  // no periodic poll
       }},
      {"an equal poll answer does not notify; a failed one is passed over",
       [](PeopleRig& r) {
         r.addContact(kPeer1);
         r.addContact(kPeer2);
         r.addContact(kPeer3);
         r.coordinator->queryAnswers = {{kPeer1, "online"}, {kPeer3, "offline"}};
         r.coordinator->queryFails = {kPeer2};
         r.run(r.presence.startTracking(kRelay));
         // Stores "online" for kPeer1 before the poll, so that the poll's equal answer has
         // something to be compared with.
         r.coordinator->presence.add({kPeer1, "online"});
         r.loop().runUntilIdle();
         EXPECT_EQ(r.presenceNotified, 1);
         r.loop().advance(PresenceService::kInitialPollDelay);
         // The failed query of kPeer2 is counted and the poll still goes on to kPeer3.
         EXPECT_EQ(r.coordinator->queried.size(), 3u);
         // 1 from the stream and 1 from kPeer3's first state make 2; kPeer1 is unchanged and
         // kPeer2 gave no answer.
         EXPECT_EQ(r.presenceNotified, 2);  // kPeer3 only
         EXPECT_EQ(r.presence.stateOf(kPeer3), "offline");
         EXPECT_EQ(r.presence.stateOf(kPeer2), std::nullopt);
       }},
      {"\"unknown\" is never stored by the poll, but is by the stream",
       [](PeopleRig& r) {
         r.addContact(kPeer1);
         r.addContact(kPeer2);
         r.run(r.presence.startTracking(kRelay));
         // No poll answers are set in this row, so the state seen for kPeer2 can come only from
         // this event. The poll adds nothing for kPeer1, and the count stays at 1.
         r.coordinator->presence.add({kPeer2, "unknown"});
         r.loop().runUntilIdle();
         r.loop().advance(PresenceService::kInitialPollDelay);
         EXPECT_EQ(r.coordinator->queried.size(), 2u);
         EXPECT_EQ(r.presence.stateOf(kPeer1), std::nullopt);
         EXPECT_EQ(r.presence.stateOf(kPeer2), "unknown");
         EXPECT_EQ(r.presenceNotified, 1);
       }},
      {"after dispose nothing more is stored or polled",
       [](PeopleRig& r) {
         r.addContact(kPeer1);
         r.coordinator->queryAnswers = {{kPeer1, "online"}};
         r.run(r.presence.startTracking(kRelay));
         // Disposed while the poll is still pending, so both ways in are tried afterwards: a
         // stream event and the passing of well over 15 seconds.
         r.presence.dispose();
         r.coordinator->presence.add({kPeer1, "online"});
         r.loop().advance(Duration::seconds(60));
         EXPECT_TRUE(r.coordinator->queried.empty());
         EXPECT_FALSE(r.presence.isOnline(kPeer1));
       }},
      {"join and leave write the flag only on success",
       [](PeopleRig& r) {
         const std::string pref = DirectoryService::prefKeyForIdentity(r.keyA);
         // The four calls run as refused join, join, refused leave, leave, so each refusal is
         // checked against the state the call before it left.
         r.coordinator->joinAnswer = false;
         EXPECT_FALSE(r.run(r.directory.joinDirectory(DisplayName("Ann"), Bio(std::nullopt))));
         EXPECT_FALSE(r.directory.listed());
         // Looks for the key itself, because a refused join must not write even a false. After a
         // successful leave, by contrast, a stored false is expected.
         EXPECT_FALSE(r.preferences.containsKey(pref));
         EXPECT_EQ(r.directoryNotified, 0);
         r.coordinator->joinAnswer = true;
         EXPECT_TRUE(r.run(r.directory.joinDirectory(DisplayName("Ann"), Bio("hello"))));
         EXPECT_TRUE(r.directory.listed());
         EXPECT_EQ(r.preferences.getBool(pref), true);
         EXPECT_EQ(r.coordinator->joins.back(), (std::pair<std::string, std::optional<std::string>>{"Ann", "hello"}));
         r.coordinator->leaveAnswer = false;
         EXPECT_FALSE(r.run(r.directory.leaveDirectory()));
         EXPECT_TRUE(r.directory.listed());
         EXPECT_EQ(r.preferences.getBool(pref), true);
         r.coordinator->leaveAnswer = true;
         EXPECT_TRUE(r.run(r.directory.leaveDirectory()));
         EXPECT_FALSE(r.directory.listed());
         EXPECT_EQ(r.preferences.getBool(pref), false);
         // One for the join and one for the leave that succeeded; the refused calls do not notify.
         EXPECT_EQ(r.directoryNotified, 2);
       }},
      {"browse passes through unchanged",
       [](PeopleRig& r) {
         p2p_service::DirectoryBrowseResult page;
         page.entries.push_back({kPeer1, "Ann", std::nullopt});
         page.totalCount = 1;
         r.coordinator->browseAnswer = page;
         const auto got = r.run(r.directory.browse(std::string("an"), std::string("cur")));
         // Fatal because the next line reads the result. Inside this lambda it ends just this row,
         // and the table goes on.
         ASSERT_TRUE(got.has_value());
         EXPECT_EQ(got->entries.at(0).displayName, "Ann");
         // The coordinator records the pair the other way round from the call: "cur", the second
         // argument of browse, comes first and "an" second.
         EXPECT_EQ(r.coordinator->browses.back(),
                   (std::pair<std::optional<std::string>, std::optional<std::string>>{"cur", "an"}));
       }},
      {"switching to an unknown key answers false and changes nothing",
       [](PeopleRig& r) {
         // A key of 64 nines belongs to no loaded identity. The switch tests for that before its
         // first step, which is why the database, coordinator and directory checks below find
         // everything as it was.
         EXPECT_FALSE(r.run(r.switcher.switchToIdentity(std::string(64, '9'))));
         EXPECT_EQ(r.current(), r.keyA);
         EXPECT_EQ(r.databases.identityDbName(), "identity_" + r.keyA);
         EXPECT_EQ(r.coordinator->restarts, 0);
         EXPECT_TRUE(r.peerSessionsAs.empty());
         EXPECT_EQ(r.directory.identityKey(), r.keyA);
         EXPECT_TRUE(r.consoleHas("[IdentitySwitchService] Failed to set current identity"));
       }},
      {"a switch to an unlisted identity does not touch the directory",
       [](PeopleRig& r) {
         // A profile with a display name is supplied on purpose: the identity must stay out of the
         // directory because its flag is not set, not because there is no name.
         r.profiles[r.keyB] = UserProfile{.publicKey = r.keyB, .displayName = "Bea"};
         EXPECT_TRUE(r.run(r.switcher.switchToIdentity(r.keyB)));
         EXPECT_EQ(r.current(), r.keyB);
         EXPECT_EQ(r.activeEntry(), r.keyB);
         EXPECT_EQ(r.databases.identityDbName(), "identity_" + r.keyB);
         EXPECT_EQ(r.directory.identityKey(), r.keyB);
         EXPECT_TRUE(r.coordinator->joins.empty());
         EXPECT_EQ(r.coordinator->leaves, 0);
         // The comparison is with the whole list, so it also shows that a plain switch brings the
         // peer-to-peer side up once and not twice.
         EXPECT_EQ(r.coordinator->ranAs, std::vector<std::string>{r.keyB});
         EXPECT_EQ(r.peerSessionsAs, std::vector<std::string>{r.keyB});
         EXPECT_EQ(r.console.lines().front(), "[IdentitySwitchService] Switching to identity " + r.keyB);
         EXPECT_EQ(r.console.lines().back(), "[IdentitySwitchService] Switch complete");
       }},
      {"a switch to a listed identity lists it again under its profile",
       [](PeopleRig& r) {
         // Must be stored before the switch, which reads the flag on its way and decides from it
         // at the end.
         r.run(r.preferences.setBool(DirectoryService::prefKeyForIdentity(r.keyB), true));
         r.profiles[r.keyB] = UserProfile{.publicKey = r.keyB, .displayName = "Bea", .bio = "tea"};
         EXPECT_TRUE(r.run(r.switcher.switchToIdentity(r.keyB)));
         EXPECT_EQ(r.coordinator->joins,
                   (std::vector<std::pair<std::string, std::optional<std::string>>>{{"Bea", "tea"}}));
         EXPECT_TRUE(r.consoleHas("[IdentitySwitchService] Re-joined directory for new identity"));
         // Listed but without a display name: not listed again.
         r.run(r.preferences.setBool(DirectoryService::prefKeyForIdentity(r.keyC), true));
         // The profiles map has no entry for keyC, so the reader answers none and the join is
         // skipped, while the switch itself still answers true.
         EXPECT_TRUE(r.run(r.switcher.switchToIdentity(r.keyC)));
         EXPECT_EQ(r.coordinator->joins.size(), 1u);
       }},
      {"deleting the current identity and another one",
       [](PeopleRig& r) {
         // Deletes an identity that is not current first, so the active entry must survive;
         // deleting the current one afterwards must remove the entry. Of the three identities only
         // keyC is left.
         EXPECT_TRUE(r.run(r.identities.deleteIdentity(r.keyB)));
         EXPECT_EQ(r.activeEntry(), r.keyA);
         EXPECT_FALSE(r.identities.hasIdentityWithPublicKey(r.keyB));
         EXPECT_FALSE(r.run(r.switcher.switchToIdentity(r.keyB)));
         EXPECT_TRUE(r.run(r.identities.deleteIdentity(r.keyA)));
         EXPECT_EQ(r.activeEntry(), std::nullopt);
         EXPECT_EQ(r.identities.identities().size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure message from the loop body.
    SCOPED_TRACE(c.name);
    PeopleRig rig;
    c.check(rig);
  }
}

// A failure at each step of a switch: afterwards the previous identity is
// active, its database is open, the peer-to-peer side runs as it, the caller
// saw the failure, and a later switch succeeds.
TEST(IdentityServices, ASwitchThatFailsReturnsToThePreviousIdentity) {
  // Each row plants one fault with inject and takes it away with clear. The text in failure is
  // looked for inside the error message and need not be all of it.
  struct Case {
    const char* name;
    std::function<void(PeopleRig&)> inject;
    std::function<void(PeopleRig&)> clear;
    const char* failure;
    bool p2pRestarted;  // the peer-to-peer side had come up as the new one
    int restarts;       // restarts asked for, the roll-back's included
  };
  // The restart counts follow from the order of the steps. The first three faults strike before
  // the peer-to-peer side is touched, so neither the switch nor the roll-back restarts it: 0. The
  // last two strike at the restart or after it, so the switch's own restart and the roll-back's
  // make 2.
  const Case cases[] = {
      {"the database switch", [](PeopleRig& r) { r.blockDatabaseOf(r.keyB); },
       [](PeopleRig& r) { std::filesystem::remove(r.blockDatabaseOf(r.keyB)); }, "", false, 0},
      {"making it current (the keychain)",
       [](PeopleRig& r) { r.store.failOn("active_identity_pubkey", host::InMemorySecureStorage::kSet); },
       [](PeopleRig& r) { r.store.clearAllFaults(); }, "SecureStorageException", false, 0},
      {"the directory flag",
       [](PeopleRig& r) { r.preferences.failReadsOf(DirectoryService::prefKeyForIdentity(r.keyB)); },
       [](PeopleRig& r) { r.preferences.clearFailures(); }, "PreferencesException", false, 0},
      {"the restart of the peer-to-peer side", [](PeopleRig& r) { r.coordinator->failRestartAt = 1; },
       [](PeopleRig&) {}, "Failed to start P2P: injected", false, 2},
      {"the peer-session start", [](PeopleRig& r) { r.failPeerSessionsAt = 1; }, [](PeopleRig&) {},
       "Peer sessions failed: injected", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeopleRig r;
    // Marks the database of identity A. Finding one contact after the failure shows that A's data
    // is back, and finding none after the later switch shows B's.
    Contact kept;
    kept.name = "kept";
    kept.peerId = kPeer1;
    r.run(r.contacts->saveContact(kept));
    // Planted only now, so the rig's setup and the saved contact cannot run into the fault.
    c.inject(r);

    // Stays in place when nothing is thrown, so the check below catches a switch that swallowed
    // its failure.
    std::string error = "(no error)";
    try {
      r.run(r.switcher.switchToIdentity(r.keyB));
    } catch (const std::exception& e) {
      error = errorText(e);
    }
    EXPECT_NE(error, "(no error)");
    EXPECT_NE(error.find(c.failure), std::string::npos) << error;
    EXPECT_TRUE(r.consoleHas("[IdentitySwitchService] Switch failed, returning to the previous identity: " + error));

    EXPECT_EQ(r.current(), r.keyA);
    EXPECT_EQ(r.activeEntry(), r.keyA);
    EXPECT_EQ(r.databases.identityDbName(), "identity_" + r.keyA);
    // Fatal because the next line dereferences the pointer. Here, outside a lambda, it ends the
    // whole test, later rows included.
    ASSERT_NE(r.databases.identity(), nullptr);
    EXPECT_TRUE(r.databases.identity()->isOpen());
    // The previous identity's data is what the services see again.
    EXPECT_EQ(r.run(r.contacts->getAllContacts()).size(), 1u);
    EXPECT_EQ(r.directory.identityKey(), r.keyA);
    EXPECT_EQ(r.coordinator->restarts, c.restarts);
    // The list is empty when the fault came before the restart, and back() must not be called on
    // an empty vector.
    if (!r.coordinator->ranAs.empty()) {
      EXPECT_EQ(r.coordinator->ranAs.back(), r.keyA);
    }
    if (c.p2pRestarted) {
      // B had come up before its peer sessions failed, then A was brought back. The failed start
      // left no record, so the sessions list holds only A.
      EXPECT_EQ(r.coordinator->ranAs, (std::vector<std::string>{r.keyB, r.keyA}));
      EXPECT_EQ(r.peerSessionsAs, std::vector<std::string>{r.keyA});
    }
    EXPECT_TRUE(r.consoleHas("[IdentitySwitchService] Returned to identity " + r.keyA));
    EXPECT_FALSE(r.consoleHas("[IdentitySwitchService] Switch complete"));

    c.clear(r);
    // Removes the lines of the failed attempt before the switch is tried again on the same rig,
    // which shows the roll-back left it usable.
    r.console.clear();
    EXPECT_TRUE(r.run(r.switcher.switchToIdentity(r.keyB)));
    EXPECT_EQ(r.current(), r.keyB);
    EXPECT_EQ(r.databases.identityDbName(), "identity_" + r.keyB);
    // Looks at the last entry only, since the failed attempt may have left earlier ones.
    EXPECT_EQ(r.coordinator->ranAs.back(), r.keyB);
    EXPECT_EQ(r.peerSessionsAs.back(), r.keyB);
    EXPECT_TRUE(r.run(r.contacts->getAllContacts()).empty());
  }
}

}  // namespace
}  // namespace qm::app::identity_services
