/*
 * Runs an `AgentAccessScreen` over a working `AgentAccessService` and policy database, with
 * in-memory preferences, keychain and clipboard behind them. A case sets the fixture's fields,
 * saves policies and binds a wallet, then calls `make()`, whose callbacks read those fields again
 * at every call, so a case can change them while the screen lives. The callbacks standing for
 * dialogs and other screens record what they were given. Results are read from three places: the
 * screen's texts, the service, and the policy read back from the database. Work waits on the
 * fixture's loop, so a change told by a listener shows only after the loop has run.
 */
#include "app/ui/agent/model/agent_access_screen.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/agent/agent_access_service.h"
#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/db_schemas.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/widgets/model/wallet_history_test_support.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/net/tcp.h"
#include "testing/reserved_port.h"

namespace qm::ui {
namespace agent_access_screen_test {

using app::agent::AgentAccess;
using app::agent::AgentAccessService;
using Field = AgentAccessScreen::Field;

// Fixes the language, so that expected texts such as "12,000 sats" do not depend on the machine
// the tests run on.
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// Fills the tool-calls place the service's factory must return. No case sends a tool call, so one
// fixed answer is enough.
class NoTools final : public app::agent::AgentToolCalls {
 public:
  Future<app::agent::AgentToolResult> call(app::agent::AgentClient, std::string, Value) override {
    return makeReadyFuture(app::agent::AgentToolResult{"none", std::nullopt, true});
  }
  std::optional<std::string> networkName() override { return "regtest"; }
};

// Gives a wallet that can qualify as far as its type goes: "hd" does, "watch" and "xpub" do not.
// Being listed is not enough; the wallet also needs a policy of kind "agent", which
// `agentWallet()` saves. `spendable` becomes the figure named in the wallet's lines.
app::WalletInfo wallet(std::string id, std::string name, std::int64_t spendable, std::string type = "hd") {
  app::WalletInfo w;
  w.walletId = std::move(id);
  w.name = std::move(name);
  w.walletType = std::move(type);
  w.availableSats = BigInt(spendable);
  return w;
}

// Holds everything a screen's callbacks reach through `this`. A case keeps its screen in a local
// variable, so the screen goes before these members do. Members are made in the order they stand,
// so `secure` must stay above `keychain`, and `clipboardBackend` above `clipboard`, which are
// built from them.
class AgentAccessScreenTest : public app::testing::AppDbFixture, public ::testing::Test {
 protected:
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  std::shared_ptr<app::SecureStorageService> keychain = std::make_shared<app::SecureStorageService>(secure);
  // Shared by the service, the screen and the cases, so a policy saved by one is what the others
  // read.
  std::shared_ptr<db::Database> configDb = open("config", app::configSchemas());
  // Looked at on each call of the policies callback, so clearing it after `make()` makes the next
  // load fail while the first one worked.
  bool configOpen = true;
  std::shared_ptr<AgentAccessService> service;
  // Copied out at each read of the wallets: a change made here stays unseen by a living screen
  // until it reads again.
  std::vector<app::WalletInfo> allWallets;
  // The wallets' read fails with this while set.
  std::exception_ptr walletsFail;
  // What is known of each wallet's history; a wallet not named is checked.
  std::map<std::string, WalletHistory> histories;
  // Told as the facade tells them, in place of `histories` while set.
  testing::ScriptedHistories* scripted = nullptr;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::shared_ptr<FakeClipboardBackend> clipboardBackend = std::make_shared<FakeClipboardBackend>();
  Clipboard clipboard{clipboardBackend};
  // Keeps the log's lines, for checking that a failure was logged and that no token was.
  app::ConsoleCapture console;
  // What the page opened.
  std::vector<std::pair<std::string, std::string>> connected;  // client name, token
  // What the add dialog answers at once; none stands for a cancelled dialog.
  std::optional<AgentAccessAddAnswer> addAnswer;
  // Used in place of `addAnswer` while `holdAddDialog` is set: the dialog then stays open until
  // the case completes this, which lets something happen during the wait.
  Completer<std::optional<AgentAccessAddAnswer>> addDialog;
  bool holdAddDialog = false;
  int createWalletAsked = 0;
  bool walletCreated = false;
  std::vector<std::pair<std::optional<std::string>, std::string>> movedMoney;
  std::vector<std::pair<std::string, std::string>> getPaid;
  std::vector<std::optional<std::string>> activity;
  // The page's life, apart from the screen's own. Ending it while the screen still exists plays a
  // page closed in the middle of a wait.
  std::unique_ptr<Lifetime> page = std::make_unique<Lifetime>();

