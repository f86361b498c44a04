/*
 * Drives the coin splitter against a real journal, projection and wallet manager, with scripted
 * actors at its edges. A request goes from the asker to the splitter. Its wallet commands pass
 * through a probe that logs them and forwards them unless a hook takes them, and its fee and
 * broadcast requests go to a scripted ARC. Probe and ARC append to one shared timeline, so a test
 * can check the order of reservation, signing, recording and broadcast across actors. The scripts,
 * the quote and the replies sit behind shared pointers, which lets a test change behaviour after
 * the actors have started.
 */
#include "wallet/actors/benford_coordinator_actor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/keys.h"
#include "runtime/actor_test_util.h"
#include "runtime/message_dispatch.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/actors/benford_coordinator_messages.h"
#include "wallet/actors/benford_split_transaction.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/deferred_payment_network_result.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_queries.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet::testing {
namespace benford_coordinator_actor_test_detail {

using qm::testing::RegtestChain;

// 50 satoshis per 1000 bytes, so one satoshi for every 20 bytes. The expected fee of 13 satoshis
// for a split into 3 outputs, in the failure table further down, rests on this rate.
const FeeRate kHalfSatPerByte{50, 1000};

// A line of the shared timeline: what the manager was told and what ARC was
// asked, in the order it happened.
struct Mail {
  // Compared by name in the tests that check order, so it must match the class name that
  // messageClassName gives for the command.
  std::string what;  // the command's class, or "broadcast"
  // Null on a broadcast line; mailOf relies on this to pass over broadcasts.
  std::shared_ptr<const WalletCommand> command;
  // Null on a command line, which is how broadcasts() tells the two kinds apart.
  std::shared_ptr<const BroadcastDeferredPaymentMessage> broadcast;
};

// What the scripted ARC answers a broadcast: an answer, or none (silence).
using BroadcastScript =
    std::function<std::optional<std::shared_ptr<const DeferredPaymentNetworkResult>>(const BroadcastDeferredPaymentMessage&)>;

// A P2PKH coin of `sats` paying `address`, for the fee arithmetic.
BitcoinUtxo coinAt(const std::string& address, std::int64_t sats) {
  // Carries an amount, an address and a script but is given no txid or output index, so it serves
  // as input to splitFee and is never looked up in the wallet.
  BitcoinUtxo coin;
  coin.satoshis = BigInt(sats);
  coin.address = address;
  coin.scriptPubKey = bsv::Address::fromString(address).lockingScript().toHex();
  return coin;
}

std::shared_ptr<const DeferredPaymentNetworkResult> arcAnswer(DeferredPaymentNetworkFields fields) {
  return std::make_shared<DeferredPaymentNetworkResult>(std::move(fields));
}

// The split coordinator over the real wallet side: journal, projection,
// aggregates and manager, with a probe between the split coordinator and
// the manager that logs (and, when the test says so, swallows or answers)
// its commands, and a scripted "arc-actor" whose answers the test sets
// exactly. Wallets are funded by transactions of the regtest chain whose
// headers the read model holds.
class BenfordCoordinatorTest : public ActorsTest {
 protected:
  // The level belongs to a logger fetched by name and would outlive the test, so the destructor
  // puts it back to unset.
  BenfordCoordinatorTest() { Logger::get("BenfordCoordinatorActor").setLevel(Level::ALL); }
  ~BenfordCoordinatorTest() override { Logger::get("BenfordCoordinatorActor").setLevel(std::nullopt); }

