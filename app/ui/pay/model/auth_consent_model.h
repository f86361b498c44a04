#pragma once

// The web sign-in consent. `openSignIn` reads and checks a sign-in challenge
// (the "c" of a "quillmoor://auth" link, or the whole link) and, when it is
// valid, shows the consent sheet; a challenge refused at opening shows only a
// short message naming why. `AuthConsentModel` is the sheet: it shows which
// site asks, takes the six-digit code in code mode, and on approval has the
// identity sign the challenge with the site's own key, posts the answer to
// the site and, when the site answers with a return link, opens it in the
// browser. The sheet only leads the user; checking, signing and posting are
// the identity sign-in service's.
//
// The site's name, domain and place are outside text: shown plain.
//
// Use on the user-interface loop's thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/formats.h"
#include "app/models/auth_challenge.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "wallet/model/enum.h"

namespace qm::app::identity_services {
class IdentityAuthService;
}

namespace qm::ui {

QM_ENUM(AuthConsentState, consent, processing, success, error)

struct AuthConsentPorts {
  // IdentityAuthService's parseChallenge and validateChallenge: each throws
  // a coded failure.
  std::function<app::AuthChallenge(std::string_view text)> parse;
  std::function<void(const app::AuthChallenge&)> validate;
  std::function<Future<std::string>(std::string domain)> siteKey;
  std::function<Future<app::AuthAssertion>(app::AuthChallenge, std::optional<std::string> code)> sign;
  // The site's reply: its return link in return mode, else none.
  std::function<Future<std::optional<std::string>>(app::AuthChallenge, app::AuthAssertion)> post;
  // The kit's URL opener (http and https only): whether the browser opened.
  std::function<Future<bool>(std::string url)> openUrl;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
};

// parse, validate, siteKey, sign and post over the service, which must
// outlive the ports' use.
void fillAuthConsentPorts(AuthConsentPorts& ports, app::identity_services::IdentityAuthService& service);

// The site key as shown: a key over 16 characters as its first 8, "..." and
// its last 8.
std::string shownSiteKey(std::string_view key);

inline constexpr std::size_t kSignInCodeDigits = 6;

class AuthConsentModel : public app::ListenableService {
 public:
  AuthConsentModel(app::AuthChallenge challenge, AuthConsentPorts ports, LifeRef life);

  // Asks for the site key once.
  Future<void> open();
  // The code field's edit: letters and other characters are dropped; a text
  // of more than six digits is refused (the field keeps what it had). True
  // when the text now holds six digits (the field gives up the focus).
  bool editCode(std::string_view text);
  // Enter in the code field: approves only with six digits.
  Future<void> submit();
  // Approve.
  Future<void> authenticate();

  const app::AuthChallenge& challenge() const { return challenge_; }
  AuthConsentState state() const { return state_; }
  bool needsCode() const { return challenge_.mode() == app::AuthMode::code; }
  const std::string& code() const { return code_; }
  bool approveEnabled() const;
  // What went wrong, in the language in use now.
  std::optional<std::string> errorText() const;
  // Empty until the key is known, and when it cannot be had.
  std::string siteKeyLine() const { return siteKey_ ? shownSiteKey(*siteKey_) : std::string(); }

  // The consent view's texts.
  std::string title() const;
  std::string wants() const;
  std::optional<std::string> placeLine() const;
  std::string codeHeading() const;
  std::string codeWarning() const;
  std::string siteKeyText() const;
  std::string approveText() const;
  std::string busyText() const;
  std::string doneTitle() const;
  std::string doneButton() const;

 private:
  // What went wrong is kept as how to write it, so that it reads in the
  // language of the moment it is shown.
  using ErrorText = std::function<std::string(const l10n::Catalogue&)>;
  void setState(AuthConsentState state, ErrorText error = nullptr);

  app::AuthChallenge challenge_;
  AuthConsentPorts ports_;
  LifeRef life_;
  AuthConsentState state_ = AuthConsentState::consent;
  ErrorText error_;
  std::string code_;
  std::optional<std::string> siteKey_;
  bool siteKeyAsked_ = false;
};

// Parses and checks the challenge; a refusal shows the short message
// "errorAuthChallengeInvalid" and, where the refusal's code says more (an
// expired request), the code's sentence after it, and no sheet. Otherwise
// `showSheet` is awaited (its result is not used).
Future<void> openSignIn(std::string text, AuthConsentPorts ports,
                        std::function<Future<void>(app::AuthChallenge)> showSheet);

}  // namespace qm::ui
