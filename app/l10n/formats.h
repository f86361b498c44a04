#pragma once

// `Formats`: numbers, dates, times, durations, file sizes and relative times
// written for the user's language. A `Formats` is a small value made for one
// formatting locale (the current language completed with the device's
// country, as `AppLocale` keeps it: ICU's process default is never read or
// changed), the current language (for `ltr`) and the catalogue whose words
// it uses. `Formats::of(appLocale)` makes the one the screens use; it is
// cheap, as the ICU formatters are made once per formatting locale and kept.
//
// Digits: every result is written in the formatting locale's digits, which
// are Western digits in every locale (number_formats.h says why); dates too
// (an Arabic date that ICU writes in Arabic-Indic digits is turned into
// them). The numbers of the catalogue these formats hand out (`words()`)
// take the formatting locale's marks, so a screen's numbers read alike.
//
// Dates use the Gregorian calendar in every locale and are written in the
// local time zone (the C library's, as `DateTime` reads it). For Thai
// formatting locales the Gregorian year, where it stands as a whole word, is
// replaced by the Buddhist-era year (plus 543) once.
//
// Durations count whole units truncated toward zero; days between two
// moments count the calendar days between their local dates, so a day that
// a clock change shortens still counts as one.
//
// Nothing here throws for any input; "now" is the current loop's wall clock
// unless given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"

namespace qm::app {
struct Contact;
}

namespace qm::l10n {

class AppLocale;
class NumberFormats;

// Whether a locale's language is written right to left (ICU's list; of the
// supported languages Arabic, ar_XB included, and Urdu).
bool isRightToLeft(const Locale& locale);
// The text between U+2066 and U+2069 when `rightToLeft`, else unchanged.
std::string ltrIsolate(bool rightToLeft, std::string_view text);
// Whether the catalogue's language is written right to left.
bool isRightToLeft(const Catalogue& l10n);
// `text` without the bidirectional controls U+202A to U+202E, U+2066 to
// U+2069, U+200E, U+200F and U+061C.
std::string withoutBidiControls(std::string_view text);
// A derivation path ("m/44'/236'/0'") as an argument of a sentence: without
// bidirectional controls of its own (a typed path may hold any), a word
// joiner (U+2060) after each "/" so that no line breaks inside it, and
// isolated left to right when `rightToLeft`, where its trailing prime would
// otherwise move to its other end.
std::string derivationPathArgument(bool rightToLeft, std::string_view path);
// A catalogue text with each derivation path written in it ("m/0/i", or
// "<path>/0/i" with the language's own word for the account path between
// the brackets) made an argument as derivationPathArgument makes one; the
// bracketed word is isolated on its own inside it, so that a right-to-left
// word does not carry the steps after it to its other side. The rest of the
// text is unchanged.
std::string derivationPathsInText(bool rightToLeft, std::string_view text);
// A file's or folder's path, or a file name pattern, as an argument of a
// sentence in any language: without bidirectional controls of its own,
// isolated left to right, with a left-to-right mark (U+200E) after each
// "/", so that its separators, dots and folders stay in their places even
// where folder names are written right to left (two Arabic folder names
// would otherwise trade places around the "/" between them). A long path
// may still wrap after a "/". An empty path (or one of controls only) gives
// an empty text.
std::string filePathArgument(std::string_view path);
// A catalogue text with each file's path or name written in it
// ("~/.cursor/mcp.json", "claude_desktop_config.json") made an argument as
// filePathArgument makes one. A path or name is a run of ASCII letters,
// digits and "._~/-", less a trailing "." or "-" (the sentence's), that
// holds a "/" and a letter, or ends in "." and letters after a letter, a
// digit or "_"; the rest of the text is unchanged. For texts known to name
// files: a version or an abbreviation would be taken for a name too.
std::string filePathsInText(std::string_view text);
// Text from outside (a name) to place inside a sentence: without its own
// bidirectional controls (U+202A to U+202E, U+2066 to U+2069, U+200E,
// U+200F, U+061C), between U+2068 and U+2069, so it neither reorders the
// sentence around it nor is reordered by it.
std::string outsideIsolate(std::string_view text);

// Two sentences as one text, the second after the first as the catalogue's
// language writes them: Japanese and Chinese run it straight on after a
// full-width end mark (。！？), which holds its own space; every other
// language (Thai among them, which puts no mark at a sentence's end and
// parts sentences with a space), and Japanese or Chinese after anything
// else, after one space. An empty sentence adds nothing.
std::string twoSentences(const Catalogue& l10n, std::string_view first, std::string_view second);

// The items in their order as one list in the catalogue's language, each
// after the first parted from the one before by its list separator
// (`listSeparator`: ", " in English); empty for no item.
std::string listed(const Catalogue& l10n, const std::vector<std::string>& items);
// Names from outside (wallets' names) as one list, as `listed` parts them,
// each isolated (`outsideIsolate`) so that none reorders the sentence it is
// placed in.
std::string listedOutside(const Catalogue& l10n, const std::vector<std::string>& names);

// The end of an id shown in place of the whole, as an argument of a
// sentence: an ellipsis, where the id's head was cut, then the tail
// ("…3QUjW1"). In a right-to-left language the tail is isolated left to
// right and the ellipsis written after it, which a right-to-left line shows
// at the tail's left, its head, whether the isolate reaches the screen or a
// view that shows the sentence as outside text drops it; written before the
// tail it would show between the sentence's word and the tail, so that the
// tail read as the id's head.
std::string idTailArgument(bool rightToLeft, std::string_view tail);

// The short form of a bare peer id in the catalogue's language:
// `counterpartyPeer` with the id's last six characters (all of it when
// shorter, app::peerIdTail: the end its short id shows) as idTailArgument
// writes them ("peer …3QUjW1").
std::string shortPeer(const Catalogue& l10n, std::string_view peerId);
// The name a contact is shown under, on every screen and to agents: its own
// name (`Contact::ownName`), else the short form of its peer id
// (`shortPeer`), so that a contact added by its peer id alone still reads.
std::string contactShownName(const Catalogue& l10n, const app::Contact& contact);

class Formats {
 public:
  Formats(std::string formattingLocale, Locale current, Catalogue words);
  // The formats of the application's locale as it is now.
  static Formats of(const AppLocale& locale);

