// Deleting an identity: the real identity manager, database service, identity
// switch and directory over a temporary folder, the in-memory keychain and
// preferences, a scripted coordinator and the virtual clock.

#include "app/services/startup/nuke_identity_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/db_provider.h"
#include "app/models/db_service_test_support.h"
#include "app/models/identity_profile_summary.h"
#include "app/services/directory_service.h"
#include "app/services/identity_account_manager.h"
#include "app/services/identity_switch_service.h"
#include "app/services/pending_restore.h"
#include "app/services/people_coordinator_test_support.h"
#include "app/services/secure_storage_service.h"
#include "platform/db/database.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/logger.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/hex.h"

namespace qm::app {
namespace nuke_identity_test {

// Each phrase is paired with the key of the same letter: the rig stores the phrase in the keychain
// entry named after that key, then selects identities by key. Changing one constant without its
// partner breaks that link.
const char* const kPhraseA =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* const kPhraseB = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// The two keys already differ within their first 8 characters (13971d98 and c46ad9bb). Searches by
// an 8- or 16-character prefix therefore tell the identities apart.
const std::string kKeyA = "13971d98bfd539b3bde392780a350233ccab545bdbd9251969ed57493d9358e4";
const std::string kKeyB = "c46ad9bbe5a20a9b1b0596c6b61590b07363626bab6d7a8fe85ec542fc3b4e16";
// A phrase the deletion generates when no other identity exists.
const char* const kFreshPhrase = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

// Goes from the 64 hex characters to the 32 raw key bytes and then to the peer id's text.
// Preferences named with a peer id don't contain the hex key, so a search by key misses them and
// they need a search of their own.
std::string peerOf(const std::string& key) { return p2p::PeerId::fromEd25519PublicKey(hexDecode(key)).toText(); }

// Answers from its public fields with futures that are already complete, so a test sets up a
// scenario by changing fields before it starts the deletion.
class ScriptedNukeCoordinator : public NukeCoordinator {
 public:
  bool isStarted() const override { return started; }
  Future<std::optional<OwnDocuments>> deleteOwnDocuments() override { return makeReadyFuture(documents); }
  Future<std::vector<Mailbox>> listMailboxes() override {
    // The failure travels inside the future instead of being thrown by the call. Its message
    // reappears in the reported problem as "Bad state: list refused".
    if (listFails) return makeFailedFuture<std::vector<Mailbox>>(std::make_exception_ptr(StateError("list refused")));
    return makeReadyFuture(mailboxes);
  }
  // The attempt is logged before the answer is chosen, so a refused mailbox is in `deleted` too.
  // With the default mailboxes the log holds two entries while the result counts one deletion.
  Future<bool> deleteMailbox(std::string folderPath, std::string type) override {
    deleted.push_back(folderPath + "/" + type);
    return makeReadyFuture(folderPath != "refused");
  }

  bool started = true;
  // Listed, three deleted, none failed: the source of the {documents, 3} entry in the full
  // deletion test. `std::nullopt` stands for a coordinator that answered nothing.
  std::optional<OwnDocuments> documents = OwnDocuments{true, 3, {}};
  // One mailbox that is deleted, one whose deletion answers false, and one without a folder path.
  // The last must be passed over: no call to deleteMailbox is expected for it.
  std::vector<Mailbox> mailboxes = {{"inbox", "persistent"}, {"refused", "ephemeral"}, {std::nullopt, "x"}};
  bool listFails = false;
  std::vector<std::string> deleted;
};

// Builds a device with one or two loaded identities, A active, and gives each the leftovers a
// deletion has to find. The base class supplies the folder, the database service and `run`, which
// waits for a future and returns its value.
class NukeRig : public testing::DbServiceRig {
 public:
  // The order matters: the keychain entries must exist before the identities are loaded from them,
  // A must be loaded before it can be made current, and the configuration database must be open
  // before seed() writes a summary to it. A's database is opened after B's, in line with A being
  // the active identity.
  explicit NukeRig(bool twoIdentities = true) {
    const std::pair<const char*, std::string> entries[] = {{kPhraseA, kKeyA}, {kPhraseB, kKeyB}};
    for (const auto& [phrase, key] : entries) {
      if (!twoIdentities && key == kKeyB) continue;
      run(store.setString("identity_" + key, host::secretText(std::string(R"({"seed_words":")") + phrase + "\"}")));
    }
    run(identities.loadAllIdentities());
    run(identities.setCurrentIdentity(kKeyA));
    config = run(service.openConfigDB());
    run(service.openWalletDB("test"));
    if (twoIdentities) run(service.openIdentityDB(kKeyB));  // leaves B's file behind
    run(service.openIdentityDB(kKeyA));
    run(databases.initialize());
    run(directory.initialize(kKeyA));
    // Lets the scripted coordinator ask who is active, which the tests read back through `ranAs`.
    // The lambda holds `this`, so a rig must stay where it was constructed.
    people->activeIdentity = [this] { return active(); };
    seed(kKeyA);
    if (twoIdentities) seed(kKeyB);
  }

