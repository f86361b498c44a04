#pragma once

// Unsigned varints (LEB128) and the multibase base32 alphabet, the small
// encodings every peer-to-peer form is built from: multihashes, CIDs,
// multiaddresses, protobuf fields and length prefixes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace qm::p2p {

// How strictly `readVarint` reads: multiformats values have one encoding
// (no trailing zero group), protobuf readers accept padded ones.
enum class VarintForm { minimal, lenient };

// Reads an unsigned varint at `pos` and moves past it. FormatError (naming
// `what`) when it runs off the end, is longer than ten bytes, overflows 64
// bits, or, in the minimal form, is not minimally encoded.
std::uint64_t readVarint(crypto::ByteView bytes, std::size_t& pos, const char* what,
                         VarintForm form = VarintForm::minimal);
void writeVarint(crypto::Bytes& out, std::uint64_t value);
std::size_t varintSize(std::uint64_t value);

// RFC 4648 base32, lower-case, without padding (multibase "b" without its
// prefix). Decoding refuses other characters and stray bits.
std::string base32Encode(crypto::ByteView bytes);
crypto::Bytes base32Decode(std::string_view text);

}  // namespace qm::p2p
