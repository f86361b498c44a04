/*
 * Checks the chrome builders' text, flags and order in several languages, partly through a rig
 * that joins a real DesktopShellModel to fake services and partly with inputs made by hand. The
 * rig's constructor registers the fakes and connects the routes; a test that needs wallets sets
 * them before start(), which runs the virtual loop until the loading is done. From then on each
 * sidebar() call reads the fakes' present values, so a test changes a fake and builds again. The
 * footer tests mostly pass facts straight to footerContent, and one goes through the registry.
 */
#include "app/ui/shell/model/shell_chrome.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/models/peer_id_short.h"
#include "app/services/startup/later_services.h"
#include "app/ui/core/services.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/widgets/model/network_state_test_support.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace {

// A page with nothing but a name, enough for the shell's routes to have something to create.
class ChromePage final : public Page {
 public:
  // Inside the parentheses the name is the parameter, which hides the field of the same name.
  explicit ChromePage(std::string name) : name(std::move(name)) {}
  std::string name;
};

// Recording fakes of the services the sidebar and the footer watch.
class FakeTracker final : public app::IncomingPaymentTracker {
 public:
  // An id that was not set reads as 0. The lookup uses find because operator[] would insert and
  // cannot be called in a const method.
  std::int64_t unseenFor(const std::string& walletId) const override {
    auto it = unseen.find(walletId);
    return it == unseen.end() ? 0 : it->second;
  }
  // Stores the count before notifying, so a listener that reads back at once gets the new value.
  void set(const std::string& walletId, std::int64_t count) {
    unseen[walletId] = count;
    notifyListeners();
  }
  std::map<std::string, std::int64_t> unseen;
};

// Enabled and running are one flag here. load() and start() return finished futures and leave the
// flag alone, so access stays off until setEnabled.
class FakeAgentAccess final : public app::AgentAccessService {
 public:
  bool enabled() const override { return on; }
  bool isRunning() const override { return on; }
  Future<void> load() override { return makeReadyFuture(); }
  Future<void> start() override { return makeReadyFuture(); }
  // Notifies on every call, even if the value is the same, so a test can count its calls by the
  // notifications heard.
  void setEnabled(bool value) {
    on = value;
    notifyListeners();
  }
  bool on = false;
};

// The count is written directly and nobody is notified; that is enough because the sidebar's
// inputs read it again on each build.
class FakeWaiting final : public AgentRequestsWaiting {
 public:
  std::int64_t waiting() const override { return count; }
  std::int64_t count = 0;
};

// Tests write the fields directly. Left at their defaults they describe a network nothing is known
// about yet, which the footer shows as "Starting…".
class FakeSync final : public app::NetworkSyncStatusProvider {
 public:
  app::NetworkSyncState state() const override { return current; }
  app::HeaderSyncFacts headerFacts() const override { return facts; }
  app::NetworkSyncState current = app::NetworkSyncState::initializing;
  app::HeaderSyncFacts facts;
};

// The balance goes in as confirmed satoshis and the pending amount beside it, so a test can tell
// the row's figure from its clock.
app::WalletInfo walletOf(std::string id, std::string name, std::int64_t balance, std::int64_t pending) {
  app::WalletInfo info;
  info.walletId = std::move(id);
  info.name = std::move(name);
  info.confirmedSats = BigInt(balance);
  info.pendingSats = BigInt(pending);
  return info;
}

// The language must have a catalogue, because the lookup's result is dereferenced at once.
l10n::Formats formatsOf(const std::string& language) {
  return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
}

