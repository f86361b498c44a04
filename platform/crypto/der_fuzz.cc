// DER signatures from outside (unlocking scripts, signed messages): the strict
// reader (BIP-66) and the lax one for legacy data end in a signature or a
// FormatError; a strict signature is written back byte for byte, and the two
// readers agree wherever the strict one accepts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/crypto/ecdsa.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"

namespace {

using qm::crypto::Bytes;
using qm::crypto::ByteView;
using qm::crypto::EcdsaSignature;

bool allZero(const qm::crypto::Bytes32& b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView der(data, size);
  const bool strictForm = EcdsaSignature::isStrictDer(der);
  const std::optional<EcdsaSignature> strict = EcdsaSignature::tryFromDer(der);
  QM_FUZZ_CHECK(!strict || strictForm);
  try {
    const EcdsaSignature thrown = EcdsaSignature::fromDer(der);
    QM_FUZZ_CHECK(strict && thrown == *strict);
  } catch (const qm::FormatError&) {
    QM_FUZZ_CHECK(!strict);
  }

  std::optional<EcdsaSignature> lax;
  try {
    lax = EcdsaSignature::fromDerLax(der);
  } catch (const qm::FormatError&) {
  }

  if (strict) {
    // An r or s of the curve order or more stands as zero (the strict reader
    // zeroes that integer, the lax one both); neither form ever verifies.
    const bool outOfRange = allZero(strict->r()) || allZero(strict->s());
    QM_FUZZ_CHECK(lax && (outOfRange || *lax == *strict));
    // Strict DER is the shortest form, so it is what the writer writes.
    const Bytes written = strict->toDer();
    if (!outOfRange) QM_FUZZ_CHECK(written == Bytes(der.begin(), der.end()));
    QM_FUZZ_CHECK(EcdsaSignature::isStrictDer(written));
  }
  if (lax) {
    const Bytes written = lax->toDer();
    QM_FUZZ_CHECK(EcdsaSignature::isStrictDer(written));
    const std::optional<EcdsaSignature> back = EcdsaSignature::tryFromDer(written);
    QM_FUZZ_CHECK(back && *back == *lax);
    QM_FUZZ_CHECK(lax->normalized().isLowS());
  }
  return 0;
}
