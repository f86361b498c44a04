/*
 * Publishes, lists and withdraws tokens on the chain that tie an identity key to a message box
 * host. Advertising checks the network, the identity and the coins, has the wallet record the
 * locking key, signs the key and host, and swaps the tokens already held for one new token.
 * Withdrawing spends the held tokens and creates none. Both end in the same sending path, where
 * payment, broadcast and submission to the overlay each need the step before. The member
 * coroutines hold a shared pointer to the object while they wait, and worker answers are matched
 * to requests by a fresh id.
 */
#include "app/services/message_box_advertiser.h"

#include <exception>
#include <utility>

#include "app/models/db_service.h"
#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/message_box_host_store.h"
#include "app/services/wallet_query_service.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/random.h"
#include "platform/crypto/utf8.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "wallet/chain/overlay_client.h"
#include "wallet/model/brc100_protocol.h"
#include "wallet/model/brc100_request.h"
#include "wallet/model/pushdrop.h"
#include "wallet/model/pushdrop_plugin.h"
#include "wallet/model/type42_derivation.h"

namespace qm::app {

namespace message_box_advertiser_detail {

Logger& advertiserLog() { return Logger::get("MessageBoxAdvertiser"); }

// The limit for the listing, recording and payment requests to the wallet. The broadcast waits for
// kBroadcastAnswer instead.
constexpr Duration kWalletAnswer = Duration::seconds(30);

// The recorded derivation and the signature both take the protocol from here, and the key request
// uses the same two constants. If they differed, the wallet would record a derivation for another
// key than the one the token is locked to.
wallet::Brc43Protocol protocol() {
  return wallet::Brc43Protocol(MessageBoxAdvertiser::kSecurityLevel, MessageBoxAdvertiser::kProtocolName);
}

// Changes ASCII letters only and does not depend on the locale, which is enough for the
// hexadecimal keys it is used on: "02AB" becomes "02ab".
std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : ", ") + t;
  return out;
}

}  // namespace message_box_advertiser_detail

using namespace message_box_advertiser_detail;

// One advertisement of ours the wallet holds.
struct MessageBoxAdvertiser::Token {
  std::string txid;
  std::int64_t vout = 0;
  // The amount and the script are kept beside the output's txid and index because send needs all
  // four to describe a spend.
  BigInt satoshis;
  std::string lockingScriptHex;
  // Read from the token's second field. It is for showing to the caller; spending the token does
  // not use it.
  std::string host;
};

// The object has to be owned by a shared_ptr: the coroutines call shared_from_this, which throws
// when there is no such owner.
std::shared_ptr<MessageBoxAdvertiser> MessageBoxAdvertiser::create(Parts parts) {
  return std::shared_ptr<MessageBoxAdvertiser>(new MessageBoxAdvertiser(std::move(parts)));
}

MessageBoxAdvertiser::MessageBoxAdvertiser(Parts parts) : parts_(std::move(parts)) {}

MessageBoxAdvertiser::BalanceReader MessageBoxAdvertiser::walletBalance(const DbService& databases) {
  // Only the address is captured, so the database service must outlive every reader made here.
  const DbService* held = &databases;
  return [held](std::string walletId) -> Future<BigInt> {
    WalletQueryService queries = WalletQueryService::open(*held);
    Future<std::optional<WalletInfo>> reading = queries.getWallet(std::move(walletId));
    const std::optional<WalletInfo> info = co_await reading;
    // A wallet that is not found counts as having no coins rather than as a failure.
    co_return info ? info->availableSats : BigInt(0);
  };
}

std::string MessageBoxAdvertiser::hostText(std::string_view uri) { return MessageBoxHostStore::hostText(uri); }

// Ids may be supplied through parts_. They tie an answer to its request, so a supplied source must
// not repeat an id while a request with it is still open.
std::string MessageBoxAdvertiser::newUuid() const { return parts_.uuid ? parts_.uuid() : crypto::uuidV4(); }

bool MessageBoxAdvertiser::onMainNetwork() const {
  // When this callback is set it decides alone, and the wallet's network is not asked.
  if (parts_.advertisesHere) return parts_.advertisesHere();
  return bsv::NetworkName::isMainnet(parts_.wallet->network());
}

