#pragma once

// `NetworkParams`: the constants the header code needs for one Bitcoin SV
// network (its name, genesis block, proof-of-work limit and default node
// peers), with the proof-of-work check every header passes through. Exactly
// three instances exist (main, test and regtest) and they live for the whole
// process, so holding a reference to one is always safe.
//
// Targets, hashes read as numbers and the limit are unsigned 256-bit
// integers; compact bits that encode no usable target (sign bit, zero
// mantissa, wider than 256 bits) decode to 0. The compact arithmetic is the
// platform's (platform/bitcoin/work.h); this file only names it per network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitcoin/block_header.h"
#include "platform/bitcoin/work.h"
#include "wallet/model/enum.h"

namespace qm::wallet {

// Why a header's proof of work does not hold, in order of precedence: the
// bits encode no target, the target is easier than the network allows, the
// hash is above the target.
QM_ENUM(ProofOfWorkFailure, noTarget, aboveLimit, hashAboveTarget)

// The outcome of one proof-of-work check; no failure when it holds.
struct ProofOfWorkCheck {
  std::optional<ProofOfWorkFailure> failure;

  bool ok() const { return !failure.has_value(); }
  bool operator==(const ProofOfWorkCheck&) const = default;
};

class HashUtils {
 public:
  // SHA-256 applied twice; the digest bytes as the hash function gives them
  // (internal order); its text form is the display order.
  static bsv::Hash doubleSha256(bsv::ByteView bytes);
};

class NetworkParams {
 public:
  static const NetworkParams& mainnet();
  static const NetworkParams& testnet();
  static const NetworkParams& regtest();
  // Regtest for a regtest name, the main network for "main", "mainnet" or
  // "livenet" (trimmed, any case), the test network for every other name,
  // the empty one included.
  static const NetworkParams& forNetwork(std::string_view name);

  // "mainnet", "testnet" or "regtest".
  const std::string& name() const { return name_; }
  // The 80-byte genesis header as 160 lower-case hex digits.
  const std::string& genesisHeaderHex() const { return genesisHeaderHex_; }
  // The genesis block hash, display order.
  const std::string& genesisHash() const { return genesisHash_; }
  std::uint32_t powLimitBits() const { return powLimitBits_; }
  // Carried per network; the header rules do not consult them.
  bool allowMinDifficultyBlocks() const { return allowMinDifficultyBlocks_; }
  bool noRetargeting() const { return noRetargeting_; }
  // Default node peers, each "host:port", in order; the host names are a
  // setting of the build.
  const std::vector<std::string>& dnsSeeds() const { return dnsSeeds_; }

  // The target of compact bits; 0 when they encode none.
  static bsv::Uint256 bitsToTarget(std::uint32_t bits);
  // The shortest compact form of a target (never with the sign bit); 0 for 0.
  static std::uint32_t targetToBits(const bsv::Uint256& target);
  // bitsToTarget(powLimitBits()).
  const bsv::Uint256& powLimit() const { return powLimit_; }
  // A display-order hash text read as a base-16 number (first digit most
  // significant). FormatError for text that is not hex or longer than 64
  // digits.
  static bsv::Uint256 hashToBigInt(std::string_view displayHex);

  // Target of the bits, then the target against the limit, then the hash
  // against the target; a hash equal to the target holds.
  ProofOfWorkCheck checkProofOfWork(std::uint32_t bits, std::string_view displayHash) const;
  // The same for a hash value (no text round trip).
  ProofOfWorkCheck checkProofOfWork(std::uint32_t bits, const bsv::Hash& hash) const;
  // The sentence that describes a failure of the check for these bits and
  // this hash (bits and limit in lower-case hex without leading zeros).
  std::string describeFailure(ProofOfWorkFailure failure, std::uint32_t bits, std::string_view displayHash) const;

  // The genesis header, decoded.
  const bsv::BlockHeader& genesisHeader() const { return genesisHeader_; }

  NetworkParams(const NetworkParams&) = delete;
  NetworkParams& operator=(const NetworkParams&) = delete;

 private:
  NetworkParams(std::string name, std::string genesisHeaderHex, std::string genesisHash, std::uint32_t powLimitBits,
                bool allowMinDifficultyBlocks, bool noRetargeting, std::vector<std::string> dnsSeeds);
  ProofOfWorkCheck checkTarget(std::uint32_t bits, const bsv::Uint256& hashNumber) const;

  std::string name_;
  std::string genesisHeaderHex_;
  std::string genesisHash_;
  std::uint32_t powLimitBits_;
  bool allowMinDifficultyBlocks_;
  bool noRetargeting_;
  std::vector<std::string> dnsSeeds_;
  bsv::Uint256 powLimit_;
  bsv::BlockHeader genesisHeader_;
};

// Lower-case hex without leading zeros ("1d00ffff").
std::string bitsHex(std::uint32_t bits);

}  // namespace qm::wallet