  AgentAccessScreenTest() {
    // The factory captures its own shared pointer to the database and not the fixture, so it does
    // not depend on `this`.
    auto db = configDb;
    service = AgentAccessService::create([db] { return app::WalletPolicyService(db); },
                                         app::agent::DeviceAgentAccessStore(preferences, keychain),
                                         [](AgentAccessService&) { return std::make_shared<NoTools>(); });
    // The settings are loaded before any screen is made. A case that writes other settings to the
    // preferences has to load again for the service to take them.
    run(service->load());
  }
  ~AgentAccessScreenTest() override {
    // Disposes of the service first and then lets the loop finish what is still queued, while the
    // members that work may use exist.
    service->dispose();
    loop().runUntilIdle();
  }

  template <class T>
  T run(Future<T> f) {
    // Drives the loop only until this one future is done. What a listener queued besides may still
    // be waiting, which is why cases run the loop until idle before they look at its effects.
    return loop().runUntilComplete(f);
  }
  void run(Future<void> f) { loop().runUntilComplete(f); }

  // Made anew at each call. A save through such a short-lived object still reaches the screen, as
  // the change counter is not kept by the object.
  app::WalletPolicyService policies() { return app::WalletPolicyService(configDb); }

  // Builds the screen the way a page would and returns it once its first load has ended. Wallets,
  // policies, the bound wallet and `scripted` are to be set before the call if the first load is
  // to see them.
  std::unique_ptr<AgentAccessScreen> make() {
    AgentAccessScreen::Deps deps;
    deps.service = service;
    deps.policies = [this] {
      // Thrown from the callback itself and not given as a failed future, so `load()` has to cope
      // with a failure before there is anything to wait for.
      if (!configOpen) throw StateError("The configuration database is not initialised");
      return policies();
    };
    deps.allWallets = [this] {
      if (walletsFail) return makeFailedFuture<std::vector<app::WalletInfo>>(walletsFail);
      return makeReadyFuture(allWallets);
    };
    deps.currentWalletId = [] { return std::optional<std::string>("everyday"); };
    deps.createAgentWallet = [this] {
      ++createWalletAsked;
      return makeReadyFuture(walletCreated);
    };
    deps.moveMoney = [this](std::optional<std::string> from, std::string to) { movedMoney.emplace_back(from, to); };
    deps.getPaidCode = [this](std::string id, std::string name) { getPaid.emplace_back(id, name); };
    deps.openActivity = [this](std::optional<std::string> id) { activity.push_back(id); };
    deps.askAddAgent = [this] {
      if (holdAddDialog) return addDialog.future();
      return makeReadyFuture(addAnswer);
    };
    deps.connect = [this](app::agent::AgentClientRecord agent, std::string token) {
      connected.emplace_back(agent.name, token);
      return makeReadyFuture();
    };
    deps.clipboard = &clipboard;
    deps.snacks = snacks->handle();
    deps.formats = [] { return english(); };
    deps.history = [this](const std::string& id) {
      const auto found = histories.find(id);
      return WalletHistoryState(found == histories.end() ? WalletHistory::checked : found->second);
    };
    // Decided once, at `make()`. Only the scripted histories tell of their changes; an edit of the
    // `histories` map is not heard by a living screen. The scripted object has to outlive the
    // screen that reads it.
    if (scripted != nullptr) {
      deps.history = scripted->reader();
      deps.historyChanges = scripted->changes();
    }
    auto screen = std::make_unique<AgentAccessScreen>(std::move(deps), page->ref());
    // The constructor only starts the load; without this run the cases would look at a screen with
    // no wallets and no policy.
    loop().runUntilIdle();
    return screen;
  }

  // An agent wallet with a policy, bound to the service.
  app::WalletPolicy agentWallet(const std::string& id, std::optional<std::int64_t> askAbove = 5000) {
    // Saves the policy alone; the service takes the wallet with `bind()` afterwards. Limits not
    // set here keep the defaults of `WalletPolicy`, and an `askAbove` of none stands for a policy
    // that asks at no amount.
    app::WalletPolicy policy;
    policy.walletId = id;
    policy.kind = "agent";
    policy.askAboveSats = askAbove;
    return run(policies().save(policy));
  }
  void bind(const std::string& id) { run(service->setWallet(id)); }

