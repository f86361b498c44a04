#include "app/agent/app_agent_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/error_text.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/services/payment_service.h"
#include "app/services/identity_account.h"
#include "app/services/payment_link.h"
#include "app/services/viru_duz_token.h"
#include "app/services/wallet_query_service.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/secret.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"

namespace qm::app::agent {
namespace app_agent_environment_test {

class RecordingPeerPayer final : public AgentPeerPayer {
 public:
  struct Paid {
    BigInt amount;
    std::optional<std::string> memo;
    std::string peerId;
    std::string walletId;
    std::optional<std::string> toWallet;
  };
  PaymentOutcome outcome;
  std::vector<Paid> paid;
  Future<PaymentOutcome> pay(BigInt amount, std::optional<std::string> memo, std::string peerId, std::string walletId,
                             std::optional<std::string> toWallet) override {
    paid.push_back(Paid{amount, memo, peerId, walletId, toWallet});
    return makeReadyFuture(outcome);
  }
};

class ScriptedKeyPayer final : public AgentKeyPayer {
 public:
  std::exception_ptr failure;
  int calls = 0;
  Future<ViruDuzSend> pay(std::int64_t, std::optional<std::string>, std::string, std::string) override {
    ++calls;
    if (failure) return makeFailedFuture<ViruDuzSend>(failure);
    ViruDuzSend send;
    send.txid = "feedbeef";
    return makeReadyFuture(std::move(send));
  }
};

class RecordingAnchors final : public AgentAnchorPublisher {
 public:
  std::vector<std::pair<std::string, std::string>> published;
  Future<bool> publishAnchorForRequest(std::string walletId, std::string ref) override {
    published.emplace_back(walletId, ref);
    return makeReadyFuture(true);
  }
};

IdentityAccount accountOf(EventLoop& loop, const char* phrase) {
  return loop.runUntilComplete(IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(phrase))));
}

class AppAgentEnvironmentTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<RecordingPeerPayer> peers = std::make_shared<RecordingPeerPayer>();
  std::shared_ptr<ScriptedKeyPayer> keys = std::make_shared<ScriptedKeyPayer>();
  std::shared_ptr<RecordingAnchors> anchors = std::make_shared<RecordingAnchors>();
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<const IdentityAccount> first = std::make_shared<const IdentityAccount>(
      accountOf(*loop, "legal winner thank year wave sausage worth useful legal winner thank yellow"));
  std::shared_ptr<const IdentityAccount> second = std::make_shared<const IdentityAccount>(accountOf(
      *loop, "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"));
  // What the functions give at each use; tests change them between calls.
  std::shared_ptr<const IdentityAccount> active = first;
  std::optional<std::string> peerId = peerOf(*first);
  bool viruDuzRunning = true;
  bool offlineRunning = true;
  int walletLookups = 0;
  std::string network = "main";

  static std::string peerOf(const IdentityAccount& account) {
    return p2p::PeerId::fromEd25519PublicKey(account.keyPair().publicKey()).toText();
  }

  AppAgentEnvironment make() {
    AppAgentEnvironment::Services s;
    s.network = [this] { return network; };
    s.walletQueries = [this]() -> WalletQueryService {
      ++walletLookups;
      throw StateError("no wallet database in this test");
    };
    s.payments = peers;
    s.peerId = [this] { return peerId; };
    s.viruDuz = [this]() -> std::shared_ptr<AgentKeyPayer> { return viruDuzRunning ? keys : nullptr; };
    s.offlinePayments = [this]() -> std::shared_ptr<AgentAnchorPublisher> {
      return offlineRunning ? anchors : nullptr;
    };
    s.identity = [this] { return active; };
    s.payeeDomains = std::make_shared<PayeeDomainSettings>(preferences);
    return AppAgentEnvironment(std::move(s));
  }
  template <class T>
  T run(Future<T> f) {
    return loop->runUntilComplete(std::move(f));
  }
};

