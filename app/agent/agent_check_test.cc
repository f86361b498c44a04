/*
 * Table-driven tests of what the agent code stores and shows: checks and payees go to JSON text
 * and back, while spend reasons and network mismatches become English sentences. The parse test
 * compares the re-encoded text and not single fields, so a row shows what was kept, dropped or
 * rewritten. Parsing knows two outcomes for a bad part: it is left out and the rest stays, or the
 * whole record is refused. The messages printed on failure carry the row's name, the rule or the
 * time zone.
 */
#include "app/agent/agent_check.h"

#include <gtest/gtest.h>

#include <string>

#include "app/agent/agent_payee.h"
#include "testing/tz_guard.h"

namespace qm::app::agent {
namespace agent_check_test {

// The kind decides first: without a known one there is no record. After that the outcome depends
// on the field and not simply on its type: a payee of 7 is dropped and the kind stays, while a
// name of 5 refuses the whole record. Anyone who changes a field's reader should find its row here
// first.
TEST(AgentCheckTest, StoredChecksParseByTheirRules) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> reencoded;  // none: no record
  };
  // Stored text need not come back byte for byte. A why without numbers is completed with limit 0
  // and spent 0, "main" and "test" become "mainnet" and "testnet", and a missing code flag is
  // written as false. Nothing is converted between types, though: a limit of the text "5" refuses
  // the record. For the last row, 05:06:07 at +02:00 is 03:06:07 in UTC.
  const Case cases[] = {
      {"only a kind", R"({"kind":"asked"})", R"({"kind":"asked"})"},
      {"none", std::nullopt, std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"not an object", "[]", std::nullopt},
      {"an unknown kind", R"({"kind":"maybe"})", std::nullopt},
      {"draft only for true", R"({"kind":"draft","draft":1})", R"({"kind":"draft"})"},
      {"an unknown rule keeps the rest", R"({"kind":"asked","why":{"rule":"overMoon","limit":1},"day":5})",
       R"({"kind":"asked","day":5})"},
      {"a why without limit or spent", R"({"kind":"refusedRule","why":{"rule":"contactsOnly"}})",
       R"({"kind":"refusedRule","why":{"rule":"contactsOnly","limit":0,"spent":0}})"},
      {"a why whose limit is text", R"({"kind":"refusedRule","why":{"rule":"overDay","limit":"5"}})", std::nullopt},
      {"an unknown access or payee alone is dropped", R"({"kind":"refusedAccess","access":"root","payee":7})",
       R"({"kind":"refusedAccess"})"},
      {"at not a date", R"({"kind":"saidNo","at":"yesterday"})", R"({"kind":"saidNo"})"},
      {"at a number", R"({"kind":"saidNo","at":5})", std::nullopt},
      {"name not text", R"({"kind":"refusedPayee","name":5})", std::nullopt},
      {"asked not an integer", R"({"kind":"refusedAmount","asked":1.5})", std::nullopt},
      {"mismatch words normalised", R"({"kind":"refusedPayee","payee":"otherNetwork","mismatch":{"theirs":"main","ours":"test"}})",
       R"({"kind":"refusedPayee","payee":"otherNetwork","mismatch":{"theirs":"mainnet","ours":"testnet","code":false}})"},
      {"mismatch without ours", R"({"kind":"refusedPayee","mismatch":{"theirs":"main"}})", std::nullopt},
      {"at in another zone reads back in UTC", R"({"kind":"saidYes","at":"2025-03-04T05:06:07.000+02:00"})",
       R"({"kind":"saidYes","at":"2025-03-04T03:06:07.000Z"})"},
  };
  for (const Case& c : cases) {
    auto parsed = AgentCheck::parse(c.text);
    // An ASSERT, because the comparison below reads both optionals: once they agree, a parsed
    // record also has an expected text.
    ASSERT_EQ(parsed.has_value(), c.reencoded.has_value()) << c.name;
    if (parsed) {
      EXPECT_EQ(parsed->encode(), *c.reencoded) << c.name;
    }
  }
}

