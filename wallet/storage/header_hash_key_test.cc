// The kept hashes of the last headers hashed answer exactly what hashing the
// header's bytes answers, in whatever order the headers come back and after
// the memo has wrapped round, also for headers hashed once more as new.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "wallet/storage/header_hash_key.h"

namespace qm::wallet {
namespace header_hash_key_test {

// Headers that differ in one field each, in turn (neighbours share most of
// their bytes, as consecutive headers of a chain do).
std::vector<bsv::BlockHeader> headers(std::size_t n) {
  std::vector<bsv::BlockHeader> out;
  out.reserve(n);
  bsv::BlockHeader h;
  h.version = 0x20000000;
  h.bits = 0x207fffff;
  h.timestamp = 1700000000;
  for (std::size_t i = 0; i < n; ++i) {
    switch (i % 3) {
      case 0: h.nonce += 1; break;
      case 1: h.timestamp += 1; break;
      default: h.prevBlock = h.hash(); break;
    }
    out.push_back(h);
  }
  return out;
}

TEST(HeaderHashKeyTest, EveryAnswerIsTheHashOfTheHeadersBytes) {
  // More headers than the memo keeps, so it wraps round.
  const std::vector<bsv::BlockHeader> all = headers(20000);
  std::vector<bsv::Hash> expected;
  expected.reserve(all.size());
  for (const auto& h : all) expected.push_back(h.hash());

  const struct {
    const char* name;
    bool firstAsNew;  // the first pass takes each header as new
  } passes[] = {{"hashed, then found", false}, {"taken as new, then found", true}};
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.name);
    std::size_t checked = 0;
    for (std::size_t from = 0; from < all.size(); from += 2000) {
      const std::size_t to = std::min(all.size(), from + 2000);
      // The chain's look, then storage's, in the same order.
      for (std::size_t i = from; i < to; ++i) {
        const bsv::Hash got = pass.firstAsNew ? firstHeaderHash(all[i]) : headerHash(all[i]);
        ASSERT_EQ(got, expected[i]) << i;
      }
      for (std::size_t i = from; i < to; ++i) {
        ASSERT_EQ(headerHash(all[i]), expected[i]) << i;
        ++checked;
      }
    }
    EXPECT_EQ(checked, all.size());
  }

  // Out of order, backwards across the wrap, and a header taken as new
  // again while an older entry still holds it.
  std::size_t checked = 0;
  for (std::size_t i = all.size(); i-- > 0;) {
    ASSERT_EQ(headerHash(all[i]), expected[i]) << i;
    if (i % 7 == 0) {
      ASSERT_EQ(firstHeaderHash(all[i]), expected[i]) << i;
      ASSERT_EQ(headerHash(all[i]), expected[i]) << i;
    }
    ++checked;
  }
  EXPECT_EQ(checked, all.size());
}

}  // namespace header_hash_key_test
}  // namespace qm::wallet
