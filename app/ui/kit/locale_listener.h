#pragma once

// `QtLocaleListener`: keeps Qt in step with the application's language.
// Whenever AppLocale's locale in use changes (and once at construction) it
// makes the formatting locale Qt's default QLocale, so the few texts Qt's own
// controls format (numbers in spin boxes, dates in pickers) read as the rest
// of the application's; sets the application's layout direction: right to
// left for Arabic, Urdu and the pseudo-locale ar_XB, left to right for every
// other language; and gives Qt its own translations for the language (the
// menu of a text field, the file panels, the standard buttons), from Qt's
// qtbase catalogues in its translations folder (Debian's
// qt6-translations-l10n). Qt has them for ar, es, ja, ko, pt (Brazil) and zh;
// every other language keeps Qt's English there. Rebuilding the screens in
// the new language is the application root's: the change of Qt's
// translations announces nothing of its own, so each view writes its texts
// once, when the root announces the change.
//
// Use on the user-interface loop, with the QApplication made; the listener
// must not outlive the AppLocale.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/app_locale.h"

class QLayout;
class QString;
class QAbstractButton;
class QLabel;
class QWidget;

namespace qm::l10n {
class AppLocalizations;
class Formats;
}  // namespace qm::l10n

namespace qm::ui {

class QtLocaleListener {
 public:
  explicit QtLocaleListener(l10n::AppLocale& appLocale);
  ~QtLocaleListener();
  QtLocaleListener(const QtLocaleListener&) = delete;
  QtLocaleListener& operator=(const QtLocaleListener&) = delete;

  // Whether the locale's language is written right to left (ar, ur).
  static bool isRightToLeft(const l10n::Locale& locale);

  // The name of Qt's own catalogue for a locale ("qtbase_pt_BR"), or empty
  // where Qt has none for its language.
  static std::string toolkitCatalogue(const l10n::Locale& locale);

 private:
  class ToolkitTranslator;

  void apply();

  l10n::AppLocale& appLocale_;
  std::unique_ptr<ToolkitTranslator> toolkit_;
  std::uint64_t listener_;
};

// Calls `write` whenever `view` is told that the language changed, so a view
// that writes its texts when it renders writes them again in the language
// now in use, where it stands. The call stops with the view.
void followLanguage(QWidget* view, std::function<void()> write);

// `make`'s widget in a holder that makes it again, in the language then in
// use, on a change of language: for content that holds nothing typed or
// chosen (a question, a list of choices). The overlay around it is named
// after `title` again, and a control that had the focus hands it to its
// namesake in the new content.
QWidget* madeAgainOnLanguageChange(std::function<QWidget*()> make, std::function<QString()> title);

// Gives `layout` the margins `start`, `top`, `end` and `bottom`, `start` on
// the side where reading begins (left to right: the left; right to left:
// the right), and swaps them again whenever `owner`'s direction changes: Qt
// keeps a layout's left and right margins as they were set, so a header
// with uneven sides would otherwise keep them unmirrored.
void setDirectionalMargins(QLayout* layout, QWidget* owner, int start, int top, int end, int bottom);

// A page's fixed texts, each written from the language in use when added
// and again on every change of language, after which the page renders (what
// was typed or chosen stays: only texts are written).
class FixedTexts {
 public:
  using Write = std::function<void(const l10n::AppLocalizations&)>;
  using Text = std::function<std::string(const l10n::AppLocalizations&)>;
  explicit FixedTexts(std::function<l10n::Formats()> formats);
  void add(Write write) const;
  void label(QLabel* label, Text text) const;
  void button(QAbstractButton* button, Text text) const;
  // A field's label and the field's accessible name, the same text.
  void field(QLabel* label, QWidget* field, Text text) const;
  // Starts following the language for `view`; `render` may be empty.
  void follow(QWidget* view, std::function<void()> render) const;

 private:
  std::function<l10n::Formats()> formats_;
  std::shared_ptr<std::vector<Write>> writes_;
};

// Tells every widget of `window` that the language changed (Qt hands
// QEvent::LanguageChange down to every child, the dialogs, sheets and menus
// the window owns as windows of their own included, each once): each view
// writes its texts again in place, so no screen is left or rebuilt.
void announceLanguageChange(QWidget* window);

}  // namespace qm::ui
