#pragma once

// The frame every node message travels in: a 24-byte header (network magic,
// 12-byte command, payload length, checksum) followed by the payload; the
// networks and their magics, the base of all messages and the wire error.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bitcoin/bytes.h"
#include "platform/log/errors.h"

namespace qm::node {

using bsv::ByteView;
using bsv::Bytes;

enum class BitcoinNetwork { mainnet, testnet, regtest, simnet };

// The magic that opens every header of the network (written little-endian).
std::uint32_t networkMagic(BitcoinNetwork network);
// The network whose magic this is, searched in declaration order; nullopt for none.
std::optional<BitcoinNetwork> networkFromMagic(std::uint32_t magic);
// "mainnet", ...
std::string_view networkName(BitcoinNetwork network);
// "BitcoinNetwork.mainnet", ...
std::string toString(BitcoinNetwork network);

// Handed to every deserializer; changes no format.
enum class MessageEncoding { base };
std::string toString(MessageEncoding encoding);

// The wire layer's error: the detail as message, the message or structure
// being read as command. Text form "WireException: <message>" without a
// command, "WireException(<command>): <message>" with one.
class WireException : public Error {
 public:
  explicit WireException(std::string message, std::optional<std::string> command = std::nullopt)
      : message_(std::move(message)), command_(std::move(command)) {}
  const std::string& message() const { return message_; }
  const std::optional<std::string>& command() const { return command_; }
  std::string toString() const override;

 private:
  std::string message_;
  std::optional<std::string> command_;
};

using Checksum = std::array<std::uint8_t, 4>;

// The first four bytes of the payload's double SHA-256.
Checksum calculateChecksum(ByteView payload);

struct MessageHeader {
  static constexpr std::size_t kSize = 24;
  static constexpr std::size_t kCommandSize = 12;

  BitcoinNetwork network = BitcoinNetwork::mainnet;
  std::string command;
  std::uint32_t payloadLength = 0;
  Checksum checksum{};

  MessageHeader() = default;
  MessageHeader(BitcoinNetwork network, std::string command, std::uint32_t payloadLength, Checksum checksum)
      : network(network), command(std::move(command)), payloadLength(payloadLength), checksum(checksum) {}
  // As above from a byte list; ArgumentError "Checksum must be exactly 4 bytes".
  MessageHeader(BitcoinNetwork network, std::string command, std::uint32_t payloadLength, ByteView checksum);

  // 24 bytes; a command longer than 12 bytes is cut to its first 12.
  Bytes serialize() const;
  // Reads the first 24 bytes. ArgumentError "Invalid header size: <n>" or
  // "Unknown network magic: 0x<hex>"; FormatError for a command that is not UTF-8.
  static MessageHeader deserialize(ByteView bytes);
  std::string toString() const;

  bool operator==(const MessageHeader&) const = default;
};

// The base of every wire message.
class WireMessage {
 public:
  virtual ~WireMessage() = default;
  virtual std::string_view command() const = 0;
  // The payload bytes.
  virtual Bytes encode() const = 0;
  virtual std::string toString() const = 0;
  // Header and payload, for the network.
  Bytes serialize(BitcoinNetwork network) const;
};

}  // namespace qm::node
