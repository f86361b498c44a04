/*
 * Holds the network settings logic and the database mapping of NodeConfig. settingsFor and
 * copyWith both reduce a network name to its key with keyFor and work on the entry stored under
 * that key; copyWith starts from what settingsFor returns, so changing the test network is also
 * the moment the older single-network values become a real entry. entityType writes a record to a
 * row and reads it back, using the property names declared in schema, with the entries passing
 * through JSON text.
 */
#include "app/models/node_config.h"

#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::app {

// Applying it to its own result changes nothing ("main" gives "main", "test" gives "test"), and
// copyWith relies on that when it hands a key to settingsFor, which calls keyFor again.
std::string NetworkSettings::keyFor(std::string_view network) {
  if (bsv::NetworkName::isMainnet(network)) return "main";
  if (bsv::NetworkName::isRegtest(network)) return "regtest";
  return "test";
}

std::vector<std::string> NodeConfig::defaultMainnetNodes() {
  return {"seed.bitcoinsv.io:8333", "seed.cascharia.com:8333", "seed.satoshisvision.network:8333"};
}

std::vector<std::string> NodeConfig::defaultTestnetNodes() {
  return {"testnet-seed.bitcoinsv.io:18333", "testnet-seed.cascharia.com:18333",
          "testnet-seed.bitcoincloud.net:18333"};
}

std::vector<std::string> NodeConfig::defaultRegtestNodes() { return {"192.168.1.10:18333"}; }

// Runs as the default member initialiser of updatedAt, so even a short-lived default record reads
// the loop's clock.
DateTime NodeConfig::constructionTime() { return loopNow().toLocal(); }

NetworkSettings NodeConfig::settingsFor(std::string_view network) const {
  std::string key = NetworkSettings::keyFor(network);
  for (const auto& entry : networkSettings) {
    if (entry.network == key) return entry;
  }
  NetworkSettings fresh;
  fresh.network = key;
  fresh.startHeight = 0;
  // Only the test network inherits the older values; giving them to main or regtest would point
  // those at the test network's services and start height.
  if (key == "test") {
    fresh.arcBaseUrl = arcBaseUrl;
    fresh.cdnBaseUrl = cdnBaseUrl;
    fresh.startHeight = startHeight;
  }
  return fresh;
}

NodeConfig NodeConfig::copyWith(const Changes& changes) const {
  std::string key = NetworkSettings::keyFor(changes.networkType);
  NetworkSettings current = settingsFor(key);
  NetworkSettings entry;
  entry.network = key;
  // An empty changes.arcBaseUrl means keep the current one, so removal needs its own flag, and the
  // flag is looked at first: with both set, the URL is cleared.
  if (changes.clearArcBaseUrl) {
    entry.arcBaseUrl = std::nullopt;
  } else if (changes.arcBaseUrl) {
    entry.arcBaseUrl = changes.arcBaseUrl;
  } else {
    entry.arcBaseUrl = current.arcBaseUrl;
  }
  entry.startHeight = changes.startHeight;
  entry.cdnBaseUrl = current.cdnBaseUrl;

  // Copying the whole record first carries over id and the single-network fields, which are not
  // assigned below.
  NodeConfig copy = *this;
  copy.networkType = changes.networkType;
  copy.mainnetNodes = changes.mainnetNodes;
  copy.testnetNodes = changes.testnetNodes;
  copy.regtestNodes = changes.regtestNodes;
  copy.enableP2P = changes.enableP2P;
  copy.networkSettings.clear();
  // Drops every entry with this key, not just the first, so the record ends with exactly one:
  // changing main in [main, regtest, main] leaves [regtest, main].
  for (const auto& other : networkSettings) {
    if (other.network != key) copy.networkSettings.push_back(other);
  }
  copy.networkSettings.push_back(std::move(entry));
  copy.updatedAt = constructionTime();
  return copy;
}

