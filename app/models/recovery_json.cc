/*
 * Writes and reads JSON on a fast path and falls back to the general codec when that path gives
 * up. The writer walks the Value recursively into one buffer; the reader moves one cursor over the
 * text and builds the Value on the way. Both skip plain text eight bytes at a time with the same
 * word tests. False from a helper means "not handled here", not "invalid": the partial result is
 * dropped and jsonEncode or jsonDecode starts again from the whole input, so errors come from
 * there.
 */
#include "app/models/recovery_json.h"

#include <cstdint>
#include <cstring>

#include "platform/crypto/utf8.h"
#include "platform/value/json.h"

namespace qm::app {

namespace {

// Whether the character needs an escape in a JSON string.
bool recoveryJsonEscaped(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; }

// Eight characters at a time: most of a ledger entry is plain text.
constexpr std::uint64_t kRecoveryJsonOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kRecoveryJsonHigh = 0x8080808080808080ULL;

// Copies the bytes because p need not be aligned for a 64-bit load. The caller must have eight
// readable bytes at p. Byte order does not matter, as the tests only ask whether some byte
// matches.
std::uint64_t recoveryJsonWord(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether any of the eight bytes is below `limit` (at most 0x80).
bool recoveryJsonAnyBelow(std::uint64_t w, std::uint64_t limit) {
  // Subtracts limit from each byte and looks for a high bit that the byte did not have before:
  // with limit 0x20, 0x1F becomes 0xFF and is found, 0x20 becomes 0 and is not. ~w leaves out
  // bytes from 0x80 up. A borrow can also mark the neighbouring byte, but it only arises from a
  // byte that really is below the limit, so the yes or no stays right.
  return ((w - kRecoveryJsonOnes * limit) & ~w & kRecoveryJsonHigh) != 0;
}

// Whether none of the eight bytes needs an escape.
bool recoveryJsonWordPlain(std::uint64_t w) {
  // XOR with a word full of quotes turns a quote into 0, the one value below 1; the backslash test
  // works the same way.
  return !recoveryJsonAnyBelow(w, 0x20) && !recoveryJsonAnyBelow(w ^ (kRecoveryJsonOnes * '"'), 1) &&
         !recoveryJsonAnyBelow(w ^ (kRecoveryJsonOnes * '\\'), 1);
}

// False, with nothing decided, when the text is not valid UTF-8.
bool recoveryJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the characters written as they are
  bool ascii = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (i + 8 <= text.size()) {
      std::uint64_t w = recoveryJsonWord(text.data() + i);
      // Has to come before the break and the skip: non-ASCII bytes count as plain, so a skipped
      // word would otherwise leave no trace that the text needs the UTF-8 check.
      if ((w & kRecoveryJsonHigh) != 0) ascii = false;
      if (!recoveryJsonWordPlain(w)) break;
      i += 8;
    }
    // The skip can land exactly on the end, where text[i] would read past the view.
    if (i == text.size()) break;
    char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (!recoveryJsonEscaped(c)) continue;
    // Flushes the plain characters before the escape and restarts the run after it. For a"b the
    // quote at 1 appends a, then the escape, and sets run to 2; the append after the loop adds b.
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        auto u = static_cast<unsigned char>(c);
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 0xf];
      }
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
  // Pure ASCII is valid UTF-8, so the full scan runs only when a high byte was seen.
  return ascii || !crypto::firstUtf8Fault(text);
}

// False when the value holds something left to jsonEncode.
bool recoveryJsonWrite(std::string& out, const Value& v, int depth) {
  switch (v.kind()) {
    case ValueKind::null:
      out += "null";
      return true;
    case ValueKind::boolean:
      out += v.asBool() ? "true" : "false";
      return true;
    case ValueKind::integer:
      out += std::to_string(v.asInt());
      return true;
    case ValueKind::text: {
      return recoveryJsonString(out, v.asText());
    }
    case ValueKind::dateTime:
      return recoveryJsonString(out, v.asDateTime().toIso8601String());
    case ValueKind::list: {
      // The outermost container has depth 0, so kJsonMaxDepth nested containers pass and one more
      // is refused. This also bounds the recursion.
      if (depth >= kJsonMaxDepth) return false;
      out += '[';
      bool first = true;
      for (const Value& item : v.asList()) {
        if (!first) out += ',';
        first = false;
        if (!recoveryJsonWrite(out, item, depth + 1)) return false;
      }
      out += ']';
      return true;
    }
    case ValueKind::map: {
      if (depth >= kJsonMaxDepth) return false;
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.asMap()) {
        if (!first) out += ',';
        first = false;
        if (!recoveryJsonString(out, key)) return false;
        out += ':';
        if (!recoveryJsonWrite(out, item, depth + 1)) return false;
      }
      out += '}';
      return true;
    }
    case ValueKind::floating:
    case ValueKind::bytes:
      return false;
  }
  return false;
}

}  // namespace

