// Two wallets open a payment channel, pay through it, close it and settle,
// talking through a lossy shim, with the client restarted on the way.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "wallet/actors/channel_two_wallet_harness_test_support.h"

namespace qm::wallet::testing {
namespace {

namespace co = coordinator;

// The satoshis a transaction's outputs carry.
std::int64_t outputSats(const std::string& hex) {
  std::int64_t sum = 0;
  for (const bsv::TxOutput& out : bsv::Transaction::fromHex(hex).outputs) sum += static_cast<std::int64_t>(out.satoshis);
  return sum;
}

class ChannelTwoWalletTest : public ChannelTwoWalletHarness {
 protected:
  static constexpr std::int64_t kCoin = 100'000;
  static constexpr std::int64_t kChannelSats = 20'000;

  struct Run {
    std::string channelId;
    std::string openRequest;
    std::vector<std::string> payRequests;
    std::string closeRequest;
  };

  // Opens a channel from the client, pays `amounts`, restarting the client
  // after payment `restartAfter` (0: never), then closes it and lets the
  // server settle.
  Run openPayClose(const std::vector<std::int64_t>& amounts, std::size_t restartAfter) {
    Run r;
    auto open = std::make_shared<co::OpenChannelCommand>(co::OpenChannelCommandFields{
        .walletId = client.walletId, .serverPeerId = server.peerId, .fundingAmountSats = kChannelSats,
        .durationSeconds = 86'400});
    r.openRequest = open->requestId;
    auto opened = ask<co::ChannelOpenedEvent>(client, open);
    if (!opened) return r;
    r.channelId = opened->channelId;
    for (std::size_t i = 0; i < amounts.size(); ++i) {
      auto pay = std::make_shared<co::ChannelPayCommand>(co::ChannelPayCommandFields{
          .channelId = r.channelId, .walletId = client.walletId, .amountSats = amounts[i], .description = "tea"});
      r.payRequests.push_back(pay->requestId);
      auto paid = ask<co::ChannelPaymentEvent>(client, pay);
      EXPECT_TRUE(paid) << "payment " << i + 1;
      if (i + 1 == restartAfter) {
        restart(client);
        pass(Duration::seconds(10));
      }
    }
    auto close = std::make_shared<co::CloseChannelCommand>(
        co::CloseChannelCommandFields{.channelId = r.channelId, .reason = "done"});
    r.closeRequest = close->requestId;
    ask<co::ChannelClosedEvent>(client, close);
    // The server settles, the settlement reaches the client, and each side
    // records its return leg; resends run meanwhile.
    pass(Duration::seconds(300));
    return r;
  }
};

// One run of the whole channel: the link's faults and when the client
// restarts.
struct ChannelRunCase {
  std::string name;
  ChannelShimKnobs knobs;
  std::size_t restartAfterPayment;  // 0: never
};

// Losses hit the messages that the client sends again until answered and
// the server's answers to them. The negotiation before the funding is
// broadcast is not resent: a loss there fails the opening at its reply
// time-out, before any coin left the wallet.
const std::vector<std::string> kResentTypes = {"channel_open",   "channel_opened", "payment_update",
                                               "payment_ack",    "channel_close",  "channel_closed"};

const ChannelRunCase kChannelRuns[] = {
    {"CleanLink", ChannelShimKnobs{}, 0},
    {"LossyLinkClientRestarted",
     ChannelShimKnobs{.seed = 57, .dropOneIn = 5, .duplicateOneIn = 5, .droppableTypes = kResentTypes}, 2},
    {"ReorderedDuplicatedLink",
     ChannelShimKnobs{.seed = 7, .duplicateOneIn = 3, .reorderWithin = Duration::seconds(3)}, 0},
};

class ChannelTwoWalletRunTest : public ChannelTwoWalletTest, public ::testing::WithParamInterface<ChannelRunCase> {};

TEST_P(ChannelTwoWalletRunTest, OpenPayThreeTimesCloseAndSettle) {
  const ChannelRunCase& c = GetParam();
  knobs = c.knobs;
  server.acceptsChannels = true;
  start(server);
  start(client);
  fund(client, kCoin);

  const std::vector<std::int64_t> amounts = {1'000, 2'500, 4'000};
  const Run r = openPayClose(amounts, c.restartAfterPayment);
  ASSERT_FALSE(r.channelId.empty()) << shimSummary() << channelWarnings();
  SCOPED_TRACE(shimSummary() + channelWarnings());
  EXPECT_EQ(client.runs, c.restartAfterPayment > 0 ? 2 : 1);

  // The shim did drop and duplicate on the way.
  std::size_t dropped = 0, duplicated = 0;
  for (const auto& record : shimLog) {
    dropped += record.dropped ? 1 : 0;
    duplicated += record.duplicated ? 1 : 0;
  }
  EXPECT_EQ(dropped > 0, c.knobs.dropOneIn > 0);
  EXPECT_EQ(duplicated > 0, c.knobs.duplicateOneIn > 0);

  // Each side journaled the close and recorded its return leg once.
  auto serverClosed = journaled<ChannelClosedEvent>(server, r.channelId);
  ASSERT_EQ(serverClosed.size(), 1u);
  ASSERT_TRUE(serverClosed[0]->settlementTxHex);
  EXPECT_EQ(journaled<ChannelClosedEvent>(client, r.channelId).size(), 1u);
  EXPECT_EQ(journaled<ReturnLegRecordedInWalletEvent>(client, r.channelId).size(), 1u);
  EXPECT_EQ(journaled<ReturnLegRecordedInWalletEvent>(server, r.channelId).size(), 1u);
  EXPECT_EQ(serverClosed[0]->finalServerBalanceSats.toInt64(), 7'500);

  // Every coordinator event arrived once on each side.
  struct Once {
    std::string what;
    std::size_t count;
  };
  auto countReplies = [](const Side& side, const std::string& requestId) {
    std::size_t n = 0;
    for (const auto& e : side.published) {
      auto reply = std::dynamic_pointer_cast<const co::CoordinatorReply>(e);
      n += reply && reply->requestId == requestId ? 1 : 0;
    }
    return n;
  };
  auto countFor = [&](const Side& side, auto pick) {
    std::size_t n = 0;
    for (const auto& e : side.published) n += pick(e) ? 1 : 0;
    return n;
  };
  std::vector<Once> once = {
      {"client: the open's reply", countReplies(client, r.openRequest)},
      {"client: the close's reply", countReplies(client, r.closeRequest)},
      {"server: the channel request", countFor(server, [&](const co::CoordinatorEventPtr& e) {
         auto t = std::dynamic_pointer_cast<const co::ChannelRequestReceivedEvent>(e);
         return t && t->channelId == r.channelId;
       })},
      {"server: the open", countFor(server, [&](const co::CoordinatorEventPtr& e) {
         auto t = std::dynamic_pointer_cast<const co::ChannelOpenedEvent>(e);
         return t && t->channelId == r.channelId;
       })},
      {"server: the close", countFor(server, [&](const co::CoordinatorEventPtr& e) {
         auto t = std::dynamic_pointer_cast<const co::ChannelClosedEvent>(e);
         return t && t->channelId == r.channelId;
       })},
      {"client: the open announced", countFor(client, [&](const co::CoordinatorEventPtr& e) {
         auto t = std::dynamic_pointer_cast<const co::ChannelOpenedEvent>(e);
         return t && t->channelId == r.channelId;
       })},
      {"client: the close announced", countFor(client, [&](const co::CoordinatorEventPtr& e) {
         auto t = std::dynamic_pointer_cast<const co::ChannelClosedEvent>(e);
         return t && t->channelId == r.channelId;
       })},
  };
  for (std::size_t i = 0; i < r.payRequests.size(); ++i) {
    once.push_back({"client: payment " + std::to_string(i + 1) + "'s reply", countReplies(client, r.payRequests[i])});
    const std::int64_t sequence = static_cast<std::int64_t>(i) + 1;
    for (Side* side : {&client, &server}) {
      once.push_back({side->name + ": payment " + std::to_string(sequence),
                      countFor(*side, [&](const co::CoordinatorEventPtr& e) {
                        auto t = std::dynamic_pointer_cast<const co::ChannelPaymentEvent>(e);
                        return t && t->channelId == r.channelId && t->sequenceNumber == sequence;
                      })});
    }
  }
  for (const Once& o : once) EXPECT_EQ(o.count, 1u) << o.what;
  for (Side* side : {&client, &server}) {
    for (const auto& e : publishedOf<co::ErrorEvent>(*side)) ADD_FAILURE() << side->name << ": " << e->toString();
  }

  // The wallets hold the coin less the funding's and the settlement's fees.
  auto funding = journaled<FundingSentEvent>(client, r.channelId);
  ASSERT_EQ(funding.size(), 1u);
  const std::int64_t fundingFee = kCoin - outputSats(funding[0]->fundingTxHex);
  const std::int64_t settlementFee = kChannelSats - outputSats(*serverClosed[0]->settlementTxHex);
  EXPECT_GT(fundingFee, 0);
  EXPECT_GT(settlementFee, 0);
  EXPECT_EQ(unspentSats(client) + unspentSats(server), kCoin - fundingFee - settlementFee);
  EXPECT_EQ(unspentSats(server), 7'500);
}

INSTANTIATE_TEST_SUITE_P(Links, ChannelTwoWalletRunTest, ::testing::ValuesIn(kChannelRuns),
                         [](const ::testing::TestParamInfo<ChannelRunCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qm::wallet::testing
