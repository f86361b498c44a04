// An identity imported and switched to, between two programs over the real
// services: Alice's program imports a second identity from its phrase
// (stored, not active), its identity page shows it inactive, and switching
// to it there restarts her peer-to-peer worker as that identity, whose app
// record then stands on the relay; Bob's contact page reaches the new peer
// id, and the page of the identity Alice left shows it inactive.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/identity_account_manager.h"
#include "app/services/peer_sessions/app_record.h"
#include "app/ui/people/model/identity_import_screen.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_people.h"
#include "app/ui/two_identity/two_identity_removal.h"

namespace qm::ui {
namespace identity_switch_two_identity_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;

constexpr const char* kCarolPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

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

TEST(IdentitySwitchTwoIdentities, AliceImportsAndSwitchesToASecondIdentityThatBobThenReaches) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  HarnessParty& alice = h.alice;
  HarnessParty& bob = h.bob;
  const std::string aliceKey = alice.identityKey;

  // The import page: the phrase typed, Import; stored, not active.
  testing::ShownErrors errors;
  std::vector<bool> closes;
  Lifetime importLife;
  std::unique_ptr<ImportIdentityMnemonicScreen> import = alice.on([&] {
    return std::make_unique<ImportIdentityMnemonicScreen>(testing::importPagePorts(*alice.services, errors, closes),
                                                          importLife.ref());
  });
  alice.on([&] { import->setText(kCarolPhrase); });
  h.complete(alice, [&] { return import->startImport(); });
  EXPECT_EQ(closes, std::vector<bool>{true});
  EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
  const std::string carolKey = h.complete(alice, [] {
    return app::IdentityAccountManager::derivePublicKey(crypto::SecretBytes(crypto::textBytes(kCarolPhrase)));
  });
  alice.on([&] {
    auto identities = alice.services->read<app::IdentityAccountManager>();
    EXPECT_EQ(identities->identities().size(), 2u);
    EXPECT_TRUE(identities->hasIdentityWithPublicKey(carolKey));
    EXPECT_EQ(identities->currentIdentity()->publicKey(), aliceKey) << "an import is not made active";
    import.reset();
  });

  // Its page: inactive; switching to it from the menu.
  Lifetime pageLife;
  auto noEditor = [](ProfileEditInput) { return makeReadyFuture(std::optional<ProfileEdit>()); };
  std::unique_ptr<IdentityDetailScreen> page = alice.on([&] {
    return std::make_unique<IdentityDetailScreen>(carolKey, testing::identityPagePorts(*alice.services, errors, noEditor),
                                                  pageLife.ref());
  });
  h.complete(alice, [&] { return page->open(); });
  std::string carolPeer;
  alice.on([&] {
    EXPECT_FALSE(page->active());
    EXPECT_FALSE(page->showsEdit());
    EXPECT_FALSE(page->showsDirectoryRow());
    carolPeer = page->peerId();
  });
  ASSERT_FALSE(carolPeer.empty());
  ASSERT_NE(carolPeer, alice.peerId);
  h.complete(alice, [&] { return page->onIdentityMenu("set_active"); }, Duration::seconds(180));
  EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
  alice.on([&] {
    auto identities = alice.services->read<app::IdentityAccountManager>();
    EXPECT_EQ(identities->currentIdentity()->publicKey(), carolKey);
    EXPECT_TRUE(page->active());
    EXPECT_EQ(alice.coordinator()->peerId(), std::optional<std::string>(carolPeer)) << "the worker restarted as her";
    EXPECT_TRUE(alice.coordinator()->isStarted());
  });
  EXPECT_TRUE(h.until([&] { return appRecordsOf(h, carolPeer) == std::vector<std::string>{"quillmoor"}; },
                      Duration::seconds(60)))
      << h.dump(alice);

  // Bob reaches the new peer id once the DHT lists it.
  ASSERT_TRUE(h.listInDht(carolPeer));
  app::Contact carol;
  carol.name = "Carol";
  carol.peerId = carolPeer;
  testing::ShownErrors bobErrors;
  Lifetime detailLife;
  std::unique_ptr<ContactDetailScreen> detail = bob.on([&] {
    return std::make_unique<ContactDetailScreen>(carol, testing::contactDetailPorts(*bob.services, bobErrors),
                                                 detailLife.ref());
  });
  h.complete(bob, [&] { return detail->connectionCheck(); });
  bob.on([&] { EXPECT_EQ(detail->linkCheck(), LinkCheck::online) << detail->connectionStatusText(); });

  // The page of the identity Alice left reads it inactive.
  Lifetime leftLife;
  std::unique_ptr<IdentityDetailScreen> left = alice.on([&] {
    return std::make_unique<IdentityDetailScreen>(aliceKey, testing::identityPagePorts(*alice.services, errors, noEditor),
                                                  leftLife.ref());
  });
  h.complete(alice, [&] { return left->open(); });
  alice.on([&] {
    EXPECT_FALSE(left->active());
    left.reset();
    page.reset();
  });
  bob.on([&] { detail.reset(); });
}

}  // namespace identity_switch_two_identity_test
}  // namespace qm::ui
