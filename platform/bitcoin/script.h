#pragma once

// Scripts: the raw bytes, their chunks (opcodes and pushes, each push with the
// form it was written in), a builder and the script-number codec. A script is
// kept as its bytes, so a script that does not parse still round-trips; the
// interpreter walks the chunks and their offsets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/opcodes.h"

namespace qm::bsv {

struct ScriptChunk {
  // The opcode byte. For a push it is the push form: 0x00 (empty push),
  // 0x01..0x4b (direct), OP_PUSHDATA1, OP_PUSHDATA2 or OP_PUSHDATA4.
  std::uint8_t opcode = 0;
  // The pushed bytes; empty for other opcodes.
  Bytes data;
  // Where the chunk starts in the script, and how many bytes it takes there.
  std::size_t offset = 0;
  std::size_t size = 1;

  bool isPush() const { return opcode <= op(Opcode::OP_PUSHDATA4); }
  // True when the push uses the shortest form for its data (the small-number
  // opcodes OP_1NEGATE and OP_1..OP_16 are the minimal form of one-byte
  // values -1 and 1..16, so a direct push of those is not minimal).
  bool isMinimalPush() const;
  bool operator==(const ScriptChunk&) const = default;
};

class Script {
 public:
  Script() = default;
  explicit Script(Bytes bytes) : bytes_(std::move(bytes)) {}
  static Script fromHex(std::string_view hex);
  // From chunks, each written in its own push form.
  static Script fromChunks(const std::vector<ScriptChunk>& chunks);

  const Bytes& bytes() const { return bytes_; }
  std::string toHex() const { return qm::bsv::toHex(bytes_); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // The chunks; FormatError when a push runs past the end of the script.
  std::vector<ScriptChunk> chunks() const;
  std::optional<std::vector<ScriptChunk>> tryChunks() const;
  // Assembly: pushes as hex of their data ("0" for an empty push), other
  // opcodes by name. A script that does not parse ends in "[error]".
  std::string toAsm() const;

  // Builder steps (append to this script).
  Script& addOpcode(std::uint8_t opcode);
  Script& addOpcode(Opcode opcode) { return addOpcode(op(opcode)); }
  // The shortest push of `data` (not the small-number opcodes: those change
  // what a push means to a reader of data).
  Script& addData(ByteView data);
  // A push in the given form (0x00..0x4e); RangeError when the data does not
  // fit the form.
  Script& addData(ByteView data, std::uint8_t form);
  // A number: OP_0, OP_1NEGATE, OP_1..OP_16, otherwise a minimal push of its
  // script-number encoding.
  Script& addNumber(std::int64_t n);
  Script& append(const Script& other);

  bool operator==(const Script&) const = default;

 private:
  Bytes bytes_;
};

// Byte size of the shortest push opcode(s) in front of `n` data bytes: 1 up to
// 75, 2 up to 255, 3 up to 65535, 5 above.
std::size_t pushPrefixSize(std::size_t n);

// Script numbers: little-endian magnitude with the sign in the top bit of the
// last byte, zero as the empty string.
Bytes encodeScriptNumber(std::int64_t n);
// Decodes up to `maxSize` bytes (at most 8); with `requireMinimal`, refuses a
// needless trailing zero or sign byte. FormatError on failure.
std::int64_t decodeScriptNumber(ByteView bytes, bool requireMinimal = true, std::size_t maxSize = 8);

}  // namespace qm::bsv
