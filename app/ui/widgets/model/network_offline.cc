#include "app/ui/widgets/model/network_offline.h"

#include "app/services/network_sync_status_provider.h"
#include "app/ui/core/services.h"

namespace qm::ui {

bool networkOffline(Services& services) {
  std::shared_ptr<app::NetworkSyncStatusProvider> sync = services.read<app::NetworkSyncStatusProvider>();
  return sync && sync->headerFacts().offline;
}

}  // namespace qm::ui
