#include "platform/host/wallet_password_authenticator.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "platform/async/event_loop.h"
#include "platform/crypto/hash.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"

namespace qm::host {
namespace {

// Hashes in these tests take few iterations, so the sanitized build stays
// quick; one test keeps the real count.
constexpr std::uint32_t kTestIterations = 1000;

class WalletPasswordAuthenticatorTest : public ::testing::Test {
 public:
  std::shared_ptr<WalletPasswordAuthenticator> make(WalletPasswordOptions options = {kTestIterations}) {
    auto made = WalletPasswordAuthenticator::create(storage_, options);
    made->setPrompt([this](std::string reason) { return ask(std::move(reason)); }, [this] { ++ended_; });
    return made;
  }

  // The scripted person at the prompt: the next answer of `answers_` (none:
  // cancelled), or held open until the test completes `held_`.
  Future<std::optional<crypto::SecretBytes>> ask(std::string reason) {
    reasons_.push_back(std::move(reason));
    if (holdNext_) {
      holdNext_ = false;
      held_ = Completer<std::optional<crypto::SecretBytes>>();
      return held_.future();
    }
    if (failNext_) {
      failNext_ = false;
      return makeFailedFuture<std::optional<crypto::SecretBytes>>(
          std::make_exception_ptr(StateError("the sheet went away")));
    }
    std::optional<std::string> next;
    if (!answers_.empty()) {
      next = answers_.front();
      answers_.pop_front();
    }
    if (!next) return makeReadyFuture(std::optional<crypto::SecretBytes>());
    return makeReadyFuture(std::optional<crypto::SecretBytes>(secretText(*next)));
  }

  // "true", "false" or the failure's text form.
  template <class T>
  std::string outcome(const Future<T>& future) {
    try {
      if constexpr (std::is_void_v<T>) {
        loop_->runUntilComplete(future);
        return "done";
      } else {
        return loop_->runUntilComplete(future) ? "true" : "false";
      }
    } catch (const std::exception& e) {
      return errorText(e);
    }
  }

  std::string tryPassword(WalletPasswordAuthenticator& auth, std::string answer) {
    answers_.push_back(std::move(answer));
    return outcome(auth.authenticate("Confirm this payment"));
  }

  void setPassword(WalletPasswordAuthenticator& auth, std::string_view password) {
    loop_->runUntilComplete(auth.setPassword(secretText(password)));
  }

