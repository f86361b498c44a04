#pragma once

// For tests of hosts and the protocols over them: a virtual clock and one
// in-memory network, and hosts started on them. The hosts a test makes go
// before the network and the loop.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/async/event_loop.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"

namespace qm::p2p {

class MemoryHostFixture : public ::testing::Test {
 protected:
  MemoryHostFixture() = default;
  // Each stream of the network buffers at most `streamBuffer` bytes.
  explicit MemoryHostFixture(std::size_t streamBuffer) : network(InMemoryNetwork::create(streamBuffer)) {}

  // A started host of the network, its key seeded with `seed`.
  std::unique_ptr<Host> makeHost(std::uint8_t seed, ConnectionManagerOption manager = {}) {
    auto host = std::make_unique<Host>(memoryHostOptions(*network, seed, manager));
    run(host->start());
    return host;
  }

  template <class T>
  T run(const Future<T>& future) {
    return loop->runUntilComplete(future);
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<InMemoryNetwork> network = InMemoryNetwork::create();
};

}  // namespace qm::p2p
