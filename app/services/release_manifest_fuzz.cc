// The release manifest and its signature file are outside bytes: any input
// read as a signature file over a fixed manifest, or as a manifest signed by
// the fuzz key, is a verified manifest or a ManifestRejected, never another
// failure; a verified manifest keeps the bytes it was read from, and its
// page link is https.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/services/update_check.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/hash.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "testing/fuzz_check.h"

namespace release_manifest_fuzz {

const qm::crypto::Ed25519KeyPair& key() {
  static const qm::crypto::Ed25519KeyPair pair = [] {
    qm::crypto::Bytes32 seed{};
    seed.fill(7);
    return qm::crypto::Ed25519KeyPair::fromSeed(seed);
  }();
  return pair;
}

qm::app::ReleaseSettings settings() {
  qm::app::ReleaseSettings s;
  s.publicKey = key().publicKey();
  s.siteDomain = "quillmoor.test";
  s.downloadSite = "https://downloads.quillmoor.test";
  return s;
}

std::string signatureOf(const std::string& manifest) {
  return "{\"alg\":\"Ed25519\",\"keyId\":\"" + settings().keyId() + "\",\"signature\":\"" +
         qm::base64Encode(key().sign(qm::crypto::textBytes(manifest))) + "\"}";
}

void check(const std::string& manifest, const std::string& signature) {
  try {
    qm::app::ReleaseManifest m = qm::app::ReleaseManifest::verifyAndParse(manifest, signature, settings());
    QM_FUZZ_CHECK(m.manifestBytes == manifest && m.signatureBytes == signature);
    QM_FUZZ_CHECK(m.pageUrl.rfind("https://", 0) == 0);
    QM_FUZZ_CHECK(m.version.build >= 0);
  } catch (const qm::app::ManifestRejected& rejected) {
    QM_FUZZ_CHECK(!rejected.reason().empty());
    QM_FUZZ_CHECK(rejected.reason().find('\n') == std::string::npos);
  }
}

}  // namespace release_manifest_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace release_manifest_fuzz;
  const std::string input(reinterpret_cast<const char*>(data), size);
  static const std::string manifest =
      R"({"schema":1,"product":"Quillmoor","version":"1.4.2","build":37,"releaseDate":"2026-11-02","pageUrl":"https://quillmoor.test/r"})";
  check(manifest, input);
  check(input, signatureOf(input));
  (void)qm::app::AppVersion::tryParse(input);
  return 0;
}
