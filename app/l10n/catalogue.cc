/*
 * Turns a key and its arguments into the text of one locale, falling back to English and at last
 * to the key's name. A lookup picks one of the shared per-locale objects and loads it together
 * with English; the Catalogue handed out just points at it. Loading decodes the embedded JSON once
 * and notes where each key's text lies, while a message is parsed, or bent from the English one,
 * at its first use and then kept in an atomic slot. Everything but those slots is written inside
 * the one-time load, so that load has to come before any other read.
 */
#include "app/l10n/catalogue.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "app/l10n/catalogue_tables.h"
#include "app/l10n/locale_rules.h"
#include "app/l10n/pseudo_locale.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"

namespace qm::l10n {

namespace detail {

enum class Source : std::uint8_t { file, longText, rightToLeft };

struct LocaleEntry {
  std::string_view name;
  // Picks the plural rules, the data file and the additions. It differs from the name for the
  // pseudo-locales: "ar_XB" has language "ar", so it gets Arabic rules over text made from
  // English.
  std::string_view language;
  Source source;
};

// One per catalogue locale; made once, never moved or destroyed before exit.
class LocaleCatalogue {
 public:
  explicit LocaleCatalogue(const LocaleEntry& entry) : entry_(entry) {}
  ~LocaleCatalogue();
  LocaleCatalogue(const LocaleCatalogue&) = delete;
  LocaleCatalogue& operator=(const LocaleCatalogue&) = delete;

  const LocaleEntry& entry() const { return entry_; }
  // Does not load by itself: the pointer is null until load() has run, which both lookups and
  // english() see to.
  const LocaleRules& rules() const { return *rules_; }

  // Parses the locale's file (once).
  void load() const;
  // Whether the locale's file has the key (pseudo-locales: every key).
  bool hasText(std::size_t key) const;
  // Whether the key's text is written after a right-to-left mark here.
  bool marked(std::size_t key) const {
    load();
    // The size test matters: marked_ stays empty for the pseudo-locales and for a file that could
    // not be decoded, and then no key is marked.
    return key < marked_.size() && marked_[key];
  }
  // The key's parsed message; null when the locale has no text for it;
  // unparsable() when its text cannot be parsed.
  const Message* message(std::size_t key) const;
  // Logs a failure of the key's message once.
  void reportOnce(std::size_t key, const std::string& why) const;

  static const Message* unparsable();

 private:
  struct Slot {
    // Null means nothing is stored yet. Otherwise it holds either the shared unparsable() marker
    // or a message this slot owns.
    std::atomic<const Message*> parsed{nullptr};
    std::atomic<bool> reported{false};
  };

  const Message* derive(std::size_t key) const;

  const LocaleEntry& entry_;
  mutable std::once_flag loaded_;
  mutable const LocaleRules* rules_ = nullptr;
  mutable Value root_;
  mutable std::vector<Value> added_;  // reserved once: byKey_ points into it
  mutable std::vector<const Value*> byKey_;
  mutable std::vector<bool> marked_;
  mutable std::unique_ptr<Slot[]> slots_;
};

}  // namespace detail

namespace {

using detail::LocaleCatalogue;
using detail::LocaleEntry;
using detail::Source;

// The position is the identity: catalogues() builds its objects in this same order and kEnglish is
// an index into it, so an entry inserted before "en" would shift both.
constexpr std::array<LocaleEntry, 17> kLocales = {{
    {"af", "af", Source::file},
    {"ar", "ar", Source::file},
    {"ar_XB", "ar", Source::rightToLeft},
    {"en", "en", Source::file},
    {"en_XA", "en", Source::longText},
    {"es", "es", Source::file},
    {"hi", "hi", Source::file},
    {"id", "id", Source::file},
    {"ja", "ja", Source::file},
    {"ko", "ko", Source::file},
    {"pt", "pt", Source::file},
    {"th", "th", Source::file},
    {"ur", "ur", Source::file},
    {"vi", "vi", Source::file},
    {"xh", "xh", Source::file},
    {"zh", "zh", Source::file},
    {"zu", "zu", Source::file},
}};

constexpr std::array<std::string_view, 17> kLocaleNames = {"af", "ar", "ar_XB", "en", "en_XA", "es", "hi", "id", "ja",
                                                           "ko", "pt", "th",    "ur", "vi",    "xh", "zh", "zu"};

constexpr std::size_t kEnglish = 3;

Logger& catalogueLog() { return Logger::get("l10n.Catalogue"); }

std::array<LocaleCatalogue, 17>& catalogues() {
  // The class cannot be copied, so each element is built in place from its entry. The entries are
  // static, which keeps the reference held in entry_ valid.
  static std::array<LocaleCatalogue, 17> all = {
      LocaleCatalogue(kLocales[0]),  LocaleCatalogue(kLocales[1]),  LocaleCatalogue(kLocales[2]),
      LocaleCatalogue(kLocales[3]),  LocaleCatalogue(kLocales[4]),  LocaleCatalogue(kLocales[5]),
      LocaleCatalogue(kLocales[6]),  LocaleCatalogue(kLocales[7]),  LocaleCatalogue(kLocales[8]),
      LocaleCatalogue(kLocales[9]),  LocaleCatalogue(kLocales[10]), LocaleCatalogue(kLocales[11]),
      LocaleCatalogue(kLocales[12]), LocaleCatalogue(kLocales[13]), LocaleCatalogue(kLocales[14]),
      LocaleCatalogue(kLocales[15]), LocaleCatalogue(kLocales[16])};
  return all;
}

const LocaleCatalogue& english() {
  const LocaleCatalogue& en = catalogues()[kEnglish];
  en.load();
  return en;
}

// The spans the pseudo-locales keep in a key's English text.
std::vector<std::string_view> keptSpans(std::size_t key) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < detail::kPseudoKeptSpanCount; ++i) {
    if (detail::kPseudoKeptSpans[i].key == key) out.push_back(detail::kPseudoKeptSpans[i].text);
  }
  return out;
}

