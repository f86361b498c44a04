// The BRC-100 identity record's publisher and the published-records check
// with its one-time migration, over the scripted store, the real facade
// with the fake worker's anchor keys and signatures, on the virtual clock.

#include <gtest/gtest.h>

#include "app/models/brc100_identity_record.h"
#include "app/services/brc100_identity_publisher.h"
#include "app/services/directory_service.h"
#include "app/services/people_coordinator_test_support.h"
#include "app/services/published_records_check.h"
#include "app/services/signed_publications_test_support.h"

namespace qm::app {
namespace {

using testing::PublicationRig;

// Where the publisher's record lands on the rig's network. The cases read the document here and
// overwrite it to stage a damaged or outdated store.
const std::string kIdentityRecordPath = "wallet/brc100-identity";

// Without a `service` the publisher gets the rig wallet's service for `who`. Tests that designate
// a key pass in the service they designate on.
std::shared_ptr<Brc100IdentityPublisher> identityPublisherOf(PublicationRig& rig, std::shared_ptr<const IdentityAccount> who,
                                                     std::shared_ptr<Brc100IdentityService> service = nullptr) {
  return std::make_shared<Brc100IdentityPublisher>(Brc100IdentityPublisher::Options{
      .wallet = rig.wallet.facade,
      .store = rig.store,
      .identityService = service ? service : rig.wallet.service(*who),
      .identity = who,
      .preferences = &rig.wallet.preferences});
}

// The marker the publisher keeps for Alice on the test network, or an empty string when there is
// none, so that a case can check "published" with `empty()`.
std::string publishedPref(PublicationRig& rig) {
  return rig.wallet.preferences.getString(Brc100IdentityPublisher::publishedPrefKey("test", rig.alice->publicKey()))
      .value_or("");
}

// Each row gets its own rig, service and publisher, runs its steps, and is then judged by three
// traces: how many puts reached the store, whether the published marker is set, and which line was
// logged.
TEST(Brc100IdentityPublisherTest, EdgeCases) {
  struct Case {
    const char* name;
    // Runs the case; answers what the test then checks.
    std::function<void(PublicationRig&, std::shared_ptr<Brc100IdentityService>, std::shared_ptr<Brc100IdentityPublisher>)>
        act;
    // Counts puts the publisher sent, including withdrawals and refused ones (the 409 row expects
    // 1). Documents planted with `putAs` are not counted.
    std::size_t puts;
    bool published;  // "published" preference set at the end
    // The beginning of a line that must have been logged. An empty string skips the check; it does
    // not demand silence.
    std::string line;
  };
  // Gives the service a key to publish. It runs before `start()` or `sync()`, so the designation
  // itself triggers no pass in the row that counts passes.
  auto designateW1 = [](PublicationRig& r, std::shared_ptr<Brc100IdentityService> s) { r.run(s->designate("w1")); };
  const Case cases[] = {
      {"publish once, then nothing",
       [&](auto& r, auto s, auto p) {
         designateW1(r, s);
         r.run(p->sync());
         // The marker stored by the first pass still equals key, network and peer id, so this pass
         // returns before signing and the count stays at 1.
         r.run(p->sync());
       },
       1, true, "[Brc100Publish] ✅ Published BRC-100 key "},
      {"turned off after publishing",
       [&](auto& r, auto s, auto p) {
         designateW1(r, s);
         r.run(p->sync());
         r.run(p->setEnabled(false));
         const auto* doc = r.store->own(kIdentityRecordPath);
         // A withdrawal overwrites the record instead of deleting it: the document is still there
         // but parses to no record. That overwrite is the second put.
         EXPECT_TRUE(doc && !Brc100IdentityRecord::fromBytes(doc->content));
       },
       2, false, "[Brc100Publish] ✅ Withdrew the published BRC-100 key"},
      {"turned off before publishing",
       [&](auto& r, auto s, auto p) {
         designateW1(r, s);
         // With no marker there is nothing to withdraw, so the pass succeeds without a put and
         // `setEnabled` does not throw. The second call shows that repeating it changes nothing.
         r.run(p->setEnabled(false));
         r.run(p->setEnabled(false));
       },
       0, false, ""},
      {"lost record republished",
       [&](auto& r, auto s, auto p) {
         designateW1(r, s);
         r.run(p->sync());
         // Empties the store but leaves the marker in the preferences, so a plain `sync()` would
         // see nothing to do. `republishIfMissing` has to notice the 404 and drop the marker
         // first.
         r.store->documents.clear();
         r.run(p->republishIfMissing());
       },
       2, true, "[Brc100Publish] ⚠️ The store has lost our record; publishing it again"},
      {"version 1 republished",
       [&](auto& r, auto s, auto p) {
         designateW1(r, s);
         r.run(p->sync());
         Brc100IdentityRecord old = *Brc100IdentityRecord::fromBytes(r.store->own(kIdentityRecordPath)->content);
         // The altered record keeps its old signatures. That does not matter here, since
         // `republishIfMissing` looks at the network and version without verifying.
         old.version = 1;
         r.store->putAs(*r.store->peer, kIdentityRecordPath, old.toBytes());
         r.run(p->republishIfMissing());
       },
       2, true, "[Brc100Publish] ⚠️ The store holds version 1 of our record; publishing it again"},
      {"main-network record republished",
       [&](auto& r, auto s, auto p) {
         designateW1(r, s);
         r.run(p->sync());
         Brc100IdentityRecord old = *Brc100IdentityRecord::fromBytes(r.store->own(kIdentityRecordPath)->content);
         // The version is left current, so the network alone must cause the second put.
         old.networkType = "main";
         r.store->putAs(*r.store->peer, kIdentityRecordPath, old.toBytes());
         r.run(p->republishIfMissing());
       },
       2, true, "[Brc100Publish] ⚠️ The store holds our main record; publishing this network's"},
      {"current record left alone",
       [&](auto& r, auto s, auto p) {
         designateW1(r, s);
         r.run(p->sync());
         // Network and version both match, so the method returns before it touches the marker and
         // the put count stays at 1.
         r.run(p->republishIfMissing());
       },
       1, true, ""},
      {"two designations during a pass give one more pass",
       [&](auto& r, auto s, auto p) {
         designateW1(r, s);
         p->start();  // the first pass waits for the wallet's signature
         // Both triggers arrive while the first pass is busy and wait in the same queue, so one
         // further pass serves them together: 2 passes, not 3. That second pass finds the marker
         // already right, which keeps the puts at 1.
         Brc100IdentityService::designations().countUp();
         Brc100IdentityService::designations().countUp();
         testing::settleUntil(*r.wallet.loop, [&] { return r.store->count("put") == 1; });
         testing::settle(*r.wallet.loop);
         EXPECT_EQ(p->passes(), 2);
       },
       1, true, ""},
      {"a signature by another key is retried after 60 s",
       [&](auto& r, auto s, auto p) {
         designateW1(r, s);
         // The worker now answers with a key other than the designated one. The pass must refuse
         // that signature, put nothing and set its retry timer.
         r.switches->otherKey = true;
         r.run(p->sync());
         EXPECT_TRUE(p->retryPending());
         r.switches->otherKey = false;
         // One second short of the retry nothing may have been sent. The settling after that
         // carries the clock past 60 s, and the retry succeeds because the right key is back.
         r.wallet.loop->advance(Duration::seconds(59));
         testing::settle(*r.wallet.loop, Duration::milliseconds(100));
         EXPECT_EQ(r.store->count("put"), 0u);
         testing::settleUntil(*r.wallet.loop, [&] { return r.store->count("put") == 1; }, Duration::seconds(2));
         EXPECT_FALSE(p->retryPending());
       },
       1, true, "[Brc100Publish] ❌ The BRC-100 key did not sign the record: "},
      {"store refusing with 409",
       [&](auto& r, auto s, auto p) {
         designateW1(r, s);
         // The put is sent and counted, but the marker is stored only after the store accepts, so
         // the row expects 1 put and no marker.
         r.store->putStatus[kIdentityRecordPath] = 409;
         r.run(p->sync());
         EXPECT_TRUE(p->retryPending());
       },
       1, false, "[Brc100Publish] ❌ Document store did not accept the record (status 409)"},
      {"peer-to-peer side down",
       [&](auto& r, auto s, auto p) {
         designateW1(r, s);
         // The pass gives up before it signs or logs anything, yet it still answers false, and
         // that is what sets the retry.
         r.store->started = false;
         r.run(p->sync());
         EXPECT_TRUE(p->retryPending());
       },
       0, false, ""},
  };
  for (const Case& c : cases) {
    PublicationRig rig;
    auto service = rig.wallet.service(*rig.alice);
    auto publisher = identityPublisherOf(rig, rig.alice, service);
    c.act(rig, service, publisher);
    EXPECT_EQ(rig.store->count("put"), c.puts) << c.name << "\n" << rig.lines();
    EXPECT_EQ(!publishedPref(rig).empty(), c.published) << c.name;
    if (!c.line.empty()) {
      EXPECT_TRUE(rig.loggedStart(c.line)) << c.name << "\n" << rig.lines();
    }
    // Takes the listener off the static `designations()` counter, which outlives the row, and
    // cancels a retry that rows such as the 409 one leave pending.
    publisher->dispose();
  }
}

// Alice publishes and Bob reads her key through a publisher of his own on the same store. The
// document at Alice's path is then replaced by one bad variant after another, and each must give
// Bob no key and the matching log line.
TEST(Brc100IdentityPublisherTest, BobFetchesAlicesKey) {
  PublicationRig rig;
  auto service = rig.wallet.service(*rig.alice);
  auto alicePublisher = identityPublisherOf(rig, rig.alice, service);
  const Brc100Identity designated = rig.run(service->designate("w1"));
  rig.run(alicePublisher->sync());
  const std::string alicePeer = *rig.store->peer;
  const Brc100IdentityRecord published = *Brc100IdentityRecord::fromBytes(rig.store->own(kIdentityRecordPath)->content);
  EXPECT_EQ(published.brc100IdentityKey, designated.identityKey);
  EXPECT_EQ(published.version, 2);

  auto bob = std::make_shared<const IdentityAccount>(rig.wallet.identity(testing::kBobPhrase));
  auto bobPublisher = identityPublisherOf(rig, bob);
  EXPECT_EQ(rig.run(bobPublisher->fetchKey(alicePeer)), designated.identityKey);

  // A well-formed peer id of a real third identity, so the record is refused for naming the wrong
  // peer and not for a malformed id.
  const std::string carolPeer = testing::peerIdOf(rig.wallet.identity(testing::kCarolPhrase));
  struct Case {
    const char* name;
    std::function<crypto::Bytes()> document;  // none: the document is removed
    std::string line;
  };
  // Builds a variant of Alice's valid record by changing one thing and leaving both signatures as
  // they were. The first three rows expect their own reason, not a signature failure; the altered
  // timestamp is left for the signature check to catch.
  auto changed = [&](std::function<void(Brc100IdentityRecord&)> f) {
    // `published` and `f` are captured by copy because the returned closure is called later, when
    // the parameter `f` of this call is gone.
    return [published, f] {
      Brc100IdentityRecord r = published;
      f(r);
      return r.toBytes();
    };
  };
  const Case cases[] = {
      {"another peer id", changed([&](auto& r) { r.peerId = carolPeer; }),
       "[Brc100Publish] ⚠️ Rejected the BRC-100 key published by " + alicePeer + ": record names peer " + carolPeer},
      {"another network", changed([](auto& r) { r.networkType = "main"; }),
       "[Brc100Publish] ⚠️ Rejected the BRC-100 key published by " + alicePeer + ": record is for network main"},
      {"uncompressed key", changed([](auto& r) { r.brc100IdentityKey = "04" + std::string(128, 'a'); }),
       "[Brc100Publish] ⚠️ Rejected the BRC-100 key published by " + alicePeer + ": BRC-100 key is not"},
      {"one byte altered", changed([](auto& r) { r.timestamp += 1; }),
       "[Brc100Publish] ⚠️ Rejected the BRC-100 key published by " + alicePeer + ": identity signature does not verify"},
      {"over 16 KiB",
       [&] {
         crypto::Bytes b = published.toBytes();
         // Spaces before the last byte do not change what a JSON document says, so only its size
         // can be the cause. The padding alone is 16384 bytes, which puts any record over 16 KiB.
         b.insert(b.end() - 1, 16 * 1024, ' ');
         return b;
       },
       "[Brc100Publish] Could not read the BRC-100 key of " + alicePeer},
      {"not JSON", [] { return testing::bytesOf("<html>"); }, "[Brc100Publish] Could not read the BRC-100 key of " + alicePeer},
      {"withdrawn", [] { return Brc100IdentityRecord::withdrawnBytes(); }, ""},
  };
  for (const Case& c : cases) {
    rig.store->putAs(alicePeer, kIdentityRecordPath, c.document());
    // The oversized and the non-JSON rows expect the same line, so without clearing, the second
    // could pass on the line of the first.
    rig.console.clear();
    EXPECT_EQ(rig.run(bobPublisher->fetchKey(alicePeer)), std::nullopt) << c.name;
    if (!c.line.empty()) {
      EXPECT_TRUE(rig.loggedStart(c.line)) << c.name << "\n" << rig.lines();
    }
  }
  rig.store->documents.clear();
  // A missing document and a peer id that is no peer id both answer none; neither may throw to the
  // caller.
  EXPECT_EQ(rig.run(bobPublisher->fetchKey(alicePeer)), std::nullopt) << "404";
  EXPECT_EQ(rig.run(bobPublisher->fetchKey("not-a-peer")), std::nullopt);
}

// ---- the published-records check ----

struct CountingAnchorRepublisher final : AnchorRepublisher {
  // Stands in for the payment anchor's owner. The tests use its count as the number of checks that
  // ran.
  int calls = 0;
  Future<void> republishAnchorIfMissing() override {
    ++calls;
    return makeReadyFuture();
  }
};

// Answers the scripted profile whatever key is asked for, and records what is synced without
// writing it to the store.
struct ScriptedOwnProfiles final : OwnProfilePublisher {
  std::optional<UserProfile> profile;
  std::vector<UserProfile> synced;
  Future<std::optional<UserProfile>> getUserProfile(std::string) override { return makeReadyFuture(profile); }
  Future<void> syncProfileToBellwake(UserProfile p) override {
    synced.push_back(std::move(p));
    return makeReadyFuture();
  }
};

// The check wired to scripted owners. `identityPublisher` is null, so these tests cover the
// anchor, the profile, the presence setting and the directory listing only.
struct RecordsCheckRig {
  RecordsCheckRig() {
    people = std::make_shared<identity_services::testing::ScriptedCoordinator>();
    directory = std::make_shared<identity_services::DirectoryService>(people, rig.wallet.preferences);
    rig.run(directory->initialize(rig.alice->publicKey()));
    check = std::make_shared<PublishedRecordsCheck>(PublishedRecordsCheck::Options{
        .identityPublisher = nullptr,
        .directory = directory,
        .identity = rig.alice,
        .offlinePayments = anchors,
        .store = rig.store,
        .profiles = profiles,
        .preferences = &rig.wallet.preferences});
  }
  // Declared first so that it is built before, and destroyed after, the members that hold its
  // store and a pointer to its preferences.
  PublicationRig rig;
  std::shared_ptr<CountingAnchorRepublisher> anchors = std::make_shared<CountingAnchorRepublisher>();
  std::shared_ptr<ScriptedOwnProfiles> profiles = std::make_shared<ScriptedOwnProfiles>();
  std::shared_ptr<identity_services::testing::ScriptedCoordinator> people;
  std::shared_ptr<identity_services::DirectoryService> directory;
  std::shared_ptr<PublishedRecordsCheck> check;
};

// As in the publisher's table, each row runs on a fresh rig and is judged afterwards by calls,
// synced profiles, presence puts and log line.
TEST(PublishedRecordsCheckTest, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(RecordsCheckRig&)> act;
    int anchorChecks;
    std::size_t profilesSynced;
    bool presencePut;
    std::string line;
  };
  const Case cases[] = {
      {"nothing while down, one check at started",
       [](RecordsCheckRig& c) {
         // Over 1800 s the 60 s timer comes due while the store is down, and must not reach the
         // anchor. The store's own report of having started then brings exactly one check.
         c.rig.store->started = false;
         c.check->start();
         c.rig.wallet.loop->advance(Duration::seconds(1800));
         testing::settle(*c.rig.wallet.loop);
         EXPECT_EQ(c.anchors->calls, 0);
         c.rig.store->reportStarted();
         testing::settle(*c.rig.wallet.loop);
         c.check->dispose();
       },
       1, 0, false, ""},
      {"timers at 60 s and every 1800 s",
       [](RecordsCheckRig& c) {
         c.check->start();
         // `start()` on a running store does not check at once: none at 59 s, the first at 60 s,
         // the second within the next 1800 s. The 3600 s after `dispose()` would hold two more, so
         // a total of 2 shows that the timers are gone.
         c.rig.wallet.loop->advance(Duration::seconds(59));
         EXPECT_EQ(c.anchors->calls, 0);
         c.rig.wallet.loop->advance(Duration::seconds(1));
         testing::settle(*c.rig.wallet.loop);
         EXPECT_EQ(c.anchors->calls, 1);
         c.rig.wallet.loop->advance(Duration::seconds(1800));
         testing::settle(*c.rig.wallet.loop);
         c.check->dispose();
         c.rig.wallet.loop->advance(Duration::seconds(3600));
       },
       2, 0, false, ""},
      {"avatar-only profile republished",
       [](RecordsCheckRig& c) {
         // An avatar alone makes a profile worth restoring, even with no name or bio set.
         c.profiles->profile = UserProfile{.publicKey = c.rig.alice->publicKey(), .avatarData = db::Bytes{1, 2, 3}};
         c.rig.run(c.check->run());
       },
       1, 1, false, "[PublishedRecords] ⚠️ The store has lost our profile; publishing it again"},
      {"empty profile not republished",
       [](RecordsCheckRig& c) {
         c.profiles->profile = UserProfile{.publicKey = c.rig.alice->publicKey(), .displayName = "", .bio = ""};
         c.rig.run(c.check->run());
         // With nothing in the profile there is nothing to lose, so the store is not even asked.
         EXPECT_EQ(c.rig.store->count("get"), 0u);
       },
       1, 0, false, ""},
      {"profile present in the store",
       [](RecordsCheckRig& c) {
         c.profiles->profile = UserProfile{.publicKey = c.rig.alice->publicKey(), .displayName = "Alice"};
         // The document's mere presence is enough: an empty JSON object still keeps the profile
         // from being synced.
         c.rig.store->putAs(*c.rig.store->peer, "profile", testing::bytesOf("{}"));
         c.rig.run(c.check->run());
       },
       1, 0, false, ""},
      {"presence visible with a 404",
       [](RecordsCheckRig& c) {
         // Being visible needs no document, so a 404 is no loss and nothing is put.
         c.rig.run(c.rig.wallet.preferences.setBool("presence_visible", true));
         c.rig.run(c.check->run());
       },
       1, 0, false, ""},
      {"presence hidden with a 404",
       [](RecordsCheckRig& c) {
         c.rig.run(c.rig.wallet.preferences.setBool("presence_visible", false));
         c.rig.run(c.check->run());
         const auto* doc = c.rig.store->own("settings/presence");
         // A failed `ASSERT_NE` leaves only this lambda. It guards the dereference below, and the
         // table's own checks still run afterwards.
         ASSERT_NE(doc, nullptr);
         EXPECT_EQ(std::string(doc->content.begin(), doc->content.end()), R"({"visibility":"nobody"})");
       },
       1, 0, true, "[PublishedRecords] ⚠️ The store has lost our presence setting; publishing it again"},
      {"presence hidden, no answer",
       [](RecordsCheckRig& c) {
         c.rig.run(c.rig.wallet.preferences.setBool("presence_visible", false));
         // No answer is not a 404: the setting may still be there, so nothing is written.
         c.rig.store->silent.insert("settings/presence");
         c.rig.run(c.check->run());
       },
       1, 0, false, ""},
  };
  for (const Case& c : cases) {
    RecordsCheckRig rig;
    c.act(rig);
    EXPECT_EQ(rig.anchors->calls, c.anchorChecks) << c.name << "\n" << rig.rig.lines();
    EXPECT_EQ(rig.profiles->synced.size(), c.profilesSynced) << c.name;
    // Counted by path, so that a put of another document cannot pass for the presence setting.
    EXPECT_EQ(rig.rig.store->count("put settings/presence") > 0, c.presencePut) << c.name;
    if (!c.line.empty()) {
      EXPECT_TRUE(rig.rig.logged(c.line)) << c.name << "\n" << rig.rig.lines();
    }
    // The running flag must be cleared after every row, whichever way the check ended.
    EXPECT_FALSE(rig.check->running()) << c.name;
  }
}

TEST(PublishedRecordsCheckTest, ListingRenewsOncePerStartAndFailuresAreLogged) {
  RecordsCheckRig c;
  c.rig.run(c.directory->joinDirectory(identity_services::DisplayName("Alice"), identity_services::Bio("hi")));
  // Drops the join made by the test itself, so that the counts below are renewals only.
  c.people->joins.clear();
  c.rig.run(c.check->run());
  c.rig.run(c.check->run());
  ASSERT_EQ(c.people->joins.size(), 1u);
  // No profile is scripted here, and the renewal carries "Anonymous", not the "Alice" of the join
  // above.
  EXPECT_EQ(c.people->joins[0].first, "Anonymous");
  c.check->start();
  // A newly reported start allows one more renewal, which makes 2 in all although three checks
  // have run.
  c.rig.store->reportStarted();
  testing::settle(*c.rig.wallet.loop);
  EXPECT_EQ(c.people->joins.size(), 2u);

  // A failing owner ends the check with its line; the flag is cleared.
  struct Failing final : AnchorRepublisher {
    Future<void> republishAnchorIfMissing() override {
      // The failure arrives through the future, as from an owner that fails while working, and
      // `run()` must still finish normally.
      return makeFailedFuture<void>(std::make_exception_ptr(StateError("store gone")));
    }
  };
  auto check = std::make_shared<PublishedRecordsCheck>(PublishedRecordsCheck::Options{
      .identity = c.rig.alice, .offlinePayments = std::make_shared<Failing>(), .store = c.rig.store,
      .preferences = &c.rig.wallet.preferences});
  c.rig.run(check->run());
  EXPECT_TRUE(c.rig.loggedStart("[PublishedRecords] Check failed: ")) << c.rig.lines();
  EXPECT_FALSE(check->running());
}

// The migration asks the store about four paths and sets its done marker only if each one answers
// 200 or 404. Any other status, or silence, leaves the work for the next start.
TEST(PublicDocumentsMigrationTest, DoneOnlyWhenEveryPathAnswers200Or404) {
  struct Case {
    const char* name;
    std::map<std::string, std::int64_t> statuses;
    std::set<std::string> silent;
    bool done;
  };
  const Case cases[] = {
      {"all 404", {}, {}, true},
      {"profile 200, rest 404", {{"profile", 200}}, {}, true},
      {"banner 500", {{"banner", 500}}, {}, false},
      {"anchor silent", {}, {"wallet/payment-anchor"}, false},
  };
  for (const Case& c : cases) {
    PublicationRig rig;
    // Paths missing from the map answer 404, so an empty map is the "all 404" row.
    rig.store->visibilityStatus = c.statuses;
    rig.store->silent = c.silent;
    const std::string peer = *rig.store->peer;
    rig.run(PublicDocumentsMigration::run(rig.store, rig.wallet.preferences, peer));
    EXPECT_EQ(rig.wallet.preferences.getBool("public_documents_v1_" + peer).value_or(false), c.done) << c.name;
    // All four paths are asked in every row; a failure at one does not stop the others.
    EXPECT_EQ(rig.store->count("public"), 4u) << c.name;
    EXPECT_TRUE(rig.logged("[PublicDocuments] profile → " + std::string(c.statuses.contains("profile") ? "200" : "404")))
        << c.name << "\n" << rig.lines();
    // The next start: done ones do nothing, the others try again.
    rig.run(PublicDocumentsMigration::run(rig.store, rig.wallet.preferences, peer));
    // An unfinished migration asks all four again and not just the one that failed: 4 + 4 = 8. A
    // finished one stays at 4.
    EXPECT_EQ(rig.store->count("public"), c.done ? 4u : 8u) << c.name;
  }
}

}  // namespace
}  // namespace qm::app
