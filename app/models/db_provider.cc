/*
 * Keeps its own shared pointers to the three databases that DbService holds, and tells listeners
 * when they change. initialize copies them from the service and calls itself again after a
 * failure, with attempts_ carrying the retry count from call to call. switchIdentity lets the
 * service change databases first and then replaces only the identity pointer.
 */
#include "app/models/db_provider.h"

#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"

namespace qm::app {

DbProvider::DbProvider(DbService& service) : service_(&service) {}

Future<void> DbProvider::initialize() {
  if (config_ != nullptr && wallet_ != nullptr && identity_ != nullptr) co_return;
  if (inProgress_) {
    consoleLine("DbProvider: Initialization already in progress");
    co_return;
  }
  inProgress_ = true;
  consoleLine("DbProvider: Capturing config + wallet + identity Db instances");
  // A coroutine can't co_await inside a catch handler, so the error is stored here and the retry
  // happens after the try block.
  std::exception_ptr failure;
  try {
    config_ = service_->configDb();
    wallet_ = service_->walletDb();
    identity_ = service_->identityDb();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    attempts_ = 0;
    // Listeners run with all three pointers set, so one that calls initialize() again leaves at
    // the first test.
    notifyListeners();
    consoleLine("DbProvider: All Db instances ready");
    inProgress_ = false;
    co_return;
  }
  consoleLine("DbProvider: Failed to initialize: " + errorText(failure));
  // With attempts_ at 0, 1 and 2 a failure leads to a retry; at 3 the error goes out, after four
  // attempts in all. The count stays at 3, so a later failing call gets a single attempt.
  if (attempts_ >= kMaxRetries) {
    inProgress_ = false;
    std::rethrow_exception(failure);
  }
  attempts_ += 1;
  // Must be cleared before the nested call, which would otherwise take itself for a duplicate and
  // return without an error.
  inProgress_ = false;
  consoleLine("DbProvider: Retrying initialization (attempt " + std::to_string(attempts_) + " of " +
              std::to_string(kMaxRetries) + ")");
  Future<void> retry = initialize();
  co_await retry;
}

std::shared_ptr<db::Database> DbProvider::identity() const {
  if (identity_ == nullptr) throw StateError("Identity Db database not initialized");
  return identity_;
}

std::optional<std::string> DbProvider::identityDbName() const {
  if (identity_ == nullptr) return std::nullopt;
  return service_->identityDbName();
}

Future<void> DbProvider::switchIdentity(std::string identityKey) {
  consoleLine("DbProvider: Switching identity DB for " + identityKey);
  std::exception_ptr failure;
  try {
    Future<std::shared_ptr<db::Database>> switching = service_->switchIdentityDB(identityKey);
    std::shared_ptr<db::Database> switched = co_await switching;
    // Reached only when the switch succeeded; until then the old instance stays captured.
    identity_ = std::move(switched);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A switch that failed after closing the database captured here must not
    // leave it reachable as if it were open.
    if (identity_ != nullptr && !identity_->isOpen()) identity_ = nullptr;
    std::rethrow_exception(failure);
  }
  notifyListeners();
  consoleLine("DbProvider: Identity DB switched successfully");
}

void DbProvider::dispose() {
  config_ = nullptr;
  wallet_ = nullptr;
  identity_ = nullptr;
  listeners_.clear();
  disposed_ = true;
}

std::shared_ptr<db::Database> DbProvider::dbOf(const DbProvider& provider) {
  if (provider.identity_ == nullptr) throw NamedError("Exception", "Identity Db database not initialized");
  return provider.identity_;
}

std::uint64_t DbProvider::addListener(std::function<void()> listener) {
  // A disposed provider tells nobody anything; 0 is no listener's id, and
  // removing it changes nothing.
  if (disposed_) return 0;
  return listeners_.add(std::move(listener));
}

void DbProvider::removeListener(std::uint64_t id) { listeners_.remove(id); }

void DbProvider::notifyListeners() { listeners_.notify(); }

}  // namespace qm::app
