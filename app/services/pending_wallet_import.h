#pragma once

// `PendingWalletImport`: one wallet import not yet finished. The facade keeps
// the list in the keychain entry "pending_wallet_imports" (a JSON array of
// these objects), so an import cut off by the end of the application resumes
// at the next start, and a wallet made without its history (offline, or a
// lookup that failed) keeps saying that its history is owed until it is
// checked.
//
// A text the entry holds that does not read as a list never holds imports
// back: the first write keeps it aside, byte for byte, under a name of its
// own (stored_list_read.h, writeStoredList) and writes a list in its place,
// and every read of the list reads the texts kept aside with it. A single
// entry written outside a list is an import like any other: it is owed,
// resumes, and is written in the list that takes the text's place, which
// carries it from then on (the text kept aside is only kept). What names no
// wallet is only kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/stored_json_list.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"

namespace qm::app {

struct PendingWalletImport {
  static constexpr std::int64_t kDefaultGapLimit = 20;

  std::string walletId;
  std::string walletName;
  std::int64_t gapLimit = kDefaultGapLimit;
  // Local time of the import's first start.
  DateTime startedAt;
  // The wallet is made and its history has not been checked yet: it was
  // made without it, or a lookup of it failed, or a resume of it runs.
  bool historyOwed = false;

  // {"walletId", "walletName", "gapLimit" (a number), "startedAt" (ISO 8601
  // local time), "historyOwed" (a boolean)}, in this order: a reader that
  // knows only the first four ignores the last.
  ValueMap toJson() const;
  // Lenient: an absent "walletName" reads as empty, an absent "gapLimit" as
  // 20, an absent or unreadable "startedAt" as `now`. Every entry reads as
  // owed, whatever its "historyOwed" (absent in an entry written before it
  // existed, false from a build that stored not-owed entries): a stored
  // entry is an import that never ended whole. TypeError when "walletId" is
  // not text.
  static PendingWalletImport fromJson(const ValueMap& map, const DateTime& now);

  bool operator==(const PendingWalletImport&) const = default;
};

inline constexpr std::string_view kPendingWalletImportsKey = "pending_wallet_imports";

// The JSON array text of the entries, in order, then of the items that did
// not read, as they were stored (an owed history in one is never dropped).
std::string pendingWalletImportsJson(const std::vector<PendingWalletImport>& entries,
                                     const std::vector<std::string>& unread = {});

// What a stored list's text holds: the entries that read, in order, and the
// items that did not (not an object, or a "walletId" that is not text), as
// they were stored.
using PendingWalletImportsText = StoredJsonList<PendingWalletImport>;
// FormatError when the text is not a JSON array.
PendingWalletImportsText readPendingWalletImportsJson(std::string_view text, const DateTime& now);
// For a text that does not read as a list: the entry it is when it is a
// single one (a JSON object whose "walletId" is text that is not empty),
// written outside a list, as no build of the list writes it; none for
// anything else.
std::optional<PendingWalletImport> pendingWalletImportOutsideList(std::string_view text, const DateTime& now);

}  // namespace qm::app
