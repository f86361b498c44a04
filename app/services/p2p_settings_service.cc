#include "app/services/p2p_settings_service.h"

#include <exception>
#include <utility>

#include "app/models/db_service.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app {

namespace {

Logger& log() { return Logger::get(P2PSettingsService::kLoggerName); }

std::string joinedByLineFeed(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += '\n';
    out += list[i];
  }
  return out;
}

// Entries of the former numeric form of the default relay server rewritten
// to its host name; every other entry as it was, in order.
std::vector<std::string> movedEntries(const std::vector<std::string>& list, const DefaultRelayServer& relay) {
  const std::string former = "/ip4/" + relay.formerIpv4 + "/";
  const std::string named = "/dns4/" + relay.hostName + "/";
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const std::string& entry : list) {
    out.push_back(entry.starts_with(former) ? named + entry.substr(former.size()) : entry);
  }
  return out;
}

// The record with the three address lists moved, or none when no list
// changed (each compared as its entries joined by a line feed).
std::optional<P2PSettings> movedToRelayHostName(const P2PSettings& record) {
  const DefaultRelayServer& relay = DefaultRelayServer::current();
  if (relay.formerIpv4.empty()) return std::nullopt;
  std::vector<std::string> bootstrap = movedEntries(record.bootstrapPeers, relay);
  std::vector<std::string> relays = movedEntries(record.relayServers, relay);
  std::vector<std::string> servers = movedEntries(record.bellwakeServerAddresses, relay);
  if (joinedByLineFeed(bootstrap) == joinedByLineFeed(record.bootstrapPeers) &&
      joinedByLineFeed(relays) == joinedByLineFeed(record.relayServers) &&
      joinedByLineFeed(servers) == joinedByLineFeed(record.bellwakeServerAddresses)) {
    return std::nullopt;
  }
  // The lists are put into the record as they are: the time of the last
  // change stays the user's.
  P2PSettings moved = record;
  moved.bootstrapPeers = std::move(bootstrap);
  moved.relayServers = std::move(relays);
  moved.bellwakeServerAddresses = std::move(servers);
  return moved;
}

}  // namespace

std::shared_ptr<P2PSettingsService> P2PSettingsService::create(const DbService& databases) {
  return create(databases.configDb());
}

std::shared_ptr<P2PSettingsService> P2PSettingsService::create(std::shared_ptr<db::Database> configDb) {
  if (configDb == nullptr) throw ArgumentError("The configuration database is required");
  std::shared_ptr<P2PSettingsService> service(new P2PSettingsService(std::move(configDb)));
  Future<void> loading = service->load();
  loading.onComplete([service](const Future<void>&) {});
  return service;
}

P2PSettingsService::P2PSettingsService(std::shared_ptr<db::Database> configDb) : db_(std::move(configDb)) {}

void P2PSettingsService::makeCurrent(P2PSettings record) {
  settings_ = std::move(record);
  warnedNoAddresses_ = false;
}

Future<void> P2PSettingsService::load() {
  auto self = shared_from_this();
  notifyListeners();
  std::exception_ptr failure;
  try {
    std::optional<P2PSettings> found = p2PSettings(*db_).findFirst(p2PSettings(*db_).query());
    if (!found) {
      // Current only once stored: a record that never reached the database
      // would otherwise be changed later under an id nobody holds.
      auto fresh = std::make_shared<P2PSettings>();
      co_await store(fresh);
      makeCurrent(*fresh);
    } else if (std::optional<P2PSettings> moved = movedToRelayHostName(*found)) {
      auto record = std::make_shared<P2PSettings>(std::move(*moved));
      co_await store(record);
      makeCurrent(*record);
      log().info("P2PSettingsService: moved the server addresses to " + DefaultRelayServer::current().hostName);
    } else {
      makeCurrent(std::move(*found));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log().warning("P2PSettingsService: Error loading settings: " + errorText(failure));
  notifyListeners();
  if (!loaded_.isCompleted()) loaded_.complete();
}

Future<void> P2PSettingsService::store(std::shared_ptr<P2PSettings> record) {
  auto db = db_;
  auto write = [db, record]() -> Future<void> {
    p2PSettings(*db).put(*record);
    co_return;
  };
  co_await db->writeTxn(std::move(write));
}

Future<void> P2PSettingsService::update(P2PSettings::Changes changes, std::string what) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    if (!settings_) co_await load();
    if (!settings_) throw StateError("No peer-to-peer settings are stored");
    auto updated = std::make_shared<P2PSettings>(settings_->copyWith(std::move(changes)));
    co_await store(updated);
    makeCurrent(*updated);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log().severe("P2PSettingsService: Error updating " + what + ": " + errorText(failure));
    std::rethrow_exception(failure);
  }
  notifyListeners();
}

