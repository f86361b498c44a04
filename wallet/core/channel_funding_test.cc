/*
 * Exercises coin selection, change, reservations and refusals by funding small in-memory wallets
 * and parsing the transaction back from the reply's hex. The fixture builds the command and the
 * expected multisig script from the same two keys, and successful builds are verified again input
 * by input against the coins they should spend. The expected amounts follow from the size
 * estimate: 272 bytes for one P2PKH input, 420 for two.
 */
#include "wallet/core/channel_funding.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/templates.h"
#include "wallet/core/olvane_error.h"
#include "wallet/core/payment_channel_builder.h"
#include "wallet/core/wallet_signer_test_support.h"

namespace qm::wallet {
namespace {

using testing_keys::SigningFixture;

// Tests compare change only by this address's locking script, so they need no key for it.
const std::string kChangeAddress = "1BitcoinEaterAddressDontSendf59kuE";

class ChannelFundingTest : public SigningFixture {
 protected:
  // The default rate is 1 satoshi per byte, so fees equal sizes in bytes. Passing clientFirst as
  // false swaps the two public keys in the command while the expected script stays the same.
  std::shared_ptr<const BuildFundingTransactionCommand> fund(std::int64_t amount, FeeRate rate = {1, 1},
                                                             bool clientFirst = true) {
    const std::string client = bsv::toHex(clientKey.publicKey().serialize(true));
    const std::string server = bsv::toHex(serverKey.publicKey().serialize(true));
    return std::make_shared<BuildFundingTransactionCommand>(
        "w1", BuildFundingTransactionFields{.correlationId = "corr-1", .channelId = "ch-1",
                                            .clientPubKey = clientFirst ? client : server,
                                            .serverPubKey = clientFirst ? server : client,
                                            .fundingAmountSats = amount, .changeAddress = kChangeAddress,
                                            .feeRate = rate});
  }
  bsv::Script multisig() const {
    return PaymentChannelBuilder::buildMultisigRedeemScript(clientKey.publicKey(), serverKey.publicKey());
  }
  // Every input of the funding transaction verifies against its coin.
  void expectVerified(const bsv::Transaction& tx, const std::vector<BitcoinUtxo>& coins) {
    // The coins must be given in input order. This assertion guards the indexing below, but it
    // returns only from the helper; the calling test carries on.
    ASSERT_EQ(tx.inputs.size(), coins.size());
    for (std::size_t i = 0; i < coins.size(); ++i) EXPECT_EQ(verdict(tx, i, coins[i]), bsv::ScriptError::kOk) << i;
  }