  std::optional<std::string> storedEntry() {
    auto entry = loop_->runUntilComplete(storage_->getString(std::string(WalletPasswordAuthenticator::kStorageKey)));
    if (!entry) return std::nullopt;
    return std::string(secretTextView(*entry));
  }

  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  std::shared_ptr<InMemorySecureStorage> storage_ = std::make_shared<InMemorySecureStorage>();
  std::deque<std::optional<std::string>> answers_;
  std::vector<std::string> reasons_;
  bool holdNext_ = false;
  bool failNext_ = false;
  int ended_ = 0;
  Completer<std::optional<crypto::SecretBytes>> held_;
};

TEST_F(WalletPasswordAuthenticatorTest, AnswersTheOutcomeOfEachWayAPromptCanGo) {
  const std::string unavailable = "DeviceAuthenticationError: No wallet password is set";
  struct Case {
    const char* name;
    bool passwordSet;
    bool promptFilled;
    std::function<void(WalletPasswordAuthenticatorTest&)> arrange;
    std::optional<std::string> answer;  // none: cancelled
    std::string available;
    std::string outcome;
    std::size_t promptsShown;
  };
  const Case cases[] = {
      {"the right password", true, true, nullptr, "hunter2 but longer", "true", "true", 1},
      {"a wrong password", true, true, nullptr, "hunter3 but longer", "true", "false", 1},
      {"a password differing only in case", true, true, nullptr, "HUNTER2 but longer", "true", "false", 1},
      {"cancelled", true, true, nullptr, std::nullopt, "true", "false", 1},
      {"no password set", false, true, nullptr, "hunter2 but longer", "false", unavailable, 0},
      {"no prompt filled", true, false, nullptr, "hunter2 but longer", "false",
       "DeviceAuthenticationError: No wallet password prompt is available", 0},
      {"the prompt fails", true, true, [](WalletPasswordAuthenticatorTest& t) { t.failNext_ = true; },
       "hunter2 but longer", "true",
       "DeviceAuthenticationError: The wallet password prompt failed (caused by: Bad state: the sheet went away)", 1},
      {"the store cannot be read", true, true,
       [](WalletPasswordAuthenticatorTest& t) {
         t.storage_->failOn(std::string(WalletPasswordAuthenticator::kStorageKey), InMemorySecureStorage::kGet,
                            "the keychain is locked");
       },
       "hunter2 but longer",
       "SecureStorageException: Failed to read quillmoor_wallet_password: the keychain could not be read (caused by: "
       "the keychain is locked)",
       "SecureStorageException: Failed to read quillmoor_wallet_password: the keychain could not be read (caused by: "
       "the keychain is locked)",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_ = std::make_shared<InMemorySecureStorage>();
    reasons_.clear();
    answers_.clear();
    auto auth = make();
    if (c.passwordSet) setPassword(*auth, "hunter2 but longer");
    if (!c.promptFilled) auth->setPrompt(nullptr);
    if (c.arrange) c.arrange(*this);
    EXPECT_EQ(outcome(auth->available()), c.available);
    answers_.push_back(c.answer);
    EXPECT_EQ(outcome(auth->authenticate("Show the recovery phrase")), c.outcome);
    EXPECT_EQ(reasons_.size(), c.promptsShown);
    if (c.promptsShown > 0) {
      EXPECT_EQ(reasons_.back(), "Show the recovery phrase");
    }
    // A cancelled prompt is no wrong answer.
    EXPECT_EQ(auth->wrongAnswersInARow(), c.outcome == "false" && c.answer ? 1 : 0);
  }
}

TEST_F(WalletPasswordAuthenticatorTest, SettingAndChangingNeedTheRules) {
  auto auth = make();
  EXPECT_EQ(outcome(auth->changePassword(secretText("a"), secretText("b"))), "Bad state: No wallet password is set");
  EXPECT_EQ(outcome(auth->setPassword(secretText(""))), "Invalid argument(s): The wallet password must not be empty");
  EXPECT_FALSE(loop_->runUntilComplete(auth->hasPassword()));

  setPassword(*auth, "first password");
  EXPECT_TRUE(loop_->runUntilComplete(auth->hasPassword()));
  EXPECT_EQ(outcome(auth->setPassword(secretText("second password"))),
            "Bad state: A wallet password is set already; changing it needs the current one");
  EXPECT_EQ(tryPassword(*auth, "first password"), "true");

  // A wrong current password changes nothing and counts as a wrong answer.
  EXPECT_EQ(outcome(auth->changePassword(secretText("not the password"), secretText("second password"))), "false");
  EXPECT_EQ(auth->wrongAnswersInARow(), 1);
  EXPECT_EQ(tryPassword(*auth, "first password"), "true");
  EXPECT_EQ(tryPassword(*auth, "second password"), "false");

  EXPECT_EQ(outcome(auth->changePassword(secretText("first password"), secretText(""))),
            "Invalid argument(s): The wallet password must not be empty");
  EXPECT_EQ(outcome(auth->changePassword(secretText("first password"), secretText("second password"))), "true");
  EXPECT_EQ(auth->wrongAnswersInARow(), 0);
  EXPECT_EQ(tryPassword(*auth, "first password"), "false");
  EXPECT_EQ(tryPassword(*auth, "second password"), "true");

  // The password outlives its authenticator: it is in the store.
  auto later = make();
  EXPECT_EQ(tryPassword(*later, "second password"), "true");
}

TEST_F(WalletPasswordAuthenticatorTest, TheStoredHashHoldsNoByteOfThePassword) {
  const std::string password = "correct horse battery staple";
  auto auth = make();
  setPassword(*auth, password);
  const std::optional<std::string> entry = storedEntry();
  ASSERT_TRUE(entry);

  // "pbkdf2-sha256$<iterations>$<salt>$<hash>"
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = entry->find('$', start)) != std::string::npos; start = end + 1) {
    parts.push_back(entry->substr(start, end - start));
  }
  parts.push_back(entry->substr(start));
  ASSERT_EQ(parts.size(), 4u) << "the entry's shape";
  EXPECT_EQ(parts[0], "pbkdf2-sha256");
  EXPECT_EQ(parts[1], std::to_string(kTestIterations));
  const std::vector<std::uint8_t> salt = base64Decode(parts[2]);
  const std::vector<std::uint8_t> hash = base64Decode(parts[3]);
  EXPECT_EQ(salt.size(), 16u);
  EXPECT_EQ(hash.size(), 32u);
  // The hash is PBKDF2-HMAC-SHA-256 of the password and the salt, worked out
  // here independently of the authenticator.
  EXPECT_EQ(hexEncode(hash),
            hexEncode(crypto::pbkdf2HmacSha256(crypto::textBytes(password), salt, kTestIterations, 32).view()));