const LocaleCatalogue* catalogueOf(std::string_view name) {
  for (std::size_t i = 0; i < kLocales.size(); ++i) {
    if (kLocales[i].name == name) return &catalogues()[i];
  }
  return nullptr;
}

}  // namespace

namespace detail {

LocaleCatalogue::~LocaleCatalogue() {
  // A locale that was never loaded has no slots.
  if (!slots_) return;
  for (std::size_t i = 0; i < kCatalogueKeyCount; ++i) {
    const Message* m = slots_[i].parsed.load(std::memory_order_acquire);
    // The marker is a static object, not a heap one, so it must be told apart before deleting.
    if (m != unparsable()) delete m;
  }
}

const Message* LocaleCatalogue::unparsable() {
  static const Message none;
  return &none;
}

void LocaleCatalogue::load() const {
  std::call_once(loaded_, [this] {
    rules_ = &LocaleRules::forLocale(entry_.language);
    // Made before the early returns below, because message() and reportOnce() index the slots for
    // pseudo-locales and for unreadable files too.
    slots_ = std::make_unique<Slot[]>(kCatalogueKeyCount);
    if (entry_.source != Source::file) return;
    // Sized before decoding, so after a failed decode every key reads as null and falls back to
    // English.
    byKey_.assign(kCatalogueKeyCount, nullptr);
    try {
      root_ = jsonDecode(embeddedLocaleFile(entry_.language));
    } catch (const Error& e) {
      catalogueLog().severe(
          "The texts of \"" + std::string(entry_.name) + "\" cannot be read; it shows the English texts", e.toString());
      // A normal return completes the call_once: the file is not tried again, and the additions
      // and marks are skipped as well.
      return;
    }
    if (root_.isMap()) {
      const ValueMap& map = root_.asMap();
      // These pointers lead into root_, which therefore must not change after this.
      for (std::size_t key = 0; key < kCatalogueKeyCount; ++key) byKey_[key] = map.find(kCatalogueKeys[key].name);
    }
    marked_.assign(kCatalogueKeyCount, false);
    for (std::size_t i = 0; i < kMarkedTextCount; ++i) {
      if (kMarkedTexts[i].language == entry_.language && kMarkedTexts[i].key < kCatalogueKeyCount) {
        marked_[kMarkedTexts[i].key] = true;
      }
    }
    // The project's additions fill keys the data file lacks, and replace the
    // data's text where they say so (the generator adds no other text the
    // data has, so elsewhere the data wins).
    std::size_t mine = 0;
    // An upper bound, since some of these may be skipped below. With that much reserved, push_back
    // never reallocates and the pointers into added_ stay valid.
    for (std::size_t i = 0; i < kAddedTextCount; ++i) mine += kAddedTexts[i].language == entry_.language ? 1 : 0;
    added_.reserve(mine);
    for (std::size_t i = 0; i < kAddedTextCount; ++i) {
      const AddedCatalogueText& text = kAddedTexts[i];
      // An addition is taken when the key has no text so far or when it is flagged as replacing.
      // The bound on the key is tested before byKey_ is indexed with it.
      if (text.language != entry_.language || text.key >= kCatalogueKeyCount ||
          (byKey_[text.key] != nullptr && !text.replaces)) {
        continue;
      }
      try {
        // Decoding comes first, so an addition that throws leaves the key with the text it had, or
        // with none.
        added_.push_back(jsonDecode(text.json));
        byKey_[text.key] = &added_.back();
      } catch (const Error& e) {
        catalogueLog().severe("An added text of \"" + std::string(kCatalogueKeys[text.key].name) + "\" in \"" +
                                  std::string(entry_.name) + "\" cannot be read",
                              e.toString());
      }
    }
  });
}

// Indexes byKey_ unchecked; the caller makes sure that the key is in range.
bool LocaleCatalogue::hasText(std::size_t key) const {
  load();
  return entry_.source != Source::file || byKey_[key] != nullptr;
}

const Message* LocaleCatalogue::derive(std::size_t key) const {
  if (entry_.source == Source::file) {
    const Value* data = byKey_[key];
    // Null is not stored in the slot, so message() comes here again on each call for such a key;
    // that costs one array read.
    if (data == nullptr) return nullptr;
    try {
      return new Message(parseMessage(*data, &catalogueMarkers(entry_.language)));
    } catch (const Error& e) {
      // reportOnce() calls load() again, which is harmless here because message() finished loading
      // before it called this.
      reportOnce(key, "its text cannot be parsed: " + e.toString());
      return unparsable();
    }
  }
  // Cannot recurse further: English is a file locale and takes the branch above.
  const Message* en = english().message(key);
  // Missing English text also gives the marker instead of null, so a pseudo-locale never reports a
  // key as having no text.
  if (en == nullptr || en == unparsable()) return unparsable();
  std::vector<std::string_view> kept = keptSpans(key);
  return new Message(
      pseudoMessage(*en, entry_.source == Source::longText ? PseudoLocale::longText : PseudoLocale::rightToLeft, kept));
}

// Needs a key below kCatalogueKeyCount, as the slots are a plain array.
const Message* LocaleCatalogue::message(std::size_t key) const {
  load();
  Slot& slot = slots_[key];
  // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
  // sees the finished message.
  const Message* known = slot.parsed.load(std::memory_order_acquire);
  if (known != nullptr) return known;
  const Message* made = derive(key);
  if (made == nullptr) return nullptr;
  // Another thread may have parsed it meanwhile: keep the first.
  if (!slot.parsed.compare_exchange_strong(known, made, std::memory_order_acq_rel)) {
    if (made != unparsable()) delete made;
    return known;
  }
  return made;
}

void LocaleCatalogue::reportOnce(std::size_t key, const std::string& why) const {
  load();
  // The exchange returns the previous value, so of several threads failing at once just one logs.
  // The flag is per locale and key.
  if (slots_[key].reported.exchange(true)) return;
  catalogueLog().warning("Cannot show \"" + std::string(kCatalogueKeys[key].name) + "\" in \"" +
                         std::string(entry_.name) + "\": " + why);
}

}  // namespace detail

