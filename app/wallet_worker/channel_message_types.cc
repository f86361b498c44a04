#include "app/wallet_worker/channel_message_types.h"

#include "app/wallet_worker/wallet_message_registry.h"

namespace qm::app::worker {

// The payment-channel family's classes are declared beside the second half
// of the catalogue; until then the family registers nothing.
void registerChannelMessageTypes() {}

}  // namespace qm::app::worker