bool recoveryJsonAppendString(std::string& out, std::string_view text) { return recoveryJsonString(out, text); }

std::string recoveryJsonText(const Value& value) {
  std::string out;
  out.reserve(1024);
  if (recoveryJsonWrite(out, value, 0)) return out;
  return jsonEncode(value);
}

}  // namespace qm::app

namespace qm::app {

namespace {

// Reads the plain JSON subset; false (nothing decided) at anything else.
class RecoveryJsonReader {
 public:
  // Keeps a view, so the text must outlive the reader. The cursor is not reset, so a reader serves
  // one read.
  explicit RecoveryJsonReader(std::string_view text) : text_(text) {}

  bool read(Value& out) {
    if (!value(out, 0)) return false;
    blanks();
    // Text left after the value, as in "[1] x", is not accepted here.
    return at_ == text_.size();
  }

 private:
  void blanks() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  bool literal(std::string_view word) {
    // substr clips at the end of the text, so a truncated "tru" compares unequal. What follows the
    // word is left to the caller: in "[truex]" the list finds x where it needs a comma or bracket.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Expects the cursor on the opening quote and leaves it after the closing one. Since backslashes
  // are refused, the slice between the quotes is already the decoded string.
  bool string(std::string& out) {
    ++at_;  // the opening quote
    std::size_t start = at_;
    while (at_ < text_.size()) {
      while (at_ + 8 <= text_.size()) {
        std::uint64_t w = recoveryJsonWord(text_.data() + at_);
        // Stricter than the writer's skip: a high byte stops it too, and the check below then
        // gives the text up.
        if ((w & kRecoveryJsonHigh) != 0 || !recoveryJsonWordPlain(w)) break;
        at_ += 8;
      }
      if (at_ == text_.size()) break;
      auto u = static_cast<unsigned char>(text_[at_]);
      if (u == '"') {
        out.assign(text_.substr(start, at_ - start));
        ++at_;
        return true;
      }
      if (u < 0x20 || u >= 0x80 || u == '\\') return false;
      ++at_;
    }
    return false;
  }

  bool number(Value& out) {
    bool negative = text_[at_] == '-';
    if (negative) ++at_;
    std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    std::size_t digits = at_ - start;
    // Up to 18 digits always fit a signed 64-bit integer.
    if (digits == 0 || digits > 18 || (digits > 1 && text_[start] == '0')) return false;
    // A fraction or exponent would make this a double. Other characters after the digits are
    // judged by the caller.
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    std::int64_t n = 0;
    for (std::size_t i = start; i < at_; ++i) n = n * 10 + (text_[i] - '0');
    out = Value(negative ? -n : n);
    return true;
  }

  bool value(Value& out, int depth) {
    blanks();
    if (at_ >= text_.size()) return false;
    char c = text_[at_];
    if (c == '"') {
      std::string s;
      if (!string(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    // The comma expression assigns out only once the word has matched, and yields true.
    if (c == 't') return literal("true") && (out = Value(true), true);
    if (c == 'f') return literal("false") && (out = Value(false), true);
    if (c == 'n') return literal("null") && (out = Value(), true);
    if (c != '[' && c != '{') return false;
    if (depth >= kJsonMaxDepth) return false;
    ++at_;
    blanks();
    if (c == '[') {
      ValueList items;
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        out = Value::list(std::move(items));
        return true;
      }
      while (true) {
        Value item;
        if (!value(item, depth + 1)) return false;
        items.push_back(std::move(item));
        blanks();
        if (at_ >= text_.size()) return false;
        // Steps past the separator. After a comma the loop must read another value, so the bracket
        // in "[1,]" fails in value().
        char next = text_[at_++];
        if (next == ']') break;
        if (next != ',') return false;
      }
      out = Value::list(std::move(items));
      return true;
    }
    ValueMapBuilder map;
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      out = std::move(map).buildValue();
      return true;
    }
    while (true) {
      blanks();
      // Checked after each comma too, which refuses the trailing comma in {"a":1,}.
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      std::string key;
      if (!string(key)) return false;
      blanks();
      if (at_ >= text_.size() || text_[at_] != ':') return false;
      ++at_;
      Value item;
      if (!value(item, depth + 1)) return false;
      map.set(std::move(key), std::move(item));
      blanks();
      if (at_ >= text_.size()) return false;
      char next = text_[at_++];
      if (next == '}') break;
      if (next != ',') return false;
    }
    out = std::move(map).buildValue();
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

Value recoveryJsonValue(std::string_view text) {
  Value out;
  // out may already hold a value when read fails on trailing text; it is ignored and jsonDecode
  // reads from the first byte.
  if (RecoveryJsonReader(text).read(out)) return out;
  return jsonDecode(text);
}

}  // namespace qm::app
