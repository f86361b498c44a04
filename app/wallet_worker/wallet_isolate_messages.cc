#include "app/wallet_worker/wallet_isolate_messages.h"

#include <array>
#include <string_view>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/channel_message_types.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_message_registry.h"

namespace qm::app::worker {
namespace {

// The wallet catalogue in its registration order. Lines marked [ww65] are the
// second half of the catalogue, filled in beside its classes.
const WalletMessageType kWalletCatalogueTypes[] = {
    messageTypeOf<InitializeWalletMessage>(),
    messageTypeOf<CreateWalletCommand>(),
    messageTypeOf<DeleteWalletCommand>(),
    messageTypeOf<RenameWalletCommand>(),
    messageTypeOf<GenerateAddressCommand>(),
    messageTypeOf<SetActiveWalletCommand>(),
    messageTypeOf<ImportWalletCommand>(),
    messageTypeOf<ShutdownWalletCommand>(),
    messageTypeOf<TriggerTransactionStatusCheckCommand>(),
    messageTypeOf<GetWalletBalanceQuery>(),
    messageTypeOf<GetTransactionsQuery>(),
    messageTypeOf<GetTransactionDetailQuery>(),
    // [ww65] SendTransactionCommand
    messageTypeOf<WalletInitializedEvent>(),
    messageTypeOf<WalletCreatedEvent>(),
    messageTypeOf<WalletRenamedEvent>(),
    messageTypeOf<AddressGeneratedEvent>(),
    messageTypeOf<WalletDeletedEvent>(),
    messageTypeOf<WalletImportProgressEvent>(),
    messageTypeOf<WalletImportCompletedEvent>(),
    messageTypeOf<WalletImportUTXOConfirmedEvent>(),
    messageTypeOf<WalletImportTransactionConfirmedEvent>(),
    messageTypeOf<TransactionReceivedEvent>(),
    messageTypeOf<BalanceUpdatedEvent>(),
    messageTypeOf<TransactionConfirmedEvent>(),
    messageTypeOf<TransactionConfirmationRevertedEvent>(),
    messageTypeOf<WalletErrorEvent>(),
    messageTypeOf<QueryResponseEvent>(),
    messageTypeOf<WalletStatusEvent>(),
    // [ww65] CreateInvoiceCommand
    // [ww65] PayInvoiceCommand
    // [ww65] ValidateBEEFCommand
    // [ww65] InvoiceCreatedEvent
    // [ww65] BEEFCreatedEvent
    // [ww65] BEEFValidationResultEvent
    // [ww65] PaymentAcceptedEvent
    // [ww65] SettleBEEFCommand
    // [ww65] BEEFSettledEvent
    messageTypeOf<SecureStorageReadCommand>(),
    messageTypeOf<SecureStorageWriteCommand>(),
    messageTypeOf<SecureStorageDeleteCommand>(),
    messageTypeOf<SecureStorageResponse>(),
    messageTypeOf<SetBroadcastCallbacksCommand>(),
    messageTypeOf<SignCallbackTokenCommand>(),
    messageTypeOf<SignCallbackTokenResponse>(),
    messageTypeOf<ApplyBroadcastStatusCommand>(),
    // [ww65] SplitUTXOsToBenfordCommand
    // [ww65] BenfordSplitStartedEvent
    // [ww65] BenfordSplitCompletedEvent
    messageTypeOf<StoreBlockHeadersCommand>(),
    messageTypeOf<BlockHeadersStoredEvent>(),
    messageTypeOf<CdnSyncProgressEvent>(),
    messageTypeOf<HeaderSyncHeightsEvent>(),
    messageTypeOf<HeaderSyncResultEvent>(),
    messageTypeOf<ImportTransactionCommand>(),
    messageTypeOf<TransactionImportedEvent>(),
    // [ww65] ReleaseUTXOsCommand
    messageTypeOf<RegisterWatchAddressCommand>(),
    messageTypeOf<WatchAddressRegisteredEvent>(),
    messageTypeOf<UpdatePeerIdCommand>(),
    messageTypeOf<SetHeaderBackfillAllowedCommand>(),
    messageTypeOf<HeaderBackfillProgressEvent>(),
    messageTypeOf<TimestampArchiveCommand>(),
    messageTypeOf<TimestampArchiveCompletedEvent>(),
    // [ww65] IssueAnchorKeyCommand
    // [ww65] RecordType42AddressesCommand
    // [ww65] Type42AddressesRecordedEvent
    messageTypeOf<ListTokenOutputsQuery>(),
    messageTypeOf<TokenOutputsListedEvent>(),
    // [ww65] AnchorKeyIssuedEvent
    // [ww65] SignWithAnchorKeyCommand
    // [ww65] AnchorSignedEvent
    // [ww65] DeriveType42DestinationCommand
    // [ww65] Type42DestinationDerivedEvent
    // [ww65] RecordType42DestinationsCommand
    // [ww65] Type42DestinationsRecordedEvent
    // [ww65] LockCoinsCommand
    // [ww65] CoinsLockedEvent
    // [ww65] UnlockCoinsCommand
    // [ww65] CoinsUnlockedEvent
    // [ww65] QuoteUnlockFeeQuery
    // [ww65] UnlockFeeQuotedEvent
    // [ww65] BroadcastDeferredPaymentCommand
    // [ww65] DeferredPaymentBroadcastEvent
    // [ww65] CheckDeferredPaymentStatusCommand
    // [ww65] DeferredPaymentStatusEvent
    messageTypeOf<ExportTransactionQuery>(),
    messageTypeOf<TransactionExportedEvent>(),
    // [ww65] TransactionBeefQuery
    // [ww65] TransactionBeefEvent
    // [ww65] Brc100KeyOperationCommand
    // [ww65] Brc100KeyOperationEvent
    // [ww65] ReclaimDeferredPaymentCommand
    // [ww65] DeferredPaymentReclaimedEvent
    // [ww65] CancelDeferredPaymentCommand
    // [ww65] DeferredPaymentCancelledEvent
};

enum class ReloadWhen { always, successTrue, validTrue, transactionIdSet };

struct ReloadingEvent {
  std::string_view type;
  ReloadWhen when;
};

// By registered "type": the events that make the wallet screens reload.
constexpr std::array kReloadingEvents = {
    ReloadingEvent{"TransactionImported", ReloadWhen::always},
    ReloadingEvent{"TransactionConfirmed", ReloadWhen::always},
    ReloadingEvent{"BalanceUpdated", ReloadWhen::always},
    ReloadingEvent{"WalletCreated", ReloadWhen::always},
    ReloadingEvent{"WalletDeleted", ReloadWhen::always},
    ReloadingEvent{"WalletImportCompleted", ReloadWhen::always},
    ReloadingEvent{"PaymentAccepted", ReloadWhen::always},
    ReloadingEvent{"DeferredPaymentBroadcast", ReloadWhen::always},
    ReloadingEvent{"DeferredPaymentCancelled", ReloadWhen::always},
    ReloadingEvent{"DeferredPaymentReclaimed", ReloadWhen::always},
    ReloadingEvent{"WalletRenamed", ReloadWhen::successTrue},
    ReloadingEvent{"BEEFValidationResult", ReloadWhen::validTrue},
    ReloadingEvent{"BEEFCreated", ReloadWhen::successTrue},
    ReloadingEvent{"CoinsLocked", ReloadWhen::transactionIdSet},
    ReloadingEvent{"CoinsUnlocked", ReloadWhen::transactionIdSet},
};

}  // namespace

void registerTollamereV2MessageTypes() {
  WalletMessageRegistry::registerAll(kWalletCatalogueTypes);
  registerChannelMessageTypes();
}

bool changesWallets(const WalletIsolateMessageBase& message) {
  const std::string_view type = message.messageType();
  for (const ReloadingEvent& event : kReloadingEvents) {
    if (event.type != type) continue;
    switch (event.when) {
      case ReloadWhen::always: return true;
      case ReloadWhen::successTrue: return message.valueOf("success") == Value(true);
      case ReloadWhen::validTrue: return message.valueOf("valid") == Value(true);
      case ReloadWhen::transactionIdSet: return !message.valueOf("transactionId").isNull();
    }
  }
  return false;
}

}  // namespace qm::app::worker
