#pragma once

// `MoveMoneyModel`: moves an amount between two of the user's wallets on
// this device. The target wallet issues an invoice, the source pays it and
// the target sends the transaction to the network itself (the wallet
// transfer service). The user picks the two wallets (a watch-only wallet can
// receive but never pay; one whose history is not checked is offered too,
// its balance said to be not known, never 0; one none of whose keys is on
// this device takes no part, and the page names it and says why), the
// amount and a note; device authentication is
// asked for the amount; the outcome is told in a brief message before the
// screen closes with true. A failure leaves the form filled, with the
// failure's text in the error box.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_transfer_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/pay/model/send_confirmation.h"
#include "app/ui/pay/model/send_flow.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "app/ui/widgets/model/wallet_history_follow.h"
#include "platform/async/future.h"

namespace qm::ui {

// One entry of a wallet choice: the wallet's name, isolated, and its
// balance as walletBalanceText writes it.
struct WalletChoiceEntry {
  std::string walletId;
  std::string text;
};

class MoveMoneyModel : public app::ListenableService {
 public:
  struct Deps {
    // Every listed wallet, those without their keys here among them.
    std::function<Future<std::vector<app::WalletInfo>>()> readWallets;
    std::function<Future<app::WalletTransferResult>(std::string from, std::string to, std::int64_t amount,
                                                    std::optional<std::string> note)>
        move;
    std::function<Future<bool>(std::int64_t amountSats)> confirmSend;
    SnackHandle snacks;
    std::function<void(bool)> close;
    std::function<l10n::Formats()> formats;
    // What is known of each wallet's history (empty: all checked), and its
    // changes (empty: none heard).
    WalletHistoryReader history;
    WalletHistoryChanges historyChanges;
  };

  MoveMoneyModel(std::string sourceId, std::optional<std::string> targetId, Deps deps, LifeRef life);

  // Reads every wallet, and again after each history checked while open.
  Future<void> open();
  void chooseSource(const std::string& walletId);
  void chooseTarget(const std::string& walletId);
  void swap();
  void setAmount(std::optional<std::int64_t> sats);
  void setNote(std::string note) { note_ = std::move(note); }
  Future<void> moveMoney();

  static bool canSpend(const app::WalletInfo& wallet);

  bool loaded() const { return loaded_; }
  bool moving() const { return moving_; }
  // Fewer than two wallets that can pay and be paid here.
  bool needsSecondWallet() const { return loaded_ && wallets_.size() < 2; }
  // What the page says then: that a second wallet is needed, or, while
  // wallets without their keys here are listed, one with its keys here and
  // which of them cannot take part (leftOutText).
  std::string needsSecondWalletText() const;
  // Which listed wallets take no part, as none of their keys is here; none
  // when every listed wallet does.
  std::optional<std::string> leftOutText() const;
  // The wallets that take part: those that can pay and be paid here.
  const std::vector<app::WalletInfo>& wallets() const { return wallets_; }
  const std::optional<std::string>& sourceId() const { return source_; }
  const std::optional<std::string>& targetId() const { return target_; }
  const app::WalletInfo* source() const { return find(source_); }
  const app::WalletInfo* target() const { return find(target_); }
  // Whether the source's balance is known (wallet_history.h's balanceKnown).
  bool sourceBalanceKnown() const;
  std::optional<std::int64_t> amount() const { return amount_; }
  // Written in the language in use: a change of language writes it again.
  std::optional<std::string> errorText() const { return error_.in(deps_.formats()); }

  // The From entries (wallets that can spend) and the To entries (every
  // wallet but the source).
  std::vector<WalletChoiceEntry> sourceEntries() const;
  std::vector<WalletChoiceEntry> targetEntries() const;
  bool canSwap() const;
  std::string howText() const;
  std::string buttonText() const;
  bool canMove() const;

 private:
  const app::WalletInfo* find(const std::optional<std::string>& id) const;
  WalletChoiceEntry entryOf(const app::WalletInfo& wallet) const;
  std::optional<std::string> firstOtherThan(const std::optional<std::string>& id) const;
  // Reads every wallet; the first read settles the choices from the ones
  // given, a later one keeps those made while they are still there.
  Future<void> readWallets();

  std::string givenSource_;
  std::optional<std::string> givenTarget_;
  Deps deps_;
  LifeRef life_;
  std::vector<app::WalletInfo> wallets_;
  // The names of the listed wallets without their keys here.
  std::vector<std::string> withoutKeys_;
  bool loaded_ = false;
  std::optional<std::string> source_;
  std::optional<std::string> target_;
  std::optional<std::int64_t> amount_;
  std::string note_;
  bool moving_ = false;
  KeptMessage error_;
  // The latest read of the wallets: an earlier one that ends later is
  // dropped.
  std::uint64_t reads_ = 0;
  WalletHistoryFollow history_;
};

}  // namespace qm::ui
