/*
 * Merges a folder of JSON additions into a view of a message catalogue: new keys, texts, slot
 * words, aliases, accessor names and writing direction. Everything is checked against the manifest
 * and the shared data, which are only read. The files go through one reader object in a fixed
 * order, because later steps ask which keys exist and which texts are already given. Mistakes in
 * the entries are gathered as error lines in the result instead of thrown, so one run can report
 * many. A caller therefore has to look at the errors before it uses the rest.
 */
#include "tools/l10n/catalogue_additions.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::l10n::additions {

namespace {

// A type outside this set refuses the whole new key that uses it, not just the one placeholder.
const std::set<std::string, std::less<>> kPlaceholderTypes = {"text",        "int",     "int_plain", "count",
                                                              "count_plain", "percent", "choice",    "unread"};

// The subject of an error line. Key "save" with locale "af" gives: key "save" (locale af). An
// empty locale drops the parentheses, for errors about the key as a whole.
std::string where(const std::string& key, const std::string& locale) {
  return "key \"" + key + "\"" + (locale.empty() ? "" : " (locale " + locale + ")");
}


// Where a slot's word comes from: a kind's word, a word of the key's own
// meaning, or the listed English fallback.
struct SlotWord {
  std::optional<Value> text;
};

// Does the reading for one call. It keeps references to the caller's manifest and data, so it must
// not outlive them, and the manifest must be an object because it is opened with asMap()
// unchecked. An object serves for a single run(), which moves the gathered results out of it.
class Reader {
 public:
  Reader(std::filesystem::path folder, const Value& manifest, const std::map<std::string, Value, std::less<>>& data)
      : folder_(std::move(folder)), manifest_(manifest), data_(data) {
    for (const std::string& language : languages()) languageSet_.insert(language);
  }

  // The order of the steps matters. New keys come first, since isKey() has to know them before any
  // other entry is judged. Replacements, texts and slot words come before resolveAliases(), which
  // compares its rules with those texts and fills only the gaps they leave.
  Additions run() {
    std::error_code ec;
    // With the error code passed, a missing folder or a failed query gives false here instead of
    // an exception.
    if (!std::filesystem::is_directory(folder_, ec)) {
      error(folder_.string(), "is not a folder of catalogue additions");
      return std::move(out_);
    }
    Value texts = readJson("texts.json");
    Value slots = readJson("slots.json");
    Value names = readJson("names.json");
    Value same = readJson("same_in_every_language.json");
    Value directions = readJson("right_to_left.json");
    readNewKeys(texts);
    readReplaced(texts);
    readTexts(texts);
    readSlots(slots);
    readAliases(texts);
    resolveAliases();
    readNames(names);
    readSameInEveryLanguage(same);
    readRightToLeft(directions);
    // The English text may be the key's own or come through an alias, so the check asks
    // finalText() and can run only once the aliases are read.
    for (const NewKey& key : out_.newKeys) {
      if (!finalText(key.name, "en")) error("texts.json", where(key.name, "en") + ": a new key without an English text");
    }
    // Both maps are sorted by key and then language, so the output order does not depend on the
    // order in the files; additions come first, then replacements. The messages are moved out, so
    // no lookup through givenText() or finalText() may follow.
    for (auto& [pair, added] : added_) out_.texts.push_back(std::move(added));
    for (auto& [pair, replacement] : replaced_) out_.texts.push_back(std::move(replacement));
    return std::move(out_);
  }

 private:
  using Pair = std::pair<std::string, std::string>;  // key, language

  void error(const std::string& file, const std::string& text) { out_.errors.push_back("l10n_app/" + file + ": " + text); }

  // Gives an object whatever happens, so the read functions can call asMap() on the result at
  // once. A file that does not open counts as an empty object without an error, which makes each
  // file optional. Broken JSON or another top-level type is reported and then also counts as
  // empty.
  Value readJson(const std::string& file) {
    std::ifstream in(folder_ / file, std::ios::binary);
    if (!in) return Value::map(ValueMap());
    std::ostringstream text;
    text << in.rdbuf();
    try {
      Value value = jsonDecode(text.str(), JsonRepeatedKeys::refuse);
      if (!value.isMap()) {
        error(file, "is not a JSON object");
        return Value::map(ValueMap());
      }
      return value;
    } catch (const Error& e) {
      error(file, e.toString());
      return Value::map(ValueMap());
    }
  }

