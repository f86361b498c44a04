// The refund: built and signed by the client, countersigned by the server,
// completed and verified by the client; every signature from the channel's
// wallet under sighash type 65, matched by label.

#include <gtest/gtest.h>

#include "wallet/actors/payment_channel_test_support.h"
#include "wallet/core/channel_test_support.h"

namespace qm::wallet::testing {
namespace payment_channel_refund_test_detail {

// Fixture for the refund steps between a client channel in wallet "wc" and a server channel in
// wallet "ws". The cases run the inherited helpers in protocol order: accepted, buildFunding,
// buildRefund, signRefundOnServer, recordRefundSignature. Each step leaves what the next one needs
// in the shared Channel, so the order matters. Checks are made on the reply, the channel's
// journal, the mail sent to the wallets and the log, which together show whether a failed step
// left a trace.
class PaymentChannelRefundTest : public PaymentChannelTest {
 protected:
  // A refund built on the server's channel of `c` (a server only builds).
  std::shared_ptr<const RefundTransactionBuiltResponse> buildOnServer(const Channel& c, std::int64_t lockTime,
                                                                      BigInt amount) {
    // The funding is made up: a txid of 64 letters, output 0 and no funding hex. Only the lock
    // time and the amount vary between calls, so a refusal comes from one of those two.
    return ask<RefundTransactionBuiltResponse>(std::make_shared<BuildRefundTransactionMessage>(
        BuildRefundTransactionMessageFields{.channelId = c.server, .walletId = "ws", .fundingTxId = std::string(64, 'a'),
                                            .fundingOutputIndex = 0, .fundingAmountSats = std::move(amount),
                                            .clientPubKey = c.clientPubKey, .clientAddress = c.clientAddress,
                                            .serverPubKey = c.serverPubKey, .lockTimeUnix = lockTime,
                                            .fundingTxHex = std::nullopt, .totalInputSats = 0}));
  }
};

// All cases share one accepted channel. That works because building on the server journals
// nothing, so no case can change the starting point of the next.
TEST_F(PaymentChannelRefundTest, BuildingTable) {
  Channel c = accepted("build");
  struct Case {
    std::string name;
    std::int64_t lockTime;
    std::int64_t amount;
    std::string error;  // empty: built
  };
  // The first three rows sit on the edges of the accepted lock time range: 499999999 is one below
  // the lowest value and is refused, while 500000000 and 4294967295 are both inside. The last row
  // uses a valid time, so its 5 sats, less than the fee leaves room for, are the only reason to
  // fail.
  const Case cases[] = {
      {"a block height", 499'999'999, 20'000,
       "TransactionBuildException (INVALID_LOCKTIME): Refund lockTimeUnix 499999999 is not a Unix timestamp "
       "nLockTime (must be in 500000000..4294967295; smaller values are block heights)"},
      {"the first Unix time", 500'000'000, 20'000, ""},
      {"the last Unix time", 4'294'967'295, 20'000, ""},
      {"a funding the fee consumes", 600'000'000, 5,
       "TransactionBuildException (DUST_OUTPUT): Refund amount after fee is below 1 sat"},
  };
  // The journal position and the mail count are taken once before the loop, so the two checks
  // after it cover all the cases together, the failing ones included.
  const std::int64_t journaled = channelJournal(c.server);
  const std::size_t mail = walletMail->size();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto reply = buildOnServer(c, k.lockTime, BigInt(k.amount));
    ASSERT_TRUE(reply);
    // A refusal is still a reply: success is false, the hex is empty and the same text goes to the
    // log as a warning. The loop moves on here because there is no transaction to parse.
    if (!k.error.empty()) {
      EXPECT_FALSE(reply->success);
      EXPECT_EQ(reply->error, k.error);
      EXPECT_EQ(reply->refundTxHex, "");
      EXPECT_TRUE(logged("Building the refund transaction for channel " + c.server + " failed: " + k.error,
                         Level::WARNING));
      continue;
    }
    ASSERT_TRUE(reply->success) << reply->error.value_or("");
    const bsv::Transaction refund = bsv::Transaction::fromHex(reply->refundTxHex);
    ASSERT_EQ(refund.inputs.size(), 1u);
    // A lock time only binds while some input has a sequence below the final value 0xffffffff.
    // With the single input at 0 the refund cannot be mined before its lock time.
    EXPECT_EQ(refund.inputs[0].sequence, 0u);
    EXPECT_EQ(refund.inputs[0].prevout.txidHex(), std::string(64, 'a'));
    // The lock time is widened to 64 bits before the comparison, since 4294967295 fits an unsigned
    // 32-bit field but would turn negative in a signed one.
    EXPECT_EQ(static_cast<std::int64_t>(refund.lockTime), k.lockTime);
    ASSERT_EQ(refund.outputs.size(), 1u);
    // The whole refund goes back to the client in one output. A second output, for example to the
    // server, would already fail the size check above.
    EXPECT_EQ(refund.outputs[0].lockingScript, bsv::Address::fromString(c.clientAddress).lockingScript());
  }
  // A server builds without signing or journaling.
  EXPECT_EQ(channelJournal(c.server), journaled);
  EXPECT_EQ(walletCommands("SignMultisigTransactionCommand", mail), 0u);
}

// Follows one refund through both sides and checks at each step which wallet signed, under which
// label, and what the channel recorded.
TEST_F(PaymentChannelRefundTest, TheClientsRefundIsSignedJournaledCountersignedAndCompleted) {
  // The client's wallet needs coins before buildFunding, since the funding transaction is paid
  // from it.
  fund("wc", 25'000);
  Channel c = accepted("full");
  buildFunding(c);
  // Counted after buildFunding, so that the single signing command expected below can only come
  // from building the refund.
  const std::size_t mail = walletMail->size();
  auto built = buildRefund(c);
  ASSERT_TRUE(built && built->success) << built->error.value_or("");
  // The client's wallet signed its half under its channel key, type 65.
  ASSERT_EQ(walletCommands("SignMultisigTransactionCommand", mail), 1u);
  // The signing command is the newest mail at this point. The cast is asserted because a different
  // last command would give a null pointer that the next lines read through.
  const auto* clientSigning = dynamic_cast<const SignMultisigTransactionCommand*>(walletMail->back().command.get());
  ASSERT_TRUE(clientSigning);
  EXPECT_EQ(walletMail->back().walletId, "wc");
  // The client's label starts with "client-refund-" and the server's with "refund-", each followed
  // by that side's own channel id. Replies are matched on this text, so the two must stay
  // distinct.
  EXPECT_EQ(clientSigning->originalTransactionId, "client-refund-" + c.client);
  EXPECT_EQ(clientSigning->sighashType, 65);
  // The refund must be signed with the key derived for this channel. Another index would give a
  // signature that does not match the client key in the funding script.
  EXPECT_EQ(clientSigning->derivationIndex, *details(c.client)->derivationIndex);
  auto refundBuilt = channelEvents<RefundBuiltEvent>(c.client);
  ASSERT_EQ(refundBuilt.size(), 1u);
  EXPECT_EQ(refundBuilt[0]->refundTxHex, c.refundTxHex);
  EXPECT_EQ(refundBuilt[0]->fundingInputSats, c.fundingInputSats);
  // The sighash type is the last byte of the signature, so its last two hex digits are compared:
  // 65 in decimal is 41 in hex.
  EXPECT_EQ(refundBuilt[0]->clientSignatureHex.substr(refundBuilt[0]->clientSignatureHex.size() - 2), "41");

  auto countersigned = signRefundOnServer(c, std::string("ws"));
  ASSERT_TRUE(countersigned && countersigned->success) << countersigned->error.value_or("");
  // The newest mail is now the server's signing command, since countersigning is the last step
  // that wrote to a wallet.
  const auto* serverSigning = dynamic_cast<const SignMultisigTransactionCommand*>(walletMail->back().command.get());
  ASSERT_TRUE(serverSigning);
  EXPECT_EQ(walletMail->back().walletId, "ws");
  EXPECT_EQ(serverSigning->originalTransactionId, "refund-" + c.server);
  EXPECT_EQ(serverSigning->sighashType, 65);
  // The server reaches "refundSigned" by countersigning. The client gets there only once it has
  // recorded the server's signature, which is the next step.
  EXPECT_EQ(details(c.server)->status, "refundSigned");

  auto recorded = recordRefundSignature(c);
  ASSERT_TRUE(recorded && recorded->success) << recorded->error.value_or("");
  auto client = details(c.client);
  EXPECT_EQ(client->status, "refundSigned");
  ASSERT_TRUE(client->signedRefundTxHex);
  // Checks the completed refund against the funding output it spends, not just that some hex was
  // stored.
  EXPECT_TRUE(spendsFunding(c, *client->signedRefundTxHex));
  EXPECT_EQ(bsv::Transaction::fromHex(*client->signedRefundTxHex).lockTime, static_cast<std::uint32_t>(c.lockTime));

  // A second server signature changes nothing.
  const std::int64_t journaled = channelJournal(c.client);
  // Recording the same signature again answers with success but leaves the journal position and
  // the stored refund as they were, so a client that repeats the message does no harm.
  auto again = recordRefundSignature(c);
  ASSERT_TRUE(again && again->success) << again->error.value_or("");
  EXPECT_EQ(channelJournal(c.client), journaled);
  EXPECT_EQ(details(c.client)->signedRefundTxHex, client->signedRefundTxHex);
}

// A signing request may name a wallet, but the name is only checked against the channel's own
// wallet and never selects another one.
TEST_F(PaymentChannelRefundTest, SigningRequestsNameTheChannelsWalletOrNone) {
  struct Case {
    std::string name;
    std::optional<std::string> walletId;
    std::string error;  // empty: signed
  };
  // The expected text of the last row contains "ch-other-server", which comes from the case name
  // passed to accepted. Renaming that case means changing the text too. Wallet "wc" is the
  // client's real wallet, so the refusal is about ownership and not about an unknown id.
  const Case cases[] = {
      {"own", std::string("ws"), ""},
      {"none", std::nullopt, ""},
      {"empty", std::string(""), ""},
      {"other", std::string("wc"),
       "Bad state: Refund signing request for channel ch-other-server names wallet wc, but the channel belongs to "
       "wallet ws: refused"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case funds the client again and opens its own channel, because a refund that one case
    // has countersigned would spoil the next.
    fund("wc", 25'000);
    Channel c = accepted(k.name);
    buildFunding(c);
    ASSERT_TRUE(buildRefund(c)->success);
    // Taken after buildRefund, which itself sends a signing command to the client's wallet.
    // Counting from earlier would make the zero expected in the refused case wrong.
    const std::size_t mail = walletMail->size();
    auto reply = signRefundOnServer(c, k.walletId);
    ASSERT_TRUE(reply);
    if (k.error.empty()) {
      EXPECT_TRUE(reply->success) << reply->error.value_or("");
      EXPECT_EQ(channelEvents<RefundCountersignedEvent>(c.server).size(), 1u);
      continue;
    }
    EXPECT_FALSE(reply->success);
    EXPECT_EQ(reply->error, k.error);
    // The wallet id is compared before any wallet is asked, so a refused request produces no
    // signature at all and the channel stays "accepted".
    EXPECT_EQ(walletCommands("SignMultisigTransactionCommand", mail), 0u);
    EXPECT_EQ(details(c.server)->status, "accepted");
    EXPECT_TRUE(logged("Signing the refund transaction for channel " + c.server + " failed: " + k.error,
                       Level::WARNING));
  }
}

// Runs a stray reply, a mismatched reply, a silent wallet and a refusing wallet against one
// channel, then lets the real wallet sign. The last step only works if none of the failures left
// anything behind.
TEST_F(PaymentChannelRefundTest, RepliesAreMatchedByLabel) {
  fund("wc", 25'000);
  Channel c = accepted("late");
  buildFunding(c);
  ASSERT_TRUE(buildRefund(c)->success);

  // A late "refund-" reply with nothing pending is ignored.
  const std::int64_t journaled = channelJournal(c.server);
  const std::size_t before = replies.messages.size();
  channelManagerRef->tell(std::make_shared<MultisigTransactionSignedResponse>(MultisigTransactionSignedReplyFields{
                              .walletId = "ws", .txid = "t", .originalTransactionId = "refund-" + c.server,
                              .signatureHex = "3006020101020101" "41", .success = true}),
                          asker);
  // Lets the manager handle the stray message first. Without this the checks below could pass
  // simply because nothing had been processed yet.
  idle();
  EXPECT_EQ(channelJournal(c.server), journaled);
  EXPECT_EQ(repliesSince(before), 0u);

  // A wallet that answers another request's label: the mismatch is told.
  *walletHook = [](const WalletMail& mail, const runtime::ActorRefPtr&) {
    // A hook that returns false passes the mail on to the real wallet, and one that returns true
    // has dealt with it. Only signing commands are intercepted here.
    if (!dynamic_cast<const SignMultisigTransactionCommand*>(mail.command.get())) return false;
    mail.sender->tell(std::make_shared<MultisigTransactionSignedResponse>(MultisigTransactionSignedReplyFields{
        .walletId = mail.walletId, .txid = "t", .originalTransactionId = "ack-elsewhere-1", .signatureHex = "00",
        .success = true}));
    return true;
  };
  // A reply with the wrong label ends the request with an error that names both labels. The clock
  // is not moved here, so the failure does not come from the timeout.
  auto mismatched = signRefundOnServer(c);
  ASSERT_TRUE(mismatched);
  EXPECT_FALSE(mismatched->success);
  EXPECT_EQ(mismatched->error, "Signing reply for refund-" + c.server + " did not match the request (got ack-elsewhere-1)");

  // A wallet that never answers: the request fails after 30 seconds.
  *walletHook = [](const WalletMail& mail, const runtime::ActorRefPtr&) {
    // Swallows the signing command without answering, while other commands still reach the real
    // wallet.
    return dynamic_cast<const SignMultisigTransactionCommand*>(mail.command.get()) != nullptr;
  };
  const std::size_t waiting = replies.messages.size();
  // Sent with tell instead of the helper, because the test has to move the clock itself while the
  // request is still open.
  channelManagerRef->tell(std::make_shared<SignRefundTransactionMessage>(SignRefundTransactionMessageFields{
                              .channelId = c.server, .refundTxHex = c.refundTxHex, .fundingTxId = c.fundingTxId,
                              .fundingOutputIndex = c.fundingOutputIndex, .fundingTxHex = c.fundingTxHex}),
                          asker);
  idle();
  EXPECT_EQ(repliesSince(waiting), 0u);
  // The timeout runs on the test clock: no reply exists before this line, and exactly one after
  // it. The 30 seconds appear as 30000 ms in the error text.
  advance(Duration::seconds(30));
  ASSERT_EQ(repliesSince(waiting), 1u);
  auto silent = std::dynamic_pointer_cast<const RefundTransactionSignedResponse>(replies.messages.back());
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->error, "TimeoutException: Signing refund-" + c.server + " timed out after 30000 ms");
  EXPECT_TRUE(logged("Signing refund-" + c.server + " failed: TimeoutException", Level::WARNING));
  *walletHook = nullptr;

  // The server's wallet refusing: its own text.
  *walletHook = [](const WalletMail& mail, const runtime::ActorRefPtr&) {
    if (!dynamic_cast<const SignMultisigTransactionCommand*>(mail.command.get())) return false;
    const auto* signing = dynamic_cast<const SignMultisigTransactionCommand*>(mail.command.get());
    // The label is echoed correctly, so the request is matched and fails because of the wallet's
    // own refusal and not because of a mismatch.
    mail.sender->tell(std::make_shared<MultisigTransactionSignedResponse>(MultisigTransactionSignedReplyFields{
        .walletId = mail.walletId, .originalTransactionId = signing->originalTransactionId, .success = false,
        .error = "the key is locked"}));
    return true;
  };
  auto refused = signRefundOnServer(c);
  *walletHook = nullptr;
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, "Bad state: the key is locked");
  EXPECT_TRUE(logged("Completing the refund signature for channel " + c.server + " failed: Bad state: the key is locked",
                     Level::WARNING));
  // The mismatch, the timeout and the refusal have all happened by now, and none of them wrote to
  // the server's channel.
  EXPECT_EQ(channelJournal(c.server), journaled);

  // And the real wallet signs.
  auto signedNow = signRefundOnServer(c);
  // The same refund is accepted once the hook is gone, so a failed attempt does not block a later
  // one under the same label.
  ASSERT_TRUE(signedNow && signedNow->success) << signedNow->error.value_or("");
}

// The client must check the type byte of its own wallet's signature before it records the refund
// or hands it on.
TEST_F(PaymentChannelRefundTest, AClientRefundSignedWithAnotherSighashTypeIsRefused) {
  fund("wc", 25'000);
  Channel c = accepted("sighash");
  buildFunding(c);
  // The client's wallet signs the refund under type 0x42 instead of 0x41.
  *walletHook = [](const WalletMail& mail, const runtime::ActorRefPtr& real) {
    const auto* signing = dynamic_cast<const SignMultisigTransactionCommand*>(mail.command.get());
    // Only the client's refund label is intercepted, so every other command still goes to the real
    // wallet unchanged.
    if (!signing || !signing->originalTransactionId.starts_with("client-refund-")) return false;
    // Copies the original fields and changes the type alone. The real wallet then signs properly
    // under 0x42, so the type byte is what gets the signature refused.
    SignMultisigTransactionFields fields = *signing;
    fields.sighashType = 0x42;
    // The original sender is passed along, so the real wallet's answer goes straight to the
    // manager that is waiting for it.
    real->tell(std::make_shared<WalletCommandMessage>(
                   mail.walletId, std::make_shared<SignMultisigTransactionCommand>(mail.walletId, fields)),
               mail.sender);
    return true;
  };
  // Read after buildFunding, so any later movement could only come from the refund.
  const std::int64_t journaled = channelJournal(c.client);
  auto built = buildRefund(c);
  *walletHook = nullptr;
  ASSERT_TRUE(built);
  EXPECT_FALSE(built->success);
  EXPECT_EQ(built->refundTxHex, "");
  EXPECT_EQ(built->error,
            "Bad state: Client refund signature is malformed: sighash type 0x42 is not 0x41 (ALL with FORKID), the "
            "only type channel transactions are signed with");
  // The type is checked before the refund is journaled, so the client's channel keeps its position
  // and its "accepted" status.
  EXPECT_EQ(channelJournal(c.client), journaled);
  EXPECT_EQ(details(c.client)->status, "accepted");
  // Nothing reached the server, so nothing was countersigned.
  EXPECT_TRUE(channelEvents<RefundCountersignedEvent>(c.server).empty());
  EXPECT_EQ(details(c.server)->status, "accepted");
}

}  // namespace payment_channel_refund_test_detail
}  // namespace qm::wallet::testing
