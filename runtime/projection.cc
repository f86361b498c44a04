/*
 * Builds the text form of a projection's state from its fields alone, changing nothing.
 */
#include "runtime/projection.h"

namespace qm::runtime {

std::string ProjectionInfo::toString() const {
  std::string text = "ProjectionInfo(id: " + id + ", status: ProjectionStatus." +
                     std::string(projectionStatusName(status)) + ", lastSequence: " + std::to_string(lastSequence) +
                     ", processed: " + std::to_string(processed);
  if (stall) {
    // The error goes in unescaped, so its own commas or parentheses make the text ambiguous to
    // parse.
    text += ", stoppedAt: " + std::to_string(stall->failedSequence) + ", error: " + stall->error +
            ", tries: " + std::to_string(stall->tries) + ", nextTryAt: " + stall->nextTryAt.toIso8601String();
  }
  return text + ")";
}

}  // namespace qm::runtime
