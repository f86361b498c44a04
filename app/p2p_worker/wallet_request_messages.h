#pragma once

// The wallet family of the peer-to-peer worker's catalogue: the ten
// commands with which the worker's peer protocols ask the user-interface
// side for wallet work, and the ten responses that come back. A command and
// its response are paired by "correlationId" (the worker draws a fresh one
// per command; the response repeats it), never by their message ids, which
// are unrelated.
//
// Every "type" is the class name. No map of this family carries
// "timestamp". The create-invoice, pay-invoice and validate-BEEF maps are
// not read without a text "messageId"; the other fourteen read a missing or
// null one as a fresh id. Every response starts with "correlationId" and
// "success", both required. A key is written even when null unless its
// rule says "when set"; the create-invoice command's "split" is written
// only when true, and any value but true reads as false. Amounts are
// decimal text where the key is a text and a JSON integer where it is an
// integer; neither reads as the other. BEEF packages travel as base64 text.
// A "walletId" that is the empty text leaves the choice of wallet to the
// wallet worker.
//
// On a failure answer every field after "success" but "error" and
// "errorCode" is null; the validate-BEEF response then still reads
// "broadcasted" false and "networkFinal" true.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/catalogue_key_rules.h"
#include "app/p2p_worker/p2p_isolate_message.h"

namespace qm::app::catalogue::key {

// A flag written (as true) only when set; only a JSON true reads as set.
struct FlagWhenTrueRule {
  Value write(bool v) const { return Value(v); }
  bool isWritten(bool v) const { return v; }
  bool read(const Value* v, std::string_view) const { return v != nullptr && v->isBool() && v->asBool(); }
};
template <class C>
constexpr auto flagWhenTrue(std::string_view n, bool C::*m) {
  return with(n, m, FlagWhenTrueRule{});
}

}  // namespace qm::app::catalogue::key

namespace qm::app::p2p_worker {

// The wallet family's types, for the registry.
std::span<const P2PMessageType> walletRequestMessageTypes();

// The base of the fourteen wallet messages, and of the token family's, that
// read a missing "messageId" as a fresh one.
class P2PWalletTokenMessage : public P2PIsolateMessage {
 public:
  static constexpr bool kRequiresMessageId = false;

 protected:
  using P2PIsolateMessage::P2PIsolateMessage;
};

// ---- create invoice (the payee's payment protocol) ----

struct WalletCreateInvoiceKeys {
  // The payee's wallet the payer named; empty for none.
  std::string walletId{};
  // Satoshis, decimal text.
  std::string amount{};
  // The payer's memo; empty for none.
  std::string description{};
  std::string correlationId{};
  // The payer asked for the amount in several parts.
  bool split = false;
};
class WalletCreateInvoiceCommand final
    : public CatalogueMessage<WalletCreateInvoiceCommand, WalletCreateInvoiceKeys> {
 public:
  static constexpr std::string_view kType = "WalletCreateInvoiceCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("amount", &Keys::amount),
                  key::text("description", &Keys::description), key::text("correlationId", &Keys::correlationId),
                  key::flagWhenTrue("split", &Keys::split));
  }
};

struct WalletCreateInvoiceResponseKeys {
  std::string correlationId{};
  bool success = false;
  // The wallet that holds the invoice.
  std::optional<std::string> walletId{};
  std::optional<std::string> invoiceId{};
  // At least one on success.
  std::optional<std::vector<std::string>> addresses{};
  // ISO 8601, as the wallet gives it.
  std::optional<std::string> expiresAt{};
  std::optional<std::string> error{};
  // The name of an ErrorCode; written only when set.
  std::optional<std::string> errorCode{};
  // The payee's wallet network ("main"); written only when set.
  std::optional<std::string> network{};
  // Only for a split invoice: {"address", "sats"} per part, the i-th address
  // with the i-th part; written only when set.
  std::optional<std::vector<ValueMap>> outputs{};
};
class WalletCreateInvoiceResponse final
    : public CatalogueMessage<WalletCreateInvoiceResponse, WalletCreateInvoiceResponseKeys> {
 public:
  static constexpr std::string_view kType = "WalletCreateInvoiceResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::flag("success", &Keys::success),
                  key::optText("walletId", &Keys::walletId), key::optText("invoiceId", &Keys::invoiceId),
                  key::optTexts("addresses", &Keys::addresses), key::optText("expiresAt", &Keys::expiresAt),
                  key::optText("error", &Keys::error), key::optTextWhenSet("errorCode", &Keys::errorCode),
                  key::optTextWhenSet("network", &Keys::network), key::optMapsWhenSet("outputs", &Keys::outputs));
  }
};

