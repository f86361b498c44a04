#pragma once

// The rig of the tests of a channel's end: the channel rig with the real ARC
// actor on the loopback transaction processor and the real SPV actor, a
// header chain over the read model's headers (for the median time past a
// refund claim is held to), payments journaled on both sides of a channel
// with the wallets' own signatures, and a way into the manager's private
// steps of the return leg.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wallet/actors/payment_channel_test_support.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/network_params.h"
#include "wallet/core/channel_commands.h"

namespace qm::wallet {

// Reaches the manager's aggregates and its return-leg steps.
class PaymentChannelEndingTestPeer {
 public:
  static runtime::ActorRefPtr aggregate(PaymentChannelManagerActor& manager, const std::string& channelId) {
    auto it = manager.aggregates_.find(channelId);
    return it == manager.aggregates_.end() ? nullptr : it->second;
  }
  // The return leg's hex, or none.
  static std::optional<std::string> returnLegHex(PaymentChannelManagerActor& manager,
                                                 const FullChannelStateResponse& state, bool allowRefund,
                                                 const std::optional<std::string>& preferTxId) {
    auto leg = manager.returnLeg(state, allowRefund, preferTxId);
    if (!leg) return std::nullopt;
    return leg->txHex;
  }
  static std::optional<std::string> fundingSpendBeef(const FullChannelStateResponse& state, const std::string& hex) {
    return PaymentChannelManagerActor::fundingSpendBeef(state, hex);
  }
  // Records `tx` as this side's return leg (to `address`) in the channel's
  // wallet.
  static Future<std::string> recordReturnLeg(PaymentChannelManagerActor& manager, const std::string& channelId,
                                             std::shared_ptr<const FullChannelStateResponse> state,
                                             const bsv::Transaction& tx, const std::string& address) {
    PaymentChannelManagerActor::ReturnLeg leg{
        .txHex = tx.toHex(), .address = address, .tx = std::make_shared<const bsv::Transaction>(tx)};
    return manager.recordReturnLegInWallet(channelId, std::move(state), std::move(leg));
  }
};

namespace testing {

class PaymentChannelEndingTest : public PaymentChannelTest {
 protected:
  PaymentChannelEndingTest() { realChainServices = true; }

  // One payment journaled on both sides.
  struct Paid {
    std::int64_t sequence = 0;
    std::string unsignedHex = {};  // the client's copy
    std::string signedHex = {};    // the server's, fully signed
    std::string txid = {};         // of the fully signed one
  };

  runtime::ActorRefPtr aggregateOf(const std::string& channelId) {
    details(channelId);  // spawns it when needed
    return PaymentChannelEndingTestPeer::aggregate(*channelManager, channelId);
  }

  // The wallet's channel signature (sighash 65) over input 0 of `txHex`.
  std::string walletSignature(const std::string& walletId, const FullChannelStateResponse& state,
                              const std::string& txHex, const std::string& label) {
    const bsv::Script multisig = PaymentChannelBuilder::buildMultisigRedeemScript(
        bsv::PublicKey::fromHex(*state.clientPubKeyHex), bsv::PublicKey::fromHex(*state.serverPubKeyHex));
    command(walletId, std::make_shared<SignMultisigTransactionCommand>(
                          walletId, SignMultisigTransactionFields{.originalTransactionId = label,
                                                                  .rawHex = txHex,
                                                                  .derivationIndex = state.derivationIndex.value_or(0),
                                                                  .satoshis = state.fundingAmountSats.toInt64(),
                                                                  .lockingScript = multisig.toHex(),
                                                                  .sighashType = 65}));
    auto signedReplies = inbox.of<MultisigTransactionSignedResponse>();
    EXPECT_FALSE(signedReplies.empty());
    if (signedReplies.empty()) return {};
    EXPECT_TRUE(signedReplies.back()->success) << signedReplies.back()->error.value_or("");
    return signedReplies.back()->signatureHex;
  }

  std::string commandError(const std::string& channelId, std::shared_ptr<ChannelCommand> command) {
    const runtime::MessagePtr answer = run(aggregateOf(channelId)->ask(std::move(command), Duration::seconds(5)));
    const auto* result = dynamic_cast<const ChannelCommandResult*>(answer.get());
    if (result == nullptr) return "no ChannelCommandResult";
    return result->success ? std::string() : result->error.value_or("failed");
  }

