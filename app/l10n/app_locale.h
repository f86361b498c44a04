#pragma once

// `AppLocale`: the application's language. It holds the fifteen supported
// locales in the order the language settings list them, the user's choice
// (`override`, absent while the application follows the device), the locale
// in use (`current`) with the formatting locale that goes with it, and the
// choice's persistence under the preference "app_locale" (a language tag,
// "pt-BR"; absent while following the device).
//
// The formatting locale is the current language completed with the
// device's country ("en" on a device that prefers en-GB formats as
// "en_GB"). It is kept here as a value and passed to every formatter by
// name: ICU's process-wide default locale is never changed, since the
// workers in the same process use ICU at the same time.
//
// Who drives it: the program's entry awaits load() once before the first
// screen; the language settings call set(); the application root listens to
// override() and, as a toolkit's locale resolution would, calls
// resolveCurrent() when it changes and when the device's languages change.
// Everything runs on the user-interface loop; the object must outlive the
// futures of load() and set().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "platform/async/future.h"
#include "platform/async/listener_list.h"

namespace qm::host {
class Preferences;
}

namespace qm::l10n {

class AppLocalizations;

// A locale or none, with listeners told of every change. A listener may
// destroy others' owners (a rebuild of the window takes its pages away):
// a listener removed while the others run is not run (listener_list.h).
class LocaleOverride {
 public:
  const std::optional<Locale>& value() const { return value_; }
  // Sets the value; listeners run when it differs from the one before.
  void set(std::optional<Locale> value);

  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t id) { listeners_.remove(id); }

 private:
  std::optional<Locale> value_;
  ListenerList listeners_;
};

class AppLocale {
 public:
  static constexpr const char* kPreferenceKey = "app_locale";

  // `preferences` may be null (nothing is read or stored); `deviceLocales`
  // gives the device's preferred languages as tags, most preferred first
  // (null: none).
  AppLocale(std::shared_ptr<host::Preferences> preferences, std::function<std::vector<std::string>()> deviceLocales);

  // en, af, zh, ar, id, pt_BR, es, th, hi, ur, ko, ja, vi, zu, xh: a new list
  // on each call. English, the first, is the fallback of the resolution.
  static std::vector<Locale> supported();

  // The user's choice; absent while the application follows the device.
  LocaleOverride& override() { return override_; }
  const LocaleOverride& override() const { return override_; }

  // The locale in use (English until load() or a resolution has run).
  const Locale& current() const { return current_; }
  // The locale dates and numbers are formatted for, and its name ("en_GB",
  // "pt_BR", "th"), as formatters take it.
  const Locale& formattingLocale() const { return formatting_; }
  std::string formattingLocaleName() const;

  // Runs initializeLocaleData(), reads "app_locale" and sets override to
  // the supported locale it names (or none: a stored text that names none,
  // such as "pt", "en-XA" or damaged text, is ignored and left stored), then
  // uses the override, or the device's choice when there is none. Fails
  // when the locale data or the preferences cannot be read, leaving the
  // state as it was.
  Future<void> load();
  // What load() does after the locale data: reads "app_locale" and uses the
  // locale it names, or the device's choice. At once and without a loop, for
  // texts printed before one runs (the catalogue's texts need no locale
  // data; dates and numbers do). Throws when the preferences cannot be read,
  // leaving the state as it was.
  void loadChoice();

  // Stores the locale's tag under "app_locale" (for none, removes the key)
  // and, once it is stored, sets override to it, so whatever its listeners
  // rebuild is made with the choice already kept: the next start opens in
  // it and no later write of the preferences brings the one before back.
  // Fails with the store's PreferencesException when it cannot be stored,
  // changing nothing. Without preferences, sets override at once. The
  // locale is taken as given.
  Future<void> set(std::optional<Locale> locale);

  // The basic resolution of `preferred` against `supported`, which then
  // becomes the locale in use.
  Locale resolve(const std::vector<Locale>& preferred, const std::vector<Locale>& supported);
  // resolve() with the override alone when one is set, else with the
  // device's preferred locales, against supported().
  Locale resolveCurrent();

  // The basic resolution of the device's preferred locales against
  // supported(); changes nothing.
  Locale deviceChoice() const;

  // The locale's name in its own language, by language tag ("pt-BR" →
  // "Português (Brasil)"); any locale outside the table gives its tag.
  static std::string nativeName(const Locale& locale);

  // The catalogue of the current locale, made anew on each call. Include
  // app/l10n/app_localizations.h where it is used.
  AppLocalizations strings() const;
  // The same as the base class (no generated header needed).
  Catalogue catalogue() const;

  // Listeners run after every change of current() or formattingLocale().
  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t id) { listeners_.remove(id); }

 private:
  // The supported locale that a stored text names, or none.
  static std::optional<Locale> supportedFor(std::string_view text);
  // The basic locale-list resolution.
  static Locale basicResolution(const std::vector<Locale>& preferred, const std::vector<Locale>& supported);
  std::vector<Locale> devicePreferred() const;
  void use(const Locale& locale);

  std::shared_ptr<host::Preferences> preferences_;
  std::function<std::vector<std::string>()> deviceLocales_;
  LocaleOverride override_;
  Locale current_{"en", "", ""};
  Locale formatting_{"en", "", ""};
  ListenerList listeners_;
};

}  // namespace qm::l10n
