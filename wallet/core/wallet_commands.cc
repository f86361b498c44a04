#include "wallet/core/wallet_commands.h"

#include <any>

#include "platform/log/errors.h"
#include "platform/value/freeze.h"
#include "runtime/actor_message.h"

namespace qm::wallet {

namespace {

bool presentAndNotEmpty(const std::optional<crypto::SecretBytes>& secret) { return secret && !secret->empty(); }

std::optional<Value> frozenCommandMapOrNone(const std::optional<Value>& map) {
  if (!map) return std::nullopt;
  return frozenPlainMap(*map);
}

runtime::CommandOptions generateAddressOptions(GenerateAddressOptions options) {
  runtime::Metadata metadata = std::move(options.metadata);
  if (options.correlationId) metadata["correlationId"] = *options.correlationId;
  return runtime::CommandOptions{.commandId = std::move(options.commandId), .metadata = std::move(metadata)};
}

}  // namespace

CreateWalletCommand::CreateWalletCommand(std::string walletId, CreateWalletFields fields)
    : CommandOf(std::move(walletId)), CreateWalletFields(std::move(fields)) {
  const int given = int(presentAndNotEmpty(mnemonic)) + int(presentAndNotEmpty(wif)) + int(presentAndNotEmpty(xpriv)) +
                    int(xpub.has_value() && !xpub->empty());
  if (given > 1) throw ArgumentError("Only one of mnemonic, wif, xpriv, or xpub can be specified");
  walletMetadata = frozenCommandMapOrNone(walletMetadata);
}

GenerateAddressCommand::GenerateAddressCommand(std::string walletId, GenerateAddressFields fields,
                                               GenerateAddressOptions options)
    : CommandOf(std::move(walletId), generateAddressOptions(std::move(options))),
      GenerateAddressFields(std::move(fields)) {}

std::optional<std::string> GenerateAddressCommand::givenCorrelationId() const {
  const auto& entries = *metadata();
  auto it = entries.find("correlationId");
  if (it == entries.end()) return std::nullopt;
  if (const auto* text = std::any_cast<std::string>(&it->second)) return *text;
  return std::nullopt;
}

ReceiveUTXOCommand::ReceiveUTXOCommand(std::string walletId, ReceiveUTXOFields fields)
    : CommandOf(std::move(walletId)), ReceiveUTXOFields(std::move(fields)) {
  if (blockHeight && initialStatus == UTXOStatus::pending) {
    throw ArgumentError(
        "ReceiveUTXOCommand for " + txid + ":" + std::to_string(vout) + " carries blockHeight " +
        std::to_string(*blockHeight) +
        " while initialStatus is pending. A block height is recorded only from a merkle proof that verified against "
        "our header chain, and a UTXO with such a proof is spendable. Pass initialStatus: UTXOStatus.available when "
        "a verified proof backs this height, or leave blockHeight (and confirmations) unset while the transaction is "
        "unproven, so the UTXO stays pending until a proof confirms it.");
  }
  pluginMetadata = frozenCommandMapOrNone(pluginMetadata);
}

RecordOutgoingTransactionCommand::RecordOutgoingTransactionCommand(std::string walletId,
                                                                   RecordOutgoingTransactionFields fields)
    : CommandOf(std::move(walletId)), RecordOutgoingTransactionFields(std::move(fields)) {
  signerMetadata = frozenCommandMapOrNone(signerMetadata);
}

SplitUTXOsToBenfordCommand::SplitUTXOsToBenfordCommand(std::string walletId, SplitUTXOsToBenfordFields fields)
    : CommandOf(std::move(walletId)), SplitUTXOsToBenfordFields(std::move(fields)) {
  if (targetUtxoCount < 2) throw ArgumentError("Target UTXO count must be at least 2");
  if (targetUtxoCount > 100) throw ArgumentError("Target UTXO count cannot exceed 100 (transaction size limits)");
  if (maxUtxosToSplit && *maxUtxosToSplit < 1) throw ArgumentError("maxUtxosToSplit must be at least 1");
  if (partSats && partSats->sign() <= 0) throw ArgumentError("partSats must be positive");
  if (minPartSats && minPartSats->sign() <= 0) throw ArgumentError("minPartSats must be positive");
}

std::string SplitUTXOsToBenfordCommand::toString() const {
  return "SplitUTXOsToBenfordCommand(walletId: " + walletId() +
         ", targetUtxoCount: " + std::to_string(targetUtxoCount) + ", commandId: " + commandId() + ")";
}

std::string PreloadWalletCommand::toString() const {
  return "PreloadWalletCommand(walletId: " + walletId() + ", commandId: " + commandId() + ")";
}

RecordTransactionNetworkStatusCommand::RecordTransactionNetworkStatusCommand(
    std::string walletId, RecordTransactionNetworkStatusFields fields)
    : CommandOf(std::move(walletId)), RecordTransactionNetworkStatusFields(std::move(fields)) {
  if (!checkedAt) checkedAt = runtime::actorNow();
}

}  // namespace qm::wallet
