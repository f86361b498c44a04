#pragma once

// Moving byte fields of the identity database's records in and out of a
// `db::Row`. The records' other optional fields use the wallet rows' helpers
// (wallet/storage/storage_json.h); bytes are the identity records' own need
// (profile and contact images, message payloads).

#include <optional>
#include <string_view>

#include "platform/db/db_value.h"
#include "platform/db/row.h"

namespace qm::app {

// The stored value of optional bytes: null for none.
inline db::DbValue identityBytesValue(const std::optional<db::Bytes>& bytes) {
  return bytes ? db::DbValue(*bytes) : db::DbValue();
}

// The optional bytes property `name` of a row: none when null.
inline std::optional<db::Bytes> identityRowBytes(const db::Row& row, std::string_view name) {
  const db::DbValue& v = row.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asBytes();
}

}  // namespace qm::app
