#include "app/models/contact.h"

#include <gtest/gtest.h>

#include "app/models/contacts_storage.h"
#include "app/models/identity_records_test_support.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

using testing::IdentityRecordsTest;

Contact contactNamed(std::string name, std::string peerId) {
  Contact c;
  c.name = std::move(name);
  c.peerId = std::move(peerId);
  return c;
}

db::Bytes imageBytes(std::uint8_t fill, std::size_t n = 4) { return db::Bytes(n, fill); }

class ContactTest : public IdentityRecordsTest {
 protected:
  ContactsStorage store_{[this] { return identityDb_; }};
};

TEST_F(ContactTest, ASecondContactOfOnePeerIdReplacesTheFirstUnderANewId) {
  std::int64_t first = run(store_.addContact(contactNamed("first", "12D3KooWPeer")));
  std::int64_t second = run(store_.addContact(contactNamed("second", "12D3KooWPeer")));

  EXPECT_NE(first, second);
  EXPECT_EQ(contacts(*identityDb_).count(), 1);
  EXPECT_FALSE(contacts(*identityDb_).get(first).has_value());
  auto found = run(store_.getContactByPeerId("12D3KooWPeer"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, second);
  EXPECT_EQ(found->name, "second");
  auto throughIndex = contactByPeerIdIndex(*identityDb_, "12D3KooWPeer");
  ASSERT_TRUE(throughIndex.has_value());
  EXPECT_EQ(throughIndex->id, second);
}

TEST_F(ContactTest, PeerIdsDifferingInTheCaseOfOneLetterAreTwoContacts) {
  std::int64_t lower = run(store_.addContact(contactNamed("lower", "12D3KooWabc")));
  std::int64_t upper = run(store_.addContact(contactNamed("upper", "12D3KooWAbc")));
  EXPECT_EQ(contacts(*identityDb_).count(), 2);

  struct Case {
    const char* peerId;
    std::int64_t expected;
  };
  const Case cases[] = {{"12D3KooWabc", lower}, {"12D3KooWAbc", upper}};
  for (const auto& c : cases) {
    auto byFilter = run(store_.getContactByPeerId(c.peerId));
    ASSERT_TRUE(byFilter.has_value()) << c.peerId;
    EXPECT_EQ(byFilter->id, c.expected) << c.peerId;
    auto byIndex = contactByPeerIdIndex(*identityDb_, c.peerId);
    ASSERT_TRUE(byIndex.has_value()) << c.peerId;
    EXPECT_EQ(byIndex->id, c.expected) << c.peerId;
  }
  EXPECT_FALSE(run(store_.getContactByPeerId("12d3koowabc")).has_value());
  EXPECT_FALSE(contactByPeerIdIndex(*identityDb_, "12D3KOOWABC").has_value());
}

TEST_F(ContactTest, EveryFieldRoundTripsAndTimesReadBackAsTheSameLocalInstant) {
  for (const char* zone : testing::kZones) {
    testing::TzGuard tz(zone);
    Contact c = contactNamed("Ann", std::string("peer-") + zone);
    c.profilePicturePath = "pictures/ann.png";
    c.publicKeyEd25519 = "ab01";
    c.displayName = "Ann B";
    c.bio = "hello";
    c.avatarData = imageBytes(1);
    c.bannerData = imageBytes(2, 9);
    c.lastProfileSync = DateTime::utc(2026, 3, 29, 1, 30, 0, 5, 7);
    c.profileEtag = "\"etag-1\"";
    c.cachedAvatarHash = "a1";
    c.cachedBannerHash = "b2";
    contacts(*identityDb_).put(c);

    auto back = contacts(*identityDb_).get(c.id);
    ASSERT_TRUE(back.has_value()) << zone;
    EXPECT_EQ(*back, c) << zone;
    EXPECT_FALSE(back->lastProfileSync->isUtc()) << zone;
    EXPECT_EQ(back->lastProfileSync->microsecondsSinceEpoch(), c.lastProfileSync->microsecondsSinceEpoch()) << zone;
  }
}

TEST_F(ContactTest, ARowWrittenBeforeLastProfileSyncExistedReadsItAsNone) {
  recreateIdentity({testing::schemaWithout(Contact::schema(), "lastProfileSync")});
  Contact old = contactNamed("Old", "peer-old");
  old.displayName = "Old Friend";
  old.id = testing::putAsOlderVersion(*identityDb_, Contact::entityType(), old);

  reopenIdentity();
  auto back = contacts(*identityDb_).get(old.id);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->lastProfileSync.has_value());
  EXPECT_EQ(back->displayName, "Old Friend");
  EXPECT_TRUE(back->profileRefreshDue(DateTime::utc(2026, 1, 1), false));
}

