#pragma once

// Asio's TLS context behind TlsContext; for this folder's .cc files and the
// testing/ servers only.

#include <string>

#include <boost/asio/ssl/context.hpp>

#include "platform/net/tls.h"

namespace qm::net {

struct TlsContext::Impl {
  explicit Impl(boost::asio::ssl::context::method m) : context(m) {}
  boost::asio::ssl::context context;
  bool isServer = false;
};

std::string tlsErrorText(const boost::system::error_code& ec);

}  // namespace qm::net
