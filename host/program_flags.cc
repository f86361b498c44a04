#include "host/program_flags.h"

namespace qm::host {

ProgramFlags parseProgramFlags(const std::vector<std::string>& arguments) {
  ProgramFlags flags;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--exit-after-first-frame") {
      flags.exitAfterFirstFrame = true;
    } else if (argument == "--documents") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        flags.error = "--documents needs a folder";
        continue;
      }
      flags.documents = std::filesystem::absolute(arguments[++i]);
    }
  }
  return flags;
}

Folders::Overrides ProgramFlags::folderOverrides() const {
  Folders::Overrides overrides;
  if (documents) {
    overrides.documents = *documents;
    overrides.applicationSupport = *documents / "application-support";
    overrides.temporary = *documents / "temporary";
  }
  return overrides;
}

}  // namespace qm::host
