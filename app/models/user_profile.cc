#include "app/models/user_profile.h"

#include <functional>

#include "app/models/identity_profile_summary.h"
#include "app/models/identity_row_fields.h"
#include "platform/db/database.h"
#include "runtime/db_write_scope.h"
#include "wallet/model/value_fields.h"
#include "wallet/storage/storage_json.h"

namespace qm::app {

namespace {

// An ordered combination, so that equal field lists hash alike.
void userProfileHashInto(std::size_t& seed, const std::optional<std::string>& field) {
  std::size_t h = field ? std::hash<std::string>{}(*field) : 0x9e3779b9u;
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::string userProfileFieldText(const std::optional<std::string>& field) { return field ? *field : "null"; }

}  // namespace

const db::CollectionSchema& UserProfile::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "UserProfile",
      {bytes("avatarData", true), text("avatarHash", true), text("avatarUrl", true), bytes("bannerData", true),
       text("bannerHash", true), text("bannerUrl", true), text("bio", true), text("displayName", true),
       text("location", true), text("publicKey")},
      {db::IndexSchema{kIndexPublicKey, {db::hashPart("publicKey")}, true, false}});
  return s;
}

const db::EntityType<UserProfile>& UserProfile::entityType() {
  static const db::EntityType<UserProfile> type{
      schema,
      [](const UserProfile& p, db::Row& r) {
        r.set("avatarData", identityBytesValue(p.avatarData))
            .set("avatarHash", wallet::dbOptional(p.avatarHash))
            .set("avatarUrl", wallet::dbOptional(p.avatarUrl))
            .set("bannerData", identityBytesValue(p.bannerData))
            .set("bannerHash", wallet::dbOptional(p.bannerHash))
            .set("bannerUrl", wallet::dbOptional(p.bannerUrl))
            .set("bio", wallet::dbOptional(p.bio))
            .set("displayName", wallet::dbOptional(p.displayName))
            .set("location", wallet::dbOptional(p.location))
            .set("publicKey", p.publicKey);
      },
      [](const db::Row& r) {
        UserProfile p;
        p.id = r.id();
        p.avatarData = identityRowBytes(r, "avatarData");
        p.avatarHash = wallet::rowOptionalText(r, "avatarHash");
        p.avatarUrl = wallet::rowOptionalText(r, "avatarUrl");
        p.bannerData = identityRowBytes(r, "bannerData");
        p.bannerHash = wallet::rowOptionalText(r, "bannerHash");
        p.bannerUrl = wallet::rowOptionalText(r, "bannerUrl");
        p.bio = wallet::rowOptionalText(r, "bio");
        p.displayName = wallet::rowOptionalText(r, "displayName");
        p.location = wallet::rowOptionalText(r, "location");
        p.publicKey = r.text("publicKey");
        return p;
      },
      [](const UserProfile& p) { return p.id; },
      [](UserProfile& p, std::int64_t id) { p.id = id; },
  };
  return type;
}

db::Collection<UserProfile> userProfiles(db::Database& database) {
  return database.collection(UserProfile::entityType());
}

std::optional<UserProfile> userProfileByPublicKey(db::Database& database, const std::string& publicKey) {
  return userProfiles(database).getByIndex(UserProfile::kIndexPublicKey, {db::DbValue(publicKey)});
}

Value UserProfile::toJson() const {
  return Value::map({
      {"publicKey", publicKey},
      {"displayName", wallet::textValue(displayName)},
      {"bio", wallet::textValue(bio)},
      {"avatarUrl", wallet::textValue(avatarUrl)},
      {"bannerUrl", wallet::textValue(bannerUrl)},
      {"location", wallet::textValue(location)},
      {"avatarHash", wallet::textValue(avatarHash)},
      {"bannerHash", wallet::textValue(bannerHash)},
  });
}

UserProfile UserProfile::fromJson(const Value& json) {
  UserProfile p;
  p.publicKey = json.requireText("publicKey");
  p.displayName = json.optionalText("displayName");
  p.bio = json.optionalText("bio");
  p.avatarUrl = json.optionalText("avatarUrl");
  p.bannerUrl = json.optionalText("bannerUrl");
  p.location = json.optionalText("location");
  p.avatarHash = json.optionalText("avatarHash");
  p.bannerHash = json.optionalText("bannerHash");
  return p;
}

UserProfile UserProfile::copyWith(const Changes& changes) const {
  UserProfile copy = *this;
  copy.id = db::kAutoIncrement;
  if (changes.publicKey) copy.publicKey = *changes.publicKey;
  if (changes.displayName) copy.displayName = changes.displayName;
  if (changes.bio) copy.bio = changes.bio;
  if (changes.location) copy.location = changes.location;
  if (changes.avatarData) copy.avatarData = changes.avatarData;
  if (changes.bannerData) copy.bannerData = changes.bannerData;
  if (changes.avatarHash) copy.avatarHash = changes.avatarHash;
  if (changes.bannerHash) copy.bannerHash = changes.bannerHash;
  return copy;
}

bool UserProfile::operator==(const UserProfile& o) const {
  return publicKey == o.publicKey && displayName == o.displayName && bio == o.bio && avatarUrl == o.avatarUrl &&
         bannerUrl == o.bannerUrl && location == o.location && avatarHash == o.avatarHash &&
         bannerHash == o.bannerHash;
}

std::size_t UserProfile::hashCode() const {
  std::size_t seed = std::hash<std::string>{}(publicKey);
  for (const auto* field : {&displayName, &bio, &avatarUrl, &bannerUrl, &location, &avatarHash, &bannerHash}) {
    userProfileHashInto(seed, *field);
  }
  return seed;
}

std::string UserProfile::toString() const {
  return "UserProfile(publicKey: " + publicKey + ", displayName: " + userProfileFieldText(displayName) +
         ", bio: " + userProfileFieldText(bio) + ", avatarUrl: " + userProfileFieldText(avatarUrl) +
         ", bannerUrl: " + userProfileFieldText(bannerUrl) + ", location: " + userProfileFieldText(location) +
         ", avatarHash: " + userProfileFieldText(avatarHash) + ", bannerHash: " + userProfileFieldText(bannerHash) +
         ")";
}

Future<UserProfile> saveUserProfile(std::shared_ptr<db::Database> identityDb, std::shared_ptr<db::Database> configDb,
                                    UserProfile profile) {
  auto stored = std::make_shared<UserProfile>(std::move(profile));
  std::function<Future<void>()> writeProfile = [identityDb, stored]() {
    if (auto existing = userProfileByPublicKey(*identityDb, stored->publicKey)) stored->id = existing->id;
    userProfiles(*identityDb).put(*stored);
    return makeReadyFuture();
  };
  Future<void> profileWritten = runtime::DbWriteScope::run(identityDb, std::move(writeProfile));
  co_await profileWritten;

  std::function<Future<void>()> writeSummary = [configDb, stored]() {
    IdentityProfileSummary summary;
    summary.publicKey = stored->publicKey;
    summary.displayName = stored->displayName;
    summary.avatarData = stored->avatarData;
    summary.bannerData = stored->bannerData;
    if (auto existing = identityProfileSummaryByPublicKey(*configDb, summary.publicKey)) summary.id = existing->id;
    identityProfileSummarys(*configDb).put(summary);
    return makeReadyFuture();
  };
  Future<void> summaryWritten = runtime::DbWriteScope::run(configDb, std::move(writeSummary));
  co_await summaryWritten;
  co_return *stored;
}

}  // namespace qm::app
