/*
 * Calls the agent tools on a virtual loop and compares their exact answer texts and the number of
 * call-log entries. A call turned down by a check before its tool starts leaves the log as it was,
 * while an answered get_balance or list_contacts adds one entry, so many tests read logged()
 * beside the answer. The fixture tests change the shared state in place, through env, access or a
 * saved policy, and call again without building the tools anew, except for the first, which needs
 * a service of its own. The plain tests hand values straight to the private readers through
 * AgentToolsTestPeer.
 */
#include "app/agent/agent_tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_tool_spec.h"
#include "app/agent/agent_tools_test_support.h"
#include "testing/tz_guard.h"

namespace qm::app::agent {
namespace agent_tools_test {

using agent_tools_test_support::kWalletId;
using agent_tools_test_support::ToolsFixture;

// The shared fixture is no GoogleTest class itself, so the test base is added here. TEST_F makes a
// new object for each test, with its own folder, database and loop, so nothing stored in one test
// is seen by the next.
class AgentToolsTest : public ToolsFixture, public ::testing::Test {};

// The order held here is pause, wallet choice, wallet present, keys present, policy of kind agent.
// New preferences over the fixture's keychain give a service with no wallet chosen, although the
// fixture's own service has one.
TEST_F(AgentToolsTest, TheChecksBeforeAnyToolComeInOrderWithTheirTextsAndLogNothing) {
  // Everything is wrong at first; each step mends the first failure and the
  // next check speaks.
  auto fresh = AgentAccessService::create([db = configDb] { return WalletPolicyService(db); },
                                          DeviceAgentAccessStore(std::make_shared<host::InMemoryPreferences>(), keychain),
                                          [](AgentAccessService&) -> std::shared_ptr<AgentToolCalls> { return nullptr; });
  run(fresh->load());
  // Replaces the fixture's tools with ones that ask the new service. The last two services,
  // payment requests and approvals in the fixture, are null here, as get_balance is the only tool
  // called.
  tools = AgentTools::create(AgentTools::Services{env, fresh.get(), WalletPolicyService(configDb), calls, drafts,
                                                  nullptr, nullptr});
  run(fresh->pause());
  env->wallets.clear();
  // Taken while the stored policy still exists: policy() dereferences what it finds, and a later
  // step forgets that record.
  WalletPolicy everyday = policy();
  everyday.kind = "everyday";

  // All steps fail on the same few lines, so the step's name is what tells them apart in a failure
  // message. The log must still be empty after each of them.
  auto expectRefused = [&](std::string_view text, const char* step) {
    const AgentToolResult r = call("get_balance");
    EXPECT_TRUE(r.isError) << step;
    EXPECT_EQ(r.text, text) << step;
    EXPECT_FALSE(r.structured) << step;
    EXPECT_TRUE(logged().empty()) << step;
  };
  expectRefused("The owner has paused agent access.", "paused, no wallet chosen");
  run(fresh->resume());
  expectRefused("The owner has not chosen a wallet for agents.", "no wallet chosen");
  run(fresh->setWallet(kWalletId));
  expectRefused("The agent wallet is not on this computer any more.", "the wallet is gone");
  env->wallets.push_back(::qm::testing::FakeAgentEnvironment::walletOf(kWalletId, "Agent", 10));
  env->wallets.back().keysOnDevice = false;
  expectRefused("The agent wallet's keys are not on this computer, so it can neither pay nor be paid here.",
                "none of its keys is here");
  env->wallets.back().keysOnDevice = true;
  savePolicy(everyday);
  expectRefused("The chosen wallet is not an Agent wallet.", "the policy is everyday");
  // A wallet without a policy gets the same answer as one whose policy is of another kind.
  run(WalletPolicyService(configDb).forget(kWalletId));
  expectRefused("The chosen wallet is not an Agent wallet.", "no policy at all");
  // Only the kind changes; the copy keeps the wallet id, so it is stored for the same wallet.
  WalletPolicy agent = everyday;
  agent.kind = "agent";
  savePolicy(agent);
  const AgentToolResult ok = call("get_balance");
  EXPECT_FALSE(ok.isError) << ok.text;
  EXPECT_EQ(logged().size(), 1u);
  // The tools were given a plain pointer to this service, so they go before it is disposed. The
  // fixture's destructor resets the tools again, which does nothing to an empty pointer.
  tools.reset();
  fresh->dispose();
}

TEST_F(AgentToolsTest, APausedServiceRefusesEveryReadingToolAndServesAgainAfterResume) {
  run(access->pause());
  // All four get a txid, so get_payment has its argument and the pause is what refuses it.
  for (const char* tool : {"get_balance", "list_payments", "get_payment", "list_contacts"}) {
    const AgentToolResult r = call(tool, R"({"txid":"ab"})");
    EXPECT_TRUE(r.isError) << tool;
    EXPECT_EQ(r.text, "The owner has paused agent access.") << tool;
  }
  EXPECT_TRUE(logged().empty());
  run(access->resume());
  EXPECT_FALSE(call("get_balance").isError);
  EXPECT_EQ(logged().size(), 1u);
}

TEST_F(AgentToolsTest, NamesNotExactlyAToolsGetTheUnknownToolAnswer) {
  // A name must match byte for byte: another case, a trailing blank or a hyphen for the underscore
  // makes it unknown. It is echoed unchanged, so "get_balance " comes back with its blank.
  for (const char* name : {"Get_Balance", "get_balance ", "PAY", "list-payments", ""}) {
    const AgentToolResult r = call(name);
    EXPECT_TRUE(r.isError) << name;
    EXPECT_EQ(r.text, std::string("Unknown tool ") + name);
  }
  EXPECT_TRUE(logged().empty());
}

// Ties the list of specs to the dispatch by name: a spec added without a tool behind it fails
// here.
TEST_F(AgentToolsTest, EveryListedToolReachesATool) {
  for (const AgentToolSpec& spec : agentToolSpecs()) {
    const std::string name(spec.name);
    // An amount no tool takes keeps the paying and asking tools at their
    // argument checks.
    const AgentToolResult r = call(name, R"({"amount_sats":"x"})");
    // Only the unknown-tool answer is ruled out; a tool may well answer with an error about its
    // arguments.
    EXPECT_NE(r.text, "Unknown tool " + name) << name;
  }
}

TEST_F(AgentToolsTest, CallChecksNoAccessLevel) {
  // The client passed in replaces the fixture's "Helper" for this call, and its name is the one
  // the log entry carries.
  const AgentToolResult r = call("get_balance", "{}", AgentClient{"r1", "Reader", AgentAccess::read});
  EXPECT_FALSE(r.isError);
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_EQ(logged()[0].clientName, "Reader");
}

// An agent wallet whose history is not checked has no balance or payments
// to tell: the tools that read or spend them answer so after the four checks
// (which still come first), writing no log entry; the other tools answer as
// they do of a checked wallet, and once the history is checked every tool
// answers again.
TEST_F(AgentToolsTest, AnAgentWalletNotCheckedIsNoEmptyWallet) {
  WalletHistoryState waitsForExplorer(WalletHistory::owed);
  waitsForExplorer.networkAnswers = false;
  // The text is compared with a literal once; the loop below then uses the same string for every
  // refused tool.
  const std::string notChecked = AgentTools::historyNotCheckedText(waitsForExplorer);
  EXPECT_EQ(notChecked,
            "The agent wallet's history is not checked yet, so its balance and payments are not known. They are known "
            "once WhatsOnChain answers.");
  // Histories are looked up by wallet id. A wallet without an entry counts as checked, which is
  // why clearing the map further down makes the tools answer again.
  env->histories[kWalletId] = waitsForExplorer;
  run(access->pause());
  EXPECT_EQ(call("get_balance").text, "The owner has paused agent access.") << "a paused service says so first";
  run(access->resume());

  struct Case {
    const char* tool;
    const char* arguments;
    bool refused;
  };
  // The rows run in order on one database, so get_payment_request comes after the request_payment
  // that uses the same id, q1. For rows not refused, the test asks only that the answer is not the
  // history text; it may be another error.
  const Case cases[] = {
      {"get_balance", "{}", true},
      {"list_payments", "{}", true},
      {"get_payment", R"({"txid":"ab"})", true},
      {"pay", R"({"to":"Alice","amount_sats":1000,"reason":"lunch","request_id":"r1"})", true},
      {"list_contacts", "{}", false},
      {"resolve_recipient", R"({"to":"Alice"})", false},
      {"request_payment", R"({"amount_sats":1000,"request_id":"q1"})", false},
      {"get_payment_request", R"({"request_id":"q1"})", false},
      {"list_payment_requests", "{}", false},
      {"cancel_payment_request", R"({"request_id":"none"})", false},
      {"prepare_payment", R"({"to":"Alice","amount_sats":1000,"reason":"lunch","request_id":"d1"})", false},
      {"list_waiting_payments", "{}", false},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    // Earlier rows may have logged entries of their own, so a refused call is measured against the
    // count just before it and not against zero.
    const std::size_t before = logged().size();
    const AgentToolResult r = call(c.tool, c.arguments);
    if (c.refused) {
      EXPECT_TRUE(r.isError);
      EXPECT_EQ(r.text, notChecked);
      EXPECT_FALSE(r.structured);
      EXPECT_EQ(logged().size(), before) << "a refused precondition writes no log entry";
    } else {
      EXPECT_NE(r.text, notChecked);
    }
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));

