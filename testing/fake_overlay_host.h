#pragma once

// A loopback overlay host for tests, over testing/http_server with the test
// certificates (so it is "https://localhost:<port>"):
//  - "POST /lookup" reads {"service", "query"} and answers the output list
//    set for that service ({"type": "output-list", "outputs": []} when none
//    is set), or the raw answer set for it;
//  - "POST /submit" answers the submit answer set (200 and {} by default).
// Every request is logged with its service, topics header and the loop's time
// at its arrival. The host may be told never to answer: its requests then
// wait until it is destroyed, so a client's time-out runs on the virtual
// clock.
//
// Helpers make what a host answers: advertisement scripts in the token form
// (a key and OP_CHECKSIG, the fields, then the drops), transactions carrying
// them and the packages, atomic or plain, that hold those transactions.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/transaction.h"
#include "platform/log/duration.h"
#include "testing/http_server.h"

namespace qm::testing {

// One element of a lookup answer.
struct OverlayHostOutput {
  bsv::Bytes beef;
  std::int64_t outputIndex = 0;
};

struct OverlayHostRequest {
  std::string path;               // "/lookup", "/submit" or another
  std::string contentType;
  std::optional<std::string> service;  // of a lookup
  std::optional<std::string> query;    // of a lookup, as JSON text
  std::optional<std::string> topics;   // the "X-Topics" header
  std::string body;
  Duration at;  // the loop's clock at arrival
};

class FakeOverlayHost {
 public:
  // Listens on 127.0.0.1 on the current loop.
  FakeOverlayHost();
  ~FakeOverlayHost();
  FakeOverlayHost(const FakeOverlayHost&) = delete;
  FakeOverlayHost& operator=(const FakeOverlayHost&) = delete;

  std::string baseUrl() const;

  // The outputs a lookup of `service` answers from now on.
  void outputs(const std::string& service, std::vector<OverlayHostOutput> outputs);
  // Any status and body for lookups of `service`, in place of an output list.
  void answerLookup(const std::string& service, int status, std::string body);
  // The status and body of every submission from now on.
  void answerSubmit(int status, std::string body);
  // Takes every later request and never answers it.
  void neverAnswer();

  const std::vector<OverlayHostRequest>& requests() const;
  // Lookups of `service` so far.
  std::size_t lookups(const std::string& service) const;
  // Submissions so far.
  std::size_t submissions() const;

  // A token script: a fixed compressed public key, OP_CHECKSIG, a push of
  // each field, then OP_2DROP per two fields and OP_DROP for an odd one.
  static bsv::Script tokenScript(const std::vector<std::string>& fields);
  // An advertisement: the token of protocol, advertiser key, domain and topic
  // or service.
  static bsv::Script advertisement(const std::string& protocol, const std::string& domain,
                                   const std::string& topicOrService);
  // A transaction spending a made-up outpoint (`salt` makes txids differ)
  // with one output of 1 satoshi per script.
  static bsv::Transaction transactionWith(const std::vector<bsv::Script>& lockingScripts, std::uint32_t salt = 0);
  // The package of `parents` and then `tx`, unproven: atomic (about `tx`) or
  // plain.
  static bsv::Bytes package(const bsv::Transaction& tx, bool atomic = true,
                            const std::vector<bsv::Transaction>& parents = {});
  // An advertisement output: its own transaction in an atomic package.
  static OverlayHostOutput advertisementOutput(const std::string& protocol, const std::string& domain,
                                               const std::string& topicOrService, std::uint32_t salt = 0);

  struct State;

 private:
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<State> state_;
};

}  // namespace qm::testing
