/*
 * Runs both entry points of the check on a virtual event loop against a map of headers, and
 * compares the whole text form of the results. The main table pairs a BUMP, a header source and a
 * txid with the expected text and number of lookups, which shows whether the check stopped before
 * asking for a header. Smaller tests cover the header that is handed back, hex that does not
 * parse, and the names and order of the statuses.
 */
#include "wallet/model/proof_header_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/merkle.h"
#include "wallet/model/bump_test_support.h"

namespace qm::wallet {
namespace {

using namespace test;
using merkle_proof_header_check::checkBumpAgainstHeaders;
using merkle_proof_header_check::checkBumpHexAgainstHeaders;

// The check reads nothing but the merkle root of a header, so the nonce has no influence on the
// status.
bsv::BlockHeader headerWithRoot(const Hash256& root) {
  bsv::BlockHeader header;
  header.merkleRoot = bsv::Hash(root);
  header.nonce = 7;
  return header;
}

// Headers by height, counting the lookups; a height listed in `failing`
// throws, synchronously or through a failed future.
struct Headers {
  std::map<std::int64_t, bsv::BlockHeader> held;
  // Shared by pointer, so calls made through a copied lookup still show up in this object. Copies
  // of a Headers share the counter too.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  bool throwNow = false;
  bool failFuture = false;