  // Nothing of the password, in any of the forms text could hold it in.
  const std::string passwordBytes(password);
  for (const std::string& form :
       {passwordBytes, hexEncode(crypto::textBytes(password)), base64Encode(std::string_view(password)),
        std::string("correct"), std::string("staple")}) {
    EXPECT_EQ(entry->find(form), std::string::npos) << form;
  }
  for (const std::string& stored : {parts[2], parts[3]}) {
    const std::vector<std::uint8_t> decoded = base64Decode(stored);
    const std::string raw(decoded.begin(), decoded.end());
    EXPECT_EQ(raw.find("correct"), std::string::npos);
  }

  // Setting the same password again takes a fresh salt, so the entry differs.
  EXPECT_EQ(outcome(auth->changePassword(secretText(password), secretText(password))), "true");
  const std::optional<std::string> again = storedEntry();
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *entry);
}

TEST_F(WalletPasswordAuthenticatorTest, TheRealIterationCountIsStoredAndChecked) {
  auto auth = make(WalletPasswordOptions{});
  ASSERT_EQ(WalletPasswordOptions{}.iterations, 600'000u);
  setPassword(*auth, "a password for the real count");
  const std::optional<std::string> entry = storedEntry();
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->starts_with("pbkdf2-sha256$600000$")) << "the stored count";
  EXPECT_EQ(tryPassword(*auth, "a password for the real count"), "true");
}

TEST_F(WalletPasswordAuthenticatorTest, AHashIsCheckedWithTheCountItWasMadeWith) {
  auto first = make(WalletPasswordOptions{kTestIterations});
  setPassword(*first, "the password");
  auto more = make(WalletPasswordOptions{2 * kTestIterations});
  EXPECT_EQ(tryPassword(*more, "the password"), "true");
  EXPECT_EQ(tryPassword(*more, "not the password"), "false");
  // A change hashes with the authenticator's own count.
  EXPECT_EQ(outcome(more->changePassword(secretText("the password"), secretText("the password"))), "true");
  EXPECT_TRUE(storedEntry()->starts_with("pbkdf2-sha256$2000$"));
  EXPECT_EQ(tryPassword(*first, "the password"), "true");
}

TEST_F(WalletPasswordAuthenticatorTest, ASecondPromptWhileOneIsOpenIsRefused) {
  auto auth = make();
  setPassword(*auth, "the password");
  holdNext_ = true;
  Future<bool> first = auth->authenticate("Make a backup");
  loop_->runUntilIdle();
  ASSERT_EQ(reasons_.size(), 1u) << "the first prompt is open";

  answers_.push_back("the password");
  EXPECT_EQ(outcome(auth->authenticate("Delete this identity")), "DeviceAuthenticationError: already prompting");
  EXPECT_EQ(reasons_.size(), 1u) << "no second prompt";
  EXPECT_FALSE(first.isCompleted());

  held_.complete(std::optional<crypto::SecretBytes>(secretText("the password")));
  EXPECT_TRUE(loop_->runUntilComplete(first));
  // Once it is answered the next prompt opens.
  EXPECT_EQ(outcome(auth->authenticate("Delete this identity")), "true");
}

