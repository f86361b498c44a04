#pragma once

// `IsolateSecureStorage`: the wallet worker's key store. The worker never
// opens the keychain; this store keeps a cache of values in the worker's
// memory and turns every read, write and delete the cache cannot serve into a
// request to the user-interface side ("SecureStorageRead", "SecureStorageWrite",
// "SecureStorageDelete", each with a correlation id "ss_<n>", n counting from
// 0 in the order requests are made), answered by a "SecureStorageResponse"
// that the worker's coordinator actor hands to `handleResponse`.
//
// Each request waits 15 seconds on the loop's clock for its answer, and 15
// seconds again from each "SecureStorageWaiting" of its correlation id: the
// user-interface side says so every few seconds while the keychain is still
// at the request (its unlock prompt waiting for the person, who has no time
// limit), so a request waits for the person's answer for as long as the
// user-interface side is there, and a worker whose user-interface side is
// gone is not held. A read that finds nothing, or fails, is asked once
// more; an absent value is never cached. A read the keychain refused
// because it is locked (the answer's code keychainLocked) fails with
// SecureStorageLocked at once; a read that failed twice (an error answer, or
// no answer within the limit) fails with SecureStorageUnreadable: either
// way the key may be there, so it is never read as missing, and the preload
// stops at the first such failure. A write or delete succeeds only when the
// user-interface side confirms it: a failed or unanswered one fails the
// caller with SecureStorageException (SecureStorageLocked when the keychain
// is locked) and leaves the cache as it was, so key material the keychain
// does not hold is never served as if it were kept.
// An answer to a request that is not pending (unknown, or already timed out)
// is ignored. The store cannot list its keys.
//
// No log line or error of this store holds a value; errors name the key.
// Used only inside the worker folder, on the worker's one event loop.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/crypto/secret.h"
#include "platform/host/secure_storage.h"

namespace qm::app::worker {

class SecureStorageResponse;
class SecureStorageWaiting;

// Owned by shared pointers only: each operation keeps the store alive until
// it ends, so a request still waiting when the worker lets go of the store
// finishes safely.
class IsolateSecureStorage final : public host::SecureStorage,
                                   public std::enable_shared_from_this<IsolateSecureStorage> {
 public:
  static constexpr Duration kRequestTimeout = Duration::seconds(15);
  static constexpr const char* kDefaultFailure = "Secure storage operation failed";

  explicit IsolateSecureStorage(SendToMain sendToMain);

  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override;
  Future<void> setString(std::string key, crypto::SecretBytes value) override;
  Future<void> delete_(std::string key) override;
  // The extended public key of the wallet's extended private key, none
  // without one; nothing is stored.
  Future<std::optional<crypto::SecretBytes>> getXPub(std::string_view walletId) override;

  // True: a value read or written stays cached until it is deleted.
  bool holdsValuesInMemory() const override { return true; }
  // True while a request waits for the user-interface side's answer: each
  // ends at its limit unless that side says it is still at it.
  bool operationsUnderWay() const override { return !pending_.empty(); }

  // Completes the pending request of the answer's correlation id.
  void handleResponse(const SecureStorageResponse& response);
  // Starts the limit of the pending request of the notice's correlation id
  // again; a notice of a request that is not pending is ignored.
  void handleWaiting(const SecureStorageWaiting& waiting);
  // Fills the cache with the five keys of each wallet, one request at a time.
  Future<void> preloadWalletKeys(std::vector<std::string> walletIds);
  // Drops every value held of the wallet (its seven key-material entries and
  // its raw private key): the secrets of a wallet being deleted stay in no
  // memory of the worker, and nothing later derives a name of it from them
  // to write back. Answers how many values were dropped; asks nothing.
  std::size_t forgetWallet(const std::string& walletId);

  // The number of values held.
  std::size_t cachedCount() const { return cache_.size(); }
  // The five keys preloaded per wallet, in the order they are read.
  static std::vector<std::string> preloadKeysOf(const std::string& walletId);

 private:
  enum class Kind { read, write, remove };
  struct Pending {
    std::string key;
    Completer<std::optional<crypto::SecretBytes>> answer;
    // Fails the request with TimeoutError when it runs out.
    Timer limit;
  };
  // One request to the user-interface side: the answer's value, or the
  // failure (an error answer, or TimeoutError after kRequestTimeout with no
  // notice that it is still being answered).
  Future<std::optional<crypto::SecretBytes>> request(Kind kind, std::string key,
                                                     std::optional<crypto::SecretBytes> value);
  // (Re)starts the request's limit.
  void startLimit(const std::string& correlationId);
  // As request for a read; a failure but a locked keychain's is
  // SecureStorageUnreadable.
  Future<std::optional<crypto::SecretBytes>> readOnce(std::string key);

  SendToMain sendToMain_;
  std::map<std::string, crypto::SecretBytes> cache_;
  std::map<std::string, Pending> pending_;
  std::uint64_t nextRequestNumber_ = 0;
};

}  // namespace qm::app::worker
