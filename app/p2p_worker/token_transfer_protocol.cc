/*
 * Moves a token from sender to recipient in two request streams, with a state machine on each side
 * and the wallet asked in between. The sender offers; the recipient gets an address and witness
 * funding from its wallet and accepts; the sender's wallet builds the transfer; the second stream
 * delivers it, and the recipient imports it, builds the witness and reports a status. Sessions
 * turn steps into request maps, the protocol turns those into wallet commands, and answers return
 * by correlation id. A session changes state before it waits, and checks that state again
 * afterwards.
 */
#include "app/p2p_worker/token_transfer_protocol.h"

#include <exception>
#include <utility>

#include "app/p2p_worker/wallet_request_messages.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/host.h"

namespace qm::app::p2p_worker {

namespace {

using token_values::answerOf;
using token_values::optionalText;

Logger& transferSessionLog() { return Logger::get("TokenTransferSession"); }
Logger& transferLog() { return Logger::get("TokenTransferProtocol"); }

}  // namespace

// ---- the session ----

TokenTransferSession::TokenTransferSession(std::string sessionId, p2p::PeerId peer, std::string peerText, bool incoming,
                                           Callbacks callbacks)
    : TokenSessionOf(std::move(sessionId), std::move(peer), std::move(peerText), incoming, std::move(callbacks)) {}

// The sender goes idle, offerSent, beefBuilding, beefDelivered, completed; the recipient goes
// idle, offerReceived, acceptSent, witnessBuilding, completed. Each state after idle can also fail
// until the end is reached. Completed and failed have no row, so nothing follows them. The table
// is built once, on the first call, and shared by all sessions.
const TransitionTable<TokenTransferState>& TokenTransferSession::validTransitions() const {
  using S = TokenTransferState;
  static const TransitionTable<TokenTransferState> table = {
      {S::idle, {S::offerSent, S::offerReceived}},      {S::offerSent, {S::beefBuilding, S::failed}},
      {S::beefBuilding, {S::beefDelivered, S::failed}}, {S::beefDelivered, {S::completed, S::failed}},
      {S::offerReceived, {S::acceptSent, S::failed}},   {S::acceptSent, {S::witnessBuilding, S::failed}},
      {S::witnessBuilding, {S::completed, S::failed}},
  };
  return table;
}

// Leaves out what the recipient doesn't need yet: parentTokenTxHex and tokenChangePKH travel with
// transfer_beef, while prevWitnessTxHex and tokenFundingTxHex go only to the sender's own wallet.
ValueMap TokenTransferSession::offer() const {
  ValueMapBuilder out;
  out.set("type", Value("transfer_offer"));
  out.set("sessionId", Value(sessionId()));
  out.set("archetype", optionalText(archetype));
  out.set("tokenIdHex", optionalText(tokenIdHex));
  out.set("tokenUuid", optionalText(tokenUuid));
  out.set("programName", optionalText(programName));
  // From here on an unset value leaves its key out of the frame, unlike the four fields above,
  // whose keys are always written.
  auto setText = [&out](const char* key, const std::optional<std::string>& v) {
    if (v) out.set(key, Value(*v));
  };
  auto setInt = [&out](const char* key, const std::optional<std::int64_t>& v) {
    if (v) out.set(key, Value(*v));
  };
  setInt("amount", amount);
  setText("tokenName", tokenName);
  setText("tokenDescription", tokenDescription);
  setText("artworkHex", artworkHex);
  setText("artworkMimeType", artworkMimeType);
  setInt("decimals", decimals);
  setInt("rnftFlags", rnftFlags);
  setText("issuerDisplayName", issuerDisplayName);
  setText("issuerArtworkHex", issuerArtworkHex);
  setText("issuerArtworkMimeType", issuerArtworkMimeType);
  setText("identityAnchorTxId", identityAnchorTxId);
  return std::move(out).build();
}

// The state alone picks the handler, and the handler then checks the frame's type. A frame that
// doesn't fit the step gets no answer and changes nothing.
Future<std::optional<SessionResponse>> TokenTransferSession::handleMessage(ValueMap payload) {
  switch (state()) {
    case TokenTransferState::idle:
      return handleIdle(std::move(payload));
    case TokenTransferState::offerSent:
      return handleOfferSent(std::move(payload));
    case TokenTransferState::acceptSent:
      return handleAcceptSent(std::move(payload));
    case TokenTransferState::beefDelivered:
      return makeReadyFuture(handleBeefDelivered(payload));
    default:
      // Covers finished sessions and those waiting for the wallet (offerReceived, beefBuilding,
      // witnessBuilding), so a repeated frame can't start the same wallet work twice.
      return makeReadyFuture(std::optional<SessionResponse>());
  }
}

// Recipient's first step: stores the offer, then asks the wallet for an address and for witness
// funding before accepting.
Future<std::optional<SessionResponse>> TokenTransferSession::handleIdle(ValueMap payload) {
  // Holds the session alive across the waits below, where the caller may let go of it.
  auto self = shared_from_this();
  if (token_values::text(payload, "type") != "transfer_offer") co_return std::nullopt;
  using token_values::integer;
  using token_values::text;
  archetype = text(payload, "archetype");
  tokenIdHex = text(payload, "tokenIdHex");
  tokenUuid = text(payload, "tokenUuid");
  programName = text(payload, "programName");
  amount = integer(payload, "amount");
  tokenName = text(payload, "tokenName");
  tokenDescription = text(payload, "tokenDescription");
  artworkHex = text(payload, "artworkHex");
  artworkMimeType = text(payload, "artworkMimeType");
  decimals = integer(payload, "decimals");
  rnftFlags = integer(payload, "rnftFlags");
  issuerDisplayName = text(payload, "issuerDisplayName");
  issuerArtworkHex = text(payload, "issuerArtworkHex");
  issuerArtworkMimeType = text(payload, "issuerArtworkMimeType");
  identityAnchorTxId = text(payload, "identityAnchorTxId");
  // Done before the first wait, so that a second offer arriving meanwhile no longer finds the
  // session idle.
  transitionTo(TokenTransferState::offerReceived);
  std::exception_ptr failure;
  try {
    Future<ValueMap> addressed = callbacks_.sendToWallet(*this, answerOf({{"command", "get_receive_address"}}));
    const ValueMap address = co_await addressed;
    recipientAddress = text(address, "address");
    // Asked only once the address has come, so a failed address request provisions no funding.
    Future<ValueMap> funded = callbacks_.sendToWallet(*this, answerOf({{"command", "provision_witness_funding"}}));
    const ValueMap funding = co_await funded;
    witnessFundingTxHash = text(funding, "fundingTxHash");
    // The full funding transaction stays on this side for build_witness_tx later; the sender is
    // told only its hash.
    witnessFundingTxHex = text(funding, "fundingTxHex");
  } catch (...) {
    failure = std::current_exception();
  }
  // The session may have been moved on, for instance failed, while the wallet worked. In that case
  // a late result or a late error is dropped, so the outcome isn't reported twice.
  if (state() != TokenTransferState::offerReceived) co_return std::nullopt;
  if (failure) {
    const std::string reason = errorText(failure);
    transferSessionLog().warning("[" + sessionId() + "] Failed to generate address/funding: " + reason);
    fail(reason);
    // The stream handler logs it and closes the stream without an answer.
    std::rethrow_exception(failure);
  }
  // Set before the accept is handed back, so the session is ready for transfer_beef when the
  // second stream opens. The response doesn't ask to end the session, because that frame is still
  // to come.
  transitionTo(TokenTransferState::acceptSent);
  co_return SessionResponse{.message = answerOf({{"type", "transfer_accept"},
                                                 {"sessionId", sessionId()},
                                                 {"recipientAddress", optionalText(recipientAddress)},
                                                 {"witnessFundingTxHash", optionalText(witnessFundingTxHash)}})};
}

// Sender's step on the recipient's accept: has the wallet build the transfer and keeps the result
// for the second stream.
Future<std::optional<SessionResponse>> TokenTransferSession::handleOfferSent(ValueMap payload) {
  auto self = shared_from_this();
  if (token_values::text(payload, "type") != "transfer_accept") co_return std::nullopt;
  const std::optional<std::string> address = token_values::text(payload, "recipientAddress");
  const std::optional<std::string> fundingHash = token_values::text(payload, "witnessFundingTxHash");
  // Both values are checked before anything is stored, so an incomplete accept leaves the session
  // in offerSent with its fields untouched.
  if (!address) throw FormatError("transfer_accept without recipientAddress");
  if (!fundingHash) throw FormatError("transfer_accept without witnessFundingTxHash");
  recipientAddress = address;
  witnessFundingTxHash = fundingHash;
  transitionTo(TokenTransferState::beefBuilding);
  ValueMapBuilder request;
  // The keys are written in the order in which walletCommandFor reads them; a change here needs
  // the same change there.
  request.set("command", Value("build_transfer_tx"));
  request.set("archetype", optionalText(archetype));
  request.set("parentTokenTxHex", optionalText(parentTokenTxHex));
  request.set("prevWitnessTxHex", optionalText(prevWitnessTxHex));
  request.set("tokenIdHex", optionalText(tokenIdHex));
  request.set("recipientAddress", Value(*address));
  request.set("tokenFundingTxHex", optionalText(tokenFundingTxHex));
  request.set("witnessFundingTxHash", Value(*fundingHash));
  request.set("amount", amount ? Value(*amount) : Value());
  std::exception_ptr failure;
  ValueMap built;
  // The call itself is inside the try as well as the wait, so a request that can't be turned into
  // a command fails the session the same way as an error from the wallet.
  try {
    Future<ValueMap> answer = callbacks_.sendToWallet(*this, std::move(request).build());
    built = co_await answer;
  } catch (...) {
    failure = std::current_exception();
  }
  // Same check as after the recipient's wallet work: a session that left beefBuilding during the
  // wait ignores the result, whether good or bad.
  if (state() != TokenTransferState::beefBuilding) co_return std::nullopt;
  if (failure) {
    const std::string reason = errorText(failure);
    transferSessionLog().warning("[" + sessionId() + "] Failed to build transfer TX: " + reason);
    fail(reason);
    std::rethrow_exception(failure);
  }
  beefBase64 = token_values::text(built, "beefBase64");
  transferTxid = token_values::text(built, "txid");
  // Tells runTransfer that there is something to deliver. The accept gets no answer of its own;
  // the built transaction goes out on a new stream.
  transitionTo(TokenTransferState::beefDelivered);
  co_return std::nullopt;
}

// Recipient's second step: imports the delivered transaction, builds the witness and answers with
// the final status.
Future<std::optional<SessionResponse>> TokenTransferSession::handleAcceptSent(ValueMap payload) {
  auto self = shared_from_this();
  if (token_values::text(payload, "type") != "transfer_beef") co_return std::nullopt;
  const std::optional<std::string> beef = token_values::text(payload, "beefBase64");
  const std::optional<std::string> txid = token_values::text(payload, "transferTxid");
  const std::optional<std::string> parent = token_values::text(payload, "parentTokenTxHex");
  const std::optional<std::string> change = token_values::text(payload, "tokenChangePKH");
  // All four values are needed for the wallet requests below. They are checked in this order, so a
  // frame lacking both the beef and the txid is reported for the beef, and no field is changed.
  if (!beef) throw FormatError("transfer_beef without beefBase64");
  if (!txid) throw FormatError("transfer_beef without transferTxid");
  if (!parent) throw FormatError("transfer_beef without parentTokenTxHex");
  if (!change) throw FormatError("transfer_beef without tokenChangePKH");
  beefBase64 = beef;
  transferTxid = txid;
  parentTokenTxHex = parent;
  tokenChangePKH = change;
  transitionTo(TokenTransferState::witnessBuilding);
  std::exception_ptr failure;
  try {
    Future<ValueMap> imported = callbacks_.sendToWallet(*this, answerOf({{"command", "import_token_beef"},
                                                                         {"beefBase64", *beef},
                                                                         {"transferTxid", *txid},
                                                                         {"senderPeerId", peerText()}}));
    // The answer's content isn't used, but the wait matters: the witness is requested only after
    // the import has succeeded, and a failed import skips it.
    co_await imported;
    Future<ValueMap> witnessed =
        callbacks_.sendToWallet(*this, answerOf({{"command", "build_witness_tx"},
                                                 {"archetype", optionalText(archetype)},
                                                 {"tokenTxHex", *txid},
                                                 {"parentTokenTxHex", *parent},
                                                 {"tokenChangePKH", *change},
                                                 {"witnessFundingTxHex", optionalText(witnessFundingTxHex)}}));
    const ValueMap witness = co_await witnessed;
    witnessTxid = token_values::text(witness, "witnessTxid");
  } catch (...) {
    failure = std::current_exception();
  }
  if (state() != TokenTransferState::witnessBuilding) co_return std::nullopt;
  if (failure) {
    const std::string reason = errorText(failure);
    transferSessionLog().warning("[" + sessionId() + "] Failed to import/witness: " + reason);
    fail(reason);
    // Unlike a failed offer, this failure is answered: the sender sits in beefDelivered waiting
    // for a status, and the reason sent here becomes its own failure text.
    co_return SessionResponse{
        .message =
            answerOf({{"type", "transfer_status"}, {"sessionId", sessionId()}, {"success", false}, {"error", reason}}),
        .endsSession = true};
  }
  // Comes after witnessTxid is stored, since the completion callback needs it for the received
  // event.
  complete();
  co_return SessionResponse{.message = answerOf({{"type", "transfer_status"},
                                                 {"sessionId", sessionId()},
                                                 {"success", true},
                                                 {"witnessTxid", optionalText(witnessTxid)}}),
                            .endsSession = true};
}

// Sender's last step: the recipient's status ends the session one way or the other, and nothing is
// sent back.
std::optional<SessionResponse> TokenTransferSession::handleBeefDelivered(const ValueMap& payload) {
  if (token_values::text(payload, "type") != "transfer_status") return std::nullopt;
  const Value* success = payload.find("success");
  // Only a boolean true counts as success. A missing key, the text "true" or the number 1 is taken
  // as a rejection.
  if (success != nullptr && success->isBool() && success->asBool()) {
    witnessTxid = token_values::text(payload, "witnessTxid");
    complete();
  } else {
    // A status without an error text still gives the failure event a reason.
    fail(token_values::text(payload, "error").value_or("Transfer rejected"));
  }
  return std::nullopt;
}

// ---- the protocol ----

std::shared_ptr<TokenTransferProtocol> TokenTransferProtocol::create(SendToMain sendToMain,
                                                                     std::shared_ptr<TokenPeerPolicy> policy,
                                                                     RandomFill random) {
  // The protocol must be owned by a shared_ptr: createSession takes a weak pointer to it and
  // runTransfer a shared one.
  return std::make_shared<TokenTransferProtocol>(std::move(sendToMain), std::move(policy), std::move(random));
}

TokenTransferProtocol::TokenTransferProtocol(SendToMain sendToMain, std::shared_ptr<TokenPeerPolicy> policy,
                                             RandomFill random)
    : TokenExchange(kTexts, std::move(sendToMain), std::move(policy), std::move(random)) {}

std::shared_ptr<TokenTransferSession> TokenTransferProtocol::transferSession(const std::string& key) const {
  // Null when the key leads to no session or to one of another type.
  return std::dynamic_pointer_cast<TokenTransferSession>(session(key));
}

// Builds a session with its three callbacks wired to this protocol, for either direction. Storing
// it is left to the caller.
std::shared_ptr<TokenTransferSession> TokenTransferProtocol::createSession(const std::string& sessionId,
                                                                           const p2p::PeerId& peer, bool incoming) {
  // Weak, because the protocol stores sessions and sessions own these callbacks; a shared pointer
  // would keep both alive for good.
  std::weak_ptr<TokenExchange> weak = weak_from_this();
  // Copied so that the completed and failed callbacks can still report after the protocol itself
  // has gone.
  const SendToMain send = sendToMain_;
  TokenTransferSession::Callbacks callbacks;
  callbacks.sendToWallet = [weak](TokenTransferSession&, ValueMap request) -> Future<ValueMap> {
    const auto self = std::static_pointer_cast<TokenTransferProtocol>(weak.lock());
    // Reported through the future, so the session handles it like any other wallet failure.
    if (!self)
      return makeFailedFuture<ValueMap>(std::make_exception_ptr(StateError("Token transfer protocol is gone")));
    // The wallet's answers never name a wallet here: the default one works.
    return self->sendToWalletIsolate(std::move(request), "", &walletCommandFor);
  };
  callbacks.onCompleted = [send](TokenTransferSession& s) {
    transferLog().info("[TokenTransfer] ✅ Transfer completed: " + s.transferTxid.value_or(""));
    if (s.isIncoming()) {
      // The values dereferenced below must be there; without them no received event is sent,
      // though the line above has been logged.
      if (!s.beefBase64 || !s.witnessTxid || !s.tokenUuid) return;
      send(std::make_shared<TokenTransferReceivedEvent>(
          TokenTransferReceivedKeys{.sessionId = s.sessionId(),
                                    .archetype = s.archetype.value_or(""),
                                    .tokenIdHex = s.tokenIdHex.value_or(""),
                                    .tokenUuid = *s.tokenUuid,
                                    .programName = s.programName.value_or(""),
                                    .transferTxid = s.transferTxid.value_or(""),
                                    .witnessTxid = *s.witnessTxid,
                                    .senderPeerId = s.peerText(),
                                    .amount = s.amount,
                                    .tokenName = s.tokenName,
                                    .tokenDescription = s.tokenDescription,
                                    .artworkHex = s.artworkHex,
                                    .artworkMimeType = s.artworkMimeType,
                                    .decimals = s.decimals,
                                    .rnftFlags = s.rnftFlags,
                                    .issuerDisplayName = s.issuerDisplayName,
                                    .issuerArtworkHex = s.issuerArtworkHex,
                                    .issuerArtworkMimeType = s.issuerArtworkMimeType,
                                    .identityAnchorTxId = s.identityAnchorTxId}));
    } else if (s.transferTxid && s.tokenUuid) {
      // The sender's event carries only ids, since its side supplied the token's details in the
      // first place.
      send(std::make_shared<TokenTransferCompletedEvent>(TokenTransferCompletedKeys{
          .sessionId = s.sessionId(), .transferTxid = *s.transferTxid, .tokenUuid = *s.tokenUuid}));
    }
  };
  // Shared by both directions, so the event doesn't say which side failed. The tokenUuid is passed
  // on as it is and may be absent.
  callbacks.onFailed = [send](TokenTransferSession& s, const std::string& error) {
    transferLog().warning("[TokenTransfer] ❌ Transfer failed: " + error);
    send(std::make_shared<TokenTransferFailedEvent>(
        TokenTransferFailedKeys{.sessionId = s.sessionId(), .error = error, .tokenUuid = s.tokenUuid}));
  };
  return std::make_shared<TokenTransferSession>(sessionId, peer, peer.toText(), incoming, std::move(callbacks));
}

std::shared_ptr<TokenSession> TokenTransferProtocol::createIncomingSession(const std::string& sessionId,
                                                                           const p2p::PeerId& peer) {
  return createSession(sessionId, peer, true);
}

std::optional<ValueMap> TokenTransferProtocol::refuse(const std::string& sessionId, const ValueMap& first,
                                                      const std::string& reason) {
  // An offer fails as an offer whose wallet work failed does: reported, and
  // the stream closed without an answer.
  if (token_values::text(first, "type") == "transfer_offer") {
    transferLog().warning("[TokenTransfer] ❌ Transfer failed: " + reason);
    sendToMain_(std::make_shared<TokenTransferFailedEvent>(TokenTransferFailedKeys{
        .sessionId = sessionId, .error = reason, .tokenUuid = token_values::text(first, "tokenUuid")}));
  }
  return std::nullopt;
}

Future<std::string> TokenTransferProtocol::initiateTransfer(std::shared_ptr<p2p::Host> host, p2p::PeerId recipient,
                                                            const InitiateTokenTransferCommand& command) {
  // The keys are handed over by value because runTransfer is a coroutine that outlives this call,
  // while the command is only borrowed.
  return runTransfer(std::move(host), std::move(recipient), command.keys());
}

// Sender's whole run: offers on stream 1 and, if the wallet built a transfer, delivers it on
// stream 2. The returned id only names the session; success or failure is told by the events.
Future<std::string> TokenTransferProtocol::runTransfer(std::shared_ptr<p2p::Host> host, p2p::PeerId recipient,
                                                       InitiateTokenTransferKeys keys) {
  auto self = shared_from_this();
  const std::string sessionId = newSessionId();
  std::shared_ptr<TokenTransferSession> s = createSession(sessionId, recipient, false);
  s->archetype = keys.archetype;
  s->tokenIdHex = keys.tokenIdHex;
  s->tokenUuid = keys.tokenUuid;
  s->programName = keys.programName;
  s->parentTokenTxHex = keys.parentTokenTxHex;
  s->prevWitnessTxHex = keys.prevWitnessTxHex;
  s->tokenChangePKH = keys.tokenChangePKH;
  s->tokenFundingTxHex = keys.tokenFundingTxHex;
  s->amount = keys.amount;
  s->tokenName = keys.tokenName;
  s->tokenDescription = keys.tokenDescription;
  s->artworkHex = keys.artworkHex;
  s->artworkMimeType = keys.artworkMimeType;
  s->decimals = keys.decimals;
  s->rnftFlags = keys.rnftFlags;
  s->issuerDisplayName = keys.issuerDisplayName;
  s->issuerArtworkHex = keys.issuerArtworkHex;
  s->issuerArtworkMimeType = keys.issuerArtworkMimeType;
  s->identityAnchorTxId = keys.identityAnchorTxId;
  // Must precede the sending: an idle session accepts nothing but an offer and would ignore the
  // transfer_accept that comes back.
  s->transitionTo(TokenTransferState::offerSent);
  store(recipient.toText(), s);

  info("Stream 1: Sending transfer_offer");
  Future<ValueMap> offered = sendRequest(host, recipient, s->offer());
  // The check below relies on the accept having been handled, wallet build included, by the time
  // this resolves.
  co_await offered;
  info("Stream 1 complete. State: " + wallet::enumText(s->state()));
  // A session that failed, or that got no usable accept and is still in offerSent, stops here
  // without opening stream 2. This is a normal return, not an error.
  if (s->state() != TokenTransferState::beefDelivered || !s->beefBase64) {
    warning("Transfer TX not built. State: " + wallet::enumText(s->state()));
    co_return sessionId;
  }
  info("Stream 2: Sending transfer_beef");
  ValueMapBuilder beef;
  beef.set("type", Value("transfer_beef"));
  beef.set("sessionId", Value(sessionId));
  // The recipient rejects the frame if one of these four values isn't text.
  beef.set("beefBase64", optionalText(s->beefBase64));
  beef.set("transferTxid", optionalText(s->transferTxid));
  beef.set("parentTokenTxHex", optionalText(s->parentTokenTxHex));
  beef.set("tokenChangePKH", optionalText(s->tokenChangePKH));
  Future<ValueMap> delivered = sendRequest(host, recipient, std::move(beef).build());
  // The recipient's transfer_status arrives as the reply on this stream and moves the session to
  // completed or failed, which the next line logs.
  co_await delivered;
  info("Stream 2 complete. State: " + wallet::enumText(s->state()));
  co_return sessionId;
}

// Turns a session's request map into the typed command for the wallet, chosen by its "command"
// text. It uses no protocol state, so it can be passed as a plain function pointer.
P2PMessagePtr TokenTransferProtocol::walletCommandFor(const ValueMap& request, std::string correlationId,
                                                      const std::string& walletId) {
  // The keys are read in the order the session wrote them.
  token_values::RequestReader reader(request);
  const Value* command = reader.find("command");
  // A missing or non-text command becomes an empty name, which matches no branch and ends in the
  // ArgumentError below.
  const std::string_view name =
      command != nullptr && command->isText() ? std::string_view(command->asText()) : std::string_view();
  // Each value is read as the command's own reader reads it, with its
  // texts for a missing or mistyped one.
  auto text = [&reader](std::string_view key) { return catalogue::key::TextRule{}.read(reader.find(key), key); };
  if (name == "get_receive_address") {
    return std::make_shared<WalletGetReceiveAddressCommand>(
        WalletIdKeys{.walletId = walletId, .correlationId = std::move(correlationId)});
  }
  if (name == "provision_witness_funding") {
    return std::make_shared<WalletProvisionWitnessFundingCommand>(
        WalletIdKeys{.walletId = walletId, .correlationId = std::move(correlationId)});
  }
  if (name == "build_transfer_tx") {
    return std::make_shared<WalletBuildTokenTransferCommand>(
        WalletBuildTokenTransferKeys{.walletId = walletId,
                                     .correlationId = std::move(correlationId),
                                     .archetype = text("archetype"),
                                     .parentTokenTxHex = text("parentTokenTxHex"),
                                     .prevWitnessTxHex = text("prevWitnessTxHex"),
                                     .tokenIdHex = text("tokenIdHex"),
                                     .recipientAddress = text("recipientAddress"),
                                     .tokenFundingTxHex = text("tokenFundingTxHex"),
                                     .witnessFundingTxHash = text("witnessFundingTxHash"),
                                     .amount = catalogue::key::OptIntRule{}.read(reader.find("amount"), "amount")});
  }
  if (name == "import_token_beef") {
    return std::make_shared<WalletImportTokenBeefCommand>(
        WalletImportTokenBeefKeys{.walletId = walletId,
                                  .correlationId = std::move(correlationId),
                                  .beefBase64 = text("beefBase64"),
                                  .transferTxid = text("transferTxid"),
                                  .senderPeerId = text("senderPeerId")});
  }
  if (name == "build_witness_tx") {
    return std::make_shared<WalletBuildWitnessTxCommand>(
        WalletBuildWitnessTxKeys{.walletId = walletId,
                                 .correlationId = std::move(correlationId),
                                 .archetype = text("archetype"),
                                 .tokenTxHex = text("tokenTxHex"),
                                 .parentTokenTxHex = text("parentTokenTxHex"),
                                 .tokenChangePKH = text("tokenChangePKH"),
                                 .witnessFundingTxHex = text("witnessFundingTxHex")});
  }
  throw ArgumentError("Unknown command type: " + std::string(name));
}

// Finds the answer's type, then fails or completes the waiting request with its correlation id.
// Types not listed here fall through and are ignored, which matters because a router may hand over
// answers meant for others.
void TokenTransferProtocol::handleWalletResponse(P2PMessagePtr answer) {
  if (const auto* a = token_values::answerAs<WalletGetReceiveAddressResponse>(answer)) {
    // The last text is the fallback reason for a wallet that reports failure without an error of
    // its own.
    if (!a->success) return failWalletRequest(a->correlationId, a->error, "Failed to get address");
    if (!a->address) return;
    // The keys of the completed map are those the session reads, here "address" in handleIdle;
    // renaming one means changing both places.
    walletRequests_.complete(a->correlationId, answerOf({{"address", *a->address}}));
    return;
  }
  if (const auto* f = token_values::answerAs<WalletProvisionWitnessFundingResponse>(answer)) {
    if (!f->success) return failWalletRequest(f->correlationId, f->error, "Failed to provision funding");
    if (!f->fundingTxHex || !f->fundingTxHash) return;
    walletRequests_.complete(f->correlationId,
                             answerOf({{"fundingTxHex", *f->fundingTxHex}, {"fundingTxHash", *f->fundingTxHash}}));
    return;
  }
  if (const auto* b = token_values::answerAs<WalletBuildTokenTransferResponse>(answer)) {
    if (!b->success) return failWalletRequest(b->correlationId, b->error, "Failed to build transfer TX");
    if (!b->beefBase64 || !b->txid) return;
    walletRequests_.complete(b->correlationId, answerOf({{"beefBase64", *b->beefBase64}, {"txid", *b->txid}}));
    return;
  }
  if (const auto* i = token_values::answerAs<WalletImportTokenBeefResponse>(answer)) {
    // Both token protocols see every import answer; only ours is taken.
    if (!walletRequests_.isWaiting(i->correlationId)) return;
    // Reached only for a request of this protocol, so a failed import that belongs to a stamp
    // can't fail anything here.
    if (!i->success) return failWalletRequest(i->correlationId, i->error, "Failed to import BEEF");
    // The session only waits for this answer and doesn't read the map, so it needs to carry
    // nothing from the import.
    walletRequests_.complete(i->correlationId, answerOf({{"success", true}}));
    return;
  }
  if (const auto* w = token_values::answerAs<WalletBuildWitnessTxResponse>(answer)) {
    if (!w->success) return failWalletRequest(w->correlationId, w->error, "Failed to build witness TX");
    if (!w->witnessTxid) return;
    // Resolves the last wallet request of a transfer; handleAcceptSent then completes the session
    // and sends this txid to the sender.
    walletRequests_.complete(w->correlationId, answerOf({{"witnessTxid", *w->witnessTxid}}));
  }
}

}  // namespace qm::app::p2p_worker