TEST_F(AppAgentEnvironmentTest, EveryPaymentStatusMapsToItsOutcome) {
  const l10n::Catalogue english = *l10n::catalogueNamed("en");
  struct Case {
    PaymentStatus status;
    std::optional<std::vector<ErrorCode>> stored;
    bool ok;
    std::string message;
  };
  const std::vector<ErrorCode> two = {ErrorCode::insufficientFunds, ErrorCode::paymentFailed};
  const Case cases[] = {
      {PaymentStatus::completed, std::nullopt, true, "Paid directly, with proof."},
      {PaymentStatus::sent, std::nullopt, true, "Paid directly, with proof; the network is confirming it."},
      {PaymentStatus::offlineSent, std::nullopt, true,
       "The payee is offline: it waits in their mailbox until they collect it."},
      {PaymentStatus::failed, two, false, l10n::paymentProblemText(english, two)},
      {PaymentStatus::requesting, std::nullopt, false, "The payment could not be completed."},
      {PaymentStatus::processing, std::nullopt, false, "The payment could not be completed."},
      {PaymentStatus::offlineSending, std::vector<ErrorCode>{ErrorCode::offlineFailed}, false,
       l10n::paymentProblemText(english, std::vector<ErrorCode>{ErrorCode::offlineFailed})},
  };
  AppAgentEnvironment env = make();
  for (const Case& c : cases) {
    peers->outcome = PaymentOutcome{};
    peers->outcome.status = c.status;
    peers->outcome.txid = "ab12";
    peers->outcome.storedProblems = c.stored;
    const AgentPayOutcome got = run(env.payPeer(1500, std::string("tea"), "12D3KooWpeer", std::string("w-theirs"),
                                                "w-agent"));
    EXPECT_EQ(got.ok, c.ok) << c.status;
    EXPECT_EQ(got.message, c.message) << c.status;
    if (c.ok) {
      EXPECT_EQ(got.txid, "ab12") << c.status;
      EXPECT_TRUE(got.problems.empty()) << c.status;
    } else {
      EXPECT_FALSE(got.txid) << c.status;
      EXPECT_EQ(got.problems, peers->outcome.problems()) << c.status;
    }
  }
  // The payment service was asked as the agent asked.
  ASSERT_FALSE(peers->paid.empty());
  const RecordingPeerPayer::Paid& p = peers->paid.front();
  EXPECT_EQ(p.amount, BigInt(1500));
  EXPECT_EQ(p.memo, "tea");
  EXPECT_EQ(p.peerId, "12D3KooWpeer");
  EXPECT_EQ(p.walletId, "w-agent");
  EXPECT_EQ(p.toWallet, "w-theirs");
}

TEST_F(AppAgentEnvironmentTest, AKeyPaidWhileViruDuzIsStoppedTouchesNoWallet) {
  AppAgentEnvironment env = make();
  viruDuzRunning = false;
  const AgentPayOutcome got = run(env.payKey(500, "02" + std::string(64, 'a'), std::nullopt, "w-agent"));
  EXPECT_EQ(got, (AgentPayOutcome{false, std::nullopt, "ViruDuz is not running.", {ErrorCode::viruDuzNotRunning}}));
  EXPECT_EQ(keys->calls, 0);
  EXPECT_TRUE(peers->paid.empty());
  EXPECT_EQ(walletLookups, 0);
  // A service that starts later is seen by the next call.
  viruDuzRunning = true;
  EXPECT_EQ(run(env.payKey(500, "02" + std::string(64, 'a'), std::nullopt, "w-agent")),
            (AgentPayOutcome{true, std::string("feedbeef"),
                             "Sent over ViruDuz: it waits in their message box until they collect it.", {}}));
  EXPECT_EQ(keys->calls, 1);
}

