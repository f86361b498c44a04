/*
 * Chooses the application's language from a stored tag or the device's list, and derives from it
 * the locale for dates and numbers. A stored tag goes through supportedFor(), which accepts only a
 * supported language and country, while lists go through basicResolution(), which falls back step
 * by step. Both paths end in use(), the one place that changes the two locales in use and tells
 * their listeners. set() changes only the override, so the language in use follows when
 * resolveCurrent() is called. Comparisons use canonical forms, but the locale returned is the
 * supported entry as it was written.
 */
#include "app/l10n/app_locale.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/locale_data.h"
#include "app/l10n/number_formats.h"
#include "platform/host/preferences.h"

namespace qm::l10n {

namespace {

// Keeps order and length, so an index into the result is also an index into `locales`.
// basicResolution() depends on this.
std::vector<Locale> canonicalAll(const std::vector<Locale>& locales) {
  std::vector<Locale> out;
  out.reserve(locales.size());
  for (const Locale& locale : locales) out.push_back(locale.canonical());
  return out;
}

}  // namespace

void LocaleOverride::set(std::optional<Locale> value) {
  // Setting the value already held tells nobody. Otherwise the new value is in place before the
  // listeners run, so they read it through value().
  if (value == value_) return;
  value_ = std::move(value);
  listeners_.notify();
}

AppLocale::AppLocale(std::shared_ptr<host::Preferences> preferences,
                     std::function<std::vector<std::string>()> deviceLocales)
    : preferences_(std::move(preferences)), deviceLocales_(std::move(deviceLocales)) {}

// Portuguese is the one entry with a country, so it formats as pt_BR even on a pt-PT device. The
// others take their country from the device's list when it names one for that language.
std::vector<Locale> AppLocale::supported() {
  return {{"en", "", ""},   {"af", "", ""}, {"zh", "", ""}, {"ar", "", ""}, {"id", "", ""},
          {"pt", "", "BR"}, {"es", "", ""}, {"th", "", ""}, {"hi", "", ""}, {"ur", "", ""},
          {"ko", "", ""},   {"ja", "", ""}, {"vi", "", ""}, {"zu", "", ""}, {"xh", "", ""}};
}

std::string AppLocale::formattingLocaleName() const { return formatting_.name(); }

// Language and country must both match, with no fallback: "pt" finds nothing because the entry is
// pt-BR, and "en-US" finds nothing because the entry for English has no country.
std::optional<Locale> AppLocale::supportedFor(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Split at every "-" or "_": the language, then the country; further
  // parts are ignored.
  Locale wanted;
  // For "pt_BR" the cut is 2, giving "pt" and "BR". Without a separator the cut is npos, so the
  // whole text is the language and the country stays empty. Text that starts with a separator has
  // no language and names nothing.
  std::size_t cut = text.find_first_of("-_");
  wanted.language = std::string(text.substr(0, cut));
  if (cut != std::string_view::npos) {
    std::string_view rest = text.substr(cut + 1);
    wanted.country = std::string(rest.substr(0, rest.find_first_of("-_")));
  }
  if (wanted.language.empty()) return std::nullopt;
  Locale canonical = wanted.canonical();
  for (const Locale& locale : supported()) {
    Locale candidate = locale.canonical();
    if (candidate.language == canonical.language && candidate.country == canonical.country) return locale;
  }
  return std::nullopt;
}

// Each preferred locale is tried in turn for an exact match, then language with script, then
// language with country, and these return at once. Weaker matches, by language alone or country
// alone, are remembered while later locales get their turn. At the end a language match wins over
// a country match, and with neither the first supported locale is used.
Locale AppLocale::basicResolution(const std::vector<Locale>& preferredLocales,
                                  const std::vector<Locale>& supportedLocales) {
  if (supportedLocales.empty()) return Locale{"en", "", ""};
  if (preferredLocales.empty()) return supportedLocales.front();
  const std::vector<Locale> preferred = canonicalAll(preferredLocales);
  const std::vector<Locale> supportedCanonical = canonicalAll(supportedLocales);
  // Tests the canonical form but returns the caller's own entry at the same index. When several
  // entries match, the first in the supported order wins.
  auto firstWhere = [&](auto&& matches) -> std::optional<Locale> {
    for (std::size_t i = 0; i < supportedCanonical.size(); ++i) {
      if (matches(supportedCanonical[i])) return supportedLocales[i];
    }
    return std::nullopt;
  };
  std::optional<Locale> languageMatch;
  std::optional<Locale> countryMatch;
  for (std::size_t index = 0; index < preferred.size(); ++index) {
    const Locale& wanted = preferred[index];
    if (auto exact = firstWhere([&](const Locale& s) { return s == wanted; })) return *exact;
    // The script and country steps ask for a script or country the
    // preferred locale names: a locale without one goes on to the language.
    if (!wanted.script.empty()) {
      if (auto match =
              firstWhere([&](const Locale& s) { return s.language == wanted.language && s.script == wanted.script; })) {
        return *match;
      }
    }
    if (!wanted.country.empty()) {
      if (auto match = firstWhere(
              [&](const Locale& s) { return s.language == wanted.language && s.country == wanted.country; })) {
        return *match;
      }
    }
    // This match comes from an earlier preferred locale. It is returned only now, after the
    // present locale has failed its closer matches. With es-MX, es-ES, en-US against en and es, es
    // is held at es-MX and returned at es-ES, before en-US is looked at.
    if (languageMatch) return *languageMatch;
    if (auto match = firstWhere([&](const Locale& s) { return s.language == wanted.language; })) {
      languageMatch = match;
      // Only the first preferred locale can settle on its language at once, and only when the next
      // one has another language or there is none. A later one waits: fr, es-MX, en-US against en,
      // es, en-US gives en-US, because that exact match comes before the held es.
      bool nextHasOtherLanguage = index + 1 >= preferred.size() || preferred[index + 1].language != wanted.language;
      if (index == 0 && nextHasOtherLanguage) return *match;
    }
    // Only the earliest country match is kept. It decides when no language matches at all: fr-BR
    // against the supported list gives pt-BR.
    if (!countryMatch && !wanted.country.empty()) {
      countryMatch = firstWhere([&](const Locale& s) { return s.country == wanted.country; });
    }
  }
  if (languageMatch) return *languageMatch;
  if (countryMatch) return *countryMatch;
  return supportedLocales.front();
}

// The device is asked anew on each call, so a changed language list is seen at the next
// resolution. Empty tags are skipped, and without a function the list is empty.
std::vector<Locale> AppLocale::devicePreferred() const {
  std::vector<Locale> out;
  if (!deviceLocales_) return out;
  for (const std::string& tag : deviceLocales_()) {
    if (tag.empty()) continue;
    out.push_back(Locale::parse(tag));
  }
  return out;
}

void AppLocale::use(const Locale& locale) {
  Locale formatting = locale;
  // A locale with its own country is used as it is. Otherwise the first device entry with the same
  // language and a country supplies one: en with fr-FR, en-GB on the device formats as en_GB. If
  // none does, the language stands alone.
  if (locale.country.empty()) {
    std::string language = locale.canonical().language;
    for (const Locale& device : devicePreferred()) {
      Locale canonical = device.canonical();
      if (canonical.language == language && !canonical.country.empty()) {
        formatting = Locale{language, "", canonical.country};
        break;
      }
    }
  }
  Locale canonicalFormatting = formatting.canonical();
  // The formatting locale is a language and a country: a script plays no part.
  canonicalFormatting.script.clear();
  // Both locales are compared, so a device going from en-GB to en-US still tells listeners
  // although the language stays en. A repeated resolution with the same result is silent.
  if (locale == current_ && canonicalFormatting == formatting_) return;
  current_ = locale;
  formatting_ = std::move(canonicalFormatting);
  listeners_.notify();
}

Future<void> AppLocale::load() {
  Future<void> data = initializeLocaleData();
  co_await data;
  loadChoice();
}

void AppLocale::loadChoice() {
  std::optional<std::string> stored;
  // The read comes before any change, so an exception from it leaves the override and the locales
  // untouched.
  if (preferences_) stored = preferences_->getString(kPreferenceKey);
  // Listeners of the override run inside this call, before use(), and still see the former
  // current().
  override_.set(supportedFor(stored.value_or("")));
  use(override_.value() ? *override_.value() : deviceChoice());
}

Future<void> AppLocale::set(std::optional<Locale> locale) {
  if (preferences_) {
    // Stored first: a listener of override may rebuild the window, and what
    // it rebuilds may write the preferences again (the window's frame), from
    // what the store holds.
    if (locale) {
      Future<void> stored = preferences_->setString(kPreferenceKey, locale->tag());
      co_await stored;
    } else {
      Future<void> removed = preferences_->remove(kPreferenceKey);
      co_await removed;
    }
  }
  // Reached only when the store has accepted the change, since a failed write or removal throws at
  // its co_await. The language in use is not touched here.
  override_.set(std::move(locale));
}

Locale AppLocale::resolve(const std::vector<Locale>& preferred, const std::vector<Locale>& supportedLocales) {
  Locale chosen = basicResolution(preferred, supportedLocales);
  use(chosen);
  return chosen;
}

Locale AppLocale::resolveCurrent() {
  // The override is resolved alone, so the device's languages cannot outrank it, though use()
  // still takes a missing country from them. An override outside the supported list falls back as
  // usual: en-GB gives en.
  if (override_.value()) return resolve({*override_.value()}, supported());
  return resolve(devicePreferred(), supported());
}

Locale AppLocale::deviceChoice() const { return basicResolution(devicePreferred(), supported()); }

std::string AppLocale::nativeName(const Locale& locale) {
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"en", "English"},
      {"af", "Afrikaans"},
      {"zh", "简体中文"},
      {"ar", "العربية"},
      {"id", "Bahasa Indonesia"},
      {"pt-BR", "Português (Brasil)"},
      {"es", "Español (Latinoamérica)"},
      {"th", "ไทย"},
      {"hi", "हिन्दी"},
      {"ur", "اردو"},
      {"ko", "한국어"},
      {"ja", "日本語"},
      {"vi", "Tiếng Việt"},
      {"zu", "isiZulu"},
      {"xh", "isiXhosa"},
      {"en-XA", "Pseudo: long text"},
      {"ar-XB", "Pseudo: right to left"},
  };
  std::string tag = locale.tag();
  // The comparison is with the exact tag, so keys must be written as tag() writes them. A newly
  // supported locale needs a row here, or its bare tag is shown.
  for (const auto& [key, name] : kNames) {
    if (key == tag) return std::string(name);
  }
  return tag;
}

AppLocalizations AppLocale::strings() const { return AppLocalizations(catalogue()); }

Catalogue AppLocale::catalogue() const {
  // Texts follow the current language and numbers the formatting locale, so English on an en-GB
  // device has the "en" texts with en_GB numbers.
  return lookupCatalogue(current_).withNumbers(&NumberFormats::forLocale(formattingLocaleName()));
}

}  // namespace qm::l10n
