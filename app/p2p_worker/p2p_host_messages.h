#pragma once

// Three families of the peer-to-peer worker's catalogue:
// - host: commands to the worker's host, DHT, publish-subscribe and ping
//   machinery, and the events they produce;
// - channel: payment-channel messages sent to a peer and received from one;
// - presence and connections: following and querying a contact's presence
//   through the relay, and listing the live connections to a peer.
// Host and channel maps carry no "timestamp" and are not read without a
// text "messageId"; presence and connection maps write "timestamp" and are
// read with a fresh id where "messageId" is missing or null. A field is
// written under its key even when null unless its rule says "when set".
// Nested objects (payloads, data, statistics, providers, connections) are
// held as the maps they came as.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/catalogue_key_rules.h"
#include "app/p2p_worker/p2p_isolate_message.h"
#include "platform/log/datetime.h"

namespace qm::app::p2p_worker {

// ---- host ----

struct SendMessageKeys {
  std::string recipientPeerId;
  std::string topic;
  ValueMap payload{};
};
// Answered by a P2PStatusEvent "info" "Direct messaging not yet implemented".
class SendMessageCommand final : public CatalogueMessage<SendMessageCommand, SendMessageKeys> {
 public:
  static constexpr std::string_view kType = "SendMessage";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("recipientPeerId", &Keys::recipientPeerId), key::text("topic", &Keys::topic),
                  key::map("payload", &Keys::payload));
  }
};

struct TopicKeys {
  std::string topic;
};
// Joins a publish-subscribe topic; answered by status "topic_subscribed".
class SubscribeTopicCommand final : public CatalogueMessage<SubscribeTopicCommand, TopicKeys> {
 public:
  static constexpr std::string_view kType = "SubscribeTopic";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("topic", &Keys::topic)); }
};

struct PublishToTopicKeys {
  std::string topic;
  // Published as the UTF-8 bytes of its JSON text.
  ValueMap data{};
};
// Answered by status "topic_published".
class PublishToTopicCommand final : public CatalogueMessage<PublishToTopicCommand, PublishToTopicKeys> {
 public:
  static constexpr std::string_view kType = "PublishToTopic";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("topic", &Keys::topic), key::map("data", &Keys::data)); }
};

struct PeerIdKeys {
  std::string peerId;
};
// A DHT peer lookup, answered by PeerDiscoveredEvent.
class FindPeerCommand final : public CatalogueMessage<FindPeerCommand, PeerIdKeys> {
 public:
  static constexpr std::string_view kType = "FindPeer";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("peerId", &Keys::peerId)); }
};

// Answered by a P2PStatusEvent "stats" with the coordinator's statistics.
class GetStatsCommand final : public CatalogueMessage<GetStatsCommand, NoKeys> {
 public:
  static constexpr std::string_view kType = "GetStats";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(); }
};

// Answered by PingPeerResultEvent with this command's messageId.
class PingPeerCommand final : public CatalogueMessage<PingPeerCommand, PeerIdKeys> {
 public:
  static constexpr std::string_view kType = "PingPeer";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("peerId", &Keys::peerId)); }
};

struct PeerTagKeys {
  std::string peerId;
  std::string tag;
};
// Protects the peer's connections under the tag; no answer.
class ProtectPeerCommand final : public CatalogueMessage<ProtectPeerCommand, PeerTagKeys> {
 public:
  static constexpr std::string_view kType = "ProtectPeer";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("peerId", &Keys::peerId), key::text("tag", &Keys::tag)); }
};
// Removes that protection; no answer.
class UnprotectPeerCommand final : public CatalogueMessage<UnprotectPeerCommand, PeerTagKeys> {
 public:
  static constexpr std::string_view kType = "UnprotectPeer";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("peerId", &Keys::peerId), key::text("tag", &Keys::tag)); }
};

struct AddPeerAddressesKeys {
  std::string peerId;
  // Multiaddress texts. Read as a list whose items are checked where they
  // are used: an item that is not text fails only its own address.
  ValueList addresses{};
  // Always written; 3600 when absent on reading.
  std::int64_t ttlSeconds = 3600;
};
// Adds each address to the host's peer store for ttlSeconds; no answer.
class AddPeerAddressesCommand final : public CatalogueMessage<AddPeerAddressesCommand, AddPeerAddressesKeys> {
 public:
  static constexpr std::string_view kType = "AddPeerAddresses";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("peerId", &Keys::peerId), key::values("addresses", &Keys::addresses),
                  key::intOr("ttlSeconds", &Keys::ttlSeconds, 3600));
  }
};

struct MessageReceivedKeys {
  std::string senderPeerId;
  std::string topic;
  ValueMap payload{};
  // ISO 8601 in the map.
  DateTime receivedAt{};
};
class MessageReceivedEvent final : public CatalogueMessage<MessageReceivedEvent, MessageReceivedKeys> {
 public:
  static constexpr std::string_view kType = "MessageReceived";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("senderPeerId", &Keys::senderPeerId), key::text("topic", &Keys::topic),
                  key::map("payload", &Keys::payload), key::dateTime("receivedAt", &Keys::receivedAt));
  }
};

