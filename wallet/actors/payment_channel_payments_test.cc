// Payments inside an open channel: the client builds, signs and journals
// each payment, the server countersigns it and journals it only with a fully
// signed transaction that spends the funding output.

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <utility>

#include "wallet/actors/payment_channel_test_support.h"
#include "wallet/core/channel_commands.h"

namespace qm::wallet::testing {
namespace payment_channel_payments_test_detail {

// What a step under test was answered.
struct PaymentOutcome {
  // Stays false when no reply came at all, so a missing answer can be told apart from a refusal,
  // which has answered true and success false.
  bool answered = false;
  bool success = false;
  std::string error = {};
  // Filled in from acknowledgements alone. The overload for recorded payments leaves it at 0 and
  // repeat at false.
  std::int64_t sequence = 0;
  bool repeat = false;
};

class PaymentChannelPaymentsTest : public PaymentChannelTest {
 protected:
  // Asks as the client's wallet "wc" and hands back the raw reply, which may be null, so callers
  // check it before reading it. The default description "coffee" is what a later test expects to
  // find as the journaled purpose.
  std::shared_ptr<const PaymentRecordedResponse> pay(const Channel& c, std::int64_t amount,
                                                     std::string description = "coffee", bool closing = false) {
    return ask<PaymentRecordedResponse>(std::make_shared<RecordPaymentMessage>(
        RecordPaymentMessageFields{.channelId = c.client, .walletId = "wc", .amountSats = BigInt(amount),
                                   .description = std::move(description), .closing = closing}));
  }

  // The server's view of the client's latest journaled proposal.
  AcknowledgePaymentMessageFields proposal(const Channel& c) {
    // Reads the client's journal rather than the reply to pay(), so a payment has to be recorded
    // first. What goes to the server is then exactly what the client committed to.
    auto recorded = channelEvents<PaymentRecordedEvent>(c.client);
    // An EXPECT with an early return, because the fatal ASSERT macros need a function that returns
    // void.
    EXPECT_FALSE(recorded.empty());
    if (recorded.empty()) return {};
    // Takes the newest event only. A test that needs an older proposal has to capture it before
    // the next pay().
    const PaymentRecordedEvent& p = *recorded.back();
    // The channel id and wallet are switched to the server's side ("ws"), while the amount,
    // transaction, signature, sequence and both balances are copied unchanged from the client's
    // event.
    return AcknowledgePaymentMessageFields{.channelId = c.server, .walletId = "ws", .amountSats = p.amountSats,
                                           .paymentTxHex = p.paymentTxHex,
                                           .clientSignatureHex = p.clientSignatureHex,
                                           .proposedSequence = p.sequenceNumber,
                                           .proposedClientBalance = p.newClientBalanceSats,
                                           .proposedServerBalance = p.newServerBalanceSats};
  }

  std::shared_ptr<const PaymentAcknowledgedResponse> acknowledge(AcknowledgePaymentMessageFields fields) {
    return ask<PaymentAcknowledgedResponse>(std::make_shared<AcknowledgePaymentMessage>(std::move(fields)));
  }

  // Paid by the client and acknowledged by the server.
  void payAndAcknowledge(const Channel& c, std::int64_t amount) {
    // A failed ASSERT in here leaves this helper but not the test that called it, so the caller
    // carries on with a channel that lacks the payment.
    auto recorded = pay(c, amount);
    ASSERT_TRUE(recorded && recorded->success) << (recorded ? recorded->error.value_or("") : "no reply");
    // Must follow the successful pay() above, since proposal() picks up the last recorded event,
    // which would otherwise belong to an earlier payment.
    auto acknowledged = acknowledge(proposal(c));
    ASSERT_TRUE(acknowledged && acknowledged->success)
        << (acknowledged ? acknowledged->error.value_or("") : "no reply");
  }

