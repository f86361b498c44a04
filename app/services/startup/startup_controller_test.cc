// The start-up controller on the virtual loop, in temporary folders, with the
// keychain and preferences in memory and the real wallet worker on the
// regression-test network: its edge cases as one table (each row injecting
// its fault or script in one place), the lines a person sees with the
// program's stand-ins, the 33 providers, and the one shutdown.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/models/db_provider.h"
#include "app/models/db_service.h"
#include "app/services/app_lock_service.h"
#include "app/services/app_node_config_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/device_wallet_secrets.h"
#include "app/services/identity_account.h"
#include "app/services/network_folders.h"
#include "app/services/network_sync_sources.h"
#include "app/services/network_sync_status_provider.h"
#include "app/services/pending_restore.h"
#include "app/services/phrase_saved_store.h"
#include "app/services/restore_report.h"
#include "app/services/startup/header_history_policy.h"
#include "app/services/startup/startup_test_support.h"
#include "app/services/keychain_storage_impl.h"
#include "app/services/wallet_balance_provider.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_row_test_support.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/worker_library.h"
#include "app/wallet_worker/worker_library_test_support.h"
#include "platform/crypto/bytes.h"
#include "testing/fake_arc_server.h"
#include "testing/fake_block_explorer.h"
#include "testing/fake_header_service.h"
#include "testing/fake_merkle_proof_service.h"
#include "testing/regtest_chain.h"
#include "testing/reserved_port.h"
#include "testing/test_network_headers.h"
#include "wallet/chain/teranode_merkle_proof_source.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/chain/whats_on_chain_data_source.h"

