/*
 * Runs the create-wallet model against a scripted worker and checks what the user would see and
 * what was sent and stored. A WorkerMode picks the worker's answer, the CreateRig turns the
 * model's callbacks into recorded lists and flags, and the tests compare those after the coroutine
 * has finished. The large case table walks through the ways a creation can end. Smaller tests
 * cover language changes, log lines, retry, a screen closed early, the banner, the import sheet
 * and the reminder's reveal rule.
 */
#include "app/ui/wallet/model/wallet_create_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/models/db_service.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "platform/db/database.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

using app::testing::coinAnswer;
using app::testing::coinText;

// The sequence cases search the console for this phrase's first word, so a phrase that leaks into
// a log line fails them.
constexpr const char* kCreatePhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Answers "CreateWallet" as the mode says: "created", "refused" (an error
// for the new id, with a code), "otherRefused" (an error for another wallet,
// then the creation), "silent", and the creation's answer saying that it did
// not succeed: "notMade" (the keys not stored), "kept" (the wallet made all
// the same), "mayBeMade" (not known whether it was).
qm::testing::FakeWalletWorker::Script createWalletScript(std::shared_ptr<testing::WorkerMode> mode) {
  // The mode is read afresh for each command, so a test can change the answer between two presses.
  return [mode](const ValueMap& m) -> qm::testing::FakeWalletReply {
    // Other commands get an empty reply and are left to the rig.
    if (coinText(m, "type") != "CreateWallet") return {};
    const std::string id = coinText(m, "walletId");
    const std::string now = mode->get();
    // Built before the mode is looked at because two branches send it: the plain success and the
    // one that follows an error for another wallet.
    Value created = coinAnswer("WalletCreated", {{"walletId", Value(id)},
                                                 {"walletName", Value(coinText(m, "walletName"))},
                                                 {"rootAddress", Value("mrootaddress")},
                                                 {"success", Value(true)}});
    // No answer at all, which makes the model run out its wait.
    if (now == "silent") return {};
    if (now == "refused") {
      return {{coinAnswer("WalletError",
                          {{"error", Value("disk full")}, {"walletId", Value(id)}, {"errorCode", Value("walletNotReady")}})}};
    }
    // These three share success = false and the same error text; the two flags below tell them
    // apart. "notMade" has both false and is a failure, while "kept" and "mayBeMade" set one each
    // and lead to the reminder.
    if (now == "notMade" || now == "kept" || now == "mayBeMade") {
      return {{coinAnswer("WalletCreated",
                          {{"walletId", Value(id)},
                           {"walletName", Value(coinText(m, "walletName"))},
                           {"rootAddress", Value("")},
                           {"success", Value(false)},
                           {"error", Value("SecureStorageException: Could not store wallet_mnemonic_" + id +
                                           " (caused by: Object does not exist at path "
                                           "/org/freedesktop/secrets/collection/login)")},
                           {"walletKept", Value(now == "kept")},
                           {"walletUnknown", Value(now == "mayBeMade")}})}};
    }
    // The foreign error comes first on purpose: a model that took any error as its answer would
    // fail before it saw the creation.
    if (now == "otherRefused") {
      return {{coinAnswer("WalletError", {{"error", Value("not this one")}, {"walletId", Value("another-wallet")}}),
               created}};
    }
    return {{created}};
  };
}

// Holds everything a model under test talks to. Models made from one rig share its id counter,
// tour, life and recorders, so a test that needs separate results needs separate rigs.
struct CreateRig {
  explicit CreateRig(std::string network = "test")
      : mode(std::make_shared<testing::WorkerMode>()), services(createWalletScript(mode), std::move(network)) {
    configDb = db::Database::open({services.documents.path(), "config_test", app::DbService::configSchemas()});
    // Passing the first mark leaves the create button's mark as the next one, so a test can tell
    // whether a press moved the tour on.
    tour.start(TourStage::wallet, {TourMark::walletsCreate, TourMark::createWallet, TourMark::backupButton});
    tour.passed(TourMark::walletsCreate);
  }

  // No import sheet is set, so models made here do not offer the import.
  std::unique_ptr<WalletCreateModel> make(app::WalletKind kind) {
    WalletCreateModel::Deps d;
    auto facade = services.facade;
    // noFacade is read at the call, so it can be set before or after the model is made.
    d.wallet = [this, facade]() -> std::shared_ptr<app::BitcoinWalletService> { return noFacade ? nullptr : facade; };
    d.generateMnemonic = [] { return makeReadyFuture(host::secretText(kCreatePhrase)); };
    // The counter goes up when an id is asked for, so the first creation gets "wallet-1" and a
    // retry "wallet-2". A press refused for its name uses up no id.
    d.newWalletId = [this] { return "wallet-" + std::to_string(++ids); };
    d.saveKind = [this](std::string walletId, app::WalletKind k) -> Future<void> {
      // Fails through the future instead of throwing from the call, as a database error met during
      // the save would.
      if (policyFails) return makeFailedFuture<void>(std::make_exception_ptr(StateError("config database not open")));
      // The inner lambda is a coroutine without captures. Its arguments are kept in the
      // coroutine's frame, whereas captures would die with the temporary lambda while the save was
      // still running.
      return [](std::shared_ptr<db::Database> db, std::string id, app::WalletKind kind) -> Future<void> {
        co_await app::WalletPolicyService(db).setKind(id, kind);
      }(configDb, std::move(walletId), k);
    };
    d.showBackupReminder = [this](BackupReminderRequest request) {
      reminders.push_back(std::move(request));
      // The reminder counts as closed at once, so the sequence goes straight on to closing the
      // screen.
      return makeReadyFuture();
    };
    d.close = [this](bool answer) { closedWith = answer; };
    d.showError = [this](const std::exception_ptr& error, const std::string& lead) {
      // Turned into the English sentence a user would read, whatever `language` says, so the tests
      // compare texts and not exception types.
      errors.push_back(l10n::errorSentence(testing::formatsOf("en").words(), error, lead));
    };
    d.formats = [this] { return testing::formatsOf(language); };
    d.tour = &tour;
    return std::make_unique<WalletCreateModel>(kind, std::move(d), life.ref());
  }

  // Reads back through the policy service, so it shows what reached the database. None means that
  // no policy was written for the wallet.
  std::optional<std::string> storedKind(const std::string& walletId) {
    std::optional<app::WalletPolicy> policy = services.run(app::WalletPolicyService(configDb).policyFor(walletId));
    if (!policy) return std::nullopt;
    return policy->kind;
  }

  // Declared before `services`, whose script is built from it in the constructor.
  std::shared_ptr<testing::WorkerMode> mode;
  app::testing::CoinServicesRig services;
  std::shared_ptr<db::Database> configDb;
  GuidedTour tour;
  // Ending it stands for the screen being closed.
  Lifetime life;
  int ids = 0;
  // The language in use.
  std::string language = "en";
  bool noFacade = false;
  bool policyFails = false;
  std::vector<BackupReminderRequest> reminders;
  std::vector<std::string> errors;
  // None until the screen was asked to close, which differs from a close with false.
  std::optional<bool> closedWith;
};

// Two models on one rig: one keeps the proposed name, the other holds a typed blank. The blank is
// refused as a name but still counts as the person's own text, so the change of language must
// leave it alone.
TEST(WalletCreateModelTest, AChangeOfLanguageRewritesTheRefusalAndTheProposedNameOnly) {
  CreateRig rig;
  auto proposed = rig.make(app::WalletKind::everyday);
  auto typed = rig.make(app::WalletKind::everyday);
  typed->setNameText(" ");
  rig.services.run(typed->createWallet());
  ASSERT_EQ(typed->nameError(), std::optional<std::string>("Please enter a wallet name"));

  rig.language = "ja";
  const l10n::AppLocalizations ja(testing::formatsOf("ja").words());
  EXPECT_TRUE(proposed->followLanguage());
  EXPECT_EQ(proposed->nameText(), ja.walletCreateDefaultName());
  // The first call made the name and the proposal equal in the new language, so there is nothing
  // left to change.
  EXPECT_FALSE(proposed->followLanguage()) << "already the new language's";
  EXPECT_FALSE(typed->followLanguage());
  EXPECT_EQ(typed->nameText(), " ") << "what was typed stays";
  EXPECT_EQ(typed->nameError(), std::optional<std::string>(ja.walletFormNameEmpty()));
}

TEST(WalletCreateModelTest, CreateSequenceCases) {
  // One way through the sequence: the inputs first, then what must have been sent, shown and
  // stored. A case without `sentName` expects no command.
  struct Case {
    const char* name;
    app::WalletKind kind;
    const char* typed;
    const char* mode;
    bool policyFails = false;
    bool noFacade = false;
    // Expectations.
    std::optional<std::string> sentName;  // none: no command sent
    bool reminded = false;
    bool stillSettingUp = false;
    std::vector<std::string> errors = {};
    std::optional<std::string> storedKind = std::nullopt;
    std::optional<std::string> nameError = std::nullopt;
  };
  // The lead of each creation error. The worker's reason follows it where there is a sentence for
  // it; the case without a facade expects the lead alone.
  const std::string notCreated = "The wallet could not be created.";
  const Case cases[] = {
      {"a name of spaces is refused", app::WalletKind::everyday, "   \t ", "created", false, false, std::nullopt,
       false, false, {}, std::nullopt, std::string("Please enter a wallet name")},
      {"blanks around the name are trimmed", app::WalletKind::everyday, "  Savings  ", "created", false, false,
       std::string("Savings"), true, false, {}, std::nullopt},
      {"an agent wallet's kind is saved", app::WalletKind::agent, "Helper", "created", false, false,
       std::string("Helper"), true, false, {}, std::string("agent")},
      {"silence: still setting up, the kind saved all the same", app::WalletKind::agent, "Helper", "silent", false,
       false, std::string("Helper"), true, true, {}, std::string("agent")},
      {"silence for an everyday wallet writes no policy", app::WalletKind::everyday, "Daily", "silent", false, false,
       std::string("Daily"), true, true, {}, std::nullopt},
      {"an error for another wallet is ignored", app::WalletKind::everyday, "Mine", "otherRefused", false, false,
       std::string("Mine"), true, false, {}, std::nullopt},
      {"an error for the new wallet gives the form back", app::WalletKind::agent, "Mine", "refused", false, false,
       std::string("Mine"), false, false,
       {notCreated + " The wallet is still starting. Try again in a moment."}, std::nullopt},
      {"a creation answered as not made gives the form back, saying why", app::WalletKind::agent, "After",
       "notMade", false, false, std::string("After"), false, false,
       {notCreated + " This device's secure storage refused the request."}, std::nullopt},
      {"a creation that failed after the wallet was made still shows the phrase", app::WalletKind::agent, "After",
       "kept", false, false, std::string("After"), true, true, {}, std::string("agent")},
      {"a creation that may have made the wallet still shows the phrase", app::WalletKind::everyday, "After",
       "mayBeMade", false, false, std::string("After"), true, true, {}, std::nullopt},
      {"a failed kind save still shows the phrase", app::WalletKind::agent, "Helper", "created", true, false,
       std::string("Helper"), true, false, {"The settings could not be saved."}, std::nullopt},
      {"no wallet facade", app::WalletKind::everyday, "Mine", "created", false, true, std::nullopt, false, false,
       {notCreated}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case starts the ids at "wallet-1" again and empties the recorders.
    CreateRig rig;
    rig.mode->set(c.mode);
    rig.policyFails = c.policyFails;
    rig.noFacade = c.noFacade;
    auto model = rig.make(c.kind);
    EXPECT_EQ(model->nameText(), "My Wallet");
    model->setNameText(c.typed);
    rig.services.run(model->createWallet());

    // Holds for the refused names too, because the mark is passed before the form is checked.
    EXPECT_NE(rig.tour.current(), std::optional<TourMark>(TourMark::createWallet)) << "the press passes the mark";
    const std::vector<ValueMap> sent = rig.services.receivedOf("CreateWallet");
    if (c.sentName) {
      // A wait that ran out or a failed kind save must not lead to a second command.
      ASSERT_EQ(sent.size(), 1u) << "one wallet only";
      EXPECT_EQ(coinText(sent[0], "walletName"), *c.sentName);
      EXPECT_EQ(coinText(sent[0], "walletId"), "wallet-1");
    } else {
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(model->nameError(), c.nameError);
    EXPECT_EQ(rig.errors, c.errors);
    ASSERT_EQ(rig.reminders.size(), c.reminded ? 1u : 0u);
    if (c.reminded) {
      EXPECT_EQ(rig.reminders[0].walletName, *c.sentName);
      EXPECT_EQ(rig.reminders[0].stillSettingUp, c.stillSettingUp);
      // The reminder has to show the very phrase that was generated for the command, as it may be
      // the user's one copy.
      EXPECT_EQ(host::secretTextView(rig.reminders[0].phrase), kCreatePhrase);
      EXPECT_EQ(rig.closedWith, std::optional<bool>(true));
      EXPECT_TRUE(model->busy()) << "the form does not come back on the way out";
    } else {
      // Without a reminder the screen stays open and the form can be used again, with the text
      // untrimmed as typed.
      EXPECT_EQ(rig.closedWith, std::nullopt);
      EXPECT_FALSE(model->busy());
      EXPECT_EQ(model->nameText(), c.typed) << "the form as it was";
      EXPECT_EQ(model->kind(), c.kind);
    }
    // Cases that end before an id is made, and everyday wallets, find nothing stored here. A
    // refused agent wallet has none either, since the kind is saved after the worker's answer.
    EXPECT_EQ(rig.storedKind("wallet-1"), c.storedKind);
    // Covers the lines of the services as well as the model's own.
    for (const std::string& line : rig.services.console.lines()) {
      EXPECT_EQ(line.find("abandon"), std::string::npos) << line;
    }
  }
}

// Both endings share the first three lines and differ in the last. The failure line carries the
// worker's own text, while the user is shown a plain sentence.
TEST(WalletCreateModelTest, ConsoleLinesFollowTheSequence) {
  struct Case {
    const char* mode;
    const char* last;
  };
  const Case cases[] = {
      {"created", "[CreateWalletScreen] \u2705 Wallet created successfully"},
      {"notMade",
       "[CreateWalletScreen] \u274c Error creating wallet: SecureStorageException: Could not store "
       "wallet_mnemonic_wallet-1 (caused by: Object does not exist at path /org/freedesktop/secrets/collection/login)"},
  };
  for (const Case& c : cases) {
    CreateRig rig;
    rig.mode->set(c.mode);
    auto model = rig.make(app::WalletKind::everyday);
    model->setNameText("Savings");
    rig.services.run(model->createWallet());
    std::vector<std::string> mine;
    for (const std::string& line : rig.services.console.lines()) {
      // Keeps the lines that start with the model's tag; the services write to the same console.
      if (line.rfind("[CreateWalletScreen] ", 0) == 0) mine.push_back(line);
    }
    const std::vector<std::string> expected = {
        "[CreateWalletScreen] Creating new wallet: Savings",
        "[CreateWalletScreen] Sending CreateWalletCommand for wallet: wallet-1",
        "[CreateWalletScreen] \u23f3 Waiting for wallet creation...",
        c.last,
    };
    EXPECT_EQ(mine, expected) << c.mode;
  }
}

// The refusal must clear the busy state, or the second press would be ignored and one command
// would be found instead of two.
TEST(WalletCreateModelTest, ARetryAfterARefusalMakesANewIdAndPhrase) {
  CreateRig rig;
  rig.mode->set("refused");
  auto model = rig.make(app::WalletKind::everyday);
  rig.services.run(model->createWallet());
  ASSERT_EQ(rig.errors.size(), 1u);
  rig.mode->set("created");
  rig.services.run(model->createWallet());
  const std::vector<ValueMap> sent = rig.services.receivedOf("CreateWallet");
  ASSERT_EQ(sent.size(), 2u);
  // The refused id is not used again, so a late answer for "wallet-1" could not be taken for the
  // second creation's.
  EXPECT_EQ(coinText(sent[1], "walletId"), "wallet-2");
  EXPECT_EQ(rig.closedWith, std::optional<bool>(true));
}

// The life ends while the creation is under way, and the worker then refuses it. The failure path
// has to stop at its life check, so no error, reminder or close is recorded.
TEST(WalletCreateModelTest, AnswerAfterTheScreenClosedChangesNothing) {
  CreateRig rig;
  rig.mode->set("refused");
  auto model = rig.make(app::WalletKind::everyday);
  Future<void> running = model->createWallet();
  rig.life.end();
  // The coroutine still runs to its end; it just leaves the screen alone.
  rig.services.run(std::move(running));
  EXPECT_TRUE(rig.errors.empty());
  EXPECT_TRUE(rig.reminders.empty());
  EXPECT_EQ(rig.closedWith, std::nullopt);
}

TEST(WalletCreateModelTest, BannerAndKindTexts) {
  struct Case {
    const char* network;
    bool warns;
    const char* title;
    // The start of the body is enough to compare, as the banner adds its own words on where the
    // network is set.
    const char* bodyStart;
  };
  const Case cases[] = {
      {"main", true, "Creating on Mainnet", "This wallet will hold real BSV."},
      {"test", false, "Creating on Testnet", "Coins on this network have no value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network);
    CreateRig rig(c.network);
    auto model = rig.make(app::WalletKind::everyday);
    EXPECT_EQ(model->bannerWarns(), c.warns);
    EXPECT_EQ(model->bannerTitle(), c.title);
    EXPECT_EQ(model->bannerBody().rfind(c.bodyStart, 0), 0u) << model->bannerBody();
  }
  // The kind hint is read again after setKind(), which shows that it follows the choice and is not
  // fixed at construction.
  CreateRig rig;
  auto model = rig.make(app::WalletKind::agent);
  EXPECT_EQ(model->kindHint(), "For an AI agent on this computer, with spending limits.");
  model->setKind(app::WalletKind::everyday);
  EXPECT_EQ(model->kindHint(), "Pay and get paid. No limits.");
}

// A model without the sheet must not offer the import. A second one, with its own dependencies,
// captures the callback so the test can decide when the import succeeds.
TEST(WalletCreateModelTest, ImportClosesTheScreenWithTrueWhenTheSheetSucceeds) {
  CreateRig rig;
  auto model = rig.make(app::WalletKind::everyday);
  EXPECT_FALSE(model->offersImport());
  std::function<void()> done;
  WalletCreateModel::Deps d;
  // The constructor needs this one; the phrase and id makers fall back to their defaults and are
  // not used here.
  d.formats = [] { return testing::formatsOf("en"); };
  d.openImportOptions = [&done](std::function<void()> onDone) { done = std::move(onDone); };
  std::optional<bool> closed;
  d.close = [&closed](bool answer) { closed = answer; };
  WalletCreateModel withSheet(app::WalletKind::everyday, std::move(d), rig.life.ref());
  ASSERT_TRUE(withSheet.offersImport());
  withSheet.showImportWalletBottomSheet();
  // Opening the sheet does not close the screen; the callback does.
  EXPECT_EQ(closed, std::nullopt);
  ASSERT_TRUE(done);
  done();
  EXPECT_EQ(closed, std::optional<bool>(true));
}

// The reveal belongs to the dialog's model and not to the request, so a second model made from the
// same request has to start locked again.
TEST(BackupReminderModelTest, ConfirmWaitsForTheRevealEachTimeItOpens) {
  BackupReminderRequest request{"Savings", host::secretText(kCreatePhrase), true};
  auto formats = [] { return testing::formatsOf("en"); };
  BackupReminderModel first(request, formats);
  EXPECT_FALSE(first.canConfirm());
  EXPECT_EQ(first.stillSettingUpText(),
            "Your wallet is still being set up. It appears in your wallet list in a moment.");
  EXPECT_EQ(first.writeDownText(), "Write down the recovery phrase of \u2068Savings\u2069, in order.");
  first.markRevealed();
  EXPECT_TRUE(first.canConfirm());
  BackupReminderModel again(request, formats);
  EXPECT_FALSE(again.canConfirm()) << "a new dialog starts unrevealed";
  request.stillSettingUp = false;
  // The flag alone decides whether the sentence appears; an empty text means that there is nothing
  // to show.
  EXPECT_EQ(BackupReminderModel(request, formats).stillSettingUpText(), "");
}

}  // namespace
}  // namespace qm::ui
