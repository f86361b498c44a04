#include "app/models/db_service.h"

#include <gtest/gtest.h>

#include "app/models/db_service_test_support.h"

namespace qm::app::testing {
namespace {

TEST(DbService, LifecycleTable) {
  const std::string id1 = "identity_" + kIdentityKey1;
  const std::string id2 = "identity_" + kIdentityKey2;
  struct Case {
    const char* name;
    std::function<void(DbServiceRig&)> act;
    std::vector<std::string> lines;
    std::vector<std::string> backfilled;
  };
  const Case cases[] = {
      {"config opened, then reused",
       [](DbServiceRig& r) {
         auto a = r.run(r.service.openConfigDB());
         auto b = r.run(r.service.openConfigDB());
         EXPECT_EQ(a, b);
         EXPECT_EQ(r.service.configDb(), a);
       },
       {"DbService: Opening config DB (ardentil_config)", "DbService: Config DB opened successfully"},
       {}},
      {"config already open on this thread is adopted",
       [](DbServiceRig& r) {
         auto open = r.open("ardentil_config", DbService::configSchemas());
         EXPECT_EQ(r.run(r.service.openConfigDB()), open);
       },
       {},
       {}},
      {"wallet of the same network reused",
       [](DbServiceRig& r) {
         auto a = r.run(r.service.openWalletDB("main"));
         EXPECT_EQ(r.run(r.service.openWalletDB("main")), a);
         EXPECT_EQ(r.service.walletDbName(), "ardentil_wallet_main");
       },
       {"DbService: Opening wallet DB (ardentil_wallet_main)",
        "DbService: Wallet DB opened successfully (ardentil_wallet_main)"},
       {}},
      {"wallet replaced on another network",
       [](DbServiceRig& r) {
         auto a = r.run(r.service.openWalletDB("main"));
         auto b = r.run(r.service.openWalletDB("regtest"));
         EXPECT_FALSE(a->isOpen());
         EXPECT_TRUE(b->isOpen());
         EXPECT_EQ(r.service.walletDb(), b);
       },
       {"DbService: Opening wallet DB (ardentil_wallet_main)",
        "DbService: Wallet DB opened successfully (ardentil_wallet_main)",
        "DbService: Closing wallet DB (ardentil_wallet_main) to open ardentil_wallet_regtest",
        "DbService: Opening wallet DB (ardentil_wallet_regtest)",
        "DbService: Wallet DB opened successfully (ardentil_wallet_regtest)"},
       {}},
      {"wallet already open is adopted",
       [](DbServiceRig& r) {
         auto open = r.open("ardentil_wallet_test", DbService::walletSchemas());
         EXPECT_EQ(r.run(r.service.openWalletDB("test")), open);
       },
       {},
       {}},
      {"identity opened with a backfill, reused without",
       [](DbServiceRig& r) {
         auto a = r.run(r.service.openIdentityDB(kIdentityKey1));
         EXPECT_EQ(r.run(r.service.openIdentityDB(kIdentityKey1)), a);
         EXPECT_EQ(r.run(r.service.openDB()), a);
       },
       {"DbService: Opening identity DB (" + id1 + ")", "DbService: Identity DB opened successfully (" + id1 + ")"},
       {id1}},
      {"another identity closes the held one",
       [](DbServiceRig& r) {
         auto a = r.run(r.service.openIdentityDB(kIdentityKey1));
         auto b = r.run(r.service.openIdentityDB(kIdentityKey2));
         EXPECT_FALSE(a->isOpen());
         EXPECT_NE(a, b);
       },
       {"DbService: Opening identity DB (" + id1 + ")", "DbService: Identity DB opened successfully (" + id1 + ")",
        "DbService: Closing identity DB (" + id1 + ") to open " + id2, "DbService: Opening identity DB (" + id2 + ")",
        "DbService: Identity DB opened successfully (" + id2 + ")"},
       {id1, id2}},
      {"identity already open is adopted without a backfill",
       [id1](DbServiceRig& r) {
         auto open = r.open(id1, DbService::identitySchemas());
         EXPECT_EQ(r.run(r.service.openIdentityDB(kIdentityKey1)), open);
         EXPECT_EQ(r.service.identityDbName(), id1);
       },
       {},
       {}},
      {"switch to the held identity closes nothing",
       [](DbServiceRig& r) {
         auto a = r.run(r.service.openIdentityDB(kIdentityKey1));
         EXPECT_EQ(r.run(r.service.switchIdentityDB(kIdentityKey1)), a);
         EXPECT_TRUE(a->isOpen());
       },
       {"DbService: Opening identity DB (" + id1 + ")", "DbService: Identity DB opened successfully (" + id1 + ")"},
       {id1}},
      {"switch to another identity",
       [](DbServiceRig& r) {
         auto a = r.run(r.service.openIdentityDB(kIdentityKey1));
         auto b = r.run(r.service.switchIdentityDB(kIdentityKey2));
         EXPECT_FALSE(a->isOpen());
         EXPECT_EQ(r.service.identityDb(), b);
       },
       {"DbService: Opening identity DB (" + id1 + ")", "DbService: Identity DB opened successfully (" + id1 + ")",
        "DbService: Switching identity DB from " + id1 + " to " + id2, "DbService: Opening identity DB (" + id2 + ")",
        "DbService: Identity DB opened successfully (" + id2 + ")"},
       {id1, id2}},
      {"switch with nothing held opens",
       [](DbServiceRig& r) { r.run(r.service.switchIdentityDB(kIdentityKey1)); },
       {"DbService: Opening identity DB (" + id1 + ")", "DbService: Identity DB opened successfully (" + id1 + ")"},
       {id1}},
      {"deleting the held identity is refused, its files stay",
       [id1](DbServiceRig& r) {
         r.run(r.service.openIdentityDB(kIdentityKey1));
         r.console.clear();
         EXPECT_EQ(dbServiceErrorOf([&] { r.run(r.service.deleteIdentityDB(kIdentityKey1)); }),
                   "Bad state: Cannot delete the currently open identity DB. Switch identity first.");
         EXPECT_TRUE(fs::exists(r.dir() + "/" + id1 + ".sqlite"));
         EXPECT_TRUE(r.service.identityDb()->isOpen());
       },
       {},
       {id1}},
      {"deleting an identity without files is silent",
       [](DbServiceRig& r) { r.run(r.service.deleteIdentityDB(kIdentityKey3)); },
       {},
       {}},
      {"legacy deletion without files is silent", [](DbServiceRig& r) { r.run(r.service.deleteLegacyDB()); }, {}, {}},
      {"closeAll with nothing open", [](DbServiceRig& r) { r.run(r.service.closeAll()); },
       {"DbService: All Db instances closed"},
       {}},
      {"closeAll closes and forgets everything",
       [](DbServiceRig& r) {
         auto c = r.run(r.service.openConfigDB());
         auto w = r.run(r.service.openWalletDB("test"));
         auto i = r.run(r.service.openIdentityDB(kIdentityKey1));
         r.console.clear();
         r.run(r.service.closeAll());
         EXPECT_FALSE(c->isOpen());
         EXPECT_FALSE(w->isOpen());
         EXPECT_FALSE(i->isOpen());
         EXPECT_EQ(r.service.walletDbName(), std::nullopt);
         EXPECT_EQ(r.service.identityDbName(), std::nullopt);
         // Opening again works as at start-up.
         auto again = r.run(r.service.openConfigDB());
         EXPECT_TRUE(again->isOpen());
         EXPECT_NE(again, c);
         r.run(r.service.closeAll());
       },
       {"DbService: All Db instances closed", "DbService: Opening config DB (ardentil_config)",
        "DbService: Config DB opened successfully", "DbService: All Db instances closed"},
       {id1}},
  };
  for (const auto& c : cases) {
    DbServiceRig r;
    c.act(r);
    EXPECT_EQ(r.console.lines(), c.lines) << c.name;
    EXPECT_EQ(r.backfilled, c.backfilled) << c.name;
    EXPECT_LE(r.directoryAsks, 1) << c.name;
  }
}

TEST(DbService, AccessorsFailUntilOpened) {
  DbServiceRig r;
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* error;
  };
  const Case cases[] = {
      {"configDb", [&] { r.service.configDb(); },
       "Exception: Config Db database not initialized. Call openConfigDB() first."},
      {"walletDb", [&] { r.service.walletDb(); },
       "Exception: Wallet Db database not initialized. Call openWalletDB() first."},
      {"identityDb", [&] { r.service.identityDb(); },
       "Exception: Identity Db database not initialized. Call openIdentityDB() first."},
      {"openDB", [&] { r.run(r.service.openDB()); },
       "Exception: Identity Db database not initialized. Call openIdentityDB() first."},
  };
  for (const auto& c : cases) EXPECT_EQ(dbServiceErrorOf(c.call), c.error) << c.name;
  EXPECT_TRUE(r.files().empty());
}

TEST(DbService, DeletesTheThreeFilesInOrder) {
  DbServiceRig r;
  const std::string id3 = "identity_" + kIdentityKey3;
  for (const char* suffix : {".sqlite", ".sqlite-shm", ".sqlite-wal"}) {
    r.touch(std::string("ardentil_db") + suffix);
    r.touch(id3 + suffix);
  }
  r.touch("ardentil_db.other");
  r.run(r.service.deleteLegacyDB());
  r.run(r.service.deleteIdentityDB(kIdentityKey3));
  EXPECT_EQ(r.console.lines(), (std::vector<std::string>{
                                   "DbService: Deleted legacy ardentil_db.sqlite",
                                   "DbService: Deleted legacy ardentil_db.sqlite-shm",
                                   "DbService: Deleted legacy ardentil_db.sqlite-wal",
                                   "DbService: Deleted " + id3 + ".sqlite",
                                   "DbService: Deleted " + id3 + ".sqlite-shm",
                                   "DbService: Deleted " + id3 + ".sqlite-wal",
                               }));
  EXPECT_EQ(r.files(), std::vector<std::string>{"ardentil_db.other"});

  // Only the files that exist are deleted, each with its line.
  r.console.clear();
  r.touch("ardentil_db.sqlite-wal");
  r.run(r.service.deleteLegacyDB());
  EXPECT_EQ(r.console.lines(), std::vector<std::string>{"DbService: Deleted legacy ardentil_db.sqlite-wal"});
}

TEST(DbService, AnIdentityNoLongerHeldCanBeDeleted) {
  DbServiceRig r;
  const std::string id1 = "identity_" + kIdentityKey1;
  r.run(r.service.openIdentityDB(kIdentityKey1));
  r.run(r.service.switchIdentityDB(kIdentityKey3));
  r.console.clear();
  r.run(r.service.deleteIdentityDB(kIdentityKey1));
  EXPECT_FALSE(fs::exists(r.dir() + "/" + id1 + ".sqlite"));
  ASSERT_FALSE(r.console.lines().empty());
  EXPECT_EQ(r.console.lines()[0], "DbService: Deleted " + id1 + ".sqlite");
  EXPECT_TRUE(r.service.identityDb()->isOpen());
}

TEST(DbService, FailingBackfillIsOnlyLogged) {
  DbServiceRig r;
  r.backfillError = StateError("ledger unreadable");
  auto opened = r.run(r.service.openIdentityDB(kIdentityKey1));
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->isOpen());
  EXPECT_EQ(r.service.identityDb(), opened);
  EXPECT_EQ(r.backfilled, std::vector<std::string>{"identity_" + kIdentityKey1});
  ASSERT_EQ(r.console.lines().size(), 3u);
  EXPECT_EQ(r.console.lines()[2], "DbService: recovery ledger backfill failed: Bad state: ledger unreadable");
}