namespace qm::app {
namespace {

using testing::StartupRig;

// Compares whole lines, so it suits lines with fixed text. Where a line ends in an error's own
// words, the tests search for its beginning with rfind(text, 0) instead.
bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The controller's own lines (the database service's are its own business).
std::vector<std::string> startupLines(const std::vector<std::string>& lines) {
  // Keeps the order and the repeats of the lines, so a comparison with the result also catches a
  // line printed twice or in the wrong place.
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    static const char* const kMarks[] = {"[Startup]", "✅", "⚠️", "📱", "💰", "🔑", "🔗", "💸", "Shutdown:"};
    for (const char* mark : kMarks) {
      // With 0 as its second argument rfind can match at position 0 only, which makes this a
      // "starts with" test: a mark further along a line does not count. The break then keeps a
      // line from being added once for each mark it might match.
      if (line.rfind(mark, 0) == 0) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

// Used for the messages of failed checks, so that a mismatch shows everything the console held and
// not just the lines compared.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The public key of the identity of `phrase`, and when its phrase was marked
// written down in the rig's preferences.
std::string identityKeyOf(StartupRig& rig, const char* phrase) {
  // The key is worked out from the phrase alone, so it can be asked for before the controller
  // exists. The row whose mark cannot be stored needs that, because it must name the preference to
  // refuse before the start.
  return rig.run(IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(phrase)))).publicKey();
}
std::optional<DateTime> writtenDownAt(StartupRig& rig, const char* phrase) {
  // Goes through a store of its own over the rig's preferences, so it sees what was really written
  // and not what the controller remembers. No value means the phrase carries no mark.
  return PhraseSavedStore(rig.preferences).writtenDownAt(identityKeyOf(rig, phrase));
}

// The wallets of a device whose keychain lost what it held (its collection
// deleted): rows of the regression-test wallet database for each id, and in
// the keychain the phrases of `kept` only.
void storeWalletsLosingKeys(StartupRig& rig, const std::vector<std::string>& walletIds,
                            const std::vector<std::string>& kept = {}) {
  // The settings and the wallet rows go in before the controller is made, so the start meets them
  // as the leavings of an earlier run. With ids w-gone-1, w-gone-2 and w-kept, and w-kept as the
  // one in `kept`, there are three rows and one phrase, which leaves two wallets without keys.
  rig.storeNodeConfig();
  std::shared_ptr<db::Database> wallets = rig.run(rig.databases->openWalletDB("regtest"));
  for (const std::string& walletId : walletIds) {
    testing::putWalletRow(*wallets, walletId, "hd", "regtest", DateTime::utc(2026, 3, 1, 12, 1));
  }
  for (const std::string& walletId : kept) {
    // The entry's name comes from DeviceWalletSecrets, the app's own naming, and is not spelled
    // out here. Each kept wallet gets the same phrase, which is enough where the tests look only
    // at how many wallets have a key.
    rig.run(rig.keychain->setString(DeviceWalletSecrets::entryFor("mnemonic", walletId),
                                    crypto::SecretBytes(crypto::textBytes(testing::kOtherStartupPhrase))));
  }
}

// A keychain that cannot list its names (it answers every other call).
class UnlistingKeychain final : public host::InMemorySecureStorage {
 public:
  // Only the listing of everything, asked with an empty prefix, fails; a listing such as
  // "identity_" still works, so the rest of the start can go on. The error arrives in the returned
  // future and is not thrown at the caller, so it reaches code that awaits the answer.
  Future<std::vector<std::string>> listKeys(std::string prefix) override {
    if (!prefix.empty()) return InMemorySecureStorage::listKeys(std::move(prefix));
    return makeFailedFuture<std::vector<std::string>>(
        std::make_exception_ptr(host::SecureStorageUnreadable::of("Failed to list the keys")));
  }
};

// Runs a start with a stored identity and nothing injected, and pins three results as a whole: the
// console lines, the steps and the provider table. A change to any of their order shows up here
// first.
TEST(StartupController, ASecondStartWithTheProgramsStandInsPrintsItsLinesAndHandsOut33Providers) {
  StartupRig rig;
  rig.storeNodeConfig();
  // The identity's key is kept because one expected line prints its first eight characters.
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
  // There is no "restoringBackup" step because no backup is staged; the row that restores one
  // expects it between "openingVault" and "openingInbox".
  EXPECT_EQ(rig.statuses, (std::vector<std::string>{"openingVault", "openingInbox", "startingWallet", "connecting",
                                                    "settingUpPayments", "settingUpEncryption"}));
  // A stored identity means the first-run question is never put.
  EXPECT_EQ(rig.questions, 0);

  struct Expected {
    const char* type;
    ProviderKind kind;
  };
  using K = ProviderKind;
  // Rows are matched to the providers by index, so a provider added in the middle moves every row
  // after it, and with them the fixed indexes 10, 27 and 28 used below.
  const Expected table[] = {
      {"IdentityAccountManager", K::value},       {"IdentityAuthService", K::value},
      {"DeepLinkService", K::value},              {"DatabaseService", K::value},
      {"DbProvider", K::listenable},              {"TollamereP2PCoordinator", K::listenable},
      {"ContactService", K::value},               {"PresenceService", K::listenable},
      {"DirectoryService", K::listenable},        {"IdentitySwitchService", K::value},
      {"BitcoinWalletService", K::value},         {"WalletBalanceProvider", K::created},
      {"IncomingPaymentTracker", K::created},     {"HeaderHistoryPolicy", K::listenable},
      {"NetworkSyncStatusProvider", K::listenable}, {"PaymentService", K::value},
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
  // Must be an ASSERT: the loop indexes the table with the providers' count and would read past
  // its end if there were more providers than rows.
  ASSERT_EQ(providers.size(), std::size(table));
  for (std::size_t i = 0; i < providers.size(); ++i) {
    EXPECT_EQ(providers[i].typeName, table[i].type) << i;
    EXPECT_EQ(providers[i].kind, table[i].kind) << table[i].type;
    // A "created" provider carries a function that makes its object later, while the other two
    // kinds carry an object that exists already. The check therefore looks at a different field
    // for each.
    if (table[i].kind == K::created) {
      EXPECT_TRUE(providers[i].create != nullptr) << table[i].type;
    } else {
      EXPECT_TRUE(providers[i].object != nullptr) << table[i].type;
    }
  }
  // Rows 27 and 28 are one object handed out under two types, so a block made through either is
  // seen through the other. Two separate objects would pass the checks of name and kind above.
  EXPECT_EQ(providers[28].object, providers[27].object) << "the block list seen as Blocks";
  // Beyond the printed name, the type that identifies the provider has to be BitcoinWalletService
  // itself.
  EXPECT_EQ(providers[10].type, std::type_index(typeid(BitcoinWalletService)));
  EXPECT_TRUE(rig.controller->providers().has_value());
  // The header history policy let the wallet fetch old headers.
  EXPECT_TRUE(rig.controller->walletService()->headerBackfillAllowed());
  // Looks for the words anywhere in a line, not just at its start. The console and the log are
  // gathered apart, so each is searched in its own loop.
  for (const std::string& line : rig.console.lines()) {
    EXPECT_EQ(line.find("legal winner"), std::string::npos) << line;
  }
  for (const std::string& line : rig.logs.lines()) {
    EXPECT_EQ(line.find("legal winner"), std::string::npos) << line;
  }
}

// Each row gets a rig of its own. `arrange` runs before the controller is made, so it can replace
// the keychain, the networks or the factories in `later`; then the start runs to its end, and
// `check` looks at what it left. A start that is meant to fail belongs in the failure test below,
// because here initialize() has to succeed.
TEST(StartupController, EdgeCases) {
  struct Case {
    std::string name;
    // Whatever `arrange` leaves behind in callbacks runs after it has returned, so those lambdas
    // copy its locals, such as the shared `calls` list or a backup's path, and take only the rig
    // by reference.
    std::function<void(StartupRig&)> arrange;
    std::function<void(StartupRig&, const std::string&)> check;
  };
  const Case cases[] = {
      {"no identity: the question, a new identity from a generated phrase, no summary",
       [](StartupRig& rig) {
         rig.storeNodeConfig();
         // The answer is called with the controller while the first-run question is open, so a row
         // can also use it to read what the question would show.
         rig.answer = [](StartupController& c) { c.chooseFirstRun(FirstRunChoice::newIdentity()); };
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_EQ(rig.questions, 1) << name;
         EXPECT_TRUE(hasLine(rig.console.lines(), "[Startup] New identity created.")) << name;
         // An ASSERT, because the next line dereferences the choice.
         ASSERT_TRUE(rig.controller->firstRunChoice().has_value()) << name;
         EXPECT_FALSE(rig.controller->firstRunChoice()->phrase.has_value()) << name;
         EXPECT_FALSE(rig.controller->lastRestoreReport().has_value()) << name;
         EXPECT_FALSE(rig.controller->awaitingFirstRun()) << name;
         std::vector<std::string> keys = rig.run(rig.keychain->listKeys("identity_"));
         // One entry shows that the generated identity was stored, and stored once.
         EXPECT_EQ(keys.size(), 1u) << name;
         // Nobody has seen the new phrase yet.
         for (const std::string& key : rig.preferences->keys()) {
           // No preference key may begin with the prefix of the "written down" marks. A generated
           // phrase that got one would count as saved by a person who has never been shown it.
           EXPECT_NE(key.rfind(PhraseSavedStore::kKeyPrefix, 0), 0u) << name << ": " << key;
         }
       }},
      {"a reinstall: the count and the leftover identity; starting fresh empties the keychain",
       [](StartupRig& rig) {
         rig.fakeWorker = true;
         // An identity in the keychain with no node settings stored beside it is what makes this a
         // reinstall. The rows that also call storeNodeConfig() are ordinary second starts, where
         // no question is put.
         rig.storeIdentity(testing::kOtherStartupPhrase);
         rig.answer = [&rig](StartupController& c) {
           EXPECT_EQ(c.leftoverCount(), 1);
           ASSERT_TRUE(c.leftoverIdentity() != nullptr);
           // The note in `calls` lets the check below prove that the question was reached with the
           // leftover identity in place.
           rig.calls->push_back("leftover " + c.leftoverIdentity()->publicKey());
           Future<void> fresh = c.startFresh();
           // The new identity is chosen only once the deletion has completed. Chosen earlier, it
           // could be stored while the keychain was still being emptied, and be deleted along with
           // the old one.
           fresh.onComplete([&c](const Future<void>&) { c.chooseFirstRun(FirstRunChoice::newIdentity()); });
         };
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_TRUE(hasLine(rig.console.lines(), "[Startup] Reinstalled: the keychain kept 1 identities.")) << name;
         EXPECT_TRUE(hasLine(rig.console.lines(), "[Startup] Deleted the keychain items kept from before the reinstall."))
             << name;
         // Both answers about the leftover must be gone after the deletion, or the question would
         // go on offering an identity that no longer exists.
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
           // The second answer differs from the first by carrying a phrase, so the check can tell
           // which one was taken: had the second won, the choice would hold a phrase and the line
           // of a new identity would not be printed.
           FirstRunChoice second;
           second.phrase = crypto::SecretBytes(crypto::textBytes(testing::kStartupPhrase));
           c.chooseFirstRun(second);
         };
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_TRUE(hasLine(rig.console.lines(), "[Startup] New identity created.")) << name;
         EXPECT_FALSE(rig.controller->firstRunChoice()->phrase.has_value()) << name;
       }},
      {"wallets stored whose keys the keychain lost: the question says how many, counting none that has a key",
       [](StartupRig& rig) {
         rig.fakeWorker = true;
         // Three rows and one stored phrase: the count has to come out as 2, with w-kept left out.
         storeWalletsLosingKeys(rig, {"w-gone-1", "w-gone-2", "w-kept"}, {"w-kept"});
         rig.answer = [&rig](StartupController& c) {
           rig.calls->push_back("without keys " + std::to_string(c.walletsWithoutKeys()));
           c.chooseFirstRun(FirstRunChoice::newIdentity());
         };
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_EQ(*rig.calls, std::vector<std::string>{"without keys 2"}) << name;
         EXPECT_TRUE(hasLine(rig.console.lines(), "[Startup] 2 wallets are stored here without their keys in the "
                                                  "keychain: the welcome leads to a restore."))
             << joinedLines(rig.console.lines());
       }},
      {"a keychain that cannot list its names: not known is not gone, the question says nothing of the wallets",
       [](StartupRig& rig) {
         rig.fakeWorker = true;
         // The keychain is replaced first, before anything is stored in it and before the
         // controller is made, so that the whole row uses one and the same object.
         rig.keychain = std::make_shared<UnlistingKeychain>();
         storeWalletsLosingKeys(rig, {"w-gone-1"});
         rig.answer = [&rig](StartupController& c) {
           rig.calls->push_back("without keys " + std::to_string(c.walletsWithoutKeys()));
           c.chooseFirstRun(FirstRunChoice::newIdentity());
         };
       },
       [](StartupRig& rig, const std::string& name) {
         // One wallet really has no key here, so a known answer would be 1. The 0 shows that a
         // listing that failed is not taken for keys that are lost.
         EXPECT_EQ(*rig.calls, std::vector<std::string>{"without keys 0"}) << name;
         bool said = false;
         for (const std::string& line : rig.console.lines()) {
           // Only the beginning is compared, since the line ends with the error's own text.
           said = said || line.rfind("[Startup] ⚠️ Could not tell whether wallets are stored here without their keys: ",
                                     0) == 0;
         }
         EXPECT_TRUE(said) << joinedLines(rig.console.lines());
       }},
      {"a first run on a device with no database opens none for the question",
       [](StartupRig& rig) {
         rig.fakeWorker = true;
         rig.answer = [&rig](StartupController& c) {
           rig.calls->push_back("without keys " + std::to_string(c.walletsWithoutKeys()));
           // Looked at while the question is open, because the start makes its databases once it
           // has been answered. A database opened merely to count the wallets would already have
           // left a file in the folder.
           rig.calls->push_back(std::filesystem::is_empty(rig.documents) ? "nothing in the documents" : "a file made");
           c.chooseFirstRun(FirstRunChoice::newIdentity());
         };
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_EQ(*rig.calls, (std::vector<std::string>{"without keys 0", "nothing in the documents"})) << name;
       }},
      {"a network the build does not offer opens the main wallet database",
       [](StartupRig& rig) {
         rig.fakeWorker = true;
         // The stored settings say "regtest" while this build offers only "main", so the start has
         // to fall back and not open a database for a network it does not offer.
         rig.networks = NetworkPolicy({"main"});
         rig.storeNodeConfig("regtest");
         rig.storeIdentity();
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_TRUE(hasLine(rig.console.lines(), "✅ Wallet database opened for network: main")) << name;
         // The name of the open database is checked as well as the printed line, so the line
         // cannot say "main" over another network's wallets.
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
         // The failure is placed after the coordinator has started, so the "ready" line comes
         // first and the offline lines follow it.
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
         // The order matters: the coordinator is initialized and started before it is given the
         // wallet, and the peer sessions are set up last.
         EXPECT_EQ(*rig.calls, (std::vector<std::string>{"coordinator initialize", "coordinator start",
                                                         "coordinator wallet", "peer sessions"}))
             << name;
       }},
      {"a phrase with a backup: staged before the databases open, restored, the report for the summary",
       [](StartupRig& rig) {
         rig.storeNodeConfig();
         // The argument is the number of contacts in the backup; the report below has to give the
         // same number.
         const std::filesystem::path backup = rig.makeBackup(2);
         auto calls = rig.calls;
         // Notifications are recorded into `calls`, so the empty list in the check proves that
         // none was shown.
         rig.later.notifications = [calls](auto) { return std::make_shared<testing::RecordingNotifications>(calls); };
         rig.answer = [backup](StartupController& c) {
           FirstRunChoice choice;
           choice.phrase = crypto::SecretBytes(crypto::textBytes(testing::kStartupPhrase));
           // Says that a person entered the phrase, which is what earns it the "written down"
           // mark. The next row gives a phrase without setting this and must get no mark.
           choice.phraseTyped = true;
           choice.backupPath = backup.string();
           c.chooseFirstRun(choice);
         };
       },
       [](StartupRig& rig, const std::string& name) {
         // The restore stands between the vault and the inbox: the identity has to be known first,
         // and the databases must not be open yet while their content is being put back.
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
         EXPECT_TRUE(writtenDownAt(rig, testing::kStartupPhrase).has_value()) << name << ": the phrase was typed";
       }},
      {"the kept identity's phrase after a reinstall, typed by nobody: not marked written down",
       [](StartupRig& rig) {
         rig.fakeWorker = true;
         rig.storeIdentity(testing::kOtherStartupPhrase);
         rig.answer = [](StartupController& c) {
           FirstRunChoice choice;
           // The phrase comes from the keychain and not from a person, and phraseTyped is left
           // alone. The identity is restored just as in the row above, but nothing shows that
           // anybody has the words on paper.
           choice.phrase = c.leftoverIdentity()->seedWords();
           c.chooseFirstRun(choice);
         };
       },
       [](StartupRig& rig, const std::string& name) {
         EXPECT_TRUE(hasLine(rig.console.lines(), "[Startup] Identity restored from its phrase.")) << name;
         EXPECT_EQ(writtenDownAt(rig, testing::kOtherStartupPhrase), std::nullopt) << name;
       }},
      {"a typed phrase whose mark cannot be stored: said, and the start goes on",
       [](StartupRig& rig) {
         rig.fakeWorker = true;
         // Refuses this one preference only: the prefix followed by the identity's public key.
         // Other preferences can still be written, so the mark is the one thing that fails.
         rig.preferences->failWritesOf(std::string(PhraseSavedStore::kKeyPrefix) +
                                           identityKeyOf(rig, testing::kStartupPhrase),
                                       "disk full");
         rig.answer = [](StartupController& c) {
           FirstRunChoice choice;
           choice.phrase = crypto::SecretBytes(crypto::textBytes(testing::kStartupPhrase));
           choice.phraseTyped = true;
           c.chooseFirstRun(choice);
         };
       },
       [](StartupRig& rig, const std::string& name) {
         const std::vector<std::string> lines = rig.console.lines();
         const auto marked = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
           return line.rfind("[PhraseSavedStore] The entered identity phrase was not marked written down: ", 0) == 0;
         });
         // An ASSERT, because the next line reads through the iterator.
         ASSERT_NE(marked, lines.end()) << name << "\n" << joinedLines(lines);
         // The injected text has to appear in this same line, which shows that the line reports
         // the real cause.
         EXPECT_NE(marked->find("disk full"), std::string::npos) << *marked;
         EXPECT_TRUE(hasLine(lines, "[Startup] Identity restored from its phrase.")) << name;
         EXPECT_TRUE(rig.controller->providers().has_value()) << name;
         EXPECT_EQ(writtenDownAt(rig, testing::kStartupPhrase), std::nullopt) << name;
       }},
      {"a restore staged in an earlier run: the restored notification",
       [](StartupRig& rig) {
         rig.storeNodeConfig();
         const std::string key = rig.storeIdentity();
         const std::filesystem::path backup = rig.makeBackup(2);
         rig.make();
         // This first controller serves only to stage the backup. It is then dropped, and the
         // table's own make() builds the one that starts, which must find the staged restore by
         // what was stored and not by anything held in memory.
         rig.run(rig.controller->pendingRestore().stage(backup, key));
         auto calls = rig.calls;
         rig.controller.reset();
         rig.later.notifications = [calls](auto) { return std::make_shared<testing::RecordingNotifications>(calls); };
       },
       [](StartupRig& rig, const std::string& name) {
         // Nobody was asked anything in this run, so there is no summary to show the result, and a
         // notification brings it instead. The same two contacts restored through the first-run
         // question give no notification.
         EXPECT_EQ(*rig.calls, std::vector<std::string>{"notification Backup restored | Back: 2 contacts."}) << name;
       }},
      {"a restore staged in an earlier run that fails: the partly-restored notification",
       [](StartupRig& rig) {
         rig.storeNodeConfig();
         const std::string key = rig.storeIdentity();
         const std::filesystem::path junk = rig.root.path() + "/junk.olvanebackup";
         // The stream is a temporary, destroyed at the end of this statement, so the file is
         // written and closed before it is staged below.
         std::ofstream(junk) << "not a backup";
         rig.make();
         // Staging takes the file without objecting; that it is no backup comes out only when the
         // next start tries to restore it.
         rig.run(rig.controller->pendingRestore().stage(junk, key));
         auto calls = rig.calls;
         rig.controller.reset();
         rig.later.notifications = [calls](auto) { return std::make_shared<testing::RecordingNotifications>(calls); };
       },
       [](StartupRig& rig, const std::string& name) {
         // Index 1 is the step right after "openingVault", so the restore was really attempted.
         EXPECT_EQ(rig.statuses.at(1), "restoringBackup") << name;
         ASSERT_EQ(rig.calls->size(), 1u) << name;
         EXPECT_EQ(rig.calls->at(0).rfind("notification Backup partly restored | ", 0), 0u) << rig.calls->at(0);
         EXPECT_NE(rig.calls->at(0).find("The restore failed: "), std::string::npos) << rig.calls->at(0);
         ASSERT_TRUE(rig.controller->lastRestoreReport().has_value()) << name;
         // The failed restore is no longer staged, so later starts do not try the same file again.
         EXPECT_FALSE(rig.controller->pendingRestore().isStaged()) << name;
       }},
  };
  int ran = 0;
  // SCOPED_TRACE puts the row's name on the failures inside it. An ASSERT in a row's `check`
  // leaves only that lambda, so the loop goes on to the next row, and the count at the end
  // confirms that each row was run.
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
  int ran = 0;
  // The cases come from the shared test support; each brings its own injection and the text
  // expected of it.
  const std::vector<testing::StartupFailure> failures = testing::startupFailures();
  for (const testing::StartupFailure& c : failures) {
    SCOPED_TRACE(c.name);
    StartupRig rig;
    c.inject(rig);
    rig.make();
    const std::string failure = rig.failureOf(rig.controller->initialize());
    // An empty text marks a failure whose wording is not fixed. It is then enough that the start
    // failed at all, which failureOf() tells apart by returning "(no failure)" for a start that
    // went through.
    if (c.text.empty()) {
      EXPECT_NE(failure, "(no failure)");
    } else {
      EXPECT_EQ(failure, c.text);
    }
    // A start that failed must hand out no providers, not even those already made when it stopped.
    EXPECT_FALSE(rig.controller->providers().has_value());
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(failures.size()));
}

