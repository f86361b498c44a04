/*
 * Builds the table of wallet message types, each command followed by its response, and hands it
 * out as a read-only view for the registry.
 */
#include "app/p2p_worker/wallet_request_messages.h"

namespace qm::app::p2p_worker {
namespace {

// Entries are listed by hand: a message class added to the header but not here still compiles, yet
// is absent from what the registry receives. The array's length follows from its entries, so no
// count needs updating.
const P2PMessageType kWalletRequestMessageTypes[] = {
    p2pMessageTypeOf<WalletCreateInvoiceCommand>(),
    p2pMessageTypeOf<WalletCreateInvoiceResponse>(),
    p2pMessageTypeOf<WalletPayInvoiceCommand>(),
    p2pMessageTypeOf<WalletPayInvoiceResponse>(),
    p2pMessageTypeOf<WalletValidateBEEFCommand>(),
    p2pMessageTypeOf<WalletValidateBEEFResponse>(),
    p2pMessageTypeOf<WalletGetReceiveAddressCommand>(),
    p2pMessageTypeOf<WalletGetReceiveAddressResponse>(),
    p2pMessageTypeOf<WalletProvisionWitnessFundingCommand>(),
    p2pMessageTypeOf<WalletProvisionWitnessFundingResponse>(),
    p2pMessageTypeOf<WalletBuildTokenTransferCommand>(),
    p2pMessageTypeOf<WalletBuildTokenTransferResponse>(),
    p2pMessageTypeOf<WalletImportTokenBeefCommand>(),
    p2pMessageTypeOf<WalletImportTokenBeefResponse>(),
    p2pMessageTypeOf<WalletBuildWitnessTxCommand>(),
    p2pMessageTypeOf<WalletBuildWitnessTxResponse>(),
    p2pMessageTypeOf<WalletValidateStampRequestCommand>(),
    p2pMessageTypeOf<WalletValidateStampRequestResponse>(),
    p2pMessageTypeOf<WalletBuildStampTxCommand>(),
    p2pMessageTypeOf<WalletBuildStampTxResponse>(),
};

}  // namespace

// The span points into the static array without copying it, so callers may keep it while the
// program runs and must not free it.
std::span<const P2PMessageType> walletRequestMessageTypes() { return kWalletRequestMessageTypes; }

}  // namespace qm::app::p2p_worker
