#pragma once

// A list the wallet facade keeps in one keychain entry as a JSON array of
// objects (the pending imports, the deletions under way): its text, and its
// lenient reading, which takes every item that reads and keeps the others
// byte for byte as they were stored, so that writing the list anew never
// drops nor changes an item this build cannot read (one a newer build
// wrote, say).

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
// stored, when it takes it); none when `read` refuses it with TypeError.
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

}  // namespace qm::app
