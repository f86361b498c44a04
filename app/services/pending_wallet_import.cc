/*
 * Turns unfinished wallet imports into JSON text and back. Both readers, the one for a list and
 * the one for a lone object, pass their objects through fromJson with the caller's `now`, so the
 * same object gives the same entry by either path. Writing takes the raw items an earlier read
 * could not use along with the entries.
 */
#include "app/services/pending_wallet_import.h"

#include "platform/log/errors.h"

namespace qm::app {

ValueMap PendingWalletImport::toJson() const {
  ValueMapBuilder out;
  out.set("walletId", Value(walletId));
  out.set("walletName", Value(walletName));
  out.set("gapLimit", Value(gapLimit));
  out.set("startedAt", Value(startedAt.toLocal().toIso8601String()));
  out.set("historyOwed", Value(historyOwed));
  return std::move(out).build();
}

PendingWalletImport PendingWalletImport::fromJson(const ValueMap& map, const DateTime& now) {
  PendingWalletImport entry;
  const Value* id = map.find("walletId");
  // The one field that can reject an entry: {"walletId":7} throws here, and the list reader then
  // keeps that item as unread. An empty id passes.
  if (id == nullptr || !id->isText()) throw TypeError("walletId must be text");
  entry.walletId = id->asText();
  if (const Value* name = map.find("walletName"); name != nullptr && name->isText()) entry.walletName = name->asText();
  // A value of another type counts as absent: "5" stored as text leaves the default 20.
  if (const Value* gap = map.find("gapLimit"); gap != nullptr && gap->isInt()) entry.gapLimit = gap->asInt();
  // Set before the parse, so a text such as "yesterday" leaves `now` in place.
  entry.startedAt = now;
  if (const Value* at = map.find("startedAt"); at != nullptr && at->isText()) {
    if (auto parsed = DateTime::tryParse(at->asText())) entry.startedAt = *parsed;
  }
  // Whatever "historyOwed" says: an entry still stored is an import that
  // never ended whole (its end removes it), so its history was never checked.
  entry.historyOwed = true;
  return entry;
}

std::string pendingWalletImportsJson(const std::vector<PendingWalletImport>& entries, const std::vector<std::string>& unread) {
  return storedJsonListText(entries, unread);
}

PendingWalletImportsText readPendingWalletImportsJson(std::string_view text, const DateTime& now) {
  return readStoredJsonList<PendingWalletImport>(
      text, "pending wallet imports", [&now](const ValueMap& map) { return PendingWalletImport::fromJson(map, now); });
}

std::optional<PendingWalletImport> pendingWalletImportOutsideList(std::string_view text, const DateTime& now) {
  std::optional<PendingWalletImport> entry = readStoredJsonObject<PendingWalletImport>(
      text, [&now](const ValueMap& map) { return PendingWalletImport::fromJson(map, now); });
  // An empty id names no wallet.
  if (!entry || entry->walletId.empty()) return std::nullopt;
  return entry;
}

}  // namespace qm::app