  // Reads from the database, so a case sees what was really saved and not the screen's copy of it.
  std::optional<app::WalletPolicy> stored(const std::string& id) { return run(policies().policyFor(id)); }
  // The last message sent since the previous call (all are taken away).
  std::string lastSnack() {
    // A message may be sent by work still queued, so the loop runs first. The queue is then
    // emptied to its end, and the answer is an empty string when nothing was said.
    loop().runUntilIdle();
    std::string last;
    while (snacks->current() != nullptr) {
      last = snacks->current()->text;
      snacks->dismiss();
    }
    return last;
  }
};

// Of four wallets one qualifies: "everyday" has no agent policy, while "watch" and "xpub" have one
// but are of types that do not count. "bot" passes both tests and is also the bound wallet, so it
// is entry 0 and preselected.
TEST_F(AgentAccessScreenTest, StartsEmptyAndLoadsTheQualifyingAgentWallets) {
  allWallets = {wallet("everyday", "Daily", 90000), wallet("bot", "Bot wallet", 12000),
                wallet("watch", "Watched", 1, "watch"), wallet("xpub", "Extended", 1, "xpub")};
  agentWallet("bot");
  agentWallet("watch");
  agentWallet("xpub");
  bind("bot");
  auto screen = make();
  ASSERT_EQ(screen->wallets().size(), 1u);
  EXPECT_EQ(screen->wallets()[0].walletId, "bot");
  EXPECT_EQ(screen->agentsUseLine().value_or(""), "Agents use: Bot wallet · 12,000 sats");
  const auto options = screen->walletOptions();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].text, "Bot wallet · 12,000 sats");
  EXPECT_EQ(screen->preselectedWallet(), std::optional<std::size_t>(0));
  EXPECT_EQ(screen->walletChoiceKey(), "agent-wallet-bot");
  EXPECT_TRUE(screen->showsWalletNote());
  EXPECT_TRUE(screen->showsWalletButtons());
  EXPECT_FALSE(screen->showsNotAgentWalletCard());
  EXPECT_FALSE(screen->showsNoWallet());
  ASSERT_TRUE(screen->policy());
  // The case set none of the limits, so these are the defaults a policy starts with, shown without
  // grouping: 10000 in the field, where a balance would read "10,000 sats".
  EXPECT_EQ(screen->fieldText(Field::single), "10000");
  EXPECT_EQ(screen->fieldText(Field::day), "50000");
  EXPECT_EQ(screen->fieldText(Field::week), "200000");
  EXPECT_EQ(screen->fieldText(Field::hour), "6");
  EXPECT_EQ(screen->fieldText(Field::askAbove), "5000");
  EXPECT_TRUE(screen->askAboveOn());
  EXPECT_TRUE(screen->askFirstOn());
  EXPECT_EQ(screen->rule(), app::AgentRecipients::contacts);
  EXPECT_FALSE(screen->dirty());

  screen->moveMoneyIn();
  screen->getPaid();
  screen->openActivity();
  ASSERT_EQ(movedMoney.size(), 1u);
  // The proposed source is the wallet the rest of the program shows, the target the bound agent
  // wallet.
  EXPECT_EQ(movedMoney[0].first, std::optional<std::string>("everyday"));
  EXPECT_EQ(movedMoney[0].second, "bot");
  EXPECT_EQ(getPaid, (std::vector<std::pair<std::string, std::string>>{{"bot", "Bot wallet"}}));
  EXPECT_EQ(activity, (std::vector<std::optional<std::string>>{std::string("bot")}));
}

// The agent wallet's lines name its spendable amount only once its history
// is checked: before, they say it is not checked yet or being checked.
TEST_F(AgentAccessScreenTest, AnAgentWalletNotCheckedNamesNoAmount) {
  // Both balances are 0 on purpose: a checked wallet with nothing in it says "0 sats", while the
  // same 0 in a wallet not checked is no figure and must not appear.
  allWallets = {wallet("bot", "Bot wallet", 0), wallet("spare", "Spare", 0)};
  agentWallet("bot");
  agentWallet("spare");
  bind("bot");
  struct Case {
    const char* name;
    WalletHistory history;
    std::string line;
    std::string option;
  };
  const Case cases[] = {
      {"checked", WalletHistory::checked, "Agents use: Bot wallet · 0 sats", "Bot wallet · 0 sats"},
      {"owed", WalletHistory::owed, "Agents use: Bot wallet · Not checked yet", "Bot wallet · Not checked yet"},
      {"being checked", WalletHistory::checking, "Agents use: Bot wallet · Checking…", "Bot wallet · Checking…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before `make()`, as changes of this map are not told. "spare" is not named and so counts
    // as checked, which shows that one wallet's state does not touch another's line.
    histories = {{"bot", c.history}};
    auto screen = make();
    EXPECT_EQ(screen->agentsUseLine().value_or(""), c.line);
    const auto options = screen->walletOptions();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].text, c.option);
    EXPECT_EQ(options[1].text, "Spare · 0 sats");
  }
}

