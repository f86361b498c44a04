#include "app/ui/widgets/model/network_offline.h"

#include <memory>
#include <utility>

#include "app/services/network_sync_status_provider.h"
#include "app/ui/core/services.h"

namespace qm::ui {

bool networkOffline(Services& services) {
  std::shared_ptr<app::NetworkSyncStatusProvider> sync = services.read<app::NetworkSyncStatusProvider>();
  return sync && sync->headerFacts().offline;
}

ServiceWatch whenNetworkAnswers(Services& services, std::function<void()> answered) {
  auto wasOffline = std::make_shared<bool>(networkOffline(services));
  Services* registry = &services;
  return services.watch<app::NetworkSyncStatusProvider>([registry, wasOffline, answered = std::move(answered)] {
    const bool offline = networkOffline(*registry);
    const bool ended = *wasOffline && !offline;
    *wasOffline = offline;
    if (ended) answered();
  });
}

}  // namespace qm::ui
