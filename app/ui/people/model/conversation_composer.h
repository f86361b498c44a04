#pragma once

// `ConversationComposer`: the box under a conversation through which the
// user pays, a contact (through the payment service, directly or into the
// contact's mailbox) or a bare payment key (over ViruDuz).
//
// The amount is read as a whole number of satoshis in the language's digits
// and grouping marks ("1,000" is 1,000; "1,5" is no amount). After the checks
// the owner's device authentication is asked for the amount, as for every
// other payment: a refusal pays nothing, keeps the fields and shows nothing.
// One attempt runs at a time. The wallet choices follow each change of a
// wallet's history (their figures come with the shell's list); what was
// chosen and typed stays.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/services/payment_outcome.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "app/ui/widgets/model/wallet_history_follow.h"
#include "platform/async/future.h"

namespace qm::ui {

struct ContactPayment {
  std::int64_t amount = 0;
  std::optional<std::string> note;
  std::string peerId;
  std::string walletId;
  std::string requestId;
};

struct KeyPayment {
  std::int64_t amount = 0;
  std::optional<std::string> note;
  std::string key;
  std::string walletId;
};

class ConversationComposer : public app::ListenableService {
 public:
  struct Deps {
    // The shell's list; those without their keys here are never offered.
    std::vector<app::WalletInfo> wallets;
    // The wallet facade's active wallet id (empty when none).
    std::function<std::string()> activeWalletId;
    // Device authentication for an amount: true only when the owner agreed.
    std::function<Future<bool>(std::int64_t amountSats)> confirmSend;
    std::function<l10n::Formats()> formats;
    // After every payment that did not fail.
    std::function<void()> onPaid;
    // A contact composer pays through this ...
    std::function<Future<app::PaymentOutcome>(ContactPayment)> payContact;
    std::function<std::string()> newRequestId;
    // ... a key composer through these (whether ViruDuz runs, and its pay).
    std::function<bool()> viruDuzRunning;
    std::function<Future<void>(KeyPayment)> payKey;
    // What is known of each wallet's history (empty: all checked), and its
    // changes (empty: none heard).
    WalletHistoryReader history;
    WalletHistoryChanges historyChanges;
  };

  // A composer paying the contact `peerId` shown as `name`, written in the
  // language in use whenever it is read (a contact without a name of its
  // own is named by its peer id, in that language's words).
  static std::unique_ptr<ConversationComposer> forContact(std::string peerId, std::function<std::string()> name,
                                                          Deps deps, LifeRef life);
  static std::unique_ptr<ConversationComposer> forContact(std::string peerId, std::string name, Deps deps,
                                                          LifeRef life);
  // A composer paying the payment key `key`.
  static std::unique_ptr<ConversationComposer> forKey(std::string key, Deps deps, LifeRef life);

  Future<void> pay();
  void setAmount(std::string text);
  void setNote(std::string text);
  void chooseWallet(std::string walletId);
  // The shell's list reloaded: the choice stays, and a chosen wallet no
  // longer listed, or found without its keys here, pays from nothing until
  // another is chosen; with no wallet chosen yet, the new list gives the
  // starting wallet. The wallets offered are those of the list that can pay
  // here (walletsThatPay).
  void setWallets(std::vector<app::WalletInfo> wallets);
  // The shortcut: pays unless a payment runs.
  void shortcut();

  bool paysKey() const { return key_.has_value(); }
  const std::string& amountText() const { return amount_; }
  const std::string& noteText() const { return note_; }
  const std::optional<std::string>& walletId() const { return walletId_; }
  const std::vector<app::WalletInfo>& wallets() const { return deps_.wallets; }
  const app::WalletInfo* wallet() const;
  bool busy() const { return busy_; }
  // The status in the language in use, none at rest.
  std::optional<std::string> status() const;
  bool statusIsError() const { return statusIsError_; }

  // ---- as drawn ----
  std::string title() const;
  std::string noteHint() const;
  // The status line: the status, else the hint at rest.
  std::string statusLine() const;
  // A wallet choice: its name, " · " and its balance as walletBalanceText
  // writes it, each amount BSV with 4 decimals (what it can spend now, then
  // what is on its way to it).
  std::string walletChoice(const app::WalletInfo& wallet) const;

 private:
  // A status as its facts were when it was set, in the words of the
  // language it is read in.
  using StatusText = std::function<std::string(const l10n::Formats&)>;

  ConversationComposer(std::optional<std::string> peerId, std::function<std::string()> name,
                       std::optional<std::string> key, Deps deps, LifeRef life);
  void changed() { notifyListeners(); }
  // The wallet a composer starts from, as the other pay screens do: the
  // facade's active wallet when listed, else the first listed; none
  // without wallets.
  std::optional<std::string> startingWallet() const;
  // The first failing check's text, or none: an amount above the coins a
  // wallet whose history is not checked has found first (the one judge),
  // then ViruDuz, the wallet, the amount and the coins of a checked wallet.
  std::optional<StatusText> problem(const app::WalletInfo* wallet, const std::optional<std::int64_t>& amount) const;
  void fail(StatusText text);

  std::optional<std::string> peerId_;
  std::function<std::string()> name_;
  std::optional<std::string> key_;
  Deps deps_;
  LifeRef life_;
  std::string amount_;
  std::string note_;
  std::optional<std::string> walletId_;
  bool busy_ = false;
  std::optional<StatusText> status_;
  bool statusIsError_ = false;
  WalletHistoryFollow history_;
};

}  // namespace qm::ui