// Holds the loop, the registry with its fakes and the shell in one place. Its lambdas capture
// this, so the rig has to stay where it was built. Neither a wallet service nor a coordinator is
// provided: the sidebar gets no history callback and shows plain balances, and the footer has no
// peer id.
class ChromeRig {
 public:
  ChromeRig() : loop(EventLoop::createVirtual()) {
    // Each fake is registered under its base type, since that is the type sidebarInputsOver and
    // the footer read; registering it under the fake's own type would not match those reads.
    services.provide<app::IncomingPaymentTracker>(tracker);
    services.provide<app::AgentAccessService>(access);
    services.provide<AgentRequestsWaiting>(waiting);
    services.provide<app::NetworkSyncStatusProvider>(sync);
    DesktopShellModel::Deps deps;
    auto root = [](std::string name) -> ShellRoutes::PaneRoot {
      // The name is captured by copy because the shell calls the factory later, when root's own
      // parameter is gone.
      return [name](const PageContext&, DesktopShellModel&) { return std::make_unique<ChromePage>(name); };
    };
    deps.routes.overview = root("overview");
    deps.routes.activity = root("activity");
    deps.routes.wallets = root("wallets");
    deps.routes.contacts = root("contacts");
    deps.routes.profile = root("profile");
    deps.routes.settings = root("settings");
    deps.routes.agentRequests = root("agent-requests");
    deps.routes.agentActivity = root("agent-activity");
    deps.routes.walletDetail = [](const PageContext&, const app::WalletInfo& w) {
      return std::make_unique<ChromePage>(w.walletId);
    };
    deps.routes.createWallet = [] {
      return Route<bool>{"create", [](const PageContext&) { return std::make_unique<ChromePage>("create"); }, nullptr};
    };
    // The bodies are empty because the tests look at whether Receive and Send are offered and do
    // not run them.
    deps.routes.getPaidCode = [](const std::string&, const std::string&) {};
    deps.routes.sendFlow = [](Navigator*, std::function<void()>) {};
    // The vector is copied when the shell asks, not when the rig is made, so a test may fill it
    // after construction but has to do so before the load.
    deps.loadWallets = [this] { return makeReadyFuture(std::vector<app::WalletInfo>(wallets)); };
    deps.designatedWallet = [this] { return makeReadyFuture(designated); };
    deps.catalogue = [] { return *l10n::catalogueNamed("en"); };
    shell = std::make_unique<DesktopShellModel>(std::move(deps));
  }
  ~ChromeRig() {
    // The shell goes first and the loop is drained afterwards, so work still queued runs while the
    // loop, the registry and the fakes exist. Leaving it to the members' destructors would skip
    // that drain.
    shell.reset();
    loop->runUntilIdle();
  }
  void start() {
    // Loading goes through futures, so the loop has to run until idle before a test may count on
    // the wallets.
    shell->start();
    loop->runUntilIdle();
  }
  SidebarContent sidebar(const std::string& language = "en") {
    // Takes the same route as the program, from registry to inputs to content. The result holds
    // plain values and no callbacks, so it can outlast the inputs.
    return sidebarContent(sidebarInputsOver(*shell, services), formatsOf(language));
  }
  // The pointer leads into the content passed in, so a test that reads through it keeps that
  // content in a variable; a temporary will do just for a comparison with nullptr. An empty key
  // would find the new-wallet row.
  const SidebarEntry* row(const SidebarContent& content, const std::string& key) {
    for (const auto& entry : content.list) {
      if (entry.kind == SidebarEntry::Kind::row && entry.paneKey == key) return &entry;
    }
    return nullptr;
  }
  // Headings and rows come out in list order. Settings is missing, because it is stored apart from
  // the list.
  std::vector<std::string> labels(const SidebarContent& content) {
    std::vector<std::string> out;
    for (const auto& entry : content.list) out.push_back(entry.label);
    return out;
  }

  std::unique_ptr<EventLoop> loop;
  Services services;
  std::shared_ptr<FakeTracker> tracker = std::make_shared<FakeTracker>();
  std::shared_ptr<FakeAgentAccess> access = std::make_shared<FakeAgentAccess>();
  std::shared_ptr<FakeWaiting> waiting = std::make_shared<FakeWaiting>();
  std::shared_ptr<FakeSync> sync = std::make_shared<FakeSync>();
  std::vector<app::WalletInfo> wallets;
  // The wallet whose row gets the badge; none until a test names one.
  std::optional<std::string> designated;
  std::unique_ptr<DesktopShellModel> shell;
};

