#pragma once

// What is known of a wallet's history, as the wallet facade's pending
// imports tell it: checked (nothing is owed), owed (looked up by itself once
// the network answers, or after the back-off of lookups that failed while
// it answered), being checked by an import that runs, or waiting its turn
// in the worker behind another wallet's import. Only a checked history's
// balance is the wallet's (`balanceKnown`): of any other, the coins and the
// payments are only those found so far. The screens, the agent tools and
// the services read the one state from here; the screens' words for it live
// with them (app/ui/widgets/model/wallet_history.h), the agent's in its
// tools.
//
// Plain data and functions; use on the user-interface loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/models/error_code.h"
#include "platform/log/datetime.h"

namespace qm::app {

class BitcoinWalletService;

enum class WalletHistory {
  // Nothing is owed: the balance and the activity are what the history is.
  checked,
  // Owed and waiting: it is looked up by itself once the block explorer
  // answers (canCheckHistory).
  owed,
  // An import of the wallet runs and is looking it up now.
  checking,
  // An import of the wallet is in the worker and waits its turn behind
  // another wallet's import: nothing of it is looked up yet.
  queued,
};

// What is known of a wallet's history now, as every place reads it.
struct WalletHistoryState {
  WalletHistory kind = WalletHistory::checked;
  // Owed: whether a lookup can be answered now (canCheckHistory over the
  // network's one state; the facade resumes only then).
  bool networkAnswers = true;
  // Owed under an answering network, waiting out the back-off of failed
  // lookups: when it is tried again, the code of the last failure (none or
  // `unknown` when it has no sentence of its own) and how many of its
  // transactions keep failing (0: the lookup itself failed).
  std::optional<DateTime> nextTryAt;
  std::optional<ErrorCode> lastErrorCode;
  std::int64_t transactionsFailed = 0;
  // Queued: the name of the wallet whose import runs ahead of it, when
  // known.
  std::optional<std::string> waitsBehind;

  WalletHistoryState() = default;
  // A state of that kind, the network answering and no back-off.
  WalletHistoryState(WalletHistory of) : kind(of) {}  // NOLINT: a kind reads as its state
  bool operator==(const WalletHistoryState&) const = default;
};

// What the facade says of the wallet now, with whether a lookup can be
// answered now (canCheckHistory).
WalletHistoryState walletHistoryOf(const BitcoinWalletService& wallet, const std::string& walletId,
                                   bool networkAnswers);

// What is known of a wallet's history, by its id; an empty reader reads
// every wallet as checked.
using WalletHistoryReader = std::function<WalletHistoryState(const std::string& walletId)>;

// The state `reader` gives, checked where it is empty.
WalletHistoryState historyIn(const WalletHistoryReader& reader, const std::string& walletId);

// The one test every place that shows a balance or judges an amount asks:
// only a checked history's balance is known.
bool balanceKnown(const WalletHistoryState& history);

}  // namespace qm::app
