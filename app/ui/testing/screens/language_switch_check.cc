#include "app/ui/testing/screens/language_switch_check.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/testing/screens/scene.h"

namespace qm::ui::screens {

namespace {

// One program shows one scene at a time, on its one user-interface thread.
struct LanguageState {
  // While a check builds and shows its scene before the change.
  bool replacing = false;
  std::vector<std::string> asked;
  std::optional<std::string> unreached;
  struct OnChange {
    QPointer<QObject> owner;
    std::function<void()> apply;
  };
  std::vector<OnChange> onChange;
};

LanguageState& state() {
  static LanguageState s;
  return s;
}

}  // namespace

std::optional<std::string> languageStartedIn(const std::string& language) {
  if (language == "ar" || language == "ja") return std::string("en");
  if (language == "en") return std::string("ar");
  return std::nullopt;
}

std::optional<std::string> knownLanguageDifference(const std::string& scene) {
  // Every scene follows a change of language: none is known to differ. A
  // scene whose views cannot yet is named here by the prefix of its name,
  // with why.
  static const std::vector<std::pair<std::string, std::string>> kKnown;
  for (const auto& [prefix, why] : kKnown) {
    if (scene.rfind(prefix, 0) == 0) return std::string(why);
  }
  return std::nullopt;
}

std::string sceneLanguage(const std::string& language) {
  LanguageState& s = state();
  if (!s.replacing) return language;
  const std::optional<std::string> start = languageStartedIn(language);
  if (!start) return language;
  if (std::find(s.asked.begin(), s.asked.end(), language) == s.asked.end()) s.asked.push_back(language);
  return *start;
}

l10n::Formats demoFormats(const std::string& language) {
  const l10n::Locale locale = l10n::Locale::parse(language);
  return l10n::Formats(language, locale, l10n::lookupCatalogue(locale));
}

l10n::Formats sceneFormats(const std::string& language) { return demoFormats(sceneLanguage(language)); }

std::function<l10n::Formats()> sceneFormatsNow(const std::string& language) {
  return [language] { return sceneFormats(language); };
}

bool sceneRightToLeft(const std::string& language) {
  return l10n::isRightToLeft(l10n::Locale::parse(sceneLanguage(language)));
}

Qt::LayoutDirection sceneDirection(const std::string& language) {
  return sceneRightToLeft(language) ? Qt::RightToLeft : Qt::LeftToRight;
}

void onSceneLanguageChange(QObject* owner, std::function<void()> apply) {
  // Only a check changes the language of a scene.
  if (state().replacing) state().onChange.push_back({QPointer<QObject>(owner), std::move(apply)});
}

void sceneNoLanguageChange(std::string why) {
  if (state().replacing) state().unreached = std::move(why);
}

StartedInAnotherLanguage::StartedInAnotherLanguage() {
  LanguageState& s = state();
  s = LanguageState{};
  s.replacing = true;
}

StartedInAnotherLanguage::~StartedInAnotherLanguage() { state() = LanguageState{}; }

const std::vector<std::string>& StartedInAnotherLanguage::asked() const { return state().asked; }

const std::optional<std::string>& StartedInAnotherLanguage::unreached() const { return state().unreached; }

void StartedInAnotherLanguage::change(QWidget* window) {
  LanguageState& s = state();
  s.replacing = false;
  // As the program's locale listener does first: the application's
  // direction follows the language, and so does the window the scene gave
  // its direction.
  const Qt::LayoutDirection direction =
      s.asked.empty() ? window->layoutDirection() : sceneDirection(s.asked.front());
  QGuiApplication::setLayoutDirection(direction);
  window->setLayoutDirection(direction);
  // The hooks may add hooks (a page made again): run the ones there now.
  const std::vector<LanguageState::OnChange> onChange = s.onChange;
  for (const LanguageState::OnChange& hook : onChange) {
    if (hook.owner != nullptr) hook.apply();
  }
  announceLanguageChange(window);
}

}  // namespace qm::ui::screens
