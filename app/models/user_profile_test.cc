/*
 * Checks the profile row by itself (JSON form, copying, equality, hash and text) and then in two
 * databases, the identity one for the profile and the configuration one for the key's summary. The
 * value tests build profiles and compare them directly, while the storage tests either go through
 * saveUserProfile or put rows straight into the collections. A direct put skips the id lookup that
 * saving does, which is what lets the unique index be reached.
 */
#include "app/models/user_profile.h"

#include <gtest/gtest.h>

#include "app/models/identity_profile_summary.h"
#include "app/models/identity_records_test_support.h"
#include "platform/db/db_errors.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

using testing::IdentityRecordsTest;

constexpr const char* kKey = "9f2c4a1be0d35a7c9f2c4a1be0d35a7c9f2c4a1be0d35a7c9f2c4a1be0d35a7c";

// Fills every optional field with a different value, so a conversion that drops or swaps one shows
// up in a comparison. The avatar has three bytes and the banner two, which keeps them apart as
// well. The row id stays the auto-increment marker, so each call gives a profile that counts as a
// new row.
UserProfile fullProfile() {
  UserProfile p;
  p.publicKey = kKey;
  p.displayName = "Ann";
  p.bio = "bio";
  p.avatarUrl = "profile/avatar";
  p.bannerUrl = "profile/banner";
  p.location = "Leeds";
  p.avatarData = db::Bytes{1, 2, 3};
  p.bannerData = db::Bytes{4, 5};
  p.avatarHash = "ah";
  p.bannerHash = "bh";
  return p;
}

class UserProfileTest : public IdentityRecordsTest {};

TEST_F(UserProfileTest, JsonIsReadStrictlyAndIgnoresOtherKeys) {
  struct Case {
    const char* name;
    const char* json;
    bool fails;
  };
  // The failing cases are all valid JSON, so jsonDecode accepts them and the TypeError has to come
  // from fromJson. The last one decodes to a plain text instead of a map.
  const Case cases[] = {
      {"only publicKey", R"({"publicKey":"k"})", false},
      {"with updatedAt", R"({"publicKey":"k","displayName":"Ann","updatedAt":"2026-01-01T00:00:00Z"})", false},
      {"nulls", R"({"publicKey":"k","displayName":null,"bio":null,"avatarHash":null})", false},
      {"publicKey missing", R"({"displayName":"Ann"})", true},
      {"publicKey null", R"({"publicKey":null})", true},
      {"publicKey a number", R"({"publicKey":7})", true},
      {"displayName a number", R"({"publicKey":"k","displayName":7})", true},
      {"bannerHash a list", R"({"publicKey":"k","bannerHash":[]})", true},
      {"not an object", R"("k")", true},
  };
  for (const auto& c : cases) {
    Value json = jsonDecode(c.json);
    if (c.fails) {
      EXPECT_THROW(UserProfile::fromJson(json), TypeError) << c.name;
      continue;
    }
    UserProfile p = UserProfile::fromJson(json);
    EXPECT_EQ(p.id, db::kAutoIncrement) << c.name;
    EXPECT_EQ(p.publicKey, "k") << c.name;
    // The expected name is taken from the same document: "Ann" where it is given, none where the
    // key is missing or null.
    EXPECT_EQ(p.displayName, json.optionalText("displayName")) << c.name;
    // No accepted case gives a value to these fields, so a single check serves them all.
    EXPECT_FALSE(p.bio || p.avatarUrl || p.bannerUrl || p.location || p.avatarData || p.bannerData ||
                 p.avatarHash || p.bannerHash)
        << c.name;
  }
  // Here "updatedAt" holds "x", which is no time at all, so the key must be skipped and not
  // parsed.
  EXPECT_EQ(UserProfile::fromJson(jsonDecode(R"({"publicKey":"k","displayName":"Ann","updatedAt":"x"})")),
            UserProfile::fromJson(jsonDecode(R"({"publicKey":"k","displayName":"Ann"})")));
}

