// The catalogue checker as a program, run by ctest over resources/l10n:
//
//   qm_l10n_check <catalogue folder>
//
// Prints every error and warning (catalogue_checker.h), then the number of
// keys each locale shows in English; exits 1 when there is an error.

#include <iostream>

#include "tools/l10n/catalogue_checker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qm_l10n_check <catalogue folder>\n";
    return 2;
  }
  qm::l10n::check::CheckReport report = qm::l10n::check::checkCatalogue(argv[1]);
  for (const std::string& line : report.errors) std::cout << "error: " << line << "\n";
  for (const std::string& line : report.warnings) std::cout << "warning: " << line << "\n";
  std::cout << "Texts shown in English (listed fallback):";
  for (const std::string& language : qm::l10n::check::catalogueLanguages()) {
    auto it = report.fallbacks.find(language);
    if (it != report.fallbacks.end()) std::cout << " " << language << " " << it->second;
  }
  std::cout << "\n" << report.errors.size() << " errors, " << report.warnings.size() << " warnings\n";
  return report.ok() ? 0 : 1;
}
