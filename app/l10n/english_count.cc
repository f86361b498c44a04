/*
 * Writes a count as digits, a blank and the noun form that agrees with it. The BigInt overload
 * hands counts that fit 64 bits to the other one, so both choose nouns alike, and the satoshi
 * helpers only supply the nouns.
 */
#include "app/l10n/english_count.h"

#include "app/l10n/catalogue.h"
#include "app/l10n/locale_rules.h"

namespace qm::l10n {

const Catalogue& englishCatalogue() {
  static const Catalogue catalogue = *catalogueNamed("en");
  return catalogue;
}

namespace {

// Only the noun of a count: `one` for 1, `other` otherwise.
std::string_view englishNoun(std::int64_t n, std::string_view one, std::string_view other) {
  // Every category but `one` takes the second noun, so 0 and 21 do too.
  return LocaleRules::forLocale("en").category(n) == PluralCategory::one ? one : other;
}

}  // namespace

std::string englishCount(std::int64_t n, std::string_view one, std::string_view other) {
  std::string out;
  appendPlainDigits(n, out);
  out += ' ';
  out += englishNoun(n, one, other);
  return out;
}

std::string englishCount(const BigInt& n, std::string_view one, std::string_view other) {
  // Beyond 64 bits the number cannot be 1, so no plural rule needs asking.
  if (const std::optional<std::int64_t> small = n.tryToInt64()) return englishCount(*small, one, other);
  return n.toString() + " " + std::string(other);
}

std::string englishSatoshisOfBsv(std::int64_t n) { return englishCount(n, "satoshi of BSV", "satoshis of BSV"); }
std::string englishSatoshisOfBsv(const BigInt& n) { return englishCount(n, "satoshi of BSV", "satoshis of BSV"); }
std::string englishSats(std::int64_t n) { return englishCount(n, "sat", "sats"); }
std::string englishSats(const BigInt& n) { return englishCount(n, "sat", "sats"); }

}  // namespace qm::l10n
