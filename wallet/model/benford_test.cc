/*
 * Checks the splitting functions by property where the pieces are random and by exact value where
 * the inputs fix the answer. Seeded generators make failures repeatable, and the messages carry
 * the run, seed or inputs needed to find the case. The last test covers a different subject, the
 * conversion of `PaymentPrivacy` to and from a map.
 */
#include "wallet/model/benford.h"

#include <gtest/gtest.h>

#include <numeric>

#include "platform/log/errors.h"
#include "wallet/model/payment_privacy.h"

namespace qm::wallet {
namespace {

// The `BigInt()` start value also sets the type of the running sum, so totals beyond 64 bits add
// up exactly.
BigInt sum(const std::vector<BigInt>& amounts) {
  return std::accumulate(amounts.begin(), amounts.end(), BigInt());
}

TEST(BenfordDistribution, EveryAcceptedInputGivesCountPiecesOfAtLeastTheMinimumSummingToTheTotal) {
  // Chooses the inputs only. The split gets its own generator per run, so a change in how many
  // draws it makes leaves the later inputs as they were.
  crypto::SeededRandom params(77);
  const BigInt huge = BigInt::parse("2100000000000000000000");  // beyond 64 bits and double precision
  int runs = 0;
  for (int i = 0; i < 3000; ++i) {
    // Usually 2 to 13 pieces, and 2 to 201 on every tenth run.
    std::int64_t count = 2 + params.nextInt(i % 10 == 0 ? 200 : 12);
    BigInt minimum = (i % 3 == 0) ? BigInt(1) : BigInt(params.nextInt(5000) + 1);
    // Totals from the smallest accepted up to far beyond it.
    BigInt total;
    // The first case leaves no surplus, so every piece must equal the minimum. The second leaves
    // at most three units per piece, which makes raised pieces and the repayment to the last one
    // likely. The default case goes past what a double can hold, so only the integer remainder can
    // make the sum exact.
    switch (i % 4) {
      case 0: total = minimum * count; break;
      case 1: total = minimum * count + params.nextInt(count * 3 + 1); break;
      case 2: total = minimum * count + params.nextInt(100000000); break;
      default: total = huge + params.nextInt(1000); break;
    }
    crypto::SeededRandom draws(static_cast<std::uint64_t>(i));
    // The same condition that set `minimum` to 1 above, so these runs check that an absent minimum
    // acts as 1. Cycles of 3 and 4 share no factor, so every kind of total is met both with and
    // without a minimum.
    std::optional<BigInt> min = (i % 3 == 0) ? std::nullopt : std::optional<BigInt>(minimum);
    std::vector<BigInt> pieces = BenfordDistribution::distribute(total, count, min, &draws);
    ASSERT_EQ(pieces.size(), static_cast<std::size_t>(count)) << "run " << i;
    for (const BigInt& p : pieces) ASSERT_GE(p, minimum) << "run " << i << ": total " << total << ", count " << count;
    ASSERT_EQ(sum(pieces), total) << "run " << i;
    ++runs;
  }
  EXPECT_EQ(runs, 3000);
}

TEST(BenfordDistribution, TheSmallestTotalGivesTheMinimumEach) {
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    crypto::SeededRandom draws(seed);
    // With total = minimum * count there is one possible answer, whatever is drawn. That is why
    // the unseeded call below can be compared exactly too.
    EXPECT_EQ(BenfordDistribution::distribute(10, 2, BigInt(5), &draws), (std::vector<BigInt>{5, 5})) << seed;
  }
  EXPECT_EQ(BenfordDistribution::distribute(10, 2, BigInt(5)), (std::vector<BigInt>{5, 5}));  // the secure source
}

TEST(BenfordDistribution, Refusals) {
  struct Case {
    BigInt total;
    std::int64_t count;
    std::optional<BigInt> minimum;
    std::string error;
  };
  // The last two rows sit one unit under the limit: 9 against 2 * 5, and 2 against 3 * 1 with the
  // default minimum.
  const Case cases[] = {
      {100, 1, std::nullopt, "Invalid argument(s): Output count must be at least 2"},
      {100, -5, std::nullopt, "Invalid argument(s): Output count must be at least 2"},
      {0, 2, std::nullopt, "Invalid argument(s): Total amount must be positive"},
      {-10, 2, std::nullopt, "Invalid argument(s): Total amount must be positive"},
      {9, 2, BigInt(5),
       "Invalid argument(s): Total amount (9) is too small to create 2 outputs with minimum amount 5 each"},
      {2, 3, std::nullopt,
       "Invalid argument(s): Total amount (2) is too small to create 3 outputs with minimum amount 1 each"},
  };
  for (const auto& c : cases) {
    try {
      // No generator is needed, as the arguments are refused before anything is drawn. Reaching
      // the next line means the input was accepted.
      BenfordDistribution::distribute(c.total, c.count, c.minimum);
      ADD_FAILURE() << c.error;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(errorText(e), c.error);
    }
  }
}

TEST(BenfordDistribution, AFixedSeedRepeats) {
  crypto::SeededRandom a(12345);
  crypto::SeededRandom b(12345);
  auto first = BenfordDistribution::distribute(1000000, 7, BigInt(1000), &a);
  auto second = BenfordDistribution::distribute(1000000, 7, BigInt(1000), &b);
  EXPECT_EQ(first, second);
  crypto::SeededRandom c(12346);
  // Both seeds are fixed, so this inequality gives the same result on every run and is not left to
  // chance.
  EXPECT_NE(BenfordDistribution::distribute(1000000, 7, BigInt(1000), &c), first);
}

TEST(BenfordDistribution, ProportionsFollowTheDigitPlan) {
  // For n = 2 both digits are 1, so each proportion lies in (1/4, 3/4): (1+u)/(2+u+v).
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    crypto::SeededRandom r(seed);
    auto p = BenfordDistribution::proportions(2, &r);
    ASSERT_EQ(p.size(), 2u);
    // Each share is rounded when divided by the sum, so the check allows a small tolerance. The
    // test of 100 shares below allows more, as more roundings add up.
    EXPECT_NEAR(p[0] + p[1], 1.0, 1e-12);
    EXPECT_GT(p[0], 0.25);
    EXPECT_LT(p[0], 0.75);
  }
  // Larger counts: one proportion per output, adding up to 1.
  crypto::SeededRandom r(3);
  auto p = BenfordDistribution::proportions(100, &r);
  ASSERT_EQ(p.size(), 100u);
  EXPECT_NEAR(std::accumulate(p.begin(), p.end(), 0.0), 1.0, 1e-9);
}