TEST_F(AgentAccessScreenTest, NoWalletAndNoPolicyBeforeOneIsMade) {
  allWallets = {wallet("everyday", "Daily", 90000)};
  auto screen = make();
  EXPECT_TRUE(screen->showsNoWallet());
  EXPECT_FALSE(screen->showsWalletNote());
  EXPECT_FALSE(screen->policy());
  // Without a policy there is nothing the limits could be saved to, whatever is typed.
  EXPECT_FALSE(screen->canSave());
  // A wallet made there reloads the page.
  allWallets.push_back(wallet("new", "New agent", 0));
  agentWallet("new");
  walletCreated = true;
  run(screen->createAgentWallet());
  EXPECT_EQ(createWalletAsked, 1);
  EXPECT_EQ(screen->wallets().size(), 1u);
  // The new wallet is listed but not chosen: nothing bound it to the service, and making a wallet
  // does not do so by itself.
  EXPECT_FALSE(screen->preselectedWallet());
}

// While no wallet can be listed (the keychain holding the deletions under
// way is locked) no new Agent wallet is offered, as one made then could not
// be listed either; once the wallets read it is offered again. An Agent
// wallet none of whose keys is here is none agents may use.
TEST_F(AgentAccessScreenTest, NoNewWalletWhileNoWalletCanBeListedAndNoneWithoutItsKeys) {
  app::WalletInfo bare = wallet("bare", "Part way", 1000);
  // The type and the policy would both let this wallet through, so the missing keys alone keep it
  // out of the list.
  bare.keysOnDevice = false;
  allWallets = {bare};
  agentWallet("bare");
  walletsFail = std::make_exception_ptr(
      app::CodedException("The wallet deletions under way could not be read", app::ErrorCode::keychainLocked));
  auto screen = make();
  EXPECT_FALSE(screen->offersCreateWallet());
  // Called although the button is not offered: the command must hold back by itself, so the count
  // has to stay at 0.
  run(screen->createAgentWallet());
  EXPECT_EQ(createWalletAsked, 0) << "a wallet was made while none could be listed";

  // The hold is not final: a later read that works lifts it.
  walletsFail = nullptr;
  run(screen->load());
  EXPECT_TRUE(screen->offersCreateWallet());
  EXPECT_TRUE(screen->wallets().empty()) << "a wallet without its keys was offered to agents";
  EXPECT_TRUE(screen->showsNoWallet());
}

// The limit fields are judged only on save: each case edits one field.
TEST_F(AgentAccessScreenTest, SavingLimitsReadsEachFieldOrRefusesAll) {
  struct Case {
    const char* name;
    Field field;
    const char* text;
    bool askAboveOn;
    bool saved;
    std::int64_t single;
    std::optional<std::int64_t> askAbove;
  };
  // Underscores, commas and spaces between digits are dropped, so "10 000" gives 10000. A limit
  // has to be above 0, but ask-above takes 0 as a real amount, stored as 0 and not as none. With
  // its box unticked the ask-above text is not judged at all and none is stored. In rows that are
  // refused, the last two values are not read.
  const Case cases[] = {
      {"underscores", Field::single, "10_000", true, true, 10000, 5000},
      {"commas", Field::single, "10,000", true, true, 10000, 5000},
      {"spaces", Field::single, "10 000", true, true, 10000, 5000},
      {"an exponent", Field::single, "1e4", true, false, 0, 0},
      {"a minus", Field::single, "-5", true, false, 0, 0},
      {"empty", Field::single, "", true, false, 0, 0},
      {"zero limit", Field::hour, "0", true, false, 0, 0},
      {"zero ask-above", Field::askAbove, "0", true, true, 10000, 0},
      {"ask-above unticked", Field::askAbove, "nonsense", false, true, 10000, std::nullopt},
      {"ask-above refused", Field::askAbove, "lots", true, false, 0, 0},
  };
  allWallets = {wallet("bot", "Bot wallet", 12000)};
  for (const Case& c : cases) {
    // Saves the starting policy again for each row, so that an ask-above of 0 or none stored by
    // one row does not carry over into the next.
    agentWallet("bot");
    bind("bot");
    auto screen = make();
    const auto before = stored("bot");
    // Takes away messages left from before, so that the one read later comes from this row's save.
    lastSnack();
    screen->setFieldText(c.field, c.text);
    screen->setAskAboveOn(c.askAboveOn);
    EXPECT_TRUE(screen->canSave()) << c.name;
    run(screen->saveLimits());
    const auto after = stored("bot");
    ASSERT_TRUE(after) << c.name;
    if (c.saved) {
      EXPECT_EQ(lastSnack(), "Limits saved.") << c.name;
      EXPECT_EQ(after->maxSingleSats, c.single) << c.name;
      EXPECT_EQ(after->askAboveSats, c.askAbove) << c.name;
      EXPECT_FALSE(screen->dirty()) << c.name;
    } else {
      // One bad field holds back the whole save. What was typed stays and the page stays dirty, so
      // the owner can mend the field and save again.
      EXPECT_EQ(lastSnack(), "Each limit must be a whole number above 0.") << c.name;
      EXPECT_EQ(after->updatedAt, before->updatedAt) << c.name;
      EXPECT_TRUE(screen->dirty()) << c.name;
    }
  }
}