TEST(DbService, BackfillThatThrowsBeforeItsFutureIsOnlyLogged) {
  DbServiceRig r;
  r.service.setIdentityBackfill([](std::shared_ptr<db::Database>) -> Future<std::int64_t> {
    throw StateError("no ledger");
  });
  auto opened = r.run(r.service.openIdentityDB(kIdentityKey1));
  EXPECT_TRUE(opened->isOpen());
  EXPECT_EQ(r.console.lines().back(), "DbService: recovery ledger backfill failed: Bad state: no ledger");
}

TEST(DbService, NamesAreCheckedBeforeAnyFileIsTouched) {
  struct Case {
    const char* name;
    bool wallet;       // a network name, else an identity key
    std::string text;
    std::vector<std::string> files;  // data files after the call; none when refused
  };
  const Case cases[] = {
      {"a 64-digit key", false, kIdentityKey1, {"identity_" + kIdentityKey1 + ".sqlite"}},
      {"an upper-case key", false, "0123ABCD" + std::string(56, 'a'), {}},
      {"a 63-digit key", false, std::string(63, 'a'), {}},
      {"a 65-digit key", false, std::string(65, 'a'), {}},
      {"an 8-digit prefix", false, "0123abcd", {}},
      {"an empty key", false, "", {}},
      {"a path", false, "../x", {}},
      {"a key with a separator", false, std::string(31, 'a') + "/" + std::string(32, 'a'), {}},
      {"network main", true, "main", {"ardentil_wallet_main.sqlite"}},
      {"network test", true, "test", {"ardentil_wallet_test.sqlite"}},
      {"network regtest", true, "regtest", {"ardentil_wallet_regtest.sqlite"}},
      {"network Main", true, "Main", {}},
      {"network with a blank", true, "main ", {}},
      {"network with a path", true, "main/../x", {}},
      {"network mainnet", true, "mainnet", {}},
      {"empty network", true, "", {}},
  };
  for (const auto& c : cases) {
    DbServiceRig r;
    std::string error = dbServiceErrorOf([&] {
      if (c.wallet) {
        r.run(r.service.openWalletDB(c.text));
      } else {
        r.run(r.service.openIdentityDB(c.text));
      }
    });
    if (c.files.empty()) {
      EXPECT_TRUE(error.starts_with("Invalid argument")) << c.name << ": " << error;
      if (!c.wallet) {
        EXPECT_TRUE(dbServiceErrorOf([&] { r.run(r.service.switchIdentityDB(c.text)); }).starts_with("Invalid"))
            << c.name;
        EXPECT_TRUE(dbServiceErrorOf([&] { r.run(r.service.deleteIdentityDB(c.text)); }).starts_with("Invalid"))
            << c.name;
      }
      EXPECT_TRUE(r.console.lines().empty()) << c.name;
      EXPECT_EQ(r.directoryAsks, 0) << c.name;
      EXPECT_TRUE(r.files().empty()) << c.name;
    } else {
      EXPECT_EQ(error, "(no error)") << c.name;
    }
    std::vector<std::string> data;
    for (const auto& f : r.files()) {
      if (f.ends_with(".sqlite")) data.push_back(f);
    }
    EXPECT_EQ(data, c.files) << c.name;
    r.run(r.service.closeAll());
  }
}

