/*
 * Checks the shell's navigation, commands, wallet list and update check in layers, from pure
 * functions up to the model over a wallet facade. History and command tables run on plain values.
 * The model tests then drive a DesktopShellModel whose ports are fakes that record calls and
 * answer from fields the test sets. Time is a virtual loop, so deferred work and the reload delay
 * happen when a test drains or advances it, and a check made before that sees the state unchanged.
 * The last groups add a database, keychain and fake worker, and a scripted release check.
 */
#include "app/services/facade_test_support.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/core/finished_flow.h"
#include "app/ui/core/titled_page.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/ui/widgets/model/update_banner_texts.h"
#include "app/models/db_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/ui/core/fake_ports.h"
#include "app/services/startup/later_services.h"
#include "app/ui/shell/model/shell_composition.h"
#include "app/ui/shell/model/wallets_pane_model.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/value/value.h"
#include "testing/fake_wallet_worker.h"
#include "testing/wallets_of_database.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::ui {
namespace {

using Strings = std::vector<std::string>;

// ---- the history rules as pure functions ----

TEST(ShellHistoryTest, RulesAsATable) {
  enum class Op { Go, Back, Forward, Prune };
  // Back and Forward take no key; the replay loop below reads it for Go and Prune alone.
  struct Step {
    Op op;
    std::string key;  // for Go; for Prune the one key removed
  };
  // The expected state is the full entry list, the position shown in it, and whether a later entry
  // remains to go forward to. Checking the index apart from the entries matters because back and
  // forward move it without touching the list.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Strings entries;
    std::size_t index;
    bool canForward;
  };
  // Going somewhere cuts what lies after the index before it appends: overview and contacts at
  // index 0, then activity, gives overview and activity at index 1. Pruning puts the index on the
  // last entry left: overview, wallet:w1, contacts at index 0 without wallet:w1 is overview,
  // contacts at index 1. In the last row the prunes leave first wallet:w1 alone and then nothing,
  // so the history falls back to a single overview.
  const Case cases[] = {
      {"the start", {}, {"overview"}, 0, false},
      {"back at the start does nothing", {{Op::Back, ""}}, {"overview"}, 0, false},
      {"forward at the end does nothing", {{Op::Forward, ""}}, {"overview"}, 0, false},
      {"overview, contacts, back, activity drops contacts",
       {{Op::Go, "contacts"}, {Op::Back, ""}, {Op::Go, "activity"}},
       {"overview", "activity"},
       1,
       false},
      {"the same key adds no entry", {{Op::Go, "contacts"}, {Op::Go, "contacts"}}, {"overview", "contacts"}, 1, false},
      {"overview, wallets, overview keeps three entries",
       {{Op::Go, "wallets"}, {Op::Go, "overview"}},
       {"overview", "wallets", "overview"},
       2,
       false},
      {"back twice reaches the first overview",
       {{Op::Go, "wallets"}, {Op::Go, "overview"}, {Op::Back, ""}, {Op::Back, ""}},
       {"overview", "wallets", "overview"},
       0,
       true},
      {"back then forward", {{Op::Go, "wallets"}, {Op::Back, ""}, {Op::Forward, ""}}, {"overview", "wallets"}, 1, false},
      {"a deleted wallet pruned to the last index",
       {{Op::Go, "wallet:w1"}, {Op::Back, ""}, {Op::Prune, "wallet:w1"}},
       {"overview"},
       0,
       false},
      {"pruning shows the last entry, not the one shown",
       {{Op::Go, "wallet:w1"}, {Op::Go, "contacts"}, {Op::Back, ""}, {Op::Back, ""}, {Op::Prune, "wallet:w1"}},
       {"overview", "contacts"},
       1,
       false},
      {"pruning every entry leaves overview",
       {{Op::Go, "wallet:w1"}, {Op::Prune, "overview"}, {Op::Prune, "wallet:w1"}},
       {"overview"},
       0,
       false},
  };
  for (const auto& c : cases) {
    // A default history is already the starting state, overview at index 0, as the row with no
    // steps proves; no setup call is needed.
    ShellHistory h;
    for (const auto& s : c.steps) {
      // The rules return a new history and leave their argument alone, so each result has to be
      // assigned back or the step would have no effect.
      switch (s.op) {
        case Op::Go: h = historyGo(h, s.key); break;
        case Op::Back: h = historyBack(h); break;
        case Op::Forward: h = historyForward(h); break;
        // Pruning takes a list of keys, since several wallets can vanish in one reload; the braces
        // make a list of one.
        case Op::Prune: h = historyPrune(h, {s.key}); break;
      }
    }
    EXPECT_EQ(h.entries, c.entries) << c.name;
    EXPECT_EQ(h.index, c.index) << c.name;
    EXPECT_EQ(h.canGoForward(), c.canForward) << c.name;
  }
  // With no key to remove, pruning must hand back an equal history, here overview and wallets at
  // index 1, so a reload that loses no wallet does not move the person.
  ShellHistory untouched = historyGo(ShellHistory{}, "wallets");
  EXPECT_EQ(historyPrune(untouched, {}), untouched);
}

// ---- the command table ----

TEST(ShellCommandsTest, TableRowByRow) {
  struct Case {
    ShellCmd cmd;
    const char* labelKey;
    Strings sequences;
  };
  // Rows are compared with the table by position, so their order is part of the expectation: a
  // command added or moved in the table needs the same change here.
  const Case cases[] = {
      {ShellCmd::palette, "menuCommandPalette", {"Ctrl+K"}},
      {ShellCmd::newPayment, "menuNewPayment", {"Ctrl+N"}},
      {ShellCmd::receive, "menuReceive", {"Ctrl+Shift+R"}},
      {ShellCmd::newWallet, "menuNewWallet", {"Ctrl+Shift+N"}},
      {ShellCmd::overview, "menuOverview", {"Ctrl+1"}},
      {ShellCmd::activity, "menuActivity", {"Ctrl+2"}},
      {ShellCmd::contacts, "menuContacts", {"Ctrl+3"}},
      {ShellCmd::profile, "menuProfile", {"Ctrl+4"}},
      {ShellCmd::toggleSidebar, "menuToggleSidebar", {"Ctrl+Alt+S"}},
      {ShellCmd::back, "menuBack", {"Ctrl+[", "Alt+Left"}},
      {ShellCmd::forward, "menuForward", {"Ctrl+]", "Alt+Right"}},
      {ShellCmd::settings, "menuSettings", {"Ctrl+,"}},
  };
  const auto& table = shellCommandTable();
  // This has to stop the test on a mismatch, because the loop indexes the cases with the table's
  // own size and would read past their end if the table were longer.
  ASSERT_EQ(table.size(), std::size(cases));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(table[i].cmd, c.cmd) << c.labelKey;
    EXPECT_EQ(table[i].labelKey, c.labelKey) << c.labelKey;
    // Back and forward have two sequences, the bracket first and the arrow second; the comparison
    // covers the order of the sequences as well as their text.
    EXPECT_EQ(linuxShortcuts(table[i]), c.sequences) << c.labelKey;
  }
  // The desktop's own chord stays in the table.
  const KeyChord sidebar = shellCommandSpec(ShellCmd::toggleSidebar).chord;
  // The chord sets command and control together, while the Linux sequence expected above for this
  // same row is Ctrl+Alt+S. Checking both keeps a change made for one platform from altering the
  // other unnoticed.
  EXPECT_TRUE(sidebar.command && sidebar.control && !sidebar.shift);
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  // The label ends in the single ellipsis character, not three full stops, so a catalogue entry
  // typed with dots fails here.
  EXPECT_EQ(shellCommandLabel(en, ShellCmd::palette), "Command Palette…");
  EXPECT_EQ(shellCommandLabel(en, ShellCmd::settings), "Settings…");
}

// ---- the shell on the virtual clock ----

struct FakePage : Page {
  explicit FakePage(std::string n) : name(std::move(n)) {}
  // Tests tell one page from another by this text, read back through pageName.
  std::string name;
};

// A route whose page is not a FakePage gives the placeholder text instead of a crash, so a wrong
// page on top shows up as a readable mismatch.
std::string pageName(const RouteEntry& entry) {
  auto* page = dynamic_cast<FakePage*>(entry.page());
  return page ? page->name : std::string("<none>");
}

// Fields other than the id and name stay at their defaults, under which a wallet counts as having
// its keys on the device; tests that need one without keys clear keysOnDevice afterwards.
app::WalletInfo wallet(std::string id, std::string name) {
  app::WalletInfo info;
  info.walletId = std::move(id);
  info.name = std::move(name);
  return info;
}

// Fills the model's ports with fakes that capture this rig and read its fields when called, so a
// test can change walletList, activeId, designated or unseen after make() and the next call sees
// it. The exception is identityKey: make() looks at whether it is set to decide if the port exists
// at all, so it has to be set first.
class ShellRig {
 public:
  ShellRig() : loop(EventLoop::createVirtual()), snacks(SnackQueue::create()) {}
  // The shell goes first and the loop is then drained, so tasks it had queued run while the fields
  // the fakes write to still exist. Leaving this to member destruction would end those fields
  // before the shell.
  ~ShellRig() {
    shell.reset();
    loop->runUntilIdle();
  }

