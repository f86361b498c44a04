#include "app/services/facade_test_support.h"
#include "app/ui/pay/model/receive_service_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/shared_address_store.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/ui/core/services.h"
#include "app/ui/pay/model/address_code_model.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "app/ui/pay/model/payment_arrivals.h"
#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "testing/fake_wallet_worker.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::ui {
namespace receive_ports_test {

using app::testing::settle;
using app::testing::settleUntil;
using qm::testing::FakeWalletWorker;

// Answers each GenerateAddress with "addr-" and a count, unless silent.
struct AddressScript {
  int made = 0;
  bool silent = false;
  qm::testing::FakeWalletReply operator()(const ValueMap& m) {
    qm::testing::FakeWalletReply reply;
    const Value* type = m.find("type");
    if (type == nullptr || type->asText() != "GenerateAddress" || silent) return reply;
    ValueMapBuilder keys;
    keys.set("requestId", *m.find("messageId"));
    keys.set("walletId", *m.find("walletId"));
    keys.set("address", Value("addr-" + std::to_string(++made)));
    reply.maps.push_back(FakeWalletWorker::message("AddressGenerated", std::move(keys).build()));
    return reply;
  }
};

const db::testing::TempDir& processFolder() {
  static const db::testing::TempDir folder;
  return folder;
}

// The receiving ports' services: a wallet facade over a fake worker, the
// process's wallet database (the stored wallets), and the shared-address
// store over preferences in memory.
class ReceivePortsRig {
 public:
  ReceivePortsRig()
      : loop(EventLoop::createVirtual()),
        script(std::make_shared<AddressScript>()),
        fake(FakeWalletWorker::Options{.script = [s = script](const ValueMap& m) { return (*s)(m); }}) {
    // The process's database service keeps the first folder it was given:
    // one folder for every rig of the program.
    app::DbService::instance().setDocumentsDirectory([dir = processFolder().path()] { return makeReadyFuture(std::string(dir)); });
    db = loop->runUntilComplete(app::DbService::instance().openWalletDB("test"));
    store("w1", "Daily");
    store("w2", "Savings");
    app::BitcoinWalletService::Options options = app::testing::facadeOptionsOver(keychain, folder.path(), fake);
    facade = app::BitcoinWalletService::create(std::move(options));
    loop->runUntilComplete(facade->initialize(nullptr, "test"));
    settle(*loop);
    services.provide<app::BitcoinWalletService>(facade);
    addresses = std::make_shared<app::SharedAddressStore>(std::make_shared<host::InMemoryPreferences>());
    services.provide<app::SharedAddressStore>(addresses);
  }
  ~ReceivePortsRig() {
    loop->runUntilComplete(facade->shutdown());
    settle(*loop, Duration::seconds(1));
    loop->runUntilComplete(app::DbService::instance().closeAll());
    // The next rig starts from an empty folder.
    for (const auto& entry : std::filesystem::directory_iterator(processFolder().path())) {
      std::filesystem::remove_all(entry.path());
    }
  }

  void store(const std::string& id, const std::string& name) {
    wallet::WalletMetadataEntity row;
    row.walletId = id;
    row.name = name;
    row.walletType = "hd";
    row.network = "test";
    row.createdAt = DateTime::utc(2026, 3, 1, 12, 0);
    row.lastAccessedAt = row.createdAt;
    row.confirmedBalance = "0";
    row.unconfirmedBalance = "0";
    wallet::walletMetadataEntitys(*db).put(row);
  }

  std::vector<std::string> waiting(const std::string& walletId) {
    std::vector<std::string> out;
    for (const app::SharedAddress& a : loop->runUntilComplete(addresses->waiting(walletId))) out.push_back(a.address);
    return out;
  }

  void validated(bool valid, std::optional<std::string> txid, std::optional<std::string> walletId) {
    ValueMapBuilder keys;
    keys.set("invoiceId", Value("inv"));
    keys.set("valid", Value(valid));
    if (txid) keys.set("txid", Value(*txid));
    if (walletId) keys.set("walletId", Value(*walletId));
    fake.emit(FakeWalletWorker::message("BEEFValidationResult", std::move(keys).build()));
  }

