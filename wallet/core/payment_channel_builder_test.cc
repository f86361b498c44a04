/*
 * Builds payment and refund transactions for a two-party channel from fixture keys, then checks
 * their scripts, amounts, lock times and refusals. The fixture helpers fill in the request
 * structs, so a test states just the amounts, sequence or lock time it cares about. Transactions
 * come back as hex and are parsed before inspection; signing works on the parsed form, and
 * applyMultisigSignatures joins the two signatures into the input that verifyMultisigSpend then
 * checks. The last test covers a separate unlocking script, made of a signature, a public key and
 * a preimage.
 */
#include "wallet/core/payment_channel_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/opcodes.h"
#include "platform/bitcoin/sighash.h"
#include "platform/bitcoin/templates.h"
#include "wallet/core/channel_test_support.h"

namespace qm::wallet {
namespace {

using testing::ChannelFixture;
using testing::ChannelParty;

// A transaction id is 32 bytes, so 64 hex digits: 2 + 62. It reads differently with its bytes
// reversed, so mixing up display order and wire order would fail the txidHex comparison.
const std::string kFundingTxid = "ab" + std::string(62, '0');

class PaymentChannelBuilderTest : public ::testing::Test {
 protected:
  ChannelFixture f;
  // 1 sat/byte: a payment's 266 bytes cost 266 sats, a refund's 232 bytes 232.
  FeeRate rate{.satoshis = 1, .bytes = 1};

  // Spends output 1 of the funding transaction, while refund() spends output 0. The nonzero index
  // lets the shape test tell a copied index from a default one.
  PaymentChannelBuilder::PaymentTransaction payment(BigInt funding, BigInt toServer,
                                                    std::uint32_t sequence = 1) const {
    return {.clientAddress = f.client.address, .clientPublicKey = f.client.publicKey, .feeRate = rate,
            .fundingAmount = funding, .fundingOutputIndex = 1, .fundingTxId = kFundingTxid,
            .sequenceNumber = sequence, .serverAddress = f.server.address, .serverAmount = toServer,
            .serverPublicKey = f.server.publicKey};
  }
  // The lock time is 64 bits wide so that a test can pass 4294967296, one more than nLockTime can
  // hold, and see it refused rather than wrapped to 0.
  PaymentChannelBuilder::RefundTransaction refund(BigInt funding, std::int64_t lockTime) const {
    return {.clientAddress = f.client.address, .clientPublicKey = f.client.publicKey, .feeRate = rate,
            .fundingAmount = funding, .fundingOutputIndex = 0, .fundingTxId = kFundingTxid,
            .refundLockTimeUnix = lockTime, .serverPublicKey = f.server.publicKey};
  }
  // The FORKID signature of `party` on input 0 spending the funding output.
  static bsv::Bytes sign(const ChannelParty& party, const bsv::Transaction& tx, const BigInt& funding,
                         const bsv::Script& multisig) {
    // The FORKID digest commits to the amount and locking script of the output being spent.
    // Neither is part of the spending transaction, so both must be supplied, and a different
    // amount would give a signature that fails verification.
    bsv::SighashCache cache(tx);
    return bsv::signInput(cache, 0, bsv::TxOutput{funding.toUint64(), multisig}, party.key);
  }
};

// Both parties must arrive at the same script bytes whichever key they name first.
// OP_CHECKMULTISIG walks signatures and keys in the same order, so the signatures have to follow
// the sorted keys and not the argument order.
TEST_F(PaymentChannelBuilderTest, TheTwoOfTwoScriptSortsItsKeysAndTheSignaturesFollow) {
  const bsv::Script ab = PaymentChannelBuilder::buildMultisigRedeemScript(f.client.publicKey, f.server.publicKey);
  const bsv::Script ba = PaymentChannelBuilder::buildMultisigRedeemScript(f.server.publicKey, f.client.publicKey);
  EXPECT_EQ(ab, ba);
  // Two 33-byte keys with a 1-byte push each, plus one byte each for the threshold, the key count
  // and OP_CHECKMULTISIG: 2 * 34 + 3 = 71.
  EXPECT_EQ(ab.size(), 71u);
  const auto parsed = bsv::parseMultisig(ab);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->threshold, 2);
  EXPECT_LT(bsv::toHex(parsed->publicKeys[0]), bsv::toHex(parsed->publicKeys[1]));