  // Every entry connected to a recording fake; answers come from `answers`
  // when it holds one, else at once from `walletList`.
  void make() {
    DesktopShellModel::Deps deps;
    // Makes the builder for one pane's first page. The name is captured by value because the
    // builder outlives this call and runs when its pane is first needed.
    auto root = [this](std::string name) -> ShellRoutes::PaneRoot {
      return [this, name](const PageContext&, DesktopShellModel&) {
        built.push_back(name);
        return std::make_unique<FakePage>(name);
      };
    };
    deps.routes.overview = root("overview");
    deps.routes.activity = root("activity");
    deps.routes.wallets = root("wallets");
    deps.routes.contacts = root("contacts");
    deps.routes.profile = root("profile");
    deps.routes.settings = root("settings");
    deps.routes.agentRequests = root("agent-requests");
    deps.routes.agentActivity = root("agent-activity");
    // The wallet's id goes into the page name, so a test can see from the top page which wallet
    // was opened, for example "detail w1".
    deps.routes.walletDetail = [this](const PageContext&, const app::WalletInfo& w) {
      built.push_back("detail " + w.walletId);
      return std::make_unique<FakePage>("detail " + w.walletId);
    };
    // Stands for the page of a wallet key that matches no listed wallet; the history may hold such
    // a key until the next reload prunes it.
    deps.routes.walletGone = [this](const PageContext&) {
      built.push_back("gone");
      return std::make_unique<FakePage>("gone");
    };
    // The bool result says whether a wallet was made: popping with true leads to a reload, popping
    // without a value does not. The last field of the route is the question asked before the page
    // may close, and null means it closes without asking.
    deps.routes.createWallet = [] {
      return Route<bool>{std::string(kCreateWalletRouteName),
                         [](const PageContext&) { return std::make_unique<FakePage>("create"); }, nullptr};
    };
    // The txid is copied into the builder, because the transaction is a reference whose owner may
    // be gone or changed by the time the page is built; one test reuses the same object for a
    // second payment.
    deps.routes.transactionDetail = [](const app::TransactionInfo& tx) {
      return AnyRoute(wideRoute<NoResult>([txid = tx.txid](const PageContext&) {
        return std::make_unique<FakePage>("tx " + txid);
      }));
    };
    deps.routes.getPaidCode = [this](const std::string& id, const std::string& name) {
      calls.push_back("get paid " + id + " " + name);
    };
    // Keeping noWallet makes the start of a flow visible: an empty onNoWallet at the end of a test
    // proves that no send flow was begun. The call record also tells whether a navigator was
    // handed over.
    deps.routes.sendFlow = [this](Navigator* navigator, std::function<void()> noWallet) {
      calls.push_back(navigator ? "send flow" : "send flow without pane");
      onNoWallet = std::move(noWallet);
    };
    // For screens that give no answer; answering below makes the same kind of page for those that
    // end with a bool. Both name the page by screen and wallet, such as "pay key w1".
    auto screen = [](std::string name) {
      return [name](const app::WalletInfo& w) {
        return AnyRoute(Route<NoResult>{name, [name, id = w.walletId](const PageContext&) {
                                           return std::make_unique<FakePage>(name + " " + id);
                                         },
                                         nullptr});
      };
    };
    auto answering = [](std::string name) {
      return [name](const app::WalletInfo& w) {
        return Route<bool>{name, [name, id = w.walletId](const PageContext&) {
                             return std::make_unique<FakePage>(name + " " + id);
                           },
                           nullptr};
      };
    };
    deps.routes.payPaymentKey = screen("pay key");
    deps.routes.moveMoney = answering("move");
    deps.routes.sendToAddress = answering("to address");
    // The call is counted before it is answered, so a load still waiting shows in loads. Queued
    // answers are used in the order of the calls; the Completer taken here shares its outcome with
    // the test's own copy, which lets a test finish overlapping loads in any order.
    deps.loadWallets = [this]() -> Future<std::vector<app::WalletInfo>> {
      ++loads;
      if (!answers.empty()) {
        auto completer = answers.front();
        answers.pop_front();
        return completer.future();
      }
      // Answers with a copy of the list as it is now, so a later change to walletList reaches the
      // shell through another load and not behind its back.
      return makeReadyFuture(std::vector<app::WalletInfo>(walletList));
    };
    // Read apart from the wallet list, which lets a test move the designation and check that no
    // list load was needed.
    deps.designatedWallet = [this]() { return makeReadyFuture(std::optional<std::string>(designated)); };
    deps.activeWalletId = [this] { return activeId; };
    deps.unseenFor = [this](const std::string& id) { return unseen[id]; };
    // Records the call and also clears the count, as a tracker would; without the reset a wallet
    // would look unseen again at the next check and the record would grow.
    deps.markSeen = [this](const std::string& id) {
      calls.push_back("seen " + id);
      unseen[id] = 0;
    };
    deps.snacks = snacks->handle();
    deps.catalogue = [] { return *l10n::catalogueNamed("en"); };
    deps.pageShown = [this] { ++shownAgain; };
    // Leaving the port empty is how a missing identity service is modelled, which is different
    // from a service that is there and answers that it has no key.
    if (identityKey) {
      deps.identityPaymentKey = [this]() -> Future<std::optional<std::string>> {
        // The failure comes through the returned future and not as an exception thrown from the
        // call, so it takes the path of a keychain read that fails later.
        if (*identityKey == "fail") return makeFailedFuture<std::optional<std::string>>(
            std::make_exception_ptr(StateError("keychain locked")));
        return makeReadyFuture(std::optional<std::string>(*identityKey == "none" ? std::nullopt
                                                                                   : std::optional(*identityKey)));
      };
    }
    // The prefix marks text that went through this conversion; a clipboard holding the bare key
    // would show that the step had been skipped.
    deps.sharedKeyText = [](const std::string& key) { return "shared:" + key; };
    deps.clipboard = std::make_shared<Clipboard>(clipboardBackend);
    // Keeps the lead sentence and adds a fixed mark instead of the error's own words, so the test
    // can check which lead the shell chose without depending on error texts.
    deps.errorSnack = [](const std::exception_ptr&, const std::string& lead) {
      SnackMessage message;
      message.text = lead + " (error)";
      message.tone = SnackTone::Failure;
      return message;
    };
    // The ports are moved into the model, so everything on deps has to be set before this line.
    shell = std::make_unique<DesktopShellModel>(std::move(deps));
    shell->start();
    // Draining here delivers the first wallet load before the test acts. That load has already
    // raised loads, which is why the tests compare with a count taken after make().
    loop->runUntilIdle();
  }

  // Panes are built when first shown, so the pane must have been opened before this is called; an
  // unbuilt one would be a null pointer dereferenced here.
  Navigator& pane(const std::string& key) { return *shell->builtPane(key); }
  std::string topOf(const std::string& key) { return pageName(pane(key).top()); }
  void push(const std::string& key, const std::string& name) {
    // The future of a push completes when its page closes, so it is let go here; waiting for it
    // would stall the test with the page still open.
    ignore(pane(key).push(Route<NoResult>{name, [name](const PageContext&) { return std::make_unique<FakePage>(name); },
                                          nullptr}));
    // Navigation notices are deferred to a later task; running them now lets the caller check the
    // shell as it stands after them.
    loop->runUntilIdle();
  }
  std::string snackText() { return snacks->current() ? snacks->current()->text : std::string(); }

  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<SnackQueue> snacks;
  std::unique_ptr<DesktopShellModel> shell;
  Strings built;
  Strings calls;
  std::vector<app::WalletInfo> walletList;
  std::deque<Completer<std::vector<app::WalletInfo>>> answers;
  std::optional<std::string> designated;
  std::string activeId;
  // Asking for a wallet not in the map adds it with zero, so ids need no entry before they are
  // used.
  std::map<std::string, std::int64_t> unseen;
  std::function<void()> onNoWallet;
  int loads = 0;
  // How often a page was told shown again.
  int shownAgain = 0;
  // "none", "fail" or the key; unset: no identity service.
  std::optional<std::string> identityKey;
  std::shared_ptr<FakeClipboardBackend> clipboardBackend = std::make_shared<FakeClipboardBackend>();
};

// Follows one history through panes with pages pushed on them. The rule under test is the order of
// back: the top page of the shown pane closes first, and the history moves only when that pane is
// at its first page.
TEST(DesktopShellModelTest, HistoryThroughTheShell) {
  ShellRig rig;
  rig.make();
  EXPECT_EQ(rig.shell->history().entries, Strings{"overview"});
  EXPECT_FALSE(rig.shell->canGoBack());
  rig.shell->back();
  EXPECT_EQ(rig.shell->currentKey(), "overview");
  // A pushed page in the first pane enables back, and back closes it first.
  rig.push("overview", "page");
  // The history still has a single entry here, so it is the pushed page alone that makes going
  // back possible.
  EXPECT_TRUE(rig.shell->canGoBack());
  rig.shell->back();
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.topOf("overview"), "overview");
  EXPECT_FALSE(rig.shell->canGoBack());

  // Overview, Contacts, Back, Activity: contacts leaves the history, its pane stays.
  rig.shell->go("contacts");
  rig.push("contacts", "chat");
  // Contacts has the chat on top, so this back spends itself on the chat; the key stays contacts
  // and the history index stays at 1.
  rig.shell->back();
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.topOf("contacts"), "contacts") << "back closes the pushed page first";
  EXPECT_EQ(rig.shell->currentKey(), "contacts");
  rig.push("contacts", "chat again");
  // The entries are now overview, contacts, overview. Overview has nothing pushed, so the next
  // back steps in the history to contacts, where the page pushed before is still on top.
  rig.shell->go("overview");
  rig.shell->back();
  EXPECT_EQ(rig.shell->currentKey(), "contacts");
  EXPECT_EQ(rig.topOf("contacts"), "chat again") << "a pane keeps its stack";
  // Two backs are needed from here: this one closes the pushed page, and the one after it moves
  // from contacts at index 1 to the first overview at index 0.
  rig.shell->back();
  rig.loop->runUntilIdle();
  rig.shell->back();
  // From index 0 this cuts both contacts and the second overview before adding activity.
  rig.shell->go("activity");
  EXPECT_EQ(rig.shell->history().entries, (Strings{"overview", "activity"}));
  // Panes are listed in the order they were built and are kept apart from the history, so contacts
  // is still there although no history entry leads to it.
  EXPECT_EQ(rig.shell->paneKeys(), (Strings{"overview", "contacts", "activity"}));

  // The same key returns its pane to the root without a history entry.
  rig.push("activity", "detail");
  rig.shell->go("activity");
  // Checked without running the loop: the return to the first page happens inside go(), not in a
  // later task.
  EXPECT_EQ(rig.topOf("activity"), "activity");
  EXPECT_EQ(rig.shell->history().entries, (Strings{"overview", "activity"}));

  // Hiding the sidebar keeps the pane and the history.
  rig.shell->toggleSidebar();
  EXPECT_FALSE(rig.shell->sidebarVisible());
  EXPECT_EQ(rig.shell->currentKey(), "activity");
  EXPECT_EQ(rig.shell->history().entries.size(), 2u);
}

TEST(DesktopShellModelTest, BackAsksThePageFirstAndARefusalKeepsEverything) {
  ShellRig rig;
  rig.make();
  rig.shell->go("contacts");
  // The last field is the page's own answer to being closed, here a future that says false. It
  // stands for a page with unsaved input.
  ignore(rig.pane("contacts").push(Route<NoResult>{
      "unsaved", [](const PageContext&) { return std::make_unique<FakePage>("unsaved"); },
      [] { return makeReadyFuture(false); }}));
  rig.loop->runUntilIdle();
  rig.shell->back();
  // The answer comes as a future, so the refusal takes effect only once the loop has run; a check
  // before this would not show whether the page really stays.
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.topOf("contacts"), "unsaved");
  EXPECT_EQ(rig.shell->currentKey(), "contacts") << "the history does not move while the page stays";
}

