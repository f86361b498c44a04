// The project's additions to the catalogue data, as the catalogue shows them:
// the toolkit-label words, the alias rules, the other names, the quoted texts
// and the listed English fallback.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "app/l10n/app_localizations.h"
#include "platform/value/json.h"

namespace qm::testing {
extern const char* const kSourceDir;
}

namespace qm::l10n {
namespace {

const char* const kLanguages[] = {"en", "af", "ar", "es", "hi", "id", "ja", "ko",
                                  "pt", "th", "ur", "vi", "xh", "zh", "zu"};

Value readJson(const std::string& relative) {
  std::ifstream in(std::filesystem::path(testing::kSourceDir) / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return jsonDecode(text.str());
}

Catalogue named(std::string_view locale) {
  std::optional<Catalogue> catalogue = catalogueNamed(locale);
  EXPECT_TRUE(catalogue) << locale;
  return *catalogue;
}

std::size_t keyOf(std::string_view name) {
  std::optional<std::size_t> key = catalogueKeyIndex(name);
  EXPECT_TRUE(key) << name;
  return key.value_or(0);
}

// A sample argument per placeholder, the same for every key.
std::vector<Arg> sampleArgs(std::size_t key) {
  std::vector<Arg> args;
  for (char kind : catalogueKeyArgKinds(key)) {
    switch (kind) {
      case 't':
        args.push_back(Arg::ofText("«X»"));
        break;
      case 's':
        args.push_back(Arg::ofChoice("main"));
        break;
      case 'c':
        args.push_back(Arg::ofCount(3));
        break;
      case 'k':
        args.push_back(Arg::ofCountPlain(3));
        break;
      case 'i':
        args.push_back(Arg::ofInt(3));
        break;
      case 'p':
        args.push_back(Arg::ofIntPlain(3));
        break;
      case '%':
        args.push_back(Arg::ofPercent(0.5));
        break;
      default:
        args.push_back(Arg::unread());
    }
  }
  return args;
}

std::string show(std::string_view locale, std::string_view key) {
  std::size_t index = keyOf(key);
  std::vector<Arg> args = sampleArgs(index);
  return named(locale).message(index, args);
}

bool own(std::string_view locale, std::string_view key) { return named(locale).hasOwnText(keyOf(key)); }

TEST(CatalogueSlots, EveryMarkedSlotHasOneWordPerKindOrIsAListedFallback) {
  Value manifest = readJson("resources/l10n/manifest.json");
  Value slots = readJson("resources/l10n_app/slots.json");
  std::map<std::pair<std::string, std::string>, std::set<std::string>> wordsByKindAndLanguage;
  std::size_t marked = 0;
  for (const auto& [key, entry] : manifest.asMap()) {
    const Value* labels = entry.asMap().find("toolkit_labels");
    if (labels == nullptr) continue;
    const Value* slot = slots["slots"].asMap().find(key);
    ASSERT_NE(slot, nullptr) << key << " has marked slots and no entry in slots.json";
    for (const auto& [language, note] : labels->asMap()) {
      ++marked;
      const Value* meaning = slot->asMap().find("meaning");
      const Value* exception = meaning != nullptr ? meaning->asMap().find(language) : nullptr;
      std::string kind = (*slot)["kind"].asText();
      if (const Value* kinds = slot->asMap().find("kinds"); kinds && kinds->asMap().contains(language)) {
        kind = (*kinds)[language].asText();
      }
      if (exception != nullptr && exception->asMap().contains("kind")) kind = (*exception)["kind"].asText();
      const Value& word = slots["kinds"][kind]["words"][language];
      std::string text = show(language, key);
      EXPECT_FALSE(text.empty()) << key << " " << language;
      if (exception != nullptr && exception->asMap().contains("text")) {
        EXPECT_EQ(text, (*exception)["text"].asText()) << key << " " << language;
      } else if ((exception != nullptr && exception->asMap().contains("fallback")) || word.asMap().contains("fallback")) {
        // The listed fallback: English.
        EXPECT_FALSE(own(language, key)) << key << " " << language;
        EXPECT_EQ(text, show("en", key)) << key << " " << language;
      } else {
        EXPECT_TRUE(own(language, key)) << key << " " << language;
        EXPECT_EQ(text, word["text"].asText()) << key << " " << language;
        wordsByKindAndLanguage[{kind, language}].insert(text);
      }
    }
  }
  EXPECT_EQ(marked, 164u);  // the manifest's count of toolkit-label slots
  for (const auto& [kindAndLanguage, words] : wordsByKindAndLanguage) {
    EXPECT_EQ(words.size(), 1u) << kindAndLanguage.first << " " << kindAndLanguage.second;
  }
  // A few words as the catalogues give them, mnemonic marks removed.
  EXPECT_EQ(show("af", "commonCopy"), "Kopieer");
  EXPECT_EQ(show("ja", "commonBack"), "戻る");
  EXPECT_EQ(show("pt", "pasteTooltip"), "Colar");
  EXPECT_EQ(show("zh", "commonClose"), "关闭");
  EXPECT_EQ(show("xh", "walletImportRemove"), "Susa");
  EXPECT_EQ(show("hi", "walletExportGoBack"), "वापस जाएँ");
  // The same kind reads the same in another key of the same language.
  EXPECT_EQ(show("pt", "welcomePaste"), show("pt", "pasteTooltip"));
  EXPECT_EQ(show("vi", "identityExportGoBack"), show("vi", "commonBack"));
}

TEST(CatalogueSlots, MeaningWinsOverTheNamedKind) {
  struct Case {
    const char* key;
    const char* locale;
    const char* text;  // null: English
  };
  const Case cases[] = {
      {"settingsValueOff", "th", "ปิด"},    {"settingsValueOff", "zh", "关闭"},
      {"receiveSplitOff", "th", "ปิด"},     {"receiveSplitOff", "zh", "关闭"},
      {"coinsColumnShare", "af", "Aandeel"}, {"settingsUnsavedDiscard", "pt", "Descartar"},
      {"agentRequestsDecline", "id", "Tolak"}, {"agentRequestsDecline", "ar", "رفض"},
      {"settingsUnsavedDiscard", "es", "Descartar"}, {"walletExportCopy", "pt", "Copiar para a área de transferência"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(c.locale, c.key), c.text != nullptr ? c.text : show("en", c.key)) << c.key << " " << c.locale;
    EXPECT_EQ(own(c.locale, c.key), c.text != nullptr) << c.key << " " << c.locale;
  }
  // The dismiss word stands where it says what the key says.
  EXPECT_EQ(show("th", "sharedAddressDismiss"), show("th", "updateDismiss"));
  EXPECT_NE(show("pt", "settingsUnsavedDiscard"), show("pt", "updateDismiss"));
}

// The words of the buttons a person presses first, chosen for what they do
// here: a banner's dismiss that does not say discard or go away, one back
// and one copy word per language (the one the menus and messages use), the
// application menu's quit in each language's word order.
TEST(CatalogueSlots, TheWordsSayWhatTheButtonsDo) {
  struct Case {
    const char* key;
    const char* locale;
    const char* text;
  };
  const Case cases[] = {
      {"updateDismiss", "id", "Tutup"},       {"updateDismiss", "af", "Ignoreer"},
      {"sharedAddressDismiss", "ja", "閉じる"}, {"sharedAddressDismiss", "th", "ปิด"},
      {"commonBack", "zh", "返回"},           {"walletImportBack", "vi", "Quay lại"},
      {"commonCopy", "vi", "Sao chép"},       {"commonCopy", "hi", "कॉपी करें"},
      {"commonCopy", "ar", "نسخ"},            {"welcomePaste", "th", "วาง"},
      {"menuQuit", "hi", "Quillmoor से बाहर निकलें"}, {"menuQuit", "id", "Keluar dari Quillmoor"},
      {"menuMaximize", "ar", "تكبير"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.locale, c.key), c.text) << c.key << " " << c.locale;
  // Arabic's back buttons say what the Go menu's back says.
  for (const char* key : {"commonBack", "walletImportBack", "walletExportGoBack", "identityExportGoBack"}) {
    EXPECT_EQ(show("ar", key), show("ar", "menuBack")) << key;
  }
}

// The wallet password's field is never called plain "Password": the
// desktop's own sign-in password stands beside it on the same prompt.
TEST(CatalogueSlots, TheWalletPasswordNamesTheWallet) {
  struct Case {
    const char* locale;
    const char* wallet;  // the glossary's word for wallet, as it stands in the label
  };
  const Case cases[] = {{"en", "allet"},   {"af", "eursie"}, {"ar", "محفظة"}, {"es", "billetera"}, {"hi", "वॉलेट"},
                        {"id", "dompet"},   {"ja", "ウォレット"}, {"ko", "지갑"},     {"pt", "carteira"},  {"th", "กระเป๋า"},
                        {"ur", "والٹ"},     {"vi", "ví"},      {"xh", "sipaji"},  {"zh", "钱包"},       {"zu", "sikhwama"}};
  for (const Case& c : cases) {
    const std::string label = AppLocalizations(named(c.locale)).authPromptPassword();
    EXPECT_NE(label.find(c.wallet), std::string::npos) << c.locale << ": " << label;
  }
}

TEST(CatalogueSlots, DestroyConfirmWordIsTypeableEverywhere) {
  for (const char* locale : kLanguages) {
    AppLocalizations l10n(named(locale));
    std::string word = l10n.identityDestroyConfirmWord();
    EXPECT_FALSE(word.empty()) << locale;
    EXPECT_TRUE(l10n.hasOwnText(static_cast<std::size_t>(L10nKey::identityDestroyConfirmWord))) << locale;
    EXPECT_EQ(word.find_first_of(" \t\n"), std::string::npos) << locale;
  }
  // The delete word of the toolkit, compared exactly as typed.
  EXPECT_EQ(AppLocalizations(named("ja")).identityDestroyConfirmWord(), "削除");
  EXPECT_EQ(AppLocalizations(named("ko")).identityDestroyConfirmWord(), "삭제");
  EXPECT_NE(AppLocalizations(named("ja")).identityDestroyConfirmWord(), "削除 ");
}

// The alias rules, as the texts state them: the key reads as its source in
// the covered locales (a locale named in `other` reads as that other key, one
// named in `localeOf` as the text of another locale: "xh has the zu text");
// where the source has no text there, both are the listed fallback.
TEST(CatalogueAliases, RulesHoldOverTheDataAndTheAdditions) {
  struct Rule {
    const char* key;
    const char* source;                // null: only texts of other locales
    std::vector<std::string> locales;  // empty: all fifteen
    std::vector<std::string> except;
    std::map<std::string, std::string> other;
    std::map<std::string, std::string> localeOf;
  };
  const std::vector<std::string> all(std::begin(kLanguages), std::end(kLanguages));

  const std::vector<Rule> rules = {
      {"paletteReceive",
       "walletDetailReceive",
       {},
       {},
       {{"ar", "payGetPaid"},
        {"es", "payGetPaid"},
        {"hi", "payGetPaid"},
        {"ja", "payGetPaid"},
        {"ko", "payGetPaid"},
        {"pt", "payGetPaid"},
        {"th", "payGetPaid"},
        {"ur", "payGetPaid"},
        {"vi", "payGetPaid"},
        {"zh", "payGetPaid"},
        {"af", "myReportsChipReceived"}},
       {}},
      {"menuReceive", "paletteReceive", {}, {}, {}, {}},
      {"desktopToolbarReceive", "paletteReceive", {}, {}, {}, {}},
      {"menuContacts",
       "welcomeSummaryContacts",
       {},
       {},
       {{"hi", "contactPanel"},
        {"id", "sendMethodContact"},
        {"ja", "sendMethodContact"},
        {"ko", "sendMethodContact"},
        {"th", "sendMethodContact"},
        {"zh", "sendMethodContact"},
        {"vi", "welcomeNoBackupContacts"}},
       {}},
      {"errorDetailsCopied", "commonCopied", {}, {"ko"}, {}, {}},
      {"tourExportPhrase", "tourSettingsBackup", {}, {}, {}, {}},
      {"tourIdentityKeys", "tourSettingsTab", {}, {}, {{"ko", "tourSettingsBackup"}}, {}},
      {"tourWalletsCreate", "tourSettingsBackup", {}, {"ko"}, {}, {}},
      {"walletsPaneAgent", "walletsPaneAgentBadge", {}, {}, {}, {}},
      {"walletsPaneAgentBadge",
       "settingsPaneSectionAgents",
       {"hi", "id", "ja", "ko", "th", "ur", "vi", "zh"},
       {},
       {{"af", "walletKindAgent"},
        {"ar", "walletKindAgent"},
        {"es", "walletKindAgent"},
        {"pt", "walletKindAgent"},
        {"xh", "walletKindAgent"},
        {"zu", "agentRequestsFactAgent"}},
       {}},
      {"walletCreateButton",
       "walletsCreate",
       {"af", "en", "es", "id", "pt"},
       {},
       {{"ar", "tourStepWallet"},
        {"hi", "tourStepWallet"},
        {"ja", "tourStepWallet"},
        {"ko", "tourStepWallet"},
        {"th", "tourStepWallet"},
        {"ur", "tourStepWallet"},
        {"vi", "tourStepWallet"},
        {"xh", "tourStepWallet"},
        {"zh", "tourStepWallet"},
        {"zu", "tourStepWallet"}},
       {}},
      {"walletImportBack",
       "identityExportGoBack",
       {"af", "en", "es", "th", "ur", "xh", "zu"},
       {},
       {{"ko", "walletExportGoBack"}},
       {}},
      {"pasteTooltip", "welcomePaste", {"hi", "xh"}, {}, {}, {}},
      {"txDetailRefresh", "contactPrekeysRefresh", {"ar", "id", "xh"}, {}, {}, {}},
      {"walletDetailMenuTooltip", "contactMore", {"hi", "xh"}, {}, {}, {}},
      {"sendMethodTitle", "payLinkTitle", {}, {}, {{"ja", "sendButton"}, {"ko", "sendButton"}, {"vi", "sendButton"}}, {}},
      {"menuAppName", "myCodeAudienceQuillmoor", {}, {}, {}, {}},
      {"menuToggleSidebar",
       "desktopToolbarToggleSidebar",
       {"af", "ar", "hi", "ja", "ko", "th", "ur", "vi", "xh", "zh", "zu"},
       {},
       {},
       {}},
      {"privacyJoinFailed", "identityDirectoryJoinFailed", {"es", "ja", "ko", "pt", "vi", "xh", "zh"}, {}, {}, {}},
      {"agentConnectTitle", "agentConnectAgentTitle", {}, {"xh", "zu"}, {}, {}},
      {"agentActivityFactAmount", "sendAddressAmount", {}, {}, {}, {}},
      {"agentActivityFactWhen",
       "agentRequestsColWhen",
       {"ar", "es", "hi", "id", "ko", "pt", "th", "ur", "vi", "xh", "zh", "zu"},
       {},
       {},
       {}},
      {"agentRequestsFilterAll", "walletDetailFilterAll", {}, {"es", "pt"}, {{"ur", "requestTabAll"}}, {}},
      {"contactPanel", "sendMethodContact", {"af", "id", "ja", "ko", "th", "xh", "zh", "zu"}, {}, {}, {}},
      {"peerLinkUnknown",
       "addContactUnknownName",
       {"en", "af", "ar", "es", "hi", "id", "ja", "ko", "vi", "zh"},
       {},
       {},
       {}},
      {"celebrationPaid",
       "myCodePaid",
       {"en", "es", "id", "ko", "pt", "xh", "zh", "zu"},
       {},
       {{"af", "payLinkTitle"}, {"vi", "myReportsChipReceived"}},
       {}},
      {"sendTitle",
       "sendButton",
       {"af", "en", "es", "hi", "id", "ko", "pt", "th", "ur", "vi", "xh", "zu"},
       {},
       {},
       {}},
      {"sendMethodPaymentKey", "payeeFactPaymentKey", {"ar", "ja", "ko", "th", "vi", "xh", "zh", "zu"}, {}, {}, {}},
      {"sendAddressAmount", "amountFieldLabel", {}, {}, {}, {}},
      {"contactPaymentKeyCopied", "paymentKeyCopied", {}, {}, {}, {}},
      {"activityPaneNoMatch",
       "walletDetailNothingMatches",
       {},
       {},
       {{"ar", "contactsPaneNoMatch"}, {"ja", "paletteNoMatch"}, {"zh", "paletteNoMatch"}},
       {}},
      {"desktopToolbarSend",
       "walletDetailSend",
       {},
       {},
       {{"hi", "sendButton"},
        {"ja", "sendButton"},
        {"ko", "sendButton"},
        {"ur", "sendButton"},
        {"vi", "sendButton"},
        {"xh", "sendButton"},
        {"zu", "sendButton"},
        {"zh", "payLinkTitle"}},
       {}},
  };
  std::size_t held = 0;
  std::size_t acrossLocales = 0;
  for (const Rule& rule : rules) {
    std::set<std::string> covered;
    if (rule.source != nullptr) covered = std::set<std::string>(all.begin(), all.end());
    if (!rule.locales.empty()) covered = std::set<std::string>(rule.locales.begin(), rule.locales.end());
    for (const std::string& l : rule.except) covered.erase(l);
    // locale -> (source key, source locale)
    std::map<std::string, std::pair<std::string, std::string>> sources;
    for (const std::string& l : covered) sources[l] = {rule.source, l};
    for (const auto& [l, source] : rule.other) sources[l] = {source, l};
    for (const auto& [l, from] : rule.localeOf) {
      sources[l] = {sources.contains(l) ? sources[l].first : std::string(rule.key), from};
    }
    for (const auto& [locale, source] : sources) {
      const auto& [sourceKey, sourceLocale] = source;
      std::string what = std::string(rule.key) + " " + locale + " as " + sourceKey + " " + sourceLocale;
      if (own(sourceLocale, sourceKey)) {
        EXPECT_EQ(show(locale, rule.key), show(sourceLocale, sourceKey)) << what;
        EXPECT_TRUE(own(locale, rule.key)) << what;
        ++held;
        if (sourceLocale != locale) ++acrossLocales;
      } else {
        // No text to take: a fallback for both.
        EXPECT_FALSE(own(locale, rule.key)) << what;
      }
    }
    // The pseudo-locales derive both from English.
    for (const char* pseudo : {"en_XA", "ar_XB"}) {
      if (!sources.contains("en") || sources.at("en").second != "en") continue;
      const std::string& english = sources.at("en").first;
      if (show("en", rule.key) != show("en", english)) continue;
      EXPECT_EQ(show(pseudo, rule.key), show(pseudo, english)) << rule.key << " " << pseudo;
    }
  }
  EXPECT_GT(held, 0u);
  // No rule reads another language's text: each locale shows its own.
  EXPECT_EQ(acrossLocales, 0u);
  Value texts = readJson("resources/l10n_app/texts.json");
  for (const auto& [key, rule] : texts["aliases"].asMap()) EXPECT_FALSE(rule.asMap().contains("locale_of")) << key;
  // The exceptions read as the texts say.
  EXPECT_EQ(show("ko", "errorDetailsCopied"), "복사됨");
  EXPECT_EQ(show("ko", "tourWalletsCreate"), "‘«X»’ 버튼을 클릭하세요.");
  EXPECT_EQ(show("en", "tourIdentityKeys"), "Open «X».");
  EXPECT_EQ(show("en", "tourExportPhrase"), "Click «X».");
  // A text of the locale's own shadows the rule: the palette's receive
  // command in Spanish, and the menu entry that reads it.
  EXPECT_TRUE(own("es", "paletteReceive"));
  EXPECT_EQ(show("es", "menuReceive"), "Recibir");
  EXPECT_EQ(show("xh", "menuReceive"), show("xh", "walletDetailReceive"));
}

TEST(CatalogueNames, EachNameReadsItsKeyAndShadowsNone) {
  for (const char* locale : kLanguages) {
    AppLocalizations l10n(named(locale));
    EXPECT_EQ(l10n.agentAccessResumeAll(), l10n.agentAccessResumeAgents()) << locale;
    EXPECT_EQ(l10n.agentAccessWalletOption("Main", "1,000 sats"), l10n.agentAccessWalletLine("Main", "1,000 sats"))
        << locale;
    EXPECT_EQ(l10n.agentActivityUsedOfLimitSats("10", "20"), l10n.agentActivityUsedOfLimit("10", "20")) << locale;
    EXPECT_EQ(l10n.createWalletButton(), l10n.walletCreateButton()) << locale;
  }
  Value names = readJson("resources/l10n_app/names.json");
  for (const auto& [name, key] : names.asMap()) {
    EXPECT_EQ(catalogueKeyIndex(name), std::nullopt) << name << " shadows a key";
    EXPECT_TRUE(catalogueKeyIndex(key.asText())) << name << " reads " << key.asText();
  }
  // Where a screen names its placeholders otherwise, the catalogue's
  // positions hold.
  EXPECT_EQ(AppLocalizations(named("en")).agentActivityUsedOfLimitSats("10", "20"), "10 / 20");
}

// Texts as the texts of the other locales quote them: a few per group.
TEST(CatalogueQuotedTexts, ReadExactlyAsQuoted) {
  struct Case {
    const char* key;
    const char* locale;
    const char* text;  // with the sample arguments: «X» for a text, 3 for a number
  };
  const Case cases[] = {
      // Identity export
      {"identityExportGoBack", "af", "Gaan terug"},
      {"identityExportGoBack", "es", "Volver"},
      {"identityExportGoBack", "xh", "Emva"},
      {"identityExportGoBack", "zu", "Buyela emuva"},
      {"identityExportWrittenDownOn", "ja", "«X»に書き留めたと確認しました。"},
      {"identityExportWrittenDownOn", "th", "คุณแจ้งว่าจดไว้แล้วเมื่อ «X»"},
      {"identityExportWrittenDownOn", "xh", "Uthe uwabhale phantsi ngomhla we-«X»."},
      {"identityExportWrittenDown", "es", "Anotada"},
      // Contact detail, peer link, add contact
      {"contactPeerId", "af", "Eweknie-ID"},
      {"contactPeerId", "ja", "ピアID"},
      {"contactPanel", "xh", "Oqhagamshelwayo"},
      {"contactBio", "zu", "Ngaye"},
      {"contactMilliseconds", "ja", "3 ms"},
      {"contactCopyPeerId", "pt", "Copiar Peer ID"},
      {"peerLinkStreams", "ar", "3 تدفقات"},
      {"peerLinkStreams", "zu", "imizila engu-3"},
      {"peerLinkStreams", "id", "3 aliran"},
      {"peerLinkStreams", "es", "3 flujos"},
      {"peerLinkUnknownHint", "xh", "Inethiwekhi ye-P2P ayisebenzi."},
      {"peerLinkOpenFor", "af", "oop sedert «X»"},
      {"addContactUnknownName", "pt", "Sem nome"},
      {"addContactAdded", "zh", "“«X»”添加成功！"},
      {"addContactUsersFound", "zu", "Kutholwe abasebenzisi abangu-3"},
      {"addContactLookup", "es", "Buscar perfil"},
      // Send
      {"sendRouteViruDuz", "th", "BRC-100 ViruDuz"},
      // Shared widgets: the texts of the entries named beside them
      {"sendAddressAmount", "ja", "金額"},
      {"contactPaymentKeyCopied", "ko", "결제 키를 복사했어요"},
      // Menus and shell
      {"menuBack", "zh", "后退"},
      {"menuNewWallet", "ja", "新規ウォレット…"},
      {"desktopWalletFallback", "ar", "محفظة"},
      {"menuFile", "id", "File"},
      // Update, privacy, node, peer-to-peer settings
      {"legalTitle", "vi", "Điều khoản và quyền riêng tư"},
      {"updateSettingsGetIt", "zh", "前往下载"},
      {"privacyMainnetOnly", "es", "Anunciar solo está disponible en Mainnet."},
      {"nodeConfigQuit", "zu", "Phuma ku-Quillmoor"},
      {"p2pSettingsPeerIdLine", "zh", "节点 ID：«X»"},
      {"desktopUpdateLatest", "th", "คุณใช้เวอร์ชันล่าสุดอยู่แล้ว Quillmoor «X»"},
      {"messageBoxNowUses", "ko", "이제 ViruDuz가 «X» 서버를 사용해요"},
      {"mailboxRetentionDays", "ko", "3일"},
      {"mailboxRetentionDays", "xh", "iintsuku ezi-3"},
      {"mailboxChanged", "zh", "信箱“«X»”已改为“«X»”"},
      // Errors, amounts, start-up
      {"errorViruDuzNotRunning", "xh", "I-ViruDuz ayisebenzi."},
      {"errorAmountMissing", "th", "กรอกจำนวนเงิน"},
      {"amountFieldTooMuch", "ko", "지갑 잔액보다 많아요"},
      {"agoShortNow", "vi", "vừa xong"},
      {"startupErrorRestart", "zu", "Qala kabusha"},
      // A name or number first: the right-to-left mark before it.
      {"fileSizeMegabytes", "ar", "\u200f«X» ميغابايت"},
      {"fileSizeKilobytes", "vi", "«X» KB"},
      {"durationMinutes", "zh", "3 分钟"},
      {"agoYears", "ar", "قبل 3 سنوات"},
      {"agoYears", "pt", "há 3 anos"},
      {"agoShortAboutDay", "zh", "约 1 天前"},
      {"agoShortYears", "xh", "iminyaka emi-3"},
      {"durationAboutHours", "ja", "約«X»時間"},
      {"durationMinutesSeconds", "zu", "imizuzu engu-3 namasekhondi angu-«X»"},
      {"dayYesterday", "zu", "Izolo"},
      {"identitiesPaneTitle", "pt", "Identidades"},
      // Agent screens
      {"agentConnectAgentTitle", "xh", "Dibanisa u-«X»"},
      {"agentConnectAccessThisComputer", "zu", "«X» · kule khompyutha kuphela"},
      {"agentAccessListening", "ur", "صرف اس کمپیوٹر پر، «X» پر چل رہا ہے"},
      {"agentActivitySavedCalls", "pt", "3 chamadas salvas em «X»"},
      {"agentActivitySavedCalls", "ar", "تم حفظ 3 استدعاءات في «X»"},
      {"agentRequestsApprovalsCount", "zh", "3 项待审批"},
      {"agentAccessOffTitle", "zu", "Kuvaliwe"},
      {"agentActivityUnknownAgent", "zh", "智能体"},
      {"agentRequestsKeepIt", "vi", "Giữ lại"},
      {"agentRequestsApprovalsCount", "ar", "3 موافقات"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(c.locale, c.key), c.text) << c.key << " " << c.locale;
    EXPECT_TRUE(own(c.locale, c.key)) << c.key << " " << c.locale;
  }
  // The th text of errorAmountMissing is that of amountFieldEmpty.
  EXPECT_EQ(show("th", "errorAmountMissing"), show("th", "amountFieldEmpty"));
}

// Where a locale's "one" takes 0 beside 1 (Portuguese, Zulu and Hindi), no
// count reads as 1 that is not: the branch shows the count, or an exact
// zero branch takes 0 first.
TEST(CataloguePlurals, NoneReadsAsNone) {
  struct Case {
    const char* locale;
    std::int64_t count;
    const char* text;
  };
  const Case cases[] = {
      {"pt", 0, "0 fluxo"},         {"pt", 1, "1 fluxo"},         {"pt", 2, "2 fluxos"},
      {"zu", 0, "umzila o-0"},      {"zu", 1, "umzila o-1"},      {"zu", 2, "imizila engu-2"},
      {"hi", 0, "0 स्ट्रीम"}, {"hi", 1, "1 स्ट्रीम"}, {"en", 0, "0 streams"},
      {"en", 1, "1 stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppLocalizations(named(c.locale)).peerLinkStreams(c.count), c.text) << c.locale << " " << c.count;
  }
}

TEST(CatalogueFallback, EveryLocaleShowsItsOwnText) {
  // The menu bar's words, which once fell back to English, are each locale's
  // own; the pseudo-locale still bends the English text.
  AppLocalizations ar(named("ar"));
  AppLocalizations ja(named("ja"));
  AppLocalizations arXb(named("ar_XB"));
  EXPECT_EQ(ar.menuFile(), "ملف");
  EXPECT_EQ(ja.menuFile(), "ファイル");
  EXPECT_TRUE(ar.hasOwnText(static_cast<std::size_t>(L10nKey::menuFile)));
  EXPECT_EQ(arXb.menuFile(), "[\u202e\u0191\u00ee\u013c\u00e9\u202c]");
  EXPECT_EQ(AppLocalizations(named("af")).commonCopy(), "Kopieer");
  // A plural key with a Hindi text of its own, chosen by Hindi's rules (0 and
  // 1 share the "one" category there; the exact zero branch names 0).
  AppLocalizations hi(named("hi"));
  EXPECT_TRUE(hi.hasOwnText(static_cast<std::size_t>(L10nKey::walletsPaneCount)));
  EXPECT_EQ(hi.walletsPaneCount(0), "0 वॉलेट");
  EXPECT_EQ(hi.walletsPaneCount(1), "1 वॉलेट");
  // The project's own keys: the English text, or the locale's.
  AppLocalizations en(named("en"));
  EXPECT_EQ(en.menuAbout(), "About Quillmoor");
  EXPECT_EQ(AppLocalizations(named("pt")).menuAbout(), "Sobre o Quillmoor");
  EXPECT_EQ(AppLocalizations(named("zu")).menuAbout(), "Mayelana ne-Quillmoor");
  EXPECT_EQ(AppLocalizations(named("ko")).authPromptPassword(), "지갑 암호");
  EXPECT_EQ(AppLocalizations(named("ko")).authPromptWait("5 min"),
            "시도 횟수가 너무 많아요. 5 min 후에 다시 시도해 주세요.");
  EXPECT_EQ(en.authPasswordTooShort(12), "Use at least 12 characters.");
  EXPECT_EQ(en.aboutVersion("1.2.3"), "Version 1.2.3");
  EXPECT_EQ(AppLocalizations(named("en_XA")).menuQuit(), "[Ǫûîţ Ǫûîļļɱööŕ one t]");
}

// Texts of the data that the additions replace (quoting the data's text)
// show the replacement: the glossary's word where an English term stood, a
// network's name in the locale's script, the register the glossary keeps.
TEST(CatalogueReplacements, TheReplacementWinsOverTheData) {
  struct Case {
    const char* key;
    const char* locale;
    const char* text;
  };
  const Case cases[] = {
      {"walletFormGapLimit", "es", "Límite de huecos"},
      {"importMnemonicPassphrase", "pt", "Frase secreta"},
      {"sharedAddressScan", "id", "Pindai"},
      {"networkMainnet", "ja", "メインネット"},
      {"networkRegtest", "ar", "شبكة الاختبار المحلية"},
      {"identityDetailPeerId", "ko", "피어 ID"},
      {"importMnemonicPhraseHint", "ja", "単語1 単語2 単語3 …"},
      {"importMnemonicPathHelper", "ar", "تُشتق العناوين عند <المسار>/0/i و<المسار>/1/i"},
      {"themeNameBlueDarkOne", "vi", "Xanh lam tối"},
      {"walletExportLabelWif", "es", "Formato de importación de billetera (WIF)"},
      {"payLinkChangedBody", "af",
       "Iemand het hierdie skakel verander nadat die ontvanger dit gemaak het, dus sal Quillmoor dit nie betaal nie. "
       "Vra die ontvanger vir \u2019n nuwe skakel."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(c.locale, c.key), c.text) << c.key << " " << c.locale;
    EXPECT_TRUE(own(c.locale, c.key)) << c.key << " " << c.locale;
  }
  // English, whose text the pseudo-locales bend, is the data's.
  EXPECT_EQ(show("en", "walletFormGapLimit"), "Gap limit");
}

// Texts whose wording once said something else than they mean: each says
// what it means (a subject the sentence needs, a queue it waits in, a date
// the block happened on, advice in place of a claim about the wallet) and
// no longer the old wording.
TEST(CatalogueTexts, SayWhatTheyMean) {
  struct Case {
    const char* key;
    const char* locale;
    const char* says;
    const char* old;
  };
  const Case cases[] = {
      {"payHistoryNotChecked", "af", "dus is dit nie bekend wat dit bevat nie", "dus is nie bekend wat dit hou nie"},
      {"payHistoryNotCheckedFound", "af", "dus is dit nie bekend wat dit bevat nie («X» tot dusver gevind)",
       "dus is nie bekend wat dit hou nie"},
      {"importStepQueuedBehind", "zh", "正在排队，排在“«X»”之后…", "正在排在"},
      {"walletHistoryQueuedBehind", "zh", "记录尚未检查 · 正在排队，排在“«X»”之后", "正在排在"},
      {"blockedPeopleSince", "ar", "تم الحظر في «X»", "تم الحظر «X»"},
      {"walletImportEmptyTips", "hi", "अगर कोई खोज नाकाम हो, तो इंपोर्ट रुक जाता है और “कोई हिस्ट्री नहीं मिली” नहीं दिखता.",
       "ऐसा नहीं दिखता कि कोई हिस्ट्री नहीं है"},
      {"walletImportEmptyTips", "ur", "اگر کوئی تلاش ناکام ہو تو امپورٹ رک جاتا ہے اور “کوئی ہسٹری نہیں ملی” نظر نہیں آتا۔",
       "ایسا نہیں لگتا کہ کوئی ہسٹری نہیں ہے"},
      // Deleting is a verb in Hindi ("डिलीट करना"): the record is one of
      // deleting wallets, never of "a wallet delete".
      {"errorWalletDeletionsUnread", "hi", "वॉलेट डिलीट करने का एक रिकॉर्ड", "वॉलेट डिलीट को"},
      // The lead of every failure to remove a wallet, a full deletion's
      // among them: the wallet is deleted, not taken off a list.
      {"failedRemoveWallet", "ko", "지갑을 삭제하지 못했어요.", "목록에서"},
      // A state word beside "Netwerkfout": one compound noun.
      {"networkHeaderServiceError", "af", "Opskrifdiensfout", "Fout van"},
  };
  for (const Case& c : cases) {
    const std::string shown = show(c.locale, c.key);
    EXPECT_NE(shown.find(c.says), std::string::npos) << c.key << " " << c.locale << ": " << shown;
    EXPECT_EQ(shown.find(c.old), std::string::npos) << c.key << " " << c.locale << ": " << shown;
  }
}

// Where a sentence speaks of the counted things again after its count, it
// agrees with the count too: the Arabic answer about two transactions
// speaks of them in the dual, about three or more in the plural.
TEST(CatalogueTexts, AClauseAfterACountAgreesWithIt) {
  struct Case {
    std::int64_t count;
    const char* says;
    const char* notSays;
  };
  const Case cases[] = {
      {1, "معاملة واحدة أو إثباتها، إذ ردّ", "بأنهما"},
      {2, "معاملتين أو إثباتهما، إذ ردّ", "بأنها «"},
      {3, "بأنها «", "بأنهما"},
      {11, "بأنها «", "بأنهما"},
  };
  for (const Case& c : cases) {
    const std::string shown =
        named("ar").message(keyOf("walletImportIncompleteNotFound"), std::vector<Arg>{Arg::ofCount(c.count)});
    EXPECT_NE(shown.find(c.says), std::string::npos) << c.count << ": " << shown;
    EXPECT_EQ(shown.find(c.notSays), std::string::npos) << c.count << ": " << shown;
  }
  EXPECT_NE(named("ar").message(keyOf("walletImportIncompleteNotFound"), std::vector<Arg>{Arg::ofCount(2)}).find("بأنهما «"),
            std::string::npos);
}

// In Arabic and Urdu a text that would open with a Latin word or a name is
// written after a right-to-left mark, so a label reads it from the right;
// the same key in other languages, and a text that opens with its own
// letters, have none.
TEST(CatalogueDirection, LatinInitialTextsAreMarkedInRightToLeftLocales) {
  const std::string mark = "\u200f";
  struct Case {
    const char* key;
    const char* locale;
    bool marked;
  };
  const Case cases[] = {
      {"appTitle", "ar", true},           {"appTitle", "ur", true},      {"appTitle", "en", false},
      {"menuAbout", "ur", true},          {"menuAbout", "ar", false},    {"txDetailTxid", "ar", true},
      {"walletImportFromWif", "ar", true}, {"identityDetailPeerId", "ar", false},
      {"inspectorAmountOut", "ar", true}, {"inspectorAmountOut", "ja", false},
      {"paletteCopyPaymentKeyKeywords", "ar", false},
  };
  for (const Case& c : cases) {
    const std::string text = show(c.locale, c.key);
    EXPECT_EQ(text.rfind(mark, 0) == 0, c.marked) << c.key << " " << c.locale << ": " << text;
    // The mark comes once, before the text the catalogue holds.
    if (c.marked) {
      EXPECT_EQ(text.find(mark, mark.size()), std::string::npos) << c.key << " " << c.locale;
    }
  }
  EXPECT_EQ(show("ur", "menuAbout"), mark + "Quillmoor کے بارے میں");
}

}  // namespace
}  // namespace qm::l10n
