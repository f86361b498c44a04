// get_balance, list_payments, get_payment and list_contacts through
// `AgentTools.call`, over the scripted environment and a real call log and
// drafts store.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/agent/agent_tools_test_support.h"
#include "testing/tz_guard.h"

namespace qm::app::agent {
namespace agent_reading_tools_test {

using ::qm::testing::FakeAgentEnvironment;
using agent_tools_test_support::kWalletId;
using agent_tools_test_support::ToolsFixture;

// Peer ids that tie contacts to payments: a transaction given one of these as its counterparty
// belongs to the contact created with the same id.
constexpr const char* kAlice = "12D3KooWalice";
constexpr const char* kBob = "12D3KooWbob";
constexpr const char* kCarol = "12D3KooWcarol";

// Fills up with "a" to the 64 characters of a txid and puts the number at the end: txidOf(7) is 63
// times "a" and then "7". Tests that read the number back with substr(63) see only the last
// character, so they must keep to the numbers 0 to 9.
std::string txidOf(int n) {
  std::string hex = std::to_string(n);
  return std::string(64 - hex.size(), 'a') + hex;
}

// Adds short ways to fill the scripted wallet to what ToolsFixture brings. The tests change the
// environment's lists in place and then make a call, so what they add is seen by the next call
// without any further step.
class ReadingToolsTest : public ToolsFixture, public ::testing::Test {
 protected:
  // Hands out the environment's own list, not a copy, and indexing creates it when the wallet has
  // none yet.
  std::vector<TransactionInfo>& txs() { return env->transactions[kWalletId]; }
  void addTx(TransactionInfo tx) { txs().push_back(std::move(tx)); }
  // `count` incoming payments of 1000 + i sats, one a minute before the
  // loop's start, newest first.
  void addMany(int count) {
    // Row i lies i + 1 minutes back, so its number is also its place in the unfiltered list:
    // cursor 19 has to start at txidOf(19). A second call with a count above 0 would use the same
    // txids again.
    for (int i = 0; i < count; ++i) {
      addTx(FakeAgentEnvironment::transactionOf(txidOf(i), kWalletId, true, 1000 + i,
                                                now() - Duration::seconds(60 * (i + 1))));
    }
  }
  void addContacts() {
    // Replaces the list, so calling it again in a loop still leaves three contacts. They are not
    // in alphabetical order, which makes the sorting visible. Alice's display name has spaces
    // round it that the answers must not show, and Carol's is blank, so her stored name has to
    // stand in.
    env->contactList = {FakeAgentEnvironment::contactOf("bob", kBob),
                        FakeAgentEnvironment::contactOf("alice.k", kAlice, std::string("  Alice  ")),
                        FakeAgentEnvironment::contactOf("Carol", kCarol, std::string("   "))};
  }
  Value structured(const AgentToolResult& r) { return r.structured.value_or(Value()); }
  // The policy's limits, with no "ask me" limit.
  void saveLimits(std::int64_t single, std::int64_t day, std::int64_t week, std::int64_t perHour) {
    WalletPolicy p = policy();
    p.maxSingleSats = single;
    p.maxDaySats = day;
    p.maxWeekSats = week;
    p.maxPaymentsPerHour = perHour;
    // Taking the ask limit away makes get_balance give ask_above_sats as null; the limit that is
    // set is covered by the test of the BSV text.
    p.askAboveSats = std::nullopt;
    savePolicy(p);
  }
};

// ---- get_balance ----

TEST_F(ReadingToolsTest, BalanceTellsTheWalletLimitsAndWhatAgentsSpent) {
  saveLimits(9000, 40000, 150000, 4);
  const DateTime t = now();
  // The paid 1000 lies within the hour, the approved 2000 only within the day and the pending 500
  // only within the week, which makes 3000 for the day, 3500 for the week and one payment for the
  // hour. The refused 9999 and the 7777 the owner sent himself count nowhere, and the paid 700 is
  // eight days old. An error in any one of these rules changes a sum visibly.
  addCall("pay", AgentCallResult::paid, t - Duration::seconds(1800), 1000);
  addCall("pay", AgentCallResult::approved, t - Duration::seconds(7200), 2000);
  addCall("pay", AgentCallResult::pending, t - Duration::seconds(3 * 86400), 500);
  addCall("pay", AgentCallResult::refused, t - Duration::seconds(600), 9999);
  addCall("prepare_payment", AgentCallResult::ownerSent, t - Duration::seconds(600), 7777);
  addCall("pay", AgentCallResult::paid, t - Duration::seconds(8 * 86400), 700);
  const std::size_t before = logged().size();

  struct Case {
    const char* network;
    const char* word;
    const char* noValue;
  };
  // The environment's word for a network and the one shown differ for two of the three: "test" is
  // shown as "testnet" and "main" as "mainnet". Only mainnet goes without the sentence on money
  // value.
  const Case cases[] = {
      {"regtest", "regtest", "Coins on regtest have no money value. "},
      {"test", "testnet", "Coins on testnet have no money value. "},
      {"main", "mainnet", ""},
  };
  for (const Case& c : cases) {
    env->currentNetwork = c.network;
    const AgentToolResult r = call("get_balance");
    ASSERT_FALSE(r.isError) << r.text;
    EXPECT_EQ(r.text, std::string("Agent wallet \"Agent\" (BSV ") + c.word +
                          "): 125000 satoshis of BSV it can spend now = 0.00125000 BSV (5000 satoshis on the way, "
                          "spendable after the next block). " +
                          c.noValue +
                          "Spent by agents: 3000 of 40000 sats in the last 24 hours, 3500 of 150000 sats in the last "
                          "7 days, 1 of 4 payments in the last hour. Largest single payment: 9000 sats.")
        << c.network;
    // Compares the whole JSON text, so the order of the keys is part of what is tested, and so is
    // that amounts are numbers while balance_bsv is a text.
    EXPECT_EQ(structuredJson(r),
              std::string(R"({"wallet":"Agent","wallet_id":"w-agent","currency":"BSV","network":")") + c.word +
                  R"(","balance_sats":125000,"balance_bsv":"0.00125000","on_the_way_sats":5000,)"
                  R"("unconfirmed_sats":2000,"limits":{"single_sats":9000,"day_sats":40000,"week_sats":150000,)"
                  R"("payments_per_hour":4,"ask_above_sats":null},"spent":{"day_sats":3000,"week_sats":3500,)"
                  R"("payments_this_hour":1}})")
        << c.network;
    // Looks for the two halves of the sentence separately, so that one with another network name
    // between them would be found as well.
    if (std::string_view(c.noValue).empty()) {
      EXPECT_EQ(r.text.find("Coins on "), std::string::npos);
      EXPECT_EQ(r.text.find(" have no money value. "), std::string::npos);
    }
  }
  const std::vector<AgentCall> all = logged();
  // One entry for each of the three networks. The first is the newest, and its detail is empty
  // because a balance has no count or txid to tell.
  ASSERT_EQ(all.size(), before + 3);
  EXPECT_EQ(all[0].tool, "get_balance");
  EXPECT_EQ(all[0].result, "read");
  EXPECT_EQ(all[0].summary, "check balance");
  EXPECT_FALSE(all[0].payeeName);
}

// Each count of the balance agrees with its number.
TEST_F(ReadingToolsTest, TheBalanceSaysOneOfEachInTheSingular) {
  // With each limit at 1 the noun after "of 1" has to be singular. It agrees with the limit and
  // not with the amount spent, hence "0 of 1 sat".
  saveLimits(1, 1, 1, 1);
  // A pointer to the environment's own wallet, so the amounts set through it are those the next
  // call reports.
  app::WalletInfo* w = env->findWallet(kWalletId);
  w->availableSats = BigInt(1);
  w->pendingSats = BigInt(1);
  w->unconfirmedSats = BigInt(0);
  env->currentNetwork = "main";
  const AgentToolResult r = call("get_balance");
  ASSERT_FALSE(r.isError) << r.text;
  EXPECT_EQ(r.text,
            "Agent wallet \"Agent\" (BSV mainnet): 1 satoshi of BSV it can spend now = 0.00000001 BSV (1 satoshi on "
            "the way, spendable after the next block). Spent by agents: 0 of 1 sat in the last 24 hours, 0 of 1 sat in "
            "the last 7 days, 0 of 1 payment in the last hour. Largest single payment: 1 sat.");
}

TEST_F(ReadingToolsTest, BsvTextHasExactlyEightDecimals) {
  struct Case {
    std::int64_t sats;
    const char* want;
  };
  // One BSV is 100000000 satoshis, so 12345 becomes 0.00012345 and 1 the smallest step,
  // 0.00000001. Zero keeps its eight decimals, and 2100000000000000 shows that a large amount
  // loses no digit.
  const Case cases[] = {{12345, "0.00012345"}, {0, "0.00000000"}, {100000000, "1.00000000"},
                        {2100000000000000, "21000000.00000000"}, {1, "0.00000001"}};
  for (const Case& c : cases) EXPECT_EQ(AgentTools::bsvText(c.sats), c.want) << c.sats;
  // The fixture's policy has an ask limit of 5000, unlike the one saveLimits stores, so here the
  // key has to carry the number and not null.
  WalletPolicy p = policy();
  savePolicy(p);
  EXPECT_NE(structuredJson(call("get_balance")).find(R"("ask_above_sats":5000)"), std::string::npos);
}

// ---- list_payments ----

TEST_F(ReadingToolsTest, FortyFiveMatchesPageByTwentyToTheEnd) {
  addMany(45);
  struct Step {
    const char* cursor;
    std::size_t length;
    Value next;
  };
  // Each step passes on the cursor the step before has to return: 0 + 20 gives "20", 20 + 20 gives
  // "40", and at 40 only 5 are left, which brings the end to 45 and the cursor to null.
  const Step steps[] = {{nullptr, 20, Value("20")}, {"20", 20, Value("40")}, {"40", 5, Value()}};
  for (const Step& s : steps) {
    const std::string args = s.cursor ? jsonEncode(Value::map({{"cursor", s.cursor}})) : "{}";
    const AgentToolResult r = call("list_payments", args);
    ASSERT_FALSE(r.isError) << r.text;
    const Value v = structured(r);
    EXPECT_EQ(v["payments"].asList().size(), s.length);
    // Counts the matches and not the page, so it stays 45 on the last page of 5 too.
    EXPECT_EQ(v["total_matching"].asInt(), 45);
    EXPECT_EQ(v["next_cursor"], s.next) << (s.cursor ? s.cursor : "start");
    EXPECT_EQ(logged().front().payeeName, std::to_string(s.length) + " of 45");
    // Moves the clock on, so that the entry each page writes has a time of its own.
    loop().advance(Duration::seconds(1));
    if (s.next.isNull()) {
      EXPECT_EQ(r.text.find("More: cursor"), std::string::npos);
    } else {
      // The text has to offer the same cursor as the map, as its very last line.
      EXPECT_TRUE(r.text.ends_with("\nMore: cursor " + s.next.asText())) << r.text;
    }
  }
  EXPECT_EQ(logged().size(), 3u);
}

TEST_F(ReadingToolsTest, CursorsOutsideThePageListAndNonNumbers) {
  // Exactly as many as the default limit, so a cursor that is passed over shows as the full list
  // of 20 starting at txidOf(0), and "20" points just past the end.
  addMany(20);
  struct Case {
    const char* args;
    std::size_t length;
    const char* firstTxid;
  };
  const std::string first = txidOf(0);
  // Cursors that are no usable number begin at the start and are no error; "20" is a valid one and
  // gives an empty page. "9999999999999999999999" doesn't fit into 64 bits. A limit of 5.0 counts
  // as the integer 5 and gives rows 3 to 7 from cursor "3", while 5.5 and the text "5" fall back
  // to 20.
  const Case cases[] = {
      {R"({"cursor":"20"})", 0, nullptr},
      {R"({"cursor":"abc"})", 20, "0"},
      {R"({"cursor":"-5"})", 20, "0"},
      {R"({"cursor":-5})", 20, "0"},
      {R"({"cursor":"5x"})", 20, "0"},
      {R"({"cursor":"19"})", 1, "19"},
      {R"({"cursor":"9999999999999999999999"})", 20, "0"},
      {R"({"limit":0})", 1, "0"},
      {R"({"limit":80})", 20, "0"},
      {R"({"limit":5.0,"cursor":"3"})", 5, "3"},
      {R"({"limit":5.5})", 20, "0"},
      {R"({"limit":"5"})", 20, "0"},
  };
  for (const Case& c : cases) {
    const AgentToolResult r = call("list_payments", c.args);
    ASSERT_FALSE(r.isError) << c.args << ": " << r.text;
    const Value v = structured(r);
    ASSERT_EQ(v["payments"].asList().size(), c.length) << c.args;
    if (c.firstTxid) {
      // The case holds just the number of the txid; the whole one is built from it here.
      EXPECT_EQ(v["payments"].at(0)["txid"].asText(), txidOf(std::stoi(c.firstTxid))) << c.args;
    } else {
      // An empty page still has its heading and still tells that 20 payments match, so a caller
      // can see that the cursor went too far and not that the filter found nothing.
      EXPECT_EQ(r.text, "Agent wallet \"Agent\":\nNo payments match.");
      EXPECT_TRUE(v["next_cursor"].isNull());
      EXPECT_EQ(v["total_matching"].asInt(), 20);
    }
  }
  // limit 80 still gives at most 50.
  addMany(0);
  // Brings the wallet to 70 payments. With the 20 from before, a limit of 80 could not be told
  // from one of 50.
  for (int i = 20; i < 70; ++i) {
    addTx(FakeAgentEnvironment::transactionOf(txidOf(i), kWalletId, true, 1, now() - Duration::seconds(60 * (i + 1))));
  }
  const Value many = structured(call("list_payments", R"({"limit":80})"));
  EXPECT_EQ(many["payments"].asList().size(), 50u);
}

TEST_F(ReadingToolsTest, SinceIsInclusiveAndUntilExclusiveAtMidnightUtcInEveryZone) {
  // The bound is fixed in UTC, and the four rows lie on and just before two moments: 08:00 and
  // midnight. One microsecond before each is the closest a payment can come without reaching it,
  // so a bound that is off by the least amount moves a row to the other side.
  const DateTime midnight = DateTime::utc(2026, 9, 1);
  addTx(FakeAgentEnvironment::transactionOf(txidOf(1), kWalletId, true, 10, midnight + Duration::seconds(3600 * 8)));
  addTx(FakeAgentEnvironment::transactionOf(txidOf(2), kWalletId, true, 10,
                                            midnight + Duration::seconds(3600 * 8) - Duration::microseconds(1)));
  addTx(FakeAgentEnvironment::transactionOf(txidOf(3), kWalletId, true, 10, midnight));
  addTx(FakeAgentEnvironment::transactionOf(txidOf(4), kWalletId, true, 10, midnight - Duration::microseconds(1)));
  // The same calls are made under several time zones, because a plain date read as local midnight
  // would pass only where local time is UTC.
  for (const char* zone : ::qm::testing::kZones) {
    ::qm::testing::TzGuard tz(zone);
    struct Case {
      const char* args;
      std::vector<int> want;
    };
    // 10:00 at +02:00 is 08:00 UTC, the time of row 1. As since it keeps row 1, and as until it
    // drops row 1 and leaves 2 and 3. The plain date does the same at midnight with rows 3 and 4.
    // Nulls set no bound at all.
    const Case cases[] = {
        {R"({"since":"2026-09-01"})", {1, 2, 3}},
        {R"({"until":"2026-09-01"})", {4}},
        {R"({"since":"2026-09-01T10:00:00+02:00"})", {1}},
        {R"({"until":"2026-09-01T10:00:00+02:00","since":"2026-09-01"})", {2, 3}},
        {R"({"since":null,"until":null})", {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
      const AgentToolResult r = call("list_payments", c.args);
      ASSERT_FALSE(r.isError) << c.args << ": " << r.text;
      std::vector<int> got;
      const Value v = structured(r);
      for (const Value& p : v["payments"].asList()) got.push_back(std::stoi(p["txid"].asText().substr(63)));
      EXPECT_EQ(got, c.want) << c.args << " in " << zone;
    }
  }
}

TEST_F(ReadingToolsTest, ArgumentErrorsOfListPaymentsAreNotLogged) {
  addMany(3);
  addContacts();
  struct Case {
    const char* args;
    const char* text;
  };
  const char* dates = "since and until must be ISO 8601 dates, for example 2026-09-01.";
  // The number 5 and the empty text count as given, so they are errors and not missing filters.
  // With both "soon" and "up" wrong, the dates are reported, as they are checked first. Years
  // outside four digits are refused. The direction has to match in case, and "ali" doesn't name
  // Alice, since a contact needs the whole name. The unknown name is quoted without its outer
  // spaces.
  const Case cases[] = {
      {R"({"since":5})", dates},
      {R"({"since":""})", dates},
      {R"({"until":"next week"})", dates},
      {R"({"since":"soon","direction":"up"})", dates},
      {R"({"since":"+010000-01-01"})", dates},
      {R"({"until":"-000001-12-31T00:00:00Z"})", dates},
      {R"({"direction":"up"})", "direction is in or out."},
      {R"({"direction":"IN"})", "direction is in or out."},
      {R"({"contact":"ali"})", "No contact called \"ali\". Use list_contacts to see the names."},
      {R"({"contact":"  Dave "})", "No contact called \"Dave\". Use list_contacts to see the names."},
  };
  for (const Case& c : cases) {
    const AgentToolResult r = call("list_payments", c.args);
    EXPECT_TRUE(r.isError) << c.args;
    EXPECT_EQ(r.text, c.text) << c.args;
  }
  // None of the calls left an entry, not even those that got as far as reading the contacts.
  EXPECT_TRUE(logged().empty());
}

TEST_F(ReadingToolsTest, FiltersByDirectionMinimumAndContactNameEquality) {
  addContacts();
  const DateTime t = now();
  // Rows 4 and 5 are the two ways to have no counterparty, none at all and an empty text. The
  // contact "Nobody" has an empty peer id, so comparing the ids without a check would give it row
  // 5.
  addTx(FakeAgentEnvironment::transactionOf(txidOf(1), kWalletId, true, 500, t - Duration::seconds(10), kAlice));
  addTx(FakeAgentEnvironment::transactionOf(txidOf(2), kWalletId, false, 1500, t - Duration::seconds(20), kAlice));
  addTx(FakeAgentEnvironment::transactionOf(txidOf(3), kWalletId, false, 2500, t - Duration::seconds(30), kBob));
  addTx(FakeAgentEnvironment::transactionOf(txidOf(4), kWalletId, true, 3500, t - Duration::seconds(40)));
  addTx(FakeAgentEnvironment::transactionOf(txidOf(5), kWalletId, true, 3500, t - Duration::seconds(50),
                                            std::string("")));
  env->contactList.push_back(FakeAgentEnvironment::contactOf("Nobody", ""));
  struct Case {
    const char* args;
    std::vector<int> want;
  };
  // The minimum is inclusive: 1500 keeps row 2, which is exactly that. 1500.5 and the text "1500"
  // are no integers and set no minimum, so even row 1 with its 500 comes back. In the case of Bob
  // all three filters have to hold at once.
  const Case cases[] = {
      {R"({"direction":"in"})", {1, 4, 5}},
      {R"({"direction":"out"})", {2, 3}},
      {R"({"min_amount_sats":1500})", {2, 3, 4, 5}},
      {R"({"min_amount_sats":1500.5})", {1, 2, 3, 4, 5}},
      {R"({"min_amount_sats":"1500"})", {1, 2, 3, 4, 5}},
      // By the display name or the name, lower-cased, whole.
      {R"({"contact":"ALICE"})", {1, 2}},
      {R"({"contact":"alice.k"})", {1, 2}},
      {R"({"contact":"Bob","direction":"out","min_amount_sats":2000})", {3}},
      // A blank display name falls back to the name.
      {R"({"contact":"carol"})", {}},
      // A contact without a peer id matches no payment without a counterparty.
      {R"({"contact":"nobody"})", {}},
  };
  for (const Case& c : cases) {
    const AgentToolResult r = call("list_payments", c.args);
    ASSERT_FALSE(r.isError) << c.args << ": " << r.text;
    std::vector<int> got;
    const Value v = structured(r);
    for (const Value& p : v["payments"].asList()) got.push_back(std::stoi(p["txid"].asText().substr(63)));
    EXPECT_EQ(got, c.want) << c.args;
  }
}

// A name two contacts share names neither, as it names no payee: their
// payments are not joined as one person's, and the answer says so; each is
// still found by its peer id.
TEST_F(ReadingToolsTest, ANameTwoContactsShareIsSaidAndJoinsNoPayments) {
  addContacts();
  constexpr const char* kOtherBob = "12D3KooWotherbob";
  // Differs from the first bob only in case, which is no difference when names are matched. The
  // two have different peer ids and one payment each, so joined payments would show as a list of
  // two.
  env->contactList.push_back(FakeAgentEnvironment::contactOf("Bob", kOtherBob));
  const DateTime t = now();
  addTx(FakeAgentEnvironment::transactionOf(txidOf(1), kWalletId, false, 1500, t - Duration::seconds(10), kBob));
  addTx(FakeAgentEnvironment::transactionOf(txidOf(2), kWalletId, true, 2500, t - Duration::seconds(20), kOtherBob));
  struct Case {
    std::string args;
    // The payments listed; none for an error, which quotes `name`.
    std::optional<std::vector<int>> want;
    std::string name = {};
  };
  // The shared name is an error in any case or spacing, and the error quotes it trimmed but in the
  // caller's own case: " BOB " comes back as "BOB". A peer id in the place of the name picks one
  // of the two and lists just that one's payment.
  const Case cases[] = {
      {R"({"contact":"bob"})", std::nullopt, "bob"},
      {R"({"contact":" BOB "})", std::nullopt, "BOB"},
      {jsonEncode(Value::map({{"contact", kBob}})), std::vector<int>{1}},
      {jsonEncode(Value::map({{"contact", kOtherBob}})), std::vector<int>{2}},
  };
  for (const Case& c : cases) {
    const AgentToolResult r = call("list_payments", c.args);
    if (!c.want) {
      EXPECT_TRUE(r.isError) << c.args;
      EXPECT_EQ(r.text, "More than one contact is called \"" + c.name +
                            "\". Ask the owner which one, or give its counterparty_id from a payment as contact.")
          << c.args;
      continue;
    }
    ASSERT_FALSE(r.isError) << c.args << ": " << r.text;
    std::vector<int> got;
    for (const Value& p : structured(r)["payments"].asList()) got.push_back(std::stoi(p["txid"].asText().substr(63)));
    EXPECT_EQ(got, *c.want) << c.args;
  }
}

TEST_F(ReadingToolsTest, PaymentMapsAndLinesInTheirOrder) {
  for (const char* zone : ::qm::testing::kZones) {
    ::qm::testing::TzGuard tz(zone);
    // The environment lives through all the zones, so the rows of the zone before have to go, or
    // the list would grow by three each time.
    txs().clear();
    addContacts();
    const DateTime at = DateTime::utc(2026, 9, 9, 8, 30, 0, 123, 456);
    // The same moment is handed over as local time, and the answer must still give 08:30 UTC in
    // every zone. The note ends in a reference, which the map also gives by itself and in
    // capitals.
    addTx(FakeAgentEnvironment::transactionOf(txidOf(1), kWalletId, false, 1500, at.toLocal(), kAlice,
                                              std::string("tea · ref 7k3qz9md"), "confirmed", 3));
    // A counterparty starting with "self:" is one of the owner's wallets, so the answer says that
    // in words instead of looking for a contact. The missing note leaves no note key in the map.
    addTx(FakeAgentEnvironment::transactionOf(txidOf(2), kWalletId, false, 800, DateTime::utc(2026, 9, 9, 8),
                                              std::string("self:w-everyday"), std::nullopt, "pending", 0));
    // A counterparty that is no contact keeps its id in the map but gets no name, and the text
    // line says nothing of whom it came from. An empty note is left out just like a missing one.
    addTx(FakeAgentEnvironment::transactionOf(txidOf(3), kWalletId, true, 200, DateTime::utc(2026, 9, 9, 7),
                                              std::string("12D3KooWstranger"), std::string(""), "confirmed", 9));
    const AgentToolResult r = call("list_payments");
    ASSERT_FALSE(r.isError);
    // Checks the order of the keys and which are absent. The time has six decimals when there are
    // microseconds, and three, "08:00:00.000Z", when there are none.
    EXPECT_EQ(structuredJson(r),
              R"({"wallet":"Agent","wallet_id":"w-agent","payments":[)"
              R"({"currency":"BSV","txid":")" + txidOf(1) +
                  R"(","direction":"out","amount_sats":1500,"status":"confirmed","confirmations":3,)"
                  R"("time":"2026-09-09T08:30:00.123456Z","counterparty_id":"12D3KooWalice","counterparty":"Alice",)"
                  R"("note":"tea · ref 7k3qz9md","request_ref":"7K3QZ9MD"},)"
                  R"({"currency":"BSV","txid":")" + txidOf(2) +
                  R"(","direction":"out","amount_sats":800,"status":"pending","confirmations":0,)"
                  R"("time":"2026-09-09T08:00:00.000Z","counterparty_id":"self:w-everyday",)"
                  R"("counterparty":"one of the owner's own wallets"},)"
                  R"({"currency":"BSV","txid":")" + txidOf(3) +
                  R"(","direction":"in","amount_sats":200,"status":"confirmed","confirmations":9,)"
                  R"("time":"2026-09-09T07:00:00.000Z","counterparty_id":"12D3KooWstranger"}],)"
                  R"("total_matching":3,"next_cursor":null})")
        << zone;
    EXPECT_EQ(r.text, "Agent wallet \"Agent\":\n"
                      "2026-09-09T08:30:00.123456Z out 1500 satoshis of BSV to Alice confirmed " + txidOf(1) + "\n" +
                          "2026-09-09T08:00:00.000Z out 800 satoshis of BSV to one of the owner's own wallets "
                          "pending " + txidOf(2) + "\n" +
                          "2026-09-09T07:00:00.000Z in 200 satoshis of BSV confirmed " + txidOf(3))
        << zone;
  }
}