// The last page of a flow that is over (an import that failed) is not
// kept: leaving its pane and choosing the pane again opens its first page,
// as the pane's row says. A flow that still goes on stays where it was.
TEST(DesktopShellModelTest, AFlowThatIsOverIsNotKeptWhenItsPaneIsLeft) {
  // Adds the finished-flow question to a page. The shell can ask it through the second base, so
  // pages without that interface, such as the form below it, are simply not asked.
  struct FlowEnd final : FakePage, FinishedFlowPage {
    FlowEnd(std::string name, bool over) : FakePage(std::move(name)), over(over) {}
    bool flowFinished() const override { return over; }
    bool over;
  };
  struct Case {
    const char* name;
    bool over;
    const char* topAfter;
  };
  // In the first row the form pushed before the import goes as well, since the pane is back at its
  // first page and not one page down. In the second row the whole stack stays and the import is
  // still on top.
  const Case cases[] = {{"a failed import", true, "wallets"}, {"an import that runs", false, "import"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRig rig;
    rig.make();
    rig.shell->go("wallets");
    rig.push("wallets", "form");
    // Copied out of the row so that the page builder holds a plain bool rather than a reference
    // into the table.
    const bool over = c.over;
    ignore(rig.pane("wallets").push(Route<NoResult>{
        "import", [over](const PageContext&) { return std::make_unique<FlowEnd>("import", over); }, nullptr}));
    rig.loop->runUntilIdle();
    // Another pane has to come in front for the rule to be tried; choosing the wallets pane while
    // it is shown would return it to its first page in either case.
    rig.shell->go("activity");
    rig.loop->runUntilIdle();
    rig.shell->go("wallets");
    rig.loop->runUntilIdle();
    EXPECT_EQ(rig.topOf("wallets"), c.topAfter);
  }
}

TEST(DesktopShellModelTest, PushAndPopReachTheObserverAfterTheEvent) {
  ShellRig rig;
  rig.make();
  // Building and starting the shell may have asked for redraws already, so the checks count from
  // here.
  const auto before = rig.shell->redrawsAsked();
  ignore(rig.pane("overview").push(
      Route<NoResult>{"p", [](const PageContext&) { return std::make_unique<FakePage>("p"); }, nullptr}));
  // Right after the push the count must be unchanged: an observer is not called while the
  // navigator is still in the middle of its own change.
  EXPECT_EQ(rig.shell->redrawsAsked(), before) << "deferred to a later task";
  rig.loop->runUntilIdle();
  // Exactly one request per change, here for the push and below for the pop, so a navigation does
  // not cause several redraws.
  EXPECT_EQ(rig.shell->redrawsAsked(), before + 1);
  rig.pane("overview").pop();
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.shell->redrawsAsked(), before + 2);
}

// Each time a page comes back in front, the shell tells (the keychain then
// looks whether it opened, so that what the page shows as not known is read
// again); a page pushed over another is no page shown again. Each step runs
// from where the one before left the shell.
TEST(DesktopShellModelTest, APageShownAgainIsToldEachTimeItComesBackInFront) {
  // One rig serves all rows in turn, so the steps depend on their order: the forward step needs
  // the back before it, and the last push needs the wallet's pane in front.
  ShellRig rig;
  rig.walletList = {wallet("w1", "Daily")};
  rig.make();
  struct Step {
    const char* name;
    std::function<void(ShellRig&)> act;
    int told;
  };
  // In the step that pushes "export" and then chooses the same pane, the push adds nothing and the
  // return to the first page adds one, so the whole step counts one.
  const Step steps[] = {
      {"a page pushed over the first", [](ShellRig& r) { r.push("overview", "page"); }, 0},
      {"the page under it, once it closes", [](ShellRig& r) { r.shell->back(); }, 1},
      {"a wallet's pane chosen", [](ShellRig& r) { r.shell->go("wallet:w1"); }, 1},
      {"the pane gone back to", [](ShellRig& r) { r.shell->back(); }, 1},
      {"the pane gone forward to", [](ShellRig& r) { r.shell->forward(); }, 1},
      {"the pane in front chosen again, back at its first page",
       [](ShellRig& r) {
         r.push("wallet:w1", "export");
         r.shell->go("wallet:w1");
       },
       1},
      {"the window brought back to the front", [](ShellRig& r) { r.shell->shownAgain(); }, 1},
  };
  for (const Step& step : steps) {
    // The counter is never reset between steps, so each row looks at the difference its own action
    // made.
    const int before = rig.shownAgain;
    step.act(rig);
    rig.loop->runUntilIdle();
    EXPECT_EQ(rig.shownAgain - before, step.told) << step.name;
  }
}

TEST(DesktopShellModelTest, TitlesAndMissingWallets) {
  ShellRig rig;
  rig.walletList = {wallet("w1", "Daily")};
  rig.make();
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  struct Case {
    const char* key;
    const char* section;
    const char* title;
  };
  // A wallet key takes the wallet's name as its title. A wallet that is not listed, and even a key
  // no pane has, fall back to the general "Wallet" under Wallets, so the toolbar has text for them
  // too. Settings stands under no section and leaves that part blank.
  const Case cases[] = {
      {"overview", "Vault", "Overview"},
      {"activity", "Vault", "Activity"},
      {"wallets", "Wallets", "All wallets"},
      {"contacts", "People", "Contacts"},
      {"settings", "", "Settings"},
      {"agent-requests", "Agents", "Requests"},
      {"agent-activity", "Agents", "Activity"},
      {"wallet:w1", "Wallets", "Daily"},
      {"wallet:gone", "Wallets", "Wallet"},
      {"something", "Wallets", "Wallet"},
  };
  for (const auto& c : cases) {
    auto [section, title] = rig.shell->titleFor(en, c.key);
    EXPECT_EQ(section, c.section) << c.key;
    EXPECT_EQ(title, c.title) << c.key;
  }
  // Taken from the localisation rather than written out, so the check follows a change in the
  // catalogue's wording.
  EXPECT_EQ(rig.shell->titleFor(en, "profile").second,
            l10n::AppLocalizations(en).identityDetailProfilePanel());

  rig.shell->go("wallet:w1");
  EXPECT_EQ(rig.topOf("wallet:w1"), "detail w1");
  rig.shell->go("wallet:unknown");
  // An unknown wallet can be opened and gets the page for a missing one; it is not refused at
  // once, because a list still loading might hold it.
  EXPECT_EQ(rig.topOf("wallet:unknown"), "gone");
  // The next reload drops the pane of the wallet still absent.
  ignore(rig.shell->loadWallets());
  rig.loop->runUntilIdle();
  // The list loaded again without the wallet, so its pane and its history entry are both dropped.
  // The entries before it move up as the last, which puts wallet:w1 in front again.
  EXPECT_EQ(rig.shell->builtPane("wallet:unknown"), nullptr);
  EXPECT_EQ(rig.shell->history().entries, (Strings{"overview", "wallet:w1"}));
  EXPECT_EQ(rig.shell->currentKey(), "wallet:w1");
}

TEST(DesktopShellModelTest, DeletedWalletPrunedToTheLastEntry) {
  ShellRig rig;
  rig.walletList = {wallet("w1", "Daily")};
  rig.make();
  rig.shell->go("wallet:w1");
  // The wallet vanishes from what the next load returns, which is all the shell learns of a
  // deletion: it compares its keys with the new list.
  rig.walletList = {};
  ignore(rig.shell->loadWallets());
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.shell->history().entries, Strings{"overview"});
  EXPECT_EQ(rig.shell->currentKey(), "overview");
  EXPECT_FALSE(rig.shell->canGoForward());
  // The pane goes with the history entry, so nothing of the deleted wallet's pages stays behind a
  // key that can no longer be reached.
  EXPECT_EQ(rig.shell->paneKeys(), Strings{"overview"});
}

TEST(DesktopShellModelTest, WalletEventsAsATable) {
  // The event is a function so that every call makes a fresh message and the three sends of a
  // burst share no object.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<const app::worker::WalletIsolateMessageBase>()> event;
    bool reloads;
  };
  // A rename reloads by default, since its success field is true unless set, and the same event
  // with success false does not. What decides is thus the content of a message and not its type
  // alone: coins unlocked successfully but without a transaction leave the list as it is.
  const Case cases[] = {
      {"wallet created", [] { return std::make_shared<app::worker::WalletCreatedEvent>(app::worker::WalletCreatedKeys{.walletId = "w", .walletName = "n", .rootAddress = "a"}); },
       true},
      {"renamed", [] { return std::make_shared<app::worker::WalletRenamedEvent>(app::worker::WalletRenamedKeys{.requestId = "r", .walletId = "w", .name = "n"}); },
       true},
      {"renamed without success",
       [] { return std::make_shared<app::worker::WalletRenamedEvent>(app::worker::WalletRenamedKeys{.requestId = "r", .walletId = "w", .name = "n", .success = false}); },
       false},
      {"BEEF created without success",
       [] { return std::make_shared<app::worker::BEEFCreatedEvent>(app::worker::BEEFCreatedEventKeys{.invoiceId = "i"}); }, false},
      {"coins unlocked without a transaction",
       [] { return std::make_shared<app::worker::CoinsUnlockedEvent>(app::worker::CoinsUnlockedEventKeys{.walletId = "w", .success = true}); },
       false},
      {"status", [] { return std::make_shared<app::worker::WalletStatusEvent>(app::worker::WalletStatusKeys{.status = "ready", .message = "m"}); },
       false},
  };
  for (const auto& c : cases) {
    ShellRig rig;
    rig.make();
    const int before = rig.loads;
    // Three events 100 ms apart.
    for (int i = 0; i < 3; ++i) {
      // The pointer the factory returns lives until the end of this statement, which is long
      // enough because the shell is given the message by reference for the call.
      rig.shell->walletEvent(*c.event());
      rig.loop->advance(Duration::milliseconds(100));
    }
    // The events fall at 0, 100 and 200 ms and the clock then stands at 300. This step reaches
    // 599, which is 399 ms after the last event, and the next one reaches 600, exactly 400 after
    // it. A delay counted from the first event would have fired by 400.
    rig.loop->advance(Duration::milliseconds(299));
    EXPECT_EQ(rig.loads, before) << c.name << ": nothing before 400 ms after the last";
    rig.loop->advance(Duration::milliseconds(1));
    rig.loop->runUntilIdle();
    EXPECT_EQ(rig.loads, before + (c.reloads ? 1 : 0)) << c.name;
    // Long enough for any further timer left by the first two events to fire; the count staying
    // put shows that each event replaced the wait before it.
    rig.loop->advance(Duration::seconds(2));
    EXPECT_EQ(rig.loads, before + (c.reloads ? 1 : 0)) << c.name << ": one reload for the burst";
  }
}

TEST(DesktopShellModelTest, OverlappingReloadsKeepTheNewerList) {
  ShellRig rig;
  rig.make();
  Completer<std::vector<app::WalletInfo>> older, newer;
  // The calls take their answers in order, so the first load waits on older and the second on
  // newer.
  rig.answers = {older, newer};
  ignore(rig.shell->loadWallets());
  ignore(rig.shell->loadWallets());
  newer.complete({wallet("w1", "Daily")});
  rig.loop->runUntilIdle();
  // The first load answers last, with a wallet that has since been deleted. Its result must be
  // dropped, because taking whichever answer arrives last would bring the deleted wallet back into
  // the sidebar.
  older.complete({wallet("w1", "Daily"), wallet("w0", "Deleted since")});
  rig.loop->runUntilIdle();
  // Stops here on a wrong size, since the next line indexes the first wallet.
  ASSERT_EQ(rig.shell->wallets().size(), 1u);
  EXPECT_EQ(rig.shell->wallets()[0].walletId, "w1");
}