// ---- pay invoice (the payer's payment protocol) ----

struct WalletPayInvoiceKeys {
  // The payer's wallet that pays; empty for the default one.
  std::string walletId{};
  std::string invoiceId{};
  std::vector<std::string> addresses{};
  // Satoshis, decimal text.
  std::string amount{};
  std::string correlationId{};
  // The payee's peer id, recorded as the payment's counterparty.
  std::optional<std::string> counterpartyMarker{};
  // The network the payee's invoice names.
  std::optional<std::string> network{};
  std::optional<std::string> memo{};
  // The invoice's parts: {"address", "sats"} each.
  std::optional<std::vector<ValueMap>> outputs{};
};
class WalletPayInvoiceCommand final : public CatalogueMessage<WalletPayInvoiceCommand, WalletPayInvoiceKeys> {
 public:
  static constexpr std::string_view kType = "WalletPayInvoiceCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("invoiceId", &Keys::invoiceId),
                  key::texts("addresses", &Keys::addresses), key::text("amount", &Keys::amount),
                  key::text("correlationId", &Keys::correlationId),
                  key::optTextWhenSet("counterpartyMarker", &Keys::counterpartyMarker),
                  key::optTextWhenSet("network", &Keys::network), key::optTextWhenSet("memo", &Keys::memo),
                  key::optMapsWhenSet("outputs", &Keys::outputs));
  }
};

struct WalletPayInvoiceResponseKeys {
  std::string correlationId{};
  bool success = false;
  // The paying transaction with its ancestors, BEEF in base64.
  std::optional<std::string> beef{};
  std::optional<std::string> txid{};
  std::optional<std::string> error{};
  // Written only when set.
  std::optional<std::string> errorCode{};
};
class WalletPayInvoiceResponse final
    : public CatalogueMessage<WalletPayInvoiceResponse, WalletPayInvoiceResponseKeys> {
 public:
  static constexpr std::string_view kType = "WalletPayInvoiceResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::flag("success", &Keys::success),
                  key::optText("beef", &Keys::beef), key::optText("txid", &Keys::txid),
                  key::optText("error", &Keys::error), key::optTextWhenSet("errorCode", &Keys::errorCode));
  }
};

// ---- validate BEEF (the payee's payment protocol) ----

struct WalletValidateBEEFKeys {
  std::string walletId{};
  std::string invoiceId{};
  // BEEF in base64.
  std::string beef{};
  std::string correlationId{};
  // The payer's peer id, recorded with the received payment.
  std::optional<std::string> fromCounterparty{};
  std::optional<std::string> memo{};
};
class WalletValidateBEEFCommand final : public CatalogueMessage<WalletValidateBEEFCommand, WalletValidateBEEFKeys> {
 public:
  static constexpr std::string_view kType = "WalletValidateBEEFCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("invoiceId", &Keys::invoiceId),
                  key::text("beef", &Keys::beef), key::text("correlationId", &Keys::correlationId),
                  key::optTextWhenSet("fromCounterparty", &Keys::fromCounterparty),
                  key::optTextWhenSet("memo", &Keys::memo));
  }
};

