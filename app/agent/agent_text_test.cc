// The agent texts as tables: the pill of every kind, the two lines of every
// tool and kind, why a payment did not go through, the rule-check sentences,
// spend rules, payee problems, access levels and payees, in English and in
// Arabic, with times under two zones.

#include "app/agent/agent_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/services/amounts.h"
#include "testing/tz_guard.h"

namespace qm::app::agent {
namespace agent_text_test {

// Builds a fresh set of formats for each call and reads no current locale, so a test can hold
// English and Arabic side by side. The tag is parsed once, and both the locale and the catalogue
// lookup use that one result, so the words and the number and time forms belong to the same
// language.
l10n::Formats formatsFor(const std::string& tag) {
  const l10n::Locale locale = l10n::Locale::parse(tag);
  return l10n::Formats(tag, locale, l10n::lookupCatalogue(locale));
}

// A table row names only what differs from a plain "pay" call that ended "paid". Rows use
// designated initialisers, which C++ accepts only in declaration order, so moving a field here
// breaks rows that name it together with its neighbours.
struct CallSpec {
  std::string tool = "pay";
  std::string result = "paid";
  std::optional<std::int64_t> amount = std::nullopt;
  std::optional<std::string> payee = std::nullopt;
  std::optional<std::string> payeeName = std::nullopt;
  std::optional<std::string> check = std::nullopt;
  std::optional<std::string> reason = std::nullopt;
  // Absent and empty are different inputs: a failed call with an empty list reads "The payment
  // could not be completed.", while one without a list falls through to its check, its stored
  // reason and finally "It did not go through".
  std::optional<std::vector<std::string>> problems = std::nullopt;
  // For payment requests the reference shown to the owner comes out of this text: "request payment
  // 7K3QZ9MD" gives "Request 7K3QZ9MD", while "request" alone gives "A payment link". For an
  // unknown tool it is the title itself.
  std::string summary = "";
};

// Turns a row into a stored call. Id, time, agent and wallet are the same for every call, so
// differences between the texts of two rows can come only from the fields of the spec.
AgentCall callOf(const CallSpec& spec) {
  AgentCall call;
  call.id = 1;
  // A local time, yet no expected text built from these calls contains it, so those tests do not
  // depend on the zone they run in. The times that do matter are made inside the check tests.
  call.at = DateTime::local(2026, 3, 5, 14, 5);
  call.clientId = "c1";
  call.clientName = "Helper";
  call.walletId = "w1";
  call.tool = spec.tool;
  call.result = spec.result;
  call.amountSats = spec.amount;
  call.payee = spec.payee;
  call.payeeName = spec.payeeName;
  call.check = spec.check;
  call.reason = spec.reason;
  call.problems = spec.problems;
  call.summary = spec.summary;
  return call;
}

// Payees and checks are stored as JSON text, so the tests pass them in that form and exercise
// reading them back too. This payee shares its id with the next one and adds a contact name, which
// must win over the short id.
const char* const kAlice = R"({"kind":"contact","id":"peer0123456789abcdef","contact":"Alice"})";
// Without a contact name the text is built from the last six characters of the id:
// "peer0123456789abcdef" shows as "Peer …abcdef".
const char* const kPeer = R"({"kind":"link","id":"peer0123456789abcdef"})";
// A key is shortened from both ends, the first eight and the last six characters:
// "02a1b2c3…d7e8f9".
const char* const kKey = R"({"kind":"paymentKey","id":"02a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9"})";

TEST(AgentTextTest, EveryKindHasItsPill) {
  const l10n::Formats en = formatsFor("en");
  // The rows are written by hand and the loop walks only them, so a new kind is covered once it
  // has its own row here.
  const std::pair<ActivityKind, const char*> cases[] = {
      {ActivityKind::paid, "Paid"},
      {ActivityKind::approved, "Paid · you approved"},
      {ActivityKind::paying, "Paying"},
      {ActivityKind::waiting, "Waits for you"},
      {ActivityKind::draft, "Draft for you"},
      {ActivityKind::ownerSent, "You sent it"},
      {ActivityKind::refused, "Refused"},
      {ActivityKind::denied, "You said no"},
      {ActivityKind::noAnswer, "No answer in time"},
      {ActivityKind::failed, "Failed"},
      {ActivityKind::requested, "Asked to be paid"},
      {ActivityKind::requestCancelled, "Request cancelled"},
      {ActivityKind::read, "Read"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(activityPillText(en, kind), text) << wallet::enumName(kind);
  // One Arabic pill is enough to show that the word comes from the catalogue of the formats passed
  // in and not from a fixed English string.
  EXPECT_EQ(activityPillText(formatsFor("ar"), ActivityKind::refused), "مرفوضة");
}

// Each row runs the whole path from a stored call through the feed's describe to the two lines. A
// failure can therefore lie in the kind that was chosen for the tool and result, or in the wording
// of that kind.
TEST(AgentTextTest, TheTwoLinesOfEachToolAndKind) {
  const l10n::Formats en = formatsFor("en");
  struct Case {
    const char* name;
    CallSpec spec;
    const char* title;
    const char* sub;
  };
  // This check has a short reason, but a refused "pay" keeps "Refused · nothing was paid" as its
  // second line. A refused "prepare_payment" does show the short reason of its check, as the row
  // with "Read access: no drafts" expects.
  const std::string refusedRule = R"({"kind":"refusedRule","why":{"rule":"overSingle","limit":10000}})";
  // A check that reads back but has no short reason still shuts out the stored reason: the failed
  // row holding "stored" must say "It did not go through". Only a check that cannot be read, such
  // as "{", lets "Network down" through.
  const std::string withinLimits = R"({"kind":"withinLimits"})";
  // Known problem codes are joined into one line in their stored order, and an unknown code
  // becomes "Something went wrong." Results are matched by exact spelling, so "Paid" with a
  // capital letter is not "paid" and falls to the failed wording. A missing payee reads "someone",
  // and a missing amount either drops out of the sentence or becomes "any amount" for requests.
  const Case cases[] = {
      {"paid", {.amount = 1500, .payee = kAlice}, "Paid Alice 1,500 sats", "Within your limits"},
      {"approved", {.result = "approved", .amount = 1, .payee = kAlice}, "Paid Alice 1 sat", "You approved it"},
      {"paying", {.result = "pending", .payeeName = "Bob"}, "Paying Bob", "Being sent now"},
      {"waiting without any payee", {.result = "awaiting"}, "Asked to pay someone", "Waits for your approval"},
      {"denied", {.result = "denied", .amount = 20}, "Asked to pay someone 20 sats", "You said no · nothing was paid"},
      {"no answer", {.result = "expired", .payeeName = "Bob"}, "Asked to pay Bob",
       "No answer in time · nothing was paid"},
      {"refused pay with a check that has a reason", {.result = "refused", .amount = 50000, .payeeName = "Bob", .check = refusedRule},
       "Tried to pay Bob 50,000 sats", "Refused · nothing was paid"},
      {"refused pay without anything", {.result = "refused"}, "Tried to pay someone", "Refused · nothing was paid"},
      {"failed with an empty problem list", {.result = "failed", .payeeName = "Bob", .problems = std::vector<std::string>{}},
       "Tried to pay Bob", "The payment could not be completed."},
      {"failed with two known codes",
       {.result = "failed", .payeeName = "Bob", .problems = std::vector<std::string>{"viruDuzNotRunning", "insufficientFunds"}},
       "Tried to pay Bob",
       "ViruDuz is not running. This wallet does not have enough funds for this payment and its fee."},
      {"failed with an unknown code name", {.result = "failed", .problems = std::vector<std::string>{"moonPhase"}},
       "Tried to pay someone", "Something went wrong."},
      {"failed without problems, check or reason", {.result = "failed"}, "Tried to pay someone", "It did not go through"},
      {"failed with a within-limits check: its reason is not used",
       {.result = "failed", .check = withinLimits, .reason = "stored"}, "Tried to pay someone", "It did not go through"},
      {"failed with an unreadable check: its reason", {.result = "failed", .check = "{", .reason = "Network down"},
       "Tried to pay someone", "Network down"},
      {"an unknown result reads as failed", {.result = "Paid"}, "Tried to pay someone", "It did not go through"},
      {"draft", {.tool = "prepare_payment", .result = "drafted", .amount = 700, .payee = kAlice},
       "Prepared a payment of 700 sats to Alice", "A draft for you to send"},
      {"draft without amount", {.tool = "prepare_payment", .result = "drafted", .payee = kAlice},
       "Prepared a payment to Alice", "A draft for you to send"},
      {"owner sent", {.tool = "prepare_payment", .result = "ownerSent", .amount = 700, .payee = kAlice},
       "You sent its draft: 700 sats to Alice", "From a draft"},
      {"owner sent without amount", {.tool = "prepare_payment", .result = "ownerSent", .payee = kAlice},
       "You sent its draft to Alice", "From a draft"},
      {"draft failed", {.tool = "prepare_payment", .result = "failed", .amount = 700, .payee = kAlice},
       "Its draft to Alice did not go through", "It did not go through"},
      {"prepare refused with a short reason",
       {.tool = "prepare_payment", .result = "refused", .amount = 700, .payee = kAlice,
        .check = R"({"kind":"refusedAccess","draft":true})"},
       "Tried to prepare 700 sats to Alice", "Read access: no drafts"},
      {"prepare refused without a reason", {.tool = "prepare_payment", .result = "refused"},
       "Tried to prepare a payment to someone", "Refused"},
      {"request with reference and amount",
       {.tool = "request_payment", .result = "requested", .amount = 2500, .summary = "request payment 7K3QZ9MD"},
       "Asked to be paid 2,500 sats", "Request 7K3QZ9MD"},
      {"request without reference or amount", {.tool = "request_payment", .result = "requested", .summary = "request"},
       "Asked to be paid any amount", "A payment link"},
      {"cancel with reference and amount",
       {.tool = "cancel_payment_request", .result = "cancelled", .amount = 2500, .summary = "cancel 7K3QZ9MD"},
       "Cancelled request 7K3QZ9MD", "2,500 sats"},
      {"cancel without reference or amount", {.tool = "cancel_payment_request", .result = "cancelled"},
       "Cancelled a request", "Any amount"},
      {"balance", {.tool = "get_balance", .result = "read"}, "Read the balance", "get_balance"},
      {"payments", {.tool = "list_payments", .result = "read"}, "Listed payments", "list_payments"},
      {"payment", {.tool = "get_payment", .result = "read"}, "Looked up a payment", "get_payment"},
      {"contacts", {.tool = "list_contacts", .result = "read"}, "Listed contacts", "list_contacts"},
      {"payee check", {.tool = "resolve_recipient", .result = "read", .payeeName = "Bob"}, "Checked a payee: Bob",
       "resolve_recipient"},
      {"waiting list", {.tool = "list_waiting_payments", .result = "read"}, "Checked what waits for you",
       "list_waiting_payments"},
      {"one request", {.tool = "get_payment_request", .result = "read"}, "Checked a payment request",
       "get_payment_request"},
      {"requests", {.tool = "list_payment_requests", .result = "read"}, "Listed payment requests",
       "list_payment_requests"},
      {"an unknown tool by its summary", {.tool = "ping_me", .result = "read", .summary = "pinged"}, "pinged", "ping_me"},
  };
  for (const Case& c : cases) {
    // Describing one call on its own never groups it, so a single read keeps its own title such as
    // "Read the balance" instead of a count of reads.
    const ActivityEntry entry = AgentActivityFeed::describe(callOf(c.spec));
    EXPECT_EQ(activityText(en, entry), c.title) << c.name;
    EXPECT_EQ(activitySub(en, entry), c.sub) << c.name;
  }
}

// The refusal shows only in the second line. The title keeps the wording the tool has when it
// succeeds, with its amount or reference.
TEST(AgentTextTest, ARequestRefusedForItsAccessSaysRefused) {
  const l10n::Formats en = formatsFor("en");
  ActivityEntry request = AgentActivityFeed::describe(
      callOf({.tool = "request_payment", .result = "refused", .amount = 900, .summary = "request payment"}));
  // The kind is set by hand after describe, so this pins the wording for a refused request
  // whatever kind describe gives such a call.
  request.kind = ActivityKind::refused;
  EXPECT_EQ(activityText(en, request), "Asked to be paid 900 sats");
  EXPECT_EQ(activitySub(en, request), "Refused");
  ActivityEntry cancel = AgentActivityFeed::describe(
      callOf({.tool = "cancel_payment_request", .result = "refused", .summary = "cancel 7K3QZ9MD"}));
  cancel.kind = ActivityKind::refused;
  EXPECT_EQ(activityText(en, cancel), "Cancelled request 7K3QZ9MD");
  EXPECT_EQ(activitySub(en, cancel), "Refused");
}

// Reads in a row become one entry whose title counts the calls and whose second line counts them
// by noun. Nouns are ordered by falling count, and equal counts keep the order in which they first
// appear in the list.
TEST(AgentTextTest, GroupedReadsCountTheirNouns) {
  struct Case {
    const char* name;
    std::vector<const char*> tools;  // newest first
    const char* title;
    const char* sub;
  };
  // In the first row contacts come first in the list, but balance has two calls against one, so
  // the line is "balance ×2 · contacts ×1". With one call each nothing is reordered and contacts
  // stay in front. Counting goes by noun and not by tool: the two request tools add up to
  // "requests ×2", while a tool without a noun is counted under its own name.
  const Case cases[] = {
      {"two balances and contacts", {"list_contacts", "get_balance", "get_balance"}, "Read your wallet 3 times",
       "balance ×2 · contacts ×1"},
      {"equal counts keep their first order", {"list_contacts", "get_balance"}, "Read your wallet 2 times",
       "contacts ×1 · balance ×1"},
      {"two request reads under one noun", {"get_payment_request", "list_payment_requests"},
       "Read your wallet 2 times", "requests ×2"},
      {"an unknown tool by its name", {"ping_me", "get_balance", "ping_me", "ping_me"}, "Read your wallet 4 times",
       "ping_me ×3 · balance ×1"},
  };
  const l10n::Formats en = formatsFor("en");
  for (const Case& c : cases) {
    std::vector<AgentCall> calls;
    // Calls are added in the order of the row, so the newest stands at the front, as the feed is
    // given them here. The result must be set to "read", because the default of the spec is a
    // payment.
    for (const char* tool : c.tools) calls.push_back(callOf({.tool = tool, .result = "read"}));
    const std::vector<ActivityEntry> feed = AgentActivityFeed::build(calls, true);
    // This has to stop the test and not just report, because the next lines index the first entry,
    // which would be out of bounds in an empty feed.
    ASSERT_EQ(feed.size(), 1u) << c.name;
    EXPECT_EQ(activityText(en, feed[0]), c.title) << c.name;
    EXPECT_EQ(activitySub(en, feed[0]), c.sub) << c.name;
  }
  // Arabic words its plural of two and its own nouns.
  const l10n::Formats ar = formatsFor("ar");
  // Exactly two calls are needed: Arabic has a dual form, so the expected title says "twice" in
  // one word and contains no digit.
  const std::vector<AgentCall> two = {callOf({.tool = "get_balance", .result = "read"}),
                                      callOf({.tool = "get_balance", .result = "read"})};
  const std::vector<ActivityEntry> feed = AgentActivityFeed::build(two, true);
  EXPECT_EQ(activityText(ar, feed[0]), "قرأ محفظتك مرتين");
  // The line begins with a tool's noun, which may be a tool's Latin name
  // ("ping_me ×3"): a right-to-left mark starts it.
  EXPECT_EQ(activitySub(ar, feed[0]), "\u200Fالرصيد ×2");
}

TEST(AgentTextTest, PayeesByNameKindAndDirection) {
  const l10n::Formats en = formatsFor("en");
  const l10n::Formats ar = formatsFor("ar");
  // These are the UTF-8 bytes of the left-to-right isolate (U+2066) and, below, of the mark that
  // closes it (U+2069). In Arabic they enclose the Latin id, so the surrounding right-to-left text
  // cannot reorder its characters; the ellipsis stays outside the pair. The English text carries
  // neither mark.
  const std::string isolateOpen = "\xE2\x81\xA6";
  const std::string isolateClose = "\xE2\x81\xA9";
  struct Case {
    const char* name;
    CallSpec spec;
    std::optional<std::string> en;
    // Empty has two meanings here. When the English text is empty too, Arabic must also give none;
    // when the English text is set, the Arabic wording is simply not compared by the table.
    std::optional<std::string> ar;
  };
  const Case cases[] = {
      {"a contact by its name", {.payee = kAlice, .payeeName = "Stored"}, "Alice", "Alice"},
      {"a peer by its short id", {.payee = kPeer}, "Peer …abcdef",
       "النظير " + isolateOpen + "abcdef" + isolateClose + "…"},
      {"a key by its short form", {.payee = kKey}, "BRC-100 key 02a1b2c3…d7e8f9",
       std::nullopt},
      {"no payee: the stored name", {.payeeName = "Bob"}, "Bob", "Bob"},
      {"unreadable payee: the stored name", {.payee = "{not json", .payeeName = "Bob"}, "Bob", "Bob"},
      {"nothing at all", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const AgentCall call = callOf(c.spec);
    EXPECT_EQ(agentCallPayee(en, call), c.en) << c.name;
    // Compares Arabic when the row gives a text for it or when both languages expect none. Only
    // the key row is passed over, since it has an English text and no Arabic one.
    if (c.ar || !c.en) {
      EXPECT_EQ(agentCallPayee(ar, call), c.ar) << c.name;
    }
  }
  // For the key in Arabic only the presence of the opening isolate is asked for, so its
  // translation can change without touching this test.
  EXPECT_NE(agentCallPayee(ar, callOf({.payee = kKey}))->find(isolateOpen), std::string::npos);
  // The wallet name is the only thing that sets this payee apart from the one parsed on the next
  // line. It alone turns the detail into "Into \"Savings\"", so the detail depends on the record's
  // fields and not just on its kind.
  const AgentPayee link = *AgentPayee::parse(R"({"kind":"link","id":"peer0123456789abcdef","wallet":"Savings"})");
  const AgentPayee code = *AgentPayee::parse(kPeer);
  EXPECT_EQ(agentPayeeDetail(en, *AgentPayee::parse(kAlice)), "In your contacts");
  EXPECT_EQ(agentPayeeDetail(en, link), "Into \"Savings\"");
  EXPECT_EQ(agentPayeeDetail(en, code), "Quillmoor code");
  EXPECT_EQ(agentPayeeDetail(en, *AgentPayee::parse(kKey)), "BRC-100 payment key, paid over ViruDuz");
}

TEST(AgentTextTest, DraftPayeesFallBackToTheStoredEnglishName) {
  const l10n::Formats en = formatsFor("en");
  struct Case {
    const char* name;
    std::optional<std::string> payee;
    const char* expected;
  };
  // The stored name begins with a small "peer" and the localized one with a capital "Peer", so
  // each expected text tells which of the two paths was taken. "[1,2]" is valid JSON but not an
  // object, and counts as unreadable just like a missing payee.
  const Case cases[] = {
      {"a readable contact", kAlice, "Alice"},
      {"a peer", kPeer, "Peer …abcdef"},
      {"missing", std::nullopt, "peer …abcdef"},
      {"unreadable", "[1,2]", "peer …abcdef"},
  };
  for (const Case& c : cases) {
    AgentDraft draft;
    draft.payee = c.payee;
    draft.payeeName = "peer …abcdef";
    EXPECT_EQ(agentDraftPayee(en, draft), c.expected) << c.name;
  }
}

TEST(AgentTextTest, EveryCheckSentenceWithItsFigures) {
  for (const char* zone : qm::testing::kZones) {
    // Must come before any time is made in this pass: the local times below, and their conversion
    // back inside the texts, all have to happen under the same zone.
    qm::testing::TzGuard guard(zone);
    const l10n::Formats en = formatsFor("en");
    // 09:30 local in the zone of the moment, stored in UTC.
    const std::string at = "\"at\":\"" + DateTime::local(2026, 3, 5, 9, 30).toUtc().toIso8601String() + "\"";
    struct Case {
      const char* name;
      // A string and not a literal pointer, because the rows with a time are put together while
      // the test runs and the case has to own the result.
      std::string check;
      const char* text;
    };
    // The rows also pin what stands in for missing parts. No access level reads as Read access, no
    // rule gives the plain "Asked" opening, and no time leaves its place empty. Refusals after a
    // yes take their rule from "then", the other kinds from "why". The draft flag changes the
    // ending from "Nothing was paid." to "Nothing was prepared."
    const Case cases[] = {
        {"access, draft", R"({"kind":"refusedAccess","draft":true})",
         "Refused: this agent has Read access, which cannot prepare payments."},
        {"access without a level", R"({"kind":"refusedAccess"})",
         "Refused: this agent has Read access, which cannot pay. Nothing was paid."},
        {"access prepare", R"({"kind":"refusedAccess","access":"prepare"})",
         "Refused: this agent has Prepare access, which cannot pay. Nothing was paid."},
        {"payee, draft", R"({"kind":"refusedPayee","draft":true,"payee":"plainAddress"})",
         "Refused: Agents cannot pay plain BSV addresses. Nothing was prepared."},
        {"payee unknown contact", R"({"kind":"refusedPayee","payee":"contactUnknown","name":"Zed"})",
         "Refused: No contact is called Zed. Nothing was paid."},
        {"payee without a problem", R"({"kind":"refusedPayee"})", "Refused: Something went wrong. Nothing was paid."},
        {"amount, draft", R"({"kind":"refusedAmount","draft":true,"asked":1000,"offered":900})",
         "Refused: the link asks for 1,000 sats, the agent offered 900 sats. Nothing was prepared."},
        {"amount without figures", R"({"kind":"refusedAmount"})",
         "Refused: the link asks for 0 sats, the agent offered 0 sats. Nothing was paid."},
        {"rule", R"({"kind":"refusedRule","why":{"rule":"overSingle","limit":10000}})",
         "Refused: Over the single-payment limit of 10,000 sats. Nothing was paid."},
        {"within limits", R"({"kind":"withinLimits","day":1500,"dayLimit":50000,"singleLimit":10000})",
         "Within your limits: 1,500 sats of 50,000 sats in 24 hours, largest single payment 10,000 sats."},
        {"within limits without figures", R"({"kind":"withinLimits"})",
         "Within your limits: 0 sats of 0 sats in 24 hours, largest single payment 0 sats."},
        {"asked", R"({"kind":"asked","why":{"rule":"firstToPayee"}})",
         "The first payment to this payee, so you are asked."},
        {"no answer without why", R"({"kind":"noAnswer"})", "Asked: no answer in time. Nothing was paid."},
        {"said no", std::string(R"({"kind":"saidNo","why":{"rule":"aboveAskLimit","limit":5000},)") + at + "}",
         "Above your “ask me” limit of 5,000 sats: you said no at 09:30. Nothing was paid."},
        {"said no without a time", R"({"kind":"saidNo"})", "Asked: you said no at . Nothing was paid."},
        {"said yes then refused",
         std::string(R"({"kind":"saidYesThenRefused","then":{"rule":"overDay","limit":50000,"spent":49000},)") + at +
             "}",
         "You said yes at 09:30, but then: Over the daily limit: 49,000 sats of 50,000 sats spent in the last 24 "
         "hours. Nothing was paid."},
        {"said yes", std::string(R"({"kind":"saidYes","why":{"rule":"keyNotApproved"},)") + at + "}",
         "A payment key you have not approved for agents yet: you said yes at 09:30."},
        {"draft", R"({"kind":"draft","draft":true})",
         "A draft: your limits do not apply, because you send it yourself."},
    };
    for (const Case& c : cases) {
      const std::optional<AgentCheck> check = AgentCheck::parse(c.check);
      // Stops the test when a row does not parse, since the next line dereferences the result.
      ASSERT_TRUE(check) << c.name;
      EXPECT_EQ(agentCheckText(en, *check), c.text) << zone << ": " << c.name;
      // The same check goes through a call as stored text and must give the same sentence. The
      // call keeps its default result "paid" even for refusals, so the sentence comes from the
      // check alone.
      EXPECT_EQ(agentRuleCheck(en, callOf({.check = c.check})), c.text) << c.name;
    }
    // Arabic writes the time inside its own sentence.
    const l10n::Formats ar = formatsFor("ar");
    const std::optional<AgentCheck> saidNo = AgentCheck::parse(std::string(R"({"kind":"saidNo",)") + at + "}");
    // The expected line is composed from the catalogue, so this pins how the parts are joined and
    // that the time takes its Arabic form, not the translation itself. The check has no rule, so
    // the general "asked" words fill the first place.
    EXPECT_EQ(agentCheckText(ar, *saidNo),
              l10n::AppLocalizations(ar.words()).agentCheckSaidNo(l10n::AppLocalizations(ar.words()).agentCheckAsk(),
                                                                  ar.time(DateTime::local(2026, 3, 5, 9, 30))));
    // Spanish puts the article before the time, singular for one o'clock.
    const l10n::Formats es = formatsFor("es");
    const std::string atOne = "\"at\":\"" + DateTime::local(2026, 3, 5, 1, 30).toUtc().toIso8601String() + "\"";
    struct SpanishCase {
      std::string check;
      const char* text;
    };
    // The hour has no leading zero in Spanish, so 09:30 is written "9:30". Both articles are
    // needed among the rows, "a las 9:30" and "a la 1:30", and the one o'clock time is tried in
    // all three kinds of sentence that carry a time.
    const SpanishCase spanish[] = {
        {std::string(R"({"kind":"saidNo",)") + at + "}",
         "Se te preguntó: dijiste que no a las 9:30. No se pagó nada."},
        {std::string(R"({"kind":"saidNo",)") + atOne + "}",
         "Se te preguntó: dijiste que no a la 1:30. No se pagó nada."},
        {std::string(R"({"kind":"saidYes",)") + atOne + "}", "Se te preguntó: dijiste que sí a la 1:30."},
        {std::string(R"({"kind":"saidYesThenRefused","then":{"rule":"contactsOnly"},)") + atOne + "}",
         "Dijiste que sí a la 1:30, pero luego: Los agentes solo pueden pagar a tus contactos. No se pagó nada."},
    };
    for (const SpanishCase& c : spanish) {
      const std::optional<AgentCheck> check = AgentCheck::parse(c.check);
      ASSERT_TRUE(check) << c.check;
      EXPECT_EQ(agentCheckText(es, *check), c.text) << zone << ": " << c.check;
    }
  }
}

TEST(AgentTextTest, ShortReasonsOfChecksAndTheRuleCheckFallBack) {
  const l10n::Formats en = formatsFor("en");
  struct Case {
    const char* name;
    const char* check;
    std::optional<std::string> reason;
  };
  // Kinds that describe no refusal give none, and so does a rule refusal whose rule is missing,
  // because there is nothing left to name. A payee refusal always has a text in these rows:
  // another network without its mismatch details falls back to "Something went wrong."
  const Case cases[] = {
      {"access, draft", R"({"kind":"refusedAccess","draft":true})", "Read access: no drafts"},
      {"access pay", R"({"kind":"refusedAccess","access":"pay"})", "Pay access: no paying"},
      {"payee", R"({"kind":"refusedPayee","payee":"bareKey"})",
       l10n::AppLocalizations(en.words()).paymentKeyBareRefusal()},
      {"payee of another network, from a code",
       R"({"kind":"refusedPayee","payee":"otherNetwork","mismatch":{"theirs":"testnet","ours":"mainnet","code":true}})",
       "This code is for testnet; this wallet is on mainnet. Paying it would send coins the other wallet never sees."},
      {"payee of another network without its mismatch", R"({"kind":"refusedPayee","payee":"otherNetwork"})",
       "Something went wrong."},
      {"ambiguous contact", R"({"kind":"refusedPayee","payee":"contactAmbiguous","name":"Sam"})",
       "More than one contact is called Sam."},
      {"amount", R"({"kind":"refusedAmount"})", "Not the amount the link asks for"},
      {"rule", R"({"kind":"refusedRule","why":{"rule":"contactsOnly"}})", "Agents may pay only your contacts"},
      {"rule without why", R"({"kind":"refusedRule"})", std::nullopt},
      {"no answer", R"({"kind":"noAnswer"})", "No answer in time"},
      {"said no", R"({"kind":"saidNo"})", "The owner said no"},
      {"then refused", R"({"kind":"saidYesThenRefused","then":{"rule":"notEnoughFunds","spent":300}})",
       "Approved, but now: Not enough in the agent wallet: 300 sats it can spend now"},
      {"then refused without then", R"({"kind":"saidYesThenRefused"})", std::nullopt},
      {"within limits", R"({"kind":"withinLimits"})", std::nullopt},
      {"asked", R"({"kind":"asked"})", std::nullopt},
      {"said yes", R"({"kind":"saidYes"})", std::nullopt},
      {"draft", R"({"kind":"draft"})", std::nullopt},
  };
  for (const Case& c : cases) {
    // The parsed check is dereferenced at once, so every row must hold a check that reads back.
    // Optionals are compared as such, so an empty string would not pass for none.
    EXPECT_EQ(agentCheckReason(en, *AgentCheck::parse(c.check)), c.reason) << c.name;
  }
  // Without a check that reads back the feed's English line stands in.
  EXPECT_EQ(agentRuleCheck(en, callOf({.result = "refused", .reason = "Over the limit"})),
            "Refused: Over the limit. Nothing was paid.");
  // With neither a readable check nor a stored reason the fall-back line has nothing to say, and
  // the raw check text must not leak into the answer.
  EXPECT_EQ(agentRuleCheck(en, callOf({.result = "refused", .check = "nonsense"})), std::nullopt);
  // The short reason takes the stored words as they are, without the "Refused: … Nothing was
  // paid." frame that the rule-check line puts around them.
  EXPECT_EQ(agentCallReason(en, callOf({.result = "refused", .check = "nonsense", .reason = "stored"})), "stored");
}

// Every rule's reason is a phrase the check lines join into their sentence:
// none ends a sentence of its own, so no line has two stops in a row, in any
// language.
TEST(AgentTextTest, EveryRuleJoinsItsCheckLineWithoutADoubledStop) {
  const char* const languages[] = {"en", "af", "ar", "es", "hi", "id", "ja", "ko",
                                   "pt", "th", "ur", "vi", "xh", "zh", "zu"};
  // Covers the Latin, ideographic and Urdu full stops, each doubled, and the mixed pairs with a
  // Latin one. A mixed pair arises when a rule's phrase ends in one stop and the sentence around
  // it adds the other.
  const char* const doubled[] = {"..", "\u3002\u3002", "\u06d4\u06d4", ".\u3002", "\u3002.", "\u06d4.", ".\u06d4"};
  for (const char* language : languages) {
    const l10n::Formats formats = formatsFor(language);
    // Walks the enum itself, so a newly added rule is tested in every listed language without a
    // change here.
    for (const SpendRule rule : wallet::enumValues<SpendRule>()) {
      // The two figures are the limit and the amount spent, in that order. Both are filled so that
      // a rule whose sentence uses either has a number to print.
      const SpendReason reason{rule, 1000, 700};
      AgentCheck refused;
      refused.kind = AgentCheckKind::refusedRule;
      // A refusal by rule takes its reason from "why", and the refusal after a yes below takes it
      // from "then". Filling the wrong one would leave the rule's phrase out of the line, and the
      // test would prove nothing.
      refused.why = reason;
      AgentCheck thenRefused;
      thenRefused.kind = AgentCheckKind::saidYesThenRefused;
      thenRefused.then = reason;
      // The sentence after a yes contains a time, so one is given. It may print differently from
      // zone to zone, which does not matter because only the stops are examined.
      thenRefused.at = DateTime::utc(2026, 9, 9, 8);
      // A missing short reason becomes an empty string, which contains no doubled stop and so
      // passes. The temporary list lives until the loop ends, so holding its strings by reference
      // is sound.
      for (const std::string& line : {agentCheckText(formats, refused), agentCheckText(formats, thenRefused),
                                      agentCheckReason(formats, thenRefused).value_or("")}) {
        for (const char* stops : doubled) {
          EXPECT_EQ(line.find(stops), std::string::npos) << language << " " << rule << ": " << line;
        }
      }
    }
  }
}

TEST(AgentTextTest, SpendRulesAccessLevelsAndOtherLanguages) {
  const l10n::Formats en = formatsFor("en");
  struct Case {
    SpendReason reason;
    const char* text;
  };
  // Limits of 1 and 6 are both tried because the noun changes with the number: "1 payment an hour"
  // but "6 payments an hour", and likewise "1 sat". The last row passes a figure that its sentence
  // does not use, to show that it is not printed.
  const Case cases[] = {
      {{SpendRule::notAgentWallet}, "This wallet is not an agent wallet"},
      {{SpendRule::noLongerAgentWallet}, "The wallet is no longer an Agent wallet"},
      {{SpendRule::amountNotPositive}, "The amount must be more than 0"},
      {{SpendRule::overSingle, 1}, "Over the single-payment limit of 1 sat"},
      {{SpendRule::overWeek, 200000, 199000}, "Over the weekly limit: 199,000 sats of 200,000 sats spent in the last 7 days"},
      {{SpendRule::overHourCount, 1}, "Over the limit of 1 payment an hour"},
      {{SpendRule::overHourCount, 6}, "Over the limit of 6 payments an hour"},
      {{SpendRule::contactsOnly}, "Agents may pay only your contacts"},
      {{SpendRule::keyNotApproved}, "A payment key you have not approved for agents yet"},
      {{SpendRule::firstToPayee}, "The first payment to this payee"},
      {{SpendRule::historyNotChecked, 0, 700},
       "The agent wallet's history is not checked yet, so what it holds is not known"},
  };
  for (const Case& c : cases) EXPECT_EQ(spendRuleText(en, c.reason), c.text) << wallet::enumName(c.reason.rule);
  // Without the hint argument the text is the bare name of the level; with it, a full description
  // without a final stop.
  EXPECT_EQ(agentAccessText(en, AgentAccess::read), "Read");
  EXPECT_EQ(agentAccessText(en, AgentAccess::prepare, true),
            "Can read the agent wallet and prepare payments for you to send");
  EXPECT_EQ(agentAccessText(en, AgentAccess::pay, true), "Can read the agent wallet and pay within your limits");
  // Arabic has its own words for the same rules and lines.
  const l10n::Formats ar = formatsFor("ar");
  const ActivityEntry paid = AgentActivityFeed::describe(callOf({.amount = 1500, .payee = kAlice}));
  EXPECT_EQ(activitySub(ar, paid), "ضمن حدودك");
  // The expected title is built inside out as the catalogue needs it: payee and amount are joined
  // first, and that phrase goes into the "paid" sentence. The amount is formatted with the same
  // Arabic formats, so digits and unit agree with the title under test.
  EXPECT_EQ(activityText(ar, paid),
            l10n::AppLocalizations(ar.words())
                .activityPaidWhat(l10n::AppLocalizations(ar.words())
                                      .activityPayeeAmount("Alice", Amounts::withUnit(ar, 1500, AmountUnit::sats))));
  // Only the difference matters: equal texts would mean that Arabic fell back to the English
  // phrase for this rule.
  EXPECT_NE(spendRuleText(ar, {SpendRule::contactsOnly}), spendRuleText(en, {SpendRule::contactsOnly}));
}

}  // namespace agent_text_test
}  // namespace qm::app::agent
