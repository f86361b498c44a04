// The coordinator's payment channels at start: unfinished openings
// reported, failed fundings told to the manager, served channels settled
// before their lock time, client channels resumed.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wallet/actors/channel_p2p_adapter_test_support.h"
#include "wallet/model/deferred_payment.h"
#include "wallet/model/payment_channel.h"

namespace qm::wallet::coordinator {
namespace {

using testing::ChannelAdapterFixture;
using testing::eventsOf;

// Recovery reads storage when the coordinator starts, so the tests store wallets, channels and
// payments through these helpers first and call startAdapter last.
class CoordinatorChannelsAtStartTest : public ChannelAdapterFixture {
 protected:
  void addWallet(const std::string& walletId) {
    loop->runUntilComplete(storage->storeWallet(walletId, "Wallet " + walletId, Value::emptyMap()));
  }
  // The peers, key and amount are the same for each channel; the tests depend on role, state, lock
  // time and funding txid. The default lock time is a fixed moment, so a test of settlement timing
  // passes one relative to the current time.
  void channel(const std::string& walletId, const std::string& channelId, PaymentChannelRole role,
               PaymentChannelState state, std::int64_t lockTime = 1'900'000'000,
               std::optional<std::string> fundingTxId = std::nullopt) {
    loop->runUntilComplete(storage->storePaymentChannel(PaymentChannel(PaymentChannel::Fields{
        .channelId = channelId, .walletId = walletId, .role = role, .clientPeerId = "peer-c",
        .serverPeerId = "peer-s", .clientPubKeyHex = "02c1", .fundingAmountSats = BigInt(20'000),
        .lockTimeUnix = lockTime, .state = state, .fundingTxId = std::move(fundingTxId)})));
  }
  // The txid must equal the fundingTxId of a stored channel in the same wallet for recovery to
  // find the payment. Leaving out the status exercises the fallback reason "failed".
  void failedFunding(const std::string& walletId, const std::string& txid, std::vector<std::string> recipients,
                     std::optional<std::string> status) {
    DeferredPayment payment;
    payment.walletId = walletId;
    payment.txid = txid;
    // Has to match the purpose text that failChannelOfFunding compares with; otherwise the manager
    // is told nothing.
    payment.purpose = "channel-funding";
    payment.recipientAddresses = std::move(recipients);
    payment.state = DeferredPaymentState::failed;
    payment.lastNetworkStatus = std::move(status);
    loop->runUntilComplete(storage->storeDeferredPayment(std::move(payment)));
  }
  // Gives one entry per report, so a channel reported twice shows up as two states and fails the
  // comparison.
  std::vector<std::string> reportedFor(const std::string& channelId) const {
    std::vector<std::string> out;
    for (const auto& e : eventsOf<UnfinishedChannelsFoundEvent>(published)) {
      for (const UnfinishedChannel& c : e->channels) {
        if (c.channelId == channelId) out.push_back(c.state);
      }
    }
    return out;
  }
};

// Starts once over five wallets that together cover the three recovery steps, then checks the
// report, the messages to the manager and, by moving the clock, the time of settlement.
TEST_F(CoordinatorChannelsAtStartTest, StartReportsSettlesAndResumesEachWalletsChannels) {
  using enum PaymentChannelState;
  addWallet("w-quiet");
  channel("w-quiet", "ch-open-client", PaymentChannelRole::client, open);
  addWallet("w-one");
  channel("w-one", "ch-neg", PaymentChannelRole::client, negotiating);
  addWallet("w-two");
  channel("w-two", "ch-opening", PaymentChannelRole::client, opening);
  channel("w-two", "ch-spent", PaymentChannelRole::client, funding, 1'900'000'000, std::string("t-spent"));
  failedFunding("w-two", "t-spent", {"channel:ch-spent"}, std::string("INPUT_SPENT"));
  addWallet("w-three");
  channel("w-three", "ch-nostatus", PaymentChannelRole::client, funding, 1'900'000'000, std::string("t-plain"));
  // The recipients name "abc" instead of ch-nostatus, which shows that the id told to the manager
  // comes from the recipient entry. The plain address must yield no message.
  failedFunding("w-three", "t-plain", {"channel:abc", "1OrdinaryAddress"}, std::nullopt);
  addWallet("w-srv");
  // Two hours ahead: less the 1800 s margin, the open served channel is due 5400 s after the
  // start.
  const std::int64_t lock = nowUnix() + 7'200;
  channel("w-srv", "ch-served-open", PaymentChannelRole::server, open, lock);
  channel("w-srv", "ch-served-closing", PaymentChannelRole::server, closing, lock);
  channel("w-srv", "ch-client-closing", PaymentChannelRole::client, closing, lock);
  startAdapter();

  struct Case {
    std::string channelId;
    std::vector<std::string> reported;
  };
  const Case reports[] = {
      {"ch-open-client", {}},
      {"ch-neg", {"negotiating"}},
      {"ch-opening", {"opening"}},
      {"ch-spent", {"funding"}},
      {"ch-nostatus", {"funding"}},
      {"ch-served-open", {}},
  };
  for (const Case& c : reports) EXPECT_EQ(reportedFor(c.channelId), c.reported) << c.channelId;
  // One event per wallet with unfinished channels, each naming its own.
  auto found = eventsOf<UnfinishedChannelsFoundEvent>(published);
  // The three are w-one, w-two and w-three. w-quiet and w-srv hold only open or closing channels,
  // so they give no event.
  ASSERT_EQ(found.size(), 3u);
  for (const auto& e : found) {
    // Recognises w-two by its first channel, so storage must list ch-opening before ch-spent; the
    // log text checked below needs the same order.
    const bool twoWallet = e->channels.front().channelId == "ch-opening";
    EXPECT_EQ(e->channels.size(), twoWallet ? 2u : 1u) << e->toString();
  }
  EXPECT_TRUE(logged("Wallet w-two has 2 channel(s) that never finished opening: ch-opening, ch-spent. Reported, not "
                     "retried.",
                     Level::INFO));
  EXPECT_FALSE(logged("Wallet w-quiet has", Level::INFO));

  // Failed fundings reach the manager, only for the channels they name.
  struct Told {
    std::string channelId;
    std::string txid;
    std::string reason;
  };
  const Told told[] = {{"ch-spent", "t-spent", "INPUT_SPENT"}, {"abc", "t-plain", "failed"}};
  auto fundingFailures = toManager<RecordFundingFailedMessage>();
  // The exact count rules out extra messages, for instance one for the plain address, and the loop
  // then finds each expected one once.
  ASSERT_EQ(fundingFailures.size(), std::size(told));
  for (const Told& t : told) {
    int matches = 0;
    for (const auto& f : fundingFailures) {
      if (f->channelId == t.channelId && f->txid == t.txid && f->reason == t.reason) ++matches;
    }
    EXPECT_EQ(matches, 1) << t.channelId;
  }

  // Client channels funding or closing are resumed; an open one is not.
  std::vector<std::string> resumed;
  // A resumed channel shows itself by the adapter asking the manager for its details. The ids are
  // sorted because the order of asking does not matter here.
  for (const auto& q : toManager<ChannelDetailsQueryMessage>()) resumed.push_back(q->channelId);
  std::sort(resumed.begin(), resumed.end());
  // ch-spent is in the list although its funding was reported as failed: resuming looks at the
  // stored state alone.
  EXPECT_EQ(resumed, (std::vector<std::string>{"ch-client-closing", "ch-nostatus", "ch-spent"}));

  // The served closing channel is closed at once, the open one 30 minutes
  // before its lock time.
  auto closes = toManager<CloseChannelMessage>();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]->channelId, "ch-served-closing");
  // The reason carries the 1800 s wording even though this channel, already closing, did not wait
  // for that mark.
  EXPECT_EQ(closes[0]->reason, "settling 1800 s before the lock time");
  // 5390 s is ten seconds short of the 5400 s mark, so nothing new may be sent yet; the next ten
  // seconds reach it.
  advance(Duration::seconds(5'390));
  EXPECT_EQ(toManager<CloseChannelMessage>().size(), 1u);
  advance(Duration::seconds(10));
  ASSERT_EQ(toManager<CloseChannelMessage>().size(), 2u);
  EXPECT_EQ(toManager<CloseChannelMessage>()[1]->channelId, "ch-served-open");
}

// The lone open client channel must cause no report and no resume, so the manager gets no query
// for details either.
TEST_F(CoordinatorChannelsAtStartTest, NoUnfinishedChannelGivesNoEventAndNoLog) {
  addWallet("w-quiet");
  channel("w-quiet", "ch-open-client", PaymentChannelRole::client, PaymentChannelState::open);
  startAdapter();
  EXPECT_TRUE(eventsOf<UnfinishedChannelsFoundEvent>(published).empty());
  // Looks through the records of all levels, so the phrase may not turn up as a warning either.
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find("never finished opening"), std::string::npos);
  EXPECT_TRUE(toManager<ChannelDetailsQueryMessage>().empty());
}

}  // namespace
}  // namespace qm::wallet::coordinator
