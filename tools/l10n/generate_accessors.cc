// The catalogue's accessor generator, run by the build before app/l10n is
// compiled:
//
//   qm_l10n_generate <data folder> <additions folder> <app_localizations.h>
//                    <catalogue_keys.cc>
//
// From the manifest (every key in catalogue order, with its placeholders and
// the spans its English text keeps in the pseudo-locales) and the project's
// additions (catalogue_additions.h: new keys after the manifest's, texts for
// pairs the data lacks, other names of keys) it writes the key enumeration
// and the typed accessors of `AppLocalizations`, one inline member per key
// named as the key (text and choice arguments as std::string_view, whole
// numbers as std::int64_t, percentages as double, unread arguments as no
// parameter) and one per other name, reading its key; and the key table and
// the added texts that app/l10n reads at run time. A file whose content
// would not change is left untouched, so nothing that includes it is
// rebuilt. Any fault in the manifest stops the build with a line naming the
// file and the key; a fault in the additions is reported and the entry left
// out (the data wins), and the catalogue checker fails on it.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "tools/l10n/catalogue_additions.h"

namespace {

struct Placeholder {
  std::string name;
  std::string type;
};

struct Key {
  std::string name;
  std::vector<Placeholder> placeholders;
  std::vector<std::string> kept;
};

struct Fault {
  std::string text;
};

struct TypeInfo {
  std::string_view type;
  char letter;
  std::string_view parameter;  // C++ type of the accessor's parameter; empty: none
  std::string_view factory;    // Arg::ofText, ...
};

constexpr TypeInfo kTypes[] = {
    {"text", 't', "std::string_view", "Arg::ofText"}, {"choice", 's', "std::string_view", "Arg::ofChoice"},
    {"int", 'i', "std::int64_t", "Arg::ofInt"},       {"int_plain", 'p', "std::int64_t", "Arg::ofIntPlain"},
    {"count", 'c', "std::int64_t", "Arg::ofCount"},   {"count_plain", 'k', "std::int64_t", "Arg::ofCountPlain"},
    {"percent", '%', "double", "Arg::ofPercent"},     {"unread", 'u', "", "Arg::unread"},
};

const TypeInfo* typeInfo(std::string_view type) {
  for (const TypeInfo& info : kTypes) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

const std::set<std::string, std::less<>>& cppKeywords() {
  static const std::set<std::string, std::less<>> words = {
      "alignas",     "alignof",   "and",        "and_eq",    "asm",      "auto",         "bitand",
      "bitor",       "bool",      "break",      "case",      "catch",    "char",         "char8_t",
      "char16_t",    "char32_t",  "class",      "compl",     "concept",  "const",        "consteval",
      "constexpr",   "constinit", "const_cast", "continue",  "co_await", "co_return",    "co_yield",
      "decltype",    "default",   "delete",     "do",        "double",   "dynamic_cast", "else",
      "enum",        "explicit",  "export",     "extern",    "false",    "float",        "for",
      "friend",      "goto",      "if",         "inline",    "int",      "long",         "mutable",
      "namespace",   "new",       "noexcept",   "not",       "not_eq",   "nullptr",      "operator",
      "or",          "or_eq",     "private",    "protected", "public",   "register",     "reinterpret_cast",
      "requires",    "return",    "short",      "signed",    "sizeof",   "static",       "static_assert",
      "static_cast", "struct",    "switch",     "template",  "this",     "thread_local", "throw",
      "true",        "try",       "typedef",    "typeid",    "typename", "union",        "unsigned",
      "using",       "virtual",   "void",       "volatile",  "wchar_t",  "while",        "xor",
      "xor_eq"};
  return words;
}

// Members of the catalogue classes that no key or parameter may hide.
const std::set<std::string, std::less<>>& reservedNames() {
  static const std::set<std::string, std::less<>> names = {
      "message", "text", "format", "localeName", "hasOwnText", "Arg", "Catalogue", "AppLocalizations", "std"};
  return names;
}

bool isIdentifier(std::string_view s) {
  return qm::l10n::additions::isIdentifier(s) && !cppKeywords().contains(s) && s.find("__") == std::string_view::npos;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Fault{path.string() + ": cannot be read"};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeIfChanged(const std::filesystem::path& path, const std::string& content) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream old;
    old << in.rdbuf();
    if (old.str() == content) return;
  }
  std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw Fault{temporary.string() + ": cannot be written"};
  }
  std::filesystem::rename(temporary, path);
}

