#pragma once

// Holder of key material: the bytes are wiped when the holder is destroyed or
// overwritten, and the holder never prints its content (no operator<<, no
// text form; tests see only its length).

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>

#include "platform/crypto/bytes.h"

namespace qm::crypto {

class SecretBytes {
 public:
  SecretBytes() = default;
  // `size` zero bytes.
  explicit SecretBytes(std::size_t size);
  // A copy of `bytes`. The caller wipes its own copy where it matters
  // (see `wipe`).
  explicit SecretBytes(ByteView bytes);
  ~SecretBytes();

  SecretBytes(const SecretBytes& other);
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  ByteView view() const { return ByteView(data_.get(), size_); }
  std::span<uint8_t> span() { return std::span<uint8_t>(data_.get(), size_); }
  uint8_t operator[](std::size_t i) const { return data_[i]; }

  // Constant-time comparison of contents.
  bool operator==(const SecretBytes& other) const;

  // Test output shows the length only.
  friend void PrintTo(const SecretBytes& secret, std::ostream* os);

 private:
  void release() noexcept;

  std::unique_ptr<uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Overwrites memory with zeros in a way the optimiser keeps.
void wipe(void* data, std::size_t size);
template <std::size_t N>
void wipe(ByteArray<N>& array) {
  wipe(array.data(), N);
}
inline void wipe(Bytes& bytes) { wipe(bytes.data(), bytes.size()); }

// A fixed-size array wiped when it goes out of scope: for temporaries that
// hold key material inside a function.
template <std::size_t N>
struct WipedArray {
  ByteArray<N> bytes{};
  WipedArray() = default;
  WipedArray(const WipedArray&) = delete;
  WipedArray& operator=(const WipedArray&) = delete;
  ~WipedArray() { wipe(bytes); }
  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  ByteView view() const { return ByteView(bytes); }
};

}  // namespace qm::crypto
