/*
 * Builds replies of many wallet classes and checks what a receiver sees of them: correlation id,
 * metadata, text form, payload and sender. The main test walks a table whose rows hold a factory
 * and the expected strings, and builds each reply twice to tell a random id from a derived one.
 * Metadata maps are flattened to one string first, so order is compared along with content. Two
 * shorter tests cover what a reply does with the lists it is given, and the id shared by replies
 * about the same coin.
 */
#include "wallet/core/wallet_replies.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "wallet/core/wallet_queries.h"

namespace qm::wallet {
namespace {

using ReplyPtr = std::shared_ptr<const ActorResponse>;

// Joins the entries in the map's own iteration order, so a reply that reorders its metadata fails
// the comparison as well. Entries walletId "w1" and success true come out as
// "walletId=w1,success=true"; an empty map gives "". Text is written without quotes, so a text
// value and another value that prints alike cannot be told apart here.
std::string keysOf(const ValueMap& map) {
  std::string out;
  for (const auto& [key, value] : map) {
    // Empty text so far marks the first entry. That holds because each entry adds at least its
    // "=".
    out += (out.empty() ? "" : ",") + key + "=" + (value.isText() ? value.asText() : value.toString());
  }
  return out;
}

// Tests the shape of a version 4 UUID: 36 characters, a hyphen at offset 8 and the version digit 4
// at offset 14. The length test comes first and short-circuits, so a shorter string is never
// indexed.
bool isUuid(const std::string& text) { return text.size() == 36 && text[8] == '-' && text[14] == '4'; }

// One row per reply class: how it is built, its correlation id ("" for the
// envelope's random one), its metadata in order, whether that is computed,
// and its text form ("" for the base's).
struct Case {
  // Shown in failure messages and not compared with typeName(), so rows for one class can carry a
  // suffix such as "failed".
  const char* name;
  // A factory instead of a finished reply, because the test needs two separate builds from the
  // same fields.
  std::function<ReplyPtr()> make;
  std::string correlationId;
  // Written in the form keysOf gives. Unlike the two other strings, "" is a real expectation here:
  // the reply must have no metadata at all.
  std::string metadata;
  // Compared with computesMetadata(). A false value also switches on the check that repeated calls
  // return an identical map.
  bool computed;
  std::string text;
};

TEST(WalletRepliesTest, EveryReplyClassKeepsItsCorrelationMetadataAndTextForm) {
  // Fields a row leaves out keep their defaults, and some rows depend on that: the deleted-wallet
  // row sets no success and still expects success=true, while the derived-destination row expects
  // success=false.
  const Case cases[] = {
      {"WalletCreatedResponse",
       [] { return std::make_shared<WalletCreatedResponse>(WalletCreatedReplyFields{.walletId = "w1", .rootAddress = "1Root", .success = true}); },
       "wallet-created-response-w1", "", false, ""},
      {"WalletDeletedResponse", [] { return std::make_shared<WalletDeletedResponse>(WalletDeletedReplyFields{.walletId = "w1"}); },
       "", "walletId=w1,success=true", false, ""},
      {"AddressGeneratedResponse without key",
       [] {
         ValueMapBuilder extra;
         // An extra entry named correlationId stays plain metadata. It lands behind the reply's
         // own entries, and the row still expects a random envelope id, not corr-7.
         extra.set("correlationId", Value("corr-7"));
         return std::make_shared<AddressGeneratedResponse>(
             AddressGeneratedReplyFields{.walletId = "w1", .address = "1A", .derivationIndex = 3, .chain = AddressChain::receive, .success = true},
             std::move(extra).build());
       },
       "", "walletId=w1,address=1A,derivationIndex=3,success=true,correlationId=corr-7", false, ""},
      {"AddressGeneratedResponse with key",
       [] {
         // A key that is set adds publicKeyHex after success; the row above shows that an absent
         // one leaves the entry out instead of writing null.
         return std::make_shared<AddressGeneratedResponse>(AddressGeneratedReplyFields{
             .walletId = "w1", .address = "1A", .derivationIndex = 3, .success = true, .publicKeyHex = "02ab"});
       },
       "", "walletId=w1,address=1A,derivationIndex=3,success=true,publicKeyHex=02ab", false, ""},
      {"TransactionRecordedResponse",
       [] { return std::make_shared<TransactionRecordedResponse>(TransactionRecordedReplyFields{.walletId = "w1", .txid = "t1", .paymentAmount = BigInt(5), .success = true}); },
       "transaction-recorded-response-t1", "walletId=w1,txid=t1", true, ""},
      {"UTXOReservedResponse",
       [] { return std::make_shared<UTXOReservedResponse>(UTXOReservedReplyFields{.walletId = "w1", .utxoKey = "t1:0", .reservedByTxId = "t9", .success = true}); },
       "utxo-reserved-response-t1:0", "walletId=w1,utxoKey=t1:0,reservedByTxId=t9", true,
       "UTXOReservedResponse(w1, t1:0, success: true)"},
      {"UTXOReservedResponse failed",
       [] { return std::make_shared<UTXOReservedResponse>(UTXOReservedReplyFields{.walletId = "w1", .utxoKey = "t1:0", .reservedByTxId = "t9", .error = "Bad state: taken"}); },
       "utxo-reserved-response-t1:0", "walletId=w1,utxoKey=t1:0,reservedByTxId=t9", true,
       "UTXOReservedResponse(w1, t1:0, success: false, error: Bad state: taken)"},
      {"UTXOReceivedResponse",
       [] { return std::make_shared<UTXOReceivedResponse>(UTXOReceivedReplyFields{.walletId = "w1", .txid = "t1", .vout = 2, .success = true}); },
       "utxo-received-response-t1:2", "walletId=w1,txid=t1,vout=2", true, ""},
      {"UTXOsReleasedResponse",
       [] { return std::make_shared<UTXOsReleasedResponse>(UTXOsReleasedReplyFields{.walletId = "w1", .releasedUtxoKeys = {"t1:0"}}, "t9"); },
       "", "walletId=w1,reservationId=t9,success=true", false, ""},
      {"TransactionAncestorsRecordedResponse",
       [] { return std::make_shared<TransactionAncestorsRecordedResponse>(TransactionAncestorsRecordedReplyFields{.walletId = "w1", .txid = "t1", .journaled = true}); },
       "", "walletId=w1,txid=t1,success=true", false, ""},
      {"WatchAddressAddedResponse",
       [] { return std::make_shared<WatchAddressAddedResponse>(WatchAddressAddedReplyFields{.walletId = "w1", .success = true}, "1W"); },
       "", "walletId=w1,address=1W,success=true", false, ""},
      {"DeferredSpendCancelledResponse",
       [] { return std::make_shared<DeferredSpendCancelledResponse>(DeferredSpendCancelledReplyFields{.walletId = "w1", .txid = "t1", .error = "Bad state: gone"}); },
       "", "walletId=w1,txid=t1,success=false", false, "DeferredSpendCancelledResponse(w1, t1, success: false, error: Bad state: gone)"},
      {"DeferredSpendReclaimedResponse",
       [] { return std::make_shared<DeferredSpendReclaimedResponse>(DeferredSpendReclaimedReplyFields{.walletId = "w1", .txid = "t1", .reclaimTxid = "t2", .success = true}); },
       "", "walletId=w1,txid=t1,reclaimTxid=t2,success=true", false, "DeferredSpendReclaimedResponse(w1, t1 -> t2, success: true)"},
      {"DeferredSpendCompletedResponse",
       [] { return std::make_shared<DeferredSpendCompletedResponse>(DeferredSpendCompletedReplyFields{.walletId = "w1", .txid = "t1", .completedTxid = "t3"}); },
       "", "walletId=w1,txid=t1,completedTxid=t3,success=true", false, "DeferredSpendCompletedResponse(w1, t1 -> t3, success: true)"},
      {"LockKeyAddedResponse without address",
       [] { return std::make_shared<LockKeyAddedResponse>(LockKeyAddedReplyFields{.walletId = "w1", .error = "Bad state: no"}); },
       "", "walletId=w1,address=null,success=false", false, ""},
      {"AnchorKeyResponse", [] { return std::make_shared<AnchorKeyResponse>(AnchorKeyReplyFields{.walletId = "w1", .publicKeyHex = "02aa", .success = true}); },
       "", "walletId=w1,success=true", false, ""},
      {"Type42DestinationDerivedResponse", [] { return std::make_shared<Type42DestinationDerivedResponse>(Type42DestinationDerivedReplyFields{.walletId = "w1"}); },
       "", "walletId=w1,success=false", false, ""},
      {"Type42DestinationsRecordedResponse",
       [] { return std::make_shared<Type42DestinationsRecordedResponse>(Type42DestinationsRecordedReplyFields{.walletId = "w1", .skipped = 1, .success = true}); },
       "", "walletId=w1,success=true", false, ""},
      {"Type42AddressesRecordedResponse",
       [] { return std::make_shared<Type42AddressesRecordedResponse>(AddressesRecordedReplyFields{.walletId = "w1", .success = true}); },
       "", "walletId=w1,success=true", false, ""},
      {"DelegatedAddressesRecordedResponse",
       [] { return std::make_shared<DelegatedAddressesRecordedResponse>(AddressesRecordedReplyFields{.walletId = "w1", .success = true}); },
       "", "walletId=w1,success=true", false, ""},
      {"Type42AddressesResponse", [] { return std::make_shared<Type42AddressesResponse>(Type42AddressesReplyFields{.walletId = "w1", .success = true}); },
       "", "walletId=w1,success=true", false, ""},
      {"Brc100KeyOperationResponse", [] { return std::make_shared<Brc100KeyOperationResponse>(Brc100KeyOperationReplyFields{.walletId = "w1", .success = true}); },
       "", "walletId=w1,success=true", false, ""},
      {"MultisigTransactionSignedResponse",
       [] { return std::make_shared<MultisigTransactionSignedResponse>(MultisigTransactionSignedReplyFields{.walletId = "w1", .txid = "t2", .originalTransactionId = "t1"}); },
       "multisig-signed-response-t1", "walletId=w1,txid=t2,originalTransactionId=t1", true, ""},
      {"TransactionSignedResponse",
       [] { return std::make_shared<TransactionSignedResponse>(TransactionSignedReplyFields{.walletId = "w1", .txid = "t1", .signedTxHex = "0100", .success = true}); },
       "transaction-signed-response-t1", "", false, ""},
      {"InputSignedResponse",
       [] { return std::make_shared<InputSignedResponse>(InputSignedReplyFields{.walletId = "w1", .commandId = "cmd_1", .inputIndex = 4}); },
       "input-signed-cmd_1", "walletId=w1,commandId=cmd_1,inputIndex=4", true, ""},
      {"FundingTransactionBuiltResponse",
       [] {
         // The request's id arrives as a field and shows up twice: unchanged in the metadata as
         // req-5, and behind a prefix in the envelope's id as funding-tx-response-req-5.
         return std::make_shared<FundingTransactionBuiltResponse>(FundingTransactionBuiltReplyFields{
             .walletId = "w1", .correlationId = "req-5", .channelId = "ch1", .success = true, .spentUtxoKeys = {"t1:0"}});
       },
       "funding-tx-response-req-5", "walletId=w1,correlationId=req-5,channelId=ch1", true, ""},
      {"WalletCommandFailed",
       [] { return std::make_shared<WalletCommandFailed>(WalletCommandFailedReplyFields{.walletId = "w1", .request = "MarkUTXOAvailableCommand", .error = "Bad state: no coin"}); },
       "wallet-command-failed-w1", "walletId=w1,request=MarkUTXOAvailableCommand", true,
       "WalletCommandFailed(MarkUTXOAvailableCommand, w1: Bad state: no coin)"},
      {"WalletOwnershipResponse", [] { return std::make_shared<WalletOwnershipResponse>(WalletOwnershipReplyFields{.walletId = "w1", .walletFound = true}); },
       "", "walletId=w1,walletFound=true", false, ""},
      {"WalletSpendableUtxosResponse",
       [] { return std::make_shared<WalletSpendableUtxosResponse>(WalletSpendableUtxosReplyFields{.walletId = "w1"}); },
       "", "walletId=w1,walletFound=false", false, ""},
  };
  for (const auto& c : cases) {
    ReplyPtr first = c.make();
    ReplyPtr second = c.make();
    if (c.correlationId.empty()) {
      EXPECT_TRUE(isUuid(first->correlationId())) << c.name << ": " << first->correlationId();
      // Equal fields must still give different ids, which rules out a constant or an id worked out
      // from the fields.
      EXPECT_NE(first->correlationId(), second->correlationId()) << c.name;
    } else {
      // A derived id depends on the fields alone, so both builds must agree: txid t1 with vout 2
      // gives utxo-received-response-t1:2 each time.
      EXPECT_EQ(first->correlationId(), c.correlationId) << c.name;
      EXPECT_EQ(second->correlationId(), c.correlationId) << c.name;
    }
    EXPECT_EQ(keysOf(first->metadataMap()), c.metadata) << c.name;
    EXPECT_EQ(first->computesMetadata(), c.computed) << c.name;
    // Replies that compute their metadata are left out, since nothing is promised here about two
    // of their maps being identical.
    if (!c.computed) {
      EXPECT_TRUE(first->metadataMap().identical(first->metadataMap())) << c.name;
    }
    // The fallback text takes the id from the reply itself, because a random id cannot be written
    // in the table. For the first row it is typeName() followed by "(correlationId:
    // wallet-created-response-w1)".
    const std::string expectedText =
        c.text.empty() ? first->typeName() + "(correlationId: " + first->correlationId() + ")" : c.text;
    EXPECT_EQ(first->toString(), expectedText) << c.name;
    // A reply is its own envelope, so a typed ask receives the object itself.
    EXPECT_EQ(first->payload().get(), first.get()) << c.name;
    EXPECT_EQ(first->sender(), nullptr) << c.name;
  }
}

// Covers two ways a reply treats a list handed to it: the release reply keeps its own copy, the
// funding reply drops the spent keys.
TEST(WalletRepliesTest, ListsAreTheRepliesOwnCopiesAndTheFundingReplyKeepsNoSpentKeys) {
  std::vector<std::string> keys{"t1:0", "t1:1"};
  auto released = std::make_shared<const UTXOsReleasedResponse>(UTXOsReleasedReplyFields{.walletId = "w1", .releasedUtxoKeys = keys}, "t9");
  // The source list grows to three keys after the reply was built. A reply that merely referred to
  // it would now show t1:2 too.
  keys.push_back("t1:2");
  EXPECT_EQ(released->releasedUtxoKeys, (std::vector<std::string>{"t1:0", "t1:1"}));
  // The inner parentheses matter: decltype of a parenthesised expression takes in the constness of
  // the object reached through the pointer, while the bare member access would give the type as
  // declared and miss it.
  static_assert(std::is_const_v<std::remove_reference_t<decltype((released->releasedUtxoKeys))>>,
                "a reply is shared as a pointer to const");

  // One spent key is passed in on purpose, so the empty list checked next means the reply
  // discarded it and not that it never got one.
  auto funding = std::make_shared<const FundingTransactionBuiltResponse>(
      FundingTransactionBuiltReplyFields{.walletId = "w1", .correlationId = "r", .spentUtxoKeys = {"t1:0"}});
  EXPECT_TRUE(funding->spentUtxoKeys.empty());
  EXPECT_EQ(funding->correlationId, "r");
  // The reply's own correlationId field hides the inherited method of the same name, so the
  // envelope's id has to be asked for with the base class named. The field holds "r", the envelope
  // the prefixed form.
  EXPECT_EQ(funding->LocalMessage::correlationId(), "funding-tx-response-r");
}

// The replies differ in reserving transaction and in outcome, yet both get
// utxo-reserved-response-t1:0. A sender waiting on the coin's id therefore matches a success and a
// failure alike.
TEST(WalletRepliesTest, TwoReservationRepliesForOneCoinMatchWhateverTheirEnvelopes) {
  UTXOReservedResponse a(UTXOReservedReplyFields{.walletId = "w1", .utxoKey = "t1:0", .reservedByTxId = "x", .success = true});
  UTXOReservedResponse b(UTXOReservedReplyFields{.walletId = "w1", .utxoKey = "t1:0", .reservedByTxId = "y", .error = "Bad state: no"});
  EXPECT_EQ(a.correlationId(), b.correlationId());
}

}  // namespace
}  // namespace qm::wallet