TEST_F(ContactTest, ARefreshIsDueWhenForcedNeverDoneOrAfterMoreThan24WholeHours) {
  const DateTime synced = DateTime::utc(2026, 5, 1, 12);
  struct Case {
    const char* name;
    std::optional<DateTime> lastProfileSync;
    Duration later;
    bool forced;
    bool due;
  };
  const Case cases[] = {
      {"never refreshed", std::nullopt, Duration(), false, true},
      {"forced right after", synced, Duration::minutes(1), true, true},
      {"exactly 24 hours", synced, Duration::hours(24), false, false},
      {"24 hours and 59 minutes", synced, Duration::hours(24) + Duration::minutes(59), false, false},
      {"25 hours", synced, Duration::hours(25), false, true},
  };
  for (const auto& c : cases) {
    Contact contact = contactNamed("n", "p");
    contact.lastProfileSync = c.lastProfileSync;
    EXPECT_EQ(contact.profileRefreshDue(synced + c.later, c.forced), c.due) << c.name;
  }
}

TEST_F(ContactTest, AFreshProfileRefreshesTheCopyImageByImage) {
  Contact stored = contactNamed("Ann", "peer-ann");
  stored.id = 7;
  stored.profilePicturePath = "pictures/ann.png";
  stored.publicKeyEd25519 = "ab01";
  stored.displayName = "Ann";
  stored.bio = "old bio";
  stored.avatarData = imageBytes(1);
  stored.cachedAvatarHash = "avatar-1";
  stored.bannerData = imageBytes(2);
  stored.cachedBannerHash = "banner-1";
  stored.profileEtag = "etag-1";
  const DateTime now = DateTime::utc(2026, 5, 2);

  struct Case {
    const char* name;
    Contact::FreshImage avatar;
    std::optional<db::Bytes> expectedAvatar;
    std::optional<std::string> expectedAvatarHash;
  };
  const Case cases[] = {
      {"no avatar address any more clears the pair", {false, "avatar-1", std::nullopt}, std::nullopt, std::nullopt},
      {"same hash keeps the pair", {true, "avatar-1", std::nullopt}, imageBytes(1), "avatar-1"},
      {"new hash with new bytes replaces the pair", {true, "avatar-2", imageBytes(3)}, imageBytes(3), "avatar-2"},
      {"new hash but nothing fetched keeps the pair", {true, "avatar-2", std::nullopt}, imageBytes(1), "avatar-1"},
      {"new bytes without a published hash take their SHA-256",
       {true, std::nullopt, imageBytes(3)},
       imageBytes(3),
       contactImageHash(imageBytes(3))},
  };
  for (const auto& c : cases) {
    // The banner is still named with its hash unchanged: it stays as it was.
    Contact::FreshImage banner{true, "banner-1", std::nullopt};
    EXPECT_FALSE(Contact::imageFetchNeeded(banner, stored.heldBannerHash())) << c.name;
    Contact next = stored.withFreshProfile("Ann B", std::nullopt, c.avatar, banner, "etag-2", now);
    EXPECT_EQ(next.avatarData, c.expectedAvatar) << c.name;
    EXPECT_EQ(next.cachedAvatarHash, c.expectedAvatarHash) << c.name;
    EXPECT_EQ(next.bannerData, stored.bannerData) << c.name;
    EXPECT_EQ(next.cachedBannerHash, "banner-1") << c.name;
    EXPECT_EQ(next.displayName, "Ann B") << c.name;
    EXPECT_FALSE(next.bio.has_value()) << c.name;
    EXPECT_EQ(next.profileEtag, "etag-2") << c.name;
    EXPECT_EQ(next.lastProfileSync, now) << c.name;
    EXPECT_EQ(next.id, 7) << c.name;
    EXPECT_EQ(next.name, "Ann") << c.name;
    EXPECT_EQ(next.profilePicturePath, "pictures/ann.png") << c.name;
    EXPECT_EQ(next.publicKeyEd25519, "ab01") << c.name;
  }
}

TEST_F(ContactTest, AFetchIsNeededOnlyWhenTheHashChangedAndTheCachedHashCountsOnlyWithItsBytes) {
  Contact withBytes = contactNamed("n", "p");
  withBytes.avatarData = imageBytes(1);
  withBytes.cachedAvatarHash = "h1";
  Contact hashOnly = contactNamed("n", "p");
  hashOnly.cachedAvatarHash = "h1";

  struct Case {
    const char* name;
    const Contact* contact;
    Contact::FreshImage image;
    bool needed;
  };
  const Case cases[] = {
      {"same hash, bytes held", &withBytes, {true, "h1", std::nullopt}, false},
      {"changed hash", &withBytes, {true, "h2", std::nullopt}, true},
      {"no published hash", &withBytes, {true, std::nullopt, std::nullopt}, true},
      {"no address named", &withBytes, {false, "h2", std::nullopt}, false},
      {"same hash but no bytes held", &hashOnly, {true, "h1", std::nullopt}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Contact::imageFetchNeeded(c.image, c.contact->heldAvatarHash()), c.needed) << c.name;
  }
}

