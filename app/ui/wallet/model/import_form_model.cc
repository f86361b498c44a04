#include "app/ui/wallet/model/import_form_model.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/text_trim.h"
#include "app/services/network_state.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/widgets/model/network_state.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/secret.h"

namespace qm::ui {

void wipeText(std::string& text) {
  if (!text.empty()) crypto::wipe(text.data(), text.size());
  text.clear();
}

ImportFormModel::ImportFormModel(ImportFormDeps deps, LifeRef life) : deps_(std::move(deps)), life_(std::move(life)) {
  waitsShown_ = waitsReasonNow();
  if (deps_.network) {
    // The card follows the network while the form is open: a form opened
    // while nothing answers must not promise a lookup later, nor one opened
    // while something answers hide that the history will wait.
    networkListener_ = deps_.network->addListener([this, here = std::weak_ptr<bool>(here_)] {
      const auto alive = here.lock();
      if (!alive || !*alive) return;
      // Whether it waits, and for what: the reason may change while it
      // waits (the explorer silent, then too slow).
      std::optional<std::string> waits = waitsReasonNow();
      if (waits == waitsShown_) return;
      waitsShown_ = std::move(waits);
      notifyListeners();
    });
  }
}

ImportFormModel::~ImportFormModel() {
  *here_ = false;
  if (deps_.network) deps_.network->removeListener(networkListener_);
  wipeText(name_);
}

bool ImportFormModel::historyWaitsNow() const {
  return deps_.network && !app::canCheckHistory(deps_.network->facts());
}

std::optional<std::string> ImportFormModel::waitsReasonNow() const {
  if (!deps_.network) return std::nullopt;
  return historyWaitsReason(deps_.network->facts(), formats().words());
}

void ImportFormModel::clearFields() { wipeText(name_); }

void ImportFormModel::setName(std::string text) { name_ = std::move(text); }

std::optional<std::string> writtenError(const std::optional<FieldError>& error, const l10n::Catalogue& words) {
  if (!error) return std::nullopt;
  return (*error)(words);
}

std::optional<std::string> ImportFormModel::nameError() const { return writtenError(nameError_, formats().words()); }

std::optional<FieldError> ImportFormModel::nameRule(std::string_view text) {
  const std::string trimmed = app::trimmedText(text);
  if (trimmed.empty()) {
    return FieldError([](const l10n::Catalogue& words) { return l10n::AppLocalizations(words).walletFormNameEmpty(); });
  }
  // Characters, not bytes: a name in another script is as long as it reads.
  const std::size_t characters = static_cast<std::size_t>(
      std::count_if(trimmed.begin(), trimmed.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  if (characters < kMinNameLength) {
    return FieldError(
        [](const l10n::Catalogue& words) { return l10n::AppLocalizations(words).walletFormNameTooShort(); });
  }
  return std::nullopt;
}

std::int64_t ImportFormModel::gapFromSlider(double value) {
  if (!std::isfinite(value)) return kGapMin;
  return std::clamp<std::int64_t>(std::llround(value), kGapMin, kGapMax);
}

l10n::Formats ImportFormModel::formats() const { return deps_.formats(); }

std::string ImportFormModel::bannerWith(std::string keyHint) const {
  const std::optional<std::string> why = waitsReasonNow();
  if (!why) return keyHint;
  const l10n::Catalogue words = formats().words();
  // What the history waits for, then what the import does meanwhile.
  const std::string waits = l10n::twoSentences(
      words, *why, l10n::AppLocalizations(words).importNetworkOfflineHistory(l10n::networkText(words, networkName())));
  return l10n::twoSentences(words, keyHint, waits);
}

Future<std::string> ImportFormModel::clipboardText() {
  if (!deps_.clipboard) co_return std::string();
  auto clipboard = deps_.clipboard;
  Future<std::string> reading = clipboard->readText();
  co_return co_await reading;
}

void ImportFormModel::later(std::function<void()> apply) {
  EventLoop* loop = EventLoop::current();
  if (loop == nullptr) return;
  const LifeRef life = life_;
  std::shared_ptr<const bool> here = here_;
  loop->post([life, here, apply = std::move(apply)] {
    if (life.alive() && *here) apply();
  });
}

void ImportFormModel::showFailure(const std::exception_ptr& error) {
  if (!deps_.showError) return;
  const l10n::AppLocalizations t(formats().words());
  deps_.showError(deps_.snacks, error, t.failedDeriveKeys());
}

void ImportFormModel::setBusy(bool busy) {
  busy_ = busy;
  notifyListeners();
}

Future<void> ImportFormModel::confirmAndImport(LifeRef life, const std::function<ImportPlan()>& plan) {
  auto confirm = deps_.confirm;
  auto run = deps_.run;
  std::exception_ptr failure;
  try {
    ImportPlan planned = plan();
    Future<bool> asking = confirm ? confirm(std::move(planned.dialog)) : makeReadyFuture(false);
    const bool yes = co_await asking;
    if (yes && life.alive() && run) {
      Future<bool> running = run(std::move(planned.request));
      co_await running;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  if (failure) showFailure(failure);
  setBusy(false);
}

}  // namespace qm::ui
