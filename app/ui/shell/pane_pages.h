#pragma once

// The first pages of the shell's overview and wallets panes over the
// program's services: each builds its pane's model over the services read
// from the registry at each use, follows the shell's wallets view, and shows
// the pane's view as the page's widget.

#include <functional>
#include <memory>

#include "app/l10n/formats.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/shell/model/overview_pane_model.h"
#include "app/ui/shell/model/wallets_pane_model.h"
#include "app/ui/shell/overview_pane_view.h"

namespace qm::host {
class SecureStorage;
}

namespace qm::ui {

class Services;

// The wallets pane's page over the services of `deps`; the entries the
// shell gives (its routes, messages, navigation and reload) are filled here.
std::unique_ptr<Page> walletsPanePage(const PageContext& context, DesktopShellModel& shell,
                                      WalletsPaneModel::Deps deps, std::function<l10n::Formats()> formats);

// The wallets pane over `services` (which must outlive the shell), the
// import origins of its wallets read from `keychain` (none: every kind is
// the stored one).
ShellRoutes::PaneRoot walletsPaneRoot(Services& services, std::function<l10n::Formats()> formats,
                                      std::shared_ptr<host::SecureStorage> keychain);

// The overview pane's page over its model's services and the panels' feeds;
// the shell's callbacks and routes are filled here.
std::unique_ptr<Page> overviewPanePage(const PageContext& context, DesktopShellModel& shell,
                                       OverviewPaneModel::Deps deps, OverviewFeeds feeds,
                                       std::function<l10n::Formats()> formats);

// The overview pane over `services` (which must outlive the shell), its
// counterparties told by the resolver `resolver` makes.
ShellRoutes::PaneRoot overviewPaneRoot(Services& services, std::function<l10n::Formats()> formats,
                                       std::function<std::shared_ptr<app::CounterpartyResolver>()> resolver);

}  // namespace qm::ui
