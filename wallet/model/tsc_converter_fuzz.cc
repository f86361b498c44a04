// TSC proofs from outside (a block explorer's answer, as a map of "txid",
// "blockHeight", "index" and "nodes"): any proof ends in a BUMP or a
// TscConversionException. A BUMP made of a proof holds the txid as a leaf,
// looks sound unless its height is negative, walks to the root the proof's
// own path gives, and, at a height that is not negative, writes bytes that
// read back to the same BUMP.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitcoin/merkle.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"
#include "wallet/model/tsc_converter.h"

namespace {

using qm::Value;
using qm::wallet::BUMP;
using qm::wallet::BUMPException;
using qm::wallet::MerkleProofData;

// The proof of a JSON map, or none when the text is no such map.
std::optional<MerkleProofData> proofOf(std::string_view text) {
  try {
    const Value json = qm::jsonDecode(text);
    MerkleProofData proof;
    proof.txid = json.requireText("txid");
    proof.blockHeight = json.optionalInt("blockHeight").value_or(0);
    proof.index = json.optionalInt("index").value_or(0);
    for (const Value& node : json.requireList("nodes")) proof.nodes.push_back(node.asText());
    proof.rawData = json;
    return proof;
  } catch (const qm::Error&) {
    return std::nullopt;
  }
}

// The hash of a display-order hex text in internal order.
std::optional<qm::bsv::Hash256> internalHash(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = qm::hexDecode(text);
  } catch (const qm::FormatError&) {
    return std::nullopt;
  }
  if (bytes.size() != 32) return std::nullopt;
  qm::bsv::Hash256 hash{};
  for (std::size_t i = 0; i < 32; ++i) hash[i] = bytes[31 - i];
  return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  const std::optional<MerkleProofData> proof = proofOf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!proof) return 0;
  const qm::wallet::TscConverter converter;
  std::optional<BUMP> made;
  try {
    made = converter.convertToBump(*proof);
  } catch (const qm::wallet::TscConversionException&) {
    return 0;
  }
  const BUMP& bump = *made;
  QM_FUZZ_CHECK(bump.blockHeight() == proof->blockHeight);
  QM_FUZZ_CHECK(converter.validateBump(bump) == (proof->blockHeight >= 0));

  // Every input the converter takes is hex of 32 bytes or "*".
  const std::optional<qm::bsv::Hash256> txid = internalHash(proof->txid);
  QM_FUZZ_CHECK(txid.has_value());
  QM_FUZZ_CHECK(bump.findTxidLeaf(*txid) != nullptr);
  std::vector<std::optional<qm::bsv::Hash256>> path;
  for (const std::string& node : proof->nodes) {
    if (node == "*") {
      path.emplace_back(std::nullopt);
    } else {
      path.emplace_back(internalHash(node));
      QM_FUZZ_CHECK(path.back().has_value());
    }
  }
  const qm::bsv::Hash256 root =
      qm::bsv::merkle::merkleRootFromPath(*txid, static_cast<std::uint64_t>(proof->index), path);
  QM_FUZZ_CHECK(bump.computeMerkleRoot(*txid) == root);
  QM_FUZZ_CHECK(bump.validateMerklePath(*txid));

  if (proof->blockHeight < 0) return 0;
  const qm::wallet::Bytes written = bump.serialize();
  const BUMP again = BUMP::fromBytes(written);
  QM_FUZZ_CHECK(again == bump);
  QM_FUZZ_CHECK(again.computeMerkleRoot(*txid) == root);
  return 0;
}
