// Counts the bytes that parsing allocates, to show that a hostile count or
// length in a transaction never makes the parser reserve more memory than
// the input itself could fill. The count is kept per thread and only while a
// test asks for it; otherwise the replaced operators are plain malloc/free.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"

namespace {
thread_local bool tracking = false;
thread_local std::size_t allocated = 0;

void* allocate(std::size_t n) {
  if (tracking) allocated += n;
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace qm::bsv {
namespace {

// Bytes allocated while parsing `raw`, whether it parses or not.
std::size_t bytesAllocatedParsing(const Bytes& raw) {
  allocated = 0;
  tracking = true;
  try {
    (void)Transaction::fromBytes(raw);
  } catch (const FormatError&) {
  }
  tracking = false;
  return allocated;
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
