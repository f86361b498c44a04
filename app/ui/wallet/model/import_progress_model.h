#pragma once

// `WalletImportProgressModel`: runs one wallet import and shows it as it
// happens. Given a `WalletImportRequest` it starts a new import through the
// wallet facade, or resumes (rescans) an existing wallet, then follows the
// worker's import events of that wallet: the step, a fraction, the counts,
// the refused records. On success it starts the ledger replay, reads the
// balance and replaces its page with the result screen; on failure it shows
// the failure in place.
//
// An import outlives its page: leaving (only through the leave dialog while
// the import runs) ends this page's subscription and nothing else; the
// facade keeps the import pending and resumes it at the next start. Nothing
// here deletes a wallet or a key.
//
// A phrase import stores its phrase, pass phrase (when not empty) and
// account path in the keychain as soon as the facade has answered the new
// wallet's id, before any event is awaited: the wallet exists from that
// moment, and a page left early (or a program closed early) must not leave
// a wallet whose phrase was never kept. The write is held in the shared
// `ImportedPhraseWrites` from that moment too, before any event of the
// import can arrive, so a wallet list reloaded by the import's first events
// reads the wallet's kind only once the phrase is there; and it is handed to
// the facade, which removes the phrase once it is written when the import
// ends with no wallet made (the phrase never stays without its wallet).
//
// While the block explorer does not answer (the network's one test of that,
// canCheckHistory, which the facade asks too: it cannot be reached, answers
// too slowly, or its answer is not known yet), the history cannot be
// looked up, and a scan would only wait for lookups that nobody answers
// before failing. Whether it answers is read once, when the page is made,
// so that its first frame already says what the page will do. A new
// import made then asks the worker to make the wallet with its key and
// defer the history: no lookup starts and none is announced (no ring, no
// counts, no note on how long lookups take), the facade keeps the import
// pending (it is resumed once the explorer answers), and when the worker
// reports the wallet made and listed (its deferred completion, which also
// makes the wallet list reload) the page ends as a success: the wallet is
// added, its history waits for the explorer, named, and Open Wallet leads
// on.
// While that page is shown its sentences follow the network and the
// facade: what the history waits for (the block explorer, not answering or
// too slow), then, once the facade looks it up by itself, the wallet's
// history as its page says it (being checked, waiting its turn, a failed
// lookup's next try), and that it is checked once it is.
//
// A request that names a wallet is one of two acts, told apart when the
// page is made and named alike by every text of the page (its title, its
// source line, its leave question, its end): the resume of an import whose
// history was never checked (the wallet's entry is pending, runs or owes
// the history), or a rescan of a history the wallet had. Either goes as the
// facade answers: it runs (the page follows it), an import of the wallet
// runs already (the page joins it: its elapsed time counts from that run's
// start, its percent starts at what that run reached, never below it, and
// its line at the step that run is at; it follows that one to its end,
// never failing it), or the explorer does not answer (the facade keeps it
// owed and runs it by itself once the explorer does, and the page says so,
// naming it; not a failure). While nothing answers its first
// frame announces no lookup either. A page that waits follows the facade:
// once the facade runs the wallet's import by itself, the page runs again
// and follows that import to its end.
//
// While the worker holds the import back behind another wallet's import
// (one import runs there at a time), the line says that it waits its turn
// and names that wallet where the facade knows it; the import's first
// progress is its start. The percent never goes back. The bar's title
// names the page's end once it has one (the wallet added, what waits, what
// failed), and the page names itself so to the shell's breadcrumb (the
// TitledPage it is shown in follows the title). After a failure
// that keeps the wallet, the page says what stays and how it is tried
// again, as the facade holds it now: by itself at the time its back-off
// ends, once the explorer answers, now (it runs), or only by the person.
//
// A wallet deleted while its page is open (its import ends as cancelled,
// or the facade's entry of it goes) leaves no page that says it failed,
// waits or stays in the list: the page goes as its Done would.
//
// A new import the facade never started (the keychain could not store what
// it owes: ErrorCode importNotStored) did not stop: its failure is that
// code's sentence alone, and Try again makes the same request again.
//
// States: running (initial), then failed (error text set), waiting (the
// wallet kept, its history waiting for the network) or finished (the page
// replaced); only a page whose rescan or resume waits goes back to
// running, when the facade runs it. Every event is ignored once the page
// is gone or no longer running. Key material stays in SecretBytes;
// no log line, text form or error holds it. Use on the user-interface
// loop's thread.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/formats.h"