namespace {

std::string nodeConfigEntryText(const NetworkSettings& s) {
  // A missing URL is written as JSON null, which nodeConfigEntryOf does not accept as text and so
  // reads back as none.
  return jsonEncode(Value::map({
      {"network", s.network},
      {"arcBaseUrl", s.arcBaseUrl ? Value(*s.arcBaseUrl) : Value()},
      {"cdnBaseUrl", s.cdnBaseUrl ? Value(*s.cdnBaseUrl) : Value()},
      {"startHeight", s.startHeight},
  }));
}

// An entry as stored; what does not read takes the default's value.
NetworkSettings nodeConfigEntryOf(const std::string& text) {
  NetworkSettings s;
  Value v;
  try {
    v = jsonDecode(text);
  } catch (const FormatError&) {
    return s;
  }
  if (!v.isMap()) return s;
  // Keys are read independently, so one of a wrong type does not spoil the rest:
  // {"network":"main","startHeight":"5"} gives main with height 0.
  if (const Value* n = v.get("network"); n != nullptr && n->isText()) s.network = n->asText();
  if (const Value* a = v.get("arcBaseUrl"); a != nullptr && a->isText()) s.arcBaseUrl = a->asText();
  if (const Value* c = v.get("cdnBaseUrl"); c != nullptr && c->isText()) s.cdnBaseUrl = c->asText();
  if (const Value* h = v.get("startHeight"); h != nullptr && h->isInt()) s.startHeight = h->asInt();
  return s;
}

std::optional<std::string> nodeConfigOptionalText(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asText();
}

std::vector<std::string> nodeConfigTextList(const db::Row& r, std::string_view name) {
  const db::DbValue& v = r.get(name);
  if (!v.isNull()) return v.asTextList();
  // The stored row lacks the list, so the default declared in the schema applies; networkSettings
  // declares none and comes out empty.
  db::DbValue d = r.schema().property(static_cast<std::int64_t>(r.schema().requireProperty(name))).readDefault();
  return d.isNull() ? std::vector<std::string>{} : d.asTextList();
}

db::DbValue nodeConfigOptional(const std::optional<std::string>& text) {
  return text ? db::DbValue(*text) : db::DbValue();
}

}  // namespace

const db::CollectionSchema& NodeConfig::schema() {
  using namespace db::prop;
  // The names here must match those used by entityType, and the defaults those of the member
  // initialisers in NodeConfig, or a row that lacks a property would read differently from a new
  // record.
  static const db::CollectionSchema s(
      "NodeConfig", {
                        text("arcBaseUrl", true),
                        text("cdnBaseUrl", true),
                        withDefault(flag("enableP2P"), true),
                        withDefault(textList("mainnetNodes"), defaultMainnetNodes()),
                        textList("networkSettings"),
                        withDefault(text("networkType"), "main"),
                        withDefault(textList("regtestNodes"), defaultRegtestNodes()),
                        withDefault(integer("startHeight"), std::int64_t{0}),
                        withDefault(textList("testnetNodes"), defaultTestnetNodes()),
                        dateTime("updatedAt"),
                    });
  return s;
}

const db::EntityType<NodeConfig>& NodeConfig::entityType() {
  static const db::EntityType<NodeConfig> type{
      schema,
      [](const NodeConfig& c, db::Row& r) {
        std::vector<std::string> entries;
        entries.reserve(c.networkSettings.size());
        for (const auto& s : c.networkSettings) entries.push_back(nodeConfigEntryText(s));
        r.set("arcBaseUrl", nodeConfigOptional(c.arcBaseUrl))
            .set("cdnBaseUrl", nodeConfigOptional(c.cdnBaseUrl))
            .set("enableP2P", c.enableP2P)
            .set("mainnetNodes", c.mainnetNodes)
            .set("networkSettings", std::move(entries))
            .set("networkType", c.networkType)
            .set("regtestNodes", c.regtestNodes)
            .set("startHeight", c.startHeight)
            .set("testnetNodes", c.testnetNodes)
            .set("updatedAt", c.updatedAt);
      },
      [](const db::Row& r) {
        NodeConfig c;
        // The id is the row's own key and not a declared property, so it is taken from the row
        // itself.
        c.id = r.id();
        c.arcBaseUrl = nodeConfigOptionalText(r, "arcBaseUrl");
        c.cdnBaseUrl = nodeConfigOptionalText(r, "cdnBaseUrl");
        c.enableP2P = r.flag("enableP2P");
        c.mainnetNodes = nodeConfigTextList(r, "mainnetNodes");
        c.networkSettings.clear();
        for (const auto& text : nodeConfigTextList(r, "networkSettings")) {
          c.networkSettings.push_back(nodeConfigEntryOf(text));
        }
        c.networkType = r.text("networkType");
        c.regtestNodes = nodeConfigTextList(r, "regtestNodes");
        c.startHeight = r.integer("startHeight");
        c.testnetNodes = nodeConfigTextList(r, "testnetNodes");
        c.updatedAt = r.dateTime("updatedAt").toLocal();
        return c;
      },
      [](const NodeConfig& c) { return c.id; },
      [](NodeConfig& c, std::int64_t id) { c.id = id; },
  };
  return type;
}

db::Collection<NodeConfig> nodeConfigs(db::Database& database) { return database.collection(NodeConfig::entityType()); }

}  // namespace qm::app
