#include "app/services/viru_duz_service.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/models/offline_payment_send.h"
#include "app/models/payment_received.h"
#include "app/models/payment_records_test_support.h"
#include "app/models/recovery_entry.h"
#include "app/models/recovery_ledger.h"
#include "app/services/blocked_sender_keys.h"
#include "app/services/brc100_test_support.h"
#include "app/services/viru_duz_test_support.h"
#include "app/services/viru_duz_token.h"
#include "app/services/wallet_list_rule_test_support.h"
#include "platform/db/database.h"
#include "platform/db/db_errors.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "testing/fake_message_box_server.h"

namespace qm::app {
namespace {

using qm::testing::FakeMessageBoxServer;
using qm::testing::FakeWalletReply;
using qm::testing::FakeWalletWorker;

// What the fake wallet answers to payments, broadcasts and validations; set
// by the test, read on the worker's thread.
struct WalletControl {
  std::mutex mutex;
  bool broadcastSucceeds = true;
  std::optional<std::string> broadcastStatus = "SEEN_ON_NETWORK";
  std::optional<std::string> broadcastError;
  bool valid = true;
  std::optional<std::string> validationError;
  bool awaitingHeader = false;
  // Validations, payments or broadcasts are never answered.
  bool validationSilent = false;
  bool paymentSilent = false;
  bool broadcastSilent = false;
  // Exports answer the package paid, unless refused.
  bool exportRefused = false;
  std::map<std::string, std::string> packages;
  std::uint8_t tag = 0;
};

Value answer(std::string type, ValueMapBuilder keys) { return FakeWalletWorker::message(std::move(type), std::move(keys).build()); }

// The key service of the BRC-100 rig, and a wallet that pays one address
// with a real two-input package, broadcasts and validates as told.
FakeWalletWorker::Script viruDuzWallet(testing::FakeKeyWallets wallets, std::shared_ptr<WalletControl> control) {
  return [wallets = std::move(wallets), control](const ValueMap& m) -> FakeWalletReply {
    if (auto keys = testing::fakeKeyServiceAnswer(wallets, m)) return *keys;
    const std::string type = testing::fakeKeyText(m, "type");
    std::lock_guard<std::mutex> lock(control->mutex);
    if (type == "PayInvoice") {
      if (control->paymentSilent) return FakeWalletReply{};
      const std::string address = m.find("addresses")->asList().at(0).asText();
      const std::uint64_t amount = std::stoull(testing::fakeKeyText(m, "amount"));
      const auto paid = test::paymentPackageTo(bsv::Address::fromString(address), amount, 3, 1, ++control->tag);
      control->packages[paid.txid] = base64Encode(paid.beef);
      ValueMapBuilder keys;
      keys.set("invoiceId", testing::fakeKeyText(m, "invoiceId"))
          .set("beefBytesBase64", base64Encode(paid.beef))
          .set("txid", paid.txid)
          .set("amountPaid", std::to_string(amount))
          .set("changeAmount", "1400")
          .set("ancestorCount", 1)
          .set("success", true);
      return FakeWalletReply{{answer("BEEFCreated", std::move(keys))}};
    }
    if (type == "BroadcastDeferredPayment") {
      if (control->broadcastSilent) return FakeWalletReply{};
      ValueMapBuilder keys;
      keys.set("walletId", testing::fakeKeyText(m, "walletId"))
          .set("txid", testing::fakeKeyText(m, "txid"))
          .set("requestId", testing::fakeKeyText(m, "requestId"))
          .set("success", control->broadcastSucceeds);
      if (control->broadcastStatus) keys.set("networkStatus", *control->broadcastStatus);
      if (control->broadcastError) keys.set("error", *control->broadcastError);
      return FakeWalletReply{{answer("DeferredPaymentBroadcast", std::move(keys))}};
    }
    if (type == "ExportTransaction") {
      const std::string txid = testing::fakeKeyText(m, "txid");
      ValueMapBuilder keys;
      keys.set("walletId", testing::fakeKeyText(m, "walletId"))
          .set("txid", txid)
          .set("queryId", testing::fakeKeyText(m, "queryId"))
          .set("success", !control->exportRefused);
      if (control->exportRefused) {
        keys.set("error", "Transaction not found");
      } else {
        keys.set("beefBase64", control->packages[txid]);
      }
      return FakeWalletReply{{answer("TransactionExported", std::move(keys))}};
    }
    if (type == "ValidateBEEF") {
      if (control->validationSilent) return FakeWalletReply{};
      ValueMapBuilder keys;
      keys.set("invoiceId", "").set("walletId", testing::fakeKeyText(m, "walletId")).set("valid", control->valid);
      if (control->valid) keys.set("networkStatus", "SEEN_ON_NETWORK");
      if (control->validationError) keys.set("error", *control->validationError);
      if (control->awaitingHeader) keys.set("awaitingHeader", true);
      return FakeWalletReply{{answer("BEEFValidationResult", std::move(keys))}};
    }
    return FakeWalletReply{};
  };
}

// A block list of fixed peers.
class FixedBlocks final : public Blocks {
 public:
  explicit FixedBlocks(std::vector<std::string> peers) : peers_(std::move(peers)) {}
  bool isBlocked(std::string_view peer) const override {
    return std::find(peers_.begin(), peers_.end(), peer) != peers_.end();
  }
  bool isHidden(BlockedKind, std::string_view) const override { return false; }
  std::vector<std::string> blockedPeerIds() const override { return peers_; }

