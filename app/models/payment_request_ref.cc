#include "app/models/payment_request_ref.h"

#include <cstddef>

namespace qm::app {
namespace {

bool refIsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char refUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool refIsAlphabetChar(char c) { return PaymentRequestRef::kAlphabet.find(refUpperAscii(c)) != std::string_view::npos; }

}  // namespace

std::optional<std::string> PaymentRequestRef::inNote(std::optional<std::string_view> note) {
  if (!note) return std::nullopt;
  const std::string_view text = *note;
  constexpr std::size_t kMarkLength = 4 + 8;  // "ref " and the reference
  for (std::size_t at = 0; at + kMarkLength <= text.size(); ++at) {
    if (at > 0 && refIsWordChar(text[at - 1])) continue;
    if (refUpperAscii(text[at]) != 'R' || refUpperAscii(text[at + 1]) != 'E' || refUpperAscii(text[at + 2]) != 'F' ||
        text[at + 3] != ' ') {
      continue;
    }
    bool reference = true;
    for (std::size_t i = at + 4; i < at + kMarkLength; ++i) reference = reference && refIsAlphabetChar(text[i]);
    if (!reference) continue;
    if (at + kMarkLength < text.size() && refIsWordChar(text[at + kMarkLength])) continue;
    std::string out(text.substr(at + 4, 8));
    for (char& c : out) c = refUpperAscii(c);
    return out;
  }
  return std::nullopt;
}

}  // namespace qm::app
