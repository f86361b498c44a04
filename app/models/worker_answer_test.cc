/*
 * Pins down how a worker's answer turns into a refusal: which text becomes the message, which code
 * wins, and which exception type carries both. A table runs refusalOf over three answer shapes and
 * many readings, then checks the message, the code and the code that AppError finds in the thrown
 * form. The later tests go through `accepted`, which throws what refusalOf returns, and cover
 * failure types chosen by the reader and answers that succeeded. Message texts are compared
 * exactly, so a change of wording in the shared reading shows up here.
 */
#include "app/models/worker_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/log/errors.h"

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

// Has no errorCode member at all, so ownCodeOf takes its compile-time fall-back and the code must
// come from the text or the reader.
struct UncodedAnswer {
  bool success = false;
  std::optional<std::string> error;
};

struct PlainTextAnswer {
  // A std::string converts to the optional text that errorTextOf asks for, so a plain error is
  // read like an optional one. The errorCode below does not convert to an ErrorCode and is passed
  // over.
  bool success = false;
  std::string error;
  // A code of another vocabulary is not the answer's code.
  std::string errorCode;
};

TEST(WorkerAnswer, AnAnswerThatSaysItFailedIsARefusalWithItsTextAndCode) {
  struct Case {
    const char* name;
    // Computed while the table is built. It stays optional so that an answer wrongly taken as a
    // success shows up as an empty value in the loop instead of failing here.
    std::optional<WorkerRefusal> refusal;
    std::optional<std::string> message;
    ErrorCode code;
  };
  // The code is sought in a fixed order: the answer's own, the text's, the reader's. With the
  // reader's code offlineFailed, "Insufficient funds" still gives insufficientFunds, because the
  // text reveals it first; "boom" reveals nothing, so there the reader's paymentCannotBuild
  // stands. With `classify` false the middle step is left out.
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
      {"the reader's context leads", refusalOf(UncodedAnswer{false, "boom"}, {.context = "Invoice creation failed"}),
       "Invoice creation failed: boom", ErrorCode::unknown},
      // Each reader keeps its own words for an answer that names no error.
      {"the reader's own text for none",
       refusalOf(UncodedAnswer{false, std::nullopt}, {.context = "The payment could not be reclaimed",
                                                      .unnamed = "unknown error"}),
       "The payment could not be reclaimed: unknown error", ErrorCode::unknown},
      {"an empty text names none for the reader too",
       refusalOf(UncodedAnswer{false, ""}, {.context = "Mark delivered", .unnamed = "unknown error"}),
       "Mark delivered: unknown error", ErrorCode::unknown},
      {"an empty text kept as it came",
       refusalOf(UncodedAnswer{false, ""}, {.context = "Transaction failed", .unnamed = "", .emptyIsUnnamed = false}),
       "Transaction failed: ", ErrorCode::unknown},
      {"none named, as the text form of none", refusalOf(UncodedAnswer{false, std::nullopt},
                                                         nullWhenUnnamed("Header CDN not used")),
       "Header CDN not used: null", ErrorCode::unknown},
      {"an empty text beside the text form of none", refusalOf(UncodedAnswer{false, ""}, nullWhenUnnamed("Failed")),
       "Failed: ", ErrorCode::unknown},
      {"the reader's code when the text reveals none",
       refusalOf(UncodedAnswer{false, "boom"}, {.code = ErrorCode::paymentCannotBuild}), "boom",
       ErrorCode::paymentCannotBuild},
      {"what the text reveals before the reader's code",
       refusalOf(UncodedAnswer{false, "Insufficient funds"}, {.code = ErrorCode::offlineFailed}), "Insufficient funds",
       ErrorCode::insufficientFunds},
      {"the answer's own code before the reader's",
       refusalOf(CodedAnswer{false, "boom", ErrorCode::coinsInUse, {}}, {.code = ErrorCode::paymentCannotBuild}),
       "boom", ErrorCode::coinsInUse},
      {"a reader whose code the text does not change",
       refusalOf(UncodedAnswer{false, "Insufficient funds"}, {.code = ErrorCode::offlineBadKey, .classify = false}),
       "Insufficient funds", ErrorCode::offlineBadKey},
      {"such a reader still hears the answer's own code",
       refusalOf(CodedAnswer{false, "Insufficient funds", ErrorCode::coinsInUse, {}}, {.classify = false}),
       "Insufficient funds", ErrorCode::coinsInUse},
      {"a success without what was asked, worded the same",
       refusalOf(CodedAnswer{true, std::nullopt, std::nullopt, ""},
                 nullWhenUnnamed("The wallet gave no address", /*lacking=*/true)),
       "The wallet gave no address: null", ErrorCode::unknown},
      {"a success without what was asked, with its text and code",
       refusalOf(CodedAnswer{true, "no key for it", ErrorCode::coinsInUse, ""}, {.unnamed = "no key", .lacking = true}),
       "no key for it", ErrorCode::coinsInUse},
      {"a plain text and a code of another kind",
       refusalOf(PlainTextAnswer{false, "the keychain is locked", "channel_rejected"}), "the keychain is locked",
       ErrorCode::keychainLocked},
  };
  for (const Case& c : cases) {
    // A fatal check, since the lines after it dereference the optional.
    ASSERT_TRUE(c.refusal.has_value()) << c.name;
    EXPECT_EQ(c.refusal->message(), *c.message) << c.name;
    EXPECT_EQ(c.refusal->code(), c.code) << c.name;
    // The code must also survive the trip through an exception_ptr, the form in which a caught
    // failure reaches AppError.
    EXPECT_EQ(AppError::of(std::make_exception_ptr(*c.refusal)).code(), c.code) << c.name;
  }
}

