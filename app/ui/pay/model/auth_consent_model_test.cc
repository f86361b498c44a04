/*
 * Drives the sign-in consent model end to end against a real local HTTP server, on an event loop
 * whose clock moves only when a test advances it. The fixture builds a challenge text and passes
 * it through openSignIn, which either leaves a message on the snack queue or calls back to create
 * the model. The model then posts to the server's /cb route, whose reply comes from the fixture's
 * status and body fields. Tests set those fields before approving, then read the model's state,
 * the recorded posts and the recorded browser openings.
 */
#include "app/ui/pay/model/auth_consent_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/identity_account_manager.h"
#include "app/services/identity_auth_service.h"
#include "app/services/secure_storage_service.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/net/http_client.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "platform/value/value.h"
#include "testing/http_server.h"

namespace qm::ui {
namespace auth_consent_model_test {

using app::identity_services::IdentityAuthService;
using pay_testing::formatsOf;
using qm::testing::HttpServer;
using qm::testing::HttpServerRequest;
using qm::testing::HttpServerResponse;

// The widely published BIP-39 test mnemonic, eleven times one word and then a closing word, from
// which the fixture's identity account is created.
const char* const kPhrase = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

HttpServerResponse jsonReply(int status, std::string body) {
  HttpServerResponse r;
  r.status = status;
  r.headers.add("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

// Members are built in declaration order, and several hold the one before: storage needs store,
// manager needs storage, and auth needs manager. Keep that order when adding fields. The
// constructor body runs last, so the route and the account creation find everything in place.
class AuthConsentTest : public ::testing::Test {
 protected:
  AuthConsentTest() : queue(SnackQueue::create()) {
    // The handler reads status and body when a request arrives, not when the route is set up, so a
    // test can change them between two attempts on the same server.
    server->route("POST", "/cb", [this](HttpServerRequest request) {
      posted.push_back(std::move(request));
      return makeReadyFuture(jsonReply(status, withBase(body)));
    });
    loop->runUntilComplete(manager.createIdentityAccount(host::secretText(kPhrase), true));
  }

  // Puts the server's address into a reply, because a test's body is written as a literal while
  // the address is known only at run time. The search restarts from the front after each
  // replacement, so it ends only as long as the address does not itself contain the word BASE.
  std::string withBase(std::string text) const {
    for (std::size_t at = text.find("BASE"); at != std::string::npos; at = text.find("BASE")) {
      text.replace(at, 4, server->baseUrl());
    }
    return text;
  }

  // Whole seconds of the loop's own clock, so that advancing the loop ages a challenge made
  // earlier without any real waiting.
  std::int64_t now() const { return loop->wallNow().microsecondsSinceEpoch() / 1000000; }

  // A positive skew dates the challenge in the future and a negative one in the past. The place is
  // sent as null when it is not asked for, and the result is the bare encoded text without the
  // link around it.
  std::string challengeText(std::string mode, std::int64_t skew = 0, bool place = false) const {
    const Value fields = Value::map({
        {"v", 2},
        {"domain", "127.0.0.1"},
        {"nonce", "abcdefghijklmnopqrstuv"},
        {"ts", now() + skew},
        {"mode", mode},
        {"callback", server->baseUrl() + "/cb"},
        {"name", "Example Shop"},
        {"place", place ? Value("Lisbon") : Value()},
    });
    return base64UrlEncode(jsonEncode(fields));
  }

  AuthConsentPorts ports() {
    AuthConsentPorts p;
    fillAuthConsentPorts(p, auth);
    p.openUrl = [this](std::string url) {
      // The address is recorded before the answer is given, so an opening that the test makes fail
      // still shows up in the list.
      opened.push_back(url);
      return makeReadyFuture(opens);
    };
    p.snacks = queue->handle();
    p.formats = [this] { return formatsOf(language); };
    return p;
  }

  // Opens the sheet for the text; the model while the sheet shows.
  std::unique_ptr<AuthConsentModel> open(const std::string& text) {
    // Stays null when openSignIn refuses the text, since the callback that fills it is then not
    // run; tests use that as the sign of a refusal. Capturing this local by reference works
    // because the loop runs until the opening has completed, before the function returns.
    std::unique_ptr<AuthConsentModel> model;
    loop->runUntilComplete(openSignIn(text, ports(), [&](app::AuthChallenge challenge) {
      model = std::make_unique<AuthConsentModel>(std::move(challenge), ports(), sheet.ref());
      return model->open();
    }));
    return model;
  }

  // An empty string stands for no message showing.
  std::string snack() const { return queue->current() ? queue->current()->text : std::string(); }

  // The language the ports' formats are in when asked.
  std::string language = "en";
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::unique_ptr<HttpServer> server = HttpServer::start();
  std::shared_ptr<SnackQueue> queue;
  host::InMemorySecureStorage store;
  app::SecureStorageService storage{store};
  app::IdentityAccountManager manager{storage};
  IdentityAuthService auth{manager, std::make_shared<net::HttpClient>()};
  // Every model a test opens gets its reference from this one lifetime, so ending it closes all of
  // that test's sheets at once.
  Lifetime sheet;
  int status = 200;
  std::string body = R"({"ok":true})";
  bool opens = true;
  std::vector<HttpServerRequest> posted;
  std::vector<std::string> opened;
};

TEST_F(AuthConsentTest, RefusedAtOpeningEitherWay) {
  // A clock difference counts in both directions: 301 seconds ahead is refused just as 301 seconds
  // behind is, with the same text.
  for (std::int64_t skew : {301, -301}) {
    EXPECT_FALSE(open(challengeText("code", skew))) << skew;
    EXPECT_EQ(snack(),
              "This sign-in request is not valid. This sign-in request has expired. Ask the website for a new one.")
        << skew;
    // Removes the message so that the next round cannot pass on the one left by this round.
    queue->dismiss();
  }
  // A request that does not read is "not valid" once, not the lead and
  // then its code's same sentence.
  EXPECT_FALSE(open("quillmoor://auth?c=%%%"));
  EXPECT_EQ(snack(), "This sign-in request is not valid.");
}

TEST_F(AuthConsentTest, CodeFieldAndApprove) {
  // The challenge arrives inside a link here, while other tests pass the bare encoded text;
  // openSignIn takes both.
  auto model = open("quillmoor://auth?c=" + challengeText("code"));
  ASSERT_TRUE(model);
  EXPECT_TRUE(model->needsCode());
  EXPECT_FALSE(model->placeLine());
  struct Case {
    const char* name;
    std::string typed;
    std::string kept;
    bool enabled;
  };
  const Case cases[] = {
      {"empty", "", "", false},
      {"five digits", "12345", "12345", false},
      {"letters dropped", "12a3b", "123", false},
      {"six digits", "123456", "123456", true},
      {"a seventh digit refused", "1234567", "123456", true},
  };
  // The cases run in order on one model. The last one leaves 123456 in the field, which is the
  // complete code that the submit further down needs.
  for (const Case& c : cases) {
    model->editCode(c.typed);
    EXPECT_EQ(model->code(), c.kept) << c.name;
    EXPECT_EQ(model->approveEnabled(), c.enabled) << c.name;
  }
  // A 64-digit site key shows as 8, "..." and 8.
  EXPECT_EQ(model->siteKeyLine().size(), 19u);
  EXPECT_EQ(model->siteKeyLine().substr(8, 3), "...");
  EXPECT_EQ(shownSiteKey("0123456789abcdef"), "0123456789abcdef");
  loop->runUntilComplete(model->submit());
  EXPECT_EQ(model->state(), AuthConsentState::success);
  EXPECT_EQ(posted.size(), 1u);
  // The default reply carries no return_url, so success must come without opening the browser.
  EXPECT_TRUE(opened.empty());
}

TEST_F(AuthConsentTest, ReturnModeAndPlace) {
  body = R"({"ok":true,"return_url":"BASE/done"})";
  auto model = open(challengeText("return", 0, true));
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->needsCode());
  // Return mode asks for no code, so approval is possible at once with nothing typed.
  EXPECT_TRUE(model->approveEnabled());
  EXPECT_EQ(model->placeLine(), "Request from a browser near Lisbon, as the website reports it.");
  opens = false;
  loop->runUntilComplete(model->authenticate());
  EXPECT_EQ(opened, std::vector<std::string>{server->baseUrl() + "/done"});
  // The website accepted the sign-in, yet the state is error because the browser did not open: in
  // this mode the return is part of the outcome.
  EXPECT_EQ(model->state(), AuthConsentState::error);
  EXPECT_EQ(model->errorText(), "Your browser did not open. Start again on the website.");
  // Shown after a change of language, it reads in the new one.
  language = "ar";
  // The model must keep the kind of failure and word it at each call; a sentence stored at the
  // time of the failure would still read in English here.
  EXPECT_EQ(model->errorText(), l10n::AppLocalizations(formatsOf("ar").words()).authConsentOpenFailed());
  language = "en";
  opens = true;
  // The same model can be approved again from the error state, without a new sheet.
  loop->runUntilComplete(model->authenticate());
  EXPECT_EQ(model->state(), AuthConsentState::success);
}

TEST_F(AuthConsentTest, FailuresOfTheCallback) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;
  };
  // The body's error word picks the sentence, and a word the model has no sentence for, such as
  // nope, gets the general one. The used case answers 200 with ok false, so an HTTP success alone
  // does not count as signed in.
  const Case cases[] = {
      {"wrong code", 400, R"({"error":"code"})",
       "Signing in did not work. The code did not match. Start again on the website for a new code."},
      {"used", 200, R"({"ok":false,"error":"used"})",
       "Signing in did not work. This sign-in request was used already. Ask the website for a new one."},
      {"unknown", 404, R"({"error":"unknown"})",
       "Signing in did not work. The website no longer knows this sign-in request. Ask it for a new one."},
      {"refused otherwise", 403, R"({"error":"nope"})",
       "Signing in did not work. The website did not accept the sign-in."},
  };
  for (const Case& c : cases) {
    status = c.status;
    body = c.body;
    auto model = open(challengeText("code"));
    ASSERT_TRUE(model) << c.name;
    model->editCode("654321");
    loop->runUntilComplete(model->authenticate());
    EXPECT_EQ(model->state(), AuthConsentState::error) << c.name;
    EXPECT_EQ(model->errorText(), c.error) << c.name;
    // A failure leaves the typed digits in the field.
    EXPECT_EQ(model->code(), "654321") << c.name;
  }
}

TEST_F(AuthConsentTest, StaleWhileOpenAndClosedSheets) {
  auto model = open(challengeText("return"));
  ASSERT_TRUE(model);
  // The challenge was in time when the sheet opened, so this shows that its age is checked again
  // at approval.
  loop->advance(Duration::seconds(301));
  loop->runUntilComplete(model->authenticate());
  EXPECT_EQ(model->errorText(),
            "Signing in did not work. This sign-in request has expired. Ask the website for a new one.");
  // The stale request is caught before anything is sent to the website.
  EXPECT_TRUE(posted.empty());

  // A sheet closed while the work runs: the work goes on, no state is set.
  auto closed = open(challengeText("code"));
  ASSERT_TRUE(closed);
  closed->editCode("123456");
  Future<void> approving = closed->authenticate();
  // The approval has already started, so ending the lifetime here falls between its start and its
  // end. The post still reaches the server, but the model stays in processing because its result
  // is no longer applied.
  sheet.end();
  loop->runUntilComplete(approving);
  EXPECT_EQ(closed->state(), AuthConsentState::processing);
  EXPECT_EQ(posted.size(), 1u);
}

}  // namespace auth_consent_model_test
}  // namespace qm::ui