// A C++ string literal of any bytes: printable ASCII as it is, the rest as
// three-digit octal escapes (which never run into the next character).
std::string cppLiteral(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u < 0x7f && c != '?') {
      out += c;
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", u);
      out += buffer;
    }
  }
  return out + "\"";
}

qm::Value readJson(const std::filesystem::path& path) {
  qm::Value value;
  try {
    value = qm::jsonDecode(readFile(path), qm::JsonRepeatedKeys::refuse);
  } catch (const qm::Error& e) {
    throw Fault{path.string() + ": " + e.toString()};
  }
  if (!value.isMap()) throw Fault{path.string() + ": not a JSON object"};
  return value;
}

std::vector<Key> readManifest(const std::filesystem::path& path, const qm::Value& manifest) {
  std::vector<Key> keys;
  for (const auto& [keyName, entry] : manifest.asMap()) {
    // Named again: clang before 16 cannot capture a structured binding in a lambda.
    const std::string& name = keyName;
    auto fault = [&](const std::string& what) { return Fault{path.string() + ": key \"" + name + "\": " + what}; };
    if (!isIdentifier(name) || reservedNames().contains(name)) throw fault("not usable as an accessor's name");
    if (!entry.isMap()) throw fault("not an object");
    Key key{name, {}, {}};
    const qm::Value* placeholders = entry.asMap().find("placeholders");
    if (placeholders == nullptr || !placeholders->isList()) throw fault("\"placeholders\" is not a list");
    std::set<std::string, std::less<>> seen;
    for (const qm::Value& p : placeholders->asList()) {
      const qm::Value* type = p.isMap() ? p.asMap().find("type") : nullptr;
      if (type == nullptr || !type->isText() || typeInfo(type->asText()) == nullptr) {
        throw fault("a placeholder of no known type");
      }
      const qm::Value* given = p.asMap().find("name");
      std::string argName = given != nullptr && given->isText() ? given->asText() : "";
      if (!isIdentifier(argName) || reservedNames().contains(argName) || seen.contains(argName) || argName == name) {
        argName = "arg" + std::to_string(key.placeholders.size());
      }
      seen.insert(argName);
      key.placeholders.push_back({argName, type->asText()});
    }
    if (const qm::Value* kept = entry.asMap().find("pseudo_kept")) {
      if (!kept->isList()) throw fault("\"pseudo_kept\" is not a list");
      for (const qm::Value& span : kept->asList()) {
        if (!span.isText() || span.asText().empty()) throw fault("a \"pseudo_kept\" span that is no text");
        key.kept.push_back(span.asText());
      }
    }
    keys.push_back(std::move(key));
  }
  if (keys.empty()) throw Fault{path.string() + ": no keys"};
  return keys;
}

// The new keys of the additions, after the manifest's.
void appendNewKeys(const std::filesystem::path& path, const qm::l10n::additions::Additions& additions,
                   std::vector<Key>& keys) {
  for (const qm::l10n::additions::NewKey& added : additions.newKeys) {
    auto fault = [&](const std::string& what) { return Fault{path.string() + ": key \"" + added.name + "\": " + what}; };
    if (!isIdentifier(added.name) || reservedNames().contains(added.name)) throw fault("not usable as an accessor's name");
    Key key{added.name, {}, {}};
    std::set<std::string, std::less<>> seen;
    for (const qm::l10n::additions::Placeholder& p : added.placeholders) {
      if (typeInfo(p.type) == nullptr) throw fault("a placeholder of no known type");
      std::string argName = p.name;
      if (!isIdentifier(argName) || reservedNames().contains(argName) || seen.contains(argName) || argName == key.name) {
        argName = "arg" + std::to_string(key.placeholders.size());
      }
      seen.insert(argName);
      key.placeholders.push_back({argName, p.type});
    }
    keys.push_back(std::move(key));
  }
  if (keys.size() > 65535) throw Fault{path.string() + ": more keys than the enumeration holds"};
}

