#include "app/services/update_check.h"

namespace qm::app {

std::string AppVersion::label() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace qm::app
