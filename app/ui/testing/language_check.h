#pragma once

// Whether a change of language reached every text a window shows: the texts
// of its visible widgets (labels, buttons, fields' hints, group and tab
// titles, list items, tooltips and accessible names), its title and its
// menu bar with every menu's items, walked from the widget tree.
//
// A text that still holds an English word after a change to another
// language is left behind, unless the word is one the target language writes
// as it is (a brand or protocol name its own texts keep, "BSV", "MCP"): the
// catalogue says which, never a list kept here. Only words of the English
// catalogue count, and only those the window showed in English, so numbers,
// addresses and names from outside (shown isolated, U+2068 … U+2069) never
// do. The short message at the bottom of the window (the snack bar), said
// at one moment and gone after it, is left out.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QtCore/QString>

#include "app/l10n/catalogue.h"

class QWidget;

namespace qm::ui::testing {

// One text on screen: where it is ("QLabel#overviewTitle text") and what it
// reads.
struct ShownText {
  std::string where;
  QString text;
};

// Every text shown under `root`, its window's title and menu bar included;
// hidden widgets (and those of hidden pages) are left out.
std::vector<ShownText> shownTexts(QWidget* root);

// The texts of shownTexts, each as "where: text", in no order: what a page
// changed into a language shows against what a fresh one in it shows.
std::multiset<std::string> shownTextSet(QWidget* root);

// The words of a catalogue's texts: runs of two or more Latin letters, from
// every key written with sample values.
std::set<QString> catalogueWords(const l10n::Catalogue& catalogue);

// The Latin words of a shown text, outside its isolated spans.
std::set<QString> latinWords(const QString& text);

// One line per text under `root` that holds a word of the English
// catalogue which `target` does not write as it is: in a pseudo-locale, a
// text that did not come from the catalogue (or sample data that reads as
// English).
std::vector<std::string> englishWordsShown(QWidget* root, const l10n::Catalogue& target);

// The texts shown while English, then checked after each change.
class LanguageProbe {
 public:
  // Records the English words that `root` shows now.
  explicit LanguageProbe(QWidget* root);

  // One line per text under `root` that still holds an English word it
  // showed before, which `target` does not write as it is.
  std::vector<std::string> leftInEnglish(QWidget* root, const l10n::Catalogue& target) const;

  // The English words recorded (for a test that checks it saw the pane).
  const std::set<QString>& englishShown() const { return englishShown_; }

 private:
  std::set<QString> englishShown_;
};

// A widget that stays open while its language changes to each of
// `languages` in turn: `choose` makes one the language in use, the change is
// announced to `root` as the application announces it, and `after` runs
// the caller's own checks. Returns one line per text left in English after
// a change ("ar: …"), and a line when `root` showed no English to begin
// with.
std::vector<std::string> leftAfterChanges(QWidget* root, const std::vector<const char*>& languages,
                                          const std::function<void(const char*)>& choose,
                                          const std::function<void(const char*)>& after = nullptr);

}  // namespace qm::ui::testing
