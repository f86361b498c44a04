#include "relay/double_ratchet/session_cipher.h"

#include <exception>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/async_mutex.h"
#include "relay/double_ratchet/exceptions.h"
#include "relay/double_ratchet/messages.h"
#include "relay/double_ratchet/session_record.h"

namespace qm::double_ratchet {

namespace detail {

// One queue of operations per lock key; the entry goes when its last user
// has finished.
struct CipherLock {
  AsyncMutex mutex;
  std::size_t users = 0;
};

struct SessionCipherState {
  std::shared_ptr<IdentityStore> identityStore;
  std::shared_ptr<PreKeyStore> preKeyStore;
  std::shared_ptr<SessionStore> sessionStore;
  ProtocolInfo info;
  RatchetLimits limits;  // no skipped messages, no kept skipped keys
  DhKeyPairSource newKeyPair;
  std::map<std::string, std::shared_ptr<CipherLock>> locks;
};

}  // namespace detail

namespace {

using detail::CipherLock;
using State = std::shared_ptr<detail::SessionCipherState>;

// The pre-key lock's key cannot be a peer id: it begins with the character 0.
const std::string kPreKeyLockKey("\0pre-keys", 9);

class LockUse {
 public:
  LockUse(State state, std::string key) : state_(std::move(state)), key_(std::move(key)) {
    std::shared_ptr<CipherLock>& slot = state_->locks[key_];
    if (!slot) slot = std::make_shared<CipherLock>();
    lock_ = slot;
    ++lock_->users;
  }
  ~LockUse() {
    if (--lock_->users != 0) return;
    auto it = state_->locks.find(key_);
    if (it != state_->locks.end() && it->second == lock_) state_->locks.erase(it);
  }
  LockUse(const LockUse&) = delete;
  LockUse& operator=(const LockUse&) = delete;
  AsyncMutex& mutex() { return lock_->mutex; }

