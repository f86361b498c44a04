#include "runtime/db_write_scope.h"

namespace qm::runtime {

bool DbWriteScope::isActive(const db::Database& instance) { return instance.isOpen() && instance.inWriteScope(); }

}  // namespace qm::runtime
