#pragma once

// `SharedAddressStore`: the plain receive addresses the user handed to
// somebody (as text or as a code), per wallet, remembered until a scan sees
// them paid or the user dismisses them. A payment to such an address comes
// outside any invoice, so the wallet would not learn of it by itself.
//
// An address is waiting (no `paidAt`, not dismissed), paid (`paidAt` set) or
// dismissed (not paid, dismissed); nothing ever clears `paidAt` or
// `dismissed`. All addresses of all wallets are one JSON list, oldest first,
// under the preference "shared_addresses_v1", at most 100 entries (see trim).
//
// An item of the stored list that does not read (damaged, or of a layout a
// later build writes) is kept as it was stored, byte for byte, and written
// back after the others; the others keep their meaning. A stored value that
// is no list is kept aside under a name of its own (stored_list_read.h)
// before a list is written in its place, so an address someone may still
// pay to is never forgotten for a text that did not read; a store that
// cannot be read fails the operation and nothing is written over it.
//
// Every operation reads the whole list, changes it and writes it back. Two
// operations that overlapped would each write their own copy and the later
// one would undo the earlier (an add lost under a scan's record), so the
// operations of every store over one preferences store take one lock, in the
// order they were called. A write that fails reaches the caller and leaves
// the stored list and `changes` as they were.
//
// `changes` is one counter for the whole process, raised by one after every
// save whose write succeeded; screens listening to it re-read. Everything
// runs on the user-interface loop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"

namespace qm {
class AsyncMutex;
}
namespace qm::host {
class Preferences;
}

namespace qm::app {

// One handed-out address. Times are local; their JSON form is ISO-8601.
struct SharedAddress {
  std::string walletId;
  std::string address;
  DateTime sharedAt;
  // The last scan that covered it.
  std::optional<DateTime> scannedAt;
  // The latest scan that found coins at it.
  std::optional<DateTime> paidAt;
  // The user stopped waiting for it.
  bool dismissed = false;

  bool isPaid() const { return paidAt.has_value(); }
  bool isWaiting() const { return !paidAt && !dismissed; }
  bool isDismissed() const { return !paidAt && dismissed; }

  // {"walletId", "address", "sharedAt", "scannedAt", "paidAt", "dismissed"};
  // absent times are written as null.
  Value toJson() const;
  // "walletId", "address" and "sharedAt" are required texts; "scannedAt" and
  // "paidAt" may be absent or null; "dismissed" absent or null reads as
  // false. Anything else throws TypeError or FormatError.
  static SharedAddress fromJson(const Value& json);

  bool operator==(const SharedAddress&) const = default;
};

class SharedAddressStore {
 public:
  static constexpr std::string_view kPreferenceKey = "shared_addresses_v1";
  static constexpr std::size_t kMaxEntries = 100;

  // Over the preferences store of the application; stores made over the same
  // preferences share one lock.
  explicit SharedAddressStore(std::shared_ptr<host::Preferences> preferences);

  // Every stored address that reads, oldest first. An absent or empty
  // preference gives none; items that do not read are left out, and a value
  // that is no JSON list gives none (each printed as a line
  // "[SharedAddressStore] ..." that gives no address). A store that cannot be
  // read fails, as every operation then does.
  Future<std::vector<SharedAddress>> all();
  // The wallet's waiting addresses, newest first.
  Future<std::vector<SharedAddress>> waiting(std::string walletId);
  // Records a handed-out address, shared now; nothing when any wallet's entry
  // already holds the same address text.
  Future<void> add(std::string walletId, std::string address);
  // Records a scan: every entry whose address was scanned gets `scannedAt`
  // now, and `paidAt` now when its address is among `paid` (otherwise it
  // keeps its `paidAt`).
  Future<void> scanned(std::vector<std::string> scannedAddresses, std::vector<std::string> paid);
  // Dismisses every waiting address of the wallet; paid ones stay as they are.
  Future<void> dismiss(std::string walletId);

  // The list cut to at most 100 entries: first paid and dismissed entries
  // are removed from the oldest on, as many as are too many; when still too
  // long, the oldest entries go whatever their state. (Stored items that do
  // not read are neither counted nor cut: nothing tells what they are.)
  static std::vector<SharedAddress> trim(std::vector<SharedAddress> list);

  // The process-wide change counter, 0 at start.
  static std::uint64_t changes();
  // Listeners run after each raise of `changes`; the id removes one.
  static std::uint64_t addChangesListener(std::function<void()> listener);
  static void removeChangesListener(std::uint64_t id);

 private:
  std::shared_ptr<host::Preferences> preferences_;
  std::shared_ptr<AsyncMutex> lock_;
};

}  // namespace qm::app
