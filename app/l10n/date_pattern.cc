/*
 * Builds ICU date formatters and turns their patterns into a list of parts that can be written
 * without ICU. makeDateFormat fixes calendar, digits and time zone; compile reads the resulting
 * pattern, asks a cloned formatter for names and literal text, and accepts a field only when its
 * own output matches ICU's at the check moments. format then splits a millisecond count with
 * civilOf and appends part by part. millisOf supplies the probe moments and the year bounds, so it
 * and civilOf must stay exact inverses.
 */
#include "app/l10n/date_pattern.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>

#include "app/l10n/locale_data.h"
#include "app/l10n/locale_data_icu.h"

namespace qm::l10n {

std::unique_ptr<icu::SimpleDateFormat> makeDateFormat(const std::string& locale, std::string_view skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale icuLocale = icu::Locale::createCanonical(locale.c_str());
  if (icuLocale.isBogus()) icuLocale = icu::Locale::getRoot();
  icuLocale.setKeywordValue("calendar", "gregorian", status);
  // Reset before the next call: ICU functions handed a failing status return without doing their
  // work, so one refused keyword would also block the following one.
  status = U_ZERO_ERROR;
  icuLocale.setKeywordValue("numbers", "latn", status);
  // Matches "xh" and "xh_ZA" but not a longer language code such as "xho". Index 2 is read only
  // when the string is longer than two characters.
  const bool xhosa = locale.substr(0, 2) == "xh" && (locale.size() == 2 || locale[2] == '_');
  // Only the first blank splits: "yMMMd Hm" becomes "yMMMd" and "Hm", each looked up on its own
  // and joined again with a blank.
  const std::size_t blank = skeleton.find(' ');
  const std::string pattern = blank == std::string_view::npos
                                  ? datePattern(locale, skeleton)
                                  : datePattern(locale, skeleton.substr(0, blank)) + " " +
                                        datePattern(locale, skeleton.substr(blank + 1));
  status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), icuLocale, status);
  if (U_FAILURE(status)) {
    // The same pattern is built again for ICU's default locale when the requested one is refused.
    status = U_ZERO_ERROR;
    format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), status);
  }
  // Must come before the format is compiled, since compile takes its month and weekday names from
  // whatever symbols the formatter holds then.
  if (xhosa) format->setDateFormatSymbols(xhosaDateFormatSymbols());
  format->setTimeZone(*icu::TimeZone::getGMT());
  return format;
}