TEST(EvenSplit, Parts) {
  struct Case {
    BigInt total;
    std::int64_t parts;
    std::vector<BigInt> want;
  };
  // Covers a remainder, a single part, fewer units than parts, an exact division, and a negative
  // total, whose quotient truncates toward zero. The last row is 2^65 + 1, where both halves
  // exceed 64 bits.
  const Case cases[] = {
      {10, 3, {3, 3, 4}},
      {10, 1, {10}},
      {2, 5, {0, 0, 0, 0, 2}},
      {9, 3, {3, 3, 3}},
      {-10, 3, {-3, -3, -4}},
      {BigInt::parse("36893488147419103233"), 2,
       {BigInt::parse("18446744073709551616"), BigInt::parse("18446744073709551617")}},
  };
  for (const auto& c : cases) EXPECT_EQ(evenSplit(c.total, c.parts), c.want) << c.total << " / " << c.parts;
  try {
    evenSplit(10, 0);
    ADD_FAILURE() << "0 parts accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.name(), "parts");
    EXPECT_EQ(errorText(e), "Invalid argument (parts): must be at least 1: 0");
  }
}

TEST(PaymentPrivacy, MapForms) {
  PaymentPrivacy defaults;
  EXPECT_EQ(PaymentPrivacy::fromMap(Value::emptyMap()), defaults);
  // Defaults are written out too, so a map always names all five settings.
  EXPECT_EQ(defaults.toMap(), Value::map({{"maxChangeParts", 1},
                                          {"randomChangeParts", false},
                                          {"minChangePartSats", 1000},
                                          {"spreadInputs", false},
                                          {"maxInputs", 6}}));
  // Every field differs from its default, so one lost on the way through the map would break the
  // equality below.
  PaymentPrivacy custom{.maxChangeParts = 4, .randomChangeParts = true, .minChangePartSats = 546, .spreadInputs = true,
                        .maxInputs = 3};
  EXPECT_EQ(PaymentPrivacy::fromMap(custom.toMap()), custom);
  PaymentPrivacy partial = PaymentPrivacy::fromMap(Value::map({{"maxInputs", 2}, {"spreadInputs", true}}));
  EXPECT_EQ(partial, (PaymentPrivacy{.spreadInputs = true, .maxInputs = 2}));
  // A number given as text is refused, not converted.
  EXPECT_THROW(PaymentPrivacy::fromMap(Value::map({{"maxInputs", "2"}})), TypeError);
}

}  // namespace
}  // namespace qm::wallet
