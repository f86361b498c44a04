/*
 * Turns catalogue data into a Message, a flat list of literal, argument, plural and select parts.
 * parseMessage starts a recursion in which texts go to parseMessageText, sequences are flattened
 * into the list being built, and the branches of a plural or select become messages of their own.
 * Literals go through appendPart, which keeps the list free of empty and adjacent ones. Malformed
 * data ends the parse with a FormatError.
 */
#include "app/l10n/message.h"

#include "platform/log/errors.h"

namespace qm::l10n {

namespace {

// A decimal number of at most two digits below kMaxArguments, or -1.
int argumentIndex(std::string_view inner) {
  // The length limit keeps n at 99 or less; the caller compares the result with kMaxArguments.
  if (inner.empty() || inner.size() > 2) return -1;
  int n = 0;
  for (char c : inner) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Accepts any length, so that "{123}" is recognised as an argument and rejected, not kept as
// literal text.
bool isDecimal(std::string_view inner) {
  if (inner.empty()) return false;
  for (char c : inner) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Declared ahead because it and parseChoices call each other.
void appendParsed(Message& out, const Value& data, const MarkerValues* markers, int depth);

std::vector<MessageChoice> parseChoices(const Value& choices, std::string_view what, const MarkerValues* markers,
                                        int depth) {
  if (!choices.isMap()) throw FormatError(std::string(what) + " are not an object");
  std::vector<MessageChoice> out;
  out.reserve(choices.size());
  for (const auto& [name, message] : choices.asMap()) {
    MessageChoice choice{name, {}};
    // Each choice counts as one level deeper, so nested plurals and selects reach the depth limit
    // as sequences do.
    appendParsed(choice.message, message, markers, depth + 1);
    out.push_back(std::move(choice));
  }
  return out;
}

int choiceArgument(const Value& index, std::string_view what) {
  // The range is checked before the value is narrowed to int.
  if (!index.isInt() || index.asInt() < 0 || index.asInt() >= kMaxArguments) {
    throw FormatError(std::string(what) + " argument is not a whole number from 0 to " +
                      std::to_string(kMaxArguments - 1));
  }
  return static_cast<int>(index.asInt());
}

void appendParsed(Message& out, const Value& data, const MarkerValues* markers, int depth) {
  // The data nests a few levels; a deeper message is damaged, not a text.
  if (depth > 16) throw FormatError("message nested too deeply");
  if (data.isText()) {
    for (MessagePart& part : parseMessageText(data.asText(), markers)) appendPart(out, std::move(part));
    return;
  }
  if (!data.isMap()) throw FormatError("message is neither a text nor an object");
  const ValueMap& map = data.asMap();
  if (const Value* index = map.find("plural")) {
    // Two entries with both keys present means nothing else is in the object, so an unknown or
    // misspelt key is an error.
    if (map.size() != 2 || !map.contains("branches"))
      throw FormatError("plural part needs exactly \"plural\" and \"branches\"");
    MessagePart part;
    part.kind = MessagePart::Kind::plural;
    part.argument = choiceArgument(*index, "plural");
    part.choices = parseChoices(*map.find("branches"), "plural branches", markers, depth);
    out.push_back(std::move(part));
    return;
  }
  if (const Value* index = map.find("select")) {
    if (map.size() != 2 || !map.contains("cases"))
      throw FormatError("select part needs exactly \"select\" and \"cases\"");
    MessagePart part;
    part.kind = MessagePart::Kind::select;
    part.argument = choiceArgument(*index, "select");
    part.choices = parseChoices(*map.find("cases"), "select cases", markers, depth);
    out.push_back(std::move(part));
    return;
  }
  if (const Value* items = map.find("concat")) {
    if (map.size() != 1 || !items->isList()) throw FormatError("sequence needs exactly a \"concat\" list");
    // Items are appended to the same list, so neighbouring texts join: "a" followed by "b{0}"
    // gives the literal "ab" and argument 0.
    for (const Value& item : items->asList()) appendParsed(out, item, markers, depth + 1);
    return;
  }
  throw FormatError("object is no plural, select or sequence");
}

}  // namespace

MessagePart MessagePart::literal(std::string text) {
  MessagePart part;
  part.kind = Kind::literal;
  part.text = std::move(text);
  return part;
}

MessagePart MessagePart::argumentAt(int index) {
  MessagePart part;
  part.kind = Kind::argument;
  part.argument = index;
  return part;
}

// Drops an empty literal and merges one that follows another literal; other kinds are appended as
// they are.
void appendPart(Message& message, MessagePart part) {
  if (part.kind == MessagePart::Kind::literal) {
    if (part.text.empty()) return;
    if (!message.empty() && message.back().kind == MessagePart::Kind::literal) {
      message.back().text += part.text;
      return;
    }
  }
  message.push_back(std::move(part));
}

// Splits a text at "{n}" and replaces known markers; any other brace stays text. Without markers,
// "Hi {0}{x}!" gives the literal "Hi ", argument 0 and the literal "{x}!".
Message parseMessageText(std::string_view text, const MarkerValues* markers) {
  Message out;
  std::string literal;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find('{', i);
    if (open == std::string_view::npos) {
      literal.append(text.substr(i));
      break;
    }
    literal.append(text.substr(i, open - i));
    std::size_t close = text.find('}', open + 1);
    // An unclosed brace gives an empty inner text, which is handled like "{}": the brace is kept
    // as a character.
    std::string_view inner =
        close == std::string_view::npos ? std::string_view() : text.substr(open + 1, close - open - 1);
    // Tested before the markers, so a marker with a numeric name cannot replace an argument.
    if (isDecimal(inner)) {
      int index = argumentIndex(inner);
      if (index < 0 || index >= kMaxArguments) {
        throw FormatError("argument {" + std::string(inner) + "} is beyond {" + std::to_string(kMaxArguments - 1) +
                          "}");
      }
      appendPart(out, MessagePart::literal(std::move(literal)));
      // A moved-from string has an unspecified value, so it is emptied before it is used again.
      literal.clear();
      out.push_back(MessagePart::argumentAt(index));
      i = close + 1;
      continue;
    }
    if (markers != nullptr && !inner.empty()) {
      if (auto it = markers->find(inner); it != markers->end()) {
        // The scan goes on after the closing brace, so braces inside a marker's value are not
        // interpreted.
        literal += it->second;
        i = close + 1;
        continue;
      }
    }
    // Only the brace itself is consumed and the scan resumes right behind it. In "{{0}" the first
    // brace becomes text and the second still opens argument 0.
    literal += '{';
    i = open + 1;
  }
  appendPart(out, MessagePart::literal(std::move(literal)));
  return out;
}

Message parseMessage(const Value& data, const MarkerValues* markers) {
  Message out;
  appendParsed(out, data, markers, 0);
  return out;
}

}  // namespace qm::l10n
