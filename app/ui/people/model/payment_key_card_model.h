#pragma once

// `PaymentKeyCardModel`: the card through which the user sets up, then
// shares, the identity's BRC-100 payment key: the key under which BRC-100
// wallets pay this identity through a message box server.
//
// Setting it up chooses, once and for good, which own wallet holds the key:
// only a wallet made from a recovery phrase ("hd") or an extended private
// key ("xpriv") can, newest first, the newest preselected. After set-up the
// card shows the key in the form it is shared on this network (the bare key
// on the main network, "testnet:" or "regtest:" before it elsewhere), the
// holding wallet, and copy, share and QR actions.
//
// The BRC-100 identity service is absent until the wallet and the network
// have started; the card then says so. Every command checks the card's
// lifetime after each wait. Use on the user-interface loop's thread.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/brc100_key_ops.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "platform/async/future.h"

namespace qm::ui {

class Clipboard;
class ShareSheet;

// One row of the wallet choice dialog.
struct WalletChoiceRow {
  std::string walletId;
  // Outside text: show as plain text.
  std::string name;
  // The available balance in the unit chosen for it.
  std::string balance;
};

// What the wallet choice dialog shows; `selected` starts at the first row.
struct WalletChoice {
  std::string title;
  std::vector<WalletChoiceRow> rows;
  std::size_t selected = 0;
  std::string body;
  std::string cancel;
  std::string confirm;
};

// The rows of the dialog for `wallets`, in their order; a wallet whose
// history is not checked (`history`, empty: all checked) is offered with its
// balance said to be not known.
WalletChoice walletChoiceFor(const std::vector<app::WalletInfo>& wallets, const l10n::Formats& formats,
                             const WalletHistoryReader& history = {});

// Whether a wallet can hold a payment key: of a type that can, with its
// keys on this device.
bool canHoldPaymentKey(const app::WalletInfo& wallet);

class PaymentKeyCardModel : public app::ListenableService {
 public:
  enum class Body { loading, notStarted, notSetUp, setUp };

  struct Deps {
    // Whether the BRC-100 identity service exists now.
    std::function<bool()> serviceExists;
    // Its current identity, and its designation of a wallet.
    std::function<Future<std::optional<app::Brc100Identity>>()> current;
    std::function<Future<app::Brc100Identity>(std::string walletId)> designate;
    // One wallet, and every wallet newest first; both fail when the wallet
    // database is not open.
    std::function<Future<std::optional<app::WalletInfo>>(std::string walletId)> getWallet;
    std::function<Future<std::vector<app::WalletInfo>>()> getAllWallets;
    // Starts one delivery-and-poll cycle of ViruDuz without waiting; empty
    // when ViruDuz does not run.
    std::function<void()> tickViruDuz;
    // The wallet choice dialog: the index chosen, none on Cancel.
    std::function<Future<std::optional<std::size_t>>(WalletChoice)> chooseWallet;
    // Shows the wallet's BRC-100 payment code (id, name).
    std::function<void(const std::string& walletId, const std::string& name)> showCode;
    // The wallet service's network ("main", "test", "regtest").
    std::function<std::optional<std::string>()> network;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<ShareSheet> shareSheet;
    SnackHandle snacks;
    std::function<l10n::Formats()> formats;
    // What is known of each wallet's history (empty: all checked).
    WalletHistoryReader history;
  };

  PaymentKeyCardModel(Deps deps, LifeRef life);

  // The first load, when the card is first shown.
  Future<void> load();
  // The Set up button.
  Future<void> setUp();
  // The three buttons of a set-up card.
  void copy();
  Future<void> share();
  void showCode();

  // ---- State ----
  bool loading() const { return loading_; }
  bool settingUp() const { return settingUp_; }
  const std::optional<app::Brc100Identity>& identity() const { return identity_; }
  const std::optional<std::string>& walletName() const { return walletName_; }
  const std::optional<std::string>& error() const { return error_; }
  Body body() const;

  // ---- What the card shows ----
  // The key as it is shared on this network ("" without a key).
  std::string sharedKey() const;
  // "Held by {name}", or "Held by wallet {id}" when the name is not known.
  std::string heldByText() const;

 private:
  Deps deps_;
  LifeRef life_;
  bool loading_ = true;
  bool settingUp_ = false;
  bool serviceExisted_ = false;
  std::optional<app::Brc100Identity> identity_;
  std::optional<std::string> walletName_;
  std::optional<std::string> error_;
};

}  // namespace qm::ui
