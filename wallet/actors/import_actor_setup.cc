// The import actor's phases 1 and 2: creating the wallet or opening an
// existing one (its keys recovered from the secure store), the lock keys, and
// the addresses whose histories the import fetches: the HD chains of an
// extended private key, a WIF key's one address, or the addresses a resumed
// import lists.

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "wallet/actors/import_actor.h"
#include "wallet/chain/address_discovery_service.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/chain/import_share.h"
#include "wallet/core/key_material_names.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/secure_storage.h"
#include "wallet/model/wallet_state.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace {

std::string_view importSecretText(const crypto::SecretBytes& secret) {
  return std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size());
}

// Moves a text holding key material into a wiping buffer and wipes the text.
crypto::SecretBytes importSecretOf(std::string& text) {
  crypto::SecretBytes secret(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  crypto::wipe(text.data(), text.size());
  return secret;
}

Future<bool> importWalletRowExists(std::shared_ptr<ReadModelStorage> storage, std::string walletId) {
  std::optional<Value> row = co_await storage->getWallet(walletId);
  co_return row.has_value();
}

Future<bool> importAddressRowExists(std::shared_ptr<ReadModelStorage> storage, std::string walletId,
                                    std::string address) {
  std::optional<AddressMetadata> row = co_await storage->getAddressMetadata(walletId, address);
  co_return row.has_value();
}


// ", and N unmined payment(s) on the way" for the payments on their way to
// `addresses`, else nothing: said beside the confirmed transactions found.
std::string importOnTheWayText(const std::vector<DiscoveredAddress>& addresses) {
  std::size_t unmined = 0;
  for (const DiscoveredAddress& address : addresses) unmined += address.unminedTxids.size();
  return unminedOnTheWayText(unmined, ", and ");
}

}  // namespace

// ---- phase 1 ----

Future<void> ImportActor::createWallet(Request request) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  const std::string kind = request->xpriv ? "xpriv" : "wif";
  logger_.info("   → Creating wallet via CreateWalletMessage (" + kind + ") for wallet " + walletId);
  auto message = std::make_shared<CreateWalletMessage>(CreateWalletMessageFields{
      .walletId = walletId,
      .walletName = request->walletName,
      .wif = request->wif,
      .xpriv = request->xpriv,
      .walletMetadata = Value::map({{"network", Value(request->networkType)}, {"importedFrom", Value(kind)}})});

  std::shared_ptr<ReadModelStorage> storage = deps_.storage;
  std::function<Future<bool>()> alreadyApplied = [storage, walletId] {
    return importWalletRowExists(storage, walletId);
  };
  std::function<bool(const runtime::EventPtr&)> matches = [walletId](const runtime::EventPtr& event) {
    const auto* created = dynamic_cast<const WalletCreatedEvent*>(event.get());
    return created != nullptr && created->walletId() == walletId;
  };
  Future<std::optional<std::string>> barrier = awaitApplied(std::move(alreadyApplied), std::move(matches));

  Future<std::shared_ptr<const WalletCreatedMessage>> asking =
      cancellable(deps_.walletManager->ask<WalletCreatedMessage>(message, Duration::seconds(32)));
  const std::shared_ptr<const WalletCreatedMessage> created = co_await asking;
  if (!created->success) throw ImportError("Wallet creation failed: " + created->error.value_or("unknown error"));
  logger_.info("   → Wallet aggregate confirmed spawned with root address: " + created->rootAddress);

  if (deps_.walletProjection) {
    Future<std::optional<std::string>> confirming = cancellable(barrier);
    const std::optional<std::string> reason = co_await confirming;
    if (reason) {
      throw ImportError("Wallet " + walletId + " was created but the wallet read model did not apply it (" + *reason +
                       ")");
    }
    logger_.info("   → Wallet confirmed in the wallet read model");
  }
  publish(std::make_shared<WalletImportStartedEvent>(WalletImportStartedEventFields{.walletId = walletId}));
  reportProgress(ImportStep::opening, "Wallet created", 0, 0, 0, ImportShare::kOpened, 0);
}

