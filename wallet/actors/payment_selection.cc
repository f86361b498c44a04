#include "wallet/actors/payment_selection.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/bitcoin/bytes.h"
#include "platform/crypto/hash.h"
#include "wallet/model/transaction_size.h"

namespace qm::wallet {

namespace payment_selection_detail {

std::int64_t varIntBytes(std::int64_t n) {
  return static_cast<std::int64_t>(bsv::varIntSize(static_cast<std::uint64_t>(n)));
}

// The key texts "<txid>:<vout>" of two coins in code-unit order, without
// building either text: sorting a large wallet by key would otherwise
// allocate two strings per comparison.
// The decimal texts of two output indexes in code-unit order (so 10 comes
// before 9): the order of the keys of two coins of one transaction.
std::strong_ordering compareVoutTexts(std::int64_t a, std::int64_t b) {
  if (a == b) return std::strong_ordering::equal;
  char da[24];
  char db[24];
  const auto ea = std::to_chars(da, da + sizeof da, a).ptr;
  const auto eb = std::to_chars(db, db + sizeof db, b).ptr;
  return std::string_view(da, ea - da).compare(std::string_view(db, eb - db)) <=> 0;
}

std::strong_ordering compareKeys(const BitcoinUtxo& a, const BitcoinUtxo& b) {
  if (a.txid.size() == b.txid.size()) {
    if (int c = a.txid.compare(b.txid); c != 0) return c <=> 0;
    return compareVoutTexts(a.vout, b.vout);
  }
  // Txids of unlike lengths: the ":" takes part in the order, so compare the
  // texts themselves.
  return a.key().compare(b.key()) <=> 0;
}

// The input size of a P2PKH script in lower-case hex, without parsing it:
// such a script is never read as bare multisig or P2PK, so its input is
// always 148 bytes; 0 for any other script.
std::int32_t p2pkhInputSize(const std::string& scriptHex) {
  static constexpr std::int32_t kP2pkhInput = 148;
  if (scriptHex.size() == 50 && scriptHex.starts_with("76a914") && scriptHex.ends_with("88ac") &&
      std::all_of(scriptHex.begin() + 6, scriptHex.end() - 4,
                  [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return kP2pkhInput;
  }
  return 0;
}

// TransactionSize::input, with the P2PKH script recognised without parsing.
std::int64_t inputSizeOf(const std::string& scriptHex) {
  const std::int32_t p2pkh = p2pkhInputSize(scriptHex);
  return p2pkh != 0 ? p2pkh : TransactionSize::input(scriptHex);
}

// A candidate in an order by value: its value (when every value in the order
// fits 64 bits), its place in the candidate list, which makes the order total
// even for two coins that share a key, and its input size when the script is
// the common P2PKH (0: measured when the coin is reached, so that a coin the
// wallet cannot unlock fails a strategy only if the strategy reaches it).
// Read in one pass over the candidates, in the order they lie in memory, so
// that the orders and the sums then touch only these entries.
struct ValueEntry {
  std::int64_t value;
  std::uint32_t index;
  std::int32_t inputSize;
};

// The entries of the candidates `keep` accepts, and whether all their values
// fit 64 bits. A candidate list of 2^32 coins is beyond any wallet.
struct ValueEntries {
  std::vector<ValueEntry> entries;
  bool inlineValues = true;
};

template <typename Keep>
ValueEntries valueEntries(const std::vector<BitcoinUtxo>& coins, Keep keep) {
  ValueEntries out;
  out.entries.reserve(coins.size());
  for (std::size_t i = 0; i < coins.size(); ++i) {
    const BitcoinUtxo& coin = coins[i];
    if (!keep(coin)) continue;
    const auto value = coin.satoshis.tryToInt64();
    out.inlineValues = out.inlineValues && value.has_value();
    out.entries.push_back({value.value_or(0), static_cast<std::uint32_t>(i), p2pkhInputSize(coin.scriptPubKey)});
  }
  return out;
}

// Orders by value then key, then place; the values read from the entries
// when `inlineValues`, else from the coins.
struct ByValue {
  const std::vector<BitcoinUtxo>* coins;
  bool largestFirst;
  bool inlineValues;

  // True when `a` comes before `b`.
  bool operator()(const ValueEntry& a, const ValueEntry& b) const {
    const BitcoinUtxo& ca = (*coins)[a.index];
    const BitcoinUtxo& cb = (*coins)[b.index];
    if (inlineValues) {
      if (a.value != b.value) return largestFirst ? a.value > b.value : a.value < b.value;
    } else {
      const std::strong_ordering c = ca.satoshis <=> cb.satoshis;
      if (c != 0) return largestFirst ? c > 0 : c < 0;
    }
    // Equal values are rare enough in a large wallet that reading the keys
    // only then costs less than carrying them in every entry.
    if (auto c = compareKeys(ca, cb); c != 0) return c < 0;
    return a.index < b.index;
  }
};

// A candidate in an order by key: the first eight bytes of the key text, the
// place in the candidate list, and the place of a candidate with the same
// txid (`leader`): two entries with the same leader are known to share their
// txid without reading it again.
struct KeyEntry {
  std::uint64_t keyPrefix;
  std::uint32_t index;
  std::uint32_t leader;
};

// The first eight bytes of the key text, big-endian, zero-padded: unequal
// prefixes order two keys exactly as their texts; equal ones decide nothing.
std::uint64_t keyPrefixOf(const BitcoinUtxo& coin) {
  unsigned char bytes[8] = {};
  if (coin.txid.size() >= 8) {
    std::memcpy(bytes, coin.txid.data(), 8);
  } else {
    const std::string key = coin.key();
    std::memcpy(bytes, key.data(), std::min<std::size_t>(8, key.size()));
  }
  std::uint64_t prefix = 0;
  for (unsigned char b : bytes) prefix = (prefix << 8) | b;
  return prefix;
}

struct ByKey {
  const std::vector<BitcoinUtxo>* coins;

  bool operator()(const KeyEntry& a, const KeyEntry& b) const {
    if (a.keyPrefix != b.keyPrefix) return a.keyPrefix < b.keyPrefix;
    if (auto c = compareKeys((*coins)[a.index], (*coins)[b.index]); c != 0) return c < 0;
    return a.index < b.index;
  }
};

// What a transaction costs besides its inputs, for one strategy's outputs.
std::int64_t fixedSizeOf(const std::vector<std::int64_t>& outputScriptLengths, std::int64_t changeOutputs) {
  const std::int64_t change = std::max<std::int64_t>(changeOutputs, 0);
  const auto outputs = static_cast<std::int64_t>(outputScriptLengths.size()) + change;
  std::int64_t size = 8 + varIntBytes(outputs) + change * TransactionSize::output(kChangeOutputScriptLength);
  for (std::int64_t length : outputScriptLengths) size += TransactionSize::output(length);
  return size;
}

// The covering test over a growing prefix. The size of the transaction is
// kept as a running total: what does not depend on the inputs is counted
// once, and each added coin adds its own input. So testing every prefix of n
// coins costs n input sizes, where measuring each prefix again would cost
// n * (n + 1) / 2. While the values and the amount fit 64 bits the sum and
// the fee are kept in 128-bit integers, which hold any of them exactly; the
// fee is the rate's own rounding (FeeRate::feeFor), made a BigInt only for
// the answer.
class RunningCover {
 public:
  // `inlineValues`: every value added fits 64 bits and is passed to add.
  RunningCover(const BigInt& amount, std::int64_t fixedSize, const FeeRate& rate, bool inlineValues)
      : amount_(amount), rate_(rate), fixedSize_(fixedSize) {
    const auto amount64 = amount.tryToInt64();
    narrow_ = inlineValues && amount64.has_value();
    if (narrow_) amount128_ = *amount64;
  }

  // Adds `coin` to the prefix, worth `value` when the values are inline, with
  // an input of `inputSize` bytes (0: measured now); true when the prefix
  // now covers.
  bool add(const BitcoinUtxo& coin, std::int64_t value, std::int64_t inputSize) {
    inputSize_ += inputSize != 0 ? inputSize : inputSizeOf(coin.scriptPubKey);
    ++inputs_;
    size_ = fixedSize_ + varIntBytes(inputs_) + inputSize_;
    if (narrow_) {
      sum128_ += value;
      __int128 fee = 0;
      if (rate_.bytes >= 1) {
        // Division truncates toward zero, as BigInt's does.
        fee = (static_cast<__int128>(size_) * rate_.satoshis + (rate_.bytes - 1)) / rate_.bytes;
      }
      return sum128_ >= amount128_ + fee;
    }
    sum_ += coin.satoshis;
    return sum_ >= amount_ + rate_.feeFor(size_);
  }

  // The fee estimate of the prefix as it stands.
  BigInt fee() const { return rate_.feeFor(size_); }
  std::int64_t inputs() const { return inputs_; }

 private:
  const BigInt& amount_;
  const FeeRate& rate_;
  std::int64_t fixedSize_ = 0;
  std::int64_t inputSize_ = 0;
  std::int64_t inputs_ = 0;
  std::int64_t size_ = 0;
  bool narrow_ = false;
  __int128 amount128_ = 0;
  __int128 sum128_ = 0;
  BigInt sum_;
};

// Takes entries off a heap in the order `before` defines, stopping at the
// first that `done` accepts; the entries taken so far are left, in order, at
// the back of `entries` starting at the returned position. A heap gives the
// same order as a full sort, but a payment that a few large coins cover
// never pays for ordering the rest of the wallet.
template <typename Done>
std::optional<std::size_t> popUntil(std::vector<ValueEntry>& entries, ByValue before, Done done) {
  auto after = [&](const ValueEntry& a, const ValueEntry& b) { return before(b, a); };
  std::make_heap(entries.begin(), entries.end(), after);
  std::size_t end = entries.size();
  while (end > 0) {
    std::pop_heap(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(end), after);
    --end;
    if (done(entries[end])) return end;
  }
  return std::nullopt;
}

std::optional<PaymentSelection> largestFirst(const std::vector<BitcoinUtxo>& coins, const BigInt& amount,
                                             const std::vector<std::int64_t>& outputScriptLengths,
                                             const FeeRate& rate, std::int64_t changeOutputs) {
  ValueEntries all = valueEntries(coins, [](const BitcoinUtxo&) { return true; });
  RunningCover cover(amount, fixedSizeOf(outputScriptLengths, changeOutputs), rate, all.inlineValues);
  auto taken = popUntil(all.entries, ByValue{&coins, true, all.inlineValues},
                        [&](const ValueEntry& e) { return cover.add(coins[e.index], e.value, e.inputSize); });
  if (!taken) return std::nullopt;
  // The heap leaves the chosen coins at the back, the first chosen last.
  PaymentSelection selection{cover.fee(), {}};
  selection.indexes.reserve(all.entries.size() - *taken);
  for (auto i = all.entries.size(); i > *taken; --i) selection.indexes.push_back(all.entries[i - 1].index);
  return selection;
}

// The candidates parted by the amount in one pass, for the strategies of a
// private payment, which all look at the coins below the amount and some at
// the others: the coins below the amount in candidate order as key entries;
// the first `maxInputs` of them by value, largest first; and the others as
// value entries.
struct PartedByAmount {
  std::vector<KeyEntry> below;
  bool longTxids = true;
  bool inlineValues = true;
  std::vector<ValueEntry> largestBelow;
  ValueEntries notBelow;
};

PartedByAmount partByAmount(const std::vector<BitcoinUtxo>& coins, const BigInt& amount, std::int64_t maxInputs) {
  PartedByAmount out;
  out.below.reserve(coins.size());
  // The largest coins below the amount are kept while streaming, the worst
  // kept on top of a heap, so that nothing the size of the wallet is sorted
  // for them. Their order reads the values from the coins, which the pass
  // reads anyway.
  const auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(maxInputs, 0, std::ssize(coins)));
  out.largestBelow.reserve(keep);
  const ByValue before{&coins, true, false};
  // The coins of one transaction usually come one after another in the
  // candidate list: each coin whose txid is the one of the coin kept before
  // it (read while that coin is still at hand) takes that coin's leader.
  const BitcoinUtxo* previous = nullptr;
  for (std::size_t i = 0; i < coins.size(); ++i) {
    const BitcoinUtxo& coin = coins[i];
    const auto at = static_cast<std::uint32_t>(i);
    if (!(coin.satoshis < amount)) {
      const auto value = coin.satoshis.tryToInt64();
      out.notBelow.inlineValues = out.notBelow.inlineValues && value.has_value();
      out.notBelow.entries.push_back({value.value_or(0), at, p2pkhInputSize(coin.scriptPubKey)});
      continue;
    }
    out.longTxids = out.longTxids && coin.txid.size() >= 8;
    out.inlineValues = out.inlineValues && coin.satoshis.fitsInt64();
    const std::uint64_t prefix = keyPrefixOf(coin);
    const bool sameAsPrevious =
        previous != nullptr && out.below.back().keyPrefix == prefix && previous->txid == coin.txid;
    out.below.push_back({prefix, at, sameAsPrevious ? out.below.back().leader : at});
    previous = &coin;

    const ValueEntry entry{0, at, 0};
    if (out.largestBelow.size() < keep) {
      out.largestBelow.push_back(entry);
      std::push_heap(out.largestBelow.begin(), out.largestBelow.end(), before);
    } else if (keep > 0 && before(entry, out.largestBelow.front())) {
      std::pop_heap(out.largestBelow.begin(), out.largestBelow.end(), before);
      out.largestBelow.back() = entry;
      std::push_heap(out.largestBelow.begin(), out.largestBelow.end(), before);
    }
  }
  std::sort_heap(out.largestBelow.begin(), out.largestBelow.end(), before);
  for (ValueEntry& entry : out.largestBelow) entry.value = coins[entry.index].satoshis.tryToInt64().value_or(0);
  return out;
}

std::optional<PaymentSelection> smallestCovering(const std::vector<BitcoinUtxo>& coins, PartedByAmount& parted,
                                                 const BigInt& amount,
                                                 const std::vector<std::int64_t>& outputScriptLengths,
                                                 const FeeRate& rate, std::int64_t changeParts) {
  // With a fee that cannot be negative a coin worth less than the amount
  // never covers alone, and it comes before every coin that might: leaving
  // it out unmeasured changes no answer and spares ordering and sizing most
  // of a wallet of small coins.
  const bool skipSmaller = rate.bytes < 1 || rate.satoshis >= 0;
  ValueEntries all;
  if (!skipSmaller) all = valueEntries(coins, [](const BitcoinUtxo&) { return true; });
  ValueEntries& tried = skipSmaller ? parted.notBelow : all;
  const std::int64_t fixedSize = fixedSizeOf(outputScriptLengths, changeParts);
  BigInt fee;
  auto taken = popUntil(tried.entries, ByValue{&coins, false, tried.inlineValues}, [&](const ValueEntry& e) {
    RunningCover alone(amount, fixedSize, rate, tried.inlineValues);
    const bool covers = alone.add(coins[e.index], e.value, e.inputSize);
    if (covers) fee = alone.fee();
    return covers;
  });
  if (!taken) return std::nullopt;
  return PaymentSelection{fee, {tried.entries[*taken].index}};
}

std::optional<PaymentSelection> largestSmaller(const std::vector<BitcoinUtxo>& coins, const PartedByAmount& parted,
                                               const BigInt& amount,
                                               const std::vector<std::int64_t>& outputScriptLengths,
                                               const FeeRate& rate, std::int64_t changeParts) {
  const std::vector<ValueEntry>& kept = parted.largestBelow;
  RunningCover cover(amount, fixedSizeOf(outputScriptLengths, changeParts), rate, parted.inlineValues);
  for (std::size_t n = 0; n < kept.size(); ++n) {
    if (cover.add(coins[kept[n].index], kept[n].value, 0)) {
      PaymentSelection selection{cover.fee(), {}};
      selection.indexes.reserve(n + 1);
      for (std::size_t i = 0; i <= n; ++i) selection.indexes.push_back(kept[i].index);
      return selection;
    }
  }
  return std::nullopt;
}

std::optional<PaymentSelection> spread(const std::vector<BitcoinUtxo>& coins, PartedByAmount& parted,
                                       const BigInt& amount, const std::vector<std::int64_t>& outputScriptLengths,
                                       const FeeRate& rate, std::int64_t changeParts, std::int64_t maxInputs,
                                       crypto::SeededRandom& random) {
  // Ordered in place: the entries are not needed in candidate order again.
  std::vector<KeyEntry>& byKeyOrder = parted.below;
  const bool longTxids = parted.longTxids;
  const bool inlineValues = parted.inlineValues;
  // The coins of one transaction are next to each other in key order (a
  // txid is hex and holds no ":"), so a group is a run of equal txids, and
  // the runs come in order of first appearance. A group's bounds are
  // positions in `byKeyOrder`.
  struct Group {
    std::uint32_t begin;
    std::uint32_t end;
  };
  std::vector<Group> groups;
  groups.reserve(byKeyOrder.size());
  // Groups the coins of [begin, end), in key order, by runs of equal txids.
  const auto groupByTxid = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto at = static_cast<std::uint32_t>(i);
      if (i == begin || coins[byKeyOrder[i].index].txid != coins[byKeyOrder[i - 1].index].txid) {
        groups.push_back({at, at + 1});
      } else {
        groups.back().end = at + 1;
      }
    }
  };
  if (!longTxids) {
    // Keys of short txids: the prefix holds part of the output index, so
    // order and group by whole keys.
    std::sort(byKeyOrder.begin(), byKeyOrder.end(), ByKey{&coins});
    groupByTxid(0, byKeyOrder.size());
  } else {
    // Key order in two steps: by key prefix (and place) alone, which reads
    // no coin; then each run of equal prefixes, which holds every coin of
    // its transactions (one transaction in practice), in whole key order:
    // by output index when its entries share a leader, else by whole keys.
    // Only the coins of runs of several entries are read again.
    std::sort(byKeyOrder.begin(), byKeyOrder.end(), [](const KeyEntry& a, const KeyEntry& b) {
      return a.keyPrefix != b.keyPrefix ? a.keyPrefix < b.keyPrefix : a.index < b.index;
    });
    for (std::size_t begin = 0; begin < byKeyOrder.size();) {
      std::size_t end = begin + 1;
      while (end < byKeyOrder.size() && byKeyOrder[end].keyPrefix == byKeyOrder[begin].keyPrefix) ++end;
      const auto first = byKeyOrder.begin() + static_cast<std::ptrdiff_t>(begin);
      const auto last = byKeyOrder.begin() + static_cast<std::ptrdiff_t>(end);
      const std::uint32_t leader = first->leader;
      if (std::all_of(first, last, [&](const KeyEntry& e) { return e.leader == leader; })) {
        // One transaction's coins, by the texts of their output indexes.
        std::sort(first, last, [&](const KeyEntry& a, const KeyEntry& b) {
          const std::strong_ordering c = compareVoutTexts(coins[a.index].vout, coins[b.index].vout);
          return c != 0 ? c < 0 : a.index < b.index;
        });
        groups.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)});
      } else {
        std::sort(first, last, ByKey{&coins});
        groupByTxid(begin, end);
      }
      begin = end;
    }
  }

  shuffle(groups, random);
  for (const Group& group : groups) {
    if (group.end - group.begin > 1) {
      shuffle(std::span<KeyEntry>(&byKeyOrder[group.begin], group.end - group.begin), random);
    }
  }

  // The coins laid out: every coin of the groups of several coins, then the
  // coins of the one-coin groups; walked without building the layout, as
  // the walk stops after `maxInputs` coins.
  RunningCover cover(amount, fixedSizeOf(outputScriptLengths, changeParts), rate, inlineValues);
  std::vector<std::size_t> chosen;
  for (const bool several : {true, false}) {
    for (const Group& group : groups) {
      if ((group.end - group.begin > 1) != several) continue;
      for (std::uint32_t k = group.begin; k < group.end; ++k) {
        if (cover.inputs() >= maxInputs) return std::nullopt;
        const BitcoinUtxo& coin = coins[byKeyOrder[k].index];
        chosen.push_back(byKeyOrder[k].index);
        const std::int64_t value = inlineValues ? coin.satoshis.toInt64() : 0;
        if (cover.add(coin, value, 0)) {
          return PaymentSelection{cover.fee(), std::move(chosen)};
        }
      }
    }
  }
  return std::nullopt;
}
}  // namespace payment_selection_detail

