#pragma once

// The messages that open, keep alive and describe a peer connection: version
// and verack, ping and pong, reject, sendheaders, mempool and addr.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "node/wire_frame.h"
#include "node/wire_primitives.h"
#include "node/wire_registry.h"

namespace qm::node {

inline constexpr std::uint32_t kProtocolVersion = 70016;
// Sent when the caller names no user agent; the node client always passes its own.
inline constexpr std::string_view kDefaultUserAgent = "/quillmoor-node:1.0.0/";

class MsgVersion : public RegisterableMessage<MsgVersion> {
 public:
  static constexpr std::string_view kCommand = "version";
  static constexpr std::size_t kMinSize = 85;

  // Version 70016, services 0, relay false; time and nonce from the clock.
  explicit MsgVersion(NetworkAddress addrReceiver = NetworkAddress::ipv4("0.0.0.0", 0),
                      NetworkAddress addrSender = NetworkAddress::ipv4("0.0.0.0", 0), std::uint32_t startHeight = 0,
                      std::string userAgent = std::string(kDefaultUserAgent));

  std::string_view command() const override { return kCommand; }
  // The relay byte is written only above version 70000.
  Bytes encode() const override;
  // Overwrites the fields. The relay byte is optional whatever the version.
  void decode(ByteView payload);
  static MsgVersion deserialize(ByteView payload);
  std::string toString() const override;
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
  bool operator==(const MsgVersion&) const = default;

  std::uint32_t version = kProtocolVersion;
  std::uint64_t services = 0;
  std::int64_t timestamp = 0;
  NetworkAddress addrReceiver;
  NetworkAddress addrSender;
  std::int64_t nonce = 0;
  std::string userAgent;
  std::uint32_t startHeight = 0;
  bool relay = false;
};

// Messages without a payload.
template <class Self>
class EmptyMessage : public RegisterableMessage<Self> {
 public:
  Bytes encode() const override { return {}; }
  bool operator==(const EmptyMessage&) const { return true; }
};

class MsgVerAck : public EmptyMessage<MsgVerAck> {
 public:
  static constexpr std::string_view kCommand = "verack";
  std::string_view command() const override { return kCommand; }
  // WireException "VerAck message should have empty payload".
  static MsgVerAck deserialize(ByteView payload);
  std::string toString() const override { return "MsgVerAck()"; }
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
};

class MsgSendHeaders : public EmptyMessage<MsgSendHeaders> {
 public:
  static constexpr std::string_view kCommand = "sendheaders";
  std::string_view command() const override { return kCommand; }
  // WireException "SendHeaders message should have empty payload".
  static MsgSendHeaders deserialize(ByteView payload);
  std::string toString() const override { return "MsgSendHeaders()"; }
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
};

class MsgMemPool : public EmptyMessage<MsgMemPool> {
 public:
  static constexpr std::string_view kCommand = "mempool";
  std::string_view command() const override { return kCommand; }
  // WireException "MsgMemPool should have no payload, got <n> bytes" (command "mempool").
  static MsgMemPool deserialize(ByteView payload);
  std::string toString() const override { return "MsgMemPool()"; }
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
};

class MsgPing : public RegisterableMessage<MsgPing> {
 public:
  static constexpr std::string_view kCommand = "ping";
  // The nonce defaults to the clock in microseconds.
  MsgPing();
  explicit MsgPing(std::int64_t nonce) : nonce(nonce) {}
  std::string_view command() const override { return kCommand; }
  Bytes encode() const override;
  // WireException "Ping message must be exactly 8 bytes".
  static MsgPing deserialize(ByteView payload);
  std::string toString() const override { return "MsgPing(nonce: " + std::to_string(nonce) + ")"; }
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
  bool operator==(const MsgPing&) const = default;

  std::int64_t nonce = 0;
};

class MsgPong : public RegisterableMessage<MsgPong> {
 public:
  static constexpr std::string_view kCommand = "pong";
  explicit MsgPong(std::int64_t nonce = 0) : nonce(nonce) {}
  std::string_view command() const override { return kCommand; }
  Bytes encode() const override;
  // WireException "Pong message must be exactly 8 bytes".
  static MsgPong deserialize(ByteView payload);
  std::string toString() const override { return "MsgPong(nonce: " + std::to_string(nonce) + ")"; }
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
  bool operator==(const MsgPong&) const = default;

  std::int64_t nonce = 0;
};

enum class RejectCode { malformed, invalid, obsolete, duplicate, nonstandard, dust, insufficientFee, checkpoint };
std::uint8_t rejectCodeValue(RejectCode code);
std::optional<RejectCode> rejectCodeFromValue(std::uint8_t value);
// "REJECT_MALFORMED", ...
std::string_view toString(RejectCode code);

class MsgReject : public RegisterableMessage<MsgReject> {
 public:
  static constexpr std::string_view kCommand = "reject";
  MsgReject() = default;
  MsgReject(std::string cmd, RejectCode code, std::string reason, std::optional<Hash> hash = std::nullopt)
      : cmd(std::move(cmd)), code(code), reason(std::move(reason)), hash(hash) {}
  std::string_view command() const override { return kCommand; }
  Bytes encode() const override;
  // WireException with command "reject" for each malformed field.
  static MsgReject deserialize(ByteView payload);
  std::string toString() const override;
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
  bool operator==(const MsgReject&) const = default;

  std::string cmd;
  RejectCode code = RejectCode::invalid;
  std::string reason;
  std::optional<Hash> hash;
};

class MsgAddr : public RegisterableMessage<MsgAddr> {
 public:
  static constexpr std::string_view kCommand = "addr";
  static constexpr std::size_t kMaxAddresses = 1000;
  MsgAddr() = default;
  explicit MsgAddr(std::vector<NetworkAddress> addresses) : addresses(std::move(addresses)) {}
  std::string_view command() const override { return kCommand; }
  // The 30-byte forms with their times.
  Bytes encode() const override;
  void decode(ByteView payload);
  static MsgAddr deserialize(ByteView payload);
  // Addresses seen within the last hour of `nowSeconds` (default: the clock).
  std::vector<NetworkAddress> getRecentAddresses() const;
  std::vector<NetworkAddress> getRecentAddresses(std::int64_t nowSeconds) const;
  std::vector<NetworkAddress> ipv4Addresses() const;
  std::string toString() const override;
  static void registerWithFactory(MessageRegistry& registry = MessageFactory::registry());
  bool operator==(const MsgAddr&) const = default;
  std::uint64_t hashCode() const;

  std::vector<NetworkAddress> addresses;
};

}  // namespace qm::node
