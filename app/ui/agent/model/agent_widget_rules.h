#pragma once

// The rules of the agent screens' small widgets, without Qt: the five tones
// of their status pill with the colours of each, the initials and colour of
// an agent's badge, and the way these screens write a moment.
//
// These are the agent screens' own types: the desktop panes have a pill, a
// tone and a section label of the same names (app/ui/widgets) with other
// tones and looks, and the two are not interchangeable.

#include <optional>
#include <string>
#include <string_view>

#include "app/ui/theme/color.h"
#include "platform/log/datetime.h"

namespace qm::l10n {
class Formats;
}
namespace qm::ui {
struct ColorScheme;
}

namespace qm::ui::agent_widgets {

// good: done, in order; attention: under way or waiting for the owner; bad:
// refused or failed, nothing happened; info: neutral news; quiet: finished,
// of little weight.
enum class PillTone { good, attention, bad, info, quiet };

struct PillColors {
  Color background;
  Color foreground;
  friend bool operator==(const PillColors&, const PillColors&) = default;
};

// good the primary container pair, attention the tertiary container pair,
// bad the error container pair, info the secondary container pair, quiet the
// highest surface container with the on-surface-variant text. A scheme
// completed from one that left a container open (completeScheme) carries the
// plain role pair there, which is the stand-in these pills want.
PillColors pillColors(const ColorScheme& scheme, PillTone tone);

// The badge's colour pair: the sum of the id's UTF-16 code units modulo 3
// picks 0 the primary, 1 the secondary, 2 the tertiary container pair.
int badgeColorIndex(std::string_view agentId);
PillColors badgeColors(const ColorScheme& scheme, std::string_view agentId);

// The badge's letters: the name trimmed and split at runs of white space;
// no part gives "?", two or more the first grapheme of the first two parts,
// one part its first two graphemes (or its only one); upper-cased. Counted
// in graphemes, so a flag, an emoji or a letter with its combining mark
// stays whole.
std::string agentInitials(std::string_view name);

// A moment as the agent screens write it: the time alone on the day of
// `now`, "Yesterday" and the time on the day before, else the short date
// and time (earlier days, and moments dated after `now`).
std::string agentWhen(const l10n::Formats& formats, const DateTime& time, std::optional<DateTime> now = std::nullopt);

}  // namespace qm::ui::agent_widgets
