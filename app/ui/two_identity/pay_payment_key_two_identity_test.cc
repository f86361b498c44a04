// Paying a payment key between two identities over the real services:
// Alice's pay-a-payment-key screen, its ports filled from her start-up's
// registry as the program fills them, pays the BRC-100 key Bob published over
// ViruDuz (one loopback message-box server for both). Her device
// authentication is asked for the amount right before the send (a refusal
// sends nothing); the screen follows its own send by the payment id ViruDuz
// gave it, Bob's box holds the token, and his cycle takes the payment into
// his wallet.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/viru_duz_service.h"
#include "app/ui/pay/model/code_service_ports.h"
#include "app/ui/pay/model/pay_payment_key_model.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_people.h"
#include "app/wallet_worker/chain_messages.h"

namespace qm::ui {
namespace pay_payment_key_two_identity_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;
using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;

// What the sent and failed cards were asked to show.
struct KeyCards {
  std::vector<std::int64_t> sent;
  std::vector<std::string> failed;
};

// Alice's screen for `key` from her funded wallet, opened.
std::unique_ptr<PayPaymentKeyModel> openKeyScreen(TwoIdentityHarness& h, const std::string& key, KeyCards& cards,
                                                  Lifetime& life) {
  HarnessParty& alice = h.alice;
  const std::optional<app::WalletInfo> wallet = h.walletInfo(alice);
  const std::string balance = wallet ? wallet->availableSats.toString() : std::string("0");
  std::unique_ptr<PayPaymentKeyModel> model = alice.on([&] {
    PayPaymentKeyModel::Deps d;
    fillPayPaymentKeyPorts(d, *alice.services);
    // Her own wallet database (the program's database service may be Bob's).
    app::DbService* databases = alice.databases;
    d.readWallet = [databases](std::string walletId) { return testing::readWallet(databases->walletDb(), walletId); };
    d.amountProblem = [] { return std::optional<std::string>(); };
    d.showSent = [&cards](SentRoute, std::int64_t amount, SentRecipient, std::optional<std::string>) {
      cards.sent.push_back(amount);
      return makeReadyFuture();
    };
    d.showFailed = [&cards](FailedCardRequest request) {
      cards.failed.push_back(request.message(testing::englishFormats()));
      return makeReadyFuture(FailedChoice::close);
    };
    d.readClipboard = [] { return makeReadyFuture(std::string()); };
    d.scan = [] { return makeReadyFuture(std::optional<std::string>()); };
    d.toFirstPage = [] {};
    d.formats = testing::englishFormats;
    return std::make_unique<PayPaymentKeyModel>(alice.walletId, balance, key, false, std::move(d), life.ref());
  });
  h.complete(alice, [&] { return model->open(); });
  return model;
}

// `party`'s wallet total once its worker has written its read model, polled
// until it is `want` or a minute and a half has passed; the last total read.
std::optional<BigInt> totalOnceWritten(TwoIdentityHarness& h, HarnessParty& party, const BigInt& want) {
  std::optional<BigInt> last;
  h.until([&] {
    const std::string walletId = party.walletId;
    party.on([&party, walletId] {
      auto query = std::make_shared<const app::worker::GetWalletBalanceQuery>(app::worker::GetWalletBalanceKeys{walletId});
      party.wallet()->sendCommand(query);
    });
    std::optional<app::WalletInfo> w = h.walletInfo(party);
    if (w) last = w->totalBalance();
    return last == want;
  }, Duration::seconds(90));
  return last;
}

TEST(PayPaymentKeyTwoIdentities, AlicesKeyScreenPaysBobsKeyOverViruDuzAndARefusedPromptSendsNothing) {
  TwoIdentityHarness h;
  h.startMessageBox();
  ASSERT_TRUE(h.start());
  h.fund(h.alice, 30000);
  h.fund(h.bob, 1000);
  HarnessParty& alice = h.alice;
  HarnessParty& bob = h.bob;
  const std::string bobsKey = h.designatePaymentKey(bob);
  ASSERT_EQ(bobsKey.size(), 66u);
  h.designatePaymentKey(alice);

  // The prompt refused: nothing leaves, the screen stays as it was.
  alice.authenticator->answer(Answer::refuses);
  KeyCards refusedCards;
  Lifetime refusedLife;
  std::unique_ptr<PayPaymentKeyModel> refused = openKeyScreen(h, bobsKey, refusedCards, refusedLife);
  alice.on([&] {
    // A key without a network word on this regtest wallet: cautioned, paid.
    EXPECT_TRUE(refused->cautioned());
    EXPECT_FALSE(refused->refused());
    EXPECT_EQ(refused->walletName(), std::optional<std::string>("Alice's wallet"));
    refused->setAmount(1500);
  });
  h.complete(alice, [&] { return refused->pay(); }, Duration::seconds(60));
  EXPECT_EQ(alice.authenticator->promptsShown(), 1u);
  alice.on([&] {
    EXPECT_FALSE(refused->done());
    EXPECT_FALSE(refused->paying());
    EXPECT_FALSE(refused->errorText()) << refused->errorText().value_or("");
  });
  EXPECT_TRUE(refusedCards.sent.empty());
  EXPECT_TRUE(refusedCards.failed.empty());
  h.viruDuzCycle(alice);
  EXPECT_EQ(h.paymentBoxCount(bobsKey), 0u);
  alice.on([&] { refused.reset(); });

  // Approved: one prompt for the amount, then the send.
  alice.authenticator->answer(Answer::passes);
  KeyCards cards;
  Lifetime life;
  std::unique_ptr<PayPaymentKeyModel> screen = openKeyScreen(h, bobsKey, cards, life);
  alice.on([&] {
    screen->setAmount(1500);
    screen->setNote("Books");
  });
  h.complete(alice, [&] { return screen->pay(); }, Duration::seconds(200));
  EXPECT_EQ(alice.authenticator->promptsShown(), 2u);
  EXPECT_EQ(cards.sent, std::vector<std::int64_t>{1500});
  EXPECT_TRUE(cards.failed.empty()) << cards.failed.front();
  alice.on([&] {
    EXPECT_TRUE(screen->done());
    EXPECT_FALSE(screen->errorText()) << screen->errorText().value_or("");
    ASSERT_TRUE(screen->txid());
    EXPECT_EQ(screen->txid()->size(), 64u);
  });
  // The screen follows its own send until ViruDuz has put it in Bob's box.
  ASSERT_TRUE(h.until([&] {
    return alice.on([&] { return screen->status() == std::optional<KeySendStatus>(KeySendStatus::delivered); });
  }, Duration::seconds(120))) << h.dump(alice);
  alice.on([&] {
    const std::optional<std::string> text = screen->statusText();
    EXPECT_TRUE(text && !text->empty());
    EXPECT_TRUE(screen->txLine() && screen->txLine()->rfind("TX: ", 0) == 0);
  });
  EXPECT_EQ(h.paymentBoxCount(bobsKey), 1u);

  // Bob's cycle takes it in.
  h.viruDuzCycle(bob);
  EXPECT_EQ(h.paymentBoxCount(bobsKey), 0u) << h.dump(bob);
  EXPECT_EQ(totalOnceWritten(h, bob, BigInt(2500)), std::optional<BigInt>(BigInt(2500))) << h.dump(bob);
  alice.on([&] { screen.reset(); });
}

}  // namespace pay_payment_key_two_identity_test
}  // namespace qm::ui
