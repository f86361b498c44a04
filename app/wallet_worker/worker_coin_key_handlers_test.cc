/*
 * Checks how the worker's payment handlers answer coin, key, held-payment and archive-stamp
 * requests, and what they hand on to the library. A test tells the actor a catalogue message
 * through the fixture, then reads two records: `library->sent` for what reached the scripted
 * library, and `sent` for what went back to the user-interface side. Replies from the library are
 * scripted by the test, either through `autoAnswer` or by a call to `answer`. Time limits are
 * reached by advancing the loop, so the seconds in the tests are exact. Tests on a worker that has
 * not started call `uninitialized()` first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wallet_worker/worker_payment_handlers_test_support.h"
#include "platform/value/hex.h"
#include "wallet/storage/bitcoin_utxo_entity.h"

namespace qm::app::worker::testing {
namespace {

// Builds a key operation command in which the operation name alone varies, so two cases that end
// differently differ because of that name. The anchor context "c0" is one byte in hex, which lets
// a case check its decoding.
std::shared_ptr<Brc100KeyOperationCommand> brc100(std::string operation) {
  Brc100KeyOperationCommandKeys keys{.walletId = "w1",
                                     .anchorContextHex = "c0",
                                     .operation = std::move(operation),
                                     .securityLevel = 1,
                                     .protocolName = "quillmoor tests",
                                     .keyID = "k1",
                                     .requestId = "r-brc"};
  return std::make_shared<Brc100KeyOperationCommand>(std::move(keys));
}

// Runs a table of small cases on one fixture. A case has a `run` step that tells the actor
// something and a `check` step that reads the records afterwards.
TEST_F(PaymentHandlersTest, CoinAndKeyEdgeCases) {
  struct Case {
    const char* name;
    // The fixture comes in as a parameter, so the check lambdas need no captures and a case can be
    // written as plain data in the table.
    std::function<void(PaymentHandlersTest&)> run;
    std::function<void(PaymentHandlersTest&)> check;
  };
  // A derivation with the three entries the handler can read. It has no anchor context, and the
  // case that records `full` alone relies on that.
  const TextMap full = {{"anchorPublicKey", kAnchorKey}, {"senderPublicKey", kSenderKey}, {"invoiceNumber", "i-1"}};
  // The same derivation with the invoice number left out, so this is the one difference that can
  // make it unreadable.
  const TextMap noInvoice = {{"anchorPublicKey", kAnchorKey}, {"senderPublicKey", kSenderKey}};
  const Case cases[] = {
      {"an operation named with a capital is unknown",
       [&](PaymentHandlersTest& t) { t.tell(brc100("GetPublicKey")); },
       [](PaymentHandlersTest& t) {
         // The name is refused in the worker itself, before anything is told to the library.
         EXPECT_TRUE(t.library->sent.empty());
         auto a = t.lastSent<Brc100KeyOperationEvent>();
         ASSERT_TRUE(a);
         // The match is exact in case: "GetPublicKey" fails where "getPublicKey" passes. The error
         // repeats the name as it was given.
         EXPECT_EQ(a->error, std::optional<std::string>("Unknown BRC-100 key operation GetPublicKey"));
         EXPECT_EQ(a->requestId, std::optional<std::string>("r-brc"));
         EXPECT_FALSE(a->success);
       }},
      {"the exact name reaches the library",
       [&](PaymentHandlersTest& t) { t.tell(brc100("getPublicKey")); },
       [](PaymentHandlersTest& t) {
         auto op = t.lastTold<lib::Brc100KeyOperationCommand>();
         ASSERT_TRUE(op);
         EXPECT_EQ(op->requestId, "r-brc");
         // The hex text "c0" has been decoded into the single byte 0xc0 by the time the library
         // sees it.
         EXPECT_EQ(op->anchorContext, Bytes{0xc0});
         ASSERT_TRUE(op->request);
         EXPECT_EQ(op->request->operation(), wallet::Brc100KeyOperation::getPublicKey);
         // The scripted library has not replied, so nothing may have gone to the user-interface
         // side yet. An event here would mean the handler answered ahead of the result.
         EXPECT_TRUE(t.sent.empty());
       }},
      {"a derivation without an invoice number stops the whole record",
       [&](PaymentHandlersTest& t) {
         // The readable derivation comes first and the unreadable one second. A handler that
         // passed derivations on one by one would already have sent the first when it met the
         // second.
         t.tell(std::make_shared<RecordType42DestinationsCommand>(
             RecordType42DestinationsCommandKeys{.walletId = "w1", .derivations = {full, noInvoice}, .requestId = "r-1"}));
       },
       [](PaymentHandlersTest& t) {
         EXPECT_TRUE(t.library->sent.empty());
         auto a = t.lastSent<Type42DestinationsRecordedEvent>();
         ASSERT_TRUE(a);
         // `rfind(prefix, 0)` looks for a match at position 0 alone, so a result of 0 means
         // "starts with". The reason after the prefix is left open, and is printed if the check
         // fails.
         EXPECT_EQ(a->error.value_or("").rfind("A derivation is not readable: ", 0), 0u) << a->error.value_or("");
         EXPECT_EQ(a->requestId, std::optional<std::string>("r-1"));
       }},
      {"a derivation without an anchor context is readable",
       [&](PaymentHandlersTest& t) {
         t.tell(std::make_shared<RecordType42DestinationsCommand>(
             RecordType42DestinationsCommandKeys{.walletId = "w1", .derivations = {full}, .requestId = "r-2"}));
       },
       [](PaymentHandlersTest& t) {
         auto told = t.lastTold<lib::RecordType42DestinationsCommand>();
         ASSERT_TRUE(told);
         EXPECT_EQ(told->requestId, "r-2");
         // The count shows that the derivation was kept and not silently dropped for its missing
         // anchor context.
         EXPECT_EQ(told->derivations.size(), 1u);
       }},
      {"a message to sign that is not hex is refused by the dispatch",
       [&](PaymentHandlersTest& t) {
         // "xyz0" has an even length, so it is the characters that make it unreadable and not the
         // number of digits.
         t.tell(std::make_shared<SignWithAnchorKeyCommand>(SignWithAnchorKeyCommandKeys{
             .walletId = "w1", .anchorContextHex = "c0", .messageHex = "xyz0", .requestId = "r-3"}));
       },
       [](PaymentHandlersTest& t) {
         EXPECT_TRUE(t.library->sent.empty());
         // Unreadable hex does not come back as a failed AnchorSignedEvent. The answer is the
         // general WalletErrorEvent, whose text begins with the name of the command.
         EXPECT_FALSE(t.lastSent<AnchorSignedEvent>());
         EXPECT_EQ(t.lastSent<WalletErrorEvent>()->error.rfind("Error handling SignWithAnchorKeyCommand: ", 0), 0u);
       }},
      {"an anchor context of odd length is refused by the dispatch",
       [&](PaymentHandlersTest& t) {
         // "abc" holds valid hex digits but makes one and a half bytes, so here the length alone
         // is at fault.
         t.tell(std::make_shared<IssueAnchorKeyCommand>(
             IssueAnchorKeyCommandKeys{.walletId = "w1", .anchorContextHex = "abc", .requestId = "r-4"}));
       },
       [](PaymentHandlersTest& t) {
         EXPECT_TRUE(t.library->sent.empty());
         EXPECT_FALSE(t.lastSent<AnchorKeyIssuedEvent>());
         EXPECT_TRUE(t.lastSent<WalletErrorEvent>());
       }},
      {"a cancel never forces",
       [&](PaymentHandlersTest& t) {
         // The command is built with neither a force flag nor a source. The values checked below
         // are therefore what the library receives when the request names none.
         t.tell(std::make_shared<CancelDeferredPaymentCommand>(
             CancelDeferredPaymentCommandKeys{.walletId = "w1", .txid = "t1", .requestId = "r-5"}));
       },
       [](PaymentHandlersTest& t) {
         auto cancel = t.lastTold<lib::CancelDeferredPaymentCommand>();
         ASSERT_TRUE(cancel);
         EXPECT_FALSE(cancel->force);
         EXPECT_EQ(cancel->requestId, "r-5");
         EXPECT_EQ(cancel->source, wallet::DeferredPaymentNetworkSource::arc);
       }},
      {"a split without a largest count leaves the choice to the library",
       [&](PaymentHandlersTest& t) {
         // The smallest part size is left unset on purpose, to see that it stays unset on the way
         // to the library.
         t.tell(std::make_shared<SplitUTXOsToBenfordCommand>(
             SplitUTXOsToBenfordCommandKeys{.walletId = "w1", .targetUtxoCount = 4, .partSats = 1500}));
       },
       [](PaymentHandlersTest& t) {
         auto split = t.lastTold<lib::SplitUTXOsCommand>();
         ASSERT_TRUE(split);
         EXPECT_EQ(split->targetUtxoCount, 4);
         EXPECT_EQ(split->partSats, std::optional<BigInt>(BigInt(1500)));
         // An unset minimum must arrive as nullopt. A zero would be a limit the caller did not ask
         // for.
         EXPECT_EQ(split->minPartSats, std::nullopt);
         EXPECT_TRUE(t.logs.contains("📤 Benford split command sent"));
       }},
      {"an unlock whose library reply failed after building keeps its txid",
       [&](PaymentHandlersTest& t) {
         // Scripts a reply for the unlock command alone; nullopt for other requests means that
         // this script has no answer for them.
         t.library->autoAnswer = [](const lib::CoordinatorRequest& r) -> std::optional<ScriptedWorkerLibrary::Outcome> {
           if (!dynamic_cast<const lib::UnlockCoinsCommand*>(&r)) return std::nullopt;
           // The reply is an ordinary event that reports failure and still carries a txid, as when
           // a transaction was built but its broadcast was refused.
           return ScriptedWorkerLibrary::Outcome{
               std::make_shared<lib::CoinsUnlockedEvent>(
                   r.requestId, lib::CoinsUnlockedEventFields{.walletId = "w1", .txid = "t-unlock", .success = false,
                                                              .error = "broadcast refused",
                                                              .errorCode = wallet::OlvaneErrorCode::coinsInUse}),
               nullptr};
         };
         t.tell(std::make_shared<UnlockCoinsCommand>(UnlockCoinsCommandKeys{.walletId = "w1", .utxoKey = "aa:0"}));
       },
       [](PaymentHandlersTest& t) {
         auto a = t.lastSent<CoinsUnlockedEvent>();
         ASSERT_TRUE(a);
         EXPECT_FALSE(a->success);
         // The txid has to survive the failure, since it names a transaction that was already
         // built. The key "aa:0" comes from the command, as the scripted reply does not set one,
         // and the library's error code arrives as the worker's own `ErrorCode`.
         EXPECT_EQ(a->transactionId, std::optional<std::string>("t-unlock"));
         EXPECT_EQ(a->utxoKey, "aa:0");
         EXPECT_EQ(a->errorCode, std::optional<ErrorCode>(ErrorCode::coinsInUse));
         // A search instead of an equality check, so the handler may put words around the
         // library's text.
         EXPECT_NE(a->error.value_or("").find("broadcast refused"), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh start here, because several checks expect empty records and would
    // see messages left by the case before. A failed ASSERT inside a lambda leaves that lambda
    // alone, so the cases after it still run, and the trace above names the one that failed.
    ready();
    c.run(*this);
    c.check(*this);
  }
}

// Follows one lock from the request to the library's reply, with 200 of its 360 seconds gone
// before the reply comes.
TEST_F(PaymentHandlersTest, LockIsAskedForSixMinutesAndALateReplyStillLocks) {
  auto lock = std::make_shared<LockCoinsCommand>(LockCoinsCommandKeys{.walletId = "w1", .sats = 5000, .lockHeight = 900});
  tell(lock);
  ASSERT_EQ(library->sent.size(), 1u);
  EXPECT_TRUE(library->sent[0].asked);
  EXPECT_EQ(library->sent[0].timeout, std::optional<Duration>(Duration::seconds(360)));
  auto asked = lastTold<lib::LockCoinsCommand>();
  // The library's request carries the message id of the user-interface command. The reply below is
  // matched by this id, and the final event returns it.
  EXPECT_EQ(asked->requestId, lock->messageId());
  EXPECT_EQ(asked->sats, BigInt(5000));

  // At 200 seconds the request is still open, with 160 left, so neither a result nor a timeout may
  // have been sent.
  loop->advance(Duration::seconds(200));
  EXPECT_FALSE(lastSent<CoinsLockedEvent>());
  ASSERT_TRUE(library->answer(asked->requestId,
                              std::make_shared<lib::CoinsLockedEvent>(
                                  asked->requestId, lib::CoinsLockedEventFields{.walletId = "w1",
                                                                                .txid = "t-lock",
                                                                                .ownerAddress = "owner-addr",
                                                                                .success = true})));
  // The answer only settles the request; the waiting handler goes on when the loop runs.
  loop->runUntilIdle();
  auto locked = lastSent<CoinsLockedEvent>();
  ASSERT_TRUE(locked);
  EXPECT_TRUE(locked->success);
  EXPECT_EQ(locked->requestId, lock->messageId());
  EXPECT_EQ(locked->transactionId, std::optional<std::string>("t-lock"));
  EXPECT_EQ(locked->ownerAddress, std::optional<std::string>("owner-addr"));
  // The scripted reply names neither the amount nor the height, so 5000 and 900 must come from the
  // original command. The handler has to hold on to it across the wait.
  EXPECT_EQ(locked->sats, 5000);
  EXPECT_EQ(locked->lockHeight, 900);
}

// Leaves two requests without a reply and watches each one end at its own time: the quote by 180
// seconds, the unlock after that and by 360.
TEST_F(PaymentHandlersTest, UnlockAndQuoteWaitTheLibrarysOwnLimits) {
  tell(std::make_shared<UnlockCoinsCommand>(UnlockCoinsCommandKeys{.walletId = "w1", .utxoKey = "bb:1"}));
  tell(std::make_shared<QuoteUnlockFeeQuery>(QuoteUnlockFeeQueryKeys{.lockingScriptLength = 120}));
  ASSERT_EQ(library->sent.size(), 2u);
  // Detached: the second was taken while the first still waits.
  EXPECT_EQ(library->sent[0].timeout, std::nullopt);
  // No limit is passed with either request, unlike the 360 seconds named for a lock, so the waits
  // below come from the library's side.
  EXPECT_EQ(library->sent[1].timeout, std::nullopt);
  loop->advance(Duration::seconds(180));
  auto quote = lastSent<UnlockFeeQuotedEvent>();
  ASSERT_TRUE(quote);
  // A quote that failed has no fee at all; a zero would read as a free unlock. The error names the
  // library's command, not the query that was told to the worker.
  EXPECT_EQ(quote->fee, std::nullopt);
  EXPECT_NE(quote->error.value_or("").find("No reply to QuoteUnlockFeeCommand"), std::string::npos);
  EXPECT_FALSE(lastSent<CoinsUnlockedEvent>());
  // Brings the total to 180 + 180 = 360 seconds, by which the unlock must have been answered with
  // a failure.
  loop->advance(Duration::seconds(180));
  EXPECT_FALSE(lastSent<CoinsUnlockedEvent>()->success);
}

// Shows two ways of answering before the start: a quote gets its own event with an error, while
// lock and unlock get the general WalletErrorEvent.
TEST_F(PaymentHandlersTest, CoinRequestsBeforeInitialization) {
  uninitialized();
  tell(std::make_shared<QuoteUnlockFeeQuery>(QuoteUnlockFeeQueryKeys{.lockingScriptLength = 100}));
  auto quote = lastSent<UnlockFeeQuotedEvent>();
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->fee, std::nullopt);
  EXPECT_TRUE(quote->error.has_value());

  struct Case {
    const char* name;
    runtime::MessagePtr message;
  };
  const Case cases[] = {
      {"lock", std::make_shared<LockCoinsCommand>(LockCoinsCommandKeys{.walletId = "w1", .sats = 1, .lockHeight = 2})},
      {"unlock", std::make_shared<UnlockCoinsCommand>(UnlockCoinsCommandKeys{.walletId = "w1", .utxoKey = "aa:0"})},
  };
  for (const Case& c : cases) {
    // Emptied on each turn, so that the count below covers this message alone.
    sent.clear();
    tell(c.message);
    // Runs past the 360 seconds a lock may take. If a request had been left waiting, its timeout
    // would show up as a second message and break the count of one.
    loop->advance(Duration::seconds(400));
    ASSERT_EQ(sent.size(), 1u) << c.name;
    auto error = std::dynamic_pointer_cast<const WalletErrorEvent>(sent[0]);
    ASSERT_TRUE(error) << c.name;
    const std::string suffix = "VadUzored not initialized";
    EXPECT_EQ(error->error.substr(error->error.size() - suffix.size()), suffix) << c.name;
  }
  EXPECT_TRUE(sentOf<CoinsLockedEvent>().empty());
  EXPECT_TRUE(sentOf<CoinsUnlockedEvent>().empty());
}

// Lists the token outputs of one plugin from rows written straight into the wallet database, then
// adds a row whose metadata cannot be parsed.
TEST_F(PaymentHandlersTest, TokenOutputsOfOnePlugin) {
  auto put = [&](std::string txid, std::string status, std::optional<std::string> metadata,
                 std::optional<std::string> spentIn = std::nullopt) {
    wallet::BitcoinUtxoEntity row;
    row.walletId = "w1";
    row.txid = txid;
    // The key is the txid with output 0, for instance "aa:0", so a new row needs a txid of its
    // own.
    row.utxoKey = txid + ":0";
    row.satoshis = "1";
    row.scriptPubKey = "51";
    row.status = std::move(status);
    row.pluginMetadataJson = std::move(metadata);
    row.spentInTxId = std::move(spentIn);
    wallet::bitcoinUtxoEntitys(*walletDb()).put(row);
  };
  // Of these four rows "aa" alone is listed. "bb" differs from it by having been spent in "cc",
  // "dd" belongs to another plugin, and the metadata of "ee" is an array where an object is
  // needed.
  put("aa", "available", R"({"pluginId":"pushdrop"})");
  put("bb", "available", R"({"pluginId":"pushdrop"})", std::string("cc"));
  put("dd", "pending", R"({"pluginId":"other"})");
  put("ee", "available", R"([{"pluginId":"pushdrop"}])");
  auto list = std::make_shared<ListTokenOutputsQuery>(
      ListTokenOutputsKeys{.walletId = "w1", .pluginId = "pushdrop", .requestId = "r-t"});
  tell(list);
  auto listed = lastSent<TokenOutputsListedEvent>();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->success);
  ASSERT_EQ(listed->outputs.size(), 1u);
  EXPECT_EQ(listed->outputs[0].txid, "aa");

  // Text that is not JSON is treated more strictly than JSON of the wrong shape: the array in "ee"
  // was passed over, but this row fails the whole query.
  put("ff", "available", "not json");
  tell(list);
  listed = lastSent<TokenOutputsListedEvent>();
  EXPECT_FALSE(listed->success);
  // "aa" is still in the database, yet a failed listing returns nothing, so a caller cannot take a
  // partial list for a full one.
  EXPECT_TRUE(listed->outputs.empty());
  EXPECT_EQ(listed->requestId, "r-t");
  EXPECT_TRUE(listed->error.has_value());
}

// Traces an archive stamp to the payment it asks of the library, with the wallet left for the
// worker to choose.
TEST_F(PaymentHandlersTest, ArchiveStampPaysThreeDataOutputsFromTheOldestWallet) {
  addWallet("w-new", 1);
  addWallet("w-old", 30);
  // The empty wallet id is what makes the worker choose. "w-old" is expected though it was added
  // last, so the order of adding does not decide.
  tell(std::make_shared<TimestampArchiveCommand>(
      TimestampArchiveKeys{.archiveId = "arch-1", .walletId = "", .fileHashes = {"aa11", "bb22"}}));
  auto paid = lastTold<lib::PayInvoiceCommand>();
  ASSERT_TRUE(paid);
  EXPECT_EQ(paid->walletId, "w-old");
  // No amount and no addresses: the payment consists of the data outputs given in `outputSpecs`.
  EXPECT_EQ(paid->amount, BigInt(0));
  EXPECT_TRUE(paid->addresses.empty());
  // The archive id is followed by a further part that the test leaves open, so the prefix alone is
  // compared.
  EXPECT_EQ(paid->invoiceId.rfind("ts-arch-1-", 0), 0u) << paid->invoiceId;
  ASSERT_TRUE(paid->outputSpecs);
  ASSERT_EQ(paid->outputSpecs->size(), 3u);
  auto header = std::dynamic_pointer_cast<const wallet::OPReturnOutputSpec>((*paid->outputSpecs)[0]);
  ASSERT_TRUE(header);
  // The first chunk of the first output is text held as raw bytes, so it is turned back into a
  // string to compare it.
  const Bytes protocol = header->dataChunks()[0];
  EXPECT_EQ(std::string(protocol.begin(), protocol.end()), "tollamere.ts.v1");
  EXPECT_TRUE(logs.contains("📤 Timestamp BEEF request sent (invoiceId: " + paid->invoiceId + ")"));
}

TEST_F(PaymentHandlersTest, ArchiveStampWaitsHalfAMinuteForTheKeys) {
  uninitialized();
  // The worker is started, but the library is not made ready, so the keys stay missing for the
  // whole test.
  initialize(initKeys());
  tell(std::make_shared<TimestampArchiveCommand>(TimestampArchiveKeys{.archiveId = "arch-2", .walletId = "w1"}));
  // The two steps pin the limit exactly: nothing at 29 seconds, and the failure at 29 + 1 = 30.
  loop->advance(Duration::seconds(29));
  EXPECT_FALSE(lastSent<TimestampArchiveCompletedEvent>());
  loop->advance(Duration::seconds(1));
  auto done = lastSent<TimestampArchiveCompletedEvent>();
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->success);
  EXPECT_EQ(done->archiveId, "arch-2");
  EXPECT_EQ(done->error,
            std::optional<std::string>("Wallet keys not ready. Please wait for wallet initialization to complete."));
  EXPECT_TRUE(library->sentOf<lib::PayInvoiceCommand>().empty());
}

// Tells twelve kinds of request to a worker that was not started and expects each to be answered
// by its own result event, not by a general error.
TEST_F(PaymentHandlersTest, KeyAndHeldPaymentRequestsBeforeInitializationAreAnsweredThemselves) {
  uninitialized();
  // Many of these leave out inputs such as the anchor context or the message to sign. The answer
  // must still speak of the missing start, so that state has to be reported ahead of complaints
  // about the input.
  const std::vector<runtime::MessagePtr> messages = {
      std::make_shared<CheckDeferredPaymentStatusCommand>(
          CheckDeferredPaymentStatusCommandKeys{.walletId = "w1", .txid = "t", .requestId = "r"}),
      std::make_shared<CancelDeferredPaymentCommand>(
          CancelDeferredPaymentCommandKeys{.walletId = "w1", .txid = "t", .requestId = "r"}),
      std::make_shared<ReclaimDeferredPaymentCommand>(
          ReclaimDeferredPaymentCommandKeys{.walletId = "w1", .txid = "t", .requestId = "r"}),
      std::make_shared<BroadcastDeferredPaymentCommand>(
          BroadcastDeferredPaymentCommandKeys{.walletId = "w1", .txid = "t", .requestId = "r"}),
      std::make_shared<SplitUTXOsToBenfordCommand>(SplitUTXOsToBenfordCommandKeys{.walletId = "w1", .targetUtxoCount = 3}),
      std::make_shared<DeriveType42DestinationCommand>(
          DeriveType42DestinationCommandKeys{.walletId = "w1", .anchorPublicKey = kAnchorKey, .requestId = "r"}),
      std::make_shared<RecordType42DestinationsCommand>(RecordType42DestinationsCommandKeys{.walletId = "w1", .requestId = "r"}),
      std::make_shared<IssueAnchorKeyCommand>(IssueAnchorKeyCommandKeys{.walletId = "w1", .requestId = "r"}),
      std::make_shared<SignWithAnchorKeyCommand>(SignWithAnchorKeyCommandKeys{.walletId = "w1", .requestId = "r"}),
      std::make_shared<Brc100KeyOperationCommand>(Brc100KeyOperationCommandKeys{.walletId = "w1", .requestId = "r"}),
      std::make_shared<TimestampArchiveCommand>(TimestampArchiveKeys{.archiveId = "a", .walletId = "w1"}),
      std::make_shared<RecordType42AddressesCommand>(RecordType42AddressesCommandKeys{.walletId = "w1", .requestId = "r"}),
  };
  // Matched to `messages` by position: the split command at index 4 expects
  // "BenfordSplitCompleted" at index 4. A message added above needs its answer at the same place
  // here.
  const std::vector<std::string> answers = {
      "DeferredPaymentStatus", "DeferredPaymentCancelled", "DeferredPaymentReclaimed", "DeferredPaymentBroadcast",
      "BenfordSplitCompleted", "Type42DestinationDerived", "Type42DestinationsRecorded", "AnchorKeyIssued",
      "AnchorSigned", "Brc100KeyOperationResult", "TimestampArchiveCompleted", "Type42AddressesRecorded"};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    sent.clear();
    tell(messages[i]);
    ASSERT_EQ(sent.size(), 1u) << answers[i];
    EXPECT_EQ(sent[0]->messageType(), answers[i]);
    // Fields are read by name, so one loop can check twelve event classes. The text check has to
    // come before `asText()` is used.
    const Value error = sent[0]->valueOf("error");
    ASSERT_TRUE(error.isText()) << answers[i];
    EXPECT_NE(error.asText().find("Wallet not initialized"), std::string::npos) << answers[i];
    EXPECT_EQ(sent[0]->valueOf("success"), Value(false)) << answers[i];
  }
  EXPECT_TRUE(library->sent.empty());
}

}  // namespace
}  // namespace qm::app::worker::testing
