#pragma once

// `SendToAddressModel`: pays a plain BSV address from one wallet, for a
// payee without an SPV wallet. The wallet builds, signs and broadcasts the
// payment itself; the payee gets no proof. The address is checked against
// the wallet's network and the amount against its coins when Send is
// pressed, then the user confirms, device authentication is asked for the
// amount, and the payment is handed to the address payment port. A payment
// handed over (sent, or still being broadcast) closes the screen with true
// after its result dialog; a failure leaves the form filled with the
// failure's text under the fields.
//
// The amount is read as written in the locale: digit groups of three (or the
// locale's own grouping) with any group mark, so "25,000" and "25 000" are
// 25,000 satoshis, while "1,5" is no amount at all rather than 15.
//
// The address payment service is reached through `Deps::pay`; the address
// is checked by `Deps::addressProblem`, by default the service's own
// AddressPaymentService::problemWith.
//
// Whether the wallet's figures are its balance follows each change of its
// history: a history checked has the wallet read again, what was typed
// stays.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/models/error_code.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/pay/model/send_confirmation.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "app/ui/widgets/model/wallet_history_follow.h"
#include "platform/async/future.h"
#include "wallet/model/enum.h"

namespace qm::ui {

// `sent`: the network took it; `retrying`: not at once, the wallet keeps
// broadcasting it.
QM_ENUM(AddressSendStatus, sent, retrying)

struct AddressHandOver {
  AddressSendStatus status = AddressSendStatus::sent;
  std::string txid;
};

struct AddressConfirmTexts {
  std::string title;
  std::string body;
  std::string address;
  std::string final;
  std::string cancel;
  std::string send;
  // The same texts written in the language now in use, so an open dialog
  // follows a change of language; unset, its texts stay.
  std::function<AddressConfirmTexts()> again = nullptr;
};

struct AddressResultTexts {
  std::string title;
  std::string body;
  std::string txid;
  std::string done;
  // As AddressConfirmTexts'.
  std::function<AddressResultTexts()> again = nullptr;
};

// Whether every character of `text` is one a satoshi field takes in
// `locale` (Amounts::satsInputChars, an ICU pattern).
bool admitsSatsText(std::string_view text, std::string_view locale);

class SendToAddressModel : public app::ListenableService {
 public:
  struct Deps {
    std::function<Future<std::optional<app::WalletInfo>>(std::string walletId)> readWallet;
    // Empty: AddressPaymentService::problemWith.
    std::function<std::optional<app::ErrorCode>(std::string_view text, std::string_view network)> addressProblem;
    // Fails with a coded failure (paymentCannotBuild, networkRefused,
    // networkNoAnswer, ...).
    std::function<Future<AddressHandOver>(std::string address, std::int64_t amount, std::string walletId)> pay;
    std::function<Future<bool>(AddressConfirmTexts)> confirm;
    std::function<Future<bool>(std::int64_t amountSats)> confirmSend;
    std::function<Future<void>(AddressResultTexts)> showResult;
    std::function<Future<std::string>()> readClipboard;
    std::function<void(bool)> close;
    std::function<l10n::Formats()> formats;
    // What is known of the wallet's history (empty: checked), and its
    // changes (empty: none heard).
    WalletHistoryReader history;
    WalletHistoryChanges historyChanges;
  };

  SendToAddressModel(std::string walletId, std::string initialAddress, Deps deps, LifeRef life);

  // Reads the wallet, and again after its history is checked while open.
  Future<void> open();
  Future<void> paste();
  Future<void> send();

  void setAddress(std::string text) { address_ = std::move(text); }
  void setAmountText(std::string text) { amountText_ = std::move(text); }
  const std::string& address() const { return address_; }
  const std::string& amountText() const { return amountText_; }

  const std::optional<app::WalletInfo>& wallet() const { return wallet_; }
  bool loaded() const { return wallet_.has_value(); }
  bool sending() const { return sending_; }
  // The texts are written in the language in use: a change of language
  // writes what was said again.
  std::optional<std::string> errorText() const { return error_.in(deps_.formats()); }
  // The field messages of the last press of Send.
  std::optional<std::string> addressError() const { return addressError_.in(deps_.formats()); }
  std::optional<std::string> amountError() const { return amountError_.in(deps_.formats()); }

  // The amount as read in the locale, or none.
  std::optional<std::int64_t> amountSats() const;
  std::optional<std::string> validateAddress() const;
  std::optional<std::string> validateAmount() const;
  // As the two above, kept as how to write them in any language.
  KeptMessage addressProblem() const;
  KeptMessage amountProblem() const;
  // The hint under the amount field: the wallet's name with what it can
  // spend, or that its balance is not known while its history is not
  // checked (wallet_history.h).
  std::string availableHint() const;

 private:
  Future<void> readWallet();

  std::string walletId_;
  Deps deps_;
  LifeRef life_;
  std::string address_;
  std::string amountText_;
  std::optional<app::WalletInfo> wallet_;
  bool sending_ = false;
  KeptMessage error_;
  KeptMessage addressError_;
  KeptMessage amountError_;
  WalletHistoryFollow history_;
};

}  // namespace qm::ui