// An agent endpoint whose close fails (its settings' last write throwing,
// say).
class RefusingAgentAccess final : public AgentAccessService {
 public:
  // Throws straight from the call and returns no future, so the shutdown has to catch it on the
  // spot to reach the wallet, the peer-to-peer side and the databases. The StateError is printed
  // with "Bad state: " before its text.
  void dispose() override { throw StateError("endpoint close refused"); }
  // The other methods do nothing and succeed, so that the start goes through and the one fault
  // appears at the close.
  bool isRunning() const override { return false; }
  Future<void> load() override { return makeReadyFuture(); }
  Future<void> start() override { return makeReadyFuture(); }
};

// Each row is a full start followed by a shutdown, with a choice of which parts refuse to stop.
// Whatever fails, the order of the stops and the closing of the databases stay the same; only the
// printed lines differ.
TEST(StartupController, ShutdownRunsOnceAndStopsTheWalletThenThePeerSideThenTheDatabases) {
  struct Case {
    std::string name;
    bool walletFails;
    bool peerSideFails;
    std::vector<std::string> lines;
    // Has a default so that the rows with a willing agent endpoint can leave it out; it stands
    // last for that reason.
    bool agentFails = false;
  };
  const Case cases[] = {
      {"nothing fails", false, false, {}},
      {"the wallet's stop fails: the peer-to-peer side still stops, the databases still close", true, false,
       {"Shutdown: wallet: Bad state: wallet stop refused"}},
      {"the peer-to-peer stop fails: the databases still close", false, true,
       {"Shutdown: P2P: Bad state: stop refused"}},
      {"both fail", true, true,
       {"Shutdown: wallet: Bad state: wallet stop refused", "Shutdown: P2P: Bad state: stop refused"}},
      {"the agent endpoint's close fails: the wallet, the peer-to-peer side and the databases still stop", false,
       false, {"Shutdown: agent endpoint: Bad state: endpoint close refused"}, true},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier tests of this program leave their stand-ins in the slot.
    StartupController::agentAccess.clear();
    StartupRig rig;
    rig.fakeWorker = true;
    rig.storeNodeConfig();
    rig.storeIdentity();
    if (c.agentFails) rig.later.agentAccess = [](auto, auto, auto) { return std::make_shared<RefusingAgentAccess>(); };
    auto calls = rig.calls;
    // `fails` is copied out of the row into the lambda, which the rig keeps and calls later,
    // during the start.
    rig.later.coordinator = [calls, fails = c.peerSideFails](IdentityAccountManager&, auto) {
      auto coordinator = std::make_shared<testing::ScriptedCoordinator>(calls);
      coordinator->stopFails = fails;
      return coordinator;
    };
    // The wallet stops, then (in the failing rows) its stop reports a failure.
    rig.stopWallet = [calls, fails = c.walletFails](BitcoinWalletService& wallet) -> Future<void> {
      // This lambda is a coroutine, and its captures live in the lambda object, not in the
      // coroutine's frame. It reads `fails` after waiting, so the stored lambda has to live until
      // the stop has finished.
      calls->push_back("wallet stop");
      // The wallet is really stopped before the failure is thrown, so the checks that it is no
      // longer initialized hold in the failing rows too.
      Future<void> stopping = wallet.shutdown();
      co_await stopping;
      if (fails) throw StateError("wallet stop refused");
    };
    rig.make();
    rig.run(rig.controller->initialize());
    // Held here so that the wallet can still be looked at after the shutdown, whatever the
    // controller lets go of.
    std::shared_ptr<BitcoinWalletService> wallet = rig.controller->walletService();
    DbService* databases = rig.databases.get();
    // The start has already recorded the coordinator's initialize and start and printed its own
    // lines. Clearing both leaves only what the shutdown does.
    calls->clear();
    rig.console.clear();

    Future<void> first = rig.controller->shutdown();
    // Called before the loop has run, so the first shutdown is still under way. Only the second
    // future is waited for; that the first is complete as well shows that both belong to the same
    // operation.
    Future<void> second = rig.controller->shutdown();
    rig.run(second);
    EXPECT_TRUE(first.isCompleted()) << "one operation";
    EXPECT_FALSE(wallet->isInitialized()) << "the wallet stopped";
    // Two entries for two calls of shutdown(): a second pass would have recorded each stop twice.
    EXPECT_EQ(*calls, (std::vector<std::string>{"wallet stop", "coordinator stop"})) << "once each, in order";
    EXPECT_EQ(startupLines(rig.console.lines()), c.lines);
    // A name is there only while its database is open, so no value means closed. This holds in the
    // rows where a stop before it failed, too.
    EXPECT_FALSE(databases->walletDbName().has_value()) << "the databases closed last";
    EXPECT_FALSE(databases->identityDbName().has_value());
    // A third call is the same finished operation.
    EXPECT_TRUE(rig.controller->shutdown().isCompleted());
    // Still two entries after the third call, so it started nothing again.
    EXPECT_EQ(calls->size(), 2u);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// One start serves the whole table. The rows then play what arrives from outside, worker messages
// through the coordinator and notices through the inbox, and read in `calls` what reached the
// payment service and what was acknowledged.
TEST(StartupController, PaymentEventsAndPaymentNoticesReachThePaymentService) {
  StartupRig rig;
  rig.fakeWorker = true;
  rig.storeNodeConfig();
  rig.storeIdentity();
  auto calls = rig.calls;
  std::shared_ptr<testing::ScriptedCoordinator> coordinator;
  std::shared_ptr<testing::ScriptedInbox> inbox;
  // The factories run during the start and put the objects they make into these locals, taken by
  // reference, so that the rows can send messages through the very objects the controller listens
  // to.
  rig.later.coordinator = [calls, &coordinator](IdentityAccountManager&, auto) {
    coordinator = std::make_shared<testing::ScriptedCoordinator>(calls);
    return coordinator;
  };
  rig.later.inbox = [calls, &inbox](auto, auto) {
    inbox = std::make_shared<testing::ScriptedInbox>(calls);
    return inbox;
  };
  rig.later.payments = [calls](auto, auto, auto, auto, auto) { return std::make_shared<testing::RecordingPayments>(calls); };
  rig.make();
  rig.run(rig.controller->initialize());
  // Both factories must have been called, because the rows use these pointers without checking
  // them.
  ASSERT_TRUE(coordinator && inbox);

  // Builds the shape of a worker's message: a map with a type and a payment id. The row that sends
  // a bare text has the right word but no "type" field, and must be ignored.
  auto event = [](const char* type) { return Value::map({{"type", Value(type)}, {"paymentId", Value("p1")}}); };
  auto notice = [](std::string folder, std::string payload, std::string id) {
    InboxMessage message;
    message.folderPath = std::move(folder);
    // The payload is the text's raw bytes. The controller has to decode it itself, which is how
    // the rows can give it a list, another kind of object or broken JSON.
    message.payload = Bytes(payload.begin(), payload.end());
    message.senderPeerId = "12D3KooWSender";
    message.bellwakeMessageId = std::move(id);
    return message;
  };
  // Taken from the app's folders for the current network, so the rows follow that name. The row of
  // another folder adds "-other" to it, which also shows that a folder merely beginning with the
  // same name does not match.
  const std::string results = NetworkFolders::current().paymentResults();
  const std::string networkNotice = R"({"type":"payment_network","paymentId":"p2"})";
  struct Case {
    std::string name;
    // What a row sets in motion. `calls` and `lines` are then the complete expectation, so an
    // empty list means that nothing at all may happen there.
    std::function<void()> arrive;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a completed payment", [&] { coordinator->message(event("PaymentCompletedEvent")); },
       {"completed p1"}, {"[Startup] 💰 Payment completed event received"}},
      {"a failed payment", [&] { coordinator->message(event("PaymentFailedEvent")); },
       {"failed p1"}, {"[Startup] ❌ Payment failed event received"}},
      {"a sent payment: handed on without a line", [&] { coordinator->message(event("PaymentSentEvent")); },
       {"sent p1"}, {}},
      {"another worker message is not a payment's", [&] { coordinator->message(event("PeerConnectedEvent")); }, {}, {}},
      {"a message without a type", [&] { coordinator->message(Value("PaymentCompletedEvent")); }, {}, {}},
      {"a payment notice: handed on with its sender, then acknowledged",
       [&] { inbox->store(notice(results, networkNotice, "m1")); },
       {"notice p2 from 12D3KooWSender", "acknowledge m1"}, {}},
      {"another kind of object in the payment folder: only acknowledged",
       [&] { inbox->store(notice(results, R"({"type":"receipt"})", "m2")); }, {"acknowledge m2"}, {}},
      {"JSON that is not an object: only acknowledged",
       [&] { inbox->store(notice(results, R"(["payment_network"])", "m3")); }, {"acknowledge m3"}, {}},
      {"a notice without a relay message id: handed on, nothing to acknowledge",
       [&] { inbox->store(notice(results, networkNotice, "")); }, {"notice p2 from 12D3KooWSender"}, {}},
      {"a message of another folder is left alone",
       [&] { inbox->store(notice(results + "-other", networkNotice, "m4")); }, {}, {}},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one rig, so what the row before left must be cleared first.
    calls->clear();
    rig.console.clear();
    c.arrive();
    // The handling goes on in the loop after the message has been delivered, and the
    // acknowledgement comes after the handing on, so the loop must settle before anything is
    // compared.
    rig.loop->runUntilIdle();
    EXPECT_EQ(*calls, c.calls);
    // Compares the whole console without filtering by marks, so an unexpected line of any kind
    // fails the row.
    EXPECT_EQ(rig.console.lines(), c.lines);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));

  // An unreadable notice prints its sender and the decoder's error, and is
  // still acknowledged.
  calls->clear();
  rig.console.clear();
  // Kept out of the table because the line ends in the decoder's own words, and the table compares
  // full lines. The single entry in `calls` also shows that nothing was handed to the payment
  // service.
  inbox->store(notice(results, "{not json", "m5"));
  rig.loop->runUntilIdle();
  EXPECT_EQ(*calls, std::vector<std::string>{"acknowledge m5"});
  ASSERT_EQ(rig.console.lines().size(), 1u);
  EXPECT_EQ(rig.console.lines()[0].rfind("[Startup] Unreadable payment notice from 12D3KooWSender: ", 0), 0u)
      << rig.console.lines()[0];
}

