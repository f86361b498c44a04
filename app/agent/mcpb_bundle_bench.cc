// McpbBundle::build (the manifest made and written, then the two deflated
// entries through the program's zip writer) beside writing the same two
// entries' bytes into an in-memory zip with libzip directly, at the same
// deflate level.

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/agent/agent_connect_recipe.h"
#include "app/agent/mcpb_bundle.h"
#include "app/services/zip_writer.h"

namespace qm::app::agent {
namespace mcpb_bundle_bench {

// Both benchmarks use this endpoint and the same version text, so their "bytes" counters describe
// bundles of the same content.
const std::string kEndpoint = "http://127.0.0.1:47321/mcp";

// The counter is set once after the loop and holds the size from the last iteration. Compare it
// with the other benchmark's counter before comparing times, since a different size means
// different work.
void BM_McpbBundleBuild(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    const auto bytes = McpbBundle::build(kEndpoint, "1.4.2");
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_McpbBundleBuild);

// The zero passed as the free flag makes libzip borrow `bytes` without copying or freeing them.
// The data is read only when the archive is closed, so `bytes` must outlive zip_close().
void addDeflated(zip_t* archive, const char* name, const std::string& bytes) {
  zip_source_t* entry = zip_source_buffer_create(bytes.data(), bytes.size(), 0, nullptr);
  const zip_int64_t index = zip_file_add(archive, name, entry, ZIP_FL_ENC_UTF_8);
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, ZipWriter::kDeflateLevel);
}

void BM_RawLibzipSameEntries(benchmark::State& state) {
  // Both texts are made outside the timed loop, so the loop times the zip work alone. They also
  // outlive each archive that borrows them.
  const std::string manifest = AgentConnectRecipe::json(McpbBundle::manifest(kEndpoint, "1.4.2"));
  const std::string program(McpbBundle::bridgeProgram());
  std::size_t size = 0;
  for (auto _ : state) {
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, nullptr);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, nullptr);
    // Closing the archive gives up its hold on `target`. This extra reference keeps the finished
    // bytes readable afterwards, and the zip_source_free() at the end of the iteration releases
    // it.
    zip_source_keep(target);
    addDeflated(archive, "manifest.json", manifest);
    addDeflated(archive, "server/index.js", program);
    // Compression and writing happen here, so the size is asked for only after this call.
    zip_close(archive);
    zip_stat_t stat;
    zip_stat_init(&stat);
    zip_source_stat(target, &stat);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stat.size));
    zip_source_open(target);
    zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    zip_source_free(target);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_RawLibzipSameEntries);

}  // namespace mcpb_bundle_bench
}  // namespace qm::app::agent