std::vector<BitcoinUtxo> PaymentSelection::coinsOf(const std::vector<BitcoinUtxo>& candidates) const {
  std::vector<BitcoinUtxo> coins;
  coins.reserve(indexes.size());
  for (std::size_t i : indexes) coins.push_back(candidates.at(i));
  return coins;
}

BigInt feeFor(const FeeRate& rate, const std::vector<BitcoinUtxo>& coins,
              const std::vector<std::int64_t>& outputScriptLengths, std::int64_t changeOutputs) {
  std::vector<std::string> scripts;
  scripts.reserve(coins.size());
  for (const BitcoinUtxo& coin : coins) scripts.push_back(coin.scriptPubKey);
  std::vector<std::int64_t> lengths = outputScriptLengths;
  for (std::int64_t i = 0; i < changeOutputs; ++i) lengths.push_back(kChangeOutputScriptLength);
  return rate.feeFor(TransactionSize::of(scripts, lengths));
}

std::optional<PaymentSelection> selectUTXOs(const std::vector<BitcoinUtxo>& candidates, const BigInt& amount,
                                            const std::vector<std::int64_t>& outputScriptLengths,
                                            const FeeRate& rate, std::int64_t changeOutputs) {
  return payment_selection_detail::largestFirst(candidates, amount, outputScriptLengths, rate, changeOutputs);
}