// The wallet worker's real library with its header download's HTTP clients
// made by the test (the loopback header service's, which trusts the test
// certificate authority) and its node peers at a loopback port this test
// program holds closed.
class LoopbackWorkerLibrary final : public worker::testing::ForwardingWorkerLibrary {
 public:
  explicit LoopbackWorkerLibrary(std::function<std::shared_ptr<net::HttpClient>()> makeHttpClient)
      : ForwardingWorkerLibrary(worker::makeWorkerLibrary()), makeHttpClient_(std::move(makeHttpClient)) {}
  // Takes the options by value, changes two of them and passes the rest on as they came. Both must
  // be set before the call is forwarded, as the real library is given them there.
  Future<void> initialize(wallet::VadUzoredOptions options) override {
    options.makeHttpClient = makeHttpClient_;
    // A refused connection fails at once, so nothing waits for a node and no real peer is dialled.
    options.nodeAddresses =
        std::vector<std::string>{"127.0.0.1:" + std::to_string(qm::testing::programRefusedPort())};
    return ForwardingWorkerLibrary::initialize(std::move(options));
  }

 private:
  std::function<std::shared_ptr<net::HttpClient>()> makeHttpClient_;
};

// The worker over the loopback services: the real library with its header
// download's clients those of `headerService` (which trust the test
// certificate authority), its explorer and its proof service at the fakes'
// addresses.
void useLoopbackServices(StartupRig& rig, qm::testing::FakeHeaderService& headerService, std::string explorerUrl,
                         std::string proofsUrl) {
  // The factories are nested, as each is called by the layer above it: the worker makes its
  // coordinator, which makes the library, the explorer and the proof source. The addresses are
  // copied into them, but the header service is held by reference and has to be alive whenever a
  // client is made.
  rig.adjustWorker = [&headerService, explorerUrl, proofsUrl](worker::WalletIsolateOptions& isolate) {
    isolate.makeCoordinator = [&headerService, explorerUrl, proofsUrl](worker::SendToMain send) {
      worker::WalletCoordinatorOptions coordinator;
      // The function that sends to the main side arrives only when the worker starts, which is why
      // the options are filled in inside this factory and not beforehand.
      coordinator.sendToMain = std::move(send);
      coordinator.attachConsoleLog = false;
      coordinator.makeLibrary = [&headerService]() -> std::shared_ptr<worker::WorkerLibrary> {
        return std::make_shared<LoopbackWorkerLibrary>([&headerService] { return headerService.client(); });
      };
      coordinator.makeBlockExplorer = [explorerUrl](std::string network) -> std::shared_ptr<wallet::BlockchainDataSource> {
        // Both of the explorer's base addresses point at the one fake, so neither kind of request
        // can leave the machine.
        return std::make_shared<wallet::WhatsOnChainDataSource>(network, nullptr,
                                                                 wallet::WhatsOnChainBaseUrls{explorerUrl, explorerUrl});
      };
      coordinator.makeMerkleProofSource = [proofsUrl] {
        return std::make_shared<wallet::TeranodeMerkleProofSource>(proofsUrl);
      };
      return std::make_shared<worker::WalletCoordinatorActor>(std::move(coordinator));
    };
  };
}