l10n::Catalogue chromeEn() { return *l10n::catalogueNamed("en"); }

// The edge cases of the toolbar, the sidebar and the footer, one row each.
TEST(ShellChromeTest, EdgeCasesAsATable) {
  // Each run receives a started rig with the wallets w0, w99 and w100, of which w0 is designated.
  struct Case {
    const char* name;
    std::function<void(ChromeRig&)> run;
  };
  const Case cases[] = {
      {"the settings pane's empty section shows only the title",
       [](ChromeRig& rig) {
         rig.shell->go("settings");
         const ToolbarContent bar = toolbarContent(*rig.shell, chromeEn(), 0);
         EXPECT_EQ(bar.section, "");
         EXPECT_FALSE(bar.separator);
         EXPECT_EQ(bar.title, "Settings");
       }},
      {"a section is followed by the separator, in either direction",
       [](ChromeRig& rig) {
         rig.shell->go("contacts");
         EXPECT_TRUE(toolbarContent(*rig.shell, chromeEn(), 0).separator);
         // Arabic reads from right to left, yet the flag stays the same: it depends on the section
         // having text, not on the direction.
         const ToolbarContent ar = toolbarContent(*rig.shell, *l10n::catalogueNamed("ar"), 0);
         EXPECT_TRUE(ar.separator);
         EXPECT_EQ(ar.section, "\u0627\u0644\u0623\u0634\u062E\u0627\u0635");
       }},
      {"unseen counts 0, 99 and 100",
       [](ChromeRig& rig) {
         // An explicit zero has to give no pill at all, not the text "0".
         rig.tracker->set("w0", 0);
         rig.tracker->set("w99", 99);
         rig.tracker->set("w100", 100);
         const SidebarContent side = rig.sidebar();
         EXPECT_FALSE(rig.row(side, "wallet:w0")->trailing.count.has_value());
         EXPECT_EQ(rig.row(side, "wallet:w99")->trailing.count, "99");
         EXPECT_EQ(rig.row(side, "wallet:w100")->trailing.count, "99+");
         // Asks countText directly, to show that the cap holds well above the limit of 100.
         EXPECT_EQ(countText(formatsOf("en"), 1234), "99+");
       }},
      {"the agents section follows agent access without a restart",
       [](ChromeRig& rig) {
         int heard = 0;
         ServiceWatch watch = rig.services.watch<app::AgentAccessService>([&] { ++heard; });
         // Both agent routes are connected in the rig, so the rows are missing purely because
         // access is off.
         EXPECT_EQ(rig.row(rig.sidebar(), "agent-requests"), nullptr);
         EXPECT_EQ(rig.row(rig.sidebar(), "agent-activity"), nullptr);
         // The waiting fake does not notify, so the count heard below comes from the access
         // service alone.
         rig.waiting->count = 3;
         rig.access->setEnabled(true);
         EXPECT_EQ(heard, 1);
         SidebarContent side = rig.sidebar();
         const std::vector<std::string> labels = rig.labels(side);
         // Stops here on failure, because end() - 3 would be out of range with fewer labels. The
         // return leaves just this lambda, so the cases after it still run.
         ASSERT_GE(labels.size(), 3u);
         EXPECT_EQ(std::vector<std::string>(labels.end() - 3, labels.end()),
                   (std::vector<std::string>{"Agents", "Requests", "Activity"}));
         EXPECT_EQ(rig.row(side, "agent-requests")->trailing.count, "3");
         EXPECT_EQ(rig.row(side, "agent-requests")->icon, "agent");
         EXPECT_FALSE(rig.row(side, "agent-activity")->trailing.count.has_value());
         rig.access->setEnabled(false);
         EXPECT_EQ(heard, 2);
         EXPECT_EQ(rig.row(rig.sidebar(), "agent-requests"), nullptr);
       }},
      {"a wallet's trailing items, the clock only with something on the way",
       [](ChromeRig& rig) {
         const SidebarContent side = rig.sidebar();
         // A reference into side, which is why the content is kept in a variable for the whole
         // case.
         const SidebarTrailing& settled = rig.row(side, "wallet:w0")->trailing;
         EXPECT_TRUE(settled.badge);
         EXPECT_FALSE(settled.onTheWay.has_value());
         // 123,456,789 satoshis are 1.23456789 BSV, and the fourth decimal is rounded up: 1.2346,
         // where a plain cut would give 1.2345.
         EXPECT_EQ(settled.balance, "1.2346");
         const SidebarTrailing& waiting = rig.row(side, "wallet:w99")->trailing;
         EXPECT_FALSE(waiting.badge);
         // 1,500,000 satoshis are 0.015 BSV, written with four decimals. None are confirmed, so
         // the balance below stays 0.0000: what is on its way is not counted in it.
         EXPECT_EQ(waiting.onTheWay, "+0.0150 BSV waiting for a block");
         EXPECT_EQ(waiting.balance, "0.0000");
       }},
      {"the back arrow once a page is pushed in the current pane",
       [](ChromeRig& rig) {
         ToolbarContent bar = toolbarContent(*rig.shell, chromeEn(), 0);
         EXPECT_FALSE(bar.canGoBack);
         EXPECT_FALSE(bar.canGoForward);
         // The page goes onto the current pane's own navigator, which is enough for the back arrow
         // without changing panes. Nothing has been gone back from, so forward stays off.
         ignore(rig.shell->paneNavigator()->push(
             Route<NoResult>{"inner", [](const PageContext&) { return std::make_unique<ChromePage>("inner"); }, nullptr}));
         bar = toolbarContent(*rig.shell, chromeEn(), 0);
         EXPECT_TRUE(bar.canGoBack);
         EXPECT_FALSE(bar.canGoForward);
       }},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so counts, access and navigation do not carry over to the next.
    ChromeRig rig;
    // Set before start(), which is when the shell asks for them. The amounts cover a figure that
    // needs rounding, a wallet with nothing but a pending amount, and a very small balance.
    rig.wallets = {walletOf("w0", "Everyday", 123'456'789, 0), walletOf("w99", "Savings", 0, 1'500'000),
                   walletOf("w100", "Shop", 5, 0)};
    rig.designated = "w0";
    rig.start();
    c.run(rig);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// The footer names the network's state as the card does (one word, one
// colour), with the header sync where the state leaves room for it.
TEST(ShellChromeTest, FooterStatesAndPeerIds) {
  // Formatted from 0.42 while the facts below carry 0.426, so the row passes if the percentage is
  // cut down to 42 and fails if it is rounded up to 43.
  const std::string syncing = l10n::AppLocalizations(chromeEn()).syncStatusSyncingPercent(0.42);
  struct Case {
    const char* name;
    testing::NetworkFactsRow facts;
    NetworkTone dot;
    std::string text;
  };
  // Each row's facts: running, peers, suspended, the peer network failed;
  // synced, no source of headers, Bitcoin peers, the header service
  // answering, the wallet worker not heard.
  const Case cases[] = {
      {"nothing known yet", {false, 0, false, false, false, false, 0, false, false}, NetworkTone::muted, "Starting…"},
      {"suspended", {false, 0, true, false, false, false, 0, false, false}, NetworkTone::muted, "Suspended"},
      {"a relay connected, synced", {true, 2, false, false, true, false, 0, false, false}, NetworkTone::green,
       "Online · synced"},
      {"a relay connected, syncing from Bitcoin peers", {true, 2, false, false, false, false, 3, false, false},
       NetworkTone::green, syncing},
      {"a relay connected, no source of headers", {true, 1, false, false, false, true, 0, false, false},
       NetworkTone::green, "Online · not syncing"},
      {"running, nothing answers", {true, 0, false, false, false, true, 0, false, false}, NetworkTone::muted,
       "Offline · not syncing"},
      {"the peer network failed, headers synced, nothing answering now",
       {false, 0, false, true, true, false, 0, false, false}, NetworkTone::muted, "Offline · headers synced"},
      {"the peer network failed, Bitcoin peers answer", {false, 0, false, true, false, false, 3, false, false},
       NetworkTone::muted, "Peer network not running"},
      {"running with nothing connected yet", {true, 0, false, false, false, false, 0, false, false},
       NetworkTone::muted, "Running · no peer connected"},
      {"the worker not heard while a relay answers", {true, 1, false, false, false, false, 0, false, true},
       NetworkTone::error, "Network error"},
      {"the worker not heard while nothing answers", {true, 0, false, false, false, true, 0, false, true},
       NetworkTone::muted, "Offline · not syncing"},
  };
  for (const Case& c : cases) {
    NetworkStateFacts facts = testing::networkFactsOf(c.facts);
    // Rows with headers still to fetch get a source and a progress. Of these, just the online row
    // prints them; the others have to keep their state's own word in spite of them.
    if (!c.facts.synced && !c.facts.chainOffline) {
      facts.sync.headerSource = app::HeaderSource::peers;
      facts.sync.overallProgress = 0.426;
    }
    const FooterContent footer = footerContent(facts, std::nullopt, chromeEn());
    EXPECT_EQ(footer.dot, c.dot) << c.name;
    EXPECT_EQ(footer.status, c.text) << c.name;
    EXPECT_FALSE(footer.peer.has_value()) << c.name;
  }
  // Where a state's word runs longer than the footer's line in a language,
  // the footer says it in words of its own, whole: the peer network not
  // running is never cut to "running".
  struct Short {
    // The state is the name of a row from everyFooterState() and has to match it exactly.
    const char* language;
    const char* state;
    std::string text;
  };
  // The Spanish percentage has a no-break space (U+00A0) before the sign, so an ordinary space
  // there would fail the comparison.
  const Short shorter[] = {
      {"ja", "peer network not running", "P2Pネットワーク停止中"},
      {"pt", "peer network not running", "Rede de peers parada"},
      {"en", "peer network not running", "Peer network not running"},
      {"es", "running, no peer", "En marcha · ningún peer"},
      {"ja", "online, downloading headers with a percent", "ヘッダーを取得中（100%）"},
      {"es", "online, syncing from Bitcoin peers", "Sincronizando 100\u00A0%"},
  };
  for (const Short& c : shorter) {
    bool found = false;
    for (const testing::FooterStateRow& row : testing::everyFooterState()) {
      // Making a std::string compares the text; two plain char pointers would compare their
      // addresses.
      if (std::string(row.name) != c.state) continue;
      found = true;
      EXPECT_EQ(footerContent(row.facts, std::nullopt, *l10n::catalogueNamed(c.language)).status, c.text)
          << c.language << ", " << c.state;
    }
    // Without this check a renamed state would match no row, and the case would pass having
    // compared nothing.
    EXPECT_TRUE(found) << c.state;
  }
  struct Peer {
    std::string id;
    std::string shown;
  };
  // The person's own id in the one short form every screen shows
  // (app::shortPeerId): its first 10 characters, "…" and its last 6.
  const Peer peers[] = {
      {"12D3KooWAbcdefXYZ", "12D3KooWAbcdefXYZ"},  // 17: whole
      {"12D3KooWLongerPeerIdXyz9", "12D3KooWLo…IdXyz9"},
      {"12D3KooWSZKuJ7yQm5wPZrQ8XkLhE9bWvLwH3FnYq6TgCzessHaB", "12D3KooWSZ…essHaB"},
      {"short", "short"},
      {"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9",
       "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u2026\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"},  // cut by characters
  };
  for (const Peer& p : peers) {
    // The facts stay at their defaults, as the peer line comes from the id alone whatever the
    // network's state is.
    EXPECT_EQ(footerContent(NetworkStateFacts{}, p.id, chromeEn()).peer, p.shown) << p.id;
  }
}

// The shell is not started, since footerOver reads just the registry.
TEST(ShellChromeTest, FooterOverTheServices) {
  ChromeRig rig;
  // No coordinator provided: no peer line.
  EXPECT_EQ(footerOver(rig.services, chromeEn()).status, "Starting…");
  // A Bitcoin peer answers, but no coordinator runs the peer network.
  rig.sync->facts.peerCount = 4;
  rig.sync->facts.syncComplete = true;
  EXPECT_EQ(footerOver(rig.services, chromeEn()).status, "Starting…");
  auto coordinator = std::make_shared<testing::NetworkFactsCoordinator>();
  coordinator->set(true, 1);
  // Provided after the earlier footers were built; the next call reads the registry again and
  // finds it. The sync facts set above still hold, which is where "synced" comes from.
  rig.services.provide<app::TollamereP2PCoordinator>(coordinator);
  const FooterContent footer = footerOver(rig.services, chromeEn());
  EXPECT_EQ(footer.dot, NetworkTone::green);
  EXPECT_EQ(footer.status, "Online · synced");
  // With nothing registered, each read comes back empty and the fallbacks answer: the starting
  // word and a count of 0.
  Services empty;
  EXPECT_EQ(footerOver(empty, chromeEn()).status, "Starting…");
  EXPECT_EQ(agentWaitingOver(empty), 0);
}

TEST(ShellChromeTest, SidebarOrderSelectionAndWhatIsNotConnected) {
  ChromeRig rig;
  rig.wallets = {walletOf("w1", "Everyday", 0, 0)};
  rig.start();
  rig.shell->go("wallet:w1");
  SidebarContent side = rig.sidebar();
  // There is no Agents section because the access fake is off, and no Settings because it is not
  // part of the list.
  EXPECT_EQ(rig.labels(side), (std::vector<std::string>{"Vault", "Overview", "Activity", "Wallets", "All wallets",
                                                        "Everyday", "New wallet…", "People", "Contacts", "Identity",
                                                        "Profile"}));
  EXPECT_TRUE(rig.row(side, "wallet:w1")->selected);
  EXPECT_FALSE(rig.row(side, "overview")->selected);
  // Reached by position because it has no pane key: counting from 0, Vault is 0, Wallets is 3,
  // Everyday is 5 and this row is 6.
  const SidebarEntry& add = side.list[6];
  EXPECT_TRUE(add.muted);
  EXPECT_TRUE(add.paneKey.empty());
  EXPECT_FALSE(add.selected);
  // An assertion that stops the test, as the lines below dereference the optional.
  ASSERT_TRUE(side.settings.has_value());
  EXPECT_EQ(side.settings->label, "Settings");
  EXPECT_EQ(side.settings->icon, "settings");

  // A pane without its screen has no row; a heading with no row goes too.
  SidebarInputs inputs = sidebarInputsOver(*rig.shell, rig.services);
  // The wallet is still in the inputs, but its key is now refused. The new-wallet row has to be
  // turned off as well, because it does not ask offersPane and would keep the Wallets heading
  // alive.
  inputs.offersPane = [](const std::string& key) { return key == "overview"; };
  inputs.offersNewWallet = false;
  side = sidebarContent(inputs, formatsOf("en"));
  EXPECT_EQ(rig.labels(side), (std::vector<std::string>{"Vault", "Overview"}));
  EXPECT_FALSE(side.settings.has_value());
}

// A wallet row whose history is not checked shows no figure: what stands in
// its place, in words; a checked row its balance.
TEST(ShellChromeTest, AWalletRowWhoseHistoryIsNotCheckedShowsNoFigure) {
  // Made without the rig, so the history states can be chosen freely. The callback for unseen
  // payments stays unset, which has to count as none.
  SidebarInputs inputs;
  inputs.wallets = {walletOf("w1", "Old Savings", 250'000'000, 0), walletOf("w2", "Importing", 70'000, 0),
                    walletOf("w3", "Everyday", 123'456'789, 0)};
  inputs.offersPane = [](const std::string&) { return true; };
  inputs.history = [](const std::string& id) {
    if (id == "w1") return WalletHistoryState(WalletHistory::owed);
    return WalletHistoryState(id == "w2" ? WalletHistory::checking : WalletHistory::checked);
  };
  struct Case {
    const char* language;
    std::string owed;
    std::string checking;
  };
  const Case cases[] = {{"en", "Not checked yet", "Checking…"},
                        {"ja", "未確認", "確認中…"},
                        {"ar", "لم يُتحقَّق منه بعد", "جارٍ التحقق…"}};
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    const SidebarContent side = sidebarContent(inputs, formatsOf(c.language));
    std::map<std::string, SidebarTrailing> trailing;
    // Headings share the empty key and overwrite one another in the map; that does no harm, as the
    // checks read wallet keys alone.
    for (const SidebarEntry& entry : side.list) trailing[entry.paneKey] = entry.trailing;
    // If the row were missing, operator[] would add an empty entry whose balance is none, and this
    // comparison would fail.
    EXPECT_EQ(trailing["wallet:w1"].balance, c.owed);
    EXPECT_FALSE(trailing["wallet:w1"].balanceKnown);
    EXPECT_EQ(trailing["wallet:w2"].balance, c.checking);
    EXPECT_FALSE(trailing["wallet:w2"].balanceKnown);
    EXPECT_TRUE(trailing["wallet:w3"].balanceKnown);
    // balanceKnown is true by default, so the line above would pass even for a missing row; this
    // one would not. The figure itself is not compared because its written form may differ by
    // language.
    EXPECT_NE(trailing["wallet:w3"].balance, std::nullopt);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

TEST(ShellChromeTest, ToolbarTipsAndWhatItOffers) {
  ChromeRig rig;
  rig.start();
  ToolbarContent bar = toolbarContent(*rig.shell, chromeEn(), 0);
  EXPECT_EQ(bar.title, "Overview");
  EXPECT_EQ(bar.section, "Vault");
  EXPECT_EQ(bar.toggleTip, "Toggle sidebar");
  // No formatter is passed, so the portable key text appears unchanged inside the tip.
  EXPECT_EQ(bar.backTip, "Back  Ctrl+[");
  EXPECT_EQ(bar.forwardTip, "Forward  Ctrl+]");
  EXPECT_EQ(bar.searchKeys, "Ctrl+K");
  EXPECT_TRUE(bar.showsReceive);
  EXPECT_TRUE(bar.showsSend);
  EXPECT_FALSE(bar.agentRequests.has_value());
  // The search box waits for the palette.
  EXPECT_FALSE(bar.showsSearch);
  int opened = 0;
  // Setting an opener is what makes the shell offer the palette. The bar has to be built again
  // afterwards, since the earlier one is a plain value that does not follow the shell.
  rig.shell->setPaletteOpener([&] { ++opened; });
  // The brackets mark text that went through the formatter, so "<Ctrl+K>" below shows that it was
  // applied.
  bar = toolbarContent(*rig.shell, chromeEn(), 2, [](const std::string& keys) { return "<" + keys + ">"; });
  EXPECT_TRUE(bar.showsSearch);
  EXPECT_EQ(bar.searchText, "Search payments, contacts, wallets");
  EXPECT_EQ(bar.searchKeys, "<Ctrl+K>");
  // Agent access is off in this rig and the label still appears: the toolbar goes by the count and
  // the offered pane, not by the access service.
  EXPECT_EQ(bar.agentRequests, "Agent requests");
  EXPECT_EQ(bar.agentWaiting, 2);
  rig.shell->openPalette();
  EXPECT_EQ(opened, 1);
  bool listed = false;
  // The listed command has to reach the same opener as openPalette(), which takes the count from 1
  // to 2. Other commands are passed over so that their actions do not run.
  for (const ShellCommand& command : rig.shell->commands(chromeEn())) {
    if (command.cmd != ShellCmd::palette) continue;
    listed = true;
    command.action();
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(opened, 2);
}

}  // namespace
}  // namespace qm::ui
