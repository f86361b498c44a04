/*
 * Runs two identities against one in-memory relay and follows a payment message from sealing to
 * opening. The order of steps matters: sealing is first tried with no keys published, then both
 * sides run their owner keys, and one sealed message is opened three times, with a failing keep
 * step, a working one and a repeat. Everything runs on a loop with a virtual clock.
 */
#include "app/services/peer_sessions/offline_payment_seals.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/services/peer_sessions/app_guard.h"
#include "app/services/peer_sessions/memory_relay_for_test.h"
#include "app/services/peer_sessions/owner_keys.h"
#include "app/services/peer_sessions/payment_sessions.h"
#include "app/services/peer_sessions/peer_sessions.h"
#include "app/services/secure_storage_service.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/errors.h"
#include "relay/double_ratchet/exceptions.h"

namespace qm::app::peer_sessions {
namespace offline_payment_seals_test {

// One identity: its keychain, sessions, guard, owner keys and the offline
// payments' seals over the shared relay.
struct Side {
  Side(EventLoop& loop, const std::shared_ptr<test::MemoryRelay>& relay, std::uint8_t seedFill) {
    // The seed is 32 copies of seedFill, so sides given different fills get different identities.
    // The member initialisers have already run here, which is why secrets can be used.
    sessions = loop.runUntilComplete(PeerSessions::open(crypto::SecretBytes(crypto::Bytes(32, seedFill)), secrets));
    peerId = sessions->peerId();
    // The guard and the relay's own mailboxes are bound to peerId, so it has to be read from the
    // sessions first.
    guard = std::make_shared<AppGuard>(peerId, relay->peers(), relay->own(peerId), PeerSessionFolders("test"));
    ownerKeys = std::make_shared<OwnerKeys>(sessions, relay->own(peerId), guard, nullptr);
    seals = offlinePaymentSealsOf(std::make_shared<PaymentSessions>(sessions, relay->peers(), guard));
  }
  // Declaration order matters: keychain refers to store and secrets is built from keychain, so
  // each must be constructed before the next and destroyed after it.
  host::InMemorySecureStorage store;
  SecureStorageService keychain{store};
  std::shared_ptr<KeychainSecrets> secrets = std::make_shared<KeychainSecrets>(keychain);
  std::shared_ptr<PeerSessions> sessions;
  std::string peerId;
  std::shared_ptr<AppGuard> guard;
  std::shared_ptr<OwnerKeys> ownerKeys;
  std::shared_ptr<OfflinePaymentSeals> seals;
};

crypto::Bytes bytesOf(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

TEST(OfflinePaymentSeals, SealedForThePayeeOpenedOnceAfterTheKeepStep) {
  // Declared before both sides, so the loop is destroyed after them.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  auto relay = std::make_shared<test::MemoryRelay>();
  Side alice(*loop, relay, 1);
  Side bob(*loop, relay, 2);

  // Without Bob's bundle the layer's failure comes as one that may pass.
  try {
    loop->runUntilComplete(alice.seals->seal(bob.peerId, bytesOf("pay")));
    ADD_FAILURE() << "sealed without a bundle";
  } catch (const OfflineSessionUnavailable& e) {
    // The text still begins with the inner exception's name, which shows that it was carried over
    // when the type changed.
    EXPECT_TRUE(e.toString().starts_with("PeerSessionException(")) << e.toString();
  }

  // Running the owner keys is what lets the same kind of seal call that failed above succeed
  // below.
  loop->runUntilComplete(alice.ownerKeys->run());
  loop->runUntilComplete(bob.ownerKeys->run());
  const crypto::Bytes sealed = loop->runUntilComplete(alice.seals->seal(bob.peerId, bytesOf("{\"version\":2}")));
  EXPECT_TRUE(alice.seals->isSealed(sealed));
  EXPECT_FALSE(alice.seals->isSealed(crypto::Bytes{1}));
  EXPECT_FALSE(alice.seals->isSealed(crypto::Bytes{2, 1, 0}));

  // A keep step that fails leaves the session as it was: the message opens
  // again.
  auto failing = [](crypto::Bytes) -> Future<void> {
    // The error arrives through the returned future, not as a throw from the callback, and must
    // still reach the caller of open as a FormatError.
    return makeFailedFuture<void>(std::make_exception_ptr(FormatError("not a payment")));
  };
  EXPECT_THROW(loop->runUntilComplete(bob.seals->open(alice.peerId, sealed, failing)), FormatError);

  auto kept = std::make_shared<std::vector<crypto::Bytes>>();
  auto keep = [kept](crypto::Bytes plain) -> Future<void> {
    kept->push_back(std::move(plain));
    return makeReadyFuture();
  };
  // The plaintext comes out twice: as the result of open and as the argument of the keep step.
  EXPECT_EQ(loop->runUntilComplete(bob.seals->open(alice.peerId, sealed, keep)), bytesOf("{\"version\":2}"));
  ASSERT_EQ(kept->size(), 1u);
  // Once opened, never again: the cipher's own failure passes as it is.
  EXPECT_THROW(loop->runUntilComplete(bob.seals->open(alice.peerId, sealed, keep)),
               double_ratchet::DuplicateMessageException);
  // Still one entry: the refused repeat never reached the keep step.
  EXPECT_EQ(kept->size(), 1u);

  loop->runUntilComplete(alice.ownerKeys->dispose());
  loop->runUntilComplete(bob.ownerKeys->dispose());
}

}  // namespace offline_payment_seals_test
}  // namespace qm::app::peer_sessions
