/*
 * Tests the contact store alone and through DatabaseService. The store's fixture feeds it from a
 * pointer that each test can clear or replace, which plays the closing and switching of identity
 * databases, while a second pointer to the original database stays available for counting rows
 * directly. The service tests build their own DatabaseService through a friend class, so the
 * process-wide one is not initialized by them, and check which database the store ends up using.
 */
#include "app/models/contacts_storage.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/models/database_service.h"
#include "app/models/db_service_test_support.h"
#include "app/models/identity_records_test_support.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::app {

// DatabaseService names this class as a friend, which opens its private constructor to make().
// std::make_unique would not have that access, hence the plain `new`.
class DatabaseServiceTestPeer {
 public:
  // A fresh service, apart from the process's one.
  static std::unique_ptr<DatabaseService> make() { return std::unique_ptr<DatabaseService>(new DatabaseService()); }
};

namespace {

using testing::IdentityRecordsTest;

Contact storageContact(std::string name, std::string peerId) {
  Contact c;
  c.name = std::move(name);
  c.peerId = std::move(peerId);
  return c;
}

class ContactsStorageTest : public IdentityRecordsTest {
 protected:
  // The identity database "held" now; tests release it to play a closed one.
  std::shared_ptr<db::Database> held_;
  // The lambda reads held_ anew at each call, so assigning held_ in a test redirects the store
  // without rebuilding it.
  ContactsStorage store_{[this] { return held_; }};

  void SetUp() override {
    IdentityRecordsTest::SetUp();
    // held_ is a second owner beside identityDb_: clearing it takes the database from the store
    // but does not destroy it, so rows can still be counted.
    held_ = identityDb_;
  }

  // Runs the future and returns the bare message of its NamedError, without the "Exception: "
  // prefix. Other error types pass through and fail the test, and a success gives "no failure",
  // which matches no expected message.
  template <class T>
  std::string failureOf(const Future<T>& f) {
    try {
      run(f);
    } catch (const NamedError& e) {
      EXPECT_EQ(e.name(), "Exception");
      return e.message();
    }
    return "no failure";
  }
};

TEST_F(ContactsStorageTest, EveryOperationFailsWhileNoIdentityDatabaseIsHeld) {
  // Stored while the database is held, so the lookup below fails for lack of a database and not
  // for lack of a contact.
  run(store_.addContact(storageContact("Ann", "peer-ann")));
  held_ = nullptr;
  EXPECT_EQ(failureOf(store_.addContact(storageContact("Bob", "peer-bob"))), kIdentityDbNotInitialized);
  EXPECT_EQ(failureOf(store_.getContactByPeerId("peer-ann")), kIdentityDbNotInitialized);
  EXPECT_EQ(failureOf(store_.deleteContact(1)), kIdentityDbNotInitialized);
  // Counted through identityDb_, because the store can't reach the database now. One row means
  // that Bob was not added and Ann was not deleted.
  EXPECT_EQ(contacts(*identityDb_).count(), 1);
  // Preparing the store needs no database.
  run(store_.initialize());
}

TEST_F(ContactsStorageTest, AWriteThatWaitedForItsTurnChecksTheDatabaseAgain) {
  struct Case {
    const char* name;
    bool deletes;
  };
  const Case cases[] = {{"add", false}, {"delete", true}};
  for (const auto& c : cases) {
    // The previous round ended with held_ cleared, so it is set again before the next write.
    held_ = identityDb_;
    Contact kept = storageContact("Kept", std::string("peer-kept-") + c.name);
    // The put has to leave the new row id in `kept`, since the delete round passes kept.id to the
    // store.
    contacts(*identityDb_).put(kept);
    const std::int64_t before = contacts(*identityDb_).count();

    // Another task holds the write transaction for a second of the clock.
    auto db = identityDb_;
    Future<void> other = db->writeTxn([]() -> Future<void> {
      auto pause = delay(Duration::seconds(1));
      co_await pause;
    });
    // The two writes have different result types, so each has its own optional. A round fills one
    // of them, and the check below reads that same one.
    std::optional<Future<bool>> deleting;
    std::optional<Future<std::int64_t>> adding;
    if (c.deletes) {
      deleting = store_.deleteContact(kept.id);
    } else {
      adding = store_.addContact(storageContact("Late", "peer-late"));
    }
    // Cleared only after the write was issued with a database held, so that the error comes from
    // the check inside the write closure.
    held_ = nullptr;  // released while the write waits
    run(other);
    EXPECT_EQ(c.deletes ? failureOf(*deleting) : failureOf(*adding), kIdentityDbNotInitialized) << c.name;
    // In the "add" round the count stays 1, as "peer-late" is not stored. In the "delete" round it
    // stays 2, as both kept contacts remain.
    EXPECT_EQ(contacts(*identityDb_).count(), before) << c.name;
  }
}

TEST_F(ContactsStorageTest, DeletingReportsWhetherTheRowExisted) {
  std::int64_t id = run(store_.addContact(storageContact("Ann", "peer-ann")));
  // Ann's is the only row, so an id 100 higher matches nothing: with id 1, the call asks for row
  // 101.
  EXPECT_FALSE(run(store_.deleteContact(id + 100)));
  EXPECT_TRUE(run(store_.deleteContact(id)));
  EXPECT_FALSE(run(store_.deleteContact(id)));
  EXPECT_FALSE(run(store_.getContactByPeerId("peer-ann")).has_value());
}

TEST_F(ContactsStorageTest, AContactWithAnIdOverwritesItsRow) {
  Contact c = storageContact("Ann", "peer-ann");
  // addContact takes its contact by value, so `c` does not learn its id from the call. Copying the
  // returned id into it makes the second add address the same row.
  c.id = run(store_.addContact(c));
  c.displayName = "Ann B";
  EXPECT_EQ(run(store_.addContact(c)), c.id);
  EXPECT_EQ(contacts(*identityDb_).count(), 1);
  EXPECT_EQ(run(store_.getContactByPeerId("peer-ann"))->displayName, "Ann B");
}

TEST_F(ContactsStorageTest, TheStoreFollowsTheIdentityDatabaseHeldAtEachCall) {
  run(store_.addContact(storageContact("Ann", "peer-ann")));
  // A second database in the same folder under another name, so the two share no contacts.
  auto other = db::Database::open({dir_.path(), "identity_other", testing::identityRecordSchemas()});
  held_ = other;
  EXPECT_FALSE(run(store_.getContactByPeerId("peer-ann")).has_value());
  run(store_.addContact(storageContact("Bob", "peer-bob")));
  EXPECT_EQ(contacts(*other).count(), 1);
  // Going back to the first database shows that Ann was kept there and that Bob went only to the
  // other one.
  held_ = identityDb_;
  EXPECT_TRUE(run(store_.getContactByPeerId("peer-ann")).has_value());
  EXPECT_FALSE(run(store_.getContactByPeerId("peer-bob")).has_value());
}

TEST_F(ContactsStorageTest, TheServiceInitializesOnceAndKeepsItsFirstStore) {
  auto service = DatabaseServiceTestPeer::make();
  EXPECT_THROW(service->contactsStorage(), StateError);
  EXPECT_FALSE(service->isInitialized());

  LogCapture log;
  held_ = nullptr;  // the identity database need not be open yet
  run(service->initialize([this] { return held_; }));
  ContactsStorage* first = &service->contactsStorage();
  // This source always returns null. Had the second call adopted it, the addContact at the end of
  // the test would fail.
  run(service->initialize([] { return std::shared_ptr<db::Database>(); }));
  EXPECT_EQ(&service->contactsStorage(), first);
  EXPECT_TRUE(service->isInitialized());
  // The store's own line sits between the service's two because initialize awaits the store before
  // it reports success. The last line comes from the second call.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"DatabaseService: Using identity Db instance",
                                                      "ContactsStorage initialized",
                                                      "DatabaseService initialized successfully",
                                                      "DatabaseService already initialized"}));

  // The database appears only after initialization, and the store picks it up without another
  // initialize call.
  held_ = identityDb_;
  run(service->contactsStorage().addContact(storageContact("Ann", "peer-ann")));
  EXPECT_EQ(contacts(*identityDb_).count(), 1);
}

