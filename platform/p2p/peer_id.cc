#include "platform/p2p/peer_id.h"

#include <algorithm>

#include "platform/log/errors.h"
#include "platform/p2p/varint.h"
#include "platform/value/base58.h"

namespace qm::p2p {

namespace {

constexpr std::uint64_t kCidVersion1 = 1;
constexpr std::uint64_t kLibp2pKeyCodec = 0x72;

// Checks a multihash: a code this system reads as a peer id, a length equal
// to the digest that follows.
void peerIdCheckMultihash(crypto::ByteView mh) {
  std::size_t pos = 0;
  const std::uint64_t code = readVarint(mh, pos, "multihash code");
  const std::uint64_t length = readVarint(mh, pos, "multihash length");
  if (length != mh.size() - pos) throw FormatError("multihash length does not match its digest");
  if (code == PeerId::kIdentityCode) {
    if (length > PeerId::kMaxInlineKeyBytes) throw FormatError("identity multihash is longer than 42 bytes");
  } else if (code == PeerId::kSha256Code) {
    if (length != 32) throw FormatError("SHA-256 multihash is not 32 bytes");
  } else {
    throw FormatError("multihash code " + std::to_string(code) + " is not a peer id's");
  }
}

}  // namespace

crypto::Bytes PublicKeyProto::encode() const {
  crypto::Bytes out{0x08};
  writeVarint(out, type);
  out.push_back(0x12);
  writeVarint(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

KeyProtoView readKeyProto(crypto::ByteView bytes) {
  std::size_t pos = 0;
  if (bytes.empty() || bytes[pos++] != 0x08) throw FormatError("key protobuf does not begin with its type");
  KeyProtoView key;
  key.type = readVarint(bytes, pos, "key type");
  if (pos >= bytes.size() || bytes[pos++] != 0x12) throw FormatError("key protobuf has no key data");
  const std::uint64_t length = readVarint(bytes, pos, "key length");
  if (length != bytes.size() - pos) throw FormatError("key length does not match the bytes that follow");
  key.data = bytes.subspan(pos);
  return key;
}

PublicKeyProto PublicKeyProto::decode(crypto::ByteView bytes) {
  const KeyProtoView view = readKeyProto(bytes);
  return PublicKeyProto{view.type, crypto::toBytes(view.data)};
}

PeerId PeerId::fromMultihash(crypto::ByteView multihash) {
  peerIdCheckMultihash(multihash);
  return PeerId(crypto::toBytes(multihash));
}

PeerId PeerId::fromText(std::string_view text) {
  if (text.empty()) throw FormatError("empty peer id");
  if (text.front() == 'b') {
    const crypto::Bytes cid = base32Decode(text.substr(1));
    std::size_t pos = 0;
    if (readVarint(cid, pos, "CID version") != kCidVersion1) throw FormatError("CID is not of version 1");
    if (readVarint(cid, pos, "CID codec") != kLibp2pKeyCodec) throw FormatError("CID is not a libp2p key");
    return fromMultihash(crypto::ByteView(cid).subspan(pos));
  }
  // A base58btc multihash begins with "1" (identity) or "Qm" (SHA-256).
  if (text.front() != '1' && !text.starts_with("Qm")) throw FormatError("not a base58btc multihash");
  const crypto::Bytes mh = base58Decode(text);
  return fromMultihash(mh);
}

std::optional<PeerId> PeerId::tryFromText(std::string_view text) {
  try {
    return fromText(text);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

PeerId PeerId::fromEd25519PublicKey(crypto::ByteView publicKey) {
  if (publicKey.size() != 32) throw ArgumentError("publicKey", "is not 32 bytes", std::to_string(publicKey.size()));
  PublicKeyProto key{static_cast<std::uint64_t>(KeyType::ed25519), crypto::toBytes(publicKey)};
  const crypto::Bytes proto = key.encode();
  crypto::Bytes mh;
  writeVarint(mh, kIdentityCode);
  writeVarint(mh, proto.size());
  mh.insert(mh.end(), proto.begin(), proto.end());
  return PeerId(std::move(mh));
}

std::strong_ordering PeerId::operator<=>(const PeerId& other) const {
  // Byte by byte: the library's vector ordering makes the compiler warn of
  // an unbounded memcmp when it is inlined into the maps keyed by peer id.
  const std::size_t n = std::min(multihash_.size(), other.multihash_.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (multihash_[i] != other.multihash_[i]) return multihash_[i] <=> other.multihash_[i];
  }
  return multihash_.size() <=> other.multihash_.size();
}

std::string PeerId::toText() const { return base58Encode(multihash_); }

std::string PeerId::toCidText() const {
  crypto::Bytes cid;
  writeVarint(cid, kCidVersion1);
  writeVarint(cid, kLibp2pKeyCodec);
  cid.insert(cid.end(), multihash_.begin(), multihash_.end());
  return "b" + base32Encode(cid);
}

std::optional<PublicKeyProto> PeerId::inlineKey() const {
  std::size_t pos = 0;
  const std::uint64_t code = readVarint(multihash_, pos, "multihash code");
  readVarint(multihash_, pos, "multihash length");
  if (code != kIdentityCode) return std::nullopt;
  return PublicKeyProto::decode(crypto::ByteView(multihash_).subspan(pos));
}

std::optional<crypto::Bytes32> PeerId::ed25519PublicKey() const {
  std::optional<PublicKeyProto> key;
  try {
    key = inlineKey();
  } catch (const FormatError&) {
    return std::nullopt;
  }
  if (!key || key->type != static_cast<std::uint64_t>(KeyType::ed25519) || key->data.size() != 32) {
    return std::nullopt;
  }
  crypto::Bytes32 out{};
  std::copy(key->data.begin(), key->data.end(), out.begin());
  return out;
}

crypto::Bytes32 ed25519PublicKeyOfPeerId(std::string_view text) {
  const PeerId id = PeerId::fromText(text);
  auto key = id.ed25519PublicKey();
  if (!key) throw FormatError("peer id " + std::string(text) + " does not carry an Ed25519 key");
  return *key;
}

}  // namespace qm::p2p
