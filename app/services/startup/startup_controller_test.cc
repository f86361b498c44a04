// The start-up controller on the virtual loop, in temporary folders, with the
// keychain and preferences in memory and the real wallet worker on the
// regression-test network: its edge cases as one table (each row injecting
// its fault or script in one place), the lines a person sees with the
// program's stand-ins, the 33 providers, and the one shutdown.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/models/db_provider.h"
#include "app/models/db_service.h"
#include "app/services/app_lock_service.h"
#include "app/services/app_node_config_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/identity_account.h"
#include "app/services/pending_restore.h"
#include "app/services/restore_report.h"
#include "app/services/startup/header_history_policy.h"
#include "app/services/startup/startup_test_support.h"
#include "app/services/wallet_balance_provider.h"
#include "platform/crypto/bytes.h"

namespace qm::app {
namespace {

using testing::StartupRig;

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The controller's own lines (the database service's are its own business).
std::vector<std::string> startupLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    static const char* const kMarks[] = {"[Startup]", "✅", "⚠️", "📱", "💰", "🔑", "🔗", "💸", "Shutdown:"};
    for (const char* mark : kMarks) {
      if (line.rfind(mark, 0) == 0) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(StartupController, ASecondStartWithTheProgramsStandInsPrintsItsLinesAndHandsOut33Providers) {
  StartupRig rig;
  rig.storeNodeConfig();
  const std::string key = rig.storeIdentity();
  rig.make();
  std::vector<StartupProvider> providers = rig.run(rig.controller->initialize());

  const std::vector<std::string> expected = {
      "[Startup] Using existing identity for isolate seed.",
      "✅ Config database opened",
      "✅ Wallet database opened for network: regtest",
      "✅ Identity database opened for " + key.substr(0, 8) + "...",
      "💰 Initializing Bitcoin wallet infrastructure...",
      "✅ Bitcoin wallet infrastructure ready (booting in background)",
      "🔑 Active wallet: none",
      "🔗 Initializing P2P networking...",
      "⚠️  P2P initialization failed: Bad state: The peer-to-peer side is not part of this build yet",
      "📱 Continuing in offline mode - P2P features disabled",
      "💸 Initializing P2P SPV payment service...",
      "⚠️  Peer sessions skipped: P2P system not started",
  };
  EXPECT_EQ(startupLines(rig.console.lines()), expected) << joinedLines(rig.console.lines());
  EXPECT_EQ(rig.statuses, (std::vector<std::string>{"openingVault", "openingInbox", "startingWallet", "connecting",
                                                    "settingUpPayments", "settingUpEncryption"}));
  EXPECT_EQ(rig.questions, 0);

  struct Expected {
    const char* type;
    ProviderKind kind;
  };
  using K = ProviderKind;
  const Expected table[] = {
      {"IdentityAccountManager", K::value},       {"IdentityAuthService", K::value},
      {"DeepLinkService", K::value},              {"DatabaseService", K::value},
      {"DbProvider", K::listenable},              {"TollamereP2PCoordinator", K::listenable},
      {"ContactService", K::value},               {"PresenceService", K::listenable},
      {"DirectoryService", K::listenable},        {"IdentitySwitchService", K::value},
      {"BitcoinWalletService", K::value},         {"WalletBalanceProvider", K::created},
      {"IncomingPaymentTracker", K::created},     {"HeaderHistoryPolicy", K::listenable},
      {"NetworkSyncStatusProvider", K::created},  {"PaymentService", K::value},
      {"AgentAccessService", K::listenable},      {"AgentApprovals", K::listenable},
      {"ThemeManager", K::listenable},            {"AppLockService", K::listenable},
      {"UserProfileService", K::value},           {"ProfileSyncService", K::value},
      {"ParticipantAvatarService", K::listenable}, {"P2PSettingsService", K::listenable},
      {"NodeConfigService", K::listenable},       {"NotificationService", K::listenable},
      {"NotificationSettingsService", K::listenable}, {"BlockList", K::listenable},
      {"Blocks", K::listenable},                  {"ReportOutbox", K::listenable},
      {"ContentReports", K::value},               {"TrustSafetyNotices", K::listenable},
      {"UpdateCheckService", K::created},
  };
  ASSERT_EQ(providers.size(), std::size(table));
  for (std::size_t i = 0; i < providers.size(); ++i) {
    EXPECT_EQ(providers[i].typeName, table[i].type) << i;
    EXPECT_EQ(providers[i].kind, table[i].kind) << table[i].type;
    if (table[i].kind == K::created) {
      EXPECT_TRUE(providers[i].create != nullptr) << table[i].type;
    } else {
      EXPECT_TRUE(providers[i].object != nullptr) << table[i].type;
    }
  }
  EXPECT_EQ(providers[28].object, providers[27].object) << "the block list seen as Blocks";
  EXPECT_EQ(providers[10].type, std::type_index(typeid(BitcoinWalletService)));
  EXPECT_TRUE(rig.controller->providers().has_value());
  // The header history policy let the wallet fetch old headers.
  EXPECT_TRUE(rig.controller->walletService()->headerBackfillAllowed());
  for (const std::string& line : rig.console.lines()) {
    EXPECT_EQ(line.find("legal winner"), std::string::npos) << line;
  }
  for (const std::string& line : rig.logs.lines()) {
    EXPECT_EQ(line.find("legal winner"), std::string::npos) << line;
  }
}

TEST(StartupController, EdgeCases) {
  struct Case {
    std::string name;
    std::function<void(StartupRig&)> arrange;
    std::function<void(StartupRig&, const std::string&)> check;
  };
  const Case cases[] = {
      {"no identity: the question, a new identity from a generated phrase, no summary",
       [](StartupRig& rig) {
         rig.storeNodeConfig();
         rig.answer = [](StartupController& c) { c.chooseFirstRun(FirstRunChoice::newIdentity()); };
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_EQ(rig.questions, 1) << name;
         EXPECT_TRUE(hasLine(rig.console.lines(), "[Startup] New identity created.")) << name;
         ASSERT_TRUE(rig.controller->firstRunChoice().has_value()) << name;
         EXPECT_FALSE(rig.controller->firstRunChoice()->phrase.has_value()) << name;
         EXPECT_FALSE(rig.controller->lastRestoreReport().has_value()) << name;
         EXPECT_FALSE(rig.controller->awaitingFirstRun()) << name;
         std::vector<std::string> keys = rig.run(rig.keychain->listKeys("identity_"));
         EXPECT_EQ(keys.size(), 1u) << name;
       }},
      {"a reinstall: the count and the leftover identity; starting fresh empties the keychain",
       [](StartupRig& rig) {
         rig.fakeWorker = true;
         rig.storeIdentity(testing::kOtherStartupPhrase);
         rig.answer = [&rig](StartupController& c) {
           EXPECT_EQ(c.leftoverCount(), 1);
           ASSERT_TRUE(c.leftoverIdentity() != nullptr);
           rig.calls->push_back("leftover " + c.leftoverIdentity()->publicKey());
           Future<void> fresh = c.startFresh();
           fresh.onComplete([&c](const Future<void>&) { c.chooseFirstRun(FirstRunChoice::newIdentity()); });
         };
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_TRUE(hasLine(rig.console.lines(), "[Startup] Reinstalled: the keychain kept 1 identities.")) << name;
         EXPECT_TRUE(hasLine(rig.console.lines(), "[Startup] Deleted the keychain items kept from before the reinstall."))
             << name;
         EXPECT_EQ(rig.controller->leftoverCount(), 0) << name;
         EXPECT_EQ(rig.controller->leftoverIdentity(), nullptr) << name;
         ASSERT_EQ(rig.calls->size(), 1u) << name;
         // The new identity is the only one left.
         std::vector<std::string> keys = rig.run(rig.keychain->listKeys("identity_"));
         EXPECT_EQ(keys.size(), 1u) << name;
       }},
      {"the answer given twice: the second is ignored",
       [](StartupRig& rig) {
         rig.storeNodeConfig();
         rig.answer = [](StartupController& c) {
           c.chooseFirstRun(FirstRunChoice::newIdentity());
           FirstRunChoice second;
           second.phrase = crypto::SecretBytes(crypto::textBytes(testing::kStartupPhrase));
           c.chooseFirstRun(second);
         };
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_TRUE(hasLine(rig.console.lines(), "[Startup] New identity created.")) << name;
         EXPECT_FALSE(rig.controller->firstRunChoice()->phrase.has_value()) << name;
       }},
      {"a network the build does not offer opens the main wallet database",
       [](StartupRig& rig) {
         rig.fakeWorker = true;
         rig.networks = NetworkPolicy({"main"});
         rig.storeNodeConfig("regtest");
         rig.storeIdentity();
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_TRUE(hasLine(rig.console.lines(), "✅ Wallet database opened for network: main")) << name;
         EXPECT_EQ(rig.databases->walletDbName(), std::optional<std::string>("ardentil_wallet_main")) << name;
       }},
      {"the coordinator starts and presence tracking fails: offline lines, peer sessions still set up",
       [](StartupRig& rig) {
         rig.storeNodeConfig();
         rig.storeIdentity();
         auto calls = rig.calls;
         rig.later.standIns = {"inbox", "notifications", "payments"};
         rig.later.coordinator = [calls](IdentityAccountManager&, auto) {
           return std::make_shared<testing::ScriptedCoordinator>(calls);
         };
         rig.later.presence = [](auto, auto) { return std::make_shared<testing::FailingPresence>(); };
         rig.later.initializePeerSessions = [calls](IdentityAccountManager&, auto, auto) {
           calls->push_back("peer sessions");
           return makeReadyFuture();
         };
       },
       [](StartupRig& rig, const std::string& name) {
         const std::vector<std::string> lines = startupLines(rig.console.lines());
         auto from = std::find(lines.begin(), lines.end(), "🔗 Initializing P2P networking...");
         ASSERT_NE(from, lines.end()) << name;
         const std::vector<std::string> p2p(from, std::min(from + 5, lines.end()));
         EXPECT_EQ(p2p, (std::vector<std::string>{"🔗 Initializing P2P networking...",
                                                  "✅ P2P system ready (running in isolate)",
                                                  "⚠️  P2P initialization failed: Bad state: presence refused",
                                                  "📱 Continuing in offline mode - P2P features disabled",
                                                  "✅ P2P coordinator connected to wallet service"}))
             << name << "\n" << joinedLines(lines);
         EXPECT_FALSE(hasLine(lines, "⚠️  Peer sessions skipped: P2P system not started")) << name;
         EXPECT_EQ(*rig.calls, (std::vector<std::string>{"coordinator initialize", "coordinator start",
                                                         "coordinator wallet", "peer sessions"}))
             << name;
       }},
      {"a phrase with a backup: staged before the databases open, restored, the report for the summary",
       [](StartupRig& rig) {
         rig.storeNodeConfig();
         const std::filesystem::path backup = rig.makeBackup(2);
         auto calls = rig.calls;
         rig.later.notifications = [calls](auto) { return std::make_shared<testing::RecordingNotifications>(calls); };
         rig.answer = [backup](StartupController& c) {
           FirstRunChoice choice;
           choice.phrase = crypto::SecretBytes(crypto::textBytes(testing::kStartupPhrase));
           choice.backupPath = backup.string();
           c.chooseFirstRun(choice);
         };
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_EQ(rig.statuses, (std::vector<std::string>{"openingVault", "restoringBackup", "openingInbox",
                                                           "startingWallet", "connecting", "settingUpPayments",
                                                           "settingUpEncryption"}))
             << name;
         EXPECT_TRUE(hasLine(rig.console.lines(), "[Startup] Identity restored from its phrase.")) << name;
         ASSERT_TRUE(rig.controller->lastRestoreReport().has_value()) << name;
         EXPECT_EQ(rig.controller->lastRestoreReport()->contacts, 2) << name;
         EXPECT_FALSE(rig.controller->lastRestoreReport()->error.has_value()) << name;
         EXPECT_TRUE(rig.calls->empty()) << name << ": the summary shows it, no notification";
         EXPECT_EQ(rig.preferences->getBool("get_started_hidden"), std::optional<bool>(true)) << name;
       }},
      {"a restore staged in an earlier run: the restored notification",
       [](StartupRig& rig) {
         rig.storeNodeConfig();
         const std::string key = rig.storeIdentity();
         const std::filesystem::path backup = rig.makeBackup(2);
         rig.make();
         rig.run(rig.controller->pendingRestore().stage(backup, key));
         auto calls = rig.calls;
         rig.controller.reset();
         rig.later.notifications = [calls](auto) { return std::make_shared<testing::RecordingNotifications>(calls); };
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_EQ(*rig.calls, std::vector<std::string>{"notification Backup restored | Back: 2 contacts."}) << name;
       }},
      {"a restore staged in an earlier run that fails: the partly-restored notification",
       [](StartupRig& rig) {
         rig.storeNodeConfig();
         const std::string key = rig.storeIdentity();
         const std::filesystem::path junk = rig.root.path() + "/junk.olvanebackup";
         std::ofstream(junk) << "not a backup";
         rig.make();
         rig.run(rig.controller->pendingRestore().stage(junk, key));
         auto calls = rig.calls;
         rig.controller.reset();
         rig.later.notifications = [calls](auto) { return std::make_shared<testing::RecordingNotifications>(calls); };
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_EQ(rig.statuses.at(1), "restoringBackup") << name;
         ASSERT_EQ(rig.calls->size(), 1u) << name;
         EXPECT_EQ(rig.calls->at(0).rfind("notification Backup partly restored | ", 0), 0u) << rig.calls->at(0);
         EXPECT_NE(rig.calls->at(0).find("The restore failed: "), std::string::npos) << rig.calls->at(0);
         ASSERT_TRUE(rig.controller->lastRestoreReport().has_value()) << name;
         EXPECT_FALSE(rig.controller->pendingRestore().isStaged()) << name;
       }},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupRig rig;
    c.arrange(rig);
    rig.make();
    rig.run(rig.controller->initialize());
    c.check(rig, c.name);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

TEST(StartupController, FailuresThatEndStartUpCarryTheirText) {
  struct Case {
    std::string name;
    std::function<void(StartupRig&)> inject;
    std::string expected;
  };
  const Case cases[] = {
      {"the keychain", [](StartupRig& rig) {
         rig.keychainError = std::make_exception_ptr(StateError("keychain locked"));
       }, "Bad state: keychain locked"},
      {"the preferences file", [](StartupRig& rig) {
         rig.preferencesError = std::make_exception_ptr(StateError("preferences unreadable"));
       }, "Bad state: preferences unreadable"},
      {"the databases", [](StartupRig& rig) {
         // The documents folder is a file: nothing can be opened in it.
         std::filesystem::remove_all(rig.documents);
         std::ofstream(rig.documents) << "x";
         rig.storeIdentity();
       }, ""},
      {"the settings services", [](StartupRig& rig) {
         rig.storeNodeConfig();
         rig.storeIdentity();
         rig.later.p2pSettings = [](auto) -> std::shared_ptr<P2PSettingsService> {
           throw StateError("settings unreadable");
         };
       }, "Bad state: settings unreadable"},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupRig rig;
    c.inject(rig);
    rig.make();
    const std::string failure = rig.failureOf(rig.controller->initialize());
    if (c.expected.empty()) {
      EXPECT_NE(failure, "(no failure)");
    } else {
      EXPECT_EQ(failure, c.expected);
    }
    EXPECT_FALSE(rig.controller->providers().has_value());
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

TEST(StartupController, ShutdownRunsOnceAndStopsTheWalletThenThePeerSideThenTheDatabases) {
  StartupRig rig;
  rig.storeNodeConfig();
  rig.storeIdentity();
  auto calls = rig.calls;
  std::shared_ptr<testing::ScriptedCoordinator> coordinator;
  rig.later.coordinator = [calls, &coordinator](IdentityAccountManager&, auto) {
    coordinator = std::make_shared<testing::ScriptedCoordinator>(calls);
    coordinator->stopFails = true;
    return coordinator;
  };
  rig.make();
  rig.run(rig.controller->initialize());
  std::shared_ptr<BitcoinWalletService> wallet = rig.controller->walletService();
  DbService* databases = rig.databases.get();
  rig.later.coordinator = nullptr;
  calls->clear();
  rig.console.clear();

  Future<void> first = rig.controller->shutdown();
  Future<void> second = rig.controller->shutdown();
  EXPECT_EQ(first.state(), second.state()) << "one operation";
  rig.run(second);
  EXPECT_FALSE(wallet->isInitialized()) << "the wallet stopped";
  EXPECT_EQ(*calls, std::vector<std::string>{"coordinator stop"});
  EXPECT_EQ(startupLines(rig.console.lines()), std::vector<std::string>{"Shutdown: P2P: Bad state: stop refused"});
  EXPECT_FALSE(databases->walletDbName().has_value()) << "the databases closed after the failed stop";
  EXPECT_FALSE(databases->identityDbName().has_value());
  // A third call is the same finished operation.
  EXPECT_EQ(rig.controller->shutdown().state(), first.state());
}

TEST(HeaderHistoryPolicy, StartAllowsOldHeaders) {
  std::vector<bool> applied;
  HeaderHistoryPolicy policy([&applied](bool allowed) { applied.push_back(allowed); });
  EXPECT_TRUE(applied.empty()) << "nothing before the start";
  policy.start();
  EXPECT_EQ(applied, std::vector<bool>{true});
}

}  // namespace
}  // namespace qm::app