TEST_F(UserProfileTest, JsonHasEightKeysInOrderWithNullsAndNoImages) {
  UserProfile bare;
  bare.publicKey = "k";
  // Comparing the encoded text fixes both the key order and the explicit nulls; a comparison of
  // profiles would notice neither.
  EXPECT_EQ(jsonEncode(bare.toJson()),
            R"({"publicKey":"k","displayName":null,"bio":null,"avatarUrl":null,"bannerUrl":null,)"
            R"("location":null,"avatarHash":null,"bannerHash":null})");
  UserProfile full = fullProfile();
  Value json = full.toJson();
  EXPECT_EQ(json.asMap().keys(), (std::vector<std::string>{"publicKey", "displayName", "bio", "avatarUrl",
                                                            "bannerUrl", "location", "avatarHash", "bannerHash"}));
  UserProfile back = UserProfile::fromJson(json);
  // Equality holds although the images are gone, because it leaves the bytes out. The missing
  // bytes therefore need the separate check that follows.
  EXPECT_EQ(back, full);
  EXPECT_FALSE(back.avatarData.has_value());
}

TEST_F(UserProfileTest, CopyWithKeepsAddressesAndImagesAndStartsWithANewRowId) {
  UserProfile stored = fullProfile();
  // A real id, different from the marker, is needed to show that copyWith resets it.
  stored.id = 12;
  UserProfile copy = stored.copyWith({.displayName = "Ann B"});
  EXPECT_EQ(copy.id, db::kAutoIncrement);
  EXPECT_EQ(copy.displayName, "Ann B");
  EXPECT_EQ(copy.avatarUrl, stored.avatarUrl);
  EXPECT_EQ(copy.bannerUrl, stored.bannerUrl);
  EXPECT_EQ(copy.avatarData, stored.avatarData);
  EXPECT_EQ(copy.bannerData, stored.bannerData);
  EXPECT_EQ(copy.bio, stored.bio);
  EXPECT_EQ(copy.location, stored.location);

  // Bytes and hash are given together because copyWith replaces just the fields it is handed: new
  // bytes alone would leave avatarHash at "ah".
  UserProfile images = stored.copyWith({.avatarData = db::Bytes{9}, .avatarHash = "ah2"});
  EXPECT_EQ(images.avatarData, (db::Bytes{9}));
  EXPECT_EQ(images.avatarHash, "ah2");
  EXPECT_EQ(images.displayName, "Ann");
}

TEST_F(UserProfileTest, EqualityAndHashIgnoreImageBytesButNotTheirHashes) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(UserProfile&);
    bool equal;
  };
  const Case cases[] = {
      {"different avatarData", [](UserProfile& p) { p.avatarData = db::Bytes{7, 7}; }, true},
      {"no bannerData", [](UserProfile& p) { p.bannerData.reset(); }, true},
      {"different row id", [](UserProfile& p) { p.id = 99; }, true},
      {"different avatarHash", [](UserProfile& p) { p.avatarHash = "other"; }, false},
      {"bannerHash none", [](UserProfile& p) { p.bannerHash.reset(); }, false},
      {"different location", [](UserProfile& p) { p.location = "York"; }, false},
  };
  const UserProfile base = fullProfile();
  for (const auto& c : cases) {
    // Each case changes a fresh copy, so the differences do not add up from one case to the next.
    UserProfile other = base;
    c.change(other);
    EXPECT_EQ(base == other, c.equal) << c.name;
    // Hashes are compared just for equal pairs. Equal profiles must hash alike for std::hash
    // containers to work, while unequal ones may collide without breaking anything.
    if (c.equal) {
      EXPECT_EQ(base.hashCode(), other.hashCode()) << c.name;
    }
  }
  // Moving a value from one field to the next changes the hash: the
  // combination is ordered.
  UserProfile a;
  // Both profiles hold the same texts, "k" and "x", but "x" is the bio in one and the avatar
  // address in the other. A hash that merely summed its parts would give the same result for both.
  a.publicKey = "k";
  a.bio = "x";
  UserProfile b;
  b.publicKey = "k";
  b.avatarUrl = "x";
  EXPECT_NE(a, b);
  EXPECT_NE(a.hashCode(), b.hashCode());
}