 private:
  std::vector<std::string> peers_;
};

// One person: an identity with its BRC-100 key in its own wallet of the
// fake worker, an identity database, and a ViruDuz service.
struct Person {
  std::shared_ptr<Brc100IdentityService> identity;
  Brc100Identity key;
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> database;
  std::shared_ptr<ViruDuzService> service;
  std::vector<ViruDuzEventPtr> events;
  std::optional<StreamSubscription<ViruDuzEventPtr>> listening;
};

class ViruDuzServiceTest : public ::testing::Test {
 protected:
  ViruDuzServiceTest()
      : control(std::make_shared<WalletControl>()),
        rig(wallets(), control) {
    server = FakeMessageBoxServer::start();
    alice.identity = rig.rig.service(rig.rig.identity(testing::kAlicePhrase));
    alice.key = rig.rig.run(alice.identity->designate("w-alice"));
    bob.identity = rig.rig.service(rig.rig.identity(testing::kBobPhrase));
    bob.key = rig.rig.run(bob.identity->designate("w-bob"));
    open(alice, "alice");
    open(bob, "bob");
  }
  ~ViruDuzServiceTest() override {
    for (Person* p : {&alice, &bob}) {
      if (p->service) p->service->dispose();
    }
    testing::settle(*rig.rig.loop);
  }

  static testing::FakeKeyWallets wallets() {
    return {{"w-alice", testing::FakeKeyWallet{.rootHex = testing::kAliceRoot}},
            {"w-bob", testing::FakeKeyWallet{.rootHex = testing::kBobRoot}}};
  }

  struct Rig {
    Rig(testing::FakeKeyWallets w, std::shared_ptr<WalletControl> c) : rig(viruDuzWallet(std::move(w), c), "test") {}
    testing::Brc100Rig rig;
  };

  void open(Person& p, const char* name) {
    if (!p.database) p.database = db::Database::open({p.dir.path(), name, testing::paymentSchemasForTest()});
    makeService(p);
  }
  // The person's database opened again without the recovery ledger, so
  // every write of a payment with its ledger entry fails in the ledger.
  void withoutLedger(Person& p, const char* name) {
    p.database->close();
    p.database = db::Database::open(
        {p.dir.path(), name, {PaymentReceived::schema(), ViruDuzSend::schema(), OfflinePaymentSend::schema()}});
    makeService(p);
  }
  void makeService(Person& p, std::shared_ptr<BlockedSenderKeys> blocked = nullptr) {
    if (p.service) p.service->dispose();
    ViruDuzService::Options options;
    options.allowLoopbackHttp = true;
    options.readAlso = [this] { return readAlso; };
    const std::string host = server->baseUrl();
    p.service = ViruDuzService::create(blocked, [host] { return host; }, p.identity, p.database, rig.rig.facade,
                                       options);
    p.events.clear();
    p.listening = p.service->events().listen([&p](const ViruDuzEventPtr& e) { p.events.push_back(e); });
  }

  void settle() { testing::settle(*rig.rig.loop, Duration::seconds(2)); }
  void tick(Person& p) {
    rig.rig.run(p.service->tick());
    settle();
  }
  std::vector<ViruDuzSend> sends(Person& p) {
    auto c = viruDuzSends(*p.database);
    return c.findAll(c.query());
  }
  std::vector<PaymentReceived> receipts(Person& p) {
    auto c = paymentReceiveds(*p.database);
    return c.findAll(c.query());
  }
  std::size_t ledgerEntries(Person& p) {
    return static_cast<std::size_t>(recoveryEntrys(*p.database).count());
  }
  std::size_t bobsBox() const { return server->count(bob.key.identityKey, "payment_inbox"); }

