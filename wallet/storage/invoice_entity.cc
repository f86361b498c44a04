#include "wallet/storage/invoice_entity.h"

#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "wallet/model/value_fields.h"
#include "wallet/storage/storage_json.h"

namespace qm::wallet {

namespace {

// The addresses joined by ",".
std::string encodeList(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

// None for the empty text, else the parts between commas.
std::vector<std::string> decodeList(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// An empty map for the empty text or "{}", else the JSON object the text
// holds.
Value decodeJsonObject(const std::string& text) {
  if (text.empty() || text == "{}") return Value::emptyMap();
  Value decoded = jsonDecode(text);
  if (!decoded.isMap()) {
    throw TypeError("expected a JSON object for \"metadataJson\", got " + std::string(decoded.kindName()));
  }
  return decoded;
}

}  // namespace

const db::CollectionSchema& InvoiceEntity::schema() {
  using namespace db::prop;
  static const db::CollectionSchema s(
      "InvoiceEntity",
      {text("addressesJson"), text("amount"), text("amountReceived", true), dateTime("createdAt"),
       text("description", true), dateTime("expiresAt", true), text("invoiceId"), text("metadataJson", true),
       text("outputsJson", true), dateTime("paidAt", true), text("paymentTxid", true), text("status"),
       text("walletId")},
      {
          db::IndexSchema{kIndexInvoiceId, {db::hashPart("invoiceId")}, true, false},
          db::IndexSchema{kIndexWalletId, {db::hashPart("walletId")}},
          db::IndexSchema{kIndexStatus, {db::hashPart("status")}},
          db::IndexSchema{kIndexCreatedAt, {db::valuePart("createdAt")}},
      });
  return s;
}

const db::EntityType<InvoiceEntity>& InvoiceEntity::entityType() {
  static const db::EntityType<InvoiceEntity> type{
      schema,
      [](const InvoiceEntity& e, db::Row& r) {
        r.set("addressesJson", e.addressesJson)
            .set("amount", e.amount)
            .set("amountReceived", dbOptional(e.amountReceived))
            .set("createdAt", e.createdAt)
            .set("description", dbOptional(e.description))
            .set("expiresAt", dbOptional(e.expiresAt))
            .set("invoiceId", e.invoiceId)
            .set("metadataJson", dbOptional(e.metadataJson))
            .set("outputsJson", dbOptional(e.outputsJson))
            .set("paidAt", dbOptional(e.paidAt))
            .set("paymentTxid", dbOptional(e.paymentTxid))
            .set("status", e.status)
            .set("walletId", e.walletId);
      },
      [](const db::Row& r) {
        InvoiceEntity e;
        e.id = r.id();
        e.addressesJson = r.text("addressesJson");
        e.amount = r.text("amount");
        e.amountReceived = rowOptionalText(r, "amountReceived");
        e.createdAt = r.dateTime("createdAt");
        e.description = rowOptionalText(r, "description");
        e.expiresAt = rowOptionalTime(r, "expiresAt");
        e.invoiceId = r.text("invoiceId");
        e.metadataJson = rowOptionalText(r, "metadataJson");
        e.outputsJson = rowOptionalText(r, "outputsJson");
        e.paidAt = rowOptionalTime(r, "paidAt");
        e.paymentTxid = rowOptionalText(r, "paymentTxid");
        e.status = r.text("status");
        e.walletId = r.text("walletId");
        return e;
      },
      [](const InvoiceEntity& e) { return e.id; },
      [](InvoiceEntity& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

db::Collection<InvoiceEntity> invoiceEntitys(db::Database& database) {
  return database.collection(InvoiceEntity::entityType());
}

InvoiceEntity InvoiceEntity::fromDomain(const InvoiceReadModel& model) {
  InvoiceEntity e;
  e.invoiceId = model.invoiceId;
  e.walletId = model.walletId;
  e.addressesJson = encodeList(model.addresses);
  e.amount = model.amount.toString();
  e.description = model.description;
  e.status = std::string(enumName(model.status));
  e.createdAt = model.createdAt;
  e.expiresAt = model.expiresAt;
  e.paidAt = model.paidAt;
  e.paymentTxid = model.txid;
  if (model.amountReceived) e.amountReceived = model.amountReceived->toString();
  e.metadataJson = jsonEncode(model.metadata.isMap() ? model.metadata : Value::emptyMap());
  if (model.outputs) {
    ValueList maps;
    maps.reserve(model.outputs->size());
    for (const auto& spec : *model.outputs) maps.push_back(spec->toMap());
    e.outputsJson = jsonEncode(Value(std::move(maps)));
  }
  return e;
}

InvoiceReadModel InvoiceEntity::toDomain() const {
  InvoiceReadModel m;
  m.invoiceId = invoiceId;
  m.walletId = walletId;
  m.addresses = decodeList(addressesJson);
  m.amount = BigInt::parse(amount);
  if (outputsJson) {
    Value decoded = jsonDecode(*outputsJson);
    if (!decoded.isList()) {
      throw TypeError("expected a JSON list for \"outputsJson\", got " + std::string(decoded.kindName()));
    }
    std::vector<OutputSpecPtr> outputs;
    outputs.reserve(decoded.size());
    for (const auto& item : decoded.asList()) {
      if (!item.isMap()) {
        throw TypeError("expected output maps in \"outputsJson\", got " + std::string(item.kindName()));
      }
      outputs.push_back(InvoiceOutputSpec::fromMap(item));
    }
    m.outputs = std::move(outputs);
  }
  m.description = description;
  m.status = enumByName(status, InvoiceStatus::pending);
  m.createdAt = createdAt;
  m.expiresAt = expiresAt;
  m.paidAt = paidAt;
  m.txid = paymentTxid;
  if (amountReceived) m.amountReceived = BigInt::parse(*amountReceived);
  m.metadata = metadataJson ? decodeJsonObject(*metadataJson) : Value::emptyMap();
  return m;
}

Value InvoiceEntity::toJson() const {
  return Value::map({
      {"invoiceId", invoiceId},
      {"walletId", walletId},
      {"addressesJson", addressesJson},
      {"amount", amount},
      {"description", textValue(description)},
      {"status", status},
      {"createdAt", jsonTime(createdAt)},
      {"expiresAt", jsonTime(expiresAt)},
      {"paidAt", jsonTime(paidAt)},
      {"paymentTxid", textValue(paymentTxid)},
      {"amountReceived", textValue(amountReceived)},
      {"metadataJson", textValue(metadataJson)},
      {"outputsJson", textValue(outputsJson)},
  });
}

InvoiceEntity InvoiceEntity::fromJson(const Value& json) {
  InvoiceEntity e;
  e.invoiceId = json.requireText("invoiceId");
  e.walletId = json.requireText("walletId");
  e.addressesJson = json.requireText("addressesJson");
  e.amount = json.requireText("amount");
  e.description = json.optionalText("description");
  e.status = json.requireText("status");
  e.createdAt = requireIsoTime(json, "createdAt");
  e.expiresAt = optionalIsoTime(json, "expiresAt");
  e.paidAt = optionalIsoTime(json, "paidAt");
  e.paymentTxid = json.optionalText("paymentTxid");
  e.amountReceived = json.optionalText("amountReceived");
  e.metadataJson = json.optionalText("metadataJson");
  e.outputsJson = json.optionalText("outputsJson");
  return e;
}

}  // namespace qm::wallet
