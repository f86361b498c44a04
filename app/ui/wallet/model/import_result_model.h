#pragma once

// `WalletImportCompleteModel`: the last page of a wallet import. From the
// counts of a finished import it settles one outcome, names it, shows the
// numbers and the balance, explains an outcome other than success and
// offers the actions that fit: view or keep the wallet, rescan or retry the
// missing transactions, explore other derivation paths, remove an empty
// wallet.
//
// Removal deletes keys, so it is offered only where nothing can be lost: a
// new import (not a rescan or a resume of a wallet that may hold history)
// that found no address, recorded, skipped and failed no transaction, and
// whose balance was read and is zero. A block explorer that was unreachable during the
// scan looks exactly like an empty history, so an unread balance counts as
// unknown, not as zero.
//
// Its state is the busy flag of a removal under way, and the balance: while
// the page is open the Balance line follows each change of the wallet's
// history, and a history checked since the import ended has its balance
// read again. Use on the user-interface loop's thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/l10n/texts/wallet_setup_text.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/wallet/model/wallet_import_request.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "app/ui/widgets/model/wallet_history_follow.h"
#include "platform/async/future.h"
#include "wallet/chain/import_miss_cause.h"

namespace qm::app {
class BitcoinWalletService;
}

namespace qm::ui {

// What the progress screen hands to the result screen.
struct ImportResult {
  std::string walletId;
  std::string walletName;
  std::string networkType;
  app::WalletImportSource source = app::WalletImportSource::xpriv;
  // The wallet is a single key (stored type "wif"): one address, with no
  // derivation scheme and no gap limit. A new import says it by its key, a
  // rescan or resume by the wallet it ran on; none when that wallet could
  // not be read.
  std::optional<bool> singleKey = false;
  // Addresses with history found, every address looked up (the page's
  // count: a single key's one, the scanned ones up to the gap limit, the
  // listed ones), transactions recorded, already in the wallet, and failed
  // to be fetched or proven.
  std::int64_t addressCount = 0;
  std::int64_t addressesLookedUp = 0;
  std::int64_t transactionCount = 0;
  std::int64_t transactionsSkipped = 0;
  std::int64_t transactionsFailed = 0;
  // Why the failed ones were not brought in (the explorer not reached, or
  // what it answered); none when not known.
  std::optional<wallet::ImportMissCause> missCause;
  std::int64_t gapLimit = 20;
  // Coins confirmed into the wallet, and records the wallet refused.
  std::int64_t utxoCount = 0;
  std::int64_t refusedCount = 0;
  // Satoshis after the import; none when it could not be read.
  std::optional<std::int64_t> balance;
  bool operator==(const ImportResult&) const = default;
};

// The first of: failures → incomplete (owed, tried again by itself); no
// address → empty; recorded → restored; skipped → up to date; else history
// not imported. The address count is of addresses with history only.
app::ImportOutcome importOutcome(const ImportResult& result);

// What an incomplete import's page says went wrong: what the explorer
// answered for the missing transactions (not found, an error), that it took
// the requests but answered too slowly, or, when it was not reached or that
// is not known, the network or the explorer not answering.
std::string incompleteBody(const l10n::Catalogue& words, const ImportResult& result);

// The figures an import's pages show, each a count with the word under it
// that the catalogue makes agree with the count ("1" over "Address", "40"
// over "Addresses"): the addresses looked up, the transactions recorded
// (the result page's and the progress page's own word for them) and the
// coins.
enum class ImportFigure { addressesLookedUp, transactions, recorded, coins };
// (word, count in the language's digits) of one figure.
std::pair<std::string, std::string> importFigure(const l10n::Formats& formats, ImportFigure figure,
                                                 std::int64_t count);

// The badge's growth: an elastic ease-out (a period of 0.4) that overshoots
// and settles at 1; exactly 0 and 1 at the ends.
double elasticOut(double t);

enum class ImportResultAction { retry, done, explore, remove };

struct ImportResultButton {
  ImportResultAction action = ImportResultAction::done;
  std::string label;
  // A name of the icon table.
  std::string icon;
  bool filled = false;
};

struct ImportRemoveDialog {
  std::string title;
  std::string body;
  std::string keep;
  std::string remove;
  // The same dialog in the language now in use, so an open one follows a
  // change of language.
  std::function<ImportRemoveDialog()> again = nullptr;
};

struct ImportExplanation {
  std::string heading;
  std::string body;
};

class WalletImportCompleteModel : public app::ListenableService {
 public:
  static constexpr const char* kRemoveReason = "empty import removed";

