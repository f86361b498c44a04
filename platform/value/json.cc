#include "platform/value/json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "platform/log/errors.h"

namespace qm {
namespace {

using Json = nlohmann::ordered_json;

// --- Writing -------------------------------------------------------------------

Json toJson(const Value& v, int depth) {
  switch (v.kind()) {
    case ValueKind::null:
      return Json(nullptr);
    case ValueKind::boolean:
      return Json(v.asBool());
    case ValueKind::integer:
      return Json(v.asInt());
    case ValueKind::floating: {
      double d = v.asDouble();
      if (!std::isfinite(d)) {
        throw ArgumentError("Cannot write " + std::string(std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity") +
                            " as JSON");
      }
      return Json(d);
    }
    case ValueKind::text:
      return Json(v.asText());
    case ValueKind::dateTime:
      return Json(v.asDateTime().toIso8601String());
    case ValueKind::bytes:
      throw ArgumentError("Cannot write bytes as JSON; encode them as text (base64) first");
    case ValueKind::list: {
      if (depth >= kJsonMaxDepth) break;
      Json out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      items.reserve(v.size());
      for (const Value& item : v.asList()) items.push_back(toJson(item, depth + 1));
      return out;
    }
    case ValueKind::map: {
      if (depth >= kJsonMaxDepth) break;
      Json out = Json::object();
      auto& entries = out.get_ref<Json::object_t&>();
      entries.reserve(v.size());
      // The keys of a ValueMap are unique already: append without the
      // ordered map's linear search for an existing key.
      for (const auto& [key, item] : v.asMap()) entries.emplace_back(key, toJson(item, depth + 1));
      return out;
    }
  }
  throw ArgumentError("Cannot write JSON nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
}

// --- Reading -------------------------------------------------------------------

// The parser's message echoes the characters it last read; those may be any
// bytes, and the message must stay valid text wherever it is shown or sent.
std::string printable(const std::string& message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    }
  }
  return out;
}

// Builds a Value from the parser's events, one frame per open array or object.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() {
    // A number no double holds was written over as null; it reads as the
    // infinity of its sign when asked.
    if (huge_ != nullptr && nextHuge_ < huge_->size() && (*huge_)[nextHuge_].first == nullsRead_) {
      const bool negative = (*huge_)[nextHuge_].second;
      ++nextHuge_;
      ++nullsRead_;
      return add(Value(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity()));
    }
    ++nullsRead_;
    return add(Value());
  }
  bool boolean(bool b) { return add(Value(b)); }
  bool number_integer(number_integer_t i) { return add(Value(static_cast<std::int64_t>(i))); }
  bool number_unsigned(number_unsigned_t u) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return add(Value(static_cast<double>(u)));
    }
    return add(Value(static_cast<std::int64_t>(u)));
  }
  bool number_float(number_float_t d, const string_t&) { return add(Value(d)); }
  bool string(string_t& s) { return add(Value(std::move(s))); }
  bool binary(binary_t&) { return false; }  // never produced by the JSON parser

  bool start_object(std::size_t) {
    if (!open()) return false;
    stack_.emplace_back();
    stack_.back().map.emplace();
    return true;
  }
  bool key(string_t& k) {
    ++keysRead_;
    if (refuseRepeats_ && stack_.back().map->find(k) != nullptr) {
      repeatedKey_ = std::move(k);
      return false;
    }
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(*f.map).buildValue());
  }
  bool start_array(std::size_t) {
    if (!open()) return false;
    stack_.emplace_back();
    return true;
  }
  bool end_array() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return add(Value::list(std::move(f.list)));
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // `position` counts the characters read, the offending one (or the end
    // of the input) included.
    errorOffset_ = position > 0 ? position - 1 : 0;
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error ..."
    auto at = what.find("parse error");
    auto colon = at == std::string::npos ? std::string::npos : what.find(": ", at);
    errorMessage_ = printable(colon == std::string::npos ? what : what.substr(colon + 2));
    return false;
  }

  // `huge`: the ordinals among the text's null literals of those that stand
  // for a number no double holds, ascending, each with its sign (true:
  // negative); none reads every null as null.
  explicit Builder(bool refuseRepeats, const std::vector<std::pair<std::size_t, bool>>* huge = nullptr)
      : refuseRepeats_(refuseRepeats), huge_(huge) {}

  bool tooDeep() const { return tooDeep_; }
  // The key that was refused as a repeat, and how many keys had been read
  // when it was (it included).
  const std::optional<std::string>& repeatedKey() const { return repeatedKey_; }
  std::size_t keysRead() const { return keysRead_; }
  const std::string& errorMessage() const { return errorMessage_; }
  std::size_t errorOffset() const { return errorOffset_; }
  Value take() { return std::move(result_); }

 private:
  struct Frame {
    ValueList list;
    std::optional<ValueMapBuilder> map;
    std::string key;
  };

  bool open() {
    if (stack_.size() >= static_cast<std::size_t>(kJsonMaxDepth)) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }

  bool add(Value v) {
    if (stack_.empty()) {
      result_ = std::move(v);
    } else if (Frame& top = stack_.back(); top.map) {
      top.map->set(std::move(top.key), std::move(v));
    } else {
      top.list.push_back(std::move(v));
    }
    return true;
  }

  std::vector<Frame> stack_;
  Value result_;
  bool refuseRepeats_;
  bool tooDeep_ = false;
  std::optional<std::string> repeatedKey_;
  std::size_t keysRead_ = 0;
  std::string errorMessage_;
  std::size_t errorOffset_ = 0;
  const std::vector<std::pair<std::size_t, bool>>* huge_ = nullptr;
  std::size_t nextHuge_ = 0;
  std::size_t nullsRead_ = 0;
};