TEST(DbService, TwoKeysSharingEightDigitsHaveTwoDatabases) {
  DbServiceRig r;
  auto first = r.run(r.service.openIdentityDB(kIdentityKey1));
  EXPECT_TRUE(first->isOpen());
  r.run(r.service.switchIdentityDB(kIdentityKey2));
  r.run(r.service.deleteIdentityDB(kIdentityKey1));
  // The second identity's database is untouched by the first one's deletion.
  EXPECT_TRUE(fs::exists(r.dir() + "/identity_" + kIdentityKey2 + ".sqlite"));
  EXPECT_FALSE(fs::exists(r.dir() + "/identity_" + kIdentityKey1 + ".sqlite"));
  EXPECT_TRUE(r.service.identityDb()->isOpen());
}

TEST(DbService, AHeldInstanceIsKeptWhenANameIsRefused) {
  DbServiceRig r;
  auto wallet = r.run(r.service.openWalletDB("main"));
  auto identity = r.run(r.service.openIdentityDB(kIdentityKey1));
  EXPECT_NE(dbServiceErrorOf([&] { r.run(r.service.openWalletDB("Main")); }), "(no error)");
  EXPECT_NE(dbServiceErrorOf([&] { r.run(r.service.switchIdentityDB("../x")); }), "(no error)");
  EXPECT_TRUE(wallet->isOpen());
  EXPECT_TRUE(identity->isOpen());
  EXPECT_EQ(r.service.walletDb(), wallet);
  EXPECT_EQ(r.service.identityDb(), identity);
  r.run(r.service.closeAll());
}

