/*
 * Checks that the chain, token, archive and key storage messages of the wallet worker survive the
 * trip to their JSON map form and back, and that bad input is refused. One shared builder supplies
 * a filled-in message of each kind for the two broad tests, while the other tests feed
 * hand-written maps or single messages through the same calls. Input goes through
 * WalletMessageRegistry::fromJson, which picks the message class by the "type" key, so tests that
 * read must register the message types first. Results are then inspected with toJson, valueOf or
 * toString. The table-driven tests name the case in each failure, so one run can report several
 * broken cases.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/wallet_worker/catalogue_test_support.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/key_storage_messages.h"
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

// Shared sample with all fields set, both hashes being 64 hex characters. It serves as a list
// element in the builder below, and its JSON form is the valid starting point for the cases that
// spoil a header, so it must itself stay readable.
const BlockHeaderData kHeader{.height = 800000,
                              .version = 0x20000000,
                              .prevBlockHash = std::string(64, 'a'),
                              .merkleRoot = std::string(64, 'b'),
                              .timestampSeconds = 1700000000,
                              .bits = 0x18034379,
                              .nonce = 42};

// Takes the amount as text and parses it into a BigInt, so a caller can ask for more satoshis than
// a 64-bit integer holds. The metadata nests a list that mixes a text and a number, which makes a
// round trip cover nested values as well as flat ones.
TokenOutput tokenOutput(std::string_view satoshis) {
  return TokenOutput{.txid = "cc",
                     .vout = 1,
                     .satoshis = BigInt::parse(satoshis),
                     .lockingScriptHex = "76a9",
                     .status = "pending",
                     .metadata = mapOf({{"pluginId", "pushdrop"}, {"fields", Value::list({"a", 1})}})};
}

// Builds one message per kind with its keys filled in, choosing values that differ from the
// defaults where a key has one: limit 10 and offset 20 instead of 50 and 0, "p2sh" instead of
// "p2pkh", "cdn" instead of "manual". A key lost on the way would come back as its default, so a
// sample equal to the default would hide the loss. Keep that in mind when adding a key. Each call
// returns newly made messages, so the tests share none of them.
std::vector<WalletMessagePtr> chainAndKeyMessagesWithEveryKey() {
  // The second map has a prefix but no suffix, so the entries of one derivation list need not
  // carry the same keys.
  const std::vector<TextMap> derivations = {{{"prefix", "p1"}, {"suffix", "s1"}}, {{"prefix", "p2"}}};
  return {
      std::make_shared<SetHeaderBackfillAllowedCommand>(SetHeaderBackfillAllowedKeys{.allowed = true}),
      std::make_shared<TriggerTransactionStatusCheckCommand>(),
      std::make_shared<HeaderBackfillProgressEvent>(
          HeaderBackfillProgressKeys{.lowestHeight = 700000, .checkpointHeight = 800000}),
      std::make_shared<CdnSyncProgressEvent>(CdnSyncProgressKeys{.current = 5, .total = 9, .phase = "downloadingChunks"}),
      std::make_shared<HeaderSyncHeightsEvent>(
          HeaderSyncHeightsKeys{.localHeight = 1, .networkHeight = 2, .peerCount = 3, .headerSynced = true}),
      std::make_shared<HeaderSyncResultEvent>(
          HeaderSyncResultKeys{.success = false, .headersImported = 4, .finalHeight = 5, .error = "peers"}),
      std::make_shared<StoreBlockHeadersCommand>(StoreBlockHeadersKeys{.headers = {kHeader, kHeader}, .source = "cdn"}),
      std::make_shared<BlockHeadersStoredEvent>(BlockHeadersStoredKeys{
          .headersStored = 2, .startHeight = 10, .endHeight = 11, .success = false, .error = "gap"}),
      std::make_shared<BalanceUpdatedEvent>(BalanceUpdatedKeys{.walletId = "w",
                                                               .confirmedBalance = "1",
                                                               .unconfirmedBalance = "2",
                                                               .totalBalance = "3",
                                                               .pendingBalance = "4",
                                                               .watchOnlyBalance = "5",
                                                               .reservedBalance = "6"}),
      std::make_shared<TransactionReceivedEvent>(
          TransactionReceivedKeys{.walletId = "w", .txid = "t", .amountSatoshis = "99", .isIncoming = true}),
      std::make_shared<TransactionConfirmedEvent>(
          TransactionConfirmedKeys{.walletId = "w", .txid = "t", .blockHeight = 12}),
      std::make_shared<TransactionConfirmationRevertedEvent>(TransactionConfirmationRevertedKeys{
          .walletId = "w", .txid = "t", .blockHeight = 12, .blockHash = "00ff", .reason = "reorg"}),
      std::make_shared<ImportTransactionCommand>(ImportTransactionKeys{.walletId = "w",
                                                                       .transactionId = "tx-1",
                                                                       .beef = Bytes{0xbe, 0xef, 0, 1},
                                                                       .fromCounterparty = "peer",
                                                                       .type42Derivations = derivations,
                                                                       .memo = "lunch"}),
      std::make_shared<TransactionImportedEvent>(TransactionImportedKeys{.walletId = "w",
                                                                         .transactionId = "tx-1",
                                                                         .success = false,
                                                                         .utxosCreated = 2,
                                                                         .totalValueReceived = "1000",
                                                                         .error = "x"}),
      std::make_shared<GetWalletBalanceQuery>(GetWalletBalanceKeys{.walletId = "w"}),
      std::make_shared<GetTransactionsQuery>(GetTransactionsKeys{.walletId = "w", .limit = 10, .offset = 20}),
      std::make_shared<GetTransactionDetailQuery>(GetTransactionDetailKeys{.txid = "t", .walletId = "w"}),
      std::make_shared<QueryResponseEvent>(QueryResponseKeys{
          .queryId = "q", .success = false, .data = mapOf({{"totalBalance", "3"}}), .error = "e"}),
      std::make_shared<RegisterWatchAddressCommand>(
          RegisterWatchAddressKeys{.walletId = "w", .address = "1A", .scriptType = "p2sh", .label = "l"}),
      std::make_shared<WatchAddressRegisteredEvent>(
          WatchAddressRegisteredKeys{.walletId = "w", .address = "1A", .success = false, .error = "e"}),
      std::make_shared<ListTokenOutputsQuery>(
          ListTokenOutputsKeys{.walletId = "w", .pluginId = "pushdrop", .requestId = "r"}),
      std::make_shared<TokenOutputsListedEvent>(TokenOutputsListedKeys{
          .requestId = "r", .outputs = {tokenOutput("123"), tokenOutput("5")}, .success = false, .error = "e"}),
      std::make_shared<ExportTransactionQuery>(ExportTransactionKeys{.walletId = "w", .txid = "t", .queryId = "q"}),
      std::make_shared<TransactionExportedEvent>(TransactionExportedKeys{.walletId = "w",
                                                                         .txid = "t",
                                                                         .queryId = "q",
                                                                         .success = false,
                                                                         .beefBase64 = "AQID",
                                                                         .type42Derivations = derivations,
                                                                         .error = "e"}),
      std::make_shared<TimestampArchiveCommand>(TimestampArchiveKeys{
          .archiveId = "a", .walletId = "", .fileHashes = {"ab", "cd"}, .archiveTitle = "Photos"}),
      std::make_shared<TimestampArchiveCompletedEvent>(
          TimestampArchiveCompletedKeys{.archiveId = "a", .transactionId = "t", .success = false, .error = "e"}),
      std::make_shared<SecureStorageReadCommand>(SecureStorageReadKeys{.key = "wallet_mnemonic_w", .correlationId = "ss_0"}),
      std::make_shared<SecureStorageWriteCommand>(SecureStorageWriteKeys{
          .key = "wallet_mnemonic_w", .value = secretOf("abandon ability"), .correlationId = "ss_1"}),
      std::make_shared<SecureStorageDeleteCommand>(
          SecureStorageDeleteKeys{.key = "wallet_mnemonic_w", .correlationId = "ss_2"}),
      std::make_shared<SecureStorageResponse>(SecureStorageResponseKeys{
          .correlationId = "ss_0", .value = secretOf("abandon ability"), .success = false, .error = "locked"}),
      std::make_shared<SecureStorageWaiting>(SecureStorageWaitingKeys{.correlationId = "ss_0"}),
      std::make_shared<SignCallbackTokenCommand>(SignCallbackTokenKeys{.correlationId = "c", .message = Bytes{1, 2}}),
      std::make_shared<SignCallbackTokenResponse>(
          SignCallbackTokenResponseKeys{.correlationId = "c", .signature = Bytes(64, 7), .error = "off"}),
      std::make_shared<SetBroadcastCallbacksCommand>(SetBroadcastCallbacksKeys{.callbackUrl = "https://cb.example",
                                                                               .bridgePeerId = "bp",
                                                                               .bridgeX25519PubHex = std::string(64, 'e'),
                                                                               .net = "main",
                                                                               .folder = "bsv/tx-status",
                                                                               .peerIdBytes = Bytes{9, 9}}),
      std::make_shared<ApplyBroadcastStatusCommand>(ApplyBroadcastStatusKeys{.payload = Bytes{3, 4, 5}}),
  };
}

TEST(ChainAndKeyMessages, EveryKeyWrittenAndReadBack) {
  // Kept in a named local so that it lives until the test ends; as a bare temporary it would be
  // destroyed at the end of this statement.
  auto loop = catalogueLoop();
  // Has to come before the first fromJson, which can only build kinds the registry knows. Tests
  // that merely write messages do without this call.
  registerTollamereV2MessageTypes();
  testing::expectEveryKeyReadBack(chainAndKeyMessagesWithEveryKey());
}

// Pins down which keys a sender may leave out. Moving a key between required and optional changes
// what the reader accepts, so the table has to change along with it.
TEST(ChainAndKeyMessages, ExactlyTheRequiredKeysAreRequired) {
  auto loop = catalogueLoop();
  registerTollamereV2MessageTypes();
  // Maps the "type" text to the names of the required keys; the order within a set has no meaning.
  // Keys the builder fills in but that are missing here are optional, such as "headerSynced" or
  // "memo". An empty set means a message holding nothing but its type can be read, as with
  // SetBroadcastCallbacks. Similar messages can differ: ExportTransaction needs "queryId" while
  // TransactionExported does not.
  const std::map<std::string, std::set<std::string>> required = {
      {"SetHeaderBackfillAllowed", {"allowed"}},
      {"TriggerTransactionStatusCheck", {}},
      {"HeaderBackfillProgress", {"lowestHeight", "checkpointHeight"}},
      {"CdnSyncProgress", {"current", "total", "phase"}},
      {"HeaderSyncHeights", {"localHeight", "networkHeight", "peerCount"}},
      {"HeaderSyncResult", {"success", "headersImported", "finalHeight"}},
      {"StoreBlockHeaders", {"headers"}},
      {"BlockHeadersStored", {"headersStored", "startHeight", "endHeight", "success"}},
      {"BalanceUpdated", {"walletId", "confirmedBalance", "unconfirmedBalance", "totalBalance"}},
      {"TransactionReceived", {"walletId", "txid", "amountSatoshis", "isIncoming"}},
      {"TransactionConfirmed", {"walletId", "txid", "blockHeight"}},
      {"TransactionConfirmationReverted", {"walletId", "txid", "reason"}},
      {"ImportTransaction", {"walletId", "transactionId", "beef"}},
      {"TransactionImported", {"walletId", "transactionId", "success"}},
      {"GetWalletBalance", {"walletId"}},
      {"GetTransactions", {"walletId"}},
      {"GetTransactionDetail", {"txid", "walletId"}},
      {"QueryResponse", {"queryId", "success"}},
      {"RegisterWatchAddress", {"walletId", "address"}},
      {"WatchAddressRegistered", {"walletId", "address", "success"}},
      {"ListTokenOutputs", {"walletId", "pluginId", "requestId"}},
      {"TokenOutputsListed", {"requestId", "success"}},
      {"ExportTransaction", {"walletId", "txid", "queryId"}},
      {"TransactionExported", {"walletId", "txid", "success"}},
      {"TimestampArchive", {"archiveId", "walletId", "fileHashes"}},
      {"TimestampArchiveCompleted", {"archiveId", "success"}},
      {"SecureStorageRead", {"key", "correlationId"}},
      {"SecureStorageWrite", {"key", "value", "correlationId"}},
      {"SecureStorageDelete", {"key", "correlationId"}},
      {"SecureStorageResponse", {"correlationId", "success"}},
      {"SecureStorageWaiting", {"correlationId"}},
      {"SignCallbackToken", {"correlationId", "message"}},
      {"SignCallbackTokenResponse", {"correlationId"}},
      {"SetBroadcastCallbacks", {}},
      {"ApplyBroadcastStatus", {"payload"}},
  };
  // The builder and the table cover the same kinds under the same names, so a new kind belongs in
  // both.
  testing::expectRequiredKeys(chainAndKeyMessagesWithEveryKey(), required);
}

// Reads maps that leave out optional keys, writes the result again and compares it with the
// complete expected output. This fixes both the default of each omitted key and whether that key
// is written at all.
TEST(ChainAndKeyMessages, RequiredKeysOnlyReadWithTheirDefaults) {
  auto loop = catalogueLoop();
  registerTollamereV2MessageTypes();
  struct Case {
    const char* name;
    ValueMap input;
    // Holds the message's own keys only. The "type", "messageId" and "timestamp" entries that
    // toJson also writes are not listed, which is why the comparison goes through ownKeys.
    Value written;
  };
  // An omitted key can come out in three ways. It may take a default, such as "0" for the pending
  // balance, 50 for the limit or an empty list for the outputs. It may be written as null, as
  // "label" and "error" are. Or it may be left out entirely, which is what happens to "memo" in
  // ImportTransaction, although "fromCounterparty" in the same message is written as null. The
  // ImportTransaction case also shows a "beef" list of 1 and 2 being written back as bytes.
  const Case cases[] = {
      {"BalanceUpdated balances default to \"0\"",
       mapOf({{"type", "BalanceUpdated"},
              {"walletId", "w"},
              {"confirmedBalance", "1"},
              {"unconfirmedBalance", "2"},
              {"totalBalance", "3"}}),
       Value::map({{"walletId", "w"},
                   {"confirmedBalance", "1"},
                   {"unconfirmedBalance", "2"},
                   {"totalBalance", "3"},
                   {"pendingBalance", "0"},
                   {"watchOnlyBalance", "0"},
                   {"reservedBalance", "0"}})},
      {"GetTransactions 50 and 0", mapOf({{"type", "GetTransactions"}, {"walletId", "w"}}),
       Value::map({{"walletId", "w"}, {"limit", 50}, {"offset", 0}})},
      {"HeaderSyncHeights not synced",
       mapOf({{"type", "HeaderSyncHeights"}, {"localHeight", 1}, {"networkHeight", 2}, {"peerCount", 0}}),
       Value::map({{"localHeight", 1}, {"networkHeight", 2}, {"peerCount", 0}, {"headerSynced", false}})},
      {"StoreBlockHeaders manual", mapOf({{"type", "StoreBlockHeaders"}, {"headers", Value::emptyList()}}),
       Value::map({{"headers", Value::emptyList()}, {"source", "manual"}})},
      {"RegisterWatchAddress p2pkh", mapOf({{"type", "RegisterWatchAddress"}, {"walletId", "w"}, {"address", "1A"}}),
       Value::map({{"walletId", "w"}, {"address", "1A"}, {"scriptType", "p2pkh"}, {"label", Value()}})},
      {"TransactionConfirmationReverted without block",
       mapOf({{"type", "TransactionConfirmationReverted"}, {"walletId", "w"}, {"txid", "t"}, {"reason", "r"}}),
       Value::map({{"walletId", "w"}, {"txid", "t"}, {"blockHeight", Value()}, {"blockHash", Value()}, {"reason", "r"}})},
      {"ImportTransaction without memo writes none",
       mapOf({{"type", "ImportTransaction"}, {"walletId", "w"}, {"transactionId", "t"}, {"beef", Value::list({1, 2})}}),
       Value::map({{"walletId", "w"},
                   {"transactionId", "t"},
                   {"beef", Value::bytes(Bytes{1, 2})},
                   {"fromCounterparty", Value()},
                   {"type42Derivations", Value::emptyList()}})},
      {"TokenOutputsListed without outputs", mapOf({{"type", "TokenOutputsListed"}, {"requestId", "r"}, {"success", true}}),
       Value::map({{"requestId", "r"}, {"outputs", Value::emptyList()}, {"success", true}, {"error", Value()}})},
      {"TransactionExported without queryId",
       mapOf({{"type", "TransactionExported"}, {"walletId", "w"}, {"txid", "t"}, {"success", true}}),
       Value::map({{"walletId", "w"},
                   {"txid", "t"},
                   {"queryId", Value()},
                   {"success", true},
                   {"beefBase64", Value()},
                   {"type42Derivations", Value::emptyList()},
                   {"error", Value()}})},
      {"TimestampArchive without title",
       mapOf({{"type", "TimestampArchive"}, {"archiveId", "a"}, {"walletId", ""}, {"fileHashes", Value::list({"ab"})}}),
       Value::map({{"archiveId", "a"}, {"walletId", ""}, {"fileHashes", Value::list({"ab"})}, {"archiveTitle", Value()}})},
      {"SecureStorageResponse for a missing entry",
       mapOf({{"type", "SecureStorageResponse"}, {"correlationId", "ss_0"}, {"success", true}, {"value", Value()}}),
       Value::map({{"correlationId", "ss_0"}, {"value", Value()}, {"success", true}, {"error", Value()}})},
      {"SignCallbackTokenResponse with neither", mapOf({{"type", "SignCallbackTokenResponse"}, {"correlationId", "c"}}),
       Value::map({{"correlationId", "c"}, {"signature", Value()}, {"error", Value()}})},
      {"SetBroadcastCallbacks without a URL", mapOf({{"type", "SetBroadcastCallbacks"}}),
       Value::map({{"callbackUrl", Value()},
                   {"bridgePeerId", Value()},
                   {"bridgeX25519PubHex", Value()},
                   {"net", Value()},
                   {"folder", Value()},
                   {"peerIdBytes", Value()}})},
      {"TriggerTransactionStatusCheck", mapOf({{"type", "TriggerTransactionStatusCheck"}}), Value::emptyMap()},
  };
  for (const Case& c : cases) {
    // Declared outside the try block because the comparison after it still needs the message.
    WalletMessagePtr read;
    try {
      read = WalletMessageRegistry::fromJson(c.input);
    } catch (const std::exception& e) {
      // Records the failure without ending the test, so the remaining cases still run. The
      // continue is needed because read is still null here and the comparison below would
      // dereference it.
      ADD_FAILURE() << c.name << ": " << e.what();
      continue;
    }
    // The actual map is added to the failure text, since a wrong default is easiest to spot by
    // seeing everything that was written.
    EXPECT_EQ(ownKeys(read->toJson()), c.written) << c.name << "\n got " << ownKeys(read->toJson()).toString();
  }
}

// Compares key names as vectors, so order counts. The common keys "type", "messageId" and
// "timestamp" come first, followed by the message's own keys in their declared order. Nothing is
// read back here, so no types are registered.
TEST(ChainAndKeyMessages, KeysAreWrittenInTableOrder) {
  auto loop = catalogueLoop();
  const TransactionConfirmationRevertedEvent reverted({.walletId = "w", .txid = "t", .reason = "r"});
  // The block height and hash were not set, yet their keys still appear in their places, because
  // an absent value is written as null for this message.
  EXPECT_EQ(reverted.toJson().keys(), (std::vector<std::string>{"type", "messageId", "timestamp", "walletId", "txid",
                                                                "blockHeight", "blockHash", "reason"}));
  // This query puts "txid" before "walletId", the reverse of the message above, so the order
  // belongs to each message and is not sorted or shared.
  const GetTransactionDetailQuery detail({.txid = "t", .walletId = "w"});
  EXPECT_EQ(detail.toJson().keys(), (std::vector<std::string>{"type", "messageId", "timestamp", "txid", "walletId"}));
}

// The counterpart to the defaults test: a missing required key or a value of the wrong kind must
// be refused, not replaced by a default or converted.
TEST(ChainAndKeyMessages, RequiredKeyMissingOrOfAnotherKindFails) {
  auto loop = catalogueLoop();
  registerTollamereV2MessageTypes();
  // A valid header in JSON form. Cases below place it beside a bad element or remove its nonce, so
  // the refusal can be traced to that one defect.
  const Value header = Value(kHeader.toJson());
  struct Case {
    const char* name;
    ValueMap input;
  };
  // Each input breaks one rule and is otherwise acceptable, so a refusal points to that rule.
  // Numbers are not turned into text: a confirmed balance of 1 fails where "1" passes. "payload"
  // and "message" take real bytes only, while "beef" also accepts a list of numbers as long as
  // each fits a byte, so 256 fails. Lists are checked element by element, which is why one number
  // among the hashes or one header without its nonce rejects the whole message.
  const Case cases[] = {
      {"BalanceUpdated without totalBalance",
       mapOf({{"type", "BalanceUpdated"}, {"walletId", "w"}, {"confirmedBalance", "1"}, {"unconfirmedBalance", "2"}})},
      {"BalanceUpdated with a number", mapOf({{"type", "BalanceUpdated"}, {"walletId", "w"}, {"confirmedBalance", 1},
                                              {"unconfirmedBalance", "2"}, {"totalBalance", "3"}})},
      {"ExportTransaction without queryId", mapOf({{"type", "ExportTransaction"}, {"walletId", "w"}, {"txid", "t"}})},
      {"ApplyBroadcastStatus without payload", mapOf({{"type", "ApplyBroadcastStatus"}})},
      {"ApplyBroadcastStatus with a list of numbers",
       mapOf({{"type", "ApplyBroadcastStatus"}, {"payload", Value::list({1, 2, 3})}})},
      {"SignCallbackToken with a list of numbers",
       mapOf({{"type", "SignCallbackToken"}, {"correlationId", "c"}, {"message", Value::list({1, 2})}})},
      {"TimestampArchive without fileHashes", mapOf({{"type", "TimestampArchive"}, {"archiveId", "a"}, {"walletId", ""}})},
      {"TimestampArchive with a number among the hashes",
       mapOf({{"type", "TimestampArchive"}, {"archiveId", "a"}, {"walletId", ""}, {"fileHashes", Value::list({"ab", 5})}})},
      {"StoreBlockHeaders without headers", mapOf({{"type", "StoreBlockHeaders"}})},
      {"StoreBlockHeaders with a header that is not a map",
       mapOf({{"type", "StoreBlockHeaders"}, {"headers", Value::list({header, "x"})}})},
      {"StoreBlockHeaders with a header lacking its nonce",
       mapOf({{"type", "StoreBlockHeaders"}, {"headers", Value::list({header.without("nonce")})}})},
      {"ImportTransaction with a byte value out of range",
       mapOf({{"type", "ImportTransaction"}, {"walletId", "w"}, {"transactionId", "t"}, {"beef", Value::list({1, 256})}})},
      {"ImportTransaction with a derivation value that is not text",
       mapOf({{"type", "ImportTransaction"},
              {"walletId", "w"},
              {"transactionId", "t"},
              {"beef", Value::bytes(Bytes{1})},
              {"type42Derivations", Value::list({Value::map({{"prefix", 5}})})}})},
      {"TokenOutputsListed with satoshis that are not a whole number",
       mapOf({{"type", "TokenOutputsListed"},
              {"requestId", "r"},
              {"success", true},
              {"outputs", Value::list({Value(tokenOutput("1").toJson()).with("satoshis", "1.5")})}})},
      {"SecureStorageWrite without value",
       mapOf({{"type", "SecureStorageWrite"}, {"key", "k"}, {"correlationId", "ss_1"}})},
      {"SecureStorageResponse without success", mapOf({{"type", "SecureStorageResponse"}, {"correlationId", "ss_1"}})},
  };
  for (const Case& c : cases) {
    // Satisfied only by TypeError or a class derived from it. Any other exception fails the case,
    // even for range or format errors such as 256 or "1.5", so callers can rely on one type for
    // malformed input.
    EXPECT_THROW(WalletMessageRegistry::fromJson(c.input), TypeError) << c.name;
  }
}

// Covers the lenient side of "type42Derivations": the wrong shape of list or element is ignored
// instead of refused. The leniency ends inside a map, since a prefix of 5 makes the read fail in
// the test above.
TEST(ChainAndKeyMessages, TextMapListsKeepMapsAndDropTheRest) {
  auto loop = catalogueLoop();
  registerTollamereV2MessageTypes();
  const Value first = Value::map({{"prefix", "p"}, {"suffix", "s"}});
  const Value second = Value::map({{"prefix", "q"}});
  struct Case {
    const char* name;
    Value derivations;
    Value expected;
  };
  // Anything that is not a list reads as an empty list, and a single map is not wrapped into a
  // list of one. In the last case the text "x" is dropped and the two maps keep their order,
  // giving first and then second.
  const Case cases[] = {
      {"null", Value(), Value::emptyList()},
      {"a number", Value(5), Value::emptyList()},
      {"a map", first, Value::emptyList()},
      {"a map, a text and a map", Value::list({first, "x", second}), Value::list({first, second})},
  };
  for (const Case& c : cases) {
    // No exception is expected for these inputs. One thrown here would end the test and leave the
    // later cases unchecked.
    const auto read = WalletMessageRegistry::fromJson(mapOf({{"type", "TransactionExported"},
                                                             {"walletId", "w"},
                                                             {"txid", "t"},
                                                             {"success", true},
                                                             {"type42Derivations", c.derivations}}));
    EXPECT_EQ(read->valueOf("type42Derivations"), c.expected) << c.name;
  }
}

TEST(ChainAndKeyMessages, BytesAndLargeAmounts) {
  auto loop = catalogueLoop();
  registerTollamereV2MessageTypes();
  // "beef" takes a list of byte values and reads back the same bytes.
  const auto imported = std::dynamic_pointer_cast<const ImportTransactionCommand>(WalletMessageRegistry::fromJson(
      mapOf({{"type", "ImportTransaction"},
             {"walletId", "w"},
             {"transactionId", "t"},
             {"beef", Value::list({0, 1, 127, 128, 255})}})));
  // The cast gives null if the registry built another class, so this must stop the test before the
  // pointer is used.
  ASSERT_TRUE(imported);
  // The values cover both ends of the byte range, 0 and 255, and the step from 127 to 128, where a
  // signed 8-bit type would turn negative.
  EXPECT_EQ(imported->beef, (Bytes{0, 1, 127, 128, 255}));
  // Whatever form the input had, the message holds and hands out bytes, not the list of numbers it
  // was given.
  EXPECT_TRUE(imported->valueOf("beef").isBytes());
  EXPECT_FALSE(imported->toJson().contains("memo"));

  // More digits than 64 bits hold round-trip exactly.
  const std::string huge = "123456789012345678901234567890";
  // The amount has 30 digits, while the largest unsigned 64-bit number has 20, so a detour through
  // a machine integer or a double would change it.
  const TokenOutputsListedEvent listed({.requestId = "r", .outputs = {tokenOutput(huge)}, .success = true});
  const auto read = std::dynamic_pointer_cast<const TokenOutputsListedEvent>(WalletMessageRegistry::fromJson(listed.toJson()));
  ASSERT_TRUE(read);
  // Guards the indexing below, which would be undefined on an empty list.
  ASSERT_EQ(read->outputs.size(), 1u);
  EXPECT_EQ(read->outputs[0].satoshis.toString(), huge);
  // Writes the message a second time and checks that the amount is carried as text, which keeps
  // all its digits.
  EXPECT_EQ(read->toJson().find("outputs")->asList()[0].asMap().find("satoshis")->asText(), huge);
}

// The text form must hide secret values, while valueOf and the message itself still carry them.
TEST(ChainAndKeyMessages, KeyMaterialStaysOutOfTheTextForm) {
  auto loop = catalogueLoop();
  // The repeated word appears in no other field of the two messages, so finding "zoo" in the
  // output can only mean that part of the phrase leaked.
  const std::string phrase = "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong";
  const SecureStorageResponse response({.correlationId = "ss_3", .value = secretOf(phrase), .success = true});
  const SecureStorageWriteCommand write({.key = "wallet_mnemonic_w", .value = secretOf(phrase), .correlationId = "ss_4"});
  // Goes through base class pointers so both kinds meet the same checks. The pointers refer to the
  // locals above, and the list owns nothing.
  for (const WalletIsolateMessageBase* message : std::initializer_list<const WalletIsolateMessageBase*>{&response, &write}) {
    std::ostringstream streamed;
    streamed << *message;
    EXPECT_EQ(message->toString().find("zoo"), std::string::npos) << message->toString();
    // Streaming is a second way to get text out of a message, so it is checked separately from
    // toString.
    EXPECT_EQ(streamed.str().find("zoo"), std::string::npos) << streamed.str();
    // Makes sure the value is shown as hidden. Without this line, a text form that silently
    // dropped the key would pass as well.
    EXPECT_NE(message->toString().find("<redacted>"), std::string::npos) << message->toString();
    // Only the text form is redacted. valueOf returns the real phrase, so its result must not be
    // put into logs.
    EXPECT_EQ(message->valueOf("value"), Value(phrase)) << message->messageType();
  }
  // The key name and correlation id stay visible for the logs.
  EXPECT_NE(write.toString().find("wallet_mnemonic_w"), std::string::npos);
  // A read of a missing entry shows null, not a redaction.
  EXPECT_EQ(SecureStorageResponse({.correlationId = "ss_5", .success = true}).toString().find("<redacted>"),
            std::string::npos);
}

}  // namespace
}  // namespace qm::app::worker
