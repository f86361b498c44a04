#pragma once

// The wallet worker's log lines: every record written on the worker's thread
// as "<ISO time> [WalletIsolate] <logger>: <message>", then "  ERROR: " and
// "  STACK: " lines when the record has them; records below INFO are left
// out.

#include <functional>
#include <string>

#include "platform/log/logger.h"

namespace qm::app::worker {

// The worker thread's sink; `write` receives each record's text (none:
// standard output).
LogSink walletIsolateLogSink(std::function<void(const std::string&)> write = nullptr);

}  // namespace qm::app::worker
