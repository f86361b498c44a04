#include "app/services/contact_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/models/db_service_test_support.h"

namespace qm::app {
namespace {

Contact contactOf(std::string name, std::string peerId) {
  Contact c;
  c.name = std::move(name);
  c.peerId = std::move(peerId);
  return c;
}

std::vector<std::string> namesOf(const std::vector<Contact>& list) {
  std::vector<std::string> names;
  for (const auto& c : list) names.push_back(c.name + "@" + c.peerId);
  return names;
}

// A real database service on a temporary folder, its identity database not
// yet open.
class ContactServiceTest : public ::testing::Test {
 protected:
  testing::DbServiceRig rig_;
  ContactService contacts_{rig_.service};

  void openIdentity() { rig_.run(rig_.service.openIdentityDB(testing::kIdentityKey1)); }
};

TEST_F(ContactServiceTest, EveryOperationFailsWithTheNotOpenErrorBeforeTheIdentityDatabaseOpens) {
  const std::string notOpen = std::string("Exception: ") + kIdentityDbNotInitialized;
  struct Case {
    const char* operation;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"getAllContacts", [&] { rig_.run(contacts_.getAllContacts()); }},
      {"getContactByPeerId", [&] { rig_.run(contacts_.getContactByPeerId("peer-ann")); }},
      {"saveContact", [&] { rig_.run(contacts_.saveContact(contactOf("Ann", "peer-ann"))); }},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::dbServiceErrorOf(c.call), notOpen) << c.operation;

  openIdentity();
  EXPECT_TRUE(rig_.run(contacts_.getAllContacts()).empty()) << "a failed save stored nothing";
  rig_.run(rig_.service.closeAll());
  for (const auto& c : cases) EXPECT_EQ(testing::dbServiceErrorOf(c.call), notOpen) << c.operation << " after close";
}

TEST_F(ContactServiceTest, ContactsComeBackInStoredOrderAndASecondOfOnePeerIdReplacesTheFirst) {
  openIdentity();
  for (const char* name : {"Cy", "Ann", "Bob"}) rig_.run(contacts_.saveContact(contactOf(name, std::string("peer-") + name)));
  EXPECT_EQ(namesOf(rig_.run(contacts_.getAllContacts())),
            (std::vector<std::string>{"Cy@peer-Cy", "Ann@peer-Ann", "Bob@peer-Bob"}));

  Contact renamed = contactOf("Annie", "peer-Ann");
  renamed.displayName = "Ann B";
  rig_.run(contacts_.saveContact(renamed));
  auto all = rig_.run(contacts_.getAllContacts());
  EXPECT_EQ(namesOf(all), (std::vector<std::string>{"Cy@peer-Cy", "Bob@peer-Bob", "Annie@peer-Ann"}))
      << "the replacement is stored as a new row";
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].id, all[i].id);

  struct Case {
    const char* peerId;
    std::optional<std::string> name;
  };
  const Case cases[] = {{"peer-Ann", "Annie"}, {"peer-Cy", "Cy"}, {"peer-ann", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    auto found = rig_.run(contacts_.getContactByPeerId(c.peerId));
    ASSERT_EQ(found.has_value(), c.name.has_value()) << c.peerId;
    if (found) {
      EXPECT_EQ(found->name, *c.name) << c.peerId;
    }
  }
  EXPECT_EQ(rig_.run(contacts_.getContactByPeerId("peer-Ann"))->displayName, "Ann B");
}

TEST_F(ContactServiceTest, TheServiceFollowsTheIdentityDatabaseHeldAtEachCall) {
  openIdentity();
  rig_.run(contacts_.saveContact(contactOf("Ann", "peer-ann")));
  rig_.run(rig_.service.switchIdentityDB(testing::kIdentityKey3));
  EXPECT_TRUE(rig_.run(contacts_.getAllContacts()).empty());
  rig_.run(rig_.service.switchIdentityDB(testing::kIdentityKey1));
  EXPECT_EQ(namesOf(rig_.run(contacts_.getAllContacts())), (std::vector<std::string>{"Ann@peer-ann"}));
}

}  // namespace
}  // namespace qm::app