  // Gives null both for a missing field and for a value that is no object, so callers can look
  // into an entry before they know its shape. The pointer leads into the given value; the
  // documents are locals of run() and live until the reading ends.
  static const Value* field(const Value& object, std::string_view name) {
    return object.isMap() ? object.asMap().find(name) : nullptr;
  }

  // A new key counts from the moment readNewKeys() accepts it. One that was refused there is
  // unknown here, so its texts or aliases are reported as well.
  bool isKey(std::string_view key) const { return manifest_.asMap().contains(key) || newKeys_.contains(key); }

  // Looks at the shared data alone: replacements and additions do not show here. The checks that
  // forbid a second text for a pair rely on that.
  const Value* dataText(const std::string& key, const std::string& language) const {
    auto it = data_.find(language);
    if (it == data_.end() || !it->second.isMap()) return nullptr;
    return it->second.asMap().find(key);
  }

  // The text a pair has before the alias rules: the replacement of the
  // data's text, the data's, or an addition's.
  const Value* givenText(const std::string& key, const std::string& language) const {
    // The replacement has to be asked first, since a replaced pair has a data text too. The
    // additions cannot compete with either: add() refuses a pair the data has, and a replacement
    // is accepted only for a pair the data has.
    if (auto it = replaced_.find({key, language}); it != replaced_.end()) return &it->second.message;
    if (const Value* text = dataText(key, language)) return text;
    if (auto it = added_.find({key, language}); it != added_.end()) return &it->second.message;
    return nullptr;
  }

  // Records a text for a pair the data lacks; refuses a clash with the data
  // and a second addition for the same pair.
  void add(const std::string& file, const std::string& key, const std::string& language, Value message,
           const std::string& origin) {
    if (dataText(key, language) != nullptr) {
      error(file, where(key, language) + ": the data already has a text for this key and locale; remove the " +
                      origin + " here");
      return;
    }
    Pair pair{key, language};
    // The text recorded first stays and the later one is dropped. When texts.json and slots.json
    // both fill a pair, the error names the two origins as "text and slot", which tells where to
    // look.
    if (added_.contains(pair)) {
      error(file, where(key, language) + ": a second text for this key and locale (" + added_[pair].origin + " and " +
                      origin + ")");
      return;
    }
    added_[pair] = AddedText{key, language, std::move(message), origin};
  }

  // Accepts a new key only when its whole entry holds. A description may be missing and is then
  // empty, but "placeholders" must be a list, even if an empty one, so that a message without
  // arguments is stated as such.
  void readNewKeys(const Value& texts) {
    const Value* keys = field(texts, "keys");
    if (keys == nullptr) return;
    if (!keys->isMap()) {
      error("texts.json", "\"keys\" is not an object");
      return;
    }
    for (const auto& [name, entry] : keys->asMap()) {
      if (manifest_.asMap().contains(name)) {
        error("texts.json", where(name, "") + ": a new key that the data's manifest already has");
        continue;
      }
      if (!isIdentifier(name)) {
        error("texts.json", where(name, "") + ": not usable as an accessor's name");
        continue;
      }
      NewKey key{name, {}, {}};
      if (const Value* description = field(entry, "description"); description != nullptr && description->isText()) {
        key.description = description->asText();
      }
      const Value* placeholders = field(entry, "placeholders");
      if (placeholders == nullptr || !placeholders->isList()) {
        error("texts.json", where(name, "") + ": \"placeholders\" is not a list");
        continue;
      }
      bool ok = true;
      for (const Value& p : placeholders->asList()) {
        const Value* type = field(p, "type");
        const Value* argName = field(p, "name");
        // The type is what decides: a placeholder without a name is kept with an empty one, while
        // an unknown type ends the loop and refuses the key.
        if (type == nullptr || !type->isText() || !kPlaceholderTypes.contains(type->asText())) {
          error("texts.json", where(name, "") + ": a placeholder of no known type");
          ok = false;
          break;
        }
        key.placeholders.push_back({argName != nullptr && argName->isText() ? argName->asText() : "", type->asText()});
      }
      if (!ok) continue;
      // Reached only after every placeholder has passed, so isKey() and the output agree on which
      // new keys exist.
      newKeys_.insert(name);
      out_.newKeys.push_back(std::move(key));
    }
  }

