#include "testing/loopback_file_server.h"

#include <utility>

#include "testing/test_certificates.h"

namespace qm::testing {

struct LoopbackFileServer::State {
  std::vector<std::string> names;
  std::map<std::string, HttpServerResponse> answers;
  std::vector<HttpServerRequest> requests;
};

LoopbackFileServer::LoopbackFileServer(std::vector<std::string> names) : state_(std::make_shared<State>()) {
  state_->names = std::move(names);
  server_ = HttpServer::start(testServerTlsFor(state_->names));
  std::weak_ptr<State> weak = state_;
  server_->routeOtherwise([weak](HttpServerRequest request) {
    HttpServerResponse response;
    response.status = 404;
    if (auto state = weak.lock()) {
      state->requests.push_back(request);
      if (auto it = state->answers.find(request.path); it != state->answers.end()) response = it->second;
    }
    return makeReadyFuture(std::move(response));
  });
}

LoopbackFileServer::~LoopbackFileServer() = default;

void LoopbackFileServer::put(const std::string& path, std::string body, std::string contentType) {
  HttpServerResponse response;
  response.status = 200;
  response.headers.set("Content-Type", std::move(contentType));
  response.body = std::move(body);
  answer(path, std::move(response));
}

void LoopbackFileServer::answer(const std::string& path, HttpServerResponse response) {
  state_->answers[path] = std::move(response);
}

std::uint16_t LoopbackFileServer::port() const { return server_->port(); }

std::shared_ptr<net::Resolver> LoopbackFileServer::resolver() const {
  std::map<std::string, std::string> table;
  for (const auto& name : state_->names) table[name] = "127.0.0.1";
  return std::make_shared<net::FixedResolver>(std::move(table));
}

std::shared_ptr<net::TlsContext> LoopbackFileServer::clientTrust() const { return testClientTls(); }

const std::vector<HttpServerRequest>& LoopbackFileServer::requests() const { return state_->requests; }

}  // namespace qm::testing
