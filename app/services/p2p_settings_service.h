#pragma once

// `P2PSettingsService`: the user's peer-to-peer settings, kept as the one
// `P2PSettings` row of the configuration database, and the two settings
// values the peer-to-peer coordinator hands to its worker at each start:
// the host's (`P2PConfiguration`) and the relay client's (`BellwakeConfig`).
//
// Loading starts at creation and runs in the background: until it has
// finished, and for good when it fails, `settings()` is none and both built
// values take the built-in defaults. A stored row that still names the
// default relay server by the numeric address of earlier releases is
// rewritten once to its host name (port and path kept).
//
// Every change loads first when nothing is loaded, writes a copy of the
// record in one write transaction, makes the copy current only once the
// write has succeeded, and then notifies. A failed change is logged, reaches
// the caller, leaves `settings()` as it was and notifies nobody. Changes are
// not serialised against each other: the later write wins. Listeners also
// hear the start and the end of the load. Runs on the user-interface loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/p2p_settings.h"
#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/services/listenable_service.h"
#include "platform/async/future.h"

namespace qm::db {
class Database;
}

namespace qm::app {

class DbService;

class P2PSettingsService final : public ListenableService, public std::enable_shared_from_this<P2PSettingsService> {
 public:
  static constexpr const char* kLoggerName = "P2PSettingsService";

  // The nine host settings a connection-settings change stores, all given.
  struct ConnectionSettings {
    std::int64_t connectionTimeoutSeconds = 30;
    std::string dhtMode = "client";
    bool enableAutoNAT = true;
    bool enableDHT = true;
    bool enableHolePunching = true;
    bool enablePubSub = true;
    bool enableRelay = true;
    std::int64_t listenPort = 0;
    std::int64_t maxConnections = 50;
  };

  // A relay-client change: the two retrieval settings always, each server
  // list only when given.
  struct BellwakeSettings {
    bool autoRetrieval = false;
    std::int64_t retrievalIntervalMinutes = 5;
    std::optional<std::vector<std::string>> serverAddresses = {};
    std::optional<std::vector<std::string>> serverPeerIds = {};
    std::optional<std::vector<std::int64_t>> serverPriorities = {};
  };

  // Over the configuration database `databases` holds; throws its
  // not-initialized error when none is open. Starts loading.
  static std::shared_ptr<P2PSettingsService> create(const DbService& databases);
  // Over `configDb` (which must carry the P2PSettings collection for the
  // load to succeed); ArgumentError when null. Starts loading.
  static std::shared_ptr<P2PSettingsService> create(std::shared_ptr<db::Database> configDb);

  // Completes when the first load has ended, whether or not it succeeded.
  Future<void> loaded() const { return loaded_.future(); }

  // The current record; none before the first load has finished or when it
  // failed.
  const std::optional<P2PSettings>& settings() const { return settings_; }

  Future<void> updateConnectionSettings(ConnectionSettings changes);
  Future<void> updateBootstrapPeers(std::vector<std::string> peers);
  Future<void> updateRelayServers(std::vector<std::string> servers);
  Future<void> updateBellwakeSettings(BellwakeSettings changes);
  // Stores a record of defaults under the current record's id (a new id when
  // none is loaded; it does not load first), makes it current, notifies.
  Future<void> resetToDefaults();

  // The host settings of the current record; without one 50 connections,
  // 30 seconds and every switch on.
  p2p_worker::P2PConfiguration buildP2PConfiguration() const;
  // One server per stored peer id, in their order: the address at the same
  // position (the last address when the list is shorter) and the priority
  // at the same position (100 when that list is shorter). Without a record
  // the default relay server's lists. Peer ids stored with no address at
  // all give no server: they are left out and this is logged once until the
  // settings change.
  p2p_worker::BellwakeConfig buildBellwakeConfig() const;

 private:
  explicit P2PSettingsService(std::shared_ptr<db::Database> configDb);
  Future<void> load();
  Future<void> store(std::shared_ptr<P2PSettings> record);
  // Loads when nothing is loaded, then stores and makes current the copy of
  // the record with `changes`, then notifies; failures logged with `what`.
  Future<void> update(P2PSettings::Changes changes, std::string what);
  void makeCurrent(P2PSettings record);

  std::shared_ptr<db::Database> db_;
  std::optional<P2PSettings> settings_;
  Completer<void> loaded_;
  mutable bool warnedNoAddresses_ = false;
};

}  // namespace qm::app
