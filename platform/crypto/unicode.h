#pragma once

#include <string>
#include <string_view>

namespace qm::crypto {

// Unicode NFKD of UTF-8 text (recovery phrases and pass phrases are
// normalised so before they are hashed). FormatError for invalid UTF-8.
std::string nfkd(std::string_view utf8);

}  // namespace qm::crypto
