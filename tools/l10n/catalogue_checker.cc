#include "tools/l10n/catalogue_checker.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "app/l10n/catalogue.h"
#include "app/l10n/locale_rules.h"
#include "app/l10n/message.h"
#include "app/l10n/message_format.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "tools/l10n/catalogue_additions.h"

namespace qm::l10n::check {

namespace {

const std::set<std::string, std::less<>> kMarkers = {"HOST",         "SAMPLE_DOMAIN", "EXAMPLE_HOST", "EXAMPLE_IPV4",
                                                     "LEGAL_FORM",   "SEAT_COUNTRY",  "EXPLORER"};
const std::set<std::string, std::less<>> kPlaceholderTypes = {"text",        "int",     "int_plain", "count",
                                                              "count_plain", "percent", "choice",    "unread"};
const std::set<std::string, std::less<>> kExactBranches = {"=0", "zero", "one", "two"};
const std::set<std::string, std::less<>> kCategoryBranches = {"zero", "one", "two", "few", "many", "other"};

struct KeyEntry {
  std::string name;
  std::vector<std::string> types;
  std::set<std::string, std::less<>> locales;
  std::map<std::string, std::string, std::less<>> sameTextAs;
};

class Checker {
 public:
  Checker(std::filesystem::path folder, std::optional<std::filesystem::path> additions, CheckOptions options)
      : folder_(std::move(folder)), additions_(std::move(additions)), options_(options) {}

  CheckReport run() {
    readManifest();
    for (const std::string& language : catalogueLanguages()) checkLocale(language);
    checkSameTexts();
    if (additions_ && manifestRead_) checkAdditions();
    checkPlaceholdersMatchEnglish();
    listFallbacks();
    if (additions_ && manifestRead_) {
      checkCompleteness();
      checkGlossaries();
      checkRightToLeft();
    }
    return std::move(report_);
  }

 private:
  void error(const std::string& file, const std::string& text) { report_.errors.push_back(file + ": " + text); }
  void warning(const std::string& file, const std::string& text) { report_.warnings.push_back(file + ": " + text); }

  static std::string where(const std::string& key, const std::string& locale) {
    return "key \"" + key + "\"" + (locale.empty() ? "" : " (locale " + locale + ")");
  }

  std::optional<Value> readJson(const std::string& file) {
    std::ifstream in(folder_ / file, std::ios::binary);
    if (!in) {
      error(file, "cannot be read");
      return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
      Value value = jsonDecode(text.str(), JsonRepeatedKeys::refuse);
      if (!value.isMap()) {
        error(file, "is not a JSON object");
        return std::nullopt;
      }
      return value;
    } catch (const Error& e) {
      error(file, e.toString());
      return std::nullopt;
    }
  }

  void readManifest() {
    const std::string file = "manifest.json";
    std::optional<Value> manifest = readJson(file);
    if (!manifest) return;
    manifest_ = *manifest;
    const std::set<std::string, std::less<>> languages(catalogueLanguages().begin(), catalogueLanguages().end());
    for (const auto& [name, entry] : manifest->asMap()) {
      KeyEntry key{name, {}, {}, {}};
      if (!entry.isMap()) {
        error(file, where(name, "") + ": not an object");
        continue;
      }
      const Value* placeholders = entry.asMap().find("placeholders");
      if (placeholders == nullptr || !placeholders->isList()) {
        error(file, where(name, "") + ": \"placeholders\" is not a list");
      } else {
        for (const Value& p : placeholders->asList()) {
          const Value* type = p.isMap() ? p.asMap().find("type") : nullptr;
          if (type == nullptr || !type->isText() || !kPlaceholderTypes.contains(type->asText())) {
            error(file, where(name, "") + ": a placeholder of no known type");
            key.types.emplace_back("unread");
          } else {
            key.types.push_back(type->asText());
          }
        }
      }
      const Value* locales = entry.asMap().find("locales");
      if (locales == nullptr || !locales->isList()) {
        error(file, where(name, "") + ": \"locales\" is not a list");
      } else {
        for (const Value& l : locales->asList()) {
          if (!l.isText() || !languages.contains(l.asText())) {
            error(file, where(name, "") + ": \"locales\" names " + jsonEncode(l) + ", which is no locale file");
          } else {
            key.locales.insert(l.asText());
          }
        }
        if (!key.locales.contains("en")) error(file, where(name, "") + ": no English text listed");
      }
      if (const Value* same = entry.asMap().find("same_text_as")) {
        if (!same->isMap()) {
          error(file, where(name, "") + ": \"same_text_as\" is not an object");
        } else {
          for (const auto& [locale, partner] : same->asMap()) {
            if (!partner.isText()) {
              error(file, where(name, locale) + ": \"same_text_as\" names no key");
            } else {
              key.sameTextAs[locale] = partner.asText();
            }
          }
        }
      }
      index_[name] = keys_.size();
      keys_.push_back(std::move(key));
    }
    for (const KeyEntry& key : keys_) {
      for (const auto& [locale, partner] : key.sameTextAs) {
        if (!index_.contains(partner)) {
          error(file, where(key.name, locale) + ": \"same_text_as\" names \"" + partner + "\", which is no key");
        }
      }
    }
    manifestRead_ = true;
  }

  void checkLocale(const std::string& language) {
    const std::string file = language + ".json";
    std::optional<Value> texts = readJson(file);
    if (!texts) return;
    texts_[language] = *texts;
    if (!manifestRead_) return;
    const ValueMap& map = texts->asMap();
    for (const auto& [name, message] : map) {
      auto it = index_.find(name);
      if (it == index_.end()) {
        error(file, where(name, language) + ": unknown key (not in the manifest)");
        continue;
      }
      const KeyEntry& key = keys_[it->second];
      if (!key.locales.contains(language)) {
        error(file, where(name, language) + ": a text in a locale its manifest entry does not list");
      }
      checkMessage(file, language, key, message);
    }
    for (const KeyEntry& key : keys_) {
      if (key.locales.contains(language) && !map.contains(key.name)) {
        error(file, where(key.name, language) + ": missing text (the manifest lists this locale)");
      }
    }
  }

