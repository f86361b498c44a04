#pragma once

// The sign-in of an identity to a web site.
//
// A site hands the user a challenge: a base64url JSON object of at most 2,048
// characters. `AuthChallenge` reads it strictly (every field checked, the
// first failure reported), the consent sheet shows the site's name and
// place, and the identity signs `signedText` with its per-site Ed25519 key;
// the `AuthAssertion` built from that signature is posted to the callback.
//
// The checks keep what a hostile challenge could put in front of the user
// small and visible: a lower-case host name, a nonce of base64url
// characters, and labels of at most 64 code points without control or
// invisible characters (which could hide or reorder text in the sheet).
//
// The protocol tag "VUMB-v2" opens the signed text and must match the sites'
// side.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/error_code.h"
#include "platform/log/errors.h"
#include "platform/value/value.h"
#include "wallet/model/enum.h"

namespace qm::app {

inline constexpr std::string_view kSignInProtocolTag = "VUMB-v2";

// The failure of a web sign-in: a message, the error code the user interface
// shows (authChallengeInvalid for every challenge failure) and named
// arguments for its text (none for challenge failures). Text form:
// "AuthChallengeException: " + message.
class AuthChallengeException : public Error {
 public:
  explicit AuthChallengeException(std::string message, ErrorCode code = ErrorCode::authChallengeInvalid,
                                  ValueMap arguments = {})
      : message_(std::move(message)), code_(code), arguments_(std::move(arguments)) {}
  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  const ValueMap& arguments() const { return arguments_; }
  std::string toString() const override { return "AuthChallengeException: " + message_; }

 private:
  std::string message_;
  ErrorCode code_;
  ValueMap arguments_;
};

// How a sign-in completes: `code`, the user types the 6-digit code the site
// shows (it is part of the signed text); `ret`, the site answers with a
// return link. JSON and signed-text forms "code" and "return".
QM_ENUM(AuthMode, code, ret)

// "code" or "return".
std::string_view authModeWireName(AuthMode mode);

class AuthChallenge {
 public:
  // The challenge in a base64url text: standard-alphabet characters, missing
  // padding and percent-escaped base64 characters are accepted.
  // AuthChallengeException "Challenge is too long" for more than 2,048
  // characters (before any decoding), "Failed to decode challenge: " and the
  // failure for text that is not base64 of a UTF-8 JSON object, and the
  // exceptions of fromJson.
  static AuthChallenge fromBase64Url(std::string_view text);
  // The challenge of a decoded JSON object; AuthChallengeException with the
  // first failed check's message. Keys not read are ignored.
  static AuthChallenge fromJson(const Value& object);

  const std::string& domain() const { return domain_; }
  const std::string& nonce() const { return nonce_; }
  std::int64_t ts() const { return ts_; }
  AuthMode mode() const { return mode_; }
  const std::string& callback() const { return callback_; }
  const std::string& name() const { return name_; }
  const std::optional<std::string>& place() const { return place_; }

  // The nine lines to sign, joined by "\n" with none after the last: the
  // tag, domain, nonce, ts, "code" or "return", callback, name, place (empty
  // when none) and the typed code (only in code mode and when given; else
  // empty).
  std::string signedText(const std::optional<std::string>& code = std::nullopt) const;
  // "v" (2), "domain", "nonce", "ts", "mode", "callback", "name", and
  // "place" only when present.
  Value toJson() const;

  // Whether `text` is a label: not blank once trimmed, at most 64 code
  // points, no control and no invisible character.
  static bool isLabel(std::string_view text);
  // Whether the code point is one of the invisible characters labels refuse
  // (also used for payee domains).
  static bool isInvisible(char32_t cp);

 private:
  AuthChallenge() = default;

  std::string domain_;
  std::string nonce_;
  std::int64_t ts_ = 0;
  AuthMode mode_ = AuthMode::code;
  std::string callback_;
  std::string name_;
  std::optional<std::string> place_;
};

// What the identity posts to the challenge's callback.
struct AuthAssertion {
  std::string publicKey;  // lower-case hex of the per-site Ed25519 key
  std::string signature;  // lower-case hex of the signature of signedText's UTF-8
  std::string nonce;      // the challenge's nonce

  // "v" (2), "nonce", "public_key", "signature", in that order.
  Value toJson() const;
};

}  // namespace qm::app
