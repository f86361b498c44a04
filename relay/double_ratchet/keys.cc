#include "relay/double_ratchet/keys.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "relay/double_ratchet/byte_io.h"
#include "relay/double_ratchet/ed_public_to_x25519.h"
#include "relay/double_ratchet/exceptions.h"

namespace qm::double_ratchet {

namespace {

// Every operation of a session decodes its record afresh, and with it the
// peer's identity key, whose X25519 twin takes two exponentiations modulo
// p to find. The twin is a function of public bytes alone, so the last few
// are remembered per thread. A key that fails is never remembered, so it
// fails again each time it is read.
class TwinMemo {
 public:
  const crypto::Bytes32* find(const crypto::Bytes32& ed) const {
    for (const Entry& e : entries_) {
      if (e.used && e.ed == ed) return &e.x;
    }
    return nullptr;
  }
  void add(const crypto::Bytes32& ed, const crypto::Bytes32& x) {
    Entry& e = entries_[next_];
    e = Entry{true, ed, x};
    next_ = (next_ + 1) % entries_.size();
  }

 private:
  struct Entry {
    bool used = false;
    crypto::Bytes32 ed{};
    crypto::Bytes32 x{};
  };
  std::array<Entry, 16> entries_{};
  std::size_t next_ = 0;
};

crypto::Bytes32 identityTwin(const crypto::Bytes32& ed) {
  thread_local TwinMemo memo;
  if (const crypto::Bytes32* x = memo.find(ed)) return *x;
  const crypto::Bytes32 x = edPublicToX25519(ed);
  memo.add(ed, x);
  return x;
}

crypto::Bytes32 publicKeyBytes(crypto::ByteView bytes) {
  if (bytes.size() != 32) throw InvalidKeyException("an X25519 key is 32 bytes");
  return crypto::toArray<32>(bytes);
}

}  // namespace

DhPublicKey::DhPublicKey(crypto::ByteView bytes) : bytes_(publicKeyBytes(bytes)) {}

DhPublicKey DhPublicKey::decode(crypto::ByteView encoded) {
  if (encoded.size() != 33 || encoded[0] != kDhKeyType) throw InvalidKeyException("not an encoded X25519 key");
  return DhPublicKey(encoded.subspan(1));
}

crypto::Bytes33 DhPublicKey::encode() const {
  crypto::Bytes33 out;
  out[0] = kDhKeyType;
  std::copy(bytes_.begin(), bytes_.end(), out.begin() + 1);
  return out;
}

bool DhPublicKey::operator==(const DhPublicKey& other) const { return crypto::constantTimeEqual(bytes_, other.bytes_); }

std::string DhPublicKey::toString() const { return "DhPublicKey(" + hex(bytes_) + ")"; }

DhKeyPair DhKeyPair::generate() {
  crypto::SecretBytes privateKey = crypto::secureRandomSecret(32);
  DhPublicKey publicKey(crypto::x25519PublicKey(privateKey.view()));
  return DhKeyPair(std::move(privateKey), std::move(publicKey));
}

DhKeyPair DhKeyPair::fromPrivate(crypto::ByteView privateKey) {
  if (privateKey.size() != 32) throw InvalidKeyException("an X25519 private key is 32 bytes");
  DhPublicKey publicKey(crypto::x25519PublicKey(privateKey));
  return DhKeyPair(crypto::SecretBytes(privateKey), std::move(publicKey));
}

DhKeyPair DhKeyPair::fromStorage(crypto::ByteView privateKey, crypto::ByteView publicKey) {
  if (privateKey.size() != 32) throw InvalidKeyException("an X25519 private key is 32 bytes");
  DhPublicKey key(publicKey);
  return DhKeyPair(crypto::SecretBytes(privateKey), std::move(key));
}

crypto::SecretBytes DhKeyPair::agree(const DhPublicKey& peer) const {
  // Both lengths are right by construction, so the only refusal left is an
  // all-zero result: a low-order peer key.
  try {
    return crypto::x25519(privateKey_.view(), peer.bytes());
  } catch (const ArgumentError&) {
    throw InvalidKeyException("low-order X25519 key");
  }
}

IdentityKey::IdentityKey(crypto::ByteView edPublicKey)
    : bytes_(edPublicKey.size() == 32 ? crypto::toArray<32>(edPublicKey)
                                      : throw InvalidKeyException("an Ed25519 key is 32 bytes")),
      dh_(identityTwin(bytes_)) {}

bool IdentityKey::verify(crypto::ByteView message, crypto::ByteView signature) const {
  if (signature.size() != 64) return false;
  try {
    return crypto::ed25519Verify(bytes_, message, signature);
  } catch (...) {
    return false;
  }
}

bool IdentityKey::operator==(const IdentityKey& other) const { return crypto::constantTimeEqual(bytes_, other.bytes_); }

std::string IdentityKey::toString() const { return "IdentityKey(" + hex(bytes_) + ")"; }

IdentityKeyPair IdentityKeyPair::fromSeed(crypto::ByteView seed) {
  if (seed.size() != 32) throw InvalidKeyException("an Ed25519 seed is 32 bytes");
  crypto::Ed25519KeyPair signing = crypto::Ed25519KeyPair::fromSeed(seed);
  crypto::WipedArray<64> digest;
  digest.bytes = crypto::sha512(seed);
  DhKeyPair dh = DhKeyPair::fromPrivate(digest.view().first(32));
  IdentityKey identity(signing.publicKey());
  if (!(identity.dh() == dh.publicKey())) throw StateError("Ed25519 to X25519 map disagrees");
  return IdentityKeyPair(std::move(signing), std::move(identity), std::move(dh));
}

crypto::Bytes64 IdentityKeyPair::sign(crypto::ByteView message) const { return signingKeyPair_.sign(message); }

}  // namespace qm::double_ratchet