  // The additions: their own faults, then every added text checked like the
  // data's.
  void checkAdditions() {
    additions::Additions added = additions::readAdditions(*additions_, manifest_, texts_);
    for (const std::string& fault : added.errors) report_.errors.push_back(fault);
    for (const additions::NewKey& key : added.newKeys) {
      KeyEntry entry{key.name, {}, {}, {}};
      for (const additions::Placeholder& p : key.placeholders) entry.types.push_back(p.type);
      index_[key.name] = keys_.size();
      keys_.push_back(std::move(entry));
    }
    for (const additions::AddedText& text : added.texts) {
      auto it = index_.find(text.key);
      if (it == index_.end()) continue;
      checkMessage("l10n_app (" + text.origin + ")", text.language, keys_[it->second], text.message);
      added_.insert({text.key, text.language});
      addedTexts_[{text.key, text.language}] = text.message;
      addedOrigins_[{text.key, text.language}] = text.origin;
    }
    sameInEveryLanguage_ = std::move(added.sameInEveryLanguage);
    marked_ = std::move(added.marked);
    asWritten_ = std::move(added.asWritten);
  }

  // The text a key shows in a locale of its own (a replacement of the
  // data's, the data's or an added one), or null.
  const Value* ownText(const std::string& key, const std::string& language) const {
    auto added = addedTexts_.find({key, language});
    if (added != addedTexts_.end()) return &added->second;
    auto texts = texts_.find(language);
    if (texts != texts_.end()) {
      if (const Value* text = texts->second.asMap().find(key)) return text;
    }
    return nullptr;
  }

  // The file a fault of a shown text names: the data's locale file, or the
  // additions with the kind of text.
  std::string fileOf(const std::string& key, const std::string& language) const {
    auto origin = addedOrigins_.find({key, language});
    return origin != addedOrigins_.end() ? "l10n_app (" + origin->second + ")" : language + ".json";
  }

  // A translation shows, counts or chooses by exactly the placeholders its
  // English text does: one that drops a value hides it from the reader, one
  // that adds a value shows what the English never meant to.
  void checkPlaceholdersMatchEnglish() {
    auto list = [](const std::set<int>& used) {
      if (used.empty()) return std::string("none");
      std::string out;
      for (int i : used) out += (out.empty() ? "{" : ", {") + std::to_string(i) + "}";
      return out;
    };
    for (const auto& [pair, use] : argumentsUsed_) {
      const auto& [key, language] = pair;
      if (language == "en") continue;
      auto english = argumentsUsed_.find({key, "en"});
      if (english == argumentsUsed_.end() || english->second.arguments == use.arguments) continue;
      error(use.file, where(key, language) + ": uses the placeholders " + list(use.arguments) +
                          ", where the English text uses " + list(english->second.arguments));
    }
  }

  // A literal's text added to `out`, each upper-case marker ({HOST}, a
  // setting put in at build time) a space.
  static void appendLiteral(std::string_view text, std::string& out) {
    for (std::size_t at = 0; at < text.size();) {
      std::size_t close = text[at] == '{' ? text.find('}', at) : std::string_view::npos;
      bool marker = close != std::string_view::npos && close > at + 1;
      for (std::size_t j = at + 1; marker && j < close; ++j) {
        marker = (text[j] >= 'A' && text[j] <= 'Z') || text[j] == '_' || (text[j] >= '0' && text[j] <= '9');
      }
      if (marker) {
        out += ' ';
        at = close + 1;
      } else {
        out += text[at++];
      }
    }
  }

  // The literal strings of a message (each leaf text of its plural and select
  // parts), placeholders left out.
  static void leafTexts(const Message& message, std::vector<std::string>& out) {
    std::string run;
    for (const MessagePart& part : message) {
      if (part.kind == MessagePart::Kind::literal) {
        appendLiteral(part.text, run);
        continue;
      }
      run += ' ';
      for (const MessageChoice& choice : part.choices) leafTexts(choice.message, out);
    }
    out.push_back(run);
  }

  static std::string lowerAscii(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }

  // The code point that starts at `at` (UTF-8), and the one that ends there.
  static char32_t codePointAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    auto u = static_cast<unsigned char>(text[at]);
    int length = u < 0x80 ? 1 : u < 0xe0 ? 2 : u < 0xf0 ? 3 : 4;
    char32_t c = length == 1 ? u : u & (0x3f >> (length - 1));
    for (int i = 1; i < length && at + i < text.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    return c;
  }
  static char32_t codePointBefore(std::string_view text, std::size_t at) {
    if (at == 0) return 0;
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    return codePointAt(text, start);
  }
  // A letter of a word written in Latin letters (diacritics included) or a
  // digit: what a whole word may not touch.
  static bool isWordCharacter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c >= 0xc0 && c <= 0x24f && c != 0xd7 && c != 0xf7);
  }

  // Where `word` (lower-case ASCII) stands as a whole word in `lowered`,
  // outside a name of code or a file ("settings.json", "Node.js",
  // "host:port", "~/.gemini", "<address>"), from `from`; npos when nowhere.
  static std::size_t findWord(std::string_view lowered, std::string_view word, std::size_t from = 0) {
    for (std::size_t at = lowered.find(word, from); at != std::string_view::npos; at = lowered.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      const char32_t before = codePointBefore(lowered, at);
      const char32_t after = codePointAt(lowered, end);
      if (isWordCharacter(before) || isWordCharacter(after)) continue;
      // A sample's stand-in (<address>) is part of the sample too.
      const bool codeBefore = before == '.' || before == '/' || before == '_' || before == '~' || before == '\\' ||
                              before == '@' || before == '<';
      const bool codeAfter = after == '/' || after == '_' || after == '\\' || after == '@' || after == '>' ||
                             ((after == '.' || after == ':') && isWordCharacter(codePointAt(lowered, end + 1)));
      if (codeBefore || codeAfter) continue;
      return at;
    }
    return std::string_view::npos;
  }

