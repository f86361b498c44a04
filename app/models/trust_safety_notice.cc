#include "app/models/trust_safety_notice.h"

#include "platform/db/database.h"
#include "runtime/db_write_scope.h"
#include "wallet/storage/storage_json.h"

namespace qm::app {

bool isHttpsLink(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "https") return false;
  const std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  // The host is what follows any user information and precedes any port.
  std::string_view host = authority.substr(authority.find('@') == std::string_view::npos ? 0 : authority.find('@') + 1);
  if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
  return !host.empty();
}

std::optional<std::string> TrustSafetyNotice::policyLink() const {
  if (policyUrl && isHttpsLink(*policyUrl)) return policyUrl;
  return std::nullopt;
}

const db::CollectionSchema& TrustSafetyNotice::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "TrustSafetyNotice",
      {textList("actions"), text("body"), dateTime("createdAt"), text("noticeId"), text("policyUrl", true),
       dateTime("readAt", true), dateTime("receivedAt"), text("reportId", true), text("subjectContentId", true),
       text("subjectKind", true), text("subjectTargetName", true), text("title"), text("type")},
      {
          db::IndexSchema{kIndexNoticeId, {db::hashPart("noticeId")}, true, true},
          db::IndexSchema{kIndexReportId, {db::hashPart("reportId")}},
          db::IndexSchema{kIndexReceivedAt, {db::valuePart("receivedAt")}},
      });
  return s;
}

const db::EntityType<TrustSafetyNotice>& TrustSafetyNotice::entityType() {
  static const db::EntityType<TrustSafetyNotice> type{
      schema,
      [](const TrustSafetyNotice& e, db::Row& r) {
        r.set("actions", e.actions)
            .set("body", e.body)
            .set("createdAt", e.createdAt)
            .set("noticeId", e.noticeId)
            .set("policyUrl", wallet::dbOptional(e.policyUrl))
            .set("readAt", wallet::dbOptional(e.readAt))
            .set("receivedAt", e.receivedAt)
            .set("reportId", wallet::dbOptional(e.reportId))
            .set("subjectContentId", wallet::dbOptional(e.subjectContentId))
            .set("subjectKind", wallet::dbOptional(e.subjectKind))
            .set("subjectTargetName", wallet::dbOptional(e.subjectTargetName))
            .set("title", e.title)
            .set("type", e.type);
      },
      [](const db::Row& r) {
        TrustSafetyNotice e;
        e.id = r.id();
        e.actions = wallet::rowTextList(r, "actions");
        e.body = r.text("body");
        e.createdAt = r.dateTime("createdAt");
        e.noticeId = r.text("noticeId");
        e.policyUrl = wallet::rowOptionalText(r, "policyUrl");
        e.readAt = wallet::rowOptionalTime(r, "readAt");
        e.receivedAt = r.dateTime("receivedAt");
        e.reportId = wallet::rowOptionalText(r, "reportId");
        e.subjectContentId = wallet::rowOptionalText(r, "subjectContentId");
        e.subjectKind = wallet::rowOptionalText(r, "subjectKind");
        e.subjectTargetName = wallet::rowOptionalText(r, "subjectTargetName");
        e.title = r.text("title");
        e.type = r.text("type");
        return e;
      },
      [](const TrustSafetyNotice& e) { return e.id; },
      [](TrustSafetyNotice& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

db::Collection<TrustSafetyNotice> trustSafetyNotices(db::Database& database) {
  return database.collection(TrustSafetyNotice::entityType());
}

Future<bool> TrustSafetyNoticeRows::keep(std::shared_ptr<db::Database> database, TrustSafetyNotice notice,
                                         DateTime now) {
  return runtime::DbWriteScope::run(database, [database, notice, now]() mutable {
    auto notices = trustSafetyNotices(*database);
    if (notices.getByIndex(TrustSafetyNotice::kIndexNoticeId, {notice.noticeId})) return makeReadyFuture(false);
    notice.id = db::kAutoIncrement;
    notice.receivedAt = now;
    notice.readAt.reset();
    notices.put(notice);
    return makeReadyFuture(true);
  });
}

std::vector<TrustSafetyNotice> TrustSafetyNoticeRows::load(db::Database& database) {
  auto notices = trustSafetyNotices(database);
  auto q = notices.query();
  q.sortBy("receivedAt", true);
  return notices.findAll(q);
}

Future<std::vector<TrustSafetyNotice>> TrustSafetyNoticeRows::markAllRead(std::shared_ptr<db::Database> database,
                                                                         std::vector<TrustSafetyNotice> loaded,
                                                                         DateTime now) {
  std::vector<std::size_t> unread;
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    if (!loaded[i].readAt) unread.push_back(i);
  }
  if (unread.empty()) return makeReadyFuture(std::move(loaded));
  return runtime::DbWriteScope::run(database, [database, loaded, unread, now]() mutable {
    std::vector<TrustSafetyNotice> rows;
    for (std::size_t i : unread) {
      TrustSafetyNotice row = loaded[i];
      row.readAt = now;
      rows.push_back(std::move(row));
    }
    trustSafetyNotices(*database).putAll(rows, db::BatchScope::transaction);
    for (std::size_t k = 0; k < unread.size(); ++k) loaded[unread[k]] = rows[k];
    return makeReadyFuture(std::move(loaded));
  });
}

}  // namespace qm::app