struct WalletValidateBEEFResponseKeys {
  std::string correlationId{};
  // False only when the wallet gave no answer or failed.
  bool success = false;
  // The package passed the wallet's checks; none on failure.
  std::optional<bool> valid{};
  std::optional<std::string> txid{};
  std::optional<std::string> error{};
  // The transaction was handed to the network; false when absent or null.
  bool broadcasted = false;
  std::optional<std::string> networkStatus{};
  std::optional<std::string> broadcastError{};
  // False when the status is a first report and a PaymentNetworkResult with
  // the final one follows; true when absent or null.
  bool networkFinal = true;
};
class WalletValidateBEEFResponse final
    : public CatalogueMessage<WalletValidateBEEFResponse, WalletValidateBEEFResponseKeys> {
 public:
  static constexpr std::string_view kType = "WalletValidateBEEFResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::flag("success", &Keys::success),
                  key::optFlag("valid", &Keys::valid), key::optText("txid", &Keys::txid),
                  key::optText("error", &Keys::error), key::flagOr("broadcasted", &Keys::broadcasted, false),
                  key::optText("networkStatus", &Keys::networkStatus),
                  key::optText("broadcastError", &Keys::broadcastError),
                  key::flagOr("networkFinal", &Keys::networkFinal, true));
  }
};

// ---- token transfers and stamps ----

struct WalletIdKeys {
  std::string walletId{};
  std::string correlationId{};
};

// The recipient's wallet that is to receive a token gives a new address.
class WalletGetReceiveAddressCommand final
    : public CatalogueMessage<WalletGetReceiveAddressCommand, WalletIdKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletGetReceiveAddressCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("correlationId", &Keys::correlationId));
  }
};

struct WalletGetReceiveAddressResponseKeys {
  std::string correlationId{};
  bool success = false;
  std::optional<std::string> address{};
  std::optional<std::string> error{};
};
class WalletGetReceiveAddressResponse final
    : public CatalogueMessage<WalletGetReceiveAddressResponse, WalletGetReceiveAddressResponseKeys,
                              P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletGetReceiveAddressResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::flag("success", &Keys::success),
                  key::optText("address", &Keys::address), key::optText("error", &Keys::error));
  }
};

// The wallet that pays a token's witness funding.
class WalletProvisionWitnessFundingCommand final
    : public CatalogueMessage<WalletProvisionWitnessFundingCommand, WalletIdKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletProvisionWitnessFundingCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("correlationId", &Keys::correlationId));
  }
};

struct WalletProvisionWitnessFundingResponseKeys {
  std::string correlationId{};
  bool success = false;
  // The funding payment's transaction id (the same value as fundingTxHash),
  // passed on as a witness build's witnessFundingTxHex.
  std::optional<std::string> fundingTxHex{};
  std::optional<std::string> fundingTxHash{};
  std::optional<std::string> error{};
};
class WalletProvisionWitnessFundingResponse final
    : public CatalogueMessage<WalletProvisionWitnessFundingResponse, WalletProvisionWitnessFundingResponseKeys,
                              P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletProvisionWitnessFundingResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::flag("success", &Keys::success),
                  key::optText("fundingTxHex", &Keys::fundingTxHex),
                  key::optText("fundingTxHash", &Keys::fundingTxHash), key::optText("error", &Keys::error));
  }
};

struct WalletBuildTokenTransferKeys {
  std::string walletId{};
  std::string correlationId{};
  // The token's archetype, any case.
  std::string archetype{};
  std::string parentTokenTxHex{};
  std::string prevWitnessTxHex{};
  std::string tokenIdHex{};
  std::string recipientAddress{};
  std::string tokenFundingTxHex{};
  std::string witnessFundingTxHash{};
  // The token amount to transfer; written only when set.
  std::optional<std::int64_t> amount{};
};
// The sender's wallet pays a token transfer.
class WalletBuildTokenTransferCommand final
    : public CatalogueMessage<WalletBuildTokenTransferCommand, WalletBuildTokenTransferKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletBuildTokenTransferCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("correlationId", &Keys::correlationId),
                  key::text("archetype", &Keys::archetype), key::text("parentTokenTxHex", &Keys::parentTokenTxHex),
                  key::text("prevWitnessTxHex", &Keys::prevWitnessTxHex), key::text("tokenIdHex", &Keys::tokenIdHex),
                  key::text("recipientAddress", &Keys::recipientAddress),
                  key::text("tokenFundingTxHex", &Keys::tokenFundingTxHex),
                  key::text("witnessFundingTxHash", &Keys::witnessFundingTxHash),
                  key::optIntWhenSet("amount", &Keys::amount));
  }
};

