#pragma once

// The wallet worker's translation of the wallet library's coordinator events
// into catalogue messages for the user-interface side.
//
// The library answers most requests the worker only tells it (create,
// import, payments, held payments, key operations, header storage, imported
// transactions) on its coordinator event stream, and pushes its own news
// (balances, confirmations, import progress, splits) the same way. Each
// event becomes at most a few catalogue messages, each with a fresh
// messageId and the loop's current time, except "InvoiceCreated", which
// carries the id of the "CreateInvoice" request it answers.
//
// Replies to requests the worker asked and waited for (a new address, a
// rename, the header-sync status) are answered by the asking handler and
// are only logged here, so nothing is answered twice.
//
// The correlation state lives with the worker's coordinator actor; the
// translation reads it and takes out the entries it consumes. Channel events
// and the channel messages the library wants delivered are handed on to the
// channel tracking, in stream order.
//
// An error while translating one event is logged with its stack; whatever
// that event had not yet sent is dropped and the next event is translated
// normally.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/wallet_worker/wallet_isolate_message.h"
#include "wallet/actors/coordinator_messages.h"

namespace qm::app::worker {

using CatalogueMessagePtr = std::shared_ptr<const WalletIsolateMessageBase>;

// The requests in flight that the library's answers are matched against.
struct EventTranslationState {
  // Wallet id to the name the "CreateWallet" request gave.
  std::map<std::string, std::string> pendingCreateNames;
  // Wallet ids of imports that scan a list of addresses.
  std::set<std::string> scanImports;
  // The library's transaction id (lower-case hex) to the caller's
  // "transactionId" of an "ImportTransaction".
  std::map<std::string, std::string> importedTransactionIds;
  // Request ids (the "messageId" of "CreateInvoice") still unanswered.
  std::set<std::string> pendingInvoiceRequests;
  // Invoice id to the archive id of an archive stamp paid through it.
  std::map<std::string, std::string> timestampInvoices;
};

// Where the translation reads and writes.
struct EventTranslationTarget {
  EventTranslationState& state;
  // Set to a wallet that was created, or imported from keys.
  std::string& activeWalletId;
  std::function<void(CatalogueMessagePtr)> send;
  // Channel requests, openings, payments and closings, and (after their
  // "SendChannelP2PMessage" went out) the channel messages the library
  // sends; none: they are dropped.
  std::function<void(const wallet::coordinator::CoordinatorEventPtr&)> channelWork;
};

// Translates one event (see the top of this file). Never throws.
void translateCoordinatorEvent(const wallet::coordinator::CoordinatorEventPtr& event, EventTranslationTarget& target);

// The logger of the worker's coordinator actor.
inline constexpr const char* kWorkerCoordinatorLogger = "WalletCoordinatorActor";

}  // namespace qm::app::worker