TEST(AgentCheckTest, EncodeThenParseGivesBackEveryFieldWithAtInLocalTime) {
  // In POSIX zone strings the sign is reversed: "IST-5:30" is five and a half hours ahead of UTC,
  // "NST3:30" three and a half behind. The half hours catch a conversion that handles whole hours
  // only.
  for (const char* zone : {"IST-5:30", "NST3:30"}) {
    // Set before any time is made, because DateTime::local and the conversion back from UTC depend
    // on the zone in force.
    qm::testing::TzGuard tz(zone);
    AgentCheck c;
    c.kind = AgentCheckKind::saidYesThenRefused;
    c.draft = true;
    c.access = AgentAccess::prepare;
    c.payee = PayeeProblem::otherNetwork;
    c.name = "Alice";
    c.mismatch = NetworkMismatch{"regtest", "mainnet", true};
    // One reason has only a limit and the other only a spent amount, so swapping the two numbers,
    // or why and then, would show.
    c.why = SpendReason{SpendRule::aboveAskLimit, 1000, 0};
    c.then = SpendReason{SpendRule::notEnoughFunds, 0, 42};
    // Five different numbers, so that two amount fields exchanged in encode or parse cannot pass.
    c.asked = 1;
    c.offered = 2;
    c.day = 3;
    c.dayLimit = 4;
    c.singleLimit = 5;
    c.at = DateTime::local(2025, 6, 7, 8, 9, 10, 11);
    const std::string text = c.encode();
    // Only the part before the time is compared, since the UTC time differs by zone: 08:09:10
    // local is 02:39:10 in the first and 11:39:10 in the second.
    EXPECT_TRUE(text.starts_with(
        R"({"kind":"saidYesThenRefused","draft":true,"access":"prepare","payee":"otherNetwork","name":"Alice","mismatch":{"theirs":"regtest","ours":"mainnet","code":true},"why":{"rule":"aboveAskLimit","limit":1000,"spent":0},"then":{"rule":"notEnoughFunds","limit":0,"spent":42},"asked":1,"offered":2,"day":3,"dayLimit":4,"singleLimit":5,"at":")"))
        << text;
    EXPECT_TRUE(text.ends_with(R"(Z"})")) << text;
    auto back = AgentCheck::parse(text);
    // Stops here when nothing was parsed, because the next lines dereference the result.
    ASSERT_TRUE(back) << zone;
    EXPECT_EQ(*back, c) << zone;
    // The text holds UTC, so parse has to turn the time back into a local one.
    EXPECT_FALSE(back->at->isUtc()) << zone;
    // answered keeps only why.
    AgentCheck none = c.answered(AgentCheckKind::noAnswer, DateTime::local(2025, 1, 1), std::nullopt);
    // The time passed to answered does not appear for noAnswer, and the then reason, payee and
    // amounts of c are gone as well.
    EXPECT_EQ(none.encode(), R"({"kind":"noAnswer","why":{"rule":"aboveAskLimit","limit":1000,"spent":0}})") << zone;
  }
}

// The table rows share the limit 12000 and the spent amount 3456, so each sentence shows which of
// the two its rule uses. For notEnoughFunds and historyNotChecked the spent field carries what the
// wallet can spend or what was found so far, not money paid out.
TEST(AgentCheckTest, SpendReasonsAndNetworkMismatchesReadAsTheirSentences) {
  struct Case {
    SpendRule rule;
    std::string english;
  };
  const Case cases[] = {
      {SpendRule::notAgentWallet, "This wallet is not an agent wallet"},
      {SpendRule::noLongerAgentWallet, "The wallet is no longer an Agent wallet"},
      {SpendRule::amountNotPositive, "The amount must be more than 0"},
      {SpendRule::overSingle, "Over the single-payment limit of 12000 sats"},
      {SpendRule::overDay, "Over the daily limit: 3456 of 12000 sats spent in the last 24 hours"},
      {SpendRule::overWeek, "Over the weekly limit: 3456 of 12000 sats spent in the last 7 days"},
      {SpendRule::overHourCount, "Over the limit of 12000 payments an hour"},
      {SpendRule::contactsOnly, "Agents may pay only your contacts"},
      {SpendRule::notEnoughFunds, "Not enough in the agent wallet: 3456 sats it can spend now"},
      {SpendRule::keyNotApproved, "A payment key you have not approved for agents yet"},
      {SpendRule::aboveAskLimit, "Above your \"ask me\" limit of 12000 sats"},
      {SpendRule::firstToPayee, "The first payment to this payee"},
      {SpendRule::historyNotChecked,
       "The agent wallet's history is not checked yet, so what it holds is not known (3456 sats found so far). It "
       "can pay once its history is checked"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((SpendReason{c.rule, 12000, 3456}).english(), c.english) << wallet::enumName(c.rule);
  }
  // Nothing found so far is no 0 the wallet holds.
  EXPECT_EQ((SpendReason{SpendRule::historyNotChecked, 0, 0}).english(),
            "The agent wallet's history is not checked yet, so what it holds is not known. It can pay once its "
            "history is checked");
  // The fields are theirs, ours and code. The flag picks the opening words: "This code" when true,
  // "This payment key" when false.
  EXPECT_EQ((NetworkMismatch{"testnet", "mainnet", true}).english(),
            "This code is for testnet; this wallet is on mainnet. Paying it would send coins the other wallet never sees.");
  EXPECT_EQ((NetworkMismatch{"mainnet", "regtest", false}).english(),
            "This payment key is for mainnet; this wallet is on regtest. Paying it would send coins the other wallet "
            "never sees.");
}

TEST(AgentPayeeTest, PayeesEncodeParseAndReadAsTheirWords) {
  const std::string key = "02" + std::string(62, 'a') + "bcdeef";  // 66 + 4 characters
  // The first 60 characters of key, "02" and 58 times "a", plus six digits give the 66 characters
  // of a compressed public key in hex. Its short form shows the first eight and the last six.
  const std::string key66 = key.substr(0, 60) + "123456";
  // 8 + 38 + 6 = 52 characters; the short form of a peer id shows only the last six.
  const std::string peer = "12D3KooW" + std::string(38, 'x') + "abcdef";  // 52 characters
  struct Case {
    const char* name;
    AgentPayee payee;
    std::string encoded;
    std::string shortId;
    std::string englishName;
    std::string englishDetail;
  };
  // The bytes E2 80 A6 are the ellipsis in UTF-8. The literals are split after them because a hex
  // escape takes in every hex digit that follows, and "abcdef" and "123456" would be read as part
  // of it.
  const Case cases[] = {
      {"a contact", {AgentPayeeKind::contact, peer, "Alice", std::nullopt},
       R"({"kind":"contact","id":")" + peer + R"(","contact":"Alice"})", "\xE2\x80\xA6" "abcdef", "Alice",
       "In your contacts"},
      {"a link with a wallet label", {AgentPayeeKind::link, peer, std::nullopt, "Savings"},
       R"({"kind":"link","id":")" + peer + R"(","wallet":"Savings"})", "\xE2\x80\xA6" "abcdef", "peer \xE2\x80\xA6" "abcdef",
       "Into \"Savings\""},
      {"a link without", {AgentPayeeKind::link, peer, std::nullopt, std::nullopt},
       R"({"kind":"link","id":")" + peer + R"("})", "\xE2\x80\xA6" "abcdef", "peer \xE2\x80\xA6" "abcdef",
       "Quillmoor code"},
      {"a payment key", {AgentPayeeKind::paymentKey, key66, std::nullopt, std::nullopt},
       R"({"kind":"paymentKey","id":")" + key66 + R"("})", "02aaaaaa\xE2\x80\xA6" "123456",
       "BRC-100 key 02aaaaaa\xE2\x80\xA6" "123456", "BRC-100 payment key, paid over ViruDuz"},
  };
  // Checks the test's own inputs first, as their lengths cannot be seen from the joined pieces.
  ASSERT_EQ(key66.size(), 66u);
  ASSERT_EQ(peer.size(), 52u);
  for (const Case& c : cases) {
    EXPECT_EQ(c.payee.encode(), c.encoded) << c.name;
    // Compares an optional with a payee; an empty optional equals no payee, so a failed parse
    // fails here too.
    EXPECT_EQ(AgentPayee::parse(c.encoded), c.payee) << c.name;
    EXPECT_EQ(c.payee.shortId(), c.shortId) << c.name;
    EXPECT_EQ(c.payee.englishName(), c.englishName) << c.name;
    EXPECT_EQ(c.payee.englishDetail(), c.englishDetail) << c.name;
  }
  struct Bad {
    const char* name;
    std::optional<std::string> text;
    bool parses;
  };
  // Six characters is the shortest id accepted, as many as the tail that shortId shows. A null
  // wallet is refused, whereas a missing one is fine: encode leaves the key out when there is no
  // label.
  const Bad bad[] = {
      {"none", std::nullopt, false},
      {"malformed", "{\"kind\"", false},
      {"not an object", "\"contact\"", false},
      {"an unknown kind", R"({"kind":"address","id":"abcdef"})", false},
      {"an id of 5", R"({"kind":"contact","id":"abcde"})", false},
      {"an id of 6", R"({"kind":"contact","id":"abcdef"})", true},
      {"a contact that is not text", R"({"kind":"contact","id":"abcdef","contact":5})", false},
      {"a wallet that is not text", R"({"kind":"link","id":"abcdef","wallet":null})", false},
  };
  for (const Bad& b : bad) EXPECT_EQ(AgentPayee::parse(b.text).has_value(), b.parses) << b.name;
}

}  // namespace agent_check_test
}  // namespace qm::app::agent
