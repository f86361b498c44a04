#include "wallet/actors/payment_selection.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstring>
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
std::strong_ordering compareKeys(const BitcoinUtxo& a, const BitcoinUtxo& b) {
  if (a.txid.size() == b.txid.size()) {
    if (int c = a.txid.compare(b.txid); c != 0) return c <=> 0;
    if (a.vout == b.vout) return std::strong_ordering::equal;
    char da[24];
    char db[24];
    const auto ea = std::to_chars(da, da + sizeof da, a.vout).ptr;
    const auto eb = std::to_chars(db, db + sizeof db, b.vout).ptr;
    return std::string_view(da, ea - da).compare(std::string_view(db, eb - db)) <=> 0;
  }
  // Txids of unlike lengths: the ":" takes part in the order, so compare the
  // texts themselves.
  return a.key().compare(b.key()) <=> 0;
}

// A candidate as the strategies order it: the coin, its place in the
// candidate list (which makes the order total even for two coins that share
// a key), and copies of what the orders compare first, kept inline so that
// sorting a large wallet compares integers instead of following a pointer
// to each coin's texts: the value when every candidate's value fits 64 bits,
// and the first eight bytes of the key text.
struct Entry {
  std::int64_t value;
  std::uint64_t keyPrefix;
  const BitcoinUtxo* coin;
  std::size_t index;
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

std::strong_ordering compareEntryKeys(const Entry& a, const Entry& b) {
  if (a.keyPrefix != b.keyPrefix) return a.keyPrefix <=> b.keyPrefix;
  if (auto c = compareKeys(*a.coin, *b.coin); c != 0) return c;
  return a.index <=> b.index;
}

// Orders by value then key; `inlineValues` when every value fits the
// entries' 64-bit copy.
struct ByValue {
  bool largestFirst;
  bool inlineValues;

