/*
 * Checks the anchor key cache, Type-42 payments in both directions, delegated addresses and
 * BRC-100 operations of WalletKeys, with a scripted store and a clock moved by hand. The methods
 * under test return events and leave the state alone, so a test that needs a follow-up state
 * applies the event itself through Type42Book. Expected keys and addresses are derived directly
 * from the root xpriv, without the cache or the store. Counts of store reads show whether a key
 * was derived or reused. The fixture's states start at version 5, so the first event of a result
 * carries version 6.
 */
#include <gtest/gtest.h>

#include "platform/crypto/hash.h"
#include "platform/value/hex.h"
#include "wallet/core/anchor_keys.h"
#include "wallet/core/type42_book.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/core/wallet_keys_test_support.h"
#include "wallet/model/brc100_keys.h"
#include "wallet/model/brc100_protocol.h"
#include "wallet/model/type42_keys.h"

namespace qm::wallet {
namespace {

using namespace testing_keys;

// "2-3241645161d8-" and two Base64 texts of 16 bytes (24 characters) joined
// by one space.
bool isBrc29Number(std::string_view number) {
  const std::string_view prefix = "2-3241645161d8-";
  if (!number.starts_with(prefix)) return false;
  number.remove_prefix(prefix.size());
  // 24 characters, one space and 24 more make 49, which puts the space at index 24. The size is
  // tested first, so the index is in range.
  if (number.size() != 49 || number[24] != ' ') return false;
  for (const std::string_view part : {number.substr(0, 24), number.substr(25)}) {
    if (!part.ends_with("==")) return false;
    // Sixteen bytes are 128 bits, which fill 22 Base64 characters; the last two are the padding
    // checked above.
    for (const char c : part.substr(0, 22)) {
      // The cast matters: isalnum has undefined behaviour for a negative char.
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
    }
  }
  return true;
}

// An xpriv wallet "w1" on the main network: each root derivation reads the
// stored xpriv once, so reads of it count derivations.
class Type42Test : public WalletKeysFixture {
 protected:
  // The key name has to be the one the wallet's xpriv is read under, and the one rootReads counts.
  void SetUp() override { store_->put("wallet_xpriv_w1", vectorXpriv(), *loop_); }

  // Forces the xpriv type whatever the spec says, so tests of other wallet types call makeState
  // directly. The root address defaults to the one at m/0/0 of the stored key, so state and store
  // agree.
  std::shared_ptr<const WalletState> wallet(StateSpec spec = {}) {
    spec.type = WalletType::xpriv;
    if (!spec.rootAddress) spec.rootAddress = p2pkhOf(root_.derivePath("m/0/0").privateKey().publicKey());
    return makeState(spec);
  }
  int rootReads() { return store_->reads["wallet_xpriv_w1"]; }
  // Takes the raw context bytes as text, whereas WalletKeys::anchorKey takes them as hex.
  crypto::PrivateKey anchorOf(std::string_view context) {
    return root_.derivePath(AnchorKeys::path(bytesOf(context))).privateKey();
  }
  crypto::PrivateKey payerKey(std::int64_t index) {
    return root_.derivePath(WalletKeys::payerKeyPath(index)).privateKey();
  }
  // Builds the follow-up state from an event and leaves the given state as it was, so a test can
  // go on using both. The event type is deduced from the apply function; an event of another type
  // makes the reference cast throw std::bad_cast.
  template <class E>
  std::shared_ptr<const WalletState> applied(std::shared_ptr<const WalletState> state, const runtime::EventPtr& e,
                                             void (*apply)(WalletStateBuilder&, const E&)) {
    WalletStateBuilder b = state->toBuilder();
    apply(b, dynamic_cast<const E&>(*e));
    return std::make_shared<const WalletState>(std::move(b).build());
  }

