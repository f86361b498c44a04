#pragma once

// The screens' words for whether a wallet's history is known (the one state,
// app/services/wallet_history_state.h, which the facade's pending imports
// make). A wallet made without its history (offline, an import cut off, or
// a lookup that failed while the wallet stayed) owes it until an import
// brings it in; its balance and its activity say nothing of what the keys
// hold meanwhile. So every place that shows a wallet's balance asks
// `balanceKnown` and, while it is not, shows `balanceNotKnownText` in place
// of the figure, never a 0 (the sidebar's rows, the overview's cards, the
// wallets list, the wallet's page, the palette, the pay screens' wallet
// choices and amount fields, the agent wallet's lines); a total over several
// wallets is the checked ones' figure with a mark of how many are not
// checked (`historyTotal`). An empty list of payments or coins of a wallet
// not checked is no sign of an empty wallet: it says what the history waits
// for instead (`walletHistoryLine`, `historyNotKnownLine` over several). The
// wallet's page and its row say what the history waits for: the block
// explorer, by its name, while it does not answer (canCheckHistory, the one
// test the facade resumes by); the back-off of a lookup that failed while
// it answered, with when it is tried again; or nothing more while it is
// about to be tried. An import that the worker holds back behind another
// wallet's (one runs there at a time) looks nothing up yet: it waits its
// turn, and is said to, until the worker starts it; only then is its history
// being checked. A wallet whose balance is not known is still offered
// wherever a wallet is chosen: its coins decide what a payment can spend.
// An amount above the coins it has found is no shortfall either: every
// place that judges an amount asks the one judge
// (app/services/amount_judgement.h), and every pay screen says its verdict
// in one sentence (`payHistoryNotCheckedText`) in place of its "not enough"
// text, before any other check of its own.
//
// Plain data and functions; use on the user-interface loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/models/error_code.h"
#include "app/services/amount_judgement.h"
#include "app/services/wallet_history_state.h"
#include "platform/log/datetime.h"
#include "platform/value/bigint.h"

namespace qm::app {
class BitcoinWalletService;
struct WalletInfo;
}
namespace qm::l10n {
class Catalogue;
class Formats;
}

