// Payee domain files come from any web server a payment link names: any
// bytes give a check result without throwing, one of the problems unless an
// entry's signature verifies (which made-up bytes never do for the fixed
// payee here), and a shown name is at most 60 code points. Domain texts
// normalize to a form that normalizes to itself.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/services/payee_domain.h"
#include "testing/fuzz_check.h"

namespace payee_domain_fuzz {

std::size_t codePoints(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace payee_domain_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::app;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string peer = "12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA";
  const std::string key = "02a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
  for (bool byPeer : {true, false}) {
    const DomainCheck c =
        PayeeDomain::verifyFile(input, "shop.example", "main", key, byPeer ? std::optional<std::string>(peer) : std::nullopt);
    QM_FUZZ_CHECK(c.problem.has_value());
    QM_FUZZ_CHECK(!c.name);
  }
  if (auto name = PayeeDomain::cleanName(input)) {
    QM_FUZZ_CHECK(payee_domain_fuzz::codePoints(*name) <= PayeeDomain::kMaxNameCodePoints);
  }
  if (size <= 300) {
    if (auto d = PayeeDomain::normalize(input)) {
      QM_FUZZ_CHECK(PayeeDomain::normalize(*d) == d);
      (void)PayeeDomain::isPrivateName(*d);
    }
  }
  return 0;
}