// Unlike ready, this reports a missing identity or missing coins in its answer instead of
// throwing. Failures of the reads themselves, such as the token listing, still reach the caller.
Future<MessageBoxAdvertisement> MessageBoxAdvertiser::status() {
  auto self = shared_from_this();
  MessageBoxAdvertisement answer;
  // Being on another network does not end the call: the identity, the coins and the tokens are
  // read all the same.
  answer.available = onMainNetwork();
  Future<std::optional<Brc100Identity>> finding = parts_.identity->current();
  const std::optional<Brc100Identity> identity = co_await finding;
  // Without an identity there is no wallet to ask, so the remaining fields keep their defaults.
  if (!identity) co_return answer;
  answer.hasIdentity = true;
  Future<AmountJudgement> judging = coinsFor(identity->walletId);
  answer.funded = (co_await judging).covered();
  Future<std::vector<Token>> listing = tokens(*identity);
  // Each token adds its host, so two tokens for the same host list it twice.
  for (const Token& token : co_await listing) answer.hosts.push_back(token.host);
  co_return answer;
}

// Guards both advertise and withdraw. The order of the checks decides which error a caller sees
// when several apply: network, then identity, then history, then coins. The identity is returned
// so that the caller goes on with the one that was checked.
Future<Brc100Identity> MessageBoxAdvertiser::ready() {
  auto self = shared_from_this();
  if (!onMainNetwork()) {
    throw MessageBoxAdvertiserException("Advertising is only available on mainnet", ErrorCode::advertMainnetOnly);
  }
  Future<std::optional<Brc100Identity>> finding = parts_.identity->current();
  const std::optional<Brc100Identity> identity = co_await finding;
  if (!identity) {
    throw MessageBoxAdvertiserException("Set up your BRC-100 payment key first", ErrorCode::advertNeedsPaymentKey);
  }
  Future<AmountJudgement> judging = coinsFor(identity->walletId);
  const AmountJudgement judged = co_await judging;
  // Tested ahead of covered(), so that a history that is not checked yet gets its own code and is
  // not reported as a lack of funds.
  if (judged.verdict == AmountVerdict::historyNotChecked) {
    throw MessageBoxAdvertiserException("The default wallet's history is not checked yet, and it has found no coins",
                                        ErrorCode::historyNotChecked);
  }
  if (!judged.covered()) {
    throw MessageBoxAdvertiserException("Advertising is available once your default wallet is funded",
                                        ErrorCode::advertNeedsFunds);
  }
  co_return *identity;
}

// Judges an amount of 1 against the balance. That asks whether the wallet has any coins at all,
// not whether they are enough to pay for an advertisement; a shortfall of that kind comes back
// from the payment in send.
Future<AmountJudgement> MessageBoxAdvertiser::coinsFor(std::string walletId) {
  auto self = shared_from_this();
  Future<BigInt> reading = parts_.balance(walletId);
  const BigInt balance = co_await reading;
  co_return judgeAmount(historyOf(walletId), BigInt(1), balance);
}

WalletHistoryState MessageBoxAdvertiser::historyOf(const std::string& walletId) const {
  if (parts_.history) return parts_.history(walletId);
  // With neither a history callback nor a wallet, the default state is judged, so the null wallet
  // is not dereferenced below.
  if (!parts_.wallet) return WalletHistoryState();
  return walletHistoryOf(*parts_.wallet, walletId, parts_.wallet->networkAnswers());
}

// Asks the wallet for the outputs of the PushDrop plugin and keeps those that carry this
// identity's key and a readable host. Outputs that do not fit are passed over and do not make the
// listing fail.
Future<std::vector<MessageBoxAdvertiser::Token>> MessageBoxAdvertiser::tokens(Brc100Identity identity) {
  auto self = shared_from_this();
  const std::string requestId = newUuid();
  worker::ListTokenOutputsKeys keys;
  keys.walletId = identity.walletId;
  keys.pluginId = wallet::PushDropPlugin::kId;
  keys.requestId = requestId;
  Future<std::shared_ptr<const worker::TokenOutputsListedEvent>> listing =
      parts_.wallet->request<worker::TokenOutputsListedEvent>(
          std::make_shared<const worker::ListTokenOutputsQuery>(std::move(keys)),
          [requestId](const worker::TokenOutputsListedEvent& e) { return e.requestId == requestId; }, kWalletAnswer);
  const auto listed = co_await listing;
  // A refusal has to end the call here. Taken for an empty list, it would make withdraw answer
  // that there is nothing to withdraw.
  accepted<MessageBoxAdvertiserException>(*listed, {.context = "The wallet could not list its tokens",
                                                    .unnamed = "",
                                                    .emptyIsUnnamed = false,
                                                    .code = ErrorCode::advertFailed,
                                                    .classify = false});
  // Compared below with the output of hexEncode as plain text, so a key written in capitals has to
  // be brought to the same case first.
  const std::string ours = lowerCase(identity.identityKey);
  std::vector<Token> found;
  for (const worker::TokenOutput& output : listed->outputs) {
    std::optional<wallet::PushDropToken> token;
    try {
      token = wallet::PushDrop::decode(bsv::Script::fromHex(output.lockingScriptHex));
    } catch (const std::exception&) {
      continue;  // a script that is not even hex is not ours
    }
    // The tokens made by advertise have exactly three fields: identity key, host and signature. A
    // script that decodes to another number of fields belongs to something else.
    if (!token || token->fields.size() != 3) continue;
    if (hexEncode(token->fields[0]) != ours) continue;
    const std::string host(token->fields[1].begin(), token->fields[1].end());
    // The host is handed on as text, so bytes that are not UTF-8 leave the token out of the
    // result, and with that out of both the list and the spends.
    if (crypto::firstUtf8Fault(host)) continue;
    found.push_back(Token{output.txid, output.vout, output.satoshis, output.lockingScriptHex, host});
  }
  co_return found;
}

