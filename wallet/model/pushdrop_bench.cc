// PushDrop token scripts written, read and identified through the plugin
// registry, each over the same 10,000 tokens of four fields, beside the raw
// script work underneath: the same pushes built into scripts and the
// scripts parsed back into chunks with the key library's `Script`. Writing
// and reading a token both check that its key is a point of the curve; that
// check alone is the raw libsecp256k1 key parse, measured here too.

#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/opcodes.h"
#include "platform/bitcoin/script.h"
#include "platform/crypto/hash.h"
#include "wallet/model/plugin_registry.h"
#include "wallet/model/pushdrop.h"
#include "wallet/model/pushdrop_plugin.h"

namespace qm::wallet {
namespace pushdrop_bench {

constexpr std::size_t kTokens = 10000;

struct Tokens {
  std::vector<std::string> keyHex;
  std::vector<Bytes> keyBytes;
  std::vector<std::vector<Bytes>> fields;
  std::vector<bsv::Script> scripts;
};

// Tokens as an advertiser publishes them: a distinct key each, a 32-byte
// identity, a short name, a small number and a 20-byte hash.
const Tokens& tokens() {
  static const Tokens t = [] {
    Tokens out;
    for (std::size_t i = 0; i < kTokens; ++i) {
      const crypto::Bytes32 scalar = crypto::sha256(crypto::textBytes("token key " + std::to_string(i)));
      const bsv::PublicKey key = bsv::PublicKey::fromScalar(scalar);
      const crypto::Bytes32 identity = crypto::sha256(crypto::textBytes("identity " + std::to_string(i)));
      std::vector<Bytes> fields{Bytes(identity.begin(), identity.end()),
                                Bytes{'l', 's', '_', 's', 'h', 'i', 'p'},
                                Bytes{static_cast<std::uint8_t>(1 + i % 16)},
                                Bytes(identity.begin(), identity.begin() + 20)};
      out.keyHex.push_back(key.toHex());
      out.keyBytes.push_back(key.serialize(true));
      out.scripts.push_back(PushDrop::lock(fields, out.keyHex.back()));
      out.fields.push_back(std::move(fields));
    }
    return out;
  }();
  return t;
}

void countTokens(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTokens));
}

void BM_PushDropLock(benchmark::State& state) {
  const Tokens& t = tokens();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kTokens; ++i) benchmark::DoNotOptimize(PushDrop::lock(t.fields[i], t.keyHex[i]));
  }
  countTokens(state);
}
BENCHMARK(BM_PushDropLock);

// The same pushes and drops built with the script builder, from the key's
// bytes.
void BM_RawScriptBuild(benchmark::State& state) {
  const Tokens& t = tokens();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kTokens; ++i) {
      bsv::Script script;
      script.addData(t.keyBytes[i]).addOpcode(bsv::Opcode::OP_CHECKSIG);
      for (const Bytes& field : t.fields[i]) script.addData(field);
      script.addOpcode(bsv::Opcode::OP_2DROP).addOpcode(bsv::Opcode::OP_2DROP);
      benchmark::DoNotOptimize(script);
    }
  }
  countTokens(state);
}
BENCHMARK(BM_RawScriptBuild);

// The curve check of the keys: libsecp256k1's parse of each compressed key.
void BM_RawKeyParse(benchmark::State& state) {
  const Tokens& t = tokens();
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  for (auto _ : state) {
    for (const Bytes& key : t.keyBytes) {
      secp256k1_pubkey parsed;
      benchmark::DoNotOptimize(secp256k1_ec_pubkey_parse(ctx, &parsed, key.data(), key.size()));
      benchmark::DoNotOptimize(parsed);
    }
  }
  secp256k1_context_destroy(ctx);
  countTokens(state);
}
BENCHMARK(BM_RawKeyParse);

void BM_PushDropDecode(benchmark::State& state) {
  const Tokens& t = tokens();
  for (auto _ : state) {
    for (const bsv::Script& script : t.scripts) benchmark::DoNotOptimize(PushDrop::decode(script));
  }
  countTokens(state);
}
BENCHMARK(BM_PushDropDecode);

// The same scripts parsed into chunks.
void BM_RawScriptChunks(benchmark::State& state) {
  const Tokens& t = tokens();
  for (auto _ : state) {
    for (const bsv::Script& script : t.scripts) benchmark::DoNotOptimize(script.chunks());
  }
  countTokens(state);
}
BENCHMARK(BM_RawScriptChunks);

void BM_PluginRegistryIdentifyScript(benchmark::State& state) {
  const Tokens& t = tokens();
  const auto loop = EventLoop::createVirtual();
  PluginRegistry& registry = PluginRegistry::instance();
  registry.unregister(PushDropPlugin::kId);
  registry.registerPlugin(std::make_shared<PushDropPlugin>(bsv::Network::mainnet));
  for (auto _ : state) {
    for (const bsv::Script& script : t.scripts) benchmark::DoNotOptimize(registry.identifyScript(script));
  }
  registry.unregister(PushDropPlugin::kId);
  countTokens(state);
}
BENCHMARK(BM_PluginRegistryIdentifyScript);

}  // namespace pushdrop_bench
}  // namespace qm::wallet