// The field shows 5000, from `kShownAskAbove`, although the policy holds no amount. That figure is
// only a proposal for when the box is ticked and must not slip into the policy on save.
TEST_F(AgentAccessScreenTest, APolicyWithoutAnAskAboveAmountShowsTheBoxUntickedAndKeepsItSo) {
  allWallets = {wallet("bot", "Bot wallet", 12000)};
  agentWallet("bot", std::nullopt);
  bind("bot");
  auto screen = make();
  EXPECT_FALSE(screen->askAboveOn());
  EXPECT_EQ(screen->fieldText(Field::askAbove), "5000");
  // Typed while the box is unticked, so 7000 is not stored and the saved policy still has no
  // amount.
  screen->setFieldText(Field::askAbove, "7000");
  screen->chooseRule(app::AgentRecipients::anyone);
  screen->setAskFirstOn(std::nullopt);  // no value: unticked
  run(screen->saveLimits());
  const auto after = stored("bot");
  EXPECT_FALSE(after->askAboveSats);
  EXPECT_EQ(after->recipients, "anyone");
  EXPECT_FALSE(after->askFirstPayment);
  // The save moved the counter: the page loaded what it saved.
  EXPECT_EQ(screen->rule(), app::AgentRecipients::anyone);
  EXPECT_FALSE(screen->askFirstOn());
}

TEST_F(AgentAccessScreenTest, AnEditTypedBackStaysDirtyUntilSavedOrReloaded) {
  allWallets = {wallet("bot", "Bot wallet", 12000)};
  agentWallet("bot");
  bind("bot");
  auto screen = make();
  int notified = 0;
  screen->addListener([&] { ++notified; });
  // Going to 50001 and back to 50000 ends on the loaded text and still counts as an edit: the mark
  // is set by typing, not by comparing with the policy. Of the two calls only the first changes
  // the mark, hence a single notification.
  screen->setFieldText(Field::day, "50001");
  screen->setFieldText(Field::day, "50000");
  EXPECT_TRUE(screen->dirty());
  EXPECT_TRUE(screen->canSave());
  EXPECT_EQ(notified, 1);  // the mark redraws once
  // Another screen's save reloads this one.
  app::WalletPolicy other = *stored("bot");
  other.maxDaySats = 42;
  // Saved past the screen, which hears of it through the change counter and loads again. The
  // reload replaces the typed 50000 with 42 and clears the mark: a saved policy wins over an edit
  // not saved.
  run(policies().save(other));
  loop().runUntilIdle();
  EXPECT_FALSE(screen->dirty());
  EXPECT_EQ(screen->fieldText(Field::day), "42");
}