std::optional<PaymentSelection> selectSmallestCovering(const std::vector<BitcoinUtxo>& candidates,
                                                       const BigInt& amount,
                                                       const std::vector<std::int64_t>& outputScriptLengths,
                                                       const FeeRate& rate, std::int64_t changeParts) {
  using namespace payment_selection_detail;
  PartedByAmount parted = partByAmount(candidates, amount, 0);
  return smallestCovering(candidates, parted, amount, outputScriptLengths, rate, changeParts);
}

std::optional<PaymentSelection> selectLargestSmaller(const std::vector<BitcoinUtxo>& candidates,
                                                     const BigInt& amount,
                                                     const std::vector<std::int64_t>& outputScriptLengths,
                                                     const FeeRate& rate, std::int64_t changeParts,
                                                     std::int64_t maxInputs) {
  using namespace payment_selection_detail;
  const PartedByAmount parted = partByAmount(candidates, amount, maxInputs);
  return largestSmaller(candidates, parted, amount, outputScriptLengths, rate, changeParts);
}

std::optional<PaymentSelection> selectSpread(const std::vector<BitcoinUtxo>& candidates, const BigInt& amount,
                                             const std::vector<std::int64_t>& outputScriptLengths,
                                             const FeeRate& rate, std::int64_t changeParts, std::int64_t maxInputs,
                                             crypto::SeededRandom& random) {
  using namespace payment_selection_detail;
  PartedByAmount parted = partByAmount(candidates, amount, 0);
  return spread(candidates, parted, amount, outputScriptLengths, rate, changeParts, maxInputs, random);
}

