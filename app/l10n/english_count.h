#pragma once

// Counts in the English the program writes for other programs to read (the
// agent endpoint's answers and the reasons it logs): the number in plain
// ASCII digits, a blank, and the noun in the form that English's plural
// rules (ICU's, the rules the catalogue's plural parts are chosen by) give
// that number, so that an answer reads "1 satoshi of BSV" and "2 satoshis of
// BSV", never "1 satoshis". Texts for people come from the catalogue
// instead.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/value/bigint.h"

namespace qm::l10n {

class Catalogue;

// The English catalogue, for what those answers take from it (a contact's
// shown name, an error's sentence); made on first use and kept.
const Catalogue& englishCatalogue();

// "1 payment" for (1, "payment", "payments"); "0 payments", "2 payments".
std::string englishCount(std::int64_t n, std::string_view one, std::string_view other);
// The same for a count that may not fit in 64 bits (such a count is never
// "one").
std::string englishCount(const BigInt& n, std::string_view one, std::string_view other);
// The amounts those answers name most: "1 satoshi of BSV" and "2 satoshis
// of BSV"; the short "1 sat" and "2 sats".
std::string englishSatoshisOfBsv(std::int64_t n);
std::string englishSatoshisOfBsv(const BigInt& n);
std::string englishSats(std::int64_t n);
std::string englishSats(const BigInt& n);

}  // namespace qm::l10n
