/*
 * Turns the state of a wallet's history into the words and totals that screens show in place of,
 * or beside, a balance. A state comes from the reader built here; the text functions switch on its
 * kind and, for an owed history, on whether the network answers and a next try is set. Totals go
 * through `historyTotal` first, and the three `total…` functions then choose their words from its
 * counts. Nothing is kept between calls, so a text is only as current as the state passed in.
 */
#include "app/ui/widgets/model/wallet_history.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/amounts.h"
#include "app/services/network_state.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/model/not_spendable_yet.h"

namespace qm::ui {

WalletHistoryReader walletHistoryReader(Services& services) {
  // The closure holds a plain pointer and looks the facade up when called, so a facade registered
  // after the reader was made is still found.
  Services* registry = &services;
  return [registry](const std::string& walletId) {
    std::shared_ptr<app::BitcoinWalletService> wallet = registry->read<app::BitcoinWalletService>();
    if (!wallet) return WalletHistoryState();
    return walletHistoryOf(*wallet, walletId, app::canCheckHistory(networkStateFacts(*registry)));
  };
}

std::optional<std::string> balanceNotKnownText(const l10n::Catalogue& words, const WalletHistoryState& history) {
  const l10n::AppLocalizations t(words);
  // Without a default case, a kind not listed here would end at the `nullopt` below and read as a
  // known balance.
  switch (history.kind) {
    case WalletHistory::checked: break;
    case WalletHistory::owed: return t.walletBalanceNotChecked();
    case WalletHistory::checking: return t.walletBalanceChecking();
    case WalletHistory::queued: return t.walletBalanceQueued();
  }
  return std::nullopt;
}

std::string walletBalanceText(const l10n::Formats& formats, const WalletHistoryState& history, const BigInt& spendable,
                              const BigInt& onTheWay, const BalanceFigure& figure) {
  // Tested before any amount is written, so `figure` is never called for a history that is not
  // checked.
  if (auto notKnown = balanceNotKnownText(formats.words(), history)) return std::move(*notKnown);
  // Zero or less on the way leaves the spendable figure alone: 500 and 0 give one figure, 0 and
  // 900 give the sentence with both.
  if (onTheWay.sign() <= 0) return figure(spendable);
  return l10n::AppLocalizations(formats.words()).walletsPaneBalanceOnTheWay(figure(spendable), figure(onTheWay));
}

std::string walletBalanceText(const l10n::Formats& formats, const WalletHistoryState& history,
                              const app::WalletInfo& wallet, const BalanceFigure& figure) {
  return walletBalanceText(formats, history, wallet.availableSats, wallet.pendingSats, figure);
}

std::string payHistoryNotCheckedText(const l10n::Formats& formats, const std::optional<BigInt>& foundSoFar) {
  const l10n::AppLocalizations t(formats.words());
  if (!foundSoFar || foundSoFar->sign() <= 0) return t.payHistoryNotChecked();
  // The amount is formatted from a 64-bit integer. A larger one falls back to the sentence that
  // names no amount, rather than being cut short.
  const std::optional<std::int64_t> sats = foundSoFar->tryToInt64();
  if (!sats) return t.payHistoryNotChecked();
  return t.payHistoryNotCheckedFound(app::Amounts::withUnit(formats, *sats, app::AmountUnit::sats));
}

std::optional<std::string> amountJudgementText(const l10n::Formats& formats, const app::AmountJudgement& judgement,
                                               const std::function<std::string(const l10n::Formats&)>& tooMuch) {
  // `tooMuch` is called for its own verdict alone, and must hold a function then, since calling an
  // empty `std::function` throws.
  switch (judgement.verdict) {
    case app::AmountVerdict::covered: return std::nullopt;
    case app::AmountVerdict::onTheWay:
      return notSpendableYet(formats, judgement.spendable, judgement.onTheWay, judgement.amount);
    case app::AmountVerdict::tooMuch: return tooMuch(formats);
    case app::AmountVerdict::historyNotChecked: return payHistoryNotCheckedText(formats, judgement.spendable);
  }
  return std::nullopt;
}

namespace {

// The line of a history whose import waits its turn, naming the wallet
// ahead when it is known.
std::string queuedLine(const l10n::AppLocalizations& t, const WalletHistoryState& history) {
  if (history.waitsBehind) return t.walletHistoryQueuedBehind(l10n::outsideIsolate(*history.waitsBehind));
  return t.walletHistoryQueued();
}

// Owed and waiting out a back-off the network's answer does not end.
bool backingOff(const WalletHistoryState& history) {
  // All three conditions are needed: a next try that is set while the network does not answer is
  // no back-off. Callers rely on a true result before they dereference `nextTryAt`.
  return history.kind == WalletHistory::owed && history.networkAnswers && history.nextTryAt.has_value();
}

}  // namespace

std::optional<std::string> walletHistoryLine(const l10n::Formats& formats, const WalletHistoryState& history) {
  const l10n::AppLocalizations t(formats.words());
  switch (history.kind) {
    case WalletHistory::checked: return std::nullopt;
    case WalletHistory::checking: return t.walletHistoryChecking();
    case WalletHistory::queued: return queuedLine(t, history);
    case WalletHistory::owed: break;
  }
  // The network is tested first, because `backingOff` is also false while it does not answer and
  // the wrong sentence would follow. Past both tests `nextTryAt` is set.
  if (!history.networkAnswers) return t.walletHistoryOwed();
  if (!backingOff(history)) return t.walletsPaneHistoryOwed();
  const std::string at = formats.timeInSentence(*history.nextTryAt);
  if (history.transactionsFailed > 0) return t.walletHistoryTransactionsFailing(history.transactionsFailed, at);
  return t.walletHistoryNextTry(at);
}

std::optional<std::string> historyNotKnownLine(const l10n::Formats& formats,
                                               const std::vector<WalletHistoryState>& histories) {
  std::vector<const WalletHistoryState*> notKnown;
  for (const WalletHistoryState& history : histories) {
    if (!balanceKnown(history)) notKnown.push_back(&history);
  }
  if (notKnown.empty()) return std::nullopt;
  // A single wallet keeps its own state, and with it the time of its next try or the wallet it
  // waits behind.
  if (notKnown.size() == 1) return walletHistoryLine(formats, *notKnown.front());
  // Starts from the weakest kind and is only raised. Checking replaces queued but the loop goes
  // on, since an owed history further along still wins; owed ends it. Queued, checking, owed thus
  // gives owed. Only the kind and `networkAnswers` are taken over, so `backingOff` is false for
  // the merged state and no single wallet's time is shown for all.
  WalletHistoryState together(WalletHistory::queued);
  for (const WalletHistoryState* history : notKnown) {
    if (history->kind == WalletHistory::owed) {
      together.kind = WalletHistory::owed;
      together.networkAnswers = history->networkAnswers;
      break;
    }
    if (history->kind == WalletHistory::checking) together.kind = WalletHistory::checking;
  }
  return walletHistoryLine(formats, together);
}

std::optional<std::string> walletHistoryReason(const l10n::Catalogue& words, const WalletHistoryState& history) {
  // An error code left from an earlier try is not shown once the back-off is over or the network
  // stops answering.
  if (!backingOff(history) || !history.lastErrorCode || *history.lastErrorCode == app::ErrorCode::unknown) {
    return std::nullopt;
  }
  return l10n::codeText(words, *history.lastErrorCode);
}

std::optional<std::string> walletHistoryMark(const l10n::Formats& formats, const WalletHistoryState& history) {
  const l10n::AppLocalizations t(formats.words());
  switch (history.kind) {
    case WalletHistory::checked: return std::nullopt;
    case WalletHistory::checking: return t.walletHistoryChecking();
    case WalletHistory::queued: return queuedLine(t, history);
    case WalletHistory::owed: break;
  }
  // Unlike `walletHistoryLine`, this does not tell a network that does not answer from a try about
  // to start: both get the same short mark.
  if (!backingOff(history)) return t.walletsPaneHistoryOwed();
  const std::string at = formats.timeInSentence(*history.nextTryAt);
  if (history.transactionsFailed > 0) return t.walletsPaneHistoryTransactionsFailing(history.transactionsFailed, at);
  return t.walletsPaneHistoryNextTry(at);
}

HistoryTotal historyTotal(const std::vector<app::WalletInfo>& wallets,
                          const std::function<WalletHistoryState(const std::string& walletId)>& history,
                          const std::function<BigInt(const app::WalletInfo&)>& sats,
                          const std::function<BigInt(const app::WalletInfo&)>& onTheWay) {
  HistoryTotal total;
  for (const app::WalletInfo& wallet : wallets) {
    // Decided before the history is asked for, so such a wallet neither counts as not known nor
    // affects `allChecking`.
    if (!wallet.keysOnDevice) {
      ++total.keysNotHere;
      continue;
    }
    // Without a `history` function the default state stands in, which reads as checked, so the
    // wallet's figures are summed.
    const WalletHistoryState state = history ? history(wallet.walletId) : WalletHistoryState();
    if (balanceKnown(state)) {
      ++total.known;
      total.sats = total.sats + sats(wallet);
      total.onTheWay = total.onTheWay + onTheWay(wallet);
    } else {
      ++total.notKnown;
      // One owed or queued wallet turns this false for good. It starts true, so it says something
      // only when `notKnown` is above 0. A checked wallet of 500, one being checked and one
      // without keys give `sats` 500, one in each count, and true.
      total.allChecking = total.allChecking && state.kind == WalletHistory::checking;
    }
  }
  return total;
}

std::optional<std::string> totalNotKnownText(const l10n::Catalogue& words, const HistoryTotal& total) {
  // No figure means that none is known and at least one is not, so `allChecking` speaks of real
  // wallets below.
  if (total.hasFigure()) return std::nullopt;
  const l10n::AppLocalizations t(words);
  return total.allChecking ? t.walletBalanceChecking() : t.walletBalanceNotChecked();
}

std::optional<std::string> totalNotCheckedMark(const l10n::Catalogue& words, const HistoryTotal& total) {
  // Needs a figure to stand beside, so this mark and `totalNotKnownText` never both return text
  // for one total.
  if (total.notKnown == 0 || !total.hasFigure()) return std::nullopt;
  return l10n::AppLocalizations(words).walletsNotCheckedMark(total.notKnown);
}

std::optional<std::string> totalKeysNotHereMark(const l10n::Catalogue& words, const HistoryTotal& total) {
  // When every wallet lacks its keys, `known` and `notKnown` are both 0 and `hasFigure` is true:
  // the total shows 0 and this mark explains it.
  if (total.keysNotHere == 0 || !total.hasFigure()) return std::nullopt;
  return l10n::AppLocalizations(words).walletsKeysNotHereMark(total.keysNotHere);
}

}  // namespace qm::ui