  // "replaced": key -> locale -> {"data": the data's text as it stands,
  // "text": the text shown instead, "why": the reason}. The quoted data text
  // keeps the replacement honest: when a later copy of the shared data
  // changes the text, the replacement is refused until it is looked at again.
  void readReplaced(const Value& texts) {
    const Value* entries = field(texts, "replaced");
    if (entries == nullptr) return;
    if (!entries->isMap()) {
      error("texts.json", "\"replaced\" is not an object");
      return;
    }
    for (const auto& [key, byLocale] : entries->asMap()) {
      if (!isKey(key)) {
        error("texts.json", where(key, "") + ": a replacement of an unknown key");
        continue;
      }
      for (const auto& [language, entry] : byLocale.isMap() ? byLocale.asMap() : ValueMap()) {
        if (!knownLanguage("texts.json", key, language)) continue;
        const Value* data = field(entry, "data");
        const Value* text = field(entry, "text");
        const Value* why = field(entry, "why");
        const Value* own = dataText(key, language);
        // The checks go from the entry's shape to its sense, and only the first that fails is
        // reported. Say the entry quotes "Cancel" and gives "Stop". While the data reads "Cancel"
        // it is accepted; once the data reads "Abort" the quotation no longer matches and it is
        // refused; a text of "Cancel" would change nothing and is refused too.
        if (text == nullptr || why == nullptr || !why->isText() || why->asText().empty() || data == nullptr) {
          error("texts.json", where(key, language) +
                                  ": a replacement needs \"data\" (the data's text), \"text\" and \"why\"");
        } else if (own == nullptr) {
          error("texts.json", where(key, language) +
                                  ": the data has no text here to replace; give the text under \"texts\"");
        } else if (*own != *data) {
          error("texts.json", where(key, language) + ": the data's text is now " + jsonEncode(*own) +
                                  ", not the " + jsonEncode(*data) +
                                  " this replacement quotes; read the new text, then update or remove the "
                                  "replacement");
        } else if (*text == *own) {
          error("texts.json", where(key, language) + ": a replacement that reads as the data's text; remove it");
        } else {
          // Stored directly, because add() refuses any pair that has a data text, and here there
          // must be one. The last value sets a flag that the texts recorded by add() and by the
          // aliases leave at its default.
          replaced_[{key, language}] = AddedText{key, language, *text, "replaced", true};
        }
      }
    }
  }

  // Reports the unknown locale itself, so a caller only has to skip the entry.
  bool knownLanguage(const std::string& file, const std::string& key, const std::string& language) {
    if (languageSet_.contains(language)) return true;
    error(file, where(key, language) + ": no such catalogue locale");
    return false;
  }

  void readTexts(const Value& texts) {
    const Value* entries = field(texts, "texts");
    if (entries == nullptr) return;
    if (!entries->isMap()) {
      error("texts.json", "\"texts\" is not an object");
      return;
    }
    for (const auto& [key, byLocale] : entries->asMap()) {
      if (!isKey(key)) {
        error("texts.json", where(key, "") + ": unknown key (neither in the manifest nor new here)");
        continue;
      }
      if (!byLocale.isMap()) {
        error("texts.json", where(key, "") + ": not an object of locale -> message");
        continue;
      }
      for (const auto& [language, message] : byLocale.asMap()) {
        if (!knownLanguage("texts.json", key, language)) continue;
        // Holds even where the data has no English text for its key. For a key that is new here,
        // English is allowed, and run() later insists on it.
        if (language == "en" && !newKeys_.contains(key)) {
          error("texts.json", where(key, language) + ": the English text of a data key comes from the data");
          continue;
        }
        add("texts.json", key, language, message, "text");
      }
    }
  }