// Gets the public key that the token is locked to and makes the wallet record how it is derived.
// It then compares the address the wallet recorded with the address of that key, and throws unless
// they agree.
Future<std::string> MessageBoxAdvertiser::lockingKey(Brc100Identity identity) {
  auto self = shared_from_this();
  std::shared_ptr<Brc100KeyOps> keyOps = parts_.identity->keyOps(identity);
  Future<wallet::Brc100KeyResult> asking =
      keyOps->run(wallet::Brc100KeyRequest({.operation = wallet::Brc100KeyOperation::getPublicKey,
                                            .securityLevel = kSecurityLevel,
                                            .protocolName = kProtocolName,
                                            .keyID = kKeyId,
                                            .counterparty = std::string("self")}));
  const wallet::Brc100KeyResult answered = co_await asking;
  if (!answered.publicKey) throw StateError("The wallet gave no advertisement key");
  // Brought to lower case so that the key has one written form for the caller, whatever case the
  // answer used.
  const std::string key = lowerCase(*answered.publicKey);

  // The wallet must know the derivation to sign for the token later.
  const wallet::Type42Derivation derivation(identity.identityKey, protocol().invoiceNumber(kKeyId),
                                            identity.identityKey, hexDecode(identity.anchorContextHex));
  catalogue::TextMap derivationMap;
  const Value derivationValue = derivation.toMap();
  for (const auto& [name, value] : derivationValue.asMap()) {
    // The command carries the derivation as a map of texts, so entries of another type are left
    // out.
    if (value.isText()) derivationMap.emplace_back(name, value.asText());
  }
  const std::string requestId = newUuid();
  worker::RecordType42AddressesCommandKeys keys;
  keys.walletId = identity.walletId;
  keys.derivations = {derivationMap};
  keys.requestId = requestId;
  Future<std::shared_ptr<const worker::Type42AddressesRecordedEvent>> recording =
      parts_.wallet->request<worker::Type42AddressesRecordedEvent>(
          std::make_shared<const worker::RecordType42AddressesCommand>(std::move(keys)),
          [requestId](const worker::Type42AddressesRecordedEvent& e) { return e.requestId == requestId; },
          kWalletAnswer);
  const auto recorded = co_await recording;
  accepted<MessageBoxAdvertiserException>(*recorded, {.context = "The wallet could not record the advertisement key",
                                                      .unnamed = "",
                                                      .emptyIsUnnamed = false,
                                                      .code = ErrorCode::advertFailed,
                                                      .classify = false});
  // Taken from the wallet itself and not from onMainNetwork, whose answer may come from a
  // callback. The expected address must have the form of the network the wallet records addresses
  // for.
  const bsv::Network network =
      bsv::NetworkName::isMainnet(parts_.wallet->network()) ? bsv::Network::mainnet : bsv::Network::testnet;
  const std::string expected = bsv::Address::fromPublicKey(crypto::PublicKey::fromHex(key), network).toString();
  // One derivation was sent, so exactly one address must come back. A different address would mean
  // that the token gets locked to a key the wallet does not know it can sign with.
  if (recorded->addresses.size() != 1 || recorded->addresses[0] != expected) {
    throw StateError("The wallet recorded " + joined(recorded->addresses) + " for the advertisement key, not " +
                     expected);
  }
  co_return key;
}

