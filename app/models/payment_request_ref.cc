#include "app/models/payment_request_ref.h"

#include <cstddef>
#include <cstdint>

#include "app/models/text_trim.h"
#include "platform/crypto/random.h"

namespace qm::app {
namespace {

bool refIsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char refUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool refIsAlphabetChar(char c) { return PaymentRequestRef::kAlphabet.find(refUpperAscii(c)) != std::string_view::npos; }

// Code points of UTF-8 text: every byte that does not continue a sequence.
std::size_t refCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// The first `limit` code points of the text.
std::string_view refFirstCodePoints(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      if (seen == limit) return text.substr(0, at);
      ++seen;
    }
  }
  return text;
}

}  // namespace

std::optional<std::string> PaymentRequestRef::parse(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string out = trimmedText(*text);
  if (out.size() != 8) return std::nullopt;
  for (char& c : out) {
    if (!refIsAlphabetChar(c)) return std::nullopt;
    c = refUpperAscii(c);
  }
  return out;
}

std::string PaymentRequestRef::addTo(std::optional<std::string_view> note, std::string_view ref) {
  const std::string mark = "ref " + std::string(ref);
  std::string text = trimmedText(note.value_or(std::string_view()));
  if (text.empty()) return mark;
  if (inNote(text) == std::string(ref)) return text;
  constexpr std::size_t kWholeLimit = 280;
  constexpr std::size_t kJoinLength = 3;  // " · " in code points
  const std::size_t room = kWholeLimit - kJoinLength - refCodePoints(mark);
  if (refCodePoints(text) > room) text = trimmedText(refFirstCodePoints(text, room));
  return text + " \u00B7 " + mark;
}

std::string PaymentRequestRef::draw() {
  std::string out(8, '0');
  for (char& c : out) c = kAlphabet[crypto::secureRandomUniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  return out;
}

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
