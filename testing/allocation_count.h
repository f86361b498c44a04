#pragma once

#include <cstddef>

namespace qm::testing {

// Counts the bytes this thread asks of operator new while it lives, so a test
// can hold a reader to a small multiple of its input. Linking the library
// `qm_testing_alloc` replaces the program's operator new and delete with
// malloc-based ones that keep this count; link it only into test programs
// that measure allocations.
class AllocationCount {
 public:
  AllocationCount();   // starts counting from zero
  ~AllocationCount();  // stops counting, if still counting
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  // Stops counting and answers the bytes counted.
  std::size_t stop();
};

}  // namespace qm::testing
