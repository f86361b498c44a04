/*
 * Checks the coin selection in two ways: small tables with fees worked out by hand, and random
 * wallets on which `selectFor` must agree with a slow restatement of the rules in `Reference`.
 * Selections come back as positions, so `keysOf` turns them into key texts before they are
 * compared. `Reference` measures with the same `feeFor` and draws from the same `seededRandom` as
 * the code it checks, so an error in either would show on both sides alike; the fee table and the
 * seed test cover those two on their own.
 */
#include "wallet/actors/payment_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/log/errors.h"
#include "wallet/model/transaction_size.h"

namespace qm::wallet {
namespace payment_selection_test_detail {

// A 64-character hex txid made from a small number.
std::string txidOf(int n) {
  // Digits are written from the right, so 20 (hex 14) gives 62 zeros and then "14". The zeros in
  // front make text order agree with number order, which the tables rely on when equal values are
  // ordered by key.
  std::string hex = "0123456789abcdef";
  std::string id(64, '0');
  for (int i = 63, v = n; v > 0 && i >= 0; --i, v /= 16) id[static_cast<std::size_t>(i)] = hex[v % 16];
  return id;
}

// 3 + 20 + 2 = 25 script bytes, the same length as a counted change output.
const std::string kP2pkh = "76a914" + std::string(40, '1') + "88ac";
// A push of 33 bytes (hex 21), the compressed key 02 and 32 bytes, then the signature check.
const std::string kP2pk = "21" + std::string("02") + std::string(64, '3') + "ac";
// m-of-n bare multisig over n compressed keys.
std::string multisig(int m, int n) {
  // The small-number opcodes are 0x50 plus the number, so m = 2 writes "52". The first digit is
  // wrapped in a string because adding two chars would add their codes instead of joining them.
  std::string script = std::string(1, "0123456789abcdef"[(0x50 + m) / 16]) + "0123456789abcdef"[(0x50 + m) % 16];
  // Each key is a 33-byte push: 02, 31 equal bytes and a last byte that changes with i, repeating
  // after five keys.
  for (int i = 0; i < n; ++i) script += "2102" + std::string(62, '4') + std::string(2, "56789"[i % 5]);
  script += std::string(1, "0123456789abcdef"[(0x50 + n) / 16]) + "0123456789abcdef"[(0x50 + n) % 16];
  return script + "ae";
}

BitcoinUtxo coin(int tx, std::int64_t vout, std::int64_t sats, const std::string& script = kP2pkh) {
  BitcoinUtxo u;
  u.txid = txidOf(tx);
  u.vout = vout;
  u.satoshis = sats;
  u.scriptPubKey = script;
  return u;
}

// The keys of the chosen coins, in the order chosen.
std::vector<std::string> keysOf(const std::vector<BitcoinUtxo>& candidates,
                                const std::optional<PaymentSelection>& selection) {
  // No selection and a selection of no coins both give an empty list here, so a test that must
  // tell them apart also checks has_value().
  std::vector<std::string> keys;
  if (selection) {
    for (const BitcoinUtxo& c : selection->coinsOf(candidates)) keys.push_back(c.key());
  }
  return keys;
}

// A 64-character hex txid whose beginning differs from one number to the next.
std::string mixedTxid(int n) {
  // The standard fixes the output of this engine for a given seed, so one number gives the same
  // txid on every run.
  std::mt19937_64 mix(static_cast<std::uint64_t>(n));
  std::string id(64, '0');
  for (char& c : id) c = "0123456789abcdef"[mix() % 16];
  return id;
}

// Must spell a key exactly as `BitcoinUtxo::key()` does, since the tables compare the two as text.
// The output number has no padding, which is why ":10" sorts before ":9".
std::string key(int tx, int vout) { return txidOf(tx) + ":" + std::to_string(vout); }

// At one satoshi a byte the fee is the size itself, so the fees in the tables can be read as byte
// counts.
const FeeRate kOneSatPerByte{1, 1};
// One 25-byte script makes a 34-byte output: 8 for the value, 1 for the script length and 25 for
// the script.
const std::vector<std::int64_t> kOnePayment{25};

// ---- A direct transcription of the selection rules: every prefix measured
// ---- from scratch with feeFor, every order built from key texts.

// A selection as the rules state it: the fee and the chosen coins themselves.
struct ReferenceSelection {
  BigInt fee;
  std::vector<BitcoinUtxo> coins;
};

struct Reference {
  // Grows the prefix coin by coin and sums and measures it again each time, which takes quadratic
  // time. An empty prefix is not tried, so an empty list gives none whatever the amount. Callers
  // without a limit on inputs pass INT64_MAX.
  static std::optional<ReferenceSelection> firstCovering(const std::vector<BitcoinUtxo>& ordered, const BigInt& amount,
                                                       const std::vector<std::int64_t>& lengths, const FeeRate& rate,
                                                       std::int64_t change, std::int64_t maxInputs) {
    std::vector<BitcoinUtxo> prefix;
    for (const BitcoinUtxo& c : ordered) {
      // Checked before the coin is added, so a prefix of exactly maxInputs coins is still
      // measured. With a limit of 2 the third coin ends the search; with 0 the first one does.
      if (static_cast<std::int64_t>(prefix.size()) >= maxInputs) return std::nullopt;
      prefix.push_back(c);
      BigInt sum;
      for (const BitcoinUtxo& p : prefix) sum += p.satoshis;
      // The fee grows with each coin, so the target moves: at 1 sat/byte a P2PKH coin worth less
      // than 148 leaves the prefix further from covering than before.
      BigInt fee = feeFor(rate, prefix, lengths, change);
      if (sum >= amount + fee) return ReferenceSelection{fee, prefix};
    }
    return std::nullopt;
  }

