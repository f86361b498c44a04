/*
 * Recognises locking scripts from their hex and decides from them whether the wallet can unlock an
 * output or only watches it. Text passes through scriptOfHex, which turns a failed decode into
 * none, and then through a template parser. The ownership rules derive addresses from the keys
 * found and put them to the caller's predicates; nothing is kept between calls.
 */
#include "wallet/model/output_ownership.h"

#include <algorithm>
#include <cctype>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/templates.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "wallet/model/text_helpers.h"

namespace qm::wallet {

namespace {

// The size is compared first because the subtraction would wrap around for a text shorter than the
// tail.
bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<bsv::Script> scriptOfHex(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  try {
    return bsv::Script::fromHex(hex);
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool isP2pkhScript(std::string_view hex) {
  // 25 bytes are 50 hex characters, so other lengths are turned away before any parsing.
  if (hex.size() != 50) return false;
  auto script = scriptOfHex(hex);
  return script && bsv::p2pkhHashOf(*script).has_value();
}

std::optional<std::string> p2pkPublicKeyHex(std::string_view hex) {
  auto script = scriptOfHex(hex);
  if (!script) return std::nullopt;
  auto key = bsv::p2pkPublicKeyOf(*script);
  if (!key) return std::nullopt;
  // Encoding the key afresh gives lower case whatever the case of the input.
  return bsv::toHex(*key);
}

std::vector<std::string> p2pkAddresses(std::string_view hex, bsv::Network network) {
  std::vector<std::string> out;
  auto keyHex = p2pkPublicKeyHex(hex);
  if (!keyHex) return out;
  const bsv::Bytes encoded = bsv::fromHex(*keyHex);
  // The template accepts a key by its shape alone, so the curve check must come before fromBytes.
  if (!crypto::PublicKey::isValid(encoded)) return out;
  const auto key = crypto::PublicKey::fromBytes(encoded);
  for (bool compressed : {true, false}) {
    std::string address = bsv::Address::fromPublicKey(key, network, compressed).toString();
    // Keeps the list free of duplicates while preserving the order, compressed first.
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(std::move(address));
  }
  return out;
}

bool needsNonP2pkhUnlock(std::string_view hex) {
  return BareMultisigScript::parseHex(hex).has_value() || p2pkPublicKeyHex(hex).has_value();
}

std::optional<BareMultisigScript> BareMultisigScript::parse(const bsv::Script& script) {
  auto parsed = bsv::parseMultisig(script);
  if (!parsed) return std::nullopt;
  std::vector<std::string> keys;
  keys.reserve(parsed->publicKeys.size());
  for (const bsv::Bytes& key : parsed->publicKeys) keys.push_back(bsv::toHex(key));
  return BareMultisigScript(parsed->threshold, std::move(keys));
}

std::optional<BareMultisigScript> BareMultisigScript::parseHex(std::string_view hex) {
  auto script = scriptOfHex(hex);
  if (!script) return std::nullopt;
  return parse(*script);
}

std::vector<std::optional<std::string>> BareMultisigScript::keyAddresses(bsv::Network network) const {
  std::vector<std::optional<std::string>> out;
  out.reserve(publicKeys_.size());
  for (const std::string& keyHex : publicKeys_) {
    const bsv::Bytes encoded = bsv::fromHex(keyHex);
    if (!crypto::PublicKey::isValid(encoded)) {
      // An unusable key still takes a place, so that entry i of the result belongs to key i.
      out.emplace_back(std::nullopt);
      continue;
    }
    out.emplace_back(bsv::Address::p2pkh(crypto::hash160(encoded), network).toString());
  }
  return out;
}

// Counts keys, not distinct addresses: a key listed twice in the script counts twice towards the
// threshold. The address returned is the first owned one in script order.
std::optional<std::string> BareMultisigScript::spendableAloneBy(const AddressPredicate& ownsAddress,
                                                                bsv::Network network) const {
  int owned = 0;
  std::optional<std::string> first;
  for (const auto& address : keyAddresses(network)) {
    if (!address || !ownsAddress(*address)) continue;
    if (!first) first = *address;
    ++owned;
  }
  if (owned >= threshold_) return first;
  return std::nullopt;
}

bool unlocksAlone(const AddressPredicate& ownsAddress, bsv::Network network, std::string_view hex) {
  // The tests on the start and end below compare text, so the case has to be settled first.
  const std::string lower = lowerCase(hex);
  if (endsWith(lower, "ae")) {
    auto multisig = BareMultisigScript::parseHex(lower);
    // Other scripts can end in this byte too, for example one whose last push ends in ae; they
    // count as unlockable.
    if (!multisig) return true;
    return multisig->spendableAloneBy(ownsAddress, network).has_value();
  }
  // P2PKH ends in the same opcode, so its prefix is excluded and it falls through to the final
  // true.
  if (endsWith(lower, "ac") && !lower.starts_with("76a914")) {
    const auto addresses = p2pkAddresses(lower, network);
    // Empty both for a script that is not P2PK and for a P2PK key that is off the curve.
    if (addresses.empty()) return true;
    return std::any_of(addresses.begin(), addresses.end(), [&](const std::string& a) { return ownsAddress(a); });
  }
  return true;
}

bool isWatchOnlyOutput(const std::string& address, const AddressPredicate& ownsAddress,
                       const AddressPredicate& watchesAddress, bsv::Network network, std::string_view hex) {
  // For a multisig script the `address` argument plays no part; only the addresses of its keys are
  // asked about.
  if (auto multisig = BareMultisigScript::parseHex(hex)) {
    const auto addresses = multisig->keyAddresses(network);
    const bool watched = std::any_of(addresses.begin(), addresses.end(),
                                     [&](const std::optional<std::string>& a) { return a && watchesAddress(*a); });
    return watched && !multisig->spendableAloneBy(ownsAddress, network).has_value();
  }
  return watchesAddress(address) && !ownsAddress(address);
}

}  // namespace qm::wallet
