#pragma once

// A catalogue message, parsed: literal pieces, arguments, plural parts and
// select parts, nested. The data holds four JSON shapes (catalogue README):
//   "text with {0} and {1}"                              a string
//   {"plural": i, "branches": {"one": msg, "other": msg}}  a plural part
//   {"select": i, "cases": {"main": msg, "other": msg}}     a select part
//   {"concat": [msg, msg, ...]}                          a sequence
// In a string only a brace pair holding a decimal number is an argument;
// every other brace is literal text. An upper-case marker such as {HOST}
// is a build setting: the parser puts the setting's value in its place as
// literal text, so nothing downstream (insertion, the pseudo-locales) tells
// it from the text around it. A marker without a value stays as written.
//
// A parsed message is immutable. Adjacent literal pieces are joined, so
// each literal part is a maximal run of literal text.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/value.h"

namespace qm::l10n {

struct MessagePart;
using Message = std::vector<MessagePart>;

// A plural branch ("=0", "zero", "one", ..., "other") or a select case.
struct MessageChoice {
  std::string name;
  Message message;
};

struct MessagePart {
  enum class Kind : std::uint8_t { literal, argument, plural, select };
  Kind kind = Kind::literal;
  // literal: the text.
  std::string text;
  // argument, plural, select: the argument's index.
  int argument = -1;
  // plural: the branches; select: the cases; in the data's order.
  std::vector<MessageChoice> choices;

  static MessagePart literal(std::string text);
  static MessagePart argumentAt(int index);
};

// Marker name ("HOST") → value.
using MarkerValues = std::map<std::string, std::string, std::less<>>;

// The arguments a message may take: indices 0 to kMaxArguments - 1.
inline constexpr int kMaxArguments = 16;

// Parses one message of the data. Throws FormatError naming what is wrong
// (a shape that is none of the four, an argument index that is not a whole
// number from 0 to kMaxArguments - 1, a branch or case that is not a message).
// `markers` may be null: markers then stay as written.
Message parseMessage(const Value& data, const MarkerValues* markers);

// The parts of a string, as parseMessage reads it.
Message parseMessageText(std::string_view text, const MarkerValues* markers);

// Appends a part to a message, joining adjacent literal text.
void appendPart(Message& message, MessagePart part);

}  // namespace qm::l10n
