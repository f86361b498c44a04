#include "app/ui/shell/model/search_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qm::ui {

namespace {

icu::UnicodeString unicodeOf(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

std::string searchLower(std::string_view text) {
  std::string out;
  unicodeOf(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string searchQuery(std::string_view text) {
  std::string out;
  unicodeOf(text).trim().toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace qm::ui