Future<ImportActor::ImportKeys> ImportActor::openExistingWallet(Request request) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  Future<std::optional<Value>> reading = cancellable(deps_.storage->getWallet(walletId));
  const std::optional<Value> row = co_await reading;
  if (!row) throw ImportError("Cannot resume the import of " + walletId + ": the wallet does not exist");
  std::string kindText = "hd";
  if (row->isMap()) {
    if (const Value* stored = row->get("walletType"); stored != nullptr && stored->isText()) kindText = stored->asText();
  }
  const WalletType kind = walletTypeFromStorageString(kindText);

  // A read of the secure store may wait on the person (the keychain's unlock
  // prompt) for as long as they take: it is raced against the cancel like
  // every other wait, so a stop or a cancel ends the import at once. A read
  // given up so writes nothing; its late answer is dropped in its wiping
  // buffer.
  ImportKeys keys;
  switch (kind) {
    case WalletType::xpub:
      throw ImportError("Cannot resume " + walletId + ": a watch-only wallet is not imported by scanning");
    case WalletType::wif: {
      Future<std::optional<crypto::SecretBytes>> reading = cancellable(deps_.secureStorage->getWIF(walletId));
      std::optional<crypto::SecretBytes> wif = co_await reading;
      if (!wif) throw ImportError("Cannot resume " + walletId + ": wallet_wif_" + walletId + " is not in secure storage");
      keys.wif = std::move(wif);
      break;
    }
    case WalletType::xpriv: {
      Future<std::optional<crypto::SecretBytes>> reading = cancellable(deps_.secureStorage->getXPriv(walletId));
      std::optional<crypto::SecretBytes> xpriv = co_await reading;
      if (!xpriv) {
        throw ImportError("Cannot resume " + walletId + ": wallet_xpriv_" + walletId + " is not in secure storage");
      }
      keys.xpriv = std::move(xpriv);
      break;
    }
    case WalletType::hd: {
      Future<std::optional<crypto::SecretBytes>> reading = cancellable(deps_.secureStorage->getMnemonic(walletId));
      std::optional<crypto::SecretBytes> phrase = co_await reading;
      if (!phrase) {
        throw ImportError("Cannot resume " + walletId + ": wallet_mnemonic_" + walletId + " is not in secure storage");
      }
      Future<std::optional<crypto::SecretBytes>> readingPassphrase =
          cancellable(deps_.secureStorage->getString(KeyMaterialNames::passphraseKey(walletId)));
      std::optional<crypto::SecretBytes> passphrase = co_await readingPassphrase;
      const crypto::SecretBytes seed = bsv::bip39::mnemonicToSeed(
          importSecretText(*phrase), passphrase ? importSecretText(*passphrase) : std::string_view());
      // The master key itself (depth 0): discovery then scans m/0, m/1 and
      // m/2 directly below it, where the wallet's own addresses are.
      const bsv::ExtendedPrivateKey master =
          bsv::ExtendedPrivateKey::fromSeed(seed.view(), bsv::NetworkName::toAddressNetwork(request->networkType));
      std::string text = master.toString();
      keys.xpriv = importSecretOf(text);
      break;
    }
  }
  logger_.info("   → Wallet " + walletId + " (" + kindText + ") opened for a resumed import");
  publish(std::make_shared<WalletImportStartedEvent>(WalletImportStartedEventFields{.walletId = walletId}));
  reportProgress(ImportStep::opening, "Wallet opened", 0, 0, 0, ImportShare::kOpened, 0);
  co_return keys;
}

