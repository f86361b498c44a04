#include "platform/value/cbor.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "platform/log/errors.h"

namespace qm {
namespace {

constexpr std::uint8_t kBreak = 0xff;
constexpr std::size_t kArrayDefiniteBelow = 512;
constexpr std::size_t kMapDefiniteBelow = 256;
// A decoded key that is not a plain text string becomes its text form, which
// may be at most this many bytes per byte it was read from, plus the slack
// (a float key of three bytes reads "5.960464477539063e-08").
constexpr std::size_t kKeyTextPerByte = 32;
constexpr std::size_t kKeyTextSlack = 64;

enum Major : std::uint8_t {
  kUnsigned = 0,
  kNegative = 1,
  kByteString = 2,
  kTextString = 3,
  kArray = 4,
  kMap = 5,
  kTag = 6,
  kSimple = 7,
};

// --- UTF-8 ------------------------------------------------------------------

// Position of the first byte that breaks UTF-8 (overlong forms, surrogates
// and code points above U+10FFFF included), or npos.
std::size_t invalidUtf8At(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, the usual case, eight bytes at a time.
    while (n - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i == n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    std::uint32_t min;
    if ((c & 0xe0) == 0xc0) {
      len = 2, cp = c & 0x1f, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3, cp = c & 0x0f, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return i;
    }
    if (n - i < len) return i;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return i;
      cp = cp << 6 | (p[i + k] & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return i;
    i += len;
  }
  return std::string_view::npos;
}

// --- Floats -----------------------------------------------------------------

// The half-precision bits of `f` when it converts without loss.
bool toHalf(float f, std::uint16_t& half) {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
  std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  int exp = static_cast<int>((bits >> 23) & 0xff);
  std::uint32_t mant = bits & 0x7fffff;
  if (exp == 0xff) {  // infinity (NaN is handled before)
    half = sign | 0x7c00;
    return mant == 0;
  }
  if (exp == 0) {  // zero, or a single subnormal (far below half's range)
    half = sign;
    return mant == 0;
  }
  int e = exp - 127;
  if (e > 15) return false;
  if (e >= -14) {  // normal half: 10 mantissa bits
    if ((mant & 0x1fff) != 0) return false;
    half = static_cast<std::uint16_t>(sign | (e + 15) << 10 | mant >> 13);
    return true;
  }
  if (e >= -24) {  // subnormal half: value = m * 2^-24
    std::uint32_t full = mant | 0x800000;
    int shift = -1 - e;  // 14 .. 23
    if ((full & ((1u << shift) - 1)) != 0) return false;
    half = static_cast<std::uint16_t>(sign | (full >> shift));
    return true;
  }
  return false;
}

double fromHalf(std::uint16_t half) {
  int exp = (half >> 10) & 0x1f;
  int mant = half & 0x3ff;
  double value;
  if (exp == 0) {
    value = std::ldexp(mant, -24);
  } else if (exp != 31) {
    value = std::ldexp(mant + 1024, exp - 25);
  } else {
    value = mant == 0 ? std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::quiet_NaN();
  }
  return (half & 0x8000) ? -value : value;
}

// --- Writing ----------------------------------------------------------------

void writeHead(Bytes& out, std::uint8_t major, std::uint64_t arg) {
  std::uint8_t m = static_cast<std::uint8_t>(major << 5);
  if (arg < 24) {
    out.push_back(static_cast<std::uint8_t>(m | arg));
  } else if (arg <= 0xff) {
    out.push_back(m | 24);
    out.push_back(static_cast<std::uint8_t>(arg));
  } else if (arg <= 0xffff) {
    out.push_back(m | 25);
    out.push_back(static_cast<std::uint8_t>(arg >> 8));
    out.push_back(static_cast<std::uint8_t>(arg));
  } else if (arg <= 0xffffffffULL) {
    out.push_back(m | 26);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(arg >> shift));
  } else {
    out.push_back(m | 27);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(arg >> shift));
  }
}

void writeInt(Bytes& out, std::int64_t v) {
  if (v >= 0) {
    writeHead(out, kUnsigned, static_cast<std::uint64_t>(v));
  } else {
    // -1 - v without overflow: the bitwise complement.
    writeHead(out, kNegative, ~static_cast<std::uint64_t>(v));
  }
}

void writeDouble(Bytes& out, double d) {
  if (std::isnan(d)) {
    out.insert(out.end(), {0xf9, 0x7e, 0x00});
    return;
  }
  if (std::isinf(d) || std::fabs(d) <= std::numeric_limits<float>::max()) {
    float f = static_cast<float>(d);
    if (static_cast<double>(f) == d) {
      std::uint16_t half;
      if (toHalf(f, half)) {
        out.insert(out.end(), {0xf9, static_cast<std::uint8_t>(half >> 8), static_cast<std::uint8_t>(half)});
        return;
      }
      std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
      out.push_back(0xfa);
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
      return;
    }
  }
  std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
  out.push_back(0xfb);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

void writeText(Bytes& out, std::string_view s) {
  if (invalidUtf8At(s) != std::string_view::npos) {
    throw ArgumentError("Cannot write a text that is not valid UTF-8 as CBOR");
  }
  writeHead(out, kTextString, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

// --- Reading ----------------------------------------------------------------

[[noreturn]] void malformed(const std::string& what, std::size_t offset) {
  throw FormatError("Invalid CBOR: " + what, offset);
}

std::string doubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// The text form that replaces a decoded map key.
std::string keyText(const Value& key) {
  switch (key.kind()) {
    case ValueKind::text:
      return key.asText();
    case ValueKind::integer:
      return std::to_string(key.asInt());
    case ValueKind::floating:
      return doubleText(key.asDouble());
    case ValueKind::boolean:
      return key.asBool() ? "true" : "false";
    case ValueKind::null:
      return "null";
    case ValueKind::dateTime:
      return key.asDateTime().toIso8601String();
    default:
      return key.toString();
  }
}

std::int64_t saturatedNegative(std::uint64_t n) {
  // The value is -1 - n.
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return -1 - static_cast<std::int64_t>(n);
}

std::int64_t saturatedPositive(std::uint64_t n) {
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(n);
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  Value readTop() {
    Value v = readItem(0);
    if (pos_ != data_.size()) malformed("unexpected bytes after the item", pos_);
    return v;
  }

  // The kind name of the first item (after tags) of well-formed data.
  std::string_view kindName() {
    pos_ = 0;
    std::optional<std::uint64_t> tag;
    while (peek() >> 5 == kTag) {
      std::uint8_t ib = next();
      tag = readArgument(ib);
    }
    std::uint8_t ib = next();
    switch (ib >> 5) {
      case kUnsigned:
      case kNegative:
        return "integer";
      case kByteString:
        return (tag == 2u || tag == 3u) ? "bignum" : "byte string";
      case kTextString:
        return tag == 0u ? "date-time text" : "text string";
      case kArray:
        return "array";
      case kMap:
        return "map";
      default:
        switch (ib & 0x1f) {
          case 20:
          case 21:
            return "boolean";
          case 22:
            return "null";
          case 23:
            return "undefined";
          case 25:
          case 26:
          case 27:
            return "float";
          default:
            return "simple value";
        }
    }
  }

 private:
  std::size_t remaining() const { return data_.size() - pos_; }

  std::uint8_t peek() const {
    if (pos_ >= data_.size()) malformed("unexpected end of data", pos_);
    return data_[pos_];
  }

  std::uint8_t next() {
    std::uint8_t b = peek();
    ++pos_;
    return b;
  }

  std::uint64_t readBigEndian(std::size_t n) {
    if (remaining() < n) malformed("unexpected end of data", data_.size());
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | data_[pos_ + i];
    pos_ += n;
    return v;
  }

  // The argument of a head whose initial byte has been read. Additional
  // information 31 (indefinite) is the caller's to handle first.
  std::uint64_t readArgument(std::uint8_t ib) {
    std::uint8_t ai = ib & 0x1f;
    if (ai < 24) return ai;
    switch (ai) {
      case 24:
        return readBigEndian(1);
      case 25:
        return readBigEndian(2);
      case 26:
        return readBigEndian(4);
      case 27:
        return readBigEndian(8);
      default:
        malformed("reserved additional information " + std::to_string(ai), pos_ - 1);
    }
  }

  // A definite length, checked against the bytes left (each unit needs at
  // least `unitBytes` bytes) before anything is allocated.
  std::size_t readLength(std::uint8_t ib, std::size_t unitBytes) {
    std::size_t at = pos_ - 1;
    std::uint64_t n = readArgument(ib);
    if (n > remaining() / unitBytes) malformed("length " + std::to_string(n) + " exceeds the data", at);
    return static_cast<std::size_t>(n);
  }

  // The content of a string (major type 2 or 3) whose initial byte was read,
  // indefinite strings joined from their chunks.
  std::string readString(std::uint8_t ib) {
    std::uint8_t major = ib >> 5;
    if ((ib & 0x1f) != 31) return readChunk(ib);
    std::string joined;
    for (;;) {
      std::size_t at = pos_;
      std::uint8_t cb = next();
      if (cb == kBreak) break;
      if (cb >> 5 != major || (cb & 0x1f) == 31) malformed("bad chunk in an indefinite-length string", at);
      joined += readChunk(cb);
    }
    return joined;
  }

  std::string readChunk(std::uint8_t ib) {
    std::size_t n = readLength(ib, 1);
    std::string s(reinterpret_cast<const char*>(data_.data() + pos_), n);
    if ((ib >> 5) == kTextString) {
      std::size_t bad = invalidUtf8At(s);
      if (bad != std::string_view::npos) malformed("text string is not valid UTF-8", pos_ + bad);
    }
    pos_ += n;
    return s;
  }

  // An item nested in `depth` arrays and maps.
  Value readItem(int depth) {
    if (depth > CborValues::kMaxDecodeDepth) {
      malformed("nested deeper than " + std::to_string(CborValues::kMaxDecodeDepth) + " levels", pos_);
    }
    // Tags never nest recursively here: a run of tags is read in a loop and
    // the innermost one (the last read) is the one that can matter.
    std::optional<std::uint64_t> tag;
    std::size_t start = pos_;
    std::uint8_t ib = next();
    while (ib >> 5 == kTag) {
      if ((ib & 0x1f) == 31) malformed("indefinite tag", pos_ - 1);
      tag = readArgument(ib);
      start = pos_;
      ib = next();
    }
    std::uint8_t ai = ib & 0x1f;
    switch (ib >> 5) {
      case kUnsigned:
        if (ai == 31) malformed("indefinite integer", start);
        return Value(saturatedPositive(readArgument(ib)));
      case kNegative:
        if (ai == 31) malformed("indefinite integer", start);
        return Value(saturatedNegative(readArgument(ib)));
      case kByteString: {
        if (ai != 31 && !(tag == 2u || tag == 3u)) {
          std::size_t n = readLength(ib, 1);
          Bytes b(data_.begin() + static_cast<std::ptrdiff_t>(pos_), data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
          pos_ += n;
          return Value(std::move(b));
        }
        std::string s = readString(ib);
        if (tag == 2u || tag == 3u) return Value(bignum(s, *tag == 3));
        return Value::bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
      }
      case kTextString: {
        std::string s = readString(ib);
        if (tag == 0u) {
          if (auto t = DateTime::tryParse(s)) return Value(*t);
        }
        return Value(std::move(s));
      }
      case kArray:
        return readArray(ib, depth);
      case kMap:
        return readMap(ib, depth);
      default:
        return readSimple(ib, start);
    }
  }

  static std::int64_t bignum(const std::string& magnitude, bool negative) {
    std::uint64_t n = 0;
    bool tooBig = false;
    for (char c : magnitude) {
      if (n > (std::numeric_limits<std::uint64_t>::max() >> 8)) tooBig = true;
      n = n << 8 | static_cast<std::uint8_t>(c);
    }
    if (tooBig) return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? saturatedNegative(n) : saturatedPositive(n);
  }

  Value readArray(std::uint8_t ib, int depth) {
    ValueList items;
    if ((ib & 0x1f) == 31) {
      while (peek() != kBreak) items.push_back(readItem(depth + 1));
      ++pos_;
    } else {
      std::size_t n = readLength(ib, 1);
      items.reserve(n);
      for (std::size_t i = 0; i < n; ++i) items.push_back(readItem(depth + 1));
    }
    return Value::list(std::move(items));
  }

  Value readMap(std::uint8_t ib, int depth) {
    ValueMapBuilder builder;
    auto entry = [&] {
      std::string key;
      std::uint8_t kb = peek();
      if (kb >> 5 == kTextString && (kb & 0x1f) != 31 && depth + 1 <= CborValues::kMaxDecodeDepth) {
        // A plain text key, the usual case, is read without making a value.
        ++pos_;
        key = readChunk(kb);
      } else {
        const std::size_t at = pos_;
        key = keyText(readItem(depth + 1));
        checkKeyText(key, at);
      }
      if (peek() == kBreak) malformed("map key without a value", pos_);
      builder.set(std::move(key), readItem(depth + 1));
    };
    if ((ib & 0x1f) == 31) {
      while (peek() != kBreak) entry();
      ++pos_;
    } else {
      // The head gives the count, already bounded by the bytes left (each
      // entry takes at least two), so the entries are placed without regrowing
      // and the map is built without a copy.
      std::size_t n = readLength(ib, 2);
      builder.reserve(n);
      for (std::size_t i = 0; i < n; ++i) entry();
    }
    return std::move(builder).buildValue();
  }

  // The text form of a key read from the bytes at [at, pos_). A map or list
  // key is quoted and escaped into its text, so a key nested in keys doubles
  // with each level; without this bound a few dozen bytes would ask for
  // gigabytes. Ordinary keys stay far below it.
  void checkKeyText(const std::string& key, std::size_t at) const {
    const std::size_t limit = kKeyTextPerByte * (pos_ - at) + kKeyTextSlack;
    if (key.size() > limit) {
      malformed("map key of " + std::to_string(pos_ - at) + " bytes has a text form longer than " +
                    std::to_string(limit) + " bytes",
                at);
    }
  }

  Value readSimple(std::uint8_t ib, std::size_t start) {
    std::uint8_t ai = ib & 0x1f;
    switch (ai) {
      case 20:
        return Value(false);
      case 21:
        return Value(true);
      case 22:
        return Value();
      case 23:
        return Value("undefined");
      case 24: {
        std::uint64_t v = readBigEndian(1);
        // Two-byte forms of the values below 32 are not well-formed.
        if (v < 32) malformed("simple value " + std::to_string(v) + " in two bytes", start);
        return Value("simple(" + std::to_string(v) + ")");
      }
      case 25:
        return Value(fromHalf(static_cast<std::uint16_t>(readBigEndian(2))));
      case 26:
        return Value(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(readBigEndian(4)))));
      case 27:
        return Value(std::bit_cast<double>(readBigEndian(8)));
      case 28:
      case 29:
      case 30:
        malformed("reserved additional information " + std::to_string(ai), start);
      case 31:
        malformed("break outside an indefinite-length item", start);
      default:
        return Value("simple(" + std::to_string(ai) + ")");
    }
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// A map's head (definite below 256 entries, indefinite with a break above),
// then each text key and its value, the values at `entryDepth`.
void writeMap(const ValueMap& map, Bytes& out, int entryDepth) {
  CborValues::writeMapHead(out, map.size());
  for (const auto& [key, item] : map) {
    writeText(out, key);
    CborValues::toCbor(item, out, entryDepth);
  }
  CborValues::writeMapEnd(out, map.size());
}

}  // namespace

void CborValues::toCbor(const Value& value, Bytes& out, int depth) {
  if (depth > kMaxDepth) {
    throw StateError("CBOR serialization exceeded maximum depth of 50. Possible circular reference.");
  }
  switch (value.kind()) {
    case ValueKind::null:
      out.push_back(0xf6);
      return;
    case ValueKind::text:
      writeText(out, value.asText());
      return;
    case ValueKind::integer:
      writeInt(out, value.asInt());
      return;
    case ValueKind::floating:
      writeDouble(out, value.asDouble());
      return;
    case ValueKind::boolean:
      out.push_back(value.asBool() ? 0xf5 : 0xf4);
      return;
    case ValueKind::dateTime:
      out.push_back(0xc0);
      writeText(out, value.asDateTime().toIso8601String());
      return;
    case ValueKind::bytes: {
      const Bytes& b = value.asBytes();
      writeHead(out, kByteString, b.size());
      out.insert(out.end(), b.begin(), b.end());
      return;
    }
    case ValueKind::list: {
      const ValueList& items = value.asList();
      bool definite = items.size() < kArrayDefiniteBelow;
      if (definite) {
        writeHead(out, kArray, items.size());
      } else {
        out.push_back(0x9f);
      }
      for (const Value& item : items) toCbor(item, out, depth + 1);
      if (!definite) out.push_back(kBreak);
      return;
    }
    case ValueKind::map: {
      writeMap(value.asMap(), out, depth + 1);
      return;
    }
  }
}

Bytes CborValues::encode(const Value& value) {
  Bytes out;
  out.reserve(256);
  toCbor(value, out, 0);
  return out;
}

Bytes CborValues::encodeMap(const ValueMap& map) {
  Bytes out;
  out.reserve(256);
  writeMap(map, out, 0);
  return out;
}

void CborValues::writeMapHead(Bytes& out, std::size_t entries) {
  if (entries < kMapDefiniteBelow) {
    writeHead(out, kMap, entries);
  } else {
    out.push_back(0xbf);
  }
}

void CborValues::writeMapEnd(Bytes& out, std::size_t entries) {
  if (entries >= kMapDefiniteBelow) out.push_back(kBreak);
}

void CborValues::writeText(Bytes& out, std::string_view text) { qm::writeText(out, text); }

void CborValues::writeInt(Bytes& out, std::int64_t value) { qm::writeInt(out, value); }

Value CborValues::decode(std::span<const std::uint8_t> bytes) {
  return Reader(bytes).readTop();
}

ValueMap CborValues::decodeMap(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  Value v = reader.readTop();
  if (!v.isMap()) throw ArgumentError("Expected CBOR map, got " + std::string(reader.kindName()));
  return v.asMap();
}

}  // namespace qm
