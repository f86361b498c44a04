/*
 * Runs unlock attempts against the app lock service one at a time and turns their results and the
 * network's facts into what the lock screen shows. The first frame and the button share unlock,
 * which sets busy_ before it waits and checks afterwards that the model still lives. Texts and
 * tone are worked out at each call, so a listener that is notified just reads them again.
 */
#include "app/ui/widgets/model/lock_screen_model.h"

#include "app/l10n/app_localizations.h"
#include "app/services/app_lock_service.h"
#include "platform/log/errors.h"

namespace qm::ui {

LockScreenModel::LockScreenModel(std::shared_ptr<app::AppLockService> lock,
                                 std::shared_ptr<NetworkStateSource> network)
    : lock_(std::move(lock)), network_(std::move(network)) {
  if (!lock_) throw ArgumentError("the lock screen needs the app lock service");
  if (network_) networkListener_ = network_->addListener([this] { notify(); });
}

LockScreenModel::~LockScreenModel() {
  life_.end();
  // The listener captures this, and the shared source may outlive the model, so it has to be
  // removed here.
  if (network_ && networkListener_) network_->removeListener(*networkListener_);
}

void LockScreenModel::firstFrameShown() {
  if (askedOnce_) return;
  askedOnce_ = true;
  Future<void> attempt = unlock();
  (void)attempt;
}

Future<void> LockScreenModel::unlock() {
  if (busy_) co_return;
  busy_ = true;
  attempts_ += 1;
  notify();
  // Both locals live in the coroutine, so they stay valid if the model is destroyed during the
  // wait; no member may be touched before the alive check.
  const LifeRef life = life_.ref();
  const std::shared_ptr<app::AppLockService> lock = lock_;
  bool passed = false;
  try {
    Future<bool> asking = lock->unlock();
    passed = co_await asking;
  } catch (const std::exception&) {
    // The service answers false for every refusal; anything else it lets
    // through still leaves the application locked.
    passed = false;
  }
  if (!life.alive()) co_return;
  busy_ = false;
  failed_ = !passed;
  notify();
  // Comes last, so the callback already finds busy_ false and failed_ true.
  if (!passed && onRefused) onRefused();
}

namespace {

NetworkStateFacts factsOf(const std::shared_ptr<NetworkStateSource>& network) {
  // Without a source the default facts stand in, and they read as starting, not as offline.
  return network ? network->facts() : NetworkStateFacts{};
}

}  // namespace

bool LockScreenModel::online() const { return networkStateKind(factsOf(network_)) == NetworkStateKind::online; }

NetworkTone LockScreenModel::statusTone() const { return networkTone(networkStateKind(factsOf(network_))); }

std::string LockScreenModel::title(const l10n::Catalogue& l10n) const {
  return l10n::AppLocalizations(l10n).lockGateLocked();
}

std::string LockScreenModel::statusText(const l10n::Catalogue& l10n) const {
  const NetworkState state = networkState(factsOf(network_), l10n);
  return state.kind == NetworkStateKind::online ? l10n::AppLocalizations(l10n).lockGateStillOnline() : state.word;
}

std::optional<std::string> LockScreenModel::errorText(const l10n::Catalogue& l10n) const {
  if (!failed_) return std::nullopt;
  return l10n::AppLocalizations(l10n).lockGateNotUnlocked();
}

std::string LockScreenModel::buttonLabel(const l10n::Catalogue& l10n) const {
  return l10n::AppLocalizations(l10n).lockGateUnlock();
}

}  // namespace qm::ui
