/*
 * Carries a payment channel between the domain object PaymentChannel, the flat
 * PaymentChannelEntity and a database row. Saving goes through fromPaymentChannel() and then the
 * writer in entityType(); loading goes through the reader there and then toPaymentChannel(). The
 * column names are plain strings repeated in the schema, the writer and the reader, so a new field
 * has to be added to these three and to both conversions. Amounts and enum values are kept as text
 * in the entity and regain their types only in toPaymentChannel().
 */
#include "wallet/storage/payment_channel_entity.h"

#include "platform/db/database.h"
#include "wallet/storage/storage_json.h"

namespace qm::wallet {

// Built on the first call and shared by reference afterwards.
const db::CollectionSchema& PaymentChannelEntity::schema() {
  using namespace db::prop;
  // A `true` after a column name marks it as one that may be absent; these are exactly the columns
  // that the writer passes through dbOptional() and the reader takes with a rowOptional function,
  // so the three must agree. The columns stand in the same order as in the PaymentChannelEntity
  // statement of older_layout_test_support.h, whose text is compared there as a whole. That header
  // also shows the channelId index as the only unique one, so a channel has one row; the other
  // indexes allow repeats.
  static const db::CollectionSchema s(
      "PaymentChannelEntity",
      {text("channelId"),
       text("clientAddressB58", true),
       text("clientBalanceSats"),
       text("clientPeerId"),
       text("clientPubKeyHex"),
       dateTime("closedAt", true),
       text("context", true),
       dateTime("createdAt"),
       text("errorMessage", true),
       text("fundingAmountSats"),
       textList("fundingAncestorTxids"),
       integer("fundingOutputIndex", true),
       text("fundingTxHex", true),
       text("fundingTxId", true),
       flag("hasFundingMerkleProof"),
       text("latestPaymentTxHex", true),
       text("latestPaymentTxId", true),
       integer("latestSequenceNumber"),
       integer("lockTimeUnix"),
       text("refundClientSigHex", true),
       text("refundServerSigHex", true),
       text("refundTxHex", true),
       text("role"),
       text("serverAddressB58", true),
       text("serverBalanceSats"),
       text("serverPeerId"),
       text("serverPubKeyHex", true),
       text("settlementTxId", true),
       text("state"),
       text("walletId")},
      {
          db::IndexSchema{kIndexChannelId, {db::hashPart("channelId")}, true, false},
          db::IndexSchema{kIndexWalletId, {db::hashPart("walletId")}},
          db::IndexSchema{kIndexClientPeerId, {db::hashPart("clientPeerId")}},
          db::IndexSchema{kIndexServerPeerId, {db::hashPart("serverPeerId")}},
          db::IndexSchema{kIndexState, {db::hashPart("state")}},
      });
  return s;
}

const db::EntityType<PaymentChannelEntity>& PaymentChannelEntity::entityType() {
  // One static object ties the schema to the functions that write and read a row and to those that
  // get and set its id.
  static const db::EntityType<PaymentChannelEntity> type{
      schema,
      [](const PaymentChannelEntity& e, db::Row& r) {
        // The id is not among the columns set here; it goes through the two small functions at the
        // end. Columns without dbOptional() are set in every row, even when their text is empty.
        r.set("channelId", e.channelId)
            .set("clientAddressB58", dbOptional(e.clientAddressB58))
            .set("clientBalanceSats", e.clientBalanceSats)
            .set("clientPeerId", e.clientPeerId)
            .set("clientPubKeyHex", e.clientPubKeyHex)
            .set("closedAt", dbOptional(e.closedAt))
            .set("context", dbOptional(e.context))
            .set("createdAt", e.createdAt)
            .set("errorMessage", dbOptional(e.errorMessage))
            .set("fundingAmountSats", e.fundingAmountSats)
            .set("fundingAncestorTxids", e.fundingAncestorTxids)
            .set("fundingOutputIndex", dbOptional(e.fundingOutputIndex))
            .set("fundingTxHex", dbOptional(e.fundingTxHex))
            .set("fundingTxId", dbOptional(e.fundingTxId))
            .set("hasFundingMerkleProof", e.hasFundingMerkleProof)
            .set("latestPaymentTxHex", dbOptional(e.latestPaymentTxHex))
            .set("latestPaymentTxId", dbOptional(e.latestPaymentTxId))
            .set("latestSequenceNumber", e.latestSequenceNumber)
            .set("lockTimeUnix", e.lockTimeUnix)
            .set("refundClientSigHex", dbOptional(e.refundClientSigHex))
            .set("refundServerSigHex", dbOptional(e.refundServerSigHex))
            .set("refundTxHex", dbOptional(e.refundTxHex))
            .set("role", e.role)
            .set("serverAddressB58", dbOptional(e.serverAddressB58))
            .set("serverBalanceSats", e.serverBalanceSats)
            .set("serverPeerId", e.serverPeerId)
            .set("serverPubKeyHex", dbOptional(e.serverPubKeyHex))
            .set("settlementTxId", dbOptional(e.settlementTxId))
            .set("state", e.state)
            .set("walletId", e.walletId);
      },
      [](const db::Row& r) {
        // Mirrors the writer column by column. An absent value comes back as an empty optional,
        // not as an empty text or a zero, so a channel that has no funding output yet stays
        // distinct from one funded by output 0.
        PaymentChannelEntity e;
        e.id = r.id();
        e.channelId = r.text("channelId");
        e.clientAddressB58 = rowOptionalText(r, "clientAddressB58");
        e.clientBalanceSats = r.text("clientBalanceSats");
        e.clientPeerId = r.text("clientPeerId");
        e.clientPubKeyHex = r.text("clientPubKeyHex");
        e.closedAt = rowOptionalTime(r, "closedAt");
        e.context = rowOptionalText(r, "context");
        e.createdAt = r.dateTime("createdAt");
        e.errorMessage = rowOptionalText(r, "errorMessage");
        e.fundingAmountSats = r.text("fundingAmountSats");
        e.fundingAncestorTxids = rowTextList(r, "fundingAncestorTxids");
        e.fundingOutputIndex = rowOptionalInt(r, "fundingOutputIndex");
        e.fundingTxHex = rowOptionalText(r, "fundingTxHex");
        e.fundingTxId = rowOptionalText(r, "fundingTxId");
        e.hasFundingMerkleProof = r.flag("hasFundingMerkleProof");
        e.latestPaymentTxHex = rowOptionalText(r, "latestPaymentTxHex");
        e.latestPaymentTxId = rowOptionalText(r, "latestPaymentTxId");
        e.latestSequenceNumber = r.integer("latestSequenceNumber");
        e.lockTimeUnix = r.integer("lockTimeUnix");
        e.refundClientSigHex = rowOptionalText(r, "refundClientSigHex");
        e.refundServerSigHex = rowOptionalText(r, "refundServerSigHex");
        e.refundTxHex = rowOptionalText(r, "refundTxHex");
        e.role = r.text("role");
        e.serverAddressB58 = rowOptionalText(r, "serverAddressB58");
        e.serverBalanceSats = r.text("serverBalanceSats");
        e.serverPeerId = r.text("serverPeerId");
        e.serverPubKeyHex = rowOptionalText(r, "serverPubKeyHex");
        e.settlementTxId = rowOptionalText(r, "settlementTxId");
        e.state = r.text("state");
        e.walletId = r.text("walletId");
        return e;
      },
      [](const PaymentChannelEntity& e) { return e.id; },
      [](PaymentChannelEntity& e, std::int64_t id) { e.id = id; },
  };
  return type;
}

// The entity type is a static object, so it outlasts any collection made from it here.
db::Collection<PaymentChannelEntity> paymentChannelEntitys(db::Database& database) {
  return database.collection(PaymentChannelEntity::entityType());
}

// The id of the result keeps its default, as nothing here sets it. An entity read with id 7,
// turned into a channel and back, has therefore lost the 7.
PaymentChannelEntity PaymentChannelEntity::fromPaymentChannel(const PaymentChannel& channel) {
  // A reference into `channel`, used only while the channel is alive; the values are copied into
  // the entity.
  const PaymentChannel::Fields& f = channel.fields();
  PaymentChannelEntity e;
  e.channelId = f.channelId;
  e.walletId = f.walletId;
  // Stored by name, so the enumerators can be reordered without touching existing rows, but a
  // renamed one no longer matches what they hold.
  e.role = std::string(enumName(f.role));
  e.clientPeerId = f.clientPeerId;
  e.serverPeerId = f.serverPeerId;
  e.fundingTxId = f.fundingTxId;
  e.fundingTxHex = f.fundingTxHex;
  e.fundingOutputIndex = f.fundingOutputIndex;
  // The three amounts are stored as text, which keeps a BigInt exact whatever its size: 150000
  // becomes "150000" and is parsed back on loading. As text they do not sort by value in SQL,
  // where "9" comes after "10".
  e.fundingAmountSats = f.fundingAmountSats.toString();
  e.clientPubKeyHex = f.clientPubKeyHex;
  e.serverPubKeyHex = f.serverPubKeyHex;
  e.clientAddressB58 = f.clientAddressB58;
  e.serverAddressB58 = f.serverAddressB58;
  e.lockTimeUnix = f.lockTimeUnix;
  e.state = std::string(enumName(f.state));
  e.clientBalanceSats = f.clientBalanceSats.toString();
  e.serverBalanceSats = f.serverBalanceSats.toString();
  e.latestSequenceNumber = f.latestSequenceNumber;
  e.latestPaymentTxHex = f.latestPaymentTxHex;
  e.latestPaymentTxId = f.latestPaymentTxId;
  e.refundTxHex = f.refundTxHex;
  e.refundClientSigHex = f.refundClientSigHex;
  e.refundServerSigHex = f.refundServerSigHex;
  e.fundingAncestorTxids = f.fundingAncestorTxids;
  e.context = f.context;
  e.createdAt = f.createdAt;
  e.closedAt = f.closedAt;
  e.settlementTxId = f.settlementTxId;
  e.errorMessage = f.errorMessage;
  e.hasFundingMerkleProof = f.hasFundingMerkleProof;
  return e;
}

// Undoes fromPaymentChannel() field by field, except for the row id, which the channel does not
// receive.
PaymentChannel PaymentChannelEntity::toPaymentChannel() const {
  PaymentChannel::Fields f;
  f.channelId = channelId;
  f.walletId = walletId;
  // The second argument is the fallback for a name that matches no role: such a row loads as
  // client instead of being refused.
  f.role = enumByName(role, PaymentChannelRole::client);
  f.clientPeerId = clientPeerId;
  f.serverPeerId = serverPeerId;
  f.clientPubKeyHex = clientPubKeyHex;
  f.serverPubKeyHex = serverPubKeyHex;
  f.clientAddressB58 = clientAddressB58;
  f.serverAddressB58 = serverAddressB58;
  // Expects the text that toString() wrote in fromPaymentChannel(); the same holds for the two
  // balances below.
  f.fundingAmountSats = BigInt::parse(fundingAmountSats);
  f.lockTimeUnix = lockTimeUnix;
  // An unknown state name falls back in the same way, to negotiating, so a renamed state would
  // make older rows look like channels still being set up.
  f.state = enumByName(state, PaymentChannelState::negotiating);
  f.clientBalanceSats = BigInt::parse(clientBalanceSats);
  f.serverBalanceSats = BigInt::parse(serverBalanceSats);
  f.fundingTxId = fundingTxId;
  f.fundingTxHex = fundingTxHex;
  f.fundingOutputIndex = fundingOutputIndex;
  f.refundTxHex = refundTxHex;
  f.refundClientSigHex = refundClientSigHex;
  f.refundServerSigHex = refundServerSigHex;
  f.latestSequenceNumber = latestSequenceNumber;
  f.latestPaymentTxHex = latestPaymentTxHex;
  f.latestPaymentTxId = latestPaymentTxId;
  f.settlementTxId = settlementTxId;
  f.fundingAncestorTxids = fundingAncestorTxids;
  f.hasFundingMerkleProof = hasFundingMerkleProof;
  f.context = context;
  f.createdAt = createdAt;
  f.closedAt = closedAt;
  f.errorMessage = errorMessage;
  // The fields are complete at this point and not used again, so they are moved into the channel
  // and its texts need not be copied twice.
  return PaymentChannel(std::move(f));
}

}  // namespace qm::wallet
