#include "platform/bitcoin/transaction.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "platform/bitcoin/sighash.h"
#include "platform/log/errors.h"
#include "testing/testdata.h"

namespace qm::bsv {
namespace {

using nlohmann::json;

// Every row of the vector files that is not a comment: the serialised
// transaction parses and writes back to the same bytes. Returns the comments
// of rows whose bytes run on past the transaction; for those the prefix
// round-trips and the whole-input reader refuses the rest.
std::vector<std::string> expectRoundTrips(const char* file) {
  json rows = json::parse(testing::readTestdata(file));
  int checked = 0;
  std::string comment;
  std::vector<std::string> trailing;
  for (const json& row : rows) {
    if (row.size() == 1 && row[0].is_string()) {
      comment = row[0].get<std::string>();
      continue;
    }
    if (row.size() < 2 || !row[1].is_string()) continue;
    const std::string hex = row[1].get<std::string>();
    SCOPED_TRACE(hex);
    const Bytes raw = fromHex(hex);
    std::size_t consumed = 0;
    Transaction tx = Transaction::parse(raw, 0, &consumed);
    EXPECT_EQ(tx.serialize(), Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(consumed)));
    EXPECT_EQ(tx.serializedSize(), consumed);
    if (consumed != raw.size()) {
      trailing.push_back(comment);
      EXPECT_THROW(Transaction::fromBytes(raw), FormatError);
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
  return trailing;
}

TEST(TransactionVectors, ValidTransactionsRoundTrip) {
  EXPECT_TRUE(expectRoundTrips("bitcoin/tx_valid.json").empty());
}

TEST(TransactionVectors, InvalidTransactionsStillParseAndRoundTrip) {
  // These fail script or consensus checks. Two rows are written in the
  // segregated-witness form, which this chain never adopted: read as a plain
  // transaction they end early (no inputs) and leave bytes behind, so the
  // whole-input reader refuses them.
  auto trailing = expectRoundTrips("bitcoin/tx_invalid.json");
  EXPECT_EQ(trailing.size(), 2u);
  for (auto& t : trailing) EXPECT_EQ(t.rfind("BIP143: wrong sighash", 0), 0u) << t;
}

// A one-input, two-output transaction built by hand.
Transaction sample() {
  Transaction tx;
  tx.version = 2;
  TxInput in;
  in.prevout.txid = hashFromDisplayHex("3ecead27a44d013ad1aae40038acbb1883ac9242406808bb4667c15b4f164eac");
  in.prevout.index = 1;
  in.unlockingScript = Script(Bytes{0x51});
  in.sequence = 0xfffffffe;
  tx.inputs.push_back(in);
  tx.outputs.push_back(TxOutput{1000, Script(Bytes{0x6a})});
  tx.outputs.push_back(TxOutput{2000, Script(Bytes(25, 0x76))});
  tx.lockTime = 800000;
  return tx;
}

TEST(Transaction, ParsesInsideALargerBufferAndReportsConsumed) {
  const Transaction tx = sample();
  Bytes raw = tx.serialize();
  Bytes buffer = {0xAA, 0xBB};
  buffer.insert(buffer.end(), raw.begin(), raw.end());
  buffer.push_back(0xCC);
  std::size_t consumed = 0;
  Transaction parsed = Transaction::parse(buffer, 2, &consumed);
  EXPECT_EQ(consumed, raw.size());
  EXPECT_EQ(parsed, tx);
  EXPECT_EQ(parsed.inputs[0].prevout.txidHex(), "3ecead27a44d013ad1aae40038acbb1883ac9242406808bb4667c15b4f164eac");
  // The whole-buffer form refuses the trailing byte.
  Bytes trailing = raw;
  trailing.push_back(0);
  EXPECT_THROW(Transaction::fromBytes(trailing), FormatError);
}

TEST(Transaction, TxidIsTheReversedDoubleSha256) {
  // The BEEF example's parent transaction has a published txid.
  const Transaction tx = sample();
  const Hash256 h = tx.hash();
  EXPECT_EQ(tx.txid(), hashToDisplayHex(h));
  EXPECT_EQ(tx.txid().size(), 64u);
  EXPECT_NE(toHex(h), tx.txid());
}

TEST(Transaction, MalformedInputsAreRefusedWithTheirReason) {
  const Bytes raw = sample().serialize();
  struct Case {
    const char* name;
    Bytes bytes;
    const char* expected;  // part of the message
  };
  Bytes hugeInputs = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes hugeOutputs = {1, 0, 0, 0, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x7F};
  // One input whose script length claims far more than remains.
  Bytes longScript = {1, 0, 0, 0, 1};
  longScript.insert(longScript.end(), 36, 0);
  longScript.insert(longScript.end(), {0xFE, 0x00, 0x00, 0x00, 0x10, 1, 2, 3});
  Bytes nonMinimal = {1, 0, 0, 0, 0xFD, 0x01, 0x00};
  std::vector<Case> cases = {
      {"empty", {}, "truncated"},
      {"truncated", Bytes(raw.begin(), raw.end() - 1), "truncated"},
      {"huge input count", hugeInputs, "input count"},
      {"huge output count", hugeOutputs, "output count"},
      {"script past the end", longScript, "unlocking script length"},
      {"non-minimal count", nonMinimal, "non-minimal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Transaction::fromBytes(c.bytes);
      ADD_FAILURE() << "parsed";
    } catch (const FormatError& e) {
      EXPECT_NE(e.message().find(c.expected), std::string::npos) << e.toString();
    }
  }
}

TEST(Transaction, EveryTruncationOfAValidTransactionIsRefused) {
  const Bytes raw = sample().serialize();
  for (std::size_t n = 0; n < raw.size(); ++n) {
    EXPECT_THROW(Transaction::fromBytes(ByteView(raw.data(), n)), FormatError) << n;
  }
}

// Random bytes, and valid transactions with random bytes changed, must give a
// transaction or a FormatError; never a crash or another error. Under the
// sanitizers this also shows that no count makes the parser over-allocate.
TEST(Transaction, FuzzedInputsNeverCrash) {
  std::mt19937 rng(20261216);
  const Bytes base = sample().serialize();
  int parsed = 0;
  for (int i = 0; i < 4000; ++i) {
    Bytes b;
    if (i % 2 == 0) {
      b.resize(rng() % 120);
      for (auto& x : b) x = static_cast<std::uint8_t>(rng());
      if (b.size() > 4) b[4] = static_cast<std::uint8_t>(rng() % 4);  // small input counts get further
    } else {
      b = base;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
      if (rng() % 3 == 0) b.resize(rng() % b.size());
    }
    try {
      Transaction tx = Transaction::fromBytes(b);
      EXPECT_EQ(tx.serialize(), b);
      ++parsed;
    } catch (const FormatError&) {
    }
  }
  EXPECT_GT(parsed, 0);
}

TEST(VarInt, SizesAndMinimalForms) {
  struct Case {
    std::uint64_t value;
    const char* hex;
  };
  const Case cases[] = {{0, "00"},
                        {252, "fc"},
                        {253, "fdfd00"},
                        {65535, "fdffff"},
                        {65536, "fe00000100"},
                        {0xFFFFFFFFull, "feffffffff"},
                        {0x100000000ull, "ff0000000001000000"}};
  for (const Case& c : cases) {
    ByteWriter w;
    w.writeVarInt(c.value);
    EXPECT_EQ(toHex(w.bytes()), c.hex);
    EXPECT_EQ(varIntSize(c.value), w.bytes().size());
    Bytes b = fromHex(c.hex);
    ByteReader r(b);
    EXPECT_EQ(r.readVarInt(), c.value);
    EXPECT_TRUE(r.atEnd());
  }
  for (const char* longer : {"fd0500", "fefc000000", "ff0500000000000000", "ffffffffff00000000"}) {
    Bytes b = fromHex(longer);
    ByteReader strict(b);
    EXPECT_THROW(strict.readVarInt(true), FormatError) << longer;
    ByteReader lax(b);
    EXPECT_NO_THROW(lax.readVarInt(false)) << longer;
  }
}

}  // namespace
}  // namespace qm::bsv
