/*
 * Pins down how held payments are stored and compared: the JSON form of the inputs and how it is
 * read when damaged, state names, merging of txids, due times, the resolution sentences and
 * equality. Table rows are identified in the failure message. The equality test repeats its table
 * under each time zone of testing::kZones, with a TzGuard in force while the records are built.
 */
#include "wallet/model/deferred_payment.h"

#include <gtest/gtest.h>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "wallet/model/model_test_support.h"

namespace qm::wallet {
namespace {

using testing::at;

TEST(DeferredPayment, HeldInputsJsonRoundTrip) {
  DeferredPayment p;
  // The second amount is too large for 64 bits, so a reader or writer going through a machine
  // integer would fail here.
  p.heldInputs = {{"aa:0", 1500}, {"bb:3", BigInt::parse("123456789012345678901234567890")}};
  EXPECT_EQ(p.heldInputsJson(),
            R"([{"utxoKey":"aa:0","satoshis":"1500"},)"
            R"({"utxoKey":"bb:3","satoshis":"123456789012345678901234567890"}])");
  EXPECT_EQ(DeferredPayment::heldInputsFromJson(p.heldInputsJson()), p.heldInputs);
  DeferredPayment none;
  EXPECT_EQ(none.heldInputsJson(), "[]");
  EXPECT_TRUE(DeferredPayment::heldInputsFromJson(none.heldInputsJson()).empty());
}

TEST(DeferredPayment, HeldInputsAreReadLeniently) {
  struct Case {
    const char* json;
    std::vector<DeferredPaymentInput> inputs;
  };
  // Anything odd inside valid JSON yields fewer inputs or default values, not an error. In the
  // last row the text and the nested list are skipped, while the object without a key still
  // counts, as an input with an empty utxoKey and 9 satoshis.
  const Case cases[] = {
      {"", {}},
      {R"({"utxoKey":"a:0"})", {}},  // valid JSON that is no array
      {"null", {}},
      {R"([1, {"utxoKey":"a:0"}])", {{"a:0", 0}}},
      {R"([{"utxoKey":"a:0","satoshis":"12x"}])", {{"a:0", 0}}},
      {R"([{"utxoKey":"a:0","satoshis":"1.5"}])", {{"a:0", 0}}},
      {R"([{"utxoKey":"a:0","satoshis":700}])", {{"a:0", 700}}},
      {R"([{"utxoKey":"a:0","satoshis":7.5}])", {{"a:0", 0}}},
      {R"([{"utxoKey":"a:0","satoshis":null}])", {{"a:0", 0}}},
      {R"([{"utxoKey":5,"satoshis":"-3"}])", {{"5", -3}}},
      {R"(["a:0", [], {"satoshis":"9"}])", {{"", 9}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeferredPayment::heldInputsFromJson(c.json), c.inputs) << c.json;
  }
  // The array is never closed, so decoding itself fails, before the lenient handling starts.
  EXPECT_THROW(DeferredPayment::heldInputsFromJson("[{"), FormatError);
}

TEST(DeferredPayment, StateFromName) {
  struct Case {
    const char* name;
    DeferredPaymentState state;
  };
  const Case cases[] = {
      {"mined", DeferredPaymentState::mined},         {"completed", DeferredPaymentState::completed},
      {"reclaimed", DeferredPaymentState::reclaimed}, {"seen", DeferredPaymentState::seen},
      {"Mined", DeferredPaymentState::outstanding},   {"", DeferredPaymentState::outstanding},
      {"MINED", DeferredPaymentState::outstanding},   {"DeferredPaymentState.mined", DeferredPaymentState::outstanding},
  };
  for (const auto& c : cases) EXPECT_EQ(DeferredPayment::stateFromName(c.name), c.state) << c.name;
  // The loop runs over the enum itself, so a state added later is checked too.
  for (DeferredPaymentState s : enumValues<DeferredPaymentState>()) {
    EXPECT_EQ(DeferredPayment::stateFromName(enumName(s)), s);
  }
}

TEST(DeferredPayment, MergeCompetingTxids) {
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    Value known;
    List seen;
    std::optional<List> merged;
  };
  // std::nullopt means that nothing was added, even when known has entries. In the row with 7, the
  // seen "7" equals the known one once that is turned to text, so just C is added.
  const Case cases[] = {
      {"none and A, B, A gives A, B", Value(), {"A", "B", "A"}, List{"A", "B"}},
      {"A and A gives none", Value::list({"A"}), {"A"}, std::nullopt},
      {"A and B gives A, B", Value::list({"A"}), {"B"}, List{"A", "B"}},
      {"nothing seen gives none", Value::list({"A"}), {}, std::nullopt},
      {"known elements are taken as text", Value::list({7, "B"}), {"C", "7"}, List{"7", "B", "C"}},
      {"an empty known list", Value::emptyList(), {"A"}, List{"A"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeferredPayment::mergeCompetingTxids(c.known, c.seen), c.merged) << c.name;
  }
  EXPECT_EQ(DeferredPayment::mergeCompetingTxids(std::optional<List>(), {"A", "A"}), (List{"A"}));
  EXPECT_EQ(DeferredPayment::mergeCompetingTxids(std::optional<List>(List{"A"}), {"A"}), std::nullopt);
}

TEST(DeferredPayment, IsDue) {
  DeferredPayment p;
  EXPECT_FALSE(p.isDue(at(100)));
  p.deadline = at(100);
  EXPECT_TRUE(p.isDue(at(100)));
  EXPECT_TRUE(p.isDue(at(101)));
  // This is 99999999 microseconds, one short of the deadline at second 100.
  EXPECT_FALSE(p.isDue(DateTime::fromMicrosecondsSinceEpoch(100 * 1000000 - 1, true)));
}

TEST(DeferredPayment, ResolutionTexts) {
  EXPECT_EQ(DeferredPayment::completedBy("c0ffee"),
            "Completed by the counterparty as c0ffee, which took over its inputs");
  EXPECT_EQ(DeferredPayment::reclaimedBy("beef"),
            "Reclaimed by the wallet's own transaction beef, which spends its inputs back to the wallet");
  EXPECT_EQ(DeferredPayment::reclaimLostRace("aa:1", "dd"),
            "The input aa:1 it spends was spent by dd first, so this reclaim can no longer be mined: "
            "first seen wins, and no fee changes that");
}

DeferredPayment samplePayment() {
  DeferredPayment p;
  p.walletId = "w";
  p.txid = "t";
  p.invoiceId = "inv";
  p.recipientAddresses = {"r1", "r2"};
  p.amount = 5000;
  p.fee = 12;
  p.heldInputs = {{"a:0", 3000}, {"b:1", 2100}};
  p.competingTxids = {"c1"};
  // In United States zones with daylight saving, the first local time falls in the hour that the
  // spring change skips and the second in the hour that the autumn change repeats.
  p.createdAt = DateTime::local(2024, 3, 10, 2, 30);
  p.updatedAt = DateTime::local(2024, 11, 3, 1, 30);
  p.deadline = at(1700000000);
  return p;
}

TEST(DeferredPayment, EqualityComparesInstantsNotZones) {
  for (const char* zone : testing::kZones) {
    testing::TzGuard tz(zone);
    // The record is built with tz already in place, because DateTime::local depends on the zone in
    // force.
    DeferredPayment local = samplePayment();
    DeferredPayment utc = local;
    // Both conversions keep the instant and change just the zone, so equality and hash must not
    // move.
    utc.createdAt = local.createdAt.toUtc();
    utc.deadline = local.deadline->toLocal();
    EXPECT_EQ(local, utc) << zone;
    EXPECT_EQ(local.hashCode(), utc.hashCode()) << zone;

    struct Case {
      const char* name;
      std::function<void(DeferredPayment&)> change;
    };
    // Each row changes one thing, and one is enough to break equality. The hashes are not compared
    // here: the row with another fee gives the same hash, since fee is not part of it.
    const Case differences[] = {
        {"another instant", [](DeferredPayment& p) { p.createdAt = p.createdAt.add(Duration::milliseconds(1)); }},
        {"resolvedAt set on one side", [](DeferredPayment& p) { p.resolvedAt = at(5); }},
        {"inputs in another order",
         [](DeferredPayment& p) { std::swap(p.heldInputs[0], p.heldInputs[1]); }},
        {"one input fewer", [](DeferredPayment& p) { p.heldInputs.pop_back(); }},
        {"another competing txid", [](DeferredPayment& p) { p.competingTxids.push_back("c2"); }},
        {"another recipient", [](DeferredPayment& p) { p.recipientAddresses[1] = "r3"; }},
        {"inferred", [](DeferredPayment& p) { p.inferred = true; }},
        {"another fee", [](DeferredPayment& p) { p.fee = 13; }},
        {"another state", [](DeferredPayment& p) { p.state = DeferredPaymentState::seen; }},
    };
    for (const auto& d : differences) {
      DeferredPayment other = local;
      d.change(other);
      EXPECT_NE(local, other) << zone << ": " << d.name;
    }
  }
}

}  // namespace
}  // namespace qm::wallet