  // The order matters. The probe copies managerRef, so the manager has to run first, and the
  // splitter copies the ARC and probe references, so it comes last. Each scripted actor captures
  // shared pointers rather than the fixture, which lets a test swap the quote, the script or the
  // hook while the actors run.
  void SetUp() override {
    startProjection();
    startManager();
    // Gives fund() a first stock of coinbases to spend; it mines more when a test needs them.
    chain.mineBlocks(6);
    auto timeline = mail;
    auto quote = feeQuote;
    auto script = broadcastScript;
    arc = run(system->spawn("arc-actor", [timeline, quote, script] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [timeline, quote, script](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            // Taken from the context of the message being handled. It is the address for the
            // answer, and it is checked for null before use because a message can be told without
            // a sender.
            const runtime::ActorRefPtr asker = self.context().sender();
            if (dynamic_cast<const GetFeeRateMessage*>(m.get())) {
              // The quote is read on every request. A null quote sends nothing, which makes the
              // splitter run into its 30 s fee wait.
              if (*quote && asker) asker->tell(*quote);
            } else if (auto b = std::dynamic_pointer_cast<const BroadcastDeferredPaymentMessage>(m)) {
              // Logged before the script runs, so a broadcast that ARC leaves unanswered still
              // shows in the timeline.
              timeline->push_back({"broadcast", nullptr, b});
              if (*script) {
                // Two ways lead to silence: no script set at all, or a script that returns an
                // empty optional.
                if (auto answer = (*script)(*b); answer && asker) asker->tell(*answer);
              }
            }
            return makeReadyFuture();
          });
    }));
    auto hook = intercept;
    auto real = managerRef;
    probe = run(system->spawn("manager-probe", [timeline, hook, real] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [timeline, hook, real](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
            // Kept so that the manager, or a hook answering in its place, replies straight to
            // whoever asked and not to the probe.
            const runtime::ActorRefPtr sender = self.context().sender();
            if (const auto* envelope = dynamic_cast<const WalletCommandMessage*>(m.get())) {
              // The log entry precedes the hook, so a swallowed command is still counted as sent.
              // The expected mail lists in the failure table depend on this.
              timeline->push_back({runtime::messageClassName(*envelope->command), envelope->command, nullptr});
              // A hook that returns true has taken the command, and the manager never sees it. Any
              // answer is then up to the hook itself.
              if (*hook && (*hook)(*envelope->command, sender)) return makeReadyFuture();
            }
            // Messages other than wallet commands arrive here too, unlogged, and are forwarded
            // with their first sender.
            real->tell(m, sender);
            return makeReadyFuture();
          });
    }));
    auto answers = replies;
    asker = run(system->spawn("split-asker", [answers] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [answers](runtime::testing::ScriptedActor&, runtime::MessagePtr m) {
            // Only split responses are kept; other messages to the asker are dropped, so the size
            // of replies counts answered requests.
            if (auto r = std::dynamic_pointer_cast<const SplitUTXOsResponse>(m)) answers->push_back(r);
            return makeReadyFuture();
          });
    }));
    // A fixed seed makes the drawn amounts repeatable from run to run.
    startSplitter(std::make_shared<crypto::SeededRandom>(7));
  }

  // Makes a further splitter and points splitterRef and splitter at it. The earlier one is not
  // stopped here, so every call needs a new actor name.
  void startSplitter(std::shared_ptr<crypto::SeededRandom> random) {
    auto storage = readModel;
    auto arcRef = arc;
    auto probeRef = probe;
    // The first call uses the plain actor name. The counter is raised while the condition is
    // evaluated, so the second call already reads 2 and yields "benford-coordinator-2", the third
    // "-3".
    auto spawned = run(system->spawnAndGetActor<BenfordCoordinatorActor>(
        BenfordCoordinatorActor::kActorName + (splitterCount++ == 0 ? std::string() : "-" + std::to_string(splitterCount)),
        [arcRef, storage, probeRef, random] {
          return std::make_shared<BenfordCoordinatorActor>(arcRef, storage, probeRef, random);
        }));
    splitterRef = spawned.ref;
    splitter = spawned.actor;
  }

  // Creates an HD wallet (or a single-key one) with one receive address.
  std::string newWallet(const std::string& walletId, bool singleKey = false) {
    // A single-key wallet has its address from creation, so no address is generated; its root
    // address is returned.
    if (singleKey) {
      send(std::make_shared<CreateWalletMessage>(CreateWalletMessageFields{
          .walletId = walletId, .walletName = "Wallet " + walletId, .wif = secret(kWif),
          .walletMetadata = Value::map({{"network", "mainnet"}})}));
      auto created = inbox.of<WalletCreatedMessage>();
      // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. On
      // failure the caller gets an empty string.
      EXPECT_FALSE(created.empty());
      return created.empty() ? std::string() : created.back()->rootAddress;
    }
    EXPECT_TRUE(createWallet(walletId));
    command(walletId, std::make_shared<GenerateAddressCommand>(walletId));
    // The inbox gathers answers for all wallets of the test, so the newest one is the address just
    // asked for.
    auto generated = inbox.of<AddressGeneratedResponse>();
    return generated.empty() ? std::string() : generated.back()->address;
  }

  // Pays each amount to `address` in a transaction of its own, mined in one
  // block; the wallet receives them as confirmed coins, and the read model
  // holds every header. Returns the coin keys in the amounts' order.
  std::vector<std::string> fund(const std::string& walletId, const std::string& address,
                                const std::vector<std::int64_t>& amounts) {
    std::vector<bsv::Transaction> txs;
    const bsv::Script lock = bsv::Address::fromString(address).lockingScript();
    // Each amount spends a coinbase of its own.
    const std::int64_t missing = nextCoinbase + static_cast<std::int64_t>(amounts.size()) - chain.tipHeight();
    // Keeps the tip above the last coinbase to be spent. With the tip at 6, nextCoinbase at 1 and
    // 12 amounts, missing is 1 + 12 - 6 = 7; the tip moves to 13 while coinbases 1 to 12 are used.
    // With 3 amounts the result is -2 and nothing is mined.
    if (missing > 0) chain.mineBlocks(missing);
    for (std::int64_t amount : amounts) {
      // Each transaction spends a different coinbase, so even equal amounts get different txids
      // and therefore different coin keys.
      txs.push_back(chain.spend({chain.coinbaseCoin(nextCoinbase++)}, RegtestChain::key(1),
                                {bsv::TxOutput{static_cast<std::uint64_t>(amount), lock}}));
    }
    chain.mine();
    // Stores only the headers added since the last call, from storedHeight + 1 up to the tip. This
    // includes any blocks mined above to supply coinbases.
    for (std::int64_t h = storedHeight + 1; h <= chain.tipHeight(); ++h) {
      run(readModel->storeBlockHeader(chain.at(h).header, h));
    }
    storedHeight = chain.tipHeight();
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < txs.size(); ++i) {
      const std::string txid = txs[i].txid();
      // The coin is reported to the wallet as available with one confirmation at the tip, so it
      // can be chosen for a split straight away. The headers are stored first.
      command(walletId, std::make_shared<ReceiveUTXOCommand>(
                            walletId, ReceiveUTXOFields{.txid = txid,
                                                        .vout = 0,
                                                        .satoshis = amounts[i],
                                                        .scriptPubKey = lock.toHex(),
                                                        .address = address,
                                                        .blockHeight = chain.tipHeight(),
                                                        .confirmations = 1,
                                                        .initialStatus = UTXOStatus::available}));
      // The payment is the first output of its transaction, hence the fixed index 0 in the key.
      keys.push_back(txid + ":0");
    }
    // Lets the received coins work their way through the actors before the caller asks for a
    // split.
    idle();
    return keys;
  }

  // Sends one request and returns its reply, or null when none came without moving the clock.
  // Tests that need a timeout tell the splitter themselves and advance the time.
  std::shared_ptr<const SplitUTXOsResponse> split(const std::string& walletId, SplitUTXOsToBenfordFields fields) {
    const std::size_t before = replies->size();
    splitterRef->tell(std::make_shared<SplitUTXOsToBenfordCommand>(walletId, std::move(fields)), asker);
    idle();
    // Fewer than one reply is allowed, more than one is not: a request is answered once.
    EXPECT_LE(replies->size(), before + 1);
    return replies->size() > before ? replies->back() : nullptr;
  }

  // The start index lets a test ignore the commands logged before its request; it takes
  // mail->size() just before asking.
  std::vector<std::string> mailKinds(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < mail->size(); ++i) out.push_back((*mail)[i].what);
    return out;
  }
  template <class C>
  std::vector<std::shared_ptr<const C>> mailOf(std::size_t from = 0) const {
    std::vector<std::shared_ptr<const C>> out;
    for (std::size_t i = from; i < mail->size(); ++i) {
      // The cast of a broadcast line's null command yields null, so such lines drop out without a
      // separate check.
      if (auto c = std::dynamic_pointer_cast<const C>((*mail)[i].command)) out.push_back(c);
    }
    return out;
  }
  std::vector<std::shared_ptr<const BroadcastDeferredPaymentMessage>> broadcasts(std::size_t from = 0) const {
    std::vector<std::shared_ptr<const BroadcastDeferredPaymentMessage>> out;
    for (std::size_t i = from; i < mail->size(); ++i) {
      if ((*mail)[i].broadcast) out.push_back((*mail)[i].broadcast);
    }
    return out;
  }
  bool logged(const std::string& fragment, Level level) const {
    for (const auto& r : capture.records()) {
      if (r.loggerName == "BenfordCoordinatorActor" && r.level == level &&
          r.message.find(fragment) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  // Replaces the function inside the shared pointer and not the pointer itself, so the ARC actor
  // already running uses the new script from its next broadcast on.
  void acceptEveryBroadcast() {
    *broadcastScript = [](const BroadcastDeferredPaymentMessage& b) {
      // Echoes the txid and wallet of the request, so the answer names the transaction that was
      // sent.
      return std::optional(arcAnswer({.success = true, .txid = b.txid, .walletId = b.walletId,
                                      .networkStatus = std::string("SEEN_ON_NETWORK")}));
    };
  }

  static constexpr const char* kWif = "5HueCGU8rMjxEXxiPuD5BDku4MkFqeZyd4dZ1jvhTVqvbTLvyTJ";

  RegtestChain chain;
  // The height of the next unspent coinbase. It only grows, so several calls of fund() in one test
  // never spend the same one twice.
  std::int64_t nextCoinbase = 1;
  // The highest header the read model holds; -1 makes the first call start at height 0.
  std::int64_t storedHeight = -1;
  int splitterCount = 0;
  // Shared with the ARC actor and the probe, which both append to it; that gives one order across
  // both.
  std::shared_ptr<std::vector<Mail>> mail = std::make_shared<std::vector<Mail>>();
  // A pointer to a pointer: the outer one is shared with the ARC actor and stays, the inner one is
  // what tests replace. An inner null means ARC gives no rate.
  std::shared_ptr<std::shared_ptr<const FeeRateQuote>> feeQuote =
      std::make_shared<std::shared_ptr<const FeeRateQuote>>(std::make_shared<FeeRateQuote>(kHalfSatPerByte));
  // Starts as an empty function, so broadcasts go unanswered until a test sets a script.
  std::shared_ptr<BroadcastScript> broadcastScript = std::make_shared<BroadcastScript>();
  using Intercept = std::function<bool(const WalletCommand&, const runtime::ActorRefPtr&)>;
  // Empty by default, which lets every command through to the manager.
  std::shared_ptr<Intercept> intercept = std::make_shared<Intercept>();
  std::shared_ptr<std::vector<std::shared_ptr<const SplitUTXOsResponse>>> replies =
      std::make_shared<std::vector<std::shared_ptr<const SplitUTXOsResponse>>>();
  std::shared_ptr<runtime::LocalActorRef> arc, probe, asker, splitterRef;
  // The actor object itself, kept beside its reference so that tests can read
  // pendingRequestCount().
  std::shared_ptr<BenfordCoordinatorActor> splitter;
};

// Follows two coins from request to reply and checks that the reply, the recorded command, the
// broadcast and the raw transaction all agree with one another.
TEST_F(BenfordCoordinatorTest, SplitsEachCoinIntoSignedPiecesRecordedBeforeTheyAreBroadcast) {
  const std::string address = newWallet("w1");
  const std::vector<std::string> keys = fund("w1", address, {50000, 120000});
  acceptEveryBroadcast();
  const std::size_t from = mail->size();
  const auto reply = split("w1", {.targetUtxoCount = 5});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success) << reply->error.value_or("");
  EXPECT_EQ(reply->error, std::nullopt);
  EXPECT_EQ(reply->errorCode, std::nullopt);
  // Counts pieces, not coins: two coins of 5 pieces each give 10.
  EXPECT_EQ(reply->splitCount, 10);
  ASSERT_TRUE(reply->txids);
  ASSERT_EQ(reply->txids->size(), 2u);
  ASSERT_EQ(reply->splits.size(), 2u);
  // The largest coin first.
  EXPECT_EQ(reply->splits[0].source, keys[1]);
  EXPECT_EQ(reply->splits[1].source, keys[0]);

  const auto records = mailOf<RecordOutgoingTransactionCommand>(from);
  const auto sent = broadcasts(from);
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(sent.size(), 2u);
  // Listed largest first, the order of the attempts, and not the order of funding; index i then
  // fits the splits, records and broadcasts alike.
  const std::vector<std::int64_t> coinSats = {120000, 50000};
  for (std::size_t i = 0; i < 2; ++i) {
    const SplitTransactionOutcome& outcome = reply->splits[i];
    EXPECT_EQ(outcome.status, SplitTransactionStatus::accepted) << i;
    EXPECT_EQ(outcome.networkStatus, "SEEN_ON_NETWORK") << i;
    EXPECT_EQ(outcome.detail, std::nullopt) << i;
    EXPECT_EQ(outcome.txid, (*reply->txids)[i]) << i;

    // Recorded as a held split of the coin, then broadcast as recorded.
    const auto& record = records[i];
    EXPECT_EQ(record->txid, *outcome.txid) << i;
    EXPECT_EQ(record->purpose, "benford-split") << i;
    EXPECT_EQ(record->spentUtxoKeys, std::vector<std::string>{outcome.source}) << i;
    EXPECT_EQ(record->numInputs, 1) << i;
    // Five pieces and nothing else. There is no change output, which is also why changeAddress is
    // unset.
    EXPECT_EQ(record->numOutputs, 5) << i;
    EXPECT_EQ(record->txVersion, 2) << i;
    EXPECT_EQ(record->txLockTime, 0) << i;
    EXPECT_EQ(record->totalInputSats, coinSats[i]) << i;
    EXPECT_EQ(record->changeAddress, std::nullopt) << i;
    EXPECT_EQ(sent[i]->txid, record->txid) << i;
    // The bytes sent must be the bytes recorded; otherwise the wallet would hold the coin for a
    // transaction the network never saw.
    EXPECT_EQ(sent[i]->rawTxHex, record->rawHex) << i;
    EXPECT_EQ(sent[i]->beefHex, std::nullopt) << i;
    EXPECT_EQ(sent[i]->networkSource, "arc") << i;

    const bsv::Transaction tx = bsv::Transaction::fromHex(record->rawHex);
    EXPECT_EQ(tx.txid(), record->txid) << i;
    EXPECT_EQ(tx.version, 2u) << i;
    EXPECT_EQ(tx.lockTime, 0u) << i;
    ASSERT_EQ(tx.inputs.size(), 1u) << i;
    // Rebuilds the coin key from the input, which proves that the transaction spends the coin the
    // reply names.
    EXPECT_EQ(tx.inputs[0].prevout.txidHex() + ":" + std::to_string(tx.inputs[0].prevout.index), outcome.source) << i;
    const bsv::Transaction* parent = chain.transaction(tx.inputs[0].prevout.txidHex());
    ASSERT_NE(parent, nullptr) << i;
    // Runs the script interpreter against the parent's real output, so a wrong signature, amount
    // or script fails here. The parent is looked up on the chain and not taken from the wallet.
    EXPECT_EQ(bsv::verifySpend(tx, 0, parent->outputs[0]), bsv::ScriptError::kOk) << i;
    ASSERT_EQ(tx.outputs.size(), 5u) << i;
    std::set<std::string> payees;
    for (const auto& out : tx.outputs) payees.insert(out.lockingScript.toHex());
    // A set of five scripts from five outputs means that no address was used twice.
    EXPECT_EQ(payees.size(), 5u) << i << ": each piece to a fresh address";
    // Computes the fee independently of the transaction. Outputs plus fee must give the coin
    // exactly, so no satoshi is lost in rounding the drawn amounts.
    const BigInt fee = splitFee(kHalfSatPerByte, coinAt(address, coinSats[i]), 5);
    EXPECT_EQ(BigInt(static_cast<std::int64_t>(tx.totalOutputSatoshis())), BigInt(coinSats[i]) - fee) << i;
    EXPECT_EQ(outcome.actualFee, fee) << i;
    EXPECT_EQ(BigInt(record->fee), fee) << i;
  }
  // Each coin: reserved, five addresses, signed, recorded, then broadcast.
  const std::vector<std::string> one = {"ReserveUTXOCommand", "GenerateAddressCommand", "GenerateAddressCommand",
                                        "GenerateAddressCommand", "GenerateAddressCommand", "GenerateAddressCommand",
                                        "SignTransactionCommand", "RecordOutgoingTransactionCommand", "broadcast"};
  // The whole sequence is expected twice in a row: the second coin is not reserved until the first
  // has been recorded and broadcast.
  std::vector<std::string> both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(mailKinds(from), both);

  // The read model holds both coins for their splits.
  for (std::size_t i = 0; i < 2; ++i) {
    // A key is "<txid>:<index>"; the part before the colon is what getUTXO takes, with the index 0
    // that fund() uses.
    const std::size_t colon = reply->splits[i].source.find(':');
    const auto row = run(readModel->getUTXO("w1", reply->splits[i].source.substr(0, colon), 0));
    ASSERT_TRUE(row) << i;
    // Excludes only the available status, so the test does not depend on which status a held coin
    // has.
    EXPECT_NE(row->status, UTXOStatus::available) << i;
  }
  EXPECT_EQ(splitter->pendingRequestCount(), 0u);
}

// Covers the choice of coins and the number of pieces. With partSats, a coin gets its amount
// divided by partSats, at most targetUtxoCount and at least 2: 10,000 / 1,000 = 10 is cut to 5,
// 2,500 gives 2, and 500 gives 0, which is raised to 2.
TEST_F(BenfordCoordinatorTest, ChoosesCoinsLargestFirstAndSizesPiecesFromPartSats) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> funding;
    // The request, given the funded keys.
    std::function<SplitUTXOsToBenfordFields(const std::vector<std::string>&)> request;
    // The funded coins attempted, by index into funding, in order.
    std::vector<std::size_t> attempted;
    std::vector<std::int64_t> pieces;  // outputs of each attempted coin
  };
  const std::vector<Case> cases = {
      {"every coin when nothing limits the choice", {20000, 90000, 40000},
       [](const auto&) { return SplitUTXOsToBenfordFields{.targetUtxoCount = 3}; }, {1, 2, 0}, {3, 3, 3}},
      {"maxUtxosToSplit 1 splits only the largest", {20000, 90000, 40000},
       [](const auto&) { return SplitUTXOsToBenfordFields{.targetUtxoCount = 3, .maxUtxosToSplit = 1}; }, {1}, {3}},
      {"only the named coins, still largest first", {20000, 90000, 40000},
       [](const auto& k) {
         // "ab:7" names no coin of the wallet and is passed over without failing the request. The
         // 90,000 coin is left out because it is not named, so 40,000 comes before 20,000.
         return SplitUTXOsToBenfordFields{.targetUtxoCount = 2, .utxoKeys = std::vector<std::string>{k[0], k[2], "ab:7"}};
       },
       {2, 0}, {2, 2}},
      {"partSats 1,000 of 10,000, 2,500 and 500 into 5, 2 and 2 pieces", {2500, 10000, 500},
       [](const auto&) { return SplitUTXOsToBenfordFields{.targetUtxoCount = 5, .partSats = BigInt(1000)}; },
       {1, 0, 2}, {5, 2, 2}},
  };
  acceptEveryBroadcast();
  int n = 0;
  for (const auto& c : cases) {
    // A wallet of its own for each case, so coins held by an earlier split cannot change the
    // choice.
    const std::string walletId = "w" + std::to_string(++n);
    const std::vector<std::string> keys = fund(walletId, newWallet(walletId), c.funding);
    const std::size_t from = mail->size();
    const auto reply = split(walletId, c.request(keys));
    ASSERT_TRUE(reply) << c.name;
    EXPECT_TRUE(reply->success) << c.name << ": " << reply->error.value_or("");
    ASSERT_EQ(reply->splits.size(), c.attempted.size()) << c.name;
    std::int64_t total = 0;
    const auto records = mailOf<RecordOutgoingTransactionCommand>(from);
    ASSERT_EQ(records.size(), c.attempted.size()) << c.name;
    for (std::size_t i = 0; i < c.attempted.size(); ++i) {
      EXPECT_EQ(reply->splits[i].source, keys[c.attempted[i]]) << c.name << " " << i;
      EXPECT_EQ(records[i]->numOutputs, c.pieces[i]) << c.name << " " << i;
      // Adds up the expected pieces for the check of splitCount; the partSats case gives 5 + 2 + 2
      // = 9.
      total += c.pieces[i];
    }
    EXPECT_EQ(reply->splitCount, total) << c.name;
  }
}

