/*
 * Maps free-form network names to canonical ones, makes prefixed identifiers and decides whether a
 * transaction's lock time has passed. canonical and toAddressNetwork both rest on isMainnet, so an
 * alias added there reaches both. The finality check takes height and time as arguments and keeps
 * no state.
 */
#include "platform/bitcoin/chain_rules.h"

#include <algorithm>
#include <cctype>

#include "platform/crypto/random.h"

namespace qm::bsv {
namespace {

std::string normalized(std::string_view name) {
  // The cast is needed here and for tolower below: both are undefined for negative char values
  // other than EOF.
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!name.empty() && isSpace(name.front())) name.remove_prefix(1);
  while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool NetworkName::isMainnet(std::optional<std::string_view> name) {
  if (!name) return false;
  const std::string n = normalized(*name);
  return n == "main" || n == "mainnet" || n == "livenet";
}

bool NetworkName::isRegtest(std::optional<std::string_view> name) {
  return name && normalized(*name) == "regtest";
}

std::string NetworkName::canonical(std::optional<std::string_view> name) {
  if (isMainnet(name)) return std::string(mainnet);
  if (isRegtest(name)) return std::string(regtest);
  return std::string(testnet);
}

Network NetworkName::toAddressNetwork(std::optional<std::string_view> name) {
  return isMainnet(name) ? Network::mainnet : Network::testnet;
}

std::string uniqueId(std::string_view prefix) { return std::string(prefix) + "-" + crypto::uuidV4(); }

bool isFinalTransaction(const Transaction& tx, std::optional<std::int64_t> height, const DateTime& now) {
  if (tx.lockTime == 0) return true;
  // Final sequence numbers switch the lock time off, so this precedes the time and height tests.
  // Without inputs, all_of is true and the transaction counts as final.
  if (std::all_of(tx.inputs.begin(), tx.inputs.end(),
                  [](const TxInput& in) { return in.sequence == kFinalSequence; })) {
    return true;
  }
  if (tx.lockTime >= kLockTimeThreshold) {
    // Widened to 64 bits first, as the microsecond product would not fit in 32.
    const std::int64_t lockUs = static_cast<std::int64_t>(tx.lockTime) * 1'000'000;
    return lockUs < now.microsecondsSinceEpoch() - std::int64_t{7200} * 1'000'000;
  }
  if (!height) return false;
  return static_cast<std::int64_t>(tx.lockTime) <= *height;
}

}  // namespace qm::bsv