 private:
  State state_;
  std::string key_;
  std::shared_ptr<CipherLock> lock_;
};

// Runs `action` once every earlier operation under `key` has finished,
// successfully or not, and hands back its own outcome.
template <class T>
Future<T> locked(State state, std::string key, std::function<Future<T>()> action) {
  LockUse use(state, key);
  AsyncMutex::Guard guard = co_await use.mutex().lock();
  if constexpr (std::is_void_v<T>) {
    co_await action();
  } else {
    co_return co_await action();
  }
}

Future<std::optional<SessionRecord>> load(State s, std::string peerId) {
  std::optional<crypto::SecretBytes> bytes = co_await s->sessionStore->loadSession(peerId);
  if (!bytes) co_return std::nullopt;
  try {
    co_return SessionRecord::decode(bytes->view());
  } catch (const DoubleRatchetException& e) {
    throw InvalidSessionRecordException("session record for " + peerId + ": " + e.text());
  }
}

// A low-order ratchet key is the message's fault.
crypto::Bytes ratchetDecryptChecked(const State& s, RatchetState& ratchet, const RatchetMessage& message,
                                    crypto::ByteView associatedData) {
  try {
    return ratchetDecrypt(ratchet, message, associatedData, s->info, s->newKeyPair, s->limits);
  } catch (const InvalidKeyException& e) {
    throw InvalidMessageException(e.text());
  }
}

Future<void> startFromBundle(State s, std::string peerId, PreKeyBundle bundle) {
  if (!bundle.verify()) throw InvalidKeyException("bad signed pre-key signature");
  const bool trusted = co_await s->identityStore->isTrusted(peerId, bundle.identityKey());
  if (!trusted) throw UntrustedIdentityException("identity key not trusted");
  const IdentityKeyPair local = co_await s->identityStore->identityKeyPair();
  const DhKeyPair base = s->newKeyPair();
  const crypto::SecretBytes sk = x3dhAlice(bundle, base, local, s->info);
  PendingPreKey pending;
  pending.signedPreKeyId = bundle.signedPreKeyId();
  pending.oneTimePreKeyId = bundle.oneTimePreKeyId();
  SessionState state{bundle.identityKey(), associatedData(local.identityKey(), bundle.identityKey()),
                     base.publicKey(), pending, ratchetInitAlice(sk, bundle.signedPreKey(), s->info, s->newKeyPair)};
  std::optional<SessionRecord> loaded = co_await load(s, peerId);
  SessionRecord record = loaded ? std::move(*loaded) : SessionRecord();
  record.promote(std::move(state));
  co_await s->sessionStore->storeSession(peerId, record.encode());
  co_await s->identityStore->rememberIdentity(peerId, bundle.identityKey());
}

Future<crypto::Bytes> encryptFor(State s, std::string peerId, crypto::Bytes plaintext) {
  std::optional<SessionRecord> record = co_await load(s, peerId);
  SessionState* current = record ? record->current() : nullptr;
  if (current == nullptr || !current->ratchet.sendingChainKey) throw NoSessionException("no session with " + peerId);
  RatchetMessage message = ratchetEncrypt(current->ratchet, plaintext, current->associatedData, s->info);
  crypto::Bytes wire;
  if (!current->pending) {
    wire = message.encode();
  } else {
    // Until the peer replies, every message carries what it needs to start
    // the session: the same base key and pre-key ids each time.
    const IdentityKeyPair local = co_await s->identityStore->identityKeyPair();
    current = record->current();
    wire = PreKeyMessage{local.identityKey(), current->baseKey, current->pending->signedPreKeyId,
                         current->pending->oneTimePreKeyId, std::move(message)}
               .encode();
  }
  co_await s->sessionStore->storeSession(peerId, record->encode());
  co_return wire;
}

// Whether a state already knows the message's chain.
bool knowsChain(const SessionState& state, const Header& header) {
  if (state.ratchet.dhRemote && *state.ratchet.dhRemote == header.ratchetKey) return true;
  return state.ratchet.findSkipped(skippedKey(header.ratchetKey, header.messageNumber)) != nullptr;
}

Future<crypto::Bytes> decryptWith(State s, std::string peerId, SessionRecord record, std::vector<std::size_t> candidates,
                                  RatchetMessage message, SessionCipher::PlaintextCallback onPlaintext, bool promote) {
  std::vector<std::size_t> ordered;
  for (std::size_t i : candidates) {
    if (knowsChain(record.states()[i], message.header)) ordered.push_back(i);
  }
  for (std::size_t i : candidates) {
    if (!knowsChain(record.states()[i], message.header)) ordered.push_back(i);
  }

  // One failure reaches the caller: the last duplicate met, else the first
  // invalid message.
  std::exception_ptr remembered;
  std::optional<std::size_t> decryptedBy;
  std::optional<RatchetState> advanced;
  crypto::Bytes plaintext;
  for (std::size_t n = 0; n < ordered.size(); ++n) {
    const std::size_t i = ordered[n];
    SessionState& candidate = record.states()[i];
    // Each candidate decrypts on a copy, so that one that fails cannot reach
    // the store when a later one succeeds; the last may work in place, as
    // nothing is stored when it fails.
    const bool last = n + 1 == ordered.size();
    std::optional<RatchetState> copy;
    if (!last) copy.emplace(candidate.ratchet.copy());
    RatchetState& working = last ? candidate.ratchet : *copy;
    try {
      plaintext = ratchetDecryptChecked(s, working, message, candidate.associatedData);
    } catch (const DuplicateMessageException&) {
      remembered = std::current_exception();
      continue;
    } catch (const InvalidMessageException&) {
      if (!remembered) remembered = std::current_exception();
      continue;
    }
    decryptedBy = i;
    if (copy) advanced.emplace(std::move(*copy));
    break;
  }
  if (!decryptedBy) {
    if (remembered) std::rethrow_exception(remembered);
    throw InvalidMessageException("no session decrypts the message");
  }

  co_await onPlaintext(plaintext);
  const bool currentPending = record.states().front().pending.has_value();
  SessionState& state = record.states()[*decryptedBy];
  if (advanced) state.ratchet = std::move(*advanced);
  state.pending.reset();
  // An older state that decrypts while the current one still waits for its
  // first reply is the one the peer uses.
  if (promote && *decryptedBy != 0 && currentPending) record.promote(*decryptedBy);
  co_await s->sessionStore->storeSession(peerId, record.encode());
  co_return plaintext;
}

Future<crypto::Bytes> decryptRatchetMessage(State s, std::string peerId, RatchetMessage message,
                                            SessionCipher::PlaintextCallback onPlaintext) {
  std::optional<SessionRecord> record = co_await load(s, peerId);
  if (!record || record->states().empty()) throw NoSessionException("no session with " + peerId);
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < record->states().size(); ++i) all.push_back(i);
  Future<crypto::Bytes> done =
      decryptWith(s, peerId, std::move(*record), std::move(all), std::move(message), std::move(onPlaintext), true);
  co_return co_await done;
}

// The first byte where two keys differ decides, read as unsigned values.
bool smallerBaseKey(const DhPublicKey& a, const DhPublicKey& b) {
  for (std::size_t i = 0; i < 32; ++i) {
    if (a.bytes()[i] != b.bytes()[i]) return a.bytes()[i] < b.bytes()[i];
  }
  return false;
}

Future<crypto::Bytes> startFromPreKeyMessage(State s, std::string peerId, SessionRecord record, PreKeyMessage message,
                                             SessionCipher::PlaintextCallback onPlaintext) {
  const bool used = co_await s->preKeyStore->isBaseKeyUsed(message.signedPreKeyId, message.baseKey);
  if (used) throw DuplicateMessageException("pre-key message replayed");
  const std::optional<SignedPreKey> signedPreKey = co_await s->preKeyStore->loadSignedPreKey(message.signedPreKeyId);
  if (!signedPreKey) throw InvalidKeyIdException("no signed pre-key " + std::to_string(message.signedPreKeyId));
  std::optional<OneTimePreKey> oneTimePreKey;
  if (message.oneTimePreKeyId) {
    oneTimePreKey = co_await s->preKeyStore->loadOneTimePreKey(*message.oneTimePreKeyId);
    if (!oneTimePreKey) throw InvalidKeyIdException("no one-time pre-key " + std::to_string(*message.oneTimePreKeyId));
  }
  const IdentityKeyPair local = co_await s->identityStore->identityKeyPair();
  std::optional<crypto::SecretBytes> sk;
  try {
    sk = x3dhBob(message.baseKey, message.identityKey, local, s->info, oneTimePreKey ? &*oneTimePreKey : nullptr,
                 *signedPreKey);
  } catch (const InvalidKeyException& e) {
    throw InvalidMessageException(e.text());
  }
  crypto::Bytes ad = associatedData(message.identityKey, local.identityKey());
  SessionState state{message.identityKey, std::move(ad), message.baseKey, std::nullopt,
                     ratchetInitBob(*sk, signedPreKey->keyPair())};
  const crypto::Bytes plaintext = ratchetDecryptChecked(s, state.ratchet, message.message, state.associatedData);

  const SessionState* current = record.current();
  if (current == nullptr || !current->pending) {
    record.promote(std::move(state));
  } else if (smallerBaseKey(current->baseKey, message.baseKey)) {
    // Both sides started a session at once; both settle on the one whose
    // base key is smaller, and keep the other behind it.
    record.keep(std::move(state));
  } else {
    record.promote(std::move(state));
  }

  co_await onPlaintext(plaintext);
  co_await s->sessionStore->storeSession(peerId, record.encode());
  co_await s->identityStore->rememberIdentity(peerId, message.identityKey);
  co_await s->preKeyStore->markBaseKeyUsed(message.signedPreKeyId, message.baseKey);
  if (oneTimePreKey) co_await s->preKeyStore->removeOneTimePreKey(oneTimePreKey->id());
  co_return plaintext;
}

Future<crypto::Bytes> decryptPreKeyMessage(State s, std::string peerId, PreKeyMessage message,
                                           SessionCipher::PlaintextCallback onPlaintext) {
  const bool trusted = co_await s->identityStore->isTrusted(peerId, message.identityKey);
  if (!trusted) throw UntrustedIdentityException("identity key not trusted");
  std::optional<SessionRecord> loaded = co_await load(s, peerId);
  SessionRecord record = loaded ? std::move(*loaded) : SessionRecord();
  // States that this same X3DH already started take the message's later
  // pre-key messages.
  std::vector<std::size_t> matching;
  for (std::size_t i = 0; i < record.states().size(); ++i) {
    const SessionState& state = record.states()[i];
    if (state.baseKey == message.baseKey && state.remoteIdentity == message.identityKey) matching.push_back(i);
  }
  if (!matching.empty()) {
    Future<crypto::Bytes> done = decryptWith(s, peerId, std::move(record), std::move(matching),
                                             std::move(message.message), std::move(onPlaintext), false);
    co_return co_await done;
  }
  std::function<Future<crypto::Bytes>()> start = [s, peerId, record, message, onPlaintext]() {
    return startFromPreKeyMessage(s, peerId, record, message, onPlaintext);
  };
  Future<crypto::Bytes> done = locked<crypto::Bytes>(s, kPreKeyLockKey, std::move(start));
  co_return co_await done;
}

Future<crypto::Bytes> decryptPayload(State s, std::string peerId, crypto::Bytes payload,
                                     SessionCipher::PlaintextCallback onPlaintext) {
  if (payload.size() < 2 || payload[0] != kMessageVersion) throw InvalidMessageException("unknown version");
  if (payload[1] == kRatchetMessageKind) {
    RatchetMessage message = RatchetMessage::decode(payload);
    Future<crypto::Bytes> done = decryptRatchetMessage(s, peerId, std::move(message), std::move(onPlaintext));
    co_return co_await done;
  }
  if (payload[1] == kPreKeyMessageKind) {
    PreKeyMessage message = PreKeyMessage::decode(payload);
    Future<crypto::Bytes> done = decryptPreKeyMessage(s, peerId, std::move(message), std::move(onPlaintext));
    co_return co_await done;
  }
  throw InvalidMessageException("unknown message type");
}

}  // namespace