TEST_F(ReadingToolsTest, PaymentsOfOneTimeKeepTheWalletsOrderAndNewerTimesComeFirst) {
  const DateTime t = DateTime::utc(2026, 9, 9, 8);
  // The wallet's order: newest created first.
  addTx(FakeAgentEnvironment::transactionOf(txidOf(1), kWalletId, true, 1, t));
  addTx(FakeAgentEnvironment::transactionOf(txidOf(2), kWalletId, true, 1, t + Duration::seconds(5)));
  addTx(FakeAgentEnvironment::transactionOf(txidOf(3), kWalletId, true, 1, t));
  addTx(FakeAgentEnvironment::transactionOf(txidOf(4), kWalletId, true, 1, t));
  std::vector<int> got;
  const Value listed = structured(call("list_payments"));
  for (const Value& p : listed["payments"].asList()) got.push_back(std::stoi(p["txid"].asText().substr(63)));
  EXPECT_EQ(got, (std::vector<int>{2, 1, 3, 4}));
}

// ---- get_payment ----

TEST_F(ReadingToolsTest, GetPaymentByTxid) {
  addContacts();
  addTx(FakeAgentEnvironment::transactionOf(txidOf(1), kWalletId, true, 700, DateTime::utc(2026, 9, 9, 8), kBob));
  // The spaces round the txid have to be cut off before the comparison, which is an exact one.
  const AgentToolResult found = call("get_payment", jsonEncode(Value::map({{"txid", " " + txidOf(1) + " "}})));
  ASSERT_FALSE(found.isError) << found.text;
  // One payment has its status and time after the words, set off by commas, while a line of
  // list_payments begins with the time.
  EXPECT_EQ(found.text, "in 700 satoshis of BSV from bob, confirmed, 2026-09-09T08:00:00.000Z");
  EXPECT_EQ(structured(found)["counterparty"].asText(), "bob");
  EXPECT_EQ(structured(found)["txid"].asText(), txidOf(1));
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_EQ(logged()[0].summary, "get payment");
  EXPECT_EQ(logged()[0].payeeName, txidOf(1));

  const AgentToolResult missing = call("get_payment", R"({"txid":"beef"})");
  EXPECT_TRUE(missing.isError);
  EXPECT_EQ(missing.text, "No payment beef in the agent wallet.");
  // The look-up was made: it is logged.
  EXPECT_EQ(logged().size(), 2u);

  // Blank texts and a number count as not given, so nothing is looked up. That is why the log
  // below still has two entries.
  for (const char* args : {"{}", R"({"txid":"  ","request_id":""})", R"({"txid":5})"}) {
    const AgentToolResult none = call("get_payment", args);
    EXPECT_TRUE(none.isError) << args;
    EXPECT_EQ(none.text, "Give the txid or the request_id.");
  }
  EXPECT_EQ(logged().size(), 2u);
}

