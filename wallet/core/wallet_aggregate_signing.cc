// BitcoinWalletAggregate: the signing and channel-funding commands. The wallet's own
// transaction is signed, checked and journaled as one TransactionSignedEvent
// whose reply waits for the journal; a single input and a channel's multisig
// input are signed without journaling and answered at once. A failed signing
// is answered with its own reply when the command has a sender, and is then
// no failed command; without a sender it fails the command.

#include <exception>
#include <utility>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_message.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/channel_funding.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/core/wallet_transaction_signer.h"

namespace qm::wallet {

using runtime::EventPtr;
using Events = std::vector<EventPtr>;

// Creates the signer on first use and keeps it in signer_, so later calls return the same object.
// Whether keys_ can sign is therefore tested only when a signer is first needed. A failed cast
// leaves signer_ empty, so the next call tries again and throws again.
WalletTransactionSigner& BitcoinWalletAggregate::signer() {
  if (!signer_) {
    auto keys = std::dynamic_pointer_cast<WalletKeys>(keys_);
    // The pointer cast yields null both for a key book of another type and for a null keys_, so
    // this one test covers both. The handlers call signer() inside their try blocks, which turns
    // this throw into an ordinary failure reply.
    if (!keys) throw StateError("Wallet " + aggregateId() + ": its key book cannot sign");
    signer_ = std::make_shared<WalletTransactionSigner>(std::move(keys));
  }
  return *signer_;
}

// Same first-use pattern as signer(). The funding helper is given signer_ itself, so funding and
// plain signing share one signer.
ChannelFunding& BitcoinWalletAggregate::channelFunding() {
  if (!channelFunding_) {
    signer();  // made first: it refuses a key book that cannot sign
    // The cast is not tested again: signer() has returned, so the same cast already succeeded when
    // the signer was made.
    channelFunding_ = std::make_shared<ChannelFunding>(std::dynamic_pointer_cast<WalletKeys>(keys_), signer_);
  }
  return *channelFunding_;
}

// On success nothing is sent from here: the reply is parked under the command and the event is
// returned for journaling. On failure the reply goes out directly and no event is returned,
// because there is nothing in the journal to wait for.
Future<Events> BitcoinWalletAggregate::handleSignTransaction(StatePtr state,
                                                             std::shared_ptr<const SignTransactionCommand> command) {
  log().info("Signing tx " + command->txid + " with " + std::to_string(command->inputUtxoKeys.size()) +
             " UTXOs, walletType=" + enumText(state->walletType()));
  // Carries the exception out of the catch block, so that the failure path runs as plain code
  // after the handler has ended. Success returns from inside the try and never reaches that path.
  std::exception_ptr failure;
  try {
    Future<bsv::Transaction> signing = signer().signTransaction(state, command);
    const bsv::Transaction tx = co_await signing;
    // The id is taken from the signed transaction, not from the command: unlocking scripts are
    // part of what a txid hashes, so signing changes it. A command sent with txid "draft" is
    // answered with the real id.
    const std::string txid = tx.txid();
    const std::string hex = tx.toHex();
    // The event takes the version after the current state: a wallet at version 3 produces event
    // version 4. The +1 is right only because this handler returns a single event.
    auto event = std::make_shared<TransactionSignedEvent>(
        command->walletId(), TransactionSignedFields{.txid = txid, .signedRawHex = hex},
        runtime::EventOptions{.timestamp = runtime::actorNow(), .version = static_cast<int>(state->version() + 1)});
    // Must be parked before the event is returned, since this handler has no later point at which
    // to do it. Reply and event are filled from the same txid and hex, so the caller gets exactly
    // what was journaled.
    parkReply(*command, std::make_shared<TransactionSignedResponse>(TransactionSignedReplyFields{
                            .walletId = command->walletId(), .txid = txid, .signedTxHex = hex, .success = true}));
    co_return Events{std::move(event)};
  } catch (...) {
    failure = std::current_exception();
  }
  // Drops a success reply that was parked before something later in the try block threw; otherwise
  // it would stay behind for a command that failed. If the failure came earlier, there is no entry
  // and the erase does nothing.
  parkedReplies_.erase(command->commandId());
  const std::string error = errorText(failure);
  log().warning("Sign transaction failed for " + command->txid + ": " + error);
  runtime::ActorRefPtr target = replyTo(*command);
  // Thrown outside the try block, so it leaves the coroutine through its future instead of being
  // caught above.
  if (!target) throw StateError("Failed to sign transaction: " + error);
  // No signed transaction exists here, so the reply carries the id the command came with.
  target->tell(std::make_shared<TransactionSignedResponse>(TransactionSignedReplyFields{
      .walletId = command->walletId(), .txid = command->txid, .signedTxHex = "", .success = false, .error = error}));
  co_return Events{};
}

// Since no event follows, the reply is sent from here in both outcomes, and the sender is looked
// up once before signing starts.
Future<Events> BitcoinWalletAggregate::handleSignInput(StatePtr state, std::shared_ptr<const SignInputCommand> command) {
  runtime::ActorRefPtr target = replyTo(*command);
  std::exception_ptr failure;
  try {
    Future<WalletTransactionSigner::InputSignature> signing = signer().signInput(state, command);
    const WalletTransactionSigner::InputSignature signature = co_await signing;
    // Without a sender a successful signature is simply dropped: the command still succeeds, with
    // no events. Only a failure is raised in that case.
    if (target) {
      target->tell(std::make_shared<InputSignedResponse>(InputSignedReplyFields{.walletId = command->walletId(),
                                                                                .commandId = command->commandId(),
                                                                                .inputIndex = command->inputIndex,
                                                                                .signatureHex = signature.signatureHex,
                                                                                .publicKeyHex = signature.publicKeyHex,
                                                                                .success = true}));
    }
    co_return Events{};
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string error = errorText(failure);
  const std::string index = std::to_string(command->inputIndex);
  log().warning("Sign input " + index + " failed for wallet " + command->walletId() + ": " + error);
  if (!target) throw StateError("Failed to sign input " + index + ": " + error);
  // The command id and input index are repeated on failure too, so a caller that asked for several
  // inputs can tell which one failed.
  target->tell(std::make_shared<InputSignedResponse>(InputSignedReplyFields{.walletId = command->walletId(),
                                                                            .commandId = command->commandId(),
                                                                            .inputIndex = command->inputIndex,
                                                                            .signatureHex = "",
                                                                            .publicKeyHex = "",
                                                                            .success = false,
                                                                            .error = error}));
  co_return Events{};
}

Future<Events> BitcoinWalletAggregate::handleSignMultisigTransaction(
    StatePtr state, std::shared_ptr<const SignMultisigTransactionCommand> command) {
  runtime::ActorRefPtr target = replyTo(*command);
  std::exception_ptr failure;
  try {
    // The result carries the signature and a txid, not a finished transaction; adding it to the
    // channel's unlocking script is left to the receiver.
    Future<WalletTransactionSigner::MultisigSignature> signing = signer().signMultisigInput(state, command);
    const WalletTransactionSigner::MultisigSignature signature = co_await signing;
    if (target) {
      // The unsigned transaction itself is not passed on.
      target->tell(std::make_shared<MultisigTransactionSignedResponse>(
          MultisigTransactionSignedReplyFields{.walletId = command->walletId(),
                                               .txid = signature.txid,
                                               .originalTransactionId = command->originalTransactionId,
                                               .signatureHex = signature.signatureHex,
                                               .success = true}));
    }
    co_return Events{};
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string error = errorText(failure);
  if (!target) throw StateError("Failed to sign multisig transaction: " + error);
  // There is no signer result to take a txid from, so both id fields carry the command's
  // originalTransactionId. On success txid comes from the signer instead.
  target->tell(std::make_shared<MultisigTransactionSignedResponse>(
      MultisigTransactionSignedReplyFields{.walletId = command->walletId(),
                                           .txid = command->originalTransactionId,
                                           .originalTransactionId = command->originalTransactionId,
                                           .signatureHex = "",
                                           .success = false,
                                           .error = error}));
  co_return Events{};
}

// Unlike plain signing, a single build can return several events, one for each reservation. The
// funding response is parked, so the caller does not receive the transaction before its coins are
// journaled as reserved.
Future<Events> BitcoinWalletAggregate::handleBuildFundingTransaction(
    StatePtr state, std::shared_ptr<const BuildFundingTransactionCommand> command) {
  std::exception_ptr failure;
  try {
    Future<ChannelFunding::Built> building = channelFunding().build(state, command);
    ChannelFunding::Built built = co_await building;
    parkReply(*command, built.response);
    // Copies the reservations in the order the builder gave them. Funding 6,000 from coins of
    // 5,000 and 3,000, for example, yields two events.
    co_return Events(built.reservations.begin(), built.reservations.end());
  } catch (...) {
    failure = std::current_exception();
  }
  // As in handleSignTransaction, a response parked before a late throw must not outlive the failed
  // build.
  parkedReplies_.erase(command->commandId());
  const std::string error = errorText(failure);
  runtime::ActorRefPtr target = replyTo(*command);
  if (!target) throw StateError("Failed to build funding transaction: " + error);
  // The output index 0 is only a filler here and looks like a valid index, so a receiver has to
  // check success before using it.
  target->tell(std::make_shared<FundingTransactionBuiltResponse>(
      FundingTransactionBuiltReplyFields{.walletId = command->walletId(),
                                         .correlationId = command->correlationId,
                                         .channelId = command->channelId,
                                         .fundingTxHex = "",
                                         .fundingTxId = "",
                                         .fundingOutputIndex = 0,
                                         .success = false,
                                         .error = error}));
  co_return Events{};
}

}  // namespace qm::wallet
