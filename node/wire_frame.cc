/*
 * Turns messages into framed bytes and reads headers back into fields. Sending starts with the
 * message's own payload, whose size and checksum go into the header written ahead of it. Reading
 * covers the header alone: the payload length and checksum are returned as found, for the caller
 * to compare with the payload. Both directions share one network table, so a magic written here
 * maps back to the same network.
 */
#include "node/wire_frame.h"

#include <algorithm>
#include <cstdio>

#include "node/wire_primitives.h"
#include "platform/crypto/hash.h"

namespace qm::node {

namespace {

struct NetworkEntry {
  BitcoinNetwork network;
  std::uint32_t magic;
  std::string_view name;
};

// Rows must follow the enum's declaration order, because entry() uses the enum value as the index:
// testnet, value 1, has to be the second row.
constexpr std::array<NetworkEntry, 4> kNetworks{{
    {BitcoinNetwork::mainnet, 0xE8F3E1E3u, "mainnet"},
    {BitcoinNetwork::testnet, 0xF4F3E5F4u, "testnet"},
    {BitcoinNetwork::regtest, 0xFABFB5DAu, "regtest"},
    {BitcoinNetwork::simnet, 0x12141C16u, "simnet"},
}};

const NetworkEntry& entry(BitcoinNetwork network) { return kNetworks[static_cast<std::size_t>(network)]; }

}  // namespace

std::uint32_t networkMagic(BitcoinNetwork network) { return entry(network).magic; }

std::optional<BitcoinNetwork> networkFromMagic(std::uint32_t magic) {
  for (const auto& e : kNetworks) {
    if (e.magic == magic) return e.network;
  }
  return std::nullopt;
}

std::string_view networkName(BitcoinNetwork network) { return entry(network).name; }

std::string toString(BitcoinNetwork network) { return "BitcoinNetwork." + std::string(networkName(network)); }

std::string toString(MessageEncoding) { return "MessageEncoding.base"; }

std::string WireException::toString() const {
  if (!command_) return "WireException: " + message_;
  return "WireException(" + *command_ + "): " + message_;
}

Checksum calculateChecksum(ByteView payload) {
  const auto digest = crypto::sha256d(payload);
  Checksum c;
  std::copy_n(digest.begin(), 4, c.begin());
  return c;
}

MessageHeader::MessageHeader(BitcoinNetwork network, std::string command, std::uint32_t payloadLength,
                             ByteView checksumBytes)
    : network(network), command(std::move(command)), payloadLength(payloadLength) {
  // A view's length is known only at run time, and the copy below reads four bytes regardless.
  if (checksumBytes.size() != 4) throw ArgumentError("Checksum must be exactly 4 bytes");
  std::copy_n(checksumBytes.begin(), 4, checksum.begin());
}

Bytes MessageHeader::serialize() const {
  // The zero fill doubles as the command's padding: "tx" is followed by ten zero bytes.
  Bytes out(kSize, 0);
  const std::uint32_t magic = networkMagic(network);
  // Lowest byte first, so mainnet's 0xE8F3E1E3 goes out as e3 e1 f3 e8.
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(magic >> (8 * i));
  const std::size_t n = std::min(command.size(), kCommandSize);
  std::copy_n(command.begin(), n, out.begin() + 4);
  for (int i = 0; i < 4; ++i) out[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(payloadLength >> (8 * i));
  std::copy(checksum.begin(), checksum.end(), out.begin() + 20);
  return out;
}

MessageHeader MessageHeader::deserialize(ByteView bytes) {
  // Must come before the reads below, which use fixed offsets up to byte 23. Extra bytes are
  // allowed, so a buffer that also holds the payload can be passed.
  if (bytes.size() < kSize) throw ArgumentError("Invalid header size: " + std::to_string(bytes.size()));
  const std::uint32_t magic = decodeUint32(bytes, 0);
  const auto network = networkFromMagic(magic);
  if (!network) throw ArgumentError("Unknown network magic: 0x" + lowerHex(magic));
  const ByteView field = bytes.subspan(4, kCommandSize);
  // The command ends at the first zero, and whatever follows it in the field is ignored. A 12-byte
  // command has no zero; the search then returns the end and the whole field is used.
  const auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
  std::string command = decodeUtf8(field.first(static_cast<std::size_t>(zero - field.begin())));
  Checksum checksum;
  std::copy_n(bytes.begin() + 20, 4, checksum.begin());
  return MessageHeader(*network, std::move(command), decodeUint32(bytes, 16), checksum);
}

std::string MessageHeader::toString() const {
  // The namespace is spelled out because the member toString would otherwise hide the free
  // function.
  return "MessageHeader(network: " + node::toString(network) + ", command: " + command +
         ", payloadLength: " + std::to_string(payloadLength) + ", checksum: 0x" + bsv::toHex(checksum) + ")";
}

Bytes WireMessage::serialize(BitcoinNetwork network) const {
  // Encoded once, so that the length, the checksum and the appended bytes all describe the same
  // payload.
  const Bytes payload = encode();
  const MessageHeader header(network, std::string(command()), static_cast<std::uint32_t>(payload.size()),
                             calculateChecksum(payload));
  Bytes out = header.serialize();
  out.reserve(MessageHeader::kSize + payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace qm::node
