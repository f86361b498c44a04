#include "platform/crypto/random_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qm::crypto {
namespace random_stream_test {

std::string drawn(std::size_t size) {
  std::string out(size, '\0');
  secureStreamFill(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  return out;
}

// Draws of several sizes, many times over so that the stream refills (and
// takes a fresh key) several times: no draw repeats, every byte value turns
// up, and no byte value is far off its share.
TEST(SecureStream, DrawsNeverRepeatAndCoverEveryByte) {
  struct Case {
    const char* name;
    std::size_t size;
    int draws;
  };
  const Case cases[] = {
      {"16-byte ids past many refills and a fresh key", 16, 20'000},
      {"a draw that does not divide the page", 37, 10'000},
      {"a whole page", 4096, 80},
      {"larger than a page (the secure source straight)", 5000, 60},
  };
  for (const Case& c : cases) {
    std::set<std::string> seen;
    std::array<std::size_t, 256> counts{};
    std::size_t total = 0;
    for (int i = 0; i < c.draws; ++i) {
      const std::string bytes = drawn(c.size);
      ASSERT_EQ(bytes.size(), c.size) << c.name;
      EXPECT_TRUE(seen.insert(bytes).second) << c.name << ": draw " << i << " repeats";
      for (unsigned char b : bytes) ++counts[b];
      total += bytes.size();
    }
    const double share = static_cast<double>(total) / 256;
    for (int v = 0; v < 256; ++v) {
      EXPECT_GT(counts[v], share * 0.8) << c.name << ": byte " << v;
      EXPECT_LT(counts[v], share * 1.2) << c.name << ": byte " << v;
    }
  }
}

// Each thread has its own stream: draws made on other threads at the same
// time never repeat one another.
TEST(SecureStream, ThreadsDrawDifferentBytes) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 2'000;
  std::vector<std::vector<std::string>> out(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&out, t] {
      for (int i = 0; i < kDraws; ++i) out[t].push_back(drawn(16));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> seen;
  for (const auto& draws : out)
    for (const auto& d : draws) EXPECT_TRUE(seen.insert(d).second);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kDraws));
}

}  // namespace random_stream_test
}  // namespace qm::crypto