  // The keychain entries, preferences and profile summary an identity leaves.
  void seed(const std::string& key) {
    // Three names carry the whole key and two only its first 16 characters. A search for those 16
    // characters finds all five, whereas a search for the whole key would miss the pre-key
    // entries.
    for (const std::string& entry :
         {"signal_identity_x25519_priv_" + key, "signal_pre_key_priv_" + key.substr(0, 16) + "_1",
          "signal_signed_pre_key_priv_" + key.substr(0, 16) + "_1", "peer_sessions_" + key + "_session_x",
          "peer_sessions_" + key + "_signed"})
      run(store.setString(entry, host::secretText("v")));
    // Four preferences in three naming schemes: the first 8 characters of the key, the whole key,
    // and twice the peer id. They make up the 4 settings a full deletion reports.
    run(preferences.setBool("directory_listed_" + key.substr(0, 8), true));
    run(preferences.setString("contacts_order_" + key, "x"));
    run(preferences.setString("payee_domain_" + peerOf(key), "example.com"));
    run(preferences.setBool("public_documents_v1_" + peerOf(key), true));
    IdentityProfileSummary summary;
    summary.publicKey = key;
    config->writeTxnSync([&] { identityProfileSummarys(*config).put(summary); });
  }

  // Gives "none" when no identity is current, so a comparison fails readably instead of
  // dereferencing null.
  std::string active() const {
    return identities.currentIdentity() ? identities.currentIdentity()->publicKey() : std::string("none");
  }
  // Matches the text anywhere in the entry name, not just at its start, because the names put a
  // prefix before the key.
  std::vector<std::string> keychainWith(const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& k : run(store.listKeys(""))) {
      if (k.find(part) != std::string::npos) found.push_back(k);
    }
    return found;
  }
  std::vector<std::string> preferencesWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& k : preferences.keys()) {
      if (k.find(part) != std::string::npos) found.push_back(k);
    }
    return found;
  }
  bool databaseFileOf(const std::string& key) const {
    return std::filesystem::exists(dir() + "/identity_" + key + std::string(db_constants::dataFileExtension()));
  }

  // The options are filled at the moment of the call. A test that replaces `config` or
  // `coordinator` must do so first, and the rig must outlive the service, which holds pointers
  // into it.
  NukeIdentityService nuker() {
    NukeIdentityService::Options o;
    o.keychain = &storage;
    o.identities = &identities;
    o.databases = &service;
    o.preferences = &preferences;
    o.pendingRestore = &pending;
    o.configDb = config;
    o.documents = dir();
    o.coordinator = coordinator;
    o.leaveDirectory = [this] { return directory.leaveDirectory(); };
    o.switchToIdentity = [this](std::string key) { return switcher.switchToIdentity(std::move(key)); };
    // A fixed phrase makes the replacement identity the same on every run.
    o.generatePhrase = [] { return makeReadyFuture(host::secretText(kFreshPhrase)); };
    // Steps accumulate over the rig's life; a second deletion on the same rig appends to those of
    // the first.
    o.onStep = [this](NukeStep s) { steps.push_back(s); };
    return NukeIdentityService(std::move(o));
  }
  // The service is a local variable, so the future is run to its end before it goes out of scope.
  // The local name hides the rig's database service, which nuker() has already taken by then.
  NukeResult nuke(const std::string& key, bool remote = true) {
    NukeIdentityService service = nuker();
    return run(service.nukeIdentity(key, remote));
  }

  // Members are constructed in the order declared and destroyed in reverse. Those used by others,
  // such as `store` by `storage` and `storage` by `identities`, must therefore stay above their
  // users.
  LogCapture quiet;
  host::InMemorySecureStorage store;
  SecureStorageService storage{store};
  IdentityAccountManager identities{storage};
  host::InMemoryPreferences preferences;
  DbProvider databases{service};
  std::shared_ptr<db::Database> config;
  std::shared_ptr<identity_services::testing::ScriptedCoordinator> people =
      std::make_shared<identity_services::testing::ScriptedCoordinator>();
  identity_services::DirectoryService directory{people, preferences};
  identity_services::IdentitySwitchService switcher{
      identities, databases, directory, people, [] { return makeReadyFuture(); },
      [](std::string) { return makeReadyFuture(std::optional<UserProfile>()); }};
  // The staging folder is a subfolder of the rig's temporary one, and the preferences are the same
  // object the deletion works on, so a test can see a staged restore from both sides.
  PendingRestore pending{PendingRestore::Options{dir() + "/support", &preferences, {}}};
  std::shared_ptr<ScriptedNukeCoordinator> coordinator = std::make_shared<ScriptedNukeCoordinator>();
  std::vector<NukeStep> steps;
};

