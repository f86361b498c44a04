// The agent activity screen's model headless on the virtual clock, over a
// configuration database in a temporary folder and the real agent access
// service: the empty states, the period's bound, the filters and grouping,
// the spend card, the selection, the detail's facts and actions, loading
// and reloading, and the export through the scripted save panel.

#include "app/ui/agent/model/agent_activity_screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_call_log.h"
#include "app/agent/device_agent_access_store.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/agent/model/agent_activity_demo.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "testing/tz_guard.h"

namespace qm::ui::agent_activity_screen_test {

using app::AgentCall;
using app::AgentCallResult;

// Expected texts are built with the same `Formats` the screen gets, so digits, grouping and words
// follow the tag, "en" or "ar" here, rather than the machine's own locale.
l10n::Formats formatsFor(const std::string& tag) {
  const l10n::Locale locale = l10n::Locale::parse(tag);
  return l10n::Formats(tag, locale, l10n::lookupCatalogue(locale));
}

// One call in short form, by default a payment made ten minutes ago by "c1" from the wallet
// "agentW", without an amount. Tests name just the fields they care about with designated
// initialisers, which C++ accepts in declaration order, so moving a field here can stop callers
// from compiling.
struct CallSpec {
  std::string tool = "pay";
  AgentCallResult result = AgentCallResult::paid;
  // Age counted back from the rig's `now` at the moment of `add`. Moving `now` afterwards leaves
  // the stored call where it was.
  Duration ago = Duration::minutes(10);
  std::optional<std::int64_t> amount = std::nullopt;
  std::string client = "c1";
  std::string clientName = "Helper";
  std::string wallet = "agentW";
  std::optional<std::string> txid = std::nullopt;
  std::optional<std::string> agentReason = std::nullopt;
  std::optional<std::string> check = std::nullopt;
  std::optional<std::string> payeeName = std::nullopt;
  std::optional<std::string> requestId = std::nullopt;
};

// The screen with everything it depends on, real or scripted. Calls, policies and access settings
// go in first through `add`, `policy` and `withAccess`, then `make` builds and loads the screen,
// and the vectors and counters at the end record what it did. Calls may also be added after
// `make`, which makes the screen load again.
struct ActivityRig : app::testing::AppDbFixture {
  ActivityRig() {
    snacks = SnackQueue::create();
    clipboardBackend = std::make_shared<FakeClipboardBackend>();
    clipboard = std::make_shared<Clipboard>(clipboardBackend);
    files = std::make_shared<FakeFilePanels>();
  }
  // The screen goes first because it listens to the access service and its callbacks point into
  // this rig. The service is disposed after that, while the storage it was built on still exists.
  ~ActivityRig() {
    screen.reset();
    if (access) access->dispose();
  }

  // Writes through the real call log straight to `configDb`, not through the screen's `configDb`
  // callback, so it works even while `dbOpen` is false. It returns when the write is done, and the
  // returned call carries the database id that `select` and the rows' keys use. Each add raises
  // the log's change counter, and a started screen loads once more for it.
  AgentCall add(const CallSpec& spec) {
    AgentCall call;
    call.at = now - spec.ago;
    call.clientId = spec.client;
    call.clientName = spec.clientName;
    call.walletId = spec.wallet;
    call.tool = spec.tool;
    call.setResult(spec.result);
    call.summary = spec.tool;
    call.amountSats = spec.amount;
    call.txid = spec.txid;
    call.agentReason = spec.agentReason;
    call.check = spec.check;
    call.payeeName = spec.payeeName;
    call.requestId = spec.requestId;
    return run(app::agent::AgentCallLog(configDb).add(call));
  }
  // Stores the limits that the spend card's bars are measured against. The screen reads policies
  // as part of a load, and a load follows the call log's counter, so save the policy before `make`
  // or add a call after it.
  void policy(std::int64_t day, std::int64_t week, std::int64_t hour, std::string kind = "agent",
              std::string wallet = "agentW") {
    app::WalletPolicy p;
    p.walletId = std::move(wallet);
    p.kind = std::move(kind);
    p.maxDaySats = day;
    p.maxWeekSats = week;
    p.maxPaymentsPerHour = hour;
    run(app::WalletPolicyService(configDb).save(p));
  }
  // The real service with the agent wallet (and paused) in its stored
  // settings.
  void withAccess(std::optional<std::string> walletId = std::string("agentW"), bool paused = false) {
    // The settings are written as stored JSON, so the service takes them up through its own
    // `load`. With the defaults the text is {"enabled":false,"paused":false,"walletId":"agentW"}.
    // The wallet id is inserted unescaped and must hold no quote or backslash; without one the key
    // is left out altogether.
    std::string settings = R"({"enabled":false,"paused":)" + std::string(paused ? "true" : "false");
    if (walletId) settings += R"(,"walletId":")" + *walletId + "\"";
    settings += "}";
    run(preferences->setString("agent_access_v1", settings));
    // The factory captures its own shared pointer to the database instead of the rig, so it does
    // not depend on the rig's members when the service calls it.
    auto db = configDb;
    access = app::agent::AgentAccessService::create([db] { return app::WalletPolicyService(db); },
                                                    app::agent::DeviceAgentAccessStore(preferences, keychain),
                                                    [](app::agent::AgentAccessService&) { return nullptr; });
    run(access->load());
  }
  // Call `withAccess` before this, since `access` is copied into the dependencies once. The
  // callbacks read the rig at each call instead, so a test can change `dbOpen`, `language`, `now`
  // or `failWrite` on a running screen. The returned reference holds until `screen` is reset or
  // made again.
  AgentActivityScreen& make(AgentActivityScreen::Config config = {}) {
    AgentActivityScreen::Deps deps;
    deps.configDb = [this] {
      // Counted even when the database is reported as not open, so the count shows attempts to
      // load, not successful loads.
      ++databaseReads;
      return dbOpen ? configDb : nullptr;
    };
    deps.access = access;
    deps.formats = [this] { return formatsFor(language); };
    deps.now = [this] { return now; };
    deps.files = files;
    deps.writeFile = [this](const std::string& path, const std::string& text) {
      if (failWrite) throw StateError("The disk is full");
      written.emplace_back(path, text);
    };
    deps.snacks = snacks->handle();
    deps.showError = [this](const std::exception_ptr& error, const std::string& lead) {
      // Lead and error are joined with a bar, so one comparison checks both the sentence shown to
      // the user and the error that was passed on.
      errors.push_back(lead + " | " + qm::errorText(error));
    };
    deps.clipboard = clipboard;
    deps.openPayment = [this](const std::string& txid, const std::string& walletId) {
      opened.push_back(txid + "@" + walletId);
    };
    deps.openLimits = [this] { ++limitsOpened; };
    screen = std::make_unique<AgentActivityScreen>(std::move(config), std::move(deps), life.ref());
    screen->start();
    // Runs the first load to its end, whether it succeeds or fails, so tests start from a settled
    // screen.
    loop().runUntilIdle();
    return *screen;
  }
  // Derives the view at the rig's clock with the state of the moment. It is a fresh copy each
  // time, so a view taken before a filter or selection changes must be fetched again.
  AgentActivityView view(bool wide = true) { return screen->viewAt(now, wide); }
  template <class T>
  T run(Future<T> f) {
    return loop().runUntilComplete(f);
  }
  // Chosen over the template for a `Future<void>`, since a non-template overload wins when both
  // match equally. It drives the loop until that one future completes, not until the loop is idle.
  void run(Future<void> f) { loop().runUntilComplete(f); }

