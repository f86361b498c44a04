/*
 * Checks what WorkerKeychainAnswers tells the wallet worker, and when, against an in-memory
 * keychain on a virtual clock. A rig turns each message passed to the tell callback into a short
 * text with its time and keeps the latest response for closer checks. One test slows the keychain
 * down and expects regular notices until the answer; the other makes a read fail, miss or hit a
 * key that is owed for removal, and expects one immediate answer. Each case builds its own rig, so
 * clock, keychain and log start fresh.
 */
#include "app/services/worker_keychain_answers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wallet_worker/key_storage_messages.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/logger.h"

namespace qm::app {
namespace {

// What the worker was told, in order: "waiting <at>" for each notice (the
// loop's time in seconds since the request), "answer" for the response.
class AnswersRig {
 public:
  // Built in the body because the options take the keychain's address and both callbacks reach the
  // other members through this. The rig must therefore stay where it was constructed.
  AnswersRig() {
    answers = std::make_unique<WorkerKeychainAnswers>(WorkerKeychainAnswers::Options{
        .keychain = &keychain,
        .tell =
            [this](runtime::MessagePtr message) {
              // Integer division drops parts of a second: 5,000,000 microseconds give 5, and an
              // answer that needed no clock time gives 0.
              const std::int64_t at = (loop->now() - asked).inMicroseconds() / 1'000'000;
              if (auto waiting = std::dynamic_pointer_cast<const worker::SecureStorageWaiting>(message)) {
                EXPECT_EQ(waiting->correlationId, "ss_7");
                told.push_back("waiting " + std::to_string(at));
              } else if (auto response = std::dynamic_pointer_cast<const worker::SecureStorageResponse>(message)) {
                EXPECT_EQ(response->correlationId, "ss_7");
                told.push_back("answer " + std::to_string(at));
                answer = response;
              }
            },
        .owedRemoval = [this](const std::string& key) { return key == owedKey; }});
  }

