#pragma once

#include <string>
#include <vector>

namespace qm {
class Logger;
}

namespace qm::wallet::spv_detail {

// The logger of the SPV actor, whose files all write as "SPVActor".
Logger& spvLog();

// Txids and other items as "[a, b]" for the SPV actor's log lines and reasons.
std::string joined(const std::vector<std::string>& items);

}  // namespace qm::wallet::spv_detail
