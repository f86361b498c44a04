#pragma once

// The Noise XX handshake (Noise_XX_25519_ChaChaPoly_SHA256) that secures a
// peer-to-peer connection, as a state machine with no input or output of its
// own: the transport carries the messages. On top, the handshake payload
// that binds the Noise static key to the peer's identity key: the identity
// key's protobuf and its signature over "noise-libp2p-static-key:" and the
// static key, checked on both sides.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/peer_id.h"

namespace qm::p2p {

// The longest Noise message (a 2-byte length frames each one).
inline constexpr std::size_t kNoiseMaxMessage = 65535;
inline constexpr std::size_t kNoiseTagSize = 16;

// One direction of a Noise session: ChaCha20-Poly1305 under a key, with a
// counting nonce. Running out of nonces is an error, never a reuse.
class NoiseCipher {
 public:
  NoiseCipher() = default;
  explicit NoiseCipher(crypto::SecretBytes key) : key_(std::move(key)) {}

  bool hasKey() const { return !key_.empty(); }
  // Without a key, the plaintext itself (as the handshake's first messages
  // need). StateError when the nonces ran out.
  crypto::Bytes encrypt(crypto::ByteView ad, crypto::ByteView plaintext);
  // DecryptionError (from the cipher) for a message that does not open.
  crypto::Bytes decrypt(crypto::ByteView ad, crypto::ByteView ciphertext);
  // The same with a key, into buffers the caller holds: `out` takes the
  // sealed message (plaintext.size() + 16 bytes; it may be the plaintext's
  // own place); a message is opened where it lies and the answer is the
  // plaintext's length at its front.
  void encryptInto(crypto::ByteView ad, crypto::ByteView plaintext, std::span<std::uint8_t> out);
  std::size_t decryptInPlace(crypto::ByteView ad, std::span<std::uint8_t> message);
  std::uint64_t nonce() const { return nonce_; }
  // For tests of nonce exhaustion.
  void setNonceForTest(std::uint64_t n) { nonce_ = n; }

 private:
  crypto::SecretBytes key_;
  std::uint64_t nonce_ = 0;
};

struct NoiseSession {
  NoiseCipher send;
  NoiseCipher receive;
};

class NoiseHandshake {
 public:
  enum class Role { initiator, responder };

  // `staticKey` and `ephemeralKey` are X25519 secret keys; without an
  // ephemeral key a fresh one is drawn (a fixed one is for test vectors).
  NoiseHandshake(Role role, crypto::SecretBytes staticKey, crypto::ByteView prologue,
                 std::optional<crypto::SecretBytes> ephemeralKey = std::nullopt);

  // The next message of the pattern, carrying `payload`. StateError out of
  // turn.
  crypto::Bytes writeMessage(crypto::ByteView payload);
  // Reads the peer's next message and answers its payload. FormatError for a
  // message too short for its part of the pattern or carrying a key of low
  // order; DecryptionError when it does not open; StateError out of turn.
  crypto::Bytes readMessage(crypto::ByteView message);

  bool finished() const { return step_ == 3; }
  bool myTurn() const;
  const crypto::Bytes32& handshakeHash() const { return h_; }
  // The peer's static key, once received.
  const std::optional<crypto::Bytes32>& remoteStatic() const { return remoteStatic_; }
  const crypto::Bytes32& localStatic() const { return staticPublic_; }
  // The two ciphers, once finished.
  NoiseSession split();

 private:
  void mixHash(crypto::ByteView data);
  void mixKey(crypto::ByteView inputKey);
  crypto::Bytes encryptAndHash(crypto::ByteView plaintext);
  crypto::Bytes decryptAndHash(crypto::ByteView ciphertext);
  crypto::SecretBytes dh(const crypto::SecretBytes& secret, const crypto::Bytes32& publicKey) const;

  Role role_;
  crypto::SecretBytes static_;
  crypto::Bytes32 staticPublic_{};
  crypto::SecretBytes ephemeral_;
  crypto::Bytes32 ephemeralPublic_{};
  std::optional<crypto::Bytes32> remoteStatic_;
  std::optional<crypto::Bytes32> remoteEphemeral_;
  crypto::Bytes32 h_{};
  crypto::SecretBytes ck_;
  NoiseCipher cipher_;
  int step_ = 0;
};

// The handshake payload of this identity for the static key `staticPublic`,
// offering `streamMuxers` (in order of preference) in its extensions when
// there are any: peers that both offer theirs agree on the multiplexer in
// the handshake instead of with multistream-select after it.
crypto::Bytes noiseIdentityPayload(const KeyPair& identity, crypto::ByteView staticPublic,
                                   const std::vector<std::string>& streamMuxers = {});
// The multiplexers a peer's payload offers in its extensions, in its order;
// empty when it offers none (a peer without the extension).
std::vector<std::string> noiseStreamMuxersOf(crypto::ByteView payload);
// The multiplexer the handshake agrees on: the first of the initiator's
// offer that the responder offered too; std::nullopt when either side
// offered none. NamedError "NoiseHandshakeError" when both offered and have
// none in common: the handshake fails then, as the extension requires.
std::optional<std::string> noiseAgreedMuxer(const std::vector<std::string>& initiator,
                                            const std::vector<std::string>& responder);
// Checks the peer's payload against the static key the handshake gave and,
// when given, the peer id the dialler expects; answers the peer id.
// FormatError for a payload that does not read; NamedError
// "NoiseHandshakeError" for a bad signature, a key that is not Ed25519, or a
// peer id other than the expected one.
PeerId verifyNoiseIdentityPayload(crypto::ByteView payload, const crypto::Bytes32& remoteStatic,
                                  const std::optional<PeerId>& expected);

}  // namespace qm::p2p
