#pragma once

// What the build makes for the catalogue beside the accessor header: the
// key table from the manifest and the additions' new keys, and the added
// texts (tools/l10n), the locale files compiled in,
// and the values of the setting markers. Internal to app/l10n.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/l10n/message.h"

namespace qm::l10n::detail {

struct CatalogueKeyInfo {
  std::string_view name;
  std::string_view argKinds;  // see catalogueKeyArgKinds
};
extern const CatalogueKeyInfo kCatalogueKeys[];
extern const std::size_t kCatalogueKeyCount;

// Spans of a key's English text that the pseudo-locales keep as written.
struct PseudoKeptSpan {
  std::uint32_t key;
  std::string_view text;
};
extern const PseudoKeptSpan kPseudoKeptSpans[];
extern const std::size_t kPseudoKeptSpanCount;

// A text that the project's additions (resources/l10n_app) give to a key in
// a locale whose data file lacks it, or that replaces the data file's text
// (`replaces`): the message in the data's JSON shapes.
struct AddedCatalogueText {
  std::uint32_t key;
  std::string_view language;
  std::string_view json;
  bool replaces;
};
extern const AddedCatalogueText kAddedTexts[];
extern const std::size_t kAddedTextCount;

// A key whose text in a right-to-left language is written after a
// right-to-left mark (U+200F): it begins with a Latin word or a text
// placeholder, and a widget that takes its direction from the first strong
// letter would lay it out left to right.
struct MarkedCatalogueText {
  std::uint32_t key;
  std::string_view language;
};
extern const MarkedCatalogueText kMarkedTexts[];
extern const std::size_t kMarkedTextCount;

// The compiled-in text of a locale file ("en" → en.json), or empty.
std::string_view embeddedLocaleFile(std::string_view language);

// The values of the setting markers for texts of a language.
const MarkerValues& catalogueMarkers(std::string_view language);

}  // namespace qm::l10n::detail