namespace qm::l10n {
class AppLocalizations;
}
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/listenable_service.h"
#include "app/services/network_state.h"
#include "app/services/wallet_history_state.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_recovery.h"
#include "app/services/wallet_type_shown.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/wallet/model/import_result_model.h"
#include "app/ui/wallet/model/wallet_import_request.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"

namespace qm::host {
class SecureStorage;
}

namespace qm::ui {

struct ImportLeaveDialog {
  std::string title;
  std::string body;
  std::string stay;
  std::string leave;
  // The same dialog in the language now in use, so an open one follows a
  // change of language.
  std::function<ImportLeaveDialog()> again = nullptr;
};

// One transaction bar: done of total, its value clamped to 0..1 (0 without
// a total), the count text and an optional note.
struct ImportTxBar {
  std::string label;
  std::string count;
  double value = 0;
  std::optional<std::string> note;
};

class WalletImportProgressModel : public app::ListenableService {
 public:
  static constexpr Duration kTick = Duration::seconds(1);

  struct Deps {
    // The facade, read once at the start; none or not started: the import
    // cannot start.
    std::function<std::shared_ptr<app::BitcoinWalletService>()> wallet;
    // The import events of a wallet; empty: the facade's.
    std::function<app::WalletEvents(const std::string& walletId)> importEvents;
    // The keychain of the imported phrases.
    host::SecureStorage* keychain = nullptr;
    // Where a phrase import's write of its metadata is held for the reads
    // of the wallet's origin; may be null.
    std::shared_ptr<app::ImportedPhraseWrites> phraseWrites;
    // Replays the recovery ledger of the network; empty: no replay.
    std::function<Future<app::RecoveryReport>(std::string network)> replayLedger;
    // The wallet's row after the import, none when there is none.
    std::function<Future<std::optional<app::WalletInfo>>(std::string walletId)> readWallet;
    // Answers true only for Leave.
    std::function<Future<bool>(ImportLeaveDialog)> confirmLeave;
    // Asks the page's navigator to pop it through its guard (willPop).
    std::function<void()> requestClose;
    // Pops the page without asking.
    std::function<void()> close;
    // Replaces the page with the result screen.
    std::function<void(ImportResult)> showResult;
    // Replaces the page with another import after a failure; empty: no
    // retry is offered.
    std::function<void(WalletImportRequest)> retryImport;
    // Opens the page of the wallet the import made; empty: not offered.
    std::function<void(const std::string& walletId)> openWallet;
    // Pops the pages of the import flow down to the navigator's first one;
    // empty: the page is popped alone.
    std::function<void()> popToFirst;
    std::function<l10n::Formats()> formats;
    // Whether nothing outside answers a lookup of the history now (the
    // network's one test, canCheckHistory, fails); asked once, when the page
    // is made; empty: something always answers.
    std::function<bool()> nothingAnswers;
    // The network's one state, followed while the page waits: its sentence
    // says what the history waits for now. None: the page says only that
    // nothing answered when it was made.
    std::shared_ptr<app::NetworkStateSource> network;
  };

  WalletImportProgressModel(WalletImportRequest request, Deps deps, LifeRef life);
  ~WalletImportProgressModel() override;
  WalletImportProgressModel(const WalletImportProgressModel&) = delete;
  WalletImportProgressModel& operator=(const WalletImportProgressModel&) = delete;

  // Starts or resumes the import (once; later calls do nothing). Completes
  // when the import was handed to the facade, or failed to be.
  Future<void> start();

  // The page's guard: yes once not running; while running the leave dialog
  // decides, and Leave ends this page's subscription first.
  Future<bool> willPop();
  // The bar's close button (running) or back button (not running).
  void closePressed();
  // "Go Back" of the failure view and of a rescan that waits, the bar's
  // back button once not running, and "Done" of a wallet added without its history
  // (which leaves the whole import flow: its form must not make the same
  // wallet twice).
  void back();
  // "Open Wallet" of a wallet added without its history.
  void openWallet();
  // "Try again" of the failure view: a rescan of the wallet this import
  // made or rescanned, or, when it failed before a wallet existed, the same
  // request again. Only after a failure.
  void retry();

  // What the page does (see the header): a new import, the resume of an
  // import whose history was never checked, or a rescan of a history the
  // wallet had.
  enum class Act { import, resume, rescan };
  Act act() const { return act_; }