  LocalHeaderLookup lookup() const {
    // The map and the flags are captured by value: a lookup keeps the state of the moment it was
    // made and does not depend on this object's lifetime.
    return [held = held, calls = calls, throwNow = throwNow,
            failFuture = failFuture](std::int64_t height) -> Future<std::optional<bsv::BlockHeader>> {
      // Counted before the failure branches, so a lookup that throws or fails still counts as one
      // call.
      ++*calls;
      // This leaves the call itself, before any future exists; the branch below returns a future
      // that holds the error. The check must turn both into headerUnknown.
      if (throwNow) throw StateError("store closed");
      if (failFuture) {
        return makeFailedFuture<std::optional<bsv::BlockHeader>>(std::make_exception_ptr(StateError("disk error")));
      }
      auto it = held.find(height);
      return makeReadyFuture(it == held.end() ? std::optional<bsv::BlockHeader>() : it->second);
    };
  }
};

TEST(ProofHeaderCheck, EdgeCases) {
  auto loop = EventLoop::createVirtual();
  const Hash256 t = hashOf(1);
  const std::string txid = display(t);
  std::string upper = txid;
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // One level with one leaf: there is nothing to hash with, so the root is t itself.
  const BUMP single(500, {BUMP::Level{{hashed(0, t, true)}}});
  // The duplicate marker at offset 1 stands for a copy of its left neighbour, so the root is the
  // parent of t and t, as in oddRoot.
  const BUMP oddLevel(600, {BUMP::Level{{hashed(0, t, true), dup(1)}}});
  // Here t sits on a leaf flagged duplicate and the other leaf has a different hash, so no leaf
  // counts as the transaction.
  const BUMP onlyDuplicate(600, {BUMP::Level{{BUMP::Leaf{0, true, false, t}, hashed(1, hashOf(2))}}});
  // Offset 3 needs its sibling at offset 2, which is absent, so the walk stops at level 0 and the
  // empty second level is not reached.
  const BUMP missingSibling(700, {BUMP::Level{{hashed(3, t, true)}}, BUMP::Level{}});
  const Hash256 oddRoot = bsv::merkle::merkleParent(t, t);

  Headers headers;
  // Height 700 has no header in any source; the row that uses it must end before the lookup.
  headers.held[500] = headerWithRoot(t);
  headers.held[600] = headerWithRoot(oddRoot);
  Headers otherRoot;
  otherRoot.held[500] = headerWithRoot(hashOf(9));
  // The right root in the wrong byte order does not verify.
  Hash256 reversedRoot;
  std::reverse_copy(t.begin(), t.end(), reversedRoot.begin());
  Headers reversedHeaders;
  reversedHeaders.held[500] = headerWithRoot(reversedRoot);
  Headers throwing;
  throwing.throwNow = true;
  Headers failing;
  failing.failFuture = true;

  struct Case {
    const char* name;
    BUMP bump;
    // A pointer, because several rows share one source and its counter.
    const Headers* source;
    std::string txid;
    std::optional<std::int64_t> claimed;
    std::string expected;
    int lookups;
  };
  // Rows that expect 0 lookups fail on the txid, the claimed height or the BUMP. Dropping one
  // digit of the txid leaves an odd count, which is no valid hex, while dropping two leaves valid
  // hex of 31 bytes, so the two rows reach different messages.
  const Case cases[] = {
      {"one-transaction block: the root is the txid", single, &headers, txid, std::nullopt,
       "ProofHeaderCheck(verified, height: 500, index: 0)", 1},
      {"odd level: the node is paired with itself", oddLevel, &headers, txid, std::nullopt,
       "ProofHeaderCheck(verified, height: 600, index: 0)", 1},
      {"upper-case txid", single, &headers, upper, std::nullopt, "ProofHeaderCheck(verified, height: 500, index: 0)", 1},
      {"63 digits", single, &headers, txid.substr(1), std::nullopt,
       "ProofHeaderCheck(malformed, height: null, index: null, txid is not hex: " + txid.substr(1) + ")", 0},
      {"62 digits", single, &headers, txid.substr(2), std::nullopt,
       "ProofHeaderCheck(malformed, height: null, index: null, txid is not 32 bytes)", 0},
      {"only a duplicate leaf matches", onlyDuplicate, &headers, txid, std::nullopt,
       "ProofHeaderCheck(malformed, height: 600, index: null, txid " + txid + " is not proved by the BUMP)", 0},
      {"claimed height equal", single, &headers, txid, 500, "ProofHeaderCheck(verified, height: 500, index: 0)", 1},
      {"claimed height different", single, &headers, txid, 501,
       "ProofHeaderCheck(malformed, height: 500, index: null, claimed height 501 differs from BUMP height 500)", 0},
      {"a BUMP that does not walk", missingSibling, &headers, txid, std::nullopt,
       "ProofHeaderCheck(malformed, height: 700, index: 3, Missing sibling at height 0 (offset 2) for txid position 3)",
       0},
      {"a header with another root", single, &otherRoot, display(hashOf(1)), 500,
       "ProofHeaderCheck(rootMismatch, height: 500, index: 0, computed root " + txid + " != header root " +
           display(hashOf(9)) + ")",
       1},
      {"a header holding the root in display order", single, &reversedHeaders, txid, std::nullopt,
       "ProofHeaderCheck(rootMismatch, height: 500, index: 0, computed root " + txid + " != header root " +
           hexEncode(t) + ")",
       1},
      {"no header held", oddLevel, &otherRoot, txid, std::nullopt,
       "ProofHeaderCheck(headerUnknown, height: 600, index: 0, no header at height 600)", 1},
      {"a lookup that throws", single, &throwing, txid, std::nullopt,
       "ProofHeaderCheck(headerUnknown, height: 500, index: 0, header lookup failed: Bad state: store closed)", 1},
      {"a lookup that fails", single, &failing, txid, std::nullopt,
       "ProofHeaderCheck(headerUnknown, height: 500, index: 0, header lookup failed: Bad state: disk error)", 1},
  };
  for (const Case& c : cases) {
    // The counter keeps growing over the rows that share a source, so the difference is compared,
    // not the total.
    const int before = *c.source->calls;
    Future<ProofHeaderCheck> check = checkBumpAgainstHeaders(c.bump, c.source->lookup(), c.txid, c.claimed);
    const ProofHeaderCheck result = loop->runUntilComplete(check);
    EXPECT_EQ(result.toString(), c.expected) << c.name;
    // Must come before the hex run below, which raises the same counter again.
    EXPECT_EQ(*c.source->calls - before, c.lookups) << c.name;
    // A header is expected exactly when one was found and compared, whichever way the comparison
    // went.
    const bool withHeader =
        result.status == ProofHeaderStatus::verified || result.status == ProofHeaderStatus::rootMismatch;
    EXPECT_EQ(result.header.has_value(), withHeader) << c.name;
    // The hex form answers alike.
    Future<ProofHeaderCheck> fromHex = checkBumpHexAgainstHeaders(c.bump.toHex(), c.source->lookup(), c.txid, c.claimed);
    EXPECT_EQ(loop->runUntilComplete(fromHex).toString(), c.expected) << c.name << " (hex)";
  }
}

TEST(ProofHeaderCheck, VerifiedCarriesTheLocalHeader) {
  auto loop = EventLoop::createVirtual();
  Headers headers;
  headers.held[500] = headerWithRoot(hashOf(1));
  Future<ProofHeaderCheck> check =
      checkBumpAgainstHeaders(BUMP(500, {BUMP::Level{{hashed(0, hashOf(1), true)}}}), headers.lookup(), display(hashOf(1)));
  const ProofHeaderCheck result = loop->runUntilComplete(check);
  EXPECT_EQ(result.status, ProofHeaderStatus::verified);
  // Compares against the stored header, to show that the result hands back the one that was looked
  // up. The key 500 exists, so operator[] inserts nothing here.
  EXPECT_EQ(result.header, headers.held[500]);
  EXPECT_EQ(result.detail, std::nullopt);
}

TEST(ProofHeaderCheck, HexThatIsNotABump) {
  auto loop = EventLoop::createVirtual();
  Headers headers;
  struct Case {
    std::string hex;
    std::string expected;
  };
  // The "0g" row fails while the hex is being decoded, at character 1, so its message has the
  // plain FormatException without a BUMPException around it.
  const Case cases[] = {
      {"", "ProofHeaderCheck(malformed, height: null, index: null, BUMP does not parse: BUMPException: Failed to parse "
           "BUMP: FormatException: truncated byte: need 1 bytes, 0 remain (at character 0))"},
      {"0g", "ProofHeaderCheck(malformed, height: null, index: null, BUMP does not parse: FormatException: Invalid hex "
             "digit 'g' (at character 1))"},
  };
  for (const Case& c : cases) {
    Future<ProofHeaderCheck> check = checkBumpHexAgainstHeaders(c.hex, headers.lookup(), display(hashOf(1)));
    EXPECT_EQ(loop->runUntilComplete(check).toString(), c.expected) << c.hex;
  }
  // Checked once after all rows: a BUMP that does not parse must end the check before any header
  // is asked for.
  EXPECT_EQ(*headers.calls, 0);
}

TEST(ProofHeaderCheck, StatusTextForms) {
  EXPECT_EQ(enumText(ProofHeaderStatus::rootMismatch), "ProofHeaderStatus.rootMismatch");
  EXPECT_EQ(enumText(ProofHeaderStatus::headerUnknown), "ProofHeaderStatus.headerUnknown");
  // Fixes the number of statuses and, with the two lines below, that verified comes first and
  // malformed last.
  ASSERT_EQ(enumValues<ProofHeaderStatus>().size(), 4u);
  EXPECT_EQ(enumValues<ProofHeaderStatus>()[0], ProofHeaderStatus::verified);
  EXPECT_EQ(enumValues<ProofHeaderStatus>()[3], ProofHeaderStatus::malformed);
}

}  // namespace
}  // namespace qm::wallet