  std::shared_ptr<WalletControl> control;
  Rig rig;
  std::unique_ptr<FakeMessageBoxServer> server;
  std::vector<std::string> readAlso;
  Person alice;
  Person bob;
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(ViruDuzServiceTest, PayRefusesBadInputBeforeAnyWalletWork) {
  struct Case {
    const char* name;
    std::int64_t amount;
    std::string key;
    ErrorCode code;
  };
  const Case cases[] = {
      {"04 is no identity key", 10, "04" + std::string(64, 'a'), ErrorCode::viruDuzBadKey},
      {"65 digits", 10, "02" + std::string(63, 'a'), ErrorCode::viruDuzBadKey},
      {"amount 0 before the key's owner is looked at", 0, bob.key.identityKey, ErrorCode::amountTooSmall},
      {"our own key", 10, " " + upper(alice.key.identityKey) + " ", ErrorCode::viruDuzOwnKey},
  };
  for (const auto& c : cases) {
    const std::size_t before = rig.rig.receivedOf("PayInvoice").size();
    EXPECT_EQ(rig.rig.codeOf(alice.service->pay(c.amount, std::nullopt, c.key, "w-alice")), c.code) << c.name;
    EXPECT_EQ(rig.rig.receivedOf("PayInvoice").size(), before) << c.name;
  }
  EXPECT_TRUE(sends(alice).empty());
}

TEST_F(ViruDuzServiceTest, SendsAreStoredWithTheirLedgerEntryAndAdvanced) {
  const std::string memo = std::string(300, 'm');
  const ViruDuzSend first =
      rig.rig.run(alice.service->pay(1000, "  " + memo, "  " + upper(bob.key.identityKey) + " ", "w-alice"));
  settle();
  const ViruDuzSend second = rig.rig.run(alice.service->pay(2000, std::string("   "), bob.key.identityKey, "w-alice"));
  settle();

  struct Case {
    const char* name;
    bool holds;
  };
  const std::vector<ViruDuzSend> stored = sends(alice);
  ASSERT_EQ(stored.size(), 2u);
  const Case cases[] = {
      {"key stored in lower case", first.recipientIdentityKey == bob.key.identityKey},
      {"memo stored whole", first.description == "  " + memo},
      {"new prefix", first.derivationPrefix != second.derivationPrefix},
      {"new suffix", first.derivationSuffix != second.derivationSuffix},
      {"new address", first.address != second.address},
      {"new payment id", first.paymentId != second.paymentId},
      {"prefix of 44 characters", first.derivationPrefix.size() == 44},
      {"both delivered", stored[0].status == "delivered" && stored[1].status == "delivered"},
      {"output named", stored[0].outputIndexed && stored[1].outputIndexed},
      {"BEEF dropped after delivery", !stored[0].beefBase64 && !stored[1].beefBase64},
      {"a ledger entry per send", ledgerEntries(alice) == 2},
      {"two tokens in the box", bobsBox() == 2},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.holds) << c.name;

  // The token cut the memo to 280 code points; a blank memo travels without
  // "description" (as Bob's rows show once he imports them).
  tick(bob);
  std::vector<ViruDuzStatus> statuses;
  for (const auto& e : alice.events) statuses.push_back(e->status);
  EXPECT_EQ(statuses, (std::vector<ViruDuzStatus>{ViruDuzStatus::built, ViruDuzStatus::broadcast,
                                                  ViruDuzStatus::delivered, ViruDuzStatus::built,
                                                  ViruDuzStatus::broadcast, ViruDuzStatus::delivered}));
  const auto received = receipts(bob);
  ASSERT_EQ(received.size(), 2u);
  for (const auto& r : received) {
    if (r.totalAmount == 1000) {
      EXPECT_EQ(r.description, std::string(280, 'm'));
    } else {
      EXPECT_EQ(r.description, std::nullopt);
    }
  }
}

TEST_F(ViruDuzServiceTest, BroadcastOutcomes) {
  struct Case {
    const char* name;
    bool success;
    std::optional<std::string> status;
    std::optional<std::string> error;
    std::string expectedStatus;
    std::optional<std::string> expectedError;
  };
  const Case cases[] = {
      {"rejected without text", false, "REJECTED", std::nullopt, "failed", "Rejected by the network"},
      {"rejected with text", false, "REJECTED", "bad-txns", "failed", "bad-txns"},
      {"not yet", false, std::nullopt, std::nullopt, "built", "Not broadcast yet"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(control->mutex);
      control->broadcastSucceeds = c.success;
      control->broadcastStatus = c.status;
      control->broadcastError = c.error;
    }
    const ViruDuzSend sent = rig.rig.run(alice.service->pay(500, std::nullopt, bob.key.identityKey, "w-alice"));
    settle();
    auto c2 = viruDuzSends(*alice.database);
    const auto row = c2.findFirst(ViruDuzSend::paymentIdEqualTo(c2, sent.paymentId));
    ASSERT_TRUE(row) << c.name;
    EXPECT_EQ(row->status, c.expectedStatus) << c.name;
    EXPECT_EQ(row->lastError, c.expectedError) << c.name;
  }
  EXPECT_EQ(alice.events.back()->status, ViruDuzStatus::built);
  EXPECT_EQ(bobsBox(), 0u);
}

TEST_F(ViruDuzServiceTest, AliceAndBobBothSeeThePaymentAndARestartImportsNothingTwice) {
  const ViruDuzSend sent = rig.rig.run(alice.service->pay(1500, std::string("tea"), bob.key.identityKey, "w-alice"));
  settle();
  EXPECT_EQ(bobsBox(), 1u);
  tick(bob);
  EXPECT_EQ(bobsBox(), 0u);
  const auto received = receipts(bob);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].imported);
  EXPECT_EQ(received[0].txid, *sent.txid);
  EXPECT_EQ(received[0].senderPeerId, alice.key.identityKey);
  EXPECT_EQ(received[0].description, "tea");
  EXPECT_EQ(ledgerEntries(bob), 1u);
  ASSERT_EQ(bob.events.size(), 1u);
  EXPECT_EQ(bob.events[0]->status, ViruDuzStatus::received);

