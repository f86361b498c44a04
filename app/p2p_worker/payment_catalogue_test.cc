#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/p2p_worker/p2p_catalogue_test_support.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/p2p_worker/wallet_request_messages.h"
#include "platform/log/errors.h"

namespace qm::app::p2p_worker {
namespace {

using testing::expectFamilyRoundTrips;
using testing::FamilyCase;
using testing::mapOf;
using testing::p2pCatalogueLoop;
using testing::textList;

ValueMap partMap(const char* address, std::int64_t sats) {
  return Value::map({{"address", address}, {"sats", sats}}).asMap();
}

WalletStampKeys stampKeys() {
  return {.walletId = "w",
          .correlationId = "req_3",
          .tokenIdHex = "ab",
          .prevTokenTxHex = "cd",
          .prevWitnessTxHex = "ef",
          .stampMetadata = "m",
          .stampCount = 3,
          .threshold = 5};
}

const std::vector<std::string> kStampKeys = {"type",           "messageId",        "walletId",      "correlationId",
                                             "tokenIdHex",     "prevTokenTxHex",   "prevWitnessTxHex",
                                             "stampMetadata",  "stampCount",       "threshold"};
const std::set<std::string> kStampRequired = {"walletId",         "correlationId", "tokenIdHex", "prevTokenTxHex",
                                              "prevWitnessTxHex", "stampMetadata", "stampCount", "threshold"};

// ---- the wallet family ----

TEST(WalletRequestCatalogue, EachTypeRoundTripsWithItsKeysInOrder) {
  auto loop = p2pCatalogueLoop();
  const std::vector<FamilyCase> cases = {
      {std::make_shared<WalletCreateInvoiceCommand>(WalletCreateInvoiceKeys{.walletId = "w",
                                                                            .amount = "1000",
                                                                            .description = "Lunch",
                                                                            .correlationId = "req_1",
                                                                            .split = true},
                                                    "1_1"),
       {"type", "messageId", "walletId", "amount", "description", "correlationId", "split"},
       {"walletId", "amount", "description", "correlationId"}},
      {std::make_shared<WalletCreateInvoiceResponse>(WalletCreateInvoiceResponseKeys{
           .correlationId = "req_1",
           .success = true,
           .walletId = "w",
           .invoiceId = "inv",
           .addresses = std::vector<std::string>{"a1", "a2"},
           .expiresAt = "2026-03-04T05:16:07.123Z",
           .error = "e",
           .errorCode = "paymentNoInvoice",
           .network = "main",
           .outputs = std::vector<ValueMap>{partMap("a1", 600), partMap("a2", 400)}}),
       {"type", "messageId", "correlationId", "success", "walletId", "invoiceId", "addresses", "expiresAt", "error",
        "errorCode", "network", "outputs"},
       {"correlationId", "success"}},
      {std::make_shared<WalletPayInvoiceCommand>(
           WalletPayInvoiceKeys{.walletId = "w",
                                .invoiceId = "inv",
                                .addresses = {"a1"},
                                .amount = "1000",
                                .correlationId = "req_2",
                                .counterpartyMarker = "12D3KooWPayee",
                                .network = "main",
                                .memo = "Lunch",
                                .outputs = std::vector<ValueMap>{partMap("a1", 1000)}}),
       {"type", "messageId", "walletId", "invoiceId", "addresses", "amount", "correlationId", "counterpartyMarker",
        "network", "memo", "outputs"},
       {"walletId", "invoiceId", "addresses", "amount", "correlationId"}},
      {std::make_shared<WalletPayInvoiceResponse>(WalletPayInvoiceResponseKeys{
           .correlationId = "req_2", .success = false, .error = "e", .errorCode = "insufficientFunds"}),
       {"type", "messageId", "correlationId", "success", "beef", "txid", "error", "errorCode"},
       {"correlationId", "success"}},
      {std::make_shared<WalletValidateBEEFCommand>(WalletValidateBEEFKeys{.walletId = "w",
                                                                          .invoiceId = "inv",
                                                                          .beef = "AQID",
                                                                          .correlationId = "req_3",
                                                                          .fromCounterparty = "12D3KooWPayer",
                                                                          .memo = "Lunch"}),
       {"type", "messageId", "walletId", "invoiceId", "beef", "correlationId", "fromCounterparty", "memo"},
       {"walletId", "invoiceId", "beef", "correlationId"}},
      {std::make_shared<WalletValidateBEEFResponse>(WalletValidateBEEFResponseKeys{.correlationId = "req_3",
                                                                                   .success = true,
                                                                                   .valid = true,
                                                                                   .txid = "tx",
                                                                                   .broadcasted = true,
                                                                                   .networkStatus = "SEEN_ON_NETWORK",
                                                                                   .broadcastError = "b",
                                                                                   .networkFinal = false}),
       {"type", "messageId", "correlationId", "success", "valid", "txid", "error", "broadcasted", "networkStatus",
        "broadcastError", "networkFinal"},
       {"correlationId", "success"}},
      {std::make_shared<WalletGetReceiveAddressCommand>(WalletIdKeys{.walletId = "w", .correlationId = "req_4"}),
       {"type", "messageId", "walletId", "correlationId"},
       {"walletId", "correlationId"}},
      {std::make_shared<WalletGetReceiveAddressResponse>(
           WalletGetReceiveAddressResponseKeys{.correlationId = "req_4", .success = true, .address = "a"}),
       {"type", "messageId", "correlationId", "success", "address", "error"},
       {"correlationId", "success"}},
      {std::make_shared<WalletProvisionWitnessFundingCommand>(WalletIdKeys{.walletId = "w", .correlationId = "req_5"}),
       {"type", "messageId", "walletId", "correlationId"},
       {"walletId", "correlationId"}},
      {std::make_shared<WalletProvisionWitnessFundingResponse>(WalletProvisionWitnessFundingResponseKeys{
           .correlationId = "req_5", .success = true, .fundingTxHex = "tx", .fundingTxHash = "tx"}),
       {"type", "messageId", "correlationId", "success", "fundingTxHex", "fundingTxHash", "error"},
       {"correlationId", "success"}},
      {std::make_shared<WalletBuildTokenTransferCommand>(WalletBuildTokenTransferKeys{.walletId = "w",
                                                                                      .correlationId = "req_6",
                                                                                      .archetype = "NFT",
                                                                                      .parentTokenTxHex = "p",
                                                                                      .prevWitnessTxHex = "q",
                                                                                      .tokenIdHex = "t",
                                                                                      .recipientAddress = "r",
                                                                                      .tokenFundingTxHex = "f",
                                                                                      .witnessFundingTxHash = "h",
                                                                                      .amount = 7}),
       {"type", "messageId", "walletId", "correlationId", "archetype", "parentTokenTxHex", "prevWitnessTxHex",
        "tokenIdHex", "recipientAddress", "tokenFundingTxHex", "witnessFundingTxHash", "amount"},
       {"walletId", "correlationId", "archetype", "parentTokenTxHex", "prevWitnessTxHex", "tokenIdHex",
        "recipientAddress", "tokenFundingTxHex", "witnessFundingTxHash"}},
      {std::make_shared<WalletBuildTokenTransferResponse>(
           WalletBeefTxidResponseKeys{.correlationId = "req_6", .success = true, .beefBase64 = "AQID", .txid = "tx"}),
       {"type", "messageId", "correlationId", "success", "beefBase64", "txid", "error"},
       {"correlationId", "success"}},
      {std::make_shared<WalletImportTokenBeefCommand>(WalletImportTokenBeefKeys{.walletId = "w",
                                                                                .correlationId = "req_7",
                                                                                .beefBase64 = "AQID",
                                                                                .transferTxid = "tx",
                                                                                .senderPeerId = "12D3KooWSender"}),
       {"type", "messageId", "walletId", "correlationId", "beefBase64", "transferTxid", "senderPeerId"},
       {"walletId", "correlationId", "beefBase64", "transferTxid", "senderPeerId"}},
      {std::make_shared<WalletImportTokenBeefResponse>(
           WalletErrorResponseKeys{.correlationId = "req_7", .success = false, .error = "e"}),
       {"type", "messageId", "correlationId", "success", "error"},
       {"correlationId", "success"}},
      {std::make_shared<WalletBuildWitnessTxCommand>(WalletBuildWitnessTxKeys{.walletId = "w",
                                                                              .correlationId = "req_8",
                                                                              .archetype = "nft",
                                                                              .tokenTxHex = "t",
                                                                              .parentTokenTxHex = "p",
                                                                              .tokenChangePKH = "k",
                                                                              .witnessFundingTxHex = "f"}),
       {"type", "messageId", "walletId", "correlationId", "archetype", "tokenTxHex", "parentTokenTxHex",
        "tokenChangePKH", "witnessFundingTxHex"},
       {"walletId", "correlationId", "archetype", "tokenTxHex", "parentTokenTxHex", "tokenChangePKH",
        "witnessFundingTxHex"}},
      {std::make_shared<WalletBuildWitnessTxResponse>(
           WalletBuildWitnessTxResponseKeys{.correlationId = "req_8", .success = true, .witnessTxid = "w"}),
       {"type", "messageId", "correlationId", "success", "witnessTxid", "error"},
       {"correlationId", "success"}},
      {std::make_shared<WalletValidateStampRequestCommand>(stampKeys()), kStampKeys, kStampRequired},
      {std::make_shared<WalletValidateStampRequestResponse>(
           WalletValidateStampRequestResponseKeys{.correlationId = "req_3", .success = true, .walletId = "w"}),
       {"type", "messageId", "correlationId", "success", "walletId", "error"},
       {"correlationId", "success"}},
      {std::make_shared<WalletBuildStampTxCommand>(stampKeys()), kStampKeys, kStampRequired},
      {std::make_shared<WalletBuildStampTxResponse>(WalletBuildStampTxResponse::succeeded(
           WalletBuildStampTxCommand(stampKeys()), "AQID", "tx", "wtx")),
       {"type", "messageId", "correlationId", "success", "beefBase64", "txid", "witnessTxid", "newStampCount",
        "error"},
       {"correlationId", "success"}},
  };
  expectFamilyRoundTrips(cases);

  // Every type of the family is in the table, and its type is its class.
  std::set<std::string> covered;
  for (const FamilyCase& c : cases) covered.insert(std::string(c.message->messageType()));
  std::set<std::string> family;
  for (const P2PMessageType& t : walletRequestMessageTypes()) family.insert(std::string(t.type));
  EXPECT_EQ(covered, family);
  EXPECT_EQ(family.size(), 20u);
}

TEST(WalletRequestCatalogue, TheEdgeCasesOfItsKeys) {
  auto loop = p2pCatalogueLoop();
  auto read = [](const ValueMap& map) { return P2PIsolateMessage::fromJson(map); };

  // Without split: exactly six keys; with it, "split": true; a text "true"
  // reads as no split.
  const WalletCreateInvoiceCommand noSplit(
      {.walletId = "", .amount = "1000", .description = "", .correlationId = "req_1"});
  EXPECT_EQ(noSplit.toJson().keys(),
            (std::vector<std::string>{"type", "messageId", "walletId", "amount", "description", "correlationId"}));
  const ValueMap split = WalletCreateInvoiceCommand({.amount = "1", .correlationId = "c", .split = true}).toJson();
  EXPECT_EQ(Value(split)["split"], Value(true));
  struct SplitCase {
    const char* name;
    Value split;
    bool expected;
  };
  const SplitCase splits[] = {
      {"true", Value(true), true}, {"the text true", Value("true"), false}, {"false", Value(false), false},
      {"1", Value(1), false},      {"null", Value(), false},
  };
  for (const SplitCase& c : splits) {
    const auto message = std::dynamic_pointer_cast<const WalletCreateInvoiceCommand>(
        read(Value(noSplit.toJson()).with("split", c.split).asMap()));
    ASSERT_TRUE(message) << c.name;
    EXPECT_EQ(message->split, c.expected) << c.name;
  }

  // The seven-key pay command decodes with its four optional keys absent.
  const WalletPayInvoiceCommand seven(
      {.walletId = "w", .invoiceId = "inv", .addresses = {"a1"}, .amount = "1000", .correlationId = "c"});
  EXPECT_EQ(seven.toJson().size(), 7u);
  const auto sevenRead = std::dynamic_pointer_cast<const WalletPayInvoiceCommand>(read(seven.toJson()));
  ASSERT_TRUE(sevenRead);
  EXPECT_FALSE(sevenRead->counterpartyMarker);
  EXPECT_FALSE(sevenRead->network);
  EXPECT_FALSE(sevenRead->memo);
  EXPECT_FALSE(sevenRead->outputs);

  // The defaults of "broadcasted" and "networkFinal", missing or null.
  const ValueMap validatedMap = mapOf({{"type", "WalletValidateBEEFResponse"},
                                       {"messageId", "1"},
                                       {"correlationId", "c"},
                                       {"success", true},
                                       {"valid", true}});
  for (const ValueMap& map : {validatedMap, Value(validatedMap).with("broadcasted", Value()).with("networkFinal", Value()).asMap()}) {
    const auto validated = std::dynamic_pointer_cast<const WalletValidateBEEFResponse>(read(map));
    ASSERT_TRUE(validated);
    EXPECT_FALSE(validated->broadcasted);
    EXPECT_TRUE(validated->networkFinal);
  }
  // A failure answer built with nothing else says the same.
  const WalletValidateBEEFResponse failedValidation({.correlationId = "c", .success = false, .error = "no wallet"});
  EXPECT_EQ(Value(failedValidation.toJson()).without("messageId"),
            Value::map({{"type", "WalletValidateBEEFResponse"},
                        {"correlationId", "c"},
                        {"success", false},
                        {"valid", Value()},
                        {"txid", Value()},
                        {"error", "no wallet"},
                        {"broadcasted", false},
                        {"networkStatus", Value()},
                        {"broadcastError", Value()},
                        {"networkFinal", true}}));

  // A failed invoice without an error code: the always-written keys present
  // and null but "error"; the when-set ones left out.
  const ValueMap failedInvoice =
      WalletCreateInvoiceResponse({.correlationId = "c", .success = false, .error = "No wallets available"}).toJson();
  EXPECT_EQ(failedInvoice.keys(), (std::vector<std::string>{"type", "messageId", "correlationId", "success", "walletId",
                                                            "invoiceId", "addresses", "expiresAt", "error"}));
  for (const char* k : {"walletId", "invoiceId", "addresses", "expiresAt"}) {
    EXPECT_TRUE(failedInvoice.find(k)->isNull()) << k;
  }
  EXPECT_EQ(Value(failedInvoice)["error"], Value("No wallets available"));

  // "newStampCount" is one above the command's "stampCount".
  const WalletBuildStampTxCommand stamp(stampKeys());
  EXPECT_EQ(Value(WalletBuildStampTxResponse(WalletBuildStampTxResponse::succeeded(stamp, "AQID", "tx", "w")).toJson())
                ["newStampCount"],
            Value(4));
  WalletStampKeys full = stampKeys();
  full.stampCount = INT64_MAX;
  EXPECT_FALSE(WalletBuildStampTxResponse::succeeded(WalletBuildStampTxCommand(full), "", "", "").newStampCount);

  // An amount is text in the invoice command and an integer in the token
  // transfer command; neither reads in the other's form.
  struct KindCase {
    const char* name;
    ValueMap map;
    std::string error;
  };
  const ValueMap invoiceMap = noSplit.toJson();
  const ValueMap transferMap = WalletBuildTokenTransferCommand({.walletId = "w", .correlationId = "c", .amount = 5}).toJson();
  const ValueMap stampMap = stamp.toJson();
  const ValueMap payMap = seven.toJson();
  const KindCase kinds[] = {
      {"an integer invoice amount", Value(invoiceMap).with("amount", 1000).asMap(), "amount must be String, got int"},
      {"a text transfer amount", Value(transferMap).with("amount", "5").asMap(), "amount must be int, got text"},
      {"a text stamp count", Value(stampMap).with("stampCount", "3").asMap(), "stampCount must be int, got text"},
      {"a number among the addresses", Value(payMap).with("addresses", Value::list({"a1", 2})).asMap(),
       "addresses must be a list of String, got int"},
      {"a text among the outputs", Value(payMap).with("outputs", Value::list({"a1"})).asMap(),
       "outputs must be a list of Map, got text"},
  };
  for (const KindCase& c : kinds) {
    try {
      read(c.map);
      ADD_FAILURE() << c.name << ": read";
    } catch (const TypeError& e) {
      EXPECT_EQ(e.toString(), c.error) << c.name;
    }
  }
}

// Which messages need a "messageId": the create-invoice, pay-invoice and
// validate-BEEF maps, commands and responses alike; the token ones read a
// missing or null id as a fresh one.
TEST(WalletRequestCatalogue, MessageIdsAreRequiredOnlyByThePaymentRequests) {
  auto loop = p2pCatalogueLoop();
  const std::set<std::string> required = {"WalletCreateInvoiceCommand", "WalletCreateInvoiceResponse",
                                          "WalletPayInvoiceCommand",    "WalletPayInvoiceResponse",
                                          "WalletValidateBEEFCommand",  "WalletValidateBEEFResponse"};
  const std::vector<P2PMessagePtr> all = {
      std::make_shared<WalletCreateInvoiceCommand>(WalletCreateInvoiceKeys{.correlationId = "c"}),
      std::make_shared<WalletCreateInvoiceResponse>(WalletCreateInvoiceResponseKeys{.correlationId = "c"}),
      std::make_shared<WalletPayInvoiceCommand>(WalletPayInvoiceKeys{.correlationId = "c"}),
      std::make_shared<WalletPayInvoiceResponse>(WalletPayInvoiceResponseKeys{.correlationId = "c"}),
      std::make_shared<WalletValidateBEEFCommand>(WalletValidateBEEFKeys{.correlationId = "c"}),
      std::make_shared<WalletValidateBEEFResponse>(WalletValidateBEEFResponseKeys{.correlationId = "c"}),
      std::make_shared<WalletGetReceiveAddressCommand>(WalletIdKeys{.correlationId = "c"}),
      std::make_shared<WalletGetReceiveAddressResponse>(WalletGetReceiveAddressResponseKeys{.correlationId = "c"}),
      std::make_shared<WalletProvisionWitnessFundingCommand>(WalletIdKeys{.correlationId = "c"}),
      std::make_shared<WalletProvisionWitnessFundingResponse>(
          WalletProvisionWitnessFundingResponseKeys{.correlationId = "c"}),
      std::make_shared<WalletBuildTokenTransferCommand>(WalletBuildTokenTransferKeys{.correlationId = "c"}),
      std::make_shared<WalletBuildTokenTransferResponse>(WalletBeefTxidResponseKeys{.correlationId = "c"}),
      std::make_shared<WalletImportTokenBeefCommand>(WalletImportTokenBeefKeys{.correlationId = "c"}),
      std::make_shared<WalletImportTokenBeefResponse>(WalletErrorResponseKeys{.correlationId = "c"}),
      std::make_shared<WalletBuildWitnessTxCommand>(WalletBuildWitnessTxKeys{.correlationId = "c"}),
      std::make_shared<WalletBuildWitnessTxResponse>(WalletBuildWitnessTxResponseKeys{.correlationId = "c"}),
      std::make_shared<WalletValidateStampRequestCommand>(stampKeys()),
      std::make_shared<WalletValidateStampRequestResponse>(WalletValidateStampRequestResponseKeys{.correlationId = "c"}),
      std::make_shared<WalletBuildStampTxCommand>(stampKeys()),
      std::make_shared<WalletBuildStampTxResponse>(WalletBuildStampTxResponseKeys{.correlationId = "c"}),
  };
  for (const P2PMessagePtr& message : all) {
    const std::string type(message->messageType());
    const ValueMap map = message->toJson();
    EXPECT_FALSE(map.contains("timestamp")) << type;
    // A message with nothing but its required keys set round-trips, its
    // null members included.
    EXPECT_EQ(Value(P2PIsolateMessage::fromJson(map)->toJson()), Value(map)) << type;
    for (const Value& id : {Value(), Value(12)}) {
      const ValueMap without = id.isNull() ? Value(map).without("messageId").asMap()
                                           : Value(map).with("messageId", id).asMap();
      if (required.contains(type)) {
        try {
          P2PIsolateMessage::fromJson(without);
          ADD_FAILURE() << type << ": read without a text id";
        } catch (const TypeError& e) {
          EXPECT_EQ(e.toString(), std::string("messageId must be String, got ") + (id.isNull() ? "null" : "int"))
              << type;
        }
      } else if (id.isNull()) {
        const P2PMessagePtr fresh = P2PIsolateMessage::fromJson(without);
        EXPECT_NE(fresh->messageId(), message->messageId()) << type;
        EXPECT_FALSE(fresh->messageId().empty()) << type;
        // Null reads as missing.
        EXPECT_NE(P2PIsolateMessage::fromJson(Value(map).with("messageId", Value()).asMap())->messageId(),
                  message->messageId())
            << type;
      }
    }
  }
}

// ---- the payment family ----

TEST(PaymentCatalogue, EachTypeRoundTripsWithItsKeysInOrder) {
  auto loop = p2pCatalogueLoop();
  const std::vector<FamilyCase> cases = {
      {std::make_shared<InitiatePaymentCommand>(InitiatePaymentKeys{.walletId = "w",
                                                                    .recipientPeerId = "12D3KooWPayee",
                                                                    .amountSats = "123456789012345678901234567890",
                                                                    .description = "Lunch",
                                                                    .requestId = "r1",
                                                                    .toWallet = "w2"}),
       {"type", "messageId", "walletId", "recipientPeerId", "amountSats", "description", "requestId", "toWallet"},
       {"walletId", "recipientPeerId", "amountSats", "description"}},
      {std::make_shared<PaymentInvoiceReceivedEvent>(PaymentInvoiceReceivedKeys{
           .sessionId = "pay_1", .invoiceId = "inv", .addresses = {"a1"}, .amountSats = 1000}),
       {"type", "messageId", "sessionId", "invoiceId", "addresses", "amountSats"},
       {"sessionId", "invoiceId", "addresses", "amountSats"}},
      {std::make_shared<PaymentBeefSentEvent>(PaymentBeefSentKeys{.sessionId = "pay_1", .invoiceId = "inv", .txid = "tx"}),
       {"type", "messageId", "sessionId", "invoiceId", "txid"},
       {"sessionId", "invoiceId", "txid"}},
      {std::make_shared<PaymentValidatingEvent>(PaymentValidatingKeys{.sessionId = "pay_1", .txid = "tx"}),
       {"type", "messageId", "sessionId", "txid"},
       {"sessionId", "txid"}},
      {std::make_shared<PaymentSentEvent>(PaymentTxidKeys{.sessionId = "pay_1", .txid = "tx", .requestId = "r1"}),
       {"type", "messageId", "sessionId", "txid", "requestId"},
       {"sessionId", "txid"}},
      {std::make_shared<PaymentCompletedEvent>(PaymentTxidKeys{.sessionId = "pay_1", .txid = "tx", .requestId = "r1"}),
       {"type", "messageId", "sessionId", "txid", "requestId"},
       {"sessionId", "txid"}},
      {std::make_shared<PaymentFailedEvent>(PaymentFailedKeys{.sessionId = "pay_1",
                                                              .error = "e",
                                                              .requestId = "r1",
                                                              .stage = "deliver",
                                                              .code = "paymentUnreachable",
                                                              .txid = "tx"}),
       {"type", "messageId", "sessionId", "error", "requestId", "stage", "code", "txid"},
       {"sessionId", "error"}},
      {std::make_shared<PaymentNetworkResult>(PaymentNetworkResultKeys{
           .txid = "tx", .invoiceId = "inv", .networkStatus = "MINED", .onNetwork = true, .error = "e"}),
       {"type", "messageId", "txid", "invoiceId", "networkStatus", "onNetwork", "error"},
       {"txid", "onNetwork"}},
      {std::make_shared<PaymentNetworkNoticeCommand>(PaymentNetworkNoticeKeys{
           .recipientPeerId = "12D3KooWPayer", .notice = mapOf({{"type", "payment_network"}, {"txid", "tx"}})}),
       {"type", "messageId", "recipientPeerId", "notice"},
       {"recipientPeerId", "notice"}},
      {std::make_shared<SendPaymentRequestCommand>(
           SendPaymentRequestKeys{.requestId = "r", .targetPeerId = "p", .amount = "1", .description = "d"}),
       {"type", "messageId", "requestId", "targetPeerId", "amount", "description"},
       {"requestId", "targetPeerId", "amount"}},
      {std::make_shared<SendInvoiceResponseCommand>(SendInvoiceResponseKeys{.requestId = "r",
                                                                            .targetPeerId = "p",
                                                                            .invoiceId = "i",
                                                                            .addresses = {"a"},
                                                                            .amount = "1",
                                                                            .expiresAt = "x"}),
       {"type", "messageId", "requestId", "targetPeerId", "invoiceId", "addresses", "amount", "expiresAt",
        "description"},
       {"requestId", "targetPeerId", "invoiceId", "addresses", "amount", "expiresAt"}},
      {std::make_shared<SendBEEFPaymentCommand>(SendBEEFPaymentKeys{
           .requestId = "r", .targetPeerId = "p", .invoiceId = "i", .beefBytesBase64 = "AQID", .txid = "t"}),
       {"type", "messageId", "requestId", "targetPeerId", "invoiceId", "beefBytesBase64", "txid"},
       {"requestId", "targetPeerId", "invoiceId", "beefBytesBase64", "txid"}},
      {std::make_shared<SendPaymentStatusCommand>(
           SendPaymentStatusKeys{.requestId = "r", .targetPeerId = "p", .success = true, .txid = "t"}),
       {"type", "messageId", "requestId", "targetPeerId", "success", "txid", "error"},
       {"requestId", "targetPeerId", "success"}},
      {std::make_shared<IncomingPaymentRequestEvent>(IncomingPaymentRequestKeys{
           .requestId = "r", .senderPeerId = "p", .amount = "1", .requestTimestamp = "2026-03-04T05:06:07.123"}),
       {"type", "messageId", "requestId", "senderPeerId", "amount", "description", "requestTimestamp"},
       {"requestId", "senderPeerId", "amount", "requestTimestamp"}},
      {std::make_shared<IncomingInvoiceResponseEvent>(IncomingInvoiceResponseKeys{.requestId = "r",
                                                                                  .senderPeerId = "p",
                                                                                  .invoiceId = "i",
                                                                                  .addresses = {"a"},
                                                                                  .amount = "1",
                                                                                  .expiresAt = "x"}),
       {"type", "messageId", "requestId", "senderPeerId", "invoiceId", "addresses", "amount", "expiresAt",
        "description"},
       {"requestId", "senderPeerId", "invoiceId", "addresses", "amount", "expiresAt"}},
      {std::make_shared<IncomingBEEFPaymentEvent>(IncomingBEEFPaymentKeys{.requestId = "r",
                                                                          .senderPeerId = "p",
                                                                          .invoiceId = "i",
                                                                          .beefBytesBase64 = "AQID",
                                                                          .txid = "t",
                                                                          .paymentTimestamp = "x"}),
       {"type", "messageId", "requestId", "senderPeerId", "invoiceId", "beefBytesBase64", "txid", "paymentTimestamp"},
       {"requestId", "senderPeerId", "invoiceId", "beefBytesBase64", "txid", "paymentTimestamp"}},
      {std::make_shared<IncomingPaymentStatusEvent>(IncomingPaymentStatusKeys{
           .requestId = "r", .senderPeerId = "p", .success = false, .error = "e", .statusTimestamp = "x"}),
       {"type", "messageId", "requestId", "senderPeerId", "success", "txid", "error", "statusTimestamp"},
       {"requestId", "senderPeerId", "success", "statusTimestamp"}},
      {std::make_shared<PaymentProtocolErrorEvent>(PaymentProtocolErrorKeys{.requestId = "r", .error = "e"}),
       {"type", "messageId", "requestId", "error", "details"},
       {"requestId", "error"}},
  };
  expectFamilyRoundTrips(cases);

  std::set<std::string> covered;
  for (const FamilyCase& c : cases) covered.insert(std::string(c.message->messageType()));
  std::set<std::string> family;
  for (const P2PMessageType& t : paymentMessageTypes()) family.insert(std::string(t.type));
  EXPECT_EQ(covered, family);
  // The older exchange's types drop the class name's ending.
  for (const char* type : {"SendPaymentRequest", "SendInvoiceResponse", "SendBEEFPayment", "SendPaymentStatus",
                           "IncomingPaymentRequest", "IncomingInvoiceResponse", "IncomingBEEFPayment",
                           "IncomingPaymentStatus", "PaymentProtocolError"}) {
    EXPECT_TRUE(P2PMessageTable::isRegistered(type)) << type;
  }

  // Every map of the family needs a text "messageId".
  for (const FamilyCase& c : cases) {
    const std::string type(c.message->messageType());
    try {
      P2PIsolateMessage::fromJson(Value(c.message->toJson()).without("messageId").asMap());
      ADD_FAILURE() << type << ": read without an id";
    } catch (const TypeError& e) {
      EXPECT_EQ(e.toString(), "messageId must be String, got null") << type;
    }
  }
}

TEST(PaymentCatalogue, TheEdgeCasesOfItsKeys) {
  auto loop = p2pCatalogueLoop();
  auto read = [](const ValueMap& map) { return P2PIsolateMessage::fromJson(map); };

  // Without request id and target wallet: six keys, both absent again.
  const InitiatePaymentCommand initiate(
      {.walletId = "", .recipientPeerId = "12D3KooWPayee", .amountSats = "1000", .description = ""});
  EXPECT_EQ(initiate.toJson().keys(), (std::vector<std::string>{"type", "messageId", "walletId", "recipientPeerId",
                                                                "amountSats", "description"}));
  const auto initiateRead = std::dynamic_pointer_cast<const InitiatePaymentCommand>(read(initiate.toJson()));
  ASSERT_TRUE(initiateRead);
  EXPECT_FALSE(initiateRead->requestId);
  EXPECT_FALSE(initiateRead->toWallet);

  // A failure with session id and error only: four keys; at "deliver" the
  // txid comes too.
  EXPECT_EQ(PaymentFailedEvent({.sessionId = "unknown", .error = "e"}).toJson().size(), 4u);
  EXPECT_EQ(PaymentFailedEvent({.sessionId = "pay_1", .error = "e", .stage = "deliver", .txid = "tx"}).toJson().keys(),
            (std::vector<std::string>{"type", "messageId", "sessionId", "error", "stage", "txid"}));

  // The frame of a result without status and error: four keys, never the
  // invoice id; with them, six in order; a new map each time.
  const PaymentNetworkResult bare({.txid = "tx", .invoiceId = "inv", .onNetwork = true});
  const ValueMap frame = bare.frame("pay_1");
  EXPECT_EQ(frame.keys(), (std::vector<std::string>{"type", "sessionId", "txid", "onNetwork"}));
  EXPECT_EQ(Value(frame), Value::map({{"type", "payment_network"}, {"sessionId", "pay_1"}, {"txid", "tx"},
                                      {"onNetwork", true}}));
  const PaymentNetworkResult refused({.txid = "tx", .networkStatus = "REJECTED", .onNetwork = false, .error = "bad"});
  EXPECT_EQ(refused.frame("pay_2").keys(),
            (std::vector<std::string>{"type", "sessionId", "txid", "onNetwork", "networkStatus", "error"}));

  // Null invoice id, status and error are written as nulls and read back.
  const PaymentNetworkResult nulls({.txid = "tx", .onNetwork = false});
  const ValueMap nullMap = nulls.toJson();
  for (const char* k : {"invoiceId", "networkStatus", "error"}) {
    ASSERT_TRUE(nullMap.contains(k)) << k;
    EXPECT_TRUE(nullMap.find(k)->isNull()) << k;
  }
  const auto nullsRead = std::dynamic_pointer_cast<const PaymentNetworkResult>(read(nullMap));
  ASSERT_TRUE(nullsRead);
  EXPECT_EQ(Value(nullsRead->toJson()), Value(nullMap));
  EXPECT_EQ(nullsRead->messageId(), nulls.messageId());

  // Amounts: text in the command, an integer in the event; the other form
  // is refused, as is a notice that is not a map.
  const ValueMap received =
      PaymentInvoiceReceivedEvent({.sessionId = "pay_1", .invoiceId = "i", .addresses = {"a"}, .amountSats = 5}).toJson();
  const ValueMap notice = PaymentNetworkNoticeCommand({.recipientPeerId = "p", .notice = frame}).toJson();
  struct KindCase {
    const char* name;
    ValueMap map;
    std::string error;
  };
  const KindCase kinds[] = {
      {"an integer amount to pay", Value(initiate.toJson()).with("amountSats", 1000).asMap(),
       "amountSats must be String, got int"},
      {"a text amount received", Value(received).with("amountSats", "5").asMap(), "amountSats must be int, got text"},
      {"a number among the addresses", Value(received).with("addresses", Value::list({1})).asMap(),
       "addresses must be a list of String, got int"},
      {"a notice that is a list", Value(notice).with("notice", Value::emptyList()).asMap(),
       "notice must be Map, got list"},
      {"onNetwork missing", Value(nullMap).without("onNetwork").asMap(), "onNetwork must be bool, got null"},
  };
  for (const KindCase& c : kinds) {
    try {
      read(c.map);
      ADD_FAILURE() << c.name << ": read";
    } catch (const TypeError& e) {
      EXPECT_EQ(e.toString(), c.error) << c.name;
    }
  }
  // The notice is read as the map it came as.
  const auto noticeRead = std::dynamic_pointer_cast<const PaymentNetworkNoticeCommand>(read(notice));
  ASSERT_TRUE(noticeRead);
  EXPECT_EQ(Value(noticeRead->notice), Value(frame));
}

}  // namespace
}  // namespace qm::app::p2p_worker