struct WalletBeefTxidResponseKeys {
  std::string correlationId{};
  bool success = false;
  // BEEF in base64.
  std::optional<std::string> beefBase64{};
  std::optional<std::string> txid{};
  std::optional<std::string> error{};
};
class WalletBuildTokenTransferResponse final
    : public CatalogueMessage<WalletBuildTokenTransferResponse, WalletBeefTxidResponseKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletBuildTokenTransferResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::flag("success", &Keys::success),
                  key::optText("beefBase64", &Keys::beefBase64), key::optText("txid", &Keys::txid),
                  key::optText("error", &Keys::error));
  }
};

struct WalletImportTokenBeefKeys {
  std::string walletId{};
  std::string correlationId{};
  // BEEF in base64.
  std::string beefBase64{};
  std::string transferTxid{};
  // Recorded as the counterparty of the received transaction.
  std::string senderPeerId{};
};
// A received token transaction goes into the wallet.
class WalletImportTokenBeefCommand final
    : public CatalogueMessage<WalletImportTokenBeefCommand, WalletImportTokenBeefKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletImportTokenBeefCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("correlationId", &Keys::correlationId),
                  key::text("beefBase64", &Keys::beefBase64), key::text("transferTxid", &Keys::transferTxid),
                  key::text("senderPeerId", &Keys::senderPeerId));
  }
};

struct WalletErrorResponseKeys {
  std::string correlationId{};
  bool success = false;
  std::optional<std::string> error{};
};
class WalletImportTokenBeefResponse final
    : public CatalogueMessage<WalletImportTokenBeefResponse, WalletErrorResponseKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletImportTokenBeefResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::flag("success", &Keys::success),
                  key::optText("error", &Keys::error));
  }
};

struct WalletBuildWitnessTxKeys {
  std::string walletId{};
  std::string correlationId{};
  // The token's archetype, any case.
  std::string archetype{};
  std::string tokenTxHex{};
  std::string parentTokenTxHex{};
  // The public key hash that receives the token change.
  std::string tokenChangePKH{};
  // The fundingTxHex of the witness funding.
  std::string witnessFundingTxHex{};
};
// The recipient's wallet pays a token's witness transaction.
class WalletBuildWitnessTxCommand final
    : public CatalogueMessage<WalletBuildWitnessTxCommand, WalletBuildWitnessTxKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletBuildWitnessTxCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("correlationId", &Keys::correlationId),
                  key::text("archetype", &Keys::archetype), key::text("tokenTxHex", &Keys::tokenTxHex),
                  key::text("parentTokenTxHex", &Keys::parentTokenTxHex),
                  key::text("tokenChangePKH", &Keys::tokenChangePKH),
                  key::text("witnessFundingTxHex", &Keys::witnessFundingTxHex));
  }
};

struct WalletBuildWitnessTxResponseKeys {
  std::string correlationId{};
  bool success = false;
  std::optional<std::string> witnessTxid{};
  std::optional<std::string> error{};
};
class WalletBuildWitnessTxResponse final
    : public CatalogueMessage<WalletBuildWitnessTxResponse, WalletBuildWitnessTxResponseKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletBuildWitnessTxResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::flag("success", &Keys::success),
                  key::optText("witnessTxid", &Keys::witnessTxid), key::optText("error", &Keys::error));
  }
};

