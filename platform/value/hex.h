#pragma once

// Hex text and bytes. Hex is written in lower case and read in either case.
// A txid, block hash or merkle node travels as hex in display order (the
// digest reversed); binary formats hold it in internal order (the digest as
// computed). The hex_utils functions convert between the two.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Lower-case hex of the bytes, two digits per byte.
std::string hexEncode(std::span<const std::uint8_t> bytes);

// Strict hex decoding: an even number of hex digits (either case), nothing
// else. Throws FormatError (with the offset of the fault) on an odd length or
// a character that is not a hex digit.
std::vector<std::uint8_t> hexDecode(std::string_view hex);

namespace hex_utils {

// True when both have the same length and the same byte at every position.
bool bytesEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// A new byte array with the bytes in reverse order.
std::vector<std::uint8_t> reverseBytes(std::span<const std::uint8_t> bytes);

// Hex of a hash in display order to its bytes in internal order (decoded,
// then reversed). Throws hexDecode's FormatError on bad hex.
std::vector<std::uint8_t> displayToInternal(std::string_view displayHex);

// Bytes of a hash in internal order to lower-case hex in display order.
std::string internalToDisplay(std::span<const std::uint8_t> internalBytes);

// Lenient reading of hex that may carry "0x" prefixes: every "0x" anywhere in
// the text is removed, then each pair of characters is one byte. Throws
// RangeError when an odd number of characters remains (the last pair is
// incomplete) and FormatError when a pair is not two hex digits.
std::vector<std::uint8_t> hexToBytes(std::string_view text);

}  // namespace hex_utils
}  // namespace qm
