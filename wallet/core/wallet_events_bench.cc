// Writing and reading a wallet event through the journal's serializer (the
// event's field table to its map form, CBOR bytes, the registry and the
// table's reader back to an event) beside the raw CBOR codec on the same map
// form, so the ratio is the cost of the event layer over the bytes.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/value/cbor.h"
#include "runtime/cbor_serializer.h"
#include "runtime/event_registry.h"
#include "wallet/core/wallet_event_test_support.h"
#include "wallet/core/wallet_events.h"

namespace qm::wallet {
namespace {

// The larger of the two events measured. The loop passes true for even i, so five of the ten
// ancestors are built one way and five the other. The vector is moved into the fields once it is
// full.
std::shared_ptr<const TransactionImportedEvent> importedWithTenAncestors() {
  std::vector<BeefAncestor> ancestors;
  for (int i = 0; i < 10; ++i) ancestors.push_back(testing::ancestorForTest(i, i % 2 == 0));
  return std::make_shared<const TransactionImportedEvent>(
      "wallet-7c1d2e3f",
      TransactionImportedEvent::Fields{.txid = std::string(64, 'e'),
                                       .rawHex = "0100000001" + std::string(400, 'c'),
                                       .blockHeight = 845123,
                                       .bumpProof = "fe8a6a0c00" + std::string(200, 'b'),
                                       .totalOutputSats = 90000,
                                       .numInputs = 2,
                                       .numOutputs = 2,
                                       .txVersion = 1,
                                       .txLockTime = 0,
                                       .walletReceivingAddresses = {"1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa"},
                                       .walletReceivedSats = 40000,
                                       .totalInputSats = 100000,
                                       .sendingAddresses = {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"},
                                       .ancestors = std::move(ancestors),
                                       .memo = "rent for May"},
      runtime::EventOptions{.version = 12});
}

// The small counterpart: nine scalar fields and no nested list, so its times mostly show the fixed
// cost per event, while the ten ancestors show how the cost grows with the payload.
std::shared_ptr<const UTXOReceivedEvent> received() {
  return std::make_shared<const UTXOReceivedEvent>(
      "wallet-7c1d2e3f",
      UTXOReceivedEvent::Fields{.txid = std::string(64, 'e'),
                                .vout = 1,
                                .satoshis = 40000,
                                .scriptPubKey = "76a914" + std::string(40, 'd') + "88ac",
                                .address = "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa",
                                .blockHeight = 845123,
                                .confirmations = 1,
                                .initialStatus = UTXOStatus::available,
                                .derivationIndex = 17},
      runtime::EventOptions{.version = 13});
}

// Built on the first call and shared by later ones, since a function-local static is initialised
// once. Registering the types again in each iteration would swamp the cost of reading an event.
const runtime::EventRegistry& registry() {
  static const runtime::EventRegistry r = [] {
    runtime::EventRegistry out;
    registerWalletEventTypes(out);
    return out;
  }();
  return r;
}

// The caller has built the event by the time the loop starts, so its construction is not timed.
// The type name is also fetched beforehand, because deserializeEvent wants the expected type
// beside the bytes.
void throughSerializer(benchmark::State& state, const runtime::EventPtr& event) {
  const std::string type = event->typeName();
  for (auto _ : state) {
    const Bytes bytes = runtime::CborSerializer::serializeEvent(*event);
    runtime::EventPtr back = runtime::CborSerializer::deserializeEvent(bytes, type, registry());
    // Makes the result count as used; otherwise the compiler could drop work whose outcome nobody
    // reads.
    benchmark::DoNotOptimize(back);
  }
}

// The map form is made once, ahead of the loop. Moving toMap inside would charge part of the event
// layer to the codec and distort the ratio.
void throughRawCodec(benchmark::State& state, const runtime::EventPtr& event) {
  const ValueMap map = event->toMap();
  for (auto _ : state) {
    const Bytes bytes = CborValues::encodeMap(map);
    ValueMap back = CborValues::decodeMap(bytes);
    benchmark::DoNotOptimize(back);
  }
}

// Both benchmarks of a pair must take the same event, or their times cannot be compared.
void BM_ImportedWithTenAncestors_Serializer(benchmark::State& state) {
  throughSerializer(state, importedWithTenAncestors());
}
void BM_ImportedWithTenAncestors_RawCbor(benchmark::State& state) { throughRawCodec(state, importedWithTenAncestors()); }
void BM_UTXOReceived_Serializer(benchmark::State& state) { throughSerializer(state, received()); }
void BM_UTXOReceived_RawCbor(benchmark::State& state) { throughRawCodec(state, received()); }

// Registered pair by pair, so each serializer time is listed directly above its raw codec time.
BENCHMARK(BM_ImportedWithTenAncestors_Serializer);
BENCHMARK(BM_ImportedWithTenAncestors_RawCbor);
BENCHMARK(BM_UTXOReceived_Serializer);
BENCHMARK(BM_UTXOReceived_RawCbor);

}  // namespace
}  // namespace qm::wallet
