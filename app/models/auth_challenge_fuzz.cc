// Sign-in challenges from outside (links, scanned and pasted texts): a text
// is read or fails with AuthChallengeException, never another error; a
// challenge read gives the same challenge from its own JSON, and its signed
// text has exactly nine lines, as no checked field can hold a line feed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/models/auth_challenge.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const qm::app::AuthChallenge challenge = qm::app::AuthChallenge::fromBase64Url(text);
    QM_FUZZ_CHECK(qm::app::AuthChallenge::fromJson(challenge.toJson()).toJson() == challenge.toJson());
    for (const std::string& signedText : {challenge.signedText(), challenge.signedText("123456")}) {
      QM_FUZZ_CHECK(std::count(signedText.begin(), signedText.end(), '\n') == 8);
    }
  } catch (const qm::app::AuthChallengeException&) {
  }
  return 0;
}