  // The list is taken by value, so the sort works on a copy and the caller's order stays as it
  // was.
  static std::vector<BitcoinUtxo> sorted(std::vector<BitcoinUtxo> coins, bool largestFirst) {
    std::stable_sort(coins.begin(), coins.end(), [&](const BitcoinUtxo& a, const BitcoinUtxo& b) {
      if (a.satoshis != b.satoshis) return largestFirst ? a.satoshis > b.satoshis : a.satoshis < b.satoshis;
      // Equal values go by key ascending in both directions; only the value comparison turns round
      // with largestFirst.
      return a.key() < b.key();
    });
    return coins;
  }

  static std::vector<BitcoinUtxo> below(const std::vector<BitcoinUtxo>& coins, const BigInt& amount) {
    std::vector<BitcoinUtxo> out;
    for (const BitcoinUtxo& c : coins) {
      // Strictly less: a coin worth exactly the amount is left out. The order of the input is
      // kept.
      if (c.satoshis < amount) out.push_back(c);
    }
    return out;
  }

  template <typename T>
  static void shuffleList(std::vector<T>& list, crypto::SeededRandom& random) {
    // The size is lowered by one only when the list is not empty, as the unsigned subtraction
    // would otherwise wrap round to a huge index. Lists of no or one element draw nothing; three
    // elements draw nextInt(3) and then nextInt(2).
    for (std::size_t i = list.size() - (list.empty() ? 0 : 1); i >= 1; --i) {
      std::size_t j = static_cast<std::size_t>(random.nextInt(static_cast<std::int64_t>(i + 1)));
      std::swap(list[i], list[j]);
    }
  }

  static std::optional<ReferenceSelection> largestFirst(const std::vector<BitcoinUtxo>& c, const BigInt& amount,
                                                      const std::vector<std::int64_t>& lengths, const FeeRate& rate,
                                                      std::int64_t change) {
    return firstCovering(sorted(c, true), amount, lengths, rate, change, INT64_MAX);
  }

  static std::optional<ReferenceSelection> smallestSingle(const std::vector<BitcoinUtxo>& c, const BigInt& amount,
                                                        const std::vector<std::int64_t>& lengths,
                                                        const FeeRate& rate, std::int64_t change) {
    for (const BitcoinUtxo& one : sorted(c, false)) {
      // Every coin is measured here, even one below the amount. The first to cover need not be the
      // first at or above the amount: for 10000 with one change output at 1 sat/byte, a P2PKH coin
      // of 10200 misses 10226 and the search goes on.
      BigInt fee = feeFor(rate, {one}, lengths, change);
      if (one.satoshis >= amount + fee) return ReferenceSelection{fee, {one}};
    }
    return std::nullopt;
  }

