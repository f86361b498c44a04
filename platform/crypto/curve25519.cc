#include "platform/crypto/curve25519.h"

#include <sodium.h>

#include <algorithm>
#include <string>

#include "platform/crypto/cipher.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sodium_init.h"
#include "platform/log/errors.h"

namespace qm::crypto {

using detail::ensureSodium;

namespace {
void requireLength(ByteView v, std::size_t size, const char* name) {
  if (v.size() != size) throwLengthError(name, size, v.size());
}
}  // namespace

Ed25519KeyPair Ed25519KeyPair::fromSeed(ByteView seed) {
  ensureSodium();
  requireLength(seed, crypto_sign_SEEDBYTES, "seed");
  Ed25519KeyPair pair;
  pair.seed_ = SecretBytes(seed);
  SecretBytes secretKey(crypto_sign_SECRETKEYBYTES);
  if (crypto_sign_seed_keypair(pair.publicKey_.data(), secretKey.data(), seed.data()) != 0) {
    throw StateError("Ed25519 key pair creation failed");
  }
  return pair;
}

Ed25519KeyPair Ed25519KeyPair::generate() {
  SecretBytes seed = secureRandomSecret(crypto_sign_SEEDBYTES);
  return fromSeed(seed.view());
}

SecretBytes Ed25519KeyPair::secretKey() const {
  SecretBytes out(crypto_sign_SECRETKEYBYTES);
  std::copy(seed_.view().begin(), seed_.view().end(), out.data());
  std::copy(publicKey_.begin(), publicKey_.end(), out.data() + crypto_sign_SEEDBYTES);
  return out;
}

Bytes64 Ed25519KeyPair::sign(ByteView message) const {
  ensureSodium();
  SecretBytes sk = secretKey();
  Bytes64 signature;
  if (crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), sk.data()) != 0) {
    throw StateError("Ed25519 signing failed");
  }
  return signature;
}

bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
  ensureSodium();
  if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) == 0;
}

SecretBytes x25519(ByteView secretKey, ByteView peerPublicKey) {
  ensureSodium();
  requireLength(secretKey, crypto_scalarmult_SCALARBYTES, "secretKey");
  requireLength(peerPublicKey, crypto_scalarmult_BYTES, "publicKey");
  SecretBytes shared(crypto_scalarmult_BYTES);
  // libsodium refuses an all-zero result, which only a low-order peer key gives.
  if (crypto_scalarmult(shared.data(), secretKey.data(), peerPublicKey.data()) != 0) {
    throw ArgumentError("publicKey", "is a low-order point: the shared secret would be zero", toHex(peerPublicKey));
  }
  return shared;
}

Bytes32 x25519PublicKey(ByteView secretKey) {
  ensureSodium();
  requireLength(secretKey, crypto_scalarmult_SCALARBYTES, "secretKey");
  Bytes32 out;
  if (crypto_scalarmult_base(out.data(), secretKey.data()) != 0) throw StateError("X25519 public key failed");
  return out;
}

Bytes32 ed25519PublicToX25519(ByteView edPublicKey) {
  ensureSodium();
  requireLength(edPublicKey, crypto_sign_PUBLICKEYBYTES, "publicKey");
  Bytes32 out;
  if (crypto_sign_ed25519_pk_to_curve25519(out.data(), edPublicKey.data()) != 0) {
    throw ArgumentError("publicKey", "is not a valid Ed25519 public key", toHex(edPublicKey));
  }
  return out;
}

SecretBytes ed25519SecretToX25519(const Ed25519KeyPair& keyPair) {
  ensureSodium();
  SecretBytes sk = keyPair.secretKey();
  SecretBytes out(crypto_scalarmult_curve25519_BYTES);
  if (crypto_sign_ed25519_sk_to_curve25519(out.data(), sk.data()) != 0) {
    throw StateError("Ed25519 to X25519 conversion failed");
  }
  return out;
}

SecretBytes ed25519SeedToX25519(ByteView seed) {
  requireLength(seed, crypto_sign_SEEDBYTES, "seed");
  return ed25519SecretToX25519(Ed25519KeyPair::fromSeed(seed));
}

Bytes naclBoxSeal(ByteView message, ByteView nonce, ByteView recipientPublicKey, const SecretBytes& senderSecretKey) {
  ensureSodium();
  requireLength(nonce, crypto_box_NONCEBYTES, "nonce");
  requireLength(recipientPublicKey, crypto_box_PUBLICKEYBYTES, "publicKey");
  requireLength(senderSecretKey.view(), crypto_box_SECRETKEYBYTES, "secretKey");
  Bytes out(message.size() + crypto_box_MACBYTES);
  if (crypto_box_easy(out.data(), message.data(), message.size(), nonce.data(), recipientPublicKey.data(),
                      senderSecretKey.data()) != 0) {
    // libsodium refuses a low-order public key here.
    throw ArgumentError("publicKey", "is not usable for a box", toHex(recipientPublicKey));
  }
  return out;
}

Bytes naclBoxOpen(ByteView box, ByteView nonce, ByteView senderPublicKey, const SecretBytes& recipientSecretKey) {
  ensureSodium();
  requireLength(nonce, crypto_box_NONCEBYTES, "nonce");
  requireLength(senderPublicKey, crypto_box_PUBLICKEYBYTES, "publicKey");
  requireLength(recipientSecretKey.view(), crypto_box_SECRETKEYBYTES, "secretKey");
  if (box.size() < crypto_box_MACBYTES) throw DecryptionError("The box is shorter than its MAC");
  Bytes out(box.size() - crypto_box_MACBYTES);
  if (crypto_box_open_easy(out.data(), box.data(), box.size(), nonce.data(), senderPublicKey.data(),
                           recipientSecretKey.data()) != 0) {
    wipe(out);
    throw DecryptionError("The box does not open: wrong key or altered data");
  }
  return out;
}

NaclBox::NaclBox(ByteView peerPublicKey, const SecretBytes& ownSecretKey) : shared_(crypto_box_BEFORENMBYTES) {
  ensureSodium();
  requireLength(peerPublicKey, crypto_box_PUBLICKEYBYTES, "publicKey");
  requireLength(ownSecretKey.view(), crypto_box_SECRETKEYBYTES, "secretKey");
  if (crypto_box_beforenm(shared_.data(), peerPublicKey.data(), ownSecretKey.data()) != 0) {
    throw ArgumentError("publicKey", "is not usable for a box", toHex(peerPublicKey));
  }
}

Bytes NaclBox::seal(ByteView message, ByteView nonce) const {
  requireLength(nonce, crypto_box_NONCEBYTES, "nonce");
  Bytes out(message.size() + crypto_box_MACBYTES);
  if (crypto_box_easy_afternm(out.data(), message.data(), message.size(), nonce.data(), shared_.data()) != 0) {
    throw StateError("Box sealing failed");
  }
  return out;
}

Bytes NaclBox::open(ByteView box, ByteView nonce) const {
  requireLength(nonce, crypto_box_NONCEBYTES, "nonce");
  if (box.size() < crypto_box_MACBYTES) throw DecryptionError("The box is shorter than its MAC");
  Bytes out(box.size() - crypto_box_MACBYTES);
  if (crypto_box_open_easy_afternm(out.data(), box.data(), box.size(), nonce.data(), shared_.data()) != 0) {
    wipe(out);
    throw DecryptionError("The box does not open: wrong key or altered data");
  }
  return out;
}

}  // namespace qm::crypto