// Keeps order and duplicates, so comparing the list checks which problems came up, how many and in
// what sequence.
std::vector<NukeProblemKind> kindsOf(const NukeResult& r) {
  std::vector<NukeProblemKind> kinds;
  for (const auto& p : r.problems) kinds.push_back(p.kind);
  return kinds;
}
std::vector<NukeDone> doneOf(const NukeResult& r) {
  std::vector<NukeDone> kinds;
  for (const auto& d : r.done) kinds.push_back(d.kind);
  return kinds;
}

// The whole deletion of an inactive identity with its remote clean-up: every
// step in order, nothing of it left, the other identity untouched.
TEST(NukeIdentityService, DestroysOneIdentityAndLeavesTheOther) {
  NukeRig r;
  const NukeResult result = r.nuke(kKeyB);

  // A is active at the start, so deleting B with the remote part needs two switches, one to B and
  // one back to A.
  EXPECT_EQ(r.steps, (std::vector<NukeStep>{NukeStep::remoteCleanup, NukeStep::switchingAway, NukeStep::removingKeys,
                                            NukeStep::deletingDatabase, NukeStep::removingProfile,
                                            NukeStep::auditing}));
  // Ran as B for the clean-up, then back as A.
  EXPECT_EQ(r.people->ranAs, (std::vector<std::string>{kKeyB, kKeyA}));
  EXPECT_EQ(r.people->leaves, 1);
  EXPECT_EQ(r.coordinator->deleted, (std::vector<std::string>{"inbox/persistent", "refused/ephemeral"}));
  // The count of keys is not the number of entries that vanish: B starts with six, its identity
  // entry and the five seeded, and the figure is 4. The audit's 1 is the remaining identity, A.
  EXPECT_EQ(result.done, (std::vector<NukeDoneStep>{{NukeDone::documents, 3},
                                                    {NukeDone::mailboxes, 1},
                                                    {NukeDone::leftDirectory, 0},
                                                    {NukeDone::switched, 0},
                                                    {NukeDone::keys, 4},
                                                    {NukeDone::database, 0},
                                                    {NukeDone::legacyDatabase, 0},
                                                    {NukeDone::profileSummary, 0},
                                                    {NukeDone::settings, 4},
                                                    {NukeDone::audited, 1}}));
  // The mailbox that refused deletion adds no problem; it shows only as a count of 1 for two
  // attempts.
  EXPECT_TRUE(result.problems.empty()) << (result.problems.empty() ? "" : result.problems[0].text());
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.identitiesRemaining, 1);
  EXPECT_EQ(r.active(), kKeyA);

  // Searching by 16 characters is deliberate here: it covers the pre-key entries, which never hold
  // the whole key.
  EXPECT_EQ(r.keychainWith(kKeyB.substr(0, 16)), std::vector<std::string>{});
  EXPECT_EQ(r.preferencesWith(kKeyB.substr(0, 8)), std::vector<std::string>{});
  EXPECT_EQ(r.preferencesWith(peerOf(kKeyB)), std::vector<std::string>{});
  EXPECT_FALSE(r.databaseFileOf(kKeyB));
  EXPECT_FALSE(identityProfileSummaryByPublicKey(*r.config, kKeyB));

  EXPECT_EQ(r.keychainWith(kKeyA.substr(0, 16)).size(), 6u);  // its identity entry and the five seeded
  // Two by key prefix, the directory flag and the contact order, and on the next line two by peer
  // id.
  EXPECT_EQ(r.preferencesWith(kKeyA.substr(0, 8)).size(), 2u);
  EXPECT_EQ(r.preferencesWith(peerOf(kKeyA)).size(), 2u);
  EXPECT_TRUE(r.databaseFileOf(kKeyA));
  EXPECT_TRUE(identityProfileSummaryByPublicKey(*r.config, kKeyA));
}

