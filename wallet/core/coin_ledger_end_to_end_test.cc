// A payment's whole road through the real aggregate and journal: the coin
// received, the payment recorded and held, seen on the network, its spend
// applied and its proof confirming it; then an aggregate recovered from the
// journal holds the same coins, balances and records.

#include <gtest/gtest.h>

#include "wallet/core/coin_ledger_test_support.h"
#include "wallet/core/wallet_records.h"

namespace qm::wallet {
namespace {

using testing::keyOf;
using testing::outpointOf;

// Drives one wallet through commands only, then spawns a second aggregate on the same journal.
// `wallet` is the aggregate spawned last, so its state is read through that pointer.
class CoinLedgerEndToEndTest : public testing::WalletAggregateTest {
 protected:
  const testing::TestKey own{1};
  const testing::TestKey stranger{4};

  // The persistence id stays "w1" whatever the actor's name, so a second spawn recovers from what
  // the first one wrote. The factory also replaces `wallet`, so a state still needed from the
  // earlier aggregate must be taken before.
  std::shared_ptr<runtime::LocalActorRef> spawnAs(const std::string& actorName) {
    return run(system->spawn(actorName, [this] {
      wallet = std::make_shared<BitcoinWalletAggregate>("w1", journal, keys);
      return wallet;
    }));
  }
  // Sends the command and checks the legacy spends of the new state: none.
  void step(const std::shared_ptr<runtime::LocalActorRef>& ref, runtime::MessagePtr command) {
    send(ref, std::move(command));
    EXPECT_TRUE(wallet->state()->legacyDeferredSpends().empty());
  }
};

TEST_F(CoinLedgerEndToEndTest, APaymentFromRecordToProofRecoversToTheSameWallet) {
  auto ref = spawnAs("wallet-w1");
  send(ref, create("w1", Value::map({{"network", "mainnet"}})));
  // The address has to belong to the wallet before the payment is recorded, as the change of 8800
  // sent to it is expected to count in the balance.
  step(ref, std::make_shared<RegisterDiscoveredAddressCommand>("w1", RegisterDiscoveredAddressFields{.address = own.address}));

  const bsv::Transaction funding = testing::fundingOf({10000}, own.p2pkh(), 3);
  const auto receive = std::make_shared<ReceiveUTXOCommand>(
      "w1", ReceiveUTXOFields{.txid = funding.txid(), .vout = 0, .satoshis = BigInt(10000),
                              .scriptPubKey = own.p2pkh().toHex(), .address = own.address, .blockHeight = 100,
                              .initialStatus = UTXOStatus::available});
  step(ref, receive);
  // Both counts are taken before the repeat, so that the checks below see only what the repeat
  // adds.
  const std::int64_t afterReceive = journalLength();
  const std::size_t answers = inbox.messages.size();
  // A separate command object with the same fields, naming the same outpoint again.
  step(ref, std::make_shared<ReceiveUTXOCommand>("w1", static_cast<const ReceiveUTXOFields&>(*receive)));
  EXPECT_EQ(journalLength(), afterReceive);  // a repeated receive journals nothing
  EXPECT_EQ(inbox.messages.size(), answers);  // and answers nothing

  // Output 0 pays the stranger 1000 and output 1 returns 8800; together 9800 of the 10000 spent,
  // which leaves the fee of 200 given in the command.
  const bsv::Transaction payment = testing::transactionOf({outpointOf(funding, 0)},
                                                          {{1000, stranger.p2pkh()}, {8800, own.p2pkh()}});
  const std::string txid = payment.txid();
  step(ref, std::make_shared<RecordOutgoingTransactionCommand>(
                "w1", RecordOutgoingTransactionFields{.txid = txid, .rawHex = payment.toHex(), .totalInputSats = 10000,
                                                      .totalOutputSats = 9800, .fee = 200, .numInputs = 1,
                                                      .numOutputs = 2, .txVersion = 1,
                                                      .spentUtxoKeys = {keyOf(funding, 0)},
                                                      .recipientAddresses = {stranger.address},
                                                      .paymentAmount = BigInt(1000), .changeAddress = own.address,
                                                      .changeAmount = BigInt(8800), .purpose = "invoice-payment"}));
  // The hold reserves the whole input, 10000 and not only the 1000 paid, while the change already
  // counts as unconfirmed.
  EXPECT_EQ(wallet->state()->utxos().find(keyOf(funding, 0))->status, UTXOStatus::reserved);
  EXPECT_EQ(wallet->state()->reservedBalance(), BigInt(10000));
  EXPECT_EQ(wallet->state()->unconfirmedBalance(), BigInt(8800));

  step(ref, std::make_shared<RecordTransactionNetworkStatusCommand>(
                "w1", RecordTransactionNetworkStatusFields{.txid = txid, .networkStatus = "SEEN_ON_NETWORK", .source = "arc"}));
  // Being seen moves the payment's record on; the coin itself becomes spent only with the next
  // command.
  EXPECT_EQ((*DeferredPayments::record(*wallet->state(), txid))["state"].asText(), "seen");
  // Applying the spend settles both sides: the reserved input becomes spent, and the change,
  // output 1, becomes available.
  step(ref, std::make_shared<ApplyDeferredSpendCommand>("w1", ApplyDeferredSpendFields{.txid = txid, .rawHex = payment.toHex()}));
  EXPECT_EQ(wallet->state()->utxos().find(keyOf(funding, 0))->status, UTXOStatus::spent);
  EXPECT_EQ(wallet->state()->utxos().find(keyOf(payment, 1))->status, UTXOStatus::available);
  step(ref, std::make_shared<ConfirmTransactionCommand>(
                "w1", ConfirmTransactionFields{.txid = txid, .blockHeight = 101, .blockHash = "00ab", .onlyIfRecorded = true}));

  // Keeps the first aggregate's final state, since spawnAs below makes `wallet` point to another
  // aggregate.
  const auto live = wallet->state();
  // The proof moves the 8800 of change from unconfirmed to confirmed, and the change coin takes
  // the block height 101 of the payment, not the 100 of the funding.
  EXPECT_EQ(live->confirmedBalance(), BigInt(8800));
  EXPECT_EQ(live->reservedBalance(), BigInt(0));
  EXPECT_EQ(live->utxos().find(keyOf(payment, 1))->blockHeight, 101);
  EXPECT_EQ((*DeferredPayments::record(*live, txid))["state"].asText(), "mined");
  EXPECT_EQ((*OutgoingTransactions::outgoingRecord(*live, txid))["status"].asText(), "confirmed");
  EXPECT_TRUE(records::holds(live->metadata()).empty());

  spawnAs("wallet-w1-recovered");
  const auto recovered = wallet->state();
  // Compares the pointers: with one and the same state object on both sides, every comparison
  // below would hold without proving anything.
  ASSERT_NE(recovered, live);
  EXPECT_EQ(recovered->version(), live->version());
  EXPECT_EQ(recovered->confirmedBalance(), live->confirmedBalance());
  EXPECT_EQ(recovered->unconfirmedBalance(), live->unconfirmedBalance());
  EXPECT_EQ(recovered->reservedBalance(), live->reservedBalance());
  // Equal counts, together with finding every live coin in the recovered state, mean that neither
  // side has a coin the other lacks.
  EXPECT_EQ(recovered->utxos().length(), live->utxos().length());
  live->utxos().forEach([&](const std::string& key, const BitcoinUtxo& coin) {
    const BitcoinUtxo* again = recovered->utxos().find(key);
    // Inside the lambda ASSERT_NE returns from the lambda only, so a missing coin is reported and
    // the loop goes on to the next.
    ASSERT_NE(again, nullptr) << key;
    EXPECT_TRUE(again->identical(coin)) << key;
  });
  // The payment's bookkeeping lives in the metadata and not in the coins, so it is compared on its
  // own.
  for (const char* key : {"outgoingTransactions", "deferredSpends", "deferredHolds"}) {
    ASSERT_NE(recovered->metadata().find(key), nullptr) << key;
    EXPECT_EQ(*recovered->metadata().find(key), *live->metadata().find(key)) << key;
  }
  EXPECT_TRUE(recovered->legacyDeferredSpends().empty());
}

}  // namespace
}  // namespace qm::wallet