TEST_F(AgentAccessScreenTest, AWalletTurnedBackToEverydayIsNoLongerOffered) {
  allWallets = {wallet("bot", "Bot wallet", 12000), wallet("spare", "Spare", 3)};
  agentWallet("bot");
  agentWallet("spare");
  bind("bot");
  auto screen = make();
  // Changes the policy only. The service goes on naming "bot", which no longer qualifies, and that
  // mismatch is what the card tells of.
  run(policies().setKind("bot", app::WalletKind::everyday));
  loop().runUntilIdle();
  EXPECT_TRUE(screen->showsNotAgentWalletCard());
  EXPECT_FALSE(screen->agentsUseLine());
  EXPECT_FALSE(screen->preselectedWallet());
  EXPECT_FALSE(screen->showsWalletButtons());
  ASSERT_EQ(screen->walletOptions().size(), 1u);
  EXPECT_EQ(screen->walletOptions()[0].walletId, "spare");
  // Choosing the other one binds it and loads its policy.
  run(screen->chooseWallet(std::string("spare")));
  EXPECT_EQ(service->walletId(), std::optional<std::string>("spare"));
  // Entry 0 is now "spare": the position counts within the wallets that qualify, and "bot" is no
  // longer among them.
  EXPECT_EQ(screen->preselectedWallet(), std::optional<std::size_t>(0));
  EXPECT_FALSE(screen->showsNotAgentWalletCard());
}

TEST_F(AgentAccessScreenTest, ARefusedWalletChoiceIsSaidAndThePageReloaded) {
  allWallets = {wallet("bot", "Bot wallet", 12000), wallet("everyday", "Daily", 1)};
  agentWallet("bot");
  bind("bot");
  auto screen = make();
  // The list is stale: "everyday" was offered before it stopped being one.
  run(screen->chooseWallet(std::string("everyday")));
  EXPECT_EQ(lastSnack(), "Only an Agent wallet can be the agent wallet.");
  EXPECT_EQ(service->walletId(), std::optional<std::string>("bot"));
  EXPECT_EQ(screen->preselectedWallet(), std::optional<std::size_t>(0));
  // A drop-down that reports no choice must not unbind the wallet.
  run(screen->chooseWallet(std::nullopt));
  EXPECT_EQ(service->walletId(), std::optional<std::string>("bot"));
}

TEST_F(AgentAccessScreenTest, ALoadFailureKeepsWhatWasShown) {
  allWallets = {wallet("bot", "Bot wallet", 12000)};
  agentWallet("bot");
  bind("bot");
  auto screen = make();
  configOpen = false;
  // The load ends normally although the policies callback throws: the failure goes to the log, and
  // the wallets and policy of the first load stay.
  run(screen->load());
  EXPECT_EQ(screen->wallets().size(), 1u);
  EXPECT_TRUE(screen->policy());
  EXPECT_FALSE(console.lines().empty());
}

TEST_F(AgentAccessScreenTest, AddingAnAgentOpensTheConnectionWithItsToken) {
  auto screen = make();
  // A name of blanks alone falls back to "Agent". No wallet is bound here, so adding an agent does
  // not depend on one.
  addAnswer = AgentAccessAddAnswer{"   ", AgentAccess::pay};
  run(screen->addAgent());
  ASSERT_EQ(service->clients().size(), 1u);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].first, "Agent");
  // The search starts and ends at position 0, so this holds only when the token begins with the
  // prefix.
  EXPECT_EQ(connected[0].second.rfind("qm_agt_", 0), 0u);
  const auto lines = screen->clientLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].name, "Agent");
  EXPECT_EQ(lines[0].subtitle, "not connected yet");
  EXPECT_EQ(lines[0].access, AgentAccess::pay);
  EXPECT_EQ(lines[0].accessHint, "Can read the agent wallet and pay within your limits");
  // Connect again reads the token back; no text the page gives holds it.
  run(screen->connect(lines[0].id));
  ASSERT_EQ(connected.size(), 2u);
  EXPECT_EQ(connected[1].second, connected[0].second);
  EXPECT_EQ(lines[0].subtitle.find(connected[0].second), std::string::npos);
  EXPECT_EQ(screen->endpointLine().find(connected[0].second), std::string::npos);
  // The log counts as a text the token must not reach, so the lines captured since the fixture was
  // made are searched as well.
  for (const auto& line : console.lines()) EXPECT_EQ(line.find(connected[0].second), std::string::npos) << line;
  // A cancelled dialog adds nothing.
  addAnswer.reset();
  run(screen->addAgent());
  EXPECT_EQ(service->clients().size(), 1u);
}

TEST_F(AgentAccessScreenTest, ConnectWithoutAStoredTokenDoesNothing) {
  auto screen = make();
  const std::string token = run(service->addClient("Bot", AgentAccess::read));
  const std::string id = service->clients()[0].id;
  // Takes the token out of the keychain and leaves the client's record. The first `connect()` then
  // finds a client without a token, the second finds no client; neither may open the dialog.
  run(keychain->deleteEntry(std::string(app::agent::DeviceAgentAccessStore::kTokenPrefix) + id));
  run(screen->connect(id));
  EXPECT_TRUE(connected.empty());
  run(screen->connect("no-such-client"));
  EXPECT_TRUE(connected.empty());
}

