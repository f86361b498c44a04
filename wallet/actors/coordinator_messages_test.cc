/*
 * Checks the plain message types around the coordinator, namely requests, replies, failures and
 * the header sync status, by building them directly with no coordinator running. Requests are
 * checked for their timeouts and ids, and replies for the sentence or code they give on failure.
 * Several tests loop over a table of named cases and stream the name into the expectation, so a
 * failing row can be told apart while the remaining rows still run. The last two tests cover how
 * secret text is masked when printed and how its source is emptied.
 */
#include "wallet/actors/coordinator_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qm::wallet::coordinator {
namespace {

// "request-" and a lower-case UUID v4.
bool isRequestId(const std::string& id) {
  // The length must be settled first: 8 characters of prefix plus 36 of UUID keep the substr and
  // the fixed indexes 14 and 19 below within range.
  if (!id.starts_with("request-") || id.size() != 8 + 36) return false;
  const std::string uuid = id.substr(8);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    // The dashes split the 36 characters into groups of 8, 4, 4, 4 and 12; upper-case hex digits
    // are refused.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where the
  // variant's top two bits are 10, so the digit runs from binary 1000 to 1011, that is 8, 9, a or
  // b.
  return uuid[14] == '4' && std::string("89ab").find(uuid[19]) != std::string::npos;
}

TEST(CoordinatorVocabularyTest, ReplyTimeoutsOfTheRequests) {
  struct Case {
    std::string name;
    std::shared_ptr<const CoordinatorRequest> request;
    std::int64_t seconds;
  };
  // Default-built requests are enough, so these timeouts hold with no field filled in.
  const std::vector<Case> cases = {
      {"split", std::make_shared<SplitUTXOsCommand>(), 900},
      {"unlock", std::make_shared<UnlockCoinsCommand>(), 360},
      {"quote", std::make_shared<QuoteUnlockFeeCommand>(), 180},
      {"rename", std::make_shared<RenameWalletCommand>(), 60},
      {"create", std::make_shared<CreateWalletCommand>(), 60},
      {"status", std::make_shared<GetHeaderSyncStatusQuery>(), 60},
      {"lock", std::make_shared<LockCoinsCommand>(), 60},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request->replyTimeout(), Duration::seconds(c.seconds)) << c.name;
  }
}