std::string_view Catalogue::localeName() const { return data_->entry().name; }

std::string Catalogue::message(std::size_t key, std::span<const Arg> given) const {
  // This check covers every unchecked index by key further down.
  if (key >= detail::kCatalogueKeyCount) return {};
  std::span<const Arg> args = given;
  // Declared out here because args may come to view it until the end of the call.
  std::vector<Arg> fixed;
  if (detail::kCatalogueKeys[key].argKinds.find('u') != std::string_view::npos) {
    fixed.assign(given.begin(), given.end());
    for (std::size_t i = 0; i < fixed.size(); ++i) {
      if (fixed[i].kind != ArgKind::unread) continue;
      // An unread argument without a fixed value stays unread.
      if (std::optional<Arg> value = unreadArgumentValue(key, i)) fixed[i] = *value;
    }
    args = fixed;
  }
  const LocaleCatalogue& own = *data_;
  const LocaleCatalogue* source = &own;
  const Message* message = own.message(key);
  if (message == nullptr) {
    // The listed fallback: the English text, with the English rules.
    source = &english();
    message = source->message(key);
  }
  std::string out;
  // A right-to-left mark first where the text would otherwise open with a
  // Latin word or a name (right_to_left.json).
  if (own.marked(key)) out = "\u200f";
  // The length of the mark, or 0. Cutting back to it removes a partly written text but keeps the
  // mark for the English attempt.
  const std::size_t start = out.size();
  std::string why = "its text cannot be parsed";
  if (message != nullptr && message != LocaleCatalogue::unparsable()) {
    // The rules come from the same locale as the message: a fallback text in Japanese, say, picks
    // its plural branch by English rules.
    if (appendMessage(*message, args, source->rules(), out, &why, numbers_)) return out;
  }
  out.resize(start);
  own.reportOnce(key, why);
  // Skipped when English was already the source, since the same message would fail again. A broken
  // "pt" text gets this second try; a "pt" key without text whose English fails goes straight to
  // the key's name.
  if (source != &english()) {
    const Message* en = english().message(key);
    out.resize(start);
    if (en != nullptr && en != LocaleCatalogue::unparsable() &&
        appendMessage(*en, args, english().rules(), out, nullptr, numbers_)) {
      return out;
    }
  }
  return std::string(detail::kCatalogueKeys[key].name);
}

