#pragma once

// The payment-channel family of the wallet worker's catalogue.

namespace qm::app::worker {

// Registers the payment-channel family's types on the calling loop's
// registry in one registerAll call.
void registerChannelMessageTypes();

}  // namespace qm::app::worker
