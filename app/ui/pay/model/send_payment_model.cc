#include "app/ui/pay/model/send_payment_model.h"

#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/models/app_error.h"
#include "app/models/console_line.h"
#include "app/services/viru_duz_token.h"
#include "app/ui/pay/model/send_confirmation.h"
#include "platform/log/errors.h"

namespace qm::ui {

StatusLook statusLook(const l10n::Catalogue& words, app::PaymentStatus status) {
  const l10n::AppLocalizations t(words);
  using S = app::PaymentStatus;
  switch (status) {
    case S::requesting: return {t.sendStatusRequesting(), StatusTone::progress, "send", false};
    case S::processing: return {t.sendStatusProcessing(), StatusTone::working, "sync", true};
    case S::sent: return {t.sendStatusSent(), StatusTone::success, "check-circle-outline", false};
    case S::completed: return {t.sendStatusCompleted(), StatusTone::success, "check-circle", false};
    case S::failed: return {t.sendStatusFailed(), StatusTone::failure, "error", false};
    case S::offlineSending: return {t.sendStatusOfflineSending(), StatusTone::mailbox, "outbox", true};
    case S::offlineSent: return {t.sendStatusOfflineSent(), StatusTone::mailbox, "mailbox", false};
  }
  return {};
}

SendPaymentModel::SendPaymentModel(std::string walletId, app::Contact contact, std::string balanceText, Deps deps,
                                   LifeRef life)
    : walletId_(std::move(walletId)), contact_(std::move(contact)), deps_(std::move(deps)), life_(std::move(life)),
      balance_(BigInt::tryParse(balanceText)), history_(deps_.history) {
  // The figures given were read as the history is now.
  history_.read({walletId_});
}

SendPaymentModel::~SendPaymentModel() {
  events_.cancel();
  if (stopWatching_) stopWatching_();
}

std::string SendPaymentModel::recipientName() const {
  return l10n::contactShownName(deps_.formats().words(), contact_);
}

std::string SendPaymentModel::initial() const {
  const std::string name = recipientName();
  if (name.empty()) return "";
  // The first code point, whole.
  std::size_t length = 1;
  const auto lead = static_cast<unsigned char>(name[0]);
  if (lead >= 0xF0) length = 4;
  else if (lead >= 0xE0) length = 3;
  else if (lead >= 0xC0) length = 2;
  std::string first = name.substr(0, length);
  if (first.size() == 1 && first[0] >= 'a' && first[0] <= 'z') first[0] = static_cast<char>(first[0] - 'a' + 'A');
  return first;
}

std::optional<std::string> SendPaymentModel::transactionLine() const {
  if (!txid_) return std::nullopt;
  const l10n::AppLocalizations t(deps_.formats().words());
  return t.incomingTx(txid_->substr(0, 16) + "...");
}

std::string SendPaymentModel::routeHint() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  if (!viruDuzAvailable_) return t.sendRouteViruDuzNeedsKey();
  return viruDuzChosen_ ? t.sendRouteViruDuzHint() : t.sendRouteQuillmoorHint();
}

bool SendPaymentModel::canSend() const {
  if (sending_) return false;
  return !status_ || *status_ == app::PaymentStatus::requesting || *status_ == app::PaymentStatus::failed;
}

void SendPaymentModel::setAmount(std::optional<std::int64_t> sats) {
  amount_ = sats;
  notifyListeners();
}

void SendPaymentModel::chooseViruDuz(bool viruDuz) {
  if (routeLocked()) return;
  if (viruDuz && !viruDuzAvailable_) return;
  viruDuzChosen_ = viruDuz;
  notifyListeners();
}

Future<void> SendPaymentModel::open() {
  const LifeRef life = life_;
  if (deps_.paymentEvents) {
    events_ = deps_.paymentEvents->listen([this, life](const app::PaymentEventPtr& event) {
      if (life.alive()) onEvent(event);
    });
  }
  if (deps_.watchWallets) {
    stopWatching_ = deps_.watchWallets([this, life] {
      if (life.alive()) unawaited(refreshBalance());
    });
  }
  history_.follow(
      deps_.historyChanges, life, [this] { unawaited(refreshBalance()); }, [this] { notifyListeners(); },
      [this] { return std::optional<std::string>(walletId_); });
  Future<void> options = loadOptions();
  co_await options;
  if (!life.alive()) co_return;
  Future<void> balance = refreshBalance();
  co_await balance;
}

void SendPaymentModel::onEvent(const app::PaymentEventPtr& event) {
  if (!event || !requestId_ || event->requestId != requestId_) return;
  status_ = event->status;
  txid_ = event->txid;
  notifyListeners();
}

