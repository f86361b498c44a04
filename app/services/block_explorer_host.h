#pragma once

// The block explorer the whole program asks: the wallet worker's imports and
// their resumes, the path explorer, the address scan, the screens'
// unspent-output lookups and the exchange rate. One build setting names it,
// QM_BLOCK_EXPLORER_HOST (scheme and host, no path), and its API lives below
// that host at "/v1/bsv/main" and "/v1/bsv/test". The host comes from the
// build (tests give a loopback one), never from outside input, and nothing
// else in the program names an explorer host; the catalogue's texts name
// the explorer through {EXPLORER}, made from the same setting
// (app/l10n/explorer_name.h).

#include <memory>
#include <string>

namespace qm::wallet {
class WhatsOnChainDataSource;
}

namespace qm::app {

// The block explorer's host as the build names it, QM_BLOCK_EXPLORER_HOST.
std::string blockExplorerHost();
// host + "/v1/bsv/main" for a main-network name (NetworkName.isMainnet),
// host + "/v1/bsv/test" for any other.
std::string blockExplorerBaseUrl(const std::string& host, const std::string& network);
// The wallet library's client of the explorer at `host` (the build's when
// empty) for `network`, over an HTTP client of its own that dispose()
// closes. Throws ArgumentError "Unsupported network type: <name>" for the
// regression-test network, which has no explorer.
std::shared_ptr<wallet::WhatsOnChainDataSource> blockExplorerSource(const std::string& network,
                                                                    const std::string& host = {});

}  // namespace qm::app
