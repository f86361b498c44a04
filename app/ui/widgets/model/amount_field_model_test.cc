/*
 * Runs tables of edits and amounts through the two input formatters, the field model and the
 * not-spendable warning, and compares exact texts, carets, problems and reports. Number formats
 * come from one helper; the English ones are shared, the others built where a test needs them. The
 * field takes its unit from a process-wide display setting as it is constructed, so a test fixes
 * that setting first. Typed text goes through filter() and then changed(), while problem() judges
 * a text without storing it.
 */
#include "app/ui/widgets/model/amount_field_model.h"

#include <gtest/gtest.h>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/ui/widgets/model/amount_input.h"
#include "app/ui/widgets/model/not_spendable_yet.h"

namespace qm::ui {
namespace {

using app::AmountDisplay;
using app::Amounts;
using app::AmountUnit;

// Number marks and words are chosen apart: `formattingLocale` decides how numbers are written,
// `language` picks the catalogue of texts. So ar_EG and ar_MA share the Arabic words and still
// write 25000 as 25,000 and 25.000.
l10n::Formats formatsOf(const char* formattingLocale, const char* language) {
  const l10n::Locale current = l10n::Locale::parse(language);
  return l10n::Formats(formattingLocale, current, l10n::lookupCatalogue(current));
}

// Built on first use and kept until the program ends, so the references held by the case tables
// stay valid.
const l10n::Formats& en() {
  static const l10n::Formats f = formatsOf("en", "en");
  return f;
}

// The display setting is process-wide: each test that reads it sets it and
// puts `auto` back.
class DisplaySetting {
 public:
  // Declare it before the field in the same scope, since the model reads the setting only while it
  // is constructed. The destructor writes `auto_`, not the value it found, so a nested second one
  // would not give the outer its setting back.
  explicit DisplaySetting(AmountDisplay value) { Amounts::setDisplay(value); }
  ~DisplaySetting() { Amounts::setDisplay(AmountDisplay::auto_); }
};

EditingValue at(std::string text, int caret) { return EditingValue::caretAt(std::move(text), caret); }

// The caret is kept by counting digits, not characters. Typing 9 into 1,234 gives 1,2934 with the
// caret at 4: three digits (1, 2, 9) stand before it. Regrouped as 12,934, the third digit ends at
// position 4 again, now with the mark before it instead of after the 1.
TEST(GroupedSats, ReshapesEachEditAsTheFieldShowsIt) {
  const l10n::Formats es = formatsOf("es", "es");
  const l10n::Formats arEg = formatsOf("ar_EG", "ar");
  struct Case {
    const char* name;
    const l10n::Formats& formats;
    EditingValue before, after, expected;
  };
  // Dropped zeros still count for the caret: 05 with the caret at 2 has two digits before it, the
  // text shrinks to 5, and the caret stops at the end, 1. For 000 one zero must survive, or the
  // field could not show a typed 0.
  const Case cases[] = {
      {"0 then 5 leaves 5", en(), at("0", 1), at("05", 2), at("5", 1)},
      {"000 leaves a lone 0", en(), at("00", 2), at("000", 3), at("0", 1)},
      {"a 17th digit is refused", en(), at("1,234,567,890,123,456", 21), at("1,234,567,890,123,4567", 22),
       at("1,234,567,890,123,456", 21)},
      {"16 digits are taken", en(), at("123,456,789,012,345", 19), at("123,456,789,012,3456", 20),
       at("1,234,567,890,123,456", 21)},
      {"1234567 pasted", en(), at("", 0), at("1234567", 7), at("1,234,567", 9)},
      {"9 after the second digit of 1,234", en(), at("1,234", 3), at("1,2934", 4), at("12,934", 4)},
      {"a caret before every digit stays at 0", en(), at("1,234", 0), at("x1,234", 1), at("1,234", 0)},
      {"letters alone empty the field", en(), at("", 0), at("abc", 3), EditingValue{}},
      {"en: another script's digits are no digits", en(), at("", 0), at("\u0661\u0662", 2), EditingValue{}},
      {"deleting the last digit empties it", en(), at("5", 1), at("", 0), EditingValue{}},
      {"a selection's end places the caret", en(), at("1,234", 0), EditingValue{"91,234", 0, 1},
       at("91,234", 1)},
      {"es: grouped with its mark", es, at("", 0), at("1234567", 7), at("1.234.567", 9)},
      {"es: 9 after the second digit", es, at("1.234.567", 3), at("1.2934.567", 4), at("12.934.567", 4)},
      // Egypt's Arabic writes Arabic-Indic digits; the field reads them as
      // typed and writes the amount in the Western digits of every number.
      {"ar_EG: its own digits read and written in Western ones", arEg, at("", 0),
       at("\u0661\u0662\u0663\u0664", 4), at("1,234", 5)},
      {"ar_EG: Western digits grouped", arEg, at("", 0), at("1234", 4), at("1,234", 5)},
      {"ar_EG: 9 after the second digit", arEg, at("1,234", 3), at("1,2934", 4), at("12,934", 4)},
      {"ar_EG: 0 then its own 5", arEg, at("0", 1), at("0\u0665", 2), at("5", 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GroupedSats::format(c.formats, c.before, c.after), c.expected) << c.name;
  }
}

// Either "." or "," is read as the decimal mark, never as a group mark. In 1,000.5 the comma is
// therefore the mark, 000 are three decimals, and the ".5" left over makes the whole text refused.
TEST(BsvText, TakesDigitsWithOneMarkAndAtMostEightDecimals) {
  const l10n::Formats arEg = formatsOf("ar_EG", "ar");
  struct Case {
    const char* name;
    const l10n::Formats& formats;
    const char* text;
    bool taken;
  };
  const Case cases[] = {
      {"empty", en(), "", true},
      {"whole", en(), "21000001", true},
      {"point", en(), "0.5", true},
      {"comma", en(), "0,5", true},
      {"no whole part", en(), ".5", true},
      {"a trailing mark", en(), "1.", true},
      {"eight decimals", en(), "0.12345678", true},
      {"a ninth decimal", en(), "0.123456789", false},
      {"a second mark", en(), "1.2.3", false},
      {"a group mark", en(), "1,000.5", false},
      {"a sign", en(), "-1", false},
      {"a space", en(), "1 000", false},
      {"a letter", en(), "1e5", false},
      {"ar_EG: local digits and mark", arEg, "\u0660\u066B\u0665", true},
      {"ar_EG: ASCII point", arEg, "\u0660.\u0665", true},
      {"ar_EG: a ninth local decimal", arEg, "\u0660\u066B\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BsvText::accepts(c.formats, c.text), c.taken) << c.name;
    // A value unlike each text in the table, so that a refused edit, which must give back
    // `before`, cannot be mistaken for a taken one.
    const EditingValue before = at("7", 1);
    const EditingValue after = at(c.text, characterCount(c.text));
    EXPECT_EQ(BsvText::format(c.formats, before, after), c.taken ? after : before) << c.name;
  }
}

TEST(AmountFieldModel, ReadsTypedAmountsInEitherUnit) {
  const l10n::AppLocalizations words(en().words());
  struct Case {
    const char* name;
    AmountDisplay display;
    const char* text;
    std::optional<std::int64_t> sats;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"0,5 BSV", AmountDisplay::bsv, "0,5", 50'000'000, std::nullopt},
      {".5 BSV", AmountDisplay::bsv, ".5", 50'000'000, std::nullopt},
      {"21 million and one BSV", AmountDisplay::bsv, "21000001", std::nullopt,
       words.amountFieldBadBsv("0.01")},
      {"0 sats", AmountDisplay::sats, "0", std::nullopt, words.amountFieldBadSats("25,000")},
      {"grouped sats", AmountDisplay::auto_, "1,234,567", 1'234'567, std::nullopt},
  };
  for (const auto& c : cases) {
    // One per round: it goes at the end of the round, after the field, and the next case sets its
    // own.
    DisplaySetting display(c.display);
    // The null owner is an empty std::function, which throws when called, so changed() below also
    // checks that the model does without a listener.
    AmountFieldModel field(en(), nullptr);
    const EditingValue typed = field.filter(at(c.text, characterCount(c.text)));
    field.changed(typed);
    // The texts are already in the form the formatter leaves, so they come back unchanged.
    // 21000001 gets through too: the BSV formatter limits decimals, not size, and only the parse
    // turns it down.
    EXPECT_EQ(field.text(), c.text) << c.name;
    EXPECT_EQ(field.sats(), c.sats) << c.name;
    EXPECT_EQ(field.problem(field.text(), false), c.problem) << c.name;
  }
}

TEST(AmountFieldModel, UnitStartsFromTheDisplaySetting) {
  const std::pair<AmountDisplay, AmountUnit> cases[] = {
      {AmountDisplay::auto_, AmountUnit::sats}, {AmountDisplay::sats, AmountUnit::sats},
      {AmountDisplay::bsv, AmountUnit::bsv}};
  for (const auto& [display, unit] : cases) {
    DisplaySetting setting(display);
    AmountFieldModel field(en(), nullptr);
    EXPECT_EQ(field.unit(), unit) << display;
    // Picks a setting that would give the other unit in each case: bsv for a field in satoshis,
    // sats for one in BSV. A model that read the setting again would fail here.
    Amounts::setDisplay(display == AmountDisplay::bsv ? AmountDisplay::sats : AmountDisplay::bsv);
    EXPECT_EQ(field.unit(), unit) << display << ": an open field keeps its unit";
  }
}

TEST(AmountFieldModel, ProblemsAgainstABalanceWithCoinsOnTheWay) {
  DisplaySetting display(AmountDisplay::sats);
  const l10n::AppLocalizations words(en().words());
  AmountFieldModel field(en(), nullptr);
  field.setBalance(BigInt(1'000));
  field.setOnTheWay(BigInt(500));
  struct Case {
    const char* text;
    std::optional<std::string> problem;
  };
  // The limits are 1,000 spendable and 1,000 + 500 = 1,500 with what is on the way. Both limits
  // belong to the milder side: 1,000 is fine, and 1,500 still gets the waiting warning rather than
  // "too much".
  const Case cases[] = {
      {"1,000", std::nullopt},
      {"1,200", words.onTheWayNotSpendable("500 sats")},
      {"1,500", words.onTheWayNotSpendable("500 sats")},
      {"1,600", words.amountFieldTooMuch()},
      {"abc", words.amountFieldBadSats("25,000")},
  };
  for (const auto& c : cases) EXPECT_EQ(field.problem(c.text, true), c.problem) << c.text;
  // No amount in the other unit yet, because problem() left the field's own text empty.
  EXPECT_EQ(field.informationLine(), "1,000 sats available \u00B7 500 sats waiting for a block");
  field.changed(at("1,200", 5));
  EXPECT_EQ(field.informationLine(),
            "= 0.000012 BSV \u00B7 1,000 sats available \u00B7 500 sats waiting for a block");
}

TEST(AmountFieldModel, WithoutABalanceAnyAmountIsFine) {
  DisplaySetting display(AmountDisplay::sats);
  AmountFieldModel field(en(), nullptr);
  for (const char* text : {"1", "999,999", "2,100,000,000,000,000"}) {
    EXPECT_EQ(field.problem(text, true), std::nullopt) << text;
  }
  EXPECT_EQ(field.informationLine(), "");
  field.changed(at("150,000,000", 11));
  // The information line pads 1.5 BSV to four decimals, whereas switchUnit() writes the same
  // amount as 1.5 for editing.
  EXPECT_EQ(field.informationLine(), "= 1.5000 BSV");
}

// The figures of a wallet whose history is not checked are no balance: the
// line says it is not known in place of what is available and on the way,
// and no amount is judged against them; once known they count again.
TEST(AmountFieldModel, ABalanceNotKnownIsSaidAndJudgesNoAmount) {
  DisplaySetting display(AmountDisplay::sats);
  const l10n::AppLocalizations words(en().words());
  AmountFieldModel field(en(), nullptr);
  field.setBalance(BigInt(0));
  field.setOnTheWay(BigInt(500));
  field.setBalanceKnown(false);
  // Were the figures used, 1 and 400 would get the waiting warning (0 spendable, 500 on the way)
  // and 999,999 would be too much.
  for (const char* text : {"1", "400", "999,999"}) {
    EXPECT_EQ(field.problem(text, true), std::nullopt) << text;
  }
  EXPECT_EQ(field.problem("abc", true), words.amountFieldBadSats("25,000"));
  EXPECT_EQ(field.informationLine(), "Balance not known yet");
  field.changed(at("1,200", 5));
  EXPECT_EQ(field.informationLine(), "= 0.000012 BSV \u00B7 Balance not known yet");
  // The balance and the coins on the way are not set again: the model kept both while they were
  // unknown, and 1,200 is now above 0 + 500.
  field.setBalanceKnown(true);
  EXPECT_EQ(field.problem("1,200", true), words.amountFieldTooMuch());
  EXPECT_EQ(field.informationLine(), "= 0.000012 BSV \u00B7 0 sats available \u00B7 500 sats waiting for a block");
}

TEST(AmountFieldModel, ErrorLineOnlyAfterTheFirstEdit) {
  DisplaySetting display(AmountDisplay::sats);
  const l10n::AppLocalizations words(en().words());
  AmountFieldModel field(en(), nullptr);
  EXPECT_EQ(field.errorLine(), std::nullopt) << "never touched";
  // validate() requires an amount even in an untouched field, while errorLine() does so only once
  // the field was edited. That is why the two differ here.
  EXPECT_EQ(field.validate(), words.amountFieldEmpty()) << "form validation of an empty field";
  field.changed(field.filter(at("5", 1)));
  EXPECT_EQ(field.errorLine(), std::nullopt);
  // The text is empty as at the start, but the edit before it has marked the field as edited, and
  // emptying does not undo that.
  field.changed(field.filter(at("", 0)));
  EXPECT_EQ(field.errorLine(), words.amountFieldEmpty()) << "emptied";
}

TEST(AmountFieldModel, SwitchingUnitsReportsTheSameAmount) {
  DisplaySetting display(AmountDisplay::sats);
  // Declared before the field, whose callback holds a reference to it, so that it outlives the
  // field.
  std::vector<std::optional<std::int64_t>> heard;
  AmountFieldModel field(en(), [&heard](std::optional<std::int64_t> sats) { heard.push_back(sats); });
  field.changed(field.filter(at("150000000", 9)));
  EXPECT_EQ(field.text(), "150,000,000");
  field.switchUnit();
  EXPECT_EQ(field.unit(), AmountUnit::bsv);
  EXPECT_EQ(field.value(), at("1.5", 3));
  field.switchUnit();
  EXPECT_EQ(field.value(), at("150,000,000", 11));
  // One report for the edit and one for each switch, with no satoshi lost on the way through BSV.
  EXPECT_EQ(heard, (std::vector<std::optional<std::int64_t>>{150'000'000, 150'000'000, 150'000'000}));

  heard.clear();
  // Two switches have brought the field back to satoshis. A lone 0 is a text the formatter keeps
  // but no amount, so the owner hears none for the edit and again for the switch.
  field.changed(at("0", 1));
  field.switchUnit();
  EXPECT_EQ(field.value(), at("", 0)) << "a text that is no amount is emptied";
  EXPECT_EQ(heard, (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt}));
}

TEST(AmountFieldModel, TextsOfTheUnitChipHintAndLabel) {
  DisplaySetting display(AmountDisplay::sats);
  const l10n::Formats arEg = formatsOf("ar_EG", "ar");
  AmountFieldModel field(en(), nullptr);
  EXPECT_EQ(field.label(), "Amount");
  EXPECT_EQ(field.hint(), "0");
  EXPECT_EQ(field.unitLabel(), "sats");
  EXPECT_EQ(field.switchTooltip(), "Change to BSV");
  field.switchUnit();
  EXPECT_EQ(field.hint(), "0.00");
  EXPECT_EQ(field.unitLabel(), "BSV");
  field.setLabel("Amount to send");
  EXPECT_EQ(field.label(), "Amount to send");
  AmountFieldModel arabic(arEg, nullptr);
  // The first field's switch left the shared setting at sats, so this field also starts in
  // satoshis and needs its own switch to show the BSV hint.
  arabic.switchUnit();
  EXPECT_EQ(arabic.hint(), "0.00");
}

TEST(AmountFieldModel, ANewLanguageWritesTheSameAmountInItsDigits) {
  DisplaySetting display(AmountDisplay::sats);
  std::vector<std::optional<std::int64_t>> heard;
  AmountFieldModel field(en(), [&heard](std::optional<std::int64_t> sats) { heard.push_back(sats); });
  field.changed(field.filter(at("25000", 5)));
  EXPECT_EQ(field.text(), "25,000");
  field.setFormats(formatsOf("ar_EG", "ar"));
  EXPECT_EQ(field.sats(), std::optional<std::int64_t>(25'000)) << "the amount stays";
  EXPECT_EQ(field.text(), "25,000") << "in the Western digits of every number";
  field.setFormats(formatsOf("ar_MA", "ar"));
  EXPECT_EQ(field.text(), "25.000") << "with Morocco's marks";
  EXPECT_EQ(field.label(), l10n::AppLocalizations(l10n::lookupCatalogue(l10n::Locale::parse("ar"))).amountFieldLabel());
  // The one report is that of the edit; setFormats() rewrites the text without calling the owner.
  EXPECT_EQ(heard.size(), 1u) << "the owner hears nothing new";
  field.setFormats(en());
  // Skips filter(), which would reduce this to 12, to give the model a text that does not parse.
  field.changed(at("12x", 3));
  field.setFormats(formatsOf("ja", "ja"));
  EXPECT_EQ(field.text(), "12x") << "a text that is no amount stays as typed";
}

TEST(NotSpendableYet, OnlyBetweenTheBalanceAndWhatIsOnTheWay) {
  DisplaySetting display(AmountDisplay::auto_);
  const std::string warning = l10n::AppLocalizations(en().words()).onTheWayNotSpendable("500 sats");
  // The warning covers amounts above 1,000 up to and including 1,500. From 1,501 on the coins on
  // the way would not suffice either, so it gives none.
  const std::pair<std::int64_t, std::optional<std::string>> cases[] = {
      {1'000, std::nullopt}, {1'001, warning}, {1'500, warning}, {1'501, std::nullopt}};
  for (const auto& [requested, expected] : cases) {
    EXPECT_EQ(notSpendableYet(en(), BigInt(1'000), BigInt(500), BigInt(requested)), expected) << requested;
  }
}

}  // namespace
}  // namespace qm::ui
