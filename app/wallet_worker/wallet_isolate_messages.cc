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
#include "app/wallet_worker/wallet_catalogue_parts.h"
#include "app/wallet_worker/wallet_message_registry.h"

namespace qm::app::worker {
namespace {

enum class ReloadWhen { always, successTrue, validTrue, transactionIdSet, deletionRecorded };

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
    ReloadingEvent{"WalletStatus", ReloadWhen::deletionRecorded},
};

}  // namespace

void registerTollamereV2MessageTypes() {
  // In the catalogue's order: a later entry for a name replaces an earlier.
  WalletMessageRegistry::registerAll(walletCataloguePart1());
  WalletMessageRegistry::registerAll(walletCataloguePart2());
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
      case ReloadWhen::deletionRecorded:
        return message.valueOf("status") == Value(std::string(kWalletDeletionRecordedStatus)) ||
               message.valueOf("status") == Value(std::string(kWalletDeletionsReadStatus)) ||
               message.valueOf("status") == Value(std::string(kWalletKeysCheckedStatus));
    }
  }
  return false;
}

}  // namespace qm::app::worker