  crypto::PrivateKey clientKey = crypto::PrivateKey::fromHex(std::string(63, '0') + "5");
  crypto::PrivateKey serverKey = crypto::PrivateKey::fromHex(std::string(63, '0') + "6");
  // The base class is constructed first, so sharedKeys exists by now; the funding object and its
  // signer work from the same keys.
  ChannelFunding funding{sharedKeys, std::make_shared<WalletTransactionSigner>(sharedKeys)};
};

TEST_F(ChannelFundingTest, LargestCoinsFirstUntilTheAmountAndFeeAreCovered) {
  // Two P2PKH inputs, the 71-byte 2-of-2 and a 25-byte change output: 420
  // bytes at 1 sat/byte.
  const BitcoinUtxo small = p2pkhCoin(1, 1'000, 1);
  const BitcoinUtxo large = p2pkhCoin(2, 5'000, 2);
  const BitcoinUtxo middle = p2pkhCoin(3, 3'000, 3);
  const auto state = walletWith({small, large, middle});
  // The 5,000 coin alone misses 6,000 + 272. Adding the 3,000 coin gives 8,000 against 6,000 +
  // 420, so the 1,000 coin stays unspent and 1,580 comes back as change.
  const ChannelFunding::Built built = await(funding.build(state, fund(6'000)));

  const auto& r = *built.response;
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.totalInputSats, 8'000);
  EXPECT_EQ(r.fundingOutputIndex, 1);
  EXPECT_EQ(r.channelId, "ch-1");
  EXPECT_EQ(r.correlationId, "corr-1");
  const bsv::Transaction tx = bsv::Transaction::fromHex(r.fundingTxHex);
  EXPECT_EQ(r.fundingTxId, tx.txid());
  ASSERT_EQ(tx.outputs.size(), 2u);
  EXPECT_EQ(tx.outputs[0], (bsv::TxOutput{8'000 - 6'000 - 420, bsv::Address::fromString(kChangeAddress).lockingScript()}));
  EXPECT_EQ(tx.outputs[1], (bsv::TxOutput{6'000, multisig()}));
  expectVerified(tx, {large, middle});

  ASSERT_EQ(built.reservations.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const UTXOReservedEvent& e = *built.reservations[i];
    EXPECT_EQ(e.txid, i == 0 ? large.txid : middle.txid);
    EXPECT_EQ(e.reservedByTxId, tx.txid());
    EXPECT_EQ(e.reservationReason, "Payment channel funding: ch-1");
    EXPECT_EQ(e.priority, 10);
    EXPECT_EQ(e.expiresAt, e.timestamp() + Duration::seconds(3600));
    // The first event has version 6, one past the fixture's state version of 5.
    EXPECT_EQ(e.version(), 6 + static_cast<int>(i));
  }
}

TEST_F(ChannelFundingTest, AnExactFitMakesNoChangeYetItsFeeCountedOne) {
  // One P2PKH input, the 2-of-2 and a change output: 272 bytes.
  const BitcoinUtxo exact = p2pkhCoin(1, 10'272, 1);
  const auto state = walletWith({exact});
  // Both rounds can spend the same coin because build does not alter the state. 10,272 less 10,000
  // and the fee of 272 leaves exactly zero, so no change output is added and the funding output
  // moves to index 0.
  for (bool clientFirst : {true, false}) {
    const ChannelFunding::Built built = await(funding.build(state, fund(10'000, {1, 1}, clientFirst)));
    const bsv::Transaction tx = bsv::Transaction::fromHex(built.response->fundingTxHex);
    ASSERT_EQ(tx.outputs.size(), 1u) << clientFirst;
    EXPECT_EQ(tx.outputs[0], (bsv::TxOutput{10'000, multisig()})) << "keys sorted whichever is the client's";
    EXPECT_EQ(built.response->fundingOutputIndex, 0);
    expectVerified(tx, {exact});
  }
}

TEST_F(ChannelFundingTest, ReservationVersionsContinueTheStateVersion) {
  const std::vector<BitcoinUtxo> coins{p2pkhCoin(1, 1'000, 1), p2pkhCoin(2, 1'000, 2), p2pkhCoin(3, 1'000, 3)};
  const auto state = walletWith(coins, 6, {}, 41);
  // A zero rate makes the target exactly 2,500: two coins reach 2,000, so the third is needed. All
  // three amounts are equal, so the verification below also checks that ties keep their order.
  const ChannelFunding::Built built = await(funding.build(state, fund(2'500, {0, 1})));
  ASSERT_EQ(built.reservations.size(), 3u);
  EXPECT_EQ(built.reservations[0]->version(), 42);
  EXPECT_EQ(built.reservations[1]->version(), 43);
  EXPECT_EQ(built.reservations[2]->version(), 44);
  expectVerified(bsv::Transaction::fromHex(built.response->fundingTxHex), coins);
}

TEST_F(ChannelFundingTest, HeldReservedAndWatchOnlyCoinsAreNeverCandidates) {
  const std::string watched = "1CounterpartyXXXXXXXXXXXXXXXUWLpVr";
  // Each excluded coin is larger than the free one, so if one of the filters let its coin through,
  // that coin would sort to the front of the candidates.
  const BitcoinUtxo held = p2pkhCoin(1, 9'000, 1);
  BitcoinUtxo reserved = p2pkhCoin(2, 8'000, 2).copyWith(
      BitcoinUtxo::Changes{.status = UTXOStatus::reserved, .reservedByTxId = "other", .reservationReason = "pay"});
  const BitcoinUtxo watchOnly = coin(3, 7'000, bsv::Address::fromString(watched).lockingScript(), watched);
  const BitcoinUtxo free = p2pkhCoin(4, 1'000, 4);
  auto state = walletWith({held, reserved, watchOnly, free}, 6, {watched});
  WalletStateBuilder b = state->toBuilder();
  // The hold is written straight into the state's metadata, as a map from coin key to the holding
  // transaction, and the held coin itself is left unchanged.
  b.metadata = b.metadata.put("deferredHolds", Value::map({{held.key(), "txH"}}));
  state = std::make_shared<const WalletState>(std::move(b).build());

  const std::vector<BitcoinUtxo> candidates = ChannelFunding::fundingCandidates(*state);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].key(), free.key());

  // Too little: the coded refusal with the need and the total.
  try {
    await(funding.build(state, fund(5'000)));
    ADD_FAILURE() << "funded";
  } catch (const OlvaneStateError& e) {
    EXPECT_EQ(e.olvaneCode(), OlvaneErrorCode::insufficientFunds);
    // The need is 5,000 plus the 272-byte fee of the one coin selected.
    EXPECT_EQ(e.toString(), "Bad state: Insufficient funds: need 5272, have 1000");
  }

  // No candidate at all: the balance rules' sentence.
  auto none = walletWith({reserved});
  // The wallet does own a coin, so the message has to say that it is reserved, not that the wallet
  // is empty.
  EXPECT_EQ(failure(funding.build(none, fund(5'000))),
            "Bad state: No available UTXOs for funding: the 1 unspent UTXO(s) are reserved for a payment in flight, "
            "until it is recorded or the reservation expires");
}

TEST_F(ChannelFundingTest, Refusals) {
  const auto notCreated = testing_keys::makeState({.created = false});
  const auto xpub = testing_keys::makeState({.type = WalletType::xpub});
  EXPECT_EQ(failure(funding.build(notCreated, fund(1'000))),
            "Bad state: Cannot build funding transaction for non-existent wallet");
  EXPECT_EQ(failure(funding.build(xpub, fund(1'000))), "Bad state: Signing (funding) not supported for watch-only wallets");
  // A coin the wallet writes no unlocking script for.
  bsv::Script tagged = bsv::Address::fromString(hdAddress(1)).lockingScript();
  // The extra opcode after a complete P2PKH script means it no longer matches that template,
  // although its address still belongs to the wallet.
  tagged.addOpcode(bsv::Opcode::OP_RETURN);
  const auto odd = walletWith({coin(1, 9'000, tagged, hdAddress(1))});
  EXPECT_NE(failure(funding.build(odd, fund(1'000))).find("not a P2PKH, P2PK or bare multisig script"),
            std::string::npos)
      << "the size estimate refuses it before any signing";
}

}  // namespace
}  // namespace qm::wallet
