#pragma once

// A list kept in one stored text as a JSON array of objects (the wallet
// facade's pending imports and deletions under way in the keychain, the
// shared addresses in the preferences, the clients of the agent access
// settings): its text, and its lenient reading, which takes every item that
// reads and keeps the others byte for byte as they were stored, so that
// writing the list anew never drops nor changes an item this build cannot
// read (one a newer build wrote, or one damaged). A map kept as a JSON
// object (the message-box hosts read besides the chosen one) is read and
// written the same way, member by member.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::app {

// The items that read, in order, and the text of each item that did not,
// exactly as it was stored (in order).
template <class T>
struct StoredJsonList {
  std::vector<T> entries;
  std::vector<std::string> unread;
};

// The text of each item of a JSON array text, as written (without the
// white space around it). Only for a text the JSON decoder read as an
// array: it follows strings and nesting, and checks nothing else.
std::vector<std::string_view> storedJsonItemTexts(std::string_view arrayText);

// The JSON array text of the entries, in order, followed by the items that
// did not read, as they were stored. An entry that keeps the text it was
// stored as (`storedText()` answers one) is written as that text, else as
// its toJson().
template <class T>
std::string storedJsonListText(const std::vector<T>& entries, const std::vector<std::string>& unread = {}) {
  std::string out = "[";
  auto add = [&out](std::string_view item) {
    if (out.size() > 1) out += ',';
    out += item;
  };
  for (const T& entry : entries) {
    if constexpr (requires { entry.storedText(); }) {
      if (const auto& kept = entry.storedText()) {
        add(*kept);
        continue;
      }
    }
    add(jsonEncode(Value(entry.toJson())));
  }
  for (const std::string& item : unread) add(item);
  out += ']';
  return out;
}

// One object of a stored text read with `read` (given `text`, the object as
// stored, when it takes it); none when `read` refuses it with TypeError or
// FormatError (a member of the wrong type, a time that does not read).
template <class T, class Read>
std::optional<T> storedJsonItem(const ValueMap& map, std::string_view text, Read& read) {
  try {
    if constexpr (std::is_invocable_v<Read, const ValueMap&, std::string_view>) {
      return read(map, text);
    } else {
      return read(map);
    }
  } catch (const TypeError&) {
    return std::nullopt;
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

// Reads each object with `read` (a ValueMap to a T; a `read` that also takes
// the item's stored text is given it); an item that is no object, or that
// `read` refuses with TypeError, is kept unread. FormatError "<what> are
// not a JSON array" when the text is no array (and the decoder's
// FormatError when it is no JSON).
template <class T, class Read>
StoredJsonList<T> readStoredJsonList(std::string_view text, std::string_view what, Read read) {
  const Value decoded = jsonDecode(text);
  if (!decoded.isList()) throw FormatError(std::string(what) + " are not a JSON array");
  const ValueList& items = decoded.asList();
  std::vector<std::string_view> texts = storedJsonItemTexts(text);
  // Never short of an item's text, however the two readings might differ.
  if (texts.size() != items.size()) texts.clear();
  auto textOf = [&](std::size_t i) -> std::string {
    return texts.empty() ? jsonEncode(items[i]) : std::string(texts[i]);
  };
  StoredJsonList<T> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Value& item = items[i];
    std::optional<T> entry;
    if (item.isMap()) {
      const std::string stored = textOf(i);
      entry = storedJsonItem<T>(item.asMap(), stored, read);
    }
    if (entry) {
      out.entries.push_back(std::move(*entry));
    } else {
      out.unread.push_back(textOf(i));
    }
  }
  return out;
}

// A text that is no list but a single object `read` takes: an entry written
// outside a list, as no build of a list writes it. None for anything else
// (no JSON, a JSON value that is no object, an object `read` refuses with
// TypeError).
template <class T, class Read>
std::optional<T> readStoredJsonObject(std::string_view text, Read read) {
  Value decoded;
  try {
    decoded = jsonDecode(text);
  } catch (const FormatError&) {
    return std::nullopt;
  }
  if (!decoded.isMap()) return std::nullopt;
  return storedJsonItem<T>(decoded.asMap(), text, read);
}

// One member of a JSON object text, as written: the whole member, its key
// (the JSON text, quotes included) and its value.
struct StoredJsonMemberText {
  std::string_view member;
  std::string_view key;
  std::string_view value;
};

// The members of a JSON object text, as written (without the white space
// around them), repeated keys included. Only for a text the JSON decoder
// read as an object; none when a member does not split as one would.
std::vector<StoredJsonMemberText> storedJsonMemberTexts(std::string_view objectText);

// The value of the member `key` of a JSON object text, as written, at the
// last place the object holds it (the value the decoder reads); none when
// it holds no such member, or a member does not split as one would.
std::optional<std::string_view> storedJsonMemberValue(std::string_view objectText, std::string_view key);

// A member of a stored map that did not read: its key, and the member's
// text ("key":value) exactly as it was stored.
struct StoredJsonMember {
  std::string key;
  std::string text;
};

// The members that read, in order, and each member that did not.
template <class T>
struct StoredJsonMap {
  std::vector<T> entries;
  std::vector<StoredJsonMember> unread;
};

// Reads each member of a JSON object text with `read` (its key and value to
// a std::optional<T>); a member that `read` answers with none, or refuses
// with TypeError or FormatError, is kept unread. A key the object repeats
// is read at each place it holds. FormatError "<what> are not a JSON
// object" when the text is no object (and the decoder's FormatError when it
// is no JSON).
template <class T, class Read>
StoredJsonMap<T> readStoredJsonMap(std::string_view text, std::string_view what, Read read) {
  const Value decoded = jsonDecode(text);
  if (!decoded.isMap()) throw FormatError(std::string(what) + " are not a JSON object");
  struct Member {
    std::string key;
    Value value;
    std::string text;
  };
  std::vector<Member> members;
  try {
    for (const StoredJsonMemberText& member : storedJsonMemberTexts(text)) {
      members.push_back(Member{jsonDecode(member.key).asText(), jsonDecode(member.value), std::string(member.member)});
    }
  } catch (const Error&) {
    members.clear();
  }
  // Never short of a member, however the two readings might differ.
  if (members.empty() && !decoded.asMap().empty()) {
    for (const auto& [key, value] : decoded.asMap()) {
      members.push_back(Member{key, value, jsonEncode(Value(key)) + ":" + jsonEncode(value)});
    }
  }
  StoredJsonMap<T> out;
  for (Member& member : members) {
    std::optional<T> entry;
    try {
      entry = read(member.key, member.value);
    } catch (const TypeError&) {
    } catch (const FormatError&) {
    }
    if (entry) {
      out.entries.push_back(std::move(*entry));
    } else {
      out.unread.push_back(StoredJsonMember{std::move(member.key), std::move(member.text)});
    }
  }
  return out;
}

// The JSON object text of `members` (each key and its value, in order),
// followed by the members that did not read, as they were stored, but for
// one whose key a member of `members` holds anew.
std::string storedJsonMapText(const std::vector<std::pair<std::string, Value>>& members,
                              const std::vector<StoredJsonMember>& unread);

}  // namespace qm::app