// The offset of the bracket that opens the first array or object nested
// deeper than the limit (strings skipped).
std::size_t depthExceededAt(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonMaxDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// The offset of the opening quote of the n-th object key (counting from 1)
// of a text the parser has read that far: a key is a string followed, after
// blanks, by ':'.
std::size_t nthKeyAt(std::string_view text, std::size_t n) {
  std::size_t start = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        std::size_t j = i + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r')) ++j;
        if (j < text.size() && text[j] == ':' && --n == 0) return start;
      }
    } else if (c == '"') {
      inString = true;
      start = i;
    }
  }
  return text.size();
}

// Writes the value's text straight into `out`, byte for byte what the JSON
// library's dump writes (escapes, numbers), without building its tree
// first. Answers false, with `out` in any state, for anything the library
// would refuse (bytes, a number that is not finite, a text that is not
// UTF-8, nesting too deep): the library's path then gives the same failure
// as ever.
class DirectWriter {
 public:
  explicit DirectWriter(std::string& out) : out_(out) {}

  bool write(const Value& v, int depth) {
    switch (v.kind()) {
      case ValueKind::null: out_ += "null"; return true;
      case ValueKind::boolean: out_ += v.asBool() ? "true" : "false"; return true;
      case ValueKind::integer: {
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v.asInt());
        if (ec != std::errc()) return false;
        out_.append(digits, end);
        return true;
      }
      case ValueKind::floating: {
        const double d = v.asDouble();
        if (!std::isfinite(d)) return false;
        out_ += Json(d).dump();
        return true;
      }
      case ValueKind::text: return text(v.asText());
      case ValueKind::dateTime: return text(v.asDateTime().toIso8601String());
      case ValueKind::bytes: return false;
      case ValueKind::list: {
        if (depth >= kJsonMaxDepth) return false;
        out_ += '[';
        bool first = true;
        for (const Value& item : v.asList()) {
          if (!first) out_ += ',';
          first = false;
          if (!write(item, depth + 1)) return false;
        }
        out_ += ']';
        return true;
      }
      case ValueKind::map: {
        if (depth >= kJsonMaxDepth) return false;
        out_ += '{';
        bool first = true;
        for (const auto& [key, item] : v.asMap()) {
          if (!first) out_ += ',';
          first = false;
          if (!text(key)) return false;
          out_ += ':';
          if (!write(item, depth + 1)) return false;
        }
        out_ += '}';
        return true;
      }
    }
    return false;
  }

 private:
  // Quoted and escaped as the library does without ensure_ascii: the
  // short escapes, other control characters as lower-case \u00xx, every
  // other character as its own UTF-8 bytes; false for bytes that are not
  // well-formed UTF-8.
  bool text(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.reserve(out_.size() + s.size() + 2);
    out_ += '"';
    std::size_t i = 0;
    while (i < s.size()) {
      // A run of characters that stand for themselves goes in at once.
      std::size_t plain = i;
      while (plain < s.size()) {
        const auto p = static_cast<unsigned char>(s[plain]);
        if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\') break;
        ++plain;
      }
      if (plain > i) {
        out_.append(s.data() + i, plain - i);
        i = plain;
        continue;
      }
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        switch (c) {
          case '"': out_ += "\\\""; break;
          case '\\': out_ += "\\\\"; break;
          case '\b': out_ += "\\b"; break;
          case '\f': out_ += "\\f"; break;
          case '\n': out_ += "\\n"; break;
          case '\r': out_ += "\\r"; break;
          case '\t': out_ += "\\t"; break;
          default:
            if (c < 0x20) {
              out_ += "\\u00";
              out_ += kHex[c >> 4];
              out_ += kHex[c & 0xf];
            } else {
              out_ += static_cast<char>(c);
            }
        }
        ++i;
        continue;
      }
      const std::size_t n = sequenceLength(s, i);
      if (n == 0) return false;
      out_.append(s.data() + i, n);
      i += n;
    }
    out_ += '"';
    return true;
  }

  // The length of the well-formed UTF-8 sequence starting at `i` (a lead
  // byte of 0x80 or more), or 0: no overlong forms, no surrogates, nothing
  // above U+10FFFF.
  static std::size_t sequenceLength(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
      return k < s.size() && at(k) >= lo && at(k) <= hi;
    };
    const unsigned char c = at(i);
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c == 0xE0) return cont(i + 1, 0xA0, 0xBF) && cont(i + 2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(i + 1) && cont(i + 2) ? 3 : 0;
    if (c == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
    if (c == 0xF0) return cont(i + 1, 0x90, 0xBF) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (c == 0xF4) return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    return 0;
  }

  std::string& out_;
};

}  // namespace

