#include "app/l10n/date_pattern.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <set>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "platform/log/datetime.h"

namespace qm::l10n {
namespace {

const char* const kSkeletons[] = {"Hm",         "yMMMd",      "MMMd",     "MMMMd",   "yMMMMd",
                                  "MMMMEEEEd",  "yMMMMEEEEd", "yMMMd Hm", "MMMd Hm"};

std::string icuText(const icu::SimpleDateFormat& format, std::int64_t millis) {
  icu::UnicodeString text;
  format.format(static_cast<UDate>(millis), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Moments over every month, weekday and hour, midnight and noon, the first
// and last minute of a day, years from 1600 to 9999 with two-digit years 00
// and 99.
std::vector<std::int64_t> moments() {
  std::vector<std::int64_t> out;
  for (int hour = 0; hour < 24; ++hour) out.push_back(DateTime::utc(2024, 2, 29, hour, hour * 2).millisecondsSinceEpoch());
  for (int month = 1; month <= 12; ++month) {
    for (int day : {1, 9, 10, 28}) out.push_back(DateTime::utc(2025, month, day, 12, 5).millisecondsSinceEpoch());
  }
  for (int day = 1; day <= 7; ++day) out.push_back(DateTime::utc(2026, 6, day, 23, 59).millisecondsSinceEpoch());
  for (int year : {1600, 1601, 1899, 1970, 1999, 2000, 2001, 2009, 2010, 2099, 2100, 9999}) {
    out.push_back(DateTime::utc(year, 1, 1, 0, 0).millisecondsSinceEpoch());
    out.push_back(DateTime::utc(year, 12, 31, 23, 59).millisecondsSinceEpoch());
  }
  return out;
}

// One locale of each language and script ICU knows, the regional forms of
// the application's languages, and Xhosa (whose names are the application's
// own); every skeleton the formats use: where a pattern compiles, it writes
// what ICU writes, at every moment.
TEST(CompiledDatePattern, WritesWhatIcuWritesInEveryLanguage) {
  std::vector<std::string> locales = {"xh", "xh_ZA", "en_US", "en_GB", "en_IN", "es_MX", "pt_PT", "ar_EG", "ar_SA",
                                      "zh_TW", "zh_HK", "ur_IN", "af_NA"};
  std::set<std::string> languages;
  int32_t count = 0;
  const icu::Locale* available = icu::Locale::getAvailableLocales(count);
  for (int32_t i = 0; i < count; ++i) {
    if (languages.insert(std::string(available[i].getLanguage()) + "_" + available[i].getScript()).second) {
      locales.emplace_back(available[i].getName());
    }
  }
  const std::vector<std::int64_t> at = moments();
  int compiled = 0;
  int patterns = 0;
  for (const std::string& locale : locales) {
    for (const char* skeleton : kSkeletons) {
      const auto format = makeDateFormat(locale, skeleton);
      ASSERT_NE(format, nullptr) << locale << " " << skeleton;
      ++patterns;
      const std::optional<CompiledDatePattern> fast = CompiledDatePattern::compile(*format);
      if (!fast) continue;
      ++compiled;
      for (const std::int64_t millis : at) {
        const std::optional<std::string> text = fast->format(millis);
        ASSERT_TRUE(text.has_value()) << locale << " " << skeleton << " " << millis;
        ASSERT_EQ(*text, icuText(*format, millis)) << locale << " " << skeleton << " at " << millis;
      }
    }
  }
  // Nearly every pattern takes the quick way.
  EXPECT_GT(compiled, patterns * 9 / 10) << compiled << " of " << patterns;
}

// The application's languages all take the quick way for every skeleton.
TEST(CompiledDatePattern, TheApplicationsLanguagesCompile) {
  for (const char* locale : {"af", "ar", "ar_EG", "en", "en_US", "en_GB", "es", "hi", "id", "ja", "ko", "pt", "th",
                             "ur", "vi", "xh", "zh", "zh_TW", "zu"}) {
    for (const char* skeleton : kSkeletons) {
      EXPECT_TRUE(CompiledDatePattern::compile(*makeDateFormat(locale, skeleton)).has_value()) << locale << " " << skeleton;
    }
  }
}

// Outside the years handled, nothing: the caller formats through ICU.
TEST(CompiledDatePattern, LeavesFarMomentsToIcu) {
  const std::optional<CompiledDatePattern> fast = CompiledDatePattern::compile(*makeDateFormat("en", "yMMMd"));
  ASSERT_TRUE(fast.has_value());
  EXPECT_FALSE(fast->format(DateTime::utc(1599, 12, 31, 23, 59).millisecondsSinceEpoch()).has_value());
  EXPECT_FALSE(fast->format(DateTime::utc(10000, 1, 1, 0, 0).millisecondsSinceEpoch()).has_value());
  EXPECT_EQ(fast->format(DateTime::utc(2025, 3, 5, 14, 5).millisecondsSinceEpoch()), "Mar 5, 2025");
}

}  // namespace
}  // namespace qm::l10n
