// The pseudo-locales against every worked example of the rule, on fixture
// messages and on the catalogue's own keys.

#include "app/l10n/pseudo_locale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/locale_rules.h"
#include "app/l10n/message_format.h"
#include "platform/value/json.h"

namespace qm::l10n {
namespace {

// The marks are invisible in an editor, so the expectations spell them by name. As std::string
// objects they can be joined to literals with +.
const std::string R = "\u202e";  // right-to-left override
const std::string P = "\u202c";  // pop directional formatting

// Takes the whole path of a shown text: the English JSON is parsed, the pseudo form derived from
// it and the arguments filled in last. Expectations are therefore final strings, and they also
// prove that values put in are left unaccented.
std::string pseudo(PseudoLocale which, const std::string& json, std::vector<Arg> args,
                   std::vector<std::string_view> kept = {}) {
  Message english = parseMessage(jsonDecode(json), nullptr);
  Message derived = pseudoMessage(english, which, kept);
  std::string out;
  std::string why;
  // Plural branches are chosen by the rules of the language each pseudo-locale stands in for,
  // English for the long text and Arabic for right to left, although the branches themselves come
  // from the English message.
  const LocaleRules& rules = LocaleRules::forLocale(which == PseudoLocale::longText ? "en" : "ar");
  // EXPECT rather than ASSERT: a fatal assertion needs a function returning void. On a failure the
  // text built so far is still returned, so the caller's comparison reports as well.
  EXPECT_TRUE(appendMessage(derived, args, rules, out, &why)) << json << ": " << why;
  return out;
}

// A plain message is a JSON string, so the text is encoded first; a quote or backslash in it would
// otherwise break the parse.
std::string quoted(const std::string& text) { return jsonEncode(Value(text)); }

// Every row can be checked by hand from its literal text. "HD wallet" has 9 units: (18 + 4) / 5 =
// 4, less one is 3 characters, "one".
TEST(PseudoLocale, WorkedExamples) {
  struct Case {
    std::string json;  // the English message
    std::vector<Arg> args;
    std::string longText;                    // en_XA
    // Left empty where only the long form is given; the loop then skips the right-to-left check
    // instead of expecting an empty text.
    std::optional<std::string> rightToLeft;  // ar_XB, where the example gives it
  };
  // Several values look like placeholders themselves: "Made {0}" filled with "{1}" must read
  // "{1}", which shows that a value is not scanned again. In the select row L = 86, so (172 + 4) /
  // 5 = 35 and 34 characters are taken; the last is a blank and is dropped, leaving "one" to
  // "seven".
  const Case cases[] = {
      {quoted("Pay"), {}, "[Þåý o]", {}},
      {quoted("pay"), {}, "[þåý o]", {}},
      {quoted("OK"), {}, "[ÖĶ]", "[" + R + "ÖĶ" + P + "]"},
      {quoted("Go"), {}, "[Ĝö]", {}},
      {quoted("In"), {}, "[Îñ]", "[" + R + "Îñ" + P + "]"},
      {quoted("All"), {}, "[Åļļ o]", {}},
      {quoted("Show"), {}, "[Šĥöŵ o]", "[" + R + "Šĥöŵ" + P + "]"},
      {quoted("HD wallet"), {}, "[ĤÐ ŵåļļéţ one]", {}},
      {quoted("Opening…"), {}, "[Öþéñîñĝ… one]", {}},
      {quoted("Choose a file"), {}, "[Çĥööšé å ƒîļé one t]", {}},
      {quoted("Delete Wallet?"), {}, "[Ðéļéţé Ŵåļļéţ? one t]", {}},
      {quoted("Copy to Clipboard"), {}, "[Çöþý ţö Çļîþƀöåŕð one tw]", "[" + R + "Çöþý ţö Çļîþƀöåŕð" + P + "]"},
      {quoted("No wallets yet: create one, or import a seed phrase or key"),
       {},
       "[Ñö ŵåļļéţš ýéţ: çŕéåţé öñé, öŕ îɱþöŕţ å šééð þĥŕåšé öŕ ķéý one two three four five]",
       "[" + R + "Ñö ŵåļļéţš ýéţ: çŕéåţé öñé, öŕ îɱþöŕţ å šééð þĥŕåšé öŕ ķéý" + P + "]"},
      {quoted("Paid · {0} from {1}"),
       {Arg::ofText("{amount}"), Arg::ofText("{name}")},
       "[Þåîð · {amount} ƒŕöɱ {name} one t]",
       {}},
      {quoted("Paid {0} {1}"),
       {Arg::ofText("{0}"), Arg::ofText("{1}")},
       "[Þåîð {0} {1} on]",
       "[" + R + "Þåîð " + P + "{0} {1}]"},
      {quoted("Made {0}"), {Arg::ofText("{1}")}, "[Ṁåðé {1} o]", "[" + R + "Ṁåðé " + P + "{1}]"},
      {quoted("{0} {1}"), {Arg::ofText("{1}"), Arg::ofText("{2}")}, "[{1} {2}]", "[{1} {2}]"},
      {quoted("{0}"), {Arg::ofText("value")}, "[value]", "[value]"},
      {quoted("Showing {0} of {1}"),
       {Arg::ofText("{0}"), Arg::ofText("{1}")},
       "[Šĥöŵîñĝ {0} öƒ {1} one]",
       "[" + R + "Šĥöŵîñĝ " + P + "{0}" + R + " öƒ " + P + "{1}]"},
      {quoted("Wallet kind: {0}…"),
       {Arg::ofText("{0}")},
       "[Ŵåļļéţ ķîñð: {0}… one t]",
       "[" + R + "Ŵåļļéţ ķîñð: " + P + "{0}" + R + "…" + P + "]"},
      {quoted("−{0}"), {Arg::ofText("v")}, "[−v]", "[" + R + "−" + P + "v]"},
      {quoted("{0} is now the active wallet"), {Arg::ofText("v")}, "[v îš ñöŵ ţĥé åçţîṽé ŵåļļéţ one two t]", {}},
      {quoted("Profile fetched {0}"), {Arg::ofText("v")}, "[Þŕöƒîļé ƒéţçĥéð v one tw]", {}},
      {quoted("You said you wrote it down on {0}."),
       {Arg::ofText("5 Oct")},
       "[Ýöû šåîð ýöû ŵŕöţé îţ ðöŵñ öñ 5 Oct. one two thre]",
       {}},
      {quoted("Close  {0}"), {Arg::ofText("esc")}, "[Çļöšé  esc on]", "[" + R + "Çļöšé  " + P + "esc]"},
      {quoted("{0} to {1}"), {Arg::ofIntPlain(2), Arg::ofIntPlain(50)}, "[2 ţö 50 o]", "[2" + R + " ţö " + P + "50]"},
      {quoted("{0} is the most one split makes from a coin."),
       {Arg::ofIntPlain(50)},
       "[50 îš ţĥé ɱöšţ öñé šþļîţ ɱåķéš ƒŕöɱ å çöîñ. one two three fo]",
       {}},
      // The warning sign counts two (U+26A0 U+FE0F) and passes unchanged.
      {quoted("⚠️ Do not share it with anyone or store it digitally."),
       {},
       "[⚠️ Ðö ñöţ šĥåŕé îţ ŵîţĥ åñýöñé öŕ šţöŕé îţ ðîĝîţåļļý. one two three four "
       "fi]",
       {}},
      {quoted("You can leave this screen. The split goes on, and shows in the wallet's activity when the network has "
              "it. If the network refuses it, your coins stay as they were."),
       {},
       "[Ýöû çåñ ļéåṽé ţĥîš šçŕééñ. Ţĥé šþļîţ ĝöéš öñ, åñð šĥöŵš îñ ţĥé ŵåļļéţ'š åçţîṽîţý ŵĥéñ ţĥé ñéţŵöŕķ ĥåš "
       "îţ. Îƒ ţĥé ñéţŵöŕķ ŕéƒûšéš îţ, ýöûŕ çöîñš šţåý åš ţĥéý ŵéŕé. one two three four five six seven eight nine "
       "ten]",
       {}},
      // Plural parts: the brackets and the expansion stand outside the
      // choice; L counts every branch.
      {R"({"plural": 0, "branches": {"one": "Split 1 coin", "other": "Split {0} coins"}})",
       {Arg::ofCount(1)},
       "[Šþļîţ 1 çöîñ one two t]",
       "[" + R + "Šþļîţ 1 çöîñ" + P + "]"},
      {R"({"plural": 0, "branches": {"one": "Split 1 coin", "other": "Split {0} coins"}})",
       {Arg::ofCount(7)},
       "[Šþļîţ 7 çöîñš one two t]",
       "[" + R + "Šþļîţ " + P + "7" + R + " çöîñš" + P + "]"},
      {R"({"concat": ["{0} → ", {"plural": 1, "branches": {"one": "1 coin", "other": "{1} coins"}}]})",
       {Arg::ofText("a"), Arg::ofCount(3)},
       "[a → 3 çöîñš one t]",
       "[a" + R + " → " + P + "3" + R + " çöîñš" + P + "]"},
      {R"({"plural": 0, "branches": {"one": "1 wallet", "other": "{0} wallets"}})",
       {Arg::ofCount(1)},
       "[1 ŵåļļéţ one tw]",
       {}},
      {R"({"plural": 0, "branches": {"one": "1 wallet", "other": "{0} wallets"}})",
       {Arg::ofCount(5)},
       "[5 ŵåļļéţš one tw]",
       {}},
      {R"({"plural": 0, "branches": {"one": "1 user found", "other": "{0} users found"}})",
       {Arg::ofCount(4)},
       "[4 ûšéŕš ƒöûñð one two t]",
       "[4" + R + " ûšéŕš ƒöûñð" + P + "]"},
      {R"({"concat": ["Block {0} · ", {"plural": 1, "branches": {"one": "1 peer", "other": "{1} peers"}}]})",
       {Arg::ofText("{1}"), Arg::ofCount(1)},
       "[Ɓļöçķ {1} · 1 þééŕ one two]",
       "[" + R + "Ɓļöçķ " + P + "{1}" + R + " · " + P + R + "1 þééŕ" + P + "]"},
      {R"({"concat": ["Block {0} · ", {"plural": 1, "branches": {"one": "1 peer", "other": "{1} peers"}}]})",
       {Arg::ofText("{1}"), Arg::ofCount(9)},
       "[Ɓļöçķ {1} · 9 þééŕš one two]",
       "[" + R + "Ɓļöçķ " + P + "{1}" + R + " · " + P + "9" + R + " þééŕš" + P + "]"},
      {R"({"plural": 0, "branches": {"one": "A wallet name has at most 1 character.", "other": "A wallet name has at most {0} characters."}})",
       {Arg::ofCount(1)},
       "[Å ŵåļļéţ ñåɱé ĥåš åţ ɱöšţ 1 çĥåŕåçţéŕ. one two three four five six se]",
       {}},
      {R"({"plural": 0, "branches": {"one": "A wallet name has at most 1 character.", "other": "A wallet name has at most {0} characters."}})",
       {Arg::ofCount(64)},
       "[Å ŵåļļéţ ñåɱé ĥåš åţ ɱöšţ 64 çĥåŕåçţéŕš. one two three four five six se]",
       {}},
      // A select part: the four case texts hold 86 characters.
      {R"({"select": 0, "cases": {"open": "No open requests here.", "paid": "No paid requests here.", "expired": "No expired requests here.", "other": "No requests here."}})",
       {Arg::ofChoice("paid")},
       "[Ñö þåîð ŕéǫûéšţš ĥéŕé. one two three four five six seven]",
       "[" + R + "Ñö þåîð ŕéǫûéšţš ĥéŕé." + P + "]"},
  };
  for (const Case& c : cases) {
    // The JSON is printed with a failure because the rows have no names.
    EXPECT_EQ(pseudo(PseudoLocale::longText, c.json, c.args), c.longText) << c.json;
    if (c.rightToLeft) {
      EXPECT_EQ(pseudo(PseudoLocale::rightToLeft, c.json, c.args), *c.rightToLeft) << c.json;
    }
  }
}

// The lengths lie close to the points where the text changes: 2 and 3, where the first letter
// appears, 12 and 13, where the second word begins, and 120 and 121, where the source text is
// complete.
TEST(PseudoLocale, ExpansionByLength) {
  struct Case {
    std::size_t length;
    // Holds the leading blank too, since the function returns it together with the words.
    std::string expansion;
  };
  // Lengths 11 and 12 take four characters, "one ", whose trailing blank is cut, so they read the
  // same as 8 to 10. At 500 the cut asks for more than the source holds and yields all of it.
  const Case cases[] = {
      {0, ""},
      {1, ""},
      {2, ""},
      {3, " o"},
      {4, " o"},
      {6, " on"},
      {7, " on"},
      {8, " one"},
      {9, " one"},
      {10, " one"},
      {11, " one"},
      {12, " one"},
      {13, " one t"},
      {15, " one t"},
      {20, " one two"},
      {25, " one two t"},
      {51, " one two three four f"},
      {76, " one two three four five six se"},
      {120, " one two three four five six seven eight nine te"},
      {121, " one two three four five six seven eight nine ten"},
      {500, " one two three four five six seven eight nine ten"},
  };
  // The length is printed because neighbouring rows expect the same text.
  for (const Case& c : cases) EXPECT_EQ(pseudoExpansion(c.length), c.expansion) << c.length;
}

// Checks the measuring apart from the expansion, where rounding lets several lengths share one
// text and would hide an error of one.
TEST(PseudoLocale, LengthCountsUtf16AndSkipsKeptSpans) {
  // U+26A0, U+FE0F, the blank, "a" and "b" make five units, although the text is nine bytes long.
  EXPECT_EQ(pseudoLiteralLength(parseMessageText("⚠️ ab", nullptr)), 5u);
  // A character beyond the Basic Multilingual Plane is two UTF-16 units.
  EXPECT_EQ(pseudoLiteralLength(parseMessageText("\U0001F600a", nullptr)), 3u);
  std::vector<std::string_view> kept = {"KEEP"};
  // "ab" and "cd" are counted. The span is cut out of both literal runs, the one before the
  // argument and the one after it, where it is the entire run.
  EXPECT_EQ(pseudoLiteralLength(parseMessageText("abKEEPcd{0}KEEP", nullptr), kept), 4u);
  // Covers both ends of each letter range, where an index off by one would leave the table.
  // Digits, blanks and the two-byte middle dot stay as they are.
  EXPECT_EQ(accentText("Zz AZ az 09 ·"), "Žž ÅŽ åž 09 ·");
}

// Repeats the rule through AppLocalizations, so the catalogue's messages, the kept spans and the
// choice of plural rules are tested together.
TEST(PseudoLocale, CatalogueKeys) {
  AppLocalizations xa(*catalogueNamed("en_XA"));
  AppLocalizations xb(*catalogueNamed("ar_XB"));
  // The names come first, so a wrong catalogue shows here before the text comparisons.
  EXPECT_EQ(xa.localeName(), "en_XA");
  EXPECT_EQ(xb.localeName(), "ar_XB");
  // The English text as the project's additions give it: L = 62, n = 24
  // (the expansion's trailing space dropped).
  EXPECT_EQ(xa.walletsPaneEmpty(),
            "[Ñö ŵåļļéţš ýéţ: çŕéåţé öñé, öŕ îɱþöŕţ å ŕéçöṽéŕý þĥŕåšé öŕ ķéý one two three four five]");
  // The whole message is a single literal run, so it has one pair of marks.
  EXPECT_EQ(xb.walletsPaneEmpty(),
            "[" + R + "Ñö ŵåļļéţš ýéţ: çŕéåţé öñé, öŕ îɱþöŕţ å ŕéçöṽéŕý þĥŕåšé öŕ ķéý" + P + "]");
  // Mesh: pieces "Mesh · ", "1 peer", " peers", " · ", " online": L = 29.
  EXPECT_EQ(xa.overviewPaneMesh(1, 5), "[Ṁéšĥ · 1 þééŕ · 5 öñļîñé one two thr]");
  // Other counts than above, yet the same expansion, because L takes in both peer branches: (58 +
  // 4) / 5 = 12, so 11 characters, "one two thr".
  EXPECT_EQ(xa.overviewPaneMesh(3, 2), "[Ṁéšĥ · 3 þééŕš · 2 öñļîñé one two thr]");
  // The plural branch is derived as a message of its own, so its run is closed before the next
  // literal opens another. That is why P is directly followed by R here.
  EXPECT_EQ(xb.overviewPaneMesh(3, 2),
            "[" + R + "Ṁéšĥ · " + P + "3" + R + " þééŕš" + P + R + " · " + P + "2" + R + " öñļîñé" + P + "]");
  // "1 wallet" and " wallets" have 8 units each, so L = 16: (32 + 4) / 5 = 7 and six characters,
  // "one tw".
  EXPECT_EQ(xa.walletsPaneCount(1), "[1 ŵåļļéţ one tw]");
  // English puts zero in the "other" category.
  EXPECT_EQ(xa.walletsPaneCount(0), "[0 ŵåļļéţš one tw]");
  // ar_XB chooses with the Arabic rules over the English branches.
  for (std::int64_t n : {0, 2, 3, 11, 100}) {
    // These counts fall in the Arabic categories zero, two, few, many and other, and all must end
    // at the English "other" text. The number is an argument, so it stands before the marks, in
    // Western digits.
    EXPECT_EQ(xb.walletsPaneCount(n), "[" + std::to_string(n) + R + " ŵåļļéţš" + P + "]") << n;
  }
  // In this branch the digit is part of the literal text, so it lies inside the marks, unlike the
  // counts above.
  EXPECT_EQ(xb.walletsPaneCount(1), "[" + R + "1 ŵåļļéţ" + P + "]");
  // Both blanks belong to the literal and count: "Close  " is 7 units, (14 + 4) / 5 = 3, so two
  // characters, "on".
  EXPECT_EQ(xa.inspectorClose("esc"), "[Çļöšé  esc on]");
  // A bracket inside a value is ordinary text and does not disturb the enclosing pair.
  EXPECT_EQ(xa.desktopToolbarBack("Ctrl+["), "[Ɓåçķ  Ctrl+[ on]");
  EXPECT_EQ(xa.coinsSizePerCoinRange(2, 50), "[2 ţö 50 o]");
  // Both numbers are arguments, so the marks enclose just the word between them with its blanks.
  EXPECT_EQ(xb.coinsSizePerCoinRange(2, 50), "[2" + R + " ţö " + P + "50]");
  EXPECT_EQ(xa.identityExportCopy(), "[Çöþý ţö Çļîþƀöåŕð one tw]");
  // 26 units, two of them for the warning sign: (52 + 4) / 5 = 11, so ten characters, "one two
  // th".
  EXPECT_EQ(xa.identityExportWarnScreenshots(), "[⚠️ Ðö ñöţ ţåķé šçŕééñšĥöţš one two th]");
  EXPECT_EQ(xa.walletsPaneMadeActive("Main"), "[Main îš ñöŵ ţĥé åçţîṽé ŵåļļéţ one two t]");
  // The value carries a prefix before the case name and must still select the text for open
  // requests. The expansion is that of all the cases together, as in the select row above.
  EXPECT_EQ(xa.requestsEmptyTab("Status.open"), "[Ñö öþéñ ŕéǫûéšţš ĥéŕé. one two three four five six seven]");
  // The kept JSON example: not accented, not counted (L = 51), after the
  // marks in ar_XB.
  const std::string example =
      R"({"mcpServers": {"quillmoor": {"url": "<address>", "headers": {"Authorization": "Bearer <key>"}}}})";
  // The expansion follows the example because it ends the whole message, not the last accented
  // run.
  EXPECT_EQ(xa.agentRecipeNoteAny(),
            "[Ṁöšţ åĝéñţš ţĥåţ ŕéåð å ĴŠÖÑ ƒîļé ţåķé ţĥîš šĥåþé:\n" + example + " one two three four f]");
  // The line break before the example belongs to the literal run, so the marks close after it.
  EXPECT_EQ(xb.agentRecipeNoteAny(),
            "[" + R + "Ṁöšţ åĝéñţš ţĥåţ ŕéåð å ĴŠÖÑ ƒîļé ţåķé ţĥîš šĥåþé:\n" + P + example + "]");
}

}  // namespace
}  // namespace qm::l10n
