/*
 * Answers wallet requests that come from peers by turning each one into commands for the local
 * wallet and replying through a callback. handleWalletRequest starts a coroutine that answers a
 * stamp check by itself, and for the rest obtains the wallet facade and picks a handler by the
 * command's type. Handlers send a command or payment, wait for the matching wallet event and
 * answer with success or the wallet's refusal; what they throw is caught in one place and becomes
 * a failure answer. A separate path at the end posts payment notices to a peer's mailbox, where
 * failures are only logged.
 */
#include "app/services/p2p_wallet_request_handlers.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/models/error_code.h"
#include "app/models/invoice_parts.h"
#include "app/models/payment_request_ref.h"
#include "app/models/worker_answer.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/p2p_worker/wallet_request_messages.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_folders.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/receive_split_rule.h"
#include "app/services/wallet_policy_service.h"
#include "app/services/wallet_query_service.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "platform/value/base64.h"
#include "platform/value/bigint.h"
#include "platform/value/json.h"

namespace qm::app::p2p_service {

namespace pw = p2p_worker;

namespace {

constexpr std::string_view kUnavailable = "Wallet service not available";

// ---- the databases ----

class DatabaseWalletBook final : public P2PWalletBook {
 public:
  // The book keeps a reference to the databases, not a copy, so they must outlive it. The request
  // look-up is shared and may be null.
  DatabaseWalletBook(const DbService& databases, std::shared_ptr<PaymentRequestWallets> requests)
      : databases_(databases), requests_(std::move(requests)) {}

  // The opened query is dropped, since hasWallet opens its own. createInvoice awaits this before
  // any look-up, so an open that fails ends the request before a wallet is chosen.
  Future<void> open() override {
    (void)WalletQueryService::open(databases_);
    co_return;
  }
  // createInvoice puts this one test to the payment request's wallet, the payer's wallet and the
  // active wallet alike, so none of them is paid into unless it is found here with its keys.
  Future<bool> hasWallet(std::string walletId) override {
    WalletQueryService query = WalletQueryService::open(databases_);
    Future<std::optional<WalletInfo>> found = query.getWallet(std::move(walletId));
    const std::optional<WalletInfo> wallet = co_await found;
    // A wallet being deleted reads as none; one without its keys here cannot
    // take a payment.
    co_return wallet.has_value() && wallet->keysOnDevice;
  }
  Future<ReceiveSplit> receiveSplitOf(std::string walletId) override {
    const WalletPolicyService policies = WalletPolicyService::fromDbService(databases_);
    Future<ReceiveSplit> split = policies.receiveSplitOf(std::move(walletId));
    co_return co_await split;
  }
  Future<std::optional<std::string>> paymentRequestWallet(std::string ref) override {
    // Without a request look-up no reference leads to a wallet, and createInvoice goes on with the
    // wallet the payer named.
    if (!requests_) co_return std::nullopt;
    Future<std::optional<std::string>> wallet = requests_->walletOfRequest(std::move(ref));
    co_return co_await wallet;
  }

