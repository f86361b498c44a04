#pragma once

// The wallet catalogue as a whole: registering every type, and the test for
// events that make the wallet screens reload.

#include "app/wallet_worker/wallet_isolate_message.h"

namespace qm::app::worker {

// Registers the wallet catalogue's types on the calling loop's registry in
// one registerAll call, then the payment-channel family's
// (registerChannelMessageTypes). Calling it again changes nothing.
void registerTollamereV2MessageTypes();

// True when an event from the worker changes what the screens showing
// wallets, balances and activity display, so that they reload: always for
// the transaction, balance, wallet creation, deletion and import-completion,
// payment-accepted and held-payment events; for WalletRenamed and BEEFCreated
// when "success" is true, BEEFValidationResult when "valid" is true, and
// CoinsLocked / CoinsUnlocked when "transactionId" is set, and a
// WalletStatus of wallet_deletion_recorded (the facade's word that a wallet
// left every list) or wallet_deletions_read (its word that the lists may
// list again). False otherwise.
bool changesWallets(const WalletIsolateMessageBase& message);

}  // namespace qm::app::worker
