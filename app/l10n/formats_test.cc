#include "app/l10n/formats.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/locale_data.h"
#include "app/l10n/number_formats.h"
#include "app/models/contact.h"
#include "platform/async/event_loop.h"

namespace qm::l10n::testing {
namespace {

std::string fromCodePoint(char32_t c) {
  std::string out;
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Sets TZ for the life of the value and restores it after.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

Formats formatsFor(const char* formattingLocale, const char* language) {
  const Locale current = Locale::parse(language);
  return Formats(formattingLocale, current, lookupCatalogue(current));
}

const char* const kZones[] = {"UTC", "America/New_York"};

TEST(Formats, AgoFollowsTheThresholdsInBothForms) {
  struct Case {
    const char* name;
    Duration before;
    const char* longForm;
    const char* shortForm;
  };
  const Case cases[] = {
      {"44.9 s", Duration::milliseconds(44'900), "a moment ago", "now"},
      {"45 s", Duration::seconds(45), "a minute ago", "1 min"},
      {"44 min", Duration::minutes(44), "44 minutes ago", "44 min"},
      {"89 min", Duration::minutes(89), "about an hour ago", "~1 h"},
      {"90 min", Duration::minutes(90), "2 hours ago", "2 h"},
      {"36 h", Duration::hours(36), "a day ago", "~1 d"},
      {"45 d", Duration::hours(45 * 24), "about a month ago", "~1 mo"},
      {"75 d rounds half away from zero", Duration::hours(75 * 24), "3 months ago", "3 mo"},
      {"400 d", Duration::hours(400 * 24), "about a year ago", "~1 yr"},
      {"730 d", Duration::hours(730 * 24), "2 years ago", "2 yr"},
      {"a future moment", -Duration::hours(5), "a moment ago", "now"},
  };
  for (const char* zone : kZones) {
    ZoneScope scope(zone);
    auto loop = EventLoop::createVirtual();
    loop->advance(Duration::hours(24 * 1000));
    const Formats f = formatsFor("en", "en");
    for (const auto& c : cases) {
      const DateTime t = loop->wallNow() - c.before;
      EXPECT_EQ(f.ago(t), c.longForm) << c.name << " in " << zone;
      EXPECT_EQ(f.ago(t, true), c.shortForm) << c.name << " in " << zone;
    }
  }
}

TEST(Formats, DurationsCountWholeUnits) {
  const Formats f = formatsFor("en", "en");
  struct Case {
    const char* name;
    std::string got;
    const char* expected;
  };
  const Case cases[] = {
      {"span 47 h", f.span(Duration::hours(47)), "47 h"},
      {"span 48 h", f.span(Duration::hours(48)), "2 days"},
      {"span 30 s", f.span(Duration::seconds(30)), "1 min"},
      {"span 3 h 59 min", f.span(Duration::minutes(239)), "3 h"},
      {"rough 59 s", f.roughDuration(Duration::seconds(59)), "under a minute"},
      {"rough 150 min", f.roughDuration(Duration::minutes(150)), "about 2.5 h"},
      {"rough 600 min", f.roughDuration(Duration::minutes(600)), "about 10 h"},
      {"size 1023", f.fileSize(1023), "1,023 B"},
      {"size 1024", f.fileSize(1024), "1.0 KB"},
      {"size 1048575", f.fileSize(1048575), "1,024.0 KB"},
      {"size 1048576", f.fileSize(1048576), "1.0 MB"},
      {"percent 0", f.percent(0), "0%"},
      {"percent 0.05", f.percent(0.05), "5.0%"},
      {"percent 0.1", f.percent(0.1), "10%"},
      {"percent 0.5", f.percent(0.5), "50%"},
      {"countdown 65 s", f.countdown(Duration::seconds(65)), "1:05"},
      {"countdown -3 s", f.countdown(-Duration::seconds(3)), "0:00"},
      {"elapsed 59 s", f.elapsed(Duration::seconds(59)), "59 s"},
      {"elapsed 60 s", f.elapsed(Duration::seconds(60)), "1 min 00 s"},
      {"usd", f.usd(1234.5), "$1,234.50"},
      {"decimal, a half away from zero", f.decimal(2.25), "2.3"},
      {"decimal, at least two", f.decimal(2, 3, 2), "2.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(Formats, DaysAreCountedBetweenLocalDates) {
  for (const char* zone : kZones) {
    ZoneScope scope(zone);
    const Formats f = formatsFor("en", "en");
    const DateTime now = DateTime::local(2025, 3, 10, 9, 30);
    struct Case {
      const char* name;
      DateTime t;
      const char* day;
      const char* dayAndTime;
    };
    const Case cases[] = {
        {"today", DateTime::local(2025, 3, 10, 0, 5), "Today", "Today 00:05"},
        {"yesterday, across the clock change", DateTime::local(2025, 3, 9, 23, 59), "Yesterday", nullptr},
        {"yesterday just after midnight", DateTime::local(2025, 3, 9, 0, 1), "Yesterday", nullptr},
        {"tomorrow", DateTime::local(2025, 3, 11, 8, 0), "March 11", "Mar 11 08:00"},
        {"last year", DateTime::local(2024, 12, 31, 12, 0), "December 31, 2024", "Dec 31, 2024 12:00"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(f.day(c.t, now), c.day) << c.name << " in " << zone;
      if (c.dayAndTime) {
        EXPECT_EQ(f.dayAndTime(c.t, now), c.dayAndTime) << c.name << " in " << zone;
      }
    }
    EXPECT_EQ(f.day(DateTime::local(2025, 3, 5, 12, 0), now, true), "Wednesday, March 5") << zone;
    EXPECT_EQ(f.dayTime(DateTime::local(2025, 3, 10, 7, 15), now), "07:15") << zone;
    EXPECT_EQ(f.dayTime(DateTime::local(2025, 3, 9, 7, 15), now), "Yesterday 07:15") << zone;
    EXPECT_EQ(f.dayTime(DateTime::local(2025, 3, 1, 7, 15), now), "Mar 1 07:15") << zone;
    EXPECT_EQ(f.weekdayDate(DateTime::local(2024, 3, 5), now), "Tuesday, March 5, 2024") << zone;
    EXPECT_EQ(f.time(DateTime::local(2025, 3, 5, 14, 5)), "14:05") << zone;
    EXPECT_EQ(f.dateTime(DateTime::local(2025, 3, 5, 14, 5)), "Mar 5, 2025 14:05") << zone;
    EXPECT_EQ(f.longDate(DateTime::local(2025, 3, 5), std::nullopt, true), "March 5, 2025") << zone;
  }
}

// A short date says its year whenever that is not the year of "now" (the
// loop's clock unless given), before or after it, in the form each locale
// writes a date with its year; within the year it is the short form. The
// year is the local one, so a moment that is already next year in UTC but
// still this year here reads as this year's.
TEST(Formats, AShortDateOfAnotherYearSaysItsYear) {
  struct Case {
    const char* name;
    const char* language;
    DateTime t;
    const char* date;
    const char* dateTime;
  };
  for (const char* zone : kZones) {
    ZoneScope scope(zone);
    const DateTime now = DateTime::local(2025, 3, 10, 9, 30);
    const Case cases[] = {
        {"this year", "en", DateTime::local(2025, 2, 2, 23, 36), "Feb 2", "Feb 2 23:36"},
        {"this year's last evening", "en", DateTime::local(2025, 12, 31, 23, 30), "Dec 31", "Dec 31 23:30"},
        {"sixteen years ago", "en", DateTime::local(2009, 2, 2, 23, 36), "Feb 2, 2009", "Feb 2, 2009 23:36"},
        {"last year's last evening", "en", DateTime::local(2024, 12, 31, 23, 30), "Dec 31, 2024",
         "Dec 31, 2024 23:30"},
        {"next year", "en", DateTime::local(2026, 1, 2, 8, 0), "Jan 2, 2026", "Jan 2, 2026 08:00"},
        {"this year in Japanese", "ja", DateTime::local(2025, 2, 2, 23, 36), "2月2日", "2月2日 23:36"},
        {"another year in Japanese", "ja", DateTime::local(2009, 2, 2, 23, 36), "2009年2月2日",
         "2009年2月2日 23:36"},
    };
    for (const Case& c : cases) {
      const Formats f = formatsFor(c.language, c.language);
      EXPECT_EQ(f.shortDate(c.t, now), c.date) << c.name << " in " << zone;
      EXPECT_EQ(f.shortDateTime(c.t, now), c.dateTime) << c.name << " in " << zone;
      // The forms with a year are those of date and dateTime.
      if (c.t.toLocal().year() != now.toLocal().year()) {
        EXPECT_EQ(f.shortDate(c.t, now), f.date(c.t)) << c.name;
        EXPECT_EQ(f.shortDateTime(c.t, now), f.dateTime(c.t)) << c.name;
      }
    }
    // Without a "now", the loop's clock tells the year; the day words fall
    // back to the same forms.
    auto loop = EventLoop::createVirtual(now);
    const Formats en = formatsFor("en", "en");
    EXPECT_EQ(en.shortDateTime(DateTime::local(2009, 2, 2, 23, 36)), "Feb 2, 2009 23:36") << zone;
    EXPECT_EQ(en.shortDate(DateTime::local(2025, 1, 2, 19, 29)), "Jan 2") << zone;
    EXPECT_EQ(en.dayTime(DateTime::local(2009, 2, 2, 23, 36)), "Feb 2, 2009 23:36") << zone;
    EXPECT_EQ(en.dayAndTime(DateTime::local(2024, 12, 30, 7, 15)), "Dec 30, 2024 07:15") << zone;
    EXPECT_EQ(en.dayTime(DateTime::local(2024, 12, 30, 7, 15), DateTime::local(2024, 12, 31, 9, 0)),
              "Yesterday 07:15")
        << zone;
  }
  // The year of a moment is its local one: 23:30 on the last evening of
  // 2025 in New York is 2026 in UTC already.
  ZoneScope scope("America/New_York");
  const Formats en = formatsFor("en", "en");
  EXPECT_EQ(en.shortDate(DateTime::local(2025, 12, 31, 23, 30), DateTime::local(2025, 6, 1, 12, 0)), "Dec 31");
  EXPECT_EQ(en.shortDate(DateTime::local(2026, 1, 1, 0, 30), DateTime::local(2025, 12, 31, 23, 0)), "Jan 1, 2026");
}

// A time as a sentence that says at what time takes it: Spanish and
// Portuguese write the article before it, singular for one o'clock (a la
// 1:05, a las 13:05; à 01:05, às 13:05), and Portuguese for the hour after
// midnight too (à 00:05); the hour is the local one the time shows, in
// every zone.
TEST(Formats, ATimeInASentenceTakesTheArticleItsHourAsks) {
  struct Case {
    const char* language;
    int hour;
    int minute;
    const char* text;
  };
  const Case cases[] = {
      {"es", 1, 5, "la 1:05"},    {"es", 1, 59, "la 1:59"},   {"es", 13, 5, "las 13:05"},
      {"es", 0, 40, "las 0:40"},  {"es", 2, 0, "las 2:00"},   {"es", 21, 1, "las 21:01"},
      {"en", 1, 5, "01:05"},      {"en", 13, 5, "13:05"},     {"pt", 1, 5, "à 01:05"},
      {"pt", 13, 5, "às 13:05"},  {"pt", 0, 40, "à 00:40"},   {"pt", 0, 5, "à 00:05"},
      {"pt", 12, 5, "às 12:05"},  {"ja", 1, 5, "1:05"},
  };
  for (const char* zone : kZones) {
    const ZoneScope scope(zone);
    int ran = 0;
    for (const Case& c : cases) {
      const Formats formats = formatsFor(c.language, c.language);
      const DateTime at = DateTime::local(2026, 7, 14, c.hour, c.minute);
      EXPECT_EQ(formats.timeInSentence(at), c.text) << zone << " " << c.language << " " << c.hour << ":" << c.minute;
      const std::string language = c.language;
      if (language != "es" && language != "pt") EXPECT_EQ(formats.timeInSentence(at), formats.time(at)) << c.language;
      ++ran;
    }
    EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
  }
}

TEST(Formats, XhosaDatesFollowTheApplicationsPatterns) {
  ZoneScope scope("UTC");
  const DateTime t = DateTime::local(2025, 6, 1, 14, 5);
  const Formats f = formatsFor("xh", "xh");
  for (const char* skeleton : {"yMMMd", "MMMd", "Hm"}) {
    const std::string expected =
        formatDatePattern("xh", datePattern("xh", skeleton), t.millisecondsSinceEpoch(), "UTC");
    const std::string got = std::string(skeleton) == "yMMMd" ? f.date(t)
                            : std::string(skeleton) == "MMMd" ? f.shortDate(t, t)
                                                              : f.time(t);
    EXPECT_EQ(got, expected) << skeleton;
  }
}

TEST(Formats, ThaiYearsAreShiftedOnce) {
  const DateTime t = DateTime::local(2025, 6, 1, 12, 0);
  for (const char* locale : {"th", "th_TH"}) {
    const Formats f = formatsFor(locale, "th");
    for (const std::string& text : {f.date(t), f.dateTime(t), f.longDate(t, std::nullopt, true)}) {
      EXPECT_NE(text.find("2568"), std::string::npos) << locale << ": " << text;
      EXPECT_EQ(text.find("2025"), std::string::npos) << locale << ": " << text;
      EXPECT_EQ(text.find("3111"), std::string::npos) << locale << ": " << text;
    }
  }
}

// One set of digits on a screen: dates, numbers and the numbers the
// catalogue's texts put in are written in Western digits in every locale,
// as the catalogue's own texts are ("12 كلمة"), even where a country's
// Arabic writes Arabic-Indic ones; those are still read when typed.
TEST(Formats, DatesAndNumbersShareOneSetOfDigits) {
  const DateTime t = DateTime::local(2025, 6, 1, 12, 0);
  struct Case {
    const char* locale;
    const char* language;
  };
  const Case cases[] = {{"ar_EG", "ar"}, {"ar", "ar"}, {"ur_IN", "ur"}, {"hi", "hi"}, {"en", "en"}, {"th_TH", "th"}};
  for (const auto& c : cases) {
    const Formats f = formatsFor(c.locale, c.language);
    for (const std::string& text : {f.date(t), f.integer(2025), f.time(t), f.percent(0.25), f.ago(t, false, t + Duration::hours(24 * 365 * 40))}) {
      EXPECT_NE(text.find_first_of("0123456789"), std::string::npos) << c.locale << ": " << text;
      for (char32_t arabicIndic = 0x0660; arabicIndic <= 0x0669; ++arabicIndic) {
        EXPECT_EQ(text.find(fromCodePoint(arabicIndic)), std::string::npos) << c.locale << ": " << text;
      }
      for (char32_t extended = 0x06F0; extended <= 0x06F9; ++extended) {
        EXPECT_EQ(text.find(fromCodePoint(extended)), std::string::npos) << c.locale << ": " << text;
      }
    }
    // The catalogue's numbers, as these formats hand the catalogue out.
    const std::string counted = AppLocalizations(f.words()).agoYears(18);
    EXPECT_NE(counted.find("18"), std::string::npos) << c.locale << ": " << counted;
  }
  // Typed in the locale's own digits and marks, an amount still reads.
  EXPECT_EQ(formatsFor("ar_EG", "ar").asciiDigits("\u0661\u066C\u0662\u0663\u0664\u066B\u0665"), "1,234.5");
  EXPECT_EQ(formatsFor("en", "en").asciiDigits("\u0661\u0662"), "\u0661\u0662") << "another script's digits";
}

TEST(Formats, NumbersGroupFromFourDigitsAndRoundTrip) {
  EXPECT_EQ(formatsFor("es", "es").integer(1234), "1.234");
  EXPECT_EQ(formatsFor("en", "en").integer(-1234567), "-1,234,567");
  EXPECT_EQ(formatsFor("hi_IN", "hi").integer(1234567), "12,34,567");
  for (const char* locale : {"ar_EG", "hi", "en", "th_TH"}) {
    const Formats f = formatsFor(locale, "en");
    const std::string local = f.localNumber("0.01");
    EXPECT_EQ(f.asciiDigits(local), "0" + f.decimalMark() + "01") << locale;
    EXPECT_EQ(f.asciiDigits(f.localNumber("1234567890.5")), "1234567890" + f.decimalMark() + "5") << locale;
  }
  EXPECT_EQ(formatsFor("ar_EG", "ar").localNumber("0.01"), "0.01");
  EXPECT_EQ(formatsFor("en", "en").asciiDigits("a1b"), "a1b");
}

TEST(Formats, LtrIsolatesInRightToLeftLanguagesOnly) {
  for (const char* language : {"ar", "ur", "ar_XB"}) {
    EXPECT_EQ(formatsFor("en", language).ltr("12 sats"), "\u206612 sats\u2069") << language;
  }
  for (const char* language : {"en", "af", "es", "hi", "id", "ja", "ko", "pt_BR", "th", "vi", "xh", "zh", "zu", "en_XA"}) {
    EXPECT_EQ(formatsFor("en", language).ltr("12 sats"), "12 sats") << language;
  }
}

// Two sentences as each language writes them one after the other: no blank
// after a Japanese or Chinese full-width end mark, one blank anywhere else
// (Thai parts its sentences with a space); an empty one adds nothing.
TEST(Formats, TwoSentencesAreJoinedAsTheLanguageJoinsThem) {
  struct Case {
    const char* language;
    std::string first;
    std::string second;
    std::string joined;
  };
  const Case cases[] = {
      {"ja", "削除できませんでした。", "この端末の鍵束を開けません。", "削除できませんでした。この端末の鍵束を開けません。"},
      {"ja", "本当ですか？", "次へ。", "本当ですか？次へ。"},
      {"zh", "钱包移除失败。", "本设备的密钥环已锁定。", "钱包移除失败。本设备的密钥环已锁定。"},
      {"zh", "完成！", "下一步。", "完成！下一步。"},
      {"ja", "Failed.", "次へ。", "Failed. 次へ。"},
      {"zh_TW", "失敗。", "下一步。", "失敗。下一步。"},
      {"ko", "삭제하지 못했어요.", "키링이 잠겨 있어요.", "삭제하지 못했어요. 키링이 잠겨 있어요."},
      {"th", "ไม่สามารถลบได้", "พวงกุญแจถูกล็อก", "ไม่สามารถลบได้ พวงกุญแจถูกล็อก"},
      {"en", "It failed.", "The keyring is locked.", "It failed. The keyring is locked."},
      {"ar", "تعذّر الحذف.", "الحلقة مقفلة.", "تعذّر الحذف. الحلقة مقفلة."},
      {"hi", "हटाया नहीं जा सका।", "कीरिंग बंद है।", "हटाया नहीं जा सका। कीरिंग बंद है।"},
      {"ur", "حذف نہیں ہو سکا۔", "کی رنگ بند ہے۔", "حذف نہیں ہو سکا۔ کی رنگ بند ہے۔"},
      {"ja", "", "次へ。", "次へ。"},
      {"en", "It failed.", "", "It failed."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(twoSentences(lookupCatalogue(Locale::parse(c.language)), c.first, c.second), c.joined)
        << c.language << ": " << c.first;
  }
}

// A list in the catalogue's words: its items in order, parted by the
// language's own separator, an empty item kept in its place.
TEST(Formats, AListIsPartedByTheLanguagesSeparator) {
  struct Case {
    const char* language;
    std::vector<std::string> items;
    std::string listed;
  };
  const Case cases[] = {
      {"en", {}, ""},
      {"en", {"Daily"}, "Daily"},
      {"en", {"Daily", "Savings", "Old"}, "Daily, Savings, Old"},
      {"en", {"", "Savings"}, ", Savings"},
      {"ar", {"Daily", "Savings"}, "Daily، Savings"},
      {"ja", {"Daily", "Savings"}, "Daily、Savings"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed(lookupCatalogue(Locale::parse(c.language)), c.items), c.listed)
        << c.language << ": " << c.items.size() << " items";
  }
}

// Names from outside as a list: each isolated, its own bidirectional
// controls gone, parted as `listed` parts them.
TEST(Formats, NamesFromOutsideAreListedEachIsolated) {
  struct Case {
    const char* language;
    std::vector<std::string> names;
    std::string listed;
  };
  const Case cases[] = {
      {"en", {}, ""},
      {"en", {"Daily"}, "\u2068Daily\u2069"},
      {"en", {"Daily", "Sav\u202Eings"}, "\u2068Daily\u2069, \u2068Savings\u2069"},
      {"ar", {"Daily", "Savings"}, "\u2068Daily\u2069، \u2068Savings\u2069"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listedOutside(lookupCatalogue(Locale::parse(c.language)), c.names), c.listed)
        << c.language << ": " << c.names.size() << " names";
  }
}

// A path as an argument: its own bidirectional controls gone; a derivation
// path isolated left to right in a right-to-left language and joined after
// each "/" (U+2060) in every language, so that no line breaks inside it; a
// file's path isolated left to right in every language, a left-to-right mark
// after each "/".
TEST(Formats, PathsAreArgumentsOfTheirOwn) {
  struct Case {
    const char* language;
    std::string path;
    std::string derivation;  // ltrDerivationPath
    std::string file;        // ltrFilePath
  };
  const Case cases[] = {
      {"en", "m/44'/236'/0'", "m/\u206044'/\u2060236'/\u20600'",
       "\u2066m/\u200e44'/\u200e236'/\u200e0'\u2069"},
      {"ar", "m/44'/236'/0'", "\u2066m/\u206044'/\u2060236'/\u20600'\u2069",
       "\u2066m/\u200e44'/\u200e236'/\u200e0'\u2069"},
      {"ur", "/home/me/a.csv", "\u2066/\u2060home/\u2060me/\u2060a.csv\u2069",
       "\u2066/\u200ehome/\u200eme/\u200ea.csv\u2069"},
      {"ar", "m/\u202e0'\u2069\u200f", "\u2066m/\u20600'\u2069", "\u2066m/\u200e0'\u2069"},
      {"ja", "m/0'\u2066", "m/\u20600'", "\u2066m/\u200e0'\u2069"},
      {"en", "calls.csv", "calls.csv", "\u2066calls.csv\u2069"},
      {"zh", "/\u200e\u200etmp/", "/\u2060tmp/\u2060", "\u2066/\u200etmp/\u200e\u2069"},
      {"en", "\u200f", "", ""},
  };
  for (const Case& c : cases) {
    const Formats f = formatsFor("en", c.language);
    EXPECT_EQ(f.ltrDerivationPath(c.path), c.derivation) << c.language << " " << c.path;
    EXPECT_EQ(f.ltrFilePath(c.path), c.file) << c.language << " " << c.path;
    EXPECT_EQ(derivationPathArgument(isRightToLeft(lookupCatalogue(Locale::parse(c.language))), c.path), c.derivation)
        << c.language << " " << c.path;
    EXPECT_EQ(filePathArgument(c.path), c.file) << c.language << " " << c.path;
  }
}

// The derivation paths written in a text become arguments of their own; the
// bracketed word of the account path is isolated inside its path, and
// nothing else of the text changes.
TEST(Formats, DerivationPathsInATextAreArgumentsOfTheirOwn) {
  const std::string J = "\u2060";  // word joiner
  const std::string L = "\u2066";  // left-to-right isolate
  const std::string F = "\u2068";  // first-strong isolate
  const std::string P = "\u2069";  // pop directional isolate
  const std::string path = "\u0627\u0644\u0645\u0633\u0627\u0631";  // the Arabic word for the path
  struct Case {
    const char* name;
    bool rightToLeft;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"English, bracketed word", false, "Addresses are derived at <path>/0/i and <path>/1/i",
       "Addresses are derived at <" + F + "path" + P + ">/" + J + "0/" + J + "i and <" + F + "path" + P + ">/" + J +
           "1/" + J + "i"},
      {"Arabic, bracketed Arabic word after a joined letter", true,
       "\u0639\u0646\u062f <" + path + ">/0/i \u0648<" + path + ">/1/i",
       "\u0639\u0646\u062f " + L + "<" + F + path + P + ">/" + J + "0/" + J + "i" + P + " \u0648" + L + "<" + F + path +
           P + ">/" + J + "1/" + J + "i" + P},
      {"a word with a space, the full stop left out", false, "at <d\u01b0\u1eddng d\u1eabn>/2/i.",
       "at <" + F + "d\u01b0\u1eddng d\u1eabn" + P + ">/" + J + "2/" + J + "i."},
      {"m paths, a hardened step, in a right-to-left text", true, "\u0641\u064a m/44'/0'/0/i. \u0648m/0/i",
       "\u0641\u064a " + L + "m/" + J + "44'/" + J + "0'/" + J + "0/" + J + "i" + P + ". \u0648" + L + "m/" + J +
           "0/" + J + "i" + P},
      {"no path: a word ending in m, a lone bracket, an empty one", true, "item/0 <a <>/0 m/ x>y",
       "item/0 <a <>/0 m/ x>y"},
      {"CJK around it", false, "\u30a2\u30c9\u30ec\u30b9\u306f<\u30d1\u30b9>/0/i\u3068",
       "\u30a2\u30c9\u30ec\u30b9\u306f<" + F + "\u30d1\u30b9" + P + ">/" + J + "0/" + J + "i\u3068"},
  };
  for (const Case& c : cases) EXPECT_EQ(derivationPathsInText(c.rightToLeft, c.text), c.expected) << c.name;
}

// The files a text names become arguments of their own, wherever the
// sentence puts them; words, commands and sentence marks around them stay.
TEST(Formats, FilePathsInATextAreArgumentsOfTheirOwn) {
  const std::string L = "\u2066";
  const std::string P = "\u2069";
  const std::string M = "\u200e";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a home path, a full stop after it", "Add to ~/.gemini/settings.json.",
       "Add to " + L + "~/" + M + ".gemini/" + M + "settings.json" + P + "."},
      {"two paths in Arabic, one opening with a dot",
       "\u0623\u0636\u0641\u0647 \u0625\u0644\u0649 ~/.cursor/mcp.json (\u0643\u0644) \u0623\u0648 .cursor/mcp.json.",
       "\u0623\u0636\u0641\u0647 \u0625\u0644\u0649 " + L + "~/" + M + ".cursor/" + M + "mcp.json" + P +
           " (\u0643\u0644) \u0623\u0648 " + L + ".cursor/" + M + "mcp.json" + P + "."},
      {"a file name at the start of an Urdu text",
       "claude_desktop_config.json (Claude \u203a Settings) \u0645\u06cc\u06ba",
       L + "claude_desktop_config.json" + P + " (Claude \u203a Settings) \u0645\u06cc\u06ba"},
      {"a path between CJK words", "\u30d7\u30ed\u30b8\u30a7\u30af\u30c8\u306e.vscode/mcp.json\u3001",
       "\u30d7\u30ed\u30b8\u30a7\u30af\u30c8\u306e" + L + ".vscode/" + M + "mcp.json" + P + "\u3001"},
      {"no file: words, a hyphen, a slash command, a number, a lone dot", "Run mcp-remote, type /7 or 1.5 . here",
       "Run mcp-remote, type /7 or 1.5 . here"},
      {"a folder's path", "in /home/me/calls/ now",
       "in " + L + "/" + M + "home/" + M + "me/" + M + "calls/" + M + P + " now"},
  };
  for (const Case& c : cases) EXPECT_EQ(filePathsInText(c.text), c.expected) << c.name;
}

TEST(Formats, ShortPeerShowsTheLastSixCharacters) {
  const std::string id52 = "12D3KooWAbCdEfGhIjKlMnOpQrStUvWxYz0123456789abcdefgh";
  ASSERT_EQ(id52.size(), 52u);
  struct Case {
    const char* language;
    std::string id;
    std::string shown;
  };
  const Case cases[] = {
      {"en", "abcde", "peer …abcde"},
      {"en", "abcdef", "peer …abcdef"},
      {"en", id52, "peer …cdefgh"},
      {"ja", id52, "ピア…cdefgh"},
      {"ar", "abcde", "النظير \u2066abcde\u2069…"},
      {"ar", "abcdef", "النظير \u2066abcdef\u2069…"},
      {"ar", id52, "النظير \u2066cdefgh\u2069…"},
      {"ur", id52, "پیئر \u2066cdefgh\u2069…"},
  };
  for (const auto& c : cases) {
    const AppLocalizations l10n = lookupAppLocalizations(Locale::parse(c.language));
    EXPECT_EQ(shortPeer(l10n, c.id), c.shown) << c.language << " " << c.id;
  }
}

// An id's tail in a sentence: the ellipsis before it in a left-to-right
// language; in a right-to-left one after its isolated span, where a
// right-to-left line shows it at the tail's left, the id's head, with the
// span and without it (a view that shows the sentence as outside text
// drops the span's controls), as the tail's own text reads left to right.
TEST(Formats, AnIdsTailKeepsItsEllipsisAtItsHeadInEitherDirection) {
  EXPECT_EQ(idTailArgument(false, "3QUjW1"), "…3QUjW1");
  EXPECT_EQ(idTailArgument(true, "3QUjW1"), "\u20663QUjW1\u2069…");
  EXPECT_EQ(withoutBidiControls(idTailArgument(true, "3QUjW1")), "3QUjW1…");
}

// A contact reads under its display name, else its name, else (added by its
// peer id alone) the short form of its peer id; what is stored stays.
TEST(Formats, AContactAlwaysHasANameToShow) {
  struct Case {
    const char* name;
    std::string stored;
    std::optional<std::string> displayName;
    const char* language;
    std::string shown;
  };
  const Case cases[] = {
      {"the display name", "ann", "Ann Example", "en", "Ann Example"},
      {"an empty display name", "ann", "", "en", "ann"},
      {"no display name", "ann", std::nullopt, "en", "ann"},
      {"a blank display name", "ann", " \u3000 ", "en", "ann"},
      {"blanks at the ends", "  ann  ", std::nullopt, "en", "ann"},
      {"no name at all", "", "", "en", "peer …cdefgh"},
      {"no name and no display name", "", std::nullopt, "en", "peer …cdefgh"},
      {"a blank name", "\u00a0", std::nullopt, "en", "peer …cdefgh"},
      {"the peer id stored as its name", "12D3KooWabcdefgh", std::nullopt, "en", "peer …cdefgh"},
      {"no name, right to left", "", "", "ar", "النظير \u2066cdefgh\u2069…"},
      {"no name in Japanese", "", std::nullopt, "ja", "ピア…cdefgh"},
  };
  for (const auto& c : cases) {
    app::Contact contact;
    contact.peerId = "12D3KooWabcdefgh";
    contact.name = c.stored;
    contact.displayName = c.displayName;
    const app::Contact before = contact;
    EXPECT_EQ(contactShownName(lookupAppLocalizations(Locale::parse(c.language)), contact), c.shown) << c.name;
    EXPECT_EQ(contact, before) << c.name;
  }
}

}  // namespace
}  // namespace qm::l10n::testing
