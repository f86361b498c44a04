#pragma once

// `DbProvider`: the change-notifying holder through which services and
// screens reach the open databases and learn of identity switches. It
// captures the configuration, wallet and identity instances that the
// database service holds (`initialize`, retried at once up to three times),
// and replaces the identity instance on `switchIdentity`, notifying its
// listeners after each success. A switch that fails after the service closed
// the old identity database leaves it holding no identity instance, so
// nothing reaches a closed database through it. Its lines are plain console
// lines.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/listener_list.h"

namespace qm::db {
class Database;
}

namespace qm::app {

class DbService;

class DbProvider {
 public:
  static constexpr std::int64_t kMaxRetries = 3;

  explicit DbProvider(DbService& service);
  DbProvider(const DbProvider&) = delete;
  DbProvider& operator=(const DbProvider&) = delete;

  // Captures DbService's configuration, wallet and identity instances, in
  // that order; those captured before a failure stay captured. With all
  // three captured already it returns at once, silently. A failed capture is
  // retried at once while fewer than three retries were made since the last
  // success; then it fails with the capture's error.
  Future<void> initialize();

  // The captured identity instance; StateError "Identity Db database not
  // initialized" when none is captured.
  std::shared_ptr<db::Database> identity() const;
  // The captured configuration and wallet instances, or null.
  std::shared_ptr<db::Database> config() const { return config_; }
  std::shared_ptr<db::Database> wallet() const { return wallet_; }
  // The name DbService holds its identity instance under; none while this
  // provider has captured no identity instance.
  std::optional<std::string> identityDbName() const;

  // Switches DbService's identity database and captures the result, then
  // notifies. A failure reaches the caller and notifies nobody; when the old
  // identity instance was closed by then, it is no longer captured.
  Future<void> switchIdentity(std::string identityKey);

  // Drops the captured instances without closing them (closing is
  // DbService::closeAll's) and forgets every listener.
  void dispose();

  // The identity instance of the provider a screen's context holds; the
  // general error "Identity Db database not initialized" (text form
  // "Exception: ...") when it has captured none.
  static std::shared_ptr<db::Database> dbOf(const DbProvider& provider);

  // Change notification: `listener` runs after every successful initialize
  // and switch, until removed.
  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);

 private:
  void notifyListeners();

  DbService* service_;
  std::shared_ptr<db::Database> config_;
  std::shared_ptr<db::Database> wallet_;
  std::shared_ptr<db::Database> identity_;
  bool inProgress_ = false;
  std::int64_t attempts_ = 0;
  bool disposed_ = false;
  ListenerList listeners_;
};

}  // namespace qm::app