bool Catalogue::hasOwnText(std::size_t key) const { return key < detail::kCatalogueKeyCount && data_->hasText(key); }

bool isCatalogueSupported(const Locale& locale) {
  std::string language = locale.canonical().language;
  for (const LocaleEntry& entry : kLocales) {
    if (entry.source == Source::file && entry.language == language) return true;
  }
  return false;
}

Catalogue lookupCatalogue(const Locale& locale) {
  Locale canonical = locale.canonical();
  std::string_view name;
  if (canonical.language == "ar" && canonical.country == "XB") {
    name = "ar_XB";
  } else if (canonical.language == "en" && canonical.country == "XA") {
    name = "en_XA";
  } else {
    for (const LocaleEntry& entry : kLocales) {
      // The loop runs on and keeps the last match, so the source test is needed: "ar_XB" stands
      // after "ar" with the same language and would otherwise win for plain Arabic.
      if (entry.source == Source::file && entry.language == canonical.language) name = entry.name;
    }
  }
  const LocaleCatalogue* found = name.empty() ? nullptr : catalogueOf(name);
  if (found == nullptr) {
    // Names the locale as the caller gave it, not its canonical form: language "fr" with country
    // "CA" reads "fr_CA".
    std::string joined = locale.language + (locale.country.empty() ? "" : "_" + locale.country);
    throw UnsupportedLocaleError("AppLocalizations.delegate failed to load unsupported locale \"" + joined +
                                 "\". The catalogue's generator (tools/l10n) made no texts for this language; "
                                 "the locale should have been refused by isSupported before the lookup.");
  }
  // Loaded up front so that a later fallback finds the English file already decoded.
  english();
  found->load();
  return Catalogue(found);
}

std::optional<Catalogue> catalogueNamed(std::string_view localeName) {
  const LocaleCatalogue* found = catalogueOf(localeName);
  if (found == nullptr) return std::nullopt;
  english();
  found->load();
  return Catalogue(found);
}

std::span<const std::string_view> catalogueLocaleNames() { return kLocaleNames; }

std::size_t catalogueKeyCount() { return detail::kCatalogueKeyCount; }

std::string_view catalogueKeyName(std::size_t key) {
  return key < detail::kCatalogueKeyCount ? detail::kCatalogueKeys[key].name : std::string_view();
}

std::string_view catalogueKeyArgKinds(std::size_t key) {
  return key < detail::kCatalogueKeyCount ? detail::kCatalogueKeys[key].argKinds : std::string_view();
}

std::optional<Arg> unreadArgumentValue(std::size_t key, std::size_t index) {
  struct Fixed {
    std::string_view key;
    std::size_t index;
    Arg value;
  };
  static const Fixed kFixed[] = {
      {"walletFormNameTooShort", 0, Arg::ofCountPlain(3)},
      {"coinsNoneStandsOutBody", 1, Arg::ofIntPlain(10)},
  };
  std::string_view name = catalogueKeyName(key);
  for (const Fixed& fixed : kFixed) {
    // Both the key's name and the zero-based argument position must match. A key out of range has
    // an empty name and matches no entry.
    if (fixed.key == name && fixed.index == index) return fixed.value;
  }
  return std::nullopt;
}

std::optional<std::size_t> catalogueKeyIndex(std::string_view name) {
  // Built at the first call, and only once even with several threads. The map's keys are views of
  // the names in the key table, and emplace keeps the first index if a name occurs twice.
  static const std::unordered_map<std::string_view, std::size_t> index = [] {
    std::unordered_map<std::string_view, std::size_t> out;
    out.reserve(detail::kCatalogueKeyCount);
    for (std::size_t i = 0; i < detail::kCatalogueKeyCount; ++i) out.emplace(detail::kCatalogueKeys[i].name, i);
    return out;
  }();
  auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace qm::l10n
