#pragma once

// `PaymentChannelEntity`: the wallet database's row of one payment channel
// of a wallet (collection "PaymentChannelEntity"), the stored form of
// `PaymentChannel`: every field of the record under the same name, the role
// and state by name, the three amounts as decimal text. The channel id is
// the natural key (unique index "channelId", no replace): writers look the
// row up and write again under the found id.
//
// Stored properties (alphabetical, numbered 0 to 29): channelId,
// clientAddressB58, clientBalanceSats, clientPeerId, clientPubKeyHex,
// closedAt, context, createdAt, errorMessage, fundingAmountSats,
// fundingAncestorTxids (list of texts), fundingOutputIndex, fundingTxHex,
// fundingTxId, hasFundingMerkleProof, latestPaymentTxHex, latestPaymentTxId,
// latestSequenceNumber, lockTimeUnix, refundClientSigHex,
// refundServerSigHex, refundTxHex, role, serverAddressB58,
// serverBalanceSats, serverPeerId, serverPubKeyHex, settlementTxId, state,
// walletId. The optional fields below are the optional properties.
//
// Reading a row into a channel: a role text of no role reads as client, a
// state text of no state as negotiating (names compare exactly); an amount
// that is not decimal text (the empty text of an older row included) fails.
// The channel has no JSON form: a restore clears the collection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "wallet/model/payment_channel.h"

namespace qm::wallet {

struct PaymentChannelEntity {
  static constexpr const char* kIndexChannelId = "channelId";
  static constexpr const char* kIndexWalletId = "walletId";
  static constexpr const char* kIndexClientPeerId = "clientPeerId";
  static constexpr const char* kIndexServerPeerId = "serverPeerId";
  static constexpr const char* kIndexState = "state";

  std::int64_t id = db::kAutoIncrement;
  std::string channelId = {};
  std::string walletId = {};
  std::string role = {};
  std::string clientPeerId = {};
  std::string serverPeerId = {};
  std::optional<std::string> fundingTxId = {};
  std::optional<std::string> fundingTxHex = {};
  std::optional<std::int64_t> fundingOutputIndex = {};
  std::string fundingAmountSats = {};
  std::string clientPubKeyHex = {};
  std::optional<std::string> serverPubKeyHex = {};
  std::optional<std::string> clientAddressB58 = {};
  std::optional<std::string> serverAddressB58 = {};
  std::int64_t lockTimeUnix = 0;
  std::string state = {};
  std::string clientBalanceSats = {};
  std::string serverBalanceSats = {};
  std::int64_t latestSequenceNumber = 0;
  std::optional<std::string> latestPaymentTxHex = {};
  std::optional<std::string> latestPaymentTxId = {};
  std::optional<std::string> refundTxHex = {};
  std::optional<std::string> refundClientSigHex = {};
  std::optional<std::string> refundServerSigHex = {};
  std::vector<std::string> fundingAncestorTxids = {};
  std::optional<std::string> context = {};
  DateTime createdAt = {};
  std::optional<DateTime> closedAt = {};
  std::optional<std::string> settlementTxId = {};
  std::optional<std::string> errorMessage = {};
  bool hasFundingMerkleProof = false;

  static const db::CollectionSchema& schema();
  static const db::EntityType<PaymentChannelEntity>& entityType();

  // A new row (no id) of a channel.
  static PaymentChannelEntity fromPaymentChannel(const PaymentChannel& channel);
  // The channel of this row (see the reading rule above); FormatError for
  // an amount that is not decimal text.
  PaymentChannel toPaymentChannel() const;

  bool operator==(const PaymentChannelEntity&) const = default;
};

// The collection of channel rows of an open wallet database;
// MissingCollectionError when it was not opened with it.
db::Collection<PaymentChannelEntity> paymentChannelEntitys(db::Database& database);

}  // namespace qm::wallet
