#pragma once

// `PayPaymentKeyModel`: pays a BRC-100 payment key over ViruDuz. The key is
// read from a text that holds the key alone, optionally after a network word
// and ":"; a key naming another network than the wallet's is refused in its
// field, a key without a network word is refused on the test network (until
// the user accepts this very key), only cautioned against on regtest, and paid
// without a word on the main network.
//
// The press judges the amount against the wallet's coins first (the one
// judge, app/services/amount_judgement.h): of a wallet whose history is not
// checked, more than the coins found is said so before any other check of
// the screen (the key, ViruDuz running). Device authentication is asked for
// the amount right before the send; a refusal sends nothing. ViruDuz's later stages (broadcast, delivery, a
// failure) are matched by the payment id that `pay` returns, so events of the
// send that arrive before it returns are not applied. After a send the screen
// stays, its inputs disabled, following those stages.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/formats.h"
#include "app/models/error_code.h"
#include "app/services/listenable_service.h"
#include "app/services/payment_key_text.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/pay/model/send_confirmation.h"
#include "app/ui/pay/model/send_payment_model.h"
#include "app/ui/widgets/model/payment_result.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "app/ui/widgets/model/wallet_history_follow.h"
#include "platform/async/future.h"
#include "wallet/model/enum.h"

namespace qm::ui {

// The stages of a ViruDuz send as the screen hears them.
QM_ENUM(KeySendStatus, built, broadcast, delivered, received, failed)

struct KeySendEvent {
  std::string paymentId;
  KeySendStatus status = KeySendStatus::built;
  std::optional<std::string> txid;
  std::optional<app::ErrorCode> problem;
};

struct KeySend {
  std::string paymentId;
  std::optional<std::string> txid;
};

// The key of a text that holds nothing else: the trimmed text, lower-cased,
// without the first parsed key and then a leading network word and colon,
// must be empty.
std::optional<app::ParsedPaymentKey> keyOfText(std::string_view text);

// The network band of the key card: the key's own word, "mainnet" for a
// bare key on the main network, none otherwise.
std::optional<std::string> keyBand(const app::ParsedPaymentKey& key, std::string_view ourNetwork);

// "first 10…last 10" (first 4…last 4 for `edge` 4).
std::string shortKey(std::string_view key, std::size_t edge = 10);

class PayPaymentKeyModel : public app::ListenableService {
 public:
  struct Deps {
    // The wallet service's network name.
    std::function<std::string()> network;
    std::function<Future<std::optional<app::WalletInfo>>(std::string walletId)> readWallet;
    // Whether a ViruDuz service runs now.
    std::function<bool()> viruDuzRunning;
    // Subscribes to ViruDuz's events; returns the cancel.
    std::function<std::function<void()>(std::function<void(const KeySendEvent&)>)> watch;
    // ViruDuzService::pay: fails with a coded failure.
    std::function<Future<KeySend>(std::int64_t amount, std::optional<std::string> memo, std::string key,
                                  std::string walletId)>
        pay;
    std::function<Future<bool>(std::int64_t amountSats)> confirmSend;
    // The amount field's own problem, as the view's form runs it.
    std::function<std::optional<std::string>()> amountProblem;
    // The recipient is the key, in the system's words of the language in use.
    std::function<Future<void>(SentRoute route, std::int64_t amount, SentRecipient recipient,
                               std::optional<std::string> txid)>
        showSent;
    std::function<Future<FailedChoice>(FailedCardRequest request)> showFailed;
    std::function<Future<std::string>()> readClipboard;
    // The scanner in payment-key mode: the accepted text, none when closed.
    std::function<Future<std::optional<std::string>>()> scan;
    // Back to the navigator's first page (after the sent card).
    std::function<void()> toFirstPage;
    std::function<l10n::Formats()> formats;
    // What is known of the wallet's history (empty: checked), and its
    // changes (empty: none heard).
    WalletHistoryReader history;
    WalletHistoryChanges historyChanges;
  };

