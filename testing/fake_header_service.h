#pragma once

// A loopback header download service for tests, over testing/http_server:
// https with the test certificates (plain http when a test asks, for the
// insecure-http setting), serving "/<network>/manifest.json" and the chunk
// files of each network below it.
//
// Chunks are made from header lists (a RegtestChain's, or any); the manifest
// is generated from them (SHA-256 in lower-case hex, sizes, heights, counts,
// checkpoints), and a test may make any entry say something else, name any
// file, or replace the manifest's body whole. Per request a path can fail
// with 404 or 500, be held until release(), cut its body short, serve bytes
// that do not match the manifest's SHA-256, or declare a body far larger
// than the chunk (of which only a little is ever sent); and the whole
// service can be made slow, answering every request (HEAD included) only
// after a delay on the loop's clock. Every request is logged with its
// target as sent.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/block_header.h"
#include "platform/log/duration.h"
#include "platform/net/http_client.h"
#include "platform/value/value.h"
#include "testing/http_server.h"

namespace qm::testing {

// One chunk file and what the manifest says of it; the manifest's fields
// follow the bytes unless a test sets them.
struct FakeHeaderChunk {
  std::string filename;
  std::int64_t startHeight = 0;
  std::string bytes;  // headers of 80 bytes, back to back
  std::optional<std::int64_t> endHeight;
  std::optional<std::int64_t> headerCount;
  std::optional<std::string> sha256;
  std::optional<std::int64_t> sizeBytes;
};

enum class FakeHeaderFault {
  notFound,     // 404
  serverError,  // 500
  hold,         // answered (as usual) only after release()
  cutShort,     // half the body, then the connection closes
  corrupt,      // one byte changed: the SHA-256 no longer matches
  oversized,    // declares the chunk plus a megabyte, sends a little of it
};

class FakeHeaderService {
 public:
  // Listens on 127.0.0.1 on the current loop.
  explicit FakeHeaderService(bool https = true);
  ~FakeHeaderService();
  FakeHeaderService(const FakeHeaderService&) = delete;
  FakeHeaderService& operator=(const FakeHeaderService&) = delete;

  // "https://localhost:<port>" or "http://127.0.0.1:<port>".
  std::string baseUrl() const;
  // A client trusting the test CA, resolving "localhost" to 127.0.0.1.
  std::shared_ptr<net::HttpClient> client() const;

  // Cuts headers (the first at `startHeight`) into chunks of `chunkSize`
  // named "chunk-<start>.bin" and publishes them in height order.
  void publish(const std::string& network, const std::vector<bsv::BlockHeader>& headers, std::int64_t startHeight,
               std::int64_t chunkSize);
  // Publishes one chunk of headers; the returned entry stays valid and may
  // be changed until the next request.
  FakeHeaderChunk& addChunk(const std::string& network, std::string filename,
                            const std::vector<bsv::BlockHeader>& headers, std::int64_t startHeight);
  FakeHeaderChunk& addChunk(const std::string& network, FakeHeaderChunk chunk);
  // The network's published chunks, in manifest order.
  std::deque<FakeHeaderChunk>& chunks(const std::string& network);
  void setCheckpoint(const std::string& network, std::int64_t height, std::string hash);
  // The "chunkSize" the manifest names (default: the largest chunk's count).
  void setChunkSize(const std::string& network, std::int64_t chunkSize);

  // The manifest as generated from the chunks now.
  Value manifest(const std::string& network) const;
  // Serves this status and body as the network's manifest from now on.
  void setManifestBody(const std::string& network, int status, std::string body);
  // Serves the manifest generated from the chunks again.
  void restoreManifest(const std::string& network);
  // Every request from now on (a GET or a HEAD, of any file) is answered
  // only after `delay` on the loop's clock; none: at once again (requests
  // already waiting still wait out their delay).
  void setAnswerDelay(std::optional<Duration> delay);

  // The next requests of "/<network>/<file>" (or "manifest.json") meet these
  // faults in order, one each; later ones are answered as usual.
  void fault(const std::string& network, const std::string& file, std::vector<FakeHeaderFault> faults);
  // Drops the faults still waiting for "/<network>/<file>": it is answered
  // as usual from now on.
  void clearFaults(const std::string& network, const std::string& file);
  // Answers every held request.
  void release();
  std::size_t heldCount() const;

  // Request targets as sent, in order of arrival (routed paths only; a
  // HEAD, answered with the head a GET would get, is counted apart).
  const std::vector<std::string>& requests() const;
  std::size_t headRequests() const;
  // Every HEAD from now on is answered with this status and no more (405:
  // a server that takes no HEAD).
  void answerHeadsWith(int status);
  // Requests of "/<network>/<file>" so far.
  std::size_t count(const std::string& network, const std::string& file) const;
  // Every request the server read, unknown paths included.
  std::size_t totalRequests() const { return server_->requestCount(); }

  // The 80-byte serializations of `headers`, back to back.
  static std::string chunkBytes(const std::vector<bsv::BlockHeader>& headers);

  struct State;

 private:
  void routeFile(const std::string& network, const std::string& file);

  bool https_;
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<State> state_;
};

}  // namespace qm::testing
