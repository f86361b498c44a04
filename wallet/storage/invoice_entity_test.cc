#include "wallet/storage/invoice_entity.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/log/errors.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

InvoiceReadModel sampleInvoice() {
  InvoiceReadModel m;
  m.invoiceId = "inv-1";
  m.walletId = "w1";
  m.addresses = {"1A", "1B"};
  m.amount = 2500;
  m.description = "coffee";
  m.status = InvoiceStatus::paid;
  m.createdAt = testing::localAt();
  m.expiresAt = testing::localAt(3600);
  m.paidAt = testing::localAt(30);
  m.txid = std::string(64, 'd');
  m.amountReceived = BigInt::parse("99999999999999999999999");
  m.metadata = Value::map({{"order", "17"}, {"items", Value::list({1, 2})}});
  m.outputs = std::vector<OutputSpecPtr>{std::make_shared<P2PKHOutputSpec>("1A", 2000, "main"),
                                         std::make_shared<OPReturnOutputSpec>(std::vector<Bytes>{{0xde, 0xad}})};
  return m;
}

void expectSameInvoice(const InvoiceReadModel& a, const InvoiceReadModel& b) {
  EXPECT_EQ(a.invoiceId, b.invoiceId);
  EXPECT_EQ(a.walletId, b.walletId);
  EXPECT_EQ(a.addresses, b.addresses);
  EXPECT_EQ(a.amount, b.amount);
  EXPECT_EQ(a.description, b.description);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.createdAt, b.createdAt);
  EXPECT_EQ(a.expiresAt, b.expiresAt);
  EXPECT_EQ(a.paidAt, b.paidAt);
  EXPECT_EQ(a.txid, b.txid);
  EXPECT_EQ(a.amountReceived, b.amountReceived);
  EXPECT_EQ(a.metadata, b.metadata);
  ASSERT_EQ(a.outputs.has_value(), b.outputs.has_value());
  if (a.outputs) {
    ASSERT_EQ(a.outputs->size(), b.outputs->size());
    for (std::size_t i = 0; i < a.outputs->size(); ++i) EXPECT_EQ(*(*a.outputs)[i], *(*b.outputs)[i]) << i;
  }
}

TEST(InvoiceEntityTest, ARecordRoundTripsThroughItsRow) {
  InvoiceReadModel m = sampleInvoice();
  InvoiceEntity row = InvoiceEntity::fromDomain(m);
  EXPECT_EQ(row.id, db::kAutoIncrement);
  EXPECT_EQ(row.addressesJson, "1A,1B");
  EXPECT_EQ(row.amount, "2500");
  EXPECT_EQ(row.status, "paid");
  EXPECT_EQ(row.paymentTxid, m.txid);
  EXPECT_EQ(row.amountReceived, "99999999999999999999999");
  EXPECT_EQ(row.metadataJson, R"({"order":"17","items":[1,2]})");
  EXPECT_EQ(row.outputsJson.value_or(""),
            R"([{"type":"p2pkh","address":"1A","amount":"2000","label":"main"},)"
            R"({"type":"op_return","dataChunks":["dead"]}])");
  expectSameInvoice(row.toDomain(), m);

  // No addresses, no outputs, no metadata.
  InvoiceReadModel bare = m;
  bare.addresses = {};
  bare.outputs.reset();
  bare.metadata = Value::emptyMap();
  bare.amountReceived.reset();
  InvoiceEntity bareRow = InvoiceEntity::fromDomain(bare);
  EXPECT_EQ(bareRow.addressesJson, "");
  EXPECT_FALSE(bareRow.outputsJson.has_value());
  EXPECT_EQ(bareRow.metadataJson, "{}");
  EXPECT_FALSE(bareRow.amountReceived.has_value());
  expectSameInvoice(bareRow.toDomain(), bare);
}

TEST(InvoiceEntityTest, ColumnsReadBackByTheirStoredForms) {
  struct Case {
    const char* name;
    std::string addresses;
    std::vector<std::string> expected;
  };
  const Case addressCases[] = {
      {"none", "", {}},
      {"one", "1A", {"1A"}},
      {"two", "1A,1B", {"1A", "1B"}},
      {"an empty part stays", "1A,", {"1A", ""}},
  };
  for (const auto& c : addressCases) {
    InvoiceEntity row = testing::fullInvoiceRow();
    row.addressesJson = c.addresses;
    EXPECT_EQ(row.toDomain().addresses, c.expected) << c.name;
  }

  using O = std::optional<std::string>;
  for (const O& metadata : {O(), O(""), O("{}")}) {
    InvoiceEntity row = testing::fullInvoiceRow();
    row.metadataJson = metadata;
    Value read = row.toDomain().metadata;
    EXPECT_TRUE(read.isMap() && read.asMap().empty()) << metadata.value_or("<absent>");
  }

  for (const char* status : {"Paid", "", "refunded", "PENDING"}) {
    InvoiceEntity row = testing::fullInvoiceRow();
    row.status = status;
    EXPECT_EQ(row.toDomain().status, InvoiceStatus::pending) << status;
  }
  for (auto status : enumValues<InvoiceStatus>()) {
    InvoiceEntity row = testing::fullInvoiceRow();
    row.status = std::string(enumName(status));
    EXPECT_EQ(row.toDomain().status, status);
  }

  InvoiceEntity noOutputs = testing::fullInvoiceRow();
  noOutputs.outputsJson.reset();
  EXPECT_FALSE(noOutputs.toDomain().outputs.has_value());
  InvoiceEntity emptyOutputs = testing::fullInvoiceRow();
  emptyOutputs.outputsJson = "[]";
  ASSERT_TRUE(emptyOutputs.toDomain().outputs.has_value());
  EXPECT_TRUE(emptyOutputs.toDomain().outputs->empty());
}

TEST(InvoiceEntityTest, RowsThatCannotBeReadFailWithTheirParsersError) {
  struct Case {
    const char* name;
    std::function<void(InvoiceEntity&)> spoil;
    const char* kind;  // "format", "type" or "argument"
  };
  const Case cases[] = {
      {"empty amount", [](auto& r) { r.amount = ""; }, "format"},
      {"amount with a fraction", [](auto& r) { r.amount = "2.5"; }, "format"},
      {"received amount not decimal", [](auto& r) { r.amountReceived = "lots"; }, "format"},
      {"metadata not JSON", [](auto& r) { r.metadataJson = "{order"; }, "format"},
      {"metadata a list", [](auto& r) { r.metadataJson = "[1]"; }, "type"},
      {"outputs not JSON", [](auto& r) { r.outputsJson = "["; }, "format"},
      {"outputs an object", [](auto& r) { r.outputsJson = "{}"; }, "type"},
      {"outputs holding a number", [](auto& r) { r.outputsJson = "[3]"; }, "type"},
      {"output of an unknown type", [](auto& r) { r.outputsJson = R"([{"type":"gift","amount":"1"}])"; },
       "argument"},
      {"output without an address", [](auto& r) { r.outputsJson = R"([{"type":"p2pkh","amount":"1"}])"; },
       "type"},
  };
  for (const auto& c : cases) {
    InvoiceEntity row = testing::fullInvoiceRow();
    c.spoil(row);
    std::string kind = "none";
    try {
      row.toDomain();
    } catch (const FormatError&) {
      kind = "format";
    } catch (const TypeError&) {
      kind = "type";
    } catch (const ArgumentError&) {
      kind = "argument";
    }
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

}  // namespace
}  // namespace qm::wallet
