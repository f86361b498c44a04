#include "runtime/projection.h"

namespace qm::runtime {

std::string ProjectionInfo::toString() const {
  return "ProjectionInfo(id: " + id + ", status: ProjectionStatus." + std::string(projectionStatusName(status)) +
         ", lastSequence: " + std::to_string(lastSequence) + ", processed: " + std::to_string(processed) + ")";
}

}  // namespace qm::runtime
