#pragma once

// X3DH and the Double Ratchet: the key agreements and derivations, one
// message's authenticated encryption, and the ratchet steps that the
// session cipher is built from.
//
//   X3DH KDF     HKDF-SHA-256 over 32 bytes of 0xFF and the DH outputs,
//                salt 32 zero bytes, info "peer-sessions/1 X3DH", 32 bytes
//   root KDF     HKDF-SHA-256 of the DH output, salt the root key, info
//                "peer-sessions/1 Ratchet", 64 bytes: root key, chain key
//   chain KDF    HMAC-SHA-256 keyed with the chain key over 0x02 (next chain
//                key) and over 0x01 (message key)
//   message keys HKDF-SHA-256 of the message key, salt 32 zero bytes, info
//                "peer-sessions/1 MessageKeys", 80 bytes: AES key, MAC key, IV
//   message      AES-256-CBC with PKCS#7 padding, then HMAC-SHA-256 with the
//                MAC key over the authenticated data and the ciphertext
//
// Every secret (shared secrets, root, chain and message keys) is held in
// SecretBytes. Every Diffie-Hellman step is DhKeyPair::agree, so a low-order
// peer key fails with InvalidKeyException "low-order X25519 key".

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "relay/double_ratchet/keys.h"
#include "relay/double_ratchet/messages.h"
#include "relay/double_ratchet/pre_keys.h"
#include "relay/double_ratchet/session_record.h"

namespace qm::double_ratchet {

// Where fresh ratchet and base key pairs come from: DhKeyPair::generate,
// unless a test fixes them.
using DhKeyPairSource = std::function<DhKeyPair()>;

// The highest send count a chain reaches; at it the chain refuses to send.
inline constexpr std::uint64_t kMaxSendCount = 4294967295u;

// HKDF-SHA-256 (RFC 5869): extract with the salt as the HMAC key, then expand.
crypto::SecretBytes hkdf(crypto::ByteView inputKey, crypto::ByteView info, std::size_t length, crypto::ByteView salt);
// The 32-byte HMAC-SHA-256 tag.
crypto::Bytes32 hmacSha256(crypto::ByteView key, crypto::ByteView data);

// SK from the joined DH outputs.
crypto::SecretBytes kdfX3dh(crypto::ByteView dhOutputs, const ProtocolInfo& info);
// A new root key and a chain key.
std::pair<crypto::SecretBytes, crypto::SecretBytes> kdfRk(const crypto::SecretBytes& rootKey,
                                                          const crypto::SecretBytes& dhOutput,
                                                          const ProtocolInfo& info);
// The next chain key and a message key.
std::pair<crypto::SecretBytes, crypto::SecretBytes> kdfCk(const crypto::SecretBytes& chainKey);

// The initiator's SK from the responder's bundle and its own base pair.
crypto::SecretBytes x3dhAlice(const PreKeyBundle& bundle, const DhKeyPair& baseKeyPair, const IdentityKeyPair& local,
                              const ProtocolInfo& info);
// The responder's SK from the initiator's base key and identity, with the
// signed pre-key and the one-time pre-key (when the message named one).
crypto::SecretBytes x3dhBob(const DhPublicKey& baseKey, const IdentityKey& initiator, const IdentityKeyPair& local,
                            const ProtocolInfo& info, const OneTimePreKey* oneTimePreKey,
                            const SignedPreKey& signedPreKey);
// The initiator's Ed25519 key followed by the responder's (64 bytes).
crypto::Bytes associatedData(const IdentityKey& initiator, const IdentityKey& responder);

// One message's ciphertext and tag under a message key.
crypto::Bytes encrypt(const crypto::SecretBytes& messageKey, crypto::ByteView plaintext, crypto::ByteView authData,
                      const ProtocolInfo& info);
// The plaintext of a body; InvalidMessageException "bad ciphertext length",
// "bad MAC" (nothing is decrypted before the tag matches) or "bad padding".
crypto::Bytes decrypt(const crypto::SecretBytes& messageKey, crypto::ByteView body, crypto::ByteView authData,
                      const ProtocolInfo& info);

// The initiator's first state: a fresh own pair and a sending chain towards
// the responder's signed pre-key.
RatchetState ratchetInitAlice(const crypto::SecretBytes& sk, const DhPublicKey& signedPreKey, const ProtocolInfo& info,
                              const DhKeyPairSource& newKeyPair);
// The responder's first state: the signed pre-key pair, SK as the root, no
// chains yet.
RatchetState ratchetInitBob(const crypto::SecretBytes& sk, const DhKeyPair& signedPreKeyPair);

// Seals `plaintext` on the sending chain and advances it. StateError "no
// sending chain: this side has not received a message yet", or "sending
// chain used up: wait for a reply" at 4294967295 messages.
RatchetMessage ratchetEncrypt(RatchetState& state, crypto::ByteView plaintext, crypto::ByteView associatedData,
                              const ProtocolInfo& info);
// Opens a message and advances the state, also when decryption then fails
// (so callers decrypt on a copy). DuplicateMessageException for a message
// key already used or of an earlier chain; InvalidMessageException "too many
// skipped messages", "no receiving chain for this ratchet key" or the
// failures of decrypt; InvalidKeyException for a low-order ratchet key.
crypto::Bytes ratchetDecrypt(RatchetState& state, const RatchetMessage& message, crypto::ByteView associatedData,
                             const ProtocolInfo& info, const DhKeyPairSource& newKeyPair,
                             const RatchetLimits& limits = RatchetLimits{});

}  // namespace qm::double_ratchet
