#pragma once

// A list the wallet facade keeps in one keychain entry as a JSON array of
// objects (the pending imports, the deletions under way): its text, and its
// lenient reading, which takes every item that reads and keeps the others as
// they were stored, so that writing the list anew never drops an item this
// build cannot read (one a newer build wrote, say) unseen.

#include <string>
#include <string_view>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::app {

// The items that read, in order, and the items that did not, as they were
// stored (in order).
template <class T>
struct StoredJsonList {
  std::vector<T> entries;
  std::vector<Value> unread;
};

// The JSON array text of the entries' toJson(), in order, followed by the
// items that did not read, as they were.
template <class T>
std::string storedJsonListText(const std::vector<T>& entries, const std::vector<Value>& unread = {}) {
  ValueList items;
  items.reserve(entries.size() + unread.size());
  for (const T& entry : entries) items.emplace_back(entry.toJson());
  for (const Value& item : unread) items.push_back(item);
  return jsonEncode(Value(std::move(items)));
}

// Reads each object with `read` (a ValueMap to a T); an item that is no
// object, or that `read` refuses with TypeError, is kept unread.
// FormatError "<what> are not a JSON array" when the text is no array (and
// the decoder's FormatError when it is no JSON).
template <class T, class Read>
StoredJsonList<T> readStoredJsonList(std::string_view text, std::string_view what, Read read) {
  const Value decoded = jsonDecode(text);
  if (!decoded.isList()) throw FormatError(std::string(what) + " are not a JSON array");
  StoredJsonList<T> out;
  for (const Value& item : decoded.asList()) {
    if (!item.isMap()) {
      out.unread.push_back(item);
      continue;
    }
    try {
      out.entries.push_back(read(item.asMap()));
    } catch (const TypeError&) {
      out.unread.push_back(item);
    }
  }
  return out;
}

}  // namespace qm::app
