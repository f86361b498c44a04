#pragma once

// `IdentityProfileSummary`: the configuration database's small copy of one
// identity's profile (collection "IdentityProfileSummary"): display name,
// avatar and banner bytes, so lists of identities can show every identity
// while only one identity database is open.
//
// One row per public key: the unique index "publicKey" (hash,
// case-sensitive) makes a second row for a stored key fail; writers take the
// stored row's id first.
//
// Stored properties (alphabetical, numbered from 0): avatarData, bannerData,
// displayName (all optional), publicKey.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/collection.h"

namespace qm::app {

struct IdentityProfileSummary {
  static constexpr const char* kIndexPublicKey = "publicKey";

  std::int64_t id = db::kAutoIncrement;
  std::string publicKey = {};
  std::optional<std::string> displayName = {};
  std::optional<db::Bytes> avatarData = {};
  std::optional<db::Bytes> bannerData = {};

  static const db::CollectionSchema& schema();
  static const db::EntityType<IdentityProfileSummary>& entityType();

  bool operator==(const IdentityProfileSummary&) const = default;
};

// The summaries of an open configuration database; MissingCollectionError
// when it was not opened with the collection.
db::Collection<IdentityProfileSummary> identityProfileSummarys(db::Database& database);
// The summary of one key through the unique index, or none.
std::optional<IdentityProfileSummary> identityProfileSummaryByPublicKey(db::Database& database,
                                                                        const std::string& publicKey);
// The filter that selects the summaries of one key (exact, case-sensitive).
db::Filter identityProfileSummaryPublicKeyEqualTo(const std::string& publicKey);

}  // namespace qm::app