TEST_F(ReadingToolsTest, GetPaymentByRequestIdInEachOfItsAnswers) {
  addTx(FakeAgentEnvironment::transactionOf(txidOf(1), kWalletId, false, 1500, DateTime::utc(2026, 9, 9, 8)));
  const DateTime t = now();
  // The draft is kept because its two times go into the expected answer.
  const AgentDraft waiting = addDraft("r-draft", 4200, "Alice");
  addCall("pay", AgentCallResult::awaiting, t - Duration::seconds(5), 6000, kAlice, "r-wait", std::nullopt,
          "Above the ask limit", "Alice");
  addCall("pay", AgentCallResult::denied, t - Duration::seconds(5), 6000, kAlice, "r-denied", std::nullopt,
          "The owner said no", "Alice");
  // No reason is given here, so the map must say null and the text must leave out the brackets.
  addCall("pay", AgentCallResult::refused, t - Duration::seconds(5), 6000, kAlice, "r-refused");
  addCall("pay", AgentCallResult::pending, t - Duration::seconds(5), 300, kAlice, "r-pending", std::nullopt,
          std::nullopt, "Alice");
  addCall("pay", AgentCallResult::paid, t - Duration::seconds(5), 1500, kAlice, "r-listed", txidOf(1),
          std::nullopt, "Alice");
  // txidOf(9) is not among the wallet's transactions, so this answer has to be made from the log
  // entry, amount and name included.
  addCall("pay", AgentCallResult::paid, t - Duration::seconds(5), 2500, kAlice, "r-unlisted", txidOf(9),
          std::nullopt, "Alice");
  // A draft the owner sent: the call log's entry leads to the payment.
  addDraft("r-sent", 1500, "Alice", AgentDraftStatus::sent, txidOf(1));
  addCall("prepare_payment", AgentCallResult::ownerSent, t - Duration::seconds(1), 1500, kAlice, "r-sent", txidOf(1));
  // A sent draft whose call was not written yet still answers as the draft.
  addDraft("r-sent-early", 1500, "Alice", AgentDraftStatus::sent, txidOf(1));
  const std::size_t before = logged().size();

  // The field logs tells whether the call itself adds an entry. It is true only for requests that
  // lead to a txid and so to a search of the history; the others are answered from the draft or
  // the log and write nothing. An empty json means that the map isn't compared.
  struct Case {
    const char* requestId;
    bool logs;
    bool isError;
    std::string text;
    std::string json;
  };
  const std::string expires = AgentTools::utcText(waiting.expiresAt);
  const std::string created = AgentTools::utcText(waiting.createdAt);
  // "r-listed" and "r-sent" are answered from the wallet's own row, which has no counterparty, so
  // Alice is not named although the log entry knows her. "r-unlisted" has no such row and does
  // name her. A request that was denied or refused is an answer and not an error; only the unknown
  // "r-nothing" is one.
  const Case cases[] = {
      {"r-draft", false, false,
       "Prepared: 4200 satoshis of BSV to Alice. The owner sends it in Quillmoor (Agent requests); it waits until " +
           expires + ". Nothing is paid until then.",
       R"({"kind":"draft","draft_id":"d_test_r-draft","request_id":"r-draft","to":"Alice","amount_sats":4200,)"
       R"("currency":"BSV","status":"waiting_for_owner","created_at":")" +
           created + R"(","expires_at":")" + expires + R"(","repeat":false})"},
      {"r-wait", false, false, "Waiting for the owner to approve request_id r-wait.",
       R"({"status":"waiting_for_owner","request_id":"r-wait","reason":"Above the ask limit"})"},
      {"r-denied", false, false, "Not paid: request_id r-denied was denied (The owner said no).",
       R"({"status":"denied","request_id":"r-denied","reason":"The owner said no"})"},
      {"r-refused", false, false, "Not paid: request_id r-refused was refused.",
       R"({"status":"refused","request_id":"r-refused","reason":null})"},
      {"r-pending", false, false, "The payment under request_id r-pending is pending; it has no txid yet.",
       R"({"status":"pending","amount_sats":300,"to":"Alice"})"},
      {"r-listed", true, false, "out 1500 satoshis of BSV, confirmed, 2026-09-09T08:00:00.000Z", ""},
      {"r-unlisted", true, false, "Paid 2500 satoshis of BSV to Alice, txid " + txidOf(9) + ".",
       R"({"status":"paid","currency":"BSV","txid":")" + txidOf(9) + R"(","amount_sats":2500,"to":"Alice"})"},
      {"r-sent", true, false, "out 1500 satoshis of BSV, confirmed, 2026-09-09T08:00:00.000Z", ""},
      {"r-sent-early", false, false, "The owner sent it: 1500 satoshis of BSV to Alice, txid " + txidOf(1) + ".", ""},
      {"r-nothing", false, true, "No payment was made under request_id r-nothing.", ""},
  };
  // Carried from case to case, since entries pile up in the one log: it rises by one for each of
  // the three cases that log.
  std::size_t entries = before;
  for (const Case& c : cases) {
    const AgentToolResult r = call("get_payment", jsonEncode(Value::map({{"request_id", c.requestId}})));
    EXPECT_EQ(r.isError, c.isError) << c.requestId;
    EXPECT_EQ(r.text, c.text) << c.requestId;
    if (!c.json.empty()) {
      EXPECT_EQ(structuredJson(r), c.json) << c.requestId;
    }
    if (c.logs) ++entries;
    EXPECT_EQ(logged().size(), entries) << c.requestId;
  }
  // A txid given beside the request id wins.
  const AgentToolResult both =
      call("get_payment", jsonEncode(Value::map({{"request_id", "r-draft"}, {"txid", txidOf(1)}})));
  // "r-draft" alone would answer with the waiting draft, whose map has no txid, so this value
  // shows that the request id was not followed.
  EXPECT_EQ(structured(both)["txid"].asText(), txidOf(1));
}

