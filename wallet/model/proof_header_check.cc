/*
 * Checks a merkle proof in a fixed order and turns the first failure into a status: the txid's
 * form, the claimed height, the txid's level-0 leaf, the computed root, then the header lookup and
 * the comparison of roots. The lookup is the one awaited step and comes after all checks that need
 * no header. The hex entry parses its BUMP and hands over to the same coroutine, so both answer
 * alike. Height and index are filled in as they become known.
 */
#include "wallet/model/proof_header_check.h"

#include "platform/value/hex.h"

namespace qm::wallet {
namespace {

// The header stays empty here; height and index carry whatever was known when the check stopped.
ProofHeaderCheck malformed(std::optional<std::int64_t> height, std::optional<std::uint64_t> index, std::string detail) {
  return ProofHeaderCheck{ProofHeaderStatus::malformed, std::nullopt, height, index, std::move(detail)};
}

}  // namespace

std::string ProofHeaderCheck::toString() const {
  std::string out = "ProofHeaderCheck(" + std::string(enumName(status)) + ", height: " +
                    (height ? std::to_string(*height) : "null") + ", index: " + (index ? std::to_string(*index) : "null");
  if (detail) out += ", " + *detail;
  return out + ")";
}

namespace merkle_proof_header_check {

Future<ProofHeaderCheck> checkBumpAgainstHeaders(BUMP bump, LocalHeaderLookup headerAt, std::string txid,
                                                 std::optional<std::int64_t> claimedHeight) {
  Bytes internal;
  bool isHex = true;
  try {
    internal = hex_utils::displayToInternal(txid);
  } catch (const FormatError&) {
    isHex = false;
  }
  if (!isHex) co_return malformed(std::nullopt, std::nullopt, "txid is not hex: " + txid);
  // 62 hex digits decode without error but give 31 bytes, so the length needs its own test.
  if (internal.size() != 32) co_return malformed(std::nullopt, std::nullopt, "txid is not 32 bytes");

  const std::int64_t height = bump.blockHeight();
  if (claimedHeight && *claimedHeight != height) {
    co_return malformed(height, std::nullopt,
                        "claimed height " + std::to_string(*claimedHeight) + " differs from BUMP height " +
                            std::to_string(height));
  }

  const BUMP::Leaf* leaf = nullptr;
  if (!bump.path().empty()) {
    // Transaction ids sit in level 0, so the higher levels are not searched. A leaf flagged
    // duplicate is passed over even when its hash equals the txid.
    for (const BUMP::Leaf& candidate : bump.path().front().leaves) {
      if (!candidate.duplicate && candidate.hash && hex_utils::bytesEqual(*candidate.hash, internal)) {
        leaf = &candidate;
        break;
      }
    }
  }
  if (leaf == nullptr) co_return malformed(height, std::nullopt, "txid " + txid + " is not proved by the BUMP");
  const std::uint64_t index = leaf->offset;

  Hash256 root;
  std::optional<std::string> bumpError;
  try {
    // The leaf is already found, so a failed walk still reports its index, for example height 700,
    // index 3.
    root = bump.computeMerkleRoot(internal);
  } catch (const BUMPException& e) {
    bumpError = e.message();
  }
  if (bumpError) co_return malformed(height, index, *bumpError);

  std::optional<bsv::BlockHeader> header;
  std::optional<std::string> lookupError;
  // Covers both the call and the await, because a lookup may throw before it returns a future or
  // fail through the future.
  try {
    Future<std::optional<bsv::BlockHeader>> lookup = headerAt(height);
    header = co_await lookup;
  } catch (...) {
    lookupError = errorText(std::current_exception());
  }
  if (lookupError) {
    co_return ProofHeaderCheck{ProofHeaderStatus::headerUnknown, std::nullopt, height, index,
                               "header lookup failed: " + *lookupError};
  }
  if (!header) {
    co_return ProofHeaderCheck{ProofHeaderStatus::headerUnknown, std::nullopt, height, index,
                               "no header at height " + std::to_string(height)};
  }
  // Both roots are compared in internal byte order; display order is used just for the detail
  // text.
  if (root == header->merkleRoot.bytes()) {
    co_return ProofHeaderCheck{ProofHeaderStatus::verified, header, height, index, std::nullopt};
  }
  std::string detail = "computed root " + hex_utils::internalToDisplay(root) + " != header root " +
                       header->merkleRoot.toString();
  co_return ProofHeaderCheck{ProofHeaderStatus::rootMismatch, header, height, index, std::move(detail)};
}

Future<ProofHeaderCheck> checkBumpHexAgainstHeaders(std::string bumpHex, LocalHeaderLookup headerAt, std::string txid,
                                                    std::optional<std::int64_t> claimedHeight) {
  // Stays empty when parsing throws, which is how the failure is recognised below.
  std::optional<BUMP> bump;
  std::string parseError;
  try {
    bump = BUMP::fromHex(bumpHex);
  } catch (const std::exception& e) {
    parseError = errorText(e);
  }
  if (!bump) co_return malformed(std::nullopt, std::nullopt, "BUMP does not parse: " + parseError);
  Future<ProofHeaderCheck> check =
      checkBumpAgainstHeaders(std::move(*bump), std::move(headerAt), std::move(txid), claimedHeight);
  co_return co_await check;
}

}  // namespace merkle_proof_header_check
}  // namespace qm::wallet
