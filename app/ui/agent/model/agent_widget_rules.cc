/*
 * Picks theme colour pairs for pills and badges, reduces an agent's name to initials and writes a
 * moment in local time. A badge goes from id to index to colour pair; initials go from the name to
 * its parts, then to their leading graphemes, then to upper case. Ids and names are first turned
 * from UTF-8 into ICU strings, which hold UTF-16 units.
 */
#include "app/ui/agent/model/agent_widget_rules.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>
#include <vector>

#include "app/l10n/formats.h"
#include "app/ui/theme/theme.h"

namespace qm::ui::agent_widgets {

PillColors pillColors(const ColorScheme& scheme, PillTone tone) {
  switch (tone) {
    case PillTone::good:
      return {scheme.primaryContainer, scheme.onPrimaryContainer};
    case PillTone::attention:
      return {scheme.tertiaryContainer, scheme.onTertiaryContainer};
    case PillTone::bad:
      return {scheme.errorContainer, scheme.onErrorContainer};
    case PillTone::info:
      return {scheme.secondaryContainer, scheme.onSecondaryContainer};
    case PillTone::quiet:
      return {scheme.surfaceContainerHighest, scheme.onSurfaceVariant};
  }
  // Reached just by a value outside the enumerators. With no default above, a compiler can warn
  // when a new tone has no case.
  return {scheme.surface, scheme.onSurface};
}

int badgeColorIndex(std::string_view agentId) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(agentId.data(), static_cast<int32_t>(agentId.size())));
  std::uint64_t sum = 0;
  // "ab" adds 97 + 98 = 195, which is 0 modulo 3; an empty id also gives 0.
  for (int32_t i = 0; i < text.length(); ++i) sum += text.charAt(i);
  return static_cast<int>(sum % 3);
}

PillColors badgeColors(const ColorScheme& scheme, std::string_view agentId) {
  switch (badgeColorIndex(agentId)) {
    case 0:
      return {scheme.primaryContainer, scheme.onPrimaryContainer};
    case 1:
      return {scheme.secondaryContainer, scheme.onSecondaryContainer};
    default:
      return {scheme.tertiaryContainer, scheme.onTertiaryContainer};
  }
}

namespace {

// The parts of the name between runs of white space (Unicode's white
// space, as a trim would take it).
std::vector<icu::UnicodeString> nameParts(const icu::UnicodeString& name) {
  // The parts alias the buffer of `name` instead of copying it, so `name` must outlive them
  // unchanged, as `text` does in agentInitials.
  std::vector<icu::UnicodeString> parts;
  int32_t i = 0;
  const int32_t n = name.length();
  while (i < n) {
    while (i < n && u_isUWhiteSpace(name.char32At(i))) i = name.moveIndex32(i, 1);
    const int32_t start = i;
    while (i < n && !u_isUWhiteSpace(name.char32At(i))) i = name.moveIndex32(i, 1);
    // Trailing white space leaves start at n, and this test keeps it from adding an empty part.
    if (i > start) parts.push_back(name.tempSubStringBetween(start, i));
  }
  return parts;
}

// The first `count` graphemes of the text (all of it when it has fewer).
icu::UnicodeString firstGraphemes(const icu::UnicodeString& text, int count) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator the count is taken in UTF-16 units; tempSubString clamps it to the
  // text's length.
  if (U_FAILURE(status) || !breaks) return text.tempSubString(0, count);
  breaks->setText(text);
  int32_t end = breaks->first();
  for (int k = 0; k < count; ++k) {
    const int32_t next = breaks->next();
    // For "x" and a count of 2, end goes from 0 to 1, then DONE leaves it there and the whole text
    // is returned.
    if (next == icu::BreakIterator::DONE) break;
    end = next;
  }
  return text.tempSubString(0, end);
}

}  // namespace

std::string agentInitials(std::string_view name) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  const std::vector<icu::UnicodeString> parts = nameParts(text);
  if (parts.empty()) return "?";
  icu::UnicodeString letters;
  if (parts.size() >= 2) {
    letters = firstGraphemes(parts[0], 1);
    letters += firstGraphemes(parts[1], 1);
  } else {
    letters = firstGraphemes(parts[0], 2);
  }
  // Upper-casing follows the cut, so the result can be longer than two letters' worth: "ß" becomes
  // "SS". The root locale keeps it independent of the user's language.
  letters.toUpper(icu::Locale::getRoot());
  std::string out;
  letters.toUTF8String(out);
  return out;
}

std::string agentWhen(const l10n::Formats& formats, const DateTime& time, std::optional<DateTime> now) {
  // Both moments are made local so that their days are compared in one zone, also when a stored
  // time is in UTC.
  return formats.dayTime(time.toLocal(), now ? std::optional<DateTime>(now->toLocal()) : std::nullopt);
}

}  // namespace qm::ui::agent_widgets