  static std::optional<ReferenceSelection> largestSmaller(const std::vector<BitcoinUtxo>& c, const BigInt& amount,
                                                        const std::vector<std::int64_t>& lengths,
                                                        const FeeRate& rate, std::int64_t change,
                                                        std::int64_t maxInputs) {
    std::vector<BitcoinUtxo> ordered = sorted(below(c, amount), true);
    // The list is cut before any prefix is measured, so the search below needs no limit of its
    // own. The cast relies on maxInputs not being negative.
    if (static_cast<std::int64_t>(ordered.size()) > maxInputs) ordered.resize(static_cast<std::size_t>(maxInputs));
    return firstCovering(ordered, amount, lengths, rate, change, INT64_MAX);
  }

  static std::optional<ReferenceSelection> spread(const std::vector<BitcoinUtxo>& c, const BigInt& amount,
                                                const std::vector<std::int64_t>& lengths, const FeeRate& rate,
                                                std::int64_t change, std::int64_t maxInputs,
                                                crypto::SeededRandom& random) {
    std::vector<BitcoinUtxo> coins = below(c, amount);
    // Sorting by key first makes the groups, and so the meaning of each draw, independent of the
    // order in which the wallet lists its coins.
    std::stable_sort(coins.begin(), coins.end(),
                     [](const BitcoinUtxo& a, const BitcoinUtxo& b) { return a.key() < b.key(); });
    std::vector<std::vector<BitcoinUtxo>> groups;
    std::map<std::string, std::size_t> groupOf;
    for (const BitcoinUtxo& one : coins) {
      // The map is offered the index the next group would get. For a txid already seen emplace
      // changes nothing and `it` points to the earlier index; for a new one the group is added on
      // the next line, which makes the index valid.
      auto [it, fresh] = groupOf.emplace(one.txid, groups.size());
      if (fresh) groups.emplace_back();
      groups[it->second].push_back(one);
    }
    // The order of the draws is part of the rule: first the groups, then the coins inside each
    // group in the groups' new order. Swapping the two steps would give other selections from the
    // same seed.
    shuffleList(groups, random);
    for (auto& group : groups) shuffleList(group, random);
    std::vector<BitcoinUtxo> laidOut;
    // Two passes put the groups of several coins before the single coins without drawing again,
    // each part keeping its shuffled order.
    for (const auto& group : groups) {
      if (group.size() > 1) laidOut.insert(laidOut.end(), group.begin(), group.end());
    }
    for (const auto& group : groups) {
      if (group.size() == 1) laidOut.push_back(group[0]);
    }
    return firstCovering(laidOut, amount, lengths, rate, change, maxInputs);
  }