  db::testing::TempDir folder;
  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<db::Database> db;
  host::InMemorySecureStorage keychain;
  std::shared_ptr<AddressScript> script;
  FakeWalletWorker fake;
  std::shared_ptr<app::BitcoinWalletService> facade;
  std::shared_ptr<app::SharedAddressStore> addresses;
  Services services;
  Lifetime life;
};

TEST(ReceivePorts, AddressCodeOverTheFacadeRecordsEveryAddressItShows) {
  ReceivePortsRig rig;
  AddressCodeModel::Deps deps;
  fillAddressCodePorts(deps, rig.services);
  deps.copy = [](std::string) {};
  deps.formats = [] { return pay_testing::formatsOf("en"); };
  AddressCodeModel model(std::string("w2"), std::move(deps), rig.life.ref());
  rig.loop->runUntilComplete(model.start());
  settle(*rig.loop);
  EXPECT_EQ(model.walletName(), std::optional<std::string>("Savings")) << "the stored wallet's name";
  EXPECT_EQ(model.address(), std::optional<std::string>("addr-1"));
  EXPECT_EQ(rig.waiting("w2"), std::vector<std::string>{"addr-1"});
  rig.loop->runUntilComplete(model.fresh());
  settle(*rig.loop);
  EXPECT_EQ(model.address(), std::optional<std::string>("addr-2"));
  EXPECT_EQ(rig.waiting("w2").size(), 2u);
  // A wallet that does not answer within 15 seconds keeps the address shown.
  rig.script->silent = true;
  Future<void> silent = model.fresh();
  rig.loop->advance(Duration::seconds(16));
  settle(*rig.loop);
  EXPECT_TRUE(silent.isCompleted());
  EXPECT_EQ(model.address(), std::optional<std::string>("addr-2"));
  EXPECT_EQ(rig.waiting("w2").size(), 2u);
  // Another wallet: its own address, recorded for it.
  rig.script->silent = false;
  app::WalletInfo daily;
  daily.walletId = "w1";
  daily.name = "Daily";
  rig.loop->runUntilComplete(model.choose(daily));
  settle(*rig.loop);
  EXPECT_EQ(model.address(), std::optional<std::string>("addr-3"));
  EXPECT_EQ(rig.waiting("w1"), std::vector<std::string>{"addr-3"});
}

TEST(ReceivePorts, ArrivalsHearTheFacadesValidationsOnceAndNameTheStoredWallet) {
  ReceivePortsRig rig;
  std::vector<ReceivedPayment> heard;
  PaymentArrivals arrivals(paymentArrivalsOver(rig.services), [&heard](ReceivedPayment p) { heard.push_back(p); });
  rig.loop->runUntilComplete(arrivals.start());
  struct Case {
    const char* name;
    bool valid;
    std::optional<std::string> txid;
    std::optional<std::string> walletId;
    bool announced;
  };
  const Case cases[] = {
      {"a valid package", true, "tx-1", "w2", true},
      {"the same txid again", true, "tx-1", "w2", false},
      {"refused", false, "tx-2", "w2", false},
      {"no txid", true, std::nullopt, "w2", false},
      {"no wallet", true, "tx-3", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::size_t before = heard.size();
    rig.validated(c.valid, c.txid, c.walletId);
    // Ten look-ups 300 ms apart, then reported bare: the transaction is not
    // among the stored ones.
    if (c.announced) {
      EXPECT_TRUE(settleUntil(*rig.loop, [&] { return heard.size() > before; }, Duration::seconds(10))) << c.name;
    } else {
      rig.loop->advance(Duration::seconds(4));
      settle(*rig.loop, Duration::seconds(1));
    }
    EXPECT_EQ(heard.size() - before, c.announced ? 1u : 0u) << c.name;
  }
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard.front(), (ReceivedPayment{std::nullopt, std::nullopt, std::string("Savings")}));
  arrivals.dispose();
}

}  // namespace receive_ports_test
}  // namespace qm::ui
