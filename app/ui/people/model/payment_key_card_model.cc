/*
 * Loads the identity's payment key, has the user choose the wallet that will hold it, and turns
 * the result into texts and actions for a card. `load` and `setUp` are the two paths that fill the
 * identity, the wallet name and the error line; the rest reads them. Each path keeps its outcome
 * in locals across its waits and writes the key, name and error only once the card is known to be
 * alive, then notifies the listeners. `load` comes first, since the card counts as loading until
 * it ends.
 */
#include "app/ui/people/model/payment_key_card_model.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/services/amounts.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/widgets/model/payment_key_sharing.h"
#include "platform/log/errors.h"

namespace qm::ui {

bool canHoldPaymentKey(const app::WalletInfo& wallet) {
  // Payments to the key go into the wallet: its keys must be here.
  return (wallet.walletType == "hd" || wallet.walletType == "xpriv") && wallet.keysOnDevice;
}

// The rows keep the order of `wallets`, so the index the dialog answers also picks from that list.
WalletChoice walletChoiceFor(const std::vector<app::WalletInfo>& wallets, const l10n::Formats& formats,
                             const WalletHistoryReader& history) {
  const l10n::AppLocalizations texts(formats.words());
  WalletChoice choice;
  choice.title = texts.paymentKeyChooseWalletTitle();
  const BalanceFigure figure = [&formats](const BigInt& amount) {
    // The unit follows the size of the amount: 1,500 satoshis read "1,500 sats", 250,000,000 read
    // "2.5000 BSV". An amount too large for 64 bits counts as 0.
    const std::int64_t sats = amount.tryToInt64().value_or(0);
    return app::Amounts::withUnit(formats, sats, app::Amounts::unitFor(sats));
  };
  for (const app::WalletInfo& wallet : wallets) {
    const WalletHistoryState known = historyIn(history, wallet.walletId);
    choice.rows.push_back({wallet.walletId, wallet.name, walletBalanceText(formats, known, wallet, figure)});
  }
  choice.body = texts.paymentKeyChooseWalletBody();
  choice.cancel = texts.commonCancel();
  choice.confirm = texts.paymentKeySetUp();
  return choice;
}

PaymentKeyCardModel::PaymentKeyCardModel(Deps deps, LifeRef life) : deps_(std::move(deps)), life_(std::move(life)) {}

PaymentKeyCardModel::Body PaymentKeyCardModel::body() const {
  // Asked first: until a load has ended, `serviceExisted_` is still false and would read as not
  // started.
  if (loading_) return Body::loading;
  if (!serviceExisted_) return Body::notStarted;
  return identity_ ? Body::setUp : Body::notSetUp;
}

Future<void> PaymentKeyCardModel::load() {
  const LifeRef life = life_;
  const bool exists = deps_.serviceExists && deps_.serviceExists();
  std::optional<app::Brc100Identity> found;
  std::optional<std::string> name;
  std::exception_ptr failure;
  if (exists) {
    try {
      // Called through a local copy, so the function and what it captured outlive the wait even if
      // the card does not.
      auto current = deps_.current;
      found = co_await current();
      if (found) {
        auto getWallet = deps_.getWallet;
        // An empty function counts as a closed database and ends in the same catch as a failed
        // read. By then `found` is set, so the key still shows beside the error.
        if (!getWallet) throw StateError("Wallet Db database not initialized");
        const std::optional<app::WalletInfo> wallet = co_await getWallet(found->walletId);
        // A wallet with no record is no failure; `heldByText` then falls back to the id.
        if (wallet) name = wallet->name;
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // `life` is a local copy, so this can be asked even when the model is gone; no member may be
  // touched before it.
  if (!life.alive()) co_return;
  serviceExisted_ = exists;
  identity_ = std::move(found);
  walletName_ = std::move(name);
  error_.reset();
  if (failure) {
    const l10n::AppLocalizations texts(deps_.formats().words());
    error_ = l10n::errorSentence(texts, failure, texts.failedPaymentKeyWallet());
  }
  loading_ = false;
  notifyListeners();
}

Future<void> PaymentKeyCardModel::setUp() {
  const LifeRef life = life_;
  if (settingUp_ || !deps_.serviceExists || !deps_.serviceExists()) co_return;
  const SnackHandle snacks = deps_.snacks;
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  std::vector<app::WalletInfo> suitable;
  {
    auto all = deps_.getAllWallets;
    std::vector<app::WalletInfo> wallets;
    std::exception_ptr failure;
    try {
      if (!all) throw StateError("Wallet Db database not initialized");
      wallets = co_await all();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!life.alive()) co_return;
    if (failure) {
      // Unreadable wallets reach the card's error line, as an unreadable
      // holding wallet does.
      error_ = l10n::errorSentence(texts, failure, texts.failedSetUpPaymentKey());
      notifyListeners();
      co_return;
    }
    for (app::WalletInfo& wallet : wallets) {
      if (canHoldPaymentKey(wallet)) suitable.push_back(std::move(wallet));
    }
  }
  if (suitable.empty()) {
    SnackMessage message;
    message.text = texts.paymentKeyNeedsSeedWallet();
    snacks.show(std::move(message));
    co_return;
  }
  auto choose = deps_.chooseWallet;
  if (!choose) co_return;
  WalletChoice choice = walletChoiceFor(suitable, formats, deps_.history);
  const std::optional<std::size_t> picked = co_await choose(std::move(choice));
  // An index past the last row counts as Cancel. `settingUp_` is still false here, so nothing
  // needs undoing.
  if (!picked || *picked >= suitable.size() || !life.alive()) co_return;
  const app::WalletInfo chosen = suitable[*picked];
  settingUp_ = true;
  error_.reset();
  notifyListeners();
  std::exception_ptr failure;
  std::optional<app::Brc100Identity> made;
  try {
    auto designate = deps_.designate;
    made = co_await designate(chosen.walletId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (made && deps_.tickViruDuz) deps_.tickViruDuz();
  if (!life.alive()) co_return;
  // `made` is empty only when the designation threw, so `failure` is set in the other branch.
  if (made) {
    identity_ = std::move(made);
    walletName_ = chosen.name;
  } else {
    error_ = l10n::errorSentence(texts, failure, texts.failedSetUpPaymentKey());
  }
  settingUp_ = false;
  notifyListeners();
}

std::string PaymentKeyCardModel::sharedKey() const {
  if (!identity_) return {};
  // Asked anew at each call, so a changed network shows without another load.
  const std::optional<std::string> network = deps_.network ? deps_.network() : std::nullopt;
  return sharedPaymentKey(network, identity_->identityKey);
}

std::string PaymentKeyCardModel::heldByText() const {
  if (!identity_) return {};
  const l10n::AppLocalizations texts(deps_.formats().words());
  return walletName_ ? texts.paymentKeyHeldBy(*walletName_) : texts.paymentKeyHeldByWalletId(identity_->walletId);
}

void PaymentKeyCardModel::copy() {
  if (!identity_ || !deps_.clipboard) return;
  deps_.clipboard->writeText(sharedKey());
  SnackMessage message;
  message.text = l10n::AppLocalizations(deps_.formats().words()).contactPaymentKeyCopied();
  message.tone = SnackTone::Success;
  deps_.snacks.show(std::move(message));
}

Future<void> PaymentKeyCardModel::share() {
  if (!identity_) co_return;
  const std::string copied = l10n::AppLocalizations(deps_.formats().words()).contactPaymentKeyCopied();
  co_await shareTextThrough(deps_.shareSheet, deps_.snacks, sharedKey(), copied);
}

void PaymentKeyCardModel::showCode() {
  // The route gets an empty name when the holding wallet's name is not known.
  if (!identity_ || !deps_.showCode) return;
  deps_.showCode(identity_->walletId, walletName_.value_or(""));
}

}  // namespace qm::ui
