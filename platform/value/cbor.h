#pragma once

// CBOR (RFC 8949) for values, with the byte choices that the event journal
// stores; another encoder's defaults would write other bytes.
//
// Writing:
//   null          F6
//   bool          F4 / F5
//   int           major type 0 or 1 with the shortest head, over the whole
//                 signed 64-bit range (never a bignum)
//   double        the shortest of half, single and double precision that
//                 holds the value exactly; NaN as F9 7E 00
//   text          definite-length text string (must be valid UTF-8)
//   bytes         definite-length byte string
//   date-time     tag 0 + text string of DateTime::toIso8601String()
//   list          array: definite length below 512 items, else indefinite
//                 (9F ... FF)
//   map           map in insertion order: definite length below 256 entries,
//                 else indefinite (BF ... FF)
// A value nested deeper than 50 levels fails with a StateError before
// anything deeper is looked at, so a null at depth 51 fails too.
//
// Reading gives:
//   integers (also under tag 1)            int; a value outside the signed
//                                          64-bit range saturates at
//                                          INT64_MIN / INT64_MAX
//   bignums (tags 2 and 3)                 int, saturated the same way
//   floats of any width (also under tag 1) double
//   tag 0 over text                        date-time when DateTime::tryParse
//                                          reads it, else the text
//   other text, tagged or not              text (indefinite ones joined)
//   byte strings (indefinite ones joined)  bytes
//   arrays (whatever the tag)              list
//   maps                                   map; each key is read as a value
//                                          and replaced by its text form
//                                          (1 -> "1"); a repeated key keeps its
//                                          first place and its last value; a
//                                          key whose text form is longer than
//                                          32 bytes per byte it was read from
//                                          (plus 64) is malformed, so nested
//                                          map keys cannot grow exponentially
//   false, true, null                      bool, null
//   undefined, other simple values         the texts "undefined", "simple(N)"
// Other tags are skipped; where tags are stacked, the innermost one decides.
// Malformed input (truncated, a reserved head, a stray break, a chunk of the
// wrong kind, invalid UTF-8, bytes after the item, nesting deeper than the
// encoder writes) throws FormatError with the byte offset. Every length is
// checked against the bytes left before anything is allocated.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/value/value.h"

namespace qm {

class CborValues {
 public:
  // The deepest nesting level that toCbor accepts (the top value is level 0).
  static constexpr int kMaxDepth = 50;
  // The deepest item the decoder accepts, counted in enclosing arrays and
  // maps: what encodeMap writes at most (the map itself plus 50 levels).
  static constexpr int kMaxDecodeDepth = kMaxDepth + 1;

  // Appends the CBOR item of `value`, which sits at nesting level `depth`.
  // Throws StateError "CBOR serialization exceeded maximum depth of 50.
  // Possible circular reference." for a value deeper than kMaxDepth, and
  // ArgumentError for text that is not valid UTF-8; `out` then holds a partial
  // item and must be dropped (encode and encodeMap return nothing).
  static void toCbor(const Value& value, Bytes& out, int depth = 0);

  // The bytes of one item: toCbor at level 0.
  static Bytes encode(const Value& value);

  // The bytes of a string-keyed map form (an event, its metadata): a map
  // whose values are converted at level 0, so a value may be nested 50
  // levels below the map.
  static Bytes encodeMap(const ValueMap& map);

  // The pieces of encodeMap, for writers that encode a map form entry by
  // entry without building it (the journal's events): a head for `entries`
  // entries, then each key with writeText and its value with writeText,
  // writeInt or toCbor at level 0, then writeMapEnd with the same count. The
  // bytes are encodeMap's for the same entries.
  static void writeMapHead(Bytes& out, std::size_t entries);
  static void writeMapEnd(Bytes& out, std::size_t entries);
  // A text string; ArgumentError for text that is not valid UTF-8, as toCbor.
  static void writeText(Bytes& out, std::string_view text);
  static void writeInt(Bytes& out, std::int64_t value);

  // Reads exactly one item and converts it as described above.
  static Value decode(std::span<const std::uint8_t> bytes);

  // Reads one item that must be a map. Malformed bytes throw FormatError; a
  // well-formed item of another kind throws ArgumentError
  // "Expected CBOR map, got <kind>", the kind being the item's after any tags:
  // "integer", "bignum", "byte string", "text string", "date-time text",
  // "array", "float", "boolean", "null", "undefined" or "simple value".
  static ValueMap decodeMap(std::span<const std::uint8_t> bytes);
};

}  // namespace qm
