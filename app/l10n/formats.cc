#include "app/l10n/formats.h"

#include <unicode/smpdtfmt.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/date_pattern.h"
#include "app/l10n/locale_data.h"
#include "app/l10n/number_formats.h"
#include "app/models/contact.h"
#include "app/models/peer_id_short.h"
#include "platform/async/event_loop.h"

namespace qm::l10n {

namespace {

// The skeletons, then the date-and-time pairs, whose pattern is the two
// patterns joined by a blank (one formatting call instead of two).
constexpr std::array<std::string_view, 9> kSkeletons = {"Hm",         "yMMMd",      "MMMd",
                                                        "MMMMd",      "yMMMMd",     "MMMMEEEEd",
                                                        "yMMMMEEEEd", "yMMMd Hm",   "MMMd Hm"};

// The date formatters of one formatting locale, one per skeleton: made at
// first use and kept. ICU's formatters keep a calendar they change while
// formatting, so each is used under its lock. Most patterns also compile,
// at their first use, into a form that writes the same text without ICU's
// per-field work (a list formats one date per row); that form is read
// without the lock.
struct DateFormatters {
  std::mutex mutex;
  std::array<std::unique_ptr<icu::SimpleDateFormat>, kSkeletons.size()> formats;
  std::array<std::once_flag, kSkeletons.size()> compiling;
  std::array<std::optional<CompiledDatePattern>, kSkeletons.size()> compiled;

  const CompiledDatePattern* compiledAt(std::size_t index) {
    std::call_once(compiling[index], [&] {
      std::lock_guard lock(mutex);
      compiled[index] = CompiledDatePattern::compile(*formats[index]);
    });
    return compiled[index] ? &*compiled[index] : nullptr;
  }
};

std::size_t skeletonIndex(std::string_view skeleton) {
  for (std::size_t i = 0; i < kSkeletons.size(); ++i) {
    if (kSkeletons[i] == skeleton) return i;
  }
  return 0;
}

DateFormatters& dateFormattersFor(const std::string& locale) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<DateFormatters>, std::less<>> all;
  std::lock_guard lock(mutex);
  auto it = all.find(locale);
  if (it != all.end()) return *it->second;
  auto made = std::make_unique<DateFormatters>();
  for (std::size_t i = 0; i < kSkeletons.size(); ++i) {
    made->formats[i] = makeDateFormat(locale, kSkeletons[i]);
  }
  return *all.emplace(locale, std::move(made)).first->second;
}

bool asciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Every whole-word occurrence of `year` replaced by `by`.
std::string replaceYear(std::string text, const std::string& year, const std::string& by) {
  std::size_t at = 0;
  while ((at = text.find(year, at)) != std::string::npos) {
    const bool before = at == 0 || !asciiAlnum(text[at - 1]);
    const bool after = at + year.size() == text.size() || !asciiAlnum(text[at + year.size()]);
    if (before && after) {
      text.replace(at, year.size(), by);
      at += by.size();
    } else {
      at += year.size();
    }
  }
  return text;
}

// Whole units truncated toward zero.
std::int64_t wholeMinutes(Duration d) { return d.inSeconds() / 60; }

std::string twoDigits(std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

bool isRightToLeft(const Locale& locale) { return uloc_isRightToLeft(locale.language.c_str()) != 0; }

std::string ltrIsolate(bool rightToLeft, std::string_view text) {
  if (!rightToLeft) return std::string(text);
  std::string out = "\u2066";
  out += text;
  out += "\u2069";
  return out;
}

bool isRightToLeft(const Catalogue& l10n) { return isRightToLeft(Locale::parse(l10n.localeName())); }

std::string withoutBidiControls(std::string_view text) {
  // Every control is three bytes in UTF-8 but U+061C (two: D8 9C).
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    if (i + 1 < text.size() && byte(i) == 0xD8 && byte(i + 1) == 0x9C) {
      i += 2;
      continue;
    }
    if (i + 2 < text.size() && byte(i) == 0xE2 && byte(i + 1) == 0x80) {
      const unsigned char last = byte(i + 2);
      if (last == 0x8E || last == 0x8F || (last >= 0xAA && last <= 0xAE)) {
        i += 3;
        continue;
      }
    }
    if (i + 2 < text.size() && byte(i) == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) >= 0xA6 && byte(i + 2) <= 0xA9) {
      i += 3;
      continue;
    }
    out += text[i];
    ++i;
  }
  return out;
}