  // Works in three passes: it collects the words of each kind, then gives each listed slot its
  // word, and last checks that no slot marked in the manifest was left out. Every pair that is
  // settled goes into slotsSeen_, which the last pass reads.
  void readSlots(const Value& slots) {
    const Value* kinds = field(slots, "kinds");
    const Value* keys = field(slots, "slots");
    if (kinds != nullptr && !kinds->isMap()) {
      error("slots.json", "\"kinds\" is not an object");
      // From here on a value of the wrong shape is treated as missing, so the rest of the function
      // still runs and reports what it finds.
      kinds = nullptr;
    }
    // The words of each kind.
    std::map<std::string, std::map<std::string, std::optional<std::string>>, std::less<>> words;
    // A language in a kind's table has three states: a text is the word, an empty optional is a
    // listed fallback to English, and no entry at all means nobody decided, which is an error for
    // a slot that needs it.
    if (kinds != nullptr) {
      for (const auto& [kind, entry] : kinds->asMap()) {
        const Value* byLanguage = field(entry, "words");
        if (byLanguage == nullptr || !byLanguage->isMap()) {
          error("slots.json", "kind \"" + kind + "\": \"words\" is not an object");
          continue;
        }
        // Makes the table even if each of its words is then refused. A slot of this kind is then
        // told that its word is missing, not that the kind is.
        auto& table = words[kind];
        for (const auto& [language, word] : byLanguage->asMap()) {
          std::string context = "kind \"" + kind + "\" (locale " + language + ")";
          if (!languageSet_.contains(language) || language == "en") {
            error("slots.json", context + ": no translated catalogue locale");
            continue;
          }
          const Value* text = field(word, "text");
          const Value* from = field(word, "from");
          const Value* fallback = field(word, "fallback");
          if (text != nullptr) {
            // "_" and "&" are the marks toolkits put before a mnemonic letter, so "_Open" is
            // refused and "Open" is taken. The source message must be named but is not stored; it
            // is there for whoever reads the file.
            if (!text->isText() || text->asText().empty()) {
              error("slots.json", context + ": an empty word");
            } else if (text->asText().find_first_of("_&") != std::string::npos) {
              error("slots.json", context + ": the word keeps a mnemonic mark");
            } else if (from == nullptr || !from->isText() || from->asText().empty()) {
              error("slots.json", context + ": a word without the catalogue message it came from");
            } else {
              table[language] = text->asText();
            }
          } else if (fallback != nullptr && fallback->isText() && !fallback->asText().empty()) {
            // The reason is required but not kept. It is looked at only when there is no "text":
            // an entry with both is judged by its word.
            table[language] = std::nullopt;
          } else {
            error("slots.json", context + ": neither a word with its source nor a listed fallback with its reason");
          }
        }
      }
    }
    if (keys != nullptr && !keys->isMap()) {
      error("slots.json", "\"slots\" is not an object");
      keys = nullptr;
    }
    for (const auto& [key, entry] : keys != nullptr ? keys->asMap() : ValueMap()) {
      if (!isKey(key)) {
        error("slots.json", where(key, "") + ": unknown key");
        continue;
      }
      const Value* kind = field(entry, "kind");
      if (kind == nullptr || !kind->isText()) {
        error("slots.json", where(key, "") + ": no \"kind\"");
        continue;
      }
      std::vector<std::string> locales;
      // A list given here takes the place of the manifest's marks. If it leaves out a locale the
      // manifest marks, the last pass reports that slot as unfilled.
      if (const Value* listed = field(entry, "locales")) {
        if (!listed->isList()) {
          error("slots.json", where(key, "") + ": \"locales\" is not a list");
          continue;
        }
        for (const Value& l : listed->asList()) {
          if (l.isText() && knownLanguage("slots.json", key, l.asText())) locales.push_back(l.asText());
        }
      } else if (const Value* labels = field(*manifest_.asMap().find(key), "toolkit_labels"); labels && labels->isMap()) {
        for (const auto& [language, note] : labels->asMap()) locales.push_back(language);
      } else {
        error("slots.json", where(key, "") + ": no \"locales\", and the manifest marks no slot of this key");
        continue;
      }
      const Value* kindsByLocale = field(entry, "kinds");
      const Value* meaning = field(entry, "meaning");
      for (const std::string& language : locales) {
        // The kind is narrowed in steps: the entry's own, then the one under "kinds" for this
        // locale, then one named by a meaning exception. With kind "close" and "kinds" giving
        // "cancel" for af, the af slot takes the word of "cancel" and the other locales that of
        // "close".
        std::string slotKind = kind->asText();
        if (const Value* other = kindsByLocale ? field(*kindsByLocale, language) : nullptr; other && other->isText()) {
          slotKind = other->asText();
        }
        if (const Value* own = meaning ? field(*meaning, language) : nullptr) {
          // The key's meaning wins over the kind: a word of its own, another
          // kind's word, or English.
          const Value* why = field(*own, "why");
          if (why == nullptr || !why->isText() || why->asText().empty()) {
            error("slots.json", where(key, language) + ": a meaning exception without its reason");
            continue;
          }
          const Value* text = field(*own, "text");
          const Value* from = field(*own, "from");
          const Value* ownKind = field(*own, "kind");
          if (text != nullptr) {
            if (!text->isText() || text->asText().empty() || from == nullptr || !from->isText()) {
              error("slots.json", where(key, language) + ": a meaning word needs a text and its source");
            } else {
              // Marked as seen before add() runs, so a clash found there is reported once and does
              // not come back in the last pass as an unfilled slot.
              slotsSeen_.insert({key, language});
              add("slots.json", key, language, *text, "slot");
            }
            continue;
          }
          // An exception that names only a kind goes on to the common lookup below with that kind.
          // One with neither text nor kind says that the slot stays English.
          if (ownKind != nullptr && ownKind->isText()) {
            slotKind = ownKind->asText();
          } else {
            // A fallback to English is true only while the data has no text for the pair, so a
            // text that has since arrived there makes the entry out of date.
            if (dataText(key, language) != nullptr) {
              error("slots.json", where(key, language) + ": the data already has a text for this key and locale");
            }
            slotsSeen_.insert({key, language});
            continue;  // the listed fallback
          }
        }
        auto table = words.find(slotKind);
        if (table == words.end()) {
          error("slots.json", where(key, language) + ": kind \"" + slotKind + "\" has no words");
          continue;
        }
        auto word = table->second.find(language);
        if (word == table->second.end()) {
          error("slots.json",
                where(key, language) + ": kind \"" + slotKind + "\" has neither a word nor a listed fallback here");
          continue;
        }
        slotsSeen_.insert({key, language});
        // A word becomes an addition like any other. A listed fallback adds nothing: the missing
        // text is what lets English show, and only a contradiction with the data is reported.
        if (word->second) {
          add("slots.json", key, language, Value(*word->second), "slot");
        } else if (dataText(key, language) != nullptr) {
          error("slots.json", where(key, language) + ": the data already has a text for this key and locale");
        }
      }
    }
    // Every slot the manifest marks is filled or listed as a fallback.
    for (const auto& [key, entry] : manifest_.asMap()) {
      // Goes through the manifest rather than slots.json, so a slot that no entry mentions is
      // found too. Without a slots.json, each marked slot is reported here.
      const Value* labels = field(entry, "toolkit_labels");
      if (labels == nullptr || !labels->isMap()) continue;
      for (const auto& [language, note] : labels->asMap()) {
        if (!slotsSeen_.contains({key, language})) {
          error("slots.json", where(key, language) + ": a toolkit-label slot with neither a word nor a listed fallback");
        }
      }
    }
  }