TEST_F(WalletPasswordAuthenticatorTest, APromptOutlivesItsOwner) {
  auto auth = make();
  setPassword(*auth, "the password");
  holdNext_ = true;
  Future<bool> pending = auth->authenticate("Make a backup");
  loop_->runUntilIdle();
  auth.reset();
  held_.complete(std::optional<crypto::SecretBytes>(secretText("the password")));
  EXPECT_TRUE(loop_->runUntilComplete(pending));
}

TEST_F(WalletPasswordAuthenticatorTest, FiveWrongAnswersRefuseTriesForAWaitThatDoubles) {
  auto auth = make();
  setPassword(*auth, "the password");
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tryPassword(*auth, "wrong"), "false");
    EXPECT_EQ(auth->lockedOutFor(), std::nullopt) << "four wrong answers cost nothing";
  }

  // The wait after each further wrong answer, each tried once the earlier
  // wait is over.
  struct Step {
    int wrongInARow;
    Duration wait;
  };
  const Step steps[] = {
      {5, Duration::seconds(30)}, {6, Duration::seconds(60)},  {7, Duration::minutes(2)},   {8, Duration::minutes(4)},
      {9, Duration::minutes(8)},  {10, Duration::minutes(15)}, {11, Duration::minutes(15)}, {12, Duration::minutes(15)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.wrongInARow);
    EXPECT_EQ(tryPassword(*auth, "wrong"), "false");
    EXPECT_EQ(auth->wrongAnswersInARow(), step.wrongInARow);
    EXPECT_EQ(auth->lockedOutFor(), step.wait);

    // While it lasts nothing is asked, and the error says how long is left.
    const std::size_t shown = reasons_.size();
    const std::int64_t seconds = step.wait.inSeconds();
    EXPECT_EQ(tryPassword(*auth, "the password"), "DeviceAuthenticationError: Too many wrong passwords: try again in " +
                                                      std::to_string(seconds) + " seconds");
    EXPECT_EQ(reasons_.size(), shown) << "no prompt during the wait";
    answers_.clear();
    try {
      loop_->runUntilComplete(auth->authenticate("Confirm this payment"));
      ADD_FAILURE() << "a try during the wait went ahead";
    } catch (const WalletPasswordLockedOut& e) {
      EXPECT_EQ(e.remaining(), step.wait);
    }
    // A change is refused alike, so it cannot be used to guess around the wait.
    EXPECT_EQ(
        outcome(auth->changePassword(secretText("the password"), secretText("another"))),
        "DeviceAuthenticationError: Too many wrong passwords: try again in " + std::to_string(seconds) + " seconds");

    loop_->advance(step.wait - Duration::milliseconds(500));
    EXPECT_EQ(auth->lockedOutFor(), Duration::milliseconds(500));
    EXPECT_EQ(tryPassword(*auth, "the password"),
              "DeviceAuthenticationError: Too many wrong passwords: try again in 1 second");
    answers_.clear();
    loop_->advance(Duration::milliseconds(500));
    EXPECT_EQ(auth->lockedOutFor(), std::nullopt);
  }

  // The right answer ends the count: the next wrong one costs nothing.
  EXPECT_EQ(tryPassword(*auth, "the password"), "true");
  EXPECT_EQ(auth->wrongAnswersInARow(), 0);
  EXPECT_EQ(tryPassword(*auth, "wrong"), "false");
  EXPECT_EQ(auth->lockedOutFor(), std::nullopt);
}

TEST_F(WalletPasswordAuthenticatorTest, WrongCurrentPasswordsOfChangesCountTowardsTheWait) {
  auto auth = make();
  setPassword(*auth, "the password");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tryPassword(*auth, "wrong"), "false");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(outcome(auth->changePassword(secretText("wrong"), secretText("mine now"))), "false");
  }
  EXPECT_EQ(auth->lockedOutFor(), Duration::seconds(30));
  loop_->advance(Duration::seconds(30));
  EXPECT_EQ(tryPassword(*auth, "the password"), "true");
}

