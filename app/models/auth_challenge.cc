/*
 * Turns a site's sign-in challenge from text into checked fields, and those fields into the text
 * an identity signs. fromBase64Url limits the length, normalises and decodes the text, then hands
 * the object to fromJson, which tests the fields in a fixed order and throws at the first one that
 * fails. An AuthChallenge is filled in after the last check has passed. signedText and toJson then
 * rely on the checked values and test nothing again.
 */
#include "app/models/auth_challenge.h"

#include <string>

#include "app/models/text_trim.h"
#include "platform/crypto/utf8.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "wallet/model/text_helpers.h"

namespace qm::app {

namespace {

// Measured in UTF-16 code units of the encoded text, not in bytes of the decoded JSON.
constexpr std::size_t kChallengeMaxLength = 2048;
constexpr std::size_t kLabelMaxCodePoints = 64;

// "^(?=.{1,253}$)[a-z0-9-]+(\.[a-z0-9-]+)*$"
bool challengeIsHost(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  // Starts as true so that a leading dot is refused like the second dot in "a..b".
  bool labelEmpty = true;
  for (char c : text) {
    if (c == '.') {
      if (labelEmpty) return false;
      labelEmpty = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      labelEmpty = false;
    } else {
      return false;
    }
  }
  // Still true after a trailing dot, so "site.example." is refused while "site.example" passes.
  return !labelEmpty;
}

// "^[A-Za-z0-9_-]{22,128}$"
bool challengeIsNonce(std::string_view text) {
  if (text.size() < 22 || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool challengeIsControl(char32_t cp) { return cp <= 0x1F || cp == 0x7F; }

int challengeHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The URL-safe, unpadded form of a base64 text that may use the standard
// alphabet, padding, or percent escapes of base64 characters ("%2B", "%2F",
// "%3D"). FormatError for padding anywhere but at the end, or more of it
// than a base64 text can carry.
std::string challengeNormalizeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both hex digits have to be inside the text; for "ab%3D" the sign is at 2 and its last digit
    // at 4, below the size of 5.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = challengeHexDigit(text[i + 1]);
      const int lo = challengeHexDigit(text[i + 2]);
      // A zero stands for broken hex digits and matches none of the three characters below. "%2B"
      // gives 2 * 16 + 11 = 43, the plus sign.
      const char escaped = (hi < 0 || lo < 0) ? '\0' : static_cast<char>(hi * 16 + lo);
      if (escaped == '+' || escaped == '/' || escaped == '=') {
        c = escaped;
        // Skips the two digits, and the loop's own step skips the percent sign. Any other escape
        // is left as it stands, percent sign included.
        i += 2;
      }
    }
    if (c == '=') {
      ++padding;
      continue;
    }
    // A character that follows padding means the padding was not at the end.
    if (padding > 0) throw FormatError("Invalid padding character", i);
    if (c == '+') c = '-';
    if (c == '/') c = '_';
    out.push_back(c);
  }
  // Text without padding passes unchecked here. "YQ==" has 2 characters and 2 signs, a multiple of
  // 4; "YQ=" makes 3 and fails. The limit of 2 catches "YWJj====", whose total of 8 would
  // otherwise pass.
  if (padding > 0 && ((out.size() + padding) % 4 != 0 || padding > 2)) {
    throw FormatError("Invalid padding", text.size());
  }
  return out;
}

Value challengeDecodeObject(std::string_view text) {
  const std::vector<std::uint8_t> bytes = base64UrlDecode(challengeNormalizeBase64(text));
  // A view into bytes, which therefore has to outlive the parsing below.
  const std::string_view json(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  crypto::requireUtf8(json);
  Value decoded = jsonDecode(json);
  if (!decoded.isMap()) throw TypeError("expected map, got " + std::string(decoded.kindName()));
  return decoded;
}

// Callers read the field as text right after their check, so they depend on this not returning.
[[noreturn]] void challengeFail(std::string_view key, std::string_view rest) {
  throw AuthChallengeException("\"" + std::string(key) + "\"" + std::string(rest));
}

}  // namespace

// The enumerator is called ret because return is a C++ keyword; the signed text and the JSON need
// the full word.
std::string_view authModeWireName(AuthMode mode) { return mode == AuthMode::code ? "code" : "return"; }

// U+200C and U+200D are not in the list, so a label may contain these joiners.
bool AuthChallenge::isInvisible(char32_t cp) {
  return cp == 0x00AD || cp == 0x061C || cp == 0x180E || cp == 0x200B || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) ||
         cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE007F);
}

