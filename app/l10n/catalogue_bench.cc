// Messages through the catalogue beside raw ICU doing the same work, and the
// cost of a locale's first message in a fresh process.
//
// The mesh title (a plural part and two grouped integers) in ar and hi, with
// a count that no exact branch takes, so both sides ask the plural rules:
// the catalogue (key lookup, the parsed message, plural choice, two numbers
// in the locale's pattern, insertion) against PluralRules::select, a cached
// LocalizedNumberFormatter and the concatenation of the same pieces. The
// mesh title has English text only, so the catalogue shows it by English
// rules in both; a key with texts of its own in ar and hi (a plural part
// with a grouped count) is measured the same way.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "app/l10n/app_localizations.h"

namespace qm::l10n {
namespace {

constexpr std::int64_t kPeers = 1234;
constexpr std::int64_t kOnline = 5678;

// ICU with nothing around it: rules and formatters made once.
struct RawIcu {
  explicit RawIcu(const char* language) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale(language);
    rules.reset(icu::PluralRules::forLocale(locale, status));
    icu::Locale numbers(locale);
    numbers.setKeywordValue("numbers", "latn", status);
    grouped = icu::number::NumberFormatter::with().grouping(UNUM_GROUPING_ON_ALIGNED).locale(numbers);
  }
  void append(std::int64_t n, std::string& out) const {
    UErrorCode status = U_ZERO_ERROR;
    grouped.formatInt(n, status).toString(status).toUTF8String(out);
  }
  std::unique_ptr<icu::PluralRules> rules;
  icu::number::LocalizedNumberFormatter grouped;
};

// Registered first: the parent process must not have used the catalogue
// before it forks.
long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// From a process that has not used the catalogue to the first message of a
// locale (its file and the English one parsed, the rules and formatters
// made): each iteration forks a child that does it once and reports the time
// and the resident memory it added.
void BM_FirstMessage(benchmark::State& state, const char* locale) {
  double addedKiB = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      long before = residentKiB();
      auto start = std::chrono::steady_clock::now();
      AppLocalizations strings = lookupAppLocalizations(Locale::parse(locale));
      std::string text = strings.walletsPaneEmpty();
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      double report[2] = {seconds, static_cast<double>(residentKiB() - before)};
      ssize_t written = write(fds[1], report, sizeof report);
      _exit(written == sizeof report && !text.empty() ? 0 : 1);
    }
    close(fds[1]);
    double report[2] = {0, 0};
    ssize_t got = read(fds[0], report, sizeof report);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof report || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the child failed");
      break;
    }
    state.SetIterationTime(report[0]);
    addedKiB += report[1];
  }
  state.counters["rss_added_KiB"] = benchmark::Counter(addedKiB, benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_FirstMessage, en, "en")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_FirstMessage, ar, "ar")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_FirstMessage, hi, "hi")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CatalogueMesh(benchmark::State& state, const char* locale) {
  AppLocalizations strings = lookupAppLocalizations(Locale::parse(locale));
  const auto key = static_cast<std::size_t>(L10nKey::overviewPaneMesh);
  const Arg args[] = {Arg::ofCount(kPeers), Arg::ofInt(kOnline)};
  for (auto _ : state) benchmark::DoNotOptimize(strings.message(key, args));
}
BENCHMARK_CAPTURE(BM_CatalogueMesh, ar, "ar");
BENCHMARK_CAPTURE(BM_CatalogueMesh, hi, "hi");

void BM_RawIcuMesh(benchmark::State& state, const char* locale) {
  RawIcu icu(locale);
  for (auto _ : state) {
    std::string out = "Mesh · ";
    icu::UnicodeString category = icu.rules->select(static_cast<double>(kPeers));
    if (category == icu::UnicodeString(u"one")) {
      out += "1 peer";
    } else {
      icu.append(kPeers, out);
      out += " peers";
    }
    out += " · ";
    icu.append(kOnline, out);
    out += " online";
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_RawIcuMesh, ar, "ar");
BENCHMARK_CAPTURE(BM_RawIcuMesh, hi, "hi");

// The typed accessor, as screens call it (the data writes both numbers of
// this key as plain digits).
void BM_CatalogueMeshAccessor(benchmark::State& state, const char* locale) {
  AppLocalizations strings = lookupAppLocalizations(Locale::parse(locale));
  for (auto _ : state) benchmark::DoNotOptimize(strings.overviewPaneMesh(kPeers, kOnline));
}
BENCHMARK_CAPTURE(BM_CatalogueMeshAccessor, ar, "ar");

// A key with its own ar and hi texts: "{0} identities remain" and its kin.
void BM_CatalogueOwnPlural(benchmark::State& state, const char* locale) {
  AppLocalizations strings = lookupAppLocalizations(Locale::parse(locale));
  for (auto _ : state) benchmark::DoNotOptimize(strings.nukeIdentitiesRemain(kPeers));
}
BENCHMARK_CAPTURE(BM_CatalogueOwnPlural, ar, "ar");
BENCHMARK_CAPTURE(BM_CatalogueOwnPlural, hi, "hi");

void BM_RawIcuOwnPlural(benchmark::State& state, const char* locale) {
  RawIcu icu(locale);
  // The pieces of the locale's other branch around the count.
  const std::string before = std::string(locale) == "ar" ? "بقيت " : "";
  const std::string after = std::string(locale) == "ar" ? " هوية" : " पहचानें बची हैं";
  for (auto _ : state) {
    std::string out;
    icu::UnicodeString category = icu.rules->select(static_cast<double>(kPeers));
    benchmark::DoNotOptimize(category);
    out += before;
    icu.append(kPeers, out);
    out += after;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_RawIcuOwnPlural, ar, "ar");
BENCHMARK_CAPTURE(BM_RawIcuOwnPlural, hi, "hi");

// Pseudo-locale texts are derived on first use and kept.
void BM_CataloguePseudoMesh(benchmark::State& state) {
  AppLocalizations strings = lookupAppLocalizations(Locale::parse("ar_XB"));
  for (auto _ : state) benchmark::DoNotOptimize(strings.overviewPaneMesh(kPeers, kOnline));
}
BENCHMARK(BM_CataloguePseudoMesh);

}  // namespace
}  // namespace qm::l10n
