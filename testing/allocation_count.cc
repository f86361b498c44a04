/*
 * Replaces the global operator new and delete with malloc-based ones that, from the construction
 * of an AllocationCount to its stop or destruction, add each requested size to a per-thread total.
 */
#include "testing/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local std::size_t counted = 0;

void* allocate(std::size_t n) {
  if (counting) counted += n;
  // malloc(0) may answer null, which the next line would take for exhausted memory, so a request
  // for zero bytes asks for one; it still adds zero to the count.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace qm::testing {

// The total belongs to the thread, not to this object, so a second counter made meanwhile restarts
// it.
AllocationCount::AllocationCount() {
  counted = 0;
  counting = true;
}

AllocationCount::~AllocationCount() { counting = false; }

std::size_t AllocationCount::stop() {
  counting = false;
  return counted;
}

}  // namespace qm::testing