TEST(CoordinatorVocabularyTest, RequestIdsAreMadeTakenOrRequired) {
  // Both commands carry the same fields, so a difference between the ids cannot come from the
  // contents.
  const RenameWalletCommand first({.walletId = "w", .name = "a"});
  const RenameWalletCommand second({.walletId = "w", .name = "a"});
  EXPECT_TRUE(isRequestId(first.requestId)) << first.requestId;
  EXPECT_TRUE(isRequestId(second.requestId)) << second.requestId;
  EXPECT_NE(first.requestId, second.requestId);

  // A given id is kept verbatim, with no check of its form. It is the second argument for a rename
  // but the first for an anchor key signature.
  EXPECT_EQ(RenameWalletCommand({}, "mine").requestId, "mine");
  EXPECT_EQ(SignWithAnchorKeyCommand("given", {.walletId = "w"}).requestId, "given");
  EXPECT_TRUE(isRequestId(CreateWalletCommand().requestId));
  EXPECT_EQ(RenameWalletCommand().replyTypeName(), "WalletRenamedEvent");

  // Ids drawn across several refills of the random pool stay well formed and distinct.
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = CoordinatorRequest::newRequestId();
    EXPECT_TRUE(isRequestId(id)) << id;
    // insert reports false in second when the id is already in the set, which exposes a duplicate
    // at the draw that made it.
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

TEST(CoordinatorVocabularyTest, FailureRules) {
  struct Case {
    std::string name;
    std::shared_ptr<const CoordinatorReply> reply;
    // The exact sentence expected, or nullopt when the reply doesn't count as a failure.
    std::optional<std::string> failure;
  };
  // The rows also fix precedence: awaitingHeader outweighs valid = false, and an explicit error
  // replaces the default sentence. An empty txid is still inserted, hence the two spaces in that
  // text. A split reply built from an id alone already reads as failed.
  const std::vector<Case> cases = {
      {"header awaited is no failure",
       std::make_shared<BEEFValidationResultEvent>("r", BEEFValidationResultEventFields{.valid = false, .awaitingHeader = true}),
       std::nullopt},
      {"invalid payment",
       std::make_shared<BEEFValidationResultEvent>("r", BEEFValidationResultEventFields{.valid = false}),
       "The payment did not validate"},
      {"valid payment", std::make_shared<BEEFValidationResultEvent>("r", BEEFValidationResultEventFields{.valid = true}),
       std::nullopt},
      {"broadcast with empty txid",
       std::make_shared<TransactionBroadcastEvent>("r", TransactionBroadcastEventFields{.txid = "", .success = false}),
       "The broadcast of  failed"},
      {"broadcast with txid",
       std::make_shared<TransactionBroadcastEvent>("r", TransactionBroadcastEventFields{.txid = "ab", .success = false}),
       "The broadcast of ab failed"},
      {"error beats the sentence",
       std::make_shared<WalletRenamedEvent>("r", WalletRenamedEventFields{.success = false, .error = "no such wallet"}),
       "no such wallet"},
      {"default sentence", std::make_shared<WalletRenamedEvent>("r", WalletRenamedEventFields{.success = false}),
       "The wallet was not renamed"},
      {"success", std::make_shared<WalletRenamedEvent>("r", WalletRenamedEventFields{.success = true}), std::nullopt},
      {"split", std::make_shared<UTXOSplitCompleteEvent>("r"), "The split failed"},
      {"channel closed never fails", std::make_shared<ChannelClosedEvent>("r"), std::nullopt},
      {"channel opened never fails", std::make_shared<ChannelOpenedEvent>("r"), std::nullopt},
      {"channel payment never fails", std::make_shared<ChannelPaymentEvent>("r"), std::nullopt},
      {"channel rejected never fails", std::make_shared<ChannelRejectedEvent>("r"), std::nullopt},
      {"header status never fails", std::make_shared<HeaderSyncStatusResponse>("r"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply->failure(), c.failure) << c.name;
    EXPECT_EQ(c.reply->requestId, "r") << c.name;
  }
}

TEST(CoordinatorVocabularyTest, FailureCodesComeFromRepliesOnly) {
  auto payment = std::make_shared<PaymentReadyEvent>(
      "r", PaymentReadyEventFields{.success = false, .errorCode = OlvaneErrorCode::insufficientFunds});
  EXPECT_EQ(payment->errorCode, OlvaneErrorCode::insufficientFunds);
  // The errorCode field of the event hides the base method of the same name, so the method is
  // reached through a base reference.
  const CoordinatorReply& asReply = *payment;
  EXPECT_EQ(asReply.errorCode(), OlvaneErrorCode::insufficientFunds);
  EXPECT_EQ(CoordinatorFailure("r", "short", payment).olvaneCode(), OlvaneErrorCode::insufficientFunds);
  // The qualified name calls the base method itself, without virtual dispatch, and shows that it
  // yields no code here.
  EXPECT_EQ(std::make_shared<WalletRenamedEvent>("r")->CoordinatorReply::errorCode(), std::nullopt);

  auto error = std::make_shared<ErrorEvent>(ErrorEventFields{.source = "x", .error = "boom", .requestId = "r"});
  const CoordinatorFailure fromError("r", "boom", error);
  EXPECT_EQ(fromError.olvaneCode(), std::nullopt);
  EXPECT_EQ(fromError.toString(), "CoordinatorFailure(r: boom)");
  // Without a reply as third argument there is nothing to take a code from.
  EXPECT_EQ(CoordinatorFailure("r", "The coordinator has stopped").olvaneCode(), std::nullopt);
}

TEST(CoordinatorVocabularyTest, HeaderSyncStatusEqualityHashAndText) {
  const HeaderSyncStatus a{.height = 800000, .networkHeight = 800002, .synced = false, .peers = 3};
  const HeaderSyncStatus b{.height = 800000, .networkHeight = 800002, .synced = false, .peers = 3};
  EXPECT_EQ(a, b);
  // Equal values must hash alike, or lookups in unordered containers would miss them.
  EXPECT_EQ(std::hash<HeaderSyncStatus>()(a), std::hash<HeaderSyncStatus>()(b));
  struct Case {
    std::string name;
    HeaderSyncStatus other;
  };
  // Each row changes exactly one field of a, so a field left out of the comparison or the hash
  // shows up under its own name.
  const Case differing[] = {
      {"height", {.height = 800001, .networkHeight = 800002, .synced = false, .peers = 3}},
      {"network height", {.height = 800000, .networkHeight = 800003, .synced = false, .peers = 3}},
      {"synced", {.height = 800000, .networkHeight = 800002, .synced = true, .peers = 3}},
      {"peers", {.height = 800000, .networkHeight = 800002, .synced = false, .peers = 4}},
  };
  for (const auto& c : differing) {
    EXPECT_NE(a, c.other) << c.name;
    // Unequal values may collide in principle; this holds for these fixed inputs, so a new way of
    // mixing the hash has to keep them apart too.
    EXPECT_NE(a.hash(), c.other.hash()) << c.name;
  }
  EXPECT_EQ(a.toString(), "HeaderSyncStatus(height: 800000/800002, synced: false, peers: 3)");
}

TEST(CoordinatorVocabularyTest, TextFormsNeverShowKeyMaterial) {
  const std::string phrase = "abandon ability able about above absent absorb abstract absurd abuse access accident";
  const std::string wif = "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn";
  const std::string xpriv =
      "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
  const std::string lockWif = "L1aW4aubDFB7yfras2S1mN3bqg9nwySY8nkoLmJebSLD5BWv3ENZ";

  // secretText consumes its argument, so it gets temporary copies and the constants stay intact
  // for the searches below.
  const CreateWalletCommand create({.walletId = "w1",
                                    .walletName = "Savings",
                                    .mnemonic = secretText(std::string(phrase)),
                                    .wif = secretText(std::string(wif)),
                                    .xpriv = secretText(std::string(xpriv))});
  const ImportWalletCommand import({.walletId = "w2",
                                    .walletName = "Old",
                                    .xpriv = secretText(std::string(xpriv)),
                                    .wif = secretText(std::string(wif)),
                                    .networkType = "mainnet",
                                    .lockKeyWifs = {secretText(std::string(lockWif))}});
  for (const std::string& text : {create.toString(), import.toString()}) {
    // The single word catches a phrase that is printed only in part, which a search for the whole
    // phrase would miss.
    for (const std::string& secret : {phrase, wif, xpriv, lockWif, std::string("abandon")}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    // The placeholder has to appear, so dropping the secret fields from the text altogether would
    // fail as well.
    EXPECT_NE(text.find("<secret>"), std::string::npos) << text;
  }
  EXPECT_NE(create.toString().find("walletName: Savings"), std::string::npos);
  // Masking affects the text form only; the command still holds the full phrase.
  EXPECT_EQ(revealText(*create.mnemonic), phrase);
}

TEST(CoordinatorVocabularyTest, SecretTextWipesItsSource) {
  std::string source = "correct horse battery staple";
  const crypto::SecretBytes secret = secretText(std::move(source));
  EXPECT_EQ(revealText(secret), "correct horse battery staple");
  // A moved-from string is only promised to be valid, not empty, so the emptiness is something
  // secretText itself has to ensure.
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): wiped on purpose
}

}  // namespace
}  // namespace qm::wallet::coordinator
