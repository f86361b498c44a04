#include "app/services/wallet_history_state.h"

#include "app/services/bitcoin_wallet_service.h"

namespace qm::app {

WalletHistoryState walletHistoryOf(const BitcoinWalletService& wallet, const std::string& walletId,
                                   bool networkAnswers) {
  WalletHistoryState state;
  state.networkAnswers = networkAnswers;
  if (wallet.importRunning(walletId)) {
    state.kind = WalletHistory::checking;
    // Until the worker starts it, nothing of it is looked up.
    if (std::optional<BitcoinWalletService::RunningImportState> run = wallet.runningImport(walletId);
        run && run->waitsTurn) {
      state.kind = WalletHistory::queued;
      state.waitsBehind = run->waitsBehindName;
    }
  } else if (wallet.historyOwed(walletId)) {
    state.kind = WalletHistory::owed;
    // The facade names a back-off only while something answers; the
    // caller's own answer decides too, so that no wait is told under a
    // network it names as not answering.
    if (networkAnswers) {
      if (std::optional<BitcoinWalletService::ImportRetryState> retry = wallet.importRetry(walletId)) {
        state.nextTryAt = retry->nextTryAt;
        state.lastErrorCode = retry->lastErrorCode;
        state.transactionsFailed = retry->transactionsFailed;
      }
    }
  }
  return state;
}

WalletHistoryState historyIn(const WalletHistoryReader& reader, const std::string& walletId) {
  return reader ? reader(walletId) : WalletHistoryState();
}

bool balanceKnown(const WalletHistoryState& history) { return history.kind == WalletHistory::checked; }

}  // namespace qm::app
