/*
 * Splits raw script bytes into chunks, writes chunks back as bytes, builds scripts push by push
 * and converts script numbers. Reading runs through one parser, parseChunks, and its callers
 * differ in what they do with a fault: chunks() throws it, tryChunks() turns it into nullopt, and
 * toAsm() prints the chunks before it and then a marker. Pushes are written by the two-argument
 * addData, which checks the length against the form before it changes the script. Since a chunk
 * remembers its push form, fromChunks gives back the same bytes even for pushes that are longer
 * than they need be.
 */
#include "platform/bitcoin/script.h"

#include <utility>

#include "platform/log/errors.h"

namespace qm::bsv {

bool ScriptChunk::isMinimalPush() const {
  if (!isPush()) return false;
  const std::size_t n = data.size();
  // An empty push is minimal only as the single byte 00; 4c00 also pushes nothing but takes two
  // bytes.
  if (n == 0) return opcode == 0x00;
  // These values have opcodes of their own, so 0105 is refused here, while 0111 (17) goes on to
  // the direct-push test and passes.
  if (n == 1 && (data[0] == 0x81 || (data[0] >= 1 && data[0] <= 16))) return false;
  if (n <= 75) return opcode == n;
  if (n <= 255) return opcode == op(Opcode::OP_PUSHDATA1);
  if (n <= 65535) return opcode == op(Opcode::OP_PUSHDATA2);
  return opcode == op(Opcode::OP_PUSHDATA4);
}

Script Script::fromHex(std::string_view hex) { return Script(qm::bsv::fromHex(hex)); }

Script Script::fromChunks(const std::vector<ScriptChunk>& chunks) {
  Script s;
  for (const ScriptChunk& c : chunks) {
    if (c.isPush()) {
      // Passing the stored opcode keeps the form: the one-argument addData would turn 4c02dddd
      // into 02dddd.
      s.addData(c.data, c.opcode);
    } else {
      s.addOpcode(c.opcode);
    }
  }
  return s;
}

namespace {

// Parses chunks into `out` until the end or the first fault; returns the
// fault's offset and text, or nothing when the whole script parsed.
std::optional<std::pair<std::size_t, std::string>> parseChunks(const Bytes& bytes, std::vector<ScriptChunk>& out) {
  std::size_t pos = 0;
  const std::size_t end = bytes.size();
  while (pos < end) {
    ScriptChunk c;
    c.offset = pos;
    c.opcode = bytes[pos++];
    std::size_t len = 0;
    std::size_t lenBytes = 0;
    if (c.opcode >= 0x01 && c.opcode <= 0x4b) {
      len = c.opcode;
    } else if (c.opcode == op(Opcode::OP_PUSHDATA1)) {
      lenBytes = 1;
    } else if (c.opcode == op(Opcode::OP_PUSHDATA2)) {
      lenBytes = 2;
    } else if (c.opcode == op(Opcode::OP_PUSHDATA4)) {
      lenBytes = 4;
    }
    if (lenBytes > 0) {
      if (end - pos < lenBytes) {
        return std::make_pair(c.offset, opcodeName(c.opcode) + " without its length");
      }
      // The length is little-endian: 4d0100 gives 0x01 | 0x00 << 8, so one data byte follows.
      for (std::size_t i = 0; i < lenBytes; ++i) len |= static_cast<std::size_t>(bytes[pos + i]) << (8 * i);
      pos += lenBytes;
    }
    // Comparing with the bytes left, not with pos + len, avoids overflow: 4effffffff00 asks for
    // 4294967295 bytes with one left and stops here. pos never passes end, so the subtraction
    // cannot wrap.
    if (len > end - pos) {
      return std::make_pair(c.offset, "script push of " + std::to_string(len) + " bytes runs past the end of the script");
    }
    c.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
    // Covers opcode, length bytes and data, 1 + 2 + 1 = 4 for 4d0100ee, so the next chunk starts
    // at offset + size.
    c.size = pos - c.offset;
    // Only whole chunks get here, which lets toAsm print what came before a fault.
    out.push_back(std::move(c));
  }
  return std::nullopt;
}

}  // namespace

std::vector<ScriptChunk> Script::chunks() const {
  std::vector<ScriptChunk> out;
  if (auto fault = parseChunks(bytes_, out)) throw FormatError(fault->second, fault->first);
  return out;
}

std::optional<std::vector<ScriptChunk>> Script::tryChunks() const {
  std::vector<ScriptChunk> out;
  if (parseChunks(bytes_, out)) return std::nullopt;
  return out;
}

std::string Script::toAsm() const {
  std::vector<ScriptChunk> chunks;
  const bool broken = parseChunks(bytes_, chunks).has_value();
  std::string out;
  auto add = [&](const std::string& s) {
    if (!out.empty()) out.push_back(' ');
    out += s;
  };
  for (const ScriptChunk& c : chunks) {
    if (c.isPush()) {
      add(c.data.empty() ? "0" : qm::bsv::toHex(c.data));
    } else {
      add(opcodeName(c.opcode));
    }
  }
  if (broken) add("[error]");
  return out;
}

Script& Script::addOpcode(std::uint8_t opcode) {
  bytes_.push_back(opcode);
  return *this;
}

Script& Script::addData(ByteView data) {
  const std::size_t n = data.size();
  std::uint8_t form;
  if (n == 0) {
    form = 0x00;
  } else if (n <= 75) {
    form = static_cast<std::uint8_t>(n);
  } else if (n <= 255) {
    form = op(Opcode::OP_PUSHDATA1);
  } else if (n <= 65535) {
    form = op(Opcode::OP_PUSHDATA2);
  } else {
    form = op(Opcode::OP_PUSHDATA4);
  }
  return addData(data, form);
}

Script& Script::addData(ByteView data, std::uint8_t form) {
  const std::size_t n = data.size();
  // The push is put together apart from the script, so a RangeError leaves bytes_ as it was.
  ByteWriter w;
  if (form == 0x00) {
    if (n != 0) throw RangeError("OP_0 pushes no data, got " + std::to_string(n) + " bytes");
    w.writeU8(0x00);
  } else if (form <= 0x4b) {
    if (n != form) throw RangeError("push opcode " + std::to_string(form) + " needs exactly that many bytes, got " + std::to_string(n));
    w.writeU8(form);
  } else if (form == op(Opcode::OP_PUSHDATA1)) {
    if (n > 0xFF) throw RangeError("OP_PUSHDATA1 holds at most 255 bytes, got " + std::to_string(n));
    w.writeU8(form);
    w.writeU8(static_cast<std::uint8_t>(n));
  } else if (form == op(Opcode::OP_PUSHDATA2)) {
    if (n > 0xFFFF) throw RangeError("OP_PUSHDATA2 holds at most 65535 bytes, got " + std::to_string(n));
    w.writeU8(form);
    w.writeU16(static_cast<std::uint16_t>(n));
  } else if (form == op(Opcode::OP_PUSHDATA4)) {
    if (n > 0xFFFFFFFFull) throw RangeError("OP_PUSHDATA4 holds at most 4294967295 bytes");
    w.writeU8(form);
    w.writeU32(static_cast<std::uint32_t>(n));
  } else {
    throw RangeError("not a push opcode: " + std::to_string(form));
  }
  w.writeBytes(data);
  bytes_.insert(bytes_.end(), w.bytes().begin(), w.bytes().end());
  return *this;
}

Script& Script::addNumber(std::int64_t n) {
  if (n == 0) return addOpcode(Opcode::OP_0);
  if (n == -1) return addOpcode(Opcode::OP_1NEGATE);
  // 1 becomes 0x51 and 16 becomes 0x60; zero cannot use this formula and has its own opcode above.
  if (n >= 1 && n <= 16) return addOpcode(static_cast<std::uint8_t>(0x50 + n));
  return addData(encodeScriptNumber(n));
}

Script& Script::append(const Script& other) {
  bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
  return *this;
}

// One opcode byte plus 0, 1, 2 or 4 length bytes. The limits must match those in the one-argument
// addData.
std::size_t pushPrefixSize(std::size_t n) {
  if (n <= 75) return 1;
  if (n <= 255) return 2;
  if (n <= 65535) return 3;
  return 5;
}

Bytes encodeScriptNumber(std::int64_t n) {
  Bytes out;
  if (n == 0) return out;
  const bool negative = n < 0;
  // The magnitude of INT64_MIN does not fit a signed value; work unsigned.
  std::uint64_t mag = negative ? (~static_cast<std::uint64_t>(n) + 1) : static_cast<std::uint64_t>(n);
  while (mag != 0) {
    out.push_back(static_cast<std::uint8_t>(mag & 0xFF));
    mag >>= 8;
  }
  // The sign needs the top bit of the last byte. 128 is the byte 80, whose top bit is taken, so it
  // becomes 8000 and -128 becomes 8080; -1 has room and becomes 81.
  if (out.back() & 0x80) {
    out.push_back(negative ? 0x80 : 0x00);
  } else if (negative) {
    out.back() |= 0x80;
  }
  return out;
}

std::int64_t decodeScriptNumber(ByteView bytes, bool requireMinimal, std::size_t maxSize) {
  // The magnitude is gathered in 64 bits, so a ninth byte would be shifted out of range. The
  // nine-byte encoding of INT64_MIN is therefore refused.
  if (maxSize > 8) maxSize = 8;
  if (bytes.size() > maxSize) {
    throw FormatError("script number of " + std::to_string(bytes.size()) + " bytes exceeds " + std::to_string(maxSize));
  }
  if (bytes.empty()) return 0;
  if (requireMinimal && (bytes.back() & 0x7F) == 0) {
    // A last byte of 00 or 80 is needed only when the byte before it uses its top bit: 8000 (128)
    // passes, 0500 does not.
    if (bytes.size() == 1 || (bytes[bytes.size() - 2] & 0x80) == 0) {
      throw FormatError("non-minimally encoded script number");
    }
  }
  std::uint64_t mag = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint8_t b = bytes[i];
    if (i == bytes.size() - 1) b &= 0x7F;
    mag |= static_cast<std::uint64_t>(b) << (8 * i);
  }
  const bool negative = (bytes.back() & 0x80) != 0;
  if (mag > static_cast<std::uint64_t>(INT64_MAX)) throw FormatError("script number out of 64-bit range");
  const auto v = static_cast<std::int64_t>(mag);
  // The magnitude is at most INT64_MAX, so negating cannot overflow; a lone 80, let through
  // without the minimal rule, gives 0.
  return negative ? -v : v;
}

}  // namespace qm::bsv