  PayPaymentKeyModel(std::string walletId, std::string balanceText, std::optional<std::string> initialKey,
                     bool acknowledged, Deps deps, LifeRef life);
  ~PayPaymentKeyModel() override;

  // Looks the wallet up and subscribes to ViruDuz when it runs; follows the
  // wallet's history (a history checked has the wallet read again, its
  // balance with it).
  Future<void> open();
  Future<void> paste();
  Future<void> scan();
  // The bottom button (and the failure card's retry).
  Future<void> pay();

  // Every edit unlocks the key.
  void setKeyText(std::string text);
  void change();
  void payAnyway();
  void setAmount(std::optional<std::int64_t> sats) { amount_ = sats; }
  void setNote(std::string note) { note_ = std::move(note); }

  const std::string& keyText() const { return keyText_; }
  const std::string& note() const { return note_; }
  std::optional<std::int64_t> amount() const { return amount_; }
  std::optional<std::int64_t> balance() const { return balance_; }
  std::optional<std::int64_t> onTheWay() const { return onTheWay_; }
  // Whether those figures are the wallet's balance: not while its history
  // is not checked (wallet_history.h's balanceKnown).
  bool balanceKnown() const;
  bool keyLocked() const { return keyLocked_; }
  bool paying() const { return paying_; }
  bool done() const { return paymentId_.has_value(); }
  const std::optional<KeySendStatus>& status() const { return status_; }
  const std::optional<std::string>& txid() const { return txid_; }
  // Written in the language in use: a change of language writes it again.
  std::optional<std::string> errorText() const { return error_.in(deps_.formats()); }
  // The key's fault once Pay was pressed (until the key changes), in the
  // language shown now.
  std::optional<std::string> keyError() const;
  const std::optional<std::string>& walletName() const { return walletName_; }

  // The key card is shown instead of the field.
  bool showsKeyCard() const;
  // The card's Change button.
  bool offersChange() const { return showsKeyCard() && !done() && !openedWithKey_; }
  std::optional<std::string> band() const;
  // The band's network as the catalogue names it in the language shown.
  std::optional<std::string> bandText() const;
  bool refused() const;
  bool cautioned() const;
  bool payEnabled() const { return !paying_ && !refused(); }
  // The field's check (run when paying): invalid or another network.
  std::optional<std::string> validateKey() const;

  // The texts as drawn.
  std::string cautionText() const;
  // The From row: the wallet's name, isolated, and its balance as
  // walletBalanceText writes it ("…" while it is not read yet).
  std::string fromText() const;
  std::string payButtonText() const;
  // The status card's text, none when no card shows.
  std::optional<std::string> statusText() const;
  // "TX: " and the first 16 characters and "..." of an id of 16 or more.
  std::optional<std::string> txLine() const;

 private:
  void onEvent(const KeySendEvent& event);
  // Reads the wallet's name and what is on the way; `withBalance`: what it
  // can spend too.
  Future<void> readWallet(bool withBalance);
  std::optional<app::ParsedPaymentKey> parsed() const { return keyOfText(keyText_); }

  std::string walletId_;
  std::string balanceText_;
  Deps deps_;
  LifeRef life_;
  bool openedWithKey_ = false;
  std::string keyText_;
  std::string note_;
  std::optional<std::int64_t> amount_;
  std::optional<std::int64_t> balance_;
  std::optional<std::int64_t> onTheWay_;
  bool keyLocked_ = false;
  std::optional<std::string> acceptedBareKey_;
  bool paying_ = false;
  std::optional<KeySendStatus> status_;
  std::optional<std::string> paymentId_;
  std::optional<std::string> txid_;
  KeptMessage error_;
  bool keyChecked_ = false;
  std::optional<std::string> walletName_;
  std::function<void()> unwatch_;
  WalletHistoryFollow history_;
};

}  // namespace qm::ui
