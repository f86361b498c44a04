/*
 * Converts the fields of worker messages into the wallet library's own types, builds the outputs
 * and invoice id of an archive timestamp, and lists a plugin's unspent token coins. The functions
 * keep no state between calls and do not depend on one another; only the token listing reads the
 * database. Bad input surfaces in different ways: a derivation that does not read throws, an
 * unknown key operation gives an empty result, and a coin with unsuitable metadata is left out of
 * the list.
 */
#include "app/wallet_worker/worker_payment_inputs.h"

#include <limits>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "platform/db/database.h"
#include "platform/log/datetime.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/storage/bitcoin_utxo_entity.h"

namespace qm::app::worker {
namespace {

// Becomes the first data push of the timestamp header output, so a change here alters the bytes
// that readers of the transaction see.
constexpr std::string_view kTimestampProtocol = "tollamere.ts.v1";

Bytes paymentInputsUtf8(std::string_view text) { return Bytes(text.begin(), text.end()); }

// `fromMap` takes a `Value`, not a `TextMap`. Every entry stays text, so a number sent as "5"
// arrives as the text "5".
Value paymentInputsMapOf(const TextMap& entry) {
  ValueMapBuilder out;
  for (const auto& [key, value] : entry) out.set(key, Value(value));
  return Value(std::move(out).build());
}

}  // namespace

// All or nothing: the first entry that does not read throws `FormatError` and the derivations
// already parsed are dropped. Otherwise the result has the input's length and order.
std::vector<wallet::Type42Derivation> parseType42Derivations(const std::vector<TextMap>& entries) {
  std::vector<wallet::Type42Derivation> out;
  out.reserve(entries.size());
  for (const TextMap& entry : entries) {
    const Value map = paymentInputsMapOf(entry);
    std::optional<wallet::Type42Derivation> derivation = wallet::Type42Derivation::fromMap(map);
    if (!derivation) throw FormatError("not a type-42 derivation: " + map.toString());
    out.push_back(std::move(*derivation));
  }
  return out;
}

// The header comes first, then one output per file hash in the given order, so two hashes give
// three outputs and hash i sits at index i + 1. With no hashes the header stands alone.
std::vector<wallet::OutputSpecPtr> timestampOutputSpecs(const std::string& archiveId,
                                                        const std::vector<std::string>& fileHashes) {
  std::vector<wallet::OutputSpecPtr> out;
  out.reserve(fileHashes.size() + 1);
  out.push_back(std::make_shared<const wallet::OPReturnOutputSpec>(
      std::vector<Bytes>{paymentInputsUtf8(kTimestampProtocol), paymentInputsUtf8(archiveId)}, false,
      std::string("Timestamp header")));
  // The hash is pushed as decoded bytes rather than as its hex text: 64 hex digits become 32
  // bytes.
  for (const std::string& hash : fileHashes) {
    out.push_back(std::make_shared<const wallet::OPReturnOutputSpec>(std::vector<Bytes>{hexDecode(hash)}, false,
                                                                     std::string("File hash")));
  }
  return out;
}

// The time keeps repeated stamps of one archive apart, as long as they fall in different
// milliseconds. Archive "a1" at 1700000000000 gives "ts-a1-1700000000000".
std::string timestampInvoiceId(const std::string& archiveId, std::int64_t nowMilliseconds) {
  return "ts-" + archiveId + "-" + std::to_string(nowMilliseconds);
}

std::string channelLockTimeText(std::int64_t secondsSinceEpoch) {
  // Whole seconds: the text always carries exactly three fraction digits.
  return DateTime::fromMillisecondsSinceEpoch(secondsSinceEpoch * 1000).toIso8601String();
}

wallet::coordinator::SplitUTXOsCommandFields benfordSplitFieldsOf(const SplitUTXOsToBenfordCommand& message) {
  // Keeps an absent amount absent instead of turning it into zero, so the library can tell "not
  // given" from a given number.
  auto amount = [](const std::optional<std::int64_t>& sats) -> std::optional<BigInt> {
    if (!sats) return std::nullopt;
    return BigInt(*sats);
  };
  // A missing `maxUtxosToSplit` becomes the largest 64-bit value, which in practice means no limit
  // on the coins split.
  return wallet::coordinator::SplitUTXOsCommandFields{
      .walletId = message.walletId,
      .targetUtxoCount = message.targetUtxoCount,
      .maxUtxosToSplit = message.maxUtxosToSplit.value_or(std::numeric_limits<std::int64_t>::max()),
      .utxoKeys = message.utxoKeys,
      .partSats = amount(message.partSats),
      .minPartSats = amount(message.minPartSats),
  };
}

std::optional<wallet::Brc100KeyRequest> brc100RequestOf(const Brc100KeyOperationCommand& message) {
  const std::optional<wallet::Brc100KeyOperation> operation =
      wallet::enumByName<wallet::Brc100KeyOperation>(std::string_view(message.operation));
  // An unknown name returns before any base64 is decoded, so the caller gets an empty result
  // whatever the data holds.
  if (!operation) return std::nullopt;
  // `dataBase64` holds the base64 text as bytes, hence the cast to characters before decoding.
  const crypto::ByteView dataText = message.dataBase64.view();
  crypto::Bytes data =
      base64Decode(std::string_view(reinterpret_cast<const char*>(dataText.data()), dataText.size()));
  // Stays empty when the message has no proof, which keeps "no proof" distinct from a proof of
  // zero bytes.
  std::optional<crypto::Bytes> proof;
  if (message.proofBase64) proof = base64Decode(*message.proofBase64);
  return wallet::Brc100KeyRequest(wallet::Brc100KeyRequest::Fields{
      .operation = *operation,
      .securityLevel = message.securityLevel,
      .protocolName = message.protocolName,
      .keyID = message.keyID,
      .counterparty = message.counterparty,
      .forSelf = message.forSelf,
      .data = std::move(data),
      .proof = std::move(proof),
  });
}

std::vector<TokenOutput> listTokenOutputs(db::Database& database, const std::string& walletId,
                                          const std::string& pluginId) {
  const db::Collection<wallet::BitcoinUtxoEntity> coins = wallet::bitcoinUtxoEntitys(database);
  db::Query query = wallet::BitcoinUtxoEntity::walletIdEqualTo(coins, walletId);
  // The query narrows by wallet, present metadata and no spending transaction; status and plugin
  // are tested row by row below, the plugin id being inside the JSON text.
  query.filter(db::Filter::allOf(
      {db::Filter::isNotNull("pluginMetadataJson"), db::Filter::isNull("spentInTxId")}));
  std::vector<TokenOutput> out;
  for (const wallet::BitcoinUtxoEntity& row : coins.findAll(query)) {
    if (row.status != "available" && row.status != "pending") continue;
    if (!row.pluginMetadataJson) continue;
    const Value metadata = jsonDecode(*row.pluginMetadataJson);
    if (!metadata.isMap()) continue;
    const Value* id = metadata.asMap().find("pluginId");
    // The id must be text and match exactly: metadata with the number 7 as `pluginId` is skipped
    // even when "7" is asked for.
    if (id == nullptr || !id->isText() || id->asText() != pluginId) continue;
    // The amount is stored as text and parsed here; the whole metadata map goes along, not just
    // the plugin id.
    out.push_back(TokenOutput{
        .txid = row.txid,
        .vout = row.vout,
        .satoshis = BigInt::parse(row.satoshis),
        .lockingScriptHex = row.scriptPubKey,
        .status = row.status,
        .metadata = metadata.asMap(),
    });
  }
  return out;
}

}  // namespace qm::app::worker
