#pragma once

// The catalogue checker: reads a catalogue folder (manifest.json and the
// fifteen locale files) and reports every fault that would make a text
// wrong or missing at run time, each naming the file, the key, the locale
// and what is wrong:
//
// - every manifest key has a text in exactly the locales its "locales"
//   names, no file holds a key outside the manifest, and no file or object
//   repeats a key (ordinary JSON readers keep the last one silently);
// - every message parses; every argument it uses is a placeholder of the
//   key (none beyond them, no unread one without a fixed value); plural
//   parts stand only on counts, select parts only on choices;
// - plural branches are legal for the locale (its CLDR categories, and the
//   exact "=0", "zero", "one" and "two"), and every plural and select part
//   has "other";
// - every plural part has a branch for each form its locale needs: for every
//   whole number from 0 to kPluralRange, the branch the number takes is its
//   exact branch or the branch of its CLDR category, never a fallback ("other"
//   for an Arabic 3, "few" for an Arabic 2); a count with a fixed value needs
//   only the form of that value, a count the manifest bounds (the receive
//   split's 2 to 5 parts) only the forms of its range, and Arabic's "zero"
//   reads as "other";
// - a branch named for a number ("=0" and "zero" 0, "one" 1, "two" 2) writes
//   that number, in digits or as a word of ICU's spellout rules for the
//   locale ("um", "एक"), only where no other count takes the branch: in
//   Portuguese, Zulu and Hindi "one" also takes 0, so there it shows the
//   count's placeholder, unless an exact zero branch takes 0 first (ICU has
//   no Zulu number words, which agree with the noun's class);
// - a translation uses the same placeholders as the English text (shown,
//   counted or chosen; unread ones aside), so no value is lost or added;
// - no text is empty, none holds an invisible control (U+200E, U+200F,
//   U+202A to U+202E, U+2066 to U+2069), and none a marker but the six
//   settings;
// - where a key and its same_text_as partner both have a text in a locale,
//   the two are equal.
// A text, number or choice argument that a locale never shows is a warning,
// not an error (some branches spell a number out).
//
// Given the project's additions (catalogue_additions.h) it also reports
// their faults (a text the data already has, an alias to an unknown key or
// one that does not hold, an alias chain that loops, a name equal to a key, a
// toolkit-label slot with neither a word nor a listed fallback) and checks
// every added text like a text of the data. Over the data and the additions
// together every key needs a text in all fifteen locales, unless the key is
// listed as the same in every language (same_in_every_language.json, each
// with its reason); a listed key's own texts must then equal its English
// one, and a key with a text everywhere needs no place on the list. The
// report lists every (key, locale) that still shows English, with a count per
// locale.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qm::l10n::check {

struct CheckReport {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  // Per locale file ("af", ...): keys without a text there.
  std::map<std::string, std::size_t> fallbacks;
  // Every key and locale without a text, in catalogue order.
  std::vector<std::pair<std::string, std::string>> fallbackList;

  bool ok() const { return errors.empty(); }
};

// The whole numbers the plural forms are checked for, from 0: the CLDR rules
// of the fifteen languages repeat within it (a form that only millions take,
// the Spanish and Portuguese "many", is left to "other").
inline constexpr int kPluralRange = 1000;

struct CheckOptions {
  // With the additions: a key without a text in some locale, and not listed
  // as the same in every language, is an error (off: it is only listed).
  bool refuseGaps = true;
};

// The fifteen locale files a catalogue folder holds, English first.
const std::vector<std::string>& catalogueLanguages();

// The data alone (whose gaps are listed, never refused), or the data with the
// additions in `additions`.
CheckReport checkCatalogue(const std::filesystem::path& folder);
CheckReport checkCatalogue(const std::filesystem::path& folder, const std::filesystem::path& additions,
                           CheckOptions options = {});

// The fallback list as text: a line per locale with its count, then a line
// "key locale" per pair.
std::string fallbackListText(const CheckReport& report);

}  // namespace qm::l10n::check
