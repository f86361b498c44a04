/*
 * Builds the constants of each network on first use and answers whether a block hash meets its
 * claimed difficulty. A check decodes the compact bits to a 256-bit target and reads the hash as a
 * number of the same width; both public forms of the check end in checkTarget, which holds the two
 * against the network's limit. The outcome is a value, while malformed hash text throws instead.
 * describeFailure turns such an outcome into words from the same bits and hash without checking
 * again.
 */
#include "wallet/chain/network_params.h"

#include <cstdio>
#include <sstream>

#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/hashes.h"
#include "platform/log/errors.h"

// The DNS seed host names are settings of the build (see CMakeLists.txt).
// Each is one text of host names separated by ",".
#ifndef QM_MAINNET_DNS_SEEDS
#define QM_MAINNET_DNS_SEEDS "seed.bitcoinsv.io,seed.satoshisvision.network,seed.bitcoinseed.directory"
#endif
#ifndef QM_TESTNET_DNS_SEEDS
// Adjacent literals join into one text, so the comma that ends the first literal is what keeps its
// last name apart from the next.
#define QM_TESTNET_DNS_SEEDS                                                                   \
  "testnet-seed.bitcoinsv.io,testnet-seed.bitcoincloud.net,testnet-seed.bitcoinseed.directory," \
  "testnet-seed.satoshisvision.network,testnet-seed.cascharia.com"
#endif

namespace qm::wallet {

namespace {

// "a,b" and 8333 give {"a:8333", "b:8333"}; blanks around names are dropped.
std::vector<std::string> withPort(std::string_view hosts, int port) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  // With "a,b" the start goes 0, 2, 4 and the loop ends as 4 > 3. A start equal to the size, as
  // after a trailing comma, is still valid for substr and gives a blank name, which is dropped.
  while (start <= hosts.size()) {
    std::size_t end = hosts.find(',', start);
    if (end == std::string_view::npos) end = hosts.size();
    std::string_view host = hosts.substr(start, end - start);
    while (!host.empty() && host.front() == ' ') host.remove_prefix(1);
    while (!host.empty() && host.back() == ' ') host.remove_suffix(1);
    if (!host.empty()) entries.push_back(std::string(host) + ":" + std::to_string(port));
    start = end + 1;
  }
  return entries;
}

}  // namespace

bsv::Hash HashUtils::doubleSha256(bsv::ByteView bytes) { return bsv::Hash(bsv::doubleSha256(bytes)); }

// Members are initialised in the order the class declares them. genesisHeader_ reads the member
// genesisHeaderHex_, since the parameter has been moved from by then, so that text must stay
// declared before it.
NetworkParams::NetworkParams(std::string name, std::string genesisHeaderHex, std::string genesisHash,
                             std::uint32_t powLimitBits, bool allowMinDifficultyBlocks, bool noRetargeting,
                             std::vector<std::string> dnsSeeds)
    : name_(std::move(name)),
      genesisHeaderHex_(std::move(genesisHeaderHex)),
      genesisHash_(std::move(genesisHash)),
      powLimitBits_(powLimitBits),
      allowMinDifficultyBlocks_(allowMinDifficultyBlocks),
      noRetargeting_(noRetargeting),
      dnsSeeds_(std::move(dnsSeeds)),
      powLimit_(bitsToTarget(powLimitBits)),
      genesisHeader_(bsv::BlockHeader::deserialize(bsv::fromHex(genesisHeaderHex_))) {}

// The local static is built once, on the first call, even when threads race for it. The limit bits
// passed here must equal the bits inside the header text.
const NetworkParams& NetworkParams::mainnet() {
  static const NetworkParams params(
      "mainnet",
      "0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12b27ac72c3e67768f617fc81bc3"
      "888a51323a9fb8aa4b1e5e4a29ab5f49ffff001d1dac2b7c",
      "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f", 0x1d00ffff, false, false,
      withPort(QM_MAINNET_DNS_SEEDS, 8333));
  return params;
}

const NetworkParams& NetworkParams::testnet() {
  static const NetworkParams params(
      "testnet",
      "0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12b27ac72c3e67768f617fc81bc3"
      "888a51323a9fb8aa4b1e5e4adae5494dffff001d1aa4ae18",
      "000000000933ea01ad0ee984209779baaec3ced90fa3f408719526f8d77f4943", 0x1d00ffff, true, false,
      withPort(QM_TESTNET_DNS_SEEDS, 18333));
  return params;
}