Future<void> P2PSettingsService::updateConnectionSettings(ConnectionSettings c) {
  P2PSettings::Changes changes;
  changes.connectionTimeoutSeconds = c.connectionTimeoutSeconds;
  changes.dhtMode = std::move(c.dhtMode);
  changes.enableAutoNAT = c.enableAutoNAT;
  changes.enableDHT = c.enableDHT;
  changes.enableHolePunching = c.enableHolePunching;
  changes.enablePubSub = c.enablePubSub;
  changes.enableRelay = c.enableRelay;
  changes.listenPort = c.listenPort;
  changes.maxConnections = c.maxConnections;
  return update(std::move(changes), "connection settings");
}

Future<void> P2PSettingsService::updateBootstrapPeers(std::vector<std::string> peers) {
  P2PSettings::Changes changes;
  changes.bootstrapPeers = std::move(peers);
  return update(std::move(changes), "bootstrap peers");
}

Future<void> P2PSettingsService::updateRelayServers(std::vector<std::string> servers) {
  P2PSettings::Changes changes;
  changes.relayServers = std::move(servers);
  return update(std::move(changes), "relay servers");
}

Future<void> P2PSettingsService::updateBellwakeSettings(BellwakeSettings b) {
  P2PSettings::Changes changes;
  changes.bellwakeAutoRetrieval = b.autoRetrieval;
  changes.bellwakeRetrievalIntervalMinutes = b.retrievalIntervalMinutes;
  changes.bellwakeServerAddresses = std::move(b.serverAddresses);
  changes.bellwakeServerPeerIds = std::move(b.serverPeerIds);
  changes.bellwakeServerPriorities = std::move(b.serverPriorities);
  return update(std::move(changes), "bellwake settings");
}

Future<void> P2PSettingsService::resetToDefaults() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    auto fresh = std::make_shared<P2PSettings>();
    if (settings_) fresh->id = settings_->id;
    co_await store(fresh);
    makeCurrent(*fresh);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log().severe("P2PSettingsService: Error resetting to defaults: " + errorText(failure));
    std::rethrow_exception(failure);
  }
  notifyListeners();
}

p2p_worker::P2PConfiguration P2PSettingsService::buildP2PConfiguration() const {
  p2p_worker::P2PConfiguration config;
  if (!settings_) return config;
  config.maxConnections = settings_->maxConnections;
  config.connectionTimeout = Duration::seconds(settings_->connectionTimeoutSeconds);
  config.enableDHT = settings_->enableDHT;
  config.enablePubSub = settings_->enablePubSub;
  config.enableRelay = settings_->enableRelay;
  config.enableAutoNAT = settings_->enableAutoNAT;
  config.enableHolePunching = settings_->enableHolePunching;
  return config;
}

p2p_worker::BellwakeConfig P2PSettingsService::buildBellwakeConfig() const {
  const DefaultRelayServer& relay = DefaultRelayServer::current();
  const std::vector<std::string> peerIds = settings_ ? settings_->bellwakeServerPeerIds : relay.serverPeerIds();
  const std::vector<std::string> addresses = settings_ ? settings_->bellwakeServerAddresses : relay.serverAddresses();
  const std::vector<std::int64_t> priorities =
      settings_ ? settings_->bellwakeServerPriorities : relay.serverPriorities();

  p2p_worker::BellwakeConfig config;
  if (addresses.empty()) {
    // No address to dial them at: the servers are left out rather than
    // handed to the worker with an address that cannot be read.
    if (!peerIds.empty() && !warnedNoAddresses_) {
      warnedNoAddresses_ = true;
      log().warning("P2PSettingsService: no relay server address is stored; leaving out " +
                    std::to_string(peerIds.size()) + " relay server(s)");
    }
  } else {
    for (std::size_t i = 0; i < peerIds.size(); ++i) {
      p2p_worker::BellwakeServerInfo server;
      server.peerId = peerIds[i];
      server.address = i < addresses.size() ? addresses[i] : addresses.back();
      server.priority = i < priorities.size() ? priorities[i] : 100;
      config.servers.push_back(std::move(server));
    }
  }
  if (settings_) {
    config.enableAutoRetrieval = settings_->bellwakeAutoRetrieval;
    config.retrievalInterval = Duration::minutes(settings_->bellwakeRetrievalIntervalMinutes);
    config.connectionTimeout = Duration::seconds(settings_->bellwakeConnectionTimeoutSeconds);
    config.messageTimeout = Duration::seconds(settings_->bellwakeMessageTimeoutSeconds);
  }
  return config;
}

}  // namespace qm::app
