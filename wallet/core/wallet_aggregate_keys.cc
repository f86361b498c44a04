// BitcoinWalletAggregate: the key commands. Each runs one operation of the
// key book; the replies carry only what the book answers (addresses, public
// keys, signatures, derivations), never key material.

#include <map>
#include <utility>

#include "platform/log/logger.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/type42_book.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet {

using runtime::EventPtr;
using Events = std::vector<EventPtr>;

namespace {

// The address of every event of class E among the events, in their order.
template <class E>
std::vector<std::string> addressesOf(const Events& events) {
  std::vector<std::string> addresses;
  for (const auto& event : events) {
    if (const auto* e = dynamic_cast<const E*>(event.get())) addresses.push_back(e->address);
  }
  return addresses;
}

}  // namespace

Future<Events> BitcoinWalletAggregate::handleGenerateAddress(StatePtr state,
                                                             std::shared_ptr<const GenerateAddressCommand> command) {
  Future<Events> generating = keys_->generateAddress(state, *command);
  co_return co_await generating;
}

Future<Events> BitcoinWalletAggregate::handleAddLockKey(StatePtr state, std::shared_ptr<const AddLockKeyCommand> command) {
  Future<WalletKeyBook::LockKeyAdded> adding = keys_->addLockKey(state, *command);
  WalletKeyBook::LockKeyAdded added = co_await adding;
  parkReply(*command, std::make_shared<LockKeyAddedResponse>(LockKeyAddedReplyFields{
                          .walletId = command->walletId(),
                          .address = added.address,
                          .success = true,
                          .journaled = !added.events.empty()}));
  co_return std::move(added.events);
}

Future<Events> BitcoinWalletAggregate::handleIssueAnchorKey(StatePtr state,
                                                            std::shared_ptr<const IssueAnchorKeyCommand> command) {
  Future<WalletKeyBook::AnchorKeyIssue> issuing = keys_->issueAnchorKey(state, *command);
  WalletKeyBook::AnchorKeyIssue issue = co_await issuing;
  parkReply(*command, std::make_shared<AnchorKeyResponse>(AnchorKeyReplyFields{
                          .walletId = command->walletId(), .publicKeyHex = issue.anchorPublicKey, .success = true}));
  co_return std::move(issue.events);
}

Future<Events> BitcoinWalletAggregate::handleSignWithAnchorKey(StatePtr state,
                                                               std::shared_ptr<const SignWithAnchorKeyCommand> command) {
  // Signed whether or not anyone is told.
  Future<WalletKeyBook::AnchorSignature> signing = keys_->signWithAnchorKey(state, *command);
  WalletKeyBook::AnchorSignature signature = co_await signing;
  if (runtime::ActorRefPtr target = replyTo(*command)) {
    target->tell(std::make_shared<AnchorKeyResponse>(AnchorKeyReplyFields{.walletId = command->walletId(),
                                                                          .publicKeyHex = signature.publicKeyHex,
                                                                          .signatureDerHex = signature.signatureDerHex,
                                                                          .success = true}));
  }
  co_return Events{};
}

Future<Events> BitcoinWalletAggregate::handleDeriveType42Destination(
    StatePtr state, std::shared_ptr<const DeriveType42DestinationCommand> command) {
  Future<std::shared_ptr<const Type42DestinationDerivedEvent>> deriving =
      keys_->deriveType42Destination(state, *command);
  std::shared_ptr<const Type42DestinationDerivedEvent> event = co_await deriving;
  parkReply(*command, std::make_shared<Type42DestinationDerivedResponse>(Type42DestinationDerivedReplyFields{
                          .walletId = command->walletId(), .destination = event->destination, .success = true}));
  co_return Events{std::move(event)};
}

Future<Events> BitcoinWalletAggregate::handleRecordType42Destinations(
    StatePtr state, std::shared_ptr<const RecordType42DestinationsCommand> command) {
  Future<WalletKeyBook::Type42DestinationsRecorded> recording = keys_->recordType42Destinations(state, *command);
  WalletKeyBook::Type42DestinationsRecorded recorded = co_await recording;
  parkReply(*command, std::make_shared<Type42DestinationsRecordedResponse>(Type42DestinationsRecordedReplyFields{
                          .walletId = command->walletId(),
                          .addresses = recorded.addresses,
                          .skipped = recorded.skipped,
                          .payerKeysUsed = recorded.payerKeysUsed,
                          .success = true}));
  co_return std::move(recorded.events);
}

Future<Events> BitcoinWalletAggregate::handleRecordType42Addresses(
    StatePtr state, std::shared_ptr<const RecordType42AddressesCommand> command) {
  Future<WalletKeyBook::AddressesRecorded> recording = keys_->recordType42Addresses(state, *command);
  WalletKeyBook::AddressesRecorded recorded = co_await recording;
  parkReply(*command, std::make_shared<Type42AddressesRecordedResponse>(AddressesRecordedReplyFields{
                          .walletId = command->walletId(),
                          .addresses = recorded.addresses,
                          .journaled = addressesOf<Type42AddressRecordedEvent>(recorded.events),
                          .success = true}));
  co_return std::move(recorded.events);
}

Future<Events> BitcoinWalletAggregate::handleRecordDelegatedAddresses(
    StatePtr state, std::shared_ptr<const RecordDelegatedAddressesCommand> command) {
  Future<WalletKeyBook::AddressesRecorded> recording = keys_->recordDelegatedAddresses(state, *command);
  WalletKeyBook::AddressesRecorded recorded = co_await recording;
  parkReply(*command, std::make_shared<DelegatedAddressesRecordedResponse>(AddressesRecordedReplyFields{
                          .walletId = command->walletId(),
                          .addresses = recorded.addresses,
                          .journaled = addressesOf<AddressDiscoveredEvent>(recorded.events),
                          .success = true}));
  co_return std::move(recorded.events);
}

Future<Events> BitcoinWalletAggregate::handleLookupType42Addresses(
    StatePtr state, std::shared_ptr<const LookupType42AddressesCommand> command) {
  runtime::ActorRefPtr target = replyTo(*command);
  if (!target) co_return Events{};
  std::map<std::string, Type42Derivation> derivations;
  for (auto& [address, derivation] : Type42Book::paidBy(*state, command->rawHex)) {
    derivations.emplace(std::move(address), std::move(derivation));
  }
  target->tell(std::make_shared<Type42AddressesResponse>(Type42AddressesReplyFields{
      .walletId = command->walletId(), .derivations = std::move(derivations), .success = true}));
  co_return Events{};
}

Future<Events> BitcoinWalletAggregate::handleBrc100KeyOperation(
    StatePtr state, std::shared_ptr<const Brc100KeyOperationCommand> command) {
  // Without anyone to tell, the operation is not even run.
  runtime::ActorRefPtr target = replyTo(*command);
  if (!target) co_return Events{};
  Future<Brc100KeyResult> running = keys_->brc100KeyOperation(state, *command);
  Brc100KeyResult result = co_await running;
  target->tell(std::make_shared<Brc100KeyOperationResponse>(
      Brc100KeyOperationReplyFields{.walletId = command->walletId(), .result = std::move(result), .success = true}));
  co_return Events{};
}

}  // namespace qm::wallet
