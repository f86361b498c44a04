#include "relay/double_ratchet/session_record.h"

#include <algorithm>
#include <charconv>

#include "platform/log/errors.h"
#include "relay/double_ratchet/exceptions.h"

namespace qm::double_ratchet {

namespace {

constexpr std::uint8_t kRecordVersion = 1;

void writeOptionalKey(ByteWriter& writer, const std::optional<DhPublicKey>& key) {
  if (!key) {
    writer.u8(0);
  } else {
    writer.u8(1).bytes(key->bytes());
  }
}

// The ratchet key and message number of a text key made by skippedKey.
std::pair<crypto::Bytes32, std::uint64_t> splitSkippedKey(const std::string& key) {
  const std::size_t colon = key.find(':');
  std::uint64_t number = 0;
  if (colon != 64) throw StateError("malformed skipped message key");
  const char* end = key.data() + key.size();
  const auto parsed = std::from_chars(key.data() + colon + 1, end, number);
  if (parsed.ec != std::errc() || parsed.ptr != end) throw StateError("malformed skipped message key");
  return {crypto::fromHexFixed<32>(std::string_view(key).substr(0, 64)), number};
}

}  // namespace

std::string skippedKey(const DhPublicKey& ratchetKey, std::uint64_t messageNumber) {
  return hex(ratchetKey.bytes()) + ":" + std::to_string(messageNumber);
}

const crypto::SecretBytes* RatchetState::findSkipped(const std::string& key) const {
  for (const auto& [k, v] : skipped) {
    if (k == key) return &v;
  }
  return nullptr;
}

void RatchetState::putSkipped(std::string key, crypto::SecretBytes messageKey) {
  for (auto& [k, v] : skipped) {
    if (k == key) {
      v = std::move(messageKey);
      return;
    }
  }
  skipped.emplace_back(std::move(key), std::move(messageKey));
}

std::optional<crypto::SecretBytes> RatchetState::takeSkipped(const std::string& key) {
  for (auto it = skipped.begin(); it != skipped.end(); ++it) {
    if (it->first == key) {
      crypto::SecretBytes out = std::move(it->second);
      skipped.erase(it);
      return out;
    }
  }
  return std::nullopt;
}

void RatchetState::write(ByteWriter& writer) const {
  writer.bytes(dhSelf.privateKey().view()).bytes(dhSelf.publicKey().bytes());
  writeOptionalKey(writer, dhRemote);
  writer.bytes(rootKey.view());
  writer.optional(sendingChainKey).optional(receivingChainKey);
  writer.u32(sendCount).u32(receiveCount).u32(previousSendCount);
  writer.u32(skipped.size());
  for (const auto& [key, messageKey] : skipped) {
    const auto [ratchetKey, number] = splitSkippedKey(key);
    writer.bytes(ratchetKey).u32(number).bytes(messageKey.view());
  }
  writer.u8(previous.size());
  for (const DhPublicKey& key : previous) writer.bytes(key.bytes());
}

RatchetState RatchetState::read(ByteReader& reader) {
  const crypto::ByteView privateKey = reader.view(32);
  const crypto::ByteView publicKey = reader.view(32);
  DhKeyPair dhSelf = DhKeyPair::fromStorage(privateKey, publicKey);
  std::optional<DhPublicKey> dhRemote;
  if (readFlag(reader)) dhRemote.emplace(reader.view(32));
  crypto::SecretBytes rootKey = reader.secret(32);
  std::optional<crypto::SecretBytes> sendingChainKey = reader.optionalSecret();
  std::optional<crypto::SecretBytes> receivingChainKey = reader.optionalSecret();
  const std::uint32_t sendCount = reader.u32();
  const std::uint32_t receiveCount = reader.u32();
  const std::uint32_t previousSendCount = reader.u32();
  RatchetState state(std::move(dhSelf), std::move(dhRemote), std::move(rootKey), std::move(sendingChainKey),
                     std::move(receivingChainKey), sendCount, receiveCount, previousSendCount);
  // Counts are read one entry at a time, never reserved: each entry needs
  // its bytes to be there.
  const std::uint32_t skippedCount = reader.u32();
  for (std::uint32_t i = 0; i < skippedCount; ++i) {
    const DhPublicKey ratchetKey(reader.view(32));
    const std::uint32_t number = reader.u32();
    state.putSkipped(skippedKey(ratchetKey, number), reader.secret(32));
  }
  const std::uint8_t previousCount = reader.u8();
  for (std::uint8_t i = 0; i < previousCount; ++i) state.previous.emplace_back(reader.view(32));
  return state;
}

void SessionState::write(ByteWriter& writer) const {
  writer.bytes(remoteIdentity.bytes()).blob(associatedData).bytes(baseKey.bytes());
  if (!pending) {
    writer.u8(0);
  } else {
    writer.u8(1).u32(pending->signedPreKeyId);
    if (pending->oneTimePreKeyId) {
      writer.u8(1).u32(*pending->oneTimePreKeyId);
    } else {
      writer.u8(0);
    }
  }
  ratchet.write(writer);
}

SessionState SessionState::read(ByteReader& reader) {
  IdentityKey remoteIdentity(reader.view(32));
  crypto::Bytes associatedData = reader.blob();
  DhPublicKey baseKey(reader.view(32));
  std::optional<PendingPreKey> pending;
  if (readFlag(reader)) {
    PendingPreKey p;
    p.signedPreKeyId = reader.u32();
    if (readFlag(reader)) p.oneTimePreKeyId = reader.u32();
    pending = p;
  }
  RatchetState ratchet = RatchetState::read(reader);
  return SessionState{std::move(remoteIdentity), std::move(associatedData), std::move(baseKey), pending,
                      std::move(ratchet)};
}

void SessionRecord::trim() {
  while (states_.size() > kMaxSessionStates) states_.pop_back();
}

void SessionRecord::promote(SessionState state) {
  states_.insert(states_.begin(), std::move(state));
  trim();
}

void SessionRecord::promote(std::size_t index) {
  if (index >= states_.size()) throw RangeError("no session state at " + std::to_string(index));
  std::rotate(states_.begin(), states_.begin() + static_cast<std::ptrdiff_t>(index),
              states_.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

void SessionRecord::keep(SessionState state) {
  states_.insert(states_.empty() ? states_.begin() : states_.begin() + 1, std::move(state));
  trim();
}

crypto::SecretBytes SessionRecord::encode() const {
  // A state without skipped keys takes about 330 bytes.
  ByteWriter writer(5 + 384 * states_.size());
  writer.u8(kRecordVersion).u32(states_.size());
  for (const SessionState& state : states_) state.write(writer);
  return writer.takeSecret();
}

SessionRecord SessionRecord::decode(crypto::ByteView bytes) {
  ByteReader reader(bytes);
  if (reader.u8() != kRecordVersion) throw InvalidMessageException("unknown session record version");
  const std::uint32_t count = reader.u32();
  SessionRecord record;
  for (std::uint32_t i = 0; i < count; ++i) record.states_.push_back(SessionState::read(reader));
  reader.end();
  return record;
}

}  // namespace qm::double_ratchet
