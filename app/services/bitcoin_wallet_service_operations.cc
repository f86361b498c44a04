// The facade's operations that send one message and wait for its one
// answer, each with its own limit and failure texts. A limit passed never
// cancels the work in the worker; a late answer reaches only the other
// subscribers of the event stream.

#include <utility>

#include "app/models/text_trim.h"
#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/model/text_helpers.h"

namespace qm::app {

namespace {

// The logger is fetched by name at the call, so this file keeps no static logger object whose
// construction order would matter.
Logger& operationsLog() { return Logger::get("BitcoinWalletService"); }

// An exception_ptr gives no access to its type, so the error is thrown again and sorted by the
// catch clauses; types derived from TimeoutError count as well. The pointer must not be null,
// since rethrowing a null one is undefined, and the operations here therefore test the failure
// before they ask.
bool operationsIsTimeout(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Works as operationsIsTimeout does and needs a non-null error too. renameWallet uses it to tell a
// wallet that is not started from other failures.
bool operationsIsStateError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const StateError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The answer's event, or the failure it ended with (a handler cannot wait,
// so each operation reads the failure after the wait).
template <class E>
Future<std::pair<std::shared_ptr<const E>, std::exception_ptr>> operationsSettled(
    Future<std::shared_ptr<const E>> answer) {
  // Both halves start out null. A normal answer fills the first and a failure the second, so a
  // caller that finds second empty may go on to read the event.
  std::pair<std::shared_ptr<const E>, std::exception_ptr> outcome;
  try {
    outcome.first = co_await answer;
  } catch (...) {
    outcome.second = std::current_exception();
  }
  co_return outcome;
}

// Counted in UTF-16 code units, not bytes or visible characters: a character outside the basic
// plane, such as most emoji, takes two, so 20 of them already fill the limit.
constexpr std::size_t kWalletNameMax = 40;

}  // namespace

// The operations that use this call it before they build or send their message, so a refusal
// leaves the worker untouched.
void BitcoinWalletService::refuseWithoutKeys(const std::string& walletId) const {
  // The active wallet (no id) is never one without its keys.
  if (walletId.empty() || !lists_->keysNotHere(walletId)) return;
  // The code lets a caller recognise this case without reading the text, which carries the wallet
  // id.
  throw WalletServiceFailure("Wallet " + walletId + " has none of its keys on this device",
                             ErrorCode::walletKeysNotHere);
}

// The parameters are taken by value because the coroutine may still need them after it has
// suspended, when references to the caller's strings could be dangling.
Future<std::shared_ptr<const worker::InvoiceCreatedEvent>> BitcoinWalletService::createInvoice(BigInt amount,
                                                                                              std::string walletId) {
  // The coroutine frame holds a strong reference, so the facade cannot be destroyed while an
  // operation waits. Reads of members after a wait, such as initialized_ in renameWallet or
  // network_ in getXPub, depend on this. The facade must be owned by a shared_ptr for the call to
  // work.
  auto self = shared_from_this();
  if (!initialized_ || !bridge_) throw StateError("Wallet not initialized");
  refuseWithoutKeys(walletId);
  worker::CreateInvoiceCommandKeys keys;
  keys.walletId = walletId;
  keys.amount = amount;
  keys.numberOfAddresses = 1;
  auto command = std::make_shared<const worker::CreateInvoiceCommand>(std::move(keys));
  // Taken before the wait and captured by value, since the predicate runs later, when events
  // arrive, and must tell this request's answer from that of another invoice.
  const std::string id = command->messageId();
  // The worker answers under the command's own id.
  Future<std::shared_ptr<const worker::InvoiceCreatedEvent>> answer = firstWalletEvent<worker::InvoiceCreatedEvent>(
      eventStream(), [id](const worker::InvoiceCreatedEvent& e) { return e.messageId() == id; },
      kWalletRequestTimeout);
  // Sent only once the subscription stands, so the answer cannot slip past between the two steps.
  tellBridge(command);
  auto [event, failure] = co_await operationsSettled(std::move(answer));
  // Only a passed limit gets this operation's own text; other failures go on unchanged and keep
  // their type for the caller's catch clauses.
  if (failure) {
    if (operationsIsTimeout(failure)) throw TimeoutError("Invoice creation timeout", kWalletRequestTimeout);
    std::rethrow_exception(failure);
  }
  // An answer can arrive in time and still report a refusal. It is turned into an exception here,
  // so the event returned below is one the worker accepted.
  accepted<WalletServiceFailure>(*event, nullWhenUnnamed("Invoice creation failed"));
  co_return event;
}

Future<std::shared_ptr<const worker::BEEFCreatedEvent>> BitcoinWalletService::sendPayment(
    std::vector<ValueMap> outputSpecs, std::string walletId) {
  auto self = shared_from_this();
  if (!initialized_ || !bridge_) throw StateError("Wallet not initialized");
  refuseWithoutKeys(walletId);
  worker::PayInvoiceCommandKeys keys;
  keys.walletId = walletId;
  // This payment has no invoice of its own, so an id is made from the loop's clock: at
  // 1700000000000 ms it reads "token-funding-1700000000000". The answer is recognised by this id
  // and not by the command's message id.
  keys.invoiceId = "token-funding-" + std::to_string(loopNow().millisecondsSinceEpoch());
  // Zero because what is to be paid stands in outputSpecs, not in a single amount.
  keys.amount = BigInt(0);
  keys.outputSpecs = std::move(outputSpecs);
  // Copied out before keys is moved into the command; the predicate below needs it afterwards.
  const std::string invoiceId = keys.invoiceId;
  auto command = std::make_shared<const worker::PayInvoiceCommand>(std::move(keys));
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> answer = firstWalletEvent<worker::BEEFCreatedEvent>(
      eventStream(), [invoiceId](const worker::BEEFCreatedEvent& e) { return e.invoiceId == invoiceId; },
      kWalletRequestTimeout);
  // Straight to the bridge: these outputs are given exactly, with no
  // sending privacy added.
  tellBridge(command);
  auto [event, failure] = co_await operationsSettled(std::move(answer));
  if (failure) {
    if (operationsIsTimeout(failure)) throw TimeoutError("Token funding payment timeout", kWalletRequestTimeout);
    std::rethrow_exception(failure);
  }
  // A refusal is a StateError here, whereas createInvoice throws WalletServiceFailure, so callers
  // of the two catch different types.
  accepted<StateError>(*event, nullWhenUnnamed("Token funding payment failed"));
  co_return event;
}

// The caller chooses both the invoice id and the limit. The first BEEFCreatedEvent with that id
// ends the wait, so the id must not be shared with another payment in flight. Failures, a passed
// limit included, reach the caller as request raised them.
Future<std::shared_ptr<const worker::BEEFCreatedEvent>> BitcoinWalletService::payAddress(
    std::string walletId, std::string invoiceId, std::string address, BigInt amount, std::string counterpartyMarker,
    std::optional<std::string> memo, Duration limit) {
  auto self = shared_from_this();
  refuseWithoutKeys(walletId);
  worker::PayInvoiceCommandKeys keys;
  keys.walletId = std::move(walletId);
  // Copied, not moved as its neighbours are, because the predicate captures the same id further
  // down.
  keys.invoiceId = invoiceId;
  keys.addresses = {std::move(address)};
  keys.amount = std::move(amount);
  keys.counterpartyMarker = std::move(counterpartyMarker);
  keys.memo = std::move(memo);
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> paying = request<worker::BEEFCreatedEvent>(
      std::make_shared<const worker::PayInvoiceCommand>(std::move(keys)),
      [invoiceId](const worker::BEEFCreatedEvent& e) { return e.invoiceId == invoiceId; }, limit);
  co_return co_await paying;
}

Future<std::string> BitcoinWalletService::newReceiveAddress(std::string walletId) {
  auto self = shared_from_this();
  refuseWithoutKeys(walletId);
  auto command = std::make_shared<const worker::GenerateAddressCommand>(
      worker::GenerateAddressKeys{walletId, std::string("Get paid")});
  // Address events carry the command's id in requestId, so the match is made on that field and not
  // on the event's own messageId.
  const std::string id = command->messageId();
  Future<std::shared_ptr<const worker::AddressGeneratedEvent>> answer = request<worker::AddressGeneratedEvent>(
      command, [id](const worker::AddressGeneratedEvent& e) { return e.requestId == id; }, Duration::seconds(15));
  auto [event, failure] = co_await operationsSettled(std::move(answer));
  if (failure) {
    // A passed limit of 15 seconds becomes a WalletServiceFailure with its own code, not a
    // TimeoutError, so callers handle it with the wallet's other failures.
    if (operationsIsTimeout(failure)) {
      throw WalletServiceFailure("The wallet did not answer a request for an address", ErrorCode::walletNoAnswer);
    }
    std::rethrow_exception(failure);
  }
  // An answer with a missing or empty address counts as a failure even if it names no error. The
  // dereference below relies on this check having thrown.
  accepted<WalletServiceFailure>(
      *event, nullWhenUnnamed("The wallet gave no address", !event->address || event->address->empty()));
  co_return *event->address;
}

// Expected failures come back as an AppError value and nullopt means the rename was done; only
// unexpected failures are thrown.
Future<std::optional<AppError>> BitcoinWalletService::renameWallet(std::string walletId, std::string name) {
  auto self = shared_from_this();
  // Trimmed before both checks, so a name of blanks is empty, and 40 letters with a space at
  // either end still fit. With 41 letters the error carries "40" as its max argument.
  const std::string trimmed = trimmedText(name);
  if (trimmed.empty()) co_return AppError(ErrorCode::walletNameEmpty);
  if (wallet::utf16Length(trimmed) > kWalletNameMax) {
    co_return AppError(ErrorCode::walletNameTooLong, ErrorArgs{{"max", std::to_string(kWalletNameMax)}});
  }
  auto command =
      std::make_shared<const worker::RenameWalletCommand>(worker::RenameWalletKeys{std::move(walletId), trimmed});
  const std::string id = command->messageId();
  std::shared_ptr<const worker::WalletRenamedEvent> event;
  std::exception_ptr failure;
  // The request is made inside the try as well, so a failure while sending and one while waiting
  // end in the same place.
  try {
    Future<std::shared_ptr<const worker::WalletRenamedEvent>> answer = request<worker::WalletRenamedEvent>(
        command, [id](const worker::WalletRenamedEvent& e) { return e.requestId == id; }, Duration::seconds(10));
    event = co_await answer;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (operationsIsTimeout(failure)) co_return AppError(ErrorCode::walletNoAnswer);
    // Both conditions are needed: a StateError raised while the facade is initialized has another
    // cause and is thrown on.
    if (!initialized_ && operationsIsStateError(failure)) co_return AppError(ErrorCode::walletNotReady);
    std::rethrow_exception(failure);
  }
  // A refused rename is told as one whatever its text says; the text is
  // the detail.
  if (refusalOf(*event)) co_return AppError(ErrorCode::walletRenameRefused, {}, event->error);
  co_return std::nullopt;
}

Future<std::shared_ptr<const worker::CoinsLockedEvent>> BitcoinWalletService::lockCoins(std::string walletId,
                                                                                       std::int64_t lockHeight,
                                                                                       std::int64_t sats) {
  auto self = shared_from_this();
  refuseWithoutKeys(walletId);
  worker::LockCoinsCommandKeys keys;
  keys.walletId = walletId;
  keys.sats = sats;
  keys.lockHeight = lockHeight;
  auto command = std::make_shared<const worker::LockCoinsCommand>(std::move(keys));
  const std::string id = command->messageId();
  // The wait lasts up to 360 seconds, against 15 for an address.
  Future<std::shared_ptr<const worker::CoinsLockedEvent>> answer = request<worker::CoinsLockedEvent>(
      command, [id](const worker::CoinsLockedEvent& e) { return e.requestId == id; }, Duration::seconds(360));
  auto [event, failure] = co_await operationsSettled(std::move(answer));
  if (failure) {
    if (operationsIsTimeout(failure)) {
      throw WalletServiceFailure("The wallet did not answer the lock", ErrorCode::walletNoAnswer);
    }
    std::rethrow_exception(failure);
  }
  // The event is handed over as it came, with no check for a refusal, so the caller reads the
  // outcome from it.
  co_return event;
}

Future<std::shared_ptr<const worker::CoinsUnlockedEvent>> BitcoinWalletService::unlockCoins(std::string walletId,
                                                                                           std::string utxoKey) {
  auto self = shared_from_this();
  worker::UnlockCoinsCommandKeys keys;
  keys.walletId = walletId;
  keys.utxoKey = utxoKey;
  auto command = std::make_shared<const worker::UnlockCoinsCommand>(std::move(keys));
  const std::string id = command->messageId();
  // The wait has the same 360 seconds as lockCoins, and the event is likewise returned without a
  // check for a refusal.
  Future<std::shared_ptr<const worker::CoinsUnlockedEvent>> answer = request<worker::CoinsUnlockedEvent>(
      command, [id](const worker::CoinsUnlockedEvent& e) { return e.requestId == id; }, Duration::seconds(360));
  auto [event, failure] = co_await operationsSettled(std::move(answer));
  if (failure) {
    if (operationsIsTimeout(failure)) {
      throw WalletServiceFailure("The wallet did not answer the unlock", ErrorCode::walletNoAnswer);
    }
    std::rethrow_exception(failure);
  }
  co_return event;
}

Future<std::optional<std::int64_t>> BitcoinWalletService::quoteUnlockFee(std::int64_t lockingScriptLength) {
  auto self = shared_from_this();
  auto command =
      std::make_shared<const worker::QuoteUnlockFeeQuery>(worker::QuoteUnlockFeeQueryKeys{lockingScriptLength});
  const std::string id = command->messageId();
  Future<std::shared_ptr<const worker::UnlockFeeQuotedEvent>> answer = request<worker::UnlockFeeQuotedEvent>(
      command, [id](const worker::UnlockFeeQuotedEvent& e) { return e.requestId == id; }, Duration::seconds(60));
  auto [event, failure] = co_await operationsSettled(std::move(answer));
  if (failure) {
    // A quote that does not come within 60 seconds is no error: the caller gets nullopt and must
    // be able to go on without a fee.
    if (operationsIsTimeout(failure)) co_return std::nullopt;
    std::rethrow_exception(failure);
  }
  co_return event->fee;
}

Future<std::string> BitcoinWalletService::transactionBeef(std::string walletId, std::string txid) {
  auto self = shared_from_this();
  auto command = std::make_shared<const worker::TransactionBeefQuery>(
      worker::TransactionBeefQueryKeys{std::move(walletId), std::move(txid)});
  const std::string id = command->messageId();
  Future<std::shared_ptr<const worker::TransactionBeefEvent>> answer = request<worker::TransactionBeefEvent>(
      command, [id](const worker::TransactionBeefEvent& e) { return e.requestId == id; });
  // Awaited directly, without operationsSettled, because no failure is given another text here; a
  // passed limit reaches the caller as request raised it.
  std::shared_ptr<const worker::TransactionBeefEvent> event = co_await answer;
  // Missing or empty hex counts as lacking and ends in a StateError, which is what allows the
  // dereference below.
  accepted<StateError>(*event, {.unnamed = "no BEEF",
                                .emptyIsUnnamed = false,
                                .lacking = !event->beefHex || event->beefHex->empty()});
  co_return *event->beefHex;
}

Future<BenfordSplitResult> BitcoinWalletService::splitUTXOsToBenford(std::optional<std::int64_t> partSats,
                                                                     std::int64_t targetUtxoCount,
                                                                     std::vector<std::string> utxoKeys,
                                                                     std::string walletId) {
  auto self = shared_from_this();
  if (!initialized_ || !bridge_) throw StateError("BitcoinWalletService not initialized. Call initialize() first.");
  operationsLog().info("Starting Benford UTXO split for wallet " + walletId);
  operationsLog().info("  Target outputs per UTXO: " + std::to_string(targetUtxoCount));
  worker::SplitUTXOsToBenfordCommandKeys keys;
  keys.walletId = walletId;
  keys.targetUtxoCount = targetUtxoCount;
  keys.utxoKeys = std::move(utxoKeys);
  keys.partSats = partSats;
  // A fixed floor that callers cannot change; partSats, by contrast, is passed on as given and may
  // be empty.
  keys.minPartSats = 1000;
  tellBridge(std::make_shared<const worker::SplitUTXOsToBenfordCommand>(std::move(keys)));
  // Subscribed in the same step as the tell: nothing from the worker can
  // arrive before this line.
  Future<std::shared_ptr<const worker::BenfordSplitCompletedEvent>> answer =
      firstWalletEvent<worker::BenfordSplitCompletedEvent>(
          eventStream(), [walletId](const worker::BenfordSplitCompletedEvent& e) { return e.walletId == walletId; },
          Duration::seconds(300));
  // The match above is on the wallet id alone, so the first completion for this wallet ends the
  // wait, whichever split it belongs to.
  auto [event, failure] = co_await operationsSettled(std::move(answer));
  if (failure) {
    if (operationsIsTimeout(failure)) throw TimeoutError("Benford split operation timed out", Duration::seconds(300));
    std::rethrow_exception(failure);
  }
  // The refusal is fetched as a value, not thrown by accepted as elsewhere, so that it can be
  // logged before it is thrown.
  if (std::optional<WalletServiceFailure> refused =
          refusalOf<WalletServiceFailure>(*event, nullWhenUnnamed("Benford split failed"))) {
    operationsLog().severe("❌ " + refused->message());
    throw std::move(*refused);
  }
  BenfordSplitResult result{event->totalFeePaid, event->newUtxoCount, event->transactionCount};
  operationsLog().info("✅ Benford split completed:");
  operationsLog().info("   Transactions: " + std::to_string(result.transactions));
  operationsLog().info("   New UTXOs: " + std::to_string(result.newCoins));
  // The fee may be absent from the answer even when the split succeeded; the log then says
  // "unknown" and the result carries the empty value on.
  operationsLog().info("   Total fees: " + (result.feeSats ? result.feeSats->toString() + " sats" : "unknown"));
  co_return result;
}

// The stored extended private key is tried first and the recovery phrase only when there is none.
// A wallet with neither entry gives nullopt, while a stored text that cannot be parsed is not
// turned into nullopt here.
Future<std::optional<std::string>> BitcoinWalletService::getXPub(std::string walletId) {
  auto self = shared_from_this();
  std::optional<crypto::SecretBytes> xpriv =
      co_await keychain_.getEntry(host::SecureStorage::walletKey(host::SecureStorage::kXPrivPrefix, walletId));
  if (xpriv) {
    // The text is read through a view into xpriv, which has to stay alive until the key is parsed.
    const bsv::ExtendedPrivateKey key = bsv::ExtendedPrivateKey::fromString(host::secretTextView(*xpriv));
    co_return key.publicKey().toString();
  }
  std::optional<crypto::SecretBytes> phrase =
      co_await keychain_.getEntry(host::SecureStorage::walletKey(host::SecureStorage::kMnemonicPrefix, walletId));
  if (!phrase) co_return std::nullopt;
  // Only the phrase goes in, with no passphrase, so the result matches a wallet whose seed was
  // made the same way.
  const crypto::SecretBytes seed = bsv::bip39::mnemonicToSeed(host::secretTextView(*phrase));
  // The network decides the version prefix of the serialized key, so the same phrase gives a
  // different text on the main and the test network.
  const bsv::ExtendedPrivateKey master = bsv::ExtendedPrivateKey::fromSeed(
      bsv::ByteView(seed.data(), seed.size()), bsv::NetworkName::toAddressNetwork(network_));
  // This is the public key of the master itself, with no derivation step taken, whereas the branch
  // above returns the one at whatever level the stored key has.
  co_return master.publicKey().toString();
}

}  // namespace qm::app
