// Downloaded header chunks from outside, read as both passes read them. The
// first byte chooses the network and how the chunk's manifest entry fits the
// rest, which is the chunk's body: its SHA-256 right or wrong, its header
// count right or one more, a tip the chunk must follow or none, checkpoints.
// Any body ends in headers or a CdnSyncException; headers read write back
// the body, and a chunk that passes its checks links header to header.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitcoin/hashes.h"
#include "platform/log/logger.h"
#include "platform/value/hex.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"
#include "wallet/chain/cdn_header_sync_service.h"

namespace {

using qm::wallet::CdnHeaderSyncService;
using qm::wallet::CdnSyncException;

enum Flags : std::uint8_t {
  kWrongSha = 1 << 2,
  kOneHeaderMore = 1 << 3,
  kTipGiven = 1 << 4,
  kCheckpointWrong = 1 << 5,
};

const qm::wallet::NetworkParams& networkOf(std::uint8_t flags) {
  switch (flags & 3) {
    case 0:
      return qm::wallet::NetworkParams::mainnet();
    case 1:
      return qm::wallet::NetworkParams::testnet();
    default:
      return qm::wallet::NetworkParams::regtest();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  qm::Logger& logger = qm::Logger::get("CdnHeaderSyncService");

  qm::wallet::CdnChunkInfo chunk;
  chunk.filename = "chunk_000000.bin";
  chunk.startHeight = 1000;
  chunk.headerCount = static_cast<std::int64_t>(body.size() / CdnHeaderSyncService::kHeaderSize) +
                      ((flags & kOneHeaderMore) != 0 ? 1 : 0);
  chunk.endHeight = chunk.startHeight + chunk.headerCount - 1;
  chunk.sizeBytes = static_cast<std::int64_t>(body.size());
  const auto digest = qm::bsv::sha256(qm::bsv::ByteView(data + 1, size - 1));
  chunk.sha256 = qm::hexEncode(digest);
  if ((flags & kWrongSha) != 0) chunk.sha256[0] = chunk.sha256[0] == '0' ? '1' : '0';

  std::vector<qm::bsv::BlockHeader> headers;
  try {
    headers = CdnHeaderSyncService::readChunk(body, chunk, logger);
  } catch (const CdnSyncException&) {
    QM_FUZZ_CHECK((flags & (kWrongSha | kOneHeaderMore)) != 0 || body.size() % CdnHeaderSyncService::kHeaderSize != 0);
    return 0;
  }
  QM_FUZZ_CHECK((flags & (kWrongSha | kOneHeaderMore)) == 0);
  std::string written;
  std::vector<qm::bsv::Hash> hashes;
  for (const auto& header : headers) {
    const auto bytes = header.serialize();
    written.append(bytes.begin(), bytes.end());
    hashes.push_back(header.hash());
  }
  QM_FUZZ_CHECK(written == body);

  std::optional<std::string> previous;
  if ((flags & kTipGiven) != 0 && !headers.empty()) previous = headers.front().prevBlock.toString();
  const std::optional<std::string> failure = CdnHeaderSyncService::chunkFailure(
      headers, hashes, chunk.startHeight, previous, networkOf(flags), logger);
  if (!failure) {
    for (std::size_t i = 1; i < headers.size(); ++i) QM_FUZZ_CHECK(headers[i].prevBlock == hashes[i - 1]);
  }

  // Checkpoints at the chunk's last height and beyond it: the one inside
  // holds or not as the flag says; the one beyond is never looked at.
  qm::wallet::CdnManifest manifest;
  if (!hashes.empty()) {
    std::string last = hashes.back().toString();
    if ((flags & kCheckpointWrong) != 0) last[0] = last[0] == '0' ? '1' : '0';
    manifest.checkpoints.emplace_back(chunk.startHeight + static_cast<std::int64_t>(hashes.size()) - 1, last);
  }
  manifest.checkpoints.emplace_back(chunk.startHeight + static_cast<std::int64_t>(hashes.size()), "not a hash");
  bool mismatch = false;
  try {
    CdnHeaderSyncService::verifyCheckpoints(hashes, chunk.startHeight, manifest, logger);
  } catch (const CdnSyncException&) {
    mismatch = true;
  }
  QM_FUZZ_CHECK(mismatch == (!hashes.empty() && (flags & kCheckpointWrong) != 0));
  return 0;
}