TEST_F(ContactTest, AnUnchangedProfileFillsOnlyMissingImagesAndMarksTheSync) {
  Contact stored = contactNamed("Ann", "peer-ann");
  stored.bannerData = imageBytes(2);
  stored.cachedBannerHash = "banner-1";
  stored.profileEtag = "etag-1";
  const DateTime now = DateTime::utc(2026, 5, 2);

  Contact next = stored.withUnchangedProfile(imageBytes(5), imageBytes(6), now);
  EXPECT_EQ(next.avatarData, imageBytes(5));
  EXPECT_EQ(next.cachedAvatarHash, contactImageHash(imageBytes(5)));
  EXPECT_EQ(next.cachedAvatarHash->size(), 64u);
  EXPECT_EQ(next.bannerData, imageBytes(2));
  EXPECT_EQ(next.cachedBannerHash, "banner-1");
  EXPECT_EQ(next.profileEtag, "etag-1");
  EXPECT_EQ(next.lastProfileSync, now);

  Contact nothingCame = stored.withUnchangedProfile(std::nullopt, std::nullopt, now);
  EXPECT_FALSE(nothingCame.avatarData.has_value());
  EXPECT_FALSE(nothingCame.cachedAvatarHash.has_value());
}

TEST_F(ContactTest, TheBackupFormHasSixKeysAndNoImagesAndARestoreShowsNoAvatar) {
  Contact c = contactNamed("Ann", "peer-ann");
  c.displayName = "Ann B";
  c.avatarData = imageBytes(1);
  c.bannerData = imageBytes(2);
  c.cachedAvatarHash = "a1";
  c.cachedBannerHash = "b1";
  c.lastProfileSync = DateTime::utc(2026, 1, 1);
  c.profileEtag = "etag";
  contacts(*identityDb_).put(c);

  Value backup = c.toBackup();
  EXPECT_EQ(jsonEncode(backup),
            R"({"name":"Ann","peerId":"peer-ann","profilePicturePath":null,"publicKeyEd25519":null,)"
            R"("displayName":"Ann B","bio":null})");

  // Restored into another identity's database.
  reopenIdentity();
  contacts(*identityDb_).clear();
  Contact restored = Contact::fromBackup(jsonDecode(jsonEncode(backup)));
  EXPECT_EQ(restored.id, db::kAutoIncrement);
  run(store_.addContact(restored));
  auto back = run(store_.getContactByPeerId("peer-ann"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->displayName, "Ann B");
  EXPECT_FALSE(back->avatarData.has_value());
  EXPECT_FALSE(back->cachedAvatarHash.has_value());
  EXPECT_FALSE(back->bannerData.has_value());
  EXPECT_FALSE(back->lastProfileSync.has_value());
  EXPECT_FALSE(back->profileEtag.has_value());
}

TEST_F(ContactTest, ABackupObjectIsReadStrictlyAndItsPicturePathStaysText) {
  struct Case {
    const char* name;
    const char* json;
    bool fails;
  };
  const Case cases[] = {
      {"only the two required keys", R"({"name":"A","peerId":"p"})", false},
      {"all six", R"({"name":"A","peerId":"p","profilePicturePath":"../../etc/passwd","publicKeyEd25519":"k",)"
                  R"("displayName":"D","bio":"B"})",
       false},
      {"nulls in the optional keys", R"({"name":"A","peerId":"p","displayName":null,"bio":null})", false},
      {"name missing", R"({"peerId":"p"})", true},
      {"name null", R"({"name":null,"peerId":"p"})", true},
      {"peerId a number", R"({"name":"A","peerId":5})", true},
      {"bio a number", R"({"name":"A","peerId":"p","bio":5})", true},
      {"picture path an object", R"({"name":"A","peerId":"p","profilePicturePath":{}})", true},
      {"not an object", R"(["A","p"])", true},
  };
  for (const auto& c : cases) {
    Value json = jsonDecode(c.json);
    if (c.fails) {
      EXPECT_THROW(Contact::fromBackup(json), TypeError) << c.name;
      continue;
    }
    Contact restored = Contact::fromBackup(json);
    EXPECT_EQ(restored.name, "A") << c.name;
    EXPECT_EQ(restored.peerId, "p") << c.name;
    EXPECT_EQ(restored.profilePicturePath, json.optionalText("profilePicturePath")) << c.name;
    EXPECT_EQ(restored.displayName, json.optionalText("displayName")) << c.name;
    EXPECT_FALSE(restored.avatarData.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace qm::app
