#pragma once

// Base58 (the Bitcoin alphabet) and Base58Check.
//
// Base58Check appends a 4-byte checksum, the first four bytes of the double
// SHA-256 of the payload. Hashing lives in the crypto layer, which sits above
// this one, so the Base58Check functions take the double SHA-256 as an
// argument; the Bitcoin layer passes its own.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Each leading zero byte becomes a '1'; the rest is the number in base 58.
std::string base58Encode(std::span<const std::uint8_t> bytes);

// Inverse of base58Encode. Throws FormatError (with the offset) on a
// character outside the alphabet; the empty text gives no bytes.
std::vector<std::uint8_t> base58Decode(std::string_view text);

// The double SHA-256 of the data (SHA-256 applied twice).
using DoubleSha256 = std::function<std::array<std::uint8_t, 32>(std::span<const std::uint8_t>)>;

// Base58 of the payload followed by the first 4 bytes of its double SHA-256.
std::string base58CheckEncode(std::span<const std::uint8_t> payload, const DoubleSha256& hash);

// The payload of a Base58Check text. Throws FormatError when the text is not
// Base58, is shorter than the 4 checksum bytes, or the checksum does not match.
std::vector<std::uint8_t> base58CheckDecode(std::string_view text, const DoubleSha256& hash);

}  // namespace qm
