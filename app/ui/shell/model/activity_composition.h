#pragma once

// The activity pane's model over the services of the running program: pages
// read from the open wallet database, counterparties through the stand-in
// resolver, the wallet facade's events, the inspector's stored detail and
// the note shown with a transaction (the row's own, else one stored with its
// payment in the open identity database or with the invoice it paid); the
// facade is read from the registry when the pane opens.

#include <functional>
#include <memory>

#include "app/l10n/formats.h"
#include "app/ui/core/services.h"
#include "app/ui/shell/model/activity_pane_model.h"

namespace qm::ui {

ActivityPaneModel::Deps activityDepsOver(Services& services, std::function<l10n::Formats()> formats,
                                         TransactionActionPorts actions);

}  // namespace qm::ui
