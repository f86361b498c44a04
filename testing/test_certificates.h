#pragma once

// A throw-away certificate authority and a server certificate it signed for
// "localhost" and 127.0.0.1, made at test start (once per test program) so
// that https fakes run on loopback without any real certificate.

#include <memory>
#include <string>
#include <vector>

#include "platform/net/tls.h"

namespace qm::testing {

struct TestCertificates {
  std::string caPem;            // the CA's certificate
  std::string serverChainPem;   // the server's certificate, then the CA's
  std::string serverKeyPem;     // the server's private key
  std::string caKeyPem;         // the CA's private key, for certificates of other names
};

// The certificates of this test program, made on first use.
const TestCertificates& testCertificates();

// A server context serving the test certificate.
std::shared_ptr<net::TlsContext> testServerTls();
// A server context serving a certificate the test CA signed for these names
// (and 127.0.0.1), for fakes of web sites reached by name.
std::shared_ptr<net::TlsContext> testServerTlsFor(const std::vector<std::string>& dnsNames);
// A client context trusting the system store and the test CA.
std::shared_ptr<net::TlsContext> testClientTls();

}  // namespace qm::testing
