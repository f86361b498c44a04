#pragma once

// `Locale`: a language with an optional script and country, as the
// catalogue and the language choice compare them. Codes are kept as written
// until canonical() replaces deprecated ones the way ICU's canonical locale
// names do ("in" → "id", "iw" → "he", country "BU" → "MM", "DD" → "DE").

#include <string>
#include <string_view>

namespace qm::l10n {

struct Locale {
  std::string language;  // "pt"
  std::string script;    // "Hant", or empty
  std::string country;   // "BR", or empty

  // A tag "pt-BR", "pt_BR", "zh-Hant-TW", "es-419": the language first, then
  // a four-letter script and a two-letter or three-digit country where
  // present; anything after them is ignored. Case is normalised (language
  // lower, script title, country upper); nothing else is checked.
  static Locale parse(std::string_view tag);

  // The language tag: language, script and country joined by "-" ("pt-BR").
  std::string tag() const;
  // The locale name: joined by "_" ("pt_BR", "th").
  std::string name() const;
  // With deprecated codes replaced by their successors.
  Locale canonical() const;

  bool operator==(const Locale&) const = default;
};

}  // namespace qm::l10n
