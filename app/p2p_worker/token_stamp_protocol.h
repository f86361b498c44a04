#pragma once

// `TokenStampProtocol`: a token's holder asks the token's issuer, peer to
// peer, to stamp it, over streams of "/tollamere/token-stamp/1.0.0"
// (protocol id 4, name "token_stamp"), each stream one frame out and one
// frame in, every frame of type 4.
//
//   1. holder to issuer, stream 1: "stamp_request"; the issuer's wallet
//      checks it and the issuer answers "stamp_accept" (or "stamp_reject").
//   2. the issuer's wallet builds the stamp transaction.
//   3. issuer to holder, stream 2 (opened by the issuer): "stamp_beef"; the
//      holder's wallet imports it and the holder answers "stamp_status".
//
// The issuer asks its TokenPeerPolicy before step 1's wallet check: a
// refused peer's request is answered "stamp_reject" with the reason "Stamp
// requests are not accepted" and nothing is asked of the wallet (see
// token_exchange.h for the limits). Outcomes go out as TokenStampReceived
// (holder), TokenStampCompleted (issuer) and TokenStampFailed events. Logs
// go to "TokenStampProtocol" and "TokenStampSession", lines beginning
// "[TokenStamp] " or "[<session id>] ".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/p2p_worker/token_exchange.h"
#include "app/p2p_worker/token_messages.h"
#include "wallet/model/enum.h"

namespace qm::app::p2p_worker {

QM_ENUM(TokenStampState, idle, requestSent, requestReceived, acceptSent, beefBuilding, beefDelivered, beefReceived,
        completed, failed)

class TokenStampSession final : public TokenSessionOf<TokenStampSession, TokenStampState>,
                                public std::enable_shared_from_this<TokenStampSession> {
 public:
  TokenStampSession(std::string sessionId, p2p::PeerId peer, std::string peerText, bool incoming, Callbacks callbacks);

  // ---- the request ----
  std::optional<std::string> tokenIdHex, prevTokenTxHex, prevWitnessTxHex, stampMetadata;
  std::optional<std::int64_t> stampCount, threshold;
  // ---- the stamp ----
  std::optional<std::string> beefBase64, txid, witnessTxid;
  std::optional<std::int64_t> newStampCount;
  // Set on the issuer from its wallet's check.
  std::optional<std::string> walletId;

  Future<std::optional<SessionResponse>> handleMessage(ValueMap payload) override;
  // The issuer's build: beefBuilding, the wallet's stamp, beefDelivered.
  // Fails (after failing the session) when the wallet does.
  Future<void> buildStampTx();

 protected:
  const TransitionTable<TokenStampState>& validTransitions() const override;

 private:
  Future<std::optional<SessionResponse>> handleIdle(ValueMap payload);
  Future<std::optional<SessionResponse>> handleRequestSent(ValueMap payload);
  Future<std::optional<SessionResponse>> handleStampBeef(ValueMap payload);
  std::optional<SessionResponse> handleBeefDelivered(const ValueMap& payload);
  // The six request values, null where absent.
  ValueMap requestValues(std::string command) const;
};

class TokenStampProtocol final : public TokenExchange {
 public:
  static constexpr TokenExchangeTexts kTexts{kTokenStampProtocol, "[TokenStamp] ", "TokenStampProtocol", "stmp_",
                                             "stamp requests"};

  // `host` opens the issuer's delivery streams; `policy` decides who may
  // ask for a stamp (none: nobody).
  static std::shared_ptr<TokenStampProtocol> create(SendToMain sendToMain, std::shared_ptr<p2p::Host> host,
                                                    std::shared_ptr<TokenPeerPolicy> policy,
                                                    RandomFill random = secureRandomFill());

  // The holder's side: asks `issuer` to stamp; resolves to the session id.
  // A failure of stream 1 propagates.
  Future<std::string> initiateStamp(std::shared_ptr<p2p::Host> host, p2p::PeerId issuer,
                                    const InitiateTokenStampCommand& command);

  void handleWalletResponse(P2PMessagePtr answer) override;

  // The wallet command of a request map. ArgumentError "Unknown command
  // type: <command>"; the reader's TypeError for a missing value.
  static P2PMessagePtr walletCommandFor(const ValueMap& request, std::string correlationId,
                                        const std::string& walletId);

  std::shared_ptr<TokenStampSession> stampSession(const std::string& key) const;

  // Use create().
  TokenStampProtocol(SendToMain sendToMain, std::shared_ptr<p2p::Host> host, std::shared_ptr<TokenPeerPolicy> policy,
                     RandomFill random);

 protected:
  std::shared_ptr<TokenSession> createIncomingSession(const std::string& sessionId, const p2p::PeerId& peer) override;
  std::optional<ValueMap> refuse(const std::string& sessionId, const ValueMap& first,
                                 const std::string& reason) override;
  void afterIncoming(const std::shared_ptr<TokenSession>& session) override;

 private:
  // The benchmark of the wallet requests reaches the sessions' way to the
  // wallet.
  friend struct TokenWalletRequestBench;

  std::shared_ptr<TokenStampSession> createSession(const std::string& sessionId, const p2p::PeerId& peer,
                                                   bool incoming);
  Future<std::string> runStamp(std::shared_ptr<p2p::Host> host, p2p::PeerId issuer, InitiateTokenStampKeys keys);
  Future<void> buildAndDeliverStamp(std::shared_ptr<TokenStampSession> session);

  std::weak_ptr<p2p::Host> host_;
  // The last stamp check's answer ({"walletId": ...}): checks for one wallet
  // come in runs, and a map is immutable, so the next answer for the same
  // wallet shares it rather than building its own.
  ValueMap lastCheckAnswer_;
};

}  // namespace qm::app::p2p_worker
