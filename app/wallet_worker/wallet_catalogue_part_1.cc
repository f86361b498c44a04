// Part 1 of the wallet catalogue's entries (wallet_catalogue_parts.h).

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

// One WalletMessageType stands for each message class, so commands, queries, events and
// key-storage messages sit in one array whatever their C++ type. The array's length comes from its
// initializer: a new class needs its line here and the header that declares it, and no count to
// update. The position of a line is part of what the table says, because the entries are kept in
// registration order. The unnamed namespace keeps this kEntries apart from the array of the same
// name in part 2.
const WalletMessageType kEntries[] = {
    messageTypeOf<InitializeWalletMessage>(),
    messageTypeOf<CreateWalletCommand>(),
    messageTypeOf<DeleteWalletCommand>(),
    messageTypeOf<RenameWalletCommand>(),
    messageTypeOf<GenerateAddressCommand>(),
    messageTypeOf<SetActiveWalletCommand>(),
    messageTypeOf<ImportWalletCommand>(),
    messageTypeOf<ShutdownWalletCommand>(),
    messageTypeOf<TriggerTransactionStatusCheckCommand>(),
    messageTypeOf<RetryNetworkCommand>(),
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
    messageTypeOf<WalletImportQueuedEvent>(),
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
    messageTypeOf<SecureStorageWaiting>(),
    messageTypeOf<SetBroadcastCallbacksCommand>(),
    messageTypeOf<SignCallbackTokenCommand>(),
    messageTypeOf<SignCallbackTokenResponse>(),
    messageTypeOf<ApplyBroadcastStatusCommand>(),
    messageTypeOf<SplitUTXOsToBenfordCommand>(),
    messageTypeOf<BenfordSplitStartedEvent>(),
};

}  // namespace

// The span views the static array without copying it and carries its length, so it stays valid as
// long as the program runs. If messageTypeOf cannot be evaluated at compile time, the array is
// filled during static initialization, and a call from another file's static initializer could
// then see entries not yet built. Call it once main has begun.
std::span<const WalletMessageType> walletCataloguePart1() { return kEntries; }

}  // namespace qm::app::worker