// The test network's settings: the transaction processor and the header
// service at these addresses, no Bitcoin peer but one at a closed port.
void storeTestNetwork(StartupRig& rig, const std::string& arcUrl, const std::string& headerServiceUrl) {
  // Written through the rig's own database service before the start, which reads its network and
  // its addresses from this record.
  std::shared_ptr<db::Database> config = rig.run(rig.databases->openConfigDB());
  NodeConfig record;
  record.networkType = "test";
  record.enableP2P = false;
  // The port is one this program keeps closed, the same as for the worker's own nodes, so neither
  // path reaches a real peer.
  record.testnetNodes = {"127.0.0.1:" + std::to_string(qm::testing::programRefusedPort())};
  // The entry's network has to be the same "test" as networkType above, since the settings are
  // kept per network.
  record.networkSettings = {NetworkSettings{.network = "test", .arcBaseUrl = arcUrl, .cdnBaseUrl = headerServiceUrl}};
  nodeConfigs(*config).put(record);
}

// The sync status over the facade, as the program has it.
void useSyncStatusOverTheFacade(StartupRig& rig) {
  // The status is built from the wallet alone; the coordinator it is handed is not used.
  rig.later.syncStatus = [](std::shared_ptr<TollamereP2PCoordinator>, std::shared_ptr<BitcoinWalletService> wallet) {
    return NetworkSyncStatusProvider::create(syncWalletSourceOf(std::move(wallet)), nullptr);
  };
}