Future<void> ImportActor::addLockKeys(Request request) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  std::set<std::string> collected;
  for (const crypto::SecretBytes& wif : request->lockKeyWifs) {
    pendingLockKey_.emplace();
    Completer<LockKeyAnswer> waiting = *pendingLockKey_;
    tellWallet(walletId, std::make_shared<AddLockKeyCommand>(walletId, AddLockKeyFields{.wif = wif}));
    std::optional<LockKeyAnswer> answer;
    bool timedOut = false;
    std::exception_ptr other;
    // The wallet writes the key to the secure store before it answers, and
    // the store may wait on the person (the keychain's unlock prompt) for
    // as long as the person takes: the answer is awaited for as long as the
    // store is still at work, so the key is there for this import's scan,
    // and given up only once the store is idle and still nothing came.
    while (!answer && !timedOut && !other) {
      try {
        Future<LockKeyAnswer> answering = cancellable(timeout(waiting.future(), kAskTimeout));
        answer = co_await answering;
      } catch (const TimeoutError&) {
        if (deps_.secureStorage && deps_.secureStorage->operationsUnderWay()) {
          logger_.info("   ⏳ The lock key is not acknowledged yet: the secure store is still at work; waiting on");
        } else {
          timedOut = true;
        }
      } catch (...) {
        other = std::current_exception();
      }
    }
    pendingLockKey_.reset();
    if (other) std::rethrow_exception(other);
    if (timedOut) {
      logger_.warning("⚠️ No answer to a lock key within " + kAskTimeout.toString() + "; going on without it");
    } else if ((*answer)->success && (*answer)->address) {
      collected.insert(*(*answer)->address);
      logger_.info("   🔑 Lock key " + *(*answer)->address + " " + ((*answer)->journaled ? "added" : "held already"));
    } else {
      logger_.warning("⚠️ The wallet refused a lock key: " + (*answer)->error.value_or("no reason given"));
    }
  }

  // As the keys' reads: a prompt nobody answers does not hold a stop.
  Future<std::optional<crypto::SecretBytes>> readingLockKeys =
      cancellable(deps_.secureStorage->getString(KeyMaterialNames::lockKeysKey(walletId)));
  std::optional<crypto::SecretBytes> stored = co_await readingLockKeys;
  if (stored && !stored->empty()) {
    // The entry maps addresses to WIF keys: only its keys are read, and a
    // fault in it is reported without quoting it.
    Value decoded;
    bool readable = true;
    try {
      decoded = jsonDecode(importSecretText(*stored));
    } catch (const std::exception&) {
      readable = false;
    }
    if (!readable || !decoded.isMap()) {
      throw ImportError("The stored lock keys of wallet " + walletId + " are not a JSON object");
    }
    for (const std::string& address : decoded.asMap().keys()) collected.insert(address);
  }
  lockKeyAddresses_ = std::move(collected);
}

// ---- phase 2 ----

Future<std::vector<DiscoveredAddress>> ImportActor::discoverAddresses(Request request, ImportKeys keys) {
  if (keys.wif) return discoverAddressesForWif(std::move(request), std::move(*keys.wif));
  if (keys.xpriv) return discoverAddressesForXpriv(std::move(request), std::move(*keys.xpriv));
  return makeFailedFuture<std::vector<DiscoveredAddress>>(
      std::make_exception_ptr(StateError("No key to discover the addresses of wallet " + request->walletId)));
}

Future<std::vector<DiscoveredAddress>> ImportActor::discoverAddressesForXpriv(Request request,
                                                                              crypto::SecretBytes xpriv) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  const std::int64_t gap = request->addressGapLimit;
  logger_.info("   → Deriving HD keys from xpriv");
  const bsv::ExtendedPublicKey accountKey = bsv::ExtendedPrivateKey::fromString(importSecretText(xpriv)).publicKey();
  logger_.info("   → Xpriv depth: " + std::to_string(static_cast<int>(accountKey.depth())) +
               " (BSV account level is m/44'/236'/0', depth 3)");
  logger_.info("   → Starting address discovery (gap limit: " + std::to_string(gap) + ")");
  // The scan has begun before its first lookup answers: a slow or
  // unreachable explorer keeps the import here, not in its set-up.
  auto share = std::make_shared<ImportShare>(ImportShare::ofChains(gap));
  share_ = share;
  reportProgress(ImportStep::discovering, "Scanning addresses: 0 found", 0, 0, 0, share->share(), 0);

  // The import ends at its cancel at once, but the scan under it would go
  // on asking the explorer for the wallet's addresses: it asks before each
  // lookup, and a lookup that answers after the cancel reports nothing (the
  // actor may run the next wallet's import by then). Each chain's lookups
  // move the fraction within a part of their own, and the transactions
  // found keep theirs.
  std::function<bool()> cancelled = cancelledTest();
  AddressDiscoveryService::Progress onProgress = [this, share, cancelled](std::int64_t probed, std::int64_t used,
                                                                          std::int64_t history) {
    if (cancelled()) return;
    // Each report follows one lookup.
    ++addressesLookedUp_;
    const double done = share->lookedUp(probed, used, history);
    const std::int64_t found = share->usedFound();
    reportProgress(ImportStep::discovering, "Scanning addresses: " + std::to_string(found) + " found", found, found, 0,
                   done, 0);
  };
  Future<AddressDiscoveryResult> discovering = cancellable(discovery_->discoverAddresses(
      gap, accountKey, request->networkType, std::move(onProgress), cancelled));
  AddressDiscoveryResult result = co_await discovering;

  const auto n = static_cast<std::int64_t>(result.addresses.size());
  const std::int64_t t = result.totalTransactions;
  logger_.info("   → Discovery complete: " + std::to_string(n) + " addresses, " + std::to_string(t) + " transactions");
  for (const DiscoveredAddress& used : result.addresses) {
    logger_.fine("      • " + used.address + " (index: " + std::to_string(used.index) +
                 ", chain: " + std::string(enumName(used.chain)) + ", txs: " + std::to_string(used.transactionCount) +
                 ")");
  }
  addressesLookedUp_ = n + static_cast<std::int64_t>(result.unusedAddresses.size());
  Future<void> registering = registerAddresses(walletId, result.addresses);
  co_await registering;
  unusedAddresses_.clear();
  for (const DiscoveredAddress& unused : result.unusedAddresses) unusedAddresses_[unused.address] = unused;
  reportProgress(ImportStep::discovering,
                 "Found " + std::to_string(n) + " addresses with " + std::to_string(t) + " transactions", n, n, 0,
                 share->share(), t);
  co_return result.addresses;
}

