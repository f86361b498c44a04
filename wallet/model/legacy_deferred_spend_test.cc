/*
 * Checks the inference through WalletState, over one fixed set of coins and many shapes of
 * metadata, and then how a state keeps its result. The helpers build outgoing records, put them in
 * a map and place them in a wallet state. The table compares txids, coin keys and the set of held
 * keys; separate tests cover the source record and the handing on of an empty result from one
 * state to the next.
 */
#include "wallet/model/legacy_deferred_spend.h"

#include <gtest/gtest.h>

#include "platform/async/event_loop.h"
#include "wallet/model/model_test_support.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {
namespace {

using testing::at;
using testing::coin;

// An outgoing record as the outgoing-transactions book writes it.
Value record(std::string txid, std::initializer_list<Value> spent, std::optional<std::string> recordedAt = std::nullopt,
             std::string status = "pending") {
  ValueMapBuilder b;
  b.set("txid", std::move(txid)).set("spentUtxoKeys", Value::list(spent)).set("status", std::move(status));
  // Left out altogether when not given, so that the case of a missing field is covered, not that
  // of an empty text.
  if (recordedAt) b.set("recordedAt", *recordedAt);
  return std::move(b).buildValue();
}

// Builds the map shape of the outgoing records, keyed by each record's own txid, so the records of
// one call need distinct txids.
Value byTxid(std::initializer_list<Value> records) {
  ValueMapBuilder b;
  for (const Value& r : records) b.set(r["txid"].asText(), r);
  return std::move(b).buildValue();
}

// The part of a spend that the table compares. The source record is left out here and has a test
// of its own.
struct Spend {
  std::string txid;
  std::vector<std::string> keys;
  bool operator==(const Spend&) const = default;
};

// Lets a failed comparison print txids and keys in readable form.
std::ostream& operator<<(std::ostream& os, const Spend& s) {
  os << s.txid << "[";
  for (const auto& k : s.keys) os << k << " ";
  return os << "]";
}

// Every state has the same five coins, one for each status the cases need. a:0, b:0, c:0 and v:0
// can be claimed unless a hold names them; s:0 is spent and cannot. A key such as zz:9 matches no
// coin.
WalletState stateWith(Value metadata) {
  WalletStateBuilder b = WalletState::empty("w").toBuilder();
  b.putUtxo("a:0", coin("a", 0, 100, UTXOStatus::available));
  b.putUtxo("b:0", coin("b", 0, 200, UTXOStatus::reserved));
  b.putUtxo("c:0", coin("c", 0, 300, UTXOStatus::pending, 5));
  b.putUtxo("s:0", coin("s", 0, 400, UTXOStatus::spent));
  b.putUtxo("v:0", coin("v", 0, 500, UTXOStatus::voided));
  b.metadata = freezeMap(metadata);
  return b.build();
}

TEST(LegacyDeferredSpends, Inference) {
  struct Case {
    const char* name;
    Value metadata;
    std::vector<Spend> want;
  };
  // The wanted spends stand in claim order, which need not be the order of the records: the
  // list-shaped case gives t2 of March before t1 of February and expects t1 first. In the case
  // with s:0, zz:9 and b:0, each key fails for a different reason, so the record is left with no
  // coin and gives no spend.
  const Case cases[] = {
      {"no outgoing records", Value::emptyMap(), {}},
      {"a pending record claims its free coins in its own order",
       Value::map({{"outgoingTransactions", byTxid({record("t1", {"c:0", "a:0"})})}}), {{"t1", {"c:0", "a:0"}}}},
      {"a confirmed record yields nothing",
       Value::map({{"outgoingTransactions", byTxid({record("t1", {"a:0"}, std::nullopt, "confirmed")})}}), {}},
      {"a record with a deferred record yields nothing",
       Value::map({{"outgoingTransactions", byTxid({record("t1", {"a:0"})})},
                   {"deferredSpends", Value::map({{"t1", Value::map({{"txid", "t1"}})}})}}),
       {}},
      {"spent, unknown and explicitly held coins are not free",
       Value::map({{"outgoingTransactions", byTxid({record("t1", {"s:0", "zz:9", "b:0"})})},
                   {"deferredHolds", Value::map({{"b:0", "other"}})}}),
       {}},
      {"a voided coin is still free", Value::map({{"outgoingTransactions", byTxid({record("t1", {"v:0"})})}}),
       {{"t1", {"v:0"}}}},
      {"the earlier recordedAt claims a shared coin; the later keeps its other coins",
       Value::map({{"outgoingTransactions",
                    byTxid({record("late", {"a:0", "c:0"}, "2024-02-01T00:00:00.000"),
                            record("early", {"a:0"}, "2024-01-01T00:00:00.000")})}}),
       {{"early", {"a:0"}}, {"late", {"c:0"}}}},
      {"a later record left with no coin yields nothing",
       Value::map({{"outgoingTransactions",
                    byTxid({record("late", {"a:0"}, "2024-02-01T00:00:00.000"),
                            record("early", {"a:0"}, "2024-01-01T00:00:00.000")})}}),
       {{"early", {"a:0"}}}},
      {"a record without recordedAt sorts first",
       Value::map({{"outgoingTransactions",
                    byTxid({record("dated", {"a:0"}, "2024-01-01T00:00:00.000"), record("undated", {"a:0"})})}}),
       {{"undated", {"a:0"}}}},
      {"equal recordedAt texts keep their record order",
       Value::map({{"outgoingTransactions",
                    byTxid({record("first", {"a:0"}, "2024-01-01T00:00:00.000"),
                            record("second", {"a:0", "c:0"}, "2024-01-01T00:00:00.000")})}}),
       {{"first", {"a:0"}}, {"second", {"c:0"}}}},
      {"list-shaped records",
       Value::map({{"outgoingTransactions",
                    Value::list({record("t2", {"c:0"}, "2024-03-01"), record("t1", {"a:0"}, "2024-02-01")})}}),
       {{"t1", {"a:0"}}, {"t2", {"c:0"}}}},
      {"records of other shapes are skipped",
       Value::map({{"outgoingTransactions",
                    Value::list({Value(5), Value::map({{"spentUtxoKeys", Value::list({"a:0"})}}),
                                 Value::map({{"txid", "nolist"}, {"spentUtxoKeys", "a:0"}}), record("ok", {"c:0"})})}}),
       {{"ok", {"c:0"}}}},
      {"outgoing records of another kind are none",
       Value::map({{"outgoingTransactions", "corrupt"}}), {}},
      {"deferredSpends and deferredHolds of another kind count as empty",
       Value::map({{"outgoingTransactions", byTxid({record("t1", {"b:0"})})},
                   {"deferredSpends", Value::list({"t1"})},
                   {"deferredHolds", "b:0"}}),
       {{"t1", {"b:0"}}}},
      {"a coin named twice in one record is claimed once",
       Value::map({{"outgoingTransactions", byTxid({record("t1", {"a:0", "a:0"})})}}), {{"t1", {"a:0"}}}},
  };
  for (const auto& c : cases) {
    WalletState s = stateWith(c.metadata);
    std::vector<Spend> got;
    // The spends are compared as a sequence, so a wrong claim order fails as well as a wrong coin.
    for (const auto& spend : s.legacyDeferredSpends()) got.push_back({spend.txid, spend.utxoKeys});
    EXPECT_EQ(got, c.want) << c.name;
    // The held keys should be the union of the keys of all wanted spends; as a set, they carry no
    // order.
    std::unordered_set<std::string> held;
    for (const auto& spend : c.want) held.insert(spend.keys.begin(), spend.keys.end());
    EXPECT_EQ(s.legacyDeferredHeldKeys(), held) << c.name;
  }
}

TEST(LegacyDeferredSpends, KeepTheRecordTheyCameFrom) {
  Value r = record("t1", {"a:0"}, "2024-01-01T00:00:00.000");
  WalletState s = stateWith(Value::map({{"outgoingTransactions", byTxid({r})}}));
  ASSERT_EQ(s.legacyDeferredSpends().size(), 1u);
  // The record comes back whole, including fields the inference does not use, such as its full
  // list of spent keys.
  EXPECT_EQ(s.legacyDeferredSpends()[0].record, r);
}

TEST(LegacyDeferredSpends, ComputedOncePerStateAndTheEmptyMarkerCarried) {
  WalletState s = stateWith(Value::map({{"outgoingTransactions", byTxid({record("t1", {"a:0"})})}}));
  // Building a state does not run the inference; the first call to legacyDeferredSpends does.
  EXPECT_FALSE(s.hasComputedLegacyDeferredSpends());
  const auto* first = &s.legacyDeferredSpends();
  // Comparing addresses, not contents, shows that the second call returns the same stored list and
  // not an equal one computed anew.
  EXPECT_EQ(&s.legacyDeferredSpends(), first);
  EXPECT_EQ(&s.legacyDeferredHeldKeys(), &s.legacyDeferredHeldKeys());

  // A previous state with spends carries nothing.
  WalletState next = s.toBuilder().build();
  next.carryNoLegacyDeferredSpendsFrom(s);
  EXPECT_FALSE(next.hasComputedLegacyDeferredSpends());

  // A previous state found to have none hands its empty list on, and the
  // next state does not infer: its own records would yield a spend.
  WalletState none = stateWith(Value::emptyMap());
  // This call does more than check: it makes the state compute its empty list, and only a computed
  // list can be handed on. Without it, this state would be like the uncomputed one below.
  EXPECT_TRUE(none.legacyDeferredSpends().empty());
  WalletState carried = s.toBuilder().build();
  carried.carryNoLegacyDeferredSpendsFrom(none);
  EXPECT_TRUE(carried.hasComputedLegacyDeferredSpends());
  EXPECT_TRUE(carried.legacyDeferredSpends().empty());
  // The held keys agree with the carried empty list, although the state's own record names the
  // free coin a:0.
  EXPECT_TRUE(carried.legacyDeferredHeldKeys().empty());

  // A previous state that never computed carries nothing either.
  WalletState uncomputed = stateWith(Value::emptyMap());
  WalletState later = s.toBuilder().build();
  later.carryNoLegacyDeferredSpendsFrom(uncomputed);
  EXPECT_FALSE(later.hasComputedLegacyDeferredSpends());
  // With nothing carried over, the state infers from its own metadata on demand and finds the
  // spend of t1.
  EXPECT_EQ(later.legacyDeferredSpends().size(), 1u);

  // A state that computed its own list keeps it.
  WalletState own = s.toBuilder().build();
  // The list has to be computed before the carry. Otherwise the state would take over the empty
  // list, as the carried one above does.
  EXPECT_EQ(own.legacyDeferredSpends().size(), 1u);
  own.carryNoLegacyDeferredSpendsFrom(none);
  EXPECT_EQ(own.legacyDeferredSpends().size(), 1u);
}

}  // namespace
}  // namespace qm::wallet
