#pragma once

// `SendPaymentModel`: pays one contact from one wallet. Directly through the
// payment service (which by itself falls back to an offline payment left in
// the payee's mailbox), or over ViruDuz to the contact's published BRC-100
// key when the contact has one and our own payment key is set up.
//
// Each attempt gets a fresh request id and follows only the payment events
// of that id, so late events of an earlier, failed attempt change nothing;
// the outcome of the call is applied last. Every send first asks device
// authentication for its amount; a refusal leaves the form as it was.
// Results that arrive after the screen closed change nothing. Whether the
// figures are the wallet's balance follows each change of its history: a
// history checked has them read again.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/models/contact.h"
#include "app/services/listenable_service.h"
#include "app/services/payment_outcome.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/pay/model/send_confirmation.h"
#include "app/ui/widgets/model/payment_result.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "app/ui/widgets/model/wallet_history_follow.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/value/bigint.h"

namespace qm::ui {

// What a direct payment hands to the payment service.
struct DirectPayment {
  std::int64_t amount = 0;
  std::optional<std::string> memo;
  std::string peerId;
  std::string walletId;
  std::string requestId;
  // The payee's wallet that the payee named (a payment link's).
  std::optional<std::string> toWallet;
};

// The look of the status card.
enum class StatusTone { progress, working, success, failure, mailbox };
struct StatusLook {
  std::string text;
  StatusTone tone = StatusTone::progress;
  std::string icon;
  bool running = false;
};
StatusLook statusLook(const l10n::Catalogue& words, app::PaymentStatus status);

class SendPaymentModel : public app::ListenableService {
 public:
  struct Deps {
    std::function<Future<std::optional<app::WalletInfo>>(std::string walletId)> readWallet;
    // The payment service's events (none: no service).
    std::optional<BroadcastStream<app::PaymentEventPtr>> paymentEvents;
    std::function<Future<app::PaymentOutcome>(DirectPayment)> payDirect;
    // The contact's published BRC-100 key (empty: no publisher runs).
    std::function<Future<std::optional<std::string>>(std::string peerId)> fetchPayeeKey;
    // The wallet designated for our own BRC-100 identity (empty: no
    // identity service runs).
    std::function<Future<std::optional<std::string>>()> designatedWallet;
    // Empty while no ViruDuz service runs; gives the send's txid.
    std::function<Future<std::optional<std::string>>(std::int64_t amount, std::optional<std::string> memo,
                                                     std::string payeeKey, std::string walletId)>
        payViruDuz;
    // Watches the wallet side's events that change wallets; returns the
    // cancel.
    std::function<std::function<void()>(std::function<void()> changed)> watchWallets;
    std::function<Future<bool>(std::int64_t amountSats)> confirmSend;
    // The amount field's own check, as the view's form runs it.
    std::function<bool()> amountValid;
    std::function<Future<void>(SentRoute route, std::int64_t amount, std::string recipient,
                               std::optional<std::string> txid)>
        showSent;
    std::function<Future<FailedChoice>(FailedCardRequest request)> showFailed;
    std::function<std::string()> newRequestId;
    std::function<l10n::Formats()> formats;
    // What is known of the wallet's history (empty: checked), and its
    // changes (empty: none heard).
    WalletHistoryReader history;
    WalletHistoryChanges historyChanges;
  };

  SendPaymentModel(std::string walletId, app::Contact contact, std::string balanceText, Deps deps, LifeRef life);
  ~SendPaymentModel() override;

  // Subscribes, loads the payment options and refreshes the balance.
  Future<void> open();
  // The send button (and the failure card's retry).
  Future<void> send();

  void setAmount(std::optional<std::int64_t> sats);
  void setNote(std::string note) { note_ = std::move(note); }
  void chooseViruDuz(bool viruDuz);

  const app::Contact& contact() const { return contact_; }
  // The name the contact is shown under (l10n::contactShownName).
  std::string recipientName() const;
  // The payee card's letter: the first character of that name, upper case.
  std::string initial() const;
  // The wallet's spendable and on-the-way figures as last read. From the
  // moment a confirmed payment starts they stay those its amount was checked
  // against: the form behind the sent card shows the payment as it was made,
  // not its amount against the coins it just spent. A failure reads them
  // again.
  const std::optional<BigInt>& balance() const { return balance_; }
  const std::optional<BigInt>& onTheWay() const { return onTheWay_; }
  // Whether those figures are the wallet's balance: not while its history
  // is not checked (wallet_history.h's balanceKnown), when they are only
  // the coins it has found so far.
  bool balanceKnown() const;
  std::optional<std::int64_t> amount() const { return amount_; }
  const std::optional<app::PaymentStatus>& status() const { return status_; }
  // Written in the language in use: a change of language writes it again.
  std::optional<std::string> errorText() const { return error_.in(deps_.formats()); }
  const std::optional<std::string>& transactionId() const { return txid_; }
  // "TX: " and the id's first 16 characters with "...", or none.
  std::optional<std::string> transactionLine() const;
  const std::optional<std::string>& requestId() const { return requestId_; }
  const std::optional<std::string>& payeeKey() const { return payeeKey_; }
  bool sending() const { return sending_; }
  bool viruDuzAvailable() const { return viruDuzAvailable_; }
  bool viruDuzChosen() const { return viruDuzChosen_; }
  bool showsRouteChoice() const { return payeeKey_.has_value(); }
  bool routeLocked() const { return sending_ || status_ == app::PaymentStatus::processing; }
  std::string routeHint() const;
  bool canSend() const;

 private:
  Future<void> refreshBalance();
  // A payment that did not go through spent nothing it was checked against:
  // the figures follow the wallet again.
  void releaseFigures();
  Future<void> loadOptions();
  Future<void> payDirectly(std::int64_t amount, std::optional<std::string> memo);
  Future<void> payOverViruDuz(std::int64_t amount, std::optional<std::string> memo);
  // The reason of a failure written in a language (the card shown follows a
  // change of language with it).
  using FailureText = std::function<std::string(const l10n::Catalogue&)>;
  void keepError(FailureText message);
  Future<void> showFailure(FailureText message, bool nothingLeftWallet, bool mayHaveArrived, bool direct);
  Future<void> showSentCard(SentRoute route);
  void onEvent(const app::PaymentEventPtr& event);

  std::string walletId_;
  app::Contact contact_;
  Deps deps_;
  LifeRef life_;
  std::optional<std::int64_t> amount_;
  std::string note_;
  std::optional<app::PaymentStatus> status_;
  KeptMessage error_;
  std::optional<std::string> txid_;
  std::optional<std::string> requestId_;
  std::optional<std::string> payeeKey_;
  std::optional<BigInt> balance_;
  std::optional<BigInt> onTheWay_;
  bool sending_ = false;
  // A confirmed payment is running or went through: the figures are held.
  bool figuresHeld_ = false;
  bool viruDuzAvailable_ = false;
  bool viruDuzChosen_ = false;
  StreamSubscription<app::PaymentEventPtr> events_;
  std::function<void()> stopWatching_;
  WalletHistoryFollow history_;
};

}  // namespace qm::ui
