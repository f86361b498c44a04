// Opening a channel on the server's side: the accept with its lock-time
// rules, and the open only for a funding the server verified itself (the
// BEEF carries the very bytes, SPV passes, an unconfirmed funding pays no
// more than its inputs, the network holds it uncontested).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "wallet/actors/payment_channel_test_support.h"
#include "wallet/core/channel_test_support.h"

namespace qm::wallet::testing {
namespace payment_channel_server_open_test_detail {

// A server channel whose client is a test key: the funding is made here
// from a parent of chosen value, so its fee can be anything.
struct ServedChannel {
  std::string channelId = {};
  // The key text is 64 hex digits, or 32 bytes, and is fixed so the client party is the same on
  // each run.
  ChannelParty client = ChannelParty::of("11" + std::string(62, '1'));
  std::string serverPubKey = {};
  // Kept beside the funding so that a case can put it into the BEEF or leave it out.
  bsv::Transaction parent = {};
  bsv::Transaction funding = {};
  // The multisig output's value in satoshis, also sent as the funding amount in the accept
  // request.
  std::int64_t amount = 20'000;
};

// Drives a channel through the real accept and refund steps, so each case starts from status
// refundSigned and tests nothing but the open. The cases then vary the funding's fee, the BEEF and
// the hex that are sent.
class PaymentChannelServerOpenTest : public PaymentChannelTest {
 protected:
  // Accepted, with a funding whose fee is `fee` (negative: pays out more
  // than its parent holds), and the client's refund countersigned.
  ServedChannel served(const std::string& name, std::int64_t fee) {
    ServedChannel s{.channelId = "ch-" + name};
    // A lock time one hour ahead clears the minimum lifetime of 2700 s.
    auto accepted = ask<ChannelAcceptedResponse>(std::make_shared<AcceptChannelMessage>(AcceptChannelMessageFields{
        .channelId = s.channelId, .walletId = "ws", .clientPeerId = "peer-client",
        .clientPubKey = s.client.publicKeyHex, .clientAddress = s.client.address,
        .fundingAmountSats = BigInt(s.amount), .lockTimeUnix = nowUnix() + 3600}));
    EXPECT_TRUE(accepted && accepted->success) << (accepted ? accepted->error.value_or("") : "no reply");
    // The server's key exists only after the accept, and the multisig script needs both keys, so
    // the funding cannot be built any earlier.
    auto state = details(s.channelId);
    s.serverPubKey = state->serverPubKeyHex.value_or("");
    const bsv::Script multisig = PaymentChannelBuilder::buildMultisigRedeemScript(
        s.client.publicKey, bsv::PublicKey::fromHex(s.serverPubKey));
    const std::int64_t change = 3'000;
    // The spent outpoint is made up from the length of the name. None of the BEEFs built here
    // carries the transaction it refers to.
    s.parent.inputs.push_back({.prevout = {.txid = bsv::Hash256{static_cast<std::uint8_t>(name.size())}, .index = 1},
                               .unlockingScript = bsv::Script(), .sequence = bsv::kFinalSequence});
    // The parent holds exactly amount, change and fee. A fee of 100 gives 20000 + 3000 + 100 =
    // 23100, a fee of -1 gives 22999 and a fee of -500 gives 22500, while the funding pays out
    // 23000 each time.
    s.parent.outputs.push_back({.satoshis = static_cast<std::uint64_t>(s.amount + change + fee),
                                .lockingScript = s.client.lockingScript()});
    // The parent must be complete by now, because its hash covers its outputs and a later edit
    // would break this link.
    s.funding.inputs.push_back({.prevout = {.txid = s.parent.hash(), .index = 0}, .unlockingScript = bsv::Script(),
                                .sequence = bsv::kFinalSequence});
    // The multisig output goes in first, because the refund and open messages below name output 0
    // as the funding output.
    s.funding.outputs.push_back({.satoshis = static_cast<std::uint64_t>(s.amount), .lockingScript = multisig});
    s.funding.outputs.push_back({.satoshis = change, .lockingScript = s.client.lockingScript()});
    // Uses the lock time from the channel's own state rather than working it out again, so the
    // refund agrees with what the server accepted.
    const ChannelTransactionResult refund = PaymentChannelBuilder::buildRefundTransaction(
        {.clientAddress = s.client.address, .clientPublicKey = s.client.publicKey, .feeRate = kChannelRate,
         .fundingAmount = BigInt(s.amount), .fundingOutputIndex = 0, .fundingTxId = s.funding.txid(),
         .refundLockTimeUnix = *state->lockTimeUnix, .serverPublicKey = bsv::PublicKey::fromHex(s.serverPubKey)});
    // The server countersigns the refund before any open is sent. This message carries the funding
    // hex but no BEEF, so SPV evidence first arrives with the open.
    auto countersigned = ask<RefundTransactionSignedResponse>(std::make_shared<SignRefundTransactionMessage>(
        SignRefundTransactionMessageFields{.channelId = s.channelId, .walletId = "ws", .refundTxHex = refund.txHex,
                                           .fundingTxId = s.funding.txid(), .fundingOutputIndex = 0,
                                           .fundingTxHex = s.funding.toHex()}));
    EXPECT_TRUE(countersigned && countersigned->success)
        << (countersigned ? countersigned->error.value_or("") : "no reply");
    // The starting point the tests rely on: a refused open must leave the channel in this same
    // status.
    EXPECT_EQ(details(s.channelId)->status, "refundSigned");
    return s;
  }

