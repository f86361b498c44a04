#include "relay/double_ratchet/messages.h"

#include "relay/double_ratchet/byte_io.h"
#include "relay/double_ratchet/exceptions.h"

namespace qm::double_ratchet {

namespace {

void writeHeader(ByteWriter& writer, const Header& header) {
  writer.u8(kMessageVersion)
      .u8(kRatchetMessageKind)
      .bytes(header.ratchetKey.encode())
      .u32(header.previousChainLength)
      .u32(header.messageNumber);
}

// A key that does not decode is the message's fault, reported with the
// key's own text.
template <class T, class F>
T messageKey(F read) {
  try {
    return read();
  } catch (const InvalidKeyException& e) {
    throw InvalidMessageException(e.text());
  }
}

}  // namespace

crypto::Bytes Header::encode() const {
  ByteWriter writer;
  writeHeader(writer, *this);
  return writer.take();
}

crypto::Bytes RatchetMessage::encode() const {
  ByteWriter writer;
  writeHeader(writer, header);
  writer.bytes(ciphertext);
  return writer.take();
}

RatchetMessage RatchetMessage::decode(crypto::ByteView bytes) {
  ByteReader reader(bytes);
  if (reader.u8() != kMessageVersion) throw InvalidMessageException("unknown version");
  if (reader.u8() != kRatchetMessageKind) throw InvalidMessageException("not a ratchet message");
  const crypto::ByteView encodedKey = reader.view(33);
  std::optional<DhPublicKey> key;
  try {
    key = DhPublicKey::decode(encodedKey);
  } catch (const InvalidKeyException&) {
    throw InvalidMessageException("bad ratchet key");
  }
  const std::uint32_t previousChainLength = reader.u32();
  const std::uint32_t messageNumber = reader.u32();
  crypto::Bytes ciphertext = reader.rest();
  if (ciphertext.size() < kMinCiphertext) throw InvalidMessageException("short ciphertext");
  return RatchetMessage{Header{std::move(*key), previousChainLength, messageNumber}, std::move(ciphertext)};
}

crypto::Bytes PreKeyMessage::encode() const {
  ByteWriter writer;
  writer.u8(kMessageVersion)
      .u8(kPreKeyMessageKind)
      .bytes(identityKey.bytes())
      .bytes(baseKey.encode())
      .u32(signedPreKeyId);
  if (oneTimePreKeyId) {
    writer.u8(1).u32(*oneTimePreKeyId);
  } else {
    writer.u8(0);
  }
  writer.bytes(message.encode());
  return writer.take();
}

PreKeyMessage PreKeyMessage::decode(crypto::ByteView bytes) {
  ByteReader reader(bytes);
  if (reader.u8() != kMessageVersion) throw InvalidMessageException("unknown version");
  if (reader.u8() != kPreKeyMessageKind) throw InvalidMessageException("not a pre-key message");
  const crypto::ByteView identityBytes = reader.view(32);
  IdentityKey identityKey = messageKey<IdentityKey>([&] { return IdentityKey(identityBytes); });
  const crypto::ByteView baseBytes = reader.view(33);
  DhPublicKey baseKey = messageKey<DhPublicKey>([&] { return DhPublicKey::decode(baseBytes); });
  const std::uint32_t signedPreKeyId = reader.u32();
  std::optional<std::uint32_t> oneTimePreKeyId;
  if (readFlag(reader)) oneTimePreKeyId = reader.u32();
  RatchetMessage message = RatchetMessage::decode(reader.view(reader.remaining()));
  return PreKeyMessage{std::move(identityKey), std::move(baseKey), signedPreKeyId, oneTimePreKeyId,
                       std::move(message)};
}

}  // namespace qm::double_ratchet
