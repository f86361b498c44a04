/*
 * Checks the wallet command classes on their own, with no wallet behind them: which constructions
 * are refused and with what text, how a command identifies itself, whether it owns the data handed
 * to it, and whether key material stays out of printed forms. constructionOf turns the outcome of
 * a constructor into a string that a table can compare. everyCommand supplies one sample per class
 * for the rules that hold across the whole set. Apart from these helpers and two constant key
 * texts the tests share nothing, and each one builds the commands it inspects.
 */
#include "wallet/core/wallet_commands.h"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/log/errors.h"

namespace qm::wallet {
namespace {

// Lets a test write key material as a literal. The secret holds the bytes of that text, so its
// size can later be compared with the length of the literal.
crypto::SecretBytes secret(std::string_view text) { return crypto::SecretBytes(crypto::textBytes(text)); }

// Eleven of the twelve words are the same, so a search for that single word also catches a phrase
// that was printed only in part.
const char* const kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// Serves both as input and as the text searched for in printed forms, so the two cannot drift
// apart.
const char* const kWif = "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn";

// The text of the error a construction throws, or "accepted".
std::string constructionOf(const std::function<void()>& build) {
  // Only Error and its subclasses become text. Any other exception leaves this function and fails
  // the calling test instead of being compared.
  try {
    build();
  } catch (const Error& e) {
    // The text includes whatever prefix the error class adds: argument errors arrive as "Invalid
    // argument(s): ...", while the metadata row below expects its message without one.
    return e.toString();
  }
  return "accepted";
}

// Each row holds a deferred construction and the exact text it must give, so a change of wording
// in the constructors has to be repeated here.
TEST(WalletCommandsTest, ConstructionChecks) {
  // The "ab:1" and 800000 in this message come from the receive helper below, which uses txid "ab"
  // and vout 1, and from the height its row passes in.
  const std::string pendingHeightText =
      "Invalid argument(s): ReceiveUTXOCommand for ab:1 carries blockHeight 800000 while initialStatus is pending. A "
      "block height is recorded only from a merkle proof that verified against our header chain, and a UTXO with such "
      "a proof is spendable. Pass initialStatus: UTXOStatus.available when a verified proof backs this height, or "
      "leave blockHeight (and confirmations) unset while the transaction is unproven, so the UTXO stays pending until "
      "a proof confirms it.";
  // Shared by the rows that hand in two kinds of key material at once, since the message does not
  // say which two collided.
  const std::string oneOf = "Invalid argument(s): Only one of mnemonic, wif, xpriv, or xpub can be specified";
  // Returns a closure instead of building at once, so that the throw happens inside constructionOf
  // and not while the table is being filled. The capture is by value because status and height are
  // parameters that are gone when the closure runs.
  auto receive = [](UTXOStatus status, std::optional<std::int64_t> height) {
    return [=] {
      ReceiveUTXOCommand("w",
                         {.txid = "ab", .vout = 1, .satoshis = 1000, .blockHeight = height, .initialStatus = status});
    };
  };
  // Deferred in the same way. The closure keeps its own copy of the fields.
  auto split = [](SplitUTXOsToBenfordFields fields) { return [=] { SplitUTXOsToBenfordCommand("w", fields); }; };
  // The name appears only in failure output; the build and result members decide the case.
  struct Case {
    const char* name;
    std::function<void()> build;
    std::string result;
  };
  // Limits are tested from both sides: a target of 1 fails and 2 passes, 100 passes and 101 fails.
  // The row with target 101 and maxUtxosToSplit 0 breaks two rules at once and expects the target
  // message, which fixes the order of the checks. A wallet without any key material is accepted.
  const Case cases[] = {
      {"phrase and empty WIF",
       [] { CreateWalletCommand("w", {.walletName = "n", .mnemonic = secret(kPhrase), .wif = secret("")}); },
       "accepted"},
      {"phrase and xpriv",
       [] { CreateWalletCommand("w", {.walletName = "n", .mnemonic = secret(kPhrase), .xpriv = secret("xprv9s21")}); },
       oneOf},
      {"WIF and xpub", [] { CreateWalletCommand("w", {.walletName = "n", .wif = secret(kWif), .xpub = "xpub661"}); },
       oneOf},
      {"no key material", [] { CreateWalletCommand("w", {.walletName = "n"}); }, "accepted"},
      {"metadata not a map", [] { CreateWalletCommand("w", {.walletName = "n", .walletMetadata = Value(3)}); },
       "expected map, got int"},
      {"available with a height", receive(UTXOStatus::available, 800000), "accepted"},
      {"pending without a height", receive(UTXOStatus::pending, std::nullopt), "accepted"},
      {"pending with a height", receive(UTXOStatus::pending, 800000), pendingHeightText},
      {"target 1", split({.targetUtxoCount = 1}), "Invalid argument(s): Target UTXO count must be at least 2"},
      {"target 2", split({.targetUtxoCount = 2}), "accepted"},
      {"target 100", split({.targetUtxoCount = 100}), "accepted"},
      {"target 101", split({.targetUtxoCount = 101}),
       "Invalid argument(s): Target UTXO count cannot exceed 100 (transaction size limits)"},
      {"target checked first", split({.targetUtxoCount = 101, .maxUtxosToSplit = 0}),
       "Invalid argument(s): Target UTXO count cannot exceed 100 (transaction size limits)"},
      {"maxUtxosToSplit 0", split({.targetUtxoCount = 5, .maxUtxosToSplit = 0}),
       "Invalid argument(s): maxUtxosToSplit must be at least 1"},
      {"maxUtxosToSplit 1", split({.targetUtxoCount = 5, .maxUtxosToSplit = 1}), "accepted"},
      {"partSats 0", split({.targetUtxoCount = 5, .partSats = BigInt(0)}),
       "Invalid argument(s): partSats must be positive"},
      {"minPartSats negative", split({.targetUtxoCount = 5, .minPartSats = BigInt(-1)}),
       "Invalid argument(s): minPartSats must be positive"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every failing row by name.
  for (const auto& c : cases) EXPECT_EQ(constructionOf(c.build), c.result) << c.name;
}

// One command of every class, with the fields the class cannot do without.
std::vector<std::pair<std::string, std::shared_ptr<const WalletCommand>>> everyCommand() {
  // The naming test compares walletId() with this same literal, so the two must change together.
  const std::string w = "wallet-1";
  // The names are written out by hand and not taken from the commands, which makes them an
  // independent expectation for commandType(). Fields left out of an initializer keep their
  // defaults. A new command class needs an entry here and a higher count in the test that follows.
  return {
      {"CreateWalletCommand", std::make_shared<CreateWalletCommand>(w, CreateWalletFields{.walletName = "n"})},
      {"DeleteWalletCommand", std::make_shared<DeleteWalletCommand>(w)},
      {"UpdateWalletConfigurationCommand",
       std::make_shared<UpdateWalletConfigurationCommand>(w, UpdateWalletConfigurationFields{.newName = "m"})},
      {"GenerateAddressCommand", std::make_shared<GenerateAddressCommand>(w)},
      {"RegisterDiscoveredAddressCommand",
       std::make_shared<RegisterDiscoveredAddressCommand>(w, RegisterDiscoveredAddressFields{.address = "a"})},
      {"RecordDelegatedAddressesCommand",
       std::make_shared<RecordDelegatedAddressesCommand>(w, RecordDelegatedAddressesFields{{1, 2}})},
      {"RecordType42AddressesCommand",
       std::make_shared<RecordType42AddressesCommand>(w, RecordType42AddressesFields{})},
      {"RecordType42DestinationsCommand",
       std::make_shared<RecordType42DestinationsCommand>(w, RecordType42DestinationsFields{})},
      {"DeriveType42DestinationCommand",
       std::make_shared<DeriveType42DestinationCommand>(w, DeriveType42DestinationFields{.anchorPublicKey = "02ab"})},
      {"IssueAnchorKeyCommand", std::make_shared<IssueAnchorKeyCommand>(w, IssueAnchorKeyFields{{1, 2}})},
      {"SignWithAnchorKeyCommand", std::make_shared<SignWithAnchorKeyCommand>(w, SignWithAnchorKeyFields{{1}, {2}})},
      {"Brc100KeyOperationCommand",
       std::make_shared<Brc100KeyOperationCommand>(
           w, Brc100KeyOperationFields{.anchorContext = {1}, .request = Brc100KeyRequest({.keyID = "k"})})},
      {"LookupType42AddressesCommand",
       std::make_shared<LookupType42AddressesCommand>(w, LookupType42AddressesFields{.rawHex = "00"})},
      {"AddWatchAddressCommand",
       std::make_shared<AddWatchAddressCommand>(w, AddWatchAddressFields{.address = "a", .scriptType = "p2pkh"})},
      {"AddLockKeyCommand", std::make_shared<AddLockKeyCommand>(w, AddLockKeyFields{.wif = secret(kWif)})},
      {"ReconcileWatchAddressesCommand",
       std::make_shared<ReconcileWatchAddressesCommand>(w, ReconcileWatchAddressesFields{{{.address = "a"}}})},
      {"ReceiveUTXOCommand", std::make_shared<ReceiveUTXOCommand>(w, ReceiveUTXOFields{.txid = "t"})},
      {"MarkUTXOAvailableCommand", std::make_shared<MarkUTXOAvailableCommand>(w, MarkUTXOAvailableFields{.txid = "t"})},
      {"RecordImportedTransactionCommand",
       std::make_shared<RecordImportedTransactionCommand>(w, RecordImportedTransactionFields{.txid = "t"})},
      {"RecordOutgoingTransactionCommand",
       std::make_shared<RecordOutgoingTransactionCommand>(w, RecordOutgoingTransactionFields{.txid = "t"})},
      {"ConfirmTransactionCommand",
       std::make_shared<ConfirmTransactionCommand>(w, ConfirmTransactionFields{.txid = "t", .blockHeight = 5})},
      {"UpdateTransactionStatusCommand",
       std::make_shared<UpdateTransactionStatusCommand>(w, UpdateTransactionStatusFields{.txid = "t"})},
      {"SpendUTXOCommand", std::make_shared<SpendUTXOCommand>(w, SpendUTXOFields{.utxoKey = "t:0"})},
      {"ReserveUTXOCommand", std::make_shared<ReserveUTXOCommand>(w, ReserveUTXOFields{.utxoKey = "t:0"})},
      {"CleanupExpiredReservationsCommand",
       std::make_shared<CleanupExpiredReservationsCommand>(w, CleanupExpiredReservationsFields{})},
      {"SignTransactionCommand", std::make_shared<SignTransactionCommand>(w, SignTransactionFields{.txid = "t"})},
      {"BroadcastTransactionCommand",
       std::make_shared<BroadcastTransactionCommand>(w, BroadcastTransactionFields{.txid = "t"})},
      {"SignMultisigTransactionCommand",
       std::make_shared<SignMultisigTransactionCommand>(w, SignMultisigTransactionFields{.rawHex = "00"})},
      {"SignInputCommand", std::make_shared<SignInputCommand>(w, SignInputFields{.rawHex = "00"})},
      {"BuildFundingTransactionCommand",
       std::make_shared<BuildFundingTransactionCommand>(w, BuildFundingTransactionFields{.channelId = "c"})},
      {"ReleaseUTXOsCommand", std::make_shared<ReleaseUTXOsCommand>(w, ReleaseUTXOsFields{.reservedByTxId = "t"})},
      {"SplitUTXOsToBenfordCommand",
       std::make_shared<SplitUTXOsToBenfordCommand>(w, SplitUTXOsToBenfordFields{.targetUtxoCount = 4})},
      {"PreloadWalletCommand", std::make_shared<PreloadWalletCommand>(w)},
      {"RevertTransactionConfirmationCommand",
       std::make_shared<RevertTransactionConfirmationCommand>(w, RevertTransactionConfirmationFields{.txid = "t"})},
      {"ReconcileDeferredSpendsCommand", std::make_shared<ReconcileDeferredSpendsCommand>(w)},
      {"RecordTransactionNetworkStatusCommand",
       std::make_shared<RecordTransactionNetworkStatusCommand>(w, RecordTransactionNetworkStatusFields{.txid = "t"})},
      {"VoidUnsettledTransactionCommand",
       std::make_shared<VoidUnsettledTransactionCommand>(w, VoidUnsettledTransactionFields{.txid = "t"})},
      {"VoidRejectedTransactionCommand",
       std::make_shared<VoidRejectedTransactionCommand>(w, VoidRejectedTransactionFields{.txid = "t"})},
      {"RecordTransactionAncestorsCommand",
       std::make_shared<RecordTransactionAncestorsCommand>(w, RecordTransactionAncestorsFields{.txid = "t"})},
      {"CancelDeferredSpendCommand",
       std::make_shared<CancelDeferredSpendCommand>(w, CancelDeferredSpendFields{.txid = "t"})},
      {"ApplyDeferredSpendCommand",
       std::make_shared<ApplyDeferredSpendCommand>(w, ApplyDeferredSpendFields{.txid = "t"})},
      {"ReclaimDeferredSpendCommand",
       std::make_shared<ReclaimDeferredSpendCommand>(w, ReclaimDeferredSpendFields{.txid = "t"})},
  };
}

// Works through pointers to the base class, so it checks what a handler sees when it knows only
// WalletCommand.
TEST(WalletCommandsTest, EveryCommandIsNamedByItsClass) {
  const auto commands = everyCommand();
  // Guards the list itself: if an entry is dropped, the loop would still pass for those that
  // remain.
  EXPECT_EQ(commands.size(), 42u);
  // A set drops duplicates, so its final size shows whether the ids are distinct. If two of the 42
  // classes shared one id, it would hold 41 and the last comparison would fail.
  std::set<runtime::MessageTypeId> typeIds;
  for (const auto& [name, command] : commands) {
    EXPECT_EQ(command->commandType(), name);
    EXPECT_EQ(command->walletId(), "wallet-1") << name;
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // the text starts with the prefix. The id is generated here because no entry supplies one.
    EXPECT_EQ(command->commandId().rfind("cmd_", 0), 0u) << name;
    // No correlation id was given, so the command stands as the start of its own chain and answers
    // with its own id.
    EXPECT_EQ(command->correlationId(), command->commandId()) << name;
    // Compares addresses: the payload has to be this very object, not an equal copy.
    EXPECT_EQ(command->payload().get(), command.get()) << name;
    // The opening parenthesis belongs to the prefix, so a class whose name merely begins with the
    // expected one does not pass.
    EXPECT_EQ(command->toString().rfind(name + "(", 0), 0u) << command->toString();
    typeIds.insert(command->messageTypeId());
  }
  EXPECT_EQ(typeIds.size(), commands.size());

  // The general text form, and the two that differ.
  const ReserveUTXOCommand reserve("w1", {.utxoKey = "ab:0", .reservedByTxId = "cd", .reason = "payment"});
  // The id and the timestamp are set during construction, so the expected text takes them from the
  // command. The UTXO key, the reserving transaction and the reason do not appear in this form.
  EXPECT_EQ(reserve.toString(), "ReserveUTXOCommand(commandId: " + reserve.commandId() +
                                    ", walletId: w1, timestamp: " + reserve.timestamp().toIso8601String() + ")");
  // Both values are read from the class without an instance, so they have to stay static members.
  EXPECT_EQ(ReserveUTXOCommand::timeToLive, Duration::seconds(120));
  EXPECT_EQ(ReserveUTXOCommand::priority, 0);
  const SplitUTXOsToBenfordCommand split("w1", {.targetUtxoCount = 7});
  // This form puts the wallet id first, adds the target count and leaves out the timestamp.
  EXPECT_EQ(split.toString(),
            "SplitUTXOsToBenfordCommand(walletId: w1, targetUtxoCount: 7, commandId: " + split.commandId() + ")");
  const PreloadWalletCommand preload("w1");
  // Same order as the split form, with no field of its own between the two ids.
  EXPECT_EQ(preload.toString(), "PreloadWalletCommand(walletId: w1, commandId: " + preload.commandId() + ")");
}

TEST(WalletCommandsTest, GenerateAddressTakesItsIdCorrelationAndMetadata) {
  runtime::Metadata metadata;
  // Stored as std::string on purpose. A bare literal would put a const char* into the std::any,
  // and the any_cast further down would throw.
  metadata["correlationId"] = std::string("old");
  metadata["origin"] = std::string("ui");
  // Two correlation ids compete here: "new" in the options and "old" in the metadata. The explicit
  // option must win.
  const GenerateAddressCommand given("w", {.label = "rent", .purpose = "receive", .includePublicKey = true},
                                     {.commandId = "cmd_given", .correlationId = "new", .metadata = metadata});
  EXPECT_EQ(given.commandId(), "cmd_given");
  EXPECT_EQ(given.givenCorrelationId(), "new");
  // The other metadata entries have to survive even though the correlation id was overridden.
  EXPECT_EQ(std::any_cast<std::string>(given.metadata()->at("origin")), "ui");
  EXPECT_EQ(given.label, "rent");
  EXPECT_TRUE(given.includePublicKey);

  // With no explicit option the correlation id comes from the metadata, so "old" is expected,
  // while the command id is still generated.
  const GenerateAddressCommand keeps("w", {}, {.metadata = metadata});
  EXPECT_EQ(keeps.givenCorrelationId(), "old");
  EXPECT_EQ(keeps.commandId().rfind("cmd_", 0), 0u);
  const GenerateAddressCommand bare("w");
  // givenCorrelationId reports only what the caller supplied, so it is empty here, unlike
  // correlationId(), which falls back to the command id.
  EXPECT_EQ(bare.givenCorrelationId(), std::nullopt);
  EXPECT_FALSE(bare.includePublicKey);
}

// Builds commands from local variables, changes each variable afterwards, and expects the commands
// to keep the first values. A command that held a reference or a view would show the change.
TEST(WalletCommandsTest, ListsAndMapsHandedInAreCopies) {
  std::vector<std::string> recipients{"a1"};
  std::vector<BeefAncestor> ancestors{{.txid = "p", .rawHex = "00"}};
  Value metadata = Value::map({{"k", 1}});
  // Kept as a named variable and not passed as a temporary, so that its list can be cleared after
  // the command exists.
  RecordOutgoingTransactionFields outgoing{.txid = "t", .recipientAddresses = recipients, .signerMetadata = metadata};
  const RecordOutgoingTransactionCommand command("w", outgoing);
  const RecordTransactionAncestorsCommand withAncestors("w", {.txid = "t", .ancestors = ancestors});
  recipients.push_back("a2");
  // Were the list shared with the command, this would reach its ancestor too, and the isProven
  // check below is there to notice.
  ancestors[0].bumpHex = "ff";
  outgoing.recipientAddresses.clear();
  // Assigns a new map to the local variable; the command must still hold k = 1.
  metadata = metadata.with("k", 2);
  EXPECT_EQ(command.recipientAddresses, std::vector<std::string>{"a1"});
  EXPECT_EQ(*command.signerMetadata, Value::map({{"k", 1}}));
  EXPECT_FALSE(withAncestors.ancestors[0].isProven());

  // On a virtual clock, which stands still: both times are its one instant,
  // however long the machine takes between them.
  const auto loop = EventLoop::createVirtual(DateTime::utc(2026, 5, 6, 7, 8, 9));
  // checkedAt is left out, so the constructor has to fill it in. The virtual loop must exist
  // before this line, because the expected time is the one it was created with.
  const RecordTransactionNetworkStatusCommand status("w", {.txid = "t"});
  // ASSERT and not EXPECT, since the following lines dereference the optional.
  ASSERT_TRUE(status.checkedAt.has_value());  // the time of construction
  EXPECT_EQ(*status.checkedAt, status.timestamp());
  // The previous check shows only that the two times agree; this one ties them to the virtual
  // clock. Comparing milliseconds since the epoch compares instants, whatever form each date is
  // held in.
  EXPECT_EQ(status.checkedAt->millisecondsSinceEpoch(), DateTime::utc(2026, 5, 6, 7, 8, 9).millisecondsSinceEpoch());
  EXPECT_TRUE(status.competingTxids.empty());
}

// Covers toString, the printer of the test framework and the error text, since each of these can
// end up in a log.
TEST(WalletCommandsTest, KeyMaterialNeverReachesATextForm) {
  const CreateWalletCommand create("w", {.walletName = "savings", .mnemonic = secret(kPhrase)});
  const AddLockKeyCommand lockKey("w", {.wif = secret(kWif)});
  const CreateWalletCommand fromWif("w", {.walletName = "savings", .wif = secret(kWif)});
  // The list type is spelled out because the addresses have different pointer types, from which no
  // common element type can be deduced.
  for (const WalletCommand* c : std::initializer_list<const WalletCommand*>{&create, &lockKey, &fromWif}) {
    const std::string text = c->toString();
    EXPECT_EQ(text.find("abandon"), std::string::npos) << text;
    EXPECT_EQ(text.find(kWif), std::string::npos) << text;
    // PrintToString is what the framework uses to show a value in a failure message, so it is
    // checked separately from toString.
    EXPECT_EQ(::testing::PrintToString(*c).find("abandon"), std::string::npos);
  }
  // The refusal names the rule, never the material.
  const std::string refusal = constructionOf(
      [] { CreateWalletCommand("w", {.walletName = "n", .mnemonic = secret(kPhrase), .wif = secret(kWif)}); });
  // Both kinds of material were supplied to this refused construction, so the message is searched
  // for each of them.
  EXPECT_EQ(refusal.find("abandon"), std::string::npos);
  EXPECT_EQ(refusal.find(kWif), std::string::npos);
  // The material itself is kept whole for the key book.
  EXPECT_EQ(create.mnemonic->size(), std::string_view(kPhrase).size());
  // If this comparison failed, the framework would print both operands, so the printed form of the
  // secret itself is checked next.
  EXPECT_EQ(lockKey.wif, secret(kWif));
  EXPECT_EQ(::testing::PrintToString(lockKey.wif).find(kWif), std::string::npos);
}

}  // namespace
}  // namespace qm::wallet