std::string jsonEncode(const Value& value) {
  // Tool answers and settings are written at every request: straight to
  // text where the value allows it.
  std::string direct;
  if (DirectWriter(direct).write(value, 0)) return direct;
  Json j = toJson(value, 0);
  try {
    return j.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    // The only failure of dump: a text that is not valid UTF-8.
    throw ArgumentError("Cannot write a text that is not valid UTF-8 as JSON");
  }
}

namespace {

Value decodeWith(std::string_view text, JsonRepeatedKeys repeatedKeys,
                 const std::vector<std::pair<std::size_t, bool>>* huge) {
  Builder builder(repeatedKeys == JsonRepeatedKeys::refuse, huge);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (ok) return builder.take();
  if (builder.repeatedKey()) {
    throw FormatError("Invalid JSON: repeated key " + jsonEncode(Value(*builder.repeatedKey())),
                      nthKeyAt(text, builder.keysRead()));
  }
  if (builder.tooDeep()) {
    throw FormatError("Invalid JSON: nested deeper than " + std::to_string(kJsonMaxDepth) + " levels",
                      depthExceededAt(text));
  }
  throw FormatError("Invalid JSON: " + builder.errorMessage(), builder.errorOffset());
}

}  // namespace

Value jsonDecode(std::string_view text, JsonRepeatedKeys repeatedKeys) { return decodeWith(text, repeatedKeys, nullptr); }

Value jsonDecode(std::string_view text, JsonRepeatedKeys repeatedKeys, JsonHugeNumbers hugeNumbers) {
  if (hugeNumbers == JsonHugeNumbers::refuse) return jsonDecode(text, repeatedKeys);
  // Every number token outside strings that overflows a double is written
  // over with "null" and blanks (such a token has at least five characters),
  // so offsets in error messages stay those of the original text. To read
  // them as infinities, the null literals are counted on the way, so the
  // reader knows which of its nulls stood for such a number.
  const bool marked = hugeNumbers == JsonHugeNumbers::asInfinity;
  std::vector<std::pair<std::size_t, bool>> huge;
  std::size_t nulls = 0;
  std::string copy;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c == 'n' && marked && text.substr(i, 4) == "null") {
      ++nulls;
      i += 3;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i + 1;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                 text[end] == 'e' || text[end] == 'E' || text[end] == '+' || text[end] == '-')) {
      ++end;
    }
    const std::string token(text.substr(i, end - i));
    char* stop = nullptr;
    const double d = std::strtod(token.c_str(), &stop);
    if (stop == token.c_str() + token.size() && !std::isfinite(d) && token.size() >= 4) {
      if (copy.empty()) copy.assign(text);
      copy.replace(i, token.size(), "null" + std::string(token.size() - 4, ' '));
      if (marked) huge.emplace_back(nulls++, d < 0);
    }
    i = end - 1;
  }
  return decodeWith(copy.empty() ? text : std::string_view(copy), repeatedKeys, huge.empty() ? nullptr : &huge);
}

}  // namespace qm