  bool running() const { return running_; }
  bool failed() const { return static_cast<bool>(failure_); }
  // Whether the page ended with the wallet kept and its history waiting for
  // the network: a new import made while nothing answered, or a rescan the facade keeps
  // until the network answers. Not a failure.
  bool historyWaits() const { return historyWaits_; }
  // Whether the request names a wallet it already holds: a rescan, or a
  // resumed import.
  bool rescan() const { return act_ != Act::import; }
  // Whether the import was started with its history deferred (nothing
  // answered).
  bool historyDeferred() const { return deferHistory_; }
  // Whether the page shows an address lookup (the ring, the counts, the
  // bars and the note on how long lookups take): not while a new import is
  // made without its history, nor while a rescan made while nothing answers
  // has not started.
  bool showsLookup() const;
  // The failure's sentence in the language shown now.
  std::optional<std::string> errorText() const;
  const std::optional<std::string>& walletId() const { return walletId_; }
  double fraction() const { return fraction_; }
  // The addresses looked up so far, with history or without.
  std::int64_t addresses() const { return addresses_; }
  // The addresses the import checks, as its address figure counts them:
  // those looked up so far, and from the start the ones a scan knows it
  // checks (a single key's one address, a rescan's listed ones), so the
  // figure never counts fewer than the end page will.
  std::int64_t addressesChecked() const { return std::max(addresses_, addressesNamed_); }
  std::int64_t fetched() const { return fetched_; }
  std::int64_t recorded() const { return recorded_; }
  std::int64_t total() const { return total_; }
  std::int64_t coins() const { return coins_; }
  std::int64_t refusals() const { return coinRefusals_ + transactionRefusals_; }
  // How many times listeners were told of a change.
  std::uint64_t changes() const { return changes_; }

  // The bar's title: what runs, or once the page ended there, its end (the
  // heading of the failure or of what waits).
  std::string pageTitle() const;
  const std::string& walletName() const { return request_.walletName; }
  std::string sourceLine() const;
  std::string percentText() const;
  // The step's line, "Starting import…" while there is none; while the
  // worker holds the import back behind another wallet's import, that it
  // waits its turn (behind that wallet, when the facade knows its name).
  std::string stepText() const;
  std::string elapsedText() const;
  // (label, value) of the addresses checked (addressesChecked), recorded
  // and coins.
  std::vector<std::pair<std::string, std::string>> stats() const;
  // The fetched and recorded bars; none while no total is known.
  std::optional<ImportTxBar> fetchedBar() const;
  std::optional<ImportTxBar> recordedBar() const;
  std::optional<std::string> refusalsText() const;
  std::string failedTitle() const;
  // The heading of a page whose history waits: the wallet added, or the
  // rescan waiting for the network.
  std::string waitsTitle() const;
  // Under that heading, why the history waits, as the network stands now
  // (historyWaitsReason) where nothing answered when the page was made;
  // none when it waits for something else. A new import's page, once the
  // facade looks the history up by itself, says what the wallet's page
  // says of it (walletHistoryLine), none once it is checked.
  std::optional<std::string> waitsReason() const;
  // Whether that reason is what the network does not answer (not the
  // wallet's history as the facade looks it up).
  bool waitsForNetwork() const;
  // "Go Back", or "Done" where back leaves the whole import flow.
  std::string backLabel() const;
  // Whether back leaves the whole import flow (a wallet added without its
  // history).
  bool backLeavesFlow() const;
  // After a failure, what stays of the import (the wallet in the list with
  // its key and whatever was recorded), then how it is tried again (see the
  // header); none when it failed before a wallet existed. While the history
  // waits: the wallet in the list with its key, and that its history is
  // checked once the explorer answers (or, a new import's, that it is
  // checked once it is).
  std::optional<std::string> keptText() const;
  // Whether a wallet of this import exists (the worker reported the wallet
  // made or opened).
  bool walletKept() const { return walletKept_; }
  // After a failure, the retry's label; none when no retry is wired.
  std::optional<std::string> retryLabel() const;
  // Once a wallet was added without its history, the label of the button
  // that opens it; none otherwise, or when no way to open it is wired.
  std::optional<std::string> openWalletLabel() const;
  // The accessible names of the bar's close and back buttons.
  std::string closeLabel() const;
  std::string barBackLabel() const;
  // The note at the foot while running: how long a lookup takes; while the
  // import asks the block explorer and the network's state has it taking
  // the requests but answering too slowly, that it does and that the import
  // asks it again; or, while the wallet is made without its history, that
  // its history is checked once the explorer answers.
  std::optional<std::string> slowNote() const;