  // Where a key's text comes from in one language: another key's text, in
  // the same language or, for a rule such as "xh has the zu text", another.
  struct Source {
    std::string key;
    std::string language;
  };

  // One source for each language the rule covers. A rule with "text_of" "ok" and "locale_of" xh
  // from zu gives af the source (ok, af) and xh the source (ok, zu). A language without an entry
  // is not touched by the rule.
  struct Alias {
    std::string key;
    std::map<std::string, Source> sourceByLanguage;
  };

  // Builds each rule in layers, where a later one overrides an earlier: the languages of
  // "text_of", less those under "except", then "other", then "locale_of". Texts are not looked up
  // yet, since an alias may lead to another alias that comes later in the file.
  void readAliases(const Value& texts) {
    const Value* entries = field(texts, "aliases");
    if (entries == nullptr) return;
    if (!entries->isMap()) {
      error("texts.json", "\"aliases\" is not an object");
      return;
    }
    for (const auto& [key, rule] : entries->asMap()) {
      if (!isKey(key)) {
        error("texts.json", where(key, "") + ": an alias of an unknown key");
        continue;
      }
      const Value* source = field(rule, "text_of");
      const Value* localeOf = field(rule, "locale_of");
      // Where "text_of" is present it must be text; where it is absent, "locale_of" has to be
      // there, or the rule would say nothing.
      if (source != nullptr ? !source->isText() : localeOf == nullptr) {
        error("texts.json", where(key, "") + ": an alias without \"text_of\" or \"locale_of\"");
        continue;
      }
      std::set<std::string> covered;
      if (source == nullptr) {
        // Only rules across locales: no language reads another key here.
      } else if (const Value* listed = field(rule, "locales")) {
        for (const Value& l : listed->isList() ? listed->asList() : ValueList()) {
          if (l.isText() && knownLanguage("texts.json", key, l.asText())) covered.insert(l.asText());
        }
      } else {
        // No list means every catalogue locale, English included.
        covered.insert(languages().begin(), languages().end());
      }
      // Takes languages out of the "text_of" part only; "other" and "locale_of" may still give an
      // excepted language a source.
      if (const Value* except = field(rule, "except")) {
        for (const Value& l : except->isList() ? except->asList() : ValueList()) {
          if (l.isText() && knownLanguage("texts.json", key, l.asText())) covered.erase(l.asText());
        }
      }
      Alias alias{key, {}};
      // The source is null only for a rule made of "locale_of" alone. Nothing was put into the
      // covered set then, so the loop does not run and the pointer is not followed.
      for (const std::string& language : covered) alias.sourceByLanguage[language] = {source->asText(), language};
      if (const Value* other = field(rule, "other")) {
        for (const auto& [language, otherSource] : other->isMap() ? other->asMap() : ValueMap()) {
          if (!knownLanguage("texts.json", key, language)) continue;
          if (!otherSource.isText()) {
            error("texts.json", where(key, language) + ": \"other\" names no key");
            continue;
          }
          alias.sourceByLanguage[language] = {otherSource.asText(), language};
        }
      }
      // "xh has the zu text": in the language named, the text that the source
      // (the key itself where no rule above names one) has in another.
      for (const auto& [language, from] : localeOf != nullptr && localeOf->isMap() ? localeOf->asMap() : ValueMap()) {
        if (!knownLanguage("texts.json", key, language)) continue;
        // A locale naming itself is refused: without "text_of" the key would become its own source
        // and the chain could not end in a text.
        if (!from.isText() || from.asText() == language || !knownLanguage("texts.json", key, from.asText())) {
          error("texts.json", where(key, language) + ": \"locale_of\" names no other catalogue locale");
          continue;
        }
        // Related languages may share a text, others not: xh from zu passes, as both are Nguni,
        // while af from zu is refused.
        if (languageFamily(from.asText()) != languageFamily(language)) {
          error("texts.json", where(key, language) + ": \"locale_of\" gives it the " + from.asText() + " text, but " +
                                  language + " (" + std::string(languageFamily(language)) + ") and " + from.asText() +
                                  " (" + std::string(languageFamily(from.asText())) +
                                  ") are of different families, so it would read in another language; give " +
                                  language + " a text of its own under \"texts\"");
          continue;
        }
        // Keeps the key an earlier layer chose and changes only the language: (ok, xh) becomes
        // (ok, zu). If no layer named a key, xh reads this same key's zu text.
        auto known = alias.sourceByLanguage.find(language);
        alias.sourceByLanguage[language] = {known != alias.sourceByLanguage.end() ? known->second.key : key,
                                            from.asText()};
      }
      bool sourcesKnown = true;
      // One source that is no key drops the whole rule, its good languages too, so aliases_ holds
      // only rules whose sources all exist.
      for (const auto& [language, source] : alias.sourceByLanguage) {
        const std::string& name = source.key;
        if (!isKey(name)) {
          error("texts.json", where(key, language) + ": an alias to \"" + name + "\", which is no key");
          sourcesKnown = false;
          break;
        }
      }
      if (!sourcesKnown) continue;
      aliases_[key] = std::move(alias);
    }
  }

