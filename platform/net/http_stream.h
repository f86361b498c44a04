#pragma once

// One stream type for the HTTP clients' messages, plain or TLS: Beast's read
// and write operations, the heaviest code of this folder to compile, are
// made once for HttpStream in http_stream.cc rather than for the socket and
// the TLS stream in every file that talks HTTP. For this folder's .cc files
// only (like asio_support.h).
//
// An HttpStream refers to a connection's socket and to its TLS stream, once
// there is one: each read or write goes to the TLS stream when it exists,
// else to the socket. It is used where the io_context runs, and must outlive
// the operations started on it (Beast's operations refer to it).

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

namespace qm::net {

// A completion handler of signature void(error_code, size_t) behind one
// type, called at most once. It keeps the handler's continuation hint;
// the handlers wrapped here have no executor or allocator of their own, so
// the operations run on the stream's executor as before.
class IoHandler {
 public:
  IoHandler() = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, IoHandler>)
  IoHandler(F&& f)  // NOLINT: a handler converts implicitly, as Asio hands them on
      : continuation_(boost_asio_handler_cont_helpers::is_continuation(f)),
        impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}
  IoHandler(IoHandler&&) noexcept = default;
  IoHandler& operator=(IoHandler&&) noexcept = default;

  // Calls the handler; the handler is released once it returns.
  void operator()(const boost::system::error_code& ec, std::size_t n) {
    std::unique_ptr<Base> impl = std::move(impl_);
    impl->call(ec, n);
  }

  friend bool asio_handler_is_continuation(IoHandler* h) { return h->continuation_; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(const boost::system::error_code& ec, std::size_t n) = 0;
  };
  template <class F>
  struct Model final : Base {
    explicit Model(F f) : f(std::move(f)) {}
    void call(const boost::system::error_code& ec, std::size_t n) override { f(ec, n); }
    F f;
  };
  bool continuation_ = false;
  std::unique_ptr<Base> impl_;
};

class HttpStream {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Tls = boost::asio::ssl::stream<Socket>;
  using executor_type = Socket::executor_type;

  HttpStream(Socket& socket, std::unique_ptr<Tls>& tls) : socket_(&socket), tls_(&tls) {}

  executor_type get_executor() { return *tls_ ? (*tls_)->get_executor() : socket_->get_executor(); }

  // Beast reads into one buffer at a time (its flat buffer's free space).
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    static_assert(std::is_convertible_v<const Buffers&, boost::asio::mutable_buffer>);
    readSome(boost::asio::mutable_buffer(buffers), IoHandler(std::forward<Handler>(handler)));
  }

  // The serializer's buffers, in order: the socket and the TLS stream take
  // from them as they take from the serializer's own sequence.
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    std::vector<boost::asio::const_buffer> list;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      list.push_back(boost::asio::const_buffer(*it));
    }
    writeSome(std::move(list), IoHandler(std::forward<Handler>(handler)));
  }

 private:
  void readSome(boost::asio::mutable_buffer buffer, IoHandler handler);
  void writeSome(std::vector<boost::asio::const_buffer> buffers, IoHandler handler);

  Socket* socket_;
  std::unique_ptr<Tls>* tls_;
};

// Beast's operations on an HttpStream, each completing `handler` with the
// error and the count of bytes, as Beast's functions of the same names do.
void asyncWrite(HttpStream& stream, boost::beast::http::request<boost::beast::http::string_body>& request,
                IoHandler handler);
void asyncWrite(HttpStream& stream, boost::beast::http::request<boost::beast::http::empty_body>& request,
                IoHandler handler);
void asyncReadHeader(HttpStream& stream, boost::beast::flat_buffer& buffer,
                     boost::beast::http::response_parser<boost::beast::http::string_body>& parser, IoHandler handler);
void asyncReadSome(HttpStream& stream, boost::beast::flat_buffer& buffer,
                   boost::beast::http::response_parser<boost::beast::http::string_body>& parser, IoHandler handler);
void asyncRead(HttpStream& stream, boost::beast::flat_buffer& buffer,
               boost::beast::http::response_parser<boost::beast::http::string_body>& parser, IoHandler handler);

// The client's TLS handshake; `handler` gets no count (0).
void asyncClientHandshake(HttpStream::Tls& tls, IoHandler handler);

}  // namespace qm::net