  std::shared_ptr<db::Database> configDb = open("ardentil_config", app::configSchemas());
  bool dbOpen = true;
  int databaseReads = 0;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  // Must stay below `secure`, from which it is built: members are initialised in declaration order
  // and destroyed in reverse.
  std::shared_ptr<app::SecureStorageService> keychain = std::make_shared<app::SecureStorageService>(secure);
  std::shared_ptr<app::agent::AgentAccessService> access;
  // Noon, so calls a few hours old still fall on the same local day and show as a bare time, such
  // as 11:55 for one five minutes old.
  DateTime now = DateTime::local(2026, 3, 5, 12, 0);
  std::string language = "en";
  std::shared_ptr<SnackQueue> snacks;
  std::shared_ptr<FakeClipboardBackend> clipboardBackend;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<FakeFilePanels> files;
  bool failWrite = false;
  std::vector<std::pair<std::string, std::string>> written;
  std::vector<std::string> errors;
  std::vector<std::string> opened;
  int limitsOpened = 0;
  // Ending this tells the screen's pending work that it is no longer shown. It stands before
  // `screen`, so it is also destroyed after it.
  Lifetime life;
  std::unique_ptr<AgentActivityScreen> screen;
};

// The titles in the order the rows are drawn, newest first, so comparing them checks filtering,
// grouping and order together.
std::vector<std::string> titles(const AgentActivityView& v) {
  std::vector<std::string> out;
  for (const AgentActivityRow& row : v.rows) out.push_back(row.title);
  return out;
}

// With no database the first load fails, and a failed load must leave the initial state alone:
// `loaded` stays false and the default filters (all kinds, one week) stand.
TEST(AgentActivityScreenTest, StartsEmptyAndLoading) {
  ActivityRig rig;
  rig.dbOpen = false;
  AgentActivityScreen& screen = rig.make();
  // The load failed: still at the start state of the screen.
  EXPECT_FALSE(screen.loaded());
  EXPECT_TRUE(screen.calls().empty());
  EXPECT_FALSE(screen.policy());
  EXPECT_TRUE(screen.spends().empty());
  EXPECT_EQ(screen.show(), AgentActivityShow::all);
  EXPECT_EQ(screen.period(), AgentActivityPeriod::week);
  EXPECT_FALSE(screen.agent());
  EXPECT_FALSE(screen.showEachRead());
  EXPECT_FALSE(screen.selected());
  EXPECT_FALSE(rig.view().loaded);
  // The next raise of the log loads once the database is there.
  rig.dbOpen = true;
  // The add reaches the database directly and raises the counter. That raise alone makes the
  // screen try again; nothing retries a failed load by itself.
  rig.add({});
  rig.loop().runUntilIdle();
  EXPECT_TRUE(screen.loaded());
  EXPECT_EQ(screen.calls().size(), 1u);
}