TEST_F(BenfordCoordinatorTest, EqualAmountsAreTriedInKeyOrder) {
  const std::string address = newWallet("w1");
  std::vector<std::string> keys = fund("w1", address, {30000, 30000, 30000});
  // The txids are hashes and so come in no useful order. Sorting the keys as text gives the order
  // that equal amounts must follow.
  std::sort(keys.begin(), keys.end());
  acceptEveryBroadcast();
  const auto reply = split("w1", {.targetUtxoCount = 2});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->splits.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(reply->splits[i].source, keys[i]) << i;
}

// These failures end the whole request before any coin is attempted. The reply therefore has an
// error, no txids list and no splits, and the probe has seen no command.
TEST_F(BenfordCoordinatorTest, ChecksBeforeSplittingAnswerAtOnceAndReserveNothing) {
  struct Case {
    std::string name;
    std::string walletId;
    // Run inside the loop and not when the table is built, so the wallets and quotes of later
    // cases do not exist yet while earlier ones run.
    std::function<void()> arrange;
    SplitUTXOsToBenfordFields request;
    std::string error;
    std::optional<OlvaneErrorCode> code;
  };
  std::vector<std::string> fundedKeys;
  const std::vector<Case> cases = {
      {"unknown wallet", "nobody", [] {}, {.targetUtxoCount = 2}, "Wallet not found: nobody (Wallet nobody not found)",
       std::nullopt},
      {"no coins", "empty", [&] { newWallet("empty"); }, {.targetUtxoCount = 2}, "No available UTXOs to split",
       std::nullopt},
      {"every coin excluded by the named keys", "named",
       [&] { fundedKeys = fund("named", newWallet("named"), {10000}); },
       {.targetUtxoCount = 2, .utxoKeys = std::vector<std::string>{"00:1"}},
       "None of the named UTXOs is available to split", std::nullopt},
      {"ARC's quote refused", "refused",
       [&] {
         fund("refused", newWallet("refused"), {10000});
         *feeQuote = FeeRateQuote::failed("policy endpoint down");
       },
       {.targetUtxoCount = 2},
       "ARC's policy fee rate could not be read (Bad state: policy endpoint down); nothing was split",
       OlvaneErrorCode::feeRateUnavailable},
      {"ARC silent", "silent",
       [&] {
         fund("silent", newWallet("silent"), {10000});
         *feeQuote = nullptr;
       },
       {.targetUtxoCount = 2},
       "ARC's policy fee rate could not be read (TimeoutException after 0:00:30.000000: Ask request to actor "
       "arc-actor timed out after 30000ms (attempt 1)); nothing was split",
       OlvaneErrorCode::feeRateUnavailable},
  };
  // Undoes the previous case: a failed or null quote left in place would make the next request
  // fail for the wrong reason.
  for (const auto& c : cases) {
    *feeQuote = std::make_shared<FeeRateQuote>(kHalfSatPerByte);
    c.arrange();
    const std::size_t from = mail->size();
    const std::size_t before = replies->size();
    // Sent directly and not through split(), since the case with a silent ARC has no reply until
    // the clock has moved.
    splitterRef->tell(std::make_shared<SplitUTXOsToBenfordCommand>(c.walletId, c.request), asker);
    idle();
    // One second past the 30 s fee wait. The other cases have replied by then, and the extra time
    // also shows that no second reply follows.
    advance(Duration::seconds(31));
    ASSERT_EQ(replies->size(), before + 1) << c.name;
    const auto reply = replies->back();
    EXPECT_FALSE(reply->success) << c.name;
    EXPECT_EQ(reply->walletId, c.walletId) << c.name;
    EXPECT_EQ(reply->error, c.error) << c.name;
    EXPECT_EQ(reply->errorCode, c.code) << c.name;
    // No list at all, in contrast to a request whose coins were attempted and failed, which
    // carries an empty list.
    EXPECT_EQ(reply->txids, std::nullopt) << c.name;
    EXPECT_TRUE(reply->splits.empty()) << c.name;
    EXPECT_TRUE(mailKinds(from).empty()) << c.name << ": nothing reserved";
  }
}

