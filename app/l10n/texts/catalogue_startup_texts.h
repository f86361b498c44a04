#pragma once

// The start-up's texts from the catalogue, in the language the application
// shows at the moment each is asked (the start-up screen follows a language
// change without being rebuilt).

#include <memory>

#include "app/services/startup/startup_texts.h"

namespace qm::l10n {
class AppLocale;
}

namespace qm::app {

// `locale` must outlive the texts.
std::shared_ptr<const StartupTexts> catalogueStartupTexts(const l10n::AppLocale& locale);

}  // namespace qm::app