// The two empty texts tell two cases apart: no call was loaded at all, or calls were loaded but
// the filters leave none. Export is disabled in both, as there is nothing in scope to write.
TEST(AgentActivityScreenTest, NoCallsAtAllAndCallsOutsideThePeriod) {
  ActivityRig rig;
  rig.make();
  AgentActivityView v = rig.view();
  EXPECT_TRUE(v.loaded);
  EXPECT_EQ(v.emptyText, "No agent has called yet.");
  EXPECT_FALSE(v.exportEnabled);
  ASSERT_EQ(v.spend.tiles.size(), 3u);
  for (const AgentSpendCard::Tile& tile : v.spend.tiles) EXPECT_EQ(tile.count, "0") << tile.label;
  EXPECT_EQ(v.spend.noWallet, "No Agent wallet is chosen, so there are no limits to show.");

  // Eight days is 192 hours, outside the default week of 168. The call is loaded but out of scope
  // until the period is set to all time.
  rig.add({.ago = Duration::hours(24 * 8)});
  rig.loop().runUntilIdle();
  v = rig.view();
  EXPECT_EQ(v.emptyText, "Nothing matches these filters.");
  EXPECT_FALSE(v.exportEnabled);
  rig.screen->setPeriod(AgentActivityPeriod::all);
  EXPECT_EQ(rig.view().rows.size(), 1u);
}

// The window's old end is exclusive. For the day period at noon on 5 March, a call at noon on 4
// March is out and one a microsecond later is in. The amounts 1 and 2 tell which of the two was
// kept.
TEST(AgentActivityScreenTest, TheWindowsBoundIsOutAndAMomentLaterIsIn) {
  struct Case {
    AgentActivityPeriod period;
    Duration window;
  };
  const Case cases[] = {{AgentActivityPeriod::day, Duration::hours(24)},
                        {AgentActivityPeriod::week, Duration::hours(7 * 24)},
                        {AgentActivityPeriod::month, Duration::hours(30 * 24)}};
  for (const Case& c : cases) {
    ActivityRig rig;
    rig.add({.ago = c.window, .amount = 1});
    // This also relies on the log keeping times to the microsecond: cut to milliseconds, the
    // stored time would fall on the bound or before it and the call would drop out.
    rig.add({.ago = c.window - Duration::microseconds(1), .amount = 2});
    rig.make();
    rig.screen->setPeriod(c.period);
    const std::vector<AgentCall> scope = rig.screen->inScope(rig.now);
    ASSERT_EQ(scope.size(), 1u) << static_cast<int>(c.period);
    EXPECT_EQ(scope[0].amountSats, 2) << static_cast<int>(c.period);
  }
}

// Six calls, of which the three reads stand next to each other and fold into one row although they
// use two tools. The failed and the expired payment are there because the filters treat them
// differently: both are money, but just the expired one counts as refused.
TEST(AgentActivityScreenTest, FiltersGroupingAndTheTiles) {
  ActivityRig rig;
  rig.add({.tool = "get_balance", .result = AgentCallResult::read, .ago = Duration::minutes(30)});
  rig.add({.tool = "get_balance", .result = AgentCallResult::read, .ago = Duration::minutes(29)});
  rig.add({.tool = "list_contacts", .result = AgentCallResult::read, .ago = Duration::minutes(28)});
  rig.add({.result = AgentCallResult::failed, .ago = Duration::minutes(20), .amount = 700});
  rig.add({.result = AgentCallResult::expired, .ago = Duration::minutes(15), .amount = 300});
  rig.add({.result = AgentCallResult::paid, .ago = Duration::minutes(10), .amount = 100});
  rig.make();
  AgentActivityView v = rig.view();
  EXPECT_EQ(titles(v), (std::vector<std::string>{"Paid someone 100 sats", "Asked to pay someone 300 sats",
                                                 "Tried to pay someone 700 sats", "Read your wallet 3 times"}));
  EXPECT_EQ(v.spend.reads, 3) << "reads count one by one, grouped or not";
  EXPECT_EQ(v.spend.paid, 1);
  // The failed payment does not add to this count, so the expired call alone lifts the tile above
  // 0, which is what sets its alarm.
  EXPECT_EQ(v.spend.refused, 1) << "an expired call counts as refused";
  EXPECT_TRUE(v.spend.tiles[1].alarm);
  // The failed pay: struck, without sign; the paid one with the minus sign.
  EXPECT_EQ(v.rows[2].amount, "700");
  EXPECT_TRUE(v.rows[2].struck);
  // The escapes are the UTF-8 bytes of the minus sign U+2212, not a hyphen. The literal is split
  // because a hex escape takes every hex digit that follows, so "100" directly after it would
  // become part of the last escape.
  EXPECT_EQ(v.rows[0].amount, "\xE2\x88\x92" "100");
  EXPECT_FALSE(v.rows[0].struck);
  EXPECT_TRUE(v.rows[3].quiet);
  EXPECT_EQ(v.rows[3].amount, "");

  rig.screen->setShowEachRead(true);
  v = rig.view();
  // Ungrouped, the three reads get a row each beside the three payments. The tile stays at 3
  // because it counts calls, not rows.
  EXPECT_EQ(v.rows.size(), 6u);
  EXPECT_EQ(v.spend.reads, 3);

  struct Case {
    AgentActivityShow show;
    std::vector<std::string> titles;
  };
  // Grouping goes back on before the kind filters are tried, so each case changes one thing.
  rig.screen->setShowEachRead(false);
  const Case cases[] = {
      {AgentActivityShow::money,
       {"Paid someone 100 sats", "Asked to pay someone 300 sats", "Tried to pay someone 700 sats"}},
      {AgentActivityShow::refused, {"Asked to pay someone 300 sats"}},
      {AgentActivityShow::needsYou, {}},
  };
  for (const Case& c : cases) {
    rig.screen->setShow(c.show);
    v = rig.view();
    EXPECT_EQ(titles(v), c.titles) << static_cast<int>(c.show);
    EXPECT_TRUE(v.exportEnabled) << "export follows the in-scope calls, not the kind filter";
  }
  // `v` still holds the view of the last case, `needsYou`, the one with no rows. Keep that case
  // last, or this check looks at a filled feed.
  EXPECT_EQ(v.emptyText, "Nothing matches these filters.");
  // Exporting under "Needs you" writes every in-scope call.
  unawaited(rig.screen->exportCsv());
  // The export is waiting on the save panel at this point. The answer lets it go on, and the loop
  // must then run for the write to happen.
  rig.files->answer("/tmp/out.csv");
  rig.loop().runUntilIdle();
  ASSERT_EQ(rig.written.size(), 1u);
  // One line break for the header and one for each of the six calls, although the kind filter
  // shows none of them.
  EXPECT_EQ(std::count(rig.written[0].second.begin(), rig.written[0].second.end(), '\n'), 7);
}

