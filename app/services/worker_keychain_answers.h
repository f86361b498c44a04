#pragma once

// `WorkerKeychainAnswers`: the user-interface side's answers to the wallet
// worker's key-storage requests ("SecureStorageRead", "SecureStorageWrite",
// "SecureStorageDelete"), from the keychain. The worker never opens the
// keychain (app/wallet_worker/isolate_secure_storage.h); the wallet facade
// hands every such request here.
//
// Each request is answered once, by a "SecureStorageResponse" of its
// correlation id: the value read (none only for an entry the keychain holds
// no value under), or success for a write or delete; a failure carries its
// text and its code (keychainLocked, keychainUnreadable), so the worker never
// takes a key that could not be read for a missing one. A key of a wallet
// whose deletion is owed (`owedRemoval`) is never served or written again:
// its read answers none, its write fails.
//
// A request may wait on the person: the desktop's keychain asks the person
// to unlock it and waits for the answer, with no limit, and every other call
// of the keychain waits behind it. While an answer is under way, a
// "SecureStorageWaiting" of its correlation id goes to the worker every
// kSecureStorageWaitingInterval on the loop's clock, so the worker's own
// limit never ends a request the person is still answering; it ends one
// whose user-interface side is gone.
//
// Values never appear in a log line; lines name the key. Use on the
// user-interface loop.

#include <functional>
#include <memory>
#include <string>

#include "app/wallet_worker/wallet_message_registry.h"
#include "platform/host/secure_storage.h"
#include "runtime/actor_message.h"

namespace qm::app {

class WorkerKeychainAnswers {
 public:
  struct Options {
    // The keychain the answers read and write; outlives every answer.
    host::SecureStorage* keychain = nullptr;
    // Sends a message to the worker.
    std::function<void(runtime::MessagePtr)> tell;
    // Whether the key names a wallet whose deletion is owed.
    std::function<bool(const std::string&)> owedRemoval;
  };

  explicit WorkerKeychainAnswers(Options options);

  // Whether `message` is a key-storage request; if it is, its answer is
  // under way (this object may go before it ends).
  bool answer(const worker::WalletMessagePtr& message);

 private:
  std::shared_ptr<const Options> options_;
};

}  // namespace qm::app
