#pragma once

// The shell's items of the command palette and their loader.
//
// The first list holds the commands and panes in their fixed order (with
// this desktop's shortcut texts), then one item per wallet of the shell. It
// is put on the palette's stream at once; a loader then adds, in the
// background, the contacts and the payment-key payees (a second list), then
// the 40 newest transactions of all wallets with their counterparties (a
// third). A loader failure (a database that is not open, a failing read) is
// logged "[Palette] loading failed: " with the error; the palette keeps what
// it shows, and the stream is closed whatever happens.
//
// Keywords are the current language's words, with the English words
// appended when the current catalogue is not the English one, so English
// words find the commands in every language.
//
// An item whose action opens a screen that is not connected is left out,
// as the menus leave out such commands. Every action checks that the shell
// is still there.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/shell/model/palette_model.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "app/ui/widgets/model/wallet_history_follow.h"
#include "platform/async/future.h"

namespace qm::app {
class CounterpartyResolver;
}

namespace qm::ui {

class DesktopShellModel;

// Where the loader reads from; an empty entry offers nothing of its kind.
struct PaletteSources {
  // Every contact of the open identity database, in stored order.
  std::function<Future<std::vector<app::Contact>>()> contacts;
  // The counterparty payment keys of the latest payment-key activity, newest
  // first; empty while no payment-key service runs.
  std::function<Future<std::vector<std::string>>()> payeeKeys;
  // Transactions of all wallets, newest first (limit, offset).
  std::function<Future<std::vector<app::TransactionInfo>>(std::int64_t limit, std::int64_t offset)> activityPage;
  // A resolver of who each transaction was with, made for each load.
  std::function<std::shared_ptr<app::CounterpartyResolver>()> counterparties;
  // The current formats; made from the catalogue when empty.
  std::function<l10n::Formats()> formats;
  // What each wallet's history is now: a wallet's item names its balance
  // only once checked. Empty: every history is checked. An open palette
  // writes its items again at each of its changes (empty: none heard).
  std::function<WalletHistoryState(const std::string& walletId)> history;
  WalletHistoryChanges historyChanges;
};

// How many of the newest transactions the palette offers.
inline constexpr std::int64_t kPalettePayments = 40;

// `ownText` in the current catalogue, followed by a space and the English
// text when the current catalogue is not the English one.
std::string paletteKeywords(const l10n::Catalogue& current,
                            const std::function<std::string(const l10n::Catalogue&)>& ownText);

// The fixed commands and panes, then the wallets, for `shell`; a wallet's
// balance as `history` has it known (or what stands in its place).
PaletteList shellPaletteItems(DesktopShellModel& shell, const l10n::Catalogue& catalogue,
                              const l10n::Formats& formats,
                              const std::function<WalletHistoryState(const std::string& walletId)>& history = nullptr);

// The loader: puts `first` with the contacts and payees, then with the
// payments too, on `stream`, and closes it. `shell` is read only while it
// lives.
Future<void> loadPaletteItems(DesktopShellModel& shell, PaletteSources sources, PaletteList first,
                              std::shared_ptr<StreamController<PaletteList>> stream);

}  // namespace qm::ui
