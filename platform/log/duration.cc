#include "platform/log/duration.h"

#include <cstdio>

namespace qm {

std::string Duration::toString() const {
  // Work on the magnitude as unsigned so that the most negative span prints too.
  const bool negative = us_ < 0;
  const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(us_) : static_cast<std::uint64_t>(us_);
  const std::uint64_t hours = mag / 3600000000ULL;
  const std::uint64_t rest = mag % 3600000000ULL;
  const unsigned minutes = static_cast<unsigned>(rest / 60000000ULL);
  const unsigned seconds = static_cast<unsigned>(rest / 1000000ULL % 60);
  const unsigned micros = static_cast<unsigned>(rest % 1000000ULL);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%llu:%02u:%02u.%06u", negative ? "-" : "",
                static_cast<unsigned long long>(hours), minutes, seconds, micros);
  return buf;
}

}  // namespace qm
