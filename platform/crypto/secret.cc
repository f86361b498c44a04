/*
 * Owns a heap buffer for secret bytes and zeroes it before it is freed. Destruction and move
 * assignment both go through release, and copy assignment reaches it by way of move assignment.
 */
#include "platform/crypto/secret.h"

#include <sodium.h>

#include <cstring>
#include <ostream>

namespace qm::crypto {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) sodium_memzero(data, size);
}

// Size zero allocates nothing, so data() is then null.
SecretBytes::SecretBytes(std::size_t size) : data_(size ? new uint8_t[size]() : nullptr), size_(size) {}

SecretBytes::SecretBytes(ByteView bytes) : SecretBytes(bytes.size()) {
  if (size_ > 0) std::memcpy(data_.get(), bytes.data(), size_);
}

SecretBytes::~SecretBytes() { release(); }

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.view()) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // The copy is made first, so a failed allocation leaves this object's old content intact.
    SecretBytes copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
  // Moving the pointer does not reset the size; left alone, the source would claim bytes behind a
  // null pointer.
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

void SecretBytes::release() noexcept {
  // Wiping needs both the pointer and the size, so it comes before they are reset.
  wipe(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

bool SecretBytes::operator==(const SecretBytes& other) const {
  return constantTimeEqual(view(), other.view());
}

void PrintTo(const SecretBytes& secret, std::ostream* os) {
  *os << "SecretBytes(" << secret.size() << " bytes)";
}

}  // namespace qm::crypto
