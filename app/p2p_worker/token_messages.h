#pragma once

// The token family of the peer-to-peer worker's catalogue: the two commands
// that start a token stamp (asked of the token's issuer by its holder) or a
// token transfer (to another peer), and the six events that report how such
// an exchange with a peer ended. The events are logged by the coordinator
// service and consumed by nothing else.
//
// Every map starts with "type" and "messageId" and carries no "timestamp";
// every "type" is the class name. Unlike the payment family, a missing or
// null "messageId" reads as a fresh id (a non-text one rejects the map).
// Every message is built with a fresh id and answers no other by its id.
// A key is written even when null unless its rule says "when set"; a
// missing, null or mistyped required key rejects the whole map, and nothing
// is converted (a text "stampCount" or an "amount" with a fraction is not
// read). Transactions travel as hexadecimal text. Session ids are "stmp_"
// (stamps) or "tok_" (transfers) and the epoch milliseconds, or "unknown"
// for an exchange that failed before a session existed; the events put the
// empty text where a session lacked a value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "app/models/catalogue_key_rules.h"
#include "app/p2p_worker/wallet_request_messages.h"

namespace qm::app::p2p_worker {

// The token family's types, for the registry.
std::span<const P2PMessageType> tokenMessageTypes();

// ---- stamps ----

struct InitiateTokenStampKeys {
  // The token's issuer, from whom the stamp is asked.
  std::string issuerPeerId{};
  std::string tokenIdHex{};
  // The token's transaction before this stamp.
  std::string prevTokenTxHex{};
  std::string prevWitnessTxHex{};
  // The data the stamp records.
  std::string stampMetadata{};
  // The count before this stamp; the stamped token's is one more.
  std::int64_t stampCount = 0;
  // Passed to the issuer unchanged.
  std::int64_t threshold = 0;
};
class InitiateTokenStampCommand final
    : public CatalogueMessage<InitiateTokenStampCommand, InitiateTokenStampKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "InitiateTokenStampCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("issuerPeerId", &Keys::issuerPeerId), key::text("tokenIdHex", &Keys::tokenIdHex),
                  key::text("prevTokenTxHex", &Keys::prevTokenTxHex),
                  key::text("prevWitnessTxHex", &Keys::prevWitnessTxHex),
                  key::text("stampMetadata", &Keys::stampMetadata), key::integer("stampCount", &Keys::stampCount),
                  key::integer("threshold", &Keys::threshold));
  }
};

struct TokenStampCompletedKeys {
  std::string sessionId{};
  // The stamp transaction the issuer built and delivered.
  std::string txid{};
  // Empty when the session had none.
  std::string tokenIdHex{};
};
// The issuer's side of a stamp ended well.
class TokenStampCompletedEvent final
    : public CatalogueMessage<TokenStampCompletedEvent, TokenStampCompletedKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "TokenStampCompletedEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("sessionId", &Keys::sessionId), key::text("txid", &Keys::txid),
                  key::text("tokenIdHex", &Keys::tokenIdHex));
  }
};

struct TokenStampReceivedKeys {
  std::string sessionId{};
  // Empty when the session had none.
  std::string tokenIdHex{};
  // The stamp transaction, imported into the holder's wallet.
  std::string txid{};
  std::string witnessTxid{};
  // The count after this stamp.
  std::int64_t newStampCount = 0;
  std::string issuerPeerId{};
};
// The holder's side of a stamp ended well.
class TokenStampReceivedEvent final
    : public CatalogueMessage<TokenStampReceivedEvent, TokenStampReceivedKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "TokenStampReceivedEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("sessionId", &Keys::sessionId), key::text("tokenIdHex", &Keys::tokenIdHex),
                  key::text("txid", &Keys::txid), key::text("witnessTxid", &Keys::witnessTxid),
                  key::integer("newStampCount", &Keys::newStampCount), key::text("issuerPeerId", &Keys::issuerPeerId));
  }
};

struct TokenStampFailedKeys {
  // "unknown" when the exchange failed before a session existed.
  std::string sessionId{};
  // The failure as a sentence.
  std::string error{};
  // Written as null when absent.
  std::optional<std::string> tokenIdHex{};
};
class TokenStampFailedEvent final
    : public CatalogueMessage<TokenStampFailedEvent, TokenStampFailedKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "TokenStampFailedEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("sessionId", &Keys::sessionId), key::text("error", &Keys::error),
                  key::optText("tokenIdHex", &Keys::tokenIdHex));
  }
};

// ---- transfers ----

// The token's description that the transfer command and the received event
// share, each key written only when set, after the message's own keys.
template <class K>
auto tokenDescriptionKeys() {
  return keysOf(
      key::optIntWhenSet("amount", &K::amount), key::optTextWhenSet("tokenName", &K::tokenName),
      key::optTextWhenSet("tokenDescription", &K::tokenDescription), key::optTextWhenSet("artworkHex", &K::artworkHex),
      key::optTextWhenSet("artworkMimeType", &K::artworkMimeType), key::optIntWhenSet("decimals", &K::decimals),
      key::optIntWhenSet("rnftFlags", &K::rnftFlags), key::optTextWhenSet("issuerDisplayName", &K::issuerDisplayName),
      key::optTextWhenSet("issuerArtworkHex", &K::issuerArtworkHex),
      key::optTextWhenSet("issuerArtworkMimeType", &K::issuerArtworkMimeType),
      key::optTextWhenSet("identityAnchorTxId", &K::identityAnchorTxId));
}