TEST_F(AgentAccessScreenTest, AnAnswerAfterThePageWentAddsNothing) {
  auto screen = make();
  holdAddDialog = true;
  Future<void> adding = screen->addAgent();
  // The page ends while the add dialog is open, and the answer comes after. The screen itself
  // still exists, so it is the page's life it has to check after the wait. The command's future
  // still completes.
  page->end();
  addDialog.complete(AgentAccessAddAnswer{"Late", AgentAccess::read});
  run(adding);
  EXPECT_TRUE(service->clients().empty());
  EXPECT_TRUE(connected.empty());
}

TEST_F(AgentAccessScreenTest, ClientLinesTellTheirLastCall) {
  auto screen = make();
  run(service->addClient("Claude Code", AgentAccess::prepare));
  app::agent::AgentClient client = service->clients()[0].client();
  // Notes the call's time and the name the client gave itself. The loop's clock then moves by 3
  // minutes, which is below the 10 of `kRecentCall`, so the line gives the age and the client is
  // shown as active.
  service->seen(client, std::string("claude-code"));
  loop().advance(Duration::minutes(3));
  const auto lines = screen->clientLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].subtitle, "connects as claude-code · last call 3 minutes ago");
  EXPECT_TRUE(lines[0].recent);
  run(screen->setAccess(lines[0].id, AgentAccess::pay));
  EXPECT_EQ(service->clients()[0].access, AgentAccess::pay);
  run(screen->revoke(lines[0].id));
  EXPECT_TRUE(screen->clientLines().empty());
}

TEST_F(AgentAccessScreenTest, TheActivityLightCountsWholeMinutes) {
  struct Case {
    const char* name;
    std::optional<Duration> since;
    bool recent;
  };
  // Whole minutes are counted: 599 seconds are 9 minutes and recent, 600 are 10 and no longer so.
  // A client that never called is not recent.
  const Case cases[] = {
      {"never called", std::nullopt, false},
      {"just now", Duration::seconds(0), true},
      {"9 minutes 59 seconds", Duration::seconds(599), true},
      {"10 minutes", Duration::seconds(600), false},
      {"an hour", Duration::minutes(60), false},
  };
  // Read once for all rows, so the time between the call and `now` is exactly the row's.
  const DateTime now = loopNow();
  for (const Case& c : cases) {
    app::agent::AgentClientRecord client;
    if (c.since) client.lastSeen = now - *c.since;
    EXPECT_EQ(AgentAccessScreen::isRecent(client, now), c.recent) << c.name;
  }
}