  // The request time is stamped first, since the texts in told count from it. The loop then runs
  // what is ready without moving the clock, so an undelayed keychain has answered on return and a
  // delayed one has not.
  void ask(worker::WalletMessagePtr request) {
    asked = loop->now();
    EXPECT_TRUE(answers->answer(std::move(request)));
    loop->runUntilIdle();
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  LogCapture logs;
  host::InMemorySecureStorage keychain;
  // The single key for which owedRemoval says yes.
  std::string owedKey = "wallet_wif_gone";
  std::unique_ptr<WorkerKeychainAnswers> answers;
  Duration asked;
  std::vector<std::string> told;
  std::shared_ptr<const worker::SecureStorageResponse> answer;
};

std::shared_ptr<const worker::SecureStorageReadCommand> readOf(std::string key) {
  return std::make_shared<const worker::SecureStorageReadCommand>(
      worker::SecureStorageReadKeys{.key = std::move(key), .correlationId = "ss_7"});
}

TEST(WorkerKeychainAnswers, ARequestTheKeychainIsStillAtIsSaidToBeWaitedOnUntilItsAnswer) {
  struct Case {
    const char* name;
    std::function<worker::WalletMessagePtr()> request;
    std::uint8_t operation;
  };
  const Case cases[] = {
      {"a read", [] { return readOf("wallet_passphrase_w1"); }, host::InMemorySecureStorage::kGet},
      {"a write",
       [] {
         return std::make_shared<const worker::SecureStorageWriteCommand>(worker::SecureStorageWriteKeys{
             .key = "wallet_passphrase_w1", .value = host::secretText("new"), .correlationId = "ss_7"});
       },
       host::InMemorySecureStorage::kSet},
      {"a delete",
       [] {
         return std::make_shared<const worker::SecureStorageDeleteCommand>(
             worker::SecureStorageDeleteKeys{.key = "wallet_passphrase_w1", .correlationId = "ss_7"});
       },
       host::InMemorySecureStorage::kDelete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswersRig rig;
    // Stored before the delay is set; otherwise, in the write case, this setup would meet the
    // delay meant for the request.
    rig.loop->runUntilComplete(rig.keychain.setString("wallet_passphrase_w1", host::secretText("TREZOR")));
    // The keychain's unlock prompt is open for 32 seconds.
    rig.keychain.delayOn("wallet_passphrase_w1", Duration::seconds(32), c.operation);
    rig.ask(c.request());
    EXPECT_TRUE(rig.told.empty());
    // Notices fall on multiples of five seconds, so 30 is the last one before the answer at 32.
    // Going on to 120 would expose a timer left running, first as "waiting 35".
    rig.loop->advance(Duration::minutes(2));
    // Well inside the worker's limit of each other, and nothing after the
    // answer.
    EXPECT_EQ(rig.told, (std::vector<std::string>{"waiting 5", "waiting 10", "waiting 15", "waiting 20", "waiting 25",
                                                  "waiting 30", "answer 32"}));
    ASSERT_NE(rig.answer, nullptr);
    EXPECT_TRUE(rig.answer->success);
    // Only a read brings a value back; writes and deletes are checked by their success alone.
    if (c.operation == host::InMemorySecureStorage::kGet) {
      ASSERT_TRUE(rig.answer->value.has_value());
      EXPECT_EQ(host::secretTextView(*rig.answer->value), "TREZOR");
    }
  }
}

TEST(WorkerKeychainAnswers, AReadTheKeychainCouldNotMakeIsAnsweredAsOneNeverAsMissing) {
  struct Case {
    const char* name;
    std::function<void(host::InMemorySecureStorage&)> arrange;
    std::string key;
    // A missing key is a success with neither value nor code, while a failed read has success
    // false and a code. That difference keeps a locked keychain from looking like an absent key.
    bool success;
    std::optional<ErrorCode> code;
  };
  const Case cases[] = {
      {"locked", [](host::InMemorySecureStorage& k) { k.setLocked(true); }, "wallet_lockkeys_w1", false,
       ErrorCode::keychainLocked},
      {"could not be read",
       [](host::InMemorySecureStorage& k) { k.failOn("wallet_lockkeys_w1", host::InMemorySecureStorage::kGet, "no bus"); },
       "wallet_lockkeys_w1", false, ErrorCode::keychainUnreadable},
      {"missing", [](host::InMemorySecureStorage&) {}, "wallet_lockkeys_w2", true, std::nullopt},
      // Nothing of a wallet being deleted is served again; the keychain is
      // not asked.
      {"a wallet being deleted", [](host::InMemorySecureStorage& k) { k.setLocked(true); }, "wallet_wif_gone", true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswersRig rig;
    rig.loop->runUntilComplete(rig.keychain.setString("wallet_lockkeys_w1", host::secretText("{\"1A\":\"K\"}")));
    // This key does hold a value, and its case locks the keychain. Asking the keychain would give
    // either "Kgone" or keychainLocked, so a success without a value shows that owedRemoval
    // decided the answer.
    rig.loop->runUntilComplete(rig.keychain.setString("wallet_wif_gone", host::secretText("Kgone")));
    // Arranged after both writes, so that a locked keychain cannot refuse the setup.
    c.arrange(rig.keychain);
    rig.ask(readOf(c.key));
    ASSERT_NE(rig.answer, nullptr);
    // The whole list is compared, so a second answer or a waiting notice fails the case too.
    EXPECT_EQ(rig.told, std::vector<std::string>{"answer 0"});
    EXPECT_EQ(rig.answer->success, c.success);
    EXPECT_FALSE(rig.answer->value.has_value());
    EXPECT_EQ(rig.answer->errorCode, c.code);
    if (!c.success) EXPECT_TRUE(rig.logs.contains("Secure storage read error for " + c.key + ": "));
  }
}

}  // namespace
}  // namespace qm::app