  // Sends the funding's own txid in every case. A given txHex replaces only the hex, which lets a
  // case send bytes that disagree with that txid.
  std::shared_ptr<const ChannelOpenedResponse> open(const ServedChannel& s, std::optional<std::string> beefHex,
                                                    std::optional<std::string> txHex = std::nullopt) {
    return ask<ChannelOpenedResponse>(std::make_shared<OpenChannelMessage>(OpenChannelMessageFields{
        .channelId = s.channelId, .fundingTxId = s.funding.txid(), .fundingOutputIndex = 0,
        .fundingTxHex = txHex.value_or(s.funding.toHex()), .fundingBeefHex = std::move(beefHex)}));
  }

  // Packs the transactions in the order given, with no proofs and each one flagged unproven.
  // Callers list the parent ahead of the funding that spends it.
  static std::string unprovenBeef(const std::vector<bsv::Transaction>& txs) {
    std::vector<Bytes> raw;
    for (const auto& tx : txs) raw.push_back(tx.serialize());
    return bsv::toHex(BEEF::create({}, raw, std::vector<bool>(txs.size(), false), {}).serialize());
  }
};

TEST_F(PaymentChannelServerOpenTest, FundingVerificationTable) {
  // One row per funding a client might send, with the exact error expected or an empty text when
  // the channel opens.
  struct Case {
    std::string name;
    std::int64_t fee;
    // The BEEF and the funding hex the client sends.
    std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(const ServedChannel&)>
        sends;
    std::string error;  // empty: the channel opens
    // Tells refusals made from the message alone, before SPV is asked, from those that come after
    // it.
    bool asksSpv;
  };
  const Case cases[] = {
      {"no BEEF", 100,
       [](const ServedChannel&) {
         // Named first: g++ 12 warns of an uninitialised text when the pair of
         // empty optionals is built as a temporary inside the return.
         std::pair<std::optional<std::string>, std::optional<std::string>> nothing{std::nullopt, std::nullopt};
         return nothing;
       },
       "Bad state: channel_open of channel ch-nobeef carries no BEEF of funding transaction <txid>: the server opens "
       "a channel only for a funding transaction it SPV-validated",
       false},
      {"funding bytes that differ from the message's although the txid is present", 100,
       [](const ServedChannel& s) {
         bsv::Transaction other = s.funding;
         // Takes one satoshi off the change, 3000 to 2999, so the hex parses as a transaction but
         // is no longer the one the BEEF carries.
         other.outputs[1].satoshis -= 1;
         return std::make_pair(std::optional<std::string>(unprovenBeef({s.parent, s.funding})),
                               std::optional<std::string>(other.toHex()));
       },
       "Bad state: The funding BEEF of channel ch-otherbytes does not carry funding transaction <txid>", false},
      {"upper-case hex that matches", 100,
       [](const ServedChannel& s) {
         // Only the message's hex is raised to upper case; the BEEF still holds the same bytes, so
         // the comparison has to ignore case.
         std::string upper = s.funding.toHex();
         std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
         return std::make_pair(std::optional<std::string>(unprovenBeef({s.parent, s.funding})),
                               std::optional<std::string>(upper));
       },
       "", true},
      {"a proven funding is not fee-checked", -500,
       [&t = *this](const ServedChannel& s) {
         // The bump can be fetched only once the block holding the funding is mined. The BEEF then
         // carries the funding alone, marked proven by bump 0, without its parent. Its inputs of
         // 22500 are below its outputs of 23000, so the open succeeds only because a proven
         // funding skips the fee check.
         qm::testing::RegtestChain::MineOptions block;
         block.transactions = {s.funding};
         t.chain.mine(block);
         const BUMP bump = t.chain.bump(s.funding.txid());
         return std::make_pair(
             std::optional<std::string>(bsv::toHex(BEEF::create({bump}, {s.funding.serialize()}, {true}, {0}).serialize())),
             std::optional<std::string>());
       },
       "", true},
      {"an unconfirmed funding whose parent is missing", 100,
       [](const ServedChannel& s) {
         // Without the parent the input's value cannot be read, so the open fails after SPV has
         // passed, in the fee check.
         return std::make_pair(std::optional<std::string>(unprovenBeef({s.funding})), std::optional<std::string>());
       },
       "Bad state: Funding transaction <txid>: the value of input <parent>:0 is not in its BEEF", true},
      {"outputs above inputs by one satoshi", -1,
       [](const ServedChannel& s) {
         // The parent holds 20000 + 3000 - 1 = 22999 against outputs of 23000, the smallest
         // possible shortfall.
         return std::make_pair(std::optional<std::string>(unprovenBeef({s.parent, s.funding})),
                               std::optional<std::string>());
       },
       "Bad state: Funding transaction <txid> pays out 23000 sats from 22999 sats of inputs: negative fee", true},
      {"a fee of exactly 0", 0,
       [](const ServedChannel& s) {
         // The other side of that boundary: inputs and outputs are both 23000, and the channel
         // opens.
         return std::make_pair(std::optional<std::string>(unprovenBeef({s.parent, s.funding})),
                               std::optional<std::string>());
       },
       "", true},
  };
  // Maps each row's sentence to the short suffix of its channel id. A row without an entry here
  // makes ids.at throw.
  const std::map<std::string, std::string> ids = {
      {"no BEEF", "nobeef"},
      {"funding bytes that differ from the message's although the txid is present", "otherbytes"},
      {"upper-case hex that matches", "upper"},
      {"a proven funding is not fee-checked", "proven"},
      {"an unconfirmed funding whose parent is missing", "orphan"},
      {"outputs above inputs by one satoshi", "negative"},
      {"a fee of exactly 0", "zerofee"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ServedChannel s = served(ids.at(c.name), c.fee);
    // The counts are taken after served(), whose own steps write to the journal, so the
    // differences below belong to the open alone.
    const std::int64_t journaled = channelJournal(s.channelId);
    const std::size_t checks = spvChecks->size();
    const std::size_t sent = broadcasts->size();
    const auto [beef, hex] = c.sends(s);
    auto reply = open(s, beef, hex);
    ASSERT_TRUE(reply);
    EXPECT_EQ(spvChecks->size() - checks, c.asksSpv ? 1u : 0u);
    if (c.error.empty()) {
      EXPECT_TRUE(reply->success) << reply->error.value_or("");
      EXPECT_EQ(details(s.channelId)->status, "open");
      // Exactly one opened event, so a single open message is not journaled twice.
      EXPECT_EQ(channelEvents<ChannelOpenedEvent>(s.channelId).size(), 1u);
      // An assertion that stops the test, because the next lines read the last broadcast and need
      // it to be there.
      ASSERT_EQ(broadcasts->size() - sent, 1u);
      EXPECT_EQ(broadcasts->back().message->walletId, "ws");
      // The BEEF must reach the broadcast exactly as the client sent it.
      EXPECT_EQ(broadcasts->back().message->beefHex, beef);
      continue;
    }
    std::string expected = c.error;
    const auto replaceAll = [&expected](const std::string& from, const std::string& to) {
      // The search goes on behind the inserted text, so a replacement is never scanned again.
      for (std::size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at + to.size())) {
        expected.replace(at, from.size(), to);
      }
    };
    replaceAll("<txid>", s.funding.txid());
    replaceAll("<parent>", s.parent.txid());
    EXPECT_FALSE(reply->success);
    EXPECT_EQ(reply->error, expected);
    // A refusal leaves no trace beyond the reply and the warning: the journal has not grown,
    // nothing was broadcast and the status has not moved.
    EXPECT_EQ(channelJournal(s.channelId), journaled);
    EXPECT_EQ(broadcasts->size(), sent);
    EXPECT_EQ(details(s.channelId)->status, "refundSigned");
    EXPECT_TRUE(logged("Opening channel " + s.channelId + " failed: " + expected, Level::WARNING));
  }
}

// Each row sends a funding that passes the local checks and makes either SPV or ARC answer badly,
// to show that both must agree before the open is journaled.
TEST_F(PaymentChannelServerOpenTest, SpvAndTheUncontestedBroadcastGateTheOpen) {
  struct Case {
    std::string id;
    // Replaces the SPV or ARC rule for this row, after served() has prepared the channel.
    std::function<void()> arrange;
    std::string error;  // <txid> and <id> replaced
  };
  const Case cases[] = {
      {"ch-spv",
       [&t = *this] {
         *t.spvRule = [](const ValidateCounterpartyTransactionMessage& v) -> runtime::MessagePtr {
           // The validator's own reason must appear at the end of the error the client receives.
           return std::make_shared<SPVValidationResult>(false, v.txid,
                                                        SPVValidationFields{.validationError = "no header for block"});
         };
       },
       "Bad state: Funding transaction <txid> failed SPV validation: no header for block"},
      {"ch-silentspv",
       [&t = *this] {
         *t.spvRule = [](const ValidateCounterpartyTransactionMessage&) { return runtime::MessagePtr(); };
       },
       "TimeoutException: SPV validation of funding transaction <txid> timed out after 30000 ms"},
      {"ch-contested",
       [&t = *this] {
         *t.arcRule = [](const BroadcastTransactionMessage& b) -> runtime::MessagePtr {
           // This and the next two rows answer with a success message, so the open is refused for
           // the network status alone.
           return std::make_shared<BroadcastSuccessMessage>(b.txid, "DOUBLE_SPEND_ATTEMPTED");
         };
       },
       "Bad state: The funding transaction <txid> of channel <id> is contested: ARC reports another spend of its "
       "inputs"},
      {"ch-orphan",
       [&t = *this] {
         *t.arcRule = [](const BroadcastTransactionMessage& b) -> runtime::MessagePtr {
           return std::make_shared<BroadcastSuccessMessage>(b.txid, "SEEN_IN_ORPHAN_MEMPOOL");
         };
       },
       "Bad state: The network cannot connect the funding transaction <txid> of channel <id>: ARC reports it in the "
       "orphan mempool, so one of its inputs is unknown or already spent"},
      {"ch-stored",
       [&t = *this] {
         *t.arcRule = [](const BroadcastTransactionMessage& b) -> runtime::MessagePtr {
           return std::make_shared<BroadcastSuccessMessage>(b.txid, "STORED");
         };
       },
       "Bad state: ARC does not report the network holding the funding transaction <txid> of channel <id> yet "
       "(status STORED)"},
      {"ch-refused",
       [&t = *this] {
         *t.arcRule = [](const BroadcastTransactionMessage& b) -> runtime::MessagePtr {
           // A plain refusal by ARC, whose error text is passed on to the client.
           return std::make_shared<BroadcastFailedMessage>(b.txid, "malformed", std::nullopt, false);
         };
       },
       "Bad state: Broadcasting funding transaction <txid> of channel <id> failed: malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Drops the "ch-" that served() puts back: "ch-spv" becomes "spv" and then "ch-spv" again.
    const ServedChannel s = served(c.id.substr(3), 100);
    c.arrange();
    const std::int64_t journaled = channelJournal(s.channelId);
    const std::size_t before = replies.messages.size();
    // Sent with tell so that the test can move the clock before it looks for the reply; the silent
    // SPV row gets no answer until its wait runs out.
    channelManagerRef->tell(std::make_shared<OpenChannelMessage>(OpenChannelMessageFields{
                                .channelId = s.channelId, .fundingTxId = s.funding.txid(), .fundingOutputIndex = 0,
                                .fundingTxHex = s.funding.toHex(), .fundingBeefHex = unprovenBeef({s.parent, s.funding})}),
                            asker);
    idle();
    // Comes after idle(), so the request is already waiting when time moves. The 30 s match the
    // 30000 ms in the expected timeout text.
    advance(Duration::seconds(30));
    // Exactly one reply is due, also in rows refused before the clock moved: passing the deadline
    // must not bring a second one.
    ASSERT_EQ(repliesSince(before), 1u);
    auto reply = std::dynamic_pointer_cast<const ChannelOpenedResponse>(replies.messages.back());
    ASSERT_TRUE(reply);
    std::string expected = c.error;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<txid>", s.funding.txid()},
                                   std::pair<std::string, std::string>{"<id>", s.channelId}}) {
      // One replacement per mark is enough, since no expected text holds the same mark twice.
      const std::size_t at = expected.find(from);
      if (at != std::string::npos) expected.replace(at, from.size(), to);
    }
    EXPECT_FALSE(reply->success);
    EXPECT_EQ(reply->error, expected);
    // Holds for the ARC rows too: a broadcast that went out but was not confirmed as held must
    // leave no open in the journal.
    EXPECT_EQ(channelJournal(s.channelId), journaled);
    *spvRule = &PaymentChannelTest::validSpv;
    *arcRule = &PaymentChannelTest::seenOnNetwork;
  }
}

TEST_F(PaymentChannelServerOpenTest, AcceptLockTimes) {
  const ChannelParty client = ChannelParty::of("11" + std::string(62, '1'));
  struct Case {
    std::string id;
    // Takes the current time as an argument, so the lock time is worked out when the row runs and
    // not when the table is built.
    std::function<std::int64_t(std::int64_t now)> lockTime;
    std::string error;  // empty: taken
  };
  const Case cases[] = {
      {"ch-2699", [](std::int64_t now) { return now + 2699; },
       "Invalid argument(s): A channel locked until <lock> runs 2699 s, less than the minimum lifetime of 2700 s"},
      {"ch-2700", [](std::int64_t now) { return now + 2700; }, ""},
      {"ch-height", [](std::int64_t) { return std::int64_t{499'999'999}; },
       "Invalid argument(s): Lock time 499999999 is a block height, not a time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::int64_t lock = c.lockTime(nowUnix());
    auto reply = ask<ChannelAcceptedResponse>(std::make_shared<AcceptChannelMessage>(AcceptChannelMessageFields{
        .channelId = c.id, .walletId = "ws", .clientPeerId = "peer-client", .clientPubKey = client.publicKeyHex,
        .clientAddress = client.address, .fundingAmountSats = BigInt(20'000), .lockTimeUnix = lock}));
    ASSERT_TRUE(reply);
    const auto ids = channelManager->aggregateIds();
    // Shows whether the manager still lists the channel, because a refused accept must not leave
    // an aggregate behind.
    const bool kept = std::find(ids.begin(), ids.end(), c.id) != ids.end();
    if (c.error.empty()) {
      EXPECT_TRUE(reply->success) << reply->error.value_or("");
      // The accepted lock time is stored unchanged.
      EXPECT_EQ(details(c.id)->lockTimeUnix, lock);
      EXPECT_TRUE(kept);
      continue;
    }
    std::string expected = c.error;
    // The block-height row has no mark in its text, so finding none is normal.
    if (const std::size_t at = expected.find("<lock>"); at != std::string::npos) {
      expected.replace(at, 6, std::to_string(lock));
    }
    EXPECT_FALSE(reply->success);
    EXPECT_EQ(reply->error, expected);
    EXPECT_FALSE(kept);
    EXPECT_TRUE(logged("Accepting channel " + c.id + " failed: " + expected, Level::WARNING));
  }
}

}  // namespace payment_channel_server_open_test_detail
}  // namespace qm::wallet::testing
