// The agent widgets' rules without Qt: initials by graphemes, the badge's
// colour by the id, the pill colours of each tone with the stand-ins of a
// scheme that left a container open, and the agent screens' moments under
// two time zones.

#include "app/ui/agent/model/agent_widget_rules.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/ui/theme/theme.h"
#include "testing/tz_guard.h"

namespace qm::ui::agent_widgets::agent_widget_rules_test {

l10n::Formats formatsFor(const std::string& tag) {
  const l10n::Locale locale = l10n::Locale::parse(tag);
  return l10n::Formats(tag, locale, l10n::lookupCatalogue(locale));
}

TEST(AgentInitials, CountsGraphemesOfOneOrTwoParts) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"empty", "", "?"},
      {"two blanks", "  ", "?"},
      {"two parts", "Research Helper", "RH"},
      {"lower case", "my cool agent", "MC"},
      {"a  b", "a  b", "AB"},
      {"Ab", "Ab", "AB"},
      {"one part", "codex", "CO"},
      {"one letter", "x", "X"},
      {"accented", "\xC3\xA9", "\xC3\x89"},
      {"tab and line break count as white space", "\tdeep\nthought ", "DT"},
      // A flag is two regional indicators, four UTF-16 units: kept whole.
      {"flag", "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"},
      {"flag then word", "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 bot", "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5" "B"},
      // e followed by a combining acute accent stays one letter.
      {"combining mark", "e\xCC\x81mile", "E\xCC\x81M"},
  };
  for (const Case& c : cases) EXPECT_EQ(agentInitials(c.input), c.expected) << c.name;
}

TEST(BadgeColor, FollowsTheSumOfTheIdsUnits) {
  // "ab" and "ba" have the same sum; "a" is 97 (1), "b" 98 (2), "c" 99 (0).
  EXPECT_EQ(badgeColorIndex("ab"), badgeColorIndex("ba"));
  EXPECT_EQ(badgeColorIndex("c"), 0);
  EXPECT_EQ(badgeColorIndex("a"), 1);
  EXPECT_EQ(badgeColorIndex("b"), 2);
  // A character outside the basic plane counts as its two surrogates:
  // U+1F600 is D83D DE00, 55357 + 56832 = 112189, which is 1 modulo 3.
  EXPECT_EQ(badgeColorIndex("\xF0\x9F\x98\x80"), 1);
  ColorScheme scheme;
  scheme.primaryContainer = Color(0xFF000001);
  scheme.secondaryContainer = Color(0xFF000002);
  scheme.tertiaryContainer = Color(0xFF000003);
  EXPECT_EQ(badgeColors(scheme, "c").background, scheme.primaryContainer);
  EXPECT_EQ(badgeColors(scheme, "a").background, scheme.secondaryContainer);
  EXPECT_EQ(badgeColors(scheme, "b").background, scheme.tertiaryContainer);
  EXPECT_EQ(badgeColors(scheme, "ab"), badgeColors(scheme, "ba")) << "equal sums share a colour";
}

TEST(PillColors, EachToneItsPairAndTheStandInsOfAnOpenScheme) {
  PartialColorScheme partial;
  partial.primary = Color(0xFF100000);
  partial.onPrimary = Color(0xFF100001);
  partial.primaryContainer = Color(0xFF100002);
  partial.onPrimaryContainer = Color(0xFF100003);
  partial.secondary = Color(0xFF200000);
  partial.onSecondary = Color(0xFF200001);
  partial.secondaryContainer = Color(0xFF200002);
  partial.onSecondaryContainer = Color(0xFF200003);
  partial.tertiary = Color(0xFF300000);
  partial.onTertiary = Color(0xFF300001);
  partial.tertiaryContainer = Color(0xFF300002);
  partial.onTertiaryContainer = Color(0xFF300003);
  partial.error = Color(0xFF400000);
  partial.onError = Color(0xFF400001);
  partial.background = Color(0xFF500000);
  partial.onBackground = Color(0xFF500001);
  partial.surface = Color(0xFF600000);
  partial.onSurface = Color(0xFF600001);
  // No error container, no surface levels, no on-surface-variant: the pills
  // take error / on-error and surface / on-surface there.
  const ColorScheme open = completeScheme(partial);
  struct Case {
    PillTone tone;
    Color background;
    Color foreground;
  };
  const Case cases[] = {
      {PillTone::good, partial.primaryContainer, partial.onPrimaryContainer},
      {PillTone::attention, partial.tertiaryContainer, partial.onTertiaryContainer},
      {PillTone::bad, partial.error, partial.onError},
      {PillTone::info, partial.secondaryContainer, partial.onSecondaryContainer},
      {PillTone::quiet, partial.surface, partial.onSurface},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pillColors(open, c.tone), (PillColors{c.background, c.foreground})) << static_cast<int>(c.tone);
  }
  partial.errorContainer = Color(0xFF400002);
  partial.onErrorContainer = Color(0xFF400003);
  partial.surfaceContainerHighest = Color(0xFF600002);
  partial.onSurfaceVariant = Color(0xFF600003);
  const ColorScheme full = completeScheme(partial);
  EXPECT_EQ(pillColors(full, PillTone::bad), (PillColors{*partial.errorContainer, *partial.onErrorContainer}));
  EXPECT_EQ(pillColors(full, PillTone::quiet),
            (PillColors{*partial.surfaceContainerHighest, *partial.onSurfaceVariant}));
}

TEST(AgentWhen, TimeYesterdayOrShortDateUnderTwoZones) {
  for (const char* zone : qm::testing::kZones) {
    qm::testing::TzGuard guard(zone);
    const l10n::Formats en = formatsFor("en");
    const DateTime now = DateTime::local(2026, 3, 5, 0, 10);
    struct Case {
      const char* name;
      DateTime time;
      std::string expected;
    };
    const Case cases[] = {
        {"earlier today", DateTime::local(2026, 3, 5, 0, 2), "00:02"},
        {"yesterday evening, just after midnight", DateTime::local(2026, 3, 4, 22, 41), "Yesterday 22:41"},
        {"two days ago", DateTime::local(2026, 3, 3, 14, 5), "Mar 3 14:05"},
        {"a moment after now", DateTime::local(2026, 3, 5, 0, 11), "00:11"},
        {"tomorrow", DateTime::local(2026, 3, 6, 9, 0), "Mar 6 09:00"},
        // Stored times come back in UTC form at times: the same instant.
        {"a UTC value of earlier today", DateTime::local(2026, 3, 5, 0, 2).toUtc(), "00:02"},
    };
    for (const Case& c : cases) EXPECT_EQ(agentWhen(en, c.time, now), c.expected) << zone << ": " << c.name;
  }
}

}  // namespace qm::ui::agent_widgets::agent_widget_rules_test