  env->histories.clear();
  const AgentToolResult balance = call("get_balance");
  EXPECT_FALSE(balance.isError) << balance.text;
  ASSERT_TRUE(balance.structured);
  // The balance the fixture gave the wallet, now told because the history no longer stands in the
  // way.
  EXPECT_EQ(balance.structured->asMap().find("balance_sats")->asInt(), 125000);
  // Whether a payment "ab" is found is left open; what counts is that the history refusal is gone.
  for (const char* tool : {"list_payments", "get_payment"}) {
    EXPECT_NE(call(tool, R"({"txid":"ab"})").text, notChecked) << tool;
  }
}

// The refusal says what is true of the state the history is in: only a
// history owed while the block explorer does not answer waits for it, by
// its name; one waiting out a back-off names its next try, and one queued or
// being checked is known once it is checked.
TEST_F(AgentToolsTest, TheRefusalOfAWalletNotCheckedSaysWhatItWaitsFor) {
  const auto state = [](WalletHistory kind, bool answers, std::optional<DateTime> nextTry) {
    WalletHistoryState s(kind);
    s.networkAnswers = answers;
    s.nextTryAt = nextTry;
    return s;
  };
  const std::string lead = "The agent wallet's history ";
  const std::string onceChecked = " They are known once its history is checked.";
  struct Case {
    const char* name;
    WalletHistoryState history;
    std::string said;
  };
  // The network flag changes the text only for an owed history: being checked reads the same with
  // either value. The next try is printed in UTC with milliseconds, just as it was set: 2026-09-09
  // 08:05 is named although the loop's clock already stands at 2026-09-10 12:00.
  const Case cases[] = {
      {"owed, nothing answers", state(WalletHistory::owed, false, std::nullopt),
       lead + "is not checked yet, so its balance and payments are not known. They are known once WhatsOnChain "
              "answers."},
      {"owed, about to be tried", state(WalletHistory::owed, true, std::nullopt),
       lead + "is not checked yet, so its balance and payments are not known." + onceChecked},
      {"owed, waiting out a back-off", state(WalletHistory::owed, true, DateTime::utc(2026, 9, 9, 8, 5)),
       lead + "is not checked yet, so its balance and payments are not known: its last lookup failed, and it is "
              "tried again at 2026-09-09T08:05:00.000Z." + onceChecked},
      {"being checked", state(WalletHistory::checking, true, std::nullopt),
       lead + "is being checked now, so its balance and payments are not known yet." + onceChecked},
      {"being checked while nothing answers", state(WalletHistory::checking, false, std::nullopt),
       lead + "is being checked now, so its balance and payments are not known yet." + onceChecked},
      {"waiting its turn", state(WalletHistory::queued, false, std::nullopt),
       lead + "waits its turn to be checked, behind another wallet's, so its balance and payments are not known yet." +
           onceChecked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the one entry, so the same wallet passes the earlier checks each time and only
    // its history differs.
    env->histories[kWalletId] = c.history;
    const AgentToolResult r = call("get_balance");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.text, c.said);
  }
  EXPECT_TRUE(logged().empty());
}

TEST(AgentToolReaders, IntegerTextAndDate) {
  struct IntCase {
    const char* json;
    std::optional<std::int64_t> want;
  };
  // What counts is the value and not how it is written: 5.0 and 1e3 are whole and give 5 and 1000,
  // while 5.5, the text "5" and true give nothing. 9.3e18 is whole but above 2^63, about 9.22e18.
  const IntCase ints[] = {
      {"5", 5},          {"5.0", 5},        {"-3.0", -3}, {"0", 0},         {"5.5", std::nullopt},
      {"\"5\"", std::nullopt}, {"true", std::nullopt}, {"null", std::nullopt}, {"1e999", std::nullopt},
      {"9.3e18", std::nullopt}, {"[5]", std::nullopt}, {"1e3", 1000},
      // The ends of the range as doubles: 2^63 is past the largest integer,
      // the double below it (2^63 - 1024) and -2^63 are whole 64-bit numbers.
      {"9.223372036854775808e18", std::nullopt}, {"9.2233720368547748e18", 9223372036854774784},
      {"-9.223372036854775808e18", std::numeric_limits<std::int64_t>::min()}, {"-1e999", std::nullopt},
  };
  for (const IntCase& c : ints) {
    // Decoding 1e999 yields infinity and no error, so turning it down is left to the reader, for
    // both signs.
    const Value v = jsonDecode(c.json, JsonRepeatedKeys::keepLast, JsonHugeNumbers::asInfinity);
    EXPECT_EQ(AgentToolsTestPeer::integer(&v), c.want) << c.json;
  }
  // A null pointer reads as no value, and must not be followed.
  EXPECT_EQ(AgentToolsTestPeer::integer(nullptr), std::nullopt);

  struct TextCase {
    Value value;
    std::optional<std::string> want;
  };
  // Blanks at both ends are cut and those inside stay. A text with nothing left counts as no text,
  // and a number is not turned into one.
  const TextCase texts[] = {
      {Value("  a b \n"), "a b"}, {Value("   "), std::nullopt}, {Value(""), std::nullopt},
      {Value(5), std::nullopt},   {Value(), std::nullopt},      {Value("x"), "x"},
  };
  for (const TextCase& c : texts) EXPECT_EQ(AgentToolsTestPeer::text(&c.value), c.want) << c.value;

  // Every row runs in each zone. The guard stands before the table because DateTime::local in it
  // is worked out in the zone then in force.
  for (const char* zone : ::qm::testing::kZones) {
    ::qm::testing::TzGuard tz(zone);
    struct DateCase {
      Value value;
      std::optional<DateTime> want;
    };
    // An offset is taken off to reach UTC: 10:00 at +02:00 is 08:00, and 23:59:59.999 at +05:30 is
    // 18:29:59.999 of the same day. 2028 is a leap year and 2026 is not, so 29 February passes
    // only in 2028.
    const DateCase dates[] = {
        // A calendar date is 00:00 UTC of that day, wherever the computer is.
        {Value("2026-09-01"), DateTime::utc(2026, 9, 1)},
        {Value(" 2026-09-01 "), DateTime::utc(2026, 9, 1)},
        {Value("2026-09-01T10:00:00+02:00"), DateTime::utc(2026, 9, 1, 8)},
        {Value("2026-09-01T10:00:00Z"), DateTime::utc(2026, 9, 1, 10)},
        {Value("2026-09-01T10:00:00.250Z"), DateTime::utc(2026, 9, 1, 10, 0, 0, 250)},
        // Without a zone a date-time is the computer's local time.
        {Value("2026-09-01T10:00:00"), DateTime::local(2026, 9, 1, 10).toUtc()},
        {Value("soon"), std::nullopt},
        {Value(""), std::nullopt},
        {Value(20260901), std::nullopt},
        // Fields out of range are no date (the parser would roll them over).
        {Value("2026-13-01"), std::nullopt},
        {Value("2026-02-29"), std::nullopt},
        {Value("2028-02-29"), DateTime::utc(2028, 2, 29)},
        {Value("2026-09-31"), std::nullopt},
        {Value("2026-09-01T24:00:00Z"), std::nullopt},
        {Value("2026-09-01T10:60:00Z"), std::nullopt},
        {Value("2026-09-01T23:59:59.999+05:30"), DateTime::utc(2026, 9, 1, 18, 29, 59, 999)},
    };
    for (const DateCase& c : dates) {
      const std::optional<DateTime> got = AgentToolsTestPeer::date(&c.value);
      EXPECT_EQ(got, c.want) << c.value << " in " << zone;
      if (got) {
        EXPECT_TRUE(got->isUtc()) << c.value;
      }
    }
  }
}

TEST(AgentToolReaders, SumCountsTheDayAndHourStrictlyAfterTheirStarts) {
  const DateTime now = DateTime::utc(2026, 9, 10, 12);
  // Amounts are powers of ten, so each digit of a total shows which spend was counted.
  const std::vector<PastSpend> spends = {
      {now - Duration::seconds(86400), 1},     // exactly a day ago: week only
      {now - Duration::seconds(86399), 10},    // inside the day
      {now - Duration::seconds(3600), 100},    // exactly an hour ago: day, not hour
      {now - Duration::seconds(3599), 1000},   // inside the hour
      {now - Duration::seconds(500000), 10000},
  };
  // The day takes 10 + 100 + 1000 = 1110, the hour counts one spend (the one 3599 seconds old),
  // and the last figure adds all five: 11111.
  EXPECT_EQ(AgentToolsTestPeer::sum(spends, now), (AgentTools::Spent{1110, 1, 11111}));
  EXPECT_EQ(AgentToolsTestPeer::sum({}, now), (AgentTools::Spent{0, 0, 0}));
}

TEST_F(AgentToolsTest, TextArgumentsAboveTheirCapsAreRefusedWithoutALogEntry) {
  struct Case {
    const char* key;
    std::size_t cap;
  };
  // The first four names have the caps shown beside them; the others share 1000, even a name no
  // tool knows. The check goes by the argument's name, so list_contacts refuses an overlong "to"
  // as well.
  const Case cases[] = {{"to", 4096}, {"reason", 2000}, {"note", 2000}, {"request_id", 200},
                        {"search", 1000}, {"contact", 1000}, {"cursor", 1000}, {"anything_else", 1000}};
  // The number of entries expected so far: it grows with each call at its cap and stays for each
  // call above it.
  std::size_t entries = 0;
  for (const Case& c : cases) {
    // Two-byte characters: the cap counts bytes of UTF-8.
    std::string atCap;
    // All caps are even, so half as many two-byte characters fill them exactly: for "to", 2048
    // characters make 4096 bytes.
    for (std::size_t i = 0; i < c.cap / 2; ++i) atCap += "\xC3\xA9";
    const std::string key = c.key;
    // list_contacts ignores every argument but "search"; a search at its cap
    // simply matches nobody.
    const AgentToolResult fits = call("list_contacts", jsonEncode(Value::map({{key, atCap}})));
    EXPECT_FALSE(fits.isError) << c.key << ": " << fits.text;
    EXPECT_EQ(logged().size(), ++entries) << c.key;

    // A single one-byte letter more goes over the cap, 4097 bytes for "to", though the text has
    // only 2049 characters.
    const AgentToolResult over = call("list_contacts", jsonEncode(Value::map({{key, atCap + "a"}})));
    EXPECT_TRUE(over.isError) << c.key;
    EXPECT_EQ(over.text, key + " is too long: at most " + std::to_string(c.cap) + " bytes.");
    EXPECT_EQ(logged().size(), entries) << c.key;
  }
  // Only texts are measured.
  EXPECT_FALSE(call("list_contacts", R"({"limit": 123456789012})").isError);
}

TEST_F(AgentToolsTest, TheLogEntryCarriesTheCallAndItsNamedParts) {
  // Repeated per zone because an entry holds local time, and reading it back must give the same
  // moment.
  for (const char* zone : ::qm::testing::kZones) {
    ::qm::testing::TzGuard tz(zone);
    AgentTools::LogParts parts;
    parts.agentReason = "coffee";
    parts.amountSats = 1200;
    parts.check = AgentCheck{};
    parts.check->kind = AgentCheckKind::withinLimits;
    parts.payee = AgentPayee{AgentPayeeKind::contact, "12D3KooWalice", "Alice", std::nullopt};
    parts.payeeId = "12D3KooWalice";
    parts.reason = "Within the limits";
    parts.requestId = "r-1";
    const WalletInfo wallet = *env->findWallet(kWalletId);
    const AgentCall stored = run(AgentToolsTestPeer::log(*tools, client, wallet, "pay", AgentCallResult::paid,
                                                         "pay 1200 sats", "Alice", parts));
    EXPECT_GT(stored.id, 0);
    const std::vector<AgentCall> all = logged();
    ASSERT_FALSE(all.empty());
    // The log reads newest first, so the entry just written is at the front even when earlier
    // rounds left theirs.
    const AgentCall& c = all.front();
    EXPECT_EQ(c.id, stored.id);
    // The time comes from the virtual loop, which stands still here, so an exact comparison holds.
    EXPECT_EQ(c.at, now()) << zone;
    EXPECT_FALSE(c.at.isUtc());
    EXPECT_EQ(c.clientId, client.id);
    EXPECT_EQ(c.clientName, client.name);
    EXPECT_EQ(c.walletId, kWalletId);
    EXPECT_EQ(c.tool, "pay");
    EXPECT_EQ(c.result, "paid");
    EXPECT_EQ(c.summary, "pay 1200 sats");
    EXPECT_EQ(c.payeeName, "Alice");
    EXPECT_EQ(c.payeeId, "12D3KooWalice");
    EXPECT_EQ(c.amountSats, 1200);
    EXPECT_EQ(c.reason, "Within the limits");
    EXPECT_EQ(c.agentReason, "coffee");
    EXPECT_EQ(c.requestId, "r-1");
    // The check and the payee are stored in their encoded form, so they are compared with what
    // encode() gives.
    EXPECT_EQ(c.check, parts.check->encode());
    EXPECT_EQ(c.payee, parts.payee->encode());
    EXPECT_FALSE(c.txid);

    // Without log parts, none of the optional fields is filled in with a default.
    const AgentCall bare = run(AgentToolsTestPeer::log(*tools, client, wallet, "get_balance", AgentCallResult::read,
                                                       "check balance", std::nullopt));
    EXPECT_FALSE(bare.payeeName || bare.payeeId || bare.amountSats || bare.reason || bare.agentReason ||
                 bare.requestId || bare.check || bare.payee);
    // Moves the clock on, so the next round's entries are later than these and its first one is
    // the newest.
    loop().advance(Duration::seconds(60));
  }
}

TEST_F(AgentToolsTest, ThePayLaneStartsComplete) {
  // No call has been made yet, so whoever awaits this future goes on at once.
  EXPECT_TRUE(AgentToolsTestPeer::payLane(*tools).isCompleted());
}

TEST_F(AgentToolsTest, NetworkNameFollowsTheWalletServicesNetwork) {
  struct Case {
    const char* network;
    const char* want;
  };
  const Case cases[] = {{"main", "mainnet"}, {"test", "testnet"}, {"regtest", "regtest"}};
  for (const Case& c : cases) {
    // Changed after the tools were made: the name is worked out at each call. Of the three,
    // "regtest" passes through as it is.
    env->currentNetwork = c.network;
    EXPECT_EQ(tools->networkName(), c.want) << c.network;
  }
}

TEST_F(AgentToolsTest, EnvironmentErrorsReachTheCaller) {
  env->walletDbOpen = false;
  // A closed database is not turned into an error answer: the exception comes out of call()
  // itself, and nothing is logged.
  EXPECT_THROW(call("get_balance"), StateError);
  // Opened again, so that the identity database is the only one closed for the contacts call.
  env->walletDbOpen = true;
  env->identityDbOpen = false;
  EXPECT_THROW(call("list_contacts"), StateError);
  EXPECT_TRUE(logged().empty());
}

}  // namespace agent_tools_test
}  // namespace qm::app::agent
