// The signing, reservation and channel-funding commands through the
// aggregate, with the real key book and coins restored from a snapshot.

#include <gtest/gtest.h>

#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/sighash.h"
#include "platform/bitcoin/templates.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/wallet_aggregate_test_support.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/core/wallet_keys_test_support.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/sv_crypto_service.h"

namespace qm::wallet {
namespace {

using testing_keys::vectorPhrase;

// Runs the aggregate against a real key book whose phrase is in the test's secure storage. The
// fixture derives the same keys by itself from that phrase through master, so a test can check
// signatures and addresses without asking the code it tests.
class WalletAggregateSigningTest : public testing::WalletAggregateTest {
 protected:
  WalletAggregateSigningTest() {
    // Run to completion in the constructor, so the phrase is stored before a test body spawns the
    // wallet.
    run(secureStorage->setString("wallet_mnemonic_w1", testing::secret(vectorPhrase())));
  }

  // The wallet's key m/0/<index> and its address.
  crypto::PrivateKey hdKey(std::int64_t index) {
    return master.derivePath("m/0/" + std::to_string(index)).privateKey();
  }
  std::string hdAddress(std::int64_t index) {
    return bsv::Address::fromPublicKey(hdKey(index).publicKey(), bsv::Network::mainnet).toString();
  }
  // Fills the whole hash with one byte, so the id reads the same in either byte order: n = 1 gives
  // "01" repeated 32 times. The cast keeps only the low byte, so n must stay within 0 to 255 for
  // ids to be distinct.
  static std::string txidOf(int n) {
    bsv::Hash256 h{};
    h.fill(static_cast<std::uint8_t>(n));
    return bsv::hashToDisplayHex(h);
  }
  // The locking script is built from the address of key m/0/index, so only that key can spend the
  // coin. The output number is fixed at 0, which spending() relies on.
  BitcoinUtxo p2pkhCoin(int n, std::int64_t sats, std::int64_t index) {
    return BitcoinUtxo::create({.txid = txidOf(n), .vout = 0, .satoshis = sats,
                                .scriptPubKey = bsv::Address::fromString(hdAddress(index)).lockingScript().toHex(),
                                .address = hdAddress(index), .status = UTXOStatus::available});
  }

  // A created phrase wallet on the main network at version 3 holding `coins`,
  // its addresses m/0/1 .. m/0/4 recorded at their indices; recovered from a
  // snapshot by the aggregate spawned with the real key book.
  std::shared_ptr<runtime::LocalActorRef> spawnHolding(const std::vector<BitcoinUtxo>& coins) {
    WalletStateBuilder b = WalletState::empty("w1").toBuilder();
    b.isCreated = true;
    b.name = "Main";
    b.networkType = "mainnet";
    b.walletType = WalletType::hd;
    // Has to match the version given to the snapshot below; the first event after recovery is then
    // version 4.
    b.version = 3;
    ValueMapBuilder indices;
    for (std::int64_t i = 1; i <= 4; ++i) {
      // put returns the changed map, so its result must be assigned back. Index 0 is not recorded,
      // and tests should use indices 1 to 4 for their coins.
      b.addresses = b.addresses.put(hdAddress(i), std::nullopt);
      indices.set(hdAddress(i), Value(i));
    }
    b.metadata = FrozenMap::of({{"address_indices", std::move(indices).buildValue()}});
    for (const auto& c : coins) b.putUtxo(c.key(), c);
    // Set before the spawn, because the new actor recovers its state from this journal.
    journal->snapshot = runtime::SnapshotData{b.build().toMap(), 3};
    return run(system->spawn(BitcoinWalletAggregate::actorName("w1"), [this] {
      // The aggregate is also kept in the fixture's wallet member, and it shares the journal that
      // the tests read back.
      wallet = std::make_shared<BitcoinWalletAggregate>("w1", journal, realKeys);
      return wallet;
    }));
  }
  // Builds an unsigned transaction whose inputs follow the order of coins, so input i spends
  // coins[i]. Unlocking scripts are empty. The single output pays 500 satoshis and the remainder
  // is left as fee, which does not matter to the script checks made here.
  static bsv::Transaction spending(const std::vector<BitcoinUtxo>& coins) {
    bsv::Transaction tx;
    for (const auto& c : coins) {
      tx.inputs.push_back({.prevout = {.txid = bsv::hashFromDisplayHex(c.txid), .index = 0},
                           .unlockingScript = bsv::Script(), .sequence = bsv::kFinalSequence});
    }
    // A pay-to-public-key-hash script: the forty digits form its 20-byte hash. No test spends this
    // output, so the hash need not belong to a key.
    tx.outputs.push_back({.satoshis = 500, .lockingScript = bsv::Script::fromHex("76a914" + std::string(40, '1') + "88ac")});
    return tx;
  }
  // Tells the message without a sender and runs the loop until idle.
  void tellAlone(const std::shared_ptr<runtime::LocalActorRef>& ref, runtime::MessagePtr message) {
    // Telling only queues the message; the loop must run before a test can look at logs or the
    // inbox. With no sender, replyTo finds no target and the handlers take their throwing branch.
    ref->tell(std::move(message));
    idle();
  }