// The worker's line of its resume of the import left pending.
constexpr const char* kResumedImport = "Import wallet \"Savings\" (resume, network=test, gap=20) → w-pending";

// Whether a line the worker wrote holds `part`.
bool workerLogHas(StartupRig& rig, const std::string& part) {
  // The worker writes to this list while the test reads it, so the mutex is held for the whole
  // search and not just to fetch the list.
  std::lock_guard lock(rig.workerLog->mutex);
  return std::any_of(rig.workerLog->lines.begin(), rig.workerLog->lines.end(),
                     [&part](const std::string& line) { return line.find(part) != std::string::npos; });
}

TEST(StartupController, ATestNetworkRestoreIsAppliedThenTheWalletDownloadsItsHeadersAndResumesAnImport) {
  StartupRig rig;
  // Every outside service of the test network at its loopback fake.
  const std::vector<bsv::BlockHeader> headers = qm::testing::testNetworkHeaders();
  // Checks the fixture before anything is built on it: if these two headers were not the expected
  // ones, a failing download further down would be hard to explain.
  ASSERT_EQ(headers[1].hash().toString(), "00000000b873e79784647a6c82962c70d228557d24a747ea4d1b8bbe878e1206");
  ASSERT_EQ(headers[2].hash().toString(), "000000006c02c8ea6e4ff69651f7fcde348fb9d557a06e6957b65552002a7820");
  qm::testing::FakeHeaderService headerService;
  // Serves heights 0 to 2. The download below ends at height 2 and reports 2 imported headers, so
  // the one at height 0 is not counted among them.
  headerService.publish("testnet", headers, 0, 2);
  qm::testing::FakeArcServer arc;
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer(chain);
  qm::testing::FakeMerkleProofService proofs(chain);
  // The fakes are already made at this point, because their addresses go into the worker's options
  // and into the stored settings, and both have to be in place before the controller is made.
  useLoopbackServices(rig, headerService, explorer.baseUrl(), proofs.baseUrl());
  storeTestNetwork(rig, arc.baseUrl(), headerService.baseUrl());
  // The identity, a backup of the test network staged for it, and a wallet
  // import left pending by an earlier run.
  const std::string key = rig.storeIdentity();
  // The backup is made for the same phrase as the stored identity and for the network in the
  // settings; its three contacts are looked for in the report.
  const std::filesystem::path backup = rig.makeBackup(3, testing::kStartupPhrase, "test");
  // The id and the name here come back in kResumedImport, the worker's line the test waits for, so
  // they have to be changed together.
  rig.run(rig.keychain->setString("pending_wallet_imports",
                                  host::secretText(R"([{"walletId":"w-pending","walletName":"Savings"}])")));
  // The sync status over the facade, as the program has it: the block
  // explorer's answer to the worker's check of it is what lets the pending
  // import resume.
  useSyncStatusOverTheFacade(rig);
  rig.make();
  // Staged before initialize(), because the restore is applied early in the start, ahead of the
  // databases being opened.
  rig.run(rig.controller->pendingRestore().stage(backup, key));
  rig.run(rig.controller->initialize());

  EXPECT_TRUE(hasLine(rig.console.lines(), "✅ Wallet database opened for network: test"))
      << joinedLines(rig.console.lines());
  ASSERT_TRUE(rig.controller->lastRestoreReport().has_value());
  EXPECT_FALSE(rig.controller->lastRestoreReport()->error.has_value());
  EXPECT_EQ(rig.controller->lastRestoreReport()->contacts, 3);
  EXPECT_EQ(rig.statuses.at(1), "restoringBackup");

  std::shared_ptr<BitcoinWalletService> wallet = rig.controller->walletService();
  // The facade's report of the header download: its outcome and the tip.
  auto downloaded = [&wallet]() -> std::shared_ptr<const worker::HeaderSyncResultEvent> {
    // Gives the first result among the facade's events, or null while there is none, so the same
    // lambda serves as the condition to wait for and as the way to fetch the event.
    for (const worker::WalletMessagePtr& message : wallet->syncStateEvents()) {
      if (auto result = std::dynamic_pointer_cast<const worker::HeaderSyncResultEvent>(message)) return result;
    }
    return nullptr;
  };
  // The wallet goes on starting in the background after initialize() has returned, so the result
  // is waited for and not expected at once.
  rig.wait([&] { return downloaded() != nullptr; });
  std::shared_ptr<const worker::HeaderSyncResultEvent> result = downloaded();
  EXPECT_TRUE(result->success) << result->error.value_or("");
  EXPECT_EQ(result->finalHeight, 2) << "the fake's tip";
  EXPECT_EQ(result->headersImported, 2);
  // At least once and not exactly once, as the number of requests for the manifest is not what is
  // tested.
  EXPECT_GE(headerService.count("testnet", "manifest.json"), 1u);
  EXPECT_EQ(wallet->network(), "test");

  // The facade resumed the import left pending once the network's state
  // answered: the worker was asked to go on with it.
  rig.wait([&] { return workerLogHas(rig, kResumedImport); });
  // The resume is seen from both sides: the worker's own log showed the request arriving, and the
  // facade's log has to show that it counted one import.
  const std::vector<std::string> messages = rig.logs.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Resumed 1 pending wallet import(s)"), messages.end());
}

