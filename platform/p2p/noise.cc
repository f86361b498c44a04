#include "platform/p2p/noise.h"

#include <algorithm>
#include <cstring>

#include "platform/crypto/cipher.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/p2p/protobuf.h"

namespace qm::p2p {

namespace {

constexpr char kNoiseProtocolName[] = "Noise_XX_25519_ChaChaPoly_SHA256";
constexpr char kNoiseSignaturePrefix[] = "noise-libp2p-static-key:";

crypto::ByteView noiseView(const crypto::Bytes32& bytes) { return crypto::ByteView(bytes.data(), bytes.size()); }

crypto::Bytes32 noiseToArray(crypto::ByteView bytes) {
  crypto::Bytes32 out{};
  std::copy(bytes.begin(), bytes.begin() + 32, out.begin());
  return out;
}

[[noreturn]] void noiseHandshakeFailed(std::string message) {
  throw NamedError("NoiseHandshakeError", std::move(message));
}

}  // namespace

crypto::Bytes NoiseCipher::encrypt(crypto::ByteView ad, crypto::ByteView plaintext) {
  if (!hasKey()) return crypto::toBytes(plaintext);
  // The last nonce is reserved: a session that reaches it ends.
  if (nonce_ == UINT64_MAX) throw StateError("Noise nonces are exhausted");
  std::uint8_t nonce[12] = {};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(nonce_ >> (8 * i));
  crypto::Bytes out = crypto::chacha20Poly1305Encrypt(key_.view(), crypto::ByteView(nonce, 12), plaintext, ad);
  ++nonce_;
  return out;
}

crypto::Bytes NoiseCipher::decrypt(crypto::ByteView ad, crypto::ByteView ciphertext) {
  if (!hasKey()) return crypto::toBytes(ciphertext);
  if (nonce_ == UINT64_MAX) throw StateError("Noise nonces are exhausted");
  std::uint8_t nonce[12] = {};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(nonce_ >> (8 * i));
  crypto::Bytes out = crypto::chacha20Poly1305Decrypt(key_.view(), crypto::ByteView(nonce, 12), ciphertext, ad);
  ++nonce_;
  return out;
}

void NoiseCipher::encryptInto(crypto::ByteView ad, crypto::ByteView plaintext, std::span<std::uint8_t> out) {
  if (!hasKey()) throw StateError("The Noise cipher has no key yet");
  if (nonce_ == UINT64_MAX) throw StateError("Noise nonces are exhausted");
  std::uint8_t nonce[12] = {};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(nonce_ >> (8 * i));
  crypto::chacha20Poly1305EncryptInto(key_.view(), crypto::ByteView(nonce, 12), plaintext, ad, out);
  ++nonce_;
}

std::size_t NoiseCipher::decryptInPlace(crypto::ByteView ad, std::span<std::uint8_t> message) {
  if (!hasKey()) throw StateError("The Noise cipher has no key yet");
  if (nonce_ == UINT64_MAX) throw StateError("Noise nonces are exhausted");
  if (message.size() < kNoiseTagSize) throw crypto::DecryptionError("The Noise message is shorter than its tag");
  std::uint8_t nonce[12] = {};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(nonce_ >> (8 * i));
  const std::size_t n = crypto::chacha20Poly1305DecryptInto(key_.view(), crypto::ByteView(nonce, 12), message, ad,
                                                            message.first(message.size() - kNoiseTagSize));
  ++nonce_;
  return n;
}

NoiseHandshake::NoiseHandshake(Role role, crypto::SecretBytes staticKey, crypto::ByteView prologue,
                               std::optional<crypto::SecretBytes> ephemeralKey)
    : role_(role),
      static_(std::move(staticKey)),
      ephemeral_(ephemeralKey ? std::move(*ephemeralKey) : crypto::secureRandomSecret(32)) {
  if (static_.size() != 32 || ephemeral_.size() != 32) throw ArgumentError("Noise keys must be 32 bytes");
  staticPublic_ = crypto::x25519PublicKey(static_.view());
  ephemeralPublic_ = crypto::x25519PublicKey(ephemeral_.view());
  // The name is exactly 32 bytes long: it is h as it stands.
  static_assert(sizeof(kNoiseProtocolName) - 1 == 32);
  std::memcpy(h_.data(), kNoiseProtocolName, 32);
  ck_ = crypto::SecretBytes(noiseView(h_));
  mixHash(prologue);
}

bool NoiseHandshake::myTurn() const {
  if (finished()) return false;
  const bool initiatorTurn = step_ % 2 == 0;
  return initiatorTurn == (role_ == Role::initiator);
}

void NoiseHandshake::mixHash(crypto::ByteView data) {
  crypto::Bytes joined(h_.begin(), h_.end());
  joined.insert(joined.end(), data.begin(), data.end());
  h_ = crypto::sha256(joined);
}

void NoiseHandshake::mixKey(crypto::ByteView inputKey) {
  // HKDF with two outputs: the new chaining key and the cipher key.
  const crypto::Bytes32 tempKey = crypto::hmacSha256(ck_.view(), inputKey);
  const std::uint8_t one = 0x01;
  const crypto::Bytes32 output1 = crypto::hmacSha256(noiseView(tempKey), crypto::ByteView(&one, 1));
  crypto::Bytes second(output1.begin(), output1.end());
  second.push_back(0x02);
  const crypto::Bytes32 output2 = crypto::hmacSha256(noiseView(tempKey), second);
  ck_ = crypto::SecretBytes(noiseView(output1));
  cipher_ = NoiseCipher(crypto::SecretBytes(noiseView(output2)));
  crypto::wipe(second);
}

crypto::Bytes NoiseHandshake::encryptAndHash(crypto::ByteView plaintext) {
  crypto::Bytes out = cipher_.encrypt(noiseView(h_), plaintext);
  mixHash(out);
  return out;
}

crypto::Bytes NoiseHandshake::decryptAndHash(crypto::ByteView ciphertext) {
  crypto::Bytes out = cipher_.decrypt(noiseView(h_), ciphertext);
  mixHash(ciphertext);
  return out;
}

crypto::SecretBytes NoiseHandshake::dh(const crypto::SecretBytes& secret, const crypto::Bytes32& publicKey) const {
  try {
    return crypto::x25519(secret.view(), noiseView(publicKey));
  } catch (const ArgumentError&) {
    // Only a peer's key can be refused here: one of low order, which would
    // make the shared secret zero.
    throw FormatError("the peer's Noise key is a low-order point");
  }
}

crypto::Bytes NoiseHandshake::writeMessage(crypto::ByteView payload) {
  if (!myTurn()) throw StateError("It is not this side's turn in the Noise handshake");
  crypto::Bytes out;
  // Room for the longest message up front; besides saving reallocations it
  // keeps g++ 12's optimiser from warning of a copy into an empty vector.
  out.reserve(32 + 32 + 2 * kNoiseTagSize + payload.size());
  auto append = [&out](crypto::ByteView b) {
    const std::size_t at = out.size();
    out.resize(at + b.size());
    if (!b.empty()) std::memcpy(out.data() + at, b.data(), b.size());
  };
  switch (step_) {
    case 0:  // -> e
      append(noiseView(ephemeralPublic_));
      mixHash(noiseView(ephemeralPublic_));
      break;
    case 1: {  // <- e, ee, s, es
      append(noiseView(ephemeralPublic_));
      mixHash(noiseView(ephemeralPublic_));
      mixKey(dh(ephemeral_, *remoteEphemeral_).view());
      append(encryptAndHash(noiseView(staticPublic_)));
      mixKey(dh(static_, *remoteEphemeral_).view());
      break;
    }
    case 2: {  // -> s, se
      append(encryptAndHash(noiseView(staticPublic_)));
      mixKey(dh(static_, *remoteEphemeral_).view());
      break;
    }
  }
  append(encryptAndHash(payload));
  ++step_;
  return out;
}

crypto::Bytes NoiseHandshake::readMessage(crypto::ByteView message) {
  if (finished() || myTurn()) throw StateError("It is not the peer's turn in the Noise handshake");
  if (message.size() > kNoiseMaxMessage) throw FormatError("Noise message is longer than 65535 bytes");
  std::size_t pos = 0;
  auto take = [&](std::size_t n) {
    if (message.size() - pos < n) throw FormatError("Noise handshake message is too short");
    const crypto::ByteView part = message.subspan(pos, n);
    pos += n;
    return part;
  };
  switch (step_) {
    case 0: {  // -> e
      remoteEphemeral_ = noiseToArray(take(32));
      mixHash(noiseView(*remoteEphemeral_));
      break;
    }
    case 1: {  // <- e, ee, s, es
      remoteEphemeral_ = noiseToArray(take(32));
      mixHash(noiseView(*remoteEphemeral_));
      mixKey(dh(ephemeral_, *remoteEphemeral_).view());
      const crypto::Bytes s = decryptAndHash(take(32 + kNoiseTagSize));
      remoteStatic_ = noiseToArray(s);
      mixKey(dh(ephemeral_, *remoteStatic_).view());
      break;
    }
    case 2: {  // -> s, se
      const crypto::Bytes s = decryptAndHash(take(32 + kNoiseTagSize));
      remoteStatic_ = noiseToArray(s);
      mixKey(dh(ephemeral_, *remoteStatic_).view());
      break;
    }
  }
  if (cipher_.hasKey() && message.size() - pos < kNoiseTagSize) {
    throw FormatError("Noise handshake message is too short");
  }
  crypto::Bytes payload = decryptAndHash(message.subspan(pos));
  ++step_;
  return payload;
}

NoiseSession NoiseHandshake::split() {
  if (!finished()) throw StateError("The Noise handshake has not finished");
  const std::uint8_t one = 0x01;
  const crypto::Bytes32 tempKey = crypto::hmacSha256(ck_.view(), crypto::ByteView());
  const crypto::Bytes32 first = crypto::hmacSha256(noiseView(tempKey), crypto::ByteView(&one, 1));
  crypto::Bytes second(first.begin(), first.end());
  second.push_back(0x02);
  const crypto::Bytes32 secondKey = crypto::hmacSha256(noiseView(tempKey), second);
  crypto::wipe(second);
  NoiseCipher initiatorToResponder{crypto::SecretBytes(noiseView(first))};
  NoiseCipher responderToInitiator{crypto::SecretBytes(noiseView(secondKey))};
  if (role_ == Role::initiator) return NoiseSession{std::move(initiatorToResponder), std::move(responderToInitiator)};
  return NoiseSession{std::move(responderToInitiator), std::move(initiatorToResponder)};
}

crypto::Bytes noiseIdentityPayload(const KeyPair& identity, crypto::ByteView staticPublic,
                                   const std::vector<std::string>& streamMuxers) {
  crypto::Bytes signed_(kNoiseSignaturePrefix, kNoiseSignaturePrefix + sizeof(kNoiseSignaturePrefix) - 1);
  signed_.insert(signed_.end(), staticPublic.begin(), staticPublic.end());
  const crypto::Bytes64 signature = identity.sign(signed_);
  pb::Writer w;
  w.bytes(1, identity.publicKeyProto());
  w.bytes(2, crypto::ByteView(signature.data(), signature.size()));
  if (!streamMuxers.empty()) {
    // NoiseExtensions: its field 2 holds the multiplexers.
    pb::Writer extensions;
    for (const std::string& muxer : streamMuxers) extensions.text(2, muxer);
    w.bytes(4, extensions.take());
  }
  return w.take();
}

std::vector<std::string> noiseStreamMuxersOf(crypto::ByteView payload) {
  std::vector<std::string> muxers;
  pb::Reader reader(payload);
  while (auto field = reader.next()) {
    if (field->number != 4) continue;
    pb::Reader extensions(field->asBytes());
    while (auto extension = extensions.next()) {
      if (extension->number == 2) muxers.emplace_back(extension->asText());
    }
  }
  return muxers;
}

std::optional<std::string> noiseAgreedMuxer(const std::vector<std::string>& initiator,
                                            const std::vector<std::string>& responder) {
  if (initiator.empty() || responder.empty()) return std::nullopt;
  for (const std::string& muxer : initiator) {
    if (std::find(responder.begin(), responder.end(), muxer) != responder.end()) return muxer;
  }
  noiseHandshakeFailed("no stream multiplexer offered by both sides");
}

PeerId verifyNoiseIdentityPayload(crypto::ByteView payload, const crypto::Bytes32& remoteStatic,
                                  const std::optional<PeerId>& expected) {
  std::optional<crypto::ByteView> key;
  std::optional<crypto::ByteView> signature;
  pb::Reader reader(payload);
  while (auto field = reader.next()) {
    if (field->number == 1) key = field->asBytes();
    if (field->number == 2) signature = field->asBytes();
  }
  if (!key || !signature) noiseHandshakeFailed("the handshake payload lacks the identity key or its signature");
  const PublicKeyProto proto = PublicKeyProto::decode(*key);
  if (proto.type != static_cast<std::uint64_t>(KeyType::ed25519) || proto.data.size() != 32) {
    noiseHandshakeFailed("the peer's identity key is not an Ed25519 key");
  }
  const PeerId peer = PeerId::fromEd25519PublicKey(proto.data);
  crypto::Bytes signed_(kNoiseSignaturePrefix, kNoiseSignaturePrefix + sizeof(kNoiseSignaturePrefix) - 1);
  signed_.insert(signed_.end(), remoteStatic.begin(), remoteStatic.end());
  if (!crypto::ed25519Verify(proto.data, signed_, *signature)) {
    noiseHandshakeFailed("the peer's signature of its Noise key does not verify");
  }
  if (expected && *expected != peer) {
    noiseHandshakeFailed("peer id mismatch: expected " + expected->toText() + ", the peer is " + peer.toText());
  }
  return peer;
}

}  // namespace qm::p2p