// One accessor: its parameters and the call that reads key `index`.
void accessor(std::ostringstream& out, const std::string& name, const Key& key, std::size_t index) {
  out << "  std::string " << name << "(";
  bool first = true;
  for (const Placeholder& p : key.placeholders) {
    const TypeInfo* info = typeInfo(p.type);
    if (info->parameter.empty()) continue;
    out << (first ? "" : ", ") << info->parameter << " " << p.name;
    first = false;
  }
  out << ") const { return ";
  if (key.placeholders.empty()) {
    out << "text(" << index << ");";
  } else {
    out << "format(" << index << ", {";
    for (std::size_t i = 0; i < key.placeholders.size(); ++i) {
      const TypeInfo* info = typeInfo(key.placeholders[i].type);
      out << (i == 0 ? "" : ", ") << info->factory << "(" << (info->parameter.empty() ? "" : key.placeholders[i].name)
          << ")";
    }
    out << "});";
  }
  out << " }\n";
}

std::string header(const std::vector<Key>& keys, const std::map<std::string, std::string, std::less<>>& names) {
  std::ostringstream out;
  out << "// Generated by tools/l10n from resources/l10n and resources/l10n_app; do not edit.\n"
         "//\n"
         "// `AppLocalizations`: the catalogue of one locale with one member per key,\n"
         "// named as the key (catalogue.h says how texts are found and shown).\n"
         "// Include this header only where texts are read: it is large.\n"
         "#pragma once\n\n"
         "#include <cstddef>\n"
         "#include <cstdint>\n"
         "#include <span>\n"
         "#include <string>\n"
         "#include <string_view>\n\n"
         "#include \"app/l10n/catalogue.h\"\n\n"
         "namespace qm::l10n {\n\n"
         "enum class L10nKey : std::uint16_t {\n";
  for (const Key& key : keys) out << "  " << key.name << ",\n";
  out << "};\n\n"
      << "inline constexpr std::size_t kL10nKeyCount = " << keys.size() << ";\n\n"
      << "class AppLocalizations : public Catalogue {\n"
         " public:\n"
         "  explicit AppLocalizations(Catalogue catalogue) : Catalogue(catalogue) {}\n\n"
         "  using Catalogue::message;\n"
         "  std::string message(L10nKey key, std::span<const Arg> args) const {\n"
         "    return Catalogue::message(static_cast<std::size_t>(key), args);\n"
         "  }\n\n";
  for (std::size_t index = 0; index < keys.size(); ++index) accessor(out, keys[index].name, keys[index], index);
  if (!names.empty()) out << "\n  // Other names under which screens call a key: each reads that key.\n";
  for (const auto& [name, target] : names) {
    if (!isIdentifier(name) || reservedNames().contains(name)) throw Fault{"names.json: \"" + name + "\" is not usable as an accessor's name"};
    for (std::size_t index = 0; index < keys.size(); ++index) {
      if (keys[index].name == target) accessor(out, name, keys[index], index);
    }
  }
  out << "};\n\n"
         "// The catalogue of a locale (catalogue.h, lookupCatalogue); throws\n"
         "// UnsupportedLocaleError for a language the catalogue does not serve.\n"
         "inline AppLocalizations lookupAppLocalizations(const Locale& locale) {\n"
         "  return AppLocalizations(lookupCatalogue(locale));\n"
         "}\n\n"
         "// The catalogue's side of a toolkit localization layer: whether it serves a\n"
         "// locale, the catalogue for it (at once; a failure reaches the caller at\n"
         "// once), and whether a change of locale needs a reload (never).\n"
         "struct AppLocalizationsDelegate {\n"
         "  static bool isSupported(const Locale& locale) { return isCatalogueSupported(locale); }\n"
         "  static AppLocalizations load(const Locale& locale) { return lookupAppLocalizations(locale); }\n"
         "  static bool shouldReload() { return false; }\n"
         "};\n\n"
         "}  // namespace qm::l10n\n";
  return out.str();
}

// A string_view literal of any bytes ("..."sv): its length is the
// compiler's, not a strlen the constant evaluation of a table would step
// through.
std::string viewLiteral(std::string_view text) { return cppLiteral(text) + "sv"; }

