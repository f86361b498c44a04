/*
 * Declares the payment-channel messages as pairs: a plain Keys struct that holds the values, and a
 * final class that ties the struct to a type name and to a direction through the CatalogueMessage
 * base. The class's keyTable links key names to struct members and picks the kind of each key, so
 * a change to a field has to be made in both the struct and the table. The classes add no logic of
 * their own and inherit their constructors. Coordinator event translation fills
 * SendChannelP2PMessage from the library's outgoing peer messages.
 */
#pragma once

// The payment-channel family of the wallet worker's catalogue: nine
// commands (WalletCommand) into the worker and eight events (WalletEvent)
// out of it. Every key is written, an absent optional one as null; satoshi
// amounts and seconds are whole numbers.
//
// These classes share their names with the channel aggregate's commands and
// the peer protocol's messages, and are not them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/wallet_worker/catalogue_key_rules.h"
#include "app/wallet_worker/catalogue_message.h"

namespace qm::app::worker {

// Each member has a default, so a designated initializer may name just the fields it has: one that
// sets walletId and serverPeerId leaves fundingAmountSats at 0 and the optional fields empty.
// C++20 wants designators in declaration order, so moving a member can break code that builds the
// struct.
struct OpenChannelCommandKeys {
  std::string walletId = {};
  std::string serverPeerId = {};
  std::optional<std::string> clientPeerId = {};
  // Signed 64-bit satoshis: at 100,000,000 to a coin, half a coin is 50,000,000, and no fraction
  // of a satoshi can be expressed.
  std::int64_t fundingAmountSats = 0;
  // Stays empty when the caller gives no duration; the struct doesn't fill in the default of one
  // day (24 x 3600 seconds). An explicit 0 is a value and differs from an empty field.
  std::optional<std::int64_t> durationSeconds = {};
  // The opened, settlement and incoming-request events have an optional key of the same name.
  std::optional<std::string> context = {};
};
// Opens a channel as its client, funded from a wallet (86400 seconds when no duration
// is given).
class OpenChannelCommand final : public CatalogueMessage<OpenChannelCommand, OpenChannelCommandKeys, WalletCommand> {
 public:
  // The class name without "Command"; the events drop "Event" in the same way, while the two P2P
  // messages have no suffix to drop. Renaming a class doesn't change this string.
  static constexpr std::string_view kType = "OpenChannel";
  using CatalogueMessage::CatalogueMessage;
  // The kind of key has to fit the member: text for std::string, integer for std::int64_t, optText
  // and optInt for their optional forms, map for ValueMap. Key names are spelled like their
  // members and follow the struct's order. A member without an entry has no key in the table.
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("serverPeerId", &Keys::serverPeerId),
                  key::optText("clientPeerId", &Keys::clientPeerId),
                  key::integer("fundingAmountSats", &Keys::fundingAmountSats),
                  key::optInt("durationSeconds", &Keys::durationSeconds), key::optText("context", &Keys::context));
  }
};

struct MakeChannelPaymentCommandKeys {
  std::string channelId = {};
  // Not optional, so an amount left out when the struct is built reads as 0 and can't be told from
  // a given 0.
  std::int64_t amountSats = 0;
  std::optional<std::string> description = {};
};
// Pays the server over an open channel.
class MakeChannelPaymentCommand final
    : public CatalogueMessage<MakeChannelPaymentCommand, MakeChannelPaymentCommandKeys, WalletCommand> {
 public:
  static constexpr std::string_view kType = "MakeChannelPayment";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("channelId", &Keys::channelId), key::integer("amountSats", &Keys::amountSats),
                  key::optText("description", &Keys::description));
  }
};

struct CloseChannelCommandKeys {
  std::string channelId = {};
  // May be absent here, whereas RejectChannelRequestCommandKeys holds its reason as a plain
  // string.
  std::optional<std::string> reason = {};
};
// Closes a channel cooperatively.
class CloseChannelCommand final : public CatalogueMessage<CloseChannelCommand, CloseChannelCommandKeys, WalletCommand> {
 public:
  static constexpr std::string_view kType = "CloseChannel";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("channelId", &Keys::channelId), key::optText("reason", &Keys::reason));
  }
};