SessionCipher::SessionCipher(std::shared_ptr<IdentityStore> identityStore, std::shared_ptr<PreKeyStore> preKeyStore,
                             std::shared_ptr<SessionStore> sessionStore, DhKeyPairSource newKeyPair)
    : state_(std::make_shared<detail::SessionCipherState>()) {
  state_->identityStore = std::move(identityStore);
  state_->preKeyStore = std::move(preKeyStore);
  state_->sessionStore = std::move(sessionStore);
  state_->newKeyPair = newKeyPair ? std::move(newKeyPair) : DhKeyPairSource([] { return DhKeyPair::generate(); });
}

SessionCipher::~SessionCipher() = default;

Future<void> SessionCipher::processBundle(std::string peerId, PreKeyBundle bundle) {
  State s = state_;
  std::function<Future<void>()> action = [s, peerId, bundle = std::move(bundle)]() mutable {
    return startFromBundle(s, peerId, std::move(bundle));
  };
  return locked<void>(s, std::move(peerId), std::move(action));
}

Future<crypto::Bytes> SessionCipher::encrypt(std::string peerId, crypto::Bytes plaintext) {
  State s = state_;
  // Each action runs once, so it hands its arguments on.
  std::function<Future<crypto::Bytes>()> action = [s, peerId, plaintext = std::move(plaintext)]() mutable {
    return encryptFor(s, peerId, std::move(plaintext));
  };
  return locked<crypto::Bytes>(s, std::move(peerId), std::move(action));
}

Future<crypto::Bytes> SessionCipher::decrypt(std::string peerId, crypto::Bytes payload,
                                             PlaintextCallback onPlaintext) {
  State s = state_;
  std::function<Future<crypto::Bytes>()> action = [s, peerId, payload = std::move(payload),
                                                    onPlaintext = std::move(onPlaintext)]() mutable {
    return decryptPayload(s, peerId, std::move(payload), std::move(onPlaintext));
  };
  return locked<crypto::Bytes>(s, std::move(peerId), std::move(action));
}

}  // namespace qm::double_ratchet
