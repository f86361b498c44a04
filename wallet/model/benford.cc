/*
 * Cuts an amount into uneven pieces by planning their first digits, shuffling that plan and giving
 * each digit a random fraction. The results, divided by their sum, become shares of the total.
 * `distribute` scales the shares in floating point, but settles the final piece in exact integers,
 * so rounding never changes the sum. Both random steps draw from one source, shuffle first and
 * fractions second, so reordering them changes what a given seed produces. `evenSplit` is separate
 * and uses no randomness.
 */
#include "wallet/model/benford.h"

#include <cmath>
#include <utility>

#include "platform/log/errors.h"

namespace qm::wallet {

// Indexed by digit minus one. The nine entries add up to 1.00000, so the rounded counts made from
// them land close to the number of pieces wanted.
const double BenfordDistribution::kWeights[9] = {0.30103, 0.17609, 0.12494, 0.09691, 0.07918,
                                                 0.06695, 0.05799, 0.05115, 0.04576};

namespace {

// The caller's generator, or the secure source.
class Draws {
 public:
  explicit Draws(crypto::SeededRandom* random) : random_(random) {}

  double nextDouble() {
    if (random_) return random_->nextDouble();
    std::uint64_t bits = 0;
    crypto::secureRandomFill(std::span(reinterpret_cast<std::uint8_t*>(&bits), sizeof bits));
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
    // result is at least 0 and below 1.
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
  }

  std::int64_t nextInt(std::int64_t max) {
    if (random_) return random_->nextInt(max);
    if (max <= static_cast<std::int64_t>(UINT32_MAX)) {
      return crypto::secureRandomUniform(static_cast<std::uint32_t>(max));
    }
    // Counts this large never come from a caller that splits coins; stay uniform anyway.
    std::uint64_t range = static_cast<std::uint64_t>(max);
    // The largest multiple of `range` that fits. Draws from there up are repeated, since they
    // would favour small remainders. With a top value of 15 and a range of 6, the limit is 12, and
    // 0..11 gives each remainder twice.
    std::uint64_t limit = UINT64_MAX - (UINT64_MAX % range);
    for (;;) {
      std::uint64_t v = 0;
      crypto::secureRandomFill(std::span(reinterpret_cast<std::uint8_t*>(&v), sizeof v));
      if (v < limit) return static_cast<std::int64_t>(v % range);
    }
  }

 private:
  // Not owned; null selects the secure source.
  crypto::SeededRandom* random_;
};

std::vector<double> proportionsWith(std::int64_t n, Draws& draws) {
  std::vector<int> digits;
  digits.reserve(static_cast<std::size_t>(n));
  for (int d = 1; d <= 9 && static_cast<std::int64_t>(digits.size()) < n; ++d) {
    auto k = static_cast<std::int64_t>(std::round(BenfordDistribution::kWeights[d - 1] * static_cast<double>(n)));
    // Rounding up can overshoot, so the count is cut to the places left. For n = 10 the digits 1
    // to 7 take 3, 2, 1, 1, 1, 1 and 1 places, and 8 and 9 get none. For n = 2 only one place is
    // filled, and the loop below adds a second 1.
    k = std::min<std::int64_t>(k, n - static_cast<std::int64_t>(digits.size()));
    for (std::int64_t i = 0; i < k; ++i) digits.push_back(d);
  }
  while (static_cast<std::int64_t>(digits.size()) < n) digits.push_back(1);

  // Uniform shuffle: each place from the end swaps with one at or before it.
  for (std::size_t length = digits.size(); length > 1;) {
    auto pos = static_cast<std::size_t>(draws.nextInt(static_cast<std::int64_t>(length)));
    --length;
    std::swap(digits[length], digits[pos]);
  }

  std::vector<double> values;
  values.reserve(digits.size());
  double sum = 0;
  for (int d : digits) {
    // The digit keeps the sum above zero, so the division below is sound.
    double v = d + draws.nextDouble();
    values.push_back(v);
    sum += v;
  }
  for (double& v : values) v /= sum;
  return values;
}

}  // namespace

std::vector<double> BenfordDistribution::proportions(std::int64_t n, crypto::SeededRandom* random) {
  Draws draws(random);
  return proportionsWith(n, draws);
}

std::vector<BigInt> BenfordDistribution::distribute(const BigInt& total, std::int64_t count,
                                                    const std::optional<BigInt>& minAmount,
                                                    crypto::SeededRandom* random) {
  if (count < 2) throw ArgumentError("Output count must be at least 2");
  if (total.sign() <= 0) throw ArgumentError("Total amount must be positive");
  const BigInt m = minAmount.value_or(BigInt(1));
  if (total < m * count) {
    throw ArgumentError("Total amount (" + total.toString() + ") is too small to create " + std::to_string(count) +
                        " outputs with minimum amount " + m.toString() + " each");
  }

  Draws draws(random);
  std::vector<double> p = proportionsWith(count, draws);
  // Inexact once the total passes 2^53. That only shifts the shape of the split, as the remainder
  // is taken from `total` itself.
  const double t = total.toDouble();
  std::vector<double> w;
  w.reserve(p.size());
  double s = 0;
  for (double pi : p) {
    w.push_back(t * pi);
    s += t * pi;
  }

  std::vector<BigInt> amounts;
  amounts.reserve(static_cast<std::size_t>(count));
  BigInt sum;
  for (std::int64_t i = 0; i + 1 < count; ++i) {
    BigInt a = BigInt::fromDouble(std::floor(w[static_cast<std::size_t>(i)] * (t / s)));
    // Raising small pieces can make the sum overshoot, leaving the last piece below the minimum or
    // even negative.
    if (a < m) a = m;
    sum += a;
    amounts.push_back(std::move(a));
  }
  BigInt r = total - sum;
  if (r < m) {
    const BigInt c = m - r;
    BigInt taken;
    // Takes the shortfall from the surplus of earlier pieces, last to first. The check that total
    // >= m * count guarantees enough surplus. For 10 in 2 pieces of at least 5, a first piece of 6
    // leaves 4, so 1 moves over and both become 5.
    for (std::size_t i = amounts.size(); i-- > 0 && taken < c;) {
      if (amounts[i] > m) {
        BigInt take = std::min(amounts[i] - m, c - taken);
        amounts[i] -= take;
        taken += take;
      }
    }
    r += taken;
  }
  amounts.push_back(std::move(r));
  return amounts;
}

std::vector<BigInt> evenSplit(const BigInt& total, std::int64_t parts) {
  if (parts < 1) throw ArgumentError("parts", "must be at least 1", std::to_string(parts));
  BigInt q = total / parts;
  std::vector<BigInt> out(static_cast<std::size_t>(parts), q);
  // Subtraction puts the whole remainder here: 10 in 3 parts gives 3, 3 and 10 - 3 * 2 = 4.
  out.back() = total - q * (parts - 1);
  return out;
}

}  // namespace qm::wallet