  const auto alicesView = rig.rig.run(alice.service->activityWith(upper(bob.key.identityKey)));
  const auto bobsView = rig.rig.run(bob.service->counterparties());
  ASSERT_EQ(alicesView.size(), 1u);
  EXPECT_FALSE(alicesView[0].incoming);
  EXPECT_EQ(alicesView[0].status, "delivered");
  ASSERT_EQ(bobsView.size(), 1u);
  EXPECT_TRUE(bobsView[0].incoming);
  EXPECT_EQ(bobsView[0].counterpartyKey, alice.key.identityKey);
  EXPECT_EQ(bobsView[0].walletId, "w-bob");
  EXPECT_EQ(bobsView[0].sats, 1500);

  // Bob pays Alice back: one counterparty each, both directions listed.
  rig.rig.run(bob.service->pay(700, std::nullopt, alice.key.identityKey, "w-bob"));
  settle();
  tick(alice);
  EXPECT_EQ(rig.rig.run(alice.service->counterparties()).size(), 1u);
  EXPECT_EQ(rig.rig.run(alice.service->activityWith(bob.key.identityKey)).size(), 2u);

  // A new service over the same database imports nothing twice.
  const std::size_t validations = rig.rig.receivedOf("ValidateBEEF").size();
  makeService(bob);
  tick(bob);
  EXPECT_EQ(receipts(bob).size(), 1u);
  EXPECT_EQ(rig.rig.receivedOf("ValidateBEEF").size(), validations);
}

TEST_F(ViruDuzServiceTest, OtherNetworksAreHidden) {
  rig.rig.run(alice.service->pay(1000, std::nullopt, bob.key.identityKey, "w-alice"));
  settle();
  struct Case {
    const char* network;
    bool shown;
  };
  const Case cases[] = {{"TEST", true}, {"testnet", true}, {"main", false}, {"Regtest", false}};
  for (const auto& c : cases) {
    ViruDuzSend row = sends(alice).at(0);
    row.networkType = c.network;
    rig.rig.run(ViruDuzSend::store(alice.database, row, rig.rig.loop->wallNow()));
    EXPECT_EQ(rig.rig.run(alice.service->counterparties()).size(), c.shown ? 1u : 0u) << c.network;
  }
}

TEST_F(ViruDuzServiceTest, ALedgerThatCannotBeWrittenLeavesNeitherTheSendNorItsEntry) {
  withoutLedger(alice, "alice");
  EXPECT_THROW(rig.rig.run(alice.service->pay(1000, std::nullopt, bob.key.identityKey, "w-alice")),
               db::MissingCollectionError);
  settle();
  EXPECT_EQ(viruDuzSends(*alice.database).count(), 0);
  EXPECT_TRUE(rig.rig.receivedOf("BroadcastDeferredPayment").empty());
  EXPECT_EQ(bobsBox(), 0u);
  EXPECT_TRUE(alice.events.empty());

  // On the receiving side the message stays in the box with no row written.
  alice.database->close();
  alice.database.reset();
  open(alice, "alice");
  withoutLedger(bob, "bob");
  rig.rig.run(alice.service->pay(800, std::nullopt, bob.key.identityKey, "w-alice"));
  settle();
  ASSERT_EQ(bobsBox(), 1u);
  tick(bob);
  EXPECT_EQ(paymentReceiveds(*bob.database).count(), 0);
  EXPECT_EQ(bobsBox(), 1u);
  EXPECT_TRUE(bob.events.empty());
}

TEST_F(ViruDuzServiceTest, StartRunsACycleNowAndEveryThirtySecondsAndACycleNeverOverlapsAnother) {
  auto listings = [this] {
    std::size_t n = 0;
    for (const std::string& path : server->paths()) n += path == "/listMessages" ? 1 : 0;
    return n;
  };
  // Two cycles asked for at once: the second finds the first running.
  Future<void> first = bob.service->tick();
  Future<void> second = bob.service->tick();
  rig.rig.run(second);
  rig.rig.run(first);
  EXPECT_EQ(listings(), 1u);

  const Duration started = rig.rig.loop->now();
  bob.service->start();
  bob.service->start();
  settle();
  EXPECT_EQ(listings(), 2u);
  // To that many seconds after the start; a cycle due then is let finish
  // (moving the clock by less than the next cycle).
  auto at = [&](std::int64_t seconds) {
    rig.rig.loop->advance(started + Duration::seconds(seconds) - rig.rig.loop->now());
    testing::settle(*rig.rig.loop, Duration::seconds(1));
  };
  rig.rig.loop->advance(started + Duration::seconds(29) - rig.rig.loop->now());
  EXPECT_EQ(listings(), 2u);
  at(31);
  EXPECT_EQ(listings(), 3u);
  at(61);
  EXPECT_EQ(listings(), 4u);
  // Disposed: no more cycles, no more events.
  bob.service->dispose();
  at(200);
  EXPECT_EQ(listings(), 4u);
}

TEST_F(ViruDuzServiceTest, AWalletThatDoesNotAnswerFailsThePayOrLeavesTheSendAsItWas) {
  // No payment built within 30 seconds: the caller hears the time-out and
  // nothing is stored.
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->paymentSilent = true;
  }
  const DateTime asked = rig.rig.loop->wallNow();
  EXPECT_EQ(rig.rig.failureOf(alice.service->pay(1000, std::nullopt, bob.key.identityKey, "w-alice"))
                .rfind("TimeoutException", 0),
            0u);
  EXPECT_GE((rig.rig.loop->wallNow() - asked).inSeconds(), 30);
  EXPECT_TRUE(sends(alice).empty());

