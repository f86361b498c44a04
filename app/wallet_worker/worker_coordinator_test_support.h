#pragma once

// A fixture for the worker's coordinator actor: a virtual-time loop, the
// worker's actor system with "wallet-coordinator" spawned on a scripted
// library, every message the actor sends to the user-interface side kept in
// order, the log captured in the worker's line form, and a keychain that
// answers the key store's requests when the test says so.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/isolate_secure_storage.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/worker_library_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/secure_storage.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"

namespace qm::app::worker::testing {

class WorkerCoordinatorTest : public ::testing::Test {
 protected:
  // A fresh actor, library, database, keychain and record, for the next
  // case of a table.
  void reset() {
    system.reset();
    actor.reset();
    instance.reset();
    sent.clear();
    keychain.clear();
    failWrites = false;
    answered_.clear();
    logs.clear();
    library = std::make_shared<ScriptedWorkerLibrary>();
    system = std::make_unique<runtime::LocalActorSystem>();
    walletDbName_ = "worker_wallet_" + std::to_string(++resets_);
    loop->runUntilIdle();
  }

  // The actor's options: the scripted library, the fixture's send and log.
  WalletCoordinatorOptions coordinatorOptions() {
    WalletCoordinatorOptions options;
    options.sendToMain = [this](std::shared_ptr<const WalletIsolateMessageBase> message) {
      sent.push_back(std::move(message));
    };
    options.makeLibrary = [this] { return library; };
    options.attachConsoleLog = false;
    return options;
  }
  // Spawns "wallet-coordinator"; `configure` sees the new instance first.
  void start(std::optional<WalletCoordinatorOptions> options = std::nullopt,
             std::function<void(WalletCoordinatorActor&)> configure = nullptr) {
    WalletCoordinatorOptions given = options ? std::move(*options) : coordinatorOptions();
    actor = loop->runUntilComplete(system->spawn(WalletCoordinatorActor::kActorName, [this, given, configure] {
      auto made = std::make_shared<WalletCoordinatorActor>(given);
      if (configure) configure(*made);
      instance = made;
      return made;
    }));
  }
  // Tells the actor and runs what is ready (no time passes).
  void tell(runtime::MessagePtr message) {
    actor->tell(std::move(message));
    loop->runUntilIdle();
  }
  // A start message for the network on the fixture's database.
  InitializeWalletKeys initKeys(std::string network = "regtest") {
    InitializeWalletKeys keys;
    keys.dbDirectory = dir.path();
    keys.dbInstanceName = walletDbName_;
    keys.networkType = std::move(network);
    keys.enableP2P = false;
    return keys;
  }
  void initialize(InitializeWalletKeys keys) { tell(std::make_shared<InitializeWalletMessage>(std::move(keys))); }
  // Initializes, then lets the library become ready; the key store's
  // requests are answered from `keychain` meanwhile.
  void initializeAndReady(std::string network = "regtest") {
    initialize(initKeys(std::move(network)));
    library->makeReady();
    settleKeyStore();
  }
  // The open wallet database of the fixture.
  std::shared_ptr<db::Database> walletDb() const { return db::Database::instanceNamed(walletDbName_); }

  // Answers every key-store request not answered yet from `keychain`
  // (writes and deletes change it), until none is left; `failWrites` answers
  // writes and deletes with a failure instead.
  void settleKeyStore() {
    loop->runUntilIdle();
    for (bool answered = true; answered;) {
      answered = false;
      std::vector<std::shared_ptr<const WalletIsolateMessageBase>> snapshot = sent;
      for (const auto& message : snapshot) {
        if (!answered_.insert(message->messageId()).second) continue;
        if (auto response = keychainAnswer(*message)) {
          actor->tell(response);
          answered = true;
        }
      }
      loop->runUntilIdle();
    }
  }