struct WalletStampKeys {
  std::string walletId{};
  std::string correlationId{};
  std::string tokenIdHex{};
  std::string prevTokenTxHex{};
  std::string prevWitnessTxHex{};
  std::string stampMetadata{};
  // The stamps the token carries so far.
  std::int64_t stampCount = 0;
  std::int64_t threshold = 0;

  static auto keyTable() {
    return keysOf(key::text("walletId", &WalletStampKeys::walletId),
                  key::text("correlationId", &WalletStampKeys::correlationId),
                  key::text("tokenIdHex", &WalletStampKeys::tokenIdHex),
                  key::text("prevTokenTxHex", &WalletStampKeys::prevTokenTxHex),
                  key::text("prevWitnessTxHex", &WalletStampKeys::prevWitnessTxHex),
                  key::text("stampMetadata", &WalletStampKeys::stampMetadata),
                  key::integer("stampCount", &WalletStampKeys::stampCount),
                  key::integer("threshold", &WalletStampKeys::threshold));
  }
};
// The side that received a stamp request checks it.
class WalletValidateStampRequestCommand final
    : public CatalogueMessage<WalletValidateStampRequestCommand, WalletStampKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletValidateStampRequestCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return WalletStampKeys::keyTable(); }
};

struct WalletValidateStampRequestResponseKeys {
  std::string correlationId{};
  bool success = false;
  // The command's wallet id.
  std::optional<std::string> walletId{};
  std::optional<std::string> error{};
};
class WalletValidateStampRequestResponse final
    : public CatalogueMessage<WalletValidateStampRequestResponse, WalletValidateStampRequestResponseKeys,
                              P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletValidateStampRequestResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::flag("success", &Keys::success),
                  key::optText("walletId", &Keys::walletId), key::optText("error", &Keys::error));
  }
};

// Its wallet pays the stamp transaction.
class WalletBuildStampTxCommand final
    : public CatalogueMessage<WalletBuildStampTxCommand, WalletStampKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletBuildStampTxCommand";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return WalletStampKeys::keyTable(); }
};

struct WalletBuildStampTxResponseKeys {
  std::string correlationId{};
  bool success = false;
  // BEEF in base64.
  std::optional<std::string> beefBase64{};
  std::optional<std::string> txid{};
  std::optional<std::string> witnessTxid{};
  // The command's stampCount plus one.
  std::optional<std::int64_t> newStampCount{};
  std::optional<std::string> error{};
};
class WalletBuildStampTxResponse final
    : public CatalogueMessage<WalletBuildStampTxResponse, WalletBuildStampTxResponseKeys, P2PWalletTokenMessage> {
 public:
  static constexpr std::string_view kType = "WalletBuildStampTxResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("correlationId", &Keys::correlationId), key::flag("success", &Keys::success),
                  key::optText("beefBase64", &Keys::beefBase64), key::optText("txid", &Keys::txid),
                  key::optText("witnessTxid", &Keys::witnessTxid), key::optInt("newStampCount", &Keys::newStampCount),
                  key::optText("error", &Keys::error));
  }

  // The successful answer to `command`: its correlation id, and one stamp
  // more than the command counted (none where that count cannot be held).
  static WalletBuildStampTxResponseKeys succeeded(const WalletBuildStampTxCommand& command, std::string beefBase64,
                                                  std::string txid, std::string witnessTxid) {
    std::int64_t next = 0;
    std::optional<std::int64_t> newStampCount;
    if (!__builtin_add_overflow(command.stampCount, std::int64_t{1}, &next)) newStampCount = next;
    return {.correlationId = command.correlationId,
            .success = true,
            .beefBase64 = std::move(beefBase64),
            .txid = std::move(txid),
            .witnessTxid = std::move(witnessTxid),
            .newStampCount = newStampCount};
  }
};

}  // namespace qm::app::p2p_worker
