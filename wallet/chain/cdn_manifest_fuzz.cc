// Header download manifests from outside: any text ends in a manifest or one
// of the system's errors, every chunk file name read is one path segment,
// and a manifest read writes back a form that reads as the same manifest.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"
#include "wallet/chain/cdn_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qm::wallet::CdnManifest;
  qm::Value json;
  try {
    json = qm::jsonDecode(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const qm::FormatError&) {
    return 0;
  }
  CdnManifest manifest;
  try {
    manifest = CdnManifest::fromJson(json);
  } catch (const qm::Error&) {
    return 0;
  }
  for (const auto& chunk : manifest.chunks) QM_FUZZ_CHECK(qm::wallet::isSafeChunkFileName(chunk.filename));
  const qm::Value written = manifest.toJson();
  QM_FUZZ_CHECK(CdnManifest::fromJson(written) == manifest);
  QM_FUZZ_CHECK(CdnManifest::fromJson(qm::jsonDecode(qm::jsonEncode(written))) == manifest);
  return 0;
}
