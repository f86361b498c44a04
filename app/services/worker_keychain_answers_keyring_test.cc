// The worker's read of a key over the real Secret Service (the private one
// that scripts/test starts; without it the test reports itself skipped, by
// name), with the key in a keyring of the test's own that is locked and
// whose unlock prompt stays open, as a desktop's dialog left unanswered: the
// read waits past the worker's own limit for as long as the prompt is open,
// and is answered with the key once the keyring is opened.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/worker_keychain_answers.h"
#include "app/wallet_worker/isolate_secure_storage.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/host/secret_service/secret_service_secure_storage.h"
#include "testing/private_keyring.h"

namespace qm::app {
namespace {

TEST(WorkerKeychainAnswersOverTheKeyring, AReadWaitingOnTheUnlockPromptIsAnsweredOnceTheKeyringOpens) {
  const std::optional<std::string> bus = qm::testing::usePrivateSecretService();
  if (!bus) GTEST_SKIP() << "no private Secret Service bus (scripts/test starts one and sets QM_TEST_SECRET_SERVICE_BUS)";
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  qm::testing::PrivateKeyring keyring(*bus);
  // A profile of this run's own: nothing else reads or writes its items.
  std::shared_ptr<host::SecretServiceSecureStorage> store =
      host::SecretServiceSecureStorage::create("reads-" + crypto::uuidV4(), keyring.path());
  const std::string key = "wallet_passphrase_w1";
  loop->runUntilComplete(store->setString(key, host::secretText("TREZOR")));
  keyring.lock();
  auto prompt = std::make_unique<qm::testing::HeldUnlockPrompt>(*bus);

  // The worker's store and the user-interface side's answers, one loop apart
  // by nothing but their messages.
  std::shared_ptr<worker::IsolateSecureStorage> worker;
  std::vector<std::string> toWorker;
  WorkerKeychainAnswers answers(WorkerKeychainAnswers::Options{
      .keychain = store.get(), .tell = [&](runtime::MessagePtr message) {
        if (auto waiting = std::dynamic_pointer_cast<const worker::SecureStorageWaiting>(message)) {
          toWorker.push_back("waiting");
          worker->handleWaiting(*waiting);
        } else if (auto response = std::dynamic_pointer_cast<const worker::SecureStorageResponse>(message)) {
          toWorker.push_back("answer");
          worker->handleResponse(*response);
        }
      }});
  std::size_t requests = 0;
  worker = std::make_shared<worker::IsolateSecureStorage>([&](std::shared_ptr<const worker::WalletIsolateMessageBase> m) {
    ++requests;
    answers.answer(std::move(m));
  });

  Future<std::optional<crypto::SecretBytes>> reading = worker->getString(key);
  loop->runUntilIdle();
  // The keyring asks its prompt to unlock the item, and the prompt stays
  // open (a real-time bound, only so that a service that never asks cannot
  // hold the test).
  ASSERT_TRUE(prompt->waitForPrompt()) << "the service showed no unlock prompt";
  // Four times the worker's limit pass while the person has not answered.
  loop->advance(worker::IsolateSecureStorage::kRequestTimeout * 4);
  EXPECT_FALSE(reading.isCompleted()) << "a read ended while the unlock prompt was open";
  EXPECT_EQ(requests, 1u);
  EXPECT_GE(toWorker.size(), 11u);
  EXPECT_EQ(std::count(toWorker.begin(), toWorker.end(), "answer"), 0);

  // The person opens the keyring, and the dialog goes.
  keyring.unlock();
  prompt->close();
  // The answer comes from the service's thread: the loop waits for it in
  // real time, at most its limit for outside work, so a read that never
  // ends fails the test instead of holding it.
  const std::optional<crypto::SecretBytes> value = loop->runUntilComplete(reading);
  prompt.reset();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(host::secretTextView(*value), "TREZOR");
  EXPECT_EQ(requests, 1u) << "the worker asked again";
  EXPECT_EQ(toWorker.back(), "answer");
}

}  // namespace
}  // namespace qm::app
