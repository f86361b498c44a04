/*
 * Does signed arithmetic of any size on OpenSSL big numbers and converts them to and from script
 * bytes and int64. Each ScriptNum owns one Big, which in turn owns one BIGNUM, and the methods use
 * big_ without a null test, so constructors and assignments must leave a Big in place on both
 * sides. The operators write into a fresh result and leave their operands alone. Failed OpenSSL
 * calls go through check() and come out as std::bad_alloc. Multiplication and division also borrow
 * a scratch context kept per thread.
 */
#include "platform/bitcoin/script_num.h"

#include <openssl/bn.h>

#include <limits>
#include <new>
#include <utility>

namespace qm::bsv {

// Frees its BIGNUM exactly once; copying is deleted because two owners would free the same pointer
// twice.
struct ScriptNum::Big {
  BIGNUM* bn;
  Big() : bn(BN_new()) {
    if (bn == nullptr) throw std::bad_alloc();
  }
  explicit Big(const BIGNUM* other) : bn(BN_dup(other)) {
    if (bn == nullptr) throw std::bad_alloc();
  }
  ~Big() { BN_free(bn); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
};

namespace {

// Takes OpenSSL's convention that 0 means failure. The cause is not kept, so a failure other than
// lack of memory also becomes bad_alloc.
void check(int ok) {
  if (ok == 0) throw std::bad_alloc();
}

// One context per thread: BN_CTX is not thread-safe but is reusable.
BN_CTX* context() {
  struct Holder {
    BN_CTX* ctx = BN_CTX_new();
    ~Holder() { BN_CTX_free(ctx); }
  };
  // Built at a thread's first multiplication or division and freed when that thread ends.
  thread_local Holder holder;
  if (holder.ctx == nullptr) throw std::bad_alloc();
  return holder.ctx;
}

}  // namespace

ScriptNum::ScriptNum() : big_(std::make_unique<Big>()) {}

ScriptNum::ScriptNum(std::int64_t value) : big_(std::make_unique<Big>()) {
  // Negating as unsigned avoids signed overflow: INT64_MIN gives 2^63, which int64 cannot hold.
  const std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  std::uint8_t le[8];
  // Shifting the bytes out gives little-endian order on any host.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(magnitude >> (8 * i));
  check(BN_lebin2bn(le, 8, big_->bn) != nullptr);
  BN_set_negative(big_->bn, value < 0 ? 1 : 0);
}

// The pointer must not be null, since later calls dereference it.
ScriptNum::ScriptNum(std::unique_ptr<Big> big) : big_(std::move(big)) {}
ScriptNum::~ScriptNum() = default;
ScriptNum::ScriptNum(const ScriptNum& other) : big_(std::make_unique<Big>(other.big_->bn)) {}
ScriptNum& ScriptNum::operator=(const ScriptNum& other) {
  // The copy is made before the old number is released, so a failed allocation leaves this one
  // unchanged.
  if (this != &other) big_ = std::make_unique<Big>(other.big_->bn);
  return *this;
}
// A moved-from number is zero, so it stays usable.
ScriptNum::ScriptNum(ScriptNum&& other) : big_(std::make_unique<Big>()) { std::swap(big_, other.big_); }
// Swapping needs no allocation, hence noexcept, and leaves the source holding this number's old
// value, not zero as after move construction.
ScriptNum& ScriptNum::operator=(ScriptNum&& other) noexcept {
  std::swap(big_, other.big_);
  return *this;
}

bool ScriptNum::isMinimallyEncoded(ByteView bytes, std::size_t maxSize) {
  if (bytes.size() > maxSize) return false;
  if (bytes.empty()) return true;
  // The last byte may only be 0x00 or 0x80 when the byte before it needs its
  // top bit for the magnitude.
  if ((bytes.back() & 0x7f) == 0) {
    // A single 00 or 80 is zero, whose shortest form is empty.
    if (bytes.size() == 1 || (bytes[bytes.size() - 2] & 0x80) == 0) return false;
  }
  return true;
}

void ScriptNum::minimallyEncode(Bytes& data) {
  if (data.empty()) return;
  const std::uint8_t last = data.back();
  if ((last & 0x7f) != 0) return;
  if (data.size() == 1) {
    data.clear();
    return;
  }
  if ((data[data.size() - 2] & 0x80) != 0) return;
  // Walks back over zero bytes to the last one that carries magnitude, then puts the sign next to
  // it or into it. ff000080 becomes ff80, as ff has no free top bit; 050080 becomes 85.
  for (std::size_t i = data.size() - 1; i > 0; --i) {
    if (data[i - 1] != 0) {
      if ((data[i - 1] & 0x80) != 0) {
        data[i++] = last;
      } else {
        data[i - 1] |= last;
      }
      data.resize(i);
      return;
    }
  }
  // Only zero bytes came before the last one, so the value is zero whatever its sign bit said.
  data.clear();
}

std::optional<ScriptNum> ScriptNum::decode(ByteView bytes, bool requireMinimal, std::size_t maxSize,
                                           ScriptNumFault* fault) {
  if (fault != nullptr) *fault = ScriptNumFault::kNone;
  // Length is tested first, so bytes that are both too long and not minimal report kOverflow.
  if (bytes.size() > maxSize) {
    if (fault != nullptr) *fault = ScriptNumFault::kOverflow;
    return std::nullopt;
  }
  if (requireMinimal && !isMinimallyEncoded(bytes, maxSize)) {
    if (fault != nullptr) *fault = ScriptNumFault::kNotMinimal;
    return std::nullopt;
  }
  ScriptNum out;
  if (bytes.empty()) return out;
  const bool negative = (bytes.back() & 0x80) != 0;
  // The sign bit has to be cleared before OpenSSL reads the magnitude, so the bytes are copied; up
  // to 16 of them fit on the stack without a heap allocation.
  if (bytes.size() <= 16) {
    std::uint8_t buf[16];
    for (std::size_t i = 0; i < bytes.size(); ++i) buf[i] = bytes[i];
    buf[bytes.size() - 1] &= 0x7f;
    check(BN_lebin2bn(buf, static_cast<int>(bytes.size()), out.big_->bn) != nullptr);
  } else {
    Bytes buf(bytes.begin(), bytes.end());
    buf.back() &= 0x7f;
    check(BN_lebin2bn(buf.data(), static_cast<int>(buf.size()), out.big_->bn) != nullptr);
  }
  // OpenSSL keeps no sign on zero here, so 80 read without the minimal rule becomes plain zero and
  // encodes as empty.
  BN_set_negative(out.big_->bn, negative ? 1 : 0);
  return out;
}

std::size_t ScriptNum::encodedSize() const {
  if (BN_is_zero(big_->bn)) return 0;
  const int bits = BN_num_bits(big_->bn);
  // One more byte when the top bit of the magnitude would collide with the sign.
  return static_cast<std::size_t>(bits / 8 + 1);
}

Bytes ScriptNum::encode() const {
  if (BN_is_zero(big_->bn)) return {};
  Bytes out(encodedSize());
  check(BN_bn2lebinpad(big_->bn, out.data(), static_cast<int>(out.size())) >= 0);
  // encodedSize left this bit free, so setting it cannot change the magnitude: -128 is padded to
  // 8000 and becomes 8080.
  if (BN_is_negative(big_->bn)) out.back() |= 0x80;
  return out;
}

bool ScriptNum::isZero() const { return BN_is_zero(big_->bn); }
bool ScriptNum::isNegative() const { return BN_is_negative(big_->bn) && !BN_is_zero(big_->bn); }

std::optional<std::int64_t> ScriptNum::toInt64() const {
  // Must come before the export, which fails when the number does not fit the eight bytes.
  if (BN_num_bits(big_->bn) > 64) return std::nullopt;
  std::uint8_t le[8] = {};
  check(BN_bn2lebinpad(big_->bn, le, 8) >= 0);
  std::uint64_t magnitude = 0;
  for (int i = 0; i < 8; ++i) magnitude |= static_cast<std::uint64_t>(le[i]) << (8 * i);
  if (isNegative()) {
    // The negative side reaches one further: 2^63 is accepted here as INT64_MIN but refused below
    // as a positive value.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
    return static_cast<std::int64_t>(~magnitude + 1);
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::int64_t ScriptNum::toInt64Clamped() const {
  if (auto v = toInt64()) return *v;
  // toInt64 gives nothing only when the value is out of range, so the sign alone picks the limit.
  return isNegative() ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

ScriptNum ScriptNum::operator-() const {
  ScriptNum out(*this);
  if (!BN_is_zero(out.big_->bn)) BN_set_negative(out.big_->bn, BN_is_negative(big_->bn) ? 0 : 1);
  return out;
}

ScriptNum ScriptNum::abs() const {
  ScriptNum out(*this);
  BN_set_negative(out.big_->bn, 0);
  return out;
}

ScriptNum ScriptNum::operator+(const ScriptNum& other) const {
  ScriptNum out;
  check(BN_add(out.big_->bn, big_->bn, other.big_->bn));
  return out;
}

ScriptNum ScriptNum::operator-(const ScriptNum& other) const {
  ScriptNum out;
  check(BN_sub(out.big_->bn, big_->bn, other.big_->bn));
  return out;
}

ScriptNum ScriptNum::operator*(const ScriptNum& other) const {
  ScriptNum out;
  check(BN_mul(out.big_->bn, big_->bn, other.big_->bn, context()));
  return out;
}

ScriptNum ScriptNum::operator/(const ScriptNum& other) const {
  ScriptNum out;
  // BN_div truncates toward zero, as the script rules want.
  check(BN_div(out.big_->bn, nullptr, big_->bn, other.big_->bn, context()));
  return out;
}

ScriptNum ScriptNum::operator%(const ScriptNum& other) const {
  ScriptNum out;
  // The remainder goes with truncating division: -7 / 2 is -3, leaving -1. The zero test is the
  // caller's, as check() would report a zero divisor as bad_alloc.
  check(BN_div(nullptr, out.big_->bn, big_->bn, other.big_->bn, context()));
  return out;
}

ScriptNum ScriptNum::shiftLeft(std::size_t bits) const {
  ScriptNum out;
  // BN_lshift takes an int, so counts too large for it are refused before the cast.
  if (bits > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) throw std::bad_alloc();
  check(BN_lshift(out.big_->bn, big_->bn, static_cast<int>(bits)));
  return out;
}

ScriptNum ScriptNum::shiftRight(std::size_t bits) const {
  ScriptNum out;
  // Nothing is left after such a shift, and returning early also keeps the cast in range. Below it
  // the magnitude is shifted, so -5 by 1 gives -2, not -3.
  if (bits >= static_cast<std::size_t>(BN_num_bits(big_->bn))) return out;
  check(BN_rshift(out.big_->bn, big_->bn, static_cast<int>(bits)));
  return out;
}

std::strong_ordering ScriptNum::operator<=>(const ScriptNum& other) const {
  // BN_cmp takes the sign into account, so -2 orders below 1.
  const int c = BN_cmp(big_->bn, other.big_->bn);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

bool ScriptNum::operator==(const ScriptNum& other) const { return BN_cmp(big_->bn, other.big_->bn) == 0; }

}  // namespace qm::bsv
