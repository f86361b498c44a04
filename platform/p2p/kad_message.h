#pragma once

// The Kademlia DHT's wire messages: one protobuf message per request and per
// answer, each prefixed with its length as a varint. Only the kinds this
// client and its test servers exchange are read: FIND_NODE, GET_PROVIDERS,
// ADD_PROVIDER (and PING, answered as itself).

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/crypto/bytes.h"
#include "platform/p2p/multiaddr.h"
#include "platform/p2p/peer_id.h"

namespace qm::p2p {

// A peer and the addresses it is reached at.
struct PeerRecord {
  PeerId id;
  std::vector<Multiaddr> addresses;

  bool operator==(const PeerRecord&) const = default;
};

enum class KadMessageType : std::uint64_t {
  putValue = 0,
  getValue = 1,
  addProvider = 2,
  getProviders = 3,
  findNode = 4,
  ping = 5,
};

struct KadMessage {
  KadMessageType type = KadMessageType::findNode;
  crypto::Bytes key;
  std::vector<PeerRecord> closerPeers;
  std::vector<PeerRecord> providerPeers;
};

// What one answer may carry at most; a peer sending more has the rest
// ignored, so a hostile answer cannot grow our tables without bound.
struct KadMessageLimits {
  std::size_t maxPeers = 64;
  std::size_t maxAddressesPerPeer = 16;
};

crypto::Bytes encodeKadMessage(const KadMessage& message);
// FormatError for a message that does not read or of an unknown type.
// Entries whose peer id does not read are skipped, as are addresses that do
// not read; entries and addresses past the limits are ignored.
KadMessage decodeKadMessage(crypto::ByteView bytes, const KadMessageLimits& limits = {});

}  // namespace qm::p2p