  // No broadcast answer within 90 seconds: the send stays built for the
  // next cycle, which then broadcasts and delivers it.
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->paymentSilent = false;
    control->broadcastSilent = true;
  }
  const ViruDuzSend sent = rig.rig.run(alice.service->pay(1000, std::nullopt, bob.key.identityKey, "w-alice"));
  const Duration built = rig.rig.loop->now();
  rig.rig.loop->advance(Duration::seconds(89));
  EXPECT_FALSE(rig.rig.logs.contains("Could not advance " + sent.paymentId));
  rig.rig.loop->advance(Duration::seconds(2));
  settle();
  EXPECT_GE((rig.rig.loop->now() - built).inSeconds(), 90);
  EXPECT_TRUE(rig.rig.logs.contains("Could not advance " + sent.paymentId));
  ASSERT_EQ(sends(alice).size(), 1u);
  EXPECT_EQ(sends(alice)[0].status, "built");
  EXPECT_EQ(bobsBox(), 0u);
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->broadcastSilent = false;
  }
  tick(alice);
  EXPECT_EQ(sends(alice)[0].status, "delivered");
  EXPECT_EQ(bobsBox(), 1u);
}

TEST_F(ViruDuzServiceTest, ADeliveryWithoutItsOutputNamedIsDeliveredAgainFromTheWalletsExport) {
  const ViruDuzSend sent = rig.rig.run(alice.service->pay(1200, std::nullopt, bob.key.identityKey, "w-alice"));
  settle();
  ViruDuzSend row = sends(alice).at(0);
  ASSERT_EQ(row.status, "delivered");
  ASSERT_FALSE(row.beefBase64);
  // As an older delivery was stored: the output not named.
  row.outputIndexed = false;
  rig.rig.run(ViruDuzSend::store(alice.database, row, rig.rig.loop->wallNow()));

  // The wallet cannot export it: the send keeps waiting with its reason.
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->exportRefused = true;
  }
  tick(alice);
  EXPECT_EQ(rig.rig.receivedOf("ExportTransaction").size(), 1u);
  EXPECT_FALSE(sends(alice).at(0).outputIndexed);
  EXPECT_EQ(sends(alice).at(0).lastError, std::string(ViruDuzSend::kErrorBeefUnavailable));
  EXPECT_EQ(bobsBox(), 1u);

  // Exported: delivered again, now with the output named.
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->exportRefused = false;
  }
  tick(alice);
  EXPECT_EQ(rig.rig.receivedOf("ExportTransaction").size(), 2u);
  EXPECT_TRUE(sends(alice).at(0).outputIndexed);
  EXPECT_EQ(sends(alice).at(0).txid, sent.txid);
  EXPECT_EQ(bobsBox(), 2u);
  // Nothing further to deliver.
  tick(alice);
  EXPECT_EQ(rig.rig.receivedOf("ExportTransaction").size(), 2u);
  EXPECT_EQ(bobsBox(), 2u);

  // Bob takes the payment in once: the second token of it is acknowledged
  // without asking the wallet or writing a second row.
  tick(bob);
  EXPECT_EQ(bobsBox(), 0u);
  EXPECT_EQ(receipts(bob).size(), 1u);
  EXPECT_EQ(ledgerEntries(bob), 1u);
  EXPECT_EQ(rig.rig.receivedOf("ValidateBEEF").size(), 1u);
  EXPECT_EQ(rig.rig.run(bob.service->activityWith(alice.key.identityKey)).size(), 1u);
  ASSERT_EQ(bob.events.size(), 1u);
  EXPECT_EQ(bob.events[0]->status, ViruDuzStatus::received);
}

