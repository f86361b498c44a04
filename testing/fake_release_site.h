#pragma once

// A loopback download site for the update check, over testing/http_server
// with the test certificate (https on "localhost"): it serves
// "/releases/latest.json" and "/releases/latest.json.sig" and signs what it
// publishes with a release key of its own, which tests give the check as
// its built-in key. A test may replace either file with any bytes, answer
// another status (a redirect among them), or hold a file's body after some
// bytes until it is released, to stall a client between reads. Every
// request's path is recorded.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/update_check.h"
#include "platform/crypto/curve25519.h"
#include "testing/http_server.h"

namespace qm::testing {

struct ReleaseFileAnswer {
  int status = 200;
  std::string body;
  net::HttpHeaders headers;
  // Sends this many bytes of the body, then waits for releaseHeld().
  std::optional<std::size_t> holdAfter;
};

class FakeReleaseSite {
 public:
  // Listens on the current loop with a fixed test release key.
  FakeReleaseSite();
  ~FakeReleaseSite();
  FakeReleaseSite(const FakeReleaseSite&) = delete;
  FakeReleaseSite& operator=(const FakeReleaseSite&) = delete;

  // "https://localhost:<port>".
  std::string baseUrl() const;
  const crypto::Ed25519KeyPair& key() const { return key_; }
  // The check's settings for this site: its key, `siteDomain` and the
  // site's address as the download site.
  app::ReleaseSettings settings(std::string siteDomain = "quillmoor.test") const;

  // A manifest text with the usual keys.
  static std::string manifestJson(const std::string& version, long long build,
                                  const std::optional<std::string>& minimumSafe = std::nullopt,
                                  const std::string& pageUrl = "https://quillmoor.test/releases/latest");
  // The signature file of `manifest` by `key` (this site's by default),
  // naming `keyId` (the key's own by default).
  std::string signatureFile(const std::string& manifest, const crypto::Ed25519KeyPair* key = nullptr,
                            std::optional<std::string> keyId = std::nullopt, const std::string& alg = "Ed25519") const;

  // Serves `manifest` and its signature by this site's key.
  void publish(const std::string& manifest);
  // Serves exactly these answers for the two files.
  void setManifest(ReleaseFileAnswer answer);
  void setSignature(ReleaseFileAnswer answer);
  // Sends the rest of every held body.
  void releaseHeld();

  // Paths asked for, in order.
  const std::vector<std::string>& requests() const;
  // The request heads received, in order.
  const std::vector<net::HttpHeaders>& requestHeaders() const;

  struct State;

 private:
  crypto::Ed25519KeyPair key_;
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<State> state_;
};

}  // namespace qm::testing
