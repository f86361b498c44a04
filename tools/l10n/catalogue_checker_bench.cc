// The whole catalogue check (the shared data and the project's additions:
// every message parsed and checked, the additions resolved, the fallback
// list made) beside a bare parse of the same files with the JSON reader, so
// the check stays a small multiple of reading its input.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/value/json.h"
#include "tools/l10n/catalogue_checker.h"

namespace qm::testing {
extern const char* const kSourceDir;
}

namespace qm::l10n::check {
namespace {

std::filesystem::path resources() { return std::filesystem::path(testing::kSourceDir) / "resources"; }

void BM_WholeCheck(benchmark::State& state) {
  for (auto _ : state) {
    CheckReport report = checkCatalogue(resources() / "l10n", resources() / "l10n_app");
    if (!report.ok()) state.SkipWithError(report.errors.front().c_str());
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_WholeCheck)->Unit(benchmark::kMillisecond);

// The same files read and parsed, nothing else.
void BM_BareParse(benchmark::State& state) {
  std::vector<std::filesystem::path> files = {resources() / "l10n" / "manifest.json"};
  for (const std::string& language : catalogueLanguages()) files.push_back(resources() / "l10n" / (language + ".json"));
  for (const char* name : {"slots.json", "texts.json", "names.json"}) files.push_back(resources() / "l10n_app" / name);
  for (auto _ : state) {
    for (const std::filesystem::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      Value value = jsonDecode(text.str(), JsonRepeatedKeys::refuse);
      benchmark::DoNotOptimize(value);
    }
  }
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::l10n::check
