/*
 * Checks the receiving side of payments: the data behind a payment code, its signed link, a
 * request for an amount, the detection of arriving payments, the celebration shown for them, and
 * the page models for codes and addresses. Services are replaced by small functions that answer
 * from fixture members and note their calls, so a test steers a model by changing those members.
 * An incoming package is looked up in its wallet's recent transactions and becomes a
 * ReceivedPayment, which the models and celebration texts then use. Futures and delays run on a
 * virtual loop that each test drives itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_error.h"
#include "app/services/identity_account.h"
#include "app/services/payment_link.h"
#include "app/ui/pay/model/address_code_model.h"
#include "app/ui/pay/model/ask_amount_model.h"
#include "app/ui/pay/model/my_code_data.h"
#include "app/ui/pay/model/my_code_model.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "app/ui/pay/model/payment_arrivals.h"
#include "app/ui/pay/model/payment_received_motion.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/peer_id.h"

namespace qm::ui {
namespace receive_models_test {

using pay_testing::formatsOf;
using pay_testing::walletOf;

constexpr const char* kKey = "02a1633cafcc01ebfb6d78e39f687a1f0995c62fc95f51ead10a02ee0be551b5dc";

// No display name, wallet id or label is set. The name therefore falls back to "You", and the link
// names no wallet until into() picks one other than the active wallet.
MyCodeData dataOn(std::string network) {
  MyCodeData d;
  d.network = std::move(network);
  d.peerId = "12D3KooWGRUVh6ZEvWEgxTgAHrSVr8VcQ9AoB2yCQzw9oUv3XT2Q";
  d.paymentKey = kKey;
  d.activeWalletId = "w-active";
  d.activeWalletName = "Daily";
  return d;
}

TEST(MyCodeData, LinksKeysAndNamesOnEachNetwork) {
  struct Case {
    const char* name;
    const char* network;
    const char* brc100Prefix;
  };
  const Case cases[] = {{"main", "main", ""}, {"test", "test", "testnet:"}};
  const std::string longName(50, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // into() returns a changed copy and leaves its source alone, which is why `base` can be const
    // and still serve the later checks.
    const MyCodeData base = dataOn(c.network);
    // The active wallet: no wallet id, no label.
    const auto active = base.into("w-active", "Daily").link();
    ASSERT_TRUE(active);
    EXPECT_FALSE(active->walletId());
    EXPECT_FALSE(active->walletLabel());
    // Another wallet: both, the label cut to 40.
    const MyCodeData other = base.into("w-savings", longName);
    ASSERT_TRUE(other.link());
    EXPECT_EQ(other.link()->walletId(), "w-savings");
    EXPECT_EQ(other.link()->walletLabel(), std::string(40, 'n'));
    EXPECT_EQ(other.namedWalletId(), "w-savings");
    // Back to the active wallet removes both.
    const MyCodeData back = other.into("w-active", "Daily");
    EXPECT_FALSE(back.walletId);
    EXPECT_FALSE(back.walletLabel);
    EXPECT_FALSE(back.link()->walletId());
    // The key's text form.
    EXPECT_EQ(base.codeFor(CodeAudience::brc100), std::string(c.brc100Prefix) + kKey);
    // This audience gets a link, so it is parsed back instead of compared as text. The BRC-100
    // audience gets the bare key, marked "testnet:" on the test network and unmarked on the main
    // one.
    const auto parsed = app::PaymentLink::parse(*base.codeFor(CodeAudience::quillmoor));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->paymentKey(), kKey);
    EXPECT_FALSE(parsed->amountSats());
    EXPECT_EQ(base.onMainNetwork(), std::string(c.network) == "main");
    // No key: no BRC-100 code, but a link by peer id; neither: nothing.
    MyCodeData noKey = base;
    noKey.paymentKey.reset();
    EXPECT_FALSE(noKey.codeFor(CodeAudience::brc100));
    EXPECT_TRUE(noKey.codeFor(CodeAudience::quillmoor));
    noKey.peerId.reset();
    EXPECT_FALSE(noKey.codeFor(CodeAudience::quillmoor));
    EXPECT_FALSE(noKey.link());
  }
  EXPECT_EQ(codeAudienceText(CodeAudience::brc100), "CodeAudience.brc100");
}

TEST(MyCodeData, NamesAndAvatarLetters) {
  const l10n::Formats en = formatsOf("en");
  MyCodeData d = dataOn("main");
  EXPECT_EQ(d.nameIn(en.words()), "You");
  EXPECT_EQ(codeAvatarLetter(d.nameIn(en.words())), "Y");
  // The first letter takes two bytes in UTF-8. Cutting off one byte would give broken text, so the
  // whole character has to be taken and then raised to a capital.
  d.displayName = "émile";
  EXPECT_EQ(codeAvatarLetter(d.displayName), "É");
  EXPECT_EQ(codeAvatarLetter(""), "?");
}

TEST(MyCodeData, LoadsFromItsSourcesAndFailsWithoutDatabase) {
  auto loop = EventLoop::createVirtual();
  MyCodeData::Sources s;
  s.network = [] { return std::string("test"); };
  s.peerId = [] { return std::optional<std::string>("12D3KooWGRUVh6ZEvWEgxTgAHrSVr8VcQ9AoB2yCQzw9oUv3XT2Q"); };
  s.identityKey = [] { return std::optional<crypto::Bytes>(crypto::Bytes{1, 2, 3}); };
  s.profile = [](crypto::Bytes) {
    return makeReadyFuture(std::make_pair(std::optional<std::string>("  Ada  "), std::optional<crypto::Bytes>()));
  };
  // The payment key comes with the id of the wallet it belongs to, here w-b, while the active
  // wallet is w-a. Both names are looked up through walletName and must land in separate fields,
  // "Keys" and "Daily".
  s.brc100 = [] {
    return makeReadyFuture(std::optional<std::pair<std::string, std::optional<std::string>>>(
        std::make_pair(std::string(kKey), std::optional<std::string>("w-b"))));
  };
  s.activeWalletId = [] { return makeReadyFuture(std::optional<std::string>("w-a")); };
  s.walletName = [](std::string id) {
    return makeReadyFuture(id == "w-a" ? std::optional<std::string>("Daily") : std::optional<std::string>("Keys"));
  };
  const MyCodeData d = loop->runUntilComplete(MyCodeData::load(s));
  EXPECT_EQ(d.displayName, "Ada");
  EXPECT_EQ(d.paymentKey, kKey);
  EXPECT_EQ(d.activeWalletName, "Daily");
  EXPECT_EQ(d.brc100WalletName, "Keys");
  // Loading names no wallet for the link, even though the active one is known.
  EXPECT_FALSE(d.walletId);
  // A throw from this check must make the whole load fail, not return data with gaps. The throw
  // may come from the call or from the future, and EXPECT_THROW covers both.
  s.requireDatabase = [] { throw std::runtime_error("no database"); };
  EXPECT_THROW(loop->runUntilComplete(MyCodeData::load(s)), std::runtime_error);
}

TEST(CodeLayoutChoice, FixedColumnFrom440InsideTheDialog) {
  struct Case {
    bool inside;
    int height;
    bool fill;
    int qr;
  };
  // Inside the dialog the layout changes between 430 and 440, and 440 itself already fills.
  // Outside the dialog even a height of 900 does not. With the same two arguments, qrSide gives
  // 360 without the fill and 240 with it.
  const Case cases[] = {{true, 430, false, 360}, {true, 440, true, 240}, {true, 900, true, 240}, {false, 900, false, 360}};
  for (const Case& c : cases) {
    const auto layout = CodeLayoutChoice::forHeight(c.inside, c.height);
    EXPECT_EQ(layout.fill, c.fill) << c.height;
    EXPECT_EQ(layout.qrSide(360, 500), c.qr) << c.height;
  }
}

class SignedCodeTest : public ::testing::Test {
 protected:
  SignedCodeTest() : loop(EventLoop::createVirtual()) {
    // The signer's cache is shared by the whole process. A signature left by an earlier test would
    // make the first code come back signed already, so the cache is emptied here and again in the
    // destructor.
    app::PaymentLinkSigner::clearCacheForTest();
    identity = std::make_shared<const app::IdentityAccount>(loop->runUntilComplete(app::IdentityAccount::fromPhrase(
        crypto::SecretBytes(crypto::textBytes("legal winner thank year wave sausage worth useful legal winner thank "
                                              "yellow")))));
    data = dataOn("main");
    // signatureValid() is given no key, so it can only check against what the link carries. The
    // peer id must therefore come from the identity that signs, in place of the fixed one from
    // dataOn.
    data.peerId = p2p::PeerId::fromEd25519PublicKey(identity->keyPair().publicKey()).toText();
  }
  ~SignedCodeTest() override { app::PaymentLinkSigner::clearCacheForTest(); }
  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<const app::IdentityAccount> identity;
  MyCodeData data;
};

// signedCode answers at once with the plain link, signs in the background, and calls back once
// when the signature is there. The caller then asks again and gets the signed text from the cache.
TEST_F(SignedCodeTest, UnsignedFirstThenSignedAfterARedraw) {
  int redraws = 0;
  const auto link = data.link();
  const auto first = signedCode(link, identity, [&] { ++redraws; });
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, link->format());
  loop->runUntilIdle();
  EXPECT_EQ(redraws, 1);
  const auto second = signedCode(link, identity, [&] { ++redraws; });
  const auto parsed = app::PaymentLink::parse(*second);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->signature());
  EXPECT_TRUE(parsed->signatureValid());
  loop->runUntilIdle();
  // The count stays at one: an answer from the cache must not ask for a redraw, or each redraw
  // would cause the next without end.
  EXPECT_EQ(redraws, 1);
  // Without a link there is no code at all; without an identity the plain link is still given.
  EXPECT_FALSE(signedCode(std::nullopt, identity, [] {}));
  EXPECT_EQ(signedCode(link, nullptr, [] {}), link->format());
}

TEST_F(SignedCodeTest, AskAmountSignsEachAmountAndMarksPaidUntilChanged) {
  Lifetime life;
  AskAmountModel::Deps deps;
  deps.identity = [this] { return identity; };
  AskAmountModel m(data, deps, life.ref());
  int changes = 0;
  m.addListener([&] { ++changes; });
  const l10n::Formats en = formatsOf("en");
  EXPECT_FALSE(m.codeText());
  EXPECT_EQ(m.missing(en), "Type an amount to make the code.");
  m.onAmountChanged(5000);
  m.setNote("  coffee  ");
  EXPECT_EQ(m.subtitle(en), "coffee · to You · Mainnet");
  // Taken before the loop runs, while the signature is still outstanding, so that it can be
  // compared with the signed text below.
  const auto unsignedText = m.codeText();
  loop->runUntilIdle();
  const auto signedText = m.codeText();
  ASSERT_TRUE(signedText);
  EXPECT_NE(*unsignedText, *signedText);
  const auto parsed = app::PaymentLink::parse(*signedText);
  EXPECT_EQ(parsed->amountSats(), 5000);
  EXPECT_EQ(parsed->memo(), "coffee");
  EXPECT_EQ(m.statusText(en), "Waiting for payment");
  // Only 3,000 of the 5,000 sats arrive, and the request still counts as paid. The text shows the
  // amount received, not the amount asked.
  m.onArrival(ReceivedPayment{3000, "Bob", "Daily"});
  EXPECT_EQ(m.paidText(en), "Paid · 3,000 sats from Bob");
  // Setting the same amount again is no change and keeps the paid mark. A different amount is a
  // new request and removes it.
  m.onAmountChanged(5000);
  EXPECT_TRUE(m.paid());
  m.onAmountChanged(6000);
  EXPECT_FALSE(m.paid());
  // 120 letters are cut to 100; a long note is shortened, not refused.
  m.setNote(std::string(120, 'x'));
  EXPECT_EQ(m.note().size(), 100u);
  // Read just before clear(), so only the step made by clear() itself is counted.
  const int generation = m.fieldGeneration();
  m.clear();
  EXPECT_FALSE(m.amount());
  EXPECT_TRUE(m.note().empty());
  EXPECT_EQ(m.fieldGeneration(), generation + 1);
  EXPECT_GT(changes, 0);
  // One sat over the limit gives no code instead of a link with an amount that is too large.
  m.onAmountChanged(app::PaymentLink::kMaxAmountSats + 1);
  EXPECT_FALSE(m.codeText());
}

TEST(AskAmount, PaidTexts) {
  struct Case {
    ReceivedPayment payment;
    const char* text;
  };
  // Each missing value drops its own part of the sentence, and with none known only "Paid" is
  // left. The wallet name never appears, as the last row shows.
  const Case cases[] = {
      {{std::nullopt, std::nullopt, std::nullopt}, "Paid"},
      {{std::nullopt, "Bob", std::nullopt}, "Paid from Bob"},
      {{2500, std::nullopt, std::nullopt}, "Paid · 2,500 sats"},
      {{2500, "Bob", "Daily"}, "Paid · 2,500 sats from Bob"},
  };
  const l10n::Formats en = formatsOf("en");
  for (const Case& c : cases) EXPECT_EQ(AskAmountModel::paidTextOf(en, c.payment), c.text) << c.text;
}

app::TransactionInfo txOf(std::string txid, std::int64_t amount) {
  app::TransactionInfo tx;
  tx.txid = std::move(txid);
  tx.amount = amount;
  return tx;
}

// Each wallet starts with one old transaction, so there is something that must count as already
// seen when watching begins.
class ArrivalsTest : public ::testing::Test {
 protected:
  ArrivalsTest() : loop(EventLoop::createVirtual()) {
    recent["w1"] = {txOf("old1", 10)};
    recent["w2"] = {txOf("old2", 20)};
  }
  PaymentArrivals::Deps deps() {
    PaymentArrivals::Deps d;
    // Keeps the listener so that send() can play the network. The function returned is the way to
    // unsubscribe, and running it sets `cancelled`.
    d.subscribe = [this](std::function<void(ValidatedPackage)> f) {
      listener = std::move(f);
      return std::function<void()>([this] { cancelled = true; });
    };
    d.allWallets = [] {
      return makeReadyFuture(std::vector<app::WalletInfo>{walletOf("w1", "Daily", 0), walletOf("w2", "Savings", 0)});
    };
    // `reads` counts every lookup, including those made while starting, so a test that counts
    // attempts sets it back to 0 first. An unknown wallet id gives an empty list.
    d.recent = [this](std::string id, std::int64_t limit) {
      EXPECT_EQ(limit, 30);
      ++reads;
      return makeReadyFuture(recent[id]);
    };
    d.from = [](app::TransactionInfo) { return makeReadyFuture(std::optional<std::string>("Bob")); };
    d.walletName = [](std::string id) { return makeReadyFuture(std::optional<std::string>(id == "w1" ? "Daily" : "Savings")); };
    return d;
  }
  // The arrivals object must have subscribed before this is called, since calling an empty
  // std::function throws.
  void send(std::string txid, std::string wallet, bool valid = true) {
    listener(ValidatedPackage{valid, std::move(txid), std::move(wallet)});
  }
  std::unique_ptr<EventLoop> loop;
  std::map<std::string, std::vector<app::TransactionInfo>> recent;
  std::function<void(ValidatedPackage)> listener;
  bool cancelled = false;
  int reads = 0;
  std::vector<ReceivedPayment> arrived;
};

TEST_F(ArrivalsTest, NewPaymentsOnceSeededNeverLateOnesWithoutAmount) {
  PaymentArrivals arrivals(deps(), [this](ReceivedPayment p) { arrived.push_back(p); });
  loop->runUntilComplete(arrivals.start());
  // Three packages that must stay silent: a transaction already seen at the start, a package that
  // is not valid, and one without a wallet.
  send("old1", "w1");
  send("bad", "w1", false);
  send("nowallet", "");
  loop->runUntilIdle();
  EXPECT_TRUE(arrived.empty());
  // The transaction is in the wallet before its package is sent, so the first lookup finds it. The
  // package is sent twice but announced once.
  recent["w2"].push_back(txOf("new", 5000));
  send("new", "w2");
  send("new", "w2");
  loop->runUntilIdle();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0], (ReceivedPayment{5000, "Bob", "Savings"}));
  // A transaction that never shows: ten reads, 300 ms apart, then reported bare.
  reads = 0;
  send("ghost", "w1");
  loop->runUntilIdle();
  EXPECT_EQ(arrived.size(), 1u);
  // The first read is at 0 ms and the tenth after nine pauses, 9 × 300 = 2,700 ms. At 2,699
  // nothing may be reported yet; one more millisecond brings the last read and the report.
  loop->advance(Duration::milliseconds(2699));
  EXPECT_EQ(arrived.size(), 1u);
  loop->advance(Duration::milliseconds(1));
  loop->runUntilIdle();
  EXPECT_EQ(reads, 10);
  ASSERT_EQ(arrived.size(), 2u);
  // Amount and sender come from the transaction and stay empty without it. The wallet name depends
  // only on the id in the package, so it is still filled in.
  EXPECT_EQ(arrived[1], (ReceivedPayment{std::nullopt, std::nullopt, "Daily"}));
}

TEST_F(ArrivalsTest, ShowsUpOnALaterAttemptAndStopsWhenDisposed) {
  PaymentArrivals arrivals(deps(), [this](ReceivedPayment p) { arrived.push_back(p); });
  loop->runUntilComplete(arrivals.start());
  send("late", "w1");
  // The reads at 0, 300 and 600 ms find nothing. The transaction is added after the third, so the
  // read at 900 ms finds it.
  loop->advance(Duration::milliseconds(600));
  recent["w1"].push_back(txOf("late", 700));
  loop->advance(Duration::milliseconds(300));
  loop->runUntilIdle();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].amountSats, 700);
  send("gone", "w1");
  // The lookup for "gone" is still being retried here. Disposal has to end both the subscription
  // and those retries; the five seconds that follow are longer than the 2.7 a full set of retries
  // takes.
  arrivals.dispose();
  EXPECT_TRUE(cancelled);
  loop->advance(Duration::seconds(5));
  loop->runUntilIdle();
  EXPECT_EQ(arrived.size(), 1u);
}

TEST(CelebrationFrame, Timeline) {
  struct Case {
    double t;
    double circle;
    double check;
    std::int64_t counted;
    double group;
    double other;
  };
  const std::int64_t amount = 12345;
  const double b = celebration_curves::easeOutCubic(0.05 / 0.55);
  // Time runs from 0 to 1, and each part has its own stretch. The circle grows over 0 to 0.35, the
  // check is drawn from 0.15 to 0.5, and the sum counts up from 0.3 to 0.85. At 0.35 the count is
  // 0.05 / 0.55 of the way, before easing. The group fades in from 0.45, so 0.5 gives 0.05 / 0.35.
  // The other unit follows from 0.8 to 1, so 0.85 gives 0.05 / 0.2 = 0.25.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},
      {0.15, celebration_curves::elasticOut(0.15 / 0.35), 0, 0, 0, 0},
      {0.3, celebration_curves::elasticOut(0.3 / 0.35), celebration_curves::easeOutCubic(0.15 / 0.35), 0, 0, 0},
      {0.35, 1, celebration_curves::easeOutCubic(0.2 / 0.35), static_cast<std::int64_t>(std::llround(amount * b)), 0, 0},
      {0.5, 1, 1, static_cast<std::int64_t>(std::llround(amount * celebration_curves::easeOutCubic(0.2 / 0.55))),
       0.05 / 0.35, 0},
      {0.85, 1, 1, amount, 1, 0.25},
      {1, 1, 1, amount, 1, 1},
  };
  for (const Case& c : cases) {
    const auto f = CelebrationFrame::at(c.t, amount, false);
    EXPECT_NEAR(f.circleScale, c.circle, 1e-9) << "t=" << c.t;
    EXPECT_NEAR(f.checkProgress, c.check, 1e-9) << "t=" << c.t;
    // Compared exactly, since the count is rounded to whole sats; the other values are fractions
    // and get a small tolerance.
    EXPECT_EQ(f.countedSats, c.counted) << "t=" << c.t;
    EXPECT_NEAR(f.groupOpacity, c.group, 1e-9) << "t=" << c.t;
    EXPECT_NEAR(f.otherUnitOpacity, c.other, 1e-9) << "t=" << c.t;
  }
  EXPECT_GT(CelebrationFrame::at(0.5, amount, false).burstProgress, 0);
  // With reduced motion the very first frame is already the final state: the full amount, a
  // complete check and no burst.
  const auto reduced = CelebrationFrame::at(0, amount, true);
  EXPECT_EQ(reduced.countedSats, amount);
  EXPECT_EQ(reduced.checkProgress, 1);
  EXPECT_EQ(reduced.burstProgress, 0);
  // The curves' ends and the elastic overshoot.
  EXPECT_NEAR(celebration_curves::easeOutBack(1), 1, 1e-9);
  EXPECT_GT(celebration_curves::elasticOut(0.2), 1);
  EXPECT_NEAR(CelebrationFrame::entryScale(0), 0.85, 1e-9);
  EXPECT_NEAR(CelebrationFrame::entryScale(1), 1.0, 1e-9);
}

TEST(CelebrationTap, OnceAtTheEndOfTheCountNeverWithReducedMotion) {
  // The object remembers that it has fired. It is due on reaching 0.85, where the count ends, and
  // not again at 0.9, so one object must serve one celebration.
  CelebrationTap tap;
  EXPECT_FALSE(tap.dueAt(0.84, false));
  EXPECT_TRUE(tap.dueAt(0.85, false));
  EXPECT_FALSE(tap.dueAt(0.9, false));
  CelebrationTap reduced;
  EXPECT_FALSE(reduced.dueAt(1, true));
  EXPECT_EQ(celebrationFollowUp(true), CelebrationFollowUp::closeDialog);
  EXPECT_EQ(celebrationFollowUp(false), CelebrationFollowUp::popToFirst);
}

TEST(CelebrationTexts, Shortfalls) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> amount;
    std::optional<std::int64_t> asked;
    const char* asking;
    const char* amountText;
    const char* amountName;
    const char* other;
  };
  // The "asked" line appears only when less came in than was asked: 5,000 of 10,000 shows it, an
  // equal amount does not, and neither does an unknown amount. One BSV is 100,000,000 sats, so
  // 5,000 sats are 0.00005 BSV.
  const Case cases[] = {
      {"short", 5000, 10000, "You asked for 10,000 sats.", "5,000 sats", "5,000 sats", "= 0.00005 BSV"},
      {"exact", 10000, 10000, "", "10,000 sats", "10,000 sats", "= 0.0001 BSV"},
      {"not asked", 5000, std::nullopt, "", "5,000 sats", "5,000 sats", "= 0.00005 BSV"},
      {"no amount", std::nullopt, 10000, "", "Paid", "A payment", ""},
  };
  const l10n::Formats en = formatsOf("en");
  for (const Case& c : cases) {
    // With no known amount 0 is passed as the last argument, and the text must still read "Paid"
    // and not "0 sats".
    const auto t = CelebrationTexts::of(en, ReceivedPayment{c.amount, "bob", "Daily"}, c.asked, c.amount.value_or(0));
    EXPECT_EQ(t.asked, c.asking) << c.name;
    EXPECT_EQ(t.amount, c.amountText) << c.name;
    EXPECT_EQ(t.amountName, c.amountName) << c.name;
    EXPECT_EQ(t.otherUnit, c.other) << c.name;
    EXPECT_EQ(t.from, "from bob") << c.name;
    EXPECT_EQ(t.fromLetter, "B") << c.name;
    EXPECT_EQ(t.nowIn, "Now in Daily") << c.name;
  }
}

class AddressCodeTest : public ::testing::Test {
 protected:
  AddressCodeTest() : loop(EventLoop::createVirtual()) {}
  AddressCodeModel::Deps deps() {
    AddressCodeModel::Deps d;
    d.network = [this] { return network; };
    d.activeWalletId = [this] { return makeReadyFuture(active); };
    d.getWallet = [this](std::string id) -> Future<std::optional<app::WalletInfo>> {
      for (const auto& w : wallets)
        if (w.walletId == id) return makeReadyFuture(std::optional<app::WalletInfo>(w));
      return makeReadyFuture(std::optional<app::WalletInfo>());
    };
    d.newReceiveAddress = [this](std::string id) -> Future<std::string> {
      // Noted before the hold, so a request still waiting counts too. The number in the answer
      // runs across all wallets: the third request gives "addr3" whichever wallet asked.
      asked.push_back(id);
      if (hold) {
        // Each held request gets a new completer that replaces the last one, so a test can answer
        // only the latest.
        pending = Completer<std::string>();
        return pending.future();
      }
      return makeReadyFuture("addr" + std::to_string(asked.size()));
    };
    d.record = [this](std::string id, std::string address) {
      // Noted before the failure is decided, so the list holds attempts to record, not successes.
      recorded.push_back(id + ":" + address);
      if (failedRecords > 0) {
        --failedRecords;
        return makeFailedFuture<void>(std::make_exception_ptr(StateError("the preferences could not be written")));
      }
      return makeReadyFuture();
    };
    d.formats = [] { return formatsOf("en"); };
    return d;
  }
  std::unique_ptr<EventLoop> loop;
  std::string network = "main";
  std::optional<std::string> active = std::string("w1");
  std::vector<app::WalletInfo> wallets{walletOf("w1", "Daily", 0), walletOf("w2", "", 0)};
  std::vector<std::string> asked;
  std::vector<std::string> recorded;
  bool hold = false;
  Completer<std::string> pending;
  // How many recordings fail from now on.
  int failedRecords = 0;
};

TEST_F(AddressCodeTest, EdgeCases) {
  const l10n::Formats en = formatsOf("en");
  struct Case {
    const char* name;
    std::optional<std::string> walletId;
    std::optional<std::string> active;
    const char* network;
    const char* cardName;
    std::optional<std::string> chip;
    bool hasAddress;
    bool secondParagraph;
  };
  // Without a wallet id the active wallet is used, and an empty name reads "this wallet". With
  // neither id nor active wallet there is no address, and copying and renewing are both off.
  const Case cases[] = {
      {"active named wallet", std::nullopt, "w1", "main", "Daily", "Into Daily", true, false},
      {"wallet without a name", "w2", "w1", "main", "this wallet", "Into this wallet", true, false},
      {"test network", "w1", "w1", "test", "Daily", "Into Daily", true, true},
      {"no wallet", std::nullopt, std::nullopt, "main", "", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    active = c.active;
    network = c.network;
    // Declared before the model, so it is destroyed after it.
    Lifetime life;
    AddressCodeModel m(c.walletId, deps(), life.ref());
    loop->runUntilComplete(m.start());
    EXPECT_EQ(m.cardName(en), c.cardName);
    EXPECT_EQ(m.chipLabel(en), c.chip);
    EXPECT_EQ(m.address().has_value(), c.hasAddress);
    EXPECT_EQ(m.canCopy(), c.hasAddress);
    EXPECT_EQ(m.canRenew(), c.hasAddress);
    const std::string hint = m.hint(en);
    // An empty line marks a second paragraph in the hint, which only the test network has.
    EXPECT_EQ(hint.find("\n\n") != std::string::npos, c.secondParagraph) << hint;
    if (c.secondParagraph) {
      EXPECT_NE(hint.find("This is a Testnet address. Send Testnet coins only."), std::string::npos);
    }
    if (!c.hasAddress) {
      EXPECT_EQ(m.cardMessage(en), "Make a wallet first. The address belongs to a wallet.");
    }
  }
}

TEST_F(AddressCodeTest, EachOpeningAndPressMakesAndRecordsOneChoosingTheSameChangesNothing) {
  Lifetime life;
  AddressCodeModel first(std::nullopt, deps(), life.ref());
  loop->runUntilComplete(first.start());
  // A second opening for the same wallet does not reuse the first address; it asks for its own.
  AddressCodeModel second(std::nullopt, deps(), life.ref());
  loop->runUntilComplete(second.start());
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(recorded, (std::vector<std::string>{"w1:addr1", "w1:addr2"}));
  // Already the chosen wallet, so no address is used up. Choosing w2 next makes the third request,
  // and pressing for a fresh one the fourth.
  loop->runUntilComplete(second.choose(wallets[0]));
  EXPECT_EQ(asked.size(), 2u);
  loop->runUntilComplete(second.choose(wallets[1]));
  EXPECT_EQ(second.walletId(), "w2");
  EXPECT_EQ(second.address(), "addr3");
  loop->runUntilComplete(second.fresh());
  EXPECT_EQ(second.address(), "addr4");
  EXPECT_EQ(recorded.size(), 4u);
}

TEST_F(AddressCodeTest, BusyDisablesTheChipAndNewKeepsCopyAndAFailureKeepsTheEarlierAddress) {
  Lifetime life;
  AddressCodeModel m(std::nullopt, deps(), life.ref());
  loop->runUntilComplete(m.start());
  // Set only after start() has finished, so addr1 is already on show when the next request hangs.
  // That is why copying stays possible while choosing and renewing are off.
  hold = true;
  Future<void> making = m.fresh();
  EXPECT_TRUE(m.busy());
  EXPECT_FALSE(m.canChoose());
  EXPECT_FALSE(m.canRenew());
  EXPECT_TRUE(m.canCopy());
  // The wallet's own time-out: 15 seconds on the loop's clock, then walletNoAnswer.
  pending.completeError(std::make_exception_ptr(app::AppError(app::ErrorCode::walletNoAnswer)));
  // The loop has not run since fresh() was called, so the test relies on fresh() reaching
  // newReceiveAddress before it returns. Otherwise the completer failed above would not be the one
  // being waited for.
  loop->runUntilComplete(making);
  EXPECT_EQ(m.address(), "addr1");
  ASSERT_TRUE(m.message());
  // rfind with position 0 tests only how the message begins; what follows it is left open.
  EXPECT_EQ(m.message()->rfind("A new address could not be made.", 0), 0u) << *m.message();
  EXPECT_FALSE(m.busy());
}

// The wallet made an address the store could not record: nothing is shown
// (an address is recorded before it is shown), and each try after it,
// through New address or Return on it, records that same address instead of
// making one more of the wallet's use-once addresses. Once shown, New
// address makes a new one; another wallet chosen makes its own.
TEST_F(AddressCodeTest, AFailedRecordingMakesNothingNewTheNextTryRecordsTheAddressMade) {
  Lifetime life;
  AddressCodeModel m(std::nullopt, deps(), life.ref());
  // Opening and the first press each use up one failure, and the second press succeeds. That makes
  // three attempts to record addr1 after a single request to the wallet.
  failedRecords = 2;
  loop->runUntilComplete(m.start());
  EXPECT_EQ(asked, std::vector<std::string>{"w1"});
  EXPECT_EQ(m.address(), std::nullopt);
  ASSERT_TRUE(m.message());
  EXPECT_EQ(m.message()->rfind("A new address could not be made.", 0), 0u) << *m.message();
  EXPECT_FALSE(m.busy());
  EXPECT_TRUE(m.canRenew());
  loop->runUntilComplete(m.fresh());
  EXPECT_EQ(asked.size(), 1u) << "a second address was made after a failure";
  EXPECT_EQ(m.address(), std::nullopt);
  loop->runUntilComplete(m.fresh());
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(m.address(), "addr1");
  EXPECT_EQ(m.message(), std::nullopt);
  EXPECT_EQ(recorded, (std::vector<std::string>{"w1:addr1", "w1:addr1", "w1:addr1"}));
  loop->runUntilComplete(m.fresh());
  EXPECT_EQ(m.address(), "addr2") << "once shown, New address makes a new one";
  // addr3 is made here but its recording fails, so addr2 stays on show. The unrecorded address is
  // kept for its wallet w1 even while w2 is chosen, and coming back to w1 records and shows addr3
  // without a fifth request.
  failedRecords = 1;
  loop->runUntilComplete(m.fresh());
  EXPECT_EQ(m.address(), "addr2") << "a failure keeps the earlier address";
  loop->runUntilComplete(m.choose(wallets[1]));
  EXPECT_EQ(asked, (std::vector<std::string>{"w1", "w1", "w1", "w2"})) << "the other wallet makes its own";
  EXPECT_EQ(m.address(), "addr4");
  EXPECT_EQ(recorded.back(), "w2:addr4");
  loop->runUntilComplete(m.choose(wallets[0]));
  EXPECT_EQ(asked.size(), 4u) << "coming back to the first wallet makes nothing new";
  EXPECT_EQ(m.address(), "addr3");
  EXPECT_EQ(recorded.back(), "w1:addr3");
}

TEST_F(AddressCodeTest, AnAddressAnsweredAfterClosingIsRecordedNotShown) {
  hold = true;
  // Kept outside the block so that the opening can still be awaited after the model is gone.
  Future<void> starting;
  {
    Lifetime life;
    auto m = std::make_unique<AddressCodeModel>(std::nullopt, deps(), life.ref());
    starting = m->start();
    loop->runUntilIdle();
    // The page closes while the wallet's answer is outstanding. The address arriving later must
    // still be recorded, because the wallet has already given it out, and that step may not touch
    // the destroyed model.
    life.end();
    m.reset();
  }
  pending.complete("late-address");
  loop->runUntilComplete(starting);
  EXPECT_EQ(recorded, (std::vector<std::string>{"w1:late-address"}));
}

class MyCodeModelTest : public ::testing::Test {
 protected:
  MyCodeModelTest() : loop(EventLoop::createVirtual()) {}
  MyCodeModel::Deps deps() {
    MyCodeModel::Deps d;
    d.load = [] { return makeReadyFuture(dataOn("main")); };
    d.getWallet = [](std::string id) {
      return makeReadyFuture(std::optional<app::WalletInfo>(walletOf(id, id == "w-active" ? "Daily" : "Savings", 0)));
    };
    d.publishAnchor = [this](std::string id) {
      published.push_back(id);
      return makeReadyFuture();
    };
    d.arrivals.subscribe = [this](std::function<void(ValidatedPackage)> f) {
      listener = std::move(f);
      return std::function<void()>([] {});
    };
    // Every wallet reports the same single transaction, t1. It counts as seen from the start,
    // while any other id is never found and goes through all the retries.
    d.arrivals.recent = [](std::string, std::int64_t) {
      return makeReadyFuture(std::vector<app::TransactionInfo>{txOf("t1", 900)});
    };
    d.arrivals.allWallets = [] { return makeReadyFuture(std::vector<app::WalletInfo>{walletOf("w-active", "Daily", 0)}); };
    d.isTop = [this] { return top; };
    d.showReceived = [this](ReceivedPayment p) { shown.push_back(p); };
    return d;
  }
  std::unique_ptr<EventLoop> loop;
  std::vector<std::string> published;
  std::function<void(ValidatedPackage)> listener;
  bool top = true;
  std::vector<ReceivedPayment> shown;
};

TEST_F(MyCodeModelTest, OpeningForAWalletPublishesItsAnchorOnceTheActiveNever) {
  struct Case {
    const char* name;
    std::optional<std::string> wallet;
    std::vector<std::string> published;
    std::optional<std::string> linkWallet;
  };
  // The active wallet publishes nothing, whether it is taken by default or named by its id.
  // Another wallet publishes once on opening, and choosing the active one afterwards adds nothing
  // and takes the wallet id out of the link.
  const Case cases[] = {{"active by default", std::nullopt, {}, std::nullopt},
                        {"active by id", "w-active", {}, std::nullopt},
                        {"another wallet", "w-savings", {"w-savings"}, "w-savings"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    published.clear();
    Lifetime life;
    MyCodeModel m(c.wallet, CodeAudience::quillmoor, deps(), life.ref());
    loop->runUntilComplete(m.open());
    ASSERT_TRUE(m.data());
    EXPECT_EQ(published, c.published);
    EXPECT_EQ(m.data()->link()->walletId(), c.linkWallet);
    loop->runUntilComplete(m.choose("w-active", "Daily"));
    EXPECT_EQ(published, c.published);
    EXPECT_FALSE(m.data()->link()->walletId());
    EXPECT_EQ(m.addressWalletId(), "w-active");
  }
}

TEST_F(MyCodeModelTest, CardTextsPerAudienceAndOnlyTheTopPageAnnounces) {
  Lifetime life;
  MyCodeModel m(std::nullopt, CodeAudience::quillmoor, deps(), life.ref());
  loop->runUntilComplete(m.open());
  const l10n::Formats en = formatsOf("en");
  CodeCardTexts card = m.card(en);
  EXPECT_EQ(card.name, "You");
  EXPECT_EQ(card.subtitle, "Scan to pay me · Mainnet");
  EXPECT_EQ(card.codeName, "QR code to pay You");
  EXPECT_EQ(card.walletChip, "Into Daily");
  EXPECT_EQ(card.chips, (std::vector<std::string>{"Any amount"}));
  EXPECT_EQ(m.hint(en).rfind("A Quillmoor payer pays you directly", 0), 0u);
  // For this audience the code is the bare key, which cannot name a wallet, so the chip goes away
  // and a second hint appears.
  m.setAudience(CodeAudience::brc100);
  card = m.card(en);
  EXPECT_EQ(card.code, std::string(kKey));
  EXPECT_FALSE(card.walletChip);
  EXPECT_TRUE(m.secondHint(en));
  // The seeded transaction never; a new one only while on top.
  listener(ValidatedPackage{true, "t1", "w-active"});
  top = false;
  listener(ValidatedPackage{true, "t2", "w-active"});
  // Long enough for the retries to run out at 2.7 seconds, so silence here means the payment was
  // held back and not merely late.
  loop->advance(Duration::seconds(5));
  loop->runUntilIdle();
  EXPECT_TRUE(shown.empty());
  // Returning to the top must not bring up t2 afterwards: the single entry below belongs to t3.
  top = true;
  listener(ValidatedPackage{true, "t3", "w-active"});
  loop->advance(Duration::seconds(5));
  loop->runUntilIdle();
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(MyCodeModelTest, NoPeerAndNoKeyIsNotReady) {
  auto d = deps();
  // Without a peer id and a key neither audience has a code. Each gives its own reason on the
  // card, and the test network lets the hint about a key marked Testnet be checked too.
  d.load = [] {
    MyCodeData data = dataOn("test");
    data.peerId.reset();
    data.paymentKey.reset();
    return makeReadyFuture(data);
  };
  Lifetime life;
  MyCodeModel m(std::nullopt, CodeAudience::quillmoor, d, life.ref());
  loop->runUntilComplete(m.open());
  const l10n::Formats en = formatsOf("en");
  EXPECT_FALSE(m.card(en).code);
  EXPECT_EQ(m.card(en).message, "Your code is ready when the network has started.");
  EXPECT_FALSE(m.buttonsEnabled());
  m.setAudience(CodeAudience::brc100);
  EXPECT_EQ(m.card(en).message.rfind("No BRC-100 payment key yet.", 0), 0u);
  EXPECT_EQ(m.hint(en).rfind("This key is marked Testnet.", 0), 0u) << m.hint(en);
}

}  // namespace receive_models_test
}  // namespace qm::ui