// Everything that can refuse without spending comes first: the checks, the locking key, the
// signature and the listing. Only then is the payment made.
Future<std::string> MessageBoxAdvertiser::advertise() {
  auto self = shared_from_this();
  Future<Brc100Identity> checking = ready();
  const Brc100Identity identity = co_await checking;
  Future<std::string> locking = lockingKey(identity);
  const std::string key = co_await locking;

  const Bytes keyField = hexDecode(identity.identityKey);
  const std::string host = hostText(parts_.host());
  const Bytes hostField(host.begin(), host.end());
  crypto::Bytes signed_(keyField.begin(), keyField.end());
  // The signature covers the key bytes followed directly by the host bytes, with no separator.
  // Whoever verifies it has to join the two fields in the same order.
  signed_.insert(signed_.end(), hostField.begin(), hostField.end());
  std::shared_ptr<Brc100KeyOps> keyOps = parts_.identity->keyOps(identity);
  // Signed for "anyone", so that others can verify it from the public identity key, while the
  // locking key is derived for "self" because only this wallet has to spend the token.
  Future<crypto::Bytes> signing = keyOps->sign(protocol(), kKeyId, std::move(signed_), "anyone");
  const crypto::Bytes signature = co_await signing;
  // The order of key, host and signature is the one that tokens reads back; changing it here would
  // hide new advertisements from status and withdraw.
  const bsv::Script script =
      wallet::PushDrop::lock({keyField, hostField, Bytes(signature.begin(), signature.end())}, key);

  Future<std::vector<Token>> listing = tokens(identity);
  // The tokens held so far are spent by the same payment, so the new one replaces them and does
  // not add to them. The list is empty for a first advertisement, which is fine because there is a
  // new output.
  std::vector<Token> earlier = co_await listing;
  Future<std::string> sending = send(identity.walletId, kLabel, std::move(earlier), script.toHex());
  co_return co_await sending;
}

// Passes the same checks as advertise, so it also needs the right network and a wallet with coins.
// The answer is the txid of the spending transaction, or none when no token was held.
Future<std::optional<std::string>> MessageBoxAdvertiser::withdraw() {
  auto self = shared_from_this();
  Future<Brc100Identity> checking = ready();
  const Brc100Identity identity = co_await checking;
  Future<std::vector<Token>> listing = tokens(identity);
  std::vector<Token> ours = co_await listing;
  // Has to come before send, which would otherwise be asked for a payment with no spends and no
  // outputs.
  if (ours.empty()) co_return std::nullopt;
  // Recorded once more, so the wallet can sign the spends.
  Future<std::string> locking = lockingKey(identity);
  // The key itself is not used here. What counts is that the wallet has recorded the derivation,
  // and a failure to do so throws before anything is spent.
  co_await locking;
  Future<std::string> sending = send(identity.walletId, kWithdrawnLabel, std::move(ours), std::nullopt);
  std::string txid = co_await sending;
  co_return txid;
}