  struct Deps {
    // Its deletion removes the wallet (deleteWallet).
    std::shared_ptr<app::BitcoinWalletService> wallet;
    // Answers true only for Remove.
    std::function<Future<bool>(ImportRemoveDialog)> confirmRemove;
    // Pops to the navigator's first page.
    std::function<void()> popToFirst;
    // Replaces this page with the progress screen of `request`.
    std::function<void(WalletImportRequest request)> replaceWithImport;
    // Pushes the derivation path explorer (id, name); empty: not offered.
    std::function<void(const std::string& walletId, const std::string& name)> explore;
    SnackHandle snacks;
    // The error message of a failure under a lead sentence.
    std::function<SnackMessage(const std::exception_ptr& error, const std::string& lead)> errorSnack;
    std::function<l10n::Formats()> formats;
    // What is known of the wallet's history now (empty: checked), its
    // changes (empty: none heard), and the wallet's row as stored now
    // (empty: the import's figure stays).
    WalletHistoryReader history;
    WalletHistoryChanges historyChanges;
    std::function<Future<std::optional<app::WalletInfo>>(std::string walletId)> readWallet;
  };

  WalletImportCompleteModel(ImportResult result, Deps deps, LifeRef life);

  const ImportResult& result() const { return result_; }
  app::ImportOutcome outcome() const { return outcome_; }
  // Restored and up to date are the successes (green); every other outcome
  // asks for attention (orange).
  bool success() const;
  // The wallet is known to be a single key (ImportResult::singleKey).
  bool singleKey() const;
  // sync-problem, search-off, check-circle or warning.
  std::string icon() const;
  bool busy() const { return busy_; }
  // Whether Remove is offered (see the header).
  bool offersRemove() const;

  // The page's bar, the breadcrumb and the heading under the badge name the
  // page's one state alike: the outcome's title ("Import Incomplete"), never
  // an end the import has not reached.
  std::string pageTitle() const;
  std::string outcomeTitle() const;
  std::string sourceLine() const;
  // (word, count) of the three figures: the addresses looked up, the
  // transactions recorded and the coins (importFigure).
  std::vector<std::pair<std::string, std::string>> stats() const;
  std::string balanceLabel() const;
  // The balance found, none when it was not read; where the import did not
  // bring the whole history (it failed in part, or found none to record)
  // and the wallet still owes it, what stands in place of a balance not
  // known (wallet_history.h), as its page and its row say; once that
  // history is checked, the balance read then.
  std::optional<std::string> balanceText() const;
  std::optional<std::string> skippedText() const;
  std::optional<ImportExplanation> explanation() const;
  std::optional<std::string> refusedText() const;
  std::vector<ImportResultButton> buttons() const;
  std::optional<std::string> readyText() const;

  void press(ImportResultAction action);
  void done();
  void retry();
  void explore();
  // Asks, then deletes the wallet through the facade's one deletion and
  // returns to the first page, saying so when a key of it stayed (the
  // facade tries it again at each start); a deletion that could not be
  // stored shows an error message and leaves the page and the wallet as
  // they were.
  Future<void> remove();

 private:
  ImportResult result_;
  Deps deps_;
  LifeRef life_;
  // Reads the wallet's balance again (its history was checked since).
  Future<void> readBalance();

  app::ImportOutcome outcome_;
  bool busy_ = false;
  std::optional<std::int64_t> balance_;
  std::uint64_t balanceReads_ = 0;
  WalletHistoryFollow history_;
};

}  // namespace qm::ui