// Each row changes a fresh rig, runs a deletion and checks the outcome. The rows share nothing, so
// they can be reordered or removed freely.
TEST(NukeIdentityService, EdgeCaseTable) {
  struct Case {
    const char* name;
    std::function<void(NukeRig&)> check;
    bool twoIdentities = true;
  };
  const Case cases[] = {
      {"the only identity: a new one is made and becomes active",
       [](NukeRig& r) {
         const NukeResult result = r.nuke(kKeyA, false);
         const std::string fresh = r.active();
         EXPECT_NE(fresh, kKeyA);
         EXPECT_EQ(result.identitiesRemaining, 1);
         // The message checks for an empty list first, because an incomplete result need not carry
         // a problem.
         EXPECT_TRUE(result.complete) << (result.problems.empty() ? "" : result.problems[0].text());
         EXPECT_EQ(r.keychainWith(kKeyA), std::vector<std::string>{});
         EXPECT_FALSE(r.databaseFileOf(kKeyA));
       },
       false},
      {"an inactive identity without the remote part: no switch, switched still added",
       [](NukeRig& r) {
         const NukeResult result = r.nuke(kKeyB, false);
         EXPECT_EQ(r.people->restarts, 0);
         EXPECT_EQ(r.people->leaves, 0);
         EXPECT_EQ(doneOf(result).front(), NukeDone::switched);
         // Six steps are announced even though no remote clean-up was asked for, so progress
         // display can count on the full sequence.
         EXPECT_EQ(r.steps.size(), 6u);
         EXPECT_TRUE(result.complete);
       }},
      {"the peer-to-peer side down: one warning, the local part runs, complete",
       [](NukeRig& r) {
         r.coordinator->started = false;
         const NukeResult result = r.nuke(kKeyB);
         EXPECT_EQ(kindsOf(result), std::vector<NukeProblemKind>{NukeProblemKind::p2pNotRunning});
         EXPECT_EQ(doneOf(result).front(), NukeDone::switched);
         EXPECT_TRUE(result.complete);
         EXPECT_FALSE(r.databaseFileOf(kKeyB));
       }},
      {"remote parts failing are warnings: unlisted documents, a refused leave, the mailbox list",
       [](NukeRig& r) {
         // The paths that failed are joined with a comma into one problem, giving
         // "deleteDocuments: a/b, c" instead of one problem per document.
         r.coordinator->documents = NukeCoordinator::OwnDocuments{true, 1, {"a/b", "c"}};
         // All three remote parts go wrong at once, which shows that a failure in one doesn't stop
         // the next: the problems come in the order documents, mailboxes, directory.
         r.coordinator->listFails = true;
         r.people->leaveAnswer = false;
         NukeResult result = r.nuke(kKeyB);
         ASSERT_EQ(result.problems.size(), 3u);
         EXPECT_EQ(result.problems[0].text(), "deleteDocuments: a/b, c");
         EXPECT_EQ(result.problems[1].text(), "deleteMailboxes: Bad state: list refused");
         EXPECT_EQ(result.problems[2].kind, NukeProblemKind::leaveDirectory);
         EXPECT_TRUE(result.complete);
         r.coordinator->documents = std::nullopt;
         // Puts back the keys, preferences and summary but not the identity entry, so B can no
         // longer be switched to.
         r.seed(kKeyB);
         result = r.nuke(kKeyB);
         EXPECT_EQ(result.problems.at(0).kind, NukeProblemKind::remoteCleanup);  // B is no identity now
       }},
      {"a key shorter than 32 characters: the whole key in the pre-key prefixes",
       [](NukeRig& r) {
         // Six characters is below the limit of 32, so the whole key is the part searched for.
         // Cutting at 16 is reserved for keys long enough to have been shortened.
         const std::string shortKey = "abc123";
         r.run(r.store.setString("signal_pre_key_priv_abc123_7", host::secretText("v")));
         r.run(r.store.setString("signal_signed_pre_key_priv_abc123_1", host::secretText("v")));
         const NukeResult result = r.nuke(shortKey, false);
         // Index 0 is the `switched` entry, added even without a switch, so the keys come second.
         EXPECT_EQ(result.done.at(1), (NukeDoneStep{NukeDone::keys, 2}));
         EXPECT_EQ(r.keychainWith(shortKey), std::vector<std::string>{});
         EXPECT_EQ(kindsOf(result), std::vector<NukeProblemKind>{NukeProblemKind::database});  // no such database
       }},
      {"another identity's database file missing: an orphan with its 8-character id",
       [](NukeRig& r) {
         // The entry is added after the identities were loaded and holds no phrase, yet the audit
         // counts it: 2 audited, A and this one.
         r.run(r.store.setString("identity_" + std::string(64, 'd'), host::secretText("{}")));
         const NukeResult result = r.nuke(kKeyB, false);
         ASSERT_EQ(result.problems.size(), 1u);
         EXPECT_EQ(result.problems[0].text(), "orphanedIdentity: dddddddd");
         EXPECT_TRUE(result.complete);
         EXPECT_EQ(result.done.back(), (NukeDoneStep{NukeDone::audited, 2}));
       }},
      {"orphaned pre-key and session entries are named; still complete",
       [](NukeRig& r) {
         // Sixteen f characters match the start of neither A's nor B's key, so the entry belongs
         // to no remaining identity.
         r.run(r.store.setString("signal_pre_key_priv_ffffffffffffffff_3", host::secretText("v")));
         r.run(r.store.setString("peer_sessions_" + std::string(64, 'e') + "_signed", host::secretText("v")));
         const NukeResult result = r.nuke(kKeyB, false);
         ASSERT_EQ(result.problems.size(), 2u);
         EXPECT_EQ(result.problems[0].text(), "orphanedSignalKey: signal_pre_key_priv_ffffffffffffffff_3");
         EXPECT_EQ(result.problems[1].subject, "peer_sessions_" + std::string(64, 'e') + "_signed");
         EXPECT_TRUE(result.complete);
       }},
      {"the profile summary cannot be removed: incomplete though keys and database are gone",
       [](NukeRig& r) {
         // Must come before nuker(), which copies the pointer into the options.
         r.config = nullptr;
         NukeIdentityService failing = r.nuker();
         const NukeResult result = r.run(failing.nukeIdentity(kKeyB, false));
         EXPECT_EQ(kindsOf(result), std::vector<NukeProblemKind>{NukeProblemKind::profileSummary});
         EXPECT_FALSE(result.complete);
         EXPECT_FALSE(r.databaseFileOf(kKeyB));
         EXPECT_EQ(r.keychainWith(kKeyB.substr(0, 16)), std::vector<std::string>{});
       }},
      {"a keychain failure is one incomplete part; the next parts still run",
       [](NukeRig& r) {
         r.store.failOn("signal_identity_x25519_priv_" + kKeyB, host::InMemorySecureStorage::kDelete);
         const NukeResult result = r.nuke(kKeyB, false);
         // The entries left behind show in the audit.
         ASSERT_EQ(result.problems.size(), 6u);
         // The first problem is the failed part itself; the other five equal the number of entries
         // seed() wrote for B.
         EXPECT_EQ(result.problems[0].kind, NukeProblemKind::keys);
         EXPECT_EQ(result.problems[1].kind, NukeProblemKind::orphanedSignalKey);
         EXPECT_FALSE(result.complete);
         EXPECT_FALSE(r.databaseFileOf(kKeyB));
       }},
      {"the restore staged for the identity is cancelled",
       [](NukeRig& r) {
         r.touch("backup.file");
         r.run(r.pending.stage(r.dir() + "/backup.file", kKeyB));
         r.nuke(kKeyB, false);
         EXPECT_FALSE(r.pending.isStaged());
         // Cancelling has to remove the staged copy as well as the record of it; either one left
         // over would be a trace of the deleted identity.
         EXPECT_FALSE(std::filesystem::exists(r.pending.file()));
       }},
      {"a restore staged for another identity stays",
       [](NukeRig& r) {
         r.touch("backup.file");
         r.run(r.pending.stage(r.dir() + "/backup.file", kKeyA));
         r.nuke(kKeyB, false);
         EXPECT_EQ(r.preferences.getString(PendingRestore::kIdentityPreference), kKeyA);
         EXPECT_TRUE(std::filesystem::exists(r.pending.file()));
       }},
      {"a directory flag shared with a remaining identity stays",
       [](NukeRig& r) {
         // Eight characters of B's key plus 56 more give a full-length key that shares B's
         // directory flag. B stays on the device, so the flag must survive.
         const std::string sharing = kKeyB.substr(0, 8) + std::string(56, '0');
         r.run(r.preferences.setString("other_" + sharing, "x"));
         const NukeResult result = r.nuke(sharing, false);
         EXPECT_EQ(r.preferences.getBool("directory_listed_" + kKeyB.substr(0, 8)), true);
         EXPECT_EQ(r.preferencesWith(sharing), std::vector<std::string>{});
         // The single setting counted is the `other_` one; the kept flag is not included.
         EXPECT_EQ(result.done.at(5), (NukeDoneStep{NukeDone::settings, 1}));
       }},
      {"the switch away failing: nothing local deleted, incomplete",
       [](NukeRig& r) {
         // B has to be active for this row, since deleting an inactive identity without the remote
         // part needs no switch that could fail.
         r.run(r.identities.setCurrentIdentity(kKeyB));
         r.people->failRestartAt = 1;
         const NukeResult result = r.nuke(kKeyB, false);
         EXPECT_EQ(kindsOf(result), std::vector<NukeProblemKind>{NukeProblemKind::switchAway});
         EXPECT_TRUE(result.done.empty());
         EXPECT_FALSE(result.complete);
         // The two steps are the clean-up, announced though not requested, and the switch; the
         // deletion ends there.
         EXPECT_EQ(r.steps.size(), 2u);
         EXPECT_EQ(r.keychainWith(kKeyB.substr(0, 16)).size(), 6u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NukeRig r(c.twoIdentities);
    // An ASSERT inside a row returns from that row's lambda only, so the remaining rows still run;
    // the trace names the row that failed.
    c.check(r);
  }
}

}  // namespace nuke_identity_test
}  // namespace qm::app
