/*
 * Runs the profile sync against a fake document store through two tables of cases. The first
 * covers uploading, publishing, removing and reading, with the entity tags that pass from one call
 * to the next; the second publishes documents at or over the size limits, or under a wrong key,
 * and looks at what a reader refuses. The loop after each table gives every case a new store and
 * service, so tags and recorded requests do not carry over, while the profile service and captured
 * logs come from the fixture and are shared within a test.
 */
#include "app/services/profile_sync_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/services/profile_documents_test_support.h"
#include "platform/log/errors.h"

namespace qm::app {
namespace {

using testing::FakeDocumentStore;
using testing::profileDocument;
using testing::profilePeer;

// The id and key of one identity belong together. Pairing kPeer's id with kOther's key is what
// makes a profile in another's name further down.
const testing::ProfilePeer kOwn = profilePeer(0x21);
const testing::ProfilePeer kPeer = profilePeer(0x22);
const testing::ProfilePeer kOther = profilePeer(0x23);

// Searches from the newest put backwards, so after several uploads it gives the latest profile and
// skips image puts. A store without a profile put gives an empty Value.
Value publishedJson(const FakeDocumentStore& store) {
  for (auto it = store.puts.rbegin(); it != store.puts.rend(); ++it) {
    if (it->path == "profile") {
      return jsonDecode(std::string_view(reinterpret_cast<const char*>(it->content.data()), it->content.size()));
    }
  }
  return Value();
}

// A missing key and a JSON null both give none, so a check for none cannot tell them apart; the
// key list compared in one case below shows that null fields are still written.
std::optional<std::string> textAt(const Value& json, const char* key) {
  const Value* v = json.get(key);
  if (v == nullptr || v->isNull()) return std::nullopt;
  return v->asText();
}

std::string ownUri(const char* path) { return "bellwake://" + p2p::PeerId::fromText(kOwn.id).toCidText() + "/doc/" + path; }

class ProfileSyncServiceTest : public testing::ProfileRig {
 protected:
  // GoogleTest calls only this override, so the base set-up has to be called by hand, and before
  // `store` is used.
  void SetUp() override {
    ProfileRig::SetUp();
    store->own = kOwn.id;
  }

  // Sets no image hash, URL or bytes, so each case adds just the ones whose effect it looks at.
  UserProfile ownProfile() {
    UserProfile p;
    p.publicKey = kOwn.key;
    p.displayName = "Me";
    return p;
  }

