#include "app/wallet_worker/wallet_isolate_messages.h"

#include <array>
#include <string_view>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/channel_message_types.h"
#include "app/wallet_worker/held_payment_messages.h"  // [ww65]
#include "app/wallet_worker/invoice_messages.h"  // [ww65]
#include "app/wallet_worker/key_messages.h"  // [ww65]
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
    messageTypeOf<SendTransactionCommand>(),  // [ww65]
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
    messageTypeOf<CreateInvoiceCommand>(),  // [ww65]
    messageTypeOf<PayInvoiceCommand>(),  // [ww65]
    messageTypeOf<ValidateBEEFCommand>(),  // [ww65]
    messageTypeOf<InvoiceCreatedEvent>(),  // [ww65]
    messageTypeOf<BEEFCreatedEvent>(),  // [ww65]
    messageTypeOf<BEEFValidationResultEvent>(),  // [ww65]
    messageTypeOf<PaymentAcceptedEvent>(),  // [ww65]
    messageTypeOf<SettleBEEFCommand>(),  // [ww65]
    messageTypeOf<BEEFSettledEvent>(),  // [ww65]
    messageTypeOf<SecureStorageReadCommand>(),
    messageTypeOf<SecureStorageWriteCommand>(),
    messageTypeOf<SecureStorageDeleteCommand>(),
    messageTypeOf<SecureStorageResponse>(),
    messageTypeOf<SetBroadcastCallbacksCommand>(),
    messageTypeOf<SignCallbackTokenCommand>(),
    messageTypeOf<SignCallbackTokenResponse>(),
    messageTypeOf<ApplyBroadcastStatusCommand>(),
    messageTypeOf<SplitUTXOsToBenfordCommand>(),  // [ww65]
    messageTypeOf<BenfordSplitStartedEvent>(),  // [ww65]
    messageTypeOf<BenfordSplitCompletedEvent>(),  // [ww65]
    messageTypeOf<StoreBlockHeadersCommand>(),
    messageTypeOf<BlockHeadersStoredEvent>(),
    messageTypeOf<CdnSyncProgressEvent>(),
    messageTypeOf<HeaderSyncHeightsEvent>(),
    messageTypeOf<HeaderSyncResultEvent>(),
    messageTypeOf<ImportTransactionCommand>(),
    messageTypeOf<TransactionImportedEvent>(),
    messageTypeOf<ReleaseUTXOsCommand>(),  // [ww65]
    messageTypeOf<RegisterWatchAddressCommand>(),
    messageTypeOf<WatchAddressRegisteredEvent>(),
    messageTypeOf<UpdatePeerIdCommand>(),
    messageTypeOf<SetHeaderBackfillAllowedCommand>(),
    messageTypeOf<HeaderBackfillProgressEvent>(),
    messageTypeOf<TimestampArchiveCommand>(),
    messageTypeOf<TimestampArchiveCompletedEvent>(),
    messageTypeOf<IssueAnchorKeyCommand>(),  // [ww65]
    messageTypeOf<RecordType42AddressesCommand>(),  // [ww65]
    messageTypeOf<Type42AddressesRecordedEvent>(),  // [ww65]
    messageTypeOf<ListTokenOutputsQuery>(),
    messageTypeOf<TokenOutputsListedEvent>(),
    messageTypeOf<AnchorKeyIssuedEvent>(),  // [ww65]
    messageTypeOf<SignWithAnchorKeyCommand>(),  // [ww65]
    messageTypeOf<AnchorSignedEvent>(),  // [ww65]
    messageTypeOf<DeriveType42DestinationCommand>(),  // [ww65]
    messageTypeOf<Type42DestinationDerivedEvent>(),  // [ww65]
    messageTypeOf<RecordType42DestinationsCommand>(),  // [ww65]
    messageTypeOf<Type42DestinationsRecordedEvent>(),  // [ww65]
    messageTypeOf<LockCoinsCommand>(),  // [ww65]
    messageTypeOf<CoinsLockedEvent>(),  // [ww65]
    messageTypeOf<UnlockCoinsCommand>(),  // [ww65]
    messageTypeOf<CoinsUnlockedEvent>(),  // [ww65]
    messageTypeOf<QuoteUnlockFeeQuery>(),  // [ww65]
    messageTypeOf<UnlockFeeQuotedEvent>(),  // [ww65]
    messageTypeOf<BroadcastDeferredPaymentCommand>(),  // [ww65]
    messageTypeOf<DeferredPaymentBroadcastEvent>(),  // [ww65]
    messageTypeOf<CheckDeferredPaymentStatusCommand>(),  // [ww65]
    messageTypeOf<DeferredPaymentStatusEvent>(),  // [ww65]
    messageTypeOf<ExportTransactionQuery>(),
    messageTypeOf<TransactionExportedEvent>(),
    messageTypeOf<TransactionBeefQuery>(),  // [ww65]
    messageTypeOf<TransactionBeefEvent>(),  // [ww65]
    messageTypeOf<Brc100KeyOperationCommand>(),  // [ww65]
    messageTypeOf<Brc100KeyOperationEvent>(),  // [ww65]
    messageTypeOf<ReclaimDeferredPaymentCommand>(),  // [ww65]
    messageTypeOf<DeferredPaymentReclaimedEvent>(),  // [ww65]
    messageTypeOf<CancelDeferredPaymentCommand>(),  // [ww65]
    messageTypeOf<DeferredPaymentCancelledEvent>(),  // [ww65]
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
