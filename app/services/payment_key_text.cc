#include "app/services/payment_key_text.h"

#include <array>
#include <cstddef>

#include "platform/bitcoin/chain_rules.h"

namespace qm::app {

namespace payment_key_text_detail {

constexpr std::size_t kKeyLength = 66;

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A key starts at `at`: a word boundary before it, "02" or "03", 64 hex
// digits, a word boundary after it.
bool keyAt(std::string_view text, std::size_t at) {
  if (text.size() - at < kKeyLength) return false;
  if (at > 0 && isWordChar(text[at - 1])) return false;
  if (text[at] != '0' || (text[at + 1] != '2' && text[at + 1] != '3')) return false;
  for (std::size_t i = at + 2; i < at + kKeyLength; ++i) {
    if (!isHexDigit(text[i])) return false;
  }
  return at + kKeyLength == text.size() || !isWordChar(text[at + kKeyLength]);
}

// The network named right before the key at `at` ("word", blanks, ":",
// blanks), the word starting at a word boundary.
std::optional<std::string> networkBefore(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end > 0 && isBlank(text[end - 1])) --end;
  if (end == 0 || text[end - 1] != ':') return std::nullopt;
  --end;
  while (end > 0 && isBlank(text[end - 1])) --end;
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kWords = {{
      {"mainnet", "main"},
      {"testnet", "test"},
      {"regtest", "regtest"},
  }};
  for (const auto& [word, network] : kWords) {
    if (end < word.size()) continue;
    const std::size_t start = end - word.size();
    if (start > 0 && isWordChar(text[start - 1])) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) same = lower(text[start + i]) == word[i];
    if (same) return std::string(network);
  }
  return std::nullopt;
}

}  // namespace payment_key_text_detail

using namespace payment_key_text_detail;

std::string NetworkMismatch::english() const {
  return "This " + std::string(isCode ? "code" : "payment key") + " is for " + theirs + "; this wallet is on " + ours +
         ". Paying it would send coins the other wallet never sees.";
}

std::string PaymentKeyText::networkName(std::optional<std::string_view> network) {
  if (bsv::NetworkName::isMainnet(network)) return "mainnet";
  if (bsv::NetworkName::isRegtest(network)) return "regtest";
  return "testnet";
}

std::string PaymentKeyText::format(std::string_view key, std::optional<std::string_view> network) {
  if (bsv::NetworkName::isMainnet(network)) return std::string(key);
  return networkName(network) + ":" + std::string(key);
}

std::optional<ParsedPaymentKey> PaymentKeyText::parse(std::string_view text) {
  // The first key in the text wins; the word before it, when there is one,
  // names its network. (Nothing but blanks and a colon lies between a word
  // and its key, so no earlier key can hide in a prefix.)
  for (std::size_t at = 0; at + kKeyLength <= text.size(); ++at) {
    if (!keyAt(text, at)) continue;
    ParsedPaymentKey parsed;
    parsed.key.reserve(kKeyLength);
    for (std::size_t i = at; i < at + kKeyLength; ++i) parsed.key.push_back(lower(text[i]));
    parsed.network = networkBefore(text, at);
    return parsed;
  }
  return std::nullopt;
}

std::optional<NetworkMismatch> PaymentKeyText::mismatch(const ParsedPaymentKey& parsed,
                                                        std::optional<std::string_view> ours) {
  if (!parsed.network) return std::nullopt;
  const std::optional<std::string_view> theirs = *parsed.network;
  const bool same = bsv::NetworkName::isMainnet(theirs) == bsv::NetworkName::isMainnet(ours) &&
                    bsv::NetworkName::isRegtest(theirs) == bsv::NetworkName::isRegtest(ours);
  if (same) return std::nullopt;
  return NetworkMismatch{networkName(theirs), networkName(ours), false};
}

bool PaymentKeyText::refusesBareKey(const ParsedPaymentKey& parsed, std::optional<std::string_view> ours) {
  return !parsed.network && !bsv::NetworkName::isMainnet(ours) && !bsv::NetworkName::isRegtest(ours);
}

bool PaymentKeyText::cautionsBareKey(const ParsedPaymentKey& parsed, std::optional<std::string_view> ours) {
  return !parsed.network && !bsv::NetworkName::isMainnet(ours);
}

}  // namespace qm::app
