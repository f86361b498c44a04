#pragma once

// A list the wallet facade keeps in one keychain entry as a JSON array of
// objects (the pending imports, the deletions under way): its text, and its
// lenient reading, which takes every item that reads and counts the others,
// so that a caller can keep a text that does not read whole aside before it
// writes the list anew (stored_list_read.h).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::app {

// The items that read, in order, and how many did not.
template <class T>
struct StoredJsonList {
  std::vector<T> entries;
  std::size_t unreadItems = 0;
};

// The JSON array text of the entries' toJson(), in order.
template <class T>
std::string storedJsonListText(const std::vector<T>& entries) {
  ValueList items;
  items.reserve(entries.size());
  for (const T& entry : entries) items.emplace_back(entry.toJson());
  return jsonEncode(Value(std::move(items)));
}

// Reads each object with `read` (a ValueMap to a T); an item that is no
// object, or that `read` refuses with TypeError, counts as unread.
// FormatError "<what> are not a JSON array" when the text is no array.
template <class T, class Read>
StoredJsonList<T> readStoredJsonList(std::string_view text, std::string_view what, Read read) {
  const Value decoded = jsonDecode(text);
  if (!decoded.isList()) throw FormatError(std::string(what) + " are not a JSON array");
  StoredJsonList<T> out;
  for (const Value& item : decoded.asList()) {
    if (!item.isMap()) {
      ++out.unreadItems;
      continue;
    }
    try {
      out.entries.push_back(read(item.asMap()));
    } catch (const TypeError&) {
      ++out.unreadItems;
    }
  }
  return out;
}

}  // namespace qm::app
