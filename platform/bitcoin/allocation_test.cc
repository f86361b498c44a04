// Counts the bytes that parsing allocates, to show that a hostile count or
// length in a transaction never makes the parser reserve more memory than
// the input itself could fill. The count is kept per thread and only while a
// test asks for it; otherwise the replaced operators are plain malloc/free.

#include <gtest/gtest.h>


#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "testing/allocation_count.h"

namespace qm::bsv {
namespace {

// Bytes allocated while parsing `raw`, whether it parses or not.
std::size_t bytesAllocatedParsing(const Bytes& raw) {
  qm::testing::AllocationCount count;
  try {
    (void)Transaction::fromBytes(raw);
  } catch (const FormatError&) {
  }
  return count.stop();
}

TEST(ParserAllocation, StaysWithinAFewTimesTheInputSize) {
  // A valid prefix, then a count or length claiming far more than follows,
  // padded so the claim is not refused merely for a tiny input.
  const Bytes padding(64 * 1024, 0);
  auto withPadding = [&](Bytes head) {
    head.insert(head.end(), padding.begin(), padding.end());
    return head;
  };
  Bytes oneInput = {1, 0, 0, 0, 1};
  oneInput.insert(oneInput.end(), 36, 0);
  struct Case {
    const char* name;
    Bytes raw;
  };
  Bytes script = oneInput;
  script.insert(script.end(), {0xFE, 0xFF, 0xFF, 0xFF, 0x7F});
  Bytes outputs = {1, 0, 0, 0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Case cases[] = {
      {"input count 2^64-1", withPadding({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"input count 2^32-1", withPadding({1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"input count just above what fits", withPadding({1, 0, 0, 0, 0xFD, 0xD0, 0x07})},
      {"script length 2^31", withPadding(script)},
      {"output count 2^64-1", withPadding(outputs)},
  };
  for (const Case& c : cases) {
    const std::size_t used = bytesAllocatedParsing(c.raw);
    EXPECT_LE(used, 4 * c.raw.size() + 4096) << c.name << ": " << used << " bytes for " << c.raw.size();
  }
}

}  // namespace
}  // namespace qm::bsv