struct TopicMessageKeys {
  std::string topic;
  // The publish-subscribe message's origin peer.
  std::string senderPeerId;
  // {"raw": the message bytes decoded as UTF-8 text}.
  ValueMap data{};
  // The worker's clock; ISO 8601 in the map.
  DateTime receivedAt{};
};
// One message on a subscribed topic.
class TopicMessageEvent final : public CatalogueMessage<TopicMessageEvent, TopicMessageKeys> {
 public:
  static constexpr std::string_view kType = "TopicMessage";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("topic", &Keys::topic), key::text("senderPeerId", &Keys::senderPeerId),
                  key::map("data", &Keys::data), key::dateTime("receivedAt", &Keys::receivedAt));
  }
};

struct PeerDiscoveredKeys {
  std::string peerId;
  // Empty when the DHT is not running.
  std::vector<std::string> addresses{};
};
// The answer to FindPeerCommand, with a fresh id.
class PeerDiscoveredEvent final : public CatalogueMessage<PeerDiscoveredEvent, PeerDiscoveredKeys> {
 public:
  static constexpr std::string_view kType = "PeerDiscovered";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("peerId", &Keys::peerId), key::texts("addresses", &Keys::addresses));
  }
};

struct StatsResponseKeys {
  ValueMap stats{};
};
class StatsResponseEvent final : public CatalogueMessage<StatsResponseEvent, StatsResponseKeys> {
 public:
  static constexpr std::string_view kType = "StatsResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::map("stats", &Keys::stats)); }
};

struct PingPeerResultKeys {
  std::string peerId;
  bool success = false;
  // Milliseconds from sending the ping to the first pong; none on failure.
  std::optional<std::int64_t> latencyMs{};
  std::optional<std::string> error{};
  // The peer's addresses from the DHT lookup before the ping; none when the
  // lookup gave none.
  std::optional<std::vector<std::string>> addresses{};
};
// The answer to PingPeerCommand, with the command's messageId.
class PingPeerResultEvent final : public CatalogueMessage<PingPeerResultEvent, PingPeerResultKeys> {
 public:
  static constexpr std::string_view kType = "PingPeerResult";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("peerId", &Keys::peerId), key::flag("success", &Keys::success),
                  key::optInt("latencyMs", &Keys::latencyMs), key::optText("error", &Keys::error),
                  key::optTexts("addresses", &Keys::addresses));
  }
};

struct SendStreamPingKeys {
  std::string targetPeerId;
  // "stream-ping-" and the sender's milliseconds since the epoch; the pong
  // repeats it.
  std::string pingId;
};
// A ping over the worker's own ping protocol; answered by
// StreamPongReceivedEvent.
class SendStreamPingCommand final : public CatalogueMessage<SendStreamPingCommand, SendStreamPingKeys> {
 public:
  static constexpr std::string_view kType = "SendStreamPingCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("targetPeerId", &Keys::targetPeerId), key::text("pingId", &Keys::pingId));
  }
};

struct StreamPongReceivedKeys {
  // The only link between ping and pong (the pong has a fresh id).
  std::string pingId;
  std::string fromPeerId;
  // 0 on failure.
  std::int64_t roundTripMs = 0;
  bool success = false;
  std::optional<std::string> error{};
};
class StreamPongReceivedEvent final : public CatalogueMessage<StreamPongReceivedEvent, StreamPongReceivedKeys> {
 public:
  static constexpr std::string_view kType = "StreamPongReceivedEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("pingId", &Keys::pingId), key::text("fromPeerId", &Keys::fromPeerId),
                  key::integer("roundTripMs", &Keys::roundTripMs), key::flag("success", &Keys::success),
                  key::optText("error", &Keys::error));
  }
};

struct DHTFindProvidersKeys {
  // The worker turns it into a content id.
  std::string serviceName;
  // Always written; 5 when absent on reading.
  std::int64_t limit = 5;
};
// A DHT provider search, answered by DHTProvidersFoundEvent with this
// command's messageId.
class DHTFindProvidersCommand final : public CatalogueMessage<DHTFindProvidersCommand, DHTFindProvidersKeys> {
 public:
  static constexpr std::string_view kType = "DHTFindProviders";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("serviceName", &Keys::serviceName), key::intOr("limit", &Keys::limit, 5));
  }
};

struct DHTProvidersFoundKeys {
  std::string serviceName;
  // One {"peerId", "addresses"} map per provider; empty when the DHT is not
  // running.
  std::vector<ValueMap> providers{};
};
class DHTProvidersFoundEvent final : public CatalogueMessage<DHTProvidersFoundEvent, DHTProvidersFoundKeys> {
 public:
  static constexpr std::string_view kType = "DHTProvidersFound";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("serviceName", &Keys::serviceName), key::maps("providers", &Keys::providers));
  }
};

// ---- channel ----

