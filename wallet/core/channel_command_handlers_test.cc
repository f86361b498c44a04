/*
 * Runs payment-channel commands through the decision function and checks the events, the resulting
 * state and the exact refusal texts, on the client's and the server's side. A small driver holds
 * one side's state, turns a command into events and applies them, so each step builds on the one
 * before. The fixture supplies a virtual clock, a funding transaction with its refund, and
 * builders for command fields that pass the checks. Helpers walk a side to a named step of its
 * life, and table-driven cases then alter one detail and compare the answer. The clock must stand
 * at kNow when a walk starts, because the lock time is derived from it or measured against it.
 */
#include "wallet/core/channel_command_handlers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "wallet/core/aggregate_test_support.h"
#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_event_application.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/channel_test_support.h"

namespace qm::wallet {
namespace {

using testing::ChannelFixture;
using testing::Stray;

// A channel's state driven by decisions and applications, as the aggregate
// drives it without the journal.
struct Side {
  // The state itself is immutable: each applied event replaces the pointer, so a copied Side goes
  // on independently of the one it was copied from.
  std::shared_ptr<const ChannelState> state;
  // Events of the latest command only. Tests read it to tell an accepted command that recorded
  // something from an accepted repeat that recorded nothing, as both answer "".
  std::vector<runtime::EventPtr> last;

  // "" when accepted (its events applied), else the refusal's text form.
  template <class C>
  std::string operator()(typename C::Fields fields) {
    // C appears only inside C::Fields, which the compiler cannot deduce from, so callers must name
    // the command as `side.operator()<C>(...)`. The channel id is taken from the state, so a
    // command built here is addressed to its own channel.
    const C command(state->channelId(), std::move(fields));
    try {
      // The decision gets the state as it was before the command, and a throw leaves that state in
      // place, since events are applied only after the try block.
      last = decideChannelCommand(*state, command);
    } catch (const std::exception& e) {
      // Without this, a refused command would leave the previous command's events in `last` and a
      // test could mistake them for its own.
      last.clear();
      return errorText(e);
    }
    // Applied one by one in order, each on the result of the one before, so that versions can
    // follow each other.
    for (const auto& event : last) state = applyChannelEvent(*state, *event);
    return "";
  }
};

// gtest makes a new fixture object for each TEST_F, so the clock and transactions are not shared
// between tests. Within one test they are shared by all cases of a table.
class ChannelHandlersTest : public ::testing::Test {
 public:
  // The same instant as the virtual loop below starts at. The two must change together: the lock
  // times in the expected texts are computed from this constant, while the decisions read the
  // loop.
  static constexpr std::int64_t kNow = 1714566600;  // 2024-05-01 12:30 UTC
  static constexpr std::int64_t kLifetime = 2 * 24 * 3600;
  // 1714566600 + 172800 = 1714739400. The client reaches this value by adding its duration to the
  // clock, and the server is given it outright.
  static constexpr std::int64_t kLock = kNow + kLifetime;

  // Time moves only when a test calls advance(), which is what lets the cases land exactly on a
  // boundary second.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  ChannelFixture f;
  // The cases rely on two of these values: a channel must run at least 2700 s, and it takes no
  // payments from 1800 s before its lock time.
  ChannelTiming timing{.settlementMargin = Duration::seconds(1800), .minimumLifetime = Duration::seconds(2700),
                       .resendAfter = Duration::seconds(5), .resendAtMost = Duration::seconds(60),
                       .confirmWithin = Duration::seconds(30)};
  FeeRate rate{.satoshis = 100, .bytes = 1000};
  // Members are initialized in the order they are declared, so `f` must stay above `funding`, and
  // `funding` above `fundingId` and `refund`, which are derived from it.
  bsv::Transaction funding = f.funding();
  std::string fundingId = funding.txid();
  // nLockTime is a 32-bit field, hence the cast; kLock is far below its limit of 4294967295.
  bsv::Transaction refund = f.refund(funding, static_cast<std::uint32_t>(kLock));

  static Side fresh() { return Side{std::make_shared<const ChannelState>(ChannelState::empty("ch")), {}}; }