  // A payment of `amount` from the client to the server, built as the
  // client builds it, signed by both wallets and journaled in both channel
  // aggregates as the payment steps journal it.
  Paid pay(const Channel& c, std::int64_t amount) {
    auto client = details(c.client);
    auto server = details(c.server);
    Paid paid{.sequence = client->latestSequenceNumber + 1};
    const BigInt newServer = client->serverBalanceSats + BigInt(amount);
    const BigInt newClient = client->clientBalanceSats - BigInt(amount);
    const ChannelTransactionResult built = PaymentChannelBuilder::buildPaymentTransaction(
        {.clientAddress = c.clientAddress,
         .clientPublicKey = bsv::PublicKey::fromHex(c.clientPubKey),
         .feeRate = kChannelRate,
         .fundingAmount = c.amount,
         .fundingOutputIndex = c.fundingOutputIndex,
         .fundingTxId = c.fundingTxId,
         .sequenceNumber = static_cast<std::uint32_t>(paid.sequence),
         .serverAddress = c.serverAddress,
         .serverAmount = newServer,
         .serverPublicKey = bsv::PublicKey::fromHex(c.serverPubKey)});
    paid.unsignedHex = built.txHex;
    const std::string clientSignature =
        walletSignature("wc", *client, built.txHex, "test-payment-" + std::to_string(paid.sequence));
    const std::string serverSignature =
        walletSignature("ws", *server, built.txHex, "test-ack-" + std::to_string(paid.sequence));
    paid.signedHex = PaymentChannelBuilder::applyMultisigSignatures(
                         bsv::PublicKey::fromHex(c.clientPubKey), bsv::fromHex(clientSignature),
                         bsv::PublicKey::fromHex(c.serverPubKey), bsv::fromHex(serverSignature),
                         bsv::Transaction::fromHex(built.txHex))
                         .toHex();
    paid.txid = bsv::Transaction::fromHex(paid.signedHex).txid();
    EXPECT_EQ(commandError(c.client, std::make_shared<RecordPaymentCommand>(
                                         c.client, RecordPaymentFields{.amountSats = BigInt(amount),
                                                                       .sequenceNumber = paid.sequence,
                                                                       .paymentTxHex = built.txHex,
                                                                       .paymentTxId = built.txid,
                                                                       .clientSignatureHex = clientSignature,
                                                                       .newClientBalanceSats = newClient,
                                                                       .newServerBalanceSats = newServer,
                                                                       .purpose = "test",
                                                                       .feeRate = kChannelRate,
                                                                       .timing = standardTiming()})),
              "");
    EXPECT_EQ(commandError(c.server, std::make_shared<AcknowledgePaymentCommand>(
                                         c.server, AcknowledgePaymentFields{.amountSats = BigInt(amount),
                                                                            .paymentTxHex = built.txHex,
                                                                            .clientSignatureHex = clientSignature,
                                                                            .serverSignatureHex = serverSignature,
                                                                            .fullySignedPaymentTxHex = paid.signedHex,
                                                                            .sequenceNumber = paid.sequence,
                                                                            .newClientBalanceSats = newClient,
                                                                            .newServerBalanceSats = newServer,
                                                                            .feeRate = kChannelRate,
                                                                            .timing = standardTiming()})),
              "");
    idle();
    return paid;
  }

  // Headers whose median time past is `mtp`: eleven blocks one second
  // apart around it on the active chain, every header stored in the read
  // model, and a manager over a header chain read from there.
  void headersWithMedianTimePast(std::int64_t mtp) {
    chain.setSpacing(1);
    qm::testing::RegtestChain::MineOptions first;
    first.timestamp = static_cast<std::uint32_t>(mtp - 5);
    chain.mine(first);
    chain.mineBlocks(10);
    useStoredHeaders();
  }
  // One more block: the median time past moves one second on.
  void oneMoreBlock() {
    chain.mine();
    useStoredHeaders();
  }
  void useStoredHeaders() {
    for (std::int64_t h = 0; h <= chain.tipHeight(); ++h) run(readModel->storeBlockHeader(chain.at(h).header, h));
    EventLoop* clock = loop.get();
    headerChain = std::make_shared<BlockHeaderChain>(*readModel, BlockHeaderAnchor{chain.genesis().header, 0},
                                                     NetworkParams::regtest(), [clock] { return clock->wallNow(); });
    run(headerChain->initialize());
    restartManager(headerChain);
  }
  // A new manager over the same rig, with the header chain given.
  void restartManager(std::shared_ptr<BlockHeaderChain> headers) {
    stopChannelManager();
    PaymentChannelManagerDependencies deps{.arcActor = arc,
                                           .channelProjection = channelProjectionRef,
                                           .crypto = crypto,
                                           .eventStore = journal,
                                           .headerChain = std::move(headers),
                                           .addressNetwork = bsv::Network::mainnet,
                                           .spvActor = spvRef,
                                           .readModel = readModel,
                                           .timing = standardTiming(),
                                           .walletManager = walletProbe,
                                           .walletProjection = projectionRef};
    auto spawned = run(system->spawnAndGetActor<PaymentChannelManagerActor>(
        PaymentChannelManagerActor::kActorName, [deps] { return std::make_shared<PaymentChannelManagerActor>(deps); }));
    channelManager = spawned.actor;
    channelManagerRef = spawned.ref;
  }

  // The wallet's coins of a transaction, by output index.
  std::vector<BitcoinUtxo> coinsOf(const std::string& walletId, const std::string& txid) {
    return run(readModel->getUTXOsByTxid(walletId, txid));
  }
  std::optional<BitcoinTransaction> walletTransaction(const std::string& walletId, const std::string& txid) {
    return run(readModel->getTransaction(txid, walletId));
  }
  std::size_t submissionsOf(const std::string& txid) const {
    std::size_t n = 0;
    for (const auto& submission : fakeArc->submissions()) n += submission.txid == txid ? 1 : 0;
    return n;
  }

  std::shared_ptr<BlockHeaderChain> headerChain;
};

}  // namespace testing
}  // namespace qm::wallet
