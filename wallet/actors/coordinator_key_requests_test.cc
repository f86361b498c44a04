// The coordinator's key and address requests over the real journal, wallet
// projection, aggregates and wallet manager, on the virtual clock. A read
// model that lags is one whose address writes fail: the projection then
// never applies the address, the journal keeps it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "wallet/actors/coordinator_rig_test_support.h"
#include "wallet/core/wallet_commands.h"

namespace qm::wallet::coordinator {
namespace coordinator_key_requests_test {

// The public key of the private key 1: a sender of type-42 payments.
constexpr const char* kSenderKey = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// The watch rows register this address by its text alone, with no key. It is a constant so that
// the row can look up exactly the address it sent.
constexpr const char* kWatched = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT";

// Copies the characters one to one and adds no terminator, so "shop" becomes four bytes.
Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// KeyCase's callbacks take the fixture by reference while the fixture takes KeyCase as its
// parameter type, so one of the two has to be declared ahead.
class KeyRequestsTest;

// One row of the table. The test body runs act, compares the single reply with success and error,
// and hands it to alsoCheck last. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct KeyCase {
  std::string name;
  // Arranges, sends the request whose reply the row checks and moves the
  // clock; returns that request.
  std::function<CoordinatorRequestPtr(KeyRequestsTest&)> act;
  // True demands that the reply has no failure text at all, false that it has one.
  bool success;
  std::string error;  // "": none expected
  // Runs after the common checks, for what only this row promises: the reply's own fields, the
  // read model, or the messages sent to the manager.
  std::function<void(KeyRequestsTest&, const CoordinatorReply&)> alsoCheck = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in KeyCase's namespace.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// Adds the helpers shared by the rows to the rig. The rows reach the rig's clock, journal and read
// model through the fixture reference they are given.
class KeyRequestsTest : public qm::wallet::testing::CoordinatorRig, public ::testing::WithParamInterface<KeyCase> {
 public:
  // Being a member gives the lambdas inside it access to the protected helpers. It is public
  // because the suite is instantiated from outside the class.
  static std::vector<KeyCase> cases();