  // True when `a` comes before `b`.
  bool operator()(const Entry& a, const Entry& b) const {
    std::strong_ordering c = inlineValues ? a.value <=> b.value : a.coin->satoshis <=> b.coin->satoshis;
    if (c != 0) return largestFirst ? c > 0 : c < 0;
    return compareEntryKeys(a, b) < 0;
  }
};

bool byKey(const Entry& a, const Entry& b) { return compareEntryKeys(a, b) < 0; }

// TransactionSize::input, without parsing the script for the common case: a
// P2PKH script in lower-case hex is never read as bare multisig or P2PK, so
// its input is always 148 bytes.
std::int64_t inputSizeOf(const std::string& scriptHex) {
  static constexpr std::int64_t kP2pkhInput = 148;
  if (scriptHex.size() == 50 && scriptHex.starts_with("76a914") && scriptHex.ends_with("88ac") &&
      std::all_of(scriptHex.begin() + 6, scriptHex.end() - 4,
                  [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return kP2pkhInput;
  }
  return TransactionSize::input(scriptHex);
}

// The covering test over a growing prefix. The size of the transaction is
// kept as a running total: what does not depend on the inputs is counted
// once, and each added coin adds its own input. So testing every prefix of n
// coins costs n input sizes, where measuring each prefix again would cost
// n * (n + 1) / 2.
class RunningCover {
 public:
  RunningCover(const BigInt& amount, const std::vector<std::int64_t>& outputScriptLengths, const FeeRate& rate,
               std::int64_t changeOutputs)
      : amount_(amount), rate_(rate) {
    const std::int64_t change = std::max<std::int64_t>(changeOutputs, 0);
    const auto outputs = static_cast<std::int64_t>(outputScriptLengths.size()) + change;
    fixedSize_ = 8 + varIntBytes(outputs) + change * TransactionSize::output(kChangeOutputScriptLength);
    for (std::int64_t length : outputScriptLengths) fixedSize_ += TransactionSize::output(length);
  }

  // Adds `coin` to the prefix; true when the prefix now covers.
  bool add(const BitcoinUtxo& coin) {
    inputSize_ += inputSizeOf(coin.scriptPubKey);
    ++inputs_;
    sum_ += coin.satoshis;
    fee_ = rate_.feeFor(fixedSize_ + varIntBytes(inputs_) + inputSize_);
    return sum_ >= amount_ + fee_;
  }

  // The fee estimate of the prefix as it stands.
  const BigInt& fee() const { return fee_; }
  std::int64_t inputs() const { return inputs_; }

 private:
  const BigInt& amount_;
  const FeeRate& rate_;
  std::int64_t fixedSize_ = 0;
  std::int64_t inputSize_ = 0;
  std::int64_t inputs_ = 0;
  BigInt sum_;
  BigInt fee_;
};

// The candidates as entries, all of them or only those worth less than
// `below`; `inlineValues` tells whether every value fits 64 bits.
std::vector<Entry> entriesOf(const std::vector<BitcoinUtxo>& candidates, const BigInt* below, bool& inlineValues) {
  std::vector<Entry> entries;
  entries.reserve(candidates.size());
  inlineValues = true;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const BitcoinUtxo& coin = candidates[i];
    if (below && !(coin.satoshis < *below)) continue;
    const auto value = coin.satoshis.tryToInt64();
    inlineValues = inlineValues && value.has_value();
    entries.push_back({value.value_or(0), keyPrefixOf(coin), &coin, i});
  }
  return entries;
}

PaymentSelection selectionOf(std::vector<Entry>::const_iterator first, std::vector<Entry>::const_iterator last,
                             const BigInt& fee) {
  PaymentSelection selection{fee, {}};
  selection.coins.reserve(static_cast<std::size_t>(last - first));
  for (auto it = first; it != last; ++it) selection.coins.push_back(*it->coin);
  return selection;
}

// The first covering prefix of `ordered`, of at most `maxInputs` coins.
std::optional<PaymentSelection> firstCoveringPrefix(const std::vector<Entry>& ordered, RunningCover& cover,
                                                    std::int64_t maxInputs) {
  for (auto it = ordered.begin(); it != ordered.end(); ++it) {
    if (cover.inputs() >= maxInputs) return std::nullopt;
    if (cover.add(*it->coin)) return selectionOf(ordered.begin(), it + 1, cover.fee());
  }
  return std::nullopt;
}

// Takes entries off a heap in the order `before` defines, stopping at the
// first that `done` accepts; the entries taken so far are left, in order, at
// the back of `entries` starting at the returned position. A heap gives the
// same order as a full sort, but a payment that a few large coins cover
// never pays for ordering the rest of the wallet.
template <typename Before, typename Done>
std::optional<std::size_t> popUntil(std::vector<Entry>& entries, Before before, Done done) {
  auto after = [&](const Entry& a, const Entry& b) { return before(b, a); };
  std::make_heap(entries.begin(), entries.end(), after);
  std::size_t end = entries.size();
  while (end > 0) {
    std::pop_heap(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(end), after);
    --end;
    if (done(entries[end])) return end;
  }
  return std::nullopt;
}

}  // namespace payment_selection_detail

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
  using namespace payment_selection_detail;
  bool inlineValues = true;
  std::vector<Entry> entries = entriesOf(candidates, nullptr, inlineValues);
  RunningCover cover(amount, outputScriptLengths, rate, changeOutputs);
  auto taken = popUntil(entries, ByValue{true, inlineValues}, [&](const Entry& e) { return cover.add(*e.coin); });
  if (!taken) return std::nullopt;
  // The heap leaves the chosen coins at the back, the first chosen last.
  PaymentSelection selection{cover.fee(), {}};
  selection.coins.reserve(entries.size() - *taken);
  for (auto i = entries.size(); i > *taken; --i) selection.coins.push_back(*entries[i - 1].coin);
  return selection;
}

std::optional<PaymentSelection> selectSmallestCovering(const std::vector<BitcoinUtxo>& candidates,
                                                       const BigInt& amount,
                                                       const std::vector<std::int64_t>& outputScriptLengths,
                                                       const FeeRate& rate, std::int64_t changeParts) {
  using namespace payment_selection_detail;
  bool inlineValues = true;
  std::vector<Entry> entries = entriesOf(candidates, nullptr, inlineValues);
  BigInt fee;
  auto taken = popUntil(entries, ByValue{false, inlineValues}, [&](const Entry& e) {
    RunningCover alone(amount, outputScriptLengths, rate, changeParts);
    const bool covers = alone.add(*e.coin);
    fee = alone.fee();
    return covers;
  });
  if (!taken) return std::nullopt;
  return PaymentSelection{fee, {*entries[*taken].coin}};
}

