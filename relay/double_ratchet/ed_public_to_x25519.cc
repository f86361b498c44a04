#include "relay/double_ratchet/ed_public_to_x25519.h"

#include <boost/multiprecision/cpp_int.hpp>

#include "relay/double_ratchet/exceptions.h"

namespace qm::double_ratchet {

namespace {

namespace mp = boost::multiprecision;

// Fixed widths: a product of two reduced values fits in 510 bits, and
// nothing is allocated on the heap.
using Wide = mp::number<mp::cpp_int_backend<512, 512, mp::unsigned_magnitude, mp::unchecked, void>>;

struct Field {
  Wide p = (Wide(1) << 255) - 19;
  Wide low255 = (Wide(1) << 255) - 1;
  Wide d;           // -121665 / 121666
  Wide halfOrder;   // (p - 1) / 2, Euler's criterion
  Wide inverseExp;  // p - 2, Fermat's inverse

  Field() {
    halfOrder = (p - 1) / 2;
    inverseExp = p - 2;
    d = mul(p - 121665, pow(Wide(121666), inverseExp));
  }

  // x mod p for x < 2^510, folding with 2^255 = 19 (mod p).
  Wide reduce(Wide x) const {
    x = (x & low255) + (x >> 255) * 19;
    x = (x & low255) + (x >> 255) * 19;
    while (x >= p) x -= p;
    return x;
  }
  Wide mul(const Wide& a, const Wide& b) const { return reduce(a * b); }
  Wide add(const Wide& a, const Wide& b) const { return reduce(a + b); }
  Wide sub(const Wide& a, const Wide& b) const { return reduce(a + p - b); }
  // Four exponent bits at a time (exponents below 2^256): a quarter of the
  // multiplications of bit-by-bit squaring and multiplying.
  Wide pow(const Wide& base, const Wide& exponent) const {
    Wide powers[16];
    powers[0] = 1;
    for (int i = 1; i < 16; ++i) powers[i] = mul(powers[i - 1], base);
    Wide result = 1;
    for (int digit = 63; digit >= 0; --digit) {
      for (int i = 0; i < 4; ++i) result = mul(result, result);
      const unsigned window = ((exponent >> (4 * digit)) & 15).convert_to<unsigned>();
      if (window != 0) result = mul(result, powers[window]);
    }
    return result;
  }
  Wide inverse(const Wide& a) const { return pow(a, inverseExp); }
};

const Field& field() {
  static const Field f;
  return f;
}

}  // namespace

crypto::Bytes32 edPublicToX25519(crypto::ByteView edPublicKey) {
  if (edPublicKey.size() != 32) throw InvalidKeyException("an Ed25519 key is 32 bytes");
  const Field& f = field();
  crypto::Bytes32 bytes = crypto::toArray<32>(edPublicKey);
  bytes[31] &= 0x7f;
  Wide y = 0;
  for (int i = 31; i >= 0; --i) y = (y << 8) | bytes[static_cast<std::size_t>(i)];
  if (y >= f.p) throw InvalidKeyException("not an Ed25519 key");

  // x^2 = (y^2 - 1) / (d y^2 + 1). The denominator is never 0 (-1/d is not
  // a square), and a quotient is a square exactly when the product of its
  // two parts is, so Euler's criterion runs on the product and spares an
  // inversion.
  const Wide ySquared = f.mul(y, y);
  const Wide numerator = f.sub(ySquared, 1);
  const Wide denominator = f.add(f.mul(f.d, ySquared), 1);
  if (numerator != 0 && f.pow(f.mul(numerator, denominator), f.halfOrder) != 1) {
    throw InvalidKeyException("not a point on Ed25519");
  }

  const Wide oneMinusY = f.sub(1, y);
  if (oneMinusY == 0) throw InvalidKeyException("not an Ed25519 key");
  Wide u = f.mul(f.add(1, y), f.inverse(oneMinusY));

  crypto::Bytes32 out;
  for (std::size_t i = 0; i < 32; ++i) {
    out[i] = static_cast<std::uint8_t>((u & 0xff).convert_to<unsigned>());
    u >>= 8;
  }
  return out;
}

}  // namespace qm::double_ratchet
