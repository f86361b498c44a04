// Amounts the user types, in satoshis or in BSV, in the locales whose marks
// differ (the comma or the point as decimal mark, the point, the apostrophe
// or U+00A0 as group mark, Arabic-Indic digits, Indian grouping): any text
// reads as none or an amount within (0, 21,000,000 BSV]; an amount read
// shows as field and BSV texts that read back to it; a satoshi text that
// reads also reads as the same count with its group marks dropped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/services/amounts.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qm::app::AmountUnit;
  using qm::app::Amounts;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string_view locale : {"en", "de", "fr", "de-CH", "ar-EG", "en-IN"}) {
    const std::optional<std::int64_t> loose = Amounts::readSats(text, locale);
    if (loose) QM_FUZZ_CHECK(*loose >= 0);
    for (const AmountUnit unit : {AmountUnit::sats, AmountUnit::bsv}) {
      const std::optional<std::int64_t> sats = Amounts::parse(text, unit, locale);
      if (!sats) continue;
      QM_FUZZ_CHECK(*sats > 0 && *sats <= Amounts::kMaxSats);
      if (unit == AmountUnit::sats) QM_FUZZ_CHECK(loose == sats);
      QM_FUZZ_CHECK(Amounts::parse(Amounts::fieldText(*sats, unit, locale), unit, locale) == sats);
      QM_FUZZ_CHECK(Amounts::parse(Amounts::bsvText(*sats, locale), AmountUnit::bsv, locale) == sats);
    }
  }
  return 0;
}
