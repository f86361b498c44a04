#include "host/program_flags.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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

std::chrono::milliseconds sinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::chrono::milliseconds(0);
  // The command name may hold spaces and parentheses: the fields count from
  // the last ")". The start time is field 22, the 20th after it.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::chrono::milliseconds(0);
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  long long ticks = 0;
  if (!(fields >> ticks)) return std::chrono::milliseconds(0);
  const long hertz = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (hertz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::chrono::milliseconds(0);
  const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  const long long startMs = ticks * 1000 / hertz;
  return std::chrono::milliseconds(nowMs > startMs ? nowMs - startMs : 0);
}

}  // namespace qm::host
