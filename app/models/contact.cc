#include "app/models/contact.h"

#include "app/models/identity_row_fields.h"
#include "app/models/text_trim.h"
#include "platform/crypto/hash.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "wallet/model/value_fields.h"
#include "wallet/storage/storage_json.h"

namespace qm::app {

namespace {

// A backup key that may be missing or null (none) or a JSON string; anything
// else is the type error the backup form promises.
std::optional<std::string> contactBackupText(const Value& json, std::string_view key) {
  return json.optionalText(key);
}

// The image pair after a fresh profile: dropped when no address is named,
// replaced when new bytes came back, kept otherwise.
void contactApplyFreshImage(const Contact::FreshImage& image, std::optional<db::Bytes>& data,
                            std::optional<std::string>& hash) {
  if (!image.addressNamed) {
    data.reset();
    hash.reset();
    return;
  }
  if (image.fetched) {
    data = *image.fetched;
    hash = image.hash ? *image.hash : contactImageHash(*image.fetched);
  }
}

}  // namespace

std::optional<std::string> Contact::ownName() const {
  if (displayName) {
    std::string shown = trimmedText(*displayName);
    if (!shown.empty()) return shown;
  }
  std::string own = trimmedText(name);
  if (own.empty() || own == peerId) return std::nullopt;
  return own;
}

const db::CollectionSchema& Contact::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "Contact",
      {bytes("avatarData", true), bytes("bannerData", true), text("bio", true), text("cachedAvatarHash", true),
       text("cachedBannerHash", true), text("displayName", true), dateTime("lastProfileSync", true), text("name"),
       text("peerId"), text("profileEtag", true), text("profilePicturePath", true),
       text("publicKeyEd25519", true)},
      {db::IndexSchema{kIndexPeerId, {db::hashPart("peerId")}, true, true}});
  return s;
}

const db::EntityType<Contact>& Contact::entityType() {
  static const db::EntityType<Contact> type{
      schema,
      [](const Contact& c, db::Row& r) {
        r.set("avatarData", identityBytesValue(c.avatarData))
            .set("bannerData", identityBytesValue(c.bannerData))
            .set("bio", wallet::dbOptional(c.bio))
            .set("cachedAvatarHash", wallet::dbOptional(c.cachedAvatarHash))
            .set("cachedBannerHash", wallet::dbOptional(c.cachedBannerHash))
            .set("displayName", wallet::dbOptional(c.displayName))
            .set("lastProfileSync", wallet::dbOptional(c.lastProfileSync))
            .set("name", c.name)
            .set("peerId", c.peerId)
            .set("profileEtag", wallet::dbOptional(c.profileEtag))
            .set("profilePicturePath", wallet::dbOptional(c.profilePicturePath))
            .set("publicKeyEd25519", wallet::dbOptional(c.publicKeyEd25519));
      },
      [](const db::Row& r) {
        Contact c;
        c.id = r.id();
        c.avatarData = identityRowBytes(r, "avatarData");
        c.bannerData = identityRowBytes(r, "bannerData");
        c.bio = wallet::rowOptionalText(r, "bio");
        c.cachedAvatarHash = wallet::rowOptionalText(r, "cachedAvatarHash");
        c.cachedBannerHash = wallet::rowOptionalText(r, "cachedBannerHash");
        c.displayName = wallet::rowOptionalText(r, "displayName");
        c.lastProfileSync = wallet::rowOptionalTime(r, "lastProfileSync");
        c.name = r.text("name");
        c.peerId = r.text("peerId");
        c.profileEtag = wallet::rowOptionalText(r, "profileEtag");
        c.profilePicturePath = wallet::rowOptionalText(r, "profilePicturePath");
        c.publicKeyEd25519 = wallet::rowOptionalText(r, "publicKeyEd25519");
        return c;
      },
      [](const Contact& c) { return c.id; },
      [](Contact& c, std::int64_t id) { c.id = id; },
  };
  return type;
}

db::Collection<Contact> contacts(db::Database& database) { return database.collection(Contact::entityType()); }

std::optional<Contact> contactByPeerIdIndex(db::Database& database, const std::string& peerId) {
  return contacts(database).getByIndex(Contact::kIndexPeerId, {db::DbValue(peerId)});
}

db::Filter contactPeerIdEqualTo(const std::string& peerId) { return db::Filter::equalTo("peerId", peerId); }

Value Contact::toBackup() const {
  return Value::map({
      {"name", name},
      {"peerId", peerId},
      {"profilePicturePath", wallet::textValue(profilePicturePath)},
      {"publicKeyEd25519", wallet::textValue(publicKeyEd25519)},
      {"displayName", wallet::textValue(displayName)},
      {"bio", wallet::textValue(bio)},
  });
}

Contact Contact::fromBackup(const Value& json) {
  Contact c;
  c.name = json.requireText("name");
  c.peerId = json.requireText("peerId");
  c.profilePicturePath = contactBackupText(json, "profilePicturePath");
  c.publicKeyEd25519 = contactBackupText(json, "publicKeyEd25519");
  c.displayName = contactBackupText(json, "displayName");
  c.bio = contactBackupText(json, "bio");
  return c;
}

bool Contact::profileRefreshDue(const DateTime& now, bool forced) const {
  if (forced || !lastProfileSync) return true;
  // Whole hours, truncated towards zero.
  return (now - *lastProfileSync).inSeconds() / 3600 > 24;
}

std::optional<std::string> Contact::heldAvatarHash() const {
  return avatarData ? cachedAvatarHash : std::nullopt;
}

std::optional<std::string> Contact::heldBannerHash() const {
  return bannerData ? cachedBannerHash : std::nullopt;
}

bool Contact::imageFetchNeeded(const FreshImage& image, const std::optional<std::string>& held) {
  if (!image.addressNamed) return false;
  return !held || !image.hash || *held != *image.hash;
}

Contact Contact::withFreshProfile(const std::optional<std::string>& freshDisplayName,
                                  const std::optional<std::string>& freshBio, const FreshImage& avatar,
                                  const FreshImage& banner, const std::optional<std::string>& etag,
                                  const DateTime& now) const {
  Contact next = *this;
  next.displayName = freshDisplayName;
  next.bio = freshBio;
  contactApplyFreshImage(avatar, next.avatarData, next.cachedAvatarHash);
  contactApplyFreshImage(banner, next.bannerData, next.cachedBannerHash);
  next.lastProfileSync = now;
  next.profileEtag = etag;
  return next;
}

Contact Contact::withUnchangedProfile(const std::optional<db::Bytes>& refetchedAvatar,
                                      const std::optional<db::Bytes>& refetchedBanner, const DateTime& now) const {
  Contact next = *this;
  if (!next.avatarData && refetchedAvatar) {
    next.avatarData = *refetchedAvatar;
    next.cachedAvatarHash = contactImageHash(*refetchedAvatar);
  }
  if (!next.bannerData && refetchedBanner) {
    next.bannerData = *refetchedBanner;
    next.cachedBannerHash = contactImageHash(*refetchedBanner);
  }
  next.lastProfileSync = now;
  return next;
}

std::string contactImageHash(const db::Bytes& bytes) {
  auto digest = crypto::sha256(bytes);
  return hexEncode(digest);
}

}  // namespace qm::app