Future<void> SendPaymentModel::loadOptions() {
  const LifeRef life = life_;
  std::optional<std::string> key;
  std::optional<std::string> designated;
  try {
    if (deps_.fetchPayeeKey) {
      Future<std::optional<std::string>> fetched = deps_.fetchPayeeKey(contact_.peerId);
      key = co_await fetched;
    }
    if (!life.alive()) co_return;
    if (deps_.designatedWallet) {
      Future<std::optional<std::string>> wallet = deps_.designatedWallet();
      designated = co_await wallet;
    }
  } catch (const std::exception& error) {
    // The route choice stays hidden.
    app::consoleLine(std::string("[SendPayment] options: ") + error.what());
    co_return;
  }
  if (!life.alive()) co_return;
  payeeKey_ = key;
  viruDuzAvailable_ = designated.has_value() && static_cast<bool>(deps_.payViruDuz);
  if (!viruDuzAvailable_) viruDuzChosen_ = false;
  notifyListeners();
}

Future<void> SendPaymentModel::refreshBalance() {
  const LifeRef life = life_;
  if (!deps_.readWallet) co_return;
  const std::uint64_t heard = history_.heard();
  std::optional<app::WalletInfo> wallet;
  try {
    Future<std::optional<app::WalletInfo>> read = deps_.readWallet(walletId_);
    wallet = co_await read;
  } catch (const std::exception&) {
    // The old values stay.
    co_return;
  }
  if (!life.alive() || !wallet || figuresHeld_) co_return;
  balance_ = wallet->availableSats;
  onTheWay_ = wallet->pendingSats;
  history_.readSince({walletId_}, heard);
  notifyListeners();
}

bool SendPaymentModel::balanceKnown() const { return ui::balanceKnown(history_.of(walletId_)); }

void SendPaymentModel::releaseFigures() {
  if (!figuresHeld_) return;
  figuresHeld_ = false;
  unawaited(refreshBalance());
}

Future<void> SendPaymentModel::send() {
  const LifeRef life = life_;
  if (sending_) co_return;
  // Another payment: checked against the wallet as it is now.
  figuresHeld_ = false;
  {
    Future<void> refreshed = refreshBalance();
    co_await refreshed;
  }
  if (!life.alive() || sending_) co_return;
  if (deps_.amountValid && !deps_.amountValid()) co_return;
  // The language is read only where a text is needed: not on the way of a
  // payment that goes through.
  if (!amount_) {
    keepError([](const l10n::Catalogue& words) { return l10n::AppLocalizations(words).sendInvalidAmount(); });
    notifyListeners();
    co_return;
  }
  const std::int64_t amount = *amount_;
  // A wallet not read yet has no coins to pay from.
  const app::AmountJudgement judged = app::judgeAmount(history_.of(walletId_), BigInt(amount),
                                                       balance_.value_or(BigInt(0)), onTheWay_.value_or(BigInt(0)));
  if (!judged.covered()) {
    // The figures of the press, written again in a new language's digits.
    error_.set([judged](const l10n::Formats& f) {
      return amountJudgementText(f, judged, [](const l10n::Formats& words) {
               return l10n::AppLocalizations(words.words()).sendInsufficientBalance();
             }).value_or("");
    });
    notifyListeners();
    co_return;
  }
  // One press sends once: the button is off while authentication is asked.
  sending_ = true;
  notifyListeners();
  Future<bool> asked = confirmedToSend(deps_.confirmSend, amount, "SendPayment");
  const bool confirmed = co_await asked;
  if (!life.alive()) co_return;
  if (!confirmed) {
    sending_ = false;
    notifyListeners();
    co_return;
  }
  requestId_ = deps_.newRequestId();
  figuresHeld_ = true;
  status_ = app::PaymentStatus::processing;
  error_.reset();
  txid_.reset();
  notifyListeners();
  std::optional<std::string> memo;
  if (!note_.empty()) memo = note_;
  if (viruDuzChosen_ && payeeKey_) {
    Future<void> paid = payOverViruDuz(amount, std::move(memo));
    co_await paid;
  } else {
    Future<void> paid = payDirectly(amount, std::move(memo));
    co_await paid;
  }
}

