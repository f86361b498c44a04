#include "platform/p2p/identify.h"

#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/p2p/protobuf.h"
#include "platform/p2p/varint.h"

namespace qm::p2p {

namespace {

enum IdentifyField : std::uint32_t {
  kIdFieldPublicKey = 1,
  kIdFieldListenAddrs = 2,
  kIdFieldProtocols = 3,
  kIdFieldObservedAddr = 4,
  kIdFieldProtocolVersion = 5,
  kIdFieldAgentVersion = 6,
};

}  // namespace

crypto::Bytes encodeIdentify(const IdentifyInfo& info) {
  pb::Writer w;
  w.text(kIdFieldProtocolVersion, info.protocolVersion);
  w.text(kIdFieldAgentVersion, info.agentVersion);
  w.bytes(kIdFieldPublicKey, info.publicKey);
  for (const Multiaddr& address : info.listenAddresses) {
    // Addresses without a binary form ("udx") cannot be told to a peer.
    try {
      w.bytes(kIdFieldListenAddrs, address.toBytes());
    } catch (const FormatError&) {
    }
  }
  if (info.observedAddress) {
    try {
      w.bytes(kIdFieldObservedAddr, info.observedAddress->toBytes());
    } catch (const FormatError&) {
    }
  }
  for (const std::string& protocol : info.protocols) w.text(kIdFieldProtocols, protocol);
  return w.take();
}

IdentifyInfo decodeIdentify(crypto::ByteView bytes) {
  IdentifyInfo info;
  pb::Reader reader(bytes);
  while (auto field = reader.next()) {
    switch (field->number) {
      case kIdFieldPublicKey: {
        const crypto::ByteView key = field->asBytes();
        info.publicKey.assign(key.begin(), key.end());
        break;
      }
      case kIdFieldListenAddrs:
        try {
          info.listenAddresses.push_back(Multiaddr::fromBytes(field->asBytes()));
        } catch (const FormatError&) {
        }
        break;
      case kIdFieldProtocols:
        info.protocols.emplace_back(field->asText());
        break;
      case kIdFieldObservedAddr:
        try {
          info.observedAddress = Multiaddr::fromBytes(field->asBytes());
        } catch (const FormatError&) {
        }
        break;
      case kIdFieldProtocolVersion:
        info.protocolVersion = std::string(field->asText());
        break;
      case kIdFieldAgentVersion:
        info.agentVersion = std::string(field->asText());
        break;
      default:
        break;  // the signed peer record and later fields
    }
  }
  return info;
}

PeerId peerIdOfPublicKey(crypto::ByteView keyProto) {
  PublicKeyProto::decode(keyProto);  // checks the form
  crypto::Bytes multihash;
  if (keyProto.size() <= PeerId::kMaxInlineKeyBytes) {
    writeVarint(multihash, PeerId::kIdentityCode);
    writeVarint(multihash, keyProto.size());
    multihash.insert(multihash.end(), keyProto.begin(), keyProto.end());
  } else {
    const crypto::Bytes32 digest = crypto::sha256(keyProto);
    writeVarint(multihash, PeerId::kSha256Code);
    writeVarint(multihash, digest.size());
    multihash.insert(multihash.end(), digest.begin(), digest.end());
  }
  return PeerId::fromMultihash(multihash);
}

}  // namespace qm::p2p