std::optional<PaymentSelection> selectLargestSmaller(const std::vector<BitcoinUtxo>& candidates,
                                                     const BigInt& amount,
                                                     const std::vector<std::int64_t>& outputScriptLengths,
                                                     const FeeRate& rate, std::int64_t changeParts,
                                                     std::int64_t maxInputs) {
  using namespace payment_selection_detail;
  bool inlineValues = true;
  std::vector<Entry> entries = entriesOf(candidates, &amount, inlineValues);
  const auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(maxInputs, 0, std::ssize(entries)));
  // Only the first `maxInputs` in order are ever looked at.
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(keep), entries.end(),
                    ByValue{true, inlineValues});
  entries.resize(keep);
  RunningCover cover(amount, outputScriptLengths, rate, changeParts);
  return firstCoveringPrefix(entries, cover, maxInputs);
}

std::optional<PaymentSelection> selectSpread(const std::vector<BitcoinUtxo>& candidates, const BigInt& amount,
                                             const std::vector<std::int64_t>& outputScriptLengths,
                                             const FeeRate& rate, std::int64_t changeParts, std::int64_t maxInputs,
                                             crypto::SeededRandom& random) {
  using namespace payment_selection_detail;
  bool inlineValues = true;
  std::vector<Entry> byKeyOrder = entriesOf(candidates, &amount, inlineValues);
  std::sort(byKeyOrder.begin(), byKeyOrder.end(), byKey);

  // The coins of one transaction are next to each other in key order (a
  // txid is hex and holds no ":"), so a group is a run of equal txids, and
  // the runs come in order of first appearance.
  struct Group {
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < byKeyOrder.size(); ++i) {
    if (groups.empty() || byKeyOrder[i].coin->txid != byKeyOrder[groups.back().begin].coin->txid) {
      groups.push_back({i, i + 1});
    } else {
      groups.back().end = i + 1;
    }
  }

  shuffle(groups, random);
  std::vector<Entry> laidOut;
  laidOut.reserve(byKeyOrder.size());
  for (const Group& group : groups) {
    if (group.end - group.begin < 2) continue;
    std::span<Entry> coins(byKeyOrder.data() + group.begin, group.end - group.begin);
    shuffle(coins, random);
    laidOut.insert(laidOut.end(), coins.begin(), coins.end());
  }
  for (const Group& group : groups) {
    if (group.end - group.begin == 1) laidOut.push_back(byKeyOrder[group.begin]);
  }

  RunningCover cover(amount, outputScriptLengths, rate, changeParts);
  return firstCoveringPrefix(laidOut, cover, maxInputs);
}

std::optional<PaymentSelection> selectFor(const std::vector<BitcoinUtxo>& candidates, const BigInt& amount,
                                          const std::vector<std::int64_t>& outputScriptLengths, const FeeRate& rate,
                                          const std::optional<PaymentPrivacy>& privacy,
                                          crypto::SeededRandom* random) {
  if (!privacy || random == nullptr) return selectUTXOs(candidates, amount, outputScriptLengths, rate, 1);
  const std::int64_t changeParts = privacy->maxChangeParts;
  if (privacy->spreadInputs) {
    if (auto s = selectSpread(candidates, amount, outputScriptLengths, rate, changeParts, privacy->maxInputs,
                              *random)) {
      return s;
    }
    if (auto s = selectLargestSmaller(candidates, amount, outputScriptLengths, rate, changeParts,
                                      privacy->maxInputs)) {
      return s;
    }
    if (auto s = selectSmallestCovering(candidates, amount, outputScriptLengths, rate, changeParts)) return s;
  }
  if (auto s = selectUTXOs(candidates, amount, outputScriptLengths, rate, changeParts)) return s;
  if (changeParts < 2) return std::nullopt;
  return selectUTXOs(candidates, amount, outputScriptLengths, rate, 1);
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