// The selection is a stored key, while the entry shown in the detail is worked out anew in each
// view. If the key is unset or its entry is filtered out, the first row stands in and the stored
// key is left unchanged.
TEST(AgentActivityScreenTest, TheSelectionFallsBackToTheFirstEntry) {
  ActivityRig rig;
  const AgentCall paid = rig.add({.ago = Duration::minutes(30), .amount = 5});
  const AgentCall waiting = rig.add({.result = AgentCallResult::awaiting, .ago = Duration::minutes(20), .amount = 6});
  // The third field is the callback that opens the requests view. It has to be set for the detail
  // to offer that action; the plain `make` of other tests leaves it empty.
  rig.make({std::nullopt, true, [] {}});
  AgentActivityView v = rig.view();
  ASSERT_TRUE(v.detail);
  EXPECT_EQ(v.detail->key, waiting.id) << "nothing selected: the newest entry";
  EXPECT_TRUE(v.rows[0].selected);
  EXPECT_TRUE(v.detail->openInRequests);
  rig.screen->select(paid.id);
  v = rig.view();
  EXPECT_EQ(v.detail->key, paid.id);
  EXPECT_TRUE(v.rows[1].selected);
  EXPECT_FALSE(rig.view(false).rows[1].selected) << "the narrow layout marks no row";
  rig.screen->setShow(AgentActivityShow::needsYou);
  v = rig.view();
  EXPECT_EQ(v.detail->key, waiting.id) << "the selected entry filtered away";
  EXPECT_EQ(rig.screen->selected(), paid.id) << "the selection is kept";
}

// Each case sets a day limit and one spend inside the day. The fill is the spend divided by the
// limit, held between 0 and 1: 790 of 1000 gives 0.79, and 1500 of 1000 gives 1.5, cut to 1.
// Exactly 0.8 already counts as near and exactly 1 as reached. A limit of 0 gives an empty bar
// instead of a division by zero.
TEST(AgentActivityScreenTest, TheLimitsBarsAndTheirColours) {
  struct Case {
    const char* name;
    std::int64_t dayLimit;
    std::int64_t spent;
    double fill;
    AgentSpendLevel level;
    const char* usage;
  };
  const Case cases[] = {
      {"a limit of 0", 0, 500, 0.0, AgentSpendLevel::below, "500 / 0"},
      {"below", 1000, 790, 0.79, AgentSpendLevel::below, "790 / 1,000"},
      {"80 %", 1000, 800, 0.8, AgentSpendLevel::near, "800 / 1,000"},
      {"100 %", 1000, 1000, 1.0, AgentSpendLevel::reached, "1,000 / 1,000"},
      {"over", 1000, 1500, 1.0, AgentSpendLevel::reached, "1,500 / 1,000"},
  };
  for (const Case& c : cases) {
    ActivityRig rig;
    // An hourly limit of 1 also brings out the singular, "0 / 1 payment".
    rig.policy(c.dayLimit, 200000, 1);
    rig.withAccess();
    rig.add({.ago = Duration::hours(2), .amount = c.spent});
    // Older than a day: the week only.
    rig.add({.ago = Duration::hours(30), .amount = 50});
    // A payment the owner sent does not use up the agent's limits. Were it counted, the day and
    // week bars would be 999 higher and the hour bar would show 1, as it is five minutes old.
    rig.add({.result = AgentCallResult::ownerSent, .ago = Duration::minutes(5), .amount = 999});
    rig.make();
    const AgentActivityView v = rig.view();
    ASSERT_FALSE(v.spend.noWallet) << c.name;
    ASSERT_EQ(v.spend.bars.size(), 3u);
    EXPECT_EQ(v.spend.bars[0].usage, c.usage) << c.name;
    EXPECT_DOUBLE_EQ(v.spend.bars[0].fill, c.fill) << c.name;
    EXPECT_EQ(v.spend.bars[0].level, c.level) << c.name;
    EXPECT_EQ(v.spend.bars[1].label, "Last 7 days");
    // Both agent payments fall in the week, so a day spend of 1000 reads "1,050 / 200,000" here.
    // The sum goes through the formatter because its grouping depends on its size.
    EXPECT_EQ(v.spend.bars[1].usage, formatsFor("en").integer(c.spent + 50) + " / 200,000") << c.name;
    EXPECT_EQ(v.spend.bars[2].usage, "0 / 1 payment") << "one payment two hours ago is not this hour";
  }
}

