#pragma once

// The rig of the coin-lock, transfer and recovery tests: the real wallet
// facade over a FakeWalletWorker whose script answers each request, on a
// virtual loop, with an identity database and a wallet database in a
// temporary folder, the keychain in memory, and the console and log lines
// captured.
//
// Scripts run on the worker's thread: they get values only. `coinAnswer`
// builds one answer map; `coinText` reads a text key of a received map.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/facade_test_support.h"
#include "app/services/wallet_bridge_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/logger.h"
#include "platform/value/value.h"
#include "testing/fake_wallet_worker.h"

namespace qm::app::testing {

inline std::string coinText(const ValueMap& map, std::string_view key) {
  const Value* v = map.find(key);
  return v != nullptr && v->isText() ? v->asText() : std::string();
}

// A map from the worker: "type", a fresh "messageId" and the keys.
inline Value coinAnswer(std::string type, std::initializer_list<std::pair<std::string, Value>> keys) {
  ValueMapBuilder out;
  for (const auto& [k, v] : keys) out.set(k, v);
  return qm::testing::FakeWalletWorker::message(std::move(type), std::move(out).build());
}

struct CoinServicesRig {
  explicit CoinServicesRig(qm::testing::FakeWalletWorker::Script script, std::string network = "test")
      : loop(EventLoop::createVirtual()), fake(qm::testing::FakeWalletWorker::Options{.script = std::move(script)}) {
    BitcoinWalletService::Options options = testing::facadeOptionsOver(keychain, documents.path(), fake);
    facade = BitcoinWalletService::create(std::move(options));
    heard = facade->eventStream().listen([this](const worker::WalletMessagePtr& m) { seen.push_back(m); });
    Future<void> started = facade->initialize(nullptr, std::move(network));
    loop->runUntilComplete(started);
    settle(*loop);
  }
  ~CoinServicesRig() {
    if (facade->isInitialized()) loop->runUntilComplete(facade->shutdown());
    settle(*loop, Duration::seconds(1));
  }

  std::shared_ptr<db::Database> identityDb() {
    if (!identity_) identity_ = db::Database::open({documents.path(), "identity_test", DbService::identitySchemas()});
    return identity_;
  }
  std::shared_ptr<db::Database> walletDb() {
    if (!wallet_) wallet_ = db::Database::open({documents.path(), "wallet_test", DbService::walletSchemas()});
    return wallet_;
  }

  // Runs the loop until the future completes (virtual time only).
  template <class T>
  T run(Future<T> future) {
    return loop->runUntilComplete(future);
  }
  void run(Future<void> future) { loop->runUntilComplete(future); }

  // The failure text of a future that should fail.
  template <class T>
  std::string failureOf(Future<T> future) {
    try {
      loop->runUntilComplete(future);
    } catch (...) {
      return errorText(std::current_exception());
    }
    return "(no failure)";
  }

  // The maps of a type the worker received.
  std::vector<ValueMap> receivedOf(const std::string& type) const {
    std::vector<ValueMap> out;
    for (const ValueMap& m : fake.received()) {
      if (coinText(m, "type") == type) out.push_back(m);
    }
    return out;
  }
  // The received types, without the start-up's.
  std::vector<std::string> requestTypes() const {
    std::vector<std::string> out;
    for (const std::string& type : fake.receivedTypes()) {
      if (type != "InitializeWallet" && type != "Shutdown") out.push_back(type);
    }
    return out;
  }

  ConsoleCapture console;
  LogCapture logs;
  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  qm::testing::FakeWalletWorker fake;
  std::shared_ptr<BitcoinWalletService> facade;
  std::vector<worker::WalletMessagePtr> seen;
  StreamSubscription<worker::WalletMessagePtr> heard;

 private:
  std::shared_ptr<db::Database> identity_;
  std::shared_ptr<db::Database> wallet_;
};

}  // namespace qm::app::testing
