/*
 * Gathers the token family's message types in one static table and hands it out as a span, which
 * stays valid for the whole run.
 */
#include "app/p2p_worker/token_messages.h"

namespace qm::app::p2p_worker {
namespace {

// A type left out here is missing from what tokenMessageTypes returns.
const P2PMessageType kTokenMessageTypes[] = {
    p2pMessageTypeOf<InitiateTokenStampCommand>(),    p2pMessageTypeOf<TokenStampCompletedEvent>(),
    p2pMessageTypeOf<TokenStampReceivedEvent>(),      p2pMessageTypeOf<TokenStampFailedEvent>(),
    p2pMessageTypeOf<InitiateTokenTransferCommand>(), p2pMessageTypeOf<TokenTransferCompletedEvent>(),
    p2pMessageTypeOf<TokenTransferReceivedEvent>(),   p2pMessageTypeOf<TokenTransferFailedEvent>(),
};

}  // namespace

std::span<const P2PMessageType> tokenMessageTypes() { return kTokenMessageTypes; }

}  // namespace qm::app::p2p_worker
