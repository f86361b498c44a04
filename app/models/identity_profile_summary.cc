/*
 * Converts profile summaries between the struct and database rows, and finds them by public key.
 * The entity type ties the schema to the two conversions, and the collection function passes it to
 * the database, so typed reads and writes share one mapping. Property names are repeated as text
 * in the schema, the conversions and the filter, and must agree in all of them.
 */
#include "app/models/identity_profile_summary.h"

#include "app/models/identity_row_fields.h"
#include "platform/db/database.h"
#include "wallet/storage/storage_json.h"

namespace qm::app {

const db::CollectionSchema& IdentityProfileSummary::schema() {
  using namespace db::prop;
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that hold it.
  static const db::CollectionSchema s(
      "IdentityProfileSummary",
      {bytes("avatarData", true), bytes("bannerData", true), text("displayName", true), text("publicKey")},
      {db::IndexSchema{kIndexPublicKey, {db::hashPart("publicKey")}, true, false}});
  return s;
}

const db::EntityType<IdentityProfileSummary>& IdentityProfileSummary::entityType() {
  static const db::EntityType<IdentityProfileSummary> type{
      schema,
      [](const IdentityProfileSummary& s, db::Row& r) {
        r.set("avatarData", identityBytesValue(s.avatarData))
            .set("bannerData", identityBytesValue(s.bannerData))
            .set("displayName", wallet::dbOptional(s.displayName))
            .set("publicKey", s.publicKey);
      },
      [](const db::Row& r) {
        IdentityProfileSummary s;
        // The id is not a schema property but comes from the row itself; keeping it lets a later
        // put replace this row instead of adding a second one for the key.
        s.id = r.id();
        s.avatarData = identityRowBytes(r, "avatarData");
        s.bannerData = identityRowBytes(r, "bannerData");
        s.displayName = wallet::rowOptionalText(r, "displayName");
        s.publicKey = r.text("publicKey");
        return s;
      },
      [](const IdentityProfileSummary& s) { return s.id; },
      [](IdentityProfileSummary& s, std::int64_t id) { s.id = id; },
  };
  return type;
}

db::Collection<IdentityProfileSummary> identityProfileSummarys(db::Database& database) {
  return database.collection(IdentityProfileSummary::entityType());
}

std::optional<IdentityProfileSummary> identityProfileSummaryByPublicKey(db::Database& database,
                                                                        const std::string& publicKey) {
  return identityProfileSummarys(database).getByIndex(IdentityProfileSummary::kIndexPublicKey,
                                                      {db::DbValue(publicKey)});
}

db::Filter identityProfileSummaryPublicKeyEqualTo(const std::string& publicKey) {
  return db::Filter::equalTo("publicKey", publicKey);
}

}  // namespace qm::app
