#include "relay/double_ratchet/pre_keys.h"

#include "platform/log/errors.h"
#include "relay/double_ratchet/byte_io.h"
#include "relay/double_ratchet/exceptions.h"

namespace qm::double_ratchet {

namespace {

constexpr std::uint8_t kBundleVersion = 2;

crypto::Bytes utf8(std::string_view text) { return crypto::toBytes(crypto::textBytes(text)); }

std::int64_t floorSeconds(DateTime time) {
  const std::int64_t ms = time.millisecondsSinceEpoch();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

}  // namespace

ProtocolInfo::ProtocolInfo()
    : x3dhInfo_(utf8("peer-sessions/1 X3DH")),
      ratchetInfo_(utf8("peer-sessions/1 Ratchet")),
      messageKeysInfo_(utf8("peer-sessions/1 MessageKeys")),
      signedPreKeyInfo_(utf8("peer-sessions/1 signed pre-key")) {}

crypto::Bytes signedPreKeyMessage(const ProtocolInfo& info, std::uint32_t id, const DhPublicKey& signedPreKey) {
  ByteWriter writer;
  writer.bytes(info.signedPreKeyInfo()).u32(id).bytes(signedPreKey.encode());
  return writer.take();
}

SignedPreKey SignedPreKey::generate(const IdentityKeyPair& identity, std::uint32_t id, DateTime createdAt) {
  DhKeyPair keyPair = DhKeyPair::generate();
  const crypto::Bytes64 signature = identity.sign(signedPreKeyMessage(ProtocolInfo(), id, keyPair.publicKey()));
  return SignedPreKey(id, std::move(keyPair), signature, createdAt);
}

bool SignedPreKey::verify(const IdentityKey& identity) const {
  return identity.verify(signedPreKeyMessage(ProtocolInfo(), id_, keyPair_.publicKey()), signature_);
}

crypto::SecretBytes SignedPreKey::encode() const {
  ByteWriter writer;
  writer.u32(id_).bytes(keyPair_.privateKey().view()).bytes(signature_).u32(
      static_cast<std::uint64_t>(floorSeconds(createdAt_)));
  return writer.takeSecret();
}

SignedPreKey SignedPreKey::decode(crypto::ByteView bytes) {
  ByteReader reader(bytes);
  const std::uint32_t id = reader.u32();
  DhKeyPair keyPair = DhKeyPair::fromPrivate(reader.view(32));
  const crypto::Bytes64 signature = crypto::toArray<64>(reader.view(64));
  const std::uint32_t seconds = reader.u32();
  reader.end();
  return SignedPreKey(id, std::move(keyPair), signature,
                      DateTime::fromMillisecondsSinceEpoch(static_cast<std::int64_t>(seconds) * 1000));
}

OneTimePreKey OneTimePreKey::generate(std::uint32_t id) { return OneTimePreKey(id, DhKeyPair::generate()); }

std::vector<OneTimePreKey> OneTimePreKey::generateMany(std::uint32_t firstId, std::uint32_t count) {
  std::vector<OneTimePreKey> keys;
  for (std::uint32_t i = 0; i < count; ++i) keys.push_back(generate(firstId + i));
  return keys;
}

crypto::SecretBytes OneTimePreKey::encode() const {
  ByteWriter writer;
  writer.u32(id_).bytes(keyPair_.privateKey().view());
  return writer.takeSecret();
}

OneTimePreKey OneTimePreKey::decode(crypto::ByteView bytes) {
  ByteReader reader(bytes);
  const std::uint32_t id = reader.u32();
  DhKeyPair keyPair = DhKeyPair::fromPrivate(reader.view(32));
  reader.end();
  return OneTimePreKey(id, std::move(keyPair));
}

PreKeyBundle::PreKeyBundle(IdentityKey identityKey, std::uint32_t signedPreKeyId, DhPublicKey signedPreKey,
                           crypto::Bytes signedPreKeySignature, std::optional<std::uint32_t> oneTimePreKeyId,
                           std::optional<DhPublicKey> oneTimePreKey)
    : identityKey_(std::move(identityKey)),
      signedPreKeyId_(signedPreKeyId),
      signedPreKey_(std::move(signedPreKey)),
      signedPreKeySignature_(std::move(signedPreKeySignature)),
      oneTimePreKeyId_(oneTimePreKeyId),
      oneTimePreKey_(std::move(oneTimePreKey)) {
  if (oneTimePreKeyId_.has_value() != oneTimePreKey_.has_value()) {
    throw ArgumentError("a one-time pre-key needs its id, and the other way round");
  }
}

PreKeyBundle PreKeyBundle::of(const IdentityKey& identityKey, const SignedPreKey& signedPreKey) {
  return PreKeyBundle(identityKey, signedPreKey.id(), signedPreKey.keyPair().publicKey(),
                      crypto::toBytes(signedPreKey.signature()));
}

bool PreKeyBundle::verify() const {
  return identityKey_.verify(signedPreKeyMessage(ProtocolInfo(), signedPreKeyId_, signedPreKey_),
                             signedPreKeySignature_);
}

crypto::Bytes PreKeyBundle::encode() const {
  ByteWriter writer;
  writer.u8(kBundleVersion)
      .bytes(identityKey_.bytes())
      .u32(signedPreKeyId_)
      .bytes(signedPreKey_.encode())
      .bytes(signedPreKeySignature_);
  if (oneTimePreKey_) {
    writer.u8(1).u32(*oneTimePreKeyId_).bytes(oneTimePreKey_->encode());
  } else {
    writer.u8(0);
  }
  return writer.take();
}

PreKeyBundle PreKeyBundle::decode(crypto::ByteView bytes) {
  ByteReader reader(bytes);
  if (reader.u8() != kBundleVersion) throw InvalidMessageException("unknown bundle version");
  IdentityKey identityKey(reader.view(32));
  const std::uint32_t signedPreKeyId = reader.u32();
  DhPublicKey signedPreKey = DhPublicKey::decode(reader.view(33));
  crypto::Bytes signature = reader.bytes(64);
  std::optional<std::uint32_t> oneTimeId;
  std::optional<DhPublicKey> oneTimeKey;
  if (readFlag(reader)) {
    oneTimeId = reader.u32();
    oneTimeKey = DhPublicKey::decode(reader.view(33));
  }
  reader.end();
  return PreKeyBundle(std::move(identityKey), signedPreKeyId, std::move(signedPreKey), std::move(signature),
                      oneTimeId, std::move(oneTimeKey));
}

}  // namespace qm::double_ratchet
