#pragma once

// `TokenTransferProtocol`: a token handed from its sender to a recipient,
// peer to peer, over streams of "/tollamere/token-transfer/1.0.0"
// (protocol id 3, name "token_transfer"), each stream one frame out and one
// frame in, every frame of type 3.
//
//   1. sender to recipient, stream 1: "transfer_offer"; the recipient's
//      wallet gives a receive address and funds the witness, and the
//      recipient answers "transfer_accept"; the sender's wallet builds the
//      transfer while handling that answer.
//   2. sender to recipient, stream 2: "transfer_beef"; the recipient's
//      wallet imports it and builds the witness; "transfer_status".
//
// The recipient asks its TokenPeerPolicy before any wallet request: a
// refused offer asks nothing of the wallet, fails with "Transfer offers are
// not accepted" (a TokenTransferFailedEvent) and its stream is closed
// without an answer (see token_exchange.h for the limits). Outcomes go out
// as TokenTransferReceived (recipient), TokenTransferCompleted (sender)
// and TokenTransferFailed events. Logs go to "TokenTransferProtocol" and
// "TokenTransferSession", lines beginning "[TokenTransfer] " or
// "[<session id>] ".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/p2p_worker/token_exchange.h"
#include "app/p2p_worker/token_messages.h"
#include "wallet/model/enum.h"

namespace qm::app::p2p_worker {

QM_ENUM(TokenTransferState, idle, offerSent, offerReceived, acceptSent, beefBuilding, beefDelivered, witnessBuilding,
        completed, failed)

class TokenTransferSession final : public TokenSessionOf<TokenTransferSession, TokenTransferState>,
                                   public std::enable_shared_from_this<TokenTransferSession> {
 public:
  TokenTransferSession(std::string sessionId, p2p::PeerId peer, std::string peerText, bool incoming,
                       Callbacks callbacks);

  // ---- the token ----
  std::optional<std::string> archetype, tokenIdHex, tokenUuid, programName, parentTokenTxHex, prevWitnessTxHex,
      tokenChangePKH, tokenFundingTxHex;
  std::optional<std::int64_t> amount;
  std::optional<std::string> tokenName, tokenDescription, artworkHex, artworkMimeType;
  std::optional<std::int64_t> decimals, rnftFlags;
  std::optional<std::string> issuerDisplayName, issuerArtworkHex, issuerArtworkMimeType, identityAnchorTxId;
  // ---- the exchange ----
  std::optional<std::string> recipientAddress, witnessFundingTxHash, witnessFundingTxHex, beefBase64, transferTxid,
      witnessTxid;

  Future<std::optional<SessionResponse>> handleMessage(ValueMap payload) override;

  // The offer's map: "type", "sessionId", the five keys always there (null
  // when unknown), then each description value that is known.
  ValueMap offer() const;

 protected:
  const TransitionTable<TokenTransferState>& validTransitions() const override;

 private:
  Future<std::optional<SessionResponse>> handleIdle(ValueMap payload);
  Future<std::optional<SessionResponse>> handleOfferSent(ValueMap payload);
  Future<std::optional<SessionResponse>> handleAcceptSent(ValueMap payload);
  std::optional<SessionResponse> handleBeefDelivered(const ValueMap& payload);
};

class TokenTransferProtocol final : public TokenExchange {
 public:
  static constexpr TokenExchangeTexts kTexts{kTokenTransferProtocol, "[TokenTransfer] ", "TokenTransferProtocol",
                                             "tok_", "transfer offers"};

  // `policy` decides whose offers are taken (none: nobody's).
  static std::shared_ptr<TokenTransferProtocol> create(SendToMain sendToMain, std::shared_ptr<TokenPeerPolicy> policy,
                                                       RandomFill random = secureRandomFill());

  // The sender's side; resolves to the session id. Failures propagate.
  Future<std::string> initiateTransfer(std::shared_ptr<p2p::Host> host, p2p::PeerId recipient,
                                       const InitiateTokenTransferCommand& command);

  void handleWalletResponse(P2PMessagePtr answer) override;

  static P2PMessagePtr walletCommandFor(const ValueMap& request, std::string correlationId,
                                        const std::string& walletId);

  std::shared_ptr<TokenTransferSession> transferSession(const std::string& key) const;

  // Use create().
  TokenTransferProtocol(SendToMain sendToMain, std::shared_ptr<TokenPeerPolicy> policy, RandomFill random);

 protected:
  std::shared_ptr<TokenSession> createIncomingSession(const std::string& sessionId, const p2p::PeerId& peer) override;
  std::optional<ValueMap> refuse(const std::string& sessionId, const ValueMap& first,
                                 const std::string& reason) override;

 private:
  std::shared_ptr<TokenTransferSession> createSession(const std::string& sessionId, const p2p::PeerId& peer,
                                                      bool incoming);
  Future<std::string> runTransfer(std::shared_ptr<p2p::Host> host, p2p::PeerId recipient,
                                  InitiateTokenTransferKeys keys);
};

}  // namespace qm::app::p2p_worker
