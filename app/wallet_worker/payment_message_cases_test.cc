#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/wallet_worker/catalogue_test_support.h"
#include "app/wallet_worker/channel_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "app/wallet_worker/wallet_message_registry.h"
#include "platform/log/errors.h"

namespace qm::app::worker {
namespace {

using testing::catalogueLoop;
using testing::mapOf;
using testing::ownKeys;
using testing::secretOf;
using testing::withoutTime;

class PaymentMessageCasesTest : public ::testing::Test {
 protected:
  void SetUp() override { registerTollamereV2MessageTypes(); }

  template <class M>
  static std::shared_ptr<const M> read(std::initializer_list<std::pair<std::string, Value>> keys) {
    ValueMapBuilder b;
    b.set("type", Value(M::kType));
    for (const auto& [k, v] : keys) b.set(k, v);
    WalletMessagePtr message = WalletMessageRegistry::fromJson(std::move(b).build());
    auto typed = std::dynamic_pointer_cast<const M>(message);
    EXPECT_NE(typed, nullptr) << M::kType;
    return typed;
  }
  static bool readsAt(const ValueMap& map) {
    try {
      WalletMessageRegistry::fromJson(map);
      return true;
    } catch (const TypeError&) {
      return false;
    }
  }

  std::unique_ptr<EventLoop> loop_ = catalogueLoop();
};

// A message map: "type" then the keys.
ValueMap casesMap(std::string_view type, const ValueMap& keys) {
  ValueMapBuilder b;
  b.set("type", Value(type));
  for (const auto& [k, v] : keys) b.set(k, v);
  return std::move(b).build();
}

TEST_F(PaymentMessageCasesTest, PayInvoiceWithoutOptionalKeys) {
  auto pay = read<PayInvoiceCommand>({{"walletId", ""},
                                      {"invoiceId", "inv-1"},
                                      {"addresses", Value::list({"1Pay"})},
                                      {"amount", "1500"},
                                      {"changeAddress", nullptr}});
  EXPECT_EQ(pay->outputSpecs, std::nullopt);
  EXPECT_EQ(pay->memo, std::nullopt);
  EXPECT_EQ(pay->privacy, std::nullopt);
  EXPECT_EQ(pay->changeAddress, std::nullopt);
  EXPECT_EQ(pay->amount, BigInt(1500));
  const ValueMap written = pay->toJson();
  EXPECT_FALSE(written.contains("outputSpecs"));
  EXPECT_FALSE(written.contains("memo"));
  EXPECT_FALSE(written.contains("privacy"));
  ASSERT_TRUE(written.contains("changeAddress"));
  EXPECT_TRUE(written.find("changeAddress")->isNull());
  EXPECT_TRUE(written.find("counterpartyMarker")->isNull());
}

TEST_F(PaymentMessageCasesTest, DecimalTextAmountsAreWholeNumbersOnly) {
  struct Case {
    const char* name;
    Value amount;
    bool reads;
  };
  const Case cases[] = {
      {"zero", Value("0"), true},
      {"beyond 64 bits", Value("340282366920938463463374607431768211456"), true},
      {"with a point", Value("10.5"), false},
      {"a word", Value("ten"), false},
      {"empty", Value(""), false},
      {"leading plus", Value("+5"), false},
      {"a number, not text", Value(1500), false},
  };
  for (const auto& c : cases) {
    const ValueMap create = casesMap("CreateInvoice", mapOf({{"amount", c.amount}}));
    const ValueMap send = casesMap(
        "SendTransaction", mapOf({{"walletId", "w"}, {"recipientAddress", "1A"}, {"amountSatoshis", c.amount}}));
    EXPECT_EQ(readsAt(create), c.reads) << c.name;
    EXPECT_EQ(readsAt(send), c.reads) << c.name;
    if (c.reads) {
      EXPECT_EQ(WalletMessageRegistry::fromJson(create)->toJson().find("amount")->asText(), c.amount.asText())
          << c.name;
    }
  }
}

TEST_F(PaymentMessageCasesTest, CreateInvoiceDefaults) {
  auto create = read<CreateInvoiceCommand>({{"amount", "2500"}});
  EXPECT_EQ(create->walletId, "");
  EXPECT_EQ(create->numberOfAddresses, 1);
  EXPECT_EQ(create->expiresInSeconds, std::nullopt);
  EXPECT_EQ(create->description, std::nullopt);
  // The constructor's defaults are the reader's.
  const CreateInvoiceCommand built(CreateInvoiceCommandKeys{.amount = BigInt(2500)});
  EXPECT_EQ(ownKeys(built.toJson()), ownKeys(create->toJson()));
}

TEST_F(PaymentMessageCasesTest, InvoiceCreatedCarriesTheCommandsId) {
  const CreateInvoiceCommand command(CreateInvoiceCommandKeys{.amount = BigInt(10)});
  const InvoiceCreatedEvent answer(InvoiceCreatedEventKeys{.walletId = "w",
                                                           .invoiceId = "inv",
                                                           .addresses = {"1A"},
                                                           .amount = BigInt(10),
                                                           .expiresAt = "2026-03-04T06:06:07.123",
                                                           .success = true},
                                   command.messageId());
  auto read = WalletMessageRegistry::fromJson(answer.toJson());
  EXPECT_EQ(read->messageId(), command.messageId());
  EXPECT_EQ(read->messageType(), "InvoiceCreated");
}

TEST_F(PaymentMessageCasesTest, ValidateBeefDerivationLists) {
  const Value derivation =
      Value::map({{"anchorPublicKey", "02ab"}, {"senderPublicKey", "03cd"}, {"invoiceNumber", "1"}});
  struct Case {
    const char* name;
    std::optional<Value> derivations;  // none: the key is absent
    bool reads;
    std::size_t kept;
  };
  const Case cases[] = {
      {"a text", Value("not a list"), true, 0},
      {"missing", std::nullopt, true, 0},
      {"null", Value(), true, 0},
      {"a number and a map", Value::list({Value(5), derivation}), true, 1},
      {"a map with a number value", Value::list({Value::map({{"anchorPublicKey", "02ab"}, {"invoiceNumber", 7}})}),
       false, 0},
  };
  for (const auto& c : cases) {
    Value keys = Value::map({{"walletId", "w"}, {"beefBytesBase64", "AAEC"}});
    if (c.derivations) keys = keys.with("type42Derivations", *c.derivations);
    const ValueMap map = casesMap("ValidateBEEF", keys.asMap());
    ASSERT_EQ(readsAt(map), c.reads) << c.name;
    if (!c.reads) continue;
    auto validate = std::dynamic_pointer_cast<const ValidateBEEFCommand>(WalletMessageRegistry::fromJson(map));
    ASSERT_EQ(validate->type42Derivations.size(), c.kept) << c.name;
    if (c.kept == 1) {
      EXPECT_EQ(validate->toJson().find("type42Derivations")->at(0), derivation) << c.name;
    }
    EXPECT_FALSE(validate->toJson().contains("memo")) << c.name;
  }
}

TEST_F(PaymentMessageCasesTest, BeefValidationResultDefaultsAndCreditedSats) {
  auto result = read<BEEFValidationResultEvent>({{"invoiceId", ""}, {"valid", true}});
  EXPECT_FALSE(result->broadcasted);
  EXPECT_FALSE(result->awaitingHeader);
  EXPECT_EQ(result->creditedSats, std::nullopt);
  EXPECT_FALSE(result->toJson().contains("creditedSats"));
  EXPECT_FALSE(result->toJson().contains("errorCode"));
  EXPECT_TRUE(result->toJson().find("walletId")->isNull());
  auto credited = read<BEEFValidationResultEvent>({{"invoiceId", ""}, {"valid", true}, {"creditedSats", 0}});
  EXPECT_EQ(credited->creditedSats, 0);
  EXPECT_EQ(*credited->toJson().find("creditedSats"), Value(0));
}

TEST_F(PaymentMessageCasesTest, CreditedOf) {
  const auto entry = [](std::optional<std::string> txid, Value satoshis) {
    Value e = Value::map({{"satoshis", satoshis}});
    return txid ? e.with("txid", Value(*txid)) : e;
  };
  struct Case {
    const char* name;
    std::optional<ValueList> credited;
    std::optional<std::string> txid;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"none", std::nullopt, "t1", std::nullopt},
      {"an empty list", ValueList{}, "t1", std::nullopt},
      {"two matching entries", ValueList{entry("t1", Value(1000)), entry("t1", Value(500))}, "t1", 1500},
      {"another txid counts nothing", ValueList{entry("t2", Value(1000))}, "t1", 0},
      {"a text satoshis adds nothing", ValueList{entry("t1", Value("700")), entry("t1", Value(5))}, "t1", 5},
      {"a double satoshis adds nothing", ValueList{entry("t1", Value(7.0))}, "t1", 0},
      {"an entry without txid counts", ValueList{entry(std::nullopt, Value(300)), entry("t2", Value(9))}, "t1", 300},
      {"no txid given counts every entry", ValueList{entry("t1", Value(1)), entry("t2", Value(2))}, std::nullopt, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BEEFValidationResultEvent::creditedOf(c.credited ? &*c.credited : nullptr, c.txid), c.expected) << c.name;
  }
}

TEST_F(PaymentMessageCasesTest, BeefSettledDefaultsAndUnknownErrorCode) {
  auto settled = read<BEEFSettledEvent>({{"walletId", "w"}, {"txid", "t"}, {"success", false}});
  EXPECT_EQ(settled->submittedCount, 0);
  EXPECT_EQ(settled->skippedCount, 0);
  EXPECT_EQ(settled->failedCount, 0);
  EXPECT_TRUE(settled->failedTxids.empty());
  EXPECT_TRUE(settled->failureErrors.empty());

  struct Case {
    const char* name;
    Value code;
    std::optional<ErrorCode> expected;
  };
  const Case cases[] = {
      {"known", Value("walletNotReady"), ErrorCode::walletNotReady},
      {"unknown name", Value("noSuchCode"), std::nullopt},
      {"not text", Value(3), std::nullopt},
  };
  for (const auto& c : cases) {
    auto created = read<BEEFCreatedEvent>({{"invoiceId", "i"},
                                           {"beefBytesBase64", ""},
                                           {"txid", ""},
                                           {"amountPaid", "0"},
                                           {"changeAmount", "0"},
                                           {"ancestorCount", 0},
                                           {"success", false},
                                           {"errorCode", c.code}});
    EXPECT_EQ(created->errorCode, c.expected) << c.name;
    EXPECT_EQ(created->toJson().contains("errorCode"), c.expected.has_value()) << c.name;
  }
}

TEST_F(PaymentMessageCasesTest, RequestIdRequiredByCommandsNotByTheirAnswers) {
  struct Case {
    const char* type;
    ValueMap keys;  // without "requestId"
    bool reads;
  };
  const ValueMap held = mapOf({{"walletId", "w"}, {"txid", "t"}});
  const ValueMap heldAnswer = mapOf({{"walletId", "w"}, {"txid", "t"}, {"success", true}});
  const Case cases[] = {
      {"CancelDeferredPayment", held, false},
      {"BroadcastDeferredPayment", held, false},
      {"ReclaimDeferredPayment", held, false},
      {"CheckDeferredPaymentStatus", held, false},
      {"DeferredPaymentCancelled", heldAnswer, true},
      {"DeferredPaymentBroadcast", heldAnswer, true},
      {"DeferredPaymentReclaimed", heldAnswer, true},
      {"DeferredPaymentStatus", heldAnswer, true},
      {"CoinsLocked", mapOf({{"walletId", "w"}, {"success", true}, {"lockHeight", 900000}, {"sats", 1000}}), false},
      {"CoinsUnlocked", mapOf({{"walletId", "w"}, {"utxoKey", "t:0"}, {"success", true}}), false},
      {"UnlockFeeQuoted", mapOf({{"lockingScriptLength", 120}}), false},
      {"TransactionBeefReady", mapOf({{"txid", "t"}, {"success", true}}), false},
      {"Type42AddressesRecorded", mapOf({{"walletId", "w"}, {"success", true}}), false},
      {"Type42DestinationDerived", mapOf({{"walletId", "w"}, {"success", true}}), true},
      {"AnchorKeyIssued", mapOf({{"walletId", "w"}, {"success", true}}), true},
      {"Brc100KeyOperationResult", mapOf({{"walletId", "w"}, {"success", true}}), true},
  };
  for (const auto& c : cases) {
    const ValueMap map = casesMap(c.type, c.keys);
    ASSERT_EQ(readsAt(map), c.reads) << c.type;
    if (c.reads) {
      EXPECT_TRUE(WalletMessageRegistry::fromJson(map)->valueOf("requestId").isNull()) << c.type;
      EXPECT_TRUE(WalletMessageRegistry::fromJson(map)->toJson().contains("requestId")) << c.type;
    }
    const ValueMap withId = casesMap(c.type, Value(c.keys).with("requestId", Value("r-1")).asMap());
    EXPECT_EQ(WalletMessageRegistry::fromJson(withId)->valueOf("requestId"), Value("r-1")) << c.type;
  }
}

TEST_F(PaymentMessageCasesTest, HeldPaymentAnswerDefaults) {
  auto broadcast = read<DeferredPaymentBroadcastEvent>({{"walletId", "w"}, {"txid", "t"}, {"success", true}});
  EXPECT_FALSE(broadcast->confirmed);
  EXPECT_FALSE(broadcast->willRetry);
  EXPECT_TRUE(broadcast->competingTxids.empty());
  EXPECT_EQ(broadcast->requestId, std::nullopt);
  auto status = read<DeferredPaymentStatusEvent>({{"walletId", "w"}, {"txid", "t"}, {"success", true}});
  EXPECT_FALSE(status->walletHasNoRecord);
  ASSERT_TRUE(status->toJson().contains("blockHeight"));
  EXPECT_TRUE(status->toJson().find("blockHeight")->isNull());
}

TEST_F(PaymentMessageCasesTest, WholeNumberAmountsRefuseTextAndFractions) {
  struct Case {
    const char* type;
    const char* key;
    ValueMap keys;
  };
  const Case cases[] = {
      {"LockCoins", "sats", mapOf({{"walletId", "w"}, {"lockHeight", 900000}})},
      {"MakeChannelPayment", "amountSats", mapOf({{"channelId", "c"}})},
      {"OpenChannel", "fundingAmountSats", mapOf({{"walletId", "w"}, {"serverPeerId", "p"}})},
  };
  for (const auto& c : cases) {
    for (const Value& bad : {Value("1000"), Value(10.5), Value("10")}) {
      const ValueMap map = casesMap(c.type, Value(c.keys).with(c.key, bad).asMap());
      EXPECT_FALSE(readsAt(map)) << c.type << " " << bad;
    }
    EXPECT_TRUE(readsAt(casesMap(c.type, Value(c.keys).with(c.key, Value(10)).asMap()))) << c.type;
  }
}

TEST_F(PaymentMessageCasesTest, SplitWritesMaxUtxosAlwaysAndTheRestOnlyWhenSet) {
  const SplitUTXOsToBenfordCommand bare(SplitUTXOsToBenfordCommandKeys{.walletId = "w", .targetUtxoCount = 5});
  EXPECT_EQ(ownKeys(bare.toJson()),
            Value::map({{"walletId", "w"}, {"targetUtxoCount", 5}, {"maxUtxosToSplit", nullptr}}));
  auto back =
      std::dynamic_pointer_cast<const SplitUTXOsToBenfordCommand>(WalletMessageRegistry::fromJson(bare.toJson()));
  EXPECT_EQ(back->maxUtxosToSplit, std::nullopt);
  EXPECT_EQ(back->utxoKeys, std::nullopt);
  EXPECT_EQ(back->partSats, std::nullopt);
  EXPECT_EQ(back->minPartSats, std::nullopt);
  const SplitUTXOsToBenfordCommand full(SplitUTXOsToBenfordCommandKeys{.walletId = "w",
                                                                       .targetUtxoCount = 5,
                                                                       .maxUtxosToSplit = 2,
                                                                       .utxoKeys = std::vector<std::string>{"t:0"},
                                                                       .partSats = 4000,
                                                                       .minPartSats = 1000});
  EXPECT_EQ(full.toJson().keys(),
            (std::vector<std::string>{"type", "messageId", "timestamp", "walletId", "targetUtxoCount",
                                      "maxUtxosToSplit", "utxoKeys", "partSats", "minPartSats"}));
}

TEST_F(PaymentMessageCasesTest, QuotesAreToldApartOnlyById) {
  const QuoteUnlockFeeQuery first(QuoteUnlockFeeQueryKeys{.lockingScriptLength = 120});
  const QuoteUnlockFeeQuery second(QuoteUnlockFeeQueryKeys{.lockingScriptLength = 120});
  EXPECT_NE(first.messageId(), second.messageId());
  EXPECT_EQ(ownKeys(first.toJson()), ownKeys(second.toJson()));
  EXPECT_FALSE(first.toJson().contains("walletId"));
}

TEST_F(PaymentMessageCasesTest, Brc100KeyOperationDefaultsAndUnknownOperation) {
  auto op = read<Brc100KeyOperationCommand>({{"walletId", "w"},
                                             {"anchorContextHex", "0a0b"},
                                             {"operation", "sign"},
                                             {"securityLevel", 2},
                                             {"protocolName", "test protocol"},
                                             {"keyID", "1"},
                                             {"requestId", "r"}});
  EXPECT_EQ(op->operation, "sign");
  EXPECT_FALSE(op->forSelf);
  EXPECT_TRUE(op->dataBase64.empty());
  EXPECT_EQ(op->counterparty, std::nullopt);
  EXPECT_EQ(op->proofBase64, std::nullopt);
  EXPECT_EQ(*op->toJson().find("dataBase64"), Value(""));

  auto noValid = read<Brc100KeyOperationEvent>({{"walletId", "w"}, {"success", true}});
  EXPECT_EQ(noValid->valid, std::nullopt);
  EXPECT_TRUE(noValid->toJson().find("valid")->isNull());
  auto invalid = read<Brc100KeyOperationEvent>({{"walletId", "w"}, {"success", true}, {"valid", false}});
  EXPECT_EQ(invalid->valid, false);
}

TEST_F(PaymentMessageCasesTest, Brc100OperandsAndResultsStayOutOfTextForms) {
  const Brc100KeyOperationCommand command(Brc100KeyOperationCommandKeys{.walletId = "w",
                                                                        .anchorContextHex = "0a0b",
                                                                        .operation = "encrypt",
                                                                        .securityLevel = 2,
                                                                        .protocolName = "test protocol",
                                                                        .keyID = "1",
                                                                        .dataBase64 = secretOf("UExBSU5URVhU"),
                                                                        .requestId = "r"});
  const Brc100KeyOperationEvent result(Brc100KeyOperationEventKeys{
      .walletId = "w", .success = true, .identityKey = "02ab", .bytesBase64 = secretOf("REVDUllQVEVE")});
  for (const WalletIsolateMessageBase* message :
       std::initializer_list<const WalletIsolateMessageBase*>{&command, &result}) {
    std::ostringstream logged;
    logged << *message;
    for (const std::string& text : {message->toString(), logged.str()}) {
      EXPECT_EQ(text.find("UExBSU5URVhU"), std::string::npos) << text;
      EXPECT_EQ(text.find("REVDUllQVEVE"), std::string::npos) << text;
      EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
    }
  }
  // The map that crosses to the other loop still carries them.
  EXPECT_EQ(*command.toJson().find("dataBase64"), Value("UExBSU5URVhU"));
  EXPECT_EQ(*result.toJson().find("bytesBase64"), Value("REVDUllQVEVE"));
}

TEST_F(PaymentMessageCasesTest, TypeFortyTwoDerivations) {
  const Value good = Value::map({{"anchorPublicKey", "02ab"}, {"senderPublicKey", "03cd"}, {"invoiceNumber", "1"}});
  const Value numberInside = Value::map({{"anchorPublicKey", "02ab"}, {"invoiceNumber", 1}});
  struct Case {
    const char* name;
    const char* type;
    ValueMap keys;
    bool reads;
  };
  const ValueMap derived = mapOf({{"walletId", "w"}, {"success", true}});
  const ValueMap record = mapOf({{"walletId", "w"}, {"requestId", "r"}});
  const Case cases[] = {
      {"derivation a list reads as none", "Type42DestinationDerived",
       Value(derived).with("derivation", Value::list({good})).asMap(), true},
      {"derivation a text reads as none", "Type42DestinationDerived",
       Value(derived).with("derivation", Value("x")).asMap(), true},
      {"derivation with a number value", "Type42DestinationDerived",
       Value(derived).with("derivation", numberInside).asMap(), false},
      {"destinations holding a text", "RecordType42Destinations",
       Value(record).with("derivations", Value::list({good, Value("x")})).asMap(), false},
      {"destinations an empty list", "RecordType42Destinations",
       Value(record).with("derivations", Value::emptyList()).asMap(), true},
      {"destinations a map with a number", "RecordType42Destinations",
       Value(record).with("derivations", Value::list({numberInside})).asMap(), false},
      {"destinations missing", "RecordType42Destinations", record, false},
      {"addresses holding a text", "RecordType42Addresses",
       Value(record).with("derivations", Value::list({Value("x")})).asMap(), false},
      {"addresses a list of maps", "RecordType42Addresses",
       Value(record).with("derivations", Value::list({good, good})).asMap(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readsAt(casesMap(c.type, c.keys)), c.reads) << c.name;
  }
  auto listDerivation = std::dynamic_pointer_cast<const Type42DestinationDerivedEvent>(
      WalletMessageRegistry::fromJson(casesMap("Type42DestinationDerived", cases[0].keys)));
  EXPECT_EQ(listDerivation->derivation, std::nullopt);
  EXPECT_TRUE(listDerivation->toJson().find("derivation")->isNull());

  auto recorded = read<Type42AddressesRecordedEvent>({{"walletId", "w"}, {"requestId", "r"}, {"success", true}});
  EXPECT_TRUE(recorded->addresses.empty());
  auto counts = read<Type42DestinationsRecordedEvent>({{"walletId", "w"}, {"success", true}});
  EXPECT_EQ(counts->recorded, 0);
  EXPECT_EQ(counts->skipped, 0);
  EXPECT_EQ(counts->payerKeysUsed, 0);
}

TEST_F(PaymentMessageCasesTest, ChannelCases) {
  auto open = read<OpenChannelCommand>({{"walletId", "w"}, {"serverPeerId", "p"}, {"fundingAmountSats", 5000}});
  EXPECT_EQ(open->durationSeconds, std::nullopt);
  ASSERT_TRUE(open->toJson().contains("durationSeconds"));
  EXPECT_TRUE(open->toJson().find("durationSeconds")->isNull());

  EXPECT_FALSE(readsAt(
      casesMap("ChannelP2PMessageReceived", mapOf({{"senderPeerId", "p"},
                                                   {"messageType", "channel_request"},
                                                   {"payload", Value::list({Value::map({{"channelId", "c"}})})}}))));

  // The payload read is the map as it stood: a changed source is a new map.
  const Value source = Value::map({{"channelId", "c1"}, {"amount", 10}});
  auto received =
      read<ChannelP2PMessageReceived>({{"senderPeerId", "p"}, {"messageType", "channel_request"}, {"payload", source}});
  const Value changed = source.with("amount", Value(99)).with("extra", Value(true));
  EXPECT_NE(changed, source);
  EXPECT_EQ(Value(received->payload), Value::map({{"channelId", "c1"}, {"amount", 10}}));

  const ChannelErrorEvent error(ChannelErrorEventKeys{.errorCode = "peer_error", .message = "gone"});
  EXPECT_EQ(
      ownKeys(error.toJson()),
      Value::map({{"channelId", nullptr}, {"requestId", nullptr}, {"errorCode", "peer_error"}, {"message", "gone"}}));
  auto readError = WalletMessageRegistry::fromJson(error.toJson());
  EXPECT_EQ(withoutTime(*readError), withoutTime(error));

  // The family's bases, not the wallet catalogue's.
  EXPECT_NE(dynamic_cast<const WalletCommand*>(open.get()), nullptr);
  EXPECT_NE(dynamic_cast<const WalletEvent*>(readError.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const WalletIsolateMessage*>(readError.get()), nullptr);
}

TEST_F(PaymentMessageCasesTest, WithPrivacyKeepsTheIdAndChangesOnlyThePrivacy) {
  const PayInvoiceCommand pay(PayInvoiceCommandKeys{.walletId = "w",
                                                    .invoiceId = "inv",
                                                    .addresses = {"1A", "1B"},
                                                    .amount = BigInt(700),
                                                    .counterpartyMarker = "self:w2",
                                                    .memo = "rent"},
                              "1767225600123_40917");
  const ValueMap privacy = mapOf({{"maxChangeParts", 3},
                                  {"randomChangeParts", true},
                                  {"minChangePartSats", 1000},
                                  {"spreadInputs", false},
                                  {"maxInputs", 6}});
  auto withIt = pay.withPrivacy(privacy);
  EXPECT_EQ(withIt->messageId(), pay.messageId());
  EXPECT_EQ(ownKeys(withIt->toJson()), ownKeys(pay.toJson()).with("privacy", Value(privacy)));
  auto cleared = withIt->withPrivacy(std::nullopt);
  EXPECT_EQ(withoutTime(*cleared), withoutTime(pay));
}

}  // namespace
}  // namespace qm::app::worker
