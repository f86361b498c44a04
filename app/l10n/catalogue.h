#pragma once

// `Catalogue`: the message catalogue of one locale, a small value (the
// locale's name and a pointer to shared immutable data), cheap to make and
// to copy. The typed accessors (`AppLocalizations`, one member per key) are
// generated at build time into app/l10n/app_localizations.h over this class;
// include that header only where texts are read.
//
// Seventeen catalogue locales: the fifteen languages of the data ("af",
// "ar", "en", "es", "hi", "id", "ja", "ko", "pt", "th", "ur", "vi", "xh",
// "zh", "zu") and two pseudo-locales derived from the English texts, "en_XA"
// (long text) and "ar_XB" (right to left); see pseudo_locale.h.
//
// The data is compiled into the program. A locale's file is parsed when its
// catalogue is first looked up (with the English one), each message when it
// is first used, each pseudo-locale message when first used; all of it is
// kept for the life of the process. Catalogues may be used from any thread.
//
// The texts are the shared data (resources/l10n) and, for the keys and
// locales it lacks, the project's additions (resources/l10n_app: the words of
// the toolkit's own labels, texts and keys the data lacks, alias rules).
// A key that has no text in a locale after both shows exactly what the
// English catalogue shows for it, with the English branches, plural rules and
// number data (the listed fallback; the catalogue checker writes the list).
// Nothing here throws once a catalogue is looked up: a message that cannot
// be evaluated (the catalogue checker keeps such data out) shows the English
// text, else the key's name, and is logged once.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/l10n/locale.h"
#include "app/l10n/message_format.h"
#include "platform/log/errors.h"

namespace qm::l10n {

class NumberFormats;

namespace detail {
class LocaleCatalogue;
}

// A lookup of a locale the catalogue does not serve. Text form: the message
// alone.
class UnsupportedLocaleError : public Error {
 public:
  explicit UnsupportedLocaleError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string toString() const override { return message_; }

 private:
  std::string message_;
};

class Catalogue {
 public:
  // The catalogue locale's name: "en", "pt", "en_XA", "ar_XB", ...
  std::string_view localeName() const;

  // The text of a key (an index of the key enumeration) with its arguments,
  // one per placeholder in order (Arg::unread() for an unread one, which
  // takes its fixed value where the texts use it). Never throws; an index
  // beyond the keys gives an empty text.
  std::string message(std::size_t key, std::span<const Arg> args) const;

  // Whether the locale has a text of its own for the key, from the data or
  // the additions (false: the listed English fallback). The pseudo-locales
  // have every key.
  bool hasOwnText(std::size_t key) const;

  // The same catalogue writing the numbers of its messages in the forms of a
  // formatting locale (its digits and grouping), as `Formats` writes every
  // other number of a screen; null: the catalogue's own forms (ASCII digits,
  // the language's grouping).
  Catalogue withNumbers(const NumberFormats* numbers) const {
    Catalogue bound = *this;
    bound.numbers_ = numbers;
    return bound;
  }
  const NumberFormats* numbers() const { return numbers_; }

 protected:
  explicit Catalogue(const detail::LocaleCatalogue* data) : data_(data) {}
  std::string text(std::size_t key) const { return message(key, {}); }
  std::string format(std::size_t key, std::initializer_list<Arg> args) const {
    return message(key, std::span<const Arg>(args.begin(), args.size()));
  }

 private:
  friend Catalogue lookupCatalogue(const Locale& locale);
  friend std::optional<Catalogue> catalogueNamed(std::string_view localeName);
  const detail::LocaleCatalogue* data_;
  const NumberFormats* numbers_ = nullptr;
};

// The catalogue of a locale, tested in this order on canonical codes:
// language "ar" with country "XB" → ar_XB; "en" with "XA" → en_XA; then the
// language alone ("pt_BR" → pt, "in_ID" → id). Throws UnsupportedLocaleError
// "AppLocalizations.delegate failed to load unsupported locale \"fr\". …"
// for any other language. Parses the locale's data on first use.
Catalogue lookupCatalogue(const Locale& locale);

// Whether lookupCatalogue serves the locale: its canonical language is one
// of the fifteen.
bool isCatalogueSupported(const Locale& locale);

// The catalogue of a catalogue locale's exact name ("en_XA"), or none.
std::optional<Catalogue> catalogueNamed(std::string_view localeName);

// The seventeen catalogue locale names, in alphabetical order.
std::span<const std::string_view> catalogueLocaleNames();

// The keys, in catalogue order (the key enumeration's).
std::size_t catalogueKeyCount();
std::string_view catalogueKeyName(std::size_t key);
// The key's placeholder kinds, one letter each in argument order: t text,
// s choice, i integer, p integerPlain, c count, k countPlain, % percent,
// u unread.
std::string_view catalogueKeyArgKinds(std::size_t key);
std::optional<std::size_t> catalogueKeyIndex(std::string_view name);

// The fixed value of an unread argument that a key's texts still use: the
// manifest declares the argument unread and its description names what every
// locale shows in its place (walletFormNameTooShort counts 3,
// coinsNoneStandsOutBody writes 10). None where the texts do not use it.
std::optional<Arg> unreadArgumentValue(std::size_t key, std::size_t index);

}  // namespace qm::l10n
