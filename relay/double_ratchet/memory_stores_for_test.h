#pragma once

// In-memory stores for the cipher's tests and benchmarks (never linked into
// the program). Each records the calls it takes in a shared log, so tests
// can see what ran and in which order, and counts its writes.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/crypto/bytes.h"
#include "relay/double_ratchet/byte_io.h"
#include "relay/double_ratchet/ratchet.h"
#include "relay/double_ratchet/stores.h"

namespace qm::double_ratchet::test {

using CallLog = std::shared_ptr<std::vector<std::string>>;

class MemoryIdentityStore final : public IdentityStore {
 public:
  MemoryIdentityStore(IdentityKeyPair pair, CallLog log) : pair_(std::move(pair)), log_(std::move(log)) {}

  Future<IdentityKeyPair> identityKeyPair() override { co_return pair_; }
  Future<bool> isTrusted(std::string peerId, IdentityKey) override {
    if (log_) log_->push_back("isTrusted " + peerId);
    co_return distrusted.count(peerId) == 0;
  }
  Future<void> rememberIdentity(std::string peerId, IdentityKey) override {
    if (log_) log_->push_back("rememberIdentity " + peerId);
    remembered.push_back(peerId);
    co_return;
  }

  std::set<std::string> distrusted;
  std::vector<std::string> remembered;

 private:
  IdentityKeyPair pair_;
  CallLog log_;
};

class MemoryPreKeyStore final : public PreKeyStore {
 public:
  explicit MemoryPreKeyStore(CallLog log) : log_(std::move(log)) {}

  Future<std::optional<SignedPreKey>> loadSignedPreKey(std::uint32_t id) override {
    auto it = signedPreKeys.find(id);
    if (it == signedPreKeys.end()) co_return std::nullopt;
    co_return it->second;
  }
  Future<std::optional<OneTimePreKey>> loadOneTimePreKey(std::uint32_t id) override {
    auto it = oneTimePreKeys.find(id);
    if (it == oneTimePreKeys.end()) co_return std::nullopt;
    co_return it->second;
  }
  Future<void> removeOneTimePreKey(std::uint32_t id) override {
    if (log_) log_->push_back("removeOneTimePreKey " + std::to_string(id));
    ++removals;
    oneTimePreKeys.erase(id);
    co_return;
  }
  Future<bool> isBaseKeyUsed(std::uint32_t signedPreKeyId, DhPublicKey baseKey) override {
    if (log_) log_->push_back("isBaseKeyUsed " + std::to_string(signedPreKeyId));
    co_return usedBaseKeys.count(markOf(signedPreKeyId, baseKey)) != 0;
  }
  Future<void> markBaseKeyUsed(std::uint32_t signedPreKeyId, DhPublicKey baseKey) override {
    if (log_) log_->push_back("markBaseKeyUsed " + std::to_string(signedPreKeyId));
    usedBaseKeys.insert(markOf(signedPreKeyId, baseKey));
    co_return;
  }

  static std::string markOf(std::uint32_t id, const DhPublicKey& key) {
    return std::to_string(id) + ":" + hex(key.bytes());
  }

  std::map<std::uint32_t, SignedPreKey> signedPreKeys;
  std::map<std::uint32_t, OneTimePreKey> oneTimePreKeys;
  std::set<std::string> usedBaseKeys;
  int removals = 0;

 private:
  CallLog log_;
};

class MemorySessionStore final : public SessionStore {
 public:
  explicit MemorySessionStore(CallLog log) : log_(std::move(log)) {}

  Future<std::optional<crypto::SecretBytes>> loadSession(std::string peerId) override {
    if (log_) log_->push_back("loadSession " + peerId);
    auto it = records.find(peerId);
    if (it == records.end()) co_return std::nullopt;
    co_return it->second;
  }
  Future<void> storeSession(std::string peerId, crypto::SecretBytes record) override {
    if (log_) log_->push_back("storeSession " + peerId);
    ++writes;
    records[peerId] = std::move(record);
    co_return;
  }

  std::map<std::string, crypto::SecretBytes> records;
  int writes = 0;

 private:
  CallLog log_;
};

// Key pairs handed out in order, for runs that must repeat byte for byte;
// fresh random pairs once the list is used up when `thenRandom`.
class FixedKeyPairs {
 public:
  explicit FixedKeyPairs(std::deque<DhKeyPair> pairs, bool thenRandom = false)
      : pairs_(std::make_shared<std::deque<DhKeyPair>>(std::move(pairs))), thenRandom_(thenRandom) {}

  DhKeyPairSource source() const {
    auto pairs = pairs_;
    const bool thenRandom = thenRandom_;
    return [pairs, thenRandom]() {
      if (pairs->empty()) {
        if (thenRandom) return DhKeyPair::generate();
        throw StateError("no fixed key pair left");
      }
      DhKeyPair next = pairs->front();
      pairs->pop_front();
      return next;
    };
  }
  std::size_t left() const { return pairs_->size(); }

 private:
  std::shared_ptr<std::deque<DhKeyPair>> pairs_;
  bool thenRandom_;
};

}  // namespace qm::double_ratchet::test
