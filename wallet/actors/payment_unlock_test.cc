/*
 * Sends unlock requests to the payment coordinator on a regtest rig and checks the reply, the
 * commands sent to the wallet manager and the stored state. The first test walks a table of cases:
 * each one funds a coin, or names none, in a fresh wallet, and a shared loop then judges the
 * outcome. A refusal must carry the expected text and leave a reserved coin available again; a
 * success is unpacked and run against the output it spends on the chain. The cases share one rig
 * whose logs keep growing, so each check starts from a position noted beforehand. The second test
 * covers a missing fee rate.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/interpreter.h"
#include "wallet/actors/payment_unlock_test_support.h"
#include "wallet/model/beef.h"

namespace qm::wallet::testing {
namespace payment_unlock_test_detail {

// Adds two helpers to the rig: one makes a request and collects its reply, the other predicts the
// fee independently of the coordinator's answer.
class PaymentUnlockTest : public PaymentLockRig {
 protected:
  // Sends the request as the payer, lets the actors run until idle and expects exactly one new
  // reply. Returns null when none came, so callers assert on the result before reading it.
  std::shared_ptr<const BEEFPaymentResponse> unlock(const std::string& walletId, const std::string& key,
                                                    const std::string& requestId) {
    const std::size_t before = payerReplies->size();
    payments->tell(std::make_shared<UnlockHodlockerMessage>(
                       UnlockHodlockerMessageFields{.walletId = walletId, .utxoKey = key, .requestId = requestId}),
                   payer);
    idle();
    EXPECT_EQ(payerReplies->size(), before + 1) << key;
    return payerReplies->size() > before ? payerReplies->back() : nullptr;
  }
  // The fee of unlocking a coin locked to `address` until `height`.
  static std::int64_t unlockFee(const std::string& address, std::int64_t height) {
    const HodlockerLock lock(bsv::toHex(bsv::Address::fromString(address).hash), height);
    // The rate of 50 satoshis per 1000 bytes must equal the one the rig quotes, since the tests
    // compare fees to the satoshi.
    return FeeRate{50, 1000}
        .feeFor(HodlockerLock::unlockSize(static_cast<std::int64_t>(lock.lockingScript().size())))
        .toInt64();
  }
};

// The coin that input 0 of `tx` spends, as the chain made it.
bsv::TxOutput spentOutput(const qm::testing::RegtestChain& chain, const bsv::Transaction& tx) {
  // A parent unknown to the chain gives a default output, so the comparisons that follow fail
  // instead of a null pointer being read.
  const bsv::Transaction* parent = chain.transaction(tx.inputs[0].prevout.txidHex());
  return parent ? parent->outputs[tx.inputs[0].prevout.index] : bsv::TxOutput{};
}

TEST_F(PaymentUnlockTest, UnlocksAtTheLockHeightAndRefusesWhatItCannotSpend) {
  // One row of the table. The error is a template that the loop fills in and compares as a prefix,
  // so a row may give just the start of a message.
  struct Case {
    std::string name;
    // Makes the coin (or a key that names none) and returns its key.
    std::function<std::string(const std::string& walletId, const std::string& own)> arrange;
    std::optional<std::string> error;  // none: unlocked
    std::optional<OlvaneErrorCode> code;
    bool reserves;                     // whether a reservation was asked
    std::optional<std::int64_t> paid;  // the unlocked output, when known
  };
  // The amount is captured by value because the parameter is gone once atTip returns. The tip is
  // read when the inner function runs, so each case gets the height current at that moment.
  auto atTip = [&](std::int64_t satoshis) {
    return [&, satoshis](const std::string& w, const std::string& own) {
      // The coin is mined in the next block, which is then the chain's tip.
      return fundLocked(w, own, chain.tipHeight() + 1, satoshis);
    };
  };
  const std::string someTxid(64, 'a');
  // Lives outside the table because the fee cases set it while arranging and the loop reads it
  // when it fills in the expected text.
  std::int64_t feeAtTip = 0;
  const std::vector<Case> cases = {
      {"at the lock height", atTip(100000), std::nullopt, std::nullopt, true, std::nullopt},
      {"one block below the lock height",
       [&](const std::string& w, const std::string& own) { return fundLocked(w, own, chain.tipHeight() + 2, 100000); },
       "@ is locked until block ^; the chain is at block #", std::nullopt, false, std::nullopt},
      {"a key without a colon", [&](const std::string&, const std::string&) { return someTxid; },
       "@ is not a locked coin of wallet $", std::nullopt, false, std::nullopt},
      {"an output index that is not a number",
       [&](const std::string&, const std::string&) { return someTxid + ":x1"; },
       "@ is not a locked coin of wallet $", std::nullopt, false, std::nullopt},
      {"a plain coin",
       [&](const std::string& w, const std::string& own) {
         // An ordinary pay-to-address output: the wallet owns the coin, but its script has no
         // lock.
         return fundScript(w, own, bsv::Address::fromString(own).lockingScript(), 100000);
       },
       "@ is not a locked coin of wallet $", std::nullopt, false, std::nullopt},
      {"a coin reserved elsewhere",
       [&](const std::string& w, const std::string& own) {
         const std::string key = atTip(100000)(w, own);
         // The reservation goes in under another holder's name while the case is being arranged.
         // It is therefore not counted as mail of the unlock, and the row can expect that no
         // reservation was asked.
         command(w, std::make_shared<ReserveUTXOCommand>(
                        w, ReserveUTXOFields{.utxoKey = key, .reservedByTxId = "someone-else", .reason = "test"}));
         return key;
       },
       "@ cannot be unlocked: it is reserved", OlvaneErrorCode::coinsInUse, false, std::nullopt},
      {"a coin that only pays the fee",
       [&](const std::string& w, const std::string& own) {
         // The fee is worked out for the next height, the one at which atTip will lock the coin. A
         // coin worth exactly the fee is refused only after it was reserved, so this row also
         // exercises the release.
         feeAtTip = unlockFee(own, chain.tipHeight() + 1);
         return atTip(feeAtTip)(w, own);
       },
       "@ holds % sats, not more than the % sats its unlock costs", std::nullopt, true, std::nullopt},
      {"one satoshi more than the fee",
       [&](const std::string& w, const std::string& own) {
         // The smallest coin that can be unlocked: one satoshi above the fee leaves an output of
         // 1.
         feeAtTip = unlockFee(own, chain.tipHeight() + 1);
         return atTip(feeAtTip + 1)(w, own);
       },
       std::nullopt, std::nullopt, true, 1},
      {"packaging fails after recording",
       [&](const std::string& w, const std::string& own) {
         // The override is in force only while the coin is funded and mined; the loop clears it
         // before the unlock is requested.
         proofPathOverride = "zz";
         return atTip(100000)(w, own);
       },
       "Internal error: ", std::nullopt, true, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A wallet of its own for each case, u1, u2 and so on, keeps the coins and addresses of one
    // case out of the next.
    const std::string walletId = "u" + std::to_string(++n);
    const std::string own = newWallet(walletId);
    proofPathOverride.reset();
    const std::string key = c.arrange(walletId, own);
    proofPathOverride.reset();
    // Read after arranging, because funding mines a block. If the tip was 100, the too-early case
    // locks at 102, its coin is mined at 101, and the error must name blocks 102 and 101.
    const std::int64_t tip = chain.tipHeight();
    // Marks where the unlock's own mail begins, after the commands that set up the wallet and the
    // coin.
    const std::size_t mailBefore = managerMail->size();
    const std::string requestId = "unlock-" + key + "-1";
    const auto reply = unlock(walletId, key, requestId);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->invoiceId, requestId) << c.name;
    const std::vector<std::string> mail = mailKinds(mailBefore);
    const bool reserved = std::find(mail.begin(), mail.end(), "ReserveUTXOCommand") != mail.end();
    EXPECT_EQ(reserved, c.reserves) << c.name;

    if (c.error) {
      std::string expected;
      // Placeholders: @ is the key, $ the wallet, % the fee, # the tip and ^ the block after it.
      // At tip 101, "block ^; the chain is at block #" becomes "block 102; the chain is at block
      // 101".
      for (char ch : *c.error) {
        if (ch == '@') expected += key;
        else if (ch == '$') expected += walletId;
        else if (ch == '%') expected += std::to_string(feeAtTip);
        else if (ch == '#') expected += std::to_string(tip);
        else if (ch == '^') expected += std::to_string(tip + 1);
        else expected += ch;
      }
      EXPECT_FALSE(reply->success) << c.name;
      EXPECT_EQ(reply->error.value_or("").substr(0, expected.size()), expected) << c.name << ": " << *reply->error;
      EXPECT_EQ(reply->errorCode, c.code) << c.name;
      if (c.reserves) {
        // Undone: whatever was recorded is cancelled first, then the
        // reservation released, and the coin is spendable again.
        EXPECT_EQ(mail.back(), "ReleaseUTXOsCommand") << c.name;
        const bool recorded = std::find(mail.begin(), mail.end(), "RecordOutgoingTransactionCommand") != mail.end();
        const bool cancelled = std::find(mail.begin(), mail.end(), "CancelDeferredSpendCommand") != mail.end();
        // Holds for both kinds of failure: a coin too small is neither recorded nor cancelled,
        // while a failure after recording must show both commands.
        EXPECT_EQ(recorded, cancelled) << c.name;
        const auto colon = key.rfind(':');
        const auto row = run(readModel->getUTXO(walletId, key.substr(0, colon), std::stoll(key.substr(colon + 1))));
        ASSERT_TRUE(row) << c.name;
        EXPECT_EQ(row->status, UTXOStatus::available) << c.name;
      }
      continue;
    }

    ASSERT_TRUE(reply->success) << c.name << ": " << reply->error.value_or("");
    const BEEF beef = BEEF::parse(reply->beef);
    // The package holds the funding transaction and the unlock, with the unlock last. The ancestor
    // count leaves the unlock out and is therefore 1.
    ASSERT_EQ(beef.transactions.size(), 2u) << c.name;
    EXPECT_EQ(reply->ancestorCount, 1) << c.name;
    const bsv::Transaction tx = bsv::Transaction::fromBytes(beef.transactions.back());
    EXPECT_EQ(tx.txid(), reply->txid) << c.name;
    EXPECT_EQ(tx.version, 1u) << c.name;
    ASSERT_EQ(tx.inputs.size(), 1u) << c.name;
    EXPECT_EQ(tx.inputs[0].sequence, 0xFFFFFFFEu) << c.name;
    // Both cases that succeed lock their coin at the height of the block that mined it, so the
    // lock height and the tip are the same number here.
    EXPECT_EQ(tx.lockTime, static_cast<std::uint32_t>(tip)) << c.name;
    EXPECT_EQ(tx.inputs[0].prevout.txidHex() + ":" + std::to_string(tx.inputs[0].prevout.index), key) << c.name;
    ASSERT_EQ(tx.outputs.size(), 1u) << c.name;
    const bsv::TxOutput spent = spentOutput(chain, tx);
    const std::int64_t fee = unlockFee(own, tip);
    // The expected amount is built from the chain's own output and the predicted fee, not from
    // figures in the reply.
    EXPECT_EQ(tx.outputs[0].satoshis, spent.satoshis - static_cast<std::uint64_t>(fee)) << c.name;
    if (c.paid) {
      EXPECT_EQ(tx.outputs[0].satoshis, static_cast<std::uint64_t>(*c.paid)) << c.name;
    }
    EXPECT_EQ(reply->amount, BigInt(static_cast<std::int64_t>(tx.outputs[0].satoshis))) << c.name;

    // It pays the request's own change address.
    const auto change = run(readModel->getAddressesByPurpose(walletId, "change"));
    bool paysChange = false;
    for (const auto& row : change) {
      // The label ties the address to this request, so paying some other change address of the
      // wallet would not pass.
      if (row.label == "change:" + requestId && bsv::Address::fromString(row.address).lockingScript() == tx.outputs[0].lockingScript) {
        paysChange = true;
      }
    }
    EXPECT_TRUE(paysChange) << c.name;

    // The contract takes the unlock, and a copy with one byte of the
    // preimage changed is refused.
    EXPECT_EQ(bsv::verifySpend(tx, 0, spent), bsv::ScriptError::kOk) << c.name;
    std::vector<bsv::ScriptChunk> pushes = tx.inputs[0].unlockingScript.chunks();
    // The three pushes are the signature, the public key and the preimage. The signature ends in
    // its hash type, 0x41, which is SIGHASH_ALL (0x01) with the fork id flag (0x40).
    ASSERT_EQ(pushes.size(), 3u) << c.name;
    EXPECT_EQ(pushes[0].data.back(), 0x41) << c.name;
    bsv::Transaction tampered = tx;
    // The preimage starts with the four-byte version, so index 4 is the first byte of the hash
    // over the spent outpoints. Flipping one bit there leaves the length and the other pushes as
    // they were.
    pushes[2].data[4] ^= 0x01;
    tampered.inputs[0].unlockingScript = bsv::Script::fromChunks(pushes);
    EXPECT_NE(bsv::verifySpend(tampered, 0, spent), bsv::ScriptError::kOk) << c.name;

    // Recorded as held by the unlock, with the coin as its only input.
    const auto held = run(readModel->getDeferredPayment(walletId, tx.txid()));
    ASSERT_TRUE(held) << c.name;
    EXPECT_EQ(held->purpose, "hodlocker-unlock") << c.name;
    std::shared_ptr<const RecordOutgoingTransactionCommand> recorded;
    // The search starts at this case's mark, so a record made by an earlier case cannot be taken
    // for this one.
    for (std::size_t i = mailBefore; i < managerMail->size(); ++i) {
      if (auto r = std::dynamic_pointer_cast<const RecordOutgoingTransactionCommand>((*managerMail)[i].command)) {
        recorded = r;
      }
    }
    ASSERT_TRUE(recorded) << c.name;
    EXPECT_EQ(recorded->spentUtxoKeys, std::vector<std::string>{key}) << c.name;
    EXPECT_TRUE(recorded->preSigned) << c.name;
    EXPECT_EQ(recorded->fee, fee) << c.name;
    ASSERT_TRUE(recorded->signerMetadata) << c.name;
    EXPECT_EQ((*recorded->signerMetadata)["signerType"], Value("hodlocker-unlock")) << c.name;
  }
  // The payment coordinator never broadcasts an unlock: the coordinator does.
  for (const auto& kind : *arcMail) EXPECT_EQ(kind, "GetFeeRateMessage");
}

// The coin is already at its lock height and unreserved, so the failed quote is the only ground
// for refusal. The reply must carry the quote's own reason, and the wallet manager must receive no
// command at all.
TEST_F(PaymentUnlockTest, WithoutAFeeRateNothingIsReserved) {
  const std::string own = newWallet("w1");
  const std::string key = fundLocked("w1", own, chain.tipHeight() + 1, 100000);
  *feeQuote = FeeRateQuote::failed("policy down");
  // Noted after funding, whose own commands would otherwise break the check for empty mail.
  const std::size_t mailBefore = managerMail->size();
  const auto reply = unlock("w1", key, "unlock-1");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->success);
  EXPECT_EQ(reply->errorCode, OlvaneErrorCode::feeRateUnavailable);
  EXPECT_NE(reply->error.value_or("").find("policy down"), std::string::npos) << *reply->error;
  EXPECT_TRUE(mailKinds(mailBefore).empty());
}

}  // namespace payment_unlock_test_detail
}  // namespace qm::wallet::testing
