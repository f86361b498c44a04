#include "app/l10n/explorer_name.h"

#include <gtest/gtest.h>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/error_text.h"

namespace qm::l10n {
namespace {

TEST(ExplorerName, TheDefaultHostByItsNameAnyOtherByTheHostTheBuildNames) {
  struct Case {
    const char* host;
    const char* name;
  };
  const Case cases[] = {
      {"https://api.whatsonchain.com", "WhatsOnChain"},
      {"http://API.WhatsOnChain.com", "WhatsOnChain"},
      {"https://api.whatsonchain.com:443", "WhatsOnChain"},
      {"https://api.whatsonchain.com/", "WhatsOnChain"},
      {"https://explorer.example", "explorer.example"},
      {"https://explorer.example:8443/api", "explorer.example:8443"},
      {"http://127.0.0.1:9", "127.0.0.1:9"},
      {"https://[2001:db8::1]:8443", "[2001:db8::1]:8443"},
      // A name that only begins like the default host is another host.
      {"https://api.whatsonchain.com.example", "api.whatsonchain.com.example"},
      // What stands before an "@" is a user name or a password: never shown.
      {"https://user:secret@explorer.example", "explorer.example"},
      {"https://user:secret@api.whatsonchain.com", "WhatsOnChain"},
  };
  for (const Case& c : cases) EXPECT_EQ(explorerName(c.host), c.name) << c.host;
}

// The texts that name the explorer name the one this build asks (the
// default host's, WhatsOnChain, here), isolated left to right in a
// right-to-left language; an explorer not reached and one that answered
// with an error are told apart in every language.
TEST(ExplorerName, TheTextsThatNameTheExplorerNameTheOneTheBuildAsks) {
  const std::string isolated = "\u2066WhatsOnChain\u2069";
  for (const char* language : {"en", "af", "ar", "es", "hi", "id", "ja", "ko", "pt", "th", "ur", "vi", "xh", "zh",
                               "zu"}) {
    const Catalogue words = lookupCatalogue(Locale::parse(language));
    const AppLocalizations t(words);
    const bool rightToLeft = isRightToLeft(words);
    const std::string unreachable = codeText(words, app::ErrorCode::chainServiceUnreachable);
    const std::string answered = codeText(words, app::ErrorCode::chainServiceAnsweredError);
    EXPECT_NE(unreachable, answered) << language;
    for (const std::string& text :
         {unreachable, answered, t.walletImportSlowNote(), t.walletFormHistoryFromWoc(), t.walletImportEmptyTips("x")}) {
      EXPECT_EQ(text.find("{EXPLORER}"), std::string::npos) << language << ": " << text;
      EXPECT_NE(text.find(rightToLeft ? isolated : std::string("WhatsOnChain")), std::string::npos)
          << language << ": " << text;
      if (!rightToLeft) EXPECT_EQ(text.find("\u2066"), std::string::npos) << language << ": " << text;
    }
  }
  const AppLocalizations en(lookupCatalogue(Locale::parse("en")));
  EXPECT_EQ(en.errorChainServiceUnreachable(),
            "WhatsOnChain could not be reached. Check this computer's connection to the internet.");
  EXPECT_EQ(en.errorChainServiceAnsweredError(),
            "WhatsOnChain answered, but with an error or with data that could not be read. This computer's "
            "connection is working.");
  // A failed lookup is kept as failed: the empty outcome's hints no longer
  // say that an outage looks like no history.
  EXPECT_EQ(en.walletImportEmptyTips("x").find("outage"), std::string::npos);
}

}  // namespace
}  // namespace qm::l10n
