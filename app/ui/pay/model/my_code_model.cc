/*
 * Keeps the state of the get-paid page and derives its texts. `open` starts the arrival watch and
 * loads the record, `choose` and `setAudience` change the state and notify the listeners, and
 * `card`, `hint` and `code` compute their answers afresh from it at each call. Until the record
 * has arrived, `code` gives none and `choose` does nothing. The arrival and signing callbacks
 * check that the page is still alive before they touch the model.
 */
#include "app/ui/pay/model/my_code_model.h"

#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/l10n/formats.h"
#include "app/models/console_line.h"
#include "app/services/payment_key_text.h"
#include "platform/log/errors.h"

namespace qm::ui {

MyCodeModel::MyCodeModel(std::optional<std::string> walletId, CodeAudience audience, Deps deps, LifeRef life)
    : walletId_(std::move(walletId)), audience_(audience), deps_(std::move(deps)), life_(std::move(life)) {}

Future<void> MyCodeModel::open() {
  LifeRef life = life_;
  // The watch starts before the load, so a payment that comes in meanwhile is noticed. A second
  // `open` keeps the existing watch and only loads again.
  if (!arrivals_) {
    arrivals_ = std::make_unique<PaymentArrivals>(deps_.arrivals, [this, life](ReceivedPayment payment) {
      if (life.alive()) onArrival(std::move(payment));
    });
    arrivals_->start();
  }
  // The model may be gone after any await below, so the coroutine works on copies and touches
  // `this` again only once `life.alive()` has been checked.
  const auto load = deps_.load;
  const auto getWallet = deps_.getWallet;
  const auto publish = deps_.publishAnchor;
  const std::optional<std::string> wanted = walletId_;
  MyCodeData data;
  try {
    data = co_await load();
    if (wanted && wanted != data.activeWalletId && getWallet) {
      const auto row = co_await getWallet(*wanted);
      // When the wanted wallet is not stored, the record stays as loaded and payments go to the
      // active wallet.
      if (row) {
        data = data.into(row->walletId, row->name);
        if (publish) {
          try {
            co_await publish(row->walletId);
          } catch (...) {
            // Offline payments into that wallet wait for a later anchor.
          }
        }
      }
    }
  } catch (...) {
    // The progress indicator stays.
    app::consoleLine("[MyCode] not loaded: " + qm::errorText(std::current_exception()));
    co_return;
  }
  if (!life.alive()) co_return;
  data_ = std::move(data);
  notifyListeners();
}

Future<void> MyCodeModel::choose(std::string walletId, std::optional<std::string> walletName) {
  if (!data_) co_return;
  // `walletId` is copied here, not moved, because the comparison and the publication below still
  // need it.
  data_ = data_->into(walletId, std::move(walletName));
  notifyListeners();
  // The page is already updated at this point; only a wallet other than the active one has its
  // anchor published.
  if (walletId == data_->activeWalletId || !deps_.publishAnchor) co_return;
  const auto publish = deps_.publishAnchor;
  try {
    co_await publish(walletId);
  } catch (...) {
    // The outcome is ignored; a late answer changes nothing on the page.
  }
}

void MyCodeModel::setAudience(CodeAudience audience) {
  if (audience == audience_) return;
  audience_ = audience;
  notifyListeners();
}

std::optional<std::string> MyCodeModel::code() {
  if (!data_) return std::nullopt;
  if (audience_ == CodeAudience::brc100) return data_->codeFor(CodeAudience::brc100);
  LifeRef life = life_;
  // Asking for the code can start a signing, which is why this method is not const. When the
  // signing succeeds, the listeners are notified, ask again and get the signed text.
  return signedCode(data_->link(), deps_.identity ? deps_.identity() : nullptr, [this, life] {
    if (life.alive()) notifyListeners();
  });
}

CodeCardTexts MyCodeModel::card(const l10n::Formats& formats) {
  CodeCardTexts out;
  if (!data_) return out;
  const l10n::AppLocalizations t(formats.words());
  out.name = data_->nameIn(formats.words());
  out.subtitle = t.myCodeScanToPay(l10n::networkText(t, data_->network));
  out.code = code();
  out.message = audience_ == CodeAudience::brc100 ? t.myCodeNoPaymentKey() : t.myCodeNotReady();
  out.codeName = t.myCodeQrLabel(out.name);
  out.chips.push_back(t.myCodeAnyAmount());
  if (audience_ == CodeAudience::brc100) {
    // This wallet's name goes among the plain chips, since `into` does not change the BRC-100
    // wallet; only the other audience gets the chip for choosing one.
    if (data_->brc100WalletName) out.chips.push_back(t.myCodeInto(*data_->brc100WalletName));
  } else if (auto name = data_->namedWalletName()) {
    out.walletChip = t.myCodeInto(*name);
    out.walletChipTip = t.myCodeChooseWallet();
  }
  return out;
}

std::string MyCodeModel::hint(const l10n::Formats& formats) const {
  const l10n::AppLocalizations t(formats.words());
  if (audience_ == CodeAudience::quillmoor) return t.myCodeQuillmoorHint();
  // Until the record is loaded the network is unknown, and the main network's hint is shown.
  if (!data_ || data_->onMainNetwork()) return t.myCodeBrc100Hint();
  return t.myCodeBrc100TestHint(l10n::networkText(t, data_->network));
}

std::optional<std::string> MyCodeModel::secondHint(const l10n::Formats& formats) const {
  if (audience_ != CodeAudience::brc100) return std::nullopt;
  return l10n::AppLocalizations(formats.words()).receiveSheetPrivacy();
}

std::optional<std::string> MyCodeModel::addressWalletId() const {
  // Before the load this is the wallet the page was opened for, afterwards the one the record
  // names.
  if (data_) return data_->namedWalletId();
  return walletId_;
}

void MyCodeModel::onArrival(ReceivedPayment payment) {
  // The page above (asking for an amount) announces it itself.
  if (deps_.isTop && !deps_.isTop()) return;
  if (deps_.showReceived) deps_.showReceived(std::move(payment));
}

void MyCodeModel::dispose() {
  if (arrivals_) arrivals_->dispose();
}

}  // namespace qm::ui