struct ExpireChannelCommandKeys {
  std::string channelId = {};
  std::string observedBy = {};
  // One key serves for either kind of transaction, and no other field says which of the two it
  // names. Empty when no transaction id is known.
  std::optional<std::string> settlementOrRefundTxId = {};
};
// Records that a channel expired.
class ExpireChannelCommand final
    : public CatalogueMessage<ExpireChannelCommand, ExpireChannelCommandKeys, WalletCommand> {
 public:
  static constexpr std::string_view kType = "ExpireChannel";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("channelId", &Keys::channelId), key::text("observedBy", &Keys::observedBy),
                  key::optText("settlementOrRefundTxId", &Keys::settlementOrRefundTxId));
  }
};

struct BroadcastRefundCommandKeys {
  std::string channelId = {};
  // The whole transaction travels in the message as hex text, two characters to a byte, so a
  // transaction of 250 bytes takes 500 characters.
  std::string refundTxHex = {};
};
// Claims a channel's refund by broadcasting its refund transaction.
class BroadcastRefundCommand final
    : public CatalogueMessage<BroadcastRefundCommand, BroadcastRefundCommandKeys, WalletCommand> {
 public:
  static constexpr std::string_view kType = "BroadcastRefund";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("channelId", &Keys::channelId), key::text("refundTxHex", &Keys::refundTxHex));
  }
};

struct BroadcastSettlementCommandKeys {
  // Unlike BroadcastRefundCommandKeys, this carries no transaction: the handler has to find the
  // latest payment transaction from the channel id.
  std::string channelId = {};
};
// Broadcasts a channel's latest payment transaction as its settlement.
class BroadcastSettlementCommand final
    : public CatalogueMessage<BroadcastSettlementCommand, BroadcastSettlementCommandKeys, WalletCommand> {
 public:
  static constexpr std::string_view kType = "BroadcastSettlement";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("channelId", &Keys::channelId)); }
};

struct AcceptChannelRequestCommandKeys {
  std::string requestId = {};
  std::string walletId = {};
  // Optional here, while OpenChannelCommandKeys holds the same key as a plain string.
  std::optional<std::string> serverPeerId = {};
};
// Accepts a peer's request to open a channel (its "requestId" is the channel id).
class AcceptChannelRequestCommand final
    : public CatalogueMessage<AcceptChannelRequestCommand, AcceptChannelRequestCommandKeys, WalletCommand> {
 public:
  static constexpr std::string_view kType = "AcceptChannelRequest";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("walletId", &Keys::walletId),
                  key::optText("serverPeerId", &Keys::serverPeerId));
  }
};

struct RejectChannelRequestCommandKeys {
  std::string requestId = {};
  // A plain string, so a refusal built without a reason carries empty text, not null.
  std::string reason = {};
};
// Refuses a peer's request to open a channel.
class RejectChannelRequestCommand final
    : public CatalogueMessage<RejectChannelRequestCommand, RejectChannelRequestCommandKeys, WalletCommand> {
 public:
  static constexpr std::string_view kType = "RejectChannelRequest";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("reason", &Keys::reason));
  }
};

struct ChannelP2PMessageReceivedKeys {
  std::string senderPeerId = {};
  std::string messageType = {};
  // Nested under its own key, so names inside the payload can't clash with senderPeerId or
  // messageType. The table doesn't list the inner names, which means that a new field in a peer
  // message needs no change here.
  ValueMap payload = {};
};
// A channel protocol message from a peer; its payload is taken over as read.
class ChannelP2PMessageReceived final
    : public CatalogueMessage<ChannelP2PMessageReceived, ChannelP2PMessageReceivedKeys, WalletCommand> {
 public:
  // Despite a name that reads like an event, this is a WalletCommand: the message goes into the
  // worker. SendChannelP2PMessage is the reverse case, named like a command but sent out as a
  // WalletEvent.
  static constexpr std::string_view kType = "ChannelP2PMessageReceived";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("senderPeerId", &Keys::senderPeerId), key::text("messageType", &Keys::messageType),
                  key::map("payload", &Keys::payload));
  }
};

