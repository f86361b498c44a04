// WalletQueryService::getTransactionDetail and the detail's derived values.

#include <algorithm>
#include <cctype>
#include <exception>
#include <set>

#include "app/models/console_line.h"
#include "app/services/address_extraction_util.h"
#include "app/services/transaction_detail_info.h"
#include "app/services/wallet_query_service.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/transaction_address_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app {

using db::DbValue;

namespace {

std::string detailLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A detail value's text read as a whole number: an integer as it stands, a
// text of decimal digits (with an optional sign).
std::optional<std::int64_t> detailWholeNumber(const std::optional<Value>& details, std::string_view key) {
  if (!details || !details->isMap()) return std::nullopt;
  const Value* value = details->get(key);
  if (value == nullptr) return std::nullopt;
  if (value->isInt()) return value->asInt();
  if (!value->isText()) return std::nullopt;
  std::optional<BigInt> parsed = BigInt::tryParse(value->asText());
  if (!parsed) return std::nullopt;
  return parsed->tryToInt64();
}

// Whether one of a bare multisig output's keys pays to one of the wallet's
// addresses (P2PKH of the key in the form the script carries it).
bool detailMultisigIsOwn(const std::optional<Value>& details, bsv::Network network,
                         const std::set<std::string>& walletAddresses) {
  if (!details || !details->isMap()) return false;
  const Value* keys = details->get("publicKeys");
  if (keys == nullptr || !keys->isList() || keys->asList().empty()) return false;
  for (const Value& key : keys->asList()) {
    try {
      const std::string& hex = key.asText();
      std::string address =
          bsv::Address::fromPublicKey(crypto::PublicKey::fromHex(hex), network, hex.size() != 130).toString();
      if (walletAddresses.contains(address)) return true;
    } catch (...) {
      consoleLine("Error deriving address from P2MS pubkey: " + errorText(std::current_exception()));
    }
  }
  return false;
}

// Amount and address of input `position` from the stored previous
// transaction in any wallet, or none of either.
std::pair<std::optional<BigInt>, std::optional<std::string>> detailFromPrevious(db::Database& database,
                                                                              const bsv::TxInput& input,
                                                                              const std::string& network) {
  auto txs = wallet::bitcoinTransactionEntitys(database);
  std::optional<wallet::BitcoinTransactionEntity> previous =
      txs.findFirst(txs.where(wallet::BitcoinTransactionEntity::kIndexTxid,
                              db::WhereClause::equalTo({DbValue(input.prevout.txidHex())})));
  if (!previous) return {};
  try {
    bsv::Transaction parsed = bsv::Transaction::fromHex(previous->rawHex);
    if (input.prevout.index >= parsed.outputs.size()) return {};
    const bsv::TxOutput& spent = parsed.outputs[input.prevout.index];
    return {BigInt(spent.satoshis), AddressExtractionUtil::extractOutputInfo(spent, network).address};
  } catch (...) {
    consoleLine("Error parsing previous transaction for amount: " + errorText(std::current_exception()));
    return {};
  }
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> TxOutput::multisig() const {
  if (detailLower(scriptType) != "p2ms") return std::nullopt;
  std::optional<std::int64_t> threshold = detailWholeNumber(details, "threshold");
  std::optional<std::int64_t> total = detailWholeNumber(details, "totalKeys");
  if (!threshold || !total) return std::nullopt;
  return std::make_pair(*threshold, *total);
}

std::optional<std::int64_t> TxOutput::lockHeight() const {
  if (scriptType != "hodlocker") return std::nullopt;
  return detailWholeNumber(details, "lockHeight");
}

bool TxOutput::isOpReturn() const {
  const std::string type = detailLower(scriptType);
  return type == "opreturn" || type == "op_return";
}

bool TransactionDetailInfo::isToSelf() const {
  return isOutgoing && !outputs.empty() &&
         std::all_of(outputs.begin(), outputs.end(), [](const TxOutput& o) { return o.isOwn; });
}

Future<std::optional<TransactionDetailInfo>> WalletQueryService::getTransactionDetail(std::string txid,
                                                                                    std::string walletId) {
  // Keeps the database and caches alive while the query waits.
  WalletQueryService self = *this;
  if (!listsWallet(walletId)) co_return std::nullopt;
  db::Database& database = *core_->db;
  auto txs = wallet::bitcoinTransactionEntitys(database);
  std::optional<wallet::BitcoinTransactionEntity> row =
      txs.findFirst(txs.where(wallet::BitcoinTransactionEntity::kIndexTxidWalletId,
                              db::WhereClause::equalTo({DbValue(txid), DbValue(walletId)})));
  if (!row) co_return std::nullopt;

  auto wallets = wallet::walletMetadataEntitys(database);
  std::optional<wallet::WalletMetadataEntity> walletRow = wallets.findFirst(
      wallets.where(wallet::WalletMetadataEntity::kIndexWalletId, db::WhereClause::equalTo({DbValue(walletId)})));
  const std::string network = walletRow && !walletRow->network.empty() ? walletRow->network : "main";

  // A row stored before its raw form was known has none: the detail then
  // lists no inputs or outputs instead of failing.
  const bsv::Transaction transaction = row->rawHex.empty() ? bsv::Transaction() : bsv::Transaction::fromHex(row->rawHex);

  std::set<std::string> walletAddresses;
  auto addresses = wallet::addressEntitys(database);
  for (const DbValue& address :
       addresses.where(wallet::AddressEntity::kIndexWalletIdPurpose, db::WhereClause::equalTo({DbValue(walletId)}))
           .findProperty("address")) {
    if (!address.isNull()) walletAddresses.insert(address.asText());
  }

  std::map<std::int64_t, wallet::TransactionAddressEntity> inputRows;
  auto links = wallet::transactionAddressEntitys(database);
  for (wallet::TransactionAddressEntity& link :
       links.findAll(links
                         .where(wallet::TransactionAddressEntity::kIndexWalletIdTxidTxid,
                                db::WhereClause::equalTo(
                                    {DbValue(wallet::TransactionAddressEntity::joinedKey(walletId, txid)),
                                     DbValue(txid)}))
                         .filter(db::Filter::equalTo("direction", DbValue("input"))))) {
    if (link.vin) inputRows.try_emplace(*link.vin, std::move(link));
  }

  TransactionDetailInfo detail;
  for (std::size_t i = 0; i < transaction.inputs.size(); ++i) {
    const bsv::TxInput& input = transaction.inputs[i];
    TxInput shown{input.prevout.txidHex(), static_cast<std::int64_t>(input.prevout.index), std::nullopt,
                  std::nullopt};
    auto linked = inputRows.find(static_cast<std::int64_t>(i));
    if (linked != inputRows.end()) {
      shown.sats = BigInt::tryParse(linked->second.amount);
      shown.address = linked->second.address;
    } else {
      std::tie(shown.sats, shown.address) = detailFromPrevious(database, input, network);
    }
    detail.inputs.push_back(std::move(shown));
  }

  const bsv::Network keyNetwork = bsv::NetworkName::isMainnet(network) ? bsv::Network::mainnet : bsv::Network::testnet;
  for (std::size_t i = 0; i < transaction.outputs.size(); ++i) {
    const bsv::TxOutput& output = transaction.outputs[i];
    OutputScriptInfo info = AddressExtractionUtil::extractOutputInfo(output, network);
    const bool own = info.scriptType == "p2ms"
                         ? detailMultisigIsOwn(info.metadata, keyNetwork, walletAddresses)
                         : info.address.has_value() && walletAddresses.contains(*info.address);
    detail.outputs.push_back(TxOutput{static_cast<std::int64_t>(i), BigInt(output.satoshis), std::move(info.address),
                                      own, std::move(info.scriptType), std::move(info.metadata)});
  }

  detail.totalInput = BigInt::parse(row->totalInput);
  detail.totalOutput = BigInt::parse(row->totalOutput);
  detail.fee = detail.totalInput > BigInt() ? detail.totalInput - detail.totalOutput : BigInt();

  detail.tipHeight = co_await self.chainTipHeight();
  if (row->blockHeight) {
    std::set<std::int64_t> wanted{*row->blockHeight};
    std::map<std::int64_t, DateTime> times = co_await self.blockTimes(std::move(wanted));
    auto found = times.find(*row->blockHeight);
    if (found != times.end()) detail.blockTime = found->second;
  }
  const bool reclaimed = !self.reclaimedAmong({*row}).empty();

  detail.txid = row->txid;
  detail.blockHeight = row->blockHeight;
  detail.confirmations = confirmationsFor(row->blockHeight, detail.tipHeight);
  detail.status = reclaimed ? "reclaimed" : row->status;
  detail.createdAt = row->createdAt;
  detail.time = detail.blockTime ? *detail.blockTime : row->createdAt;
  detail.isIncoming = row->isIncoming;
  detail.isOutgoing = row->isOutgoing;
  detail.rawHex = row->rawHex;
  detail.primaryCounterparty = row->primaryCounterparty;
  detail.counterpartyMarker = row->counterpartyMarker;
  detail.note = blankToNull(row->notes);
  co_return detail;
}

}  // namespace qm::app
