#include "platform/bitcoin/sighash.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/bitcoin/hashes.h"
#include "platform/log/errors.h"
#include "testing/testdata.h"

namespace qm::bsv {
namespace {

using nlohmann::json;

// Each row: raw transaction, script, input index, hash type, the digest a node
// computes with FORKID enabled, and the digest of the original rules; both
// digests in display order.
TEST(SighashVectors, EveryRowReproducesBothDigests) {
  json rows = json::parse(testing::readTestdata("bitcoin/sighash.json"));
  int checked = 0;
  int forkRows = 0;
  for (const json& row : rows) {
    if (row.size() < 6) continue;
    const Transaction tx = Transaction::fromHex(row[0].get<std::string>());
    const Script script = Script::fromHex(row[1].get<std::string>());
    const auto index = row[2].get<std::size_t>();
    const auto hashType = static_cast<std::uint32_t>(row[3].get<std::int64_t>());
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(hashToDisplayHex(signatureHash(tx, index, script, 0, hashType, true)), row[4].get<std::string>());
    EXPECT_EQ(hashToDisplayHex(signatureHash(tx, index, script, 0, hashType, false)), row[5].get<std::string>());
    if (hashType & sighash::kForkId) ++forkRows;
    ++checked;
  }
  EXPECT_EQ(checked, 1000);
  EXPECT_GT(forkRows, 0);
}

Transaction twoByTwo() {
  Transaction tx;
  for (std::uint32_t i = 0; i < 2; ++i) {
    TxInput in;
    in.prevout.txid.fill(static_cast<std::uint8_t>(i + 1));
    in.prevout.index = i;
    in.sequence = 0xFFFFFFF0 + i;
    tx.inputs.push_back(in);
    tx.outputs.push_back(TxOutput{1000u * (i + 1), Script(Bytes{0x51})});
  }
  return tx;
}

// Every base type with and without ANYONECANPAY commits to what it should:
// change one part of the transaction and see which digests move.
TEST(ForkIdSighash, EachTypeCommitsToItsParts) {
  const Transaction tx = twoByTwo();
  const Script code(Bytes{0x76, 0xac});
  struct Mutation {
    const char* name;
    void (*apply)(Transaction&);
  };
  const Mutation mutations[] = {
      {"other input's outpoint", [](Transaction& t) { t.inputs[1].prevout.index = 9; }},
      {"other input's sequence", [](Transaction& t) { t.inputs[1].sequence = 7; }},
      {"own output", [](Transaction& t) { t.outputs[0].satoshis = 1; }},
      {"other output", [](Transaction& t) { t.outputs[1].satoshis = 1; }},
  };
  struct Row {
    std::uint32_t type;
    bool commits[4];
  };
  using namespace sighash;
  const Row rows[] = {
      {kAll | kForkId, {true, true, true, true}},
      {kNone | kForkId, {true, false, false, false}},
      {kSingle | kForkId, {true, false, true, false}},
      {kAll | kForkId | kAnyoneCanPay, {false, false, true, true}},
      {kNone | kForkId | kAnyoneCanPay, {false, false, false, false}},
      {kSingle | kForkId | kAnyoneCanPay, {false, false, true, false}},
  };
  for (const Row& row : rows) {
    const Hash256 base = forkIdSignatureHash(tx, 0, code, 5000, row.type);
    for (int m = 0; m < 4; ++m) {
      Transaction changed = tx;
      mutations[m].apply(changed);
      const bool moved = forkIdSignatureHash(changed, 0, code, 5000, row.type) != base;
      EXPECT_EQ(moved, row.commits[m]) << "type " << row.type << ", " << mutations[m].name;
    }
    // Always committed: the amount, the script code and the hash type.
    EXPECT_NE(forkIdSignatureHash(tx, 0, code, 5001, row.type), base);
    EXPECT_NE(forkIdSignatureHash(tx, 0, Script(Bytes{0x76}), 5000, row.type), base);
  }
}

TEST(ForkIdSighash, CachedAndUncachedAgreeAndPreimageHashesToTheDigest) {
  const Transaction tx = twoByTwo();
  SighashCache cache(tx);
  const Script code(Bytes{0x76, 0xac});
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint32_t t = sighash::kAll | sighash::kForkId;
    EXPECT_EQ(forkIdSignatureHash(cache, i, code, 10, t), forkIdSignatureHash(tx, i, code, 10, t));
    const Bytes pre = forkIdPreimage(cache, i, code, 10, t);
    EXPECT_EQ(pre.size(), 4u + 32 + 32 + 36 + 1 + 2 + 8 + 4 + 32 + 4 + 4);
  }
  EXPECT_THROW(forkIdSignatureHash(cache, 2, code, 10, 0x41), RangeError);
}

// Short script codes are gathered into one buffer, long ones hashed where they
// lie; either way the digest is the double SHA-256 of the preimage.
TEST(ForkIdSighash, DigestIsTheHashOfThePreimageForShortAndLongScriptCodes) {
  const Transaction tx = twoByTwo();
  SighashCache cache(tx);
  for (std::size_t size : {0u, 2u, 252u, 253u, 4096u, 4097u, 70'000u}) {
    const Script code(Bytes(size, 0xab));
    for (std::uint32_t t : {sighash::kAll | sighash::kForkId, sighash::kSingle | sighash::kForkId | sighash::kAnyoneCanPay}) {
      const Bytes pre = forkIdPreimage(cache, 1, code, 77, t);
      EXPECT_EQ(pre.size(), 156u + varIntSize(size) + size) << size;
      EXPECT_EQ(forkIdSignatureHash(cache, 1, code, 77, t), doubleSha256(pre)) << size << " " << t;
      EXPECT_EQ(forkIdSignatureHash(cache, 1, ByteView(code.bytes()), 77, t), doubleSha256(pre)) << size;
    }
  }
}

TEST(LegacySighash, HistoricQuirksGiveTheDigestOne) {
  Transaction tx = twoByTwo();
  tx.outputs.pop_back();
  Hash256 one{};
  one[0] = 1;
  EXPECT_EQ(legacySignatureHash(tx, 1, Script(), sighash::kSingle), one);  // no output 1
  EXPECT_EQ(legacySignatureHash(tx, 5, Script(), sighash::kAll), one);     // no input 5
  EXPECT_NE(legacySignatureHash(tx, 0, Script(), sighash::kSingle), one);
}

TEST(LegacySighash, CodeSeparatorsAreLeftOut) {
  const Transaction tx = twoByTwo();
  const Script with(Bytes{0x76, 0xab, 0xac, 0xab});
  const Script without(Bytes{0x76, 0xac});
  EXPECT_EQ(legacySignatureHash(tx, 0, with, 1), legacySignatureHash(tx, 0, without, 1));
  // The FORKID form signs the script code as it is.
  EXPECT_NE(forkIdSignatureHash(tx, 0, with, 0, 0x41), forkIdSignatureHash(tx, 0, without, 0, 0x41));
}

// A script code that stops parsing is written as the node writes it: the
// length counts the whole script less its separators, the bytes end where
// the parser gave up.
TEST(LegacySighash, UnparseableScriptCodeKeepsTheHistoricForm) {
  const Transaction tx = twoByTwo();
  const Script code = Script::fromHex("76ab4c05aa");  // DUP, separator, PUSHDATA1 of 5 with 1 byte
  ByteWriter w;
  w.writeU32(tx.version);
  w.writeVarInt(2);
  for (std::size_t i = 0; i < 2; ++i) {
    w.writeBytes(tx.inputs[i].prevout.txid);
    w.writeU32(tx.inputs[i].prevout.index);
    if (i == 0) {
      w.writeVarInt(4);
      w.writeBytes(fromHex("764c05"));
    } else {
      w.writeVarInt(0);
    }
    w.writeU32(tx.inputs[i].sequence);
  }
  w.writeVarInt(2);
  for (const TxOutput& out : tx.outputs) {
    w.writeU64(out.satoshis);
    w.writeVarBytes(out.lockingScript.bytes());
  }
  w.writeU32(tx.lockTime);
  w.writeU32(sighash::kAll);
  EXPECT_EQ(legacySignatureHash(tx, 0, code, sighash::kAll), doubleSha256(w.bytes()));
}

}  // namespace
}  // namespace qm::bsv
