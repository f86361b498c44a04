/*
 * Runs the signer against small wallets and checks both what it signs and how it refuses. A
 * typical test builds coins, puts them into a wallet state, wraps a transaction spending them in a
 * command and awaits the signer's future. Successful signatures are then judged independently, by
 * the script interpreter for a whole input or by a signature check against a known key. Refusals
 * are compared by their text, because callers see that text.
 */
#include "wallet/core/wallet_transaction_signer.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/sighash.h"
#include "platform/bitcoin/templates.h"
#include "wallet/core/wallet_signer_test_support.h"

namespace qm::wallet {
namespace {

using testing_keys::SigningFixture;

// Adds to the shared fixture what these tests need: a command for a list of coins, a multisig
// script for a list of keys, and two keys from outside the wallet.
class WalletTransactionSignerTest : public SigningFixture {
 protected:
  // Key i of the command stands for input i of the transaction, so the keys are collected in the
  // order in which the coins are handed to spending().
  std::shared_ptr<const SignTransactionCommand> signCommand(const std::vector<BitcoinUtxo>& coins) {
    std::vector<std::string> keys;
    for (const auto& c : coins) keys.push_back(c.key());
    return std::make_shared<SignTransactionCommand>(
        "w1", SignTransactionFields{.txid = "t", .rawHex = spending(coins).toHex(), .inputUtxoKeys = keys});
  }
  // Keeps the keys in the order given and encodes them compressed. That order matters to the
  // tests, since multisig signatures have to follow the order of the keys in the script.
  bsv::Script multisigOf(int m, const std::vector<crypto::PublicKey>& keys) {
    std::vector<bsv::Bytes> encoded;
    for (const auto& k : keys) encoded.push_back(k.serialize(true));
    return bsv::multisigLockingScript(m, encoded);
  }
  // Fixed private keys, 63 zeros and one digit making the 64 hex digits of a 32-byte scalar. They
  // are not derived from the wallet's root, so the wallet cannot sign for them.
  crypto::PrivateKey stranger = crypto::PrivateKey::fromHex(std::string(63, '0') + "7");
  crypto::PrivateKey otherStranger = crypto::PrivateKey::fromHex(std::string(63, '0') + "9");
};

// One transaction mixes the three templates, so each input has to get the unlocking script of its
// own coin. The multisig coin is met by the wallet's keys alone: the stranger's key sits between
// them and is skipped, leaving m/0/3 and m/0/4 to sign, in that order.
TEST_F(WalletTransactionSignerTest, SignsP2pkhP2pkAndMultisigCoinsAndEveryInputVerifies) {
  const BitcoinUtxo p2pkh = p2pkhCoin(1, 5'000, 1);
  const BitcoinUtxo p2pk = coin(2, 6'000, bsv::p2pkLockingScript(hdKey(2).publicKey().serialize(true)), hdAddress(2));
  // 2-of-3 with the wallet's m/0/3 and m/0/4 and a stranger's key.
  const BitcoinUtxo multisig =
      coin(3, 7'000, multisigOf(2, {hdKey(3).publicKey(), stranger.publicKey(), hdKey(4).publicKey()}), hdAddress(3));
  const std::vector<BitcoinUtxo> coins{p2pkh, p2pk, multisig};
  const auto state = walletWith(coins);
  // Zeroed after the wallet is set up, so the count checked below covers the signing alone. The
  // three coins need four keys, yet one root has to serve them all.
  crypto_->roots = 0;

  const bsv::Transaction tx = await(signer.signTransaction(state, signCommand(coins)));
  ASSERT_EQ(tx.inputs.size(), 3u);
  for (std::size_t i = 0; i < coins.size(); ++i) {
    EXPECT_EQ(verdict(tx, i, coins[i]), bsv::ScriptError::kOk) << i;
    // A rewritten input carries the final sequence number.
    EXPECT_EQ(tx.inputs[i].sequence, bsv::kFinalSequence) << i;
  }
  EXPECT_EQ(crypto_->roots, 1) << "the HD root is derived once per transaction";

  // The P2PK unlocking script is exactly one push: DER and the sighash byte.
  const auto chunks = tx.inputs[1].unlockingScript.chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(chunks[0].isPush());
  // 0x41 is sighash ALL (0x01) with the FORKID bit (0x40), appended after the DER signature.
  EXPECT_EQ(chunks[0].data.back(), 0x41);
  EXPECT_EQ(bsv::P2pkUnlockBuilder().script(), bsv::Script()) << "no signature: an empty script";
}

// Each coin is placed at the wallet's own address m/0/5, so the lookup of its key succeeds and the
// refusal comes from comparing that key with the script.
TEST_F(WalletTransactionSignerTest, KeyChecksAndTheirTexts) {
  const std::string at5 = hdAddress(5);
  struct Case {
    const char* name;
    BitcoinUtxo coin;
    std::string text;
  };
  // The texts name a coin by txid and output index. In the last case the script needs two
  // signatures and only the middle key is the wallet's, hence 1 of the keys it needs.
  const Case cases[] = {
      {"P2PKH locked to another key", coin(1, 5'000, bsv::Address::fromString(hdAddress(6)).lockingScript(), at5),
       "Bad state: Cannot sign UTXO " + txidOf(1) + ":1 at " + at5 +
           ": the wallet holds no key for it (the key derived for " + at5 + " does not control its script)"},
      {"P2PK locked to a stranger", coin(2, 5'000, bsv::p2pkLockingScript(stranger.publicKey().serialize(true)), at5),
       "Bad state: Cannot sign UTXO " + txidOf(2) + ":2 at " + at5 +
           ": the wallet holds no key for it (its P2PK script locks to a key the wallet did not derive for " + at5 +
           ")"},
      {"one of three keys held",
       coin(3, 5'000, multisigOf(2, {stranger.publicKey(), hdKey(5).publicKey(), otherStranger.publicKey()}), at5),
       "Bad state: UTXO " + txidOf(3) + ":0 is a 2-of-3 multisig output; the wallet holds 1 of the keys it needs"},
  };
  // Each case signs alone in a fresh wallet state, so a refusal can only concern its own coin.
  for (const Case& c : cases) {
    const auto state = walletWith({c.coin});
    EXPECT_EQ(failure(signer.signTransaction(state, signCommand({c.coin}))), c.text) << c.name;
  }
}

TEST_F(WalletTransactionSignerTest, MultisigKeysComeFromTheScriptInScriptOrder) {
  // All three keys held: only the first two in script order sign.
  const std::vector<crypto::PrivateKey> held{hdKey(4), hdKey(2), hdKey(3)};
  const bsv::Script script = multisigOf(2, {held[0].publicKey(), held[1].publicKey(), held[2].publicKey()});
  // The coin's address is no wallet address: its keys come only from the
  // script's key addresses (the key book refuses an address it does not know).
  const BitcoinUtxo c = coin(4, 9'000, script, "1BitcoinEaterAddressDontSendf59kuE");
  const auto state = walletWith({c});
  const bsv::Transaction tx = await(signer.signTransaction(state, signCommand({c})));
  EXPECT_EQ(verdict(tx, 0, c), bsv::ScriptError::kOk);
  const auto chunks = tx.inputs[0].unlockingScript.chunks();
  // An empty push comes first, because CHECKMULTISIG takes one item more from the stack than it
  // has signatures and keys. The two signatures follow as chunks 1 and 2.
  ASSERT_EQ(chunks.size(), 3u);
  // The digest does not cover unlocking scripts, so it can be computed from the signed
  // transaction. It does cover the sequence numbers, which signing has already set here.
  bsv::SighashCache cache(tx);
  const bsv::TxOutput spent{9'000, script};
  EXPECT_TRUE(bsv::verifyInputSignature(cache, 0, spent, held[0].publicKey(), chunks[1].data));
  EXPECT_TRUE(bsv::verifyInputSignature(cache, 0, spent, held[1].publicKey(), chunks[2].data));
}

TEST_F(WalletTransactionSignerTest, OtherScriptsUseTheDefaultSigningAndFiveChunksAreTheOnlyChecked) {
  // A P2PKH script followed by data: no template names it, so the key of its
  // address signs it with the library's default form.
  bsv::Script tagged = bsv::Address::fromString(hdAddress(1)).lockingScript();
  // The script still runs as P2PKH: under the rules after Genesis, a top-level OP_RETURN ends it
  // with the result reached so far. The additions also take it past the five chunks that the key
  // check looks for.
  tagged.addOpcode(bsv::Opcode::OP_RETURN).addData(bsv::Bytes{1, 2, 3});
  const BitcoinUtxo c = coin(5, 4'000, tagged, hdAddress(1));
  const bsv::Transaction tx = await(signer.signTransaction(walletWith({c}), signCommand({c})));
  EXPECT_EQ(verdict(tx, 0, c), bsv::ScriptError::kOk);
  EXPECT_EQ(tx.inputs[0].sequence, 7u) << "an input signed the default way keeps its sequence number";

  // The P2PKH key check reads only the five-chunk form.
  EXPECT_NO_THROW(WalletTransactionSigner::requireKeyForP2pkh("k", "a", tagged, stranger.publicKey()));
  EXPECT_THROW(WalletTransactionSigner::requireKeyForP2pkh(
                   "k", "a", bsv::Address::fromString(hdAddress(1)).lockingScript(), stranger.publicKey()),
               StateError);
  // An uncompressed key's hash is accepted too.
  EXPECT_NO_THROW(WalletTransactionSigner::requireKeyForP2pkh(
      "k", "a", bsv::p2pkhLockingScript(bsv::hash160(stranger.publicKey().uncompressed())), stranger.publicKey()));
}

// The coin's script is an ordinary P2PKH that fits its address, so only the address being on the
// watch list can cause the refusal.
TEST_F(WalletTransactionSignerTest, AWatchAddressCoinFailsBeforeAnyKeyIsRead) {
  const std::string watched = "1BitcoinEaterAddressDontSendf59kuE";
  const BitcoinUtxo c = coin(6, 4'000, bsv::Address::fromString(watched).lockingScript(), watched);
  const auto state = walletWith({c}, 6, {watched});
  // Reads made while the wallet was set up are dropped here, so the empty list at the end speaks
  // for the signing alone.
  store_->resetCounts();
  EXPECT_EQ(failure(signer.signTransaction(state, signCommand({c}))),
            "Bad state: Cannot sign UTXO " + c.key() + ": it is at watch address " + watched +
                ", which the wallet holds no key for (watch-only funds)");
  EXPECT_TRUE(store_->reads.empty());
}

// Checks the refusals of the three operations with one coin and one raw transaction, varying only
// the wallet state or the argument under test.
TEST_F(WalletTransactionSignerTest, RefusalsOfEachOperation) {
  const BitcoinUtxo c = p2pkhCoin(1, 5'000, 1);
  const auto wallet = walletWith({c});
  const auto notCreated = testing_keys::makeState({.created = false});
  const auto xpub = testing_keys::makeState({.type = WalletType::xpub});
  const std::string raw = spending({c}).toHex();
  const auto sign = [&](std::vector<std::string> keys) {
    return std::make_shared<SignTransactionCommand>("w1", SignTransactionFields{.rawHex = raw, .inputUtxoKeys = keys});
  };
  // The index is signed and the amount a BigInt, so negative values reach the signer unchanged and
  // it has to refuse them itself.
  const auto input = [&](std::int64_t index, BigInt amount, std::int64_t type = 0x41) {
    return std::make_shared<SignInputCommand>(
        "w1", SignInputFields{.rawHex = raw, .inputIndex = index, .lockingScript = c.scriptPubKey, .satoshis = amount,
                              .keyPath = HdKeyPath{.index = 1}, .sighashType = type});
  };
  const auto multisig = std::make_shared<SignMultisigTransactionCommand>(
      "w1", SignMultisigTransactionFields{.originalTransactionId = "o", .rawHex = raw, .derivationIndex = 1,
                                          .satoshis = 5'000, .lockingScript = c.scriptPubKey, .sighashType = 0x41});
  // Each case holds a function rather than a finished text, so the signer is called inside the
  // loop and a mismatch is reported with the name of its case.
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string text;
  };
  // The prefix tells the kinds of error apart: Bad state is a StateError, Invalid argument(s) an
  // ArgumentError, and the empty list gives a plain Exception. With one input, 0 is the sole valid
  // index, so 1 and -1 test both edges.
  const Case cases[] = {
      {"sign, not created", [&] { return failure(signer.signTransaction(notCreated, sign({c.key()}))); },
       "Bad state: Cannot sign transaction for non-existent wallet"},
      {"sign, xpub", [&] { return failure(signer.signTransaction(xpub, sign({c.key()}))); },
       "Bad state: Signing not supported for watch-only wallets"},
      {"sign, unknown coin", [&] { return failure(signer.signTransaction(wallet, sign({"x:0"}))); },
       "Bad state: UTXO x:0 not found in wallet state"},
      {"sign, empty list", [&] { return failure(signer.signTransaction(wallet, sign({}))); },
       "Exception: Failed to sign transaction"},
      {"input, not created", [&] { return failure(signer.signInput(notCreated, input(0, 5'000))); },
       "Bad state: Cannot sign an input for non-existent wallet w1"},
      {"input, xpub", [&] { return failure(signer.signInput(xpub, input(0, 5'000))); },
       "Bad state: Signing not supported for watch-only wallets"},
      {"input, index = count", [&] { return failure(signer.signInput(wallet, input(1, 5'000))); },
       "Invalid argument(s): Input index 1 out of range (transaction has 1 inputs)"},
      {"input, negative index", [&] { return failure(signer.signInput(wallet, input(-1, 5'000))); },
       "Invalid argument(s): Input index -1 out of range (transaction has 1 inputs)"},
      {"input, negative amount", [&] { return failure(signer.signInput(wallet, input(0, -1))); },
       "Invalid argument(s): Spent amount must not be negative"},
      {"multisig, not created", [&] { return failure(signer.signMultisigInput(notCreated, multisig)); },
       "Bad state: Cannot sign multisig transaction for non-existent wallet"},
      {"multisig, xpub", [&] { return failure(signer.signMultisigInput(xpub, multisig)); },
       "Bad state: Signing not supported for watch-only wallets"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.run(), k.text) << k.name;
  // A sighash type without FORKID is refused by the signing layer.
  EXPECT_NE(failure(signer.signInput(wallet, input(0, 5'000, 0x01))).find("SIGHASH_FORKID"), std::string::npos);
  bsv::MultisigUnlockBuilder empty(2);
  // Caught by hand because the text is checked as well as the type. Reaching the line after the
  // call means that nothing was thrown.
  try {
    WalletTransactionSigner::lastCollectedSignature(empty);
    ADD_FAILURE() << "no signature collected";
  } catch (const StateError& e) {
    EXPECT_EQ(e.toString(), "Bad state: No signature added by TransactionSigner");
  }
}

// Both operations return a signature and leave its placement to the caller, so no input is
// complete enough for the interpreter. The signatures are checked directly against the expected
// public key instead.
TEST_F(WalletTransactionSignerTest, SignInputAndSignMultisigInputLeaveTheTransactionUnsigned) {
  const BitcoinUtxo c = p2pkhCoin(1, 5'000, 1);
  const auto state = walletWith({c});
  const bsv::Transaction tx = spending({c});
  const auto one = await(signer.signInput(
      state, std::make_shared<SignInputCommand>(
                 "w1", SignInputFields{.rawHex = tx.toHex(), .inputIndex = 0, .lockingScript = c.scriptPubKey,
                                       .satoshis = 5'000, .keyPath = HdKeyPath{.index = 1}, .sighashType = 0x41})));
  EXPECT_EQ(one.publicKeyHex, hdKey(1).publicKey().toHex());
  // The cache is built over the transaction as it was sent, so the check fails if the signer
  // signed a changed copy, for example one with another sequence number.
  bsv::SighashCache cache(tx);
  EXPECT_TRUE(bsv::verifyInputSignature(cache, 0, bsv::TxOutput{5'000, bsv::Script::fromHex(c.scriptPubKey)},
                                        hdKey(1).publicKey(), bsv::fromHex(one.signatureHex)));

  // A channel payment: the wallet's receive key 2 signs input 0 for the 2-of-2.
  const bsv::Script channel = multisigOf(2, {hdKey(2).publicKey(), stranger.publicKey()});
  // The amount of 8,000 and the 2-of-2 script come from the command alone. They differ from the
  // 5,000 and the P2PKH script of the wallet's coin, so a signature over the coin's data would not
  // verify.
  bsv::Transaction payment = tx;
  payment.inputs[0].unlockingScript = bsv::Script::fromHex("0051");  // whatever the caller left there
  const auto signedInput = await(signer.signMultisigInput(
      state, std::make_shared<SignMultisigTransactionCommand>(
                 "w1", SignMultisigTransactionFields{.originalTransactionId = "orig", .rawHex = payment.toHex(),
                                                     .derivationIndex = 2, .satoshis = 8'000,
                                                     .lockingScript = channel.toHex(), .sighashType = 0x41})));
  // The hex and the txid have to match the payment with its old input script still in place. A
  // txid covers unlocking scripts, so clearing the script in the returned transaction would change
  // both.
  EXPECT_EQ(signedInput.txHex, payment.toHex());
  EXPECT_EQ(signedInput.txid, payment.txid());
  // Emptying the script leaves the digest as it was, so the signature has to hold for this copy
  // too.
  bsv::Transaction cleared = payment;
  cleared.inputs[0].unlockingScript = bsv::Script();
  bsv::SighashCache paymentCache(cleared);
  EXPECT_TRUE(bsv::verifyInputSignature(paymentCache, 0, bsv::TxOutput{8'000, channel}, hdKey(2).publicKey(),
                                        bsv::fromHex(signedInput.signatureHex)));
}

}  // namespace
}  // namespace qm::wallet
