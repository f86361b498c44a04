// Locking scripts from outside (received outputs, imported transactions):
// any bytes are answered by every recogniser without an error, in either
// hex case alike; a script read as a HODLocker lock is written back to the
// very same bytes; the size estimate and the unlocking plan agree on what
// they can unlock; the registry names a script exactly when it describes it.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/templates.h"
#include "platform/log/errors.h"
#include "testing/fuzz_check.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/output_ownership.h"
#include "wallet/model/script_type_registry.h"
#include "wallet/model/script_unlockers.h"
#include "wallet/model/transaction_size.h"

namespace {

using namespace qm::wallet;
namespace bsv = qm::bsv;

const HodlockerTemplate& standInTemplate() {
  static const HodlockerTemplate t = [] {
    bsv::Bytes tail = bsv::fromHex("610079040065cd1d9f69");
    tail.resize(HodlockerTemplate::kTailSize, 0x51);
    return HodlockerTemplate(std::move(tail));
  }();
  return t;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto loop = qm::EventLoop::createVirtual();
  const bsv::Script script(bsv::Bytes(data, data + size));
  const std::string hex = script.toHex();
  const std::string hexUpper = upper(hex);
  const auto owns = [](const std::string& a) { return !a.empty() && a[1] < 'M'; };
  const auto watches = [](const std::string& a) { return !a.empty() && a[2] < 'M'; };

  QM_FUZZ_CHECK(isP2pkhScript(hex) == isP2pkhScript(hexUpper));
  QM_FUZZ_CHECK(p2pkPublicKeyHex(hex) == p2pkPublicKeyHex(hexUpper));
  QM_FUZZ_CHECK(p2pkAddresses(hex, bsv::Network::mainnet).size() <= 2);
  QM_FUZZ_CHECK(unlocksAlone(owns, bsv::Network::mainnet, hex) == unlocksAlone(owns, bsv::Network::mainnet, hexUpper));
  (void)isWatchOnlyOutput("1Q", owns, watches, bsv::Network::testnet, hex);

  const auto multisig = BareMultisigScript::parseHex(hexUpper);
  if (multisig) {
    QM_FUZZ_CHECK(multisig->threshold() >= 1 && multisig->threshold() <= static_cast<int>(multisig->publicKeys().size()));
    QM_FUZZ_CHECK(multisig->keyAddresses(bsv::Network::mainnet).size() == multisig->publicKeys().size());
  }

  // What the size estimate prices, the signer can plan, and alike.
  std::int64_t unlockingSize = -1;
  try {
    unlockingSize = TransactionSize::unlockingScript(hex);
  } catch (const qm::ArgumentError&) {
  }
  const auto plan = unlockingScriptFor(script, qm::crypto::PublicKey::generator());
  QM_FUZZ_CHECK(plan.has_value() == (unlockingSize >= 0));
  if (plan) {
    QM_FUZZ_CHECK(static_cast<std::int64_t>(plan->newUnlocker()->maxScriptSize()) <= unlockingSize);
    QM_FUZZ_CHECK(plan->signatures == (multisig ? static_cast<std::size_t>(multisig->threshold()) : 1u));
  }

  if (auto lock = standInTemplate().parseHex(hexUpper)) {
    bsv::Hash160 owner{};
    const bsv::Bytes bytes = bsv::fromHex(lock->ownerPubkeyHash());
    std::copy(bytes.begin(), bytes.end(), owner.begin());
    QM_FUZZ_CHECK(lock->lockHeight() >= 1 && lock->lockHeight() <= 0x7fffffff);
    if (lock->lockHeight() <= 499999999) {
      QM_FUZZ_CHECK(standInTemplate().lockingScript(owner, lock->lockHeight()) == script);
    }
  }

  for (bsv::Network network : {bsv::Network::mainnet, bsv::Network::testnet}) {
    const ScriptTypeRegistry& registry = ScriptTypeRegistry::of(network);
    const auto type = registry.identifyScriptType(script);
    const auto metadata = registry.extractScriptMetadata(script);
    QM_FUZZ_CHECK(type.has_value() == metadata.has_value());
    if (metadata) QM_FUZZ_CHECK((*metadata)["scriptType"] == qm::Value(*type));
  }
  return 0;
}