// ---- list_contacts ----

TEST_F(ReadingToolsTest, ContactsWithTheirHistoryInCaseInsensitiveOrder) {
  for (const char* zone : ::qm::testing::kZones) {
    ::qm::testing::TzGuard tz(zone);
    addContacts();
    txs().clear();
    // Alice sent 1500 and 300, which makes 1800, and received 200. Her last payment is the newest
    // of the three, whichever way it went. The 999 to a stranger belong to no contact and must
    // appear in no sum.
    addTx(FakeAgentEnvironment::transactionOf(txidOf(1), kWalletId, false, 1500, DateTime::utc(2026, 9, 9, 8), kAlice));
    addTx(FakeAgentEnvironment::transactionOf(txidOf(2), kWalletId, true, 200, DateTime::utc(2026, 9, 8, 8), kAlice));
    addTx(FakeAgentEnvironment::transactionOf(txidOf(3), kWalletId, false, 300, DateTime::utc(2026, 9, 7, 8), kAlice));
    addTx(FakeAgentEnvironment::transactionOf(txidOf(4), kWalletId, false, 999, DateTime::utc(2026, 9, 7, 8),
                                              std::string("12D3KooWstranger")));
    const AgentToolResult r = call("list_contacts");
    ASSERT_FALSE(r.isError);
    // Compared byte by byte, "Carol" would come before "bob", as capitals sort first; the order
    // here shows that case is ignored. A contact without payments has sums of 0 but null as the
    // time of the last one.
    EXPECT_EQ(structuredJson(r),
              R"({"contacts":[{"name":"Alice","last_payment_at":"2026-09-09T08:00:00.000Z","sent_sats":1800,)"
              R"("received_sats":200,"skips_first_payment_question":false},)"
              R"({"name":"bob","last_payment_at":null,"sent_sats":0,"received_sats":0,)"
              R"("skips_first_payment_question":false},)"
              R"({"name":"Carol","last_payment_at":null,"sent_sats":0,"received_sats":0,)"
              R"("skips_first_payment_question":false}]})")
        << zone;
    EXPECT_EQ(r.text,
              "Alice: sent 1800, received 200 satoshis of BSV, last 2026-09-09T08:00:00.000Z (the owner is asked "
              "before the first payment)\n"
              "bob: sent 0, received 0 satoshis of BSV (the owner is asked before the first payment)\n"
              "Carol: sent 0, received 0 satoshis of BSV (the owner is asked before the first payment)");
    EXPECT_EQ(logged().front().summary, "list contacts");
    EXPECT_EQ(logged().front().payeeName, "3 contacts");
  }
}