  // The text starts with the kind of error, such as "Invalid argument(s): " or "Exception: ", so
  // comparing it checks the kind too. A future that succeeds gives "no failure", which matches
  // none of the expected messages.
  std::string failureOf(Future<void> f) {
    try {
      run(std::move(f));
    } catch (const std::exception& e) {
      return errorText(e);
    }
    return "no failure";
  }
};

// Each case is a void lambda, as the ASSERT macros require. A failed ASSERT leaves only that
// lambda, and the loop goes on with the next case.
TEST_F(ProfileSyncServiceTest, PublishingAndReadingFollowTheStoreRules) {
  struct Case {
    const char* name;
    std::function<void(ProfileSyncService&, FakeDocumentStore&)> check;
  };
  const Case cases[] = {
      {"an avatar of exactly the limit is sent",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         // The limits are written out as numbers here, not taken from kMaxAvatarBytes, so a
         // changed constant makes these cases fail.
         run(s.uploadAvatar(crypto::Bytes(256000, 1)));
         ASSERT_EQ(d.puts.size(), 1u);
         EXPECT_EQ(d.puts[0].path, "avatar");
         EXPECT_EQ(d.puts[0].contentType, "image/png");
         // The tag answered to an upload is kept under the own peer id, in the same cache as the
         // tags of other peers.
         EXPECT_EQ(s.cachedEtag(kOwn.id, "avatar"), "\"avatar-1\"");
       }},
      {"an avatar one byte over the limit is refused and nothing is sent",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         EXPECT_EQ(failureOf(s.uploadAvatar(crypto::Bytes(256001, 1))),
                   "Invalid argument(s): Avatar size 256001 bytes exceeds maximum of 256000 bytes");
         EXPECT_TRUE(d.puts.empty());
       }},
      {"a banner one byte over its limit is refused, one at it is sent as jpeg",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         EXPECT_EQ(failureOf(s.uploadBanner(crypto::Bytes(512001, 1))),
                   "Invalid argument(s): Banner size 512001 bytes exceeds maximum of 512000 bytes");
         EXPECT_TRUE(d.puts.empty());
         run(s.uploadBanner(crypto::Bytes(512000, 1)));
         ASSERT_EQ(d.puts.size(), 1u);
         EXPECT_EQ(d.puts[0].contentType, "image/jpeg");
       }},
      {"an unstored upload fails with its status",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         d.putStatus = 500;
         EXPECT_EQ(failureOf(s.uploadAvatar(crypto::Bytes(3, 1))), "Exception: Failed to upload avatar: status 500");
         // With this value the failure reads "status null", the text for an upload that has no
         // status to report. No image bytes are passed, so the profile document is the first thing
         // put.
         d.putStatus = 0;
         EXPECT_EQ(failureOf(s.syncProfileToBellwake(ownProfile(), std::nullopt, std::nullopt)),
                   "Exception: Failed to upload profile: status null");
       }},
      {"no bytes and no flags publish the stored hashes and the URL rules",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         UserProfile p = ownProfile();
         p.avatarHash = "a-hash";            // a hash, no URL: the own document URI
         p.bannerData = crypto::Bytes{1, 2};  // bytes alone also count
         run(s.syncProfileToBellwake(p, std::nullopt, std::nullopt));
         const Value json = publishedJson(d);
         // Comparing vectors pins the order of the fields as well as their names. Both hash keys
         // must be there even though bannerHash has no value.
         EXPECT_EQ(json.asMap().keys(),
                   (std::vector<std::string>{"publicKey", "displayName", "bio", "avatarUrl", "bannerUrl", "location",
                                             "updatedAt", "avatarHash", "bannerHash"}));
         EXPECT_EQ(textAt(json, "avatarUrl"), ownUri("avatar"));
         EXPECT_EQ(textAt(json, "bannerUrl"), ownUri("banner"));
         EXPECT_EQ(textAt(json, "avatarHash"), "a-hash");
         // Stored banner bytes are enough for a banner URL, but no hash is worked out from them
         // when the caller passes no new bytes.
         EXPECT_EQ(textAt(json, "bannerHash"), std::nullopt);
         EXPECT_EQ(d.puts.back().contentType, "application/json");
         EXPECT_EQ(s.cachedEtag(kOwn.id, "profile"), "\"profile-1\"");
       }},
      {"without a hash or bytes an image URL is null",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         UserProfile p = ownProfile();
         // With neither a hash nor bytes there is no image to point at, so even a filled-in URL is
         // published as null.
         p.avatarUrl = "https://elsewhere/avatar.png";
         run(s.syncProfileToBellwake(p, std::nullopt, std::nullopt));
         EXPECT_EQ(textAt(publishedJson(d), "avatarUrl"), std::nullopt);
       }},
      {"an own bellwake URL is kept, even one naming another peer",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         UserProfile p = ownProfile();
         p.avatarHash = "h";
         // The hash makes the image count as present. The URL already has the bellwake scheme, so
         // it is kept and not replaced by ownUri("avatar").
         p.avatarUrl = "bellwake://someone-else/doc/avatar";
         run(s.syncProfileToBellwake(p, std::nullopt, std::nullopt));
         EXPECT_EQ(textAt(publishedJson(d), "avatarUrl"), "bellwake://someone-else/doc/avatar");
       }},
      {"removing the avatar deletes it, nulls its URL and hash and forgets its own tag",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         // Uploads first so that a tag exists; without it the last check of this case would pass
         // even if removal left the cache alone.
         run(s.uploadAvatar(crypto::Bytes(4, 1)));
         ASSERT_TRUE(s.cachedEtag(kOwn.id, "avatar"));
         UserProfile p = ownProfile();
         // The old hash would normally give the avatar a URL and a published hash; the remove flag
         // has to win over it.
         p.avatarHash = "old";
         run(s.syncProfileToBellwake(p, std::nullopt, std::nullopt, /*removeAvatar=*/true));
         EXPECT_EQ(d.deletes, std::vector<std::string>{"avatar"});
         const Value json = publishedJson(d);
         EXPECT_EQ(textAt(json, "avatarUrl"), std::nullopt);
         EXPECT_EQ(textAt(json, "avatarHash"), std::nullopt);
         EXPECT_EQ(s.cachedEtag(kOwn.id, "avatar"), std::nullopt);
       }},
      {"new avatar bytes are published with their hash and kept in the stored profile",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         // The sync adds the image to a stored profile, so one is saved first under the key that
         // is read back below. It stays in the shared profile service for the cases that follow.
         run(profiles->saveUserProfile(ownProfile()));
         const crypto::Bytes image{9, 8, 7};
         run(s.syncProfileToBellwake(ownProfile(), image, std::nullopt));
         EXPECT_EQ(textAt(publishedJson(d), "avatarHash"), ProfileSyncService::computeHash(image));
         const auto stored = run(profiles->getUserProfile(kOwn.key));
         ASSERT_TRUE(stored);
         EXPECT_EQ(stored->avatarData, image);
         // The profile passed in had no hash, so this one was computed from the new bytes during
         // the sync.
         EXPECT_EQ(stored->avatarHash, ProfileSyncService::computeHash(image));
       }},
      {"equal hashes make no request",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         EXPECT_EQ(run(s.fetchAvatarIfChanged(kPeer.id, std::string("h"), std::string("h"))), std::nullopt);
         // The result alone proves little, since nothing is published and a request would also
         // give none; the empty request list shows that the store was not asked.
         EXPECT_TRUE(d.gets.empty());
       }},
      {"no remote hash clears the tag and fetches unconditionally",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         d.publish(kPeer.id, "avatar", crypto::Bytes{5, 5}, "\"av\"");
         ASSERT_TRUE(run(s.fetchAvatarFromBellwake(kPeer.id)));
         EXPECT_EQ(run(s.fetchAvatarFromBellwake(kPeer.id)), std::nullopt) << "the tag makes a 304";
         // Were the cached tag still sent, the answer would be another 304 and none. Getting the
         // bytes again shows that the tag was dropped before the request.
         EXPECT_EQ(run(s.fetchAvatarIfChanged(kPeer.id, std::string("h"), std::nullopt)), (crypto::Bytes{5, 5}));
         EXPECT_EQ(d.gets.back().ifNoneMatch, std::nullopt);
       }},
      {"a given tag for a peer with none cached is seeded and sent",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         d.publishProfile(kPeer.id, profileDocument(kPeer.key, "Peer", {}, {}), "\"p1\"");
         // The given tag equals the published one, so the first request already ends in a 304, and
         // the tag stays cached for the next.
         EXPECT_EQ(run(s.fetchProfileFromBellwake(kPeer.id, std::string("\"p1\""))).status,
                   ProfileFetchStatus::notModified);
         EXPECT_EQ(d.gets.back().ifNoneMatch, "\"p1\"");
         EXPECT_EQ(s.cachedEtag(kPeer.id, "profile"), "\"p1\"");
       }},
      {"a seeded tag is sent",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         s.seedEtag(kPeer.id, "\"seeded\"");
         // No document is published and the result is ignored; only the tag on the recorded
         // request matters.
         run(s.fetchProfileFromBellwake(kPeer.id));
         EXPECT_EQ(d.gets.back().ifNoneMatch, "\"seeded\"");
       }},
      {"a fresh profile is read with its tag; a missing one is notFound; silence is error",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         EXPECT_EQ(run(s.fetchProfileFromBellwake(kPeer.id)).status, ProfileFetchStatus::notFound);
         d.publishProfile(kPeer.id, profileDocument(kPeer.key, "Peer", {}, {}), "\"p2\"");
         const ProfileFetchResult fresh = run(s.fetchProfileFromBellwake(kPeer.id));
         EXPECT_EQ(fresh.status, ProfileFetchStatus::fresh);
         ASSERT_TRUE(fresh.profile);
         EXPECT_EQ(fresh.profile->displayName, "Peer");
         EXPECT_EQ(fresh.etag, "\"p2\"");
         // The document is still published, so this separates no answer, an error, from the
         // store's own notFound above.
         d.silent = true;
         EXPECT_EQ(run(s.fetchProfileFromBellwake(kPeer.id)).status, ProfileFetchStatus::error);
         EXPECT_TRUE(logs.contains("Failed to fetch profile for " + kPeer.id + ": null response"));
       }},
      {"a 403 is forbidden for a profile and none with the status warning for an image",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         d.documents[{kPeer.id, "profile"}] = {{}, "", 403};
         d.documents[{kPeer.id, "avatar"}] = {{}, "", 403};
         EXPECT_EQ(run(s.fetchProfileFromBellwake(kPeer.id)).status, ProfileFetchStatus::forbidden);
         // An image fetch returns only bytes or none, so the status can be seen in the log alone,
         // whereas a profile result carries it.
         EXPECT_EQ(run(s.fetchAvatarFromBellwake(kPeer.id)), std::nullopt);
         EXPECT_TRUE(logs.contains("Failed to fetch avatar for " + kPeer.id + ": status 403"));
       }},
      {"a document that is not a profile is fresh without a profile",
       [&](ProfileSyncService& s, FakeDocumentStore& d) {
         // Valid JSON but not an object, so parsing gives no profile. The status stays fresh,
         // unlike a profile with a wrong key, which is an error.
         d.publish(kPeer.id, "profile", crypto::Bytes{'[', ']'}, "\"bad\"");
         const ProfileFetchResult r = run(s.fetchProfileFromBellwake(kPeer.id));
         EXPECT_EQ(r.status, ProfileFetchStatus::fresh);
         EXPECT_FALSE(r.profile);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto documents = std::make_shared<FakeDocumentStore>();
    // Uploads cache their tags under this id and the published image URIs are built from it.
    documents->own = kOwn.id;
    ProfileSyncService service(documents, profiles);
    c.check(service, *documents);
    // The logs are shared by the cases, so without this a message from an earlier case could
    // satisfy a later check.
    logs.clear();
  }
}

