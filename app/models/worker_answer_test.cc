#include "app/models/worker_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm::app {
namespace {

// The shapes the workers' answers come in: a code of their own or none, an
// optional error text or a plain one.
struct CodedAnswer {
  bool success = false;
  std::optional<std::string> error;
  std::optional<ErrorCode> errorCode;
  std::string address;
};

struct UncodedAnswer {
  bool success = false;
  std::optional<std::string> error;
};

struct PlainTextAnswer {
  bool success = false;
  std::string error;
  // A code of another vocabulary is not the answer's code.
  std::string errorCode;
};

TEST(WorkerAnswer, AnAnswerThatSaysItFailedIsARefusalWithItsTextAndCode) {
  struct Case {
    const char* name;
    std::optional<WorkerRefusal> refusal;
    std::optional<std::string> message;
    ErrorCode code;
  };
  const Case cases[] = {
      {"its own code first",
       refusalOf(CodedAnswer{false, "insufficient funds", ErrorCode::coinsInUse, "1A"}),
       "insufficient funds", ErrorCode::coinsInUse},
      {"its own code unknown: what the text reveals",
       refusalOf(CodedAnswer{false, "Bad state: insufficient funds", ErrorCode::unknown, {}}),
       "Bad state: insufficient funds", ErrorCode::insufficientFunds},
      {"no code of its own: what the text reveals",
       refusalOf(UncodedAnswer{false, "SecureStorageException: Could not store wallet_mnemonic_w (caused by: Object "
                                      "does not exist at path /org/freedesktop/secrets/collection/login)"}),
       "SecureStorageException: Could not store wallet_mnemonic_w (caused by: Object does not exist at path "
       "/org/freedesktop/secrets/collection/login)",
       ErrorCode::storeRefused},
      {"a text that reveals nothing", refusalOf(UncodedAnswer{false, "Bad state: closed"}), "Bad state: closed",
       ErrorCode::unknown},
      {"no text", refusalOf(UncodedAnswer{false, std::nullopt}), "no reason given", ErrorCode::unknown},
      {"an empty text", refusalOf(UncodedAnswer{false, ""}), "no reason given", ErrorCode::unknown},
      {"the reader's context leads", refusalOf(UncodedAnswer{false, "boom"}, "Invoice creation failed"),
       "Invoice creation failed: boom", ErrorCode::unknown},
      {"a plain text and a code of another kind",
       refusalOf(PlainTextAnswer{false, "the keychain is locked", "channel_rejected"}), "the keychain is locked",
       ErrorCode::keychainLocked},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.refusal.has_value()) << c.name;
    EXPECT_EQ(c.refusal->message(), *c.message) << c.name;
    EXPECT_EQ(c.refusal->code(), c.code) << c.name;
    EXPECT_EQ(AppError::of(std::make_exception_ptr(*c.refusal)).code(), c.code) << c.name;
  }
}

TEST(WorkerAnswer, AnAnswerThatSaysItSucceededIsItsValueWhateverItsErrorSays) {
  const CodedAnswer made{true, "left over from a retry", ErrorCode::coinsInUse, "1A"};
  EXPECT_FALSE(refusalOf(made).has_value());
  EXPECT_EQ(&accepted(made), &made);
  EXPECT_EQ(accepted(made).address, "1A");

  const CodedAnswer refused{false, "the keychain is locked", std::nullopt, "1A"};
  try {
    accepted(refused, "Address not made");
    ADD_FAILURE() << "a refused answer was accepted";
  } catch (const WorkerRefusal& e) {
    EXPECT_EQ(e.message(), "Address not made: the keychain is locked");
    EXPECT_EQ(e.code(), ErrorCode::keychainLocked);
  }
}

}  // namespace
}  // namespace qm::app
