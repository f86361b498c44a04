// The coordinator's time-lock requests over the real payment coordinator,
// wallet manager, aggregates, journal and projection, with wallets funded on
// a regtest chain whose headers and proofs the read model holds. The ARC
// actor is scripted ("arc-actor"): it quotes a fee rate and answers each
// broadcast as the test says.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/interpreter.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/payment_unlock_test_support.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/model/beef.h"

namespace qm::wallet::testing {
namespace coordinator_coin_requests_test_detail {

using coordinator::CoinsLockedEvent;
using coordinator::CoinsUnlockedEvent;
using coordinator::CoordinatorEventPtr;
using coordinator::CoordinatorReply;
using coordinator::LockCoinsCommand;
using coordinator::QuoteUnlockFeeCommand;
using coordinator::UnlockCoinsCommand;
using coordinator::UnlockFeeQuotedEvent;

// Fixture that puts a real WalletCoordinatorActor on top of the payment rig. A test sends a
// request to coordinatorRef, lets the system run until idle, and then looks for the reply among
// the events the coordinator published. What went to the wallet and to ARC is read from the rig's
// records, such as managerMail and broadcastsSeen.
class CoinRequestsTest : public PaymentLockRig {
 protected:
  CoinRequestsTest() { Logger::get(coordinator::WalletCoordinatorActor::kLoggerName).setLevel(Level::ALL); }
  // The listener captures this and writes to published, so the subscription ends before anything
  // else is torn down. The logger is looked up by name rather than owned here, so the level set in
  // the constructor is taken back with nullopt.
  ~CoinRequestsTest() override {
    subscription.reset();
    Logger::get(coordinator::WalletCoordinatorActor::kLoggerName).setLevel(std::nullopt);
  }

  void SetUp() override {
    // The config below copies the rig's actor references and storage, so whatever the base SetUp
    // puts there has to be in place first.
    PaymentLockRig::SetUp();
    coordinator::WalletCoordinatorConfig config;
    config.walletManager = probe;
    config.paymentCoordinator = payments;
    config.arcActor = arc;
    config.walletProjection = projectionRef;
    config.storage = readModel;
    auto spawned = run(system->spawnAndGetActor<coordinator::WalletCoordinatorActor>(
        coordinator::WalletCoordinatorActor::kActorName,
        [config] { return std::make_shared<coordinator::WalletCoordinatorActor>(config); }));
    coordinatorActor = spawned.actor;
    coordinatorRef = spawned.ref;
    // Replies arrive as published events, not as messages to a sender, so the subscription has to
    // exist before the first request. The idle call after it lets the freshly spawned actor
    // settle.
    subscription.emplace(
        coordinatorActor->events().listen([this](const CoordinatorEventPtr& e) { published.push_back(e); }));
    idle();
  }

  // Sends the request, runs until idle and returns its one reply.
  template <class R>
  std::shared_ptr<const R> answer(const coordinator::CoordinatorRequestPtr& request) {
    coordinatorRef->tell(request);
    idle();
    // published is not cleared between requests, so replies are matched by request id. A reply
    // with the right id but the wrong type fails the expectation and is stored as null, which
    // makes the caller's own check on the returned pointer fail too.
    std::vector<std::shared_ptr<const R>> replies;
    for (const auto& e : published) {
      auto reply = std::dynamic_pointer_cast<const CoordinatorReply>(e);
      if (reply && reply->requestId == request->requestId) {
        auto typed = std::dynamic_pointer_cast<const R>(reply);
        EXPECT_TRUE(typed) << e->toString();
        replies.push_back(typed);
      }
    }
    // Two replies to one request are as wrong as none. With none the function returns null, so
    // callers assert on the pointer before reading it.
    EXPECT_EQ(replies.size(), 1u) << request->toString();
    return replies.empty() ? nullptr : replies.front();
  }

  // A wallet with one confirmed coin of `satoshis` on its first address.
  std::string fundedWallet(const std::string& walletId, std::int64_t satoshis) {
    const std::string own = newWallet(walletId);
    fundScript(walletId, own, bsv::Address::fromString(own).lockingScript(), satoshis);
    return own;
  }