 protected:
  // A started coordinator with wallet w1 created through it.
  void startWithWallet() {
    // The wallet is created by a request to the coordinator, so the coordinator has to be running
    // first.
    startCoordinator();
    createThroughCoordinator("w1");
  }
  // Finds the reply by request id and casts it to R. It returns null when there is no reply or
  // when the first one has another type, so callers test the pointer before using it.
  template <class R>
  std::shared_ptr<const R> replyOf(const CoordinatorRequestPtr& request) {
    auto replies = repliesTo(request->requestId);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a wrong count the helper goes on with the first reply, if there is one.
    EXPECT_EQ(replies.size(), 1u) << request->toString();
    return replies.empty() ? nullptr : std::dynamic_pointer_cast<const R>(replies.front());
  }
  // Issues the anchor key of context "shop" and answers its public key.
  std::string issueShopAnchor() {
    // Each call sends a new request for the same context. The signing row calls this twice and
    // relies on getting the same key both times.
    auto issue = std::make_shared<IssueAnchorKeyCommand>(
        IssueAnchorKeyCommandFields{.walletId = "w1", .anchorContext = textBytes("shop")});
    send(issue);
    auto issued = replyOf<AnchorPublicKeyEvent>(issue);
    EXPECT_TRUE(issued && issued->success && issued->publicKey);
    return issued && issued->publicKey ? *issued->publicKey : "";
  }
  // The two derivations differ only in "1" and "2", which is enough to give two addresses. Each
  // call builds a new command with its own request id, so a repeat counts as a separate request.
  std::shared_ptr<RecordType42AddressesCommand> recordTwo(const std::string& anchor) {
    return std::make_shared<RecordType42AddressesCommand>(RecordType42AddressesCommandFields{
        .walletId = "w1",
        .derivations = {Type42Derivation(anchor, "1", kSenderKey), Type42Derivation(anchor, "2", kSenderKey)}});
  }
  // Asks the read model and not the journal, so false means only that the projection holds no row
  // for the address.
  bool rowOf(const std::string& address) {
    return run(readModel->getAddressMetadata("w1", address)).has_value();
  }
};

// In each row act may send several requests, but the one it returns is the one whose reply is
// checked.
std::vector<KeyCase> KeyRequestsTest::cases() {
  using T = KeyRequestsTest;
  return {
      {"AGeneratedAddressIsReadableWhenAnswered",
       [](T& t) -> CoordinatorRequestPtr {
         t.startWithWallet();
         auto generate = std::make_shared<GenerateAddressCommand>(GenerateAddressCommandFields{.walletId = "w1", .label = "shop"});
         t.send(generate);
         return generate;
       },
       true, "",
       [](T& t, const CoordinatorReply& r) {
         // A cast to a reference throws std::bad_cast if the reply has another type, which
         // GoogleTest reports as a failure of the row.
         const auto& generated = dynamic_cast<const AddressGeneratedEvent&>(r);
         ASSERT_TRUE(generated.address.has_value());
         std::optional<AddressMetadata> row = t.run(t.readModel->getAddressMetadata("w1", *generated.address));
         ASSERT_TRUE(row.has_value());
         EXPECT_EQ(row->label, "shop");
         // The last message about w1 must be the wallet command, and its id is built from the
         // request id: request "r1" would give "generate-address-r1".
         const auto* sent = dynamic_cast<const WalletCommandMessage*>(t.sentAbout("w1").back().get());
         ASSERT_NE(sent, nullptr);
         EXPECT_EQ(sent->command->commandId(), "generate-address-" + *r.requestId);
       }},
      {"AGeneratedAddressTheReadModelDoesNotShowIn30SecondsFailsButStaysJournaled",
       [](T& t) -> CoordinatorRequestPtr {
         t.startWithWallet();
         // Switched on only after the wallet exists, so that creating the wallet is not affected
         // by the failing address writes.
         t.readModel->failOn("upsertAddress");
         const std::int64_t before = t.journalLength("w1");
         auto generate = std::make_shared<GenerateAddressCommand>(GenerateAddressCommandFields{.walletId = "w1"});
         t.send(generate);
         // Checked before the clock moves: the event is already in the journal, one entry more
         // than before, yet the coordinator holds its answer back while it waits for the row.
         EXPECT_TRUE(t.repliesTo(generate->requestId).empty());
         EXPECT_EQ(t.journalLength("w1"), before + 1);
         t.advance(Duration::seconds(30));
         return generate;
       },
       false, "The address was generated and journaled, but the read model has not applied it yet: timeout"},
      {"AWalletWithoutJournalIsTheManagersNotFound",
       [](T& t) -> CoordinatorRequestPtr {
         // No wallet is created here, so "ghost" has no journal. The expected error carries a
         // prefix naming the operation and the wallet.
         t.startCoordinator();
         auto generate = std::make_shared<GenerateAddressCommand>(GenerateAddressCommandFields{.walletId = "ghost"});
         t.send(generate);
         return generate;
       },
       false, "Generating an address for wallet ghost failed: Bad state: Wallet not found"},
      {"AnAnchorKeyOfAWalletWithoutJournalIsTheManagersNotFound",
       [](T& t) -> CoordinatorRequestPtr {
         // Same arrangement as for address generation, but here the manager's text is expected
         // bare, without a prefix.
         t.startCoordinator();
         auto issue = std::make_shared<IssueAnchorKeyCommand>(
             IssueAnchorKeyCommandFields{.walletId = "ghost", .anchorContext = textBytes("shop")});
         t.send(issue);
         return issue;
       },
       false, "Bad state: Wallet not found"},
      {"AWatchAddressIsReadableAsWatchedWhenAnswered",
       [](T& t) -> CoordinatorRequestPtr {
         t.startWithWallet();
         auto watch = std::make_shared<RegisterWatchAddressCommand>(RegisterWatchAddressCommandFields{
             .walletId = "w1", .address = kWatched, .scriptType = "p2pkh", .label = "cold"});
         t.send(watch);
         return watch;
       },
       true, "",
       [](T& t, const CoordinatorReply&) {
         std::optional<AddressMetadata> row = t.run(t.readModel->getAddressMetadata("w1", kWatched));
         ASSERT_TRUE(row.has_value());
         // The purpose is what marks the row as a watched address.
         EXPECT_EQ(row->purpose, "watch");
       }},
      {"AnAlreadyWatchedAddressIsAnsweredAtOnce",
       [](T& t) -> CoordinatorRequestPtr {
         t.startWithWallet();
         RegisterWatchAddressCommandFields fields{.walletId = "w1", .address = kWatched, .scriptType = "p2pkh"};
         t.send(std::make_shared<RegisterWatchAddressCommand>(fields));
         t.readModel->failOn("upsertAddress");  // a wait for the read model would now last 30 seconds
         // Built from the same fields but with a new request id, so its reply is counted apart
         // from that of the first registration.
         auto again = std::make_shared<RegisterWatchAddressCommand>(fields);
         t.send(again);
         return again;
       },
       true, ""},
      {"Type42AddressesAreReadableWhenAnswered",
       [](T& t) -> CoordinatorRequestPtr {
         t.startWithWallet();
         // The anchor key must be issued before the derivations are recorded; a later row shows
         // the wallet refusing them otherwise.
         auto record = t.recordTwo(t.issueShopAnchor());
         t.send(record);
         return record;
       },
       true, "",
       [](T& t, const CoordinatorReply& r) {
         const auto& recorded = dynamic_cast<const Type42AddressesRecordedEvent&>(r);
         ASSERT_EQ(recorded.addresses.size(), 2u);
         for (const auto& address : recorded.addresses) EXPECT_TRUE(t.rowOf(address)) << address;
       }},
      {"Type42AddressesAllRecordedBeforeAreAnsweredAtOnceListingAll",
       [](T& t) -> CoordinatorRequestPtr {
         t.startWithWallet();
         const std::string anchor = t.issueShopAnchor();
         t.send(t.recordTwo(anchor));
         // The clock is not moved after this line. If the repeated request waited for the read
         // model it would have no reply yet, and the count of one reply would fail.
         t.readModel->failOn("upsertAddress");
         auto again = t.recordTwo(anchor);
         t.send(again);
         return again;
       },
       true, "",
       [](T&, const CoordinatorReply& r) {
         EXPECT_EQ(dynamic_cast<const Type42AddressesRecordedEvent&>(r).addresses.size(), 2u);
       }},
      {"Type42AddressesTheWalletRefusesKeepItsReason",
       [](T& t) -> CoordinatorRequestPtr {
         t.startWithWallet();
         // No anchor key was issued for this anchor.
         auto record = t.recordTwo(kSenderKey);
         t.send(record);
         return record;
       },
       false, "",
       [](T&, const CoordinatorReply& r) {
         EXPECT_TRUE(r.failure()->starts_with("The wallet did not record the type-42 addresses: ")) << *r.failure();
       }},
      {"ATypeFortyTwoDestinationWithoutAnswerIn30SecondsTimesOut",
       [](T& t) -> CoordinatorRequestPtr {
         t.startWithWallet();
         // The script returns an engaged optional holding a null message for the derive command,
         // and nullopt for every other message.
         t.scriptManager([](const runtime::MessagePtr& m) -> std::optional<runtime::MessagePtr> {
           const auto* c = dynamic_cast<const WalletCommandMessage*>(m.get());
           // The qualified name is needed: unqualified, it would find the coordinator's request of
           // the same name instead of the wallet's command.
           if (c && dynamic_cast<const wallet::DeriveType42DestinationCommand*>(c->command.get())) {
             return runtime::MessagePtr();  // the wallet never answers
           }
           return std::nullopt;
         });
         auto derive = std::make_shared<DeriveType42DestinationCommand>(
             "derive-1", DeriveType42DestinationCommandFields{.walletId = "w1", .anchorPublicKey = kSenderKey,
                                                              .invoiceNumber = "inv-1"});
         t.send(derive);
         // Stops one second short to show that no reply comes early; the last second then
         // completes the 30.
         t.loop->advance(Duration::seconds(29));
         t.idle();
         EXPECT_TRUE(t.repliesTo("derive-1").empty());
         t.advance(Duration::seconds(1));
         return derive;
       },
       false, "",
       [](T&, const CoordinatorReply& r) {
         const auto& derived = dynamic_cast<const Type42DestinationEvent&>(r);
         EXPECT_EQ(derived.destination, std::nullopt);
         EXPECT_TRUE(r.failure()->starts_with("TimeoutException")) << *r.failure();
       }},
      {"ATypeFortyTwoDestinationIsDerivedForAPayee",
       [](T& t) -> CoordinatorRequestPtr {
         t.startWithWallet();
         // The anchor key belongs to someone else and was never issued by w1, which is what paying
         // another party needs.
         auto derive = std::make_shared<DeriveType42DestinationCommand>(
             "derive-2", DeriveType42DestinationCommandFields{.walletId = "w1", .anchorPublicKey = kSenderKey,
                                                              .invoiceNumber = "inv-2"});
         t.send(derive);
         return derive;
       },
       true, "",
       [](T&, const CoordinatorReply& r) {
         EXPECT_TRUE(dynamic_cast<const Type42DestinationEvent&>(r).destination.has_value());
       }},
      {"SigningWithAnAnchorKeyGivesItsKeyAndASignature",
       [](T& t) -> CoordinatorRequestPtr {
         t.startWithWallet();
         t.issueShopAnchor();
         auto sign = std::make_shared<SignWithAnchorKeyCommand>(
             "sign-1", SignWithAnchorKeyCommandFields{
                           .walletId = "w1", .anchorContext = textBytes("shop"), .message = textBytes("hello")});
         t.send(sign);
         return sign;
       },
       true, "",
       [](T& t, const CoordinatorReply& r) {
         const auto& signedEvent = dynamic_cast<const AnchorSignedEvent&>(r);
         // Issues the key again in the check and compares it with the signer's key, so the row
         // also shows that a context keeps its key.
         const std::string anchor = t.issueShopAnchor();
         EXPECT_EQ(signedEvent.publicKey, anchor);
         ASSERT_TRUE(signedEvent.signatureDer.has_value());
         // A DER signature is a SEQUENCE, whose tag byte is 0x30, so its hex text begins with
         // "30".
         EXPECT_TRUE(signedEvent.signatureDer->starts_with("30")) << *signedEvent.signatureDer;
       }},
      {"AKeyOperationWithoutItsRequestIsRefused",
       [](T& t) -> CoordinatorRequestPtr {
         t.startWithWallet();
         // Drops what creating the wallet sent to the manager. The log being still empty at the
         // end then shows that the coordinator refused without asking the manager.
         t.toManager->clear();
         auto operate = std::make_shared<Brc100KeyOperationCommand>(
             "brc-1", Brc100KeyOperationCommandFields{.walletId = "w1", .anchorContext = textBytes("shop")});
         t.send(operate);
         return operate;
       },
       false, "",
       [](T& t, const CoordinatorReply& r) {
         EXPECT_NE(r.failure()->find("A key operation needs its request"), std::string::npos) << *r.failure();
         EXPECT_TRUE(t.toManager->empty());
       }},
      {"Type42DestinationsOfAWalletWithoutJournalAreRefused",
       [](T& t) -> CoordinatorRequestPtr {
         t.startCoordinator();
         auto record = std::make_shared<RecordType42DestinationsCommand>(RecordType42DestinationsCommandFields{
             .walletId = "ghost", .derivations = {Type42Derivation(kSenderKey, "1", kSenderKey)}});
         t.send(record);
         return record;
       },
       false, "Bad state: Wallet not found"},
  };
}

// The common path of all rows. The pointer and the count are asserted, not just expected, because
// the lines after them dereference the request and the first reply.
TEST_P(KeyRequestsTest, AnswersEveryRequestOnce) {
  const KeyCase& c = GetParam();
  const CoordinatorRequestPtr request = c.act(*this);
  ASSERT_NE(request, nullptr);
  auto replies = repliesTo(request->requestId);
  ASSERT_EQ(replies.size(), 1u);
  const auto& reply = *replies.front();
  // The request itself names the type of reply it is owed, so a failure must come as that type too
  // and not as some general error.
  EXPECT_EQ(reply.typeName(), request->replyTypeName());
  EXPECT_EQ(reply.failure().has_value(), !c.success) << reply.failure().value_or("");
  // The whole text is compared. Rows whose failure text varies leave this out and test a prefix or
  // a part in alsoCheck.
  if (!c.error.empty()) {
    EXPECT_EQ(reply.failure(), c.error);
  }
  if (c.alsoCheck) c.alsoCheck(*this, reply);
}

// The lambda names each test after its row instead of its index, so a test keeps its name when
// rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Rows, KeyRequestsTest, ::testing::ValuesIn(KeyRequestsTest::cases()),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

}  // namespace coordinator_key_requests_test
}  // namespace qm::wallet::coordinator