  // The text a key shows in a language after the data and the additions, or
  // none (the listed fallback). Follows alias rules; a loop is reported once
  // and ends the chain.
  std::optional<Value> finalText(const std::string& key, const std::string& language) {
    if (const Value* text = givenText(key, language)) return *text;
    auto alias = aliases_.find(key);
    if (alias == aliases_.end()) return std::nullopt;
    auto source = alias->second.sourceByLanguage.find(language);
    if (source == alias->second.sourceByLanguage.end()) return std::nullopt;
    Pair pair{key, language};
    // The set holds the pairs on the chain being followed. If a reads b and b reads a, a start at
    // b goes to a and then meets b again, so the chain ends there without a text. The second set
    // keeps a later chain that closes at the same pair from repeating the error.
    if (visiting_.contains(pair)) {
      if (loopsReported_.insert(pair).second) {
        error("texts.json", where(key, language) + ": the alias chain loops back to this key");
      }
      return std::nullopt;
    }
    visiting_.insert(pair);
    std::optional<Value> text = finalText(source->second.key, source->second.language);
    // Taken out on the way back, so another chain may pass through this pair without being
    // mistaken for a loop.
    visiting_.erase(pair);
    return text;
  }

  void resolveAliases() {
    // The results are held back until all rules are judged. Each rule is thus compared with the
    // texts the data and the files give, never with a text another rule has just produced.
    std::vector<AddedText> fromAliases;
    for (const auto& [key, alias] : aliases_) {
      for (const auto& [language, source] : alias.sourceByLanguage) {
        std::optional<Value> target = finalText(source.key, source.language);
        const Value* own = givenText(key, language);
        // A text of its own is kept even when it differs from the source; the difference is an
        // error, not a correction. If the source has no text there is nothing to compare.
        if (own != nullptr) {
          // Both have texts: the rule must hold.
          if (target && *target != *own) {
            std::string in = source.language == language ? "" : source.language + " ";
            error("texts.json", where(key, language) + ": differs from the " + in + "text of \"" + source.key +
                                    "\", which the alias rule says it has");
          }
          continue;
        }
        // A source without a text leaves this pair without one as well, so the gap stays visible
        // instead of being filled with an empty message.
        if (target) fromAliases.push_back(AddedText{key, language, *target, "alias"});
      }
    }
    for (AddedText& text : fromAliases) {
      std::string key = text.key;
      std::string language = text.language;
      add("texts.json", key, language, std::move(text.message), "alias");
    }
  }