// Maps each kind of ARC answer to an outcome. The network status decides before the success flag:
// REJECTED comes with success true and still counts as rejected. Only accepted and queued count as
// split; a contested, refused or unanswered transaction is recorded and holds its coin but adds
// nothing to the totals.
TEST_F(BenfordCoordinatorTest, ClassifiesEveryBroadcastAnswer) {
  struct Case {
    std::string name;
    // ARC's answer for the txid and wallet; none: silence.
    std::function<std::optional<DeferredPaymentNetworkFields>(const std::string&, const std::string&)> answer;
    SplitTransactionStatus status;
    std::optional<std::string> networkStatus;
    // The detail with <p> for "Benford split <txid> of <key>".
    std::optional<std::string> detail;
    // Drives the reply's success, its txids and its piece count together.
    bool countsAsSplit;
  };
  auto said = [](std::optional<std::string> status, bool success, bool retry, std::optional<std::string> error) {
    // Captures by copy, because the returned function is called long after the arguments of said()
    // are gone.
    return [=](const std::string& txid, const std::string& walletId) {
      return std::optional(DeferredPaymentNetworkFields{.success = success, .txid = txid, .walletId = walletId,
                                                        .networkStatus = status, .willRetry = retry, .error = error});
    };
  };
  const std::vector<Case> cases = {
      {"seen", said("SEEN_ON_NETWORK", true, false, std::nullopt), SplitTransactionStatus::accepted,
       "SEEN_ON_NETWORK", std::nullopt, true},
      {"stored", said("STORED", true, false, std::nullopt), SplitTransactionStatus::accepted, "STORED", std::nullopt,
       true},
      {"rejected", said("REJECTED", true, false, "bad script"), SplitTransactionStatus::rejected, "REJECTED",
       "<p> rejected by ARC (REJECTED: bad script); its source is released", false},
      {"input spent, no reason", said("INPUT_SPENT", true, false, std::nullopt), SplitTransactionStatus::rejected,
       "INPUT_SPENT", "<p> rejected by ARC (INPUT_SPENT: no reason given); its source is released", false},
      {"double spend", said("DOUBLE_SPEND_ATTEMPTED", true, false, "competing abc"),
       SplitTransactionStatus::contested, "DOUBLE_SPEND_ATTEMPTED",
       "<p> contested: ARC reports DOUBLE_SPEND_ATTEMPTED (competing abc). A competing transaction spends its "
       "source, which stays held until ARC reports one of them mined or the split is cancelled "
       "(CancelDeferredPaymentCommand)",
       false},
      {"queued for a retry", said(std::nullopt, false, true, "HTTP 503"), SplitTransactionStatus::queued,
       std::nullopt, "HTTP 503", true},
      {"refused, no retry", said(std::nullopt, false, false, "HTTP 422"), SplitTransactionStatus::notBroadcast,
       std::nullopt,
       "<p> is recorded and holds its source but was not broadcast (HTTP 422); broadcast it with "
       "BroadcastDeferredPaymentCommand or cancel it with CancelDeferredPaymentCommand",
       false},
      {"no answer", [](const std::string&, const std::string&) { return std::optional<DeferredPaymentNetworkFields>(); },
       SplitTransactionStatus::unanswered, std::nullopt,
       "<p>: ARC did not answer within 0:02:00.000000; it is recorded and holds its source until its network status "
       "settles it (GetDeferredPaymentsQuery lists it)",
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string walletId = "w" + std::to_string(++n);
    const std::vector<std::string> keys = fund(walletId, newWallet(walletId), {60000});
    auto answer = c.answer;
    *broadcastScript = [answer](const BroadcastDeferredPaymentMessage& b)
        -> std::optional<std::shared_ptr<const DeferredPaymentNetworkResult>> {
      std::optional<DeferredPaymentNetworkFields> fields = answer(b.txid, b.walletId);
      // Turns the missing fields into silence, so the splitter has to wait out its broadcast
      // limit.
      if (!fields) return std::nullopt;
      return arcAnswer(*fields);
    };
    const std::size_t before = replies->size();
    splitterRef->tell(std::make_shared<SplitUTXOsToBenfordCommand>(walletId, SplitUTXOsToBenfordFields{.targetUtxoCount = 4}),
                      asker);
    idle();
    // True for the silent case alone. The others have been answered once the actors are idle,
    // without any time passing.
    if (!c.countsAsSplit && !c.networkStatus && c.status == SplitTransactionStatus::unanswered) {
      EXPECT_EQ(replies->size(), before) << c.name << ": waits for the broadcast";
      // The request is still held in memory while its broadcast runs, so it counts as pending.
      EXPECT_EQ(splitter->pendingRequestCount(), 1u) << c.name;
      // Exactly the broadcast wait of 120 s, which is enough for the timeout to fire.
      advance(Duration::seconds(120));
    }
    ASSERT_EQ(replies->size(), before + 1) << c.name;
    const auto reply = replies->back();
    ASSERT_EQ(reply->splits.size(), 1u) << c.name;
    const SplitTransactionOutcome& outcome = reply->splits[0];
    ASSERT_TRUE(outcome.txid) << c.name;
    const std::string prefix = "Benford split " + *outcome.txid + " of " + keys[0];
    std::optional<std::string> detail = c.detail;
    // Only details that start with the marker are expanded, by replacing its 3 characters. A plain
    // text such as "HTTP 503" from the queued case stays as it is.
    if (detail && detail->rfind("<p>", 0) == 0) detail = prefix + detail->substr(3);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.networkStatus, c.networkStatus) << c.name;
    EXPECT_EQ(outcome.detail, detail) << c.name;
    EXPECT_EQ(outcome.source, keys[0]) << c.name;
    EXPECT_TRUE(outcome.actualFee) << c.name;
    EXPECT_EQ(reply->success, c.countsAsSplit) << c.name;
    EXPECT_EQ(reply->errorCode, std::nullopt) << c.name;
    // The detail becomes the error of the reply only when nothing was split. The queued case keeps
    // its detail in the outcome, while the reply has no error.
    EXPECT_EQ(reply->error, c.countsAsSplit ? std::nullopt : detail) << c.name;
    ASSERT_TRUE(reply->txids) << c.name;
    // An outcome that does not count still names its txid, yet the list stays empty; a caller must
    // read the outcome to find a transaction that was recorded but not accepted.
    EXPECT_EQ(*reply->txids, c.countsAsSplit ? std::vector<std::string>{*outcome.txid} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(reply->splitCount, c.countsAsSplit ? 4 : 0) << c.name;
    EXPECT_EQ(splitter->pendingRequestCount(), 0u) << c.name;
  }
}

// Once the wait has ended, the request is answered and forgotten. An answer arriving afterwards
// must neither produce a second reply nor alter the first.
TEST_F(BenfordCoordinatorTest, ALateBroadcastAnswerChangesNothing) {
  const std::vector<std::string> keys = fund("w1", newWallet("w1"), {60000});
  // ARC answers each broadcast only when the test says so, long after the
  // split gave up waiting.
  auto held = std::make_shared<std::vector<std::pair<runtime::ActorRefPtr, std::string>>>();
  auto arcLate = run(system->spawn("arc-late", [held] {
    return std::make_shared<runtime::testing::ScriptedActor>(
        [held](runtime::testing::ScriptedActor& self, runtime::MessagePtr m) {
          if (dynamic_cast<const GetFeeRateMessage*>(m.get())) {
            self.context().sender()->tell(std::make_shared<FeeRateQuote>(kHalfSatPerByte));
          } else if (auto b = std::dynamic_pointer_cast<const BroadcastDeferredPaymentMessage>(m)) {
            // Keeps the reference of the asker, so the test can answer that very request after its
            // time has run out.
            held->push_back({self.context().sender(), b->txid});
          }
          return makeReadyFuture();
        });
  }));
  auto storage = readModel;
  auto probeRef = probe;
  // Needs a splitter of its own, because the fixture's one is bound to the ARC that answers at
  // once.
  auto late = run(system->spawn("benford-late", [arcLate, storage, probeRef] {
    return std::make_shared<BenfordCoordinatorActor>(arcLate, storage, probeRef);
  }));
  late->tell(std::make_shared<SplitUTXOsToBenfordCommand>("w1", SplitUTXOsToBenfordFields{.targetUtxoCount = 3}), asker);
  idle();
  ASSERT_EQ(held->size(), 1u);
  // One second past the 120 s broadcast wait, so the reply is out before the held answer is sent.
  advance(Duration::seconds(121));
  ASSERT_EQ(replies->size(), 1u);
  EXPECT_EQ(replies->back()->splits.at(0).status, SplitTransactionStatus::unanswered);
  (*held)[0].first->tell(arcAnswer({.success = true, .txid = (*held)[0].second, .walletId = "w1",
                                    .networkStatus = std::string("SEEN_ON_NETWORK")}));
  idle();
  EXPECT_EQ(replies->size(), 1u) << "one reply per request";
}

// Stops the split at each stage before the broadcast and checks what is undone. Before a
// reservation there is nothing to release; after it the coin is released; after an unacknowledged
// recording the transaction is also cancelled, and the cancel goes out before the release.
TEST_F(BenfordCoordinatorTest, FailuresBeforeTheBroadcastUndoWhatTheyDid) {
  struct Case {
    std::string name;
    std::int64_t sats;
    // Whether the probe swallows (or answers in the wallet's place) a command.
    std::function<bool(const WalletCommand&, const runtime::ActorRefPtr&)> hook;
    // Set only where the wallet stays silent, and one second longer than the wait concerned: 11
    // for the reservation's 10 s, 31 for the recording's 30 s.
    std::optional<std::int64_t> advanceSeconds;
    SplitTransactionStatus status;
    // The detail, <key> and <txid> replaced.
    std::string detail;
    std::vector<std::string> mail;  // after the reservation, if any
    bool cancels;
  };
  // Matches on the command type and gives no answer, so the splitter sees a wallet that does not
  // respond.
  auto swallow = [](const std::string& kind) {
    return [kind](const WalletCommand& c, const runtime::ActorRefPtr&) { return c.commandType() == kind; };
  };
  const std::vector<Case> cases = {
      {"too small for the fee and a satoshi a piece", 15, nullptr, std::nullopt, SplitTransactionStatus::notBuilt,
       "<key> is too small to split into 3 outputs: it holds 15 satoshis and 16 are needed (13 of fee at ARC's "
       "policy rate of 50 sat/1000 bytes, and one satoshi per output). Nothing was reserved and the source is "
       "untouched.",
       {}, false},
      {"reservation unanswered", 60000, swallow("ReserveUTXOCommand"), 11, SplitTransactionStatus::notBuilt,
       "the wallet would not reserve <key> for the split: it is already spoken for, or it did not answer. Nothing "
       "was built and the source is untouched.",
       {"ReserveUTXOCommand"}, false},
      {"an address refused", 60000,
       [](const WalletCommand& c, const runtime::ActorRefPtr& sender) {
         // Returning false hands other commands to the manager, so the stages before the failing
         // one run for real.
         if (c.commandType() != "GenerateAddressCommand") return false;
         // Refuses each address request. The expected mail still lists three of them, because all
         // three are sent before the refusal ends the split and the release follows.
         sender->tell(std::make_shared<AddressGeneratedResponse>(AddressGeneratedReplyFields{
             .walletId = c.walletId(), .success = false, .error = std::string("key store locked")}));
         return true;
       },
       std::nullopt, SplitTransactionStatus::notBuilt,
       "the split of <key> failed before anything was recorded or broadcast (Exception: key store locked); its "
       "reservation is released",
       {"ReserveUTXOCommand", "GenerateAddressCommand", "GenerateAddressCommand", "GenerateAddressCommand",
        "ReleaseUTXOsCommand"},
       false},
      {"signing refused", 60000,
       [](const WalletCommand& c, const runtime::ActorRefPtr& sender) {
         if (c.commandType() != "SignTransactionCommand") return false;
         // Names the request that failed, so the splitter receives a refusal at once and need not
         // wait out its signing limit.
         sender->tell(std::make_shared<WalletCommandFailed>(WalletCommandFailedReplyFields{
             .walletId = c.walletId(), .request = "SignTransactionCommand", .error = "no key"}));
         return true;
       },
       std::nullopt, SplitTransactionStatus::notBuilt,
       "the split of <key> could not be built or signed; nothing was recorded or broadcast and its reservation is "
       "released (the log names the failure)",
       {"ReserveUTXOCommand", "GenerateAddressCommand", "GenerateAddressCommand", "GenerateAddressCommand",
        "SignTransactionCommand", "ReleaseUTXOsCommand"},
       false},
      {"recording refused", 60000,
       [](const WalletCommand& c, const runtime::ActorRefPtr& sender) {
         if (c.commandType() != "RecordOutgoingTransactionCommand") return false;
         // A refusal is a definite answer: nothing was journaled. Unlike the silent case, the coin
         // is only released and no cancel is sent.
         sender->tell(std::make_shared<WalletCommandFailed>(WalletCommandFailedReplyFields{
             .walletId = c.walletId(), .request = "RecordOutgoingTransactionCommand", .error = "journal full"}));
         return true;
       },
       std::nullopt, SplitTransactionStatus::notRecorded,
       "Benford split <txid> of <key> was not recorded (journal full); not broadcast",
       {"ReserveUTXOCommand", "GenerateAddressCommand", "GenerateAddressCommand", "GenerateAddressCommand",
        "SignTransactionCommand", "RecordOutgoingTransactionCommand", "ReleaseUTXOsCommand"},
       false},
      {"recording unanswered", 60000, swallow("RecordOutgoingTransactionCommand"), 31,
       SplitTransactionStatus::notRecorded,
       "Benford split <txid> of <key> was not recorded (no answer from the wallet within 0:00:30.000000); not "
       "broadcast; a recording the wallet journals late is cancelled",
       {"ReserveUTXOCommand", "GenerateAddressCommand", "GenerateAddressCommand", "GenerateAddressCommand",
        "SignTransactionCommand", "RecordOutgoingTransactionCommand", "CancelDeferredSpendCommand",
        "ReleaseUTXOsCommand"},
       true},
  };
  acceptEveryBroadcast();
  *feeQuote = std::make_shared<FeeRateQuote>(kHalfSatPerByte);
  int n = 0;
  for (const auto& c : cases) {
    const std::string walletId = "w" + std::to_string(++n);
    // The first case funds 15 satoshis, one short of the 13 of fee plus 3 pieces of one satoshi =
    // 16, and ends before any command is sent.
    const std::vector<std::string> keys = fund(walletId, newWallet(walletId), {c.sats});
    *intercept = c.hook;
    const std::size_t from = mail->size();
    const std::size_t before = replies->size();
    splitterRef->tell(std::make_shared<SplitUTXOsToBenfordCommand>(walletId, SplitUTXOsToBenfordFields{.targetUtxoCount = 3}),
                      asker);
    idle();
    // The hook stays in place while the clock moves, so the command remains unanswered until the
    // wait is over.
    if (c.advanceSeconds) advance(Duration::seconds(*c.advanceSeconds));
    *intercept = nullptr;
    idle();
    ASSERT_EQ(replies->size(), before + 1) << c.name;
    const auto reply = replies->back();
    ASSERT_EQ(reply->splits.size(), 1u) << c.name;
    const SplitTransactionOutcome& outcome = reply->splits[0];
    std::string detail = c.detail;
    if (auto at = detail.find("<key>"); at != std::string::npos) detail.replace(at, 5, keys[0]);
    // The txid differs from run to run, so it is taken from the outcome. If none was given, "?"
    // makes the comparison of the detail fail.
    if (auto at = detail.find("<txid>"); at != std::string::npos) detail.replace(at, 6, outcome.txid.value_or("?"));
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.detail, detail) << c.name;
    // Only a transaction that was built and signed has a txid, so among these cases just the two
    // recording failures report one.
    EXPECT_EQ(outcome.txid.has_value(), c.status == SplitTransactionStatus::notRecorded) << c.name;
    EXPECT_FALSE(reply->success) << c.name;
    EXPECT_EQ(reply->error, detail) << c.name;
    EXPECT_EQ(reply->splitCount, 0) << c.name;
    EXPECT_EQ(reply->txids, std::vector<std::string>{}) << c.name;
    // An exact match of the whole list, so a stray broadcast, a second release or a missing cancel
    // would fail here.
    EXPECT_EQ(mailKinds(from), c.mail) << c.name << ": nothing broadcast";

    // Whatever was reserved is released under the id it was reserved with,
    // and a late recording is cancelled by its txid.
    const auto reserved = mailOf<ReserveUTXOCommand>(from);
    const auto released = mailOf<ReleaseUTXOsCommand>(from);
    // Skipped for the coin that was too small and for the unanswered reservation, which send no
    // release.
    if (!released.empty()) {
      ASSERT_EQ(reserved.size(), 1u) << c.name;
      EXPECT_EQ(reserved[0]->utxoKey, keys[0]) << c.name;
      EXPECT_EQ(reserved[0]->reason, "benford-split") << c.name;
      // Only the beginning is compared, since the id ends in a time in milliseconds.
      EXPECT_EQ(reserved[0]->reservedByTxId.rfind("benford-split-" + keys[0] + "-", 0), 0u) << c.name;
      // The release must carry the id of the reservation, as that is what ties it to the hold
      // being lifted.
      EXPECT_EQ(released[0]->reservedByTxId, reserved[0]->reservedByTxId) << c.name;
      // The first 64 characters of the key are the txid in hex; the colon and the index follow.
      const auto row = run(readModel->getUTXO(walletId, keys[0].substr(0, 64), 0));
      ASSERT_TRUE(row) << c.name;
      EXPECT_EQ(row->status, UTXOStatus::available) << c.name << ": the coin is free again";
    }
    const auto cancels = mailOf<CancelDeferredSpendCommand>(from);
    ASSERT_EQ(cancels.size(), c.cancels ? 1u : 0u) << c.name;
    if (c.cancels) {
      EXPECT_EQ(cancels[0]->txid, outcome.txid) << c.name;
      EXPECT_EQ(cancels[0]->reason,
                "Benford split never broadcast: the wallet did not acknowledge its recording in time")
          << c.name;
    }
  }
}