std::string outsideIsolate(std::string_view text) { return "\u2068" + withoutBidiControls(text) + "\u2069"; }

namespace {

// `path` without bidirectional controls, with `mark` after each "/".
std::string markedAfterSlashes(std::string_view path, std::string_view mark) {
  std::string marked;
  for (char c : withoutBidiControls(path)) {
    marked += c;
    if (c == '/') marked += mark;
  }
  return marked;
}

}  // namespace

std::string derivationPathArgument(bool rightToLeft, std::string_view path) {
  return ltrIsolate(rightToLeft, markedAfterSlashes(path, "\u2060"));
}

namespace {

bool isAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// How many bytes of `text` from `at` are "/" and the steps after it ("/0/i",
// "/44'"), 0 when none follows.
std::size_t stepsAt(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end + 1 < text.size() && text[end] == '/' && (isAsciiLetterOrDigit(text[end + 1]))) {
    ++end;
    while (end < text.size() && (isAsciiLetterOrDigit(text[end]) || text[end] == '\'')) ++end;
  }
  return end - at;
}

}  // namespace

std::string derivationPathsInText(bool rightToLeft, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t i = 0;
  while (i < text.size()) {
    // "m/…", where the "m" ends no Latin word.
    if (text[i] == 'm' && (i == 0 || !isAsciiLetterOrDigit(text[i - 1]))) {
      if (const std::size_t steps = stepsAt(text, i + 1); steps > 0) {
        out += derivationPathArgument(rightToLeft, text.substr(i, 1 + steps));
        i += 1 + steps;
        continue;
      }
    }
    // "<word>/…"
    if (text[i] == '<') {
      const std::size_t close = text.find_first_of("<>", i + 1);
      if (close != std::string_view::npos && text[close] == '>' && close > i + 1) {
        if (const std::size_t steps = stepsAt(text, close + 1); steps > 0) {
          const std::string word = outsideIsolate(text.substr(i + 1, close - i - 1));
          const std::string joined = derivationPathArgument(false, text.substr(close + 1, steps));
          out += ltrIsolate(rightToLeft, "<" + word + ">" + joined);
          i = close + 1 + steps;
          continue;
        }
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

std::string filePathArgument(std::string_view path) {
  const std::string marked = markedAfterSlashes(path, "\u200e");
  // No path, no argument: an empty isolate would be a stray pair of controls.
  if (marked.empty()) return std::string();
  return ltrIsolate(true, marked);
}

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isPathCharacter(char c) {
  return isAsciiLetterOrDigit(c) || c == '.' || c == '_' || c == '~' || c == '/' || c == '-';
}

// Whether a run of path characters names a file or a folder.
bool namesAFile(std::string_view run) {
  const bool hasLetter = std::any_of(run.begin(), run.end(), isAsciiLetter);
  if (run.find('/') != std::string_view::npos) return hasLetter;
  const std::size_t dot = run.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == run.size()) return false;
  const char before = run[dot - 1];
  if (!isAsciiLetterOrDigit(before) && before != '_') return false;
  return std::all_of(run.begin() + static_cast<std::ptrdiff_t>(dot) + 1, run.end(), isAsciiLetter);
}

}  // namespace

std::string filePathsInText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isPathCharacter(text[i])) {
      out += text[i];
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && isPathCharacter(text[end])) ++end;
    std::size_t last = end;
    while (last > i && (text[last - 1] == '.' || text[last - 1] == '-')) --last;
    const std::string_view run = text.substr(i, last - i);
    out += namesAFile(run) ? filePathArgument(run) : std::string(run);
    out += text.substr(last, end - last);
    i = end;
  }
  return out;
}

