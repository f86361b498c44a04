/*
 * Takes the query out of a link, decodes it into key and value pairs and encodes text for use in
 * one. Splitting happens on the raw text and decoding on each piece afterwards, so an escaped "&"
 * or "=" stays part of its key or value.
 */
#include "app/services/link_query.h"

#include "platform/crypto/utf8.h"

namespace qm::app {

namespace {

bool isLinkQueryHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that isLinkQueryHex has accepted; anything else would give a meaningless
// number.
int linkQueryHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

// The result is a view into linkText and is valid only as long as that text.
std::string_view LinkQuery::rawOf(std::string_view linkText) {
  const auto q = linkText.find('?');
  if (q == std::string_view::npos) return {};
  auto raw = linkText.substr(q + 1);
  if (auto h = raw.find('#'); h != std::string_view::npos) raw = raw.substr(0, h);
  return raw;
}

bool LinkQuery::escapesWellFormed(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // An escape needs two more characters: "%4" has size 2, and 0 + 2 >= 2 rejects it.
    if (raw[i] == '%' && (i + 2 >= raw.size() || !isLinkQueryHex(raw[i + 1]) || !isLinkQueryHex(raw[i + 2])))
      return false;
  }
  return true;
}

std::optional<std::string> LinkQuery::decodeComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= s.size() || !isLinkQueryHex(s[i + 1]) || !isLinkQueryHex(s[i + 2])) return std::nullopt;
      // "%4a" gives 4 * 16 + 10 = 74, the letter "J".
      out += static_cast<char>(linkQueryHexValue(s[i + 1]) * 16 + linkQueryHexValue(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked on the whole output, since one character may be spread over several escapes.
  if (crypto::firstUtf8Fault(out)) return std::nullopt;
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> LinkQuery::decode(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    auto amp = raw.find('&', pos);
    if (amp == std::string_view::npos) amp = raw.size();
    const auto part = raw.substr(pos, amp - pos);
    pos = amp + 1;
    // Empty pieces are skipped, so "a=1&&b" gives a=1 and b with an empty value.
    if (part.empty()) continue;
    const auto eq = part.find('=');
    auto key = decodeComponent(part.substr(0, eq));
    auto value = decodeComponent(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

void LinkQuery::appendEncoded(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, so that a byte above 127 does not give a negative index into kHex.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace qm::app
