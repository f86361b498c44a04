#include "app/wallet_worker/wallet_isolate_messages.h"

#include <array>
#include <string_view>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/channel_message_types.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_message_registry.h"

namespace qm::app::worker {
namespace {

// The wallet catalogue in its registration order.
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
    messageTypeOf<SendTransactionCommand>(),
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
    messageTypeOf<CreateInvoiceCommand>(),
    messageTypeOf<PayInvoiceCommand>(),
    messageTypeOf<ValidateBEEFCommand>(),
    messageTypeOf<InvoiceCreatedEvent>(),
    messageTypeOf<BEEFCreatedEvent>(),
    messageTypeOf<BEEFValidationResultEvent>(),
    messageTypeOf<PaymentAcceptedEvent>(),
    messageTypeOf<SettleBEEFCommand>(),
    messageTypeOf<BEEFSettledEvent>(),
    messageTypeOf<SecureStorageReadCommand>(),
    messageTypeOf<SecureStorageWriteCommand>(),
    messageTypeOf<SecureStorageDeleteCommand>(),
    messageTypeOf<SecureStorageResponse>(),
    messageTypeOf<SetBroadcastCallbacksCommand>(),
    messageTypeOf<SignCallbackTokenCommand>(),
    messageTypeOf<SignCallbackTokenResponse>(),
    messageTypeOf<ApplyBroadcastStatusCommand>(),
    messageTypeOf<SplitUTXOsToBenfordCommand>(),
    messageTypeOf<BenfordSplitStartedEvent>(),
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
