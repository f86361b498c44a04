#pragma once

// Local time texts depend on the zone, so date tests fix one for their
// length: a plain POSIX rule needs no zone database on the machine.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace qm::testing {

// Sets TZ for the life of the guard and restores the previous setting after.
class TzGuard {
 public:
  explicit TzGuard(const std::string& tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    set(tz.c_str());
  }
  ~TzGuard() { set(old_ ? old_->c_str() : nullptr); }
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  static void set(const char* tz) {
    if (tz) {
      ::setenv("TZ", tz, 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> old_;
};

// Two zones far from UTC and from each other, one with daylight time.
inline constexpr const char* kZones[] = {"EST5EDT,M3.2.0,M11.1.0", "IST-5:30"};

}  // namespace qm::testing