TEST(DatabaseServiceTest, WithoutArgumentsTheStoreUsesTheProcessDatabaseService) {
  testing::AppDbFixture f;
  auto service = DatabaseServiceTestPeer::make();
  f.loop().runUntilComplete(service->initialize());
  // Initialization succeeds with no identity database held; the lookup below is the first step
  // that needs one.
  EXPECT_TRUE(service->isInitialized());
  // The process's database service holds no identity database here.
  EXPECT_EQ(testing::dbServiceErrorOf([&] {
              f.loop().runUntilComplete(service->contactsStorage().getContactByPeerId("peer-ann"));
            }),
            std::string("Exception: ") + kIdentityDbNotInitialized);
  EXPECT_EQ(&DatabaseService::instance(), &DatabaseService::instance());
}

TEST(DatabaseServiceTest, TheStoreWorksOnTheIdentityDatabaseTheDatabaseServiceHolds) {
  testing::DbServiceRig rig;
  auto service = DatabaseServiceTestPeer::make();
  // The service's source keeps a reference to rig.service. The rig is declared first and so
  // destroyed last, which keeps that reference valid.
  rig.run(service->initialize(rig.service));
  ContactsStorage& store = service->contactsStorage();
  const std::string notInitialized = std::string("Exception: ") + kIdentityDbNotInitialized;
  EXPECT_EQ(testing::dbServiceErrorOf([&] { rig.run(store.getContactByPeerId("peer-ann")); }), notInitialized);

  rig.run(rig.service.openIdentityDB(testing::kIdentityKey1));
  rig.run(store.addContact(storageContact("Ann", "peer-ann")));
  // Neither switch touches the store: the same reference finds Bob's database under the third key
  // and Ann's again under the first.
  rig.run(rig.service.switchIdentityDB(testing::kIdentityKey3));
  EXPECT_FALSE(rig.run(store.getContactByPeerId("peer-ann")).has_value());
  rig.run(store.addContact(storageContact("Bob", "peer-bob")));
  rig.run(rig.service.switchIdentityDB(testing::kIdentityKey1));
  EXPECT_TRUE(rig.run(store.getContactByPeerId("peer-ann")).has_value());
  EXPECT_FALSE(rig.run(store.getContactByPeerId("peer-bob")).has_value());

  // With everything closed the service holds no identity name, so the source gives null and both
  // writes fail with the store's own error.
  rig.run(rig.service.closeAll());
  EXPECT_EQ(testing::dbServiceErrorOf([&] { rig.run(store.addContact(storageContact("Cy", "peer-cy"))); }),
            notInitialized);
  EXPECT_EQ(testing::dbServiceErrorOf([&] { rig.run(store.deleteContact(1)); }), notInitialized);
}

}  // namespace
}  // namespace qm::app