TEST(DesktopShellModelTest, DesignationMovesWithoutAListReload) {
  ShellRig rig;
  rig.walletList = {wallet("w1", "A"), wallet("w2", "B")};
  rig.designated = "w1";
  rig.make();
  EXPECT_EQ(rig.shell->brc100WalletId(), "w1");
  int views = 0;
  // Listeners of the view redraw what shows the wallets, so the count stands for the redraws that
  // a designation causes.
  rig.shell->walletsView().addListener([&] { ++views; });
  const int loads = rig.loads;
  rig.designated = "w2";
  ignore(rig.shell->loadBrc100Wallet());
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.shell->brc100WalletId(), "w2");
  // The move is told once, though the list itself has not changed; without this the mark would
  // stay on the old wallet.
  EXPECT_EQ(views, 1);
  ignore(rig.shell->loadBrc100Wallet());
  rig.loop->runUntilIdle();
  EXPECT_EQ(views, 1) << "the same designation changes nothing";
  // Neither call touched the list, which keeps a change of designation cheap however many wallets
  // there are.
  EXPECT_EQ(rig.loads, loads);
}

TEST(DesktopShellModelTest, ActionsWithoutAnActiveWallet) {
  ShellRig rig;
  rig.make();
  rig.shell->receive();
  EXPECT_EQ(rig.snackText(), "No active wallet: create one first");
  // Receiving leads to the wallets pane as well as saying why, so the person lands where a wallet
  // can be made.
  EXPECT_EQ(rig.shell->currentKey(), "wallets");
  // Dismissed so that the next check reads a new message; the same text is expected again, and the
  // old snack would satisfy it.
  rig.snacks->dismiss();
  rig.shell->go("overview");
  rig.shell->payPaymentKey();
  EXPECT_EQ(rig.snackText(), "No active wallet: create one first");
  // Unlike receive and send, paying to a payment key stays on the pane it was asked from and
  // pushes nothing there.
  EXPECT_EQ(rig.shell->currentKey(), "overview");
  EXPECT_FALSE(rig.pane("overview").canPop());
  // A payment says it as the others do, and starts no send flow.
  rig.snacks->dismiss();
  rig.shell->send();
  EXPECT_EQ(rig.snackText(), "No active wallet: create one first");
  EXPECT_FALSE(rig.onNoWallet) << "a send flow was started without a wallet";
  EXPECT_EQ(rig.shell->currentKey(), "wallets");
}

// Where wallets exist but none is active, no action asks for a wallet to
// be made: the person is asked to make one active, or told that none has
// its keys here.
TEST(DesktopShellModelTest, ActionsWithWalletsButNoneActiveAskForNoNewWallet) {
  app::WalletInfo bare = wallet("w2", "Part way");
  // The list holds this wallet but it cannot sign here, so it must not count as one the person
  // could make active.
  bare.keysOnDevice = false;
  struct Case {
    const char* name;
    std::vector<app::WalletInfo> wallets;
    const char* said;
  };
  // The choice of sentence depends on whether some listed wallet has its keys: one that does is
  // enough to ask for it to be made active, even beside one that does not.
  const Case cases[] = {
      {"a wallet with its keys", {wallet("w1", "Daily"), bare}, "No active wallet: make one active in Wallets"},
      {"wallets without their keys alone", {bare},
       "None of your wallets has its keys on this device, so none can pay or be paid here."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRig rig;
    rig.walletList = c.wallets;
    rig.make();
    // Runs the three actions through member pointers on the same shell, so they are held to one
    // wording and a new sentence in one of them fails here.
    for (auto action : {&DesktopShellModel::receive, &DesktopShellModel::send, &DesktopShellModel::payPaymentKey}) {
      rig.snacks->dismiss();
      (rig.shell.get()->*action)();
      EXPECT_EQ(rig.snackText(), c.said);
    }
    EXPECT_FALSE(rig.onNoWallet);
    // Neither the code to be paid with nor a send flow was reached; both fakes would have left a
    // record.
    EXPECT_TRUE(rig.calls.empty());
  }
}

TEST(DesktopShellModelTest, ActionsWithAnActiveWallet) {
  ShellRig rig;
  rig.walletList = {wallet("w1", "Daily")};
  // The id has to match a listed wallet for the actions to find it; the list and this setting come
  // from separate ports.
  rig.activeId = "w1";
  rig.make();
  rig.shell->receive();
  EXPECT_EQ(rig.calls, Strings{"get paid w1 Daily"});
  // These actions push on the pane in front, overview here, one over the other, and the pages are
  // there without a run of the loop. The wallet's id in each name shows that the active wallet was
  // passed on.
  rig.shell->payPaymentKey();
  EXPECT_EQ(rig.topOf("overview"), "pay key w1");
  rig.shell->moveToMyWallet();
  EXPECT_EQ(rig.topOf("overview"), "move w1");
  rig.shell->sendToAddress();
  EXPECT_EQ(rig.topOf("overview"), "to address w1");
}

TEST(DesktopShellModelTest, NewWalletOverAPushedPage) {
  ShellRig rig;
  rig.make();
  rig.shell->go("wallets");
  rig.push("wallets", "detail");
  const int loads = rig.loads;
  ignore(rig.shell->newWallet());
  EXPECT_EQ(rig.shell->history().entries, (Strings{"overview", "wallets"}));
  // The list and the creation page: the detail pushed before is gone, so closing the creation page
  // leads to the list and not to an unrelated wallet. The pane was already shown, so the history
  // gained no entry.
  EXPECT_EQ(rig.pane("wallets").depth(), 2u);
  EXPECT_EQ(rig.topOf("wallets"), "create");
  // The toolbar names the creation page, not the list it was opened over.
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  using Title = std::pair<std::string, std::string>;
  EXPECT_EQ(rig.shell->titleFor(en, "wallets"), (Title{"Wallets", "Create New Wallet"}));
  // Popping without a value is what a cancelled creation looks like to the shell, which must not
  // reload for it.
  rig.pane("wallets").pop();
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.shell->titleFor(en, "wallets"), (Title{"Wallets", "All wallets"}));
  EXPECT_EQ(rig.loads, loads) << "a cancelled creation reloads nothing";
  ignore(rig.shell->newWallet());
  // The true here is the page's result and the only difference from the cancelled run; it makes
  // the shell load the list once.
  rig.pane("wallets").pop(true);
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.loads, loads + 1);
}

// While no wallet can be listed a wallet made would not be listed either:
// the sidebar's and the palette's New wallet are not offered and the
// command opens nothing; once the list reads they are back.
TEST(DesktopShellModelTest, NoNewWalletWhileNoWalletCanBeListed) {
  ShellRig rig;
  Completer<std::vector<app::WalletInfo>> held;
  // Failed before it is queued, so the very first load in make() meets the error and the shell
  // starts with its lists held.
  held.completeError(std::make_exception_ptr(
      app::CodedException("The wallet deletions under way could not be read", app::ErrorCode::keychainLocked)));
  rig.answers = {held};
  rig.make();
  ASSERT_TRUE(rig.shell->walletsView().value().notListed.has_value());
  EXPECT_TRUE(rig.shell->offers(ShellCmd::newWallet)) << "the menus are made once";
  // The two questions differ on purpose: offers() answers for menus built once and depends on what
  // is connected, while this one follows the present state of the list.
  EXPECT_FALSE(rig.shell->offersNewWalletNow());
  ignore(rig.shell->newWallet());
  rig.loop->runUntilIdle();
  const Navigator* wallets = rig.shell->builtPane("wallets");
  // Either outcome is right: the pane was never built, or it was and shows the list alone. What
  // must not be there is a second page.
  EXPECT_TRUE(wallets == nullptr || wallets->depth() == 1u) << "a held list opened the creation page";

  // No answer is queued any more, so this load reads walletList. Though that list is empty it was
  // read successfully, which is enough to offer a new wallet again.
  rig.loop->runUntilComplete(rig.shell->loadWallets());
  EXPECT_TRUE(rig.shell->offersNewWalletNow());
  ignore(rig.shell->newWallet());
  EXPECT_EQ(rig.topOf("wallets"), "create");
}

