/*
 * Sorts a text by trying one reader after another, where a reader that returns none passes the
 * text on. classify trims and bounds the text, then asks the link, sign-in, key and address
 * readers in that order, so moving one changes what a text that fits two of them becomes. A text
 * with the shape of a payment link stops at the first reader even when it cannot be parsed. No
 * state is kept between calls.
 */
#include "app/services/scanned_code.h"

#include "app/services/link_query.h"
#include "app/services/payment_key_text.h"
#include "platform/net/url.h"

namespace qm::app {

namespace {

bool isScanSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
std::string_view scanTrim(std::string_view s) {
  while (!s.empty() && isScanSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isScanSpace(s.back())) s.remove_suffix(1);
  return s;
}
bool isBase58Char(char c) {
  return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'H') || (c >= 'J' && c <= 'N') || (c >= 'P' && c <= 'Z') ||
         (c >= 'a' && c <= 'k') || (c >= 'm' && c <= 'z');
}

}  // namespace

std::optional<std::string> ScannedCode::signInChallenge(std::string_view input) {
  const std::string_view text = scanTrim(input);
  if (text.size() > kMaxTextBytes) return std::nullopt;
  auto uri = net::Url::tryParse(std::string(text));
  if (!uri || uri->scheme() != "quillmoor" || uri->host() != "auth") return std::nullopt;
  if (!uri->query()) return std::nullopt;
  auto pairs = LinkQuery::decode(LinkQuery::rawOf(text));
  if (!pairs) return std::nullopt;
  for (auto& [key, value] : *pairs) {
    // The first c decides: with "c=&c=x" the empty one ends the search and the result is none.
    if (key == "c") return value.empty() ? std::nullopt : std::optional<std::string>(value);
  }
  return std::nullopt;
}

std::optional<std::string> ScannedCode::addressOf(std::string_view text) {
  // The scheme is read in lower case only, as wallets write it.
  if (text.starts_with("bitcoinsv:")) {
    text.remove_prefix(10);
  } else if (text.starts_with("bitcoin:")) {
    text.remove_prefix(8);
  }
  const auto q = text.find('?');
  // Without a query q is npos, and substr then takes the whole text.
  const std::string_view address = text.substr(0, q);
  // This also turns away an empty text, so address[0] below exists.
  if (address.size() < 26 || address.size() > 35) return std::nullopt;
  if (address[0] != '1' && address[0] != 'm' && address[0] != 'n') return std::nullopt;
  for (char c : address.substr(1)) {
    if (!isBase58Char(c)) return std::nullopt;
  }
  // "." of the query matches no line terminator.
  if (q != std::string_view::npos) {
    for (char c : text.substr(q)) {
      if (c == '\n' || c == '\r') return std::nullopt;
    }
  }
  return std::string(address);
}

ScannedCode::Kind ScannedCode::classify(std::string_view input) {
  const std::string_view text = scanTrim(input);
  if (text.size() > kMaxTextBytes) return OtherCode{};
  if (text.find("://") != std::string_view::npos) {
    if (auto uri = net::Url::tryParse(std::string(text)); uri && PaymentLink::isPaymentLinkUri(*uri)) {
      if (auto link = PaymentLink::parse(text)) return PaymentLinkCode{std::move(*link)};
      return BrokenPaymentLinkCode{};
    }
    // A sign-in link without a usable c is not final: it goes on to the key and address readers,
    // so one with an empty c and a public key in another parameter becomes a payment key.
    if (auto challenge = signInChallenge(text)) return SignInCode{std::move(*challenge)};
  }
  if (auto key = PaymentKeyText::parse(text)) return PaymentKeyCode{std::move(*key)};
  if (auto address = addressOf(text)) return AddressCode{std::move(*address)};
  return OtherCode{};
}

}  // namespace qm::app
