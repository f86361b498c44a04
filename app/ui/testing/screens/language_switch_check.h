#pragma once

// The screenshot program's check that a change of language at run time
// leaves a screen as a fresh start in the new language paints it: each
// scene shot in English, Arabic or Japanese is built again started in
// another language (English in Arabic, so the direction turns back to left
// to right; Arabic and Japanese in English, so the direction turns and the
// script changes), shown, and changed into its own language as the program
// changes it; the two pictures must be the same. The scene's demo data stay
// what they were shot with (a wallet keeps its name through a change of
// language), so only what the language gives differs until the change.

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qm::ui::screens {

// The language a scene shot in `language` is started in for the check, or
// none where the language is not checked.
std::optional<std::string> languageStartedIn(const std::string& language);

// Why the scene named `scene` is known to differ after a change of language
// (its views write these texts once when they are made), or none. The check
// still pictures such a scene and names it on every run, with the reason,
// but does not fail on it; any other difference fails the run.
std::optional<std::string> knownLanguageDifference(const std::string& scene);

// While one lives, sceneLanguage gives each checked language the one it is
// started in, and records what the scene being built asks.
class StartedInAnotherLanguage {
 public:
  StartedInAnotherLanguage();
  ~StartedInAnotherLanguage();
  StartedInAnotherLanguage(const StartedInAnotherLanguage&) = delete;
  StartedInAnotherLanguage& operator=(const StartedInAnotherLanguage&) = delete;

  // The checked languages the scene asked for (it is started in each one's
  // start), in the order first asked.
  const std::vector<std::string>& asked() const;
  // Why no change of language reaches the scene as it shows, when it said
  // so (sceneNoLanguageChange).
  const std::optional<std::string>& unreached() const;

  // Changes the scene shown in `window` into the language it was asked in,
  // as the program changes its language: sceneLanguage gives that language
  // from now on, the window and the application take its direction, what
  // the scene asked to run on a change runs, and every widget of the window
  // is told that the language changed.
  void change(QWidget* window);
};

}  // namespace qm::ui::screens
