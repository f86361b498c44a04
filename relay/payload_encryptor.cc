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

std::pair<PayloadBinding, crypto::Bytes> PayloadBinding::split(crypto::ByteView plaintext) {
  std::size_t pos = 0;
  auto field = [&]() {
    if (plaintext.size() - pos < 2) throw PayloadDecryptException("bound payload header truncated");
    const std::size_t length = (std::size_t{plaintext[pos]} << 8) | plaintext[pos + 1];
    pos += 2;
    if (length > plaintext.size() - pos) throw PayloadDecryptException("bound payload header truncated");
    const crypto::ByteView bytes = plaintext.subspan(pos, length);
    pos += length;
    if (crypto::firstUtf8Fault(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
      throw PayloadDecryptException("bound payload header is not UTF-8");
    }
    return std::string(bytes.begin(), bytes.end());
  };
  PayloadBinding binding;
  binding.recipient = field();
  binding.folder = field();
  binding.messageId = field();
  return {std::move(binding), crypto::Bytes(plaintext.begin() + static_cast<std::ptrdiff_t>(pos), plaintext.end())};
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
  std::string key = sender.toText();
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
      auto [found, payload] = PayloadBinding::split(*plaintext);
      crypto::wipe(*plaintext);
      // Authentic, but sealed for another message: never taken here, and
      // not tried as the older form either.
      if (!(found == expected)) throw BoundToAnotherMessageException(std::move(found));
      return DecryptedPayload{std::move(payload)};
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
