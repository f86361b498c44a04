/*
 * Runs a web sign-in from the incoming text to the answer sent to the site. openSignIn parses and
 * validates the challenge and either shows a short failure message or hands the challenge to the
 * sheet. The sheet's model then moves from consent to processing and on to success or error, and
 * from error the user may approve again. Everything outside goes through the ports, which the
 * model copies before its long work so that signing, posting and opening the link can finish after
 * the sheet is gone.
 */
#include "app/ui/pay/model/auth_consent_model.h"

#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/models/app_error.h"
#include "app/services/identity_auth_service.h"
#include "app/ui/widgets/model/snack_messages.h"

namespace qm::ui {

namespace auth_consent_model_detail {

// The challenge and assertion are taken by value, so the coroutine owns them. Of the site's reply
// only the return link is passed on, and it may be absent.
Future<std::optional<std::string>> postOver(app::identity_services::IdentityAuthService* service,
                                            app::AuthChallenge challenge, app::AuthAssertion assertion) {
  Future<app::identity_services::AuthAssertionResponse> posting =
      service->postAssertion(std::move(challenge), std::move(assertion));
  app::identity_services::AuthAssertionResponse reply = co_await posting;
  co_return reply.returnUrl;
}

// The sign-in service's failures carry their code outside the coded
// failures the error texts read; hand the code on so the sentence names it.
std::exception_ptr withCode(std::exception_ptr failure) {
  // Rethrowing is the way to learn the type behind an exception_ptr. Any other type falls through
  // to the last handler and comes back unchanged.
  try {
    std::rethrow_exception(failure);
  } catch (const app::AuthChallengeException& e) {
    return std::make_exception_ptr(app::AppError(e.code(), {}, e.message()));
  } catch (...) {
    return failure;
  }
}

}  // namespace auth_consent_model_detail

void fillAuthConsentPorts(AuthConsentPorts& ports, app::identity_services::IdentityAuthService& service) {
  // The functions below keep this plain pointer; parse needs none because parseChallenge is
  // static. openUrl, snacks and formats are not set here and remain the caller's to fill.
  auto* auth = &service;
  ports.parse = [](std::string_view text) { return app::identity_services::IdentityAuthService::parseChallenge(text); };
  ports.validate = [auth](const app::AuthChallenge& challenge) { auth->validateChallenge(challenge); };
  ports.siteKey = [auth](std::string domain) { return auth->siteKey(std::move(domain)); };
  ports.sign = [auth](app::AuthChallenge challenge, std::optional<std::string> code) {
    return auth->signChallenge(std::move(challenge), std::move(code));
  };
  ports.post = [auth](app::AuthChallenge challenge, app::AuthAssertion assertion) {
    return auth_consent_model_detail::postOver(auth, std::move(challenge), std::move(assertion));
  };
}

std::string shownSiteKey(std::string_view key) {
  // Example: the 20 characters "abcdefghijklmnopqrst" become "abcdefgh...mnopqrst". At 16 or fewer
  // the two halves would already cover the whole key, so it is shown in full.
  if (key.size() <= 16) return std::string(key);
  return std::string(key.substr(0, 8)) + "..." + std::string(key.substr(key.size() - 8));
}

AuthConsentModel::AuthConsentModel(app::AuthChallenge challenge, AuthConsentPorts ports, LifeRef life)
    : challenge_(std::move(challenge)), ports_(std::move(ports)), life_(std::move(life)) {}

Future<void> AuthConsentModel::open() {
  if (siteKeyAsked_) co_return;
  // Set before the await, so a second call while the first still waits does nothing. It stays set
  // after a failure, so the key is not asked for again.
  siteKeyAsked_ = true;
  LifeRef life = life_;
  try {
    Future<std::string> asking = ports_.siteKey(challenge_.domain());
    std::string key = co_await asking;
    if (!life.alive()) co_return;
    siteKey_ = std::move(key);
  } catch (...) {
    // Without an identity the key line stays empty; approving says why.
    if (!life.alive()) co_return;
  }
  // Reached after success and failure alike.
  notifyListeners();
}

bool AuthConsentModel::editCode(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  // A refused text leaves the code as it was, and the answer describes that kept code. Example:
  // with "123456" held, "1234567" is refused and the result is still true. "12 34-56" has six
  // digits, so it is accepted as "123456".
  if (digits.size() > kSignInCodeDigits) return code_.size() == kSignInCodeDigits;
  code_ = std::move(digits);
  notifyListeners();
  return code_.size() == kSignInCodeDigits;
}

bool AuthConsentModel::approveEnabled() const {
  // Error is included so that a failed attempt can be repeated; processing and success both block
  // another approval.
  if (state_ != AuthConsentState::consent && state_ != AuthConsentState::error) return false;
  return !needsCode() || code_.size() == kSignInCodeDigits;
}

Future<void> AuthConsentModel::submit() {
  // Outside code mode this does nothing and returns a finished future. authenticate checks the
  // state again, so pressing Enter twice doesn't sign twice.
  if (!needsCode() || code_.size() != kSignInCodeDigits) return makeReadyFuture();
  return authenticate();
}

void AuthConsentModel::setState(AuthConsentState state, ErrorText error) {
  state_ = state;
  // A call without an error stores an empty function, which clears the former failure, for
  // instance when a retry starts processing.
  error_ = std::move(error);
  notifyListeners();
}

std::optional<std::string> AuthConsentModel::errorText() const {
  if (!error_) return std::nullopt;
  return error_(ports_.formats().words());
}

Future<void> AuthConsentModel::authenticate() {
  // Together with the move to processing below, before the first await, this lets only one attempt
  // run at a time.
  if (!approveEnabled()) co_return;
  LifeRef life = life_;
  setState(AuthConsentState::processing);
  // Copied now because the field may still be edited while signing runs. Without code mode the
  // signer gets no code at all, not an empty one.
  const std::optional<std::string> code = needsCode() ? std::optional<std::string>(code_) : std::nullopt;
  // The work is not cancelled when the sheet closes: a return link the site
  // sent is still opened. Only the sheet's state waits on the sheet.
  AuthConsentPorts ports = ports_;
  // From here to the life check only locals are used, since the model may be destroyed during any
  // of the awaits.
  app::AuthChallenge challenge = challenge_;
  std::exception_ptr failure;
  // Starts true so that a site which sends no return link ends in success; only a browser that did
  // not open turns it false.
  bool opened = true;
  try {
    Future<app::AuthAssertion> signing = ports.sign(challenge, code);
    app::AuthAssertion assertion = co_await signing;
    Future<std::optional<std::string>> posting = ports.post(challenge, std::move(assertion));
    std::optional<std::string> returnUrl = co_await posting;
    if (returnUrl) {
      Future<bool> opening = ports.openUrl(*returnUrl);
      opened = co_await opening;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // With the sheet closed, a failure is dropped as well: there is no state left to show it in.
  if (!life.alive()) co_return;
  if (failure) {
    // The closure keeps the exception itself and not a finished sentence, so errorText can word it
    // again after a change of language.
    const std::exception_ptr coded = auth_consent_model_detail::withCode(failure);
    setState(AuthConsentState::error, [coded](const l10n::Catalogue& words) {
      return l10n::errorSentence(words, coded, l10n::AppLocalizations(words).failedSignIn());
    });
  } else if (!opened) {
    setState(AuthConsentState::error,
             [](const l10n::Catalogue& words) { return l10n::AppLocalizations(words).authConsentOpenFailed(); });
  } else {
    setState(AuthConsentState::success);
  }
}

// These texts ask the formats port at every call and store nothing, so a redraw after a language
// change reads in the new language.
std::string AuthConsentModel::title() const { return l10n::AppLocalizations(ports_.formats().words()).authConsentTitle(); }
std::string AuthConsentModel::wants() const { return l10n::AppLocalizations(ports_.formats().words()).authConsentWants(); }
std::optional<std::string> AuthConsentModel::placeLine() const {
  // The place is optional in a challenge; without one there is no line, not an empty one.
  if (!challenge_.place()) return std::nullopt;
  return l10n::AppLocalizations(ports_.formats().words()).authConsentPlace(*challenge_.place());
}
std::string AuthConsentModel::codeHeading() const {
  return l10n::AppLocalizations(ports_.formats().words()).authConsentCodeHeading();
}
std::string AuthConsentModel::codeWarning() const {
  return l10n::AppLocalizations(ports_.formats().words()).authConsentCodeWarning(challenge_.domain());
}
std::string AuthConsentModel::siteKeyText() const {
  return l10n::AppLocalizations(ports_.formats().words()).authConsentSiteKey(challenge_.domain());
}
std::string AuthConsentModel::approveText() const {
  return l10n::AppLocalizations(ports_.formats().words()).authConsentApprove();
}
std::string AuthConsentModel::busyText() const { return l10n::AppLocalizations(ports_.formats().words()).authConsentBusy(); }
std::string AuthConsentModel::doneTitle() const { return l10n::AppLocalizations(ports_.formats().words()).authConsentDone(); }
std::string AuthConsentModel::doneButton() const { return l10n::AppLocalizations(ports_.formats().words()).commonDone(); }

Future<void> openSignIn(std::string text, AuthConsentPorts ports,
                        std::function<Future<void>(app::AuthChallenge)> showSheet) {
  std::optional<app::AuthChallenge> challenge;
  try {
    app::AuthChallenge parsed = ports.parse(text);
    ports.validate(parsed);
    // Assigned only once both checks have passed. Parsing comes first because validation needs the
    // parsed challenge, and a throw from either leads to the same short message.
    challenge = std::move(parsed);
  } catch (...) {
    // Kept as a value because the Formats it comes from is a temporary that ends with this
    // statement, while the words are used twice below.
    const l10n::Catalogue words = ports.formats().words();
    const l10n::AppLocalizations t(words);
    SnackMessage message;
    message.text = errorSnack(words, auth_consent_model_detail::withCode(std::current_exception()), t.errorAuthChallengeInvalid()).text;
    message.tone = SnackTone::Failure;
    ports.snacks.show(std::move(message));
    co_return;
  }
  // Outside the try, so a failure of the sheet goes to whoever awaits this call and is not
  // reported as an invalid challenge.
  Future<void> sheet = showSheet(std::move(*challenge));
  co_await sheet;
}

}  // namespace qm::ui
