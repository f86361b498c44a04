#pragma once

#include <string>
#include <vector>

namespace qm::wallet::spv_detail {

// Txids and other items as "[a, b]" for the SPV actor's log lines and reasons.
std::string joined(const std::vector<std::string>& items);

}  // namespace qm::wallet::spv_detail