  // `text` without its notes in round brackets.
  static std::string withoutNotes(const std::string& text) {
    std::string plain;
    int depth = 0;
    for (char c : text) {
      if (c == '(') ++depth;
      if (depth == 0) plain += c;
      if (c == ')' && depth > 0) --depth;
    }
    return plain;
  }

  // The parts of `plain` between any of `separators`, each without the
  // spaces around it and in lower-case ASCII, empty ones left out; where
  // `contextDropped`, of a part "context: word" only the word.
  static std::vector<std::string> partsBetween(const std::string& plain, const char* separators, bool contextDropped) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= plain.size()) {
      std::size_t end = plain.find_first_of(separators, start);
      std::string part = plain.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (std::size_t colon = part.rfind(':'); contextDropped && colon != std::string::npos) {
        part = part.substr(colon + 1);
      }
      while (!part.empty() && part.front() == ' ') part.erase(part.begin());
      while (!part.empty() && part.back() == ' ') part.pop_back();
      if (!part.empty()) parts.push_back(lowerAscii(part));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return parts;
  }

  // The English words of a glossary term: "mainnet / testnet" gives both,
  // "request (generic)" gives "request".
  static std::vector<std::string> termWords(const std::string& term) {
    return partsBetween(withoutNotes(term), "/", false);
  }

  // A glossary's translation as it is written in texts: notes in brackets
  // left out, and of a note "context: word" only the word.
  static std::string translationWords(const std::string& translation) {
    std::string out;
    for (const std::string& part : partsBetween(withoutNotes(translation), ";", true)) out += " " + part + " ";
    return out;
  }

  // The words a glossary's translation offers for its term, each as texts
  // write it (lower-case ASCII): notes in brackets left out, of a note
  // "context: word" only the word, alternatives split at ";" and "/".
  static std::vector<std::string> translationAlternatives(const std::string& translation) {
    return partsBetween(withoutNotes(translation), ";/", true);
  }

  // Whether the English word at `at` in `lowered` is a gloss: alone in round
  // brackets (ASCII or full-width) right after one of the locale's own words
  // for the term ("perforación de NAT (hole punching)"), where readers who
  // know the English name meet it beside the locale's one.
  static bool isGloss(std::string_view lowered, std::size_t at, std::size_t length,
                      const std::vector<std::string>& ownWords) {
    constexpr std::string_view kOpen = "\xef\xbc\x88";   // U+FF08
    constexpr std::string_view kClose = "\xef\xbc\x89";  // U+FF09
    std::size_t before = at;
    while (before > 0 && lowered[before - 1] == ' ') --before;
    std::size_t open = std::string_view::npos;
    if (before >= 1 && lowered[before - 1] == '(') open = before - 1;
    if (before >= kOpen.size() && lowered.substr(before - kOpen.size(), kOpen.size()) == kOpen) {
      open = before - kOpen.size();
    }
    std::size_t after = at + length;
    while (after < lowered.size() && lowered[after] == ' ') ++after;
    const bool closed = lowered.substr(after, 1) == ")" || lowered.substr(after, kClose.size()) == kClose;
    if (open == std::string_view::npos || !closed) return false;
    std::size_t end = open;
    while (end > 0 && lowered[end - 1] == ' ') --end;
    const std::string_view lead = lowered.substr(0, end);
    for (const std::string& own : ownWords) {
      if (own.empty() || !lead.ends_with(own)) continue;
      if (!isWordCharacter(codePointBefore(lead, lead.size() - own.size()))) return true;
    }
    return false;
  }

  // The glossaries (l10n_app/glossary/<locale>.json): a locale's texts write
  // each term as its glossary does. A text that holds a term's English word
  // where the glossary has a word of its own is refused, unless the key is
  // named under "keys" with the reason it keeps the English, or the word is
  // a gloss in brackets after the locale's own word; a term the glossary
  // keeps in English is named under "english" with its reason; and no text
  // holds a string under "never" (a register the locale does not use: zh
  // 您, id Anda; a word the locale's texts replaced: th ขีดจำกัดช่องว่าง; a
  // phone's word in a desktop program). English, the language the terms
  // translate, has a glossary only for its "never".
  void checkGlossaries() {
    for (const std::string& language : catalogueLanguages()) {
      const std::string file = "l10n_app/glossary/" + language + ".json";
      std::ifstream in(*additions_ / "glossary" / (language + ".json"), std::ios::binary);
      if (!in) continue;
      std::ostringstream raw;
      raw << in.rdbuf();
      Value glossary;
      try {
        glossary = jsonDecode(raw.str(), JsonRepeatedKeys::refuse);
      } catch (const Error& e) {
        error(file, e.toString());
        continue;
      }
      auto section = [&](std::string_view name) -> const ValueMap& {
        static const ValueMap none;
        const Value* value = glossary.isMap() ? glossary.asMap().find(name) : nullptr;
        if (value == nullptr) return none;
        if (!value->isMap()) {
          error(file, "\"" + std::string(name) + "\" is not an object");
          return none;
        }
        return value->asMap();
      };
      const ValueMap& terms = section("terms");
      const ValueMap& english = section("english");
      const ValueMap& never = section("never");
      const ValueMap& keys = section("keys");
      // The English words kept, longest first (so "Peer ID" is taken out
      // before "peer" is looked for), and the terms with words of their own.
      std::vector<std::string> kept;
      // A term's English word, the term, and the locale's own words for it.
      struct OwnTerm {
        std::string word;
        std::string term;
        std::vector<std::string> ownWords;
      };
      std::vector<OwnTerm> own;
      for (const auto& [term, translation] : terms) {
        const bool keptInEnglish = english.contains(term);
        const std::string written = translationWords(translation.isText() ? translation.asText() : "");
        bool reported = false;
        for (const std::string& word : termWords(term)) {
          if (keptInEnglish) {
            kept.push_back(word);
          } else if (findWord(written, word) != std::string::npos) {
            if (!reported) {
              error(file, "term \"" + term + "\" is written in English (" + jsonEncode(translation) +
                              "); name it under \"english\" with the reason, or give the locale's own word");
            }
            reported = true;
          } else {
            own.push_back({word, term, translationAlternatives(translation.isText() ? translation.asText() : "")});
          }
        }
      }
      for (const auto& [term, reason] : english) {
        if (!terms.contains(term)) error(file, "\"english\" names \"" + term + "\", which is no term here");
        if (!reason.isText() || reason.asText().empty()) {
          error(file, "term \"" + term + "\" is kept in English without the reason");
        }
      }
      for (const auto& [key, reason] : keys) {
        if (!index_.contains(key)) error(file, "\"keys\" names \"" + key + "\", which is no key");
        if (!reason.isText() || reason.asText().empty()) {
          error(file, "key \"" + key + "\" keeps an English word without the reason");
        }
      }
      std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
      for (const KeyEntry& key : keys_) {
        const Value* text = ownText(key.name, language);
        if (text == nullptr) continue;
        Message parsed;
        try {
          parsed = parseMessage(*text, nullptr);
        } catch (const Error&) {
          continue;  // reported where the text was checked
        }
        std::vector<std::string> leaves;
        leafTexts(parsed, leaves);
        std::set<std::string> reported;
        for (const std::string& leaf : leaves) {
          for (const auto& [needle, why] : never) {
            if (leaf.find(needle) != std::string::npos && reported.insert("never " + needle).second) {
              error(fileOf(key.name, language),
                    where(key.name, language) + ": holds \"" + needle + "\", which " + file.substr(9) +
                        " never writes (" + (why.isText() ? why.asText() : std::string()) + ")");
            }
          }
          if (keys.contains(key.name)) continue;
          std::string lowered = lowerAscii(leaf);
          for (const std::string& word : kept) {
            for (std::size_t at = findWord(lowered, word); at != std::string::npos; at = findWord(lowered, word, at)) {
              lowered.replace(at, word.size(), std::string(word.size(), ' '));
            }
          }
          for (const auto& [word, term, ownWords] : own) {
            const Value* translation = terms.find(term);
            std::size_t at = findWord(lowered, word);
            while (at != std::string::npos && isGloss(lowered, at, word.size(), ownWords)) {
              at = findWord(lowered, word, at + word.size());
            }
            if (at == std::string::npos || !reported.insert(word).second) continue;
            error(fileOf(key.name, language),
                  where(key.name, language) + ": holds the English \"" + word + "\", where " + file.substr(9) +
                      " writes \"" + term + "\" as " + jsonEncode(*translation) +
                      "; write the glossary's word (a text of the data is replaced under \"replaced\" in "
                      "l10n_app/texts.json), or name the key under \"keys\" in " + file.substr(9) +
                      " with the reason it keeps the English");
          }
        }
      }
    }
  }

  // How a text's first strong letter falls: a right-to-left letter, a Latin
  // (left-to-right) one, a text placeholder (a name, an amount: its value's
  // direction), or none at all.
  enum class Lead : std::uint8_t { rightToLeft, latin, placeholder, none };

  // The leads a message may take from part `from` on, over every branch of
  // its plural and select parts. Numbers (counts, whole numbers, percents)
  // are written in digits, which set no direction; an upper-case marker
  // ({HOST}) is a name put in at build time, a placeholder here.
  static std::set<Lead> leads(const Message& message, std::size_t from, const KeyEntry& key) {
    for (std::size_t i = from; i < message.size(); ++i) {
      const MessagePart& part = message[i];
      if (part.kind == MessagePart::Kind::literal) {
        const std::string_view text = part.text;
        for (std::size_t at = 0; at < text.size();) {
          if (text[at] == '{') {
            std::size_t close = text.find('}', at);
            bool marker = close != std::string_view::npos && close > at + 1;
            for (std::size_t j = at + 1; marker && j < close; ++j) {
              marker = (text[j] >= 'A' && text[j] <= 'Z') || text[j] == '_' || (text[j] >= '0' && text[j] <= '9');
            }
            if (marker) return {Lead::placeholder};
          }
          const char32_t c = codePointAt(text, at);
          switch (u_charDirection(static_cast<UChar32>(c))) {
            case U_LEFT_TO_RIGHT:
              return {Lead::latin};
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC:
              return {Lead::rightToLeft};
            default:
              break;
          }
          auto u = static_cast<unsigned char>(text[at]);
          at += u < 0x80 ? 1 : u < 0xe0 ? 2 : u < 0xf0 ? 3 : 4;
        }
        continue;
      }
      const auto index = static_cast<std::size_t>(part.argument);
      const std::string type = index < key.types.size() ? key.types[index] : "text";
      if (part.kind == MessagePart::Kind::argument) {
        if (type == "text" || type == "choice") return {Lead::placeholder};
        continue;  // a number
      }
      std::set<Lead> out;
      for (const MessageChoice& choice : part.choices) {
        for (Lead lead : leads(choice.message, 0, key)) {
          if (lead != Lead::none) {
            out.insert(lead);
          } else {
            for (Lead after : leads(message, i + 1, key)) out.insert(after);
          }
        }
      }
      return out;
    }
    return {Lead::none};
  }

  // In a right-to-left locale, a text whose first strong letter is Latin,
  // or that begins with a text placeholder, reads left to right in a widget
  // that takes its direction from that letter: it is marked (the build
  // writes a right-to-left mark before it) or shown as written with the
  // reason, as right_to_left.json lists; and what the file lists needs it.
  void checkRightToLeft() {
    const std::string list = "l10n_app/right_to_left.json";
    for (const std::string& language : catalogueLanguages()) {
      if (!additions::isRightToLeftLanguage(language)) continue;
      const auto& marked = marked_[language];
      const auto& asWritten = asWritten_[language];
      for (const KeyEntry& key : keys_) {
        const Value* text = ownText(key.name, language);
        if (text == nullptr && sameInEveryLanguage_.contains(key.name)) text = ownText(key.name, "en");
        const bool isMarked = marked.contains(key.name);
        const bool isAsWritten = asWritten.contains(key.name);
        if (text == nullptr) continue;
        Message parsed;
        try {
          parsed = parseMessage(*text, nullptr);
        } catch (const Error&) {
          continue;
        }
        const std::set<Lead> found = leads(parsed, 0, key);
        const bool latin = found.contains(Lead::latin);
        const bool placeholder = found.contains(Lead::placeholder);
        if ((latin || placeholder) && !isMarked && !isAsWritten) {
          error(fileOf(key.name, language),
                where(key.name, language) + ": begins with " +
                    (latin ? std::string("a Latin word") : std::string("a text placeholder")) +
                    ", so a label would lay it out left to right; list the key under \"" + language +
                    "\" \"marked\" in " + list + " (the build writes a right-to-left mark, U+200F, before it), " +
                    "or under \"as_written\" with the reason it stays as it is");
        } else if (!latin && !placeholder && (isMarked || (isAsWritten && !found.contains(Lead::none)))) {
          error(list, where(key.name, language) + ": listed under \"" + (isMarked ? "marked" : "as_written") +
                          "\", yet its text begins with a right-to-left letter; take it off the list");
        }
      }
    }
  }

  // Over the data and the additions, every key has a text in every locale
  // but the keys listed as the same in every language, whose texts of their
  // own then read as the English one.
  void checkCompleteness() {
    const std::string listFile = "l10n_app/same_in_every_language.json";
    for (const auto& [key, reason] : sameInEveryLanguage_) {
      const Value* english = ownText(key, "en");
      std::size_t own = 0;
      for (const std::string& language : catalogueLanguages()) {
        if (language == "en") continue;
        const Value* text = ownText(key, language);
        if (text == nullptr) continue;
        ++own;
        if (english != nullptr && *text != *english) {
          error(listFile, where(key, language) + ": listed as the same in every language, yet its text here differs "
                                                 "from the English one");
        }
      }
      if (own + 1 == catalogueLanguages().size()) {
        error(listFile, where(key, "") + ": has a text in every locale, so it needs no place on the list");
      }
    }
    if (!options_.refuseGaps) return;
    for (const auto& [key, language] : report_.fallbackList) {
      if (sameInEveryLanguage_.contains(key)) continue;
      error(language + ".json", where(key, language) +
                                    ": no text (write one into l10n_app/texts.json, or list the key with its reason "
                                    "in l10n_app/same_in_every_language.json)");
    }
  }

  void listFallbacks() {
    for (const std::string& language : catalogueLanguages()) {
      auto texts = texts_.find(language);
      if (texts == texts_.end()) continue;
      std::size_t count = 0;
      for (const KeyEntry& key : keys_) {
        if (texts->second.asMap().contains(key.name) || added_.contains({key.name, language})) continue;
        report_.fallbackList.emplace_back(key.name, language);
        ++count;
      }
      report_.fallbacks[language] = count;
    }
  }

  // The texts of a message's leaves, for the character checks.
  void checkLeaves(const std::string& file, const std::string& language, const std::string& name,
                   const Value& message) {
    if (message.isText()) {
      const std::string& text = message.asText();
      if (text.empty()) error(file, where(name, language) + ": empty text");
      checkCharacters(file, language, name, text);
      return;
    }
    if (!message.isMap()) return;
    for (const auto& [field, value] : message.asMap()) {
      if (field == "concat" && value.isList()) {
        for (const Value& item : value.asList()) checkLeaves(file, language, name, item);
      } else if ((field == "branches" || field == "cases") && value.isMap()) {
        for (const auto& [choice, item] : value.asMap()) checkLeaves(file, language, name, item);
      }
    }
  }

  void checkCharacters(const std::string& file, const std::string& language, const std::string& name,
                       std::string_view text) {
    // Invisible controls, by their UTF-8 forms: U+200E and U+200F are
    // E2 80 8E/8F, U+202A to U+202E are E2 80 AA to AE, U+2066 to U+2069 are
    // E2 81 A6 to A9.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
      auto b0 = static_cast<unsigned char>(text[i]);
      auto b1 = static_cast<unsigned char>(text[i + 1]);
      auto b2 = static_cast<unsigned char>(text[i + 2]);
      if (b0 != 0xe2) continue;
      unsigned codePoint = ((b0 & 0x0fu) << 12) | ((b1 & 0x3fu) << 6) | (b2 & 0x3fu);
      if (codePoint == 0x200e || codePoint == 0x200f || (codePoint >= 0x202a && codePoint <= 0x202e) ||
          (codePoint >= 0x2066 && codePoint <= 0x2069)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", codePoint);
        error(file, where(name, language) + ": invisible control U+" + hex + " in the text");
      }
    }
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
      std::size_t close = text.find('}', open + 1);
      if (close == std::string_view::npos) break;
      std::string_view inner = text.substr(open + 1, close - open - 1);
      bool marker = !inner.empty() && inner[0] >= 'A' && inner[0] <= 'Z';
      for (char c : inner) marker = marker && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
      if (marker && !kMarkers.contains(inner)) {
        error(file, where(name, language) + ": unknown marker {" + std::string(inner) + "}");
      }
    }
  }

  struct Use {
    bool shown = false;
    bool plural = false;
    bool select = false;
  };

  void collectUses(const Message& message, std::vector<Use>& uses, std::vector<std::string>& faults,
                   const LocaleRules& rules, const KeyEntry& key) {
    for (const MessagePart& part : message) {
      if (part.kind == MessagePart::Kind::literal) continue;
      auto index = static_cast<std::size_t>(part.argument);
      if (index >= key.types.size()) {
        faults.push_back("argument {" + std::to_string(part.argument) + "} is beyond the key's " +
                         std::to_string(key.types.size()) + " placeholders");
      } else {
        const std::string& type = key.types[index];
        // Plain flags rather than an optional Arg: g++ -O3 warns that the
        // optional's engaged flag may be read uninitialised.
        bool hasFixed = false;
        bool fixedIsCount = false;
        if (type == "unread") {
          if (std::optional<Arg> fixed = fixedValue(key.name, index)) {
            hasFixed = true;
            fixedIsCount = fixed->kind == ArgKind::count || fixed->kind == ArgKind::countPlain;
          }
        }
        bool isCount = type == "count" || type == "count_plain" || fixedIsCount;
        if (type == "unread" && !hasFixed) {
          faults.push_back("argument {" + std::to_string(index) + "} is unread, yet the text uses it");
        }
        if (part.kind == MessagePart::Kind::argument) uses[index].shown = true;
        if (part.kind == MessagePart::Kind::plural) {
          uses[index].plural = true;
          if (!isCount) faults.push_back("plural part on argument {" + std::to_string(index) + "}, a " + type);
          std::optional<std::int64_t> only;
          if (hasFixed) only = fixedValue(key.name, index)->number;
          if (isCount) {
            checkNeededForms(key.name, part, rules, only, faults);
            checkLiteralCounts(key.name, part, rules, only, faults);
          }
        }
        if (part.kind == MessagePart::Kind::select) {
          uses[index].select = true;
          if (type != "choice") faults.push_back("select part on argument {" + std::to_string(index) + "}, a " + type);
        }
      }
      if (part.kind == MessagePart::Kind::plural || part.kind == MessagePart::Kind::select) {
        bool hasOther = false;
        for (const MessageChoice& choice : part.choices) {
          hasOther = hasOther || choice.name == "other";
          if (part.kind == MessagePart::Kind::plural) checkBranch(choice.name, rules, faults);
          collectUses(choice.message, uses, faults, rules, key);
        }
        if (!hasOther) {
          faults.push_back(std::string(part.kind == MessagePart::Kind::plural ? "plural" : "select") +
                           " part without \"other\"");
        }
      }
    }
  }

  // The counts a key is ever given, where they are fewer than every whole
  // number: the manifest's description bounds them.
  struct CountRange {
    std::string_view key;
    std::int64_t from;
    std::int64_t to;
  };
  static constexpr CountRange kCountRanges[] = {
      {"receiveSplitParts", 2, 5},  // the receive-split settings two to five
      {"receiveSplitPartsHint", 2, 5},
  };

  // The whole numbers a count of the key may take: the fixed value alone,
  // the manifest's bounds, or 0 to kPluralRange.
  static std::vector<std::int64_t> countsOf(const std::string& key, std::optional<std::int64_t> only) {
    if (only) return {*only};
    std::int64_t from = 0;
    std::int64_t to = kPluralRange;
    for (const CountRange& range : kCountRanges) {
      if (range.key == key) {
        from = range.from;
        to = range.to;
      }
    }
    std::vector<std::int64_t> counts;
    for (std::int64_t n = from; n <= to; ++n) counts.push_back(n);
    return counts;
  }

  // The number a branch is named for: "=0" and "zero" 0, "one" 1, "two" 2.
  static std::optional<std::int64_t> namedNumber(std::string_view branch) {
    if (branch == "=0" || branch == "zero") return 0;
    if (branch == "one") return 1;
    if (branch == "two") return 2;
    return std::nullopt;
  }

  // The literal text a branch shows for its count: its literals and those of
  // its select parts, each placeholder and marker a space. A nested plural
  // part stands on a count of its own and is checked as its own part.
  static void branchLiterals(const Message& message, std::string& out) {
    for (const MessagePart& part : message) {
      if (part.kind == MessagePart::Kind::literal) {
        appendLiteral(part.text, out);
        continue;
      }
      out += ' ';
      if (part.kind == MessagePart::Kind::select) {
        for (const MessageChoice& choice : part.choices) {
          branchLiterals(choice.message, out);
          out += ' ';
        }
      }
    }
  }

  // Whether `text` writes the whole number `n` in decimal digits of any
  // script ("1", "o-1", "१"), not as a part of a longer number ("12",
  // "1.5", "1,000").
  static bool writesNumber(std::string_view text, std::int64_t n) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto digitAt = [&](std::int32_t at, std::int32_t& next) {
      UChar32 c = 0;
      U8_NEXT(bytes, at, length, c);
      next = at;
      return c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER ? u_charDigitValue(c) : -1;
    };
    auto isSeparator = [](char c) { return c == '.' || c == ',' || c == '\''; };
    std::int32_t at = 0;
    bool afterSeparator = false;  // the run follows a digit and a separator
    bool lastWasDigit = false;
    while (at < length) {
      std::int32_t next = at;
      int digit = digitAt(at, next);
      if (digit < 0) {
        afterSeparator = lastWasDigit && isSeparator(text[static_cast<std::size_t>(at)]);
        lastWasDigit = false;
        at = next;
        continue;
      }
      std::int64_t value = 0;
      bool large = false;
      while (digit >= 0) {
        large = large || value > kPluralRange;
        if (!large) value = value * 10 + digit;
        at = next;
        digit = at < length ? digitAt(at, next) : -1;
      }
      // A separator and a digit after the run: a longer number.
      bool continues = false;
      if (at + 1 < length && isSeparator(text[static_cast<std::size_t>(at)])) {
        std::int32_t after = 0;
        continues = digitAt(at + 1, after) >= 0;
      }
      if (!large && !afterSeparator && !continues && value == n) return true;
      afterSeparator = false;
      lastWasDigit = true;
    }
    return false;
  }

  // The words the locale's ICU spellout rules write for `n`, case-folded:
  // those of its cardinal and numbering rule sets ("um" and "uma" in
  // Portuguese, "एक" in Hindi). None where ICU has no spellout rules of the
  // locale's own and would fall back to another language's (ICU 72 has none
  // for Urdu, Xhosa and Zulu).
  static std::vector<icu::UnicodeString> spelledNumbers(const std::string& language, std::int64_t n) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::int64_t>, std::vector<icu::UnicodeString>> known;
    std::lock_guard lock(mutex);
    auto [found, fresh] = known.try_emplace({language, n});
    std::vector<icu::UnicodeString>& words = found->second;
    if (!fresh) return words;
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat format(icu::URBNF_SPELLOUT, icu::Locale(language.c_str()), status);
    if (U_FAILURE(status)) return words;
    const icu::Locale actual = format.getLocale(ULOC_ACTUAL_LOCALE, status);
    if (U_FAILURE(status) || language != actual.getLanguage()) return words;
    for (int32_t i = 0; i < format.getNumberOfRuleSetNames(); ++i) {
      const icu::UnicodeString name = format.getRuleSetName(i);
      std::string set;
      name.toUTF8String(set);
      // A year ("元" for a Japanese era's first) or a day of the month is no
      // count.
      const bool counts = set.starts_with("%spellout-cardinal") || set.starts_with("%spellout-numbering");
      if (!counts || set.find("year") != std::string::npos || set.find("days") != std::string::npos) continue;
      icu::UnicodeString word;
      icu::FieldPosition position;
      UErrorCode formatted = U_ZERO_ERROR;
      format.format(static_cast<int64_t>(n), name, word, position, formatted);
      if (U_FAILURE(formatted) || word.isEmpty()) continue;
      word.foldCase();
      if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
    return words;
  }

  // The first of `words` that `text` holds as a whole word, no letter or
  // combining mark touching it ("um fluxo", not "nenhum"), or none. Scripts
  // written without spaces between words (Thai) never match, which is no
  // loss: their "one" takes 1 alone.
  static std::optional<std::string> spelledWord(std::string_view text, const std::vector<icu::UnicodeString>& words) {
    if (words.empty()) return std::nullopt;
    icu::UnicodeString folded =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    folded.foldCase();
    auto letter = [](UChar32 c) {
      return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
    };
    for (const icu::UnicodeString& word : words) {
      for (int32_t at = folded.indexOf(word); at >= 0; at = folded.indexOf(word, at + 1)) {
        const int32_t end = at + word.length();
        if ((at > 0 && letter(folded.char32At(at - 1))) || (end < folded.length() && letter(folded.char32At(end)))) {
          continue;
        }
        std::string out;
        word.toUTF8String(out);
        return out;
      }
    }
    return std::nullopt;
  }

  // A branch named for a number that writes that number itself ("1 fluxo",
  // "um fluxo") says it to every count that takes the branch. Where the
  // locale's rules give the branch other counts as well (Portuguese, Hindi
  // and Zulu put 0 in "one" beside 1), those read as the one number: such a
  // branch must show the count's placeholder, unless an exact branch takes
  // the other counts first (a "zero" beside it). The branch each count takes
  // is the one the formatter picks. The number is found in digits of any
  // script, and as a word where ICU's spellout rules know the locale's
  // words for it; Zulu's are not among them, and could not be listed either,
  // as its number words agree with the noun's class (eyodwa, elilodwa,
  // oyedwa), so a Zulu "one" is read by eye.
  static void checkLiteralCounts(const std::string& key, const MessagePart& part, const LocaleRules& rules,
                                 std::optional<std::int64_t> only, std::vector<std::string>& faults) {
    const std::vector<std::int64_t> counts = countsOf(key, only);
    for (const MessageChoice& choice : part.choices) {
      std::optional<std::int64_t> named = namedNumber(choice.name);
      if (!named) continue;
      std::optional<std::int64_t> other;
      for (std::int64_t n : counts) {
        if (n != *named && choosePluralBranch(part, n, rules) == &choice.message) {
          other = n;
          break;
        }
      }
      if (!other) continue;
      std::string literals;
      branchLiterals(choice.message, literals);
      std::string says;
      if (writesNumber(literals, *named)) {
        says = "writes the number " + std::to_string(*named);
      } else if (std::optional<std::string> word = spelledWord(literals, spelledNumbers(rules.language(), *named))) {
        says = "spells the number " + std::to_string(*named) + " as \"" + *word + "\"";
      } else {
        continue;
      }
      faults.push_back("the \"" + choice.name + "\" branch of the plural part on argument {" +
                       std::to_string(part.argument) + "} " + says + ", yet " + rules.language() +
                       " gives that branch " + std::to_string(*other) + " too; write the count's placeholder {" +
                       std::to_string(part.argument) + "} instead");
    }
  }

  // The forms the locale needs that the part lacks, each named with the
  // first number that would take a fallback branch in its place. Arabic's
  // "zero" (0 alone) is never needed: with the count written in digits it
  // takes the noun form of "other", which the data's Arabic texts give it.
  static void checkNeededForms(const std::string& key, const MessagePart& part, const LocaleRules& rules,
                               std::optional<std::int64_t> only, std::vector<std::string>& faults) {
    std::set<std::string, std::less<>> branches;
    for (const MessageChoice& choice : part.choices) branches.insert(choice.name);
    std::map<PluralCategory, std::int64_t> missing;
    auto need = [&](std::int64_t n) {
      // The exact branches come first in every locale.
      if (n == 0 && (branches.contains("=0") || branches.contains("zero"))) return;
      if (n == 1 && branches.contains("one")) return;
      if (n == 2 && branches.contains("two")) return;
      const PluralCategory category = rules.category(n);
      if (category == PluralCategory::other || category == PluralCategory::zero) return;
      if (branches.contains(pluralCategoryName(category))) return;
      missing.emplace(category, n);
    };
    for (std::int64_t n : countsOf(key, only)) need(n);
    for (const auto& [category, n] : missing) {
      faults.push_back("plural part on argument {" + std::to_string(part.argument) + "} has no \"" +
                       std::string(pluralCategoryName(category)) + "\" branch, which " + rules.language() +
                       " needs (" + std::to_string(n) + " takes a fallback)");
    }
  }

  static void checkBranch(const std::string& branch, const LocaleRules& rules, std::vector<std::string>& faults) {
    if (kExactBranches.contains(branch) || branch == "other") return;
    if (kCategoryBranches.contains(branch)) {
      for (int c = 0; c <= static_cast<int>(PluralCategory::other); ++c) {
        auto category = static_cast<PluralCategory>(c);
        if (pluralCategoryName(category) == branch && rules.hasCategory(category)) return;
      }
      faults.push_back("plural branch \"" + branch + "\", which the locale's rules never choose");
      return;
    }
    faults.push_back("plural branch \"" + branch + "\" is no plural category");
  }

  static std::optional<Arg> fixedValue(const std::string& key, std::size_t index) {
    std::optional<std::size_t> compiled = catalogueKeyIndex(key);
    if (!compiled) return std::nullopt;
    return unreadArgumentValue(*compiled, index);
  }

  void checkMessage(const std::string& file, const std::string& language, const KeyEntry& key, const Value& message) {
    checkLeaves(file, language, key.name, message);
    Message parsed;
    try {
      parsed = parseMessage(message, nullptr);
    } catch (const Error& e) {
      error(file, where(key.name, language) + ": does not parse: " + e.toString());
      return;
    }
    std::vector<Use> uses(key.types.size());
    std::vector<std::string> faults;
    collectUses(parsed, uses, faults, LocaleRules::forLocale(language), key);
    for (const std::string& fault : faults) error(file, where(key.name, language) + ": " + fault);
    ArgumentUse& recorded = argumentsUsed_[{key.name, language}];
    // A replacement of the data's text is checked after it and stands alone.
    recorded.file = file;
    recorded.arguments.clear();
    for (std::size_t i = 0; i < key.types.size(); ++i) {
      const std::string& type = key.types[i];
      if (type == "unread") continue;
      if (uses[i].shown || uses[i].plural || uses[i].select) recorded.arguments.insert(static_cast<int>(i));
      if (!uses[i].shown && !uses[i].plural && !uses[i].select) {
        warning(file,
                where(key.name, language) + ": argument {" + std::to_string(i) + "}, a " + type + ", is never shown");
      }
    }
  }

  void checkSameTexts() {
    for (const KeyEntry& key : keys_) {
      for (const auto& [locale, partner] : key.sameTextAs) {
        auto texts = texts_.find(locale);
        if (texts == texts_.end()) continue;
        const Value* mine = texts->second.asMap().find(key.name);
        const Value* theirs = texts->second.asMap().find(partner);
        if (mine != nullptr && theirs != nullptr && *mine != *theirs) {
          error(locale + ".json", where(key.name, locale) + ": differs from the text of \"" + partner +
                                      "\", which the manifest says it shares");
        }
      }
    }
  }

  // The placeholders a (key, locale) text uses, and the file it came from.
  struct ArgumentUse {
    std::string file;
    std::set<int> arguments;
  };

  std::filesystem::path folder_;
  std::optional<std::filesystem::path> additions_;
  CheckOptions options_;
  CheckReport report_;
  bool manifestRead_ = false;
  Value manifest_;
  std::set<std::pair<std::string, std::string>> added_;
  std::map<std::pair<std::string, std::string>, Value> addedTexts_;
  std::map<std::pair<std::string, std::string>, std::string> addedOrigins_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> marked_;
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> asWritten_;
  std::map<std::string, std::string, std::less<>> sameInEveryLanguage_;
  std::map<std::pair<std::string, std::string>, ArgumentUse> argumentsUsed_;
  std::vector<KeyEntry> keys_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::map<std::string, Value, std::less<>> texts_;
};

}  // namespace

const std::vector<std::string>& catalogueLanguages() {
  static const std::vector<std::string> languages = {"en", "af", "ar", "es", "hi", "id", "ja", "ko",
                                                     "pt", "th", "ur", "vi", "xh", "zh", "zu"};
  return languages;
}

CheckReport checkCatalogue(const std::filesystem::path& folder) {
  return Checker(folder, std::nullopt, CheckOptions{.refuseGaps = false}).run();
}

CheckReport checkCatalogue(const std::filesystem::path& folder, const std::filesystem::path& additions,
                           CheckOptions options) {
  return Checker(folder, additions, options).run();
}

std::string fallbackListText(const CheckReport& report) {
  std::string out = "# Texts shown in English (listed fallback)\n# count per locale\n";
  for (const std::string& language : catalogueLanguages()) {
    auto it = report.fallbacks.find(language);
    if (it != report.fallbacks.end()) out += language + " " + std::to_string(it->second) + "\n";
  }
  out += "# key locale\n";
  for (const auto& [key, language] : report.fallbackList) out += key + " " + language + "\n";
  return out;
}

}  // namespace qm::l10n::check
