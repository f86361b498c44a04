/*
 * Reads the registry's facts afresh at each call and leaves the verdict to the app layer's
 * functions of the same names.
 */
#include "app/ui/widgets/model/network_offline.h"

#include "app/services/network_state.h"
#include "app/ui/widgets/model/network_state.h"

namespace qm::ui {

bool networkOffline(Services& services) { return app::networkOffline(networkStateFacts(services)); }

bool canCheckHistory(Services& services) { return app::canCheckHistory(networkStateFacts(services)); }

}  // namespace qm::ui
