/*
 * Keeps one profile row per public key in the identity database and copies its name and pictures
 * into a row of the same key in the configuration database. A save finishes the profile write
 * before it touches the copy, so a failing copy leaves the profile stored. Both writes look the
 * key up inside the write scope and take over the found row's id, so that the put replaces that
 * row. The database handles come from two source functions at each call.
 */
#include "app/services/user_profile_service.h"

#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "runtime/db_write_scope.h"

namespace qm::app {

namespace {

// Leaves the id at its default; updateSharedSummary sets it when the key already has a row.
IdentityProfileSummary summaryOf(const UserProfile& profile) {
  IdentityProfileSummary summary;
  summary.publicKey = profile.publicKey;
  summary.displayName = profile.displayName;
  summary.avatarData = profile.avatarData;
  summary.bannerData = profile.bannerData;
  return summary;
}

}  // namespace

UserProfileService::UserProfileService() : UserProfileService(DbService::instance()) {}

// The lambdas ask `databases` again at each call, so a service made before the databases are
// opened works once they are open.
UserProfileService::UserProfileService(const DbService& databases)
    : UserProfileService([&databases] { return databases.identityDb(); }, [&databases] { return databases.configDb(); }) {}

UserProfileService::UserProfileService(DatabaseSource identityDb, DatabaseSource configDb)
    : identityDb_(std::move(identityDb)), configDb_(std::move(configDb)) {}

Future<std::optional<UserProfile>> UserProfileService::getUserProfile(std::string publicKey) {
  std::shared_ptr<db::Database> db = identityDb_();
  co_return userProfileByPublicKey(*db, publicKey);
}

Future<void> UserProfileService::saveUserProfile(UserProfile profile) {
  std::shared_ptr<db::Database> db = identityDb_();
  // Shared with the write closure, which sets the id on this object; the summary step below reads
  // it after the write.
  auto stored = std::make_shared<UserProfile>(std::move(profile));
  std::function<Future<void>()> write = [db, stored]() {
    if (auto existing = userProfileByPublicKey(*db, stored->publicKey)) stored->id = existing->id;
    userProfiles(*db).put(*stored);
    return makeReadyFuture();
  };
  Future<void> written = runtime::DbWriteScope::run(db, std::move(write));
  // A failed profile write leaves through this await, so the summary is not refreshed from a
  // profile that was not stored.
  co_await written;
  Future<void> summary = updateSharedSummary(*stored);
  co_await summary;
}

Future<void> UserProfileService::updateSharedSummary(UserProfile profile) {
  std::exception_ptr failure;
  // The source is called inside the try as well, so a configuration database that is not open is
  // logged like a failed write.
  try {
    std::shared_ptr<db::Database> config = configDb_();
    auto row = std::make_shared<IdentityProfileSummary>(summaryOf(profile));
    std::function<Future<void>()> write = [config, row]() {
      if (auto existing = identityProfileSummaryByPublicKey(*config, row->publicKey)) row->id = existing->id;
      identityProfileSummarys(*config).put(*row);
      return makeReadyFuture();
    };
    Future<void> written = runtime::DbWriteScope::run(config, std::move(write));
    co_await written;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) consoleLine("[UserProfileService] Failed to update shared summary: " + errorText(failure));
}

Future<void> UserProfileService::ensureSharedSummary(UserProfile profile) {
  std::exception_ptr failure;
  try {
    std::shared_ptr<db::Database> config = configDb_();
    // Without a stored row `current` is false, so the first call for a key creates its summary.
    const auto stored = identityProfileSummaryByPublicKey(*config, profile.publicKey);
    // The bytes are compared, not only their lengths: a new picture of the
    // same size must reach the identity list too.
    const bool current = stored && stored->displayName == profile.displayName &&
                         stored->avatarData == profile.avatarData && stored->bannerData == profile.bannerData;
    if (!current) {
      // updateSharedSummary handles its own failures, so the catch below is left with those of
      // opening and reading.
      Future<void> updating = updateSharedSummary(std::move(profile));
      co_await updating;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) consoleLine("[UserProfileService] Failed to ensure shared summary: " + errorText(failure));
}

Future<std::optional<IdentityProfileSummary>> UserProfileService::getIdentitySummary(std::string publicKey) {
  std::shared_ptr<db::Database> config = configDb_();
  co_return identityProfileSummaryByPublicKey(*config, publicKey);
}

Future<std::vector<IdentityProfileSummary>> UserProfileService::getAllIdentitySummaries() {
  std::shared_ptr<db::Database> config = configDb_();
  auto collection = identityProfileSummarys(*config);
  co_return collection.findAll(collection.query());
}

}  // namespace qm::app
