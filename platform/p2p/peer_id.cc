#include "platform/p2p/peer_id.h"

#include <algorithm>

#include "platform/log/errors.h"
#include "platform/value/base58.h"

namespace qm::p2p {

namespace {

constexpr std::uint64_t kCidVersion1 = 1;
constexpr std::uint64_t kLibp2pKeyCodec = 0x72;

// Reads an unsigned varint (LEB128) at `pos`, moving past it. Refuses a
// varint that runs off the end, is longer than ten bytes or is not minimal
// (a trailing zero group), so that a value has one encoding.
std::uint64_t peerIdReadVarint(crypto::ByteView bytes, std::size_t& pos, const char* what) {
  std::uint64_t value = 0;
  for (int shift = 0, n = 0; n < 10; shift += 7, ++n) {
    if (pos >= bytes.size()) throw FormatError(std::string("truncated ") + what);
    const std::uint8_t b = bytes[pos++];
    if (n == 9 && b > 1) throw FormatError(std::string(what) + " overflows 64 bits");
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      if (n > 0 && b == 0) throw FormatError(std::string(what) + " is not minimally encoded");
      return value;
    }
  }
  throw FormatError(std::string(what) + " is longer than ten bytes");
}

void peerIdWriteVarint(crypto::Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// RFC 4648 base32, lower-case, without padding: the multibase "b" form.
crypto::Bytes peerIdBase32Decode(std::string_view text) {
  crypto::Bytes out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::uint32_t v;
    if (c >= 'a' && c <= 'z') {
      v = static_cast<std::uint32_t>(c - 'a');
    } else if (c >= '2' && c <= '7') {
      v = static_cast<std::uint32_t>(c - '2' + 26);
    } else {
      throw FormatError("not lower-case base32", i);
    }
    buffer = (buffer << 5) | v;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
      buffer &= (1u << bits) - 1;
    }
  }
  // Left-over bits must be padding zeros, fewer than one whole character.
  if (bits >= 5 || buffer != 0) throw FormatError("base32 text has stray bits");
  return out;
}

// Checks a multihash: a code this system reads as a peer id, a length equal
// to the digest that follows.
void peerIdCheckMultihash(crypto::ByteView mh) {
  std::size_t pos = 0;
  const std::uint64_t code = peerIdReadVarint(mh, pos, "multihash code");
  const std::uint64_t length = peerIdReadVarint(mh, pos, "multihash length");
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
  peerIdWriteVarint(out, type);
  out.push_back(0x12);
  peerIdWriteVarint(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

PublicKeyProto PublicKeyProto::decode(crypto::ByteView bytes) {
  std::size_t pos = 0;
  if (bytes.empty() || bytes[pos++] != 0x08) throw FormatError("key protobuf does not begin with its type");
  PublicKeyProto key;
  key.type = peerIdReadVarint(bytes, pos, "key type");
  if (pos >= bytes.size() || bytes[pos++] != 0x12) throw FormatError("key protobuf has no key data");
  const std::uint64_t length = peerIdReadVarint(bytes, pos, "key length");
  if (length != bytes.size() - pos) throw FormatError("key length does not match the bytes that follow");
  key.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
  return key;
}

PeerId PeerId::fromMultihash(crypto::ByteView multihash) {
  peerIdCheckMultihash(multihash);
  return PeerId(crypto::toBytes(multihash));
}

PeerId PeerId::fromText(std::string_view text) {
  if (text.empty()) throw FormatError("empty peer id");
  if (text.front() == 'b') {
    const crypto::Bytes cid = peerIdBase32Decode(text.substr(1));
    std::size_t pos = 0;
    if (peerIdReadVarint(cid, pos, "CID version") != kCidVersion1) throw FormatError("CID is not of version 1");
    if (peerIdReadVarint(cid, pos, "CID codec") != kLibp2pKeyCodec) throw FormatError("CID is not a libp2p key");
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
  peerIdWriteVarint(mh, kIdentityCode);
  peerIdWriteVarint(mh, proto.size());
  mh.insert(mh.end(), proto.begin(), proto.end());
  return PeerId(std::move(mh));
}

std::string PeerId::toText() const { return base58Encode(multihash_); }

std::optional<PublicKeyProto> PeerId::inlineKey() const {
  std::size_t pos = 0;
  const std::uint64_t code = peerIdReadVarint(multihash_, pos, "multihash code");
  peerIdReadVarint(multihash_, pos, "multihash length");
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
