// The satoshi field's formatter on a 16-digit entry beside Formats.integer
// of the same number, the one step of its work that writes the text (the
// formatter adds reading the digits back to ASCII twice, dropping leading
// zeros and placing the caret). The edit typed: the last digit appended to
// the grouped 15 digits before it, the caret at the end. In en and ar_EG
// (whose digits and marks are not ASCII).

#include <benchmark/benchmark.h>

#include <string>

#include "app/l10n/formats.h"
#include "app/ui/widgets/model/amount_input.h"

namespace qm::ui {
namespace {

const char* const kLocales[] = {"en", "ar_EG"};
constexpr std::int64_t kSixteenDigits = 1'234'567'890'123'456;

l10n::Formats formatsFor(int index) {
  const l10n::Locale locale = l10n::Locale::parse(kLocales[index]);
  return l10n::Formats(kLocales[index], locale, l10n::lookupCatalogue(locale));
}

void BM_GroupedSatsSixteenDigits(benchmark::State& state) {
  const l10n::Formats f = formatsFor(static_cast<int>(state.range(0)));
  const std::string before = f.integer(kSixteenDigits / 10);
  const std::string typed = before + f.localNumber("6");
  const EditingValue old = EditingValue::caretAt(before, characterCount(before));
  const EditingValue edit = EditingValue::caretAt(typed, characterCount(typed));
  for (auto _ : state) benchmark::DoNotOptimize(GroupedSats::format(f, old, edit));
  state.SetLabel(kLocales[state.range(0)]);
}

void BM_FormatsIntegerSixteenDigits(benchmark::State& state) {
  const l10n::Formats f = formatsFor(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(f.integer(kSixteenDigits));
  state.SetLabel(kLocales[state.range(0)]);
}

BENCHMARK(BM_GroupedSatsSixteenDigits)->DenseRange(0, 1);
BENCHMARK(BM_FormatsIntegerSixteenDigits)->DenseRange(0, 1);

}  // namespace
}  // namespace qm::ui
