#include "platform/p2p/kad_message.h"

#include "platform/log/errors.h"
#include "platform/p2p/protobuf.h"

namespace qm::p2p {

namespace {

enum KadField : std::uint32_t {
  kKadFieldType = 1,
  kKadFieldKey = 2,
  kKadFieldCloserPeers = 8,
  kKadFieldProviderPeers = 9,
};

enum KadPeerField : std::uint32_t {
  kKadPeerId = 1,
  kKadPeerAddrs = 2,
  kKadPeerConnection = 3,
};

void writeKadPeer(pb::Writer& out, std::uint32_t field, const PeerRecord& peer) {
  pb::Writer entry;
  entry.bytes(kKadPeerId, peer.id.multihash());
  for (const Multiaddr& address : peer.addresses) {
    try {
      entry.bytes(kKadPeerAddrs, address.toBytes());
    } catch (const FormatError&) {
      // An address without a binary form cannot be told.
    }
  }
  out.bytes(field, entry.data());
}

std::optional<PeerRecord> readKadPeer(crypto::ByteView bytes, const KadMessageLimits& limits) {
  std::optional<PeerId> id;
  std::vector<Multiaddr> addresses;
  pb::Reader reader(bytes);
  while (auto field = reader.next()) {
    if (field->number == kKadPeerId) {
      try {
        id = PeerId::fromMultihash(field->asBytes());
      } catch (const FormatError&) {
        return std::nullopt;
      }
    } else if (field->number == kKadPeerAddrs && addresses.size() < limits.maxAddressesPerPeer) {
      try {
        addresses.push_back(Multiaddr::fromBytes(field->asBytes()));
      } catch (const FormatError&) {
      }
    }
  }
  if (!id) return std::nullopt;
  return PeerRecord{std::move(*id), std::move(addresses)};
}

}  // namespace

crypto::Bytes encodeKadMessage(const KadMessage& message) {
  pb::Writer w;
  w.varint(kKadFieldType, static_cast<std::uint64_t>(message.type));
  if (!message.key.empty()) w.bytes(kKadFieldKey, message.key);
  for (const PeerRecord& peer : message.closerPeers) writeKadPeer(w, kKadFieldCloserPeers, peer);
  for (const PeerRecord& peer : message.providerPeers) writeKadPeer(w, kKadFieldProviderPeers, peer);
  return w.take();
}

KadMessage decodeKadMessage(crypto::ByteView bytes, const KadMessageLimits& limits) {
  KadMessage message;
  bool typed = false;
  pb::Reader reader(bytes);
  while (auto field = reader.next()) {
    switch (field->number) {
      case kKadFieldType: {
        const std::uint64_t type = field->asUint();
        if (type > static_cast<std::uint64_t>(KadMessageType::ping)) throw FormatError("unknown DHT message type");
        message.type = static_cast<KadMessageType>(type);
        typed = true;
        break;
      }
      case kKadFieldKey: {
        const crypto::ByteView key = field->asBytes();
        message.key.assign(key.begin(), key.end());
        break;
      }
      case kKadFieldCloserPeers:
      case kKadFieldProviderPeers: {
        auto& list = field->number == kKadFieldCloserPeers ? message.closerPeers : message.providerPeers;
        const crypto::ByteView entry = field->asBytes();
        if (list.size() >= limits.maxPeers) break;
        if (auto peer = readKadPeer(entry, limits)) list.push_back(std::move(*peer));
        break;
      }
      default:
        break;  // records, cluster level
    }
  }
  // A message without its type field reads as the default, PUT_VALUE, which
  // this client neither asks nor answers.
  if (!typed) message.type = KadMessageType::putValue;
  return message;
}

}  // namespace qm::p2p