  static std::optional<ReferenceSelection> selectFor(const std::vector<BitcoinUtxo>& c, const BigInt& amount,
                                                   const std::vector<std::int64_t>& lengths, const FeeRate& rate,
                                                   const std::optional<PaymentPrivacy>& privacy,
                                                   crypto::SeededRandom* random) {
    // Both conditions must hold before `random` is dereferenced below. Without either, the payment
    // counts one change output.
    if (!privacy || !random) return largestFirst(c, amount, lengths, rate, 1);
    const std::int64_t parts = privacy->maxChangeParts;
    if (privacy->spreadInputs) {
      // Spread is the one strategy here that draws, and it shuffles everything before it tries a
      // coin, so the generator ends in the same state whether spread succeeds or a later strategy
      // has to pay.
      if (auto s = spread(c, amount, lengths, rate, parts, privacy->maxInputs, *random)) return s;
      if (auto s = largestSmaller(c, amount, lengths, rate, parts, privacy->maxInputs)) return s;
      if (auto s = smallestSingle(c, amount, lengths, rate, parts)) return s;
    }
    if (auto s = largestFirst(c, amount, lengths, rate, parts)) return s;
    // With one part the last attempt would repeat the call that has just failed.
    if (parts < 2) return std::nullopt;
    // Fewer change outputs cost less, so a wallet can fail above and pay here: going from three to
    // one saves 68 bytes.
    return largestFirst(c, amount, lengths, rate, 1);
  }
};

TEST(PaymentSelection, FeeForCountsEveryInputAndOutputAndRoundsUp) {
  struct Case {
    const char* name;
    std::vector<BitcoinUtxo> coins;
    std::vector<std::int64_t> lengths;
    std::int64_t changeOutputs;
    FeeRate rate;
    std::int64_t fee;
  };
  const Case cases[] = {
      // 8 + 1 + 1 + 148 + 34 + 34
      {"one P2PKH coin, one change output", {coin(1, 0, 1)}, {25}, 1, {1, 1}, 226},
      {"no change output", {coin(1, 0, 1)}, {25}, 0, {1, 1}, 192},
      {"three change outputs", {coin(1, 0, 1)}, {25}, 3, {1, 1}, 294},
      {"two coins", {coin(1, 0, 1), coin(1, 1, 1)}, {25}, 1, {1, 1}, 374},
      // 226 * 500 / 1000 = 113; 226 * 1 / 1000 rounds up to 1
      {"half a satoshi a byte", {coin(1, 0, 1)}, {25}, 1, {500, 1000}, 113},
      {"rounded up", {coin(1, 0, 1)}, {25}, 1, {1, 1000}, 1},
      // P2PK input 40 + 1 + 73
      {"P2PK coin", {coin(1, 0, 1, kP2pk)}, {25}, 1, {1, 1}, 192},
      // 2-of-3 input 40 + 1 + 147
      {"bare multisig coin", {coin(1, 0, 1, multisig(2, 3))}, {25}, 1, {1, 1}, 266},
      // an OP_RETURN of 300 bytes: 8 + 3 + 300
      {"long output script", {coin(1, 0, 1)}, {25, 300}, 1, {1, 1}, 537},
      {"a zero-byte rate", {coin(1, 0, 1)}, {25}, 1, {5, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feeFor(c.rate, c.coins, c.lengths, c.changeOutputs), BigInt(c.fee)) << c.name;
  }
  // The script starts with OP_RETURN, which cannot be spent, so there is no unlocking script to
  // measure and the error has to come out of `feeFor`.
  EXPECT_THROW(feeFor(kOneSatPerByte, {coin(1, 0, 1, "6a0101")}, kOnePayment), ArgumentError);
}

TEST(PaymentSelection, LargestFirstAlwaysCountsOneChangeOutput) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> values;  // coin i is key(1, i)
    std::int64_t amount;
    std::vector<int> chosen;  // vouts, in order of choice
    std::int64_t fee;
  };
  // By value the coins are 9000, 5000 and 1000, hence outputs 1, 2, 0. They add up to 15000, and
  // 14478 + 522 is exactly that, so one satoshi more cannot be paid. In the same way 8774 + 226
  // uses up the 9000 coin.
  const Case cases[] = {
      {"the largest coin alone", {1000, 9000, 5000}, 5000, {1}, 226},
      // 9000 covers 8808 without change (fee 192) but not with it (226)
      {"exact cover without change still needs the next coin", {1000, 9000, 5000}, 8808, {1, 2}, 374},
      {"exact cover with one change output", {1000, 9000, 5000}, 8774, {1}, 226},
      {"all coins", {1000, 9000, 5000}, 14478, {1, 2, 0}, 522},
      {"all coins are not enough", {1000, 9000, 5000}, 14479, {}, 0},
      {"no candidates", {}, 1, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<BitcoinUtxo> candidates;
    for (std::size_t i = 0; i < c.values.size(); ++i) candidates.push_back(coin(1, static_cast<int>(i), c.values[i]));
    // Each case runs through the strategy with its default change count and through `selectFor`
    // without privacy; both must give the same answer.
    for (bool viaSelectFor : {false, true}) {
      auto selection = viaSelectFor ? selectFor(candidates, c.amount, kOnePayment, kOneSatPerByte, std::nullopt, nullptr)
                                    : selectUTXOs(candidates, c.amount, kOnePayment, kOneSatPerByte);
      std::vector<std::string> expected;
      for (int v : c.chosen) expected.push_back(key(1, v));
      EXPECT_EQ(keysOf(candidates, selection), expected) << c.name;
      if (selection) {
        EXPECT_EQ(selection->fee, BigInt(c.fee)) << c.name;
      }
      // An empty `chosen` in the table stands for no selection at all, which the comparison of
      // keys alone would not prove.
      EXPECT_EQ(selection.has_value(), !c.chosen.empty()) << c.name;
    }
  }
}

TEST(PaymentSelection, PrivacyStrategiesAsTables) {
  // Fees at 1 sat/byte with one 25-byte payment output and P2PKH coins:
  // change parts c and k inputs cost 10 + 148k + 34(1 + c).
  struct Case {
    const char* name;
    std::vector<BitcoinUtxo> candidates;
    std::int64_t amount;
    PaymentPrivacy privacy;
    std::vector<std::string> chosen;
    std::int64_t fee;
    // Set where every coin is needed to cover, so the set of coins is certain while their order
    // depends on the seed.
    bool anyOrder = false;  // the shuffle decides the order
  };
  const PaymentPrivacy spread3{.maxChangeParts = 3, .spreadInputs = true, .maxInputs = 6};
  // In the first case 2000 + 2500 stays below 10000, so spread and largest smaller both fail and
  // 60000 is the smallest coin covering 10294. In the fourth, two coins give 8000, while three
  // give 12000 against 10000 + 522. The last three turn on one coin against 10226 with one change
  // output and 10294 with three: 10200 reaches neither, 10250 only the first, 10300 both.
  const Case cases[] = {
      {"a coin worth more than the amount: smaller coins first, then the smallest covering coin",
       {coin(1, 0, 100000), coin(2, 0, 2000), coin(3, 0, 2500), coin(4, 0, 60000)},
       10000,
       spread3,
       {key(4, 0)},
       294},
      {"smaller coins that cover are spread over and the large coin is never used",
       {coin(1, 0, 100000), coin(2, 0, 9000), coin(2, 1, 9000)},
       10000,
       spread3,
       {key(2, 0), key(2, 1)},
       442,
       true},
      {"equal values by key text: output 10 before output 9",
       {coin(1, 9, 50000), coin(1, 10, 50000)},
       20000,
       {.maxChangeParts = 1, .spreadInputs = true, .maxInputs = 0},
       {key(1, 10)},
       226},
      {"maxInputs reached first: spread and largest smaller give none, largest first pays",
       {coin(1, 0, 4000), coin(2, 0, 4000), coin(3, 0, 4000), coin(4, 0, 4000)},
       10000,
       {.maxChangeParts = 1, .spreadInputs = true, .maxInputs = 2},
       {key(1, 0), key(2, 0), key(3, 0)},
       522},
      {"maxChangeParts 1: no second attempt",
       {coin(1, 0, 10200)},
       10000,
       {.maxChangeParts = 1, .spreadInputs = false},
       {},
       0},
      {"maxChangeParts 3: largest first with three change outputs fails, with one it pays",
       {coin(1, 0, 10250)},
       10000,
       {.maxChangeParts = 3, .spreadInputs = false},
       {key(1, 0)},
       226},
      {"maxChangeParts 3: three change outputs in the fee when they fit",
       {coin(1, 0, 10300)},
       10000,
       {.maxChangeParts = 3, .spreadInputs = false},
       {key(1, 0)},
       294},
  };
  for (const Case& c : cases) {
    // A fresh generator for each case, so adding or moving rows does not change the draws of the
    // others.
    crypto::SeededRandom random = seededRandom("inv-table");
    auto selection = selectFor(c.candidates, c.amount, kOnePayment, kOneSatPerByte, c.privacy, &random);
    auto chosen = keysOf(c.candidates, selection);
    auto expected = c.chosen;
    if (c.anyOrder) {
      std::sort(chosen.begin(), chosen.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(chosen, expected) << c.name;
    if (selection) {
      EXPECT_EQ(selection->fee, BigInt(c.fee)) << c.name;
    }
  }

  // The strategies on their own, where selectFor hides the answer.
  const std::vector<BitcoinUtxo> tied{coin(1, 9, 5000), coin(1, 10, 5000), coin(1, 2, 7000)};
  // Both 5000 coins cover 4000 + 226, so the key text decides and output 10 wins.
  EXPECT_EQ(keysOf(tied, selectSmallestCovering(tied, 4000, kOnePayment, kOneSatPerByte, 1)),
            (std::vector<std::string>{key(1, 10)}));
  // 7000 alone is too little; with one 5000 coin the sum of 12000 covers 11000 + 374, so the third
  // coin stays out.
  EXPECT_EQ(keysOf(tied, selectLargestSmaller(tied, 11000, kOnePayment, kOneSatPerByte, 1, 6)),
            (std::vector<std::string>{key(1, 2), key(1, 10)}));
  // maxInputs keeps only the first coins in order: 7000 + 5000 cannot pay 12000 and its fee.
  EXPECT_FALSE(selectLargestSmaller(tied, 12000, kOnePayment, kOneSatPerByte, 1, 2));
  // All three coins give 17000, enough for 12000 + 522.
  EXPECT_EQ(keysOf(tied, selectLargestSmaller(tied, 12000, kOnePayment, kOneSatPerByte, 1, 3)).size(), 3u);
  // The generator is shared by the two calls below and has moved on by the second. That does not
  // matter, because four equal coins make the count independent of the order: two give 8000, three
  // give 12000 against 10522.
  crypto::SeededRandom random = seededRandom("inv-max");
  const std::vector<BitcoinUtxo> four{coin(1, 0, 4000), coin(2, 0, 4000), coin(3, 0, 4000), coin(4, 0, 4000)};
  EXPECT_FALSE(selectSpread(four, 10000, kOnePayment, kOneSatPerByte, 1, 2, random));
  EXPECT_EQ(keysOf(four, selectSpread(four, 10000, kOnePayment, kOneSatPerByte, 1, 3, random)).size(), 3u);
}

TEST(PaymentSelection, SpreadTakesTransactionsWithSeveralOutputsFirstAndRepeatsPerInvoice) {
  // Five one-output transactions and two with three outputs, all below the amount.
  std::vector<BitcoinUtxo> candidates;
  for (int tx = 1; tx <= 5; ++tx) candidates.push_back(coin(tx, 0, 1000 * tx));
  for (int vout = 0; vout < 3; ++vout) {
    candidates.push_back(coin(20, vout, 3000 + vout));
    candidates.push_back(coin(21, vout, 4000 + vout));
  }
  // The limit of 20 lies above the eleven candidates, so it does not cut any selection short here.
  const PaymentPrivacy privacy{.maxChangeParts = 2, .spreadInputs = true, .maxInputs = 20};
  auto spreadFor = [&](const std::string& invoiceId, std::int64_t amount) {
    // Seeded again on every call, so equal results for one id come from the id and not from a
    // generator carried over.
    crypto::SeededRandom random = seededRandom(invoiceId);
    return keysOf(candidates, selectFor(candidates, amount, kOnePayment, kOneSatPerByte, privacy, &random));
  };
  // A large amount lays out every coin: the six coins of the two
  // several-output transactions come first, each transaction's together.
  // 36006 in all; eleven inputs and two change outputs cost 1774.
  auto all = spreadFor("inv-a", 34232);
  // Stops the test on failure, because the checks below index into the list and would read past
  // the end of a shorter one.
  ASSERT_EQ(all.size(), 11u);
  std::set<std::string> firstSix;
  // The first 64 characters of a key are the txid, so the set shows which transactions the first
  // six coins belong to.
  for (std::size_t i = 0; i < 6; ++i) firstSix.insert(all[i].substr(0, 64));
  EXPECT_EQ(firstSix, (std::set<std::string>{txidOf(20), txidOf(21)}));
  EXPECT_EQ(all[0].substr(0, 64), all[2].substr(0, 64));
  EXPECT_EQ(all[3].substr(0, 64), all[5].substr(0, 64));

  EXPECT_EQ(spreadFor("inv-a", 34232), all);
  // Holds whole lists in order, so two ids that pick the same coins in another order count as
  // different.
  std::set<std::vector<std::string>> seen;
  for (int i = 0; i < 8; ++i) {
    auto a = spreadFor("inv-" + std::to_string(i), 9000);
    EXPECT_EQ(spreadFor("inv-" + std::to_string(i), 9000), a);
    seen.insert(a);
  }
  EXPECT_GT(seen.size(), 1u) << "other invoice ids spread otherwise";
}

TEST(PaymentSelection, SeededRandomIsTheDigestPrefixOfTheInvoiceId) {
  // SHA-256("vaduzored/payment-privacy/inv-1") begins ec 26 ac ca.
  crypto::SeededRandom fromId = seededRandom("inv-1");
  crypto::SeededRandom fromSeed(0xec26accaULL);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fromId.nextUint64(), fromSeed.nextUint64());
  crypto::SeededRandom empty = seededRandom("");
  crypto::SeededRandom emptySeed(0x70664ec1ULL);
  EXPECT_EQ(empty.nextUint64(), emptySeed.nextUint64());

  // The shuffle swaps each position from the last down with a draw from
  // those not after it.
  std::vector<int> items{0, 1, 2, 3, 4};
  crypto::SeededRandom a(7);
  // Starts from the same seed as the generator given to the shuffle and replays its draws by hand.
  crypto::SeededRandom b(7);
  shuffle(items, a);
  std::vector<int> expected{0, 1, 2, 3, 4};
  // The bound is i + 1, so a position may be swapped with itself; a bound of i would leave some
  // orders out of reach.
  for (int i = 4; i >= 1; --i) std::swap(expected[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(b.nextInt(i + 1))]);
  EXPECT_EQ(items, expected);
  // Equal next values show that the shuffle drew exactly as often as the loop, with no extra draw
  // for the first position.
  EXPECT_EQ(a.nextUint64(), b.nextUint64());
}

TEST(PaymentSelection, AgreesWithMeasuringEveryPrefixOnRandomWallets) {
  // The fixed seed makes a failing set come back on the next run. The standard leaves the method
  // of uniform_int_distribution open, so another standard library may build other wallets from it.
  std::mt19937_64 gen(20240517);
  auto pick = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(gen);
  };
  // P2PKH stands three times to come up more often. The other scripts have inputs of other sizes,
  // so a running size that assumed one input length would be caught.
  const std::string scripts[] = {kP2pkh, kP2pkh, kP2pkh, kP2pk, multisig(1, 1), multisig(2, 3), multisig(3, 3)};
  const std::int64_t lengthChoices[] = {25, 23, 80, 300};
  const int sets = 3000;
  int compared = 0;
  int found = 0;
  int overVarIntStep = 0;
  int spreadUsed = 0;
  for (int s = 0; s < sets; ++s) {
    // Mostly small wallets; every 100th one large enough that a prefix
    // passes 253 inputs, where the input count takes three bytes.
    const bool large = s % 300 == 0;
    const std::int64_t n = large ? pick(260, 320) : pick(0, 30);
    // Enough transactions for n distinct keys of 13 outputs each at most.
    const int txPool = static_cast<int>(pick(n / 6 + 1, std::max<std::int64_t>(1, n)));
    // Txids sharing their first eight characters, of unlike beginnings, of
    // a few shared beginnings, or short ones of unlike lengths.
    const auto txidStyle = pick(0, 3);
    // The style is drawn once per wallet. Style 2 replaces the first eight characters with one of
    // three beginnings; style 3 keeps the last three, two or one characters, so 3 becomes "003", 4
    // becomes "04" and 5 becomes "5". Comparing keys by a fixed-length beginning alone would go
    // wrong on these.
    const auto styledTxid = [&](int tx) {
      switch (txidStyle) {
        case 1: return mixedTxid(tx);
        case 2: return "abcdef0" + std::to_string(tx % 3) + txidOf(tx).substr(8);
        case 3: return txidOf(tx).substr(static_cast<std::size_t>(61 + tx % 3));
        default: return txidOf(tx);
      }
    };
    std::set<std::pair<int, std::int64_t>> used;
    std::vector<BitcoinUtxo> candidates;
    while (static_cast<std::int64_t>(candidates.size()) < n) {
      const int tx = static_cast<int>(pick(1, txPool));
      const std::int64_t vout = pick(0, 12);
      // A pair drawn before is drawn again. The loop ends because the pool holds more pairs than
      // n.
      if (!used.insert({tx, vout}).second) continue;
      // Round values make ties common.
      const std::int64_t value = large ? pick(200, 400) : (pick(0, 1) ? pick(1, 20) * 1000 : pick(1, 60000));
      BitcoinUtxo u = coin(tx, vout, value, scripts[pick(0, 6)]);
      u.txid = styledTxid(tx);
      candidates.push_back(std::move(u));
    }
    // Often the coins of one transaction come one after another, as a
    // wallet's list tends to hold them.
    if (pick(0, 1) != 0) {
      // Sorted by txid alone and stable, so the outputs within a transaction stay in the order
      // they were drawn, not by number.
      std::stable_sort(candidates.begin(), candidates.end(),
                       [](const BitcoinUtxo& a, const BitcoinUtxo& b) { return a.txid < b.txid; });
    }
    std::vector<std::int64_t> lengths;
    for (std::int64_t i = pick(1, 3); i > 0; --i) lengths.push_back(lengthChoices[pick(0, 3)]);
    // Rates per 1000 bytes make the fee round up, and zero is within reach of all but the middle
    // range, so free transactions are compared too.
    const FeeRate rate = large      ? FeeRate{pick(0, 300), 1000}
                         : pick(0, 1) ? FeeRate{pick(1, 1000), 1000}
                                      : FeeRate{pick(0, 2), 1};
    BigInt total;
    for (const BitcoinUtxo& c : candidates) total += c.satoshis;
    // Coins of a large wallet average about 300, so these amounts need somewhere around 253 of
    // them. A small wallet may be asked for up to 2000 more than it holds, which gives sets
    // without a selection.
    const BigInt amount = large ? BigInt(pick(70000, 85000)) : BigInt(pick(1, total.toInt64() + 2000));
    std::optional<PaymentPrivacy> privacy;
    if (pick(0, 3) != 0) {
      // Small wallets include a limit of 0, where spread and largest smaller cannot choose a coin;
      // for large ones the limit lies on both sides of 253.
      privacy = PaymentPrivacy{.maxChangeParts = pick(1, 4),
                               .spreadInputs = pick(0, 3) != 0,
                               .maxInputs = large ? pick(250, 320) : pick(0, 10)};
    }
    // About one set in ten passes no generator, so privacy options without a random source are
    // covered as well.
    const bool withRandom = pick(0, 9) != 0;
    const std::string invoiceId = "inv-" + std::to_string(s);
    // One generator for each side from the same id, so the draws of one run cannot shift those of
    // the other.
    crypto::SeededRandom fastRandom = seededRandom(invoiceId);
    crypto::SeededRandom slowRandom = seededRandom(invoiceId);
    auto fast = selectFor(candidates, amount, lengths, rate, privacy, withRandom ? &fastRandom : nullptr);
    auto slow = Reference::selectFor(candidates, amount, lengths, rate, privacy, withRandom ? &slowRandom : nullptr);
    // The set number in the message also gives the invoice id. This check must come first, since
    // `slow` is dereferenced below on the strength of `fast` having a value.
    ASSERT_EQ(fast.has_value(), slow.has_value()) << "set " << s;
    if (fast) {
      std::vector<std::string> slowKeys;
      for (const BitcoinUtxo& c : slow->coins) slowKeys.push_back(c.key());
      ASSERT_EQ(keysOf(candidates, fast), slowKeys) << "set " << s;
      ASSERT_EQ(fast->fee, slow->fee) << "set " << s;
      ++found;
      // From 253 inputs on the input count takes two bytes more, a step that a running size has to
      // add at the right coin.
      if (fast->indexes.size() > 252) ++overVarIntStep;
    }
    // Both drew the same number of times.
    ASSERT_EQ(fastRandom.nextUint64(), slowRandom.nextUint64()) << "set " << s;
    // Counts the sets that enter the spread strategy, whether or not its answer is the one
    // returned.
    if (privacy && privacy->spreadInputs && withRandom) ++spreadUsed;
    ++compared;
  }
  EXPECT_EQ(compared, sets) << "no set was skipped";
  // The sets reached the cases that matter.
  EXPECT_GT(found, sets / 4);
  EXPECT_LT(found, sets);
  EXPECT_GT(overVarIntStep, 0);
  // About half of the sets should qualify (3/4 of 3/4 of 9/10), so a quarter leaves room for
  // chance.
  EXPECT_GT(spreadUsed, sets / 4);
}

}  // namespace payment_selection_test_detail
}  // namespace qm::wallet
