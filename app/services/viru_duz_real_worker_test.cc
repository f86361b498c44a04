// A ViruDuz payment end to end through the real wallet worker on the
// regression-test network: Alice's identity key lives in a funded wallet of
// her own phrase, Bob's in another. Alice pays Bob's key; the worker derives
// the address, builds and signs the payment, the loopback transaction
// processor takes its broadcast, and the token reaches Bob's box on the
// loopback message-box server. Bob's next cycle lists it, the worker checks
// the package and takes the output into Bob's wallet, and the message is
// acknowledged; a service made afresh imports nothing twice.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/payment_received.h"
#include "app/models/payment_records_test_support.h"
#include "app/models/recovery_entry.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/identity_account.h"
#include "app/services/message_box_advertiser.h"
#include "app/services/regtest_wallet_test_support.h"
#include "app/services/viru_duz_service.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/services/wallet_query_service.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/preferences.h"
#include "platform/net/http_client.h"
#include "testing/fake_message_box_server.h"

namespace qm::app::viru_duz_real_worker_test {

constexpr const char* kAliceWalletPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr const char* kBobWalletPhrase =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
const std::string kAliceWallet = "aaaaaaaa-0000-4000-8000-000000000133";
const std::string kBobWallet = "bbbbbbbb-0000-4000-8000-000000000133";
constexpr std::int64_t kFunding = 100000;
constexpr std::int64_t kPaid = 25000;

// One side: an identity whose BRC-100 key is designated in its wallet, an
// identity database, and a ViruDuz service.
struct Side {
  std::shared_ptr<Brc100IdentityService> identity;
  Brc100Identity key;
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> database;
  std::shared_ptr<ViruDuzService> service;
};

class ViruDuzRealWorkerTest : public ::testing::Test, public testing::RegtestWalletRig {
 protected:
  ~ViruDuzRealWorkerTest() override {
    for (Side* s : {&alice, &bob}) {
      if (s->service) s->service->dispose();
    }
  }

  void open(Side& side, const char* phrase, const std::string& walletId, const char* name) {
    const IdentityAccount account =
        run(IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(phrase))));
    side.identity = std::make_shared<Brc100IdentityService>(facade, account, &preferences);
    side.key = run(side.identity->designate(walletId));
    side.database = db::Database::open({side.dir.path(), name, testing::paymentSchemasForTest()});
    makeService(side);
  }
  void makeService(Side& side) {
    if (side.service) side.service->dispose();
    ViruDuzService::Options options;
    options.allowLoopbackHttp = true;
    const std::string host = server->baseUrl();
    side.service = ViruDuzService::create(nullptr, [host] { return host; }, side.identity, side.database, facade,
                                          options);
  }
  std::optional<WalletInfo> wallet(const std::string& walletId) {
    WalletQueryService queries(databases.walletDb());
    return run(queries.getWallet(walletId));
  }

  host::InMemoryPreferences preferences;
  std::unique_ptr<qm::testing::FakeMessageBoxServer> server = qm::testing::FakeMessageBoxServer::start();
  Side alice;
  Side bob;
};

