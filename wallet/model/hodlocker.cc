/*
 * Builds and recognises HODLocker locking scripts and answers questions about the coins they lock.
 * HodlockerTemplate joins prefix, owner hash, height and tail into a script, and its parseHex
 * takes the same layout apart again in the same order. HodlockerLock holds the hash and height
 * that come out, and goes through the shared standard() template whenever it needs the tail. The
 * coin helpers at the end look only at a coin's metadata, status and amount, not at its script.
 */
#include "wallet/model/hodlocker.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "platform/bitcoin/keys.h"
#include "platform/log/errors.h"
#include "platform/value/value.h"
#include "wallet/model/text_helpers.h"

// Written by the build from resources/hodlocker/tail.hex, whose bytes the
// build has checked (cmake/hodlocker_tail.cmake).
namespace qm::wallet::detail {
extern const char* const kHodlockerTailHex;
}  // namespace qm::wallet::detail

namespace qm::wallet {

namespace {

constexpr std::string_view kPrefixHex =
    "2097dfd76851bf465e8f715593b217714858bbe9570ff3bd5e33840a34e20ff0262102ba79df5f8ae7604a9830f03c7933028186aede"
    "0675a16f025dc4f8be8eec0382201008ce7480da41702918d1ec8e6849ba32b4d65b1e40dc669c31a1e6306b266c000014";
// The prefix has 206 digits and the 20-byte hash 40 more, together 246.
constexpr std::size_t kHashEnd = 246;  // hex digits of prefix + owner hash
constexpr std::int64_t kMaxLockHeight = 499999999;

// The unsigned char parameter matters: isxdigit is undefined for negative values. Empty text
// passes, so callers check the length themselves.
bool isHexText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

// ---- HodlockerTemplate ----

const std::string& HodlockerTemplate::prefixHex() {
  static const std::string prefix(kPrefixHex);
  return prefix;
}

// tailHex_ is computed from the member tail_, because the parameter has been moved from by then.
// This relies on tail_ being declared before tailHex_.
HodlockerTemplate::HodlockerTemplate(bsv::Bytes tail) : tail_(std::move(tail)), tailHex_(bsv::toHex(tail_)) {}

const HodlockerTemplate& HodlockerTemplate::standard() {
  // Built on the first call and shared from then on, so the tail is decoded once.
  static const HodlockerTemplate shipped(bsv::fromHex(detail::kHodlockerTailHex));
  return shipped;
}

bsv::Script HodlockerTemplate::lockingScript(const bsv::Hash160& ownerPubkeyHash, std::int64_t lockHeight) const {
  if (lockHeight < 1 || lockHeight > kMaxLockHeight) {
    throw ArgumentError::value(std::to_string(lockHeight), "lockHeight",
                               "a HODLocker lock height lies between 1 and 499999999");
  }
  bsv::Script script(bsv::fromHex(kPrefixHex));
  bsv::Bytes body(ownerPubkeyHash.begin(), ownerPubkeyHash.end());
  // The prefix already ends in the opcode that pushes 20 bytes, so the hash is appended as bare
  // bytes; adding it as a push would put in a second length byte.
  script.append(bsv::Script(std::move(body)));
  script.addNumber(lockHeight);
  script.append(bsv::Script(tail_));
  return script;
}

std::optional<HodlockerLock> HodlockerTemplate::parseHex(std::string_view hex) const {
  // The prefix and tail constants are in lower case, so the text must be too before it is
  // compared.
  const std::string text = lowerCase(hex);
  if (text.size() < kHashEnd + 2 || !text.starts_with(kPrefixHex)) return std::nullopt;
  const std::string_view view = text;
  const std::string_view hash = view.substr(kPrefixHex.size(), 40);
  if (!isHexText(hash)) return std::nullopt;
  const std::string_view opcodeHex = view.substr(kHashEnd, 2);
  if (!isHexText(opcodeHex)) return std::nullopt;
  const std::uint8_t opcode = bsv::fromHex(opcodeHex)[0];

  std::int64_t height = 0;
  std::size_t tailStart = kHashEnd + 2;
  if (opcode >= 0x51 && opcode <= 0x60) {
    // 0x51 stands for 1 and 0x60 for 16.
    height = opcode - 0x50;
  } else if (opcode >= 0x01 && opcode <= 0x04) {
    // The opcode is itself the number of bytes pushed, lowest byte first: 03 00 35 0c gives
    // 0x0c3500, a height of 800000.
    const std::size_t n = opcode;
    if (text.size() < tailStart + 2 * n) return std::nullopt;
    const std::string_view pushed = view.substr(tailStart, 2 * n);
    if (!isHexText(pushed)) return std::nullopt;
    const bsv::Bytes bytes = bsv::fromHex(pushed);
    if ((bytes.back() & 0x80) != 0) return std::nullopt;  // negative
    // A last byte of zero is needed only to keep the sign bit clear: 80 00 is 128 and passes,
    // while 05 00 is refused, as is a single 00.
    if (bytes.back() == 0 && (n == 1 || (bytes[n - 2] & 0x80) == 0)) return std::nullopt;  // not minimal
    for (std::size_t i = n; i-- > 0;) height = (height << 8) | bytes[i];
    tailStart += 2 * n;
  } else {
    return std::nullopt;
  }
  // The whole rest is compared, so extra bytes after the tail also give none.
  if (view.substr(tailStart) != tailHex_) return std::nullopt;
  return HodlockerLock(hash, height);
}

// ---- HodlockerLock ----

HodlockerLock::HodlockerLock(std::string_view ownerPubkeyHash, std::int64_t lockHeight)
    : ownerPubkeyHash_(lowerCase(ownerPubkeyHash)), lockHeight_(lockHeight) {
  // The length is checked as well as the digits because later methods copy the decoded hash into a
  // fixed 20-byte array.
  if (ownerPubkeyHash_.size() != 40 || !isHexText(ownerPubkeyHash_)) {
    throw ArgumentError::value(std::string(ownerPubkeyHash), "ownerPubkeyHash",
                               "a public key hash is 40 hex digits");
  }
}

std::optional<HodlockerLock> HodlockerLock::parseHex(std::string_view hex) {
  // Turns most other scripts away on the prefix alone, before the full text is copied to lower
  // case.
  if (!looksLike(hex)) return std::nullopt;
  return HodlockerTemplate::standard().parseHex(hex);
}

std::optional<HodlockerLock> HodlockerLock::parse(const bsv::Script& script) { return parseHex(script.toHex()); }

bool HodlockerLock::looksLike(std::string_view hex) {
  if (hex.size() < kPrefixHex.size()) return false;
  return lowerCase(hex.substr(0, kPrefixHex.size())) == kPrefixHex;
}

// The constructor accepts any height, so one outside 1 to 499999999 throws only here, in the
// template.
bsv::Script HodlockerLock::lockingScript() const {
  bsv::Hash160 hash{};
  const bsv::Bytes bytes = bsv::fromHex(ownerPubkeyHash_);
  std::copy(bytes.begin(), bytes.end(), hash.begin());
  return HodlockerTemplate::standard().lockingScript(hash, lockHeight_);
}

std::string HodlockerLock::ownerAddress(bsv::Network network) const {
  bsv::Hash160 hash{};
  const bsv::Bytes bytes = bsv::fromHex(ownerPubkeyHash_);
  std::copy(bytes.begin(), bytes.end(), hash.begin());
  return bsv::Address::p2pkh(hash, network).toString();
}

Value HodlockerLock::metadata(bsv::Network network) const {
  return Value::map({{"pluginId", "hodlocker"},
                     {"scriptType", "hodlocker"},
                     {"lockHeight", lockHeight_},
                     {"ownerAddress", ownerAddress(network)}});
}

std::int64_t HodlockerLock::unlockSize(std::int64_t lockingScriptLength) {
  const auto varint = [](std::int64_t x) -> std::int64_t {
    return static_cast<std::int64_t>(bsv::varIntSize(static_cast<std::uint64_t>(x)));
  };
  const auto push = [](std::int64_t x) -> std::int64_t {
    return static_cast<std::int64_t>(bsv::pushPrefixSize(static_cast<std::size_t>(x)));
  };
  // Each length prefix depends on the size of what it precedes, so the sizes are worked out from
  // the inside out. For a 934-byte locking script the preimage is 934 + 3 + 156 = 1093, the
  // unlocking script 1093 + 3 + 108 = 1204 and the transaction 1204 + 3 + 84 = 1291 bytes.
  const std::int64_t preimage = lockingScriptLength + varint(lockingScriptLength) + 156;
  const std::int64_t unlocking = preimage + push(preimage) + 108;
  return unlocking + varint(unlocking) + 84;
}

bool HodlockerLock::isLockedCoin(const BitcoinUtxo& coin) {
  // The kind is tested before each access, so a coin with no metadata, or with metadata of another
  // shape, is simply not locked.
  if (!coin.pluginMetadata || !coin.pluginMetadata->isMap()) return false;
  const Value* id = coin.pluginMetadata->get("pluginId");
  return id != nullptr && id->isText() && id->asText() == "hodlocker";
}

BigInt HodlockerLock::lockedSatoshis(const std::vector<BitcoinUtxo>& coins) {
  BigInt total;
  for (const BitcoinUtxo& coin : coins) {
    // Coins in any status other than these two still count towards the total.
    if (!isLockedCoin(coin) || coin.status == UTXOStatus::spent || coin.status == UTXOStatus::voided) continue;
    total = total + coin.satoshis;
  }
  return total;
}

std::string HodlockerLock::toString() const {
  return "HodlockerLock(" + ownerPubkeyHash_ + " until " + std::to_string(lockHeight_) + ")";
}

std::ostream& operator<<(std::ostream& os, const HodlockerLock& lock) { return os << lock.toString(); }

}  // namespace qm::wallet