  // Flattens a reply into a PaymentOutcome so that one table can hold steps that end in different
  // reply types. A null reply gives the default outcome, with answered false.
  static PaymentOutcome outcomeOf(const std::shared_ptr<const PaymentRecordedResponse>& r) {
    if (!r) return {};
    return {.answered = true, .success = r->success, .error = r->error.value_or("")};
  }
  static PaymentOutcome outcomeOf(const std::shared_ptr<const PaymentAcknowledgedResponse>& r) {
    if (!r) return {};
    return {.answered = true, .success = r->success, .error = r->error.value_or(""), .sequence = r->sequenceNumber,
            .repeat = r->repeat};
  }

  // The fee of every payment of the channel at the rig's rate.
  static std::int64_t paymentFee(const Channel& c) {
    // The fee is worked out from the two channel keys and the rate alone. No amount goes in, so
    // one figure holds for each payment of the channel, whether the transaction has one output or
    // two.
    const bsv::Script multisig = PaymentChannelBuilder::buildMultisigRedeemScript(
        bsv::PublicKey::fromHex(c.clientPubKey), bsv::PublicKey::fromHex(c.serverPubKey));
    return PaymentChannelBuilder::paymentFee(multisig, kChannelRate).toInt64();
  }

  // `text` with the channel's "<client>", "<lock>" and "<lock-1800>".
  static std::string expand(std::string text, const Channel& c) {
    // The order of the tokens does not matter: "<lock>" ends in ">" right after "lock", so it is
    // not found inside "<lock-1800>".
    const std::pair<std::string, std::string> tokens[] = {{"<client>", c.client},
                                                          {"<lock-1800>", std::to_string(c.lockTime - 1'800)},
                                                          {"<lock>", std::to_string(c.lockTime)}};
    for (const auto& [token, value] : tokens) {
      // The search resumes behind the inserted value, at + value.size(), so replaced text is not
      // scanned again and a value holding its own token could not loop forever.
      for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
      }
    }
    return text;
  }

  // The client's side of the channel goes to "closing".
  void closeClientSide(const Channel& c) {
    // Goes to the client's aggregate directly instead of through a manager message. The server's
    // side is not told, so only the client's state changes.
    runtime::ActorRefPtr aggregate = PaymentChannelManagerTestPeer::aggregateOf(*channelManager, c.client);
    ASSERT_TRUE(aggregate);
    auto answer = run(aggregate->ask(std::make_shared<CloseChannelCommand>(c.client, CloseChannelFields{}),
                                     Duration::seconds(5)));
    // The cast yields null both for a missing answer and for one of another type, and the
    // assertion below covers the two together.
    const auto* result = dynamic_cast<const ChannelCommandResult*>(answer.get());
    ASSERT_TRUE(result && result->success) << (result ? result->error.value_or("") : "no result");
    idle();
    // Confirms the state that the closing cases start from. Without it, those cases could fail for
    // a reason unrelated to the payment rules.
    ASSERT_EQ(details(c.client)->status, "closing");
  }

  // Every acknowledgement the server journaled carries a fully signed
  // payment that the interpreter accepts as a spend of the funding output.
  void expectEveryAcknowledgementSpendsFunding(const Channel& c) {
    // Passes trivially when the server has journaled no acknowledgement, so tests that expect one
    // also check the number of events.
    for (const auto& acknowledged : channelEvents<PaymentAcknowledgedEvent>(c.server)) {
      SCOPED_TRACE("sequence " + std::to_string(acknowledged->sequenceNumber));
      ASSERT_FALSE(acknowledged->fullySignedPaymentTxHex.empty());
      EXPECT_TRUE(spendsFunding(c, acknowledged->fullySignedPaymentTxHex));
    }
  }

  // Has the server's wallet sign ack requests of `sequence` over the
  // funding amount plus one satoshi: a valid signature over another digest.
  void signAcknowledgementsOverAnotherDigest(std::int64_t sequence) {
    // With the leading dash, sequence 2 gives "-2", which matches "ack-ch-0-server-2" but not a
    // label ending in "-12".
    const std::string suffix = "-" + std::to_string(sequence);
    *walletHook = [suffix](const WalletMail& mail, const runtime::ActorRefPtr& realManager) {
      const auto* signing = dynamic_cast<const SignMultisigTransactionCommand*>(mail.command.get());
      if (!signing || !signing->originalTransactionId.starts_with("ack-") ||
          !signing->originalTransactionId.ends_with(suffix)) {
        // Mail the hook does not want is left alone. That covers other commands, the client's
        // "payment-" labels and acknowledgements of other sequences.
        return false;
      }
      // Works on a copy, so the recorded mail still shows the request as the manager sent it.
      SignMultisigTransactionFields other = *signing;
      // The signature digest used with FORKID commits to the value of the spent output. One
      // satoshi more therefore gives a well-formed signature that fails against the real funding
      // output.
      other.satoshis += 1;
      // Passes the original sender along, so the wallet's answer goes back to whoever asked for
      // the signature and the exchange continues as usual.
      realManager->tell(std::make_shared<WalletCommandMessage>(
                            mail.walletId, std::make_shared<SignMultisigTransactionCommand>(mail.walletId, other)),
                        mail.sender);
      return true;
    };
  }
};

// Runs a table of single steps, each on a channel of its own. Every case states the expected error
// and whether a wallet was asked to sign, and a refusal must leave both journals as they were.
TEST_F(PaymentChannelPaymentsTest, PaymentRules) {
  using Self = std::remove_pointer_t<decltype(this)>;
  using Then = std::function<void(Self&, Channel&, const PaymentOutcome&)>;
  struct Case {
    std::string name;
    // Runs before the journals and the wallet mail are measured, so what it signs or journals does
    // not count towards the step.
    std::function<void(Self&, Channel&)> before;  // state the step starts from
    std::function<PaymentOutcome(Self&, Channel&)> step;
    // Empty: the step succeeds; "<client>", "<lock>" and "<lock-1800>" name
    // the channel's facts.
    std::string error;
    // Whether the step has a wallet sign: a refusal before the wallet is
    // asked signs nothing.
    bool signs;
    // Runs after the common checks, for refused steps as well as successful ones.
    Then then;
  };
  auto nothing = [](Self&, Channel&) {};
  const Then noMore = [](Self&, Channel&, const PaymentOutcome&) {};
  // Returns the payment's own outcome when the client refuses, so the case reports that error
  // instead of going on to acknowledge a proposal that was never recorded.
  auto payThenAcknowledge = [](std::int64_t amount) {
    return [amount](Self& t, Channel& c) {
      auto recorded = t.pay(c, amount);
      if (!recorded || !recorded->success) return outcomeOf(recorded);
      return outcomeOf(t.acknowledge(t.proposal(c)));
    };
  };
  // Several cases sit on a boundary of the 20,000 satoshi channel. Paying 20,000 - fee + 1 fits
  // the balance, yet amount plus fee comes to 20,001 and is refused; one satoshi less passes. At
  // 1,801 seconds before the lock time a payment is accepted, at 1,800 it is not. Where signs is
  // true on a refusal, the wallet had already been asked when the refusal came.
  const Case cases[] = {
      {"a payment above the client balance", nothing,
       [](Self& t, Channel& c) { return outcomeOf(t.pay(c, 20'001)); }, "Bad state: Insufficient balance: 20000 < 20001",
       false, noMore},
      {"the fee is taken from the client's output although the balance suffices", nothing,
       [](Self& t, Channel& c) { return outcomeOf(t.pay(c, 20'000 - paymentFee(c) + 1)); },
       "TransactionBuildException (INSUFFICIENT_FUNDS): Server amount + fee exceeds funding", false, noMore},
      {"a payment leaving the client output at 0", nothing,
       [](Self& t, Channel& c) { auto recorded = t.pay(c, 20'000 - paymentFee(c));
         if (!recorded || !recorded->success) return outcomeOf(recorded);
         return outcomeOf(t.acknowledge(t.proposal(c)));
       }, "", true,
       [](Self& t, Channel& c, const PaymentOutcome&) {
         // The client's output would be 20,000 - (20,000 - fee) - fee = 0, so the transaction
         // carries the server's output alone.
         const std::int64_t fee = paymentFee(c);
         const bsv::Transaction payment = bsv::Transaction::fromHex(t.proposal(c).paymentTxHex);
         ASSERT_EQ(payment.outputs.size(), 1u);
         EXPECT_EQ(payment.outputs[0].satoshis, static_cast<std::uint64_t>(20'000 - fee));
         EXPECT_EQ(payment.outputs[0].lockingScript, bsv::Address::fromString(c.serverAddress).lockingScript());
         // The input sequence equals the number of the payment, here the first.
         EXPECT_EQ(payment.inputs[0].sequence, 1u);
         // The balance still shows the fee amount although the client has no output: balances drop
         // by what was paid, and the fee comes off only when the transaction's output is computed.
         EXPECT_EQ(t.details(c.client)->clientBalanceSats, BigInt(fee));
         EXPECT_EQ(t.details(c.server)->clientBalanceSats, BigInt(fee));
         EXPECT_EQ(t.details(c.server)->serverBalanceSats, BigInt(20'000 - fee));
       }},
      {"a repeated acknowledgement", [](Self& t, Channel& c) { t.payAndAcknowledge(c, 1'000); },
       [](Self& t, Channel& c) { return outcomeOf(t.acknowledge(t.proposal(c))); }, "", false,
       [](Self& t, Channel& c, const PaymentOutcome& repeated) {
         // The same proposal a second time succeeds with the first answer's sequence. With signs
         // set to false, the case also requires that no wallet is asked again and that no second
         // event is journaled.
         EXPECT_TRUE(repeated.repeat);
         EXPECT_EQ(repeated.sequence, 1);
         EXPECT_EQ(t.channelEvents<PaymentAcknowledgedEvent>(c.server).size(), 1u);
       }},
      {"a payment on a closing channel", [](Self& t, Channel& c) { t.closeClientSide(c); },
       [](Self& t, Channel& c) { return outcomeOf(t.pay(c, 100)); }, "Bad state: Channel not open: closing", false,
       noMore},
      {"a closing payment on a closing channel, refused by the aggregate",
       [](Self& t, Channel& c) { t.closeClientSide(c); },
       [](Self& t, Channel& c) { return outcomeOf(t.pay(c, 0, "close", true)); }, "Bad state: Channel not open", true,
       noMore},
      {"the proposal's amount field", [](Self& t, Channel& c) { ASSERT_TRUE(t.pay(c, 1'500)->success); },
       [](Self& t, Channel& c) {
         AcknowledgePaymentMessageFields claimed = t.proposal(c);
         // Only the claimed amount is changed; the transaction, the signature and the proposed
         // balances still describe 1,500.
         claimed.amountSats = BigInt(7);
         return outcomeOf(t.acknowledge(claimed));
       },
       "", true,
       [](Self& t, Channel& c, const PaymentOutcome& outcome) {
         EXPECT_FALSE(outcome.repeat);
         EXPECT_EQ(outcome.sequence, 1);
         auto acknowledged = t.channelEvents<PaymentAcknowledgedEvent>(c.server);
         ASSERT_EQ(acknowledged.size(), 1u);
         // The server journals 1,500 and not the claimed 7, so the amount field of a proposal does
         // not decide what is credited.
         EXPECT_EQ(acknowledged[0]->amountSats, BigInt(1'500));
         EXPECT_EQ(t.details(c.server)->serverBalanceSats, BigInt(1'500));
       }},
      {"late, duplicate and foreign signing replies", [](Self& t, Channel& c) { t.payAndAcknowledge(c, 1'000); },
       [](Self& t, Channel& c) {
         // This step has no reply of its own to convert, so success is made to mean that no
         // message came back after this point.
         const std::size_t before = t.replies.messages.size();
         // In order: a payment reply already used, an acknowledgement already used, a payment that
         // was not requested, a channel that was not opened here, and a label with neither prefix.
         const std::string labels[] = {"payment-" + c.client + "-1", "ack-" + c.server + "-1",
                                       "payment-" + c.client + "-2", "ack-ch-foreign-server-1", "other-label"};
         for (const std::string& label : labels) {
           t.channelManagerRef->tell(
               std::make_shared<MultisigTransactionSignedResponse>(MultisigTransactionSignedReplyFields{
                   .walletId = "ws", .txid = "t", .originalTransactionId = label,
                   .signatureHex = "3006020101020101" "41", .success = true}),
               t.asker);
           // Settles after each label, so that a reaction to one reply is not hidden by the next.
           t.idle();
         }
         return PaymentOutcome{.answered = true, .success = t.repliesSince(before) == 0};
       },
       "", false,
       [](Self& t, Channel& c, const PaymentOutcome&) {
         // Both sides stay at sequence 1. In particular, the reply labelled for payment 2 did not
         // create one.
         EXPECT_EQ(t.details(c.client)->latestSequenceNumber, 1);
         EXPECT_EQ(t.details(c.server)->latestSequenceNumber, 1);
       }},
      {"a payment 1,801 seconds before the lock time",
       [](Self& t, Channel& c) { t.advance(Duration::seconds(c.lockTime - 1'801 - t.nowUnix())); },
       payThenAcknowledge(100), "", true, noMore},
      {"a payment from 1,800 seconds before the lock time",
       [](Self& t, Channel& c) { t.advance(Duration::seconds(c.lockTime - 1'800 - t.nowUnix())); },
       [](Self& t, Channel& c) { return outcomeOf(t.pay(c, 100)); },
       "Bad state: Channel <client> settles from <lock-1800>, 1800 s before its lock time <lock>: it takes no more "
       "payments",
       true, noMore},
      {"a client signature of sighash type 0x42", [](Self& t, Channel& c) { ASSERT_TRUE(t.pay(c, 1'000)->success); },
       [](Self& t, Channel& c) {
         AcknowledgePaymentMessageFields other = t.proposal(c);
         // The sighash type is the last byte of the signature, hence the last two hex digits. The
         // rest of the signature stays as the client made it.
         other.clientSignatureHex.replace(other.clientSignatureHex.size() - 2, 2, "42");
         return outcomeOf(t.acknowledge(other));
       },
       "Bad state: Client payment signature is malformed: sighash type 0x42 is not 0x41 (ALL with FORKID), the only "
       "type channel transactions are signed with",
       true, noMore},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The index of the case names its channel, so no case sees the journal of another.
    Channel c = opened(std::to_string(&k - cases));
    k.before(*this, c);
    const std::int64_t clientJournal = channelJournal(c.client);
    const std::int64_t serverJournal = channelJournal(c.server);
    // Remembers the length of the mail log, so the count below covers only commands sent during
    // the step.
    const std::size_t mail = walletMail->size();
    const PaymentOutcome outcome = k.step(*this, c);
    ASSERT_TRUE(outcome.answered);
    // Checks whether anything was signed, not how often: a payment with its acknowledgement asks
    // two wallets and still counts as true.
    EXPECT_EQ(walletCommands("SignMultisigTransactionCommand", mail) > 0, k.signs);
    if (k.error.empty()) {
      EXPECT_TRUE(outcome.success) << outcome.error;
    } else {
      EXPECT_FALSE(outcome.success);
      EXPECT_EQ(outcome.error, expand(k.error, c));
      // Holds for refusals after signing too, as a signature that was made must not leave an event
      // behind.
      EXPECT_EQ(channelJournal(c.client), clientJournal);
      EXPECT_EQ(channelJournal(c.server), serverJournal);
    }
    k.then(*this, c, outcome);
    expectEveryAcknowledgementSpendsFunding(c);
  }
}

// A first payment is acknowledged properly, then the second is spoilt in one of two ways. The
// server has to refuse it and keep the first as its settlement.
TEST_F(PaymentChannelPaymentsTest, AnAcknowledgementWithoutAFullySignedSettlementFails) {
  using Self = std::remove_pointer_t<decltype(this)>;
  struct Case {
    std::string name;
    // Prepares the second payment's acknowledgement.
    std::function<AcknowledgePaymentMessageFields(Self&, const Channel&, const AcknowledgePaymentMessageFields& first)>
        tamper;
    std::string errorStart;
  };
  // The first expected error spells out "ch-0-server", which comes from the position in this
  // table, so the case has to stay at index 0.
  const Case cases[] = {
      {"the server's wallet signs another digest",
       [](Self& t, const Channel& c, const AcknowledgePaymentMessageFields&) {
         // Aims at sequence 2, the payment recorded just before this runs. The hook stays
         // installed afterwards, which is why the loop clears it at the start of each case.
         t.signAcknowledgementsOverAnotherDigest(2);
         return t.proposal(c);
       },
       "Bad state: Channel ch-0-server: the payment at sequence 2 is not acknowledged: no fully signed settlement "
       "could be assembled from the two signatures: ScriptVerificationException (SCRIPT_EXECUTION_FAILED)"},
      {"the client's signature is for another transaction",
       [](Self& t, const Channel& c, const AcknowledgePaymentMessageFields& first) {
         AcknowledgePaymentMessageFields second = t.proposal(c);
         // The first signature covers a transaction with other outputs and another input sequence,
         // so it cannot match the digest of the second.
         second.clientSignatureHex = first.clientSignatureHex;
         return second;
       },
       "Bad state: Client payment signature does not verify"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    *walletHook = nullptr;
    Channel c = opened(std::to_string(&k - cases));
    payAndAcknowledge(c, 1'000);
    // Captured before the second pay(), after which proposal() would return the newer payment.
    const AcknowledgePaymentMessageFields first = proposal(c);
    // The transaction the server would settle with at this point, kept to show that the failure
    // does not replace it.
    const std::string settlement = details(c.server)->latestPaymentTxHex.value_or("");
    ASSERT_TRUE(pay(c, 500)->success);
    const AcknowledgePaymentMessageFields second = k.tamper(*this, c, first);
    // Measured after the tampering and right before the request, so a difference could come only
    // from the acknowledgement.
    const std::int64_t serverJournal = channelJournal(c.server);

    auto reply = acknowledge(second);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->success);
    EXPECT_FALSE(reply->repeat);
    // The reply names the sequence that was refused, while the server's own state stays at 1.
    EXPECT_EQ(reply->sequenceNumber, 2);
    // Compares only the beginning, because the first case's message goes on with details of the
    // script failure.
    EXPECT_TRUE(reply->error.value_or("").starts_with(k.errorStart)) << reply->error.value_or("");
    EXPECT_TRUE(logged("Channel " + c.server +
                           ": the payment at sequence 2 was acknowledged, but no fully signed settlement could be "
                           "assembled from the two signatures, so the channel holds none: ",
                       Level::WARNING));
    // Nothing journaled: the server still settles with the first payment.
    EXPECT_EQ(channelJournal(c.server), serverJournal);
    auto server = details(c.server);
    EXPECT_EQ(server->latestSequenceNumber, 1);
    // Would be 1,500 had the second payment of 500 been credited.
    EXPECT_EQ(server->serverBalanceSats, BigInt(1'000));
    EXPECT_EQ(server->latestPaymentTxHex.value_or(""), settlement);
    EXPECT_TRUE(spendsFunding(c, settlement));
    expectEveryAcknowledgementSpendsFunding(c);
  }
}

// Makes three payments in a row and checks each at every stage: the signing requests, the unsigned
// transaction, the signed one and the state of both sides.
TEST_F(PaymentChannelPaymentsTest, SuccessivePaymentsAreSignedByBothSidesAndSpendTheFunding) {
  Channel c = opened("three");
  const std::int64_t fee = paymentFee(c);
  // The server's running totals are 1,000, 3,500 and 7,500. Each transaction pays the total so
  // far, not just the latest amount.
  const std::int64_t amounts[] = {1'000, 2'500, 4'000};
  std::int64_t server = 0;
  std::size_t mail = walletMail->size();
  for (std::size_t i = 0; i < std::size(amounts); ++i) {
    SCOPED_TRACE("payment " + std::to_string(i + 1));
    payAndAcknowledge(c, amounts[i]);
    server += amounts[i];
    const auto sequence = static_cast<std::int64_t>(i + 1);
    // Each side's own wallet signed once, under the payment's label.
    std::vector<std::string> labels;
    // Starts where the previous payment's mail ended, so each round sees only its own signing
    // requests.
    for (std::size_t m = mail; m < walletMail->size(); ++m) {
      if (const auto* s = dynamic_cast<const SignMultisigTransactionCommand*>((*walletMail)[m].command.get())) {
        labels.push_back((*walletMail)[m].walletId + " " + s->originalTransactionId + " " +
                         std::to_string(s->sighashType));
      }
    }
    mail = walletMail->size();
    // The order matters as well: the client signs before the server. 65 is 0x41, the sighash type
    // ALL with FORKID.
    EXPECT_EQ(labels, (std::vector<std::string>{"wc payment-" + c.client + "-" + std::to_string(sequence) + " 65",
                                                "ws ack-" + c.server + "-" + std::to_string(sequence) + " 65"}));

    const AcknowledgePaymentMessageFields p = proposal(c);
    const bsv::Transaction unsignedPayment = bsv::Transaction::fromHex(p.paymentTxHex);
    EXPECT_EQ(unsignedPayment.inputs[0].sequence, static_cast<std::uint32_t>(sequence));
    // With a lock time of 0 a payment can be broadcast at once, without waiting as a time-locked
    // transaction must.
    EXPECT_EQ(unsignedPayment.lockTime, 0u);
    ASSERT_EQ(unsignedPayment.outputs.size(), 2u);
    EXPECT_EQ(unsignedPayment.outputs[0].satoshis, static_cast<std::uint64_t>(server));
    // After the second payment the client's output is 20,000 - 3,500 - fee, or 16,500 less the
    // fee. The fee is taken once per transaction and does not add up over the payments.
    EXPECT_EQ(unsignedPayment.outputs[1].satoshis, static_cast<std::uint64_t>(20'000 - server - fee));
    EXPECT_EQ(channelEvents<PaymentRecordedEvent>(c.client).back()->purpose, "coffee");

    auto acknowledged = channelEvents<PaymentAcknowledgedEvent>(c.server);
    ASSERT_EQ(acknowledged.size(), i + 1);
    const bsv::Transaction fullySigned = bsv::Transaction::fromHex(acknowledged.back()->fullySignedPaymentTxHex);
    // Signing may fill in the input, but it must leave the amounts and scripts the client proposed
    // untouched.
    EXPECT_EQ(fullySigned.outputs, unsignedPayment.outputs);
    for (const std::string& side : {c.client, c.server}) {
      auto state = details(side);
      EXPECT_EQ(state->latestSequenceNumber, sequence) << side;
      EXPECT_EQ(state->serverBalanceSats, BigInt(server)) << side;
      // Unlike the output above, the balance leaves the fee in: 16,500 after the second payment.
      EXPECT_EQ(state->clientBalanceSats, BigInt(20'000 - server)) << side;
    }
    // The settlement the server holds is replaced on each acknowledgement and matches the newest
    // event.
    EXPECT_EQ(details(c.server)->latestPaymentTxHex, acknowledged.back()->fullySignedPaymentTxHex);
  }
  expectEveryAcknowledgementSpendsFunding(c);
}

}  // namespace payment_channel_payments_test_detail
}  // namespace qm::wallet::testing
