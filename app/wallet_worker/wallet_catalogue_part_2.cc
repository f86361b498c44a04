// Part 2 of the wallet catalogue's entries (wallet_catalogue_parts.h).

#include <span>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/channel_message_types.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_catalogue_parts.h"
#include "app/wallet_worker/wallet_isolate_messages.h"

namespace qm::app::worker {
namespace {

// Takes up the order where part 1 stops: BenfordSplitCompletedEvent follows the
// BenfordSplitStartedEvent that ends the other array. To even out the two parts without changing
// the order, move entries only across that seam, such as this first one to the end of part 1;
// moving StoreBlockHeadersCommand alone would put it ahead of its predecessor. Neighbours are not
// always request and answer: AnchorKeyIssuedEvent stands five lines after IssueAnchorKeyCommand,
// so nothing about pairing should be read from the position.
const WalletMessageType kEntries[] = {
    messageTypeOf<BenfordSplitCompletedEvent>(),
    messageTypeOf<StoreBlockHeadersCommand>(),
    messageTypeOf<BlockHeadersStoredEvent>(),
    messageTypeOf<CdnSyncProgressEvent>(),
    messageTypeOf<HeaderSyncHeightsEvent>(),
    messageTypeOf<HeaderSyncResultEvent>(),
    messageTypeOf<ImportTransactionCommand>(),
    messageTypeOf<TransactionImportedEvent>(),
    messageTypeOf<ReleaseUTXOsCommand>(),
    messageTypeOf<RegisterWatchAddressCommand>(),
    messageTypeOf<WatchAddressRegisteredEvent>(),
    messageTypeOf<UpdatePeerIdCommand>(),
    messageTypeOf<SetHeaderBackfillAllowedCommand>(),
    messageTypeOf<HeaderBackfillProgressEvent>(),
    messageTypeOf<TimestampArchiveCommand>(),
    messageTypeOf<TimestampArchiveCompletedEvent>(),
    messageTypeOf<IssueAnchorKeyCommand>(),
    messageTypeOf<RecordType42AddressesCommand>(),
    messageTypeOf<Type42AddressesRecordedEvent>(),
    messageTypeOf<ListTokenOutputsQuery>(),
    messageTypeOf<TokenOutputsListedEvent>(),
    messageTypeOf<AnchorKeyIssuedEvent>(),
    messageTypeOf<SignWithAnchorKeyCommand>(),
    messageTypeOf<AnchorSignedEvent>(),
    messageTypeOf<DeriveType42DestinationCommand>(),
    messageTypeOf<Type42DestinationDerivedEvent>(),
    messageTypeOf<RecordType42DestinationsCommand>(),
    messageTypeOf<Type42DestinationsRecordedEvent>(),
    messageTypeOf<LockCoinsCommand>(),
    messageTypeOf<CoinsLockedEvent>(),
    messageTypeOf<UnlockCoinsCommand>(),
    messageTypeOf<CoinsUnlockedEvent>(),
    messageTypeOf<QuoteUnlockFeeQuery>(),
    messageTypeOf<UnlockFeeQuotedEvent>(),
    messageTypeOf<BroadcastDeferredPaymentCommand>(),
    messageTypeOf<DeferredPaymentBroadcastEvent>(),
    messageTypeOf<CheckDeferredPaymentStatusCommand>(),
    messageTypeOf<DeferredPaymentStatusEvent>(),
    messageTypeOf<ExportTransactionQuery>(),
    messageTypeOf<TransactionExportedEvent>(),
    messageTypeOf<TransactionBeefQuery>(),
    messageTypeOf<TransactionBeefEvent>(),
    messageTypeOf<Brc100KeyOperationCommand>(),
    messageTypeOf<Brc100KeyOperationEvent>(),
    messageTypeOf<ReclaimDeferredPaymentCommand>(),
    messageTypeOf<DeferredPaymentReclaimedEvent>(),
    messageTypeOf<CancelDeferredPaymentCommand>(),
    messageTypeOf<DeferredPaymentCancelledEvent>(),
};

}  // namespace

// Holds only the second half of the entries; a reader that wants the whole catalogue in order has
// to go through walletCataloguePart1 first and then this span. Both spans are read-only views with
// the element count built in, so neither half's size has to be known elsewhere.
std::span<const WalletMessageType> walletCataloguePart2() { return kEntries; }

}  // namespace qm::app::worker
