#include "app/services/trust_safety_json.h"

#include <optional>
#include <string>

#include "platform/value/json.h"

namespace qm::app {

namespace {

// Gives up (nullopt) wherever the general reader must decide.
class DirectReader {
 public:
  explicit DirectReader(std::string_view text) : s_(text) {}

  std::optional<Value> document() {
    std::optional<Value> v = value(0);
    if (!v) return std::nullopt;
    skipSpace();
    if (at_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  static constexpr int kMaxDepth = 64;

  void skipSpace() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<Value> value(int depth) {
    skipSpace();
    if (at_ >= s_.size()) return std::nullopt;
    switch (s_[at_]) {
      case '"': {
        std::optional<std::string> t = string();
        if (!t) return std::nullopt;
        return Value(std::move(*t));
      }
      case '{':
        return depth < kMaxDepth ? object(depth + 1) : std::nullopt;
      case '[':
        return depth < kMaxDepth ? list(depth + 1) : std::nullopt;
      case 't':
        if (literal("true")) return Value(true);
        return std::nullopt;
      case 'f':
        if (literal("false")) return Value(false);
        return std::nullopt;
      case 'n':
        if (literal("null")) return Value(nullptr);
        return std::nullopt;
      default:
        return std::nullopt;  // numbers and anything else
    }
  }

  std::optional<Value> object(int depth) {
    ++at_;  // '{'
    ValueMapBuilder b;
    skipSpace();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return std::move(b).buildValue();
    }
    while (true) {
      skipSpace();
      if (at_ >= s_.size() || s_[at_] != '"') return std::nullopt;
      std::optional<std::string> key = string();
      if (!key) return std::nullopt;
      skipSpace();
      if (at_ >= s_.size() || s_[at_] != ':') return std::nullopt;
      ++at_;
      std::optional<Value> v = value(depth);
      if (!v) return std::nullopt;
      b.set(std::move(*key), std::move(*v));
      skipSpace();
      if (at_ >= s_.size()) return std::nullopt;
      if (s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (s_[at_] != '}') return std::nullopt;
      ++at_;
      return std::move(b).buildValue();
    }
  }

  std::optional<Value> list(int depth) {
    ++at_;  // '['
    ValueList items;
    skipSpace();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return Value::list(std::move(items));
    }
    while (true) {
      std::optional<Value> v = value(depth);
      if (!v) return std::nullopt;
      items.push_back(std::move(*v));
      skipSpace();
      if (at_ >= s_.size()) return std::nullopt;
      if (s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (s_[at_] != ']') return std::nullopt;
      ++at_;
      return Value::list(std::move(items));
    }
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::optional<unsigned> hex4() {
    if (at_ + 4 > s_.size()) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(s_[at_ + i]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    at_ += 4;
    return v;
  }

  static void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::optional<std::string> string() {
    ++at_;  // '"'
    std::string out;
    std::size_t run = at_;
    while (at_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        out.append(s_.data() + run, at_ - run);
        ++at_;
        return out;
      }
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        ++at_;
        continue;
      }
      out.append(s_.data() + run, at_ - run);
      if (++at_ >= s_.size()) return std::nullopt;
      const char e = s_[at_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::optional<unsigned> u = hex4();
          if (!u) return std::nullopt;
          char32_t cp = *u;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!literal("\\u")) return std::nullopt;
            std::optional<unsigned> low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          return std::nullopt;
      }
      run = at_;
    }
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

}  // namespace

Value readTrustSafetyJson(std::string_view text) {
  if (std::optional<Value> v = DirectReader(text).document()) return std::move(*v);
  return jsonDecode(text);
}

}  // namespace qm::app