  // right_to_left.json: locale -> {"marked": [key, ...], "as_written": {key:
  // reason}}.
  void readRightToLeft(const Value& directions) {
    const std::string file = "right_to_left.json";
    for (const auto& [language, entry] : directions.asMap()) {
      // Two conditions: the locale must be in the catalogue and be written right to left. An entry
      // for "en" fails the second.
      if (!languageSet_.contains(language) || !isRightToLeftLanguage(language)) {
        error(file, "locale " + language + ": not a catalogue locale written right to left");
        continue;
      }
      // Looking the locale up creates its entries in the result, so a listed locale appears there
      // even when both its lists are empty.
      auto& marked = out_.marked[language];
      auto& asWritten = out_.asWritten[language];
      const Value* list = field(entry, "marked");
      for (const Value& key : list != nullptr && list->isList() ? list->asList() : ValueList()) {
        if (!key.isText() || !isKey(key.asText())) {
          error(file, "locale " + language + ": marks " + jsonEncode(key) + ", which is no key");
        } else if (!marked.insert(key.asText()).second) {
          error(file, where(key.asText(), language) + ": marked twice");
        }
      }
      // Read after the marked keys, because a key may be in one list only. One found in both stays
      // marked and is reported.
      const Value* kept = field(entry, "as_written");
      for (const auto& [key, reason] : kept != nullptr && kept->isMap() ? kept->asMap() : ValueMap()) {
        if (!isKey(key)) {
          error(file, where(key, language) + ": unknown key");
        } else if (!reason.isText() || reason.asText().empty()) {
          error(file, where(key, language) + ": shown as written without the reason");
        } else if (marked.contains(key)) {
          error(file, where(key, language) + ": both marked and shown as written");
        } else {
          asWritten[key] = reason.asText();
        }
      }
    }
  }