// Sums over a history not checked are only those of the payments found so
// far: they are said not known (null), never 0, in every state it is in,
// whatever was found; a checked history's sums are what it holds.
TEST_F(ReadingToolsTest, ContactsOfAWalletNotCheckedHaveNoSums) {
  addContacts();
  struct Case {
    const char* name;
    std::optional<WalletHistory> history;  // none: checked
    bool somethingFound;
    std::string text;
    std::string json;
  };
  // The lines on the state of the history stand once before the contacts. They differ between a
  // history not checked and one waiting its turn, while the lines of the contacts are the same for
  // both.
  const std::string owedLead =
      "The agent wallet's history is not checked yet, so its balance and payments are not known. They are known once "
      "its history is checked.\n";
  const std::string notKnownLines =
      "Alice: payments not known yet (the owner is asked before the first payment)\n"
      "bob: payments not known yet (the owner is asked before the first payment)\n"
      "Carol: payments not known yet (the owner is asked before the first payment)";
  // The question before the first payment keeps its real value, false, because it doesn't depend
  // on the history; only the three figures taken from payments are null.
  const std::string notKnownJson =
      R"({"contacts":[{"name":"Alice","last_payment_at":null,"sent_sats":null,"received_sats":null,)"
      R"("skips_first_payment_question":false},)"
      R"({"name":"bob","last_payment_at":null,"sent_sats":null,"received_sats":null,)"
      R"("skips_first_payment_question":false},)"
      R"({"name":"Carol","last_payment_at":null,"sent_sats":null,"received_sats":null,)"
      R"("skips_first_payment_question":false}]})";
  // The second and third cases have a payment of 1500 to Alice that must not show through, not
  // even as the time of the last payment. The fourth gives 0 for the same empty list that gives
  // null in the first, so the state of the history decides and not the number of payments found.
  const Case cases[] = {
      {"not checked, nothing found", WalletHistory::owed, false, owedLead + notKnownLines, notKnownJson},
      {"not checked, some found", WalletHistory::owed, true, owedLead + notKnownLines, notKnownJson},
      {"waiting its turn, some found", WalletHistory::queued, true,
       "The agent wallet's history waits its turn to be checked, behind another wallet's, so its balance and payments "
       "are not known yet. They are known once its history is checked.\n" +
           notKnownLines,
       notKnownJson},
      {"checked, nothing paid", std::nullopt, false,
       "Alice: sent 0, received 0 satoshis of BSV (the owner is asked before the first payment)\n"
       "bob: sent 0, received 0 satoshis of BSV (the owner is asked before the first payment)\n"
       "Carol: sent 0, received 0 satoshis of BSV (the owner is asked before the first payment)",
       ""},
      {"checked, some paid", std::nullopt, true,
       "Alice: sent 1500, received 0 satoshis of BSV, last 2026-09-09T08:00:00.000Z (the owner is asked before the "
       "first payment)\n"
       "bob: sent 0, received 0 satoshis of BSV (the owner is asked before the first payment)\n"
       "Carol: sent 0, received 0 satoshis of BSV (the owner is asked before the first payment)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    txs().clear();
    if (c.somethingFound) {
      addTx(FakeAgentEnvironment::transactionOf(txidOf(1), kWalletId, false, 1500, DateTime::utc(2026, 9, 9, 8),
                                                kAlice));
    }
    // Without an entry the history counts as checked, so the one set by the case before has to be
    // removed first.
    env->histories.clear();
    if (c.history) env->histories[kWalletId] = *c.history;
    const AgentToolResult r = call("list_contacts");
    ASSERT_FALSE(r.isError);
    EXPECT_EQ(r.text, c.text);
    if (!c.json.empty()) EXPECT_EQ(structuredJson(r), c.json);
  }
}

// A contact added by its peer id alone is listed, and found, under the short
// form of its peer id, the name every screen shows it under; what is stored
// stays empty.
TEST_F(ReadingToolsTest, AContactWithoutANameIsNamedByItsPeerId) {
  const std::string dave = "12D3KooWdaveXY";
  // The ellipsis is written as its three UTF-8 bytes, and the literal is split after them because
  // the "da" of "daveXY" are hex digits too and would be read as part of the last escape. The
  // short form is the word "peer", the ellipsis and the last six characters of the id.
  const std::string shown = "peer \xE2\x80\xA6" "daveXY";
  env->contactList = {FakeAgentEnvironment::contactOf("", dave, std::string("")),
                      FakeAgentEnvironment::contactOf("bob", kBob)};
  addTx(FakeAgentEnvironment::transactionOf(txidOf(1), kWalletId, true, 700, DateTime::utc(2026, 9, 9, 8), dave));
  struct Case {
    const char* name;
    std::optional<WalletHistory> history;  // none: checked
    std::string line;
  };
  const Case cases[] = {
      {"checked", std::nullopt,
       shown + ": sent 0, received 700 satoshis of BSV, last 2026-09-09T08:00:00.000Z (the owner is asked before the "
               "first payment)"},
      {"not checked", WalletHistory::owed, shown + ": payments not known yet (the owner is asked before the first payment)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env->histories.clear();
    if (c.history) env->histories[kWalletId] = *c.history;
    const AgentToolResult r = call("list_contacts");
    ASSERT_FALSE(r.isError);
    // The line break before it shows that this contact isn't first: "bob" sorts before "peer",
    // even though the unnamed contact stands first in the stored list. The place [1] below rests
    // on the same order.
    EXPECT_NE(r.text.find("\n" + c.line), std::string::npos) << r.text;
    const Value v = structured(r);
    ASSERT_EQ(v["contacts"].asList().size(), 2u);
    EXPECT_EQ(v["contacts"].asList()[1]["name"].asText(), shown);
  }
  // The last case left the history unchecked; the calls that follow have to run on a checked one.
  env->histories.clear();
  // The peer id and the listed name both name it to the other tools.
  for (const std::string& named : {dave, shown}) {
    const AgentToolResult r = call("list_payments", jsonEncode(Value::map({{"contact", named}})));
    ASSERT_FALSE(r.isError) << named << ": " << r.text;
    EXPECT_NE(r.text.find("in 700 satoshis of BSV from " + shown), std::string::npos) << named << ": " << r.text;
  }
  EXPECT_EQ(env->contactList.front().name, "");
}

TEST_F(ReadingToolsTest, SearchBySubstringAgainstContactByEquality) {
  addContacts();
  struct Case {
    const char* args;
    std::vector<std::string> names;
    const char* emptyText;
  };
  // "ICE.K" is found only in the stored name "alice.k", and the answer still shows "Alice". "o" is
  // in two names, which come back sorted. A search of blanks is none at all and lists everyone,
  // while "zed" gives an empty list with a text of its own and no error.
  const Case cases[] = {
      {R"({"search":"ali"})", {"Alice"}, nullptr},
      {R"({"search":"ICE.K"})", {"Alice"}, nullptr},
      {R"({"search":"o"})", {"bob", "Carol"}, nullptr},
      {R"({"search":"zed"})", {}, "No contact matches \"zed\"."},
      {R"({"search":"   "})", {"Alice", "bob", "Carol"}, nullptr},
  };
  for (const Case& c : cases) {
    const AgentToolResult r = call("list_contacts", c.args);
    ASSERT_FALSE(r.isError) << c.args;
    std::vector<std::string> names;
    const Value v = structured(r);
    for (const Value& e : v["contacts"].asList()) names.push_back(e["name"].asText());
    EXPECT_EQ(names, c.names) << c.args;
    if (c.emptyText) {
      EXPECT_EQ(r.text, c.emptyText);
    }
    // The log counts the contacts found and not all there are, with the singular for exactly one:
    // "1 contact", but "0 contacts".
    EXPECT_EQ(logged().front().payeeName,
              std::to_string(c.names.size()) + (c.names.size() == 1 ? " contact" : " contacts"))
        << c.args;
    loop().advance(Duration::seconds(1));
  }
  // The same text as a contact filter of list_payments matches nobody.
  EXPECT_TRUE(call("list_payments", R"({"contact":"ali"})").isError);
  // With no contacts and no search the text differs from that of a search that found nothing.
  env->contactList.clear();
  EXPECT_EQ(call("list_contacts").text, "No contacts.");
}

TEST_F(ReadingToolsTest, TheFirstPaymentQuestionIsSkippedForPaidPayeesOrWhenTheOwnerAsksNone) {
  addContacts();
  const DateTime t = now();
  // Only a payment that was made counts as a first one. Alice has two entries as well, refused and
  // denied, but the owner must still be asked about her.
  addCall("pay", AgentCallResult::paid, t - Duration::seconds(60), 100, kBob);
  addCall("pay", AgentCallResult::refused, t - Duration::seconds(60), 100, kAlice);
  addCall("pay", AgentCallResult::denied, t - Duration::seconds(60), 100, kAlice);
  struct Case {
    bool askFirst;
    std::vector<bool> skips;  // Alice, bob, Carol
  };
  // While the owner wants to be asked, only bob skips the question. Once the policy asks no first
  // payment, all three skip it, Alice and Carol without ever having been paid.
  const Case cases[] = {{true, {false, true, false}}, {false, {true, true, true}}};
  for (const Case& c : cases) {
    WalletPolicy p = policy();
    p.askFirstPayment = c.askFirst;
    savePolicy(p);
    std::vector<bool> skips;
    const Value v = structured(call("list_contacts"));
    for (const Value& e : v["contacts"].asList()) {
      skips.push_back(e["skips_first_payment_question"].asBool());
    }
    EXPECT_EQ(skips, c.skips) << "askFirstPayment " << c.askFirst;
  }
}

TEST_F(ReadingToolsTest, EverySuccessfulReadingCallWritesExactlyOneEntry) {
  addContacts();
  addMany(3);
  struct Case {
    const char* tool;
    const char* args;
    const char* summary;
    std::optional<std::string> detail;
  };
  // The details cover the three kinds there are, a count of a total, a txid and a number of
  // contacts, and none for the balance. The arguments of get_payment are null because its txid is
  // only put together in the loop.
  const Case cases[] = {
      {"get_balance", "{}", "check balance", std::nullopt},
      {"list_payments", R"({"limit":2})", "list payments", "2 of 3"},
      {"get_payment", nullptr, "get payment", txidOf(1)},
      {"list_contacts", "{}", "list contacts", "3 contacts"},
  };
  for (const char* zone : ::qm::testing::kZones) {
    ::qm::testing::TzGuard tz(zone);
    for (const Case& c : cases) {
      // Counted again for each call, because the log keeps the entries of the earlier tools and
      // zones.
      const std::size_t before = logged().size();
      const std::string args = c.args ? c.args : jsonEncode(Value::map({{"txid", txidOf(1)}}));
      ASSERT_FALSE(call(c.tool, args).isError) << c.tool;
      const std::vector<AgentCall> all = logged();
      ASSERT_EQ(all.size(), before + 1) << c.tool;
      const AgentCall& e = all.front();
      EXPECT_EQ(e.tool, c.tool);
      EXPECT_EQ(e.result, "read");
      EXPECT_EQ(e.summary, c.summary);
      // A reading call puts its detail in the field that holds the payee's name for a payment, so
      // whoever shows the log has to look at the tool before taking this for a name.
      EXPECT_EQ(e.payeeName, c.detail) << c.tool;
      EXPECT_EQ(e.walletId, kWalletId);
      EXPECT_EQ(e.clientId, client.id);
      EXPECT_EQ(e.at, now());
      // The entry's time has to come back as local time: the equality above compares it with
      // now(), and this line checks the hour a person in that zone would read.
      EXPECT_EQ(e.at.hour(), now().toLocal().hour()) << zone;
      // A reading call pays nobody, so the fields that describe a payment have to stay empty;
      // filled in, they could make it look like one.
      EXPECT_FALSE(e.amountSats || e.payeeId || e.check || e.payee || e.requestId);
      // Gives the next entry a later time, so that the first of the log is the one the next call
      // writes.
      loop().advance(Duration::seconds(1));
    }
  }
}

}  // namespace agent_reading_tools_test
}  // namespace qm::app::agent
