// 80-byte block headers from outside (header services, peers, the shipped
// header window): any bytes end in a header or a FormatError, a header writes
// back its own 80 bytes, and its proof-of-work fields never overflow.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/bitcoin/block_header.h"
#include "platform/bitcoin/work.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"

namespace {

using qm::bsv::BlockHeader;
using qm::bsv::Bytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qm::bsv::ByteView bytes(data, size);
  // The input as hash text, as services give block hashes.
  try {
    const qm::bsv::Hash hash = qm::bsv::Hash::fromHex(std::string_view(reinterpret_cast<const char*>(data), size));
    QM_FUZZ_CHECK(qm::bsv::Hash::fromHex(hash.toString()) == hash);
  } catch (const qm::FormatError&) {
  } catch (const qm::bsv::HashStringSizeException&) {
  }

  BlockHeader header;
  try {
    header = BlockHeader::deserialize(bytes);
  } catch (const qm::FormatError&) {
    QM_FUZZ_CHECK(size < BlockHeader::kSize);
    return 0;
  }
  QM_FUZZ_CHECK(size >= BlockHeader::kSize);
  const Bytes written = header.serialize();
  QM_FUZZ_CHECK(written == Bytes(bytes.begin(), bytes.begin() + BlockHeader::kSize));
  QM_FUZZ_CHECK(BlockHeader::deserialize(written) == header);

  const qm::bsv::Hash hash = header.hash();
  const qm::bsv::CompactTarget target = qm::bsv::targetFromBits(header.bits);
  const qm::bsv::Uint256 work = qm::bsv::workFromBits(header.bits);
  if (target.negative || target.overflow || target.target == 0) {
    QM_FUZZ_CHECK(work == 0);
    QM_FUZZ_CHECK(!qm::bsv::meetsTarget(hash.bytes(), header.bits));
  } else {
    QM_FUZZ_CHECK(work > 0);
    QM_FUZZ_CHECK(qm::bsv::targetFromBits(qm::bsv::bitsFromTarget(target.target)).target == target.target);
    QM_FUZZ_CHECK(qm::bsv::meetsTarget(hash.bytes(), header.bits) ==
                  (qm::bsv::hashToNumber(hash.bytes()) <= target.target));
  }
  return 0;
}
