#pragma once

// The wallet worker's messages of header synchronisation, balances and
// transactions, transaction imports, read queries, watch addresses, token
// outputs, exports and archive stamps, with the two nested records
// BlockHeaderData and TokenOutput (plain maps inside a message, never sent
// alone). Amounts of satoshis cross as decimal text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/wallet_worker/catalogue_message.h"

namespace qm::app::worker {

// ---- nested records ----

// One block header; every key required. The two hashes are 64 hex digits in
// the byte order of a serialized header.
struct BlockHeaderData {
  std::int64_t height = 0;
  std::int64_t version = 0;
  std::string prevBlockHash;
  std::string merkleRoot;
  std::int64_t timestampSeconds = 0;
  std::int64_t bits = 0;
  std::int64_t nonce = 0;

  static auto keyTable() {
    using K = BlockHeaderData;
    return keysOf(key::integer("height", &K::height), key::integer("version", &K::version),
                  key::text("prevBlockHash", &K::prevBlockHash), key::text("merkleRoot", &K::merkleRoot),
                  key::integer("timestampSeconds", &K::timestampSeconds), key::integer("bits", &K::bits),
                  key::integer("nonce", &K::nonce));
  }
  ValueMap toJson() const { return recordToJson(*this); }
  static BlockHeaderData fromJson(const ValueMap& map) { return recordFromJson<BlockHeaderData>(map); }
};

// One coin carrying plug-in metadata; every key required. "satoshis" is an
// unbounded whole number written as decimal text.
struct TokenOutput {
  std::string txid;
  std::int64_t vout = 0;
  BigInt satoshis;
  std::string lockingScriptHex;
  std::string status;  // "available" or "pending"
  ValueMap metadata;

  static auto keyTable() {
    using K = TokenOutput;
    return keysOf(key::text("txid", &K::txid), key::integer("vout", &K::vout),
                  key::wholeNumberText("satoshis", &K::satoshis),
                  key::text("lockingScriptHex", &K::lockingScriptHex), key::text("status", &K::status),
                  key::map("metadata", &K::metadata));
  }
  ValueMap toJson() const { return recordToJson(*this); }
  static TokenOutput fromJson(const ValueMap& map) { return recordFromJson<TokenOutput>(map); }
};

// ---- header synchronisation ----

struct SetHeaderBackfillAllowedKeys {
  bool allowed = false;
};
// Whether headers older than the built-in window may be downloaded; no answer.
class SetHeaderBackfillAllowedCommand final
    : public CatalogueMessage<SetHeaderBackfillAllowedCommand, SetHeaderBackfillAllowedKeys> {
 public:
  static constexpr std::string_view kType = "SetHeaderBackfillAllowed";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::flag("allowed", &Keys::allowed)); }
};

// Asks the wallet library to try the network again (the header download and
// the node peers, when its start reached neither) and the block explorer
// its light question, at once; it answers with the WalletStatus
// "p2p_connected" or "p2p_unavailable" when it connects node peers, the
// explorer's answer as its reports go, then always "network_retried" once
// both ended.
class RetryNetworkCommand final : public CatalogueMessage<RetryNetworkCommand, NoKeys> {
 public:
  static constexpr std::string_view kType = "RetryNetwork";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(); }
};

// Asks the wallet library to check its pending transactions; no answer.
class TriggerTransactionStatusCheckCommand final
    : public CatalogueMessage<TriggerTransactionStatusCheckCommand, NoKeys> {
 public:
  static constexpr std::string_view kType = "TriggerTransactionStatusCheck";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(); }
};

struct HeaderBackfillProgressKeys {
  std::int64_t lowestHeight = 0;
  std::int64_t checkpointHeight = 0;
};
class HeaderBackfillProgressEvent final
    : public CatalogueMessage<HeaderBackfillProgressEvent, HeaderBackfillProgressKeys> {
 public:
  static constexpr std::string_view kType = "HeaderBackfillProgress";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::integer("lowestHeight", &Keys::lowestHeight),
                  key::integer("checkpointHeight", &Keys::checkpointHeight));
  }
};

struct CdnSyncProgressKeys {
  std::int64_t current = 0;
  std::int64_t total = 0;
  std::string phase;
};
class CdnSyncProgressEvent final : public CatalogueMessage<CdnSyncProgressEvent, CdnSyncProgressKeys> {
 public:
  static constexpr std::string_view kType = "CdnSyncProgress";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::integer("current", &Keys::current), key::integer("total", &Keys::total),
                  key::text("phase", &Keys::phase));
  }
};

