#pragma once

// What the BUMP and BEEF tests share: distinct hashes, leaves, the outcome of
// a step as text (its result or its error's text form), and the published
// examples.

#include <functional>
#include <string>

#include "platform/bitcoin/transaction.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "testing/testdata.h"
#include "wallet/model/bump.h"

namespace qm::wallet::test {

// A distinct 32-byte hash per number.
inline Hash256 hashOf(int n) {
  const std::uint8_t seed[2] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
  return crypto::sha256(seed);
}

inline BUMP::Leaf hashed(std::uint64_t offset, const Hash256& hash, bool txid = false) {
  return BUMP::Leaf{offset, false, txid, hash};
}
inline BUMP::Leaf dup(std::uint64_t offset) { return BUMP::Leaf{offset, true, false, std::nullopt}; }

inline std::string display(const Hash256& internal) { return hex_utils::internalToDisplay(internal); }

// The step's result, or the text form of what it threw.
inline std::string outcome(const std::function<std::string()>& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    return errorText(e);
  }
}

// The merkle root the BUMP gives for `txid` (display order), or the error.
inline std::string rootText(const BUMP& bump, ByteView txid) {
  return outcome([&] { return display(bump.computeMerkleRoot(txid)); });
}

inline Value brc74() { return jsonDecode(qm::testing::readTestdata("brc/brc74_bump.json")); }
inline Value brc62() { return jsonDecode(qm::testing::readTestdata("brc/brc62_beef.json")); }

// A small transaction spending `prevouts` (txid in internal order, output
// index) into one output per amount; `tag` makes otherwise equal ones differ.
inline bsv::Transaction spending(const std::vector<std::pair<Hash256, std::uint32_t>>& prevouts,
                                 const std::vector<std::uint64_t>& amounts, std::uint8_t tag = 0) {
  bsv::Transaction tx;
  for (const auto& [txid, index] : prevouts) {
    tx.inputs.push_back(bsv::TxInput{bsv::OutPoint{txid, index}, bsv::Script(Bytes{0x51, tag}), 0xFFFFFFFE});
  }
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    tx.outputs.push_back(bsv::TxOutput{amounts[i], bsv::Script(Bytes{0x76, 0xA9, static_cast<std::uint8_t>(i), tag})});
  }
  tx.lockTime = tag;
  return tx;
}

// Values the README of the vectors gives for the BEEF example.
inline constexpr const char* kParentTxid = "3ecead27a44d013ad1aae40038acbb1883ac9242406808bb4667c15b4f164eac";
inline constexpr const char* kPaymentTxid = "157428aee67d11123203735e4c540fa1bdab3b36d5882c6f8c5ff79f07d20d1c";
inline constexpr const char* kParentRoot = "bb6f640cc4ee56bf38eb5a1969ac0c16caa2d3d202b22bf3735d10eec0ca6e00";
inline constexpr std::int64_t kParentHeight = 814435;

}  // namespace qm::wallet::test
