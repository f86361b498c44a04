#pragma once

// `UserProfileService`: each identity's own profile, kept in that identity's
// database, and the short summary of it (display name and pictures) mirrored
// into the configuration database that every identity shares, so lists of
// all identities show names and pictures without opening each identity's
// database. It keeps no state and works on the databases held at each call;
// screens and services create instances of their own.
//
// The identity-database operations fail with the identity database's
// not-open error and the summary reads with the configuration database's.
// The summary writes never fail: they log "[UserProfileService] Failed to
// ..." and the summary catches up at the next save or ensure.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/identity_profile_summary.h"
#include "app/models/user_profile.h"
#include "platform/async/future.h"

namespace qm::db {
class Database;
}

namespace qm::app {

class DbService;

class UserProfileService {
 public:
  // A held database, or a failure with its not-open error.
  using DatabaseSource = std::function<std::shared_ptr<db::Database>()>;

  // Over the databases that the process's DbService holds.
  UserProfileService();
  // Over the databases that `databases` holds; `databases` must outlive the
  // service.
  explicit UserProfileService(const DbService& databases);
  UserProfileService(DatabaseSource identityDb, DatabaseSource configDb);
  virtual ~UserProfileService() = default;

  // The stored profile of the key, or none.
  Future<std::optional<UserProfile>> getUserProfile(std::string publicKey);
  // Stores the profile under the row of its key (a new row when none), in
  // one write transaction, then refreshes the key's summary.
  Future<void> saveUserProfile(UserProfile profile);
  // Refreshes the key's summary unless it already holds the profile's
  // display name and the same picture bytes.
  Future<void> ensureSharedSummary(UserProfile profile);
  Future<std::optional<IdentityProfileSummary>> getIdentitySummary(std::string publicKey);
  // Every summary, in ascending order of row id.
  Future<std::vector<IdentityProfileSummary>> getAllIdentitySummaries();

 private:
  Future<void> updateSharedSummary(UserProfile profile);

  DatabaseSource identityDb_;
  DatabaseSource configDb_;
};

}  // namespace qm::app