// The bars need both a chosen agent wallet and a policy of kind "agent" for it. The first case
// stores such a policy but chooses no wallet; the second chooses the wallet but its policy is of
// another kind. The tiles count calls and so remain in both.
TEST(AgentActivityScreenTest, NoAgentWalletOrAWalletThatIsNotAnAgentWallet) {
  struct Case {
    const char* name;
    std::optional<std::string> wallet;
    std::string kind;
  };
  const Case cases[] = {{"no agent wallet", std::nullopt, "agent"}, {"an everyday policy", "agentW", "everyday"}};
  for (const Case& c : cases) {
    ActivityRig rig;
    rig.policy(1000, 2000, 3, c.kind);
    rig.withAccess(c.wallet);
    rig.add({.amount = 10});
    rig.make();
    const AgentActivityView v = rig.view();
    EXPECT_EQ(v.spend.noWallet, "No Agent wallet is chosen, so there are no limits to show.") << c.name;
    EXPECT_TRUE(v.spend.bars.empty()) << c.name;
    EXPECT_EQ(v.spend.tiles.size(), 3u) << c.name;
    EXPECT_EQ(v.spend.paid, 1) << c.name;
  }
}

TEST(AgentActivityScreenTest, TheDetailsFactsRuleCheckAndActions) {
  ActivityRig rig;
  const std::string txid(64, 'a');
  // Ten, 48 and six characters make the usual 64 of a txid, with a distinct start and end so that
  // the shortened form, the first eight and last six characters, can be recognised.
  const std::string fullTxid = "0123456789" + txid.substr(0, 48) + "fedcba";
  // `check` is the rule check as stored JSON. The detail turns it into a sentence: the rule
  // "overSingle" with its limit of 3000 becomes "Over the single-payment limit of 3,000 sats".
  rig.add({.result = AgentCallResult::refused, .ago = Duration::minutes(5), .amount = 4000,
           .agentReason = "Buy the licence", .check = R"({"kind":"refusedRule","why":{"rule":"overSingle","limit":3000}})",
           .payeeName = "Bob", .requestId = "lic-1"});
  const AgentCall paid = rig.add({.ago = Duration::minutes(9), .amount = 1500, .txid = fullTxid, .payeeName = "Alice"});
  rig.make();
  AgentActivityView v = rig.view();
  ASSERT_TRUE(v.detail);
  // A reference into `v`, so read it before `v` is assigned again below; after that it no longer
  // shows the refused call.
  const AgentActivityDetail& refused = *v.detail;
  EXPECT_EQ(refused.title, "Tried to pay Bob 4,000 sats");
  EXPECT_EQ(refused.sub, "Refused · nothing was paid");
  EXPECT_EQ(refused.pill, "Refused");
  EXPECT_EQ(refused.tone, agent_widgets::PillTone::bad);
  EXPECT_EQ(refused.reasonQuoted, "“Buy the licence”");
  EXPECT_EQ(refused.ruleCheck, "Refused: Over the single-payment limit of 3,000 sats. Nothing was paid.");
  EXPECT_EQ(refused.changeLimits, "Change limits…");
  EXPECT_FALSE(refused.openInRequests) << "the screen has no requests view";
  // The refused call has no txid, so there is nothing to copy and no txid among its facts.
  EXPECT_FALSE(refused.copyTxid);
  std::vector<std::string> labels;
  for (const AgentActivityFact& fact : refused.facts) labels.push_back(fact.label + "=" + fact.value);
  EXPECT_EQ(labels, (std::vector<std::string>{"Tool=pay", "When=11:55", "Amount=4,000 sats", "Payee=Bob",
                                              "Request id=lic-1"}));
  rig.screen->openLimits();
  EXPECT_EQ(rig.limitsOpened, 1);

  rig.screen->select(paid.id);
  v = rig.view();
  ASSERT_TRUE(v.detail->txid);
  // The txid is the last fact and is shortened for display. The detail's `txid` field keeps the
  // whole value, which copying and opening the payment use.
  EXPECT_EQ(v.detail->facts.back().value, "01234567…fedcba");
  EXPECT_FALSE(v.detail->changeLimits);
  ASSERT_TRUE(v.detail->copyTxid);
  rig.screen->copyTxid(*v.detail->txid);
  ASSERT_FALSE(rig.clipboardBackend->writes.empty());
  EXPECT_EQ(rig.clipboardBackend->writes.back().text, fullTxid) << "copied whole";
  ASSERT_NE(rig.snacks->current(), nullptr);
  EXPECT_EQ(rig.snacks->current()->text, "Txid copied");
  EXPECT_EQ(rig.snacks->current()->duration, Duration::seconds(2));
  rig.screen->openPayment(*v.detail);
  // The wallet id comes from the call itself, here the default of `CallSpec`, so the payment opens
  // in the wallet that made it even when the screen shows several.
  EXPECT_EQ(rig.opened, (std::vector<std::string>{fullTxid + "@agentW"}));
}