  const std::string& formattingLocale() const { return formattingLocale_; }
  // The catalogue whose words these formats use.
  const Catalogue& words() const { return words_; }

  // --- Numbers ---------------------------------------------------------------
  const std::string& decimalMark() const;
  const std::string& groupMark() const;
  // Grouped from four digits on, in the locale's digits.
  std::string integer(std::int64_t n) const;
  std::string decimal(double x, int maxDecimals = 1, int minDecimals = 0) const;
  // One fraction digit when 0 < x < 0.1, else none: 0.05 → "5.0%".
  std::string percent(double x) const;
  std::string usd(double x) const;
  // "." becomes the decimal mark, then ASCII digits become local digits.
  std::string localNumber(std::string_view text) const;
  // Local digits become ASCII digits; the rest is kept.
  std::string asciiDigits(std::string_view text) const;

  // --- Dates and times (local time zone) ------------------------------------
  std::string time(const DateTime& t) const;           // Hm
  // The time of day as it stands in a sentence that says at what time
  // (after its word for "at"): the time alone in most languages, with the
  // article Spanish writes before it, which agrees with the hour ("la 1:05",
  // "las 13:05"; catalogue key timeOfDayInSentence).
  std::string timeInSentence(const DateTime& t) const;
  std::string date(const DateTime& t) const;           // yMMMd
  std::string dateTime(const DateTime& t) const;       // yMMMd Hm
  // MMMd in the year of `now`, else yMMMd: a date of another year (before
  // or after) always says its year, so that last year's "Feb 2" never reads
  // as one to come.
  std::string shortDate(const DateTime& t, std::optional<DateTime> now = std::nullopt) const;
  // MMMd Hm in the year of `now`, else yMMMd Hm (dateTime), as shortDate.
  std::string shortDateTime(const DateTime& t, std::optional<DateTime> now = std::nullopt) const;
  // MMMMd in the year of `now` unless withYear, else yMMMMd.
  std::string longDate(const DateTime& t, std::optional<DateTime> now = std::nullopt, bool withYear = false) const;
  // MMMMEEEEd in the year of `now`, else yMMMMEEEEd.
  std::string weekdayDate(const DateTime& t, std::optional<DateTime> now = std::nullopt) const;
  // "Today", "Yesterday", else the weekday date or the long date (days after
  // `now` included).
  std::string day(const DateTime& t, std::optional<DateTime> now = std::nullopt, bool weekday = false) const;
  // "Today at", "Yesterday at" the time, else the short date and time (its
  // year said when not that of `now`).
  std::string dayAndTime(const DateTime& t, std::optional<DateTime> now = std::nullopt) const;
  // The time when t is on `onDay` (default today), "Yesterday at" the time
  // on the day before, else the short date and time (its year said when not
  // that of `onDay`).
  std::string dayTime(const DateTime& t, std::optional<DateTime> onDay = std::nullopt) const;

  // --- Relative times and durations -----------------------------------------
  // How long ago t was; every moment in the future is "now".
  std::string ago(const DateTime& t, bool shortForm = false, std::optional<DateTime> now = std::nullopt) const;
  std::string roughDuration(Duration d) const;
  std::string span(Duration d) const;
  std::string elapsed(Duration d) const;
  // Minutes ":" two-digit seconds; a negative duration is 0:00.
  std::string countdown(Duration d) const;
  std::string fileSize(std::int64_t bytes) const;

  // The text isolated left to right when the current language is written
  // right to left; otherwise unchanged.
  std::string ltr(std::string_view text) const;
  // derivationPathArgument in the current language.
  std::string ltrDerivationPath(std::string_view path) const;
  // filePathArgument (the same in every language).
  std::string ltrFilePath(std::string_view path) const;

  // Whole calendar days from t's local date to `reference`'s (0 the same
  // day, 1 the day before, negative for a later t).
  static std::int64_t daysBefore(const DateTime& t, const DateTime& reference);

 private:
  std::string dateStep(std::string_view skeleton, const DateTime& t, bool hasYear) const;
  DateTime nowOr(const std::optional<DateTime>& now) const;
  // Whether t's local year is that of `now` (default: the loop's).
  bool sameYear(const DateTime& t, const std::optional<DateTime>& now) const;

  std::string formattingLocale_;
  bool rightToLeft_;
  bool thai_;
  Catalogue words_;
  const NumberFormats* numbers_;
};

}  // namespace qm::l10n
