// The two-identity harness itself: both start-ups reach their providers
// over the one relay server, each identity's app record is there under its
// own peer id, each registry reaches its own identity's services, a
// funded wallet holds its coins, and a peer-to-peer worker that ends is
// restarted by its coordinator with the harness following the new one.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/peer_sessions/app_guard.h"
#include "app/services/peer_sessions/app_record.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/widgets/model/program_services.h"
#include "platform/p2p/host.h"

namespace qm::ui {
namespace two_identity_start_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;

std::vector<std::string> appRecordsOf(TwoIdentityHarness& h, const std::string& peerId) {
  return h.serverThread().call([&h, peerId] {
    std::vector<std::string> apps;
    for (const auto& stored : h.relay->mailbox(p2p::PeerId::fromText(peerId), "signal/v2/app/regtest")) {
      auto record = app::peer_sessions::AppRecord::decode(stored.message.payload);
      apps.push_back(record ? record->app : "?");
    }
    return apps;
  });
}

TEST(TwoIdentityHarness, BothIdentitiesStartOverTheOneRelayWithTheirOwnServices) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  EXPECT_NE(h.alice.peerId, h.bob.peerId);
  EXPECT_NE(h.alice.identityKey, h.bob.identityKey);
  for (HarnessParty* p : {&h.alice, &h.bob}) {
    SCOPED_TRACE(p->name);
    EXPECT_TRUE(h.until([&] { return appRecordsOf(h, p->peerId) == std::vector<std::string>{"quillmoor"}; },
                        Duration::seconds(30)))
        << h.dump(*p);
    p->on([p] {
      Services& s = *p->services;
      EXPECT_EQ(coordinatorIn(s), p->coordinator());
      EXPECT_NE(paymentServiceIn(s), nullptr);
      EXPECT_NE(presenceIn(s), nullptr);
      EXPECT_NE(viruDuzIn(s), nullptr);
      EXPECT_EQ(viruDuzIn(s), p->own.viruDuz);
      EXPECT_EQ(brc100IdentityIn(s), p->own.brc100Identity);
      EXPECT_EQ(offlinePaymentsIn(s), p->own.offlinePayments);
      EXPECT_NE(offlinePaymentsIn(s), nullptr);
    });
    EXPECT_TRUE(h.until([&] { return p->own.appGuard->standing() == app::peer_sessions::AppStanding::here; },
                        Duration::seconds(30)));
  }
  // Each identity's look-ups reach its own services, not the other's.
  h.bob.on([&h] { EXPECT_NE(viruDuzIn(*h.bob.services), h.alice.own.viruDuz); });
}

TEST(TwoIdentityHarness, AFundedWalletHoldsItsCoins) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  const std::string txid = h.fund(h.alice, 40000);
  EXPECT_EQ(txid.size(), 64u);
  EXPECT_EQ(h.alice.on([&h] { return h.alice.wallet()->activeWalletId(); }), h.alice.walletId);
  ASSERT_TRUE(h.until([&] {
    auto w = h.walletInfo(h.alice);
    return w && w->totalBalance() == BigInt(40000);
  }, Duration::seconds(30)));
  // Bob's wallet database is his own: Alice's wallet is not in it.
  EXPECT_TRUE(h.walletsOf(h.bob).empty());
  h.fund(h.bob, 1000);
  const std::vector<app::WalletInfo> bobs = h.walletsOf(h.bob);
  ASSERT_EQ(bobs.size(), 1u);
  EXPECT_EQ(bobs[0].walletId, h.bob.walletId);
  EXPECT_EQ(h.walletsOf(h.alice).size(), 1u);
}

// Bob's worker ends unexpectedly: his bridge gives up its handle while the
// thread is still ending, his coordinator starts a new worker a few seconds
// later, and the harness moves the new one's clock, never the old one's.
TEST(TwoIdentityHarness, AnEndedPeerToPeerWorkerIsRestartedAndTheHarnessFollowsTheNewOne) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  HarnessParty& bob = h.bob;
  const p2p::PeerId peer = p2p::PeerId::fromText(bob.peerId);
  auto onRelay = [&h, peer] { return h.serverThread().call([&h, peer] { return !h.serverHost->connections(peer).empty(); }); };
  ASSERT_TRUE(onRelay());
  bob.on([&] {
    ASSERT_TRUE(bob.p2pWorker.running());
    bob.p2pWorker.worker->kill();
  });
  ASSERT_TRUE(h.until([&] { return !bob.on([&] { return bob.p2pWorker.running(); }); }, Duration::seconds(30)));
  ASSERT_TRUE(h.until([&] { return !onRelay(); }, Duration::seconds(30)));
  // Restarted: a new worker runs, his coordinator is started again and his
  // side is back on the relay under the same peer id.
  EXPECT_TRUE(h.until([&] {
    return h.dump(bob).find("Auto-restart successful (attempt 1)") != std::string::npos &&
           bob.on([&] { return bob.p2pWorker.running() && bob.coordinator()->isStarted(); }) && onRelay();
  }, Duration::seconds(120))) << h.dump(bob);
  EXPECT_EQ(bob.on([&] { return bob.coordinator()->peerId().value_or(""); }), bob.peerId);
  // The clocks keep moving with the new worker.
  h.settle(Duration::seconds(10));
  EXPECT_TRUE(bob.on([&] { return bob.p2pWorker.running(); }));
}

}  // namespace two_identity_start_test
}  // namespace qm::ui
