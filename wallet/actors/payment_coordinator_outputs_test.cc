/*
 * Tests the path from a pay request to an unsigned payment: requests become locking scripts with
 * amounts and labels, coins and outputs become a transaction with its wallet record, and leftover
 * change is split into parts. Addresses, keys and coins come from small helpers with fixed inputs,
 * so each expected script and amount can be computed in the test itself. Most tests run a table of
 * named cases and print the case name on a mismatch. The shared fixture registers a plugin for the
 * duration of each test, which the plugin output case relies on.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"
#include "wallet/actors/payment_coordinator_messages.h"
#include "wallet/actors/payment_outputs.h"
#include "wallet/actors/payment_selection.h"
#include "wallet/core/olvane_error.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/plugin_registry.h"
#include "wallet/model/script_plugin.h"

namespace qm::wallet {
namespace payment_outputs_test_detail {

// Repeats one byte over the whole hash, so different fill values give different addresses and a
// test can rebuild the hash behind an address from its number alone.
bsv::Hash160 hashOf(std::uint8_t fill) {
  bsv::Hash160 h{};
  h.fill(fill);
  return h;
}
std::string mainAddress(std::uint8_t fill) { return bsv::Address::p2pkh(hashOf(fill), bsv::Network::mainnet).toString(); }
std::string testAddress(std::uint8_t fill) { return bsv::Address::p2pkh(hashOf(fill), bsv::Network::testnet).toString(); }

// Derives a repeatable public key from a scalar that is zero except for its last byte. n must not
// be 0, since an all-zero scalar is not a valid private key.
std::string publicKeyHex(std::uint8_t n) {
  crypto::Bytes32 scalar{};
  scalar[31] = n;
  return bsv::toHex(crypto::PrivateKey::fromBytes(scalar).publicKey().serialize(true));
}

// Returns the same short script every time, so a test can recognise an output whose lock came from
// the plugin.
class FixedLock : public LockingScriptBuilder {
 public:
  bsv::Script lockingScript() const override { return bsv::Script::fromHex("51ac"); }
};
// Recognises no script and extracts no metadata; its one real service is handing out the fixed
// lock, whatever the output specification says.
class LockingPlugin : public ScriptPlugin {
 public:
  std::string pluginId() const override { return "locker"; }
  std::optional<std::string> identifyScript(const bsv::Script&) const override { return std::nullopt; }
  std::optional<Value> extractMetadata(const bsv::Script&) const override { return std::nullopt; }
  std::shared_ptr<const LockingScriptBuilder> createLockBuilder(const PluginOutputSpec&) const override {
    return std::make_shared<FixedLock>();
  }
};

// The script is derived from the same address that is stored beside it, so the two fields agree.
// The address must parse, and the coin starts out available.
BitcoinUtxo coin(const std::string& txid, std::int64_t vout, std::int64_t sats, const std::string& address) {
  return BitcoinUtxo::create({.txid = txid,
                              .vout = vout,
                              .satoshis = sats,
                              .scriptPubKey = bsv::Address::fromString(address).lockingScript().toHex(),
                              .address = address,
                              .status = UTXOStatus::available});
}

// The registry is shared through instance(), so the plugin added in the constructor is removed
// again in the destructor and does not leak into other tests. The id passed to unregister must
// stay equal to what LockingPlugin::pluginId returns.
class PaymentOutputsTest : public ::testing::Test {
 protected:
  PaymentOutputsTest() { PluginRegistry::instance().registerPlugin(std::make_shared<LockingPlugin>()); }
  ~PaymentOutputsTest() override { PluginRegistry::instance().unregister("locker"); }
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
};

TEST_F(PaymentOutputsTest, OutputsOfEveryKindTheirAmountsLabelsAndRecipientsOfRecord) {
  const std::string a = mainAddress(1), b = mainAddress(2), c = mainAddress(3);
  // The keys are handed over in the order 3, 1, 2 while the expected script is built from the list
  // sorted as text below, so the multisig case fails if the keys are used in the order given.
  const std::vector<std::string> keysAnyOrder = {publicKeyHex(3), publicKeyHex(1), publicKeyHex(2)};
  std::vector<std::string> keysSorted = keysAnyOrder;
  std::sort(keysSorted.begin(), keysSorted.end());
  std::vector<Bytes> sortedBytes;
  for (const auto& k : keysSorted) sortedBytes.push_back(bsv::fromHex(k));
  struct Expected {
    std::string scriptHex;
    std::int64_t amount;
    std::string label;
  };
  struct Case {
    std::string name;
    PayInvoiceMessageFields request;
    std::vector<Expected> outputs;
    std::vector<std::string> recipients;
  };
  const auto lockOf = [](const std::string& address) { return bsv::Address::fromString(address).lockingScript().toHex(); };
  // The first case divides 100 by 3: each address gets 33 and the last also takes the remaining 1,
  // giving 34. The second case sets addresses and an amount of 5 as well, and expects neither to
  // appear in the outputs because a specification is present. Data outputs carry an amount of 0.
  const std::vector<Case> cases = {
      {"three addresses share 100 evenly, the last takes the remainder",
       {.addresses = {a, b, c}, .amount = 100},
       {{lockOf(a), 33, a}, {lockOf(b), 33, b}, {lockOf(c), 34, c}},
       {a, b, c}},
      {"separate data outputs: one per chunk, each labelled, the record names it once",
       {.addresses = {a},
        .amount = 5,
        .outputSpecs = std::vector<OutputSpecPtr>{std::make_shared<OPReturnOutputSpec>(
            std::vector<Bytes>{{1}, {2, 2}, {3, 3, 3}}, true)}},
       {{bsv::opReturnScript({{1}}).toHex(), 0, "op_return"},
        {bsv::opReturnScript({{2, 2}}).toHex(), 0, "op_return"},
        {bsv::opReturnScript({{3, 3, 3}}).toHex(), 0, "op_return"}},
       {"op_return"}},
      {"one data output carries every chunk",
       {.outputSpecs = std::vector<OutputSpecPtr>{std::make_shared<OPReturnOutputSpec>(std::vector<Bytes>{{1}, {2}})}},
       {{bsv::opReturnScript({{1}, {2}}).toHex(), 0, "op_return"}},
       {"op_return"}},
      {"bare multisig keys sorted by their hex text",
       {.outputSpecs = std::vector<OutputSpecPtr>{std::make_shared<P2MSOutputSpec>(keysAnyOrder, 2, BigInt(700))}},
       {{bsv::multisigLockingScript(2, sortedBytes).toHex(), 700, "multisig:2-of-3"}},
       {"multisig:2-of-3"}},
      {"a plugin's own lock; a kind without a label of record is unknown",
       {.outputSpecs = std::vector<OutputSpecPtr>{
            std::make_shared<PluginOutputSpec>("locker", "fixed", Value::emptyMap(), BigInt(1)),
            std::make_shared<P2PKHOutputSpec>(c, BigInt(2))}},
       {{"51ac", 1, "locker:fixed"}, {lockOf(c), 2, c}},
       {"unknown", c}},
  };
  // Inside this loop c is the test case and hides the address string of the same name above.
  for (const auto& c : cases) {
    const PayInvoiceMessage request(c.request);
    const std::vector<PaymentOutput> outputs = paymentOutputs(request, bsv::Network::mainnet);
    // A fatal check, because the loop below indexes both lists by the same position.
    ASSERT_EQ(outputs.size(), c.outputs.size()) << c.name;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      EXPECT_EQ(outputs[i].lock.toHex(), c.outputs[i].scriptHex) << c.name << " output " << i;
      EXPECT_EQ(outputs[i].amount, BigInt(c.outputs[i].amount)) << c.name << " output " << i;
      EXPECT_EQ(outputs[i].label, c.outputs[i].label) << c.name << " output " << i;
    }
    // Recipients come from the request, not from the built outputs, so the two lists can differ:
    // three separate data outputs leave a single "op_return", and the plugin output labelled
    // "locker:fixed" is recorded as "unknown".
    EXPECT_EQ(recipientAddresses(request.outputSpecs, request.addresses), c.recipients) << c.name;
  }
}

// Checks the lock from both sides: it must equal one built directly from the owner's key hash and
// height, and parsing it back must yield the same height.
TEST_F(PaymentOutputsTest, HodlockerOutputLocksToTheOwnersKeyHashUntilTheHeight) {
  const std::string owner = mainAddress(2);
  const PayInvoiceMessage request({.outputSpecs = std::vector<OutputSpecPtr>{
                                       std::make_shared<HodlockerOutputSpec>(owner, 900000, BigInt(1000))}});
  EXPECT_EQ(recipientAddresses(request.outputSpecs, request.addresses), std::vector<std::string>{"hodlocker:" + owner});
  const std::vector<PaymentOutput> outputs = paymentOutputs(request, bsv::Network::mainnet);
  ASSERT_EQ(outputs.size(), 1u);
  // The address was made from fill 2, so the hash inside the lock must be that same repeated byte.
  EXPECT_EQ(outputs[0].lock, HodlockerLock(bsv::toHex(hashOf(2)), 900000).lockingScript());
  EXPECT_EQ(outputs[0].amount, BigInt(1000));
  EXPECT_EQ(outputs[0].label, "hodlocker:" + owner);
  const std::optional<HodlockerLock> parsed = HodlockerLock::parse(outputs[0].lock);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->lockHeight(), 900000);
}

TEST_F(PaymentOutputsTest, UnusableOutputsAreRefusedWithTheirCodes) {
  struct Case {
    std::string name;
    bsv::Network network;
    PayInvoiceMessageFields request;
    std::string text;
    std::optional<OlvaneErrorCode> code;
  };
  // The first two cases cross the networks in both directions, one through plain addresses and one
  // through an output specification, so both routes are covered. The last two expect an error that
  // carries no code.
  const std::vector<Case> cases = {
      {"a main-network wallet paying a test-network address", bsv::Network::mainnet,
       {.addresses = {testAddress(1)}, .amount = 10}, "is a testnet address; this wallet is on mainnet",
       OlvaneErrorCode::addressTestnet},
      {"a test-network wallet paying a main-network address", bsv::Network::testnet,
       {.outputSpecs = std::vector<OutputSpecPtr>{std::make_shared<P2PKHOutputSpec>(mainAddress(1), BigInt(10))}},
       "is a mainnet address; this wallet is on testnet", OlvaneErrorCode::addressMainnet},
      {"not base58", bsv::Network::mainnet, {.addresses = {"not-an-address"}, .amount = 10},
       "not a valid address to pay", OlvaneErrorCode::addressInvalid},
      {"no addresses and no outputs", bsv::Network::mainnet, {.amount = 10},
       "A payment needs at least one output: the invoice has no addresses and no outputs", std::nullopt},
      {"a plugin nobody registered", bsv::Network::mainnet,
       {.outputSpecs = std::vector<OutputSpecPtr>{
            std::make_shared<PluginOutputSpec>("missing", "x", Value::emptyMap(), BigInt(1))}},
       "No plugin registered for \"missing\"", std::nullopt},
  };
  for (const auto& c : cases) {
    try {
      paymentOutputs(PayInvoiceMessage(c.request), c.network);
      // Reached when nothing was thrown. It records a failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ArgumentError& e) {
      // The expected text is matched as a fragment, so the message may hold more around it.
      EXPECT_NE(errorText(e).find(c.text), std::string::npos) << c.name << ": " << errorText(e);
      EXPECT_EQ(olvaneErrorCodeOf(e), c.code) << c.name;
    }
  }
}

// The two coins hold 6000 + 4000 = 10000 and the payment takes 9000, so 1000 is left for fee and
// change together. Each case varies the fee and where the change goes, then checks outputs, inputs
// and the record.
TEST_F(PaymentOutputsTest, BuildPlacesChangeAndKeepsTheFeeExact) {
  const std::string payee = mainAddress(7), own = mainAddress(8), changeTo = mainAddress(9);
  const std::string txid(64, 'a');
  const std::vector<BitcoinUtxo> coins = {coin(txid, 0, 6000, own), coin(txid, 1, 4000, own)};
  const std::vector<PaymentOutput> outputs = {{bsv::Address::fromString(payee).lockingScript(), 9000, payee}};
  const bsv::Script payeeLock = outputs[0].lock;
  const auto lock = [](const std::string& a) { return bsv::Address::fromString(a).lockingScript(); };
  struct Case {
    std::string name;
    std::optional<std::string> changeAddress;
    std::optional<std::vector<PaymentOutput>> parts;
    std::int64_t fee;
    std::vector<std::pair<std::int64_t, bsv::Script>> expected;  // amount, script, in output order
  };
  // Change is 1000 minus the fee: a fee of 1000 leaves 0, 999 leaves 1 and 500 leaves 500. A
  // single change output is expected ahead of the payment, while explicit parts, here 300 + 200 =
  // 500, follow it in the order given.
  const std::vector<Case> cases = {
      {"change of 0 adds no output", changeTo, std::nullopt, 1000, {{9000, payeeLock}}},
      {"change of 1 satoshi is paid, first", changeTo, std::nullopt, 999, {{1, lock(changeTo)}, {9000, payeeLock}}},
      {"without a change address the first coin's address takes it", std::nullopt, std::nullopt, 500,
       {{500, lock(own)}, {9000, payeeLock}}},
      {"change parts come after the payments", changeTo,
       std::vector<PaymentOutput>{{lock(changeTo), 300, changeTo}, {lock(own), 200, own}}, 500,
       {{9000, payeeLock}, {300, lock(changeTo)}, {200, lock(own)}}},
  };
  for (const auto& c : cases) {
    const BuiltPayment built =
        buildPaymentTransaction(c.changeAddress, c.parts, c.fee, outputs, coins, DateTime::utc(2024, 1, 1));
    ASSERT_EQ(built.transaction.outputs.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(built.transaction.outputs[i].satoshis, static_cast<std::uint64_t>(c.expected[i].first)) << c.name;
      EXPECT_EQ(built.transaction.outputs[i].lockingScript, c.expected[i].second) << c.name << " output " << i;
    }
    EXPECT_EQ(built.transaction.version, 2u) << c.name;
    EXPECT_EQ(built.transaction.lockTime, 0u) << c.name;
    ASSERT_EQ(built.transaction.inputs.size(), 2u) << c.name;
    // Looks at the second input because both coins share a txid and differ just in their index;
    // index 1 here shows the coins were kept in the order passed.
    EXPECT_EQ(built.transaction.inputs[1].prevout.txidHex(), txid) << c.name;
    EXPECT_EQ(built.transaction.inputs[1].prevout.index, 1u) << c.name;
    EXPECT_EQ(built.record.fee, BigInt(c.fee)) << c.name;
    EXPECT_EQ(built.record.totalInput, BigInt(10000)) << c.name;
    // The net amount is negative and counts payment plus fee but not the change: with a fee of 500
    // it is -9500.
    EXPECT_EQ(built.record.netAmount, BigInt(-(9000 + c.fee))) << c.name;
    EXPECT_EQ(built.record.txid, built.transaction.txid()) << c.name;
    // The change address is not listed as a recipient, even when the transaction pays change to
    // it.
    EXPECT_EQ(built.record.receivingAddresses, std::vector<std::string>{payee}) << c.name;
    // One entry per spent coin, so an address that owned both coins appears twice.
    EXPECT_EQ(built.record.sendingAddresses, (std::vector<std::string>{own, own})) << c.name;
    EXPECT_EQ(built.record.status, TransactionStatus::created) << c.name;
  }

  struct Refusal {
    std::string name;
    std::optional<std::vector<PaymentOutput>> parts;
    std::int64_t fee;
    std::string text;
  };
  // In the first case 9000 + 1001 = 10001 exceeds the inputs by one satoshi. In the second, 10000
  // - 9000 - 500 leaves 500 of change, which parts of 400 do not add up to.
  const std::vector<Refusal> refusals = {
      {"inputs short of outputs and fee", std::nullopt, 1001,
       "10000 satoshis of inputs do not cover 9000 of outputs and a 1001 fee"},
      {"parts that miss the change", std::vector<PaymentOutput>{{lock(own), 400, own}}, 500,
       "Change parts of 400 satoshis for 500 of change"},
  };
  for (const auto& r : refusals) {
    try {
      buildPaymentTransaction(changeTo, r.parts, r.fee, outputs, coins, DateTime::utc(2024, 1, 1));
      ADD_FAILURE() << r.name << ": built";
    } catch (const StateError& e) {
      // The whole message is compared, so the figures in it must be the exact ones from the case.
      EXPECT_EQ(e.message(), r.text) << r.name;
    }
  }
}

TEST_F(PaymentOutputsTest, ChangePartsLowerTheCountUntilEachPartReachesTheMinimum) {
  const std::string own = mainAddress(8), payee = mainAddress(7);
  const FeeRate rate{1, 1};
  const std::vector<PaymentOutput> outputs = {{bsv::Address::fromString(payee).lockingScript(), 10000, payee}};
  const std::vector<std::int64_t> lengths = outputScriptLengths(outputs);
  // A stand-alone coin of 1 satoshi used to price the transaction before the real coin's value is
  // known, since that value is itself computed from the fee. This works as long as the fee does
  // not depend on how much the coin holds.
  const std::vector<BitcoinUtxo> probe = {coin(std::string(64, 'b'), 0, 1, own)};
  const BigInt fee4 = feeFor(rate, probe, lengths, 4);
  const BigInt fee3 = feeFor(rate, probe, lengths, 3);
  // Sets the coin so that exactly 3500 of change remains after the fee for four parts. Four parts
  // would average 875, below the minimum of 1000, so the count has to drop. Three parts have at
  // least 3500 to share, about 1166 each, which is enough.
  const BigInt value = BigInt(10000) + fee4 + BigInt(3500);
  const std::vector<BitcoinUtxo> coins = {coin(std::string(64, 'b'), 0, value.toInt64(), own)};
  const PaymentPrivacy privacy{.maxChangeParts = 4, .randomChangeParts = false, .minChangePartSats = 1000};

  crypto::SeededRandom random = seededRandom("inv-parts");
  const std::optional<ChangeSplit> split = changeParts(privacy, coins, outputs, rate, random);
  // Fatal, because the lines below dereference the optional.
  ASSERT_TRUE(split);
  EXPECT_EQ(split->parts.size(), 3u);
  // The fee must be the one for the final count of three, not the one for the four parts tried
  // first.
  EXPECT_EQ(split->fee, fee3);
  BigInt sum;
  for (const BigInt& part : split->parts) {
    EXPECT_GE(part, BigInt(1000));
    sum += part;
  }
  // The parts must use up the change to the satoshi; whatever dropping the fourth part saves on
  // the fee goes into them.
  EXPECT_EQ(sum, value - BigInt(10000) - fee3);

  // A new generator with the same seed is needed, as the first one may have advanced during the
  // earlier call.
  crypto::SeededRandom again = seededRandom("inv-parts");
  EXPECT_EQ(changeParts(privacy, coins, outputs, rate, again), split) << "the same invoice splits the same way";

  struct NoSplit {
    std::string name;
    PaymentPrivacy privacy;
  };
  // With a minimum of 5000, even two parts would need 10000, far more than the roughly 3500 of
  // change available, so the result is no split at all.
  const std::vector<NoSplit> none = {
      {"one part asked for", {.maxChangeParts = 1}},
      {"no count reaches the minimum per part", {.maxChangeParts = 4, .minChangePartSats = 5000}},
  };
  for (const auto& n : none) {
    // Each case gets its own generator, so its outcome does not depend on the cases before it.
    crypto::SeededRandom r = seededRandom("inv-parts");
    EXPECT_FALSE(changeParts(n.privacy, coins, outputs, rate, r)) << n.name;
  }
  // The first label has no suffix and numbering starts at 1 on the second, so three parts end at
  // ":2".
  EXPECT_EQ(changeLabels("inv-9", 3), (std::vector<std::string>{"change:inv-9", "change:inv-9:1", "change:inv-9:2"}));
}

}  // namespace payment_outputs_test_detail
}  // namespace qm::wallet
