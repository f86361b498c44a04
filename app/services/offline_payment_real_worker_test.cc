// An offline payment through the real wallet worker on the regression-test
// network: Bob's wallet issues and signs his payment anchor, Alice's wallet
// derives the destination towards it and records the payment as a held
// payment, the sealed package waits in Bob's mailbox (loopback relay and
// sealer), Bob's wallet validates it by SPV, takes the output and
// broadcasts it to the loopback transaction processor, and Alice's
// follow-up sees it on the network.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/services/offline_payment_flow.h"
#include "app/services/offline_payment_test_support.h"
#include "app/services/regtest_wallet_test_support.h"

namespace qm::app::testing::offline_payment_real_worker {

using namespace offline_payment_rig;

constexpr const char* kAliceWalletPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr const char* kBobWalletPhrase =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
const std::string kAliceWallet = "aaaaaaaa-0000-4000-8000-000000000136";
const std::string kBobWallet = "bbbbbbbb-0000-4000-8000-000000000136";

class OfflinePaymentRealWorkerTest : public ::testing::Test, public RegtestWalletRig {
 protected:
  void makeParty(Party& p, const char* phrase, const std::string& dbName, std::string walletId) {
    p.account = std::make_shared<const IdentityAccount>(
        run(IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(phrase)))));
    p.peerId = peerIdOf(*p.account);
    p.walletIds = {std::move(walletId)};
    p.database = db::Database::open({documents.path(), dbName, DbService::identitySchemas()});
    p.store = std::make_shared<ScriptedDocumentStore>();
    p.store->peer = p.peerId;
    net->stores[p.peerId] = p.store;
    p.registry = std::make_shared<PaymentAnchorRegistry>(p.database);
    p.publisher = std::make_shared<PaymentAnchorPublisher>(facade, p.store, p.registry);
    p.inbox = inbox_services::SFInboxService::create(std::make_shared<LoopbackInboxRelay>(net),
                                                     std::make_shared<FixedDatabases>(p.database));
    net->inboxes[p.peerId] = p.inbox;
    p.relay = std::make_shared<LoopbackRelay>(net, p.peerId);
    p.seals = std::make_shared<LoopbackSeals>(p.opened);
    const std::vector<std::string> ids = p.walletIds;
    p.service = payment_services::OfflinePaymentService::create(
        p.account, p.inbox, p.database, p.relay, p.seals, p.publisher, p.registry,
        [ids] { return makeReadyFuture(ids); }, facade);
  }
  void TearDown() override {
    for (Party* p : {&alice, &bob}) {
      if (p->service) p->service->dispose();
      if (p->inbox) p->inbox->dispose();
    }
  }
  template <class F>
  bool waitFor(F done, Duration limit) {
    try {
      loop->runUntil(done, limit);
    } catch (const Error&) {
    }
    return done();
  }

  ConsoleCapture console;
  std::shared_ptr<RelayNet> net = std::make_shared<RelayNet>();
  Party alice;
  Party bob;
};

TEST_F(OfflinePaymentRealWorkerTest, HeldSealedCollectedAndSeen) {
  const std::string aliceAddress = createWallet(kAliceWallet, "Alice", kAliceWalletPhrase);
  ASSERT_FALSE(aliceAddress.empty());
  ASSERT_FALSE(createWallet(kBobWallet, "Bob", kBobWalletPhrase).empty());
  fund(kAliceWallet, aliceAddress, 100000);
  makeParty(alice, kAlicePhrase, "alice_offline", kAliceWallet);
  makeParty(bob, kBobPhrase, "bob_offline", kBobWallet);

  // Bob's anchor, issued and signed by his wallet.
  const std::optional<PaymentAnchorRecord> anchor = run(bob.publisher->publish(bob.account, kBobWallet));
  ASSERT_TRUE(anchor) << console.lines().size();
  EXPECT_EQ(anchor->networkType, "regtest");

  // Alice pays while Bob's side is stopped; the package waits for him.
  net->stopped.insert(bob.peerId);
  run(alice.service->initialize(alice.peerId));
  const OfflinePaymentSend built =
      run(alice.service->sendOfflinePayment(5000, "tea", bob.peerId, std::nullopt, kAliceWallet));
  ASSERT_TRUE(built.txid);
  auto sends = offlinePaymentSends(*alice.database);
  auto statusOf = [&] { return sends.findFirst(OfflinePaymentSend::paymentIdEqualTo(sends, built.paymentId))->status; };
  ASSERT_TRUE(waitFor([&] { return statusOf() == "handedOff"; }, Duration::seconds(30)));
  EXPECT_EQ(net->waitingFor(bob.peerId), 1u);
  EXPECT_EQ(net->mail[0].folder, "wallet/offline-payments/regtest");

  // Bob starts: his wallet validates, takes and broadcasts it.
  net->stopped.erase(bob.peerId);
  run(bob.service->initialize(bob.peerId));
  auto received = paymentReceiveds(*bob.database);
  auto imported = [&] {
    const auto rows = received.findAll(received.query());
    return rows.size() == 1 && rows[0].imported;
  };
  ASSERT_TRUE(waitFor(imported, Duration::seconds(120))) << [&] {
    std::string out;
    for (const std::string& l : console.lines()) out += l + "\n";
    return out;
  }();
  const PaymentReceived row = received.findAll(received.query())[0];
  EXPECT_EQ(row.txid, *built.txid);
  EXPECT_EQ(row.hostAmount, 5000);
  // The inbox confirms the relay's copy after its half-second batch.
  loop->advance(Duration::seconds(1));
  EXPECT_TRUE(waitFor([&] { return net->waitingFor(bob.peerId) == 0; }, Duration::seconds(5)));

  // Alice's check finds it on the network: the payee collected it.
  const std::optional<OfflinePaymentSend> checked = run(alice.service->checkNow(built.paymentId));
  ASSERT_TRUE(checked);
  EXPECT_TRUE(checked->status == "collected" || checked->status == "confirmed")
      << checked->status << " " << checked->networkStatus.value_or("-") << " " << checked->lastError.value_or("-");
  // Nothing is left to reclaim.
  try {
    run(alice.service->reclaim(built.paymentId));
    ADD_FAILURE() << "reclaimed a collected payment";
  } catch (const OfflinePaymentCollected& e) {
    EXPECT_EQ(e.code(), ErrorCode::reclaimCollected);
  }
}

}  // namespace qm::app::testing::offline_payment_real_worker