  // The order of these members matters: realKeys and master are both initialised from crypto, so
  // crypto must be declared first.
  std::shared_ptr<const SvCryptoService> crypto = std::make_shared<SvCryptoService>();
  std::shared_ptr<WalletKeys> realKeys = std::make_shared<WalletKeys>(crypto, secureStorage);
  bsv::ExtendedPrivateKey master = run(crypto->mnemonicToHDPrivateKey(vectorPhrase(), bsv::Network::mainnet));
};

// Signs a transaction with two inputs held by different keys and follows the result to both places
// it must appear, the reply and the journal.
TEST_F(WalletAggregateSigningTest, ASignedTransactionIsAnsweredOnceItsEventIsJournaled) {
  const BitcoinUtxo a = p2pkhCoin(1, 5'000, 1);
  const BitcoinUtxo b = p2pkhCoin(2, 6'000, 2);
  auto ref = spawnHolding({a, b});
  const bsv::Transaction unsignedTx = spending({a, b});
  // The txid "draft" is deliberately not a real id, so the check below proves that the reply's id
  // was computed from the signed transaction.
  auto command = std::make_shared<SignTransactionCommand>(
      "w1", SignTransactionFields{.txid = "draft", .rawHex = unsignedTx.toHex(), .inputUtxoKeys = {a.key(), b.key()}});
  LogCapture logs;
  send(ref, command);

  const auto replies = inbox.of<TransactionSignedResponse>();
  // Counting all messages as well as the typed replies shows that no second message of another
  // kind came with the answer.
  ASSERT_EQ(inbox.messages.size(), 1u);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0]->success);
  const bsv::Transaction tx = bsv::Transaction::fromHex(replies[0]->signedTxHex);
  EXPECT_EQ(replies[0]->txid, tx.txid());
  // Each input is checked with its own coin's amount and script. The signature commits to the
  // amount, so swapping 5,000 and 6,000 would make these checks fail.
  EXPECT_EQ(bsv::verifySpend(tx, 0, {5'000, bsv::Script::fromHex(a.scriptPubKey)}), bsv::ScriptError::kOk);
  EXPECT_EQ(bsv::verifySpend(tx, 1, {6'000, bsv::Script::fromHex(b.scriptPubKey)}), bsv::ScriptError::kOk);
  EXPECT_TRUE(logs.contains("Signing tx draft with 2 UTXOs, walletType=WalletType.hd"));

  const auto events = run(journal->getEvents("BitcoinWallet_w1", 0));
  ASSERT_EQ(events.size(), 1u);
  const auto* signedEvent = dynamic_cast<const TransactionSignedEvent*>(events[0].get());
  ASSERT_NE(signedEvent, nullptr);
  EXPECT_EQ(signedEvent->txid, tx.txid());
  EXPECT_EQ(signedEvent->signedRawHex, replies[0]->signedTxHex);
  // The snapshot was at version 3, so the one new event must be 4.
  EXPECT_EQ(signedEvent->version(), 4);

  // A journal that refuses the event: the failure reply instead.
  inbox.messages.clear();
  journal->failNext = std::make_exception_ptr(StateError("disk full"));
  send(ref, std::make_shared<SignTransactionCommand>(
                "w1", SignTransactionFields{.txid = "again", .rawHex = unsignedTx.toHex(), .inputUtxoKeys = {a.key()}}));
  const auto failed = inbox.of<TransactionSignedResponse>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_FALSE(failed[0]->success);
  // The failure reply names the command's own txid and carries no hex, so a caller cannot mistake
  // it for a signed transaction.
  EXPECT_EQ(failed[0]->txid, "again");
  EXPECT_EQ(failed[0]->signedTxHex, "");
}

// Gives each signing command one bad argument and sends all three twice: first with a sender,
// where each failure becomes a reply, then without one, where it fails the command and shows up in
// the log.
TEST_F(WalletAggregateSigningTest, FailedSigningIsAnsweredByItsOwnReplyOrFailsTheCommand) {
  const BitcoinUtxo a = p2pkhCoin(1, 5'000, 1);
  auto ref = spawnHolding({a});
  const std::string raw = spending({a}).toHex();
  const auto signTx = std::make_shared<SignTransactionCommand>(
      "w1", SignTransactionFields{.txid = "draft", .rawHex = raw, .inputUtxoKeys = {"nope:0"}});
  // Index 1 is just past the end: the transaction has one input, so only index 0 is valid.
  const auto signInput = [&] {
    return std::make_shared<SignInputCommand>(
        "w1", SignInputFields{.rawHex = raw, .inputIndex = 1, .lockingScript = a.scriptPubKey, .satoshis = 5'000,
                              .keyPath = HdKeyPath{.index = 1}, .sighashType = 0x41});
  };
  // "zz" is not hexadecimal, so the raw transaction cannot be read. The test leaves the parser's
  // wording open and checks only the prefix the handler adds.
  const auto signMultisig = std::make_shared<SignMultisigTransactionCommand>(
      "w1", SignMultisigTransactionFields{.originalTransactionId = "orig", .rawHex = "zz", .derivationIndex = 1,
                                          .satoshis = 5'000, .lockingScript = a.scriptPubKey, .sighashType = 0x41});
  LogCapture logs;

  send(ref, signTx);
  send(ref, signInput());
  send(ref, signMultisig);
  ASSERT_EQ(inbox.messages.size(), 3u) << "one reply each, no failure reply";
  const auto tx = inbox.of<TransactionSignedResponse>().at(0);
  EXPECT_FALSE(tx->success);
  EXPECT_EQ(tx->error, "Bad state: UTXO nope:0 not found in wallet state");
  const auto input = inbox.of<InputSignedResponse>().at(0);
  EXPECT_FALSE(input->success);
  EXPECT_EQ(input->inputIndex, 1);
  EXPECT_EQ(input->signatureHex, "");
  EXPECT_EQ(input->error, "Invalid argument(s): Input index 1 out of range (transaction has 1 inputs)");
  const auto multisig = inbox.of<MultisigTransactionSignedResponse>().at(0);
  EXPECT_FALSE(multisig->success);
  // With no transaction read there is no computed id, so txid falls back to the original one.
  EXPECT_EQ(multisig->txid, "orig");
  EXPECT_EQ(multisig->originalTransactionId, "orig");
  EXPECT_TRUE(logs.contains("Sign transaction failed for draft: Bad state: UTXO nope:0 not found in wallet state"));
  EXPECT_TRUE(logs.contains("Sign input 1 failed for wallet w1: Invalid argument(s): Input index 1 out of range"));
  EXPECT_EQ(journalLength(), 0);

  // Without a sender the command fails with the handler's text.
  logs.clear();
  inbox.messages.clear();
  tellAlone(ref, signTx);
  tellAlone(ref, signInput());
  tellAlone(ref, signMultisig);
  EXPECT_TRUE(inbox.messages.empty());
  // The handler puts its own prefix before the same cause that was in the earlier reply, so both
  // paths can be matched by text.
  EXPECT_TRUE(logs.contains("Failed to sign transaction: Bad state: UTXO nope:0 not found in wallet state"));
  EXPECT_TRUE(logs.contains("Failed to sign input 1: Invalid argument(s): Input index 1 out of range"));
  EXPECT_TRUE(logs.contains("Failed to sign multisig transaction: "));
  EXPECT_EQ(journalLength(), 0);
}

// Both requests sign input 0 of the same transaction, yet with different keys, scripts and
// amounts, which shows that these values come from the command and not from the stored coin.
TEST_F(WalletAggregateSigningTest, InputAndMultisigSignaturesAreAnsweredAtOnce) {
  const BitcoinUtxo a = p2pkhCoin(1, 5'000, 1);
  auto ref = spawnHolding({a});
  const bsv::Transaction tx = spending({a});
  auto input = std::make_shared<SignInputCommand>(
      "w1", SignInputFields{.rawHex = tx.toHex(), .inputIndex = 0, .lockingScript = a.scriptPubKey, .satoshis = 5'000,
                            .keyPath = HdKeyPath{.index = 1}, .sighashType = 0x41});
  send(ref, input);
  // A 2-of-2 script over keys 3 and 4. The request below signs with derivation index 3 only, so
  // its signature alone would not be enough to spend such an output.
  const bsv::Script channel =
      bsv::multisigLockingScript(2, {hdKey(3).publicKey().serialize(true), hdKey(4).publicKey().serialize(true)});
  // The 9,000 satoshis differ on purpose from the coin's 5,000; the verification further down
  // passes only if the signer used the command's amount.
  send(ref, std::make_shared<SignMultisigTransactionCommand>(
                "w1", SignMultisigTransactionFields{.originalTransactionId = "orig", .rawHex = tx.toHex(),
                                                   .derivationIndex = 3, .satoshis = 9'000,
                                                   .lockingScript = channel.toHex(), .sighashType = 0x41}));
  ASSERT_EQ(inbox.messages.size(), 2u);
  bsv::SighashCache cache(tx);
  const auto one = inbox.of<InputSignedResponse>().at(0);
  EXPECT_TRUE(one->success);
  EXPECT_EQ(one->commandId, input->commandId());
  EXPECT_EQ(one->publicKeyHex, hdKey(1).publicKey().toHex());
  EXPECT_TRUE(bsv::verifyInputSignature(cache, 0, {5'000, bsv::Script::fromHex(a.scriptPubKey)},
                                        hdKey(1).publicKey(), bsv::fromHex(one->signatureHex)));
  const auto multisig = inbox.of<MultisigTransactionSignedResponse>().at(0);
  EXPECT_TRUE(multisig->success);
  // Equal to the unsigned transaction's id, which shows that the signature is returned separately
  // and not written into the transaction.
  EXPECT_EQ(multisig->txid, tx.txid());
  EXPECT_EQ(multisig->originalTransactionId, "orig");
  EXPECT_TRUE(bsv::verifyInputSignature(cache, 0, {9'000, channel}, hdKey(3).publicKey(),
                                        bsv::fromHex(multisig->signatureHex)));
  EXPECT_EQ(journalLength(), 0);
}

// Walks one coin through reserve, refused reserve, release and reserve again.
TEST_F(WalletAggregateSigningTest, ReservationsAreJournaledAndAnswered) {
  const BitcoinUtxo a = p2pkhCoin(1, 5'000, 1);
  auto ref = spawnHolding({a});
  // Neither holder sets a priority, so both reservations carry the same one, and an equal priority
  // is already enough to be refused.
  const auto reserve = [&](const std::string& holder) {
    return std::make_shared<ReserveUTXOCommand>(
        "w1", ReserveUTXOFields{.utxoKey = a.key(), .reservedByTxId = holder, .reason = "pay"});
  };
  send(ref, reserve("txA"));
  send(ref, reserve("txB"));
  const auto reserved = inbox.of<UTXOReservedResponse>();
  ASSERT_EQ(reserved.size(), 2u);
  EXPECT_TRUE(reserved[0]->success);
  EXPECT_EQ(reserved[0]->utxoKey, a.key());
  EXPECT_EQ(reserved[0]->reservedByTxId, "txA");
  EXPECT_FALSE(reserved[1]->success);
  EXPECT_EQ(reserved[1]->error, "Bad state: UTXO " + a.key() + " is already reserved with higher or equal priority");
  send(ref, std::make_shared<ReleaseUTXOsCommand>("w1", ReleaseUTXOsFields{.reservedByTxId = "txA"}));
  const auto released = inbox.of<UTXOsReleasedResponse>();
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0]->releasedUtxoKeys, std::vector<std::string>{a.key()});
  send(ref, reserve("txB"));
  EXPECT_TRUE(inbox.of<UTXOReservedResponse>().back()->success) << "released, the coin can be reserved again";
  // Three entries for four commands: txA's reservation, its release and txB's second attempt. The
  // refused attempt leaves no event.
  EXPECT_EQ(journalLength(), 3);
}

// Covers a build that uses up both coins, then a payment that meets those reservations, then a
// build that has nothing left to spend.
TEST_F(WalletAggregateSigningTest, FundingJournalsItsReservationsBeforeItsResponse) {
  const BitcoinUtxo a = p2pkhCoin(1, 5'000, 1);
  const BitcoinUtxo b = p2pkhCoin(2, 3'000, 2);
  auto ref = spawnHolding({a, b});
  const auto fund = [&](std::int64_t amount) {
    return std::make_shared<BuildFundingTransactionCommand>(
        "w1", BuildFundingTransactionFields{.correlationId = "corr", .channelId = "ch",
                                            .clientPubKey = hdKey(3).publicKey().toHex(),
                                            .serverPubKey = hdKey(4).publicKey().toHex(),
                                            .fundingAmountSats = amount, .changeAddress = hdAddress(1),
                                            .feeRate = {1, 1}});
  };
  // 6,000 is more than either coin holds, so both the 5,000 and the 3,000 must be used, giving the
  // 8,000 input total checked below.
  send(ref, fund(6'000));
  // One funding response and one reservation reply for each of the two coins. The order matters as
  // well: the funding response has to be the first message.
  ASSERT_EQ(inbox.messages.size(), 3u);
  const auto response = std::dynamic_pointer_cast<const FundingTransactionBuiltResponse>(inbox.messages[0]);
  ASSERT_NE(response, nullptr) << "the parked response first";
  EXPECT_TRUE(response->success);
  EXPECT_EQ(response->totalInputSats, 8'000);
  EXPECT_EQ(inbox.of<UTXOReservedResponse>().size(), 2u);
  const auto events = run(journal->getEvents("BitcoinWallet_w1", 0));
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    const auto* reserved = dynamic_cast<const UTXOReservedEvent*>(e.get());
    ASSERT_NE(reserved, nullptr);
    // The reservations are held under the funding transaction's own id, the value a later release
    // by holder would have to name.
    EXPECT_EQ(reserved->reservedByTxId, response->fundingTxId);
    EXPECT_EQ(reserved->priority, 10);
  }
  // The funded coins are reserved now: a payment's reservation is refused.
  send(ref, std::make_shared<ReserveUTXOCommand>(
                "w1", ReserveUTXOFields{.utxoKey = a.key(), .reservedByTxId = "pay", .reason = "pay"}));
  // The payment gives no priority of its own and does not displace the funding reservation at 10.
  EXPECT_FALSE(inbox.of<UTXOReservedResponse>().back()->success);

  // A failed build: its own reply, nothing journaled; without a sender the
  // command fails with the handler's text.
  inbox.messages.clear();
  LogCapture logs;
  // Both coins are still reserved from the first build, so the error speaks of reservations and
  // not of too small a balance.
  send(ref, fund(100'000));
  ASSERT_EQ(inbox.messages.size(), 1u);
  const auto failed = inbox.of<FundingTransactionBuiltResponse>().at(0);
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->channelId, "ch");
  EXPECT_EQ(failed->correlationId, "corr");
  EXPECT_EQ(failed->fundingTxId, "");
  EXPECT_EQ(failed->error,
            "Bad state: No available UTXOs for funding: the 2 unspent UTXO(s) are reserved for a payment in flight, "
            "until it is recorded or the reservation expires");
  tellAlone(ref, fund(100'000));
  EXPECT_TRUE(logs.contains("Failed to build funding transaction: Bad state: No available UTXOs for funding"));
  // Still the two reservations of the first build: the refused payment and both failed builds
  // added nothing.
  EXPECT_EQ(journalLength(), 2);
}

}  // namespace
}  // namespace qm::wallet
