#pragma once

// What the deferred-payments book's two source files share: reading and
// writing the records and holds of the metadata. Not for other books.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "runtime/event.h"
#include "wallet/core/book_support.h"
#include "wallet/model/wallet_state.h"

namespace qm {
class Logger;
}

namespace qm::wallet::deferred_detail {

Logger& log();
// The record's "state", "outstanding" when it has none.
std::string stateOf(const Value& record);
// "deferredSpends" as a map; empty for anything else.
ValueMap spends(const FrozenMap& metadata);
// The deferred record of a txid when it is a map, or none.
std::optional<Value> recordIn(const FrozenMap& metadata, std::string_view txid);
// Stores the record under the txid (the collection converted on the way).
void putRecord(WalletStateBuilder& b, const std::string& txid, Value record);
void storeHolds(WalletStateBuilder& b, ValueMap holds);
runtime::EventOptions at(const DateTime& now, std::int64_t version);
// Items joined by ", ".
std::string joined(const std::vector<std::string>& items);

}  // namespace qm::wallet::deferred_detail
