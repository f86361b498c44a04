#pragma once

// The project's own additions to the shared catalogue data
// (resources/l10n_app): what the accessor generator compiles in and the
// checker verifies, read the same way by both. Needs only the JSON reader,
// so the generator can use it before app/l10n exists.
//
// Three files:
// - slots.json: the words of the toolkit's own labels (back, copy, paste,
//   close, delete, ...), one per (label kind, language), each with the
//   catalogue message it was taken from, or a listed English fallback where
//   no toolkit catalogue has the language; and the (key, locale) slots that
//   show them, by kind, with the cases where the key's meaning needs another
//   word than its kind's.
// - texts.json: new keys (manifest shape), texts for (key, locale) pairs the
//   data lacks, texts that replace the data's (each naming the data's text
//   it replaces and why), and alias rules: a key that reads, in the locales a
//   rule covers, as another key's text there, or as a text of another locale
//   of the same family (es and pt, xh and zu: "es has the pt text"; a rule
//   across families would show another language's text, and is refused).
// - names.json: other names under which screens call a key; each becomes an
//   accessor of that key, never a second text.
// - same_in_every_language.json: key -> the reason its text reads the same in
//   every language (a brand or protocol name, a symbol). Such a key needs only
//   its English text; every other key needs a text in all fifteen languages.
// - right_to_left.json: per right-to-left locale (ar, ur), the keys whose
//   texts the build writes after a right-to-left mark (U+200F, "marked"), and
//   those shown as written, each with its reason ("as_written"). A text that
//   begins with a Latin word or with a text placeholder takes its direction
//   from that word wherever a widget reads the direction from the first
//   strong letter (a label, a tooltip): the mark makes it read right to left.
//
// An addition never gives a text for a (key, locale) that the data already
// has, but by a replacement that quotes the data's text: a later copy of the
// shared data that fills a gap shows up here as a clash to remove, and one
// that changes a replaced text as a replacement to look at again. Alias
// rules are checked, not filled, where both texts exist.

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/value.h"

namespace qm::l10n::additions {

// The fifteen catalogue languages, English first.
const std::vector<std::string>& languages();

// Letters, digits and "_", not starting with a digit: the form of a key and
// of an argument's name (the generator also refuses C++'s own words).
bool isIdentifier(std::string_view s);

struct Placeholder {
  std::string name;
  std::string type;
};

struct NewKey {
  std::string name;
  std::string description;
  std::vector<Placeholder> placeholders;
};

// The languages written right to left: ar and ur.
bool isRightToLeftLanguage(std::string_view language);

// The family a language's written texts belong to, narrow enough that two
// languages of one family may share a text ("West Iberian Romance" for es
// and pt, "Nguni" for xh and zu); every other language is a family of its
// own here (Hindi and Urdu share a spoken language but not a script).
std::string_view languageFamily(std::string_view language);

// A text the additions give to a (key, locale) the data lacks, or one that
// replaces the data's.
struct AddedText {
  std::string key;
  std::string language;
  Value message;       // in the data's message shapes
  std::string origin;  // "slot", "text", "alias" or "replaced"
  bool replacesData = false;
};

struct Additions {
  std::vector<NewKey> newKeys;  // in file order, after the manifest's keys
  std::vector<AddedText> texts;
  std::map<std::string, std::string, std::less<>> names;  // other name -> key
  // Keys whose English text serves every language -> the reason.
  std::map<std::string, std::string, std::less<>> sameInEveryLanguage;
  // Right-to-left locale -> the keys whose texts are written after a
  // right-to-left mark.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> marked;
  // Right-to-left locale -> key -> the reason its text is shown as written.
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> asWritten;
  // Every fault, each naming the file, the key and the locale.
  std::vector<std::string> errors;
};

// Reads the additions in `folder` over the data: its manifest (a JSON
// object, key -> entry) and each language's texts (key -> message). A
// missing folder is a fault; a missing file in it counts as empty.
Additions readAdditions(const std::filesystem::path& folder, const Value& manifest,
                        const std::map<std::string, Value, std::less<>>& data);

}  // namespace qm::l10n::additions
