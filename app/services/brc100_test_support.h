#pragma once

// The rig of the BRC-100 identity, authenticated HTTP and message-box tests:
// the real wallet facade over a FakeWalletWorker whose key service answers
// "IssueAnchorKey", "Brc100KeyOperation" and "DeriveType42Destination" with
// the wallet model's real BRC-42, BRC-2 and BRC-3 computations, on a
// virtual loop, with preferences and a keychain in memory.
//
// The fake's wallets are values (its script runs on the worker's thread).
// A wallet's anchor key of a context is the BRC-42 child of its root towards
// a counterparty (the root's own public key unless one is named) under the
// context's bytes as the invoice number, or the root itself where a test
// gives the key outright.

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/facade_test_support.h"
#include "app/services/identity_account.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/services/wallet_worker_launcher.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/ec_keys.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/value/value.h"
#include "testing/fake_wallet_worker.h"
#include "wallet/model/brc100_keys.h"
#include "wallet/model/type42_keys.h"

namespace qm::app::testing {

// One wallet of the fake key service.
struct FakeKeyWallet {
  std::string rootHex = {};
  // The anchor key of every context is the root itself.
  bool rootIsAnchor = false;
  // The counterparty of the anchor derivation; the root's own public key
  // when empty.
  std::string anchorCounterpartyHex = {};
  // "IssueAnchorKey" answers this failure.
  std::optional<std::string> refusal = {};
  // "IssueAnchorKey" answers the key in upper case.
  bool upperCaseKey = false;
  // Key operations answer success without bytes.
  bool dropBytes = false;
  // Key operations are never answered.
  bool silent = false;
};
using FakeKeyWallets = std::map<std::string, FakeKeyWallet>;

inline std::string fakeKeyText(const ValueMap& map, std::string_view key) {
  const Value* v = map.find(key);
  return v != nullptr && v->isText() ? v->asText() : std::string();
}

inline crypto::PrivateKey fakeAnchorKey(const FakeKeyWallet& wallet, std::string_view contextHex) {
  const crypto::PrivateKey root = crypto::PrivateKey::fromHex(wallet.rootHex);
  if (wallet.rootIsAnchor) return root;
  const crypto::PublicKey counterparty = wallet.anchorCounterpartyHex.empty()
                                             ? root.publicKey()
                                             : crypto::PublicKey::fromHex(wallet.anchorCounterpartyHex);
  const Bytes context = hexDecode(contextHex);
  return wallet::Type42::deriveChildPrivate(root, counterparty, std::string(context.begin(), context.end()));
}

inline Value fakeKeyAnswer(std::string type, ValueMapBuilder keys) {
  return qm::testing::FakeWalletWorker::message(std::move(type), std::move(keys).build());
}

// The answer of the key service to one map, or none for maps it does not
// take.
inline std::optional<qm::testing::FakeWalletReply> fakeKeyServiceAnswer(const FakeKeyWallets& wallets,
                                                                        const ValueMap& m) {
  const std::string type = fakeKeyText(m, "type");
  if (type != "IssueAnchorKey" && type != "Brc100KeyOperation" && type != "DeriveType42Destination") {
    return std::nullopt;
  }
  const std::string walletId = fakeKeyText(m, "walletId");
  const std::string requestId = fakeKeyText(m, "requestId");
  const auto found = wallets.find(walletId);
  auto failed = [&](std::string answerType, std::string error) {
    ValueMapBuilder keys;
    keys.set("walletId", walletId).set("requestId", requestId).set("success", false).set("error", std::move(error));
    return qm::testing::FakeWalletReply{{fakeKeyAnswer(std::move(answerType), std::move(keys))}};
  };
  if (type == "IssueAnchorKey") {
    if (found == wallets.end()) return failed("AnchorKeyIssued", "Wallet not found: " + walletId);
    if (found->second.refusal) return failed("AnchorKeyIssued", *found->second.refusal);
    std::string key = fakeAnchorKey(found->second, fakeKeyText(m, "anchorContextHex")).publicKey().toHex();
    if (found->second.upperCaseKey) {
      for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    ValueMapBuilder keys;
    keys.set("walletId", walletId).set("requestId", requestId).set("publicKey", key).set("success", true);
    return qm::testing::FakeWalletReply{{fakeKeyAnswer("AnchorKeyIssued", std::move(keys))}};
  }
  if (type == "DeriveType42Destination") {
    if (found == wallets.end()) return failed("Type42DestinationDerived", "Wallet not found: " + walletId);
    try {
      const crypto::PrivateKey payer = fakeAnchorKey(found->second, fakeKeyText(m, "payerAnchorContextHex"));
      const std::string invoice = fakeKeyText(m, "invoiceNumber");
      const crypto::PublicKey destination = wallet::Type42::deriveChildPublic(
          crypto::PublicKey::fromHex(fakeKeyText(m, "anchorPublicKey")), payer, invoice);
      ValueMapBuilder derivation;
      derivation.set("anchorPublicKey", fakeKeyText(m, "anchorPublicKey"))
          .set("senderPublicKey", payer.publicKey().toHex())
          .set("invoiceNumber", invoice);
      ValueMapBuilder keys;
      keys.set("walletId", walletId)
          .set("requestId", requestId)
          .set("success", true)
          .set("address", bsv::Address::fromPublicKey(destination, bsv::Network::testnet).toString())
          .set("derivation", std::move(derivation).buildValue());
      return qm::testing::FakeWalletReply{{fakeKeyAnswer("Type42DestinationDerived", std::move(keys))}};
    } catch (const std::exception& e) {
      return failed("Type42DestinationDerived", errorText(e));
    }
  }
  if (found == wallets.end()) return failed("Brc100KeyOperationResult", "Wallet not found: " + walletId);
  if (found->second.silent) return qm::testing::FakeWalletReply{};
  try {
    const std::optional<wallet::Brc100KeyOperation> operation =
        wallet::enumByName<wallet::Brc100KeyOperation>(fakeKeyText(m, "operation"));
    if (!operation) return failed("Brc100KeyOperationResult", "Unknown BRC-100 key operation");
    std::optional<std::string> counterparty;
    if (const Value* c = m.find("counterparty"); c != nullptr && c->isText()) counterparty = c->asText();
    std::optional<crypto::Bytes> proof;
    if (const Value* p = m.find("proofBase64"); p != nullptr && p->isText()) proof = base64Decode(p->asText());
    const Value* forSelf = m.find("forSelf");
    const wallet::Brc100KeyRequest request({.operation = *operation,
                                            .securityLevel = m.find("securityLevel")->asInt(),
                                            .protocolName = fakeKeyText(m, "protocolName"),
                                            .keyID = fakeKeyText(m, "keyID"),
                                            .counterparty = counterparty,
                                            .forSelf = forSelf != nullptr && forSelf->isBool() && forSelf->asBool(),
                                            .data = base64Decode(fakeKeyText(m, "dataBase64")),
                                            .proof = proof});
    const wallet::Brc100Keys keys(fakeAnchorKey(found->second, fakeKeyText(m, "anchorContextHex")));
    const wallet::Brc100KeyResult result = keys.run(request);
    ValueMapBuilder out;
    out.set("walletId", walletId).set("requestId", requestId).set("success", true).set("identityKey", result.identityKey);
    if (result.publicKey) out.set("publicKey", *result.publicKey);
    if (result.bytes && !found->second.dropBytes) out.set("bytesBase64", base64Encode(*result.bytes));
    if (result.valid) out.set("valid", *result.valid);
    return qm::testing::FakeWalletReply{{fakeKeyAnswer("Brc100KeyOperationResult", std::move(out))}};
  } catch (const std::exception& e) {
    return failed("Brc100KeyOperationResult", errorText(e));
  }
}

inline qm::testing::FakeWalletWorker::Script fakeKeyService(FakeKeyWallets wallets) {
  return [wallets = std::move(wallets)](const ValueMap& m) {
    return fakeKeyServiceAnswer(wallets, m).value_or(qm::testing::FakeWalletReply{});
  };
}

// Root keys of the wallets the tests hold identity keys in.
inline constexpr const char* kAliceRoot = "6a2991c9de20e38b31d7ea147bf55f5039e4bbc073160f5e0d541d1f17e321b8";
inline constexpr const char* kBobRoot = "e9d174eff5708a0a41b32624f9b9cc97ef08f8931ed188ee58d5390cad2bf68e";
// Identity phrases (their Ed25519 keys name the identities).
inline constexpr const char* kAlicePhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
inline constexpr const char* kBobPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

struct Brc100Rig {
  explicit Brc100Rig(FakeKeyWallets wallets, std::string network = "test")
      : Brc100Rig(fakeKeyService(std::move(wallets)), std::move(network)) {}
  // A worker answering with `script` (which may fall back to the key
  // service through fakeKeyServiceAnswer).
  Brc100Rig(qm::testing::FakeWalletWorker::Script script, std::string network)
      : loop(EventLoop::createVirtual()), fake(qm::testing::FakeWalletWorker::Options{.script = std::move(script)}) {
    BitcoinWalletService::Options options = testing::facadeOptionsOver(keychain, documents.path(), fake);
    facade = BitcoinWalletService::create(std::move(options));
    run(facade->initialize(nullptr, std::move(network)));
    settle(*loop);
  }
  ~Brc100Rig() {
    if (facade->isInitialized()) loop->runUntilComplete(facade->shutdown());
    settle(*loop, Duration::seconds(1));
  }

  template <class T>
  T run(Future<T> future) {
    return loop->runUntilComplete(future);
  }
  void run(Future<void> future) { loop->runUntilComplete(future); }

  // The error text of a future that should fail.
  template <class T>
  std::string failureOf(Future<T> future) {
    try {
      loop->runUntilComplete(future);
    } catch (...) {
      return errorText(std::current_exception());
    }
    return "(no failure)";
  }
  // The error code of a coded failure, or none.
  template <class T>
  std::optional<ErrorCode> codeOf(Future<T> future) {
    try {
      loop->runUntilComplete(future);
    } catch (const CodedException& e) {
      return e.code();
    } catch (...) {
    }
    return std::nullopt;
  }

  IdentityAccount identity(const char* phrase) {
    return run(IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(phrase))));
  }

  std::shared_ptr<Brc100IdentityService> service(const IdentityAccount& account) {
    return std::make_shared<Brc100IdentityService>(facade, account, &preferences);
  }

  // The key operations of `account`'s identity key, designated in `walletId`.
  std::shared_ptr<WalletBrc100KeyOps> keyOps(const char* phrase, const std::string& walletId) {
    auto s = service(identity(phrase));
    return s->keyOps(run(s->designate(walletId)));
  }

  // The maps of a type the worker received.
  std::vector<ValueMap> receivedOf(const std::string& type) const {
    std::vector<ValueMap> out;
    for (const ValueMap& m : fake.received()) {
      if (fakeKeyText(m, "type") == type) out.push_back(m);
    }
    return out;
  }

  LogCapture logs;
  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  host::InMemoryPreferences preferences;
  qm::testing::FakeWalletWorker fake;
  std::shared_ptr<BitcoinWalletService> facade;
};

}  // namespace qm::app::testing