// The limit is 0x7fffff << 232, just under 2^255, so about every second hash meets it.
const NetworkParams& NetworkParams::regtest() {
  static const NetworkParams params(
      "regtest",
      "0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12b27ac72c3e67768f617fc81bc3"
      "888a51323a9fb8aa4b1e5e4adae5494dffff7f2002000000",
      "0f9188f13cb7b2c71f2a335e3a4fc328bf5beb436012afca590b1a11466e2206", 0x207fffff, true, true, {});
  return params;
}

const NetworkParams& NetworkParams::forNetwork(std::string_view name) {
  if (bsv::NetworkName::isRegtest(name)) return regtest();
  if (bsv::NetworkName::isMainnet(name)) return mainnet();
  return testnet();
}

bsv::Uint256 NetworkParams::bitsToTarget(std::uint32_t bits) {
  const bsv::CompactTarget t = bsv::targetFromBits(bits);
  // A set sign bit, a zero mantissa and a target wider than 256 bits all
  // mean "no target"; the platform flags the first and last.
  if (t.negative || t.overflow || (bits & 0x800000u) != 0) return 0;
  // 0x1d00ffff has size 0x1d = 29 and mantissa 0xffff, giving 0xffff << 8 * (29 - 3) = 0xffff <<
  // 208. A zero mantissa needs no test above, as its target is already 0.
  return t.target;
}

std::uint32_t NetworkParams::targetToBits(const bsv::Uint256& target) {
  if (target == 0) return 0;
  return bsv::bitsFromTarget(target);
}

bsv::Uint256 NetworkParams::hashToBigInt(std::string_view displayHex) {
  // 64 digits of 4 bits fill the 256 bits; a longer text would push its first digits out
  // unnoticed.
  if (displayHex.size() > 64) throw FormatError("Hash text longer than 64 digits: " + std::string(displayHex));
  bsv::Uint256 n = 0;
  for (char c : displayHex) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      throw FormatError("Invalid hex string: " + std::string(displayHex));
    }
    n = (n << 4) | static_cast<unsigned>(d);
  }
  return n;
}

ProofOfWorkCheck NetworkParams::checkTarget(std::uint32_t bits, const bsv::Uint256& hashNumber) const {
  const bsv::Uint256 target = bitsToTarget(bits);
  // Must come first: a target of 0 is below every limit, and a hash of 0 would not exceed it, so
  // the later tests would let it pass.
  if (target == 0) return {ProofOfWorkFailure::noTarget};
  if (target > powLimit_) return {ProofOfWorkFailure::aboveLimit};
  if (hashNumber > target) return {ProofOfWorkFailure::hashAboveTarget};
  return {};
}

// The text is parsed before the bits are looked at, so bad text throws even when the bits encode
// no target.
ProofOfWorkCheck NetworkParams::checkProofOfWork(std::uint32_t bits, std::string_view displayHash) const {
  return checkTarget(bits, hashToBigInt(displayHash));
}

ProofOfWorkCheck NetworkParams::checkProofOfWork(std::uint32_t bits, const bsv::Hash& hash) const {
  return checkTarget(bits, bsv::hashToNumber(hash.bytes()));
}

std::string NetworkParams::describeFailure(ProofOfWorkFailure failure, std::uint32_t bits,
                                           std::string_view displayHash) const {
  switch (failure) {
    case ProofOfWorkFailure::noTarget:
      return "bits 0x" + bitsHex(bits) + " encode no valid target";
    case ProofOfWorkFailure::aboveLimit:
      return "bits 0x" + bitsHex(bits) + " are easier than the " + name_ + " powLimit 0x" + bitsHex(powLimitBits_);
    case ProofOfWorkFailure::hashAboveTarget:
      return "hash " + std::string(displayHash) + " exceeds target for bits 0x" + bitsHex(bits);
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "";
}

std::string bitsHex(std::uint32_t bits) {
  // 32 bits print as at most 8 digits plus the terminator.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", bits);
  return buffer;
}

}  // namespace qm::wallet