// A reader's own failure types: one of a message and a code, one of a
// message alone.
class CodedFailure : public CodedException {
 public:
  // This pair of parameters is what makes refusalOf hand over the code as well as the message. A
  // type constructible from a string alone, like StateError, takes the other branch and loses the
  // code.
  CodedFailure(std::string message, ErrorCode code) : CodedException(std::move(message), code) {}
  std::string toString() const override { return "CodedFailure: " + message(); }
};

TEST(WorkerAnswer, AReaderThrowsItsOwnFailureType) {
  const UncodedAnswer noText{false, std::nullopt};
  try {
    // With no error text at all, emptyIsUnnamed makes no difference: the reader's own words are
    // used whether it is true or false.
    accepted<StateError>(noText, {.unnamed = "no BEEF", .emptyIsUnnamed = false});
    // Reached when `accepted` returns instead of throwing. Without it the test would pass although
    // the refusal was lost.
    ADD_FAILURE() << "a refused answer was accepted";
  } catch (const StateError& e) {
    EXPECT_EQ(e.toString(), "Bad state: no BEEF");
  }
  try {
    accepted<StateError>(UncodedAnswer{false, "insufficient funds"}, nullWhenUnnamed("Token funding payment failed"));
    ADD_FAILURE() << "a refused answer was accepted";
  } catch (const StateError& e) {
    // "Bad state: " comes from StateError's own text form; the rest is the context and the
    // answer's error.
    EXPECT_EQ(e.toString(), "Bad state: Token funding payment failed: insufficient funds");
  }
  try {
    accepted<CodedFailure>(CodedAnswer{false, "the keychain is locked", std::nullopt, {}},
                           {.context = "Could not derive", .code = ErrorCode::offlineBadKey});
    ADD_FAILURE() << "a refused answer was accepted";
  } catch (const CodedFailure& e) {
    EXPECT_EQ(e.toString(), "CodedFailure: Could not derive: the keychain is locked");
    // The locked keychain named in the text goes before the reader's offlineBadKey, and the
    // context put in front of the message does not disturb it, since the bare error text is what
    // gets classified.
    EXPECT_EQ(AppError::of(std::make_exception_ptr(e)).code(), ErrorCode::keychainLocked);
  }
  // refusalOf returns the failure without throwing it. There is no text to reveal a code here, so
  // the reader's code is used.
  const std::optional<CodedFailure> quiet = refusalOf<CodedFailure>(noText, {.code = ErrorCode::offlineBadKey});
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->message(), "no reason given");
  EXPECT_EQ(quiet->code(), ErrorCode::offlineBadKey);
  EXPECT_FALSE(refusalOf<StateError>(UncodedAnswer{true, "left over"}).has_value());
}

TEST(WorkerAnswer, AnAnswerThatSaysItSucceededIsItsValueWhateverItsErrorSays) {
  const CodedAnswer made{true, "left over from a retry", ErrorCode::coinsInUse, "1A"};
  EXPECT_FALSE(refusalOf(made).has_value());
  // `accepted` returns a reference to its very argument, not a copy. A reference kept from a
  // temporary answer would dangle once the statement ends.
  EXPECT_EQ(&accepted(made), &made);
  EXPECT_EQ(accepted(made).address, "1A");

  // Carries an address although it failed; the flag alone decides, so the address must not get
  // through.
  const CodedAnswer refused{false, "the keychain is locked", std::nullopt, "1A"};
  try {
    accepted(refused, {.context = "Address not made"});
    ADD_FAILURE() << "a refused answer was accepted";
  } catch (const WorkerRefusal& e) {
    EXPECT_EQ(e.message(), "Address not made: the keychain is locked");
    EXPECT_EQ(e.code(), ErrorCode::keychainLocked);
  }
}

}  // namespace
}  // namespace qm::app
