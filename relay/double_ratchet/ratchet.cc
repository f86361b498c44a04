#include "relay/double_ratchet/ratchet.h"

#include <algorithm>

#include "platform/crypto/cipher.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "relay/double_ratchet/exceptions.h"

namespace qm::double_ratchet {

namespace {

const crypto::Bytes32 kZeroSalt{};

// The 80 derived bytes: encryption key, MAC key, IV.
struct MessageKeys {
  crypto::SecretBytes okm;
  crypto::ByteView encryptionKey() const { return okm.view().subspan(0, 32); }
  crypto::ByteView macKey() const { return okm.view().subspan(32, 32); }
  crypto::ByteView iv() const { return okm.view().subspan(64, 16); }
};

MessageKeys messageKeys(const crypto::SecretBytes& messageKey, const ProtocolInfo& info) {
  return MessageKeys{hkdf(messageKey.view(), info.messageKeysInfo(), 80, kZeroSalt)};
}

std::pair<crypto::SecretBytes, crypto::SecretBytes> halves(const crypto::SecretBytes& okm) {
  return {crypto::SecretBytes(okm.view().first(32)), crypto::SecretBytes(okm.view().subspan(32, 32))};
}

crypto::SecretBytes joined(std::initializer_list<const crypto::SecretBytes*> parts) {
  std::size_t size = 0;
  for (const crypto::SecretBytes* part : parts) size += part->size();
  crypto::SecretBytes out(size);
  std::size_t at = 0;
  for (const crypto::SecretBytes* part : parts) {
    std::copy(part->view().begin(), part->view().end(), out.data() + at);
    at += part->size();
  }
  return out;
}

crypto::Bytes authenticated(crypto::ByteView associatedData, const Header& header) {
  crypto::Bytes out(associatedData.begin(), associatedData.end());
  const crypto::Bytes encoded = header.encode();
  out.insert(out.end(), encoded.begin(), encoded.end());
  return out;
}

void skipMessageKeys(RatchetState& state, std::uint64_t until, const RatchetLimits& limits) {
  if (state.receiveCount + limits.maxSkip < until) throw InvalidMessageException("too many skipped messages");
  if (!state.receivingChainKey || !state.dhRemote) return;
  while (state.receiveCount < until) {
    auto [chainKey, messageKey] = kdfCk(*state.receivingChainKey);
    state.putSkipped(skippedKey(*state.dhRemote, state.receiveCount), std::move(messageKey));
    state.receivingChainKey = std::move(chainKey);
    ++state.receiveCount;
  }
  while (state.skipped.size() > limits.maxSkippedKeys) state.skipped.erase(state.skipped.begin());
}

void dhRatchet(RatchetState& state, const Header& header, const ProtocolInfo& info,
               const DhKeyPairSource& newKeyPair) {
  if (state.dhRemote) {
    state.previous.push_back(*state.dhRemote);
    if (state.previous.size() > kMaxPreviousRatchetKeys) state.previous.erase(state.previous.begin());
  }
  state.previousSendCount = state.sendCount;
  state.sendCount = 0;
  state.receiveCount = 0;
  state.dhRemote = header.ratchetKey;
  auto [rootKey, receivingChainKey] = kdfRk(state.rootKey, state.dhSelf.agree(*state.dhRemote), info);
  state.rootKey = std::move(rootKey);
  state.receivingChainKey = std::move(receivingChainKey);
  state.dhSelf = newKeyPair();
  auto [nextRootKey, sendingChainKey] = kdfRk(state.rootKey, state.dhSelf.agree(*state.dhRemote), info);
  state.rootKey = std::move(nextRootKey);
  state.sendingChainKey = std::move(sendingChainKey);
}

}  // namespace

crypto::SecretBytes hkdf(crypto::ByteView inputKey, crypto::ByteView info, std::size_t length, crypto::ByteView salt) {
  return crypto::hkdfSha256(inputKey, salt, info, length);
}

crypto::Bytes32 hmacSha256(crypto::ByteView key, crypto::ByteView data) { return crypto::hmacSha256(key, data); }

crypto::SecretBytes kdfX3dh(crypto::ByteView dhOutputs, const ProtocolInfo& info) {
  crypto::SecretBytes input(32 + dhOutputs.size());
  std::fill(input.data(), input.data() + 32, 0xFF);
  std::copy(dhOutputs.begin(), dhOutputs.end(), input.data() + 32);
  return hkdf(input.view(), info.x3dhInfo(), 32, kZeroSalt);
}

std::pair<crypto::SecretBytes, crypto::SecretBytes> kdfRk(const crypto::SecretBytes& rootKey,
                                                          const crypto::SecretBytes& dhOutput,
                                                          const ProtocolInfo& info) {
  return halves(hkdf(dhOutput.view(), info.ratchetInfo(), 64, rootKey.view()));
}

std::pair<crypto::SecretBytes, crypto::SecretBytes> kdfCk(const crypto::SecretBytes& chainKey) {
  static const std::uint8_t kChainStep = 0x02;
  static const std::uint8_t kMessageStep = 0x01;
  crypto::WipedArray<32> next, message;
  next.bytes = hmacSha256(chainKey.view(), crypto::ByteView(&kChainStep, 1));
  message.bytes = hmacSha256(chainKey.view(), crypto::ByteView(&kMessageStep, 1));
  return {crypto::SecretBytes(next.view()), crypto::SecretBytes(message.view())};
}

crypto::SecretBytes x3dhAlice(const PreKeyBundle& bundle, const DhKeyPair& baseKeyPair, const IdentityKeyPair& local,
                              const ProtocolInfo& info) {
  const crypto::SecretBytes dh1 = local.dhKeyPair().agree(bundle.signedPreKey());
  const crypto::SecretBytes dh2 = baseKeyPair.agree(bundle.identityKey().dh());
  const crypto::SecretBytes dh3 = baseKeyPair.agree(bundle.signedPreKey());
  if (!bundle.oneTimePreKey()) return kdfX3dh(joined({&dh1, &dh2, &dh3}).view(), info);
  const crypto::SecretBytes dh4 = baseKeyPair.agree(*bundle.oneTimePreKey());
  return kdfX3dh(joined({&dh1, &dh2, &dh3, &dh4}).view(), info);
}

crypto::SecretBytes x3dhBob(const DhPublicKey& baseKey, const IdentityKey& initiator, const IdentityKeyPair& local,
                            const ProtocolInfo& info, const OneTimePreKey* oneTimePreKey,
                            const SignedPreKey& signedPreKey) {
  const crypto::SecretBytes dh1 = signedPreKey.keyPair().agree(initiator.dh());
  const crypto::SecretBytes dh2 = local.dhKeyPair().agree(baseKey);
  const crypto::SecretBytes dh3 = signedPreKey.keyPair().agree(baseKey);
  if (oneTimePreKey == nullptr) return kdfX3dh(joined({&dh1, &dh2, &dh3}).view(), info);
  const crypto::SecretBytes dh4 = oneTimePreKey->keyPair().agree(baseKey);
  return kdfX3dh(joined({&dh1, &dh2, &dh3, &dh4}).view(), info);
}

crypto::Bytes associatedData(const IdentityKey& initiator, const IdentityKey& responder) {
  return crypto::concat({initiator.bytes(), responder.bytes()});
}

crypto::Bytes encrypt(const crypto::SecretBytes& messageKey, crypto::ByteView plaintext, crypto::ByteView authData,
                      const ProtocolInfo& info) {
  const MessageKeys keys = messageKeys(messageKey, info);
  crypto::Bytes out = crypto::aes256CbcEncrypt(keys.encryptionKey(), keys.iv(), plaintext);
  // The tag covers the authenticated data and the ciphertext.
  const crypto::Bytes32 tag = crypto::hmacSha256(keys.macKey(), {authData, out});
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

crypto::Bytes decrypt(const crypto::SecretBytes& messageKey, crypto::ByteView body, crypto::ByteView authData,
                      const ProtocolInfo& info) {
  if (body.size() < kMinCiphertext || (body.size() - kTagSize) % 16 != 0) {
    throw InvalidMessageException("bad ciphertext length");
  }
  const MessageKeys keys = messageKeys(messageKey, info);
  const crypto::ByteView cipher = body.first(body.size() - kTagSize);
  const crypto::Bytes32 tag = crypto::hmacSha256(keys.macKey(), {authData, cipher});
  if (!crypto::constantTimeEqual(tag, body.last(kTagSize))) throw InvalidMessageException("bad MAC");
  try {
    return crypto::aes256CbcDecrypt(keys.encryptionKey(), keys.iv(), cipher);
  } catch (const Error&) {
    throw InvalidMessageException("bad padding");
  }
}

RatchetState ratchetInitAlice(const crypto::SecretBytes& sk, const DhPublicKey& signedPreKey, const ProtocolInfo& info,
                              const DhKeyPairSource& newKeyPair) {
  DhKeyPair dhSelf = newKeyPair();
  auto [rootKey, sendingChainKey] = kdfRk(sk, dhSelf.agree(signedPreKey), info);
  return RatchetState(std::move(dhSelf), signedPreKey, std::move(rootKey), std::move(sendingChainKey), std::nullopt, 0,
                      0, 0);
}

RatchetState ratchetInitBob(const crypto::SecretBytes& sk, const DhKeyPair& signedPreKeyPair) {
  return RatchetState(signedPreKeyPair, std::nullopt, sk, std::nullopt, std::nullopt, 0, 0, 0);
}

RatchetMessage ratchetEncrypt(RatchetState& state, crypto::ByteView plaintext, crypto::ByteView associatedData,
                              const ProtocolInfo& info) {
  if (!state.sendingChainKey) throw StateError("no sending chain: this side has not received a message yet");
  if (state.sendCount >= kMaxSendCount) throw StateError("sending chain used up: wait for a reply");
  auto [chainKey, messageKey] = kdfCk(*state.sendingChainKey);
  state.sendingChainKey = std::move(chainKey);
  Header header{state.dhSelf.publicKey(), static_cast<std::uint32_t>(state.previousSendCount),
                static_cast<std::uint32_t>(state.sendCount)};
  ++state.sendCount;
  crypto::Bytes ciphertext = encrypt(messageKey, plaintext, authenticated(associatedData, header), info);
  return RatchetMessage{std::move(header), std::move(ciphertext)};
}

crypto::Bytes ratchetDecrypt(RatchetState& state, const RatchetMessage& message, crypto::ByteView associatedData,
                             const ProtocolInfo& info, const DhKeyPairSource& newKeyPair,
                             const RatchetLimits& limits) {
  const Header& header = message.header;
  const crypto::Bytes authData = authenticated(associatedData, header);
  if (std::optional<crypto::SecretBytes> skipped = state.takeSkipped(skippedKey(header.ratchetKey,
                                                                                header.messageNumber))) {
    return decrypt(*skipped, message.ciphertext, authData, info);
  }
  if (std::find(state.previous.begin(), state.previous.end(), header.ratchetKey) != state.previous.end()) {
    throw DuplicateMessageException("message key of an earlier chain already used or dropped");
  }
  if (!state.dhRemote || !(*state.dhRemote == header.ratchetKey)) {
    skipMessageKeys(state, header.previousChainLength, limits);
    dhRatchet(state, header, info, newKeyPair);
  } else if (header.messageNumber < state.receiveCount) {
    throw DuplicateMessageException("message key already used");
  }
  if (!state.receivingChainKey) throw InvalidMessageException("no receiving chain for this ratchet key");
  skipMessageKeys(state, header.messageNumber, limits);
  auto [chainKey, messageKey] = kdfCk(*state.receivingChainKey);
  state.receivingChainKey = std::move(chainKey);
  ++state.receiveCount;
  return decrypt(messageKey, message.ciphertext, authData, info);
}

}  // namespace qm::double_ratchet
