/*
 * Starts Beast's HTTP operations, whose steps come back through HttpStream's templates to readSome
 * and writeSome, where the socket or the TLS stream is picked. Requests, buffers and parsers are
 * held by reference and must outlive the operation.
 */
#include "platform/net/http_stream.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace qm::net {

namespace http = boost::beast::http;
using boost::system::error_code;

void HttpStream::readSome(boost::asio::mutable_buffer buffer, IoHandler handler) {
  // Checked on each call, so a TLS stream created later is used from the next read on.
  if (*tls_) {
    (*tls_)->async_read_some(buffer, std::move(handler));
  } else {
    socket_->async_read_some(buffer, std::move(handler));
  }
}

void HttpStream::writeSome(std::vector<boost::asio::const_buffer> buffers, IoHandler handler) {
  if (*tls_) {
    (*tls_)->async_write_some(buffers, std::move(handler));
  } else {
    // Asio copies the list, but the bytes it points to must stay until completion.
    socket_->async_write_some(buffers, std::move(handler));
  }
}

void asyncWrite(HttpStream& stream, http::request<http::string_body>& request, IoHandler handler) {
  http::async_write(stream, request, std::move(handler));
}

void asyncWrite(HttpStream& stream, http::request<http::empty_body>& request, IoHandler handler) {
  http::async_write(stream, request, std::move(handler));
}

// Bytes beyond the header may stay in buffer, so later reads need the same one.
void asyncReadHeader(HttpStream& stream, boost::beast::flat_buffer& buffer,
                     http::response_parser<http::string_body>& parser, IoHandler handler) {
  http::async_read_header(stream, buffer, parser, std::move(handler));
}

void asyncReadSome(HttpStream& stream, boost::beast::flat_buffer& buffer,
                   http::response_parser<http::string_body>& parser, IoHandler handler) {
  http::async_read_some(stream, buffer, parser, std::move(handler));
}

void asyncRead(HttpStream& stream, boost::beast::flat_buffer& buffer, http::response_parser<http::string_body>& parser,
               IoHandler handler) {
  http::async_read(stream, buffer, parser, std::move(handler));
}

void asyncClientHandshake(HttpStream::Tls& tls, IoHandler handler) {
  // Calling an IoHandler empties it, so the lambda must be mutable.
  tls.async_handshake(boost::asio::ssl::stream_base::client,
                      [handler = std::move(handler)](const error_code& ec) mutable { handler(ec, 0); });
}

}  // namespace qm::net