namespace qm::ui {

class Services;

using app::balanceKnown;
using app::historyIn;
using app::WalletHistory;
using app::WalletHistoryReader;
using app::WalletHistoryState;
using app::walletHistoryOf;

// `walletHistoryOf` over the registry's wallet facade and the network's one
// state, both read at each call; every wallet reads as checked while no
// facade is registered. `services` outlives what it returns.
WalletHistoryReader walletHistoryReader(Services& services);

// What stands in place of a balance that is not known ("Not checked yet",
// "Checking…", "Waiting its turn"); none while it is known.
std::optional<std::string> balanceNotKnownText(const l10n::Catalogue& words, const WalletHistoryState& history);

// How a figure for an amount is written where a wallet's balance stands
// (four decimals of BSV, the unit the amount picks, sats with their unit).
using BalanceFigure = std::function<std::string(const BigInt& sats)>;

// A wallet's balance where one figure stands for it beside its name (the
// pay screens' From lines and wallet choices, the receiving pages' chooser,
// the palette, the agent wallet's lines): what it can spend now, and while
// coins are on their way to it, that amount after it as the sidebar's clock
// says it (`walletsPaneBalanceOnTheWay`: "0.0000  +0.0009 waiting for a
// block"), so that a wallet whose change has not arrived never reads as
// empty; each amount written by `figure`. What stands in place of a figure
// while its history is not checked (balanceNotKnownText). Never throws but
// what `figure` throws.
std::string walletBalanceText(const l10n::Formats& formats, const WalletHistoryState& history, const BigInt& spendable,
                              const BigInt& onTheWay, const BalanceFigure& figure);
// The same of the wallet's own figures (available and pending).
std::string walletBalanceText(const l10n::Formats& formats, const WalletHistoryState& history,
                              const app::WalletInfo& wallet, const BalanceFigure& figure);

// In place of a pay screen's shortfall while the paying wallet's history is
// not checked (`balanceKnown` false) and the amount is more than the coins
// found so far: its history is not checked yet, so what it holds is not
// known, and it can pay once its history is checked. `foundSoFar` is what
// the screen read of the coins it can spend now; it is named only while it
// is above 0, since a 0 of a history not checked would read as what the
// wallet holds.
std::string payHistoryNotCheckedText(const l10n::Formats& formats, const std::optional<BigInt>& foundSoFar);

// A pay screen's sentence for an amount the one judge
// (app/services/amount_judgement.h) does not let through: the warning that
// it waits for the coins on the way (notSpendableYet), the screen's own
// `tooMuch` sentence, or `payHistoryNotCheckedText` of the coins found so
// far; none while the coins cover it.
std::optional<std::string> amountJudgementText(const l10n::Formats& formats, const app::AmountJudgement& judgement,
                                               const std::function<std::string(const l10n::Formats&)>& tooMuch);

// The wallet page's line: "History not checked yet · waits for
// WhatsOnChain" (the explorer the build asks) while it does not answer, the
// failure and the local time of the next try during a back-off, "History
// not checked yet" while it is about to be tried, "Checking the history…"
// while it runs, that it waits its turn (behind the wallet named, when
// known) while the worker holds its import back behind another; none while
// checked.
std::optional<std::string> walletHistoryLine(const l10n::Formats& formats, const WalletHistoryState& history);

// In place of an empty list over several wallets (the overview's recent
// payments, the activity list) while some of them are not checked: the line
// of the one wallet not checked (`walletHistoryLine`); over more than one,
// the line of an owed history with no back-off of its own while one is owed
// (the explorer's answer is theirs alike), else "Checking the history…"
// while one is being checked, else that they wait their turn (naming no
// wallet ahead); none while every one is checked.
std::optional<std::string> historyNotKnownLine(const l10n::Formats& formats,
                                               const std::vector<WalletHistoryState>& histories);

// The sentence of the last failure under the page's line during a back-off,
// when its code has one of its own.
std::optional<std::string> walletHistoryReason(const l10n::Catalogue& words, const WalletHistoryState& history);

// The wallets list's short mark after the name; none while checked.
std::optional<std::string> walletHistoryMark(const l10n::Formats& formats, const WalletHistoryState& history);

// A total over several wallets: the figures of the wallets whose balance is
// known, and how many are not (their figures left out). A wallet none of
// whose keys is on this device holds nothing that can be spent here: its
// figures are left out too, and counted apart.
struct HistoryTotal {
  BigInt sats;
  BigInt onTheWay;
  std::int64_t known = 0;
  std::int64_t notKnown = 0;
  // Every wallet not known is being checked now.
  bool allChecking = true;
  std::int64_t keysNotHere = 0;
  // Whether the total has a figure to show: some wallet is known, or none
  // is owed (an empty list's 0 is a known 0).
  bool hasFigure() const { return known > 0 || notKnown == 0; }
};

// Sums `sats` and `onTheWay` of each wallet with its keys here whose balance
// is known.
HistoryTotal historyTotal(const std::vector<app::WalletInfo>& wallets,
                          const std::function<WalletHistoryState(const std::string& walletId)>& history,
                          const std::function<BigInt(const app::WalletInfo&)>& sats,
                          const std::function<BigInt(const app::WalletInfo&)>& onTheWay);

// In place of a total's figure when no wallet of it is known ("Not checked
// yet", "Checking…"), else none.
std::optional<std::string> totalNotKnownText(const l10n::Catalogue& words, const HistoryTotal& total);
// Beside a total's figure when some of its wallets are not known ("+ 1
// wallet not checked yet"), else none.
std::optional<std::string> totalNotCheckedMark(const l10n::Catalogue& words, const HistoryTotal& total);
// Beside a total's figure when some of its wallets have none of their keys
// here ("+ 1 wallet whose keys are not on this device"), else none.
std::optional<std::string> totalKeysNotHereMark(const l10n::Catalogue& words, const HistoryTotal& total);

}  // namespace qm::ui
