#pragma once

// The certificates and keys of TLS connections, on OpenSSL.
//
// A client context trusts the system's store and, when given, one more CA (a
// test installs its throw-away CA this way; shipped code never does). It checks
// the peer's certificate chain and that the certificate names the host.
// A server context serves one certificate chain and key (the loopback fakes).

#include <memory>
#include <optional>
#include <string>

namespace qm::net {

class TlsContext {
 public:
  struct Impl;
  ~TlsContext();

  // Throws TlsError when `extraCaPem` is not a PEM certificate.
  static std::shared_ptr<TlsContext> client(std::optional<std::string> extraCaPem = std::nullopt);
  // Throws TlsError when the chain or the key does not load or do not match.
  static std::shared_ptr<TlsContext> server(const std::string& certificateChainPem, const std::string& privateKeyPem);
  // The client context of the system store alone, shared.
  static std::shared_ptr<TlsContext> systemDefault();

  Impl& impl() { return *impl_; }

 private:
  explicit TlsContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::net
