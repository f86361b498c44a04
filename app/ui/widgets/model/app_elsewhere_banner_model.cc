/*
 * Works out the shown state and the title from the guard on every call, so no copy can go stale;
 * the one piece of state it keeps of its own is the moving flag. A move runs as question, second
 * look at the guard, move, then message on failure. After each wait it tests that the model still
 * exists before touching a member.
 */
#include "app/ui/widgets/model/app_elsewhere_banner_model.h"

#include <utility>

#include "app/l10n/app_localizations.h"

namespace qm::ui {

AppElsewhereBannerModel::AppElsewhereBannerModel(Services& services, Confirm confirm, SnackHandle snacks)
    : services_(services), confirm_(std::move(confirm)), snacks_(std::move(snacks)) {
  rewatch();
}

AppElsewhereBannerModel::~AppElsewhereBannerModel() { life_.end(); }

void AppElsewhereBannerModel::rewatch() {
  watch_ = services_.watch<app::IdentityHolderGuard>([this] { notifyListeners(); });
}

std::optional<app::AppElsewhere> AppElsewhereBannerModel::elsewhere() const {
  auto guard = const_cast<Services&>(services_).read<app::IdentityHolderGuard>();
  if (!guard) return std::nullopt;
  return guard->elsewhere();
}

std::string AppElsewhereBannerModel::title(const l10n::Catalogue& l10n) const {
  const auto state = elsewhere();
  if (!state) return {};
  const l10n::AppLocalizations texts(l10n);
  return state->moved ? texts.appMovedTitle(state->app) : texts.appElsewhereTitle(state->app);
}

std::string AppElsewhereBannerModel::body(const l10n::Catalogue& l10n) const {
  return l10n::AppLocalizations(l10n).appElsewhereBody();
}

std::string AppElsewhereBannerModel::buttonLabel(const l10n::Catalogue& l10n) const {
  return l10n::AppLocalizations(l10n).appElsewhereUseHere();
}

Future<void> AppElsewhereBannerModel::moveHere(l10n::Catalogue l10n) {
  if (moving_ || !confirm_) co_return;
  // Taken before the first wait: the model may be destroyed while the question or the move is
  // open, and its members are gone after that.
  const LifeRef life = life_.ref();
  Future<bool> asking = confirm_();
  const bool yes = co_await asking;
  if (!life.alive() || !yes) co_return;
  // Read after the answer, since the guard or its state may have changed meanwhile. The shared
  // pointer keeps the guard alive until its move ends, even if the registry drops it.
  std::shared_ptr<app::IdentityHolderGuard> guard = services_.read<app::IdentityHolderGuard>();
  if (!guard || !guard->elsewhere()) co_return;
  moving_ = true;
  notifyListeners();
  bool ok = false;
  try {
    Future<bool> moving = guard->moveHere();
    ok = co_await moving;
  } catch (const std::exception&) {
    // A move that throws counts as refused, so the flag is still cleared and the message still
    // shows.
    ok = false;
  }
  if (!life.alive()) co_return;
  moving_ = false;
  notifyListeners();
  if (!ok) {
    SnackMessage failed;
    failed.text = l10n::AppLocalizations(l10n).appMoveFailed();
    failed.tone = SnackTone::Failure;
    snacks_.show(std::move(failed));
  }
}

}  // namespace qm::ui
