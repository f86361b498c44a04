#pragma once

// A loopback merkle-proof service for tests, over testing/http_server:
// "GET /merkle_proof/<txid>/hex" answers the BUMP of a transaction the
// RegtestChain holds in an active block, as lower-case hex, and 404 for any
// other txid. A txid may be given its own answer instead (any status and
// body: text that is not hex, an odd number of digits, 500, ...). The route
// may be held: requests wait until the test releases them (a client time-out
// then runs on the virtual clock). Every request is logged with the loop's
// time at its arrival; a path of another shape is answered 404 and logged
// too.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/duration.h"
#include "testing/http_server.h"

namespace qm::testing {

class RegtestChain;

struct MerkleProofRequest {
  std::string target;  // as sent
  std::optional<std::string> txid;  // the path's txid, when the path has the service's shape
  Duration at;  // the loop's clock at arrival
};

struct MerkleProofAnswer {
  int status = 200;
  std::string body;
};

class FakeMerkleProofService {
 public:
  // Listens on 127.0.0.1 on the current loop; reads `chain` at every request,
  // so blocks mined later are seen.
  explicit FakeMerkleProofService(const RegtestChain& chain);
  ~FakeMerkleProofService();
  FakeMerkleProofService(const FakeMerkleProofService&) = delete;
  FakeMerkleProofService& operator=(const FakeMerkleProofService&) = delete;

  std::string baseUrl() const;
  // The txid's answer from now on, in place of the chain's.
  void answer(const std::string& txid, MerkleProofAnswer answer);
  // Holds every request until release(); requests after release() pass.
  void hold();
  void release();

  const std::vector<MerkleProofRequest>& requests() const;
  // Requests about the txid.
  std::size_t count(const std::string& txid) const;

  struct State;

 private:
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<State> state_;
};

}  // namespace qm::testing
