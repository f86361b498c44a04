/*
 * Exercises output specifications through the base pointer `OutputSpecPtr`: writing and reading
 * map forms, rejecting malformed maps, comparing and hashing, judging validity, and keeping data
 * apart from the caller's lists. One helper builds a fixed, ordered set of samples that the map
 * and list tests share, and the exact map test addresses them by position. Most other tests walk a
 * local table of named cases, and the name is streamed into each failure so that the failing row
 * can be told from the output. No state passes between tests, so they can run in any order.
 */
#include "wallet/model/invoice_output_spec.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/log/errors.h"
#include "platform/value/hex.h"

namespace qm::wallet {
namespace {

// Two curve points (G and 2G), compressed.
constexpr const char* kKeyA = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr const char* kKeyB = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
// 66 hex digits beginning "02" whose x has no point on the curve (x = 0).
constexpr const char* kInvoiceNotAPoint = "020000000000000000000000000000000000000000000000000000000000000000";

// The order is relied on: `MapForms` reads these samples by index, 0 to 5, so a new one belongs at
// the end. OP_RETURN appears twice, at 2 and 3, to cover both values of `separateOutputs`. The
// plugin amount, 10^20, is larger than an unsigned 64-bit integer can hold (about 1.8 * 10^19), so
// a reader or writer that went through a machine integer would fail the round trip. Without
// `labelled` the optional stays empty, which is different from an empty text.
std::vector<OutputSpecPtr> everyKind(bool labelled) {
  std::optional<std::string> label;
  if (labelled) label = "for rent";
  return {
      std::make_shared<P2PKHOutputSpec>("1Addr", 1000, label),
      std::make_shared<P2MSOutputSpec>(std::vector<std::string>{kKeyA, kKeyB}, 2, 5000, label),
      std::make_shared<OPReturnOutputSpec>(std::vector<Bytes>{{0xde, 0xad}, {0xBE, 0xEF, 0x00}}, false, label),
      std::make_shared<OPReturnOutputSpec>(std::vector<Bytes>{{0x01}}, true, label),
      std::make_shared<PluginOutputSpec>("token", "stas",
                                         Value::map({{"n", 1}, {"nested", Value::map({{"list", Value::list({1, "x"})}})}}),
                                         BigInt::parse("100000000000000000000"), label),
      std::make_shared<HodlockerOutputSpec>("1Owner", 850000, 2500, label),
  };
}

TEST(InvoiceOutputSpec, MapRoundTripOfEveryKindWithAndWithoutLabel) {
  for (bool labelled : {false, true}) {
    for (const OutputSpecPtr& spec : everyKind(labelled)) {
      Value map = spec->toMap();
      // `get` yields a null pointer for an absent key, so this demands that an unlabelled
      // specification leaves the key out altogether instead of writing a null or empty label.
      EXPECT_EQ(map.get("label") != nullptr, labelled) << *spec;
      EXPECT_EQ(map["type"], Value(std::string(spec->type()))) << *spec;
      OutputSpecPtr back = InvoiceOutputSpec::fromMap(map);
      // The pointers are dereferenced because comparing two shared pointers would compare
      // addresses, and the specification read back is a new object.
      EXPECT_EQ(*back, *spec) << *spec;
      EXPECT_EQ(back->hashCode(), spec->hashCode()) << *spec;
      // Equality and hash skip a plugin's params, so the two checks above would pass even if
      // reading lost them. Comparing the map forms is what covers the nested params.
      EXPECT_EQ(back->toMap(), map) << *spec;
    }
  }
}

TEST(InvoiceOutputSpec, MapForms) {
  auto specs = everyKind(true);
  EXPECT_EQ(specs[0]->toMap(), Value::map({{"type", "p2pkh"}, {"address", "1Addr"}, {"amount", "1000"}, {"label", "for rent"}}));
  EXPECT_EQ(specs[1]->toMap(), Value::map({{"type", "p2ms"},
                                           {"publicKeys", Value::list({kKeyA, kKeyB})},
                                           {"threshold", 2},
                                           {"amount", "5000"},
                                           {"label", "for rent"}}));
  // Chunks as lower-case hex, no "amount", "separateOutputs" only when true.
  EXPECT_EQ(specs[2]->toMap(),
            Value::map({{"type", "op_return"}, {"dataChunks", Value::list({"dead", "beef00"})}, {"label", "for rent"}}));
  EXPECT_EQ(specs[3]->toMap(), Value::map({{"type", "op_return"},
                                           {"dataChunks", Value::list({"01"})},
                                           {"separateOutputs", true},
                                           {"label", "for rent"}}));
  // Only the keys are compared here, as a vector, so their order counts as well as their presence.
  EXPECT_EQ(specs[4]->toMap().asMap().keys(),
            (std::vector<std::string>{"type", "pluginId", "pluginScriptType", "params", "amount", "label"}));
  EXPECT_EQ(specs[5]->toMap(), Value::map({{"type", "hodlocker"},
                                           {"ownerAddress", "1Owner"},
                                           {"lockHeight", 850000},
                                           {"amount", "2500"},
                                           {"label", "for rent"}}));
}

// The input carries an amount of "500" that reading has to drop, and the chunk "AB" comes back as
// "ab" because it is decoded to a byte and written again in lower case.
TEST(InvoiceOutputSpec, OpReturnAmountIsAlwaysZero) {
  Value map = Value::map({{"type", "op_return"}, {"dataChunks", Value::list({"AB"})}, {"amount", "500"}});
  OutputSpecPtr spec = InvoiceOutputSpec::fromMap(map);
  EXPECT_EQ(spec->amount(), 0);
  EXPECT_EQ(spec->toMap().get("amount"), nullptr);
  EXPECT_EQ(spec->toMap()["dataChunks"], Value::list({"ab"}));
  // `separateOutputs` exists only on the derived class. The cast is unchecked and holds because
  // the map's "type" selected the OP_RETURN kind.
  EXPECT_FALSE(std::static_pointer_cast<const OPReturnOutputSpec>(spec)->separateOutputs());
}

TEST(InvoiceOutputSpec, ReadingFailures) {
  struct Case {
    const char* name;
    Value map;
    std::string error;
  };
  // From the third-last p2pkh row on down, each map is complete but for the one defect its name
  // tells, so the expected error can have only that cause. Keep this when adding a row, or the
  // result will depend on the order in which keys are read.
  const Case cases[] = {
      {"unknown type", Value::map({{"type", "p2sh"}}), "Invalid argument(s): Unknown output type: p2sh"},
      {"type not text", Value::map({{"type", 1}}), "expected text for \"type\", got int"},
      {"missing type", Value::map({{"address", "1A"}}), "expected text for \"type\""},
      {"p2pkh without address", Value::map({{"type", "p2pkh"}, {"amount", "1"}}), "expected text for \"address\""},
      {"amount as a number", Value::map({{"type", "p2pkh"}, {"address", "1A"}, {"amount", 5}}),
       "expected decimal text for \"amount\", got int"},
      {"amount not decimal", Value::map({{"type", "p2pkh"}, {"address", "1A"}, {"amount", "1.5"}}), "FormatException"},
      {"threshold as text",
       Value::map({{"type", "p2ms"}, {"publicKeys", Value::list({kKeyA})}, {"threshold", "1"}, {"amount", "1"}}),
       "expected int for \"threshold\", got text"},
      {"a key that is no text",
       Value::map({{"type", "p2ms"}, {"publicKeys", Value::list({5})}, {"threshold", 1}, {"amount", "1"}}),
       "expected text"},
      {"a chunk that is no hex", Value::map({{"type", "op_return"}, {"dataChunks", Value::list({"zz"})}}),
       "FormatException"},
      {"plugin params not a map",
       Value::map({{"type", "plugin"},
                   {"pluginId", "p"},
                   {"pluginScriptType", "s"},
                   {"params", Value::list({})},
                   {"amount", "1"}}),
       "expected map for \"params\", got list"},
      {"hodlocker without height", Value::map({{"type", "hodlocker"}, {"ownerAddress", "1A"}, {"amount", "1"}}),
       "expected int for \"lockHeight\""},
  };
  for (const auto& c : cases) {
    try {
      // Reading must throw. If it returns, the next statement records a failure with what was
      // read, and the loop goes on to the remaining cases.
      OutputSpecPtr spec = InvoiceOutputSpec::fromMap(c.map);
      ADD_FAILURE() << c.name << ": read " << *spec;
    } catch (const std::exception& e) {
      // Only the start of the message is compared, over the length of the expected text. A row can
      // thus give just "FormatException" and leave the rest open, while a message shorter than
      // expected still fails.
      EXPECT_EQ(errorText(e).substr(0, c.error.size()), c.error) << c.name << ": " << errorText(e);
    }
  }
}

TEST(InvoiceOutputSpec, EqualityAndHash) {
  // The two differ in params alone, in both a value and the number of entries, and must still be
  // equal. Equal objects have to hash alike, so the hash must leave params out too.
  PluginOutputSpec a("token", "stas", Value::map({{"n", 1}}), 10, "l");
  PluginOutputSpec b("token", "stas", Value::map({{"n", 2}, {"m", 3}}), 10, "l");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashCode(), b.hashCode());

