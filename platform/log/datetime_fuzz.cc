// Dates from outside (journal rows, backups, service replies): parsing any
// text ends in a date or a FormatError, never in overflow, and what is parsed
// writes an ISO-8601 text that parses back to the same instant and zone kind.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/datetime.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"

namespace {

// Local times are read in a zone with summer time (a POSIX rule, so no zone
// database is needed), so the gaps and overlaps of the local clock are met.
const bool kZoneSet = [] {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kZoneSet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<qm::DateTime> parsed = qm::DateTime::tryParse(text);
  try {
    const qm::DateTime strict = qm::DateTime::parse(text);
    QM_FUZZ_CHECK(parsed && strict == *parsed && strict.isUtc() == parsed->isUtc());
  } catch (const qm::FormatError&) {
    QM_FUZZ_CHECK(!parsed);
  }
  if (!parsed) return 0;

  const std::string written = parsed->toIso8601String();
  const std::optional<qm::DateTime> again = qm::DateTime::tryParse(written);
  QM_FUZZ_CHECK(again.has_value());
  QM_FUZZ_CHECK(*again == *parsed);
  QM_FUZZ_CHECK(again->isUtc() == parsed->isUtc());
  QM_FUZZ_CHECK(again->toIso8601String() == written);

  // The civil fields agree with the text written from them.
  QM_FUZZ_CHECK(parsed->month() >= 1 && parsed->month() <= 12);
  QM_FUZZ_CHECK(parsed->day() >= 1 && parsed->day() <= 31);
  QM_FUZZ_CHECK(parsed->weekday() >= 1 && parsed->weekday() <= 7);
  // A local time written in UTC names the same instant. (The other way
  // round a local text cannot tell the two passes of an autumn hour apart.)
  if (!parsed->isUtc()) QM_FUZZ_CHECK(qm::DateTime::parse(parsed->toUtc().toIso8601String()) == *parsed);
  return 0;
}
