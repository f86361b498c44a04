#include "app/ui/pay/model/scanned_code_flow.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/ui/core/navigator.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/p2p/peer_id.h"

namespace qm::ui {
namespace scanned_code_flow_test {

using pay_testing::formatsOf;
using pay_testing::walletOf;

const std::string kKey = "02" + std::string(64, 'b');
const std::string kUpperKey = "03" + std::string(64, 'C');
const std::string kLowerOfUpper = "03" + std::string(64, 'c');
const std::string kMainAddress = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT";
const std::string kTestAddress = "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn";
const std::string kTestAddressN = "n3GNqMveyvaPvUbH469vDRadqpJMPc84JA";

std::string peerOf(std::uint8_t fill) {
  crypto::Bytes32 key{};
  key.fill(fill);
  return p2p::PeerId::fromEd25519PublicKey(key).toText();
}

std::string link(const std::string& query) {
  return "https://" + std::string(app::PaymentLink::linkHost()) + "/pay?" + query;
}

CannotPayPage page(CannotPayWhy why) {
  CannotPayPage p;
  p.why = why;
  return p;
}
CannotPayPage addressPage(std::string address) {
  CannotPayPage p = page(CannotPayWhy::address);
  p.address = std::move(address);
  return p;
}
CannotPayPage networkPage(std::string theirs, std::string ours) {
  CannotPayPage p = page(CannotPayWhy::otherNetwork);
  p.theirNetwork = std::move(theirs);
  p.ourNetwork = std::move(ours);
  return p;
}
CannotPayPage barePage(std::string key) {
  CannotPayPage p = page(CannotPayWhy::bareKey);
  p.bareKey = std::move(key);
  return p;
}

std::string describe(const ScannedRoute& route) {
  if (const auto* p = std::get_if<CannotPayPage>(&route)) {
    return "cannot:" + std::string(wallet::enumName(p->why)) + ":" + p->address.value_or("") + ":" +
           p->theirNetwork.value_or("") + ":" + p->ourNetwork.value_or("") + ":" + p->bareKey.value_or("");
  }
  if (const auto* s = std::get_if<SignInRoute>(&route)) return "signin:" + s->challenge;
  if (const auto* k = std::get_if<PayKeyRoute>(&route)) return "key:" + k->keyText;
  return "link:" + std::get<PayLinkRoute>(route).link.network();
}

TEST(ScannedCodeRoutes, ClassificationTable) {
  const std::string own = peerOf(7);
  const std::string other = peerOf(9);
  struct Case {
    const char* name;
    std::string text;
    std::string network;
    ScannedRoute route;
  };
  const Case cases[] = {
      {"main link on main", link("n=main&p=" + other), "main", PayLinkRoute{*app::PaymentLink::parse(link("n=main&p=" + other))}},
      {"main link on test", link("n=main&p=" + other), "test", networkPage("mainnet", "test")},
      {"test link on main", link("n=test&p=" + other), "main", networkPage("testnet", "main")},
      {"regtest link on test", link("n=regtest&p=" + other), "test", networkPage("regtest", "test")},
      {"own peer id", link("n=regtest&p=" + own), "regtest", page(CannotPayWhy::ownCode)},
      {"own peer id naming another own wallet", link("n=main&p=" + own + "&w=w2"), "main", page(CannotPayWhy::ownCode)},
      {"key-only link is never the own code", link("n=main&k=" + kKey), "main",
       PayLinkRoute{*app::PaymentLink::parse(link("n=main&k=" + kKey))}},
      {"broken link", link("p=" + other), "main", page(CannotPayWhy::broken)},
      {"sign-in link", "quillmoor://auth?c=abc", "test", SignInRoute{"abc"}},
      {"bare key on main", kKey, "main", PayKeyRoute{kKey}},
      {"bare key on regtest", kKey, "regtest", PayKeyRoute{kKey}},
      {"bare key on test", kKey, "test", barePage(kKey)},
      {"upper-case bare key on test", kUpperKey, "test", barePage(kLowerOfUpper)},
      {"testnet key on test", "testnet:" + kKey, "test", PayKeyRoute{"testnet:" + kKey}},
      {"mainnet key on main", "MAINNET : " + kKey, "main", PayKeyRoute{"mainnet:" + kKey}},
      {"regtest key on regtest", "regtest:" + kKey, "regtest", PayKeyRoute{"regtest:" + kKey}},
      {"mainnet key on test", "mainnet:" + kKey, "test", networkPage("main", "test")},
      {"testnet key on main", "testnet:" + kKey, "main", networkPage("test", "main")},
      {"testnet key on regtest", "testnet:" + kKey, "regtest", networkPage("test", "regtest")},
      {"1 address on main", kMainAddress, "main", addressPage(kMainAddress)},
      {"1 address on test", kMainAddress, "test", networkPage("mainnet", "test")},
      {"1 address on regtest", kMainAddress, "regtest", networkPage("mainnet", "regtest")},
      {"m address on regtest", kTestAddress, "regtest", addressPage(kTestAddress)},
      {"n address on test", kTestAddressN, "test", addressPage(kTestAddressN)},
      {"m address on main", kTestAddress, "main", networkPage("testnet", "main")},
      {"bitcoin scheme and query", "bitcoin:" + kMainAddress + "?amount=1", "main", addressPage(kMainAddress)},
      {"bitcoinsv scheme", "bitcoinsv:" + kTestAddress, "test", addressPage(kTestAddress)},
      {"other text", "hello there", "main", page(CannotPayWhy::other)},
      {"empty text", "", "main", page(CannotPayWhy::other)},
      {"a very long text", std::string(100'000, 'x'), "main", page(CannotPayWhy::other)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(routeOfScannedCode(c.text, c.network, own)), describe(c.route)) << c.name;
  }
}

TEST(ScannedCodeRoutes, PageTexts) {
  const auto words = *l10n::catalogueNamed("en");
  CannotPayTexts network = cannotPayTexts(words, networkPage("main", "test"));
  // The networks as the catalogue names them.
  EXPECT_EQ(network.title, "This code is for Mainnet");
  EXPECT_EQ(network.body.rfind("This wallet is on Testnet.", 0), 0u);
  EXPECT_TRUE(network.warning);
  EXPECT_FALSE(network.code);
  CannotPayTexts address = cannotPayTexts(words, addressPage(kMainAddress));
  EXPECT_EQ(address.code, kMainAddress);
  EXPECT_EQ(address.showMyCode, "Show them my code instead");
  EXPECT_EQ(address.payAddressAnyway, "Pay this address anyway (Advanced)");
  EXPECT_FALSE(address.warning);
  CannotPayTexts bare = cannotPayTexts(words, barePage(kKey));
  EXPECT_EQ(bare.title, "This key is probably for mainnet");
  EXPECT_EQ(bare.payKeyAnyway, "Pay this key anyway (Advanced)");
  EXPECT_TRUE(bare.showMyCode.empty());
  EXPECT_EQ(cannotPayTexts(words, page(CannotPayWhy::ownCode)).title, "This is your code");
}

class ScannedCodeFlowTest : public ::testing::Test {
 protected:
  ScannedCodeFlowTest()
      : loop(EventLoop::createVirtual()), queue(SnackQueue::create()),
        navigator(std::make_unique<Navigator>(Route<NoResult>{"root", nullptr, nullptr})) {}

  ScannedCodePorts ports() {
    ScannedCodePorts p;
    p.network = [this] { return network; };
    p.ownPeerId = [] { return peerOf(7); };
    p.activeWalletId = [this] { return active; };
    p.walletsReady = [this] { return ready; };
    p.nextActiveWallet = [this] { return next.future(); };
    p.readWallet = [](std::string id) {
      return makeReadyFuture(id == "w1" ? std::optional<app::WalletInfo>(walletOf("w1", "Main", 4'321))
                                        : std::optional<app::WalletInfo>());
    };
    p.snacks = queue->handle();
    p.formats = [] { return formatsOf("en"); };
    p.showCannotPay = [this](Navigator&, CannotPayPage shown) {
      pushed.push_back("cannot:" + std::string(wallet::enumName(shown.why)));
      return makeReadyFuture(pageAnswer);
    };
    p.openSignIn = [this](Navigator&, std::string challenge) {
      pushed.push_back("signin:" + challenge);
      return makeReadyFuture();
    };
    p.payPaymentKey = [this](Navigator&, std::string id, std::string balance, std::string key, bool ack) {
      pushed.push_back("key:" + id + ":" + balance + ":" + key + (ack ? ":ack" : ""));
      return makeReadyFuture();
    };
    p.sendToAddress = [this](Navigator&, std::string id, std::string address) {
      pushed.push_back("address:" + id + ":" + address);
      return makeReadyFuture();
    };
    return p;
  }

  std::optional<bool> open(const std::string& text) {
    return loop->runUntilComplete(openScannedCode(*navigator, text, ports(), life.ref()));
  }

  std::string snack() const { return queue->current() ? queue->current()->text : std::string(); }

  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<SnackQueue> queue;
  std::unique_ptr<Navigator> navigator;
  Lifetime life;
  std::string network = "main";
  std::string active = "w1";
  bool ready = true;
  Completer<std::string> next;
  CannotPayResult pageAnswer;
  std::vector<std::string> pushed;
};

TEST_F(ScannedCodeFlowTest, RoutesPushTheirPages) {
  struct Case {
    const char* name;
    std::string network;
    std::string text;
    CannotPayResult answer;
    std::optional<bool> result;
    std::vector<std::string> pushed;
  };
  const Case cases[] = {
      {"key opens the key screen unacknowledged", "regtest", kKey, {}, std::nullopt, {"key:w1:4321:" + kKey}},
      {"prefixed key keeps its word", "test", "testnet:" + kKey, {}, std::nullopt, {"key:w1:4321:testnet:" + kKey}},
      {"show my code answers true", "main", kMainAddress, ShowMyCode{}, true, {"cannot:address"}},
      {"back answers nothing", "main", "noise", {}, std::nullopt, {"cannot:other"}},
      {"pay address anyway takes the page's place", "main", kMainAddress, PayAddressInstead{"w1", kMainAddress},
       std::nullopt, {"cannot:address", "address:w1:" + kMainAddress}},
      {"pay key anyway takes the page's place", "test", kKey, PayKeyInstead{"w1", "4321", kKey, true}, std::nullopt,
       {"cannot:bareKey", "key:w1:4321:" + kKey + ":ack"}},
      {"sign-in opens the sheet", "main", "quillmoor://auth?c=xyz", {}, std::nullopt, {"signin:xyz"}},
  };
  for (const Case& c : cases) {
    network = c.network;
    pageAnswer = c.answer;
    pushed.clear();
    EXPECT_EQ(open(c.text), c.result) << c.name;
    EXPECT_EQ(pushed, c.pushed) << c.name;
  }
}

TEST_F(ScannedCodeFlowTest, PaymentLinkWithoutItsScreenIsLoggedOnly) {
  app::ConsoleCapture capture;
  EXPECT_EQ(open(link("n=main&p=" + peerOf(9))), std::nullopt);
  EXPECT_TRUE(pushed.empty());
  ASSERT_EQ(capture.lines().size(), 1u);
}

TEST_F(ScannedCodeFlowTest, PaymentLinkOpensThePayLinkScreen) {
  app::ConsoleCapture capture;
  std::vector<app::PaymentLink> opened;
  ScannedCodePorts p = ports();
  p.payLink = [&opened](Navigator&, app::PaymentLink shown) {
    opened.push_back(std::move(shown));
    return makeReadyFuture();
  };
  const std::string text = link("n=main&p=" + peerOf(9) + "&a=1500");
  EXPECT_EQ(loop->runUntilComplete(openScannedCode(*navigator, text, p, life.ref())), std::nullopt);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], *app::PaymentLink::parse(text));
  EXPECT_TRUE(capture.lines().empty());
  // Our own link, or one for another network, never reaches the screen.
  EXPECT_EQ(loop->runUntilComplete(openScannedCode(*navigator, link("n=main&p=" + peerOf(7)), p, life.ref())),
            std::nullopt);
  EXPECT_EQ(loop->runUntilComplete(openScannedCode(*navigator, link("n=test&p=" + peerOf(9)), p, life.ref())),
            std::nullopt);
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ScannedCodeFlowTest, PayAnywayActionsNeedAnActiveWallet) {
  Lifetime page;
  std::optional<CannotPayResult> key = loop->runUntilComplete(payKeyAnyway(ports(), page.ref(), kKey));
  ASSERT_TRUE(key);
  EXPECT_EQ(std::get<PayKeyInstead>(*key), (PayKeyInstead{"w1", "4321", kKey, true}));
  active = "";
  EXPECT_FALSE(loop->runUntilComplete(payAddressAnyway(ports(), page.ref(), kMainAddress)));
  EXPECT_EQ(snack(), "No active wallet — create one first.");
}

TEST_F(ScannedCodeFlowTest, StartingFacadeIsWaitedForTwentySeconds) {
  active = "";
  ready = false;
  Timer at19 = Timer::oneShot(Duration::seconds(19), [this] {
    active = "w1";
    next.complete("w1");
  });
  EXPECT_EQ(open(kKey), std::nullopt);
  EXPECT_EQ(pushed, std::vector<std::string>{"key:w1:4321:" + kKey});
  EXPECT_EQ(loop->now(), Duration::seconds(19));

  pushed.clear();
  next = Completer<std::string>();
  active = "";
  const Duration start = loop->now();
  EXPECT_EQ(open(kKey), std::nullopt);
  EXPECT_TRUE(pushed.empty());
  EXPECT_EQ(loop->now() - start, Duration::seconds(20));
  EXPECT_EQ(snack(), "No active wallet — create one first.");
}

TEST_F(ScannedCodeFlowTest, ClosedCallerAfterTheWaitPushesNothing) {
  active = "";
  ready = false;
  Future<std::optional<bool>> opened = openScannedCode(*navigator, kKey, ports(), life.ref());
  loop->advance(Duration::seconds(5));
  life.end();
  next.complete("w1");
  loop->runUntilComplete(opened);
  EXPECT_TRUE(pushed.empty());
}

}  // namespace scanned_code_flow_test
}  // namespace qm::ui