// Only a hold of the lists empties them: a read that fails for another
// cause, even one with a sentence of its own, keeps the wallets shown.
TEST(DesktopShellModelTest, OnlyAHeldListEmptiesTheWallets) {
  struct Case {
    const char* name;
    app::ErrorCode code;
    bool emptied;
  };
  // The first two codes mean that no list can be shown at all. The others are failures of one
  // read, and emptying the sidebar for them would look as if the wallets were gone. An unread
  // deletion record is among these, so its own code must not be mistaken for a hold.
  const Case cases[] = {
      {"the keychain is locked", app::ErrorCode::keychainLocked, true},
      {"the keychain could not be read", app::ErrorCode::keychainUnreadable, true},
      {"a record of the deletions under way that does not read holds nothing", app::ErrorCode::walletDeletionsUnread,
       false},
      {"a chain service not reached", app::ErrorCode::chainServiceUnreachable, false},
      {"a failure with no code", app::ErrorCode::unknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRig rig;
    rig.walletList = {wallet("w1", "Daily")};
    rig.make();
    // One wallet must be shown before the failure, or an empty list afterwards would prove
    // nothing.
    ASSERT_EQ(rig.shell->wallets().size(), 1u);
    Completer<std::vector<app::WalletInfo>> failed;
    failed.completeError(std::make_exception_ptr(app::CodedException("failed", c.code)));
    rig.answers = {failed};
    rig.loop->runUntilComplete(rig.shell->loadWallets());
    // The list and notListed change together: an emptied list comes with the reason, and a kept
    // list has none.
    EXPECT_EQ(rig.shell->wallets().empty(), c.emptied);
    EXPECT_EQ(rig.shell->walletsView().value().notListed.has_value(), c.emptied);
  }
}

// The toolbar names the page a person is on: a creation page, an import
// form or the import's progress page pushed on a pane, also under a sheet or a card over it (the back-up
// reminder stands over the creation page); any other page on top, or a
// sheet over the list, leaves the pane's own name.
TEST(DesktopShellModelTest, TheTitleNamesThePageUnderTheSheetsOverIt) {
  const std::string sheet = kSheetRouteName;
  struct Case {
    const char* name;
    std::vector<std::string> pushed;  // on the wallets pane, from the bottom
    const char* title;
  };
  // The search goes down from the top past sheets and stops at the first other page, whose route
  // name decides. With creation, detail and a sheet it skips the sheet, meets detail, and gives
  // the pane's own "All wallets"; the creation page further down is not looked for.
  const Case cases[] = {
      {"the list", {}, "All wallets"},
      {"a sheet over the list", {sheet}, "All wallets"},
      {"the creation page", {std::string(kCreateWalletRouteName)}, "Create New Wallet"},
      {"the reminder over the creation page", {std::string(kCreateWalletRouteName), sheet}, "Create New Wallet"},
      {"two cards over it", {std::string(kCreateWalletRouteName), sheet, sheet}, "Create New Wallet"},
      {"the phrase form", {std::string(kImportMnemonicRouteName)}, "Import from Recovery Phrase"},
      {"a sheet over the WIF form", {std::string(kImportWifRouteName), sheet}, "Import from WIF"},
      {"the extended key form", {std::string(kImportXprivRouteName)}, "Import from Xpriv"},
      {"the import's progress page", {std::string(kImportMnemonicRouteName), std::string(kImportProgressRouteName)},
       "Importing Wallet"},
      {"its leave question over it", {std::string(kImportProgressRouteName), sheet}, "Importing Wallet"},
      {"a rescan's progress page", {std::string(kRescanProgressRouteName)}, "Rescanning History"},
      {"another page over a form", {std::string(kImportWifRouteName), "detail"}, "All wallets"},
      {"a sheet over another page over the creation page",
       {std::string(kCreateWalletRouteName), "detail", sheet},
       "All wallets"},
  };
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  using Title = std::pair<std::string, std::string>;
  for (const Case& c : cases) {
    // A new rig for each row, since pages pushed for one would still be on the stack for the next.
    ShellRig rig;
    rig.make();
    rig.shell->go("wallets");
    for (const std::string& name : c.pushed) rig.push("wallets", name);
    EXPECT_EQ(rig.shell->titleFor(en, "wallets"), (Title{"Wallets", c.title})) << c.name;
  }
  // In Arabic the form's own title.
  ShellRig rig;
  rig.make();
  rig.shell->go("wallets");
  rig.push("wallets", std::string(kImportMnemonicRouteName));
  rig.push("wallets", sheet);
  const l10n::Catalogue ar = *l10n::catalogueNamed("ar");
  EXPECT_EQ(rig.shell->titleFor(ar, "wallets").second, l10n::AppLocalizations(ar).importMnemonicTitle());
  // Guards the check above: if the form's title were missing and both fell back to the pane's
  // name, the comparison with the form's title alone might not tell.
  EXPECT_NE(rig.shell->titleFor(ar, "wallets").second, l10n::AppLocalizations(ar).desktopAllWallets());
}

// A page that names itself (an import's page: what runs, then its end)
// names the breadcrumb alike in each state it passes through, under a sheet
// over it too; the shell tells its listeners when that title changes, and
// not at every change of the page.
TEST(DesktopShellModelTest, APageThatNamesItselfNamesTheBreadcrumbInEachOfItsStates) {
  // A page, a titled page and a source of notices in one. Title listeners are passed to the
  // ordinary listener list, so a notice goes out on every show(), whether or not the title
  // differs, as a page with a running clock would send.
  struct TitledFake final : FakePage, TitledPage, app::ListenableService {
    TitledFake() : FakePage("titled") {}
    std::string pageTitle() const override { return title; }
    std::uint64_t addTitleListener(std::function<void()> listener) override { return addListener(std::move(listener)); }
    // Counting removals lets the test see when the shell stops following the page, which a title
    // check alone would not reveal.
    void removeTitleListener(std::uint64_t id) override {
      removeListener(id);
      ++removed;
    }
    // The title is set before the notice, so a listener that reads it back gets the new one.
    void show(std::string now) {
      title = std::move(now);
      notifyListeners();
    }
    std::string title = "Resuming Import";
    int removed = 0;
  };
  using Title = std::pair<std::string, std::string>;
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  // The import and the rescan pages have different fixed titles of their own, and both must give
  // way to what the page says of itself.
  for (const std::string_view route : {kImportProgressRouteName, kRescanProgressRouteName}) {
    SCOPED_TRACE(std::string(route));
    ShellRig rig;
    rig.make();
    rig.shell->go("wallets");
    // Points into a page the pane's stack owns, so it may be used only until that page is popped.
    TitledFake* page = nullptr;
    ignore(rig.pane("wallets").push(Route<NoResult>{std::string(route),
                                                    [&page](const PageContext&) {
                                                      auto made = std::make_unique<TitledFake>();
                                                      page = made.get();
                                                      return made;
                                                    },
                                                    nullptr}));
    rig.loop->runUntilIdle();
    ASSERT_NE(page, nullptr);
    int told = 0;
    const std::uint64_t listener = rig.shell->addListener([&told] { ++told; });
    struct Case {
      const char* title;
      bool changes;
    };
    // The first row repeats the title the page starts with, so a notice arrives but the shell's
    // listeners must hear nothing. The later rows go away from a title and back to it, so
    // returning to an earlier title counts as a change too.
    const Case cases[] = {
        {"Resuming Import", false},  // a tick of its clock: the title stays
        {"Import Waits for WhatsOnChain", true},
        {"Resuming Import", true},
        {"Import Failed", true},
    };
    for (const Case& c : cases) {
      const int before = told;
      page->show(c.title);
      rig.loop->runUntilIdle();
      EXPECT_EQ(rig.shell->titleFor(en, "wallets"), (Title{"Wallets", c.title})) << c.title;
      // Asks whether listeners were told at all, not how often, so one title change may cause more
      // than one notice without failing.
      EXPECT_EQ(told > before, c.changes) << c.title;
    }
    // Its leave question over it: the page below still names it.
    rig.push("wallets", kSheetRouteName);
    page->show("Wallet Added");
    rig.loop->runUntilIdle();
    EXPECT_EQ(rig.shell->titleFor(en, "wallets"), (Title{"Wallets", "Wallet Added"}));
    EXPECT_EQ(page->removed, 0) << "followed still";
    // Gone: the pane's own name, and the shell no longer follows it.
    rig.pane("wallets").popUntilFirst();
    rig.loop->runUntilIdle();
    EXPECT_EQ(rig.shell->titleFor(en, "wallets"), (Title{"Wallets", "All wallets"}));
    // The listener holds a reference to told, which is declared after the rig and so ends before
    // it; left in place it could be called during the shell's teardown with that reference dead.
    rig.shell->removeListener(listener);
  }
}

// A wallet an import has just made may not be in the list the shell last
// loaded: opening it reloads the list first, so its own page opens rather
// than nothing; one that is not there after all leads to the wallets list.
TEST(DesktopShellModelTest, OpeningAWalletTheListDoesNotHoldYetReloadsTheListFirst) {
  ShellRig rig;
  rig.make();
  rig.shell->go("wallets");
  rig.push("wallets", std::string(kImportProgressRouteName));
  const int loads = rig.loads;
  // Changed without a load, so the shell's list is still the empty one from the start, as just
  // after an import.
  rig.walletList = {wallet("w-new", "Savings")};
  ignore(rig.shell->openWallet("w-new"));
  rig.loop->runUntilIdle();
  // One load answers the question; the key and the page are checked after it because opening waits
  // for that load.
  EXPECT_EQ(rig.loads, loads + 1);
  EXPECT_EQ(rig.shell->currentKey(), "wallet:w-new");
  EXPECT_EQ(rig.topOf("wallet:w-new"), "detail w-new");
  // Listed already: no reload.
  rig.shell->go("wallets");
  ignore(rig.shell->openWallet("w-new"));
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.loads, loads + 1);
  EXPECT_EQ(rig.shell->currentKey(), "wallet:w-new");
  // Not there after a reload either.
  ignore(rig.shell->openWallet("w-gone"));
  rig.loop->runUntilIdle();
  // Opening a wallet that a fresh list does not hold leads away from the wallet pane shown before,
  // so the person sees what there is and not a page for a missing wallet.
  EXPECT_EQ(rig.shell->currentKey(), "wallets");
}

TEST(DesktopShellModelTest, ShowPaymentBuildsTheActivityPane) {
  ShellRig rig;
  rig.make();
  // The pane does not exist yet, so showing a payment must build it before it has a stack to push
  // the detail on.
  EXPECT_EQ(rig.shell->builtPane("activity"), nullptr);
  app::TransactionInfo tx;
  tx.txid = "t1";
  rig.shell->showPayment(tx);
  EXPECT_EQ(rig.topOf("activity"), "tx t1");
  EXPECT_TRUE(rig.pane("activity").top().isWide());
  // Already on activity: back to the list first, then the detail over it.
  tx.txid = "t2";
  rig.shell->showPayment(tx);
  // Two and not three: the first payment's detail was dropped, so going back from t2 leads to the
  // list and not to t1.
  EXPECT_EQ(rig.pane("activity").depth(), 2u);
  EXPECT_EQ(rig.topOf("activity"), "tx t2");
}

TEST(DesktopShellModelTest, SameContactTwiceIsHeardTwice) {
  ShellRig rig;
  rig.make();
  Strings heard;
  // The listener skips an empty value, so the record holds the contacts chosen and not a clearing
  // of the choice.
  rig.shell->selectedContact().addListener([&] {
    if (auto key = rig.shell->selectedContact().value()) heard.push_back(*key);
  });
  rig.shell->showContact("peer1");
  rig.shell->showContact("peer1");
  // A plain observable that ignores equal values would give one entry; choosing a contact already
  // selected still has to open its chat again.
  EXPECT_EQ(heard, (Strings{"peer1", "peer1"}));
  EXPECT_EQ(rig.shell->currentKey(), "contacts");
}

TEST(DesktopShellModelTest, ArrivingPaymentMarkedSeenAfterTheEvent) {
  ShellRig rig;
  rig.walletList = {wallet("w1", "Daily")};
  rig.make();
  rig.unseen["w1"] = 2;
  rig.shell->go("wallet:w1");
  // Marking seen notifies others, so it waits for the current task to end instead of happening
  // inside the call that shows the pane.
  EXPECT_TRUE(rig.calls.empty()) << "after the current task";
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.calls, Strings{"seen w1"});
  rig.unseen["w1"] = 1;
  // This is the call for a payment that arrives while the wallet is already in front, when no
  // navigation would trigger the marking.
  rig.shell->markShownWalletSeen();
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.calls, (Strings{"seen w1", "seen w1"}));
  rig.shell->go("overview");
  rig.unseen["w1"] = 1;
  rig.shell->markShownWalletSeen();
  rig.loop->runUntilIdle();
  // The count for w1 is 1 again but overview is in front, so the payment keeps its mark until the
  // wallet is opened.
  EXPECT_EQ(rig.calls.size(), 2u) << "only the wallet shown";
}