// Tokens put in Bob's box by hand, from Alice's session key.
class ViruDuzReceiveTest : public ViruDuzServiceTest {
 protected:
  // Alice's encryption of the body for Bob, as the box lists it.
  void put(const std::string& messageId, const std::string& body, const std::string& sender = "") {
    auto keys = alice.identity->keyOps(alice.key);
    const auto sealed = rig.rig.run(keys->encrypt(crypto::Bytes(body.begin(), body.end()), bob.key.identityKey));
    const std::string wrapped = jsonEncode(Value::map({{"encryptedMessage", base64Encode(sealed)}}));
    server->put(bob.key.identityKey, "payment_inbox",
                Value::map({{"messageId", messageId},
                            {"sender", sender.empty() ? alice.key.identityKey : sender},
                            {"body", wrapped}}));
  }
  // A token paying Bob's key derived for it, `paid` at output `index`.
  std::string token(std::int64_t amount, std::uint64_t paid, std::optional<std::string> memo = std::nullopt,
                    std::optional<std::int64_t> index = 0, const std::string& prefix = "cA==") {
    const std::string suffix = "cw==";
    wallet::Brc100KeyRequest request({.operation = wallet::Brc100KeyOperation::getPublicKey,
                                      .securityLevel = 2,
                                      .protocolName = ViruDuzToken::kProtocolId,
                                      .keyID = prefix + " " + suffix,
                                      .counterparty = alice.key.identityKey,
                                      .forSelf = true});
    const auto derived = rig.rig.run(bob.identity->keyOps(bob.key)->run(std::move(request)));
    const auto address = bsv::Address::fromPublicKey(crypto::PublicKey::fromHex(*derived.publicKey), bsv::Network::testnet);
    const auto package = test::paymentPackageTo(address, paid, 5, 0, ++tag);
    ValueList bytes;
    for (auto b : package.atomic) bytes.emplace_back(static_cast<std::int64_t>(b));
    ValueMapBuilder t;
    t.set("customInstructions", Value::map({{"derivationPrefix", prefix}, {"derivationSuffix", suffix}}));
    t.set("transaction", Value(std::move(bytes)));
    t.set("amount", amount);
    if (index) t.set("outputIndex", *index);
    if (memo) t.set("description", *memo);
    return jsonEncode(std::move(t).buildValue());
  }
  std::optional<PaymentReceived> row(const std::string& messageId) {
    auto c = paymentReceiveds(*bob.database);
    return c.findFirst(PaymentReceived::bellwakeMessageIdEqualTo(c, messageId));
  }
  std::uint8_t tag = 100;
};