bool AuthChallenge::isLabel(std::string_view text) {
  const auto codePoints = crypto::utf8CodePoints(text);
  // The limit counts code points, so 64 two-byte letters pass although they take 128 bytes.
  if (!codePoints || codePoints->size() > kLabelMaxCodePoints) return false;
  bool blank = true;
  for (char32_t cp : *codePoints) {
    if (challengeIsControl(cp) || isInvisible(cp)) return false;
    if (!isTrimmedSpace(cp)) blank = false;
  }
  // Empty text never enters the loop and is refused here as blank. Spaces between other characters
  // are fine.
  return !blank;
}

AuthChallenge AuthChallenge::fromBase64Url(std::string_view text) {
  if (wallet::utf16Length(text) > kChallengeMaxLength) throw AuthChallengeException("Challenge is too long");
  Value object;
  // The try block covers decoding alone; fromJson runs after it, so its messages reach the caller
  // without the "Failed to decode" prefix.
  try {
    object = challengeDecodeObject(text);
  } catch (const std::exception& e) {
    throw AuthChallengeException("Failed to decode challenge: " + errorText(e));
  }
  return fromJson(object);
}

AuthChallenge AuthChallenge::fromJson(const Value& object) {
  if (!object.isMap()) throw AuthChallengeException("Failed to decode challenge: expected map, got " + std::string(object.kindName()));
  const Value& v = object["v"];
  // Compares as a number, so 2.0 is accepted as well as 2, but the text "2" is not.
  if (!(v.isNumber() && v.asNumber() == 2)) {
    throw AuthChallengeException("Not an " + std::string(kSignInProtocolTag) + " challenge");
  }
  const Value& domain = object["domain"];
  if (!domain.isText() || !challengeIsHost(domain.asText())) challengeFail("domain", " is not a lowercase host name");
  const Value& nonce = object["nonce"];
  if (!nonce.isText() || !challengeIsNonce(nonce.asText())) {
    challengeFail("nonce", " is not 22 to 128 base64url characters");
  }
  const Value& ts = object["ts"];
  if (!ts.isInt()) challengeFail("ts", " is not an integer");
  const Value& mode = object["mode"];
  if (!mode.isText() || (mode.asText() != "code" && mode.asText() != "return")) {
    challengeFail("mode", " is not code or return");
  }
  const Value& callback = object["callback"];
  bool callbackOk = callback.isText() && !callback.asText().empty();
  if (callbackOk) {
    // Read as unsigned char: with a signed char the bytes of non-ASCII characters would be
    // negative and count as control characters.
    for (unsigned char c : callback.asText()) {
      if (c <= 0x1F || c == 0x7F) callbackOk = false;
    }
  }
  // One message serves a missing, empty or non-text callback and one with control characters. A
  // line break in it would add a line to the signed text.
  if (!callbackOk) challengeFail("callback", " is missing");
  const Value& name = object["name"];
  if (!name.isText() || !isLabel(name.asText())) challengeFail("name", " is not 1 to 64 characters");
  const Value& place = object["place"];
  // Null means no place, but an empty or blank text is an error rather than the same as none.
  if (!place.isNull() && (!place.isText() || !isLabel(place.asText()))) {
    challengeFail("place", " is not 1 to 64 characters");
  }

  AuthChallenge c;
  c.domain_ = domain.asText();
  c.nonce_ = nonce.asText();
  c.ts_ = ts.asInt();
  // The check above left two possible values, so anything other than "code" is "return" here.
  c.mode_ = mode.asText() == "code" ? AuthMode::code : AuthMode::ret;
  c.callback_ = callback.asText();
  c.name_ = name.asText();
  if (place.isText()) c.place_ = place.asText();
  return c;
}

std::string AuthChallenge::signedText(const std::optional<std::string>& code) const {
  std::string text(kSignInProtocolTag);
  // The checks keep line breaks out of the challenge's own fields, so each fills exactly one line.
  // Place and code keep their lines when empty: with neither, the text ends in the name and two
  // line breaks. A code passed in return mode is dropped.
  for (const std::string& line : {domain_, nonce_, std::to_string(ts_), std::string(authModeWireName(mode_)), callback_,
                                  name_, place_.value_or(""),
                                  (mode_ == AuthMode::code && code) ? *code : std::string()}) {
    text += '\n';
    text += line;
  }
  return text;
}

// Writes the keys fromJson reads, so the result can be read back into an equal challenge. A
// missing place is left out here, although it has its own line in the signed text.
Value AuthChallenge::toJson() const {
  ValueMapBuilder b;
  b.set("v", 2)
      .set("domain", domain_)
      .set("nonce", nonce_)
      .set("ts", ts_)
      .set("mode", std::string(authModeWireName(mode_)))
      .set("callback", callback_)
      .set("name", name_);
  if (place_) b.set("place", *place_);
  return std::move(b).buildValue();
}

Value AuthAssertion::toJson() const {
  return Value::map({{"v", 2}, {"nonce", nonce}, {"public_key", publicKey}, {"signature", signature}});
}

}  // namespace qm::app