TEST(DbService, AFailedOpenLeavesTheClosedInstanceClosedAndNothingHeld) {
  DbServiceRig r;
  auto main = r.run(r.service.openWalletDB("main"));
  // A folder in the place of the data file makes the open fail.
  fs::create_directory(r.dir() + "/ardentil_wallet_test.sqlite");
  EXPECT_NE(dbServiceErrorOf([&] { r.run(r.service.openWalletDB("test")); }), "(no error)");
  EXPECT_FALSE(main->isOpen());
  EXPECT_EQ(r.service.walletDbName(), std::nullopt);
  EXPECT_EQ(dbServiceErrorOf([&] { r.service.walletDb(); }),
            "Exception: Wallet Db database not initialized. Call openWalletDB() first.");
}

// A start after an earlier one in the same process (the process's one
// service is given each start's folder) opens its databases in its own
// folder, not in the folder the earlier start was given.
TEST(DbService, ANewDocumentsDirectoryIsWhereTheNextOpenGoes) {
  DbServiceRig r;
  r.run(r.service.openConfigDB());
  r.run(r.service.closeAll());
  const std::string second = r.dir() + "/second";
  fs::create_directory(second);
  r.service.setDocumentsDirectory([second] { return makeReadyFuture(second); });
  r.run(r.service.openConfigDB());
  EXPECT_TRUE(fs::exists(second + "/ardentil_config.sqlite"));
  EXPECT_EQ(r.directoryAsks, 1);
  r.run(r.service.closeAll());
}

TEST(DbService, WithoutADocumentsDirectoryNothingOpens) {
  AppDbFixture f;
  ConsoleCapture console;
  DbService service(DbService::Options{});
  EXPECT_EQ(dbServiceErrorOf([&] { f.loop().runUntilComplete(service.openConfigDB()); }),
            "Bad state: DbService: no documents directory was given");
  EXPECT_TRUE(console.lines().empty());
  EXPECT_EQ(&DbService::instance(), &DbService::instance());
}

}  // namespace
}  // namespace qm::app::testing