TEST(DesktopShellModelTest, CopyThePaymentKey) {
  struct Case {
    const char* name;
    std::optional<std::string> identityKey;
    const char* snack;
    SnackTone tone;
    const char* clipboard;
  };
  // A missing service and a service without a key read the same to the person. Where no key is
  // copied the clipboard has to stay untouched, so a failure does not wipe what was there.
  const Case cases[] = {
      {"no identity service", std::nullopt, "No payment key yet: set one up under Profile", SnackTone::Plain, ""},
      {"no key", "none", "No payment key yet: set one up under Profile", SnackTone::Plain, ""},
      {"a key", "02abc", "Payment key copied", SnackTone::Success, "shared:02abc"},
      {"failing", "fail", "The payment key is not available. (error)", SnackTone::Failure, ""},
  };
  for (const auto& c : cases) {
    ShellRig rig;
    // Has to come before make(), which decides from it whether the identity port is connected.
    rig.identityKey = c.identityKey;
    rig.make();
    ignore(rig.shell->copyPaymentKey());
    rig.loop->runUntilIdle();
    // Stops the test when there is no snack, because its tone is read through this pointer below.
    ASSERT_NE(rig.snacks->current(), nullptr) << c.name;
    EXPECT_EQ(rig.snackText(), c.snack) << c.name;
    EXPECT_EQ(rig.snacks->current()->tone, c.tone) << c.name;
    EXPECT_EQ(rig.clipboardBackend->text(), c.clipboard) << c.name;
  }
}

TEST(DesktopShellModelTest, CommandsAndMenus) {
  ShellRig rig;
  rig.make();
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  auto commands = rig.shell->commands(en);
  // The palette is not connected, so it is not offered.
  ASSERT_EQ(commands.size(), 11u);
  // The table has twelve commands and the palette is left out, which gives the eleven counted
  // above.
  for (const auto& c : commands) EXPECT_NE(c.cmd, ShellCmd::palette);
  // Takes the action from the built list and runs it, so the link from a command to the shell is
  // tested and not just its label.
  for (auto& c : commands) {
    if (c.cmd == ShellCmd::activity) c.action();
  }
  EXPECT_EQ(rig.shell->currentKey(), "activity");
  auto menus = rig.shell->menus(en);
  ASSERT_EQ(menus.size(), 5u);
  EXPECT_EQ(menus[0].title, "Quillmoor");
  EXPECT_EQ(menus[3].title, "Go");
  // The Go menu keeps only back and forward.
  ASSERT_EQ(menus[3].groups.size(), 1u);
  // The panes the commands can open are not repeated in this menu; a command added to it would
  // have to be meant, and changed here.
  EXPECT_EQ(menus[3].groups[0].size(), 2u);
}

TEST(DesktopShellModelTest, AnUnconnectedPaneIsNotOffered) {
  ShellRig rig;
  rig.make();
  // Nothing but the catalogue is connected, so each command's offer shows what it depends on.
  DesktopShellModel::Deps deps;
  deps.catalogue = [] { return *l10n::catalogueNamed("en"); };
  DesktopShellModel bare(std::move(deps));
  EXPECT_FALSE(bare.offers(ShellCmd::overview));
  EXPECT_FALSE(bare.offers(ShellCmd::newWallet));
  // Going back works on the shell's own history and needs no route, so it is offered even here,
  // where there is nowhere to go.
  EXPECT_TRUE(bare.offers(ShellCmd::back));
  auto menus = bare.menus(*l10n::catalogueNamed("en"));
  // Menus without content are kept as empty ones, so the positions used to look them up stay the
  // same whatever is connected.
  ASSERT_EQ(menus.size(), 5u);
  EXPECT_TRUE(menus[1].groups.empty()) << "the File menu has nothing offered";
}

}  // namespace
}  // namespace qm::ui

namespace qm::ui {
namespace {

// Counts arrivals per wallet and records each marking, so a test can see both that the shell
// marked a wallet and that another kept its count.
class CountingTracker final : public app::IncomingPaymentTracker {
 public:
  // Looks the wallet up without adding it: the method is const, and an unknown wallet has nothing
  // unseen.
  std::int64_t unseenFor(const std::string& walletId) const override {
    auto it = unseen.find(walletId);
    return it == unseen.end() ? 0 : it->second;
  }
  // Sends no notice, unlike arrive(), so a marking made in answer to a notice does not start
  // another round.
  void markSeen(const std::string& walletId) override {
    unseen[walletId] = 0;
    seen.push_back(walletId);
  }
  // Raises the count before telling the listeners, because they read it to decide whether there is
  // something to mark.
  void arrive(const std::string& walletId) {
    ++unseen[walletId];
    notifyListeners();
  }
  std::map<std::string, std::int64_t> unseen;
  Strings seen;
};

TEST(ShellCompositionTest, TrackerNotificationsMarkTheShownWalletSeen) {
  auto loop = EventLoop::createVirtual();
  Services services;
  auto tracker = std::make_shared<CountingTracker>();
  services.provide<app::IncomingPaymentTracker>(tracker);
  auto snacks = SnackQueue::create();
  ShellRoutes routes;
  auto deps = shellDepsOver(services, routes, snacks->handle(), [] { return *l10n::catalogueNamed("en"); }, nullptr);
  // Replaces the loader made from the services, since no facade is provided here to list from. It
  // has to happen before the ports are moved into the shell.
  deps.loadWallets = [] { return makeReadyFuture(std::vector<app::WalletInfo>{wallet("w1", "Daily")}); };
  auto shell = std::make_unique<DesktopShellModel>(std::move(deps));
  // Connects the tracker's notices to the shell; without it arrive() would reach nobody and
  // nothing would be marked.
  ShellServiceFeed feed(services, *shell);
  shell->start();
  loop->runUntilIdle();
  shell->go("wallet:w1");
  tracker->arrive("w1");
  // The notice is handled inside arrive(), but the marking it leads to is queued, so nothing is
  // recorded yet.
  EXPECT_TRUE(tracker->seen.empty()) << "after the current task";
  loop->runUntilIdle();
  EXPECT_EQ(tracker->seen, Strings{"w1"});
  EXPECT_EQ(tracker->unseenFor("w1"), 0);
  // No facade: no active wallet.
  EXPECT_FALSE(shell->activeWallet().has_value());
  shell.reset();
  loop->runUntilIdle();
}

}  // namespace
}  // namespace qm::ui

// ---- the shell over the wallet facade and a wallet database ----

namespace qm::ui {
namespace {

using app::testing::settle;
using app::testing::settleUntil;
using qm::testing::FakeWalletWorker;

// The shell's production collaborators over a wallet facade on a fake worker
// and a wallet database in a temporary folder, filled through the wallet
// storage.
class FacadeShellRig {
 public:
  // `before` sets the keychain up before the facade starts, as an earlier
  // run left it, and the facade completes what it owes as the start-up does.
  explicit FacadeShellRig(std::function<void(FacadeShellRig&)> before = nullptr)
      : loop(EventLoop::createVirtual()),
        databases(app::DbService::Options{[dir = folder.path()] { return makeReadyFuture(std::string(dir)); }}) {
    // The database is opened before the callback below, so the callback can store rows, and before
    // the facade, whose wallet list reads the same database.
    db = loop->runUntilComplete(databases.openWalletDB("test"));
    if (before) before(*this);
    app::BitcoinWalletService::Options options = app::testing::facadeOptionsOver(keychain, folder.path(), fake);
    options.wallets = std::make_shared<qm::testing::WalletsOfDatabase>(db);
    facade = app::BitcoinWalletService::create(std::move(options));
    // Comes before the initialisation, so deletions left over from an earlier run are dealt with
    // first and the facade does not start on wallets that are on their way out.
    loop->runUntilComplete(facade->completeOwedDeletions());
    loop->runUntilComplete(facade->initialize(nullptr, "test"));
    settle(*loop);
    services.provide<app::BitcoinWalletService>(facade);
    services.provide<app::IncomingPaymentTracker>(tracker);
  }
  ~FacadeShellRig() {
    // Taken down in the order of use: the feed refers to the shell, the shell's ports call the
    // facade, and the facade reads the database. Closing an earlier layer first would leave a
    // later one calling into something gone.
    feed.reset();
    shell.reset();
    loop->runUntilComplete(facade->shutdown());
    settle(*loop, Duration::seconds(1));
    loop->runUntilComplete(databases.closeAll());
  }

  void store(const std::string& id, const std::string& name, int minute, bool deleted = false) {
    wallet::WalletMetadataEntity row;
    row.walletId = id;
    row.name = name;
    row.walletType = "hd";
    row.network = "test";
    // A deleted wallet keeps its row and carries this flag, so the listing has to filter it out;
    // the tests delete by storing the same wallet again with the flag set.
    row.isDeleted = deleted;
    // The minute is the sort key the tests use: a higher one is a newer wallet and comes earlier
    // in the list.
    row.createdAt = DateTime::utc(2026, 3, 1, 12, minute);
    row.lastAccessedAt = row.createdAt;
    row.confirmedBalance = "0";
    row.unconfirmedBalance = "0";
    // Storing an id again replaces its row.
    if (auto known = rows.find(id); known != rows.end()) row.id = known->second;
    // The id that put returns is kept, so a second store of the same wallet updates its row
    // instead of adding another with the same wallet id.
    rows[id] = wallet::walletMetadataEntitys(*db).put(row);
  }

  void make() {
    ShellRoutes routes;
    routes.walletDetail = [](const PageContext&, const app::WalletInfo& w) {
      return std::make_unique<FakePage>("detail " + w.walletId);
    };
    routes.wallets = [](const PageContext&, DesktopShellModel&) { return std::make_unique<FakePage>("wallets"); };
    routes.createWallet = [] {
      return Route<bool>{std::string(kCreateWalletRouteName),
                         [](const PageContext&) { return std::make_unique<FakePage>("create"); }, nullptr};
    };
    DesktopShellModel::Deps deps = shellDepsOver(services, std::move(routes), snacks->handle(),
                                                 [] { return *l10n::catalogueNamed("en"); }, nullptr, &databases);
    // Wraps the real loader to count its calls. The capture copies the old function before the
    // assignment replaces it; reading deps.loadWallets inside the body would instead call this
    // wrapper again.
    deps.loadWallets = [this, read = deps.loadWallets] {
      ++loads;
      return read();
    };
    shell = std::make_unique<DesktopShellModel>(std::move(deps));
    // Created before start(), so an event that comes during the first load already finds its way
    // to the shell.
    feed = std::make_unique<ShellServiceFeed>(services, *shell);
    shell->start();
    // The fake worker answers from its own thread, so waiting for the loop to be idle once would
    // not be enough here.
    settle(*loop);
  }