// Asking again after a wrong answer: one try holds every answer typed until
// the right one, a cancel or the wait; the end of each try is told once.
TEST_F(WalletPasswordAuthenticatorTest, AskingAgainAfterAWrongAnswerKeepsOneTryOpen) {
  const std::string wait = "DeviceAuthenticationError: Too many wrong passwords: try again in 30 seconds";
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> answers;  // none: cancelled
    std::string outcome;
    int wrongInARow;
  };
  const Case cases[] = {
      {"right at once", {"the password"}, "true", 0},
      {"wrong, then right", {"wrong", "also wrong", "the password"}, "true", 0},
      {"wrong, then cancelled", {"wrong", std::nullopt}, "false", 1},
      {"five wrong: the wait ends the try", {"1", "2", "3", "4", "5", "never asked"}, wait, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_ = std::make_shared<InMemorySecureStorage>();
    auto auth = make(WalletPasswordOptions{kTestIterations, true});
    setPassword(*auth, "the password");
    reasons_.clear();
    answers_.assign(c.answers.begin(), c.answers.end());
    ended_ = 0;
    EXPECT_EQ(outcome(auth->authenticate("Make a backup")), c.outcome);
    const std::size_t asked = c.answers.size() - (c.outcome == wait ? 1 : 0);
    EXPECT_EQ(reasons_.size(), asked) << "asked once per answer, the same reason each time";
    for (const std::string& reason : reasons_) EXPECT_EQ(reason, "Make a backup");
    EXPECT_EQ(auth->wrongAnswersInARow(), c.wrongInARow);
    EXPECT_EQ(ended_, 1) << "the end of the try is told once";
  }
  // Without the option a wrong answer ends the try, as before.
  storage_ = std::make_shared<InMemorySecureStorage>();
  auto once = make();
  setPassword(*once, "the password");
  reasons_.clear();
  answers_ = {"wrong", "the password"};
  EXPECT_EQ(outcome(once->authenticate("Make a backup")), "false");
  EXPECT_EQ(reasons_.size(), 1u);
}

TEST_F(WalletPasswordAuthenticatorTest, ADamagedEntryIsRefusedWithoutAPromptAndWithoutQuotingIt) {
  const std::string goodSalt = base64Encode(std::string(16, 's'));
  const std::string goodHash = base64Encode(std::string(32, 'h'));
  const std::string cases[] = {
      "not a hash at all",
      "pbkdf2-sha512$1000$" + goodSalt + "$" + goodHash,
      "pbkdf2-sha256$0$" + goodSalt + "$" + goodHash,
      "pbkdf2-sha256$-5$" + goodSalt + "$" + goodHash,
      "pbkdf2-sha256$1000x$" + goodSalt + "$" + goodHash,
      "pbkdf2-sha256$4000000000$" + goodSalt + "$" + goodHash,
      "pbkdf2-sha256$1000$" + base64Encode(std::string(15, 's')) + "$" + goodHash,
      "pbkdf2-sha256$1000$" + goodSalt + "$" + base64Encode(std::string(31, 'h')),
      "pbkdf2-sha256$1000$" + goodSalt + "$not base64!",
      "pbkdf2-sha256$1000$" + goodSalt + "$" + goodHash + "$extra",
  };
  auto auth = make();
  for (const std::string& entry : cases) {
    SCOPED_TRACE(entry);
    loop_->runUntilComplete(
        storage_->setString(std::string(WalletPasswordAuthenticator::kStorageKey), secretText(entry)));
    reasons_.clear();
    const std::string failure = tryPassword(*auth, "whatever");
    EXPECT_EQ(failure, "DeviceAuthenticationError: The stored wallet password is damaged; set it again");
    EXPECT_TRUE(reasons_.empty());
    answers_.clear();
    EXPECT_EQ(outcome(auth->changePassword(secretText("whatever"), secretText("new"))), failure);
  }
}

TEST_F(WalletPasswordAuthenticatorTest, CreationRefusesNoRoundsAndNoStore) {
  EXPECT_THROW(WalletPasswordAuthenticator::create(storage_, WalletPasswordOptions{0}), ArgumentError);
  EXPECT_THROW(WalletPasswordAuthenticator::create(nullptr), ArgumentError);
}

}  // namespace
}  // namespace qm::host