TEST_F(AgentAccessScreenTest, TheSwitchPauseAndTheEndpointLine) {
  auto screen = make();
  EXPECT_FALSE(screen->enabled());
  EXPECT_EQ(screen->endpointLine(), "Not listening");
  // Held for the case, so that no other program takes the port first.
  const qm::testing::ReservedPort reserved(qm::testing::ReservedPort::Use::forListener);
  const std::uint16_t port = reserved.port();
  // The port is put into the stored settings and loaded by the service, so that it listens on the
  // reserved one. The raw string is cut after "port" to let the number in.
  run(preferences->setString(app::agent::DeviceAgentAccessStore::kSettingsKey,
                             R"({"enabled":false,"port":)" + std::to_string(port) + "}"));
  run(service->load());
  run(screen->setEnabled(true));
  EXPECT_TRUE(screen->enabled());
  EXPECT_EQ(screen->endpointLine(), "Listening on this computer only, at http://127.0.0.1:" + std::to_string(port) + "/mcp");
  screen->copyEndpoint();
  ASSERT_EQ(clipboardBackend->writes.size(), 1u);
  EXPECT_EQ(clipboardBackend->writes[0].text, "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  // The endpoint holds no token, so it is copied as ordinary text.
  EXPECT_FALSE(clipboardBackend->writes[0].secret);
  run(screen->pause());
  EXPECT_TRUE(screen->paused());
  run(screen->resume());
  EXPECT_FALSE(screen->paused());
  run(screen->setEnabled(false));
  EXPECT_FALSE(screen->enabled());
  EXPECT_EQ(screen->endpointLine(), "Not listening");
}

TEST_F(AgentAccessScreenTest, APortInUseShowsTheProblem) {
  // The port stays held once the other listener has gone, so that the
  // second start finds it free.
  const qm::testing::ReservedPort reserved(qm::testing::ReservedPort::Use::forListener);
  const std::uint16_t port = reserved.port();
  // Takes the port before the service starts, so that its start fails.
  auto taken = net::TcpListener::bind("127.0.0.1", port);
  run(preferences->setString(app::agent::DeviceAgentAccessStore::kSettingsKey,
                             R"({"enabled":true,"port":)" + std::to_string(port) + "}"));
  run(service->load());
  run(service->start());
  // Made only after the failed start: the screen has to find the problem in what the service
  // keeps, as it was not there to be told.
  auto screen = make();
  EXPECT_EQ(screen->problemTitle().value_or(""), "Port " + std::to_string(port) + " is in use by another program.");
  taken.reset();
  // Off and on again makes the service try the port anew; a start that works clears the problem
  // kept.
  run(screen->setEnabled(false));
  run(screen->setEnabled(true));
  EXPECT_FALSE(screen->problemTitle());
}

// The agent wallet's lines follow each change of its history while the page
// is open: a history checked has the wallets read again and shows the
// figure read then (never the one found while it was owed, not even before
// the read ends); one owed again, or being checked, says so at once. The
// wallet chosen, the limits typed and the policy stay.
TEST_F(AgentAccessScreenTest, TheAgentWalletsLinesFollowEachChangeOfItsHistory) {
  const WalletHistoryState owed(WalletHistory::owed);
  const WalletHistoryState checking(WalletHistory::checking);
  const WalletHistoryState checked(WalletHistory::checked);
  // Owed with a time for the next try. The line reads as for any owed history; the time is not
  // shown.
  const WalletHistoryState backingOff =
      testing::ScriptedHistories::backingOff(loop().wallNow() + Duration::seconds(120));
  agentWallet("bot");
  agentWallet("spare");
  bind("bot");
  struct Case {
    const char* name;
    WalletHistoryState before;
    WalletHistoryState after;
    std::string shownBefore;
    std::string shownAfter;
    bool readAgain;
  };
  const Case cases[] = {
      {"owed, then checked", owed, checked, "Not checked yet", "12,000 sats", true},
      {"checking, then checked", checking, checked, "Checking…", "12,000 sats", true},
      {"checked, then owed with a back-off", checked, backingOff, "0 sats", "Not checked yet", false},
      {"checked, then checking", checked, checking, "0 sats", "Checking…", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedHistories histories;
    scripted = &histories;
    histories.put("bot", c.before);
    // Starts each round at 0, since the round before left 12,000 in the list.
    allWallets = {wallet("bot", "Bot wallet", 0), wallet("spare", "Spare", 0)};
    auto screen = make();
    EXPECT_EQ(screen->agentsUseLine().value_or(""), "Agents use: Bot wallet · " + c.shownBefore);
    // Tells a read of the wallets from a full load: a full load would put the policy's 10000 back
    // into the field and clear the mark.
    screen->setFieldText(Field::single, "777");
    ASSERT_TRUE(screen->dirty());

    // Changed without telling the screen, so 12,000 can appear only if the wallets are read again.
    allWallets[0].availableSats = BigInt(12000);
    histories.set("bot", c.after);
    if (c.readAgain) {
      // At this point the history is already checked but the balance held is still the old 0.
      // Showing "0 sats" here would name a figure found before the check, so the earlier text
      // stays until the read ends.
      EXPECT_EQ(screen->agentsUseLine().value_or(""), "Agents use: Bot wallet · " + c.shownBefore)
          << "the figure found so far is no figure of the wallet";
    }
    loop().runUntilIdle();
    EXPECT_EQ(screen->agentsUseLine().value_or(""), "Agents use: Bot wallet · " + c.shownAfter);
    const auto options = screen->walletOptions();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].text, "Bot wallet · " + c.shownAfter);
    EXPECT_EQ(options[1].text, "Spare · 0 sats") << "read again or not, the other wallet's figure is its own";
    EXPECT_EQ(screen->preselectedWallet(), std::optional<std::size_t>(0));
    EXPECT_EQ(screen->fieldText(Field::single), "777");
    EXPECT_TRUE(screen->dirty());
    screen.reset();
    // A change told after the screen is gone must not reach it; the loop is run to bring out any
    // work it would have started.
    histories.set("bot", owed);
    loop().runUntilIdle();
    // Cleared before the round's local `histories` goes, so the fixture is not left pointing at
    // it.
    scripted = nullptr;
  }
}

}  // namespace agent_access_screen_test
}  // namespace qm::ui
