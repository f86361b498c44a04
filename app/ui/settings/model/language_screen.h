#pragma once

// `LanguageScreen`: the state of the language settings page: a row that
// follows the device, then one row per supported language in their order,
// each with its native name, the chosen one checked. Choosing applies at
// once (the application's language is resolved again, which relabels and,
// for Arabic and Urdu, flips the window) and is stored by `AppLocale`.
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_locale.h"
#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"

namespace qm::ui {

struct LanguageRow {
  // None for the device row.
  std::optional<l10n::Locale> locale;
  std::string title;
  // The device row's: the native name of the language the device resolves
  // to; empty for the others.
  std::string subtitle;
  bool checked = false;
};

class LanguageScreen : public app::ListenableService {
 public:
  LanguageScreen(l10n::AppLocale& locale, std::function<l10n::Formats()> formats);
  ~LanguageScreen() override;
  LanguageScreen(const LanguageScreen&) = delete;
  LanguageScreen& operator=(const LanguageScreen&) = delete;

  std::string title() const;
  std::vector<LanguageRow> rows() const;
  std::string note() const;

  // Sets the choice (none: follow the device) and applies it. The choice
  // already made is set again. The page may be rebuilt, and this object
  // gone, when it returns.
  static void choose(l10n::AppLocale& locale, std::optional<l10n::Locale> choice);

 private:
  l10n::AppLocale& locale_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
};

}  // namespace qm::ui