 private:
  const DbService& databases_;
  std::shared_ptr<PaymentRequestWallets> requests_;
};

// ---- checks of a stamp request ----

bool isHexText(const std::string& text) {
  // Two digits make a byte, so an odd length is refused, as is empty text: "0aF3" passes, "abc"
  // and "" do not.
  if (text.empty() || text.size() % 2 != 0) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// Why the request cannot be stamped, or none.
std::optional<std::string> stampRequestFault(const pw::WalletValidateStampRequestCommand& c) {
  // Each field is paired with its name so that the fault can say which one is wrong. The pointers
  // refer into the command and are used only within this call.
  const std::pair<std::string_view, const std::string*> hexKeys[] = {
      {"tokenIdHex", &c.tokenIdHex}, {"prevTokenTxHex", &c.prevTokenTxHex}, {"prevWitnessTxHex", &c.prevWitnessTxHex}};
  // The first fault found is the one reported. With a tokenIdHex of "abc" the answer reads
  // "tokenIdHex is not hexadecimal text", and the later fields are not looked at.
  for (const auto& [name, value] : hexKeys) {
    if (!isHexText(*value)) return std::string(name) + " is not hexadecimal text";
  }
  // Zero is accepted for both the count and the threshold; only negative numbers are faults.
  if (c.stampCount < 0) return std::string("stampCount is below zero");
  if (c.threshold < 0) return std::string("threshold is below zero");
  return std::nullopt;
}

// ---- output specifications ----

std::string lowerCased(std::string text) {
  // Only A to Z change, whatever the locale, and other bytes pass through untouched. The result
  // goes into plugin action and script names, so "AT" and "at" must end up as the same text.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  return text;
}

// Describes one output that the wallet's token plugin is to build. The script type and params vary
// by request, while the plugin id and the amount are fixed constants shared by every token
// transaction made here.
ValueMap pluginOutput(std::string scriptType, ValueMap params) {
  ValueMapBuilder out;
  out.set("type", Value("plugin"));
  out.set("pluginId", Value(std::string(WalletServiceRequests::kTokenPlugin)));
  out.set("pluginScriptType", Value(std::move(scriptType)));
  out.set("params", Value(std::move(params)));
  out.set("amount", Value(std::string(WalletServiceRequests::kTokenOutputSats)));
  return std::move(out).build();
}

// Describes a plain payment output. With no address the key is left out altogether instead of
// being set to empty text, so the wallet can tell the two apart. The amount travels as decimal
// text.
ValueMap p2pkhOutput(std::optional<std::string> address, std::string amount) {
  ValueMapBuilder out;
  out.set("type", Value("p2pkh"));
  if (address) out.set("address", Value(std::move(*address)));
  out.set("amount", Value(std::move(amount)));
  return std::move(out).build();
}

// A peer may write an amount as text or as a number, and both come out alike: "1200" and 1200 each
// give "1200". Any other kind of value is passed on as its JSON text, so nothing is rejected here.
std::string decimalText(const Value& v) {
  if (v.isText()) return v.asText();
  if (v.isInt()) return std::to_string(v.asInt());
  return jsonEncode(v);
}

// Responses carry error codes as names, not numbers. No code stays no code, which leaves the field
// unset in the answer.
std::optional<std::string> errorCodeName(const std::optional<ErrorCode>& code) {
  if (!code) return std::nullopt;
  return std::string(wallet::enumName(*code));
}

// The refusal's code when it names one: an unknown code is none to a peer.
std::optional<ErrorCode> knownCode(const WorkerRefusal& refused) {
  if (refused.code() == ErrorCode::unknown) return std::nullopt;
  return refused.code();
}

// ---- the answers ----

template <class Response, class Keys>
void answerWith(const P2PWalletAnswer& answer, Keys keys) {
  // The caller must name the response type, as nothing in the arguments determines it. The message
  // is built once and handed over as shared and immutable.
  answer(std::make_shared<const Response>(std::move(keys)));
}

// The failure answer of a request: its response with success false and the
// error, every other field left empty.
void answerFailure(const pw::P2PIsolateMessage& request, const P2PWalletAnswer& answer, std::string error) {
  // The request is seen here only as the common message type, so the id is read by field name. A
  // missing or non-text id becomes empty text, and the failure is still answered.
  const std::string correlationId =
      request.valueOf("correlationId").isText() ? request.valueOf("correlationId").asText() : std::string();
  // The response type has to match the request type, hence one branch for each. A request type
  // that matches no branch gets no answer, so a new request needs a branch here as well as one in
  // handle and a prefix in failurePrefix.
  const std::string_view type = request.messageType();
  if (type == pw::WalletCreateInvoiceCommand::kType) {
    answerWith<pw::WalletCreateInvoiceResponse>(
        answer, pw::WalletCreateInvoiceResponseKeys{.correlationId = correlationId, .error = std::move(error)});
  } else if (type == pw::WalletPayInvoiceCommand::kType) {
    answerWith<pw::WalletPayInvoiceResponse>(
        answer, pw::WalletPayInvoiceResponseKeys{.correlationId = correlationId, .error = std::move(error)});
  } else if (type == pw::WalletValidateBEEFCommand::kType) {
    answerWith<pw::WalletValidateBEEFResponse>(
        answer, pw::WalletValidateBEEFResponseKeys{.correlationId = correlationId, .error = std::move(error)});
  } else if (type == pw::WalletGetReceiveAddressCommand::kType) {
    answerWith<pw::WalletGetReceiveAddressResponse>(
        answer, pw::WalletGetReceiveAddressResponseKeys{.correlationId = correlationId, .error = std::move(error)});
  } else if (type == pw::WalletProvisionWitnessFundingCommand::kType) {
    answerWith<pw::WalletProvisionWitnessFundingResponse>(
        answer,
        pw::WalletProvisionWitnessFundingResponseKeys{.correlationId = correlationId, .error = std::move(error)});
  } else if (type == pw::WalletBuildTokenTransferCommand::kType) {
    answerWith<pw::WalletBuildTokenTransferResponse>(
        answer, pw::WalletBeefTxidResponseKeys{.correlationId = correlationId, .error = std::move(error)});
  } else if (type == pw::WalletBuildWitnessTxCommand::kType) {
    answerWith<pw::WalletBuildWitnessTxResponse>(
        answer, pw::WalletBuildWitnessTxResponseKeys{.correlationId = correlationId, .error = std::move(error)});
  } else if (type == pw::WalletImportTokenBeefCommand::kType) {
    answerWith<pw::WalletImportTokenBeefResponse>(
        answer, pw::WalletErrorResponseKeys{.correlationId = correlationId, .error = std::move(error)});
  } else if (type == pw::WalletValidateStampRequestCommand::kType) {
    answerWith<pw::WalletValidateStampRequestResponse>(
        answer, pw::WalletValidateStampRequestResponseKeys{.correlationId = correlationId, .error = std::move(error)});
  } else if (type == pw::WalletBuildStampTxCommand::kType) {
    answerWith<pw::WalletBuildStampTxResponse>(
        answer, pw::WalletBuildStampTxResponseKeys{.correlationId = correlationId, .error = std::move(error)});
  }
}

// The log prefix of a request's failure guard.
std::string_view failurePrefix(std::string_view type) {
  if (type == pw::WalletCreateInvoiceCommand::kType) return "[P2PCoordinator] ❌ Create invoice failed: ";
  if (type == pw::WalletPayInvoiceCommand::kType) return "[P2PCoordinator] ❌ Pay invoice failed: ";
  if (type == pw::WalletValidateBEEFCommand::kType) return "[P2PCoordinator] ❌ Validate BEEF failed: ";
  if (type == pw::WalletGetReceiveAddressCommand::kType) return "[P2PCoordinator] ❌ Get receive address failed: ";
  if (type == pw::WalletProvisionWitnessFundingCommand::kType) {
    return "[P2PCoordinator] ❌ Provision witness funding failed: ";
  }
  if (type == pw::WalletBuildTokenTransferCommand::kType) return "[P2PCoordinator] ❌ Build token transfer failed: ";
  if (type == pw::WalletBuildWitnessTxCommand::kType) return "[P2PCoordinator] ❌ Build witness TX failed: ";
  if (type == pw::WalletImportTokenBeefCommand::kType) return "[P2PCoordinator] ❌ Import token BEEF failed: ";
  if (type == pw::WalletValidateStampRequestCommand::kType) return "[P2PCoordinator] Stamp validation error: ";
  if (type == pw::WalletBuildStampTxCommand::kType) return "[P2PCoordinator] Build stamp TX failed: ";
  return "[P2PCoordinator] ❌ Wallet request failed: ";
}

// Decides only whether a missing wallet service is logged. The other wallet requests get the same
// failure answer without a console line.
bool isPaymentRequest(std::string_view type) {
  return type == pw::WalletCreateInvoiceCommand::kType || type == pw::WalletPayInvoiceCommand::kType ||
         type == pw::WalletValidateBEEFCommand::kType;
}

// ---- the handlers, each given a connected wallet facade ----

struct Handling {
  // What a handler needs besides its command. It is passed by value, so each handler's coroutine
  // frame shares ownership of the wallet and the book across its waits. The book may be null; only
  // createInvoice uses it, and handle checks it first.
  std::shared_ptr<BitcoinWalletService> wallet;
  std::shared_ptr<P2PWalletBook> book;
  P2PWalletAnswer answer;
};

// Picks the wallet that takes the payment, asks it for addresses and answers with them. The order
// is the wallet of a payment request referred to in the description, then the wallet the payer
// named, then the active one. If the request belongs to wallet A and the payer named B, A is used
// when it is here, otherwise B, otherwise the active wallet.
Future<void> createInvoice(const pw::WalletCreateInvoiceCommand& c, Handling h) {
  Future<void> opened = h.book->open();
  co_await opened;
  std::string target = c.walletId;
  if (const std::optional<std::string> ref = PaymentRequestRef::inNote(c.description)) {
    Future<std::optional<std::string>> named = h.book->paymentRequestWallet(*ref);
    const std::optional<std::string> requestWallet = co_await named;
    // A reference that leads to no wallet, or to one that is not here, is not an error: the target
    // stays as the payer named it.
    if (requestWallet) {
      Future<bool> exists = h.book->hasWallet(*requestWallet);
      if (co_await exists) {
        target = *requestWallet;
        consoleLine("[P2PCoordinator] Payment for request " + *ref + " goes into its wallet " + target);
      }
    }
  }
  if (!target.empty()) {
    Future<bool> exists = h.book->hasWallet(target);
    if (!co_await exists) {
      consoleLine("[P2PCoordinator] ⚠️ Payer named wallet " + target +
                  ", which is not here; using the active wallet");
      // An empty target is the sign for the next step to try the active wallet, so a named wallet
      // that is not here must be cleared and not kept.
      target.clear();
    }
  }
  if (target.empty()) {
    // The active wallet as the facade holds it, which is never one being
    // deleted nor one without its keys here; the worker is told which, so
    // a wallet it still took for active is never paid into.
    const std::string active = h.wallet->activeWalletId();
    if (!active.empty()) {
      Future<bool> exists = h.book->hasWallet(active);
      if (co_await exists) target = active;
    }
  }
  if (target.empty() && !h.wallet->activeWalletKnown()) {
    // Not known is not none: the active wallet may be one that can take it
    // once the keychain reads.
    consoleLine("[P2PCoordinator] ❌ The active wallet is not known yet; the payment is not taken now");
    answerWith<pw::WalletCreateInvoiceResponse>(
        h.answer, pw::WalletCreateInvoiceResponseKeys{.correlationId = c.correlationId,
                                                      .error = "The active wallet is not known yet",
                                                      .errorCode = errorCodeName(ErrorCode::walletNotReady)});
    co_return;
  }
  // Reached only when the active wallet's state is known, so this refusal is about there being no
  // usable wallet, while the one above is about not knowing yet. The two codes let the peer tell
  // them apart.
  if (target.empty()) {
    consoleLine("[P2PCoordinator] ❌ No wallet here can take the payment");
    answerWith<pw::WalletCreateInvoiceResponse>(
        h.answer, pw::WalletCreateInvoiceResponseKeys{.correlationId = c.correlationId,
                                                      .error = "No wallet here can take the payment",
                                                      .errorCode = errorCodeName(ErrorCode::paymentPayeeNoWallet)});
    co_return;
  }
  // Empty means the payment is not split. The same test later decides how many addresses are asked
  // for and whether the answer lists outputs.
  std::vector<std::int64_t> parts;
  if (c.split) {
    const std::optional<BigInt> amount = BigInt::tryParse(c.amount);
    // Only a whole amount from 1 up to the 64-bit limit can be cut into parts. Anything else skips
    // the split and goes on as a single payment.
    if (amount && *amount >= BigInt(1) && amount->fitsInt64()) {
      Future<ReceiveSplit> splitRead = h.book->receiveSplitOf(target);
      const ReceiveSplit split = co_await splitRead;
      std::vector<std::int64_t> cut = ReceiveSplitRule::parts(amount->toInt64(), split);
      // A single part is no split, so a cut into one is dropped and the answer has the plain form
      // without outputs.
      if (cut.size() >= 2) parts = std::move(cut);
    }
  }
  worker::CreateInvoiceCommandKeys keys;
  keys.walletId = target;
  keys.amount = BigInt::parse(c.amount);
  keys.description = c.description;
  // One address for each part, so that every part is paid to its own: a cut into three asks for 3
  // addresses, an unsplit payment for 1.
  keys.numberOfAddresses = parts.empty() ? 1 : static_cast<std::int64_t>(parts.size());
  auto command = std::make_shared<const worker::CreateInvoiceCommand>(std::move(keys));
  // The event is matched by the command's own message id, since the invoice id is not known until
  // the wallet answers. This keeps apart invoices being created at the same time.
  const std::string id = command->messageId();
  Future<std::shared_ptr<const worker::InvoiceCreatedEvent>> created =
      WalletServiceRequests::waitForWalletEvent<worker::InvoiceCreatedEvent>(
          "InvoiceCreatedEvent", h.wallet->eventStream(),
          [id](const worker::InvoiceCreatedEvent& e) { return e.messageId() == id; });
  // Sent only after the wait is in place; the other way round, a quick answer could pass before
  // anyone listens for it.
  h.wallet->sendCommand(command);
  const std::shared_ptr<const worker::InvoiceCreatedEvent> event = co_await created;
  // The peer hears the wallet's own code, or that no invoice was made.
  const std::optional<WorkerRefusal> refused = refusalOf(*event, {.unnamed = "wallet returned no payment address",
                                                                  .emptyIsUnnamed = false,
                                                                  .code = ErrorCode::paymentNoInvoice,
                                                                  .classify = false,
                                                                  .lacking = event->addresses.empty()});
  if (!refused) {
    // The wallet and invoice ids are taken from the event, so the peer is told where the wallet
    // really put the invoice, which may differ from the wallet it named.
    pw::WalletCreateInvoiceResponseKeys out{.correlationId = c.correlationId,
                                            .success = true,
                                            .walletId = event->walletId,
                                            .invoiceId = event->invoiceId,
                                            .addresses = event->addresses,
                                            .expiresAt = event->expiresAt,
                                            .network = h.wallet->network()};
    if (!parts.empty()) {
      // Addresses and parts are paired up, so their numbers must agree. Asking for 3 and getting 2
      // throws before anything is answered, and handle turns that into the failure answer.
      if (event->addresses.size() != parts.size()) {
        throw StateError("The wallet gave " + std::to_string(event->addresses.size()) + " addresses for " +
                         std::to_string(parts.size()) + " parts");
      }
      std::vector<ValueMap> outputs;
      for (const InvoicePart& part : InvoiceParts::outputs(event->addresses, parts)) outputs.push_back(part.toJson());
      out.outputs = std::move(outputs);
    }
    answerWith<pw::WalletCreateInvoiceResponse>(h.answer, std::move(out));
    co_return;
  }
  consoleLine("[P2PCoordinator] ❌ Wallet refused to create an invoice: " + refused->message());
  answerWith<pw::WalletCreateInvoiceResponse>(
      h.answer, pw::WalletCreateInvoiceResponseKeys{.correlationId = c.correlationId,
                                                    .error = refused->message(),
                                                    .errorCode = errorCodeName(refused->code())});
}

// Pays a peer's invoice and returns the transaction to it. The network is compared first, before
// any command goes out, so an invoice for the other network costs nothing. An invoice that names
// no network skips the comparison.
Future<void> payInvoice(const pw::WalletPayInvoiceCommand& c, Handling h) {
  const std::string& walletNetwork = h.wallet->network();
  if (c.network && *c.network != walletNetwork) {
    consoleLine("[P2PCoordinator] ❌ Invoice is for " + *c.network + ", this wallet is on " + walletNetwork);
    answerWith<pw::WalletPayInvoiceResponse>(
        h.answer, pw::WalletPayInvoiceResponseKeys{
                      .correlationId = c.correlationId,
                      .error = "The payee's invoice is for " + WalletServiceRequests::networkName(*c.network) +
                               "; this wallet is on " + WalletServiceRequests::networkName(walletNetwork),
                      .errorCode = *c.network == "main" ? "paymentPayeeOnMainnet" : "paymentPayeeOnTestnet"});
    co_return;
  }
  // The answer is recognised by invoice id here, not by message id as in createInvoice, because
  // the invoice already has one that both the command and the event carry.
  const std::string invoiceId = c.invoiceId;
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> created =
      WalletServiceRequests::waitForWalletEvent<worker::BEEFCreatedEvent>(
          "BEEFCreatedEvent", h.wallet->eventStream(),
          [invoiceId](const worker::BEEFCreatedEvent& e) { return e.invoiceId == invoiceId; });
  // Stays unset when the peer sent no outputs, which is not the same as an empty list. The
  // addresses and the total amount are passed on in both cases.
  std::optional<std::vector<ValueMap>> specs;
  if (c.outputs) {
    specs.emplace();
    for (const ValueMap& part : *c.outputs) {
      const Value* address = part.find("address");
      const Value* sats = part.find("sats");
      // A part without a text address gives an output with no address key, and one without sats
      // gives an empty amount. Parts are not dropped, so the list keeps the peer's number and
      // order of outputs.
      specs->push_back(
          p2pkhOutput(address != nullptr && address->isText() ? std::optional(address->asText()) : std::nullopt,
                      sats != nullptr ? decimalText(*sats) : std::string()));
    }
  }
  worker::PayInvoiceCommandKeys keys;
  keys.walletId = c.walletId;
  keys.invoiceId = c.invoiceId;
  keys.addresses = c.addresses;
  keys.amount = BigInt::parse(c.amount);
  keys.outputSpecs = std::move(specs);
  keys.counterpartyMarker = c.counterpartyMarker;
  keys.memo = c.memo;
  h.wallet->sendCommand(std::make_shared<const worker::PayInvoiceCommand>(std::move(keys)));
  const std::shared_ptr<const worker::BEEFCreatedEvent> event = co_await created;
  // The peer hears the wallet's own code, or none, and its words, or the
  // step's name when it gave none; the log gives the wallet's words alone.
  if (const std::optional<WorkerRefusal> refused = refusalOf(
          *event, {.unnamed = "BEEF creation failed", .emptyIsUnnamed = false, .classify = false})) {
    const Reading logged{.context = "BEEF creation failed", .unnamed = "", .emptyIsUnnamed = false};
    // The event is read a second time only to get other wording for the log. The dereference
    // relies on a refusal found by the first reading being found by this one too.
    consoleLine("[P2PCoordinator] ❌ " + refusalOf(*event, logged)->message());
    std::optional<ErrorCode> code = knownCode(*refused);
    // The wallet speaks of an address on the wrong network; to the peer that means the payee's
    // invoice was for that network. These two codes are translated to the same ones the network
    // comparison above gives, and other codes pass unchanged.
    if (code == ErrorCode::addressMainnet) code = ErrorCode::paymentPayeeOnMainnet;
    if (code == ErrorCode::addressTestnet) code = ErrorCode::paymentPayeeOnTestnet;
    answerWith<pw::WalletPayInvoiceResponse>(
        h.answer, pw::WalletPayInvoiceResponseKeys{
                      .correlationId = c.correlationId, .error = refused->message(), .errorCode = errorCodeName(code)});
    co_return;
  }
  answerWith<pw::WalletPayInvoiceResponse>(
      h.answer,
      pw::WalletPayInvoiceResponseKeys{
          .correlationId = c.correlationId, .success = true, .beef = event->beefBytesBase64, .txid = event->txid});
}

// The two answers of a payment check: the first (acceptance or the result)
// and the final result.
struct ValidationWaits {
  // Each completer can be completed once only, so every writer tests isCompleted before it writes.
  // The subscription is kept beside them so that the handler can cancel it.
  Completer<worker::WalletMessagePtr> first;
  Completer<std::shared_ptr<const worker::BEEFValidationResultEvent>> last;
  StreamSubscription<worker::WalletMessagePtr> subscription;
};

// Checks an incoming payment and may speak twice. If the final result comes first, it is the only
// answer. If the wallet first accepts the payment, the peer is answered at once and the network
// outcome follows as a separate message. The command is held by reference, which works because
// handle keeps the request alive while it awaits this coroutine.
Future<void> validateBeef(const pw::WalletValidateBEEFCommand& c, Handling h,
                          std::function<void(P2PMessagePtr)> sendResult) {
  auto waits = std::make_shared<ValidationWaits>();
  const std::string invoiceId = c.invoiceId;
  // The listener holds the waits weakly because they own the subscription that owns the listener;
  // a strong pointer would form a ring that keeps all of them alive.
  std::weak_ptr<ValidationWaits> weak = waits;
  waits->subscription = h.wallet->eventStream().listen(
      [weak, invoiceId](const worker::WalletMessagePtr& m) {
        auto w = weak.lock();
        if (!w) return;
        if (auto accepted = std::dynamic_pointer_cast<const worker::PaymentAcceptedEvent>(m)) {
          // Events for other invoices arrive on the same stream and are passed over. An acceptance
          // settles the first wait only, as the network's outcome is still to come.
          if (accepted->invoiceId == invoiceId && !w->first.isCompleted()) w->first.complete(m);
          return;
        }
        if (auto result = std::dynamic_pointer_cast<const worker::BEEFValidationResultEvent>(m)) {
          if (result->invoiceId != invoiceId) return;
          // A result with no acceptance before it also ends the first wait, so the peer need not
          // wait for an acceptance that may not come.
          if (!w->first.isCompleted()) w->first.complete(m);
          // A result still awaiting its header is not the last word, so the final wait goes on
          // until one comes without that mark.
          if (!result->awaitingHeader && !w->last.isCompleted()) w->last.complete(result);
        }
      },
      nullptr,
      [weak] {
        // The wallet stopped: neither answer can come any more.
        auto w = weak.lock();
        if (!w) return;
        const auto closed = std::make_exception_ptr(StateError("The wallet event stream closed"));
        // With an acceptance already in, only the final wait fails here. Without one the first
        // wait fails too, and its error travels to handle, which answers the request as failed.
        if (!w->first.isCompleted()) w->first.completeError(closed);
        if (!w->last.isCompleted()) w->last.completeError(closed);
      });
  // The subscription ends with the handler, however it ends.
  struct EndSubscription {
    std::shared_ptr<ValidationWaits> waits;
    ~EndSubscription() { waits->subscription.cancel(); }
  } end{waits};

  worker::ValidateBEEFCommandKeys keys;
  keys.walletId = c.walletId;
  keys.beefBytesBase64 = c.beef;
  keys.invoiceId = c.invoiceId;
  keys.fromCounterparty = c.fromCounterparty;
  keys.memo = c.memo;
  // The listener is already in place at this point, so neither the acceptance nor a quick result
  // can be missed.
  h.wallet->sendCommand(std::make_shared<const worker::ValidateBEEFCommand>(std::move(keys)));

  // A timeout here is thrown on to handle, which sends the failure answer. That is right only
  // because nothing has been answered yet.
  Future<worker::WalletMessagePtr> firstWait =
      timeout(waits->first.future(), WalletServiceRequests::kFirstValidationWait);
  const worker::WalletMessagePtr first = co_await firstWait;
  if (auto result = std::dynamic_pointer_cast<const worker::BEEFValidationResultEvent>(first)) {
    answerWith<pw::WalletValidateBEEFResponse>(
        h.answer, pw::WalletValidateBEEFResponseKeys{.correlationId = c.correlationId,
                                                     .success = true,
                                                     .valid = result->valid,
                                                     .txid = result->txid,
                                                     .error = result->valid ? std::nullopt : result->error,
                                                     .broadcasted = result->broadcasted,
                                                     .networkStatus = result->networkStatus,
                                                     .broadcastError = result->broadcastError,
                                                     .networkFinal = true});
    co_return;
  }
  // The listener completes the first wait with one of two event types, and the result type
  // returned above, so this cast finds an acceptance.
  const auto accepted = std::dynamic_pointer_cast<const worker::PaymentAcceptedEvent>(first);
  answerWith<pw::WalletValidateBEEFResponse>(
      h.answer, pw::WalletValidateBEEFResponseKeys{.correlationId = c.correlationId,
                                                   .success = true,
                                                   .valid = true,
                                                   .txid = accepted->txid,
                                                   .broadcasted = true,
                                                   .networkStatus = accepted->networkStatus,
                                                   .networkFinal = false});
  Future<std::shared_ptr<const worker::BEEFValidationResultEvent>> finalWait =
      timeout(waits->last.future(), WalletServiceRequests::kFinalValidationWait);
  std::shared_ptr<const worker::BEEFValidationResultEvent> settled;
  std::exception_ptr silence;
  // Unlike the first wait, a timeout or closed stream must not leave this handler: handle would
  // then send a failure answer for a request that was already answered as accepted.
  try {
    settled = co_await finalWait;
  } catch (...) {
    // The request is answered already; whatever ends the wait is only
    // logged.
    silence = std::current_exception();
  }
  if (silence) {
    consoleLine("[P2PCoordinator] ⚠️ No network answer for invoice " + c.invoiceId + ": " + errorText(silence));
    co_return;
  }
  // All three must hold: the payment is valid, a status was given, and it is one that counts as
  // seen by the network. A valid payment with no status is therefore reported as not on the
  // network.
  const bool onNetwork =
      settled->valid && settled->networkStatus && WalletServiceRequests::onNetwork(*settled->networkStatus);
  sendResult(std::make_shared<const pw::PaymentNetworkResult>(
      pw::PaymentNetworkResultKeys{.txid = settled->txid.value_or(accepted->txid),
                                   .invoiceId = c.invoiceId,
                                   .networkStatus = settled->networkStatus,
                                   .onNetwork = onNetwork,
                                   .error = settled->valid ? settled->broadcastError : settled->error}));
}

// Gets an address by creating an invoice of 546 in the named wallet and taking its first address.
// The peer sees the address only, not the invoice behind it.
Future<void> getReceiveAddress(const pw::WalletGetReceiveAddressCommand& c, Handling h) {
  Future<std::shared_ptr<const worker::InvoiceCreatedEvent>> created = h.wallet->createInvoice(BigInt(546), c.walletId);
  const std::shared_ptr<const worker::InvoiceCreatedEvent> invoice = co_await created;
  // Taking the front of an empty list would be undefined, so a reply without addresses is thrown
  // and answered as a failure.
  if (invoice->addresses.empty()) throw StateError("The wallet gave no receive address");
  answerWith<pw::WalletGetReceiveAddressResponse>(
      h.answer, pw::WalletGetReceiveAddressResponseKeys{
                    .correlationId = c.correlationId, .success = true, .address = invoice->addresses.front()});
}

// Prepares two separate outputs, 546 and 1000, in a single payment from the wallet to two of its
// own fresh addresses.
Future<void> provisionWitnessFunding(const pw::WalletProvisionWitnessFundingCommand& c, Handling h) {
  // Both outputs go back to the wallet itself: the funding is for the
  // witness transaction the wallet builds later.
  Future<std::string> firstAddress = h.wallet->newReceiveAddress(c.walletId);
  std::string small = co_await firstAddress;
  // Asked for only once the first address has arrived, so each output gets an address from its own
  // request.
  Future<std::string> secondAddress = h.wallet->newReceiveAddress(c.walletId);
  std::string large = co_await secondAddress;
  std::vector<ValueMap> outputs = {p2pkhOutput(std::move(small), "546"), p2pkhOutput(std::move(large), "1000")};
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> paid = h.wallet->sendPayment(std::move(outputs), c.walletId);
  const std::shared_ptr<const worker::BEEFCreatedEvent> payment = co_await paid;
  answerWith<pw::WalletProvisionWitnessFundingResponse>(
      h.answer, pw::WalletProvisionWitnessFundingResponseKeys{.correlationId = c.correlationId,
                                                              .success = true,
                                                              .fundingTxHex = payment->txid,
                                                              .fundingTxHash = payment->txid});
}

// Has the wallet build and pay for a token transfer by sending an ordinary payment whose single
// output is a plugin output. The archetype picks both the action and the script type: "AT" gives
// "at.transfer" and "pp1_at".
Future<void> buildTokenTransfer(const pw::WalletBuildTokenTransferCommand& c, Handling h) {
  const std::string archetype = lowerCased(c.archetype);
  ValueMapBuilder params;
  params.set("action", Value(archetype + ".transfer"));
  params.set("prevTokenTxHex", Value(c.parentTokenTxHex));
  params.set("prevWitnessTxHex", Value(c.prevWitnessTxHex));
  params.set("tokenIdHex", Value(c.tokenIdHex));
  params.set("recipientAddress", Value(c.recipientAddress));
  params.set("fundingTxHex", Value(c.tokenFundingTxHex));
  params.set("witnessFundingTxHex", Value(c.witnessFundingTxHash));
  // The amount key is present only when the peer gave one, so the plugin sees no made-up value for
  // transfers without it.
  if (c.amount) params.set("amount", Value(*c.amount));
  std::vector<ValueMap> outputs = {pluginOutput("pp1_" + archetype, std::move(params).build())};
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> paid = h.wallet->sendPayment(std::move(outputs), c.walletId);
  const std::shared_ptr<const worker::BEEFCreatedEvent> payment = co_await paid;
  answerWith<pw::WalletBuildTokenTransferResponse>(
      h.answer, pw::WalletBeefTxidResponseKeys{.correlationId = c.correlationId,
                                               .success = true,
                                               .beefBase64 = payment->beefBytesBase64,
                                               .txid = payment->txid});
}

// Works like buildTokenTransfer, with the archetype's witness action in place of its transfer
// action. Only the transaction id goes back to the peer, not the transaction itself.
Future<void> buildWitnessTx(const pw::WalletBuildWitnessTxCommand& c, Handling h) {
  const std::string archetype = lowerCased(c.archetype);
  ValueMapBuilder params;
  params.set("action", Value(archetype + ".witness"));
  params.set("tokenTxHex", Value(c.tokenTxHex));
  params.set("parentTokenTxHex", Value(c.parentTokenTxHex));
  params.set("tokenChangePKH", Value(c.tokenChangePKH));
  params.set("fundingTxHex", Value(c.witnessFundingTxHex));
  std::vector<ValueMap> outputs = {pluginOutput("pp1_" + archetype, std::move(params).build())};
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> paid = h.wallet->sendPayment(std::move(outputs), c.walletId);
  const std::shared_ptr<const worker::BEEFCreatedEvent> payment = co_await paid;
  answerWith<pw::WalletBuildWitnessTxResponse>(
      h.answer, pw::WalletBuildWitnessTxResponseKeys{
                    .correlationId = c.correlationId, .success = true, .witnessTxid = payment->txid});
}

// The archetype is fixed to "at" here, as the command brings none to choose from. One action
// covers both the stamp and its witness, which is why the payment event can carry a second
// transaction id.
Future<void> buildStampTx(const pw::WalletBuildStampTxCommand& c, Handling h) {
  ValueMapBuilder params;
  params.set("action", Value("at.stampWithWitness"));
  params.set("prevTokenTxHex", Value(c.prevTokenTxHex));
  params.set("prevWitnessTxHex", Value(c.prevWitnessTxHex));
  params.set("stampMetadata", Value(c.stampMetadata));
  std::vector<ValueMap> outputs = {pluginOutput("pp1_at", std::move(params).build())};
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> paid = h.wallet->sendPayment(std::move(outputs), c.walletId);
  const std::shared_ptr<const worker::BEEFCreatedEvent> payment = co_await paid;
  answerWith<pw::WalletBuildStampTxResponse>(
      h.answer, pw::WalletBuildStampTxResponse::succeeded(c, payment->beefBytesBase64, payment->txid,
                                                          payment->witnessTxid.value_or("")));
}

// Hands a token transaction received from a peer to the wallet and reports whether it was taken
// in. The event is matched by the transaction id the sender stated, and the wait is set up before
// the command is sent.
Future<void> importTokenBeef(const pw::WalletImportTokenBeefCommand& c, Handling h) {
  const std::string txid = c.transferTxid;
  Future<std::shared_ptr<const worker::TransactionImportedEvent>> imported =
      WalletServiceRequests::waitForWalletEvent<worker::TransactionImportedEvent>(
          "TransactionImportedEvent", h.wallet->eventStream(),
          [txid](const worker::TransactionImportedEvent& e) { return e.transactionId == txid; });
  worker::ImportTransactionKeys keys;
  keys.walletId = c.walletId;
  keys.transactionId = c.transferTxid;
  // The peer sends the transaction as base64 text, while the worker's command takes the raw bytes.
  keys.beef = base64Decode(c.beefBase64);
  keys.fromCounterparty = c.senderPeerId;
  h.wallet->sendCommand(std::make_shared<const worker::ImportTransactionCommand>(std::move(keys)));
  const std::shared_ptr<const worker::TransactionImportedEvent> event = co_await imported;
  // The answer repeats the worker's words as they came: the peer's reader
  // has its own for a refusal that names none.
  answerWith<pw::WalletImportTokenBeefResponse>(
      h.answer, pw::WalletErrorResponseKeys{
                    .correlationId = c.correlationId, .success = !refusalOf(*event), .error = event->error});
}

}  // namespace

// The caller gets the interface only. The databases are kept by reference inside the book and must
// live as long as it does.
std::shared_ptr<P2PWalletBook> databaseWalletBook(const DbService& databases,
                                                  std::shared_ptr<PaymentRequestWallets> requests) {
  return std::make_shared<DatabaseWalletBook>(databases, std::move(requests));
}

// The object must be owned by a shared_ptr, because handle and deliverNotice call
// shared_from_this, which throws on an object that is not.
std::shared_ptr<WalletServiceRequests> WalletServiceRequests::create(Options options) {
  return std::shared_ptr<WalletServiceRequests>(new WalletServiceRequests(std::move(options)));
}

// The comparison is exact and case-sensitive. Any status outside these three counts as not on the
// network.
bool WalletServiceRequests::onNetwork(std::string_view status) {
  return status == "SEEN_ON_NETWORK" || status == "SEEN_MULTIPLE_NODES" || status == "MINED";
}

// Gives the name shown in messages to the peer. Everything except "main" reads as testnet.
std::string WalletServiceRequests::networkName(std::string_view network) {
  return network == "main" ? "mainnet" : "testnet";
}

// Returns without waiting for the wallet; the outcome reaches the caller through the answer
// callback alone. A null request or an empty callback is dropped, since there would be nothing to
// handle or nobody to tell.
void WalletServiceRequests::handleWalletRequest(P2PMessagePtr request, P2PWalletAnswer answer) {
  if (!request || !answer) return;
  Future<void> handled = handle(std::move(request), std::move(answer));
  (void)handled;
}

// Request and callback are taken by value so that they live in this coroutine's frame. The
// handlers only borrow the command from it, so this must go on awaiting them until they are done.
Future<void> WalletServiceRequests::handle(P2PMessagePtr request, P2PWalletAnswer answer) {
  // The handler holds itself and its command until it has answered.
  auto self = shared_from_this();
  const std::string_view type = request->messageType();

  // A stamp check looks only at the request's own fields, so it is settled before the wallet is
  // asked for and gets an answer even when no wallet service is there. On success the peer's
  // wallet id is simply repeated.
  if (const auto* stamp = dynamic_cast<const pw::WalletValidateStampRequestCommand*>(request.get())) {
    const std::optional<std::string> fault = stampRequestFault(*stamp);
    if (fault) {
      consoleLine(std::string(failurePrefix(type)) + *fault);
      answerFailure(*request, answer, *fault);
    } else {
      answerWith<pw::WalletValidateStampRequestResponse>(
          answer, pw::WalletValidateStampRequestResponseKeys{
                      .correlationId = stamp->correlationId, .success = true, .walletId = stamp->walletId});
    }
    co_return;
  }

  // The wallet is asked for anew with each request that needs it and held until the handler ends,
  // so a service replaced in between is picked up by the next request.
  std::shared_ptr<BitcoinWalletService> wallet = options_.walletService ? options_.walletService() : nullptr;
  if (!wallet) {
    if (isPaymentRequest(type)) consoleLine("[P2PCoordinator] ⚠️  Wallet service not available");
    answerFailure(*request, answer, std::string(kUnavailable));
    co_return;
  }
  // The callback is copied, not moved, because the failure answer at the end still needs it.
  Handling h{.wallet = std::move(wallet), .book = options_.book, .answer = answer};
  std::exception_ptr failure;
  try {
    // A ready future as a start value, which the matching branch replaces. The single co_await
    // below then serves all handlers, and the same try covers what they throw.
    Future<void> step = makeReadyFuture();
    if (const auto* c = dynamic_cast<const pw::WalletCreateInvoiceCommand*>(request.get())) {
      // Only invoice creation needs the book, so its absence fails this request alone and the
      // others go on without it.
      if (!h.book) throw StateError("Wallet database not available");
      step = createInvoice(*c, h);
    } else if (const auto* c = dynamic_cast<const pw::WalletPayInvoiceCommand*>(request.get())) {
      step = payInvoice(*c, h);
    } else if (const auto* c = dynamic_cast<const pw::WalletValidateBEEFCommand*>(request.get())) {
      // The later network outcome goes the way of the answers.
      step = validateBeef(*c, h, answer);
    } else if (const auto* c = dynamic_cast<const pw::WalletGetReceiveAddressCommand*>(request.get())) {
      step = getReceiveAddress(*c, h);
    } else if (const auto* c = dynamic_cast<const pw::WalletProvisionWitnessFundingCommand*>(request.get())) {
      step = provisionWitnessFunding(*c, h);
    } else if (const auto* c = dynamic_cast<const pw::WalletBuildTokenTransferCommand*>(request.get())) {
      step = buildTokenTransfer(*c, h);
    } else if (const auto* c = dynamic_cast<const pw::WalletBuildWitnessTxCommand*>(request.get())) {
      step = buildWitnessTx(*c, h);
    } else if (const auto* c = dynamic_cast<const pw::WalletImportTokenBeefCommand*>(request.get())) {
      step = importTokenBeef(*c, h);
    } else if (const auto* c = dynamic_cast<const pw::WalletBuildStampTxCommand*>(request.get())) {
      step = buildStampTx(*c, h);
    } else {
      // The throw ends in the same guard as a handler's failure. The message is logged, but
      // answerFailure has no response for such a type, so the peer hears nothing.
      throw ArgumentError("Not a wallet request: " + std::string(type));
    }
    co_await step;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::string text = errorText(failure);
    consoleLine(std::string(failurePrefix(type)) + text);
    // Reached when a handler threw. The peer gets the same text that was logged, without the
    // prefix.
    answerFailure(*request, answer, text);
  }
}

namespace {

// The coordinator is locked when a message is sent, not when the sender is made, so one that has
// gone away by then is reported as not started. The strong pointer is held across the wait, which
// keeps the coordinator alive until the send is finished.
Future<bool> sendThroughCoordinator(std::weak_ptr<TollamereP2PCoordinator> coordinator, std::string folder,
                                    Bytes payload, std::int64_t priority, std::string recipient, bool persistent) {
  std::shared_ptr<TollamereP2PCoordinator> held = coordinator.lock();
  if (!held) throw StateError("P2P system not started");
  Future<bool> sent = held->bellwakeSendMessage(std::move(folder), std::move(payload), priority,
                                                std::move(recipient), persistent);
  co_return co_await sent;
}

}  // namespace

// The returned function holds the coordinator weakly, so keeping it in the options does not
// prolong the coordinator's life. It can be called many times, as each call passes on a copy of
// the weak pointer.
RelayMailboxSend coordinatorMailboxSend(std::weak_ptr<TollamereP2PCoordinator> coordinator) {
  return [coordinator = std::move(coordinator)](std::string folder, Bytes payload, std::int64_t priority,
                                                std::string recipient, bool persistent) {
    return sendThroughCoordinator(coordinator, std::move(folder), std::move(payload), priority,
                                  std::move(recipient), persistent);
  };
}

// Does not wait for delivery and gives the caller no outcome; a failed delivery shows up only in
// the console. A null notice is ignored.
void WalletServiceRequests::sendPaymentNetworkNotice(P2PMessagePtr notice) {
  if (!notice) return;
  Future<void> delivered = deliverNotice(std::move(notice));
  (void)delivered;
}

// Posts one payment notice to the recipient's mailbox. No peer waits for an answer here, so every
// failure ends in a log line.
Future<void> WalletServiceRequests::deliverNotice(P2PMessagePtr notice) {
  auto self = shared_from_this();
  const auto* command = dynamic_cast<const pw::PaymentNetworkNoticeCommand*>(notice.get());
  // Read before the try so that the failure log can name the recipient. For a message of the wrong
  // type it stays empty, and the throw inside the try reports the type.
  const std::string recipient = command != nullptr ? command->recipientPeerId : std::string();
  std::exception_ptr failure;
  try {
    if (command == nullptr) throw ArgumentError("Not a payment notice: " + std::string(notice->messageType()));
    if (!options_.sendToMailbox) throw StateError("P2P service not started");
    const std::string text = jsonEncode(Value(command->notice));
    // The mailbox carries bytes, so the notice's JSON text is copied byte for byte into the
    // payload.
    Bytes payload(text.begin(), text.end());
    // The network given in the options goes first, and the current one is used only when none was
    // supplied. It decides the folder, so notices of different networks are filed under their own
    // network's name.
    const std::string network = options_.network ? options_.network() : NetworkFolders::current().network();
    const std::string folder = NetworkFolders::forNetwork(NetworkFolders::kPaymentResults, network);
    // The notice goes out with priority 2 and marked persistent.
    Future<bool> sent = options_.sendToMailbox(folder, std::move(payload), 2, recipient, true);
    (void)co_await sent;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    consoleLine("[P2PCoordinator] ⚠️ Payment notice to " + recipient + " not sent: " + errorText(failure));
  }
}

}  // namespace qm::app::p2p_service