TEST_F(ViruDuzReceiveTest, EachMessageIsImportedRefusedOrLeft) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool rowWritten;
    bool imported;
    std::optional<std::string> importErrorStart;
    std::size_t leftInBox;
  };
  const Case cases[] = {
      {"output index absent reads as 0", [&] { put("m1", token(900, 900, "hi", std::nullopt)); }, true, true,
       std::nullopt, 0},
      {"output index 2^32 is no token", [&] { put("m2", token(900, 900, std::nullopt, 4294967296LL)); }, false,
       false, std::nullopt, 1},
      {"prefix of 399 characters", [&] { put("m3", token(900, 900, std::nullopt, 0, std::string(399, 'p'))); }, true,
       true, std::nullopt, 0},
      {"prefix of 400 characters", [&] { put("m4", token(900, 900, std::nullopt, 0, std::string(400, 'p'))); }, false,
       false, std::nullopt, 1},
      {"prefix with a space", [&] { put("m5", token(900, 900, std::nullopt, 0, "p q")); }, false, false,
       std::nullopt, 1},
      {"another sender named", [&] {
         Value t = jsonDecode(token(900, 900));
         ValueMapBuilder b(t.asMap());
         b.set("sender", bob.key.identityKey);
         put("m6", jsonEncode(std::move(b).buildValue()));
       },
       false, false, std::nullopt, 1},
      {"pays less than it says", [&] { put("m7", token(900, 800)); }, true, false, "Refused: Output 0 pays 800", 1},
      {"a body that does not decrypt", [&] {
         server->put(bob.key.identityKey, "payment_inbox",
                     Value::map({{"messageId", "m8"}, {"sender", alice.key.identityKey},
                                 {"body", jsonEncode(Value::map({{"encryptedMessage", "AAAA"}}))}}));
       },
       false, false, std::nullopt, 1},
  };
  // Each case alone in a fresh box.
  int n = 0;
  for (const auto& c : cases) {
    server = FakeMessageBoxServer::start();
    makeService(bob);
    c.arrange();
    tick(bob);
    const std::string id = "m" + std::to_string(++n);
    const std::optional<PaymentReceived> written = row(id);
    EXPECT_EQ(written.has_value(), c.rowWritten) << c.name;
    if (written) {
      EXPECT_EQ(written->imported, c.imported) << c.name;
      if (c.importErrorStart) {
        EXPECT_EQ(written->importError.value_or("").rfind(*c.importErrorStart, 0), 0u)
            << c.name << ": " << written->importError.value_or("");
      }
    }
    EXPECT_EQ(bobsBox(), c.leftInBox) << c.name;
  }
}

// A payment to the key pays its wallet's keys alone: while the wallet list
// rule keeps that wallet from being paid into, the message waits in the
// box, no row is written and the wallet is asked nothing; once it can be
// paid into, the next cycle takes the payment in.
TEST_F(ViruDuzReceiveTest, APaymentToAWalletThatCannotBePaidIntoWaitsInTheBox) {
  int n = 0;
  for (const testing::NotPaidInto& c : testing::waysNotPaidInto("w-bob")) {
    SCOPED_TRACE(c.name);
    server = FakeMessageBoxServer::start();
    makeService(bob);
    const std::string id = "k" + std::to_string(++n);
    put(id, token(900, 900));
    const std::shared_ptr<WalletListRule> rule = WalletListRule::inForce();
    ASSERT_TRUE(rule);
    LogCapture logs;
    const std::size_t validations = rig.rig.receivedOf("ValidateBEEF").size();
    c.apply(*rule);
    tick(bob);
    EXPECT_FALSE(row(id)) << "a payment to a wallet that cannot be paid into was taken in";
    EXPECT_EQ(bobsBox(), 1u);
    EXPECT_EQ(rig.rig.receivedOf("ValidateBEEF").size(), validations);
    EXPECT_TRUE(logs.contains("[ViruDuz] Payment message " + id + " left: " + c.why));

    c.lift(*rule);
    tick(bob);
    ASSERT_TRUE(row(id));
    EXPECT_TRUE(row(id)->imported);
    EXPECT_EQ(bobsBox(), 0u);
  }
}