Future<void> SendPaymentModel::payDirectly(std::int64_t amount, std::optional<std::string> memo) {
  const LifeRef life = life_;
  app::PaymentOutcome outcome;
  bool thrown = false;
  try {
    if (!deps_.payDirect) throw StateError("No payment service");
    DirectPayment payment{amount, std::move(memo), contact_.peerId, walletId_, *requestId_, std::nullopt};
    Future<app::PaymentOutcome> paying = deps_.payDirect(std::move(payment));
    outcome = co_await paying;
  } catch (const std::exception& error) {
    if (!life.alive()) co_return;
    app::consoleLine(std::string("[SendPayment] failed: ") + error.what());
    thrown = true;
  }
  if (!life.alive()) co_return;
  if (thrown) {
    sending_ = false;
    releaseFigures();
    FailureText message = [](const l10n::Catalogue& words) {
      return l10n::AppLocalizations(words).errorPaymentFailed();
    };
    keepError(message);
    status_ = app::PaymentStatus::failed;
    notifyListeners();
    Future<void> card = showFailure(std::move(message), false, false, true);
    co_await card;
    co_return;
  }
  if (outcome.status == app::PaymentStatus::failed) {
    app::consoleLine("[SendPayment] failed (" + outcome.stage.value_or("") + "): " + outcome.error.value_or(""));
  }
  sending_ = false;
  status_ = outcome.status;
  const std::vector<app::ErrorCode> problems = app::judgedAnswers(history_.of(walletId_), outcome.problems());
  FailureText problemText = [problems](const l10n::Catalogue& words) {
    return l10n::paymentProblemText(words, problems);
  };
  if (outcome.status == app::PaymentStatus::failed) {
    releaseFigures();
    keepError(problemText);
  } else {
    error_.reset();
  }
  txid_ = outcome.txid;
  notifyListeners();
  switch (outcome.status) {
    case app::PaymentStatus::failed: {
      Future<void> card = showFailure(problemText, outcome.canPayAnotherWay(), outcome.mayHaveArrived(), true);
      co_await card;
      break;
    }
    case app::PaymentStatus::completed: {
      Future<void> card = showSentCard(SentRoute::direct);
      co_await card;
      break;
    }
    case app::PaymentStatus::sent: {
      Future<void> card = showSentCard(SentRoute::confirming);
      co_await card;
      break;
    }
    case app::PaymentStatus::offlineSent: {
      Future<void> card =
          showSentCard(outcome.reachedOnlyThroughRelay() ? SentRoute::mailboxRelayOnly : SentRoute::mailbox);
      co_await card;
      break;
    }
    default: break;
  }
}

Future<void> SendPaymentModel::payOverViruDuz(std::int64_t amount, std::optional<std::string> memo) {
  const LifeRef life = life_;
  std::optional<std::string> txid;
  std::exception_ptr failure;
  try {
    if (!deps_.payViruDuz) throw app::ViruDuzFailure("ViruDuz is not running", app::ErrorCode::viruDuzNotRunning);
    Future<std::optional<std::string>> paying = deps_.payViruDuz(amount, std::move(memo), *payeeKey_, walletId_);
    txid = co_await paying;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  if (failure) {
    app::consoleLine("[SendPayment] ViruDuz failed: " + qm::errorText(failure));
    FailureText message = [said = app::judgedFailure(history_.of(walletId_), failure)](const l10n::Catalogue& words) {
      return l10n::errorText(words, said, l10n::AppLocalizations(words).errorPaymentFailed());
    };
    keepError(message);
    sending_ = false;
    releaseFigures();
    status_ = app::PaymentStatus::failed;
    notifyListeners();
    Future<void> card = showFailure(std::move(message), false, false, false);
    co_await card;
    co_return;
  }
  sending_ = false;
  status_ = app::PaymentStatus::completed;
  txid_ = txid;
  notifyListeners();
  Future<void> card = showSentCard(SentRoute::viruDuz);
  co_await card;
}

Future<void> SendPaymentModel::showSentCard(SentRoute route) {
  if (!amount_ || !deps_.showSent) co_return;
  app::consoleLine("[SendPayment] sent card: " + std::string(wallet::enumName(route)));
  Future<void> shown = deps_.showSent(route, *amount_, recipientName(), txid_);
  co_await shown;
}

namespace {

// A failure's reason as the page and the card write it: in the language of
// the formats they are written in.
CardText inFormats(std::function<std::string(const l10n::Catalogue&)> message) {
  return [message = std::move(message)](const l10n::Formats& f) { return message(f.words()); };
}

}  // namespace

void SendPaymentModel::keepError(FailureText message) { error_.set(inFormats(std::move(message))); }

Future<void> SendPaymentModel::showFailure(FailureText message, bool nothingLeftWallet, bool mayHaveArrived,
                                           bool direct) {
  const LifeRef life = life_;
  if (!deps_.showFailed) co_return;
  // The card is handed how to say it, so it names it in the language in
  // use while it shows.
  FailedCardRequest request;
  request.message = inFormats(std::move(message));
  request.to = recipientName();
  request.nothingLeftWallet = nothingLeftWallet;
  request.mayHaveArrived = mayHaveArrived;
  if (direct && payeeKey_ && viruDuzAvailable_) {
    request.alternative = [](const l10n::Formats& f) {
      return l10n::AppLocalizations(f.words()).sendViruDuzAlternative();
    };
  }
  Future<FailedChoice> shown = deps_.showFailed(std::move(request));
  const FailedChoice choice = co_await shown;
  if (!life.alive()) co_return;
  switch (choice) {
    case FailedChoice::close: break;
    case FailedChoice::retry: {
      Future<void> again = send();
      co_await again;
      break;
    }
    case FailedChoice::alternative: {
      viruDuzChosen_ = true;
      notifyListeners();
      Future<void> again = send();
      co_await again;
      break;
    }
  }
}

}  // namespace qm::ui
