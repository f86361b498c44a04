#pragma once

// `AppNodeConfigService`: the application's chain-access settings, kept as
// the one `NodeConfig` row of the configuration database: the network the
// application runs on, the node list of each network, and per network the
// header download service, the transaction processor and the height the
// header chain starts at. The wallet facade reads it when it starts the
// wallet worker; the node settings screen reads and changes it.
//
// Loading starts at creation and runs in the background: until it has
// finished, and for good when it fails, every read gives its default
// (network "main", the built-in node lists, the build's header service URL,
// no transaction processor, start height 0). Reads never wait.
//
// The network read is the stored one only when this build offers it; any
// other reads as "main". Changes are stored in one write transaction each
// and are not serialised against each other: the later write wins.
// Listeners hear every change (and the start and end of the load). The
// restart flag is held in memory only. Runs on the user-interface loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/node_config.h"
#include "app/services/node_config_service.h"
#include "platform/async/future.h"
#include "platform/async/listener_list.h"

namespace qm::db {
class Database;
}

namespace qm::app {

class DbService;
class NetworkPolicy;

class AppNodeConfigService final : public NodeConfigService,
                                   public std::enable_shared_from_this<AppNodeConfigService> {
 public:
  static constexpr const char* kLoggerName = "NodeConfigService";

  // The build's header download service base URL (QM_DEFAULT_HEADER_SERVICE_URL).
  static std::string defaultCdnBaseUrl();

  // Over the configuration database `databases` holds; throws its
  // not-initialized error when none is open. Starts loading.
  static std::shared_ptr<AppNodeConfigService> create(const DbService& databases);
  // Over `configDb` (which must carry the NodeConfig collection for the load
  // to succeed), with the networks `policy` offers (the build's when null).
  // `policy` must outlive the service.
  static std::shared_ptr<AppNodeConfigService> create(std::shared_ptr<db::Database> configDb,
                                                      const NetworkPolicy* policy = nullptr);

  // Completes when the first load has ended, whether or not it succeeded.
  Future<void> loaded() const { return loaded_.future(); }

  // ---- reads ----
  // The stored network when offered, else "main"; "main" with no record.
  std::string networkType() const;
  bool isMainnet() const;
  bool isRegtest() const;
  bool isTestnet() const { return !isMainnet() && !isRegtest(); }
  std::vector<std::string> mainnetNodes() const;
  std::vector<std::string> testnetNodes() const;
  std::vector<std::string> regtestNodes() const;
  std::vector<std::string> activeNodes() const override;
  std::optional<std::string> cdnBaseUrlFor(std::string_view network) const override;
  std::string cdnBaseUrl() const { return *cdnBaseUrlFor(networkType()); }
  std::optional<std::string> arcBaseUrlFor(std::string_view network) const override;
  std::optional<std::string> arcBaseUrl() const { return arcBaseUrlFor(networkType()); }
  std::int64_t startHeightFor(std::string_view network) const override;
  std::int64_t startHeight() const { return startHeightFor(networkType()); }
  bool restartNeeded() const { return restartNeeded_; }
  std::optional<NodeConfig> config() const override { return config_; }

  // ---- changes ----
  // Loads first when nothing is loaded, then stores config().copyWith(changes)
  // and makes it current, then notifies. A failure (also: still no record
  // after loading) is logged, reaches the caller, changes nothing and
  // notifies nobody.
  Future<void> updateSettings(NodeConfig::Changes changes);
  // Stores a record of defaults under the current record's id (a new id when
  // none is loaded; it does not load first), makes it current, notifies.
  // Failures as updateSettings.
  Future<void> resetToDefaults();
  // Sets the restart flag and notifies; stores nothing.
  void markRestartNeeded();

  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);

 private:
  AppNodeConfigService(std::shared_ptr<db::Database> configDb, const NetworkPolicy& policy);
  Future<void> load();
  Future<void> store(std::shared_ptr<NodeConfig> record);
  void notifyListeners();

  std::shared_ptr<db::Database> db_;
  const NetworkPolicy& policy_;
  std::optional<NodeConfig> config_;
  bool restartNeeded_ = false;
  Completer<void> loaded_;
  ListenerList listeners_;
};

}  // namespace qm::app