 private:
  void subscribe();
  void startTicker();
  // Follows the facade's changes of the wallet's import: a page that waits
  // runs again once the facade runs the import, a failure's retry line
  // follows the facade's back-off.
  void followFacade();
  // A page that waits runs again, following the import the facade runs.
  void runAgain();
  // The page redraws as the network's state changes, while it runs (its
  // note follows the explorer's slowness) and while it waits (its reason
  // follows it); once.
  void followNetwork();
  // Whether the import asks the block explorer now (it checks the history
  // or fetches the transactions) and the network's state has the explorer
  // answering too slowly.
  bool asksASlowExplorer() const;
  // What the facade says of the wallet's history now, with the network's
  // test of a lookup; none without a wallet.
  std::optional<app::WalletHistoryState> historyNow() const;
  // What the history waits for on the network now (historyWaitsReason);
  // without the network's state, that nothing answers.
  std::optional<std::string> networkWaitsReason(const l10n::Catalogue& words) const;
  // Where the wallet was deleted (the facade says so): the page stops
  // following it and leaves, at the next turn of the loop, as its Done
  // would; true then.
  bool leaveIfDeleted();
  // Where the elapsed time, the percent and the step's line start: at the
  // run of the wallet's import that the facade has under way, when there is
  // one.
  void joinRunningImport();
  void takeRunningImport(const app::BitcoinWalletService& wallet, const std::string& walletId);
  // How the wallet's kept import is tried again, as the facade holds it now.
  std::string retryLine(const l10n::Formats& formats) const;
  void onEvent(const app::worker::WalletMessagePtr& message);
  // Takes a progress report's share, counts and step (no redraw).
  void takeProgress(const app::worker::WalletImportProgressEvent& progress);
  void onStreamError(std::exception_ptr error);
  // A failure's sentence, written in the language of the moment it is read
  // (the failure view follows a change of language).
  using FailureText = std::function<std::string(const l10n::AppLocalizations&)>;
  void fail(FailureText text);
  // The end of a page whose wallet stays and whose history waits for the
  // network.
  void waitForNetwork();
  bool nothingAnswersNow() const { return deps_.nothingAnswers && deps_.nothingAnswers(); }
  // The source the page names: a resume is no rescan.
  app::WalletImportSource source() const;
  // The facade's network (before the start, asked now).
  std::string sourceNetwork() const;
  FailureText libraryFailure(const std::optional<std::string>& error, const std::optional<app::ErrorCode>& code) const;
  Future<void> finish(std::int64_t addressCount, std::int64_t lookedUp, std::int64_t transactionCount,
                      std::int64_t skipped, std::int64_t failedCount, std::optional<wallet::ImportMissCause> missCause);
  void changed();

  WalletImportRequest request_;
  Deps deps_;
  LifeRef life_;
  Act act_ = Act::import;
  bool started_ = false;
  std::shared_ptr<app::BitcoinWalletService> wallet_;
  std::string networkType_;
  std::optional<std::string> walletId_;
  StreamSubscription<app::worker::WalletMessagePtr> subscription_;
  StreamSubscription<std::string> facadeChanges_;
  bool followingFacade_ = false;
  std::optional<std::uint64_t> networkListener_;
  // The line under the ring, kept as its kind and numbers and put into
  // words only when shown: a burst of progress events costs no formatting.
  enum class StepLine { creating, queued, opening, setup, checking, fetching, recording, finishing, complete, failed };
  std::optional<StepLine> stepLine_;
  std::int64_t stepDone_ = 0;
  std::int64_t stepTotal_ = 0;
  double fraction_ = 0;
  std::int64_t addresses_ = 0;
  // The addresses a scan named at its start (a single key's one, the listed
  // ones); 0 for a scan that walks a key's chains.
  std::int64_t addressesNamed_ = 0;
  std::int64_t fetched_ = 0;
  std::int64_t recorded_ = 0;
  std::int64_t total_ = 0;
  std::int64_t coins_ = 0;
  std::int64_t coinRefusals_ = 0;
  std::int64_t transactionRefusals_ = 0;
  bool running_ = true;
  bool finishing_ = false;
  bool leaving_ = false;
  FailureText failure_;
  bool walletKept_ = false;
  bool historyWaits_ = false;
  // The facade answered the rescan's resume.
  bool resumeAnswered_ = false;
  // Read once, when the page is made.
  bool unansweredAtOpen_ = false;
  bool deferHistory_ = false;
  Stopwatch stopwatch_;
  // The time the joined run had run before this page followed it.
  Duration ranBefore_;
  Timer ticker_;
  std::uint64_t changes_ = 0;
};

// Writes the phrase, the pass phrase (only when not empty) and the account
// path ("m" when none) of a phrase import under the wallet's import keys, in
// that order; the first failure stops the writes and is logged, never
// thrown.
Future<void> storeImportedPhrase(host::SecureStorage& keychain, std::string walletId, crypto::SecretBytes mnemonic,
                                 std::optional<crypto::SecretBytes> passphrase, std::optional<std::string> accountPath);

}  // namespace qm::ui