TEST_F(ViruDuzRealWorkerTest, APaymentToAKeyIsBroadcastDeliveredImportedAndListedOnBothSides) {
  const std::string aliceRoot = createWallet(kAliceWallet, "Alice", kAliceWalletPhrase);
  ASSERT_FALSE(aliceRoot.empty());
  ASSERT_FALSE(createWallet(kBobWallet, "Bob", kBobWalletPhrase).empty());
  const bsv::Transaction funding = fund(kAliceWallet, aliceRoot, kFunding);
  ASSERT_FALSE(HasFailure());
  open(alice, "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       kAliceWallet, "alice");
  open(bob, "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong", kBobWallet, "bob");

  // Alice pays Bob's key, written in upper case with spaces around it.
  std::string typed = bob.key.identityKey;
  for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const ViruDuzSend built = run(alice.service->pay(kPaid, std::string("for the bike"), "  " + typed + " ", kAliceWallet));
  EXPECT_EQ(built.recipientIdentityKey, bob.key.identityKey);
  ASSERT_TRUE(built.txid);
  const std::string txid = *built.txid;
  // The advance goes on without the caller: broadcast, then delivery.
  auto sends = viruDuzSends(*alice.database);
  auto stored = [&] { return sends.findFirst(ViruDuzSend::paymentIdEqualTo(sends, built.paymentId)); };
  testing::settleUntil(*loop, [&] { return stored() && stored()->status == "delivered"; }, Duration::seconds(100));
  const std::optional<ViruDuzSend> sent = stored();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, "delivered") << sent->lastError.value_or("");
  EXPECT_TRUE(sent->outputIndexed);
  EXPECT_EQ(recoveryEntrys(*alice.database).count(), 1);
  // The transaction processor took the payment, which spends Alice's coin.
  EXPECT_EQ(arc.spenderOf(funding.txid() + ":0"), std::optional<std::string>(txid));
  ASSERT_EQ(server->count(bob.key.identityKey, "payment_inbox"), 1u);

  // Bob's cycle imports it through the worker's own check of the package.
  run(bob.service->tick());
  EXPECT_EQ(server->count(bob.key.identityKey, "payment_inbox"), 0u);
  auto received = paymentReceiveds(*bob.database);
  const std::vector<PaymentReceived> rows = received.findAll(received.query());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].imported) << rows[0].importError.value_or("");
  EXPECT_EQ(rows[0].txid, txid);
  EXPECT_EQ(rows[0].totalAmount, kPaid);
  EXPECT_EQ(rows[0].description, "for the bike");
  EXPECT_EQ(rows[0].senderPeerId, alice.key.identityKey);
  EXPECT_EQ(recoveryEntrys(*bob.database).count(), 1);
  // Bob's wallet holds the output (spendable once the worker has written
  // its read model).
  std::optional<WalletInfo> bobs = wallet(kBobWallet);
  for (int attempt = 0; attempt < 20 && (!bobs || bobs->totalBalance() != BigInt(kPaid)); ++attempt) {
    auto query = std::make_shared<const worker::GetWalletBalanceQuery>(worker::GetWalletBalanceKeys{kBobWallet});
    const std::string id = query->messageId();
    run(facade->request<worker::QueryResponseEvent>(query,
                                                    [id](const worker::QueryResponseEvent& e) { return e.queryId == id; }));
    bobs = wallet(kBobWallet);
  }
  ASSERT_TRUE(bobs);
  EXPECT_EQ(bobs->totalBalance(), BigInt(kPaid));
  // The advertiser's balance reader reads the same plain coins; 0 for a
  // wallet not found, an error without a wallet database.
  const MessageBoxAdvertiser::BalanceReader balance = MessageBoxAdvertiser::walletBalance(databases);
  EXPECT_EQ(run(balance(kBobWallet)), bobs->availableSats);
  EXPECT_EQ(run(balance(kAliceWallet)), wallet(kAliceWallet)->availableSats);
  EXPECT_EQ(run(balance("no-such-wallet")), BigInt(0));
  DbService closed{DbService::Options{[] { return makeReadyFuture(std::string("/nonexistent")); }}};
  EXPECT_THROW(run(MessageBoxAdvertiser::walletBalance(closed)(kBobWallet)), std::exception);

  // Both activity lists show it.
  const std::vector<ViruDuzActivity> alicesView = run(alice.service->activityWith(bob.key.identityKey));
  ASSERT_EQ(alicesView.size(), 1u);
  EXPECT_FALSE(alicesView[0].incoming);
  EXPECT_EQ(alicesView[0].txid, std::optional<std::string>(txid));
  const std::vector<ViruDuzActivity> bobsView = run(bob.service->counterparties());
  ASSERT_EQ(bobsView.size(), 1u);
  EXPECT_TRUE(bobsView[0].incoming);
  EXPECT_EQ(bobsView[0].counterpartyKey, alice.key.identityKey);
  EXPECT_EQ(bobsView[0].sats, kPaid);
  EXPECT_EQ(bobsView[0].walletId, std::optional<std::string>(kBobWallet));

  // Bob's service made afresh over the same database: nothing twice, even
  // when the token is left in the box again.
  makeService(bob);
  run(bob.service->tick());
  EXPECT_EQ(paymentReceiveds(*bob.database).count(), 1);
  EXPECT_EQ(recoveryEntrys(*bob.database).count(), 1);
  EXPECT_EQ(wallet(kBobWallet)->totalBalance(), BigInt(kPaid));
}

}  // namespace qm::app::viru_duz_real_worker_test
