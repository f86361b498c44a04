/*
 * Checks how a channel state is created, restored from a snapshot, copied and expired, and how
 * channel events turn one state into the next. Tests run on a virtual event loop, so "now" moves
 * only when a test advances it and times can be compared exactly. Event tests go through the
 * fixture's apply helper, which wraps the fields in an event for channel "a" and returns the new
 * state, leaving the old one free for comparison or reuse.
 */
#include "wallet/core/channel_state.h"

#include <gtest/gtest.h>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "runtime/message_family.h"
#include "wallet/core/aggregate_test_support.h"
#include "wallet/core/channel_event_application.h"
#include "wallet/core/channel_events.h"

namespace qm::wallet {
namespace {

using testing::ForeignEvent;

// Gives each test its own virtual loop and the helpers for snapshots and events.
class ChannelStateTest : public ::testing::Test {
 protected:
  // Virtual time at 2024-05-01 12:30:00 UTC.
  static constexpr std::int64_t kStart = 1714566600;
  // Must start at the same moment as kStart, since the expiry test derives its lock time from
  // kStart and reads this clock.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));

  // Holds the required keys plus a role, with 9000 + 1000 = 10000 satoshis. Tests add or remove
  // single keys from it, so it must stay acceptable to fromMap.
  static Value snapshot() {
    return Value::map({{"channelId", "a"},
                       {"status", "open"},
                       {"role", "client"},
                       {"fundingAmountSats", "10000"},
                       {"clientBalanceSats", "9000"},
                       {"serverBalanceSats", "1000"},
                       {"latestSequenceNumber", 3},
                       {"version", 7}});
  }
  // E cannot be deduced from E::Fields, so callers name the event type and can then pass its
  // fields as a braced list. Version and time have defaults because few tests depend on them.
  template <class E>
  static std::shared_ptr<const ChannelState> apply(const ChannelState& s, typename E::Fields fields, int version = 1,
                                                   DateTime at = DateTime::local(2024, 5, 1, 14)) {
    const E event("a", std::move(fields), {.timestamp = at, .version = version});
    return applyChannelEvent(s, event);
  }
};

TEST_F(ChannelStateTest, EmptyAndText) {
  const ChannelState s = ChannelState::empty("a");
  EXPECT_EQ(s.status, ChannelStatus::pending);
  EXPECT_FALSE(s.role);
  EXPECT_TRUE(s.clientBalanceSats.isZero() && s.serverBalanceSats.isZero());
  EXPECT_EQ(s.version(), 0);
  EXPECT_FALSE(s.createdAt);
  // Holds exactly because the virtual clock stands still between the two reads.
  EXPECT_EQ(s.lastModified(), loopNow());
  EXPECT_EQ(s.toString(), "ChannelState(channelId: a, status: pending, role: null, balances: client=0 server=0, seq: 0)");
}

TEST_F(ChannelStateTest, Snapshot) {
  const ChannelState s = ChannelState::fromMap(snapshot());
  EXPECT_EQ(s.channelId(), "a");
  EXPECT_EQ(s.status, ChannelStatus::open);
  EXPECT_EQ(s.role, ChannelRole::client);
  // From here on, the checks cover keys the snapshot leaves out, which must take their defaults
  // and not throw.
  EXPECT_TRUE(s.fundingAncestorTxids.empty());
  EXPECT_EQ(s.fundingBroadcastAttempts, 0);
  EXPECT_FALSE(s.fundingSent || s.fundingFailed || s.fundingRecordedInWallet || s.fundingBroadcastInFlight ||
               s.returnLegRecordedInWallet);
  EXPECT_EQ(s.version(), 7);
  EXPECT_EQ(s.lastModified(), loopNow());
  EXPECT_EQ(s.toString(),
            "ChannelState(channelId: a, status: open, role: client, balances: client=9000 server=1000, seq: 3)");

  const DateTime at = DateTime::local(2024, 2, 3, 4, 5, 6, 7);
  // A time may come as a value or as ISO text; both must restore to the same time, including the
  // part below the second.
  EXPECT_EQ(ChannelState::fromMap(snapshot().with("createdAt", Value(at))).createdAt,
            ChannelState::fromMap(snapshot().with("createdAt", Value(at.toIso8601String()))).createdAt);

  struct Case {
    const char* name;
    Value map;
  };
  // Each map differs from the accepted snapshot in one key, so a throw can only come from that
  // change. The last case shows that an optional key still refuses a value of the wrong kind.
  const Case refused[] = {
      {"no sequence number", snapshot().without("latestSequenceNumber")},
      {"no version", snapshot().without("version")},
      {"no client balance", snapshot().without("clientBalanceSats")},
      {"no server balance", snapshot().without("serverBalanceSats")},
      {"an unknown status", snapshot().with("status", Value("lost"))},
      {"a number for a text", snapshot().with("walletId", Value(5))},
  };
  for (const auto& c : refused) {
    EXPECT_ANY_THROW(ChannelState::fromMap(c.map)) << c.name;
  }
}

TEST_F(ChannelStateTest, CopyKeepsOrClears) {
  ChannelState s = ChannelState::empty("a").copyWith(loopNow(), 1, {.fundingBroadcastError = std::string("boom")});
  // Left out means keep, while std::nullopt in the next check means clear; mixing up the two would
  // wipe or freeze optional fields.
  EXPECT_EQ(s.copyWith(loopNow(), 2, {}).fundingBroadcastError, "boom");
  EXPECT_FALSE(s.copyWith(loopNow(), 2, {.fundingBroadcastError = std::nullopt}).fundingBroadcastError);
  EXPECT_EQ(s.copyWith(loopNow(), 2, {}).version(), 2);
}

TEST_F(ChannelStateTest, ExpiryOnTheLoopClock) {
  const ChannelState none = ChannelState::empty("a");
  // Without a lock time there is nothing to reach, so the state does not expire.
  EXPECT_FALSE(none.isExpired());
  // The lock falls at 1714566610, ten seconds after the loop's start.
  const ChannelState s = none.copyWith(loopNow(), 1, {.lockTimeUnix = kStart + 10});
  EXPECT_FALSE(s.isExpired());
  // At 9.999 s the whole second is still 1714566609, one short of the lock; rounding to the
  // nearest second would expire the channel too early.
  loop->advance(Duration::seconds(9) + Duration::milliseconds(999));
  EXPECT_FALSE(s.isExpired());
  // The last millisecond completes the tenth second, and reaching the lock time is enough.
  loop->advance(Duration::milliseconds(1));
  EXPECT_TRUE(s.isExpired());
  loop->advance(Duration::seconds(1));
  EXPECT_TRUE(s.isExpired());
}

TEST_F(ChannelStateTest, AcceptanceKeepsTheClientsFields) {
  const auto requested = apply<ChannelRequestedEvent>(
      ChannelState::empty("a"), {.walletId = "w", .clientPeerId = "", .serverPeerId = "S", .clientPubKeyHex = "02aa",
                                 .clientAddressB58 = "1C", .derivationIndex = 3, .fundingAmountSats = 10'000,
                                 .lockTimeUnix = 1'800'000'000, .context = "ctx", .counterpartyMarker = "m"});
  EXPECT_EQ(requested->role, ChannelRole::client);
  // On a request the client owns the whole funding amount, which sets the starting point for the
  // sum of the balances.
  EXPECT_EQ(requested->clientBalanceSats, BigInt(10'000));
  EXPECT_EQ(requested->createdAt, DateTime::local(2024, 5, 1, 14));

  // Nearly every field differs from the request on purpose, so a value wrongly taken from the
  // acceptance would show up below.
  const auto accepted = apply<ChannelAcceptedEvent>(
      *requested, {.walletId = "w2", .clientPeerId = "P", .clientPubKeyHex = "02bb", .clientAddressB58 = "1X",
                   .serverPubKeyHex = "03cc", .serverAddressB58 = "1S", .derivationIndex = 9,
                   .fundingAmountSats = 50'000, .lockTimeUnix = 1'900'000'000, .context = "other",
                   .counterpartyMarker = "n"},
      2);
  EXPECT_EQ(accepted->status, ChannelStatus::accepted);
  EXPECT_EQ(accepted->serverPubKeyHex, "03cc");
  EXPECT_EQ(accepted->serverAddressB58, "1S");
  EXPECT_EQ(accepted->role, ChannelRole::client);
  // The expected result is the requested state with just three fields changed: the status, the
  // server's key and its address. A field added later is covered without touching this test.
  ChannelStateFields kept = *requested;
  kept.status = ChannelStatus::accepted;
  kept.serverPubKeyHex = "03cc";
  kept.serverAddressB58 = "1S";
  // Compares the field part only, because the version moves from 1 to 2.
  EXPECT_EQ(static_cast<const ChannelStateFields&>(*accepted), kept);
  EXPECT_EQ(accepted->version(), 2);

  // On an empty state the server takes everything and its role.
  const auto server = apply<ChannelAcceptedEvent>(ChannelState::empty("a"),
                                                  {.walletId = "w2", .serverPeerId = "S", .fundingAmountSats = 7});
  // The role depends on the state before the event: an acceptance on a state with no role makes
  // this side the server, while the client above stayed the client.
  EXPECT_EQ(server->role, ChannelRole::server);
  EXPECT_EQ(server->fundingAmountSats, BigInt(7));
  // The whole amount of 7 starts on the client's side here too, so both sides begin with the same
  // balances.
  EXPECT_EQ(server->clientBalanceSats, BigInt(7));
  // The event carries "S", but the server's state does not record it.
  EXPECT_FALSE(server->serverPeerId);
}

TEST_F(ChannelStateTest, FundingAndRefundApplications) {
  // Starts with funding data, an old error and the wallet flag set, so that keeping, replacing and
  // clearing can each be seen.
  ChannelState s = ChannelState::empty("a").copyWith(loopNow(), 1,
                                                     {.fundingTxId = std::string("f1"), .fundingTxHex = std::string("h1"),
                                                      .fundingOutputIndex = std::int64_t{1}, .fundingBroadcastError = std::string("old"),
                                                      .fundingRecordedInWallet = true});
  // A failed broadcast without the wallet flag keeps "recorded in wallet".
  auto failed = apply<FundingBroadcastFailedEvent>(s, {.fundingTxId = "f1", .error = "e", .walletRecorded = false});
  EXPECT_TRUE(failed->fundingRecordedInWallet);
  EXPECT_EQ(failed->fundingBroadcastError, "e");
  // A start clears the error; so does a success.
  auto started = apply<FundingBroadcastStartedEvent>(*failed, {.fundingTxId = "f1", .attempt = 2});
  EXPECT_FALSE(started->fundingBroadcastError);
  EXPECT_TRUE(started->fundingBroadcastInFlight);
  EXPECT_EQ(started->fundingBroadcastAttempts, 2);
  // Applied to the failed state and not the started one, so there is still an error "e" for the
  // success to clear.
  auto sent = apply<FundingSentEvent>(*failed, {.fundingTxId = "f1"});
  EXPECT_FALSE(sent->fundingBroadcastError);
  EXPECT_TRUE(sent->fundingSent);
  // Other events keep the error.
  EXPECT_EQ(apply<FundingFailedEvent>(*failed, {.fundingTxId = "f1"})->fundingBroadcastError, "e");

  // A countersignature without funding fields keeps them; with them replaces them.
  auto without = apply<RefundCountersignedEvent>(s, {.serverSignatureHex = "sig", .signedRefundTxHex = "signed"});
  EXPECT_EQ(without->fundingTxId, "f1");
  EXPECT_EQ(without->fundingTxHex, "h1");
  EXPECT_EQ(without->fundingOutputIndex, 1);
  EXPECT_EQ(without->status, ChannelStatus::refundSigned);
  EXPECT_EQ(without->signedRefundTxHex, "signed");
  // The index goes from 1 to 0, which shows that 0 counts as a given value and not as a missing
  // one.
  auto with = apply<RefundCountersignedEvent>(
      s, {.serverSignatureHex = "sig", .refundTxHex = "r", .fundingTxId = "f2", .fundingOutputIndex = 0,
          .fundingTxHex = "h2"});
  EXPECT_EQ(with->fundingTxId, "f2");
  EXPECT_EQ(with->fundingTxHex, "h2");
  EXPECT_EQ(with->fundingOutputIndex, 0);
  EXPECT_EQ(with->refundTxHex, "r");
  EXPECT_EQ(with->refundServerSigHex, "sig");

  // Two refund claims keep the first txid.
  auto first = apply<RefundClaimedEvent>(s, {.refundTxId = "r1", .refundAmountSats = 5});
  // Builds on the first claim with another txid and a later day, so the checks can tell which
  // parts stay and which move.
  auto second = apply<RefundClaimedEvent>(*first, {.refundTxId = "r2", .refundAmountSats = 5},
                                          2, DateTime::local(2024, 5, 2));
  EXPECT_EQ(second->refundClaimedTxId, "r1");
  EXPECT_EQ(second->status, ChannelStatus::expired);
  // Only the txid is held to the first claim; the closing time follows the latest one.
  EXPECT_EQ(second->closedAt, DateTime::local(2024, 5, 2));
}

TEST_F(ChannelStateTest, ForeignEventsAreRefused) {
  try {
    applyChannelEvent(ChannelState::empty("a"), ForeignEvent());
    // Reached only when nothing was thrown, so an event accepted by mistake fails the test.
    FAIL() << "applied";
  } catch (const ArgumentError& e) {
    // The message names the type that arrived, which is what tells a maintainer where a stray
    // event came from.
    EXPECT_EQ(e.message(), "Expected ChannelEvent, got ForeignEvent");
  }
}

}  // namespace
}  // namespace qm::wallet