Future<std::vector<DiscoveredAddress>> ImportActor::discoverAddressesForWif(Request request, crypto::SecretBytes wif) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  logger_.info("   → Importing from WIF private key");
  const bsv::WifKey parsed = bsv::fromWif(importSecretText(wif));
  const std::string address =
      bsv::Address::fromPublicKey(parsed.key.publicKey(), bsv::NetworkName::toAddressNetwork(request->networkType),
                                  parsed.compressed)
          .toString();
  logger_.info("   → WIF address: " + address + " (network: " + request->networkType + ")");
  auto share = std::make_shared<ImportShare>(ImportShare::ofAddresses(1));
  share_ = share;
  reportProgress(ImportStep::discovering, "Checking address history...", 0, 1, 0, share->share(), 0);

  DiscoveredAddress entry;
  std::exception_ptr lookupFailure;
  try {
    Future<DiscoveredAddress> looking =
        cancellable(lookUpAddress(deps_.dataSource, address, 0, AddressChain::receive));
    entry = co_await looking;
  } catch (const ImportCancelledException&) {
    throw;
  } catch (...) {
    lookupFailure = std::current_exception();
  }
  if (lookupFailure) {
    // A history that could not be looked up is not an empty one: the import
    // fails as an extended key's does, its wallet kept, and a resumed import
    // looks again.
    const std::string text = errorText(lookupFailure);
    logger_.severe("   ❌ Error fetching transaction history: " + text, text);
    std::rethrow_exception(lookupFailure);
  }
  addressesLookedUp_ = 1;
  const std::int64_t t = entry.transactionCount;
  // The key's address is the wallet's whatever its history, but it is used
  // only when the explorer listed something for it, or a payment to it is
  // on its way.
  std::vector<DiscoveredAddress> entries{entry};
  const std::int64_t used = usedAddressCount(entries);
  Future<void> registering = registerAddresses(walletId, entries);
  co_await registering;
  totalTransactions_ = t;
  const double done = share->lookedUp(1, used, t);
  reportProgress(ImportStep::discovering,
                 used > 0 ? "Found 1 address with " + std::to_string(t) + " transactions" + importOnTheWayText(entries)
                          : std::string("Found no address with history"),
                 used, used, 0, done, t);
  co_return entries;
}