// Each case publishes one document for kPeer, reads it through the service and reports whether it
// was accepted; the loop then compares that, and the cached tag, with one expected value.
TEST_F(ProfileSyncServiceTest, OversizedDocumentsAndProfilesInAnotherPeersNameAreRefused) {
  struct Case {
    const char* name;
    std::function<void(FakeDocumentStore&)> publish;
    std::function<bool(ProfileSyncService&)> accepted;
    // Names the cache entry looked up after the read, so it must be the kind of document the case
    // publishes.
    const char* kind;
  };
  // Pads a valid profile to an exact size by adding a "pad" field before the closing brace. The
  // field's fixed text takes 9 bytes, 8 before the padding and the closing quote, so a 200-byte
  // profile needs 16384 - 200 - 9 = 16175 x's. `size` must exceed the plain profile by at least 9,
  // or the unsigned subtraction wraps.
  const auto profileOfSize = [](std::size_t size) {
    std::string text = jsonEncode(profileDocument(kPeer.key, "Peer", {}, {}));
    text.insert(text.size() - 1, ",\"pad\":\"" + std::string(size - text.size() - 9, 'x') + "\"");
    EXPECT_EQ(text.size(), size);
    return crypto::Bytes(text.begin(), text.end());
  };
  const Case cases[] = {
      {"an avatar at the limit",
       [](FakeDocumentStore& d) { d.publish(kPeer.id, "avatar", crypto::Bytes(256000, 1), "\"t\""); },
       [&](ProfileSyncService& s) { return run(s.fetchAvatarFromBellwake(kPeer.id)).has_value(); }, "avatar"},
      {"an avatar of 256,001 bytes",
       [](FakeDocumentStore& d) { d.publish(kPeer.id, "avatar", crypto::Bytes(256001, 1), "\"t\""); },
       [&](ProfileSyncService& s) { return run(s.fetchAvatarIfChanged(kPeer.id, {}, std::string("x"))).has_value(); },
       "avatar"},
      {"a banner of 512,001 bytes",
       [](FakeDocumentStore& d) { d.publish(kPeer.id, "banner", crypto::Bytes(512001, 1), "\"t\""); },
       [&](ProfileSyncService& s) { return run(s.fetchBannerFromBellwake(kPeer.id)).has_value(); }, "banner"},
      {"a profile of 16 KiB",
       [&](FakeDocumentStore& d) { d.publish(kPeer.id, "profile", profileOfSize(16384), "\"t\""); },
       [&](ProfileSyncService& s) { return run(s.fetchProfileFromBellwake(kPeer.id)).profile.has_value(); },
       "profile"},
      {"a profile of 16 KiB and one byte",
       [&](FakeDocumentStore& d) { d.publish(kPeer.id, "profile", profileOfSize(16385), "\"t\""); },
       [&](ProfileSyncService& s) {
         // Checks the status and not the profile, because a document that merely fails to parse
         // also has no profile but counts as fresh.
         return run(s.fetchProfileFromBellwake(kPeer.id)).status != ProfileFetchStatus::error;
       },
       "profile"},
      {"a profile whose key names another peer",
       [](FakeDocumentStore& d) { d.publishProfile(kPeer.id, profileDocument(kOther.key, "Impostor", {}, {}), "\"t\""); },
       [&](ProfileSyncService& s) {
         return run(s.fetchProfileFromBellwake(kPeer.id)).status != ProfileFetchStatus::error;
       },
       "profile"},
      {"a profile whose key is not hex",
       [](FakeDocumentStore& d) { d.publishProfile(kPeer.id, profileDocument("not-a-key", "Odd", {}, {}), "\"t\""); },
       [&](ProfileSyncService& s) {
         // Text that is not a key cannot equal the key inside kPeer.id, so it ends as the same
         // error as another peer's key.
         return run(s.fetchProfileFromBellwake(kPeer.id)).status != ProfileFetchStatus::error;
       },
       "profile"},
  };
  for (const Case& c : cases) {
    auto documents = std::make_shared<FakeDocumentStore>();
    ProfileSyncService service(documents, profiles);
    c.publish(*documents);
    // The expected result comes from the case's name, so renaming a case can change what it
    // expects. The 16 KiB name is compared whole because "a profile of 16 KiB and one byte" also
    // contains it.
    const bool atLimit = std::string(c.name).find("at the limit") != std::string::npos ||
                         std::string(c.name) == "a profile of 16 KiB";
    EXPECT_EQ(c.accepted(service), atLimit) << c.name;
    // A kept tag would go out with the next read and turn the refused document into a 304, hiding
    // the refusal.
    EXPECT_EQ(service.cachedEtag(kPeer.id, c.kind).has_value(), atLimit) << c.name << ": a refused tag is not kept";
  }
}

}  // namespace
}  // namespace qm::app
