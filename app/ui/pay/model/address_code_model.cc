/*
 * Drives a page that shows one fresh receive address for one wallet. start settles which wallet
 * that is and then hands over to fresh; choose switches the wallet and goes through fresh as well,
 * so addresses are made and recorded in one place only. The busy flag keeps two runs of fresh from
 * overlapping. Each coroutine holds its own copy of the life reference and checks it after an
 * await, before touching a member, because the model may be gone by then. The text methods only
 * read the state these steps leave behind.
 */
#include "app/ui/pay/model/address_code_model.h"

#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/services/payment_key_text.h"

namespace qm::ui {

AddressCodeModel::AddressCodeModel(std::optional<std::string> walletId, Deps deps, LifeRef life)
    : initialWalletId_(std::move(walletId)), deps_(std::move(deps)), life_(std::move(life)) {}

Future<void> AddressCodeModel::start() {
  LifeRef life = life_;
  std::optional<std::string> wallet = initialWalletId_;
  if (!wallet && deps_.activeWalletId) {
    try {
      wallet = co_await deps_.activeWalletId();
    } catch (const std::exception&) {
      // Failing to learn the active wallet is treated like having none: the page shows the
      // no-wallet message instead of an error.
      wallet.reset();
    }
    if (!life.alive()) co_return;
  }
  // An empty id counts as no wallet, whether it came from the constructor or from the port.
  if (wallet && wallet->empty()) wallet.reset();
  if (!wallet) {
    noWallet_ = true;
    message_ = l10n::AppLocalizations(deps_.formats().words()).addressCodeNoWallet();
    notifyListeners();
    co_return;
  }
  std::optional<app::WalletInfo> row;
  try {
    if (deps_.getWallet) row = co_await deps_.getWallet(*wallet);
  } catch (const std::exception&) {
    row.reset();
  }
  if (!life.alive()) co_return;
  // The id is taken even when no row was found. Only the name is then missing, and the texts fall
  // back to their "this wallet" forms.
  walletId_ = *wallet;
  walletName_ = row && !row->name.empty() ? std::optional<std::string>(row->name) : std::nullopt;
  notifyListeners();
  co_await fresh();
}

Future<void> AddressCodeModel::fresh() {
  if (!walletId_ || busy_) co_return;
  LifeRef life = life_;
  const std::string wallet = *walletId_;
  // Set before the first await and before listeners run, so a second press returns at the guard
  // above and canRenew already reads false on the redraw.
  busy_ = true;
  message_.reset();
  notifyListeners();
  // Copies: the recording runs on after the page (and this model) went.
  const auto make = deps_.newReceiveAddress;
  const auto record = deps_.record;
  // An address made for this wallet whose recording failed is recorded now
  // rather than made again: each one the wallet makes is used up.
  std::optional<std::string> address;
  // Example: wallet A makes address X and recording X fails, so X is kept under A. After a visit
  // to wallet B, the next run for A finds X here, skips making, and only records it.
  if (auto kept = unrecorded_.find(wallet); kept != unrecorded_.end()) address = kept->second;
  std::exception_ptr failure;
  try {
    if (!address) {
      Future<std::string> making = make(wallet);
      address = co_await making;
    }
    // Recorded before it is shown, even when the page has closed meanwhile.
    Future<void> recording = record(wallet, *address);
    co_await recording;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  if (failure) {
    // Without an address the making itself failed, so there is nothing to keep and the next try
    // asks the wallet again.
    if (address) unrecorded_[wallet] = *address;
    const l10n::Formats formats = deps_.formats();
    message_ = l10n::errorSentence(formats.words(), failure,
                                   l10n::AppLocalizations(formats.words()).failedNewAddress());
  } else {
    unrecorded_.erase(wallet);
    if (walletId_ == wallet) address_ = std::move(address);
  }
  busy_ = false;
  notifyListeners();
}

Future<void> AddressCodeModel::choose(app::WalletInfo wallet) {
  if (walletId_ && wallet.walletId == *walletId_) co_return;
  // A choice made while an address is under way is dropped, not queued.
  if (busy_) co_return;
  walletId_ = wallet.walletId;
  walletName_ = wallet.name.empty() ? std::nullopt : std::optional<std::string>(wallet.name);
  // Cleared before listeners run, so the former wallet's address can't be shown or copied under
  // the new wallet's name.
  address_.reset();
  notifyListeners();
  co_await fresh();
}

void AddressCodeModel::copyAddress() {
  if (address_ && deps_.copy) deps_.copy(*address_);
}

std::string AddressCodeModel::cardName(const l10n::Formats& formats) const {
  if (!walletId_) return {};
  if (walletName_) return *walletName_;
  return l10n::AppLocalizations(formats.words()).addressCodeThisWallet();
}

std::string AddressCodeModel::subtitle(const l10n::Formats& formats) const {
  return l10n::AppLocalizations(formats.words()).addressCodeSubtitle(l10n::networkText(formats.words(), network()));
}

std::string AddressCodeModel::cardMessage(const l10n::Formats& formats) const {
  // A message wins over the making text, be it the missing wallet or the last failure. fresh
  // clears it when it begins.
  if (message_) return *message_;
  return l10n::AppLocalizations(formats.words()).addressCodeMaking();
}

std::optional<std::string> AddressCodeModel::chipLabel(const l10n::Formats& formats) const {
  if (!walletId_) return std::nullopt;
  const l10n::AppLocalizations t(formats.words());
  return walletName_ ? t.myCodeInto(*walletName_) : t.addressCodeIntoThisWallet();
}

std::string AddressCodeModel::hint(const l10n::Formats& formats) const {
  const l10n::AppLocalizations t(formats.words());
  std::string text = walletName_ ? t.addressCodeHint(*walletName_) : t.addressCodeHintThisWallet();
  const std::string net = network();
  // Either spelling counts as the main network; with any other name the hint gains a second
  // paragraph naming the network.
  if (net != "main" && net != "mainnet") {
    text += "\n\n";
    text += t.addressCodeTestNetwork(l10n::networkText(t, net));
  }
  return text;
}

}  // namespace qm::ui