// Where nothing answers but the block explorer (the header service and the
// transaction processor refuse their connections, no Bitcoin peer is
// dialled): the worker asks the explorer by itself at its start, and the
// import an earlier run left pending resumes once it answers; nothing else
// had to answer.
TEST(StartupController, WhereOnlyTheExplorerAnswersAPendingImportResumesOnItsAnswer) {
  StartupRig rig;
  // Needed although it must not be used: the worker's clients are made from it. The stored
  // settings name the refused address instead, so its request count has to stay at 0.
  qm::testing::FakeHeaderService headerService;
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer(chain);
  qm::testing::FakeMerkleProofService proofs(chain);
  useLoopbackServices(rig, headerService, explorer.baseUrl(), proofs.baseUrl());
  // One closed address stands in for both the transaction processor and the header service, so
  // their requests are refused and cannot be what lets the import resume.
  const std::string refused = qm::testing::programRefusedUrl("https");
  storeTestNetwork(rig, refused + "/v1", refused);
  rig.storeIdentity();
  rig.run(rig.keychain->setString("pending_wallet_imports",
                                  host::secretText(R"([{"walletId":"w-pending","walletName":"Savings"}])")));
  useSyncStatusOverTheFacade(rig);
  rig.make();
  rig.run(rig.controller->initialize());

  rig.wait([&] { return workerLogHas(rig, kResumedImport); });
  // The test itself never asks the explorer, so a request here comes from the worker's own check.
  EXPECT_GE(explorer.count(qm::testing::ExplorerRoute::chainInfo), 1u) << "asked by the worker's check";
  EXPECT_EQ(headerService.totalRequests(), 0u) << "no header service answered";
  const std::vector<std::string> messages = rig.logs.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Resumed 1 pending wallet import(s)"), messages.end());
}

