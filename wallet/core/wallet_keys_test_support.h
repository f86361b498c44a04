#pragma once

// Doubles and helpers for the tests of the key book: a secure store that
// counts and can fail or hold each call, a key service that counts root
// derivations, and wallet states built field by field.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/bitcoin/keys.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "testing/testdata.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/model/in_memory_secure_storage.h"

namespace qm::wallet::testing_keys {

// The bytes of a text.
inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A store over InMemorySecureStorage that counts reads, writes and deletes
// per key, fails the keys it is told to, and can hold every read until a
// test lets it go.
class CountingStore : public SecureStorage {
 public:
  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override {
    ++reads[key];
    if (failReads.contains(key)) {
      return makeFailedFuture<std::optional<crypto::SecretBytes>>(
          std::make_exception_ptr(SecureStorageException("Could not read " + key)));
    }
    if (!gates.empty()) {
      Future<void> gate = gates.front().future();
      gates.pop_front();
      return heldRead(std::move(gate), std::move(key));
    }
    return inner.getString(std::move(key));
  }
  Future<void> setString(std::string key, crypto::SecretBytes value) override {
    ++writes[key];
    if (failWrites.contains(key)) {
      return makeFailedFuture<void>(std::make_exception_ptr(SecureStorageException("Could not write " + key)));
    }
    return inner.setString(std::move(key), std::move(value));
  }
  Future<void> delete_(std::string key) override {
    ++deletes[key];
    deleteOrder.push_back(key);
    if (failDeletes.contains(key)) {
      return makeFailedFuture<void>(std::make_exception_ptr(SecureStorageException("Could not delete " + key)));
    }
    return inner.delete_(std::move(key));
  }

  int totalWrites() const {
    int n = 0;
    for (const auto& [k, v] : writes) n += v;
    return n;
  }
  std::optional<std::string> text(const std::string& key, EventLoop& loop) {
    auto v = loop.runUntilComplete(inner.getString(key));
    if (!v) return std::nullopt;
    return std::string(secretTextView(*v));
  }
  void put(const std::string& key, std::string_view value, EventLoop& loop) {
    loop.runUntilComplete(inner.setString(key, secretText(value)));
  }
  void resetCounts() {
    reads.clear();
    writes.clear();
    deletes.clear();
    deleteOrder.clear();
  }

  bool holdsValuesInMemory() const override { return holding; }

  InMemorySecureStorage inner;
  // Whether the store says it keeps its values in memory.
  bool holding = false;
  std::map<std::string, int> reads, writes, deletes;
  std::vector<std::string> deleteOrder;
  std::set<std::string> failReads, failWrites, failDeletes;
  // Each read takes the first gate, if any, and answers when it completes
  // (failing when the gate fails).
  std::deque<Completer<void>> gates;

 private:
  Future<std::optional<crypto::SecretBytes>> heldRead(Future<void> gate, std::string key) {
    co_await gate;
    co_return co_await inner.getString(std::move(key));
  }
};

// Counts the derivations of a phrase's master key.
class CountingCrypto : public SvCryptoService {
 public:
  Future<bsv::ExtendedPrivateKey> mnemonicToHDPrivateKey(std::string_view words, bsv::Network network,
                                                         std::string_view passphrase = "") const override {
    ++roots;
    return SvCryptoService::mnemonicToHDPrivateKey(words, network, passphrase);
  }
  mutable int roots = 0;
};

inline const Value& bip39Vectors() {
  static const Value doc = jsonDecode(::qm::testing::readTestdata("bip39/vectors.json"));
  return doc;
}
// The first English phrase of the BIP-39 vectors.
inline std::string vectorPhrase() { return bip39Vectors()["english"].asList().at(0).asList().at(1).asText(); }
// Its master key with the vectors' pass phrase, as xprv text.
inline std::string vectorXpriv() { return bip39Vectors()["english"].asList().at(0).asList().at(3).asText(); }

// The private key 1 in WIF, main network, compressed.
inline constexpr const char* kMainWif = "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn";

struct StateSpec {
  WalletType type = WalletType::hd;
  std::string network = "mainnet";
  std::optional<std::string> rootAddress = std::nullopt;
  bool created = true;
  std::int64_t nextIndex = 1;
  std::int64_t version = 5;
  std::vector<std::string> addresses = {};
  std::vector<std::string> watched = {};
  FrozenMap metadata = {};
};

inline std::shared_ptr<const WalletState> makeState(const StateSpec& spec, std::string walletId = "w1") {
  WalletStateBuilder b = WalletState::empty(walletId).toBuilder();
  b.isCreated = spec.created;
  b.walletType = spec.type;
  b.networkType = spec.network;
  b.rootAddress = spec.rootAddress;
  b.nextDerivationIndex = spec.nextIndex;
  b.version = spec.version;
  if (spec.rootAddress) b.addresses = b.addresses.put(*spec.rootAddress, std::nullopt);
  for (const auto& a : spec.addresses) b.addresses = b.addresses.put(a, std::nullopt);
  for (const auto& a : spec.watched) b.watchAddresses = b.watchAddresses.put(a, "p2pkh");
  b.metadata = spec.metadata;
  return std::make_shared<const WalletState>(std::move(b).build());
}

inline std::string p2pkhOf(const crypto::PublicKey& key, bsv::Network network = bsv::Network::mainnet) {
  return bsv::Address::fromPublicKey(key, network, true).toString();
}

// A fixture with a virtual loop, the doubles and a key book over them.
class WalletKeysFixture : public ::testing::Test {
 protected:
  template <class T>
  T await(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }
  void await(const Future<void>& f) { loop_->runUntilComplete(f); }

  // The text form of the failure of `f`, or "" when it succeeded.
  template <class T>
  std::string failure(const Future<T>& f) {
    try {
      await(f);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // The account key and root address of the BIP-39 vector phrase (empty pass
  // phrase) on the main network, and a phrase wallet's state on it.
  bsv::ExtendedPrivateKey phraseMaster(std::string_view passphrase = "") {
    return await(crypto_->mnemonicToHDPrivateKey(vectorPhrase(), bsv::Network::mainnet, passphrase));
  }
  std::string rootOf(const bsv::ExtendedPrivateKey& master) {
    return p2pkhOf(master.derivePath("m/0/0").privateKey().publicKey());
  }
  // A created phrase wallet "w1" whose phrase is in the store.
  std::shared_ptr<const WalletState> phraseWallet(StateSpec spec = {}) {
    store_->put("wallet_mnemonic_w1", vectorPhrase(), *loop_);
    if (!spec.rootAddress) spec.rootAddress = rootOf(phraseMaster());
    spec.type = WalletType::hd;
    return makeState(spec);
  }

  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  std::shared_ptr<CountingStore> store_ = std::make_shared<CountingStore>();
  std::shared_ptr<CountingCrypto> crypto_ = std::make_shared<CountingCrypto>();
  std::unique_ptr<WalletKeys> keys_ = std::make_unique<WalletKeys>(crypto_, store_);
  LogCapture logs_;
};

}  // namespace qm::wallet::testing_keys