// The outgoing counterpart of ChannelP2PMessageReceivedKeys: the same messageType and payload,
// with the peer to deliver to in place of the sender.
struct SendChannelP2PMessageKeys {
  std::string targetPeerId = {};
  std::string messageType = {};
  ValueMap payload = {};
};
// A channel protocol message the wallet library wants delivered to a peer.
class SendChannelP2PMessage final
    : public CatalogueMessage<SendChannelP2PMessage, SendChannelP2PMessageKeys, WalletEvent> {
 public:
  static constexpr std::string_view kType = "SendChannelP2PMessage";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("targetPeerId", &Keys::targetPeerId), key::text("messageType", &Keys::messageType),
                  key::map("payload", &Keys::payload));
  }
};

struct ChannelStateChangedEventKeys {
  std::string channelId = {};
  std::string state = {};
  // Empty when no earlier state is given, so a receiver can't count on having both ends of the
  // change.
  std::optional<std::string> previousState = {};
  // Both sides' balances travel in the same message, so a receiver doesn't need to know which side
  // this wallet is on to read them.
  std::int64_t clientBalanceSats = 0;
  std::int64_t serverBalanceSats = 0;
  std::optional<std::string> fundingTxId = {};
  std::optional<std::string> counterpartyPeerId = {};
};
// The worker's view of a channel changed state.
class ChannelStateChangedEvent final
    : public CatalogueMessage<ChannelStateChangedEvent, ChannelStateChangedEventKeys, WalletEvent> {
 public:
  static constexpr std::string_view kType = "ChannelStateChanged";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("channelId", &Keys::channelId), key::text("state", &Keys::state),
                  key::optText("previousState", &Keys::previousState),
                  key::integer("clientBalanceSats", &Keys::clientBalanceSats),
                  key::integer("serverBalanceSats", &Keys::serverBalanceSats),
                  key::optText("fundingTxId", &Keys::fundingTxId),
                  key::optText("counterpartyPeerId", &Keys::counterpartyPeerId));
  }
};

struct ChannelOpenedEventKeys {
  std::string channelId = {};
  std::string fundingTxId = {};
  std::int64_t fundingAmountSats = 0;
  std::string counterpartyPeerId = {};
  // Carried as text, not as an enum: the compiler won't catch a misspelt role.
  std::string role = {};
  std::optional<std::string> context = {};
};
// A channel's funding was recorded and the channel is open.
class ChannelOpenedEvent final : public CatalogueMessage<ChannelOpenedEvent, ChannelOpenedEventKeys, WalletEvent> {
 public:
  static constexpr std::string_view kType = "ChannelOpened";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("channelId", &Keys::channelId), key::text("fundingTxId", &Keys::fundingTxId),
                  key::integer("fundingAmountSats", &Keys::fundingAmountSats),
                  key::text("counterpartyPeerId", &Keys::counterpartyPeerId), key::text("role", &Keys::role),
                  key::optText("context", &Keys::context));
  }
};

struct ChannelPaymentSentEventKeys {
  std::string channelId = {};
  std::int64_t amountSats = 0;
  // The client's balance, since this wallet is the client here. ChannelPaymentReceivedEventKeys
  // reports the server's balance instead, so the two events' balance fields can't be swapped for
  // one another.
  std::int64_t newClientBalanceSats = 0;
  std::int64_t sequenceNumber = 0;
};
// A payment left this wallet over a channel it is the client of.
class ChannelPaymentSentEvent final
    : public CatalogueMessage<ChannelPaymentSentEvent, ChannelPaymentSentEventKeys, WalletEvent> {
 public:
  static constexpr std::string_view kType = "ChannelPaymentSent";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("channelId", &Keys::channelId), key::integer("amountSats", &Keys::amountSats),
                  key::integer("newClientBalanceSats", &Keys::newClientBalanceSats),
                  key::integer("sequenceNumber", &Keys::sequenceNumber));
  }
};

