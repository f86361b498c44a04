#pragma once

// `NodeConfig`: the configuration database's single row of how the wallet
// reaches the Bitcoin network (collection "NodeConfig", accessor
// `nodeConfigs`): the network the application runs on, the peer addresses of
// each network, whether direct peer connections are allowed, and per network
// (`NetworkSettings`, embedded) the transaction processor's and header
// download service's base URLs and the height the header chain starts at.
//
// The node configuration service reads the first row and stores a new
// `NodeConfig()` when there is none; later writes keep its id.
//
// Stored properties (alphabetical): arcBaseUrl (optional), cdnBaseUrl
// (optional), enableP2P, mainnetNodes, networkSettings, networkType,
// regtestNodes, startHeight, testnetNodes, updatedAt. No index. The three
// single-network fields (arcBaseUrl, cdnBaseUrl, startHeight) come from a
// version that kept one (test) network; only copyWith carries them over and
// settingsFor migrates them.
//
// A property that a stored row lacks (written before it existed) reads as the
// constructor's default: the switch as true, the start height as 0, the node
// lists as the seed lists, the network as "main". Each embedded entry is kept
// as compact JSON text inside the row; an entry that does not read, or a key
// it lacks, reads as the default of `NetworkSettings()`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"

namespace qm::db {
class Database;
}

namespace qm::app {

struct NetworkSettings {
  // "main", "test" or "regtest" (see keyFor).
  std::string network = "test";
  std::optional<std::string> arcBaseUrl = {};
  // None: the node configuration service gives its built-in default.
  std::optional<std::string> cdnBaseUrl = {};
  // 0 is the genesis block.
  std::int64_t startHeight = 0;

  // The network key of a network name: "main" for a main-network name
  // ("main", "mainnet", "livenet", trimmed, any case), "regtest" for
  // "regtest" (trimmed, any case), "test" for every other name, the empty
  // text included.
  static std::string keyFor(std::string_view network);

  bool operator==(const NetworkSettings&) const = default;
};

struct NodeConfig {
  std::int64_t id = db::kAutoIncrement;
  // The network chosen in the node settings; readers resolve any other value
  // than the networks the build offers as "main".
  std::string networkType = "main";
  std::vector<std::string> mainnetNodes = defaultMainnetNodes();
  std::vector<std::string> testnetNodes = defaultTestnetNodes();
  std::vector<std::string> regtestNodes = defaultRegtestNodes();
  std::vector<NetworkSettings> networkSettings = {};
  bool enableP2P = true;
  std::optional<std::string> arcBaseUrl = {};
  std::optional<std::string> cdnBaseUrl = {};
  std::int64_t startHeight = 0;
  // The construction time on the loop's clock, local.
  DateTime updatedAt = constructionTime();

  // Three main-network seed hosts with port 8333, three test-network seed
  // hosts with port 18333, one local-network address with port 18333.
  static std::vector<std::string> defaultMainnetNodes();
  static std::vector<std::string> defaultTestnetNodes();
  static std::vector<std::string> defaultRegtestNodes();

  // The first entry whose network equals keyFor(network), as it stands.
  // Without one, a new entry (not added to the record) of that key, start
  // height 0 and no URLs; for the key "test" it takes the single-network
  // fields arcBaseUrl, cdnBaseUrl and startHeight. Never fails.
  NetworkSettings settingsFor(std::string_view network) const;

  // What the node settings screen saves: every argument is given.
  struct Changes {
    std::string networkType = {};
    std::vector<std::string> mainnetNodes = {};
    std::vector<std::string> testnetNodes = {};
    std::vector<std::string> regtestNodes = {};
    bool enableP2P = true;
    std::int64_t startHeight = 0;
    std::optional<std::string> arcBaseUrl = {};
    // Set when the screen's transaction-processor field is empty.
    bool clearArcBaseUrl = false;
  };
  // A new record (this one unchanged): same id; networkType, the node lists
  // and enableP2P as given; the entry of keyFor(networkType) rebuilt and
  // moved last (arcBaseUrl cleared by the flag, else the given one, else the
  // current one; startHeight as given; cdnBaseUrl always the current one),
  // the other entries kept in order; the single-network fields kept;
  // updatedAt the loop's time now.
  NodeConfig copyWith(const Changes& changes) const;

  static const db::CollectionSchema& schema();
  static const db::EntityType<NodeConfig>& entityType();

  bool operator==(const NodeConfig&) const = default;

 private:
  static DateTime constructionTime();
};

// The NodeConfig collection of an open configuration database;
// MissingCollectionError when it was not opened with it.
db::Collection<NodeConfig> nodeConfigs(db::Database& database);

}  // namespace qm::app