// Makes one transaction out of the spends and the optional new script and returns its txid. An
// exception does not mean that nothing happened: when the overlay refuses, for example, the
// transaction is already paid for and broadcast.
Future<std::string> MessageBoxAdvertiser::send(std::string walletId, std::string label, std::vector<Token> spends,
                                               std::optional<std::string> newScriptHex) {
  auto self = shared_from_this();
  std::vector<wallet::PushDropSpend> spending;
  for (const Token& token : spends) {
    spending.push_back(wallet::PushDropSpend{token.txid, token.vout, token.satoshis,
                                             bsv::Script::fromHex(token.lockingScriptHex)});
  }
  std::vector<wallet::PushDropOutput> outputs;
  // No script means a withdrawal: the outputs stay empty and the tokens are only spent.
  if (newScriptHex) outputs.emplace_back(bsv::Script::fromHex(*newScriptHex));
  const wallet::PluginOutputSpec spec = wallet::PushDropPlugin::outputSpec(label, spending, outputs);

  // 1. Paid from the designated wallet.
  const std::string invoiceId = "mb-ad-" + newUuid();
  worker::PayInvoiceCommandKeys payKeys;
  payKeys.walletId = walletId;
  payKeys.invoiceId = invoiceId;
  // The amount is 0 because what the payment is for stands in the output specification below.
  payKeys.amount = BigInt(0);
  payKeys.outputSpecs = std::vector<ValueMap>{spec.toMap().asMap()};
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> paying =
      parts_.wallet->request<worker::BEEFCreatedEvent>(
          std::make_shared<const worker::PayInvoiceCommand>(std::move(payKeys)),
          [invoiceId](const worker::BEEFCreatedEvent& e) { return e.invoiceId == invoiceId; }, kWalletAnswer);
  const auto built = co_await paying;
  // The refusal is taken apart here instead of being thrown by accepted, because its code first
  // has to be judged against the wallet's history.
  if (std::optional<WorkerRefusal> refused = refusalOf(*built, {.context = "The advertisement could not be paid for",
                                                                 .unnamed = "",
                                                                 .emptyIsUnnamed = false,
                                                                 .code = ErrorCode::advertFailed})) {
    // A shortfall of a wallet whose history is not checked is said as the
    // judge says it.
    throw MessageBoxAdvertiserException(refused->message(), judgedAnswer(historyOf(walletId), refused->code()));
  }
  const std::string txid = built->txid;

  // 2. Broadcast now.
  const std::string requestId = newUuid();
  // The payment above was only built. This asks the wallet to send out that transaction, named by
  // its txid, with a request id of its own.
  worker::BroadcastDeferredPaymentCommandKeys broadcastKeys;
  broadcastKeys.walletId = walletId;
  broadcastKeys.txid = txid;
  broadcastKeys.requestId = requestId;
  Future<std::shared_ptr<const worker::DeferredPaymentBroadcastEvent>> broadcasting =
      parts_.wallet->request<worker::DeferredPaymentBroadcastEvent>(
          std::make_shared<const worker::BroadcastDeferredPaymentCommand>(std::move(broadcastKeys)),
          [requestId](const worker::DeferredPaymentBroadcastEvent& e) { return e.requestId == requestId; },
          kBroadcastAnswer);
  // A broadcast left unanswered is a payment built but not broadcast: the
  // caller hears it as the advertisement's failure, like a refusal.
  std::shared_ptr<const worker::DeferredPaymentBroadcastEvent> broadcast;
  bool silent = false;
  try {
    broadcast = co_await broadcasting;
  } catch (const TimeoutError&) {
    silent = true;
  }
  if (silent) {
    throw MessageBoxAdvertiserException("The network did not take the advertisement: no answer within " +
                                            std::to_string(kBroadcastAnswer.inSeconds()) + " seconds",
                                        ErrorCode::advertFailed);
  }
  // Without a reason of its own, the network's status is the reason.
  const std::string status = broadcast->networkStatus.value_or("");
  accepted<MessageBoxAdvertiserException>(*broadcast, {.context = "The network did not take the advertisement",
                                                       .unnamed = status,
                                                       .emptyIsUnnamed = false,
                                                       .code = ErrorCode::advertFailed,
                                                       .classify = false});

  // 3. Submitted to the overlay; the client is closed however it ends.
  std::shared_ptr<wallet::OverlayClient> overlay =
      parts_.overlay ? parts_.overlay() : std::make_shared<wallet::OverlayClient>();
  std::optional<wallet::SubmitResult> result;
  // Holds a failure until the client is closed. Throwing from inside a handler would leave the
  // function before close() is reached.
  std::exception_ptr failure;
  try {
    // The transaction bytes are decoded inside the try as well, so bytes that do not decode also
    // lead past close().
    Future<wallet::SubmitResult> submitting =
        overlay->submit(base64Decode(built->beefBytesBase64), std::vector<std::string>{kTopic});
    result = co_await submitting;
  } catch (const wallet::OverlayException& e) {
    // An overlay failure becomes the advertiser's own exception with its code; other exceptions
    // keep their type.
    failure = std::make_exception_ptr(MessageBoxAdvertiserException(e.message(), ErrorCode::advertFailed));
  } catch (...) {
    failure = std::current_exception();
  }
  overlay->close();
  // Past this line result holds a value, since either submit gave one or its failure has been
  // thrown. The dereference below relies on that.
  if (failure) std::rethrow_exception(failure);
  // An answer without an exception is not enough: the topic itself must be acknowledged. If it is
  // not, the text of the first reported error, when there is one, is added to the message.
  if (!result->acknowledgedIn(kTopic)) {
    std::string message = "The overlay did not take the advertisement";
    if (!result->errors.empty()) message += ": " + result->errors.front().second;
    throw MessageBoxAdvertiserException(std::move(message), ErrorCode::advertFailed);
  }
  advertiserLog().info("[Advertiser] " + txid + " admitted to " + kTopic);
  co_return txid;
}

}  // namespace qm::app