// A deletion an earlier run left under way (stopped after its record was
// stored, before its keys went and the worker answered) is completed by the
// start before anything is listed: the wallet is in no list and is not the
// active one by the time the start ends, no name of it is in the keychain,
// and the worker is told at its "ready".
TEST(StartupController, AStartCompletesADeletionLeftUnderWayBeforeAnyListIsShown) {
  StartupRig rig;
  rig.fakeWorker = true;
  rig.storeNodeConfig();
  rig.storeIdentity();
  {
    // The block lets go of this handle on the wallet database before the controller opens the same
    // one.
    std::shared_ptr<db::Database> wallets = rig.run(rig.databases->openWalletDB("regtest"));
    testing::putWalletRow(*wallets, "w-keep", "hd", "regtest", DateTime::utc(2026, 3, 1, 12, 1));
    testing::putWalletRow(*wallets, "w-del", "hd", "regtest", DateTime::utc(2026, 3, 1, 12, 2));
  }
  // Takes the names from the app's own list of a wallet's keys, so the check at the end covers
  // every one that list contains.
  for (const std::string& name : KeychainStorageImpl::walletKeyNames("w-del")) {
    rig.run(rig.keychain->setString(name, host::secretText("secret")));
  }
  // The wallet that stays has its phrase, so it can take over as the active one.
  rig.run(rig.keychain->setString("wallet_mnemonic_w-keep", host::secretText("words of w-keep")));
  rig.run(rig.keychain->setString("pending_wallet_deletions", host::secretText(R"([{"walletId":"w-del"}])")));
  // The wallet being deleted is also recorded as the active one, so the start has to notice and
  // choose another; "w-keep" in the line below proves that it did.
  rig.run(rig.keychain->setString(BitcoinWalletService::activeWalletKeyFor("regtest"), host::secretText("w-del")));
  rig.make();
  rig.run(rig.controller->initialize());

  EXPECT_TRUE(hasLine(rig.console.lines(), "🔑 Active wallet: w-keep")) << joinedLines(rig.console.lines());
  std::vector<std::string> listed;
  // Asks the database through a new query service, so the answer is what is stored and not a list
  // the controller might hold.
  for (const WalletInfo& wallet : rig.run(WalletQueryService::open(*rig.databases).getAllWallets())) {
    listed.push_back(wallet.walletId);
  }
  EXPECT_EQ(listed, std::vector<std::string>{"w-keep"});
  // The empty prefix lists every name, and the id is looked for anywhere in each. Only names are
  // compared, not the values behind them.
  for (const std::string& name : rig.run(rig.keychain->listKeys(""))) {
    EXPECT_EQ(name.find("w-del"), std::string::npos) << name;
  }
  // Waited for, because the worker can be told only after it has reported itself ready, which may
  // come after the start has ended.
  rig.wait([&] {
    const std::vector<std::string> types = rig.fake->receivedTypes();
    return std::find(types.begin(), types.end(), "DeleteWallet") != types.end();
  });
}

// A keychain whose reads wait, as a locked keyring's do while the desktop's
// prompt to unlock it is open, until the test unlocks it.
class PromptingKeychain final : public host::InMemorySecureStorage {
 public:
  // Off at first, so that the identity can be stored as usual before the test turns the prompt on.
  bool prompting = false;
  // Counts only the reads that were held up; the test uses it to be sure that the vault really is
  // waiting.
  int asked = 0;
  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override {
    if (!prompting) return InMemorySecureStorage::getString(std::move(key));
    ++asked;
    return answerOnceUnlocked(std::move(key));
  }
  void unlock() {
    // The flag is cleared before the waiting reads are released, so a read made as a result of
    // that is answered directly and is not held again.
    prompting = false;
    unlocked_.complete();
  }

 private:
  // The key is taken by value, so that it lives in the coroutine's frame across the wait. After
  // the wait the base class is called by name; calling getString() plainly would go back through
  // the override.
  Future<std::optional<crypto::SecretBytes>> answerOnceUnlocked(std::string key) {
    Future<void> unlocking = unlocked_.future();
    co_await unlocking;
    Future<std::optional<crypto::SecretBytes>> reading = InMemorySecureStorage::getString(std::move(key));
    co_return co_await reading;
  }
  // One completer serves all the waiting reads, so a single unlock() releases them together. It
  // can be completed once, which makes the prompt a one-time affair for each keychain.
  Completer<void> unlocked_;
};

TEST(StartupController, AVaultWaitingOnTheKeychainSaysSoAfterAMomentUntilTheWaitEnds) {
  StartupRig rig;
  rig.fakeWorker = true;
  rig.storeNodeConfig();
  auto keychain = std::make_shared<PromptingKeychain>();
  rig.keychain = keychain;
  rig.storeIdentity();
  // Turned on after the identity is stored and before the start, so the first read to wait is the
  // start's own.
  keychain->prompting = true;
  rig.make();
  std::vector<bool> told;
  // Records the answer at each notice, whatever the notice was about, so `told` may hold several
  // false entries. For that reason the checks count the true ones and look at the last one.
  rig.controller->addStatusListener([&] { told.push_back(rig.controller->waitingForKeychain()); });
  Future<std::vector<StartupProvider>> starting = rig.controller->initialize();
  // Runs what can run without any time passing. The start itself cannot be run to its end here, as
  // it is waiting for the keychain.
  rig.loop->runUntilIdle();
  ASSERT_GT(keychain->asked, 0) << "the vault reads the keychain";
  ASSERT_EQ(rig.controller->status(), StartupStep::openingVault);
  // Stops one millisecond short of the limit, and the next step adds that millisecond: together
  // they pin the limit exactly, silent just before it and said once it is reached.
  rig.loop->advance(StartupController::kKeychainMoment - Duration::milliseconds(1));
  EXPECT_FALSE(rig.controller->waitingForKeychain()) << "a moment is not said";
  EXPECT_EQ(std::count(told.begin(), told.end(), true), 0);
  rig.loop->advance(Duration::milliseconds(1));
  EXPECT_TRUE(rig.controller->waitingForKeychain()) << "the wait is longer than a moment";
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(told.back()) << "the screen was told";
  // The desktop's prompt stays open as long as the person leaves it.
  rig.loop->advance(Duration::seconds(75));
  EXPECT_TRUE(rig.controller->waitingForKeychain());
  EXPECT_EQ(rig.controller->status(), StartupStep::openingVault);
  EXPECT_FALSE(starting.isCompleted());
  keychain->unlock();
  rig.run(starting);
  EXPECT_FALSE(rig.controller->waitingForKeychain()) << "the wait ended";
  // One true among all the notices: the long wait is not announced again while it lasts. The false
  // at the end is what lets the screen take the message away.
  EXPECT_EQ(std::count(told.begin(), told.end(), true), 1) << "said once";
  EXPECT_FALSE(told.back());
  EXPECT_TRUE(rig.controller->providers().has_value());
}

TEST(StartupController, AKeychainThatAnswersAtOnceIsNeverSaidToBeWaitedFor) {
  StartupRig rig;
  rig.fakeWorker = true;
  rig.storeNodeConfig();
  rig.storeIdentity();
  rig.make();
  bool said = false;
  // Attached before initialize(), so that no notice is missed. It catches a message that is shown
  // only briefly, which the check after the start alone would not see.
  rig.controller->addStatusListener([&] { said = said || rig.controller->waitingForKeychain(); });
  rig.run(rig.controller->initialize());
  EXPECT_FALSE(said);
  EXPECT_FALSE(rig.controller->waitingForKeychain());
}

TEST(HeaderHistoryPolicy, StartAllowsOldHeaders) {
  std::vector<bool> applied;
  // The policy reaches the wallet only through this function, so a list that records the calls is
  // enough to test it without a wallet.
  HeaderHistoryPolicy policy([&applied](bool allowed) { applied.push_back(allowed); });
  EXPECT_TRUE(applied.empty()) << "nothing before the start";
  policy.start();
  // Exactly one call, with true: start() allows the old headers, and making the policy did nothing
  // by itself.
  EXPECT_EQ(applied, std::vector<bool>{true});
}

}  // namespace
}  // namespace qm::app
