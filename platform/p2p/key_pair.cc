#include "platform/p2p/key_pair.h"

#include <algorithm>

#include "platform/log/errors.h"

namespace qm::p2p {

namespace {

constexpr std::uint8_t kEd25519PrivateProtoHeader[] = {0x08, 0x01, 0x12, 0x40};

}  // namespace

KeyPair::KeyPair(crypto::Ed25519KeyPair keys)
    : keys_(std::move(keys)), peerId_(PeerId::fromEd25519PublicKey(keys_.publicKey())) {}

KeyPair KeyPair::fromSeed(crypto::ByteView seed) { return KeyPair(crypto::Ed25519KeyPair::fromSeed(seed)); }

KeyPair KeyPair::generate() { return KeyPair(crypto::Ed25519KeyPair::generate()); }

KeyPair KeyPair::fromPrivateKeyProto(crypto::ByteView proto) {
  const KeyProtoView key = readKeyProto(proto);
  if (key.type != static_cast<std::uint64_t>(KeyType::ed25519)) {
    throw FormatError("private key is not an Ed25519 key");
  }
  if (key.data.size() != 64) throw FormatError("Ed25519 private key is not 64 bytes");
  KeyPair pair(crypto::Ed25519KeyPair::fromSeed(key.data.first(32)));
  const crypto::ByteView publicHalf = key.data.subspan(32);
  if (!std::equal(publicHalf.begin(), publicHalf.end(), pair.publicKey().begin())) {
    throw FormatError("Ed25519 private key's public half does not match its seed");
  }
  return pair;
}

crypto::Bytes KeyPair::publicKeyProto() const {
  const PublicKeyProto key{static_cast<std::uint64_t>(KeyType::ed25519), crypto::toBytes(keys_.publicKey())};
  return key.encode();
}

crypto::SecretBytes KeyPair::privateKeyProto() const {
  const crypto::SecretBytes secret = keys_.secretKey();
  crypto::SecretBytes out(sizeof(kEd25519PrivateProtoHeader) + secret.size());
  std::copy(std::begin(kEd25519PrivateProtoHeader), std::end(kEd25519PrivateProtoHeader), out.data());
  std::copy(secret.data(), secret.data() + secret.size(), out.data() + sizeof(kEd25519PrivateProtoHeader));
  return out;
}

}  // namespace qm::p2p
