#pragma once

// `LanguageScreen`: the state of the language settings page: a row that
// follows the device, then one row per supported language in their order,
// each with its native name, the chosen one checked. A choice is stored
// first and applied once it is stored (the application's language is
// resolved again, which relabels and, for Arabic and Urdu, flips the
// window; the page itself may be made again and this object go): so what
// the window shows is what the next start opens in. A choice that cannot
// be stored changes nothing, and the page says so. Use on the
// user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_locale.h"
#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"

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
  // The line that says the last choice could not be stored and nothing
  // changed; none while no choice failed (a new choice clears it).
  std::optional<std::string> failure() const;

  // Stores the choice (none: follow the device) and applies it, as apply()
  // does; a choice that cannot be stored sets failure() and is logged. The
  // choice already made is stored again. This object may be gone when the
  // future completes (the page made again in the new language); the future
  // never fails.
  Future<void> choose(std::optional<l10n::Locale> choice);

  // Stores the choice and, once it is stored, applies it: sets the choice,
  // whose listeners rebuild what shows it, and resolves the language in
  // use. Fails as AppLocale::set does, changing nothing.
  static Future<void> apply(l10n::AppLocale& locale, std::optional<l10n::Locale> choice);

 private:
  l10n::AppLocale& locale_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  bool failed_ = false;
  Lifetime life_;
};

}  // namespace qm::ui