struct InitiateTokenTransferKeys {
  // The peer that is to receive the token.
  std::string recipientPeerId{};
  // The kind of token script the wallet's token plug-in builds and spends.
  std::string archetype{};
  std::string tokenIdHex{};
  std::string tokenUuid{};
  std::string programName{};
  // The token's current transaction, which the transfer spends.
  std::string parentTokenTxHex{};
  std::string prevWitnessTxHex{};
  // The public-key hash of the token's change output, passed on unchanged.
  std::string tokenChangePKH{};
  // The transaction that funds the transfer.
  std::string tokenFundingTxHex{};
  // Token units.
  std::optional<std::int64_t> amount{};
  std::optional<std::string> tokenName{};
  std::optional<std::string> tokenDescription{};
  std::optional<std::string> artworkHex{};
  std::optional<std::string> artworkMimeType{};
  std::optional<std::int64_t> decimals{};
  // Flag bits, passed on unchanged.
  std::optional<std::int64_t> rnftFlags{};
  std::optional<std::string> issuerDisplayName{};
  std::optional<std::string> issuerArtworkHex{};
  std::optional<std::string> issuerArtworkMimeType{};
  // The transaction that anchors the issuer's identity.
  std::optional<std::string> identityAnchorTxId{};
};
class InitiateTokenTransferCommand final
    : public CatalogueMessage<InitiateTokenTransferCommand, InitiateTokenTransferKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "InitiateTokenTransferCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return std::tuple_cat(
        keysOf(key::text("recipientPeerId", &Keys::recipientPeerId), key::text("archetype", &Keys::archetype),
               key::text("tokenIdHex", &Keys::tokenIdHex), key::text("tokenUuid", &Keys::tokenUuid),
               key::text("programName", &Keys::programName), key::text("parentTokenTxHex", &Keys::parentTokenTxHex),
               key::text("prevWitnessTxHex", &Keys::prevWitnessTxHex),
               key::text("tokenChangePKH", &Keys::tokenChangePKH),
               key::text("tokenFundingTxHex", &Keys::tokenFundingTxHex)),
        tokenDescriptionKeys<Keys>());
  }
};

struct TokenTransferReceivedKeys {
  std::string sessionId{};
  // Empty when the session had none.
  std::string archetype{};
  // Empty when the session had none.
  std::string tokenIdHex{};
  std::string tokenUuid{};
  // Empty when the session had none.
  std::string programName{};
  // Empty when the session had none.
  std::string transferTxid{};
  std::string witnessTxid{};
  // The peer at the other end: the sender.
  std::string senderPeerId{};
  std::optional<std::int64_t> amount{};
  std::optional<std::string> tokenName{};
  std::optional<std::string> tokenDescription{};
  std::optional<std::string> artworkHex{};
  std::optional<std::string> artworkMimeType{};
  std::optional<std::int64_t> decimals{};
  std::optional<std::int64_t> rnftFlags{};
  std::optional<std::string> issuerDisplayName{};
  std::optional<std::string> issuerArtworkHex{};
  std::optional<std::string> issuerArtworkMimeType{};
  std::optional<std::string> identityAnchorTxId{};
};
// The recipient's side of a transfer ended well.
class TokenTransferReceivedEvent final
    : public CatalogueMessage<TokenTransferReceivedEvent, TokenTransferReceivedKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "TokenTransferReceivedEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return std::tuple_cat(
        keysOf(key::text("sessionId", &Keys::sessionId), key::text("archetype", &Keys::archetype),
               key::text("tokenIdHex", &Keys::tokenIdHex), key::text("tokenUuid", &Keys::tokenUuid),
               key::text("programName", &Keys::programName), key::text("transferTxid", &Keys::transferTxid),
               key::text("witnessTxid", &Keys::witnessTxid), key::text("senderPeerId", &Keys::senderPeerId)),
        tokenDescriptionKeys<Keys>());
  }
};

struct TokenTransferCompletedKeys {
  std::string sessionId{};
  std::string transferTxid{};
  std::string tokenUuid{};
};
// The sender's side of a transfer ended well.
class TokenTransferCompletedEvent final
    : public CatalogueMessage<TokenTransferCompletedEvent, TokenTransferCompletedKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "TokenTransferCompletedEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("sessionId", &Keys::sessionId), key::text("transferTxid", &Keys::transferTxid),
                  key::text("tokenUuid", &Keys::tokenUuid));
  }
};

struct TokenTransferFailedKeys {
  // "unknown" when the exchange failed before a session existed.
  std::string sessionId{};
  std::string error{};
  // Written as null when absent.
  std::optional<std::string> tokenUuid{};
};
class TokenTransferFailedEvent final
    : public CatalogueMessage<TokenTransferFailedEvent, TokenTransferFailedKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "TokenTransferFailedEvent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("sessionId", &Keys::sessionId), key::text("error", &Keys::error),
                  key::optText("tokenUuid", &Keys::tokenUuid));
  }
};

}  // namespace qm::app::p2p_worker
