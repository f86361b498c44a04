/*
 * Keeps services by type, creates each on its first read and disposes created ones newest first.
 * Replacing or removing an entry disposes the old instance, and both are refused while its factory
 * runs.
 */
#include "app/ui/core/services.h"

#include <algorithm>

namespace qm::ui {

Services::~Services() {
  std::vector<Entry*> made;
  for (auto& [type, entry] : entries_) {
    if (entry.createdOrder != 0) made.push_back(&entry);
  }
  // If A's factory reads B, B finishes first and gets the lower number, so A is disposed while B
  // still exists.
  std::sort(made.begin(), made.end(), [](const Entry* a, const Entry* b) { return a->createdOrder > b->createdOrder; });
  for (Entry* entry : made) disposeEntry(*entry);
}

void Services::put(std::type_index type, Entry entry) {
  auto it = entries_.find(type);
  if (it != entries_.end()) {
    if (it->second.creating) throw StateError("A service cannot be replaced while it is being created");
    // The new entry is in place before the old one is disposed, so a dispose callback that reads
    // this type finds the new one.
    Entry old = std::move(it->second);
    it->second = std::move(entry);
    disposeEntry(old);
    return;
  }
  entries_.emplace(type, std::move(entry));
}

std::shared_ptr<void> Services::readErased(std::type_index type) {
  auto it = entries_.find(type);
  if (it == entries_.end()) return nullptr;
  if (it->second.instance || !it->second.create) return it->second.instance;
  // The factory has led back to its own type; without this check it would recurse without end.
  if (it->second.creating) throw StateError(std::string("The service ") + type.name() + " needs itself to be created");
  it->second.creating = true;
  std::shared_ptr<void> made;
  try {
    made = it->second.create();
  } catch (...) {
    // The factory may have added entries: look the entry up again.
    entries_.at(type).creating = false;
    throw;
  }
  Entry& entry = entries_.at(type);
  entry.creating = false;
  entry.instance = made;
  // A null result gets no number and isn't kept, so the next read calls the factory again.
  if (made) entry.createdOrder = nextCreatedOrder_++;
  return made;
}

void Services::removeErased(std::type_index type) {
  auto it = entries_.find(type);
  if (it == entries_.end()) return;
  if (it->second.creating) throw StateError("A service cannot be removed while it is being created");
  Entry old = std::move(it->second);
  entries_.erase(it);
  disposeEntry(old);
}

void Services::disposeEntry(Entry& entry) {
  if (entry.createdOrder != 0 && entry.instance && entry.dispose) entry.dispose(entry.instance.get());
  entry.createdOrder = 0;
  entry.instance.reset();
}

}  // namespace qm::ui
