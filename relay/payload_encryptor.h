#pragma once

// Opening payloads that senders sealed for this peer with the NaCl box, the
// keys being the peers' Ed25519 identities converted to X25519. The bound
// form ("BWE2", nonce, authenticator, ciphertext) carries the recipient,
// folder and message id inside the sealed bytes, so a payload opens only in
// the message it was sealed for; the older unbound form (nonce,
// authenticator, ciphertext) is still opened.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/crypto/bytes.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/secret.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "relay/sf_message.h"

namespace qm::relay {

inline constexpr std::size_t kSealedMinimum = 40;
inline constexpr std::size_t kSealedMaximum = 1048576;

// Key conversions, with the texts the relay layer reports.
crypto::SecretBytes ed25519SeedToX25519(crypto::ByteView seed);
crypto::Bytes32 ed25519PublicKeyToX25519(crypto::ByteView publicKey);
crypto::Bytes32 peerIdToX25519PublicKey(const p2p::PeerId& peer);

class PayloadDecryptException : public Error {
 public:
  explicit PayloadDecryptException(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // "bellwake payload layer: " + the text.
  std::string toString() const override;

 private:
  std::string text_;
};

struct PayloadBinding {
  std::string recipient;
  std::string folder;
  std::string messageId;

  // An empty or missing folder is "inbox".
  static PayloadBinding forMessage(const std::optional<std::string>& folderPath, std::string messageId,
                                   std::string recipientPeerId);
  // The binding at the front of an opened bound plaintext and the payload
  // after it. PayloadDecryptException "bound payload header truncated" or
  // "bound payload header is not UTF-8".
  static std::pair<PayloadBinding, crypto::Bytes> split(crypto::ByteView plaintext);

  bool operator==(const PayloadBinding&) const = default;
  std::string toString() const;
};

class BoundToAnotherMessageException : public PayloadDecryptException {
 public:
  explicit BoundToAnotherMessageException(PayloadBinding found);
  const PayloadBinding& found() const { return found_; }

 private:
  PayloadBinding found_;
};

struct DecryptedPayload {
  crypto::Bytes plaintext;
};

class PayloadEncryptor {
 public:
  // The client's X25519 private key (from its identity's Ed25519 seed).
  explicit PayloadEncryptor(crypto::SecretBytes privateKey);

  // Opens a payload from `sender` that should belong to `expected`.
  DecryptedPayload decryptBound(crypto::ByteView data, const PayloadBinding& expected,
                                const p2p::PeerId& sender) const;

  // The box between the own key and a peer's X25519 public key, and opening
  // nonce-first data with it: none when shorter than 40 bytes, longer than
  // 1 MiB, or not opening. Never throws.
  crypto::NaclBox boxWith(crypto::ByteView peerPublicKey) const;
  static std::optional<crypto::Bytes> open(const crypto::NaclBox& box, crypto::ByteView data);
  static bool hasMagic(crypto::ByteView data);

 private:
  // The box with a sender, made once: converting the sender's key and
  // agreeing on the shared key cost more than opening a payload. A few
  // dozen senders are kept, the oldest made dropped first.
  const crypto::NaclBox& boxForSender(const p2p::PeerId& sender) const;

  crypto::SecretBytes privateKey_;
  mutable std::map<std::string, std::shared_ptr<const crypto::NaclBox>> boxes_;
  mutable std::deque<std::string> boxOrder_;
};

// The binding a message's payload must carry: its recipient, its folder
// ("inbox" by default) and its id.
PayloadBinding bindingOf(const SFMessage& message);

// The message as it should be handed on: unchanged without the encrypted
// flag; else opened, with the encrypted flag cleared and every other field
// kept. The opening's errors are the caller's.
SFMessage openIfEncrypted(const SFMessage& message, const PayloadEncryptor& encryptor);

}  // namespace qm::relay