  // Keeps the order of the shell's list, so a comparison checks the sorting too.
  Strings ids() const {
    Strings out;
    for (const auto& w : shell->wallets()) out.push_back(w.walletId);
    return out;
  }
  // Sends the event as a message from the worker, so it passes through the facade's stream and the
  // feed before it reaches the shell. With success false it reports a change that did not happen.
  void renamed(const std::string& id, bool success) {
    ValueMapBuilder keys;
    keys.set("requestId", Value("r-" + id));
    keys.set("walletId", Value(id));
    keys.set("name", Value("Renamed"));
    keys.set("success", Value(success));
    fake.emit(FakeWalletWorker::message("WalletRenamed", std::move(keys).build()));
  }

  // The first member, so it is built before and destroyed after the others and catches what they
  // log while starting and while closing down.
  LogCapture logs;
  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir folder;
  app::DbService databases;
  std::shared_ptr<db::Database> db;
  std::map<std::string, std::int64_t> rows;
  // This and the worker are declared before the facade that uses them, so they outlive it when the
  // rig is destroyed.
  host::InMemorySecureStorage keychain;
  FakeWalletWorker fake;
  std::shared_ptr<app::BitcoinWalletService> facade;
  std::shared_ptr<CountingTracker> tracker = std::make_shared<CountingTracker>();
  Services services;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::unique_ptr<DesktopShellModel> shell;
  std::unique_ptr<ShellServiceFeed> feed;
  int loads = 0;
};

TEST(ShellOverTheFacadeTest, WalletsActiveWalletAndSeenPaymentsFromTheRealServices) {
  FacadeShellRig rig;
  rig.store("old", "Daily", 1);
  rig.store("new", "Savings", 2);
  rig.store("gone", "Deleted", 3, true);
  rig.make();
  // Starting the shell loads once; events from the facade's own start must not have added a second
  // load.
  EXPECT_EQ(rig.loads, 1);
  EXPECT_EQ(rig.ids(), (Strings{"new", "old"})) << "live wallets, newest first";
  EXPECT_FALSE(rig.shell->brc100WalletId().has_value()) << "no identity service: no designated wallet";

  EXPECT_FALSE(rig.shell->activeWallet().has_value());
  ASSERT_NE(rig.snacks->current(), nullptr);
  EXPECT_EQ(rig.snacks->current()->text, "No active wallet: make one active in Wallets")
      << "a wallet to create was asked for where there are wallets";
  rig.loop->runUntilComplete(rig.facade->setActiveWalletId("old"));
  settle(*rig.loop);
  auto active = rig.shell->activeWallet();
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->name, "Daily");

  // A payment arrives for the wallet shown: it is marked seen after the
  // current task, and one for another wallet stays unseen.
  rig.shell->go("wallet:new");
  rig.tracker->arrive("new");
  rig.tracker->arrive("old");
  EXPECT_TRUE(rig.tracker->seen.empty());
  // Runs the deferred marking for the wallet in front. The payment for "old" came in the same task
  // and keeps its count of 1, since that wallet is not shown.
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.tracker->seen, Strings{"new"});
  EXPECT_EQ(rig.tracker->unseenFor("old"), 1);

  // No identity service: no payment key.
  rig.snacks->dismiss();
  rig.loop->runUntilComplete(rig.shell->copyPaymentKey());
  EXPECT_EQ(rig.snacks->current()->text, "No payment key yet: set one up under Profile");
}

// Only a record of the deletions under way the keychain cannot read holds
// every list, and the wallets' panes say why in the catalogue's words,
// with no way to a new wallet, the menu's included; a record, or an entry,
// that does not read keeps no wallet out: the wallets are listed, one of
// them active (the newest with its keys here, not one without them), a new
// wallet is offered, and the wallets pane says that the record was kept,
// or names the wallet held for a later version's deletion. No sentence of
// a missing active wallet asks for a wallet to be made where there are
// wallets.
TEST(ShellOverTheFacadeTest, OnlyARecordTheKeychainCannotReadHoldsTheListsAndADamagedOneIsSaidBesideThem) {
  // The expected list leaves out the wallet "bare", which the loop adds for every row that is not
  // locked. A name in held or heldByRecord belongs to a wallet missing from listed.
  struct Case {
    const char* name;
    const char* record;
    bool locked;
    Strings listed;
    bool recordKept;
    Strings held;
    // Held for the record that does not read.
    Strings heldByRecord = {};
  };
  // The rows differ in how much the record still tells. An object naming "old" is not the expected
  // list, yet its wallet id matches a wallet here, so that wallet is held back while the record is
  // kept. The same shape naming no wallet here holds nothing. A proper list with an unknown kind
  // of removal holds its wallet too, but that record counts as read, so no sentence says it was
  // kept.
  const Case cases[] = {
      {"the keychain is locked", "[]", true, {}, false, {}},
      {"a damaged text", "garbage{", false, {"new", "old"}, true, {}},
      {"an entry that is no list, of no wallet here", R"({"walletId":"…"})", false, {"new", "old"}, true, {}},
      {"an entry that is no list", R"({"walletId":"old"})", false, {"new"}, true, {}, {"Daily"}},
      {"an entry whose wallet id does not read", R"([{"walletId":7}])", false, {"new", "old"}, true, {}},
      {"an entry of a removal a later version named", R"([{"walletId":"old","removes":"later"}])", false, {"new"},
       false, {"Daily"}},
  };
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  const l10n::AppLocalizations t(en);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeShellRig rig([&](FacadeShellRig& r) {
      r.store("old", "Daily", 1);
      r.store("new", "Savings", 2);
      r.store("bare", "Part way", 3);
      // The deletion of "bare" went part way: none of its keys is here.
      r.loop->runUntilComplete(r.keychain.setString("wallet_mnemonic_old", host::secretText("words of old")));
      r.loop->runUntilComplete(r.keychain.setString("wallet_mnemonic_new", host::secretText("words of new")));
      // The active wallet is the one without keys, so restoring it has to choose another; the
      // expected choice is "new", stored at minute 2, over "old" at minute 1.
      r.loop->runUntilComplete(r.keychain.setString("active_wallet_id", host::secretText("bare")));
      r.loop->runUntilComplete(r.keychain.setString("pending_wallet_deletions", host::secretText(c.record)));
      // Locked after the writes, so that what fails is the facade reading an existing record and
      // not this setup.
      r.keychain.setLocked(c.locked);
    });
    rig.loop->runUntilComplete(rig.facade->restoreActiveWallet());
    rig.make();
    // A reference to the view's value; after the reload in the locked case the value is asked for
    // again instead of read through this name.
    const WalletsView& view = rig.shell->walletsView().value();
    if (c.locked) {
      EXPECT_EQ(rig.ids(), Strings{});
      ASSERT_TRUE(view.notListed.has_value());
      EXPECT_EQ(view.notListed->code(), app::ErrorCode::keychainLocked);
      EXPECT_EQ(walletsEmptyText(view, en), l10n::codeText(en, app::ErrorCode::keychainLocked));
      EXPECT_FALSE(rig.shell->offersNow(ShellCmd::newWallet)) << "the menu offers a new wallet it cannot list";
      EXPECT_FALSE(rig.shell->activeWallet().has_value());
      ASSERT_NE(rig.snacks->current(), nullptr);
      EXPECT_EQ(rig.snacks->current()->text, l10n::codeText(en, app::ErrorCode::keychainLocked));
      rig.snacks->dismiss();
      rig.keychain.setLocked(false);
      // Two waits follow each other: the facade tries the record again after its retry time, and
      // the shell then waits its reload delay before it loads. Either one alone would be too
      // short.
      settle(*rig.loop, app::BitcoinWalletService::kOwedDeletionsReadRetry + kWalletReloadDebounce);
      // The record is an empty list, so once it can be read nothing is held and all three wallets
      // appear, newest first.
      EXPECT_EQ(rig.ids(), (Strings{"bare", "new", "old"}));
      EXPECT_FALSE(rig.shell->walletsView().value().notListed.has_value());
      EXPECT_TRUE(rig.shell->offersNow(ShellCmd::newWallet));
      continue;
    }
    Strings listed = c.listed;
    // Put first because it was stored at minute 3 and the list runs from the newest.
    listed.insert(listed.begin(), "bare");
    EXPECT_EQ(rig.ids(), listed);
    EXPECT_FALSE(view.notListed.has_value());
    EXPECT_TRUE(rig.shell->offersNow(ShellCmd::newWallet));
    // Having no keys does not keep a wallet out of the list; it is shown with the mark that it
    // cannot be used here.
    for (const app::WalletInfo& wallet : view.wallets) {
      EXPECT_EQ(wallet.keysOnDevice, wallet.walletId != "bare") << wallet.walletId;
    }
    // The newest with its keys is active, in place of the one without.
    auto active = rig.shell->activeWallet();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->walletId, "new");
    Strings said;
    // Builds the sentences in the order the pane shows them: wallets held for a later version,
    // wallets held by the unread record, then the kept record. For the object naming "old" that
    // makes two, one naming Daily and one for the record. No row has more than one name of a kind,
    // so the first is enough.
    if (!c.held.empty()) said.push_back(t.walletsHeldForLaterDeletion(c.held.front()));
    if (!c.heldByRecord.empty()) said.push_back(t.walletsHeldByUnreadRecord(c.heldByRecord.front()));
    if (c.recordKept) said.push_back(t.walletsDeletionRecordKept());
    EXPECT_EQ(walletsNotesText(view, en), said);
  }
}