struct ChannelSendKeys {
  std::string targetPeerId;
  // Placed as "type" into the payload sent.
  std::string messageType;
  ValueMap payload{};
  // Written only when set.
  std::optional<std::string> channelId{};
};
// A payment-channel message to a peer; a failure gives
// ChannelProtocolErrorEvent.
class ChannelSendCommand final : public CatalogueMessage<ChannelSendCommand, ChannelSendKeys> {
 public:
  static constexpr std::string_view kType = "ChannelSendCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("targetPeerId", &Keys::targetPeerId), key::text("messageType", &Keys::messageType),
                  key::map("payload", &Keys::payload), key::optTextWhenSet("channelId", &Keys::channelId));
  }
};

struct ChannelP2PMessageReceivedKeys {
  std::string senderPeerId;
  // The received message's "type".
  std::string messageType;
  // The received message without its "type".
  ValueMap payload{};
};
class ChannelP2PMessageReceivedEvent final
    : public CatalogueMessage<ChannelP2PMessageReceivedEvent, ChannelP2PMessageReceivedKeys> {
 public:
  static constexpr std::string_view kType = "ChannelP2PMessageReceived";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("senderPeerId", &Keys::senderPeerId), key::text("messageType", &Keys::messageType),
                  key::map("payload", &Keys::payload));
  }
};

struct ChannelProtocolErrorKeys {
  // Both written only when set.
  std::optional<std::string> channelId{};
  std::optional<std::string> requestId{};
  // "send_failed" for every failure the worker reports.
  std::string errorCode;
  std::string message;
};
class ChannelProtocolErrorEvent final : public CatalogueMessage<ChannelProtocolErrorEvent, ChannelProtocolErrorKeys> {
 public:
  static constexpr std::string_view kType = "ChannelProtocolError";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::optTextWhenSet("channelId", &Keys::channelId),
                  key::optTextWhenSet("requestId", &Keys::requestId), key::text("errorCode", &Keys::errorCode),
                  key::text("message", &Keys::message));
  }
};

// ---- presence and connections ----

struct PresenceTrackKeys {
  std::string contactPeerId;
  // The relay server whose presence topic carries the contact's presence.
  std::string serverPeerId;
};
class PresenceTrackCommand final
    : public CatalogueMessage<PresenceTrackCommand, PresenceTrackKeys, P2PTimestampedMessage> {
 public:
  static constexpr std::string_view kType = "PresenceTrack";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("contactPeerId", &Keys::contactPeerId), key::text("serverPeerId", &Keys::serverPeerId));
  }
};

struct ContactKeys {
  std::string contactPeerId;
};
class PresenceUntrackCommand final
    : public CatalogueMessage<PresenceUntrackCommand, ContactKeys, P2PTimestampedMessage> {
 public:
  static constexpr std::string_view kType = "PresenceUntrack";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("contactPeerId", &Keys::contactPeerId)); }
};

// Answered by PresenceQueryResponseEvent with this command's messageId.
class PresenceQueryCommand final : public CatalogueMessage<PresenceQueryCommand, ContactKeys, P2PTimestampedMessage> {
 public:
  static constexpr std::string_view kType = "PresenceQuery";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("contactPeerId", &Keys::contactPeerId)); }
};

struct PresenceStateKeys {
  std::string contactPeerId;
  // "online", "probablyOnline", "offline" or "unknown".
  std::string state;
  // Whole seconds the state holds, when the relay reported it; written only
  // when set.
  std::optional<std::int64_t> ttlSeconds{};
};
// "unknown" when the relay client is not running or knows nothing of the
// contact.
class PresenceQueryResponseEvent final
    : public CatalogueMessage<PresenceQueryResponseEvent, PresenceStateKeys, P2PTimestampedMessage> {
 public:
  static constexpr std::string_view kType = "PresenceQueryResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("contactPeerId", &Keys::contactPeerId), key::text("state", &Keys::state),
                  key::optIntWhenSet("ttlSeconds", &Keys::ttlSeconds));
  }
};
// Every presence change the relay client reports.
class PresenceChangeEvent final
    : public CatalogueMessage<PresenceChangeEvent, PresenceStateKeys, P2PTimestampedMessage> {
 public:
  static constexpr std::string_view kType = "PresenceChange";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("contactPeerId", &Keys::contactPeerId), key::text("state", &Keys::state),
                  key::optIntWhenSet("ttlSeconds", &Keys::ttlSeconds));
  }
};

// Answered by PeerConnectionsResponseEvent with this command's messageId.
class PeerConnectionsQueryCommand final
    : public CatalogueMessage<PeerConnectionsQueryCommand, PeerIdKeys, P2PTimestampedMessage> {
 public:
  static constexpr std::string_view kType = "PeerConnectionsQuery";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("peerId", &Keys::peerId)); }
};

struct PeerConnectionsResponseKeys {
  std::string peerId;
  // One map per open connection (the connection record's map form); an
  // empty list when absent on reading.
  std::vector<ValueMap> connections{};
};
class PeerConnectionsResponseEvent final
    : public CatalogueMessage<PeerConnectionsResponseEvent, PeerConnectionsResponseKeys, P2PTimestampedMessage> {
 public:
  static constexpr std::string_view kType = "PeerConnectionsResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("peerId", &Keys::peerId), key::mapsOrEmpty("connections", &Keys::connections));
  }
};

}  // namespace qm::app::p2p_worker