TEST_F(ViruDuzReceiveTest, RefusalsBlockedSendersAndTransientFailures) {
  // A refusal is recorded once and then skipped while the service runs.
  put("bad", token(900, 800));
  tick(bob);
  ASSERT_TRUE(row("bad"));
  EXPECT_EQ(row("bad")->importError.value_or("").rfind("Refused: ", 0), 0u);
  ASSERT_EQ(bob.events.size(), 1u);
  EXPECT_EQ(bob.events[0]->status, ViruDuzStatus::failed);
  EXPECT_EQ(bob.events[0]->problem, ErrorCode::viruDuzInvalidPayment);
  tick(bob);
  EXPECT_EQ(bob.events.size(), 1u);
  EXPECT_EQ(bobsBox(), 1u);

  // A transient failure leaves the message in the box; the next cycle
  // imports it.
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->valid = false;
    control->awaitingHeader = true;
    control->validationError = "waiting for the block header";
  }
  put("later", token(600, 600, "note"));
  tick(bob);
  ASSERT_TRUE(row("later"));
  EXPECT_FALSE(row("later")->imported);
  EXPECT_EQ(row("later")->importError, "waiting for the block header");
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->valid = true;
    control->awaitingHeader = false;
    control->validationError.reset();
  }
  tick(bob);
  EXPECT_TRUE(row("later")->imported);
  EXPECT_EQ(row("later")->description, "note");

  // An imported row is acknowledged without asking the wallet again.
  const std::size_t validations = rig.rig.receivedOf("ValidateBEEF").size();
  put("later", token(600, 600, "note"));
  tick(bob);
  EXPECT_EQ(rig.rig.receivedOf("ValidateBEEF").size(), validations);

  // A blocked sender's payment is imported without its note.
  auto blocked = std::make_shared<BlockedSenderKeys>(
      std::make_shared<FixedBlocks>(std::vector<std::string>{"peer-alice"}),
      [key = alice.key.identityKey](std::string peer) -> Future<std::optional<std::string>> {
        co_return peer == "peer-alice" ? std::optional<std::string>(upper(key)) : std::nullopt;
      });
  makeService(bob, blocked);
  put("blocked", token(400, 400, "hello"));
  tick(bob);
  ASSERT_TRUE(row("blocked"));
  EXPECT_TRUE(row("blocked")->imported);
  EXPECT_EQ(row("blocked")->description, std::nullopt);
}

TEST_F(ViruDuzReceiveTest, AWalletRefusalIsRecordedOnceAndASilentWalletLeavesThePaymentWaiting) {
  // A permanent refusal of the wallet: recorded with "Refused: ", reported,
  // left in the box and not asked again.
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->valid = false;
    control->validationError = "Script verification failed";
  }
  put("refused", token(900, 900));
  tick(bob);
  ASSERT_TRUE(row("refused"));
  EXPECT_FALSE(row("refused")->imported);
  EXPECT_EQ(row("refused")->importError, "Refused: Script verification failed");
  ASSERT_EQ(bob.events.size(), 1u);
  EXPECT_EQ(bob.events[0]->status, ViruDuzStatus::failed);
  EXPECT_EQ(bob.events[0]->problem, ErrorCode::viruDuzInvalidPayment);
  EXPECT_EQ(bobsBox(), 1u);
  const std::size_t asked = rig.rig.receivedOf("ValidateBEEF").size();
  tick(bob);
  EXPECT_EQ(rig.rig.receivedOf("ValidateBEEF").size(), asked);
  EXPECT_EQ(bob.events.size(), 1u);

  // A wallet silent for 60 seconds on the loop's clock: waiting, not
  // refused, and imported by a later cycle once the wallet answers.
  server = FakeMessageBoxServer::start();
  makeService(bob);
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->valid = true;
    control->validationError.reset();
    control->validationSilent = true;
  }
  put("silent", token(700, 700));
  const DateTime before = rig.rig.loop->wallNow();
  tick(bob);
  EXPECT_GE((rig.rig.loop->wallNow() - before).inSeconds(), 60);
  ASSERT_TRUE(row("silent"));
  EXPECT_FALSE(row("silent")->imported);
  EXPECT_EQ(row("silent")->importError, "wallet did not answer");
  EXPECT_EQ(bobsBox(), 1u);
  EXPECT_TRUE(bob.events.empty());
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->validationSilent = false;
  }
  tick(bob);
  EXPECT_TRUE(row("silent")->imported);
  EXPECT_EQ(bobsBox(), 0u);
}

}  // namespace
}  // namespace qm::app
