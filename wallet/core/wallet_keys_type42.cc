// WalletKeys: anchor keys, payer keys, Type-42 destinations and addresses,
// delegated addresses and BRC-100 operations under an anchor key.

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "wallet/core/anchor_keys.h"
#include "wallet/core/type42_book.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/model/brc100_keys.h"
#include "wallet/model/brc100_protocol.h"
#include "wallet/model/text_helpers.h"
#include "wallet/model/type42_keys.h"

namespace qm::wallet {

namespace {

// The BRC-29 payment protocol: keys under it spend payments.
constexpr std::int64_t kPaymentSecurityLevel = 2;
// brc100KeyOperationOf refuses on this ground when both this name and the level above match. The
// same name under level 1 gets past that half of its check and is then judged by the recorded
// addresses.
constexpr std::string_view kPaymentProtocol = "3241645161d8";

// Events of one result are numbered in a row from the state's version. At version 5, an event with
// none before it gets 6 and the one after it gets 7, so eventsBefore must be the number already in
// the result's list.
runtime::EventOptions versioned(const WalletState& state, std::size_t eventsBefore) {
  runtime::EventOptions options;
  options.version = static_cast<int>(state.version() + static_cast<std::int64_t>(eventsBefore) + 1);
  return options;
}

// Computes the tweak from the payer's side, with the payer's private key and the payee's public
// anchor. It must be given the same invoice number as the address it is stored with, or the two no
// longer belong together.
std::string tweakHex(const crypto::PrivateKey& payerKey, const crypto::PublicKey& anchor,
                     std::string_view invoiceNumber) {
  const crypto::SecretBytes shared = Type42::sharedSecret(payerKey, anchor);
  std::string hex = hexEncode(Type42::tweak(shared.view(), invoiceNumber));
  // Pads on the left, which keeps the numeric value: a tweak of 31 bytes gives 62 digits and gains
  // two zeros.
  if (hex.size() < 64) hex.insert(0, 64 - hex.size(), '0');
  return hex;
}

}  // namespace

// Each level is hardened, so these keys come from the private root and cannot be derived from an
// xpub. Index 7 gives m/3'/1'/7'. Changing the layout would put recorded payer keys out of reach
// of the search in recordType42DestinationsOf.
std::string WalletKeys::payerKeyPath(std::int64_t index) { return "m/3'/1'/" + std::to_string(index) + "'"; }

// Sixteen bytes encode to 24 characters, the last two being "==". Two such texts make the default
// BRC-29 invoice number.
std::string WalletKeys::randomBase64() { return base64Encode(crypto::secureRandomBytes(16)); }

// The slash belongs to the prefix: without it, forgetting "w1" would also drop the entries of
// "w10". A derivation still running is not cancelled, since the coroutine that started it holds
// its own pointer to the entry, and it still finishes for its waiters.
void WalletKeys::forgetAnchorKeys(std::string_view walletId) {
  const std::string prefix = std::string(walletId) + "/";
  // Keys with a common prefix are neighbours in the ordered map, so the loop can stop at the first
  // foreign one. The header has no increment because erase already returns the next position.
  for (auto it = anchorKeys_.lower_bound(prefix); it != anchorKeys_.end() && it->first.starts_with(prefix);) {
    it = anchorKeys_.erase(it);
  }
}

// Passes for a live wallet with a private HD root and throws StateError otherwise. The text in
// what goes into the messages, so it should name the key the caller was after. Callers run it
// before they read the stored root, so a refusal costs no store access.
void WalletKeys::requireType42Keys(const std::string& walletId, const WalletState& state, std::string_view what) const {
  if (!state.isCreated() || state.isDeleted()) throw StateError("Wallet " + walletId + " does not exist");
  // There is no default label: a wallet type without a case here would drop out of the switch and
  // pass the gate, so a new type needs its own decision.
  switch (state.walletType()) {
    case WalletType::hd:
    case WalletType::xpriv:
      return;
    case WalletType::xpub:
      throw StateError("Wallet " + walletId + " is watch-only (XPUB): it holds no " + std::string(what) +
                       ", so it can neither take nor make type-42 payments");
    case WalletType::wif:
      throw StateError("Wallet " + walletId + " is a single-key (WIF) wallet: it has no HD tree to derive a " +
                       std::string(what) + " on");
  }
}

// The uncached way to a key: each call fetches the private root again. The parameters are values
// because the coroutine may be suspended while the root is read, when references to a caller's
// variables could dangle.
Future<crypto::PrivateKey> WalletKeys::type42Key(std::string walletId, StatePtr state, std::string path,
                                                 std::string what) {
  requireType42Keys(walletId, *state, what);
  const bsv::ExtendedPrivateKey root = co_await hdPrivateKey(walletId, state);
  co_return root.derivePath(path).privateKey();
}

// Does the work behind a cache miss. Other methods should go through anchorKey, which shares and
// reuses the result. The context arrives as hex, the form used in cache keys and events, and is
// turned back into bytes for the path.
Future<crypto::PrivateKey> WalletKeys::deriveAnchorKey(std::string walletId, StatePtr state, std::string contextHex) {
  const std::string path = AnchorKeys::path(hexDecode(contextHex));
  co_return co_await type42Key(std::move(walletId), std::move(state), path, "anchor key");
}

// Gives a wallet's anchor key for a context, deriving it at most once per lifetime as long as the
// derivation succeeds and the entry is not forgotten. The cache holds futures, not finished keys,
// so requests that overlap wait for one derivation.
Future<crypto::PrivateKey> WalletKeys::anchorKey(std::string walletId, StatePtr state, std::string contextHex) {
  // Checked before the cache, so a key derived earlier is not handed out once the state says the
  // wallet is deleted.
  requireType42Keys(walletId, *state, "anchor key");
  const std::string cacheKey = walletId + "/" + contextHex;
  const Duration now = EventLoop::currentOrThrow().now();
  // Age counts from the request that started the derivation, and a hit does not renew it. The
  // comparison is strict: with a lifetime of 300 s, an entry is used at 299 s and derived again at
  // 300 s.
  if (auto it = anchorKeys_.find(cacheKey); it != anchorKeys_.end() && now - it->second->at < kAnchorKeyLifetime) {
    // Shared, finished or still running.
    const Future<crypto::PrivateKey> cached = it->second->key;
    // Waits on a copy of the future, because the map entry may be erased or replaced while this
    // coroutine is suspended, which would leave the iterator dangling.
    co_return co_await cached;
  }
  auto entry = std::make_shared<CachedAnchorKey>(CachedAnchorKey{now, deriveAnchorKey(walletId, state, contextHex)});
  // Stored before the wait below, so that a request arriving in the meantime finds the entry and
  // joins it. This also overwrites an entry that has outlived its lifetime.
  anchorKeys_[cacheKey] = entry;
  std::exception_ptr failure;
  std::optional<crypto::PrivateKey> key;
  try {
    key = co_await entry->key;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed future left in the map would hand the same error to later requests until it aged out.
  // Removing it lets the next request try again, while those already waiting on it still get the
  // error.
  if (failure) {
    // Only this derivation's own entry goes: a newer one may have replaced it.
    if (auto it = anchorKeys_.find(cacheKey); it != anchorKeys_.end() && it->second == entry) anchorKeys_.erase(it);
    std::rethrow_exception(failure);
  }
  co_return std::move(*key);
}

// Derives the private key that spends a payment made to one of the wallet's anchors, from the
// anchor's private key and the sender's public key. The derivation must already carry its context;
// resolveAnchor fills that in for hand-offs that lack it.
Future<crypto::PrivateKey> WalletKeys::type42ChildKey(std::string walletId, StatePtr state,
                                                      Type42Derivation derivation) {
  if (!derivation.anchorContext()) {
    throw StateError("Type-42 derivation " + derivation.toString() + " names no anchor context: no key signs for it");
  }
  const crypto::PrivateKey anchor = co_await anchorKey(walletId, state, *derivation.anchorContext());
  co_return Type42::deriveChildPrivate(anchor, crypto::PublicKey::fromHex(derivation.senderPublicKey()),
                                       derivation.invoiceNumber());
}

// ---- anchors ----

Future<WalletKeys::AnchorKeyIssue> WalletKeys::issueAnchorKey(StatePtr state, const IssueAnchorKeyCommand& command) {
  // Copies what it needs out of the command before the coroutine starts, so the command need not
  // outlive this call. The other methods here that take a command do the same.
  return issueAnchorKeyOf(std::move(state), command.walletId(), command.anchorContext);
}

Future<WalletKeys::AnchorKeyIssue> WalletKeys::issueAnchorKeyOf(StatePtr state, std::string walletId,
                                                                crypto::Bytes context) {
  // Also enforces the length of 1 to 256 bytes, so a bad context throws before a key is derived or
  // cached.
  const std::string contextHex = Type42Derivation::anchorContextHex(context);
  const crypto::PrivateKey key = co_await anchorKey(walletId, state, contextHex);
  AnchorKeyIssue issue;
  issue.anchorPublicKey = key.publicKey().toHex();
  // An anchor missing from the book gives an empty optional, which equals no string, so the event
  // below is made. Issuing a known anchor again returns the same public key with no event.
  if (Type42Book::issuedAnchorContext(state->bookMetadata(), issue.anchorPublicKey) == contextHex) co_return issue;
  AnchorKeyIssuedFields fields{.anchorPublicKey = issue.anchorPublicKey, .anchorContext = contextHex};
  issue.events.push_back(std::make_shared<AnchorKeyIssuedEvent>(walletId, std::move(fields), versioned(*state, 0)));
  co_return issue;
}

Future<WalletKeys::AnchorSignature> WalletKeys::signWithAnchorKey(StatePtr state,
                                                                  const SignWithAnchorKeyCommand& command) {
  return signWithAnchorKeyOf(std::move(state), command.walletId(), command.anchorContext, command.data);
}

// Signs the SHA-256 digest of the data, not the data itself, so a verifier has to hash first. It
// makes no event and does not ask whether the anchor was ever issued.
Future<WalletKeys::AnchorSignature> WalletKeys::signWithAnchorKeyOf(StatePtr state, std::string walletId,
                                                                    crypto::Bytes context, crypto::Bytes data) {
  const std::string contextHex = Type42Derivation::anchorContextHex(context);
  const crypto::PrivateKey key = co_await anchorKey(walletId, state, contextHex);
  const crypto::Bytes32 digest = crypto::sha256(data);
  const crypto::EcdsaSignature signature = co_await crypto_->signData(key, digest);
  co_return AnchorSignature{.publicKeyHex = key.publicKey().toHex(), .signatureDerHex = hexEncode(signature.toDer())};
}

// ---- destinations the wallet pays ----

Future<std::shared_ptr<const Type42DestinationDerivedEvent>> WalletKeys::deriveType42Destination(
    StatePtr state, const DeriveType42DestinationCommand& command) {
  return deriveType42DestinationOf(std::move(state), command.walletId(), command);
}

// Derives an address that only the payee can spend from, since this side knows just the payee's
// public anchor. Exactly one of payerIndex and payerContextHex ends up set, recording which payer
// key was used so that it can be derived again.
Future<std::shared_ptr<const Type42DestinationDerivedEvent>> WalletKeys::deriveType42DestinationOf(
    StatePtr state, std::string walletId, DeriveType42DestinationFields fields) {
  std::optional<std::string> payerContextHex;
  std::optional<std::int64_t> payerIndex;
  std::optional<crypto::PrivateKey> payerKey;
  if (fields.payerAnchorContext) {
    payerContextHex = Type42Derivation::anchorContextHex(*fields.payerAnchorContext);
    payerKey = co_await anchorKey(walletId, state, *payerContextHex);
  } else {
    // The number of keys used is also the next free index: with none used, this takes index 0. The
    // count moves when the returned event is applied, so two calls on the same state get the same
    // payer key.
    payerIndex = Type42Book::payerKeysUsed(state->bookMetadata());
    payerKey = co_await type42Key(walletId, state, payerKeyPath(*payerIndex), "payer key");
  }
  const std::string senderPublicKey = payerKey->publicKey().toHex();
  std::string invoiceNumber = fields.invoiceNumber
                                  ? *fields.invoiceNumber
                                  : Type42Derivation::brc29InvoiceNumber(randomBase64(), randomBase64());
  Type42Derivation derivation(fields.anchorPublicKey, invoiceNumber, senderPublicKey, fields.anchorContext);
  // Compares the public keys themselves, so the case is caught even when the request names no
  // context for the anchor.
  if (derivation.anchorPublicKey() == senderPublicKey) {
    throw StateError("Wallet " + walletId + " would pay its own anchor " + derivation.anchorPublicKey() +
                     " with that anchor as payer key");
  }
  const crypto::PublicKey anchor = crypto::PublicKey::fromHex(derivation.anchorPublicKey());
  const std::string address = p2pkh(Type42::deriveChildPublic(anchor, *payerKey, invoiceNumber), *state);
  // derivation is moved from within this argument list, whose evaluation order is unspecified. The
  // tweak therefore reads the separate invoiceNumber and not the one inside derivation.
  Type42Destination destination(address, std::move(derivation), payerIndex, tweakHex(*payerKey, anchor, invoiceNumber),
                                payerContextHex);
  co_return std::make_shared<Type42DestinationDerivedEvent>(
      walletId, Type42DestinationDerivedFields{.destination = std::move(destination)}, versioned(*state, 0));
}

Future<WalletKeys::Type42DestinationsRecorded> WalletKeys::recordType42Destinations(
    StatePtr state, const RecordType42DestinationsCommand& command) {
  return recordType42DestinationsOf(std::move(state), command.walletId(), command.derivations);
}

// Rebuilds destinations from derivations that name the payer only by public key, by searching the
// payer chain for the matching index. Derivations whose key is not found are counted in skipped
// and do not fail the call, which includes payments made with an anchor as payer key.
Future<WalletKeys::Type42DestinationsRecorded> WalletKeys::recordType42DestinationsOf(
    StatePtr state, std::string walletId, std::vector<Type42Derivation> derivations) {
  requireType42Keys(walletId, *state, "payer key");
  // A set, because several derivations may share a payer key and the search below stops once as
  // many keys are found as are wanted. Lower case matches the hex the search compares with.
  std::set<std::string> wanted;
  for (const auto& d : derivations) wanted.insert(lowerCase(d.senderPublicKey()));

  std::int64_t used = Type42Book::payerKeysUsed(state->bookMetadata());
  struct Found {
    std::int64_t index;
    crypto::PrivateKey key;
  };
  std::map<std::string, Found> found;
  if (!wanted.empty()) {
    // Every index below the payer count, and 100 past the last used index or
    // the last hit, whichever is later.
    const bsv::ExtendedPrivateKey root = co_await hdPrivateKey(walletId, state);
    std::int64_t last = used - 1;
    // With no keys used, last is -1 and the search covers 0 to 99; a hit at 60 moves the end to
    // 160. With 120 used it reaches 219. It stops early once each wanted key is found.
    for (std::int64_t i = 0; i <= last + 100 && found.size() < wanted.size(); ++i) {
      crypto::PrivateKey key = root.derivePath(payerKeyPath(i)).privateKey();
      std::string hex = key.publicKey().toHex();
      if (wanted.contains(hex) && !found.contains(hex)) {
        found.emplace(std::move(hex), Found{i, std::move(key)});
        // Takes the maximum so that a hit below the count cannot shorten the search: with 120
        // used, a hit at 3 leaves the end at 219.
        last = std::max(last, i);
      }
    }
  }

  Type42DestinationsRecorded result;
  std::set<std::string> named;
  for (const auto& derivation : derivations) {
    auto hit = found.find(lowerCase(derivation.senderPublicKey()));
    if (hit == found.end()) {
      ++result.skipped;
      continue;
    }
    const crypto::PublicKey anchor = crypto::PublicKey::fromHex(derivation.anchorPublicKey());
    const std::string address =
        p2pkh(Type42::deriveChildPublic(anchor, hit->second.key, derivation.invoiceNumber()), *state);
    // Added before the duplicate check, so the list has one address for each derivation that was
    // not skipped, repeats included.
    result.addresses.push_back(address);
    // Also raised for destinations already recorded, since their key is used all the same. A hit
    // at index 2 makes the count at least 3, and the count never falls below the one in the state.
    used = std::max(used, hit->second.index + 1);
    if (Type42Book::hasDestination(state->bookMetadata(), address) || !named.insert(address).second) continue;
    Type42Destination destination(address, derivation, hit->second.index,
                                  tweakHex(hit->second.key, anchor, derivation.invoiceNumber()));
    // The size is read before push_back runs, so the first event gets the state's version plus 1
    // and the second plus 2.
    result.events.push_back(std::make_shared<Type42DestinationDerivedEvent>(
        walletId, Type42DestinationDerivedFields{.destination = std::move(destination)},
        versioned(*state, result.events.size())));
  }
  result.payerKeysUsed = used;
  co_return result;
}

// ---- addresses the wallet receives on ----

Future<Type42Derivation> WalletKeys::resolveAnchor(std::string walletId, StatePtr state, Type42Derivation derivation) {
  // The wallet's own record wins: the context it issued the anchor under replaces whatever the
  // hand-off says.
  if (auto context = Type42Book::issuedAnchorContext(state->bookMetadata(), derivation.anchorPublicKey())) {
    co_return derivation.withAnchorContext(std::move(*context));
  }
  if (!derivation.anchorContext()) {
    throw StateError("Wallet " + walletId + " never issued anchor " + derivation.anchorPublicKey() +
                     ", and the hand-off names no anchor context to derive it from");
  }
  // For an anchor not in the book, the named context is only a claim. It is accepted if deriving
  // from it gives exactly the named anchor; otherwise the wallet would record an address it cannot
  // sign for.
  const crypto::PrivateKey key = co_await anchorKey(walletId, state, *derivation.anchorContext());
  const std::string derived = key.publicKey().toHex();
  if (derived != derivation.anchorPublicKey()) {
    throw StateError("The anchor context " + *derivation.anchorContext() + " gives wallet " + walletId +
                     " the anchor " + derived + ", not " + derivation.anchorPublicKey() + " the hand-off names");
  }
  co_return derivation;
}

Future<WalletKeys::AddressesRecorded> WalletKeys::recordType42Addresses(StatePtr state,
                                                                        const RecordType42AddressesCommand& command) {
  return recordType42AddressesOf(std::move(state), command.walletId(), command.derivations);
}

// Works through the derivations in order and fails as a whole: one that cannot be resolved throws,
// and no events are returned for those before it.
Future<WalletKeys::AddressesRecorded> WalletKeys::recordType42AddressesOf(StatePtr state, std::string walletId,
                                                                          std::vector<Type42Derivation> derivations) {
  // Run ahead of the loop, so an unsuitable wallet is refused even when the list is empty.
  requireType42Keys(walletId, *state, "anchor key");
  AddressesRecorded result;
  std::set<std::string> named;
  for (const auto& given : derivations) {
    Type42Derivation resolved = co_await resolveAnchor(walletId, state, given);
    const crypto::PrivateKey key = co_await type42ChildKey(walletId, state, resolved);
    const std::string address = p2pkh(key.publicKey(), *state);
    result.addresses.push_back(address);
    // Recorded Type-42 addresses are in the address map too: ask the
    // record first.
    if (Type42Book::addressDerivation(state->bookMetadata(), address) || !named.insert(address).second) continue;
    if (state->addresses().containsKey(address)) {
      throw StateError("Type-42 address " + address + " of wallet " + walletId + " is already one of its HD addresses");
    }
    result.events.push_back(std::make_shared<Type42AddressRecordedEvent>(
        walletId, Type42AddressRecordedFields{.address = address, .derivation = std::move(resolved)},
        versioned(*state, result.events.size())));
  }
  co_return result;
}

Future<WalletKeys::AddressesRecorded> WalletKeys::recordDelegatedAddresses(
    StatePtr state, const RecordDelegatedAddressesCommand& command) {
  return recordDelegatedAddressesOf(std::move(state), command.walletId(), command.derivationIndices);
}

// Needs public derivation only, so an xpub wallet is accepted here, unlike in the Type-42 methods.
// That is why it makes its own checks and does not call requireType42Keys.
Future<WalletKeys::AddressesRecorded> WalletKeys::recordDelegatedAddressesOf(StatePtr state, std::string walletId,
                                                                             std::vector<std::int64_t> indices) {
  if (!state->isCreated() || state->isDeleted()) {
    throw StateError("Cannot record delegated addresses for non-existent wallet " + walletId);
  }
  if (state->walletType() == WalletType::wif) {
    throw StateError("Wallet " + walletId +
                     " is a single-key (WIF) wallet: it has no HD tree, so no service can issue addresses on its "
                     "delegated chain");
  }
  // The whole list is checked before anything is derived: {1, -1} throws without reading a key.
  for (const std::int64_t index : indices) {
    if (index < 0) throw ArgumentError("derivationIndices", "must not be negative", std::to_string(index));
  }
  const bsv::ExtendedPublicKey account = co_await accountXpub(walletId, state);
  const bsv::Network network = bsv::NetworkName::toAddressNetwork(state->networkType());
  AddressesRecorded result;
  std::set<std::string> named;
  for (const std::int64_t index : indices) {
    const std::string address = crypto_->deriveAddress(account, index, network, AddressChain::delegated);
    result.addresses.push_back(address);
    // A known or repeated address stays in the returned list but makes no event, so the list still
    // lines up with the indices given.
    if (state->addresses().containsKey(address) || !named.insert(address).second) continue;
    AddressDiscoveredFields fields{
        .address = address, .derivationIndex = index, .chain = AddressChain::delegated, .transactionCount = 0};
    result.events.push_back(
        std::make_shared<AddressDiscoveredEvent>(walletId, std::move(fields), versioned(*state, result.events.size())));
  }
  co_return result;
}

// ---- BRC-100 ----

Future<Brc100KeyResult> WalletKeys::brc100KeyOperation(StatePtr state, const Brc100KeyOperationCommand& command) {
  return brc100KeyOperationOf(std::move(state), command.walletId(), command.anchorContext, command.request);
}

// Uses the anchor key of the context as the BRC-100 identity key. The child key derived below
// serves the refusal check alone; the operation itself runs from the request.
Future<Brc100KeyResult> WalletKeys::brc100KeyOperationOf(StatePtr state, std::string walletId, crypto::Bytes context,
                                                         Brc100KeyRequest request) {
  const std::string contextHex = Type42Derivation::anchorContextHex(context);
  const crypto::PrivateKey identity = co_await anchorKey(walletId, state, contextHex);
  const Brc100Keys keys(identity);
  // getPublicKey puts no private child key to work, so it is answered under any protocol, the
  // payment one included.
  if (request.operation() != Brc100KeyOperation::getPublicKey) {
    const Brc43Protocol protocol(request.securityLevel(), request.protocolName());
    const crypto::PrivateKey child =
        keys.derivePrivateKey(protocol, request.keyID(), Brc100Keys::requestCounterparty(request));
    // An identity operation must never touch a key that spends payments:
    // neither the payment protocol's keys nor a recorded Type-42 address.
    const bool paymentProtocol =
        protocol.securityLevel() == kPaymentSecurityLevel && protocol.protocolName() == kPaymentProtocol;
    // The address lookup catches what the protocol name cannot: a child key under an ordinary
    // protocol whose address is on record as a Type-42 address. It uses the same p2pkh form under
    // which those addresses are recorded.
    if (paymentProtocol || Type42Book::addressDerivation(state->bookMetadata(), p2pkh(child.publicKey(), *state))) {
      throw StateError(std::string(enumName(request.operation())) + " under " + protocol.toString() + ", key " +
                       request.keyID() + ", would use a payment spend key: refused");
    }
  }
  co_return keys.run(request);
}

}  // namespace qm::wallet