namespace {

constexpr std::int64_t kPatternMillisPerDay = 86'400'000;

// A moment split into calendar and clock fields. Months count from 1 but weekdays from 0, which is
// why format subtracts one only when it indexes month names.
struct CivilFields {
  std::int64_t year = 0;
  int month = 1;  // 1 to 12
  int day = 1;
  int weekday = 0;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Division rounding towards minus infinity, where C++ rounds towards zero. One millisecond before
// 1970 gives day -1 rather than 0, leaving 86399999 ms within that day, or 23:59:59.
std::int64_t civilFloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The proleptic Gregorian date of a day count since 1970-01-01.
CivilFields civilOf(std::int64_t millis) {
  CivilFields c;
  const std::int64_t days = civilFloorDiv(millis, kPatternMillisPerDay);
  const std::int64_t inDay = millis - days * kPatternMillisPerDay;
  c.hour = static_cast<int>(inDay / 3'600'000);
  c.minute = static_cast<int>(inDay / 60'000 % 60);
  c.second = static_cast<int>(inDay / 1000 % 60);
  // days % 7 lies between -6 and 6, so adding 11 keeps the sum positive. Day 0 gives 11 % 7 = 4,
  // Thursday; day -1 gives 10 % 7 = 3, Wednesday.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Counts from 0000-03-01 instead, so that a leap day is the last day of its counting year. Day 0
  // becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of that year.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = civilFloorDiv(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months here run from March = 0 to February = 11. Day 306 gives mp 10, thus January, and day
  // 306 - 306 + 1 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the counting year that began the March before, so they need one
  // more: 369 + 1600 + 1 = 1970.
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  return c;
}

// Milliseconds of a civil moment (the inverse of civilOf).
std::int64_t millisOf(std::int64_t year, int month, int day, int hour, int minute, int second) {
  // The same March-based year as in civilOf. For 1970-01-01 this is 1969, so era 4 and year 369 of
  // the era, day 306, which leads back to day count 0.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = civilFloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146'097 + doe - 719'468;
  return days * kPatternMillisPerDay + ((hour * 60 + minute) * 60 + second) * 1000LL;
}

// The width is a minimum and nothing is cut: 5 with width 2 gives "05", 2025 with width 1 stays
// "2025".
void appendZeroPadded(std::string& out, std::int64_t value, int width) {
  const std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

std::string patternUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// ICU reserves the unquoted ASCII letters for fields; other characters stand for themselves.
bool isDatePatternLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// What a copy of the formatter writes for `millis` with the pattern `pattern`.
class PatternProbe {
 public:
  // Works on a clone because write replaces the pattern each time, and the caller's formatter must
  // keep its own.
  explicit PatternProbe(const icu::SimpleDateFormat& format) : format_(format.clone()) {}
  std::optional<std::string> write(const icu::UnicodeString& pattern, std::int64_t millis) {
    if (!format_) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    format_->applyPattern(pattern);
    icu::UnicodeString out;
    icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
    format_->format(static_cast<UDate>(millis), out, position, status);
    if (U_FAILURE(status)) return std::nullopt;
    return patternUtf8(out);
  }

 private:
  std::unique_ptr<icu::SimpleDateFormat> format_;
};

// Moments the numeric fields are checked at: single and double digits, noon
// and midnight, the two-digit year 00.
const std::int64_t kPatternChecks[] = {
    millisOf(2001, 2, 3, 4, 5, 6),    millisOf(2019, 11, 28, 13, 59, 59), millisOf(1999, 12, 31, 0, 0, 0),
    millisOf(2000, 1, 1, 12, 30, 9), millisOf(2024, 7, 9, 23, 1, 40),    millisOf(9999, 10, 10, 10, 10, 10),
};

}  // namespace

std::optional<CompiledDatePattern> CompiledDatePattern::compile(const icu::SimpleDateFormat& format) {
  icu::UnicodeString pattern;
  format.toPattern(pattern);
  PatternProbe probe(format);
  CompiledDatePattern compiled;

  // A run of literal text, in the pattern's own quoting; the formatter is
  // asked what it writes for it (it may write the locale's time separator
  // for ':').
  icu::UnicodeString literal;
  // Runs before each field and once after the last, so the parts keep the order of the pattern.
  // The moment passed is arbitrary, as literal text does not depend on it.
  const auto flushLiteral = [&]() -> bool {
    if (literal.isEmpty()) return true;
    std::optional<std::string> text = probe.write(literal, kPatternChecks[0]);
    if (!text) return false;
    if (!compiled.parts_.empty() && compiled.parts_.back().kind == Kind::literal) {
      compiled.parts_.back().text += *text;
    } else {
      compiled.parts_.push_back(Part{Kind::literal, 0, std::move(*text), -1});
    }
    literal.remove();
    return true;
  };
  // Fills one table by writing the token at a moment for each value and returns its index, or -1
  // when a write fails. The token keeps its letter and length, so the names have exactly the form
  // this field asks for.
  const auto names = [&](const icu::UnicodeString& token, int count, auto momentOf) -> int {
    std::vector<std::string> table;
    for (int i = 0; i < count; ++i) {
      std::optional<std::string> text = probe.write(token, momentOf(i));
      if (!text) return -1;
      table.push_back(std::move(*text));
    }
    compiled.names_.push_back(std::move(table));
    return static_cast<int>(compiled.names_.size()) - 1;
  };

  const int32_t length = pattern.length();
  int32_t i = 0;
  while (i < length) {
    const char16_t c = pattern.charAt(i);
    if (c == u'\'') {
      // Quoted text, '' standing for one quote inside and outside quotes.
      int32_t end = i + 1;
      if (end < length && pattern.charAt(end) == u'\'') {
        literal.append(u"''");
        i = end + 1;
        continue;
      }
      // Looks for the closing quote, stepping over doubled ones. A quote that is never closed
      // makes the pattern fail to compile.
      while (end < length) {
        if (pattern.charAt(end) == u'\'') {
          if (end + 1 < length && pattern.charAt(end + 1) == u'\'') {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      if (end >= length) return std::nullopt;
      // The quotes are copied too, because the text goes back to ICU as a pattern: without them
      // the letters of 'de' would be read as fields.
      literal.append(pattern, i, end - i + 1);
      i = end + 1;
      continue;
    }
    if (!isDatePatternLetter(c)) {
      literal.append(c);
      ++i;
      continue;
    }
    // A run of one letter is one field and its length selects the form: MM is a number padded to
    // two digits, MMMM a name.
    int32_t end = i;
    while (end < length && pattern.charAt(end) == c) ++end;
    const int count = end - i;
    const icu::UnicodeString token(pattern, i, count);
    i = end;
    if (!flushLiteral()) return std::nullopt;
    Part part;
    part.width = count;
    switch (c) {
      case u'y': part.kind = count == 2 ? Kind::twoDigitYear : Kind::year; break;
      case u'M':
      case u'L':
        if (count <= 2) {
          part.kind = Kind::monthNumber;
        } else {
          part.kind = Kind::monthName;
          part.names = names(token, 12, [](int m) { return millisOf(2001, m + 1, 15, 12, 0, 0); });
        }
        break;
      case u'd': part.kind = Kind::day; break;
      case u'E':
        part.kind = Kind::weekday;
        // 2001-01-07 was a Sunday.
        part.names = names(token, 7, [](int d) { return millisOf(2001, 1, 7 + d, 12, 0, 0); });
        break;
      case u'H': part.kind = Kind::hour0To23; break;
      case u'h': part.kind = Kind::hour1To12; break;
      case u'K': part.kind = Kind::hour0To11; break;
      case u'k': part.kind = Kind::hour1To24; break;
      case u'm': part.kind = Kind::minute; break;
      case u's': part.kind = Kind::second; break;
      case u'a':
        part.kind = Kind::amPm;
        // Six in the morning fills index 0 and six in the evening index 1, the order format relies
        // on when it picks by c.hour < 12.
        part.names = names(token, 2, [](int pm) { return millisOf(2001, 1, 1, pm == 0 ? 6 : 18, 0, 0); });
        break;
      default: return std::nullopt;
    }
    if ((part.kind == Kind::monthName || part.kind == Kind::weekday || part.kind == Kind::amPm) && part.names < 0) {
      return std::nullopt;
    }
    // Each field alone as the formatter writes it: ASCII digits without a
    // numbering system of the field's own, the names as probed.
    CompiledDatePattern alone;
    // The whole of names_ is copied along because part.names is an index into that list.
    alone.parts_.push_back(part);
    alone.names_ = compiled.names_;
    for (const std::int64_t moment : kPatternChecks) {
      // A failed probe is an empty optional, which differs from the text alone.format gives, so it
      // rejects the pattern as well. The check moments must stay within the years format handles
      // for this to hold.
      if (probe.write(token, moment) != alone.format(moment)) return std::nullopt;
    }
    compiled.parts_.push_back(std::move(part));
  }
  if (!flushLiteral()) return std::nullopt;
  return compiled;
}

std::optional<std::string> CompiledDatePattern::format(std::int64_t civilMillis) const {
  // 1600-01-01 and 10000-01-01.
  static const std::int64_t kFirst = millisOf(1600, 1, 1, 0, 0, 0);
  static const std::int64_t kEnd = millisOf(10000, 1, 1, 0, 0, 0);
  // The end is exclusive: the last millisecond of 9999 is still written here.
  if (civilMillis < kFirst || civilMillis >= kEnd) return std::nullopt;
  const CivilFields c = civilOf(civilMillis);
  std::string out;
  out.reserve(32);
  for (const Part& part : parts_) {
    switch (part.kind) {
      case Kind::literal: out += part.text; break;
      case Kind::year: appendZeroPadded(out, c.year, part.width); break;
      // 2000 gives 0 and is written "00", 2024 gives "24".
      case Kind::twoDigitYear: appendZeroPadded(out, c.year % 100, 2); break;
      case Kind::monthNumber: appendZeroPadded(out, c.month, part.width); break;
      case Kind::monthName: out += names_[static_cast<std::size_t>(part.names)][static_cast<std::size_t>(c.month - 1)]; break;
      case Kind::day: appendZeroPadded(out, c.day, part.width); break;
      case Kind::weekday: out += names_[static_cast<std::size_t>(part.names)][static_cast<std::size_t>(c.weekday)]; break;
      case Kind::hour0To23: appendZeroPadded(out, c.hour, part.width); break;
      // Hours 0 and 12 are both written 12, and 13 becomes 1.
      case Kind::hour1To12: appendZeroPadded(out, c.hour % 12 == 0 ? 12 : c.hour % 12, part.width); break;
      case Kind::hour0To11: appendZeroPadded(out, c.hour % 12, part.width); break;
      // Only midnight changes, from 0 to 24.
      case Kind::hour1To24: appendZeroPadded(out, c.hour == 0 ? 24 : c.hour, part.width); break;
      case Kind::minute: appendZeroPadded(out, c.minute, part.width); break;
      case Kind::second: appendZeroPadded(out, c.second, part.width); break;
      case Kind::amPm: out += names_[static_cast<std::size_t>(part.names)][c.hour < 12 ? 0 : 1]; break;
    }
  }
  return out;
}

}  // namespace qm::l10n