// For a group the facts are the number of calls, the first and last time and each tool once: 50
// and 30 minutes before noon give 11:10 and 11:30. One call carries a reason on purpose, to show
// that a group leaves it out.
TEST(AgentActivityScreenTest, AGroupOfReadsTellsItsSpanAndTools) {
  ActivityRig rig;
  rig.add({.tool = "get_balance", .result = AgentCallResult::read, .ago = Duration::minutes(50)});
  rig.add({.tool = "list_contacts", .result = AgentCallResult::read, .ago = Duration::minutes(40)});
  rig.add({.tool = "get_balance", .result = AgentCallResult::read, .ago = Duration::minutes(30), .agentReason = "why"});
  rig.make();
  const AgentActivityView v = rig.view();
  ASSERT_TRUE(v.detail);
  std::vector<std::string> facts;
  for (const AgentActivityFact& fact : v.detail->facts) facts.push_back(fact.label + "=" + fact.value);
  EXPECT_EQ(facts, (std::vector<std::string>{"Calls=3", "From=11:10", "To=11:30", "Tools=get_balance, list_contacts"}));
  EXPECT_FALSE(v.detail->reasonQuoted) << "a group shows no reason";
  EXPECT_FALSE(v.detail->ruleCheck) << "reads have no rule check";
}

// Agents are told apart by client id, not by name. Client "a" has two names, and the menu takes
// the one from its call three hours ago, so its later rename adds no second entry.
TEST(AgentActivityScreenTest, AgentsAreNamedByTheirOldestCallAndAnUnknownChoiceKeepsTheFilter) {
  ActivityRig rig;
  rig.add({.ago = Duration::hours(3), .client = "a", .clientName = "Old name"});
  rig.add({.ago = Duration::hours(2), .client = "b", .clientName = "Bee"});
  rig.add({.ago = Duration::hours(1), .client = "a", .clientName = "New name"});
  rig.make();
  AgentActivityView v = rig.view();
  ASSERT_EQ(v.agentMenu.size(), 3u);
  EXPECT_EQ(v.agentMenu[0].label, "All agents");
  EXPECT_EQ(v.agentMenu[1].label, "Old name");
  EXPECT_EQ(v.agentMenu[1].agent, "a");
  EXPECT_EQ(v.agentMenu[2].label, "Bee");
  EXPECT_EQ(v.agentMenuLabel, "All agents");
  rig.screen->setAgent("b");
  v = rig.view();
  EXPECT_EQ(v.agentMenuLabel, "Bee");
  EXPECT_EQ(v.rows.size(), 1u);
  // An id that no loaded call has is accepted and kept as the filter. The feed is then empty, and
  // the menu button falls back to the plain word "Agent" since there is no name to show.
  rig.screen->setAgent("gone");
  v = rig.view();
  EXPECT_EQ(v.agentMenuLabel, "Agent");
  EXPECT_EQ(v.emptyText, "Nothing matches these filters.");
  EXPECT_EQ(v.periodMenuLabel, "Last 7 days");
  EXPECT_EQ(v.periodMenu.size(), 4u);
}

TEST(AgentActivityScreenTest, ThePaneShowsEveryWalletWithTheAgentWalletsSpending) {
  {
    // The block ends this rig before the next one starts. The call log's change counter is reached
    // without an instance and so shared between rigs; a screen still alive here would load again
    // for the second rig's calls.
    ActivityRig rig;
    rig.policy(10000, 20000, 5);
    rig.withAccess("agentW");
    rig.add({.ago = Duration::minutes(3), .amount = 100, .wallet = "agentW"});
    // Without a wallet in the config the feed includes this call, but the bars measure the agent
    // wallet alone, so its 200 sats do not count towards the day's 100.
    rig.add({.ago = Duration::minutes(2), .amount = 200, .wallet = "other"});
    rig.make({std::nullopt, true, nullptr});
    AgentActivityView v = rig.view();
    EXPECT_EQ(v.rows.size(), 2u);
    ASSERT_EQ(v.spend.bars.size(), 3u);
    EXPECT_EQ(v.spend.bars[0].usage, "100 / 10,000") << "only the agent wallet's spends";
  }
  // A screen of one wallet shows that wallet's calls only.
  ActivityRig one;
  one.add({.amount = 100, .wallet = "agentW"});
  one.add({.amount = 200, .wallet = "other"});
  one.make({std::string("other"), false, nullptr});
  EXPECT_EQ(one.view().rows.size(), 1u);
  EXPECT_EQ(one.view().rows[0].amount, "\xE2\x88\x92" "200");
}

TEST(AgentActivityScreenTest, ThePauseButtonFollowsTheService) {
  ActivityRig rig;
  rig.withAccess("agentW", false);
  rig.make();
  int redraws = 0;
  const auto id = rig.screen->addListener([&] { ++redraws; });
  EXPECT_EQ(rig.view().pauseLabel, "Pause all agents");
  // The same action pauses or resumes, depending on the service's state at the time. Waiting for
  // it here settles the state before it is checked.
  rig.run(rig.screen->pauseOrResume());
  EXPECT_TRUE(rig.access->paused());
  // At least one, because the number of notifications for a single change is not part of what the
  // screen promises.
  EXPECT_GE(redraws, 1) << "the service's change redraws";
  EXPECT_EQ(rig.view().pauseLabel, "Resume agents");
  EXPECT_TRUE(rig.view().paused);
  rig.run(rig.screen->pauseOrResume());
  EXPECT_FALSE(rig.access->paused());
  // The listener refers to `redraws`, which is destroyed before `rig` at the end of the test, so
  // it must be taken off while both exist.
  rig.screen->removeListener(id);
}

