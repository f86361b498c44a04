#include "app/ui/wallet/model/shared_address_banner_model.h"

#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/console_line.h"
#include "platform/log/errors.h"

namespace qm::ui {

SharedAddressBannerModel::SharedAddressBannerModel(std::string walletId, std::string walletName,
                                                   std::function<void()> onFound, Deps deps, LifeRef life)
    : walletId_(std::move(walletId)),
      walletName_(std::move(walletName)),
      onFound_(std::move(onFound)),
      deps_(std::move(deps)),
      life_(std::move(life)) {}

SharedAddressBannerModel::~SharedAddressBannerModel() {
  if (unwatch_) unwatch_();
}

Future<void> SharedAddressBannerModel::start() {
  if (deps_.watchChanges && !unwatch_) {
    LifeRef life = life_;
    unwatch_ = deps_.watchChanges([this, life] {
      if (life.alive()) load();
    });
  }
  co_await load();
}

Future<void> SharedAddressBannerModel::setWallet(std::string walletId, std::string walletName) {
  if (walletId == walletId_) {
    walletName_ = std::move(walletName);
    co_return;
  }
  walletId_ = std::move(walletId);
  walletName_ = std::move(walletName);
  result_ = nullptr;
  waiting_.clear();
  notifyListeners();
  co_await load();
}

Future<void> SharedAddressBannerModel::load() {
  LifeRef life = life_;
  const std::string wallet = walletId_;
  const std::uint64_t mine = ++loads_;
  std::vector<app::SharedAddress> list;
  try {
    list = co_await deps_.waiting(wallet);
  } catch (...) {
    app::consoleLine("[SharedAddressBanner] shared addresses not read: " + qm::errorText(std::current_exception()));
    co_return;
  }
  // A later load (or another wallet) has the newer list.
  if (!life.alive() || mine != loads_ || wallet != walletId_) co_return;
  waiting_ = std::move(list);
  notifyListeners();
}

Future<void> SharedAddressBannerModel::scan() {
  if (scanning_ || waiting_.empty()) co_return;
  LifeRef life = life_;
  std::vector<std::string> addresses;
  addresses.reserve(waiting_.size());
  for (const auto& entry : waiting_) addresses.push_back(entry.address);
  scanning_ = true;
  result_ = nullptr;
  notifyListeners();
  const auto run = deps_.scan;
  // The sentence is written when it is shown, so it follows a change of
  // language; the snack bar says it once, in the language of that moment.
  std::function<std::string(const l10n::Formats&)> result;
  bool paid = false;
  try {
    const app::AddressScanOutcome outcome = co_await run(std::move(addresses), walletId_, walletName_);
    if (!life.alive()) co_return;
    result = [outcome](const l10n::Formats& formats) {
      return l10n::addressScanText(formats.words(), formats, outcome);
    };
    paid = outcome.paid() && !outcome.error;
  } catch (...) {
    // The scan raised rather than reporting a failed outcome: leave the
    // scanning state with the failure's sentence.
    const std::exception_ptr failure = std::current_exception();
    app::consoleLine("[SharedAddressBanner] scan failed: " + qm::errorText(failure));
    if (!life.alive()) co_return;
    result = [failure](const l10n::Formats& formats) {
      return l10n::errorSentence(formats.words(), failure,
                                 l10n::AppLocalizations(formats.words()).addressScanFailed());
    };
  }
  scanning_ = false;
  result_ = std::move(result);
  notifyListeners();
  if (paid) {
    if (deps_.announce) deps_.announce(result_(deps_.formats()));
    if (onFound_) onFound_();
  }
}

Future<void> SharedAddressBannerModel::dismiss() {
  if (scanning_) co_return;
  try {
    co_await deps_.dismiss(walletId_);
  } catch (...) {
    app::consoleLine("[SharedAddressBanner] dismiss failed: " + qm::errorText(std::current_exception()));
  }
}

std::optional<std::string> SharedAddressBannerModel::scanResult() const {
  if (!result_) return std::nullopt;
  return result_(deps_.formats());
}

std::string SharedAddressBannerModel::title(const l10n::Formats& formats) const {
  return l10n::AppLocalizations(formats.words()).sharedAddressTitle(static_cast<std::int64_t>(waiting_.size()));
}

std::string SharedAddressBannerModel::body(const l10n::Formats& formats) const {
  const std::string date = waiting_.empty() ? std::string() : formats.date(waiting_.front().sharedAt);
  return l10n::AppLocalizations(formats.words()).sharedAddressBody(static_cast<std::int64_t>(waiting_.size()), date);
}

std::string SharedAddressBannerModel::scanLabel(const l10n::Formats& formats) const {
  const l10n::AppLocalizations t(formats.words());
  return result_ ? t.sharedAddressScanAgain() : t.sharedAddressScan();
}

}  // namespace qm::ui