  // The client names a duration, not a lock time. The lock time comes from the clock at the
  // decision, so it equals kLock only if the loop has not been advanced.
  RequestChannelFields request(std::int64_t duration = kLifetime) const {
    return {.walletId = "wc", .serverPeerId = "peerS", .clientPubKeyHex = f.client.publicKeyHex,
            .clientAddressB58 = f.client.address, .derivationIndex = 1, .fundingAmountSats = f.fundingAmount,
            .durationSeconds = duration, .context = "ctx", .timing = timing};
  }
  // The server gets an absolute lock time and measures the remaining lifetime against the clock.
  // Passing kLock here is what makes both sides agree on when the refund matures.
  AcceptChannelFields accept(std::int64_t lockTime = kLock) const {
    return {.walletId = "ws", .clientPeerId = "peerC", .clientPubKeyHex = f.client.publicKeyHex,
            .clientAddressB58 = f.client.address, .serverPubKeyHex = f.server.publicKeyHex,
            .serverAddressB58 = f.server.address, .derivationIndex = 2, .fundingAmountSats = f.fundingAmount,
            .lockTimeUnix = lockTime, .timing = timing};
  }
  // The signature is made over `r` itself, so a deliberately altered refund still comes with a
  // matching client signature and is refused for the alteration alone.
  RecordRefundBuiltFields refundBuilt(const bsv::Transaction& r) const {
    return {.fundingTxId = fundingId, .fundingOutputIndex = 0, .fundingTxHex = funding.toHex(),
            .refundTxHex = r.toHex(), .clientSignatureHex = f.sign(f.client, r), .fundingInputSats = 200'000};
  }
  // The server's counterpart: the same refund, signed with the server's key. The funding
  // transaction travels along so that the output the refund spends can be checked.
  RequestRefundSignatureFields refundSignature(const bsv::Transaction& r) const {
    return {.fundingTxId = fundingId, .fundingOutputIndex = 0, .refundTxHex = r.toHex(),
            .serverSignatureHex = f.sign(f.server, r), .fundingTxHex = funding.toHex()};
  }

  // A client side up to the given step.
  Side clientUntil(const std::string& step) {
    // Each step is checked with EXPECT because ASSERT macros need a function returning void. A
    // failure here is reported, but the walk goes on, so read the first failure of a test first.
    // Any step name not compared below, "open" included, runs to the end.
    Side c = fresh();
    EXPECT_EQ(c.operator()<RequestChannelCommand>(request()), "");
    if (step == "requested") return c;
    EXPECT_EQ(c.operator()<RecordServerAcceptanceCommand>(
                  {.serverPubKeyHex = f.server.publicKeyHex, .serverAddressB58 = f.server.address}),
              "");
    if (step == "accepted") return c;
    EXPECT_EQ(c.operator()<RecordRefundBuiltCommand>(refundBuilt(refund)), "");
    if (step == "refund built") return c;
    // Must come before the broadcast: once the money is locked in the shared output, the
    // countersigned refund is the client's way to get it back without the server.
    EXPECT_EQ(c.operator()<ProvideRefundSignatureCommand>({.serverSignatureHex = f.sign(f.server, refund)}), "");
    if (step == "refund signed") return c;
    EXPECT_EQ(c.operator()<StartFundingBroadcastCommand>({.fundingTxId = fundingId}), "");
    if (step == "broadcasting") return c;
    EXPECT_EQ(c.operator()<RecordFundingSentCommand>({.fundingTxId = fundingId, .fundingBeefHex = ChannelFixture::beefOf(funding)}), "");
    if (step == "sent") return c;
    // The client opens without a BEEF package, having recorded the funding as sent. The server has
    // to be given one.
    EXPECT_EQ(c.operator()<OpenChannelCommand>({.fundingTxId = fundingId, .fundingOutputIndex = 0,
                                                 .fundingTxHex = funding.toHex()}),
              "");
    return c;
  }
  // The server has fewer steps because it neither builds the refund nor broadcasts the funding: it
  // goes from signing the refund straight to opening.
  Side serverUntil(const std::string& step) {
    Side s = fresh();
    EXPECT_EQ(s.operator()<AcceptChannelCommand>(accept()), "");
    if (step == "accepted") return s;
    EXPECT_EQ(s.operator()<RequestRefundSignatureCommand>(refundSignature(refund)), "");
    if (step == "refund signed") return s;
    // The package from beefOf carries the funding transaction, and opening the server's side fails
    // without it or with a package of another transaction.
    EXPECT_EQ(s.operator()<OpenChannelCommand>({.fundingTxId = fundingId, .fundingOutputIndex = 0,
                                                 .fundingTxHex = funding.toHex(),
                                                 .fundingBeefHex = ChannelFixture::beefOf(funding)}),
              "");
    return s;
  }

  // A payment of `amount` from the balances (client, server) with the
  // client's output leaving `fee`.
  RecordPaymentFields pay(std::int64_t amount, std::int64_t seq, std::int64_t client, std::int64_t server,
                          std::int64_t fee = 500) const {
    // The fee comes out of the client's output but not out of the recorded balances. Paying 1000
    // from (100000, 0) gives outputs of 1000 and 98500, while the new balances are 1000 and 99000
    // and still add up to the funding amount.
    const bsv::Transaction p = f.payment(funding, server + amount, client - amount - fee);
    return {.amountSats = amount, .sequenceNumber = seq, .paymentTxHex = p.toHex(), .paymentTxId = p.txid(),
            .clientSignatureHex = f.sign(f.client, p), .newClientBalanceSats = client - amount,
            .newServerBalanceSats = server + amount, .feeRate = rate, .timing = timing};
  }
  // `type` is the sighash type of the client's signature only; the server signs with the helper's
  // default.
  AcknowledgePaymentFields ack(const RecordPaymentFields& p, std::uint32_t type = 0x41) const {
    // Parsed again from the hex, so both signatures cover the transaction as it stands in `p`,
    // including changes a test made to it. Set `p.closing` before calling this, since the flag is
    // copied too.
    const bsv::Transaction tx = bsv::Transaction::fromHex(p.paymentTxHex);
    return {.amountSats = p.amountSats, .paymentTxHex = p.paymentTxHex, .clientSignatureHex = f.sign(f.client, tx, type),
            .serverSignatureHex = f.sign(f.server, tx), .fullySignedPaymentTxHex = p.paymentTxHex,
            .sequenceNumber = p.sequenceNumber, .newClientBalanceSats = p.newClientBalanceSats,
            .newServerBalanceSats = p.newServerBalanceSats, .feeRate = rate, .closing = p.closing,
            .timing = timing};
  }
};

// Runs the two sides separately, handing the client's payments to the server by hand, and expects
// both to end with the same balances and sequence number.
TEST_F(ChannelHandlersTest, WholeChannelOnBothSides) {
  Side c = clientUntil("open");
  Side s = serverUntil("open");
  EXPECT_EQ(c.state->status, ChannelStatus::open);
  EXPECT_EQ(s.state->status, ChannelStatus::open);
  // No step in the walk sends RecordFundingInWalletCommand, so the client's flag is set by the
  // ordinary steps. The server does not spend its own coins on the funding and its flag stays
  // false.
  EXPECT_TRUE(c.state->fundingRecordedInWallet);
  EXPECT_FALSE(s.state->fundingRecordedInWallet);
  EXPECT_EQ(c.state->lockTimeUnix, kLock);
  EXPECT_EQ(s.state->lockTimeUnix, kLock);
  EXPECT_TRUE(c.state->signedRefundTxHex);

  const auto first = pay(1'000, 1, f.fundingAmount, 0);
  EXPECT_EQ(c.operator()<RecordPaymentCommand>(first), "");
  EXPECT_EQ(s.operator()<AcknowledgePaymentCommand>(ack(first)), "");
  // Each payment starts from the balances the last one left: (99000, 1000) here, which becomes
  // (96500, 3500) after paying 2500.
  const auto second = pay(2'500, 2, f.fundingAmount - 1'000, 1'000);
  EXPECT_EQ(c.operator()<RecordPaymentCommand>(second), "");
  EXPECT_EQ(s.operator()<AcknowledgePaymentCommand>(ack(second)), "");
  for (const Side* side : {&c, &s}) {
    EXPECT_EQ(side->state->clientBalanceSats, BigInt(f.fundingAmount - 3'500));
    EXPECT_EQ(side->state->serverBalanceSats, BigInt(3'500));
    EXPECT_EQ(side->state->latestSequenceNumber, 2);
  }
  EXPECT_EQ(c.operator()<CloseChannelCommand>({.reason = "done"}), "");
  // at() and the reference cast both throw, and so fail the test, if there is no event or one of
  // another class. The event is held by `c.last`, so `closing` must not be used after the next
  // command replaces that list.
  const auto& closing = dynamic_cast<const ChannelClosingEvent&>(*c.last.at(0));
  EXPECT_EQ(closing.initiator, "client");
  EXPECT_EQ(closing.clientBalanceSats, BigInt(f.fundingAmount - 3'500));
  EXPECT_EQ(c.operator()<FinalizeCloseCommand>({.settlementTxId = "st", .finalClientBalanceSats = 96'500,
                                                .finalServerBalanceSats = 3'500}),
            "");
  EXPECT_EQ(c.state->status, ChannelStatus::closed);
  EXPECT_EQ(c.operator()<RecordReturnLegInWalletCommand>({.txId = "st"}), "");
  EXPECT_EQ(c.last.size(), 1u);
  // Recording the same return leg again is accepted but adds no event, so the version below does
  // not move for it.
  EXPECT_EQ(c.operator()<RecordReturnLegInWalletCommand>({.txId = "st"}), "");
  EXPECT_TRUE(c.last.empty());
  // Every event carries the next version.
  EXPECT_EQ(c.state->version(), 12);
}

// Each case walks a side to some step and tries one command at the edge of a rule. Where two rules
// are broken at once, the expected text fixes which one is checked first.
TEST_F(ChannelHandlersTest, LifecycleEdges) {
  struct Case {
    std::string name;
    std::function<std::string(ChannelHandlersTest&)> run;
    // A prefix is enough where the message goes on with ids, keys or the reason given by the
    // script check.
    std::string expected;  // "" for accepted; else the refusal's text (a prefix)
  };
  auto lockIn = [](std::int64_t seconds) { return kNow + seconds; };
  // The lifetime limit is inclusive: 2700 s passes and 2699 s does not, for a duration as well as
  // for a lock time. Lock times below 500000000 count as block heights in Bitcoin's rules, so
  // 499999999 is refused as a height, whereas 500000000 is read as a time and fails as 1214566600
  // s in the past.
  const Case cases[] = {
      {"lifetime 2700", [](auto& t) { auto c = fresh(); return c.template operator()<RequestChannelCommand>(t.request(2700)); }, ""},
      {"lifetime 2699", [](auto& t) { auto c = fresh(); return c.template operator()<RequestChannelCommand>(t.request(2699)); },
       "Invalid argument(s): A channel of 2699 s is shorter than the minimum lifetime of 2700 s"},
      {"no funding", [](auto& t) { auto c = fresh(); auto r = t.request(); r.fundingAmountSats = 0; return c.template operator()<RequestChannelCommand>(r); },
       "Invalid argument(s): Funding amount must be positive"},
      {"lock 2700 away", [=](auto& t) { auto s = fresh(); return s.template operator()<AcceptChannelCommand>(t.accept(lockIn(2700))); }, ""},
      {"lock 2699 away", [=](auto& t) { auto s = fresh(); return s.template operator()<AcceptChannelCommand>(t.accept(lockIn(2699))); },
       "Invalid argument(s): A channel locked until " + std::to_string(kNow + 2699) +
           " runs 2699 s, less than the minimum lifetime of 2700 s"},
      {"lock 499999999", [](auto& t) { auto s = fresh(); return s.template operator()<AcceptChannelCommand>(t.accept(499'999'999)); },
       "Invalid argument(s): Lock time 499999999 is a block height, not a time"},
      {"lock 500000000", [](auto& t) { auto s = fresh(); return s.template operator()<AcceptChannelCommand>(t.accept(500'000'000)); },
       "Invalid argument(s): A channel locked until 500000000 runs -1214566600 s"},
      {"accepting twice", [](auto& t) { auto s = t.serverUntil("accepted"); return s.template operator()<AcceptChannelCommand>(t.accept()); },
       "Bad state: Channel not in pending state"},
      {"acceptance repeated", [](auto& t) {
         // An empty answer alone would not show whether an event was recorded, so a non-empty
         // `last` is turned into a text that fails the case. Other repeat cases below do the same.
         auto c = t.clientUntil("accepted");
         auto r = c.template operator()<RecordServerAcceptanceCommand>({.serverPubKeyHex = t.f.server.publicKeyHex, .serverAddressB58 = t.f.server.address});
         return r.empty() && c.last.empty() ? std::string() : "events: " + std::to_string(c.last.size()) + r;
       }, ""},
      {"acceptance with another key", [](auto& t) {
         // Only the key differs from the recorded acceptance, the address being the same, so a
         // repeat counts as one only when the key matches too.
         auto c = t.clientUntil("accepted");
         return c.template operator()<RecordServerAcceptanceCommand>({.serverPubKeyHex = t.f.stranger.publicKeyHex, .serverAddressB58 = t.f.server.address});
       }, "Bad state: Channel ch was already accepted by "},
      {"acceptance on the server", [](auto& t) {
         // "x" and "y" are no usable key or address; the role is refused before they matter.
         auto s = t.serverUntil("accepted");
         return s.template operator()<RecordServerAcceptanceCommand>({.serverPubKeyHex = "x", .serverAddressB58 = "y"});
       }, "Bad state: Only client can record server acceptance"},
      {"refund signature repeated", [](auto& t) {
         // After the refund is signed the step counts as done, so even "00" gives no event instead
         // of a malformed-signature refusal.
         auto c = t.clientUntil("refund signed");
         auto r = c.template operator()<ProvideRefundSignatureCommand>({.serverSignatureHex = "00"});
         return r.empty() && c.last.empty() ? std::string() : "events: " + r;
       }, ""},
      {"refund signature of the wrong key", [](auto& t) {
         // A well-formed signature by a key outside the 2-of-2 gets as far as the script check,
         // unlike the unparsable one in the next case.
         auto c = t.clientUntil("refund built");
         return c.template operator()<ProvideRefundSignatureCommand>({.serverSignatureHex = t.f.sign(t.f.stranger, t.refund)});
       }, "Bad state: Server refund signature does not verify: the fully signed refund fails the script check against the funding output (Multisig script verification failed: "},
      {"refund signature malformed", [](auto& t) {
         auto c = t.clientUntil("refund built");
         return c.template operator()<ProvideRefundSignatureCommand>({.serverSignatureHex = "3001"});
       }, "Bad state: Server refund signature is malformed: "},
      {"funding recorded twice", [](auto& t) {
         // Unlike most repeated steps here, a second wallet record is refused and not silently
         // dropped.
         auto c = t.clientUntil("broadcasting");
         EXPECT_EQ(c.template operator()<RecordFundingInWalletCommand>({.fundingTxId = t.fundingId}), "");
         return c.template operator()<RecordFundingInWalletCommand>({.fundingTxId = t.fundingId});
       }, "Bad state: Funding transaction "},
      {"funding failed twice", [](auto& t) {
         auto c = t.clientUntil("sent");
         EXPECT_EQ(c.template operator()<RecordFundingFailedCommand>({.fundingTxId = t.fundingId, .reason = "r"}), "");
         auto r = c.template operator()<RecordFundingFailedCommand>({.fundingTxId = t.fundingId, .reason = "r"});
         return r.empty() && c.last.empty() ? std::string() : "events: " + r;
       }, ""},
      {"funding failed unsent", [](auto& t) {
         // The status in the refusal shows that starting a broadcast leaves the channel at
         // refundSigned; only funding recorded as sent can be marked failed.
         auto c = t.clientUntil("broadcasting");
         return c.template operator()<RecordFundingFailedCommand>({.fundingTxId = t.fundingId, .reason = "r"});
       }, "Bad state: Channel ch has no sent funding waiting to open it (status=refundSigned)"},
      {"failed funding never opens", [](auto& t) {
         // Failed funding is final: the open command that would succeed right after "sent" is
         // refused once the failure is recorded.
         auto c = t.clientUntil("sent");
         EXPECT_EQ(c.template operator()<RecordFundingFailedCommand>({.fundingTxId = t.fundingId, .reason = "r"}), "");
         return c.template operator()<OpenChannelCommand>({.fundingTxId = t.fundingId, .fundingTxHex = t.funding.toHex()});
       }, "Bad state: Funding transaction " },
      {"attempts 1 and 2", [](auto& t) {
         // A failed broadcast, in contrast to failed funding, may be tried again, and each start
         // raises the attempt count.
         auto c = t.clientUntil("broadcasting");
         EXPECT_EQ(c.state->fundingBroadcastAttempts, 1);
         EXPECT_EQ(c.template operator()<RecordFundingBroadcastFailedCommand>({.fundingTxId = t.fundingId, .error = "e"}), "");
         EXPECT_EQ(c.template operator()<StartFundingBroadcastCommand>({.fundingTxId = t.fundingId}), "");
         return c.state->fundingBroadcastAttempts == 2 ? std::string() : std::string("attempts");
       }, ""},
      {"broadcast before the refund", [](auto& t) {
         // Building the refund does not change the status, so the channel is still `accepted`
         // until the server's signature arrives.
         auto c = t.clientUntil("refund built");
         return c.template operator()<StartFundingBroadcastCommand>({.fundingTxId = t.fundingId});
       }, "Bad state: Refund not signed yet: funding is not broadcast before the client holds the countersigned refund (status=accepted)"},
      {"equal sequence number", [](auto& t) {
         auto c = t.clientUntil("open");
         EXPECT_EQ(c.template operator()<RecordPaymentCommand>(t.pay(100, 1, t.f.fundingAmount, 0)), "");
         // Starts from the balances after the first payment, (99900, 100), so the reused number 1
         // is the only thing wrong.
         return c.template operator()<RecordPaymentCommand>(t.pay(100, 1, t.f.fundingAmount - 100, 100));
       }, "Bad state: Sequence number must be incrementing"},
      {"client: balance before sequence", [](auto& t) {
         // Both rules are broken: the sequence number 0 is not above the channel's, and 100001
         // exceeds the client's 100000. The client's side names the balance first.
         auto c = t.clientUntil("open");
         auto p = t.pay(100, 0, t.f.fundingAmount, 0);
         p.amountSats = t.f.fundingAmount + 1;
         return c.template operator()<RecordPaymentCommand>(p);
       }, "Bad state: Insufficient balance"},
      {"server: sequence before expiry", [](auto& t) {
         // The clock stands at the lock time, when no payment is taken, and the sequence number is
         // 0. The server's side names the sequence first.
         auto s = t.serverUntil("open");
         t.loop->advance(Duration::seconds(kLifetime));
         return s.template operator()<AcknowledgePaymentCommand>(t.ack(t.pay(100, 0, t.f.fundingAmount, 0)));
       }, "Bad state: Sequence number must be incrementing"},
      {"client pays on the server", [](auto& t) {
         auto s = t.serverUntil("open");
         return s.template operator()<RecordPaymentCommand>(t.pay(100, 1, t.f.fundingAmount, 0));
       }, "Bad state: Only client can initiate payments"},
      {"closing acknowledgement while closing", [](auto& t) {
         // Closing stops ordinary payments, but an acknowledgement marked `closing` must still get
         // through, here with a payment of 0 that leaves the balances at (100000, 0). The next
         // case sends a plain one and is refused.
         auto s = t.serverUntil("open");
         EXPECT_EQ(s.template operator()<CloseChannelCommand>({}), "");
         auto p = t.pay(0, 1, t.f.fundingAmount, 0);
         p.closing = true;
         return s.template operator()<AcknowledgePaymentCommand>(t.ack(p));
       }, ""},
      {"plain acknowledgement while closing", [](auto& t) {
         auto s = t.serverUntil("open");
         EXPECT_EQ(s.template operator()<CloseChannelCommand>({}), "");
         return s.template operator()<AcknowledgePaymentCommand>(t.ack(t.pay(100, 1, t.f.fundingAmount, 0)));
       }, "Bad state: Channel not open"},
      {"claim at the lock time", [](auto& t) {
         // The network accepts a time-locked transaction only when the median time past is
         // strictly greater than its lock time, so equality is still too early.
         auto c = t.clientUntil("open");
         return c.template operator()<ClaimRefundCommand>({.refundTxHex = *c.state->signedRefundTxHex, .medianTimePast = kLock});
       }, "Bad state: Channel not yet expired on the network: the chain's median time past " + std::to_string(kLock) +
              " has not passed the lock time " + std::to_string(kLock)},
      {"claim a second after", [](auto& t) {
         // The loop's clock has not moved from kNow, two days before the lock time: the claim goes
         // by the chain's median time past, not by the wall clock.
         auto c = t.clientUntil("open");
         return c.template operator()<ClaimRefundCommand>({.refundTxHex = *c.state->signedRefundTxHex, .medianTimePast = kLock + 1});
       }, ""},
      {"claim twice", [](auto& t) {
         auto c = t.clientUntil("open");
         ClaimRefundFields claim{.refundTxHex = *c.state->signedRefundTxHex, .medianTimePast = kLock + 1};
         EXPECT_EQ(c.template operator()<ClaimRefundCommand>(claim), "");
         EXPECT_EQ(c.last.size(), 1u);
         auto r = c.template operator()<ClaimRefundCommand>(claim);
         return r.empty() && c.last.empty() ? std::string() : "events: " + r;
       }, ""},
      {"claim another refund", [](auto& t) {
         auto c = t.clientUntil("open");
         EXPECT_EQ(c.template operator()<ClaimRefundCommand>({.refundTxHex = *c.state->signedRefundTxHex, .medianTimePast = kLock + 1}), "");
         // The same funding and lock time with input sequence 1 give different bytes, so this is
         // not a repeat of the recorded claim.
         auto other = t.f.refund(t.funding, static_cast<std::uint32_t>(kLock), 1);
         return c.template operator()<ClaimRefundCommand>({.refundTxHex = other.toHex(), .medianTimePast = kLock + 1});
       }, "Bad state: Channel ch already claimed its refund with "},
      {"claim without a lock time", [](auto&) {
         // A channel that was never requested has no lock time. It is treated as not expired, and
         // the text prints the missing value as null.
         auto c = fresh();
         return c.template operator()<ClaimRefundCommand>({.refundTxHex = "00", .medianTimePast = kLock});
       }, "Bad state: Channel not yet expired on the network: the chain's median time past " + std::to_string(kLock) +
              " has not passed the lock time null"},
      {"expire an expired channel", [](auto& t) {
         auto c = t.clientUntil("open");
         // Exactly at the lock time the first expiry is accepted. Expiry goes by the wall clock
         // and includes that second, whereas claiming the refund needs a median time strictly past
         // it.
         t.loop->advance(Duration::seconds(kLifetime));
         EXPECT_EQ(c.template operator()<ExpireChannelCommand>({.observedBy = "client"}), "");
         return c.template operator()<ExpireChannelCommand>({.observedBy = "client"});
       }, "Bad state: Channel already terminated (status=expired)"},
      {"expire a closed channel", [](auto& t) {
         auto c = t.clientUntil("open");
         EXPECT_EQ(c.template operator()<CloseChannelCommand>({}), "");
         EXPECT_EQ(c.template operator()<FinalizeCloseCommand>({.settlementTxId = "s"}), "");
         // The lock time has been reached, so the refusal can come only from the channel being
         // closed.
         t.loop->advance(Duration::seconds(kLifetime));
         return c.template operator()<ExpireChannelCommand>({.observedBy = "client"});
       }, "Bad state: Channel already terminated (status=closed)"},
      {"expire before the lock time", [](auto& t) {
         auto c = t.clientUntil("open");
         t.loop->advance(Duration::seconds(kLifetime - 1));
         return c.template operator()<ExpireChannelCommand>({.observedBy = "client"});
       }, "Bad state: Channel not yet past lockTime"},
      {"return leg while open", [](auto& t) {
         auto c = t.clientUntil("open");
         return c.template operator()<RecordReturnLegInWalletCommand>({.txId = "x"});
       }, "Bad state: Channel ch is not ending (status=open)"},
  };
  for (const auto& c : cases) {
    // Some cases advance the clock up to the lock time. Without a new loop the later ones would
    // start there and fail for the wrong reason.
    loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
    const std::string got = c.run(*this);
    // Every string starts with "", so acceptance has to be compared for equality; the prefix test
    // would let any refusal pass.
    if (c.expected.empty()) {
      EXPECT_EQ(got, "") << c.name;
    } else {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
    }
  }

  // A command of another class.
  try {
    decideChannelCommand(ChannelState::empty("ch"), Stray());
    FAIL() << "decided";
  } catch (const ArgumentError& e) {
    // message() is the bare text; the "Invalid argument(s): " seen in the table above is added by
    // errorText.
    EXPECT_EQ(e.message(), "Unknown command type: Stray");
  }
}

// Checks the transactions that the commands carry. A case starts from one that passes and changes
// a single output, input, sequence or lock time, so the text shows which check caught it.
TEST_F(ChannelHandlersTest, TransactionChecks) {
  const std::int64_t amount = f.fundingAmount;
  // Puts `tx` into a payment of 1000 whose balances stay at 99000 and 1000. The client's signature
  // remains the one over the unchanged payment, so these cases are about the transaction's shape,
  // not its signature.
  const auto payWith = [&](const bsv::Transaction& tx, std::int64_t payAmount = 1'000) {
    RecordPaymentFields p = pay(payAmount, 1, amount, 0);
    p.paymentTxHex = tx.toHex();
    p.paymentTxId = tx.txid();
    return p;
  };
  struct Case {
    std::string name;
    std::function<std::string(ChannelHandlersTest&)> run;
    std::string expected;
  };
  const Case cases[] = {
      {"refund with a final sequence", [](auto& t) {
         auto c = t.clientUntil("accepted");
         // A final sequence on the input, 0xFFFFFFFF, switches nLockTime off, and the refund could
         // then be mined at once. 0xFFFFFFFE in the next case is the highest value that keeps it
         // in force.
         return c.template operator()<RecordRefundBuiltCommand>(t.refundBuilt(t.f.refund(t.funding, kLock, bsv::kFinalSequence)));
       }, "Bad state: Refund input sequence is final: its nLockTime would not be enforced"},
      {"refund with 0xFFFFFFFE", [](auto& t) {
         auto c = t.clientUntil("accepted");
         return c.template operator()<RecordRefundBuiltCommand>(t.refundBuilt(t.f.refund(t.funding, kLock, 0xFFFFFFFE)));
       }, ""},
      {"refund of another lock time", [](auto& t) {
         auto c = t.clientUntil("accepted");
         return c.template operator()<RecordRefundBuiltCommand>(t.refundBuilt(t.f.refund(t.funding, kLock + 1)));
       }, "Bad state: Refund nLockTime " + std::to_string(kLock + 1) + " is not the channel lockTime " + std::to_string(kLock)},
      {"refund paying a stranger", [](auto& t) {
         auto c = t.clientUntil("accepted");
         // Output index, lock time and sequence are all as required, leaving the payee as the only
         // difference.
         auto r = ChannelFixture::spending(t.funding, 0, {{.satoshis = 1000, .lockingScript = t.f.stranger.lockingScript()}}, kLock, 0);
         return c.template operator()<RecordRefundBuiltCommand>(t.refundBuilt(r));
       }, "Bad state: Refund transaction does not pay the client address "},
      {"funding of another amount", [](auto& t) {
         auto c = t.clientUntil("accepted");
         auto fields = t.refundBuilt(t.refund);
         auto other = t.f.funding(t.f.fundingAmount - 1);
         fields.fundingTxHex = other.toHex();
         fields.fundingTxId = other.txid();
         return c.template operator()<RecordRefundBuiltCommand>(fields);
       }, "Bad state: Funding output " },
      {"funding output of another amount", [](auto& t) {
         auto s = t.serverUntil("accepted");
         auto other = t.f.funding(t.f.fundingAmount - 1);
         // The refund is rebuilt on the 99999 sat funding so that it spends the right output. The
         // signature "00" is not reached, because the amount is refused first.
         auto r = t.f.refund(other, kLock);
         return s.template operator()<RequestRefundSignatureCommand>({.fundingTxId = other.txid(), .fundingOutputIndex = 0,
             .refundTxHex = r.toHex(), .serverSignatureHex = "00", .fundingTxHex = other.toHex()});
       }, "Bad state: Funding output " },
      {"funding output not the 2-of-2", [](auto& t) {
         auto s = t.serverUntil("accepted");
         // Refund and command both name output 1, so they agree with each other; what fails is the
         // output itself.
         auto r = ChannelFixture::spending(t.funding, 1, {{.satoshis = 1000, .lockingScript = t.f.client.lockingScript()}}, kLock, 0);
         return s.template operator()<RequestRefundSignatureCommand>({.fundingTxId = t.fundingId, .fundingOutputIndex = 1,
             .refundTxHex = r.toHex(), .serverSignatureHex = "00", .fundingTxHex = t.funding.toHex()});
       }, "Bad state: Funding output " },
      {"a second input", [=](auto& t) {
         auto c = t.clientUntil("open");
         auto tx = t.f.payment(t.funding, 1'000, amount - 1'500);
         tx.inputs.push_back({.prevout = {.txid = bsv::Hash256{9}, .index = 0}, .unlockingScript = bsv::Script(), .sequence = 0});
         return c.template operator()<RecordPaymentCommand>(payWith(tx));
       }, "Bad state: Payment transaction does not spend exactly the funding output "},
      {"no client output, fee covered", [=](auto& t) {
         auto c = t.clientUntil("open");
         // The client's 99000 goes to the fee. Paying the client less than its balance is
         // accepted, as the next cases limit it only from above.
         return c.template operator()<RecordPaymentCommand>(payWith(t.f.payment(t.funding, 1'000, 0)));
       }, ""},
      {"client paid 1 over", [=](auto& t) {
         auto c = t.clientUntil("open");
         // 99001 against a balance of 99000. The server's amount, by contrast, must match exactly:
         // 999 and 1001 are both refused below.
         return c.template operator()<RecordPaymentCommand>(payWith(t.f.payment(t.funding, 1'000, amount - 1'000 + 1)));
       }, "Bad state: Payment transaction pays the client " + std::to_string(amount - 999) + " sats, more than its balance of " + std::to_string(amount - 1000)},
      {"server paid 1 less", [=](auto& t) {
         auto c = t.clientUntil("open");
         return c.template operator()<RecordPaymentCommand>(payWith(t.f.payment(t.funding, 999, amount - 1'500)));
       }, "Bad state: Payment transaction pays the server 999 sats, not its balance of 1000"},
      {"server paid 1 more", [=](auto& t) {
         auto c = t.clientUntil("open");
         return c.template operator()<RecordPaymentCommand>(payWith(t.f.payment(t.funding, 1'001, amount - 1'501)));
       }, "Bad state: Payment transaction pays the server 1001 sats, not its balance of 1000"},
      {"fee too small", [=](auto& t) {
         auto c = t.clientUntil("open");
         // Outputs of 1000 and 98974 leave 26 of the 100000 sats as fee, one short of what the
         // rate asks. The size is counted with the signatures in place, so the unsigned length
         // would give too low a figure.
         return c.template operator()<RecordPaymentCommand>(payWith(t.f.payment(t.funding, 1'000, amount - 1'000 - 26)));
       }, "Bad state: Payment transaction pays a 26 sat fee; ARC's policy rate of 100 sat/1000 bytes on its signed size asks 27"},
      {"a non-standard output", [=](auto& t) {
         auto c = t.clientUntil("open");
         auto tx = t.f.payment(t.funding, 1'000, amount - 1'500);
         // A script that is not an address is shown as hex, while the stranger's output in the
         // next case is shown by its address. The server's and client's own amounts are right in
         // both.
         tx.outputs.push_back({.satoshis = 1, .lockingScript = bsv::Script::fromHex("51")});
         return c.template operator()<RecordPaymentCommand>(payWith(tx));
       }, "Bad state: Payment transaction pays 1 sats to script 51, which is neither party of channel ch"},
      {"a stranger's address", [=](auto& t) {
         auto c = t.clientUntil("open");
         auto tx = t.f.payment(t.funding, 1'000, amount - 1'500);
         tx.outputs.push_back({.satoshis = 2, .lockingScript = t.f.stranger.lockingScript()});
         return c.template operator()<RecordPaymentCommand>(payWith(tx));
       }, "Bad state: Payment transaction pays 2 sats to " + f.stranger.address + ", which is neither party of channel ch"},
      {"a lock time", [=](auto& t) {
         auto c = t.clientUntil("open");
         auto tx = t.f.payment(t.funding, 1'000, amount - 1'500);
         tx.lockTime = 5;
         return c.template operator()<RecordPaymentCommand>(payWith(tx));
       }, "Bad state: Payment transaction has lock time 5: the server could not broadcast it until then"},
      {"at lock time - 1800", [](auto& t) {
         auto c = t.clientUntil("open");
         // 1714739400 - 1800 = 1714737600 is already closed to payments; one second earlier, in
         // the next case, still passes.
         t.loop->advance(Duration::seconds(kLifetime - 1800));
         return c.template operator()<RecordPaymentCommand>(t.pay(1'000, 1, t.f.fundingAmount, 0));
       }, "Bad state: Channel ch settles from " + std::to_string(kLock - 1800) + ", 1800 s before its lock time " + std::to_string(kLock) + ": it takes no more payments"},
      {"a second before", [](auto& t) {
         auto c = t.clientUntil("open");
         t.loop->advance(Duration::seconds(kLifetime - 1801));
         return c.template operator()<RecordPaymentCommand>(t.pay(1'000, 1, t.f.fundingAmount, 0));
       }, ""},
      {"balances not following", [](auto& t) {
         auto c = t.clientUntil("open");
         auto p = t.pay(1'000, 1, t.f.fundingAmount, 0);
         // Moving 1 sat from client to server keeps the sum at 100000, so a check of the total
         // alone would miss it.
         p.newClientBalanceSats = p.newClientBalanceSats - 1;
         p.newServerBalanceSats = p.newServerBalanceSats + 1;
         return c.template operator()<RecordPaymentCommand>(p);
       }, "Bad state: Proposed balances do not follow from a payment of 1000: proposed client 98999 / server 1001, expected client 99000 / server 1000"},
      {"closing payment after a payment", [](auto& t) {
         auto c = t.clientUntil("open");
         EXPECT_EQ(c.template operator()<RecordPaymentCommand>(t.pay(1'000, 1, t.f.fundingAmount, 0)), "");
         // The balances and sequence number follow correctly from the first payment, so only the
         // rule about closing payments can refuse it. Without an earlier payment, as in the next
         // case, a payment of 0 is allowed.
         auto p = t.pay(0, 2, t.f.fundingAmount - 1'000, 1'000);
         p.closing = true;
         return c.template operator()<RecordPaymentCommand>(p);
       }, "Bad state: A channel with a payment closes with its latest payment, not a payment of nothing"},
      {"closing payment first", [](auto& t) {
         auto c = t.clientUntil("open");
         auto p = t.pay(0, 1, t.f.fundingAmount, 0);
         p.closing = true;
         return c.template operator()<RecordPaymentCommand>(p);
       }, ""},
      {"BEEF in other letter case", [](auto& t) {
         auto s = t.serverUntil("refund signed");
         // The appended "same case" makes the case fail if upper-casing changed nothing, in which
         // event it would prove nothing about letter case.
         std::string hex = t.funding.toHex();
         for (auto& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         // The command names the funding in upper case; the package holds its bytes.
         return s.template operator()<OpenChannelCommand>({.fundingTxId = t.fundingId, .fundingOutputIndex = 0,
             .fundingTxHex = hex, .fundingBeefHex = ChannelFixture::beefOf(t.funding)}) +
                (hex == t.funding.toHex() ? "same case" : "");
       }, ""},
      {"BEEF of another transaction", [](auto& t) {
         auto s = t.serverUntil("refund signed");
         return s.template operator()<OpenChannelCommand>({.fundingTxId = t.fundingId, .fundingOutputIndex = 0,
             .fundingTxHex = t.funding.toHex(), .fundingBeefHex = ChannelFixture::beefOf(t.refund)});
       }, "Bad state: The funding BEEF does not carry "},
      {"server opening without BEEF", [](auto& t) {
         auto s = t.serverUntil("refund signed");
         return s.template operator()<OpenChannelCommand>({.fundingTxId = t.fundingId, .fundingOutputIndex = 0,
             .fundingTxHex = t.funding.toHex()});
       }, "Bad state: No BEEF for funding transaction "},
  };
  for (const auto& c : cases) {
    loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
    const std::string got = c.run(*this);
    if (c.expected.empty()) {
      EXPECT_EQ(got, "") << c.name;
    } else {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
    }
  }
}

// Pins down how outputs are attributed when one script belongs to both parties.
TEST_F(ChannelHandlersTest, BothPartiesOnOneAddressCountForTheServer) {
  // The server pays to the client's own address: every output there is the server's.
  Side c = fresh();
  ASSERT_EQ(c.operator()<RequestChannelCommand>(request()), "");
  // Only the payout address is the client's. The public key is still the server's own, so the
  // 2-of-2 funding script and the refund signatures check as usual.
  ASSERT_EQ(c.operator()<RecordServerAcceptanceCommand>({.serverPubKeyHex = f.server.publicKeyHex,
                                                         .serverAddressB58 = f.client.address}),
            "");
  ASSERT_EQ(c.operator()<RecordRefundBuiltCommand>(refundBuilt(refund)), "");
  ASSERT_EQ(c.operator()<ProvideRefundSignatureCommand>({.serverSignatureHex = f.sign(f.server, refund)}), "");
  ASSERT_EQ(c.operator()<StartFundingBroadcastCommand>({.fundingTxId = fundingId}), "");
  ASSERT_EQ(c.operator()<RecordFundingSentCommand>({.fundingTxId = fundingId}), "");
  ASSERT_EQ(c.operator()<OpenChannelCommand>({.fundingTxId = fundingId, .fundingTxHex = funding.toHex()}), "");
  RecordPaymentFields p = pay(1'000, 1, f.fundingAmount, 0);
  const bsv::Transaction both = ChannelFixture::spending(
      funding, 0, {{.satoshis = 1'000, .lockingScript = f.client.lockingScript()},
                   {.satoshis = 98'500, .lockingScript = f.client.lockingScript()}});
  p.paymentTxHex = both.toHex();
  // Server 1000 and client 98500, both to the one address: 99500 counts for the server.
  EXPECT_EQ(c.operator()<RecordPaymentCommand>(p),
            "Bad state: Payment transaction pays the server 99500 sats, not its balance of 1000");
}

// A client signature must commit to all inputs and outputs under the fork-id scheme; with a looser
// type, parts of the transaction could change after signing. Tested on the refund at the client's
// side and on a payment at the server's.
TEST_F(ChannelHandlersTest, ClientSignaturesMustBeAllWithForkId) {
  struct Case {
    std::uint32_t type;
    bool accepted;
  };
  // 0x41 is ALL (0x01) with the fork-id bit 0x40. The others drop that bit, use NONE (0x42) or
  // SINGLE (0x43), or add ANYONECANPAY (0xC1).
  const Case cases[] = {{0x41, true}, {0x01, false}, {0x42, false}, {0x43, false}, {0xC1, false}};
  for (const auto& c : cases) {
    const std::string byte = [&] {
      char text[8];
      // Two upper-case hex digits, as the refusal prints them, so 0x01 keeps its zero.
      std::snprintf(text, sizeof text, "0x%02X", c.type);
      return std::string(text);
    }();
    // The refund.
    Side client = clientUntil("accepted");
    auto fields = refundBuilt(refund);
    // Signed correctly for its type and by the right key, so the type is the sole reason to
    // refuse.
    fields.clientSignatureHex = f.sign(f.client, refund, c.type);
    const std::string refundAnswer = client.operator()<RecordRefundBuiltCommand>(fields);
    // The payment.
    Side server = serverUntil("open");
    const std::string paymentAnswer =
        server.operator()<AcknowledgePaymentCommand>(ack(pay(1'000, 1, f.fundingAmount, 0), c.type));
    if (c.accepted) {
      EXPECT_EQ(refundAnswer, "") << byte;
      EXPECT_EQ(paymentAnswer, "") << byte;
    } else {
      EXPECT_TRUE(refundAnswer.starts_with("Bad state: Client refund signature is malformed: sighash type " + byte))
          << refundAnswer;
      EXPECT_TRUE(paymentAnswer.starts_with("Bad state: Client payment signature is malformed: sighash type " + byte))
          << paymentAnswer;
    }
  }
  // A valid type but another key's signature.
  Side server = serverUntil("open");
  auto p = ack(pay(1'000, 1, f.fundingAmount, 0));
  // Replaces only the signature. With an accepted type it passes the form check and fails in
  // verification, which has a different message from "malformed".
  p.clientSignatureHex = f.sign(f.stranger, bsv::Transaction::fromHex(p.paymentTxHex));
  EXPECT_EQ(server.operator()<AcknowledgePaymentCommand>(p), "Bad state: Client payment signature does not verify");
}

}  // namespace
}  // namespace qm::wallet