std::string twoSentences(const Catalogue& l10n, std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  // The languages whose sentences follow one another with no space between.
  static const std::array<std::string_view, 2> kRunOn = {"ja", "zh"};
  static const std::array<std::string_view, 3> kFullWidthEnds = {"\u3002", "\uFF01", "\uFF1F"};
  const std::string language = Locale::parse(l10n.localeName()).language;
  bool runOn = false;
  if (std::find(kRunOn.begin(), kRunOn.end(), language) != kRunOn.end()) {
    for (std::string_view end : kFullWidthEnds) runOn = runOn || first.ends_with(end);
  }
  std::string out(first);
  if (!runOn) out += ' ';
  out += second;
  return out;
}

std::string listed(const Catalogue& l10n, const std::vector<std::string>& items) {
  const std::string separator = AppLocalizations(l10n).listSeparator();
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string listedOutside(const Catalogue& l10n, const std::vector<std::string>& names) {
  std::vector<std::string> isolated;
  isolated.reserve(names.size());
  for (const std::string& name : names) isolated.push_back(outsideIsolate(name));
  return listed(l10n, isolated);
}

std::string idTailArgument(bool rightToLeft, std::string_view tail) {
  static constexpr std::string_view kEllipsis = "\u2026";
  if (!rightToLeft) return std::string(kEllipsis) + std::string(tail);
  return ltrIsolate(true, tail) + std::string(kEllipsis);
}

std::string shortPeer(const Catalogue& l10n, std::string_view peerId) {
  // The end the peer's short id ends in too.
  return AppLocalizations(l10n).counterpartyPeer(idTailArgument(isRightToLeft(l10n), app::peerIdTail(peerId)));
}

std::string contactShownName(const Catalogue& l10n, const app::Contact& contact) {
  if (std::optional<std::string> own = contact.ownName()) return std::move(*own);
  return shortPeer(l10n, contact.peerId);
}

Formats::Formats(std::string formattingLocale, Locale current, Catalogue words)
    : formattingLocale_(std::move(formattingLocale)),
      rightToLeft_(isRightToLeft(current)),
      thai_(formattingLocale_.rfind("th", 0) == 0),
      words_(words),
      numbers_(&NumberFormats::forLocale(formattingLocale_)) {
  // The catalogue's numbers in this locale's forms, as every other number
  // these formats write: one set of digits on a screen.
  words_ = words_.withNumbers(numbers_);
}

Formats Formats::of(const AppLocale& locale) {
  return Formats(locale.formattingLocaleName(), locale.current(), locale.catalogue());
}

const std::string& Formats::decimalMark() const { return numbers_->decimalMark(); }
const std::string& Formats::groupMark() const { return numbers_->groupMark(); }
std::string Formats::integer(std::int64_t n) const { return numbers_->integer(n); }
std::string Formats::decimal(double x, int maxDecimals, int minDecimals) const {
  return numbers_->decimal(x, maxDecimals, minDecimals);
}
std::string Formats::percent(double x) const { return numbers_->percent(x); }
std::string Formats::usd(double x) const { return numbers_->usd(x); }
std::string Formats::localNumber(std::string_view text) const { return numbers_->localNumber(text); }
std::string Formats::asciiDigits(std::string_view text) const { return numbers_->asciiDigits(text); }

DateTime Formats::nowOr(const std::optional<DateTime>& now) const {
  if (now) return *now;
  if (EventLoop* loop = EventLoop::current()) return loop->wallNow();
  return DateTime::now();
}

std::string Formats::dateStep(std::string_view skeleton, const DateTime& t, bool hasYear) const {
  // The local civil time, formatted as if it were UTC: the zone is then the
  // C library's, the same as DateTime's and the day counts'.
  const DateTime local = t.toLocal();
  const std::int64_t civilMicros = local.microsecondsSinceEpoch() + local.timeZoneOffset().inMicroseconds();
  const std::int64_t civilMillis = civilMicros / 1000 - (civilMicros % 1000 < 0 ? 1 : 0);
  DateFormatters& formatters = dateFormattersFor(formattingLocale_);
  const std::size_t index = skeletonIndex(skeleton);
  std::string out;
  const CompiledDatePattern* pattern = formatters.compiledAt(index);
  if (std::optional<std::string> compiled = pattern != nullptr ? pattern->format(civilMillis) : std::nullopt) {
    out = std::move(*compiled);
  } else {
    icu::UnicodeString text;
    {
      std::lock_guard lock(formatters.mutex);
      formatters.formats[index]->format(static_cast<UDate>(civilMillis), text);
    }
    text.toUTF8String(out);
  }
  if (hasYear && thai_) out = replaceYear(std::move(out), std::to_string(local.year()), std::to_string(local.year() + 543));
  return numbers_->localDigits(out);
}

std::string Formats::time(const DateTime& t) const { return dateStep("Hm", t, false); }
std::string Formats::timeInSentence(const DateTime& t) const {
  // The hour as the 24-hour clock of `time` shows it.
  return AppLocalizations(words_).timeOfDayInSentence(time(t), std::to_string(t.toLocal().hour()));
}
std::string Formats::date(const DateTime& t) const { return dateStep("yMMMd", t, true); }
std::string Formats::dateTime(const DateTime& t) const { return dateStep("yMMMd Hm", t, true); }
bool Formats::sameYear(const DateTime& t, const std::optional<DateTime>& now) const {
  return t.toLocal().year() == nowOr(now).toLocal().year();
}

std::string Formats::shortDate(const DateTime& t, std::optional<DateTime> now) const {
  return sameYear(t, now) ? dateStep("MMMd", t, false) : date(t);
}

std::string Formats::shortDateTime(const DateTime& t, std::optional<DateTime> now) const {
  return sameYear(t, now) ? dateStep("MMMd Hm", t, false) : dateTime(t);
}

std::string Formats::longDate(const DateTime& t, std::optional<DateTime> now, bool withYear) const {
  if (!withYear && sameYear(t, now)) return dateStep("MMMMd", t, false);
  return dateStep("yMMMMd", t, true);
}

std::string Formats::weekdayDate(const DateTime& t, std::optional<DateTime> now) const {
  if (sameYear(t, now)) return dateStep("MMMMEEEEd", t, false);
  return dateStep("yMMMMEEEEd", t, true);
}

std::int64_t Formats::daysBefore(const DateTime& t, const DateTime& reference) {
  const DateTime a = t.toLocal();
  const DateTime b = reference.toLocal();
  const auto midnight = [](const DateTime& d) { return DateTime::utc(d.year(), d.month(), d.day()); };
  return (midnight(b) - midnight(a)).inMicroseconds() / 86'400'000'000LL;
}

std::string Formats::day(const DateTime& t, std::optional<DateTime> now, bool weekday) const {
  const DateTime reference = nowOr(now);
  const std::int64_t days = daysBefore(t, reference);
  const AppLocalizations l10n(words_);
  if (days == 0) return l10n.dayToday();
  if (days == 1) return l10n.dayYesterday();
  return weekday ? weekdayDate(t, reference) : longDate(t, reference);
}

std::string Formats::dayAndTime(const DateTime& t, std::optional<DateTime> now) const {
  const DateTime reference = nowOr(now);
  const std::int64_t days = daysBefore(t, reference);
  const AppLocalizations l10n(words_);
  if (days == 0) return l10n.dayTodayAt(time(t));
  if (days == 1) return l10n.dayYesterdayAt(time(t));
  return shortDateTime(t, reference);
}

std::string Formats::dayTime(const DateTime& t, std::optional<DateTime> onDay) const {
  const DateTime reference = nowOr(onDay);
  const std::int64_t days = daysBefore(t, reference);
  if (days == 0) return time(t);
  if (days == 1) return AppLocalizations(words_).dayYesterdayAt(time(t));
  return shortDateTime(t, reference);
}

std::string Formats::ago(const DateTime& t, bool shortForm, std::optional<DateTime> now) const {
  const AppLocalizations l10n(words_);
  const double s = static_cast<double>((nowOr(now) - t).inMilliseconds()) / 1000.0;
  const double m = s / 60;
  const double h = m / 60;
  const double d = h / 24;
  const double mo = d / 30;
  const double y = d / 365;
  const auto nearest = [](double x) { return static_cast<std::int64_t>(std::round(x)); };
  if (s < 45) return shortForm ? l10n.agoShortNow() : l10n.agoNow();
  if (s < 90) return shortForm ? l10n.agoShortMinutes(1) : l10n.agoMinutes(1);
  if (m < 45) return shortForm ? l10n.agoShortMinutes(nearest(m)) : l10n.agoMinutes(nearest(m));
  if (m < 90) return shortForm ? l10n.agoShortAboutHour() : l10n.agoAboutHour();
  if (h < 24) return shortForm ? l10n.agoShortHours(nearest(h)) : l10n.agoHours(nearest(h));
  if (h < 48) return shortForm ? l10n.agoShortAboutDay() : l10n.agoDays(1);
  if (d < 30) return shortForm ? l10n.agoShortDays(nearest(d)) : l10n.agoDays(nearest(d));
  if (d < 60) return shortForm ? l10n.agoShortAboutMonth() : l10n.agoAboutMonth();
  if (d < 365) return shortForm ? l10n.agoShortMonths(nearest(mo)) : l10n.agoMonths(nearest(mo));
  if (y < 2) return shortForm ? l10n.agoShortAboutYear() : l10n.agoAboutYear();
  return shortForm ? l10n.agoShortYears(nearest(y)) : l10n.agoYears(nearest(y));
}

std::string Formats::roughDuration(Duration d) const {
  const AppLocalizations l10n(words_);
  const std::int64_t minutes = wholeMinutes(d);
  if (d.inSeconds() < 60) return l10n.durationUnderMinute();
  if (minutes < 60) return l10n.durationAboutMinutes(minutes);
  const double hours = static_cast<double>(minutes) / 60;
  return l10n.durationAboutHours(decimal(hours, hours < 10 ? 1 : 0));
}

std::string Formats::span(Duration d) const {
  const AppLocalizations l10n(words_);
  const std::int64_t seconds = d.inSeconds();
  if (seconds / 86400 >= 2) return l10n.durationDays(seconds / 86400);
  if (seconds / 3600 >= 1) return l10n.durationHours(seconds / 3600);
  return l10n.durationMinutes(std::clamp<std::int64_t>(seconds / 60, 1, 59));
}

std::string Formats::elapsed(Duration d) const {
  const AppLocalizations l10n(words_);
  const std::int64_t seconds = d.inSeconds();
  if (seconds < 60) return l10n.durationSeconds(seconds);
  return l10n.durationMinutesSeconds(seconds / 60, numbers_->localDigits(twoDigits(seconds % 60)));
}

std::string Formats::countdown(Duration d) const {
  const std::int64_t seconds = std::max<std::int64_t>(0, d.inSeconds());
  return integer(seconds / 60) + ":" + numbers_->localDigits(twoDigits(seconds % 60));
}

std::string Formats::fileSize(std::int64_t bytes) const {
  const AppLocalizations l10n(words_);
  if (bytes < 1024) return l10n.fileSizeBytes(bytes);
  if (bytes >= 1024 * 1024) return l10n.fileSizeMegabytes(decimal(static_cast<double>(bytes) / 1048576, 1, 1));
  return l10n.fileSizeKilobytes(decimal(static_cast<double>(bytes) / 1024, 1, 1));
}

std::string Formats::ltr(std::string_view text) const { return ltrIsolate(rightToLeft_, text); }

std::string Formats::ltrDerivationPath(std::string_view path) const {
  return derivationPathArgument(rightToLeft_, path);
}

std::string Formats::ltrFilePath(std::string_view path) const { return filePathArgument(path); }

}  // namespace qm::l10n