// Repeats the split with three seeds to show that the fee does not depend on the amounts drawn:
// the pieces always add up to the coin less the fee.
TEST_F(BenfordCoordinatorTest, TheRecordedFeeIsTheCoinLessItsPiecesForEveryDraw) {
  const std::string address = newWallet("w1");
  std::vector<std::int64_t> amounts;
  // Twelve different amounts, from 5,000 for i = 0 to 5,000 + 7,919 * 121 = 963,199 for i = 11.
  // Three rounds of 4 coins use up all twelve, so a further seed would need more coins.
  for (int i = 0; i < 12; ++i) amounts.push_back(5000 + 7919 * i * i);
  fund("w1", address, amounts);
  acceptEveryBroadcast();
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    // A new splitter for each seed, because the random source is handed over at construction.
    startSplitter(std::make_shared<crypto::SeededRandom>(seed));
    const std::size_t from = mail->size();
    const auto reply = split("w1", {.targetUtxoCount = 7, .maxUtxosToSplit = 4, .minPartSats = BigInt(100)});
    ASSERT_TRUE(reply) << seed;
    EXPECT_TRUE(reply->success) << seed << ": " << reply->error.value_or("");
    const auto records = mailOf<RecordOutgoingTransactionCommand>(from);
    ASSERT_EQ(records.size(), 4u) << seed;
    for (const auto& record : records) {
      const bsv::Transaction tx = bsv::Transaction::fromHex(record->rawHex);
      const BigInt coin(record->totalInputSats);
      const BigInt fee = splitFee(kHalfSatPerByte, coinAt(address, record->totalInputSats), 7);
      // The fee is worked out again from the rate, the amount and the 7 pieces, and compared with
      // what the wallet was told.
      EXPECT_EQ(BigInt(record->fee), fee) << seed << " " << record->txid;
      EXPECT_EQ(BigInt(static_cast<std::int64_t>(tx.totalOutputSatoshis())), coin - fee) << seed;
      EXPECT_EQ(record->paymentAmount, coin - fee) << seed;
      // The floor set by minPartSats holds for each piece. Even the smallest coin has room for it:
      // 7 * 100 = 700 out of 5,000.
      for (const auto& out : tx.outputs) EXPECT_GE(out.satoshis, 100u) << seed;
    }
    // The coins were split; the next round takes the next largest ones.
  }
}

