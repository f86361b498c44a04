#pragma once

// `Contact`: the identity database's row of one other identity the user pays
// and talks to (collection "Contact"), known by its peer id, with the name
// the user lists it under and a cached copy of that identity's published
// profile (display name, biography, avatar and banner bytes) plus what it
// takes to refresh the copy cheaply (time of the last refresh, the profile
// document's entity tag, a hash of each stored image).
//
// One row per peer id: the unique index "peerId" (hash, case-sensitive)
// replaces on conflict, so storing a new record (auto-increment id) whose
// peer id is stored removes the old row and inserts the new one under a new
// id. Peer ids that differ only in case are different contacts.
//
// Invariant the writers keep: `cachedAvatarHash` is none whenever
// `avatarData` is none, and the same for the banner.
//
// Stored properties (alphabetical, numbered from 0): avatarData (optional),
// bannerData (optional), bio (optional), cachedAvatarHash (optional),
// cachedBannerHash (optional), displayName (optional), lastProfileSync
// (optional), name, peerId, profileEtag (optional), profilePicturePath
// (optional), publicKeyEd25519 (optional). A row written before a property
// existed reads it as the constructor's default (none, or the empty text).
//
// Backup form (the wallet backup's "contacts" rows): exactly the six keys
// "name", "peerId", "profilePicturePath", "publicKeyEd25519", "displayName",
// "bio", in that order, null for none. Images, sync state, hashes and the row
// id never travel. `profilePicturePath` comes back as stored text only:
// nothing here opens it, and whoever reads a file through it must keep it
// inside the application's own folders, since a backup file is outside
// input.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"

namespace qm::app {

struct Contact {
  static constexpr const char* kIndexPeerId = "peerId";

  std::int64_t id = db::kAutoIncrement;
  std::string name = {};
  std::string peerId = {};
  std::optional<std::string> profilePicturePath = {};
  std::optional<std::string> publicKeyEd25519 = {};
  std::optional<std::string> displayName = {};
  std::optional<std::string> bio = {};
  std::optional<db::Bytes> avatarData = {};
  std::optional<db::Bytes> bannerData = {};
  std::optional<DateTime> lastProfileSync = {};
  std::optional<std::string> profileEtag = {};
  std::optional<std::string> cachedAvatarHash = {};
  std::optional<std::string> cachedBannerHash = {};

  static const db::CollectionSchema& schema();
  static const db::EntityType<Contact>& entityType();

  // The contact's own name, without white space at either end: its display
  // name when that is not blank, else its name when that is not blank and
  // not its peer id (which the add screen stores for a profile without a
  // name); none otherwise (a contact added by its peer id alone). What is
  // stored stays as it is: a screen names such a contact by the short form
  // of its peer id (l10n::contactShownName).
  std::optional<std::string> ownName() const;

  // The six-key backup form.
  Value toBackup() const;
  // A new row (auto-increment id) from its backup form, with none in every
  // field the form lacks. TypeError when `json` is not a map, when "name" or
  // "peerId" is missing or not a JSON string, or when one of the other four
  // is present, not null and not a string.
  static Contact fromBackup(const Value& json);

  // ---- Profile refresh ----
  // What the refresh of the contact detail screen reads and writes; the
  // fetching itself belongs to the profile sync service.

  // One image of a freshly published profile: whether the profile names an
  // address for it, the hash it publishes, and the bytes a fetch brought back
  // (none when the image was not fetched or nothing came back).
  struct FreshImage {
    bool addressNamed = false;
    std::optional<std::string> hash = {};
    std::optional<db::Bytes> fetched = {};
  };

  // True when a refresh is due: forced, never refreshed, or more than 24
  // whole hours since `lastProfileSync`.
  bool profileRefreshDue(const DateTime& now, bool forced) const;
  // The hash offered to the fetch of an image as the one already held: the
  // cached hash, only while the image bytes are held.
  std::optional<std::string> heldAvatarHash() const;
  std::optional<std::string> heldBannerHash() const;
  // True when a fresh profile's image must be fetched: it names an address
  // and its hash differs from the held one.
  static bool imageFetchNeeded(const FreshImage& image, const std::optional<std::string>& held);

  // The record to store after a fresh profile came back: display name and
  // biography from the profile; an image whose address is no longer named is
  // dropped with its hash; newly fetched bytes replace the stored pair with
  // the published hash; otherwise the stored pair stays. `lastProfileSync` is
  // `now`, `profileEtag` the returned tag; name, peer id, picture path, key
  // and row id stay as stored.
  Contact withFreshProfile(const std::optional<std::string>& freshDisplayName,
                           const std::optional<std::string>& freshBio, const FreshImage& avatar,
                           const FreshImage& banner, const std::optional<std::string>& etag,
                           const DateTime& now) const;
  // The record to store after the profile document was unchanged: an image
  // not held takes the bytes fetched again (with the lower-case hex SHA-256
  // of the bytes as its hash), a held one stays; `lastProfileSync` is `now`.
  Contact withUnchangedProfile(const std::optional<db::Bytes>& refetchedAvatar,
                               const std::optional<db::Bytes>& refetchedBanner, const DateTime& now) const;

  bool operator==(const Contact&) const = default;
};

// The lower-case hex SHA-256 of image bytes (64 characters): the hash a
// contact's image carries when its profile publishes none.
std::string contactImageHash(const db::Bytes& bytes);

// The contacts of an open identity database; MissingCollectionError when it
// was not opened with the collection.
db::Collection<Contact> contacts(db::Database& database);

// The contact whose peer id equals `peerId` exactly, through the index.
std::optional<Contact> contactByPeerIdIndex(db::Database& database, const std::string& peerId);
// The filter that selects the contacts of one peer id (exact, case-sensitive).
db::Filter contactPeerIdEqualTo(const std::string& peerId);

}  // namespace qm::app
