/*
 * Builds a pseudo-locale message by walking the parsed English message part by part and appending
 * to a new one. Literal runs are cut at the kept spans, then accented, and in the right-to-left
 * form wrapped in override marks; arguments are copied and choices are descended into recursively.
 * The long form also measures the English source, not the accented result, to size the text before
 * the closing bracket. All functions depend on their inputs and constant tables alone.
 */
#include "app/l10n/pseudo_locale.h"

#include <array>
#include <utility>
#include <vector>

namespace qm::l10n {

namespace {

// 48 ASCII characters, so byte offsets are character offsets and a cut never splits a character.
// The whole text is reached at L = 121: ceil(242 / 5) − 1 = 48.
constexpr std::string_view kExpansionSource = "one two three four five six seven eight nine ten";
constexpr std::string_view kOverride = "\u202e";
constexpr std::string_view kPop = "\u202c";

// Accented forms of A to Z and a to z. No English text holds a capital Z;
// it takes the capital of ž.
constexpr std::array<std::string_view, 26> kCapitals = {
    "\u00c5", "\u0181", "\u00c7", "\u00d0", "\u00c9", "\u0191", "\u011c", "\u0124", "\u00ce",
    "\u0134", "\u0136", "\u013b", "\u1e40", "\u00d1", "\u00d6", "\u00de", "\u01ea", "\u0154",
    "\u0160", "\u0162", "\u00db", "\u1e7c", "\u0174", "\u1e8a", "\u00dd", "\u017d"};
constexpr std::array<std::string_view, 26> kSmall = {
    "\u00e5", "\u0180", "\u00e7", "\u00f0", "\u00e9", "\u0192", "\u011d", "\u0125", "\u00ee",
    "\u0135", "\u0137", "\u013c", "\u0271", "\u00f1", "\u00f6", "\u00fe", "\u01eb", "\u0155",
    "\u0161", "\u0163", "\u00fb", "\u1e7d", "\u0175", "\u1e8b", "\u00fd", "\u017e"};

// Continuation bytes (10xxxxxx) add nothing; a lead byte from 0xF0 up starts a four-byte sequence,
// which takes a surrogate pair in UTF-16. "é" counts 1, U+1F600 counts 2.
std::size_t utf16Length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if ((u & 0xc0) != 0x80) n += u >= 0xf0 ? 2 : 1;
  }
  return n;
}

// A literal run cut at the kept spans it holds: (text, kept) pieces in order.
std::vector<std::pair<std::string_view, bool>> splitKept(std::string_view text,
                                                         std::span<const std::string_view> kept) {
  // The pieces are views into the caller's text and must not outlive it.
  std::vector<std::pair<std::string_view, bool>> pieces;
  while (!text.empty()) {
    std::size_t at = std::string_view::npos;
    std::size_t length = 0;
    for (std::string_view span : kept) {
      // An empty span would match at 0 with length 0, and the loop would never shorten the text.
      if (span.empty()) continue;
      std::size_t found = text.find(span);
      // Strictly less: the earliest match wins, and at equal positions the span listed first. A
      // miss is npos, the largest value, so it never passes.
      if (found < at) {
        at = found;
        length = span.size();
      }
    }
    if (at == std::string_view::npos) {
      pieces.emplace_back(text, false);
      break;
    }
    if (at > 0) pieces.emplace_back(text.substr(0, at), false);
    pieces.emplace_back(text.substr(at, length), true);
    text.remove_prefix(at + length);
  }
  return pieces;
}

bool onlySpaces(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// Appends to `out` without clearing it, since the opening bracket is already there.
void derive(const Message& in, Message& out, PseudoLocale which, std::span<const std::string_view> kept) {
  for (const MessagePart& part : in) {
    if (part.kind != MessagePart::Kind::literal) {
      MessagePart copy;
      copy.kind = part.kind;
      copy.argument = part.argument;
      for (const MessageChoice& choice : part.choices) {
        MessageChoice derived{choice.name, {}};
        derive(choice.message, derived.message, which, kept);
        copy.choices.push_back(std::move(derived));
      }
      out.push_back(std::move(copy));
      continue;
    }
    std::string text;
    for (const auto& [piece, isKept] : splitKept(part.text, kept)) {
      if (isKept || (which == PseudoLocale::rightToLeft && onlySpaces(piece))) {
        text += piece;
      } else if (which == PseudoLocale::rightToLeft) {
        // Each piece closes its own override, so the forced direction never reaches an argument or
        // a kept span.
        text += kOverride;
        text += accentText(piece);
        text += kPop;
      } else {
        text += accentText(piece);
      }
    }
    appendPart(out, MessagePart::literal(std::move(text)));
  }
}

// Sums all branches, so the expansion does not vary with the count: "Split 1 coin" (12) and "Split
// {0} coins" (6 + 6) give 24.
std::size_t literalLength(const Message& message, std::span<const std::string_view> kept) {
  std::size_t n = 0;
  for (const MessagePart& part : message) {
    if (part.kind == MessagePart::Kind::literal) {
      for (const auto& [piece, isKept] : splitKept(part.text, kept)) {
        if (!isKept) n += utf16Length(piece);
      }
    }
    for (const MessageChoice& choice : part.choices) n += literalLength(choice.message, kept);
  }
  return n;
}

}  // namespace

std::string accentText(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out += kCapitals[static_cast<std::size_t>(c - 'A')];
    } else if (c >= 'a' && c <= 'z') {
      out += kSmall[static_cast<std::size_t>(c - 'a')];
    } else {
      // Bytes of multi-byte characters are outside both letter ranges, so they pass through in
      // order and stay valid UTF-8.
      out += c;
    }
  }
  return out;
}

std::size_t pseudoLiteralLength(const Message& english, std::span<const std::string_view> kept) {
  return literalLength(english, kept);
}

std::string pseudoExpansion(std::size_t literalLength) {
  std::size_t rounded = (2 * literalLength + 4) / 5;  // ceil(2L / 5)
  // Besides leaving out an empty expansion, this keeps `rounded - 1` from wrapping round when L is
  // 0. L = 8 gives (16 + 4) / 5 = 4, so three characters: "one".
  if (rounded <= 1) return {};
  std::string_view expansion = kExpansionSource.substr(0, rounded - 1);
  while (!expansion.empty() && expansion.back() == ' ') expansion.remove_suffix(1);
  if (expansion.empty()) return {};
  return " " + std::string(expansion);
}

Message pseudoMessage(const Message& english, PseudoLocale which, std::span<const std::string_view> kept) {
  Message out;
  appendPart(out, MessagePart::literal("["));
  derive(english, out, which, kept);
  std::string close = which == PseudoLocale::longText ? pseudoExpansion(literalLength(english, kept)) : "";
  close += ']';
  // Added after `derive`, so the bracket and expansion are neither accented nor enclosed in marks.
  appendPart(out, MessagePart::literal(std::move(close)));
  return out;
}

}  // namespace qm::l10n
