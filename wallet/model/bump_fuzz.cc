// BUMPs from outside (merkle services, packages from peers): any bytes end in
// a BUMP or a BUMPException within memory bounded by the input; a BUMP writes
// bytes that read back to the same BUMP, merging it with itself changes
// nothing but the leaf order, merging it with a second BUMP read from the
// bytes after it ends in a BUMP that reads back or a BUMPException, and
// walking any of its leaves to the root ends in a root or a BUMPException.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bitcoin/bytes.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"
#include "wallet/model/bump.h"

namespace {

using qm::wallet::BUMP;
using qm::wallet::BUMPException;
using qm::wallet::Bytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qm::bsv::ByteView bytes(data, size);
  BUMP bump(0, {});
  try {
    bump = BUMP::fromBytes(bytes);
  } catch (const BUMPException&) {
    return 0;
  }
  // The same BUMP read from a reader stops where the BUMP ends.
  qm::bsv::ByteReader reader(bytes);
  QM_FUZZ_CHECK(BUMP::parse(reader) == bump);
  QM_FUZZ_CHECK(reader.position() <= size);

  Bytes once;
  try {
    once = bump.serialize();
  } catch (const qm::StateError&) {
    QM_FUZZ_CHECK(false);  // every leaf read from bytes is hashed or a duplicate
  }
  const BUMP again = BUMP::fromBytes(once);
  QM_FUZZ_CHECK(again == bump);
  QM_FUZZ_CHECK(again.serialize() == once);

  try {
    const BUMP merged = BUMP::merge({bump, bump});
    QM_FUZZ_CHECK(merged == BUMP::merge({bump}));
    QM_FUZZ_CHECK(BUMP::fromBytes(merged.serialize()) == merged);
  } catch (const BUMPException&) {
    // A BUMP that cannot be walked proves no root to merge under.
  }

  try {
    const BUMP second = BUMP::parse(reader);
    const BUMP merged = BUMP::merge({bump, second});
    QM_FUZZ_CHECK(BUMP::fromBytes(merged.serialize()) == merged);
  } catch (const BUMPException&) {
    // No second BUMP, or one of another block, tree or root.
  }

  if (bump.path().empty()) return 0;
  std::size_t walked = 0;
  for (const BUMP::Leaf& leaf : bump.path().front().leaves) {
    if (!leaf.hash || ++walked > 16) continue;
    try {
      const qm::bsv::Hash256 root = bump.computeMerkleRoot(*leaf.hash);
      QM_FUZZ_CHECK(bump.validateMerklePath(*leaf.hash));
      QM_FUZZ_CHECK(again.computeMerkleRoot(*leaf.hash) == root);
    } catch (const BUMPException&) {
      QM_FUZZ_CHECK(!bump.validateMerklePath(*leaf.hash));
    }
  }
  return 0;
}