  // The sent messages of class T, in order.
  template <class T>
  std::vector<std::shared_ptr<const T>> sentOf() const {
    std::vector<std::shared_ptr<const T>> out;
    for (const auto& m : sent) {
      if (auto t = std::dynamic_pointer_cast<const T>(m)) out.push_back(std::move(t));
    }
    return out;
  }
  // The "status" of every WalletStatus sent, in order.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& s : sentOf<WalletStatusEvent>()) out.push_back(s->status);
    return out;
  }
  // The "type" of every message sent, in order.
  std::vector<std::string> sentTypes() const {
    std::vector<std::string> out;
    for (const auto& m : sent) out.push_back(std::string(m->messageType()));
    return out;
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  LogCapture logs{logformat::walletWorker};
  db::testing::TempDir dir;
  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();
  std::shared_ptr<ScriptedWorkerLibrary> library = std::make_shared<ScriptedWorkerLibrary>();
  std::vector<std::shared_ptr<const WalletIsolateMessageBase>> sent;
  std::shared_ptr<runtime::LocalActorRef> actor;
  std::shared_ptr<WalletCoordinatorActor> instance;
  // What the user-interface side's keychain holds.
  std::map<std::string, std::string> keychain;
  bool failWrites = false;

 private:
  runtime::MessagePtr keychainAnswer(const WalletIsolateMessageBase& message) {
    if (auto read = dynamic_cast<const SecureStorageReadCommand*>(&message)) {
      SecureStorageResponseKeys keys{.correlationId = read->correlationId, .success = true};
      if (auto it = keychain.find(read->key); it != keychain.end()) keys.value = host::secretText(it->second);
      return std::make_shared<SecureStorageResponse>(std::move(keys));
    }
    if (auto write = dynamic_cast<const SecureStorageWriteCommand*>(&message)) {
      if (failWrites) return failure(write->correlationId);
      keychain[write->key] = std::string(host::secretTextView(write->value));
      return std::make_shared<SecureStorageResponse>(
          SecureStorageResponseKeys{.correlationId = write->correlationId, .success = true});
    }
    if (auto remove = dynamic_cast<const SecureStorageDeleteCommand*>(&message)) {
      if (failWrites) return failure(remove->correlationId);
      keychain.erase(remove->key);
      return std::make_shared<SecureStorageResponse>(
          SecureStorageResponseKeys{.correlationId = remove->correlationId, .success = true});
    }
    return nullptr;
  }
  static runtime::MessagePtr failure(const std::string& correlationId) {
    return std::make_shared<SecureStorageResponse>(
        SecureStorageResponseKeys{.correlationId = correlationId, .success = false, .error = "keychain locked"});
  }

  // The message ids of the requests answered already.
  std::set<std::string> answered_;
  std::string walletDbName_ = "worker_wallet";
  int resets_ = 0;
};

}  // namespace qm::app::worker::testing

namespace qm::app::worker {

// Reaches the actor's private parts from tests: extra dispatch entries for
// test message classes, and the shared helpers.
class WalletCoordinatorActorTestPeer {
 public:
  enum class Runs { awaited, inlined, detached };

  // Adds an entry for T running `handler(std::shared_ptr<const T>)`, which
  // returns Future<void>.
  template <class T, class F>
  static void route(WalletCoordinatorActor& actor, Runs runs, F handler, bool ensureReady = false) {
    auto call = [handler = std::move(handler)](WalletCoordinatorActor&, std::shared_ptr<const T> m) {
      return handler(std::move(m));
    };
    const auto check = ensureReady ? WalletCoordinatorActor::Check::ensureReady : WalletCoordinatorActor::Check::none;
    switch (runs) {
      case Runs::awaited:
        actor.awaited<T>(std::move(call), check);
        break;
      case Runs::detached:
        actor.detached<T>(std::move(call), check);
        break;
      case Runs::inlined:
        actor.inlined<T>([call](WalletCoordinatorActor& a, std::shared_ptr<const T> m) { call(a, std::move(m)); },
                         check);
        break;
    }
  }
  static Future<std::optional<std::string>> firstAvailableWallet(WalletCoordinatorActor& actor) {
    return actor.getFirstAvailableWallet();
  }
  static const std::string& activeWalletId(const WalletCoordinatorActor& actor) { return actor.activeWalletId_; }
  static const std::string& network(const WalletCoordinatorActor& actor) { return actor.network_; }
  static const std::string& peerId(const WalletCoordinatorActor& actor) { return actor.peerId_; }
  static Future<void> libraryReady(const WalletCoordinatorActor& actor) { return actor.libraryReady(); }
  static Future<void> keysReady(const WalletCoordinatorActor& actor) { return actor.keysReady(); }
  static std::shared_ptr<host::SecureStorage> keyStore(const WalletCoordinatorActor& actor) { return actor.keyStore_; }
  static bool initialized(const WalletCoordinatorActor& actor) { return actor.initialized_; }
  static Future<void> releaseResources(WalletCoordinatorActor& actor) { return actor.releaseResources(); }
};

}  // namespace qm::app::worker
