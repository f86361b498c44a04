// The coordinator's key and address requests: receiving and watch addresses,
// type-42 addresses and destinations, BRC-100 key operations and anchor
// keys. Each becomes the wallet aggregate's namesake command, asked through
// the wallet manager, and is answered with exactly one reply.
//
// The requests that create address rows also wait until the wallet
// projection has written them, so a caller can read the address back as soon
// as it has the reply. A lag of the read model after a successful journal
// write is reported as a failure for generated and type-42 addresses (the
// address stays journaled), but only as a note on a successful watch-address
// reply.

#include <exception>
#include <utility>

#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "wallet/actors/coordinator_wallet_ask.h"
#include "wallet/actors/projection_barrier.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::coordinator {

namespace coordinator_key_requests_detail {

Future<bool> allAddressesStored(std::shared_ptr<ReadModelStorage> storage, std::string walletId,
                                std::vector<std::string> addresses) {
  Future<AddressPresence> checking = storage->checkAddresses(std::move(walletId), std::move(addresses));
  const AddressPresence presence = co_await checking;
  for (const auto& [address, present] : presence) {
    if (!present) co_return false;
  }
  co_return true;
}

Future<bool> watchedAlready(std::shared_ptr<ReadModelStorage> storage, std::string walletId, std::string address) {
  Future<std::optional<AddressMetadata>> reading = storage->getAddressMetadata(std::move(walletId), std::move(address));
  const std::optional<AddressMetadata> row = co_await reading;
  co_return row && row->purpose == "watch";
}

// The wallet event of class E about `address` of the wallet.
template <class E>
std::function<bool(const runtime::EventPtr&)> addressEvent(std::string walletId, std::string address) {
  return [walletId = std::move(walletId), address = std::move(address)](const runtime::EventPtr& event) {
    const auto* typed = dynamic_cast<const E*>(event.get());
    return typed != nullptr && typed->walletId() == walletId && typed->address == address;
  };
}

runtime::MessagePtr walletCommand(const std::string& walletId, std::shared_ptr<const WalletCommand> command) {
  return std::make_shared<const WalletCommandMessage>(walletId, std::move(command));
}

}  // namespace coordinator_key_requests_detail

namespace krd = coordinator_key_requests_detail;

Future<std::optional<std::string>> WalletCoordinatorActor::awaitAddressRows(
    std::string walletId, std::vector<std::string> addresses, std::function<bool(const runtime::EventPtr&)> test) {
  if (addresses.empty()) return makeReadyFuture<std::optional<std::string>>(std::nullopt);
  if (!config_.walletProjection) {
    return makeReadyFuture<std::optional<std::string>>(std::string("The wallet projection is not running"));
  }
  std::shared_ptr<ReadModelStorage> storage = config_.storage;
  return awaitProjectionApplied(
      config_.walletProjection,
      [storage, walletId = std::move(walletId), addresses = std::move(addresses)] {
        return krd::allAddressesStored(storage, walletId, addresses);
      },
      std::move(test));
}

// ---- receiving addresses ----

