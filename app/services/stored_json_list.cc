/*
 * Splits JSON array and object texts into views of their original characters, and writes a map
 * back with its unread members unchanged. One scanner serves both shapes; for objects, each piece
 * is then cut at its key and colon. The views point into the caller's text, which must outlive
 * them.
 */
#include "app/services/stored_json_list.h"

#include <algorithm>

namespace qm::app {

namespace {

bool storedJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text of each item of an array, or of each member of an object
// ("key" : value), as written, when `text` opens with `open`.
std::vector<std::string_view> storedJsonPieces(std::string_view text, char open) {
  const char close = open == '[' ? ']' : '}';
  std::vector<std::string_view> items;
  std::size_t at = 0;
  while (at < text.size() && storedJsonSpace(text[at])) ++at;
  if (at >= text.size() || text[at] != open) return items;
  ++at;
  // The item under way: where it began and where its last letter ended.
  std::size_t begin = std::string_view::npos;
  // Trails one past the last character that belongs to the piece, so white space before a
  // separator is left out: "[ 1 , 22 ]" gives "1" and "22".
  std::size_t end = 0;
  int depth = 0;
  bool inText = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (inText) {
      if (c == '\\') {
        // Steps over the escaped character, so an escaped quote does not end the string.
        ++at;
      } else if (c == '"') {
        inText = false;
      }
      end = at + 1;
      continue;
    }
    if (storedJsonSpace(c)) continue;
    // Separators count only at depth 0, outside nested values: {"a":[1,2],"b":3} splits into
    // "a":[1,2] and "b":3, not at the comma inside the array.
    if (depth == 0 && (c == ',' || c == close)) {
      // With no character seen since the last separator there is no piece, so "[]" gives an empty
      // result. Every piece therefore has at least one character, which the front() call on
      // members relies on.
      if (begin != std::string_view::npos) items.push_back(text.substr(begin, end - begin));
      begin = std::string_view::npos;
      if (c == close) break;
      continue;
    }
    if (begin == std::string_view::npos) begin = at;
    if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
    end = at + 1;
  }
  return items;
}

}  // namespace

std::vector<std::string_view> storedJsonItemTexts(std::string_view arrayText) { return storedJsonPieces(arrayText, '['); }

std::vector<StoredJsonMemberText> storedJsonMemberTexts(std::string_view objectText) {
  std::vector<StoredJsonMemberText> members;
  for (std::string_view member : storedJsonPieces(objectText, '{')) {
    // The key is a JSON text: it ends at the first quote not escaped.
    if (member.front() != '"') return {};
    std::size_t at = 1;
    while (at < member.size() && member[at] != '"') at += member[at] == '\\' ? 2 : 1;
    if (at >= member.size()) return {};
    const std::string_view key = member.substr(0, at + 1);
    ++at;
    while (at < member.size() && storedJsonSpace(member[at])) ++at;
    if (at >= member.size() || member[at] != ':') return {};
    ++at;
    while (at < member.size() && storedJsonSpace(member[at])) ++at;
    // For a member written as "a" : 1 the key view is "a" with its quotes and the value view is 1.
    members.push_back(StoredJsonMemberText{member, key, member.substr(at)});
  }
  return members;
}

std::optional<std::string_view> storedJsonMemberValue(std::string_view objectText, std::string_view key) {
  std::optional<std::string_view> value;
  for (const StoredJsonMemberText& member : storedJsonMemberTexts(objectText)) {
    try {
      // Decoding the key first lets one written with escapes match too. The loop does not stop at
      // a match, so {"a":1,"a":2} answers 2.
      if (jsonDecode(member.key).asText() == key) value = member.value;
    } catch (const Error&) {
      // One key that does not decode voids the whole lookup, even after a match.
      return std::nullopt;
    }
  }
  return value;
}

std::string storedJsonMapText(const std::vector<std::pair<std::string, Value>>& members,
                              const std::vector<StoredJsonMember>& unread) {
  std::string out = "{";
  auto add = [&out](std::string_view member) {
    if (out.size() > 1) out += ',';
    out += member;
  };
  for (const auto& [key, value] : members) add(jsonEncode(Value(key)) + ":" + jsonEncode(value));
  for (const StoredJsonMember& member : unread) {
    // Unread members are checked against `members` only, so two unread ones that share a key are
    // both written.
    const bool written = std::any_of(members.begin(), members.end(),
                                     [&](const auto& m) { return m.first == member.key; });
    if (!written) add(member.text);
  }
  out += '}';
  return out;
}

}  // namespace qm::app