  const BigInt funding = 10'000;
  const auto built = PaymentChannelBuilder::buildPaymentTransaction(payment(funding, 4'000));
  const bsv::Transaction tx = bsv::Transaction::fromHex(built.txHex);
  const bsv::Bytes clientSig = sign(f.client, tx, funding, ab);
  const bsv::Bytes serverSig = sign(f.server, tx, funding, ab);
  // Hex text of equal length and case sorts like the bytes it stands for, so this gives the
  // script's key order without asking the builder.
  const bool clientFirst = f.client.publicKeyHex < f.server.publicKeyHex;
  const bsv::Script expected =
      bsv::multisigUnlockingScript(clientFirst ? std::vector<bsv::Bytes>{clientSig, serverSig}
                                               : std::vector<bsv::Bytes>{serverSig, clientSig});
  // Each signature stays paired with its own key in both rounds; just the order of the pairs
  // changes.
  for (bool clientGivenFirst : {true, false}) {
    const bsv::Transaction joined =
        clientGivenFirst
            ? PaymentChannelBuilder::applyMultisigSignatures(f.client.publicKey, clientSig, f.server.publicKey,
                                                             serverSig, tx)
            : PaymentChannelBuilder::applyMultisigSignatures(f.server.publicKey, serverSig, f.client.publicKey,
                                                             clientSig, tx);
    EXPECT_EQ(joined.inputs[0].unlockingScript, expected) << clientGivenFirst;
    // Equal scripts prove the order alone. This call also proves that the signatures hold for the
    // funding amount and the script.
    EXPECT_NO_THROW(PaymentChannelBuilder::verifyMultisigSpend(funding, ab, joined)) << clientGivenFirst;
  }
}

// Output 0 pays the server and output 1 returns the rest to the client, who bears the fee: 10000 -
// 4000 - 266 = 5734.
TEST_F(PaymentChannelBuilderTest, PaymentTransactionShapeAndFee) {
  const bsv::Script multisig = f.multisig();
  EXPECT_EQ(PaymentChannelBuilder::paymentFee(multisig, rate), BigInt(266));
  // A rate over zero bytes has no quotient; the expected fee is 0 and not a division error.
  EXPECT_EQ(PaymentChannelBuilder::paymentFee(multisig, FeeRate{.satoshis = 1, .bytes = 0}), BigInt(0));

  const auto built = PaymentChannelBuilder::buildPaymentTransaction(payment(10'000, 4'000, 7));
  const bsv::Transaction tx = bsv::Transaction::fromHex(built.txHex);
  // This is the id of the unsigned transaction. The unlocking script is part of the hashed bytes,
  // so the id changes once signatures are applied.
  EXPECT_EQ(built.txid, tx.txid());
  EXPECT_EQ(built.multisigScript, multisig);
  EXPECT_EQ(tx.version, 1u);
  EXPECT_EQ(tx.lockTime, 0u);
  // ASSERT stops the test here, because the next lines index into the vector and would read out of
  // bounds if it were empty.
  ASSERT_EQ(tx.inputs.size(), 1u);
  EXPECT_EQ(tx.inputs[0].prevout.txidHex(), kFundingTxid);
  EXPECT_EQ(tx.inputs[0].prevout.index, 1u);
  EXPECT_EQ(tx.inputs[0].sequence, 7u);
  EXPECT_TRUE(tx.inputs[0].unlockingScript.empty());
  ASSERT_EQ(tx.outputs.size(), 2u);
  EXPECT_EQ(tx.outputs[0], (bsv::TxOutput{4'000, f.server.lockingScript()}));
  EXPECT_EQ(tx.outputs[1], (bsv::TxOutput{10'000 - 4'000 - 266, f.client.lockingScript()}));
}

// The cases sit on or next to a limit. With a fee of 266, a server amount of 10000 needs 10266:
// funding of 10000 is refused, and 10266 passes with no client output, as nothing is left over. A
// refund loses 232, so 10000 returns 9768, while funding of 232 would return 0 and is refused.
TEST_F(PaymentChannelBuilderTest, EdgeCasesOfPaymentsAndRefunds) {
  using Build = std::function<ChannelTransactionResult()>;
  struct Case {
    const char* name;
    Build build;
    std::optional<std::string> code;  // none: built
    // Left empty, the message is not compared and the case checks the code alone.
    std::string text = {};
    std::vector<bsv::TxOutput> outputs = {};
    std::uint32_t lockTime = 0;
  };
  // Consensus rules read an nLockTime below 500000000 as a block height and from there on as Unix
  // seconds. The refund cases therefore test both sides of that value, and both sides of
  // 4294967295, the largest 32-bit number.
  const Case cases[] = {
      {"server takes everything", [&] { return PaymentChannelBuilder::buildPaymentTransaction(payment(10'000, 10'000)); },
       "INSUFFICIENT_FUNDS", "TransactionBuildException (INSUFFICIENT_FUNDS): Server amount + fee exceeds funding"},
      {"funding is server amount plus fee",
       [&] { return PaymentChannelBuilder::buildPaymentTransaction(payment(10'266, 10'000)); }, std::nullopt, "",
       {{10'000, f.server.lockingScript()}}},
      {"server amount 0", [&] { return PaymentChannelBuilder::buildPaymentTransaction(payment(10'000, 0)); },
       std::nullopt, "", {{10'000 - 266, f.client.lockingScript()}}},
      {"fee takes the funding", [&] { return PaymentChannelBuilder::buildPaymentTransaction(payment(266, 0)); },
       "NO_OUTPUTS",
       "TransactionBuildException (NO_OUTPUTS): The fee takes the whole funding amount: neither party is paid"},
      {"refund at a block height", [&] { return PaymentChannelBuilder::buildRefundTransaction(refund(10'000, 499999999)); },
       "INVALID_LOCKTIME",
       "TransactionBuildException (INVALID_LOCKTIME): Refund lockTimeUnix 499999999 is not a Unix timestamp nLockTime "
       "(must be in 500000000..4294967295; smaller values are block heights)"},
      {"refund past 32 bits", [&] { return PaymentChannelBuilder::buildRefundTransaction(refund(10'000, 4294967296)); },
       "INVALID_LOCKTIME"},
      {"refund at the first Unix time",
       [&] { return PaymentChannelBuilder::buildRefundTransaction(refund(10'000, 500000000)); }, std::nullopt, "",
       {{10'000 - 232, f.client.lockingScript()}}, 500000000},
      {"refund at the last Unix time",
       [&] { return PaymentChannelBuilder::buildRefundTransaction(refund(10'000, 4294967295)); }, std::nullopt, "",
       {{10'000 - 232, f.client.lockingScript()}}, 4294967295u},
      {"refund whose fee is the funding",
       [&] { return PaymentChannelBuilder::buildRefundTransaction(refund(232, 600000000)); }, "DUST_OUTPUT",
       "TransactionBuildException (DUST_OUTPUT): Refund amount after fee is below 1 sat"},
  };
  for (const Case& c : cases) {
    if (c.code) {
      try {
        c.build();
        // Reached when build() returns instead of throwing. ADD_FAILURE records this and lets the
        // remaining cases run.
        ADD_FAILURE() << c.name << ": built";
      } catch (const TransactionBuildException& e) {
        EXPECT_EQ(e.code(), *c.code) << c.name;
        if (!c.text.empty()) {
          EXPECT_EQ(e.toString(), c.text) << c.name;
        }
      }
      continue;
    }
    const bsv::Transaction tx = bsv::Transaction::fromHex(c.build().txHex);
    EXPECT_EQ(tx.outputs, c.outputs) << c.name;
    EXPECT_EQ(tx.lockTime, c.lockTime) << c.name;
    // nLockTime is ignored when every input carries the final sequence 0xffffffff, so a refund's
    // single input needs a lower one for the lock to bind.
    if (c.lockTime != 0) {
      EXPECT_EQ(tx.inputs[0].sequence, 0u) << c.name;
    }
  }
}

TEST_F(PaymentChannelBuilderTest, VerificationRefusesAMissingOrWrongSignature) {
  const BigInt funding = 10'000;
  const bsv::Script multisig = f.multisig();
  const bsv::Transaction tx =
      bsv::Transaction::fromHex(PaymentChannelBuilder::buildPaymentTransaction(payment(funding, 4'000)).txHex);
  struct Case {
    const char* name;
    std::function<bsv::Transaction()> spend;
    std::string text;
  };
  // A transaction with no inputs must get the same refusal as one with an empty script, which
  // means the input count is looked at before input 0 is read.
  const Case cases[] = {
      {"no unlocking script", [&] { return tx; },
       "ScriptVerificationException (MISSING_SCRIPTSIG): Input 0 has no scriptSig"},
      {"no input", [] { return bsv::Transaction(); },
       "ScriptVerificationException (MISSING_SCRIPTSIG): Input 0 has no scriptSig"},
      {"a stranger signs for the server",
       [&] {
         // The stranger's signature is well formed and covers the same transaction, but belongs to
         // neither key, so the refusal has to come from running the script.
         return PaymentChannelBuilder::applyMultisigSignatures(f.client.publicKey, sign(f.client, tx, funding, multisig),
                                                               f.server.publicKey,
                                                               sign(f.stranger, tx, funding, multisig), tx);
       },
       "ScriptVerificationException (SCRIPT_EXECUTION_FAILED): Multisig script verification failed: "},
  };
  for (const Case& c : cases) {
    try {
      PaymentChannelBuilder::verifyMultisigSpend(funding, multisig, c.spend());
      ADD_FAILURE() << c.name << ": verified";
    } catch (const ScriptVerificationException& e) {
      // Compares the leading part alone: the last case's text stops after a colon, and the detail
      // that follows is left open.
      EXPECT_EQ(e.toString().substr(0, c.text.size()), c.text) << c.name;
    }
  }
  EXPECT_THROW(PaymentChannelBuilder::applyMultisigSignatures(f.client.publicKey, {}, f.server.publicKey, {},
                                                              bsv::Transaction()),
               StateError);
}

TEST_F(PaymentChannelBuilderTest, HodlUnlockScriptIsThreeShortestPushes) {
  const bsv::Bytes signature(71, 0x30);
  // The sizes need three different push forms: 75 is the longest direct push with a 1-byte prefix,
  // 200 takes OP_PUSHDATA1 with 2 bytes, and 1093 takes OP_PUSHDATA2 with 3.
  for (std::size_t preimageSize : {std::size_t{75}, std::size_t{200}, std::size_t{1093}}) {
    const bsv::Bytes preimage(preimageSize, 0x5a);
    const HodlUnlockBuilder builder(signature, f.client.publicKeyHex, preimage);
    const bsv::Script script = builder.getScriptSig();
    EXPECT_EQ(script, builder.script());
    const auto chunks = script.chunks();
    ASSERT_EQ(chunks.size(), 3u) << preimageSize;
    EXPECT_EQ(chunks[0].data, signature);
    EXPECT_EQ(bsv::toHex(chunks[1].data), f.client.publicKeyHex);
    EXPECT_EQ(chunks[2].data, preimage);
    for (const auto& chunk : chunks) EXPECT_TRUE(chunk.isMinimalPush()) << preimageSize;
    // The signature and key pushes take 72 + 34 = 106 bytes, so the totals are 182, 308 and 1202.
    // The script is not executed, so filler bytes will do for the signature.
    EXPECT_EQ(script.size(), 1 + 71 + 1 + 33 + bsv::pushPrefixSize(preimageSize) + preimageSize);
  }
}

}  // namespace
}  // namespace qm::wallet