// A wallet with one key has a single address, so the pieces all pay to it and no address is
// requested from the wallet.
TEST_F(BenfordCoordinatorTest, ASingleKeyWalletSplitsToItsOwnAddressAndTellsTheCoordinator) {
  const std::string address = newWallet("solo", true);
  ASSERT_FALSE(address.empty());
  const std::vector<std::string> keys = fund("solo", address, {40000});
  acceptEveryBroadcast();
  Inbox notices;
  auto coordinatorRef = run(system->spawn("wallet-coordinator", notices.factory()));
  // Sent before the request, because the notice goes out when the split starts; a coordinator set
  // later would miss it.
  splitterRef->tell(std::make_shared<SetCoordinatorForSplitsMessage>(coordinatorRef));
  const std::size_t from = mail->size();
  const auto reply = split("solo", {.targetUtxoCount = 4});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success) << reply->error.value_or("");
  EXPECT_TRUE(mailOf<GenerateAddressCommand>(from).empty());
  const auto records = mailOf<RecordOutgoingTransactionCommand>(from);
  ASSERT_EQ(records.size(), 1u);
  // The address appears once per piece, four times here, so the list still lines up with the
  // outputs.
  EXPECT_EQ(records[0]->recipientAddresses, std::vector<std::string>(4, address));
  const bsv::Transaction tx = bsv::Transaction::fromHex(records[0]->rawHex);
  // Checks the scripts in the signed transaction as well, since the recorded addresses alone do
  // not prove where the outputs pay.
  for (const auto& out : tx.outputs) EXPECT_EQ(out.lockingScript, bsv::Address::fromString(address).lockingScript());

  const auto started = notices.of<SplitUTXOsStartedMessage>();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]->walletId, "solo");
  // Counts the coins chosen for the split, one here, while targetUtxoCount repeats the number of
  // pieces asked for each coin.
  EXPECT_EQ(started[0]->utxoCount, 1);
  EXPECT_EQ(started[0]->targetUtxoCount, 4);
}

}  // namespace benford_coordinator_actor_test_detail
}  // namespace qm::wallet::testing