std::optional<PaymentSelection> selectFor(const std::vector<BitcoinUtxo>& candidates, const BigInt& amount,
                                          const std::vector<std::int64_t>& outputScriptLengths, const FeeRate& rate,
                                          const std::optional<PaymentPrivacy>& privacy,
                                          crypto::SeededRandom* random) {
  using namespace payment_selection_detail;
  if (!privacy || random == nullptr) return largestFirst(candidates, amount, outputScriptLengths, rate, 1);
  const std::int64_t changeParts = privacy->maxChangeParts;
  if (privacy->spreadInputs) {
    // The three strategies read the candidates in one pass.
    PartedByAmount parted = partByAmount(candidates, amount, privacy->maxInputs);
    if (auto s = spread(candidates, parted, amount, outputScriptLengths, rate, changeParts, privacy->maxInputs,
                        *random)) {
      return s;
    }
    if (auto s = largestSmaller(candidates, parted, amount, outputScriptLengths, rate, changeParts)) return s;
    if (auto s = smallestCovering(candidates, parted, amount, outputScriptLengths, rate, changeParts)) return s;
  }
  if (auto s = largestFirst(candidates, amount, outputScriptLengths, rate, changeParts)) return s;
  if (changeParts < 2) return std::nullopt;
  return largestFirst(candidates, amount, outputScriptLengths, rate, 1);
}

crypto::SeededRandom seededRandom(std::string_view invoiceId) {
  std::string text = "vaduzored/payment-privacy/";
  text.append(invoiceId);
  const crypto::Bytes32 digest = crypto::sha256(crypto::textBytes(text));
  const std::uint32_t seed = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                             (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return crypto::SeededRandom(seed);
}

}  // namespace qm::wallet
