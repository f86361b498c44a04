#pragma once

// `StorageBackend`: the kinds of read-model store. The root object records
// which one it built; only the database back end is ever recorded. Text form
// "StorageBackend.db" (enumText), stored form "db" (enumName).

#include "wallet/model/enum.h"

namespace qm::wallet {

QM_ENUM(StorageBackend, db)

}  // namespace qm::wallet
