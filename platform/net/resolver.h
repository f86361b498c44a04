#pragma once

// Name resolution behind an interface, so that tests inject a fixed table and
// never ask a real name server.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/future.h"

namespace qm::net {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The addresses (textual IPv4 or IPv6) of `host`, in the order to try them.
  // Fails with SocketError of kind hostLookup when the name does not resolve.
  // Call on a loop's thread; the answer arrives on that loop.
  virtual Future<std::vector<std::string>> resolve(std::string host) = 0;
};

// The operating system's resolver, through Asio on the current loop.
std::shared_ptr<Resolver> systemResolver();

// A fixed table of names to addresses; any other name fails at once, without
// touching the network. Numeric addresses resolve to themselves.
class FixedResolver : public Resolver {
 public:
  explicit FixedResolver(std::map<std::string, std::string> table) : table_(std::move(table)) {}
  Future<std::vector<std::string>> resolve(std::string host) override;

 private:
  std::map<std::string, std::string> table_;
};

// Whether `host` is a numeric IPv4 or IPv6 address, which needs no lookup.
bool isNumericAddress(const std::string& host);

}  // namespace qm::net