// With wallets but none active, no sentence asks for a wallet to be made:
// one is to be made active, or, when none has its keys here, that is said.
TEST(ShellOverTheFacadeTest, NoActiveWalletIsSaidByWhatThereIs) {
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  const l10n::AppLocalizations t(en);
  struct Case {
    const char* name;
    std::vector<app::WalletInfo> wallets;
    std::string said;
  };
  app::WalletInfo bare = wallet("b", "Part way");
  bare.keysOnDevice = false;
  const Case cases[] = {
      {"no wallet", {}, t.desktopNoActiveWallet()},
      {"wallets, none active", {wallet("a", "Daily"), bare}, t.desktopNoActiveWalletChoose()},
      {"only wallets without their keys", {bare}, t.walletsNoneWithKeysHere()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text depends on the view alone, so it is filled by hand and no facade or shell is
    // started.
    WalletsView view;
    view.wallets = c.wallets;
    EXPECT_EQ(noActiveWalletText(view, en), c.said);
    // With the lists held, the reason for the hold replaces each of the three sentences, since
    // what the view lists then says nothing about which wallets exist.
    view.notListed = app::AppError(app::ErrorCode::keychainLocked);
    EXPECT_EQ(noActiveWalletText(view, en), l10n::codeText(en, app::ErrorCode::keychainLocked));
  }
}

TEST(ShellOverTheFacadeTest, FacadeEventsReloadOnceAfterTheBurstAndPruneADeletedWallet) {
  FacadeShellRig rig;
  rig.store("old", "Daily", 1);
  rig.store("new", "Savings", 2);
  rig.make();
  // Leaves overview, wallet:new and contacts with the middle one shown, so the later deletion has
  // to remove an entry from inside the history and not from its end.
  rig.shell->go("wallet:new");
  rig.shell->go("contacts");
  rig.shell->back();
  ASSERT_EQ(rig.shell->currentKey(), "wallet:new");

  // An event that changes nothing starts no reload.
  rig.renamed("new", false);
  // Longer than the reload delay, so a reload wrongly started by the failed rename would have run
  // by now.
  settle(*rig.loop, Duration::seconds(1));
  EXPECT_EQ(rig.loads, 1);

  // The wallet is deleted; three qualifying events about 100 ms apart. The
  // fake worker sends them on its own thread, so their arrival on the loop's
  // clock is read from the facade's stream rather than assumed.
  rig.store("new", "Savings", 2, true);
  std::vector<Duration> arrivals;
  // The subscription is held in a variable so that it lasts to the end of the test; the arrival
  // times it collects are needed after the burst.
  auto heard = rig.facade->eventStream().listen([&](const app::worker::WalletMessagePtr& m) {
    // Uses the wallet worker's own test for a change, so only messages that should start the
    // reload delay are timed. The pointer is checked first because a stream item may be null.
    if (m && app::worker::changesWallets(*m)) arrivals.push_back(rig.loop->now());
  });
  for (int i = 0; i < 3; ++i) {
    // The events speak of "old" while "new" is the one deleted: any qualifying event loads the
    // whole list, and the deletion is found by comparing it with the history.
    rig.renamed("old", true);
    // Waits for each event before sending the next, so the pauses lie between arrivals and not
    // merely between sends from the test.
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return arrivals.size() == std::size_t(i + 1); }));
    settle(*rig.loop, Duration::milliseconds(100));
  }
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.loads == 2; }, Duration::seconds(2)));
  const Duration reloadedAt = rig.loop->now();
  settle(*rig.loop, Duration::seconds(1));
  EXPECT_EQ(rig.loads, 2) << "one reload for the burst";
  // Checks the premise of a single burst: had two arrivals been as far apart as the delay, two
  // reloads would have been right and the count above would mean nothing.
  for (std::size_t i = 1; i < arrivals.size(); ++i) ASSERT_LT(arrivals[i] - arrivals[i - 1], kWalletReloadDebounce);
  // An exact comparison is possible because both times come from the virtual clock.
  EXPECT_EQ(reloadedAt - arrivals.back(), kWalletReloadDebounce) << "the reload follows the last event";
  EXPECT_EQ(rig.ids(), Strings{"old"});
  // Taking out the middle entry leaves two, and the index goes to the last of them, so contacts is
  // shown and nothing is left to go forward to.
  EXPECT_EQ(rig.shell->history().entries, (Strings{"overview", "contacts"}));
  EXPECT_EQ(rig.shell->currentKey(), "contacts") << "pruned to the last entry";
  EXPECT_FALSE(rig.shell->canGoForward());
  EXPECT_EQ(rig.shell->builtPane("wallet:new"), nullptr);
}

}  // namespace
}  // namespace qm::ui

// ---- the release check ----

namespace qm::ui {
namespace {

// A release check whose outcome the test sets; its check completes when the
// test says so.
class ScriptedUpdateCheck final : public app::UpdateCheckService {
 public:
  void start() override {}
  bool checksReleases() const override { return checks; }
  // Each check gets a new Completer, since one can be completed once; a test must let the shell
  // call this before it completes pending, or it would complete the previous one.
  Future<void> checkNow() override {
    ++checksRun;
    pending = Completer<void>();
    return pending.future();
  }
  std::optional<app::ReleaseManifest> latestManifest() const override { return manifest; }
  std::optional<app::AppVersion> runningVersion() const override { return running; }
  std::optional<app::AppError> lastError() const override { return error; }
  bool updateAvailable() const override { return available; }

  bool checks = true;
  int checksRun = 0;
  Completer<void> pending;
  std::optional<app::ReleaseManifest> manifest;
  std::optional<app::AppVersion> running;
  std::optional<app::AppError> error;
  bool available = false;
};

// Looks through every menu and group, so the test does not depend on where the item is placed.
bool menusOfferTheCheck(const std::vector<ShellMenu>& menus) {
  for (const auto& menu : menus) {
    for (const auto& group : menu.groups) {
      for (const auto& item : group) {
        if (item.checkForUpdates) return true;
      }
    }
  }
  return false;
}

TEST(ShellUpdateCheckTest, OfferedOnlyWhenTheCheckIsRealAndItsOutcomeShownAfterTheCheck) {
  auto loop = EventLoop::createVirtual();
  auto check = std::make_shared<ScriptedUpdateCheck>();
  std::vector<UpdateOutcome> shown;
  auto make = [&](std::shared_ptr<app::UpdateCheckService> service) {
    DesktopShellModel::Deps deps;
    deps.catalogue = [] { return *l10n::catalogueNamed("en"); };
    // The service is asked for through a function and may be null, which stands for a program that
    // provides none.
    deps.updateCheck = [service] { return service; };
    deps.showUpdateOutcome = [&shown](const UpdateOutcome& outcome) {
      shown.push_back(outcome);
      return makeReadyFuture();
    };
    return std::make_unique<DesktopShellModel>(std::move(deps));
  };
  const l10n::Catalogue en = *l10n::catalogueNamed("en");

  // The program's stand-in checks nothing: no menu item, and the action does
  // nothing.
  auto standIn = std::make_shared<ScriptedUpdateCheck>();
  standIn->checks = false;
  auto withStandIn = make(standIn);
  EXPECT_FALSE(withStandIn->offersUpdateCheck());
  EXPECT_FALSE(menusOfferTheCheck(withStandIn->menus(en)));
  // Finishes without any test completing a check, because the shell sees that the service checks
  // nothing and never calls checkNow().
  loop->runUntilComplete(withStandIn->checkForUpdates());
  EXPECT_EQ(standIn->checksRun, 0);
  EXPECT_FALSE(make(nullptr)->offersUpdateCheck()) << "no service provided";

  auto shell = make(check);
  EXPECT_TRUE(menusOfferTheCheck(shell->menus(en)));
  Future<void> checking = shell->checkForUpdates();
  loop->runUntilIdle();
  EXPECT_EQ(check->checksRun, 1);
  EXPECT_TRUE(shown.empty()) << "the outcome waits for the check";
  // The results are set while the check is still pending. The shell has to read them after it
  // completes, so reading them at the start would show no manifest and fail below.
  check->manifest = app::ReleaseManifest{{1, 5, 0}, DateTime::utc(2026, 11, 2, 0, 0), std::nullopt, "https://q.example/r"};
  check->running = app::AppVersion{1, 4, 2};
  check->available = true;
  check->pending.complete();
  loop->runUntilComplete(checking);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].updateAvailable);
  EXPECT_EQ(shown[0].running, (app::AppVersion{1, 4, 2}));
  EXPECT_EQ(shown[0].manifest->pageUrl, "https://q.example/r");

  // A check that ends after the shell has gone shows nothing.
  Future<void> late = shell->checkForUpdates();
  // Lets the second check begin, so that pending is its own Completer and the shell is gone in the
  // middle of a running check.
  loop->runUntilIdle();
  shell.reset();
  // Completing now resumes the work of a shell that no longer exists; it must end without touching
  // that shell or showing an outcome.
  check->pending.complete();
  loop->runUntilIdle();
  EXPECT_EQ(shown.size(), 1u);
}

TEST(ShellUpdateCheckTest, TheDialogsSentencesAsATable) {
  const l10n::Formats formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
  const app::ReleaseManifest release{{1, 5, 0}, DateTime::utc(2026, 11, 2, 0, 0), std::nullopt, "https://q.example/r"};
  // Made with the same function as the dialog's date, so the rows check where the date stands in
  // the sentence and not how it is written.
  const std::string date = releaseDateLabel(formats, release.releaseDate);
  struct Case {
    const char* name;
    UpdateOutcome outcome;
    std::string message;
    bool getIt;
  };
  // The newer release is announced only with both the flag and a manifest, since the sentence
  // needs its version and date; the flag alone falls back to the sentence for the latest. For a
  // failed check the message is the error's text, and the known running version is not mentioned.
  const Case cases[] = {
      {"latest, running version known", {release, app::AppVersion{1, 5, 0}, std::nullopt, false},
       "You have the latest release, Quillmoor 1.5.0.", false},
      {"latest, running version unknown", {std::nullopt, std::nullopt, std::nullopt, false},
       "You have the latest release of Quillmoor.", false},
      {"newer, running version known", {release, app::AppVersion{1, 4, 2}, std::nullopt, true},
       "Quillmoor 1.5.0 is available, released " + date + ". You have 1.4.2.", true},
      {"newer, running version unknown", {release, std::nullopt, std::nullopt, true},
       "Quillmoor 1.5.0 is available, released " + date + ".", true},
      {"an available flag without a manifest is the latest", {std::nullopt, app::AppVersion{1, 4, 2}, std::nullopt, true},
       "You have the latest release, Quillmoor 1.4.2.", false},
      {"the check failed",
       {std::nullopt, app::AppVersion{1, 4, 2}, app::AppError::of(std::make_exception_ptr(StateError("offline"))), false},
       l10n::appErrorText(formats.words(), app::AppError::of(std::make_exception_ptr(StateError("offline")))), false},
  };
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++rows;
    const UpdateDialogTexts texts = updateDialogTexts(formats, c.outcome);
    EXPECT_EQ(texts.title, "Updates");
    EXPECT_EQ(texts.message, c.message);
    EXPECT_EQ(texts.close, "Close");
    EXPECT_EQ(texts.getIt.has_value(), c.getIt);
    if (c.getIt) {
      // The label and the page are separate fields; for an ordinary web address both are set.
      EXPECT_EQ(*texts.getIt, "Get it");
      EXPECT_EQ(texts.releasePage, std::optional<std::string>("https://q.example/r"));
    }
  }
  EXPECT_EQ(rows, static_cast<int>(std::size(cases)));
  // An empty date would still match in the rows above, because both sides are built from it.
  EXPECT_FALSE(date.empty());

  // A release page that is not a web address is never opened.
  app::ReleaseManifest odd = release;
  odd.pageUrl = "file:///etc/passwd";
  const UpdateDialogTexts oddTexts = updateDialogTexts(formats, {odd, std::nullopt, std::nullopt, true});
  // The label is still offered for a newer release, but the page is left unset, so the dialog has
  // no address to open and the label alone must not be taken as a sign that there is one.
  EXPECT_TRUE(oddTexts.getIt.has_value());
  EXPECT_FALSE(oddTexts.releasePage.has_value());
}

}  // namespace
}  // namespace qm::ui