Future<std::vector<DiscoveredAddress>> ImportActor::scanListedAddresses(Request request) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  const std::vector<std::string> listed = *request->addresses;
  const auto k = static_cast<std::int64_t>(listed.size());
  logger_.info("   → Scanning " + std::to_string(k) + " named address(es) of " + walletId);
  auto share = std::make_shared<ImportShare>(ImportShare::ofAddresses(k));
  share_ = share;
  reportProgress(ImportStep::discovering, "Checking address history...", 0, k, 0, share->share(), 0);

  std::vector<DiscoveredAddress> entries;
  std::int64_t t = 0;
  std::int64_t used = 0;
  std::int64_t checked = 0;
  for (const std::string& address : listed) {
    Future<std::optional<AddressMetadata>> reading = cancellable(deps_.storage->getAddressMetadata(walletId, address));
    const std::optional<AddressMetadata> record = co_await reading;
    if (!record) throw ImportError(address + " is not an address of wallet " + walletId);
    Future<DiscoveredAddress> looking = cancellable(lookUpAddress(
        deps_.dataSource, address, record->derivationIndex.value_or(0), record->chain.value_or(AddressChain::receive)));
    DiscoveredAddress found = co_await looking;
    const std::int64_t n = found.transactionCount;
    logger_.info("   → " + address + ": " + std::to_string(n) + " transaction(s)" + importOnTheWayText({found}));
    used += found.used() ? 1 : 0;
    entries.push_back(std::move(found));
    t += n;
    addressesLookedUp_ = ++checked;
    const double done = share->lookedUp(checked, used, t);
    reportProgress(ImportStep::discovering,
                   "Checked " + std::to_string(checked) + "/" + std::to_string(k) + " address(es): " +
                       std::to_string(used) + " with history",
                   used, used, 0, done, t);
  }
  // Every other address of the wallet, so that phase 3 recognises outputs
  // to any of them.
  Future<std::vector<AddressMetadata>> readingAll = cancellable(deps_.storage->getAddressesWithMetadata(walletId, true));
  const std::vector<AddressMetadata> all = co_await readingAll;
  std::set<std::string> seen(listed.begin(), listed.end());
  for (const AddressMetadata& record : all) {
    if (!seen.insert(record.address).second) continue;
    entries.push_back(DiscoveredAddress{.address = record.address,
                                        .index = record.derivationIndex.value_or(0),
                                        .chain = record.chain.value_or(AddressChain::receive),
                                        .transactionCount = 0,
                                        .txids = {}});
  }
  totalTransactions_ = t;
  reportProgress(ImportStep::discovering,
                 "Found " + std::to_string(used) + " of " + std::to_string(k) + " address(es) with " +
                     std::to_string(t) + " transactions",
                 used, used, 0, share->share(), t);
  co_return entries;
}

Future<void> ImportActor::registerAddresses(std::string walletId, std::vector<DiscoveredAddress> addresses) {
  auto keepAlive = shared_from_this();
  if (addresses.empty()) co_return;
  const std::string n = std::to_string(addresses.size());
  logger_.info("   → Registering " + n + " discovered address(es)...");

  std::optional<Future<std::optional<std::string>>> barrier;
  if (deps_.walletProjection) {
    Future<std::vector<std::string>> reading = cancellable(deps_.storage->getWalletAddresses(walletId));
    const std::vector<std::string> knownList = co_await reading;
    const std::set<std::string> known(knownList.begin(), knownList.end());
    std::vector<std::string> fresh;
    for (const DiscoveredAddress& entry : addresses) {
      if (!known.contains(entry.address)) fresh.push_back(entry.address);
    }
    logger_.info("   → " + std::to_string(fresh.size()) + " of " + n + " address(es) are new to the wallet");
    if (!fresh.empty()) {
      std::shared_ptr<ReadModelStorage> storage = deps_.storage;
      const std::string last = fresh.back();
      std::function<Future<bool>()> alreadyApplied = [storage, walletId, last] {
        return importAddressRowExists(storage, walletId, last);
      };
      std::function<bool(const runtime::EventPtr&)> matches = [walletId, last](const runtime::EventPtr& event) {
        const auto* discovered = dynamic_cast<const AddressDiscoveredEvent*>(event.get());
        return discovered != nullptr && discovered->walletId() == walletId && discovered->address == last;
      };
      barrier = awaitApplied(std::move(alreadyApplied), std::move(matches));
    }
  }
  for (const DiscoveredAddress& entry : addresses) {
    // A payment on its way uses the address as much as a mined one: it is
    // not handed out again as a fresh address.
    const std::int64_t uses = entry.transactionCount + static_cast<std::int64_t>(entry.unminedTxids.size());
    tellWallet(walletId, std::make_shared<RegisterDiscoveredAddressCommand>(
                             walletId, RegisterDiscoveredAddressFields{.address = entry.address,
                                                                       .derivationIndex = entry.index,
                                                                       .chain = entry.chain,
                                                                       .transactionCount = uses}));
  }
  if (barrier) {
    Future<std::optional<std::string>> confirming = cancellable(*barrier);
    const std::optional<std::string> reason = co_await confirming;
    if (reason) {
      throw ImportError("Address registration was not applied by the wallet read model (" + *reason + "); " + n +
                       " address(es) sent");
    }
    logger_.info("   ✅ " + n + " address(es) confirmed in the wallet read model");
  } else if (!deps_.walletProjection) {
    logger_.warning("⚠️ No wallet projection wired; not waiting for address persistence");
  }
}

}  // namespace qm::wallet
