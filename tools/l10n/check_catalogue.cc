// The catalogue checker as a program, run by ctest over resources/l10n and
// the project's additions:
//
//   qm_l10n_check <catalogue folder> [<additions folder> <fallback list>]
//
// Prints every error and warning (catalogue_checker.h), then the number of
// keys each locale shows in English; with the additions it also writes the
// full list of those keys (key and locale per line, a count per locale) to
// the fallback list file, on every run, so that it can be read as texts
// arrive. Exits 1 when there is an error.

#include <filesystem>
#include <fstream>
#include <iostream>

#include "tools/l10n/catalogue_checker.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::cerr << "usage: qm_l10n_check <catalogue folder> [<additions folder> <fallback list>]\n";
    return 2;
  }
  qm::l10n::check::CheckReport report =
      argc == 2 ? qm::l10n::check::checkCatalogue(argv[1]) : qm::l10n::check::checkCatalogue(argv[1], argv[2]);
  for (const std::string& line : report.errors) std::cout << "error: " << line << "\n";
  for (const std::string& line : report.warnings) std::cout << "warning: " << line << "\n";
  std::cout << "Texts shown in English (listed fallback):";
  for (const std::string& language : qm::l10n::check::catalogueLanguages()) {
    auto it = report.fallbacks.find(language);
    if (it != report.fallbacks.end()) std::cout << " " << language << " " << it->second;
  }
  std::cout << "\n";
  if (argc == 4) {
    std::filesystem::path list = argv[3];
    std::error_code ec;
    if (list.has_parent_path()) std::filesystem::create_directories(list.parent_path(), ec);
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    out << qm::l10n::check::fallbackListText(report);
    if (!out) {
      std::cerr << "qm_l10n_check: " << list.string() << ": cannot be written\n";
      return 1;
    }
    std::cout << "The list: " << list.string() << "\n";
  }
  std::cout << report.errors.size() << " errors, " << report.warnings.size() << " warnings\n";
  return report.ok() ? 0 : 1;
}
