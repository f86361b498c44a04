// The directory between two identities over the real services: Bob lists
// himself from his identity page (under the name he published); Alice's
// add-contact page finds him in the directory, opens his entry (his profile
// fetched from the relay) and saves him; once Bob leaves the directory her
// search no longer finds him.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/contact_service.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_people.h"

namespace qm::ui {
namespace directory_two_identity_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;

TEST(DirectoryTwoIdentities, BobListedFromHisPageIsFoundAndAddedByAliceUntilHeLeaves) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  HarnessParty& alice = h.alice;
  HarnessParty& bob = h.bob;
  const std::vector<std::string> published =
      testing::publishProfile(h, bob, "Bob Baker", "Bread and payments", db::Bytes(1500, 0x2e));
  ASSERT_TRUE(published.empty()) << published.front();

  // Bob's page: the directory row switched on.
  testing::ShownErrors bobErrors;
  Lifetime pageLife;
  auto noEditor = [](ProfileEditInput) { return makeReadyFuture(std::optional<ProfileEdit>()); };
  std::unique_ptr<IdentityDetailScreen> page = bob.on([&] {
    return std::make_unique<IdentityDetailScreen>(
        bob.identityKey, testing::identityPagePorts(*bob.services, bobErrors, noEditor), pageLife.ref());
  });
  h.complete(bob, [&] { return page->open(); });
  bob.on([&] {
    EXPECT_TRUE(page->showsDirectoryRow());
    EXPECT_FALSE(page->directoryListed());
  });
  h.complete(bob, [&] { return page->toggleDirectoryListing(true); });
  EXPECT_TRUE(bob.on([&] { return page->directoryListed(); }));

  // Alice's directory tab finds him by name.
  testing::ShownErrors aliceErrors;
  Lifetime addLife;
  std::unique_ptr<AddContactScreen> add = alice.on([&] {
    return std::make_unique<AddContactScreen>(testing::addContactPorts(*alice.services, aliceErrors), addLife.ref());
  });
  h.complete(alice, [&] { return add->initializeService(); });
  h.complete(alice, [&] { return add->searchDirectory("Bob"); });
  const std::optional<app::p2p_service::DirectoryEntryInfo> entry = alice.on([&] {
    std::optional<app::p2p_service::DirectoryEntryInfo> found;
    for (const auto* e : add->shownResults()) {
      if (e->peerId == bob.peerId) found = *e;
    }
    return found;
  });
  ASSERT_TRUE(entry.has_value()) << alice.on([&] { return add->countLine(); });
  EXPECT_EQ(entry->displayName, "Bob Baker");
  EXPECT_EQ(entry->bio, std::optional<std::string>("Bread and payments"));

  // His entry opens his profile; Add saves him.
  h.complete(alice, [&] { return add->selectDirectoryEntry(*entry); });
  alice.on([&] {
    EXPECT_EQ(add->lookupView(), LookupView::found) << add->lookupError().value_or("");
    EXPECT_EQ(add->foundName(), "Bob Baker");
  });
  h.complete(alice, [&] { return add->saveContact(); });
  const std::optional<app::Contact> saved =
      h.complete(alice, [&] { return app::ContactService().getContactByPeerId(bob.peerId); });
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->name, "Bob Baker");

  // Bob leaves; Alice's next search does not find him.
  h.complete(bob, [&] { return page->toggleDirectoryListing(false); });
  EXPECT_FALSE(bob.on([&] { return page->directoryListed(); }));
  h.complete(alice, [&] { return add->searchDirectory("Bob"); });
  alice.on([&] {
    for (const auto* e : add->shownResults()) EXPECT_NE(e->peerId, bob.peerId);
  });
  EXPECT_TRUE(aliceErrors.lines.empty()) << aliceErrors.lines.front();
  EXPECT_TRUE(bobErrors.lines.empty()) << bobErrors.lines.front();
  alice.on([&] { add.reset(); });
  bob.on([&] { page.reset(); });
}

}  // namespace directory_two_identity_test
}  // namespace qm::ui