// Every table is constinit, so the compiler must make it constant data. Left
// to its own choice, g++ 12 built the tables at run time, in one initialising
// function of some 14 000 stores whose optimisation with debug information
// took over an hour. Their texts are "..."sv literals: built from plain
// literals, each string_view counts its characters one by one during the
// constant evaluation, and clang stops a table's evaluation past a million
// such steps.
std::string table(const std::vector<Key>& keys, const qm::l10n::additions::Additions& additions) {
  const std::vector<qm::l10n::additions::AddedText>& added = additions.texts;
  std::ostringstream out;
  out << "// Generated by tools/l10n from resources/l10n and resources/l10n_app; do not edit.\n"
         "#include <string_view>\n\n"
         "#include \"app/l10n/catalogue_tables.h\"\n\n"
         "namespace qm::l10n::detail {\n\n"
         "using namespace std::string_view_literals;\n\n"
         "constinit const CatalogueKeyInfo kCatalogueKeys[] = {\n";
  for (const Key& key : keys) {
    std::string kinds;
    for (const Placeholder& p : key.placeholders) kinds += typeInfo(p.type)->letter;
    out << "    {" << viewLiteral(key.name) << ", " << viewLiteral(kinds) << "},\n";
  }
  out << "};\n"
         "constinit const std::size_t kCatalogueKeyCount = sizeof kCatalogueKeys / sizeof kCatalogueKeys[0];\n\n"
         "constinit const PseudoKeptSpan kPseudoKeptSpans[] = {\n";
  std::size_t spans = 0;
  for (std::size_t index = 0; index < keys.size(); ++index) {
    for (const std::string& span : keys[index].kept) {
      out << "    {" << index << ", " << viewLiteral(span) << "},\n";
      ++spans;
    }
  }
  // An array needs an element; the count says how many are real.
  if (spans == 0) out << "    {0, {}},\n";
  out << "};\n"
      << "constinit const std::size_t kPseudoKeptSpanCount = " << spans << ";\n\n"
      << "constinit const AddedCatalogueText kAddedTexts[] = {\n";
  std::map<std::string, std::size_t, std::less<>> index;
  for (std::size_t i = 0; i < keys.size(); ++i) index[keys[i].name] = i;
  std::size_t count = 0;
  for (const qm::l10n::additions::AddedText& text : added) {
    auto it = index.find(text.key);
    if (it == index.end()) continue;
    out << "    {" << it->second << ", " << viewLiteral(text.language) << ", " << viewLiteral(qm::jsonEncode(text.message))
        << ", " << (text.replacesData ? "true" : "false") << "},\n";
    ++count;
  }
  if (count == 0) out << "    {0, {}, {}, false},\n";
  out << "};\n"
      << "constinit const std::size_t kAddedTextCount = " << count << ";\n\n"
      << "constinit const MarkedCatalogueText kMarkedTexts[] = {\n";
  std::size_t marks = 0;
  for (const auto& [language, keysMarked] : additions.marked) {
    for (const std::string& name : keysMarked) {
      auto it = index.find(name);
      if (it == index.end()) continue;
      out << "    {" << it->second << ", " << viewLiteral(language) << "},\n";
      ++marks;
    }
  }
  if (marks == 0) out << "    {0, {}},\n";
  out << "};\n"
      << "constinit const std::size_t kMarkedTextCount = " << marks << ";\n\n"
      << "}  // namespace qm::l10n::detail\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: qm_l10n_generate <data folder> <additions folder> <app_localizations.h> <catalogue_keys.cc>\n";
    return 2;
  }
  try {
    std::filesystem::path data = argv[1];
    qm::Value manifest = readJson(data / "manifest.json");
    std::vector<Key> keys = readManifest(data / "manifest.json", manifest);
    std::map<std::string, qm::Value, std::less<>> texts;
    for (const std::string& language : qm::l10n::additions::languages()) {
      texts[language] = readJson(data / (language + ".json"));
    }
    qm::l10n::additions::Additions additions = qm::l10n::additions::readAdditions(argv[2], manifest, texts);
    for (const std::string& fault : additions.errors) {
      std::cerr << "qm_l10n_generate: warning: " << fault << " (left out; the catalogue check fails on it)\n";
    }
    appendNewKeys(std::filesystem::path(argv[2]) / "texts.json", additions, keys);
    writeIfChanged(argv[3], header(keys, additions.names));
    writeIfChanged(argv[4], table(keys, additions));
  } catch (const Fault& fault) {
    std::cerr << "qm_l10n_generate: " << fault.text << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "qm_l10n_generate: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
