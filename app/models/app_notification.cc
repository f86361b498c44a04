/*
 * Maps a notice between its struct, its database row and its JSON form, and builds the two kinds
 * of notice made here. The schema names and types the columns, and the entity type's lambdas copy
 * each field under the same column name in both directions. The two factories fill in a notice
 * without storing it; a caller stores it through the collection that appNotifications returns. A
 * column therefore has to agree in the schema, the writing lambda and the reading lambda.
 */
#include "app/models/app_notification.h"

#include "platform/db/database.h"
#include "platform/value/json.h"
#include "wallet/storage/storage_json.h"

namespace qm::app {

namespace {

// Local time without a zone designator, whatever zone the value was made in.
std::string appNotificationTime(const DateTime& time) { return time.toLocal().toIso8601String(); }

}  // namespace

// Built once, on the first call, and shared by reference afterwards.
const db::CollectionSchema& AppNotification::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "AppNotification",
      {text("actionParams", true), text("actionRoute", true), text("body"), dateTime("createdAt"),
       text("metadata", true), text("notificationId"), withDefault(integer("priority"), db::DbValue(1)),
       dateTime("readAt", true), text("title"),
       withDefault(text("type"), db::DbValue(std::string(wallet::enumName(NotificationType::audioSpaceInvitation))))},
      {
          db::IndexSchema{kIndexNotificationId, {db::hashPart("notificationId")}, true, true},
          db::IndexSchema{kIndexType, {db::hashPart("type")}},
          db::IndexSchema{kIndexCreatedAt, {db::valuePart("createdAt")}},
      });
  return s;
}

const db::EntityType<AppNotification>& AppNotification::entityType() {
  // The last two lambdas read and assign the row id, which is why the writing lambda does not set
  // it as a column.
  static const db::EntityType<AppNotification> type{
      schema,
      [](const AppNotification& n, db::Row& r) {
        r.set("actionParams", wallet::dbOptional(n.actionParams))
            .set("actionRoute", wallet::dbOptional(n.actionRoute))
            .set("body", n.body)
            .set("createdAt", n.createdAt)
            .set("metadata", wallet::dbOptional(n.metadata))
            .set("notificationId", n.notificationId)
            .set("priority", n.priority)
            .set("readAt", wallet::dbOptional(n.readAt))
            .set("title", n.title)
            .set("type", std::string(wallet::enumName(n.type)));
      },
      [](const db::Row& r) {
        // Starts from the struct's defaults and then overwrites each field from the row.
        AppNotification n;
        n.id = r.id();
        n.actionParams = wallet::rowOptionalText(r, "actionParams");
        n.actionRoute = wallet::rowOptionalText(r, "actionRoute");
        n.body = r.text("body");
        n.createdAt = r.dateTime("createdAt");
        n.metadata = wallet::rowOptionalText(r, "metadata");
        n.notificationId = r.text("notificationId");
        n.priority = r.integer("priority");
        n.readAt = wallet::rowOptionalTime(r, "readAt");
        n.title = r.text("title");
        // The fallback keeps a row readable when its stored name is not in the enum, at the cost
        // of losing that name if the notice is put back.
        n.type = wallet::enumByName(r.text("type"), NotificationType::audioSpaceInvitation);
        return n;
      },
      [](const AppNotification& n) { return n.id; },
      [](AppNotification& n, std::int64_t id) { n.id = id; },
  };
  return type;
}

db::Collection<AppNotification> appNotifications(db::Database& database) {
  return database.collection(AppNotification::entityType());
}

// Unread is not a flag of its own: a notice counts as unread as long as readAt holds no time.
db::Filter appNotificationReadAtIsNull() { return db::Filter::isNull("readAt"); }

Value AppNotification::toJson() const {
  ValueMapBuilder b;
  b.set("notificationId", notificationId);
  b.set("type", std::string(wallet::enumName(type)));
  b.set("title", title);
  b.set("body", body);
  // An absent optional leaves its key out instead of writing null; text that is present but empty
  // is still written.
  if (metadata) b.set("metadata", *metadata);
  b.set("createdAt", appNotificationTime(createdAt));
  if (readAt) b.set("readAt", appNotificationTime(*readAt));
  if (actionRoute) b.set("actionRoute", *actionRoute);
  if (actionParams) b.set("actionParams", *actionParams);
  b.set("priority", priority);
  return std::move(b).buildValue();
}

// Leaves the id at kAutoIncrement and readAt empty, so the notice is new and unread when it is
// put.
AppNotification AppNotification::paymentRefused(std::string notificationId, std::string title, std::string body,
                                                const std::optional<std::string>& txid,
                                                const std::optional<std::int64_t>& amountSats,
                                                const DateTime& now) {
  AppNotification n;
  n.notificationId = std::move(notificationId);
  n.type = NotificationType::generic;
  n.title = std::move(title);
  n.body = std::move(body);
  ValueMapBuilder metadata;
  if (txid) metadata.set("txid", *txid);
  // Written as text, not as a number: 1500 becomes "1500".
  if (amountSats) metadata.set("amount", std::to_string(*amountSats));
  // Encoded even when nothing was added, so metadata is present as "{}" rather than none.
  n.metadata = jsonEncode(std::move(metadata).buildValue());
  // The route and its parameters are set together, since the route needs the txid to know what to
  // open. A known amount alone sets neither.
  if (txid) {
    n.actionRoute = "/wallet/transaction";
    n.actionParams = jsonEncode(Value::map({{"txid", *txid}}));
  }
  n.createdAt = now;
  n.priority = 2;
  return n;
}

AppNotification AppNotification::backupRestored(std::string notificationId, std::string title, const std::string& summary,
                                                const std::optional<std::string>& error, const DateTime& now) {
  AppNotification n;
  n.notificationId = std::move(notificationId);
  n.type = NotificationType::generic;
  n.title = std::move(title);
  // With "3 wallets came back." and the error "No contacts." the body reads "3 wallets came back.
  // No contacts."; without an error it is the summary alone.
  n.body = error ? summary + " " + *error : summary;
  n.createdAt = now;
  n.priority = 1;
  return n;
}

}  // namespace qm::app
