/*
 * Compares ExtendedFormat with a second writer, expectedExtended, which builds the wanted bytes
 * field by field from parsed transactions. The first test takes a parent and its payment from the
 * brc62 data, the second builds small transactions and then spoils the parents in one way at a
 * time, and the third gives unreadable bytes to both methods.
 */
#include "wallet/model/extended_format.h"

#include <gtest/gtest.h>

#include "wallet/model/beef.h"
#include "wallet/model/bump_test_support.h"

namespace qm::wallet {
namespace {

using namespace test;

// The Extended Format written by hand from parsed transactions.
Bytes expectedExtended(const bsv::Transaction& tx, const std::vector<const bsv::TxOutput*>& spent) {
  bsv::ByteWriter w;
  w.writeU32(tx.version);
  w.writeBytes(Bytes{0, 0, 0, 0, 0, 0xEF});
  w.writeVarInt(tx.inputs.size());
  // `spent` must hold one output for each input, in input order, since it is indexed by the
  // input's position.
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    const bsv::TxInput& in = tx.inputs[i];
    w.writeBytes(in.prevout.txid);
    w.writeU32(in.prevout.index);
    w.writeVarBytes(in.unlockingScript.bytes());
    w.writeU32(in.sequence);
    w.writeU64(spent[i]->satoshis);
    w.writeVarBytes(spent[i]->lockingScript.bytes());
  }
  w.writeVarInt(tx.outputs.size());
  for (const bsv::TxOutput& out : tx.outputs) {
    w.writeU64(out.satoshis);
    w.writeVarBytes(out.lockingScript.bytes());
  }
  w.writeU32(tx.lockTime);
  return w.take();
}

TEST(ExtendedFormat, ThePaymentCarriesItsParentsOutput) {
  const Value parts = brc62().requireMap("breakdown");
  const Bytes parentRaw = hexDecode(parts.requireList("transactions").at(0).requireText("rawTx"));
  const Bytes paymentRaw = hexDecode(parts.requireList("transactions").at(1).requireText("rawTx"));
  const bsv::Transaction parent = bsv::Transaction::fromBytes(parentRaw);
  const bsv::Transaction payment = bsv::Transaction::fromBytes(paymentRaw);
  ASSERT_EQ(payment.inputs.size(), 1u);
  // Ties the payment to the map key used below, so that other data fails here and not later as a
  // none from encode.
  ASSERT_EQ(payment.inputs[0].prevout.txidHex(), kParentTxid);

  const std::optional<Bytes> ef = ExtendedFormat::encode(paymentRaw, {{kParentTxid, parentRaw}});
  ASSERT_TRUE(ef);
  EXPECT_EQ(*ef, expectedExtended(payment, {&parent.outputs.at(payment.inputs[0].prevout.index)}));
  EXPECT_EQ(ExtendedFormat::spentTxids(paymentRaw), std::vector<std::string>{kParentTxid});
}

TEST(ExtendedFormat, NoneForAParentProblem) {
  const bsv::Transaction a = spending({{hashOf(1), 0}}, {500, 600}, 1);
  const bsv::Transaction b = spending({{hashOf(2), 3}}, {700}, 2);
  // Spends parent a twice, output 1 first and output 0 last, with b between them. This shows that
  // outputs are chosen by index and not by input order, and that spentTxids keeps the repeated
  // txid.
  const bsv::Transaction tx = spending({{a.hash(), 1}, {b.hash(), 0}, {a.hash(), 0}}, {1000}, 3);
  const Bytes raw = tx.serialize();
  const std::map<std::string, Bytes> parents = {{a.txid(), a.serialize()}, {b.txid(), b.serialize()}};

  const std::optional<Bytes> ef = ExtendedFormat::encode(raw, parents);
  ASSERT_TRUE(ef);
  EXPECT_EQ(*ef, expectedExtended(tx, {&a.outputs[1], &b.outputs[0], &a.outputs[0]}));
  EXPECT_EQ(ExtendedFormat::spentTxids(raw), (std::vector<std::string>{a.txid(), b.txid(), a.txid()}));

  const Bytes bRaw = b.serialize();
  // Parent a has outputs 0 and 1, so index 2 is the first past its end.
  const bsv::Transaction pastTheEnd = spending({{a.hash(), 2}}, {1}, 4);
  struct Case {
    const char* name;
    Bytes raw;
    std::map<std::string, Bytes> parents;
  };
  // In the last case, cutting 5 bytes off b changes its hash, so encode stops at the txid
  // comparison, before b's outputs are read.
  const Case cases[] = {
      {"a parent missing", raw, {{a.txid(), a.serialize()}}},
      {"a parent hashing to another txid", raw, {{a.txid(), a.serialize()}, {b.txid(), a.serialize()}}},
      {"an output index equal to the output count", pastTheEnd.serialize(), parents},
      {"a parent cut short", raw, {{a.txid(), a.serialize()}, {b.txid(), Bytes(bRaw.begin(), bRaw.end() - 5)}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtendedFormat::encode(c.raw, c.parents), std::nullopt) << c.name;
}

TEST(ExtendedFormat, ATransactionThatCannotBeReadFails) {
  const Bytes raw = spending({{hashOf(1), 0}}, {5}, 1).serialize();
  // 20 bytes hold the version, the input count and only 15 of the 41 bytes an input needs at
  // least.
  const Bytes cut(raw.begin(), raw.begin() + 20);
  EXPECT_THROW(ExtendedFormat::encode(cut, {}), BEEFException);
  EXPECT_THROW(ExtendedFormat::spentTxids(cut), FormatError);
  // An input count larger than the bytes could hold is refused before
  // anything is reserved.
  const Bytes huge = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The nine 0xFF bytes after the version read as a count of 2^64 - 1. encode wraps the parser's
  // error in a BEEFException, while spentTxids lets the reader's FormatError through.
  EXPECT_THROW(ExtendedFormat::encode(huge, {}), BEEFException);
  EXPECT_THROW(ExtendedFormat::spentTxids(huge), FormatError);
}

}  // namespace
}  // namespace qm::wallet
