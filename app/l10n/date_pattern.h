#pragma once

// `CompiledDatePattern`: a date pattern of ICU's SimpleDateFormat taken
// apart once, so that formatting a moment is a few appends instead of ICU's
// calendar and per-field number formatting (a list of a few hundred rows
// formats a date per row).
//
// Only patterns made of the common fields compile: day of month, month
// (number or name), year, weekday name, hours in the four cycles, minutes,
// seconds, the AM/PM marker, the time separator and literal text. The names,
// the marker and the separator are what the formatter itself writes for
// each value, asked once when compiling; the numbers are ASCII digits, and a
// pattern whose formatter writes other digits or formats a field with a
// numbering system of its own does not compile. Anything else (eras, time
// zones, day periods, week numbers…) leaves the pattern to ICU, as do moments
// outside the years 1600 to 9999 (ICU switches to the Julian calendar before
// 1582).
//
// The formatter must be set to GMT: the moment handed over is the civil
// time, counted as if it were UTC.

#include <unicode/uversion.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

U_NAMESPACE_BEGIN
class SimpleDateFormat;
U_NAMESPACE_END

namespace qm::l10n {

// The formatter of `skeleton` for a formatting locale ("en_GB"): the
// Gregorian calendar and ASCII digits whatever the locale's defaults (the
// digit step writes the local digits afterwards), set to GMT. A skeleton of
// two joined by a blank ("yMMMd Hm") gives the two patterns joined by a
// blank, so a date with its time is one formatting call.
std::unique_ptr<icu::SimpleDateFormat> makeDateFormat(const std::string& locale, std::string_view skeleton);

class CompiledDatePattern {
 public:
  // None when the pattern uses a field this does not handle.
  static std::optional<CompiledDatePattern> compile(const icu::SimpleDateFormat& format);

  // What `format` writes for the civil time `civilMillis` (milliseconds
  // since 1970 as if the local time were UTC); none outside the years
  // handled.
  std::optional<std::string> format(std::int64_t civilMillis) const;

 private:
  enum class Kind : std::uint8_t {
    literal,
    year,
    twoDigitYear,
    monthNumber,
    monthName,
    day,
    weekday,
    hour0To23,
    hour1To12,
    hour0To11,
    hour1To24,
    minute,
    second,
    amPm,
  };
  struct Part {
    Kind kind = Kind::literal;
    // Digits at least (numbers).
    int width = 0;
    // Literal text, or the index of the part's name table.
    std::string text;
    int names = -1;
  };

  std::vector<Part> parts_;
  // Name tables: twelve months, seven weekdays from Sunday, or AM and PM.
  std::vector<std::vector<std::string>> names_;
};

}  // namespace qm::l10n
