#pragma once

// The fixture of the identity records' tests: a virtual-clock loop, a fresh
// temporary folder per test, an identity database opened with the identity
// records of this folder and a configuration database with the profile
// summaries, both on real files.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/models/app_notification.h"
#include "app/models/contact.h"
#include "app/models/identity_profile_summary.h"
#include "app/models/inbox_message.h"
#include "app/models/notification_settings.h"
#include "app/models/user_profile.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "wallet/model/model_test_support.h"

namespace qm::app::testing {

using wallet::testing::kZones;
using wallet::testing::TzGuard;

inline std::vector<db::CollectionSchema> identityRecordSchemas() {
  return {InboxMessage::schema(), UserProfile::schema(), Contact::schema(), AppNotification::schema(),
          NotificationSettings::schema()};
}

class IdentityRecordsTest : public ::testing::Test {
 protected:
  static constexpr const char* kIdentityInstance = "identity_test";
  static constexpr const char* kConfigInstance = "config_test";

  void SetUp() override {
    identityDb_ = openIdentity();
    configDb_ = db::Database::open({dir_.path(), kConfigInstance, {IdentityProfileSummary::schema()}});
  }

  std::shared_ptr<db::Database> openIdentity(std::vector<db::CollectionSchema> schemas = identityRecordSchemas()) {
    return db::Database::open({dir_.path(), kIdentityInstance, std::move(schemas)});
  }
  // Closes the identity database and opens it again with `schemas`, as a
  // later version of the application does.
  void reopenIdentity(std::vector<db::CollectionSchema> schemas = identityRecordSchemas()) {
    identityDb_->close();
    identityDb_ = openIdentity(std::move(schemas));
  }

  // Closes the identity database, removes its files and opens a new one
  // with `schemas`, as an older version of the application created it.
  void recreateIdentity(std::vector<db::CollectionSchema> schemas) {
    identityDb_->close();
    const std::string data = db::Database::dataFilePath(dir_.path(), kIdentityInstance);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(data + suffix);
    identityDb_ = openIdentity(std::move(schemas));
  }

  template <class T>
  T run(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }

  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  db::testing::TempDir dir_;
  std::shared_ptr<db::Database> identityDb_;
  std::shared_ptr<db::Database> configDb_;
};

// A schema like `full` without the named property (as an older version
// stored it): the same name, indexes over the remaining properties only.
inline db::CollectionSchema schemaWithout(const db::CollectionSchema& full, const std::string& property) {
  std::vector<db::PropertySchema> props;
  for (const auto& p : full.properties()) {
    if (p.name != property) props.push_back(p);
  }
  std::vector<db::IndexSchema> indexes;
  for (const auto& ix : full.indexes()) {
    bool uses = false;
    for (const auto& part : ix.parts) uses = uses || part.property == property;
    if (!uses) indexes.push_back(ix);
  }
  return db::CollectionSchema(full.name(), std::move(props), std::move(indexes));
}

// Writes `entity` into a collection opened with an older schema (one that
// lacks some of the record's properties): the properties the older schema
// has, from the record's own row. Returns the new row id.
template <class T>
std::int64_t putAsOlderVersion(db::Database& database, const db::EntityType<T>& type, const T& entity) {
  db::Row full(std::make_shared<const db::CollectionSchema>(type.schema()));
  type.toRow(entity, full);
  auto rows = database.collection(type.schema().name());
  db::Row older = rows.newRow();
  for (const auto& p : older.schema().properties()) older.set(p.name, full.get(p.name));
  return rows.put(older);
}

}  // namespace qm::app::testing