TEST_F(AppAgentEnvironmentTest, AViruDuzFailureKeepsItsMessageAndCodeAndOtherErrorsPass) {
  AppAgentEnvironment env = make();
  keys->failure = std::make_exception_ptr(ViruDuzFailure("That is our own key.", ErrorCode::viruDuzOwnKey));
  EXPECT_EQ(run(env.payKey(500, "k", std::string("n"), "w-agent")),
            (AgentPayOutcome{false, std::nullopt, "That is our own key.", {ErrorCode::viruDuzOwnKey}}));
  keys->failure = std::make_exception_ptr(StateError("the wallet worker stopped"));
  EXPECT_THROW(run(env.payKey(500, "k", std::nullopt, "w-agent")), StateError);
}

TEST_F(AppAgentEnvironmentTest, NoPaymentLinkBeforeThePeerToPeerSideHasAPeerId) {
  AppAgentEnvironment env = make();
  peerId = std::nullopt;
  EXPECT_EQ(run(env.paymentLink(1000, std::nullopt, "7K3QZ9MD", "w-agent")), std::nullopt);
  EXPECT_TRUE(anchors->published.empty());
}

TEST_F(AppAgentEnvironmentTest, ALinkPublishesTheAnchorWhenOfflinePaymentsRunAndCarriesTheRequest) {
  AppAgentEnvironment env = make();
  run(PayeeDomainSettings(preferences).set(*peerId, std::string("shop.example")));
  const std::optional<std::string> text = run(env.paymentLink(1000, std::string("coffee"), "7K3QZ9MD", "w-agent"));
  ASSERT_TRUE(text);
  EXPECT_EQ(anchors->published, (std::vector<std::pair<std::string, std::string>>{{"w-agent", "7K3QZ9MD"}}));
  const std::optional<PaymentLink> link = PaymentLink::parse(*text);
  ASSERT_TRUE(link) << *text;
  EXPECT_EQ(link->amountSats(), 1000);
  EXPECT_EQ(link->memo(), "coffee");
  EXPECT_EQ(link->network(), "mainnet");
  EXPECT_EQ(link->peerId(), peerId);
  EXPECT_EQ(link->requestRef(), "7K3QZ9MD");
  EXPECT_EQ(link->domain(), "shop.example");
  EXPECT_FALSE(link->walletId());
  EXPECT_FALSE(link->paymentKey());

  // Without the offline service the step is skipped; a link for any amount.
  offlineRunning = false;
  network = "test";
  const std::optional<std::string> any = run(env.paymentLink(std::nullopt, std::nullopt, "ABCD2345", "w-agent"));
  ASSERT_TRUE(any);
  EXPECT_EQ(anchors->published.size(), 1u);
  const std::optional<PaymentLink> anyLink = PaymentLink::parse(*any);
  ASSERT_TRUE(anyLink);
  EXPECT_FALSE(anyLink->amountSats());
  EXPECT_EQ(anyLink->network(), "testnet");
}

TEST_F(AppAgentEnvironmentTest, TheIdentityActiveAtTheCallSignsTheLink) {
  PaymentLinkSigner::clearCacheForTest();
  AppAgentEnvironment env = make();
  const std::optional<PaymentLink> one = PaymentLink::parse(*run(env.paymentLink(1000, std::nullopt, "ABCD2345", "w")));
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->signature());
  EXPECT_TRUE(one->signatureValid());
  EXPECT_EQ(one->peerId(), peerOf(*first));

  // The identity switches, and the peer-to-peer side restarts under it.
  active = second;
  peerId = peerOf(*second);
  const std::optional<PaymentLink> two = PaymentLink::parse(*run(env.paymentLink(1000, std::nullopt, "ABCD2345", "w")));
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->signatureValid());
  EXPECT_EQ(two->peerId(), peerOf(*second));
  EXPECT_NE(two->signature(), one->signature());

  // No identity: the link goes unsigned.
  active = nullptr;
  const std::optional<PaymentLink> three = PaymentLink::parse(*run(env.paymentLink(5, std::nullopt, "ABCD2345", "w")));
  ASSERT_TRUE(three);
  EXPECT_FALSE(three->signature());
  PaymentLinkSigner::clearCacheForTest();
}

