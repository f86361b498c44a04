// Formats beside raw ICU doing the same work, and `ago` beside a bare
// catalogue lookup of the entry it ends in.
//
// dateTime: a SimpleDateFormat made once with the same yMMMd and Hm
// patterns, formatting the same moment (Formats adds the local-time
// conversion, the Thai year step and the digit step). integer: a
// LocalizedNumberFormatter made once, formatInt on the same value. ago: the
// relative time of a moment 75 days back against the one catalogue call it
// makes (agoMonths with 3). Each in en, th and ar_EG.

#include <benchmark/benchmark.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale_data.h"

namespace qm::l10n {
namespace {

const char* const kLocales[] = {"en", "th", "ar_EG"};

const DateTime kMoment = DateTime::utc(2025, 6, 1, 14, 5);

Formats formatsFor(int index) {
  const Locale locale = Locale::parse(kLocales[index]);
  return Formats(kLocales[index], locale, lookupCatalogue(locale));
}

void BM_FormatsDateTime(benchmark::State& state) {
  const Formats f = formatsFor(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f.dateTime(kMoment));
  state.SetLabel(kLocales[state.range(0)]);
}

void BM_RawIcuDateTime(benchmark::State& state) {
  const std::string locale = kLocales[state.range(0)];
  const std::string pattern = datePattern(locale, "yMMMd") + " " + datePattern(locale, "Hm");
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale icuLocale(locale.c_str());
  icuLocale.setKeywordValue("calendar", "gregorian", status);
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), icuLocale, status);
  format.setTimeZone(*icu::TimeZone::getGMT());
  for (auto _ : state) {
    icu::UnicodeString text;
    format.format(static_cast<UDate>(kMoment.millisecondsSinceEpoch()), text);
    std::string out;
    text.toUTF8String(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(locale);
}

void BM_FormatsInteger(benchmark::State& state) {
  const Formats f = formatsFor(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f.integer(1234567));
  state.SetLabel(kLocales[state.range(0)]);
}

void BM_RawIcuInteger(benchmark::State& state) {
  const icu::number::LocalizedNumberFormatter format =
      icu::number::NumberFormatter::withLocale(icu::Locale(kLocales[state.range(0)]))
          .grouping(UNUM_GROUPING_ON_ALIGNED);
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    format.formatInt(1234567, status).toString(status).toUTF8String(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(kLocales[state.range(0)]);
}

void BM_FormatsAgo(benchmark::State& state) {
  const Formats f = formatsFor(static_cast<int>(state.range(0)));
  const DateTime now = kMoment + Duration::hours(75 * 24);
  for (auto _ : state) benchmark::DoNotOptimize(f.ago(kMoment, false, now));
  state.SetLabel(kLocales[state.range(0)]);
}

void BM_CatalogueAgoEntry(benchmark::State& state) {
  const AppLocalizations l10n(lookupCatalogue(Locale::parse(kLocales[state.range(0)])));
  for (auto _ : state) benchmark::DoNotOptimize(l10n.agoMonths(3));
  state.SetLabel(kLocales[state.range(0)]);
}

BENCHMARK(BM_FormatsDateTime)->DenseRange(0, 2);
BENCHMARK(BM_RawIcuDateTime)->DenseRange(0, 2);
BENCHMARK(BM_FormatsInteger)->DenseRange(0, 2);
BENCHMARK(BM_RawIcuInteger)->DenseRange(0, 2);
BENCHMARK(BM_FormatsAgo)->DenseRange(0, 2);
BENCHMARK(BM_CatalogueAgoEntry)->DenseRange(0, 2);

}  // namespace
}  // namespace qm::l10n