struct HeaderSyncHeightsKeys {
  std::int64_t localHeight = 0;
  std::int64_t networkHeight = 0;
  std::int64_t peerCount = 0;
  bool headerSynced = false;
};
class HeaderSyncHeightsEvent final : public CatalogueMessage<HeaderSyncHeightsEvent, HeaderSyncHeightsKeys> {
 public:
  static constexpr std::string_view kType = "HeaderSyncHeights";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::integer("localHeight", &Keys::localHeight), key::integer("networkHeight", &Keys::networkHeight),
                  key::integer("peerCount", &Keys::peerCount), key::flagOr("headerSynced", &Keys::headerSynced, false));
  }
};

struct HeaderSyncResultKeys {
  bool success = false;
  std::int64_t headersImported = 0;
  std::int64_t finalHeight = 0;
  std::optional<std::string> error{};
  // A failed pass whose service answered, but with an error or with data
  // that could not be read; or whose service took the connection but did
  // not answer in time (wallet::CdnSyncResult::serviceAnswer).
  bool serviceAnswered = false;
  bool serviceSlow = false;
};
class HeaderSyncResultEvent final : public CatalogueMessage<HeaderSyncResultEvent, HeaderSyncResultKeys> {
 public:
  static constexpr std::string_view kType = "HeaderSyncResult";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::flag("success", &Keys::success), key::integer("headersImported", &Keys::headersImported),
                  key::integer("finalHeight", &Keys::finalHeight), key::optText("error", &Keys::error),
                  key::flagOr("serviceAnswered", &Keys::serviceAnswered, false),
                  key::flagOr("serviceSlow", &Keys::serviceSlow, false));
  }
};

struct StoreBlockHeadersKeys {
  std::vector<BlockHeaderData> headers{};
  std::string source = "manual";
};
// Answered by BlockHeadersStoredEvent.
class StoreBlockHeadersCommand final : public CatalogueMessage<StoreBlockHeadersCommand, StoreBlockHeadersKeys> {
 public:
  static constexpr std::string_view kType = "StoreBlockHeaders";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::records("headers", &Keys::headers), key::textOr("source", &Keys::source, "manual"));
  }
};

struct BlockHeadersStoredKeys {
  std::int64_t headersStored = 0;
  std::int64_t startHeight = 0;
  std::int64_t endHeight = 0;
  bool success = false;
  std::optional<std::string> error{};
};
class BlockHeadersStoredEvent final : public CatalogueMessage<BlockHeadersStoredEvent, BlockHeadersStoredKeys> {
 public:
  static constexpr std::string_view kType = "BlockHeadersStored";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::integer("headersStored", &Keys::headersStored), key::integer("startHeight", &Keys::startHeight),
                  key::integer("endHeight", &Keys::endHeight), key::flag("success", &Keys::success),
                  key::optText("error", &Keys::error));
  }
};

// ---- balances and transactions ----

struct BalanceUpdatedKeys {
  std::string walletId;
  std::string confirmedBalance;
  std::string unconfirmedBalance;
  std::string totalBalance;
  std::string pendingBalance = "0";
  std::string watchOnlyBalance = "0";
  std::string reservedBalance = "0";
};
class BalanceUpdatedEvent final : public CatalogueMessage<BalanceUpdatedEvent, BalanceUpdatedKeys> {
 public:
  static constexpr std::string_view kType = "BalanceUpdated";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("confirmedBalance", &Keys::confirmedBalance),
                  key::text("unconfirmedBalance", &Keys::unconfirmedBalance),
                  key::text("totalBalance", &Keys::totalBalance),
                  key::textOr("pendingBalance", &Keys::pendingBalance, "0"),
                  key::textOr("watchOnlyBalance", &Keys::watchOnlyBalance, "0"),
                  key::textOr("reservedBalance", &Keys::reservedBalance, "0"));
  }
};

struct TransactionReceivedKeys {
  std::string walletId;
  std::string txid;
  std::string amountSatoshis;
  bool isIncoming = false;
};
class TransactionReceivedEvent final : public CatalogueMessage<TransactionReceivedEvent, TransactionReceivedKeys> {
 public:
  static constexpr std::string_view kType = "TransactionReceived";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::text("amountSatoshis", &Keys::amountSatoshis), key::flag("isIncoming", &Keys::isIncoming));
  }
};