struct ChannelPaymentReceivedEventKeys {
  std::string channelId = {};
  std::int64_t amountSats = 0;
  std::int64_t newServerBalanceSats = 0;
  std::int64_t sequenceNumber = 0;
  // Only the receiving side's event has a description; ChannelPaymentSentEventKeys has no such
  // field.
  std::optional<std::string> description = {};
};
// A payment arrived over a channel this wallet serves.
class ChannelPaymentReceivedEvent final
    : public CatalogueMessage<ChannelPaymentReceivedEvent, ChannelPaymentReceivedEventKeys, WalletEvent> {
 public:
  static constexpr std::string_view kType = "ChannelPaymentReceived";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("channelId", &Keys::channelId), key::integer("amountSats", &Keys::amountSats),
                  key::integer("newServerBalanceSats", &Keys::newServerBalanceSats),
                  key::integer("sequenceNumber", &Keys::sequenceNumber),
                  key::optText("description", &Keys::description));
  }
};

struct ChannelSettlementRecordedEventKeys {
  std::string channelId = {};
  std::string settlementTxId = {};
  std::int64_t amountReceivedSats = 0;
  std::string serverAddress = {};
  std::optional<std::string> context = {};
};
// A channel's settlement was recorded.
class ChannelSettlementRecordedEvent final
    : public CatalogueMessage<ChannelSettlementRecordedEvent, ChannelSettlementRecordedEventKeys, WalletEvent> {
 public:
  static constexpr std::string_view kType = "ChannelSettlementRecorded";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("channelId", &Keys::channelId), key::text("settlementTxId", &Keys::settlementTxId),
                  key::integer("amountReceivedSats", &Keys::amountReceivedSats),
                  key::text("serverAddress", &Keys::serverAddress), key::optText("context", &Keys::context));
  }
};

struct IncomingChannelRequestEventKeys {
  // The id to give back in AcceptChannelRequestCommand or RejectChannelRequestCommand when
  // answering this request.
  std::string requestId = {};
  std::string clientPeerId = {};
  std::int64_t fundingAmountSats = 0;
  // Text, unlike durationSeconds in OpenChannelCommandKeys, which is a whole number of seconds.
  // The two can't be compared without conversion.
  std::string lockTime = {};
  std::optional<std::string> context = {};
};
// A peer asks to open a channel this wallet would serve.
class IncomingChannelRequestEvent final
    : public CatalogueMessage<IncomingChannelRequestEvent, IncomingChannelRequestEventKeys, WalletEvent> {
 public:
  static constexpr std::string_view kType = "IncomingChannelRequest";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("clientPeerId", &Keys::clientPeerId),
                  key::integer("fundingAmountSats", &Keys::fundingAmountSats), key::text("lockTime", &Keys::lockTime),
                  key::optText("context", &Keys::context));
  }
};

struct ChannelErrorEventKeys {
  // This id and requestId are both optional because a failure may concern a channel or a mere
  // request. The type allows both to be absent, so a receiver has to cope with an error that names
  // neither.
  std::optional<std::string> channelId = {};
  std::optional<std::string> requestId = {};
  // Kept apart from message so that a receiver can branch on the word and leave the message for
  // display or logs.
  std::string errorCode = {};
  std::string message = {};
};
// A channel or channel request failed; "errorCode" is the family's own word
// ("peer_error", "channel_rejected", "request_not_found").
class ChannelErrorEvent final : public CatalogueMessage<ChannelErrorEvent, ChannelErrorEventKeys, WalletEvent> {
 public:
  static constexpr std::string_view kType = "ChannelError";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::optText("channelId", &Keys::channelId), key::optText("requestId", &Keys::requestId),
                  key::text("errorCode", &Keys::errorCode), key::text("message", &Keys::message));
  }
};
}  // namespace qm::app::worker
