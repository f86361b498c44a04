/*
 * Checks the lifecycle messages as a map contract: which keys each message writes, which ones a
 * reader insists on, what the others fall back to, and which values must not show in a log line.
 * One builder supplies well-filled samples to the first two tests. The next two feed hand-written
 * maps to WalletMessageRegistry::fromJson, which picks the message class by "type", and look at
 * what comes out or what is thrown. The last builds its messages directly and compares their text
 * form with their map form. Each test makes its own loop first, and those that read maps register
 * the message types before reading.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/wallet_worker/catalogue_test_support.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "app/wallet_worker/wallet_message_registry.h"
#include "platform/log/errors.h"

namespace qm::app::worker {
namespace {

using testing::catalogueLoop;
using testing::mapOf;
using testing::ownKeys;
using testing::secretOf;
using testing::withoutTime;

// Builds the samples shared by the read-back test and the required-keys test, new at each call.
// Where a key has a default, a sample mostly carries something else: enableP2P is false against a
// default of true, gapLimit is 1 against 20. If such a key were lost on the way, the default would
// come back and differ from the sample. A message type added to the header needs a sample here and
// a row in the required-keys table.
std::vector<WalletMessagePtr> lifecycleMessagesWithEveryKey() {
  // Counts within one message are given different numbers (3, 40, 43, 7 and 9 in the import
  // progress), so that two keys mixed up can be told apart. The header checkpoint holds both a 0
  // and a 255, the two ends of a byte's range. Some samples pair values that would not normally
  // meet, such as success true with an error text: the keys are carried independently of each
  // other, and no rule between them is applied here.
  return {
      std::make_shared<InitializeWalletMessage>(InitializeWalletKeys{
          .dbDirectory = "/docs",
          .dbInstanceName = "wallet_main",
          .networkType = "regtest",
          .enableP2P = false,
          .startHeight = 812000,
          .bitcoinNodeAddress = std::vector<std::string>{"127.0.0.1:18444"},
          .testMode = true,
          .peerId = "peer",
          .cdnBaseUrl = "https://headers.example",
          .arcBaseUrl = "https://arc.example",
          .blockExplorerHost = "https://explorer.example",
          .nodeRpcUrl = "http://127.0.0.1:18443",
          .nodeRpcUser = "rpcuser",
          .nodeRpcPassword = secretOf("rpc-password-1"),
          .headerCheckpoint = Bytes{1, 2, 3, 0, 255},
          .headerBackfillAllowed = false}),
      std::make_shared<UpdatePeerIdCommand>(UpdatePeerIdKeys{.peerId = "12D3Koo"}),
      std::make_shared<SetActiveWalletCommand>(SetActiveWalletKeys{.walletId = "w1"}),
      std::make_shared<ShutdownWalletCommand>(),
      std::make_shared<WalletInitializedEvent>(WalletInitializedKeys{.success = false, .error = "boom"}),
      std::make_shared<WalletStatusEvent>(WalletStatusKeys{.status = "read_model_behind",
                                                           .message = "Bad state: disk I/O error",
                                                           .eventType = "wallet.utxo.received"}),
      std::make_shared<WalletErrorEvent>(WalletErrorKeys{
          .error = "bad", .stackTrace = "#0", .walletId = "w1", .errorCode = ErrorCode::walletNoAnswer}),
      std::make_shared<CreateWalletCommand>(CreateWalletKeys{.walletId = "w1",
                                                             .walletName = "Main",
                                                             .mnemonic = secretOf("abandon ability"),
                                                             .xpriv = secretOf("xprv9s21"),
                                                             .wif = secretOf("L1aW4"),
                                                             .walletMetadata = mapOf({{"source", "test"}})}),
      std::make_shared<WalletCreatedEvent>(WalletCreatedKeys{
          .walletId = "w1", .walletName = "Main", .rootAddress = "1Abc", .success = false, .error = "no",
          .walletKept = true}),
      std::make_shared<DeleteWalletCommand>(DeleteWalletKeys{.walletId = "w1", .reason = "empty import removed"}),
      std::make_shared<WalletDeletedEvent>(WalletDeletedKeys{.walletId = "w1", .success = false, .error = "still present"}),
      std::make_shared<RenameWalletCommand>(RenameWalletKeys{.walletId = "w1", .name = "Savings"}),
      std::make_shared<WalletRenamedEvent>(WalletRenamedKeys{
          .requestId = "1_2", .walletId = "w1", .name = "Savings", .success = false, .error = "taken"}),
      std::make_shared<GenerateAddressCommand>(GenerateAddressKeys{.walletId = "w1", .label = "Get paid"}),
      std::make_shared<AddressGeneratedEvent>(AddressGeneratedKeys{.requestId = "1_2",
                                                                   .walletId = "w1",
                                                                   .success = false,
                                                                   .address = "1Abc",
                                                                   .error = "locked",
                                                                   .errorCode = ErrorCode::walletNotReady}),
      std::make_shared<ImportWalletCommand>(ImportWalletKeys{
          .walletId = "w2",
          .walletName = "Old",
          .xpriv = secretOf("xprv9s21"),
          .wif = secretOf("L1aW4"),
          .gapLimit = 1,
          .networkType = "mainnet",
          .resume = true,
          .addresses = std::vector<std::string>{"1A", "1B"},
          .lockKeyWifs = {secretOf("KwDi"), secretOf("L5oL")},
          .deferHistory = true}),
      std::make_shared<WalletImportProgressEvent>(WalletImportProgressKeys{.walletId = "w2",
                                                                           .phase = "discovery",
                                                                           .step = wallet::ImportStep::fetching,
                                                                           .message = "Fetching",
                                                                           .progress = 0.25,
                                                                           .addressesFound = 3,
                                                                           .totalAddresses = 40,
                                                                           .addressesLookedUp = 43,
                                                                           .transactionsProcessed = 7,
                                                                           .totalTransactions = 9}),
      std::make_shared<WalletImportQueuedEvent>(WalletImportQueuedKeys{.walletId = "w2", .behindWalletId = "w1"}),
      std::make_shared<WalletImportUTXOConfirmedEvent>(
          WalletImportUTXOConfirmedKeys{.walletId = "w2", .txid = "aa", .vout = 3, .success = true, .error = "x"}),
      std::make_shared<WalletImportTransactionConfirmedEvent>(
          WalletImportTransactionConfirmedKeys{.walletId = "w2", .txid = "aa", .success = true, .error = "x"}),
      std::make_shared<WalletImportCompletedEvent>(WalletImportCompletedKeys{.walletId = "w2",
                                                                             .success = false,
                                                                             .error = "cancelled",
                                                                             .errorCode = ErrorCode::importCancelled,
                                                                             .addressCount = 4,
                                                                             .addressesLookedUp = 64,
                                                                             .transactionCount = 5,
                                                                             .transactionsSkipped = 1,
                                                                             .transactionsFailed = 2,
                                                                             .historyDeferred = true,
                                                                             .walletKept = true,
                                                                             .walletUnknown = true}),
  };
}

// Sends the filled samples through the shared write-and-read check. A key added to a Keys struct
// is covered once a sample sets it to something other than its default.
TEST(LifecycleMessages, EveryKeyWrittenAndReadBack) {
  // Held in a named local so that it lives until the test ends; a discarded result would be
  // destroyed at the end of this statement, before any message is made.
  auto loop = catalogueLoop();
  // Each test that goes through the registry registers for itself, so it can be run alone. Run
  // together in one process, the tests make this call several times, so it has to bear repetition.
  registerTollamereV2MessageTypes();
  testing::expectEveryKeyReadBack(lifecycleMessagesWithEveryKey());
}

// Pins the line between required and optional keys. In the key tables, text, flag, integer and
// real make a key required, while the opt and Or forms and errorCode do not.
TEST(LifecycleMessages, ExactlyTheRequiredKeysAreRequired) {
  auto loop = catalogueLoop();
  registerTollamereV2MessageTypes();
  // Indexed by the message's type name, with the keys that have no fallback. The rows follow the
  // key tables and not the meaning of a message: WalletImportProgress lists addressesFound, read
  // with key::integer, but not addressesLookedUp, read with key::intOr and so 0 when absent.
  // ShutdownWallet has no keys, hence its empty set. Moving a key to or from this table changes
  // which maps from the other side can still be read.
  const std::map<std::string, std::set<std::string>> required = {
      {"InitializeWallet", {"dbDirectory", "dbInstanceName", "networkType"}},
      {"UpdatePeerId", {"peerId"}},
      {"SetActiveWallet", {"walletId"}},
      {"ShutdownWallet", {}},
      {"WalletInitialized", {"success"}},
      {"WalletStatus", {"status", "message"}},
      {"WalletError", {"error"}},
      {"CreateWallet", {"walletId", "walletName"}},
      {"WalletCreated", {"walletId", "walletName", "rootAddress"}},
      {"DeleteWallet", {"walletId"}},
      {"WalletDeleted", {"walletId"}},
      {"RenameWallet", {"walletId", "name"}},
      {"WalletRenamed", {"requestId", "walletId", "name"}},
      {"GenerateAddress", {"walletId"}},
      {"AddressGenerated", {"requestId", "walletId"}},
      {"ImportWallet", {"walletName"}},
      {"WalletImportProgress",
       {"walletId", "phase", "message", "progress", "addressesFound", "totalAddresses", "transactionsProcessed",
        "totalTransactions"}},
      {"WalletImportQueued", {"walletId"}},
      {"WalletImportUTXOConfirmed", {"walletId", "txid", "vout", "success"}},
      {"WalletImportTransactionConfirmed", {"walletId", "txid", "success"}},
      {"WalletImportCompleted", {"walletId", "success", "addressCount", "transactionCount"}},
  };
  testing::expectRequiredKeys(lifecycleMessagesWithEveryKey(), required);
}

// Reads maps that carry little more than the required keys, writes each rebuilt message again and
// compares the result, so that one comparison covers both the default a reader fills in and the
// way an unset key is written.
TEST(LifecycleMessages, RequiredKeysOnlyReadWithTheirDefaults) {
  auto loop = catalogueLoop();
  registerTollamereV2MessageTypes();
  // The name is free text for the failure output; the message class is chosen by the "type" entry
  // of the input.
  struct Case {
    const char* name;
    ValueMap input;
    Value written;  // the keys after the envelope, as the rebuilt message writes them
  };
  // Unset keys are written in two ways. Most optional keys appear with a null, such as "error" or
  // "label"; an unset errorCode, step or missCause is left out altogether, so the expected maps do
  // not mention it. An unknown name for a code or a step ("noSuchCode", "unheardOf") reads as
  // unset and does not fail, so it is gone when the message is written again. An absent
  // lockKeyWifs becomes an empty list, not a null, because its member is a plain vector.
  const Case cases[] = {
      {"InitializeWallet",
       mapOf({{"type", "InitializeWallet"}, {"dbDirectory", "/d"}, {"dbInstanceName", "i"}, {"networkType", "mainnet"}}),
       Value::map({{"dbDirectory", "/d"},
                   {"dbInstanceName", "i"},
                   {"networkType", "mainnet"},
                   {"enableP2P", true},
                   {"startHeight", 0},
                   {"bitcoinNodeAddress", Value()},
                   {"testMode", false},
                   {"peerId", Value()},
                   {"cdnBaseUrl", Value()},
                   {"arcBaseUrl", Value()},
                   {"blockExplorerHost", Value()},
                   {"nodeRpcUrl", Value()},
                   {"nodeRpcUser", Value()},
                   {"nodeRpcPassword", Value()},
                   {"headerCheckpoint", Value()},
                   {"headerBackfillAllowed", true}})},
      {"ShutdownWallet", mapOf({{"type", "ShutdownWallet"}}), Value::emptyMap()},
      {"WalletInitialized", mapOf({{"type", "WalletInitialized"}, {"success", true}}),
       Value::map({{"success", true}, {"error", Value()}})},
      {"WalletError without a code writes none", mapOf({{"type", "WalletError"}, {"error", "e"}}),
       Value::map({{"error", "e"}, {"stackTrace", Value()}, {"walletId", Value()}})},
      {"WalletError with an unknown code", mapOf({{"type", "WalletError"}, {"error", "e"}, {"errorCode", "noSuchCode"}}),
       Value::map({{"error", "e"}, {"stackTrace", Value()}, {"walletId", Value()}})},
      {"WalletError with a known code", mapOf({{"type", "WalletError"}, {"error", "e"}, {"errorCode", "walletNoAnswer"}}),
       Value::map({{"error", "e"}, {"stackTrace", Value()}, {"walletId", Value()}, {"errorCode", "walletNoAnswer"}})},
      {"CreateWallet", mapOf({{"type", "CreateWallet"}, {"walletId", "w"}, {"walletName", "n"}}),
       Value::map({{"walletId", "w"},
                   {"walletName", "n"},
                   {"mnemonic", Value()},
                   {"xpriv", Value()},
                   {"wif", Value()},
                   {"walletMetadata", Value()}})},
      {"WalletCreated reads as a success",
       mapOf({{"type", "WalletCreated"}, {"walletId", "w"}, {"walletName", ""}, {"rootAddress", ""}}),
       Value::map({{"walletId", "w"},
                   {"walletName", ""},
                   {"rootAddress", ""},
                   {"success", true},
                   {"error", Value()},
                   {"walletKept", false},
                   {"walletUnknown", false}})},
      {"WalletRenamed reads as a success",
       mapOf({{"type", "WalletRenamed"}, {"requestId", "r"}, {"walletId", "w"}, {"name", "n"}}),
       Value::map({{"requestId", "r"}, {"walletId", "w"}, {"name", "n"}, {"success", true}, {"error", Value()}})},
      {"AddressGenerated reads as a success", mapOf({{"type", "AddressGenerated"}, {"requestId", "r"}, {"walletId", "w"}}),
       Value::map({{"requestId", "r"}, {"walletId", "w"}, {"success", true}, {"address", Value()}, {"error", Value()}})},
      {"GenerateAddress", mapOf({{"type", "GenerateAddress"}, {"walletId", "w"}}),
       Value::map({{"walletId", "w"}, {"label", Value()}})},
      {"ImportWallet with only a name", mapOf({{"type", "ImportWallet"}, {"walletName", "n"}}),
       Value::map({{"walletId", Value()},
                   {"walletName", "n"},
                   {"xpriv", Value()},
                   {"wif", Value()},
                   {"gapLimit", 20},
                   {"networkType", Value()},
                   {"resume", false},
                   {"addresses", Value()},
                   {"lockKeyWifs", Value::emptyList()},
                   {"deferHistory", false}})},
      {"WalletImportProgress: no step, a whole progress",
       mapOf({{"type", "WalletImportProgress"},
              {"walletId", "w"},
              {"phase", "import"},
              {"step", "unheardOf"},
              {"message", "m"},
              {"progress", 1},
              {"addressesFound", 1},
              {"totalAddresses", 2},
              {"transactionsProcessed", 3},
              {"totalTransactions", 4}}),
       Value::map({{"walletId", "w"},
                   {"phase", "import"},
                   {"message", "m"},
                   {"progress", 1.0},
                   {"addressesFound", 1},
                   {"totalAddresses", 2},
                   {"addressesLookedUp", 0},
                   {"transactionsProcessed", 3},
                   {"totalTransactions", 4}})},
      {"WalletImportCompleted counts default to 0",
       mapOf({{"type", "WalletImportCompleted"},
              {"walletId", "w"},
              {"success", true},
              {"addressCount", 2},
              {"transactionCount", 3}}),
       Value::map({{"walletId", "w"},
                   {"success", true},
                   {"error", Value()},
                   {"addressCount", 2},
                   {"addressesLookedUp", 0},
                   {"transactionCount", 3},
                   {"transactionsSkipped", 0},
                   {"transactionsFailed", 0},
                   {"historyDeferred", false},
                   {"walletKept", false},
                   {"walletUnknown", false}})},
  };
  for (const Case& c : cases) {
    // Declared outside the try block because the comparison after it needs the message.
    WalletMessagePtr read;
    // A map that cannot be read is reported under its case name and the loop goes on, so one bad
    // case does not hide the results of those after it.
    try {
      read = WalletMessageRegistry::fromJson(c.input);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
      // Without this the comparison below would dereference the pointer that was left null by the
      // exception.
      continue;
    }
    // The envelope is taken off first, as the expected values hold the message's own keys alone.
    // The map that came out is printed in full, since a difference is usually one key among many.
    EXPECT_EQ(ownKeys(read->toJson()), c.written) << c.name << "\n got " << ownKeys(read->toJson()).toString();
  }
  // A whole-number progress is kept as a real number.
  const auto progress = std::dynamic_pointer_cast<const WalletImportProgressEvent>(WalletMessageRegistry::fromJson(
      mapOf({{"type", "WalletImportProgress"}, {"walletId", "w"}, {"phase", "import"}, {"message", "m"},
             {"progress", 1}, {"addressesFound", 1}, {"totalAddresses", 2}, {"transactionsProcessed", 3},
             {"totalTransactions", 4}})));
  // Stops the test here if the registry gave another class, for which the cast yields null; the
  // lines below dereference the pointer.
  ASSERT_TRUE(progress);
  // Asks for the kind as well as the number. The member is a double, so comparing it with 1.0
  // would succeed even if the value were written out as the integer 1.
  EXPECT_TRUE(progress->valueOf("progress").isDouble());
  EXPECT_EQ(progress->progress, 1.0);
  // The input has no "step" at all here, while the table above gives an unknown one; both end as
  // no step.
  EXPECT_EQ(progress->step, std::nullopt);
}

// The counterpart of the defaults test: maps that must be refused, with TypeError, and not be
// filled in or converted.
TEST(LifecycleMessages, RequiredKeyMissingOrOfAnotherKindFails) {
  auto loop = catalogueLoop();
  registerTollamereV2MessageTypes();
  struct Case {
    const char* name;
    ValueMap input;
  };
  // A default stands in for an absent key, not for one of the wrong kind: startHeight falls back
  // to 0 when missing, yet the text "5" is neither parsed nor replaced by 0. A null does not
  // satisfy a required text. A vout of 1.5 is not cut to 1, although the other direction is
  // allowed, as a progress of 1 reads as 1.0. A failed WalletCreated still needs its rootAddress,
  // so the sender has to put in an empty text, which does read.
  const Case cases[] = {
      {"WalletCreated without rootAddress",
       mapOf({{"type", "WalletCreated"}, {"walletId", "w"}, {"walletName", "n"}})},
      {"failed WalletCreated without rootAddress",
       mapOf({{"type", "WalletCreated"}, {"walletId", "w"}, {"walletName", "n"}, {"success", false}, {"error", "e"}})},
      {"WalletImportCompleted without addressCount",
       mapOf({{"type", "WalletImportCompleted"}, {"walletId", "w"}, {"success", true}, {"transactionCount", 3}})},
      {"ImportWallet without walletName", mapOf({{"type", "ImportWallet"}})},
      {"InitializeWallet with a numeral start height",
       mapOf({{"type", "InitializeWallet"}, {"dbDirectory", "/d"}, {"dbInstanceName", "i"}, {"networkType", "m"},
              {"startHeight", "5"}})},
      {"WalletStatus with a null message", mapOf({{"type", "WalletStatus"}, {"status", "ready"}, {"message", Value()}})},
      {"WalletImportUTXOConfirmed with a real vout",
       mapOf({{"type", "WalletImportUTXOConfirmed"}, {"walletId", "w"}, {"txid", "t"}, {"vout", 1.5}, {"success", true}})},
      {"UpdatePeerId with a number", mapOf({{"type", "UpdatePeerId"}, {"peerId", 7}})},
  };
  for (const Case& c : cases) {
    // An exception of an unrelated type fails the case too, as does none. The check does not end
    // the test, so the remaining maps are still tried.
    EXPECT_THROW(WalletMessageRegistry::fromJson(c.input), TypeError) << c.name;
  }
}

// Guards the split between the two forms of a message: the text form may end up in a log and must
// hide key material, while the map form has to carry it to the other side.
TEST(LifecycleMessages, SecretsStayOutOfTheTextForm) {
  // The message types are not registered here, because nothing is read through the registry.
  auto loop = catalogueLoop();
  // Sets a plain user name beside the secret password, so that the end of the test can check that
  // the one is shown and the other is not.
  const InitializeWalletMessage init({.dbDirectory = "/d",
                                      .dbInstanceName = "i",
                                      .networkType = "regtest",
                                      .nodeRpcUser = "rpcuser",
                                      .nodeRpcPassword = secretOf("hunter2-rpc")});
  const CreateWalletCommand create(
      {.walletId = "w", .walletName = "n", .mnemonic = secretOf("legal winner thank year wave sausage")});
  // Covers both ways a secret is held in an import: the single optional one and the list. An
  // element of the list must be hidden just as a lone value is.
  const ImportWalletCommand import({.walletName = "n", .wif = secretOf("L1eP0dgnNXL6pbzkm8N9bX1zst5mshMJ9gqkYnUpjYPI3ENo0JUF"),
                                    .lockKeyWifs = {secretOf("KwCfBb50ZjDjuYpUogQAkT8QzuaNhTr6oSyyl4Y7wSU48gBNtgJu")}});
  struct Case {
    // Points at the messages above, which outlive the table, through their common base, so that
    // one loop serves different classes.
    const WalletIsolateMessageBase* message;
    // Pieces from the start of each secret, not the whole. If a text form printed a shortened
    // value, a search for the full secret would miss it, but a search for "legal winner" would
    // still find it.
    std::vector<std::string> secrets;
  };
  const Case cases[] = {
      {&init, {"hunter2-rpc"}},
      {&create, {"legal winner"}},
      {&import, {"L1aW4aubDFB7", "KwDiBf89Qg"}},
  };
  for (const Case& c : cases) {
    const std::string text = c.message->toString();
    // Makes sure that the secret key was printed with its mark. Without this, the searches below
    // would also succeed on a text that left out the keys entirely.
    EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
    // Streaming is a second way into a log and is checked separately from toString, so that a
    // change to one of them alone is noticed.
    std::ostringstream streamed;
    streamed << *c.message;
    for (const std::string& secret : c.secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << c.message->messageType() << ": " << text;
      EXPECT_EQ(streamed.str().find(secret), std::string::npos) << c.message->messageType();
      // The map form that crosses to the other loop keeps it.
      EXPECT_NE(Value(c.message->toJson()).toString().find(secret), std::string::npos) << c.message->messageType();
    }
  }
  // Hiding goes key by key: an ordinary key of a message that also holds a secret stays readable.
  // This fails if the whole message is blanked or if nodeRpcUser is turned into a secret key.
  EXPECT_NE(init.toString().find("rpcuser"), std::string::npos);
}

}  // namespace
}  // namespace qm::app::worker
