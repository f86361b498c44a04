#pragma once

// The shell's model over the services of the running program: the wallet
// list read through a WalletQueryService over the open wallet database, the
// wallet facade's active wallet and events, the tracker of incoming
// payments, all read from the registry at each use so a service provided
// later is seen. The identity service that designates a wallet and holds
// the payment key is not provided yet: the shell then has no designated
// wallet and no payment key. The command palette reads the contact
// service, the activity of the open wallet database and the stand-in
// counterparty lookup.

#include <functional>
#include <memory>

#include "app/l10n/catalogue.h"
#include "app/ui/core/services.h"
#include "app/ui/shell/model/desktop_shell_model.h"

namespace qm::app {
class DbService;
}

namespace qm::ui {

// The model's collaborators over `services` (which must outlive the model).
// The wallet list is read from the wallet database `databases` holds (the
// process's one when null), which must outlive the model too.
DesktopShellModel::Deps shellDepsOver(Services& services, ShellRoutes routes, SnackHandle snacks,
                                      std::function<l10n::Catalogue()> catalogue,
                                      std::shared_ptr<Clipboard> clipboard, app::DbService* databases = nullptr);

// Forwards the wallet facade's events and the tracker's notifications to
// `model` until destroyed. Nothing when the registry has no facade.
class ShellServiceFeed {
 public:
  ShellServiceFeed(Services& services, DesktopShellModel& model);
  ~ShellServiceFeed();
  ShellServiceFeed(const ShellServiceFeed&) = delete;
  ShellServiceFeed& operator=(const ShellServiceFeed&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qm::ui
