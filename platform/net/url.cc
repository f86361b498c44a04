/*
 * Splits a URL into lower-cased scheme and host, optional port, path and query, and joins them
 * again for the request line, the Host header and plain text. Parsing cuts off the scheme, then
 * the fragment, then separates the authority from the path and query, and throws FormatError at
 * the first piece that does not fit. The encoders at the end prepare single pieces before they are
 * put into a URL; parse() itself neither encodes nor decodes.
 */
#include "platform/net/url.h"

#include <cctype>

#include "platform/log/errors.h"

namespace qm::net {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string percentEncode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that c >> 4 stays within 0..15: byte 0xC3 gives the indexes 12 and 3, hence
  // "%C3".
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

Url Url::parse(const std::string& text) {
  Url url;
  const auto schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) throw FormatError("URL without a scheme: " + text);
  for (std::size_t i = 0; i < schemeEnd; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.') || (i == 0 && !std::isalpha(c))) {
      throw FormatError("Invalid URL scheme: " + text, i);
    }
  }
  url.scheme_ = lower(text.substr(0, schemeEnd));

  std::string rest = text.substr(schemeEnd + 3);
  // The fragment goes first, so that a "/", "?" or "@" inside it is not taken for a delimiter.
  if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  const auto authorityEnd = rest.find_first_of("/?");
  std::string authority = rest.substr(0, authorityEnd);
  std::string tail = authorityEnd == std::string::npos ? std::string() : rest.substr(authorityEnd);
  // User info up to the last "@" is dropped, so neither hostHeader() nor toString() shows it.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);

  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) throw FormatError("Unclosed IPv6 host in URL: " + text);
    url.host_ = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') throw FormatError("Invalid URL host: " + text);
      portText = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    url.host_ = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (url.host_.empty()) throw FormatError("URL without a host: " + text);
  url.host_ = lower(url.host_);
  // A bare "[::1]" also contains colons but ends in "]", so it has no port to read. "h:" does get
  // in, with an empty portText, and is refused.
  if (authority.find(':') != std::string::npos && authority.back() != ']') {
    // At most five digits keep the sum below 100000, so it cannot overflow; "65536" passes here
    // and fails the range check below.
    if (portText.empty() || portText.size() > 5) throw FormatError("Invalid port in URL: " + text);
    unsigned long port = 0;
    for (char c : portText) {
      if (!std::isdigit(static_cast<unsigned char>(c))) throw FormatError("Invalid port in URL: " + text);
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535) throw FormatError("Invalid port in URL: " + text);
    url.explicitPort_ = static_cast<std::uint16_t>(port);
  }

  if (auto q = tail.find('?'); q != std::string::npos) {
    // An empty query stays distinct from none: "/p?" stores "", and target() writes the "?" back.
    url.query_ = tail.substr(q + 1);
    tail.resize(q);
  }
  url.path_ = tail;
  return url;
}

std::optional<Url> Url::tryParse(const std::string& text) {
  try {
    return parse(text);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

std::uint16_t Url::port() const {
  if (explicitPort_) return *explicitPort_;
  return scheme_ == "https" ? 443 : 80;
}

std::string Url::target() const {
  std::string t = path_.empty() ? "/" : path_;
  if (query_) t += "?" + *query_;
  return t;
}

std::string Url::hostHeader() const {
  std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  if (explicitPort_) h += ":" + std::to_string(*explicitPort_);
  return h;
}

std::string Url::toString() const {
  std::string s = scheme_ + "://" + hostHeader() + path_;
  if (query_) s += "?" + *query_;
  return s;
}

std::string encodePathSegment(const std::string& text) {
  // percentEncode leaves dots alone, so a segment that is nothing but dots is handled here.
  // "../etc" needs no such case: its slash is encoded, giving "..%2Fetc".
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return percentEncode(text);
}

std::string encodeQueryComponent(const std::string& text) { return percentEncode(text); }

}  // namespace qm::net
