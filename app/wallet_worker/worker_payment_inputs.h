#pragma once

// What the worker's payment, coin and key handlers make of a message before
// anything reaches the wallet library: type-42 derivations, the outputs of an archive stamp, a Benford split's limits,
// a BRC-100 request and the token outputs of a wallet. Input from the other
// side is checked here and refused with an error; nothing half-read is
// handed on. Internal to the worker's coordinator actor.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/wallet_worker/catalogue_message.h"
#include "wallet/model/brc100_request.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/model/type42_derivation.h"

namespace qm::db {
class Database;
}
namespace qm::wallet::coordinator {
struct SplitUTXOsCommandFields;
}

namespace qm::app::worker {

class Brc100KeyOperationCommand;
class SplitUTXOsToBenfordCommand;
struct TokenOutput;

// The derivations of the entries, in order. The first entry that is not a
// readable type-42 derivation fails the whole list with FormatError "not a
// type-42 derivation: " + the entry's text form.
std::vector<wallet::Type42Derivation> parseType42Derivations(const std::vector<TextMap>& entries);

// The data-carrier outputs (0 satoshis each) that stamp an archive: a
// "Timestamp header" with "tollamere.ts.v1" and the archive id, then one
// "File hash" per entry with the hash's bytes. FormatError for a hash that is
// not hex (an odd length included).
std::vector<wallet::OutputSpecPtr> timestampOutputSpecs(const std::string& archiveId,
                                                        const std::vector<std::string>& fileHashes);
// "ts-" + archive id + "-" + milliseconds since the epoch.
std::string timestampInvoiceId(const std::string& archiveId, std::int64_t nowMilliseconds);

// A channel's refund lock time (seconds since the epoch) as local ISO-8601
// with three fraction digits and no zone designator.
std::string channelLockTimeText(std::int64_t secondsSinceEpoch);

// The library's split request of a split message. Amounts become big
// integers; a split without a largest coin count leaves the choice to the
// library by setting no cap.
wallet::coordinator::SplitUTXOsCommandFields benfordSplitFieldsOf(const SplitUTXOsToBenfordCommand& message);

// The BRC-100 request of a key-operation message, or none when "operation"
// names no operation exactly. FormatError when "dataBase64" or "proofBase64"
// is not base64.
std::optional<wallet::Brc100KeyRequest> brc100RequestOf(const Brc100KeyOperationCommand& message);

// The unspent coins of a wallet that carry plug-in metadata of `pluginId`,
// with status "available" or "pending", in the database's order. A coin
// whose metadata is JSON but no object is left out; metadata that is not
// JSON fails the whole listing (FormatError).
std::vector<TokenOutput> listTokenOutputs(db::Database& database, const std::string& walletId,
                                          const std::string& pluginId);

}  // namespace qm::app::worker