  // Gives keys further accessor names. Several names may read the same key, but a name must lead
  // to a key and not to another name, so there are no chains to follow here.
  void readNames(const Value& names) {
    for (const auto& [name, key] : names.asMap()) {
      if (!isIdentifier(name)) {
        error("names.json", "name \"" + name + "\": not usable as an accessor's name");
      } else if (isKey(name)) {
        error("names.json", "name \"" + name + "\": is itself a key, which the name would shadow");
      } else if (!key.isText() || !isKey(key.asText())) {
        error("names.json", "name \"" + name + "\": reads " + jsonEncode(key) + ", which is no key");
      } else {
        out_.names[name] = key.asText();
      }
    }
  }

  // Keeps the reason for each key listed. The texts themselves are not compared here.
  void readSameInEveryLanguage(const Value& same) {
    for (const auto& [key, reason] : same.asMap()) {
      if (!isKey(key)) {
        error("same_in_every_language.json", where(key, "") + ": unknown key");
      } else if (!reason.isText() || reason.asText().empty()) {
        error("same_in_every_language.json", where(key, "") + ": listed without the reason its text needs no translation");
      } else {
        out_.sameInEveryLanguage[key] = reason.asText();
      }
    }
  }

  std::filesystem::path folder_;
  const Value& manifest_;
  const std::map<std::string, Value, std::less<>>& data_;
  std::set<std::string, std::less<>> languageSet_;
  std::set<std::string, std::less<>> newKeys_;
  std::map<Pair, AddedText> added_;
  std::map<Pair, AddedText> replaced_;
  // The key and locale pairs of slots that have a word or a listed fallback.
  std::set<Pair> slotsSeen_;
  std::map<std::string, Alias, std::less<>> aliases_;
  std::set<Pair> visiting_;
  std::set<Pair> loopsReported_;
  Additions out_;
};

}  // namespace

// Allows ASCII letters and "_" anywhere and digits after the first character: "ok_2" passes, while
// "2ok", "a-b" and the empty string do not. The ranges are written out so that the result does not
// depend on the C locale.
bool isIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}


// Compares whole codes. A further right-to-left locale in languages() has to be named here too, or
// readRightToLeft() refuses its entry.
bool isRightToLeftLanguage(std::string_view language) { return language == "ar" || language == "ur"; }

// Tells which locales may borrow each other's texts through "locale_of". Script counts as well as
// speech: hi and ur have different entries, so neither can take the other's text, while es and pt
// can.
std::string_view languageFamily(std::string_view language) {
  static constexpr std::pair<std::string_view, std::string_view> kFamilies[] = {
      {"en", "Anglo-Frisian Germanic"},
      {"af", "Low Franconian Germanic"},
      {"ar", "Arabic"},
      {"es", "West Iberian Romance"},
      {"pt", "West Iberian Romance"},
      {"hi", "Hindustani in Devanagari"},
      {"ur", "Hindustani in Perso-Arabic script"},
      {"id", "Malayic"},
      {"ja", "Japonic"},
      {"ko", "Koreanic"},
      {"th", "Tai"},
      {"vi", "Vietic"},
      {"xh", "Nguni"},
      {"zu", "Nguni"},
      {"zh", "Sinitic"},
  };
  for (const auto& [code, family] : kFamilies) {
    if (code == language) return family;
  }
  // A code outside the table is a family of its own and so matches no other. The view returned
  // here is the caller's own, and must not be kept longer than the string behind it.
  return language;
}

// Returns the same vector at each call, which readAliases() needs when it takes begin() and end()
// from two calls. The codes are the only locales that the checks accept.
const std::vector<std::string>& languages() {
  static const std::vector<std::string> all = {"en", "af", "ar", "es", "hi", "id", "ja", "ko",
                                                "pt", "th", "ur", "vi", "xh", "zh", "zu"};
  return all;
}

Additions readAdditions(const std::filesystem::path& folder, const Value& manifest,
                        const std::map<std::string, Value, std::less<>>& data) {
  // The reader opens the manifest without looking at its type, so anything but an object has to be
  // turned away here.
  if (!manifest.isMap()) {
    Additions out;
    out.errors.emplace_back("manifest.json: not a JSON object; the additions were not read");
    return out;
  }
  return Reader(folder, manifest, data).run();
}

}  // namespace qm::l10n::additions