TEST_F(UserProfileTest, ToStringNamesEveryPublishedField) {
  UserProfile p;
  p.publicKey = "k";
  p.displayName = "Ann";
  EXPECT_EQ(p.toString(),
            "UserProfile(publicKey: k, displayName: Ann, bio: null, avatarUrl: null, bannerUrl: null, "
            "location: null, avatarHash: null, bannerHash: null)");
}

TEST_F(UserProfileTest, SavingTwiceLeavesOneProfileRowAndOneSummaryRow) {
  UserProfile first = run(saveUserProfile(identityDb_, configDb_, fullProfile()));
  // copyWith gives the renamed profile the auto-increment marker again, so the second save can
  // reach the first row only by looking up its key.
  UserProfile renamed = fullProfile().copyWith({.displayName = "Ann B", .avatarData = db::Bytes{8}});
  UserProfile second = run(saveUserProfile(identityDb_, configDb_, renamed));

  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(userProfiles(*identityDb_).count(), 1);
  EXPECT_EQ(identityProfileSummarys(*configDb_).count(), 1);
  auto profile = userProfileByPublicKey(*identityDb_, kKey);
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->displayName, "Ann B");
  EXPECT_EQ(profile->avatarData, (db::Bytes{8}));
  auto summary = identityProfileSummaryByPublicKey(*configDb_, kKey);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->displayName, "Ann B");
  EXPECT_EQ(summary->avatarData, (db::Bytes{8}));
  // The change named no banner, so {4, 5} has to travel from fullProfile through copyWith and the
  // second save into the rebuilt summary.
  EXPECT_EQ(summary->bannerData, (db::Bytes{4, 5}));
}

TEST_F(UserProfileTest, ASecondRowForAStoredKeyFailsOnTheUniqueIndex) {
  UserProfile p = fullProfile();
  userProfiles(*identityDb_).put(p);
  // This profile still carries the auto-increment marker, so put treats it as a new row and meets
  // the stored key in the index.
  UserProfile again = fullProfile();
  EXPECT_THROW(userProfiles(*identityDb_).put(again), db::UniqueViolationError);
  // A failed put must leave the caller's object as it was, without an id for a row that does not
  // exist.
  EXPECT_EQ(again.id, db::kAutoIncrement);

  IdentityProfileSummary s;
  s.publicKey = kKey;
  identityProfileSummarys(*configDb_).put(s);
  // Summaries follow the same rule in the configuration database, where a key alone is enough to
  // clash.
  IdentityProfileSummary s2;
  s2.publicKey = kKey;
  EXPECT_THROW(identityProfileSummarys(*configDb_).put(s2), db::UniqueViolationError);
  EXPECT_EQ(identityProfileSummarys(*configDb_).count(), 1);
}

TEST_F(UserProfileTest, SummariesOfOneKeyAreFoundCaseSensitivelyAndDeletedByTheFilter) {
  // "ABC" differs from "abc" only in case and "abd" only in its last letter, so a lookup that
  // folds case or matches a prefix would find too many rows.
  for (const char* key : {"abc", "ABC", "abd"}) {
    IdentityProfileSummary s;
    s.publicKey = key;
    s.displayName = std::string("name ") + key;
    identityProfileSummarys(*configDb_).put(s);
  }
  auto summaries = identityProfileSummarys(*configDb_);
  EXPECT_EQ(summaries.query().filter(identityProfileSummaryPublicKeyEqualTo("abc")).count(), 1);
  EXPECT_EQ(identityProfileSummaryByPublicKey(*configDb_, "ABC")->displayName, "name ABC");
  // The deletion runs inside an explicit write transaction, and the filter must spare the other
  // two keys.
  configDb_->writeTxnSync([&] { summaries.query().filter(identityProfileSummaryPublicKeyEqualTo("abc")).deleteAll(); });
  std::vector<std::string> left;
  for (const auto& s : summaries.findAll(summaries.query())) left.push_back(s.publicKey);
  EXPECT_EQ(left, (std::vector<std::string>{"ABC", "abd"}));
}

}  // namespace
}  // namespace qm::app