struct TransactionConfirmedKeys {
  std::string walletId;
  std::string txid;
  std::int64_t blockHeight = 0;
};
class TransactionConfirmedEvent final : public CatalogueMessage<TransactionConfirmedEvent, TransactionConfirmedKeys> {
 public:
  static constexpr std::string_view kType = "TransactionConfirmed";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::integer("blockHeight", &Keys::blockHeight));
  }
};

struct TransactionConfirmationRevertedKeys {
  std::string walletId;
  std::string txid;
  std::optional<std::int64_t> blockHeight{};
  std::optional<std::string> blockHash{};
  std::string reason;
};
class TransactionConfirmationRevertedEvent final
    : public CatalogueMessage<TransactionConfirmationRevertedEvent, TransactionConfirmationRevertedKeys> {
 public:
  static constexpr std::string_view kType = "TransactionConfirmationReverted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::optInt("blockHeight", &Keys::blockHeight), key::optText("blockHash", &Keys::blockHash),
                  key::text("reason", &Keys::reason));
  }
};

struct ImportTransactionKeys {
  std::string walletId;
  std::string transactionId;
  Bytes beef;
  std::optional<std::string> fromCounterparty{};
  std::vector<TextMap> type42Derivations{};
  std::optional<std::string> memo{};
};
// Answered by TransactionImportedEvent with the same transactionId.
class ImportTransactionCommand final : public CatalogueMessage<ImportTransactionCommand, ImportTransactionKeys> {
 public:
  static constexpr std::string_view kType = "ImportTransaction";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("transactionId", &Keys::transactionId),
                  key::byteValues("beef", &Keys::beef), key::optText("fromCounterparty", &Keys::fromCounterparty),
                  key::stringMaps("type42Derivations", &Keys::type42Derivations),
                  key::optTextWhenSet("memo", &Keys::memo));
  }
};

struct TransactionImportedKeys {
  std::string walletId;
  std::string transactionId;
  bool success = false;
  std::optional<std::int64_t> utxosCreated{};
  std::optional<std::string> totalValueReceived{};
  std::optional<std::string> error{};
};
class TransactionImportedEvent final : public CatalogueMessage<TransactionImportedEvent, TransactionImportedKeys> {
 public:
  static constexpr std::string_view kType = "TransactionImported";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("transactionId", &Keys::transactionId),
                  key::flag("success", &Keys::success), key::optInt("utxosCreated", &Keys::utxosCreated),
                  key::optText("totalValueReceived", &Keys::totalValueReceived), key::optText("error", &Keys::error));
  }
};

// ---- read queries and their answer ----

struct GetWalletBalanceKeys {
  std::string walletId;
};
// Answered by QueryResponseEvent whose queryId is this messageId.
class GetWalletBalanceQuery final : public CatalogueMessage<GetWalletBalanceQuery, GetWalletBalanceKeys> {
 public:
  static constexpr std::string_view kType = "GetWalletBalance";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("walletId", &Keys::walletId)); }
};

struct GetTransactionsKeys {
  std::string walletId;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
};
class GetTransactionsQuery final : public CatalogueMessage<GetTransactionsQuery, GetTransactionsKeys> {
 public:
  static constexpr std::string_view kType = "GetTransactions";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::intOr("limit", &Keys::limit, 50),
                  key::intOr("offset", &Keys::offset, 0));
  }
};

struct GetTransactionDetailKeys {
  std::string txid;
  std::string walletId;
};
class GetTransactionDetailQuery final : public CatalogueMessage<GetTransactionDetailQuery, GetTransactionDetailKeys> {
 public:
  static constexpr std::string_view kType = "GetTransactionDetail";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("txid", &Keys::txid), key::text("walletId", &Keys::walletId)); }
};

struct QueryResponseKeys {
  std::string queryId;
  bool success = false;
  std::optional<ValueMap> data{};
  std::optional<std::string> error{};
};
// The answer to the three queries and to ApplyBroadcastStatus.
class QueryResponseEvent final : public CatalogueMessage<QueryResponseEvent, QueryResponseKeys> {
 public:
  static constexpr std::string_view kType = "QueryResponse";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("queryId", &Keys::queryId), key::flag("success", &Keys::success),
                  key::optMap("data", &Keys::data), key::optText("error", &Keys::error));
  }
};

// ---- watch addresses ----

