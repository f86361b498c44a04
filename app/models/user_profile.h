#pragma once

// `UserProfile`: the identity database's row of one identity's full public
// profile (collection "UserProfile"), in practice that of the identity owning
// the database: display name, biography, location, avatar and banner bytes,
// and the addresses and hashes under which peers find the images. Its JSON
// form is the profile document peers read and the profile row of a backup.
//
// One row per public key: the unique index "publicKey" (hash,
// case-sensitive) makes a second row for a stored key fail, so writers take
// the stored row's id first (saveUserProfile does).
//
// Equality and hashCode compare the eight published fields (publicKey,
// displayName, bio, avatarUrl, bannerUrl, location, avatarHash, bannerHash);
// the row id and the image bytes take no part, so two profiles whose images
// differ but whose hashes agree are equal.
//
// Stored properties (alphabetical, numbered from 0): avatarData, avatarHash,
// avatarUrl, bannerData, bannerHash, bannerUrl, bio, displayName, location
// (all optional), publicKey.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/db/collection.h"
#include "platform/value/value.h"

namespace qm::app {

struct UserProfile {
  static constexpr const char* kIndexPublicKey = "publicKey";

  std::int64_t id = db::kAutoIncrement;
  std::string publicKey = {};
  std::optional<std::string> displayName = {};
  std::optional<std::string> bio = {};
  std::optional<std::string> avatarUrl = {};
  std::optional<std::string> bannerUrl = {};
  std::optional<std::string> location = {};
  std::optional<db::Bytes> avatarData = {};
  std::optional<db::Bytes> bannerData = {};
  std::optional<std::string> avatarHash = {};
  std::optional<std::string> bannerHash = {};

  static const db::CollectionSchema& schema();
  static const db::EntityType<UserProfile>& entityType();

  // The eight-key JSON form, every key present, null for none, in the order
  // publicKey, displayName, bio, avatarUrl, bannerUrl, location, avatarHash,
  // bannerHash.
  Value toJson() const;
  // A profile (auto-increment id, no image bytes) from its JSON form; other
  // keys ("updatedAt" among them) are ignored. TypeError when `json` is not
  // a map, "publicKey" is missing, null or not a string, or another of the
  // eight keys holds something other than a string or null.
  static UserProfile fromJson(const Value& json);

  // The changes `copyWith` takes: each given value replaces its field.
  // avatarUrl and bannerUrl cannot change this way, and no field can be
  // cleared.
  struct Changes {
    std::optional<std::string> publicKey = {};
    std::optional<std::string> displayName = {};
    std::optional<std::string> bio = {};
    std::optional<std::string> location = {};
    std::optional<db::Bytes> avatarData = {};
    std::optional<db::Bytes> bannerData = {};
    std::optional<std::string> avatarHash = {};
    std::optional<std::string> bannerHash = {};
  };
  // A copy with the changes applied; its row id is the auto-increment
  // marker, not this profile's.
  UserProfile copyWith(const Changes& changes) const;

  bool operator==(const UserProfile& other) const;
  std::size_t hashCode() const;
  // "UserProfile(publicKey: …, displayName: …, …, bannerHash: …)", null
  // fields as "null". For logs.
  std::string toString() const;
};

// The profiles of an open identity database; MissingCollectionError when it
// was not opened with the collection.
db::Collection<UserProfile> userProfiles(db::Database& database);
// The profile of one key through the unique index, or none.
std::optional<UserProfile> userProfileByPublicKey(db::Database& database, const std::string& publicKey);

// Saves a profile as the profile service does: writes it into the identity
// database under the id of the stored row of its key (a new row when none),
// then replaces the key's summary in the configuration database with one
// built from the profile's key, display name and images, taking the stored
// summary's id the same way. Two write transactions, the profile's first.
// Completes with the profile as stored, its row id set.
Future<UserProfile> saveUserProfile(std::shared_ptr<db::Database> identityDb, std::shared_ptr<db::Database> configDb,
                                    UserProfile profile);

}  // namespace qm::app

template <>
struct std::hash<qm::app::UserProfile> {
  std::size_t operator()(const qm::app::UserProfile& p) const { return p.hashCode(); }
};
