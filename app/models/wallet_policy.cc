/*
 * Maps a wallet's policy row to the database and turns stored names into enum values. Kind,
 * recipients and receive split are kept as text, and the ByName functions convert them when an
 * enum is needed. Rows are written and read through the converters in entityType, which rely on
 * the schema's property names and defaults, and are looked up by wallet id.
 */
#include "app/models/wallet_policy.h"

#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"

namespace qm::app {

// The value passed along is the one to fall back on for a name that matches nothing. In all three
// functions it agrees with the default text in the schema: "everyday", "contacts" and "automatic".
WalletKind walletKindByName(std::string_view name) { return wallet::enumByName(name, WalletKind::everyday); }

AgentRecipients agentRecipientsByName(std::string_view name) {
  return wallet::enumByName(name, AgentRecipients::contacts);
}

ReceiveSplit receiveSplitByName(std::string_view name) { return wallet::enumByName(name, ReceiveSplit::automatic); }

// Takes the time from the event loop's clock and makes it local, the same form in which the reader
// below returns updatedAt.
DateTime WalletPolicy::constructionTime() { return loopNow().toLocal(); }

namespace {

// approvedKeys has no declared default in the schema, so a null is turned into an empty list here
// instead of being read as a list.
std::vector<std::string> walletPolicyTextList(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  return v.isNull() ? std::vector<std::string>{} : v.asTextList();
}

}  // namespace

const db::CollectionSchema& WalletPolicy::schema() {
  using namespace db::prop;
  // askAboveSats is optional, and its declared default is what a row written
  // before the property existed reads; a stored null stays null.
  static const db::CollectionSchema s(
      "WalletPolicy",
      {
          textList("approvedKeys"),
          withDefault(integer("askAboveSats", true), kDefaultAskAboveSats),
          withDefault(flag("askFirstPayment"), true),
          withDefault(text("kind"), "everyday"),
          withDefault(integer("maxDaySats"), kDefaultMaxDaySats),
          withDefault(integer("maxPaymentsPerHour"), kDefaultMaxPaymentsPerHour),
          withDefault(integer("maxSingleSats"), kDefaultMaxSingleSats),
          withDefault(integer("maxWeekSats"), kDefaultMaxWeekSats),
          withDefault(text("receiveSplit"), "automatic"),
          withDefault(text("recipients"), "contacts"),
          dateTime("updatedAt"),
          text("walletId"),
      },
      {db::IndexSchema{kIndexWalletId, {db::hashPart("walletId")}, true, true}});
  return s;
}

const db::EntityType<WalletPolicy>& WalletPolicy::entityType() {
  static const db::EntityType<WalletPolicy> type{
      schema,
      [](const WalletPolicy& p, db::Row& r) {
        // Checked in the writer, so no policy can be stored without a wallet id by any route
        // through this type. The walletId index is unique, and policies with an empty id would all
        // compete for the same entry.
        if (p.walletId.empty()) throw ArgumentError("walletId", "must be set before the policy is stored", "");
        // A missing askAboveSats is written as an explicit null. Leaving it unset would blur the
        // difference between a policy without the value and an older row that reads the default.
        r.set("approvedKeys", p.approvedKeys)
            .set("askAboveSats", p.askAboveSats ? db::DbValue(*p.askAboveSats) : db::DbValue())
            .set("askFirstPayment", p.askFirstPayment)
            .set("kind", p.kind)
            .set("maxDaySats", p.maxDaySats)
            .set("maxPaymentsPerHour", p.maxPaymentsPerHour)
            .set("maxSingleSats", p.maxSingleSats)
            .set("maxWeekSats", p.maxWeekSats)
            .set("receiveSplit", p.receiveSplit)
            .set("recipients", p.recipients)
            .set("updatedAt", p.updatedAt)
            .set("walletId", p.walletId);
      },
      [](const db::Row& r) {
        WalletPolicy p;
        p.id = r.id();
        p.approvedKeys = walletPolicyTextList(r, "approvedKeys");
        // Null becomes none and not the default amount, which keeps the choice made when the
        // policy was written.
        const db::DbValue& ask = r.get("askAboveSats");
        p.askAboveSats = ask.isNull() ? std::nullopt : std::optional<std::int64_t>(ask.asInt());
        p.askFirstPayment = r.flag("askFirstPayment");
        p.kind = r.text("kind");
        p.maxDaySats = r.integer("maxDaySats");
        p.maxPaymentsPerHour = r.integer("maxPaymentsPerHour");
        p.maxSingleSats = r.integer("maxSingleSats");
        p.maxWeekSats = r.integer("maxWeekSats");
        p.receiveSplit = r.text("receiveSplit");
        p.recipients = r.text("recipients");
        // Converted to local time so that a policy read back has the same kind of time as a newly
        // constructed one.
        p.updatedAt = r.dateTime("updatedAt").toLocal();
        p.walletId = r.text("walletId");
        return p;
      },
      [](const WalletPolicy& p) { return p.id; },
      [](WalletPolicy& p, std::int64_t id) { p.id = id; },
  };
  return type;
}

// Searches through the unique index, so the query yields one row at most.
db::Query WalletPolicy::whereWalletIdEqualTo(db::Database& database, const std::string& walletId) {
  return walletPolicys(database).where(kIndexWalletId, db::WhereClause::equalTo({walletId}));
}

// Returns a bare filter, not a query, so the caller attaches it to a query of its own. It compares
// the stored text, not the enum value that walletKindByName would give.
db::Filter WalletPolicy::kindEqualTo(const std::string& kind) { return db::Filter::equalTo("kind", kind); }

db::Collection<WalletPolicy> walletPolicys(db::Database& database) {
  return database.collection(WalletPolicy::entityType());
}

}  // namespace qm::app
