#pragma once

// The life-cycle family of the peer-to-peer worker's catalogue: the
// initialise, start and stop commands, the worker's status reports, and the
// host settings the initialise message carries. Every map of this family
// carries exactly "type", "messageId" and the keys of its table, and every
// reader requires "messageId".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/catalogue_key_rules.h"
#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_isolate_message.h"
#include "platform/crypto/secret.h"
#include "platform/log/duration.h"

namespace qm::app::p2p_worker {

// Registers every type of the catalogue known to this build on the calling
// loop's registry. Calling it again changes nothing.
void registerP2PIsolateMessageTypes();

// Settings of the worker's libp2p host, nested under "config"; every key
// written always and required when read. The connection time-out is written
// in whole milliseconds (truncated).
struct P2PConfiguration {
  // Not passed to the host.
  std::int64_t maxConnections = 50;
  Duration connectionTimeout = Duration::seconds(30);
  bool enableDHT = true;
  bool enablePubSub = true;
  bool enableRelay = true;
  bool enableAutoNAT = true;
  bool enableHolePunching = true;

  static auto keyTable() {
    return keysOf(key::integer("maxConnections", &P2PConfiguration::maxConnections),
                  key::millis("connectionTimeout", &P2PConfiguration::connectionTimeout),
                  key::flag("enableDHT", &P2PConfiguration::enableDHT),
                  key::flag("enablePubSub", &P2PConfiguration::enablePubSub),
                  key::flag("enableRelay", &P2PConfiguration::enableRelay),
                  key::flag("enableAutoNAT", &P2PConfiguration::enableAutoNAT),
                  key::flag("enableHolePunching", &P2PConfiguration::enableHolePunching));
  }
  ValueMap toJson() const { return recordToJson(*this); }
  static P2PConfiguration fromJson(const ValueMap& map) { return recordFromJson<P2PConfiguration>(map); }
};

struct InitializeP2PKeys {
  // The active identity's public key, lower-case hexadecimal.
  std::string userId;
  // The 32-byte identity seed, written as base64; a secret: "<redacted>" in
  // the text form.
  crypto::SecretBytes identitySeed{};
  // Multiaddresses, DNS names already replaced by addresses.
  std::vector<std::string> bootstrapPeers{};
  std::vector<std::string> relayServers{};
  P2PConfiguration config{};
  // Written as null when there are no relay client settings.
  std::optional<BellwakeConfig> bellwakeConfig{};
  // The diagnostics settings as the settings service writes them; written
  // only when present, and read by nobody in the worker.
  std::optional<ValueMap> diagnosticsConfig{};
};
// Sent once per worker start; answered by a P2PStatusEvent "initialized" or
// "error".
class InitializeP2PMessage final : public CatalogueMessage<InitializeP2PMessage, InitializeP2PKeys> {
 public:
  static constexpr std::string_view kType = "InitializeP2P";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("userId", &Keys::userId), key::base64Secret("identitySeed", &Keys::identitySeed),
                  key::texts("bootstrapPeers", &Keys::bootstrapPeers), key::texts("relayServers", &Keys::relayServers),
                  key::record("config", &Keys::config), key::optRecord("bellwakeConfig", &Keys::bellwakeConfig),
                  key::optMapWhenSet("diagnosticsConfig", &Keys::diagnosticsConfig));
  }
};

// Answered by a P2PStatusEvent "started" or "error" with a fresh id.
class StartP2PMessage final : public CatalogueMessage<StartP2PMessage, NoKeys> {
 public:
  static constexpr std::string_view kType = "StartP2P";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(); }
};

// Answered by a P2PStatusEvent "stopped" or "error" with a fresh id.
class StopP2PMessage final : public CatalogueMessage<StopP2PMessage, NoKeys> {
 public:
  static constexpr std::string_view kType = "StopP2P";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(); }
};

// The status texts of P2PStatusEvent that the user-interface side acts on.
// The status itself is open text: the worker also reports
// "topic_subscribed" and "topic_published", read and written as they come.
namespace p2p_status {
inline constexpr std::string_view kBridgeReady = "bridge_ready";
inline constexpr std::string_view kInitialized = "initialized";
inline constexpr std::string_view kStarted = "started";
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kStats = "stats";
// The host's AutoNAT verdict, data {"reachability": "public" | "private" |
// "unknown"}: after the first round of probes and at each change.
inline constexpr std::string_view kReachability = "reachability";
// How many peers the host is connected to, data {"peers": count}: at each
// change.
inline constexpr std::string_view kPeers = "peers";
inline constexpr std::string_view kInfo = "info";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kIsolateExited = "isolate_exited";
inline constexpr std::string_view kIsolateError = "isolate_error";
}  // namespace p2p_status

struct P2PStatusKeys {
  std::string status;
  // Written as null when none.
  std::optional<std::string> message{};
  std::optional<ValueMap> data{};
};
// The worker's state; always built with a fresh id, so that the
// user-interface side matches it by status, never by id.
class P2PStatusEvent final : public CatalogueMessage<P2PStatusEvent, P2PStatusKeys> {
 public:
  static constexpr std::string_view kType = "P2PStatus";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("status", &Keys::status), key::optText("message", &Keys::message),
                  key::optMap("data", &Keys::data));
  }
};

}  // namespace qm::app::p2p_worker