  // The same xpriv that SetUp stores, held here so that expected keys can be derived without
  // adding to the read count.
  const bsv::ExtendedPrivateKey root_ = bsv::ExtendedPrivateKey::fromString(vectorXpriv());
  // Somebody else's anchor, paid by this wallet.
  const crypto::PrivateKey payee_ = crypto::PrivateKey::fromHex(std::string(62, '0') + "2a");
};

// Issuing must be repeatable: the second call gives the same public key but has nothing new to
// record.
TEST_F(Type42Test, IssuingOneContextTwiceJournalsOnce) {
  auto state = wallet();
  const auto command = std::make_shared<IssueAnchorKeyCommand>("w1", IssueAnchorKeyFields{bytesOf("shop")});
  const auto first = await(keys_->issueAnchorKey(state, *command));
  EXPECT_EQ(first.anchorPublicKey, anchorOf("shop").publicKey().toHex());
  ASSERT_EQ(first.events.size(), 1u);
  const auto& event = dynamic_cast<const AnchorKeyIssuedEvent&>(*first.events[0]);
  EXPECT_EQ(event.anchorContext, hexEncode(bytesOf("shop")));
  EXPECT_EQ(event.version(), 6);
  // Without this step the second call would see a book without the anchor and return an event
  // again.
  state = applied(state, first.events[0], &Type42Book::applyAnchorKeyIssued);
  EXPECT_EQ(state->version(), 6);
  const auto second = await(keys_->issueAnchorKey(state, *command));
  EXPECT_EQ(second.anchorPublicKey, first.anchorPublicKey);
  EXPECT_TRUE(second.events.empty());

  // One byte over the limit of 256.
  const auto tooLong = std::make_shared<IssueAnchorKeyCommand>("w1", IssueAnchorKeyFields{Bytes(257, 1)});
  EXPECT_EQ(failure(keys_->issueAnchorKey(state, *tooLong)),
            "Invalid argument (anchorContext): must be 1 to 256 bytes: 257");
}

TEST_F(Type42Test, AnchorKeysComeFromTheCacheFor300Seconds) {
  const auto state = wallet();
  const std::string context = hexEncode(bytesOf("shop"));
  EXPECT_EQ(await(keys_->anchorKey("w1", state, context)), anchorOf("shop"));
  EXPECT_EQ(rootReads(), 1);
  // One second short of the lifetime, so the entry still serves.
  loop_->advance(Duration::seconds(299));
  EXPECT_EQ(await(keys_->anchorKey("w1", state, context)), anchorOf("shop"));
  EXPECT_EQ(rootReads(), 1) << "299 s after the first request";
  // Makes 300 s since the first request. The hit at 299 s did not renew the entry, or no second
  // read would follow.
  loop_->advance(Duration::seconds(1));
  EXPECT_EQ(await(keys_->anchorKey("w1", state, context)), anchorOf("shop"));
  EXPECT_EQ(rootReads(), 2) << "300 s after: derived again";
  // Another context is another entry; forgetting the wallet drops them all.
  await(keys_->anchorKey("w1", state, "00"));
  EXPECT_EQ(rootReads(), 3);
  // Both contexts must be derived again after this, which takes the count from 3 to 5.
  keys_->forgetAnchorKeys("w1");
  await(keys_->anchorKey("w1", state, context));
  await(keys_->anchorKey("w1", state, "00"));
  EXPECT_EQ(rootReads(), 5);
}

// Covers two ways a failure could do damage: by dropping the entry of another context, or by
// dropping a newer entry for the same one.
TEST_F(Type42Test, AFailedDerivationRemovesOnlyItsOwnEntry) {
  const auto state = wallet();
  await(keys_->anchorKey("w1", state, "01"));
  store_->failReads.insert("wallet_xpriv_w1");
  EXPECT_NE(failure(keys_->anchorKey("w1", state, "02")), "");
  store_->failReads.clear();
  // Taken after the failed attempt, so the checks below hold whether or not the store counted that
  // read.
  const int before = rootReads();
  await(keys_->anchorKey("w1", state, "01"));
  EXPECT_EQ(rootReads(), before) << "the other context stays cached";
  await(keys_->anchorKey("w1", state, "02"));
  EXPECT_EQ(rootReads(), before + 1) << "the failed one is derived again";

  // A derivation that fails after a newer one replaced it leaves the newer.
  keys_->forgetAnchorKeys("w1");
  // Each gate holds back one read of the store, in order: the first derivation waits on older and
  // the second on newer. The test can then finish them in the order it wants.
  Completer<void> older, newer;
  store_->gates = {older, newer};
  const auto a = keys_->anchorKey("w1", state, "03");
  // Brings the first derivation to its read, so that it takes the first gate before the second one
  // starts.
  loop_->runUntilIdle();
  // Ages the pending entry to exactly its lifetime. Without this the second request would join the
  // first derivation and not start its own.
  loop_->advance(Duration::seconds(300));
  const auto b = keys_->anchorKey("w1", state, "03");
  loop_->runUntilIdle();
  // Fails the first derivation after the second has taken its place in the cache. Erasing by key
  // alone would now remove the wrong entry.
  older.completeError(StateError("store unavailable"));
  EXPECT_EQ(failure(a), "Bad state: store unavailable");
  newer.complete();
  // The context "03" is hex for one byte of value 3, and anchorOf wants that byte itself.
  EXPECT_EQ(await(b), anchorOf(std::string(1, '\x03')));
  const int reads = rootReads();
  await(keys_->anchorKey("w1", state, "03"));
  EXPECT_EQ(rootReads(), reads) << "the newer entry is still cached";
}

// The same gate is reached by two routes, once for an anchor key and once for a payer key, and the
// message must name the one that was asked for.
TEST_F(Type42Test, TheGateNamesWhatTheWalletCannotHold) {
  struct Case {
    const char* name;
    StateSpec spec;
    std::string anchor;
    std::string payer;
  };
  const Case cases[] = {
      {"not created", {.created = false}, "Bad state: Wallet w1 does not exist", "Bad state: Wallet w1 does not exist"},
      {"xpub",
       {.type = WalletType::xpub},
       "Bad state: Wallet w1 is watch-only (XPUB): it holds no anchor key, so it can neither take nor make type-42 "
       "payments",
       "Bad state: Wallet w1 is watch-only (XPUB): it holds no payer key, so it can neither take nor make type-42 "
       "payments"},
      {"wif",
       {.type = WalletType::wif},
       "Bad state: Wallet w1 is a single-key (WIF) wallet: it has no HD tree to derive a anchor key on",
       "Bad state: Wallet w1 is a single-key (WIF) wallet: it has no HD tree to derive a payer key on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // makeState and not wallet(), which would turn each case into an xpriv wallet.
    const auto state = makeState(c.spec);
    EXPECT_EQ(failure(keys_->anchorKey("w1", state, "01")), c.anchor);
    const auto derive = std::make_shared<DeriveType42DestinationCommand>(
        "w1", DeriveType42DestinationFields{.anchorPublicKey = payee_.publicKey().toHex()});
    EXPECT_EQ(failure(keys_->deriveType42Destination(state, *derive)), c.payer);
  }
  // No entry at all: the refusals came before the store was asked for anything.
  EXPECT_EQ(store_->reads.size(), 0u);
}

TEST_F(Type42Test, DestinationsUseTheNextPayerKey) {
  auto state = wallet();
  const std::string anchor = payee_.publicKey().toHex();
  const auto command =
      std::make_shared<DeriveType42DestinationCommand>("w1", DeriveType42DestinationFields{.anchorPublicKey = anchor});
  const auto first = await(keys_->deriveType42Destination(state, *command));
  const Type42Destination& d = first->destination;
  // No invoice number given: a BRC-29 one, whose key id is two 24-character
  // Base64 texts.
  EXPECT_TRUE(isBrc29Number(d.derivation().invoiceNumber())) << d.derivation().invoiceNumber();
  // The state has no payer keys used, so the first index is 0.
  EXPECT_EQ(d.payerKeyIndex(), 0);
  EXPECT_EQ(d.payerAnchorContext(), std::nullopt);
  EXPECT_EQ(d.derivation().senderPublicKey(), payerKey(0).publicKey().toHex());
  const std::string invoice = d.derivation().invoiceNumber();
  EXPECT_EQ(d.address(), p2pkhOf(Type42::deriveChildPublic(payee_.publicKey(), payerKey(0), invoice)));
  // The payee reaches the same address from its side.
  EXPECT_EQ(d.address(), p2pkhOf(Type42::deriveChildPrivate(payee_, payerKey(0).publicKey(), invoice).publicKey()));
  // Computed from the payer's private key and the payee's public anchor, the two inputs the wallet
  // has when it pays.
  EXPECT_EQ(d.tweak(), hexEncode(Type42::tweak(Type42::sharedSecret(payerKey(0), payee_.publicKey()).view(), invoice)));
  EXPECT_EQ(d.tweak()->size(), 64u);
  EXPECT_EQ(first->version(), 6);

  // Moves the payer count from 0 to 1, which is what gives the next destination index 1.
  state = applied(state, first, &Type42Book::applyDestinationDerived);
  EXPECT_EQ(Type42Book::payerKeysUsed(state->metadata()), 1);
  const auto withInvoice = std::make_shared<DeriveType42DestinationCommand>(
      "w1", DeriveType42DestinationFields{.anchorPublicKey = anchor, .invoiceNumber = "order 7"});
  // This destination is never applied to the state, so the count stays at 1 and the book holds
  // just the first one.
  const auto second = await(keys_->deriveType42Destination(state, *withInvoice));
  EXPECT_EQ(second->destination.payerKeyIndex(), 1);
  EXPECT_EQ(second->destination.derivation().invoiceNumber(), "order 7");

  // Paying with an anchor of the wallet's own leaves the payer count.
  const auto byAnchor = std::make_shared<DeriveType42DestinationCommand>(
      "w1", DeriveType42DestinationFields{.anchorPublicKey = anchor, .payerAnchorContext = bytesOf("payer")});
  const auto third = await(keys_->deriveType42Destination(state, *byAnchor));
  EXPECT_EQ(third->destination.payerKeyIndex(), std::nullopt);
  EXPECT_EQ(third->destination.payerAnchorContext(), hexEncode(bytesOf("payer")));
  EXPECT_EQ(third->destination.derivation().senderPublicKey(), anchorOf("payer").publicKey().toHex());
  // An event without a payer index must leave the count alone, unlike the first one applied above.
  state = applied(state, third, &Type42Book::applyDestinationDerived);
  EXPECT_EQ(state->metadata()["type42_payer_keys"], Value(1)) << "written back unchanged";
  // The first and the third; the second was derived but not applied.
  EXPECT_EQ(Type42Book::destinations(state->metadata()).size(), 2u);

  // Its own anchor as payer key for that same anchor is refused.
  const std::string own = anchorOf("payer").publicKey().toHex();
  const auto self = std::make_shared<DeriveType42DestinationCommand>(
      "w1", DeriveType42DestinationFields{.anchorPublicKey = own, .payerAnchorContext = bytesOf("payer")});
  EXPECT_EQ(failure(keys_->deriveType42Destination(state, *self)),
            "Bad state: Wallet w1 would pay its own anchor " + own + " with that anchor as payer key");
}

// Checks how far the search goes, by placing payer keys just inside and outside its reach, and
// then how it treats repeats.
TEST_F(Type42Test, RecordingDestinationsSearchesThePayerChain) {
  const std::string anchor = payee_.publicKey().toHex();
  // The payer index is part of the invoice number, so different payers give different derivations
  // and addresses.
  const auto derivation = [&](std::int64_t payer) {
    return Type42Derivation(anchor, "inv-" + std::to_string(payer), payerKey(payer).publicKey().toHex());
  };
  const auto addressOf = [&](std::int64_t payer) {
    return p2pkhOf(Type42::deriveChildPublic(payee_.publicKey(), payerKey(payer), "inv-" + std::to_string(payer)));
  };
  // used is the expected payer count afterwards: the larger of the old count and the highest index
  // found plus one. A hit at 150 gives 151, while a hit at 3 under a count of 120 leaves 120.
  struct Case {
    const char* name;
    std::int64_t payerCount;
    std::vector<std::int64_t> payers;
    std::vector<std::int64_t> found;
    std::int64_t used;
  };
  // From a count of 0 the search covers 0 to 99, so 150 is found only if a nearer hit carries it
  // there: one at 60 extends the end to 160, while one at 40 stops ten short.
  const Case cases[] = {
      {"payer key 150 alone is out of reach", 0, {150}, {}, 0},
      {"a hit at 60 moves the end to 160", 0, {60, 150}, {60, 150}, 151},
      {"a hit at 40 ends the search at 140", 0, {40, 150}, {40}, 41},
      {"a payer count of 120 reaches 219", 120, {150}, {150}, 151},
      {"keys below the count are found too", 120, {3}, {3}, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrozenMap metadata;
    // For a count of 0 the entry is left out, which also checks that a missing count reads as
    // zero.
    if (c.payerCount > 0) metadata = metadata.put("type42_payer_keys", Value(c.payerCount));
    const auto state = wallet({.metadata = metadata});
    std::vector<Type42Derivation> derivations;
    for (auto p : c.payers) derivations.push_back(derivation(p));
    const auto command =
        std::make_shared<RecordType42DestinationsCommand>("w1", RecordType42DestinationsFields{derivations});
    const auto result = await(keys_->recordType42Destinations(state, *command));
    std::vector<std::string> addresses;
    for (auto p : c.found) addresses.push_back(addressOf(p));
    EXPECT_EQ(result.addresses, addresses);
    // Each case names different payers, so the number skipped is simply those asked for less those
    // found.
    EXPECT_EQ(result.skipped, static_cast<std::int64_t>(c.payers.size() - c.found.size()));
    EXPECT_EQ(result.payerKeysUsed, c.used);
    ASSERT_EQ(result.events.size(), c.found.size());
    for (std::size_t i = 0; i < c.found.size(); ++i) {
      const auto& e = dynamic_cast<const Type42DestinationDerivedEvent&>(*result.events[i]);
      EXPECT_EQ(e.destination.payerKeyIndex(), c.found[i]);
      EXPECT_EQ(e.destination.address(), addresses[i]);
      // The first event has version 6 and the second 7, with no gap for skipped derivations.
      EXPECT_EQ(e.version(), 6 + static_cast<int>(i));
    }
  }
  // A destination already recorded, or named twice, is listed without an event.
  const auto state =
      wallet({.metadata = FrozenMap::of(
                  {{"type42_destinations",
                    Value::map({{addressOf(1), Type42Destination(addressOf(1), derivation(1), 1).toMap()}})}})});
  // Payer 1 is in the book already and payer 2 is named twice, so three derivations leave one new
  // destination.
  const auto command = std::make_shared<RecordType42DestinationsCommand>(
      "w1", RecordType42DestinationsFields{{derivation(1), derivation(2), derivation(2)}});
  const auto result = await(keys_->recordType42Destinations(state, *command));
  EXPECT_EQ(result.addresses, (std::vector<std::string>{addressOf(1), addressOf(2), addressOf(2)}));
  EXPECT_EQ(result.events.size(), 1u);
  // The highest index found is 2, so three keys count as used although the metadata held no count.
  EXPECT_EQ(result.payerKeysUsed, 3);
}

// Follows one received payment through its whole course: the anchor is issued, a hand-off names
// it, the address is recorded, and its key is derived for signing.
TEST_F(Type42Test, RecordingReceiveAddresses) {
  auto state = wallet();
  const auto issue = std::make_shared<IssueAnchorKeyCommand>("w1", IssueAnchorKeyFields{bytesOf("shop")});
  // Puts the anchor into the book, which lets the hand-off below go without a context.
  state = applied(state, await(keys_->issueAnchorKey(state, *issue)).events.at(0), &Type42Book::applyAnchorKeyIssued);
  const std::string anchor = anchorOf("shop").publicKey().toHex();
  const crypto::PrivateKey sender = crypto::PrivateKey::fromHex(std::string(62, '0') + "99");
  // The hand-off names the issued anchor without its context.
  const Type42Derivation handOff(anchor, "1", sender.publicKey().toHex());
  const std::string address =
      p2pkhOf(Type42::deriveChildPrivate(anchorOf("shop"), sender.publicKey(), "1").publicKey());
  // The same hand-off twice in one command: both are answered with the address, but one event is
  // enough.
  const auto twice =
      std::make_shared<RecordType42AddressesCommand>("w1", RecordType42AddressesFields{{handOff, handOff}});
  const auto result = await(keys_->recordType42Addresses(state, *twice));
  EXPECT_EQ(result.addresses, (std::vector<std::string>{address, address}));
  ASSERT_EQ(result.events.size(), 1u);
  const auto& event = dynamic_cast<const Type42AddressRecordedEvent&>(*result.events[0]);
  EXPECT_EQ(event.address, address);
  EXPECT_EQ(event.derivation.anchorContext(), hexEncode(bytesOf("shop"))) << "resolved";

  // Applied, the address is the wallet's under its Type-42 label, and signs
  // with its child key; recording it again makes no event.
  const auto recorded = applied(state, result.events[0], &Type42Book::applyAddressRecorded);
  EXPECT_EQ(recorded->addresses()[address], std::optional<std::string>("Type-42 (1)"));
  // The recorded derivation decides the key here: the result is the Type-42 child key, even though
  // an HD path is passed as well.
  EXPECT_EQ(await(keys_->privateKeyForAddress(address, "w1", recorded, HdKeyPath{0})),
            Type42::deriveChildPrivate(anchorOf("shop"), sender.publicKey(), "1"));
  EXPECT_TRUE(await(keys_->recordType42Addresses(recorded, *twice)).events.empty());

  // An HD address of the wallet is refused as a Type-42 address.
  const auto hdOwned = wallet({.addresses = {address}, .metadata = state->metadata()});
  // This state takes its metadata from before the address was recorded, so the book knows the
  // anchor but not the address. That gets past the check for recorded addresses and reaches the
  // one for HD addresses.
  EXPECT_EQ(failure(keys_->recordType42Addresses(hdOwned, *twice)),
            "Bad state: Type-42 address " + address + " of wallet w1 is already one of its HD addresses");
}

// No anchor is in this state's book, so each case depends on the context the hand-off brings, if
// it brings one.
TEST_F(Type42Test, ResolvingAnAnchorThatWasNeverIssued) {
  const auto state = wallet();
  const std::string sender = payee_.publicKey().toHex();
  const std::string shop = anchorOf("shop").publicKey().toHex();
  const std::string other = anchorOf("other").publicKey().toHex();
  struct Case {
    const char* name;
    Type42Derivation derivation;
    std::string error;
  };
  // The cases cover a missing context, one that leads to a different anchor, and one that leads to
  // the anchor named. The last is accepted although the anchor was never issued.
  const Case cases[] = {
      {"no context", Type42Derivation(shop, "1", sender),
       "Bad state: Wallet w1 never issued anchor " + shop +
           ", and the hand-off names no anchor context to derive it from"},
      {"a context of another anchor", Type42Derivation(other, "1", sender, bytesOf("shop")),
       "Bad state: The anchor context " + hexEncode(bytesOf("shop")) + " gives wallet w1 the anchor " + shop +
           ", not " + other + " the hand-off names"},
      {"its own context", Type42Derivation(shop, "1", sender, bytesOf("shop")), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto command =
        std::make_shared<RecordType42AddressesCommand>("w1", RecordType42AddressesFields{{c.derivation}});
    // failure gives an empty text when the call succeeds, which is what the last case expects.
    EXPECT_EQ(failure(keys_->recordType42Addresses(state, *command)), c.error);
  }
  // A derivation without a context names no key.
  const Type42Derivation bare(shop, "1", sender);
  // Called directly, without resolveAnchor to supply a context, so the missing one has to be
  // caught here.
  EXPECT_EQ(failure(keys_->type42ChildKey("w1", state, bare)),
            "Bad state: Type-42 derivation " + bare.toString() + " names no anchor context: no key signs for it");
}

TEST_F(Type42Test, DelegatedAddresses) {
  // For this xpriv wallet the account key is the public half of the root itself, with no path in
  // between.
  const bsv::ExtendedPublicKey account = root_.publicKey();
  // The delegated chain is branch 2 below the account, so index 3 is at m/2/3.
  const auto delegated = [&](int i) { return p2pkhOf(account.derivePath("m/2/" + std::to_string(i)).publicKey()); };
  const auto state = wallet({.addresses = {delegated(5)}});
  const auto command =
      std::make_shared<RecordDelegatedAddressesCommand>("w1", RecordDelegatedAddressesFields{{0, 3, 3, 5}});
  const auto result = await(keys_->recordDelegatedAddresses(state, *command));
  EXPECT_EQ(result.addresses, (std::vector<std::string>{delegated(0), delegated(3), delegated(3), delegated(5)}));
  // Four indices make two events: 0 and the first 3. The second 3 is a repeat and 5 is already in
  // the address map.
  ASSERT_EQ(result.events.size(), 2u);
  const auto& second = dynamic_cast<const AddressDiscoveredEvent&>(*result.events[1]);
  EXPECT_EQ(second.address, delegated(3));
  EXPECT_EQ(second.derivationIndex, 3);
  EXPECT_EQ(second.chain, AddressChain::delegated);
  EXPECT_EQ(second.transactionCount, 0);
  // The second event of the result, so two above the state's version 5.
  EXPECT_EQ(second.version(), 7);

  // The successful call above may have read the store, so the counts are cleared before the check
  // that a refusal reads nothing.
  store_->resetCounts();
  const auto negative =
      std::make_shared<RecordDelegatedAddressesCommand>("w1", RecordDelegatedAddressesFields{{1, -1}});
  // The valid index 1 comes first, which shows that the whole list is checked before any address
  // is derived.
  EXPECT_EQ(failure(keys_->recordDelegatedAddresses(state, *negative)),
            "Invalid argument (derivationIndices): must not be negative: -1");
  EXPECT_TRUE(store_->reads.empty()) << "refused before anything is derived";
  EXPECT_EQ(failure(keys_->recordDelegatedAddresses(makeState({.type = WalletType::wif}), *command)),
            "Bad state: Wallet w1 is a single-key (WIF) wallet: it has no HD tree, so no service can issue addresses "
            "on its delegated chain");
  EXPECT_EQ(failure(keys_->recordDelegatedAddresses(makeState({.created = false}), *command)),
            "Bad state: Cannot record delegated addresses for non-existent wallet w1");
}

TEST_F(Type42Test, PaidByFindsTheRecordedAddressesATransactionPays) {
  // Nothing recorded: the transaction is not even read.
  EXPECT_TRUE(Type42Book::paidBy(*wallet(), "not a transaction").empty());

  const std::string sender = payee_.publicKey().toHex();
  const std::string anchor = anchorOf("shop").publicKey().toHex();
  // Makes an address from the private key whose value is k, so a small number can stand for each
  // address below.
  const auto addressOf = [](std::uint8_t k) {
    return p2pkhOf(crypto::PrivateKey::fromHex(std::string(62, '0') + hexEncode(Bytes{k})).publicKey());
  };
  const Type42Derivation paid(anchor, "paid", sender), received(anchor, "received", sender),
      replaced(anchor, "replaced", sender), unpaid(anchor, "unpaid", sender);
  // Address 3 is in both records under different derivations, which shows which record wins.
  // Address 2 is a destination that the transaction does not pay.
  const FrozenMap metadata = FrozenMap::of({
      {"type42_destinations", Value::map({{addressOf(1), Type42Destination(addressOf(1), paid, 0).toMap()},
                                          {addressOf(2), Type42Destination(addressOf(2), unpaid, 1).toMap()},
                                          {addressOf(3), Type42Destination(addressOf(3), replaced, 2).toMap()}})},
      {"address_type42", Value::map({{addressOf(4), received.toMap()}, {addressOf(3), received.toMap()}})},
  });
  bsv::Transaction tx;
  tx.inputs.push_back(bsv::TxInput{});
  // Address 9 is in neither record, so its output must leave no trace in the result.
  for (std::uint8_t k : {4, 9, 3, 1}) {
    tx.outputs.push_back(bsv::TxOutput{1000, bsv::Address::fromString(addressOf(k)).lockingScript()});
  }
  const auto result = Type42Book::paidBy(*wallet({.metadata = metadata}), tx.toHex());
  // Address 3 comes back with the derivation it was received under, not the one from the
  // destinations.
  const Type42Book::ByAddress<Type42Derivation> expected = {
      {addressOf(1), paid}, {addressOf(3), received}, {addressOf(4), received}};
  EXPECT_EQ(result, expected);
}

TEST_F(Type42Test, Brc100OperationsNeverTouchAPaymentKey) {
  const Bytes context = bytesOf("identity");
  const Brc100Keys identity(anchorOf("identity"));
  // The command is destroyed when this returns, possibly before the operation has finished. That
  // works because brc100KeyOperation copies its fields into the coroutine.
  const auto run = [&](std::shared_ptr<const WalletState> state, Brc100KeyRequest::Fields fields) {
    const auto command = std::make_shared<Brc100KeyOperationCommand>(
        "w1", Brc100KeyOperationFields{.anchorContext = context, .request = Brc100KeyRequest(fields)});
    return keys_->brc100KeyOperation(state, *command);
  };
  const auto state = wallet();
  const Bytes data = bytesOf("hello");

  EXPECT_EQ(failure(run(state, {.operation = Brc100KeyOperation::createSignature,
                                .securityLevel = 2,
                                .protocolName = "3241645161d8",
                                .keyID = "1",
                                .data = data})),
            "Bad state: createSignature under [2, 3241645161d8], key 1, would use a payment spend key: refused");
  // getPublicKey is answered under any protocol.
  const auto key = await(run(state, {.operation = Brc100KeyOperation::getPublicKey,
                                     .securityLevel = 2,
                                     .protocolName = "3241645161d8",
                                     .keyID = "1",
                                     .forSelf = true}));
  // The identity key is the public half of the anchor key for the context, whatever the protocol
  // asked about.
  EXPECT_EQ(key.identityKey, anchorOf("identity").publicKey().toHex());

  // An ordinary protocol signs, and the signature verifies under the same keys.
  const Brc100KeyRequest::Fields sign{.operation = Brc100KeyOperation::createSignature,
                                      .securityLevel = 1,
                                      .protocolName = "message signing",
                                      .keyID = "k1",
                                      .data = data};
  // The same request is sent again further down with just the state changed, so this success shows
  // that the later refusal comes from the recorded address.
  const auto signature = await(run(state, sign));
  ASSERT_TRUE(signature.bytes);
  const Brc43Protocol protocol(1, "message signing");
  // Checked with keys built directly from the anchor, not with those used inside WalletKeys.
  EXPECT_TRUE(identity.verifySignature(protocol, "k1", data, *signature.bytes, Brc100Counterparty::anyone(), true));

  // The same request is refused when its child key's address is a recorded
  // Type-42 address of the wallet.
  const crypto::PrivateKey child =
      identity.derivePrivateKey(protocol, "k1", Brc100Keys::requestCounterparty(Brc100KeyRequest(sign)));
  // This derivation does not lead to the child key's address and need not: the refusal depends
  // only on the address being in the record.
  const Type42Derivation someDerivation(anchorOf("shop").publicKey().toHex(), "1", payee_.publicKey().toHex());
  const auto recorded =
      wallet({.metadata = FrozenMap::of(
                  {{"address_type42", Value::map({{p2pkhOf(child.publicKey()), someDerivation.toMap()}})}})});
  // The protocol is an ordinary one at level 1, so the protocol half of the check lets it pass and
  // the address half refuses it.
  EXPECT_EQ(failure(run(recorded, sign)),
            "Bad state: createSignature under [1, message signing], key k1, would use a payment spend key: refused");
}

TEST_F(Type42Test, AnAnchorKeySignatureVerifies) {
  // What the aggregate does for SignWithAnchorKeyCommand: sign SHA-256 of the
  // data with the anchor key; the issued public key verifies it.
  const auto state = wallet();
  const Bytes data = bytesOf("attestation");
  const crypto::PrivateKey key = await(keys_->anchorKey("w1", state, hexEncode(bytesOf("shop"))));
  const auto digest = crypto::sha256(data);
  const auto signature = await(crypto_->signData(key, digest));
  // Verified with the public key derived straight from the root, so a wrong key out of anchorKey
  // would fail here.
  EXPECT_TRUE(SvCryptoService::verifySignature(anchorOf("shop").publicKey(), signature, digest));
}

}  // namespace
}  // namespace qm::wallet