TEST_F(AppAgentEnvironmentTest, WalletLookupsFailAsTheWalletDatabaseDoes) {
  AppAgentEnvironment env = make();
  EXPECT_THROW(run(env.wallet("w")), StateError);
  EXPECT_THROW(run(env.walletIds()), StateError);
  EXPECT_THROW(run(env.payments("w")), StateError);
  EXPECT_EQ(walletLookups, 3);
  EXPECT_EQ(env.network(), "main");
}

// What the wallet facade says of each wallet's history is what the tools
// read, asked at each call; with nothing to ask, every history is checked.
TEST_F(AppAgentEnvironmentTest, AWalletsHistoryIsCheckedAsTheFacadeSays) {
  EXPECT_EQ(make().history("w"), WalletHistoryState());
  std::map<std::string, WalletHistoryState> states = {{"w-owed", WalletHistory::owed},
                                                      {"w-queued", WalletHistory::queued}};
  AppAgentEnvironment::Services s;
  s.history = [&states](const std::string& walletId) {
    const auto found = states.find(walletId);
    return found == states.end() ? WalletHistoryState() : found->second;
  };
  AppAgentEnvironment env(std::move(s));
  EXPECT_EQ(env.history("w-owed").kind, WalletHistory::owed);
  EXPECT_EQ(env.history("w-queued").kind, WalletHistory::queued);
  EXPECT_EQ(env.history("w-other").kind, WalletHistory::checked);
  states.clear();
  EXPECT_EQ(env.history("w-owed").kind, WalletHistory::checked) << "read at each call";
}

TEST_F(AppAgentEnvironmentTest, ThePaymentServiceIsCalledThroughItsAdapter) {
  // The real payment service, whose peer-to-peer side refuses the command:
  // the payment fails before money moves, with no offline way.
  std::vector<std::shared_ptr<const p2p_worker::InitiatePaymentCommand>> commands;
  payment_services::PaymentService::Collaborators c;
  c.send = [&commands](std::shared_ptr<const p2p_worker::P2PIsolateMessage> m) {
    commands.push_back(std::dynamic_pointer_cast<const p2p_worker::InitiatePaymentCommand>(m));
    throw StateError("P2P system not started");
  };
  c.offlineService = [] { return std::shared_ptr<OfflinePaymentSender>(); };
  c.releaseHeld = [](std::string, std::string) { return makeReadyFuture(false); };
  std::shared_ptr<payment_services::PaymentService> service = payment_services::PaymentService::create(std::move(c));
  AppAgentEnvironment::Services s;
  s.network = [] { return std::string("main"); };
  s.payments = peerPayerOf(service);
  AppAgentEnvironment env(std::move(s));
  const AgentPayOutcome got =
      run(env.payPeer(2500, std::string("tea"), "12D3KooWpayee", std::string("w-theirs"), "w-agent"));
  ASSERT_EQ(commands.size(), 1u);
  ASSERT_TRUE(commands[0]);
  EXPECT_EQ(commands[0]->amountSats, "2500");
  EXPECT_EQ(commands[0]->recipientPeerId, "12D3KooWpayee");
  EXPECT_EQ(commands[0]->walletId, "w-agent");
  EXPECT_EQ(commands[0]->description, "tea");
  EXPECT_EQ(commands[0]->toWallet, "w-theirs");
  // The service made its own request id.
  EXPECT_TRUE(commands[0]->requestId);
  EXPECT_FALSE(got.ok);
  EXPECT_FALSE(got.txid);
  ASSERT_FALSE(got.problems.empty());
  EXPECT_EQ(got.message, l10n::paymentProblemText(*l10n::catalogueNamed("en"), got.problems));
  service->dispose();
  EXPECT_EQ(peerPayerOf(nullptr), nullptr);
  EXPECT_EQ(keyPayerOf(nullptr), nullptr);
  EXPECT_EQ(anchorPublisherOf(nullptr), nullptr);
}

}  // namespace app_agent_environment_test
}  // namespace qm::app::agent
