/*
 * Keeps the current node configuration in memory, backed by a record in the configuration
 * database, and answers which network, nodes and service addresses apply. Creating the service
 * starts a load that takes the first stored record or stores a default one. Changes are written to
 * the database first, then become current, then are announced to the listeners. Until a record is
 * there, the getters fall back to defaults.
 */
#include "app/services/app_node_config_service.h"

#include <exception>

#include "app/models/db_service.h"
#include "app/services/network_policy.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

// The maker's header download service. A build names its own with
// -DQM_DEFAULT_HEADER_SERVICE_URL=... (cmake: QM_DEFAULT_HEADER_SERVICE_URL).
#ifndef QM_DEFAULT_HEADER_SERVICE_URL
#define QM_DEFAULT_HEADER_SERVICE_URL "https://headers.quillmoor.net"
#endif

namespace qm::app {

namespace {

Logger& log() { return Logger::get(AppNodeConfigService::kLoggerName); }

}  // namespace

std::string AppNodeConfigService::defaultCdnBaseUrl() { return QM_DEFAULT_HEADER_SERVICE_URL; }

std::shared_ptr<AppNodeConfigService> AppNodeConfigService::create(const DbService& databases) {
  return create(databases.configDb());
}

// Returns without waiting for the load, so a caller may see the defaults first. A null database is
// refused at once; a null policy means the one from NetworkPolicy::build().
std::shared_ptr<AppNodeConfigService> AppNodeConfigService::create(std::shared_ptr<db::Database> configDb,
                                                                   const NetworkPolicy* policy) {
  if (configDb == nullptr) throw ArgumentError("The configuration database is required");
  std::shared_ptr<AppNodeConfigService> service(
      new AppNodeConfigService(std::move(configDb), policy != nullptr ? *policy : NetworkPolicy::build()));
  // Must come after the shared_ptr exists, because load() calls shared_from_this(). The callback
  // ignores the result and holds the service until loading ends.
  Future<void> loading = service->load();
  loading.onComplete([service](const Future<void>&) {});
  return service;
}

AppNodeConfigService::AppNodeConfigService(std::shared_ptr<db::Database> configDb, const NetworkPolicy& policy)
    : db_(std::move(configDb)), policy_(policy) {}

// Does not pass on a failed read or store: it logs a warning and leaves config_ as it was, so
// callers that need a record must look at config_ afterwards. Listeners are told at the start and
// at the end, in both outcomes.
Future<void> AppNodeConfigService::load() {
  // Keeps the service alive while the coroutine is suspended in the store.
  auto self = shared_from_this();
  notifyListeners();
  std::exception_ptr failure;
  try {
    std::optional<NodeConfig> found = nodeConfigs(*db_).findFirst(nodeConfigs(*db_).query());
    if (found) {
      config_ = std::move(found);
    } else {
      // Current only once stored: a record that never reached the database
      // would otherwise be "changed" later under an id nobody holds.
      auto fresh = std::make_shared<NodeConfig>();
      co_await store(fresh);
      config_ = *fresh;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log().warning("NodeConfigService: Error loading config: " + errorText(failure));
  notifyListeners();
  // Completes after a failed load too, so nobody waits forever. The guard is needed because
  // updateSettings can run load() again.
  if (!loaded_.isCompleted()) loaded_.complete();
}

// The write shares ownership of the database and the record and does not use the service itself.
Future<void> AppNodeConfigService::store(std::shared_ptr<NodeConfig> record) {
  auto db = db_;
  auto write = [db, record]() -> Future<void> {
    nodeConfigs(*db).put(*record);
    co_return;
  };
  co_await db->writeTxn(std::move(write));
}

std::string AppNodeConfigService::networkType() const {
  if (!config_) return "main";
  return policy_.resolve(config_->networkType);
}

bool AppNodeConfigService::isMainnet() const { return NetworkSettings::keyFor(networkType()) == "main"; }

bool AppNodeConfigService::isRegtest() const { return NetworkSettings::keyFor(networkType()) == "regtest"; }

std::vector<std::string> AppNodeConfigService::mainnetNodes() const {
  return config_ ? config_->mainnetNodes : NodeConfig::defaultMainnetNodes();
}

std::vector<std::string> AppNodeConfigService::testnetNodes() const {
  return config_ ? config_->testnetNodes : NodeConfig::defaultTestnetNodes();
}

std::vector<std::string> AppNodeConfigService::regtestNodes() const {
  return config_ ? config_->regtestNodes : NodeConfig::defaultRegtestNodes();
}

// Any network that is neither regtest nor testnet gets the mainnet nodes.
std::vector<std::string> AppNodeConfigService::activeNodes() const {
  if (isRegtest()) return regtestNodes();
  if (isTestnet()) return testnetNodes();
  return mainnetNodes();
}

// An address in the record wins, and the built-in one is used otherwise, so the result is never
// empty. arcBaseUrlFor has no such default and can return nothing.
std::optional<std::string> AppNodeConfigService::cdnBaseUrlFor(std::string_view network) const {
  if (config_) {
    std::optional<std::string> url = config_->settingsFor(network).cdnBaseUrl;
    if (url) return url;
  }
  return defaultCdnBaseUrl();
}

std::optional<std::string> AppNodeConfigService::arcBaseUrlFor(std::string_view network) const {
  if (!config_) return std::nullopt;
  return config_->settingsFor(network).arcBaseUrl;
}

std::int64_t AppNodeConfigService::startHeightFor(std::string_view network) const {
  return config_ ? config_->settingsFor(network).startHeight : 0;
}

// With no record in memory it first tries to load one. load() hides its failure, so config_ is
// tested a second time and a StateError raised if it is still empty.
Future<void> AppNodeConfigService::updateSettings(NodeConfig::Changes changes) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    if (!config_) co_await load();
    if (!config_) throw StateError("No node configuration is stored");
    auto updated = std::make_shared<NodeConfig>(config_->copyWith(changes));
    co_await store(updated);
    config_ = *updated;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log().severe("NodeConfigService: Error updating settings: " + errorText(failure));
    // Leaves before the announcement, and config_ still holds the old values, since it is assigned
    // only after the store succeeded.
    std::rethrow_exception(failure);
  }
  notifyListeners();
}

Future<void> AppNodeConfigService::resetToDefaults() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    auto fresh = std::make_shared<NodeConfig>();
    // Carries the current id over, so the defaults are stored under the id already in use.
    if (config_) fresh->id = config_->id;
    co_await store(fresh);
    config_ = *fresh;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log().severe("NodeConfigService: Error resetting to defaults: " + errorText(failure));
    std::rethrow_exception(failure);
  }
  notifyListeners();
}

// Sets a flag in memory only; it is not written to the database.
void AppNodeConfigService::markRestartNeeded() {
  restartNeeded_ = true;
  notifyListeners();
}

std::uint64_t AppNodeConfigService::addListener(std::function<void()> listener) {
  return listeners_.add(std::move(listener));
}

void AppNodeConfigService::removeListener(std::uint64_t id) {
  listeners_.remove(id);
}

void AppNodeConfigService::notifyListeners() { listeners_.notify(); }

}  // namespace qm::app
