#pragma once

// The texts start-up and the root of the window show: the product's name,
// the step texts, the error screen's title and button, and the restore
// notification. This base gives the English ones; the catalogue's are in
// app/l10n/texts (`catalogueStartupTexts`), which reads each in the
// language the application shows at the moment it is asked.

#include <memory>
#include <string>

#include "app/l10n/catalogue.h"
#include "app/services/startup/startup_step.h"

namespace qm::app {

class AppError;
struct RestoreReport;

class StartupTexts {
 public:
  virtual ~StartupTexts() = default;
  virtual std::string productName() const { return "Quillmoor"; }
  virtual std::string step(StartupStep step) const;
  virtual std::string startupErrorTitle() const { return "Initialization Error"; }
  virtual std::string startupErrorRestart() const { return "Restart App"; }
  virtual std::string restoreNotificationTitle() const { return "Backup restored"; }
  virtual std::string restoreNotificationPartlyTitle() const { return "Backup partly restored"; }
  // The sentence that sums a restore up ("Back: 2 wallets, 3 contacts.").
  virtual std::string restoreBackText(const RestoreReport& report) const;
  // The text of an error for a person.
  virtual std::string errorText(const AppError& error) const;
  // The catalogue of the language shown now, for the services that raise
  // notices on their own (a refused payment).
  virtual l10n::Catalogue words() const;
};

}  // namespace qm::app
