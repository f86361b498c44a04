/*
 * Tests how DbProvider captures, replaces and drops the databases of a real DbService. The rig
 * adds a provider and a notification counter to the service rig, whose captured console lines show
 * how many attempts were made and in what order. Tests open databases through the service, act
 * through the provider, and compare the two. Several keep their own pointer to an instance, so
 * they can ask whether it is open after the provider has let go of it.
 */
#include "app/models/db_provider.h"

#include <gtest/gtest.h>

#include "app/models/db_service_test_support.h"

namespace qm::app::testing {
namespace {

class DbProviderRig : public DbServiceRig {
 public:
  // The base class is built first, so `service` exists when the provider takes its reference. The
  // listener is added in the body, after `notified` has been set to 0.
  DbProviderRig() : provider(service) {
    provider.addListener([this] { ++notified; });
  }
  // Opens what initialize needs and then clears the console, so that tests see only the lines of
  // their own calls.
  void openAll() {
    run(service.openConfigDB());
    run(service.openWalletDB("test"));
    run(service.openIdentityDB(kIdentityKey1));
    console.clear();
  }

  DbProvider provider;
  int notified = 0;
};

const char* const kWalletMissing =
    "DbProvider: Failed to initialize: Exception: Wallet Db database not initialized. Call openWalletDB() first.";

TEST(DbProvider, RetriesThreeTimesThenFailsKeepingWhatItCaptured) {
  DbProviderRig r;
  auto config = r.run(r.service.openConfigDB());
  // The identity database is open too, leaving the wallet as the only obstacle. Capture goes
  // configuration, wallet, identity, so each attempt stops at the second step.
  r.run(r.service.openIdentityDB(kIdentityKey1));
  r.console.clear();
  EXPECT_EQ(dbServiceErrorOf([&] { r.run(r.provider.initialize()); }),
            "Exception: Wallet Db database not initialized. Call openWalletDB() first.");
  const std::string capturing = "DbProvider: Capturing config + wallet + identity Db instances";
  // Four attempts write two lines each, and three retry lines stand between them: eleven lines in
  // all.
  EXPECT_EQ(r.console.lines(), (std::vector<std::string>{
                                   capturing, kWalletMissing, "DbProvider: Retrying initialization (attempt 1 of 3)",
                                   capturing, kWalletMissing, "DbProvider: Retrying initialization (attempt 2 of 3)",
                                   capturing, kWalletMissing, "DbProvider: Retrying initialization (attempt 3 of 3)",
                                   capturing, kWalletMissing,
                               }));
  // The configuration was captured before the wallet failed, and the failure doesn't undo that.
  EXPECT_EQ(r.provider.config(), config);
  EXPECT_EQ(r.provider.wallet(), nullptr);
  EXPECT_EQ(r.notified, 0);

  // The retries are used up: a later call makes one attempt.
  r.console.clear();
  // The helper gives "(no error)" when nothing was thrown, so this only requires some failure; the
  // two console lines below prove that no retry followed.
  EXPECT_NE(dbServiceErrorOf([&] { r.run(r.provider.initialize()); }), "(no error)");
  EXPECT_EQ(r.console.lines(), (std::vector<std::string>{capturing, kWalletMissing}));

  // Once the wallet is open, a call captures everything and resets the count.
  r.run(r.service.openWalletDB("main"));
  r.console.clear();
  r.run(r.provider.initialize());
  EXPECT_EQ(r.console.lines(), (std::vector<std::string>{capturing, "DbProvider: All Db instances ready"}));
  EXPECT_EQ(r.notified, 1);
  EXPECT_EQ(r.provider.identity(), r.service.identityDb());
}

TEST(DbProvider, ASecondInitializeIsSilent) {
  DbProviderRig r;
  r.openAll();
  r.run(r.provider.initialize());
  EXPECT_EQ(r.notified, 1);
  r.console.clear();
  r.run(r.provider.initialize());
  // No line at all, not even "already in progress": the test for three captured instances comes
  // before the one for a running call.
  EXPECT_TRUE(r.console.lines().empty());
  EXPECT_EQ(r.notified, 1);
  EXPECT_EQ(r.provider.config(), r.service.configDb());
  EXPECT_EQ(r.provider.wallet(), r.service.walletDb());
}

TEST(DbProvider, ACallDuringInitializationReturnsAtOnce) {
  DbProviderRig r;
  r.openAll();
  // A listener that starts another initialization while the first is still
  // notifying: everything is captured by then, so it returns silently.
  r.provider.addListener([&r] {
    // The rig's own listener was added earlier and has already raised the counter to 1 here. The
    // condition also keeps this listener from starting calls without end if a nested call ever
    // notified.
    if (r.notified == 1) (void)r.provider.initialize();
  });
  r.run(r.provider.initialize());
  // A nested call that captured again would have raised this to 2 and repeated the console lines.
  EXPECT_EQ(r.notified, 1);
  EXPECT_EQ(r.console.lines(), (std::vector<std::string>{"DbProvider: Capturing config + wallet + identity Db instances",
                                                         "DbProvider: All Db instances ready"}));
}

TEST(DbProvider, NothingCapturedBeforeInitialize) {
  DbProviderRig r;
  r.openAll();
  // The service has an identity database open, yet the provider reports no name, since it answers
  // from what it has captured itself.
  EXPECT_EQ(r.provider.identityDbName(), std::nullopt);
  EXPECT_EQ(dbServiceErrorOf([&] { r.provider.identity(); }), "Bad state: Identity Db database not initialized");
  // The same lack gives a different error type here: dbOf throws a NamedError, whose text starts
  // with "Exception: ", and identity() a StateError, whose text starts with "Bad state: ".
  EXPECT_EQ(dbServiceErrorOf([&] { DbProvider::dbOf(r.provider); }),
            "Exception: Identity Db database not initialized");
  r.run(r.provider.initialize());
  EXPECT_EQ(r.provider.identityDbName(), "identity_" + kIdentityKey1);
  EXPECT_EQ(DbProvider::dbOf(r.provider), r.service.identityDb());
}

TEST(DbProvider, SwitchReplacesOnlyTheIdentity) {
  DbProviderRig r;
  r.openAll();
  r.run(r.provider.initialize());
  auto config = r.provider.config();
  auto wallet = r.provider.wallet();
  // This pointer keeps the old instance alive after the switch, so its closed state can be
  // checked.
  auto before = r.provider.identity();
  r.console.clear();
  r.run(r.provider.switchIdentity(kIdentityKey2));
  const std::string id1 = "identity_" + kIdentityKey1;
  const std::string id2 = "identity_" + kIdentityKey2;
  // The provider's first and last lines enclose the three of the service, because the provider
  // awaits the switch before it reports success.
  EXPECT_EQ(r.console.lines(), (std::vector<std::string>{
                                   "DbProvider: Switching identity DB for " + kIdentityKey2,
                                   "DbService: Switching identity DB from " + id1 + " to " + id2,
                                   "DbService: Opening identity DB (" + id2 + ")",
                                   "DbService: Identity DB opened successfully (" + id2 + ")",
                                   "DbProvider: Identity DB switched successfully",
                               }));
  // One notification from initialize and one from the switch.
  EXPECT_EQ(r.notified, 2);
  EXPECT_FALSE(before->isOpen());
  EXPECT_EQ(r.provider.identity(), r.service.identityDb());
  EXPECT_EQ(r.provider.identityDbName(), id2);
  EXPECT_EQ(r.provider.config(), config);
  EXPECT_EQ(r.provider.wallet(), wallet);
}

TEST(DbProvider, AFailedSwitchNotifiesNobodyAndLeavesNoClosedInstance) {
  DbProviderRig r;
  r.openAll();
  r.run(r.provider.initialize());
  auto before = r.provider.identity();
  // A folder in the place of the new identity's data file makes its open fail
  // after the held one was closed.
  fs::create_directory(r.dir() + "/identity_" + kIdentityKey2 + ".sqlite");
  EXPECT_NE(dbServiceErrorOf([&] { r.run(r.provider.switchIdentity(kIdentityKey2)); }), "(no error)");
  // Still only the one from initialize.
  EXPECT_EQ(r.notified, 1);
  EXPECT_FALSE(before->isOpen());
  EXPECT_EQ(dbServiceErrorOf([&] { r.provider.identity(); }), "Bad state: Identity Db database not initialized");
  EXPECT_EQ(r.provider.identityDbName(), std::nullopt);
  // The service has lost its instance as well, so provider and service agree that no identity is
  // open.
  EXPECT_NE(dbServiceErrorOf([&] { r.service.identityDb(); }), "(no error)");

  // A later switch to a good identity works again.
  r.run(r.provider.switchIdentity(kIdentityKey3));
  EXPECT_TRUE(r.provider.identity()->isOpen());
  // The successful switch is the second notification; the failed one in between added none.
  EXPECT_EQ(r.notified, 2);
}

TEST(DbProvider, ARefusedKeyLeavesTheOpenIdentityCaptured) {
  DbProviderRig r;
  r.openAll();
  r.run(r.provider.initialize());
  auto before = r.provider.identity();
  // The key is refused before the held database is closed. The provider drops its pointer after a
  // failure only if that instance is no longer open, so here it keeps it.
  EXPECT_TRUE(dbServiceErrorOf([&] { r.run(r.provider.switchIdentity("../x")); }).starts_with("Invalid argument"));
  EXPECT_EQ(r.provider.identity(), before);
  EXPECT_TRUE(before->isOpen());
  EXPECT_EQ(r.notified, 1);
}

TEST(DbProvider, DisposeDropsWithoutClosing) {
  DbProviderRig r;
  r.openAll();
  r.run(r.provider.initialize());
  auto identity = r.provider.identity();
  r.provider.dispose();
  // dispose only gives up the provider's pointers, and the service still holds the open database.
  EXPECT_TRUE(identity->isOpen());
  EXPECT_EQ(r.provider.config(), nullptr);
  EXPECT_NE(dbServiceErrorOf([&] { r.provider.identity(); }), "(no error)");
  // The switch itself still goes through after dispose, but there is no listener left to raise the
  // counter.
  r.run(r.provider.switchIdentity(kIdentityKey2));
  EXPECT_EQ(r.notified, 1);  // listeners are gone
}

}  // namespace
}  // namespace qm::app::testing
