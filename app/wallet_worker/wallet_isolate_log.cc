#include "app/wallet_worker/wallet_isolate_log.h"

#include <utility>

namespace qm::app::worker {

LogSink walletIsolateLogSink(std::function<void(const std::string&)> write) {
  return workerLogSink(logformat::walletWorker, std::move(write));
}

}  // namespace qm::app::worker