  std::shared_ptr<coordinator::WalletCoordinatorActor> coordinatorActor;
  std::shared_ptr<runtime::LocalActorRef> coordinatorRef;
  // Grows over a whole test, across all the cases of a table, in the order of arrival.
  std::vector<CoordinatorEventPtr> published;
  std::optional<StreamSubscription<CoordinatorEventPtr>> subscription;
};

// The wallet manager answers a fresh address with a refusal that gives no
// reason.
bool refuseAddressesWithoutReason(const WalletCommand& command, const runtime::ActorRefPtr& sender) {
  // Returning false leaves other wallet commands to the rig's usual handling, so this hook can
  // stay installed for a whole request without disturbing it. The refusal sets no error text,
  // which is why the matching case expects the coordinator to end its message with "none".
  if (dynamic_cast<const GenerateAddressCommand*>(&command) == nullptr) return false;
  if (sender) sender->tell(std::make_shared<AddressGeneratedResponse>(AddressGeneratedReplyFields{.success = false}));
  return true;
}

// Runs one lock request per table row and checks the reply together with its side effects: whether
// the wallet was asked for anything, whether an owner address is named, and what was broadcast.
// Rows with asksWallet false pin down that a bad amount or height is refused before the wallet is
// involved.
TEST_F(CoinRequestsTest, ALockIsCheckedBuiltAndBroadcastOrRefusedWithOneAnswer) {
  struct Case {
    std::string name;
    bool funded;           // a coin and the chain's headers in the read model
    std::int64_t sats;
    // A function rather than a number, because the best height is known only once the case's
    // wallet has been funded.
    std::function<std::int64_t(std::int64_t best)> height;
    // Two more marks are replaced before comparing: '#' by the best height and '$' by the txid in
    // the reply. With a best height of 101, "Block # is not ahead" becomes "Block 101 is not
    // ahead".
    std::string error;     // empty: locked; "*" ends a prefix
    bool asksWallet;       // whether anything was asked of the wallet
    bool hasOwner;         // whether the answer names the owner address
    // Runs after the wallet is set up, so a scripted refusal hits the request under test and not
    // the setup.
    std::function<void()> arrange = nullptr;
  };
  // The rows sit on both sides of each limit: 499999999 is accepted as a height and 500000000 is
  // refused, since Bitcoin reads lock times from that value on as times. Likewise the chain's own
  // height is refused and one block more is accepted. In the first row the address is handed out
  // before the funds are found short, so the refusal still names an owner.
  const std::vector<Case> cases = {
      {"no header stored: best height 0, height 1 passes the chain check", false, 5000,
       [](std::int64_t) { return 1; }, "Insufficient funds*", true, true},
      {"nothing to lock", true, 0, [](std::int64_t best) { return best + 5; }, "A lock needs a positive amount, not 0",
       false, false},
      {"a negative amount", true, -5, [](std::int64_t best) { return best + 5; },
       "A lock needs a positive amount, not -5", false, false},
      {"a time, not a height", true, 5000, [](std::int64_t) { return 500000000; },
       "A lock height is a block height below 500000000, not 500000000", false, false},
      {"the last height", true, 5000, [](std::int64_t) { return 499999999; }, "", true, true},
      {"the chain's own height", true, 5000, [](std::int64_t best) { return best; },
       "Block # is not ahead of the chain, which is at block #", false, false},
      {"one block ahead", true, 5000, [](std::int64_t best) { return best + 1; }, "", true, true},
      {"an address refused without a reason", true, 5000, [](std::int64_t best) { return best + 1; },
       "The wallet gave no address to lock to: none", true, false,
       [&] { *intercept = refuseAddressesWithoutReason; }},
      {"a broadcast queued for a retry", true, 5000, [](std::int64_t best) { return best + 1; },
       "The broadcast of $ failed: ARC is busy (queued for a retry)", true, true,
       [&] {
         *broadcastAnswer = [](const BroadcastBEEFMessage& m) -> runtime::MessagePtr {
           return std::make_shared<BroadcastFailedMessage>(m.txid, "ARC is busy", std::nullopt, true);
         };
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A wallet of its own for each case (l1, l2 and so on) keeps the coins left by one case from
    // paying for the next.
    const std::string walletId = "l" + std::to_string(++n);
    *intercept = nullptr;
    const std::string own = c.funded ? fundedWallet(walletId, 100000) : newWallet(walletId);
    if (c.arrange) c.arrange();
    const std::int64_t best = run(readModel->getBestHeight());
    const std::int64_t lockHeight = c.height(best);
    // Both counts are taken after the funding, so mail from the setup is not mistaken for mail
    // caused by the request.
    const std::size_t mailBefore = managerMail->size();
    const std::size_t broadcastsBefore = broadcastsSeen->size();
    const auto reply = answer<CoinsLockedEvent>(
        std::make_shared<LockCoinsCommand>(coordinator::LockCoinsCommandFields{
            .walletId = walletId, .sats = BigInt(c.sats), .lockHeight = lockHeight}));
    ASSERT_TRUE(reply);
    *intercept = nullptr;
    *broadcastAnswer = [](const BroadcastBEEFMessage& m) -> runtime::MessagePtr {
      // The rig is shared by all the cases, so the plain success answer is put back after each one
      // in case arrange replaced it.
      return std::make_shared<BroadcastSuccessMessage>(m.txid, "SEEN_ON_NETWORK");
    };
    EXPECT_EQ(reply->walletId, walletId);
    EXPECT_EQ(managerMail->size() > mailBefore, c.asksWallet);
    EXPECT_EQ(reply->ownerAddress.has_value(), c.hasOwner);

    std::string expected;
    for (char ch : c.error) {
      if (ch == '#') expected += std::to_string(best);
      else if (ch == '$') expected += reply->txid.value_or("?");
      else expected += ch;
    }
    if (!expected.empty()) {
      EXPECT_FALSE(reply->success);
      ASSERT_TRUE(reply->error);
      // The star itself is cut off before comparing: "Insufficient funds*" has 19 characters, so
      // the first 18 of both texts must agree and the rest of the error is free.
      if (expected.back() == '*') {
        EXPECT_EQ(reply->error->substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1)) << *reply->error;
      } else {
        EXPECT_EQ(*reply->error, expected);
      }
      // A failed broadcast that will be retried differs from a refusal: the transaction exists, so
      // its txid is reported, and it was handed to ARC exactly once.
      if (c.name == "a broadcast queued for a retry") {
        EXPECT_TRUE(reply->txid);
        EXPECT_EQ(broadcastsSeen->size(), broadcastsBefore + 1);
      }
      continue;
    }

    // Locked: the owner is a fresh address of the wallet labelled with the
    // height, and the broadcast package's transaction locks the amount to
    // it until the height.
    ASSERT_TRUE(reply->success) << reply->error.value_or("");
    EXPECT_EQ(reply->error, std::nullopt);
    ASSERT_TRUE(reply->ownerAddress && reply->txid);
    // The owner must not be the address that was funded, which shows that a new one was generated
    // for the lock.
    EXPECT_NE(*reply->ownerAddress, own);
    const auto row = run(readModel->getAddressMetadata(walletId, *reply->ownerAddress));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->label, "lock:" + std::to_string(lockHeight));
    ASSERT_EQ(broadcastsSeen->size(), broadcastsBefore + 1);
    const auto& broadcast = broadcastsSeen->back();
    EXPECT_EQ(broadcast->txid, *reply->txid);
    EXPECT_EQ(broadcast->walletId, walletId);
    const BEEF beef = BEEF::parse(bsv::fromHex(broadcast->beefHex));
    // BEEF lists parents before their children, so the last transaction is the lock itself and
    // those before it are its ancestry.
    const bsv::Transaction tx = bsv::Transaction::fromBytes(beef.transactions.back());
    EXPECT_EQ(tx.txid(), *reply->txid);
    // The expected script is built here from the reported owner and height alone. A lock to
    // another key or another height would therefore give a different script and not be found.
    const HodlockerLock lock(bsv::toHex(bsv::Address::fromString(*reply->ownerAddress).hash), lockHeight);
    bool locks = false;
    for (const auto& out : tx.outputs) {
      // Script and amount have to match on the same output. The whole list is searched, so the
      // test does not depend on where the lock stands among the outputs.
      if (out.lockingScript == lock.lockingScript() && out.satoshis == static_cast<std::uint64_t>(c.sats)) locks = true;
    }
    EXPECT_TRUE(locks);
  }
}

TEST_F(CoinRequestsTest, TheUnlockFeeIsQuotedAtThePolicyRateRoundedUp) {
  struct Case {
    std::string name;
    std::shared_ptr<const FeeRateQuote> quote;  // null: ARC stays silent
    std::int64_t scriptLength;
    std::optional<std::int64_t> fee;
    std::string error;
  };
  // The fee is the unlock size times the rate, rounded up: 1291 bytes at 50 per 1000 give 64.55,
  // so 65. At 1 per byte the fee equals the size, 1291.
  const Case cases[] = {
      // 934 bytes of script make an unlock of 1291 bytes.
      {"50 per 1000 bytes", std::make_shared<FeeRateQuote>(FeeRate{50, 1000}), 934, 65, ""},
      {"1 per byte", std::make_shared<FeeRateQuote>(FeeRate{1, 1}), 934, 1291, ""},
      {"a short script", std::make_shared<FeeRateQuote>(FeeRate{1, 1}), 50, HodlockerLock::unlockSize(50), ""},
      {"ARC cannot read its rate", FeeRateQuote::failed("policy down"), 934, std::nullopt,
       "ARC's policy fee rate could not be read (policy down)"},
      {"ARC stays silent", nullptr, 934, std::nullopt, "ARC did not answer for its policy fee rate: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *feeQuote = c.quote;
    auto request = std::make_shared<QuoteUnlockFeeCommand>(
        coordinator::QuoteUnlockFeeCommandFields{.lockingScriptLength = c.scriptLength});
    coordinatorRef->tell(request);
    idle();
    // With a silent ARC nothing more happens until the clock moves, so three minutes are let pass
    // for the coordinator's wait to run out. This is also why answer() is not used here: it
    // expects the reply as soon as the system is idle.
    if (!c.quote) advance(Duration::seconds(180));
    std::shared_ptr<const UnlockFeeQuotedEvent> reply;
    for (const auto& e : published) {
      if (auto r = std::dynamic_pointer_cast<const UnlockFeeQuotedEvent>(e); r && r->requestId == request->requestId) {
        reply = r;
      }
    }
    ASSERT_TRUE(reply);
    if (c.fee) {
      EXPECT_TRUE(reply->success);
      EXPECT_EQ(reply->fee, BigInt(*c.fee));
      EXPECT_EQ(reply->errorCode, std::nullopt);
    } else {
      EXPECT_FALSE(reply->success);
      // Compared as a prefix, because the text after "policy fee rate: " in the silent case comes
      // from the failed ask and is not fixed by this test.
      EXPECT_EQ(reply->error.value_or("").substr(0, c.error.size()), c.error) << *reply->error;
      EXPECT_EQ(reply->errorCode, OlvaneErrorCode::feeRateUnavailable);
    }
  }
}

// Follows one amount through its whole life: locked, mined, confirmed in the wallet, unlocked
// after its height, and finally spent by a transaction that the script interpreter accepts.
TEST_F(CoinRequestsTest, ALockedAmountComesBackLessTheFeesOnceTheChainPassedItsHeight) {
  const std::string own = fundedWallet("w1", 100000);
  const std::int64_t lockHeight = chain.tipHeight() + 2;
  const auto locked = answer<CoinsLockedEvent>(std::make_shared<LockCoinsCommand>(
      coordinator::LockCoinsCommandFields{.walletId = "w1", .sats = BigInt(30000), .lockHeight = lockHeight}));
  ASSERT_TRUE(locked && locked->success) << (locked ? locked->error.value_or("") : "");
  const std::string lockTxid = *locked->txid;
  const bsv::Transaction lockTx = bsv::Transaction::fromBytes(
      BEEF::parse(bsv::fromHex(broadcastsSeen->back()->beefHex)).transactions.back());

  // Before the chain reaches the height the payment coordinator refuses.
  std::int64_t vout = -1;
  const HodlockerLock lock(bsv::toHex(bsv::Address::fromString(*locked->ownerAddress).hash), lockHeight);
  // The request names the coin as txid:vout, so the lock's position is found by its script. The
  // start value of -1 makes the assertion below fail when no output matches.
  for (std::size_t i = 0; i < lockTx.outputs.size(); ++i) {
    if (lockTx.outputs[i].lockingScript == lock.lockingScript()) vout = static_cast<std::int64_t>(i);
  }
  ASSERT_GE(vout, 0);
  const std::string key = lockTxid + ":" + std::to_string(vout);

  // The network mines the lock; the wallet learns of its proof; the chain
  // goes on past the lock height.
  chain.submit(lockTx);
  chain.mine();
  chain.mineBlocks(2);
  storeMined(lockTx);
  // The wallet is told of the confirmation by a command that carries the block and the Merkle
  // path, taken from the test chain after the lock was mined.
  const BUMP bump = chain.bump(lockTxid);
  command("w1", std::make_shared<ConfirmTransactionCommand>(
                    "w1", ConfirmTransactionFields{.txid = lockTxid,
                                                   .blockHeight = bump.blockHeight(),
                                                   .blockHash = chain.at(bump.blockHeight()).hash,
                                                   .bumpHex = bump.toHex()}));
  // These are the conditions the unlock relies on, asserted first so that a fault in the setup
  // does not show up as a failed unlock.
  ASSERT_GE(run(readModel->getBestHeight()), lockHeight);
  const auto coin = run(readModel->getUTXO("w1", lockTxid, vout));
  ASSERT_TRUE(coin);
  ASSERT_EQ(coin->status, UTXOStatus::available);

  const auto unlocked = answer<CoinsUnlockedEvent>(
      std::make_shared<UnlockCoinsCommand>(coordinator::UnlockCoinsCommandFields{.walletId = "w1", .utxoKey = key}));
  ASSERT_TRUE(unlocked);
  ASSERT_TRUE(unlocked->success) << unlocked->error.value_or("");
  const std::int64_t fee =
      FeeRate{50, 1000}.feeFor(HodlockerLock::unlockSize(static_cast<std::int64_t>(lock.lockingScript().size()))).toInt64();
  // The fee comes out of the locked amount, not out of other coins. If the script had 934 bytes,
  // the fee would be 65 and 29935 of the 30000 would come back.
  EXPECT_EQ(unlocked->amount, BigInt(30000 - fee));
  const auto& broadcast = broadcastsSeen->back();
  EXPECT_EQ(broadcast->txid, *unlocked->txid);
  const bsv::Transaction unlockTx =
      bsv::Transaction::fromBytes(BEEF::parse(bsv::fromHex(broadcast->beefHex)).transactions.back());
  // Runs the unlocking script of input 0 against the lock output, so the signature and the lock's
  // conditions are really evaluated and not just taken from the reply.
  EXPECT_EQ(bsv::verifySpend(unlockTx, 0, lockTx.outputs[static_cast<std::size_t>(vout)]), bsv::ScriptError::kOk);
  // The unlocked amount pays an address of the wallet.
  const auto paidTo = bsv::addressOfScript(unlockTx.outputs[0].lockingScript, bsv::Network::mainnet);
  ASSERT_TRUE(paidTo);
  EXPECT_TRUE(run(readModel->getAddressMetadata("w1", paidTo->toString())));
}

}  // namespace coordinator_coin_requests_test_detail
}  // namespace qm::wallet::testing
