/*
 * Runs the transaction builder with fixed keys and made-up coins: transactions are built and
 * signed, then the signatures are checked against a SighashCache made from the result. The fixture
 * supplies a P2PKH coin, a P2PK coin and a change script that pays back to the first key. The
 * other tests pin the arithmetic: where change lands, when it falls to the fee, how fees round and
 * how large unlocking scripts may get.
 */
#include "platform/bitcoin/builder.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"

namespace qm::bsv {
namespace {

// The leading 0x11 keeps the scalar nonzero and below the curve order whatever b is, so the result
// is a valid private key.
PrivateKey keyOf(std::uint8_t b) {
  Bytes k(32, 0);
  k[31] = b;
  k[0] = 0x11;
  return PrivateKey::fromBytes(k);
}

OutPoint outpoint(std::uint8_t fill, std::uint32_t index) {
  OutPoint o;
  o.txid.fill(fill);
  o.index = index;
  return o;
}

class BuilderTest : public ::testing::Test {
 protected:
  PrivateKey alice = keyOf(1);
  PrivateKey bob = keyOf(2);
  // The coins hold 70,000 satoshis together, so a payment of 60,000 needs both.
  TxOutput aliceCoin{50'000, p2pkhLockingScript(hash160(alice.publicKey().compressed()))};
  TxOutput bobCoin{20'000, p2pkLockingScript(bob.publicKey().compressed())};
  Address carol = Address::fromPublicKey(keyOf(3).publicKey(), Network::mainnet);
  Script change = p2pkhLockingScript(hash160(alice.publicKey().compressed()));
};

TEST_F(BuilderTest, SignsP2pkhAndP2pkInputsThatVerify) {
  TransactionBuilder b;
  b.spendP2pkh(outpoint(1, 0), aliceCoin, alice).spendP2pk(outpoint(2, 3), bobCoin, bob);
  b.payTo(carol, 60'000).setChange(change);
  const Transaction tx = b.buildAndSign();
  ASSERT_EQ(tx.inputs.size(), 2u);
  SighashCache cache(tx);

  const auto p2pkh = tx.inputs[0].unlockingScript.chunks();
  ASSERT_EQ(p2pkh.size(), 2u);
  const auto alicePub = alice.publicKey().compressed();
  EXPECT_EQ(p2pkh[1].data, Bytes(alicePub.begin(), alicePub.end()));
  // 0x41 is SIGHASH_ALL (0x01) with FORKID (0x40), appended after the DER bytes.
  EXPECT_EQ(p2pkh[0].data.back(), 0x41);
  EXPECT_TRUE(verifyInputSignature(cache, 0, aliceCoin, alice.publicKey(), p2pkh[0].data));
  EXPECT_FALSE(verifyInputSignature(cache, 0, aliceCoin, bob.publicKey(), p2pkh[0].data));
  // The same signature does not fit the other input.
  EXPECT_FALSE(verifyInputSignature(cache, 1, aliceCoin, alice.publicKey(), p2pkh[0].data));

  const auto p2pk = tx.inputs[1].unlockingScript.chunks();
  ASSERT_EQ(p2pk.size(), 1u);
  EXPECT_TRUE(verifyInputSignature(cache, 1, bobCoin, bob.publicKey(), p2pk[0].data));

  // A changed transaction invalidates the signatures.
  Transaction altered = tx;
  altered.outputs[0].satoshis -= 1;
  SighashCache alteredCache(altered);
  EXPECT_FALSE(verifyInputSignature(alteredCache, 0, aliceCoin, alice.publicKey(), p2pkh[0].data));

  // Signing twice gives the same transaction (deterministic nonces, unlockers
  // refilled rather than appended to).
  EXPECT_EQ(b.buildAndSign(), tx);
}

TEST_F(BuilderTest, ChangeTakesWhatIsLeftAtTheAskedPosition) {
  // Two outputs are fixed, so position 2 is the last one allowed and puts the change at the end.
  for (std::size_t position : {0u, 1u, 2u}) {
    TransactionBuilder b;
    b.spendP2pkh(outpoint(1, 0), aliceCoin, alice);
    b.payTo(carol, 10'000).addOutput(TxOutput{0, opReturnScript({Bytes{1, 2, 3}})});
    b.setChange(change, position).setFeeRate(500, 1000);
    const Transaction tx = b.buildAndSign();
    ASSERT_EQ(tx.outputs.size(), 3u);
    EXPECT_EQ(tx.outputs[position].lockingScript, change) << position;
    const std::uint64_t fee = b.inputTotal() - tx.totalOutputSatoshis();
    // The fee pays for the estimate, which is never below the real size.
    EXPECT_EQ(fee, b.feeFor(b.estimatedSize(true)));
    EXPECT_GE(b.estimatedSize(true), tx.serializedSize());
    // The estimate counts 73 bytes for the signature push, but DER signatures vary in length,
    // hence the two bytes of slack.
    EXPECT_LE(b.estimatedSize(true), tx.serializedSize() + 2);
  }
  TransactionBuilder bad;
  // With one fixed output, positions 0 and 1 would fit; 2 is past the end.
  bad.spendP2pkh(outpoint(1, 0), aliceCoin, alice).payTo(carol, 1000).setChange(change, 2);
  EXPECT_THROW(bad.build(), RangeError);
}

TEST_F(BuilderTest, DustChangeGoesToTheFeeAndShortFundsAreRefused) {
  TransactionBuilder b;
  // A zero fee rate makes the remainder exact: 50,000 less 49,950 leaves 50.
  b.spendP2pkh(outpoint(1, 0), aliceCoin, alice).setChange(change).setFeeRate(0, 1000).setDustLimit(100);
  b.payTo(carol, 49'950);
  EXPECT_EQ(b.build().outputs.size(), 1u);  // 50 left: below the dust limit
  // A remainder equal to the limit is not dust, so the 50 left now becomes an output.
  b.setDustLimit(50);
  EXPECT_EQ(b.build().outputs.size(), 2u);

  TransactionBuilder poor;
  // The payment takes the whole coin, so nothing is left for a fee of one satoshi per byte.
  poor.spendP2pkh(outpoint(1, 0), aliceCoin, alice).payTo(carol, 50'000).setFeeRate(1, 1);
  EXPECT_THROW(poor.build(), StateError);
}

TEST(FeeRate, RoundsUp) {
  TransactionBuilder b;
  b.setFeeRate(1, 1000);
  EXPECT_EQ(b.feeFor(1), 1u);
  EXPECT_EQ(b.feeFor(1000), 1u);
  EXPECT_EQ(b.feeFor(1001), 2u);
  EXPECT_EQ(b.feeFor(0), 0u);
  b.setFeeRate(100, 1000);
  // 226 * 100 / 1000 is 22.6, rounded up to 23.
  EXPECT_EQ(b.feeFor(226), 23u);
  // A rate over zero bytes gives no fee instead of a division by zero.
  b.setFeeRate(5, 0);
  EXPECT_EQ(b.feeFor(500), 0u);
}

TEST(SignInput, RefusesHashTypesWithoutForkId) {
  Transaction tx;
  tx.inputs.push_back(TxInput{});
  SighashCache cache(tx);
  EXPECT_THROW(signInput(cache, 0, TxOutput{}, keyOf(1), sighash::kAll), ArgumentError);
}

TEST(UnlockBuilders, ScriptsBeforeAndAfterSigning) {
  P2pkUnlockBuilder p2pk;
  EXPECT_TRUE(p2pk.script().empty());
  p2pk.addSignature(Bytes(71, 0x30));
  p2pk.addSignature(Bytes(70, 0x31));
  EXPECT_EQ(p2pk.script(), p2pkUnlockingScript(Bytes(71, 0x30)));  // the first signature only

  MultisigUnlockBuilder multi(2);
  // Unlike the P2PK builder, this one writes its leading OP_0 even without signatures.
  EXPECT_EQ(multi.script().toHex(), "00");
  multi.addSignature(Bytes{0xAA});
  multi.addSignature(Bytes{0xBB});
  EXPECT_EQ(multi.script().toHex(), "0001aa01bb");
  // 1 + 73 * 2 = 147; for P2PKH with a 33-byte key, 73 + 1 + 33 = 107.
  EXPECT_EQ(multi.maxScriptSize(), 147u);
  EXPECT_EQ(P2pkhUnlockBuilder(Bytes(33, 2)).maxScriptSize(), 107u);
}

}  // namespace
}  // namespace qm::bsv
