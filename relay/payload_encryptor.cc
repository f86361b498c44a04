#include "relay/payload_encryptor.h"

#include <cstring>

#include "platform/crypto/cipher.h"
#include "platform/crypto/utf8.h"

namespace qm::relay {

namespace {

constexpr std::uint8_t kBoundMagic[4] = {0x42, 0x57, 0x45, 0x32};  // "BWE2"
constexpr std::size_t kSenderBoxes = 64;

}  // namespace

crypto::SecretBytes ed25519SeedToX25519(crypto::ByteView seed) {
  if (seed.size() != 32) throw ArgumentError("Ed25519 seed must be 32 bytes, got " + std::to_string(seed.size()));
  return crypto::ed25519SeedToX25519(seed);
}

crypto::Bytes32 ed25519PublicKeyToX25519(crypto::ByteView publicKey) {
  if (publicKey.size() != 32) {
    throw ArgumentError("Ed25519 public key must be 32 bytes, got " + std::to_string(publicKey.size()));
  }
  try {
    return crypto::ed25519PublicToX25519(publicKey);
  } catch (const ArgumentError&) {
    throw ArgumentError("invalid Ed25519 public key");
  }
}

crypto::Bytes32 peerIdToX25519PublicKey(const p2p::PeerId& peer) {
  std::optional<p2p::PublicKeyProto> key;
  try {
    key = peer.inlineKey();
  } catch (const FormatError&) {
  }
  if (!key) throw ArgumentError("peer id " + peer.toText() + " does not embed a public key");
  return ed25519PublicKeyToX25519(key->data);
}

std::string PayloadDecryptException::toString() const { return "bellwake payload layer: " + text_; }

PayloadBinding PayloadBinding::forMessage(const std::optional<std::string>& folderPath, std::string messageId,
                                          std::string recipientPeerId) {
  const std::string folder = folderPath && !folderPath->empty() ? *folderPath : "inbox";
  return PayloadBinding{std::move(recipientPeerId), folder, std::move(messageId)};
}

namespace {

// The three fields at the front of a bound plaintext, as views into it, and
// where the payload begins. The payload layer's errors for a short or
// non-UTF-8 header.
struct BindingView {
  std::string_view recipient;
  std::string_view folder;
  std::string_view messageId;
  std::size_t payloadAt = 0;
};

BindingView splitBindingView(crypto::ByteView plaintext) {
  std::size_t pos = 0;
  auto field = [&]() {
    if (plaintext.size() - pos < 2) throw PayloadDecryptException("bound payload header truncated");
    const std::size_t length = (std::size_t{plaintext[pos]} << 8) | plaintext[pos + 1];
    pos += 2;
    if (length > plaintext.size() - pos) throw PayloadDecryptException("bound payload header truncated");
    const std::string_view text(reinterpret_cast<const char*>(plaintext.data()) + pos, length);
    pos += length;
    if (crypto::firstUtf8Fault(text)) throw PayloadDecryptException("bound payload header is not UTF-8");
    return text;
  };
  BindingView view;
  view.recipient = field();
  view.folder = field();
  view.messageId = field();
  view.payloadAt = pos;
  return view;
}

}  // namespace

std::pair<PayloadBinding, crypto::Bytes> PayloadBinding::split(crypto::ByteView plaintext) {
  const BindingView view = splitBindingView(plaintext);
  PayloadBinding binding{std::string(view.recipient), std::string(view.folder), std::string(view.messageId)};
  return {std::move(binding), crypto::Bytes(plaintext.begin() + static_cast<std::ptrdiff_t>(view.payloadAt), plaintext.end())};
}

std::string PayloadBinding::toString() const {
  return "PayloadBinding(" + recipient + ", " + folder + ", " + messageId + ")";
}

BoundToAnotherMessageException::BoundToAnotherMessageException(PayloadBinding found)
    : PayloadDecryptException("ciphertext is bound to another message (recipient " + found.recipient + ", folder \"" +
                              found.folder + "\", id " + found.messageId + ")"),
      found_(std::move(found)) {}

PayloadEncryptor::PayloadEncryptor(crypto::SecretBytes privateKey) : privateKey_(std::move(privateKey)) {}

crypto::NaclBox PayloadEncryptor::boxWith(crypto::ByteView peerPublicKey) const {
  return crypto::NaclBox(peerPublicKey, privateKey_);
}

std::optional<crypto::Bytes> PayloadEncryptor::open(const crypto::NaclBox& box, crypto::ByteView data) {
  if (data.size() < kSealedMinimum || data.size() > kSealedMaximum) return std::nullopt;
  try {
    return box.open(data.subspan(crypto::kBoxNonceSize), data.first(crypto::kBoxNonceSize));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool PayloadEncryptor::hasMagic(crypto::ByteView data) {
  return data.size() >= 4 && std::memcmp(data.data(), kBoundMagic, 4) == 0;
}

const crypto::NaclBox& PayloadEncryptor::boxForSender(const p2p::PeerId& sender) const {
  // Keyed by the multihash bytes: no text form to make per payload.
  const crypto::Bytes& multihash = sender.multihash();
  std::string key(multihash.begin(), multihash.end());
  if (const auto it = boxes_.find(key); it != boxes_.end()) return *it->second;
  const crypto::Bytes32 senderKey = peerIdToX25519PublicKey(sender);
  auto box = std::make_shared<const crypto::NaclBox>(boxWith(crypto::ByteView(senderKey.data(), senderKey.size())));
  if (boxOrder_.size() >= kSenderBoxes) {
    boxes_.erase(boxOrder_.front());
    boxOrder_.pop_front();
  }
  boxOrder_.push_back(key);
  return *boxes_.emplace(std::move(key), std::move(box)).first->second;
}

DecryptedPayload PayloadEncryptor::decryptBound(crypto::ByteView data, const PayloadBinding& expected,
                                                const p2p::PeerId& sender) const {
  const crypto::NaclBox& box = boxForSender(sender);
  if (data.size() > 4 && hasMagic(data)) {
    if (auto plaintext = open(box, data.subspan(4))) {
      const BindingView found = splitBindingView(*plaintext);
      // Authentic, but sealed for another message: never taken here, and
      // not tried as the older form either.
      if (found.recipient != expected.recipient || found.folder != expected.folder ||
          found.messageId != expected.messageId) {
        PayloadBinding other{std::string(found.recipient), std::string(found.folder), std::string(found.messageId)};
        crypto::wipe(*plaintext);
        throw BoundToAnotherMessageException(std::move(other));
      }
      // The payload is what follows the header, in the same buffer.
      plaintext->erase(plaintext->begin(), plaintext->begin() + static_cast<std::ptrdiff_t>(found.payloadAt));
      return DecryptedPayload{std::move(*plaintext)};
    }
  }
  if (auto plaintext = open(box, data)) return DecryptedPayload{std::move(*plaintext)};
  throw PayloadDecryptException("decryption failed (wrong key or corrupted data)");
}

PayloadBinding bindingOf(const SFMessage& message) {
  return PayloadBinding::forMessage(message.folderPath, message.messageId, message.recipientPeerId.toText());
}

SFMessage openIfEncrypted(const SFMessage& message, const PayloadEncryptor& encryptor) {
  if (!message.flags.isEncrypted()) return message;
  DecryptedPayload opened = encryptor.decryptBound(message.payload, bindingOf(message), message.senderPeerId);
  return message.withPayload(std::move(opened.plaintext), message.flags.withoutFlag(SFMessageFlags::encrypted));
}

}  // namespace qm::relay
