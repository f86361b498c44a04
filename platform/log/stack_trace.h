#pragma once

#include <string>

namespace qm {

// The frames of the calling thread, one per line ("#0 …"): where a failure
// was met, for the log lines and error texts that carry a stack.
std::string currentStackTrace();

}  // namespace qm
