#pragma once

// `PeerId`: the identity of a peer on the peer-to-peer network, a multihash
// of the peer's public key in its protobuf form.
//
// Two multihashes make a peer id: "identity" (code 0x00), which carries the
// key protobuf itself and is used for keys of at most 42 bytes (Ed25519 ones
// among them), and SHA-256 (code 0x12, 32 bytes), which carries only the hash
// of a larger key. A peer id is written as the base58btc text of its
// multihash ("12D3KooW…" for an Ed25519 key, "Qm…" for a SHA-256 one) or as a
// version-1 CID of the codec libp2p-key in lower-case base32 ("b…").
//
// The key protobuf is read in its one deterministic encoding: field 1 (the
// key type, a varint) then field 2 (the key bytes), nothing else. A peer id
// that is not an identity multihash, or whose key is not Ed25519, carries no
// Ed25519 key; its text is still a peer id.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/bytes.h"

namespace qm::p2p {

// The key types of the protobuf key (their numbers on the wire).
enum class KeyType : std::uint64_t { rsa = 0, ed25519 = 1, secp256k1 = 2, ecdsa = 3 };

// A public key as the key protobuf carries it.
struct PublicKeyProto {
  std::uint64_t type = 0;  // the wire number; may be one this code does not know
  crypto::Bytes data;

  // The protobuf bytes: 0x08, the type as a varint, 0x12, the length as a
  // varint, the data.
  crypto::Bytes encode() const;
  // Reads exactly that encoding. FormatError for anything else (fields out of
  // order, missing or repeated, unknown fields, a length past the end,
  // trailing bytes, varints longer than ten bytes).
  static PublicKeyProto decode(crypto::ByteView bytes);
};

// The parts of a key protobuf read in place, without copying the key bytes
// (the private form's bytes stay in the caller's secret holder). FormatError
// as PublicKeyProto::decode.
struct KeyProtoView {
  std::uint64_t type = 0;
  crypto::ByteView data;
};
KeyProtoView readKeyProto(crypto::ByteView bytes);

class PeerId {
 public:
  static constexpr std::uint64_t kIdentityCode = 0x00;
  static constexpr std::uint64_t kSha256Code = 0x12;
  // Keys whose protobuf is longer are hashed with SHA-256 instead.
  static constexpr std::size_t kMaxInlineKeyBytes = 42;

  // The peer id of a text in either form above. FormatError when the text is
  // neither: not base58btc or base32, a multihash of another code or with a
  // wrong length, a CID of another version or codec, bytes left over.
  static PeerId fromText(std::string_view text);
  static std::optional<PeerId> tryFromText(std::string_view text);
  // The peer id of the multihash bytes; FormatError as fromText.
  static PeerId fromMultihash(crypto::ByteView multihash);
  // The peer id of a 32-byte Ed25519 public key (an identity multihash).
  // ArgumentError for another length.
  static PeerId fromEd25519PublicKey(crypto::ByteView publicKey);

  const crypto::Bytes& multihash() const { return multihash_; }
  // The base58btc text of the multihash.
  std::string toText() const;
  // The version-1 CID of the codec libp2p-key: "b" and the lower-case
  // base32 of it, without padding.
  std::string toCidText() const;

  // The key an identity multihash carries; nullopt for a SHA-256 one.
  // FormatError when the carried bytes are not a key protobuf.
  std::optional<PublicKeyProto> inlineKey() const;
  // The 32 bytes of the Ed25519 key carried inline; nullopt when the peer id
  // carries none (a SHA-256 multihash, another key type, a key protobuf that
  // does not read, or key bytes that are not 32).
  std::optional<crypto::Bytes32> ed25519PublicKey() const;

  // Ordered and hashed by the multihash bytes, so peer ids key maps and
  // sets consistently with equality.
  bool operator==(const PeerId&) const = default;
  std::strong_ordering operator<=>(const PeerId& other) const;

 private:
  explicit PeerId(crypto::Bytes multihash) : multihash_(std::move(multihash)) {}
  crypto::Bytes multihash_;
};

// The Ed25519 public key of a peer id's text. FormatError when the text is
// not a peer id or carries no Ed25519 key (the message says which).
crypto::Bytes32 ed25519PublicKeyOfPeerId(std::string_view text);

}  // namespace qm::p2p

template <>
struct std::hash<qm::p2p::PeerId> {
  std::size_t operator()(const qm::p2p::PeerId& id) const noexcept {
    const auto& mh = id.multihash();
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(mh.data()), mh.size()));
  }
};
