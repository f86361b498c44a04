// Identity entries of the keychain (which a backup from another device can
// bring): any bytes read as none, as an identity whose keychain form reads
// back to the same identity, or fail with FormatError in one of the reader's
// own messages, which quote nothing of the entry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/services/identity_account.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qm::app::IdentityAccount;
  // Kept for the whole process: a loop destroyed by the exit handlers would
  // outlive the thread's own loop bookkeeping.
  static qm::EventLoop* const loop = qm::EventLoop::createVirtual().release();
  const qm::crypto::SecretBytes entry(qm::crypto::ByteView(data, size));
  std::optional<IdentityAccount> account;
  try {
    account = loop->runUntilComplete(IdentityAccount::fromJSON(entry));
  } catch (const qm::FormatError& e) {
    const std::string& message = e.message();
    QM_FUZZ_CHECK(message == "The identity entry is not JSON" || message == "The identity entry is not a JSON object" ||
                  message == "The identity entry's \"seed_words\" is not text");
    return 0;
  }
  if (!account) return 0;
  QM_FUZZ_CHECK(account->publicKey().size() == 64);
  const std::optional<IdentityAccount> again = loop->runUntilComplete(IdentityAccount::fromJSON(account->toJSON()));
  QM_FUZZ_CHECK(again && again->publicKey() == account->publicKey() && again->seedWords() == account->seedWords());
  return 0;
}
