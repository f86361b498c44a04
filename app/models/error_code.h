#pragma once

// `ErrorCode`: the user-presentable error codes, each of which the user
// interface turns into a catalogue text. Values are added as the failures
// that carry them are built; a code is only ever added, never renamed, as
// the catalogue keys follow the names.

#include "wallet/model/enum.h"

namespace qm::app {

// authChallengeInvalid: a web sign-in challenge that cannot be read or is
// not valid. The wallet codes follow: the wallet worker's answers, the wallet
// facade, backups and restores, transfers, amounts and derivation paths
// (derivationPathIndexRange takes the argument "index"). Then the codes that
// failure texts of payments to a peer and of offline payments reveal (a
// payee on the other network, no wallet chosen, no invoice, the payee's
// offline key missing or unusable, offline payments not set up). The rest
// complete the set the user can be shown: payments, reclaims, ViruDuz,
// adverts, web sign-in, profiles, hosts, updates, the peer network and the
// agent (agentPortInUse takes "port", backupOtherNetwork "backup" and "app",
// walletNameTooLong "max"). The last four name why a payment's connection
// to the payee failed: no way there, refused, reached only through a relay
// (which a payment cannot use), no answer in time. importNotStored: a new
// wallet import that was not started, as the keychain could not store what
// it owes (nothing was made). walletDeletionsUnread: some of the record of
// the wallet deletions under way does not read; it is kept as it was, and
// nothing is deleted on its word (no deletion or restore is refused for it:
// a text that is no list is kept aside before a list is written).
// chainServiceAnsweredError: the block explorer
// answered, but with an error status (a rate limit included) or with an
// answer that could not be read; chainServiceSlow: it took the requests
// but answered nothing in time (each time-out passed while the request's
// connection stood open); chainServiceUnreachable is for an explorer that
// was not reached (refused, no route, no connection in time).
// historyNotChecked: an amount more than the coins a wallet has found while
// its history is not checked, or a shortfall such a wallet answered; what
// it holds is not known, so it is no shortfall.
// keychainLocked: the secure store refused because the desktop's keychain
// is locked (the key may well be there; nothing was changed).
// keychainUnreadable: the secure store could not be read for another reason
// (it did not answer, or answered with an error); the key may well be there,
// and nothing was changed. storageFull: a write met a disk with no space
// left. storeRefused: any other failure of a secure store, for a reason of
// its own (not its lock): a write or a removal it did not make, a listing of
// its keys, an unlock it could not ask for, or no store to ask at all (no
// Secret Service answering). walletKeysNotHere: none of a wallet's keys is
// on this device (a deletion that went part way, a backup restored without
// them), so it can neither pay nor be paid into here, nor be the active
// wallet; it can be deleted.
//
// Codes cross loops and stores by name alone (`enumByName`, exact and
// case-sensitive), never by position, so this order is free.
QM_ENUM(ErrorCode, authChallengeInvalid, walletNotReady, walletNoAnswer, walletNone, walletNameEmpty,
        walletNameTooLong, walletRenameRefused, importCancelled, reclaimNotWaiting, insufficientFunds,
        addressInvalid, addressMainnet, addressTestnet, feeRateUnavailable, coinsInUse, chainServiceUnreachable,
        unknown, backupNotOlvane, backupNewerVersion, backupDamaged, backupIncomplete, backupOtherIdentity,
        backupOtherNetwork, restoreFailed, transferSameWallet, amountMissing, transferReceiverFailed,
        paymentCannotBuild, transferNoAnswer, transferRefused, reclaimFailed, derivationPathFormat,
        derivationPathIndexRange, derivationPathInvalid, paymentUnreachable, paymentPayeeOnMainnet,
        paymentPayeeOnTestnet, walletNotSelected, paymentNoInvoice, offlineNotEnabled, offlineUnavailable,
        offlineBadKey, paymentNoResponse, paymentPayeeNoWallet, paymentUnconfirmed, paymentRefusedByNetwork,
        paymentIncomplete, paymentFailed, offlineFailed, amountTooSmall, networkNoAnswer, networkRefused,
        reclaimCannotCheck, reclaimNothingHeld, reclaimCollected, viruDuzNotRunning, viruDuzNoIdentity,
        viruDuzBadKey, viruDuzOwnKey, viruDuzCannotDerive, viruDuzInvalidPayment, transferFailed,
        advertMainnetOnly, advertNeedsPaymentKey, advertNeedsFunds, advertFailed, authChallengeExpired,
        identityNone, authSigningFailed, authCallbackFailed, authCodeWrong, authChallengeUsed,
        authChallengeUnknown, authReturnInvalid, walletDecryptFailed, profileNotPublic,
        profileStoreUnreachable, profileNotFound, hostUnreachable, hostNotVerified, messageBoxRefused,
        identityKeyFailed, walletCannotHoldIdentity, updateManifestRejected, updateUnreachable, p2pFailed,
        p2pCrashedTooOften, agentWalletKind, agentPortInUse, serverNoAnswer, p2pNotReady, paymentNoRoute,
        paymentRefused, paymentRelayOnly, paymentTimedOut, importNotStored, walletDeletionsUnread,
        chainServiceAnsweredError, historyNotChecked, keychainLocked, keychainUnreadable, storageFull, storeRefused,
        walletKeysNotHere, chainServiceSlow)

}  // namespace qm::app