  struct Pair {
    const char* name;
    OutputSpecPtr left;
    OutputSpecPtr right;
  };
  auto p2pkh = [](std::string address, std::int64_t sats, std::optional<std::string> label) -> OutputSpecPtr {
    return std::make_shared<P2PKHOutputSpec>(std::move(address), sats, std::move(label));
  };
  // Each pair differs in one respect. The mixed-kind pair shares the text "1A" and the amount 1,
  // so only the kind tells them apart. The split chunks hold the same bytes, 1 then 2, in one
  // chunk against two, so comparing joined bytes would wrongly match. Hashes are not compared,
  // since unequal specifications may share one.
  const Pair unequal[] = {
      {"another label", p2pkh("1A", 1, "x"), p2pkh("1A", 1, "y")},
      {"a label against none", p2pkh("1A", 1, "x"), p2pkh("1A", 1, std::nullopt)},
      {"another amount", p2pkh("1A", 1, std::nullopt), p2pkh("1A", 2, std::nullopt)},
      {"another kind with the same fields", std::make_shared<HodlockerOutputSpec>("1A", 0, 1),
       std::make_shared<P2PKHOutputSpec>("1A", 1)},
      {"keys in another order", std::make_shared<P2MSOutputSpec>(std::vector<std::string>{kKeyA, kKeyB}, 1, 1),
       std::make_shared<P2MSOutputSpec>(std::vector<std::string>{kKeyB, kKeyA}, 1, 1)},
      {"chunks split differently", std::make_shared<OPReturnOutputSpec>(std::vector<Bytes>{{1, 2}}),
       std::make_shared<OPReturnOutputSpec>(std::vector<Bytes>{{1}, {2}})},
      {"separate outputs", std::make_shared<OPReturnOutputSpec>(std::vector<Bytes>{{1}}, true),
       std::make_shared<OPReturnOutputSpec>(std::vector<Bytes>{{1}}, false)},
      {"another plugin", std::make_shared<PluginOutputSpec>("a", "s", Value::emptyMap(), 1),
       std::make_shared<PluginOutputSpec>("b", "s", Value::emptyMap(), 1)},
      {"another lock height", std::make_shared<HodlockerOutputSpec>("1A", 5, 1),
       std::make_shared<HodlockerOutputSpec>("1A", 6, 1)},
  };
  for (const auto& p : unequal) {
    EXPECT_FALSE(*p.left == *p.right) << p.name;
    // `equals` is virtual on the left operand, so for the mixed-kind pair the swapped order runs
    // the other class's override.
    EXPECT_FALSE(*p.right == *p.left) << p.name;
  }
}

TEST(InvoiceOutputSpec, Validity) {
  // The check is on count and form, so one valid key repeated serves.
  auto keys = [](std::size_t n) { return std::vector<std::string>(n, kKeyA); };
  struct P2msCase {
    const char* name;
    std::vector<std::string> keys;
    std::int64_t threshold;
    bool valid;
  };
  // The rows sit on either side of each limit: 16 and 17 keys, threshold 0 and 1, threshold 4 with
  // 3 keys. In the rows that pair a good key with a bad one, threshold 1 could be met by the good
  // key alone, yet one bad key makes the whole specification invalid.
  const P2msCase p2ms[] = {
      {"16 keys with threshold 16", keys(16), 16, true},
      {"1 of 1", keys(1), 1, true},
      {"17 keys", keys(17), 1, false},
      {"threshold 0", keys(3), 0, false},
      {"threshold above the keys", keys(3), 4, false},
      {"negative threshold", keys(3), -1, false},
      {"no keys", {}, 1, false},
      {"a key that is not a point", {kKeyA, kInvoiceNotAPoint}, 1, false},
      {"a key that is not hex", {kKeyA, "zz"}, 1, false},
      {"an uncompressed key prefix without the rest", {"04"}, 1, false},
      {"upper-case hex is still a key", {"0279BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798"}, 1, true},
  };
  // Construction has to succeed for the invalid rows as well, because the verdict is expected from
  // `isValid` and not from an exception.
  for (const auto& c : p2ms) EXPECT_EQ(P2MSOutputSpec(c.keys, c.threshold, 1).isValid(), c.valid) << c.name;

  struct OpReturnCase {
    const char* name;
    std::vector<std::size_t> chunkSizes;
    bool valid;
  };
  // The limit applies to the sum over chunks: 49,000 + 50,000 = 99,000 passes, while 1 + 99,000 =
  // 99,001 does not. Two empty chunks satisfy the chunk count but total 0 bytes, below the minimum
  // of 1.
  const OpReturnCase opReturn[] = {
      {"99,000 bytes", {99000}, true},
      {"99,000 bytes over two chunks", {49000, 50000}, true},
      {"99,001 bytes", {99001}, false},
      {"99,001 bytes over two chunks", {1, 99000}, false},
      {"no chunks", {}, false},
      {"only empty chunks", {0, 0}, false},
      {"one byte", {1}, true},
  };
  for (const auto& c : opReturn) {
    std::vector<Bytes> chunks;
    // Makes a chunk of `n` bytes, all of one value, since only the sizes matter here. A size of 0
    // adds an empty chunk, not none.
    for (std::size_t n : c.chunkSizes) chunks.emplace_back(n, 0x6a);
    EXPECT_EQ(OPReturnOutputSpec(std::move(chunks)).isValid(), c.valid) << c.name;
  }
}

TEST(InvoiceOutputSpec, FrozenCopiesDoNotFollowTheCallersLists) {
  std::vector<std::string> keys = {kKeyA, kKeyB};
  std::vector<Bytes> chunks = {{1, 2}};
  auto p2ms = frozenOutputSpec(std::make_shared<P2MSOutputSpec>(keys, 1, 100));
  auto opReturn = frozenOutputSpec(std::make_shared<OPReturnOutputSpec>(chunks));
  std::vector<OutputSpecPtr> list = {p2ms, opReturn};
  std::vector<OutputSpecPtr> frozen = frozenOutputSpecs(list);

  // The sources are changed only after building and freezing, in several ways: growing a list,
  // replacing an element, altering a byte inside a chunk, and dropping a pointer. The last leaves
  // `list` with one entry while `frozen` must keep two.
  keys.push_back(kKeyA);
  keys[0] = "changed";
  chunks[0][0] = 9;
  chunks.push_back({3});
  list.pop_back();

  // The downcasts are unchecked and depend on the order in which `list` was filled: the multisig
  // specification first, the data one second.
  const auto& frozenP2ms = static_cast<const P2MSOutputSpec&>(*frozen[0]);
  EXPECT_EQ(frozenP2ms.publicKeys(), (std::vector<std::string>{kKeyA, kKeyB}));
  const auto& frozenOp = static_cast<const OPReturnOutputSpec&>(*frozen[1]);
  EXPECT_EQ(frozenOp.dataChunks(), (std::vector<Bytes>{{1, 2}}));
  EXPECT_EQ(frozen.size(), 2u);
  EXPECT_EQ(frozenOutputSpecsOrNull(std::nullopt), std::nullopt);

  // A plugin's params are an immutable value: what the caller builds next is a new map.
  Value params = Value::map({{"nested", Value::map({{"k", 1}})}});
  PluginOutputSpec plugin("p", "s", params, 1);
  // `with` returns a new map and the variable is pointed at it, so the specification must still
  // read 1 for "k".
  params = params.with("nested", Value::map({{"k", 2}}));
  EXPECT_EQ(plugin.params()["nested"]["k"], Value(1));
  EXPECT_THROW(PluginOutputSpec("p", "s", Value::list({}), 1), TypeError);
}

TEST(InvoiceOutputSpec, ListForms) {
  auto specs = everyKind(false);
  Value list = outputSpecsToValue(specs);
  std::vector<OutputSpecPtr> back = outputSpecsFromValue(list);
  // The specifications read back are distinct objects, so this passes only if elements are
  // compared by value. Removing the last one then leaves five against six, whose common part is
  // still equal, so the length has to be compared too.
  EXPECT_TRUE(sameOutputSpecs(back, specs));
  back.pop_back();
  EXPECT_FALSE(sameOutputSpecs(back, specs));
  // Two absent lists count as the same, but an absent list differs from a present one.
  EXPECT_TRUE(sameOutputSpecs(std::optional<std::vector<OutputSpecPtr>>(), std::nullopt));
  EXPECT_FALSE(sameOutputSpecs(std::optional<std::vector<OutputSpecPtr>>(specs), std::nullopt));
}

}  // namespace
}  // namespace qm::wallet