struct RegisterWatchAddressKeys {
  std::string walletId;
  std::string address;
  std::string scriptType = "p2pkh";
  std::optional<std::string> label{};
};
// Answered by WatchAddressRegisteredEvent for the same wallet and address.
class RegisterWatchAddressCommand final
    : public CatalogueMessage<RegisterWatchAddressCommand, RegisterWatchAddressKeys> {
 public:
  static constexpr std::string_view kType = "RegisterWatchAddress";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("address", &Keys::address),
                  key::textOr("scriptType", &Keys::scriptType, "p2pkh"), key::optText("label", &Keys::label));
  }
};

struct WatchAddressRegisteredKeys {
  std::string walletId;
  std::string address;
  bool success = false;
  std::optional<std::string> error{};
};
class WatchAddressRegisteredEvent final
    : public CatalogueMessage<WatchAddressRegisteredEvent, WatchAddressRegisteredKeys> {
 public:
  static constexpr std::string_view kType = "WatchAddressRegistered";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("address", &Keys::address),
                  key::flag("success", &Keys::success), key::optText("error", &Keys::error));
  }
};

// ---- token outputs ----

struct ListTokenOutputsKeys {
  std::string walletId;
  std::string pluginId;
  std::string requestId;
};
// Answered by TokenOutputsListedEvent with the same requestId.
class ListTokenOutputsQuery final : public CatalogueMessage<ListTokenOutputsQuery, ListTokenOutputsKeys> {
 public:
  static constexpr std::string_view kType = "ListTokenOutputs";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("pluginId", &Keys::pluginId),
                  key::text("requestId", &Keys::requestId));
  }
};

struct TokenOutputsListedKeys {
  std::string requestId;
  std::vector<TokenOutput> outputs{};
  bool success = false;
  std::optional<std::string> error{};
};
class TokenOutputsListedEvent final : public CatalogueMessage<TokenOutputsListedEvent, TokenOutputsListedKeys> {
 public:
  static constexpr std::string_view kType = "TokenOutputsListed";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::recordsOrEmpty("outputs", &Keys::outputs),
                  key::flag("success", &Keys::success), key::optText("error", &Keys::error));
  }
};

// ---- exports ----

struct ExportTransactionKeys {
  std::string walletId;
  std::string txid;
  std::string queryId;
};
// Answered by TransactionExportedEvent with the same queryId.
class ExportTransactionQuery final : public CatalogueMessage<ExportTransactionQuery, ExportTransactionKeys> {
 public:
  static constexpr std::string_view kType = "ExportTransaction";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::text("queryId", &Keys::queryId));
  }
};

struct TransactionExportedKeys {
  std::string walletId;
  std::string txid;
  std::optional<std::string> queryId{};
  bool success = false;
  std::optional<std::string> beefBase64{};
  std::vector<TextMap> type42Derivations{};
  std::optional<std::string> error{};
};
class TransactionExportedEvent final : public CatalogueMessage<TransactionExportedEvent, TransactionExportedKeys> {
 public:
  static constexpr std::string_view kType = "TransactionExported";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::optText("queryId", &Keys::queryId), key::flag("success", &Keys::success),
                  key::optText("beefBase64", &Keys::beefBase64),
                  key::stringMaps("type42Derivations", &Keys::type42Derivations), key::optText("error", &Keys::error));
  }
};

// ---- archive stamps ----

struct TimestampArchiveKeys {
  std::string archiveId;
  std::string walletId;
  std::vector<std::string> fileHashes{};
  std::optional<std::string> archiveTitle{};
};
// Answered by TimestampArchiveCompletedEvent with the same archiveId.
class TimestampArchiveCommand final : public CatalogueMessage<TimestampArchiveCommand, TimestampArchiveKeys> {
 public:
  static constexpr std::string_view kType = "TimestampArchive";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("archiveId", &Keys::archiveId), key::text("walletId", &Keys::walletId),
                  key::texts("fileHashes", &Keys::fileHashes), key::optText("archiveTitle", &Keys::archiveTitle));
  }
};

struct TimestampArchiveCompletedKeys {
  std::string archiveId;
  std::optional<std::string> transactionId{};
  bool success = false;
  std::optional<std::string> error{};
};
class TimestampArchiveCompletedEvent final
    : public CatalogueMessage<TimestampArchiveCompletedEvent, TimestampArchiveCompletedKeys> {
 public:
  static constexpr std::string_view kType = "TimestampArchiveCompleted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("archiveId", &Keys::archiveId), key::optText("transactionId", &Keys::transactionId),
                  key::flag("success", &Keys::success), key::optText("error", &Keys::error));
  }
};

}  // namespace qm::app::worker
