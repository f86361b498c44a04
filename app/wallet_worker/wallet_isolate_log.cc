#include "app/wallet_worker/wallet_isolate_log.h"

#include <utility>

namespace qm::app::worker {

LogSink walletIsolateLogSink(std::function<void(const std::string&)> write) {
  LogSink sink;
  sink.format = logformat::walletWorker;
  if (write) sink.write = std::move(write);
  sink.minimumLevel = Level::INFO;
  return sink;
}

}  // namespace qm::app::worker
