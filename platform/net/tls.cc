/*
 * Builds the OpenSSL contexts that client and server connections are made from. Both factories
 * fill an Impl first and wrap it in a shared TlsContext only once its certificates have loaded, so
 * a caller gets either a configured context or a TlsError. Both refuse protocol versions below TLS
 * 1.2.
 */
#include "platform/net/tls.h"

#include <boost/asio/ssl/context.hpp>

#include "platform/net/net_errors.h"
#include "platform/net/tls_support.h"

namespace qm::net {

namespace ssl = boost::asio::ssl;
using boost::system::error_code;

TlsContext::TlsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which tls.h only
// declares.
TlsContext::~TlsContext() = default;

std::shared_ptr<TlsContext> TlsContext::client(std::optional<std::string> extraCaPem) {
  auto impl = std::make_unique<Impl>(ssl::context::tls_client);
  impl->isServer = false;
  error_code ec;
  impl->context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                            ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  impl->context.set_default_verify_paths(ec);
  if (ec) throw TlsError("Cannot load the system's certificate store: " + ec.message());
  if (extraCaPem) {
    impl->context.add_certificate_authority(boost::asio::buffer(*extraCaPem), ec);
    if (ec) throw TlsError("Cannot load the extra certificate authority: " + ec.message());
  }
  // Without this the context keeps OpenSSL's default mode, in which a client completes the
  // handshake even when the server's chain does not verify.
  impl->context.set_verify_mode(ssl::verify_peer);
  return std::shared_ptr<TlsContext>(new TlsContext(std::move(impl)));
}

std::shared_ptr<TlsContext> TlsContext::server(const std::string& certificateChainPem, const std::string& privateKeyPem) {
  auto impl = std::make_unique<Impl>(ssl::context::tls_server);
  impl->isServer = true;
  error_code ec;
  impl->context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                            ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  impl->context.use_certificate_chain(boost::asio::buffer(certificateChainPem), ec);
  // The chain goes in first, so that OpenSSL can compare the key with the certificate and report a
  // mismatch here.
  if (!ec) impl->context.use_private_key(boost::asio::buffer(privateKeyPem), ssl::context::pem, ec);
  if (ec) throw TlsError("Cannot load the server's certificate or key: " + ec.message());
  return std::shared_ptr<TlsContext>(new TlsContext(std::move(impl)));
}

// If client() throws, the static stays unset and the next call tries again.
std::shared_ptr<TlsContext> TlsContext::systemDefault() {
  // OpenSSL's contexts may be shared by connections of several threads.
  static const std::shared_ptr<TlsContext> shared = client();
  return shared;
}

std::string tlsErrorText(const error_code& ec) {
  std::string text = ec.message();
  return text;
}

}  // namespace qm::net
