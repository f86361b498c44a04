/*
 * Splits a language tag into language, script and country and joins them again with "-" or "_".
 * Parsing tells the later parts apart by length and ASCII character class alone. canonical() sends
 * the underscore form through ICU and reads the three fields back.
 */
#include "app/l10n/locale.h"

#include <unicode/locid.h>

#include <vector>

namespace qm::l10n {

namespace {

bool isAlpha(std::string_view s) {
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return !s.empty();
}

bool isDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string joined(const Locale& locale, char separator) {
  std::string out = locale.language;
  for (const std::string* part : {&locale.script, &locale.country}) {
    if (part->empty()) continue;
    out += separator;
    out += *part;
  }
  return out;
}

}  // namespace

Locale Locale::parse(std::string_view tag) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t cut = tag.find_first_of("-_");
    // On the last piece `cut` is npos and substr() takes the rest, so `parts` has at least one
    // entry and parts[0] exists even for an empty tag.
    parts.push_back(tag.substr(0, cut));
    if (cut == std::string_view::npos) break;
    tag.remove_prefix(cut + 1);
  }
  Locale out;
  out.language = lower(parts[0]);
  // Advances only when a script was taken: "pt-BR" tests index 1 as the country, "zh-Hant-TW"
  // index 2.
  std::size_t next = 1;
  if (next < parts.size() && parts[next].size() == 4 && isAlpha(parts[next])) {
    out.script = upper(parts[next].substr(0, 1)) + lower(parts[next].substr(1));
    ++next;
  }
  if (next < parts.size() &&
      ((parts[next].size() == 2 && isAlpha(parts[next])) || (parts[next].size() == 3 && isDigits(parts[next])))) {
    out.country = upper(parts[next]);
  }
  return out;
}

std::string Locale::tag() const { return joined(*this, '-'); }

std::string Locale::name() const { return joined(*this, '_'); }

Locale Locale::canonical() const {
  if (language.empty()) return *this;
  icu::Locale icu = icu::Locale::createCanonical(name().c_str());
  // A bogus ICU locale carries no usable codes, so the original is returned unchanged.
  if (icu.isBogus()) return *this;
  Locale out;
  out.language = icu.getLanguage();
  out.script = icu.getScript();
  out.country = icu.getCountry();
  return out;
}

}  // namespace qm::l10n
