#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_catalogue_test_support.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/p2p_worker/token_messages.h"
#include "platform/log/errors.h"

namespace qm::app::p2p_worker {
namespace {

using testing::expectFamilyRoundTrips;
using testing::FamilyCase;
using testing::p2pCatalogueLoop;

InitiateTokenTransferKeys transferKeys() {
  return {.recipientPeerId = "12D3KooWRecipient",
          .archetype = "RNFT",
          .tokenIdHex = "ab01",
          .tokenUuid = "u-1",
          .programName = "prog",
          .parentTokenTxHex = "0100",
          .prevWitnessTxHex = "0200",
          .tokenChangePKH = "pkh",
          .tokenFundingTxHex = "0300"};
}

TokenTransferReceivedKeys receivedKeys() {
  return {.sessionId = "tok_1767000000000",
          .archetype = "rnft",
          .tokenIdHex = "ab01",
          .tokenUuid = "u-1",
          .programName = "prog",
          .transferTxid = "aa",
          .witnessTxid = "bb",
          .senderPeerId = "12D3KooWSender"};
}

const std::vector<std::string> kTransferKeys = {
    "type",        "messageId",        "recipientPeerId",  "archetype",      "tokenIdHex",       "tokenUuid",
    "programName", "parentTokenTxHex", "prevWitnessTxHex", "tokenChangePKH", "tokenFundingTxHex"};
const std::set<std::string> kTransferRequired = {"recipientPeerId",  "archetype",      "tokenIdHex",
                                                 "tokenUuid",        "programName",    "parentTokenTxHex",
                                                 "prevWitnessTxHex", "tokenChangePKH", "tokenFundingTxHex"};
const std::vector<std::string> kReceivedKeys = {"type",        "messageId",   "sessionId",   "archetype",
                                                "tokenIdHex",  "tokenUuid",   "programName", "transferTxid",
                                                "witnessTxid", "senderPeerId"};
const std::set<std::string> kReceivedRequired = {"sessionId",   "archetype",    "tokenIdHex",  "tokenUuid",
                                                 "programName", "transferTxid", "witnessTxid", "senderPeerId"};
const std::vector<std::string> kDescriptionKeys = {"amount",
                                                   "tokenName",
                                                   "tokenDescription",
                                                   "artworkHex",
                                                   "artworkMimeType",
                                                   "decimals",
                                                   "rnftFlags",
                                                   "issuerDisplayName",
                                                   "issuerArtworkHex",
                                                   "issuerArtworkMimeType",
                                                   "identityAnchorTxId"};

template <class K>
K withWholeDescription(K keys) {
  keys.amount = 10;
  keys.tokenName = "Gold";
  keys.tokenDescription = "A token";
  keys.artworkHex = "89504e47";
  keys.artworkMimeType = "image/png";
  keys.decimals = 2;
  keys.rnftFlags = 5;
  keys.issuerDisplayName = "Issuer";
  keys.issuerArtworkHex = "ffd8";
  keys.issuerArtworkMimeType = "image/jpeg";
  keys.identityAnchorTxId = "cc";
  return keys;
}

std::vector<std::string> plus(std::vector<std::string> keys, const std::vector<std::string> &more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

TEST(TokenCatalogue, EachTypeRoundTripsWithItsKeysInOrder) {
  auto loop = p2pCatalogueLoop();
  InitiateTokenTransferKeys namedOnly = transferKeys();
  namedOnly.tokenName = "Gold";
  TokenTransferReceivedKeys namedEvent = receivedKeys();
  namedEvent.tokenName = "Gold";
  const std::vector<FamilyCase> cases = {
      {std::make_shared<InitiateTokenStampCommand>(InitiateTokenStampKeys{.issuerPeerId = "12D3KooWIssuer",
                                                                          .tokenIdHex = "ab",
                                                                          .prevTokenTxHex = "01",
                                                                          .prevWitnessTxHex = "02",
                                                                          .stampMetadata = "m",
                                                                          .stampCount = 0,
                                                                          .threshold = 3}),
       {"type", "messageId", "issuerPeerId", "tokenIdHex", "prevTokenTxHex", "prevWitnessTxHex", "stampMetadata",
        "stampCount", "threshold"},
       {"issuerPeerId", "tokenIdHex", "prevTokenTxHex", "prevWitnessTxHex", "stampMetadata", "stampCount",
        "threshold"}},
      {std::make_shared<TokenStampCompletedEvent>(
           TokenStampCompletedKeys{.sessionId = "stmp_1", .txid = "aa", .tokenIdHex = ""}),
       {"type", "messageId", "sessionId", "txid", "tokenIdHex"},
       {"sessionId", "txid", "tokenIdHex"}},
      {std::make_shared<TokenStampReceivedEvent>(TokenStampReceivedKeys{.sessionId = "stmp_1",
                                                                        .tokenIdHex = "ab",
                                                                        .txid = "aa",
                                                                        .witnessTxid = "bb",
                                                                        .newStampCount = 1,
                                                                        .issuerPeerId = "12D3KooWIssuer"}),
       {"type", "messageId", "sessionId", "tokenIdHex", "txid", "witnessTxid", "newStampCount", "issuerPeerId"},
       {"sessionId", "tokenIdHex", "txid", "witnessTxid", "newStampCount", "issuerPeerId"}},
      // No token id: written as null, read back absent.
      {std::make_shared<TokenStampFailedEvent>(TokenStampFailedKeys{.sessionId = "unknown", .error = "e"}),
       {"type", "messageId", "sessionId", "error", "tokenIdHex"},
       {"sessionId", "error"}},
      {std::make_shared<TokenStampFailedEvent>(
           TokenStampFailedKeys{.sessionId = "stmp_1", .error = "e", .tokenIdHex = "ab"}),
       {"type", "messageId", "sessionId", "error", "tokenIdHex"},
       {"sessionId", "error"}},
      // Without the description: exactly eleven keys.
      {std::make_shared<InitiateTokenTransferCommand>(transferKeys()), kTransferKeys, kTransferRequired},
      {std::make_shared<InitiateTokenTransferCommand>(withWholeDescription(transferKeys())),
       plus(kTransferKeys, kDescriptionKeys), kTransferRequired},
      {std::make_shared<InitiateTokenTransferCommand>(namedOnly), plus(kTransferKeys, {"tokenName"}),
       kTransferRequired},
      {std::make_shared<TokenTransferReceivedEvent>(receivedKeys()), kReceivedKeys, kReceivedRequired},
      {std::make_shared<TokenTransferReceivedEvent>(withWholeDescription(receivedKeys())),
       plus(kReceivedKeys, kDescriptionKeys), kReceivedRequired},
      // A name but no artwork: no "artworkHex" or "artworkMimeType".
      {std::make_shared<TokenTransferReceivedEvent>(namedEvent), plus(kReceivedKeys, {"tokenName"}), kReceivedRequired},
      {std::make_shared<TokenTransferCompletedEvent>(
           TokenTransferCompletedKeys{.sessionId = "tok_1", .transferTxid = "aa", .tokenUuid = "u"}),
       {"type", "messageId", "sessionId", "transferTxid", "tokenUuid"},
       {"sessionId", "transferTxid", "tokenUuid"}},
      {std::make_shared<TokenTransferFailedEvent>(TokenTransferFailedKeys{.sessionId = "unknown", .error = "e"}),
       {"type", "messageId", "sessionId", "error", "tokenUuid"},
       {"sessionId", "error"}},
  };
  expectFamilyRoundTrips(cases);

  std::set<std::string> covered;
  for (const FamilyCase &c : cases) {
    const std::string type(c.message->messageType());
    covered.insert(type);
    const ValueMap map = c.message->toJson();
    // The type text is the class name, and a missing or null id reads as a
    // fresh one.
    EXPECT_EQ(map.find("type")->asText(), type);
    for (const Value &id : {Value(), Value("absent")}) {
      const ValueMap without =
          id.isNull() ? Value(map).with("messageId", Value()).asMap() : Value(map).without("messageId").asMap();
      const P2PMessagePtr fresh = P2PIsolateMessage::fromJson(without);
      EXPECT_FALSE(fresh->messageId().empty()) << type;
      EXPECT_NE(fresh->messageId(), c.message->messageId()) << type;
      EXPECT_EQ(Value(fresh->toJson()).without("messageId"), Value(map).without("messageId")) << type;
    }
  }
  std::set<std::string> family;
  for (const P2PMessageType &t : tokenMessageTypes()) family.insert(std::string(t.type));
  EXPECT_EQ(covered, family);
}

TEST(TokenCatalogue, AbsentValuesReadBackAbsentAndNothingIsConverted) {
  auto loop = p2pCatalogueLoop();
  const auto failed = std::dynamic_pointer_cast<const TokenStampFailedEvent>(
      P2PIsolateMessage::fromJson(TokenStampFailedEvent({.sessionId = "unknown", .error = "e"}).toJson()));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->tokenIdHex.has_value());
  EXPECT_TRUE(TokenStampFailedEvent({.sessionId = "unknown", .error = "e"}).toJson().find("tokenIdHex")->isNull());
  const auto transferFailed = std::dynamic_pointer_cast<const TokenTransferFailedEvent>(
      P2PIsolateMessage::fromJson(TokenTransferFailedEvent({.sessionId = "unknown", .error = "e"}).toJson()));
  ASSERT_TRUE(transferFailed);
  EXPECT_FALSE(transferFailed->tokenUuid.has_value());
  const auto received = std::dynamic_pointer_cast<const TokenTransferReceivedEvent>(
      P2PIsolateMessage::fromJson(TokenTransferReceivedEvent(receivedKeys()).toJson()));
  ASSERT_TRUE(received);
  EXPECT_FALSE(received->amount || received->tokenName || received->tokenDescription || received->artworkHex ||
               received->artworkMimeType || received->decimals || received->rnftFlags || received->issuerDisplayName ||
               received->issuerArtworkHex || received->issuerArtworkMimeType || received->identityAnchorTxId);

  const ValueMap stamp = InitiateTokenStampCommand({.issuerPeerId = "p", .stampCount = 2, .threshold = 3}).toJson();
  const ValueMap transfer = InitiateTokenTransferCommand(withWholeDescription(transferKeys())).toJson();
  struct Case {
    const char *name;
    ValueMap map;
  };
  const Case rejected[] = {
      {"a text stampCount", Value(stamp).with("stampCount", "2").asMap()},
      {"a fractional stampCount", Value(stamp).with("stampCount", 2.5).asMap()},
      {"a null threshold", Value(stamp).with("threshold", Value()).asMap()},
      {"no issuerPeerId", Value(stamp).without("issuerPeerId").asMap()},
      {"a numeric messageId", Value(stamp).with("messageId", 7).asMap()},
      {"an amount with a fraction", Value(transfer).with("amount", 1.5).asMap()},
      {"a text decimals", Value(transfer).with("decimals", "2").asMap()},
      {"a numeric tokenName", Value(transfer).with("tokenName", 3).asMap()},
      {"a numeric tokenFundingTxHex", Value(transfer).with("tokenFundingTxHex", 3).asMap()},
      {"a numeric error",
       Value(TokenStampFailedEvent({.sessionId = "s", .error = "e"}).toJson()).with("error", 3).asMap()},
  };
  for (const Case &c : rejected) {
    EXPECT_THROW(P2PIsolateMessage::fromJson(c.map), std::exception) << c.name;
  }

  // The same map without an id is read in this family and not in the
  // payment family.
  EXPECT_NO_THROW(P2PIsolateMessage::fromJson(Value(stamp).without("messageId").asMap()));
  const ValueMap payment = PaymentCompletedEvent({.sessionId = "pay_1", .txid = "aa"}).toJson();
  EXPECT_THROW(P2PIsolateMessage::fromJson(Value(payment).without("messageId").asMap()), TypeError);
}

}  // namespace
}  // namespace qm::app::p2p_worker
