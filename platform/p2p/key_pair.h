#pragma once

// `KeyPair`: the Ed25519 identity of this host on the peer-to-peer network,
// with the key forms the secure handshake's payload and identify carry.
//
// The public form is the key protobuf of the public key (type Ed25519, the
// 32 key bytes); the private form is the key protobuf of the 64 bytes seed ||
// public key. The private form exists only inside `SecretBytes`: it has no
// text form and no error names its bytes.

#include "platform/crypto/bytes.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/secret.h"
#include "platform/p2p/peer_id.h"

namespace qm::p2p {

class KeyPair {
 public:
  // From a 32-byte seed; ArgumentError for another length.
  static KeyPair fromSeed(crypto::ByteView seed);
  static KeyPair generate();
  // From the private form. FormatError when it is not exactly one key
  // protobuf of type Ed25519 with 64 key bytes, or when its public half is
  // not the key of its seed.
  static KeyPair fromPrivateKeyProto(crypto::ByteView proto);

  const PeerId& peerId() const { return peerId_; }
  const crypto::Bytes32& publicKey() const { return keys_.publicKey(); }
  const crypto::Ed25519KeyPair& ed25519() const { return keys_; }
  crypto::Bytes publicKeyProto() const;
  crypto::SecretBytes privateKeyProto() const;
  crypto::Bytes64 sign(crypto::ByteView message) const { return keys_.sign(message); }

 private:
  explicit KeyPair(crypto::Ed25519KeyPair keys);
  crypto::Ed25519KeyPair keys_;
  PeerId peerId_;
};

}  // namespace qm::p2p
