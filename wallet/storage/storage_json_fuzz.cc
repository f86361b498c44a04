// Row JSON forms from a backup file: any text ends in a row or in one of the
// readers' typed errors (never another exception or a crash); a row that
// was read writes a JSON form that reads back to the same row; reading such
// a row on into its wallet record, coin or proof ends in the value or a typed
// error.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"
#include "wallet/storage/address_entity.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/invoice_entity.h"
#include "wallet/storage/merkle_proof_entity.h"
#include "wallet/storage/transaction_address_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace {

using qm::Value;

// Reads the row; on success checks the round trip and hands it to `onward`.
template <class E, class F>
void tryRow(const Value& json, F onward) {
  E row;
  try {
    row = E::fromJson(json);
  } catch (const qm::TypeError&) {
    return;
  } catch (const qm::FormatError&) {
    return;
  }
  QM_FUZZ_CHECK(row.id == qm::db::kAutoIncrement);
  Value written = row.toJson();
  QM_FUZZ_CHECK(E::fromJson(written) == row);
  QM_FUZZ_CHECK(E::fromJson(qm::jsonDecode(qm::jsonEncode(written))) == row);
  try {
    onward(row);
  } catch (const qm::Error&) {
    // Stored texts that are no amounts, JSON objects or status names.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Value json;
  try {
    json = qm::jsonDecode(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const qm::FormatError&) {
    return 0;
  }
  using namespace qm::wallet;
  tryRow<WalletMetadataEntity>(json, [](const WalletMetadataEntity&) {});
  tryRow<AddressEntity>(json, [](const AddressEntity& row) { fromEntity(row); });
  tryRow<BitcoinTransactionEntity>(json, [](const BitcoinTransactionEntity& row) { row.toDomain(); });
  tryRow<TransactionAddressEntity>(json, [](const TransactionAddressEntity& row) { row.toLink(); });
  tryRow<InvoiceEntity>(json, [](const InvoiceEntity& row) { row.toDomain(); });
  tryRow<BitcoinUtxoEntity>(json, [](const BitcoinUtxoEntity& row) { row.toDomain(); });
  tryRow<MerkleProofEntity>(json, [](const MerkleProofEntity& row) { row.toMerkleProof(); });
  return 0;
}