Future<void> WalletCoordinatorActor::handleGenerateAddress(std::shared_ptr<const GenerateAddressCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  AddressGeneratedEventFields reply{.walletId = walletId};
  std::optional<std::string> failure;
  try {
    auto generate = std::make_shared<const wallet::GenerateAddressCommand>(
        walletId, GenerateAddressFields{.label = command->label},
        GenerateAddressOptions{.commandId = "generate-address-" + command->requestId});
    Future<std::shared_ptr<const AddressGeneratedResponse>> asking = askWallet<AddressGeneratedResponse>(
        config_.walletManager, krd::walletCommand(walletId, std::move(generate)), config_.keyAskTimeout);
    const std::shared_ptr<const AddressGeneratedResponse> answer = co_await asking;
    if (!answer->success || answer->address.empty()) {
      reply.error = answer->error.value_or("The wallet gave no address");
    } else {
      const std::string address = answer->address;
      Future<std::optional<std::string>> waiting =
          awaitAddressRows(walletId, {address}, krd::addressEvent<wallet::AddressGeneratedEvent>(walletId, address));
      const std::optional<std::string> notApplied = co_await waiting;
      reply.address = address;
      reply.success = !notApplied;
      if (notApplied) {
        reply.error = "The address was generated and journaled, but the read model has not applied it yet: " + *notApplied;
      }
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    reply = AddressGeneratedEventFields{
        .walletId = walletId, .success = false, .error = "Generating an address for wallet " + walletId + " failed: " + *failure};
  }
  emitEvent(std::make_shared<AddressGeneratedEvent>(command->requestId, std::move(reply)));
}

// ---- watch addresses ----

Future<void> WalletCoordinatorActor::handleRegisterWatchAddress(
    std::shared_ptr<const RegisterWatchAddressCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  const std::string address = command->address;
  WatchAddressRegisteredEventFields reply{.walletId = walletId, .address = address};
  std::optional<std::string> failure;
  try {
    // The wait starts before the wallet is asked, so an event applied in the
    // meantime is not missed.
    std::optional<Future<std::optional<std::string>>> waiting;
    if (config_.walletProjection) {
      std::shared_ptr<ReadModelStorage> storage = config_.storage;
      waiting = awaitProjectionApplied(
          config_.walletProjection, [storage, walletId, address] { return krd::watchedAlready(storage, walletId, address); },
          krd::addressEvent<wallet::WatchAddressAddedEvent>(walletId, address));
    }
    auto add = std::make_shared<const AddWatchAddressCommand>(
        walletId, AddWatchAddressFields{.address = address, .scriptType = command->scriptType, .label = command->label});
    Future<std::shared_ptr<const WatchAddressAddedResponse>> asking = askWallet<WatchAddressAddedResponse>(
        config_.walletManager, krd::walletCommand(walletId, std::move(add)), config_.keyAskTimeout);
    const std::shared_ptr<const WatchAddressAddedResponse> answer = co_await asking;
    reply.success = answer->success;
    if (!answer->success) {
      reply.error = answer->error.value_or("The wallet refused the watch address");
    } else if (answer->journaled) {
      std::optional<std::string> notApplied = std::string("The wallet projection is not running");
      if (waiting) notApplied = co_await *waiting;
      if (notApplied) reply.error = "Registered and journaled, but the read model has not applied it yet: " + *notApplied;
    }
    // Otherwise the wait is abandoned: nothing was journaled.
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    reply.success = false;
    reply.error = *failure;
  }
  emitEvent(std::make_shared<WatchAddressRegisteredEvent>(command->requestId, std::move(reply)));
}

// ---- type-42 addresses and destinations ----

Future<void> WalletCoordinatorActor::handleRecordType42Addresses(
    std::shared_ptr<const RecordType42AddressesCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  Type42AddressesRecordedEventFields reply{.walletId = walletId};
  std::optional<std::string> failure;
  try {
    auto record = std::make_shared<const wallet::RecordType42AddressesCommand>(
        walletId, RecordType42AddressesFields{.derivations = command->derivations});
    Future<std::shared_ptr<const Type42AddressesRecordedResponse>> asking = askWallet<Type42AddressesRecordedResponse>(
        config_.walletManager, krd::walletCommand(walletId, std::move(record)), config_.keyAskTimeout);
    const std::shared_ptr<const Type42AddressesRecordedResponse> answer = co_await asking;
    if (!answer->success) {
      reply.error = "The wallet did not record the type-42 addresses: " + answer->error.value_or("no reason given");
    } else {
      // The newest row written is the last one journaled; the read-model
      // check covers all of them.
      std::function<bool(const runtime::EventPtr&)> test;
      if (!answer->journaled.empty()) {
        test = krd::addressEvent<wallet::Type42AddressRecordedEvent>(walletId, answer->journaled.back());
      }
      Future<std::optional<std::string>> waiting = awaitAddressRows(walletId, answer->journaled, std::move(test));
      const std::optional<std::string> notApplied = co_await waiting;
      if (notApplied) {
        reply.error = "The type-42 addresses were recorded, but the read model did not apply them: " + *notApplied;
      } else {
        reply.success = true;
        reply.addresses = answer->addresses;
      }
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) reply = Type42AddressesRecordedEventFields{.walletId = walletId, .success = false, .error = *failure};
  emitEvent(std::make_shared<Type42AddressesRecordedEvent>(command->requestId, std::move(reply)));
}

Future<void> WalletCoordinatorActor::handleRecordType42Destinations(
    std::shared_ptr<const RecordType42DestinationsCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  Type42DestinationsRecordedEventFields reply{.walletId = walletId};
  std::optional<std::string> failure;
  try {
    auto record = std::make_shared<const wallet::RecordType42DestinationsCommand>(
        walletId, RecordType42DestinationsFields{.derivations = command->derivations});
    Future<std::shared_ptr<const Type42DestinationsRecordedResponse>> asking =
        askWallet<Type42DestinationsRecordedResponse>(config_.walletManager,
                                                      krd::walletCommand(walletId, std::move(record)),
                                                      config_.type42DestinationsAskTimeout);
    const std::shared_ptr<const Type42DestinationsRecordedResponse> answer = co_await asking;
    reply.success = answer->success;
    reply.addresses = answer->addresses;
    reply.skipped = answer->skipped;
    reply.payerKeysUsed = answer->payerKeysUsed;
    if (!answer->success) {
      reply.error = "The wallet did not record the type-42 destinations: " + answer->error.value_or("no reason given");
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) reply = Type42DestinationsRecordedEventFields{.walletId = walletId, .success = false, .error = *failure};
  emitEvent(std::make_shared<Type42DestinationsRecordedEvent>(command->requestId, std::move(reply)));
}

Future<void> WalletCoordinatorActor::handleDeriveType42Destination(
    std::shared_ptr<const DeriveType42DestinationCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  Type42DestinationEventFields reply{.walletId = walletId};
  try {
    auto derive = std::make_shared<const wallet::DeriveType42DestinationCommand>(
        walletId, DeriveType42DestinationFields{.anchorPublicKey = command->anchorPublicKey,
                                                .anchorContext = command->anchorContext,
                                                // An empty one is none: the wallet then chooses it.
                                                .invoiceNumber = command->invoiceNumber.empty()
                                                                     ? std::nullopt
                                                                     : std::optional<std::string>(command->invoiceNumber),
                                                .payerAnchorContext = command->payerAnchorContext});
    Future<std::shared_ptr<const Type42DestinationDerivedResponse>> asking = askWallet<Type42DestinationDerivedResponse>(
        config_.walletManager, krd::walletCommand(walletId, std::move(derive)), config_.keyAskTimeout);
    const std::shared_ptr<const Type42DestinationDerivedResponse> answer = co_await asking;
    reply.success = answer->success;
    reply.destination = answer->destination;
    reply.error = answer->error;
  } catch (const std::exception& e) {
    reply = Type42DestinationEventFields{.walletId = walletId, .success = false, .error = errorText(e)};
  }
  emitEvent(std::make_shared<Type42DestinationEvent>(command->requestId, std::move(reply)));
}

// ---- BRC-100 key operations and anchor keys ----

Future<void> WalletCoordinatorActor::handleBrc100KeyOperation(std::shared_ptr<const Brc100KeyOperationCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  Brc100KeyOperationEventFields reply{.walletId = walletId};
  try {
    if (!command->request) throw ArgumentError("request", "A key operation needs its request", std::nullopt);
    auto operate = std::make_shared<const wallet::Brc100KeyOperationCommand>(
        walletId, Brc100KeyOperationFields{.anchorContext = command->anchorContext, .request = *command->request});
    Future<std::shared_ptr<const Brc100KeyOperationResponse>> asking = askWallet<Brc100KeyOperationResponse>(
        config_.walletManager, krd::walletCommand(walletId, std::move(operate)), config_.keyAskTimeout);
    const std::shared_ptr<const Brc100KeyOperationResponse> answer = co_await asking;
    reply.success = answer->success;
    reply.result = answer->result;
    reply.error = answer->error;
  } catch (const std::exception& e) {
    reply = Brc100KeyOperationEventFields{.walletId = walletId, .success = false, .error = errorText(e)};
  }
  emitEvent(std::make_shared<Brc100KeyOperationEvent>(command->requestId, std::move(reply)));
}

Future<void> WalletCoordinatorActor::handleIssueAnchorKey(std::shared_ptr<const IssueAnchorKeyCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  AnchorPublicKeyEventFields reply{.walletId = walletId};
  try {
    auto issue = std::make_shared<const wallet::IssueAnchorKeyCommand>(
        walletId, IssueAnchorKeyFields{.anchorContext = command->anchorContext});
    Future<std::shared_ptr<const AnchorKeyResponse>> asking = askWallet<AnchorKeyResponse>(
        config_.walletManager, krd::walletCommand(walletId, std::move(issue)), config_.keyAskTimeout);
    const std::shared_ptr<const AnchorKeyResponse> answer = co_await asking;
    reply.success = answer->success;
    if (answer->success) reply.publicKey = answer->publicKeyHex;
    reply.error = answer->error;
  } catch (const std::exception& e) {
    reply = AnchorPublicKeyEventFields{.walletId = walletId, .success = false, .error = errorText(e)};
  }
  emitEvent(std::make_shared<AnchorPublicKeyEvent>(command->requestId, std::move(reply)));
}

Future<void> WalletCoordinatorActor::handleSignWithAnchorKey(std::shared_ptr<const SignWithAnchorKeyCommand> command) {
  auto keepAlive = shared_from_this();
  const std::string walletId = command->walletId;
  AnchorSignedEventFields reply{.walletId = walletId};
  try {
    auto sign = std::make_shared<const wallet::SignWithAnchorKeyCommand>(
        walletId, SignWithAnchorKeyFields{.anchorContext = command->anchorContext, .data = command->message});
    Future<std::shared_ptr<const AnchorKeyResponse>> asking = askWallet<AnchorKeyResponse>(
        config_.walletManager, krd::walletCommand(walletId, std::move(sign)), config_.keyAskTimeout);
    const std::shared_ptr<const AnchorKeyResponse> answer = co_await asking;
    reply.success = answer->success;
    if (answer->success) reply.publicKey = answer->publicKeyHex;
    reply.signatureDer = answer->signatureDerHex;
    reply.error = answer->error;
  } catch (const std::exception& e) {
    reply = AnchorSignedEventFields{.walletId = walletId, .success = false, .error = errorText(e)};
  }
  emitEvent(std::make_shared<AnchorSignedEvent>(command->requestId, std::move(reply)));
}

}  // namespace qm::wallet::coordinator