TEST(AgentActivityScreenTest, WithoutTheServiceThereIsNoPauseButton) {
  ActivityRig bare;
  bare.make();
  EXPECT_FALSE(bare.view().pauseLabel);
}

TEST(AgentActivityScreenTest, ReloadsOnEveryRaiseAndNotAfterItHasGone) {
  ActivityRig rig;
  AgentActivityScreen& screen = rig.make();
  EXPECT_EQ(screen.loads(), 1);
  rig.add({});
  rig.loop().runUntilIdle();
  EXPECT_EQ(screen.loads(), 2);
  rig.add({});
  rig.add({});
  rig.loop().runUntilIdle();
  // Two raises give two loads, from 2 to 4; they are not merged into one.
  EXPECT_EQ(screen.loads(), 4);
  EXPECT_EQ(screen.calls().size(), 3u);
  // The screen goes while a load waits; nothing is touched after.
  app::agent::AgentCallLog::changes().bump();
  // The bump just before has asked for a load that has not finished. Ending the lifetime first
  // means that whatever resumes later finds the screen no longer shown, even though the object
  // itself goes next.
  rig.life.end();
  rig.screen.reset();
  rig.loop().runUntilIdle();
  // Taken after the loop has run dry, since the load in progress may itself have read the
  // database. From here on a further read could come only from a listener left on the counter.
  const int before = rig.databaseReads;
  rig.add({});
  rig.loop().runUntilIdle();
  EXPECT_EQ(rig.databaseReads, before) << "no load after the screen has gone";
}

TEST(AgentActivityScreenTest, ExportCancelledWrittenOrFailing) {
  ActivityRig rig;
  rig.add({.amount = 1500, .payeeName = "Alice"});
  rig.add({.tool = "get_balance", .result = AgentCallResult::read, .ago = Duration::minutes(5)});
  rig.make();
  // Cancelled: nothing written, nothing shown.
  unawaited(rig.screen->exportCsv());
  // The request is there without running the loop, so the export reaches the save panel before its
  // first wait.
  ASSERT_EQ(rig.files->requests.size(), 1u);
  EXPECT_EQ(rig.files->requests[0].title, "Export agent activity");
  EXPECT_EQ(rig.files->requests[0].proposedName, "agent-activity.csv");
  // No path means the user closed the panel. That is an ordinary end, with neither a message nor
  // an error.
  rig.files->answer(std::nullopt);
  rig.loop().runUntilIdle();
  EXPECT_TRUE(rig.written.empty());
  EXPECT_EQ(rig.snacks->current(), nullptr);
  EXPECT_TRUE(rig.errors.empty());
  // Written.
  unawaited(rig.screen->exportCsv());
  rig.files->answer("/home/me/agent-activity.csv");
  rig.loop().runUntilIdle();
  ASSERT_EQ(rig.written.size(), 1u);
  EXPECT_EQ(rig.written[0].first, "/home/me/agent-activity.csv");
  EXPECT_EQ(rig.written[0].second.substr(0, 5), "time,");
  EXPECT_NE(rig.written[0].second.find(",Alice,"), std::string::npos);
  // The payment was stored without a rule check, and its line in the file still tells that it kept
  // to the limits.
  EXPECT_NE(rig.written[0].second.find("Within your limits."), std::string::npos);
  ASSERT_NE(rig.snacks->current(), nullptr);
  // The path isolated left to right in English too, a mark after each "/".
  EXPECT_EQ(rig.snacks->current()->text,
            "Saved 2 calls to \u2066/\u200ehome/\u200eme/\u200e" "agent-activity.csv\u2069");
  // Failing.
  rig.failWrite = true;
  unawaited(rig.screen->exportCsv());
  rig.files->answer("/nowhere/agent-activity.csv");
  rig.loop().runUntilIdle();
  // "Bad state: " is what the error's text puts before the message of a `StateError`; the part
  // before the bar is the screen's own lead.
  EXPECT_EQ(rig.errors, (std::vector<std::string>{"The file could not be saved. | Bad state: The disk is full"}));
}

// In Arabic the saved file's path reaches the sentence isolated left to right
// (its own controls removed, a left-to-right mark after each "/"), so its
// slashes, dots and folders keep their places.
TEST(AgentActivityScreenTest, TheSavedPathIsIsolatedInARightToLeftSentence) {
  ActivityRig rig;
  rig.language = "ar";
  rig.add({.amount = 1500, .payeeName = "Alice"});
  rig.make();
  unawaited(rig.screen->exportCsv());
  // The name holds U+202E, the right-to-left override, which would reverse the text drawn after
  // it. It is dropped from the sentence, and the isolate U+2066 to U+2069 keeps the path apart
  // from the Arabic around it.
  rig.files->answer("/home/me/\u202eagent-activity.csv");
  rig.loop().runUntilIdle();
  ASSERT_NE(rig.snacks->current(), nullptr);
  const std::string& text = rig.snacks->current()->text;
  EXPECT_NE(text.find("\u2066/\u200ehome/\u200eme/\u200e" "agent-activity.csv\u2069"), std::string::npos) << text;
  EXPECT_EQ(text.find("\u202e"), std::string::npos) << text;
}

