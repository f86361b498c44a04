/*
 * Tests reading and wrapping of atomic packages against two kinds of data. AtomicExample takes a
 * sample package apart, so that the tests can put atomic and version-2 inputs together by hand
 * instead of with the code under test. The wrap test builds a small chain of transactions of its
 * own. Table cases hold a function that returns text, and outcome gives the string to compare for
 * a returned text and a thrown exception alike, so successes and refusals sit in one table.
 */
#include "wallet/model/brc95.h"

#include <gtest/gtest.h>

#include "wallet/model/bump_test_support.h"

namespace qm::wallet {
namespace {

using namespace test;

Bytes concatBytes(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes byteList(std::initializer_list<std::uint8_t> b) { return Bytes(b); }

std::string upperCase(std::string text) {
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct AtomicExample {
  Bytes beef;
  Bytes bump;
  Bytes parent;
  Bytes payment;
  Bytes atomicPrefix = byteList({1, 1, 1, 1});
  Bytes v2 = byteList({0x02, 0x00, 0xBE, 0xEF});

  // The whole package and its pieces come from separate fields of the document. Transaction 0 is
  // the parent and 1 the payment, which is the numbering the expected error texts use.
  AtomicExample() {
    const Value doc = brc62();
    beef = hexDecode(doc.requireText("beefHex"));
    const Value& parts = doc.requireMap("breakdown");
    bump = hexDecode(parts.requireList("bumps").at(0).asText());
    parent = hexDecode(parts.requireList("transactions").at(0).requireText("rawTx"));
    payment = hexDecode(parts.requireList("transactions").at(1).requireText("rawTx"));
  }
  // The txid constants are in display order, while the atomic form stores internal order.
  Bytes subject(const char* txid) const { return hex_utils::displayToInternal(txid); }
  // The example in the version-2 form, the payment's entry given `format`.
  Bytes version2(std::initializer_list<std::uint8_t> paymentFormat) const {
    // Version, one BUMP, then two transactions: the bytes 2, 1, 0 are the transaction count, the
    // parent's format 1 and its BUMP index 0. The payment's format is a list of bytes because
    // format 1 brings an index with it.
    return concatBytes({v2, byteList({1}), bump, byteList({2, 1, 0}), parent, Bytes(paymentFormat), payment});
  }
};

TEST(Brc95, ReadEdgeCases) {
  const AtomicExample ex;
  // What was read: the subject and whether the package is the example's.
  auto read = [&](Bytes bytes) {
    // The bytes are captured by value because the case runs after the argument is gone; ex
    // outlives the table, so a reference is enough.
    return [bytes, &ex] {
      const Brc95::ReadResult r = Brc95::read(bytes);
      return r.subjectTxid.value_or("none") + (r.beef.serialize() == ex.beef ? " / the example" : " / another package");
    };
  };
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
  };
  // Named because the cut-short case needs begin and end of one and the same vector.
  const Bytes plainV2 = ex.version2({0});
  // Offsets in the expected texts count from the start of the package. With its last byte cut off,
  // the version-2 example ends three bytes into the 4-byte lock time, which starts at size - 4.
  // The cut BUMP leaves 4 + 1 + 40 = 45 bytes; its first hash starts at 14, so 31 of 32 bytes
  // remain. Index 1 is refused because the input has one BUMP, whose index is 0. The prefix with
  // ten bytes makes 14, below the 36 needed.
  const Case cases[] = {
      {"three bytes 01 01 01 are a plain package", read(byteList({1, 1, 1})),
       "BEEFException: Invalid BEEF format: data too short"},
      {"the prefix and ten bytes", read(concatBytes({ex.atomicPrefix, Bytes(10)})),
       "BEEFException: Atomic BEEF is too short to name its subject"},
      {"a plain package has no subject", read(ex.beef), "none / the example"},
      {"an atomic package names its subject", read(concatBytes({ex.atomicPrefix, ex.subject(kPaymentTxid), ex.beef})),
       std::string(kPaymentTxid) + " / the example"},
      {"the subject may be a proven ancestor", read(concatBytes({ex.atomicPrefix, ex.subject(kParentTxid), ex.beef})),
       std::string(kParentTxid) + " / the example"},
      {"a subject the package does not hold", read(concatBytes({ex.atomicPrefix, Bytes(32, 0xAB), ex.beef})),
       "BEEFException: Atomic BEEF subject " + hexEncode(Bytes(32, 0xAB)) +
           " is not among its transactions"},
      {"the version-2 form, plain", read(ex.version2({0})), "none / the example"},
      {"the version-2 form behind the prefix", read(concatBytes({ex.atomicPrefix, ex.subject(kPaymentTxid), ex.version2({0})})),
       std::string(kPaymentTxid) + " / the example"},
      {"version 2: format 2", read(ex.version2({2})),
       "BEEFException: BEEF V2 transaction 1 is given by txid only: it cannot be verified"},
      {"version 2: format 3", read(ex.version2({3})), "BEEFException: BEEF V2 transaction 1 has unknown format 3"},
      {"version 2: a BUMP index beyond the BUMPs", read(ex.version2({1, 1})),
       "BEEFException: Invalid BUMP index 1 for tx 1: exceeds number of BUMPs"},
      {"version 2: one trailing byte", read(concatBytes({ex.version2({0}), byteList({0})})),
       "BEEFException: Invalid BEEF V2: 1 trailing byte(s) after the last transaction"},
      {"version 2: a transaction cut short", read(Bytes(plainV2.begin(), plainV2.end() - 1)),
       "BEEFException: Malformed BEEF V2: FormatException: truncated 32-bit integer: need 4 bytes, 3 remain (at "
       "character " + std::to_string(plainV2.size() - 4) + ")"},
      {"version 2: a BUMP cut short", read(concatBytes({ex.v2, byteList({1}), ByteView(ex.bump).first(40)})),
       "BEEFException: Malformed BEEF V2: BUMPException: Malformed BUMP: FormatException: truncated hash: need 32 "
       "bytes, 31 remain (at character 14)"},
      {"version 2: the version alone", read(ex.v2),
       "BEEFException: Malformed BEEF V2: FormatException: truncated byte: need 1 bytes, 0 remain (at character 4)"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each failing case by name.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.run), c.expected) << c.name;
}

TEST(Brc95, VersionTwoReadsIntoAnEqualVersionOnePackage) {
  const AtomicExample ex;
  const BEEF v1 = BEEF::parse(ex.beef);
  const BEEF fromV2 = Brc95::read(concatBytes({ex.atomicPrefix, ex.subject(kPaymentTxid), ex.version2({0})})).beef;
  // Compared field by field, so a mismatch shows whether the proofs, the raw transactions or the
  // links between them went wrong.
  EXPECT_EQ(fromV2.bumps, v1.bumps);
  EXPECT_EQ(fromV2.transactions, v1.transactions);
  EXPECT_EQ(fromV2.hasBump, v1.hasBump);
  EXPECT_EQ(fromV2.bumpIndexes, v1.bumpIndexes);
}

TEST(Brc95, ThePaymentWrapsAndReadsBackWithItsSubject) {
  const AtomicExample ex;
  const BEEF beef = BEEF::parse(ex.beef);
  const Bytes atomic = Brc95::wrap(beef, kPaymentTxid);
  // The expected bytes are put together by hand, so this also pins that serialising the parsed
  // example gives back its exact bytes.
  EXPECT_EQ(atomic, concatBytes({ex.atomicPrefix, ex.subject(kPaymentTxid), ex.beef}));
  EXPECT_EQ(Brc95::wrap(beef, upperCase(kPaymentTxid)), atomic);
  const Brc95::ReadResult back = Brc95::read(atomic);
  EXPECT_EQ(back.subjectTxid, kPaymentTxid);
  EXPECT_EQ(back.beef.serialize(), ex.beef);
}

TEST(Brc95, WrapKeepsOnlyWhatTheSubjectNeeds) {
  // grandparent -> parent (proven) -> child -> subject, and an unrelated one.
  const bsv::Transaction grandparent = spending({{hashOf(50), 0}}, {1000}, 1);
  const bsv::Transaction parent = spending({{grandparent.hash(), 0}}, {900}, 2);
  // The second input spends a transaction that none of the packages below hold; wrap passes over
  // it and does not fail.
  const bsv::Transaction child = spending({{parent.hash(), 0}, {hashOf(52), 1}}, {800}, 3);
  const bsv::Transaction subject = spending({{child.hash(), 0}}, {700}, 4);
  const bsv::Transaction unrelated = spending({{hashOf(51), 0}}, {5}, 5);
  // No siblings means a block of one transaction: the index has to be 0 and the root is the
  // parent's own hash.
  const BUMP proof = BUMP::fromMerklePath(10, 0, {}, parent.hash());

  auto package = [&](std::vector<const bsv::Transaction*> txs) {
    BEEF beef;
    beef.bumps = {proof};
    for (const bsv::Transaction* tx : txs) {
      beef.transactions.push_back(tx->serialize());
      // The parent is recognised by address, so the lists must point at these very objects, not at
      // copies. Its flag and its single BUMP index are added together to keep the two lists in
      // step.
      beef.hasBump.push_back(tx == &parent);
      if (tx == &parent) beef.bumpIndexes.push_back(0);
    }
    return beef;
  };
  auto wrap = [&](std::vector<const bsv::Transaction*> txs, std::string txid) {
    // Eight hex characters are the four prefix bytes, enough to tell that wrap succeeded. The
    // package is built when the case is made, and wrap runs only when the case does.
    return [beef = package(std::move(txs)), txid] { return hexEncode(Brc95::wrap(beef, txid)).substr(0, 8); };
  };
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
  };
  // From the subject the walk takes subject, child and parent and stops there, as the parent is
  // proven. The grandparent is therefore as superfluous as the unrelated transaction, though the
  // parent spends it. The list with the child twice has four entries but three txids.
  const Case cases[] = {
      {"the subject, its unproven parent and that one's proven parent", wrap({&parent, &child, &subject}, subject.txid()),
       "01010101"},
      {"an unrelated transaction", wrap({&parent, &child, &subject, &unrelated}, subject.txid()),
       "BEEFException: The BEEF holds transactions the subject does not depend on: " + unrelated.txid()},
      {"the proven parent's own parent", wrap({&grandparent, &parent, &child, &subject}, subject.txid()),
       "BEEFException: The BEEF holds transactions the subject does not depend on: " + grandparent.txid()},
      {"both, named in package order", wrap({&grandparent, &parent, &child, &subject, &unrelated}, subject.txid()),
       "BEEFException: The BEEF holds transactions the subject does not depend on: " + grandparent.txid() + ", " +
           unrelated.txid()},
      {"a subject the package lacks", wrap({&parent, &child, &subject}, unrelated.txid()),
       "BEEFException: The BEEF does not hold the subject " + unrelated.txid()},
      {"a transaction held twice", wrap({&parent, &child, &subject, &child}, subject.txid()),
       "BEEFException: The BEEF holds a transaction twice"},
      {"a subject that is not hex", wrap({&parent, &child, &subject}, "xyz"),
       "BEEFException: The BEEF does not hold the subject xyz"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.run), c.expected) << c.name;

  // Upper and lower case give one result, which reads back with the subject.
  const BEEF beef = package({&parent, &child, &subject});
  const Bytes atomic = Brc95::wrap(beef, upperCase(subject.txid()));
  EXPECT_EQ(atomic, Brc95::wrap(beef, subject.txid()));
  // The txid read back is rebuilt from the stored bytes, so it is lower case although wrap was
  // given upper case.
  EXPECT_EQ(Brc95::read(atomic).subjectTxid, subject.txid());
}

}  // namespace
}  // namespace qm::wallet
