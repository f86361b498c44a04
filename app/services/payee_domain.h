#pragma once

// `PayeeDomain`: a web domain that vouches for payees. The domain's server
// lists its payees in "/.well-known/quillmoor.json", each entry signed by the
// payee's identity key; a payer checks that the link's payee is listed for
// the wallet's network with the same payment key before showing the domain.

#include <optional>
#include <string>
#include <string_view>

namespace qm::app {

struct PayeeDomain {
  static constexpr std::string_view kFilePath = "/.well-known/quillmoor.json";

  // Trimmed and lower-cased, one trailing "." removed; none when empty, 254
  // characters or longer, an IPv4 address, a single label, a label that is
  // not 1 to 63 letters, digits and inner hyphens, or a last label of digits.
  static std::optional<std::string> normalize(std::string_view text);
};

}  // namespace qm::app
