#pragma once

// The relay client's settings as the initialise message carries them
// (nested under "bellwakeConfig"): the servers, each a `BellwakeServerInfo`,
// and the timing of the client. Nested records: plain maps without "type"
// and "messageId", every key written always and required when read.
// Durations are written truncated to whole units (a retrieval interval of
// 90.4 seconds as 90400 milliseconds, a time-out of 30.9 seconds as 30) and
// read back as exact multiples of the unit.

#include <cstdint>
#include <string>
#include <vector>

#include "app/models/catalogue_key_rules.h"
#include "platform/log/duration.h"
#include "platform/value/value.h"

namespace qm::app::p2p_worker {

// One relay server: its libp2p peer id, its multiaddress and its priority
// (the relay client chooses among the servers by it).
struct BellwakeServerInfo {
  std::string peerId;
  std::string address;
  std::int64_t priority = 0;

  static auto keyTable() {
    namespace key = catalogue::key;
    return catalogue::keysOf(key::text("peerId", &BellwakeServerInfo::peerId),
                             key::text("address", &BellwakeServerInfo::address),
                             key::integer("priority", &BellwakeServerInfo::priority));
  }
  ValueMap toJson() const { return catalogue::recordToJson(*this); }
  // TypeError for a key missing or of another kind.
  static BellwakeServerInfo fromJson(const ValueMap& map) {
    return catalogue::recordFromJson<BellwakeServerInfo>(map);
  }
};

// The defaults are those the settings service uses unless the user changed
// them: no automatic reading, every 5 minutes when on, 30-second time-outs.
struct BellwakeConfig {
  std::vector<BellwakeServerInfo> servers;
  bool enableAutoRetrieval = false;
  // Written in whole milliseconds.
  Duration retrievalInterval = Duration::minutes(5);
  // Written in whole seconds.
  Duration connectionTimeout = Duration::seconds(30);
  Duration messageTimeout = Duration::seconds(30);

  static auto keyTable() {
    namespace key = catalogue::key;
    return catalogue::keysOf(key::records("servers", &BellwakeConfig::servers),
                             key::flag("enableAutoRetrieval", &BellwakeConfig::enableAutoRetrieval),
                             key::millis("retrievalInterval", &BellwakeConfig::retrievalInterval),
                             key::seconds("connectionTimeout", &BellwakeConfig::connectionTimeout),
                             key::seconds("messageTimeout", &BellwakeConfig::messageTimeout));
  }
  ValueMap toJson() const { return catalogue::recordToJson(*this); }
  // TypeError for a key missing or of another kind; a server that does not
  // read fails the whole record.
  static BellwakeConfig fromJson(const ValueMap& map) { return catalogue::recordFromJson<BellwakeConfig>(map); }
};

}  // namespace qm::app::p2p_worker