TEST(AgentActivityScreenTest, TheDefaultWriterReplacesAFileWhole) {
  ActivityRig rig;
  rig.add({.amount = 1});
  // Built by hand rather than through `make`, because `writeFile` has to stay empty for the screen
  // to use its own writer on a real file.
  AgentActivityScreen::Deps deps;
  deps.configDb = [&rig] { return rig.configDb; };
  deps.formats = [] { return formatsFor("en"); };
  deps.now = [&rig] { return rig.now; };
  deps.files = rig.files;
  deps.snacks = rig.snacks->handle();
  deps.showError = [&rig](const std::exception_ptr& error, const std::string& lead) {
    rig.errors.push_back(lead + " | " + qm::errorText(error));
  };
  AgentActivityScreen screen({}, std::move(deps), rig.life.ref());
  screen.start();
  rig.loop().runUntilIdle();
  const std::string path = rig.dir() + "/agent-activity.csv";
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the export starts.
  std::ofstream(path) << "old content that is longer than what replaces it, by a good margin, surely";
  unawaited(screen.exportCsv());
  rig.files->answer(path);
  rig.loop().runUntilIdle();
  std::stringstream read;
  read << std::ifstream(path).rdbuf();
  const std::string text = read.str();
  EXPECT_EQ(text.substr(0, 5), "time,");
  // The header and the one call. Leftover old text would also show in the search for it below.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.find("old content"), std::string::npos);
  // The file ends up readable by all and writable by its owner (0644). The mask leaves out special
  // bits, which are not compared.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  // A folder that is not there: the error with its lead, nothing written.
  unawaited(screen.exportCsv());
  rig.files->answer(rig.dir() + "/missing/agent-activity.csv");
  rig.loop().runUntilIdle();
  ASSERT_EQ(rig.errors.size(), 1u);
  // Searching backwards from position 0 tests for a prefix. The rest is the system's own error
  // text, which can differ from machine to machine.
  EXPECT_EQ(rig.errors[0].rfind("The file could not be saved. | ", 0), 0u) << rig.errors[0];
  // The writer does not create missing folders; a path into one is an error.
  EXPECT_FALSE(std::filesystem::exists(rig.dir() + "/missing"));
}

TEST(AgentActivityScreenTest, DayLabelsAndTimesInTheLocalZone) {
  for (const char* zone : qm::testing::kZones) {
    // The zone must be set before the rig is built, as local times are worked out from it,
    // beginning with the rig's own `now`.
    qm::testing::TzGuard guard(zone);
    ActivityRig rig;
    // Twenty past midnight, so that day labels must follow the local calendar and not an age in
    // hours: the call 50 minutes old is already yesterday's, at 23:30. The one 49 hours old goes
    // back 48 hours to 00:20 on 3 March and one more to 23:20 on 2 March.
    rig.now = DateTime::local(2026, 3, 5, 0, 20);
    rig.add({.ago = Duration::minutes(5), .amount = 1});
    rig.add({.ago = Duration::minutes(50), .amount = 2});   // yesterday evening
    rig.add({.ago = Duration::hours(49), .amount = 3});     // two days before
    rig.make();
    const AgentActivityView v = rig.view();
    ASSERT_EQ(v.rows.size(), 3u) << zone;
    EXPECT_EQ(v.rows[0].dayLabel, "Today") << zone;
    EXPECT_EQ(v.rows[0].time, "00:15") << zone;
    EXPECT_EQ(v.rows[1].dayLabel, "Yesterday") << zone;
    EXPECT_EQ(v.rows[1].time, "23:30") << zone;
    EXPECT_EQ(v.rows[2].dayLabel, "March 2") << zone;
    // The second fact, after the tool, is the time. It has no day for today, "Yesterday" for the
    // day before and a short date for older calls, since the detail has no day label above it.
    EXPECT_EQ(v.detail->facts[1].value, "00:15") << zone;
    rig.screen->select(v.rows[1].key);
    EXPECT_EQ(rig.view().detail->facts[1].value, "Yesterday 23:30") << zone;
    rig.screen->select(v.rows[2].key);
    EXPECT_EQ(rig.view().detail->facts[1].value, "Mar 2 23:20") << zone;
  }
}

TEST(AgentActivityScreenTest, ArabicRowsReadTheirAmountLeftToRight) {
  ActivityRig rig;
  rig.language = "ar";
  rig.add({.amount = 1500});
  rig.make();
  const AgentActivityView v = rig.view();
  ASSERT_EQ(v.rows.size(), 1u);
  const l10n::Formats ar = formatsFor("ar");
  EXPECT_EQ(v.rows[0].amount, ar.ltr("\xE2\x88\x92" + ar.integer(1500)));
  // These bytes are U+2066, the left-to-right isolate. The comparison above would also hold if
  // `ltr` returned its text unchanged, so the mark is looked for by itself.
  EXPECT_NE(v.rows[0].amount.find("\xE2\x81\xA6"), std::string::npos);
  EXPECT_EQ(v.rows[0].pill, l10n::AppLocalizations(ar.words()).activityPaid());
}

}  // namespace qm::ui::agent_activity_screen_test
